// Folder administration: the permission entries of a folder (fetched once, each with the view of
// the folder its id has), the copies of a folder, of its entries and of its application-group
// mapping to another server, and the release of the logon's folder list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelcsreq.h"
#include "kelcsvgrpp.h"

namespace {

using Folder = _CommonServerInternalFolder;
using Perms = _CommonServerInternalFolderPerms;
using Session = _CommonServerInternalServer;

// Turns public folder handles into server requests by following their Reserved pointer to the
// internal records, and hands each request's outcome back as a CsvRtn. Entries hang in a list off
// their folder and folders in a list off the session, so release runs from the inside out: views,
// entries, folders. In the exports the session is the target, while the folder and entry to be
// copied come from the source. What must differ on the target (fid, user or group id) is set in
// stack copies or looked up, and the source records stay as they are.
constexpr ZabId LastUserId = 79999;

// Gives null both for a null handle and for one whose Reserved is null, so callers need a single
// test before they use the record.
Folder* FolderOf(CsvFolder* pCsvFolder) {
    return pCsvFolder != nullptr ? static_cast<Folder*>(pCsvFolder->Reserved) : nullptr;
}

Perms* PermsOf(CsvFolderPerms* pCsvFolderPerms) {
    return pCsvFolderPerms != nullptr ? static_cast<Perms*>(pCsvFolderPerms->Reserved) : nullptr;
}

// An entry owns its id row and, once CsvGetIdFolderFields has run, the folder view; both go before
// the node that holds their pointers. Passed to CsListTruncate wherever entries are dropped.
void FreePerms(Perms* e) {
    ZabCS_FolderIdFree(e->pId_Info);
    if (e->pZabFolder != nullptr) ZabCS_FolderFree(e->pZabFolder);
    free(e);
}

// The fid the folder has on its server: that of the folder-list row, else of the definition.
ZabFid FolderFid(const Folder* f) {
    if (f->pZabFolderOrig != nullptr) return f->pZabFolderOrig->fid;
    return f->pZabFolder != nullptr ? f->pZabFolder->fid : 0;
}

// The id that stands for the entry's id on the target: a user's uid up to 79999, else a group's
// gid; false when the entry does not name the one it needs.
bool TargetId(ZabId id, CsvUser* pCsvUser, CsvGroup* pCsvGroup, ZabId* out) {
    // The boundary is inclusive: 79999 still needs a user, 80000 needs a group. A handle without
    // its server record is refused here, so no uid or gid is read from an empty one.
    if (id <= LastUserId) {
        if (CsUserOf(pCsvUser) == nullptr || CsUserOf(pCsvUser)->pZabUser == nullptr) return false;
        *out = static_cast<ZabId>(CsvGetUserUID(pCsvUser));
    } else {
        if (CsGroupOf(pCsvGroup) == nullptr || CsGroupOf(pCsvGroup)->pZabGroup == nullptr) return false;
        *out = static_cast<ZabId>(CsvGetGroupGID(pCsvGroup));
    }
    return true;
}

}  // namespace

