// Resource groups of open documents, the session's storage sets and the completion of a storage
// node description, and the end of a session's documents.
//
// The resource-group cache is shared by every session of the process: an entry holds the handle of
// one group on one server, so that a later open skips the handle request. Which sessions have had
// the resources themselves is kept per session, since each session's caller must be given them.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcsvp.h"
#include "kelos.h"

namespace {

using Server = _CommonServerInternalServer;
using Doc = _CommonServerInternalDoc;
using ResGrp = _CommonServerInternalResGrp;
using StorageSet = _CommonServerInternalStorageSet;

// Sessions and the cache entries whose resources they have had (or registered); under pMutexResGrp.
std::unordered_map<const Server*, std::vector<ResGrp*>>& Delivered() {
    // Created on first use and not destroyed, so a session ending late in process shutdown still
    // finds a live map. Callers hold ResLock while they use the reference.
    static auto* m = new std::unordered_map<const Server*, std::vector<ResGrp*>>();
    return *m;
}

// Scope guard for the cache list and the Delivered map; early returns inside a scope release the
// mutex too. With no mutex created it does nothing. Scopes are kept short and are not nested, and
// the server requests run outside them.
struct ResLock {
    ResLock() {
        if (pMutexResGrp != nullptr) ZabOS_WaitForMutex(pMutexResGrp);
    }
    ~ResLock() {
        if (pMutexResGrp != nullptr) ZabOS_ReleaseMutex(pMutexResGrp);
    }
};

Doc* DocOf(CsvDoc* d) {
    return d != nullptr ? static_cast<Doc*>(d->Reserved) : nullptr;
}

// The result serves as part of the cache key and is compared by address, not by text. The list is
// searched, ignoring case, when the session has no pointer of its own; the result is null if the
// name is not listed.
_CommonServerInternalServerName* ServerNameOf(Server* s) {
    if (s->pServerName != nullptr) return s->pServerName;
    _CommonServerInternalServerName* found = nullptr;
    if (pMutexServer != nullptr) ZabOS_WaitForMutex(pMutexServer);
    for (_CommonServerInternalServerName* n = pServerNameFirst; n != nullptr; n = n->pNext)
        if (strcasecmp(n->Name, s->ServerName) == 0) {
            found = n;
            break;
        }
    if (pMutexServer != nullptr) ZabOS_ReleaseMutex(pMutexServer);
    return found;
}

// Under the lock: the usable entry of (agid, rid, name).
ResGrp* FindLocked(ZabAgid agid, ZabRid rid, const _CommonServerInternalServerName* name) {
    // Rid holds -1 until the handle is known. A requested rid of -1 would equal the Rid of such an
    // unfinished entry, so the sign test refuses negative rids.
    for (ResGrp* e = pResGrpFirst; e != nullptr; e = e->pNext)
        if (e->Rid == rid && e->Agid == agid && e->pServerName == name && static_cast<int32_t>(rid) >= 0)
            return e;
    return nullptr;
}

bool HadLocked(const Server* s, const ResGrp* e) {
    // Uses find rather than operator[], so that asking about a session does not create an empty
    // list for it.
    auto it = Delivered().find(s);
    return it != Delivered().end() && std::find(it->second.begin(), it->second.end(), e) != it->second.end();
}

void RecordLocked(const Server* s, ResGrp* e) {
    std::vector<ResGrp*>& v = Delivered()[s];
    if (std::find(v.begin(), v.end(), e) == v.end()) v.push_back(e);
}

// The cache entry of the document's group: the usable one, else one whose handle lookup failed
// (looked up again in place), else a new one.
ResGrp* AllocateResGrp(Doc* d) {
    Server* s = d->pServer;
    // Resolved before ResLock is taken, so pMutexServer and pMutexResGrp are not held together.
    _CommonServerInternalServerName* name = ServerNameOf(s);
    const ZabAgid agid = d->pApplGroup->agid;
    const ZabRid rid = d->ResHandle.rid;
    ResGrp* e = nullptr;
    {
        ResLock lock;
        e = FindLocked(agid, rid, name);
        if (e != nullptr) return e;
        // An entry without a handle keeps the wanted rid in ResHandle.rid. After a failed request
        // for rid 7 it has Rid -1 and ResHandle.rid 7, and the next document needing 7 reuses it
        // instead of lengthening the list. An entry whose request is still running looks the same,
        // so two sessions may both ask and fill the same entry.
        for (ResGrp* p = pResGrpFirst; p != nullptr && e == nullptr; p = p->pNext)
            if (static_cast<int32_t>(p->Rid) == -1 && p->Agid == agid && p->pServerName == name &&
                p->ResHandle.rid == rid)
                e = p;
        if (e == nullptr) {
            e = static_cast<ResGrp*>(calloc(1, sizeof(ResGrp)));
            if (e == nullptr) return nullptr;
            // Documents are given the address of this embedded member, so the entry must stay
            // where it is while they refer to it.
            e->UserResGrp.Reserved = e;
            e->Agid = agid;
            e->pServerName = name;
            e->ResHandle.rid = rid;
            // Keeps FindLocked from returning the entry before its handle has been filled in.
            e->Rid = static_cast<ZabRid>(-1);
            e->pPrev = pResGrpLast;
            if (pResGrpLast != nullptr)
                pResGrpLast->pNext = e;
            else
                pResGrpFirst = e;
            pResGrpLast = e;
            ++NumResGrps;
        }
        // A handle that came with the document is accepted if its agid matches the document's
        // application group; this saves the request.
        if (static_cast<int32_t>(rid) >= 0 && d->ResHandle.agid == agid) {
            e->ResHandle = d->ResHandle;
            e->Rid = rid;
            return e;
        }
    }
    // The document carries no usable handle: ask the server for it.
    ZabResHandle* out = nullptr;
    // Sent with the lock released, so other sessions can use the cache during the round trip. The
    // entry is already linked by now.
    const ZabCS rc = ZabCS_ResHandleGetInfo(&s->Server, agid, rid, &out);
    (void)CsConvertReturnCode(s, rc, ACTIVITY_RES_RETRIEVAL);
    ResLock lock;
    // Handle and Rid change under one lock, so a lookup sees both or neither. On failure the entry
    // keeps Rid -1 and is still returned; a null result means that memory ran out.
    if (rc == ZABCS_OKAY && out != nullptr) {
        e->ResHandle = *out;
        e->Rid = rid;
    }
    ZabCS_ResHandleFree(out);
    return e;
}

// Fetches the resources of handle for the document's caller.
CsvRtn FetchResources(Doc* d, ZabResHandle* handle, CsvDataCB cb, CsvYieldCB ycb) {
    Server* s = d->pServer;
    CsDocBeginRequest(s, d->pFolder, cb, ycb);
    s->DataCallbackIsForLargeObject = FALSE;
    // The stored compression type is passed on when the session's options ask for compressed data;
    // otherwise 'N' is passed.
    const char comp =
        (s->DataOptions & CSV_DATA_OPTION_COMPRESSED) != 0 ? static_cast<char>(handle->comp_type) : 'N';
    // The first use of a storage set in a session may itself send a request. Without a set, the
    // resource request goes out with a null one.
    StorageSet* ss = CsGetStorageSet(s, d->pApplGroup);
    const ZabCS rc = ZabCS_ResGet(&s->Server, d->pApplGroup, ss != nullptr ? ss->pZabStorageSet : nullptr,
                                  comp, handle, CsDocDataCallback);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_RES_RETRIEVAL);
    CsDocEndRequest(s);
    return r;
}

}  // namespace

