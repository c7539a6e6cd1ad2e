// The UTF-8 core: every BMP character both ways against glibc iconv and ICU, the malformed
// sequences, byte order and output limits.
#include <iconv.h>

#include "icvtest.h"

using namespace icvtest;

namespace {

using YbUtf8 = FrameworkTest;

// Converts in a single call, which works because the output buffer cannot fill: a two-byte UCS-2
// unit becomes at most three UTF-8 bytes, and the buffer holds four bytes for each input byte plus
// eight.
std::string GlibcConvert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(4 * in.size() + 8, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts ol down as it writes, so the size minus what is left is the number of bytes
    // produced.
    out.resize(out.size() - ol);
    return out;
}

TEST_F(YbUtf8, EveryBmpCharacterAgainstGlibcAndIcu) {
    std::u16string all;
    // Surrogates are left out because they are not characters and the peers would refuse them;
    // this leaves 63488 units. MalformedInput shows how this core treats one.
    for (uint32_t u = 0; u < 0x10000; ++u)
        if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<char16_t>(u));
    // The bytes must be little-endian, since glibc is told UCS-2LE and the same string feeds the
    // converter under test.
    const std::string ucs = Ucs(all);
    const std::string glibc = GlibcConvert("UTF-8", "UCS-2LE", ucs);

    ybiconv_t to = Open("UTF-8", "UCS-2");
    ASSERT_NE(to, YBICONV_FAILED);
    Outcome enc = Conv(to, ucs);
    EXPECT_EQ(enc.err, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, each about 188 KB
    // long.
    EXPECT_TRUE(enc.out == glibc) << "UTF-8 differs from glibc's";

    UErrorCode e = U_ZERO_ERROR;
    Icu icu(ucnv_open("UTF-8", &e));
    Outcome icu_enc = IcuFromUcs(icu.get(), all);
    EXPECT_TRUE(icu_enc.out == enc.out) << "UTF-8 differs from ICU's";

    ybiconv_t from = Open("UCS-2", "UTF-8");
    ASSERT_NE(from, YBICONV_FAILED);
    Outcome dec = Conv(from, glibc);
    EXPECT_EQ(dec.err, 0);
    EXPECT_TRUE(dec.out == ucs) << "decoding differs";
}

// EINVAL marks a sequence cut off by the end of the input, EILSEQ one that no further byte could
// repair. In both cases consumed stops at the start of the bad sequence, so "A\xE2" gives 1. An
// overlong form is refused even though its bits decode: C1 81 would give 1 * 64 + 1 = 0x41.
TEST_F(YbUtf8, MalformedInput) {
    ybiconv_t from = Open("UCS-2", "UTF-8");
    ASSERT_NE(from, YBICONV_FAILED);
    struct Case {
        const char* what;
        std::string in;
        int err;
        std::string out;
        size_t consumed;
    } cases[] = {
        {"first byte of a three-byte sequence at the end", "A\xE2", EINVAL, Ucs(u"A"), 1},
        {"two of three bytes at the end", "\xE2\x82", EINVAL, "", 0},
        {"two-byte form of 'A'", "\xC1\x81", EILSEQ, "", 0},
        {"three-byte form of U+007F", "\xE0\x81\xBF", EILSEQ, "", 0},
        {"three-byte form of U+07FF", "\xE0\x9F\xBF", EILSEQ, "", 0},
        {"four-byte sequence", "\xF0\x90\x80\x80", EILSEQ, "", 0},
        {"continuation byte first", "\x80", EILSEQ, "", 0},
        {"byte 0xFF", "a\xFF", EILSEQ, Ucs(u"a"), 1},
        {"missing continuation", "\xC3\x41", EILSEQ, "", 0},
        {"surrogate units pass as 16-bit values", "\xED\xA0\x80", 0, Ucs(u"\xD800"), 3},
        {"smallest two- and three-byte forms", "\xC2\x80\xE0\xA0\x80", 0, Ucs(u"\u0080\u0800"), 5},
    };
    for (const Case& c : cases) {
        Outcome o = Conv(from, c.in);
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(Hex(o.out), Hex(c.out)) << c.what;
        EXPECT_EQ(o.consumed, c.consumed) << c.what;
    }
}

TEST_F(YbUtf8, ByteOrderAndLimits) {
    ybiconv_t big_in = Open("UTF-8@endian=big", "UCS-2");
    ybiconv_t big_out = Open("UCS-2@endian=little:big", "UTF-8");
    ybiconv_t plain = Open("UTF8", "UCS2");
    ASSERT_NE(big_in, YBICONV_FAILED);
    ASSERT_NE(big_out, YBICONV_FAILED);
    ASSERT_NE(plain, YBICONV_FAILED);
    EXPECT_EQ(Conv(big_in, Bytes({0x20, 0xAC})).out, "\xE2\x82\xAC");
    EXPECT_EQ(Hex(Conv(big_out, "\xE2\x82\xAC").out), Hex(Bytes({0x20, 0xAC})));

    Outcome odd = Conv(plain, Ucs(u"ab") + "c");
    EXPECT_EQ(odd.err, EINVAL) << "an odd byte after the whole units";
    EXPECT_EQ(odd.out, "ab");

    // 'a' takes one of the three bytes and U+20AC needs three more, so it is not begun; consumed
    // counts the two bytes of the first unit.
    Outcome full = Conv(plain, Ucs(u"a\u20AC"), 3);
    EXPECT_EQ(full.err, E2BIG);
    EXPECT_EQ(full.out, "a");
    EXPECT_EQ(full.consumed, 2u);

    errno = 0;
    EXPECT_EQ(ybiconv_open(s_.h, "UTF-8@sub=no", "UCS-2"), YBICONV_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
