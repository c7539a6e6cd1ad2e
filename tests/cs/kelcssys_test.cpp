// System parameters and counters: read and written on a local server over a small catalog (rights,
// the message, the session's own copy) and on the scripted archive server; the CD id and load name
// counters.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kelcslogin_testutil.h"

namespace {

using kelcslogin_test::Peer;
using kelcslogin_test::ReleaseHandle;

// Varies the three values the tests compare and fixes the rest. The 3600 comes back both in the
// local read and in the scripted server's note "30,6,3600,1", so a change here breaks both.
ZabSystem Params(int32_t passwd_exp, uint16_t min_len, ZabSystemMask mask) {
    ZabSystem s{};
    s.passwd_exp = passwd_exp;
    s.passwd_min_len = min_len;
    s.time_out = 3600;
    s.syslog_mask = 0xff;
    s.sys_mask = mask;
    return s;
}

// Each test gets its own tree, console file and handle. The tree is seeded by database calls
// instead of requests, before the handle under test is set up on it.
class SysLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = kelcslogin_test::MakeTree(tmp_);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        ASSERT_EQ(kelcslogin_test::Seed(root_,
                                        [](ZabServer* s) {
                                            ZabSystem sys = Params(-1, 4, 0);
                                            ZabCS rc = ZabDB_SystemUpdate(s, &sys);
                                            ZabUser u{};
                                            std::strcpy(u.userid, "CLERK");
                                            u.uid = 3;
                                            std::strcpy(u.passwd, "xxxxxxxxxxxxx");
                                            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(s, &u);
                                            return rc;
                                        }),
                  ZABCS_OKAY);
        kelcslogin_test::LocalHandle(S(), root_);
    }
    void TearDown() override {
        ReleaseHandle(S());
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    ZabServer* S() { return &srvr_; }

    kel_test::TempDir tmp_{"kelcssys"};
    std::string root_;
    std::string console_;
    ZabServer srvr_{};
};

TEST_F(SysLocal, GetInfoAndUpdateBySystemAdministrators) {
    S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;  // a system administrator
    ZabUser user{};
    ASSERT_EQ(ZabCS_ServerLogin(S(), "ops", "", &user), ZABCS_OKAY);
    ZabSystem* got = nullptr;
    ASSERT_EQ(ZabCS_SystemGetInfo(S(), &got), ZABCS_OKAY);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->passwd_exp, -1);
    EXPECT_EQ(got->passwd_min_len, 4);
    EXPECT_EQ(got->time_out, 3600);
    // The caller owns the record it got and frees it before the pointer is filled again below.
    ZabCS_SystemFree(got);

    // 30, 6 and the case bit each differ from the seeded -1, 4 and 0, so a stale copy cannot pass
    // the expectations.
    ZabSystem upd = Params(30, 6, ZAB_SYSTEM_MASK_PASSWD_CASE);
    ASSERT_EQ(ZabCS_SystemUpdate(S(), &upd), ZABCS_OKAY);
    // The session's own record follows at once.
    ASSERT_NE(S()->system, nullptr);
    EXPECT_EQ(S()->system->passwd_exp, 30);
    EXPECT_EQ(S()->system->passwd_min_len, 6);
    EXPECT_EQ(S()->system->sys_mask, ZAB_SYSTEM_MASK_PASSWD_CASE);
    ASSERT_EQ(ZabCS_SystemGetInfo(S(), &got), ZABCS_OKAY);
    EXPECT_EQ(got->passwd_min_len, 6);
    ZabCS_SystemFree(got);
    EXPECT_NE(kel_test::ReadFile(console_).find("System Update"), std::string::npos);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);

    EXPECT_EQ(ZabCS_SystemGetInfo(S(), nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabCS_SystemUpdate(S(), nullptr), ZABCS_FAILED);
}

TEST_F(SysLocal, OthersMayNotUpdate) {
    // The pass without a session has to come first: nothing logs off at the end of a pass, so in
    // the other order both would run with a session.
    for (bool logged_on : {false, true}) {
        SCOPED_TRACE(logged_on);
        if (logged_on) {
            S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
            ZabUser user{};
            ASSERT_EQ(ZabCS_ServerLogin(S(), "ops", "", &user), ZABCS_OKAY);
            // The trusted login made this a system administrator, so the bits are overwritten
            // afterwards. 0x20 | 0x08 is 0x28, which leaves out 0x04, the system administrator's
            // bit.
            S()->sec_id->admin = 0x20 | 0x08;  // a group and user administrator, not a system one
        }
        ZabSystem upd = Params(1, 1, 0);
        EXPECT_EQ(ZabCS_SystemUpdate(S(), &upd), ZABCS_PERMISSIONS);
        if (logged_on) {
            EXPECT_EQ(S()->system->passwd_exp, -1);  // untouched
        }
        ZabSystem* got = nullptr;
        ASSERT_EQ(ZabCS_SystemGetInfo(S(), &got), ZABCS_OKAY);  // anyone may read them
        EXPECT_EQ(got->passwd_exp, -1);
        ZabCS_SystemFree(got);
    }
    EXPECT_EQ(kel_test::ReadFile(console_).find("System Update"), std::string::npos);
}

