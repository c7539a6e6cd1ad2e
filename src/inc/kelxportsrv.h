/* The server side of the protocol as the request layer sees it: the client of a server-side session
 * (a handle whose flags1 has ZAB_FLAGS1_SERVER_SESSION) and the size of the data pieces its
 * responses carry.
 *
 * The server side installs its hooks (ZabXPORT_ServerSetHooks) before it makes its first session
 * state; the state itself (struct ZabXPortPri) stays its own. Until hooks are installed no data
 * consumer is one of its senders, and a handle claiming to be a server-side session gets 6. */
#ifndef KELXPORTSRV_H
#define KELXPORTSRV_H

#include <stdint.h>

#include "kelcom.h"
#include "kelcs.h"
#include "kelxport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== The server half of the protocol ========
 *
 * A state (struct ZabXPortPri, private) serves one client connection of a handle and hangs in the
 * handle's con_info.u.local.net.pri_srvr. The archive server's accept-and-dispatch loop drives it:
 * it reads a request (ZabXPORT_ServerRequestGet), runs it through the request layer on a handle of
 * connection type 1 (ZabXPORT_ServerRequestProcess) and sends the final response
 * (ZabXPORT_ServerResponseSend); rows, data pieces and acknowledgements go out through the loop's
 * callbacks while the request runs. The request runs on the handle that holds the state when it is
 * processed: a loop that keeps sessions apart from connections points the session's pri_srvr at the
 * connection's state for the time of one request. A state belongs to one thread at a time. */

/* The outer loop's callbacks, each called with its cb_arg: a due acknowledgement (read the client's
 * next request, an acknowledgement or a cancel), the request has been read completely, a response
 * is ready to be sent (ZabXPORT_ServerResponseSend). Nonzero from the first or last fails the
 * response stream of the request. */
typedef int (*ZabXPortSrvFunc)(void* cb_arg);

/* Makes the state of srvr (server code page os_srvr.cp to network 13488, the communication module
 * of con_info): id nonzero wraps the connected socket fd and takes id as both transaction ids, id 0
 * listens on the handle's network-server record. 0; 9 out of memory; 3 no converter; else the
 * module's code. Nothing stays behind on failure. */
ZabCS ZabXPORT_ServerInit(ZabServer* srvr, uint32_t id, int fd);
/* A state whose stream converts nothing (server code page on both sides), with transaction id id,
 * the connection handle com_pri and the caller's own receive and send functions. */
ZabCS ZabXPORT_ServerSpecialInit(ZabServer* srvr, void* com_pri, uint32_t id, ZabComRecv com_recv,
                                 ZabComSend com_send);
/* Releases the state (module srvr_term, stream, module, state). 0. */
ZabCS ZabXPORT_ServerTerm(ZabServer* srvr);
ZabCS ZabXPORT_ServerSpecialTerm(ZabServer* srvr);
/* Waits for and accepts one client on a listening state; the stream starts afresh. */
ZabCS ZabXPORT_ServerClientConnect(ZabServer* srvr);
/* Ends the client connection: draining the peer's close when done, else at once. */
ZabCS ZabXPORT_ServerClientDisconnect(ZabServer* srvr, int done);
/* Closes the listening socket. */
ZabCS ZabXPORT_ServerDisconnect(ZabServer* srvr);
/* Gives the worker handle thrd_srvr a state of its own on srvr's client socket; with request set it
 * also takes srvr's whole state (the request read so far, the record-layer position), so that the
 * worker continues the exchange. */
ZabCS ZabXPORT_ServerThreadInit(ZabServer* srvr, ZabServer* thrd_srvr, int request);
/* With request: forgets the request. Otherwise ends the client connection (drained and closed with
 * close, else forgotten without closing); with done it also releases the state. */
ZabCS ZabXPORT_ServerThreadTerm(ZabServer* srvr, int done, int close, int request);
/* Create and destroy the stream alone. */
ZabCS ZabXPORT_ServerRequestInit(ZabServer* srvr);
ZabCS ZabXPORT_ServerRequestTerm(ZabServer* srvr);

/* Reads the next request (into the active request while one is being processed): 0; 3 the
 * converter failed; 2 otherwise (the connection is gone or broken). */
