// Application-group administration: the groups the logged-on user may use, every attribute of a
// group, of its fields and of its applications, the permission entries of a group and the per-user
// entries of an application (each fetched once), the copy of a group with its applications to
// another server, and the two folder predicates. An exported record holds deep copies of its own,
// so every record is released the same way.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelcsreq.h"
#include "kelcsvgrpp.h"

namespace {

using Group = _CommonServerInternalApplGroup;
using Appl = _CommonServerInternalAppl;
using GroupPerms = _CommonServerInternalApplGroupPerms;
using ApplIds = _CommonServerInternalApplIdPerms;
using Session = _CommonServerInternalServer;

// Highest id that CsvApplGroupPermsExport treats as a user. An entry with id 79999 takes the user
// branch there, and one with id 80000 the user group branch.
constexpr ZabId LastUserId = 79999;
// Taken from the size of the row's name array less its terminator, so the buffers in
// CsvRetrieveOneApplGroup follow if that array grows.
constexpr size_t NameMax = sizeof(ZabApplGroup::name) - 1;

// Gives the definition behind a public handle, or null when the handle leads to no record or the
// record has no definition. The readers below turn that null into 0 or a null pointer, so callers
// may pass on a failed lookup unchecked.
ZabApplGroup* Row(CsvApplGroup* h) {
    Group* g = CsApplGroupOf(h);
    return g != nullptr ? g->pZabApplGroup : nullptr;
}

// Field numbers count from 0. With three fields, 0 to 2 give a field while -1 and 3 give null. The
// pointer leads into the definition and lasts as long as the group's record.
ZabFieldFixedInfo* GroupField(CsvApplGroup* h, CsvNum num) {
    ZabApplGroup* r = Row(h);
    if (r == nullptr || r->flds == nullptr || num < 0 || num >= static_cast<CsvNum>(r->flds_num))
        return nullptr;
    return &r->flds[num];
}

// Looks up an application's definition by its number from 0, with the same range rule as
// GroupField.
ZabAppl* ApplOf(CsvApplGroup* h, CsvNum n) {
    ZabApplGroup* r = Row(h);
    if (r == nullptr || r->appls == nullptr || n < 0 || n >= static_cast<CsvNum>(r->appl_num)) return nullptr;
    return &r->appls[n];
}

// A group keeps two arrays with the same numbering: the definitions in the row and the records
// here, which hold the pid to export and the per-user entries. The number has to be valid in both.
// CsvApplIdsQuery relies on this when it dereferences Row and ApplOf without a test of its own,
// and the two counts can differ after an export that stopped early.
Appl* ApplRecord(CsvApplGroup* h, CsvNum n) {
    Group* g = CsApplGroupOf(h);
    if (g == nullptr || g->pAppls == nullptr || n < 0 || n >= g->NumAppls || ApplOf(h, n) == nullptr)
        return nullptr;
    return &g->pAppls[n];
}

// Passes on a code letter only when it is one of the letters in set. An unknown code becomes 0,
// the same answer the readers give for a missing object.
unsigned char InSet(unsigned char c, const char* set) {
    return c != 0 && strchr(set, c) != nullptr ? c : 0;
}

// Bits 0x1 and 0x8 pass through unchanged, either of 0x2 and 0x4 switches on both, and higher bits
// are dropped. So 0x2 becomes 0x6, 0x5 becomes 0x7 and 0x18 becomes 0x8.
CsvApplGrpIdPerms MapIdPerms(unsigned p) {
    unsigned out = p & 0x9u;
    if ((p & 0x6u) != 0) out |= 0x6u;
    return out;
}

// ======== Deep copies ========

bool CopyText(char** dst, const char* src) {
    *dst = nullptr;
    // No source text counts as success with a null copy, so false from here means that memory ran
    // out.
    if (src == nullptr) return true;
    *dst = strdup(src);
    return *dst != nullptr;
}

// Copies the alias texts of one field, either the internal or the external ones. On failure the
// partly filled array stays in dst for the caller to release. calloc has left the slots not
// reached null, so that release meets no stray pointers.
bool CopyAliases(ZabField** dst, const ZabField* src, ZabIndex n) {
    *dst = nullptr;
    if (src == nullptr || n == 0) return true;
    *dst = static_cast<ZabField*>(calloc(n, sizeof(ZabField)));
    if (*dst == nullptr) return false;
    for (ZabIndex k = 0; k < n; ++k)
        if (!CopyText(&(*dst)[k].str, src[k].str)) return false;
    return true;
}

// The structure assignment also brings over src's pointers, so the five owned texts are cleared
// before the first copy can fail. Otherwise releasing a half-made copy would free texts that still
// belong to src. The chain of copies stops at the first failure and leaves the remaining pointers
// null.
bool CopyAppl(ZabAppl* dst, const ZabAppl& src) {
    *dst = src;
    dst->alias.str = dst->fixed_view = dst->indexer = dst->preprocessor = dst->id_info.view = nullptr;
    return CopyText(&dst->alias.str, src.alias.str) && CopyText(&dst->fixed_view, src.fixed_view) &&
           CopyText(&dst->indexer, src.indexer) && CopyText(&dst->preprocessor, src.preprocessor) &&
           CopyText(&dst->id_info.view, src.id_info.view);
}

// A heap copy of src that owns everything it points at (null when memory runs out); with_appls
// false leaves it without applications.
ZabApplGroup* CopyGroup(const ZabApplGroup& src, bool with_appls) {
    auto* g = static_cast<ZabApplGroup*>(calloc(1, sizeof(ZabApplGroup)));
    if (g == nullptr) return nullptr;
    *g = src;
    // After the assignment g shares its arrays and its restriction text with src. They are
    // detached before anything can fail, because the failure exit releases g with all it points
    // at.
    g->flds = nullptr;
    g->appls = nullptr;
    g->id_info.q_restrict = nullptr;
    // An array that is missing counts as empty whatever its count says, so the loops below never
    // index a null pointer.
    const ZabIndex nf = src.flds != nullptr ? src.flds_num : 0;
    const ZabIndex na = with_appls && src.appls != nullptr ? src.appl_num : 0;
    // The counts start at 0 and grow with the elements, so a release in the middle covers just the
    // elements begun so far.
    g->flds_num = 0;
    g->appl_num = 0;
    bool ok = CopyText(&g->id_info.q_restrict, src.id_info.q_restrict);
    if (ok && nf > 0) {
        g->flds = static_cast<ZabFieldFixedInfo*>(calloc(nf, sizeof(ZabFieldFixedInfo)));
        ok = g->flds != nullptr;
        for (ZabIndex k = 0; ok && k < nf; ++k) {
            g->flds[k] = src.flds[k];
            // The alias pointers still point into src here and must be cleared before flds_num
            // takes this field in.
            g->flds[k].internal = g->flds[k].external = nullptr;
            // Counted before its aliases are copied, so a field that fails halfway is released
            // too. If memory runs out in the third of five fields, flds_num is 3 and the last two
            // are left out.
            g->flds_num = static_cast<ZabIndex>(k + 1);
            ok = CopyAliases(&g->flds[k].internal, src.flds[k].internal, src.flds[k].alias_num) &&
                 CopyAliases(&g->flds[k].external, src.flds[k].external, src.flds[k].alias_num);
        }
    }
    if (ok && na > 0) {
        g->appls = static_cast<ZabAppl*>(calloc(na, sizeof(ZabAppl)));
        ok = g->appls != nullptr;
        for (ZabIndex k = 0; ok && k < na; ++k) {
            // Raised before CopyAppl for the same reason as flds_num above: a partly copied
            // application already owns some texts.
            g->appl_num = static_cast<ZabIndex>(k + 1);
            ok = CopyAppl(&g->appls[k], src.appls[k]);
        }
    }
    // Single exit for a failed copy. The counts and cleared pointers kept above make g releasable
    // at whichever step it stopped.
    if (!ok) {
        ZabCS_ApplGroupFree(g);
        return nullptr;
    }
    return g;
}

// ======== Records ========

void FreeGroupPerms(GroupPerms* e) {
    // The entry took its row over when the row function answered ZABCS_ROW_KEPT, so the two are
    // released together.
    ZabCS_ApplGroupIdFree(e->pId_Info);
    free(e);
}

void FreeApplIds(ApplIds* e) {
    ZabCS_ApplIdFree(e->pId_Info);
    free(e);
}

// Appends a record that takes row over with room for appls application records; null (row freed)
// when memory runs out.
Group* CsAddApplGroup(Session* s, ZabApplGroup* row, ZabIndex appls) {
    // Both allocations are made before the list is touched, so a failure leaves the session's list
    // and count as they were. Since row is taken over in either case, the caller must not use or
    // free it after a null result.
    auto* g = static_cast<Group*>(calloc(1, sizeof(Group)));
    Appl* a = appls > 0 ? static_cast<Appl*>(calloc(appls, sizeof(Appl))) : nullptr;
    if (g == nullptr || (appls > 0 && a == nullptr)) {
        // Either pointer may be null here, which free accepts.
        free(g);
        free(a);
        ZabCS_ApplGroupFree(row);
        return nullptr;
    }
    g->pZabApplGroup = row;
    // Callers hold only the address of aCsvApplGroup, and Reserved leads from it back to the whole
    // record.
    g->aCsvApplGroup.Reserved = g;
    g->pAppls = a;
    // Fixed for the life of the record, while the row's own appl_num may still be growing during
    // CsvApplGroupExport.
    g->NumAppls = appls;
    g->pServer = s;
    CsListAppend(s->pApplGroupFirst, s->pApplGroupLast, g);
    s->NumApplGroups++;
    return g;
}

// Unlinks the record and releases its permission entries, the per-user entries of its
// applications, its definition and itself. Handles and texts obtained from the group are dead
// afterwards.
void CsDeleteApplGroup(Session* s, Group* g) {
    CsListUnlink(s->pApplGroupFirst, s->pApplGroupLast, g);
    // The session may still name this group as the target of its row function. Left in place, the
    // pointer would let a later row be linked into freed memory.
    if (s->pApplGroupCallback == g) s->pApplGroupCallback = nullptr;
    CsListTruncate(g->pApplGroupPermsFirst, g->pApplGroupPermsLast, static_cast<GroupPerms*>(nullptr),
                   FreeGroupPerms);
    // The per-user entries hang on the application records, so they have to go before the array
    // that holds those records is freed.
    for (CsvNum k = 0; g->pAppls != nullptr && k < g->NumAppls; ++k) {
        Appl& a = g->pAppls[k];
        // Same precaution as for the group: the target of ApplIdsCallback must not outlive the
        // application record.
        if (s->pApplCallback == &a) s->pApplCallback = nullptr;
        CsListTruncate(a.pApplIdsFirst, a.pApplIdsLast, static_cast<ApplIds*>(nullptr), FreeApplIds);
    }
    ZabCS_ApplGroupFree(g->pZabApplGroup);
    free(g->pAppls);
    free(g);
    s->NumApplGroups--;
}

// ======== Row functions ========

int ApplGroupQueryCallback(void* pri, ZabApplGroup* row) {
    Session* s = static_cast<Session*>(pri);
    // The result is not needed for ownership: CsAddApplGroup either keeps the row or has already
    // freed it. The answer is therefore ZABCS_ROW_KEPT in both cases, since any other would have
    // the row released twice.
    CsAddApplGroup(s, row, row->appls != nullptr ? row->appl_num : 0);
    return ZABCS_ROW_KEPT;
}

// Receives just the session, so the group comes from pApplGroupCallback, which
// CsvApplGroupPermsQuery sets before it starts the query. With no target or no memory the row is
// left to the caller through ZABCS_ROW_RELEASE.
int ApplGroupPermsCallback(void* pri, ZabIdApplGroup* row) {
    Group* g = static_cast<Session*>(pri)->pApplGroupCallback;
    auto* e = g != nullptr ? static_cast<GroupPerms*>(calloc(1, sizeof(GroupPerms))) : nullptr;
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    e->aCsvApplGroupPerms.Id = row->id;
    // The way back from the public entry to this one, used by PermsRow and
    // CsvGetNextApplGroupPerms.
    e->aCsvApplGroupPerms.Reserved = e;
    e->pId_Info = row;
    CsListAppend(g->pApplGroupPermsFirst, g->pApplGroupPermsLast, e);
    return ZABCS_ROW_KEPT;
}

// Counterpart of ApplGroupPermsCallback for an application. Its target is pApplCallback, set by
// CsvApplIdsQuery.
int ApplIdsCallback(void* pri, ZabIdAppl* row) {
    Appl* a = static_cast<Session*>(pri)->pApplCallback;
    auto* e = a != nullptr ? static_cast<ApplIds*>(calloc(1, sizeof(ApplIds))) : nullptr;
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    e->aCsvApplIds.Id = row->id;
    e->aCsvApplIds.Reserved = e;
    e->pId_Info = row;
    CsListAppend(a->pApplIdsFirst, a->pApplIdsLast, e);
    return ZABCS_ROW_KEPT;
}

// Runs a group query so that it either adds its whole answer or leaves the list as it was. New
// records are appended, so after a failure they are deleted from the end back to the record that
// was last before. With three groups listed and two more received before the error, the fifth and
// the fourth go and the third stops the loop.
template <class Request>
CsvRtn FetchGroups(Session* s, Request request) {
    // Must be read before the request runs. It is null for an empty list, and then the loop goes
    // on until the list is empty again.
    Group* mark = s->pApplGroupLast;
    CsvRtn r = CsConvertReturnCode(s, request(), ACTIVITY_APPLGROUP_QUERY);
    if (r.RC != CSV_RC_OKAY)
        while (s->pApplGroupLast != mark && s->pApplGroupLast != nullptr)
            CsDeleteApplGroup(s, s->pApplGroupLast);
    return r;
}

// The list of ids passed to the group queries, or null when the session has no sec_id.
const char* SessionIds(Session* s) {
    return s->Server.sec_id != nullptr ? s->Server.sec_id->ids : nullptr;
}

// Gives the folder's definition, or null for a null handle, a handle without a record or a record
// without a definition. The two predicates at the end answer FALSE for it.
ZabFolder* FolderDefinition(CsvFolder* pCsvFolder) {
    auto* f =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    return f != nullptr ? f->pZabFolder : nullptr;
}

}  // namespace

