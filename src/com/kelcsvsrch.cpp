// Folder search: the operators and values written into an open folder's criteria are checked and
// converted by field type, the application groups that can hold matches are chosen, and each group
// gets one document query with a WHERE text built from its field names, a segment selection, text
// conditions and a note condition. A second entry runs a caller's WHERE condition held within the
// folder's fixed defaults. Values reach a WHERE text only as numbers written from their converted
// values (C locale) or as quoted strings with their quotes doubled.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcsget.h"
#include "kelcsvp.h"
#include "kelos.h"

// RunQuery calls this just before a document query, with the group and its finished WHERE text. A
// null hook or a return of 0 lets the query go to the server; another value skips it, and the
// group then ends as ZABCS_OKAY.
CsSearchWhereHook pCsSearchWhereHook = nullptr;
// Passed unchanged as the hook's first argument.
void* pCsSearchWhereHookCtx = nullptr;

namespace {

using Server = _CommonServerInternalServer;
using Folder = _CommonServerInternalFolder;

struct _color_map {
    char GuiColor;
    ZabAnnColor ServerColor;
};
// Convert looks up the first character of the value here: 'R' gives 3, for example. A character
// that is not listed leaves the colour at 0.
const _color_map ColorMap[] = {{'W', 1}, {'B', 2}, {'R', 3}, {'L', 4}, {'G', 5},
                               {'Y', 6}, {'M', 7}, {'C', 8}, {'0', 9}};

// Stands for "no group field". GroupField turns it into null, just as it does an index at or past
// flds_num.
constexpr ZabIndex kNoField = 0xFFFF;
// Validate refuses longer values, and AppendQuoted sizes its buffer from this constant but repeats
// 254 in its format text, so the two must change together.
constexpr size_t kMaxValue = 254;    // characters of one value
constexpr size_t kSubText = 256;     // bytes of each substitution copy
// The three text slots take 3 * 256 = 768 bytes, so the numbers start right behind them. Insert n
// lies at 768 + n * 8, and inserts 0 to 4 end at byte 808.
constexpr size_t kNumArea = 768;     // typed substitutions, 8 bytes each
constexpr size_t kReserved = 80;     // blanks after "WHERE " held for the segment date condition
// The remaining 5 of the 80 bytes are for the " AND " that Assemble writes after the condition.
constexpr size_t kSegDateRoom = 75;  // of which the condition may use this many
constexpr ZabFldIdMask kRequired = 0x1;
// Two bits that count only together: the tests compare the masked value with 0x6, so a field with
// just one of them set is not a fixed default.
constexpr ZabFldIdMask kFixedDefault = 0x6;
// Set when the choices offered are the internal alias texts of a group field; otherwise they are
// the external ones.
constexpr ZabFldIdMask kInternalChoices = 0x10;
// Marks the group field whose condition goes into segCond and whose dates also narrow the segment
// selection.
constexpr ZabFldMask kGroupSegmentDate = 0x4;
constexpr ZabFldMask kGroupApplField = 0x8;
static_assert(kNumArea + 5 * 8 <= CSV_SAVED_SUBS_SIZE);

bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}
bool IsDateField(const ZabFieldInfo& f) {
    return (f.type == 'B' || f.type == 'I' || f.type == 'N') && IsDateQual(f.qual);
}
bool IsRange(CsvOp op) {
    return op == CSV_OP_BETWEEN || op == CSV_OP_NOT_BETWEEN;
}
bool IsList(CsvOp op) {
    return op == CSV_OP_IN || op == CSV_OP_NOT_IN;
}
bool IsLike(CsvOp op) {
    return op == CSV_OP_LIKE || op == CSV_OP_NOT_LIKE;
}
// Meaningful only for a field that IsDateField accepts, since the info member read here depends on
// the type.
const ZabFieldDateInfo& DateInfoOf(const ZabFieldInfo& f) {
    return f.type == 'B' ? f.id_info.info.b.qual.date : f.id_info.info.i.qual.date;
}

// ======== Results and substitutions ========

CsvRtn Okay(Server* s) {
    // The result points at the session's own substitution array, so inserts set after this call
    // still show in it, and a later message in the same session overwrites them.
    CsvRtn r{};
    r.RC = CSV_RC_OKAY;
    r.Msg.ID = CSV_MSG_NO_MESSAGE;
    r.Msg.pMsgData = s->MsgSubs;
    return r;
}
CsvRtn Reject(Server* s, CsvRC rc, CsvMsgID id) {
    CsvRtn r = Okay(s);
    r.RC = rc;
    r.Msg.ID = id;
    return r;
}
// A copy of text in substitution slot `slot` (0 to 2), cut to fit its 256 bytes, as insert n.
void SubCopy(Server* s, int n, int slot, const char* text) {
    // A copy is needed because the text often lies in a value node or local buffer that is gone by
    // the time the caller reads the message.
    char* at = s->pSavedSubs + slot * kSubText;
    std::snprintf(at, kSubText, "%s", text != nullptr ? text : "");
    s->MsgSubs[n].pData = at;
    s->MsgSubs[n].Type = CSV_STRING;
}
void SubName(Server* s, int n, const char* name) {
    // Keeps the pointer without copying, so the name must outlive the message. It is used for
    // names in the folder and group records and for literals.
    s->MsgSubs[n].pData = const_cast<char*>(name != nullptr ? name : "");
    s->MsgSubs[n].Type = CSV_STRING;
}
template <typename T>
void SubNum(Server* s, int n, T value, CsvDataType type) {
    static_assert(sizeof(T) <= 8);
    // The place follows from the insert number, not from a text slot, so two numeric inserts of
    // one message cannot overlap. The type passed must match T, since the reader has only that to
    // tell the width.
    char* at = s->pSavedSubs + kNumArea + n * 8;
    std::memcpy(at, &value, sizeof value);
    s->MsgSubs[n].pData = at;
    s->MsgSubs[n].Type = type;
}
void SubConst(Server* s, int n, long value) {
    // The number itself is stored in the pointer. CSV_CONSTANT tells the reader not to follow it.
    s->MsgSubs[n].pData = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    s->MsgSubs[n].Type = CSV_CONSTANT;
}

// ======== Numbers in the C locale ========

