// Hit lists and hit values: walking a folder's hit list, the display text of a hit's criterion or
// group field, comparing and sorting hits, removing duplicates, saving and restoring the list around
// a second search, self-contained copies of a hit, and the small queries on one hit (names, ids,
// field types, storage location, object server, resources, file extension, print overlays).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsvp.h"
#include "keldate.h"
#include "kelos.h"
#include "kelparms.h"
#include "kelutil.h"

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;
using Hit = _CommonServerInternalHit;
using HitInfo = _CommonServerInternalHitInfo;
using CopiedHit = _CommonServerInternalCopiedHit;

// Marks a criterion or field without a counterpart in the hit's group. Callers must test for it
// before using the result as an index into a group's fields or a hit's values.
constexpr ZabIndex kNoField = 65535;
constexpr size_t kBatch = 8192;  // hits a sort takes between two merges

// The public folder carries its internal record in Reserved. A null folder stays null here, so the
// entry points can pass on whatever the caller gave them.
Folder* FolderOf(CsvFolder* f) {
    return f != nullptr ? static_cast<Folder*>(f->Reserved) : nullptr;
}

// The public hit is embedded in the internal one, so the pointer handed out lives exactly as long
// as that hit and must not be used after the hit is deleted.
CsvHit* Public(Hit* h) {
    return h != nullptr ? &h->UserHit : nullptr;
}

// Both the flag and the record are required, so a caller may read pExitDoc without a further test
// once this is true.
bool IsExitHit(const Hit* h) {
    return h != nullptr && h->ExitDoc && h->pExitDoc != nullptr;
}

// Copies at most size - 1 bytes of s (null: empty) and a NUL.
void Put(char* out, size_t size, const char* s, size_t max = static_cast<size_t>(-1)) {
    // With a size of 0, size - 1 would wrap to a huge count and even the closing NUL would fall
    // outside the buffer.
    if (size == 0) return;
    // The shortest of three limits wins: the text, the room left beside the NUL, and max. A
    // 30-character text put into 20 bytes yields 19 characters and the NUL.
    const size_t n = s != nullptr ? std::min({std::strlen(s), size - 1, max}) : 0;
    if (n > 0) std::memcpy(out, s, n);
    out[n] = '\0';
}

// A fixed-size record text that may fill its array without a NUL.
void PutFixed(char* out, size_t size, const char* s, size_t arr) {
    Put(out, size, s, s != nullptr ? strnlen(s, arr) : 0);
}

// The copy belongs to the caller and is released with free. Null stays null, so an absent text
// remains distinct from an empty one.
char* Dup(const char* s) {
    return s != nullptr ? strdup(s) : nullptr;
}

bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}

// Widens the member chosen by the type to 64 bits, so that one formatter can serve all three
// integer types. Other types read as 0.
int64_t NumberAt(const ZabField& v, unsigned char type) {
    switch (type) {
        case 'B':
            return v.b;
        case 'I':
            return v.i;
        case 'N':
            return v.n;
        default:
            return 0;
    }
}

// A number, or the date it stands for under a date qualifier; a date that cannot be shown stays
// empty.
void NumberText(int64_t v, unsigned char type, unsigned char qual, const char* fmt, char* out, size_t size) {
    if (IsDateQual(qual)) {
        char buf[ZABDATE_STRING_SIZE];
        Put(out, size,
            ZabDate_DateToString(buf, v, fmt, static_cast<ZabDateQual>(qual)) != nullptr ? buf : "");
        return;
    }
    switch (type) {
        case 'B':
            std::snprintf(out, size, "%lld", static_cast<long long>(v));
            break;
        case 'I':
            std::snprintf(out, size, "%ld", static_cast<long>(static_cast<int32_t>(v)));
            break;
        // The value is narrowed to 16 bits before printing: 70000 would come out as 4464. The type
        // passed in must therefore fit the value.
        default:
            std::snprintf(out, size, "%hd", static_cast<short>(v));
            break;
    }
}

// The text of a value of type t; false (empty text) for types without one.
bool ValueText(const ZabField& v, unsigned char t, unsigned char qual, CsvNum dec, const char* fmt, char* out,
               size_t size) {
    // Cleared first so that a false return leaves an empty text and not old buffer contents. The
    // buffer must hold at least one byte.
    out[0] = '\0';
    switch (t) {
        case 'B':
        case 'I':
        case 'N':
            NumberText(NumberAt(v, t), t, qual, fmt, out, size);
            return true;
        case 'D':
            CsCreateFloatString(out, size, dec, v.d);
            return true;
        case 'S':
            Put(out, size, v.str);
            return true;
        default:
            return false;
    }
}

// The group field that folder field c maps to for the group at index ag; kNoField when none.
ZabIndex MappedField(const ZabFolder* zf, int32_t ag, CsvNum c, const ZabApplGroup* g) {
    // The map has one row per application group of the folder and one column per folder field. A
    // row may be missing altogether, which counts as no mapping.
    if (zf == nullptr || zf->appl_flds == nullptr || ag < 0 || ag >= zf->appl_grp_num || c < 0 ||
        c >= zf->flds_num || zf->appl_flds[ag] == nullptr)
        return kNoField;
    const ZabIndex m = zf->appl_flds[ag][c].ag_fld;
    // An entry at or beyond the group's field count becomes kNoField, so any other result is a
    // valid field number for that group.
    if (g == nullptr || m >= g->flds_num) return kNoField;
    return m;
}

