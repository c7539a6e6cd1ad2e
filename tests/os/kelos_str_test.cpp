/*
 * Checks the string, character and number functions, largely through tables whose rows hold an
 * input and the expected result. Case mapping and case-blind search depend on the process locale,
 * so the multibyte cases run in a fixture that selects C.UTF-8 and goes back to C afterwards,
 * while the plain tests count on the C locale. Results that are pointers are compared as addresses
 * in the caller's own text, so a right match at a wrong place still fails.
 */
#include "kelos.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstring>
#include <string>

namespace {

class OsUtf8Locale : public testing::Test {
  protected:
    // A failed assertion in SetUp keeps the test body from running, so a system without C.UTF-8
    // fails here and not with puzzling mappings later.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// The three texts of a row have the same number of bytes, because the conversion works in place
// and must not need more room.
struct CaseMapCase {
    const char* in;
    const char* upper;
    const char* lower;
    const char* why;
};

// The rule is all or nothing. If one character would change its byte length, or the text is not
// valid UTF-8, the whole string is mapped byte by byte: ASCII letters change and the bytes of
// other characters stay as they are.
TEST_F(OsUtf8Locale, CaseConversionKeepsLengthAndTerminator) {
    const CaseMapCase cases[] = {
        {"", "", "", "empty"},
        {"abC1-z", "ABC1-Z", "abc1-z", "ASCII"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", "e-acute maps within two bytes"},
        {"\xd0\x96x\xd0\xb6", "\xd0\x96X\xd0\x96", "\xd0\xb6x\xd0\xb6", "Cyrillic zhe"},
        {"stra\xc3\x9f"
         "e",
         "STRA\xc3\x9f"
         "E",
         "stra\xc3\x9f"
         "e",
         "sharp s has no single upper case"},
        // dotless i (2 bytes) upper-cases to I (1 byte): the whole string goes byte-wise
        {"\xc4\xb1"
         "ab",
         "\xc4\xb1"
         "AB",
         "\xc4\xb1"
         "ab",
         "shrinking mapping"},
        // U+0250 (2 bytes) upper-cases to U+2C6F (3 bytes)
        {"\xc9\x90"
         "ab",
         "\xc9\x90"
         "AB",
         "\xc9\x90"
         "ab",
         "growing mapping"},
        // capital I with dot (2 bytes) lower-cases to i (1 byte), U+023A (2) to U+2C65 (3): the
        // total stays but the characters would move
        {"\xc4\xb0\xc8\xba"
         "X",
         "\xc4\xb0\xc8\xba"
         "X",
         "\xc4\xb0\xc8\xba"
         "x",
         "shifting mapping"},
        {"\xff"
         "ab",
         "\xff"
         "AB",
         "\xff"
         "ab",
         "invalid UTF-8 goes byte-wise"},
        {"ab\xc3", "AB\xc3", "ab\xc3", "cut character at the end goes byte-wise"},
    };
    for (const auto& c : cases) {
        const size_t len = std::strlen(c.in);
        for (bool upper : {true, false}) {
            std::string buf(c.in);
            buf.push_back('\0');
            buf.append(4, '#');  // guard bytes behind the NUL
            char* r = upper ? ZabOS_strupr(buf.data()) : ZabOS_strlwr(buf.data());
            EXPECT_EQ(r, buf.data());
            EXPECT_STREQ(buf.c_str(), upper ? c.upper : c.lower)
                << c.why << (upper ? " (upper)" : " (lower)");
            // Index len + 1 skips the text and its NUL, so this compares just the four guard
            // bytes, and a write behind the terminator would show.
            EXPECT_EQ(buf.substr(len + 1), "####") << c.why;
        }
    }
}

TEST(OsCaseConversion, CLocaleMapsBytes) {
    // Byte 0xe9 is no letter in the C locale and must come through both mappings unchanged. The
    // second call works on the result of the first.
    char s[] = "Mixed Case 123 \xe9";
    EXPECT_STREQ(ZabOS_strupr(s), "MIXED CASE 123 \xe9");
    EXPECT_STREQ(ZabOS_strlwr(s), "mixed case 123 \xe9");
    EXPECT_EQ(ZabOS_strupr(nullptr), nullptr);
}

struct SearchCase {
    const char* hay;
    const char* needle;
    size_t count;  // SIZE_MAX: the case-blind whole-string search
    bool nocase;
    int offset;  // -1: no hit
    const char* why;
};

// Offsets count bytes, not characters: two characters of two bytes each stand before "ab" in the
// byte-wise row, so its hit is at 4. A search that compares case-mapped text must still return the
// place in the original.
TEST_F(OsUtf8Locale, SearchesReturnPositionsInTheSearchedText) {
    constexpr size_t kAll = SIZE_MAX;
    const SearchCase cases[] = {
        {"xxaB", "Ab", kAll, true, 2, "case-blind hit at the third character"},
        {"xxaB", "Abc", kAll, true, -1, "no hit"},
        {"abc", "", kAll, true, 0, "empty needle hits at the start"},
        {"x\xc3\x89y", "\xc3\xa9Y", kAll, true, 1, "case-blind across a two-byte character"},
        {"\xc4\xb0\xc8\xba"
         "ab",
         "AB", kAll, true, 4, "offset stays right where the mapping goes byte-wise"},
        {"abcdef", "cd", 3, false, -1, "needle reaches past count"},
        {"abcdef", "cd", 4, false, 2, "needle ends at count"},
        {"abcdef", "cd", 100, false, 2, "count beyond the text"},
        {"abcdef", "CD", 4, false, -1, "exact search is not case-blind"},
        {"ABCDEF", "cd", 4, true, 2, "case-blind within count"},
        {"ABCDEF", "cd", 3, true, -1, "case-blind needle reaches past count"},
        {"abc", "", 0, false, 0, "empty needle in zero bytes"},
    };
    // A hit has to end within count. "cd" starts at 2 and is two bytes long, so a count of 4 finds
    // it and a count of 3 does not.
    for (const auto& c : cases) {
        char* hit;
        // kAll only selects the whole-string search and is not passed on as a count; that search
        // is case-blind without looking at nocase.
        if (c.count == kAll)
            hit = ZabOS_stristr(c.hay, c.needle);
        else
            hit =
                c.nocase ? ZabOS_strnistr(c.hay, c.needle, c.count) : ZabOS_strnstr(c.hay, c.needle, c.count);
        if (c.offset < 0)
            EXPECT_EQ(hit, nullptr) << c.why;
        else
            EXPECT_EQ(hit, c.hay + c.offset) << c.why;
    }
    const char text[] = "find the needle";
    EXPECT_EQ(ZabOS_strstr(text, "needle"), text + 9);
    EXPECT_EQ(ZabOS_strstr(text, "Needle"), nullptr);
}

TEST(OsCompare, ExactAndCaseBlind) {
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int exact, blind, nexact, nblind;  // signs
    };
    const Case cases[] = {
        {"abc", "abc", 3, 0, 0, 0, 0},
        {"abc", "ABC", 3, 1, 0, 1, 0},
        {"abc", "abd", 2, -1, -1, 0, 0},
        {"ab", "abc", 3, -1, -1, -1, -1},
    };
    // Only the sign of a comparison is promised, not its size, so results are brought to -1, 0 or
    // 1 before they are checked.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(ZabOS_strcmp(c.a, c.b)), c.exact) << c.a << " " << c.b;
        EXPECT_EQ(sign(ZabOS_stricmp(c.a, c.b)), c.blind) << c.a << " " << c.b;
        EXPECT_EQ(sign(ZabOS_strncmp(c.a, c.b, c.n)), c.nexact) << c.a << " " << c.b;
        EXPECT_EQ(sign(ZabOS_strnicmp(c.a, c.b, c.n)), c.nblind) << c.a << " " << c.b;
    }
}

TEST(OsCompare, MemicmpComparesCountBytes) {
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int sign;
    };
    const Case cases[] = {
        {"ABCx", "abcy", 3, 0},   // only count bytes count
        {"ABCx", "abcy", 4, -1},  // x < y
        {"abc", "ABD", 3, -1},   {"b", "A", 1, 1}, {"", "", 0, 0},
    };
    // "abc" against "ABD" proves the folding: by plain bytes 'a' (97) is above 'A' (65) and the
    // sign would be positive, but with case ignored c is below d.
    for (const auto& c : cases) {
        const int r = ZabOS_memicmp(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(OsTokens, StrtokKeepsTheCallersPosition) {
    char a[] = "one,,two;three";
    char b[] = "x y";
    char* la = nullptr;
    char* lb = nullptr;
    EXPECT_STREQ(ZabOS_strtok(a, ",;", &la), "one");
    EXPECT_STREQ(ZabOS_strtok(b, " ", &lb), "x");  // a second tokenizer in between
    // The run of two commas counts as one separator, so no empty token comes between "one" and
    // "two". The position comes from la, so the call on b in between has not disturbed it.
    EXPECT_STREQ(ZabOS_strtok(nullptr, ",;", &la), "two");
    EXPECT_STREQ(la, "three");
    EXPECT_STREQ(ZabOS_strtok(nullptr, ",;", &la), "three");
    EXPECT_EQ(ZabOS_strtok(nullptr, ",;", &la), nullptr);
    EXPECT_STREQ(ZabOS_strtok(nullptr, " ", &lb), "y");
}

TEST(OsCharacters, MappingAndClassesOverTheCharRange) {
    // Inside -128..255 the C library answers; outside, the value comes back or is no class.
    for (int c = -128; c <= 255; ++c) {
        EXPECT_EQ(ZabOS_toupper(c), std::toupper(c)) << c;
        EXPECT_EQ(ZabOS_tolower(c), std::tolower(c)) << c;
        // The class functions promise non-zero for yes and no particular value, so both sides are
        // reduced with !! first.
        EXPECT_EQ(!!ZabOS_isalpha(c), !!std::isalpha(c)) << c;
        EXPECT_EQ(!!ZabOS_isdigit(c), !!std::isdigit(c)) << c;
        EXPECT_EQ(!!ZabOS_islower(c), !!std::islower(c)) << c;
        EXPECT_EQ(!!ZabOS_isspace(c), !!std::isspace(c)) << c;
        EXPECT_EQ(!!ZabOS_isupper(c), !!std::isupper(c)) << c;
        EXPECT_EQ(ZabOS_IsDBCSLeadByte(c), 0) << c;
    }
    // 'a' + 256 has the same low byte as 'a', so a function that cut its argument to one byte
    // would wrongly take it for a letter.
    for (int c : {-129, 256, INT_MIN, INT_MAX, 'a' + 256}) {
        EXPECT_EQ(ZabOS_toupper(c), c);
        EXPECT_EQ(ZabOS_tolower(c), c);
        EXPECT_EQ(ZabOS_isalpha(c), 0);
        EXPECT_EQ(ZabOS_isspace(c), 0);
    }
    EXPECT_EQ(ZabOS_toupper('q'), 'Q');
    EXPECT_EQ(ZabOS_tolower('Q'), 'q');
}

TEST(OsCharacters, NextAndPrevStayInsideTheString) {
    const char s[] = "abcd";
    EXPECT_EQ(ZabOS_NextChar(s), s + 1);
    EXPECT_EQ(ZabOS_PrevChar(s, s + 3), s + 2);
    EXPECT_EQ(ZabOS_PrevChar(s, s + 1), s);
    // There is nothing before the first character, so the start itself comes back and a loop
    // walking backwards must test for it.
    EXPECT_EQ(ZabOS_PrevChar(s, s), s) << "at the start";
}

TEST(OsNumbers, SixtyFourBitConversions) {
    struct Case {
        const char* text;
        int64_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"-42", -42},
        {"  17abc", 17},
        {"4294967296", int64_t{4294967296}},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"99999999999999999999", INT64_MAX},  // saturates as strtoll does
        {"x1", 0},
    };
    // Leading blanks are skipped, reading stops at the first character that is no digit, and a
    // text without digits gives 0. 4294967296 is 2 to the power 32 and would come out as 0 if the
    // value passed through 32 bits.
    for (const auto& c : cases) EXPECT_EQ(ZabOS_atol64(c.text), c.value) << c.text;

    char* end = nullptr;
    const char hex[] = "ffffffffff rest";
    // Ten hex digits make 40 bits, more than a 32-bit result could hold, and end must stop at the
    // blank behind them.
    EXPECT_EQ(ZabOS_strtol64(hex, &end, 16), int64_t{0xffffffffff});
    EXPECT_EQ(end, hex + 10);
    // Base 0 takes the base from the prefix: "0x10" is hex and gives 16, "017" is octal and gives
    // 8 + 7 = 15.
    EXPECT_EQ(ZabOS_strtol64("0x10", nullptr, 0), 16);
    EXPECT_EQ(ZabOS_strtol64("017", nullptr, 0), 15);
}

}  // namespace
