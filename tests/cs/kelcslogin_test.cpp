// Sessions: the protocol-level negotiation and the remote login against the scripted archive
// server, answering each level; the local login over a small catalog whose stored hashes come from
// libcrypt; expiry, case rules, refused ids, trusted handles, the id list, logoff and disconnect.
#include <crypt.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../src/cs/kelcsloginp.h"
#include "kelcslogin_testutil.h"

namespace {

using kelcslogin_test::Peer;
using kelcslogin_test::ReleaseHandle;

// Pairs a protocol version with the flag bits both sides must hold once they have agreed on it.
struct LevelBits {
    uint32_t version;
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
};
// Listed in the order the client asks for them, from the newest down. That order is not numeric,
// 22014 standing between 2210 and 2209, so the table must not be sorted: the tests build the
// expected list of requests from the position of an entry. Going down, an entry has the bits of
// the one above or fewer.
constexpr LevelBits kLevels[] = {
    {2219, 0x50100000u, 0x145u}, {2210, 0x50100000u, 0x45u},
    {22014, 0x50100000u, 0x5u},  {2209, 0x50100000u, 0x1u},
    {2208, 0x50100000u, 0},      {2207, 0x10100000u, 0},
    {2114, 0x00100000u, 0},      {210, 0, 0},
};

// Matches the form in which the peer reports the flag words it received, lower case and without
// leading zeros.
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// ======== Remote ========

class LoginRemote : public ::testing::Test {
  protected:
    // The conversion set-up is made once for the suite and shared by its tests through startup_;
    // Use hands it to each remote handle.
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() { ZabICONV_Shutdown(startup_); }
    void SetUp() override {
        // Writing to a connection the peer has closed would otherwise kill the test process;
        // ignored, it comes back as an error from the call.
        signal(SIGPIPE, SIG_IGN);
        setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "10", 1);
        // A value inherited from the surrounding shell would change which versions are asked for.
        // Tests that want the setting make it themselves.
        unsetenv(ZABCSP_SKIP_VERSION_ENV);
        srvr_ = std::make_unique<ZabServer>();
    }
    void TearDown() override {
        // Whatever connection is left is dropped without a word to the peer.
        ZabCS_CancelRaise(S());
        // The cancel raised just before keeps this disconnect from talking to a peer that may be
        // gone. It is cleared again before the handle is released.
        ZabXPORT_ClientNoBody(S(), XPORT_SERVER_DISCONNECT);
        ZabCS_CancelClear(S());
        ReleaseHandle(S());
        unsetenv(ZABXPORT_IDLE_TIMEOUT_ENV);
        unsetenv(ZABCSP_SKIP_VERSION_ENV);
    }
    ZabServer* S() { return srvr_.get(); }
    // Sets up the handle for this peer's port. Flags a test needs on the handle have to be set
    // after this call.
    void Use(Peer& peer) {
        ASSERT_GT(peer.port(), 0) << "the peer did not start";
        kelcslogin_test::RemoteHandle(S(), peer.port(), startup_);
    }

    static ZabIconvStartupHandle startup_;
    std::unique_ptr<ZabServer> srvr_;
};

ZabIconvStartupHandle LoginRemote::startup_ = nullptr;

