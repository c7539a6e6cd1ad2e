// Field descriptions of an open folder: read-only accessors over the folder definition the session
// holds (or over the view of one permission entry), with the display texts of defaults, limits and
// formats. Nothing here talks to the server or allocates; every index is checked against its count.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "kelcsvp.h"

namespace {

// Answers each question about a folder field in the same steps: Definition or Source picks the
// folder, Field checks the index, and the accessor reads one member, often narrowed to the letters
// or bits it knows. A missing handle, folder or index gives 0, null or an empty string, not an
// error. Accessors that take an entry with a nonzero id depend on CsvGetIdFolderFields having
// fetched its view first. Value and ValueText produce the texts of defaults and limits for four
// thin wrappers. Names and descriptions point into the definition and live only as long as it
// does.
constexpr ZabIndex NoField = 0xFFFF;

ZabFolder* Definition(CsvFolder* pCsvFolder) {
    auto* f =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    return f != nullptr ? f->pZabFolder : nullptr;
}

// The folder a per-id accessor reads: the entry's own view for a nonzero id (null until fetched),
// else the definition.
ZabFolder* Source(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms) {
    auto* e = pCsvFolderPerms != nullptr
                  ? static_cast<_CommonServerInternalFolderPerms*>(pCsvFolderPerms->Reserved)
                  : nullptr;
    // There is no fallback to the definition for an entry whose view is missing: the accessors
    // then answer as if the field did not exist, instead of showing values that belong to another
    // id.
    if (e != nullptr && e->pId_Info != nullptr && e->pId_Info->id != 0) return e->pZabFolder;
    return Definition(pCsvFolder);
}

// The one bounds check for field numbers: with flds_num 5, only 0 to 4 yield a field. Accepts a
// null folder, so the results of Definition and Source can be passed in untested.
ZabFieldInfo* Field(ZabFolder* f, CsvNum num) {
    if (f == nullptr || f->flds == nullptr || num < 0 || num >= static_cast<CsvNum>(f->flds_num))
        return nullptr;
    return &f->flds[num];
}

// Returns c if it is in set, else 0. The test for 0 is needed because strchr also finds the
// terminator, so a zero byte would count as a member.
unsigned char InSet(unsigned char c, const char* set) {
    return c != 0 && strchr(set, c) != nullptr ? c : 0;
}

bool DateQual(unsigned char q) {
    return q == 'C' || q == 'D' || q == 'T' || q == 'Z';
}

// Cuts text that is too long and always terminates: "12345" into a buffer of 4 becomes "123". Null
// text counts as empty, and a null or zero-sized buffer is left alone.
void Put(char* buf, size_t size, const char* text) {
    if (buf == nullptr || size == 0) return;
    snprintf(buf, size, "%s", text != nullptr ? text : "");
}

// Formats a date value under qual with the field's entry format; empty when it does not format.
void PutDate(char* buf, size_t size, int64_t value, const char (&fmt)[ZABDATE_FMT_SIZE], unsigned char qual) {
    char format[ZABDATE_FMT_SIZE];
    // The precision stops the read one short of the array size, so a stored format that fills its
    // array without a terminator is still read within bounds.
    snprintf(format, sizeof format, "%.*s", static_cast<int>(sizeof format - 1), fmt);
    char work[ZABDATE_STRING_SIZE];
    // When the conversion returns null nothing is written, and the caller sees the empty string
    // Value put there beforehand.
    if (ZabDate_DateToString(work, value, format, static_cast<ZabDateQual>(qual)) != nullptr)
        Put(buf, size, work);
}

// Selects which of a field's four values ValueText shows; it also decides which marker counts as
// "not set".
enum class Which { Default1, Default2, Minimum, Maximum };

// Writes the display text of one value of field fi, or nothing for a value that is not set.
void ValueText(const ZabFieldInfo* fi, Which which, char* buf, size_t size) {
    const ZabFieldIdInfo& id = fi->id_info;
    const ZabFieldTypeInfo& ti = id.info;
    const unsigned char qual = fi->qual;
    const bool dated = DateQual(qual);
    char num[64];
    switch (fi->type) {
        case 'N': {
            int32_t v = 0;
            if (which == Which::Default1 || which == Which::Default2)
                v = id.def_value[which == Which::Default1 ? 0 : 1].n;
            else
                v = which == Which::Minimum ? ti.n.min : ti.n.max;
            // "Not set" depends on the side: 32767 for a maximum, -32768 or -32767 for a minimum
            // or default. A minimum of -32767 therefore shows nothing, while a default of 32767 is
            // shown as a number.
            if (which == Which::Maximum ? v == 32767 : (v == -32768 || v == -32767)) return;
            // Zero in a date field means no date and stays empty; in a plain number field it is
            // shown as "0".
            if (dated && v == 0) return;
            // Narrower than DateQual: in type N only D and T are formatted as dates, while C and Z
            // fall through to plain digits.
            if (qual == 'D' || qual == 'T') {
                PutDate(buf, size, v, ti.n.qual.date.def_fmt, qual);
            } else {
                snprintf(num, sizeof num, "%d", static_cast<int>(v));
                Put(buf, size, num);
            }
            return;
        }
        case 'I': {
            int32_t v = 0;
            if (which == Which::Default1 || which == Which::Default2)
                v = id.def_value[which == Which::Default1 ? 0 : 1].i;
            else
                v = which == Which::Minimum ? ti.i.min : ti.i.max;
            // The same scheme as type N with the 32-bit limits: the two lowest values mean "not
            // set" for minimum and defaults, the highest for maximum.
            if (which == Which::Maximum ? v == INT32_MAX : (v == INT32_MIN || v == INT32_MIN + 1)) return;
            if (dated && v == 0) return;
            // Here C, Z and D are formatted, and T is the qualifier that comes out as digits.
            if (qual == 'C' || qual == 'Z' || qual == 'D') {
                PutDate(buf, size, v, ti.i.qual.date.def_fmt, qual);
            } else {
                snprintf(num, sizeof num, "%ld", static_cast<long>(v));
                Put(buf, size, num);
            }
            return;
        }
        case 'B': {
            int64_t v = 0;
            if (which == Which::Default1 || which == Which::Default2)
                v = id.def_value[which == Which::Default1 ? 0 : 1].b;
            else
                v = which == Which::Minimum ? ti.b.min : ti.b.max;
            // Only one marker per side for this type: INT64_MIN + 1 is an ordinary value and is
            // shown.
            if (which == Which::Maximum ? v == INT64_MAX : v == INT64_MIN) return;
            // A dated value is suppressed when zero but otherwise printed as its raw number; type
            // B never goes through PutDate.
            if (dated && v == 0) return;
            snprintf(num, sizeof num, "%" PRId64, v);
            Put(buf, size, num);
            return;
        }
        case 'D': {
            double v = 0;
            // The marker is -1e9 for the first default and the minimum, +1e9 for the second
            // default and the maximum. Both are exact as doubles, so the plain comparison below is
            // reliable. A first default of +1e9 is thus a real value.
            double marker = -1000000000.0;
            if (which == Which::Default1) {
                v = id.def_value[0].d;
            } else if (which == Which::Default2) {
                v = id.def_value[1].d;
                marker = 1000000000.0;
            } else if (which == Which::Minimum) {
                v = ti.d.min;
            } else {
                v = ti.d.max;
                marker = 1000000000.0;
            }
            if (v == marker) return;
            char fmt[16];
            // Builds the format from the field's decimals: right = 2 gives "%.2lf", and 3.14159
            // then prints as "3.14".
            snprintf(fmt, sizeof fmt, "%%.%-dlf", static_cast<int>(ti.d.right));
            // The largest double has 309 digits before the point, so with sign, point and
            // terminator up to 88 decimals fit; snprintf cuts anything longer.
            char out[400];
            snprintf(out, sizeof out, fmt, v);
            Put(buf, size, out);
            return;
        }
        case 'A':
        case 'C':
        case 'S':
        case 'T':
            // Text types have no minimum or maximum here, and a second default only for type S;
            // other combinations leave the buffer empty.
            if (which == Which::Default1 || (which == Which::Default2 && fi->type == 'S'))
                Put(buf, size, id.def_value[which == Which::Default1 ? 0 : 1].str);
            return;
        default:
            return;
    }
}

// Common path of the four value accessors. The buffer is emptied first, so a bad index, a missing
// view or an unset value all end in an empty string and never in old contents.
void Value(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, Which which, char* buf,
           size_t size) {
    Put(buf, size, "");
    // Put copes with an unusable buffer by itself; this stops the lookup and formatting that would
    // have nowhere to go.
    if (buf == nullptr || size == 0) return;
    const ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    if (fi != nullptr) ValueText(fi, which, buf, size);
}

// The date-format record of a field whose formats are shown: type I with C, Z or D, type N with D
// or T.
const ZabFieldDateInfo* Formats(const ZabFieldInfo* fi) {
    // Accepting null lets callers nest Field, Source and this function without testing in between.
    // The conditions below match the cases in which ValueText formats a date.
    if (fi == nullptr) return nullptr;
    if (fi->type == 'I' && (fi->qual == 'C' || fi->qual == 'Z' || fi->qual == 'D'))
        return &fi->id_info.info.i.qual.date;
    if (fi->type == 'N' && (fi->qual == 'D' || fi->qual == 'T')) return &fi->id_info.info.n.qual.date;
    return nullptr;
}

// The date default of a field of type B, I or N.
const ZabFieldDateInfo* Interval(const ZabFieldInfo* fi) {
    if (fi == nullptr) return nullptr;
    if (fi->type == 'B') return &fi->id_info.info.b.qual.date;
    if (fi->type == 'I' || fi->type == 'N') return &fi->id_info.info.i.qual.date;
    return nullptr;
}

// The counterpart index of folder field fieldnum in group AGNum; NoField when there is none.
ZabIndex Counterpart(ZabFolder* f, CsvNum AGNum, CsvNum fieldnum, CsvNum index) {
    if (f == nullptr || f->appl_flds == nullptr || AGNum < 0 ||
        AGNum >= static_cast<CsvNum>(f->appl_grp_num) || fieldnum < 0 ||
        fieldnum >= static_cast<CsvNum>(f->flds_num) || (index != 0 && index != 1))
        return NoField;
    // One row per application group, with one element per folder field. Each element can name two
    // group fields, chosen by index 0 or 1.
    const ZabFolAgFld* row = f->appl_flds[AGNum];
    if (row == nullptr) return NoField;
    return index == 0 ? row[fieldnum].ag_fld : row[fieldnum].ag_fld2;
}

}  // namespace

