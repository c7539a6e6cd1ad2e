// Sessions of the client services: logon and logoff against a local server over a small catalog
// written by the test, and over TCP/IP against the scripted archive server
// (tests/cs/peer/xport_peer.py); failed logons that leave nothing behind, the logon exit, refused
// inputs, the state queries, modes and the cancel from another thread.
#include <crypt.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);  // the sanitizer's heap counter
#endif

#include "../../src/com/kelcsvp.h"
#include "cs/peer/kelpeer.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"

extern char** environ;

namespace {

// ======== The scripted archive server ========

// Its output is drained as it comes, so that a long conversation never blocks it on a full pipe;
// a minute without a line from it ends the wait.
class Peer : public kelpeer::ScriptPeer {
  public:
    Peer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("xport_peer.py"), scenario, args, {60000, 60000, true}) {}
};

// ======== The library and the local catalog ========

CsvInitInfo Info() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = i.SupportNotes = i.SupportLogicalViews = 1;
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    std::strcpy(i.CharForToday, "T");
    return i;
}

std::string Hash(const char* passwd, const char* salt) {
    crypt_data data{};
    const char* h = crypt_r(passwd, salt, &data);
    return h != nullptr ? h : "";
}

size_t SessionCount() {
    size_t n = 0;
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext) ++n;
    return n;
}

size_t ServerNameCount() {
    size_t n = 0;
    for (_CommonServerInternalServerName* s = pServerNameFirst; s != nullptr; s = s->pNext) ++n;
    return n;
}

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// The users of the catalog: (id, uid, password, administrator bits, days since the last change).
struct SeedUser {
    const char* userid;
    ZabId uid;
    const char* passwd;
    ZabUsrAdmin admin;
    int pw_age_days;
};
constexpr SeedUser kUsers[] = {
    {"NORA", 7, "S3CRET", 0x20, 1},
    {"ADMIN", 8, "ROOTPW", 0x4 | 0x40 | 0x1, 1},
    {"CLERK", 9, "CLERKPW", 0x40 | 0x80 | 0x10, 1},
    {"OLD", 11, "OLDPW", 0x2 | 0x8, 400},  // past the 90 days: must change it
};

class CsvSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        CsvInitInfo i = Info();
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        ZabDate_SetInfo(nullptr);
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // Writes the users and system parameters with the local database's own calls.
    ZabCS Seed() {
        ZabServer s{};
        std::strcpy(s.name, "SEED");
        std::strcpy(s.instance_name, "SEED");
        s.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
        s.con_info.u.local.uid = getuid();
        s.con_info.u.local.gid = getgid();
        s.os_srvr = {ZAB_OS_LINUX, 819};
        char section[64];
        ZabCFG_GetSectionName("SEED", section, sizeof section);
        ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root_.c_str(),
                                                &s.con_info.u.local.yb_cfg);
        ZabCS rc = ZabDB_Startup(&s);
        if (rc == ZABCS_OKAY) {
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            sys.syslog_mask = 0xff;
            rc = ZabDB_SystemUpdate(&s, &sys);
            const ZabDateType now = ZabDate_GetCurrent('Z');
            for (const SeedUser& u : kUsers) {
                ZabUser rec{};
                std::strcpy(rec.userid, u.userid);
                rec.uid = u.uid;
                std::strcpy(rec.passwd, Hash(u.passwd, "ab").c_str());
                std::strcpy(rec.name, "Name of ");
                std::strcat(rec.name, u.userid);
                rec.admin = u.admin;
                rec.last_pw_chng = ZabDate_DateAdd(now, -u.pw_age_days, 0, 0, 0, 0, 0, 'Z');
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            }
            ZabDB_Shutdown(&s);
        }
        free(s.con_info.u.local.yb_cfg);
        free(s.sec_id);
        return rc;
    }

    CsvRtn LogonL(const char* user, const char* pw, CsvServer** h, const char* host = "LOCALARCH") {
        return CsvLogon(const_cast<char*>(host), const_cast<char*>("localhost"), const_cast<char*>(user),
                        const_cast<char*>(pw), 'L', 0, root_.data(), h);
    }
    CsvRtn LogonT(Peer& peer, const char* user, const char* pw, CsvServer** h, const char* host = "REMOTE") {
        return CsvLogon(const_cast<char*>(host), const_cast<char*>("127.0.0.1"), const_cast<char*>(user),
                        const_cast<char*>(pw), 'T', peer.port(), nullptr, h);
    }

    kel_test::TempDir tmp_{"kelcsvlogon"};
    std::string root_;
    std::string console_;
};