// ======== The cache ========

bool CsLookupResHandle(Server* pServer, ZabAgid agid, ZabRid rid, ZabResHandle* pHandle) {
    _CommonServerInternalServerName* name = ServerNameOf(pServer);
    ResLock lock;
    ResGrp* e = FindLocked(agid, rid, name);
    // On a miss the caller's handle is left untouched.
    if (e == nullptr) return false;
    *pHandle = e->ResHandle;
    return true;
}

// Has two results: the handle is filled in whenever the group is cached, while the return value is
// non-null only if this session has had the resources. Null with a filled handle therefore means
// that the fetch is still needed but the handle request is not.
CsvResGrp* CsSessionResGrp(Server* pServer, ZabAgid agid, ZabRid rid, ZabResHandle* pHandle) {
    _CommonServerInternalServerName* name = ServerNameOf(pServer);
    ResLock lock;
    ResGrp* e = FindLocked(agid, rid, name);
    if (e == nullptr) return nullptr;
    *pHandle = e->ResHandle;
    return HadLocked(pServer, e) ? &e->UserResGrp : nullptr;
}

CsvRtn CsvGetResGrp(CsvDoc* pCsvDoc, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pServer == nullptr) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    Server* s = d->pServer;
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    // A document that needs no resources, or already has its group assigned, gets an okay result
    // and no data.
    if (!d->UserDoc.RequiresResGrp || d->UserDoc.pResGrp != nullptr) return r;
    ResGrp* e = AllocateResGrp(d);
    if (e == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_RES_RETRIEVAL);
    {
        ResLock lock;
        // If the handle lookup failed, the document keeps the handle it came with and the fetch is
        // tried with that.
        if (static_cast<int32_t>(e->Rid) >= 0) d->ResHandle = e->ResHandle;
    }
    r = FetchResources(d, &d->ResHandle, DataCBFunc, YieldCBFunc);
    // Success or not, this document asks no more; only a delivery counts for the session.
    d->UserDoc.pResGrp = &e->UserResGrp;
    // After a failed fetch the session is not recorded, so CsSessionResGrp still returns null for
    // the next document of that group.
    if (r.RC == CSV_RC_OKAY) {
        ResLock lock;
        RecordLocked(s, e);
    }
    return r;
}

