// The client request engine against a scripted archive server on a loopback socket (the Python
// peer tests/cs/peer/xport_peer.py, which speaks the protocol from the server's end and reports
// what it saw): version negotiation, login, document query rows with their acknowledgement
// windows, a compressed retrieval, uploads, server failures, cancels, a silent server, a wrong
// response and a busy connection. The built-in socket module carries the bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cs/peer/kelpeer.h"
#include "kelcsdoc.h"
#include "kelxdrcs.h"
#include "kelxport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time comes from the steady clock, so a change of the wall clock cannot upset the time
// limits that the tests check.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---- The peer process ----

class Peer : public kelpeer::ScriptPeer {
  public:
    Peer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("xport_peer.py"), scenario, args) {}
};

// ---- The handle ----

struct LevelBits {
    // One protocol level with the two flag words that a handle carries once that level is agreed.
    // Agree() copies both words into con_info, and the flags steer what later requests expect.
    uint32_t version;
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
};
// The order is the order of negotiation, newest first, and the "tried" lists in the first test
// depend on it. It is not numeric: 22014 stands between 2210 and 2209. Going down the table, flags
// only drop out and none is added, for instance 0x145, 0x45, 0x5, 0x1, 0 in flags2.
constexpr LevelBits kLevels[] = {
    {2219, 0x50100000u, 0x145u}, {2210, 0x50100000u, 0x45u},
    {22014, 0x50100000u, 0x5u},  {2209, 0x50100000u, 0x1u},
    {2208, 0x50100000u, 0},      {2207, 0x10100000u, 0},
    {2114, 0x00100000u, 0},      {210, 0, 0},
};
LevelBits Level(uint32_t version) {
    for (const LevelBits& l : kLevels) {
        if (l.version == version) return l;
    }
    // An unlisted version yields all zeros, the same flags as level 210, so a mistyped number does
    // not fail here.
    return {};
}

// Zero-filled C allocation: pointers start null and strings empty, and the result must go back
// through free(), not delete. No constructor runs, so this suits plain C structs.
template <class T>
T* New() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Builds the group that the document tests share. The field order matters: index 0 is the string
// field, read through flds[i].str, and index 1 the integer, read through flds[i].i. OnRow and the
// tests that fill a ZabField pair rely on that. The caller owns the group and ends it with
// FreeGroup().
ZabApplGroup* MakeGroup() {
    auto* g = New<ZabApplGroup>();
    g->agid = 5;
    std::strcpy(g->name, "Statements");
    g->flds_num = 2;
    g->flds = static_cast<ZabFieldFixedInfo*>(std::calloc(2, sizeof(ZabFieldFixedInfo)));
    std::strcpy(g->flds[0].db_name, "acct");
    g->flds[0].type = 'S';
    g->flds[0].info.str.type = 'V';
    g->flds[0].info.str.len = 12;
    std::strcpy(g->flds[1].db_name, "num");
    g->flds[1].type = 'I';
    return g;
}
// The XDR release has to come first, because it reads the group to find what hangs from it. The
// struct itself came from calloc and is freed separately.
void FreeGroup(ZabApplGroup* g) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, g);
    std::free(g);
}

// Reproducible text that the tests compare with what the peer sent. For line numbers below one
// million each line is 54 bytes long, so Statement(40) is 2160 bytes and Statement(900) is 48600.
std::string Statement(int lines) {
    std::string s;
    char line[80];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "line %06d of the monthly statement, account %07lld\n", i,
                      static_cast<long long>(i) * 7919 * 7919 % 9999991);
        s += line;
    }
    return s;
}

// Each test gets a fresh handle, while the character conversion is started once for the suite. The
// usual order in a test is Connect() to aim the handle at a peer, Agree() to open the connection
// at a level, the request under test, then Drop(), and only then the peer's report.
class ClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }
    void SetUp() override {
        // Writing to a socket that the peer has closed would otherwise kill the whole test process
        // with SIGPIPE; ignored, it comes back as an error of the write.
        signal(SIGPIPE, SIG_IGN);
        // A conversation that goes wrong ends in seconds, not in the default five minutes.
        setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "10", 1);
        srvr_ = std::make_unique<ZabServer>();
        ZabServer* s = srvr_.get();
        s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
        std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
        s->os_clnt = {ZAB_OS_LINUX, 819};
        s->iconv_startup_hndl = startup_;
        std::strcpy(s->msg_info.userid, "NORA");
        // A known pattern with 63 in the last byte. The login test expects 127 there afterwards,
        // which shows that the server's id has replaced this one.
        for (int i = 0; i < 64; ++i) s->srvr_id[i] = static_cast<char>(i);
    }
    // The connection goes first, while the handle is still whole. What a login left behind is
    // released next: sec_id holds further allocations and needs the XDR release before its own
    // free, while system takes a single free. Both may be null if the test never logged in.
    void TearDown() override {
        Drop();
        ZabServer* s = srvr_.get();
        if (s->sec_id != nullptr) {
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabSecId>, s->sec_id);
            std::free(s->sec_id);
        }
        std::free(s->system);
        unsetenv(ZABXPORT_IDLE_TIMEOUT_ENV);
    }

    ZabServer* S() { return srvr_.get(); }
    // Opens nothing: it only aims the handle at the peer's port, and the next request connects.
    // The assertion leaves just this helper when it fails, so the calling test runs on.
    void Connect(Peer& peer) {
        ASSERT_GT(peer.port(), 0) << "the peer did not start";
        S()->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(peer.port());
        // Reset together with the port, because tests that loop over cases use one handle for
        // several peers, each on a port of its own.
        S()->con_info.u.net.init = 0;
    }
    // Asks for one level and takes its bits as the negotiation would.
    ZabCS Agree(uint32_t version) {
        // Bits from an earlier case must not influence the version request. They stay zero if the
        // level is refused or the request fails.
        S()->con_info.flags1 = 0;
        S()->con_info.flags2 = 0;
        const ZabCS rc = ZabXPORT_ClientRequest(S(), XPORT_VERSION, version);
        if (rc == ZABCS_OKAY) {
            S()->con_info.flags1 = Level(version).flags1;
            S()->con_info.flags2 = Level(version).flags2;
        }
        return rc;
    }
    // Closes whatever connection the handle keeps: a request that notices a cancel after sending
    // drops its connection without waiting for an answer.
    void Drop() {
        // The raised cancel makes the disconnect close without waiting. It must be cleared
        // afterwards, or the next request on this handle would end as cancelled. Calling this with
        // no connection open is allowed; TearDown() does so after every test that has already
        // dropped its own.
        ZabCS_CancelRaise(S());
        ZabXPORT_ClientRequest(S(), XPORT_SERVER_DISCONNECT);
        ZabCS_CancelClear(S());
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
        EXPECT_EQ(S()->con_info.u.net.cancel_mutex, nullptr);
    }
    // The field is a plain int that a request in another thread may be changing, hence the atomic
    // view for the read. It is 1 while a request holds the connection and 0 otherwise.
    int Busy() { return std::atomic_ref<int>(S()->con_info.u.net.active).load(); }

    static ZabIconvStartupHandle startup_;
    std::unique_ptr<ZabServer> srvr_;
};

