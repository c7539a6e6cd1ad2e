// Folders and application groups: create, change and delete them, link groups into folders, and
// grant, change, list and revoke their permission rows; remote through the client engine, local
// over the catalog of the local database. Also the local rights tests these and the application
// requests share.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcsadmp.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbstore.h"
#include "kelpriv.h"

namespace {

// Maintains the catalog rows of folders and application groups. The public requests hand
// ZabCSP_Request a remote call, a rights test, the local catalog work and a log step. The two
// create requests test an admin right up front, since no permission row exists yet; the change and
// delete requests read the stored row inside the local work. Local work makes several catalog
// calls in a fixed order and stops at the first failure that matters, and the create requests then
// take back what they wrote. Rows under id 0 are the public ones, written together with their
// folder or group.
constexpr const char* kModule = "kelcsadm";

// These numbers select the message in ZabCS_Msg. The argument lists in the log steps differ from
// row to row, so a number and its list must change together.
constexpr unsigned int kRowFolderAdd = 26;  // "Folder Add: ..."
constexpr unsigned int kRowFolderDelete = 27;
constexpr unsigned int kRowFolderUpdate = 28;
constexpr unsigned int kRowFolderAgAdd = 29;  // "ApplGroup to Folder Add: ..."
constexpr unsigned int kRowFolderAgDelete = 30;
constexpr unsigned int kRowFolderAgUpdate = 31;
constexpr unsigned int kRowFolderIdAdd = 32;  // "Id to Folder Add: ..."
constexpr unsigned int kRowFolderIdDelete = 33;
constexpr unsigned int kRowFolderIdUpdate = 34;
constexpr unsigned int kRowAgAdd = 35;  // "ApplGroup Add: ..."
constexpr unsigned int kRowAgDelete = 36;
constexpr unsigned int kRowAgUpdate = 37;
constexpr unsigned int kRowAgIdAdd = 38;  // "Id to ApplGroup Add: ..."
constexpr unsigned int kRowAgIdDelete = 39;
constexpr unsigned int kRowAgIdUpdate = 40;

// Admin rights asked for by the two create requests. They go to ZabCSP_HasAdmin and are separate
// from ZABCSP_ADMIN_OBJECTS, which IsAdmin tests.
constexpr ZabUsrAdmin kFolderCreate = 0x0016;
constexpr ZabUsrAdmin kGroupCreate = 0x0015;

// Folder rows: 0x0010 the id keeps field settings of its own; a creator's row has every bit of
// the low byte but that one.
constexpr ZabFolderIdPerms kFolderOwnFields = 0x0010;
// Serves twice: as the creator's own row, and as the mask that limits the public row when the
// creator is not an administrator.
constexpr ZabFolderIdPerms kFolderCreator = 0x00EF;
// A new group's creator row.
constexpr ZabApplGroupIdPerms kGroupCreatorIds = 0x000F;
// Like the id permissions above, these are both the creator's row and the limit of the public row
// for a creator who is not an administrator.
constexpr ZabDataPerms kGroupCreatorDocs = 0x0077;
constexpr ZabDataPerms kGroupCreatorAnnots = 0x0073;
// The document delete right the storage unload asks for.
constexpr ZabDataPerms kDocDelete = 0x0004;
// Storage node status: the set's primary node.
constexpr ZabNodeStatus kNodePrimary = 0x4;

// For deletes where having no rows is normal, such as a group without annotations. Other failures
// pass through unchanged.
ZabCS NotFoundIsOkay(ZabCS rc) {
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

// An administrator skips the permission row lookup in the rights tests below.
bool IsAdmin(const ZabServer* srvr) {
    return ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_OBJECTS);
}

// The list still belongs to the security record and must not be freed. It is null when the handle
// has no such record.
const char* CallerIds(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
}

// Removes what a folder add wrote before one of its steps failed.
void UndoFolderAdd(ZabServer* srvr, ZabFid fid) {
    // Dependent rows go before the folder itself. The results are dropped so that the caller still
    // reports the failure that led here.
    ZabDB_FolderIdFldsDelete(srvr, fid, 0);
    ZabDB_FolderIdDelete(srvr, fid, 0);
    ZabDB_FolderDelete(srvr, fid);
}

// The values travel as pairs of a type letter and a value, closed by 'V', so a letter must match
// the type of the value after it. The caller passes __LINE__ itself, which makes the log show the
// request's line and not this one.
void FolderMsg(ZabServer* srvr, unsigned int row, const ZabFolder* folder, int line) {
    ZabCS_Msg(srvr, row, 'S', folder->name, 'I', folder->fid, 'S', kModule, 'I', line, 'V');
}

// The same pairs as in FolderMsg, with the group's name and agid.
void GroupMsg(ZabServer* srvr, unsigned int row, const ZabApplGroup* grp, int line) {
    ZabCS_Msg(srvr, row, 'S', grp->name, 'I', grp->agid, 'S', kModule, 'I', line, 'V');
}

// Removes every stored object of the group: the cache and each node of its storage set, or the
// handle's own store for a group without one. grp is the stored group, authorised for the unload.
ZabCS UnloadGroup(ZabServer* srvr, ZabApplGroup* grp) {
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    ZabLoad load{};
    load.agid = grp->agid;
    // From 0 to INT64_MAX, so that the range leaves out no load of the group.
    load.start = 0;
    load.stop = INT64_MAX;
    load.exp_date = INT64_MAX;
    // No storage set means there are no nodes to walk: one unload on the caller's handle, without
    // a node, is the whole job.
    if (grp->sid == 0) return ports.sm_unload(srvr, grp, nullptr, &load);

    ZabStorageSet* sset = nullptr;
    // The handle's callback pointer is lent to the lookup and put back before the result is
    // tested, so a failed lookup also leaves the handle as it was.
    void* saved_cb = srvr->pri_cb;
    srvr->pri_cb = srvr;
    ZabCS rc = ports.sset_get_info(srvr, grp->sid, ZabPRIV_SSetGetInfoFunc, &sset);
    srvr->pri_cb = saved_cb;
    if (rc != ZABCS_OKAY) return rc;
    // The first node that fails ends the walk, and its code is returned. The nodes before it have
    // been emptied by then.
    for (ZabIndex i = 0; rc == ZABCS_OKAY && sset != nullptr && i < sset->node_num; ++i) {
        ZabStorageNode* node = &sset->nodes[i];
        int mask = 0;
        // The primary node takes two unloads, first without a node for the cache and then with the
        // node; the others take one. A set of one primary and two other nodes makes 2 + 1 + 1 = 4
        // calls.
        if ((node->status & kNodePrimary) != 0) {
            load.pri_nid = node->nid;
            load.sec_nid = 0;
            ZabServer* obj = ports.get_server(srvr, node, nullptr, &mask);
            rc = ports.sm_unload(obj, grp, nullptr, &load);
            if (rc == ZABCS_OKAY) rc = ports.sm_unload(obj, grp, node, &load);
        } else {
            // Just one of the two node ids is set at a time. The other is cleared because load is
            // reused and may still hold the id of the node before.
            load.pri_nid = 0;
            load.sec_nid = node->nid;
            ZabServer* obj = ports.get_server(srvr, nullptr, node, &mask);
            rc = ports.sm_unload(obj, grp, node, &load);
        }
    }
    // Reached after a failed unload as well, so the set is released on both outcomes.
    ports.sset_free(sset);
    return rc;
}

// Deletes every segment table of the group with its rows.
ZabCS DeleteSegments(ZabServer* srvr, const ZabApplGroup* grp) {
    // Names are collected first and deleted after the query has run to its end, so no segment row
    // disappears while the query is still stepping through them.
    std::vector<std::string> names;
    ZabSegment seg{};
    ZabCS rc = ZabDB_SegmentQuery(srvr, grp->agid, 0, 0, 0, nullptr, 0, &seg);
    while (rc == ZABCS_OKAY) {
        names.emplace_back(seg.table_name);
        // Cleared for each fetch, so nothing of the previous row remains in the record.
        seg = ZabSegment{};
        rc = ZabDB_SegmentQueryNext(srvr, &seg);
    }
    // NOT_EXIST is the normal end of the rows, and also the answer for a group without segments.
    // Another code returns before a single table has been deleted.
    if (rc != ZABCS_NOT_EXIST) return rc;
    for (const std::string& name : names) {
        ZabSegment del{};
        del.agid = grp->agid;
        // Copies at most one byte less than the field holds; the zeroed record supplies the
        // closing NUL.
        std::strncpy(del.table_name, name.c_str(), sizeof del.table_name - 1);
        // A segment that is already gone does not stop the rest.
        if ((rc = NotFoundIsOkay(ZabDB_SegmentDelete(srvr, &del, 0))) != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// Works from the outside in: stored objects first, then segment tables, then the catalog rows. The
// unload needs the sid from the group's row and DeleteSegments needs the segment rows, so the
// catalog must go last. If the storage cannot be emptied, the group's row is still there and the
// delete can be asked for again.
ZabCS DeleteGroupLocal(ZabServer* srvr, ZabApplGroup* appl_grp) {
    ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, appl_grp->agid);
    if (rc != ZABCS_OKAY) return rc;
    // The group as stored decides which storage is emptied, never the caller's copy; the unload
    // is authorised here for this request alone, the caller's record is left as it was.
    ZabApplGroup* stored = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    // The record comes from calloc because ZabCS_ApplGroupFree below ends in std::free.
    if (stored == nullptr) return ZABCS_MEMORY;
    rc = ZabDB_ApplGroupGetInfo(srvr, appl_grp->agid, stored);
    if (rc == ZABCS_OKAY) {
        stored->agid = appl_grp->agid;
        stored->id_info.doc_perms |= kDocDelete;
        rc = UnloadGroup(srvr, stored);
    }
    if (rc == ZABCS_OKAY) rc = DeleteSegments(srvr, stored);
    // Runs on success and failure alike, including a failed ZabDB_ApplGroupGetInfo, which is why
    // rc is tested only after it.
    ZabCS_ApplGroupFree(stored);
    if (rc != ZABCS_OKAY) return rc;

    const ZabAgid agid = appl_grp->agid;
    // Only the agid is filled in, so this names the group's load rows and no particular load.
    ZabLoad load{};
    load.agid = agid;
    if ((rc = NotFoundIsOkay(ZabDB_LoadDelete(srvr, &load))) != ZABCS_OKAY) return rc;
    if ((rc = NotFoundIsOkay(ZabDB_ResHandleDelete(srvr, agid))) != ZABCS_OKAY) return rc;
    // A bare record with just the agid, because stored has already been released and the caller's
    // copy is not to be relied on.
    ZabApplGroup only{};
    only.agid = agid;
    if ((rc = NotFoundIsOkay(ZabDB_AnnDelete(srvr, &only, nullptr, nullptr, nullptr, 0))) != ZABCS_OKAY)
        return rc;
    if ((rc = NotFoundIsOkay(ZabDB_FolderApplGroupDelete(srvr, agid, 0, 0))) != ZABCS_OKAY) return rc;
    // The group and its permission rows are expected to exist, so NOT_EXIST is a failure for these
    // two deletes, unlike for the optional rows around them.
    if ((rc = ZabDB_ApplGroupDelete(srvr, agid)) != ZABCS_OKAY) return rc;
    if ((rc = ZabDB_ApplGroupIdDelete(srvr, agid, 0)) != ZABCS_OKAY) return rc;
    if ((rc = NotFoundIsOkay(ZabDB_ApplDelete(srvr, agid, 0))) != ZABCS_OKAY) return rc;
    return NotFoundIsOkay(ZabDB_ApplIdDelete(srvr, agid, 0, 0));
}

}  // namespace

/* ======== Rights and visibility ======== */

ZabCS ZabCSP_AdmApplGroupRow(ZabServer* srvr, ZabAgid agid, ZabIdApplGroup* row) {
    // Looks the row up by the caller's whole id list, so the row found may belong to an id other
    // than the user's own. The row can carry an allocated q_restrict, which the caller must free.
    return ZabDB_ApplGroupIdGetInfo(srvr, agid, CallerIds(srvr), 0, 0, row);
}

// The folder counterpart, also by id list. ZabCS_FolderIdUpdate therefore compares row.id before
// it treats the row as the user's own.
ZabCS ZabCSP_AdmFolderRow(ZabServer* srvr, ZabFid fid, ZabIdFolder* row) {
    return ZabDB_FolderIdGetInfo(srvr, fid, CallerIds(srvr), 0, row);
}

// Passes administrators, then callers whose row has the owner bit. A missing row is reported as
// PERMISSIONS and not as NOT_EXIST, so the answer does not tell whether the group exists.
ZabCS ZabCSP_AdmApplGroupRights(ZabServer* srvr, ZabAgid agid) {
    if (IsAdmin(srvr)) return ZABCS_OKAY;
    ZabIdApplGroup row{};
    const ZabCS rc = ZabCSP_AdmApplGroupRow(srvr, agid, &row);
    // Freed before rc is looked at so that no return path leaks it. The row starts zeroed, and
    // freeing a null pointer does nothing.
    std::free(row.q_restrict);
    if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
    if (rc != ZABCS_OKAY) return rc;
    return (row.id_perms & ZABCSP_ROW_OWNER) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

// The same rule as for groups: administrator or owner bit, and a missing row counts as no rights.
ZabCS ZabCSP_AdmFolderRights(ZabServer* srvr, ZabFid fid) {
    if (IsAdmin(srvr)) return ZABCS_OKAY;
    ZabIdFolder row{};
    const ZabCS rc = ZabCSP_AdmFolderRow(srvr, fid, &row);
    if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
    if (rc != ZABCS_OKAY) return rc;
    return (row.id_perms & ZABCSP_ROW_OWNER) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

/* ======== Folders ======== */

ZabCS ZabCS_FolderAdd(ZabServer* srvr, ZabFolder* folder) {
    // Tested before the request starts, because the steps below read through the pointer. The
    // other requests that take a record do the same.
    if (folder == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolder(srvr, XPORT_FOLDER_ADD, folder); },
        [&] { return ZabCSP_HasAdmin(srvr, kFolderCreate) ? ZABCS_OKAY : ZABCS_PERMISSIONS; },
        [&] {
            ZabFid fid = 0;
            ZabCS rc = ZabDB_GetNextFid(srvr, &fid);
            if (rc != ZABCS_OKAY) return rc;
            // The new fid replaces whatever the caller had there, and it stays in the record even
            // when a later step fails.
            folder->fid = fid;
            if ((rc = ZabDB_FolderAdd(srvr, folder)) != ZABCS_OKAY) return rc;
            // The caller's record is borrowed to write two different rows, so its own bits are
            // kept here and put back below on both outcomes.
            const ZabFolderIdPerms own = folder->id_info.id_perms;
            // The public row grants no more than the creator's own row holds.
            ZabFolderIdPerms pub = own;
            // Bits above the low byte are dropped for a creator who is not an administrator:
            // 0x0103 becomes 0x0003, and with the own-settings bit it is stored as 0x0013.
            if (!IsAdmin(srvr)) pub &= kFolderCreator;
            folder->id_info.id_perms = static_cast<ZabFolderIdPerms>(pub | kFolderOwnFields);
            rc = ZabDB_FolderIdAdd(srvr, folder, 0);
            // Belongs to the bit set above: a row that announces field settings must have them.
            if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdFldsAdd(srvr, folder, 0);
            const ZabId uid = ZabCSP_AdmUid(srvr);
            // Id 0 is the public row just written, so a caller without a user id gets no second
            // row. The creator's row lacks the own-settings bit, and so no field settings are
            // added for it.
            if (rc == ZABCS_OKAY && uid != 0) {
                folder->id_info.id_perms = kFolderCreator;
                rc = ZabDB_FolderIdAdd(srvr, folder, uid);
            }
            folder->id_info.id_perms = own;
            // A folder without its rows could not be opened: it is taken back.
            if (rc != ZABCS_OKAY) UndoFolderAdd(srvr, fid);
            return rc;
        },
        [&] { FolderMsg(srvr, kRowFolderAdd, folder, __LINE__); });
}

ZabCS ZabCS_FolderDelete(ZabServer* srvr, ZabFid fid) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderDelete(srvr, fid); }, ZabCSP_NoRights,
        [&] {
            // The test needs the permission row from the catalog, so it runs here in the local
            // work, and the rights step is ZabCSP_NoRights. The other change and delete requests
            // follow the same pattern.
            ZabCS rc = ZabCSP_AdmFolderRights(srvr, fid);
            if (rc != ZABCS_OKAY) return rc;
            // A missing folder is an error here, while the rows that depend on it may be absent.
            if ((rc = ZabDB_FolderDelete(srvr, fid)) != ZABCS_OKAY) return rc;
            if ((rc = NotFoundIsOkay(ZabDB_FolderIdDelete(srvr, fid, 0))) != ZABCS_OKAY) return rc;
            if ((rc = NotFoundIsOkay(ZabDB_FolderIdFldsDelete(srvr, fid, 0))) != ZABCS_OKAY) return rc;
            // Group and application are 0, so the call names the folder alone, just as
            // DeleteGroupLocal names the group alone.
            if ((rc = NotFoundIsOkay(ZabDB_FolderApplGroupDelete(srvr, 0, fid, 0))) != ZABCS_OKAY) return rc;
            return NotFoundIsOkay(ZabDB_NamedQueryDelete(srvr, 0, fid, nullptr));
        },
        [&] { ZabCS_Msg(srvr, kRowFolderDelete, 'I', fid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_FolderUpdate(ZabServer* srvr, ZabFolder* folder) {
    if (folder == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolder(srvr, XPORT_FOLDER_UPDATE, folder); }, ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmFolderRights(srvr, folder->fid);
            if (rc != ZABCS_OKAY) return rc;
            if ((rc = ZabDB_FolderUpdate(srvr, folder)) != ZABCS_OKAY) return rc;
            const ZabFolderIdPerms own = folder->id_info.id_perms;
            // ZabDB_FolderIdFldsUpdate below writes settings for id 0, so the stored public row
            // must carry the bit. The caller's bits come back before the return, whether or not
            // the updates worked.
            folder->id_info.id_perms = static_cast<ZabFolderIdPerms>(own | kFolderOwnFields);
            rc = ZabDB_FolderIdUpdate(srvr, folder, 0);
            if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdFldsUpdate(srvr, folder, 0);
            folder->id_info.id_perms = own;
            return rc;
        },
        [&] { FolderMsg(srvr, kRowFolderUpdate, folder, __LINE__); });
}

ZabCS ZabCS_FolderApplGroupAdd(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid, ZabIndex fld_num,
                               ZabFolAgFld* flds) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderApplGroupAdd(srvr, fid, agid, aid, fld_num, flds); },
        ZabCSP_NoRights,
        [&] {
            // A link is a change to the folder, so the folder's rights decide.
            const ZabCS rc = ZabCSP_AdmFolderRights(srvr, fid);
            if (rc != ZABCS_OKAY) return rc;
            // Linking an application leaves the group's field map alone.
            if (aid != 0) return ZabDB_FolderApplGroupAdd(srvr, agid, fid, aid, nullptr, 0);
            return ZabDB_FolderApplGroupAdd(srvr, agid, fid, aid, flds, fld_num);
        },
        [&] {
            ZabCS_Msg(srvr, kRowFolderAgAdd, 'I', agid, 'I', aid, 'I', fid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_FolderApplGroupDelete(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderApplGroupDelete(srvr, fid, agid, aid); }, ZabCSP_NoRights,
        [&] {
            const ZabCS rc = ZabCSP_AdmFolderRights(srvr, fid);
            // The aid is passed on as given, so the same call serves a link to a group and a link
            // to one of its applications.
            return rc != ZABCS_OKAY ? rc : ZabDB_FolderApplGroupDelete(srvr, agid, fid, aid);
        },
        [&] {
            ZabCS_Msg(srvr, kRowFolderAgDelete, 'I', agid, 'I', aid, 'I', fid, 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

// Takes no aid, because the field map belongs to the link of the group; linking an application
// passes no fields either.
ZabCS ZabCS_FolderApplGroupUpdate(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabIndex fld_num,
                                  ZabFolAgFld* flds) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderApplGroupUpdate(srvr, fid, agid, fld_num, flds); },
        ZabCSP_NoRights,
        [&] {
            const ZabCS rc = ZabCSP_AdmFolderRights(srvr, fid);
            return rc != ZABCS_OKAY ? rc : ZabDB_FolderApplGroupUpdate(srvr, agid, fid, flds, fld_num);
        },
        [&] { ZabCS_Msg(srvr, kRowFolderAgUpdate, 'I', agid, 'I', fid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_FolderIdAdd(ZabServer* srvr, ZabFolder* folder, ZabId id) {
    if (folder == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderId(srvr, XPORT_FOLDER_ID_ADD, folder, id); }, ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmFolderRights(srvr, folder->fid);
            if (rc != ZABCS_OKAY) return rc;
            if ((rc = ZabDB_FolderIdAdd(srvr, folder, id)) != ZABCS_OKAY) return rc;
            // The caller's bits decide whether settings follow: 0x0013 has the bit and they are
            // written, 0x0003 does not and the row alone is complete.
            if ((folder->id_info.id_perms & kFolderOwnFields) == 0) return ZABCS_OKAY;
            rc = ZabDB_FolderIdFldsAdd(srvr, folder, id);
            // A row that promises settings of its own must have them: the new row is taken back.
            if (rc != ZABCS_OKAY) ZabDB_FolderIdDelete(srvr, folder->fid, id);
            return rc;
        },
        [&] {
            ZabCS_Msg(srvr, kRowFolderIdAdd, 'I', id, 'I', folder->fid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_FolderIdDelete(ZabServer* srvr, ZabFid fid, ZabId id) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderIdDelete(srvr, fid, id); }, ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmFolderRights(srvr, fid);
            if (rc != ZABCS_OKAY) return rc;
            // The row itself must exist. Its settings may not, since a row without the
            // own-settings bit has none.
            if ((rc = ZabDB_FolderIdDelete(srvr, fid, id)) != ZABCS_OKAY) return rc;
            return NotFoundIsOkay(ZabDB_FolderIdFldsDelete(srvr, fid, id));
        },
        [&] { ZabCS_Msg(srvr, kRowFolderIdDelete, 'I', id, 'I', fid, 'S', kModule, 'I', __LINE__, 'V'); });
}

// Serves two kinds of caller. Administrators and owners rewrite the row and its settings for the
// given id; a user with the own-row right may replace just the field settings of their own row.
ZabCS ZabCS_FolderIdUpdate(ZabServer* srvr, ZabFolder* folder, ZabId id) {
    if (folder == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderId(srvr, XPORT_FOLDER_ID_UPDATE, folder, id); },
        ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZABCS_OKAY;
            bool rewrite_row = IsAdmin(srvr);
            if (!rewrite_row) {
                ZabIdFolder row{};
                rc = ZabCSP_AdmFolderRow(srvr, folder->fid, &row);
                // As in ZabCSP_AdmFolderRights, a caller without a row is refused and does not
                // learn that the row is missing.
                if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
                if (rc != ZABCS_OKAY) return rc;
                if ((row.id_perms & ZABCSP_ROW_OWNER) != 0) {
                    rewrite_row = true;
                } else {
                    // The own-row rule: only the field settings of the caller's own row change,
                    // and only while the bits asked for are the stored ones.
                    const ZabId uid = ZabCSP_AdmUid(srvr);
                    // Each test closes one way round the rule. The id asked for must be the
                    // user's, and row.id must match it too, because the lookup goes by id list:
                    // for user 7 a row found under id 12 is refused. Equal permission bits mean
                    // that the request cannot raise the user's own rights.
                    const bool own = (row.id_perms & ZABCSP_ROW_OWN) != 0 && uid != 0 && id == uid &&
                                     row.id == id && folder->id_info.id_perms == row.id_perms;
                    if (!own) return ZABCS_PERMISSIONS;
                }
            }
            // Skipped for the own-row caller, whose stored row already has the same bits.
            if (rewrite_row && (rc = ZabDB_FolderIdUpdate(srvr, folder, id)) != ZABCS_OKAY) return rc;
            // Old settings go before new ones are added, so none are left over from the earlier
            // set. It also covers a cleared bit: the settings are removed and the function ends at
            // the next test.
            if ((rc = NotFoundIsOkay(ZabDB_FolderIdFldsDelete(srvr, folder->fid, id))) != ZABCS_OKAY)
                return rc;
            if ((folder->id_info.id_perms & kFolderOwnFields) == 0) return ZABCS_OKAY;
            return ZabDB_FolderIdFldsAdd(srvr, folder, id);
        },
        [&] {
            ZabCS_Msg(srvr, kRowFolderIdUpdate, 'I', id, 'I', folder->fid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

// The walk gets one lambda for the first row and one for the next, plus ZabCS_FolderIdFree as the
// matching release for its records. Reading changes nothing, so no log step is given.
ZabCS ZabCS_FolderIdQuery(ZabServer* srvr, ZabFid fid, ZabFolderIdQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderIdQuery(srvr, fid, func); }, ZabCSP_NoRights,
        [&] {
            return ZabCSP_AdmVisibleWalk<ZabIdFolder>(
                srvr, func, ZabCS_FolderIdFree,
                [&](ZabIdFolder* rec) { return ZabDB_FolderIdQuery(srvr, fid, rec); },
                [&](ZabIdFolder* rec) { return ZabDB_FolderIdQueryNext(srvr, rec); });
        },
        ZabCSP_NoLog);
}

/* ======== Application groups ======== */

ZabCS ZabCS_ApplGroupAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSid sid) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroup(srvr, XPORT_APPLGROUP_ADD, appl_grp, sid); },
        [&] { return ZabCSP_HasAdmin(srvr, kGroupCreate) ? ZABCS_OKAY : ZABCS_PERMISSIONS; },
        [&] {
            ZabAgid agid = 0;
            // Eight bytes larger than the field, so a name that is too long is noticed below and
            // not silently cut.
            char name[sizeof appl_grp->agid_name + 8] = {};
            ZabCS rc = ZabDB_GetNextAgid(srvr, &agid);
            if (rc == ZABCS_OKAY) rc = ZabDB_GetNextAgName(srvr, name);
            if (rc != ZABCS_OKAY) return rc;
            // Tested before the caller's record or the catalog is touched. A name that passes ends
            // within the field, and the copy of the whole field then carries its NUL along.
            if (std::strlen(name) >= sizeof appl_grp->agid_name) return ZABCS_FAILED;
            appl_grp->agid = agid;
            std::memcpy(appl_grp->agid_name, name, sizeof appl_grp->agid_name);
            // On an add the parameter wins over the sid in the record; ZabCS_ApplGroupUpdate uses
            // it only to fill in a 0.
            appl_grp->sid = sid;
            if ((rc = ZabDB_ApplGroupAdd(srvr, appl_grp)) != ZABCS_OKAY) return rc;
            // The public row grants no more than the creator's own row holds.
            ZabIdApplGroup pub = appl_grp->id_info;
            if (!IsAdmin(srvr)) {
                // Each set of bits is cut by its own mask: 0x00FF asked for in all three becomes
                // 0x000F, 0x0077 and 0x0073.
                pub.id_perms &= kGroupCreatorIds;
                pub.doc_perms &= kGroupCreatorDocs;
                pub.annot_perms &= kGroupCreatorAnnots;
            }
            rc = ZabDB_ApplGroupIdAdd(srvr, agid, 0, &pub);
            const ZabId uid = ZabCSP_AdmUid(srvr);
            // As for folders, id 0 already is the public row. The creator's row starts zeroed and
            // so has no query restriction.
            if (rc == ZABCS_OKAY && uid != 0) {
                ZabIdApplGroup creator{};
                creator.id = uid;
                creator.id_perms = kGroupCreatorIds;
                creator.doc_perms = kGroupCreatorDocs;
                creator.annot_perms = kGroupCreatorAnnots;
                rc = ZabDB_ApplGroupIdAdd(srvr, agid, uid, &creator);
            }
            // A group without its rows could not be used: it is taken back.
            if (rc != ZABCS_OKAY) {
                // Permission rows go before the group, and rc keeps the first failure because
                // these results are not stored.
                ZabDB_ApplGroupIdDelete(srvr, agid, 0);
                ZabDB_ApplGroupDelete(srvr, agid);
            }
            return rc;
        },
        [&] { GroupMsg(srvr, kRowAgAdd, appl_grp, __LINE__); });
}

