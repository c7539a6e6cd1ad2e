// The server half of the protocol over a connection held in memory: requests written by the
// client's own message procedures are read, run through the request layer on a local archive and
// answered; the answers are read back the way the client engine reads them.
#include "kelxportsrv.h"

#include <gtest/gtest.h>

#include <map>

#include "../../src/cs/kelxportsrvp.h"
#include "cs/kelcsfol_testutil.h"
#include "cs/kelxport_testutil.h"
#include "kelcsget.h"
#include "kelcsmsg.h"

namespace {

using kelxporttest::MemConn;
using kelxporttest::MemRecv;
using kelxporttest::MemSend;
using kelxporttest::Stream;

class ServerSide : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() { ZabICONV_Shutdown(startup_); }

    void SetUp() override {
        root_ = kelcsfol_test::WriteCatalog(tmp_);
        const std::string console = tmp_ / "console";
        kel_test::WriteFile(console, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console.c_str(), 1);
        kelcsfol_test::LocalHandle(&srvr_, root_);
        srvr_.con_info.flags1 |= ZAB_FLAGS1_SERVER_SESSION;
        srvr_.iconv_startup_hndl = startup_;
        ASSERT_EQ(ZabXPORT_ServerSpecialInit(&srvr_, &conn_, 0, MemRecv, MemSend), ZABCS_OKAY);
        // The client's stream converts as the server's does: host code page to UCS-2.
        ZabXPORTP_XDRDestroy(client_.xdrs, 0);
        ASSERT_EQ(ZabXPORTP_XDRCreate(client_.xdrs, startup_, 819, 13488), 1);
        client_.cp = 819;
        ZabXPORTP_XDRDestroy(ZabXPORTP_ServerState(&srvr_)->xdrs, 819);
        ASSERT_EQ(ZabXPORTP_XDRCreate(ZabXPORTP_ServerState(&srvr_)->xdrs, startup_, 819, 13488), 1);
        ZabXportXDR* st = ZabXPORTP_XDRState(ZabXPORTP_ServerState(&srvr_)->xdrs);
        st->funcs.recv = MemRecv;
        st->funcs.send = MemSend;
        st->com_pri = &conn_;
    }
    void TearDown() override {
        ZabXPORT_ServerSpecialTerm(&srvr_);
        kelcsfol_test::ReleaseHandle(&srvr_);
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // Sends req as the client does: one message of transaction id.
    void Send(ZabXPortRequest& req, uint32_t id) {
        client_.conn.sent.clear();
        ZabXPORTP_XDRNewRecord(client_.xdrs, id);
        client_.xdrs->x_op = ZABXDR_OP_ENCODE;
        ASSERT_EQ(ZabXPORTP_XDRRequest(client_.xdrs, &req), 1);
        ASSERT_EQ(ZabXPORTP_XDREndRecord(client_.xdrs), 1);
        client_.xdrs->x_op = ZABXDR_OP_FREE;
        conn_.inbox.insert(conn_.inbox.end(), client_.conn.sent.begin(), client_.conn.sent.end());
    }
    // Reads, processes and answers one request; the result of processing.
    ZabCS Serve(int* done, ZabXPortSrvFunc ack = nullptr, void* arg = nullptr) {
        EXPECT_EQ(ZabXPORT_ServerRequestGet(&srvr_), ZABCS_OKAY);
        const ZabCS rc = ZabXPORT_ServerRequestProcess(&srvr_, arg, 0, ack, nullptr, nullptr, done);
        EXPECT_EQ(ZabXPORT_ServerResponseSend(&srvr_), ZABCS_OKAY);
        ZabXPORT_ResponseFree(&srvr_);
        ZabXPORT_RequestFree(&srvr_);
        client_.conn.inbox.insert(client_.conn.inbox.end(), conn_.sent.begin(), conn_.sent.end());
        conn_.sent.clear();
        return rc;
    }
    // Reads the next response of transaction id (skip: pass over to it first); false at a failure.
    bool Read(ZabXPortResponse* resp, uint32_t id, bool skip) {
        ZabXPORTP_InitResponse(resp);
        client_.st()->out_id = id;
        if (skip && !ZabXPORTP_XDRSkipRecord(client_.xdrs)) return false;
        client_.xdrs->x_op = ZABXDR_OP_DECODE;
        const int ok = ZabXPORTP_XDRResponse(client_.xdrs, resp);
        client_.xdrs->x_op = ZABXDR_OP_FREE;
        return ok == 1;
    }
    static void Free(ZabXPortResponse* resp) { ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, resp); }