// ======== The list ========

CsvRtn CsvRetrieveApplGroups(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    // A repeated call answers success from the list already held, without a request.
    // CsvDestroyApplGroupsList clears the flag and so makes the next call ask again.
    if (s->ApplGroupsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_APPLGROUP_QUERY);
    CsvRtn r = FetchGroups(s, [&] {
        return ZabCS_ApplGroupQuery(&s->Server, 0, SessionIds(s), nullptr, 0, ApplGroupQueryCallback);
    });
    // Set only after success, so a failed retrieval can simply be tried again.
    if (r.RC == CSV_RC_OKAY) s->ApplGroupsRetrieved = TRUE;
    return r;
}

// Fetches a single group by name and appends it to the same list. ApplGroupsRetrieved stays
// untouched, so a later CsvRetrieveApplGroups still asks the server.
CsvRtn CsvRetrieveOneApplGroup(CsvServer* pCsvServer, char* pName) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    if (pName == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Room for a name in which each character is doubled, plus two quotes and the terminator. A
    // limit of 60 characters would give 123 bytes.
    char quoted[2 * NameMax + 3];
    if (!CsQuotedName(pName, NameMax, quoted, sizeof quoted))
        return CsAdmRefused(s, CSV_MSG_TOO_MANY_VALUE_CHARS);
    // The text put around the name takes 4 + 3 + 3 = 10 characters and the terminator is already
    // counted in quoted, so 16 extra bytes are enough.
    char filter[sizeof quoted + 16];
    // A local connection takes the quoted name alone, the others take it as a one-element IN list.
    if (s->Server.con_info.type == ZAB_CONNECT_TYPE_LOCAL)
        snprintf(filter, sizeof filter, "%s", quoted);
    else
        snprintf(filter, sizeof filter, "%s%s%s%s", " IN ", " ( ", quoted, " ) ");
    return FetchGroups(s, [&] {
        return ZabCS_ApplGroupQuery(&s->Server, 1, SessionIds(s), filter, 0, ApplGroupQueryCallback);
    });
}

