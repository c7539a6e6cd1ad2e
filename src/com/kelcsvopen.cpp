// Opening and closing folders of a session: the folder names, the open with its definition fetched
// once and its criteria model built once, the open-folder list and its walkers, and the close that
// keeps or frees what the folder holds.
#include <cstdlib>
#include <cstring>

#include "kelcsreq.h"
#include "kelcsvp.h"

// Closes the open documents of a folder; provided by the document operations when they are linked in.
extern void CsvCloseAllFolderDocs(CsvServer* pCsvServer, CsvFolder* pCsvFolder) __attribute__((weak));

namespace {

using Folder = _CommonServerInternalFolder;
using Server = _CommonServerInternalServer;
using OpenFolder = _CommonServerInternalOpenFolder;

constexpr ZabFolderIdPerms kSecondaryFolder = 0x100;

using OpenFolderExit = unsigned long (*)(unsigned long, char*);
using CloseFolderExit = unsigned long (*)(unsigned long);

Folder* FolderOf(const CsvFolder* cf) {
    return cf != nullptr ? static_cast<Folder*>(cf->Reserved) : nullptr;
}

CsvRtn Failed(Server* s, CsvMsgID id) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ACCESS);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

const char* Ids(const Server* s) {
    return s->Server.sec_id != nullptr ? s->Server.sec_id->ids : nullptr;
}

// The open-folder exit for folder f; a refusal becomes the result, the answer the folder's handle.
CsvRtn AskOpenExit(Server* s, Folder* f, CsvRtn r) {
    if (s->ExitLogonHandle <= 32 || pOpenFolderExit == nullptr) return r;
    const unsigned long answer = reinterpret_cast<OpenFolderExit>(
        reinterpret_cast<void (*)()>(pOpenFolderExit))(s->ExitLogonHandle, f->pZabFolderOrig->name);
    f->ExitHandle = static_cast<uint32_t>(answer);
    // 2: the exit does not serve this folder; above 32: its handle; anything else refuses.
    if (answer < 32 && answer != 2) return CsConvertExternalExitException(s, answer, s->ServerName);
    return r;
}

// Frees the model's parts and the folder's lists as a close with free memory does, keeping the
// definition: a failed build starts again at the next open.
void Discard(Folder* f) {
    DestroyHitInfos(f);
    DestroyNamedQs(f);
    DestroyCDROMs(f);
    CsFreeCritModel(f);
}

void Unlink(Server* s, Folder* f) {
    for (OpenFolder* o = s->pOpenFolderFirst; o != nullptr; o = o->pNext) {
        if (o->pFolder != f) continue;
        if (o->pPrev != nullptr)
            o->pPrev->pNext = o->pNext;
        else
            s->pOpenFolderFirst = o->pNext;
        if (o->pNext != nullptr)
            o->pNext->pPrev = o->pPrev;
        else
            s->pOpenFolderLast = o->pPrev;
        std::free(o);
        if (s->NumOpenFolders > 0) --s->NumOpenFolders;
        return;
    }
}

OpenFolder* EntryOf(const CsvFolder* cf) {
    Folder* f = FolderOf(cf);
    if (f == nullptr || f->pServerPrimary == nullptr) return nullptr;
    for (OpenFolder* o = f->pServerPrimary->pOpenFolderFirst; o != nullptr; o = o->pNext)
        if (o->pFolder == f) return o;
    return nullptr;
}

}  // namespace

// ======== Folder names ========

CsvNum CsvGetNumFolders(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return 0;
    CsvFolderQuery(pCsvServer);
    return LoggedOn(s) ? s->NumFolders : 0;
}

void CsvGetAllFolderNames(CsvServer* pCsvServer, CsvFolderName* pFolderNames) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr || pFolderNames == nullptr) return;
    CsvFolderQuery(pCsvServer);
    if (!LoggedOn(s)) return;
    CsvNum i = 0;
    for (Folder* f = s->pFolderFirst; f != nullptr; f = f->pNext, ++i) {
        pFolderNames[i].pName = f->pZabFolderOrig->name;
        pFolderNames[i].pDesc = f->pZabFolderOrig->desc;
        pFolderNames[i].Secondary =
            (f->pZabFolderOrig->id_info.id_perms & kSecondaryFolder) != 0 ? TRUE : FALSE;
    }
}

