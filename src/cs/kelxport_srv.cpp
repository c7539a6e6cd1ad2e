// The server half of the protocol: the state of one client connection, reading requests, running
// one through the request table, the response messages with their acknowledgement windows, and
// the hooks through which the request layer asks about a server-side session.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kelxdrcs.h"
#include "kelxportsrvp.h"

namespace {

// ZabXPORT_ServerInit and ZabXPORT_ServerClientConnect create the stream with this page on the
// network side, while ZabXPORT_ServerSpecialInit passes the host page for both sides.
constexpr ZabIconvCP kNetworkCp = 13488;
constexpr ZabIconvCP kDefaultCp = 819;

ZabXportXDR* St(ZabXPortPri* pri) {
    return ZabXPORTP_XDRState(pri->xdrs);
}

// Tells a conversion failure from a lost connection by the converter code kept in the stream, so
// it has to be asked before that stream is destroyed or created again.
ZabCS StreamCode(ZabXPortPri* pri) {
    return pri->xdrs->pri.hndl_rc != 0 ? ZABCS_CONVERTER : ZABCS_CONNECT;
}

// Frees through the same XDR procedure that decodes, then zeroes the record. The zeroing lets the
// record be freed again or decoded into without touching old pointers.
void FreeRequest(ZabXPortRequest* req) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, req);
    std::memset(static_cast<void*>(req), 0, sizeof *req);
}

// The response of the server is built from records it does not own through the response (the
// request's, the layer's, the handle's): they are released by the cleanup steps, never by the
// response procedure.
void ClearResponse(ZabXPortPri* pri) {
    // The steps are cleared once they have run, so a second ClearResponse cannot release the same
    // records twice.
    for (auto& step : pri->cleanup) step();
    pri->cleanup.clear();
    // misc is the one part the response owns itself: it must be null or come from malloc.
    std::free(pri->resp.misc);
    std::memset(static_cast<void*>(&pri->resp), 0, sizeof pri->resp);
}

// funcs points into the state's own stream, so what is handed out is valid only while the state
// lives.
ZabCS HookConnection(ZabXPortPri* pri, uint32_t* xact_id, ZabComFuncs** funcs, void** com_pri) {
    if (pri == nullptr || pri->xdrs == nullptr) return ZABCS_FAILED;
    ZabXportXDR* st = St(pri);
    *xact_id = st->out_id;
    *funcs = &st->funcs;
    *com_pri = st->com_pri;
    return ZABCS_OKAY;
}

// While a request runs this is the client's figure as bounded by ZabXPORT_ServerRequestProcess:
// never zero and never above ZABXPORT_DATA_PIECE.
uint32_t HookPieceSize(ZabXPortPri* pri) {
    return pri->resp_buf_size;
}

const ZabXPortSrvHooks kHooks = {HookConnection, ZabXPORTP_ServerIsDataSender, HookPieceSize};

// Both init functions come through here, possibly on several threads, and only the first call
// registers. kHooks is static, so the registered pointer stays valid.
void InstallHooks() {
    static std::once_flag once;
    std::call_once(once, [] { ZabXPORT_ServerSetHooks(&kHooks); });
}

ZabIconvCP HostCp(const ZabServer* srvr) {
    return srvr->os_srvr.cp != 0 ? srvr->os_srvr.cp : kDefaultCp;
}

// A new state with its stream (not yet created), or null.
ZabXPortPri* NewState(ZabServer* srvr) {
    ZabXPortPri* pri = new (std::nothrow) ZabXPortPri{};
    if (pri == nullptr) return nullptr;
    pri->xdrs = ZabXPORTP_XDRAllocate();
    if (pri->xdrs == nullptr) {
        delete pri;
        return nullptr;
    }
    // Readers and senders go through these two pointers, not through req and resp directly. That
    // is how ZabXPORTP_ServerCountRequest can put another response in place for one send.
    pri->in_req = &pri->req;
    pri->out_resp = &pri->resp;
    // A set resp_init means no response message is open, so the next send has to start one.
    pri->resp_init = 1;
    pri->resp_skip = -2;
    // owner stays as set here, while srvr is set again by each ZabXPORT_ServerRequestProcess to
    // the handle it was called with.
    pri->owner = srvr;
    pri->srvr = srvr;
    pri->cp = HostCp(srvr);
    return pri;
}

// Undoes only what was reached, as created and bound record it, so it also serves a half-built
// state. It does not release com_pri: callers terminate or forget that handle first, while the
// function table is still bound.
void DeleteState(ZabXPortPri* pri) {
    // The response goes first, because its records may belong to the requests freed next.
    ClearResponse(pri);
    FreeRequest(&pri->req);
    FreeRequest(&pri->active_req);
    if (pri->xdrs != nullptr) {
        // The function table lies inside the stream's private part, so it is terminated before the
        // stream is freed.
        ZabXportXDR* st = St(pri);
        if (pri->created) ZabXPORTP_XDRDestroy(pri->xdrs, pri->cp);
        if (pri->bound) ZabXPORTP_TermFunc(&st->funcs);
        ZabXPORTP_XDRFree(pri->xdrs);
    }
    delete pri;
}