// Assigns the group without fetching anything, yet records it as had by the session, so later
// documents of the group can be given it through CsSessionResGrp.
void CsvAllocateResGrp(CsvDoc* pCsvDoc) {
    Doc* d = DocOf(pCsvDoc);
    if (d == nullptr || d->pServer == nullptr || !d->UserDoc.RequiresResGrp || d->UserDoc.pResGrp != nullptr)
        return;
    ResGrp* e = AllocateResGrp(d);
    if (e == nullptr) return;
    d->UserDoc.pResGrp = &e->UserResGrp;
    ResLock lock;
    RecordLocked(d->pServer, e);
}

CsvRtn CsvRetrieveResGrp(CsvDoc* pCsvDoc, CsvHit* pCsvHit, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc) {
    Doc* d = DocOf(pCsvDoc);
    _CommonServerInternalHit* h = CsHitOf(pCsvHit);
    if (d == nullptr || d->pServer == nullptr) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    Server* s = d->pServer;
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    // Opposite precondition to CsvGetResGrp: the document must already have a group assigned. If
    // anything needed is absent, the call returns okay without sending data.
    if (!d->UserDoc.RequiresResGrp || d->UserDoc.pResGrp == nullptr || h == nullptr ||
        h->pApplGroup == nullptr || h->pADoc == nullptr || h->pADoc->handle == nullptr)
        return r;
    // A local copy lets the transfer run without the lock and leaves the document's own ResHandle
    // unchanged.
    ZabResHandle handle{};
    ResGrp* e = nullptr;
    {
        _CommonServerInternalServerName* name = ServerNameOf(s);
        ResLock lock;
        e = FindLocked(h->pApplGroup->agid, h->pADoc->handle->rid, name);
        // A group not in the cache is not requested here; the caller gets okay and no data.
        if (e == nullptr) return r;
        handle = e->ResHandle;
    }
    r = FetchResources(d, &handle, DataCBFunc, YieldCBFunc);
    if (r.RC == CSV_RC_OKAY) {
        ResLock lock;
        RecordLocked(s, e);
    }
    return r;
}

// ======== Storage sets ========

ZabServer* StorageSetInfoCallback(void* pri, const char* pName, ZabConnectInfo* pZabConnect) {
    (void)pri;
    (void)pName;
    (void)pZabConnect;
    return nullptr;
}

StorageSet* CsGetStorageSet(Server* pServer, ZabApplGroup* pApplGroup) {
    if (pServer == nullptr || pApplGroup == nullptr) return nullptr;
    const ZabSid sid = pApplGroup->sid;
    // Sid 0 means no storage set and matches a node whose pZabStorageSet is null; other sids are
    // compared with the set's own sid.
    for (StorageSet* n = pServer->pStorageSetFirst; n != nullptr; n = n->pNext) {
        if (sid == 0 ? n->pZabStorageSet == nullptr
                     : n->pZabStorageSet != nullptr && n->pZabStorageSet->sid == sid)
            return n;
    }
    auto* n = static_cast<StorageSet*>(calloc(1, sizeof(StorageSet)));
    if (n == nullptr) return nullptr;
    n->UserStorageSet.Reserved = n;
    if (sid != 0) {
        ZabStorageSet* set = nullptr;
        const ZabCS rc = ZabCS_StorageSetGetInfo(&pServer->Server, sid, StorageSetInfoCallback, &set);
        if (rc == ZABCS_OKAY && set != nullptr) {
            n->pZabStorageSet = set;
            // Points into the set rather than copying, so the set must live as long as the node.
            n->UserStorageSet.pName = set->name;
        } else {
            // The requests go without a storage set; the failure is not reported.
            (void)CsConvertReturnCode(pServer, rc, ACTIVITY_STORAGE_SET_RETRIEVAL);
            ZabCS_StorageSetFree(set);
        }
    }
    n->pPrev = pServer->pStorageSetLast;
    if (pServer->pStorageSetLast != nullptr)
        pServer->pStorageSetLast->pNext = n;
    else
        pServer->pStorageSetFirst = n;
    pServer->pStorageSetLast = n;
    ++pServer->NumStorageSets;
    return n;
}