// For each level a peer that speaks just that level is started. The client works down the list
// until it is accepted, logs in with the agreed flag bits and logs off; both ends of the exchange
// are then compared.
TEST_F(LoginRemote, LoginAgreesOnEachLevelAndLogoffEndsTheSession) {
    for (size_t i = 0; i < std::size(kLevels); ++i) {
        const LevelBits& l = kLevels[i];
        SCOPED_TRACE(l.version);
        Peer peer("session", {"level=" + std::to_string(l.version)});
        Use(peer);
        S()->con_info.flags1 = ZAB_FLAGS1_NO_DATA_COMPRESS | ZAB_FLAGS1_LEVEL_2208;  // an old level bit goes
        ZabUser user{};
        ASSERT_EQ(ZabCS_ServerLogin(S(), "nora", "s3cret", &user), ZABCS_OKAY);
        // The level bits are replaced as a group and the others are kept: the 2208 bit set above
        // must not survive an agreement on 2207 or lower.
        EXPECT_EQ(S()->con_info.flags1, ZAB_FLAGS1_NO_DATA_COMPRESS | l.flags1);
        EXPECT_EQ(S()->con_info.flags2, l.flags2);
        // The user record is filled from the reply. The request carried the id as typed, which the
        // peer's note of "nora" shows further down.
        EXPECT_STREQ(user.userid, "NORA");
        EXPECT_EQ(user.passwd[0], '\0');
        ASSERT_NE(S()->sec_id, nullptr);
        EXPECT_STREQ(S()->sec_id->ids, "IN (7,1)");
        ASSERT_NE(S()->system, nullptr);
        EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
        EXPECT_EQ(S()->sec_id, nullptr);
        EXPECT_EQ(S()->system, nullptr);
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);  // the logoff closed the connection
        EXPECT_EQ(S()->con_info.flags1 & ZAB_FLAGS1_DISCONNECT, 0u);

        std::string tried;
        // Versions asked for up to and including the accepted one; for the third entry that is
        // 2219,2210,22014.
        for (size_t k = 0; k <= i; ++k) tried += (k ? "," : "") + std::to_string(kLevels[k].version);
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("tried"), tried);
        EXPECT_EQ(peer.Obs("userid"), "nora");
        EXPECT_EQ(peer.Obs("passwd"), "s3cret");
        EXPECT_EQ(peer.Obs("login_flags"), Hex(l.flags1) + "," + Hex(l.flags2));
        std::string funcs;
        // One version request (0) for each version tried, then the login (3) and the logoff (4).
        // For the third entry this gives 0,0,0,3,4.
        for (size_t k = 0; k <= i; ++k) funcs += "0,";
        EXPECT_EQ(peer.Obs("funcs"), funcs + "3,4");
    }
}

TEST_F(LoginRemote, SkipVersionSettingsAndTheStopAt2210) {
    // With "1" the first two versions are passed over and asking starts at 22014. With "0", an
    // empty value or no value it starts at 2219, and in the "0" and empty cases it jumps from 2210
    // straight to 2114, so a peer of level 2208 is used at 2114. The stop flag ends the asking
    // after 2210; together with "7" nothing is left to ask, shown as "-".
    struct Case {
        const char* env;  // null: unset
        uint32_t level;
        ZabClientFlags clnt_flags;
        ZabCS rc;
        const char* tried;
    } cases[] = {
        {"1", 2219, 0, ZABCS_OKAY, "22014"},
        {"1", 2114, 0, ZABCS_OKAY, "22014,2209,2208,2207,2114"},
        {"0", 2208, 0, ZABCS_OKAY, "2219,2210,2114"},
        {"", 210, 0, ZABCS_OKAY, "2219,2210,2114,210"},
        {nullptr, 2209, ZAB_CLNT_FLAGS_STOP_AT_2210, ZABCS_VERSION, "2219,2210"},
        {"7", 2209, ZAB_CLNT_FLAGS_STOP_AT_2210, ZABCS_VERSION, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "unset") + " " + std::to_string(c.level));
        if (c.env != nullptr) {
            setenv(ZABCSP_SKIP_VERSION_ENV, c.env, 1);
        } else {
            unsetenv(ZABCSP_SKIP_VERSION_ENV);
        }
        Peer peer("session", {"level=" + std::to_string(c.level), "idle=1"});
        Use(peer);
        // Set after Use, which prepares the handle, and before the login, which reads it for the
        // negotiation.
        S()->clnt_flags = c.clnt_flags;
        ZabUser user{};
        EXPECT_EQ(ZabCS_ServerLogin(S(), "nora", "s3cret", &user), c.rc);
        if (c.rc == ZABCS_OKAY) {
            EXPECT_EQ(ZabCS_ServerDisconnect(S()), ZABCS_OKAY);
            EXPECT_NE(S()->sec_id, nullptr);  // a disconnect keeps the session
        } else {
            // These are the level bits of the first flag word taken together; a failed negotiation
            // must leave none of them set.
            EXPECT_EQ(S()->con_info.flags1 & 0x50100000u, 0u);
        }
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("tried"), c.tried);
        // The disconnect kept the session records on the handle, so they are released here before
        // the next case sets the handle up again.
        ReleaseHandle(S());
    }
}

// The support request exists from level 2208 on. Asked without a login, it negotiates by itself
// but stops at 2208 instead of going further down.
TEST_F(LoginRemote, ServerSupportAsksNoLevelBelow2208) {
    for (uint32_t level : {2219u, 2208u, 2207u}) {
        SCOPED_TRACE(level);
        Peer peer("session", {"level=" + std::to_string(level)});
        Use(peer);
        // A value left from before, to show that success replaces it with the peer's answer and
        // that failure clears it to 0.
        S()->support = 0x99;
        const ZabCS rc = ZabCS_ServerSupport(S());
        if (level == 2207) {
            EXPECT_EQ(rc, ZABCS_VERSION);
            EXPECT_EQ(S()->support, 0u);
            EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);  // lets the peer end
        } else {
            EXPECT_EQ(rc, ZABCS_OKAY);
            EXPECT_EQ(S()->support, 0x5u);
            EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
        }
        EXPECT_EQ(peer.Result(), "ok");
        // Peers of level 2208 and 2207 see the same five requests: the first accepts the last of
        // them, the second refuses it and is never asked for 2207.
        EXPECT_EQ(peer.Obs("tried"), level == 2219 ? "2219" : "2219,2210,22014,2209,2208");
    }
}

