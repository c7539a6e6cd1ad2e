/* Private header of the server half of the protocol: the state of one client connection, and the
 * steps the request table (kelxport_srvreq.cpp) runs requests with. */
#ifndef KELXPORTSRVP_H
#define KELXPORTSRVP_H

#include <functional>
#include <vector>

#include "kelxport.h"
#include "kelxportsrv.h"

/* The server-side state of one connection, in pri_srvr of the handle's network-server record. */
struct ZabXPortPri {
    void* pri_cb;    /* the handle's own callback context while pri_cb points here */
    ZabServer* srvr; /* the handle the request runs on */
    ZabXPortRequest req;
    ZabXPortResponse resp;
    ZabXPortRequest* in_req;    /* the request being read (normally req) */
    ZabXPortResponse* out_resp; /* the response being sent (normally resp) */
    ZabXDR* xdrs;
    uint32_t ack_cnt;
    ZabXPortAck ack_resp, ack_req;
    ZabXPortSrvFunc resp_ack_func, req_recv_func, resp_func;
    int req_recv_done;
    void* cb_arg;
    int resp_init;   /* no response message is open: the next one opens a new message */
    int resp_skip;   /* 1 append and leave open, 0 a message of its own, below 0 append and close */
    int resp_failed; /* a response failed: nothing more is sent for this request */
    int active;      /* a request is being processed */
    ZabXPortRequest active_req; /* a request read while another is active */
    uint32_t resp_flags;
    uint32_t resp_buf_size;
    char srvr_msg[ZABXPORT_SRVR_MSG_SIZE];
    struct {
        ZabApplGroup* appl_grp;    /* the group that documents of this request travel by */
        ZabCompressType comp_type; /* compression type of the data pieces */
        ZabXPortFunc func;         /* request code the pieces answer */
    } u;

    /* Bookkeeping of this implementation. */
    ZabServer* owner;  /* the handle the state was made for */
    ZabIconvCP cp;     /* the stream's host code page */
    int created;       /* the stream exists */
    int bound;         /* the module is bound */
    int listening;     /* made by listening (srvr_init) */
    uint32_t data_cnt; /* data or handle requests read for the request */
    int data_ended;    /* the upload's data (or the bulk request's handles) ended */
    int cancelled;     /* a cancel request arrived while the request ran */
    int stream_broken; /* the request stream failed: the connection is unusable */
    int ack_due;       /* a window went out unacknowledged; the answers after it are kept back */
    /* Releases the records the response points at but does not own; run once it has gone out. */
    std::vector<std::function<void()>> cleanup;
};

/* The state of srvr (null when it has none). */
ZabXPortPri* ZabXPORTP_ServerState(ZabServer* srvr);

/* Sends pri->out_resp: skip 1 appends to the open message and leaves it open, 0 makes a message of
 * its own, below 0 appends and closes. 0; 3 or 2 on failure (then every later send fails too). */
ZabCS ZabXPORTP_ServerResponseSend(ZabXPortPri* pri, int skip);
/* Counts one row, piece or found result and asks for the client's acknowledgement at each full
 * window (the open message is closed first, so the client has what it acknowledges). 0, or 2. */
ZabCS ZabXPORTP_ServerCountResponse(ZabXPortPri* pri);
/* The same for answers that may be built ahead (each a message of its own, made without side
 * effects): at a full window the next one is built while the client reads this one, and goes
 * out once the client's acknowledgement is read (dropped after a cancel). 0, or 2. */
ZabCS ZabXPORTP_ServerCountResponseAhead(ZabXPortPri* pri);
/* Reads the acknowledgement that the answers built ahead wait for, then sends or drops them. 0,
 * or 2 when it did not come. */
ZabCS ZabXPORTP_ServerAwaitAck(ZabXPortPri* pri);
/* Hands one response to the outer loop with skip as its mode (or sends it when the loop gave no
 * response function). */
ZabCS ZabXPORTP_ServerEmit(ZabXPortPri* pri, int skip);
/* Reads the next data or handle request of code func from the open message into active_req,
 * counting it and acknowledging each full request window. 0; 2 when it failed or carried another
 * code (the data then ends). */
ZabCS ZabXPORTP_ServerReadData(ZabXPortPri* pri, ZabXPortFunc func);
/* Counts one data or handle request and answers each full request window with an
 * acknowledgement in a message of its own. 0, or the failed send's code. */
ZabCS ZabXPORTP_ServerCountRequest(ZabXPortPri* pri);
/* Tells the outer loop, once, that the request has been read completely. */
void ZabXPORTP_ServerRequestRead(ZabXPortPri* pri);

/* The request table: runs the request in pri->req on pri->srvr, filling pri->resp. *done is set
 * when the connection must end. The result is the request's code. */
ZabCS ZabXPORTP_ServerAction(ZabXPortPri* pri, int* done);
/* Reads and drops the data or handle requests that follow a request of that kind (none for
 * others), so that the connection stays in step when the request itself is not run. */
void ZabXPORTP_ServerDrain(ZabXPortPri* pri);
/* The request continues with data or handle requests of its own (so it is read completely only
 * when they end). */
bool ZabXPORTP_ServerContinues(const ZabXPortRequest& req);
/* Nonzero for the data senders of the request table (bulk, document, resource and storage-manager
 * retrieval). */
int ZabXPORTP_ServerIsDataSender(ZabDataRetrieveFunc func);

#endif /* KELXPORTSRVP_H */
