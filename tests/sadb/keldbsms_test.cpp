// The volume object store: drives from DIRECTORY, the volume of a storage node, the label check with
// the insert-volume prompt (a directory stands in for the removable medium) and the bounded reads.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "keldbstore_testutil.h"

namespace {

using keldb_test::TempDir;
using keldb_test::WriteFile;

// The prompt handler of the tests: on its first call it "inserts" the wanted volume by writing the
// label file into the drive, when told to; it answers g_answer.
struct Prompt {
    int calls = 0;
    int answer = 0;
    std::string insertInto;  // drive to label, empty: insert nothing
    std::string label;
};
Prompt g_prompt;

int Handler(ZabLocalMessage, const char*, const char*, const char*, int) {
    if (g_prompt.calls++ == 0 && !g_prompt.insertInto.empty())
        WriteFile(g_prompt.insertInto + "volume", g_prompt.label);
    return g_prompt.answer;
}

// A volume directory of set with one object file per entry.
void MakeVolume(const std::string& drive, const std::string& label, const std::string& object,
                const std::string& data) {
    std::filesystem::create_directories(drive + "data/G1/DOC");
    if (!label.empty()) WriteFile(drive + "volume", label);
    WriteFile(drive + "data/G1/DOC/" + object, data);
}

class Sms : public ::testing::Test {
  protected:
    void SetUp() override {
        g_prompt = Prompt{};
        oldMask = umask(022);
    }
    void TearDown() override {
        ZabSMS_Term(srvr.get(), &init);
        ZabSMS_Shutdown(srvr.get(), &startup);
        umask(oldMask);
    }
    // Starts the store over directory and opens the volume of node/logon.
    void Open(const std::string& directory, const char* node, const char* logon) {
        srvr = keldb_test::LocalServer(directory);
        ASSERT_EQ(ZabSMS_Startup(srvr.get(), &startup, nullptr), ZABSM_OKAY);
        ASSERT_EQ(ZabSMS_Init(srvr.get(), &startup, &init, "u", node, logon, "pw"), ZABSM_OKAY);
    }
    ZabSM Read(const char* name, std::string* out, int* done, unsigned long off = 0, unsigned long want = 0) {
        char* buf = nullptr;
        unsigned long len = want;
        ZabSM rc = ZabSMS_Retrieve(srvr.get(), &init, "G1", name, nullptr, &buf, 0, off, &len, done);
        if (rc == ZABSM_OKAY && buf != nullptr) out->assign(buf, len);
        std::free(buf);
        return rc;
    }

