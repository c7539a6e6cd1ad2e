// Code-page conversion: start-up and the code page list, names and classes, converters in one
// step or two, conversion into a caller's buffer and into a new one, the built-in tables when
// errors are ignored, round trips, and whole texts against ICU and glibc iconv.
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "icvtest.h"
#include "keliconvp.h"
#include "ybiconvp.h"

using namespace icvtest;

namespace {

// Sets (or clears) an environment variable for one scope.
class EnvVar {
  public:
    // Copies the old value before changing it, because the pointer getenv returned may no longer
    // be valid after setenv. The comma puts both assignments under the one if, so had_ is set only
    // when there was a value to copy. A null value means the variable is removed for the scope,
    // not set to something.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back what the constructor found: the saved text, or no variable at all. Objects for the
    // same name must end in reverse order of their creation, which block scopes give, or a stale
    // value would be restored.
    ~EnvVar() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_, old_;
    // Tells a variable that was not set from one that was set to an empty text; old_ is empty in
    // both cases.
    bool had_ = false;
};

// Owns one conversion handle from opening to ZabICONV_Term; a copy would close it twice, so
// copying is deleted. Opening may fail without stopping the test: callers look at rc before they
// use the handle. The tests here keep the start-up handle in an outer or earlier object, so the
// converter is closed before the start-up handle is shut down.
struct Converter {
    ZabIconvHandle* h = nullptr;
    ZabIconvRC rc;
    // big: the UCS-2 side in big-endian order.
    Converter(ZabIconvStartupHandle s, ZabIconvCP in, ZabIconvCP out, bool big = false) {
        rc = big ? ZabICONV_InitBigEndian(s, in, out, &h) : ZabICONV_Init(s, in, out, &h);
    }
    // Also runs after a failed open, when h is null; OpenFailures checks both that a failed open
    // leaves null and that closing null is accepted.
    ~Converter() { ZabICONV_Term(h); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // A cap of 0 asks for the roomy default, for example 4 * 3 + 8 = 20 bytes for three bytes of
    // input, so a buffer of zero bytes cannot be requested here. n goes in as the room and comes
    // back as the number of bytes written. The output is stored whatever the result is, which lets
    // tests check what was written before an error.
    ZabIconvRC Convert(const std::string& in, std::string* out, size_t cap = 0) const {
        std::string buf(cap ? cap : 4 * in.size() + 8, '\0');
        size_t n = buf.size();
        ZabIconvRC r = ZabICONV_Convert(h, in.data(), in.size(), buf.data(), &n);
        out->assign(buf.data(), n);
        return r;
    }
    // The result is taken with its length because UCS-2 text holds zero bytes and would end early
    // as a C string. The buffer belongs to the caller and is released with free once it has been
    // copied.
    ZabIconvRC Alloc(const std::string& in, std::string* out) const {
        char* p = nullptr;
        size_t n = 0;
        ZabIconvRC r = ZabICONV_ConvertAndAlloc(h, in.data(), in.size(), &p, &n);
        out->assign(p ? p : "", n);
        free(p);
        return r;
    }
    // Valid only after a successful open, as it goes through h. Gives tests a view of how the
    // conversion was put together: one step or two, and which step records exist.
    const ZabIconvHandle2* Steps() const { return static_cast<const ZabIconvHandle2*>(h->pri); }
};

// ---- Start-up and the code page list ----

TEST(IconvStartup, CodePageListLines) {
    // Longer than the 64 characters a name may have, so the row that uses it expects the last six
    // to be dropped.
    const std::string long_name(70, 'N');
    // Each row is a whole list file. Where a line is accepted or skipped without giving a name,
    // the expected name is the one made from the number, padded to three digits: "850 # not a
    // name" leaves CP-850, and the skipped line "7" leaves CP-007. In rows that fail, cp and name
    // are not looked at.
    struct Case {
        const char* what;
        std::string list;
        ZabIconvRC rc;
        ZabIconvCP cp;     // looked up after a successful start-up
        std::string name;  // its expected code-set name
    } cases[] = {
        {"number, blank, name", "850 MYNAME\n", ZABICONV_OKAY, 850, "MYNAME"},
        {"the number alone fails", "850\n", ZABICONV_FAILED, 0, ""},
        {"blank and '#' make a comment", "850 # not a name\n", ZABICONV_OKAY, 850, "CP-850"},
        {"a line starting with a blank is skipped", " 850 X\n", ZABICONV_OKAY, 850, "CP-850"},
        {"comments and empty lines", "# list\n\n\t\n850 A\n", ZABICONV_OKAY, 850, "A"},
        {"the later of two entries wins", "850 FIRST\n850 SECOND\n", ZABICONV_OKAY, 850, "SECOND"},
        {"tab, trailing comment and CR LF", "850\tTABBED # note\r\n", ZABICONV_OKAY, 850, "TABBED"},
        {"trailing blanks are removed", "850 X   \n", ZABICONV_OKAY, 850, "X"},
        {"name ends at '#'", "850 AB#C\n", ZABICONV_OKAY, 850, "AB"},
        {"name cut to 64 characters", "850 " + long_name + "\n", ZABICONV_OKAY, 850, long_name.substr(0, 64)},
        {"digits run into letters", "850x A\n", ZABICONV_FAILED, 0, ""},
        {"no number", "abc def\n", ZABICONV_FAILED, 0, ""},
        {"number beyond 32 bits", "4294967296 X\n", ZABICONV_FAILED, 0, ""},
        {"a bad line fails even with good ones after it", "850\n37 E\n", ZABICONV_FAILED, 0, ""},
        {"a one-character line is skipped", "850 A\n7", ZABICONV_OKAY, 7, "CP-007"},
        {"a name with a slash is refused", "850 ../../etc/passwd\n", ZABICONV_FAILED, 0, ""},
        {"a name with '..' is refused", "850 x..y\n", ZABICONV_FAILED, 0, ""},
        {"an empty list is fine", "", ZABICONV_OKAY, 1208, "UTF-8"},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.Write("kelcpcs.cfg", c.list);
        Startup s(d.path());
        EXPECT_EQ(s.rc, c.rc) << c.what;
        // A handle must exist exactly when start-up succeeded. The rows that are meant to fail end
        // at the next line, since there is nothing to look names up in.
        EXPECT_EQ(s.h != nullptr, c.rc == ZABICONV_OKAY) << c.what;
        if (!s.h) continue;
        char cs[ZABICONV_CS_SIZE];
        EXPECT_EQ(ZabICONV_CodePageToCodeSet(s.h, c.cp, cs), ZABICONV_OKAY) << c.what;
        EXPECT_EQ(std::string(cs), c.name) << c.what;
    }
}

// Checks the order in which the locale directory is chosen: the argument, then YBLOCPATH, then the
// installation. Both directories name page 850 differently, so the name that comes back tells
// which list was read.
TEST(IconvStartup, LocaleDirectory) {
    TempDir a, b;
    a.Write("kelcpcs.cfg", "850 FROM_A\n");
    b.Write("kelcpcs.cfg", "850 FROM_B\n");
    auto name_of = [](ZabIconvStartupHandle h) {
        // Initialised so that a failed lookup still returns a proper string, which then fails the
        // comparison in the caller.
        char cs[ZABICONV_CS_SIZE] = "";
        ZabICONV_CodePageToCodeSet(h, 850, cs);
        return std::string(cs);
    };
    {
        // Each block holds its own EnvVar, so the variable is back to its former state before the
        // next block sets it differently.
        EnvVar env("YBLOCPATH", b.path().c_str());
        Startup s(a.path());
        EXPECT_EQ(name_of(s.h), "FROM_A") << "the argument comes first";
        ZabIconvStartupHandle h = nullptr;
        ASSERT_EQ(ZabICONV_Startup(&h, nullptr), ZABICONV_OKAY);
        EXPECT_EQ(name_of(h), "FROM_B") << "then YBLOCPATH";
        ZabICONV_Shutdown(h);
    }
    {
        // The first element also ends in a slash, so this covers a directory written with one.
        EnvVar env("YBLOCPATH", (a.path() + "/:" + b.path()).c_str());
        ZabIconvStartupHandle h = nullptr;
        ASSERT_EQ(ZabICONV_Startup(&h, nullptr), ZABICONV_OKAY);
        EXPECT_EQ(name_of(h), "FROM_A") << "only the first element of a list counts";
        ZabICONV_Shutdown(h);
    }
    {
        // Removes the variable even when the environment of the test run has it; otherwise the
        // installation's directory would not be reached.
        EnvVar env("YBLOCPATH", nullptr);
        ZabIconvStartupHandle h = nullptr;
        ASSERT_EQ(ZabICONV_Startup(&h, nullptr), ZABICONV_OKAY) << "the installation's locale directory";
        EXPECT_EQ(ZabICONV_CodeSetToCodePage(h, "CP-850"), 850u);
        ZabICONV_Shutdown(h);
    }
    TempDir empty;
    // Starts from a value that is not null, so the check below proves that a failed start-up
    // writes null into the handle and does not merely leave it alone.
    ZabIconvStartupHandle h = reinterpret_cast<ZabIconvStartupHandle>(1);
    EXPECT_EQ(ZabICONV_Startup(&h, empty.path().c_str()), ZABICONV_FAILED) << "the list is required";
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ZabICONV_Shutdown(nullptr), ZABICONV_OKAY);
}

// ---- Names and classes ----

TEST(IconvNames, CodePagesAndCodeSets) {
    TempDir d;
    // Only 37 and 5000 have names of their own here; the other pages show the fixed names and the
    // ones made from the number.
    d.Write("kelcpcs.cfg", "37 EBC\n5000 Mixed-Case\n");
    Startup s(d.path());
    ASSERT_EQ(s.rc, ZABICONV_OKAY);
    // Both UCS-2 numbers share one name. Made-up names have at least three digits, so 5 gives
    // CP-005, while 12345 keeps all of its five.
    struct Case {
        ZabIconvCP cp;
        ZabIconvRC rc;
        const char* name;
    } to_name[] = {{0, ZABICONV_UNSUPPORTED_CP, ""}, {1200, ZABICONV_OKAY, "UCS-2"},
                   {13488, ZABICONV_OKAY, "UCS-2"},  {1208, ZABICONV_OKAY, "UTF-8"},
                   {37, ZABICONV_OKAY, "EBC"},       {5, ZABICONV_OKAY, "CP-005"},
                   {850, ZABICONV_OKAY, "CP-850"},   {12345, ZABICONV_OKAY, "CP-12345"}};
    for (const Case& c : to_name) {
        // The question mark makes visible whether the call wrote the buffer, also for page 0,
        // which is refused.
        char cs[ZABICONV_CS_SIZE] = "?";
        EXPECT_EQ(ZabICONV_CodePageToCodeSet(s.h, c.cp, cs), c.rc) << c.cp;
        EXPECT_STREQ(cs, c.name) << c.cp;
    }
    // The way back ignores case and is not a full inverse: UCS-2 stands for two pages and gives
    // 1200, and CP-850, though it is the name made for 850 above, gives 0 because this list has no
    // such entry.
    struct Back {
        const char* name;
        ZabIconvCP cp;
    } to_cp[] = {{"mixed-case", 5000}, {"ebc", 37}, {"ucs-2", 1200}, {"UTF-8", 1208}, {"CP-850", 0}, {"", 0}};
    for (const Back& c : to_cp) EXPECT_EQ(ZabICONV_CodeSetToCodePage(s.h, c.name), c.cp) << c.name;
}

TEST(IconvClasses, FixedLists) {
    // One bit for each classification function, so that a single number holds all the answers for
    // a page and a wrong extra class shows up as well as a missing one.
    enum { U = 1, U8 = 2, ST = 4, E = 8, A = 16, D = 32, M = 64, S = 128 };
    struct Case {
        ZabIconvCP cp;
        int bits;
    } cases[] = {
        {1200, U | D | M}, {13488, U | D | M}, {1208, U8 | D | M}, {37, E | S},       {500, E | S},
        {1047, E | S},     {1149, E | S},      {300, E | D | M},   {930, ST | E},     {1388, ST | E},
        {819, A | S},      {850, A | S},       {1252, A | S},      {932, A | D | M},  {942, A | D | M},
        {943, A | M},      {954, A | M},       {5039, A | M},      {9145, A | D | M}, {833, E | S},
        {834, E | D | M},  {0, A | S},         {1139, A | S},      {1150, A | S},
    };
    // Builds the page's mask from all eight functions. For 1208 that is U8, D and M, 2 + 32 + 64 =
    // 98; for 37 it is E and S, 8 + 128 = 136.
    for (const Case& c : cases) {
        const int got = (ZabICONV_IsUNICODE(c.cp) ? U : 0) | (ZabICONV_IsUTF8(c.cp) ? U8 : 0) |
                        (ZabICONV_IsEBCDICStatefull(c.cp) ? ST : 0) | (ZabICONV_IsEBCDIC(c.cp) ? E : 0) |
                        (ZabICONV_IsASCII(c.cp) ? A : 0) | (ZabICONV_IsDBCS(c.cp) ? D : 0) |
                        (ZabICONV_IsMBCS(c.cp) ? M : 0) | (ZabICONV_IsSBCS(c.cp) ? S : 0);
        EXPECT_EQ(got, c.bits) << c.cp;
    }
}

// Every member of every list, and nothing else, written out here as the lists are published.
TEST(IconvClasses, EveryListedPage) {
    // Takes the list by value and returns it with the pages lo to hi added, both ends included, so
    // calls can be nested.
    auto with = [](std::vector<ZabIconvCP> v, ZabIconvCP lo, ZabIconvCP hi) {
        for (ZabIconvCP cp = lo; cp <= hi; ++cp) v.push_back(cp);
        return v;
    };
    const std::vector<ZabIconvCP> stateful = {930, 933, 935, 937, 939, 1388};
    // The inner call adds 833 to 838 and the outer one 1140 to 1149. Four pages of the first
    // range, 834 to 837, are in the double-byte list too: the encoding family and the character
    // width are separate questions.
    std::vector<ZabIconvCP> ebcdic =
        with(with({37,  256, 273, 274, 275, 277, 278, 280, 282,  284,  285,  290,  297,  300,  420,  423,
                   424, 500, 870, 871, 875, 880, 918, 924, 1025, 1026, 1027, 1047, 1097, 1112, 1122, 1123},
                  833, 838),
             1140, 1149);
    // Stateful pages are EBCDIC pages as well, so they must be in this list before the loop
    // compares the two functions.
    ebcdic.insert(ebcdic.end(), stateful.begin(), stateful.end());
    // Some pages, such as 942, 946 and 948, stand in this list and in the next one. That does no
    // harm, because the lists are only searched for membership.
    const std::vector<ZabIconvCP> dbcs = {300, 301,  834,  835,  836,  837,  927,  932,  934,  936, 938,
                                          941, 942,  944,  946,  947,  948,  951,  952,  955,  960, 963,
                                          971, 1351, 1380, 1382, 5037, 5048, 5049, 5067, 5478, 9145};
    const std::vector<ZabIconvCP> mbcs = {942, 943, 946,  948,  949,  950,  954,  961,
                                          964, 970, 1350, 1363, 1381, 1383, 1386, 5039};
    auto in = [](const std::vector<ZabIconvCP>& v, ZabIconvCP cp) {
        return std::count(v.begin(), v.end(), cp) > 0;
    };
    // Collects the pages that disagree, so one failure message names them all instead of one
    // report for each page.
    std::vector<ZabIconvCP> bad;
    // The upper end lies above the highest number in use here, 13488, so pages between and beyond
    // the listed ones are checked for not being claimed.
    for (ZabIconvCP cp = 0; cp <= 14000; ++cp) {
        const bool ucs = cp == 1200 || cp == 13488, utf8 = cp == 1208;
        // Double-byte takes in both Unicode forms, and everything double-byte also counts as
        // multi-byte. The remaining classes are defined by exclusion: ASCII is whatever is neither
        // EBCDIC nor Unicode, and single-byte is whatever is not double-byte, multi-byte or
        // stateful. This is why page 0 and unlisted numbers come out as ASCII and single-byte.
        const bool e = in(ebcdic, cp), d = in(dbcs, cp) || ucs || utf8, m = in(mbcs, cp) || d;
        const bool ok = ZabICONV_IsUNICODE(cp) == ucs && ZabICONV_IsUTF8(cp) == utf8 &&
                        ZabICONV_IsEBCDICStatefull(cp) == in(stateful, cp) && ZabICONV_IsEBCDIC(cp) == e &&
                        ZabICONV_IsASCII(cp) == (!e && !ucs && !utf8) && ZabICONV_IsDBCS(cp) == d &&
                        ZabICONV_IsMBCS(cp) == m && ZabICONV_IsSBCS(cp) == (!d && !m && !in(stateful, cp));
        if (!ok) bad.push_back(cp);
    }
    EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad);
}

