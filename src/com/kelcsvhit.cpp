// Hit collection: the row functions that turn the documents of a folder search into hits of the
// session's hit list of the folder (in sort order or at the end, with duplicate suppression, the
// folder's maximum and the exclusion of documents without a viewer), the latest-value candidates,
// the documents a search exit delivers, and the hit list records with their release.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelcsdoc.h"
#include "kelcsvp.h"
#include "kelos.h"

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;
using Hit = _CommonServerInternalHit;
using HitInfo = _CommonServerInternalHitInfo;

// MappedField returns this value for a missing mapping and for an index outside the group, so its
// callers must test for it before using the result as an index into a document's fields.
constexpr ZabIndex kNoField = 65535;

// An exit document: the record with the room of a hit behind it, one heap block.
struct ExitDocBlock {
    // Must stay the first member: CsFreeZabDoc frees the whole block through the document's
    // address.
    ZabDoc Doc;
    Hit HitBytes;
};
static_assert(offsetof(ExitDocBlock, HitBytes) == sizeof(ZabDoc), "the hit follows its document");

// The mark and the record pointer must both be set; a hit with just one of them is handled as an
// ordinary one.
bool IsExitHit(const Hit* h) {
    return h != nullptr && h->ExitDoc && h->pExitDoc != nullptr;
}

// Reads the hit bytes behind the document, so d must have that room behind it, with the exit mark
// and record pointer already set to meaningful values, even before MakeHit has filled the rest.
CsExitDoc* GetExitDocFromZabDoc(ZabDoc* d) {
    Hit* h = d != nullptr ? CsHitBehindDoc(d) : nullptr;
    return IsExitHit(h) ? h->pExitDoc : nullptr;
}

CsExitDoc* GetExitDocFromHit(Hit* h) {
    return IsExitHit(h) ? h->pExitDoc : nullptr;
}

// The application of a document: the first of the group whose alias equals the document's value of
// the application-naming field (written as text), else the first; null for a group without
// applications.
ZabAppl* ChooseAppl(const Server* s, ZabApplGroup* g, const ZabDoc* d) {
    if (g == nullptr || g->appls == nullptr || g->appl_num == 0) return nullptr;
    const int32_t c = s->ApplCritNum;
    // A field number that is negative or beyond the group's fields skips the lookup, and the
    // group's first application is used.
    if (c >= 0 && c < g->flds_num && g->flds != nullptr && d->flds != nullptr) {
        const ZabField& f = d->flds[c];
        char num[64] = "";
        const char* v = num;
        size_t n = 0;
        switch (g->flds[c].type) {
            case ZAB_FIELD_TYPE_BIGINT:
                std::snprintf(num, sizeof num, "%lld", static_cast<long long>(f.b));
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                std::snprintf(num, sizeof num, "%ld", static_cast<long>(f.i));
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                std::snprintf(num, sizeof num, "%hd", f.n);
                break;
            case ZAB_FIELD_TYPE_DECIMAL:
                // The exponent form is what an alias has to match here: 2.5 becomes
                // "2.500000e+00", so an alias of "2.5" would not be found.
                std::snprintf(num, sizeof num, "%e", f.d);
                break;
            case ZAB_FIELD_TYPE_STRING:
                v = f.str != nullptr ? f.str : "";
                break;
            default:
                break;
        }
        // For a type without a case above, the text stays empty and n is 0, so it matches just an
        // application with an empty alias; failing that, the first application is taken.
        n = std::strlen(v);
        // A fixed-length text comes padded with blanks to its length; the padding is not the name.
        if (g->flds[c].type == ZAB_FIELD_TYPE_STRING && g->flds[c].info.str.type == 'F')
            while (n > 0 && v[n - 1] == ' ') --n;
        for (ZabIndex a = 0; a < g->appl_num; ++a) {
            const char* alias = g->appls[a].alias.str != nullptr ? g->appls[a].alias.str : "";
            // The lengths are compared first because strncmp over n characters alone would accept
            // a prefix. With the fixed-length value "INV   ", n drops from 6 to 3, so the alias
            // "INV" matches and "INVOICE" does not.
            if (std::strlen(alias) == n && std::strncmp(alias, v, n) == 0) return &g->appls[a];
        }
    }
    return &g->appls[0];
}

