// Start, steps and stop of the local database: the root from DIRECTORY, the volume label and its
// check, the paths built once per start, the code-page check, and what a failed start leaves.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "keldb_testutil.h"
#include "keldbstore.h"

namespace {

using keldb_test::LocalServer;
using keldb_test::MakeTree;
using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Starts, steps and stops a local database over a small tree in a temporary directory, then checks
// the process-wide paths, the step's handler and cancel flag, and the handle in the server. A
// start takes the root from DIRECTORY, reads the label and builds the paths; a failed start has to
// leave paths and handle empty. Because the paths outlive a single test, each successful start
// must be matched by a shutdown. The prompt is replaced by a function that can repair the label
// file while the start is waiting for its answer. The last two tests need no tree: they cover
// servers that are not local and the lookup of a server by name.
const char kSystem[] = "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\n";

int g_prompts = 0;
// Zero means "look again", so the label file is checked once more; the tests use 1 to cancel.
int g_answer = 0;
std::string g_fixLabel;  // when set, the prompt writes this label file and answers "look again"
std::string g_labelPath;

// The label is written before the function returns, so the check that follows the answer already
// sees the mended file. A set g_fixLabel takes precedence over g_answer.
int Prompt(ZabLocalMessage, const char*, const char*, const char*, int) {
    ++g_prompts;
    if (!g_fixLabel.empty()) {
        WriteFile(g_labelPath, g_fixLabel);
        return 0;
    }
    return g_answer;
}

// SetUp does not reset this counter; the test that uses it sets it to zero itself.
int g_releases = 0;
void Release() {
    ++g_releases;
}

// Does no work, because the tests only compare its address with LocalMessageHandler.
int Pump() {
    return 0;
}

// Holds one tree and one server per test. The server is created by Use, so a test can choose
// DIRECTORY and write the label file before it starts.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        root = MakeTree(tmp, kSystem);
        g_prompts = 0;
        g_answer = 0;
        g_fixLabel.clear();
        // SetUp only fixes the path. Without a label file the database starts unlabelled, so a
        // test that wants a label writes it itself.
        g_labelPath = root + "/volume";
    }
    void TearDown() override {
        // A non-empty defaultPath means that the test left a database started. Its paths are
        // global and would carry over into the next test.
        if (!defaultPath.empty()) ZabDB_Shutdown(srvr.get());
    }
    // Assigning a new server frees the previous one together with its configuration and any handle
    // it still has.
    void Use(const std::string& directory) { srvr = LocalServer(directory); }
    const char* Label() const { return ZabDBP_VolumeLabel(srvr.get()); }

    // Declared first and therefore destroyed last, after the server that refers to the tree.
    TempDir tmp{"keldb"};
    std::string root;
    keldb_test::ServerPtr srvr;
};

// Leading commas are skipped and the first non-empty token becomes the root, so ",,root,/vol2"
// gives the root alone. A list with no token at all fails the start.
TEST_F(Startup, RootIsTheFirstDirectoryToken) {
    struct Case {
        std::string directory;
        int rc;
    } cases[] = {
        {root + ",/vol2", ZABCS_OKAY},
        {root + "/", ZABCS_OKAY},
        {",," + root + ",/vol2", ZABCS_OKAY},
        {",,", ZABCS_FAILED},
        {"", ZABCS_FAILED},
        {"/" + std::string(249, 'x'), ZABCS_FAILED},  // with its '/' the root would pass 249
    };
    for (const Case& c : cases) {
        Use(c.directory);
        EXPECT_EQ(ZabDB_Startup(srvr.get()), c.rc) << c.directory;
        // A failed start has built nothing, so there is nothing to shut down before the next case.
        if (c.rc != ZABCS_OKAY) {
            EXPECT_EQ(defaultPath, "") << c.directory;
            continue;
        }
        // The root ends in exactly one slash, whether or not DIRECTORY had one.
        EXPECT_EQ(defaultPath, root + "/") << c.directory;
        EXPECT_EQ(tableDir, root + "/table/");
        EXPECT_EQ(systemTbl, root + "/table/system.tbl");
        EXPECT_EQ(folpermsTbl, root + "/table/folperms.tbl");
        EXPECT_EQ(ugidTbl, root + "/table/ugid.tbl");
        EXPECT_EQ(indexDir, root + "/index/");
        EXPECT_EQ(viewDir, root + "/view/");
        EXPECT_EQ(fixedViewDir, viewDir);
        EXPECT_EQ(dataDir, root + "/data/");
        EXPECT_EQ(Label(), nullptr) << "no label file, no label";
        // Stopping empties the paths again, so that the next case has to build them from its own
        // DIRECTORY.
        EXPECT_EQ(ZabDB_Shutdown(srvr.get()), ZABCS_OKAY);
        EXPECT_EQ(defaultPath, "");
        EXPECT_EQ(tableDir, "");
        EXPECT_EQ(systemTbl, "");
    }
}