// Receives the session through pri_cb and appends one node per reported set to the queried list,
// which is separate from the list CsGetStorageSet searches. The set is kept by pointer, not
// copied. Returns 1 if no node could be added.
int QueryStorageSetCallback(void* pServerVoid, ZabStorageSet* pZabStorageSet) {
    auto* s = static_cast<Server*>(pServerVoid);
    auto* n = static_cast<StorageSet*>(calloc(1, sizeof(StorageSet)));
    if (s == nullptr || n == nullptr) {
        free(n);
        return 1;
    }
    n->UserStorageSet.Reserved = n;
    n->UserStorageSet.pName = pZabStorageSet != nullptr ? pZabStorageSet->name : nullptr;
    n->pZabStorageSet = pZabStorageSet;
    n->pPrev = s->pStorageSetQueriedLast;
    if (s->pStorageSetQueriedLast != nullptr)
        s->pStorageSetQueriedLast->pNext = n;
    else
        s->pStorageSetQueriedFirst = n;
    s->pStorageSetQueriedLast = n;
    return 0;
}

CsvRtn CsvCompleteStorageNode(CsvServer* pCsvServer, CsvBool* pFound, CsvStorageNode* pCsvStorageNode) {
    Server* s = CsServerOf(pCsvServer);
    // Cleared first, so that every early return reports not found.
    if (pFound != nullptr) *pFound = FALSE;
    if (s == nullptr || pCsvStorageNode == nullptr) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    // The queried list doubles as the session's cache: once it has nodes, later calls search it
    // without asking the server. An empty answer is asked for again.
    if (s->pStorageSetQueriedFirst == nullptr) {
        s->Server.pri_cb = s;
        const ZabCS rc = ZabCS_StorageSetQuery(&s->Server, QueryStorageSetCallback);
        r = CsConvertReturnCode(s, rc, ACTIVITY_STORAGE_SET_RETRIEVAL);
        if (r.RC != CSV_RC_OKAY) return r;
    }
    CsvStorageNode& q = *pCsvStorageNode;
    // The caller's arrays may be full and unterminated, and they are passed to strcmp below.
    q.SetName[sizeof q.SetName - 1] = q.NodeName[sizeof q.NodeName - 1] = q.HostName[sizeof q.HostName - 1] =
        '\0';
    const ZabStorageSet* mset = nullptr;
    const ZabStorageNode* mnode = nullptr;
    // The first pass also requires the host name if one was given; the second ignores it. With
    // NodeName "n1" and HostName "h9", where n1 exists only on "h1", pass 0 finds nothing, pass 1
    // finds n1, and HostName becomes "h1". Without a host name, one pass is enough.
    for (int pass = 0; pass < 2 && mnode == nullptr; ++pass) {
        const bool host = pass == 0 && q.HostName[0] != '\0';
        if (pass == 1 && q.HostName[0] == '\0') break;
        for (StorageSet* n = s->pStorageSetQueriedFirst; n != nullptr && mnode == nullptr; n = n->pNext) {
            const ZabStorageSet* set = n->pZabStorageSet;
            // An empty SetName accepts any set, so the first match in list order wins.
            if (set == nullptr || (q.SetName[0] != '\0' && strcmp(set->name, q.SetName) != 0)) continue;
            for (ZabIndex k = 0; set->nodes != nullptr && k < set->node_num; ++k) {
                const ZabStorageNode& nd = set->nodes[k];
                // A given node name decides alone and PrimaryId is ignored; with no name,
                // PrimaryId must equal the node's nid.
                if (q.NodeName[0] != '\0' ? strcmp(nd.name, q.NodeName) != 0 : nd.nid != q.PrimaryId)
                    continue;
                if (host && strcmp(nd.hostname, q.HostName) != 0) continue;
                mset = set;
                mnode = &nd;
                break;
            }
        }
    }
    if (mnode != nullptr) {
        // Copies at most size minus one bytes; the final zero written earlier stays, so a longer
        // name is cut but terminated.
        strncpy(q.SetName, mset->name, sizeof q.SetName - 1);
        strncpy(q.NodeName, mnode->name, sizeof q.NodeName - 1);
        strncpy(q.HostName, mnode->hostname, sizeof q.HostName - 1);
        q.PrimaryId = mnode->nid;
        q.SecondaryId = mnode->sec_nid;
        if (pFound != nullptr) *pFound = TRUE;
    }
    // No match is still an okay result: pFound stays FALSE and the description keeps the caller's
    // values.
    return r;
}

// ======== The end of a session ========

void CsEndDocSession(Server* pServer) {
    if (pServer == nullptr) return;
    // Documents are closed first, while the session's views and storage sets still exist.
    CsvCloseAllDocs(&pServer->UserServer);
    DestroyUserViews(pServer);
    DestroyStorageSets(pServer);
    ResLock lock;
    // The map is keyed by address, so a leftover list would pass to a new session allocated at the
    // same place, which would then be told it had resources it never received. The cache entries
    // themselves stay for other sessions.
    Delivered().erase(pServer);
}