// Fills the hit behind d, keeping an exit document's mark.
Hit* MakeHit(Server* s, ZabDoc* d, ZabAppl* a) {
    // The hit lives in the memory behind its document, not in a block of its own. Releasing the
    // document therefore ends the hit too, and a hit must be out of its list before its document
    // is freed.
    Hit* h = CsHitBehindDoc(d);
    // Both exit values are saved before the memset, which would otherwise wipe them. Without them
    // CsFreeZabDoc would hand an exit document to ZabCS_DocFree instead of freeing its separate
    // pieces.
    const CsvBool exitDoc = h->ExitDoc;
    CsExitDoc* exitRec = h->pExitDoc;
    std::memset(h, 0, sizeof *h);
    h->UserHit.pUserData = nullptr;
    // Leads from the part of the hit that callers see back to the internal hit.
    h->UserHit.Reserved = h;
    // Group and index come from the session's callback state, not from the document, so that state
    // must describe the document's group when this runs. CsFlushLatestDocs sets it for each
    // candidate for this reason.
    h->Ag = s->CallbackAg;
    h->pApplGroup = s->pCallbackApplGroup;
    h->pAppl = a;
    h->pADoc = d;
    h->ExitDoc = exitDoc;
    h->pExitDoc = exitDoc ? exitRec : nullptr;
    return h;
}

// Exit documents are compared by their exit handle and ordinary ones by ZabCS_DocCmp. An exit
// document and an ordinary one do not count as the same.
bool SameDoc(Hit* x, ZabApplGroup* g, ZabDoc* d, bool exitDoc) {
    if (IsExitHit(x) && exitDoc) return x->pExitDoc->DocHandle == GetExitDocFromZabDoc(d)->DocHandle;
    if (!IsExitHit(x) && !exitDoc) return ZabCS_DocCmp(x->pApplGroup, x->pADoc, g, d) == 0;
    return false;
}

// -1, 0 or 1 for two values of folder field type t (missing texts count as empty); 0 for types that
// do not compare.
int CompareValues(unsigned char t, const ZabField& a, const ZabField& b) {
    switch (t) {
        // The values are compared rather than subtracted, since a difference could overflow or be
        // cut off when narrowed to int.
        case 'B':
            return a.b < b.b ? -1 : (a.b > b.b ? 1 : 0);
        case 'D':
            return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
        case 'I':
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        case 'N':
            return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
        case 'S': {
            const int r = ZabOS_strcmp(a.str != nullptr ? a.str : "", b.str != nullptr ? b.str : "");
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        default:
            return 0;
    }
}

// The group field that folder field c maps to for the group at index ag; kNoField when none.
ZabIndex MappedField(const ZabFolder* zf, int32_t ag, CsvNum c, const ZabApplGroup* g) {
    // Both indexes are checked against the folder's counts before the table is read, so callers
    // may pass a negative or too large criterion number and get kNoField. Any other result is
    // below the group's field count.
    if (zf == nullptr || zf->appl_flds == nullptr || ag < 0 || ag >= zf->appl_grp_num || c < 0 ||
        c >= zf->flds_num || zf->appl_flds[ag] == nullptr)
        return kNoField;
    const ZabIndex m = zf->appl_flds[ag][c].ag_fld;
    if (g == nullptr || m >= g->flds_num) return kNoField;
    return m;
}

// Links h in front of at, or at the end when at is null, and moves the head or tail pointer where
// needed. In a list A, B with at = B the result is A, h, B. Hit counts are not touched; the
// callers keep them.
void LinkBefore(Hit* h, Hit* at, Hit** first, Hit** last) {
    if (at == nullptr) {
        h->pPrev = *last;
        h->pNext = nullptr;
        if (*last != nullptr) {
            (*last)->pNext = h;
        } else {
            *first = h;
        }
        *last = h;
        return;
    }
    h->pNext = at;
    h->pPrev = at->pPrev;
    if (at->pPrev != nullptr) {
        at->pPrev->pNext = h;
    } else {
        *first = h;
    }
    at->pPrev = h;
}

// With a hit given, clears the references of the session's documents to that hit; with a null hit,
// those of the documents that belong to folder f. This keeps them from pointing into memory that
// is about to be released or already is.
void ClearDocHits(Server* s, Hit* h, Folder* f) {
    for (_CommonServerInternalDoc* d = s->pDocFirst; d != nullptr; d = d->pNext) {
        if ((h != nullptr && d->pHit == h) || (h == nullptr && d->pFolder == f)) d->pHit = nullptr;
    }
}

using FreeDocExit = unsigned long (*)(CsExitDoc*);

// Every sort criterion has a field in every application group of the folder, or names the group.
bool SortsEveryGroup(const Folder* f, CsvNum n, const CsvHitSort* order) {
    const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (zf == nullptr || zf->flds == nullptr || zf->appl_flds == nullptr) return false;
    for (CsvNum k = 0; k < n; ++k) {
        const CsvNum c = order[k].CritNum;
        // Criterion numbers outside the folder and fields of type 'G' need no mapping, so they do
        // not rule out the short cut in CsAddToHitlist.
        if (c < 0 || c >= zf->flds_num || zf->flds[c].type == 'G') continue;
        for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
            // One unmapped criterion in one group is enough to answer no; the caller then falls
            // back to walking the list.
            if (MappedField(zf, g, c, zf->appl_grps != nullptr ? &zf->appl_grps[g] : nullptr) == kNoField)
                return false;
        }
    }
    return true;
}

}  // namespace

