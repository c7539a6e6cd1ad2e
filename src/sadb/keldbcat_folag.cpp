// The application groups of folders: the field map [<fid>|<agid>] of ag2fol.tbl, the folder's
// APPLICATION_GROUPS list in fol.tbl, and the folder-application cursor over folagapp.tbl.
#include <cstdio>
#include <new>
#include <string>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

constexpr const char* kGroups = "APPLICATION_GROUPS";

// Position of the walk over one folder's applications, shared by ZabDB_FolderApplQuery and
// ZabDB_FolderApplQueryNext.
ZabDBP_IdCursor applCursor;

std::string MapSection(ZabFid fid, ZabAgid agid) {
    return Num(fid) + "|" + Num(agid);
}

// Writes the field map of a group and then adds the group to the folder's list, all under the lock
// on fol.tbl. With numFlds 0 only the list entry is made.
ZabCS MapAdd(ZabAgid agid, ZabFid fid, const ZabFolAgFld* flds, ZabIndex numFlds) {
    if (numFlds > 0 && flds == nullptr) return ZABCS_FAILED;
    const char* t = folTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    // A folder lists a group once: a second map of the same group is refused before it is written.
    ZabDBP_TableLock lock(t);
    if (!lock.held()) return ZABCS_FAILED;
    std::string list;
    if (Read(Num(fid), kGroups, t, &list)) {
        for (ZabIdLong g : ListIds(list))
            if (g == agid) return ZABCS_EXISTS;
    }
    std::string sec = MapSection(fid, agid);
    // Key i holds the pair as text: ag_fld 3 and ag_fld2 7 at i = 0 give 0 = "3,7", the form
    // ZabDB_FolderApplGroupFields parses. The group is listed only after all pairs are written, so
    // a failed write leaves it unlisted.
    for (ZabIndex i = 0; i < numFlds; ++i) {
        ZabCS rc = Confirmed(sec, Num(i).c_str(), Num(flds[i].ag_fld) + "," + Num(flds[i].ag_fld2),
                             ag2folTbl.c_str());
        if (rc != ZABCS_OKAY) return rc;
    }
    return ListAppendKey(Num(fid), kGroups, agid, t);
}

ZabCS MapDeleteOne(ZabAgid agid, ZabFid fid) {
    ZabCS rc = DeleteSection(MapSection(fid, agid), ag2folTbl.c_str());
    if (rc != ZABCS_OKAY) return rc;
    std::string list;
    // A folder without a group list gives ZABCS_NOT_EXIST rather than ZABCS_FAILED, so a walk by
    // ForEachFolder goes on to the next folder.
    if (!Read(Num(fid), kGroups, folTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
    return ListRemoveKey(Num(fid), kGroups, agid, folTbl.c_str());
}

}  // namespace

ZabCS ZabDB_FolderApplGroupAdd(ZabServer* /*srvr*/, ZabAgid agid, ZabFid fid, ZabAid aid, ZabFolAgFld* flds,
                               ZabIndex numFlds) {
    if (aid != 0) return ZABCS_OKAY;  // applications of a folder's group are not recorded
    try {
        return MapAdd(agid, fid, flds, numFlds);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

// A fid of 0 stands for every listed folder: the group is then removed from each in turn. With
// both ids 0 there is nothing to select by and the call is refused. The aid plays no part.
ZabCS ZabDB_FolderApplGroupDelete(ZabServer* /*srvr*/, ZabAgid agid, ZabFid fid, ZabAid /*aid*/) {
    try {
        if (fid != 0) return MapDeleteOne(agid, fid);
        if (agid == 0) return ZABCS_FAILED;
        return ForEachFolder([agid](ZabFid f) { return MapDeleteOne(agid, f); });
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderApplGroupUpdate(ZabServer* srvr, ZabAgid agid, ZabFid fid, ZabFolAgFld* flds,
                                  ZabIndex numFlds) {
    // The old map has to go first, since MapAdd answers ZABCS_EXISTS for a group that is still
    // listed. If the delete does not return ZABCS_OKAY, nothing new is written.
    ZabCS rc = ZabDB_FolderApplGroupDelete(srvr, agid, fid, 0);
    if (rc != ZABCS_OKAY) return rc;
    return ZabDB_FolderApplGroupAdd(srvr, agid, fid, 0, flds, numFlds);
}

ZabCS ZabDB_FolderApplGroupFields(ZabServer* /*srvr*/, ZabFid fid, ZabAgid agid, ZabIndex fldsNum,
                                  ZabFolAgFld* flds) {
    if (fldsNum > 0 && flds == nullptr) return ZABCS_FAILED;
    try {
        ReadScope scope;
        std::string sec = MapSection(fid, agid), v;
        // The caller sets how many pairs are read, and each must be present with two numbers. On
        // failure at i = 2, entries 0 and 1 are already filled in.
        for (ZabIndex i = 0; i < fldsNum; ++i) {
            short a = 0, b = 0;
            if (!Read(sec, Num(i).c_str(), ag2folTbl.c_str(), &v) ||
                std::sscanf(v.c_str(), "%hd,%hd", &a, &b) != 2)
                return ZABCS_FAILED;
            flds[i].ag_fld = static_cast<ZabIndex>(a);
            flds[i].ag_fld2 = static_cast<ZabIndex>(b);
        }
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderApplQuery(ZabServer* /*srvr*/, ZabFid fid, ZabAgid agid, ZabAid* aid) {
    if (aid == nullptr) return ZABCS_FAILED;
    try {
        // A nonzero fid starts a new walk and a fid of 0 continues the current one, which is how
        // ZabDB_FolderApplQueryNext calls in.
        if (fid != 0) {
            applCursor.Reset();
            std::string list;
            // A missing list is no error: the cursor was just reset and not refilled, so the step
            // below ends the walk with ZABCS_NOT_EXIST.
            if (Read(MapSection(fid, agid), "APPLICATIONS", folagappTbl.c_str(), &list)) {
                ZabCS rc = FillCursor(applCursor, list);
                if (rc != ZABCS_OKAY) return rc;
            }
        }
        const ZabIdLong* next = applCursor.Next();
        if (next == nullptr) return ZABCS_NOT_EXIST;
        *aid = *next;
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderApplQueryNext(ZabServer* srvr, ZabAid* aid) {
    return ZabDB_FolderApplQuery(srvr, 0, 0, aid);
}
