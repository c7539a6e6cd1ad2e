// The request table of the server half of the protocol: for every request code the request-layer
// function that answers it, with the row senders, data senders and upload readers that carry its
// rows and data over the connection.
//
// Requests of the layer that are still being built elsewhere are reached through weak references:
// until one links in, its codes answer 10 (not available) and the data or handles the client sends
// with them are read and dropped, so the connection stays in step.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcsload.h"
#include "kelcsmaint.h"
#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "kelcsssp.h"
#include "kelmsgs.h"
#include "kelcsloginp.h"
#include "kelxportsrvp.h"

#pragma weak ZabCS_DocQuery
// Bulk retrieval's server half (kelcsbulk_srv.cpp).
ZabCS ZabXPORTP_ServerDocBulkProcess(ZabXPortPri* pri, ZabXPortRequest& q, ZabXPortResponse& r, int* done);
#pragma weak ZabXPORTP_ServerDocBulkProcess
// Server print and bulk search's server half (kelcsbprt_srv.cpp).
ZabCS ZabXPORTP_ServerDocBulkPrint(ZabXPortPri* pri, ZabXPortRequest& q, ZabXPortResponse& r, int* done);
#pragma weak ZabXPORTP_ServerDocBulkPrint
#pragma weak ZabCSP_DocGet
#pragma weak ZabCSP_ResGet
#pragma weak ZabCS_ResHandleAdd
#pragma weak ZabCS_ResHandleGetInfo
#pragma weak ZabCS_ResHandleQuery
#pragma weak ZabCS_ResGetId
#pragma weak ZabCS_DocPrinterOptions
#pragma weak ZabCS_StringLength
#pragma weak ZabCS_FileGet
#pragma weak ZabCSP_DocAdd
#pragma weak ZabCS_DocLoad
#pragma weak ZabCS_DocUnLoad
#pragma weak ZabCS_LoadAdd
#pragma weak ZabCS_DocDelete
#pragma weak ZabCS_DocUpdate

