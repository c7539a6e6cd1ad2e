// Text helpers of the gateway: URL escaping against urllib.parse, unescaping, replacement, the
// code-page wrapper against glibc iconv and the UCS-2 helpers.
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kelwww_util_testenv.h"

using kelwww_test::Hex;
using kelwww_test::Unhex;

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

namespace {

// Runs Util_Convert on the whole of s, including any NUL in it. A failed conversion comes back as
// an empty text, so a caller that must tell failure from an empty result passes rc. The output
// buffer is the caller's to free; p starts as null so that free is harmless when nothing was
// allocated.
std::string Ours(int in, int out, const std::string& s, int* rc = nullptr) {
    char* p = nullptr;
    size_t n = 0;
    const int r = Util_Convert(in, out, s.data(), s.size(), &p, &n);
    if (rc != nullptr) *rc = r;
    std::string res = r == 0 ? std::string(p, n) : std::string();
    free(p);
    return res;
}

// glibc's conversion of s; false when glibc refuses it.
bool Glibc(const char* from, const char* to, const std::string& s, std::string& out) {
    // iconv_open takes the target page first, the reverse of this function's own parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // A byte of a single-byte page becomes at most three bytes of UTF-8, so four per input byte
    // plus a reserve keeps iconv from stopping for lack of room, which would look like a refusal
    // below.
    std::vector<char> buf(s.size() * 4 + 16);
    char* in = const_cast<char*>(s.data());
    size_t in_left = s.size();
    char* o = buf.data();
    size_t o_left = buf.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    iconv_close(cd);
    // iconv gives the same -1 for an undefined byte and for a cut sequence; both count as a
    // refusal. On success o_left has shrunk by the bytes written, so the length is the difference
    // from the buffer size.
    if (r == static_cast<size_t>(-1)) return false;
    out.assign(buf.data(), buf.size() - o_left);
    return true;
}

// Converts one byte at a time to UTF-8 and back, then all compared bytes as one text, so that both
// single mappings and length handling over a long input are checked.
TEST(KelWWWUtilConvert, EveryByteAgainstGlibc) {
    struct Page {
        int cp;
        const char* glibc;
        const char* skip;
    };
    // The 850 tables of the system keep the PC rotation of three controls (0x1A, 0x1C, 0x7F), which
    // glibc maps straight; those bytes are not compared.
    const Page pages[] = {{819, "ISO-8859-1", ""},
                          {850, "IBM850", "\x1A\x1C\x7F"},
                          {1252, "WINDOWS-1252", ""},
                          {37, "IBM037", ""}};
    for (const Page& pg : pages) {
        std::string all;
        int defined = 0;
        for (int b = 0; b < 256; ++b) {
            // The length constructor makes byte 0 a text of one character instead of an empty one.
            const std::string one(1, static_cast<char>(b));
            // strchr also finds the terminator of skip when asked for 0, so without the test for b
            // != 0 the NUL byte would drop out of the comparison for every page.
            if (b != 0 && strchr(pg.skip, b) != nullptr) continue;
            std::string peer;
            // Bytes that glibc leaves undefined (five of 1252) are not compared.
            if (!Glibc(pg.glibc, "UTF-8", one, peer)) continue;
            ++defined;
            all += one;
            int rc = -1;
            const std::string utf8 = Ours(pg.cp, 1208, one, &rc);
            ASSERT_EQ(rc, 0) << pg.cp << " byte " << b;
            EXPECT_EQ(Hex(utf8), Hex(peer)) << pg.cp << " byte " << b;
            EXPECT_EQ(Hex(Ours(1208, pg.cp, peer)), Hex(one)) << pg.cp << " back, byte " << b;
        }
        // Guards against a loop that compared nothing: if iconv_open refused the page name, each
        // byte would be skipped and defined would stay 0. The floor is 256 less five undefined
        // bytes less the skipped ones, so 248 for page 850.
        EXPECT_GE(defined, 251 - static_cast<int>(strlen(pg.skip))) << pg.cp;
        // The whole run in one call, both ways.
        std::string peer;
        // all holds just the bytes glibc accepted one by one, so it must accept them together. It
        // begins with the NUL byte, which shows that both converters go by length and not by
        // terminator.
        ASSERT_TRUE(Glibc(pg.glibc, "UTF-8", all, peer));
        EXPECT_EQ(Ours(pg.cp, 1208, all), peer) << pg.cp;
        EXPECT_EQ(Ours(1208, pg.cp, peer), all) << pg.cp;
    }
}

TEST(KelWWWUtilConvert, Failures) {
    int rc = 0;
    // 0xC3 announces a character of two bytes, but the input ends before the second.
    Ours(1208, 819, "\xC3", &rc);
    EXPECT_NE(rc, 0) << "a cut UTF-8 character";
    EXPECT_EQ(Ours(819, 1208, ""), "");
    // The handle is shared by the whole test program and started once by the environment, so it
    // must be put back. The checks between are EXPECT and not ASSERT, since an early return would
    // leave the later tests without a converter.
    const ZabIconvStartupHandle keep = pWWWIconvStartupHandle;
    pWWWIconvStartupHandle = nullptr;
    // Both outputs start with values that are neither null nor zero, so the checks prove that
    // Util_Convert resets them itself on failure. The pointer is never followed.
    char* out = reinterpret_cast<char*>(1);
    size_t n = 5;
    EXPECT_EQ(Util_Convert(819, 1208, "a", 1, &out, &n), 7) << "converter not started";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    pWWWIconvStartupHandle = keep;
}

// Calls URLize with a session that is zero except for the browser type and version. The worst case
// turns each byte into %XX, so the buffer takes three bytes per input byte and the NUL: 3 bytes
// in, 10 bytes of room.
std::string Urlize(const std::string& in, int full, int type = 0, int version = 0) {
    SESSION s{};
    s.browser.iType = type;
    s.browser.iVersion = version;
    std::vector<char> out(in.size() * 3 + 1);
    return URLize(nullptr, &s, in.c_str(), out.data(), full);
}

TEST(KelWWWUrlize, Cases) {
    struct Case {
        const char* in;
        int full, type, version;
        const char* out;
        const char* what;
    } const cases[] = {
        {"a_b c", 1, 0, 0, "a%5Fb%20c", "full mode escapes the underscore"},
        {"a_b c", 0, 0, 0, "a_b%20c", "short mode keeps it"},
        {"x-y*z.w", 0, 0, 0, "x-y*z.w", "short mode keeps - * ."},
        {"x-y*z.w", 1, 0, 0, "x%2Dy%2Az.w", "full mode keeps only the dot"},
        {"me@host", 0, 1, 6, "me@host", "IE keeps @"},
        {"me@host", 0, 2, 3, "me@host", "Netscape 3 keeps @"},
        {"me@host", 0, 2, 4, "me%40host", "Netscape 4 escapes @"},
        {"me@host", 1, 1, 6, "me%40host", "full mode escapes @ for every browser"},
        {"\xE9\xFF&=%+", 0, 0, 0, "%E9%FF%26%3D%25%2B", "high bytes and separators, upper-case hex"},
        {"", 1, 0, 0, "", "empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(Urlize(c.in, c.full, c.type, c.version), c.out) << c.what;
}

// urllib.parse.quote with '*' safe keeps what the short mode keeps, except '~', which it keeps and
// we escape; unquote_to_bytes must give back every byte in both modes.
TEST(KelWWWUrlize, AgainstUrllib) {
    std::string all;
    // Byte 0 is left out because URLize reads a C text and would stop there.
    for (int b = 1; b < 256; ++b)
        if (b != '~') all.push_back(static_cast<char>(b));
    // The text contains line feeds and other control bytes; as hex it stays on one line, which the
    // script's reading by lines needs.
    const std::string input = Hex(all) + "\n";
    const std::string quoted = kelwww_test::Python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    print(urllib.parse.quote(bytes.fromhex(line.strip()), safe='*'))\n",
        input);
    EXPECT_EQ(quoted, Urlize(all, 0) + "\n");

    std::string lines;
    // The tilde is back in here: escaped or not, it decodes to itself, so the difference from
    // urllib does not matter in this direction. One line goes in for each mode, and both must
    // decode to the same bytes.
    for (int full = 0; full < 2; ++full) lines += Hex(Urlize(all + "~", full)) + "\n";
    const std::string back = kelwww_test::Python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    print(urllib.parse.unquote_to_bytes(bytes.fromhex(line.strip()).decode()).hex())\n",
        lines);
    EXPECT_EQ(back, Hex(all + "~") + "\n" + Hex(all + "~") + "\n");
}

// remove_escape works in place and ends the shorter result with a NUL, while the string object
// keeps its old size. Reading it back through c_str drops the leftover bytes.
std::string Unescaped(const std::string& s) {
    std::string t = s;
    remove_escape(t.data());
    return std::string(t.c_str());
}

TEST(KelWWWRemoveEscape, Cases) {
    struct Case {
        const char* in;
        const char* out;
        const char* what;
    } const cases[] = {
        {"My+Folder%21", "My Folder!", "plus to blank, %21 to !"},
        {"%41%4a", "AJ", "either case of hex digits"},
        {"%zz", "\x33", "non-hex letters count from 'a' and keep the low 8 bits"},
        {"100%", "100%", "a final % is kept"},
        {"%4", "%4", "a % with one character behind it is kept"},
        {"a%2", "a%2", "the same inside a text"},
        {"%%41",
         "\x04"
         "1",
         "'%' is no hex digit: %%4 becomes 0x04, the 1 stays"},
        {"", "", "empty"},
    };
    // Compared as hex so that control bytes show up readably in a failure message.
    for (const Case& c : cases) EXPECT_EQ(Hex(Unescaped(c.in)), Hex(c.out)) << c.what;
    EXPECT_EQ(hex('0'), 0);
    EXPECT_EQ(hex('9'), 9);
    EXPECT_EQ(hex('F'), 15);
    EXPECT_EQ(hex('g'), 16);
    // The value of z explains the %zz case: 35 is 0x23, shifted by four bits it is 0x230, and
    // joined by OR with 0x23 it is 0x233, whose low byte is 0x33. Adding the two digits instead
    // would give 0x53.
    EXPECT_EQ(hex('Z'), 35);
    EXPECT_EQ(hex('%'), 0);
}

// Where the rules agree (well-formed escapes, '+', plain bytes, short final escapes), urllib's
// unquote_plus gives the same bytes.
TEST(KelWWWRemoveEscape, AgainstUrllib) {
    // The fixed seed repeats the same texts from run to run, so a failure can be reproduced.
    std::mt19937 rng(54);
    const std::string plain = "abcXYZ019-_.~!*'()/:;,@$";
    std::vector<std::string> texts;
    std::string input;
    for (int n = 0; n < 200; ++n) {
        std::string t;
        const int parts = static_cast<int>(rng() % 12);
        for (int k = 0; k < parts; ++k) {
            // Cases 2 and 3 both fall to the default, so about half of the parts are escapes.
            switch (rng() % 4) {
                case 0:
                    t.push_back(plain[rng() % plain.size()]);
                    break;
                case 1:
                    t.push_back('+');
                    break;
                default: {
                    char e[4];
                    snprintf(e, sizeof e, rng() % 2 ? "%%%02X" : "%%%02x",
                             static_cast<unsigned>(rng() % 256));
                    t += e;
                }
            }
        }
        // Every tenth text gets a short escape, by turns a lone % (n = 0, 20, ...) and %4 (n = 10,
        // 30, ...). It goes on last, since a following character could complete it to a full
        // escape.
        if (n % 10 == 0) t += n % 20 == 0 ? "%" : "%4";
        texts.push_back(t);
        input += Hex(t) + "\n";
    }
    // The script replaces '+' before it unquotes; the other way round, a plus that came from %2B
    // would turn into a blank.
    const std::string peer = kelwww_test::Python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin:\n"
        "    s = bytes.fromhex(line.strip()).decode()\n"
        "    print(urllib.parse.unquote_to_bytes(s.replace('+', ' ')).hex())\n",
        input);
    std::istringstream lines(peer);
    for (const std::string& t : texts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << t;
        std::string ours = t;
        remove_escape(ours.data());
        // A %00 ends our text; compare up to its NUL, as a C text reads it.
        std::string expect = Unhex(line);
        // Without a NUL, find returns npos and substr keeps the whole text.
        expect = expect.substr(0, expect.find('\0'));
        EXPECT_EQ(Hex(std::string(ours.c_str())), Hex(expect)) << t;
    }
}

