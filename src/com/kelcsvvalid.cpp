// Checks of a value typed by a user against the field of an open folder that it is meant for: its
// type, length and date range, with the field's limits as inserts of the refusal; the date formats
// of a field, the internal value of a date text, and the conversion of a value for a new
// document's index row.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <locale.h>

#include "kelcsvp.h"
#include "kelos.h"

namespace {

// Marks a folder field that has no counterpart in a group, and in CsvIsIndexValueValid an absent
// field position.
constexpr ZabIndex kNone = 0xFFFF;
constexpr size_t kSubText = 256;                     // bytes of each insert text slot
// Slots 0 to 2 fill bytes 0 to 767 and the number area follows at 768, which is why slot 3 does
// not start there but at 1024.
constexpr size_t kTextOff[4] = {0, 256, 512, 1024};  // text slots of inserts 0 to 3
constexpr size_t kNumArea = 768;                     // typed inserts, 8 bytes each
// Guards the layout: the last text slot ends at 1280 and must fit the area, and the five numbers
// end at 808, below slot 3.
static_assert(kTextOff[3] + kSubText <= CSV_SAVED_SUBS_SIZE && kNumArea + 5 * 8 <= kTextOff[3]);

// The qualifier, not the type, makes a field a date; the type only says in what width the date is
// stored.
bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}

// A null folder or an empty Reserved gives null, which FieldAtQueryPos and GroupByName accept as
// nothing found.
const ZabFolder* FolderDef(CsvFolder* pCsvFolder) {
    if (pCsvFolder == nullptr) return nullptr;
    auto* node = static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved);
    return node != nullptr ? node->pZabFolder : nullptr;
}

// The folder field at query position QueryNum, or null.
const ZabFieldInfo* FieldAtQueryPos(const ZabFolder* zf, int QueryNum, int* index) {
    // The query position is a property of the field and may differ from its place in the array.
    // The place goes to index, because MapOf needs it.
    if (zf == nullptr || zf->flds == nullptr || QueryNum < 0) return nullptr;
    for (ZabIndex i = 0; i < zf->flds_num; ++i) {
        if (zf->flds[i].id_info.query_order == QueryNum) {
            if (index != nullptr) *index = i;
            return &zf->flds[i];
        }
    }
    return nullptr;
}

// The group named name, or -1.
int GroupByName(const ZabFolder* zf, const char* name) {
    if (zf == nullptr || zf->appl_grps == nullptr || name == nullptr) return -1;
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
        if (std::strcmp(zf->appl_grps[g].name, name) == 0) return g;
    }
    return -1;
}

// The map is indexed by group and then by folder field. Neither index is checked here, so callers
// must pass g and f within the folder's counts.
ZabIndex MapOf(const ZabFolder* zf, int g, int f) {
    if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) return kNone;
    return zf->appl_flds[g][f].ag_fld;
}

// The first folder field that maps to group field af of group g: its limits and formats govern.
const ZabFieldInfo* Governing(const ZabFolder* zf, int g, ZabIndex af) {
    // Several folder fields may map to one group field: if fields 2 and 5 both map to 7, field 2
    // governs. Null means that none does.
    if (zf->flds == nullptr) return nullptr;
    for (ZabIndex f = 0; f < zf->flds_num; ++f) {
        if (MapOf(zf, g, f) == af) return &zf->flds[f];
    }
    return nullptr;
}

// Where a result's inserts live: the session's, or the thread's own when there is no session.
struct Subs {
    // The data array describes the inserts and the area holds their bytes; the two are separate
    // because a session may have the first without the second.
    CsvMsgData* data;
    char* area;
};

// Inserts must outlive the call that made them, since a result only points to them. The next check
// in the same session, or in the same thread when there is none, may overwrite them, so a caller
// must use or copy them first.
Subs SubsOf(CsvServer* pCsvServer) {
    thread_local CsvMsgData ownData[CSV_MSG_SUBS];
    alignas(8) thread_local char ownArea[CSV_SAVED_SUBS_SIZE];
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    Subs r{ownData, ownArea};
    if (s != nullptr) {
        r.data = s->MsgSubs;
        if (s->pSavedSubs != nullptr) r.area = s->pSavedSubs;
    }
    return r;
}

