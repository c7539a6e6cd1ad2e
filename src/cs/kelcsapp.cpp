// Applications of an application group and their per-id rows, storage sets and storage nodes:
// remote through the client engine, local over the catalog of the local database.
#include <cstdlib>
#include <cstring>

#include "kelcsadmp.h"
#include "keldb.h"
#include "keldbcat.h"

namespace {

// Each function here checks its pointers and then hands ZabCSP_Request callables for the client
// engine road, the rights, the local catalog work and the log message. Changes to storage sets and
// nodes put the administrator test in the rights slot. Changes to applications leave that slot
// empty and test first thing in the local work, because the answer depends on the group and, for
// per-id rows, on the id. An add draws its new id from the catalog and writes it into the caller's
// record before inserting, so the record carries it when the message is built. Queries and lookups
// log nothing.
constexpr const char* kModule = "kelcsapp";

// These numbers choose the message row, and the values that follow differ by row: an application
// add or update passes name, aid and agid, while a delete has no record at hand and passes only
// aid and agid.
constexpr unsigned int kRowApplAdd = 41;  // "Appl to ApplGroup Add: ..."
constexpr unsigned int kRowApplDelete = 42;
constexpr unsigned int kRowApplUpdate = 43;
constexpr unsigned int kRowApplIdAdd = 44;  // "Id to Appl Add: ..."
constexpr unsigned int kRowApplIdDelete = 45;
constexpr unsigned int kRowApplIdUpdate = 46;
constexpr unsigned int kRowNodeAdd = 74;  // "StorageNode Add: ..."
constexpr unsigned int kRowNodeDelete = 75;
constexpr unsigned int kRowNodeUpdate = 76;
constexpr unsigned int kRowSetAdd = 77;  // "StorageSet Add: ..."
constexpr unsigned int kRowSetDelete = 78;
constexpr unsigned int kRowSetUpdate = 79;

// No group row is consulted for storage objects, so being the owner of a group gives no right to
// change them.
ZabCS AdminOnly(const ZabServer* srvr) {
    return ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_OBJECTS) ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

// Rights on the rows of an application: those on its group, or the own-row rule for the caller's
// own user id (a row with 0x0008 lets a user keep its own private views).
ZabCS ApplRowRights(ZabServer* srvr, ZabAgid agid, ZabId id) {
    // An administrator passes before the group is read, so a group that does not exist is not
    // noticed here but left to the catalog call that follows.
    if (ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_OBJECTS)) return ZABCS_OKAY;
    ZabIdApplGroup row{};
    const ZabCS rc = ZabCSP_AdmApplGroupRow(srvr, agid, &row);
    // A missing row gives the same answer as a missing right. Other errors are passed on as they
    // are, so that a failing catalog does not look like a refusal.
    if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
    if (rc != ZABCS_OKAY) return rc;
    // The owner bit covers the rows of every id, the public row under id 0 included.
    if ((row.id_perms & ZABCSP_ROW_OWNER) != 0) return ZABCS_OKAY;
    const ZabId uid = ZabCSP_AdmUid(srvr);
    // Id 0 is the application's public row, so a caller whose uid is 0 must not match it as "own".
    // With the own-row bit and uid 7, id 7 is allowed, while id 9 and id 0 are refused.
    if ((row.id_perms & ZABCSP_ROW_OWN) != 0 && uid != 0 && id == uid) return ZABCS_OKAY;
    return ZABCS_PERMISSIONS;
}

// The line is a parameter so that the log shows the place of the request and not of this helper.
// Each value follows its type letter and 'V' ends the list, so letter and value have to be changed
// together.
void NodeMsg(ZabServer* srvr, unsigned int row, const ZabStorageNode* snode, ZabSid sid, int line) {
    ZabCS_Msg(srvr, row, 'S', snode->name, 'S', snode->hostname, 'N', static_cast<int>(snode->nid), 'I', sid,
              'S', kModule, 'I', line, 'V');
}