ZabIconvStartupHandle ClientTest::startup_ = nullptr;

// ---- Version negotiation and login ----

TEST_F(ClientTest, VersionNegotiationFindsEachLevel) {
    struct Case {
        // The level at which the peer agrees, and the exact list of versions that it must have
        // been asked for up to then.
        uint32_t level;
        const char* tried;
    } cases[] = {
        {2219, "2219"},
        {2210, "2219,2210"},
        {22014, "2219,2210,22014"},
        {2208, "2219,2210,22014,2209,2208"},
        {2114, "2219,2210,22014,2209,2208,2207,2114"},
        {210, "2219,2210,22014,2209,2208,2207,2114,210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Peer peer("version", {"level=" + std::to_string(c.level)});
        Connect(peer);
        // Cleared in each case, so that a value left by the case before cannot pass for this
        // server's answer.
        S()->support = 0;
        ZabCS rc = ZABCS_VERSION;
        uint32_t agreed = 0;
        // The loop goes on only after ZABCS_VERSION. Any other result ends it, a connect failure
        // included, which is why rc is asserted after the loop and not just the level. For level
        // 2208 it takes five attempts.
        for (const LevelBits& l : kLevels) {
            rc = Agree(l.version);
            if (rc != ZABCS_VERSION) {
                agreed = l.version;
                break;
            }
            // A refused level leaves no connection behind.
            EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
        }
        ASSERT_EQ(rc, ZABCS_OKAY);
        EXPECT_EQ(agreed, c.level);
        EXPECT_NE(S()->con_info.u.net.pri_clnt, nullptr);  // the agreed connection stays
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_SUPPORT), ZABCS_OKAY);
        EXPECT_EQ(S()->support, (Level(c.level).flags1 & ZAB_FLAGS1_LEVEL_2208) ? 0x3u : 0u);
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("tried"), c.tried);
        // Every attempt uses a connection of its own, so the count is the number of commas plus
        // one: "2219,2210" means two connections.
        EXPECT_EQ(peer.Obs("connections"),
                  std::to_string(std::count(c.tried, c.tried + std::strlen(c.tried), ',') + 1));
    }
}

TEST_F(ClientTest, LoginFillsTheSessionAndKeepsOrClosesTheConnection) {
    struct Case {
        // A password that is due for a change still counts as a login: the session is filled and
        // the connection stays. A refusal closes it, and nothing more can be served on it.
        ZabCS rc;
        bool kept;
    } cases[] = {{ZABCS_OKAY, true}, {ZABCS_PASSWD_CHNG, true}, {ZABCS_PERMISSIONS, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        Peer peer("login", {"rc=" + std::to_string(c.rc)});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        ZabUser user{};
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGIN, "NORA", "s3cret", &user), c.rc);
        EXPECT_EQ(S()->con_info.u.net.pri_clnt != nullptr, c.kept);
        if (c.kept) {
            EXPECT_STREQ(user.userid, "NORA");
            EXPECT_STREQ(user.name, "Nora Jones");
            ASSERT_NE(S()->sec_id, nullptr);
            EXPECT_STREQ(S()->sec_id->ids, "IN (7,1)");
            EXPECT_EQ(S()->sec_id->usr_time_out, 600);  // the user's own time-out
            ASSERT_NE(S()->system, nullptr);
            EXPECT_EQ(S()->system->passwd_exp, 90);
            EXPECT_EQ(S()->system->time_out, 1800);
            EXPECT_EQ(S()->os_srvr.cp, 819u);
            EXPECT_EQ(S()->support, 0x3u);
            EXPECT_EQ(S()->msg_info.log_id, 4711);
            EXPECT_EQ(static_cast<unsigned char>(S()->srvr_id[63]), 0x40 + 63);
            if (c.rc == ZABCS_PASSWD_CHNG) {
                EXPECT_STREQ(S()->srvr_msg, "change it");
            }
            // The kept connection carries the next request.
            EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_OKAY);
        }
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("userid"), "NORA");
        EXPECT_EQ(peer.Obs("passwd_ok"), "1");
        EXPECT_EQ(peer.Obs("served"), c.kept ? "4,5" : "<none>");
        // The first case leaves its session on the handle, so the second login starts with sec_id
        // and system already set. The later cases release theirs here and null the pointers,
        // because TearDown() would otherwise free them a second time.
        if (c.rc != ZABCS_OKAY) {
            if (S()->sec_id) {
                ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabSecId>, S()->sec_id);
                std::free(S()->sec_id);
                S()->sec_id = nullptr;
            }
            std::free(S()->system);
            S()->system = nullptr;
        }
    }
}

