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

#ifdef __cplusplus
extern "C" {
#endif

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