void SetMsg(ZabServer* srvr, unsigned int row, const ZabStorageSet* sset, int line) {
    ZabCS_Msg(srvr, row, 'S', sset->name, 'I', sset->sid, 'S', kModule, 'I', line, 'V');
}

}  // namespace

/* ======== Applications ======== */

ZabCS ZabCS_ApplAdd(ZabServer* srvr, ZabAgid agid, ZabAppl* appl) {
    // Tested before the request is built, since the local work and the message both read through
    // the pointer.
    if (appl == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAppl(srvr, XPORT_APPL_ADD, agid, appl); }, ZabCSP_NoRights,
        [&] {
            // The right on the whole group is needed, not the own-row rule, because an add also
            // creates the public row under id 0.
            ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            if (rc != ZABCS_OKAY) return rc;
            ZabAid aid = 0;
            // The id is drawn before either insert because both rows are stored under it. A
            // failure here ends the request with nothing inserted.
            if ((rc = ZabDB_GetNextAid(srvr, &aid)) != ZABCS_OKAY) return rc;
            appl->aid = aid;
            if ((rc = ZabDB_ApplAdd(srvr, agid, appl)) != ZABCS_OKAY) return rc;
            // The public row is filled from the id_info embedded in the application record.
            rc = ZabDB_ApplIdAdd(srvr, agid, aid, 0, &appl->id_info);
            // An application without its public row is unusable: the new one is taken back and
            // the failure of the second step is the request's result.
            if (rc != ZABCS_OKAY) {
                // The results of both deletes are ignored on purpose: rc must keep the error of
                // the failed insert.
                ZabDB_ApplIdDelete(srvr, agid, aid, 0);
                ZabDB_ApplDelete(srvr, agid, aid);
            }
            return rc;
        },
        [&] {
            ZabCS_Msg(srvr, kRowApplAdd, 'S', appl->name, 'I', appl->aid, 'I', agid, 'S', kModule, 'I',
                      __LINE__, 'V');
        });
}

ZabCS ZabCS_ApplDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplDelete(srvr, agid, aid); }, ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            if (rc != ZABCS_OKAY) return rc;
            // The application goes first: if this fails, for instance because the aid is unknown,
            // its public row is left untouched.
            if ((rc = ZabDB_ApplDelete(srvr, agid, aid)) != ZABCS_OKAY) return rc;
            rc = ZabDB_ApplIdDelete(srvr, agid, aid, 0);
            // The application itself is already deleted here, so a public row that was not there
            // is no failure. Other errors become the result.
            return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
        },
        [&] { ZabCS_Msg(srvr, kRowApplDelete, 'I', aid, 'I', agid, 'S', kModule, 'I', __LINE__, 'V'); });
}

ZabCS ZabCS_ApplUpdate(ZabServer* srvr, ZabAgid agid, ZabAppl* appl) {
    if (appl == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAppl(srvr, XPORT_APPL_UPDATE, agid, appl); }, ZabCSP_NoRights,
        [&] {
            ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
            if (rc != ZABCS_OKAY) return rc;
            // Both steps are fed from the one record: the application first, then its public row
            // under id 0. The second is reached only when the first succeeded, and its result is
            // the request's, NOT_EXIST included.
            if ((rc = ZabDB_ApplUpdate(srvr, agid, appl)) != ZABCS_OKAY) return rc;
            return ZabDB_ApplIdUpdate(srvr, agid, appl->aid, 0, &appl->id_info);
        },
        [&] {
            ZabCS_Msg(srvr, kRowApplUpdate, 'S', appl->name, 'I', appl->aid, 'I', agid, 'S', kModule, 'I',
                      __LINE__, 'V');
        });
}

