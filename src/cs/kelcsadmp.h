/* Private steps of the administration requests for applications, storage, folders and application
 * groups: the local rights tests against the stored permission rows, and the filtered row walk of
 * the permission queries. Each runs inside a local database step. */
#ifndef KELCSADMP_H
#define KELCSADMP_H

#include <stdlib.h>

#include "kelcsp.h"
#include "kelcsrec.h"
#include "kelcsusrp.h"

/* Administrator bits that may change every folder, group and storage definition. */
#define ZABCSP_ADMIN_OBJECTS 0x0014
/* Row bits of an owner of a folder or group, and of a user who may keep its own private rows. */
#define ZABCSP_ROW_OWNER 0x0006
#define ZABCSP_ROW_OWN 0x0008

/* The stored row of group agid (or folder fid) that applies to the caller's id list, the public
 * row last; 11 when none applies. q_restrict is not read. */
ZabCS ZabCSP_AdmApplGroupRow(ZabServer* srvr, ZabAgid agid, ZabIdApplGroup* row);
ZabCS ZabCSP_AdmFolderRow(ZabServer* srvr, ZabFid fid, ZabIdFolder* row);

/* Rights to change group agid (or folder fid): administrator 0x0014, or the applicable stored row
 * has 0x0006. 0; 13 refused (also when no row applies); another lookup failure keeps its code. */
ZabCS ZabCSP_AdmApplGroupRights(ZabServer* srvr, ZabAgid agid);
ZabCS ZabCSP_AdmFolderRights(ZabServer* srvr, ZabFid fid);

/* The caller's own user id (0 before login or for a trusted handle without a user). */
inline ZabId ZabCSP_AdmUid(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->uid : 0;
}

/* A permission-row walk that hands on only the rows the caller may see: first(rec) and next(rec)
 * fill zeroed heap records, a hidden row is released, a delivered row belongs to func unless it
 * answers nonzero. The end code 11 becomes 0; a failed visibility test ends the walk with its code. */
template <typename Rec, typename Func, typename Release, typename First, typename Next>
ZabCS ZabCSP_AdmVisibleWalk(ZabServer* srvr, Func func, Release release, First&& first, Next&& next) {
    int count = 0;
    ZabId* groups = nullptr;
    ZabCS rc = ZabCSP_AccessGroupInit(srvr, &count, &groups);
    if (rc != ZABCS_OKAY) return rc;
    Rec* rec = static_cast<Rec*>(calloc(1, sizeof(Rec)));
    rc = rec == nullptr ? ZABCS_MEMORY : first(rec);
    while (rc == ZABCS_OKAY) {
        int visible = 0;
        rc = ZabCSP_IdAccess(srvr, rec->id, count, groups, &visible);
        if (rc != ZABCS_OKAY) break;
        if (!visible || func == nullptr || func(srvr->pri_cb, rec) != ZABCS_ROW_KEPT) release(rec);
        rec = static_cast<Rec*>(calloc(1, sizeof(Rec)));
        if (rec == nullptr) {
            rc = ZABCS_MEMORY;
            break;
        }
        rc = next(rec);
    }
    if (rec != nullptr) release(rec);
    free(groups);
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

#endif /* KELCSADMP_H */
