// Parameter text: the document and line-data parameters of the fixed section, its field columns,
// the list of views and the default view.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelos.h"
#include "kelparmsp.h"

using namespace ParmsP;

namespace {

// MapRead walks such a table from the top until a row whose first byte is 0xFF, so that last row
// must stay. Its code is the result for a value that no row matches. A row matches as a prefix:
// ANSI and ANSIX both read as CCTYPE_ANSI.
constexpr MapRow kCC[] = {
    {"NONE", CCTYPE_NONE}, {"ANSI", CCTYPE_ANSI}, {"MACH", CCTYPE_MACHINE}, {"\xFF", 0}};
// No text here is the start of another, so the order of the rows does not matter. A bare SOSI
// matches none of them and reads as 0.
constexpr MapRow kPr[] = {{"NONE", PRMODE_NONE},
                          {"SOSI1", PRMODE_SOSI1},
                          {"SOSI2", PRMODE_SOSI2},
                          {"SOSI3", PRMODE_SOSI3},
                          {"\xFF", 0}};
// One letter decides, so FB reads as RECFM_FIXED. A value that starts with none of the three
// letters reads as 2, the code in the end row.
constexpr MapRow kRecFm[] = {{"F", RECFM_FIXED}, {"V", RECFM_VARIABLE}, {"D", RECFM_STREAM}, {"\xFF", 2}};
// These are compared as text, not as numbers: 090 begins with 0 and therefore reads as ORIENT_0.
constexpr MapRow kOrient[] = {
    {"0", ORIENT_0}, {"90", ORIENT_90}, {"180", ORIENT_180}, {"270", ORIENT_270}, {"\xFF", 0}};
constexpr MapRow kPages[] = {
    {"CUR", PAGES_CURRENT}, {"ALL", PAGES_ALL}, {"SEL", PAGES_SELECTED}, {"\xFF", 1}};

// Asked for on every call rather than kept, because ParmsInit rewrites the '@' of the name for the
// client's code page.
std::string_view Fixed() {
    return FixedSection();
}

// There are two different defaults here. A missing key or null text gives absent, while a key
// whose value matches no row gives the code of the table's end row.
int Map(const char* b, const char* key, const MapRow* rows, int absent) {
    return GetMap(b, Fixed(), key, rows, absent);
}
// A code without a row is not refused: the fallback text is stored instead, and PARMS_RC_BAD_TEXT
// is not raised for it.
ParmsRC SetMap(char* b, size_t cap, const char* key, const MapRow* rows, int code, const char* fallback) {
    return SetValue(b, cap, Fixed(), key, MapText(code, rows, fallback));
}
// The default covers only a missing key or null text. A value that is there but does not start
// with a number goes through strtol and gives 0, so LRECL=abc reads as 0 and not as 1.
long Long(const char* b, const char* key, long absent) {
    return GetLong(b, Fixed(), key, absent);
}
ParmsRC SetNum(char* b, size_t cap, const char* key, long v) {
    return SetLong(b, cap, Fixed(), key, v);
}
// A result of 0 can mean a missing key, a value that is no number, or a stored zero; callers
// cannot tell them apart.
float Float(const char* b, const char* key) {
    const auto v = Value(b, Fixed(), key);
    return v ? static_cast<float>(ToDouble(*v)) : 0.0f;
}
// Two decimals are kept, so 8.267 is stored as 8.27 and does not come back exactly.
ParmsRC SetFloat(char* b, size_t cap, const char* key, float f) {
    // The largest finite float needs 39 digits before the point; with sign, point, two decimals
    // and the NUL that makes 44 bytes.
    char t[64];
    std::snprintf(t, sizeof t, "%.2f", static_cast<double>(f));
    return SetValue(b, cap, Fixed(), key, t);
}
// A text of at most limit characters in a zero-filled block of limit + 1 bytes; empty when absent.
char* FixedLenText(const char* b, const char* key, size_t limit) {
    const auto v = Value(b, Fixed(), key);
    // An absent key becomes an empty view and not a null result, so null from here means that the
    // allocation failed.
    return NewText(v ? *v : std::string_view(), limit, limit + 1);
}

// Numbers are padded to two digits: 1 gives FLD01 and 12 gives FLD12. Keys compare exactly, so
// reader and writer must both build them here.
std::string FieldKey(int n) {
    char k[16];
    std::snprintf(k, sizeof k, "FLD%02d", n);
    return k;
}

// The names of a comma list on the value's line.
std::vector<std::string_view> Split(std::string_view v) {
    // The views point into the text behind v, so they hold only as long as that text is neither
    // changed nor freed.
    std::vector<std::string_view> out;
    // Without this an empty value would yield one empty name instead of none.
    if (v.empty()) return out;
    for (size_t p = 0;;) {
        const size_t c = v.find(',', p);
        // Empty names are kept: "A,,B" gives three names, and "A," gives "A" and an empty one.
        out.push_back(v.substr(p, c == npos ? npos : c - p));
        if (c == npos) break;
        p = c + 1;
    }
    return out;
}

// Gives the name as it is stored, with \x01 where the caller's name has a comma. It is a copy, so
// it stays valid when the text is edited afterwards.
std::string DefaultViewInt(const char* b) {
    const auto v = Value(b, Fixed(), "DEFVIEW");
    return v ? std::string(v->substr(0, PARMS_VIEW_NAME_LEN)) : std::string();
}

// Takes the stored form of the name. An empty name removes the DEFVIEW line, after which
// ParmsGetDefaultViewName returns null.
void SetDefaultViewInt(std::string& s, const std::string& in) {
    if (!in.empty())
        AddOrReplaceEntry(s, Fixed(), "DEFVIEW", std::string_view(in).substr(0, PARMS_VIEW_NAME_LEN));
    else
        DeleteEntry(s, Fixed(), "DEFVIEW");
}

}  // namespace