namespace {

using Req = ZabXPortRequest;
using Resp = ZabXPortResponse;

// The layer hands its callbacks back an untyped ctx; the row senders, data senders, upload readers
// and token steps here recover the connection from it. The cast has no check, so whatever is
// registered with these callbacks must pass a ZabXPortPri as ctx.
ZabXPortPri* Pri(void* ctx) {
    return static_cast<ZabXPortPri*>(ctx);
}

// Releases rec with free_func once the response has gone out.
template <typename T>
void Later(ZabXPortPri* pri, T* rec, void (*free_func)(T*)) {
    // A get-info call that found nothing leaves a null record, so callers may pass their result
    // straight in without testing it. The lambda keeps its own copy of the pointer: clearing the
    // response field later doesn't change what gets released.
    if (rec == nullptr) return;
    pri->cleanup.push_back([rec, free_func] { free_func(rec); });
}

// The form for plain heap blocks: char strings and flat records convert to void* and land here.
// The block must come from malloc, calloc or strdup, because std::free releases it. A record that
// owns further blocks needs the form with its own free function, or those blocks stay allocated.
void Later(ZabXPortPri* pri, void* heap) {
    if (heap == nullptr) return;
    pri->cleanup.push_back([heap] { std::free(heap); });
}

// A failed send stops the request that produces the rows or data: its client is gone.
void StopOnFailure(ZabXPortPri* pri, ZabCS rc) {
    // The senders can't return an error through the layer's row or data callback, as their result
    // only says who keeps the row or buffer. Raising the cancel on the session is how a failed
    // emit or count reaches the request that is still producing.
    if (rc != ZABCS_OKAY) ZabCS_CancelRaise(pri->srvr);
}

// ---- Row senders ----

// One row response appended to the open message, then counted for the response window.
template <typename T, void (*Put)(Resp&, T*)>
int RowSender(void* ctx, T* row) {
    // One instance exists per row type, with Put naming the response field to fill. The row is
    // set, emitted, and then cleared again with a null, because the row is given back with
    // ZABCS_ROW_RELEASE and the response must not go on pointing at it. Counting is skipped after
    // a failed emit, so rc keeps the first error for StopOnFailure.
    ZabXPortPri* pri = Pri(ctx);
    Put(*pri->out_resp, row);
    ZabCS rc = ZabXPORTP_ServerEmit(pri, 1);
    Put(*pri->out_resp, nullptr);
    if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponse(pri);
    StopOnFailure(pri, rc);
    return ZABCS_ROW_RELEASE;
}

// The setters from here on are the Put arguments of RowSender. Each is called twice per row, first
// with the row and then with null, so a setter may store the pointer but must not look through it.
void PutUser(Resp& r, ZabUser* v) {
    r.parms.user_query.user = v;
}
void PutGroup(Resp& r, ZabGroup* v) {
    r.parms.group_query.group = v;
}
// Folder rows carry 0 as the number of remaining folders. The real count is known only when the
// query returns, and FolderQuery puts it in the closing response of the newer request code.
void PutFolder(Resp& r, ZabFolder* v) {
    r.parms.folder_query.folder = v;  // 19 and 121 share the member's place
    r.parms.folder_query1.remaining_folders = 0;
}
void PutFolderId(Resp& r, ZabIdFolder* v) {
    r.parms.folder_id_query.id_info = v;
}
void PutApplGroup(Resp& r, ZabApplGroup* v) {
    r.parms.applgroup_query.appl_grp = v;
}
void PutApplGroupId(Resp& r, ZabIdApplGroup* v) {
    r.parms.applgroup_id_query.id_info = v;
}
void PutApplId(Resp& r, ZabIdAppl* v) {
    r.parms.appl_id_query.id_info = v;
}
void PutStorageSet(Resp& r, ZabStorageSet* v) {
    r.parms.sset_query.sset = v;
}
void PutResHandle(Resp& r, ZabResHandle* v) {
    r.parms.res_handle_query.hndl = v;
}
// A row that carries a note is marked 'Y'. The mark is also written by the clearing call with
// null; AnnQuery sets the field again for its closing response.
void PutAnn(Resp& r, ZabAnn* v) {
    r.parms.ann_query.ann = v;
    r.parms.ann_query.ann_type = 'Y';
}
void PutNamedQuery(Resp& r, ZabNamedQuery* v) {
    r.parms.named_query_query.named_q = v;
}
void PutSegment(Resp& r, ZabSegment* v) {
    r.parms.segment_query.seg = v;
}
void PutPrinter(Resp& r, ZabPrinter* v) {
    r.parms.printer_query.prt = v;
}
void PutPrinterOptions(Resp& r, ZabPrinterOptions* v) {
    r.parms.printer_options_query.opts = v;
}
void PutUserGroupId(Resp& r, ZabUsrGrpId* v) {
    r.parms.user_group_id_query.ug_id = v;
}

// Printer ids are plain numbers; -1 ends their list.
void PrinterIdSender(void* ctx, ZabId pid) {
    // Written apart from RowSender because a row here is a value and not a pointer: there is
    // nothing to clear after the emit and nothing to hand back. The end mark is set by
    // PrinterIdQuery after the layer has delivered its last id.
    ZabXPortPri* pri = Pri(ctx);
    pri->out_resp->parms.printer_id_query.id = pid;
    ZabCS rc = ZabXPORTP_ServerEmit(pri, 1);
    if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponse(pri);
    StopOnFailure(pri, rc);
}

// A document row: a message of its own, the document typed by the request's group. Rows are
// reads only, so the next window's are built while the client reads the last one.
int DocRowSender(void* ctx, ZabDoc* doc) {
    // DocQuery must have stored the group in pri->u.appl_grp before the layer calls this, since
    // the group goes out with each row to describe the document's fields. Only doc is cleared
    // after the emit: the group belongs to the request, while the row goes back to the layer.
    ZabXPortPri* pri = Pri(ctx);
    ZabXPortRespDocQuery& rows = pri->out_resp->parms.doc_query;  // 59, 100 and 112 share the place
    rows.appl_grp = pri->u.appl_grp;
    rows.doc = doc;
    // The 0 makes the row a message of its own, where RowSender passes 1 to append to the open
    // one. It is paired with the counting call that runs ahead of the client, so the two lines
    // have to change together.
    ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
    rows.doc = nullptr;
    if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponseAhead(pri);
    StopOnFailure(pri, rc);
    return ZABCS_ROW_RELEASE;
}

// ---- Data senders ----

// Sends buf in pieces of at most resp_buf_size bytes, each a response of its own (built ahead of
// the client's acknowledgement, as document rows are).
int SendPieces(ZabXPortPri* pri, char* buf, uint32_t len) {
    // An empty buffer produces no response at all and still reports success, so the client learns
    // of an empty object from the closing response alone.
    if (buf == nullptr || len == 0) return 1;
    Resp& r = *pri->out_resp;
    // With len 250 and resp_buf_size 100 the loop sends 100, 100 and 50 bytes, at offsets 0, 100
    // and 200. resp_buf_size has to be above zero, or n would be 0 and off would not move. The
    // resp_failed test stops the remaining pieces once the connection can no longer send.
    for (uint32_t off = 0; off < len && !pri->resp_failed;) {
        const uint32_t n = len - off < pri->resp_buf_size ? len - off : pri->resp_buf_size;
        char* piece = buf + off;
        // The request code picks the response layout, because each data request has its own member
        // in parms. pri->u.func and pri->u.comp_type must therefore be set before the layer starts
        // sending; the get actions below store comp_type just before their call.
        switch (pri->u.func) {
            case XPORT_DOC_GET:
            case XPORT_DOC_GET1: {
                ZabXPortRespData& d = pri->u.func == XPORT_DOC_GET ? r.parms.doc_get : r.parms.doc_get1;
                d.comp_type = pri->u.comp_type;
                d.ann_type = 'U';
                d.size = n;
                d.buf = piece;
                break;
            }
            case XPORT_RES_GET:
                r.parms.res_get.comp_type = pri->u.comp_type;
                r.parms.res_get.size = n;
                r.parms.res_get.buf = piece;
                break;
            case XPORT_FILE_GET:
                r.parms.file_get.comp_type = pri->u.comp_type;
                r.parms.file_get.size = n;
                r.parms.file_get.buf = piece;
                break;
            // Any other code is sent in the sm_retrieve layout, which has no compression type to
            // fill here. A new data request with a different layout needs a case of its own above,
            // or its pieces would go out in this shape.
            default:
                r.parms.sm_retrieve.size = n;
                r.parms.sm_retrieve.buf = piece;
                break;
        }
        ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
        // The members of parms share storage, so the whole of it is cleared after each piece. That
        // removes the pointer into the layer's buffer and leaves no bytes of this layout behind
        // for whatever response is built next.
        std::memset(static_cast<void*>(&r.parms), 0, sizeof r.parms);
        if (rc == ZABCS_OKAY) rc = ZabXPORTP_ServerCountResponseAhead(pri);
        StopOnFailure(pri, rc);
        off += n;
    }
    return 1;  // the buffer stays the layer's
}

// The senders have the same body but stay separate functions, because the layer is given a
// function pointer and ZabXPORTP_ServerIsDataSender recognises senders by that address. Merging
// them would change which pointers compare equal.
int DocDataSender(void* ctx, char* buf, uint32_t len) {
    return SendPieces(Pri(ctx), buf, len);
}
int ResDataSender(void* ctx, char* buf, uint32_t len) {
    return SendPieces(Pri(ctx), buf, len);
}
int SMDataSender(void* ctx, char* buf, uint32_t len) {
    return SendPieces(Pri(ctx), buf, len);
}
int FileDataSender(void* ctx, char* buf, uint32_t len) {
    return SendPieces(Pri(ctx), buf, len);
}

// ---- Upload readers ----

// The data block of a data request of func (null when the request is not one).
bool DataBlock(Req& r, ZabXPortFunc func, char*** buf, uint32_t** len) {
    // On success buf and len receive the addresses of the fields inside r, not copies, which lets
    // StoreReader take the block out of the request. On false both are left as they were, so
    // callers test the result before they use them.
    switch (func) {
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2: {
            ZabXPortReqDocAdd& d = func == XPORT_DOC_ADD    ? r.parms.doc_add
                                   : func == XPORT_DOC_ADD1 ? r.parms.doc_add1
                                                            : r.parms.doc_add2;
            // A nonzero doc marks the request that opens an add, with its group and fields; the
            // data requests that follow under the same code have 0 here. sm_store.obj and
            // syslog_add.msg below play the same part for their codes.
            if (d.doc != 0) return false;
            *buf = &d.buf;
            *len = &d.buf_len;
            return true;
        }
        case XPORT_SM_STORE:
            if (r.parms.sm_store.obj != 0) return false;
            *buf = &r.parms.sm_store.buf;
            *len = &r.parms.sm_store.buf_len;
            return true;
        case XPORT_SYSLOG_ADD:
            if (r.parms.syslog_add.msg != 0) return false;
            *buf = &r.parms.syslog_add.buf;
            *len = &r.parms.syslog_add.buf_len;
            return true;
        default:
            return false;
    }
}

// The next chunk of the upload: each data request's block is handed over; length 0 ends the data.
int StoreReader(void* ctx, char** buf, uint32_t* len) {
    // Passed to the layer as its source of upload data, and called until it reports length 0 or an
    // error. Both outputs are cleared first, so the end and error returns leave a null block and
    // length 0 behind.
    ZabXPortPri* pri = Pri(ctx);
    *buf = nullptr;
    *len = 0;
    // The layer may ask again after the end or after an error. Without this test the call would
    // wait for another data request from a client that has nothing more to send.
    if (pri->data_ended) return ZABCS_STORE_COPY;
    char** block = nullptr;
    uint32_t* size = nullptr;
    // The read fills pri->active_req, and DataBlock then checks that it is a data request of the
    // same code as the upload. A failed read and a request of the wrong kind end alike: the data
    // is marked as ended and the layer gets -2.
    if (ZabXPORTP_ServerReadData(pri, pri->u.func) != ZABCS_OKAY ||
        !DataBlock(pri->active_req, pri->u.func, &block, &size)) {
        pri->data_ended = 1;
        return -2;
    }
    // The closing block isn't counted like a chunk; it goes to ZabXPORTP_ServerRequestRead
    // instead. data_ended is set first, so a later Drain sees that the end was reached and doesn't
    // read another request.
    if (*size == 0 || *block == nullptr) {
        pri->data_ended = 1;
        ZabXPORTP_ServerRequestRead(pri);
        return ZABCS_STORE_COPY;
    }
    // Counting comes before the hand-over. If it fails, the block is still in the request, which
    // keeps ownership of it, and the layer receives no pointer.
    if (ZabXPORTP_ServerCountRequest(pri) != ZABCS_OKAY) {
        pri->data_ended = 1;
        return -2;
    }
    *buf = *block;
    *len = *size;
    *block = nullptr;
    // The request's pointer has been cleared by now, so the block has a single owner:
    // ZABCS_STORE_TAKE passes it to the layer, and releasing the request won't touch it. The ends
    // of the data return ZABCS_STORE_COPY, where there is no block to take over.
    return ZABCS_STORE_TAKE;
}

// Reads and drops what the client still sends after the request's own part: the rest of an
// upload, or the handle requests of a bulk request, up to the one that ends them.
void Drain(ZabXPortPri* pri) {
    // Requests that send nothing after their first part return here at once, which is why the
    // shared refusals can call Drain for any code. The test uses in_req, the request being
    // answered, while the loop below looks at active_req, the one most recently read.
    if (!ZabXPORTP_ServerContinues(*pri->in_req)) return;
    const ZabXPortFunc func = pri->u.func;
    const bool bulk = func == XPORT_DOC_BULK_PROCESS || func == XPORT_DOC_BULK_PROCESS1 ||
                      func == XPORT_DOC_BULK_PRINT || func == XPORT_DOC_BULK_SEARCH;
    // Picks up wherever the layer stopped. If StoreReader already saw the end, the loop body
    // doesn't run; if the layer failed before reading anything, the loop takes the whole upload.
    // Each dropped request is still counted, since the client's sending depends on those counts
    // and not on whether the data was used.
    while (!pri->data_ended) {
        if (ZabXPORTP_ServerReadData(pri, func) != ZABCS_OKAY) break;
        bool last;
        if (bulk) {
            const ZabXPortReqBulk& b = func == XPORT_DOC_BULK_PROCESS ? pri->active_req.parms.doc_bulk_process
                                       : func == XPORT_DOC_BULK_PROCESS1
                                           ? pri->active_req.parms.doc_bulk_process1
                                       : func == XPORT_DOC_BULK_PRINT ? pri->active_req.parms.doc_bulk_print
                                                                      : pri->active_req.parms.doc_bulk_search;
            // A handle request with call set, or one without a document, closes the series.
            // Requests that carry a document are dropped and the loop goes on.
            last = b.call != 0 || b.doc == nullptr;
        } else {
            char** block = nullptr;
            uint32_t* size = nullptr;
            // A request that isn't a data block of this code also counts as the last one, so a
            // client that has moved on can't keep the loop reading. The order matters: size is
            // only valid once DataBlock has returned true.
            last = !DataBlock(pri->active_req, func, &block, &size) || *size == 0;
        }
        if (last) {
            pri->data_ended = 1;
            break;
        }
        if (ZabXPORTP_ServerCountRequest(pri) != ZABCS_OKAY) break;
    }
    // Reached with data_ended still 0 when a read or a count failed. In that case the request
    // isn't reported as fully read.
    if (pri->data_ended) ZabXPORTP_ServerRequestRead(pri);
}

// ---- Records the response shows ----

// A copy of the session's security record for the login answer.
ZabSecId* CopySecId(const ZabSecId* s) {
    // The structure copy also copies the ids pointer, so ids must be duplicated right after it;
    // otherwise FreeSecId would free the list the live session still uses. A failed calloc gives
    // null and a failed strdup gives a record without ids, and the login goes on in both cases.
    if (s == nullptr) return nullptr;
    auto* c = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    if (c == nullptr) return nullptr;
    *c = *s;
    c->ids = s->ids != nullptr ? strdup(s->ids) : nullptr;
    return c;
}

// Counterpart of CopySecId: frees the duplicated list before the record that holds its pointer. It
// is meant for such copies, not for the session's own sec_id.
void FreeSecId(ZabSecId* s) {
    if (s == nullptr) return;
    std::free(s->ids);
    std::free(s);
}

// The session's id list after a change of memberships, for the client to take over.
void ShowIds(ZabXPortPri* pri, char** ids) {
    // A duplicate goes into the response because the session's list may be replaced while the copy
    // has to last until the response is out. With no security record or no list, *ids is null and
    // Later ignores it.
    const ZabSecId* sec = pri->srvr->sec_id;
    *ids = sec != nullptr && sec->ids != nullptr ? strdup(sec->ids) : nullptr;
    Later(pri, *ids);
}

// The group a document request names, as the client sent it, without the query restriction it
// carries: the layer applies the restriction of the session's own row from the catalog, and a text
// from the client must not be joined to it.
ZabApplGroup* ClientGroup(ZabApplGroup* sent) {
    // Works on the decoded request in place and returns the same record, so callers can use the
    // result as their group. The text is released with std::free and the pointer cleared, so a
    // second call on the same group does nothing and the later release of the request finds null.
    if (sent == nullptr) return nullptr;
    std::free(sent->id_info.q_restrict);
    sent->id_info.q_restrict = nullptr;
    return sent;
}

// ---- Actions ----

using Action = ZabCS (*)(ZabXPortPri* pri, Req& q, Resp& r, int* done);

// Draining comes first because the refusal is sent as the answer to the whole request. Any upload
// or handle requests left on the connection would otherwise be read as new requests. The done
// argument is ignored, so callers may pass null for it.
ZabCS NotAvailable(ZabXPortPri* pri, Req&, Resp&, int*) {
    Drain(pri);
    return ZABCS_NOT_AVAILABLE;
}

// A weak function that didn't link in has a null address, and comparing its name with nullptr
// detects that. Calling it without the test would jump to address zero. The same test opens the
// other actions that rest on weak functions.
ZabCS DocBulkProcess(ZabXPortPri* pri, Req& q, Resp& r, int* done) {
    if (ZabXPORTP_ServerDocBulkProcess == nullptr) return NotAvailable(pri, q, r, done);
    return ZabXPORTP_ServerDocBulkProcess(pri, q, r, done);
}

// Serves both the bulk print and the bulk search code; kTable points the two at this action, and
// the called function gets the request itself, whose func tells them apart.
ZabCS DocBulkPrint(ZabXPortPri* pri, Req& q, Resp& r, int* done) {
    if (ZabXPORTP_ServerDocBulkPrint == nullptr) return NotAvailable(pri, q, r, done);
    return ZabXPORTP_ServerDocBulkPrint(pri, q, r, done);
}

// Fills the table places of codes that exist but aren't requests a client may make here. They need
// an entry because kTable is indexed by code and can have no gaps.
ZabCS LogicError(ZabXPortPri*, Req&, Resp&, int*) {
    return ZABCS_LOGIC_ERROR;
}

// Accepted by equality only, so the order of the list has no meaning and a number between two
// entries isn't accepted. 2209 and 2210 both pass, while 2211 is refused although 2219 is listed.
constexpr ZabXPortVersion kVersions[] = {2219, 2210, 22014, 2209, 2208, 2207, 2114, 210};

// The answer is a plain yes or no: OKAY for a listed number, otherwise ZABCS_VERSION with done
// set, so the conversation doesn't go on in a version this side doesn't speak.
ZabCS Version(ZabXPortPri*, Req& q, Resp&, int* done) {
    for (ZabXPortVersion v : kVersions)
        if (q.parms.version.version == v) return ZABCS_OKAY;
    *done = 1;
    return ZABCS_VERSION;
}

// Reports ZABCS_CANCEL whatever the call does, so this request's own answer is the cancel code and
// not OKAY.
ZabCS Cancel(ZabXPortPri* pri, Req&, Resp&, int*) {
    ZabCS_Cancel(pri->srvr);
    return ZABCS_CANCEL;
}

// Client flags the server does not serve.
constexpr ZabClientFlags kRefusedClientFlags = 0x2u | 0x4u;

// Checks the client's flags, runs the login, then fills the answer with copies of what the session
// now holds. Two result codes count as logged on, OKAY and ZABCS_PASSWD_CHNG; the second also gets
// the full answer, so the client can go on to change the password.
ZabCS Login(ZabXPortPri* pri, Req& q, Resp& r, int* done) {
    ZabServer* srvr = pri->srvr;
    ZabXPortRespLogin& l = r.parms.server_login;
    // The flags come with the client's session record, which may be absent and then counts as 0.
    // The mask is 0x6: flags 0x5 give 0x4 and are refused, flags 0x9 give 0 and pass. A refusal
    // skips the login call and keeps the ZABCS_VERSION set below.
    const ZabClientFlags flags = q.zab_srvr != nullptr ? q.zab_srvr->clnt_flags : 0;
    ZabCS rc = ZABCS_VERSION;
    if ((flags & kRefusedClientFlags) == 0)
        rc = ZabCS_ServerLogin(srvr, q.parms.server_login.userid, q.parms.server_login.passwd, &l.user);
    // Both wipes stand before the result is examined, so they happen on success, on failure and on
    // a refusal alike. The first clears what the client sent, the second what the layer put in the
    // user record that goes out. explicit_bzero is used because the compiler may not drop it as a
    // dead store.
    explicit_bzero(q.parms.server_login.passwd, sizeof q.parms.server_login.passwd);
    explicit_bzero(l.user.passwd, sizeof l.user.passwd);
    // On a real failure the whole login part is zeroed, so the answer shows nothing of a user
    // record the call may have filled in part. done is set, and a new attempt needs a new
    // conversation.
    if (rc != ZABCS_OKAY && rc != ZABCS_PASSWD_CHNG) {
        std::memset(static_cast<void*>(&l), 0, sizeof l);
        *done = 1;
        return rc;
    }
    l.msg_info = srvr->msg_info;
    // The response gets its own copy with a deferred release, because the original stays with the
    // session for later requests; ZabXPORTP_ServerAction reads srvr->sec_id to decide whether a
    // login exists.
    l.sec_id = CopySecId(srvr->sec_id);
    Later(pri, l.sec_id, FreeSecId);
    // A flat copy: pointers inside the record, if any, are shared with the session, so it is
    // released with plain free and not with ZabCS_SystemFree, which SystemGetInfo uses for a
    // record of its own. If malloc fails the answer goes out with a null system.
    if (srvr->system != nullptr) {
        l.system = static_cast<ZabSystem*>(std::malloc(sizeof(ZabSystem)));
        if (l.system != nullptr) *l.system = *srvr->system;
        Later(pri, l.system);
    }
    l.os_srvr = srvr->os_srvr;
    l.support = srvr->support;
    std::memcpy(l.srvr_id, srvr->srvr_id, sizeof l.srvr_id);
    return rc;
}

// done is set before the call and regardless of its result: a logoff ends the conversation even
// when it reports an error. Disconnect follows the same rule.
ZabCS Logoff(ZabXPortPri* pri, Req&, Resp&, int* done) {
    *done = 1;
    return ZabCS_ServerLogoff(pri->srvr);
}

ZabCS Disconnect(ZabXPortPri* pri, Req&, Resp&, int* done) {
    *done = 1;
    return ZabCS_ServerDisconnect(pri->srvr);
}

// The token steps of a unified login: each server token goes out as a response 108 of its own,
// each client token comes in as the next request 108.
int UnifiedSend(void* ctx, const void* token, uint32_t size) {
    // Called by the layer in the middle of ZabCSP_ServerUnifiedLogin, while the request is still
    // open. data is 1 for a token, and UnifiedLogin sets it to 0 in the closing response, which is
    // how the client tells the two apart. A null token is sent with size 0.
    ZabXPortPri* pri = Pri(ctx);
    ZabXPortRespUnifiedLogin& u = pri->out_resp->parms.server_unified_login;
    u.data = 1;
    u.size = token != nullptr ? size : 0;
    u.buf = static_cast<char*>(const_cast<void*>(token));
    // Emitted at once and then cleared, because the token belongs to the caller and may be gone
    // after the return. The result is 0 for success and 1 for failure, the convention of the token
    // steps, and not a ZabCS code.
    const ZabCS rc = ZabXPORTP_ServerEmit(pri, 0);
    std::memset(static_cast<void*>(&u), 0, sizeof u);
    return rc == ZABCS_OKAY ? 0 : 1;
}

// Waits for the client's next request and takes its token. The outputs are cleared first, so a
// failed step leaves null and 0. A different request code, or one with data 0, ends the exchange
// with 1.
int UnifiedRecv(void* ctx, void** token, uint32_t* size) {
    ZabXPortPri* pri = Pri(ctx);
    *token = nullptr;
    *size = 0;
    if (ZabXPORT_ServerRequestGet(pri->owner) != ZABCS_OKAY) return 1;
    ZabXPortReqUnifiedLogin& u = pri->active_req.parms.server_unified_login;
    if (pri->active_req.func != XPORT_SERVER_UNIFIED_LOGIN || u.data == 0) return 1;
    *token = u.buf;
    *size = u.size;
    // The token changes owner here: clearing the field keeps the release of the request from
    // freeing a block the caller now holds.
    u.buf = nullptr;
    return 0;
}

// The layer drives the exchange and calls UnifiedRecv and UnifiedSend as often as it needs. The
// resulting user id is written straight into the closing response. Unlike in Login, any code other
// than OKAY sets done.
ZabCS UnifiedLogin(ZabXPortPri* pri, Req& q, Resp& r, int* done) {
    ZabXPortRespUnifiedLogin& u = r.parms.server_unified_login;
    const ZabCS rc = ZabCSP_ServerUnifiedLogin(pri->srvr, q.parms.server_unified_login.userid, u.userid,
                                               UnifiedRecv, UnifiedSend);
    u.data = 0;
    if (rc != ZABCS_OKAY) *done = 1;
    return rc;
}

// The value is read from the session after the call, because the call leaves its result there. It
// is filled in even when rc reports an error, in which case the client sees what the session held.
ZabCS Support(ZabXPortPri* pri, Req&, Resp& r, int*) {
    const ZabCS rc = ZabCS_ServerSupport(pri->srvr);
    r.parms.server_support.support = pri->srvr->support;
    return rc;
}

// Users and groups.
ZabCS UserAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    int prc = 0;
    const ZabCS rc = ZabCS_UserAdd(pri->srvr, q.parms.user_add.user, &prc);
    r.parms.user_add.user = q.parms.user_add.user;
    r.parms.user_add.passwd_rc = static_cast<ZabPasswdRC>(prc);
    return rc;
}
ZabCS UserDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_UserDelete(pri->srvr, q.parms.user_delete.user);
}
// A password is passed on only when new_pass is set; null tells the layer there is none to change.
// Otherwise an empty or stale passwd field would count as a new password.
ZabCS UserUpdate(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqUser& u = q.parms.user_update;
    int prc = 0;
    const ZabCS rc = ZabCS_UserUpdate(pri->srvr, u.user, u.new_pass ? u.passwd : nullptr, &prc);
    // The wipes come after the layer has read the password and before the record is placed in the
    // response, since the same user record goes back to the client.
    explicit_bzero(u.passwd, sizeof u.passwd);
    if (u.user != nullptr) explicit_bzero(u.user->passwd, sizeof u.user->passwd);
    r.parms.user_update.user = u.user;
    r.parms.user_update.passwd_rc = static_cast<ZabPasswdRC>(prc);
    return rc;
}
// The pattern of the query actions: the rows leave through the sender while the layer is still
// reading them, and the returned code goes into the closing response. The filters are passed on as
// the client sent them.
ZabCS UserQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqIdQuery& u = q.parms.user_query;
    return ZabCS_UserQuery(pri->srvr, u.usr, u.grp, u.agid, u.fid, RowSender<ZabUser, PutUser>);
}
ZabCS GroupQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqIdQuery& u = q.parms.group_query;
    return ZabCS_GroupQuery(pri->srvr, u.usr, u.grp, u.agid, u.fid, RowSender<ZabGroup, PutGroup>);
}
ZabCS GroupAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_GroupAdd(pri->srvr, q.parms.group_add.group);
    r.parms.group_add.group = q.parms.group_add.group;
    return rc;
}
// The id list is shown whatever rc says. Deleting a group can shrink the memberships of the
// logged-on user, and the client replaces its own list with this one; GroupAddUser and
// GroupDeleteUser do the same.
ZabCS GroupDelete(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_GroupDelete(pri->srvr, q.parms.group_delete.group);
    ShowIds(pri, &r.parms.group_delete.ids);
    return rc;
}
ZabCS GroupUpdate(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc =
        ZabCS_GroupUpdate(pri->srvr, q.parms.group_update.group, q.parms.group_update.prev_owner_id);
    r.parms.group_update.group = q.parms.group_update.group;
    return rc;
}
ZabCS GroupAddUser(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_GroupAddUser(pri->srvr, q.parms.group_add_user.group, q.parms.group_add_user.user);
    ShowIds(pri, &r.parms.group_add_user.ids);
    return rc;
}
ZabCS GroupDeleteUser(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc =
        ZabCS_GroupDeleteUser(pri->srvr, q.parms.group_delete_user.group, q.parms.group_delete_user.user);
    ShowIds(pri, &r.parms.group_delete_user.ids);
    return rc;
}
// One request code serves both kinds of id, and the flag picks the call. id starts at 0, so a
// failed call that leaves it alone doesn't send an undefined number.
ZabCS UserGroupGetId(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabId id = 0;
    const ZabCS rc = q.parms.user_group_get_id.get_user_id ? ZabCS_UserGetId(pri->srvr, &id)
                                                           : ZabCS_GroupGetId(pri->srvr, &id);
    r.parms.user_group_get_id.id = id;
    return rc;
}
ZabCS UserGroupIdAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqUserGroupId& u = q.parms.user_group_id_add;
    return ZabCS_UserGroupIdAdd(pri->srvr, u.user, u.owner_user, u.owner_group, u.perms);
}
ZabCS UserGroupIdDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqUserGroupId& u = q.parms.user_group_id_delete;
    return ZabCS_UserGroupIdDelete(pri->srvr, u.user, u.owner_user, u.owner_group);
}
ZabCS UserGroupIdUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqUserGroupId& u = q.parms.user_group_id_update;
    return ZabCS_UserGroupIdUpdate(pri->srvr, u.user, u.owner_user, u.owner_group, u.perms);
}
ZabCS UserGroupIdQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_UserGroupIdQuery(pri->srvr, q.parms.user_group_id_query.id,
                                  RowSender<ZabUsrGrpId, PutUserGroupId>);
}

