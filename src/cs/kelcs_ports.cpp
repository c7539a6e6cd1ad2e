// The table through which the request frame and the logger reach the transport, the local
// database, the storage manager and request steps built elsewhere in the layer, with the stand-ins
// used until those steps exist.
#include <cstdlib>
#include <cstring>

#include "kelcsbulk.h"
#include "kelcsfolp.h"
#include "kelcsload.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelcsssp.h"
#include "keldb.h"
#include "kelxdrcs.h"

namespace {

const ZabCSP_Ports kDefaults = {
    ZabXPORT_ClientRequest,
    ZabXPORT_ClientCancel,
    ZabDB_Startup,
    ZabDB_Shutdown,
    ZabDB_Init,
    ZabDB_Term,
    ZabDB_Cancel,
    ZabDB_GetCodePage,
    ZabCSSM_Startup,
    ZabCSSM_Shutdown,
    ZabCSSM_Cancel,
    ZabMsg_Init,
    ZabMsg_Term,
    ZabCS_DocAdd,
    ZabCSP_ApplGroupQuery,
    ZabCS_StorageSetGetInfo,
    ZabCS_StorageSetFree,
    ZabCS_GetLibraryServer,
    KelYB_GetCommandPath,
    ZabCSP_SMUnLoad,
    ZabCSP_GetServer,
    ZabCSSM_ObjectStore,
    ZabCSSM_ObjectRetrieve,
    ZabCSSM_Delete,
    ZabCSSM_ObjectQuery,
    ZabCS_DocBulkSearch,
};

ZabCSP_Ports g_ports = kDefaults;

}  // namespace

ZabCSP_Ports& ZabCSP_GetPorts() {
    return g_ports;
}

const ZabCSP_Ports& ZabCSP_DefaultPorts() {
    return kDefaults;
}