// No peer is started, because the 21-letter id has to be turned away before anything is connected.
// The early exit must still clear the old server message and leave the connection free for the
// next request.
TEST_F(ClientTest, AUserIdLongerThanTheFieldIsRefusedWithoutSending) {
    ZabUser user{};
    std::strcpy(S()->srvr_msg, "from the request before");
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGIN, "ABCDEFGHIJKLMNOPQRSTU", "pw", &user),
              ZABCS_FAILED);
    EXPECT_STREQ(S()->srvr_msg, "");  // no stale server message beside the refusal
    EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(Busy(), 0);
}

// ---- Document queries ----

struct Rows {
    explicit Rows(ZabApplGroup* g) : grp(g) {}
    ZabApplGroup* grp;
    std::vector<std::pair<std::string, int>> seen;
    std::vector<ZabDoc*> kept;
    // The row count at which OnRow cancels, counted from 1. The default -1 never matches, and srvr
    // must be set only when this is.
    int cancel_at = -1;
    ZabServer* srvr = nullptr;
};

// The return value settles who owns the row. Even rows are kept and pushed to kept; odd ones go
// back to the engine, so their text is copied into seen before returning.
int OnRow(void* pri, ZabDoc* doc) {
    auto* r = static_cast<Rows*>(pri);
    r->seen.emplace_back(doc->flds[0].str != nullptr ? doc->flds[0].str : "", doc->flds[1].i);
    std::memset(reinterpret_cast<char*>(doc) + sizeof(ZabDoc), 0x5A, 16);  // the caller's extra bytes
    // The cancel comes from inside the callback, on the request's own thread. The flag is raised
    // before the transfer is interrupted, so that the interrupted request finds the reason. With
    // cancel_at 3, three rows are seen and only the second is kept.
    if (static_cast<int>(r->seen.size()) == r->cancel_at) {
        ZabCS_CancelRaise(r->srvr);
        ZabXPORT_ClientCancel(r->srvr);
    }
    if (r->seen.size() % 2 == 0) {
        r->kept.push_back(doc);
        return ZABCS_ROW_KEPT;
    }
    return ZABCS_ROW_RELEASE;
}

TEST_F(ClientTest, DocumentQueryRowsAndTheirAcknowledgements) {
    // The acknowledgement window is 25 rows, and the cases sit on its edges: 24 rows need no
    // acknowledgement, the 25th triggers one, the 26th adds none, and 60 rows give two, at 25 and
    // 50. The level decides which function code the same request is sent as.
    struct Case {
        int rows;
        uint32_t level;
        const char* func;
        const char* acks;
    } cases[] = {
        {0, 2219, "112", "-"},      {24, 2219, "112", "-"},  {25, 2219, "112", "25"}, {26, 2219, "112", "25"},
        {60, 2219, "112", "25,50"}, {30, 2208, "100", "25"}, {3, 210, "59", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows at " << c.level);
        Peer peer("docquery", {"rows=" + std::to_string(c.rows), "level=" + std::to_string(c.level)});
        Connect(peer);
        ASSERT_EQ(Agree(c.level), ZABCS_OKAY);
        Rows rows(MakeGroup());
        S()->pri_cb = &rows;
        const ZabCS rc = ZabXPORT_ClientRequest(S(), XPORT_DOC_QUERY2, rows.grp, "num > 0", nullptr, nullptr,
                                                nullptr, 0, static_cast<int>('N'), 16u, OnRow);
        EXPECT_EQ(rc, ZABCS_OKAY);
        // Fatal on purpose, because the loop below indexes seen up to the expected count.
        ASSERT_EQ(rows.seen.size(), static_cast<size_t>(c.rows));
        for (int i = 0; i < c.rows; ++i) {
            char acct[16];
            std::snprintf(acct, sizeof acct, "ACCT%04d", i);
            EXPECT_EQ(rows.seen[i].first, acct);
            EXPECT_EQ(rows.seen[i].second, i);
        }
        for (ZabDoc* d : rows.kept) {
            // Rows fetched with function 112 or 100 carry location 1; those of function 59, used
            // at level 210, leave it 0.
            EXPECT_EQ(d->location, c.level >= 2114 && c.level != 210 && c.func[0] == '1' ? 1 : 0);
            ZabCS_DocFree(rows.grp, d);
        }
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("func"), c.func);
        EXPECT_EQ(peer.Obs("resp_ack"), "25");
        EXPECT_EQ(peer.Obs("acks"), c.acks);
        // The peer reports the condition with underscores in place of its spaces.
        EXPECT_EQ(peer.Obs("sql"), "num_>_0");
        FreeGroup(rows.grp);
    }
}