// ---- Converters on the generated tables ----

class IconvConverters : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running on a null start-up handle.
    void SetUp() override { ASSERT_EQ(s.rc, ZABICONV_OKAY); }
    Startup s{StagedLocaleDir()};
};

// A copy happens when both sides are the same page or both are UCS-2. The bytes are not looked at:
// the five-byte input is odd, yet the UCS-2 pairs take it, while a real conversion reports an odd
// length as truncated. The room is still checked, as six bytes into three show.
TEST_F(IconvConverters, PlainCopies) {
    for (auto [in, out] : {std::pair<ZabIconvCP, ZabIconvCP>{850, 850}, {1200, 13488}, {13488, 1200}}) {
        Converter c(s.h, in, out);
        ASSERT_EQ(c.rc, ZABICONV_OKAY);
        EXPECT_TRUE(c.Steps()->single);
        EXPECT_EQ(c.Steps()->h1, nullptr) << "no step record for a copy";
        std::string got;
        EXPECT_EQ(c.Convert("\x01\x82xyz", &got), ZABICONV_OKAY);
        EXPECT_EQ(got, "\x01\x82xyz");
        EXPECT_EQ(c.Convert("abcdef", &got, 3), ZABICONV_OUTPUT_OVERFLOW);
    }
}

// 850 to 37 has no table of its own: one step whose framework converter pairs the two tables.
TEST_F(IconvConverters, TablePairIsOneStep) {
    Converter c(s.h, 850, 37);
    ASSERT_EQ(c.rc, ZABICONV_OKAY);
    // Must hold before the first step's private data is read below: the cast and the core name are
    // meaningful only for this one-step form.
    ASSERT_TRUE(c.Steps()->single);
    auto* pri = static_cast<ZabIconvHandlePri*>(c.Steps()->h1->pri);
    ASSERT_NE(pri, nullptr);
    EXPECT_STREQ(pri->yb_fd->core->name, "uniucs");
    EXPECT_STREQ(c.h->in_cs, "CP-850");
    EXPECT_STREQ(c.h->out_cs, "CP-037");
    std::string got;
    // The last input byte, 0xB0, has no character in page 37 and comes out as 0x3F, and the result
    // is still OKAY: substitution is not an error.
    EXPECT_EQ(c.Convert("Hello [x] \x82\xB0", &got), ZABICONV_OKAY);  // e-acute and a shade block
    EXPECT_EQ(Hex(got), Hex(Bytes({0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0xBA, 0xA7, 0xBB, 0x40, 0x51, 0x3F})));
}

