// Permission records of folders (folperms.tbl): each folder's IDS list and one record section
// [<ugid>|<fid>] per user or group, with the folder permission cursor.
#include <new>
#include <string>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// One walk at a time: each query with a non-zero folder id, single lookups included, replaces this
// cursor, and a later "next" call goes on from whatever was started last.
ZabDBP_IdCursor permCursor;
ZabFid permFid = 0;  // the folder of the running permission walk

// Add and update differ only in the IDS step. The id is listed before its record is written, so a
// failure in between leaves a listed id without PERMS, which GetIdPerms reports as ZABCS_FAILED.
ZabCS IdAddUpdate(bool add, const ZabFolder* folder, ZabId id) {
    if (folder == nullptr) return ZABCS_FAILED;
    const char* t = folpermsTbl.c_str();
    ZabCS rc;
    if (add && (rc = ListInsertKey(Num(folder->fid), "IDS", id, t)) != ZABCS_OKAY) return rc;
    std::string sec = PermRecord(id, folder->fid);
    if ((rc = Confirmed(sec, "PERMS", Num(folder->id_info.id_perms), t)) != ZABCS_OKAY) return rc;
    return Plain(sec, "HITS", Num(folder->id_info.hits), t);
}

ZabCS IdDeleteOne(ZabFid fid, ZabId id) {
    const char* t = folpermsTbl.c_str();
    std::string ids;
    // The list has to be read before the folder's section goes, because the names of the member
    // records are built from it. Id 0 stands for the whole folder.
    if (!Read(Num(fid), "IDS", t, &ids)) return ZABCS_FAILED;
    ZabCS rc;
    if (id == 0) {
        if ((rc = DeleteSection(Num(fid), t)) != ZABCS_OKAY) return rc;
        for (ZabIdLong m : ListIds(ids))
            if ((rc = DeleteSection(PermRecord(m, fid), t)) != ZABCS_OKAY) return rc;
        return ZABCS_OKAY;
    }
    bool removed = false;
    if ((rc = ListRemoveKey(Num(fid), "IDS", id, t, &removed)) != ZABCS_OKAY) return rc;
    // An id that was not in the list ends here, and its record section is left alone.
    if (!removed) return ZABCS_NOT_EXIST;
    return DeleteSection(PermRecord(id, fid), t);
}

// Takes one id off the walk per call, even when its record proves incomplete, so a caller may
// continue after ZABCS_FAILED. In that case id is set and id_perms keeps its former value; a
// record without HITS gives -1.
ZabCS GetIdPerms(ZabFid fid, ZabIdFolder* idInfo) {
    const ZabIdLong* id = permCursor.Next();
    if (id == nullptr) return ZABCS_NOT_EXIST;
    const char* t = folpermsTbl.c_str();
    std::string sec = PermRecord(*id, fid);
    ZabCS rc = ZABCS_OKAY;
    idInfo->id = *id;
    long long n;
    if (ReadNumber(sec, "PERMS", t, &n))
        idInfo->id_perms = static_cast<ZabFolderIdPerms>(n);
    else
        rc = ZABCS_FAILED;
    idInfo->hits = static_cast<int32_t>(ReadNumberOr(sec, "HITS", t, -1));
    return rc;
}

ZabCS IdQuery(ZabFid fid, const char* ugidWS, ZabId ugid, bool getInfo, ZabIdFolder* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    // Folder id 0 means "continue": the cursor is left as it stands and permFid supplies the
    // folder for building the record name.
    if (fid != 0) {
        permCursor.Reset();
        permFid = fid;
        ZabCS rc = PrimePermCursor(permCursor, fid, ugidWS, ugid, getInfo, folpermsTbl.c_str(), "PERMS");
        if (rc != ZABCS_OKAY) return rc;
    }
    return GetIdPerms(permFid, idInfo);
}

}  // namespace

ZabCS ZabDB_FolderIdAdd(ZabServer* /*srvr*/, ZabFolder* folder, ZabId id) {
    try {
        return IdAddUpdate(true, folder, id);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdUpdate(ZabServer* /*srvr*/, ZabFolder* folder, ZabId id) {
    try {
        return IdAddUpdate(false, folder, id);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdDelete(ZabServer* /*srvr*/, ZabFid fid, ZabId id) {
    try {
        if (fid != 0) return IdDeleteOne(fid, id);
        // Folder id 0 applies the same deletion to the folders that ForEachFolder passes in; with
        // id 0 as well, whole folder entries go.
        return ForEachFolder([id](ZabFid f) { return IdDeleteOne(f, id); });
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdQuery(ZabServer* /*srvr*/, ZabFid fid, ZabIdFolder* idInfo) {
    try {
        return IdQuery(fid, nullptr, 0, false, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdQueryNext(ZabServer* srvr, ZabIdFolder* idInfo) {
    return ZabDB_FolderIdQuery(srvr, 0, idInfo);
}

// Runs through the shared cursor like a query, so calling it in the middle of a walk ends that
// walk.
ZabCS ZabDB_FolderIdGetInfo(ZabServer* /*srvr*/, ZabFid fid, const char* ugidWS, ZabId ugid,
                            ZabIdFolder* idInfo) {
    try {
        return IdQuery(fid, ugidWS, ugid, true, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}