TEST_F(ClientTest, ACancelDuringTheRowsIsSentAndTheRestPassedOver) {
    Peer peer("cancel_rows", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    Rows rows(MakeGroup());
    rows.cancel_at = 3;
    rows.srvr = S();
    S()->pri_cb = &rows;
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_DOC_QUERY2, rows.grp, "x", nullptr, nullptr, nullptr, 0, 0,
                                     0u, OnRow),
              ZABCS_CANCEL);
    EXPECT_EQ(rows.seen.size(), 3u);
    // The cancel stays raised until it is cleared, and the next request on this handle would end
    // with it too.
    ZabCS_CancelClear(S());
    // The connection is still in step: the next request is answered.
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_OKAY);
    for (ZabDoc* d : rows.kept) ZabCS_DocFree(rows.grp, d);
    Drop();
    EXPECT_EQ(peer.Result(), "ok");
    EXPECT_EQ(peer.Obs("after_rows_func"), "2");
    EXPECT_EQ(peer.Obs("served"), "4,5");
    FreeGroup(rows.grp);
}

// A server that ignores the cancel cannot hold the request: past the bounds of the cancel exchange
// (what it passes over, its idle seconds) the connection is closed and the result is the cancel's.
TEST_F(ClientTest, ACancelExchangeIsBoundedAgainstAServerThatIgnoresIt) {
    // Small limits let the test end quickly: 500 bounds what is passed over after the cancel, and
    // 2 the idle seconds.
    setenv(ZABXPORT_CANCEL_PASS_ENV, "500", 1);
    setenv(ZABXPORT_CANCEL_IDLE_ENV, "2", 1);
    for (const char* mode : {"old", "new", "silent"}) {
        SCOPED_TRACE(mode);
        Peer peer("cancel_stream", {std::string("mode=") + mode});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        Rows rows(MakeGroup());
        rows.cancel_at = 3;
        rows.srvr = S();
        S()->pri_cb = &rows;
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_DOC_QUERY2, rows.grp, "x", nullptr, nullptr, nullptr, 0,
                                         0, 0u, OnRow),
                  ZABCS_CANCEL);
        EXPECT_EQ(rows.seen.size(), 3u);
        // This also explains why the loop has no Drop(): the next case connects afresh on a handle
        // that is already without a connection.
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);  // closed: it is out of step
        EXPECT_EQ(Busy(), 0);
        ZabCS_CancelClear(S());
        for (ZabDoc* d : rows.kept) ZabCS_DocFree(rows.grp, d);
        EXPECT_EQ(peer.Result(), "ok");
        // The silent peer has no more rows to send and can only notice the close. The two
        // streaming modes must find themselves stopped before everything was sent.
        if (std::string(mode) == "silent") {
            EXPECT_EQ(peer.Obs("eof"), "1");
        } else {
            EXPECT_EQ(peer.Obs("stopped"), "1");
            EXPECT_EQ(peer.Obs("streamed_all"), "0");
        }
        FreeGroup(rows.grp);
    }
    // The environment belongs to the process, and TearDown() resets only the idle time-out, so
    // these two would otherwise carry over into later tests.
    unsetenv(ZABXPORT_CANCEL_PASS_ENV);
    unsetenv(ZABXPORT_CANCEL_IDLE_ENV);
}

// A return code newer than the client's is a failure with the server's message, and the
// connection stays in step.
TEST_F(ClientTest, AnUnknownReturnCodeIsAFailureAndKeepsTheConnection) {
    Peer peer("unknown_rc", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    // The same request is sent twice on one connection: the first answer carries the unknown code
    // and the second a normal one, which could not be read properly if the first had left bytes
    // behind.
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_FAILED);
    EXPECT_STREQ(S()->srvr_msg, "a failure newer than the client");
    EXPECT_NE(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_OKAY);
    Drop();
    EXPECT_EQ(peer.Result(), "ok");
    EXPECT_EQ(peer.Obs("served"), "4,5");
}

// ---- Retrieval and upload ----

struct Sink {
    std::string data;
    int calls = 0;
    bool keep = false;
};

// A return of 0 means that the function has taken the buffer over and freed it; 1 leaves it with
// the engine. A null buffer adds no data and always returns 1, even with keep set, as there is
// nothing to take over.
int OnData(void* pri, char* buf, uint32_t len) {
    auto* s = static_cast<Sink*>(pri);
    ++s->calls;
    if (buf != nullptr) s->data.append(buf, len);
    if (s->keep && buf != nullptr) {
        std::free(buf);  // taken over
        return 0;
    }
    return 1;
}