// The label is the first line without its LF or CR LF, and a volume line counts even when no line
// end follows it, as in "SET1.A\n1". An empty first line or an empty file gives no label, yet the
// start succeeds.
TEST_F(Startup, LabelLosesOnlyItsLineEnd) {
    struct Case {
        const char* file;
        const char* label;  // null: no handle
    } cases[] = {
        {"SET1\n1\n", "SET1"}, {"SET1\r\n2\r\n1\r\n", "SET1"}, {"SET1.A\n1", "SET1.A"}, {"\n1\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        WriteFile(g_labelPath, c.file);
        Use(root);
        ASSERT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY) << c.file;
        if (c.label == nullptr) {
            EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr) << c.file;
        } else {
            ASSERT_NE(Label(), nullptr) << c.file;
            EXPECT_STREQ(Label(), c.label) << c.file;
        }
        EXPECT_EQ(ZabDB_Shutdown(srvr.get()), ZABCS_OKAY);
        // Shutdown also clears the pointer, so the server can be started again or freed without
        // touching the old handle.
        EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr);
    }
}

TEST_F(Startup, LabelWithoutLineEndKeepsItsLastLetter) {
    // A one-line label file lists no volume; the prompt mounts it, and the label read at the start
    // is the whole line.
    WriteFile(g_labelPath, "SET1");
    // Prompt replaces the one-line file with this text, which lists volume 1, and the next check
    // succeeds.
    g_fixLabel = "SET1\n1\n";
    Use(root);
    srvr->con_info.u.local.local_msg_hndlr = Prompt;
    ASSERT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    EXPECT_EQ(g_prompts, 1);
    ASSERT_NE(Label(), nullptr);
    // Had the reader cut the last character without looking at it, the label would be "SET".
    EXPECT_STREQ(Label(), "SET1");
}

// The label has to be a plain name: a slash anywhere, or a label that is just "." or "..", fails
// the start and leaves neither a handle nor paths.
TEST_F(Startup, LabelThatCouldLeaveItsDirectoryIsRefused) {
    for (const char* file : {"a/b\n1\n", ".\n1\n", "..\n1\n", "/\n1\n"}) {
        WriteFile(g_labelPath, file);
        Use(root);
        EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_FAILED) << file;
        EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr) << file;
        EXPECT_EQ(defaultPath, "") << file;
    }
    // Dots inside a label are ordinary.
    WriteFile(g_labelPath, "..x\n1\n");
    Use(root);
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    // Only the complete names "." and ".." are refused, so a label that merely begins with dots is
    // kept whole.
    EXPECT_STREQ(Label(), "..x");
}

// One server goes through three starts, which shows that a failed or cancelled start leaves it
// usable for the next attempt.
TEST_F(Startup, VolumeCheckAsksOrFails) {
    WriteFile(g_labelPath, "SET1\n2\n");  // the root does not hold volume 1
    Use(root);
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_FAILED) << "nobody to ask";
    EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr) << "a failed start leaves no handle";

    srvr->con_info.u.local.local_msg_hndlr = Prompt;
    g_answer = 1;
    // Cancelling has its own return code, distinct from the plain failure that comes when no
    // handler is set.
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_CANCEL);
    EXPECT_EQ(g_prompts, 1);
    EXPECT_EQ(defaultPath, "");

    // g_answer is still 1, but Prompt returns 0 while a label text is set, so the start looks
    // again and finds volume 1.
    g_fixLabel = "SET1\n2\n1\n";
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY) << "the prompt's retry finds the volume";
    // The count runs on from the cancelled start: one prompt there and one here.
    EXPECT_EQ(g_prompts, 2);
}

