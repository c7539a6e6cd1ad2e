// Application-group reading: the walk over the groups a user may use, the completion of a group
// with its definition and applications, and the requests that list and read groups.
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldbcat.h"
#include "kelxdrcs.h"

namespace {

// Releases only what the element holds. The element itself lies inside an array, which its owner
// frees as one block.
void FreeApplMembers(ZabAppl* appl) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabAppl>, appl);
}

}  // namespace

// Collects the applications into one heap array that passes to the caller. The outputs are set
// only on success with at least one application, so a group without any gives 0, a zero count and
// a null array.
ZabCS ZabCSP_ApplQuery(ZabServer* srvr, ZabAgid agid, ZabId uid, int xtra_info, ZabIndex* appl_num,
                       ZabAppl** appls) {
    *appl_num = 0;
    *appls = nullptr;
    auto* arr = static_cast<ZabAppl*>(std::calloc(1, sizeof(ZabAppl)));
    if (arr == nullptr) return ZABCS_MEMORY;
    ZabIndex n = 0;       // filled elements
    size_t elements = 1;  // elements of arr, the one being filled included
    ZabCS rc = ZabDB_ApplQuery(srvr, agid, uid, xtra_info, &arr[0]);
    // On entry arr[n] was just filled, and the body adds one zeroed element for the next read.
    // With two applications n reaches 2 and the array 3 elements, then the third read answers 11
    // and the spare is cut off.
    while (rc == ZABCS_OKAY) {
        ++n;
        // The 65535th application fails the whole query, so 65534 is the longest list returned.
        if (n == 0xFFFF) {
            rc = ZABCS_FAILED;  // more applications than a group can carry
            break;
        }
        auto* grown = static_cast<ZabAppl*>(std::realloc(arr, (n + 1) * sizeof(ZabAppl)));
        // A failed realloc leaves the old block valid and elements still equal to n, so the
        // cleanup below covers exactly the filled elements.
        if (grown == nullptr) {
            rc = ZABCS_MEMORY;
            break;
        }
        arr = grown;
        elements = n + 1u;
        // The memory realloc adds is not initialised, and the cleanup would follow stray pointers
        // in it if the next read failed early.
        arr[n] = ZabAppl{};
        rc = ZabDB_ApplQueryNext(srvr, agid, uid, xtra_info, &arr[n]);
    }
    if (rc != ZABCS_NOT_EXIST) {
        // Whatever the failed call left in the unfinished element goes too.
        for (size_t i = 0; i < elements; ++i) FreeApplMembers(&arr[i]);
        std::free(arr);
        return rc;
    }
    FreeApplMembers(&arr[n]);
    if (n == 0) {
        std::free(arr);
        return ZABCS_OKAY;
    }
    // If shrinking fails, the larger block is still valid and is handed out as it is.
    if (auto* shrunk = static_cast<ZabAppl*>(std::realloc(arr, n * sizeof(ZabAppl))); shrunk != nullptr)
        arr = shrunk;
    *appl_num = n;
    *appls = arr;
    return ZABCS_OKAY;
}

// Fills only the parts asked for. If the applications fail after the definition was read, the
// definition stays in grp, and releasing it is left to the caller.
ZabCS ZabCSP_ApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, ZabId uid, int get_ag, int get_app,
                              int get_app_xtra, ZabApplGroup* grp) {
    if (get_ag) {
        ZabCS rc = ZabDB_ApplGroupGetInfo(srvr, agid, grp);
        if (rc != ZABCS_OKAY) return rc;
    }
    if (get_app) return ZabCSP_ApplQuery(srvr, agid, uid, get_app_xtra, &grp->appl_num, &grp->appls);
    return ZABCS_OKAY;
}

// Delivers one group per call: a nonzero start opens the walk, zero continues it. The end of the
// groups comes back as the code of the database call.
ZabCS ZabCSP_ApplGroupQuery(ZabServer* srvr, ZabId uid, const char* ids, const char* app_grp, ZabFid fid,
                            int start, int get_ag_info, int get_ag_app, int get_ag_app_xtra, int query,
                            ZabApplGroup* grp) {
    // Clearing first after one pass makes a skipped group lead on to the next row instead of
    // reopening the walk.
    for (bool first = start != 0;; first = false) {
        *grp = ZabApplGroup{};
        ZabCS rc =
            first ? ZabDB_ApplGroupQuery(srvr, app_grp, fid, grp) : ZabDB_ApplGroupQueryNext(srvr, grp);
        if (rc != ZABCS_OKAY) return rc;
        rc = ZabCSP_ApplGroupPermsCheck(srvr, grp->agid, query, ids, &grp->id_info);
        // No row for these ids (11) is not the end of the groups: the group is skipped too.
        if (rc == ZABCS_PERMISSIONS || rc == ZABCS_NOT_EXIST) continue;
        if (rc != ZABCS_OKAY) return rc;
        if (!get_ag_info && !get_ag_app) return ZABCS_OKAY;
        rc = ZabCSP_ApplGroupGetInfo(srvr, grp->agid, uid, get_ag_info, get_ag_app, get_ag_app_xtra, grp);
        if (rc != ZABCS_OKAY) {
            // Nothing of a group that could not be completed stays in the record.
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, grp);
            *grp = ZabApplGroup{};
        }
        return rc;
    }
}

ZabCS ZabCS_ApplGroupQuery(ZabServer* srvr, int get_all, const char* ids, const char* app_grp, ZabFid fid,
                           ZabApplGroupQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupQuery(srvr, get_all, ids, app_grp, fid, func); },
        [&] { return ZabCSP_IdsRights(srvr, ids); },
        [&] {
            const ZabId uid = srvr->sec_id != nullptr ? srvr->sec_id->uid : 0;
            // Reduced to 0 or 1 because it also yields the query argument as its opposite: get_all
            // 5 gives all 1 and query 0. Applications are requested either way.
            const int all = get_all != 0 ? 1 : 0;
            return ZabCSP_RowWalk<ZabApplGroup>(
                srvr, func, ZabCS_ApplGroupFree,
                [&](ZabApplGroup* g) {
                    return ZabCSP_ApplGroupQuery(srvr, uid, ids, app_grp, fid, 1, all, 1, all, !all, g);
                },
                [&](ZabApplGroup* g) {
                    return ZabCSP_ApplGroupQuery(srvr, uid, ids, app_grp, fid, 0, all, 1, all, !all, g);
                });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, const char* ids, ZabApplGroup** appl_grp) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    *appl_grp = nullptr;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupGetInfo(srvr, agid, ids, appl_grp); },
        [&] { return ZabCSP_IdsRights(srvr, ids); },
        [&] {
            const ZabId uid = srvr->sec_id != nullptr ? srvr->sec_id->uid : 0;
            return ZabCSP_GetInfo<ZabApplGroup>(appl_grp, ZabCS_ApplGroupFree, [&](ZabApplGroup* g) {
                // Rights come first, so a refused group is never read. Unlike in the list walk, a
                // refusal here is the result of the request.
                ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, agid, 0, ids, &g->id_info);
                if (rc == ZABCS_OKAY) rc = ZabCSP_ApplGroupGetInfo(srvr, agid, uid, 1, 1, 1, g);
                return rc;
            });
        },
        ZabCSP_NoLog);
}
