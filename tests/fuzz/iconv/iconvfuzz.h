// Shared by the code-page conversion fuzz targets: start-up handles on the tables this build
// generated (one that reports converters it cannot open, one that falls back to the built-in
// tables), the code pages of every core, and a driver that runs a framework converter over an
// input in output pieces of the input's choosing.
#ifndef KELFUZZ_ICONVFUZZ_H
#define KELFUZZ_ICONVFUZZ_H

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "kelfuzz.h"
#include "keliconv.h"
#include "ybiconv.h"

namespace iconvfuzz {

inline const char* LocaleDir() {
#ifdef KELFUZZ_LOCALE_DIR
    return KELFUZZ_LOCALE_DIR;
#else
    return nullptr;
#endif
}

// ignore_errors: a converter that cannot be opened converts with the built-in tables.
inline ZabIconvStartupHandle Startup(bool ignore_errors) {
    static ZabIconvStartupHandle handles[2] = {};
    ZabIconvStartupHandle& h = handles[ignore_errors ? 1 : 0];
    if (h == nullptr) {
        if (ignore_errors)
            setenv("KEL_IGN_ICONV_ERR", "1", 1);
        else
            unsetenv("KEL_IGN_ICONV_ERR");
        const ZabIconvRC rc = ZabICONV_Startup(&h, LocaleDir());
        unsetenv("KEL_IGN_ICONV_ERR");
        KELFUZZ_CHECK(rc == ZABICONV_OKAY && h != nullptr, "no conversion tables in %s: %d", LocaleDir(), rc);
    }
    return h;
}

// Code pages of every core: single-byte tables (ASCII and EBCDIC), double-byte, multi-byte and
// stateful tables, UTF-8, both UCS-2 pages, pages without a table (ASCII, EBCDIC) and page 0.
inline constexpr ZabIconvCP kPages[] = {850, 819,  1252, 437,  37,    500,  1047, 932, 936, 949,
                                        950, 1386, 954,  964,  971,   5478, 930,  933, 935, 937,
                                        939, 1388, 1208, 1200, 13488, 4711, 275,  0};
inline constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];

inline ZabIconvCP Page(unsigned pick) {
    return kPages[pick % kPageCount];
}

inline bool IsPrefix(const std::string& p, const std::string& of) {
    return p.size() <= of.size() && of.compare(0, p.size(), p) == 0;
}

// One framework conversion of a whole input.
struct Run {
    std::string out;
    int err = 0;          // errno of the failure, 0 when all went through
    size_t consumed = 0;  // input bytes taken
    size_t subs = 0;
};

// Converts `in` with cd in one call into room for `cap` bytes, then resets the converter.
inline Run OneShot(ybiconv_t cd, const std::string& in, size_t cap) {
    Run r;
    std::string buf(cap, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf.data();
    size_t ol = cap;
    errno = 0;
    const size_t n = ybiconv(cd, &ip, &il, &op, &ol);
    if (n == static_cast<size_t>(-1)) {
        r.err = errno;
        KELFUZZ_CHECK(r.err == E2BIG || r.err == EILSEQ || r.err == EINVAL, "errno %d", r.err);
    } else {
        r.subs = n;
    }
    KELFUZZ_CHECK(
        ip == in.data() + (in.size() - il) && op == buf.data() + (cap - ol) && il <= in.size() && ol <= cap,
        "pointers and counts disagree");
    r.consumed = in.size() - il;
    r.out.assign(buf.data(), cap - ol);
    return r;
}

// Output piece sizes of 1 to largest bytes, drawn from a seed of the input.
class PieceSizes {
  public:
    PieceSizes(uint64_t seed, size_t largest) : seed_(seed), largest_(largest) {}
    size_t operator()() {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<size_t>(seed_ >> 33) % largest_ + 1;
    }

  private:
    uint64_t seed_;
    size_t largest_;
};

// Converts `in` with cd through output pieces of the sizes piece() gives (at least 1 byte; doubled
// when a piece is too small for the next character), continuing after each E2BIG.
template <class Piece>
Run Pieces(ybiconv_t cd, const std::string& in, Piece piece) {
    Run r;
    size_t pos = 0;
    size_t grow = 1;
    for (int guard = 0;; ++guard) {
        KELFUZZ_CHECK(guard < 1000000, "no progress");
        const size_t cap = std::max<size_t>(1, piece()) * grow;
        std::string buf(cap, '\0');
        char* ip = const_cast<char*>(in.data()) + pos;
        size_t il = in.size() - pos;
        char* op = buf.data();
        size_t ol = cap;
        errno = 0;
        const size_t n = ybiconv(cd, &ip, &il, &op, &ol);
        KELFUZZ_CHECK(ol <= cap && il <= in.size() - pos, "counts out of range");
        const size_t took = in.size() - pos - il;
        pos += took;
        r.out.append(buf.data(), cap - ol);
        if (n != static_cast<size_t>(-1)) {
            r.subs += n;
            break;
        }
        if (errno != E2BIG) {
            r.err = errno;
            break;
        }
        // A piece too small for the next character makes no progress: give it more room.
        grow = (took == 0 && ol == cap) ? std::min<size_t>(grow * 2, 1 << 12) : 1;
    }
    r.consumed = pos;
    return r;
}

}  // namespace iconvfuzz

#endif