// The date format of a group field for the hit's application: its preprocess record's, or empty.
void PreprocessOf(const Hit* h, const ZabFieldFixedInfo& gf, char* datefmt, size_t fmtSize, char* title,
                  size_t titleSize) {
    // Either output may be null when the caller needs only the other. Both are emptied up front,
    // so a hit without application, preprocessor data or matching record gives empty texts.
    if (datefmt != nullptr) datefmt[0] = '\0';
    if (title != nullptr) title[0] = '\0';
    if (h->pAppl == nullptr || h->pAppl->preprocessor == nullptr) return;
    char name[sizeof gf.db_name + 1];
    PutFixed(name, sizeof name, gf.db_name, sizeof gf.db_name);
    // The lookup is by the group field's database name, and the record it returns is owned here
    // and freed below once its texts are copied.
    ParmsPreProcessField* p = ParmsGetPreProcessField(h->pAppl->preprocessor, name);
    if (p == nullptr) return;
    if (datefmt != nullptr) PutFixed(datefmt, fmtSize, p->date_format, sizeof p->date_format);
    if (title != nullptr) PutFixed(title, titleSize, p->fld_name, sizeof p->fld_name);
    std::free(p);
}

// The display text of a hit value into out (see CsGetHitValue).
void HitValueText(Folder* f, Hit* h, CsvNum c, bool isGroupField, char* out, size_t size) {
    // The caller has checked that the hit has a group and has already emptied out, so every early
    // return below shows as an empty value.
    ZabApplGroup* g = h->pApplGroup;
    unsigned char type, qual;
    CsvNum dec;
    char datefmt[ZABDATE_FMT_SIZE] = "";
    ZabIndex m;
    bool choice = false;
    // The number c has two meanings. Here it indexes the group's own fields directly; in the other
    // branch it is a folder field that must first be mapped to the group.
    if (isGroupField) {
        if (c < 0 || g->flds == nullptr || c >= g->flds_num) return;
        m = static_cast<ZabIndex>(c);
        const ZabFieldFixedInfo& gf = g->flds[m];
        type = gf.type;
        qual = gf.qual;
        dec = -1;
        PreprocessOf(h, gf, datefmt, sizeof datefmt, nullptr, 0);
    } else {
        const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
        if (zf == nullptr || zf->flds == nullptr || c < 0 || c >= zf->flds_num) return;
        const ZabFieldInfo& ff = zf->flds[c];
        type = ff.type;
        qual = ff.qual;
        dec = ff.id_info.info.d.right;
        m = MappedField(zf, h->Ag, c, g);
        // The display format lies in a different member of the field's information depending on
        // the type, so the member read must follow the type. Types other than these three keep an
        // empty format.
        if (type == 'B') {
            PutFixed(datefmt, sizeof datefmt, ff.id_info.info.b.qual.date.dspl_fmt,
                     sizeof ff.id_info.info.b.qual.date.dspl_fmt);
        } else if (type == 'I' || type == 'N') {
            PutFixed(datefmt, sizeof datefmt, ff.id_info.info.i.qual.date.dspl_fmt,
                     sizeof ff.id_info.info.i.qual.date.dspl_fmt);
        }
        // A choice criterion shows its alias, not the stored value. This holds only for criteria
        // of type 'C' within the Crit array, whose field lacks mask bit 0x10 and is not the group
        // field. The folder pointer is known to be non-null here because zf came from it.
        choice = c < CSV_MAX_CRITS && f->pCsvFolder != nullptr && f->pCsvFolder->Crit[c].Type == 'C' &&
                 (ff.id_info.mask & 0x10) == 0 && type != 'G';
    }
    // The group's name comes from the group itself and needs no stored value, so this case must
    // come before the test for a missing mapping or missing values.
    if (type == 'G') {
        PutFixed(out, size, g->name, sizeof g->name);
        return;
    }
    // A criterion without a field in this group, or a copied hit without values, shows nothing.
    if (m == kNoField || h->pADoc == nullptr || h->pADoc->flds == nullptr) return;
    const ZabField& v = h->pADoc->flds[m];
    char text[512];
    if (!ValueText(v, type, qual, dec, datefmt, text, sizeof text)) return;

    // Aliases are matched by display text, not by raw value: each internal value is formatted the
    // same way as the hit's value and the texts are compared. With type 'N', value 3, internals 1
    // and 3 and externals "Open" and "Closed", the second alias matches and "Closed" is shown.
    if (choice) {
        const ZabFieldFixedInfo& gf = g->flds[m];
        if (gf.alias_num > 0 && gf.internal != nullptr && gf.external != nullptr) {
            for (ZabIndex k = 0; k < gf.alias_num; ++k) {
                char alias[512];
                ZabField iv = gf.internal[k];
                // The internal value is read by the group field's type but printed by the folder
                // field's type. The two can differ: a group 'N' value of 7 shown through an 'I'
                // field still gives "7" on both sides.
                if (type == 'B' || type == 'I' || type == 'N') {
                    NumberText(NumberAt(iv, gf.type), type, qual, datefmt, alias, sizeof alias);
                } else if (!ValueText(iv, type, qual, dec, datefmt, alias, sizeof alias)) {
                    continue;
                }
                if (std::strcmp(alias, text) == 0) {
                    Put(out, size, gf.external[k].str);
                    return;
                }
            }
            // Patterns are tried only after all exact matches have failed, so an exact alias "AB"
            // wins even when "A%" is listed before it. Among the patterns the first that accepts
            // the text wins.
            if (type == 'S') {
                for (ZabIndex k = 0; k < gf.alias_num; ++k) {
                    const char* pat = gf.internal[k].str;
                    if (pat != nullptr && std::strchr(pat, '%') != nullptr && ZabUTIL_Substring(pat, text)) {
                        Put(out, size, gf.external[k].str);
                        return;
                    }
                }
            }
        }
    }
    // Reached for ordinary fields and for a choice value without a matching alias, which then
    // shows its own text.
    Put(out, size, text);
}