bool ParseInt(const char* t, int64_t lo, int64_t hi, int64_t* out) {
    const char* p = t;
    // from_chars takes a minus but no plus, so one leading plus is skipped: "+5" gives 5. In "+-5"
    // the plus stays and the parse fails.
    if (*p == '+' && p[1] != '-') ++p;
    int64_t v = 0;
    const char* end = p + std::strlen(p);
    auto [ptr, ec] = std::from_chars(p, end, v, 10);
    // The whole text must be used: "12a" stops at the 'a' and is refused, as are an empty text, an
    // overflow and a value outside lo to hi. The output is written only on success.
    if (ec != std::errc() || ptr != end || p == end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseDouble(const char* t, double* out) {
    const char* p = t;
    if (*p == '+' && p[1] != '-') ++p;
    const char* end = p + std::strlen(p);
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which are no use as search values, hence the isfinite
    // test.
    if (ec != std::errc() || ptr != end || p == end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

void AppendInt(std::string& o, long long v) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 bytes always suffice.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    o.append(b, r.ptr);
}

void AppendDec(std::string& o, double v, int right) {
    // In fixed notation the largest double has 309 digits before the point. With a sign, the point
    // and the 340 decimals allowed below that makes 651 characters, which fit.
    char b[720];
    if (right > 340) right = 340;
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, right);
    if (r.ec == std::errc()) o.append(b, r.ptr);
}

// ======== Value nodes ========

void FreeValues(_Value* v) {
    while (v != nullptr) {
        // The next pointer is read before the node is freed. A null list is accepted and does
        // nothing.
        _Value* next = v->pNext;
        std::free(v->pString);
        std::free(v);
        v = next;
    }
}

// Removes leading and trailing blanks in place.
void TrimInPlace(char* t) {
    if (t == nullptr) return;
    size_t n = std::strlen(t), a = 0;
    while (a < n && t[a] == ' ') ++a;
    while (n > a && t[n - 1] == ' ') --n;
    // The two ranges can overlap, hence memmove. For "  42 " a becomes 2 and n becomes 4, so two
    // bytes move to the front and the zero goes to t[2]. Tabs are not removed.
    std::memmove(t, t + a, n - a);
    t[n - a] = '\0';
}

// ======== The search ========

// What the search reads of one criterion: its operator, texts and chosen segment.
struct Input {
    CsvOp op = 0;
    // Borrowed, not owned: these point at the caller's criterion buffers or at the strings in
    // Search::own.
    char* text[2] = {nullptr, nullptr};
    CsvSegment* segment = nullptr;
};

// The state of one search call. Begin sets the session and folder pointers, the entry function
// fills in, Validate fills vals, used and eligible, and BuildGroup then reads them for one group
// after another.
struct Search {
    Server* s = nullptr;
    Folder* f = nullptr;
    ZabFolder* zf = nullptr;
    CsvFolder* cf = nullptr;
    bool orSearch = false;
    bool fixedOnly = false;  // the fixed defaults of a search with a caller's WHERE text
    Input in[CSV_MAX_CRITS];
    // in[].text points into these strings, so they must not be reassigned once the inputs are set.
    std::string own[CSV_MAX_CRITS][2];  // texts of the fixed-default inputs
    // One owned list per criterion, in the order of the words typed. It stays null for a criterion
    // without a value, for a segment, and for one that asks for the latest document.
    _Value* vals[CSV_MAX_CRITS] = {};
    // Set when a criterion has passed all checks; BuildGroup ignores the others.
    bool used[CSV_MAX_CRITS] = {};
    // One flag per application group. All start at 1 and choices can only clear them.
    std::vector<char> eligible;

    ~Search() {
        // Runs on every way out of the search, early refusals included, so no return path has to
        // free the values itself.
        for (auto& v : vals) FreeValues(v);
    }
};

const ZabFolAgFld* MapOf(const ZabFolder* zf, ZabIndex g, CsvNum c) {
    // Null when the folder has no mapping for group g. The caller must keep g below appl_grp_num
    // and c below flds_num, as neither is checked here.
    if (zf->appl_flds == nullptr || zf->appl_flds[g] == nullptr) return nullptr;
    return &zf->appl_flds[g][c];
}
const ZabFieldFixedInfo* GroupField(const ZabFolder* zf, ZabIndex g, ZabIndex k) {
    const ZabApplGroup& ag = zf->appl_grps[g];
    if (k == kNoField || ag.flds == nullptr || k >= ag.flds_num) return nullptr;
    return &ag.flds[k];
}
const ZabFieldFixedInfo* GroupField1(const ZabFolder* zf, ZabIndex g, CsvNum c) {
    const ZabFolAgFld* m = MapOf(zf, g, c);
    // Looks at the first mapped group field only; the second, ag_fld2, is resolved in BuildGroup.
    return m != nullptr ? GroupField(zf, g, m->ag_fld) : nullptr;
}

const char* AliasText(const ZabFieldFixedInfo& gf, ZabIndex a, bool internal) {
    // A missing text is returned as an empty one, so callers can compare without a null test. They
    // must keep a below alias_num.
    const ZabField* vals = internal ? gf.internal : gf.external;
    return vals != nullptr && vals[a].str != nullptr ? vals[a].str : "";
}

// A date text of field fld: its earliest and latest instants; false when it is none.
bool ParseDate(const ZabFieldInfo& fld, const char* text, CsvDateType* lo, CsvDateType* hi) {
    const ZabFieldDateInfo& di = DateInfoOf(fld);
    char fmt[ZABDATE_FMT_SIZE];
    std::snprintf(fmt, sizeof fmt, "%s", di.def_fmt);
    ZabDateType a = 0, b = 0;
    if (ZabDate_StringToDate(text, fmt, static_cast<ZabDateQual>(fld.qual), &a, &b) != 0) {
        // The default format is tried first, then the shorthand. The shorthand reader takes a
        // writable text, so it gets a copy and the value keeps what was typed for a later message.
        std::string copy = text;
        if (CsTryShorthandForToday(copy.data(), static_cast<char>(di.def), static_cast<char>(fld.qual), fmt,
                                   &a, &b) != 0)
            return false;
    }
    *lo = a;
    *hi = b;
    return true;
}

void DateBoundText(ZabDateType v, const char* fmt, unsigned char qual, char* out) {
    char buf[ZABDATE_STRING_SIZE];
    // Bounds below 1 are shown as the instant 1, and a failed conversion gives an empty text. out
    // must hold kSubText bytes.
    if (v < 1) v = 1;
    std::snprintf(out, kSubText, "%s",
                  ZabDate_DateToString(buf, v, fmt, static_cast<ZabDateQual>(qual)) != nullptr ? buf : "");
}

bool MatchesLatest(const char* t) {
    // An empty word switches the feature off; without this test an empty value would match it.
    // Case is ignored.
    return StringForLatest[0] != '\0' && ZabOS_stricmp(t, StringForLatest) == 0;
}

// Converts value v of criterion c by its field's type; a refusal becomes *r.
bool Convert(Search& S, CsvNum c, _Value* v, int valueNum, CsvRtn* r, bool* latest) {
    Server* s = S.s;
    const ZabFieldInfo& fld = S.zf->flds[c];
    const CsvCrit& crit = S.cf->Crit[c];
    const char* t = v->pString;
    *latest = false;
    (void)valueNum;
    // Each branch fills the member of ZabFld that CompareRange and AppendValue later read for the
    // same type, so a new type has to be added in all three places.
    switch (fld.type) {
        case 'A':
        case 'T':
            return true;
        case 'S': {
            bool trims = false;
            // If a group strips characters from its values, the typed length says little: with a
            // limit of 9, "123-45-6789" has 11 characters, but a group that strips '-' searches
            // for 9. One such group is enough to lift the limit.
            for (ZabIndex g = 0; g < S.zf->appl_grp_num && !trims; ++g) {
                const ZabFieldFixedInfo* gf = GroupField1(S.zf, g, c);
                trims = gf != nullptr &&
                        (gf->q_strip[0] != '\0' || gf->q_leading[0] != '\0' || gf->q_trailing[0] != '\0');
            }
            // A MaxEntryChars of 0 or less means there is no limit.
            if (!trims && crit.MaxEntryChars > 0 &&
                std::strlen(t) > static_cast<size_t>(crit.MaxEntryChars)) {
                *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_TOO_MANY_VALUE_CHARS);
                SubCopy(s, 0, 0, t);
                SubName(s, 1, fld.name);
                SubConst(s, 2, crit.MaxEntryChars);
                return false;
            }
            v->ZabFld.str = v->pString;
            return true;
        }
        case 'C': {
            v->ZabFld.i = 0;
            for (const _color_map& m : ColorMap)
                if (m.GuiColor == t[0]) v->ZabFld.i = m.ServerColor;
            return true;
        }
        default:
            break;
    }
    if (fld.type == 'B' || fld.type == 'I' || fld.type == 'N') {
        // Tested before dates and numbers, because the word would be refused as either of them.
        if (MatchesLatest(t)) {
            // The latest document can be asked for only if each group maps this field; a group
            // without it could not rank its documents by it.
            bool everywhere = true;
            for (ZabIndex g = 0; g < S.zf->appl_grp_num; ++g)
                if (GroupField1(S.zf, g, c) == nullptr) everywhere = false;
            const ZabFldIdMask mask = fld.id_info.mask;
            const bool maskOk = fld.type == 'N' ? (mask & kRequired) == 0 : mask == 0;
            // The word works only with "equal" and for one criterion per search: LatestCritNum is
            // -1 until Validate gives it to the first.
            if (S.in[c].op == CSV_OP_EQUAL && S.s->LatestCritNum == -1 && everywhere && maskOk &&
                !S.fixedOnly) {
                *latest = true;
                return true;
            }
            *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_LATEST_CANNOT_BE_USED);
            SubCopy(s, 0, 0, t);
            SubName(s, 1, fld.name);
            return false;
        }
        if (IsDateQual(fld.qual)) {
            const int64_t lo = fld.type == 'B' ? fld.id_info.info.b.min : fld.id_info.info.i.min;
            const int64_t hi = fld.type == 'B' ? fld.id_info.info.b.max : fld.id_info.info.i.max;
            CsvDateType a = 0, b = 0;
            // The whole span of the text must lie within the field's range, so its earliest
            // instant is held against the minimum and its latest against the maximum.
            if (ParseDate(fld, t, &a, &b) && a >= lo && b <= hi) {
                v->DatetimeMin = a;
                v->DatetimeMax = b;
                v->ZabFld.b = a;
                return true;
            }
            *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_DATE);
            SubCopy(s, 0, 0, t);
            SubName(s, 1, fld.name);
            // Inserts 2 and 3 use text slots 1 and 2, since slot 0 holds the typed value. One
            // local buffer serves both bounds because SubCopy copies at once.
            char text[kSubText];
            DateBoundText(lo, DateInfoOf(fld).def_fmt, fld.qual, text);
            SubCopy(s, 2, 1, text);
            DateBoundText(hi, DateInfoOf(fld).def_fmt, fld.qual, text);
            SubCopy(s, 3, 2, text);
            return false;
        }
        int64_t lo, hi;
        if (fld.type == 'B') {
            lo = fld.id_info.info.b.min;
            hi = fld.id_info.info.b.max;
        } else if (fld.type == 'I') {
            lo = fld.id_info.info.i.min;
            hi = fld.id_info.info.i.max;
        } else {
            // The bounds are narrowed to 16 bits so that the cast below cannot cut a value: were
            // the maximum 40000, an input of 35000 would otherwise turn into -30536.
            lo = fld.id_info.info.n.min < INT16_MIN ? INT16_MIN : fld.id_info.info.n.min;
            hi = fld.id_info.info.n.max > INT16_MAX ? INT16_MAX : fld.id_info.info.n.max;
        }
        int64_t n = 0;
        if (ParseInt(t, lo, hi, &n)) {
            if (fld.type == 'B') v->ZabFld.b = n;
            if (fld.type == 'I') v->ZabFld.i = static_cast<int32_t>(n);
            if (fld.type == 'N') v->ZabFld.n = static_cast<int16_t>(n);
            return true;
        }
        *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_INTEGER);
        SubCopy(s, 0, 0, t);
        SubName(s, 1, fld.name);
        // The inserts are stored in the width that goes with their type code, so value and code
        // must be changed together.
        if (fld.type == 'B') {
            SubNum(s, 2, static_cast<int64_t>(lo), CSV_BIGINT);
            SubNum(s, 3, static_cast<int64_t>(hi), CSV_BIGINT);
        } else if (fld.type == 'I') {
            SubNum(s, 2, static_cast<long>(lo), CSV_LONG);
            SubNum(s, 3, static_cast<long>(hi), CSV_LONG);
        } else {
            SubNum(s, 2, static_cast<int16_t>(lo), CSV_SHORT);
            SubNum(s, 3, static_cast<int16_t>(hi), CSV_SHORT);
        }
        return false;
    }
    if (fld.type == 'D') {
        std::string text = t;
        // Only the first separator is replaced: with a comma set, "1,5" becomes "1.5", while
        // "1,234,5" becomes "1.234,5" and is refused by ParseDouble. A typed point is still
        // accepted.
        if (CharacterForDecimalPoint != '\0' && CharacterForDecimalPoint != '.') {
            const size_t at = text.find(CharacterForDecimalPoint);
            if (at != std::string::npos) text[at] = '.';
        }
        const ZabFieldTypeInfoDec& d = fld.id_info.info.d;
        double x = 0;
        const size_t point = text.find('.');
        // Places are counted on the text, not on the value: "1.250" has 3 and is refused when the
        // field allows 2, although it equals 1.25.
        const size_t places = point == std::string::npos ? 0 : text.size() - point - 1;
        if (ParseDouble(text.c_str(), &x) && x >= d.min && x <= d.max && places <= d.right) {
            v->ZabFld.d = x;
            return true;
        }
        *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_DECIMAL);
        SubCopy(s, 0, 0, t);
        SubName(s, 1, fld.name);
        SubNum(s, 2, d.min, CSV_DOUBLE);
        SubNum(s, 3, d.max, CSV_DOUBLE);
        SubConst(s, 4, d.right);
        r->Msg.NumDecPoints = d.right;
        return false;
    }
    v->ZabFld.str = v->pString;  // other types are taken as text
    return true;
}

