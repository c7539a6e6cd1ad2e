// The converter framework through every core: table converters of each class (single-byte,
// double-byte, multi-byte, stateful), the UTF-8 core and the pair core, opened by name with
// modifiers from the input, converting arbitrary input. Opening fails cleanly or gives a converter;
// a conversion in one call and the same conversion through output pieces of the input's choosing
// (continuing after each E2BIG, the shift state kept between calls) give the same bytes, the same
// stopping point and the same error; pointers and counts always agree.
//
// Input: flags \0 modifiers \0 text.
//   flags[0], flags[1]: source and target name (index into kNames);
//   flags[2]: bit 0 the modifiers go after the target's '@', bit 1 also after the source's (which is
//             then no table name), bit 2 a shift-state reset between the two conversions;
//   flags[3..10]: seed of the piece sizes, flags[11] their largest size.
#include <cerrno>
#include <cstdint>
#include <string>

#include "iconv/iconvfuzz.h"
#include "kelfuzz.h"
#include "ybiconv.h"

namespace {

constexpr const char* kNames[] = {"UCS-2",   "UCS2",   "ucs-2",   "UTF-8",   "utf8",    "CP-850",
                                  "CP-037",  "CP-819", "CP-932",  "CP-949",  "CP-954",  "CP-964",
                                  "CP-5478", "CP-930", "CP-1388", "CP-1386", "NOSUCH",  "",
                                  "CP-1047", "CP-937", "CP-971",  "UTF8",    "CP-1252", "CP-943"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct Closer {
    ZabIconvStartupHandle h;
    ybiconv_t cd;
    ~Closer() {
        if (cd != YBICONV_FAILED) KELFUZZ_CHECK(ybiconv_close(h, cd) == 0, "close failed");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 3);
    const ZabIconvStartupHandle s = iconvfuzz::Startup(false);
    const unsigned mode = in.Flag(2);
    const std::string mods = kelfuzz::CText(in[1]);
    std::string src = kNames[in.Flag(0) % kNameCount];
    std::string tgt = kNames[in.Flag(1) % kNameCount];
    if ((mode & 1) != 0) tgt += "@" + mods;
    if ((mode & 2) != 0) src += "@" + mods;
    const std::string& text = in[2];

    errno = 0;
    Closer c{s, ybiconv_open(s, tgt.c_str(), src.c_str())};
    if (c.cd == YBICONV_FAILED) {
        KELFUZZ_CHECK(errno == EINVAL || errno == ENOMEM || errno == EMFILE || errno == ENFILE,
                      "open '%s' from '%s': errno %d", tgt.c_str(), src.c_str(), errno);
        return 0;
    }

    // Room for the widest growth: a byte to a UCS-2 unit, then a unit to the longest code.
    const size_t cap = 34 * text.size() + 64;
    const iconvfuzz::Run one = iconvfuzz::OneShot(c.cd, text, cap);
    KELFUZZ_CHECK(one.err != E2BIG, "'%s' from '%s' ran out of %zu bytes", tgt.c_str(), src.c_str(), cap);
    KELFUZZ_CHECK(one.err != 0 || one.consumed == text.size(), "success with input left");
    KELFUZZ_CHECK(one.err == 0 || one.consumed < text.size(), "failed with no input left");
    if (src.rfind("UCS", 0) != 0 && (tgt == "UCS-2" || tgt == "UCS2" || tgt == "ucs-2"))
        KELFUZZ_CHECK(one.out.size() % 2 == 0, "odd UCS-2 output");

    // Each conversion starts from the initial shift state.
    if ((mode & 4) != 0) {
        char buf[8];
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = ybiconv(c.cd, nullptr, nullptr, &op, &ol);
        KELFUZZ_CHECK(r == 0 && ol + 1 >= sizeof buf, "reset gave %zu, wrote %zu bytes", r, sizeof buf - ol);
    }
    ybiconv(c.cd, nullptr, nullptr, nullptr, nullptr);

    uint64_t seed = 0;
    for (size_t i = 3; i < 11; ++i) seed = (seed << 8) | in.Flag(i);
    iconvfuzz::PieceSizes piece(seed, in.Flag(11) % 64 + 1);
    const iconvfuzz::Run cut = iconvfuzz::Pieces(c.cd, text, piece);
    // (A call that stops with an error reports no substitution count, so the counts are not compared.)
    KELFUZZ_CHECK(cut.out == one.out && cut.err == one.err && cut.consumed == one.consumed,
                  "'%s' from '%s': in pieces %zu bytes (errno %d, %zu in), at once %zu (errno %d, %zu in)",
                  tgt.c_str(), src.c_str(), cut.out.size(), cut.err, cut.consumed, one.out.size(), one.err,
                  one.consumed);

    // A dead converter is refused.
    char* ip = const_cast<char*>(text.data());
    size_t il = text.size();
    char out[4];
    char* op = out;
    size_t ol = sizeof out;
    KELFUZZ_CHECK(ybiconv(nullptr, &ip, &il, &op, &ol) == static_cast<size_t>(-1) && errno == EBADF,
                  "a null converter converted");
    return 0;
}