// ======== Hit list records ========

HitInfo* CsGetHitInfo(Server* pServer, Folder* pFolder) {
    // A folder holds a separate hit list record for each session using it, so the lookup goes by
    // the session pointer. Null means that this session has no list for the folder yet.
    if (pServer == nullptr || pFolder == nullptr) return nullptr;
    for (HitInfo* i = pFolder->pHitInfoFirst; i != nullptr; i = i->pNext) {
        if (i->pServerVoid == pServer) return i;
    }
    return nullptr;
}

HitInfo* CsAllocateHitInfo(Server* pServer, Folder* pFolder) {
    if (pServer == nullptr || pFolder == nullptr) return nullptr;
    // An existing record is returned as it is, hits included, which keeps one record per session
    // and folder. Row functions can thus call this for every row.
    if (HitInfo* i = CsGetHitInfo(pServer, pFolder)) return i;
    // The zeroed block is already a valid empty list: no first or last hit and a count of 0.
    auto* i = static_cast<HitInfo*>(std::calloc(1, sizeof(HitInfo)));
    if (i == nullptr) return nullptr;
    i->pServerVoid = pServer;
    i->pPrev = pFolder->pHitInfoLast;
    if (pFolder->pHitInfoLast != nullptr) {
        pFolder->pHitInfoLast->pNext = i;
    } else {
        pFolder->pHitInfoFirst = i;
    }
    pFolder->pHitInfoLast = i;
    ++pFolder->NumHitInfos;
    return i;
}

void CsDestroyHitInfo(Server* pServer, Folder* pFolder) {
    HitInfo* i = CsGetHitInfo(pServer, pFolder);
    if (i == nullptr) return;
    // Whatever the record still holds goes with it, so that no hit outlives its list.
    CsDestroyHits(pServer, pFolder);
    // The saved chain is separate from the current list, so CsDestroyHits has not released it.
    // CsDestroyHits itself finds the record through the folder, which is why the record is
    // unlinked only after both releases.
    CsFreeHitChain(pServer, i->pHitFirstSaved);
    if (i->pPrev != nullptr) {
        i->pPrev->pNext = i->pNext;
    } else {
        pFolder->pHitInfoFirst = i->pNext;
    }
    if (i->pNext != nullptr) {
        i->pNext->pPrev = i->pPrev;
    } else {
        pFolder->pHitInfoLast = i->pPrev;
    }
    std::free(i);
    --pFolder->NumHitInfos;
}

uint32_t CsGetNumHits(Server* pServer, Folder* pFolder) {
    const HitInfo* i = CsGetHitInfo(pServer, pFolder);
    return i != nullptr ? i->NumHits : 0;
}

Hit* CsGetFirstHit(Server* pServer, Folder* pFolder) {
    const HitInfo* i = CsGetHitInfo(pServer, pFolder);
    return i != nullptr && i->NumHits > 0 ? i->pHitFirst : nullptr;
}

