// Folder reading: the permission checks of folders and application groups, the walk over the
// folders a user may open, the assembly of one folder with its groups, and the trimming of a group
// to the applications a folder names.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <string_view>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldbcat.h"
#include "kelxdrcs.h"

namespace {

// Decides who may read folders and application groups, walks the folders open to an id list, and
// builds one folder record with its groups. An id list is first checked for its form, then classed
// by CheckMode, and the catalog row found for it is turned into a result code by Judge. The folder
// walk and the folder assembly both go through these checks; the document search uses the group
// check as well. The assembly adds groups one at a time and has ZabCSP_FolderApplRemove cut each
// down to the applications the folder names. Restriction texts and group members are heap memory
// that passes from record to record, so each must keep a single owner.
constexpr ZabFolderIdPerms kFolderAccess = 0x0007;
constexpr ZabFolderIdPerms kFolderCounted = 0x0100;
constexpr ZabApplGroupIdPerms kGroupAccess = 0x0007;
constexpr ZabFolderIdPerms kFolderOwnSettings = 0x0010;
constexpr ZabFldMask kFldApplId = 0x0008;

// Whose rows a permission check judges.
enum class Mode { Admin, OwnIds, OtherIds };

// The numbers of an id list in their order (the list is valid).
std::vector<long long> IdsOf(const char* ids) {
    std::vector<long long> out;
    // Each pass starts on '(' or ',' and steps over it; strtoll skips the blanks before the
    // number. For "IN ( 7 ,12 )" the result is 7, 12. Only a validated list guarantees that a ','
    // or ')' follows each number.
    for (const char* p = std::strchr(ids, '('); p != nullptr && *p != '\0' && *p != ')';) {
        ++p;
        char* end = nullptr;
        out.push_back(std::strtoll(p, &end, 10));
        p = std::strpbrk(end, ",)");
    }
    return out;
}

// The administrator test comes first, so an administrator asking for his own ids is still judged
// as Admin, not as OwnIds.
Mode CheckMode(const ZabServer* srvr, const char* uid_ws) {
    if (ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_FOLDERS)) return Mode::Admin;
    const char* own = srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
    // A null list from someone who is no administrator counts as another user's, so the callers
    // refuse it although ZabCSP_IdListValid accepts null.
    if (uid_ws == nullptr || own == nullptr) return Mode::OtherIds;
    // The plain text comparison settles the usual case; only when it fails are both lists parsed.
    // The parsed comparison keeps the order, so "IN (1,2)" and "IN (2,1)" do not match.
    if (uid_ws == own || std::strcmp(uid_ws, own) == 0) return Mode::OwnIds;
    // The same ids written with other blanks are the caller's own list too.
    if (ZabCSP_IdListValid(uid_ws) && ZabCSP_IdListValid(own) && IdsOf(uid_ws) == IdsOf(own))
        return Mode::OwnIds;
    return Mode::OtherIds;
}

// The verdict on a looked-up row (rc the lookup's code, perms and id of the row found).
ZabCS Judge(const ZabServer* srvr, Mode mode, ZabCS rc, uint16_t perms, uint16_t access, ZabId id) {
    // One common bit between perms and access is enough to pass; not all of the access bits are
    // needed.
    switch (mode) {
        case Mode::OwnIds:
            // A user without a row gets a refusal, while an administrator gets ZABCS_NOT_EXIST
            // unchanged. Callers that walk rows therefore have to handle both codes.
            if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
            if (rc != ZABCS_OKAY) return rc;
            return (perms & access) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
        case Mode::Admin:
            if (rc != ZABCS_OKAY) return rc;
            // Through a permission-checking client an explicit row that grants nothing binds an
            // administrator too.
            if ((srvr->clnt_flags & ZAB_CLNT_FLAGS_PERMISSION_CHECKS) != 0 && id != 0 &&
                (perms & access) == 0)
                return ZABCS_PERMISSIONS;
            return ZABCS_OKAY;
        case Mode::OtherIds:
            break;
    }
    return ZABCS_PERMISSIONS;
}

// Skips blanks of t from *i.
void SkipBlanks(std::string_view t, size_t* i) {
    while (*i < t.size() && t[*i] == ' ') ++*i;
}

