// Document store and delete, the group field behind a folder field, the handle text of a hit and
// the load id of its document.
#include <errno.h>
#include <inttypes.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelcsget.h"
#include "kelcsload.h"
#include "kelcsvp.h"
#include "keldate.h"

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;
using Hit = _CommonServerInternalHit;

// An ag_fld with this value means the folder field has no counterpart in that group; the code also
// rejects any index at or past flds_num before using it.
constexpr ZabIndex kUnmapped = 0xFFFF;
constexpr ZabFldMask kSegmentDateField = 0x4;

Folder* FolderOf(CsvFolder* f) {
    return f != nullptr ? static_cast<Folder*>(f->Reserved) : nullptr;
}

// Works with or without a session: with one, the result starts from a converted ZABCS_OKAY and
// only RC and the message id are replaced; without one, the other members stay zero. Callers can
// therefore return through it before they have checked s.
CsvRtn Misc(Server* s, CsvMsgID id) {
    CsvRtn r{};
    if (s != nullptr) r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

constexpr ZabFldMask kApplIdField = 0x8;
// Both the size of the malloc'd callback buffer and the count given to fread, so the two cannot
// drift apart.
constexpr size_t kStoreBlock = 32000;
constexpr int kStoreFailed = 2;  // neither copy, take nor lend: the store stops

// The data of a store: the session's callback file read in blocks into its callback buffer.
struct StoreFeed {
    Server* s;
    bool failed;  // the file could not be read: the store was cancelled
};

// Hands over one block per call. A file of 70000 bytes gives lengths 32000, 32000, 6000 and then
// 0; an empty file gives 0 on the first call. The block stays in the session's buffer and is
// overwritten by the next call, which is why it is returned as ZABCS_STORE_COPY.
int StoreDocCallback(void* pri_cb, char** buf, uint32_t* len) {
    auto* feed = static_cast<StoreFeed*>(pri_cb);
    auto* f = static_cast<FILE*>(feed->s->pFileCallback);
    const size_t n = fread(feed->s->pCallbackBuffer, 1, kStoreBlock, f);
    *buf = feed->s->pCallbackBuffer;
    *len = static_cast<uint32_t>(n);
    if (n > 0) return ZABCS_STORE_COPY;
    // fread returns 0 both at the end of the file and on a read error; only ferror tells them
    // apart.
    if (ferror(f)) {
        // A short document must never be stored as the whole: stop the request instead.
        feed->failed = true;
        // The raised cancel belongs to the session, not to this call, so CsvAddStoreDoc clears it
        // once ZabCS_DocAdd has returned.
        ZabCS_CancelRaise(&feed->s->Server);
        *buf = nullptr;
        return kStoreFailed;
    }
    rewind(f);
    return ZABCS_STORE_COPY;
}

// Works on a partly filled array too: the values come from calloc, so a text field not yet set
// holds null, which free accepts. str is touched only for type 'S', because other fields hold
// numbers.
void FreeValues(const ZabApplGroup* ag, ZabField* vals) {
    if (vals == nullptr) return;
    for (ZabIndex k = 0; k < ag->flds_num; ++k)
        if (ag->flds[k].type == 'S') free(vals[k].str);
    free(vals);
}

// The application's alias as the value of its identifier field, by the field's type.
bool PresetAlias(const ZabFieldFixedInfo& gf, const char* alias, ZabField* out) {
    const char* a = alias != nullptr ? alias : "";
    char* end = nullptr;
    // strtoll sets errno on overflow but never resets it, so an old ERANGE would otherwise refuse
    // a good alias.
    errno = 0;
    switch (gf.type) {
        case 'B':
        case 'I':
        case 'N': {
            // An empty alias, or one without leading digits, reads as 0 and is accepted. Only the
            // range refuses: "40000" fails for type 'N', whose limit is 32767, but fits type 'I'.
            const long long n = strtoll(a, &end, 10);
            if (errno == ERANGE) return false;
            if (gf.type == 'N' && (n < INT16_MIN || n > INT16_MAX)) return false;
            if (gf.type == 'I' && (n < INT32_MIN || n > INT32_MAX)) return false;
            if (gf.type == 'N') out->n = static_cast<int16_t>(n);
            if (gf.type == 'I') out->i = static_cast<int32_t>(n);
            if (gf.type == 'B') out->b = n;
            return true;
        }
        case 'D': {
            // The "C" locale keeps the point as decimal separator whatever locale the process has
            // set. It is created once and kept for later calls; if that fails, plain strtod is
            // used.
            static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
            out->d = c != nullptr ? strtod_l(a, &end, c) : strtod(a, &end);
            return true;
        }
        default:
            out->str = strdup(a);
            return out->str != nullptr;
    }
}

// The folder criterion that fills group field af of group g, or -1.
long CritOf(const ZabFolder* zf, ZabIndex g, ZabIndex af) {
    if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) return -1;
    // If several folder fields map to the same group field, the lowest index is reported.
    for (ZabIndex f = 0; f < zf->flds_num; ++f)
        if (zf->appl_flds[g][f].ag_fld == af) return f;
    return -1;
}

