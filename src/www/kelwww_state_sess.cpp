// The session between requests: the server session image, the folder list and the open folder in
// the state files of the cache directory, and the open-document image. Every image is written at
// its exact length and read back with the file's length; one that the client services refuse
// (short, changed, another user's) makes the state not restorable, and the command logs on anew.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "kelcsv.h"
#include "kelwww.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"

namespace {

constexpr unsigned kRowNoMemory = 217;  // 1109 "Unable to allocate enough memory."
constexpr unsigned kRowNoFile = 220;    // 1112 "Unable to open the file: %1$s"

void NoMemory(SESSION* pSession) {
    int line = 604;
    CsvMsgData subs[2] = {{const_cast<char*>("kelcomm"), CSV_STRING}, {&line, CSV_INT}};
    char fmt[KELWWW_MSG_SIZE], text[KELWWW_MSG_SIZE];
    CmGuiFormatString(kRowNoMemory, 0, subs, 2, fmt, text, nullptr);
    if (pSession->pOutDrv != nullptr) pSession->pOutDrv->addItem("%s<br>\n", KelWWW_HtmlText(text).c_str());
}

void NotWritten(SESSION* pSession, const char* filename, int err) {
    CsvMsgData sub = {const_cast<char*>(filename), CSV_STRING};
    char fmt[KELWWW_MSG_SIZE], text[KELWWW_MSG_SIZE];
    CmGuiFormatString(kRowNoFile, 0, &sub, 1, fmt, text, nullptr);
    if (pSession->pOutDrv != nullptr) {
        pSession->pOutDrv->addItem("%s<br>\n", KelWWW_HtmlText(text).c_str());
        pSession->pOutDrv->addItem("errno: %d\n", err);
    }
}

// An image made by save at the exact length it reports.
template <class Save>
bool MakeImage(Save save, std::vector<char>& out) {
    const CsvNum n = save(nullptr, 0);
    if (n <= 0) return false;
    try {
        out.assign(static_cast<size_t>(n), '\0');
    } catch (...) {
        return false;
    }
    return save(out.data(), n) == n;
}

// Writes one image, reporting a failure in the page; false when it was not written.
bool WriteImage(CONFIG* pConfig, SESSION* pSession, const char* filename, const std::vector<char>& image) {
    errno = 0;
    if (WriteDataToFile(pConfig, pSession, filename, image.data(), image.size())) return true;
    NotWritten(pSession, filename, errno != 0 ? errno : EIO);
    return false;
}

// The restored session must be the one the request names: server, port and user.
bool SameSession(SESSION* pSession, CsvServer* server) {
    ZabServer* z = CsvGetSpecialServerInfo(server);
    if (z == nullptr || strcasecmp(z->name, pSession->szServer) != 0) return false;
    if (z->con_info.type != ZAB_CONNECT_TYPE_LOCAL && z->con_info.u.net.u.tcpip.port != pSession->iPort)
        return false;
    return true;
}

bool Upper(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return true;
}

// The CacheUserIDs rule: the user must be listed (exactly, or upper-cased on both sides when the
// server folds user ids); an empty list lists nobody.
bool UserCached(CONFIG* pConfig, SESSION* pSession, CsvServer* server) {
    const bool sensitive = CsvGetUseridCaseSensitivity(server) != FALSE;
    std::string user = pSession->szUser;
    if (!sensitive) Upper(user);
    std::string list;
    if (pConfig->thread_mutex != nullptr) ZabOS_WaitForMutex(pConfig->thread_mutex);
    list = pConfig->szUserIDCacheList;
    if (pConfig->thread_mutex != nullptr) ZabOS_ReleaseMutex(pConfig->thread_mutex);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string entry = list.substr(pos, comma - pos);
        if (!sensitive) Upper(entry);
        if (!entry.empty() && entry == user) return true;
        pos = comma + 1;
    }
    return false;
}

}  // namespace

bool CS_SaveState(CONFIG* pConfig, SESSION* pSession, int RestoreState, CsvFolder* pFolder) {
    if (pConfig == nullptr || pSession == nullptr || pSession->csv.pServer == nullptr) return false;
    CsvServer* server = pSession->csv.pServer;
    char filename[KELWWW_PATH_SIZE];
    std::vector<char> image;
    if ((RestoreState & 1) != 0) {
        // The saved session keeps only the password's one-way verifier.
        CsvSetPassword(server, pSession->szPassword);
        if (!MakeImage([&](char* b, CsvNum n) { return CsvSaveServer(server, b, n); }, image)) {
            NoMemory(pSession);
            return false;
        }
        if (!Util_GetServerFilename(pConfig, pSession, filename) ||
            !WriteImage(pConfig, pSession, filename, image))
            return false;
        if (!MakeImage([&](char* b, CsvNum n) { return CsvSaveFolderNames(server, b, n); }, image)) {
            NoMemory(pSession);
            return false;
        }
        if (!Util_GetFoldernamesFilename(pConfig, pSession, filename) ||
            !WriteImage(pConfig, pSession, filename, image))
            return false;
    }
    if ((RestoreState & 2) != 0 && pFolder != nullptr) {
        if (!MakeImage([&](char* b, CsvNum n) { return CsvSaveFolder(b, pFolder, n); }, image)) {
            NoMemory(pSession);
            return false;
        }
        if (!Util_GetFolderFilename(pConfig, pSession, filename) ||
            !WriteImage(pConfig, pSession, filename, image))
            return false;
    }
    return true;
}

