// Instance configuration: section names, the copy of the instance keys, the further files, the
// environment fill and its once-only rule, and the list helpers.
#include "kelcfg.h"
#include "kelcfgp.h"

#include "kelprof.h"
#include "profile/kelprof_testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelprof_test::TempDir;
using kelprof_test::WriteFile;

// Runs the build and hands back its result and text ("<null>" for a null text).
struct Built {
    int rc;
    std::string text;
};

// The output pointer starts as the non-null value 1, so a failing build passes only if it sets the
// pointer to null itself. One left untouched would be read as a string at address 1. The text
// belongs to the caller and is released with free, which accepts the null of a failed build.
Built Build(const char* instance, const std::string& ini) {
    char* cfg = reinterpret_cast<char*>(1);
    int rc = ZabCFGP_InitEnvironment(instance, ini, &cfg);
    // The text is copied here because cfg is freed on the next line.
    Built b{rc, cfg != nullptr ? std::string(cfg) : "<null>"};
    std::free(cfg);
    return b;
}

std::string Value(const std::string& text, const char* section, const char* key) {
    char buf[4096];
    ZabPROF_BufferGetPrivateProfileString(section, key, "<none>", buf, sizeof buf, text.c_str());
    return buf;
}

class InstanceConfig : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string Path(const std::string& name) const { return dir_.File(name); }
    // Each test runs on a fresh fixture object with its own TempDir, so the tests can reuse names
    // such as kel.ini and yb.cfg.
    TempDir dir_;
};