Hit* CsGetLastHit(Server* pServer, Folder* pFolder) {
    const HitInfo* i = CsGetHitInfo(pServer, pFolder);
    return i != nullptr && i->NumHits > 0 ? i->pHitLast : nullptr;
}

// ======== Linking ========

unsigned long CsAddToHitlist(Server* pServer, Folder* pFolder, Hit* pHitNew, Hit** ppHitFirst,
                             Hit** ppHitLast, unsigned long NumHits, CsvNum NumSortCrit,
                             CsvHitSort* pSortOrder) {
    // Returns the zero-based position of the new hit. NumHits must be the count before the
    // insertion, as it doubles as the position of a hit put at the end; the caller raises the
    // count afterwards.
    if (NumSortCrit > 0 && pSortOrder != nullptr) {
        // Rows mostly arrive in an order close to the sort order: a hit that does not sort before
        // the last one goes to the end without a walk. That is where the walk would put it as long
        // as every criterion has a field in every group of the folder (the comparison is then an
        // ordering and the list is in that order).
        if (*ppHitLast != nullptr && SortsEveryGroup(pFolder, NumSortCrit, pSortOrder) &&
            CsCompareHitsForSorting(pServer, pFolder, pHitNew, *ppHitLast, NumSortCrit, pSortOrder) >= 0) {
            LinkBefore(pHitNew, nullptr, ppHitFirst, ppHitLast);
            return NumHits;
        }
        unsigned long pos = 0;
        for (Hit* h = *ppHitFirst; h != nullptr; h = h->pNext, ++pos) {
            // The strict comparison places a new hit behind those that compare equal, so equal
            // hits keep their order of arrival. For ascending values 10, 20, 20, 30 a new 20
            // passes the first three, stops at 30 and gets position 3.
            if (CsCompareHitsForSorting(pServer, pFolder, pHitNew, h, NumSortCrit, pSortOrder) < 0) {
                LinkBefore(pHitNew, h, ppHitFirst, ppHitLast);
                return pos;
            }
        }
        LinkBefore(pHitNew, nullptr, ppHitFirst, ppHitLast);
        return pos;
    }
    LinkBefore(pHitNew, nullptr, ppHitFirst, ppHitLast);
    return NumHits;
}

// ======== Row functions ========