// Bare number text of a numeric alias: an optional sign, digits, at most one point.
bool IsNumberText(const char* s) {
    // Trailing blanks are ignored, but leading ones are not. "-12.50  " passes; "1e5", "1.2.3" and
    // a lone "." fail, the last because at least one digit is required.
    if (s == nullptr) return false;
    std::string_view t(s);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(t[i]))) {
            digits = true;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

// Two texts equal up to trailing blanks (string aliases are kept padded to the field's length).
bool SameText(const char* a, const char* b) {
    std::string_view x(a != nullptr ? a : ""), y(b != nullptr ? b : "");
    while (!x.empty() && x.back() == ' ') x.remove_suffix(1);
    while (!y.empty() && y.back() == ' ') y.remove_suffix(1);
    return x == y;
}

// Releases what the record points to, not the record itself, so it works for a local variable as
// well as for a slot inside a folder's array.
void FreeGroupMembers(ZabApplGroup* grp) {
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, grp);
}

}  // namespace

// Accepts null, or the word IN in capitals with a bracketed list of unsigned numbers. Only the
// space character counts as a blank, and nothing but blanks may follow the closing bracket.
bool ZabCSP_IdListValid(const char* ids) {
    if (ids == nullptr) return true;
    std::string_view t(ids);
    // Blanks around the list are allowed: clients send " IN  ( id ) ".
    size_t i = 0;
    SkipBlanks(t, &i);
    if (t.substr(i, 2) != "IN") return false;
    i += 2;
    SkipBlanks(t, &i);
    if (i >= t.size() || t[i] != '(') return false;
    ++i;
    for (;;) {
        SkipBlanks(t, &i);
        const size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        // An item without digits fails, which rules out "IN ()" and "IN (1,,2)". The limit of ten
        // digits keeps every number within the range of the strtoll calls that parse the list
        // later.
        if (i == start || i - start > 10) return false;
        SkipBlanks(t, &i);
        if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
        }
        break;
    }
    if (i >= t.size() || t[i] != ')') return false;
    ++i;
    SkipBlanks(t, &i);
    return i == t.size();
}

// A null list is valid elsewhere but contains no id, so it gives false here, as does a malformed
// list.
bool ZabCSP_IdListHas(const char* ids, ZabId id) {
    if (ids == nullptr || !ZabCSP_IdListValid(ids)) return false;
    const char* p = std::strchr(ids, '(');
    while (p != nullptr && *p != '\0' && *p != ')') {
        ++p;
        while (*p == ' ') ++p;
        char* end = nullptr;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) return false;
        if (v == id) return true;
        p = std::strpbrk(end, ",)");
        if (p != nullptr && *p == ')') break;
    }
    return false;
}

// Looks up no catalog row: it tells only whether the caller may use this id list at all. A
// malformed list gives ZABCS_FAILED, a well-formed one of another user ZABCS_PERMISSIONS.
ZabCS ZabCSP_IdsRights(const ZabServer* srvr, const char* ids) {
    if (!ZabCSP_IdListValid(ids)) return ZABCS_FAILED;
    return CheckMode(srvr, ids) == Mode::OtherIds ? ZABCS_PERMISSIONS : ZABCS_OKAY;
}

ZabCS ZabCSP_FolderPermsCheck(ZabServer* srvr, ZabFid fid, int query, const char* uid_ws, ZabIdFolder* row) {
    if (row == nullptr) return ZABCS_FAILED;
    if (!ZabCSP_IdListValid(uid_ws)) return ZABCS_FAILED;
    const Mode mode = CheckMode(srvr, uid_ws);
    // Another user's rows are for administrators only.
    if (mode == Mode::OtherIds) return ZABCS_PERMISSIONS;
    const ZabCS found = ZabDB_FolderIdGetInfo(srvr, fid, uid_ws, 0, row);
    const ZabCS rc = Judge(srvr, mode, found, row->id_perms, kFolderAccess, row->id);
    // An administrator without a row of his own gets a made-up one when query is 0. With a nonzero
    // query the row stays as the lookup left it, so the folder walk sees the catalog's bits.
    if (rc == ZABCS_OKAY && query == 0 && row->id == 0 && mode == Mode::Admin) {
        row->hits = -1;
        row->id_perms = 0x00FF;
    }
    return rc;
}