ParmsCCType ParmsGetCCType(const char* b) {
    return static_cast<ParmsCCType>(Map(b, "CC", kCC, CCTYPE_NONE));
}
ParmsRC ParmsSetCCType(char* b, size_t cap, ParmsCCType cc_type) {
    return SetMap(b, cap, "CC", kCC, cc_type, "NONE");
}
unsigned char ParmsGetTrcPresent(const char* b) {
    return static_cast<unsigned char>(Long(b, "TRC", 0));
}
ParmsRC ParmsSetTrcPresent(char* b, size_t cap, unsigned char trc_present) {
    // The byte is widened to long, so a 1 is stored as the digit 1 and not as a raw byte.
    return SetNum(b, cap, "TRC", trc_present);
}
ParmsPrMode ParmsGetPrMode(const char* b) {
    return static_cast<ParmsPrMode>(Map(b, "PR", kPr, PRMODE_NONE));
}
ParmsRC ParmsSetPrMode(char* b, size_t cap, ParmsPrMode pr_mode) {
    return SetMap(b, cap, "PR", kPr, pr_mode, "NONE");
}
ParmsRecFm ParmsGetRecFm(const char* b) {
    return static_cast<ParmsRecFm>(Map(b, "RECFM", kRecFm, RECFM_STREAM));
}
ParmsRC ParmsSetRecFm(char* b, size_t cap, ParmsRecFm recfm) {
    // A code outside the table is stored as F, although a missing key reads as RECFM_STREAM.
    return SetMap(b, cap, "RECFM", kRecFm, recfm, "F");
}
int ParmsGetCodepage(const char* b) {
    // 850 applies only when the key is missing; an empty value reads as 0.
    return static_cast<int>(Long(b, "CDPG", 850));
}
ParmsRC ParmsSetCodepage(char* b, size_t cap, int codepage) {
    return SetNum(b, cap, "CDPG", codepage);
}
int ParmsGetLinecount(const char* b) {
    return static_cast<int>(Long(b, "LNCT", 0));
}
ParmsRC ParmsSetLinecount(char* b, size_t cap, int linecount) {
    return SetNum(b, cap, "LNCT", linecount);
}
int ParmsGetLrecl(const char* b) {
    return static_cast<int>(Long(b, "LRECL", 1));
}
ParmsRC ParmsSetLrecl(char* b, size_t cap, int lrecl) {
    return SetNum(b, cap, "LRECL", lrecl);
}
char* ParmsGetRecordDelimiter(const char* b) {
    const auto v = Value(b, Fixed(), "RECDELIM");
    // A missing key gives the two characters 0A, which is why GetText, with its null result, is
    // not used. The block has 17 bytes however short the value is.
    return NewText(v ? *v : std::string_view("0A"), 16, 17);
}
ParmsRC ParmsSetRecordDelimiter(char* b, size_t cap, const char* pDelimiter) {
    return SetText(b, cap, Fixed(), "RECDELIM", pDelimiter);
}
float ParmsGetPaperWidth(const char* b) {
    return Float(b, "PWIDTH");
}
ParmsRC ParmsSetPaperWidth(char* b, size_t cap, float width) {
    return SetFloat(b, cap, "PWIDTH", width);
}
float ParmsGetPaperLength(const char* b) {
    return Float(b, "PLENGTH");
}
ParmsRC ParmsSetPaperLength(char* b, size_t cap, float length) {
    return SetFloat(b, cap, "PLENGTH", length);
}
ParmsOrient ParmsGetOrient(const char* b) {
    return static_cast<ParmsOrient>(Map(b, "ORIENT", kOrient, ORIENT_0));
}
ParmsRC ParmsSetOrient(char* b, size_t cap, ParmsOrient orient) {
    return SetMap(b, cap, "ORIENT", kOrient, orient, "0");
}
char* ParmsGetExtension(const char* b) {
    // The block has 21 bytes even for a short or missing value, so up to 20 characters and a NUL
    // fit.
    return FixedLenText(b, "EXTENSION", 20);
}
ParmsRC ParmsSetExtension(char* b, size_t cap, const char* pValue) {
    return SetText(b, cap, Fixed(), "EXTENSION", pValue, 20);
}
ParmsPages ParmsGetPages(const char* b) {
    return static_cast<ParmsPages>(Map(b, "PAGES", kPages, PAGES_ALL));
}
ParmsRC ParmsSetPages(char* b, size_t cap, ParmsPages pages) {
    // PAGES_ALL is the default on reading, but an unknown code is written as CUR.
    return SetMap(b, cap, "PAGES", kPages, pages, "CUR");
}
char* ParmsGetPrintOptions(const char* b) {
    // Unlike the fixed-length texts, a missing key gives null here. A longer value is cut to 1024
    // characters.
    return GetText(b, Fixed(), "PRTOPT", 1024);
}
ParmsRC ParmsSetPrintOptions(char* b, size_t cap, const char* pOptions) {
    return SetText(b, cap, Fixed(), "PRTOPT", pOptions, 1024);
}
int ParmsGetNumPageHeaderRows(const char* b) {
    return static_cast<int>(Long(b, "PAGEHDRROWS", 0));
}
ParmsRC ParmsSetNumPageHeaderRows(char* b, size_t cap, int num_rows) {
    return SetNum(b, cap, "PAGEHDRROWS", num_rows);
}
int ParmsGetNumFieldHeaderRows(const char* b) {
    return static_cast<int>(Long(b, "FLDHDRROWS", 0));
}
ParmsRC ParmsSetNumFieldHeaderRows(char* b, size_t cap, int num_rows) {
    return SetNum(b, cap, "FLDHDRROWS", num_rows);
}
int ParmsGetHeaderValidationRow(const char* b) {
    return static_cast<int>(Long(b, "VALROW", 0));
}
ParmsRC ParmsSetHeaderValidationRow(char* b, size_t cap, int row) {
    return SetNum(b, cap, "VALROW", row);
}
int ParmsGetHeaderValidationCol(const char* b) {
    return static_cast<int>(Long(b, "VALCOL", 0));
}
ParmsRC ParmsSetHeaderValidationCol(char* b, size_t cap, int col) {
    return SetNum(b, cap, "VALCOL", col);
}
char* ParmsGetHeaderValidationValue(const char* b) {
    return FixedLenText(b, "VALVALUE", 8);
}
ParmsRC ParmsSetHeaderValidationValue(char* b, size_t cap, const char* pValue) {
    return SetText(b, cap, Fixed(), "VALVALUE", pValue, 8);
}
char* ParmsGetServerQEBPrintOptions(const char* b) {
    // The limit npos means no cut: the value runs to the end of its line.
    return GetText(b, Fixed(), "SRVR_QEB", npos);
}
ParmsRC ParmsSetServerQEBPrintOptions(char* b, size_t cap, const char* pOptions) {
    return SetText(b, cap, Fixed(), "SRVR_QEB", pOptions);
}
char* ParmsGetAfpToLineCommand(const char* b) {
    return GetText(b, Fixed(), "AFP2LINE_CMD", npos);
}
ParmsRC ParmsSetAfpToLineCommand(char* b, size_t cap, const char* pCommand) {
    return SetText(b, cap, Fixed(), "AFP2LINE_CMD", pCommand);
}
unsigned char ParmsGetJORVSynch(const char* b) {
    // A missing key counts as 1, so switching this off takes a stored 0.
    return static_cast<unsigned char>(Long(b, "JORVSYNCH", 1));
}
ParmsRC ParmsSetJORVSynch(char* b, size_t cap, unsigned char jorv_synch) {
    return SetNum(b, cap, "JORVSYNCH", jorv_synch);
}