TEST(KelWWWCharReplace, Cases) {
    // charrep writes into its argument, hence an array and not a pointer to a literal.
    char s[] = "a.b.c";
    charrep(s, '.', '/');
    EXPECT_STREQ(s, "a/b/c");

    struct Case {
        const char* src;
        char ch;
        const char* rep;
        const char* out;
    } const cases[] = {
        {"say \"hi\"", '"', "&quot;", "say &quot;hi&quot;"},
        {"a,b,,c", ',', "", "abc"},
        {",,,,", ',', "", ""},
        {"none", 'x', "longer", "none"},
        {"", 'x', "y", ""},
    };
    // charrepwithstr returns a new buffer that the caller frees. An empty result is still a
    // buffer, as for ",,,,"; null is kept for bad arguments, as checked after the loop.
    for (const Case& c : cases) {
        char* r = charrepwithstr(c.src, c.ch, c.rep);
        ASSERT_NE(r, nullptr) << c.src;
        EXPECT_STREQ(r, c.out) << c.src;
        free(r);
    }
    EXPECT_EQ(charrepwithstr(nullptr, 'a', "b"), nullptr);
    EXPECT_EQ(charrepwithstr("a", 'a', nullptr), nullptr);
    EXPECT_EQ(charrepwithstr("a", '\0', "b"), nullptr);
}