// The shared body of CsvAddDoc (add) and CsvStoreDoc (!add): values by group field or by folder
// criterion; pError receives the index of a refused value.
CsvRtn CsvAddStoreDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pApplName,
                      char** ppValues, CsvBool CompressData, FILE* pFile, CsvHit* pCsvHit, long* pError,
                      bool add) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (s == nullptr || zf == nullptr || zf->appl_grps == nullptr || pApplGroupName == nullptr)
        return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    // 1. The group and its application by name.
    ZabIndex g = 0;
    while (g < zf->appl_grp_num && strcmp(zf->appl_grps[g].name, pApplGroupName) != 0) ++g;
    if (g == zf->appl_grp_num) return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    ZabApplGroup* ag = &zf->appl_grps[g];
    ZabAppl* appl = nullptr;
    // The loop does not stop at a match, so the last of several applications with the same name
    // wins. A null pApplName matches none and is refused below.
    for (ZabIndex a = 0; pApplName != nullptr && a < ag->appl_num && ag->appls != nullptr; ++a)
        if (strcmp(ag->appls[a].name, pApplName) == 0) appl = &ag->appls[a];
    if (appl == nullptr) return Misc(s, CSV_MSG_INVALID_FOLDER_NAME);
    // Zeroed memory provides the default values and lets FreeValues run at any later point. At
    // least one element is requested, because calloc of zero may return null and would look like a
    // lack of memory.
    auto* vals = static_cast<ZabField*>(calloc(ag->flds_num > 0 ? ag->flds_num : 1, sizeof(ZabField)));
    if (vals == nullptr) return Misc(s, CSV_MSG_NOT_ENOUGH_MEMORY);

    // 2. Presets: the application's identifier field from its alias, all else 0 or no text.
    for (ZabIndex k = 0; k < ag->flds_num; ++k) {
        if ((ag->flds[k].mask & kApplIdField) == 0) continue;
        if (!PresetAlias(ag->flds[k], appl->alias.str, &vals[k])) {
            // The index is in the caller's own numbering: the group field for an add, the folder
            // field for a store, or -1 if no folder field maps to this one.
            if (pError != nullptr) *pError = add ? static_cast<long>(k) : CritOf(zf, g, k);
            FreeValues(ag, vals);
            const char t = ag->flds[k].type;
            // For types other than these three, PresetAlias fails only when strdup does, so the
            // cause is memory and not the value.
            if (t != 'B' && t != 'I' && t != 'N') return Misc(s, CSV_MSG_NOT_ENOUGH_MEMORY);
            // The alias does not fit its field: the same refusal, with its inserts, as a given value.
            CsvRtn r = CsReadFieldValue(pCsvServer, ag->flds[k], nullptr, appl->alias.str, CsValueUse::Index,
                                        nullptr);
            // The code and id are set regardless of what the conversion returned, so an alias that
            // was refused above cannot come back as a success.
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_INVALID_INTEGER;
            return r;
        }
    }

    // 3-5. The values, in order until the first refusal.
    const long count = add ? ag->flds_num : zf->flds_num;
    // For an add, i counts group fields; for a store, folder fields. If folder field 2 maps to
    // group field 5, ppValues[2] ends up in vals[5], while a refusal still reports 2.
    for (long i = 0; i < count; ++i) {
        ZabIndex af = static_cast<ZabIndex>(i);
        const ZabFieldInfo* gov = nullptr;
        if (add) {
            gov = CsGoverningField(zf, g, af);
        } else {
            // Without a map for this group no value can be placed, so the presets alone are
            // stored.
            if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) break;
            af = zf->appl_flds[g][i].ag_fld;
            if (af == kUnmapped || af >= ag->flds_num) continue;  // not a field of this group
            gov = &zf->flds[i];
        }
        const char* v = ppValues != nullptr ? ppValues[i] : nullptr;
        const ZabFieldFixedInfo& gf = ag->flds[af];
        // Only a null pointer keeps the alias; an empty string counts as a given value and goes
        // through the conversion.
        if ((gf.mask & kApplIdField) != 0 && v == nullptr) continue;  // keeps the alias
        ZabField val{};
        CsvRtn r = CsReadFieldValue(pCsvServer, gf, gov, v, add ? CsValueUse::Add : CsValueUse::Store, &val);
        if (r.RC != CSV_RC_OKAY) {
            if (pError != nullptr) *pError = i;
            FreeValues(ag, vals);
            return r;
        }
        // The slot may already own text, from the alias or from an earlier folder field mapped to
        // the same group field. It is released before val's string passes to vals.
        if (gf.type == 'S') free(vals[af].str);
        vals[af] = val;
    }

    // 6. The data: the caller's file from its start, or the hit's stored document.
    ZabDocHandle hndl{};
    // Stays null when there is neither a file nor a hit with a handle. A file takes precedence,
    // and a hit passed with it is ignored.
    ZabDocHandle* h = nullptr;
    StoreFeed feed{s, false};
    // feed is on this stack frame, so the session's previous pri_cb must be put back before
    // returning.
    void* saved_cb = s->Server.pri_cb;
    if (pFile != nullptr) {
        s->pCallbackBuffer = static_cast<char*>(malloc(kStoreBlock));
        if (s->pCallbackBuffer == nullptr) {
            FreeValues(ag, vals);
            return Misc(s, CSV_MSG_NOT_ENOUGH_MEMORY);
        }
        s->pFileCallback = pFile;
        rewind(pFile);
        s->Server.pri_cb = &feed;
        h = &hndl;
    } else if (add && pCsvHit != nullptr) {
        Hit* hit = CsHitOf(pCsvHit);
        if (hit != nullptr && hit->pADoc != nullptr && hit->pADoc->handle != nullptr) {
            hndl = *hit->pADoc->handle;
            // The struct copy shares the hit's extra_info pointer; clearing it here leaves that
            // text with the hit alone.
            hndl.extra_info = nullptr;
            h = &hndl;
        }
    }

    // 7. The store.
    _CommonServerInternalStorageSet* ss = CsGetStorageSet(s, ag);
    const ZabCS rc = ZabCS_DocAdd(&s->Server, ag, ss != nullptr ? ss->pZabStorageSet : nullptr, vals, h,
                                  CompressData ? 'N' : 'D', appl->doc_comp_type,
                                  pFile != nullptr ? StoreDocCallback : nullptr);
    s->Server.pri_cb = saved_cb;
    ZabCS_CancelClear(&s->Server);
    // After a read error the request's own code is replaced by ZABCS_FAILED, and the next line
    // makes sure that the caller never sees plain success for a document that was not read in
    // full.
    CsvRtn r = CsConvertReturnCode(s, feed.failed ? ZABCS_FAILED : rc, ACTIVITY_DOC_STORAGE);
    if (feed.failed && r.RC == CSV_RC_OKAY) r.RC = CSV_RC_MISC_ERROR;

    // 8. Clean-up.
    free(s->pCallbackBuffer);
    // The buffer lives for one store only, so the session must not keep a pointer to it. The file
    // itself is not closed and remains the caller's.
    s->pCallbackBuffer = nullptr;
    s->pFileCallback = nullptr;
    FreeValues(ag, vals);
    return r;
}