// Compares the two converted values of a range: > 0 when the first exceeds the second.
int CompareRange(const ZabFieldInfo& fld, const _Value* a, const _Value* b) {
    // Dates are spans, so a range is refused only when the first starts after the second ends.
    // Spans 150 to 249 and 100 to 199 pass, because 150 does not exceed 199.
    if (IsDateField(fld)) return a->DatetimeMin > b->DatetimeMax ? 1 : 0;
    switch (fld.type) {
        case 'B':
            return a->ZabFld.b > b->ZabFld.b ? 1 : 0;
        case 'I':
            return a->ZabFld.i > b->ZabFld.i ? 1 : 0;
        case 'N':
            return a->ZabFld.n > b->ZabFld.n ? 1 : 0;
        case 'D':
            return a->ZabFld.d > b->ZabFld.d ? 1 : 0;
        case 'S':
            // Text is compared byte by byte as typed, before AppendQuoted changes its case or
            // strips characters.
            return std::strcmp(a->pString, b->pString) > 0 ? 1 : 0;
        default:
            return 0;
    }
}

CsvRtn Invalid(CsvRtn r, CsvInvlSearchInfo* info, CsvNum c, CsvNum valueNum) {
    r.RC = CSV_RC_INVALID_SEARCH;
    // info is optional: a search with the caller's WHERE text passes null, since its user filled
    // in no criteria to point at.
    if (info != nullptr) {
        info->CritNum = c;
        info->ValueNum = valueNum;
    }
    return r;
}