int DocQueryCallback(void* pServerVoid, ZabDoc* pADoc) {
    // The return value settles ownership. ZABCS_ROW_KEPT means the document now belongs to the hit
    // list; ZABCS_ROW_RELEASE leaves it with the caller, which has to free it, as
    // CsFlushLatestDocs and ExitSearchFolderCallback do.
    auto* s = static_cast<Server*>(pServerVoid);
    if (s == nullptr || pADoc == nullptr) return ZABCS_ROW_RELEASE;
    Folder* f = s->pFolderCallback;
    ZabApplGroup* g = s->pCallbackApplGroup;
    if (f == nullptr || f->pZabFolder == nullptr || g == nullptr) return ZABCS_ROW_RELEASE;
    HitInfo* info = CsAllocateHitInfo(s, f);
    if (info == nullptr) return ZABCS_ROW_RELEASE;
    const bool exitDoc = IsExitHit(CsHitBehindDoc(pADoc));

    // 1. A document already in the list is not filed twice when a search appends.
    if (s->AppendToHitlist && SuppressDuplicatesOnFolderSearchAppend) {
        // This runs before the test of the maximum, so a duplicate arriving at a full list is
        // dropped without ending the query. The walk covers the whole list for each row, including
        // hits from earlier searches.
        for (Hit* h = info->pHitFirst; h != nullptr; h = h->pNext) {
            if (SameDoc(h, g, pADoc, exitDoc)) return ZABCS_ROW_RELEASE;
        }
    }
    // 2. The folder's maximum ends the query.
    const int32_t max = f->pZabFolder->id_info.hits;
    // A negative maximum means no limit, and 0 refuses the first row. With a maximum of 200, rows
    // are filed until the list holds 200; the next one cancels the query and sets the flag, so a
    // result of exactly 200 does not count as exceeded.
    if (max >= 0 && info->NumHits >= static_cast<uint32_t>(max)) {
        CsvCancelOperation(&s->UserServer);
        s->MaxHitsExceeded = TRUE;
        return ZABCS_ROW_RELEASE;
    }
    // 3. and 4. The document's application, and whether it can be shown at all.
    ZabAppl* a = ChooseAppl(s, g, pADoc);
    if (a == nullptr) return ZABCS_ROW_RELEASE;
    if (!IncludeDocTypeNoneOnFolderSearch && a->doc_type == 'N') return ZABCS_ROW_RELEASE;

    // 5. and 6. The hit, filed in sort order when searches sort.
    Hit* h = MakeHit(s, pADoc, a);
    CsvFolder* cf = f->pCsvFolder;
    CsvNum n = 0;
    CsvHitSort* order = nullptr;
    if (HitlistSortDuringSearchSupported && cf != nullptr) {
        // The count is brought into the range 0 to CSV_MAX_CRITS so that the sort order array is
        // not read past its end. A count of 0 makes CsAddToHitlist append.
        n = cf->NumSortCrit < 0 ? 0 : (cf->NumSortCrit > CSV_MAX_CRITS ? CSV_MAX_CRITS : cf->NumSortCrit);
        order = cf->SortOrder;
    }
    const unsigned long pos =
        CsAddToHitlist(s, f, h, &info->pHitFirst, &info->pHitLast, info->NumHits, n, order);
    // Raised after the linking, because CsAddToHitlist needs the old count. The callback below
    // therefore gets counts that include this hit, next to a position that starts at 0.
    ++info->NumHits;
    ++s->NumAppendedHits;

    // 7. The caller's per-hit callback may end the search; the hit stays.
    if (s->pSearchFolderCallback != nullptr &&
        !s->pSearchFolderCallback(cf, &h->UserHit, static_cast<long>(info->NumHits),
                                  static_cast<long>(s->NumAppendedHits), static_cast<long>(pos)))
        CsvCancelOperation(&s->UserServer);
    return ZABCS_ROW_KEPT;
}

int LatestDocQueryCallback(void* pServerVoid, ZabDoc* pADoc) {
    // Keeps one candidate per combination of the other criteria in a list of the session. Nothing
    // reaches the folder's hit list until CsFlushLatestDocs passes the candidates to
    // DocQueryCallback.
    auto* s = static_cast<Server*>(pServerVoid);
    if (s == nullptr || pADoc == nullptr) return ZABCS_ROW_RELEASE;
    Folder* f = s->pFolderCallback;
    ZabApplGroup* g = s->pCallbackApplGroup;
    const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (zf == nullptr || zf->flds == nullptr || g == nullptr) return ZABCS_ROW_RELEASE;
    const int32_t ag = s->CallbackAg;
    const CsvNum latest = s->LatestCritNum;

    // 1. A candidate of the same group equal in every other comparable criterion.
    Hit* found = nullptr;
    for (Hit* c = s->pHitLatestFirst; c != nullptr && found == nullptr; c = c->pNext) {
        if (c->pApplGroup != g) continue;
        bool equal = true;
        for (CsvNum k = 0; k < zf->flds_num && equal; ++k) {
            if (k == latest) continue;
            const unsigned char t = zf->flds[k].type;
            if (t != 'B' && t != 'D' && t != 'I' && t != 'N' && t != 'S') continue;
            const ZabIndex m = MappedField(zf, ag, k, g);
            // A criterion without a field in this group cannot tell two documents apart, so it is
            // left out of the comparison.
            if (m == kNoField) continue;
            if (c->pADoc->flds == nullptr || pADoc->flds == nullptr) {
                // Without field values on one side there is nothing to compare: two documents both
                // lacking them count as equal, one lacking them as different.
                equal = c->pADoc->flds == pADoc->flds;
                continue;
            }
            equal = CompareValues(t, c->pADoc->flds[m], pADoc->flds[m]) == 0;
        }
        if (equal) found = c;
    }
    // 2. A new candidate.
    if (found == nullptr) {
        // A candidate is a heap block of its own, unlike the hits made by MakeHit. That lets its
        // document be exchanged and freed while the candidate stays linked.
        auto* c = static_cast<Hit*>(std::calloc(1, sizeof(Hit)));
        if (c == nullptr) return ZABCS_ROW_RELEASE;
        c->UserHit.Reserved = c;
        // The application-naming field is kept with the candidate, since the session's value may
        // have changed by the time of the flush.
        c->UserHit.ReservedLong = s->ApplCritNum;
        c->Ag = ag;
        c->pApplGroup = g;
        c->pADoc = pADoc;
        LinkBefore(c, nullptr, &s->pHitLatestFirst, &s->pHitLatestLast);
        return ZABCS_ROW_KEPT;
    }
    // 3. The newer value replaces the candidate's document; only whole numbers order.
    const ZabIndex m = MappedField(zf, ag, latest, g);
    // MappedField also rejects a latest criterion outside the folder's fields, so this test has to
    // come before the type is read below.
    if (m == kNoField || pADoc->flds == nullptr || found->pADoc->flds == nullptr) return ZABCS_ROW_RELEASE;
    const unsigned char t = zf->flds[latest].type;
    if (t != 'B' && t != 'I' && t != 'N') return ZABCS_ROW_RELEASE;
    // On a tie the earlier document stays. With a candidate at 5, a row with 7 replaces it, and a
    // second row with 7 is released.
    if (CompareValues(t, pADoc->flds[m], found->pADoc->flds[m]) <= 0) return ZABCS_ROW_RELEASE;
    // 4. The candidate keeps its place.
    CsFreeZabDoc(found->pApplGroup, found->pADoc);
    found->pADoc = pADoc;
    return ZABCS_ROW_KEPT;
}

