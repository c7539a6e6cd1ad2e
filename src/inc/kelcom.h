/* Communication modules: the table of functions through which the transport moves bytes over a
 * connection, the binding that fills it for a connection (from a module library named in the
 * connection information, or the built-in TCP socket module), and the socket module's entries.
 *
 * A module library exports "ZabCOM_GetFuncs" and may export each slot function under the name of
 * the built-in one ("ZabCOM_ClientConnect", ...). Connection handles are the module's own records:
 * callers only pass them back. Every socket-level failure is ZABCS_CONNECT; no function throws. */
#ifndef KELCOM_H
#define KELCOM_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "kelos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version a module must report through its version slot. */
#define ZABCOM_VERSION 5L

/* Sizes of the texts the module writes into callers' buffers (each with its NUL). */
#define ZABCOM_CLIENT_ID_SIZE 286 /* client identification: sizeof ZabConnectLocal.clnt_id */
#define ZABCOM_HOST_NAME_SIZE 257 /* local host name: at most 256 characters */
#define ZABCOM_HOST_ADDR_SIZE 32  /* dotted IPv4 address, or "UNKNOWN COMMUNICATION" */

/* Modes of the srvr_disconnect slot. */
#define ZABCOM_DISCONNECT_LISTENER 0  /* close the listening socket */
#define ZABCOM_DISCONNECT_DRAIN 1     /* wait up to 10 idle seconds for the peer's close, then close */
#define ZABCOM_DISCONNECT_CLOSE (-1)  /* close the client socket at once */
#define ZABCOM_DISCONNECT_FORGET (-2) /* forget the client socket without closing it */

/* ---- Slot types ---- */

/* Connects to the server of info (type 2): the new handle in *com (null on failure). The handle is
 * stored in *com before the connect starts, under info->u.net.cancel_mutex when there is one, so a
 * cancel on it from another thread (holding that mutex) ends the connect within about a second; the
 * caller must not hold that mutex during the call. On failure *com is set back to null under the
 * mutex before the handle is released. msg_hndlr (may be null) runs on every idle second. */
typedef ZabCS (*ZabComClientConnect)(void** com, ZabConnectInfo* info, ZabMsgHandler msg_hndlr);
/* Shuts the connection down, waits up to 10 idle seconds for the peer's close, closes it and frees
 * the handle. 0. */
typedef ZabCS (*ZabComClientDisconnect)(void* com);
/* Listens as the network-server record info->u.local.net says: the listening handle in *com. */
typedef ZabCS (*ZabComServerInit)(void** com, ZabConnectInfo* info);
/* Frees a listening (or ZabCOM_Info-made) handle; its sockets stay as they are. 0. */
typedef ZabCS (*ZabComServerTerm)(void* com);
/* Waits for and accepts one client; clnt_id (null, or ZABCOM_CLIENT_ID_SIZE bytes) gets its
 * identification. */
typedef ZabCS (*ZabComServerConnect)(void* com, char* clnt_id);
/* Ends the listener or the client connection as mode says (ZABCOM_DISCONNECT_). 0. */
typedef ZabCS (*ZabComServerDisconnect)(void* com, int mode);
/* Moves up to len bytes; the count moved (anything short of len is a failed transfer). */
typedef int (*ZabComRecv)(void* com, void* buf, int len);
typedef int (*ZabComSend)(void* com, const void* buf, int len);
/* Raises the handle's cancel count; safe from another thread. 0. */
typedef ZabCS (*ZabComCancel)(void* com);
/* Before every request: resets the cancel count, takes the flag words and the message hook. */
typedef void (*ZabComFlags)(void* com, ZabConnectFlags1 flags1, ZabConnectFlags2 flags2, ZabMsgHandler hndlr);
/* get_info nonzero: *fd becomes the handle's client socket. get_info 0: *com becomes a new handle
 * for the connected socket *fd (freed with the srvr_term slot). clnt_id as for srvr_connect. */
typedef ZabCS (*ZabComInfo)(void** com, int* fd, char* clnt_id, int get_info);
/* The module's interface version (ZABCOM_VERSION). */
typedef long (*ZabComVersion)(void);
/* Module-wide start and stop. */
typedef ZabCS (*ZabComInit)(void);
typedef ZabCS (*ZabComTerm)(void);
/* Local host name (ZABCOM_HOST_NAME_SIZE bytes) and address (ZABCOM_HOST_ADDR_SIZE bytes) of the
 * network-server record of info; also writes "name address" into info->u.local.clnt_id. */
typedef ZabCS (*ZabComHostInfo)(ZabConnectInfo* info, char* name, char* name_addr);

