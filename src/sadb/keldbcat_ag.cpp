// Application groups of the local database: the group list and sections of ag.tbl, the index fields
// of agfld.tbl and their value aliases in agfldal.tbl, with the group cursor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// Serves as both section and key of the group list in ag.tbl, and again as the key under a folder
// id's section in the folder table.
constexpr const char* kList = "APPLICATION_GROUPS";

// Shared by all group queries: a new query resets it, so a second enumeration started before the
// first is read out takes its place.
ZabDBP_IdCursor groupCursor;

// Field 2 of group 5000 has the section "5000|2" in both agfld.tbl and agfldal.tbl. Indexes count
// from 0. AliasesDelete builds the same form by hand from the stored index text, so a change here
// must be made there too.
std::string FieldSection(ZabAgid agid, int i) {
    return std::to_string(static_cast<long>(agid)) + "|" + std::to_string(i);
}

// A short name names the group's segment profile and table files: it must be one plain path part.
bool AgidNameOk(const char* name) {
    size_t n = strnlen(name, sizeof(ZabApplGroup::agid_name));
    // An array with no NUL gives n equal to its size and is refused along with the empty name.
    if (n == 0 || n >= sizeof(ZabApplGroup::agid_name)) return false;
    std::string_view s(name, n);
    return s != "." && s != ".." && s.find('/') == std::string_view::npos && ZabDBP_SectionPartOk(s);
}