TEST_F(LoginRemote, AFailedVersionRequestEndsTheNegotiationAndKeepsOtherBits) {
    // Nothing listens on the peer's port once it is gone: the first version request fails with a
    // connection error, which ends the negotiation.
    int port;
    {
        // The inner block ends the peer while its port number is kept, so the login below meets a
        // port nobody serves.
        Peer peer("session", {"level=2219", "idle=0.1"});
        port = peer.port();
        EXPECT_EQ(peer.Result(), "ok");
    }
    kelcslogin_test::RemoteHandle(S(), port, startup_);
    // Each flag word gets one level bit and one other bit. The failed login must remove the former
    // and keep the latter.
    S()->con_info.flags1 = ZAB_FLAGS1_NO_DATA_COMPRESS | ZAB_FLAGS1_LEVEL_2207;
    S()->con_info.flags2 = ZAB_FLAGS2_STORE_MODE | ZAB_FLAGS2_LEVEL_2210;
    ZabUser user{};
    EXPECT_EQ(ZabCS_ServerLogin(S(), "nora", "s3cret", &user), ZABCS_CONNECT);
    EXPECT_EQ(S()->con_info.flags1, ZAB_FLAGS1_NO_DATA_COMPRESS);
    EXPECT_EQ(S()->con_info.flags2, ZAB_FLAGS2_STORE_MODE);
}

// The message handler takes no arguments, so the handle to cancel and the count of calls are
// passed through these two globals. A test sets both before it installs RaiseCancel.
int g_raise_calls = 0;
ZabServer* g_raise_on = nullptr;
int RaiseCancel() {
    // Raises the cancel on the first call and leaves later calls without effect, so a cancel
    // cleared by the test is not raised anew.
    if (++g_raise_calls == 1) ZabCS_CancelRaise(g_raise_on);
    return 0;
}

// Calls the negotiation directly, without a login around it, to see the flag word it leaves: no
// level bits, the caller's bit kept, and the cancelled bit still set for the caller to find.
TEST_F(LoginRemote, ACancelDuringTheNegotiationIsKept) {
    Peer peer("session", {"level=2219", "idle=1"});
    Use(peer);
    g_raise_calls = 0;
    g_raise_on = S();
    S()->msg_hndlr = RaiseCancel;
    S()->con_info.flags1 = ZAB_FLAGS1_NO_DATA_COMPRESS;
    EXPECT_EQ(ZabCSP_Version(S(), 0, 0), ZABCS_CANCEL);
    EXPECT_EQ(S()->con_info.flags1, ZAB_FLAGS1_NO_DATA_COMPRESS | ZAB_FLAGS1_CANCELLED);
    EXPECT_EQ(ZabCS_IsCancelled(S()), 1);
    ZabCS_CancelClear(S());
    // TearDown still works with this handle, so the handler is taken off first.
    S()->msg_hndlr = nullptr;
}