// String comparison may return any magnitude. Reducing it to -1, 0 or 1 gives the same range as
// the numeric comparisons and makes the result fit to be negated for a descending criterion.
int Sign(int r) {
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares with < and > and not by subtraction, which could overflow for values far apart. A null
// string counts as empty, and types without a case count as equal.
int CompareField(unsigned char t, const ZabField& a, const ZabField& b) {
    switch (t) {
        case 'B':
            return a.b < b.b ? -1 : (a.b > b.b ? 1 : 0);
        case 'D':
            return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
        case 'I':
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        case 'N':
            return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
        case 'S':
            return Sign(ZabOS_strcmp(a.str != nullptr ? a.str : "", b.str != nullptr ? b.str : ""));
        default:
            return 0;
    }
}

// Every hit has a field for every sort criterion (or the criterion names the group), so the sort
// comparison is an ordering and a merge sort gives what inserting hit by hit gives.
bool OrdersWell(const Folder* f, const std::vector<Hit*>& hits, CsvNum n, const CsvHitSort* order) {
    // Needs a folder with fields, which CsvSortHits checks first. One unmapped hit is enough to
    // fail: with A = 2, B unmapped and C = 1, A equals B and B equals C, yet A is greater than C.
    // Sort algorithms may not be given such a comparison.
    const ZabFolder* zf = f->pZabFolder;
    for (CsvNum k = 0; k < n; ++k) {
        const CsvNum c = order[k].CritNum;
        // These criteria are passed over because the comparison does not need a mapped field for
        // them: it skips numbers out of range and lets the group field through without one.
        if (c < 0 || c >= zf->flds_num || zf->flds[c].type == 'G') continue;
        for (const Hit* h : hits) {
            if (MappedField(zf, h->Ag, c, h->pApplGroup) == kNoField) return false;
        }
    }
    return true;
}

// Rebuilds both directions of the chain and its ends from the vector. NumHits is not touched, so
// the vector must hold exactly the hits of the list. Nothing is allocated here, so the relinking
// cannot stop halfway.
void Relink(HitInfo* info, const std::vector<Hit*>& hits) {
    Hit* prev = nullptr;
    for (Hit* h : hits) {
        h->pPrev = prev;
        h->pNext = nullptr;
        if (prev != nullptr) prev->pNext = h;
        prev = h;
    }
    info->pHitFirst = hits.empty() ? nullptr : hits.front();
    info->pHitLast = prev;
}

}  // namespace

// ======== List access ========

unsigned long CsvGetNumHits(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    return CsGetNumHits(CsServerOf(pCsvServer), FolderOf(pCsvFolder));
}

CsvHit* CsvGetFirstHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    return Public(CsGetFirstHit(CsServerOf(pCsvServer), FolderOf(pCsvFolder)));
}

CsvHit* CsvGetLastHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    return Public(CsGetLastHit(CsServerOf(pCsvServer), FolderOf(pCsvFolder)));
}

// Null marks the end of the list. A caller that deletes hits while walking must fetch the
// neighbour first, as the duplicate removal below does.
CsvHit* CsvGetNextHit(CsvHit* pCsvHit) {
    const Hit* h = CsHitOf(pCsvHit);
    return h != nullptr ? Public(h->pNext) : nullptr;
}

CsvHit* CsvGetPrevHit(CsvHit* pCsvHit) {
    const Hit* h = CsHitOf(pCsvHit);
    return h != nullptr ? Public(h->pPrev) : nullptr;
}

// ======== Values ========

char* CsGetHitValue(Server* pServer, Folder* pFolder, Hit* pHit, CsvNum CritNum, CsvBool IsApplGroupNum) {
    // Serves calls without a server, which have no value buffer. It is emptied on each call
    // because callers receive a writable pointer to it.
    static char empty[1];
    if (pServer == nullptr) {
        empty[0] = '\0';
        return empty;
    }
    // The result lies in the server's single value buffer and is overwritten by the next call for
    // the same server. A caller needing two values at once must copy the first.
    char* out = pServer->HitValue;
    out[0] = '\0';
    if (pHit != nullptr && pHit->pApplGroup != nullptr)
        HitValueText(pFolder, pHit, CritNum, IsApplGroupNum != FALSE, out, sizeof pServer->HitValue);
    // The exit works on the buffer itself and also runs when the value is empty. Comparisons of
    // choice criteria therefore see the text after the exit.
    if (pStringConversionExit != nullptr) pStringConversionExit(out);
    return out;
}

char* CsvGetHitValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, CsvNum CritNum) {
    return CsGetHitValue(CsServerOf(pCsvServer), FolderOf(pCsvFolder), CsHitOf(pCsvHit), CritNum, FALSE);
}

CsvBool CsvGetApplGroupFieldAndValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit,
                                     CsvNum ApplGroupNum, char** ppApplGroupName, char** ppValue,
                                     CsvBool All) {
    // A FALSE return leaves both outputs untouched. On TRUE the value points into the server's
    // buffer, while the name is a separate allocation that the caller must free.
    Hit* h = CsHitOf(pCsvHit);
    const ZabApplGroup* g = h != nullptr ? h->pApplGroup : nullptr;
    if (g == nullptr || g->flds == nullptr || ApplGroupNum < 0 || ApplGroupNum >= g->flds_num) return FALSE;
    char* value = CsGetHitValue(CsServerOf(pCsvServer), FolderOf(pCsvFolder), h, ApplGroupNum, TRUE);
    if (ppValue != nullptr) *ppValue = value;
    const ZabFieldFixedInfo& gf = g->flds[ApplGroupNum];
    char* title = nullptr;
    // With All, the database name is always wanted. Otherwise a field gets a name only if one of
    // its two low mask bits is set and bit 0x8 is clear: mask 0x1 gives a name, while 0x4 and 0x9
    // give null, still with a TRUE return.
    if (All) {
        title = static_cast<char*>(std::malloc(20));
        if (title != nullptr) PutFixed(title, 20, gf.db_name, sizeof gf.db_name);
    } else if ((gf.mask & 0x8) == 0 && (gf.mask & 0x3) != 0) {
        title = static_cast<char*>(std::malloc(102));
        if (title != nullptr) {
            char name[102];
            PreprocessOf(h, gf, nullptr, 0, name, sizeof name);
            // The name from the application's preprocess record is preferred, and the database
            // name stands in when there is none.
            if (name[0] != '\0') {
                Put(title, 102, name);
            } else {
                PutFixed(title, 102, gf.db_name, sizeof gf.db_name);
            }
        }
    }
    if (ppApplGroupName != nullptr) {
        *ppApplGroupName = title;
    } else {
        // Nobody takes over the name when the caller passes no place for it, so it is freed here.
        std::free(title);
    }
    return TRUE;
}