CsvServer* const kUntouched = reinterpret_cast<CsvServer*>(0x1);

// ======== Local server ========

TEST_F(CsvSessions, EachUserOfTheLocalCatalog) {
    struct Case {
        const char* userid;
        const char* passwd;
        CsvRC rc;
        CsvUserType type;
    } cases[] = {
        {"nora", "s3cret", CSV_RC_OKAY, 0},       // 0x20 maps to no client bit
        {"ADMIN", "rootpw", CSV_RC_OKAY, 0x4},    // 0x4 stands alone
        {"CLERK", "clerkpw", CSV_RC_OKAY, 0x70},  // 0x10, and 0x40, 0x80 give 0x20, 0x40
        {"OLD", "oldpw", CSV_RC_PASSWORD_CHANGE, 0xA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userid);
        CsvServer* h = kUntouched;
        const CsvRtn r = LogonL(c.userid, c.passwd, &h);
        ASSERT_EQ(r.RC, c.rc);
        EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_MESSAGE);
        ASSERT_NE(h, kUntouched);
        _CommonServerInternalServer* rec = CsServerOf(h);
        EXPECT_EQ(static_cast<void*>(rec), static_cast<void*>(h));  // one allocation
        EXPECT_EQ(h->pUserData, nullptr);
        EXPECT_TRUE(CsvLoggedOn(h));
        EXPECT_TRUE(CsvLoggedOnToLocalServer(h));
        EXPECT_EQ(rec->UserInfo.UserType, c.type);
        EXPECT_STREQ(rec->UserInfo.pUserID, c.userid[0] == 'n' ? "NORA" : c.userid);
        EXPECT_EQ(rec->UserInfo.pName, rec->User.name);
        EXPECT_EQ(std::string(rec->UserInfo.pName).rfind("Name of ", 0), 0u);
        EXPECT_EQ(rec->UserInfo.pDefaultPrinter, nullptr);
        EXPECT_EQ(r.Msg.pMsgData, rec->MsgSubs);
        // The local connection: its name, its profile text, this process's ids.
        ZabServer* s = CsvGetSpecialServerInfo(h);
        EXPECT_EQ(s, &rec->Server);
        EXPECT_EQ(s->con_info.type, ZAB_CONNECT_TYPE_LOCAL);
        EXPECT_STREQ(s->con_info.u.local.yb_name, "LOCAL");
        EXPECT_EQ(s->con_info.u.local.uid, getuid());
        EXPECT_EQ(s->con_info.u.local.gid, getgid());
        ASSERT_NE(s->con_info.u.local.yb_cfg, nullptr);
        char section[64];
        ZabCFG_GetSectionName("LOCALARCH", section, sizeof section);
        char dir[512] = "";
        ZabPROF_BufferGetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir,
                                              s->con_info.u.local.yb_cfg);
        EXPECT_EQ(dir, root_);
        EXPECT_EQ(s->clnt_flags, 1u);
        EXPECT_EQ(CsvGetServerOS(h), CSV_OS_LINUX);
        EXPECT_NE(rec->pSavedSubs, nullptr);
        EXPECT_EQ(SessionCount(), 1u);
        CsvLogoff(h, FALSE);
        EXPECT_EQ(SessionCount(), 0u);
    }
    EXPECT_EQ(ServerNameCount(), 1u);
    EXPECT_NE(kel_test::ReadFile(console_).find("Logoff"), std::string::npos);
}

TEST_F(CsvSessions, AWrongPasswordWritesNoHandle) {
    CsvServer* h = kUntouched;
    const CsvRtn r = LogonL("NORA", "wrong", &h);
    EXPECT_EQ(r.RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_USER_OR_PASS);
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(SessionCount(), 0u);
    ASSERT_NE(r.Msg.pOverrideText, nullptr);
    EXPECT_LT(std::strlen(r.Msg.pOverrideText), 1025u);
    const CsvRtn r2 = LogonL("NOBODY", "x", &h);
    EXPECT_EQ(r2.Msg.ID, CSV_MSG_INVALID_USER_OR_PASS);
    EXPECT_EQ(h, kUntouched);
}