// Between 850 and the EBCDIC pages with built-in tables of their own, the generated tables give
// every byte what the built-in tables give, the C1 controls on their box-drawing bytes included.
TEST_F(IconvConverters, TablesAgreeWithTheBuiltInTables) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Calls the built-in tables directly, without a converter. Both pages are single-byte, so a
    // buffer as long as the input is enough, and n is the room going in and the length coming out.
    auto builtin = [&all](ZabIconvCP in, ZabIconvCP out) {
        std::string buf(all.size(), '\0');
        size_t n = buf.size();
        EXPECT_EQ(ZabICONVP_BuiltinConvert(in, out, reinterpret_cast<const unsigned char*>(all.data()),
                                           all.size(), reinterpret_cast<unsigned char*>(buf.data()), &n),
                  ZABICONV_OKAY);
        buf.resize(n);
        return buf;
    };
    for (ZabIconvCP cp : {37u, 277u, 500u}) {
        // Both directions are compared, since agreement one way says nothing about the table used
        // for the other.
        for (auto [in, out] : {std::pair<ZabIconvCP, ZabIconvCP>{cp, 850}, {850, cp}}) {
            Converter c(s.h, in, out);
            ASSERT_EQ(c.rc, ZABICONV_OKAY);
            std::string got;
            EXPECT_EQ(c.Convert(all, &got), ZABICONV_OKAY);
            EXPECT_EQ(Hex(got), Hex(builtin(in, out))) << in << " to " << out;
        }
    }
}

