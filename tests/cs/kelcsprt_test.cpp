// Printers, printer ids and printer-option sets on a local server, which keeps none of them: the
// system-administrator test comes first, additions fail, removals find nothing, listings are empty,
// and no message is written for any of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcslogin_testutil.h"

namespace {

using kelcslogin_test::ReleaseHandle;

// Sends the printer, printer-id and printer-option requests as the administrator OPS in one test
// and as the ordinary user PLAIN in the other. SetUp seeds the system row, logs on as OPS and uses
// that session to create PLAIN and a group, so PLAIN exists before a test calls Login(false). The
// members prt_, opts_, user_ and group_ are the arguments of the requests, and a request may
// change them, as the administrator's printer add does with prt_.pid. Listed adds up what the
// three listings deliver.
class PrintersLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = kelcslogin_test::MakeTree(tmp_);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        ZabSystem sys{};
        sys.passwd_exp = -1;
        // The minimum of 2 admits the four-character password PLAIN gets below.
        sys.passwd_min_len = 2;
        ASSERT_EQ(kelcslogin_test::Seed(root_, [&](ZabServer* s) { return ZabDB_SystemUpdate(s, &sys); }),
                  ZABCS_OKAY);
        Login(true);
        ZabUser plain{};
        ASSERT_EQ(ZabCS_UserGetId(S(), &plain.uid), ZABCS_OKAY);
        std::strcpy(plain.userid, "PLAIN");
        std::strcpy(plain.passwd, "pass");
        int prc = -1;
        ASSERT_EQ(ZabCS_UserAdd(S(), &plain, &prc), ZABCS_OKAY);
        user_ = plain;
        group_.gid = 80001;
        std::strcpy(group_.name, "Staff");
        ASSERT_EQ(ZabCS_GroupAdd(S(), &group_), ZABCS_OKAY);
        std::strcpy(prt_.name, "Floor 2");
        std::strcpy(prt_.queue, "lp2");
        // A known id lets the tests tell whether an add replaced it.
        prt_.pid = 7;
        std::strcpy(opts_.name, "duplex");
    }
    void TearDown() override {
        if (S()->sec_id != nullptr) ZabCS_ServerLogoff(S());
        ReleaseHandle(S());
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    // Rebuilds the handle for each logon, so the trusted flag of the OPS session does not carry
    // over to PLAIN. The flag has to be set after LocalHandle and before the logon. On the first
    // call srvr_ is still zeroed, so sec_id is null and the logoff is skipped.
    void Login(bool trusted) {
        if (S()->sec_id != nullptr) ZabCS_ServerLogoff(S());
        ReleaseHandle(S());
        kelcslogin_test::LocalHandle(S(), root_);
        if (trusted) S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
        ASSERT_EQ(ZabCS_ServerLogin(S(), trusted ? "OPS" : "PLAIN", trusted ? "" : "pass", nullptr),
                  ZABCS_OKAY);
    }
    ZabServer* S() { return &srvr_; }
    // One counter serves all three queries, so a result of 0 proves each list empty; one printer
    // with two ids would give 3.
    int Listed() {
        int n = 0;
        S()->pri_cb = &n;
        EXPECT_EQ(ZabCS_PrinterQuery(S(),
                                     [](void* cb, ZabPrinter*) {
                                         ++*static_cast<int*>(cb);
                                         return ZABCS_ROW_RELEASE;
                                     }),
                  ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterIdQuery(S(), &prt_, [](void* cb, ZabId) { ++*static_cast<int*>(cb); }),
                  ZABCS_OKAY);
        EXPECT_EQ(ZabCS_PrinterOptionsQuery(S(),
                                            [](void* cb, ZabPrinterOptions*) {
                                                ++*static_cast<int*>(cb);
                                                return ZABCS_ROW_RELEASE;
                                            }),
                  ZABCS_OKAY);
        return n;
    }

    kel_test::TempDir tmp_{"kelcsprt"};
    std::string root_;
    std::string console_;
    ZabServer srvr_{};
    ZabUser user_{};
    ZabGroup group_{};
    ZabPrinter prt_{};
    ZabPrinterOptions opts_{};
};

TEST_F(PrintersLocal, ASystemAdministratorMeetsTheFixedAnswers) {
    // The logon and additions in SetUp may already have written to the console, so only text after
    // this offset is searched.
    const size_t before = kel_test::ReadFile(console_).size();
    EXPECT_EQ(ZabCS_PrinterAdd(S(), &prt_), ZABCS_FAILED);
    EXPECT_NE(prt_.pid, 7);  // the new printer id was drawn before the store refused
    EXPECT_EQ(ZabCS_PrinterUpdate(S(), &prt_), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_PrinterDelete(S(), &prt_), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabCS_PrinterIdAdd(S(), &prt_, &user_, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_PrinterIdAdd(S(), &prt_, nullptr, &group_), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_PrinterIdDelete(S(), &prt_, nullptr, &group_), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabCS_PrinterIdAdd(S(), &prt_, nullptr, nullptr), ZABCS_FAILED);
    for (ZabId id : {0, 1}) {
        opts_.id = id;
        EXPECT_EQ(ZabCS_PrinterOptionsAdd(S(), &opts_), ZABCS_FAILED);
        EXPECT_EQ(ZabCS_PrinterOptionsUpdate(S(), &opts_), ZABCS_FAILED);
        EXPECT_EQ(ZabCS_PrinterOptionsDelete(S(), &opts_), ZABCS_NOT_EXIST);
    }
    EXPECT_EQ(Listed(), 0);
    const std::string log = kel_test::ReadFile(console_).substr(before);
    EXPECT_EQ(log.find("Printer"), std::string::npos) << log;
}

TEST_F(PrintersLocal, OthersAreRefusedBeforeTheDatabase) {
    Login(false);
    const ZabPid pid = prt_.pid;
    EXPECT_EQ(ZabCS_PrinterAdd(S(), &prt_), ZABCS_PERMISSIONS);
    // The id is still the one from SetUp: the refusal came before a new one was drawn, unlike in
    // the administrator's failed add.
    EXPECT_EQ(prt_.pid, pid);
    EXPECT_EQ(ZabCS_PrinterUpdate(S(), &prt_), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_PrinterDelete(S(), &prt_), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_PrinterIdAdd(S(), &prt_, &user_, nullptr), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_PrinterIdDelete(S(), &prt_, &user_, nullptr), ZABCS_PERMISSIONS);
    // The option sets need no administrator: the store answers.
    EXPECT_EQ(ZabCS_PrinterOptionsAdd(S(), &opts_), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_PrinterOptionsDelete(S(), &opts_), ZABCS_NOT_EXIST);
    // Listing is open to PLAIN as well, since Listed also expects ZABCS_OKAY from each of its
    // three queries.
    EXPECT_EQ(Listed(), 0);
}

}  // namespace