// Validation of every criterion of the query order; fills S.vals, S.used and S.eligible.
CsvRtn Validate(Search& S, CsvInvlSearchInfo* info) {
    Server* s = S.s;
    ZabFolder* zf = S.zf;
    CsvFolder* cf = S.cf;
    S.eligible.assign(zf->appl_grp_num, 1);
    // The last choice that ruled out a group. It is named as the other party when a later choice
    // leaves no group.
    CsvNum lastNarrow = -1;
    bool anyValue = false;
    // The count is held between 0 and CSV_MAX_CRITS, the size of the arrays in Search.
    const CsvNum nq =
        cf->NumQueryCrit < 0 ? 0 : (cf->NumQueryCrit > CSV_MAX_CRITS ? CSV_MAX_CRITS : cf->NumQueryCrit);
    for (CsvNum qi = 0; qi < nq; ++qi) {
        const CsvNum c = cf->QueryOrder[qi];
        // An order entry that points outside the criteria, the folder fields or the arrays is
        // ignored, not refused. BuildGroup repeats the same test.
        if (c < 0 || c >= cf->NumCrit || c >= zf->flds_num || c >= CSV_MAX_CRITS) continue;
        const ZabFieldInfo& fld = zf->flds[c];
        const CsvCrit& crit = cf->Crit[c];
        Input& in = S.in[c];
        if (S.fixedOnly && (fld.id_info.mask & kFixedDefault) != kFixedDefault) continue;
        const CsvOp op = in.op;
        // 1. Blanks around numbers.
        if (fld.type == 'I' || fld.type == 'B' || fld.type == 'N' || fld.type == 'D') {
            // Trims the caller's own buffer, not a copy.
            TrimInPlace(in.text[0]);
            if (IsRange(op)) TrimInPlace(in.text[1]);
        }
        // Read after the trimming, so a numeric criterion holding only blanks now counts as empty.
        const char* t0 = in.text[0] != nullptr ? in.text[0] : "";
        const char* t1 = in.text[1] != nullptr ? in.text[1] : "";
        // 2. Is there a value at all?
        bool present;
        // A segment criterion has no text, just the chosen segment. A range counts as present with
        // either end filled in, so that step 4 can report the missing end instead of ignoring the
        // criterion.
        if (crit.Type == 'S')
            present = in.segment != nullptr;
        else if (IsRange(op))
            present = t0[0] != '\0' || t1[0] != '\0';
        else
            present = t0[0] != '\0';
        if (!present) {
            // A required field left empty stops an ordinary search. Among the fixed defaults an
            // empty value just adds no condition.
            if ((fld.id_info.mask & kRequired) != 0 && !S.fixedOnly) {
                CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_VALUE_NOT_SPECIFIED);
                SubName(s, 0, fld.name);
                return Invalid(r, info, c, 0);
            }
            continue;
        }
        // 3. The operator; a date field has no list or pattern condition.
        const int oi = GetOprInfoIndex(op);
        // An index at or past CS_NUM_OPR_INFO means an unknown operator. It has to be caught here,
        // because Condition later uses the same index on OprInfo without a test.
        if (oi >= CS_NUM_OPR_INFO || (crit.PermittedSearchOperators & op) == 0 ||
            (IsDateField(fld) && (IsList(op) || IsLike(op)))) {
            CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_OPERATOR);
            SubName(s, 0, fld.name);
            return Invalid(r, info, c, 0);
        }
        // 4. Both ends of a range.
        if (IsRange(op) && crit.Type != 'S' && (t0[0] == '\0' || t1[0] == '\0')) {
            CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_ONLY_ONE_VALUE_GIVEN);
            SubName(s, 0, fld.name);
            // Reports the end that is missing: 1 when the first value is given, 0 when it is not.
            return Invalid(r, info, c, t0[0] != '\0' ? 1 : 0);
        }
        // 5. The value list.
        std::vector<std::string> words;
        if (crit.Type != 'S') {
            // A list is split at blanks, and runs of blanks count as one: " A12  B7 " gives "A12"
            // and "B7". A listed value therefore cannot contain a blank.
            if (IsList(op)) {
                const char* p = t0;
                while (*p != '\0') {
                    while (*p == ' ') ++p;
                    const char* e = p;
                    while (*e != '\0' && *e != ' ') ++e;
                    if (e > p) words.emplace_back(p, e);
                    p = e;
                }
            } else {
                // With other operators the text stays whole, inner and outer blanks included.
                words.emplace_back(t0);
                if (IsRange(op)) words.emplace_back(t1);
            }
        }
        _Value* last = nullptr;
        for (size_t w = 0; w < words.size(); ++w) {
            const CsvNum vn = IsRange(op) && w == 1 ? 1 : 0;
            if (words[w].size() > kMaxValue) {
                CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_TOO_MANY_VALUE_CHARS);
                SubCopy(s, 0, 0, words[w].c_str());
                SubName(s, 1, fld.name);
                SubConst(s, 2, static_cast<long>(kMaxValue));
                return Invalid(r, info, c, vn);
            }
            // The new node is linked into S.vals straight away, so ~Search frees it even when a
            // later word or the conversion is refused.
            _Value* v = AllocateValue(words[w].data());
            if (v == nullptr) return CsConvertExternalExitException(s, 5, nullptr);
            (last == nullptr ? S.vals[c] : last->pNext) = v;
            last = v;
        }
        // 6. Conversion by field type, and the order of a range.
        if (crit.Type == 'A' || crit.Type == 'N' || crit.Type == 'T' || crit.Type == 'Z') {
            CsvNum vn = 0;
            for (_Value* v = S.vals[c]; v != nullptr; v = v->pNext, ++vn) {
                CsvRtn r;
                bool latest = false;
                if (!Convert(S, c, v, IsRange(op) ? vn : 0, &r, &latest))
                    return Invalid(r, info, c, IsRange(op) ? vn : 0);
                if (latest) {
                    // The criterion now lives on only as LatestCritNum, which makes RunQuery use
                    // the callback for latest documents. With its values gone it adds no condition
                    // and does not count as a value in step 8.
                    s->LatestCritNum = c;
                    FreeValues(S.vals[c]);
                    S.vals[c] = nullptr;
                    break;
                }
            }
            if (IsRange(op) && S.vals[c] != nullptr && S.vals[c]->pNext != nullptr &&
                CompareRange(fld, S.vals[c], S.vals[c]->pNext) > 0) {
                CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_RANGE);
                SubName(s, 0, fld.name);
                return Invalid(r, info, c, 1);
            }
        }
        // 7. A choice, and the groups that can hold it.
        if (crit.Type == 'C') {
            // The chosen text must equal an offered choice exactly; the first equal one counts,
            // and j keeps its position.
            CsvNum j = -1;
            for (CsvNum k = 0; k < crit.NumChoices && j < 0; ++k)
                if (crit.ppChoices[k] != nullptr && std::strcmp(crit.ppChoices[k], t0) == 0) j = k;
            if (j < 0) {
                CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_CHOICE);
                SubCopy(s, 0, 0, t0);
                SubName(s, 1, fld.name);
                return Invalid(r, info, c, 0);
            }
            bool removed = false, left = false;
            for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
                // A group ruled out by an earlier choice stays out, so choices combine as AND even
                // in an OR search.
                if (!S.eligible[g]) continue;
                bool keep;
                // For a field of type G the choice names the group itself: choice number j stands
                // for group j, so ppChoices must be in the order of appl_grps.
                if (fld.type == 'G') {
                    keep = g == j;
                } else {
                    // For other fields a group stays when one of its aliases equals the chosen
                    // text. A group that does not map the field has no alias to match and drops
                    // out.
                    keep = false;
                    const ZabFieldFixedInfo* gf = GroupField1(zf, g, c);
                    const bool internal = (fld.id_info.mask & kInternalChoices) != 0;
                    if (gf != nullptr)
                        for (ZabIndex a = 0; a < gf->alias_num && !keep; ++a)
                            keep = std::strcmp(AliasText(*gf, a, internal), t0) == 0;
                }
                if (!keep) {
                    S.eligible[g] = 0;
                    removed = true;
                } else {
                    left = true;
                }
            }
            // If, of two groups, an earlier choice removed the first and this one fits only the
            // first, nothing is left to search. The message then names both choices.
            if (!left) {
                CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INCOMPATIBLE_VALUES);
                SubCopy(s, 0, 0, t0);
                SubName(s, 1, fld.name);
                if (lastNarrow >= 0) {
                    SubCopy(s, 2, 1, S.vals[lastNarrow] != nullptr ? S.vals[lastNarrow]->pString : "");
                    SubName(s, 3, zf->flds[lastNarrow].name);
                } else {
                    SubCopy(s, 2, 1, "");
                    SubName(s, 3, "");
                }
                return Invalid(r, info, c, 0);
            }
            // A choice that removed nothing cannot be the cause of a later conflict, so it is not
            // remembered.
            if (removed) lastNarrow = c;
        }
        S.used[c] = true;
        // A chosen segment counts as something to search for, although it has no value list.
        if (S.vals[c] != nullptr || (crit.Type == 'S' && in.segment != nullptr)) anyValue = true;
    }
    // 8. Something to search for.
    if (!anyValue && !S.fixedOnly) {
        CsvRtn r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_NO_VALUES_SPECIFIED);
        // No single criterion is at fault here, so the first in query order is reported, or 0 when
        // there is none.
        return Invalid(r, info, nq > 0 ? cf->QueryOrder[0] : 0, 0);
    }
    return Okay(s);
}

// ======== WHERE texts ========

// Value text of a string for group field gf, as the local SQL parser reads a quoted string.
void AppendQuoted(std::string& o, const char* value, const ZabFieldFixedInfo& gf, CsvOp critOp,
                  ZabFieldStringWild wild) {
    char buf[kMaxValue + 2];
    // Validate has limited typed values to 254 bytes, but internal alias texts arrive here
    // unchecked, so the cut is repeated.
    std::snprintf(buf, sizeof buf, "%.254s", value);
    // Case is changed before characters are removed, so the three character sets are matched
    // against the converted text.
    if (gf.info.str.s_case == 'U') ZabOS_strupr(buf);
    if (gf.info.str.s_case == 'L') ZabOS_strlwr(buf);
    // The sets are copied one byte short into zeroed arrays, which ends them with a zero even if
    // the field's array is full. That needs field arrays of at most 10 bytes.
    char strip[10] = {}, lead[10] = {}, trail[10] = {};
    std::memcpy(strip, gf.q_strip, sizeof gf.q_strip - 1);
    std::memcpy(lead, gf.q_leading, sizeof gf.q_leading - 1);
    std::memcpy(trail, gf.q_trailing, sizeof gf.q_trailing - 1);
    std::string t;
    // Moves by whole characters, so a multi-byte character is kept or dropped as one. If
    // ZabOS_NextChar does not advance, the step is one byte and the loop still ends.
    for (char* p = buf; *p != '\0';) {
        char* next = ZabOS_NextChar(p);
        if (next <= p) next = p + 1;
        if (CsCharInSet(p, strip) == nullptr) t.append(p, next);
        p = next;
    }
    size_t a = 0;
    while (a < t.size() && CsCharInSet(&t[a], lead) != nullptr) ++a;
    t.erase(0, a);
    while (!t.empty() && CsCharInSet(&t.back(), trail) != nullptr) t.pop_back();
    // Wildcards come after the stripping, which might remove them again. Under 'B', smith becomes
    // %smith%, and a '%' already at an end is not doubled. critOp is the criterion's own operator,
    // so a choice that BuildGroup turned into LIKE keeps its pattern as it stands.
    if (IsLike(critOp)) {
        if ((wild == 'P' || wild == 'B') && (t.empty() || t[0] != '%')) {
            // At 254 bytes the last one gives way to the wildcard, so the length does not grow.
            if (t.size() >= kMaxValue) t.pop_back();
            t.insert(0, 1, '%');
        }
        if ((wild == 'A' || wild == 'B') && (t.empty() || t.back() != '%')) {
            if (t.size() >= kMaxValue)
                t.back() = '%';
            else
                t += '%';
        }
    }
    o += '\'';
    // A quote within the value is doubled so that it cannot end the SQL string: O'Hara is written
    // 'O''Hara'. This happens after the cut, so the text can be longer than 254.
    for (char ch : t) {
        if (ch == '\'') o += '\'';
        o += ch;
    }
    o += '\'';
}

void AppendValue(std::string& o, const ZabFieldInfo& fld, const ZabFieldFixedInfo& gf, const _Value* v,
                 CsvOp critOp) {
    switch (fld.type) {
        case 'B':
            AppendInt(o, v->ZabFld.b);
            break;
        case 'I':
            AppendInt(o, v->ZabFld.i);
            break;
        case 'N':
            AppendInt(o, v->ZabFld.n);
            break;
        case 'D':
            // Written with the field's number of decimals: 12.5 in a field with two becomes 12.50.
            AppendDec(o, v->ZabFld.d, fld.id_info.info.d.right);
            break;
        default:
            AppendQuoted(o, v->pString, gf, critOp, fld.id_info.info.str.wild);
            break;
    }
}

