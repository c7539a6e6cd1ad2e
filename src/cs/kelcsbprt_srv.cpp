// The server half of server print and the bulk text search: the client's handle requests (a group
// when it changes, an application when it changes, the document) become the documents of the
// local request, and every find of a search becomes a response of its own.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelxdr.h"
#include "kelxportsrvp.h"

namespace {

ZabXPortReqBulk& Body(ZabXPortRequest& r, ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PRINT ? r.parms.doc_bulk_print : r.parms.doc_bulk_search;
}

struct SrvPrint {
    ZabXPortPri* pri = nullptr;
    ZabXPortFunc func = XPORT_DOC_BULK_PRINT;
    ZabApplGroup* cur = nullptr;        // the group the client's documents are decoded with
    std::vector<ZabApplGroup*> groups;  // every group record handed on
    std::vector<ZabApplGroup*> spare;   // records never handed on, released at the end
    std::vector<ZabAppl*> appls;        // every application record handed on
    bool ended = false;
    bool draining = false;
};
thread_local SrvPrint* t_print = nullptr;

// Reads the next handle request; the records of the previous one have been taken over.
bool ReadNext(SrvPrint* s) {
    ZabXPortPri* pri = s->pri;
    if (pri->stream_broken || pri->data_ended) return false;
    ZabXPortRequest& req = pri->active_req;
    if (req.func == s->func) {
        ZabXPortReqBulk& b = Body(req, s->func);
        b.doc = nullptr;
        b.appl_grp = nullptr;
        b.appl = nullptr;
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

// Takes the group and application of the request just read; the client's query restriction is
// never applied (the layer uses the session's own row). Whether a group came is returned.
bool TakeRecords(SrvPrint* s, ZabXPortReqBulk& b, ZabAppl** appl) {
    *appl = b.appl;
    b.appl = nullptr;
    if (*appl != nullptr) {
        if (s->draining) {
            ZabCS_ApplFree(*appl);
            *appl = nullptr;
        } else {
            s->appls.push_back(*appl);
        }
    }
    if (b.new_ag == 0 || b.appl_grp == nullptr) return false;
    ZabApplGroup* g = b.appl_grp;
    b.appl_grp = nullptr;
    b.new_ag = 0;
    std::free(g->id_info.q_restrict);
    g->id_info.q_restrict = nullptr;
    if (s->draining)
        s->spare.push_back(g);
    else
        s->groups.push_back(g);
    s->cur = g;
    return true;
}

bool Next(ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc, uint32_t* id) {
    SrvPrint* s = t_print;
    *ag = nullptr;
    *appl = nullptr;
    *doc = nullptr;
    if (id != nullptr) *id = 0;
    if (s->ended) return true;
    if (!ReadNext(s)) {
        s->ended = true;
        return !s->pri->stream_broken;
    }
    ZabXPortReqBulk& b = Body(s->pri->active_req, s->func);
    if (TakeRecords(s, b, appl)) *ag = s->cur;
    *doc = b.doc;
    if (id != nullptr) *id = b.id;
    b.doc = nullptr;
    return true;
}

int SrvPrintDoc(void*, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc) {
    return Next(ag, appl, doc, nullptr) ? 0 : 1;
}

int SrvSearchDoc(void*, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc, uint32_t* id) {
    return Next(ag, appl, doc, id) ? 0 : 1;
}

void SrvFound(void* ctx, uint32_t id, int found) {
    auto* pri = static_cast<ZabXPortPri*>(ctx);
    if (pri->resp_failed || found == 0) return;
    ZabXPortRespValue& r = pri->out_resp->parms.doc_bulk_search;
    r.found = found;
    r.id = static_cast<ZabIdLong>(id);
    ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
    r.found = 0;
    r.id = 0;
    if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponse(pri);
    if (rc != ZABCS_OKAY) ZabCS_CancelRaise(pri->srvr);
}

}  // namespace

ZabCS ZabXPORTP_ServerDocBulkPrint(ZabXPortPri* pri, ZabXPortRequest& q, ZabXPortResponse& r, int*) {
    const ZabXPortFunc f = q.func;
    ZabXPortReqBulk& b = Body(q, f);
    SrvPrint s;
    s.pri = pri;
    s.func = f;
    SrvPrint* saved = t_print;
    t_print = &s;
    const bool owns = (pri->srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0;
    ZabCS rc;
    if (f == XPORT_DOC_BULK_PRINT) {
        // The call part's printer and texts stay the request's until it ends.
        ZabPrinter* prt = b.prt;
        rc = prt == nullptr ? ZABCS_FAILED
                            : ZabCS_DocBulkPrint(pri->srvr, prt, b.options, b.notes, SrvPrintDoc);
    } else {
        rc = ZabCS_DocBulkSearch(pri->srvr, b.text_search, SrvSearchDoc, SrvFound);
    }
    // Whatever the client still sends is read and dropped, so that the connection stays in step.
    s.draining = true;
    while (!s.ended && ReadNext(&s)) {
        ZabXPortReqBulk& d = Body(pri->active_req, f);
        ZabAppl* appl = nullptr;
        TakeRecords(&s, d, &appl);
        if (d.doc != nullptr) ZabCS_DocFree(s.cur, d.doc);
        d.doc = nullptr;
    }
    s.ended = true;
    if (pri->active_req.func == f) {
        ZabXPortReqBulk& d = Body(pri->active_req, f);
        d.appl_grp = nullptr;
        d.appl = nullptr;
        d.new_ag = 0;
    }
    // Inside the server process the request released the records it was handed; the rest are ours.
    for (ZabApplGroup* g : s.spare) ZabCS_ApplGroupFree(g);
    if (!owns) {
        for (ZabAppl* a : s.appls) ZabCS_ApplFree(a);
        for (ZabApplGroup* g : s.groups) ZabCS_ApplGroupFree(g);
    }
    if (f == XPORT_DOC_BULK_SEARCH) r.parms.doc_bulk_search = ZabXPortRespValue{};
    t_print = saved;
    return rc;
}