// Appends the entries to the folder's list at most once until they are freed. A folder with no
// entries counts as fetched too, because the flag and not the list decides whether to ask again.
CsvRtn CsvFolderPermsQuery(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    Session* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    if (s == nullptr) return CsAdmNoSession();
    if (f == nullptr || f->pZabFolder == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The request below is given only a fid and the row function, so the folder being filled has
    // to be noted in the session before the call.
    s->pFolderCallback = f;
    if (f->FolderPermsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ID_QUERY);
    // The list's tail before the request. If the request fails, rows that arrived after it are cut
    // off again, and since the flag stays FALSE the next call starts afresh without duplicates.
    Perms* mark = f->pFolderPermsLast;
    CsvRtn r =
        CsConvertReturnCode(s, ZabCS_FolderIdQuery(&s->Server, f->pZabFolder->fid, FolderPermsCallback),
                            ACTIVITY_FOLDER_ID_QUERY);
    if (r.RC == CSV_RC_OKAY)
        f->FolderPermsRetrieved = TRUE;
    else
        CsListTruncate(f->pFolderPermsFirst, f->pFolderPermsLast, mark, FreePerms);
    return r;
}

// The result is the public part embedded in the list node, not a copy. It dangles once
// CsvFolderPermsFree or CsvDestroyFoldersList has released the entries.
CsvFolderPerms* CsvGetFirstFolderPerms(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    return f != nullptr && f->pFolderPermsFirst != nullptr ? &f->pFolderPermsFirst->aCsvFolderPerms : nullptr;
}

CsvFolderPerms* CsvGetNextFolderPerms(CsvFolderPerms* pCsvFolderPerms) {
    Perms* e = PermsOf(pCsvFolderPerms);
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvFolderPerms : nullptr;
}

CsvFolderIdPerms CsvGetFolderPermsIdPerms(CsvFolderPerms* pCsvFolderPerms) {
    Perms* e = PermsOf(pCsvFolderPerms);
    if (e == nullptr || e->pId_Info == nullptr) return 0;
    const unsigned p = e->pId_Info->id_perms;
    // Bits 0x2 and 0x4 are reported as a pair: either one set yields both. For example 0x12 keeps
    // 0x10 through the mask, then gains 0x6 and comes out as 0x16. Bits above 0x1FF are dropped.
    unsigned out = p & 0x1F9u;
    if ((p & 0x6u) != 0) out |= 0x6u;
    return static_cast<CsvFolderIdPerms>(out);
}

long CsvGetFolderPermsIdHits(CsvFolderPerms* pCsvFolderPerms) {
    Perms* e = PermsOf(pCsvFolderPerms);
    return e != nullptr && e->pId_Info != nullptr ? e->pId_Info->hits : 0;
}

CsvBool CsvIdHasFolderFields(CsvFolderPerms* pCsvFolderPerms) {
    Perms* e = PermsOf(pCsvFolderPerms);
    return e != nullptr && e->pId_Info != nullptr && (e->pId_Info->id_perms & 0x10) != 0 ? TRUE : FALSE;
}

// Asks for the folder as the entry's id sees it and keeps the answer in the entry, where the
// per-entry field accessors read it. Calling it again refreshes the view.
CsvRtn CsvGetIdFolderFields(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms) {
    Session* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    Perms* e = PermsOf(pCsvFolderPerms);
    if (s == nullptr) return CsAdmNoSession();
    if (f == nullptr || e == nullptr || e->pId_Info == nullptr)
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // A remote server gets the id list in the form it has always been sent; the local server reads
    // the plain form of its own security records.
    char ids[100];
    // For id 1234 the local form is "IN (1234)" and the remote one " IN  ( 1234 ) ", spaces
    // included.
    if (s->Server.con_info.type == ZAB_CONNECT_TYPE_LOCAL)
        snprintf(ids, sizeof ids, "IN (%ld)", static_cast<long>(e->pId_Info->id));
    else
        snprintf(ids, sizeof ids, "%s%s%ld%s", " IN ", " ( ", static_cast<long>(e->pId_Info->id), " ) ");
    ZabFolder* view = nullptr;
    CsvRtn r = CsConvertReturnCode(s, ZabCS_FolderGetInfo(&s->Server, FolderFid(f), ids, &view),
                                   ACTIVITY_FOLDER_ACCESS);
    if (r.RC == CSV_RC_OKAY && view != nullptr) {
        // The older view is released only once its replacement is in hand, so a failed refresh
        // leaves the entry with the view it had.
        if (e->pZabFolder != nullptr) ZabCS_FolderFree(e->pZabFolder);
        e->pZabFolder = view;
    } else if (view != nullptr) {
        // A view delivered along with a failing code has no owner yet and would leak if not freed
        // here.
        ZabCS_FolderFree(view);
    }
    return r;
}

// The flag must fall together with the list; if it stayed TRUE, CsvFolderPermsQuery would report
// success over an empty list and never fetch again.
void CsvFolderPermsFree(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    if (f == nullptr) return;
    CsListTruncate(f->pFolderPermsFirst, f->pFolderPermsLast, static_cast<Perms*>(nullptr), FreePerms);
    f->FolderPermsRetrieved = FALSE;
}

CsvRtn CsvFolderExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    Session* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    if (s == nullptr) return CsAdmNoSession();
    if (f == nullptr || f->pZabFolder == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // A shallow copy: the request only reads the fields it shares with the definition.
    ZabFolder copy = *f->pZabFolder;
    // The source's fid and group mapping mean nothing on the target. Clearing the pointers touches
    // only the stack copy; the definition still owns the arrays, so the copy must never go to
    // ZabCS_FolderFree.
    copy.fid = 0;
    copy.appl_grp_num = 0;
    copy.appl_grps = nullptr;
    copy.appl_flds = nullptr;
    // With entries fetched, permissions and hits come from the first one, under id 0. Without them
    // the copy keeps the id_info of the definition.
    if (f->pFolderPermsFirst != nullptr && f->pFolderPermsFirst->pId_Info != nullptr) {
        copy.id_info.id = 0;
        copy.id_info.id_perms = f->pFolderPermsFirst->pId_Info->id_perms;
        copy.id_info.hits = f->pFolderPermsFirst->pId_Info->hits;
    }
    return CsConvertReturnCode(s, ZabCS_FolderAdd(&s->Server, &copy), ACTIVITY_FOLDER_ADD);
}

// Adds one entry in three steps: translate its id, build the record from its view (or from the
// name alone), then find the target folder by name for the fid. All checks on the input come
// before the first request.
CsvRtn CsvFolderPermsExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms) {
    Session* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    Perms* e = PermsOf(pCsvFolderPerms);
    if (s == nullptr) return CsAdmNoSession();
    if (f == nullptr || f->pZabFolder == nullptr || e == nullptr || e->pId_Info == nullptr)
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    ZabId id = 0;
    if (!TargetId(e->pId_Info->id, pCsvFolderPerms->pCsvUser, pCsvFolderPerms->pCsvGroup, &id))
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    ZabFolder rec{};
    if (e->pZabFolder != nullptr) {
        rec = *e->pZabFolder;
        rec.appl_grp_num = 0;
        rec.appl_grps = nullptr;
        rec.appl_flds = nullptr;
    } else {
        memcpy(rec.name, f->pZabFolder->name, sizeof rec.name);
    }
    // The entry belongs to the folder of the same name on the target: a fid of the source server
    // would name another folder there, or none.
    CsvRtn r = CsvFolderQueryByName(pCsvServer, f->pZabFolder->name);
    if (r.RC != CSV_RC_OKAY) return r;
    const Folder* there = nullptr;
    // The query may have added the folder to the session's list or found it there already, so the
    // list is searched for the exact, case-sensitive name.
    for (const Folder* n = s->pFolderFirst; n != nullptr && there == nullptr; n = n->pNext)
        if (n->pZabFolderOrig != nullptr && strcmp(n->pZabFolderOrig->name, f->pZabFolder->name) == 0)
            there = n;
    // Reached even after a good return code: CsvFolderQueryByName does nothing when the session is
    // not logged on, and then the list need not hold the folder.
    if (there == nullptr) return CsAdmRefused(s, CSV_MSG_INVALID_FOLDER_NAME);
    rec.fid = FolderFid(there);
    rec.id_info.id = id;
    rec.id_info.id_perms = e->pId_Info->id_perms;
    rec.id_info.hits = e->pId_Info->hits;
    // The entry's own row is never touched: the translated id travels in the copy alone.
    return CsConvertReturnCode(s, ZabCS_FolderIdAdd(&s->Server, &rec, id), ACTIVITY_FOLDER_ID_ADD);
}