TEST(KelWWWUcsHelpers, LengthsAndComparison) {
    const ZabUniCode abc[] = {'a', 'b', 'c', 0};
    const ZabUniCode abd[] = {'a', 'b', 'd', 0};
    const ZabUniCode ab[] = {'a', 'b', 0};
    const ZabUniCode empty[] = {0};
    // The first helper counts units and the second bytes, so three units of two bytes give 3 and
    // 6; neither counts the terminator.
    EXPECT_EQ(ZabOS_UCScharlen(abc), 3u);
    EXPECT_EQ(ZabOS_UCSstrlen(abc), 6u);
    EXPECT_EQ(ZabOS_UCScharlen(empty), 0u);
    EXPECT_EQ(ZabOS_UCScharlen(nullptr), 0u);
    EXPECT_EQ(ZabOS_UCSstrlen(nullptr), 0u);

    // The result is the number of units left, counting the one that stopped the comparison, and
    // not an order of the texts. For abc and abd over 5, two units match and 5 - 2 = 3 are left.
    // Equal texts shorter than len therefore also give a value other than 0.
    struct Case {
        const ZabUniCode* a;
        const ZabUniCode* b;
        size_t len;
        int rc;
        const char* what;
    } const cases[] = {
        {abc, abc, 3, 0, "equal over the whole length"},
        {abc, abd, 2, 0, "equal over the units compared"},
        {abc, abd, 3, 1, "differs at the last unit: one left"},
        {abc, abd, 5, 3, "differs at the third of five: three left"},
        {ab, ab, 3, 1, "the terminator within len ends the comparison"},
        {abc, abc, 0, 0, "nothing to compare"},
        {nullptr, abc, 1, 1, "null"},
        {abc, nullptr, 0, 1, "null even for len 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZabOS_UCScharncmp(c.a, c.b, c.len), c.rc) << c.what;

    EXPECT_EQ(Util_DBCSstrlen("abc"), 3u);
    EXPECT_EQ(Util_DBCSstrlen(""), 0u);
    EXPECT_EQ(Util_DBCSstrlen(nullptr), 0u);
}

}  // namespace