unsigned char CsvGetApplGroupFieldType(CsvHit* pCsvHit, CsvNum ApplGroupNum) {
    const Hit* h = CsHitOf(pCsvHit);
    const ZabApplGroup* g = h != nullptr ? h->pApplGroup : nullptr;
    if (g == nullptr || g->flds == nullptr || ApplGroupNum < 0 || ApplGroupNum >= g->flds_num) return 0;
    const unsigned char t = g->flds[ApplGroupNum].type;
    // A type outside this list is reported as 0, the same answer as for a bad hit or field number,
    // so callers cannot tell the two apart.
    return std::strchr("ABCDGINRST", t) != nullptr && t != '\0' ? t : 0;
}

unsigned char CsvGetApplGroupFieldTypeQual(CsvHit* pCsvHit, CsvNum ApplGroupNum) {
    const Hit* h = CsHitOf(pCsvHit);
    const ZabApplGroup* g = h != nullptr ? h->pApplGroup : nullptr;
    if (g == nullptr || g->flds == nullptr || ApplGroupNum < 0 || ApplGroupNum >= g->flds_num) return 0;
    const unsigned char q = g->flds[ApplGroupNum].qual;
    return std::strchr("BCDTZ", q) != nullptr && q != '\0' ? q : 0;
}

// ======== Names, ids and where the document lies ========

void CsvGetApplGroupAndApplNames(CsvHit* pCsvHit, char** ppApplGroupName, char** ppApplName) {
    // The names returned point into the group and application records of the hit. They are not
    // copies, so the caller must not free them or keep them beyond the hit's records.
    Hit* h = CsHitOf(pCsvHit);
    if (ppApplGroupName != nullptr)
        *ppApplGroupName = h != nullptr && h->pApplGroup ? h->pApplGroup->name : nullptr;
    if (ppApplName != nullptr) *ppApplName = h != nullptr && h->pAppl != nullptr ? h->pAppl->name : nullptr;
}

void CsvGetApplGroupAndApplIds(CsvHit* pCsvHit, unsigned long* pApplGroupId, unsigned long* pApplId) {
    const Hit* h = CsHitOf(pCsvHit);
    if (pApplGroupId != nullptr)
        *pApplGroupId = h != nullptr && h->pApplGroup != nullptr ? h->pApplGroup->agid : 0;
    if (pApplId != nullptr) *pApplId = h != nullptr && h->pAppl != nullptr ? h->pAppl->aid : 0;
}

// Yields 0 when the document has no handle, the same value that the compression query below treats
// as having no resource.
void CsvGetRidForHit(CsvHit* pCsvHit, unsigned long* pRid) {
    const Hit* h = CsHitOf(pCsvHit);
    if (pRid == nullptr) return;
    *pRid = h != nullptr && h->pADoc != nullptr && h->pADoc->handle != nullptr
                ? static_cast<unsigned long>(h->pADoc->handle->rid)
                : 0;
}

void CsvGetCompressionTypesForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pResComp, char* pDocComp) {
    const Hit* h = CsHitOf(pCsvHit);
    // The two outputs fail differently: the resource type is preset to 0xFF and replaced only
    // after a successful lookup, while the document type is left as the caller had it when there
    // is no handle.
    const ZabDocHandle* dh = h != nullptr && h->pADoc != nullptr ? h->pADoc->handle : nullptr;
    if (pResComp != nullptr) {
        *pResComp = static_cast<char>(0xFF);
        Server* s = CsServerOf(pCsvServer);
        // A non-null dh implies a non-null h, which is why the hit can be read here without its
        // own test.
        if (s != nullptr && dh != nullptr && dh->rid != 0 && h->pApplGroup != nullptr) {
            ZabResHandle* rh = nullptr;
            if (ZabCS_ResHandleGetInfo(&s->Server, h->pApplGroup->agid, dh->rid, &rh) == ZABCS_OKAY &&
                rh != nullptr)
                *pResComp = static_cast<char>(rh->comp_type);
            ZabCS_ResHandleFree(rh);
        }
    }
    if (pDocComp != nullptr && dh != nullptr) *pDocComp = static_cast<char>(dh->comp_type);
}

CsvDocLocation CsvGetHitDocLocation(CsvHit* pCsvHit) {
    const Hit* h = CsHitOf(pCsvHit);
    if (h == nullptr || h->pADoc == nullptr) return CSV_DOC_LOCATION_UNKNOWN;
    // Only the codes 1, 2 and 4 have a public meaning here. Any other value, 3 included, is
    // reported as unknown.
    switch (h->pADoc->location) {
        case 1:
            return CSV_DOC_LOCATION_YB_CACHE;
        case 2:
            return CSV_DOC_LOCATION_SMS_MEDIA;
        case 4:
            return CSV_DOC_LOCATION_EXT_CACHE;
        default:
            return CSV_DOC_LOCATION_UNKNOWN;
    }
}

