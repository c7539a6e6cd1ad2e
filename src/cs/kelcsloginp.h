/* Private calls of the login requests: the protocol-level negotiation, the id list of a user, and
 * the token exchange of a login by operating-system identity with its client step. */
#ifndef KELCSLOGINP_H
#define KELCSLOGINP_H

#include <stdint.h>

#include "kelcs.h"

/* Protocol levels in the order they are asked for, and the environment switch that leaves some out:
 * set to a nonzero number, the two newest levels are not asked for; set to anything else (empty,
 * "0"), the middle levels 22014 to 2207 are not. */
#define ZABCSP_SKIP_VERSION_ENV "KEL_PELSK_SKIP_VERSION"

/* Server side of a token exchange in this process: recv hands over the client's next token (a heap
 * block that the exchange frees; (pri_cb, out token, out size)); send passes a server token on
 * ((pri_cb, token or null, size)). Nonzero fails the exchange. */
typedef int (*ZabServerUnifiedLoginRecvFunc)(void* pri_cb, void** token, uint32_t* size);
typedef int (*ZabServerUnifiedLoginSendFunc)(void* pri_cb, const void* token, uint32_t size);

/* Agrees on the newest protocol level the remote server speaks and keeps its bits in the flag
 * words (the other bits stay). support nonzero: no level below 2208; unified_login nonzero: none
 * below 2207. 0 at once for a local server; 16 when no level fits; another code ends the asking. */
ZabCS ZabCSP_Version(ZabServer* srvr, int unified_login, int support);

/* The id list text of user uid: "IN (uid,gid,...)" with the user's groups in the database's order,
 * a heap text for *ids_ptr. 0; 9 out of memory; another database code. On failure *ids_ptr is
 * null. Runs inside a database step. */
ZabCS ZabCSP_CreateSecIds(ZabServer* srvr, ZabId uid, char** ids_ptr);

/* The token exchange of a unified login for userid; actual_userid (21 bytes) receives the user id
 * the server logged on. Remote: request 108; local: the two functions serve the client (both
 * required). */
ZabCS ZabCSP_ServerUnifiedLogin(ZabServer* srvr, const char* userid, char* actual_userid,
                                ZabServerUnifiedLoginRecvFunc recv_func,
                                ZabServerUnifiedLoginSendFunc send_func);

/* The client's token step, handed to the client engine with request 108: runs the client hook with
 * the security handle that the exchange keeps in pri_cb meanwhile. */
int ZabCSP_ServerUnifiedLoginClient(ZabServer* srvr, const char* inbuf, uint32_t inbuf_size, char** outbuf,
                                    uint32_t* outbuf_size, int* done);

#endif /* KELCSLOGINP_H */