// Both the user id and the password are refused at 21 characters.
TEST_F(LoginRemote, OverlongIdsAreRefusedBeforeAnythingIsSent) {
    Peer peer("session", {"level=2219", "idle=0.5"});
    Use(peer);
    ZabUser user{};
    EXPECT_EQ(ZabCS_ServerLogin(S(), std::string(21, 'A').c_str(), "pw", &user), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", std::string(21, 'p').c_str(), &user), ZABCS_PERMISSIONS);
    // Not even a version request was sent, so the lengths are checked ahead of the negotiation.
    EXPECT_EQ(peer.Obs("funcs"), "-");
}

// A timed-out session can be closed but not used. Disconnecting keeps the session and its
// timed-out mark; logging off clears both, even when it has to open a new connection to do so.
TEST_F(LoginRemote, LogoffAndDisconnectOfATimedOutSession) {
    {
        Peer peer("session", {"level=2219"});
        Use(peer);
        ZabUser user{};
        ASSERT_EQ(ZabCS_ServerLogin(S(), "nora", "s3cret", &user), ZABCS_OKAY);
        // Sets the mark by hand instead of waiting for a real timeout.
        S()->con_info.flags1 |= ZAB_FLAGS1_TIMED_OUT;
        EXPECT_EQ(ZabCS_ServerSupport(S()), ZABCS_TIMEOUT);
        EXPECT_EQ(ZabCS_ServerDisconnect(S()), ZABCS_OKAY);
        EXPECT_NE(S()->con_info.flags1 & ZAB_FLAGS1_TIMED_OUT, 0u);  // still timed out
        EXPECT_NE(S()->sec_id, nullptr);
        // The refused support request does not show up here: it was turned down before reaching
        // the peer. The 5 is the disconnect.
        EXPECT_EQ(peer.Obs("funcs"), "0,3,5");
    }
    Peer peer("session", {"level=2219"});
    // Changes the port on the existing handle instead of calling Use, because the timed-out
    // session on it is what the logoff below is about.
    S()->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(peer.port());
    S()->con_info.u.net.init = 0;
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
    EXPECT_EQ(S()->con_info.flags1 & ZAB_FLAGS1_TIMED_OUT, 0u);
    EXPECT_EQ(S()->sec_id, nullptr);
    // The new connection carries the logoff alone, with no fresh negotiation or login before it.
    EXPECT_EQ(peer.Obs("funcs"), "4");
}

// ======== Local ========

std::string Hash(const char* passwd, const char* salt) {
    // crypt_r keeps its working state here, starting from zero, instead of in a shared static
    // buffer.
    crypt_data data{};
    const char* h = crypt_r(passwd, salt, &data);
    // The result lies inside data, so it is copied into a string before the function returns. A
    // null result, which reports a failure, becomes an empty string.
    return h != nullptr ? h : "";
}

// One catalog user for the local tests. The password is written unchanged, so a test user can also
// be given text that is not a hash at all.
struct Seeded {
    const char* userid;
    ZabId uid;
    std::string passwd;   // stored as is
    int64_t pw_age_days;  // -1: never changed
    ZabDateType time_out;
};

// Builds a catalog with a system record, five users and two groups, then opens a local handle on
// it. Messages go to a file in the temporary directory, which the tests search for login and
// logoff lines.
class LoginLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = kelcslogin_test::MakeTree(tmp_);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");  // the logger appends to an existing console only
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        const ZabDateType now = ZabDate_GetCurrent('Z');
        // Each user stands for a case: NORA is in order and has a time-out of her own, SHORT has
        // no valid hash, MIXED has a hash of a mixed-case password, OLD changed the password 100
        // days ago and NEVER not at all. The hashes of the others are made from upper-case text,
        // because under mask 0 the login upper-cases what was typed.
        const std::vector<Seeded> users = {
            {"NORA", 7, Hash("S3CRET", "ab"), 1, 600}, {"SHORT", 9, "ab", 1, 0},
            {"MIXED", 10, Hash("MiXeD", "cd"), 1, 0},  {"OLD", 11, Hash("PW", "ef"), 100, 0},
            {"NEVER", 12, Hash("PW", "gh"), -1, 0},
        };
        ASSERT_EQ(kelcslogin_test::Seed(
                      root_,
                      [&](ZabServer* s) {
                          // The usual settings: ids and passwords are upper-cased, and a password
                          // expires after 90 days.
                          ZabCS rc = SetSystem(s, 0, 90);
                          for (const Seeded& u : users) {
                              ZabUser rec{};
                              std::strcpy(rec.userid, u.userid);
                              rec.uid = u.uid;
                              std::strcpy(rec.passwd, u.passwd.c_str());
                              rec.admin = 0x20;
                              rec.time_out = u.time_out;
                              // A stored 0 stands for a password that was never changed. Otherwise
                              // the date is now less the given days, in the same 'Z' form that now
                              // was read in.
                              rec.last_pw_chng = u.pw_age_days < 0
                                                     ? 0
                                                     : ZabDate_DateAdd(now, -static_cast<int>(u.pw_age_days),
                                                                       0, 0, 0, 0, 0, 'Z');
                              if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(s, &rec);
                          }
                          // NORA belongs to both groups, which is where the 1 and 2 behind her own
                          // 7 in the id list come from.
                          for (ZabId gid : {1, 2}) {
                              ZabGroup g{};
                              g.gid = gid;
                              std::snprintf(g.name, sizeof g.name, "G%d", gid);
                              ZabUser nora{};
                              std::strcpy(nora.userid, "NORA");
                              nora.uid = 7;
                              if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(s, &g);
                              if (rc == ZABCS_OKAY) rc = ZabDB_UserAddToGroup(s, &nora, &g);
                          }
                          return rc;
                      }),
                  ZABCS_OKAY);
        kelcslogin_test::LocalHandle(S(), root_);
    }
    void TearDown() override {
        ReleaseHandle(S());
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    // Static, so that a Seed callback can use it with the server it is given. It writes the whole
    // record: the values not passed in are set to the same constants each time.
    static ZabCS SetSystem(ZabServer* s, ZabSystemMask mask, int32_t passwd_exp) {
        ZabSystem sys{};
        sys.passwd_exp = passwd_exp;
        sys.passwd_min_len = 2;
        sys.time_out = 0;
        sys.syslog_mask = 0xff;
        sys.sys_mask = mask;
        return ZabDB_SystemUpdate(s, &sys);
    }
    // Changes the settings in the catalog while the test's own handle is open. The next login
    // works with the new record, which PasswordExpiry depends on when it keeps one handle through
    // its cases.
    void System(ZabSystemMask mask, int32_t passwd_exp) {
        ASSERT_EQ(kelcslogin_test::Seed(root_, [&](ZabServer* s) { return SetSystem(s, mask, passwd_exp); }),
                  ZABCS_OKAY);
    }
    ZabServer* S() { return &srvr_; }
    // Reads the file anew, so the result holds what has been logged up to this call.
    std::string Console() { return kel_test::ReadFile(console_); }

    kel_test::TempDir tmp_{"kelcslogin"};
    std::string root_;
    std::string console_;
    ZabServer srvr_{};
};