// Copies the record-layer position of from into to (same buffer sizes): transaction ids, levels,
// and the received bytes not yet used. A compressed message being read cannot move: 6.
ZabCS CopyPosition(ZabXPortPri* from, ZabXPortPri* to) {
    // Both tests below come before the first write, so a refusal leaves the target as it was.
    ZabXportXDR* a = St(from);
    ZabXportXDR* b = St(to);
    if (a->in_comp_state != ZABXPORT_IN_COMP_NONE || a->in_is_compressed || a->in_buf != nullptr)
        return ZABCS_FAILED;
    if (a->in_ahead_max != b->in_ahead_max || a->in_ahead_buf == nullptr || b->in_ahead_buf == nullptr)
        return ZABCS_FAILED;
    // The whole buffer is copied, used bytes included, so that each position keeps its meaning.
    // This is why the two sizes have to be equal.
    std::memcpy(b->in_ahead_buf, a->in_ahead_buf, static_cast<size_t>(a->in_ahead_max));
    // Turns a pointer into the source's buffer into the same place in the target's: one 40 bytes
    // into a's buffer becomes 40 bytes into b's. Copied as it is, it would leave the worker
    // reading the listener's memory.
    const auto rebase = [&](unsigned char* p) {
        return p == nullptr ? nullptr : b->in_ahead_buf + (p - a->in_ahead_buf);
    };
    b->in_comp_buf = rebase(a->in_comp_buf);
    b->in_ptr = rebase(a->in_ptr);
    b->in_ahead_beg = a->in_ahead_beg;
    b->in_ahead_end = a->in_ahead_end;
    b->in_id = a->in_id;
    b->out_id = a->out_id;
    b->in_done = a->in_done;
    b->in_size = a->in_size;
    b->in_index = a->in_index;
    b->in_comp_bytes = a->in_comp_bytes;
    b->in_comp_hsize = a->in_comp_hsize;
    b->in_comp_size = a->in_comp_size;
    b->in_comp_index = a->in_comp_index;
    b->in_comp_type = a->in_comp_type;
    b->in_flags = a->in_flags;
    b->mod_2114 = a->mod_2114;
    b->mod_2208 = a->mod_2208;
    b->mod_2209 = a->mod_2209;
    b->mod_2210 = a->mod_2210;
    b->mod_2219 = a->mod_2219;
    b->allow_compression = a->allow_compression;
    to->xdrs->resv3 = from->xdrs->resv3;
    return ZABCS_OKAY;
}

}  // namespace