// Load id search: the text after "LoadId(" in a row's message text, up to ")".
struct LoadIdSearch {
    Server* s;
    const ZabApplGroup* ag;
};

// File-private: the hit collection has a callback of the same name.
namespace loadid {
// Leaves its result in the session's Misc: a message holding "LoadId(12-3-0-5FAA)" yields
// "12-3-0-5FAA". If several rows of a query match, the last one overwrites the others.
int DocQueryCallback(void* pri_cb, ZabDoc* doc) {
    auto* q = static_cast<LoadIdSearch*>(pri_cb);
    const ZabApplGroup* ag = q->ag;
    if (doc != nullptr && doc->flds != nullptr && ag->flds_num >= 5 && ag->flds[4].type == 'S' &&
        doc->flds[4].str != nullptr) {
        if (const char* at = strstr(doc->flds[4].str, "LoadId(")) {
            at += 7;
            const char* close = strchr(at, ')');
            size_t n = close != nullptr ? static_cast<size_t>(close - at) : strlen(at);
            // The cut keeps the text and its terminator within 500 bytes.
            if (n > 499) n = 499;
            memcpy(q->s->Misc, at, n);
            q->s->Misc[n] = '\0';
        }
    }
    return 1;  // every row goes back to be freed
}
}  // namespace loadid