// ======== Open ========

CsvRtn CsvOpenFolder(CsvServer* pCsvServer, char* pName, CsvFolder** ppCsvFolder) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, {CSV_MSG_INVALID_FOLDER_NAME, nullptr, 0, nullptr}};
    if (ppCsvFolder != nullptr) *ppCsvFolder = nullptr;

    // 1. The folder of that exact name; a session that is not logged on has none.
    CsvFolderQuery(pCsvServer);
    Folder* f = nullptr;
    if (LoggedOn(s) && pName != nullptr)
        for (f = s->pFolderFirst; f != nullptr; f = f->pNext)
            if (std::strcmp(f->pZabFolderOrig->name, pName) == 0) break;
    if (f == nullptr) return Failed(s, CSV_MSG_INVALID_FOLDER_NAME);

    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ACCESS);
    // 2. A model built before: reopened as it is.
    if (f->pCsvFolder != nullptr) {
        if (!f->Open) {
            r = AskOpenExit(s, f, r);
            if (r.RC != CSV_RC_OKAY) return r;
            AddToOpenFolders(f);
            if (!f->Open) return CsConvertExternalExitException(s, 5, nullptr);
        }
        if (ppCsvFolder != nullptr) *ppCsvFolder = f->pCsvFolder;
        return r;
    }

    // 3. The definition, once per session.
    if (f->pZabFolder == nullptr) {
        ZabFolder* def = nullptr;
        const ZabCS rc = ZabCS_FolderGetInfo(&s->Server, f->pZabFolderOrig->fid, Ids(s), &def);
        r = CsConvertReturnCode(s, rc, ACTIVITY_FOLDER_ACCESS);
        if (r.RC != CSV_RC_OKAY) {
            if (def != nullptr) ZabCS_FolderFree(def);
            return r;
        }
        f->pZabFolder = def;
    }
    if (f->pZabFolder == nullptr) return Failed(s, CSV_MSG_INVALID_FOLDER_NAME);

    // 4. A folder without application groups has nothing to search.
    if (OpenFolderWithApplGroups && f->pZabFolder->appl_grp_num == 0)
        return Failed(s, CSV_MSG_NO_APPL_GROUPS);

    // 5. The model, the folder's lists from nothing, and the session's hit list of the folder.
    auto* cf = static_cast<CsvFolder*>(std::calloc(1, sizeof(CsvFolder)));
    if (cf == nullptr) return CsConvertExternalExitException(s, 5, nullptr);
    DestroyHitInfos(f);
    DestroyNamedQs(f);
    DestroyCDROMs(f);
    cf->Reserved = f;
    f->pCsvFolder = cf;
    f->ExitHandle = 0;
    if (CsAllocateHitInfo(s, f) == nullptr) {
        Discard(f);
        return CsConvertExternalExitException(s, 5, nullptr);
    }

    // 6. The criteria; a failed segment query leaves no model behind.
    r = CsBuildCritModel(s, f);
    if (r.RC != CSV_RC_OKAY) {
        Discard(f);
        return r;
    }
    if (ppCsvFolder != nullptr) *ppCsvFolder = cf;

    // 7. The folder's named queries, when the user may see them.
    if (NamedQueriesSupported && CsvPermToRetrieveNQs(cf)) {
        s->pFolderCallback = f;
        const ZabCS rc = ZabCS_NamedQueryQuery(&s->Server, f->pZabFolder->fid, FolderNamedQCallback);
        r = CsConvertReturnCode(s, rc, ACTIVITY_NQ_ACCESS);
        if (r.RC != CSV_RC_OKAY) return r;
    }

    // 8, 9. The exit, then the open-folder list.
    r = AskOpenExit(s, f, r);
    if (r.RC != CSV_RC_OKAY) return r;
    AddToOpenFolders(f);
    if (!f->Open) return CsConvertExternalExitException(s, 5, nullptr);
    return r;
}