CsvNum CsvGetNumFolderFields(CsvFolder* pCsvFolder) {
    ZabFolder* f = Definition(pCsvFolder);
    return f != nullptr ? f->flds_num : 0;
}

// Returns the name inside the definition itself, so writing through the pointer changes the
// session's copy.
char* CsvGetFolderFieldName(CsvFolder* pCsvFolder, CsvNum num) {
    ZabFieldInfo* fi = Field(Definition(pCsvFolder), num);
    return fi != nullptr ? fi->name : nullptr;
}

char* CsvGetFolderFieldDesc(CsvFolder* pCsvFolder, CsvNum num) {
    ZabFieldInfo* fi = Field(Definition(pCsvFolder), num);
    return fi != nullptr ? fi->desc : nullptr;
}

// A type letter outside the listed set is reported as 0, the same answer as for a field that does
// not exist.
CsvFieldType CsvGetFolderFieldType(CsvFolder* pCsvFolder, CsvNum num) {
    ZabFieldInfo* fi = Field(Definition(pCsvFolder), num);
    return fi != nullptr ? InSet(fi->type, "ABCDGINRST") : 0;
}

CsvFieldTypeQual CsvGetFolderFieldQual(CsvFolder* pCsvFolder, CsvNum num) {
    ZabFieldInfo* fi = Field(Definition(pCsvFolder), num);
    return fi != nullptr ? InSet(fi->qual, "BCDTZ") : 0;
}