CsvNum CsvGetNumApplGroups(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumApplGroups : 0;
}

// The handle lies inside the list's record. It stays valid until that group is deleted or the list
// is destroyed.
CsvApplGroup* CsvGetFirstApplGroup(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumApplGroups > 0 && s->pApplGroupFirst != nullptr
               ? &s->pApplGroupFirst->aCsvApplGroup
               : nullptr;
}

CsvApplGroup* CsvGetLastApplGroup(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumApplGroups > 0 && s->pApplGroupLast != nullptr
               ? &s->pApplGroupLast->aCsvApplGroup
               : nullptr;
}

// Follows the record's link, so fetch the next group before deleting the current one.
CsvApplGroup* CsvGetNextApplGroup(CsvApplGroup* pCsvApplGroup) {
    Group* g = CsApplGroupOf(pCsvApplGroup);
    return g != nullptr && g->pNext != nullptr ? &g->pNext->aCsvApplGroup : nullptr;
}

void CsvDeleteApplGroup(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsApplGroupOf(pCsvApplGroup);
    if (s == nullptr || g == nullptr) return;
    // The group is deleted only when it is found in this server's own list. A group of another
    // session is left alone, because unlinking it here would damage both lists and the count.
    for (Group* n = s->pApplGroupFirst; n != nullptr; n = n->pNext) {
        if (n == g) {
            CsDeleteApplGroup(s, g);
            // The loop must end here, since n is the record just freed and its pNext can no longer
            // be read.
            return;
        }
    }
}

