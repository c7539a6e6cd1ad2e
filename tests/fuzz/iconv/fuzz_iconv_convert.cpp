// Code-page conversion between two code pages of any core (single-byte, double-byte, multi-byte
// and stateful tables, UTF-8, UCS-2, pages without a table, page 0), one step or two through a
// pivot, with and without the built-in tables as the fallback, on arbitrary input. Results are
// result codes, never more output than room; a conversion into room to spare and the one into a
// new block agree; a smaller room gives the same text or an overflow with a prefix of it; UCS-2
// through UTF-8 comes back unchanged; and UCS-2 split at a unit boundary converts piecewise to the
// same bytes (stateless targets).
//
// Input: 6 flag bytes, then the text.
//   flags[0], flags[1]: source and target page (index into iconvfuzz::kPages);
//   flags[2]: bit 0 the start-up handle that falls back to the built-in tables;
//   flags[3..4]: the smaller room in bytes; flags[5]: where UCS-2 input is split (in units).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "iconv/iconvfuzz.h"
#include "kelfuzz.h"
#include "keliconv.h"

namespace {

struct Conv {
    ZabIconvRC rc;
    std::string out;
};

// Into a heap buffer of exactly cap bytes, so that a write past the room is seen.
Conv Into(ZabIconvHandle* h, const std::string& in, size_t cap) {
    std::unique_ptr<char[]> buf(new char[cap == 0 ? 1 : cap]);
    size_t n = cap;
    Conv c;
    c.rc = ZabICONV_Convert(h, in.data(), in.size(), buf.get(), &n);
    KELFUZZ_CHECK(c.rc <= ZABICONV_FAILED, "result %d", c.rc);
    KELFUZZ_CHECK(n <= cap, "wrote %zu into %zu", n, cap);
    c.out.assign(buf.get(), n);
    return c;
}

Conv Alloc(ZabIconvHandle* h, const std::string& in) {
    char* out = reinterpret_cast<char*>(1);
    size_t n = 7;
    Conv c;
    c.rc = ZabICONV_ConvertAndAlloc(h, in.data(), in.size(), &out, &n);
    if (c.rc != ZABICONV_OKAY) {
        KELFUZZ_CHECK(out == nullptr, "a failed conversion left a block");
        return c;
    }
    KELFUZZ_CHECK(out != nullptr, "no block");
    c.out.assign(out, n);
    std::free(out);
    return c;
}

struct Handle {
    ZabIconvHandle* h = nullptr;
    ~Handle() { KELFUZZ_CHECK(ZabICONV_Term(h) == ZABICONV_OKAY, "term failed"); }
};

bool Stateful(ZabIconvCP cp) {
    return ZabICONV_IsEBCDICStatefull(cp) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const ZabIconvCP from = iconvfuzz::Page(data[0]);
    const ZabIconvCP to = iconvfuzz::Page(data[1]);
    const bool builtin = (data[2] & 1) != 0;
    const size_t small = static_cast<size_t>(data[3]) << 8 | data[4];
    const size_t split = data[5];
    const std::string text(reinterpret_cast<const char*>(data) + 6, size - 6);
    const ZabIconvStartupHandle s = iconvfuzz::Startup(builtin);

    Handle h;
    const ZabIconvRC init = ZabICONV_Init(s, from, to, &h.h);
    if (init != ZABICONV_OKAY) {
        KELFUZZ_CHECK(h.h == nullptr, "a failed open left a converter");
        KELFUZZ_CHECK(init == ZABICONV_UNSUPPORTED_CP || init == ZABICONV_MEMORY ||
                          init == ZABICONV_NO_HANDLES || init == ZABICONV_FAILED,
                      "open %u to %u: %d", from, to, init);
        KELFUZZ_CHECK(!builtin || from == 0 || to == 0, "%u to %u does not open with the built-in tables",
                      from, to);
        return 0;
    }
    KELFUZZ_CHECK(h.h->in_cp == from && h.h->out_cp == to, "pages of the converter");

    // Room to spare: a byte becomes at most a UCS-2 unit, a unit at most the longest code.
    const Conv big = Into(h.h, text, 34 * text.size() + 64);
    KELFUZZ_CHECK(big.rc != ZABICONV_OUTPUT_OVERFLOW, "%u to %u overflowed room to spare", from, to);
    const Conv again = Into(h.h, text, 34 * text.size() + 64);
    KELFUZZ_CHECK(again.rc == big.rc && again.out == big.out, "%u to %u: a second conversion differs", from,
                  to);
    const Conv alloc = Alloc(h.h, text);
    KELFUZZ_CHECK(alloc.rc == big.rc, "%u to %u: into a new block %d, into room %d", from, to, alloc.rc,
                  big.rc);
    if (big.rc == ZABICONV_OKAY)
        KELFUZZ_CHECK(alloc.out == big.out, "%u to %u: a new block holds other bytes", from, to);

    const Conv tight = Into(h.h, text, small);
    if (big.rc == ZABICONV_OKAY) {
        if (big.out.size() <= small) {
            KELFUZZ_CHECK(tight.rc == ZABICONV_OKAY && tight.out == big.out, "%u to %u in %zu bytes: %d",
                          from, to, small, tight.rc);
        } else {
            KELFUZZ_CHECK(tight.rc == ZABICONV_OUTPUT_OVERFLOW, "%u to %u: %zu bytes into %zu gave %d", from,
                          to, big.out.size(), small, tight.rc);
            KELFUZZ_CHECK(iconvfuzz::IsPrefix(tight.out, big.out), "%u to %u: an overflow wrote other bytes",
                          from, to);
        }
    }

    // UCS-2 to UTF-8 and back is the identity for every 16-bit unit.
    if (ZabICONV_IsUNICODE(from) && to == 1208 && big.rc == ZABICONV_OKAY) {
        Handle back;
        KELFUZZ_CHECK(ZabICONV_Init(s, 1208, from, &back.h) == ZABICONV_OKAY, "UTF-8 back to %u", from);
        const Conv round = Into(back.h, big.out, 2 * big.out.size() + 2);
        KELFUZZ_CHECK(round.rc == ZABICONV_OKAY && round.out == text,
                      "UCS-2 through UTF-8: %d, %zu of %zu bytes", round.rc, round.out.size(), text.size());
    }

    // UCS-2 units convert one by one, so a split input converts to the same bytes.
    if (ZabICONV_IsUNICODE(from) && !Stateful(to) && big.rc == ZABICONV_OKAY && text.size() % 2 == 0) {
        const size_t at = std::min(text.size(), 2 * split);
        const Conv a = Into(h.h, text.substr(0, at), 34 * at + 64);
        const Conv b = Into(h.h, text.substr(at), 34 * (text.size() - at) + 64);
        KELFUZZ_CHECK(a.rc == ZABICONV_OKAY && b.rc == ZABICONV_OKAY && a.out + b.out == big.out,
                      "%u to %u split at %zu: %d %d", from, to, at, a.rc, b.rc);
    }
    return 0;
}
