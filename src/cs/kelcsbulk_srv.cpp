// The server half of a bulk retrieval: the client's handle requests become the engine's documents,
// and the engine's handle calls and data become responses, each handle a response of its own
// followed by the run's data pieces.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelcsbulk.h"
#include "kelcsbulk_srvp.h"
#include "kelcsdoc.h"
#include "kelxdr.h"

namespace {

ZabXPortRespBulk& RespBody(ZabXPortResponse& r, ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS ? r.parms.doc_bulk_process : r.parms.doc_bulk_process1;
}

struct SrvBulk {
    ZabXPortPri* pri = nullptr;
    ZabXPortFunc func = XPORT_DOC_BULK_PROCESS1;
    ZabApplGroup* cur = nullptr;        // the group the client's documents are decoded with
    std::vector<ZabApplGroup*> groups;  // every group record received, first of its agid
    std::vector<ZabApplGroup*> spare;   // repeated records of a known agid, released at the end
    bool ended = false;
    int comp_type = 'N';
};
thread_local SrvBulk* t_bulk = nullptr;

// Takes the group of the request just read, if it brought one: a record for an agid already
// received is kept aside and the first record serves on. Whether a group came is returned.
bool TakeGroup(SrvBulk* s, ZabXPortReqBulk& b) {
    ZabApplGroup* g = ZabXPORTP_BulkTakeGroup(b);
    if (g == nullptr) return false;
    for (ZabApplGroup* known : s->groups)
        if (known->agid == g->agid) {
            s->spare.push_back(g);
            s->cur = known;
            return true;
        }
    s->groups.push_back(g);
    s->cur = g;
    return true;
}

int SrvDoc(void*, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
    SrvBulk* s = t_bulk;
    *ag = nullptr;
    *doc = nullptr;
    *id = 0;
    if (s->ended) return 0;
    if (!ZabXPORTP_BulkReadNext(s->pri, s->func, s->cur)) {
        s->ended = true;
        return s->pri->stream_broken ? 1 : 0;
    }
    ZabXPortReqBulk& b = ZabXPORTP_BulkBody(s->pri->active_req, s->func);
    if (TakeGroup(s, b)) *ag = s->cur;
    *doc = b.doc;
    *id = b.id;
    b.doc = nullptr;
    return 0;
}

void Stop(ZabXPortPri* pri, ZabCS rc) {
    if (rc != ZABCS_OKAY) ZabCS_CancelRaise(pri->srvr);
}

void SrvHandle(void* ctx, uint32_t off, uint32_t len, ZabAnnType mark, uint32_t id) {
    auto* pri = static_cast<ZabXPortPri*>(ctx);
    if (pri->resp_failed) return;
    ZabXPortRespBulk& r = RespBody(*pri->out_resp, t_bulk->func);
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.handle = 1;
    r.off = off;
    r.len = len;
    r.ann_type = mark;
    r.id = id;
    const ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    // The client counts the data pieces of each document afresh.
    pri->ack_cnt = 0;
    Stop(pri, rc);
}

void SrvComp(void*, int comp_type) {
    t_bulk->comp_type = comp_type;
}

int SrvSend(void* ctx, char* buf, uint32_t len) {
    auto* pri = static_cast<ZabXPortPri*>(ctx);
    if (buf == nullptr || len == 0) return 1;
    ZabXPortRespBulk& r = RespBody(*pri->out_resp, t_bulk->func);
    for (uint32_t off = 0; off < len && !pri->resp_failed;) {
        const uint32_t n = len - off < pri->resp_buf_size ? len - off : pri->resp_buf_size;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.buf_len = n;
        r.buf = buf + off;
        r.comp_type = static_cast<ZabCompressType>(t_bulk->comp_type);
        ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponse(pri);
        Stop(pri, rc);
        off += n;
    }
    return 1;
}

}  // namespace

