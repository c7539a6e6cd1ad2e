// Hooks of the unified login. No security mechanism stands behind them on this platform, so each
// one fails closed: no handle, no token, never done.

#include "kelsec.h"

#include <cstddef>

namespace {

void NoToken(void** outbuf, uint32_t* outbuf_size, int* done) {
    if (outbuf != nullptr) *outbuf = nullptr;
    if (outbuf_size != nullptr) *outbuf_size = 0;
    if (done != nullptr) *done = 0;
}

}  // namespace

extern "C" int ZabSECURITY_Init(ZabSecurityHandle* hndl_ptr) {
    if (hndl_ptr != nullptr) *hndl_ptr = nullptr;
    return 1;
}

extern "C" int ZabSECURITY_Client(ZabSecurityHandle /*hndl*/, const void* /*inbuf*/, uint32_t /*inbuf_size*/,
                                  void** outbuf, uint32_t* outbuf_size, int* done) {
    NoToken(outbuf, outbuf_size, done);
    return 1;
}

extern "C" int ZabSECURITY_Server(ZabSecurityHandle /*hndl*/, const void* /*inbuf*/, uint32_t /*inbuf_size*/,
                                  void** outbuf, uint32_t* outbuf_size, int* done) {
    NoToken(outbuf, outbuf_size, done);
    return 1;
}

extern "C" void ZabSECURITY_Term(ZabSecurityHandle /*hndl*/) {}