/* The function table of a bound module: the library handle and fifteen slots, in this order. */
typedef struct ZabComFuncs {
    ZabLLibHandle pri; /* the loaded library (a handle without library for the built-in module) */
    ZabComClientConnect clnt_connect;
    ZabComClientDisconnect clnt_disconnect;
    ZabComServerInit srvr_init;
    ZabComServerTerm srvr_term;
    ZabComServerConnect srvr_connect;
    ZabComServerDisconnect srvr_disconnect;
    ZabComRecv recv;
    ZabComSend send;
    ZabComCancel cancel;
    ZabComFlags flags;
    ZabComInfo info;
    ZabComVersion version;
    ZabComInit init;
    ZabComTerm term;
    ZabComHostInfo host_info;
} ZabComFuncs;

/* What a module library's "ZabCOM_GetFuncs" looks like. */
typedef void (*ZabComGetFuncs)(ZabComFuncs* funcs);

/* ---- Binding ---- */

/* Binds the module that info names (u.net.dll_name for types 2 and 4, u.local.net.dll_name for
 * type 1; a null name is pointed at an empty dll_name_buf, meaning the built-in module) into funcs.
 * 0, or ZABCS_DLL when the library cannot be loaded, lacks an entry or reports another version.
 * server has no effect. Release with ZabXPORTP_TermFunc. */
ZabCS ZabXPORTP_InitFunc(ZabConnectInfo* info, ZabComFuncs* funcs, int server);
/* Releases the module library of funcs (pri) and clears pri. */
void ZabXPORTP_TermFunc(ZabComFuncs* funcs);
/* Binds the module of con_info, asks its host_info slot, releases it: that result, or the
 * binding's. name and name_addr as for the host_info slot. */
ZabCS ZabXPORT_HostInfo(ZabConnectInfo* con_info, char* name, char* name_addr);

/* ---- The built-in TCP socket module ----
 * IPv4 stream sockets. Environment: KELSOCK (debug file; relative names and the default
 * "KELSOCK.DBG" are placed in the temporary directory of ZabPRIV_TmpDir), KELSOCK_NO_LINGER,
 * KELSOCK_LINGER_VAL, KELSOCK_SOMAXCONN, KELSOCK_RESOLVE_CLIENT_NAME; the error file "kelsock.err"
 * lies in the temporary directory. Log files are appended to, owner-only (0600), never through a
 * symbolic link. Connect, receive and send wait in 1-second ticks, counting cancels; a connect gives
 * up after ZABCOM_CONNECT_TICKS idle seconds. A listener binds the record's in_addr (network order;
 * 0 every local address, htonl(INADDR_LOOPBACK) loopback only) on its port. */

#define ZABCOM_CONNECT_TICKS 60

#if defined(KELSOCK_LOADABLE)
#define ZABCOM_EXPORT __attribute__((visibility("default")))
#else
#define ZABCOM_EXPORT
#endif

/* Clears funcs and fills slots 1 to 15 with the functions below. */
ZABCOM_EXPORT void ZabCOM_GetFuncs(ZabComFuncs* funcs);
ZABCOM_EXPORT ZabCS ZabCOM_ClientConnect(void** com, ZabConnectInfo* info, ZabMsgHandler msg_hndlr);
ZABCOM_EXPORT ZabCS ZabCOM_ClientDisconnect(void* com);
ZABCOM_EXPORT ZabCS ZabCOM_ServerInit(void** com, ZabConnectInfo* info);
ZABCOM_EXPORT ZabCS ZabCOM_ServerTerm(void* com);
ZABCOM_EXPORT ZabCS ZabCOM_ServerConnect(void* com, char* clnt_id);
ZABCOM_EXPORT ZabCS ZabCOM_ServerDisconnect(void* com, int mode);
ZABCOM_EXPORT int ZabCOM_Recv(void* com, void* buf, int len);
/* ZabCOM_Recv that ends once need bytes arrived, taking what else is there up to room bytes: the
 * record layer reads ahead with it when the connection uses the built-in module. */
ZABCOM_EXPORT int ZabCOM_RecvAhead(void* com, void* buf, int need, int room);
ZABCOM_EXPORT int ZabCOM_Send(void* com, const void* buf, int len);
ZABCOM_EXPORT ZabCS ZabCOM_Cancel(void* com);
ZABCOM_EXPORT void ZabCOM_Flags(void* com, ZabConnectFlags1 flags1, ZabConnectFlags2 flags2,
                                ZabMsgHandler hndlr);
ZABCOM_EXPORT ZabCS ZabCOM_Info(void** com, int* fd, char* clnt_id, int get_info);
/* ZABCOM_VERSION. */
ZABCOM_EXPORT long ZabCOM_Version(void);
/* ZABCS_FAILED: the socket module has no module-wide start or stop. */
ZABCOM_EXPORT ZabCS ZabCOM_Init(void);
ZABCOM_EXPORT ZabCS ZabCOM_Term(void);
/* 0 with the host's name and first address; 6 with "localhost" and "127.0.0.1" when the look-up
 * fails, or "UNKNOWN COMMUNICATION" in all three texts for a record type other than 2; 9 (all three
 * empty) when out of memory. */
ZABCOM_EXPORT ZabCS ZabCOM_HostInfo(ZabConnectInfo* info, char* name, char* name_addr);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCOM_H */
