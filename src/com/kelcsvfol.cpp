// The session's folder list: the folders the user may open, fetched once, sorted by name case-blind
// with equal names in arrival order.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "kelcsreq.h"
#include "kelcsvp.h"

namespace {

// Row function of the folder query: keeps the row in a new node of the session's list.
int FolderQueryCallback(void* pri, ZabFolder* pZabFolder) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    auto* node = static_cast<_CommonServerInternalFolder*>(calloc(1, sizeof(_CommonServerInternalFolder)));
    if (node == nullptr) {
        ZabCS_FolderFree(pZabFolder);
        return 0;
    }
    node->pZabFolderOrig = pZabFolder;
    node->pServerPrimary = s;
    const char* name = pZabFolder->name;
    if (s->pFolderLast == nullptr || strcasecmp(s->pFolderLast->pZabFolderOrig->name, name) <= 0) {
        node->pPrev = s->pFolderLast;
        if (s->pFolderLast != nullptr)
            s->pFolderLast->pNext = node;
        else
            s->pFolderFirst = node;
        s->pFolderLast = node;
    } else {
        _CommonServerInternalFolder* at = s->pFolderFirst;
        while (strcasecmp(at->pZabFolderOrig->name, name) <= 0) at = at->pNext;
        node->pNext = at;
        node->pPrev = at->pPrev;
        if (at->pPrev != nullptr)
            at->pPrev->pNext = node;
        else
            s->pFolderFirst = node;
        at->pPrev = node;
    }
    s->NumFolders++;
    return 0;
}

bool Listed(const _CommonServerInternalServer* s, const char* pName);

// Row function of a query by name: keeps only the asked folder, once. A server that lists more
// than the condition asks (a local one lists every folder) must not grow the list on each call.
// The row function's context is the session record, so the asked name rides in the thread.
thread_local const char* AskedName = nullptr;

int FolderByNameCallback(void* pri, ZabFolder* pZabFolder) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    if (AskedName == nullptr || strcmp(pZabFolder->name, AskedName) != 0 || Listed(s, AskedName)) {
        ZabCS_FolderFree(pZabFolder);
        return 0;
    }
    return FolderQueryCallback(s, pZabFolder);
}

// The result of a call that had nothing to do.
CsvRtn Nothing(_CommonServerInternalServer* s) {
    return s != nullptr ? CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_FOLDER_ACCESS) : CsvRtn{};
}

bool Listed(const _CommonServerInternalServer* s, const char* pName) {
    for (const _CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        if (strcmp(f->pZabFolderOrig->name, pName) == 0) return true;
    return false;
}

const char* Ids(const _CommonServerInternalServer* s) {
    return s->Server.sec_id != nullptr ? s->Server.sec_id->ids : nullptr;
}

}  // namespace

CsvRtn CsvFolderQuery(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr || !LoggedOn(s) || s->pFolderFirst != nullptr || !FoldersSupported) return Nothing(s);
    ZabCS rc = ZabCS_FolderQuery(&s->Server, Ids(s), nullptr, nullptr, 3, nullptr, FolderQueryCallback);
    return CsConvertReturnCode(s, rc, ACTIVITY_FOLDER_ACCESS);
}

CsvRtn CsvFolderQueryByName(CsvServer* pCsvServer, char* pName) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr || !LoggedOn(s) || pName == nullptr) return Nothing(s);
    if (Listed(s, pName)) return Nothing(s);
    // The name goes into the condition as a quoted literal: each quote inside it doubled.
    std::string cond = " IN  ( '";
    for (const char* p = pName; *p != '\0'; p++) {
        cond += *p;
        if (*p == '\'') cond += '\'';
    }
    cond += "' ) ";
    AskedName = pName;
    ZabCS rc = ZabCS_FolderQuery(&s->Server, Ids(s), nullptr, cond.c_str(), 3, nullptr, FolderByNameCallback);
    AskedName = nullptr;
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_FOLDER_ACCESS);
    // Unknown to the server (or not the user's) unless the query brought that very folder.
    if (r.RC == CSV_RC_OKAY && !Listed(s, pName)) {
        r.RC = CSV_RC_MISC_ERROR;
        r.Msg.ID = CSV_MSG_INVALID_FOLDER_NAME;
    }
    return r;
}