// Folders.
ZabCS FolderAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_FolderAdd(pri->srvr, q.parms.folder_add.folder);
    if (q.parms.folder_add.folder != nullptr) r.parms.folder_add.fid = q.parms.folder_add.folder->fid;
    return rc;
}
ZabCS FolderDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderDelete(pri->srvr, q.parms.folder_delete.fid);
}
ZabCS FolderUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderUpdate(pri->srvr, q.parms.folder_update.folder);
}
// Serves two codes. The older one (19) has no query type, so 0 is passed, and it doesn't get the
// remaining count; the newer one (121) has both. The count is written after the query returns,
// since the rows use the same field and set it to 0.
ZabCS FolderQuery(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqFolderQuery& f = q.func == XPORT_FOLDER_QUERY ? q.parms.folder_query : q.parms.folder_query1;
    long remaining = 0;
    const ZabFolderQueryType type = q.func == XPORT_FOLDER_QUERY1 ? f.query_type : 0;
    const ZabCS rc = ZabCS_FolderQuery(pri->srvr, f.ids, f.app_grp, f.fold, type, &remaining,
                                       RowSender<ZabFolder, PutFolder>);
    if (q.func == XPORT_FOLDER_QUERY1)
        r.parms.folder_query1.remaining_folders = static_cast<uint32_t>(remaining);
    return rc;
}
// The pattern of the get-info actions: f starts as null, the layer builds the record, the response
// shows it, and Later releases it with the matching free function once the answer is out. Freeing
// it before the return would leave the response with a dead pointer.
ZabCS FolderGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabFolder* f = nullptr;
    const ZabCS rc =
        ZabCS_FolderGetInfo(pri->srvr, q.parms.folder_get_info.fid, q.parms.folder_get_info.ids, &f);
    r.parms.folder_get_info.folder = f;
    Later(pri, f, ZabCS_FolderFree);
    return rc;
}
ZabCS FolderIdAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderIdAdd(pri->srvr, q.parms.folder_id_add.folder, q.parms.folder_id_add.id);
}
ZabCS FolderIdDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderIdDelete(pri->srvr, q.parms.folder_id_delete.fid, q.parms.folder_id_delete.id);
}
ZabCS FolderIdUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderIdUpdate(pri->srvr, q.parms.folder_id_update.folder, q.parms.folder_id_update.id);
}
ZabCS FolderIdQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_FolderIdQuery(pri->srvr, q.parms.folder_id_query.fid, RowSender<ZabIdFolder, PutFolderId>);
}
ZabCS FolderApplGroupAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqFolderApplGroup& f = q.parms.folder_applgroup_add;
    return ZabCS_FolderApplGroupAdd(pri->srvr, f.fid, f.agid, f.aid, f.fld_num, f.flds);
}
ZabCS FolderApplGroupDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqFolderApplGroup& f = q.parms.folder_applgroup_delete;
    return ZabCS_FolderApplGroupDelete(pri->srvr, f.fid, f.agid, f.aid);
}
ZabCS FolderApplGroupUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqFolderApplGroup& f = q.parms.folder_applgroup_update;
    return ZabCS_FolderApplGroupUpdate(pri->srvr, f.fid, f.agid, f.fld_num, f.flds);
}

