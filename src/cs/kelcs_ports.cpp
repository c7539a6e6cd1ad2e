// The table through which the request frame and the logger reach the transport, the local
// database, the storage manager and request steps built elsewhere in the layer, with the stand-ins
// used until those steps exist.
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "keldb.h"
#include "kelxdrcs.h"

namespace {

// The storage-manager client does not exist yet: its start and stop have nothing to do, and its
// cancel does nothing by design (the storage stores poll no flag).
ZabCS SMStartupNone(ZabServer*) {
    return ZABCS_OKAY;
}
ZabCS SMShutdownNone(ZabServer*) {
    return ZABCS_OKAY;
}
void SMCancelNone(ZabServer*, int) {}

// Stand-in for the document store until it exists: a system-log document cannot be stored yet, so
// it fails (6) and the logger writes the message to the console and the log exit instead.
ZabCS SysLogDocAddUnavailable(ZabServer*, ZabApplGroup*, ZabStorageSet*, ZabField*, ZabDocHandle*,
                              ZabCompressType, ZabCompressType, ZabDataStoreFunc) {
    return ZABCS_FAILED;
}

// Stand-in for reading a storage set with object-server handles until routing exists.
ZabCS StorageSetGetInfoUnavailable(ZabServer*, ZabSid, ZabSSetServerFunc, ZabStorageSet** sset) {
    *sset = nullptr;
    return ZABCS_FAILED;
}

// Releases a storage set: each object-server handle made for its nodes once (the caller-owned ones
// stay), then the set's members and the set.
void StorageSetRelease(ZabStorageSet* sset) {
    if (sset == nullptr) return;
    for (ZabIndex i = 0; sset->nodes != nullptr && i < sset->node_num; ++i) {
        ZabServer* node_srvr = sset->nodes[i].srvr;
        if (node_srvr == nullptr || (node_srvr->con_info.flags1 & ZAB_FLAGS1_CALLER_OWNED) != 0) continue;
        for (ZabIndex j = i + 1; j < sset->node_num; ++j) {
            if (sset->nodes[j].srvr == node_srvr) sset->nodes[j].srvr = nullptr;
        }
        sset->nodes[i].srvr = nullptr;
        std::free(node_srvr);
    }
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabStorageSet>, sset);
    std::free(sset);
}

// Stand-in for the storage unload of one load until it exists: nothing can be removed (6).
ZabCS SMUnloadUnavailable(ZabServer*, ZabApplGroup*, ZabStorageNode*, ZabLoad*) {
    return ZABCS_FAILED;
}

// Stand-in for routing to a node's object server until routing exists: the handle itself.
ZabServer* ObjectServerSelf(ZabServer* srvr, ZabStorageNode*, ZabStorageNode*, int*) {
    return srvr;
}

// Going back from an object server to the library server it serves: the session's hooks and
// security record move onto the library server, which becomes the request's current server.
ZabServer* LibraryServer(ZabServer* srvr) {
    ZabServer* lib = srvr->lib_srvr;
    if (lib == nullptr || lib == srvr) return srvr;
    lib->msg_hndlr = srvr->msg_hndlr;
    lib->sec_id = srvr->sec_id;
    lib->pri_cb = srvr->pri_cb;
    lib->msg_func = srvr->msg_func;
    lib->pri_msg_cb = srvr->pri_msg_cb;
    ZabCSP_SetCurServer(srvr, lib);
    std::memcpy(srvr->failed_srvr_name, lib->name, sizeof srvr->failed_srvr_name);
    srvr->failed_srvr_name[sizeof srvr->failed_srvr_name - 1] = '\0';
    ZabCS_CancelClear(lib);
    return lib;
}

const ZabCSP_Ports kDefaults = {
    ZabXPORT_ClientRequest,
    ZabXPORT_ClientCancel,
    ZabDB_Startup,
    ZabDB_Shutdown,
    ZabDB_Init,
    ZabDB_Term,
    ZabDB_Cancel,
    ZabDB_GetCodePage,
    SMStartupNone,
    SMShutdownNone,
    SMCancelNone,
    ZabMsg_Init,
    ZabMsg_Term,
    SysLogDocAddUnavailable,
    ZabCSP_ApplGroupQuery,
    StorageSetGetInfoUnavailable,
    StorageSetRelease,
    LibraryServer,
    KelYB_GetCommandPath,
    SMUnloadUnavailable,
    ObjectServerSelf,
};

ZabCSP_Ports g_ports = kDefaults;

}  // namespace

ZabCSP_Ports& ZabCSP_GetPorts() {
    return g_ports;
}

const ZabCSP_Ports& ZabCSP_DefaultPorts() {
    return kDefaults;
}