constexpr int64_t kWindow = 7776000;    // 90 days of seconds
constexpr int64_t kOldest = 788943599;  // no load is older than this

}  // namespace

CsvRtn CsvAddDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pApplName,
                 char** ppValues, CsvBool CompressData, FILE* pFile, CsvHit* pCsvHit, long* pErrorNum) {
    return CsvAddStoreDoc(pCsvServer, pCsvFolder, pApplGroupName, pApplName, ppValues, CompressData, pFile,
                          pCsvHit, pErrorNum, true);
}

CsvRtn CsvStoreDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pApplName,
                   char** ppCritValues, CsvBool CompressData, FILE* pFile, long* pErrorCrit) {
    return CsvAddStoreDoc(pCsvServer, pCsvFolder, pApplGroupName, pApplName, ppCritValues, CompressData,
                          pFile, nullptr, pErrorCrit, false);
}

CsvRtn CsvGetLoadIDString(CsvServer* pCsvServer, CsvFolder* pSystemLogFolder, CsvHit* pCsvHit,
                          char* pLoadIDString) {
    Server* s = CsServerOf(pCsvServer);
    Hit* h = CsHitOf(pCsvHit);
    if (h == nullptr) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    Folder* f = FolderOf(pSystemLogFolder);
    ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (s == nullptr || zf == nullptr || zf->appl_grp_num == 0 || zf->appl_grps == nullptr ||
        h->pADoc == nullptr || h->pADoc->handle == nullptr)
        return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    // 1-2. The condition: the load messages naming this document's group, nodes and object name.
    s->Misc[0] = '\0';
    unsigned long agid = 0, aid = 0;
    CsvGetApplGroupAndApplIds(pCsvHit, &agid, &aid);
    const ZabDocHandle* d = h->pADoc->handle;
    char name[5] = "";
    // At most four characters are copied into five zeroed bytes, so name stays terminated even if
    // d->name is longer.
    memcpy(name, d->name, strnlen(d->name, 4));
    std::string quoted;
    // A quote inside an SQL literal has to be doubled, or it would end the pattern early.
    for (const char* p = name; *p != '\0'; ++p) quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
    char cond[256];
    // Each %% prints one percent sign. Group 5012, nodes 3 and 0 and name 5FAA give LIKE
    // '%LoadId(5012-3-0-5FAA%', where the last wildcard covers whatever follows the first four
    // characters of the name.
    snprintf(cond, sizeof cond, "WHERE msg_num IN ( 87, 88 ) AND msg_text LIKE '%%LoadId(%lu-%d-%d-%s%%'",
             agid, static_cast<int>(d->pri_nid), static_cast<int>(d->sec_nid), quoted.c_str());

    // 3-5. Windows of 90 days back from now, the last one reaching back to the first second.
    ZabApplGroup* ag = &zf->appl_grps[0];
    LoadIdSearch search{s, ag};
    int64_t end = ZabDate_GetCurrent('Z');
    for (bool last = false; !last;) {
        // The newest window comes first. With end at 1000000000, start is 992224000 and the next
        // window ends at 992223999. Once start reaches kOldest or less, it drops to 1 and the loop
        // ends after that query.
        int64_t start = end - kWindow;
        if (start <= kOldest) {
            start = 1;
            last = true;
        }
        char sql[400];
        snprintf(sql, sizeof sql, "%s AND time_stamp BETWEEN %" PRId64 " AND %" PRId64, cond, start, end);
        // The segment repeats the bounds written into the SQL text, so a change to the window must
        // reach both.
        ZabDBSeg seg{};
        seg.type = 'I';
        seg.op = 0x400;
        seg.val[0].i = static_cast<int32_t>(start);
        seg.val[1].i = static_cast<int32_t>(end);
        void* saved_cb = s->Server.pri_cb;
        s->Server.pri_cb = &search;
        const ZabCS rc = ZabCS_DocQuery(&s->Server, ag, sql, &seg, nullptr, nullptr, CsvUseLocation(zf), 'N',
                                        0, loadid::DocQueryCallback);
        s->Server.pri_cb = saved_cb;
        CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_SEARCH_OPERATION);
        if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) return r;
        // Misc was emptied before the loop, so text here means that the callback found a load id
        // and older windows need no query.
        if (s->Misc[0] != '\0') break;
        // BETWEEN includes both ends; one second less keeps neighbouring windows from overlapping.
        end = start - 1;
    }
    // 6. The load id, or an empty text.
    if (pLoadIDString != nullptr) strcpy(pLoadIDString, s->Misc);
    // Finding no load id is not an error: the caller gets success with an empty text and has to
    // check for it.
    return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_SEARCH_OPERATION);
}