// Bounds the length by the array size, so a field filled to its last byte without a NUL is still
// read correctly. The view points into the caller's struct and must not outlive it.
std::string_view Fixed(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// The alias values of one list joined by ','; false when a value holds ',' and so could not be read
// back as the same list.
bool JoinAliases(const ZabField* values, ZabIndex n, std::string* out) {
    out->clear();
    for (ZabIndex k = 0; k < n; ++k) {
        // A null string counts as an empty value and keeps its place: "A", null, "B" is joined as
        // "A,,B", which SplitAll turns back into three members.
        const char* v = values != nullptr && values[k].str != nullptr ? values[k].str : "";
        // The value "a,b" would come back as two aliases and shift those after it. On this return
        // out holds only the part joined so far.
        if (std::strchr(v, ',') != nullptr) return false;
        if (k > 0) *out += ',';
        *out += v;
    }
    return true;
}

// What the writer would refuse to store, checked before anything is written.
ZabCS CheckGroup(const ZabApplGroup* ag, bool add) {
    if (ag == nullptr) return ZABCS_FAILED;
    // The short name is checked on an add only, because an update never writes AGID_NAME.
    if (add && !AgidNameOk(ag->agid_name)) return ZABCS_FAILED;
    if (ag->flds_num > 0 && ag->flds == nullptr) return ZABCS_FAILED;
    for (ZabIndex i = 0; i < ag->flds_num; ++i) {
        const ZabFieldFixedInfo& f = ag->flds[i];
        // With no aliases the two list pointers are not looked at and may be null.
        if (f.alias_num == 0) continue;
        std::string s;
        // The joined text is thrown away here; the point is to learn of a null list or a ','
        // before the first write. AliasesAdd relies on this when it ignores what JoinAliases
        // returns.
        if (f.internal == nullptr || f.external == nullptr || !JoinAliases(f.internal, f.alias_num, &s) ||
            !JoinAliases(f.external, f.alias_num, &s))
            return ZABCS_FAILED;
    }
    return ZABCS_OKAY;
}

// Writes the attributes that an update may change as well as an add. It stops at the first failed
// write, and the keys stored before it keep their new values.
ZabCS AddUpdateInfo(const ZabApplGroup* ag) {
    const char* t = agTbl.c_str();
    std::string sec = Num(ag->agid);
    ZabCS rc = ConfirmedText(sec, "NAME", Fixed(ag->name, sizeof ag->name), t);
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", Fixed(ag->desc, sizeof ag->desc), t)) != ZABCS_OKAY) return rc;
    const std::pair<const char*, long long> keys[] = {
        {"DB_EXP_DATE", ag->exp_date},
        {"DB_MGRT_DATE", ag->mgrt_date},
        {"SM_CACHE_DOC", ag->sm_cache_exp_doc},
        {"LOG", ag->log},
        {"MGRT_CACHE_DATE", ag->sm_cache_mgrt},
        {"REIMPORT_EXP_DATE", ag->reimport_exp_date},
        {"SEG_ROWS", ag->seg_rows},
        {"OBJ_SIZE", ag->obj_size},
        {"SID", ag->sid},
    };
    for (const auto& [key, v] : keys)
        if ((rc = Plain(sec, key, Num(v), t)) != ZABCS_OKAY) return rc;
    return ZABCS_OKAY;
}

// Writes one section of agfld.tbl. Name, type, qualifier and string attributes are fixed when the
// group is added; an update rewrites only the mask and the three query strings, so changes to the
// others in f are not stored.
ZabCS FldAddUpdate(ZabAgid agid, int i, bool add, const ZabFieldFixedInfo& f) {
    const char* t = agfldTbl.c_str();
    std::string sec = FieldSection(agid, i);
    ZabCS rc;
    if (add) {
        if ((rc = ConfirmedText(sec, "NAME", Fixed(f.db_name, sizeof f.db_name), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "TYPE", Num(f.type), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "QUAL", Num(f.qual), t)) != ZABCS_OKAY) return rc;
        // The STRING_ keys exist for string fields only, and GetFields demands them under the same
        // condition.
        if (f.type == ZAB_FIELD_TYPE_STRING) {
            if ((rc = Plain(sec, "STRING_TYPE", Num(f.info.str.type), t)) != ZABCS_OKAY) return rc;
            // The length is stored as a signed 16-bit number: 40000 is written as -25536, and the
            // cast to uint16_t in GetFields turns that back into 40000.
            if ((rc = Plain(sec, "STRING_LEN", Num(static_cast<int16_t>(f.info.str.len)), t)) != ZABCS_OKAY)
                return rc;
            if ((rc = Plain(sec, "STRING_CASE", Num(f.info.str.s_case), t)) != ZABCS_OKAY) return rc;
        }
    }
    if ((rc = Confirmed(sec, "MASK", Num(f.mask), t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "LEADING", Fixed(f.q_leading, sizeof f.q_leading), t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "STRIP", Fixed(f.q_strip, sizeof f.q_strip), t)) != ZABCS_OKAY) return rc;
    return PlainText(sec, "TRAILING", Fixed(f.q_trailing, sizeof f.q_trailing), t);
}

// Writes one section for each field that has aliases, then the indexes of those fields under the
// group's own section. With aliases on fields 0 and 3 of group 5000, section "5000" gets FIELDS
// "0,3", the only record AliasesDelete has of which sections to remove.
ZabCS AliasesAdd(const ZabApplGroup* ag) {
    const char* t = agfldalTbl.c_str();
    std::string fields;
    for (ZabIndex i = 0; i < ag->flds_num; ++i) {
        const ZabFieldFixedInfo& f = ag->flds[i];
        if (f.alias_num == 0) continue;
        std::string sec = FieldSection(ag->agid, i), internal, external;
        JoinAliases(f.internal, f.alias_num, &internal);
        JoinAliases(f.external, f.alias_num, &external);
        ZabCS rc = Confirmed(sec, "ALIAS_NUM", Num(f.alias_num), t);
        if (rc == ZABCS_OKAY) rc = ConfirmedText(sec, "INTERNAL", internal, t);
        if (rc == ZABCS_OKAY) rc = ConfirmedText(sec, "EXTERNAL", external, t);
        if (rc != ZABCS_OKAY) return rc;
        if (!fields.empty()) fields += ',';
        fields += Num(i);
    }
    // Without aliases no FIELDS key is written, which AliasesDelete takes as nothing to delete.
    if (fields.empty()) return ZABCS_OKAY;
    return Confirmed(Num(ag->agid), "FIELDS", fields, t);
}

ZabCS AliasesDelete(ZabAgid agid) {
    const char* t = agfldalTbl.c_str();
    std::string fields;
    // FIELDS must be read before the next step, which deletes the section that holds it.
    if (!Read(Num(agid), "FIELDS", t, &fields)) return ZABCS_OKAY;
    ZabCS rc = DeleteSection(Num(agid), t);
    for (const std::string& m : SplitAll(fields)) {
        if (rc != ZABCS_OKAY) break;
        rc = DeleteSection(Num(agid) + "|" + m, t);
    }
    return rc;
}

// Common path of add and update: check the input, lock the table, check that the group is new or
// present, write the group, then its fields, then its aliases. A failure part way returns at once
// and does not undo earlier writes.
ZabCS AddUpdate(bool add, ZabApplGroup* ag) {
    ZabCS rc = CheckGroup(ag, add);
    if (rc != ZABCS_OKAY) return rc;
    const char* t = agTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    // The name check and the list insert must see one state of the table.
    ZabDBP_TableLock lock(t);
    if (!lock.held()) return ZABCS_FAILED;
    std::string sec = Num(ag->agid), list, v;
    // This read has to follow the lock. Within a ReadScope the first read fixes the table text for
    // later ones, so reading earlier could give the checks a state from before the lock. For an
    // add, no list means there is no group to collide with.
    if (Read(kList, kList, t, &list)) {
        // The NAME key stands for the group's existence, since both an add and an update write it.
        bool named = Read(sec, "NAME", t, &v);
        if (add && named) return ZABCS_EXISTS;
        if (!add && !named) return ZABCS_NOT_EXIST;
        if (add) {
            std::string_view name = Fixed(ag->name, sizeof ag->name);
            for (ZabIdLong id : ListIds(list)) {
                // A listed group whose name can't be read fails the add, because the new name
                // could then not be shown to be unique. The comparison is case-sensitive.
                if (!Read(Num(id), "NAME", t, &v)) return ZABCS_FAILED;
                if (v == name) return ZABCS_EXISTS;
            }
        }
    }
    if (add) {
        // The id goes into the list before the group's own keys are written.
        if ((rc = ListInsertKey(kList, kList, ag->agid, t)) != ZABCS_OKAY) return rc;
        if ((rc = ConfirmedText(sec, "AGID_NAME", Fixed(ag->agid_name, sizeof ag->agid_name), t)) !=
            ZABCS_OKAY)
            return rc;
        // These keys are written at creation. FLDS_NUM is among them, so an update does not change
        // how many fields the readers load.
        const std::pair<const char*, long long> keys[] = {
            {"DB_SEG", ag->db_seg}, {"ANN_TYPE", ag->ann_type}, {"EXPIRE_TYPE", ag->exp_type},
            {"TYPE", ag->type},     {"FLDS_NUM", ag->flds_num}, {"SID", ag->sid},
        };
        for (const auto& [key, val] : keys)
            if ((rc = Plain(sec, key, Num(val), t)) != ZABCS_OKAY) return rc;
    }
    if ((rc = AddUpdateInfo(ag)) != ZABCS_OKAY) return rc;
    for (ZabIndex i = 0; i < ag->flds_num; ++i)
        if ((rc = FldAddUpdate(ag->agid, i, add, ag->flds[i])) != ZABCS_OKAY) return rc;
    // The old alias sections go first, so a field that lost its aliases leaves none behind when
    // AliasesAdd writes the new set.
    if (!add && (rc = AliasesDelete(ag->agid)) != ZABCS_OKAY) return rc;
    return AliasesAdd(ag);
}

// ---- Reading ----

void FreeValues(ZabField*& values, ZabIndex n) {
    // Entries never filled hold the null that calloc left, which free accepts, so a half-filled
    // list can be released too. The pointer is cleared through the reference to rule out a second
    // free.
    if (values == nullptr) return;
    for (ZabIndex k = 0; k < n; ++k) std::free(values[k].str);
    std::free(values);
    values = nullptr;
}

// One alias list into values (alias_num entries); the internal values of a string field padded to
// its length. 6 when the count differs; an absent list stores nothing.
ZabCS FillAliases(const std::string& sec, const char* entry, ZabField* values, ZabIndex n, int pad) {
    std::string list;
    // Read also returns false for an empty value, so the entries then keep their null strings and
    // the call succeeds.
    if (!Read(sec, entry, agfldalTbl.c_str(), &list)) return ZABCS_OKAY;
    std::vector<std::string> members = SplitAll(list);
    // Bounded by both counts: surplus members never write past the array, yet still cause the
    // failure at the end. With ALIAS_NUM 3, the list "a,b" fills two entries and then fails.
    for (size_t k = 0; k < members.size() && k < n; ++k) {
        std::string m = members[k];
        // With a field length of 3, "Y" becomes "Y" and two blanks; a value already that long or
        // longer is kept whole.
        if (pad > 0 && m.size() < static_cast<size_t>(pad))
            m.append(static_cast<size_t>(pad) - m.size(), ' ');
        values[k].str = strdup(m.c_str());
        if (values[k].str == nullptr) return ZABCS_MEMORY;
    }
    return members.size() == n ? ZABCS_OKAY : ZABCS_FAILED;
}

// Must run after GetFields, whose type and string length decide the padding of the internal
// values. On failure only the current field's lists are freed; those of earlier fields stay
// attached to ag.
ZabCS GetFieldAliases(ZabApplGroup* ag) {
    for (ZabIndex i = 0; i < ag->flds_num; ++i) {
        ZabFieldFixedInfo& f = ag->flds[i];
        f.internal = f.external = nullptr;
        std::string sec = FieldSection(ag->agid, i);
        long long n = ReadNumberOr(sec, "ALIAS_NUM", agfldalTbl.c_str(), 0);
        // A missing, negative or zero count, or one above 65535, is taken as no aliases rather
        // than cut to 16 bits.
        f.alias_num = n > 0 && n <= 0xFFFF ? static_cast<ZabIndex>(n) : 0;
        if (f.alias_num == 0) continue;
        f.internal = static_cast<ZabField*>(std::calloc(f.alias_num, sizeof(ZabField)));
        f.external = static_cast<ZabField*>(std::calloc(f.alias_num, sizeof(ZabField)));
        // One of the two allocations may have succeeded, so this failure goes through the common
        // cleanup below instead of returning here.
        ZabCS rc = f.internal != nullptr && f.external != nullptr ? ZABCS_OKAY : ZABCS_MEMORY;
        if (rc == ZABCS_OKAY) rc = FillAliases(sec, "EXTERNAL", f.external, f.alias_num, 0);
        int pad = f.type == ZAB_FIELD_TYPE_STRING ? f.info.str.len : 0;
        if (rc == ZABCS_OKAY) rc = FillAliases(sec, "INTERNAL", f.internal, f.alias_num, pad);
        if (rc != ZABCS_OKAY) {
            FreeValues(f.internal, f.alias_num);
            FreeValues(f.external, f.alias_num);
            f.alias_num = 0;
            return rc;
        }
    }
    return ZABCS_OKAY;
}

// Needs ag->agid and ag->flds_num set by the caller and allocates flds to match. The array starts
// zeroed, so after a failure the fields not reached are still empty, with null alias lists.
ZabCS GetFields(ZabApplGroup* ag) {
    const char* t = agfldTbl.c_str();
    ag->flds = nullptr;
    if (ag->flds_num == 0) return ZABCS_OKAY;
    ag->flds = static_cast<ZabFieldFixedInfo*>(std::calloc(ag->flds_num, sizeof(ZabFieldFixedInfo)));
    if (ag->flds == nullptr) {
        // Keeps count and pointer in step, so that a caller walking flds_num fields does not
        // follow a null pointer.
        ag->flds_num = 0;
        return ZABCS_MEMORY;
    }
    for (ZabIndex i = 0; i < ag->flds_num; ++i) {
        ZabFieldFixedInfo& f = ag->flds[i];
        std::string sec = FieldSection(ag->agid, i), v;
        ZabCS rc = ZABCS_OKAY;
        long long n;
        if (Read(sec, "NAME", t, &v))
            CopyField(f.db_name, sizeof f.db_name, v);
        else
            rc = ZABCS_FAILED;
        if (ReadNumber(sec, "TYPE", t, &n))
            f.type = static_cast<ZabFieldType>(n);
        else
            rc = ZABCS_FAILED;
        if (ReadNumber(sec, "QUAL", t, &n))
            f.qual = static_cast<ZabFieldTypeQual>(n);
        else
            rc = ZABCS_FAILED;
        f.mask = static_cast<ZabFldMask>(ReadNumberOr(sec, "MASK", t, 0));
        CopyField(f.q_leading, sizeof f.q_leading, ReadOr(sec, "LEADING", t, ""));
        CopyField(f.q_strip, sizeof f.q_strip, ReadOr(sec, "STRIP", t, ""));
        CopyField(f.q_trailing, sizeof f.q_trailing, ReadOr(sec, "TRAILING", t, ""));
        // Relies on TYPE having been read just above; if it was missing, f.type is still the zero
        // from calloc.
        if (f.type == ZAB_FIELD_TYPE_STRING) {
            if (ReadNumber(sec, "STRING_TYPE", t, &n))
                f.info.str.type = static_cast<ZabFieldStringType>(n);
            else
                rc = ZABCS_FAILED;
            if (ReadNumber(sec, "STRING_LEN", t, &n))
                f.info.str.len = static_cast<uint16_t>(n);
            else
                rc = ZABCS_FAILED;
            if (ReadNumber(sec, "STRING_CASE", t, &n))
                f.info.str.s_case = static_cast<ZabFieldStringCase>(n);
            else
                rc = ZABCS_FAILED;
        }
        // A missing key only marks the failure, so the rest of this field is still filled before
        // the loop stops.
        if (rc != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// agid, NAME and DESCRIPTION of one group into ag.
ZabCS GetListInfo(ZabAgid agid, ZabApplGroup* ag) {
    // Touches only the three members a query row needs and leaves the rest of ag as the caller had
    // it. A group without NAME counts as unreadable.
    std::string sec = Num(agid), v;
    ag->agid = agid;
    if (!Read(sec, "NAME", agTbl.c_str(), &v)) return ZABCS_FAILED;
    CopyField(ag->name, sizeof ag->name, v);
    CopyField(ag->desc, sizeof ag->desc, ReadOr(sec, "DESCRIPTION", agTbl.c_str(), ""));
    return ZABCS_OKAY;
}

// The name inside a name selector: its first quoted text ("'Letters'", "NAME = 'Letters'" or an
// IN list " IN  ( 'Letters' ) "), a doubled quote inside standing for one.
bool SelectorName(const char* agWS, std::string* name) {
    // Text before the first quote and after the closing one is ignored, so an IN list of 'A','B'
    // yields only A.
    std::string_view s(agWS);
    size_t q = s.find('\'');
    if (q == std::string_view::npos) return false;
    std::string out;
    for (size_t i = q + 1; i < s.size(); ++i) {
        if (s[i] != '\'') {
            out += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '\'') {
            out += '\'';
            // Steps over the second quote of the pair, so 'A''B' gives A'B instead of ending at A.
            ++i;
        } else {
            *name = out;
            return true;
        }
    }
    // No quote closed the text; name is left unchanged.
    return false;
}

}  // namespace

ZabCS ZabDB_ApplGroupAdd(ZabServer* /*srvr*/, ZabApplGroup* ag) {
    try {
        // Lets the checks, which read one NAME per listed group, share a single load of the table.
        // Each write drops the cached text of its table.
        ReadScope scope;
        return AddUpdate(true, ag);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupUpdate(ZabServer* /*srvr*/, ZabApplGroup* ag) {
    try {
        ReadScope scope;
        return AddUpdate(false, ag);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

// Removes aliases, list entry, fields, applications and last the group's section. That section
// must survive until the end, because FLDS_NUM and APPLICATIONS are read from it. A failure stops
// the work with the earlier deletions done.
ZabCS ZabDB_ApplGroupDelete(ZabServer* srvr, ZabAgid agid) {
    try {
        const char* t = agTbl.c_str();
        std::string sec = Num(agid), v;
        ZabCS rc = AliasesDelete(agid);
        if (rc != ZABCS_OKAY) return rc;
        if (!Read(kList, kList, t, &v)) return ZABCS_FAILED;
        // Once off the list, the group is no longer found by queries over the group list while its
        // records are being removed.
        if ((rc = ListRemoveKey(kList, kList, agid, t)) != ZABCS_OKAY) return rc;
        long long n;
        if (!ReadNumber(sec, "FLDS_NUM", t, &n)) return ZABCS_FAILED;
        for (long long i = 0; i < n; ++i)
            if ((rc = DeleteSection(FieldSection(agid, static_cast<int>(i)), agfldTbl.c_str())) != ZABCS_OKAY)
                return rc;
        if (Read(sec, "APPLICATIONS", t, &v)) {
            // The ids are copied out before the loop, so changes to the stored list during the
            // deletions do not disturb it.
            for (ZabIdLong aid : ListIds(v))
                if ((rc = ZabDB_ApplDelete(srvr, agid, aid)) != ZABCS_OKAY) return rc;
        }
        return DeleteSection(sec, t);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupGetInfo(ZabServer* /*srvr*/, ZabAgid agid, ZabApplGroup* ag) {
    if (ag == nullptr) return ZABCS_FAILED;
    try {
        ReadScope scope;
        const char* t = agTbl.c_str();
        std::string sec = Num(agid), v;
        // Set before the first read, so that after a failure the caller finds no stale field
        // pointer or count.
        ag->flds = nullptr;
        ag->flds_num = 0;
        ZabCS rc = GetListInfo(agid, ag);
        if (rc != ZABCS_OKAY) return rc;
        // The short name names the group's segment files: one that is no plain path part is refused.
        if (Read(sec, "AGID_NAME", t, &v)) CopyField(ag->agid_name, sizeof ag->agid_name, v);
        // The length is tested on the text read, since CopyField has already cut a longer one to
        // fit and the field alone would not show it.
        if (v.empty() || v.size() >= sizeof ag->agid_name || !AgidNameOk(v.c_str())) rc = ZABCS_FAILED;
        // Required numbers, each into its field's width; a missing one fails the read, the rest are
        // still filled.
        auto req = [&](const char* key, auto& field) {
            long long n;
            if (ReadNumber(sec, key, t, &n))
                field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            else
                rc = ZABCS_FAILED;
        };
        req("DB_SEG", ag->db_seg);
        req("ANN_TYPE", ag->ann_type);
        req("DB_EXP_DATE", ag->exp_date);
        req("DB_MGRT_DATE", ag->mgrt_date);
        req("SM_CACHE_DOC", ag->sm_cache_exp_doc);
        req("LOG", ag->log);
        req("MGRT_CACHE_DATE", ag->sm_cache_mgrt);
        req("REIMPORT_EXP_DATE", ag->reimport_exp_date);
        req("SID", ag->sid);
        req("EXPIRE_TYPE", ag->exp_type);
        req("SEG_ROWS", ag->seg_rows);
        req("OBJ_SIZE", ag->obj_size);
        req("TYPE", ag->type);
        long long n = ReadNumberOr(sec, "FLDS_NUM", t, 0);
        // A missing or out-of-range FLDS_NUM gives a group without fields, not an error.
        ZabIndex count = n > 0 && n <= 0xFFFF ? static_cast<ZabIndex>(n) : 0;
        // flds_num is set only after this return, so a failed read leaves it at 0, matching the
        // null flds.
        if (rc != ZABCS_OKAY) return rc;
        ag->flds_num = count;
        if ((rc = GetFields(ag)) != ZABCS_OKAY) return rc;
        return GetFieldAliases(ag);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

// Runs in one of four ways: continue the last query, list a folder's groups, list all groups, or
// find one by name. The last three fill the cursor and then fall through to the fetch, so a new
// query already returns its first row.
ZabCS ZabDB_ApplGroupQuery(ZabServer* /*srvr*/, const char* agWS, ZabFid fid, ZabApplGroup* ag) {
    if (ag == nullptr) return ZABCS_FAILED;
    try {
        ReadScope scope;
        // The marker is recognised by its pointer value, not by its text.
        if (agWS != ZABDBP_NEXT) {
            groupCursor.Reset();
            std::string list;
            if (fid != 0) {
                // A name selector can't be combined with a folder.
                if (agWS != nullptr) return ZABCS_NOT_EXIST;
                if (!Read(Num(fid), kList, folTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
                ZabCS rc = FillCursor(groupCursor, list);
                if (rc != ZABCS_OKAY) return rc;
            } else {
                const char* t = agTbl.c_str();
                if (!Read(kList, kList, t, &list)) return ZABCS_NOT_EXIST;
                if (agWS == nullptr) {
                    ZabCS rc = FillCursor(groupCursor, list);
                    if (rc != ZABCS_OKAY) return rc;
                } else {
                    std::string name, v;
                    if (!SelectorName(agWS, &name)) return ZABCS_FAILED;
                    for (ZabIdLong id : ListIds(list)) {
                        if (!Read(Num(id), "NAME", t, &v)) return ZABCS_FAILED;
                        if (v == name) {
                            // An add refuses a name already in use, so the search ends at the
                            // first match.
                            groupCursor.Add(id);
                            break;
                        }
                    }
                }
            }
            if (groupCursor.Empty()) return ZABCS_NOT_EXIST;
        }
        const ZabIdLong* id = groupCursor.Next();
        if (id == nullptr) return ZABCS_NOT_EXIST;
        // The cursor holds ids only. Name and description are read at fetch time, so a group
        // deleted since the query began gives a failure, not the end of the rows.
        return GetListInfo(*id, ag);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupQueryNext(ZabServer* srvr, ZabApplGroup* ag) {
    return ZabDB_ApplGroupQuery(srvr, ZABDBP_NEXT, 0, ag);
}