TEST(SectionName, Cases) {
    struct Case {
        const char* instance;
        size_t buf_len;
        const char* want;
    };
    // "@SRV@_" has 6 characters and "PROD" 4, so the name needs 11 bytes with its terminator. A
    // length of 11 passes; 10 gives an empty text and the result 0, not a shortened name.
    const Case cases[] = {
        {"PROD", 64, "@SRV@_PROD"}, {nullptr, 64, "@SRV@_ARCHIVE"},
        {"", 64, "@SRV@_ARCHIVE"},  {"PROD", 11, "@SRV@_PROD"},  // exactly fits
        {"PROD", 10, ""},                                        // would be cut: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The array is larger than the length passed in the two tight cases, so it is buf_len that
        // sets the limit.
        char buf[64];
        EXPECT_EQ(ZabCFG_GetSectionName(c.instance, buf, c.buf_len), static_cast<int>(std::strlen(c.want)));
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(InstanceConfig, CopiesTheInstanceKeysInTheirOrder) {
    const std::string ini = Path("kel.ini");
    // PORT stands before HOST to show that the file's order does not count. UNKNOWN is no known
    // key, COMPRESS is empty, and HOST has blanks around its value that the reader drops. The
    // lines end in CR LF, while the built text has LF alone.
    WriteFile(ini,
              "[@SRV@_ARCHIVE]\r\nPORT=1445\r\nUNKNOWN=x\r\nHOST= arch1 \r\nCOMPRESS=\r\n\r\n"
              "[@SRV@_OTHER]\r\nHOST=other\r\n");
    const char* names[] = {"", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "null");
        Built b = Build(name, ini);
        EXPECT_EQ(b.rc, 0);
        // Only non-empty known keys, in the order of the key list, with the values as read.
        EXPECT_EQ(b.text, "[@SRV@_ARCHIVE]\nHOST=arch1\nPORT=1445\n\n");
    }
    // The section keeps the caller's spelling; the lookup in kel.ini is case-blind.
    EXPECT_EQ(Build("archive", ini).text, "[@SRV@_archive]\nHOST=arch1\nPORT=1445\n\n");
    // Only HOST is expected: the PORT of the ARCHIVE section must not leak into another instance.
    Built other = Build("OTHER", ini);
    EXPECT_EQ(other.text, "[@SRV@_OTHER]\nHOST=other\n\n");
    // A missing section or a missing instance file: a configuration without keys.
    EXPECT_EQ(Build("NOPE", ini).text, "");
    // An absent instance file is no error, unlike an absent further file, which ends the build
    // with 146.
    EXPECT_EQ(Build("NOPE", Path("absent.ini")).rc, 0);
    EXPECT_EQ(Build("NOPE", Path("absent.ini")).text, "");
}

TEST_F(InstanceConfig, FurtherFiles) {
    const std::string ini = Path("kel.ini");
    // A general line counts only if the name starts in the first column and no blank touches the
    // '='. Blanks, tabs and the CR at the end are cut, and an empty value is allowed. That leaves
    // KELCFGTEST_A, KELCFGTEST_T and KELCFGTEST_E.
    WriteFile(Path("yb.cfg"),
              "# general settings\n"
              "KELCFGTEST_A=B\n"
              "KELCFGTEST_SP = x\n"
              "KELCFGTEST_L =x\n"
              "KELCFGTEST_R= x\n"
              "=novalue\n"
              "noequals\n"
              " KELCFGTEST_LEAD=1\n"
              "KELCFGTEST_T=trail \t\r\n"
              "KELCFGTEST_E=\n");
    // Of these seven lines only the three that start with '/' count. They are numbered 1 to 3
    // without gaps for the skipped lines, and the blanks after /db/two are cut.
    WriteFile(Path("db.cfg"), "/db/one\n# comment\n\n/db/two   \n x\nz\n/db/three\n");
    WriteFile(Path("sm.cfg"), "/cache/a\n");
    // The environment is filled once per instance and process, so each test that checks it needs
    // instance names that no other test builds. The variables are not unset afterwards either, so
    // their names must differ between tests too.
    WriteFile(ini, "[@SRV@_LOC]\nHOST=h\nSRVR_YB_CFG=" + Path("yb.cfg") + "\nSRVR_DB_CFG=" + Path("db.cfg") +
                       "\nSRVR_SM_CFG=" + Path("sm.cfg") + "\n");
    Built b = Build("LOC", ini);
    ASSERT_EQ(b.rc, 0);

    EXPECT_EQ(Value(b.text, "@SRV@_LOC", "HOST"), "h");
    EXPECT_EQ(Value(b.text, "CFG", "KELCFGTEST_A"), "B");
    EXPECT_EQ(Value(b.text, "CFG", "KELCFGTEST_T"), "trail");
    EXPECT_EQ(Value(b.text, "CFG", "KELCFGTEST_E"), "");
    // The empty name at the end of the list looks for what "=novalue" might have left behind.
    for (const char* ignored : {"KELCFGTEST_SP", "KELCFGTEST_L", "KELCFGTEST_R", "KELCFGTEST_LEAD", ""})
        EXPECT_EQ(Value(b.text, "CFG", ignored), "<none>") << ignored;

    EXPECT_EQ(Value(b.text, "DBFS", "DBFS_NUM"), "3");
    EXPECT_EQ(Value(b.text, "DBFS", "DBFS1"), "/db/one");
    EXPECT_EQ(Value(b.text, "DBFS", "DBFS2"), "/db/two");
    EXPECT_EQ(Value(b.text, "DBFS", "DBFS3"), "/db/three");
    // No entry follows the last one counted by DBFS_NUM.
    EXPECT_EQ(Value(b.text, "DBFS", "DBFS4"), "<none>");
    EXPECT_EQ(Value(b.text, "CACHE", "SMFS_NUM"), "1");
    EXPECT_EQ(Value(b.text, "CACHE", "SMFS1"), "/cache/a");

    // The sections follow each other in this order.
    size_t cfg = b.text.find("[CFG]"), dbfs = b.text.find("[DBFS]"), cache = b.text.find("[CACHE]");
    EXPECT_LT(b.text.find("[@SRV@_LOC]"), cfg);
    EXPECT_LT(cfg, dbfs);
    EXPECT_LT(dbfs, cache);

    // The general lines are in the environment as they stand.
    EXPECT_STREQ(getenv("KELCFGTEST_A"), "B");
    EXPECT_STREQ(getenv("KELCFGTEST_T"), "trail");
    EXPECT_STREQ(getenv("KELCFGTEST_E"), "");
    // A rejected line must reach neither the configuration nor the environment.
    EXPECT_EQ(getenv("KELCFGTEST_SP"), nullptr);
    EXPECT_EQ(getenv("KELCFGTEST_LEAD"), nullptr);
}

TEST_F(InstanceConfig, MissingFurtherFilesFailTheBuild) {
    const std::string ini = Path("kel.ini");
    WriteFile(Path("ok.cfg"), "KELCFGTEST_OK=1\n");
    struct Case {
        const char* name;
        std::string section;
    };
    // Each case gets one step further than the one before: the first stops at the general file,
    // the second has that file but no SRVR_DB_CFG, and the third has both and stops at the storage
    // file.
    const Case cases[] = {
        {"general file missing", "SRVR_YB_CFG=" + Path("absent.cfg") + "\n"},
        {"database file unnamed", "SRVR_YB_CFG=" + Path("ok.cfg") + "\nSRVR_SM_CFG=" + Path("ok.cfg") + "\n"},
        {"storage file missing", "SRVR_YB_CFG=" + Path("ok.cfg") + "\nSRVR_DB_CFG=" + Path("ok.cfg") +
                                     "\nSRVR_SM_CFG=" + Path("no") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(ini, "[@SRV@_X]\nHOST=h\n" + c.section);
        Built b = Build("X", ini);
        EXPECT_EQ(b.rc, 146);
        // A failed build hands out no partial text, although HOST=h was there to be copied.
        EXPECT_EQ(b.text, "<null>");
    }
    // Without SRVR_YB_CFG the other two are not looked at.
    WriteFile(ini, "[@SRV@_X]\nSRVR_DB_CFG=" + Path("absent.cfg") + "\n");
    // The named database file does not exist, so the result 0 shows that it was not opened.
    EXPECT_EQ(Build("X", ini).rc, 0);
    // A null output pointer has its own code, 289, apart from the 146 of a missing file.
    EXPECT_EQ(ZabCFGP_InitEnvironment("X", ini, nullptr), 289);
}

TEST_F(InstanceConfig, EnvironmentIsFilledOncePerInstance) {
    const std::string ini = Path("kel.ini");
    WriteFile(Path("yb.cfg"), "KELCFGTEST_ONCE=first\n");
    // This one file serves as database and as storage list, because a build with SRVR_YB_CFG
    // succeeds only when all three files are there.
    WriteFile(Path("db.cfg"), "/d\n");
    const std::string files = "SRVR_YB_CFG=" + Path("yb.cfg") + "\nSRVR_DB_CFG=" + Path("db.cfg") +
                              "\nSRVR_SM_CFG=" + Path("db.cfg") + "\n";
    WriteFile(ini, "[@SRV@_ONE]\n" + files + "[@SRV@_TWO]\n" + files);

    ASSERT_EQ(Build("ONE", ini).rc, 0);
    // The pointer is kept to compare addresses later, since equal text alone would not show that
    // the line had been put a second time.
    const char* first = getenv("KELCFGTEST_ONCE");
    ASSERT_STREQ(first, "first");

    // Another instance with the same line does not put it again.
    ASSERT_EQ(Build("TWO", ini).rc, 0);
    // This compares the pointers, not the texts. The setenv below may replace the string, so first
    // must not be used after it.
    EXPECT_EQ(getenv("KELCFGTEST_ONCE"), first);

    // A second build of the same instance (also spelt otherwise) leaves the environment alone but
    // still carries the file's lines in its configuration.
    setenv("KELCFGTEST_ONCE", "changed", 1);
    // Three different values now tell the sources apart: "first" was put by the first build,
    // "changed" is in the environment, and "second" is in the file.
    WriteFile(Path("yb.cfg"), "KELCFGTEST_ONCE=second\n");
    Built again = Build("one", ini);
    ASSERT_EQ(again.rc, 0);
    EXPECT_STREQ(getenv("KELCFGTEST_ONCE"), "changed");
    EXPECT_EQ(Value(again.text, "CFG", "KELCFGTEST_ONCE"), "second");
}

TEST_F(InstanceConfig, ConcurrentBuildsAgree) {
    const std::string ini = Path("kel.ini");
    WriteFile(Path("yb.cfg"), "KELCFGTEST_THR1=a\nKELCFGTEST_THR2=b\n");
    WriteFile(Path("db.cfg"), "/d1\n/d2\n");
    WriteFile(ini, "[@SRV@_THR]\nHOST=h\nSRVR_YB_CFG=" + Path("yb.cfg") + "\nSRVR_DB_CFG=" + Path("db.cfg") +
                       "\nSRVR_SM_CFG=" + Path("db.cfg") + "\n");
    // The vector has its full size before the threads start, so the references they hold stay
    // valid. Each thread writes only its own element, which needs no lock.
    std::vector<Built> results(8);
    std::vector<std::thread> threads;
    // All eight threads build the same instance and may meet in its first environment fill. The
    // captured r refers to the vector's element, not to the loop variable, so it outlives the
    // iteration.
    for (Built& r : results) threads.emplace_back([&r, &ini] { r = Build("THR", ini); });
    // The results may be read only after every thread has been joined.
    for (std::thread& t : threads) t.join();
    for (const Built& r : results) {
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, results[0].text);
    }
    EXPECT_EQ(Value(results[0].text, "CACHE", "SMFS2"), "/d2");
    EXPECT_STREQ(getenv("KELCFGTEST_THR1"), "a");
    EXPECT_STREQ(getenv("KELCFGTEST_THR2"), "b");
}

TEST_F(InstanceConfig, LongLinesOfFurtherFilesStayWhole) {
    const std::string ini = Path("kel.ini");
    // With the 16 characters of "KELCFGTEST_LONG=" the general line is 3016 characters long. A
    // reader that split it would leave a shorter value in the environment.
    const std::string longvalue(3000, 'L');
    WriteFile(Path("yb.cfg"), "KELCFGTEST_LONG=" + longvalue + "\nKELCFGTEST_AFTER=1\n");
    WriteFile(Path("db.cfg"), "/" + longvalue + "\n");
    WriteFile(ini, "[@SRV@_LONG]\nSRVR_YB_CFG=" + Path("yb.cfg") + "\nSRVR_DB_CFG=" + Path("db.cfg") +
                       "\nSRVR_SM_CFG=" + Path("db.cfg") + "\n");
    Built b = Build("LONG", ini);
    ASSERT_EQ(b.rc, 0);
    // This has to stop the test, because the next line compares the result with a std::string,
    // which must not be given a null pointer.
    ASSERT_NE(getenv("KELCFGTEST_LONG"), nullptr);
    EXPECT_EQ(getenv("KELCFGTEST_LONG"), longvalue);
    EXPECT_EQ(Value(b.text, "DBFS", "DBFS_NUM"), "1");
}

TEST(InstanceConfigPublic, ReadsTheInstallationsInstanceFile) {
    char ini[4096];
    ASSERT_GT(KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini), 0);
    char* cfg = nullptr;
    // The public call takes no file name, so its result is compared with a direct build from the
    // installation's kel.ini path. That holds whether or not the file exists, since an absent one
    // gives 0 and an empty text.
    int rc = ZabCFG_InitEnvironment("KELCFGTEST_NO_SUCH_INSTANCE", &cfg);
    Built direct = Build("KELCFGTEST_NO_SUCH_INSTANCE", ini);
    EXPECT_EQ(rc, direct.rc);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(std::string(cfg), direct.text);
    std::free(cfg);
}