    // A prefix of the levels up to 2219 for the client's requests.
    void Prefix(ZabServer* p) {
        std::memset(p, 0, sizeof *p);
        p->con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2208 | ZAB_FLAGS1_NO_RECORD_COMPRESS;
        p->con_info.flags2 = ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
        p->os_clnt = {ZAB_OS_LINUX, 819};
    }

    static ZabIconvStartupHandle startup_;
    kel_test::TempDir tmp_{"kelxportsrv"};
    std::string root_;
    ZabServer srvr_{};
    MemConn conn_;
    Stream client_;
};

ZabIconvStartupHandle ServerSide::startup_ = nullptr;

TEST_F(ServerSide, VersionRequests) {
    struct Case {
        ZabXPortVersion version;
        ZabCS rc;
        int done;
    };
    uint32_t id = 0;
    for (const Case& c : {Case{2219, ZABCS_OKAY, 0}, Case{210, ZABCS_OKAY, 0}, Case{22014, ZABCS_OKAY, 0},
                          Case{2213, ZABCS_VERSION, 1}}) {
        SCOPED_TRACE(c.version);
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, nullptr, XPORT_VERSION, 0, 0, 0);
        req.parms.version.version = c.version;
        Send(req, ++id);
        int done = -1;
        EXPECT_EQ(Serve(&done), ZABCS_OKAY);
        EXPECT_EQ(done, c.done);  // an unknown level ends the connection
        ZabXPortResponse resp;
        ASSERT_TRUE(Read(&resp, id, true));
        EXPECT_EQ(resp.rc, c.rc);
        EXPECT_EQ(resp.func, XPORT_VERSION);
        Free(&resp);
    }
}

TEST_F(ServerSide, RequestsThatAreNoRequestsAndOnesWithoutLogin) {
    ZabServer prefix;
    Prefix(&prefix);
    struct Case {
        ZabXPortFunc func;
        ZabCS rc;
    };
    uint32_t id = 0;
    // An acknowledgement is not a request; a catalog request on a handle without a login is refused
    // whatever the prefix says.
    prefix.sec_id = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    prefix.sec_id->admin = 0xFFFF;
    prefix.sec_id->ids = strdup("IN (9,80001)");
    for (const Case& c : {Case{XPORT_ACK, ZABCS_LOGIC_ERROR}, Case{XPORT_SYSTEM_GET_INFO, ZABCS_PERMISSIONS},
                          Case{XPORT_FOLDER_QUERY, ZABCS_PERMISSIONS}}) {
        SCOPED_TRACE(c.func);
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, c.func == XPORT_ACK ? nullptr : &prefix, c.func, 0, 0, 0);
        if (c.func == XPORT_FOLDER_QUERY) req.parms.folder_query.ids = prefix.sec_id->ids;
        Send(req, ++id);
        int done = -1;
        EXPECT_EQ(Serve(&done), ZABCS_OKAY);
        EXPECT_EQ(done, 0);
        ZabXPortResponse resp;
        ASSERT_TRUE(Read(&resp, id, true));
        EXPECT_EQ(resp.rc, c.rc);
        EXPECT_EQ(resp.func, c.func);
        Free(&resp);
    }
    std::free(prefix.sec_id->ids);
    std::free(prefix.sec_id);
}

int CountAck(void* arg) {
    ++*static_cast<int*>(arg);
    return 0;
}