void CsFlushLatestDocs(Server* pServer) {
    if (pServer == nullptr) return;
    ZabApplGroup* const savedGroup = pServer->pCallbackApplGroup;
    const int32_t savedAg = pServer->CallbackAg;
    const int32_t savedAppl = pServer->ApplCritNum;
    Hit* c = pServer->pHitLatestFirst;
    // The list is detached before any candidate is filed, so the session no longer refers to
    // candidates that are freed in the loop.
    pServer->pHitLatestFirst = pServer->pHitLatestLast = nullptr;
    while (c != nullptr) {
        Hit* next = c->pNext;
        // DocQueryCallback takes group, group index and application-naming field from the session,
        // so they are set to what was current when the candidate was collected. The folder is not
        // switched: pFolderCallback must still be the searched one, and the caller's three values
        // are put back at the end.
        pServer->pCallbackApplGroup = c->pApplGroup;
        pServer->CallbackAg = c->Ag;
        pServer->ApplCritNum = static_cast<int32_t>(c->UserHit.ReservedLong);
        // Candidates pass the same duplicate, maximum and viewer tests as direct rows, and a
        // refused document is freed here. Freeing the candidate afterwards does not touch a
        // document that was kept.
        if (DocQueryCallback(pServer, c->pADoc) != ZABCS_ROW_KEPT) CsFreeZabDoc(c->pApplGroup, c->pADoc);
        std::free(c);
        c = next;
    }
    pServer->pCallbackApplGroup = savedGroup;
    pServer->CallbackAg = savedAg;
    pServer->ApplCritNum = savedAppl;
}

// Drops the candidates together with their documents, without filing them.
void CsDestroyLatestDocs(Server* pServer) {
    if (pServer == nullptr) return;
    Hit* c = pServer->pHitLatestFirst;
    pServer->pHitLatestFirst = pServer->pHitLatestLast = nullptr;
    while (c != nullptr) {
        Hit* next = c->pNext;
        CsFreeZabDoc(c->pApplGroup, c->pADoc);
        std::free(c);
        c = next;
    }
}

// Places a document at a chosen position, without the duplicate, maximum and viewer tests or the
// sorting of DocQueryCallback. On null the document was not taken and stays with the caller.
CsvHit* InsertDocIntoHitlist(void* pServerVoid, ZabDoc* pADoc, CsvNum hit_location) {
    auto* s = static_cast<Server*>(pServerVoid);
    if (s == nullptr || pADoc == nullptr || s->pFolderCallback == nullptr) return nullptr;
    ZabAppl* a = ChooseAppl(s, s->pCallbackApplGroup, pADoc);
    if (a == nullptr) return nullptr;
    HitInfo* info = CsAllocateHitInfo(s, s->pFolderCallback);
    if (info == nullptr) return nullptr;
    Hit* h = MakeHit(s, pADoc, a);
    Hit* at = info->pHitFirst;
    // The position counts from 0. In a list of three hits, 1 makes the new hit the second, 0 or
    // less puts it first, and 10 runs off the end and appends it.
    for (CsvNum k = 0; at != nullptr && k < hit_location; ++k) at = at->pNext;
    LinkBefore(h, at, &info->pHitFirst, &info->pHitLast);
    ++info->NumHits;
    ++s->NumAppendedHits;
    return &h->UserHit;
}