// Application groups and applications.
ZabCS ApplGroupAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabApplGroup* g = q.parms.applgroup_add.appl_grp;
    const ZabCS rc = ZabCS_ApplGroupAdd(pri->srvr, g, q.parms.applgroup_add.sid);
    if (g != nullptr) {
        r.parms.applgroup_add.agid = g->agid;
        std::memcpy(r.parms.applgroup_add.agid_name, g->agid_name, sizeof r.parms.applgroup_add.agid_name);
    }
    return rc;
}
ZabCS ApplGroupDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplGroupDelete(pri->srvr, q.parms.applgroup_delete.appl_grp);
}
ZabCS ApplGroupUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplGroupUpdate(pri->srvr, q.parms.applgroup_update.appl_grp, q.parms.applgroup_update.sid);
}
// get_all is turned into a plain true or false before it is passed on, so any nonzero number on
// the wire means the same.
ZabCS ApplGroupQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqApplGroup& a = q.parms.applgroup_query;
    return ZabCS_ApplGroupQuery(pri->srvr, a.get_all != 0, a.ids, a.app_grp, a.fid,
                                RowSender<ZabApplGroup, PutApplGroup>);
}
ZabCS ApplGroupGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabApplGroup* g = nullptr;
    const ZabCS rc = ZabCS_ApplGroupGetInfo(pri->srvr, q.parms.applgroup_get_info.agid,
                                            q.parms.applgroup_get_info.ids, &g);
    r.parms.applgroup_get_info.appl_grp = g;
    Later(pri, g, ZabCS_ApplGroupFree);
    return rc;
}
ZabCS ApplGroupIdAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqApplGroup& a = q.parms.applgroup_id_add;
    return ZabCS_ApplGroupIdAdd(pri->srvr, a.agid, a.id_info, a.id);
}
ZabCS ApplGroupIdDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplGroupIdDelete(pri->srvr, q.parms.applgroup_id_delete.agid,
                                   q.parms.applgroup_id_delete.id);
}
ZabCS ApplGroupIdUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqApplGroup& a = q.parms.applgroup_id_update;
    return ZabCS_ApplGroupIdUpdate(pri->srvr, a.agid, a.id_info, a.id);
}
ZabCS ApplGroupIdQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplGroupIdQuery(pri->srvr, q.parms.applgroup_id_query.agid,
                                  RowSender<ZabIdApplGroup, PutApplGroupId>);
}
ZabCS ApplGroupIdGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabIdApplGroup* i = nullptr;
    const ZabCS rc = ZabCS_ApplGroupIdGetInfo(pri->srvr, q.parms.applgroup_id_get_info.agid,
                                              q.parms.applgroup_id_get_info.id, &i);
    r.parms.applgroup_id_get_info.id_info = i;
    Later(pri, i, ZabCS_ApplGroupIdFree);
    return rc;
}
// The id is written directly into the response's buffer; there is no local copy to release, and
// that buffer must be large enough for what the layer writes.
ZabCS GetLoadId(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    return ZabCS_GetLoadId(pri->srvr, q.parms.get_load_id.agid, r.parms.get_load_id.load_id);
}
ZabCS ApplAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_ApplAdd(pri->srvr, q.parms.appl_add.agid, q.parms.appl_add.appl);
    if (q.parms.appl_add.appl != nullptr) r.parms.appl_add.aid = q.parms.appl_add.appl->aid;
    return rc;
}
ZabCS ApplDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplDelete(pri->srvr, q.parms.appl_delete.agid, q.parms.appl_delete.aid);
}
ZabCS ApplUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_ApplUpdate(pri->srvr, q.parms.appl_update.agid, q.parms.appl_update.appl);
}
ZabCS ApplIdAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqAppl& a = q.parms.appl_id_add;
    return ZabCS_ApplIdAdd(pri->srvr, a.agid, a.aid, a.id_info, a.id);
}
ZabCS ApplIdDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqAppl& a = q.parms.appl_id_delete;
    return ZabCS_ApplIdDelete(pri->srvr, a.agid, a.aid, a.id);
}
ZabCS ApplIdUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqAppl& a = q.parms.appl_id_update;
    return ZabCS_ApplIdUpdate(pri->srvr, a.agid, a.aid, a.id_info, a.id);
}
ZabCS ApplIdQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqAppl& a = q.parms.appl_id_query;
    return ZabCS_ApplIdQuery(pri->srvr, a.agid, a.aid, RowSender<ZabIdAppl, PutApplId>);
}
ZabCS ApplIdGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqAppl& a = q.parms.appl_id_get_info;
    ZabIdAppl* i = nullptr;
    const ZabCS rc = ZabCS_ApplIdGetInfo(pri->srvr, a.agid, a.aid, a.id, &i);
    r.parms.appl_id_get_info.id_info = i;
    Later(pri, i, ZabCS_ApplIdFree);
    return rc;
}