TEST_F(CsvSessions, AThousandFailedLogonsLeaveNothingBehind) {
    CsvServer* h = kUntouched;
    for (int k = 0; k < 10; ++k) LogonL("NORA", "wrong", &h);
    const size_t before = HeapInUse();
    for (int k = 0; k < 1000; ++k) {
        const CsvRtn r = LogonL("NORA", "wrong", &h);
        ASSERT_EQ(r.RC, CSV_RC_NO_PERMISSION);
        ASSERT_EQ(r.Msg.ID, CSV_MSG_INVALID_USER_OR_PASS);
        // Everything the result points at can still be read.
        ASSERT_LT(std::strlen(r.Msg.pOverrideText), 1025u);
        for (int s = 0; s < CSV_MSG_SUBS; ++s) {
            if (r.Msg.pMsgData[s].Type == CSV_STRING && r.Msg.pMsgData[s].pData != nullptr) {
                ASSERT_LT(std::strlen(static_cast<char*>(r.Msg.pMsgData[s].pData)), 1280u);
            }
        }
    }
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(SessionCount(), 0u);
    EXPECT_EQ(ServerNameCount(), 0u);
    // Flat: the growth a thousand failures may leave is far below one record each.
    EXPECT_LT(HeapInUse(), before + 64 * 1024) << "heap grew from " << before;
}

TEST_F(CsvSessions, DisconnectOnlyThenLogonAgainLocally) {
    CsvServer* h = nullptr;
    ASSERT_EQ(LogonL("NORA", "s3cret", &h).RC, CSV_RC_OKAY);
    CsvLogoff(h, TRUE);
    EXPECT_EQ(SessionCount(), 0u);
    h = nullptr;
    ASSERT_EQ(LogonL("NORA", "s3cret", &h, "localarch").RC, CSV_RC_OKAY);
    CsvServer* h2 = nullptr;
    ASSERT_EQ(LogonL("CLERK", "clerkpw", &h2, "LocalArch").RC, CSV_RC_OKAY);
    EXPECT_EQ(CsServerOf(h)->pServerName, CsServerOf(h2)->pServerName);  // one entry, case-blind
    EXPECT_EQ(ServerNameCount(), 1u);
    EXPECT_EQ(SessionCount(), 2u);
    CsvLogoff(h, FALSE);
    // CsvTerm logs off what is left.
}

TEST_F(CsvSessions, RefusedInputsSendNothing) {
    const std::string long_name(255, 'n');
    struct Case {
        const char* what;
        const char* host;
        const char* hostname;
        CsvConnect connect;
        CsvNum port;
        const char* dir;
        const char* fill;
    } cases[] = {
        {"port below 0", "A", "127.0.0.1", 'T', -1, nullptr, "127.0.0.1"},
        {"port above 65535", "A", "127.0.0.1", 'T', 65536, nullptr, "127.0.0.1"},
        {"port far above", "A", "127.0.0.1", 'T', 0x10000 + 5, nullptr, "127.0.0.1"},
        {"server name", long_name.c_str(), "127.0.0.1", 'T', 0, nullptr, "127.0.0.1"},
        {"host name", "A", long_name.c_str(), 'T', 0, nullptr, long_name.c_str()},
        {"no directory", "A", "localhost", 'L', 0, nullptr, "localhost"},
        {"empty directory", "A", "localhost", 'L', 0, "", "localhost"},
        {"LF in directory", "A", "localhost", 'L', 0, "/tmp/x\nDIRECTORY=/etc", "localhost"},
        {"CR in directory", "A", "localhost", 'L', 0, "/tmp/x\r", "localhost"},
        {"tab in directory", "A", "localhost", 'L', 0, "/tmp/\tx", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsvServer* h = kUntouched;
        const CsvRtn r =
            CsvLogon(const_cast<char*>(c.host), const_cast<char*>(c.hostname), const_cast<char*>("NORA"),
                     const_cast<char*>("s3cret"), c.connect, c.port, const_cast<char*>(c.dir), &h);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
        EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_CANNOT_CONNECT);
        EXPECT_EQ(r.Msg.pMsgData[0].Type, CSV_STRING);
        const std::string fill(c.fill);
        EXPECT_EQ(static_cast<char*>(r.Msg.pMsgData[0].pData), fill.substr(0, 1279));
        EXPECT_EQ(h, kUntouched);
        EXPECT_EQ(SessionCount(), 0u);
    }
    EXPECT_EQ(kel_test::ReadFile(console_), "");  // no login was tried
}