ZabCS ZabCSP_ApplGroupPermsCheck(ZabServer* srvr, ZabAgid agid, int query, const char* uid_ws,
                                 ZabIdApplGroup* row) {
    if (row == nullptr) return ZABCS_FAILED;
    // Cleared before the first check that can return, so a caller may free q_restrict whatever the
    // result.
    row->q_restrict = nullptr;
    if (!ZabCSP_IdListValid(uid_ws)) return ZABCS_FAILED;
    const Mode mode = CheckMode(srvr, uid_ws);
    if (mode == Mode::OtherIds) return ZABCS_PERMISSIONS;
    const ZabCS found = ZabDB_ApplGroupIdGetInfo(srvr, agid, uid_ws, 0, 1, row);
    const ZabCS rc = Judge(srvr, mode, found, row->id_perms, kGroupAccess, row->id);
    // After success the restriction text belongs to the caller, who must free it. It is dropped on
    // failure, and also for an administrator without a row when query is 0, who is thus not
    // restricted; a nonzero query keeps it.
    if (rc != ZABCS_OKAY || (query == 0 && row->id == 0 && mode == Mode::Admin)) {
        std::free(row->q_restrict);
        row->q_restrict = nullptr;
    }
    if (rc == ZABCS_OKAY && query == 0 && row->id == 0 && mode == Mode::Admin) {
        row->id_perms = 0x000F;
        // The document and note rights are added to the bits already present, whereas id_perms
        // above is replaced.
        row->doc_perms = static_cast<ZabDataPerms>(row->doc_perms | 0x0077);
        row->annot_perms = static_cast<ZabDataPerms>(row->annot_perms | 0x0073);
    }
    return rc;
}

ZabCS ZabCSP_FolderQuery(ZabServer* srvr, int start, const char* ids, const char* app_grp, const char* fold,
                         ZabFolderQueryType query_type, long* remaining_folders, ZabFolder* folder) {
    // Only the first pass of a call with start set opens the walk; passes after a skipped folder
    // continue it, otherwise the same folder would come up again without end.
    for (bool first = start != 0;; first = false) {
        *folder = ZabFolder{};
        ZabCS rc =
            first ? ZabDB_FolderQuery(srvr, fold, app_grp, folder) : ZabDB_FolderQueryNext(srvr, folder);
        if (rc != ZABCS_OKAY) return rc;
        rc = ZabCSP_FolderPermsCheck(srvr, folder->fid, 1, ids, &folder->id_info);
        // No row for these ids (11) is not the end of the folders: the folder is skipped too.
        if (rc == ZABCS_PERMISSIONS || rc == ZABCS_NOT_EXIST) {
            // The members must go before the next pass, which blanks the record and would lose the
            // pointers.
            ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabFolder>, folder);
            continue;
        }
        if (rc != ZABCS_OKAY) return rc;
        if (remaining_folders != nullptr) {
            // The low two bits of query_type choose what is counted: 1 counts folders with bit
            // 0x0100 in their row, 2 those without it, and 0 or 3 count nothing. Skipped folders
            // never get this far.
            const bool counted = (folder->id_info.id_perms & kFolderCounted) != 0;
            if ((query_type & 0x3) == 0x1 && counted) ++*remaining_folders;
            if ((query_type & 0x3) == 0x2 && !counted) ++*remaining_folders;
        }
        return ZABCS_OKAY;
    }
}