// The condition of folder field fld for group fields g1 (and g2) with operator op and values v.
void Condition(std::string& o, const ZabFieldInfo& fld, const ZabFieldFixedInfo& g1,
               const ZabFieldFixedInfo* g2, CsvOp op, const _Value* v, CsvOp critOp) {
    // v must not be null and op must be known to OprInfo; BuildGroup and Validate see to both.
    const _Opr_Info& oi = OprInfo[GetOprInfoIndex(op)];
    const _Value* lastv = v;
    while (lastv->pNext != nullptr) lastv = lastv->pNext;
    // With a single value the second end is the same node, so the range code below works for both
    // cases.
    const _Value* second = v->pNext != nullptr ? v->pNext : v;
    // ops collects the operator with its whole right side, written after the first column. last
    // holds the final value alone, for the second column of an interval.
    std::string ops, last;
    if (IsDateField(fld)) {
        switch (op) {
            case CSV_OP_EQUAL:
            case CSV_OP_NOT_EQUAL:
                // A date text covers a span of instants, so equality becomes a range: for a span
                // of 100 to 199, "equal" is written as BETWEEN 100 AND 199.
                ops = op == CSV_OP_EQUAL ? " BETWEEN " : " NOT BETWEEN ";
                AppendInt(ops, v->DatetimeMin);
                ops += " AND ";
                AppendInt(last, v->DatetimeMax);
                break;
            case CSV_OP_BETWEEN:
            case CSV_OP_NOT_BETWEEN:
                ops = oi.SqlOperator;
                // From the first instant of the first date to the last instant of the second, so
                // both dates are included.
                AppendInt(ops, v->DatetimeMin);
                ops += " AND ";
                AppendInt(last, second->DatetimeMax);
                break;
            case CSV_OP_LESS_THAN:
            case CSV_OP_GRTR_THAN_EQUAL:
                // For a span of 100 to 199, "less than" compares with 100 and "greater or equal"
                // also with 100, while the two operators in the default branch compare with 199. A
                // date is thus inside or outside as a whole.
                ops = oi.SqlOperator;
                AppendInt(last, v->DatetimeMin);
                break;
            default:
                ops = oi.SqlOperator;
                AppendInt(last, (op == CSV_OP_LESS_THAN_EQUAL && fld.map_type == 2 ? v : v)->DatetimeMax);
                break;
        }
        ops += last;
        if (fld.map_type == 2) {
            last.clear();
            AppendInt(last, lastv->DatetimeMax);
        }
    } else {
        ops = oi.SqlOperator;
        ops += oi.SqlBeginGroup;
        // Lists and ranges write several values; other operators write just the first.
        const bool many = IsList(op) || IsRange(op);
        int n = 0;
        for (const _Value* p = v; p != nullptr && (many || n == 0); p = p->pNext, ++n) {
            if (n > 0) ops += oi.SqlSeparator;
            if (IsRange(op) && n > 1) break;
            AppendValue(ops, fld, g1, p, critOp);
        }
        ops += oi.SqlEndGroup;
        AppendValue(last, fld, g1, lastv, critOp);
    }
    // A second column is used only when the mapping is not of type 1 and the group has that field.
    const bool two = fld.map_type != 1 && g2 != nullptr;
    if (two) o += " ( ";
    o += g1.db_name;
    o += ops;
    // Here the two columns are the ends of an interval that must contain the value. BuildGroup has
    // set op to "less or equal", so the value 5 gives g1 <= 5 AND g2 >= 5. For a range of 3 to 8
    // it gives g1 <= 3 AND g2 >= 8, so the stored interval must cover it all.
    if (two && fld.map_type == 2) {
        o += " AND ";
        o += g2->db_name;
        o += " >= ";
        o += last;
        o += " ) ";
    } else if (two) {
        // Otherwise the columns are alternatives, and a match in either is enough.
        o += " OR ";
        o += g2->db_name;
        o += ops;
        o += " ) ";
    }
}

// What one group's query gets.
struct Plan {
    ZabIndex g = 0;
    // False when no condition or selection was found for the group, in which case CsvSearchFolder
    // does not query it.
    bool search = false;
    bool skip = false;                 // a chosen segment of another group
    std::string segCond, main, fixed;  // condition texts (fixed: the fixed defaults of an OR search)
    std::string where;
    ZabDBSeg seg{};
    // An owned list. RunQuery frees it right after its query, the destructor in the other cases.
    ZabTextSearch* text = nullptr;
    ZabAnnSearch ann{};
    bool hasAnn = false;
    std::string annText;

    Plan() = default;
    // Copying is ruled out because the destructor frees the text list, and ann.text points into
    // this object's own annText.
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan() { FreeText(); }
    void FreeText() {
        // Ends with text at null, so a second call, such as the destructor's after RunQuery, does
        // nothing.
        while (text != nullptr) {
            ZabTextSearch* n = text->next;
            std::free(text->str);
            std::free(text);
            text = n;
        }
    }
};

void ResetSeg(ZabDBSeg& seg) {
    std::memset(&seg, 0, sizeof seg);
    seg.type = 'B';
    seg.op = CSV_OP_BETWEEN;
    // -1 in the first value marks "no date range". BuildGroup and CsvSearchFolderWithSQL test for
    // it, so real bounds must not use it.
    seg.val[0].b = -1;
    seg.val[1].b = 0;
}

// The finished WHERE text of the group's conditions.
std::string Assemble(const Plan& p) {
    // Whatever follows starts at offset 86 as long as the date condition has at most 75
    // characters: 6 for "WHERE " plus either 80 blanks or 75 padded characters and " AND ". A
    // longer condition pushes the rest to the right.
    std::string head = "WHERE ";
    if (!p.segCond.empty()) {
        head += p.segCond;
        if (p.segCond.size() < kSegDateRoom) head.append(kSegDateRoom - p.segCond.size(), ' ');
        head += " AND ";
    } else {
        head.append(kReserved, ' ');
    }
    std::string fixed;
    // The fixed defaults stand in their own parentheses and are joined with AND, so that the OR
    // terms of the main part cannot get round them.
    if (!p.fixed.empty()) fixed = " ( " + p.fixed + " ) ";
    if (!p.main.empty()) {
        std::string m = head + " ( " + p.main + " ) ";
        if (!fixed.empty()) m += " AND " + fixed;
        return m;
    }
    if (!fixed.empty()) return head + fixed;
    // With a date condition alone, the 5 characters of the trailing " AND " are cut off again.
    if (!p.segCond.empty()) return head.substr(0, head.size() - 5);
    // No conditions at all give an empty text, not a bare WHERE.
    return std::string();
}

// The value of a choice criterion for group g: the internal text of the chosen alias, converted.
bool ChoiceValue(const ZabFieldInfo& fld, const ZabFieldFixedInfo& g1, const char* chosen, _Value** out) {
    const bool internal = (fld.id_info.mask & kInternalChoices) != 0;
    const char* text = chosen;
    // The chosen text is looked up among the aliases the user saw, and the internal text at the
    // same index is taken. The first match wins; without a match the chosen text itself is
    // converted.
    for (ZabIndex a = 0; a < g1.alias_num; ++a) {
        if (std::strcmp(AliasText(g1, a, internal), chosen) == 0) {
            text = AliasText(g1, a, true);
            break;
        }
    }
    // The node is handed out before its text is converted, so after a false return the caller may
    // still have to free it.
    _Value* v = AllocateValue(const_cast<char*>(text));
    if (v == nullptr) return false;
    *out = v;
    int64_t n = 0;
    if (IsDateField(fld)) {
        CsvDateType lo = 0, hi = 0;
        if (!ParseDate(fld, text, &lo, &hi)) {
            // An internal date value may also be stored as a plain number, which then serves as
            // both ends: the text 500 gives the span 500 to 500.
            if (!ParseInt(text, INT64_MIN, INT64_MAX, &n)) return false;
            lo = hi = n;
        }
        v->DatetimeMin = lo;
        v->DatetimeMax = hi;
        v->ZabFld.b = lo;
        return true;
    }
    // Numbers are checked against the width of their type only, not against the field's minimum
    // and maximum.
    switch (fld.type) {
        case 'B':
            if (!ParseInt(text, INT64_MIN, INT64_MAX, &n)) return false;
            v->ZabFld.b = n;
            return true;
        case 'I':
            if (!ParseInt(text, INT32_MIN, INT32_MAX, &n)) return false;
            v->ZabFld.i = static_cast<int32_t>(n);
            return true;
        case 'N':
            if (!ParseInt(text, INT16_MIN, INT16_MAX, &n)) return false;
            v->ZabFld.n = static_cast<int16_t>(n);
            return true;
        case 'D': {
            double d = 0;
            if (!ParseDouble(text, &d)) return false;
            v->ZabFld.d = d;
            return true;
        }
        default:
            v->ZabFld.str = v->pString;
            return true;
    }
}

size_t Projected(const Plan& p) {
    // An upper bound for the length Assemble will produce: 6 for "WHERE ", the date part or its 80
    // blanks, 5 for " AND ", and 3 for each parenthesis with its blanks. If the pieces there
    // change, these numbers must follow.
    size_t n =
        6 + (p.segCond.size() > kSegDateRoom ? p.segCond.size() : kReserved) + 5 + 3 + p.main.size() + 3;
    if (!p.fixed.empty()) n += 5 + 3 + p.fixed.size() + 3;
    return n;
}