TEST_F(SysLocal, Counters) {
    ZabIdLong cdid = 0;
    // No login is needed for the counters. On a fresh tree the first CD id is 500, and the next
    // call gives the number after it.
    EXPECT_EQ(ZabCS_GetCDId(S(), &cdid), ZABCS_OKAY);
    EXPECT_EQ(cdid, 500);
    EXPECT_EQ(ZabCS_GetCDId(S(), &cdid), ZABCS_OKAY);
    EXPECT_EQ(cdid, 501);
    EXPECT_EQ(ZabCS_GetCDId(S(), nullptr), ZABCS_FAILED);

    char load_id[12] = {};
    // The number passed in selects a counter of its own: 5 gives 1FAA and then 2FAA, while 6
    // starts again at 1FAA.
    EXPECT_EQ(ZabCS_GetLoadId(S(), 5, load_id), ZABCS_OKAY);
    EXPECT_STREQ(load_id, "1FAA");
    EXPECT_EQ(ZabCS_GetLoadId(S(), 5, load_id), ZABCS_OKAY);
    EXPECT_STREQ(load_id, "2FAA");
    EXPECT_EQ(ZabCS_GetLoadId(S(), 6, load_id), ZABCS_OKAY);
    EXPECT_STREQ(load_id, "1FAA");
    EXPECT_EQ(ZabCS_GetLoadId(S(), 5, nullptr), ZABCS_FAILED);
}

class SysRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        // By default a write to a connection the other side has closed would kill the whole test
        // process.
        signal(SIGPIPE, SIG_IGN);
        setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "10", 1);
        ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY);
    }
    void TearDown() override {
        // Also runs when an assertion leaves a test early with the connection still open. The
        // cancel is raised before the disconnect and cleared after it, and the handle goes before
        // the conversion startup it was given.
        ZabCS_CancelRaise(&srvr_);
        ZabXPORT_ClientNoBody(&srvr_, XPORT_SERVER_DISCONNECT);
        ZabCS_CancelClear(&srvr_);
        ReleaseHandle(&srvr_);
        ZabICONV_Shutdown(startup_);
        unsetenv(ZABXPORT_IDLE_TIMEOUT_ENV);
    }
    ZabIconvStartupHandle startup_ = nullptr;
    ZabServer srvr_{};
};

TEST_F(SysRemote, RequestsTravelAndTheSessionCopyFollowsOnlyASuccess) {
    // Each pass has its own scripted server: one accepts the update, the other answers 13, which
    // must come back to the caller unchanged.
    for (int update_rc : {0, 13}) {
        SCOPED_TRACE(update_rc);
        Peer peer("session", {"level=2219", "update_rc=" + std::to_string(update_rc)});
        ASSERT_GT(peer.port(), 0);
        kelcslogin_test::RemoteHandle(&srvr_, peer.port(), startup_);
        ZabUser user{};
        ASSERT_EQ(ZabCS_ServerLogin(&srvr_, "nora", "s3cret", &user), ZABCS_OKAY);
        ASSERT_NE(srvr_.system, nullptr);
        EXPECT_EQ(srvr_.system->passwd_exp, 90);

        ZabSystem* got = nullptr;
        ASSERT_EQ(ZabCS_SystemGetInfo(&srvr_, &got), ZABCS_OKAY);
        ASSERT_NE(got, nullptr);
        // The login brought 90 and this request brings 45, so the answer came from the server and
        // not from the session's copy.
        EXPECT_EQ(got->passwd_exp, 45);
        EXPECT_EQ(got->passwd_min_len, 8);
        EXPECT_EQ(got->time_out, 900);
        ZabCS_SystemFree(got);

        ZabSystem upd = Params(30, 6, 0x1);
        EXPECT_EQ(ZabCS_SystemUpdate(&srvr_, &upd), static_cast<ZabCS>(update_rc));
        // A refused update leaves the 90 from the login, not the 45 read above, as reading does
        // not touch the session's copy.
        EXPECT_EQ(srvr_.system->passwd_exp, update_rc == 0 ? 30 : 90);

        ZabIdLong cdid = 0;
        EXPECT_EQ(ZabCS_GetCDId(&srvr_, &cdid), ZABCS_OKAY);
        EXPECT_EQ(cdid, 7001);
        char load_id[12] = {};
        EXPECT_EQ(ZabCS_GetLoadId(&srvr_, 77, load_id), ZABCS_OKAY);
        EXPECT_STREQ(load_id, "42FAA");
        EXPECT_EQ(ZabCS_ServerLogoff(&srvr_), ZABCS_OKAY);

        EXPECT_EQ(peer.Result(), "ok");
        // The values are passwd_exp, passwd_min_len, time_out and sys_mask. The server notes them
        // in both passes, so the refusal is its own answer and not a local one.
        EXPECT_EQ(peer.Obs("system_update"), "30,6,3600,1");
        EXPECT_EQ(peer.Obs("load_agid"), "77");
        // The codes stand in the order sent: 84 comes before 83 because the read is made before
        // the update.
        EXPECT_EQ(peer.Obs("funcs"), "0,3,84,83,85,86,4");
        ReleaseHandle(&srvr_);
    }
}

}  // namespace