// Only points the result at the inserts; the caller fills in those that its message needs.
CsvRtn Result(const Subs& subs, CsvRC rc, CsvMsgID id) {
    CsvRtn r{};
    r.RC = rc;
    r.Msg.ID = id;
    r.Msg.pMsgData = subs.data;
    r.Msg.NumDecPoints = 0;
    r.Msg.pOverrideText = nullptr;
    return r;
}

CsvRtn Okay(const Subs& subs) {
    return Result(subs, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE);
}

// Copies text into text slot n, cut on a character boundary to fit, and makes it insert n.
void TextInsert(const Subs& subs, int n, const char* text) {
    // Only inserts 0 to 3 have a text slot; a larger n would read past kTextOff.
    char* slot = subs.area + kTextOff[n];
    const char* t = text != nullptr ? text : "";
    size_t len = 0;
    for (const char* p = t; *p != '\0';) {
        const char* next = ZabOS_NextChar(p);
        // When the step covers just a lead byte, its second byte is taken along so that the pair
        // is not split. The test of p[1] keeps the walk from stepping over the NUL.
        if (next == p + 1 && ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0')
            next = p + 2;
        size_t step = static_cast<size_t>(next - p);
        // At most 255 bytes are taken, which leaves one for the NUL; a character that would cross
        // that limit is left out whole.
        if (len + step > kSubText - 1) break;
        len += step;
        p = next;
    }
    // Never end inside a multi-byte sequence of UTF-8 text.
    if (GuiCodepage == 1208 && t[len] != '\0') {
        while (len > 0 && (static_cast<unsigned char>(t[len]) & 0xC0) == 0x80) --len;
    }
    std::memcpy(slot, t, len);
    slot[len] = '\0';
    subs.data[n].pData = slot;
    subs.data[n].Type = CSV_STRING;
}

// A typed insert in the number area (8 bytes per insert).
template <typename T>
void NumInsert(const Subs& subs, int n, T value, CsvDataType type) {
    static_assert(sizeof(T) <= 8);
    // Each insert has its own 8 bytes: insert 2 lies at 768 + 16 = 784.
    char* at = subs.area + kNumArea + n * 8;
    std::memcpy(at, &value, sizeof value);
    subs.data[n].pData = at;
    // The type tells the reader how many bytes to take, so it must agree with T: int32_t goes with
    // CSV_INT and int16_t with CSV_SHORT. The compiler does not check this.
    subs.data[n].Type = type;
}

void DateText(ZabDateType v, const char* fmt, ZabDateQual q, char* out) {
    char buf[ZABDATE_STRING_SIZE];
    // An open lower limit arrives as INT64_MIN; raising it to 1 gives the conversion a small
    // positive value to print. A value that cannot be converted prints as empty text.
    if (v < 1) v = 1;
    std::snprintf(out, kSubText, "%s", ZabDate_DateToString(buf, v, fmt, q) != nullptr ? buf : "");
}

using Op = CsValueUse;

// These two uses hand a converted value back through out; the others leave out alone.
bool Storing(Op op) {
    return op == Op::Add || op == Op::Store;
}

// The number of a stored value in the width of its field; false when it does not fit.
bool PutNumber(char type, int64_t n, ZabField* out) {
    if (type == 'N') {
        if (n < INT16_MIN || n > INT16_MAX) return false;
        if (out != nullptr) out->n = static_cast<int16_t>(n);
    } else if (type == 'I') {
        if (n < INT32_MIN || n > INT32_MAX) return false;
        if (out != nullptr) out->i = static_cast<int32_t>(n);
    } else if (out != nullptr) {
        out->b = n;
    }
    return true;
}

// A decimal number read the same way whatever locale the program runs under.
double ReadDecimal(const char* v, char** end) {
    // Made once, on first use, and kept for the life of the program. With the C locale "12.5"
    // reads as 12.5 even where the program's locale writes a decimal comma; the current locale
    // serves only if this one cannot be made.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c != nullptr ? strtod_l(v, end, c) : std::strtod(v, end);
}

// A text of a new document: null stores none; too long is refused; the field's case applies.
CsvRtn StoreText(const Subs& subs, const ZabFieldFixedInfo& gf, const char* value, ZabField* out) {
    // The pointer is cleared first, so after a refusal or a failed allocation the caller finds
    // null and not an old address.
    if (out != nullptr) out->str = nullptr;
    if (value == nullptr) return Okay(subs);
    const size_t len = std::strlen(value);
    // Counted in bytes, and equality is allowed: a field of length 8 takes 8 bytes.
    if (len > gf.info.str.len) {
        CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_TOO_MANY_VALUE_CHARS);
        TextInsert(subs, 0, value);
        TextInsert(subs, 1, gf.db_name);
        NumInsert(subs, 2, static_cast<int32_t>(gf.info.str.len), CSV_INT);
        return r;
    }
    if (out == nullptr) return Okay(subs);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_NOT_ENOUGH_MEMORY);
    std::memcpy(copy, value, len + 1);
    if (gf.info.str.s_case == 'L') {
        ZabOS_strlwr(copy);
    } else if (gf.info.str.s_case == 'U') {
        ZabOS_strupr(copy);
    }
    // The copy now belongs to whoever owns the field and has to be released with free.
    out->str = copy;
    return Okay(subs);
}

