// Per-id settings of folder fields (folfldus.tbl): each folder's IDS list and field count, and one
// section [<ugid>|<fid>|<i>] per id and field with its orders, operators, defaults and limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// Section of one id's settings for one field: id 12, folder 7, second field (i = 1) is "12|7|1".
// Without the id in front, two ids would share settings.
std::string Setting(ZabId ugid, ZabFid fid, int i) {
    return Num(ugid) + "|" + Num(fid) + "|" + Num(i);
}

// Plain decimal text with six places, so 12.5 becomes "12.500000"; ReadField turns it back with
// strtod. The largest double needs 309 digits before the point, so 512 bytes hold any value with
// sign and fraction.
std::string Decimal(double d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", d);
    return buf;
}

// Stops at the array's size when the text fills it without a closing zero byte. The view borrows
// the caller's memory.
std::string_view Fixed(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Decides whether a field's section has the four date keys. WriteField and ReadField must ask the
// same question, because ReadDateKeys fails when DATEDEF_TYPE or DATEDEF_ARG is absent.
bool IsDateQual(ZabFieldTypeQual q) {
    return q == 'C' || q == 'Z' || q == 'D' || q == 'T';
}

// The date keys of a date-qualified B, I or N field.
ZabCS WriteDateKeys(const std::string& sec, const ZabFieldDateInfo& d, const char* t) {
    // Each write runs only while rc is still ZABCS_OKAY, so the first failure's code is what the
    // caller gets.
    ZabCS rc = PlainText(sec, "DSPL_DATEFMT", Fixed(d.dspl_fmt, sizeof d.dspl_fmt), t);
    if (rc == ZABCS_OKAY) rc = PlainText(sec, "DATEFMT", Fixed(d.def_fmt, sizeof d.def_fmt), t);
    if (rc == ZABCS_OKAY) rc = Plain(sec, "DATEDEF_TYPE", Num(static_cast<int16_t>(d.def)), t);
    if (rc == ZABCS_OKAY) rc = Plain(sec, "DATEDEF_ARG", Num(d.def_i), t);
    return rc;
}

// The two formats may be missing and then read as empty text; the default's type and argument are
// required. A missing number does not stop the read, it only turns the result into ZABCS_FAILED.
ZabCS ReadDateKeys(const std::string& sec, ZabFieldDateInfo& d, const char* t) {
    ZabCS rc = ZABCS_OKAY;
    CopyField(d.dspl_fmt, sizeof d.dspl_fmt, ReadOr(sec, "DSPL_DATEFMT", t, ""));
    CopyField(d.def_fmt, sizeof d.def_fmt, ReadOr(sec, "DATEFMT", t, ""));
    long long n;
    if (ReadNumber(sec, "DATEDEF_TYPE", t, &n))
        d.def = static_cast<ZabFieldDateDefault>(n);
    else
        rc = ZABCS_FAILED;
    if (ReadNumber(sec, "DATEDEF_ARG", t, &n))
        d.def_i = static_cast<int32_t>(n);
    else
        rc = ZABCS_FAILED;
    return rc;
}

// One field's settings section.
ZabCS WriteField(bool add, const std::string& sec, const ZabFieldInfo& f, const char* t) {
    const ZabFieldIdInfo& s = f.id_info;
    ZabCS rc;
    if (add) {
        std::string v;
        // USR_MASK is written for every field type, so finding it means this id already has
        // settings for the field. An update skips the test and writes over what is there.
        if (Read(sec, "USR_MASK", t, &v)) return ZABCS_EXISTS;
    }
    if ((rc = Confirmed(sec, "QUERY_ORDER", Num(s.query_order), t)) != ZABCS_OKAY) return rc;
    // These keys, together with QUERY_ORDER above, are common to all field types, and ReadField
    // requires every one of them.
    const std::pair<const char*, long long> keys[] = {
        {"DSPL_ORDER", s.dspl_order},
        {"SORT_ORDER", s.sort_order},
        {"SORT_TYPE", static_cast<int16_t>(s.sort_type)},
        {"USR_MASK", s.mask},
        {"OPS", s.ops},
        {"DEF_OP", s.def_op},
    };
    for (const auto& [key, val] : keys)
        if ((rc = Plain(sec, key, Num(val), t)) != ZABCS_OKAY) return rc;

    const char* defKeys[2] = {"DEF_VALUE1", "DEF_VALUE2"};
    // The field type selects which member of def_value and info is valid, so each case touches
    // only the members of its own type.
    switch (f.type) {
        case 'A':
        case 'T':
        case 'S':
            for (int k = 0; k < 2; ++k) {
                // A null default counts as empty text.
                const char* text = s.def_value[k].str != nullptr ? s.def_value[k].str : "";
                // A new section has no old default to replace, so an empty one is left out. An
                // update must write it: if DEF_VALUE1 held "ACME" and the user cleared it,
                // skipping the key would keep "ACME".
                if (add && *text == '\0') continue;
                rc = *text != '\0' ? ConfirmedText(sec, defKeys[k], text, t)
                                   : Confirmed(sec, defKeys[k], "", t);
                if (rc != ZABCS_OKAY) return rc;
            }
            return Plain(sec, "STRING_WILD", Num(static_cast<int16_t>(s.info.str.wild)), t);
        case 'B':
            for (int k = 0; k < 2; ++k)
                if ((rc = Confirmed(sec, defKeys[k], Num(s.def_value[k].b), t)) != ZABCS_OKAY) return rc;
            if ((rc = Plain(sec, "MIN", Num(s.info.b.min), t)) != ZABCS_OKAY) return rc;
            if ((rc = Plain(sec, "MAX", Num(s.info.b.max), t)) != ZABCS_OKAY) return rc;
            return IsDateQual(f.qual) ? WriteDateKeys(sec, s.info.b.qual.date, t) : ZABCS_OKAY;
        case 'D':
            for (int k = 0; k < 2; ++k)
                if ((rc = Confirmed(sec, defKeys[k], Decimal(s.def_value[k].d), t)) != ZABCS_OKAY) return rc;
            if ((rc = Plain(sec, "MIN", Decimal(s.info.d.min), t)) != ZABCS_OKAY) return rc;
            if ((rc = Plain(sec, "MAX", Decimal(s.info.d.max), t)) != ZABCS_OKAY) return rc;
            return Plain(sec, "DECIMAL_PT_POS", Num(s.info.d.right), t);
        case 'I':
        case 'N':
            for (int k = 0; k < 2; ++k) {
                long long v = f.type == 'I' ? s.def_value[k].i : s.def_value[k].n;
                if ((rc = Confirmed(sec, defKeys[k], Num(v), t)) != ZABCS_OKAY) return rc;
            }
            if ((rc = Plain(sec, "MIN", Num(s.info.i.min), t)) != ZABCS_OKAY) return rc;
            if ((rc = Plain(sec, "MAX", Num(s.info.i.max), t)) != ZABCS_OKAY) return rc;
            return IsDateQual(f.qual) ? WriteDateKeys(sec, s.info.i.qual.date, t) : ZABCS_OKAY;
        case 'C':
        case 'G':
        case 'R':
        case 'V':
            // No default of these types is stored. An add writes neither key, while an update
            // blanks both so that no earlier text remains.
            if (add) return ZABCS_OKAY;
            for (int k = 0; k < 2; ++k)
                if ((rc = Confirmed(sec, defKeys[k], "", t)) != ZABCS_OKAY) return rc;
            return ZABCS_OKAY;
        default:
            return ZABCS_FAILED;
    }
}

// Counterpart of WriteField. f.type and f.qual must be filled in before the call, as GetFields
// does, because they decide which keys are read and how.
ZabCS ReadField(const std::string& sec, ZabFieldInfo& f, const char* t) {
    ZabFieldIdInfo& s = f.id_info;
    ZabCS rc = ZABCS_OKAY;
    long long n;
    // Reads a required number and casts it to the field's own type. A missing key marks the result
    // as failed but lets the following keys be read.
    auto req = [&](const char* key, auto& field) {
        if (ReadNumber(sec, key, t, &n))
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
        else
            rc = ZABCS_FAILED;
    };
    req("QUERY_ORDER", s.query_order);
    req("DSPL_ORDER", s.dspl_order);
    req("SORT_ORDER", s.sort_order);
    req("SORT_TYPE", s.sort_type);
    req("USR_MASK", s.mask);
    req("OPS", s.ops);
    req("DEF_OP", s.def_op);
    // Returning here, before the defaults, means a section without its common keys allocates no
    // strings.
    if (rc != ZABCS_OKAY) return rc;

    const char* defKeys[2] = {"DEF_VALUE1", "DEF_VALUE2"};
    // Reads a required limit as text, since the same lambda serves whole and floating-point
    // fields. The field's type picks the parser at compile time: "-5.500000" becomes -5.5 through
    // strtod, while whole numbers go through strtoll in base 10.
    auto limit = [&](const char* key, auto& field) {
        std::string v;
        if (!Read(sec, key, t, &v)) {
            rc = ZABCS_FAILED;
            return;
        }
        if constexpr (std::is_floating_point_v<std::remove_reference_t<decltype(field)>>) {
            field = std::strtod(v.c_str(), nullptr);
        } else {
            field =
                static_cast<std::remove_reference_t<decltype(field)>>(std::strtoll(v.c_str(), nullptr, 10));
        }
    };
    switch (f.type) {
        case 'S':
            for (int k = 0; k < 2; ++k) {
                std::string v;
                // A key left out by an add keeps the null pointer set in FolderGetIdFields, so
                // null here means no default.
                if (Read(sec, defKeys[k], t, &v)) {
                    // The copy belongs to the folder and is released by FolderFreeDefaults. If the
                    // second copy fails, the first stays in place for the caller's cleanup.
                    s.def_value[k].str = strdup(v.c_str());
                    if (s.def_value[k].str == nullptr) return ZABCS_MEMORY;
                }
            }
            s.info.str.wild = static_cast<ZabFieldStringWild>(ReadNumberOr(sec, "STRING_WILD", t, 0));
            break;
        case 'B':
            // Unlike the limits, a missing numeric default is no error and reads as 0.
            for (int k = 0; k < 2; ++k) s.def_value[k].b = ReadNumberOr(sec, defKeys[k], t, 0);
            limit("MIN", s.info.b.min);
            limit("MAX", s.info.b.max);
            if (IsDateQual(f.qual) && ReadDateKeys(sec, s.info.b.qual.date, t) != ZABCS_OKAY)
                rc = ZABCS_FAILED;
            break;
        case 'D':
            for (int k = 0; k < 2; ++k)
                s.def_value[k].d = std::strtod(ReadOr(sec, defKeys[k], t, "0").c_str(), nullptr);
            limit("MIN", s.info.d.min);
            limit("MAX", s.info.d.max);
            s.info.d.right = static_cast<uint16_t>(ReadNumberOr(sec, "DECIMAL_PT_POS", t, 0));
            break;
        case 'I':
            for (int k = 0; k < 2; ++k)
                s.def_value[k].i = static_cast<int32_t>(ReadNumberOr(sec, defKeys[k], t, 0));
            limit("MIN", s.info.i.min);
            limit("MAX", s.info.i.max);
            if (IsDateQual(f.qual) && ReadDateKeys(sec, s.info.i.qual.date, t) != ZABCS_OKAY)
                rc = ZABCS_FAILED;
            break;
        case 'N':
            for (int k = 0; k < 2; ++k)
                s.def_value[k].n = static_cast<int16_t>(ReadNumberOr(sec, defKeys[k], t, 0));
            limit("MIN", s.info.n.min);
            limit("MAX", s.info.n.max);
            if (IsDateQual(f.qual) && ReadDateKeys(sec, s.info.i.qual.date, t) != ZABCS_OKAY)
                rc = ZABCS_FAILED;
            break;
        // Types without a case of their own carry only the common keys read above.
        default:
            break;
    }
    return rc;
}

// Stores one id's settings for all fields of a folder. For folder 7 with two fields and id 12, an
// add enters 12 in IDS of section "7", sets FLDS_NUM to 2 and writes "12|7|0" and "12|7|1".
ZabCS FldsAddUpdate(bool add, ZabFolder* folder, ZabId id) {
    if (folder == nullptr || (folder->flds_num > 0 && folder->flds == nullptr)) return ZABCS_FAILED;
    const char* t = folfldusTbl.c_str();
    std::string fsec = Num(folder->fid);
    ZabCS rc;
    if (add && (rc = ListInsertKey(fsec, "IDS", id, t)) != ZABCS_OKAY) return rc;
    // FldsDeleteOne relies on this count to know how many sections each id has.
    if ((rc = Confirmed(fsec, "FLDS_NUM", Num(folder->flds_num), t)) != ZABCS_OKAY) return rc;
    for (ZabIndex i = 0; i < folder->flds_num; ++i)
        if ((rc = WriteField(add, Setting(id, folder->fid, i), folder->flds[i], t)) != ZABCS_OKAY) return rc;
    return ZABCS_OKAY;
}

// Deletes the sections 0 to count - 1 of one id. The caller supplies the count because the section
// names are built, not searched for; a count of 0 deletes nothing and succeeds.
ZabCS DeleteSettings(ZabId id, ZabFid fid, long long count) {
    for (long long i = 0; i < count; ++i) {
        ZabCS rc = DeleteSection(Setting(id, fid, static_cast<int>(i)), folfldusTbl.c_str());
        if (rc != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// Removes the settings of one id in a folder, or of all its ids when id is 0.
ZabCS FldsDeleteOne(ZabFid fid, ZabId id) {
    const char* t = folfldusTbl.c_str();
    std::string fsec = Num(fid), ids;
    // The count and the id list are read before anything is deleted: both live in the folder's
    // section, which the id 0 case removes first.
    long long count = ReadNumberOr(fsec, "FLDS_NUM", t, 0);
    if (!Read(fsec, "IDS", t, &ids)) return ZABCS_FAILED;
    ZabCS rc;
    if (id == 0) {
        if ((rc = DeleteSection(fsec, t)) != ZABCS_OKAY) return rc;
        for (ZabIdLong m : ListIds(ids))
            if ((rc = DeleteSettings(m, fid, count)) != ZABCS_OKAY) return rc;
        return ZABCS_OKAY;
    }
    bool removed = false;
    if ((rc = ListRemoveKey(fsec, "IDS", id, t, &removed)) != ZABCS_OKAY) return rc;
    // An id that was not listed gives ZABCS_NOT_EXIST, which does not stop a ForEachFolder walk as
    // ZABCS_FAILED would.
    if (!removed) return ZABCS_NOT_EXIST;
    return DeleteSettings(id, fid, count);
}

}  // namespace

// Releases the string defaults but leaves the field array itself to the caller. It needs flds and
// flds_num still intact.
void keldbcat::FolderFreeDefaults(ZabFolder* folder) {
    if (folder == nullptr || folder->flds == nullptr) return;
    for (ZabIndex i = 0; i < folder->flds_num; ++i) {
        ZabFieldInfo& f = folder->flds[i];
        // For other types def_value holds numbers or nothing, so only string fields have pointers
        // to free.
        if (f.type != ZAB_FIELD_TYPE_STRING) continue;
        for (ZabField& v : f.id_info.def_value) {
            std::free(v.str);
            // Clearing the pointer makes a second call harmless, since free accepts null.
            v.str = nullptr;
        }
    }
}

ZabCS keldbcat::FolderGetIdFields(ZabFolder* folder, ZabId ugid) {
    // All string pointers are cleared before the first section is read. If reading field 0 fails,
    // the caller still runs FolderFreeDefaults over every field, and it must find either null or a
    // copy made by ReadField.
    for (ZabIndex i = 0; i < folder->flds_num; ++i)
        if (folder->flds[i].type == ZAB_FIELD_TYPE_STRING)
            folder->flds[i].id_info.def_value[0].str = folder->flds[i].id_info.def_value[1].str = nullptr;
    const char* t = folfldusTbl.c_str();
    for (ZabIndex i = 0; i < folder->flds_num; ++i) {
        // Stops at the first field whose settings are missing or incomplete. Strings read up to
        // then stay in the folder for the caller to release, as ZabDB_FolderGetInfo does.
        ZabCS rc = ReadField(Setting(ugid, folder->fid, i), folder->flds[i], t);
        if (rc != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

ZabCS ZabDB_FolderIdFldsAdd(ZabServer* /*srvr*/, ZabFolder* folder, ZabId id) {
    try {
        return FldsAddUpdate(true, folder, id);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdFldsUpdate(ZabServer* /*srvr*/, ZabFolder* folder, ZabId id) {
    try {
        return FldsAddUpdate(false, folder, id);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_FolderIdFldsDelete(ZabServer* /*srvr*/, ZabFid fid, ZabId id) {
    try {
        // A fid of 0 applies the delete to every listed folder. The id is passed on unchanged, so
        // an id of 0 there clears the settings of all ids in each folder visited.
        if (fid != 0) return FldsDeleteOne(fid, id);
        return ForEachFolder([id](ZabFid f) { return FldsDeleteOne(f, id); });
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}