// Storage.
ZabCS SNodeAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_StorageNodeAdd(pri->srvr, q.parms.snode_add.snode, q.parms.snode_add.sid);
    if (q.parms.snode_add.snode != nullptr) r.parms.snode_add.nid = q.parms.snode_add.snode->nid;
    return rc;
}
ZabCS SNodeDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_StorageNodeDelete(pri->srvr, q.parms.snode_delete.snode, q.parms.snode_delete.sid);
}
ZabCS SNodeUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_StorageNodeUpdate(pri->srvr, q.parms.snode_update.snode, q.parms.snode_update.sid);
}
ZabCS SSetAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_StorageSetAdd(pri->srvr, q.parms.sset_add.sset);
    if (q.parms.sset_add.sset != nullptr) r.parms.sset_add.sid = q.parms.sset_add.sset->sid;
    return rc;
}
ZabCS SSetDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_StorageSetDelete(pri->srvr, q.parms.sset_delete.sset);
}
ZabCS SSetUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_StorageSetUpdate(pri->srvr, q.parms.sset_update.sset);
}
ZabCS SSetQuery(ZabXPortPri* pri, Req&, Resp&, int*) {
    return ZabCS_StorageSetQuery(pri->srvr, RowSender<ZabStorageSet, PutStorageSet>);
}
ZabCS SSetGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabStorageSet* s = nullptr;
    const ZabCS rc = ZabCS_StorageSetGetInfo(pri->srvr, q.parms.sset_get_info.sid, nullptr, &s);
    r.parms.sset_get_info.sset = s;
    Later(pri, s, ZabCS_StorageSetFree);
    return rc;
}

// Documents.
ZabCS DocQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_DocQuery == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabXPortReqDocQuery& d = q.func == XPORT_DOC_QUERY    ? q.parms.doc_query
                             : q.func == XPORT_DOC_QUERY1 ? q.parms.doc_query1
                                                          : q.parms.doc_query2;
    ZabApplGroup* grp = ClientGroup(d.appl_grp);
    if (grp == nullptr) return ZABCS_FAILED;
    // Stored before the query starts, because DocRowSender reads it for each row and has no other
    // way to the request's group.
    pri->u.appl_grp = grp;
    ZabTextSearch* text = q.func != XPORT_DOC_QUERY ? d.text_search : nullptr;
    ZabAnnSearch* ann = q.func == XPORT_DOC_QUERY2 ? d.ann_search : nullptr;
    const ZabSearchType type = q.func != XPORT_DOC_QUERY ? d.search_type : 0;
    const ZabCS rc =
        ZabCS_DocQuery(pri->srvr, grp, d.sql, d.seg, text, ann, type, d.ann_type, 0, DocRowSender);
    // The closing response names the group as the rows did, while its document stays null after
    // the last row.
    pri->out_resp->parms.doc_query.appl_grp = grp;
    return rc;
}
// The document's data goes out in pieces through DocDataSender while the layer runs; the closing
// response then describes it. The request must bring a group and a document, and RecordsPresent
// has also asked for the application and the document's handle.
ZabCS DocGet(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCSP_DocGet == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabXPortReqDocGet& d = q.func == XPORT_DOC_GET ? q.parms.doc_get : q.parms.doc_get1;
    ZabApplGroup* grp = ClientGroup(d.appl_grp);
    if (grp == nullptr || d.doc == nullptr) return ZABCS_FAILED;
    // Compression off for the data; the pieces travel as the client asked on a server-side session.
    ZabXPORTP_XDRCompression(pri->xdrs, 0);
    // SendPieces stamps this type on each piece, so it must be in place before the call below.
    // Only the label is taken from it; the bytes are sent as the layer delivers them.
    pri->u.comp_type = d.comp_type;
    const ZabCS rc =
        ZabCSP_DocGet(pri->srvr, grp, d.appl, d.snode, d.doc, d.res_hndl, static_cast<char>(d.doc_type),
                      static_cast<char>(d.comp_type), static_cast<char>(d.ann_type), DocDataSender);
    // Filled after the call, so that location and the note mark show what the layer left in the
    // document and its handle. A document without a handle is reported with 'N'.
    ZabXPortRespData& fin = q.func == XPORT_DOC_GET ? r.parms.doc_get : r.parms.doc_get1;
    fin.comp_type = d.comp_type;
    fin.ann_type = d.doc->handle != nullptr ? d.doc->handle->annot : 'N';
    fin.location = d.doc->location;
    return rc;
}
// Works like DocGet but for a resource, which has no note mark or location: the closing response
// repeats only the compression type. The group alone is tested here because RecordsPresent has
// already asked for the handle.
ZabCS ResGet(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCSP_ResGet == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabXPortReqDocGet& d = q.parms.res_get;
    ZabApplGroup* grp = ClientGroup(d.appl_grp);
    if (grp == nullptr) return ZABCS_FAILED;
    ZabXPORTP_XDRCompression(pri->xdrs, 0);
    pri->u.comp_type = d.comp_type;
    const ZabCS rc =
        ZabCSP_ResGet(pri->srvr, grp, d.snode, static_cast<char>(d.comp_type), d.res_hndl, ResDataSender);
    r.parms.res_get.comp_type = d.comp_type;
    return rc;
}
// The request can't ask for a compression type, so the same fixed value goes into pri->u for the
// pieces and into the closing response, and both describe the file alike.
ZabCS FileGet(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_FileGet == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabXPORTP_XDRCompression(pri->xdrs, 0);
    pri->u.comp_type = ZAB_COMP_TYPE_NONE;
    r.parms.file_get.comp_type = ZAB_COMP_TYPE_NONE;
    return ZabCS_FileGet(pri->srvr, q.parms.file_get.file, FileDataSender);
}
// Maintenance.
ZabCS ApplGroupMaint(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqMaint& m = q.parms.appl_group_maint;
    ZabApplGroup* grp = ClientGroup(m.appl_grp);
    if (grp == nullptr) return ZABCS_FAILED;
    return ZabCS_ApplGroupMaint(pri->srvr, grp, m.mask, m.date);
}
// The table name is tested here because RecordsPresent has no case for this code, so a request
// without it gets this far.
ZabCS SegmentImport(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqText& t = q.parms.segment_import;
    ZabApplGroup* grp = ClientGroup(t.appl_grp);
    if (grp == nullptr || t.table_name == nullptr) return ZABCS_FAILED;
    return ZabCS_SegmentImport(pri->srvr, grp, t.table_name);
}
ZabCS SMMaint(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqMaint& m = q.parms.sm_maint;
    // Each group in the list loses its restriction text, not just the first. An empty list is
    // fine, and an entry without a group is skipped because ClientGroup returns at once on null.
    // Its result isn't needed, as the record is changed in place.
    for (ZabApplGroupList* e = m.ag_list; e != nullptr; e = e->next) ClientGroup(e->appl_grp);
    return ZabCSP_SMMaint(pri->srvr, m.ag_list, static_cast<int>(m.all_appl_grps), m.mask, m.date,
                          static_cast<int>(m.min_percent), static_cast<int>(m.max_percent),
                          static_cast<int>(m.max_threshold));
}
ZabCS SMRetrieve(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqSM& s = q.parms.sm_retrieve;
    ZabXPORTP_XDRCompression(pri->xdrs, 0);
    return ZabCSP_SMRetrieve(pri->srvr, s.appl_grp, s.snode_pri, s.snode_sec, s.sm_mask, s.name, s.off, s.len,
                             SMDataSender);
}
// The layer pulls the object's bytes through StoreReader. Drain then reads whatever it left, for
// example the whole upload when it refuses before the first chunk. Without that the next request
// read would start in the middle of this one's data.
ZabCS SMStore(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqSM& s = q.parms.sm_store;
    uint32_t stored = 0;
    const ZabCS rc = ZabCSP_SMStore(pri->srvr, s.appl_grp, s.snode_pri, s.snode_sec, s.sm_mask, s.name,
                                    s.comp_type, s.new_comp_type, s.exp_date, &stored, StoreReader);
    Drain(pri);
    r.parms.sm_store.bytes_stored = stored;
    return rc;
}
// The location goes straight into the response. info is a heap string from the layer and is
// released after the answer; it may be null, which both the response and Later accept.
ZabCS SMQuery(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqSM& s = q.parms.sm_query;
    char* info = nullptr;
    const ZabCS rc = ZabCSP_SMQuery(pri->srvr, s.appl_grp, s.snode_pri, s.snode_sec, s.sm_mask, s.doc, s.name,
                                    s.off, s.len, &r.parms.sm_query.location, &info);
    r.parms.sm_query.info = info;
    Later(pri, info);
    return rc;
}
ZabCS SMUnload(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqDocLoad& l = q.parms.sm_unload;
    return ZabCSP_SMUnLoad(pri->srvr, l.appl_grp, l.snode, l.load);
}
// One action for three codes: only the third brings a segment date, the first doesn't return the
// document's handle, and in all of them StoreReader is passed only when is_func says that data
// follows. Drain runs after the call for the same reason as in SMStore.
ZabCS DocAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCSP_DocAdd == nullptr) return NotAvailable(pri, q, r, nullptr);
    ZabXPortReqDocAdd& d = q.func == XPORT_DOC_ADD    ? q.parms.doc_add
                           : q.func == XPORT_DOC_ADD1 ? q.parms.doc_add1
                                                      : q.parms.doc_add2;
    ZabDateType seg_date = q.func == XPORT_DOC_ADD2 ? d.seg_date : ZabDate_GetCurrent('D');
    // The layer works on a local handle, so the request's stays as it was sent. The copy is
    // shallow: hndl.extra_info and d.handle->extra_info are the same pointer until the layer puts
    // another in its place, and the comparisons below rely on that.
    ZabDocHandle hndl{};
    if (d.handle != nullptr) hndl = *d.handle;
    ZabField* flds = d.list != nullptr ? d.list->doc.flds : nullptr;
    const ZabCS rc = ZabCSP_DocAdd(pri->srvr, d.appl_grp, d.snode_pri, d.snode_sec, flds, &hndl, seg_date,
                                   d.comp_type, d.new_comp_type, d.is_func ? StoreReader : nullptr);
    Drain(pri);
    if (q.func != XPORT_DOC_ADD) {
        ZabXPortRespDoc& out = q.func == XPORT_DOC_ADD1 ? r.parms.doc_add1 : r.parms.doc_add2;
        // The handle is copied into the response together with its extra_info pointer, so the text
        // can't be freed here. It is either left to the request or given to Later, which holds it
        // until the answer is out.
        out.hndl = hndl;
        // The handle's extra text is the request's or the layer's: released with whichever owns it.
        if (d.handle == nullptr || hndl.extra_info != d.handle->extra_info) Later(pri, hndl.extra_info);
    } else if (d.handle == nullptr || hndl.extra_info != d.handle->extra_info) {
        // The first code has no handle in its answer, so a text the layer allocated is released at
        // once. When the pointer equals the request's, it is left alone, because the request frees
        // it.
        std::free(hndl.extra_info);
    }
    return rc;
}
ZabCS DocDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_DocDelete == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_DocDelete(pri->srvr, q.parms.doc_delete.appl_grp, q.parms.doc_delete.doc);
}
ZabCS DocUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_DocUpdate == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_DocUpdate(pri->srvr, q.parms.doc_update.appl_grp, q.parms.doc_update.doc,
                           q.parms.doc_update.upd_doc);
}
// The segment and load records are copied into the response first, and the layer updates those
// copies in place, so the answer shows their final state without changing the request. Absent
// records leave the response fields as they are. rows goes in with the client's number and comes
// out with the layer's.
ZabCS DocLoad(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_DocLoad == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabXPortReqDocLoad& l = q.func == XPORT_DOC_LOAD ? q.parms.doc_load : q.parms.doc_load1;
    ZabXPortRespDocLoad& out = q.func == XPORT_DOC_LOAD ? r.parms.doc_load : r.parms.doc_load1;
    if (l.seg != nullptr) out.seg = *l.seg;
    if (l.load != nullptr) out.load = *l.load;
    uint32_t rows = l.rows;
    const ZabCS rc =
        ZabCS_DocLoad(pri->srvr, l.appl_grp, l.doc_list, l.doc_array, &out.seg, &out.load, &rows);
    out.rows = rows;
    return rc;
}
// rows starts at 0 and is sent whatever rc is, so a failed unload still reports the number the
// call left there.
ZabCS DocUnload(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_DocUnLoad == nullptr) return ZABCS_NOT_AVAILABLE;
    uint32_t rows = 0;
    const ZabCS rc = ZabCS_DocUnLoad(pri->srvr, q.parms.doc_unload.appl_grp, q.parms.doc_unload.load, &rows);
    r.parms.doc_unload.rows = rows;
    return rc;
}
ZabCS LoadAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_LoadAdd == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_LoadAdd(pri->srvr, q.parms.load_add.load);
}
// The option text is allocated by the layer and released after the answer, as in SMQuery.
ZabCS DocPrinterOptions(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_DocPrinterOptions == nullptr) return ZABCS_NOT_AVAILABLE;
    char* opts = nullptr;
    const ZabCS rc = ZabCS_DocPrinterOptions(pri->srvr, q.parms.doc_printer_options.appl_grp,
                                             q.parms.doc_printer_options.doc, &opts);
    r.parms.doc_printer_options.opts = opts;
    Later(pri, opts);
    return rc;
}
// The client names a message by its number, while the layer wants the row in the message table. A
// number without a row gives a negative result and is refused before the cast to unsigned, which
// would turn -1 into a huge row. Attached data is read and dropped on that path too.
ZabCS SysLogAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqSysLog& s = q.parms.syslog_add;
    const int row = ZabMSGS_RowOfNumber(static_cast<int>(s.msg_num));
    if (row < 0) return NotAvailable(pri, q, r, nullptr);
    const ZabCS rc = ZabCS_SysLogAdd(pri->srvr, static_cast<unsigned>(row), s.flds_num, s.flds, s.hndl,
                                     s.comp_type, s.is_func ? StoreReader : nullptr);
    Drain(pri);
    return rc;
}