TEST_F(ClientTest, ACompressedRetrievalIsExpandedForTheDataFunction) {
    struct Case {
        // The two request codes are paired with the two ways of handling the buffer, so both the
        // released and the taken-over path are run.
        ZabXPortFunc func;
        bool keep;
    } cases[] = {{XPORT_DOC_GET1, false}, {XPORT_DOC_GET, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Peer peer("retrieve", {"func=" + std::to_string(c.func), "lines=8000"});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        ZabApplGroup* grp = MakeGroup();
        ZabDoc doc{};
        ZabField flds[2] = {};
        // The field points at a string literal and the array lives on the stack, so this document
        // must never go through a function that frees it.
        flds[0].str = const_cast<char*>("ACC1");
        flds[1].i = 1;
        doc.flds = flds;
        ZabDocHandle hndl{};
        doc.handle = &hndl;
        Sink sink;
        sink.keep = c.keep;
        S()->pri_cb = &sink;
        EXPECT_EQ(
            ZabXPORT_ClientRequest(S(), c.func, grp, nullptr, nullptr, &doc, nullptr, static_cast<int>('A'),
                                   static_cast<int>('O'), static_cast<int>('N'), OnData),
            ZABCS_OKAY);
        // The sink has to hold the expanded text, 8000 lines of 54 bytes or 432000 bytes, although
        // the peer saw compression "O" requested.
        EXPECT_EQ(sink.data, Statement(8000));
        EXPECT_EQ(hndl.annot, 'Y');
        EXPECT_EQ(doc.location, c.func == XPORT_DOC_GET1 ? 2 : 0);
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("comp_type"), "O");
        EXPECT_EQ(peer.Obs("resp_ack"), "2");
        // With a window of 2, every second piece is acknowledged and an odd last one is not: five
        // pieces would give two acknowledgements.
        EXPECT_EQ(peer.Obs("acks"), std::to_string(std::stoi(peer.Obs("pieces")) / 2));
        FreeGroup(grp);
    }
}

// Feeds OnStore. The data must stay unchanged until the request returns, because every second
// chunk is lent as a pointer straight into it. The size of the first chunk is set apart since the
// choice of compression hangs on it.
struct Source {
    std::string data;
    size_t first;
    size_t pos = 0;
    int calls = 0;
};

int OnStore(void* pri, char** buf, uint32_t* len) {
    auto* s = static_cast<Source*>(pri);
    // The first chunk has the size under test, later ones 5000 bytes, and the last what remains.
    // For 48600 bytes with first = 199 that is 199, nine times 5000, then 3401; a further call
    // gives length 0.
    const size_t n = std::min(s->pos == 0 ? s->first : size_t{5000}, s->data.size() - s->pos);
    *len = static_cast<uint32_t>(n);
    // Odd calls hand a heap copy over; even ones lend the caller's bytes.
    if (s->calls++ % 2 == 0) {
        *buf = static_cast<char*>(std::malloc(n + 1));
        // The extra byte in the allocation above keeps its size above zero once the data is used
        // up, when malloc(0) might return null.
        std::memcpy(*buf, s->data.data() + s->pos, n);
        s->pos += n;
        return ZABCS_STORE_TAKE;
    }
    *buf = s->data.data() + s->pos;
    s->pos += n;
    return ZABCS_STORE_COPY;
}

// A document store (95) of one document of the test group, its data from OnStore.
struct StoreDoc {
    // The member initializers further down have run before this body, so flds and list are already
    // zeroed and the pointer set here stays valid for the object's life.
    StoreDoc() {
        flds[0].str = const_cast<char*>("ACC7");
        list.doc.flds = flds;
    }
    ~StoreDoc() { FreeGroup(grp); }
    // A copy would free grp twice, and its list would still point at the fields of the original.
    StoreDoc(const StoreDoc&) = delete;
    StoreDoc& operator=(const StoreDoc&) = delete;
    // The one character serves both compression arguments. 'N' leaves room for the engine to
    // compress after all, as the upload test shows, while 'D' reaches the server unchanged.
    ZabCS Send(ZabServer* s, char comp_type) {
        return ZabXPORT_ClientRequest(s, XPORT_DOC_ADD1, grp, nullptr, nullptr, &list, &hndl,
                                      static_cast<int>(comp_type), static_cast<int>(comp_type), OnStore);
    }
    ZabApplGroup* grp = MakeGroup();
    ZabDocList list{};
    ZabField flds[2] = {};
    ZabDocHandle hndl{};
};

TEST_F(ClientTest, AnUploadCompressesOnlyWhenItsFirstChunkIsWorthIt) {
    // The limit lies between the two cases: a first chunk of 199 bytes goes out as "N", while 200
    // bytes turn the same request into "L".
    struct Case {
        size_t first;
        const char* comp_type;
    } cases[] = {{199, "N"}, {200, "L"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Peer peer("upload", {"first=" + std::to_string(c.first), "lines=900"});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        StoreDoc store;
        ZabDocHandle& hndl = store.hndl;
        // On the heap because the request replaces it with the server's text. The test then frees
        // the new string, which it owns.
        hndl.extra_info = strdup("old");
        Source src{Statement(900), c.first};
        S()->pri_cb = &src;
        EXPECT_EQ(store.Send(S(), 'N'), ZABCS_OKAY);
        EXPECT_STREQ(hndl.name, "OBJ42");  // the stored document's handle comes back
        EXPECT_EQ(hndl.len, src.data.size());
        EXPECT_STREQ(hndl.extra_info, "info");
        std::free(hndl.extra_info);
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("comp_type"), c.comp_type);
        EXPECT_EQ(peer.Obs("data_ok"), "1");
        EXPECT_EQ(peer.Obs("req_ack"), "2");
        EXPECT_EQ(peer.Obs("docs"), "1");
        const int requests = std::stoi(peer.Obs("data_requests"));
        // The server asked for an acknowledgement after every second data request, so an odd last
        // one gets none.
        EXPECT_EQ(peer.Obs("acks"), std::to_string(requests / 2));
    }
}

