// Names of the session state and cache files, and the document cache: retrieved documents, their
// resource groups and e-mail indexes kept in the cache directory between requests.
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelwww.h"

namespace {

// Longest file name that a directory entry holds.
constexpr size_t kNameMax = 255;

// The part escaped for a file name: letters, digits and '.' stay, everything else (the '/' and the
// '_' that separates the parts included) becomes %XX.
bool Escape(CONFIG* pConfig, SESSION* pSession, const char* text, std::string& out) {
    try {
        // Each byte of text can grow to three characters, so the buffer takes 3 * length + 1 for
        // the worst case and the NUL. The resize then cuts it at the first NUL, since a longer
        // string would carry padding into the file name. For "a b" the buffer has 10 characters
        // and "a%20b" leaves 5.
        out.assign(3 * strlen(text) + 1, '\0');
        URLize(pConfig, pSession, text, out.data(), 1);
        out.resize(strlen(out.c_str()));
        return true;
    } catch (...) {
        return false;
    }
}

// Writes "<cache dir>/<base>.<ext>" into filename (KELWWW_PATH_SIZE bytes). A name too long for a
// directory entry becomes the hex SHA-256 of its base with the same extension, so that its clean-up
// class stays. False, with nothing written, when the path does not fit.
bool Compose(CONFIG* pConfig, const std::string& base, const char* ext, char* filename) {
    try {
        std::string name = base + "." + ext;
        // The limit counts the dot and the extension. A base of 250 characters with "srv" makes
        // 254 and stays readable; one of 252 makes 256 and becomes 64 hex digits plus ".srv". The
        // digest covers the base alone, so the same parts give the same name on a later request.
        if (name.size() > kNameMax) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int mdlen = 0;
            if (EVP_Digest(base.data(), base.size(), md, &mdlen, EVP_sha256(), nullptr) != 1) return false;
            static constexpr char kHex[] = "0123456789abcdef";
            name.clear();
            for (unsigned int i = 0; i < mdlen; ++i) {
                name.push_back(kHex[md[i] >> 4]);
                name.push_back(kHex[md[i] & 15]);
            }
            name += ".";
            name += ext;
        }
        const std::string path = std::string(pConfig->szCacheDir) + '/' + name;
        // A path of exactly KELWWW_PATH_SIZE characters is refused too, because the copy below
        // needs one more byte for the NUL.
        if (path.size() >= KELWWW_PATH_SIZE) return false;
        memcpy(filename, path.c_str(), path.size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}

// "<server><port>", escaped; false when the server is not set.
bool ServerPart(CONFIG* pConfig, SESSION* pSession, std::string& out) {
    if (pSession->szServer[0] == '\0' || !Escape(pConfig, pSession, pSession->szServer, out)) return false;
    try {
        out += std::to_string(pSession->iPort);
    } catch (...) {
        return false;
    }
    return true;
}

// "<server><port>_<user>", escaped; false when either is not set.
bool UserPart(CONFIG* pConfig, SESSION* pSession, std::string& out) {
    // When this fails after ServerPart has succeeded, out still holds the server part; a caller
    // must drop it on false.
    std::string user;
    if (pSession->szUser[0] == '\0' || !ServerPart(pConfig, pSession, out) ||
        !Escape(pConfig, pSession, pSession->szUser, user))
        return false;
    try {
        out += "_" + user;
    } catch (...) {
        return false;
    }
    return true;
}

// Common path of the names that belong to one user. With server "host", port 1445, user "ann",
// extra "Bills" and ext "fld" the name is "host1445_ann_Bills.fld"; a null extra leaves out the
// third part and gives "host1445_ann.fld". The separating '_' stays distinct because one inside a
// part has been escaped.
bool UserFile(CONFIG* pConfig, SESSION* pSession, const char* extra, const char* ext, char* filename) {
    if (pConfig == nullptr || pSession == nullptr || filename == nullptr) return false;
    std::string base, part;
    if (!UserPart(pConfig, pSession, base)) return false;
    if (extra != nullptr) {
        if (!Escape(pConfig, pSession, extra, part)) return false;
        try {
            base += "_" + part;
        } catch (...) {
            return false;
        }
    }
    return Compose(pConfig, base, ext, filename);
}

// The cache read of one file into a heap buffer and a 32-bit length; null when missing or too long.
char* ReadCached(CONFIG* pConfig, SESSION* pSession, const char* filename, uint32_t* pSize) {
    size_t size = 0;
    char* data = ReadDataFromFile(pConfig, pSession, filename, nullptr, &size, true);
    // The callers keep 32-bit lengths. Without this test a file of 4294967297 bytes would be
    // reported as 1 byte long. A buffer that is returned belongs to the caller.
    if (data != nullptr && size > UINT32_MAX) {
        free(data);
        data = nullptr;
        size = 0;
    }
    *pSize = static_cast<uint32_t>(size);
    return data;
}

}  // namespace

// One name per server, port and user: CS_SaveState writes the server image here and
// CS_RestoreState looks for it under the same name, so both need these session values unchanged.
bool Util_GetServerFilename(CONFIG* pConfig, SESSION* pSession, char* filename) {
    return UserFile(pConfig, pSession, nullptr, "srv", filename);
}

bool Util_GetFoldernamesFilename(CONFIG* pConfig, SESSION* pSession, char* filename) {
    return UserFile(pConfig, pSession, nullptr, "fnm", filename);
}

bool Util_GetFolderFilename(CONFIG* pConfig, SESSION* pSession, char* filename) {
    // pSession is read here before UserFile can check it, hence the separate null test. An empty
    // folder is refused, as there is no open folder whose image the name could stand for.
    if (pSession == nullptr || pSession->szFolder[0] == '\0') return false;
    return UserFile(pConfig, pSession, pSession->szFolder, "fld", filename);
}

bool Util_GetDocCacheFilename(CONFIG* pConfig, SESSION* pSession, const char* docid, const char* ext,
                              char* filename) {
    // UserFile takes a null extra to mean "no third part", so a null docid would give one name to
    // all documents of the user.
    if (docid == nullptr || ext == nullptr) return false;
    return UserFile(pConfig, pSession, docid, ext, filename);
}

bool Util_GetEmailIdxCacheFilename(CONFIG* pConfig, SESSION* pSession, const char* docid, char* filename) {
    return Util_GetDocCacheFilename(pConfig, pSession, docid, "idx", filename);
}

// The user is left out of the name, so users of the same server and port share one copy of a
// resource group. Group 5 with resource 7 on "host" port 1445 gives "host1445_5-7.res"; the
// numbers need no escaping.
bool Util_GetResCacheFilename(CONFIG* pConfig, SESSION* pSession, unsigned long agid, unsigned long rid,
                              char* filename) {
    if (pConfig == nullptr || pSession == nullptr || filename == nullptr) return false;
    std::string base;
    if (!ServerPart(pConfig, pSession, base)) return false;
    try {
        base += "_" + std::to_string(agid) + "-" + std::to_string(rid);
    } catch (...) {
        return false;
    }
    return Compose(pConfig, base, "res", filename);
}

void CS_SaveCacheFiles(CONFIG* pConfig, SESSION* pSession, const char* docid, CsvHit* pCsvHit,
                       const char* pDocData, uint32_t DocDataSize, const char* pResData,
                       uint32_t ResourceDataSize) {
    if (pConfig == nullptr || pSession == nullptr || !pConfig->bDocCaching) return;
    char name[KELWWW_PATH_SIZE];
    // The text form and the stored form of a document get different extensions, so a request for
    // one never picks up the other. The result of the write is not passed on: the caller isn't
    // told when no copy was kept.
    if (pDocData != nullptr && DocDataSize > 0 &&
        Util_GetDocCacheFilename(pConfig, pSession, docid, pSession->bAscii ? "asc" : "doc", name))
        WriteDataToFile(pConfig, pSession, name, pDocData, DocDataSize);
    if (pResData != nullptr && ResourceDataSize > 0 && pCsvHit != nullptr) {
        unsigned long agid = 0, aid = 0, rid = 0;
        CsvGetApplGroupAndApplIds(pCsvHit, &agid, &aid);
        CsvGetRidForHit(pCsvHit, &rid);
        // A hit without a resource group has no name of its own to keep resources under.
        if (rid != 0 && Util_GetResCacheFilename(pConfig, pSession, agid, rid, name))
            WriteDataToFile(pConfig, pSession, name, pResData, ResourceDataSize);
    }
}

bool CS_RestoreCacheFiles(CONFIG* pConfig, SESSION* pSession, const char* docid, CsvServer* pCsvServer,
                          CsvHit* pCsvHit, char** ppDoc, uint32_t* pDataSize, char* pDocComp, char** ppRes,
                          uint32_t* pResSize, char* pResComp) {
    // The pointers and lengths are cleared before the first return, so a caller that gets false
    // finds null and 0 in them.
    if (ppDoc != nullptr) *ppDoc = nullptr;
    if (pDataSize != nullptr) *pDataSize = 0;
    if (ppRes != nullptr) *ppRes = nullptr;
    if (pResSize != nullptr) *pResSize = 0;
    if (pConfig == nullptr || pSession == nullptr || !pConfig->bDocCaching) return false;
    // Both letters get a value before the query, since the query may set just one of them: the
    // weak definition in kelwww_state_csv.cpp leaves pDocComp alone.
    if (pDocComp != nullptr) *pDocComp = 0;
    if (pResComp != nullptr) *pResComp = 0;
    if (pCsvHit != nullptr) CsvGetCompressionTypesForHit(pCsvServer, pCsvHit, pResComp, pDocComp);
    char name[KELWWW_PATH_SIZE];
    bool found = false;
    unsigned long rid = 0;
    if (pCsvHit != nullptr) CsvGetRidForHit(pCsvHit, &rid);
    // A rid other than 0 also proves that pCsvHit is not null, which the calls inside rely on. The
    // text form is restored without resources.
    if (rid != 0 && ppRes != nullptr && pResSize != nullptr && !pSession->bAscii) {
        unsigned long agid = 0, aid = 0;
        CsvGetApplGroupAndApplIds(pCsvHit, &agid, &aid);
        if (Util_GetResCacheFilename(pConfig, pSession, agid, rid, name)) {
            *ppRes = ReadCached(pConfig, pSession, name, pResSize);
            found = *ppRes != nullptr;
        }
    }
    if (ppDoc != nullptr && pDataSize != nullptr &&
        Util_GetDocCacheFilename(pConfig, pSession, docid, pSession->bAscii ? "asc" : "doc", name)) {
        *ppDoc = ReadCached(pConfig, pSession, name, pDataSize);
        found = found || *ppDoc != nullptr;
    }
    // True when at least one of the two was found. With the resources cached and the document
    // missing the result is true while *ppDoc is null, so a caller must look at each pointer.
    return found;
}

void CS_SaveEmailIndexes(CONFIG* pConfig, SESSION* pSession, const char* docid, const char* pIdxData,
                         uint32_t DataSize) {
    if (pConfig == nullptr || pSession == nullptr || !pConfig->bDocCaching || pIdxData == nullptr) return;
    char name[KELWWW_PATH_SIZE];
    if (Util_GetEmailIdxCacheFilename(pConfig, pSession, docid, name))
        WriteDataToFile(pConfig, pSession, name, pIdxData, DataSize);
}

bool CS_RestoreEmailIndexes(CONFIG* pConfig, SESSION* pSession, const char* docid, char** ppEmailIndexes,
                            unsigned long* pulSize) {
    if (ppEmailIndexes != nullptr) *ppEmailIndexes = nullptr;
    if (pulSize != nullptr) *pulSize = 0;
    if (pConfig == nullptr || pSession == nullptr || !pConfig->bDocCaching || ppEmailIndexes == nullptr ||
        pulSize == nullptr)
        return false;
    char name[KELWWW_PATH_SIZE];
    if (!Util_GetEmailIdxCacheFilename(pConfig, pSession, docid, name)) return false;
    // ReadCached stores exactly 32 bits, while unsigned long has 64 on some platforms; the length
    // therefore goes through a local of the right type and is widened afterwards.
    uint32_t size = 0;
    *ppEmailIndexes = ReadCached(pConfig, pSession, name, &size);
    *pulSize = size;
    return *ppEmailIndexes != nullptr;
}

// Removes the state files that CS_SaveState writes and stops at the first failure. The server
// image goes first: without it CS_RestoreState returns 3, even if a later removal fails. Cached
// documents, indexes and resources are left in place.
bool CS_RemoveCacheFiles(CONFIG* pConfig, SESSION* pSession) {
    if (pConfig == nullptr || pSession == nullptr || pSession->szServer[0] == '\0' ||
        pSession->szUser[0] == '\0')
        return false;
    char name[KELWWW_PATH_SIZE];
    if (!Util_GetServerFilename(pConfig, pSession, name) || !RemoveFile(pConfig, pSession, name))
        return false;
    if (!Util_GetFoldernamesFilename(pConfig, pSession, name) || !RemoveFile(pConfig, pSession, name))
        return false;
    // With no folder in the session Util_GetFolderFilename would return false, which would turn a
    // finished removal into a failure.
    if (pSession->szFolder[0] == '\0') return true;
    return Util_GetFolderFilename(pConfig, pSession, name) && RemoveFile(pConfig, pSession, name);
}