void CsvDestroyApplGroupsList(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    while (s->pApplGroupLast != nullptr) CsDeleteApplGroup(s, s->pApplGroupLast);
    s->NumApplGroups = 0;
    // Lets CsvRetrieveApplGroups fill the list afresh instead of reporting the empty one as
    // already retrieved.
    s->ApplGroupsRetrieved = FALSE;
}

// ======== Group readers ========

char* CsvGetApplGroupName(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    // Points into the group's definition, as the other text readers do. The caller must not free
    // it and must copy it if it is to outlive the record.
    return r != nullptr ? r->name : nullptr;
}
char* CsvGetApplGroupDesc(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->desc : nullptr;
}
char* CsvGetApplGroupAGIDName(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->agid_name : nullptr;
}
CsvApplGrpIdPerms CsvGetApplGroupIdPerms(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    // Passed through MapIdPerms, so the caller sees 0x2 and 0x4 either both set or both clear.
    return r != nullptr ? MapIdPerms(r->id_info.id_perms) : 0;
}
CsvApplGroupType CsvGetApplGroupType(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    // Only the low seven bits are reported: a stored 0x81 reads as 0x01.
    return r != nullptr ? static_cast<CsvApplGroupType>(r->type & 0x7F) : 0;
}
CsvApplGroupDBSeg CsvGetApplGroupDBSeg(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    if (r == nullptr) return 0;
    // Any stored value other than 'M' reads as 'S', so 0 can only mean that there is no group.
    return r->db_seg == 'M' ? 'M' : 'S';
}
CsvAnnType CsvGetApplGroupAnnType(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    if (r == nullptr) return 0;
    // A stored value other than 'N' and 'Y' reads as 'U', which keeps it apart from the 0 for a
    // missing group.
    return r->ann_type == 'N' || r->ann_type == 'Y' ? r->ann_type : 'U';
}
CsvExpireType CsvGetApplGroupExpType(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? InSet(r->exp_type, "LAS") : 0;
}
unsigned long CsvGetApplGroupSegRows(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->seg_rows : 0;
}
unsigned long CsvGetApplGroupObjSize(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->obj_size : 0;
}
unsigned long CsvGetApplGroupExpDate(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->exp_date : 0;
}
unsigned long CsvGetApplGroupLog(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->log : 0;
}
long CsvGetApplGroupMgrtDate(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->mgrt_date : 0;
}
long CsvGetApplGroupReimportExpDate(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->reimport_exp_date : 0;
}
long CsvGetApplGroupSMCacheExpDoc(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->sm_cache_exp_doc : 0;
}
long CsvGetApplGroupSMCacheMgrt(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->sm_cache_mgrt : 0;
}
CsvSid CsvGetApplGroupSID(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    return r != nullptr ? r->sid : 0;
}