// Runs good and bad logins on one handle and checks that a good one leaves a full session and a
// bad one leaves none.
TEST_F(LoginLocal, PasswordsAgainstStoredHashes) {
    struct Case {
        const char* userid;
        const char* passwd;
        ZabCS rc;
    } cases[] = {
        {"NORA", "s3cret", ZABCS_OKAY},  // upper-cased before hashing, like the stored one
        {"nora", "S3CRET", ZABCS_OKAY},  // the user id too
        {"NORA", "s3cre", ZABCS_PERMISSIONS},
        {"NORA", "", ZABCS_PERMISSIONS},
        {"NORA", nullptr, ZABCS_PERMISSIONS},
        {"SHORT", "", ZABCS_PERMISSIONS},  // "ab" is no hash: nothing matches it
        {"SHORT", "anything", ZABCS_PERMISSIONS},
        {"MIXED", "MiXeD", ZABCS_PERMISSIONS},  // the mask upper-cases it: another hash
        {"NOBODY", "pw", ZABCS_PERMISSIONS},
        {nullptr, nullptr, ZABCS_PERMISSIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userid ? c.userid : "(null)") + "/" + (c.passwd ? c.passwd : "(null)"));
        ZabUser user{};
        const ZabCS rc = ZabCS_ServerLogin(S(), c.userid, c.passwd, &user);
        EXPECT_EQ(rc, c.rc);
        // The stored hash must not come back to the caller, whatever the outcome.
        EXPECT_EQ(user.passwd[0], '\0');
        if (rc == ZABCS_OKAY) {
            ASSERT_NE(S()->sec_id, nullptr);
            ASSERT_NE(S()->system, nullptr);
            EXPECT_EQ(S()->sec_id->uid, user.uid);
            EXPECT_EQ(S()->sec_id->admin, 0x20);
            EXPECT_EQ(user.id_perms, 3);
            EXPECT_STREQ(S()->msg_info.userid, user.userid);
            // Ends the session so that the next case starts without one; a refused login could not
            // otherwise be seen to leave sec_id null.
            EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
        } else {
            EXPECT_EQ(S()->sec_id, nullptr);
            EXPECT_EQ(S()->system, nullptr);
        }
    }
    const std::string console = Console();
    EXPECT_NE(console.find("Login: client-7"), std::string::npos) << console;
    EXPECT_NE(console.find("Failed login: client-7"), std::string::npos) << console;
    EXPECT_NE(console.find("Logoff"), std::string::npos) << console;
}