TEST_F(CsvSessions, AUnifiedLogonWithoutASecurityMechanismLeavesNothing) {
    CsvServer* h = kUntouched;
    const CsvRtn r = CsvUnifiedLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"), 'L', 0,
                                     root_.data(), &h);
    EXPECT_NE(r.RC, CSV_RC_OKAY);
    EXPECT_NE(r.RC, CSV_RC_PASSWORD_CHANGE);
    EXPECT_NE(r.Msg.ID, CSV_MSG_NO_PERMISSION);  // a refusal reads as a wrong user or password
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(SessionCount(), 0u);
}

// The logon exit: its verdict and the handle the logoff exit gets back.
unsigned long gVerdict = 1;
std::vector<unsigned long> gLogoffs;
unsigned long LogonExit(const char* host, const char* user, const char*) {
    EXPECT_STREQ(host, "LOCALARCH");
    EXPECT_STREQ(user, "NORA");
    return gVerdict;
}
void LogoffExit(unsigned long handle) {
    gLogoffs.push_back(handle);
}

TEST_F(CsvSessions, TheLogonExitMayRefuse) {
    CsvSetExternalExits(LogonExit, LogoffExit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    struct Case {
        unsigned long verdict;
        CsvRC rc;
        CsvMsgID id;
    } cases[] = {
        {1, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE},
        {100, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE},
        {6, CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION},
        {3, CSV_RC_MISC_ERROR, CSV_MSG_SERVER_CANNOT_CONNECT},
        {0, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
        {31, CSV_RC_MISC_ERROR, CSV_MSG_EXT_SERVER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        gVerdict = c.verdict;
        gLogoffs.clear();
        CsvServer* h = kUntouched;
        const CsvRtn r = LogonL("NORA", "s3cret", &h);
        EXPECT_EQ(r.RC, c.rc);
        EXPECT_EQ(r.Msg.ID, c.id);
        if (c.rc == CSV_RC_OKAY) {
            ASSERT_NE(h, kUntouched);
            EXPECT_EQ(CsServerOf(h)->ExitLogonHandle, c.verdict);
            CsvLogoff(h, FALSE);
            EXPECT_EQ(gLogoffs, std::vector<unsigned long>{c.verdict});
        } else {
            // Logged off and freed at once; the result is the caller's to read.
            EXPECT_EQ(h, kUntouched);
            EXPECT_EQ(SessionCount(), 0u);
            EXPECT_EQ(gLogoffs.size(), c.verdict != 0 ? 1u : 0u);
            EXPECT_EQ(r.Msg.pOverrideText, nullptr);
            if (c.verdict == 3) {
                EXPECT_STREQ(static_cast<char*>(r.Msg.pMsgData[0].pData), "localhost");
            }
        }
    }
}

TEST_F(CsvSessions, QueriesAndModesOfASession) {
    CsvServer* h = nullptr;
    ASSERT_EQ(LogonL("NORA", "s3cret", &h).RC, CSV_RC_OKAY);
    _CommonServerInternalServer* rec = CsServerOf(h);
    // Support word.
    struct Support {
        uint32_t word;
        int type;
        CsvBool on;
    } support[] = {
        {0, 0, TRUE},      {0x1, 0, FALSE}, {0, 3, FALSE},       {0x8, 3, TRUE}, {0x200, 8, TRUE},
        {0x400, 9, FALSE}, {0, 9, TRUE},    {0xFFFF, 10, FALSE}, {0, 10, FALSE}, {0, -1, FALSE},
    };
    const uint32_t word = rec->Server.support;
    for (const Support& s : support) {
        rec->Server.support = s.word;
        EXPECT_EQ(CsvServerSupport(h, static_cast<CsvServerSupportTypes>(s.type)), s.on)
            << s.word << " " << s.type;
    }
    rec->Server.support = word;
    // Log id.
    CsvSetLogId(h, 4711);
    EXPECT_EQ(CsvGetLogId(h), 4711ul);
    CsvSetLogId(h, 1ul << 33);  // does not fit: ignored
    EXPECT_EQ(CsvGetLogId(h), 4711ul);
    CsvSetLogId(h, static_cast<unsigned long>(-7L));
    EXPECT_EQ(rec->Server.msg_info.log_id, -7);
    EXPECT_EQ(CsvGetLogId(h), static_cast<unsigned long>(-7L));
    // Connection modes on the session only.
    const uint32_t f1 = rec->Server.con_info.flags1;
    CsvSetServerCompressionMode(h, TRUE, FALSE);
    EXPECT_EQ(rec->Server.con_info.flags1 & 0x80080000u, 0x80000000u);
    CsvSetServerDisconnectMode(h, TRUE);
    EXPECT_NE(rec->Server.con_info.flags1 & ZAB_FLAGS1_DISCONNECT, 0u);
    CsvSetServerSingleNodeLogin(h, TRUE);
    EXPECT_NE(rec->Server.con_info.flags2 & 0x8u, 0u);
    EXPECT_EQ(ConnectionFlags1, 0u);
    CsvSetServerDisconnectMode(h, FALSE);
    CsvSetServerCompressionMode(h, TRUE, TRUE);
    CsvSetServerSingleNodeLogin(h, FALSE);
    EXPECT_EQ(rec->Server.con_info.flags1, f1);
    // No time-out.
    ASSERT_NE(rec->Server.sec_id, nullptr);
    CsvSetServerNoTimeOut(h);
    EXPECT_EQ(rec->Server.sec_id->last_used, INT64_MAX);
    EXPECT_EQ(rec->Server.sec_id->usr_time_out, 0);
    EXPECT_FALSE(CsvServerHasTimedout(h));
    // A local session has no network host name to be found by.
    EXPECT_EQ(CsvGetServer(const_cast<char*>("localhost"), const_cast<char*>("NORA")), nullptr);
    CsvLogoff(h, FALSE);
    EXPECT_FALSE(CsvLoggedOn(nullptr));
}

// The process defaults reach the connection of a later logon with a host name.
TEST_F(CsvSessions, ProcessDefaultsReachLaterLogons) {
    CsvSetServerCompressionMode(nullptr, FALSE, TRUE);
    CsvSetServerDebugMode(nullptr, TRUE);
    CsvServer* h = nullptr;
    ASSERT_EQ(LogonL("NORA", "s3cret", &h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsServerOf(h)->Server.con_info.flags1 & 0x800C0000u, 0x000C0000u);
    CsvLogoff(h, FALSE);
}

int gCancelExitCalls = 0;
void CancelExit() {
    ++gCancelExitCalls;
}

TEST_F(CsvSessions, ACancelFromAnotherThread) {
    CsvSetExternalExits(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, CancelExit);
    CsvServer* h = nullptr;
    ASSERT_EQ(LogonL("NORA", "s3cret", &h).RC, CSV_RC_OKAY);
    _CommonServerInternalServer* rec = CsServerOf(h);
    auto cancel = [&] { std::thread([h] { CsvCancelOperation(h); }).join(); };

    // Nothing runs: nothing changes.
    cancel();
    EXPECT_EQ(ZabCS_IsCancelled(&rec->Server), 0);
    EXPECT_FALSE(rec->HitlistSortCancelled);
    EXPECT_FALSE(rec->ExitOperationCancelled);
    EXPECT_EQ(gCancelExitCalls, 0);

    rec->CancellableOperationInProgress = TRUE;
    cancel();
    EXPECT_EQ(ZabCS_IsCancelled(&rec->Server), 1);  // the request layer sees the cancel
    EXPECT_FALSE(rec->HitlistSortCancelled);
    ZabCS_CancelClear(&rec->Server);
    rec->CancellableOperationInProgress = FALSE;

    rec->HitlistSortInProgress = TRUE;
    cancel();
    EXPECT_TRUE(rec->HitlistSortCancelled);
    EXPECT_EQ(ZabCS_IsCancelled(&rec->Server), 0);
    rec->HitlistSortInProgress = FALSE;

    rec->ExitOperationInProgress = TRUE;
    cancel();
    EXPECT_TRUE(rec->ExitOperationCancelled);
    EXPECT_EQ(gCancelExitCalls, 1);
    CsvLogoff(h, FALSE);
}

int gYields = 0;
void Yield() {
    ++gYields;
}

TEST_F(CsvSessions, YieldCallsTheCallersCallback) {
    EXPECT_EQ(CsYieldControlCallback(), 0);
    pYieldControlCallback = Yield;
    EXPECT_EQ(CsYieldControlCallback(), 0);
    EXPECT_EQ(gYields, 1);
}

// ======== TCP/IP through the scripted archive server ========

TEST_F(CsvSessions, RemoteLogonLogoffAndDisconnect) {
    {
        Peer peer("session", {"level=2219"});
        ASSERT_GT(peer.port(), 0);
        CsvServer* h = kUntouched;
        const CsvRtn r = LogonT(peer, "nora", "s3cret", &h);
        ASSERT_EQ(r.RC, CSV_RC_OKAY);
        ASSERT_NE(h, kUntouched);
        EXPECT_FALSE(CsvLoggedOnToLocalServer(h));
        EXPECT_TRUE(CsvLoggedOn(h));
        EXPECT_STREQ(CsServerOf(h)->UserInfo.pName, "Nora Jones");
        EXPECT_EQ(CsvGetServer(const_cast<char*>("127.0.0.1"), const_cast<char*>("NORA")), h);
        // The peer's system mask keeps the case of user ids.
        EXPECT_EQ(CsvGetServer(const_cast<char*>("127.0.0.1"), const_cast<char*>("nora")), nullptr);
        EXPECT_EQ(CsvGetServer(const_cast<char*>("127.0.0.2"), const_cast<char*>("NORA")), nullptr);
        CsvLogoff(h, FALSE);
        EXPECT_EQ(peer.Obs("funcs"), "0,3,4");
        EXPECT_EQ(peer.Obs("userid"), "nora");
        EXPECT_EQ(peer.Result(), "ok");
    }
    // Disconnect only: the logon stays alive on the server; a new logon connects anew.
    {
        Peer peer("session", {"level=2219"});
        CsvServer* h = nullptr;
        ASSERT_EQ(LogonT(peer, "nora", "s3cret", &h).RC, CSV_RC_OKAY);
        CsvLogoff(h, TRUE);
        EXPECT_EQ(SessionCount(), 0u);
        EXPECT_EQ(peer.Obs("funcs"), "0,3,5");
        EXPECT_EQ(peer.Result(), "ok");
    }
    Peer peer("session", {"level=2219"});
    CsvServer* h = nullptr;
    ASSERT_EQ(LogonT(peer, "nora", "s3cret", &h).RC, CSV_RC_OKAY);
    CsvLogoff(h, TRUE);
    EXPECT_EQ(peer.Obs("funcs"), "0,3,5");
}

TEST_F(CsvSessions, RemotePasswordChangeAndRefusal) {
    {
        Peer peer("session", {"level=2219", "rc=12"});
        CsvServer* h = kUntouched;
        const CsvRtn r = LogonT(peer, "nora", "s3cret", &h);
        EXPECT_EQ(r.RC, CSV_RC_PASSWORD_CHANGE);
        ASSERT_NE(h, kUntouched);
        EXPECT_TRUE(CsvLoggedOn(h));
        CsvLogoff(h, FALSE);
        EXPECT_EQ(peer.Result(), "ok");
    }
    Peer peer("session", {"level=2219", "rc=13", "idle=3"});
    CsvServer* h = kUntouched;
    const size_t before = HeapInUse();
    for (int k = 0; k < 1000; ++k) {
        const CsvRtn r = LogonT(peer, "nora", "wrong", &h);
        ASSERT_EQ(r.RC, CSV_RC_NO_PERMISSION);
        ASSERT_EQ(r.Msg.ID, CSV_MSG_INVALID_USER_OR_PASS);
        ASSERT_LT(std::strlen(r.Msg.pOverrideText), 1025u);
    }
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(SessionCount(), 0u);
    EXPECT_LT(HeapInUse(), before + 64 * 1024);
    std::string funcs;
    for (int k = 0; k < 1000; ++k) funcs += k == 0 ? "0,3" : ",0,3";
    EXPECT_EQ(peer.Obs("funcs"), funcs);  // one connection each, nothing else sent
}

TEST_F(CsvSessions, NoServerListening) {
    // A port nobody listens on: the connection fails, named by the server it went to.
    Peer peer("session", {"level=2219", "idle=1"});
    const int port = peer.port();
    ASSERT_GT(port, 0);
    peer.Result();  // the peer ends without a client
    CsvServer* h = kUntouched;
    const CsvRtn r = CsvLogon(const_cast<char*>("REMOTE"), const_cast<char*>("127.0.0.1"),
                              const_cast<char*>("nora"), const_cast<char*>("s3cret"), 'T', port, nullptr, &h);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_CANNOT_CONNECT);
    EXPECT_EQ(r.Msg.pMsgData[0].Type, CSV_STRING);
    EXPECT_NE(r.Msg.pMsgData[0].pData, nullptr);
    EXPECT_EQ(h, kUntouched);
}

}  // namespace