ZabCS ZabXPORTP_ServerDocBulkProcess(ZabXPortPri* pri, ZabXPortRequest& q, ZabXPortResponse& r, int*) {
    const ZabXPortFunc f = q.func;
    ZabXPortReqBulk& b = ZabXPORTP_BulkBody(q, f);
    SrvBulk s;
    s.pri = pri;
    s.func = f;
    SrvBulk* saved = t_bulk;
    t_bulk = &s;
    ZabXPORTP_XDRCompression(pri->xdrs, 0);
    const bool owns = (pri->srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0;
    ZabCS rc =
        ZabCSP_DocBulkProcess(pri->srvr, static_cast<int>(b.recompress), static_cast<char>(b.ann_type),
                              SrvDoc, SrvHandle, f == XPORT_DOC_BULK_PROCESS1 ? SrvComp : nullptr, SrvSend);
    ZabXPORTP_BulkDrain(pri, f, s.ended, s.cur, s.spare);
    s.ended = true;
    // The engine releases the records it was handed inside the server process; the rest are ours.
    for (ZabApplGroup* g : s.spare) ZabCS_ApplGroupFree(g);
    if (!owns)
        for (ZabApplGroup* g : s.groups) ZabCS_ApplGroupFree(g);
    RespBody(r, f) = ZabXPortRespBulk{};
    t_bulk = saved;
    return rc;
}

ZabXPortReqBulk& ZabXPORTP_BulkBody(ZabXPortRequest& r, ZabXPortFunc f) {
    switch (f) {
        case XPORT_DOC_BULK_PROCESS:
            return r.parms.doc_bulk_process;
        case XPORT_DOC_BULK_PROCESS1:
            return r.parms.doc_bulk_process1;
        case XPORT_DOC_BULK_PRINT:
            return r.parms.doc_bulk_print;
        default:
            return r.parms.doc_bulk_search;
    }
}

bool ZabXPORTP_BulkReadNext(ZabXPortPri* pri, ZabXPortFunc f, ZabApplGroup* cur) {
    if (pri->stream_broken || pri->data_ended) return false;
    ZabXPortRequest& req = pri->active_req;
    if (req.func == f) {
        // The records of the previous handle are the caller's now: the release must not touch them.
        ZabXPortReqBulk& b = ZabXPORTP_BulkBody(req, f);
        b.doc = nullptr;
        b.appl_grp = nullptr;
        b.appl = nullptr;
        b.new_ag = 0;
    }
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &req);
    std::memset(static_cast<void*>(&req), 0, sizeof req);
    // A document without a group of its own is decoded with the current one.
    ZabXPORTP_BulkBody(req, f).appl_grp = cur;
    pri->xdrs->x_op = ZABXDR_OP_DECODE;
    const int ok = ZabXPORTP_XDRRequest(pri->xdrs, &req);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok || req.func != f) {
        if (!ok) pri->stream_broken = 1;
        pri->data_ended = 1;
        return false;
    }
    ZabXPortReqBulk& b = ZabXPORTP_BulkBody(req, f);
    if (b.call != 0 || b.doc == nullptr) {
        pri->data_ended = 1;
        ZabXPORTP_ServerRequestRead(pri);
        return false;
    }
    return ZabXPORTP_ServerCountRequest(pri) == ZABCS_OKAY;
}

ZabApplGroup* ZabXPORTP_BulkTakeGroup(ZabXPortReqBulk& b) {
    if (b.new_ag == 0 || b.appl_grp == nullptr) return nullptr;
    ZabApplGroup* g = b.appl_grp;
    b.appl_grp = nullptr;
    b.new_ag = 0;
    std::free(g->id_info.q_restrict);
    g->id_info.q_restrict = nullptr;
    return g;
}

void ZabXPORTP_BulkDrain(ZabXPortPri* pri, ZabXPortFunc f, bool ended, ZabApplGroup* cur,
                         std::vector<ZabApplGroup*>& spare) {
    while (!ended && ZabXPORTP_BulkReadNext(pri, f, cur)) {
        ZabXPortReqBulk& d = ZabXPORTP_BulkBody(pri->active_req, f);
        if (d.appl != nullptr) ZabCS_ApplFree(d.appl);
        d.appl = nullptr;
        if (ZabApplGroup* g = ZabXPORTP_BulkTakeGroup(d)) {
            spare.push_back(g);  // never handed to the request
            cur = g;
        }
        if (d.doc != nullptr) ZabCS_DocFree(cur, d.doc);
        d.doc = nullptr;
    }
    if (pri->active_req.func == f) {
        ZabXPortReqBulk& d = ZabXPORTP_BulkBody(pri->active_req, f);
        d.appl_grp = nullptr;
        d.appl = nullptr;
        d.new_ag = 0;
    }
}
