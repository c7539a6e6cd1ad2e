// Modifier parsing: the item syntax, each name's values, and the UTF-8 core's single name.
#include "icvtest.h"
#include "ybiconvp.h"

using namespace icvtest;

namespace {

// The first row shows the defaults that the parser fills in when no item is given: no map,
// substitution from UCS-2 only, no subchar, little-endian on both sides. The other accepted rows
// change just what their text names. Refused rows hold zeros in the remaining columns, which are
// not compared.
TEST(YbModifiers, TableModifiers) {
    struct Case {
        const char* what;
        const char* text;
        // The parser returns the number of items it accepted, so "@sub=yes,map=irv" gives 2 and a
        // bare "@" gives 0.
        int found;  // -1: refused
        int map, sub;
        // The bytes after the escapes are resolved: \x3f and \d63 both give the single byte 0x3F.
        // The longest value accepted is 31 bytes; the row with 32 is refused.
        std::string subchar;  // "-" when not given
        // One byte order sets both sides, while a pair is read as source:target. The endian=system
        // row expects little for the source, so it presumes a little-endian host.
        uint16_t source, target;
    } cases[] = {
        {"nothing", "", 0, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"only the '@'", "@", 0, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"sub=yes with map=irv", "@sub=yes,map=irv", 2, 1, YB_SUB_YES, "-", YB_ENDIAN_LITTLE,
         YB_ENDIAN_LITTLE},
        {"without the '@'", "sub=no", 1, 0, YB_SUB_NO, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"sub=to-ucs", "@sub=to-ucs", 1, 0, YB_SUB_TO_UCS, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"sub=from-ucs, map=none", "@map=none,sub=from-ucs", 2, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE,
         YB_ENDIAN_LITTLE},
        {"values are case-blind", "@MAP=IRV", 1, 1, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"subchar as a hexadecimal escape", "@subchar=\\x3f", 1, 0, YB_SUB_FROM_UCS, "\x3f", YB_ENDIAN_LITTLE,
         YB_ENDIAN_LITTLE},
        {"subchar as a decimal escape", "@subchar=\\d63", 1, 0, YB_SUB_FROM_UCS, "\x3f", YB_ENDIAN_LITTLE,
         YB_ENDIAN_LITTLE},
        {"subchar literal", "@subchar=ab", 1, 0, YB_SUB_FROM_UCS, "ab", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"subchar of two escapes", "@subchar=\\xFE\\xfe", 1, 0, YB_SUB_FROM_UCS, "\xfe\xfe", YB_ENDIAN_LITTLE,
         YB_ENDIAN_LITTLE},
        {"subchar of 31 bytes", "@subchar=0123456789012345678901234567890", 1, 0, YB_SUB_FROM_UCS,
         "0123456789012345678901234567890", YB_ENDIAN_LITTLE, YB_ENDIAN_LITTLE},
        {"endian=big for both sides", "@endian=big", 1, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_BIG,
         YB_ENDIAN_BIG},
        {"endian for source and target", "@endian=little:big", 1, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE,
         YB_ENDIAN_BIG},
        {"endian=system", "@endian=system:big", 1, 0, YB_SUB_FROM_UCS, "-", YB_ENDIAN_LITTLE, YB_ENDIAN_BIG},
        {"sub given twice", "@sub=yes,sub=no", -1, 0, 0, "", 0, 0},
        {"empty value", "@sub=", -1, 0, 0, "", 0, 0},
        {"empty name", "@=yes", -1, 0, 0, "", 0, 0},
        {"no '='", "@sub", -1, 0, 0, "", 0, 0},
        {"unknown name", "@colour=red", -1, 0, 0, "", 0, 0},
        {"unknown value", "@sub=maybe", -1, 0, 0, "", 0, 0},
        {"empty item after a comma", "@sub=yes,", -1, 0, 0, "", 0, 0},
        {"hexadecimal escape without digits", "@subchar=\\xzz", -1, 0, 0, "", 0, 0},
        {"escape of 256", "@subchar=\\x100", -1, 0, 0, "", 0, 0},
        {"decimal escape of 256", "@subchar=\\d256", -1, 0, 0, "", 0, 0},
        {"unknown escape", "@subchar=\\q1", -1, 0, 0, "", 0, 0},
        {"lone backslash", "@subchar=\\", -1, 0, 0, "", 0, 0},
        {"subchar of 32 bytes", "@subchar=01234567890123456789012345678901", -1, 0, 0, "", 0, 0},
        {"half an endian pair", "@endian=big:", -1, 0, 0, "", 0, 0},
        {"unknown byte order", "@endian=middle", -1, 0, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so that a value parsed for one row cannot stand in for a
        // default in the next.
        ybmodifiers m;
        const int found = ybParseTableModifiers(c.text, &m);
        EXPECT_EQ(found, c.found) << c.what;
        // After a refusal the fields carry no result to compare. A wrong refusal or acceptance has
        // already been reported by the check above.
        if (found < 0 || c.found < 0) continue;
        EXPECT_EQ(m.map, c.map) << c.what;
        EXPECT_EQ(m.sub, c.sub) << c.what;
        // A negative length means that no subchar was given. The string is built from the length
        // because the value is raw bytes, such as FE FE, and not text with an end mark.
        EXPECT_EQ(m.subchar_len < 0 ? std::string("-")
                                    : std::string(reinterpret_cast<char*>(m.subchar), m.subchar_len),
                  c.subchar)
            << c.what;
        EXPECT_EQ(m.endian.source, c.source) << c.what;
        EXPECT_EQ(m.endian.target, c.target) << c.what;
    }
    ybmodifiers m;
    // A null text is refused, unlike the empty string, which is a valid list of no items.
    EXPECT_EQ(ybParseTableModifiers(nullptr, &m), -1);
}

TEST(YbModifiers, Utf8CoreKnowsOnlyEndian) {
    ybmodifiers m;
    EXPECT_EQ(ybParseUtf8Modifiers("@endian=big", &m), 1);
    EXPECT_EQ(m.endian.source, YB_ENDIAN_BIG);
    // Names that the table parser accepts are errors here, not items to skip.
    EXPECT_EQ(ybParseUtf8Modifiers("@sub=no", &m), -1);
    EXPECT_EQ(ybParseUtf8Modifiers("@map=irv", &m), -1);
}

// The parser itself works on any list of names and checkers.
TEST(YbModifiers, GenericList) {
    int seen = 0;
    // The checker gets its context through arg, since a lambda with a capture could not be turned
    // into a plain function pointer. A result of -1 refuses the value, and 0 accepts it.
    auto check = [](const char* value, size_t length, void* arg) -> int {
        *static_cast<int*>(arg) = static_cast<int>(length);
        return value[0] == 'x' ? -1 : 0;
    };
    // An entry with a null name ends the list. The last two fields start empty and receive the
    // value that was found.
    element list[] = {{"alpha", check, &seen, nullptr, 0}, {nullptr, nullptr, nullptr, nullptr, 0}};
    EXPECT_EQ(__get_modifier("@alpha=abc", list), 1);
    EXPECT_EQ(seen, 3);
    // The value is taken with its length, as the parser reports both.
    EXPECT_EQ(std::string(list[0].value, list[0].length), "abc");
    EXPECT_EQ(__get_modifier("@alpha=xyz", list), -1) << "the checker refuses";
    // A repeated name is refused even though each value alone would pass the checker.
    EXPECT_EQ(__get_modifier("@alpha=a,alpha=b", list), -1);
    EXPECT_EQ(__get_modifier("@beta=a", list), -1);
    EXPECT_EQ(__get_modifier(nullptr, list), -1);
}

}  // namespace