int CS_RestoreState(CONFIG* pConfig, SESSION* pSession, CsvFolder** ppFolder, bool passwd_from_URL) {
    if (pConfig == nullptr || pSession == nullptr) return 3;
    char filename[KELWWW_PATH_SIZE];
    time_t srv_time = 0;
    size_t size = 0;
    if (!Util_GetServerFilename(pConfig, pSession, filename)) return 3;
    char* image = ReadDataFromFile(pConfig, pSession, filename, &srv_time, &size, true);
    if (image == nullptr) return 3;
    CsvServer* server = size <= INT32_MAX
                            ? CsvRestoreServer(image, static_cast<CsvNum>(size), pSession->szServer,
                                               pSession->szUser, &pWWWIconvStartupHandle)
                            : nullptr;
    free(image);
    auto fail = [&] {
        if (server != nullptr) CsvLogoff(server, FALSE);
        pSession->csv.pServer = nullptr;
        return 3;
    };
    if (server == nullptr || !SameSession(pSession, server) || CsvServerHasTimedout(server) ||
        CsvComparePassword(server, pSession->szPassword) != 0 ||
        (passwd_from_URL && !pSession->bReuseSavedState && !UserCached(pConfig, pSession, server)))
        return fail();
    pSession->csv.pServer = server;
    if (!Util_GetFoldernamesFilename(pConfig, pSession, filename)) return fail();
    image = ReadDataFromFile(pConfig, pSession, filename, nullptr, &size, true);
    const bool listed = image != nullptr && size <= INT32_MAX &&
                        CsvRestoreFolderList(server, image, static_cast<CsvNum>(size)) != FALSE;
    free(image);
    if (!listed) return fail();
    if (ppFolder == nullptr) return 0;
    *ppFolder = nullptr;
    time_t fld_time = 0;
    if (!Util_GetFolderFilename(pConfig, pSession, filename)) return 2;
    image = ReadDataFromFile(pConfig, pSession, filename, &fld_time, &size, true);
    // A folder saved before the session it would join is not mixed with it.
    if (image != nullptr && fld_time >= srv_time && size <= INT32_MAX)
        *ppFolder = CsvRestoreFolder(server, image, static_cast<CsvNum>(size));
    free(image);
    return *ppFolder != nullptr ? 0 : 2;
}

bool CS_SaveCsvDocument(CONFIG* pConfig, SESSION* pSession, bool bLargeObject, const char* docname,
                        CsvDoc* pCsvDoc) {
    if (pConfig == nullptr || pSession == nullptr || pSession->csv.pServer == nullptr || pCsvDoc == nullptr)
        return false;
    char filename[KELWWW_PATH_SIZE];
    if (!Util_GetDocCacheFilename(pConfig, pSession, docname, "idoc", filename)) return false;
    CsvServer* server = pSession->csv.pServer;
    std::vector<char> doc, lo;
    if (!MakeImage([&](char* b, CsvNum n) { return CsvSaveDoc(server, b, pCsvDoc, n); }, doc)) return false;
    if (bLargeObject && !MakeImage([&](char* b, CsvNum n) { return CsvSaveLargeObject(pCsvDoc, b, n); }, lo))
        return false;  // no file rather than a document without its descriptor
    try {
        doc.insert(doc.end(), lo.begin(), lo.end());
    } catch (...) {
        return false;
    }
    return WriteImage(pConfig, pSession, filename, doc);
}

bool CS_RestoreCsvDocument(CONFIG* pConfig, SESSION* pSession, bool bLargeObject, const char* docname,
                           CsvFolder* pCsvFolder, CsvHit* pCsvHit, CsvDoc** ppCsvDoc) {
    if (ppCsvDoc != nullptr) *ppCsvDoc = nullptr;
    if (pConfig == nullptr || pSession == nullptr || pSession->csv.pServer == nullptr || ppCsvDoc == nullptr)
        return false;
    char filename[KELWWW_PATH_SIZE];
    if (!Util_GetDocCacheFilename(pConfig, pSession, docname, "idoc", filename)) return false;
    size_t size = 0;
    char* file = ReadDataFromFile(pConfig, pSession, filename, nullptr, &size, true);
    if (file == nullptr) return false;
    bool ok = size <= INT32_MAX;
    const CsvNum total = static_cast<CsvNum>(size);
    // The document image, then (when saved) the large-object image, each with its own length.
    const CsvNum first = ok ? CsvGetStateImageLength(file, total) : 0;
    ok = first > 0 &&
         (!bLargeObject || CsvGetStateImageLength(file + first, total - first) == total - first) &&
         (bLargeObject || first == total);
    CsvDoc* doc = ok ? CsvRestoreDoc(pSession->csv.pServer, file, first, pCsvFolder, 0, pCsvHit) : nullptr;
    if (doc != nullptr && bLargeObject && !CsvRestoreLargeObject(doc, file + first, total - first)) {
        // Not the document it was saved as: nothing of it stays.
        CsvDiscardRestoredDoc(doc);
        doc = nullptr;
    }
    free(file);
    *ppCsvDoc = doc;
    return doc != nullptr;
}