// Bit 0x2 keeps the case of the password and bit 0x1 that of the user id. With 0x1 the typed
// "nora" still finds the catalog's NORA, but the session then carries the id as typed.
TEST_F(LoginLocal, TheSystemMaskKeepsCase) {
    struct Case {
        ZabSystemMask mask;
        const char* userid;
        const char* passwd;
        ZabCS rc;
        const char* logged_as;
    } cases[] = {
        {0x2, "MIXED", "MiXeD", ZABCS_OKAY, "MIXED"},
        {0x2, "MIXED", "MIXED", ZABCS_PERMISSIONS, ""},
        {0x2, "nora", "S3CRET", ZABCS_OKAY, "NORA"},
        {0x3, "nora", "S3CRET", ZABCS_OKAY, "nora"},  // the id as typed
        {0x3, "NORA", "s3cret", ZABCS_PERMISSIONS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + " " + c.userid + "/" + c.passwd);
        // An expiry of -1 turns expiry off, so the return code depends on the case rules alone.
        System(c.mask, -1);
        ZabUser user{};
        EXPECT_EQ(ZabCS_ServerLogin(S(), c.userid, c.passwd, &user), c.rc);
        if (c.rc == ZABCS_OKAY) {
            EXPECT_STREQ(user.userid, c.logged_as);
        }
        // Starts over with a fresh handle in place of a logoff, which also works after the refused
        // cases.
        ReleaseHandle(S());
        kelcslogin_test::LocalHandle(S(), root_);
    }
}

// A limit of 0 asks for a change on each login and -1 on none. Otherwise the age counts: OLD, at
// 100 days, is past a limit of 90 but within 200, and NORA, at one day, is within 90. A password
// never changed counts as expired as soon as there is a limit.
TEST_F(LoginLocal, PasswordExpiry) {
    struct Case {
        int32_t passwd_exp;
        const char* userid;
        ZabCS rc;
    } cases[] = {
        {0, "NORA", ZABCS_PASSWD_CHNG}, {-1, "OLD", ZABCS_OKAY},          {-1, "NEVER", ZABCS_OKAY},
        {90, "OLD", ZABCS_PASSWD_CHNG}, {90, "NEVER", ZABCS_PASSWD_CHNG}, {90, "NORA", ZABCS_OKAY},
        {200, "OLD", ZABCS_OKAY},       {0, "NEVER", ZABCS_PASSWD_CHNG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.passwd_exp) + " " + c.userid);
        System(0, c.passwd_exp);
        ZabUser user{};
        // OLD and NEVER share a password; typed as "pw" it is upper-cased to the "PW" that was
        // hashed.
        const char* pw = std::strcmp(c.userid, "NORA") == 0 ? "s3cret" : "pw";
        EXPECT_EQ(ZabCS_ServerLogin(S(), c.userid, pw, &user), c.rc);
        // The session is open in both cases.
        EXPECT_NE(S()->sec_id, nullptr);
        EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
    }
    EXPECT_NE(Console().find("Login: client-7"), std::string::npos);
}

TEST_F(LoginLocal, RefusedIdsAndPasswords) {
    const std::string long_id(21, 'N');
    const std::string long_pw(21, 'p');
    // One id that is too long, then ids with a bracket, an equals sign or a control character at
    // different values, including a line feed and 0x7f. They are refused before a session or
    // system record is attached to the handle.
    const char* ids[] = {long_id.c_str(), "NO[RA", "NO]RA", "NO=RA", "NO\x01RA", "NO\nRA", "NO\x7fRA"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        ZabUser user{};
        EXPECT_EQ(ZabCS_ServerLogin(S(), id, "s3cret", &user), ZABCS_PERMISSIONS);
        EXPECT_EQ(S()->sec_id, nullptr);
        EXPECT_EQ(S()->system, nullptr);
    }
    ZabUser user{};
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", long_pw.c_str(), &user), ZABCS_PERMISSIONS);
    // A trusted handle does not let such ids through either.
    S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
    // The check of the id comes before the trusted bit is considered.
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NO[RA", "", &user), ZABCS_PERMISSIONS);
}

// A trusted handle logs in with a wrong password and an id that is not in the catalog. The session
// gets admin value 0x4, uid 0 and no id list.
TEST_F(LoginLocal, TrustedHandles) {
    S()->con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
    ZabUser user{};
    // Leftovers from an earlier use of the record, which the login must clear and not pass on as
    // this user's data.
    user.uid = 99;
    std::strcpy(user.name, "left over");
    System(0, 0);  // no expiry for trusted logins
    EXPECT_EQ(ZabCS_ServerLogin(S(), "ops", "wrong", &user), ZABCS_OKAY);
    EXPECT_STREQ(user.userid, "OPS");
    EXPECT_EQ(user.uid, 0);
    EXPECT_EQ(user.name[0], '\0');
    ASSERT_NE(S()->sec_id, nullptr);
    EXPECT_EQ(S()->sec_id->admin, 0x4);
    EXPECT_EQ(S()->sec_id->ids, nullptr);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);

    // On a server-side session the flag words come from the peer: the bit is not honoured.
    S()->con_info.flags1 |= ZAB_FLAGS1_SERVER_SESSION;
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "wrong", &user), ZABCS_PERMISSIONS);
    // Limit 0 from above now applies, so even the right password asks for a change: with the
    // server-session bit set, the handle goes through the full catalog check.
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_PASSWD_CHNG);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
    EXPECT_NE(S()->system, nullptr);  // a server-side session keeps its system record
}