// ======== Field readers ========

CsvNum CsvGetNumApplGrpFields(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    // Answers 0 when the array is missing, even if flds_num is not 0. A loop up to this count
    // therefore never gets null from GroupField.
    return r != nullptr && r->flds != nullptr ? r->flds_num : 0;
}
char* CsvGetApplGrpFieldName(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->db_name : nullptr;
}
CsvFieldType CsvGetApplGrpFieldType(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? InSet(f->type, "ABCDGINRST") : 0;
}
CsvFieldTypeQual CsvGetApplGrpFieldQual(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? InSet(f->qual, "BCDTZ") : 0;
}
CsvFldMask CsvGetApplGrpFieldMask(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    // Keeps the low nine bits, so 0x3FF reads as 0x1FF.
    return f != nullptr ? static_cast<CsvFldMask>(f->mask & 0x1FF) : 0;
}
CsvFieldStringCase CsvGetApplGrpFieldCase(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? InSet(f->info.str.s_case, "LMU") : 0;
}
CsvFieldStringType CsvGetApplGrpFieldStringType(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? InSet(f->info.str.type, "FV") : 0;
}
uint16_t CsvGetApplGrpFieldStringLen(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->info.str.len : 0;
}
char* CsvGetApplGrpFieldQLeading(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->q_leading : nullptr;
}
char* CsvGetApplGrpFieldQStrip(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->q_strip : nullptr;
}
char* CsvGetApplGrpFieldQTrailing(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->q_trailing : nullptr;
}
CsvNum CsvGetApplGrpFieldAliasNum(CsvApplGroup* h, CsvNum num) {
    ZabFieldFixedInfo* f = GroupField(h, num);
    return f != nullptr ? f->alias_num : 0;
}
// FNum selects the field and ANum the alias within it, both from 0. Null means that one of them is
// out of range, that the array is missing, or that this alias has no text.
char* CsvGetApplGrpFieldAliasInternal(CsvApplGroup* h, CsvNum FNum, CsvNum ANum) {
    ZabFieldFixedInfo* f = GroupField(h, FNum);
    if (f == nullptr || f->internal == nullptr || ANum < 0 || ANum >= static_cast<CsvNum>(f->alias_num))
        return nullptr;
    return f->internal[ANum].str;
}
char* CsvGetApplGrpFieldAliasExternal(CsvApplGroup* h, CsvNum FNum, CsvNum ANum) {
    ZabFieldFixedInfo* f = GroupField(h, FNum);
    if (f == nullptr || f->external == nullptr || ANum < 0 || ANum >= static_cast<CsvNum>(f->alias_num))
        return nullptr;
    return f->external[ANum].str;
}

// ======== Permission entries ========