CsvBool CsvIsHitForLargeObjectDoc(CsvHit* pCsvHit) {
    const Hit* h = CsHitOf(pCsvHit);
    if (h == nullptr || h->pADoc == nullptr || h->pADoc->handle == nullptr) return FALSE;
    return ZabCS_DocIsLargeObject(h->pADoc->handle) ? TRUE : FALSE;
}

CsvRtn CsvGetObjectServerNameForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pObjectServerName,
                                    CsvBool* pCacheOnly) {
    Server* s = CsServerOf(pCsvServer);
    const Hit* h = CsHitOf(pCsvHit);
    // Without a server the return value is built by hand with no message, since the conversion
    // used everywhere else takes the server.
    if (s == nullptr) return CsvRtn{CSV_RC_MISC_ERROR, CsvMsg{CSV_MSG_NO_MESSAGE, nullptr, 0, nullptr}};
    if (h == nullptr || h->pApplGroup == nullptr || h->pADoc == nullptr || h->pADoc->handle == nullptr)
        return CsConvertReturnCode(s, ZABCS_FAILED, ACTIVITY_STORAGE_SET_RETRIEVAL);
    ZabStorageSet* set = nullptr;
    const ZabCS rc = ZabCS_StorageSetGetInfo(&s->Server, h->pApplGroup->sid, nullptr, &set);
    // A success code without a storage set is turned into a failure, so the caller never sees an
    // okay result when nothing could be looked up.
    if (rc != ZABCS_OKAY || set == nullptr) {
        ZabCS_StorageSetFree(set);
        return CsConvertReturnCode(s, rc != ZABCS_OKAY ? rc : ZABCS_FAILED, ACTIVITY_STORAGE_SET_RETRIEVAL);
    }
    // If no node matches the document's primary node, the call still succeeds: the name buffer
    // stays as it was and cache-only is reported as FALSE.
    CsvBool cacheOnly = FALSE;
    for (ZabIndex k = 0; set->nodes != nullptr && k < set->node_num; ++k) {
        const ZabStorageNode& n = set->nodes[k];
        if (n.nid != h->pADoc->handle->pri_nid) continue;
        // No size is passed in, so the caller's buffer must be as large as the node's hostname
        // array.
        if (pObjectServerName != nullptr)
            PutFixed(pObjectServerName, sizeof n.hostname, n.hostname, sizeof n.hostname);
        cacheOnly = (n.status & 0x10) != 0 ? TRUE : FALSE;
        break;
    }
    ZabCS_StorageSetFree(set);
    if (pCacheOnly != nullptr) *pCacheOnly = cacheOnly;
    return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_STORAGE_SET_RETRIEVAL);
}

char* CsvGetExtensionForDoc(CsvDoc* pCsvDoc) {
    // A document is tested by its own public type, whereas the hit version below asks the
    // application's document type. Both give null unless that type is 'U'.
    if (pCsvDoc == nullptr || pCsvDoc->Type != 'U') return nullptr;
    const auto* d = static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved);
    return d != nullptr && d->pAppl != nullptr ? ParmsGetExtension(d->pAppl->fixed_view) : nullptr;
}

char* CsvGetExtensionForHit(CsvHit* pCsvHit) {
    const Hit* h = CsHitOf(pCsvHit);
    // Only a user-defined document type ('U') names its own extension.
    if (h == nullptr || h->pAppl == nullptr || h->pAppl->doc_type != 'U') return nullptr;
    return ParmsGetExtension(h->pAppl->fixed_view);
}

void CsvRetrievePrintOverlayInfo(CsvBool Hit, void* pHitOrDoc, CsvPrintOverlayCB PrintOverlayCBFunc) {
    if (pHitOrDoc == nullptr || PrintOverlayCBFunc == nullptr) return;
    const ZabAppl* a = nullptr;
    // The parameter Hit hides the type alias of the same name inside this function, so the
    // internal pointers are declared with auto.
    if (Hit) {
        const auto* h = CsHitOf(static_cast<CsvHit*>(pHitOrDoc));
        a = h != nullptr ? h->pAppl : nullptr;
    } else {
        const auto* d = static_cast<_CommonServerInternalDoc*>(static_cast<CsvDoc*>(pHitOrDoc)->Reserved);
        a = d != nullptr ? d->pAppl : nullptr;
    }
    if (a == nullptr || a->fixed_view == nullptr) return;
    // Overlays are numbered from 1 without a known count. The first number lacking a name or a
    // file ends the walk, so overlays after a gap are not reported.
    for (int n = 1;; ++n) {
        char* name = nullptr;
        char* file = nullptr;
        ParmsGetLocalPrintImageOverlay(a->fixed_view, &name, &file, n);
        const bool both = name != nullptr && file != nullptr;
        if (both) PrintOverlayCBFunc(name, file);
        // Both strings are freed right after the callback returns, so a callback that wants to
        // keep them must copy them.
        std::free(name);
        std::free(file);
        if (!both) break;
    }
}

// ======== Comparing and sorting ========