// The type is tested before the union is read, as u.local has meaning only for a local connection.
// The result is also null before init and after term, so callers have to test it.
ZabXPortPri* ZabXPORTP_ServerState(ZabServer* srvr) {
    if (srvr == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return nullptr;
    return srvr->con_info.u.local.net.pri_srvr;
}

// ---- Set-up and tear-down ----

ZabCS ZabXPORT_ServerInit(ZabServer* srvr, uint32_t id, int fd) {
    // With id 0 the handle becomes a listener through srvr_init. Any other id adopts the socket fd
    // through info and starts both transaction ids at that id. The state is attached to srvr only
    // when every step has worked.
    if (srvr == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return ZABCS_FAILED;
    InstallHooks();
    ZabXPortPri* pri = NewState(srvr);
    if (pri == nullptr) return ZABCS_MEMORY;
    ZabXportXDR* st = St(pri);
    // bound and created note how far set-up got, which is what DeleteState relies on if a later
    // step fails.
    ZabCS rc = ZabXPORTP_InitFunc(&srvr->con_info, &st->funcs, 1);
    pri->bound = rc == ZABCS_OKAY;
    if (rc == ZABCS_OKAY) {
        pri->created = ZabXPORTP_XDRCreate(pri->xdrs, srvr->iconv_startup_hndl, pri->cp, kNetworkCp);
        if (!pri->created) rc = ZABCS_CONVERTER;
    }
    if (rc == ZABCS_OKAY) {
        if (id != 0) {
            st->in_id = st->out_id = id;
            rc = st->funcs.info != nullptr ? st->funcs.info(&st->com_pri, &fd, nullptr, 0) : ZABCS_DLL;
        } else {
            rc = st->funcs.srvr_init != nullptr ? st->funcs.srvr_init(&st->com_pri, &srvr->con_info)
                                                : ZABCS_DLL;
            pri->listening = 1;
        }
    }
    // The communication handle may exist even though its call failed, so it is terminated here,
    // before DeleteState unbinds the functions that can do it.
    if (rc != ZABCS_OKAY) {
        if (st->com_pri != nullptr && st->funcs.srvr_term != nullptr) st->funcs.srvr_term(st->com_pri);
        st->com_pri = nullptr;
        DeleteState(pri);
        return rc;
    }
    srvr->con_info.u.local.net.pri_srvr = pri;
    return ZABCS_OKAY;
}

// Runs the protocol over a caller's own receive and send functions. No function table is loaded,
// so bound stays 0 and DeleteState leaves the table alone. com_pri stays the caller's, so this
// pairs with ZabXPORT_ServerSpecialTerm, which forgets the handle instead of terminating it.
ZabCS ZabXPORT_ServerSpecialInit(ZabServer* srvr, void* com_pri, uint32_t id, ZabComRecv com_recv,
                                 ZabComSend com_send) {
    if (srvr == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return ZABCS_FAILED;
    InstallHooks();
    ZabXPortPri* pri = NewState(srvr);
    if (pri == nullptr) return ZABCS_MEMORY;
    pri->created = ZabXPORTP_XDRCreate(pri->xdrs, srvr->iconv_startup_hndl, pri->cp, pri->cp);
    if (!pri->created) {
        DeleteState(pri);
        return ZABCS_CONVERTER;
    }
    ZabXportXDR* st = St(pri);
    st->funcs.recv = com_recv;
    st->funcs.send = com_send;
    st->com_pri = com_pri;
    st->in_id = st->out_id = id;
    srvr->con_info.u.local.net.pri_srvr = pri;
    return ZABCS_OKAY;
}

// Having no state counts as success, so a second call does nothing. The handle is detached before
// the state is deleted and never points at freed memory.
ZabCS ZabXPORT_ServerTerm(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_OKAY;
    ZabXportXDR* st = St(pri);
    if (st->com_pri != nullptr && st->funcs.srvr_term != nullptr) st->funcs.srvr_term(st->com_pri);
    st->com_pri = nullptr;
    srvr->con_info.u.local.net.pri_srvr = nullptr;
    DeleteState(pri);
    return ZABCS_OKAY;
}

ZabCS ZabXPORT_ServerSpecialTerm(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_OKAY;
    St(pri)->com_pri = nullptr;  // the caller's
    srvr->con_info.u.local.net.pri_srvr = nullptr;
    DeleteState(pri);
    return ZABCS_OKAY;
}

ZabCS ZabXPORT_ServerClientConnect(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    ZabXportXDR* st = St(pri);
    // A new client starts a new stream: transaction ids, levels and buffers from the beginning.
    if (pri->created) ZabXPORTP_XDRDestroy(pri->xdrs, pri->cp);
    // If this fails, created is 0 and the state stays attached without a stream.
    // ZabXPORT_ServerRequestGet then refuses to read, and ZabXPORT_ServerRequestInit can try
    // again.
    pri->created = ZabXPORTP_XDRCreate(pri->xdrs, srvr->iconv_startup_hndl, pri->cp, kNetworkCp);
    if (!pri->created) return ZABCS_CONVERTER;
    // Levels learned from the last client must not reach the next one: mod_2208, for example,
    // decides whether records to the client are compressed.
    pri->xdrs->resv3 = 0;
    st->mod_2114 = st->mod_2208 = st->mod_2209 = st->mod_2210 = st->mod_2219 = 0;
    // Nothing else lowers this mark. Left set, it would make every read and send for the new
    // client fail at once.
    pri->stream_broken = 0;
    pri->resp_init = 1;
    FreeRequest(&pri->req);
    if (st->funcs.srvr_connect == nullptr) return ZABCS_DLL;
    return st->funcs.srvr_connect(st->com_pri, nullptr);
}

// done chooses between draining the connection and closing it directly. The state and its stream
// stay for the next client.
ZabCS ZabXPORT_ServerClientDisconnect(ZabServer* srvr, int done) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    ZabXportXDR* st = St(pri);
    if (st->funcs.srvr_disconnect == nullptr) return ZABCS_DLL;
    return st->funcs.srvr_disconnect(st->com_pri, done ? ZABCOM_DISCONNECT_DRAIN : ZABCOM_DISCONNECT_CLOSE);
}

ZabCS ZabXPORT_ServerDisconnect(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    ZabXportXDR* st = St(pri);
    if (st->funcs.srvr_disconnect == nullptr) return ZABCS_DLL;
    return st->funcs.srvr_disconnect(st->com_pri, ZABCOM_DISCONNECT_LISTENER);
}

// Gives a worker its own handle on the connection that srvr has accepted. With request 0 that is
// all; otherwise the stream position and the request already read move over too, so the worker
// answers where the listener stopped reading.
ZabCS ZabXPORT_ServerThreadInit(ZabServer* srvr, ZabServer* thrd_srvr, int request) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr || thrd_srvr == nullptr) return ZABCS_FAILED;
    ZabXportXDR* st = St(pri);
    int sock = -1;
    if (st->funcs.info == nullptr) return ZABCS_DLL;
    ZabCS rc = st->funcs.info(&st->com_pri, &sock, nullptr, 1);
    if (rc != ZABCS_OKAY) return rc;
    // The id has to be nonzero, or ZabXPORT_ServerInit would start listening instead of adopting
    // the socket. When a request moves, CopyPosition replaces the ids set from it.
    rc = ZabXPORT_ServerInit(thrd_srvr, 1, sock);
    if (rc != ZABCS_OKAY || !request) return rc;
    ZabXPortPri* to = ZabXPORTP_ServerState(thrd_srvr);
    rc = CopyPosition(pri, to);
    if (rc != ZABCS_OKAY) {
        ZabXPortPri* made = to;
        thrd_srvr->con_info.u.local.net.pri_srvr = nullptr;
        ZabXportXDR* tst = St(made);
        // The socket stays the listener's: forget it in the new handle.
        if (tst->com_pri != nullptr && tst->funcs.srvr_term != nullptr) tst->funcs.srvr_term(tst->com_pri);
        tst->com_pri = nullptr;
        DeleteState(made);
        return rc;
    }
    // The worker continues the exchange: the request read so far moves to it.
    to->req = pri->req;
    // Zeroed and not freed: the assignment copied only pointers, so the worker now owns what they
    // lead to, and FreeRequest here would pull it from under the worker.
    std::memset(static_cast<void*>(&pri->req), 0, sizeof pri->req);
    to->ack_resp = pri->ack_resp;
    to->ack_req = pri->ack_req;
    to->resp_flags = pri->resp_flags;
    to->resp_buf_size = pri->resp_buf_size;
    std::memcpy(to->srvr_msg, pri->srvr_msg, sizeof to->srvr_msg);
    return ZABCS_OKAY;
}

