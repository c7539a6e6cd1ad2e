/*
 * Pins the platform constants and the mapping from code-set names to code-page numbers. A table
 * drives the name lookup directly; the locale tests then set the process locale and check the
 * number that ZabOS_GetCodePage derives from it. Since the locale belongs to the whole process,
 * those tests use a fixture that sets it back to C when they end.
 */
#include "kelos.h"
#include "os/kelos_testdir.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

TEST(OsPlatform, OperatingSystemIsLinux) {
    EXPECT_EQ(ZabOS_OperatingSystemType(), ZABOS_TYPE_LINUX);
    EXPECT_EQ(ZABOS_TYPE_LINUX, 11);
}

TEST(OsPlatform, GetPathNameWritesTheEmptyText) {
    char buf[8] = "junk";
    EXPECT_EQ(ZabOS_GetPathName(sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    // A size of zero leaves no room even for the terminator, so one char with a known value is
    // enough to show that nothing is written.
    char untouched = 'x';
    EXPECT_EQ(ZabOS_GetPathName(0, &untouched), 0);
    EXPECT_EQ(untouched, 'x');
}

struct CodeSetCase {
    const char* name;
    int code_page;
    const char* why;
};

TEST(OsCodeSet, NamesToCodePages) {
    // The rule for 646 looks at the beginning only, so "646xyz" gives 819, while other numbers
    // must be decimal to the end, so "12a" gives 0. The remaining names match exactly, which is
    // why "UTF-8" and "utf8" have a row each and "utf-8" gives 0.
    const CodeSetCase cases[] = {
        {"646", 819, "ASCII by its standard number"},
        {"646xyz", 819, "any name beginning with 646"},
        {"1252", 1252, "a decimal name is its own code page"},
        {"0037", 37, "leading zeros are still decimal"},
        {"0", 0, "zero names no code page"},
        {"-5", 0, "a sign is not a decimal name"},
        {"12a", 0, "trailing letters are not decimal"},
        {"99999999999", 0, "a number beyond int is no code page"},
        {"", 0, "empty"},
        {"ISO8859-1", 819, ""},
        {"iso88591", 819, ""},
        {"ISO8859-2", 912, ""},
        {"iso88592", 912, ""},
        {"ISO8859-5", 915, ""},
        {"iso88595", 915, ""},
        {"ISO8859-6", 1089, ""},
        {"iso88596", 1089, ""},
        {"ISO8859-7", 813, ""},
        {"iso88597", 813, ""},
        {"ISO8859-8", 916, ""},
        {"iso88598", 916, ""},
        {"ISO8859-9", 0, "the short upper-case spelling of Latin-5 is not in the table"},
        {"iso88599", 920, ""},
        {"eucTW", 964, ""},
        {"UTF-8", 1208, ""},
        {"utf8", 1208, ""},
        {"utf-8", 0, "names compare with case"},
        {"roman8", 1051, ""},
        {"tis620", 1051, ""},
        {"hp15CN", 1383, ""},
        // glibc's spellings, as nl_langinfo(CODESET) reports them
        {"ISO-8859-1", 819, ""},
        {"ISO-8859-2", 912, ""},
        {"ISO-8859-5", 915, ""},
        {"ISO-8859-6", 1089, ""},
        {"ISO-8859-7", 813, ""},
        {"ISO-8859-8", 916, ""},
        {"ISO-8859-9", 920, ""},
        {"EUC-JP", 954, ""},
        {"EUC-KR", 970, ""},
        {"EUC-TW", 964, ""},
        {"GB2312", 1383, ""},
        {"IBM850", 850, ""},
        {"IBM856", 856, ""},
        {"IBM932", 932, ""},
        {"IBM1046", 1046, ""},
        {"IBM1047", 1047, ""},
        {"HP-ROMAN8", 1051, ""},
        {"TIS-620", 1051, ""},
        {"ANSI_X3.4-1968", 0, "the C locale's name is not in the table"},
        {"KOI8-R", 0, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZabOS_ConvertCodeSetToCodePage(c.name), c.code_page) << '"' << c.name << "\" " << c.why;
    EXPECT_EQ(ZabOS_ConvertCodeSetToCodePage(nullptr), 0);
}

class OsProcessLocale : public testing::Test {
  protected:
    // TearDown also runs after an ASSERT has left the test body early, so a locale set halfway
    // through a loop does not reach the next test.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(OsProcessLocale, CLocaleFallsBackTo819AndUtf8Gives1208) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // The lookup itself gives 0 for the C locale's name, so the 819 on the next line is the
    // fallback of ZabOS_GetCodePage and not a table entry.
    EXPECT_EQ(ZabOS_ConvertCodeSetToCodePage(nl_langinfo(CODESET)), 0);
    EXPECT_EQ(ZabOS_GetCodePage(), 819);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(ZabOS_GetCodePage(), 1208);
}

#ifdef KELOS_TEST_LOCPATH
// Locales compiled by the build: the code-set names glibc itself reports must be known.
TEST_F(OsProcessLocale, GlibcLocalesGiveTheirCodePages) {
    struct Case {
        const char* locale;
        int code_page;
    };
    const Case cases[] = {
        {"cs_CZ.ISO-8859-2", 912}, {"en_US.ISO-8859-1", 819}, {"tr_TR.ISO-8859-9", 920},
        {"ja_JP.EUC-JP", 954},     {"ko_KR.EUC-KR", 970},     {"zh_CN.GB2312", 1383},
        {"zh_TW.EUC-TW", 964},     {"en_US.IBM850", 850},     {"en_US.HP-ROMAN8", 1051},
        {"th_TH.TIS-620", 1051},
    };
    // glibc reads LOCPATH when setlocale looks for a locale, so the variable has to be set before
    // the first round of the loop.
    ScopedEnv env("LOCPATH", KELOS_TEST_LOCPATH);
    for (const auto& c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        EXPECT_EQ(ZabOS_GetCodePage(), c.code_page) << c.locale << " reports " << nl_langinfo(CODESET);
    }
}
#endif

}  // namespace