// Page 0 is refused on either side. Page 256 is on the EBCDIC list above and still cannot be
// opened: being classified does not promise a converter.
TEST_F(IconvConverters, OpenFailures) {
    struct Case {
        ZabIconvCP in, out;
        ZabIconvRC rc;
    } cases[] = {{0, 850, ZABICONV_UNSUPPORTED_CP},
                 {850, 0, ZABICONV_UNSUPPORTED_CP},
                 {256, 13488, ZABICONV_UNSUPPORTED_CP},
                 {850, 99999, ZABICONV_UNSUPPORTED_CP}};
    for (const Case& c : cases) {
        // The handle starts as a value that is not null, so the check after the call proves that a
        // failed open clears it.
        ZabIconvHandle* h = reinterpret_cast<ZabIconvHandle*>(1);
        EXPECT_EQ(ZabICONV_Init(s.h, c.in, c.out, &h), c.rc) << c.in << " to " << c.out;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(ZabICONV_Term(nullptr), ZABICONV_OKAY);
}

TEST_F(IconvConverters, ConversionResults) {
    // The expected output is compared for failing rows too: what was converted before the problem
    // stays in the buffer. With "ABC" and room for four bytes, two units of two bytes fit and the
    // third reports overflow. A character cut off at the end is told apart from one that is wrong:
    // "A\xE2\x82" is truncated input, "A\xFF" is an unusable character. A character the target
    // page lacks is replaced, for 819 by 0x1A, and the call succeeds.
    struct Case {
        const char* what;
        ZabIconvCP in, out;
        std::string input;
        size_t cap;
        ZabIconvRC rc;
        std::string output;
    } cases[] = {
        {"to UCS-2", 819, 13488, "A\xE9", 0, ZABICONV_OKAY, Ucs(u"A\u00E9")},
        {"to UTF-8", 850, 1208, "A\x82", 0, ZABICONV_OKAY, "A\xC3\xA9"},
        {"from UTF-8", 1208, 37, "A\xC3\xA9", 0, ZABICONV_OKAY, Bytes({0xC1, 0x51})},
        {"UCS-2 to UTF-8", 13488, 1208, Ucs(u"\u20AC"), 0, ZABICONV_OKAY, "\xE2\x82\xAC"},
        {"unmapped from UCS-2 is substituted", 13488, 819, Ucs(u"A\u20AC"), 0, ZABICONV_OKAY, "A\x1A"},
        {"output overflow keeps what was written", 819, 13488, "ABC", 4, ZABICONV_OUTPUT_OVERFLOW,
         Ucs(u"AB")},
        {"bad UTF-8", 1208, 819, "A\xFF", 0, ZABICONV_UNUSABLE_CHAR, "A"},
        {"UTF-8 cut inside a character", 1208, 13488, "A\xE2\x82", 0, ZABICONV_INPUT_TRUNCATED, Ucs(u"A")},
        {"double-byte cut inside a character", 943, 13488, "a\x82", 0, ZABICONV_INPUT_TRUNCATED, Ucs(u"a")},
        {"odd UCS-2 input", 13488, 819, Ucs(u"A") + "C", 0, ZABICONV_INPUT_TRUNCATED, "A"},
        {"empty input", 850, 37, "", 0, ZABICONV_OKAY, ""},
    };
    for (const Case& c : cases) {
        Converter cv(s.h, c.in, c.out);
        ASSERT_EQ(cv.rc, ZABICONV_OKAY) << c.what;
        std::string got;
        EXPECT_EQ(cv.Convert(c.input, &got, c.cap), c.rc) << c.what;
        EXPECT_EQ(Hex(got), Hex(c.output)) << c.what;
    }
}

TEST_F(IconvConverters, ConvertAndAlloc) {
    // The rows cover results that grow, shrink or keep their length: three bytes of 850 become six
    // of UTF-8, and six bytes of UCS-2 become three of 850. Empty input must succeed as well.
    struct Case {
        ZabIconvCP in, out;
        std::string input, output;
    } cases[] = {
        {850, 13488, "abc", Ucs(u"abc")},
        {13488, 850, Ucs(u"abc"), "abc"},
        {850, 1208, "\x82\x82\x82", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {13488, 1208, Ucs(u"\u20AC\u20AC"), "\xE2\x82\xAC\xE2\x82\xAC"},
        {850, 850, "copy", "copy"},
        {850, 37, "", ""},
    };
    for (const Case& c : cases) {
        Converter cv(s.h, c.in, c.out);
        ASSERT_EQ(cv.rc, ZABICONV_OKAY);
        std::string got;
        EXPECT_EQ(cv.Alloc(c.input, &got), ZABICONV_OKAY) << c.in << " to " << c.out;
        EXPECT_EQ(Hex(got), Hex(c.output)) << c.in << " to " << c.out;
    }
    Converter bad(s.h, 1208, 13488);
    std::string got;
    // 0xC0 0x80 is an overlong form of the zero character, which UTF-8 forbids, so it must be
    // refused and not turned into a zero unit.
    EXPECT_EQ(bad.Alloc("\xC0\x80", &got), ZABICONV_UNUSABLE_CHAR);
}

// A stateful result that outgrows its first buffer is converted again from the initial state.
TEST_F(IconvConverters, AllocRetryStartsInSingleByteMode) {
    // Begins with a single-byte character on purpose. The 41 units are 82 bytes and need 83 in the
    // page: one for A, a shift, 80 for the double-byte characters and a shift back. A second
    // attempt that still stood in double-byte mode would not begin with the plain byte for A.
    std::u16string text = u"A";
    for (int i = 0; i < 40; ++i) text += u"\u3042";  // each needs two bytes, plus the shifts
    Converter cv(s.h, 13488, 930);
    ASSERT_EQ(cv.rc, ZABICONV_OKAY);
    std::string got;
    ASSERT_EQ(cv.Alloc(Ucs(text), &got), ZABICONV_OKAY);
    Icu icu = OpenIcu(930);
    Outcome expect = IcuFromUcs(icu.get(), text);
    EXPECT_EQ(Hex(got), Hex(expect.out));
    // And a plain conversion after an overflow starts clean as well.
    EXPECT_EQ(cv.Convert(Ucs(text), &got, 10), ZABICONV_OUTPUT_OVERFLOW);
    // The overflow above stops inside the double-byte run. This text must nevertheless begin with
    // its own shift, which would be missing if the converter kept the mode it stopped in.
    EXPECT_EQ(cv.Convert(Ucs(u"\u3042"), &got), ZABICONV_OKAY);
    EXPECT_EQ(Hex(got), Hex(IcuFromUcs(icu.get(), u"\u3042").out));
}

TEST_F(IconvConverters, CpAndUnicodePair) {
    // from converts out of Unicode into the page and to converts the page into Unicode, as the
    // page numbers checked below show.
    ZabIconvHandle *from = nullptr, *to = nullptr;
    ASSERT_EQ(ZabICONV_InitCpAndUnicode(s.h, 500, &from, &to), ZABICONV_OKAY);
    EXPECT_EQ(from->in_cp, 13488u);
    EXPECT_EQ(from->out_cp, 500u);
    EXPECT_EQ(to->in_cp, 500u);
    EXPECT_EQ(to->out_cp, 13488u);
    EXPECT_EQ(ZabICONV_TermCpAndUnicode(from, to), ZABICONV_OKAY);
    // The pair was closed just above, so both variables still hold old addresses. The failed call
    // must overwrite them with null.
    EXPECT_EQ(ZabICONV_InitCpAndUnicode(s.h, 0, &from, &to), ZABICONV_UNSUPPORTED_CP);
    EXPECT_EQ(from, nullptr);
    EXPECT_EQ(to, nullptr);
}

// Threads with converters of their own share the cached tables.
TEST_F(IconvConverters, ThreadsShareTables) {
    std::vector<std::thread> threads;
    // Counted atomically because all four threads add to it; it is compared once, after they have
    // ended.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The converter is opened and closed in every round, so that taking and releasing the
            // shared tables overlaps between threads, not only their use.
            for (int i = 0; i < 50; ++i) {
                Converter cv(s.h, 850, 37);
                std::string got;
                if (cv.rc != ZABICONV_OKAY || cv.Convert("AB", &got) != ZABICONV_OKAY || got != "\xC1\xC2")
                    ++bad;
            }
        });
    // Joining comes before both checks: by then every converter made in the threads has been
    // closed, so no table should still be in use and the anchor must be null.
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(s.h->_uc_table_anchor, nullptr) << "every table released";
}

