// Volume labels: which label files hold a volume, and the prompt's arguments and answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldb_testutil.h"

namespace {

using keldb_test::LocalServer;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Records each prompt the volume check raises, so that the tests can compare its code and
// arguments. CheckDrive reads the label file on the drive and returns 0 if it names the wanted set
// and volume. Otherwise the handler in the local server is asked, and its answer decides between
// 4, look again, and 1, cancelled; without a handler the result is 2. The recorded calls and the
// answer are globals that the fixture resets before each test.
struct Call {
    int code;
    std::string a, b, c;
    bool bNull, cNull;
};
std::vector<Call> g_calls;
int g_answer = 0;

int Handler(ZabLocalMessage code, const char* a, const char* b, const char* c, int) {
    // Null arguments are stored as empty strings, so the two flags keep the difference between
    // null and empty.
    g_calls.push_back({code, a ? a : "", b ? b : "", c ? c : "", b == nullptr, c == nullptr});
    return g_answer;
}

class Volume : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_answer = 0;
    }
    TempDir tmp{"keldb"};
    // Initialised after tmp, whose path it uses as DIRECTORY; the order of the two members
    // matters.
    keldb_test::ServerPtr srvr = LocalServer(tmp.path());
};

// Only the set at the start of the first line is compared, over the length of the name asked for,
// so "ARCH" matches "ARCH.SET1" and the text behind it is ignored. The volumes may be listed in
// any order.
TEST_F(Volume, LabelFileNamesSetAndVolumes) {
    WriteFile(tmp / "volume", "ARCH.SET1 main archive\n3\n1\n");
    std::string dir = tmp.path();
    std::string slash = dir + "/";
    // The drive is accepted with or without a trailing slash.
    for (const char* drive : {dir.c_str(), slash.c_str()}) {
        EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), drive, "ARCH.SET1", "1"), 0) << drive;
        EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), drive, "ARCH.SET1", "3"), 0) << drive;
        EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), drive, "ARCH", "1"), 0) << "set compared over its length";
        EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), drive, "ARCH.SET2", "1"), 2) << "other set, nobody to ask";
        EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), drive, "ARCH.SET1", "2"), 2) << "other volume";
    }
    EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), "", "ARCH.SET1", "1"), 2) << "no drive is never mounted";
    EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), nullptr, "ARCH.SET1", "1"), 2);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Volume, PromptArgumentsAndAnswers) {
    srvr->con_info.u.local.local_msg_hndlr = Handler;
    std::string dir = tmp.path();  // no label file: never mounted

    g_answer = 0;
    EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), dir.c_str(), "ARCH.SET1", "2"), 4) << "look again";
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, ZAB_LOCAL_MESSAGE_INCOMPLETE_VOLUME);
    // The set is shown only up to its dot, so "ARCH.SET1" becomes "ARCH".
    EXPECT_EQ(g_calls[0].a, "ARCH");
    EXPECT_TRUE(g_calls[0].bNull && g_calls[0].cNull);

    // An answer of 7 cancels as well, so the check does not depend on the value being 1.
    g_answer = 7;
    EXPECT_EQ(ZabSMSPri_CheckDrive(srvr.get(), "E:", "SETX", "5"), 1) << "cancelled";
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].code, ZAB_LOCAL_MESSAGE_INSERT_VOLUME);
    EXPECT_EQ(g_calls[1].a, "5");
    EXPECT_EQ(g_calls[1].b, "SETX");
    EXPECT_EQ(g_calls[1].c, "E:");

    EXPECT_EQ(ZabSMS_InformUser(srvr.get(), dir.c_str(), nullptr, "1"), 1);
    EXPECT_EQ(g_calls.back().a, "") << "a null set is shown empty";

    // The handler stays set, so the result 2 comes from the connection type alone.
    srvr->con_info.type = ZAB_CONNECT_TYPE_TCPIP;  // the handler belongs to local servers only
    EXPECT_EQ(ZabSMS_InformUser(srvr.get(), dir.c_str(), "S", "1"), 2);
    EXPECT_EQ(ZabSMS_InformUser(nullptr, dir.c_str(), "S", "1"), 2);
}

}  // namespace