// Resource handles.
ZabCS ResHandleAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_ResHandleAdd == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_ResHandleAdd(pri->srvr, q.parms.res_handle_add.hndl);
}
// The handle is released with ZabCS_ResHandleFree and not plain free, since the record comes whole
// from the layer.
ZabCS ResHandleGetInfo(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_ResHandleGetInfo == nullptr) return ZABCS_NOT_AVAILABLE;
    ZabResHandle* h = nullptr;
    const ZabCS rc = ZabCS_ResHandleGetInfo(pri->srvr, q.parms.res_handle_get_info.agid,
                                            q.parms.res_handle_get_info.rid, &h);
    r.parms.res_handle_get_info.hndl = h;
    Later(pri, h, ZabCS_ResHandleFree);
    return rc;
}
ZabCS ResHandleQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    if (ZabCS_ResHandleQuery == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_ResHandleQuery(pri->srvr, q.parms.res_handle_query.agid,
                                RowSender<ZabResHandle, PutResHandle>);
}
ZabCS ResGetId(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_ResGetId == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_ResGetId(pri->srvr, q.parms.res_get_id.agid, &r.parms.res_get_id.rid);
}

// Notes, named queries, segments.
ZabCS AnnAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqDoc& d = q.parms.ann_add;
    const ZabCS rc = ZabCS_AnnAdd(pri->srvr, d.appl_grp, d.doc, d.ann);
    if (d.ann != nullptr) r.parms.ann_add.time = d.ann->time_stamp;
    return rc;
}
ZabCS AnnDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqDoc& d = q.parms.ann_delete;
    return ZabCS_AnnDelete(pri->srvr, d.appl_grp, d.doc, d.ann);
}
ZabCS AnnUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqDoc& d = q.parms.ann_update;
    return ZabCS_AnnUpdate(pri->srvr, d.appl_grp, d.doc, d.ann);
}
// Has two uses. With func set, the notes go out as rows and the closing response says 'Y', even
// when there were none. With func 0 no sender is passed, and the answer is only the mark the call
// leaves in the handle. A request without a handle gets an empty local one, which lasts as long as
// it is needed.
ZabCS AnnQuery(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    ZabXPortReqRes& a = q.parms.ann_query;
    ZabDocHandle none{};
    ZabDocHandle* h = a.doc_hndl != nullptr ? a.doc_hndl : &none;
    const ZabCS rc = ZabCS_AnnQuery(pri->srvr, a.agid, h, a.func != 0 ? RowSender<ZabAnn, PutAnn> : nullptr);
    r.parms.ann_query.ann_type = a.func != 0 ? 'Y' : h->annot;
    return rc;
}
ZabCS NamedQueryAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_NamedQueryAdd(pri->srvr, q.parms.named_query_add.named_q);
}
ZabCS NamedQueryUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_NamedQueryUpdate(pri->srvr, q.parms.named_query_update.named_q);
}
// The only named query action that takes its key from the text request: user, folder and name,
// instead of a full query record.
ZabCS NamedQueryDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqText& t = q.parms.named_query_delete;
    return ZabCS_NamedQueryDelete(pri->srvr, t.uid, t.fid, t.name);
}
ZabCS NamedQueryQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_NamedQueryQuery(pri->srvr, q.parms.named_query_query.fid,
                                 RowSender<ZabNamedQuery, PutNamedQuery>);
}
ZabCS SegmentQuery(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_SegmentQuery(pri->srvr, q.parms.segment_query.sql, RowSender<ZabSegment, PutSegment>);
}

// Printers and system.
ZabCS PrinterAdd(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_PrinterAdd(pri->srvr, q.parms.printer_add.prt);
    if (q.parms.printer_add.prt != nullptr) r.parms.printer_add.pid = q.parms.printer_add.prt->pid;
    return rc;
}
ZabCS PrinterDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_PrinterDelete(pri->srvr, q.parms.printer_delete.prt);
}
ZabCS PrinterUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_PrinterUpdate(pri->srvr, q.parms.printer_update.prt);
}
ZabCS PrinterQuery(ZabXPortPri* pri, Req&, Resp&, int*) {
    return ZabCS_PrinterQuery(pri->srvr, RowSender<ZabPrinter, PutPrinter>);
}
ZabCS PrinterOptionsAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_PrinterOptionsAdd(pri->srvr, q.parms.printer_options_add.opts);
}
ZabCS PrinterOptionsDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_PrinterOptionsDelete(pri->srvr, q.parms.printer_options_delete.opts);
}
ZabCS PrinterOptionsUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_PrinterOptionsUpdate(pri->srvr, q.parms.printer_options_update.opts);
}
ZabCS PrinterOptionsQuery(ZabXPortPri* pri, Req&, Resp&, int*) {
    return ZabCS_PrinterOptionsQuery(pri->srvr, RowSender<ZabPrinterOptions, PutPrinterOptions>);
}
ZabCS PrinterIdAdd(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqPrinter& p = q.parms.printer_id_add;
    return ZabCS_PrinterIdAdd(pri->srvr, p.prt, p.user, p.group);
}
ZabCS PrinterIdDelete(ZabXPortPri* pri, Req& q, Resp&, int*) {
    ZabXPortReqPrinter& p = q.parms.printer_id_delete;
    return ZabCS_PrinterIdDelete(pri->srvr, p.prt, p.user, p.group);
}
// The closing response is set to -1 after the query, because PrinterIdSender uses the same field
// for the real ids. This also holds for an empty list and a failed query, so the client finds the
// end mark in each case.
ZabCS PrinterIdQuery(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    const ZabCS rc = ZabCS_PrinterIdQuery(pri->srvr, q.parms.printer_id_query.prt, PrinterIdSender);
    r.parms.printer_id_query.id = -1;
    return rc;
}
ZabCS SystemUpdate(ZabXPortPri* pri, Req& q, Resp&, int*) {
    return ZabCS_SystemUpdate(pri->srvr, q.parms.system_update.system);
}
ZabCS SystemGetInfo(ZabXPortPri* pri, Req&, Resp& r, int*) {
    ZabSystem* s = nullptr;
    const ZabCS rc = ZabCS_SystemGetInfo(pri->srvr, &s);
    r.parms.system_get_info.system = s;
    Later(pri, s, ZabCS_SystemFree);
    return rc;
}
// id starts at 0 and is copied into the response regardless of rc, so a failed call doesn't send
// an undefined value.
ZabCS GetCDid(ZabXPortPri* pri, Req&, Resp& r, int*) {
    ZabIdLong id = 0;
    const ZabCS rc = ZabCS_GetCDId(pri->srvr, &id);
    r.parms.get_cdid.id = id;
    return rc;
}
// Its table entry doesn't ask for a login, so it can run on a session without a security record.
// The length is written directly into the response.
ZabCS StringLength(ZabXPortPri* pri, Req& q, Resp& r, int*) {
    if (ZabCS_StringLength == nullptr) return ZABCS_NOT_AVAILABLE;
    return ZabCS_StringLength(pri->srvr, q.parms.string_length.str, &r.parms.string_length.len);
}