ZabCS ZabXPORT_ServerThreadTerm(ZabServer* srvr, int done, int close, int request) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    // In this mode the request is forgotten without being freed, done and close are ignored, and
    // the connection and the state stay as they are.
    if (request) {
        std::memset(static_cast<void*>(&pri->req), 0, sizeof pri->req);
        return ZABCS_OKAY;
    }
    ZabXportXDR* st = St(pri);
    ZabCS rc = ZABCS_OKAY;
    // A table without this function is no error here, unlike in the other disconnect calls, so
    // that done can still delete the state.
    if (st->funcs.srvr_disconnect != nullptr)
        rc = st->funcs.srvr_disconnect(st->com_pri,
                                       close ? ZABCOM_DISCONNECT_DRAIN : ZABCOM_DISCONNECT_FORGET);
    if (done) ZabXPORT_ServerTerm(srvr);
    return rc;
}

// With ZabXPORT_ServerRequestTerm this makes and drops the stream alone, keeping the state and its
// communication handle. The created mark makes repeated calls of either harmless.
ZabCS ZabXPORT_ServerRequestInit(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    if (pri->created) return ZABCS_OKAY;
    pri->created = ZabXPORTP_XDRCreate(pri->xdrs, srvr->iconv_startup_hndl, pri->cp, kNetworkCp);
    return pri->created ? ZABCS_OKAY : ZABCS_CONVERTER;
}

ZabCS ZabXPORT_ServerRequestTerm(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    if (!pri->created) return ZABCS_OKAY;
    // Lowered before the result is known, so that DeleteState does not destroy the stream a second
    // time if this fails.
    pri->created = 0;
    return ZabXPORTP_XDRDestroy(pri->xdrs, pri->cp) ? ZABCS_OKAY : ZABCS_CONVERTER;
}

// ---- Requests ----

ZabCS ZabXPORT_ServerRequestGet(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr || !pri->created) return ZABCS_FAILED;
    if (pri->stream_broken) return ZABCS_CONNECT;
    // While a request runs, its own record must survive, as ZabXPORT_ServerRequestProcess holds a
    // reference to it. Acknowledgements and cancels are therefore read into active_req.
    ZabXPortRequest* into = pri->active ? &pri->active_req : pri->in_req;
    FreeRequest(into);
    ZabXportXDR* st = St(pri);
    // Each message read moves the reply id on by one, and later answers start their records with
    // it. A handle adopted with id 1 answers its first request under 2.
    st->out_id += 1;
    if (!ZabXPORTP_XDRSkipRecord(pri->xdrs)) {
        pri->stream_broken = 1;
        return ZABCS_CONNECT;
    }
    pri->xdrs->x_op = ZABXDR_OP_DECODE;
    const int ok = ZabXPORTP_XDRRequest(pri->xdrs, into);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok) {
        // After a failed decode the place in the stream is unknown, so nothing more is read or
        // sent on it. What was decoded so far is freed.
        pri->stream_broken = 1;
        FreeRequest(into);
        return StreamCode(pri);
    }
    // A cancel read where an acknowledgement was due stops the running request; its answer
    // replaces the final response.
    if (pri->active && into->func == XPORT_CANCEL) {
        pri->cancelled = 1;
        ZabCS_Cancel(pri->srvr);
    }
    return ZABCS_OKAY;
}

