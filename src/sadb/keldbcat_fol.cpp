// Folders of the local database: the folder list and sections of fol.tbl, the folder fields of
// folfld.tbl, the folder cursor and the read of a folder with one id's field settings.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// One string serves as both section and key of the folder list, so every access to the list passes
// kList twice.
constexpr const char* kList = "FOLDERS";

// Position of the folder walk. ZabDB_FolderQuery refills it and ZabDB_FolderQueryNext steps it, so
// a new query drops the walk in progress.
ZabDBP_IdCursor folderCursor;

// Section of one field in folfld.tbl: the third field (i = 2) of folder 7 is "7|2". Writing,
// reading and deleting must build it alike, or they miss each other's sections.
std::string FieldSection(ZabFid fid, int i) {
    return Num(fid) + "|" + Num(i);
}

// A name that fills its array has no closing zero byte, so strnlen stops at the array's size. The
// view points into the caller's struct and is valid only as long as that is.
std::string_view Fixed(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Shared body of add and update: it checks names under the table lock, then writes the folder's
// keys and one section per field. The first write that does not return ZABCS_OKAY ends the call
// with its code.
ZabCS AddUpdate(bool add, ZabFolder* folder) {
    if (folder == nullptr || (folder->flds_num > 0 && folder->flds == nullptr)) return ZABCS_FAILED;
    const char* t = folTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    // The name check and the list insert must see one state of the table.
    ZabDBP_TableLock lock(t);
    if (!lock.held()) return ZABCS_FAILED;
    std::string sec = Num(folder->fid), list, v;
    ZabCS rc;
    // Before the first folder is added there is no list and so no name to compare with; an add
    // then goes straight to the insert.
    if (Read(kList, kList, t, &list)) {
        // A stored NAME is what makes a fid count as taken, for add and update alike.
        bool named = Read(sec, "NAME", t, &v);
        if (add && named) return ZABCS_EXISTS;
        if (!add && !named) return ZABCS_NOT_EXIST;
        if (add) {
            std::string_view name = Fixed(folder->name, sizeof folder->name);
            // Folder names are unique and compared byte for byte. With folders 3 "Bills" and 5
            // "Mail", adding fid 9 as "Mail" stops at id 5 with ZABCS_EXISTS. A listed folder
            // without a NAME fails the add, because a duplicate could not be ruled out.
            for (ZabIdLong id : ListIds(list)) {
                if (!Read(Num(id), "NAME", t, &v)) return ZABCS_FAILED;
                if (v == name) return ZABCS_EXISTS;
            }
        }
    }
    if (add && (rc = ListInsertKey(kList, kList, folder->fid, t)) != ZABCS_OKAY) return rc;
    if ((rc = ConfirmedText(sec, "NAME", Fixed(folder->name, sizeof folder->name), t)) != ZABCS_OKAY)
        return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", Fixed(folder->desc, sizeof folder->desc), t)) != ZABCS_OKAY)
        return rc;
    if ((rc = Plain(sec, "ANN_SEARCH", Num(folder->search_type), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "FLDS_NUM", Num(folder->flds_num), t)) != ZABCS_OKAY) return rc;
    const char* ft = folfldTbl.c_str();
    for (ZabIndex i = 0; i < folder->flds_num; ++i) {
        const ZabFieldInfo& f = folder->flds[i];
        std::string fs = FieldSection(folder->fid, i);
        if ((rc = ConfirmedText(fs, "NAME", Fixed(f.name, sizeof f.name), ft)) != ZABCS_OKAY) return rc;
        if ((rc = PlainText(fs, "DESCRIPTION", Fixed(f.desc, sizeof f.desc), ft)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(fs, "TYPE", Num(f.type), ft)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(fs, "QUAL", Num(f.qual), ft)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(fs, "MAP_TYPE", Num(f.map_type), ft)) != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// fid, NAME, DESCRIPTION, ANN_SEARCH and FLDS_NUM of one folder.
ZabCS GetListInfo(ZabFid fid, ZabFolder* folder) {
    const char* t = folTbl.c_str();
    std::string sec = Num(fid), v;
    ZabCS rc = ZABCS_OKAY;
    // The fid is set even when a key is missing. A missing NAME or ANN_SEARCH makes the result
    // ZABCS_FAILED, but the remaining keys are still read.
    folder->fid = fid;
    if (Read(sec, "NAME", t, &v))
        CopyField(folder->name, sizeof folder->name, v);
    else
        rc = ZABCS_FAILED;
    CopyField(folder->desc, sizeof folder->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    long long n;
    if (ReadNumber(sec, "ANN_SEARCH", t, &n))
        folder->search_type = static_cast<ZabSearchType>(n);
    else
        rc = ZABCS_FAILED;
    n = ReadNumberOr(sec, "FLDS_NUM", t, 0);
    // Only counts from 1 to 65535 are taken over; 70000 or -1 becomes 0, which ZabDB_FolderGetInfo
    // then refuses.
    folder->flds_num = n > 0 && n <= 0xFFFF ? static_cast<ZabIndex>(n) : 0;
    return rc;
}

ZabCS GetFields(ZabFolder* folder) {
    const char* t = folfldTbl.c_str();
    // The zeroed array matters for cleanup: a failure part way leaves null default pointers in the
    // fields not yet read. The caller releases the array on failure too.
    folder->flds = static_cast<ZabFieldInfo*>(std::calloc(folder->flds_num, sizeof(ZabFieldInfo)));
    if (folder->flds == nullptr) return ZABCS_MEMORY;
    for (ZabIndex i = 0; i < folder->flds_num; ++i) {
        ZabFieldInfo& f = folder->flds[i];
        std::string sec = FieldSection(folder->fid, i), v;
        ZabCS rc = ZABCS_OKAY;
        long long n;
        if (Read(sec, "NAME", t, &v))
            CopyField(f.name, sizeof f.name, v);
        else
            rc = ZABCS_FAILED;
        CopyField(f.desc, sizeof f.desc, ReadOr(sec, "DESCRIPTION", t, ""));
        if (ReadNumber(sec, "TYPE", t, &n))
            f.type = static_cast<ZabFieldType>(n);
        else
            rc = ZABCS_FAILED;
        if (ReadNumber(sec, "QUAL", t, &n))
            f.qual = static_cast<ZabFieldTypeQual>(n);
        else
            rc = ZABCS_FAILED;
        if (ReadNumber(sec, "MAP_TYPE", t, &n))
            f.map_type = static_cast<ZabFieldMapType>(n);
        else
            rc = ZABCS_FAILED;
        // DESCRIPTION may be missing, but a field without its NAME, TYPE, QUAL or MAP_TYPE ends
        // the read of the whole folder.
        if (rc != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

}  // namespace

// Calls one for each listed fid, working from a copy of the list, so the callback may change the
// tables. Without a list the result is ZABCS_NOT_EXIST.
ZabCS keldbcat::ForEachFolder(const std::function<ZabCS(ZabFid)>& one) {
    std::string list;
    if (!Read(kList, kList, folTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
    ZabCS rc = ZABCS_OKAY;
    for (ZabIdLong fid : ListIds(list)) {
        rc = one(fid);
        // Only ZABCS_FAILED stops the walk. Other codes, such as ZABCS_NOT_EXIST from a folder the
        // callback has nothing to do in, let it go on, and the caller gets the code of the last
        // call.
        if (rc == ZABCS_FAILED) break;
    }
    return rc;
}

ZabCS ZabDB_FolderAdd(ZabServer* /*srvr*/, ZabFolder* folder) {
    try {
        ReadScope scope;
        return AddUpdate(true, folder);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderUpdate(ZabServer* /*srvr*/, ZabFolder* folder) {
    try {
        ReadScope scope;
        return AddUpdate(false, folder);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

// Takes the folder off the list first, so walks no longer meet it, then deletes its field sections
// and group maps. The folder's own section goes last because it holds FLDS_NUM and
// APPLICATION_GROUPS, which say what else to delete.
ZabCS ZabDB_FolderDelete(ZabServer* /*srvr*/, ZabFid fid) {
    try {
        const char* t = folTbl.c_str();
        std::string sec = Num(fid), v;
        if (!Read(kList, kList, t, &v)) return ZABCS_FAILED;
        ZabCS rc = ListRemoveKey(kList, kList, fid, t);
        if (rc != ZABCS_OKAY) return rc;
        long long n;
        if (!ReadNumber(sec, "FLDS_NUM", t, &n)) return ZABCS_FAILED;
        for (long long i = 0; i < n; ++i)
            if ((rc = DeleteSection(FieldSection(fid, static_cast<int>(i)), folfldTbl.c_str())) != ZABCS_OKAY)
                return rc;
        if (Read(sec, "APPLICATION_GROUPS", t, &v)) {
            // The section name has the form MapSection builds in keldbcat_folag.cpp: folder 7 with
            // group 12 is "7|12".
            for (ZabIdLong agid : ListIds(v))
                if ((rc = DeleteSection(Num(fid) + "|" + Num(agid), ag2folTbl.c_str())) != ZABCS_OKAY)
                    return rc;
        }
        return DeleteSection(sec, t);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderGetInfo(ZabServer* /*srvr*/, ZabFid fid, ZabId ugid, ZabFolder* folder) {
    if (folder == nullptr) return ZABCS_FAILED;
    try {
        ReadScope scope;
        // Cleared before anything can fail, so the cleanup below does not free a pointer the
        // caller left in the struct.
        folder->flds = nullptr;
        ZabCS rc = GetListInfo(fid, folder);
        if (rc == ZABCS_OKAY && folder->flds_num == 0) rc = ZABCS_FAILED;  // a folder has fields
        if (rc == ZABCS_OKAY) rc = GetFields(folder);
        if (rc == ZABCS_OKAY) rc = FolderGetIdFields(folder, ugid);
        if (rc != ZABCS_OKAY) {
            // No partial field array: the caller sees no fields at all.
            FolderFreeDefaults(folder);
            // FolderFreeDefaults walks flds up to flds_num, so it has to run before the array is
            // freed and the count is set to 0.
            std::free(folder->flds);
            folder->flds = nullptr;
            folder->flds_num = 0;
            // Only running out of memory keeps its own code; every other cause is reported as
            // ZABCS_FAILED.
            return rc == ZABCS_MEMORY ? rc : ZABCS_FAILED;
        }
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        // An exception skips the cleanup above, so the same steps are repeated here.
        FolderFreeDefaults(folder);
        std::free(folder->flds);
        folder->flds = nullptr;
        folder->flds_num = 0;
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderQuery(ZabServer* /*srvr*/, const char* folderWS, const char* agWS, ZabFolder* folder) {
    if (folder == nullptr) return ZABCS_FAILED;
    try {
        // folderWS is compared as a pointer with ZABDBP_NEXT; its text is not matched against
        // folder names. A fresh query loads the whole list into the cursor and then falls through
        // to return the first folder.
        if (folderWS != ZABDBP_NEXT && agWS == nullptr) {
            folderCursor.Reset();
            std::string list;
            if (!Read(kList, kList, folTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
            ZabCS rc = FillCursor(folderCursor, list);
            if (rc != ZABCS_OKAY) return rc;
        }
        const ZabIdLong* fid = folderCursor.Next();
        if (fid == nullptr) return ZABCS_NOT_EXIST;
        return GetListInfo(*fid, folder);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderQueryNext(ZabServer* srvr, ZabFolder* folder) {
    return ZabDB_FolderQuery(srvr, ZABDBP_NEXT, nullptr, folder);
}