TEST_F(ServerSide, RowsAreAppendedResponsesClosedByTheFinalOne) {
    kelcsfol_test::LogOn(&srvr_, 7, kelcsfol_test::kUserIds, 0);
    ZabServer prefix;
    Prefix(&prefix);
    ZabXPortRequest req;
    ZabXPORTP_InitRequest(&req, 1, &prefix, XPORT_FOLDER_QUERY, 0, 2, 0);
    req.parms.folder_query.ids = const_cast<char*>(kelcsfol_test::kUserIds);
    Send(req, 1);
    int done = -1, acks = 0;
    EXPECT_EQ(Serve(&done, CountAck, &acks), ZABCS_OKAY);

    // The rows follow one another without a skip; the final response carries no folder.
    std::vector<std::string> names;
    ZabXPortResponse resp;
    bool first = true;
    for (;;) {
        ASSERT_TRUE(Read(&resp, 1, first));
        first = false;
        ASSERT_EQ(resp.rc, ZABCS_OKAY);
        ASSERT_EQ(resp.func, XPORT_FOLDER_QUERY);
        ZabFolder* f = resp.parms.folder_query.folder;
        const bool end = f == nullptr;
        if (!end) names.push_back(f->name);
        Free(&resp);
        if (end) break;
    }
    EXPECT_TRUE(client_.AllRead());
    // The same rows as the request layer gives in process.
    std::vector<std::string> want;
    srvr_.pri_cb = &want;
    long remaining = 0;
    ASSERT_EQ(ZabCS_FolderQuery(&srvr_, kelcsfol_test::kUserIds, nullptr, nullptr, 0, &remaining,
                                [](void* ctx, ZabFolder* f) {
                                    static_cast<std::vector<std::string>*>(ctx)->push_back(f->name);
                                    return ZABCS_ROW_RELEASE;
                                }),
              ZABCS_OKAY);
    srvr_.pri_cb = nullptr;
    EXPECT_EQ(names, want);
    ASSERT_GE(names.size(), 2u);
    // One acknowledgement per full window of two rows.
    EXPECT_EQ(acks, static_cast<int>(names.size() / 2));
}

TEST_F(ServerSide, PieceSizeIsTheRequestsCappedAtTheProtocolPiece) {
    // The size the request layer is told for the server's data senders, as the client asked it:
    // 0 (and the engine's 0xFFFFFFFF, no preference) give 32767 pieces; a smaller wish is kept.
    kelcsfol_test::LogOn(&srvr_, 7, kelcsfol_test::kUserIds, 0);
    ZabServer prefix;
    Prefix(&prefix);
    uint32_t id = 0;
    for (auto [asked, want] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 32767}, {0xFFFFFFFFu, 32767}, {4000, 4000}}) {
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, &prefix, XPORT_GET_CDID, 0, 0, asked);
        Send(req, ++id);
        ASSERT_EQ(ZabXPORT_ServerRequestGet(&srvr_), ZABCS_OKAY);
        int done = 0;
        ASSERT_EQ(ZabXPORT_ServerRequestProcess(&srvr_, nullptr, 0, nullptr, nullptr, nullptr, &done),
                  ZABCS_OKAY);
        EXPECT_EQ(ZabXPORTP_ServerState(&srvr_)->resp_buf_size, want) << asked;
        ZabXPORT_ResponseFree(&srvr_);
        ZabXPORT_RequestFree(&srvr_);
    }
}

TEST_F(ServerSide, DataGoesOutInPiecesOfAtMost32767BytesForAPieceSizeOf0) {
    // The server file request streams through the same data pieces as a document retrieval.
    ASSERT_NE(reinterpret_cast<void*>(&ZabCS_FileGet), nullptr);
    const std::string dir = tmp_ / "print";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    setenv("KEL_PRINT_PATH", dir.c_str(), 1);
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    const std::string file = dir + "/report.txt";
    kel_test::WriteFile(file, data);
    kelcsfol_test::LogOn(&srvr_, 9, kelcsfol_test::kAdminIds, 0x0014, "ADMIN");

    ZabServer prefix;
    Prefix(&prefix);
    ZabXPortRequest req;
    ZabXPORTP_InitRequest(&req, 1, &prefix, XPORT_FILE_GET, 0, 2, 0);
    req.parms.file_get.file = const_cast<char*>(file.c_str());
    Send(req, 1);
    int done = -1, acks = 0;
    EXPECT_EQ(Serve(&done, CountAck, &acks), ZABCS_OKAY);
    unsetenv("KEL_PRINT_PATH");

    std::vector<uint32_t> pieces;
    std::string got;
    ZabXPortResponse resp;
    for (bool first = true;; first = false) {
        ASSERT_TRUE(Read(&resp, 1, first));
        ASSERT_EQ(resp.rc, ZABCS_OKAY);
        ASSERT_EQ(resp.func, XPORT_FILE_GET);
        const ZabXPortRespData& d = resp.parms.file_get;
        const bool end = d.size == 0;
        if (!end) {
            pieces.push_back(d.size);
            got.append(d.buf, d.size);
        }
        Free(&resp);
        if (end) break;
    }
    EXPECT_EQ(pieces, (std::vector<uint32_t>{32767, 32767, 4466}));
    EXPECT_EQ(got, data);
    EXPECT_EQ(acks, 1);  // one full window of two pieces
}

