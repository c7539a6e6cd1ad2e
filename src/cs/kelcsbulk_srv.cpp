// The server half of a bulk retrieval: the client's handle requests become the engine's documents,
// and the engine's handle calls and data become responses, each handle a response of its own
// followed by the run's data pieces.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelxdr.h"
#include "kelxportsrvp.h"

namespace {

ZabXPortReqBulk& Body(ZabXPortRequest& r, ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS ? r.parms.doc_bulk_process : r.parms.doc_bulk_process1;
}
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
    bool draining = false;
    int comp_type = 'N';
};
thread_local SrvBulk* t_bulk = nullptr;

// Reads the next handle request; the records of the previous one have been taken over.
bool ReadNext(SrvBulk* s) {
    ZabXPortPri* pri = s->pri;
    if (pri->stream_broken || pri->data_ended) return false;
    ZabXPortRequest& req = pri->active_req;
    if (req.func == s->func) {
        ZabXPortReqBulk& b = Body(req, s->func);
        b.doc = nullptr;
        b.appl_grp = nullptr;
        b.new_ag = 0;
    }
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &req);
    std::memset(static_cast<void*>(&req), 0, sizeof req);
    // A document without a group of its own is decoded with the current one.
    Body(req, s->func).appl_grp = s->cur;
    pri->xdrs->x_op = ZABXDR_OP_DECODE;
    const int ok = ZabXPORTP_XDRRequest(pri->xdrs, &req);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok || req.func != s->func) {
        if (!ok) pri->stream_broken = 1;
        pri->data_ended = 1;
        return false;
    }
    ZabXPortReqBulk& b = Body(req, s->func);
    if (b.call != 0 || b.doc == nullptr) {
        pri->data_ended = 1;
        ZabXPORTP_ServerRequestRead(pri);
        return false;
    }
    return ZabXPORTP_ServerCountRequest(pri) == ZABCS_OKAY;
}

// Takes the group of the request just read, if it brought one: a record for an agid already
// received is kept aside and the first record serves on.
void TakeGroup(SrvBulk* s, ZabXPortReqBulk& b) {
    if (b.new_ag == 0 || b.appl_grp == nullptr) return;
    ZabApplGroup* g = b.appl_grp;
    b.appl_grp = nullptr;
    b.new_ag = 0;
    // The client's query restriction is never applied: the layer uses the session's own row.
    std::free(g->id_info.q_restrict);
    g->id_info.q_restrict = nullptr;
    if (s->draining) {
        s->spare.push_back(g);  // never handed to the engine
        s->cur = g;
        return;
    }
    for (ZabApplGroup* known : s->groups)
        if (known->agid == g->agid) {
            s->spare.push_back(g);
            s->cur = known;
            return;
        }
    s->groups.push_back(g);
    s->cur = g;
}

int SrvDoc(void*, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
    SrvBulk* s = t_bulk;
    *ag = nullptr;
    *doc = nullptr;
    *id = 0;
    if (s->ended) return 0;
    if (!ReadNext(s)) {
        s->ended = true;
        return s->pri->stream_broken ? 1 : 0;
    }
    ZabXPortReqBulk& b = Body(s->pri->active_req, s->func);
    const bool fresh = b.new_ag != 0 && b.appl_grp != nullptr;
    TakeGroup(s, b);
    if (fresh) *ag = s->cur;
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
    ZabXPortReqBulk& b = Body(q, f);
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
    // Whatever the client still sends is read and dropped, so that the connection stays in step.
    s.draining = true;
    while (!s.ended && ReadNext(&s)) {
        ZabXPortReqBulk& d = Body(pri->active_req, f);
        TakeGroup(&s, d);
        if (d.doc != nullptr) ZabCS_DocFree(s.cur, d.doc);
        d.doc = nullptr;
    }
    s.ended = true;
    if (pri->active_req.func == f) {
        ZabXPortReqBulk& d = Body(pri->active_req, f);
        d.appl_grp = nullptr;
        d.new_ag = 0;
    }
    // The engine releases the records it was handed inside the server process; the rest are ours.
    for (ZabApplGroup* g : s.spare) ZabCS_ApplGroupFree(g);
    if (!owns)
        for (ZabApplGroup* g : s.groups) ZabCS_ApplGroupFree(g);
    RespBody(r, f) = ZabXPortRespBulk{};
    t_bulk = saved;
    return rc;
}
