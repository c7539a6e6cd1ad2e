// Private to the socket module's files: the connection handle and the steps the client and the
// server side share.
#ifndef KELSOCKP_H
#define KELSOCKP_H

#include "kelcom.h"

#include <atomic>
#include <cstdint>

// One per client connection, accepted client and listening socket.
struct SockHandle {
    int startup = 0;                    // the module's start hook ran for this handle
    int active = 0;                     // a socket was created
    std::atomic<int> cancelled{0};      // cancel count: raised by ZabCOM_Cancel from any thread
    int debug = 0;                      // debug logging on
    char* file = nullptr;               // debug file path (malloc), null until logging is on
    int clnt_sock = -1;                 // the connected socket
    int srvr_sock = -1;                 // the listening socket
    ZabMsgHandler msg_hndlr = nullptr;  // run on idle ticks
    char file_err[4096] = {};           // error file path
    int linger = 0;                     // set SO_LINGER at connect
    int linger_val = 0;                 // linger seconds; negative: linger off with the absolute value
    int send_size = 0;                  // the socket's send buffer size
    long recv_calls = 0;                // receive calls made on clnt_sock (read-ahead checks)
    int recv_drained = 0;               // the last receive emptied the socket
};

// Where a failure was logged; each place has its own number in the log line.
enum class SockPlace : int {
    kConnectType = 1,
    kSocket,
    kGetHostByName,
    kGetServByName,
    kIoctl,
    kConnect,
    kConnectWait,
    kLinger,
    kSendSize,
    kClose,
    kTransferWait,
    kRead,
    kWrite,
    kKeepAlive,
    kReuseAddr,
    kBind,
    kListen,
    kAcceptWait,
    kAccept,
    kInfoSendSize,
    kServerSendSize,
    kDisconnectClose,
    kListenerClose,
};

enum class SockDir { kRecv, kSend };

// A zeroed handle after ZabCOM_Flags with the flag words and no hook; null when out of memory.
SockHandle* ZabCOMP_MakeHandle(ZabConnectFlags1 flags1, ZabConnectFlags2 flags2);
// Frees the handle and its debug file name (sockets are not touched).
void ZabCOMP_FreeHandle(SockHandle* h);
// Logs text with the system error number error: severe lines always go to the error file, every
// line to the debug file when debugging is on.
void ZabCOMP_Debug(SockHandle* h, const char* text, int error, bool severe, SockPlace place);
// Moves len bytes over clnt_sock in 1-second ticks (tick_limit idle ticks at most, 0 none); the
// count moved. A need below len ends the transfer once need bytes moved: what else the socket
// holds already is taken too, up to len, without waiting for it.
int ZabCOMP_Transfer(SockHandle* h, SockDir dir, void* buf, int len, int tick_limit, int need = 0);
// Receives at most one byte within 10 idle ticks, so the peer can close first.
void ZabCOMP_Drain(SockHandle* h);
// Closes *sock when open (logging a failure at place) and sets it to -1.
void ZabCOMP_Close(SockHandle* h, int* sock, SockPlace place);
// The default port in network order: the services entry "vellwick"/tcp, else 1445.
uint16_t ZabCOMP_DefaultPort(SockHandle* h);
// Reads SO_SNDBUF of sock into send_size (a failure is logged at place).
void ZabCOMP_ReadSendSize(SockHandle* h, int sock, SockPlace place);
// A decimal environment value; def when unset, empty or not a number.
int ZabCOMP_EnvInt(const char* name, int def);

#endif