TEST_F(ClientTest, AnUploadCancelledWhileWaitingForItsWindowDropsTheConnection) {
    // The server is left inside the unfinished store, so the connection must not serve again:
    // whether the cancel cuts the wait short or the acknowledgement still arrives.
    struct Case {
        // The canceller acts after 300 ms. With the interrupt, the two-second delay is cut short;
        // without it, the acknowledgement arrives after 0.8 s and the flag, by then raised, must
        // still end the upload.
        bool interrupt;  // the module's transfer is interrupted too
        const char* delay;
    } cases[] = {{true, "2"}, {false, "0.8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interrupt);
        Peer peer("upload_cancel", {"delay=" + std::string(c.delay)});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        StoreDoc store;
        Source src{Statement(900), 5000};
        S()->pri_cb = &src;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ZabCS_CancelRaise(S());
            if (c.interrupt) ZabXPORT_ClientCancel(S());
        });
        EXPECT_EQ(store.Send(S(), 'D'), ZABCS_CANCEL);
        // The thread has to finish before the cancel is cleared; otherwise it could raise the flag
        // again for a later request.
        canceller.join();
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
        EXPECT_EQ(Busy(), 0);
        ZabCS_CancelClear(S());
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("comp_type"), "D");
        // The window is two requests, so the client stands waiting after the second with most of
        // the 48600 bytes unsent.
        EXPECT_EQ(peer.Obs("data_requests"), "2");  // nothing sent after the cancel
        EXPECT_EQ(peer.Obs("eof"), "1");
    }
}

TEST_F(ClientTest, AFailedPasswordChangeStillReportsItsReason) {
    Peer peer("update13", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    ZabUser user{};
    user.uid = 7;
    std::strcpy(user.userid, "NORA");
    // Starts as okay, so the reason checked below can only come from the answer, which must be
    // read even though the request as a whole fails.
    ZabPasswdRC passwd_rc = ZAB_PASSWD_OKAY;
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_USER_UPDATE, &user, "short", 1, &passwd_rc),
              ZABCS_PERMISSIONS);
    EXPECT_EQ(passwd_rc, ZAB_PASSWD_MIN_LEN);
    EXPECT_STREQ(user.userid, "NORA");  // not replaced by a refused answer
    EXPECT_STREQ(S()->srvr_msg, "password too short");
    EXPECT_NE(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_OKAY);
    Drop();
    EXPECT_EQ(peer.Result(), "ok");
    EXPECT_EQ(peer.Obs("user"), "NORA");
    EXPECT_EQ(peer.Obs("passwd_ok"), "1");
    EXPECT_EQ(peer.Obs("new_pass"), "1");
}

// All three bulk callbacks get this one object through pri_cb. The arrays hold 120 entries, the
// largest case. The documents point into flds, so the object must stay where it is; the test keeps
// it on the heap.
struct Bulk {
    ZabApplGroup* groups[2];
    ZabDoc docs[120];
    ZabField flds[120][2];
    int total = 0;
    int next = 0;
    std::vector<std::string> handles;
    Sink sink;
};

// Called until it hands back a null document, which ends the list; with a total of 0 that is the
// first call. Ids run from 100, so the first document is 100 and the last of 120 is 219.
int NextDoc(void* pri, ZabApplGroup** grp, ZabDoc** doc, uint32_t* id) {
    auto* b = static_cast<Bulk*>(pri);
    if (b->next == b->total) {
        *doc = nullptr;
        return 0;
    }
    const int k = b->next++;
    *grp = b->groups[k == 2 ? 1 : 0];  // the third document belongs to another group
    *doc = &b->docs[k];
    *id = 100 + static_cast<uint32_t>(k);
    return 0;
}

// Notes each handle as offset+length:type:id, so the first document's 40 lines appear as
// "0+2160:N:100".
void OnHandle(void* pri, uint32_t off, uint32_t len, ZabAnnType ann_type, uint32_t id) {
    auto* b = static_cast<Bulk*>(pri);
    b->handles.push_back(std::to_string(off) + "+" + std::to_string(len) + ":" + static_cast<char>(ann_type) +
                         ":" + std::to_string(id));
}

// The engine passes the whole Bulk, so the call is handed on to the sink within it.
int OnBulkData(void* pri, char* buf, uint32_t len) {
    return OnData(&static_cast<Bulk*>(pri)->sink, buf, len);
}