// The conditions, segment selection, text and note conditions of group g; false with *r set when
// a text grows past its room or a choice does not convert.
bool BuildGroup(Search& S, ZabIndex g, Plan& P, CsvRtn* r, CsvInvlSearchInfo* info) {
    Server* s = S.s;
    ZabFolder* zf = S.zf;
    CsvFolder* cf = S.cf;
    const ZabApplGroup& ag = zf->appl_grps[g];
    P.g = g;
    ResetSeg(P.seg);
    // New text conditions are appended at the tail, which keeps them in query order.
    ZabTextSearch* tail = nullptr;
    bool skipGroup = false;
    const CsvNum nq =
        cf->NumQueryCrit < 0 ? 0 : (cf->NumQueryCrit > CSV_MAX_CRITS ? CSV_MAX_CRITS : cf->NumQueryCrit);
    for (CsvNum qi = 0; qi < nq; ++qi) {
        const CsvNum c = cf->QueryOrder[qi];
        if (c < 0 || c >= cf->NumCrit || c >= zf->flds_num || c >= CSV_MAX_CRITS || !S.used[c]) continue;
        const ZabFieldInfo& fld = zf->flds[c];
        const CsvCrit& crit = cf->Crit[c];
        const _Value* v = S.vals[c];
        // a. Nothing to add.
        if (fld.type == 'R' ? S.in[c].segment == nullptr : v == nullptr) continue;
        // A choice of group has already done its work through S.eligible and has no column to
        // compare.
        if (fld.type == 'G') continue;
        const ZabFolAgFld* map = MapOf(zf, g, c);
        const ZabFieldFixedInfo* g1 = map != nullptr ? GroupField(zf, g, map->ag_fld) : nullptr;
        const ZabFieldFixedInfo* g2 = map != nullptr ? GroupField(zf, g, map->ag_fld2) : nullptr;
        // A criterion this group does not map is left out of its query. Note text, note colour and
        // full text can do without a column.
        if (g1 == nullptr && fld.type != 'T' && fld.type != 'A' && fld.type != 'C') continue;
        // b. A choice: this group's internal value.
        _Value* own = nullptr;
        if (crit.Type == 'C' && g1 != nullptr) {
            if (!ChoiceValue(fld, *g1, v->pString, &own)) {
                // The Holder that frees own does not exist yet at this point, so it is freed by
                // hand.
                FreeValues(own);
                *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_INVALID_CHOICE);
                SubCopy(s, 0, 0, v->pString);
                SubName(s, 1, fld.name);
                *r = Invalid(*r, info, c, 0);
                return false;
            }
            v = own;
        }
        // Frees the converted choice on each of the later continue and return statements. v points
        // to the same node, so it must not be kept beyond this pass of the loop.
        struct Holder {
            _Value* p;
            ~Holder() { FreeValues(p); }
        } hold{own};
        switch (fld.type) {
            case 'R': {  // c. A chosen segment: its own group's table only.
                auto* seg = static_cast<_CommonServerInternalSegment*>(S.in[c].segment->Reserved);
                // The segment belongs to another group, so this one must not be searched at all.
                // The loop still goes on to check the remaining criteria.
                if (seg == nullptr || seg->pZabSegment == nullptr || seg->pZabSegment->agid != ag.agid) {
                    skipGroup = true;
                } else {
                    std::snprintf(P.seg.table_name, sizeof P.seg.table_name, "%s",
                                  seg->pZabSegment->table_name);
                }
                continue;
            }
            case 'A':  // d. Note text.
                // A later note text criterion replaces an earlier one, so the last in query order
                // counts.
                P.annText = v->pString;
                P.hasAnn = true;
                continue;
            case 'C':  // e. Note colour.
                P.ann.search_color = 1;
                P.ann.color = static_cast<ZabAnnColor>(v->ZabFld.i);
                P.hasAnn = true;
                continue;
            case 'T': {  // f. Full-text condition.
                // calloc leaves next at null, which ends the list.
                auto* n = static_cast<ZabTextSearch*>(std::calloc(1, sizeof(ZabTextSearch)));
                char* str = n != nullptr ? strdup(v->pString) : nullptr;
                if (str == nullptr) {
                    // Reached when either allocation failed; free takes the null of the first
                    // case. Nodes already linked are freed with the Plan.
                    std::free(n);
                    *r = CsConvertExternalExitException(s, 5, nullptr);
                    return false;
                }
                // kNoField marks a text condition that is not tied to one field of the group.
                n->appl_grp_fld = map != nullptr && g1 != nullptr ? map->ag_fld : kNoField;
                n->str = str;
                (tail == nullptr ? P.text : tail->next) = n;
                tail = n;
                continue;
            }
            default:
                break;
        }
        // g. A WHERE condition.
        const bool segDate = (g1->mask & kGroupSegmentDate) != 0;
        // A date on the segment field also goes to the server as the range in seg, in addition to
        // its WHERE condition.
        if (segDate && IsDateField(fld)) {
            const _Value* second = v->pNext != nullptr ? v->pNext : v;
            P.seg.val[0].b = v->DatetimeMin;
            P.seg.val[1].b = second->DatetimeMax;
        }
        // A field with neither of the two low mask bits takes no WHERE condition. The segment
        // range set just above still counts.
        if ((g1->mask & 0x3) == 0) continue;
        CsvOp op = S.in[c].op;
        // An interval mapping needs "less or equal" for the test that Condition writes. A string
        // choice whose internal value contains a '%' is a pattern and needs LIKE.
        if (fld.map_type == 2 && g2 != nullptr)
            op = CSV_OP_LESS_THAN_EQUAL;
        else if (crit.Type == 'C' && fld.type == 'S' && std::strchr(v->pString, '%') != nullptr)
            op = CSV_OP_LIKE;
        std::string cond;
        Condition(cond, fld, *g1, g2, op, v, S.in[c].op);
        // Date conditions on the segment field are joined with AND even in an OR search, and
        // Assemble puts them first.
        if (segDate) {
            if (!P.segCond.empty()) P.segCond += " AND ";
            P.segCond += cond;
        } else if (S.orSearch && (fld.id_info.mask & kFixedDefault) == kFixedDefault) {
            if (!P.fixed.empty()) P.fixed += " AND ";
            P.fixed += cond;
        } else {
            // Only here does the user's choice of OR or AND matter.
            if (!P.main.empty()) P.main += S.orSearch ? " OR " : " AND ";
            P.main += cond;
        }
        // Checked after each addition, so the message names the criterion that made the text too
        // long.
        if (Projected(P) >= CS_WHERE_SIZE) {
            *r = Reject(s, CSV_RC_INVALID_SEARCH, CSV_MSG_TOO_MANY_VALUE_CHARS);
            SubCopy(s, 0, 0, v->pString);
            SubName(s, 1, fld.name);
            SubConst(s, 2, CS_WHERE_SIZE);
            *r = Invalid(*r, info, c, 0);
            return false;
        }
    }
    // Set after the loop, when annText no longer changes and its buffer stays put. A search for a
    // colour alone gets null.
    if (P.hasAnn) P.ann.text = P.annText.empty() ? nullptr : P.annText.data();
    P.skip = skipGroup;
    // Worth a query when there is a condition text, a segment table, a date range or a text
    // condition.
    P.search = !skipGroup && !(P.main.empty() && P.fixed.empty() && P.segCond.empty() &&
                               P.seg.table_name[0] == '\0' && P.seg.val[0].b == -1 && P.text == nullptr);
    P.where = Assemble(P);
    return true;
}

ZabIndex ApplFieldOf(const ZabApplGroup& ag) {
    for (ZabIndex k = 0; k < ag.flds_num; ++k)
        if ((ag.flds[k].mask & kGroupApplField) != 0) return k;
    // Callers turn this into -1 for ApplCritNum.
    return kNoField;
}

// The search exit of a group searched outside the query.
CsvRtn RunExit(Server* s, Folder* f, ZabApplGroup& ag, Plan& P, CsvYieldCB yield) {
    CsvRtn r = Okay(s);
    // With no exit to call, the group simply ends as okay and the search moves on.
    if (f->ExitHandle <= 32 || pSearchFolderExit == nullptr) return r;
    pYieldControlCallback = yield;
    // The flags are set before the call, because the exit is given callbacks it may use while it
    // runs.
    s->ExitOperationCancelled = FALSE;
    s->ExitOperationInProgress = TRUE;
    // The names are borrowed from the group's fields, and the array lives only until this function
    // returns.
    std::vector<KelExitApplGroupField> flds(ag.flds_num);
    for (ZabIndex k = 0; k < ag.flds_num; ++k) {
        flds[k].pDatabaseName = ag.flds[k].db_name;
        flds[k].type = ag.flds[k].type;
    }
    KelExitApplGroupFields list{ag.flds_num, flds.data()};
    auto exitFn = reinterpret_cast<CsSearchFolderExitFunc>(reinterpret_cast<void (*)()>(pSearchFolderExit));
    const unsigned long rc =
        exitFn(f->ExitHandle, ag.name, &P.seg, P.where.data(), &list, ExitSearchFolderCallback,
               yield != nullptr ? CsYieldControlCallback : nullptr);
    // The error is taken down first, and the state below is reset whether or not the exit failed.
    if (rc != 0) r = CsConvertExternalExitException(s, rc, nullptr);
    s->ExitOperationInProgress = FALSE;
    pYieldControlCallback = nullptr;
    return r;
}