// The records a request must carry for the layer to run it: the wire lets every record be absent,
// and a request without one is refused (6) before the layer sees it.
template <typename... T>
bool All(const T*... p) {
    // The fold joins the tests with &&, so the result is true only when no pointer is null:
    // All(group, user) with a null user gives false. The pointers are compared and not followed.
    return ((p != nullptr) && ...);
}

// One member often stands for several codes: user_add.user is also read for the delete and the
// update. That works because the members share storage and keep the record at the same place. When
// a request layout changes, the codes grouped with it here have to be checked again.
bool RecordsPresent(const Req& q) {
    const ZabXPortRequestParms& p = q.parms;
    switch (q.func) {
        case XPORT_USER_ADD:
        case XPORT_USER_DELETE:
        case XPORT_USER_UPDATE:
            return All(p.user_add.user);
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_DELETE:
        case XPORT_GROUP_UPDATE:
            return All(p.group_add.group);
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            return All(p.group_add_user.group, p.group_add_user.user);
        case XPORT_FOLDER_ADD:
        case XPORT_FOLDER_UPDATE:
        case XPORT_FOLDER_ID_ADD:
        case XPORT_FOLDER_ID_UPDATE:
            return All(p.folder_add.folder);
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_DELETE:
        case XPORT_APPLGROUP_UPDATE:
            return All(p.applgroup_add.appl_grp);
        case XPORT_APPLGROUP_ID_ADD:
        case XPORT_APPLGROUP_ID_UPDATE:
            return All(p.applgroup_id_add.id_info);
        case XPORT_APPL_ADD:
        case XPORT_APPL_UPDATE:
            return All(p.appl_add.appl);
        case XPORT_APPL_ID_ADD:
        case XPORT_APPL_ID_UPDATE:
            return All(p.appl_id_add.id_info);
        case XPORT_SNODE_ADD:
        case XPORT_SNODE_DELETE:
        case XPORT_SNODE_UPDATE:
            return All(p.snode_add.snode);
        case XPORT_SSET_ADD:
        case XPORT_SSET_DELETE:
        case XPORT_SSET_UPDATE:
            return All(p.sset_add.sset);
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            return All(p.doc_add.appl_grp);
        case XPORT_DOC_DELETE:
        case XPORT_DOC_PRINTER_OPTIONS:
            return All(p.doc_delete.appl_grp, p.doc_delete.doc);
        case XPORT_DOC_UPDATE:
            return All(p.doc_update.appl_grp, p.doc_update.doc, p.doc_update.upd_doc);
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            return All(p.doc_load.appl_grp);
        case XPORT_DOC_UNLOAD:
            return All(p.doc_unload.appl_grp, p.doc_unload.load);
        case XPORT_DOC_QUERY:
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
            return All(p.doc_query.appl_grp);
        case XPORT_DOC_GET:
        case XPORT_DOC_GET1:
            // The handle is looked at last: All has to confirm that doc isn't null before
            // doc->handle can be read, and && keeps that order.
            return All(p.doc_get.appl_grp, p.doc_get.appl, p.doc_get.doc) && p.doc_get.doc->handle != nullptr;
        case XPORT_RES_GET:
            return All(p.res_get.appl_grp, p.res_get.res_hndl);
        case XPORT_RES_HANDLE_ADD:
            return All(p.res_handle_add.hndl);
        case XPORT_ANN_ADD:
        case XPORT_ANN_DELETE:
        case XPORT_ANN_UPDATE:
            return All(p.ann_add.appl_grp, p.ann_add.doc, p.ann_add.ann);
        case XPORT_NAMED_QUERY_ADD:
        case XPORT_NAMED_QUERY_UPDATE:
            return All(p.named_query_add.named_q);
        case XPORT_NAMED_QUERY_DELETE:
            return All(p.named_query_delete.name);
        case XPORT_PRINTER_ADD:
        case XPORT_PRINTER_DELETE:
        case XPORT_PRINTER_UPDATE:
        case XPORT_PRINTER_ID_QUERY:
            return All(p.printer_add.prt);
        case XPORT_PRINTER_ID_ADD:
        case XPORT_PRINTER_ID_DELETE:
            // A printer permission belongs to a user or to a group, so one of the two is enough
            // and which one is up to the request. The user group ids further down ask for their
            // owner in the same way.
            return All(p.printer_id_add.prt) &&
                   (p.printer_id_add.user != nullptr || p.printer_id_add.group != nullptr);
        case XPORT_PRINTER_OPTIONS_ADD:
        case XPORT_PRINTER_OPTIONS_DELETE:
        case XPORT_PRINTER_OPTIONS_UPDATE:
            return All(p.printer_options_add.opts);
        case XPORT_SYSTEM_UPDATE:
            return All(p.system_update.system);
        case XPORT_SM_STORE:
            // Only a request with obj set opens a store and has to name its group and object. Data
            // blocks have obj 0 and carry neither.
            return p.sm_store.obj == 0 || All(p.sm_store.appl_grp, p.sm_store.name);
        case XPORT_SM_RETRIEVE:
        case XPORT_SM_QUERY:
            return All(p.sm_retrieve.appl_grp, p.sm_retrieve.name);
        case XPORT_SM_UNLOAD:
            return All(p.sm_unload.appl_grp, p.sm_unload.load);
        case XPORT_LOAD_ADD:
            return All(p.load_add.load);
        case XPORT_USER_GROUP_ID_ADD:
        case XPORT_USER_GROUP_ID_DELETE:
        case XPORT_USER_GROUP_ID_UPDATE:
            return All(p.user_group_id_add.user) &&
                   (p.user_group_id_add.owner_user != nullptr || p.user_group_id_add.owner_group != nullptr);
        // Codes without a case need no record, or their action tests for itself, as SegmentImport
        // and ApplGroupMaint do. A new code whose layer function follows a pointer from the
        // request needs a case above.
        default:
            return true;
    }
}

// One entry per request code, in code order: the request layer's function of the same name.
struct Entry {
    ZabXPortFunc func;
    Action action;
    bool needs_login; /* runs only on a logged-on session (13 otherwise) */
};

