// The transcoder between every pair of compression types, with a window (off, len) of the
// expanded bytes from the input: valid data comes out as exactly its window in the output type
// (read back by zlib and by a plain classic LZW reading); arbitrary data for the expanding side
// fails as the codec fails, or gives what the codec gives. Also through one buffer for input and
// output, through the driver with input and output functions, and on a reopened transcoder.
//
// Input: 19 flag bytes, then the data.
//   flags[0], flags[1]: input and output type: 0-7 'D' 'N' 'L' '3' '4' '5' 'Z' 'O', any other value
//            the byte itself;
//   flags[2]: bit 0 the data is taken as it is for the expanding side (else it is encoded first),
//            bit 1 one buffer for input and output, bit 2 the function driver, bit 3 reopen a used
//            transcoder, bit 4 LZW input written at a narrower width, bits 5-7 zlib level;
//   flags[3]: piece mode; flags[4..6]: off; flags[7..9]: len (0: to the end);
//   flags[10..17]: seed of the piece sizes; flags[18]: from 0xF0 up, valid data is stretched to
//   (flags[18] - 0xEF) * 8 KiB.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "comp/compref.h"
#include "kelcomp.h"
#include "kelfuzz.h"
#include "kellzw.h"

namespace {

constexpr ZabCompressType kTypes[] = {'D', 'N', 'L', '3', '4', '5', 'Z', 'O'};

bool IsCopy(ZabCompressType t) {
    return t == 'D' || t == 'N';
}
bool Known(ZabCompressType t) {
    return IsCopy(t) || ZabCOMP_Bits(t) != 0 || t == 'O';
}

ZabCompressType TypeOf(unsigned pick) {
    return pick < 8 ? kTypes[pick] : static_cast<ZabCompressType>(pick);
}

// Reads data of type t back to plain bytes with an independent reading; false when it is none.
bool Decode(ZabCompressType t, const std::string& data, size_t limit, std::string* plain) {
    if (IsCopy(t)) {
        *plain = data;
        return true;
    }
    if (t == 'O') return compref::ZlibExpand(data, limit, plain);
    const compref::RefRun r = compref::RefExpand(data, ZabCOMP_Bits(t));
    *plain = r.out;
    return r.rc == 0 && !r.capped;
}

struct Feed {
    const std::string* in;
    compref::Pieces* pieces;
    size_t pos = 0;
    size_t last = 0;
    std::string out;
};

int FeedInput(void* pri, const unsigned char** in_buf, size_t* in_size) {
    Feed* f = static_cast<Feed*>(pri);
    f->pos += f->last;
    f->last = std::min(f->in->size() - f->pos, f->pieces->In(65536));
    *in_buf = compref::U(*f->in) + f->pos;
    *in_size = f->last;
    return 0;
}

int TakeOutput(void* pri, const unsigned char* out_buf, size_t bytes) {
    Feed* f = static_cast<Feed*>(pri);
    f->out.append(reinterpret_cast<const char*>(out_buf), bytes);
    return f->out.size() > compref::kOutCap ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const compref::Input in(data, size, 19);
    const ZabCompressType from = TypeOf(in.Flag(0));
    const ZabCompressType to = TypeOf(in.Flag(1));
    const unsigned mode = in.Flag(2);
    const bool raw = (mode & 1) != 0;
    const bool oneBuffer = (mode & 2) != 0;
    const bool withFuncs = (mode & 4) != 0 && !oneBuffer;
    const bool reopen = (mode & 8) != 0;
    const uint64_t off = in.Num(4, 3);
    const uint64_t len = in.Num(7, 3);
    const uint64_t seed = in.Num(10, 8);

    ZabCompressHandle t = nullptr;
    if (reopen) {
        KELFUZZ_CHECK(ZabCOMP_CompressInit('Z', 'O', 7, 3, nullptr, &t) == ZAB_COMP_RC_OKAY && t,
                      "first open");
    }
    int same = 9;
    const ZabCompRC init = ZabCOMP_CompressInit(from, to, off, len, &same, &t);
    if (!Known(from) || !Known(to)) {
        KELFUZZ_CHECK(init == ZAB_COMP_RC_NOT_SUPPORTED && t == nullptr && same == 0, "open %u to %u: %d",
                      from, to, init);
        return 0;
    }
    KELFUZZ_CHECK(init == ZAB_COMP_RC_OKAY && t != nullptr, "open %c to %c: %d", from, to, init);
    KELFUZZ_CHECK(same == (IsCopy(from) && IsCopy(to) && off == 0 ? 1 : 0), "same-buffer flag %d", same);

    // The input for the expanding side and the bytes it stands for.
    std::string input;
    std::string plain;
    bool known = true;  // plain holds all the expanded bytes
    ZabCompRC want = ZAB_COMP_RC_OKAY;
    if (raw) {
        input = in.Data();
        compref::Pieces whole(0, 0);
        const compref::CompRun r = compref::RunCodec(from, 0, input, whole);
        if (r.capped) {  // too much to check in good time
            ZabCOMP_CompressTerm(t);
            return 0;
        }
        plain = r.out;
        want = r.rc;
        known = r.rc == ZAB_COMP_RC_OKAY;
    } else {
        plain = in.Flag(18) >= 0xF0 && !in.Data().empty()
                    ? compref::Stretch(in.Data(), (in.Flag(18) - 0xEFu) * 8192, 0x0F)
                    : in.Data();
        if (IsCopy(from)) {
            input = plain;
        } else if (from == 'O') {
            input = compref::ZlibCompress(plain, static_cast<int>((mode >> 5) & 7) + 1);
        } else {
            const int bits = ZabCOMP_Bits(from) - ((mode & 16) != 0 ? 3 : 0);
            compref::Pieces p(seed, 0);
            const compref::LzwRun c = compref::CompressLzw(plain, bits, p);
            KELFUZZ_CHECK(c.rc == 0 && !c.capped, "compress at %d bits", bits);
            input = c.out;
        }
    }
    const std::string window =
        off >= plain.size() ? std::string() : plain.substr(off, len != 0 ? len : std::string::npos);

    compref::Pieces cut(seed, in.Flag(3));
    // An LZW side on either end needs the LZW codec's least output room (with an uncompressed
    // output the expander writes straight into the caller's buffer).
    const size_t minOut = std::max(compref::MinOut(from), compref::MinOut(to));
    compref::CompRun r;
    if (withFuncs) {
        Feed f{&input, &cut, 0, 0, {}};
        std::vector<unsigned char> buf(cut.Out(minOut, 70000));
        r.rc = ZabCOMP_CompressDataWFunc(t, buf.data(), buf.size(), FeedInput, TakeOutput, &f);
        r.capped = f.out.size() > compref::kOutCap;
        r.out = f.out;
        if (r.rc == ZAB_COMP_RC_FINISHED) r.rc = ZAB_COMP_RC_OKAY;
    } else {
        r = compref::DriveStream([t](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                                     size_t* n) { return ZabCOMP_CompressData(t, i, is, o, os, n); },
                                 input, minOut, cut, oneBuffer, true);
    }
    const ZabCompRC term = ZabCOMP_CompressTerm(t);
    if (r.capped) return 0;
    if (r.rc == ZAB_COMP_RC_OKAY) {
        KELFUZZ_CHECK(term == ZAB_COMP_RC_OKAY, "term after a finished run: %d", term);
        std::string got;
        KELFUZZ_CHECK(Decode(to, r.out, compref::kOutCap, &got), "the %c output does not read back", to);
        if (known) {
            KELFUZZ_CHECK(got == window, "%c to %c, window %llu+%llu: %zu bytes, want %zu", from, to,
                          static_cast<unsigned long long>(off), static_cast<unsigned long long>(len),
                          got.size(), window.size());
        } else {
            // Data that fails further on: only a window that ends before the failure comes through,
            // whole.
            KELFUZZ_CHECK(len != 0 && got.size() == len, "a failing stream gave %zu bytes of window %llu",
                          got.size(), static_cast<unsigned long long>(len));
            const size_t have = window.size() < got.size() ? window.size() : got.size();
            KELFUZZ_CHECK(got.compare(0, have, window, 0, have) == 0, "window bytes differ from the codec's");
        }
    } else {
        KELFUZZ_CHECK(!known && r.rc == want, "%c to %c: %d, the codec reads the input with %d", from, to,
                      r.rc, want);
    }
    return 0;
}