TEST_F(ClientTest, ABulkRetrievalSendsOneHandlePerDocumentAndSplitsTheData) {
    // The new_ag list marks where the group differs from that of the document before. Documents 0,
    // 1, 3 and 4 use one group and document 2 the other, which gives 1,0,1,1,0: the return to the
    // first group counts as a change too.
    struct Case {
        int docs;
        uint32_t level;
        const char* req_ack;
        const char* new_ag;
    } cases[] = {
        {0, 2219, "2500", "-"},
        {3, 2219, "2500", "1,0,1"},
        {120, 2114, "50", "1,0,1,1,0"},  // 50 and 100 handle requests wait for an acknowledgement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.docs);
        Peer peer("bulk", {"docs=" + std::to_string(c.docs), "level=" + std::to_string(c.level)});
        Connect(peer);
        ASSERT_EQ(Agree(c.level), ZABCS_OKAY);
        // make_unique also zeroes the members without an initializer, so fields and documents not
        // filled below are null or 0.
        auto b = std::make_unique<Bulk>();
        b->groups[0] = MakeGroup();
        b->groups[1] = MakeGroup();
        b->groups[1]->agid = 6;
        b->total = c.docs;
        for (int k = 0; k < c.docs; ++k) {
            b->flds[k][0].str = const_cast<char*>("ACC");
            b->flds[k][1].i = k;
            b->docs[k].flds = b->flds[k];
        }
        S()->pri_cb = b.get();
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_DOC_BULK_PROCESS, 1, static_cast<int>('Y'), NextDoc,
                                         OnHandle, OnBulkData),
                  ZABCS_OKAY);
        // The peer answers with three documents at most, however many handles it gets. Document k
        // has 40 + k lines, so three of them come to 2160 + 2214 + 2268 = 6642 bytes in one
        // stream.
        std::string want;
        for (int k = 0; k < std::min(c.docs, 3); ++k) want += Statement(40 + k);
        EXPECT_EQ(b->sink.data, want);
        ASSERT_EQ(b->handles.size(), static_cast<size_t>(std::min(c.docs, 3)));
        if (c.docs > 0) {
            EXPECT_EQ(b->handles[0], "0+" + std::to_string(Statement(40).size()) + ":N:100");
        }
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("req_ack"), c.req_ack);
        EXPECT_EQ(peer.Obs("resp_ack"), "2");
        EXPECT_EQ(peer.Obs("recompress"), "1");
        EXPECT_EQ(peer.Obs("ann_type"), "Y");
        EXPECT_EQ(peer.Obs("handles"), std::to_string(c.docs));
        // Only the start is compared: for 120 documents the peer lists a flag for each, while the
        // case names the first five.
        EXPECT_EQ(peer.Obs("new_ag").substr(0, std::strlen(c.new_ag)), c.new_ag);
        EXPECT_EQ(peer.Obs("acks"), std::to_string(std::min(c.docs, 3)));
        FreeGroup(b->groups[0]);
        FreeGroup(b->groups[1]);
    }
}

// Answers a token by replacing its first character with "C" and keeping the rest, so a token
// ending in "0" becomes "C0". The token must not be empty, as substr(1) would throw. The reply is
// a heap string for the engine, and done stays 0, so this side never ends the exchange.
int LoginStep(ZabServer*, const char* token, uint32_t len, char** out, uint32_t* out_len, int* done) {
    const std::string in(token, len);
    const std::string reply = "C" + in.substr(1);
    *out = strdup(reply.c_str());
    *out_len = static_cast<uint32_t>(reply.size());
    *done = 0;
    return 0;
}

TEST_F(ClientTest, AUnifiedLoginRunsItsTokenStepsAndIsBounded) {
    struct Case {
        int rounds;
        ZabCS rc;
        const char* tokens;
        bool kept;
    } cases[] = {
        {0, ZABCS_OKAY, "-", true},
        {2, ZABCS_OKAY, "C0,C1", true},
        {-1, ZABCS_FAILED, "", false},  // a server that never ends the exchange
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounds);
        Peer peer("unified", {"rounds=" + std::to_string(c.rounds)});
        Connect(peer);
        ASSERT_EQ(Agree(2219), ZABCS_OKAY);
        // The request writes the user id that the server settled on here, "NORA2", which is not
        // the "nora" that was asked for.
        char actual[ZABXPORT_PASSWD_SIZE] = "";
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_UNIFIED_LOGIN, "nora", actual, LoginStep), c.rc);
        EXPECT_EQ(S()->con_info.u.net.pri_clnt != nullptr, c.kept);
        if (c.rc == ZABCS_OKAY) {
            EXPECT_STREQ(actual, "NORA2");
        }
        Drop();
        EXPECT_EQ(peer.Result(), "ok");
        EXPECT_EQ(peer.Obs("userid"), "nora");
        if (c.rounds >= 0) {
            EXPECT_EQ(peer.Obs("client_tokens"), c.tokens);
        } else {
            EXPECT_EQ(peer.Obs("steps"), "33");  // the first exchange and 32 token steps
            EXPECT_EQ(peer.Obs("eof"), "1");
        }
    }
}

// ---- Failures, time-outs and cancels ----

TEST_F(ClientTest, AResponseOfAnotherCodeFailsAndClosesTheConnection) {
    Peer peer("wrongfunc", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    ZabFolder* folder = nullptr;
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_FOLDER_GET_INFO, 9, "IN (7)", &folder), ZABCS_FAILED);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(peer.Result(), "ok");
    EXPECT_EQ(peer.Obs("eof"), "1");
}

TEST_F(ClientTest, ASilentServerEndsTheRequestWithATimeout) {
    // Replaces the 10 seconds of SetUp() for this test; TearDown() removes the variable again.
    setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "2", 1);
    Peer peer("silent", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    ZabFolder* folder = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_FOLDER_GET_INFO, 9, "IN (7)", &folder), ZABCS_TIMEOUT);
    EXPECT_LT(Seconds(start), 15.0);  // bounded, not hanging
    EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(peer.Obs("got_request"), "1");
    EXPECT_EQ(peer.Obs("eof"), "1");
}