// ======== Release ========

void CsFreeZabDoc(ZabApplGroup* pApplGroup, ZabDoc* pZabDoc) {
    if (pZabDoc == nullptr) return;
    if (CsExitDoc* x = GetExitDocFromZabDoc(pZabDoc)) {
        // The exit's exits take the exit's own record; the block and its two arrays are ours.
        if (pFreeDocExit != nullptr)
            reinterpret_cast<FreeDocExit>(reinterpret_cast<void (*)(void)>(pFreeDocExit))(x);
        std::free(pZabDoc->flds);
        std::free(pZabDoc->handle);
        std::free(pZabDoc);
        return;
    }
    ZabCS_DocFree(pApplGroup, pZabDoc);
}

// Returns 0 for an ordinary document as well as for null.
unsigned long CsGetExitHandleFromZabDoc(ZabDoc* pZabDoc) {
    const CsExitDoc* x = GetExitDocFromZabDoc(pZabDoc);
    return x != nullptr ? x->DocHandle : 0;
}

unsigned long CsGetExitHandleFromHit(Hit* pHit) {
    const CsExitDoc* x = GetExitDocFromHit(pHit);
    return x != nullptr ? x->DocHandle : 0;
}

// Releases the hits from pHit onwards but does not update a list's head, tail or count; callers
// detach the chain first or discard the record that held it.
void CsFreeHitChain(Server* pServer, Hit* pHit) {
    while (pHit != nullptr) {
        // Read before the release, because the hit itself lies in the memory freed with its
        // document.
        Hit* next = pHit->pNext;
        // The destruct exit runs while the hit and its document are still complete.
        if (pHitDestructExit != nullptr) pHitDestructExit(&pHit->UserHit);
        if (pServer != nullptr) ClearDocHits(pServer, pHit, nullptr);
        CsFreeZabDoc(pHit->pApplGroup, pHit->pADoc);
        pHit = next;
    }
}

void CsDestroyHits(Server* pServer, Folder* pFolder) {
    HitInfo* i = CsGetHitInfo(pServer, pFolder);
    if (i == nullptr) return;
    Hit* first = i->pHitFirst;
    // The list is made empty before its hits are freed, so code that looks at it during the
    // release, such as the destruct exit, does not find hits that are already gone. The record
    // itself stays and can be filled again.
    i->pHitFirst = i->pHitLast = nullptr;
    i->NumHits = 0;
    CsFreeHitChain(pServer, first);
    ClearDocHits(pServer, nullptr, pFolder);
}

// The records may belong to different sessions, so each is destroyed under the session it names.
// The loop ends because CsDestroyHitInfo moves the folder's first pointer on.
void DestroyHitInfos(Folder* pFolder) {
    if (pFolder == nullptr) return;
    while (pFolder->pHitInfoFirst != nullptr) CsDestroyHitInfo(pFolder->pHitInfoFirst->pServerVoid, pFolder);
}

void CsDeleteHit(Server* pServer, Folder* pFolder, Hit* pHit) {
    if (pServer == nullptr || pHit == nullptr) return;
    if (pHitDestructExit != nullptr) pHitDestructExit(&pHit->UserHit);
    if (HitInfo* i = CsGetHitInfo(pServer, pFolder)) {
        if (pHit->pPrev != nullptr) {
            // The neighbours are joined around the hit: deleting B from A, B, C links A and C to
            // each other. Head and tail move only when they point to this very hit.
            pHit->pPrev->pNext = pHit->pNext;
        } else if (i->pHitFirst == pHit) {
            i->pHitFirst = pHit->pNext;
        }
        if (pHit->pNext != nullptr) {
            pHit->pNext->pPrev = pHit->pPrev;
        } else if (i->pHitLast == pHit) {
            i->pHitLast = pHit->pPrev;
        }
        if (i->NumHits > 0) --i->NumHits;
    }
    // Must come before the document is freed, since the session's documents are matched by the
    // hit's address.
    ClearDocHits(pServer, pHit, nullptr);
    CsFreeZabDoc(pHit->pApplGroup, pHit->pADoc);
}