// Each time the server asks for input: what it had sent, and what it held back.
struct RecvNote {
    size_t sent;
    int deferred;
};
std::vector<RecvNote>* g_recv_notes = nullptr;
ZabXDR* g_noted_stream = nullptr;

int NotingRecv(void* com, void* buf, int len) {
    g_recv_notes->push_back({static_cast<MemConn*>(com)->sent.size(), ZabXPORTP_XDRDeferred(g_noted_stream)});
    return MemRecv(com, buf, len);
}

// Files for the client to fetch in data pieces of 32767 bytes with a window of two: a short one
// of three pieces, a long one of five.
class ServerAhead : public ServerSide {
  protected:
    void SetUp() override {
        ServerSide::SetUp();
        dir_ = tmp_ / "print";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        setenv("KEL_PRINT_PATH", dir_.c_str(), 1);
        for (size_t pieces : {3, 5}) {
            std::string data((pieces - 1) * 32767 + 4466, '\0');
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i + pieces) % 23);
            const std::string file = dir_ + "/report" + std::to_string(pieces) + ".txt";
            kel_test::WriteFile(file, data);
            files_[pieces] = {file, data};
        }
        kelcsfol_test::LogOn(&srvr_, 9, kelcsfol_test::kAdminIds, 0x0014, "ADMIN");
        Prefix(&prefix_);
        ZabXportXDR* st = ZabXPORTP_XDRState(ZabXPORTP_ServerState(&srvr_)->xdrs);
        st->funcs.recv = NotingRecv;
        g_recv_notes = &notes_;
        g_noted_stream = ZabXPORTP_ServerState(&srvr_)->xdrs;
    }
    void TearDown() override {
        g_recv_notes = nullptr;
        g_noted_stream = nullptr;
        unsetenv("KEL_PRINT_PATH");
        ServerSide::TearDown();
    }
    // The request for the file of that many pieces, and what the client sends in place of each
    // window's acknowledgement, under the ids that follow.
    void Ask(size_t pieces, std::vector<ZabXPortFunc> after) {
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, &prefix_, XPORT_FILE_GET, 0, 2, 0);
        req.parms.file_get.file = const_cast<char*>(files_[pieces].first.c_str());
        Send(req, 1);
        uint32_t id = 1;
        for (ZabXPortFunc f : after) {
            ZabXPortRequest next;
            ZabXPORTP_InitRequest(&next, 1, &prefix_, f, 0, 0, 0);
            Send(next, ++id);
        }
    }
    // Reads the pieces of transaction id (passing over to them first): two, or up to the final
    // response.
    void ReadPieces(uint32_t id, std::string* got, int* pieces, bool until_end) {
        ZabXPortResponse resp;
        const int before = *pieces;
        for (bool first = true;; first = false) {
            ASSERT_TRUE(Read(&resp, id, first));
            ASSERT_EQ(resp.rc, ZABCS_OKAY);
            ASSERT_EQ(resp.func, XPORT_FILE_GET);
            const ZabXPortRespData& d = resp.parms.file_get;
            const bool end = d.size == 0;
            if (!end) {
                got->append(d.buf, d.size);
                ++*pieces;
            }
            Free(&resp);
            if (end || (!until_end && *pieces - before == 2)) break;
        }
    }

    void ExpectCancelled(size_t pieces);

    std::string dir_;
    std::map<size_t, std::pair<std::string, std::string>> files_;  // pieces: path, data
    ZabServer prefix_;
    std::vector<RecvNote> notes_;
};