ZabCS ZabCS_ApplIdAdd(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabIdAppl* id_info, ZabId id) {
    if (id_info == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplId(srvr, XPORT_APPL_ID_ADD, agid, aid, id_info, id); },
        ZabCSP_NoRights,
        [&] {
            // The right is judged for the id whose row is added, so a user without the owner bit
            // can add a private view but not the public one.
            const ZabCS rc = ApplRowRights(srvr, agid, id);
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplIdAdd(srvr, agid, aid, id, id_info);
        },
        [&] {
            ZabCS_Msg(srvr, kRowApplIdAdd, 'I', id, 'I', aid, 'I', agid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_ApplIdDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplIdDelete(srvr, agid, aid, id); }, ZabCSP_NoRights,
        [&] {
            // Same rule as for adding: the own-row bit lets users remove their own view, while
            // removing id 0 takes the owner bit or an administrator.
            const ZabCS rc = ApplRowRights(srvr, agid, id);
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplIdDelete(srvr, agid, aid, id);
        },
        [&] {
            ZabCS_Msg(srvr, kRowApplIdDelete, 'I', id, 'I', aid, 'I', agid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_ApplIdUpdate(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabIdAppl* id_info, ZabId id) {
    if (id_info == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplId(srvr, XPORT_APPL_ID_UPDATE, agid, aid, id_info, id); },
        ZabCSP_NoRights,
        [&] {
            // The id parameter decides both the right and the row written, so the two calls must
            // be given the same one.
            const ZabCS rc = ApplRowRights(srvr, agid, id);
            return rc != ZABCS_OKAY ? rc : ZabDB_ApplIdUpdate(srvr, agid, aid, id, id_info);
        },
        [&] {
            ZabCS_Msg(srvr, kRowApplIdUpdate, 'I', id, 'I', aid, 'I', agid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_ApplIdQuery(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabApplIdQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplIdQuery(srvr, agid, aid, func); }, ZabCSP_NoRights,
        [&] {
            // The first callable opens the query for this application. The second takes no agid or
            // aid and continues the query already open on srvr, so it depends on the first having
            // run.
            return ZabCSP_AdmVisibleWalk<ZabIdAppl>(
                srvr, func, ZabCS_ApplIdFree,
                [&](ZabIdAppl* rec) { return ZabDB_ApplIdQuery(srvr, agid, aid, rec); },
                [&](ZabIdAppl* rec) { return ZabDB_ApplIdQueryNext(srvr, rec); });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ApplIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl** id_info) {
    if (id_info == nullptr) return ZABCS_FAILED;
    *id_info = nullptr;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientApplIdGetInfo(srvr, agid, aid, id, id_info); }, ZabCSP_NoRights,
        [&] {
            return ZabCSP_GetInfo<ZabIdAppl>(id_info, ZabCS_ApplIdFree, [&](ZabIdAppl* rec) {
                // Reading one's own row needs no right on the group, not even the own-row bit that
                // changing it requires. With uid 7, id 7 goes straight to the catalog, while id 9
                // or id 0 needs the group right first.
                if (!ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_OBJECTS) && id != ZabCSP_AdmUid(srvr)) {
                    const ZabCS rc = ZabCSP_AdmApplGroupRights(srvr, agid);
                    if (rc != ZABCS_OKAY) return rc;
                }
                // Asked for id 7 when only the fixed view exists, this succeeds with rec->id 0,
                // and the comparison below turns that into NOT_EXIST. A request for id 0 itself
                // matches.
                const ZabCS rc = ZabDB_ApplIdGetInfo(srvr, agid, aid, id, rec);
                if (rc != ZABCS_OKAY) return rc;
                // The catalog answers an id without a view of its own with the application's
                // fixed view under id 0: that is no row of this id.
                return rec->id == id ? ZABCS_OKAY : ZABCS_NOT_EXIST;
            });
        },
        ZabCSP_NoLog);
}

/* ======== Storage nodes and sets ======== */

ZabCS ZabCS_StorageNodeAdd(ZabServer* srvr, ZabStorageNode* snode, ZabSid sid) {
    if (snode == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageNode(srvr, XPORT_SNODE_ADD, snode, sid); },
        [&] { return AdminOnly(srvr); },
        [&] {
            ZabNid nid = 0;
            // The nid is drawn by the catalog, so whatever the caller had in snode->nid is
            // overwritten. The set is named by the separate sid parameter.
            ZabCS rc = ZabDB_GetNextNid(srvr, &nid);
            if (rc != ZABCS_OKAY) return rc;
            snode->nid = nid;
            return ZabDB_StorageNodeAdd(srvr, sid, snode);
        },
        [&] { NodeMsg(srvr, kRowNodeAdd, snode, sid, __LINE__); });
}

ZabCS ZabCS_StorageNodeDelete(ZabServer* srvr, ZabStorageNode* snode, ZabSid sid) {
    if (snode == nullptr) return ZABCS_FAILED;
    // Locally the node is found by sid and nid alone. The name and hostname in the record serve
    // only the message, so they should be filled in by the caller.
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageNode(srvr, XPORT_SNODE_DELETE, snode, sid); },
        [&] { return AdminOnly(srvr); }, [&] { return ZabDB_StorageNodeDelete(srvr, sid, snode->nid); },
        [&] { NodeMsg(srvr, kRowNodeDelete, snode, sid, __LINE__); });
}

ZabCS ZabCS_StorageNodeUpdate(ZabServer* srvr, ZabStorageNode* snode, ZabSid sid) {
    if (snode == nullptr) return ZABCS_FAILED;
    // No new id is drawn: the record goes to the catalog with the nid the caller put in it.
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageNode(srvr, XPORT_SNODE_UPDATE, snode, sid); },
        [&] { return AdminOnly(srvr); }, [&] { return ZabDB_StorageNodeUpdate(srvr, sid, snode); },
        [&] { NodeMsg(srvr, kRowNodeUpdate, snode, sid, __LINE__); });
}