// Runs the callback once per request. ZabXPORT_ServerRequestProcess calls this before the action
// for a request that does not continue, and again at the end for all. The mark is set before the
// callback, so a nested call does nothing.
void ZabXPORTP_ServerRequestRead(ZabXPortPri* pri) {
    if (pri->req_recv_done) return;
    pri->req_recv_done = 1;
    if (pri->req_recv_func != nullptr) pri->req_recv_func(pri->cb_arg);
}

// Reads the next record without skipping to a new message and without moving the reply id. An
// unexpected func ends the data but leaves the stream usable, while a failed decode also breaks
// it. Once data_ended is set, further calls fail without reading.
ZabCS ZabXPORTP_ServerReadData(ZabXPortPri* pri, ZabXPortFunc func) {
    if (pri->stream_broken || pri->data_ended) return ZABCS_CONNECT;
    FreeRequest(&pri->active_req);
    pri->xdrs->x_op = ZABXDR_OP_DECODE;
    const int ok = ZabXPORTP_XDRRequest(pri->xdrs, &pri->active_req);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    if (!ok || pri->active_req.func != func) {
        if (!ok) pri->stream_broken = 1;
        pri->data_ended = 1;
        FreeRequest(&pri->active_req);
        return ZABCS_CONNECT;
    }
    return ZABCS_OKAY;
}

// Counts one data or handle request and answers each full request window with an
// acknowledgement in a message of its own.
ZabCS ZabXPORTP_ServerCountRequest(ZabXPortPri* pri) {
    // With ack_req 5, acknowledgements go out after requests 5, 10 and so on. A window of 0 means
    // none are sent.
    ++pri->data_cnt;
    if (pri->ack_req == 0 || pri->data_cnt % pri->ack_req != 0) return ZABCS_OKAY;
    ZabXPortResponse ack;
    ZabXPORTP_InitResponse(&ack);
    ack.rc = ZABCS_OKAY;
    ack.func = XPORT_ACK;
    // The acknowledgement is a local record, so the response being built in pri->resp stays
    // untouched. The old pointer has to be back before returning, or out_resp would point at a
    // dead stack frame.
    ZabXPortResponse* was = pri->out_resp;
    pri->out_resp = &ack;
    const ZabCS rc = ZabXPORTP_ServerResponseSend(pri, 0);
    pri->out_resp = was;
    return rc;
}