    mode_t oldMask = 0;
    TempDir tmp{"keldbsms"};
    std::string d0 = (tmp / "cd0") + "/", d1 = (tmp / "cd1") + "/";
    keldb_test::ServerPtr srvr;
    ZabSMStartupHandle startup{};
    ZabSMInitHandle init{};
};

TEST_F(Sms, DrivesComeFromDirectory) {
    struct Case {
        std::string directory;
        std::vector<std::string> drives;
        ZabSM rc;
    } cases[] = {
        {"/mnt/cd0,/mnt/cd1/", {"/mnt/cd0/", "/mnt/cd1/"}, ZABSM_OKAY},
        {"/mnt/cd0", {"/mnt/cd0/"}, ZABSM_OKAY},
        {"/a,,/b", {"/a/", "/b/"}, ZABSM_OKAY},
        {"", {}, ZABSM_NOT_AVAILABLE},
        {",", {}, ZABSM_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        keldb_test::ServerPtr s = keldb_test::LocalServer(c.directory);
        ZabSMStartupHandle st{};
        ASSERT_EQ(ZabSMS_Startup(s.get(), &st, "name"), c.rc) << c.directory;
        std::vector<std::string> got;
        if (st.smsHndl != nullptr)
            for (int i = 0; i < st.smsHndl->driveCnt; ++i) got.push_back(st.smsHndl->driveList[i]);
        EXPECT_EQ(got, c.drives) << c.directory;
        ZabSMS_Shutdown(s.get(), &st);
        EXPECT_EQ(st.smsHndl, nullptr);
    }
    mode_t now = umask(022);
    EXPECT_EQ(now, 007u) << "start-up sets the umask";
}

TEST_F(Sms, NodeNamesTheSetAndTheLogonTheVolume) {
    Open(d0, "STOR.SETA", "3");
    EXPECT_STREQ(init.smsHndl->setName, "SETA");
    EXPECT_STREQ(init.smsHndl->volName, "3");
    ZabSMQueryOrder q{9, 9, 9, 9, 9};
    EXPECT_EQ(ZabSMS_Query(srvr.get(), &init, "G1", "1FAA", nullptr, 0, 0, 0, &q), ZABSM_OKAY);
    EXPECT_EQ(q.ul1, 3u);
    EXPECT_EQ(q.ul2 + q.ul3 + q.ul4 + q.ul5, 0u);

    ZabSMS_Term(srvr.get(), &init);
    EXPECT_EQ(init.smsHndl, nullptr);
    ASSERT_EQ(ZabSMS_Init(srvr.get(), &startup, &init, nullptr, "NODOT", "x", nullptr), ZABSM_OKAY);
    EXPECT_STREQ(init.smsHndl->setName, "");
    EXPECT_EQ(ZabSMS_Query(srvr.get(), &init, "G1", "1FAA", nullptr, 0, 0, 0, &q), ZABSM_OKAY);
    EXPECT_EQ(q.ul1, 0u) << "a logon that is no number";

    ZabSMInitHandle other{};
    EXPECT_EQ(ZabSMS_Init(srvr.get(), &startup, &other, nullptr, nullptr, "1", nullptr), ZABSM_FAILED);
    EXPECT_EQ(ZabSMS_Init(srvr.get(), &startup, &other, nullptr, "A.B", nullptr, nullptr), ZABSM_FAILED);
    ZabSMStartupHandle none{};
    EXPECT_EQ(ZabSMS_Init(srvr.get(), &none, &other, nullptr, "A.B", "1", nullptr), ZABSM_FAILED);
    EXPECT_EQ(other.smsHndl, nullptr);

    unsigned long num = 5;
    EXPECT_EQ(ZabSMS_Delete(srvr.get(), &init, "G1", "1FAA", &num), ZABSM_OKAY);
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(ZabSMS_Store(srvr.get(), &init, "G1", "1FAA", "x", 1), ZABSM_FAILED);
    EXPECT_EQ(ZabSMS_Support(srvr.get(), &startup, ZABSMS_SUPPORT_MULTI_RETRIEVE), ZABSM_FAILED);
}

// Volume n is read from drive n, from the second drive beyond the list, and from the only drive
// when there is one; every drive's label must name the set and list the volume.
TEST_F(Sms, VolumesAreReadFromTheirDrives) {
    MakeVolume(d0, "SETA\n1\n", "1FAA", "on volume one");
    MakeVolume(d1, "SETA.more\n2\n7\n", "1FAA", "on cd1");
    struct Case {
        std::string directory;
        const char* logon;
        ZabSM rc;
        const char* data;
    } cases[] = {
        {d0 + "," + d1, "1", ZABSM_OKAY, "on volume one"},
        {d0 + "," + d1, "2", ZABSM_OKAY, "on cd1"},
        {d0 + "," + d1, "7", ZABSM_OKAY, "on cd1"},
        {d1, "2", ZABSM_OKAY, "on cd1"},
        {d1, "1", ZABSM_FAILED, nullptr},  // not listed, nobody to ask
        {d0 + "," + d1, "0", ZABSM_FAILED, nullptr},
        {d0 + "," + d1, "-1", ZABSM_FAILED, nullptr},
        {d0, "one", ZABSM_FAILED, nullptr},
        {d0, "", ZABSM_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        ZabSMS_Term(srvr.get(), &init);
        ZabSMS_Shutdown(srvr.get(), &startup);
        Open(c.directory, "STOR.SETA", c.logon);
        std::string out;
        int done = -1;
        EXPECT_EQ(Read("1FAA", &out, &done), c.rc) << c.directory << " volume " << c.logon;
        if (c.data != nullptr) {
            EXPECT_EQ(out, c.data);
            EXPECT_EQ(done, 1);
        }
    }
}

TEST_F(Sms, ReadsAreBoundedAndChecked) {
    MakeVolume(d0, "SETA\n1\n", "1FAA", "0123456789");
    std::string big(600000, 'b');
    WriteFile(d0 + "data/G1/DOC/2FAA", big);
    Open(d0, "N.SETA", "1");
    std::string out;
    int done = -1;
    EXPECT_EQ(Read("1FAA", &out, &done), ZABSM_OKAY);
    EXPECT_EQ(out, "0123456789");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Read("1FAA", &out, &done, 4, 3), ZABSM_OKAY);
    EXPECT_EQ(out, "456");
    EXPECT_EQ(Read("1FAA", &out, &done, 8, 5), ZABSM_FAILED) << "beyond the end";
    EXPECT_EQ(Read("NONE", &out, &done), ZABSM_FAILED) << "missing object";
    EXPECT_EQ(Read("..", &out, &done), ZABSM_FAILED);
    EXPECT_EQ(Read("2FAA", &out, &done), ZABSM_OKAY);
    EXPECT_EQ(out.size(), 524287u);
    EXPECT_EQ(done, 0);
}

TEST_F(Sms, PromptInsertsCancelsAndIsBounded) {
    MakeVolume(d0, "", "1FAA", "inserted");
    Open(d0, "N.SETA", "1");
    srvr->con_info.u.local.local_msg_hndlr = Handler;

    // The user inserts the volume at the first prompt: the read goes on.
    g_prompt.insertInto = d0;
    g_prompt.label = "SETA\n1\n";
    std::string out;
    int done = -1;
    EXPECT_EQ(Read("1FAA", &out, &done), ZABSM_OKAY);
    EXPECT_EQ(out, "inserted");
    EXPECT_EQ(g_prompt.calls, 1);

    // Another volume is asked for and the user cancels.
    ZabSMS_Term(srvr.get(), &init);
    ASSERT_EQ(ZabSMS_Init(srvr.get(), &startup, &init, nullptr, "N.SETA", "2", nullptr), ZABSM_OKAY);
    g_prompt = Prompt{};
    g_prompt.answer = 1;
    EXPECT_EQ(Read("1FAA", &out, &done), ZABSM_CANCEL);
    EXPECT_EQ(g_prompt.calls, 1);

    // The user keeps answering "look again" and never inserts it: the asking stops.
    g_prompt = Prompt{};
    EXPECT_EQ(Read("1FAA", &out, &done), ZABSM_FAILED);
    EXPECT_EQ(g_prompt.calls, ZABSMS_PROMPT_MAX);
}

}  // namespace