CsvRtn CsvDeleteDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    Hit* h = CsHitOf(pCsvHit);
    if (s == nullptr || f == nullptr || h == nullptr || h->pADoc == nullptr)
        return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    CsvRtn r =
        CsConvertReturnCode(s, ZabCS_DocDelete(&s->Server, h->pApplGroup, h->pADoc), ACTIVITY_DOC_DELETION);
    // The hit leaves the list only after plain CSV_RC_OKAY; with any other code it stays there.
    if (r.RC == CSV_RC_OKAY) CsDeleteHit(s, f, h);
    return r;
}

CsvBool CsvGetApplGroupFieldNameAndIndex(CsvServer* /*pCsvServer*/, CsvFolder* pCsvFolder, long agid,
                                         CsvNum FolderFldNum, long* ppAgFldNum, char** ppAgFldName) {
    Folder* f = FolderOf(pCsvFolder);
    const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (zf == nullptr || zf->appl_grps == nullptr) return FALSE;
    if (FolderFldNum < 0 || FolderFldNum >= zf->flds_num) return FALSE;
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
        ZabApplGroup* ag = &zf->appl_grps[g];
        // The first group with this id decides. Each later check returns FALSE instead of trying
        // another group, and both outputs are left untouched.
        if (ag->agid != agid) continue;
        if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) return FALSE;
        const ZabIndex k = zf->appl_flds[g][FolderFldNum].ag_fld;
        if (k == kUnmapped || k >= ag->flds_num || ag->flds == nullptr) return FALSE;
        if ((ag->flds[k].mask & kSegmentDateField) != 0) return FALSE;
        if (ppAgFldNum != nullptr) *ppAgFldNum = k;
        // The caller receives the field's own db_name, not a copy, and must not free it.
        if (ppAgFldName != nullptr) *ppAgFldName = ag->flds[k].db_name;
        return TRUE;
    }
    return FALSE;
}

CsvRtn CsvGetApplGroupFieldName(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName,
                                CsvNum FieldNum, char** ppFieldName) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    const ZabFolder* zf = f != nullptr ? f->pZabFolder : nullptr;
    if (ppFieldName != nullptr) *ppFieldName = nullptr;
    if (zf == nullptr || zf->appl_grps == nullptr || pApplGroupName == nullptr)
        return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
        ZabApplGroup* ag = &zf->appl_grps[g];
        if (strcmp(ag->name, pApplGroupName) != 0) continue;
        CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
        // FieldNum is an index into the group's fields, not the folder's. One out of range still
        // returns the success result, with the name left null, so callers must test the pointer as
        // well.
        if (ppFieldName != nullptr && FieldNum >= 0 && FieldNum < ag->flds_num && ag->flds != nullptr)
            *ppFieldName = ag->flds[FieldNum].db_name;
        return r;
    }
    return Misc(s, CSV_MSG_NO_APPL_GROUPS);
}

void CsvGetDocHandleString(CsvHit* pCsvHit, char* pDocHandleString, char Delimiter) {
    Hit* h = CsHitOf(pCsvHit);
    if (h == nullptr || h->pADoc == nullptr || h->pADoc->handle == nullptr || pDocHandleString == nullptr)
        return;
    const ZabDocHandle* d = h->pADoc->handle;
    const char c = Delimiter;
    // With ',' as delimiter a result looks like "5FAA,100,200,0,5000,0x00,0x01,7,3,0". The name is
    // bounded by strnlen because it may fill its array without a terminator, and the unsigned char
    // casts keep a byte such as 0xFF from printing as 0xFFFFFFFF. The caller's buffer must hold
    // CSV_DOC_HANDLE_STRING_SIZE bytes.
    snprintf(pDocHandleString, CSV_DOC_HANDLE_STRING_SIZE,
             "%.*s%c%" PRIu32 "%c%" PRIu32 "%c%" PRIu32 "%c%" PRIu32 "%c0x%02X%c0x%02X%c%" PRId32 "%c%d%c%d",
             static_cast<int>(strnlen(d->name, sizeof d->name)), d->name, c, d->off, c, d->len, c,
             d->comp_off, c, d->comp_len, c, static_cast<unsigned>(static_cast<unsigned char>(d->annot)), c,
             static_cast<unsigned>(static_cast<unsigned char>(d->comp_type)), c, static_cast<int32_t>(d->rid),
             c, static_cast<int>(d->pri_nid), c, static_cast<int>(d->sec_nid));
}