// Takes the field mapping from row ApplGroupNum of the source folder, but the fid from the import
// folder and the agid from the group passed in. With two groups mapped, only 0 and 1 are valid row
// numbers.
CsvRtn CsvApplGroupToFolderExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolder* pCsvImportFolder,
                                  CsvApplGroup* pCsvApplGroup, CsvNum ApplGroupNum) {
    Session* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    Folder* to = FolderOf(pCsvImportFolder);
    _CommonServerInternalApplGroup* g = CsApplGroupOf(pCsvApplGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (f == nullptr || f->pZabFolder == nullptr || to == nullptr || g == nullptr ||
        g->pZabApplGroup == nullptr || f->pZabFolder->appl_flds == nullptr || ApplGroupNum < 0 ||
        ApplGroupNum >= static_cast<CsvNum>(f->pZabFolder->appl_grp_num))
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    return CsConvertReturnCode(
        s,
        ZabCS_FolderApplGroupAdd(&s->Server, FolderFid(to), g->pZabApplGroup->agid, 0,
                                 f->pZabFolder->flds_num, f->pZabFolder->appl_flds[ApplGroupNum]),
        ACTIVITY_FOLDER_APPLGROUP_ADD);
}

CsvNum CsvGetNumApplGroupsInFolder(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    return f != nullptr && f->pZabFolder != nullptr ? f->pZabFolder->appl_grp_num : 0;
}

char* CsvGetApplGroupNameFromFolder(CsvFolder* pCsvFolder, CsvNum ApplGroupNum) {
    Folder* f = FolderOf(pCsvFolder);
    if (f == nullptr || f->pZabFolder == nullptr || f->pZabFolder->appl_grps == nullptr || ApplGroupNum < 0 ||
        ApplGroupNum >= static_cast<CsvNum>(f->pZabFolder->appl_grp_num))
        return nullptr;
    return f->pZabFolder->appl_grps[ApplGroupNum].name;
}

// Drops the entries of every listed folder but keeps the folders themselves, so they can be
// queried again afterwards.
void CsFreeFolderAdmin(_CommonServerInternalServer* pServer) {
    if (pServer == nullptr) return;
    for (Folder* f = pServer->pFolderFirst; f != nullptr; f = f->pNext) {
        CsListTruncate(f->pFolderPermsFirst, f->pFolderPermsLast, static_cast<Perms*>(nullptr), FreePerms);
        f->FolderPermsRetrieved = FALSE;
    }
}

void CsvDestroyFoldersList(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    // Must come before the loop, since the entries can be reached only through the folder nodes
    // freed there.
    CsFreeFolderAdmin(s);
    for (Folder* f = s->pFolderFirst; f != nullptr;) {
        // The successor is read before the node is freed. Every folder handle, entry and name
        // pointer obtained from this list is invalid after the loop.
        Folder* next = f->pNext;
        DestroyNamedQs(f);
        DestroyCDROMs(f);
        if (f->pZabFolder != nullptr) ZabCS_FolderFree(f->pZabFolder);
        free(f->pCsvFolder);
        ZabCS_FolderFree(f->pZabFolderOrig);
        free(f);
        f = next;
    }
    // The noted callback folder is among those just freed, so it is cleared too. An empty
    // pFolderFirst is also what lets CsvFolderQuery fetch the list anew.
    s->pFolderFirst = s->pFolderLast = s->pFolderCallback = nullptr;
    for (_CommonServerInternalOpenFolder* o = s->pOpenFolderFirst; o != nullptr;) {
        _CommonServerInternalOpenFolder* next = o->pNext;
        free(o);
        o = next;
    }
    s->pOpenFolderFirst = s->pOpenFolderLast = nullptr;
    s->NumFolders = 0;
    s->NumOpenFolders = 0;
}
