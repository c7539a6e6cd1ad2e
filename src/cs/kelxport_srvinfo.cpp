// What the request layer asks of the server side of the protocol: the client of a server-side
// session and the piece size of the server's data senders.
#include "kelxportsrv.h"

#include <atomic>

namespace {

// Installed once by the server side; read by any request thread.
std::atomic<const ZabXPortSrvHooks*> g_hooks{nullptr};

}  // namespace

void ZabXPORT_ServerSetHooks(const ZabXPortSrvHooks* hooks) {
    g_hooks.store(hooks);
}

ZabCS ZabXPORT_ServerClientInfo(ZabServer* srvr, uint32_t* id, int* fd, char* clnt_id) {
    if (srvr == nullptr || (srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) == 0) return ZABCS_OKAY;
    const ZabXPortSrvHooks* hooks = g_hooks.load();
    if (hooks == nullptr || hooks->connection == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL)
        return ZABCS_FAILED;
    struct ZabXPortPri* pri = srvr->con_info.u.local.net.pri_srvr;
    if (pri == nullptr) return ZABCS_FAILED;
    uint32_t xact_id = 0;
    ZabComFuncs* funcs = nullptr;
    void* com = nullptr;
    const ZabCS rc = hooks->connection(pri, &xact_id, &funcs, &com);
    if (rc != ZABCS_OKAY) return rc;
    if (funcs == nullptr || funcs->info == nullptr) return ZABCS_FAILED;
    if (id != nullptr) *id = xact_id;
    int sock = -1;
    // An identification the session already holds is kept.
    char* want_id = clnt_id != nullptr && clnt_id[0] == '\0' ? clnt_id : nullptr;
    const ZabCS info_rc = funcs->info(&com, &sock, want_id, 1);
    if (info_rc == ZABCS_OKAY && fd != nullptr) *fd = sock;
    return info_rc;
}

uint32_t ZabXPORT_ServerResponseBufferSize(void* pri, ZabDataRetrieveFunc func) {
    const ZabXPortSrvHooks* hooks = g_hooks.load();
    if (pri == nullptr || func == nullptr || hooks == nullptr || hooks->is_data_sender == nullptr ||
        hooks->piece_size == nullptr || hooks->is_data_sender(func) == 0)
        return 0;
    return hooks->piece_size(static_cast<struct ZabXPortPri*>(pri));
}