ZabCS ZabCS_ApplGroupDelete(ZabServer* srvr, ZabApplGroup* appl_grp) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupDelete(srvr, appl_grp); }, ZabCSP_NoRights,
        [&] { return DeleteGroupLocal(srvr, appl_grp); },
        [&] { GroupMsg(srvr, kRowAgDelete, appl_grp, __LINE__); });
}

ZabCS ZabCS_ApplGroupUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSid sid) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroup(srvr, XPORT_APPLGROUP_UPDATE, appl_grp, sid); },
        ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, appl_grp->agid);
            if (rc != ZABCS_OKAY) return rc;
            // A record without a sid takes the one from the parameter; a sid already in the record
            // stays.
            if (appl_grp->sid == 0) appl_grp->sid = sid;
            if ((rc = ZabDB_ApplGroupUpdate(srvr, appl_grp)) != ZABCS_OKAY) return rc;
            // The public row, id 0, is kept in step with the group's own row from the same record.
            return ZabDB_ApplGroupIdUpdate(srvr, appl_grp->agid, 0, &appl_grp->id_info);
        },
        [&] { GroupMsg(srvr, kRowAgUpdate, appl_grp, __LINE__); });
}

ZabCS ZabCS_ApplGroupIdAdd(ZabServer* srvr, ZabAgid agid, ZabIdApplGroup* id_info, ZabId id) {
    if (id_info == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupId(srvr, XPORT_APPLGROUP_ID_ADD, agid, id_info, id); },
        ZabCSP_NoRights,
        [&] {
            const ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            // The id parameter names the row to write; id_info->id is not looked at here.
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplGroupIdAdd(srvr, agid, id, id_info);
        },
        [&] { ZabCS_Msg(srvr, kRowAgIdAdd, 'I', id, 'I', agid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_ApplGroupIdDelete(ZabServer* srvr, ZabAgid agid, ZabId id) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupIdDelete(srvr, agid, id); }, ZabCSP_NoRights,
        [&] {
            const ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplGroupIdDelete(srvr, agid, id);
        },
        [&] { ZabCS_Msg(srvr, kRowAgIdDelete, 'I', id, 'I', agid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_ApplGroupIdUpdate(ZabServer* srvr, ZabAgid agid, ZabIdApplGroup* id_info, ZabId id) {
    if (id_info == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupId(srvr, XPORT_APPLGROUP_ID_UPDATE, agid, id_info, id); },
        ZabCSP_NoRights,
        [&] {
            const ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            // There is no own-row exception as in ZabCS_FolderIdUpdate: a group's rows are changed
            // by its owners and administrators only.
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplGroupIdUpdate(srvr, agid, id, id_info);
        },
        [&] { ZabCS_Msg(srvr, kRowAgIdUpdate, 'I', id, 'I', agid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_ApplGroupIdQuery(ZabServer* srvr, ZabAgid agid, ZabApplGroupIdQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupIdQuery(srvr, agid, func); }, ZabCSP_NoRights,
        [&] {
            // The same walk as for folders, with ZabCS_ApplGroupIdFree as release, which also
            // frees what the row's members own.
            return ZabCSP_AdmVisibleWalk<ZabIdApplGroup>(
                srvr, func, ZabCS_ApplGroupIdFree,
                [&](ZabIdApplGroup* rec) { return ZabDB_ApplGroupIdQuery(srvr, agid, rec); },
                [&](ZabIdApplGroup* rec) { return ZabDB_ApplGroupIdQueryNext(srvr, rec); });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ApplGroupIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabId id, ZabIdApplGroup** id_info) {
    if (id_info == nullptr) return ZABCS_FAILED;
    *id_info = nullptr;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplGroupIdGetInfo(srvr, agid, id, id_info); }, ZabCSP_NoRights,
        [&] {
            return ZabCSP_GetInfo<ZabIdApplGroup>(id_info, ZabCS_ApplGroupIdFree, [&](ZabIdApplGroup* rec) {
                // Users may read the row of their own id without owning the group: user 7 asking
                // for id 7 goes straight to the lookup, while asking for id 9 takes the owner bit
                // or an administrator.
                if (!IsAdmin(srvr) && id != ZabCSP_AdmUid(srvr)) {
                    const ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
                    if (rc != ZABCS_OKAY) return rc;
                }
                // Asks for the row of exactly this id and passes no id list, unlike
                // ZabCSP_AdmApplGroupRow, which looks through the caller's ids.
                return ZabDB_ApplGroupIdGetInfo(srvr, agid, nullptr, id, 1, rec);
            });
        },
        ZabCSP_NoLog);
}