TEST(CfgArgs, ParseBufferArgs) {
    // The text has 13 lines, which is the measure for the count: 10 is accepted with ten empty
    // entries, while 2000000000 is refused. 55555555555 does not even fit an int.
    const char* text =
        "[DBFS]\nDBFS_NUM=3\nDBFS1=/a\nDBFS3= /c \n[X]\nN=-2\nE1=e\n"
        "[HUGE]\nN=2000000000\n[WIDE]\nN=55555555555\n[MORE]\nN=10\n";
    struct Case {
        const char* name;
        const char* section;
        const char* count_key;
        const char* fmt;
        int rc;
        std::vector<std::string> want;
    };
    // The format must hold one %d and no other conversion. With DBFS_NUM=3, DBFS%d asks for DBFS1,
    // DBFS2 and DBFS3; the second is absent but keeps its place as an empty string, so positions
    // still match numbers.
    const Case cases[] = {
        {"numbered from 1, missing entries empty", "DBFS", "DBFS_NUM", "DBFS%d", 0, {"/a", "", "/c"}},
        {"no count key", "DBFS", "NONE", "DBFS%d", 0, {}},
        {"negative count", "X", "N", "E%d", 0, {}},
        {"format without %d", "DBFS", "DBFS_NUM", "DBFS", 88, {}},
        {"format with another conversion", "DBFS", "DBFS_NUM", "%s%d", 88, {}},
        {"format with two %d", "DBFS", "DBFS_NUM", "%d%d", 88, {}},
        {"count beyond the lines of the text", "HUGE", "N", "E%d", 88, {}},
        {"count beyond an int", "WIDE", "N", "E%d", 88, {}},
        {"count up to the lines of the text", "MORE", "N", "E%d", 0,
         std::vector<std::string>(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither -1 nor the pointer value 1 is a possible answer, so both outputs must be
        // written, also when the call fails with 88.
        int count = -1;
        char** list = reinterpret_cast<char**>(1);
        EXPECT_EQ(ZabCFG_ParseCfgBufferArgs(text, c.section, c.count_key, c.fmt, &count, &list), c.rc);
        // A wrong count must stop the test here, because the loop below reads list by that count.
        ASSERT_EQ(count, static_cast<int>(c.want.size()));
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) got.emplace_back(list[i]);
        EXPECT_EQ(got, c.want);
        // No entries means a null list, both for a refused call and for a count that is absent or
        // negative.
        if (c.want.empty()) {
            EXPECT_EQ(list, nullptr);
        }
        // The list goes back with the count it came with; the null list of an empty result is
        // accepted too.
        ZabCFG_FreeCfgArgs(count, list);
    }
    ZabCFG_FreeCfgArgs(0, nullptr);
}

}  // namespace