// ---- Field columns ----

int ParmsGetNumFields(const char* b) {
    // Checked first because a string_view must not be built from a null pointer.
    if (b == nullptr) return 0;
    const std::string_view t(b);
    const size_t body = FindSection(t, Fixed()).body;
    // Counts from FLD01 up to the first missing number: with FLD01, FLD02 and FLD04 the result is
    // 2. Where the lines stand within the section does not matter.
    int n = 0;
    while (n < PARMS_MAX_FIELDS && FindEntry(t, body, FieldKey(n + 1)).value != npos) ++n;
    return n;
}

// Null stands for null text, a missing section or a failed allocation. Otherwise the result has
// PARMS_MAX_FIELDS zeroed entries, even when no field is stored; ParmsGetNumFields tells how many
// are filled.
ParmsField* ParmsGetFields(const char* b) {
    if (b == nullptr) return nullptr;
    const std::string_view t(b);
    const size_t body = FindSection(t, Fixed()).body;
    if (body == npos) return nullptr;
    auto* f = static_cast<ParmsField*>(std::calloc(PARMS_MAX_FIELDS, sizeof(ParmsField)));
    if (f == nullptr) return nullptr;
    for (int n = 1; n <= PARMS_MAX_FIELDS; ++n) {
        const Entry e = FindEntry(t, body, FieldKey(n));
        // Stops at the first gap in the numbers, as ParmsGetNumFields does, so both agree on the
        // count.
        if (e.value == npos) break;
        // start,end,db_name,desc: a value with fewer commas keeps what was read so far.
        const std::string_view line = LineAt(t, e.value);
        ParmsField& fld = f[n - 1];
        // The conversion stops at the first comma. The end column starts out equal to the start
        // column, so a value of just 5 describes column 5 alone.
        fld.start_col = fld.end_col = static_cast<int>(ToLong(line));
        const size_t c1 = line.find(',');
        if (c1 == npos) continue;
        fld.end_col = static_cast<int>(ToLong(line.substr(c1 + 1)));
        const size_t c2 = line.find(',', c1 + 1);
        if (c2 == npos) continue;
        const size_t c3 = line.find(',', c2 + 1);
        // For "1,10,acct,Account" the second comma is at 4 and the third at 9, so four characters
        // from offset 5 give acct. Names are cut to 18 characters.
        const std::string_view db = line.substr(c2 + 1, c3 == npos ? npos : c3 - c2 - 1).substr(0, 18);
        // No terminator is copied; the zeros from calloc have to supply it.
        std::memcpy(fld.db_name, db.data(), db.size());
        if (c3 == npos) continue;
        // Everything after the third comma belongs to the description, so it may contain commas
        // itself. It is cut to 20 characters.
        const std::string_view desc = line.substr(c3 + 1).substr(0, 20);
        std::memcpy(fld.desc, desc.data(), desc.size());
    }
    return f;
}