// The check of one value for group field gf of group g, governed by folder field gov (may be null).
// For Op::Internal the lower end of a parsed date goes to internal_date; for the store uses the
// converted value goes to out.
CsvRtn CheckValue(CsvServer* pCsvServer, const ZabFieldFixedInfo& gf, const ZabFieldInfo* gov,
                  const char* value, Op op, char* internal_date, ZabField* out) {
    Subs subs = SubsOf(pCsvServer);
    // v stands in for a null text so the parsers need no test, while value itself still tells an
    // absent text from an empty one.
    const char* v = value != nullptr ? value : "";
    const auto q = static_cast<ZabDateQual>(gf.qual);
    const bool numeric = gf.type == 'I' || gf.type == 'N' || gf.type == 'B';

    if (Storing(op) && numeric && (value == nullptr || *value == '\0')) {
        // An empty number stores 0; a date of a new document must be given.
        if (value == nullptr && op == Op::Add && IsDateQual(gf.qual)) {
            CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_VALUE_NOT_SPECIFIED);
            TextInsert(subs, 0, gf.db_name);
            return r;
        }
        // Reached for empty text of any numeric field, and for null except where an added date is
        // refused above; 0 fits every width, so the result needs no test.
        PutNumber(gf.type, 0, out);
        return Okay(subs);
    }
    // A date qualifier on a type that is not numeric does not lead here when storing; such a value
    // is handled by its type in the switch below.
    if (IsDateQual(gf.qual) && (numeric || !Storing(op))) {
        if (gov == nullptr && !Storing(op)) return Okay(subs);  // nothing says how the date is written
        const ZabFieldDateInfo* di = nullptr;
        int64_t min = INT64_MIN, max = INT64_MAX;
        if (gov == nullptr) {
            // No folder field maps this group field: its qualifier's own format reads it.
        } else if (gf.type == 'I' || gf.type == 'N') {
            // Both narrower types take their formats and limits from the i member, as
            // CsvGetCritDefaultAndDisplayFormats does.
            di = &gov->id_info.info.i.qual.date;
            min = gov->id_info.info.i.min;
            max = gov->id_info.info.i.max;
        } else if (gf.type == 'B') {
            di = &gov->id_info.info.b.qual.date;
            min = gov->id_info.info.b.min;
            max = gov->id_info.info.b.max;
        } else {
            return Okay(subs);
        }
        // A stored document's date is not held to a folder field's range unless the folder field
        // governs it (the add by group fields); the store by criteria reads the criterion's format.
        if (op == Op::Store) min = INT64_MIN, max = INT64_MAX;
        char fmt[ZABDATE_FMT_SIZE] = "";
        char entry[ZABDATE_FMT_SIZE] = "";
        if (di != nullptr) {
            // Criteria and the store by criteria read the default format; adding, index checks and
            // the internal date read the display format. Without a governing field fmt stays
            // empty.
            std::snprintf(fmt, sizeof fmt, "%s",
                          op == Op::Crit || op == Op::Store ? di->def_fmt : di->dspl_fmt);
            // An added date is first read in the display format, but its shorthand is tried with
            // the default format; for other uses both are the same.
            std::snprintf(entry, sizeof entry, "%s", op == Op::Add ? di->def_fmt : fmt);
        }
        ZabDateType lo = 0, hi = 0;
        // An empty format is passed as null, which leaves the choice to the qualifier. The text
        // may stand for a span, so both ends come back in lo and hi.
        bool parsed = ZabDate_StringToDate(v, fmt[0] != '\0' ? fmt : nullptr, q, &lo, &hi) == 0;
        if (!parsed && di != nullptr) {
            // The shorthand reader takes a writable text, so it works on a copy and the caller's
            // value stays intact for the message. It is tried only when a folder field supplies a
            // default.
            std::string copy = v;
            parsed = CsTryShorthandForToday(copy.data(), static_cast<char>(di->def), static_cast<char>(q),
                                            entry, &lo, &hi) == 0;
        }
        // Written before the limits are tested, so a readable date outside the range gives its
        // number along with the refusal.
        if (op == Op::Internal && internal_date != nullptr) {
            if (parsed) {
                // The caller's buffer must hold 21 bytes: a sign, 19 digits and the NUL.
                std::snprintf(internal_date, 21, "%" PRId64, lo);
            } else {
                internal_date[0] = '\0';
            }
        }
        // The whole span must lie within the limits: with 100 to 200 allowed, 190 to 205 is
        // refused. PutNumber comes last, so out is written only for a date in range, and a date
        // too large for the field's width is refused too.
        if (parsed && lo >= min && hi <= max && (!Storing(op) || PutNumber(gf.type, lo, out)))
            return Okay(subs);
        CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DATE);
        TextInsert(subs, 0, v);
        TextInsert(subs, 1, gf.db_name);
        char lim[kSubText];
        // The limits are shown in the format that the value was read with. lim can be used twice
        // because TextInsert copies it.
        DateText(min, fmt, q, lim);
        TextInsert(subs, 2, lim);
        DateText(max, fmt, q, lim);
        TextInsert(subs, 3, lim);
        return r;
    }
    // A field that is no date has no internal date, and the empty text says so.
    if (op == Op::Internal && internal_date != nullptr) internal_date[0] = '\0';

    switch (gf.type) {
        case 'B':
        case 'I':
        case 'N': {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE
            // would otherwise refuse a good number.
            errno = 0;
            long long n = std::strtoll(v, &end, 10);
            // Only the range of the type is tested at this point; nothing is stored until the rest
            // of the text has been seen.
            bool ok = errno != ERANGE && PutNumber(gf.type, n, nullptr);
            while (*end != '\0' && ZabOS_isspace(static_cast<unsigned char>(*end))) ++end;
            // Blanks after the number are allowed, other characters are not: "12 " passes and
            // "12x" is refused. An empty text passes a mere check, as nothing is left over.
            if (ok && *end == '\0') {
                if (Storing(op)) PutNumber(gf.type, n, out);
                return Okay(subs);
            }
            CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_INTEGER);
            TextInsert(subs, 0, v);
            TextInsert(subs, 1, gf.db_name);
            if (gf.type == 'B') {
                // The governing field's limits only inform the user: a number outside them that
                // fits the type has already passed. Without such a field the limits of the type
                // itself are shown.
                int64_t lo = gov != nullptr ? gov->id_info.info.b.min : INT64_MIN;
                int64_t hi = gov != nullptr ? gov->id_info.info.b.max : INT64_MAX;
                NumInsert(subs, 2, lo, CSV_BIGINT);
                NumInsert(subs, 3, hi, CSV_BIGINT);
            } else if (gf.type == 'I') {
                long lo = gov != nullptr ? gov->id_info.info.i.min : INT32_MIN;
                long hi = gov != nullptr ? gov->id_info.info.i.max : INT32_MAX;
                NumInsert(subs, 2, lo, CSV_LONG);
                NumInsert(subs, 3, hi, CSV_LONG);
            } else {
                auto lo = static_cast<int16_t>(gov != nullptr ? gov->id_info.info.n.min : INT16_MIN);
                auto hi = static_cast<int16_t>(gov != nullptr ? gov->id_info.info.n.max : INT16_MAX);
                NumInsert(subs, 2, lo, CSV_SHORT);
                NumInsert(subs, 3, hi, CSV_SHORT);
            }
            return r;
        }
        case 'D': {
            char* end = nullptr;
            // A null value leaves end null and counts as 0, so the tests below must allow for a
            // null end.
            const double num = value == nullptr ? 0.0 : ReadDecimal(v, &end);
            while (end != nullptr && *end != '\0' && ZabOS_isspace(static_cast<unsigned char>(*end))) ++end;
            if (end == nullptr || *end == '\0') {
                if (Storing(op) && out != nullptr) out->d = num;
                return Okay(subs);
            }
            CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DECIMAL);
            TextInsert(subs, 0, v);
            TextInsert(subs, 1, gf.db_name);
            // Zeroed first, so without a governing field the message shows limits of 0 and no
            // decimals.
            ZabFieldTypeInfoDec d{};
            if (gov != nullptr) d = gov->id_info.info.d;
            NumInsert(subs, 2, d.min, CSV_DOUBLE);
            NumInsert(subs, 3, d.max, CSV_DOUBLE);
            NumInsert(subs, 4, d.right, CSV_USHORT);
            // The number of decimals also goes into the message itself, beside insert 4.
            r.Msg.NumDecPoints = d.right;
            return r;
        }
        case 'S':
            if (Storing(op)) return StoreText(subs, gf, value, out);
            [[fallthrough]];
        default: {
            // No other type can be stored from text, so the value is refused with the field's
            // name.
            if (Storing(op)) {
                CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_VALUE_NOT_SPECIFIED);
                TextInsert(subs, 0, gf.db_name);
                return r;
            }
            const size_t len = std::strlen(v);
            int32_t limit;
            bool ok;
            // With this bit set the field's own length does not count: up to 254 bytes are
            // allowed, and 255 is refused.
            if (gf.mask & 0x8) {
                limit = 254;
                ok = len < 255;
            } else {
                limit = gf.info.str.len;
                ok = len <= gf.info.str.len;
            }
            if (ok) return Okay(subs);
            CsvRtn r = Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_TOO_MANY_VALUE_CHARS);
            TextInsert(subs, 0, v);
            TextInsert(subs, 1, gf.db_name);
            NumInsert(subs, 2, limit, CSV_INT);
            return r;
        }
    }
}

}  // namespace