// The position in the array is the request code, so a new entry goes at the index of its code and
// newer variants such as the second folder query stand at the end, away from their older form.
// needs_login is false for the opening and closing steps, since they run before or without a
// login.
constexpr Entry kTable[] = {
    {XPORT_VERSION, Version, false},
    {XPORT_ACK, LogicError, false},
    {XPORT_CANCEL, Cancel, false},
    {XPORT_SERVER_LOGIN, Login, false},
    {XPORT_SERVER_LOGOFF, Logoff, false},
    {XPORT_SERVER_DISCONNECT, Disconnect, false},
    {XPORT_USER_ADD, UserAdd, true},
    {XPORT_USER_DELETE, UserDelete, true},
    {XPORT_USER_UPDATE, UserUpdate, true},
    {XPORT_USER_QUERY, UserQuery, true},
    {XPORT_GROUP_ADD, GroupAdd, true},
    {XPORT_GROUP_DELETE, GroupDelete, true},
    {XPORT_GROUP_UPDATE, GroupUpdate, true},
    {XPORT_GROUP_QUERY, GroupQuery, true},
    {XPORT_GROUP_ADD_USER, GroupAddUser, true},
    {XPORT_GROUP_DELETE_USER, GroupDeleteUser, true},
    {XPORT_FOLDER_ADD, FolderAdd, true},
    {XPORT_FOLDER_DELETE, FolderDelete, true},
    {XPORT_FOLDER_UPDATE, FolderUpdate, true},
    {XPORT_FOLDER_QUERY, FolderQuery, true},
    {XPORT_FOLDER_GET_INFO, FolderGetInfo, true},
    {XPORT_FOLDER_ID_ADD, FolderIdAdd, true},
    {XPORT_FOLDER_ID_DELETE, FolderIdDelete, true},
    {XPORT_FOLDER_ID_UPDATE, FolderIdUpdate, true},
    {XPORT_FOLDER_ID_QUERY, FolderIdQuery, true},
    {XPORT_FOLDER_APPLGROUP_ADD, FolderApplGroupAdd, true},
    {XPORT_FOLDER_APPLGROUP_DELETE, FolderApplGroupDelete, true},
    {XPORT_FOLDER_APPLGROUP_UPDATE, FolderApplGroupUpdate, true},
    {XPORT_APPLGROUP_ADD, ApplGroupAdd, true},
    {XPORT_APPLGROUP_DELETE, ApplGroupDelete, true},
    {XPORT_APPLGROUP_UPDATE, ApplGroupUpdate, true},
    {XPORT_APPLGROUP_QUERY, ApplGroupQuery, true},
    {XPORT_APPLGROUP_GET_INFO, ApplGroupGetInfo, true},
    {XPORT_APPLGROUP_ID_ADD, ApplGroupIdAdd, true},
    {XPORT_APPLGROUP_ID_DELETE, ApplGroupIdDelete, true},
    {XPORT_APPLGROUP_ID_UPDATE, ApplGroupIdUpdate, true},
    {XPORT_APPLGROUP_ID_QUERY, ApplGroupIdQuery, true},
    {XPORT_APPLGROUP_ID_GET_INFO, ApplGroupIdGetInfo, true},
    {XPORT_APPL_ADD, ApplAdd, true},
    {XPORT_APPL_DELETE, ApplDelete, true},
    {XPORT_APPL_UPDATE, ApplUpdate, true},
    {XPORT_APPL_ID_ADD, ApplIdAdd, true},
    {XPORT_APPL_ID_DELETE, ApplIdDelete, true},
    {XPORT_APPL_ID_UPDATE, ApplIdUpdate, true},
    {XPORT_APPL_ID_QUERY, ApplIdQuery, true},
    {XPORT_APPL_ID_GET_INFO, ApplIdGetInfo, true},
    {XPORT_SNODE_ADD, SNodeAdd, true},
    {XPORT_SNODE_DELETE, SNodeDelete, true},
    {XPORT_SNODE_UPDATE, SNodeUpdate, true},
    {XPORT_SSET_ADD, SSetAdd, true},
    {XPORT_SSET_DELETE, SSetDelete, true},
    {XPORT_SSET_UPDATE, SSetUpdate, true},
    {XPORT_SSET_QUERY, SSetQuery, true},
    {XPORT_SSET_GET_INFO, SSetGetInfo, true},
    {XPORT_DOC_ADD, DocAdd, true},
    {XPORT_DOC_DELETE, DocDelete, true},
    {XPORT_DOC_UPDATE, DocUpdate, true},
    {XPORT_DOC_LOAD, DocLoad, true},
    {XPORT_DOC_UNLOAD, DocUnload, true},
    {XPORT_DOC_QUERY, DocQuery, true},
    {XPORT_DOC_GET, DocGet, true},
    {XPORT_DOC_PRINTER_OPTIONS, DocPrinterOptions, true},
    {XPORT_RES_GET, ResGet, true},
    {XPORT_RES_HANDLE_ADD, ResHandleAdd, true},
    {XPORT_RES_HANDLE_GET_INFO, ResHandleGetInfo, true},
    {XPORT_RES_HANDLE_QUERY, ResHandleQuery, true},
    {XPORT_RES_GET_ID, ResGetId, true},
    {XPORT_ANN_ADD, AnnAdd, true},
    {XPORT_ANN_DELETE, AnnDelete, true},
    {XPORT_ANN_QUERY, AnnQuery, true},
    {XPORT_NAMED_QUERY_ADD, NamedQueryAdd, true},
    {XPORT_NAMED_QUERY_UPDATE, NamedQueryUpdate, true},
    {XPORT_NAMED_QUERY_DELETE, NamedQueryDelete, true},
    {XPORT_NAMED_QUERY_QUERY, NamedQueryQuery, true},
    {XPORT_SEGMENT_QUERY, SegmentQuery, true},
    {XPORT_PRINTER_ADD, PrinterAdd, true},
    {XPORT_PRINTER_DELETE, PrinterDelete, true},
    {XPORT_PRINTER_UPDATE, PrinterUpdate, true},
    {XPORT_PRINTER_QUERY, PrinterQuery, true},
    {XPORT_PRINTER_OPTIONS_ADD, PrinterOptionsAdd, true},
    {XPORT_PRINTER_OPTIONS_DELETE, PrinterOptionsDelete, true},
    {XPORT_PRINTER_OPTIONS_UPDATE, PrinterOptionsUpdate, true},
    {XPORT_PRINTER_OPTIONS_QUERY, PrinterOptionsQuery, true},
    {XPORT_SYSTEM_UPDATE, SystemUpdate, true},
    {XPORT_SYSTEM_GET_INFO, SystemGetInfo, true},
    {XPORT_GET_CDID, GetCDid, true},
    {XPORT_GET_LOAD_ID, GetLoadId, true},
    {XPORT_SM_STORE, SMStore, true},
    {XPORT_SM_RETRIEVE, SMRetrieve, true},
    {XPORT_SM_UNLOAD, SMUnload, true},
    {XPORT_LOAD_ADD, LoadAdd, true},
    {XPORT_SYSLOG_ADD, SysLogAdd, true},
    {XPORT_DOC_BULK_PROCESS, DocBulkProcess, true},
    {XPORT_DOC_BULK_PRINT, DocBulkPrint, true},
    {XPORT_INSTALL, LogicError, false},
    {XPORT_DOC_ADD1, DocAdd, true},
    {XPORT_DOC_ADD2, DocAdd, true},
    {XPORT_DOC_BULK_PROCESS1, DocBulkProcess, true},
    {XPORT_INSTALL1, LogicError, false},
    {XPORT_ANN_UPDATE, AnnUpdate, true},
    {XPORT_DOC_QUERY1, DocQuery, true},
    {XPORT_DOC_GET1, DocGet, true},
    {XPORT_SM_QUERY, SMQuery, true},
    {XPORT_DOC_LOAD1, DocLoad, true},
    {XPORT_DOC_BULK_SEARCH, DocBulkPrint, true},
    {XPORT_APPL_GROUP_MAINT, ApplGroupMaint, true},
    {XPORT_SEGMENT_IMPORT, SegmentImport, true},
    {XPORT_SM_MAINT, SMMaint, true},
    {XPORT_SERVER_UNIFIED_LOGIN, UnifiedLogin, false},
    {XPORT_SERVER_SUPPORT, Support, false},
    {XPORT_STRING_LENGTH, StringLength, false},
    {XPORT_FILE_GET, FileGet, true},
    {XPORT_DOC_QUERY2, DocQuery, true},
    {XPORT_PRINTER_ID_ADD, PrinterIdAdd, true},
    {XPORT_PRINTER_ID_DELETE, PrinterIdDelete, true},
    {XPORT_PRINTER_ID_QUERY, PrinterIdQuery, true},
    {XPORT_USER_GROUP_GET_ID, UserGroupGetId, true},
    {XPORT_USER_GROUP_ID_ADD, UserGroupIdAdd, true},
    {XPORT_USER_GROUP_ID_DELETE, UserGroupIdDelete, true},
    {XPORT_USER_GROUP_ID_UPDATE, UserGroupIdUpdate, true},
    {XPORT_USER_GROUP_ID_QUERY, UserGroupIdQuery, true},
    {XPORT_FOLDER_QUERY1, FolderQuery, true},
};

// Evaluated while compiling: entry 0 must have code 0, entry 19 the first folder query's code 19,
// and so on. The count must be XPORT_FUNC_MAX + 1, as the codes start at 0. This is what lets
// ZabXPORTP_ServerAction index the table without searching or comparing codes.
constexpr bool InCodeOrder() {
    for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i)
        if (static_cast<size_t>(kTable[i].func) != i) return false;
    return sizeof kTable / sizeof kTable[0] == static_cast<size_t>(XPORT_FUNC_MAX) + 1;
}
static_assert(InCodeOrder(), "one entry per request code, in code order");

}  // namespace

// Tells whether more requests belong to this one before it can be answered. Stores and bulk
// requests are followed by data or handles in any case, while document adds and log entries say so
// themselves with is_func. Drain relies on the answer: a wrong true would make it swallow the
// client's next request, a wrong false would leave data unread.
bool ZabXPORTP_ServerContinues(const ZabXPortRequest& req) {
    switch (req.func) {
        case XPORT_SM_STORE:
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_PROCESS1:
        case XPORT_DOC_BULK_SEARCH:
            return true;
        case XPORT_DOC_ADD:
            return req.parms.doc_add.is_func != 0;
        case XPORT_DOC_ADD1:
            return req.parms.doc_add1.is_func != 0;
        case XPORT_DOC_ADD2:
            return req.parms.doc_add2.is_func != 0;
        case XPORT_SYSLOG_ADD:
            return req.parms.syslog_add.is_func != 0;
        default:
            return false;
    }
}

// Gives code outside this unit the same dropping of leftovers that the actions use. Repeating the
// call is harmless to the read position, since data_ended keeps the loop from reading past the
// end.
void ZabXPORTP_ServerDrain(ZabXPortPri* pri) {
    Drain(pri);
}

int ZabXPORTP_ServerIsDataSender(ZabDataRetrieveFunc func) {
    // Compares addresses, so a function that merely wraps one of these senders isn't recognised
    // and gets 0.
    return func == DocDataSender || func == ResDataSender || func == SMDataSender ? 1 : 0;
}

// Runs one request through its checks in a fixed order: known code, login, records, then the
// action. The returned code is the request's result, and done is left to the action, so a refusal
// here doesn't end the conversation by itself.
ZabCS ZabXPORTP_ServerAction(ZabXPortPri* pri, int* done) {
    ZabXPortRequest& q = *pri->in_req;
    const auto code = static_cast<size_t>(q.func);
    // The cast to an unsigned type makes this one comparison enough, since a negative code becomes
    // a very large number. It must stay ahead of the table access below, which has no check of its
    // own.
    if (code > static_cast<size_t>(XPORT_FUNC_MAX)) return ZABCS_LOGIC_ERROR;
    const Entry& e = kTable[code];
    // Authority comes from the session's own login, never from what a request claims.
    if (e.needs_login && pri->srvr->sec_id == nullptr) {
        // The refusal comes before the record check, so a client without a login isn't told
        // whether its request was complete. The rest of the request is still read, and the next
        // one starts at the right place.
        Drain(pri);
        return ZABCS_PERMISSIONS;
    }
    // Actions may count on this check and follow the pointers it covers. It stands after the login
    // test and before the action, where a refusal has changed nothing yet.
    if (!RecordsPresent(q)) {
        Drain(pri);
        return ZABCS_FAILED;
    }
    // Turns a failed C++ allocation in an action into a result code the client can receive. Only
    // bad_alloc is handled; any other exception passes on to the caller.
    try {
        return e.action(pri, q, pri->resp, done);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}
