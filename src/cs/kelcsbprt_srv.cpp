// The server half of server print and the bulk text search: the client's handle requests (a group
// when it changes, an application when it changes, the document) become the documents of the
// local request, and every find of a search becomes a response of its own.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelcsbulk.h"
#include "kelcsbulk_srvp.h"
#include "kelcsdoc.h"
#include "kelxdr.h"

namespace {

struct SrvPrint {
    ZabXPortPri* pri = nullptr;
    ZabXPortFunc func = XPORT_DOC_BULK_PRINT;
    ZabApplGroup* cur = nullptr;        // the group the client's documents are decoded with
    std::vector<ZabApplGroup*> groups;  // every group record handed on
    std::vector<ZabApplGroup*> spare;   // records never handed on, released at the end
    std::vector<ZabAppl*> appls;        // every application record handed on
    bool ended = false;
};
thread_local SrvPrint* t_print = nullptr;

// Takes the group and application of the request just read. Whether a group came is returned.
bool TakeRecords(SrvPrint* s, ZabXPortReqBulk& b, ZabAppl** appl) {
    *appl = b.appl;
    b.appl = nullptr;
    if (*appl != nullptr) s->appls.push_back(*appl);
    ZabApplGroup* g = ZabXPORTP_BulkTakeGroup(b);
    if (g == nullptr) return false;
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
    if (!ZabXPORTP_BulkReadNext(s->pri, s->func, s->cur)) {
        s->ended = true;
        return !s->pri->stream_broken;
    }
    ZabXPortReqBulk& b = ZabXPORTP_BulkBody(s->pri->active_req, s->func);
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
    ZabXPortReqBulk& b = ZabXPORTP_BulkBody(q, f);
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
    ZabXPORTP_BulkDrain(pri, f, s.ended, s.cur, s.spare);
    s.ended = true;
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