ZabCS ZabCS_FolderQuery(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                        ZabFolderQueryType query_type, long* remaining_folders, ZabFolderQueryFunc func) {
    if (remaining_folders != nullptr) *remaining_folders = 0;
    return ZabCSP_Request(
        srvr,
        [&] {
            // The remote call counts in 32 bits, so its result goes through a local variable and
            // is widened afterwards. The local walk increments the caller's counter directly,
            // which is why it is zeroed first.
            uint32_t remaining = 0;
            const ZabCS rc =
                ZabXPORT_ClientFolderQuery1(srvr, ids, app_grp, fold, query_type,
                                            remaining_folders != nullptr ? &remaining : nullptr, func);
            if (remaining_folders != nullptr) *remaining_folders = static_cast<long>(remaining);
            return rc;
        },
        [&] { return ZabCSP_IdsRights(srvr, ids); },
        [&] {
            return ZabCSP_RowWalk<ZabFolder>(
                srvr, func, ZabCS_FolderFree,
                [&](ZabFolder* f) {
                    return ZabCSP_FolderQuery(srvr, 1, ids, app_grp, fold, query_type, remaining_folders, f);
                },
                [&](ZabFolder* f) {
                    return ZabCSP_FolderQuery(srvr, 0, ids, app_grp, fold, query_type, remaining_folders, f);
                });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCSP_FolderApplRemove(ZabServer* srvr, ZabFid fid, ZabApplGroup* grp) {
    if (grp->appl_num < 2 || grp->appls == nullptr || grp->flds_num == 0 || grp->flds == nullptr)
        return ZABCS_OKAY;
    // The first field stands in when none carries the application-id bit.
    ZabFieldFixedInfo* fld = &grp->flds[0];
    for (ZabIndex i = 0; i < grp->flds_num; ++i) {
        if ((grp->flds[i].mask & kFldApplId) != 0) {
            fld = &grp->flds[i];
            break;
        }
    }
    std::string marked(grp->appl_num, '\0');
    bool named = false;
    ZabAid aid = 0;
    ZabCS rc = ZabDB_FolderApplQuery(srvr, fid, grp->agid, &aid);
    while (rc == ZABCS_OKAY) {
        // Set for any row, even one whose id matches no application of this group.
        named = true;
        for (ZabIndex a = 0; a < grp->appl_num; ++a)
            if (grp->appls[a].aid == aid) marked[a] = 1;
        rc = ZabDB_FolderApplQueryNext(srvr, &aid);
    }
    // ZABCS_NOT_EXIST is the normal end of the rows; any other code is a real failure and returns
    // with the group untouched.
    if (rc != ZABCS_NOT_EXIST) return rc;
    if (!named) return ZABCS_OKAY;

    // The restriction: the old one AND the application-id field IN the marked applications' aliases
    // (the list ends " )", as the client services write it).
    const bool quoted = fld->type == ZAB_FIELD_TYPE_STRING;
    // Two marked applications with aliases A and O'B on a string field named f give f IN
    // ('A','O''B' ). The text is built completely before the group is changed, so a failure up to
    // here leaves the group as it was.
    std::string restrict;
    try {
        if (grp->id_info.q_restrict != nullptr && grp->id_info.q_restrict[0] != '\0') {
            restrict = grp->id_info.q_restrict;
            restrict += " AND ";
        }
        restrict += fld->db_name;
        restrict += " IN (";
        bool any = false;
        for (ZabIndex a = 0; a < grp->appl_num; ++a) {
            if (!marked[a]) continue;
            const char* alias = grp->appls[a].alias.str != nullptr ? grp->appls[a].alias.str : "";
            if (any) restrict += ',';
            any = true;
            if (quoted) {
                restrict += '\'';
                for (const char* p = alias; *p != '\0'; ++p) {
                    restrict += *p;
                    if (*p == '\'') restrict += '\'';
                }
                restrict += '\'';
            } else {
                // A numeric alias goes in bare, so it must be a number.
                if (!IsNumberText(alias)) return ZABCS_FAILED;
                std::string_view t(alias);
                while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
                restrict += t;
            }
        }
        restrict += " )";
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
    char* text = strdup(restrict.c_str());
    if (text == nullptr) return ZABCS_MEMORY;

    // Drop the applications the folder does not name, with their entries in the alias lists.
    ZabIndex kept = 0;
    // Kept applications move down over dropped ones by plain copy, and their pointers move with
    // them. With marks 1, 0, 1 the third application lands in the second slot and kept ends at 2.
    for (ZabIndex a = 0; a < grp->appl_num; ++a) {
        ZabAppl* app = &grp->appls[a];
        if (marked[a]) {
            if (kept != a) grp->appls[kept] = *app;
            ++kept;
            continue;
        }
        ZabIndex k = 0;
        // The internal and external lists run in parallel, so an entry is dropped or moved in both
        // at the same index.
        for (ZabIndex j = 0; j < fld->alias_num; ++j) {
            const bool drop = fld->internal != nullptr && SameText(fld->internal[j].str, app->alias.str);
            if (drop) {
                std::free(fld->internal[j].str);
                if (fld->external != nullptr) std::free(fld->external[j].str);
                continue;
            }
            if (k != j) {
                fld->internal[k] = fld->internal[j];
                if (fld->external != nullptr) fld->external[k] = fld->external[j];
            }
            ++k;
        }
        fld->alias_num = k;
        // Must follow the alias loop, which still reads this application's alias.
        ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabAppl>, app);
    }
    grp->appl_num = kept;
    // Shrinking cannot lose the blocks: a failed realloc leaves the larger one in place.
    if (void* p = std::realloc(grp->appls, kept * sizeof(ZabAppl)); p != nullptr || kept == 0) {
        if (kept == 0) {
            std::free(grp->appls);
            p = nullptr;
        }
        grp->appls = static_cast<ZabAppl*>(p);
    }
    if (fld->alias_num == 0) {
        std::free(fld->internal);
        std::free(fld->external);
        fld->internal = fld->external = nullptr;
    }
    grp->partial = 1;
    // The old text has already been copied into the new one, so it can go; the group now owns the
    // strdup copy.
    std::free(grp->id_info.q_restrict);
    grp->id_info.q_restrict = text;
    return ZABCS_OKAY;
}

namespace {

// Steps 2 to 5 of a folder's assembly into the zeroed record f.
ZabCS AssembleFolder(ZabServer* srvr, ZabFid fid, const char* ids, ZabFolder* f) {
    ZabCS rc = ZabCSP_FolderPermsCheck(srvr, fid, 0, ids, &f->id_info);
    if (rc != ZABCS_OKAY) return rc;
    // The checked row is set aside and put back after ZabDB_FolderGetInfo, even when that fails,
    // so the folder carries the rights that were judged.
    const ZabIdFolder row = f->id_info;
    // Without bit 0x0010 the settings are read for id 0. An administrator's made-up row has the
    // bit but id 0, so it ends at 0 as well.
    const ZabId settings = (row.id_perms & kFolderOwnSettings) != 0 ? row.id : 0;
    rc = ZabDB_FolderGetInfo(srvr, fid, settings, f);
    f->id_info = row;
    if (rc != ZABCS_OKAY) return rc;
    const ZabId uid = srvr->sec_id != nullptr ? srvr->sec_id->uid : 0;
    ZabApplGroup grp{};
    for (int start = 1;; start = 0) {
        grp = ZabApplGroup{};
        rc = ZabCSP_ApplGroupQuery(srvr, uid, ids, nullptr, f->fid, start, 1, 1, 1, 0, &grp);
        if (rc != ZABCS_OKAY) break;
        const ZabIndex n = f->appl_grp_num;
        auto* grps = static_cast<ZabApplGroup*>(std::realloc(f->appl_grps, (n + 1) * sizeof(ZabApplGroup)));
        if (grps == nullptr) {
            FreeGroupMembers(&grp);
            return ZABCS_MEMORY;
        }
        // Stored at once, because realloc may have moved the block and the folder's old pointer
        // would then be stale if a later step fails.
        f->appl_grps = grps;
        auto* maps = static_cast<ZabFolAgFld**>(std::realloc(f->appl_flds, (n + 1) * sizeof(ZabFolAgFld*)));
        if (maps == nullptr) {
            FreeGroupMembers(&grp);
            return ZABCS_MEMORY;
        }
        f->appl_flds = maps;
        maps[n] =
            static_cast<ZabFolAgFld*>(std::calloc(f->flds_num > 0 ? f->flds_num : 1, sizeof(ZabFolAgFld)));
        if (maps[n] == nullptr) {
            FreeGroupMembers(&grp);
            return ZABCS_MEMORY;
        }
        // The slot takes over the group's pointers and the local record is blanked, so only one of
        // them owns the members.
        grps[n] = grp;
        grp = ZabApplGroup{};
        rc = ZabDB_FolderApplGroupFields(srvr, f->fid, grps[n].agid, f->flds_num, maps[n]);
        // A failure of ZabCSP_FolderApplRemove is not kept in rc, so it costs only this group,
        // while a failed field map ends the assembly below.
        if (rc == ZABCS_OKAY && ZabCSP_FolderApplRemove(srvr, f->fid, &grps[n]) == ZABCS_OKAY) {
            // Counted only once group and field map are complete; until then slot n lies outside
            // the folder's valid range.
            ++f->appl_grp_num;
            continue;
        }
        // This group is left out (a failed field map ends the assembly).
        FreeGroupMembers(&grps[n]);
        // The count was not raised, so the next group reuses this slot.
        std::free(maps[n]);
        maps[n] = nullptr;
        if (rc != ZABCS_OKAY) return rc;
    }
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

}  // namespace

ZabCS ZabCS_FolderGetInfo(ZabServer* srvr, ZabFid fid, const char* ids, ZabFolder** folder) {
    if (folder == nullptr) return ZABCS_FAILED;
    *folder = nullptr;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientFolderGetInfo(srvr, fid, ids, folder); },
        [&] { return ZabCSP_IdsRights(srvr, ids); },
        [&] {
            // The folder is filled by AssembleFolder, with ZabCS_FolderFree given as the matching
            // release function.
            return ZabCSP_GetInfo<ZabFolder>(folder, ZabCS_FolderFree,
                                             [&](ZabFolder* f) { return AssembleFolder(srvr, fid, ids, f); });
        },
        ZabCSP_NoLog);
}
