// Document id text: the identity of a hit's document as a text that travels through the browser and
// comes back in a later request. Thirteen fixed fields separated by '-', 0x01, the extra
// information, 0x01, optionally the field values separated by 0x01, and last an integrity token:
// 0x01, 'h' and 32 lowercase hex digits of an HMAC-SHA-256 (cut to 128 bits) under the
// installation key over a fixed label, the server name, the user id and every byte before the
// token. Escapes keep every field in its place: in the fixed part '-' is "~m", '~' "~~" and a table
// name "l" "~l" (a bare "l" is the empty table name); in the extra information and the values '~'
// is "~~", a control byte "~x" with two hex digits, and an empty text the byte 0x0B.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelcsdoc.h"
#include "kelcsvp.h"
#include "kelkey.h"

namespace {

// Ends the fixed part and also stands between the extra information, the values and the token.
// PutText escapes control bytes in content, so a raw 0x01 in the text is a separator.
constexpr char kSep = '\x01';
// Keeps an empty text distinct from no text: one empty value is written as this byte, while a
// document without values leaves nothing between the last separator and the token. A real 0x0B in
// a value is written as ~x0b, so the two cannot be confused.
constexpr char kEmpty = '\x0B';
constexpr char kFixedSep = '-';
// Two ids and two names, then the nine numbers that Parse puts into Parsed::num.
constexpr size_t kNumFixed = 13;
constexpr size_t kTokenHex = 32;                  // 128 bits
constexpr size_t kTokenLen = 2 + kTokenHex;       // 0x01, 'h', the digits
constexpr const char* kKeyLabel = "document-id";  // the installation key's use
constexpr const char kMacLabel[] = "kel document id 1";
// The longest name that leaves room for the NUL in the target array. CsDocIdRead copies without a
// further check, so Parse must have applied this limit, and kObjectMax below, beforehand.
constexpr size_t kTableMax = sizeof(ZabDoc::table_name) - 1;
constexpr size_t kObjectMax = sizeof(ZabDocHandle::name) - 1;
// Marks the field that shows the application: CsDocIdRead fills such a string field from the
// application's alias, and CsvRecreateHit stores the index of the first one in ApplCritNum.
constexpr uint16_t kApplNameMask = 0x8;

// The outcome of this thread's latest read, kept with the session it belonged to.
// CsvGetDocIdStatus compares the session pointer but does not follow it.
thread_local struct {
    const void* session = nullptr;
    CsvDocIdStatus status = CSV_DOCID_OK;
} tLast;

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// ---- Writing ----

// A name of the fixed part: at most max bytes, no control byte, no '/'.
bool NameOk(std::string_view v, size_t max) {
    // Length is checked on the unescaped name, because that is what must fit the array; the
    // escaped form can be twice as long.
    if (v.size() > max) return false;
    for (unsigned char c : v)
        if (IsControl(c) || c == '/') return false;
    return true;
}

// Writes a name so that it holds no bare '-': "A-B~C" becomes "A~mB~~C". FixedToken is the
// inverse. The table name "l" and the empty names need their own forms, which Write supplies
// before it gets here.
void PutFixed(std::string& out, std::string_view v) {
    for (char c : v) {
        if (c == '-')
            out += "~m";
        else if (c == '~')
            out += "~~";
        else
            out += c;
    }
}

template <class T>
void PutNumber(std::string& out, T v) {
    // Numbers take the escapes too because of the minus sign: -5 is written "~m5", so it does not
    // add a field when Parse splits at '-'.
    PutFixed(out, std::to_string(v));
}

// Writes one text token for TextToken to read back. The result is at least one byte long and holds
// no raw control byte except the single 0x0B that stands for an empty text.
void PutText(std::string& out, std::string_view v) {
    if (v.empty()) {
        out += kEmpty;
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (char ch : v) {
        // The unsigned value is needed for the comparison and the shifts: a signed char above 0x7F
        // would be negative and count as a control byte. 0x7F is written "~x7f", and bytes from
        // 0x80 up pass unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '~') {
            out += "~~";
        } else if (IsControl(c)) {
            out += "~x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// Views a fixed array that may lack its NUL: the length stops at cap. A null pointer gives an
// empty view.
std::string_view Bounded(const char* p, size_t cap) {
    return p != nullptr ? std::string_view(p, strnlen(p, cap)) : std::string_view();
}

// The value of field f of a document as a text; false when it cannot be written.
bool PutValue(std::string& out, const ZabFieldFixedInfo& fld, const ZabField& v) {
    char num[64];
    switch (fld.type) {
        case 'B':
            std::snprintf(num, sizeof num, "%" PRId64, v.b);
            break;
        case 'D':
            // Infinity and NaN have no form that Decimal would take back, so the whole id is
            // refused here and not at the later read.
            if (!std::isfinite(v.d)) return false;
            // Seventeen significant digits are enough to restore any double: 0.1 is written
            // 0.10000000000000001 and reads back as the same value.
            std::snprintf(num, sizeof num, "%.17g", v.d);  // the shortest form that reads back equal
            break;
        case 'I':
            std::snprintf(num, sizeof num, "%" PRId32, v.i);
            break;
        case 'N':
            std::snprintf(num, sizeof num, "%" PRId16, v.n);
            break;
        default:
            PutText(out, Bounded(v.str, static_cast<size_t>(fld.info.str.len) + 1));
            return true;
    }
    PutText(out, num);
    return true;
}

// The user id the token is bound to.
std::string_view UserOf(const _CommonServerInternalServer* s) {
    return Bounded(s->User.userid, sizeof s->User.userid);
}
std::string_view ServerNameOf(const _CommonServerInternalServer* s) {
    return Bounded(s->ServerName, sizeof s->ServerName);
}

// The 32 hex digits of the token over body; false without a key.
bool Token(const _CommonServerInternalServer* s, std::string_view body, char hex[kTokenHex + 1]) {
    // Builds label, NUL, server name, NUL, user id, NUL, body. The NULs fix where each part ends:
    // without them server "ab" with user "c" would give the same message as server "a" with user
    // "bc". Write and Parse both come through here, so any change to this layout makes ids already
    // handed out fail as forged.
    std::string msg;
    try {
        msg.reserve(sizeof kMacLabel + 300 + body.size());
        msg.append(kMacLabel, sizeof kMacLabel);  // with its NUL
        msg.append(ServerNameOf(s));
        msg += '\0';
        msg.append(UserOf(s));
        msg += '\0';
        msg.append(body);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t mac[KELKEY_MAC_LEN];
    if (KelKEY_Mac(kKeyLabel, msg.data(), msg.size(), mac) != KELKEY_OK) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    // Uses the first 16 bytes of the MAC, two digits each: byte 0xA7 at i = 0 puts 'a' in hex[0]
    // and '7' in hex[1]. The digits must stay lowercase, because HexDigit accepts no others.
    for (size_t i = 0; i < kTokenHex / 2; ++i) {
        hex[2 * i] = kHex[mac[i] >> 4];
        hex[2 * i + 1] = kHex[mac[i] & 0xF];
    }
    hex[kTokenHex] = '\0';
    return true;
}

// ---- Reading ----

// Splits at sep exactly (no run counts as one); an empty token stays empty.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    // A text with n separators gives n + 1 tokens: "a--b" gives "a", "" and "b", and an empty text
    // gives one empty token. The views point into s, so its memory must outlive the result.
    std::vector<std::string_view> out;
    size_t p = 0;
    for (;;) {
        const size_t c = s.find(sep, p);
        out.push_back(s.substr(p, c == std::string_view::npos ? std::string_view::npos : c - p));
        if (c == std::string_view::npos) break;
        p = c + 1;
    }
    return out;
}

// A fixed-part token without its escapes; nullopt when it is malformed.
std::optional<std::string> FixedToken(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        // The same bytes that NameOk refuses when writing. They are refused before unescaping, and
        // no escape of the fixed part can produce them.
        if (IsControl(c) || c == '/') return std::nullopt;
        if (c != '~') {
            out += t[i];
            continue;
        }
        // An escape needs a second character, so a '~' at the very end is malformed.
        if (++i == t.size()) return std::nullopt;
        switch (t[i]) {
            case 'm':
                out += '-';
                break;
            case '~':
                out += '~';
                break;
            case 'l':
                out += 'l';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

int HexDigit(char c) {
    // Takes lowercase digits only, which leaves one spelling for each escape and each token.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A text token without its escapes (0x0B alone: the empty text); nullopt when malformed.
std::optional<std::string> TextToken(std::string_view t) {
    // PutText does not produce an empty token, so finding one means a separator too many. Parse
    // handles the one legal case, an id without values, before it calls this.
    if (t.empty()) return std::nullopt;
    if (t.size() == 1 && t[0] == kEmpty) return std::string();
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (IsControl(c)) return std::nullopt;
        if (c != '~') {
            out += t[i];
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '~') {
            out += '~';
            // Steps over the second '~'; the loop's own increment then moves on. The hex form
            // below skips three further characters for the same reason.
            ++i;
        } else if (i + 3 < t.size() && t[i + 1] == 'x' && HexDigit(t[i + 2]) >= 0 &&
                   HexDigit(t[i + 3]) >= 0) {
            const int v = HexDigit(t[i + 2]) * 16 + HexDigit(t[i + 3]);
            // Gives each text one accepted form: "~x2d" is refused because '-' is written as
            // itself, while "~x09" is read as a tab.
            if (!IsControl(static_cast<unsigned char>(v))) return std::nullopt;  // only controls are escaped
            out += static_cast<char>(v);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A decimal number within [lo, hi]: an optional '-', then digits only.
std::optional<int64_t> Number(std::string_view t, int64_t lo, int64_t hi) {
    // Twenty characters are enough for the longest 64-bit value, -9223372036854775808.
    if (t.empty() || t.size() > 20) return std::nullopt;
    size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    // The digits are checked by hand because strtoll would also take leading blanks and a '+'.
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    const std::string s(t);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // errno catches numbers too big for 64 bits, such as 9999999999999999999, which strtoll would
    // otherwise return as its largest value.
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> Decimal(std::string_view t) {
    if (t.empty() || t.size() > 400) return std::nullopt;
    const std::string s(t);
    // The first character is checked because strtod skips leading blanks and also reads words such
    // as "inf" and "nan".
    if (std::strchr("+-.0123456789", s[0]) == nullptr) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The end pointer must reach the last byte, so "1.5x" is refused. An overflow such as 1e999
    // comes back as infinity and is refused as well.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The fields of an id after unescaping and range checks, not yet compared with a folder.
// CsDocIdRead must use it only when Parse returned CSV_DOCID_OK, since a failed parse may leave it
// partly filled.
struct Parsed {
    int64_t agid = 0, aid = 0;
    std::string table, object;
    int64_t num[9] = {};  // fields 5 to 13
    // Left without a value when the text carried an empty one; CsDocIdRead then does not touch the
    // handle's extra_info.
    std::optional<std::string> extra;
    std::vector<std::string> values;  // unescaped, in field order (fewer: no value)
};

// Works from the end inwards: cut off the token, compute it again over the remaining bytes, and
// split and convert only if both agree. In a text of 100 bytes the separator is at index 66, the
// 'h' at 67 and the digits at 68 to 99.
CsvDocIdStatus Parse(const _CommonServerInternalServer* s, std::string_view text, Parsed* p) {
    // The token first: nothing of the text is read before it is known to be ours.
    if (text.size() < kTokenLen || text[text.size() - kTokenLen] != kSep ||
        text[text.size() - kTokenLen + 1] != 'h')
        return CSV_DOCID_MALFORMED;
    const std::string_view body = text.substr(0, text.size() - kTokenLen);
    const std::string_view given = text.substr(text.size() - kTokenHex);
    for (char c : given)
        if (HexDigit(c) < 0) return CSV_DOCID_MALFORMED;
    char want[kTokenHex + 1];
    if (!Token(s, body, want)) return CSV_DOCID_NO_KEY;
    // The comparison needs exactly kTokenHex bytes on both sides. The length check at the top
    // ensures that for the given digits, and Token fills the wanted ones.
    if (!KelKEY_Equal(reinterpret_cast<const uint8_t*>(want), reinterpret_cast<const uint8_t*>(given.data()),
                      kTokenHex))
        return CSV_DOCID_FORGED;

    const size_t first = body.find(kSep);
    if (first == std::string_view::npos) return CSV_DOCID_MALFORMED;
    // Splitting comes before unescaping: a '-' inside a name is still "~m" here, so it does not
    // count as a separator.
    const std::vector<std::string_view> fixed = Split(body.substr(0, first), kFixedSep);
    if (fixed.size() != kNumFixed) return CSV_DOCID_MALFORMED;
    std::optional<std::string> f[kNumFixed];
    for (size_t i = 0; i < kNumFixed; ++i) {
        if (fixed[i].empty()) return CSV_DOCID_MALFORMED;
        // This test must come before FixedToken, which refuses 0x0B as a control byte. Only the
        // object name may use the marker.
        if (i == 3 && fixed[i] == std::string_view(&kEmpty, 1))
            f[i] = std::string();  // the marker of an empty object name
        else if (!(f[i] = FixedToken(fixed[i])))
            return CSV_DOCID_MALFORMED;
    }
    constexpr int64_t kI32Lo = std::numeric_limits<int32_t>::min(),
                      kI32Hi = std::numeric_limits<int32_t>::max();
    const auto agid = Number(*f[0], kI32Lo, kI32Hi);
    const auto aid = Number(*f[1], kI32Lo, kI32Hi);
    if (!agid || !aid) return CSV_DOCID_MALFORMED;
    p->agid = *agid;
    p->aid = *aid;
    // Field 3: "l" is the empty table name, "~l" (read as "l" above) the name l.
    p->table = fixed[2] == "l" ? std::string() : *f[2];
    p->object = *f[3];
    if (!NameOk(p->table, kTableMax) || !NameOk(p->object, kObjectMax)) return CSV_DOCID_MALFORMED;
    struct Range {
        int64_t lo, hi;
    };
    static constexpr Range kRanges[9] = {{0, UINT32_MAX},
                                         {0, UINT32_MAX},
                                         {0, UINT32_MAX},
                                         {0, UINT32_MAX},  // offsets and lengths
                                         {0, 255},
                                         {0, 255},          // note flag, compression
                                         {kI32Lo, kI32Hi},  // resource id
                                         {INT16_MIN, INT16_MAX},
                                         {INT16_MIN, INT16_MAX}};  // node ids
    // num[i] comes from token 4 + i and must lie within kRanges[i]: i = 6 reads token 10, the
    // resource id, as a signed 32-bit number. Write emits the numbers in this same order, and
    // CsDocIdRead relies on the ranges when it narrows them.
    for (size_t i = 0; i < 9; ++i) {
        const auto v = Number(*f[4 + i], kRanges[i].lo, kRanges[i].hi);
        if (!v) return CSV_DOCID_MALFORMED;
        p->num[i] = *v;
    }

    const std::vector<std::string_view> rest = Split(body.substr(first + 1), kSep);
    // The extra information and the separator after it are always there; values follow it.
    if (rest.size() < 2) return CSV_DOCID_MALFORMED;
    const auto extra = TextToken(rest[0]);
    if (!extra) return CSV_DOCID_MALFORMED;
    if (!extra->empty()) p->extra = *extra;
    // Without values the text ends with the separator after the extra information.
    if (rest.size() == 2 && rest[1].empty()) return CSV_DOCID_OK;
    for (size_t i = 1; i < rest.size(); ++i) {
        const auto v = TextToken(rest[i]);
        if (!v) return CSV_DOCID_MALFORMED;
        p->values.push_back(*v);
    }
    return CSV_DOCID_OK;
}

// Stores value token t (or no value) of field fld into v; false when it does not fit the field.
bool SetValue(const ZabFieldFixedInfo& fld, const std::string* t, ZabField* v) {
    // The types and their limits must match PutValue. A null t means the text has no value for
    // this field: numbers become 0 and strings become empty.
    switch (fld.type) {
        case 'B': {
            if (t == nullptr) return v->b = 0, true;
            const auto n = Number(*t, INT64_MIN, INT64_MAX);
            if (!n) return false;
            v->b = *n;
            return true;
        }
        case 'D': {
            if (t == nullptr) return v->d = 0, true;
            const auto d = Decimal(*t);
            if (!d) return false;
            v->d = *d;
            return true;
        }
        case 'I': {
            if (t == nullptr) return v->i = 0, true;
            const auto n = Number(*t, INT32_MIN, INT32_MAX);
            if (!n) return false;
            v->i = static_cast<int32_t>(*n);
            return true;
        }
        case 'N': {
            if (t == nullptr) return v->n = 0, true;
            const auto n = Number(*t, INT16_MIN, INT16_MAX);
            if (!n) return false;
            v->n = static_cast<int16_t>(*n);
            return true;
        }
        default: {
            // Without a buffer there is nowhere to store a value, so only an absent or empty one
            // fits.
            if (v->str == nullptr) return t == nullptr || t->empty();
            const std::string_view s = t != nullptr ? std::string_view(*t) : std::string_view();
            // A text of exactly len bytes is accepted and its NUL goes to index len. An embedded
            // NUL, possible through "~x00", is refused because the stored string would end there.
            if (s.size() > fld.info.str.len || s.find('\0') != std::string_view::npos) return false;
            if (!s.empty()) std::memcpy(v->str, s.data(), s.size());
            v->str[s.size()] = '\0';
            return true;
        }
    }
}

// Records the outcome and hands it back, so that callers can return it in one statement.
// CsDocIdRead uses it for success too, which replaces the status of an earlier failure.
CsvDocIdStatus Fail(const _CommonServerInternalServer* s, CsvDocIdStatus st) {
    tLast.session = s;
    tLast.status = st;
    return st;
}

}  // namespace

// ======== Writing and reading the text ========

namespace {

// Builds the whole id in pOut, in the order Parse expects. When pObjName is given, it takes the
// place of the table name and the four Obj numbers take the place of the handle's offsets and
// lengths; the object name still comes from the handle. After a false return pOut may hold part of
// a text and must not be used.
bool Write(_CommonServerInternalServer* pServer, const ZabApplGroup* pApplGroup, const ZabAppl* pAppl,
           const ZabDoc* pADoc, const char* pObjName, unsigned long ObjOff, unsigned long ObjLen,
           unsigned long ObjCompOff, unsigned long ObjCompLen, CsvBool IncludeFlds, std::string* pOut) {
    if (pServer == nullptr || pApplGroup == nullptr || pAppl == nullptr || pADoc == nullptr ||
        pADoc->handle == nullptr)
        return false;
    // A document a search exit made has no identity of its own on the server.
    static constexpr unsigned char kExitMark[4] = {0x04, 0x03, 0x02, 0x01};
    // Tested even when pObjName replaces the table name, since NameOk then does not look at the
    // document's own.
    if (std::memcmp(pADoc->table_name, kExitMark, sizeof kExitMark) == 0) return false;
    const ZabDocHandle& h = *pADoc->handle;
    const bool obj = pObjName != nullptr;
    const std::string_view table =
        obj ? std::string_view(pObjName) : Bounded(pADoc->table_name, kTableMax + 1);
    // One byte more than the limit is read on purpose: an array filled without a NUL gives a
    // length of kObjectMax + 1, which NameOk refuses, where a shorter view would silently cut the
    // name.
    const std::string_view name = Bounded(h.name, kObjectMax + 1);
    if (!NameOk(table, kTableMax) || !NameOk(name, kObjectMax)) return false;
    // The caller's four numbers stand for an object inside the document; they must fit the fields.
    if (obj &&
        (ObjOff > UINT32_MAX || ObjLen > UINT32_MAX || ObjCompOff > UINT32_MAX || ObjCompLen > UINT32_MAX))
        return false;
    try {
        std::string& out = *pOut;
        out.clear();
        PutNumber(out, pApplGroup->agid);
        out += kFixedSep;
        PutNumber(out, pAppl->aid);
        out += kFixedSep;
        if (table.empty())
            out += 'l';
        else if (table == "l")
            out += "~l";
        else
            PutFixed(out, table);
        out += kFixedSep;
        if (name.empty())
            out += kEmpty;
        else
            PutFixed(out, name);
        const uint64_t nums[4] = {obj ? ObjOff : h.off, obj ? ObjLen : h.len, obj ? ObjCompOff : h.comp_off,
                                  obj ? ObjCompLen : h.comp_len};
        for (uint64_t n : nums) {
            out += kFixedSep;
            PutNumber(out, n);
        }
        out += kFixedSep;
        // The flag is derived from the application group and not from the document; reading puts
        // it into the handle's annot.
        PutNumber(out, pApplGroup->ann_type == 'Y' ? 89 : 85);
        out += kFixedSep;
        // Going through unsigned char keeps the number within 0 to 255, the range Parse accepts
        // for it.
        PutNumber(out, static_cast<unsigned>(static_cast<unsigned char>(h.comp_type)));
        out += kFixedSep;
        PutNumber(out, h.rid);
        out += kFixedSep;
        PutNumber(out, static_cast<int>(h.pri_nid));
        out += kFixedSep;
        PutNumber(out, static_cast<int>(h.sec_nid));
        out += kSep;
        PutText(out, h.extra_info != nullptr ? std::string_view(h.extra_info) : std::string_view());
        out += kSep;
        // Without values the body ends right after the separator above. With three values, two
        // more separators are added, because each one but the first is preceded by its own.
        if (IncludeFlds && pApplGroup->flds_num > 0 && pApplGroup->flds != nullptr &&
            pADoc->flds != nullptr) {
            for (ZabIndex f = 0; f < pApplGroup->flds_num; ++f) {
                if (f > 0) out += kSep;
                if (!PutValue(out, pApplGroup->flds[f], pADoc->flds[f])) return false;
            }
        }
        char hex[kTokenHex + 1];
        // The token must be computed before its own separator and 'h' are appended, since Parse
        // computes it over the bytes in front of them.
        if (!Token(pServer, out, hex)) return false;
        out += kSep;
        out += 'h';
        out += hex;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

CsvNum CsDocIdWrite(_CommonServerInternalServer* pServer, const ZabApplGroup* pApplGroup,
                    const ZabAppl* pAppl, const ZabDoc* pADoc, const char* pObjName, unsigned long ObjOff,
                    unsigned long ObjLen, unsigned long ObjCompOff, unsigned long ObjCompLen,
                    CsvBool IncludeFlds, char* pBuffer, size_t BufSize) {
    // The text is built in full before pBuffer is touched, so a failure leaves the buffer
    // unchanged. The result counts the NUL: a text of 200 bytes returns 201, and 0 means failure.
    // With a null pBuffer the call only measures.
    std::string text;
    if (!Write(pServer, pApplGroup, pAppl, pADoc, pObjName, ObjOff, ObjLen, ObjCompOff, ObjCompLen,
               IncludeFlds, &text) ||
        text.size() >= static_cast<size_t>(std::numeric_limits<CsvNum>::max()))
        return 0;
    if (pBuffer != nullptr) {
        if (BufSize < text.size() + 1) return 0;
        std::memcpy(pBuffer, text.c_str(), text.size() + 1);
    }
    return static_cast<CsvNum>(text.size() + 1);
}

CsvDocIdStatus CsDocIdRead(_CommonServerInternalServer* pServer, const ZabFolder* pZabFolder,
                           const char* pText, CsvBool IncludeFlds, uint32_t HitBytes, ZabDoc** ppADoc,
                           CsvNum* pApplGroupNum, CsvBool* pWithValues) {
    *ppADoc = nullptr;
    if (pServer == nullptr || pText == nullptr) return Fail(pServer, CSV_DOCID_MALFORMED);
    // Goes from text to document in three stages: Parse checks the text itself, the folder must
    // contain the application group and application it names, and only then is a document
    // allocated and filled. On success the document belongs to the caller; on failure it is freed
    // here and *ppADoc stays null.
    Parsed p;
    CsvDocIdStatus st;
    try {
        st = Parse(pServer, pText, &p);
    } catch (const std::bad_alloc&) {
        st = CSV_DOCID_FAILED;
    }
    if (st != CSV_DOCID_OK) return Fail(pServer, st);

    if (pZabFolder == nullptr || pZabFolder->appl_grps == nullptr)
        return Fail(pServer, CSV_DOCID_NOT_IN_FOLDER);
    ZabApplGroup* ag = nullptr;
    CsvNum agNum = -1;
    for (ZabIndex g = 0; g < pZabFolder->appl_grp_num; ++g) {
        // The first group with this id is taken, and the application is looked up in that group
        // only. The index is handed out because CsvRecreateHit finds the group by position.
        if (pZabFolder->appl_grps[g].agid == p.agid) {
            ag = &pZabFolder->appl_grps[g];
            agNum = static_cast<CsvNum>(g);
            break;
        }
    }
    const ZabAppl* appl = nullptr;
    if (ag != nullptr && ag->appls != nullptr) {
        for (ZabIndex a = 0; a < ag->appl_num; ++a)
            if (ag->appls[a].aid == p.aid) {
                appl = &ag->appls[a];
                break;
            }
    }
    if (appl == nullptr) return Fail(pServer, CSV_DOCID_NOT_IN_FOLDER);
    // More values than fields cannot be placed. Fewer are accepted, and SetValue gives the
    // remaining fields their zero or empty value.
    if (IncludeFlds && p.values.size() > ag->flds_num) return Fail(pServer, CSV_DOCID_MALFORMED);

    ZabDoc* doc = nullptr;
    if (ZabCS_DocAllocate(ag, &doc, HitBytes, ZAB_DOC_ALLOC_METHOD_CREATE) != ZABCS_OKAY || doc == nullptr ||
        doc->handle == nullptr) {
        ZabCS_DocFree(ag, doc);
        return Fail(pServer, CSV_DOCID_FAILED);
    }
    // Both names fit with their NUL because Parse has checked them against kTableMax and
    // kObjectMax.
    std::memcpy(doc->table_name, p.table.data(), p.table.size());
    doc->table_name[p.table.size()] = '\0';
    ZabDocHandle& h = *doc->handle;
    std::memcpy(h.name, p.object.data(), p.object.size());
    h.name[p.object.size()] = '\0';
    h.off = static_cast<uint32_t>(p.num[0]);
    h.len = static_cast<uint32_t>(p.num[1]);
    h.comp_off = static_cast<uint32_t>(p.num[2]);
    h.comp_len = static_cast<uint32_t>(p.num[3]);
    h.annot = static_cast<ZabAnnType>(p.num[4]);
    h.comp_type = static_cast<ZabCompressType>(p.num[5]);
    h.rid = static_cast<ZabRid>(p.num[6]);
    h.pri_nid = static_cast<ZabNid>(p.num[7]);
    h.sec_nid = static_cast<ZabNid>(p.num[8]);
    if (p.extra) {
        h.extra_info = strdup(p.extra->c_str());
        if (h.extra_info == nullptr) {
            ZabCS_DocFree(ag, doc);
            return Fail(pServer, CSV_DOCID_FAILED);
        }
    }
    if (doc->flds != nullptr) {
        for (ZabIndex f = 0; f < ag->flds_num; ++f) {
            const ZabFieldFixedInfo& fld = ag->flds[f];
            const std::string* t = IncludeFlds && f < p.values.size() ? &p.values[f] : nullptr;
            std::string alias;
            // For a marked string field the application's alias replaces whatever the text
            // carried, and it does so even when values were not asked for. alias lives in this
            // loop pass, long enough for SetValue to copy it.
            if (fld.type != 'B' && fld.type != 'D' && fld.type != 'I' && fld.type != 'N' &&
                (fld.mask & kApplNameMask) != 0 && appl->alias.str != nullptr && appl->alias.str[0] != '\0') {
                alias = appl->alias.str;
                t = &alias;
            }
            if (!SetValue(fld, t, &doc->flds[f])) {
                ZabCS_DocFree(ag, doc);
                return Fail(pServer, CSV_DOCID_MALFORMED);
            }
        }
    }
    *ppADoc = doc;
    if (pApplGroupNum != nullptr) *pApplGroupNum = agNum;
    // TRUE needs one value for each field of the group. With 5 fields and 3 values the document is
    // still returned, but this is FALSE and CsvRestoreHitFromBuffer marks the hit.
    if (pWithValues != nullptr) *pWithValues = IncludeFlds && p.values.size() == ag->flds_num ? TRUE : FALSE;
    return Fail(pServer, CSV_DOCID_OK);
}

CsvDocIdStatus CsvGetDocIdStatus(CsvServer* pCsvServer) {
    const _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    // Gives CSV_DOCID_OK when this thread's latest read was for another session or there was none,
    // so ask on the same thread right after the failed call.
    return s != nullptr && tLast.session == s ? tLast.status : CSV_DOCID_OK;
}

// ======== Hits ========

CsvNum CsvSaveHitInBuffer(CsvServer* pCsvServer, CsvFolder* /*pCsvFolder*/, CsvHit* pCsvHit, char* pObjName,
                          unsigned long ObjOff, unsigned long ObjLen, unsigned long ObjCompOff,
                          unsigned long ObjCompLen, char* pBuffer, CsvBool IncludeFlds) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    _CommonServerInternalHit* h = CsHitOf(pCsvHit);
    if (s == nullptr || h == nullptr || h->ExitDoc) return 0;
    // The first call measures and the second writes. The function takes no buffer size, so pBuffer
    // must have room for the count that a call with a null pBuffer returns for the same arguments.
    const CsvNum n = CsDocIdWrite(s, h->pApplGroup, h->pAppl, h->pADoc, pObjName, ObjOff, ObjLen, ObjCompOff,
                                  ObjCompLen, IncludeFlds, nullptr, 0);
    if (n <= 0 || pBuffer == nullptr) return n;
    return CsDocIdWrite(s, h->pApplGroup, h->pAppl, h->pADoc, pObjName, ObjOff, ObjLen, ObjCompOff,
                        ObjCompLen, IncludeFlds, pBuffer, static_cast<size_t>(n));
}

CsvHit* CsvRecreateHit(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                       ZabDoc* pADoc, CsvNum ApplGroupNum, CsvNum hit_location) {
    if (pServer == nullptr || pFolder == nullptr || pFolder->pZabFolder == nullptr || pADoc == nullptr)
        return nullptr;
    ZabFolder* zf = pFolder->pZabFolder;
    if (ApplGroupNum < 0 || ApplGroupNum >= static_cast<CsvNum>(zf->appl_grp_num) || zf->appl_grps == nullptr)
        return nullptr;
    ZabApplGroup* ag = &zf->appl_grps[ApplGroupNum];
    // InsertDocIntoHitlist receives only the session, the document and a position, so the folder,
    // the group and the append state are set on the session first. When this function returns
    // null, the caller still has to free the document.
    pServer->pFolderCallback = pFolder;
    pServer->pCallbackApplGroup = ag;
    pServer->CallbackAg = ApplGroupNum;
    // -1 means that no field of the group carries the application-name bit.
    pServer->ApplCritNum = -1;
    for (ZabIndex f = 0; ag->flds != nullptr && f < ag->flds_num; ++f) {
        if ((ag->flds[f].mask & kApplNameMask) != 0) {
            pServer->ApplCritNum = static_cast<int32_t>(f);
            break;
        }
    }
    pServer->AppendToHitlist = FALSE;
    pServer->NumAppendedHits = 0;
    pServer->pSearchFolderCallback = nullptr;
    return InsertDocIntoHitlist(pServer, pADoc, hit_location);
}

CsvHit* CsvRestoreHitFromBuffer(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pBuffer,
                                CsvBool IncludeFlds) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    auto* node =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    if (s == nullptr) return nullptr;
    if (node == nullptr || node->pZabFolder == nullptr) {
        Fail(s, CSV_DOCID_NOT_IN_FOLDER);
        return nullptr;
    }
    ZabDoc* doc = nullptr;
    CsvNum ag = -1;
    CsvBool withValues = FALSE;
    // The read comes before any change to the hit list, so a bad text leaves the list as it was.
    // CsDocIdRead has already recorded the status by then.
    if (CsDocIdRead(s, node->pZabFolder, pBuffer, IncludeFlds, CS_HIT_BYTES, &doc, &ag, &withValues) !=
        CSV_DOCID_OK)
        return nullptr;
    // The hits the list held go to its saved chain rather than away: a caller may hold several
    // restored hits at once, and the folder's close frees them with the rest.
    if (_CommonServerInternalHitInfo* info = CsGetHitInfo(s, node);
        info != nullptr && info->pHitFirst != nullptr) {
        // Appends the current chain to the saved one: with A-B saved and C current the result is
        // A-B-C, and the current list is empty with a count of 0. An empty saved chain simply
        // starts at the current first hit.
        if (info->pHitLastSaved == nullptr) {
            info->pHitFirstSaved = info->pHitFirst;
        } else {
            info->pHitLastSaved->pNext = info->pHitFirst;
            info->pHitFirst->pPrev = info->pHitLastSaved;
        }
        info->pHitLastSaved = info->pHitLast;
        info->NumHitsSaved += info->NumHits;
        info->pHitFirst = info->pHitLast = nullptr;
        info->NumHits = 0;
    }
    CsvHit* hit = CsvRecreateHit(s, node, doc, ag, 0);
    if (hit == nullptr) {
        // No hit took the document over, so it is freed here with the group it was allocated for.
        ZabCS_DocFree(&node->pZabFolder->appl_grps[ag], doc);
        Fail(s, CSV_DOCID_FAILED);
        return nullptr;
    }
    // Marks a hit whose fields were not all filled from the text, so that their zero or empty
    // values can be told from real ones.
    if (!withValues) hit->ReservedLong = CS_HIT_WITHOUT_VALUES;
    return hit;
}
