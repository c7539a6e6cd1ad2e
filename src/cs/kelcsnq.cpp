// Named queries of a folder: saving, replacing, deleting and listing them. Locally a public query
// needs the folder right 0x20 and a private one 0x40, and a private one belongs to one of the
// caller's own ids.
#include <cstdlib>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldbcat.h"
#include "keldbstore.h"

namespace {

constexpr const char* kModule = "kelcsnq";
constexpr ZabFolderIdPerms kPublicQueries = 0x20;
constexpr ZabFolderIdPerms kPrivateQueries = 0x40;
constexpr ZabFolderIdPerms kSeesAll = 0x0006;

const char* OwnIds(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
}

// The rights test of a change to owner's query of folder fid, in a database step of its own.
ZabCS QueryRights(ZabServer* srvr, ZabId owner, ZabFid fid) {
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdFolder row{};
        const ZabCS rc = ZabCSP_FolderPermsCheck(srvr, fid, 0, OwnIds(srvr), &row);
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        if ((row.id_perms & (owner == 0 ? kPublicQueries : kPrivateQueries)) == 0) return ZABCS_PERMISSIONS;
        if (owner != 0 && !ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_FOLDERS) &&
            !ZabCSP_IdListHas(OwnIds(srvr), owner))
            return ZABCS_PERMISSIONS;
        return ZABCS_OKAY;
    });
}

ZabCS QueryRights(ZabServer* srvr, const ZabNamedQuery* nq) {
    return nq == nullptr ? ZABCS_FAILED : QueryRights(srvr, nq->id, nq->fid);
}

// The system-log message of a change: the id form when the query has an owner.
void QueryMsg(ZabServer* srvr, ZabId owner, const char* name, ZabFid fid, unsigned int row_id,
              unsigned int row_plain, int line) {
    if (name == nullptr) name = "";
    if (owner != 0)
        ZabCS_Msg(srvr, row_id, 'I', static_cast<int>(owner), 'S', name, 'I', static_cast<int>(fid), 'S',
                  kModule, 'I', line, 'V');
    else
        ZabCS_Msg(srvr, row_plain, 'S', name, 'I', static_cast<int>(fid), 'S', kModule, 'I', line, 'V');
}

}  // namespace

ZabCS ZabCS_NamedQueryAdd(ZabServer* srvr, ZabNamedQuery* named_q) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientNamedQuery(srvr, XPORT_NAMED_QUERY_ADD, named_q); },
        [&] { return QueryRights(srvr, named_q); }, [&] { return ZabDB_NamedQueryAdd(srvr, named_q); },
        [&] { QueryMsg(srvr, named_q->id, named_q->name, named_q->fid, 55, 54, __LINE__); });
}

ZabCS ZabCS_NamedQueryUpdate(ZabServer* srvr, ZabNamedQuery* named_q) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientNamedQuery(srvr, XPORT_NAMED_QUERY_UPDATE, named_q); },
        [&] { return QueryRights(srvr, named_q); }, [&] { return ZabDB_NamedQueryUpdate(srvr, named_q); },
        [&] { QueryMsg(srvr, named_q->id, named_q->name, named_q->fid, 59, 58, __LINE__); });
}

ZabCS ZabCS_NamedQueryDelete(ZabServer* srvr, ZabId uid, ZabFid fid, const char* name) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientNamedQueryDelete(srvr, uid, fid, name); },
        [&] { return QueryRights(srvr, uid, fid); },
        [&] { return ZabDB_NamedQueryDelete(srvr, uid, fid, name); },
        [&] { QueryMsg(srvr, uid, name, fid, 57, 56, __LINE__); });
}

ZabCS ZabCS_NamedQueryQuery(ZabServer* srvr, ZabFid fid, ZabNamedQueryQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientNamedQueryQuery(srvr, fid, func); }, ZabCSP_NoRights,
        [&] {
            bool all = ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_FOLDERS);
            if (!all) {
                // Without a valid id list of its own the caller sees nothing.
                if (OwnIds(srvr) == nullptr || !ZabCSP_IdListValid(OwnIds(srvr))) return ZABCS_PERMISSIONS;
                ZabIdFolder row{};
                const ZabCS rc = ZabDB_FolderIdGetInfo(srvr, fid, OwnIds(srvr), 0, &row);
                if (rc != ZABCS_OKAY && rc != ZABCS_NOT_EXIST) return rc;
                all = rc == ZABCS_OKAY && (row.id_perms & kSeesAll) != 0;
            }
            const char* filter = all ? nullptr : OwnIds(srvr);
            return ZabCSP_RowWalk<ZabNamedQuery>(
                srvr, func, ZabCS_NamedQueryFree,
                [&](ZabNamedQuery* q) { return ZabDB_NamedQueryQuery(srvr, fid, filter, q); },
                [&](ZabNamedQuery* q) { return ZabDB_NamedQueryQueryNext(srvr, q); });
        },
        ZabCSP_NoLog);
}