// ======== Search exits ========

CsvBool ExitSearchFolderCallback(unsigned long ServerHandle, CsExitDoc* pExitDoc) {
    if (pExitDoc == nullptr) return FALSE;
    Server* s = nullptr;
    if (pMutexServer != nullptr) ZabOS_WaitForMutex(pMutexServer);
    for (Server* p = pSrvFirst; p != nullptr; p = p->pNext) {
        // The exit knows the session only by its logon handle, so the session list is searched for
        // it, under the server mutex where there is one. An unknown handle returns FALSE.
        if (p->ExitLogonHandle == ServerHandle) {
            s = p;
            break;
        }
    }
    if (pMutexServer != nullptr) ZabOS_ReleaseMutex(pMutexServer);
    if (s == nullptr) return FALSE;
    ZabApplGroup* g = s->pCallbackApplGroup;
    if (g == nullptr) return s->ExitOperationCancelled ? FALSE : TRUE;

    auto* b = static_cast<ExitDocBlock*>(std::calloc(1, sizeof(ExitDocBlock)));
    // At least one element is requested, because calloc may return null for a size of 0, which
    // would look like a failed allocation.
    ZabField* flds = static_cast<ZabField*>(std::calloc(g->flds_num > 0 ? g->flds_num : 1, sizeof(ZabField)));
    auto* hndl = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
    if (b == nullptr || flds == nullptr || hndl == nullptr) {
        std::free(b);
        std::free(flds);
        std::free(hndl);
        return s->ExitOperationCancelled ? FALSE : TRUE;
    }
    for (ZabIndex k = 0; k < g->flds_num && g->flds != nullptr; ++k) {
        const ZabFieldFixedInfo& gf = g->flds[k];
        const CsExitDocEntry* e = nullptr;
        for (int32_t j = 0; j < pExitDoc->NumEntries && pExitDoc->pEntries != nullptr && e == nullptr; ++j) {
            const char* name = pExitDoc->pEntries[j].pName;
            // Names are compared up to the size of the group's name field, and the first matching
            // entry wins. A field without an entry keeps the zero from calloc.
            if (name != nullptr && std::strncmp(name, gf.db_name, sizeof gf.db_name) == 0)
                e = &pExitDoc->pEntries[j];
        }
        if (e == nullptr) continue;
        switch (gf.type) {
            case 'B':
                flds[k].b = e->Value.b;
                break;
            case 'D':
                flds[k].d = e->Value.d;
                break;
            case 'I':
                flds[k].i = e->Value.i;
                break;
            case 'N':
                flds[k].n = e->Value.n;
                break;
            case 'S':
                // Just the pointer is taken over, so the text has to stay valid as long as the
                // document; CsFreeZabDoc does not free it separately.
                flds[k].str = e->Value.str;
                break;
            default:
                break;
        }
    }
    hndl->annot = 'N';
    hndl->comp_type = 'N';
    b->Doc.alloc_type = ZAB_DOC_ALLOC_TYPE_PIECES;
    b->Doc.location = 0;
    b->Doc.flds = flds;
    b->Doc.handle = hndl;
    // The mark has to be set before DocQueryCallback runs: the duplicate test and MakeHit read it,
    // and if the row is refused, CsFreeZabDoc needs it to free the three blocks allocated here.
    b->HitBytes.ExitDoc = TRUE;
    b->HitBytes.pExitDoc = pExitDoc;

    CsYieldControlCallback();
    if (DocQueryCallback(s, &b->Doc) != ZABCS_ROW_KEPT) CsFreeZabDoc(nullptr, &b->Doc);
    // The flag is read after the filing, so a cancellation set in the meantime already stops the
    // exit with FALSE.
    return s->ExitOperationCancelled ? FALSE : TRUE;
}