int CsCompareHitsForSorting(Server* pServer, Folder* pFolder, Hit* pHit1, Hit* pHit2, CsvNum NumSortCrit,
                            const CsvHitSort* pSortOrder) {
    // Missing input makes the hits count as equal, so the result 0 does not prove that anything
    // was compared.
    const ZabFolder* zf = pFolder != nullptr ? pFolder->pZabFolder : nullptr;
    if (zf == nullptr || zf->flds == nullptr || pHit1 == nullptr || pHit2 == nullptr || pSortOrder == nullptr)
        return 0;
    for (CsvNum k = 0; k < NumSortCrit; ++k) {
        const CsvNum c = pSortOrder[k].CritNum;
        if (c < 0 || c >= zf->flds_num) continue;
        const unsigned char t = zf->flds[c].type;
        const ZabIndex m1 = MappedField(zf, pHit1->Ag, c, pHit1->pApplGroup);
        const ZabIndex m2 = MappedField(zf, pHit2->Ag, c, pHit2->pApplGroup);
        // If either hit lacks the field, this criterion decides nothing and the next one is tried.
        // The group field passes because it has no mapped value.
        if ((m1 == kNoField || m2 == kNoField) && t != 'G') continue;
        int r = 0;
        // Choice criteria are ordered by the text the user sees, not by the stored value, so that
        // the sorted list reads in order.
        if (c < CSV_MAX_CRITS && pFolder->pCsvFolder != nullptr && pFolder->pCsvFolder->Crit[c].Type == 'C') {
            if (pServer == nullptr) continue;
            // Both calls return the same server buffer. Without this copy the second value would
            // overwrite the first and every pair would compare as equal.
            Put(pServer->Misc, sizeof pServer->Misc, CsGetHitValue(pServer, pFolder, pHit1, c, FALSE));
            r = Sign(ZabOS_strcmp(pServer->Misc, CsGetHitValue(pServer, pFolder, pHit2, c, FALSE)));
        } else if (t != 'G' && pHit1->pADoc != nullptr && pHit2->pADoc != nullptr &&
                   pHit1->pADoc->flds != nullptr && pHit2->pADoc->flds != nullptr) {
            r = CompareField(t, pHit1->pADoc->flds[m1], pHit2->pADoc->flds[m2]);
        }
        // The first criterion that differs decides, and later ones matter only for ties. For a
        // descending criterion the sign is turned, so -1 becomes 1.
        if (r != 0) return pSortOrder[k].Ascending ? r : -r;
    }
    return 0;
}

int CsvCompareHitsForSorting(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit1, CsvHit* pCsvHit2,
                             CsvNum NumSortCrit, CsvHitSort* pSortOrder) {
    return CsCompareHitsForSorting(CsServerOf(pCsvServer), FolderOf(pCsvFolder), CsHitOf(pCsvHit1),
                                   CsHitOf(pCsvHit2), NumSortCrit, pSortOrder);
}

int CsvCompareHits(CsvHit* pCsvHit1, CsvHit* pCsvHit2) {
    Hit* a = CsHitOf(pCsvHit1);
    Hit* b = CsHitOf(pCsvHit2);
    // Only 0 carries a dependable meaning here. Null hits, different exit documents and mixed
    // kinds give -1 in either argument order, so this result must not be used for sorting.
    if (a == nullptr || b == nullptr) return -1;
    if (IsExitHit(a) && IsExitHit(b)) return a->pExitDoc->DocHandle == b->pExitDoc->DocHandle ? 0 : -1;
    if (!IsExitHit(a) && !IsExitHit(b)) return ZabCS_DocCmp(a->pApplGroup, a->pADoc, b->pApplGroup, b->pADoc);
    return -1;
}

CsvBool CsvHitsAreForSameDoc(CsvHit* pCsvHit1, CsvHit* pCsvHit2) {
    const Hit* a = CsHitOf(pCsvHit1);
    const Hit* b = CsHitOf(pCsvHit2);
    if (a == nullptr || b == nullptr) return FALSE;
    if (IsExitHit(a) && IsExitHit(b)) return a->pExitDoc->DocHandle == b->pExitDoc->DocHandle ? TRUE : FALSE;
    // An exit hit and an ordinary hit are never the same document. For two ordinary hits only
    // groups and document handles are compared, whereas CsvCompareHits passes the complete
    // document records.
    if (IsExitHit(a) || IsExitHit(b) || a->pADoc == nullptr || b->pADoc == nullptr) return FALSE;
    return ZabCS_DocHandleCmp(a->pApplGroup, a->pADoc->handle, b->pApplGroup, b->pADoc->handle) == 0 ? TRUE
                                                                                                     : FALSE;
}