// Replaces the list of fields rather than merging into it; with num_fields 0 the old lines are
// removed and none are added.
ParmsRC ParmsSetFields(char* b, size_t cap, int num_fields, const ParmsField* pFields) {
    if (num_fields > 0 && pFields == nullptr) return PARMS_RC_BAD_TEXT;
    return Edit(b, cap, [&](std::string& s) {
        // All values are checked and built before s is touched, so a bad field is reported with
        // the old lines still in place.
        std::vector<std::string> values;
        for (int n = 0; n < num_fields; ++n) {
            std::string_view db, desc;
            // Each array must hold a NUL within its size and no CR or LF; a line break would split
            // the entry in two.
            if (!FixedText(pFields[n].db_name, sizeof pFields[n].db_name, &db) ||
                !FixedText(pFields[n].desc, sizeof pFields[n].desc, &desc))
                return PARMS_RC_BAD_TEXT;
            values.push_back(Num(pFields[n].start_col) + "," + Num(pFields[n].end_col) + "," +
                             std::string(db) + "," + std::string(desc));
        }
        size_t body = FindSection(s, Fixed()).body;
        if (body == npos) {
            // AddSection returns the offset just behind the new header, which is where the entries
            // go.
            body = AddSection(s, Fixed());
        } else {
            // The old lines have to go first: if three fields were stored and two are set, a
            // remaining FLD03 would still be counted. The loop ends at the first missing number.
            for (int n = 1;; ++n) {
                const Entry e = FindEntry(s, body, FieldKey(n));
                if (e.line == npos) break;
                // The erased line lies at or behind body, so body stays valid. Offsets of later
                // lines shift, hence the new search on each pass.
                DeleteLine(s, e.line);
            }
        }
        // Each goes in front of the section, so the section lists them from the highest down.
        for (int n = 1; n <= num_fields; ++n) AddEntry(s, body, FieldKey(n), values[n - 1]);
        return PARMS_RC_OKAY;
    });
}