CsvBool CsvIsCritDataTypeDate(CsvFolder* pCsvFolder, int QueryNum) {
    const ZabFieldInfo* f = FieldAtQueryPos(FolderDef(pCsvFolder), QueryNum, nullptr);
    return f != nullptr && IsDateQual(f->qual) ? TRUE : FALSE;
}

CsvBool CsvIsCritDataTypeApplGrp(CsvFolder* pCsvFolder, int QueryNum) {
    const ZabFieldInfo* f = FieldAtQueryPos(FolderDef(pCsvFolder), QueryNum, nullptr);
    return f != nullptr && f->type == 'G' ? TRUE : FALSE;
}

// CritNum is the field's place in the folder's array, not a query position as in the two checks
// above. Returns 0, or -1 when there is no such date field. Any output may be null; the formats
// need ZABDATE_FMT_SIZE bytes, and each qualifier is one character without a NUL.
int CsvGetCritDefaultAndDisplayFormats(CsvFolder* pCsvFolder, int CritNum, char* pDefaultFmt,
                                       char* pDefaultFmtQual, char* pDisplayFmt, char* pDisplayFmtQual) {
    const ZabFolder* zf = FolderDef(pCsvFolder);
    if (zf == nullptr || zf->flds == nullptr || CritNum < 0 || CritNum >= zf->flds_num) return -1;
    const ZabFieldInfo& f = zf->flds[CritNum];
    if (!IsDateQual(f.qual)) return -1;
    const ZabFieldDateInfo* di;
    if (f.type == 'I' || f.type == 'N') {
        di = &f.id_info.info.i.qual.date;
    } else if (f.type == 'B') {
        di = &f.id_info.info.b.qual.date;
    } else {
        return -1;
    }
    if (pDefaultFmt != nullptr) std::snprintf(pDefaultFmt, ZABDATE_FMT_SIZE, "%s", di->def_fmt);
    if (pDisplayFmt != nullptr) std::snprintf(pDisplayFmt, ZABDATE_FMT_SIZE, "%s", di->dspl_fmt);
    if (pDefaultFmtQual != nullptr) *pDefaultFmtQual = static_cast<char>(f.qual);
    if (pDisplayFmtQual != nullptr) *pDisplayFmtQual = static_cast<char>(f.qual);
    return 0;
}