// The client's system and the unified flag are just what the caller says about itself, so neither
// may replace the password check or the expiry check.
TEST_F(LoginLocal, ADeclaredClientSystemSkipsNoCheck) {
    S()->os_clnt.os = ZAB_OS_LUNT_MULV;
    S()->con_info.flags2 |= ZAB_FLAGS2_UNIFIED_MULV;
    ZabUser user{};
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "wrong", &user), ZABCS_PERMISSIONS);
    // Until now the limit was 90 and NORA would have passed; 0 makes it visible that the expiry
    // check still runs.
    System(0, 0);
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_PASSWD_CHNG);
    // Nor does a unified-login bit set by the caller rather than by the unified login itself.
    S()->con_info.flags1 |= ZAB_FLAGS1_UNIFIED_LOGIN;
    // The session from the login before is still open, and the wrong password is refused all the
    // same.
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "wrong", &user), ZABCS_PERMISSIONS);
}

TEST_F(LoginLocal, TheIdListNamesEveryGroupOfTheUser) {
    ZabUser user{};
    ASSERT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_OKAY);
    ASSERT_NE(S()->sec_id, nullptr);
    // The user's own id comes first, then the groups in ascending order, written as a condition
    // that can go straight into a query.
    EXPECT_STREQ(S()->sec_id->ids, "IN (7,1,2)");
    EXPECT_EQ(S()->sec_id->usr_time_out, 600);
    EXPECT_EQ(S()->sec_id->last_used != 0, true);  // the request's end stamps it
    // A second login on the handle replaces the first one's records.
    ASSERT_EQ(ZabCS_ServerLogin(S(), "NEVER", "pw", &user), ZABCS_PASSWD_CHNG);
    // NEVER is in no group, so the list is down to the one id and keeps nothing of NORA's.
    EXPECT_STREQ(S()->sec_id->ids, "IN (12)");
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);

    // Far more groups than an 8 KB list holds.
    constexpr int kGroups = 850;
    std::string want = "IN (7,1,2";
    ASSERT_EQ(kelcslogin_test::Seed(root_,
                                    [&](ZabServer* s) {
                                        ZabCS rc = ZABCS_OKAY;
                                        ZabUser nora{};
                                        std::strcpy(nora.userid, "NORA");
                                        nora.uid = 7;
                                        for (int i = 0; i < kGroups && rc == ZABCS_OKAY; ++i) {
                                            ZabGroup g{};
                                            // Nine digits each make the list long with few groups:
                                            // 850 ids with their commas take 8500 characters, and
                                            // the start and the closing bracket bring it to 8510.
                                            // The ids ascend, so the expected list can be built in
                                            // the same order.
                                            g.gid = 100000000 + i;
                                            std::snprintf(g.name, sizeof g.name, "BIG%d", i);
                                            rc = ZabDB_GroupAdd(s, &g);
                                            if (rc == ZABCS_OKAY) rc = ZabDB_UserAddToGroup(s, &nora, &g);
                                        }
                                        return rc;
                                    }),
              ZABCS_OKAY);
    for (int i = 0; i < kGroups; ++i) want += "," + std::to_string(100000000 + i);
    want += ")";
    ASSERT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_OKAY);
    // Guards the test itself: with fewer or shorter ids it would no longer go past 8 KB and would
    // prove nothing.
    ASSERT_GT(want.size(), 8192u);
    EXPECT_EQ(S()->sec_id->ids, want);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
}