CsvFieldMapType CsvGetFolderFieldMapType(CsvFolder* pCsvFolder, CsvNum num) {
    ZabFieldInfo* fi = Field(Definition(pCsvFolder), num);
    return fi != nullptr && fi->map_type >= 1 && fi->map_type <= 3 ? fi->map_type : 0;
}

CsvSearchType CsvGetFolderSearchType(CsvFolder* pCsvFolder) {
    ZabFolder* f = Definition(pCsvFolder);
    if (f == nullptr) return 0;
    CsvSearchType t = 0;
    // Each type needs bit 0x40 as well as its own bit, and a later match replaces an earlier one:
    // 0x45 gives 'D', 0x4D gives 'H', and 0x08 alone gives 0.
    if ((f->search_type & 0x41) == 0x41) t = 'A';
    if ((f->search_type & 0x44) == 0x44) t = 'D';
    if ((f->search_type & 0x48) == 0x48) t = 'H';
    return t;
}

// Tests only the mapping. A result of 1 does not promise a name from CsvGetFolderFldDBName, which
// also needs the group's own field list.
int CsvFolderApplGrpFieldsMapped(CsvFolder* pCsvFolder, CsvNum AGNum, CsvNum fieldnum, CsvNum index) {
    return Counterpart(Definition(pCsvFolder), AGNum, fieldnum, index) != NoField ? 1 : 0;
}

char* CsvGetFolderFldDBName(CsvFolder* pCsvFolder, CsvNum AGNum, CsvNum fieldnum, CsvNum index) {
    ZabFolder* f = Definition(pCsvFolder);
    const ZabIndex k = Counterpart(f, AGNum, fieldnum, index);
    // The order matters: f may be null, but Counterpart returns NoField in that case, so f is not
    // read. A valid k also proves AGNum is in range for the lookup below.
    if (k == NoField || f->appl_grps == nullptr) return nullptr;
    ZabApplGroup& g = f->appl_grps[AGNum];
    // k comes from the mapping and has not yet been compared with the group's field count.
    if (g.flds == nullptr || k >= g.flds_num) return nullptr;
    return g.flds[k].db_name;
}