TEST_F(ServerAhead, PiecesBuiltAheadLeaveOnlyOnceTheirAcknowledgementIsRead) {
    Ask(5, {XPORT_ACK, XPORT_ACK});
    int done = -1;
    EXPECT_EQ(Serve(&done), ZABCS_OKAY);

    // Each acknowledgement is read with its window gone out and the next window's pieces (two,
    // then the last one) built and held back.
    std::vector<RecvNote> at_acks;
    for (const RecvNote& n : notes_)
        if (n.sent > 0 && (at_acks.empty() || at_acks.back().sent != n.sent)) at_acks.push_back(n);
    ASSERT_EQ(at_acks.size(), 2u);
    EXPECT_GT(at_acks[0].sent, 2u * 32767);
    EXPECT_GT(at_acks[0].deferred, 2 * 32767);
    EXPECT_GT(at_acks[1].sent, 4u * 32767);
    EXPECT_GT(at_acks[1].deferred, 4466);
    // Every byte before the first carries the request's id, every byte up to the second the first
    // acknowledgement's, the rest (the last piece and the final response) the second's.
    const kelxporttest::Bytes& wire = client_.conn.inbox;
    size_t pos = 0;
    for (const kelxporttest::Record& r : kelxporttest::Parse(wire)) {
        EXPECT_EQ(r.id, pos < at_acks[0].sent ? 1u : pos < at_acks[1].sent ? 2u : 3u) << pos;
        pos += r.length;
    }
    std::string got;
    int pieces = 0;
    ReadPieces(1, &got, &pieces, false);
    ReadPieces(2, &got, &pieces, false);
    ReadPieces(3, &got, &pieces, true);
    EXPECT_EQ(pieces, 5);
    EXPECT_TRUE(got == files_[5].second);
    EXPECT_TRUE(client_.AllRead());
}

// A cancel in place of the first window's acknowledgement: the client gets that window, the
// cancel's answer and nothing else, and the session is ready for its next request.
void ServerAhead::ExpectCancelled(size_t pieces) {
    Ask(pieces, {XPORT_CANCEL});
    int done = -1;
    EXPECT_EQ(Serve(&done), ZABCS_OKAY);
    std::string got;
    int read = 0;
    ReadPieces(1, &got, &read, false);
    EXPECT_TRUE(got == files_[pieces].second.substr(0, 2 * 32767));
    ZabXPortResponse resp;
    ASSERT_TRUE(Read(&resp, 2, false));
    EXPECT_EQ(resp.func, XPORT_CANCEL);
    EXPECT_EQ(resp.rc, ZABCS_CANCEL);
    Free(&resp);
    EXPECT_TRUE(client_.AllRead());
    EXPECT_EQ(ZabCS_IsCancelled(&srvr_), 0);
}

TEST_F(ServerAhead, ACancelReadAtTheNextWindowsEndDropsWhatWasBuiltAhead) {
    ExpectCancelled(5);
}

TEST_F(ServerAhead, ACancelReadAfterTheRequestLayerFinishedLeavesTheSessionReady) {
    // Three pieces: the cancel is read once the file is at its end and the request layer is done.
    ExpectCancelled(3);
}

TEST_F(ServerSide, CancelWhereAnAcknowledgementIsDueStopsTheRowsWithTheCancelAnswer) {
    kelcsfol_test::LogOn(&srvr_, 7, kelcsfol_test::kUserIds, 0);
    ZabServer prefix;
    Prefix(&prefix);
    ZabXPortRequest req;
    ZabXPORTP_InitRequest(&req, 1, &prefix, XPORT_FOLDER_QUERY, 0, 1, 0);
    req.parms.folder_query.ids = const_cast<char*>(kelcsfol_test::kUserIds);
    Send(req, 1);
    // The client cancels under the next transaction id instead of acknowledging the first row.
    ZabXPortRequest cancel;
    ZabXPORTP_InitRequest(&cancel, 1, &prefix, XPORT_CANCEL, 0, 0, 0);
    Send(cancel, 2);
    int done = -1;
    EXPECT_EQ(Serve(&done), ZABCS_OKAY);

    ZabXPortResponse resp;
    ASSERT_TRUE(Read(&resp, 1, true));
    EXPECT_EQ(resp.rc, ZABCS_OKAY);
    EXPECT_EQ(resp.func, XPORT_FOLDER_QUERY);
    EXPECT_NE(resp.parms.folder_query.folder, nullptr);
    Free(&resp);
    // The stopped request sends nothing more: the cancel's answer comes under the cancel's id.
    ASSERT_TRUE(Read(&resp, 2, true));
    EXPECT_EQ(resp.func, XPORT_CANCEL);
    EXPECT_EQ(resp.rc, ZABCS_CANCEL);
    Free(&resp);
    EXPECT_TRUE(client_.AllRead());
    EXPECT_EQ(ZabCS_IsCancelled(&srvr_), 0);  // the session is ready for the next request
}