ZabCS ZabXPORT_ServerRequestGet(ZabServer* srvr);
/* Processes the request read on srvr's state through the request layer on srvr (ign_req: answer
 * 6 without running it). *done is set when the connection must end after the final response. 0,
 * or 2 when the request's result was 2. The final response is left for ZabXPORT_ServerResponseSend. */
ZabCS ZabXPORT_ServerRequestProcess(ZabServer* srvr, void* cb_arg, int ign_req, ZabXPortSrvFunc resp_ack_func,
                                    ZabXPortSrvFunc req_recv_func, ZabXPortSrvFunc resp_func, int* done);
/* Sends the current response under the current response mode. 0; 3 or 2 on failure (nothing more
 * goes out for this request then). */
ZabCS ZabXPORT_ServerResponseSend(ZabServer* srvr);
/* Sets the flags sent with every response (ZABXPORT_RESP_FLAG_CLOSE asks the client to close). */
void ZabXPORT_ServerResponseFlags(ZabServer* srvr, uint32_t flags);
/* Makes the current response the answer to a cancel. */
void ZabXPORT_SetCancelResponse(ZabServer* srvr);
/* The code of the active request, else of the request read (-1 without a state). */
int ZabXPORT_GetCurrentFunc(ZabServer* srvr);
/* The current response's rc. */
ZabCS ZabXPORT_ResponseGetRC(ZabServer* srvr);
/* Release what decoding the request (response) allocated. */
void ZabXPORT_RequestFree(ZabServer* srvr);
void ZabXPORT_ResponseFree(ZabServer* srvr);
/* Takes the level switches and the request of the state pri. */
void ZabXPORT_ServerRequestCopy(ZabServer* srvr, struct ZabXPortPri* pri);
/* Takes the response resp (shallow: what it points at stays the caller's). */
void ZabXPORT_ServerResponseCopy(ZabServer* srvr, const ZabXPortResponse* resp);
/* The handle of the state of srvr (the one it was made for). */
ZabServer* ZabXPORT_ServerRequestServer(ZabServer* srvr);
/* Moves the transaction id on by one. */
void ZabXPORT_ServerRequestNextId(ZabServer* srvr);
/* Sends the state's request as a message of the current transaction id. 0; 3 or 2. */
ZabCS ZabXPORT_ServerRequestSend(ZabServer* srvr);
/* The session prefix of the request read on srvr's state (the client's claims: levels, client
 * flags, server id; never an authority), or null when it came without one. */
const ZabServer* ZabXPORT_ServerRequestPrefix(ZabServer* srvr);

/* ======== Hooks for the request layer ======== */

/* What the server side tells about its states. */
typedef struct ZabXPortSrvHooks {
    /* The connection of the state pri: the current transaction id, the module bound to it and the
     * module's connection handle (not owned by the caller). 0, or a ZabCS code when pri has none. */
    ZabCS (*connection)(struct ZabXPortPri* pri, uint32_t* xact_id, ZabComFuncs** funcs, void** com_pri);
    /* Nonzero when func is one of the server side's data senders (bulk, document, resource and
     * storage-manager retrieval), which are called with a state as their context. */
    int (*is_data_sender)(ZabDataRetrieveFunc func);
    /* The largest data piece of the request the state pri is processing (resp_buf_size). */
    uint32_t (*piece_size)(struct ZabXPortPri* pri);
} ZabXPortSrvHooks;

/* Installs hooks, a table that stays valid for the life of the process (null removes them). Call
 * before any session state exists. */
void ZabXPORT_ServerSetHooks(const ZabXPortSrvHooks* hooks);

/* 0 and nothing else unless srvr is a server-side session. Otherwise id (when given) gets the
 * current transaction id, fd (when given) the client socket, and clnt_id (when given and empty; it
 * holds ZABCOM_CLIENT_ID_SIZE bytes) the client identification; the module's info result. */
ZabCS ZabXPORT_ServerClientInfo(ZabServer* srvr, uint32_t* id, int* fd, char* clnt_id);

/* The size of the pieces the data consumer func should be handed when it is one of the server
 * side's data senders (pri its context), else 0: the caller then picks its own size. */
uint32_t ZabXPORT_ServerResponseBufferSize(void* pri, ZabDataRetrieveFunc func);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELXPORTSRV_H */