// Passes on the low five bits only: a stored 0x35 is reported as 0x15.
CsvFldIdMask CsvGetFolderFieldMask(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? static_cast<CsvFldIdMask>(fi->id_info.mask & 0x1F) : 0;
}

CsvNum CsvGetFolderFieldQueryOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? fi->id_info.query_order : 0;
}

CsvNum CsvGetFolderFieldDisplayOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? fi->id_info.dspl_order : 0;
}

CsvNum CsvGetFolderFieldSortOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? fi->id_info.sort_order : 0;
}

// The number of decimals exists only for type D; other types answer 0, which a D field without
// decimals gives as well.
uint16_t CsvGetFolderFieldPrecision(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr && fi->type == 'D' ? fi->id_info.info.d.right : 0;
}

CsvSortType CsvGetFolderFieldSortType(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? InSet(fi->id_info.sort_type, "AD") : 0;
}

CsvFieldStringWild CsvGetFolderFieldStrWild(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms,
                                            CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? InSet(fi->id_info.info.str.wild, "ABN") : 0;
}

CsvOp CsvGetFolderFieldOps(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    return fi != nullptr ? static_cast<CsvOp>(fi->id_info.ops & 0xFFF) : 0;
}

CsvOp CsvGetFolderFieldDefOp(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    ZabFieldInfo* fi = Field(Source(pCsvFolder, pCsvFolderPerms), num);
    if (fi == nullptr) return 0;
    // Bits beyond the twelve known operators are removed first, so a value such as 0x1000 yields
    // 0.
    const unsigned bits = fi->id_info.def_op & 0xFFFu;
    // Several bits may be set, but one operator is returned: the highest. For 0x014 the scan down
    // from 0x800 stops at 0x010.
    for (unsigned b = 0x800; b != 0; b >>= 1)
        if ((bits & b) != 0) return b;
    return 0;
}

// The unit that goes with CsvGetFolderFieldIntervalValue. It is 0 for an unknown letter or a type
// without a date default, so check it before using the number.
CsvFieldDateDefault CsvGetFolderFieldIntervalUnit(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms,
                                                  CsvNum num) {
    const ZabFieldDateInfo* d = Interval(Field(Source(pCsvFolder, pCsvFolderPerms), num));
    return d != nullptr ? InSet(d->def, "DMYHIS") : 0;
}

int CsvGetFolderFieldIntervalValue(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num) {
    const ZabFieldDateInfo* d = Interval(Field(Source(pCsvFolder, pCsvFolderPerms), num));
    return d != nullptr ? d->def_i : 0;
}

void CsvGetFolderFieldDefault1(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                               char* default1, size_t size) {
    Value(pCsvFolder, pCsvFolderPerms, num, Which::Default1, default1, size);
}

void CsvGetFolderFieldDefault2(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                               char* default2, size_t size) {
    Value(pCsvFolder, pCsvFolderPerms, num, Which::Default2, default2, size);
}

void CsvGetFolderFieldMinimum(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                              char* minimum, size_t size) {
    Value(pCsvFolder, pCsvFolderPerms, num, Which::Minimum, minimum, size);
}

void CsvGetFolderFieldMaximum(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                              char* maximum, size_t size) {
    Value(pCsvFolder, pCsvFolderPerms, num, Which::Maximum, maximum, size);
}

void CsvGetFolderFieldDefFmt(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                             char* def_fmt, size_t size) {
    // Emptied before the lookup, so a field that Formats rejects leaves an empty string in the
    // caller's buffer.
    Put(def_fmt, size, "");
    const ZabFieldDateInfo* d = Formats(Field(Source(pCsvFolder, pCsvFolderPerms), num));
    if (d != nullptr && def_fmt != nullptr && size > 0)
        snprintf(def_fmt, size, "%.*s", static_cast<int>(sizeof d->def_fmt - 1), d->def_fmt);
}

// Gives the display format, under the same conditions as the entry format. The texts of defaults
// and limits do not use it: ValueText formats dates with def_fmt.
void CsvGetFolderFieldDsplFmt(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num,
                              char* dspl_fmt, size_t size) {
    Put(dspl_fmt, size, "");
    const ZabFieldDateInfo* d = Formats(Field(Source(pCsvFolder, pCsvFolderPerms), num));
    if (d != nullptr && dspl_fmt != nullptr && size > 0)
        snprintf(dspl_fmt, size, "%.*s", static_cast<int>(sizeof d->dspl_fmt - 1), d->dspl_fmt);
}