// Goes from the query position to the folder field, then through the group's map to the group
// field that sets type and length. An unknown position or an unmapped field passes as valid; an
// unknown group is refused.
CsvRtn CsvIsCritValueValid(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pValue,
                           int QueryNum) {
    Subs subs = SubsOf(pCsvServer);
    const ZabFolder* zf = FolderDef(pCsvFolder);
    int fi = -1;
    if (FieldAtQueryPos(zf, QueryNum, &fi) == nullptr) return Okay(subs);
    const int g = GroupByName(zf, pApplGroupName);
    if (g < 0) return Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_NO_APPL_GROUPS);
    const ZabApplGroup& ag = zf->appl_grps[g];
    const ZabIndex af = MapOf(zf, g, fi);
    // The mapped index comes from the folder's definition, so it is held against the group's field
    // count before it is used.
    if (af == kNone || af >= ag.flds_num || ag.flds == nullptr) return Okay(subs);
    // The governing field is the first one mapped to af, which need not be the one at QueryNum.
    return CheckValue(pCsvServer, ag.flds[af], Governing(zf, g, af), pValue, Op::Crit, nullptr, nullptr);
}

CsvRtn CsvIsIndexValueValid(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pValue, int AGFieldOrder) {
    Subs subs = SubsOf(pCsvServer);
    if (AGFieldOrder == kNone) return Okay(subs);
    const ZabFolder* zf = FolderDef(pCsvFolder);
    if (zf == nullptr || zf->appl_grp_num == 0 || zf->appl_grps == nullptr)
        return Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_NO_APPL_GROUPS);
    // Index values are checked against the folder's first group, and AGFieldOrder is a place in
    // that group's field array.
    const ZabApplGroup& ag = zf->appl_grps[0];
    if (AGFieldOrder < 0 || AGFieldOrder >= ag.flds_num || ag.flds == nullptr) return Okay(subs);
    const auto af = static_cast<ZabIndex>(AGFieldOrder);
    return CheckValue(pCsvServer, ag.flds[af], Governing(zf, 0, af), pValue, Op::Index, nullptr, nullptr);
}