// Runs the request in in_req and leaves the final response in pri->resp, without sending it. The
// request's own failure travels in that response while this returns ZABCS_OKAY; ZABCS_CONNECT is
// returned when the action lost the connection or the stream broke. The request has to be read
// first with ZabXPORT_ServerRequestGet.
ZabCS ZabXPORT_ServerRequestProcess(ZabServer* srvr, void* cb_arg, int ign_req, ZabXPortSrvFunc resp_ack_func,
                                    ZabXPortSrvFunc req_recv_func, ZabXPortSrvFunc resp_func, int* done) {
    int own_done = 0;
    if (done == nullptr) done = &own_done;
    *done = 0;
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    ZabXPortRequest& req = *pri->in_req;
    pri->srvr = srvr;
    // Saved because srvr->pri_cb points at this state while the request runs, and put back at the
    // end.
    pri->pri_cb = srvr->pri_cb;
    pri->ack_cnt = 0;
    pri->ack_resp = req.resp_ack;
    pri->ack_req = req.req_ack;
    pri->resp_ack_func = resp_ack_func;
    pri->req_recv_func = req_recv_func;
    pri->resp_func = resp_func;
    pri->cb_arg = cb_arg;
    pri->req_recv_done = 0;
    pri->resp_skip = -2;
    pri->resp_failed = 0;
    pri->ack_due = 0;
    pri->active = 1;
    // No piece is sized from a number the client sends beyond the protocol's own piece size.
    pri->resp_buf_size = req.resp_buf_size == 0 || req.resp_buf_size > ZABXPORT_DATA_PIECE
                             ? ZABXPORT_DATA_PIECE
                             : req.resp_buf_size;
    pri->srvr_msg[0] = '\0';
    pri->data_cnt = 0;
    pri->data_ended = 0;
    pri->cancelled = 0;
    pri->u.appl_grp = nullptr;
    pri->u.comp_type = ZAB_COMP_TYPE_NONE;
    pri->u.func = req.func;

    ZabXportXDR* st = St(pri);
    // Either side can turn record compression off by its flag, and the client must also have the
    // mod_2208 level.
    const ZabConnectFlags1 peer_flags1 = req.zab_srvr != nullptr ? req.zab_srvr->con_info.flags1 : 0;
    const bool no_compress = ((srvr->con_info.flags1 | peer_flags1) & ZAB_FLAGS1_NO_RECORD_COMPRESS) != 0;
    ZabXPORTP_XDRCompression(pri->xdrs, st->mod_2208 && !no_compress ? 1 : 0);
    // The answers a request produces go out together, before each wait for the client and at
    // its end, rather than one send each.
    ZabXPORTP_XDRHold(pri->xdrs, 1);

    if (!ZabXPORTP_ServerContinues(req)) ZabXPORTP_ServerRequestRead(pri);
    srvr->pri_cb = pri;
    ClearResponse(pri);
    pri->resp.func = req.func;

    ZabCS rc;
    if (ign_req) {
        // An ignored request still has its data read off the stream, and its answer is a failure.
        ZabXPORTP_ServerDrain(pri);
        rc = ZABCS_FAILED;
    } else if (static_cast<uint32_t>(req.func) > XPORT_FUNC_MAX) {
        // The unsigned cast above sends negative values here too: -1 becomes 4294967295, far
        // beyond the last function.
        rc = ZABCS_LOGIC_ERROR;
    } else {
        rc = ZabXPORTP_ServerAction(pri, done);
    }
    // The last window built ahead waits for its acknowledgement before the final response. A
    // cancel read there comes after the request's end, which lowers the mark it raises: lowered
    // here, or the session's next request would stop at once.
    if (pri->ack_due) {
        ZabXPORTP_ServerAwaitAck(pri);
        if (pri->cancelled) ZabCS_CancelClear(pri->srvr);
    }
    if (!ZabXPORTP_XDRHold(pri->xdrs, 0)) pri->stream_broken = 1;

    ZabXPORTP_ServerRequestRead(pri);
    // From here a send adds to a message still open, or starts one, and ends it. With active
    // lowered, the next ZabXPORT_ServerRequestGet reads into in_req again.
    pri->resp_skip = -1;
    pri->active = 0;
    // A failed send inside the request does not forbid trying the final response. A broken stream
    // still does, as stream_broken is kept.
    pri->resp_failed = 0;
    srvr->pri_cb = pri->pri_cb;
    // A lost connection is told to the caller as ZABCS_CONNECT, but written into the response as a
    // plain failure.
    const ZabCS result = rc == ZABCS_CONNECT ? ZABCS_CONNECT : ZABCS_OKAY;
    if (rc == ZABCS_CONNECT) rc = ZABCS_FAILED;
    // This reads as many bytes as pri->srvr_msg holds, so the handle's buffer must be at least
    // that long. The last byte is then forced to zero in case the text filled it.
    std::memcpy(pri->srvr_msg, srvr->srvr_msg, sizeof pri->srvr_msg);
    pri->srvr_msg[sizeof pri->srvr_msg - 1] = '\0';
    pri->resp.rc = rc;
    // Comes after rc is set, because it clears the whole response and puts the cancel code there
    // instead.
    if (pri->cancelled) ZabXPORT_SetCancelResponse(srvr);
    if (*done) pri->resp_flags |= ZABXPORT_RESP_FLAG_CLOSE;
    // A stream that broke while the request ran cannot carry its answer.
    if (pri->stream_broken) {
        *done = 1;
        return ZABCS_CONNECT;
    }
    return result;
}

// ---- Responses ----

ZabCS ZabXPORTP_ServerResponseSend(ZabXPortPri* pri, int skip) {
    // A positive skip leaves the message open, 0 sends the response as a message of its own, and a
    // negative skip adds to the open message and ends it. Sends with 1, 1 and -1 thus make one
    // message of three responses.
    if (pri->resp_failed || pri->stream_broken) return ZABCS_CONNECT;
    ZabXportXDR* st = St(pri);
    if (pri->resp_init || skip == 0) {
        ZabXPORTP_XDRNewRecord(pri->xdrs, st->out_id);
        pri->resp_init = 0;
    }
    ZabXPortResponse* resp = pri->out_resp;
    // The flags and message text are stamped on each response as it is sent, acknowledgements
    // included, so values set in the response itself are overwritten.
    resp->flags = pri->resp_flags;
    std::memcpy(resp->srvr_msg, pri->srvr_msg, sizeof resp->srvr_msg);
    pri->xdrs->x_op = ZABXDR_OP_ENCODE;
    int ok = ZabXPORTP_XDRResponse(pri->xdrs, resp);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    if (ok && skip < 1) {
        ok = ZabXPORTP_XDREndRecord(pri->xdrs);
        pri->resp_init = 1;
    }
    if (!ok) {
        // Blocks the sends that follow in this request, and marks the broken message as no longer
        // open, so that a later response starts a new one.
        pri->resp_failed = 1;
        pri->resp_init = 1;
        return StreamCode(pri);
    }
    return ZABCS_OKAY;
}

