/* Hooks of the login by operating-system identity (unified login). This platform has no security
 * mechanism behind them: every hook reports failure, so a unified login never succeeds. A platform
 * with a real mechanism plugs its token steps in here. */
#ifndef KELSEC_H
#define KELSEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one security exchange. */
typedef struct ZabSecurityHandlePri* ZabSecurityHandle;

/* The hooks return 0 on success and any other value on failure; here they always return 1. */

/* Creates the handle of an exchange. Here: 1, and *hndl_ptr is set to null (no handle exists). */
int ZabSECURITY_Init(ZabSecurityHandle* hndl_ptr);
/* One client step: consumes the server's token inbuf and produces the client's next token in
 * *outbuf (owned by the hooks' caller, freed with free) and *done when the exchange is complete.
 * Here: 1, with no token (*outbuf null, *outbuf_size 0) and *done 0. */
int ZabSECURITY_Client(ZabSecurityHandle hndl, const void* inbuf, uint32_t inbuf_size, void** outbuf,
                       uint32_t* outbuf_size, int* done);
/* One server step, with the same arguments and outcome as ZabSECURITY_Client. */
int ZabSECURITY_Server(ZabSecurityHandle hndl, const void* inbuf, uint32_t inbuf_size, void** outbuf,
                       uint32_t* outbuf_size, int* done);
/* Ends the exchange and releases the handle; null is accepted. Here: does nothing. */
void ZabSECURITY_Term(ZabSecurityHandle hndl);

#ifdef __cplusplus
}
#endif

#endif