// ---- Round trips and peers ----

// The characters of a page that ICU maps both ways, as UCS-2 units.
std::u16string RoundTripText(uint32_t cp) {
    Icu icu = OpenIcu(cp);
    std::u16string text;
    // The counter is wider than a unit, since a 16-bit one would wrap to 0 and never reach the
    // end. Control characters below 0x20 are left out.
    for (uint32_t u = 0x20; u < 0x10000; ++u) {
        // Half of a surrogate pair is not a character by itself.
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        const char16_t unit = static_cast<char16_t>(u);
        Outcome o = IcuFromUcs(icu.get(), std::u16string_view(&unit, 1));
        if (o.err || o.out.empty()) continue;
        // Converting back drops characters that map only one way; with those in the text, a round
        // trip could not give back the same bytes. Each helper call resets the ICU converter, so a
        // stateful page starts afresh for every character.
        Outcome back = IcuToUcs(icu.get(), o.out);
        if (back.err == 0 && back.out == Ucs(std::u16string_view(&unit, 1))) text += unit;
    }
    return text;
}

TEST_F(IconvConverters, RoundTripsThroughUtf8AndUcs2) {
    for (ZabIconvCP cp : {819u, 850u, 1252u, 37u, 500u, 1047u, 939u}) {
        const std::u16string text = RoundTripText(cp);
        // Keeps the test from passing on a nearly empty text if ICU accepted few characters.
        ASSERT_GT(text.size(), 150u) << cp;
        Converter from_ucs(s.h, 13488, cp);
        ASSERT_EQ(from_ucs.rc, ZABICONV_OKAY) << cp;
        std::string page;
        ASSERT_EQ(from_ucs.Alloc(Ucs(text), &page), ZABICONV_OKAY) << cp;
        // Comparing with ICU first gives the round trips a checked starting point; two errors that
        // cancel each other would otherwise pass.
        EXPECT_EQ(page, IcuFromUcs(OpenIcu(cp).get(), text).out) << cp << ": whole text against ICU";
        for (ZabIconvCP pivot : {1208u, 13488u}) {
            Converter there(s.h, cp, pivot), back(s.h, pivot, cp);
            ASSERT_EQ(there.rc, ZABICONV_OKAY);
            ASSERT_EQ(back.rc, ZABICONV_OKAY);
            std::string mid, again;
            ASSERT_EQ(there.Alloc(page, &mid), ZABICONV_OKAY) << cp << " to " << pivot;
            ASSERT_EQ(back.Alloc(mid, &again), ZABICONV_OKAY) << pivot << " to " << cp;
            // Compared inside EXPECT_TRUE, so a mismatch does not print two texts that hold a
            // whole page's characters.
            EXPECT_TRUE(again == page) << cp << " through " << pivot;
        }
    }
}