TEST_F(Startup, PromptThatNeverBringsTheVolumeIsAskedABoundedNumberOfTimes) {
    WriteFile(g_labelPath, "SET1\n2\n");
    Use(root);
    srvr->con_info.u.local.local_msg_hndlr = Prompt;
    g_answer = 0;  // "look again", but the volume never arrives
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_FAILED);
    // Each "look again" leads to one more check and one more prompt until the limit is reached.
    // The start then ends as a failure, not as a cancel, since nobody cancelled.
    EXPECT_EQ(g_prompts, ZABSMS_PROMPT_MAX);
}

TEST_F(Startup, PathsBuiltOnceLabelCheckedAtEveryStep) {
    WriteFile(g_labelPath, "SET1\n1\n");
    Use(root);
    srvr->msg_hndlr = Pump;
    ASSERT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    // The start installs the server's own handler for the running step, and Term takes it out
    // again.
    EXPECT_EQ(LocalMessageHandler, Pump);
    // Term hands back the result code it was given, so a step can end with it without losing its
    // own result.
    EXPECT_EQ(ZabDB_Term(srvr.get(), ZABCS_NOT_EXIST), ZABCS_NOT_EXIST);
    EXPECT_EQ(LocalMessageHandler, nullptr);

    // The code page is read when the paths are built, not at every step.
    WriteFile(root + "/table/system.tbl", "[SYSTEM]\r\nID=1\r\n");
    // Sets the flag before the step begins, to prove that Init clears a cancel left over from
    // earlier.
    ZabDB_Cancel(srvr.get(), 1);
    EXPECT_EQ(LocalCancel, 1);
    // Succeeds although CODEPAGE has just been removed from the system table, because the paths
    // already exist and the table is not consulted again.
    EXPECT_EQ(ZabDB_Init(srvr.get()), ZABCS_OKAY);
    EXPECT_EQ(LocalCancel, 0);
    EXPECT_EQ(LocalMessageHandler, Pump);

    // The label is checked again; a cancelled prompt ends the step and still clears the flag.
    WriteFile(g_labelPath, "SET1\n2\n");
    srvr->con_info.u.local.local_msg_hndlr = Prompt;
    g_answer = 1;
    ZabDB_Cancel(srvr.get(), 1);
    EXPECT_EQ(ZabDB_Init(srvr.get()), ZABCS_CANCEL);
    EXPECT_EQ(g_prompts, 1);
    // The flag is cleared even on the path where the step itself fails.
    EXPECT_EQ(LocalCancel, 0);
    ZabDB_Cancel(srvr.get(), 1);
    // Passing 0 withdraws a cancel without needing a new step.
    ZabDB_Cancel(srvr.get(), 0);
    EXPECT_EQ(LocalCancel, 0);
}

// The paths must not survive the failure. If they did, the second start would find them already
// built and pass without a code page.
TEST_F(Startup, MissingCodePageFailsEveryStartUntilSet) {
    WriteFile(root + "/table/system.tbl", "[SYSTEM]\r\nCODEPAGE=\r\nID=1\r\n");
    WriteFile(g_labelPath, "SET1\n1\n");
    Use(root);
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_FAILED);
    // The label file is valid here, so the handle must be given up because of the later failure.
    EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr);
    EXPECT_EQ(tableDir, "");
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_FAILED);
    WriteFile(root + "/table/system.tbl", kSystem);
    EXPECT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    EXPECT_STREQ(Label(), "SET1");
}

TEST_F(Startup, ShutdownRunsReleasesAndFreesTheHandle) {
    WriteFile(g_labelPath, "SET1\n1\n");
    Use(root);
    ZabDBP_OnShutdown(Release);
    // The same function is registered twice but runs once per shutdown, as the count of 1 below
    // shows.
    ZabDBP_OnShutdown(Release);
    g_releases = 0;
    ASSERT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_Shutdown(srvr.get()), ZABCS_OKAY);
    EXPECT_EQ(g_releases, 1);
    EXPECT_EQ(srvr->con_info.u.local.pri_db, nullptr);
    EXPECT_EQ(defaultPath, "");
    // The next start reads the root and the label anew.
    WriteFile(g_labelPath, "SET2\n1\n");
    ASSERT_EQ(ZabDB_Startup(srvr.get()), ZABCS_OKAY);
    EXPECT_STREQ(Label(), "SET2");
    EXPECT_EQ(ZabDB_Shutdown(srvr.get()), ZABCS_OKAY);
    // The registration outlasts a shutdown: Release runs again after the second start without
    // being registered anew.
    EXPECT_EQ(g_releases, 2);
}