ZabCS ZabXPORTP_ServerEmit(ZabXPortPri* pri, int skip) {
    if (pri->resp_failed) return ZABCS_CONNECT;
    // After a cancel the client waits for its answer alone: what the stopping request still
    // produces is dropped.
    if (pri->cancelled) return ZABCS_OKAY;
    // The callback receives only cb_arg, so skip is kept here, where ZabXPORT_ServerResponseSend
    // picks it up.
    pri->resp_skip = skip;
    ZabCS rc;
    if (pri->resp_func != nullptr) {
        rc = pri->resp_func(pri->cb_arg) == 0 ? ZABCS_OKAY : ZABCS_CONNECT;
        if (rc != ZABCS_OKAY) pri->resp_failed = 1;
    } else {
        rc = ZabXPORTP_ServerResponseSend(pri, skip);
    }
    return rc;
}

namespace {

// Answers built ahead wait in memory; beyond this many bytes they wait for the acknowledgement.
constexpr int kAheadMax = 256 * 1024;

// Reads the client's acknowledgement of a window (or its cancel). True when neither came.
bool NoAck(ZabXPortPri* pri) {
    // The callback returns nonzero when nothing usable came. A cancel counts as an answer, so
    // callers have to test cancelled after a false result.
    if (pri->resp_ack_func != nullptr) return pri->resp_ack_func(pri->cb_arg) != 0;
    // Without the loop's reader: the acknowledgement (or a cancel) is read here.
    return ZabXPORT_ServerRequestGet(pri->owner) != ZABCS_OKAY ||
           (pri->active_req.func != XPORT_ACK && pri->active_req.func != XPORT_CANCEL);
}

// With ack_resp 3 and ahead set, responses 1 to 3 go out and deferring begins. Responses 4 to 6
// are then built in memory, and at 6 the first window's acknowledgement is read, those three are
// sent, and deferring begins again. Without ahead, response 3 waits for its acknowledgement at
// once.
ZabCS CountResponse(ZabXPortPri* pri, bool ahead) {
    if (pri->cancelled) return ZABCS_OKAY;  // no acknowledgement follows a cancel
    ++pri->ack_cnt;
    if (pri->ack_resp == 0 || pri->ack_cnt % pri->ack_resp != 0) {
        // Too much is waiting in memory, so the acknowledgement is read early and the deferred
        // part sent. The rest of this window then goes out undeferred, and the count goes on
        // unchanged.
        if (pri->ack_due && ZabXPORTP_XDRDeferred(pri->xdrs) > kAheadMax) return ZabXPORTP_ServerAwaitAck(pri);
        return ZABCS_OKAY;
    }
    // The client must get a complete message before it is asked to acknowledge, so an open one is
    // ended at the window's edge.
    if (!pri->resp_init) {
        pri->resp_init = 1;
        if (!ZabXPORTP_XDREndRecord(pri->xdrs)) {
            pri->resp_failed = 1;
            return ZABCS_CONNECT;
        }
    }
    // Settles the window before this one. If none is outstanding, it returns at once.
    const ZabCS rc = ZabXPORTP_ServerAwaitAck(pri);
    if (rc != ZABCS_OKAY || pri->cancelled) return rc;
    if (ahead) {
        // This window goes out now; the next one is built while the client reads it.
        if (!ZabXPORTP_XDRDefer(pri->xdrs, ZABXPORT_DEFER_BEGIN)) {
            pri->resp_failed = 1;
            return ZABCS_CONNECT;
        }
        pri->ack_due = 1;
        return ZABCS_OKAY;
    }
    if (NoAck(pri)) {
        pri->resp_failed = 1;
        return ZABCS_CONNECT;
    }
    return ZABCS_OKAY;
}

}  // namespace

ZabCS ZabXPORTP_ServerCountResponse(ZabXPortPri* pri) {
    return CountResponse(pri, false);
}

ZabCS ZabXPORTP_ServerCountResponseAhead(ZabXPortPri* pri) {
    return CountResponse(pri, true);
}

// Every way out after the first test ends the deferral, by sending what was built or by dropping
// it, so none is left open for the next window or the final response.
ZabCS ZabXPORTP_ServerAwaitAck(ZabXPortPri* pri) {
    if (!pri->ack_due) return ZABCS_OKAY;
    pri->ack_due = 0;
    if (pri->resp_failed || NoAck(pri)) {
        ZabXPORTP_XDRDefer(pri->xdrs, ZABXPORT_DEFER_DROP);
        pri->resp_failed = 1;
        return ZABCS_CONNECT;
    }
    // After a cancel the client waits for its answer alone. Otherwise what was built goes out
    // under the acknowledgement's transaction id.
    if (pri->cancelled) {
        ZabXPORTP_XDRDefer(pri->xdrs, ZABXPORT_DEFER_DROP);
        return ZABCS_OKAY;
    }
    if (!ZabXPORTP_XDRDefer(pri->xdrs, ZABXPORT_DEFER_SEND)) {
        pri->resp_failed = 1;
        return ZABCS_CONNECT;
    }
    return ZABCS_OKAY;
}