// glibc iconv: a whole text converted by glibc's converter.
std::string Glibc(const char* to, const char* from, const std::string& in, bool* ok) {
    iconv_t cd = iconv_open(to, from);
    *ok = cd != reinterpret_cast<iconv_t>(-1);
    // Nothing was opened, so there is nothing to close. The caller must look at ok, because an
    // empty result can also be a real one.
    if (!*ok) return "";
    std::string out(4 * in.size() + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    // Holds the room left and is carried from the first call to the second. The second call has no
    // input and writes the closing shift of a stateful page such as IBM939; without it, text
    // ending in double-byte characters would lack its last byte.
    size_t ol = out.size();
    *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
          iconv(cd, nullptr, nullptr, &op, &ol) == 0;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

TEST_F(IconvConverters, TextsAgainstGlibcAndIcu) {
    const std::u16string latin =
        u"Gr\u00FC\u00DFe aus K\u00F6ln! Caf\u00E9 na\u00EFve fa\u00E7ade, 12.50 [x] {y} @ #1 "
        u"\u00C5ngstr\u00F6m";
    // Double-byte runs alternate with single-byte ones, so a stateful page has to shift several
    // times, and the text ends in a double-byte run, which needs a closing shift.
    const std::u16string japanese = u"ABC \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 123 \u6F22\u5B57";
    struct Case {
        ZabIconvCP cp;
        const char* glibc;
        std::u16string text;
    } cases[] = {{819, "ISO-8859-1", latin}, {850, "IBM850", latin},   {1252, "CP1252", latin},
                 {37, "IBM037", latin},      {500, "IBM500", latin},   {1047, "IBM1047", latin},
                 {939, "IBM939", japanese},  {943, "IBM943", japanese}};
    for (const Case& c : cases) {
        const std::string ucs = Ucs(c.text);
        bool ok = false;
        const std::string glibc_page = Glibc(c.glibc, "UCS-2LE", ucs, &ok);
        ASSERT_TRUE(ok) << c.glibc;
        const std::string icu_page = IcuFromUcs(OpenIcu(c.cp).get(), c.text).out;
        // Establishes that the two references agree before the converters are measured against
        // them. If this fails, the text or the peers are at fault, not the code under test.
        EXPECT_EQ(Hex(icu_page), Hex(glibc_page)) << c.cp << ": the peers agree on this text";

        Converter to_page(s.h, 13488, c.cp), to_ucs(s.h, c.cp, 13488), to_utf8(s.h, c.cp, 1208);
        std::string page, back, utf8;
        EXPECT_EQ(to_page.Alloc(ucs, &page), ZABICONV_OKAY);
        EXPECT_EQ(Hex(page), Hex(glibc_page)) << c.cp;
        // Reads glibc's bytes and not the ones just made, so a mistake in the first direction
        // cannot hide one in this direction.
        EXPECT_EQ(to_ucs.Alloc(glibc_page, &back), ZABICONV_OKAY);
        EXPECT_EQ(Hex(back), Hex(ucs)) << c.cp;
        EXPECT_EQ(to_utf8.Alloc(glibc_page, &utf8), ZABICONV_OKAY);
        EXPECT_EQ(Hex(utf8), Hex(Glibc("UTF-8", c.glibc, glibc_page, &ok))) << c.cp;
    }
}

// Converters asked for big-endian UCS-2 write and read what glibc calls UCS-2BE, through the
// table, table-pair, UTF-8 and copy cores; a pair between two other pages is untouched.
TEST_F(IconvConverters, BigEndianUcs2AgainstGlibc) {
    const std::u16string latin = u"Gr\u00FC\u00DFe aus K\u00F6ln! Caf\u00E9 [x] {y} @ #1 \u00C5";
    const std::u16string japanese = u"ABC \u65E5\u672C\u8A9E\u306E\u30C6\u30AD 123";
    struct Case {
        ZabIconvCP cp;
        const char* glibc;
        std::u16string text;
    } cases[] = {{819, "ISO-8859-1", latin}, {850, "IBM850", latin},    {37, "IBM037", latin},
                 {1208, "UTF-8", japanese},  {939, "IBM939", japanese}, {943, "IBM943", japanese}};
    for (const Case& c : cases) {
        bool ok = false;
        // The page bytes come from little-endian units, and glibc then turns them into the
        // big-endian text that serves as the expected result.
        const std::string page = Glibc(c.glibc, "UCS-2LE", Ucs(c.text), &ok);
        ASSERT_TRUE(ok) << c.glibc;
        const std::string be = Glibc("UCS-2BE", c.glibc, page, &ok);
        ASSERT_TRUE(ok) << c.glibc;
        for (ZabIconvCP ucs : {13488u, 1200u}) {
            // The big-endian flag concerns only the UCS-2 side, whichever side that is; the page
            // bytes have the same form as with the host-order converters.
            Converter to_ucs(s.h, c.cp, ucs, true), to_page(s.h, ucs, c.cp, true);
            ASSERT_EQ(to_ucs.rc, ZABICONV_OKAY) << c.cp;
            ASSERT_EQ(to_page.rc, ZABICONV_OKAY) << c.cp;
            std::string got, back, alloc;
            EXPECT_EQ(to_ucs.Convert(page, &got), ZABICONV_OKAY) << c.cp;
            EXPECT_EQ(Hex(got), Hex(be)) << c.cp;
            EXPECT_EQ(to_ucs.Alloc(page, &alloc), ZABICONV_OKAY) << c.cp;
            EXPECT_EQ(Hex(alloc), Hex(be)) << c.cp;
            EXPECT_EQ(to_page.Convert(be, &back), ZABICONV_OKAY) << c.cp;
            EXPECT_EQ(Hex(back), Hex(page)) << c.cp;
        }
    }
    // The two cases where the flag has nothing to change: with UCS-2 on both sides the bytes are
    // already in the wanted order, and between 850 and 37 there is no UCS-2 side.
    Converter copy(s.h, 13488, 1200, true), pair(s.h, 850, 37, true);
    std::string got;
    ASSERT_EQ(copy.rc, ZABICONV_OKAY);
    EXPECT_EQ(copy.Convert(Bytes({0x00, 0x41, 0x30, 0xC6}), &got), ZABICONV_OKAY);
    EXPECT_EQ(Hex(got), Hex(Bytes({0x00, 0x41, 0x30, 0xC6}))) << "both sides big-endian: a copy";
    ASSERT_EQ(pair.rc, ZABICONV_OKAY);
    EXPECT_EQ(pair.Convert("Hello \x82", &got), ZABICONV_OKAY);
    EXPECT_EQ(Hex(got), Hex(Bytes({0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0x51})));
}

// Single-byte pages with big-endian UCS-2 take a direct loop (ASCII runs several characters at a
// time); whatever it cannot take (an unmapped character, a cut unit, too little room) goes through
// the table core. Every byte and every unit, at the start, inside and after runs of ASCII, with room
// and without, must come out as the host-order converters (which always run the core) give it,
// swapped.
TEST_F(IconvConverters, BigEndianSingleByteEqualsHostOrderForEveryCharacter) {
    // Works on a copy and leaves an odd last byte where it is, so a text that ends in a cut unit
    // still ends in the same cut unit after the swap.
    const auto swap = [](std::string t) {
        for (size_t i = 0; i + 1 < t.size(); i += 2) std::swap(t[i], t[i + 1]);
        return t;
    };
    const std::string ascii = "Quarterly statements, branch 0042 (Nord)";  // 40 bytes
    size_t unmapped = 0;
    for (ZabIconvCP cp : {819u, 850u, 37u, 424u, 1255u}) {
        Converter to_be(s.h, cp, 13488, true), from_be(s.h, 13488, cp, true);
        Converter to_host(s.h, cp, 13488), from_host(s.h, 13488, cp);
        ASSERT_EQ(to_be.rc, ZABICONV_OKAY) << cp;
        ASSERT_EQ(from_be.rc, ZABICONV_OKAY) << cp;
        ASSERT_EQ(to_host.rc, ZABICONV_OKAY) << cp;
        ASSERT_EQ(from_host.rc, ZABICONV_OKAY) << cp;
        std::string got, want;
        for (int b = 0; b < 256; ++b) {
            // The changed byte stands first, early, in the middle and last in the 40 bytes, so it
            // falls at different places within the runs that are handled together.
            for (size_t at : {size_t{0}, size_t{2}, size_t{16}, size_t{21}, size_t{39}}) {
                std::string text = ascii;
                text[at] = static_cast<char>(b);
                // 0 gives ample room. 2 * at + 1 ends in the middle of the changed byte's unit:
                // for at = 2 that is 5 bytes, two whole units and one byte that cannot be used. 79
                // is one byte short of the 80 the whole text needs.
                for (size_t cap : {size_t{0}, size_t{2 * at + 1}, size_t{79}}) {
                    const ZabIconvRC rc = to_host.Convert(text, &want, cap);
                    EXPECT_EQ(to_be.Convert(text, &got, cap), rc) << cp << " byte " << b << " at " << at;
                    EXPECT_EQ(Hex(got), Hex(swap(want)))
                        << cp << " byte " << b << " at " << at << " cap " << cap;
                    // Counted only with ample room, so that an overflow is not taken for a byte
                    // without a character.
                    if (cap == 0 && rc != ZABICONV_OKAY) ++unmapped;
                }
            }
        }
        const std::string units = Ucs(u"Statements (Nord) 42");  // 20 units
        // Runs through all 65536 values, lone surrogates included, because the converter must give
        // the same answer as the host-order one even for units that are no characters.
        for (uint32_t u = 0; u < 0x10000; ++u) {
            for (size_t at : {size_t{2}, size_t{9}, size_t{17}}) {
                std::string text = units;
                // The text is little-endian, low byte first; it is swapped only when handed to the
                // big-endian converter.
                text[2 * at] = static_cast<char>(u & 0xFF);
                text[2 * at + 1] = static_cast<char>(u >> 8);
                const ZabIconvRC rc = from_host.Convert(text, &want);
                ASSERT_EQ(from_be.Convert(swap(text), &got), rc) << cp << " unit " << u << " at " << at;
                // The strings are compared directly and put into hex only on a difference, as this
                // runs 65536 * 3 * 5 = 983040 times. FAIL leaves the test at the first mismatch.
                if (got != want)
                    FAIL() << cp << " unit " << u << " at " << at << ": " << Hex(got) << "/ " << Hex(want);
            }
        }
        // Texts with and without a cut unit at the end, against too little, just too little and
        // enough room: 20 units need 20 bytes, so 19 stops one short and 24 reaches the cut unit.
        // Which of the two errors is reported must match as well.
        for (const std::string& text : {units, units + "C", Ucs(u"AB") + "C"}) {
            for (size_t cap : {size_t{1}, size_t{2}, size_t{8}, size_t{19}, size_t{24}}) {
                const ZabIconvRC rc = from_host.Convert(text, &want, cap);
                EXPECT_EQ(from_be.Convert(swap(text), &got, cap), rc) << cp << " cap " << cap;
                EXPECT_EQ(Hex(got), Hex(want)) << cp << " cap " << cap;
            }
        }
    }
    // Without this, the comparison could pass although no byte ever took the route for characters
    // that do not exist.
    EXPECT_GT(unmapped, 0u) << "some page has bytes without a character";
}

// ---- Without tables: the built-in path ----

class IconvBuiltin : public testing::Test {
  protected:
    // The variable is set by the first member, before start-up runs in the body. Members are
    // destroyed in reverse order, so the handle is shut down before the directory is removed and
    // the variable restored.
    IconvBuiltin() : ign_("KEL_IGN_ICONV_ERR", "1") {
        // Start-up fails without a list file, so one is written. No table is put next to it, which
        // leaves the built-in tables to serve the pages.
        dir_.Write("kelcpcs.cfg", "");
        s_ = std::make_unique<Startup>(dir_.path());
    }
    EnvVar ign_;
    TempDir dir_;
    // Held by pointer because start-up must wait until the list has been written in the
    // constructor's body.
    std::unique_ptr<Startup> s_;
};

TEST_F(IconvBuiltin, BuiltInTablesServe) {
    // Some results differ from those with generated tables: an odd UCS-2 length is an unusable
    // character with no output here, while the table path reports truncated input and keeps the
    // whole units before it. From 850 to 1252 the bytes are passed on unchanged, although 0x82 is
    // a different character in the two pages.
    struct Case {
        const char* what;
        ZabIconvCP in, out;
        std::string input;
        ZabIconvRC rc;
        std::string output;
    } cases[] = {
        {"850 to 37: a box-drawing byte becomes 0x3F", 850, 37, "AB\xB0", ZABICONV_OKAY,
         Bytes({0xC1, 0xC2, 0x3F})},
        {"37 to 850", 37, 850, Bytes({0xC1, 0x51, 0x04}), ZABICONV_OKAY, Bytes({'A', 0x82, 0xDC})},
        {"500 to 37 moves the brackets", 500, 37, Bytes({0x4A, 0x5A, 0xC1}), ZABICONV_OKAY,
         Bytes({0xBA, 0xBB, 0xC1})},
        {"UCS-2 to 37", 13488, 37, Ucs(u"A\u00E9"), ZABICONV_OKAY, Bytes({0xC1, 0x51})},
        {"UCS-2 beyond 0xFF is substituted (EBCDIC)", 13488, 37, Ucs(u"\u0141A"), ZABICONV_OKAY,
         Bytes({0x3F, 0xC1})},
        {"UCS-2 beyond 0xFF is substituted (ASCII)", 13488, 819, Ucs(u"\u0141A"), ZABICONV_OKAY,
         "\x1A"
         "A"},
        {"odd UCS-2 input", 13488, 819, "ABC", ZABICONV_UNUSABLE_CHAR, ""},
        {"37 to UCS-2", 37, 13488, Bytes({0xC1, 0x51}), ZABICONV_OKAY, Ucs(u"A\u00E9")},
        {"819 to UCS-2", 819, 1200, "A\xE9", ZABICONV_OKAY, Ucs(u"A\u00E9")},
        {"37 to UTF-8 is real UTF-8", 37, 1208, Bytes({0xC1, 0x51}), ZABICONV_OKAY, "A\xC3\xA9"},
        {"819 to UTF-8 is real UTF-8", 819, 1208, "A\xE9", ZABICONV_OKAY, "A\xC3\xA9"},
        {"UTF-8 to 37", 1208, 37, "A\xC3\xA9", ZABICONV_OKAY, Bytes({0xC1, 0x51})},
        {"UTF-8 to 819, beyond Latin-1", 1208, 819, "\xE2\x82\xAC", ZABICONV_OKAY, "\x1A"},
        {"bad UTF-8", 1208, 819, "\xFF", ZABICONV_UNUSABLE_CHAR, ""},
        {"850 to 1252 copies", 850, 1252, "\x82", ZABICONV_OKAY, "\x82"},
    };
    for (const Case& c : cases) {
        Converter cv(s_->h, c.in, c.out);
        ASSERT_EQ(cv.rc, ZABICONV_OKAY) << c.what;
        std::string got;
        EXPECT_EQ(cv.Convert(c.input, &got), c.rc) << c.what;
        EXPECT_EQ(Hex(got), Hex(c.output)) << c.what;
    }
    // The built-in path checks the room too: three characters do not fit into two bytes.
    Converter cv(s_->h, 850, 37);
    std::string got;
    EXPECT_EQ(cv.Convert("ABC", &got, 2), ZABICONV_OUTPUT_OVERFLOW);
}

// The built-in tables know host-order UCS-2 only: a big-endian converter goes through UTF-8
// instead, the page's step on the built-in tables and the UCS-2 step on the UTF-8 core.
TEST_F(IconvBuiltin, BigEndianGoesThroughUtf8) {
    // Covers a page on either side of big-endian UCS-2, and UTF-8 itself as the source, where no
    // page table is involved at all.
    struct Case {
        ZabIconvCP in, out;
        std::string input, output;
    } cases[] = {{819, 13488, "A\xE9", Bytes({0x00, 0x41, 0x00, 0xE9})},
                 {37, 1200, Bytes({0xC1, 0x51}), Bytes({0x00, 0x41, 0x00, 0xE9})},
                 {13488, 37, Bytes({0x00, 0x41, 0x00, 0xE9}), Bytes({0xC1, 0x51})},
                 {1208, 13488, "A\xC3\xA9", Bytes({0x00, 0x41, 0x00, 0xE9})}};
    for (const Case& c : cases) {
        Converter cv(s_->h, c.in, c.out, true);
        ASSERT_EQ(cv.rc, ZABICONV_OKAY) << c.in << " to " << c.out;
        std::string got;
        EXPECT_EQ(cv.Convert(c.input, &got), ZABICONV_OKAY) << c.in << " to " << c.out;
        EXPECT_EQ(Hex(got), Hex(c.output)) << c.in << " to " << c.out;
    }
}

TEST(IconvNoTables, OpeningFailsWithoutTheErrorPolicy) {
    // Fixes the variable for this test, so a setting in the environment of the run cannot decide
    // the outcome.
    EnvVar ign("KEL_IGN_ICONV_ERR", "");
    TempDir d;
    d.Write("kelcpcs.cfg", "");
    Startup s(d.path());
    ZabIconvHandle* h = nullptr;
    EXPECT_EQ(ZabICONV_Init(s.h, 850, 37, &h), ZABICONV_UNSUPPORTED_CP);
    // Reuses h, which holds no converter after the failed call before it, so the single
    // ZabICONV_Term below closes everything that was opened.
    EXPECT_EQ(ZabICONV_Init(s.h, 13488, 1208, &h), ZABICONV_OKAY) << "UTF-8 needs no table";
    ZabICONV_Term(h);
}

// A result that grows past its first two buffers: ten bytes of UCS-2 become 25 bytes of a
// multi-byte page whose characters are five bytes long.
TEST(IconvAllocGrowth, TenBytesGrowToTwentyFive) {
    uctab::UcMap m;
    m.cls = 3;
    m.subchar = "?";
    m.code_len.fill(0xFFFF);
    // The length is looked up by the first byte of a character: one that starts with 0x8E takes
    // five bytes.
    m.code_len[0x8E] = 5;
    // Each letter differs only in its last byte, 0xC0 plus its place in the alphabet, so a gives
    // 0xC0 and e gives 0xC4. Both directions are filled, as the map keeps them separately.
    for (char16_t u = u'a'; u <= u'z'; ++u) {
        std::string code = Bytes({0x8E, 0xA1, 0xA1, 0xA1, 0xC0 + (u - u'a')});
        m.from_ucs[u] = code;
        m.to_ucs[code] = u;
    }
    TempDir d;
    d.Write("kelcpcs.cfg", "964 FIVE\n");
    // The file has the name that the list gives page 964; that name is how the converter finds the
    // table.
    d.WriteTable("FIVE", Build(m));
    Startup s(d.path());
    Converter cv(s.h, 13488, 964);
    ASSERT_EQ(cv.rc, ZABICONV_OKAY);
    std::string got;
    EXPECT_EQ(cv.Alloc(Ucs(u"abcde"), &got), ZABICONV_OKAY);
    // Five characters of five bytes each. The next check looks at bytes 20 to 24, the letter e,
    // which would be lost or damaged first if the buffer stopped growing too early.
    EXPECT_EQ(got.size(), 25u);
    EXPECT_EQ(Hex(got.substr(20)), Hex(Bytes({0x8E, 0xA1, 0xA1, 0xA1, 0xC4})));
}

}  // namespace