// With the exit flag set, a login asks the exit first. It can accept, refuse, demand a new
// password or pass the decision on to the catalog, and the cases cover these outcomes.
TEST_F(LoginLocal, TheSecurityExitDecidesOrLeavesTheCheckToTheCatalog) {
#ifndef KELCSLOGIN_EXITS_STAGED
    GTEST_SKIP() << "the stand-in exits are staged only with KEL_STAGE";
#endif
    // The stand-in exit knows "alice" (it decides), "val" (the catalog checks) and "chg" (must
    // change); ids and passwords keep their case so that they reach it as typed.
    ASSERT_EQ(kelcslogin_test::Seed(root_,
                                    [](ZabServer* s) {
                                        ZabCS rc = SetSystem(s, 0x3, -1);
                                        // The hash for alice belongs to a different password than
                                        // the one the exit accepts. Whichever password gets in
                                        // therefore shows who made the decision.
                                        const std::pair<const char*, std::string> users[] = {
                                            {"alice", Hash("other", "ij")},
                                            {"val", Hash("pw", "kl")},
                                            {"chg", Hash("pw", "mn")}};
                                        // Starts above the ids 7 to 12 that SetUp has already
                                        // given out.
                                        ZabId uid = 30;
                                        for (const auto& [id, hash] : users) {
                                            ZabUser u{};
                                            std::strcpy(u.userid, id);
                                            u.uid = uid++;
                                            std::strcpy(u.passwd, hash.c_str());
                                            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(s, &u);
                                        }
                                        return rc;
                                    }),
              ZABCS_OKAY);
    struct Case {
        const char* userid;
        const char* passwd;
        ZabCS rc;
    } cases[] = {
        {"alice", "secret", ZABCS_OKAY},        // the exit's word stands over the stored hash
        {"alice", "other", ZABCS_PERMISSIONS},  // and so does its refusal
        {"val", "pw", ZABCS_OKAY},              // left to the catalog, which checks the hash
        {"chg", "pw", ZABCS_PASSWD_CHNG},
        {"nobody", "pw", ZABCS_PERMISSIONS},
    };
    S()->con_info.flags1 |= ZAB_FLAGS1_SECURITY_EXIT;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userid) + "/" + c.passwd);
        ZabUser user{};
        EXPECT_EQ(ZabCS_ServerLogin(S(), c.userid, c.passwd, &user), c.rc);
        // The login must leave the flag on the handle, or the following cases would bypass the
        // exit.
        EXPECT_NE(S()->con_info.flags1 & ZAB_FLAGS1_SECURITY_EXIT, 0u);
        // Covers the demand for a new password as well as success, since both can leave a session
        // open; a refusal leaves nothing to log off.
        if (S()->sec_id != nullptr) {
            EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
        }
    }
}

// The local counterpart of the remote timed-out test. The disconnect keeps the mark and further
// requests are refused; the logoff clears it and frees the records, after which the same handle
// takes a new login.
TEST_F(LoginLocal, LogoffOfATimedOutSessionAndLoginAgain) {
    ZabUser user{};
    ASSERT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_OKAY);
    S()->con_info.flags1 |= ZAB_FLAGS1_TIMED_OUT;
    EXPECT_EQ(ZabCS_ServerDisconnect(S()), ZABCS_OKAY);
    EXPECT_NE(S()->con_info.flags1 & ZAB_FLAGS1_TIMED_OUT, 0u);
    EXPECT_EQ(ZabCS_ServerSupport(S()), ZABCS_TIMEOUT);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
    EXPECT_EQ(S()->con_info.flags1 & (ZAB_FLAGS1_TIMED_OUT | ZAB_FLAGS1_DISCONNECT), 0u);
    EXPECT_EQ(S()->sec_id, nullptr);
    EXPECT_EQ(S()->system, nullptr);
    // The logoff of a timed-out session is logged with a text of its own.
    EXPECT_NE(Console().find("Logoff Timeout"), std::string::npos);
    EXPECT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
}

// The two flags are separate, one for each message. The console file starts empty in each test, so
// finding neither word shows that nothing was written for this session.
TEST_F(LoginLocal, MessagesCanBeSwitchedOff) {
    S()->con_info.flags1 |= ZAB_FLAGS1_NO_LOGIN_MSG | ZAB_FLAGS1_NO_LOGOFF_MSG;
    ZabUser user{};
    ASSERT_EQ(ZabCS_ServerLogin(S(), "NORA", "s3cret", &user), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ServerLogoff(S()), ZABCS_OKAY);
    EXPECT_EQ(Console().find("Login"), std::string::npos);
    EXPECT_EQ(Console().find("Logoff"), std::string::npos);
}

TEST_F(LoginLocal, AUnifiedLoginFailsWithoutASecurityMechanism) {
    ZabUser user{};
    EXPECT_EQ(ZabCS_ServerUnifiedLogin(S(), &user), ZABCS_FAILED);
    EXPECT_EQ(S()->sec_id, nullptr);
    // The failed attempt must not leave the unified-login bit behind, as a later request on the
    // handle would still carry it.
    EXPECT_EQ(S()->con_info.flags1 & ZAB_FLAGS1_UNIFIED_LOGIN, 0u);
}

}  // namespace
