// The built-in tables, byte for byte: ISO 8859-1 to and from EBCDIC 37, 277 and 500 as ICU maps
// them, 850 to and from EBCDIC as the composition of ICU's mappings where both pages hold the
// character and the fixed bytes elsewhere, and the brackets between EBCDIC pages.
#include "icvtest.h"
#include "keliconvp.h"

using namespace icvtest;

namespace {

std::string AllBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

std::string Builtin(ZabIconvCP in_cp, ZabIconvCP out_cp, const std::string& in, ZabIconvRC* rc = nullptr) {
    std::string out(4 * in.size() + 4, '\0');
    size_t n = out.size();
    ZabIconvRC r = ZabICONVP_BuiltinConvert(in_cp, out_cp, reinterpret_cast<const unsigned char*>(in.data()),
                                            in.size(), reinterpret_cast<unsigned char*>(out.data()), &n);
    if (rc) *rc = r;
    EXPECT_EQ(r, ZABICONV_OKAY) << in_cp << " to " << out_cp;
    out.resize(n);
    return out;
}

// ICU's single-character mappings: the byte of a character, the character of a byte (-1: none).
int IcuByte(UConverter* c, char16_t u) {
    Outcome o = IcuFromUcs(c, std::u16string_view(&u, 1));
    return o.err || o.out.size() != 1 ? -1 : static_cast<uint8_t>(o.out[0]);
}
int IcuChar(UConverter* c, int b) {
    Outcome o = IcuToUcs(c, Bytes({b}));
    return o.err || o.out.size() != 2 ? -1
                                      : static_cast<uint8_t>(o.out[0]) | static_cast<uint8_t>(o.out[1]) << 8;
}

// EBCDIC bytes whose characters 850 lacks, and what the tables make of them (the same for every
// EBCDIC page): the C1 controls land on the box-drawing and other characters that only 850 has.
struct Fixed {
    int e, b850;
} const kEbcdicTo850Fixed[] = {
    {0x04, 0xDC}, {0x06, 0xC3}, {0x07, 0x1C}, {0x08, 0xCA}, {0x09, 0xB2}, {0x0A, 0xD5}, {0x14, 0xDB},
    {0x15, 0xDA}, {0x17, 0xC1}, {0x1A, 0xC8}, {0x1B, 0xF2}, {0x1C, 0x1A}, {0x20, 0xC4}, {0x21, 0xB3},
    {0x22, 0xC0}, {0x23, 0xD9}, {0x24, 0xBF}, {0x28, 0xB4}, {0x29, 0xC2}, {0x2A, 0xC5}, {0x2B, 0xB0},
    {0x2C, 0xB1}, {0x30, 0xCD}, {0x31, 0xBA}, {0x33, 0xBC}, {0x34, 0xBB}, {0x35, 0xC9}, {0x36, 0xCC},
    {0x38, 0xB9}, {0x39, 0xCB}, {0x3A, 0xCE}, {0x3B, 0xDF}, {0x3E, 0xFE}, {0x3F, 0x7F}, {0xFF, 0x7F}};

struct Page {
    ZabIconvCP cp;     // the page converted
    ZabIconvCP table;  // the page whose tables it uses
} const kPages[] = {{37, 37}, {277, 277}, {500, 500}, {1047, 500}, {273, 500}, {930, 500}};

TEST(IconvBuiltinTables, Latin1AndEbcdic) {
    for (const Page& p : kPages) {
        Icu e = OpenIcu(p.table);
        ASSERT_TRUE(e);
        std::u16string units;
        for (int u = 0; u < 256; ++u) units.push_back(static_cast<char16_t>(u));
        const std::string to_e = Builtin(13488, p.cp, Ucs(units));
        const std::string from_e = Builtin(p.cp, 13488, AllBytes());
        std::vector<std::string> bad;
        for (int u = 0; u < 256; ++u)
            if (static_cast<uint8_t>(to_e[u]) != IcuByte(e.get(), static_cast<char16_t>(u)))
                bad.push_back("U+00" + Hex(std::string(1, static_cast<char>(u))));
        for (int b = 0; b < 256; ++b)
            if ((static_cast<uint8_t>(from_e[2 * b]) | static_cast<uint8_t>(from_e[2 * b + 1]) << 8) !=
                IcuChar(e.get(), b))
                bad.push_back("byte " + Hex(std::string(1, static_cast<char>(b))));
        EXPECT_TRUE(bad.empty()) << p.cp << ": " << testing::PrintToString(bad);
    }
}

TEST(IconvBuiltinTables, Cp850AndEbcdic) {
    Icu pc = OpenIcu(850);
    ASSERT_TRUE(pc);
    int to_850_only = 0;
    for (const Fixed& f : kEbcdicTo850Fixed) to_850_only += IcuChar(pc.get(), f.b850) > 0xFF;
    EXPECT_EQ(to_850_only, 31) << "the C1 controls land on the characters only 850 has";

    for (const Page& p : kPages) {
        Icu e = OpenIcu(p.table);
        const std::string to_e = Builtin(850, p.cp, AllBytes());
        const std::string to_850 = Builtin(p.cp, 850, AllBytes());
        std::vector<std::string> bad;
        int lacking = 0;
        for (int b = 0; b < 256; ++b) {
            // A character of 850 beyond ISO 8859-1 has no EBCDIC byte and becomes 0x3F.
            const int u = IcuChar(pc.get(), b);
            const int want = u > 0xFF ? 0x3F : IcuByte(e.get(), static_cast<char16_t>(u));
            lacking += u > 0xFF;
            if (static_cast<uint8_t>(to_e[b]) != want)
                bad.push_back("850 byte " + Hex(std::string(1, static_cast<char>(b))));
        }
        EXPECT_EQ(lacking, 32);
        for (int eb = 0; eb < 256; ++eb) {
            int want = -1;
            for (const Fixed& f : kEbcdicTo850Fixed)
                if (f.e == eb) want = f.b850;
            if (want < 0) want = IcuByte(pc.get(), static_cast<char16_t>(IcuChar(e.get(), eb)));
            if (static_cast<uint8_t>(to_850[eb]) != want)
                bad.push_back("EBCDIC byte " + Hex(std::string(1, static_cast<char>(eb))));
        }
        EXPECT_TRUE(bad.empty()) << p.cp << ": " << testing::PrintToString(bad);
        // The three control bytes 850 keeps elsewhere.
        EXPECT_EQ(Hex(Builtin(850, p.cp, "\x1A\x1C\x7F")), Hex(Bytes({0x1C, 0x07, 0x3F}))) << p.cp;
    }
}

TEST(IconvBuiltinTables, EbcdicToEbcdic) {
    const std::string brackets = "[]@";
    struct Case {
        ZabIconvCP from, to;
        std::string in, out;
    } cases[] = {
        {37, 500, Bytes({0xBA, 0xBB, 0x7C, 0xC1}), Bytes({0x4A, 0x5A, 0x7C, 0xC1})},
        {500, 277, Bytes({0x4A, 0x5A, 0x7C}), Bytes({0x9E, 0x9F, 0x80})},
        {277, 1047, Bytes({0x9E, 0x9F, 0x80}), Bytes({0xAD, 0xBD, 0x7C})},
        {1047, 37, Bytes({0xAD, 0xBD, 0x7C}), Bytes({0xBA, 0xBB, 0x7C})},
        {273, 37, Bytes({0x4A, 0x5A, 0xB5}), Bytes({0x4A, 0x5A, 0xB5})},  // a page outside the four
        {37, 1140, Bytes({0xBA, 0xBB}), Bytes({0xBA, 0xBB})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Builtin(c.from, c.to, c.in)), Hex(c.out)) << c.from << " to " << c.to;
    // The four pages' bytes are ICU's for the three characters.
    for (ZabIconvCP cp : {37u, 277u, 500u, 1047u}) {
        Icu e = OpenIcu(cp);
        std::string want;
        for (char ch : brackets)
            want.push_back(static_cast<char>(IcuByte(e.get(), static_cast<char16_t>(ch))));
        EXPECT_EQ(Hex(Builtin(37, cp, Bytes({0xBA, 0xBB, 0x7C}))), Hex(want)) << cp;
    }
}

TEST(IconvBuiltinTables, SizesAndOverflow) {
    unsigned char out[8];
    size_t n = 2;
    EXPECT_EQ(ZabICONVP_BuiltinConvert(850, 37, reinterpret_cast<const unsigned char*>("abc"), 3, out, &n),
              ZABICONV_OUTPUT_OVERFLOW);
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(ZabICONVP_BuiltinConvert(850, 13488, reinterpret_cast<const unsigned char*>("abc"), 3, out, &n),
              ZABICONV_OUTPUT_OVERFLOW);
    n = 1;
    EXPECT_EQ(
        ZabICONVP_BuiltinConvert(13488, 850, reinterpret_cast<const unsigned char*>("a\0b\0"), 4, out, &n),
        ZABICONV_OUTPUT_OVERFLOW);
    n = 3;
    EXPECT_EQ(
        ZabICONVP_BuiltinConvert(819, 1208, reinterpret_cast<const unsigned char*>("\xE9\xE9"), 2, out, &n),
        ZABICONV_OUTPUT_OVERFLOW)
        << "two two-byte sequences need four bytes";
    n = 8;
    EXPECT_EQ(ZabICONVP_BuiltinConvert(1208, 819, reinterpret_cast<const unsigned char*>("\xC3"), 1, out, &n),
              ZABICONV_INPUT_TRUNCATED);
}

}  // namespace