TEST_F(ClientTest, ACancelEndsAReceiveBlockedOnASilentServer) {
    Peer peer("silent", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    // The request occupies the main thread, so the cancel must come from another. Raising the flag
    // alone would not wake a blocked receive; ZabXPORT_ClientCancel interrupts the transfer.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ZabCS_CancelRaise(S());
        ZabXPORT_ClientCancel(S());
    });
    ZabFolder* folder = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_FOLDER_GET_INFO, 9, "IN (7)", &folder), ZABCS_CANCEL);
    // The limit lies below the 10-second idle time-out of SetUp(), so a request that merely timed
    // out would fail here.
    EXPECT_LT(Seconds(start), 5.0);  // about a second after the cancel
    canceller.join();
    EXPECT_EQ(Busy(), 0);
    ZabCS_CancelClear(S());
    Drop();
    EXPECT_EQ(peer.Obs("got_request"), "1");
}

TEST_F(ClientTest, ABusyConnectionTurnsASecondRequestAway) {
    // Long enough that the first request is still waiting, and not timed out, when the second one
    // is tried.
    setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "20", 1);
    Peer peer("silent", {});
    Connect(peer);
    ASSERT_EQ(Agree(2219), ZABCS_OKAY);
    // The value -1 means that the first request has not returned yet; it is checked again after
    // the second was refused.
    std::atomic<int> first_rc{-1};
    std::thread first([&] {
        ZabFolder* folder = nullptr;
        first_rc = ZabXPORT_ClientRequest(S(), XPORT_FOLDER_GET_INFO, 9, "IN (7)", &folder);
    });
    const auto start = Clock::now();
    while (Busy() == 0 && Seconds(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The busy mark is set before the request is sent, so this gives the first thread time to get
    // as far as waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_IN_PROGRESS);
    // The refused request must not clear a mark that it never set, or a third one could use the
    // connection alongside the first.
    EXPECT_EQ(Busy(), 1);  // still the running request's
    EXPECT_EQ(first_rc.load(), -1);
    ZabCS_CancelRaise(S());
    ZabXPORT_ClientCancel(S());
    // Joined before the cancel is cleared; a flag cleared too early might be missed by the request
    // that it is meant to end.
    first.join();
    EXPECT_EQ(first_rc.load(), ZABCS_CANCEL);
    EXPECT_EQ(Busy(), 0);
    ZabCS_CancelClear(S());
    Drop();
    EXPECT_EQ(peer.Obs("eof"), "1");
}

// A listener whose accept queue is full: connects to it hang until given up.
class Blackhole {
  public:
    Blackhole() {
        lsn_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one, and getsockname reads it back. If any
        // of the three calls fails, full_ stays false and the test is skipped.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(lsn_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lsn_, 0) != 0 ||
            getsockname(lsn_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        // Even a backlog of 0 lets some connections through, and how many depends on the system.
        // Non-blocking connects are therefore added, up to 16, until one is still pending after
        // 300 ms; poll returns 0 for that one, whereas a finished or refused connect would make it
        // return 1.
        for (int i = 0; i < 16 && !full_; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(s);
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{s, POLLOUT, 0};
            full_ = poll(&p, 1, 300) == 0;  // this one did not get through
        }
    }
    ~Blackhole() {
        for (int s : fillers_) close(s);
        if (lsn_ >= 0) close(lsn_);
    }
    // A copy would close the same descriptors a second time.
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    bool ready() const { return full_; }
    int port() const { return port_; }

  private:
    int lsn_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

TEST_F(ClientTest, AConnectCanBeCancelledAndIsBoundedInTime) {
    Blackhole hole;
    // Whether the queue can be filled depends on the host's network stack, so a host where it
    // fails skips the test.
    if (!hole.ready()) GTEST_SKIP() << "no listener with a full accept queue on this host";
    S()->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(hole.port());
    {
        SCOPED_TRACE("cancelled");
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ZabCS_CancelRaise(S());
            ZabXPORT_ClientCancel(S());
        });
        const auto start = Clock::now();
        // The version request is the first to need a connection, so it is the connect itself that
        // hangs here and has to be ended.
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_VERSION, 2219u), ZABCS_CANCEL);
        EXPECT_LT(Seconds(start), 5.0);
        canceller.join();
        ZabCS_CancelClear(S());
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    }
    {
        SCOPED_TRACE("timed out");
        // Set only for this part: the cancelled part above ran under the 10 seconds of SetUp(),
        // well beyond its limit of 5.
        setenv(ZABXPORT_IDLE_TIMEOUT_ENV, "2", 1);
        const auto start = Clock::now();
        EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_VERSION, 2219u), ZABCS_TIMEOUT);
        EXPECT_LT(Seconds(start), 15.0);
        EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    }
}

TEST_F(ClientTest, AClosedPortIsAConnectFailure) {
    // Binding to port 0 yields a number that is free at this moment. The socket never listens and
    // is closed again, so a connect to that port is refused at once, which must be told apart from
    // a time-out.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(s);  // nobody listens there now
    S()->con_info.u.net.u.tcpip.port = ntohs(a.sin_port);
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_VERSION, 2219u), ZABCS_CONNECT);
    EXPECT_EQ(S()->con_info.u.net.pri_clnt, nullptr);
    EXPECT_EQ(Busy(), 0);
}

// This engine serves network handles only. A request on a local one is a logic error, while a
// cancel has nothing to interrupt and succeeds.
TEST_F(ClientTest, ALocalHandleIsNotServedHere) {
    S()->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    EXPECT_EQ(ZabXPORT_ClientRequest(S(), XPORT_SERVER_LOGOFF), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabXPORT_ClientCancel(S()), ZABCS_OKAY);
    // Put back because TearDown() still sends its disconnect through this handle.
    S()->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
}

}  // namespace