// ---- Views ----

int ParmsGetNumViews(const char* b) {
    const auto v = Value(b, Fixed(), "VIEWS");
    // Missing and empty VIEWS both count as no views.
    if (!v || v->empty()) return 0;
    const size_t n = Split(*v).size();
    // Capped to the number of slots that ParmsGetViewNames provides.
    return n > PARMS_MAX_VIEWS ? PARMS_MAX_VIEWS : static_cast<int>(n);
}

// Pointers and names share one block, so a single free releases everything. All PARMS_MAX_VIEWS
// pointers are set, and unused ones point to empty strings and not to null.
char** ParmsGetViewNames(const char* b) {
    const auto v = Value(b, Fixed(), "VIEWS");
    if (!v) return nullptr;
    constexpr size_t kSlot = PARMS_VIEW_NAME_LEN + 1;
    // The pointers come first, where calloc's alignment suits them; the character slots behind
    // them need none.
    constexpr size_t kPtrs = PARMS_MAX_VIEWS * sizeof(char*);
    void* block = std::calloc(1, kPtrs + PARMS_MAX_VIEWS * kSlot);
    if (block == nullptr) return nullptr;
    auto** names = static_cast<char**>(block);
    char* slots = static_cast<char*>(block) + kPtrs;
    for (int i = 0; i < PARMS_MAX_VIEWS; ++i) names[i] = slots + i * kSlot;
    // Split and ConvertViewName allocate, and the block must be released if they throw.
    try {
        const auto list = Split(*v);
        for (size_t i = 0; i < list.size() && i < PARMS_MAX_VIEWS; ++i) {
            const std::string ext =
                ConvertViewName(list[i].substr(0, PARMS_VIEW_NAME_LEN), ViewName::IntToExt);
            // The conversion swaps one character for another and keeps the length, so a cut name
            // fits its slot and leaves the last byte zero.
            std::memcpy(names[i], ext.data(), ext.size());
        }
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    return names;
}

ParmsRC ParmsAddView(char* b, size_t cap, const char* pViewName) {
    // Null is refused by Clean, and an empty name separately.
    if (!Clean(pViewName) || *pViewName == '\0') return PARMS_RC_BAD_TEXT;
    return Edit(b, cap, [&](std::string& s) {
        // A comma separates names in VIEWS, so one inside a name is stored as \x01: "North,East"
        // stays a single view.
        const std::string in = ConvertViewName(pViewName, ViewName::ExtToInt);
        if (FindSection(s, Fixed()).body == npos) AddSection(s, Fixed());
        const auto old = Value(s.c_str(), Fixed(), "VIEWS");
        // The old value is a view into s, so the new list must be a complete copy before s is
        // edited.
        const std::string list = old ? std::string(*old) + "," + in : in;
        AddOrReplaceEntry(s, Fixed(), "VIEWS", list);
        // The view also gets an empty section of its own at the end of the text, under the stored
        // form of its name.
        AddSection(s, in);
        return PARMS_RC_OKAY;
    });
}

ParmsRC ParmsDeleteView(char* b, size_t cap, const char* pViewName) {
    if (!Clean(pViewName)) return PARMS_RC_BAD_TEXT;
    return Edit(b, cap, [&](std::string& s) {
        const std::string in = ConvertViewName(pViewName, ViewName::ExtToInt);
        // Without the fixed section there is no list or default to adjust, but the view's own
        // section is still deleted below.
        if (FindSection(s, Fixed()).body != npos) {
            if (const auto old = Value(s.c_str(), Fixed(), "VIEWS")) {
                std::string list;
                // These names point into s, which must not change until the new list is complete.
                for (std::string_view name : Split(*old)) {
                    // The lengths are compared first because name is not NUL-terminated and the
                    // comparison covers only in.size() characters; otherwise deleting Sales would
                    // also drop Sales2.
                    if (name.size() == in.size() && ZabOS_strnicmp(name.data(), in.data(), in.size()) == 0)
                        continue;
                    if (!list.empty()) list += ',';
                    list += name;
                }
                // When no name is left the whole line goes, so that ParmsGetViewNames returns null
                // instead of a block of empty names.
                if (!list.empty())
                    AddOrReplaceEntry(s, Fixed(), "VIEWS", list);
                else
                    DeleteEntry(s, Fixed(), "VIEWS");
            }
            // The stored default is turned back to the caller's form, because it is compared with
            // pViewName as passed in.
            const std::string def = ConvertViewName(DefaultViewInt(s.c_str()), ViewName::IntToExt);
            // The default goes together with its view, or DEFVIEW would still name a deleted one.
            if (ZabOS_strcmp(def.c_str(), pViewName) == 0) SetDefaultViewInt(s, std::string());
        }
        DeleteSection(s, in);
        return PARMS_RC_OKAY;
    });
}

char* ParmsGetDefaultViewName(const char* b) {
    // Separates a missing default, which gives null, from a stored empty one, which gives an empty
    // string.
    if (!Value(b, Fixed(), "DEFVIEW")) return nullptr;
    try {
        const std::string ext = ConvertViewName(DefaultViewInt(b), ViewName::IntToExt);
        return NewText(ext, ext.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An empty name is accepted and clears the default; null or a name with a line break is refused.
ParmsRC ParmsSetDefaultView(char* b, size_t cap, const char* pViewName) {
    if (!Clean(pViewName)) return PARMS_RC_BAD_TEXT;
    return Edit(b, cap, [&](std::string& s) {
        SetDefaultViewInt(s, ConvertViewName(pViewName, ViewName::ExtToInt));
        return PARMS_RC_OKAY;
    });
}