ZabCS ZabXPORT_ServerResponseSend(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    return ZabXPORTP_ServerResponseSend(pri, pri->resp_skip);
}

// Replaces all flags, and they stay for later requests too, since nothing resets them when a
// request starts.
void ZabXPORT_ServerResponseFlags(ZabServer* srvr, uint32_t flags) {
    if (ZabXPortPri* pri = ZabXPORTP_ServerState(srvr); pri != nullptr) pri->resp_flags = flags;
}

void ZabXPORT_SetCancelResponse(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return;
    ClearResponse(pri);
    pri->resp.rc = ZABCS_CANCEL;
    pri->resp.func = XPORT_CANCEL;
}

// During a request this gives the func last read into active_req, such as XPORT_ACK after a
// window, and not that of the running request. Without a state it is -1.
int ZabXPORT_GetCurrentFunc(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return -1;
    return pri->active ? static_cast<int>(pri->active_req.func) : static_cast<int>(pri->in_req->func);
}

ZabCS ZabXPORT_ResponseGetRC(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    return pri == nullptr ? ZABCS_FAILED : pri->out_resp->rc;
}

void ZabXPORT_RequestFree(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return;
    FreeRequest(pri->in_req);
    FreeRequest(&pri->active_req);
}

void ZabXPORT_ResponseFree(ZabServer* srvr) {
    if (ZabXPortPri* pri = ZabXPORTP_ServerState(srvr); pri != nullptr) ClearResponse(pri);
}

// Takes over the levels and the request of another state, but not its transaction ids or received
// bytes, which only CopyPosition moves.
void ZabXPORT_ServerRequestCopy(ZabServer* srvr, struct ZabXPortPri* from) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr || from == nullptr || pri == from) return;
    ZabXportXDR* a = St(from);
    ZabXportXDR* b = St(pri);
    b->mod_2114 = a->mod_2114;
    b->mod_2208 = a->mod_2208;
    b->mod_2209 = a->mod_2209;
    b->mod_2210 = a->mod_2210;
    b->mod_2219 = a->mod_2219;
    pri->xdrs->resv3 = from->xdrs->resv3;
    // The old request is freed before the new one is put in its place. This is why a state is
    // refused as its own source: its request would be gone before the copy.
    FreeRequest(pri->in_req);
    *pri->in_req = from->req;  // the request moves: the other state forgets it
    std::memset(static_cast<void*>(&from->req), 0, sizeof from->req);
}

// A shallow copy: apart from misc, whatever resp points to stays the caller's and must last until
// the response is sent or cleared.
void ZabXPORT_ServerResponseCopy(ZabServer* srvr, const ZabXPortResponse* resp) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr || resp == nullptr) return;
    ClearResponse(pri);
    pri->resp = *resp;
    pri->resp.misc = nullptr;  // the caller's
}

ZabServer* ZabXPORT_ServerRequestServer(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    return pri == nullptr ? nullptr : pri->owner;
}

// Moves the reply id on without reading a message, which ZabXPORT_ServerRequestGet otherwise does
// itself.
void ZabXPORT_ServerRequestNextId(ZabServer* srvr) {
    if (ZabXPortPri* pri = ZabXPORTP_ServerState(srvr); pri != nullptr) St(pri)->out_id += 1;
}

// Sends the held request onward as a message of its own under the current out_id. The id is not
// moved here, so a caller wanting a new one calls ZabXPORT_ServerRequestNextId first.
ZabCS ZabXPORT_ServerRequestSend(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    if (pri == nullptr) return ZABCS_FAILED;
    ZabXPORTP_XDRNewRecord(pri->xdrs, St(pri)->out_id);
    pri->xdrs->x_op = ZABXDR_OP_ENCODE;
    const int ok = ZabXPORTP_XDRRequest(pri->xdrs, pri->in_req) && ZabXPORTP_XDREndRecord(pri->xdrs);
    pri->xdrs->x_op = ZABXDR_OP_FREE;
    return ok ? ZABCS_OKAY : StreamCode(pri);
}

// The handle belongs to the request, so it must not be used after that request is freed or the
// next one is read.
const ZabServer* ZabXPORT_ServerRequestPrefix(ZabServer* srvr) {
    ZabXPortPri* pri = ZabXPORTP_ServerState(srvr);
    return pri == nullptr ? nullptr : pri->in_req->zab_srvr;
}