void CsvSortHits(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvNum NumSortCrit, CsvHitSort* pSortOrder,
                 CsvSortStatusCB SortStatusCBFunc, CsvYieldCB YieldCBFunc) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    HitInfo* info = CsGetHitInfo(s, f);
    if (info == nullptr || f->pZabFolder == nullptr || f->pZabFolder->flds == nullptr) return;
    // A missing order or negative count becomes 0 criteria. All hits then count as equal and keep
    // their present order.
    const CsvNum n =
        pSortOrder == nullptr || NumSortCrit < 0 ? 0 : std::min<CsvNum>(NumSortCrit, CSV_MAX_CRITS);
    // Cleared at the start so that a cancel left from an earlier sort does not stop this one.
    // During the run the flag is looked at before each hit is taken.
    s->HitlistSortCancelled = FALSE;
    s->HitlistSortInProgress = TRUE;
    try {
        std::vector<Hit*> old;
        old.reserve(info->NumHits);
        // The old order is held in a vector, so positions in it stay meaningful while the links
        // change, and the hits not yet taken can still be found after a stop.
        for (Hit* h = info->pHitFirst; h != nullptr; h = h->pNext) old.push_back(h);
        const bool merge = OrdersWell(f, old, n, pSortOrder);

        // With an ordering and no choice criterion, the values compared are found once per hit.
        const ZabFolder* zf = f->pZabFolder;
        // Direct keys need an ordering and no choice criterion, because choice values must be
        // turned into text for the comparison.
        bool direct = merge;
        std::vector<unsigned char> types(static_cast<size_t>(n), 0);
        for (CsvNum k = 0; k < n && direct; ++k) {
            const CsvNum c = pSortOrder[k].CritNum;
            if (c < 0 || c >= zf->flds_num) continue;
            if (c < CSV_MAX_CRITS && f->pCsvFolder != nullptr && f->pCsvFolder->Crit[c].Type == 'C')
                direct = false;
            // A type left at 0 marks a criterion that takes no part in the key comparison, such as
            // the group field or a number out of range.
            if (zf->flds[c].type != 'G') types[k] = zf->flds[c].type;
        }
        std::vector<const ZabField*> keys;
        if (direct) {
            // One flat table with a row per hit and a column per criterion: with 3 criteria, hit 2
            // and criterion 1 use entry 2 * 3 + 1 = 7. The entries point into the hits' own
            // values, so these must stay in place while the sort runs.
            keys.assign(old.size() * static_cast<size_t>(n), nullptr);
            for (size_t i = 0; i < old.size(); ++i) {
                const Hit* h = old[i];
                if (h->pADoc == nullptr || h->pADoc->flds == nullptr) continue;
                for (CsvNum k = 0; k < n; ++k) {
                    if (types[k] == 0) continue;
                    const ZabIndex m = MappedField(zf, h->Ag, pSortOrder[k].CritNum, h->pApplGroup);
                    if (m != kNoField) keys[i * n + k] = &h->pADoc->flds[m];
                }
            }
        }
        // Positions in the old order, compared as CsCompareHitsForSorting compares their hits.
        const auto before = [&](uint32_t a, uint32_t b) {
            if (!direct) return CsCompareHitsForSorting(s, f, old[a], old[b], n, pSortOrder) < 0;
            for (CsvNum k = 0; k < n; ++k) {
                const ZabField* x = keys[a * static_cast<size_t>(n) + k];
                const ZabField* y = keys[b * static_cast<size_t>(n) + k];
                // A missing key skips the criterion, just as the full comparison moves on when a
                // value is not available.
                if (x == nullptr || y == nullptr) continue;
                const int r = CompareField(types[k], *x, *y);
                // The sort needs a strict "comes before": equal hits must give false in both
                // directions, which the final return does.
                if (r != 0) return pSortOrder[k].Ascending ? r < 0 : r > 0;
            }
            return false;
        };

        // Hits are taken one by one in their old order; the ones taken so far are always in stable
        // sort order (merged in batches when the comparison is an ordering, else linked one by one).
        std::vector<uint32_t> sortedPos, batch, merged;
        Hit* first = nullptr;
        Hit* last = nullptr;
        size_t taken = 0;
        const auto flush = [&] {
            std::stable_sort(batch.begin(), batch.end(), before);
            merged.clear();
            merged.reserve(sortedPos.size() + batch.size());
            // On ties the merge takes from its first range. The sorted positions are all older
            // than those of the batch, so passing them first keeps equal hits in their old order.
            std::merge(sortedPos.begin(), sortedPos.end(), batch.begin(), batch.end(),
                       std::back_inserter(merged), before);
            sortedPos.swap(merged);
            batch.clear();
        };
        for (; taken < old.size(); ++taken) {
            if (s->HitlistSortCancelled) break;
            // A status callback that returns false stops the sort before the current hit is taken,
            // as a cancel does, so taken counts exactly the hits already placed.
            if (SortStatusCBFunc != nullptr &&
                !SortStatusCBFunc(pCsvFolder, static_cast<long>(info->NumHits), static_cast<long>(taken)))
                break;
            if (merge) {
                batch.push_back(static_cast<uint32_t>(taken));
                // Merging in batches avoids a full merge for each hit. With 20000 hits there are
                // merges after 8192 and 16384, and the last flush below takes the remaining 3616.
                if (batch.size() == kBatch) flush();
            } else {
                // Without a consistent ordering the result depends on the order of insertion, so
                // the hits go in one at a time. The old links are cleared because the hit joins a
                // new chain that starts at first.
                Hit* h = old[taken];
                h->pPrev = h->pNext = nullptr;
                CsAddToHitlist(s, f, h, &first, &last, taken, n, pSortOrder);
            }
            if (YieldCBFunc != nullptr) YieldCBFunc();
        }
        std::vector<Hit*> sorted;
        sorted.reserve(old.size());
        if (merge) {
            // Takes in the last, incomplete batch. After a stop this also places the hits that
            // were taken but not yet merged.
            flush();
            for (uint32_t p : sortedPos) sorted.push_back(old[p]);
        } else {
            for (Hit* h = first; h != nullptr; h = h->pNext) sorted.push_back(h);
        }
        // Hits not taken follow the sorted ones in their old order, so a stopped sort loses none.
        // Stopping after 100 of 250 gives 100 sorted hits and then the other 150 as before.
        sorted.insert(sorted.end(), old.begin() + static_cast<std::ptrdiff_t>(taken), old.end());
        Relink(info, sorted);
    } catch (const std::bad_alloc&) {
        // Out of memory before relinking leaves the list as it was.
    }
    s->HitlistSortInProgress = FALSE;
}

void CsvRemoveDuplicatesFromHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHitFirst) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    if (s == nullptr) return;
    // Compares each hit with all later ones, so the time grows with the square of the list length.
    // The earliest of equal hits stays. Hits before the given start are neither compared nor
    // removed.
    for (Hit* h = CsHitOf(pCsvHitFirst); h != nullptr; h = h->pNext) {
        for (Hit* g = h->pNext; g != nullptr;) {
            // The successor is read before the deletion, since g's links cannot be used
            // afterwards. The outer hit h is not deleted here, so its own link stays usable.
            Hit* next = g->pNext;
            if (CsvCompareHits(&h->UserHit, &g->UserHit) == 0) CsDeleteHit(s, f, g);
            g = next;
        }
    }
}