// One group's document query.
CsvRtn RunQuery(Server* s, Folder* f, ZabIndex g, Plan& P, const char* where, bool latestAndNotes,
                CsvYieldCB yield, bool tooManyMessage) {
    ZabFolder* zf = f->pZabFolder;
    ZabApplGroup& ag = zf->appl_grps[g];
    // The callbacks receive no group from this function, so the session records which one is being
    // queried.
    s->pCallbackApplGroup = &ag;
    s->CallbackAg = g;
    if (yield != nullptr) {
        pYieldControlCallback = yield;
        s->Server.msg_hndlr = CsYieldControlCallback;
    }
    s->CancellableOperationInProgress = TRUE;
    // Notes are requested only if the caller wants them, they are supported, and both bits are set
    // in the folder's search type.
    const ZabAnnType notes = latestAndNotes && AnnotationsSupported && (zf->search_type & 0x08) != 0 &&
                                     (zf->search_type & 0x40) != 0
                                 ? 'Y'
                                 : 'N';
    const bool latest = latestAndNotes && s->LatestCritNum != -1;
    ZabCS rc = ZABCS_OKAY;
    if (pCsSearchWhereHook == nullptr || pCsSearchWhereHook(pCsSearchWhereHookCtx, &ag, where) == 0) {
        // Without latestAndNotes the text conditions, the note condition and the latest-document
        // handling are all left out, as for a caller's WHERE text.
        rc = ZabCS_DocQuery(&s->Server, &ag, where, &P.seg, latestAndNotes ? P.text : nullptr,
                            latestAndNotes && P.hasAnn ? &P.ann : nullptr, CsvUseLocation(zf), notes,
                            CS_HIT_BYTES, latest ? LatestDocQueryCallback : DocQueryCallback);
    }
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_SEARCH_OPERATION);
    P.FreeText();
    // A cancel with MaxHitsExceeded set comes from the hit limit, not from the user. The result
    // stays a cancel, which also ends the caller's loop over the groups.
    if (r.RC == CSV_RC_CANCEL && s->MaxHitsExceeded) {
        if (tooManyMessage) {
            r.Msg.ID = CSV_MSG_TOO_MANY_HITS;
            SubNum(s, 0, static_cast<long>(zf->id_info.hits), CSV_LONG);
        }
        s->MaxHitsExceeded = FALSE;
    }
    s->CancellableOperationInProgress = FALSE;
    s->Server.msg_hndlr = nullptr;
    pYieldControlCallback = nullptr;
    // Latest documents are held back during the query. They are passed on only if it succeeded and
    // are discarded after an error or a cancel.
    if (latest) {
        if (r.RC == CSV_RC_OKAY)
            CsFlushLatestDocs(s);
        else
            CsDestroyLatestDocs(s);
    }
    return r;
}

// The start of a search: a session that can search this folder, the hand-over fields cleared.
bool Begin(CsvServer* pCsvServer, CsvFolder* pCsvFolder, Search& S, CsvRtn* r) {
    S.s = CsServerOf(pCsvServer);
    S.cf = pCsvFolder;
    S.f = pCsvFolder != nullptr ? static_cast<Folder*>(pCsvFolder->Reserved) : nullptr;
    // Without a session there is no substitution array to point at, so the message data is null.
    if (S.s == nullptr) {
        *r = CsvRtn{CSV_RC_MISC_ERROR, {CSV_MSG_SERVER_FAILED_SEARCH, nullptr, 0, nullptr}};
        return false;
    }
    for (CsvMsgData& m : S.s->MsgSubs) m = CsvMsgData{nullptr, CSV_STRING};
    // The folder's internal record must point back to the very folder passed in, so a copied
    // CsvFolder is refused.
    if (!LoggedOn(S.s) || S.s->pSavedSubs == nullptr || S.f == nullptr || S.f->pZabFolder == nullptr ||
        S.f->pZabFolder->flds == nullptr || S.f->pCsvFolder != pCsvFolder) {
        *r = CsvRtn{CSV_RC_MISC_ERROR, {CSV_MSG_SERVER_FAILED_SEARCH, S.s->MsgSubs, 0, nullptr}};
        return false;
    }
    S.zf = S.f->pZabFolder;
    // Drops documents that an earlier search may have left behind. The -1 set next is what Convert
    // needs to accept one latest criterion.
    CsDestroyLatestDocs(S.s);
    S.s->LatestCritNum = -1;
    S.s->pFolderCallback = S.f;
    S.s->MaxHitsExceeded = FALSE;
    S.s->Server.pri_cb = S.s;
    return true;
}

void StartHits(Server* s, Folder* f, CsvBool AppendHits, CsvSearchFolderCB cb) {
    s->AppendToHitlist = AppendHits ? TRUE : FALSE;
    // Both entries come here after Validate and BuildGroup, so a search refused by those leaves
    // the previous hits in place.
    if (!AppendHits) CsDestroyHits(s, f);
    s->NumAppendedHits = 0;
    s->pSearchFolderCallback = cb;
}

// ======== The caller's WHERE text ========

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// The caller's condition with a leading WHERE dropped; false when its quotes are open, its
// parentheses do not nest or a ';' stands outside quotes.
bool CheckCallerSql(const char* sql, std::string* out) {
    std::string t = sql != nullptr ? sql : "";
    size_t a = 0;
    while (a < t.size() && IsBlank(t[a])) ++a;
    // WHERE is dropped only as a whole word, in either case: "where a = 1" and "WHERE(a = 1)" lose
    // it, while "WHEREABOUTS = 1" stays as it is.
    if (t.size() - a >= 5 && ZabOS_strnicmp(t.c_str() + a, "WHERE", 5) == 0 &&
        (t.size() - a == 5 || IsBlank(t[a + 5]) || t[a + 5] == '('))
        a += 5;
    while (a < t.size() && IsBlank(t[a])) ++a;
    size_t b = t.size();
    while (b > a && IsBlank(t[b - 1])) --b;
    t = t.substr(a, b - a);
    bool quoted = false;
    long depth = 0;
    for (char ch : t) {
        if (ch == '\'') {
            quoted = !quoted;  // a doubled quote closes and reopens
        } else if (!quoted) {
            if (ch == ';') return false;
            if (ch == '(') ++depth;
            // The depth must not drop below 0 on the way, even if it ends at 0: "a = 1 ) OR ( b =
            // 2" would break out of the parentheses that are later put around the text.
            if (ch == ')' && --depth < 0) return false;
        }
    }
    // An open quote or parenthesis would swallow the closing parenthesis added later.
    if (quoted || depth != 0) return false;
    *out = t;
    return true;
}

// The first folder field (in field order) that maps the group's segment date field, or null.
const ZabFieldInfo* SegDateFolderField(const ZabFolder* zf, ZabIndex g, ZabIndex segFld) {
    for (ZabIndex c = 0; c < zf->flds_num; ++c) {
        const ZabFolAgFld* m = MapOf(zf, g, c);
        if (m != nullptr && m->ag_fld == segFld) return &zf->flds[c];
    }
    return nullptr;
}

}  // namespace

