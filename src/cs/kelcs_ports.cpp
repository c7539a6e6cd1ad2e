// The table through which the request frame and the logger reach the transport, the local
// database, the storage manager and request steps built elsewhere in the layer, with the stand-ins
// used until those steps exist.
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcsssp.h"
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

// Stand-ins for the storage-manager client's object operations until it exists: a local node can
// neither store, read, delete nor locate an object yet (6).
ZabCS SMObjectStoreUnavailable(ZabServer*, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask*,
                               const char*, char, char, ZabDateType, unsigned long*, ZabDataStoreFunc) {
    return ZABCS_FAILED;
}
ZabCS SMObjectRetrieveUnavailable(ZabServer*, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask*,
                                  const char*, const char*, unsigned long, unsigned long,
                                  ZabDataRetrieveFunc) {
    return ZABCS_FAILED;
}
ZabCS SMDeleteUnavailable(ZabServer*, ZabApplGroup*, ZabStorageNode*, const char*, unsigned long*) {
    return ZABCS_FAILED;
}
ZabCS SMObjectQueryUnavailable(ZabServer*, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask,
                               ZabDoc*, const char*, const char*, unsigned long, unsigned long,
                               ZabDocLocation*, char**) {
    return ZABCS_FAILED;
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
    ZabCS_StorageSetGetInfo,
    ZabCS_StorageSetFree,
    ZabCS_GetLibraryServer,
    KelYB_GetCommandPath,
    ZabCSP_SMUnLoad,
    ZabCSP_GetServer,
    SMObjectStoreUnavailable,
    SMObjectRetrieveUnavailable,
    SMDeleteUnavailable,
    SMObjectQueryUnavailable,
};

ZabCSP_Ports g_ports = kDefaults;

}  // namespace

ZabCSP_Ports& ZabCSP_GetPorts() {
    return g_ports;
}

const ZabCSP_Ports& ZabCSP_DefaultPorts() {
    return kDefaults;
}