// ======== Save, restore and copies ========

void CsvSaveHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    Server* s = CsServerOf(pCsvServer);
    HitInfo* i = CsGetHitInfo(s, FolderOf(pCsvFolder));
    if (i == nullptr) return;
    // A list saved before would otherwise be lost with its documents.
    CsFreeHitChain(s, i->pHitFirstSaved);
    // There is one saved slot, and the chain moves into it without copying. The live fields are
    // cleared afterwards, so each hit belongs to one list only and the next search starts empty.
    i->NumHitsSaved = i->NumHits;
    i->pHitFirstSaved = i->pHitFirst;
    i->pHitLastSaved = i->pHitLast;
    i->NumHits = 0;
    i->pHitFirst = i->pHitLast = nullptr;
}

void CsvRestoreHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    HitInfo* i = CsGetHitInfo(s, f);
    if (i == nullptr) return;
    while (i->pHitFirst != nullptr) CsDeleteHit(s, f, i->pHitFirst);
    // The live list has been deleted by now, so the saved chain can take its place without leaking
    // hits. Its order and count return as they were at the save.
    i->NumHits = i->NumHitsSaved;
    i->pHitFirst = i->pHitFirstSaved;
    i->pHitLast = i->pHitLastSaved;
    // Clearing the slot gives up its claim on the chain. Otherwise the next save would free hits
    // that are still in the live list.
    i->NumHitsSaved = 0;
    i->pHitFirstSaved = i->pHitLastSaved = nullptr;
}

void CsvCopyHit(CsvHit* pCsvHit, CsvCopiedHit* pCsvCopiedHit) {
    const Hit* h = CsHitOf(pCsvHit);
    // A hit without group, application or document is not copied, and the target memory is left
    // untouched. The caller gets no return code for this.
    if (h == nullptr || pCsvCopiedHit == nullptr || h->pApplGroup == nullptr || h->pAppl == nullptr ||
        h->pADoc == nullptr)
        return;
    // The internal record is built directly in the caller's memory. Strings held by an earlier
    // copy there are not freed, so release that copy before using the memory again.
    auto* c = new (pCsvCopiedHit) CopiedHit{};
    // This first copy is shallow and still shares the original's pointers. The steps below replace
    // or clear them so that the copy can outlive the hit list.
    c->Hit = *h;
    // The public part must lead back to the copy. The value taken over still points to the
    // original hit, which may be deleted.
    c->Hit.UserHit.Reserved = &c->Hit;
    c->Hit.pPrev = c->Hit.pNext = nullptr;
    // The exit's own record may not outlive the search.
    c->Hit.ExitDoc = FALSE;
    c->Hit.pExitDoc = nullptr;

    c->ApplGroup = *h->pApplGroup;
    // Field definitions and values are left out of the copy, so field values of a copied hit show
    // as empty. Only the group's name can still be shown.
    c->ApplGroup.flds_num = 0;
    c->ApplGroup.flds = nullptr;
    c->ApplGroup.appl_num = 1;
    c->ApplGroup.appls = &c->Appl;
    // Every string duplicated in this function is owned by the copy and must also appear in the
    // list that CsvReleaseCopiedHit frees.
    c->ApplGroup.id_info.q_restrict = Dup(h->pApplGroup->id_info.q_restrict);

    c->Appl = *h->pAppl;
    c->Appl.alias.str = Dup(h->pAppl->alias.str);
    c->Appl.fixed_view = Dup(h->pAppl->fixed_view);
    c->Appl.indexer = Dup(h->pAppl->indexer);
    c->Appl.preprocessor = Dup(h->pAppl->preprocessor);
    c->Appl.id_info.view = Dup(h->pAppl->id_info.view);
    // A second pointer to the same string, not another allocation. The release clears it without
    // freeing it.
    c->pFixedViewBuffer = c->Appl.fixed_view;
    c->pLogViewBuffer = nullptr;

    c->ADoc = *h->pADoc;
    c->ADoc.flds = nullptr;
    // The copy's document always has a handle, even if the original had none. In that case the
    // handle keeps its initial state from the construction above.
    c->ADoc.handle = &c->DocHandle;
    c->ADoc.blk_extra = 0;
    c->ADoc.blk_size = 0;
    if (h->pADoc->handle != nullptr) {
        c->DocHandle = *h->pADoc->handle;
        c->DocHandle.extra_info = Dup(h->pADoc->handle->extra_info);
    }
    // Connects the copied hit to the records inside the same block, so the queries on group,
    // application and document work without the original.
    c->Hit.pApplGroup = &c->ApplGroup;
    c->Hit.pAppl = &c->Appl;
    c->Hit.pADoc = &c->ADoc;
}

void CsvReleaseCopiedHit(CsvCopiedHit* pCsvCopiedHit) {
    if (pCsvCopiedHit == nullptr) return;
    // Relies on CsvCopyHit having built the record at the start of this memory. Because that call
    // may refuse a hit silently, the memory should be zeroed beforehand if it can reach this point
    // unfilled.
    auto* c = reinterpret_cast<CopiedHit*>(pCsvCopiedHit);
    char** owned[] = {&c->ApplGroup.id_info.q_restrict,
                      &c->Appl.alias.str,
                      &c->Appl.fixed_view,
                      &c->Appl.indexer,
                      &c->Appl.preprocessor,
                      &c->Appl.id_info.view,
                      &c->DocHandle.extra_info};
    // Each pointer is cleared after it is freed, so releasing the same copy twice does no harm.
    for (char** p : owned) {
        std::free(*p);
        *p = nullptr;
    }
    // It pointed to the fixed view string that was just freed, so it must not be left behind.
    c->pFixedViewBuffer = nullptr;
}