TEST(Steps, CommitCodePageAndOtherServers) {
    // Commit returns the result code it receives and accepts a null server.
    EXPECT_EQ(ZabDB_Commit(nullptr, ZABCS_EXISTS, "x.cpp", 7), ZABCS_EXISTS);
    // Starts from a non-zero value, so that the zero written by the call can be seen.
    uint32_t cp = 1208;
    EXPECT_EQ(ZabDB_GetCodePage(nullptr, &cp), ZABCS_OKAY);
    EXPECT_EQ(cp, 0u);
    EXPECT_EQ(ZabDB_FSInit(0, nullptr), 0);
    EXPECT_EQ(ZabDB_FSTerm(), 0);
    // A remote server has no local database.
    keldb_test::ServerPtr remote(static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer))));
    remote->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    // Both the start and the step check the connection type, and a null server is refused in the
    // same way.
    EXPECT_EQ(ZabDB_Startup(remote.get()), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_Init(remote.get()), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_Startup(nullptr), ZABCS_FAILED);
}

// The lookup reads the installation's instance file; the test adds its own sections and removes them.
TEST(LookupServer, FillsTheServerFromItsInstanceSection) {
    char ini[1024];
    ASSERT_GT(KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini), 0);
    std::error_code ec;
    // An error is not examined here; if the directory is still missing, the first write below
    // fails its assertion.
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path(), ec);
    // The lookup is called with the part after "@SRV@_", so KELDBTEST_LOCAL leads to this section.
    const char* local = "@SRV@_KELDBTEST_LOCAL";
    const char* tcp = "@SRV@_KELDBTEST_TCP";
    const char* nohost = "@SRV@_KELDBTEST_NOHOST";
    const char* noport = "@SRV@_KELDBTEST_NOPORT";
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(local, "HOST", "archhost", ini), 0);
    // PROTOCOL 1 selects a local server and 2 a TCP/IP one, as the expected connection types below
    // show.
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(local, "PROTOCOL", "1", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(local, "DIRECTORY", "/data/arch,/vol2", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(tcp, "HOST", "remote", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(tcp, "PROTOCOL", "2", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(tcp, "PORT", "1445", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(nohost, "PROTOCOL", "2", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(noport, "HOST", "h", ini), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(noport, "PROTOCOL", "2", ini), 0);

    keldb_test::ServerPtr s(static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer))));
    // For a local server the lookup files the settings in memory under this instance's section,
    // which is where DIRECTORY is read back from.
    std::strcpy(s->instance_name, "T");
    EXPECT_EQ(ZabDB_LookupServer(s.get(), "KELDBTEST_LOCAL"), ZABCS_OKAY);
    EXPECT_STREQ(s->name, "archhost");
    EXPECT_EQ(s->con_info.type, ZAB_CONNECT_TYPE_LOCAL);
    char dir[256];
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    ZabPROF_BufferGetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir,
                                          s->con_info.u.local.yb_cfg);
    EXPECT_STREQ(dir, "/data/arch,/vol2");

    EXPECT_EQ(ZabDB_LookupServer(s.get(), "KELDBTEST_TCP"), ZABCS_OKAY);
    EXPECT_STREQ(s->name, "remote");
    EXPECT_EQ(s->con_info.type, ZAB_CONNECT_TYPE_TCPIP);
    EXPECT_EQ(s->con_info.u.net.u.tcpip.port, 1445);

    // A section without HOST is treated like a missing one, while a TCP/IP section with a host but
    // no port counts as a failure.
    EXPECT_EQ(ZabDB_LookupServer(s.get(), "KELDBTEST_NOHOST"), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_LookupServer(s.get(), "KELDBTEST_NOPORT"), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_LookupServer(s.get(), "KELDBTEST_NONE"), ZABCS_NOT_EXIST);
    EXPECT_STREQ(s->name, "remote") << "a failed lookup changes nothing";
    for (const char* sec : {local, tcp, nohost, noport})
        ZabPROF_WritePrivateProfileString(sec, nullptr, nullptr, ini);
}

}  // namespace