// ======== Close ========

void CsvCloseFolder(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvBool FreeMemory) {
    Folder* f = FolderOf(pCsvFolder);
    Server* s = CsServerOf(pCsvServer);
    if (f == nullptr) return;
    if (s == nullptr) s = f->pServerPrimary;
    if (s == nullptr || f->pCsvFolder != pCsvFolder) return;

    if (f->Open) {
        if (CsvCloseAllFolderDocs != nullptr) CsvCloseAllFolderDocs(&s->UserServer, pCsvFolder);
        CsDestroyHits(s, f);
        f->Open = FALSE;
        Unlink(s, f);
        if (pFolderDestructExit != nullptr) pFolderDestructExit(pCsvFolder);
        if (f->ExitHandle > 32 && pCloseFolderExit != nullptr)
            reinterpret_cast<CloseFolderExit>(reinterpret_cast<void (*)()>(pCloseFolderExit))(f->ExitHandle);
    }
    if (!FreeMemory) return;

    // The session's lists are fetched again on their next use. The user views stay while a
    // document (of any folder) is open, since documents point into them; the logoff frees them.
    DestroyPrinters(s);
    DestroyPrtOpts(s);
    if (s->pDocFirst == nullptr) DestroyUserViews(s);
    DestroyStorageSets(s);
    CsFreeFolderHoldings(f);
}

void CsvCloseAllOpenFolders(CsvServer* pCsvServer, CsvBool FreeMemory) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    for (Folder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        if (f->Open && f->pCsvFolder != nullptr) CsvCloseFolder(pCsvServer, f->pCsvFolder, FreeMemory);
}

// ======== The open-folder list ========

CsvNum CsvGetNumOpenFolders(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumOpenFolders : 0;
}

CsvFolder* CsvGetFirstOpenFolder(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr || s->NumOpenFolders == 0 || s->pOpenFolderFirst == nullptr) return nullptr;
    return s->pOpenFolderFirst->pFolder->pCsvFolder;
}

CsvFolder* CsvGetLastOpenFolder(CsvServer* pCsvServer) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr || s->NumOpenFolders == 0 || s->pOpenFolderLast == nullptr) return nullptr;
    return s->pOpenFolderLast->pFolder->pCsvFolder;
}

CsvFolder* CsvGetNextOpenFolder(CsvFolder* pCsvFolder) {
    OpenFolder* o = EntryOf(pCsvFolder);
    return o != nullptr && o->pNext != nullptr ? o->pNext->pFolder->pCsvFolder : nullptr;
}

CsvFolder* CsvGetPrevOpenFolder(CsvFolder* pCsvFolder) {
    OpenFolder* o = EntryOf(pCsvFolder);
    return o != nullptr && o->pPrev != nullptr ? o->pPrev->pFolder->pCsvFolder : nullptr;
}

// ======== Folder texts ========

char* CsvGetFolderName(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    if (f == nullptr) return nullptr;
    return f->pZabFolder != nullptr ? f->pZabFolder->name : f->pZabFolderOrig->name;
}

char* CsvGetFolderDescription(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    if (f == nullptr) return nullptr;
    return f->pZabFolder != nullptr ? f->pZabFolder->desc : f->pZabFolderOrig->desc;
}

char* CsvGetFirstApplGroupNameForFolder(CsvFolder* pCsvFolder) {
    Folder* f = FolderOf(pCsvFolder);
    if (f == nullptr || f->pZabFolder == nullptr || f->pZabFolder->appl_grp_num == 0 ||
        f->pZabFolder->appl_grps == nullptr)
        return nullptr;
    return f->pZabFolder->appl_grps[0].name;
}

char* CsvGetFirstApplGrpName(CsvFolder* pCsvFolder) {
    return CsvGetFirstApplGroupNameForFolder(pCsvFolder);
}