// Finds the field by its database name in the named group. For an unknown name the result is OKAY
// and internal_date stays untouched, so the caller should set it beforehand.
CsvRtn CsvGetInternalDate(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pName,
                          char* pValue, char* internal_date) {
    Subs subs = SubsOf(pCsvServer);
    const ZabFolder* zf = FolderDef(pCsvFolder);
    const int g = GroupByName(zf, pApplGroupName);
    if (g < 0) return Result(subs, CSV_RC_MISC_ERROR, CSV_MSG_NO_APPL_GROUPS);
    const ZabApplGroup& ag = zf->appl_grps[g];
    if (ag.flds == nullptr || pName == nullptr) return Okay(subs);
    for (ZabIndex af = 0; af < ag.flds_num; ++af) {
        if (std::strcmp(ag.flds[af].db_name, pName) != 0) continue;
        return CheckValue(pCsvServer, ag.flds[af], Governing(zf, g, af), pValue, Op::Internal, internal_date,
                          nullptr);
    }
    return Okay(subs);
}

// Opens the check to other code, with the use chosen by the caller. A text stored in out is
// allocated, and the caller must free it; gov may be null.
CsvRtn CsReadFieldValue(CsvServer* pCsvServer, const ZabFieldFixedInfo& gf, const ZabFieldInfo* gov,
                        const char* value, CsValueUse use, ZabField* out) {
    return CheckValue(pCsvServer, gf, gov, value, use, nullptr, out);
}

// Accepts a null folder, but g must be a valid group number, since the map is read without a
// bounds check.
const ZabFieldInfo* CsGoverningField(const ZabFolder* zf, int g, ZabIndex af) {
    return zf != nullptr ? Governing(zf, g, af) : nullptr;
}