TEST_F(ServerSide, RefusedLoginsEndTheConnectionWithEmptyLoginData) {
    struct Case {
        ZabClientFlags clnt_flags;
        const char* userid;
        ZabCS rc;
    };
    // The refusal of an unknown user is the request layer's, as it gives it in process.
    ZabServer local{};
    kelcsfol_test::LocalHandle(&local, root_);
    local.iconv_startup_hndl = startup_;
    const ZabCS unknown = ZabCS_ServerLogin(&local, "NOBODY", "secret", nullptr);
    kelcsfol_test::ReleaseHandle(&local);
    ZabCS_SystemFree(local.system);
    ASSERT_NE(unknown, ZABCS_OKAY);
    uint32_t id = 0;
    for (const Case& c : {Case{0x2, "NORA", ZABCS_VERSION}, Case{0x4, "NORA", ZABCS_VERSION},
                          Case{ZAB_CLNT_FLAGS_PERMISSION_CHECKS, "NOBODY", unknown}}) {
        SCOPED_TRACE(c.clnt_flags);
        ZabServer prefix;
        Prefix(&prefix);
        prefix.clnt_flags = c.clnt_flags;
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, &prefix, XPORT_SERVER_LOGIN, 0, 0, 0);
        std::strcpy(req.parms.server_login.userid, c.userid);
        std::strcpy(req.parms.server_login.passwd, "secret");
        Send(req, ++id);
        int done = -1;
        EXPECT_EQ(Serve(&done), ZABCS_OKAY);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(srvr_.sec_id, nullptr);
        ZabXPortResponse resp;
        ASSERT_TRUE(Read(&resp, id, true));
        EXPECT_EQ(resp.rc, c.rc);
        EXPECT_EQ(resp.flags & ZABXPORT_RESP_FLAG_CLOSE, ZABXPORT_RESP_FLAG_CLOSE);
        EXPECT_EQ(resp.parms.server_login.sec_id, nullptr);
        EXPECT_EQ(resp.parms.server_login.user.userid[0], '\0');
        const char none[ZABXPORT_SRVR_ID_SIZE] = {};
        EXPECT_EQ(std::memcmp(resp.parms.server_login.srvr_id, none, sizeof none), 0);
        Free(&resp);
    }
}

TEST_F(ServerSide, RequestsWithoutTheirRecordsAreRefusedBeforeTheLayer) {
    // The wire lets every record of a request be absent; such a request fails (6) and the next one
    // is served as ever.
    kelcsfol_test::LogOn(&srvr_, 9, kelcsfol_test::kAdminIds, 0x0014, "ADMIN");
    ZabServer prefix;
    Prefix(&prefix);
    uint32_t id = 0;
    for (ZabXPortFunc func :
         {XPORT_USER_DELETE, XPORT_GROUP_ADD_USER, XPORT_FOLDER_ADD, XPORT_APPLGROUP_UPDATE, XPORT_SNODE_ADD,
          XPORT_ANN_ADD, XPORT_PRINTER_ADD, XPORT_SYSTEM_UPDATE, XPORT_DOC_QUERY, XPORT_DOC_GET,
          XPORT_USER_GROUP_ID_ADD, XPORT_GET_CDID}) {
        SCOPED_TRACE(func);
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, &prefix, func, 0, 0, 0);
        Send(req, ++id);
        int done = -1;
        EXPECT_EQ(Serve(&done), ZABCS_OKAY);
        EXPECT_EQ(done, 0);
        ZabXPortResponse resp;
        ASSERT_TRUE(Read(&resp, id, true));
        EXPECT_EQ(resp.rc, func == XPORT_GET_CDID ? ZABCS_OKAY : ZABCS_FAILED);
        Free(&resp);
    }
}

}  // namespace
