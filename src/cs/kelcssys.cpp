// The server's system parameters and its two counters: reading and writing the parameters (the
// session's own copy follows a successful write at once), the next CD id and the next load name of
// an application group.
#include <cstdlib>
#include <cstring>

#include "kelcsp.h"
#include "keldb.h"
#include "keldbcat.h"

namespace {

constexpr const char* kModule = "kelcssys";
constexpr unsigned int kRowSystemUpdate = 60;  // "System Update"
constexpr ZabUsrAdmin kSystemAdmin = 0x0004;

}  // namespace

ZabCS ZabCS_SystemGetInfo(ZabServer* srvr, ZabSystem** system) {
    if (system == nullptr) return ZABCS_FAILED;
    *system = nullptr;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientSystemGetInfo(srvr, system); }, ZabCSP_NoRights,
        [&] {
            return ZabCSP_GetInfo<ZabSystem>(system, ZabCS_SystemFree,
                                             [&](ZabSystem* rec) { return ZabDB_SystemGetInfo(srvr, rec); });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_SystemUpdate(ZabServer* srvr, ZabSystem* system) {
    if (system == nullptr) return ZABCS_FAILED;
    const ZabCS rc = ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientSystemUpdate(srvr, system); },
        [&] { return ZabCSP_HasAdmin(srvr, kSystemAdmin) ? ZABCS_OKAY : ZABCS_PERMISSIONS; },
        [&] { return ZabDB_SystemUpdate(srvr, system); },
        [&] { ZabCS_Msg(srvr, kRowSystemUpdate, 'S', kModule, 'I', __LINE__, 'V'); });
    // The session applies the new limits from its next request on.
    if (rc == ZABCS_OKAY && srvr->system != nullptr && srvr->system != system) *srvr->system = *system;
    return rc;
}

ZabCS ZabCS_GetCDId(ZabServer* srvr, ZabIdLong* id) {
    if (id == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGetCDid(srvr, id); }, ZabCSP_NoRights,
        [&] { return ZabDB_GetNextCDId(srvr, id); }, ZabCSP_NoLog);
}

ZabCS ZabCS_GetLoadId(ZabServer* srvr, ZabIdLong agid, char* load_id) {
    if (load_id == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGetLoadId(srvr, agid, load_id); }, ZabCSP_NoRights,
        [&] { return ZabDB_GetNextAgLoadId(srvr, agid, load_id); }, ZabCSP_NoLog);
}