CsvRtn CsvApplGroupPermsQuery(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsApplGroupOf(pCsvApplGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr || g->pZabApplGroup == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Has to be set before the query, because ApplGroupPermsCallback learns from the session alone
    // which group the rows belong to.
    s->pApplGroupCallback = g;
    if (g->ApplGroupPermsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_APPLGROUP_ID_QUERY);
    // Remembers the end of the list, so that a failed query can be undone from there.
    GroupPerms* mark = g->pApplGroupPermsLast;
    CsvRtn r = CsConvertReturnCode(
        s, ZabCS_ApplGroupIdQuery(&s->Server, g->pZabApplGroup->agid, ApplGroupPermsCallback),
        ACTIVITY_APPLGROUP_ID_QUERY);
    // The entries count as fetched only when the whole answer arrived. After a failure the partial
    // entries are removed, so a second attempt does not list them twice.
    if (r.RC == CSV_RC_OKAY)
        g->ApplGroupPermsRetrieved = TRUE;
    else
        CsListTruncate(g->pApplGroupPermsFirst, g->pApplGroupPermsLast, mark, FreeGroupPerms);
    return r;
}

CsvApplGroupPerms* CsvGetFirstApplGroupPerms(CsvApplGroup* pCsvApplGroup) {
    Group* g = CsApplGroupOf(pCsvApplGroup);
    return g != nullptr && g->pApplGroupPermsFirst != nullptr ? &g->pApplGroupPermsFirst->aCsvApplGroupPerms
                                                              : nullptr;
}

// Goes through Reserved to the internal entry and its link. Null stands for the end of the list as
// well as for a null argument.
CsvApplGroupPerms* CsvGetNextApplGroupPerms(CsvApplGroupPerms* p) {
    auto* e = p != nullptr ? static_cast<GroupPerms*>(p->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvApplGroupPerms : nullptr;
}

// Row of a permission entry. It belongs to the entry, and CsvApplGroupPermsFree ends its life.
static ZabIdApplGroup* PermsRow(CsvApplGroupPerms* p) {
    auto* e = p != nullptr ? static_cast<GroupPerms*>(p->Reserved) : nullptr;
    return e != nullptr ? e->pId_Info : nullptr;
}

CsvApplGrpIdPerms CsvGetApplGrpPermsIdPerms(CsvApplGroupPerms* p) {
    ZabIdApplGroup* r = PermsRow(p);
    return r != nullptr ? MapIdPerms(r->id_perms) : 0;
}
CsvDataPerms CsvGetApplGrpPermsDocPerms(CsvApplGroupPerms* p) {
    ZabIdApplGroup* r = PermsRow(p);
    return r != nullptr ? static_cast<CsvDataPerms>(r->doc_perms & 0x7F) : 0;
}
CsvDataPerms CsvGetApplGrpPermsAnnotPerms(CsvApplGroupPerms* p) {
    ZabIdApplGroup* r = PermsRow(p);
    return r != nullptr ? static_cast<CsvDataPerms>(r->annot_perms & 0x7F) : 0;
}
char* CsvGetApplGrpPermsQRestrict(CsvApplGroupPerms* p) {
    ZabIdApplGroup* r = PermsRow(p);
    return r != nullptr ? r->q_restrict : nullptr;
}

// Releases the entries and clears the flag, so the next CsvApplGroupPermsQuery goes to the server
// again. Entry handles and restriction texts taken earlier become invalid.
void CsvApplGroupPermsFree(CsvApplGroup* pCsvApplGroup) {
    Group* g = CsApplGroupOf(pCsvApplGroup);
    if (g == nullptr) return;
    CsListTruncate(g->pApplGroupPermsFirst, g->pApplGroupPermsLast, static_cast<GroupPerms*>(nullptr),
                   FreeGroupPerms);
    g->ApplGroupPermsRetrieved = FALSE;
}

// Adds one permission entry to a group on pCsvServer. The entry's old id only decides between user
// and user group; the id to write comes from the object that the caller has put into pCsvUser or
// pCsvGroup of the entry. This lets an entry read from one server be written under the id that its
// owner has on another.
CsvRtn CsvApplGroupPermsExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup,
                               CsvApplGroupPerms* pCsvApplGroupPerms) {
    Session* s = CsServerOf(pCsvServer);
    ZabApplGroup* target = Row(pCsvApplGroup);
    ZabIdApplGroup* row = PermsRow(pCsvApplGroupPerms);
    if (s == nullptr) return CsAdmNoSession();
    if (target == nullptr || row == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    ZabId id = 0;
    if (row->id <= LastUserId) {
        // Checked down to the definition, so the id read below comes from a loaded user and is not
        // a default for a missing one.
        if (CsUserOf(pCsvApplGroupPerms->pCsvUser) == nullptr ||
            CsUserOf(pCsvApplGroupPerms->pCsvUser)->pZabUser == nullptr)
            return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
        id = static_cast<ZabId>(CsvGetUserUID(pCsvApplGroupPerms->pCsvUser));
    } else {
        // The same check for the branch of ids above LastUserId, this time on the user group.
        if (CsGroupOf(pCsvApplGroupPerms->pCsvGroup) == nullptr ||
            CsGroupOf(pCsvApplGroupPerms->pCsvGroup)->pZabGroup == nullptr)
            return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
        id = static_cast<ZabId>(CsvGetGroupGID(pCsvApplGroupPerms->pCsvGroup));
    }
    ZabIdApplGroup copy = *row;  // the entry's row keeps its own id
    // The copy is shallow and shares q_restrict with the entry's row. It is therefore used for
    // this one call and never released.
    copy.id = id;
    return CsConvertReturnCode(s, ZabCS_ApplGroupIdAdd(&s->Server, target->agid, &copy, id),
                               ACTIVITY_APPLGROUP_ID_ADD);
}

// ======== Applications ========

CsvNum CsvGetNumAppls(CsvApplGroup* h) {
    ZabApplGroup* r = Row(h);
    // Tests the array as well as the count, in step with ApplOf.
    return r != nullptr && r->appls != nullptr ? r->appl_num : 0;
}
char* CsvGetApplName(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->name : nullptr;
}
char* CsvGetApplDesc(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->desc : nullptr;
}
char* CsvGetApplAlias(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->alias.str : nullptr;
}
char* CsvGetApplIndexer(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->indexer : nullptr;
}
char* CsvGetApplFixedView(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->fixed_view : nullptr;
}
char* CsvGetApplPreprocessor(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->preprocessor : nullptr;
}
CsvIndexType CsvGetApplIndexerType(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? InSet(a->idx_type, "APGNX4") : 0;
}
CsvDocType CsvGetApplDocType(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    if (a == nullptr) return 0;
    // The two strings are read in step: the position of the stored letter in the first picks the
    // public letter in the second. J becomes F, P becomes X, R becomes P and X becomes C, while
    // the others stay the same. A new type needs a letter at the same position in both strings.
    static constexpr char from[] = "ABEGJLMNOPRSTUX";
    static constexpr char to[] = "ABEGFLMNOXPSTUC";
    const char* p = a->doc_type != 0 ? strchr(from, a->doc_type) : nullptr;
    return p != nullptr ? static_cast<CsvDocType>(to[p - from]) : 0;
}
CsvCompressType CsvGetApplDocCompType(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? InSet(a->doc_comp_type, "DNL345ZO") : 0;
}
CsvCompressType CsvGetApplResCompType(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? InSet(a->res_comp_type, "DNL345ZO") : 0;
}
unsigned long CsvGetApplCompObjSize(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->comp_obj_size : 0;
}
CsvNum CsvGetApplPID(CsvApplGroup* h, CsvNum n) {
    ZabAppl* a = ApplOf(h, n);
    return a != nullptr ? a->pid : 0;
}
void CsvSetApplPID(CsvApplGroup* h, CsvNum n, long pid) {
    // Stored in the application's record and not in its definition, so CsvGetApplPID keeps
    // returning the definition's value. CsvApplGroupExport is where the number set here is used.
    Appl* a = ApplRecord(h, n);
    if (a != nullptr) a->pid = pid;
}

// ======== Per-user entries ========

CsvRtn CsvApplIdsQuery(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvNum ApplNum) {
    Session* s = CsServerOf(pCsvServer);
    Appl* a = ApplRecord(pCsvApplGroup, ApplNum);
    if (s == nullptr) return CsAdmNoSession();
    if (a == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Target for ApplIdsCallback, to be set before the query as in CsvApplGroupPermsQuery.
    s->pApplCallback = a;
    if (a->ApplIdsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_APPL_ID_QUERY);
    ApplIds* mark = a->pApplIdsLast;
    // Row and ApplOf cannot be null here, because ApplRecord has checked both for this number.
    CsvRtn r = CsConvertReturnCode(s,
                                   ZabCS_ApplIdQuery(&s->Server, Row(pCsvApplGroup)->agid,
                                                     ApplOf(pCsvApplGroup, ApplNum)->aid, ApplIdsCallback),
                                   ACTIVITY_APPL_ID_QUERY);
    // Success marks the entries as fetched. Failure cuts the list back to where it ended before
    // the query.
    if (r.RC == CSV_RC_OKAY)
        a->ApplIdsRetrieved = TRUE;
    else
        CsListTruncate(a->pApplIdsFirst, a->pApplIdsLast, mark, FreeApplIds);
    return r;
}

CsvApplIds* CsvGetFirstApplIds(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum) {
    Appl* a = ApplRecord(pCsvApplGroup, ApplNum);
    return a != nullptr && a->pApplIdsFirst != nullptr ? &a->pApplIdsFirst->aCsvApplIds : nullptr;
}

CsvApplIds* CsvGetNextApplIds(CsvApplIds* p) {
    auto* e = p != nullptr ? static_cast<ApplIds*>(p->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvApplIds : nullptr;
}

char* CsvGetApplIdView(CsvApplIds* p) {
    auto* e = p != nullptr ? static_cast<ApplIds*>(p->Reserved) : nullptr;
    return e != nullptr && e->pId_Info != nullptr ? e->pId_Info->view : nullptr;
}

// Drops the per-user entries of a single application and clears its flag, so that the next
// CsvApplIdsQuery fetches them again.
void CsvApplIdsFree(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum) {
    Appl* a = ApplRecord(pCsvApplGroup, ApplNum);
    if (a == nullptr) return;
    CsListTruncate(a->pApplIdsFirst, a->pApplIdsLast, static_cast<ApplIds*>(nullptr), FreeApplIds);
    a->ApplIdsRetrieved = FALSE;
}

// Per-user counterpart of CsvApplGroupPermsExport: the caller first sets pCsvUser of the entry to
// the user on the target server, and the row is added under that user's id. pCsvApplGroup and
// ApplNum name the receiving application.
CsvRtn CsvApplIdsExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvNum ApplNum,
                        CsvApplIds* pCsvApplIds) {
    Session* s = CsServerOf(pCsvServer);
    ZabAppl* appl = ApplOf(pCsvApplGroup, ApplNum);
    auto* e = pCsvApplIds != nullptr ? static_cast<ApplIds*>(pCsvApplIds->Reserved) : nullptr;
    if (s == nullptr) return CsAdmNoSession();
    if (appl == nullptr || e == nullptr || e->pId_Info == nullptr ||
        CsUserOf(pCsvApplIds->pCsvUser) == nullptr || CsUserOf(pCsvApplIds->pCsvUser)->pZabUser == nullptr)
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    const ZabId id = static_cast<ZabId>(CsvGetUserUID(pCsvApplIds->pCsvUser));
    // Shallow again: view still belongs to the entry, and only the id of the copy is changed.
    ZabIdAppl copy = *e->pId_Info;
    copy.id = id;
    return CsConvertReturnCode(s, ZabCS_ApplIdAdd(&s->Server, Row(pCsvApplGroup)->agid, appl->aid, &copy, id),
                               ACTIVITY_APPL_ID_ADD);
}

// ======== Export and folder predicates ========

CsvRtn CsvApplGroupExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvSid sid) {
    // pCsvServer is the target session, pCsvApplGroup may come from another one. The group goes
    // first, since its applications are added under the agid read from row after that call. The
    // new group is then listed in the target session, and the applications follow one by one.
    Session* s = CsServerOf(pCsvServer);
    Group* src = CsApplGroupOf(pCsvApplGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (src == nullptr || src->pZabApplGroup == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    const ZabApplGroup& from = *src->pZabApplGroup;
    ZabApplGroup* row = CopyGroup(from, false);
    if (row == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_APPLGROUP_ADD);
    // Identifiers from the source server mean nothing on the target, so they are cleared before
    // the add.
    row->agid = 0;
    row->sid = sid;
    row->agid_name[0] = '\0';
    // The copied restriction is dropped and replaced below by that of the first permission entry,
    // if there is one.
    free(row->id_info.q_restrict);
    row->id_info.q_restrict = nullptr;
    // Uses the first entry already held, and none is fetched here. To carry those permissions
    // over, the caller has to run CsvApplGroupPermsQuery on the source first; without entries the
    // permission bits copied from the source's id_info remain.
    if (src->pApplGroupPermsFirst != nullptr && src->pApplGroupPermsFirst->pId_Info != nullptr) {
        const ZabIdApplGroup& first = *src->pApplGroupPermsFirst->pId_Info;
        row->id_info.id = 0;
        row->id_info.id_perms = first.id_perms;
        row->id_info.doc_perms = first.doc_perms;
        row->id_info.annot_perms = first.annot_perms;
        // The text is duplicated because the new row and the source's entry are released
        // independently.
        if (first.q_restrict != nullptr && (row->id_info.q_restrict = strdup(first.q_restrict)) == nullptr) {
            ZabCS_ApplGroupFree(row);
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_APPLGROUP_ADD);
        }
    }
    CsvRtn r = CsConvertReturnCode(s, ZabCS_ApplGroupAdd(&s->Server, row, sid), ACTIVITY_APPLGROUP_ADD);
    if (r.RC != CSV_RC_OKAY) {
        // The row is not in a list yet, so this function still owns it.
        ZabCS_ApplGroupFree(row);
        return r;
    }
    const ZabIndex n = from.appls != nullptr ? from.appl_num : 0;
    ZabAppl* appls = n > 0 ? static_cast<ZabAppl*>(calloc(n, sizeof(ZabAppl))) : nullptr;
    Group* made = CsAddApplGroup(s, row, n);
    // If the record could not be made, CsAddApplGroup has already freed row, and only appls is
    // left to free. If only appls is missing, the record stays listed with no applications, and
    // ApplRecord refuses its numbers because ApplOf finds nothing.
    if (made == nullptr || (n > 0 && appls == nullptr)) {
        free(appls);
        return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_APPL_ADD);
    }
    // From here the array belongs to the row. The count starts at 0 and follows the loop, so a
    // release never reaches applications that were not begun.
    row->appls = appls;
    row->appl_num = 0;
    // Stops at the first application that fails and returns its result. If the second of three is
    // refused, the third is not tried, and the group with its first application remains on the
    // target.
    for (ZabIndex k = 0; k < n && r.RC == CSV_RC_OKAY; ++k) {
        ZabAppl& a = appls[k];
        if (!CopyAppl(&a, from.appls[k])) {
            row->appl_num = static_cast<ZabIndex>(k + 1);  // what was copied is released with the row
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_APPL_ADD);
        }
        a.aid = 0;
        a.id_info.id = 0;
        // The view goes with the id that was just cleared, so the copy gives it up.
        free(a.id_info.view);
        a.id_info.view = nullptr;
        // The pid comes from CsvSetApplPID on the source record, not from the copied definition.
        // It is 0 when none was set.
        a.pid = src->pAppls != nullptr && k < src->NumAppls ? static_cast<ZabPid>(src->pAppls[k].pid) : 0;
        r = CsConvertReturnCode(s, ZabCS_ApplAdd(&s->Server, row->agid, &a), ACTIVITY_APPL_ADD);
        row->appl_num = static_cast<ZabIndex>(k + 1);
    }
    return r;
}

CsvBool CsvApplGrpIsValidForFolder(CsvFolder* pCsvFolder, char* pApplGrpName) {
    ZabFolder* f = FolderDefinition(pCsvFolder);
    if (f == nullptr || f->appl_grps == nullptr || pApplGrpName == nullptr) return FALSE;
    // The comparison is exact, including upper and lower case.
    for (ZabIndex k = 0; k < f->appl_grp_num; ++k)
        if (strcmp(f->appl_grps[k].name, pApplGrpName) == 0) return TRUE;
    return FALSE;
}

CsvBool CsvApplIsValidForApplGrpInFolder(CsvFolder* pCsvFolder, char* pApplGrpName, char* pApplName) {
    ZabFolder* f = FolderDefinition(pCsvFolder);
    if (f == nullptr || f->appl_grps == nullptr || pApplGrpName == nullptr || pApplName == nullptr)
        return FALSE;
    for (ZabIndex k = 0; k < f->appl_grp_num; ++k) {
        const ZabApplGroup& g = f->appl_grps[k];
        if (strcmp(g.name, pApplGrpName) != 0) continue;
        // A group of that name without applications settles the answer. One whose applications do
        // not include the name lets the search go on to later groups.
        if (g.appl_num == 0 || g.appls == nullptr) return FALSE;
        for (ZabIndex a = 0; a < g.appl_num; ++a)
            if (strcmp(g.appls[a].name, pApplName) == 0) return TRUE;
    }
    return FALSE;
}