CsvRtn CsvSearchFolder(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvBool OrSearchCriteria,
                       CsvBool AppendHits, CsvValidSearchCB ValidSearchCBFunc, CsvSearchFolderCB SearchCBFunc,
                       CsvYieldCB YieldCBFunc, CsvInvlSearchInfo* pInvalidSearchInfo) {
    Search S;
    CsvRtn r;
    if (!Begin(pCsvServer, pCsvFolder, S, &r)) return r;
    Server* s = S.s;
    S.orSearch = OrSearchCriteria != 0;
    // Only pointers are copied, so the caller's criterion buffers must stay unchanged until the
    // values have been read.
    for (CsvNum c = 0; c < CSV_MAX_CRITS && c < pCsvFolder->NumCrit; ++c) {
        CsvCrit& k = pCsvFolder->Crit[c];
        S.in[c].op = k.SearchOperator;
        S.in[c].text[0] = k.pSearchValue[0];
        S.in[c].text[1] = k.pSearchValue[1];
        S.in[c].segment = k.pSearchSegment;
    }
    r = Validate(S, pInvalidSearchInfo);
    if (r.RC != CSV_RC_OKAY) {
        // Reset on each way out after validation, since Validate may already have given it to a
        // criterion before another was refused.
        s->LatestCritNum = -1;
        return r;
    }
    // Every group's texts are built before the first query, so that a refused text sends nothing.
    std::vector<Plan> plans(S.zf->appl_grp_num);
    for (ZabIndex g = 0; g < S.zf->appl_grp_num; ++g) {
        if (!S.eligible[g]) continue;
        if (!BuildGroup(S, g, plans[g], &r, pInvalidSearchInfo)) {
            s->LatestCritNum = -1;
            return r;
        }
    }
    StartHits(s, S.f, AppendHits, SearchCBFunc);
    // Called once, after all checks have passed and before the first group is searched.
    if (ValidSearchCBFunc != nullptr) ValidSearchCBFunc(pCsvFolder);
    r = Okay(s);
    // The first result other than okay ends the loop, a cancel included; hits from earlier groups
    // are kept.
    for (ZabIndex g = 0; g < S.zf->appl_grp_num && r.RC == CSV_RC_OKAY; ++g) {
        Plan& P = plans[g];
        if (!S.eligible[g] || !P.search) continue;
        ZabApplGroup& ag = S.zf->appl_grps[g];
        const ZabIndex af = ApplFieldOf(ag);
        s->ApplCritNum = af == kNoField ? -1 : af;
        // Groups with this type bit are searched by the exit instead of the server. RunQuery is
        // not involved, so the callback group is set here.
        if ((ag.type & 0x02) != 0) {
            s->pCallbackApplGroup = &ag;
            s->CallbackAg = g;
            r = RunExit(s, S.f, ag, P, YieldCBFunc);
            continue;
        }
        r = RunQuery(s, S.f, g, P, P.where.c_str(), true, YieldCBFunc, true);
    }
    s->LatestCritNum = -1;
    return r;
}

CsvRtn CsvSearchFolderWithSQL(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pSQL, char* pDate1,
                              char* pDate2, char* pApplGrpName, CsvBool AppendHits,
                              CsvSearchFolderCB SearchCBFunc, CsvYieldCB YieldCBFunc) {
    Search S;
    CsvRtn r;
    if (!Begin(pCsvServer, pCsvFolder, S, &r)) return r;
    Server* s = S.s;
    std::string text;
    if (!CheckCallerSql(pSQL, &text)) return Reject(s, CSV_RC_MISC_ERROR, CSV_MSG_SERVER_FAILED_SEARCH);
    // The fixed defaults hold whatever the text says: their conditions from the default operator
    // and values, as a search of those criteria alone would write them.
    S.fixedOnly = true;
    for (CsvNum c = 0; c < CSV_MAX_CRITS && c < pCsvFolder->NumCrit && c < S.zf->flds_num; ++c) {
        if ((S.zf->flds[c].id_info.mask & kFixedDefault) != kFixedDefault) continue;
        S.in[c].op = pCsvFolder->Crit[c].DefSearchOperator;
        // The texts are kept in S.own because Validate trims numbers in place and needs writable
        // buffers that live as long as S.
        for (int k = 0; k < 2; ++k) {
            const char* t = ConvertToString(s, S.f, c, k);
            S.own[c][k] = t != nullptr ? t : "";
            S.in[c].text[k] = S.own[c][k].data();
        }
    }
    r = Validate(S, nullptr);
    if (r.RC != CSV_RC_OKAY) return r;
    std::vector<Plan> plans(S.zf->appl_grp_num);
    for (ZabIndex g = 0; g < S.zf->appl_grp_num; ++g) {
        if (!S.eligible[g]) continue;
        if (!BuildGroup(S, g, plans[g], &r, nullptr)) return r;
    }
    const char* d1 = pDate1 != nullptr ? pDate1 : "";
    const char* d2 = pDate2 != nullptr ? pDate2 : "";
    StartHits(s, S.f, AppendHits, SearchCBFunc);
    r = Okay(s);
    for (ZabIndex g = 0; g < S.zf->appl_grp_num && r.RC == CSV_RC_OKAY; ++g) {
        ZabApplGroup& ag = S.zf->appl_grps[g];
        if (!S.eligible[g]) continue;
        // A null name means all groups; otherwise the name must match exactly, case included.
        if (pApplGrpName != nullptr && std::strcmp(pApplGrpName, ag.name) != 0) continue;
        Plan& P = plans[g];
        const ZabIndex af = ApplFieldOf(ag);
        s->ApplCritNum = af == kNoField ? -1 : af;
        // The caller's date range, read as this group's segment date field is written.
        if (d1[0] != '\0') {
            ZabIndex segFld = kNoField;
            // Takes the first segment date field. In a group without one the caller's dates have
            // no effect.
            for (ZabIndex k = 0; k < ag.flds_num && segFld == kNoField; ++k)
                if ((ag.flds[k].mask & kGroupSegmentDate) != 0) segFld = k;
            if (segFld != kNoField) {
                const ZabFieldFixedInfo& gf = ag.flds[segFld];
                const ZabFieldInfo* ff = SegDateFolderField(S.zf, g, segFld);
                const auto q = static_cast<ZabDateQual>(gf.qual);
                // The format is the display format of the folder field mapped to this column;
                // without such a date field, null is passed.
                const char* fmt = ff != nullptr && IsDateField(*ff) ? DateInfoOf(*ff).dspl_fmt : nullptr;
                ZabDateType a1 = 0, b1 = 0, a2 = 0, b2 = 0;
                const char* bad = nullptr;
                // The second date is read only if the first was valid, so the message names the
                // first bad one.
                if (ZabDate_StringToDate(d1, fmt, q, &a1, &b1) != 0) bad = d1;
                if (bad == nullptr && d2[0] != '\0' && ZabDate_StringToDate(d2, fmt, q, &a2, &b2) != 0)
                    bad = d2;
                if (bad != nullptr) {
                    r = Reject(s, CSV_RC_MISC_ERROR, CSV_MSG_INVALID_DATE);
                    SubCopy(s, 0, 0, bad);
                    SubName(s, 1, gf.db_name);
                    char lo[kSubText] = "", hi[kSubText] = "";
                    if (ff != nullptr && IsDateField(*ff)) {
                        DateBoundText(ff->type == 'B' ? ff->id_info.info.b.min : ff->id_info.info.i.min, fmt,
                                      gf.qual, lo);
                        DateBoundText(ff->type == 'B' ? ff->id_info.info.b.max : ff->id_info.info.i.max, fmt,
                                      gf.qual, hi);
                    }
                    SubCopy(s, 2, 1, lo);
                    SubCopy(s, 3, 2, hi);
                    break;
                }
                // With spans of 100 to 199 and 300 to 399 the range is 100 to 399; with the first
                // date alone it is 100 to 199. Both ends are raised to at least 1, which also
                // keeps them apart from the -1 that means no range.
                ZabDateType lo = a1 < 1 ? 1 : a1;
                ZabDateType hi = d2[0] != '\0' ? b2 : b1;
                if (hi < 1) hi = 1;
                // A fixed segment date narrows the caller's range.
                if (P.seg.val[0].b != -1) {
                    // The overlap of both ranges is kept: 100 to 399 from the caller and 200 to
                    // 500 fixed give 200 to 399.
                    if (P.seg.val[0].b > lo) lo = P.seg.val[0].b;
                    if (P.seg.val[1].b < hi) hi = P.seg.val[1].b;
                }
                P.seg.val[0].b = lo;
                P.seg.val[1].b = hi;
            }
        }
        // orSearch is false in this function, so BuildGroup has put the fixed defaults into main
        // and segCond, and P.fixed is empty.
        std::string fixed = P.segCond;
        if (!P.main.empty()) fixed += (fixed.empty() ? "" : " AND ") + P.main;
        std::string where;
        // Both parts get parentheses, so an OR in the caller's text cannot loosen the fixed part:
        // WHERE ( dept = 5 ) AND ( a = 1 OR b = 2 ).
        if (!fixed.empty() && !text.empty())
            where = "WHERE ( " + fixed + " ) AND ( " + text + " )";
        else if (!fixed.empty())
            where = "WHERE ( " + fixed + " )";
        else if (!text.empty())
            where = "WHERE ( " + text + " )";
        // The length check in BuildGroup knew nothing of the caller's text, so the finished text
        // is measured again.
        if (where.size() >= CS_WHERE_SIZE) {
            r = Reject(s, CSV_RC_MISC_ERROR, CSV_MSG_SERVER_FAILED_SEARCH);
            break;
        }
        if (P.skip) continue;  // a fixed segment of another group: nothing here can match
        // P.search is not consulted here: a group without fixed conditions is still queried with
        // the caller's text.
        r = RunQuery(s, S.f, g, P, where.c_str(), false, YieldCBFunc, false);
    }
    return r;
}
