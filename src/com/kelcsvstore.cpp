// Document delete, the group field behind a folder field, and the handle text of a hit.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "kelcsload.h"
#include "kelcsvp.h"

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;
using Hit = _CommonServerInternalHit;

constexpr ZabIndex kUnmapped = 0xFFFF;
constexpr ZabFldMask kSegmentDateField = 0x4;

Folder* FolderOf(CsvFolder* f) {
    return f != nullptr ? static_cast<Folder*>(f->Reserved) : nullptr;
}

CsvRtn Misc(Server* s, CsvMsgID id) {
    CsvRtn r{};
    if (s != nullptr) r = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_NONE);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    return r;
}

}  // namespace

CsvRtn CsvDeleteDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit) {
    Server* s = CsServerOf(pCsvServer);
    Folder* f = FolderOf(pCsvFolder);
    Hit* h = CsHitOf(pCsvHit);
    if (s == nullptr || f == nullptr || h == nullptr || h->pADoc == nullptr)
        return Misc(s, CSV_MSG_NO_APPL_GROUPS);
    CsvRtn r =
        CsConvertReturnCode(s, ZabCS_DocDelete(&s->Server, h->pApplGroup, h->pADoc), ACTIVITY_DOC_DELETION);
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
        if (ag->agid != agid) continue;
        if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) return FALSE;
        const ZabIndex k = zf->appl_flds[g][FolderFldNum].ag_fld;
        if (k == kUnmapped || k >= ag->flds_num || ag->flds == nullptr) return FALSE;
        if ((ag->flds[k].mask & kSegmentDateField) != 0) return FALSE;
        if (ppAgFldNum != nullptr) *ppAgFldNum = k;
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
    snprintf(pDocHandleString, CSV_DOC_HANDLE_STRING_SIZE,
             "%.*s%c%" PRIu32 "%c%" PRIu32 "%c%" PRIu32 "%c%" PRIu32 "%c0x%02X%c0x%02X%c%" PRId32 "%c%d%c%d",
             static_cast<int>(strnlen(d->name, sizeof d->name)), d->name, c, d->off, c, d->len, c,
             d->comp_off, c, d->comp_len, c, static_cast<unsigned>(static_cast<unsigned char>(d->annot)), c,
             static_cast<unsigned>(static_cast<unsigned char>(d->comp_type)), c, static_cast<int32_t>(d->rid),
             c, static_cast<int>(d->pri_nid), c, static_cast<int>(d->sec_nid));
}