ZabCS ZabCS_StorageSetAdd(ZabServer* srvr, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageSet(srvr, XPORT_SSET_ADD, sset); },
        [&] { return AdminOnly(srvr); },
        [&] {
            ZabSid sid = 0;
            // As with nodes, the sid in the caller's record is replaced by a fresh one, which the
            // caller can then use to add nodes to the set.
            ZabCS rc = ZabDB_GetNextSid(srvr, &sid);
            if (rc != ZABCS_OKAY) return rc;
            sset->sid = sid;
            return ZabDB_StorageSetAdd(srvr, sset);
        },
        [&] { SetMsg(srvr, kRowSetAdd, sset, __LINE__); });
}

ZabCS ZabCS_StorageSetDelete(ZabServer* srvr, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageSet(srvr, XPORT_SSET_DELETE, sset); },
        [&] { return AdminOnly(srvr); },
        [&] {
            // The nodes go before their set, with 0 in place of a single nid. In the other order,
            // a failure of the second step would leave nodes under a sid that has no set.
            ZabCS rc = ZabDB_StorageNodeDelete(srvr, sset->sid, 0);
            // A set without nodes is normal, so NOT_EXIST does not stop the delete. After any
            // other error the set is kept.
            if (rc != ZABCS_OKAY && rc != ZABCS_NOT_EXIST) return rc;
            return ZabDB_StorageSetDelete(srvr, sset->sid);
        },
        [&] { SetMsg(srvr, kRowSetDelete, sset, __LINE__); });
}

ZabCS ZabCS_StorageSetUpdate(ZabServer* srvr, ZabStorageSet* sset) {
    if (sset == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageSet(srvr, XPORT_SSET_UPDATE, sset); },
        [&] { return AdminOnly(srvr); }, [&] { return ZabDB_StorageSetUpdate(srvr, sset); },
        [&] { SetMsg(srvr, kRowSetUpdate, sset, __LINE__); });
}

ZabCS ZabCS_StorageSetQuery(ZabServer* srvr, ZabStorageSetQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientStorageSetQuery(srvr, func); }, ZabCSP_NoRights,
        [&] {
            // Unlike the changes above, reading the sets asks for no administrator right. The
            // release function for the records comes from the ports table.
            return ZabCSP_RowWalk<ZabStorageSet>(
                srvr, func, ZabCSP_GetPorts().sset_free,
                [&](ZabStorageSet* rec) { return ZabDB_StorageSetQuery(srvr, rec); },
                [&](ZabStorageSet* rec) { return ZabDB_StorageSetQueryNext(srvr, rec); });
        },
        ZabCSP_NoLog);
}
