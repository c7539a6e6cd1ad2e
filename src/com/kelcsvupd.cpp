// Index update of a hit: new text values for fields of the hit's document are converted into the
// fields' stored forms (dates with the search's rules, the today shorthand included), old and new
// record go to the server in one update request, and on success the new record takes the old hit's
// place in the hit list. A refused value changes nothing and sends nothing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelcsdoc.h"
#include "kelcsload.h"
#include "kelcsvp.h"
#include "keldate.h"
#include "kelos.h"

namespace {

using Server = _CommonServerInternalServer;
using Hit = _CommonServerInternalHit;

constexpr ZabIndex kNoField = 0xFFFF;
constexpr size_t kSubText = 256;  // one text insert slot of the substitution buffer
constexpr size_t kValueOff = 0, kLowOff = 256, kHighOff = 512, kNumOff = 768;

bool IsDateQual(unsigned char q) {
    return q == 'D' || q == 'T' || q == 'C' || q == 'Z';
}

// Where a result's inserts live: the session's buffer, or the thread's own before a logon made one.
char* SubsArea(Server* s) {
    alignas(16) thread_local char own[CSV_SAVED_SUBS_SIZE];
    return s->pSavedSubs != nullptr ? s->pSavedSubs : own;
}

CsvRtn Result(Server* s, CsvRC rc, CsvMsgID id) {
    CsvRtn r{};
    r.RC = rc;
    r.Msg.ID = id;
    r.Msg.pMsgData = s->MsgSubs;
    return r;
}

// Copies text into a 256-byte slot, cut to 255 bytes on a character boundary.
char* TextSlot(Server* s, size_t off, const char* text) {
    char* slot = SubsArea(s) + off;
    const char* t = text != nullptr ? text : "";
    size_t len = 0;
    for (const char* p = t; *p != '\0';) {
        const char* next = ZabOS_NextChar(p);
        if (next <= p) next = p + 1;
        const size_t step = static_cast<size_t>(next - p);
        if (len + step > kSubText - 1) break;
        len += step;
        p = next;
    }
    std::memcpy(slot, t, len);
    slot[len] = '\0';
    return slot;
}

void Insert(Server* s, int n, void* data, CsvDataType type) {
    s->MsgSubs[n].pData = data;
    s->MsgSubs[n].Type = type;
}

// A number insert kept in the buffer behind the text slots.
template <class T>
void NumberInsert(Server* s, int n, T v, CsvDataType type) {
    char* at = SubsArea(s) + kNumOff + 16 * static_cast<size_t>(n);
    std::memcpy(at, &v, sizeof v);
    Insert(s, n, at, type);
}

void Constant(Server* s, int n, long v) {
    Insert(s, n, reinterpret_cast<void*>(static_cast<intptr_t>(v)), CSV_CONSTANT);
}

// The folder field that maps to group field f of group ag; -1 when none does.
int CritOf(const ZabFolder* zf, CsvNum ag, ZabIndex f) {
    if (zf->appl_flds == nullptr || zf->appl_flds[ag] == nullptr) return -1;
    for (ZabIndex k = 0; k < zf->flds_num; ++k)
        if (zf->appl_flds[ag][k].ag_fld == f) return static_cast<int>(k);
    return -1;
}

ZabIndex FieldOf(const ZabFolder* zf, CsvNum ag, CsvNum crit) {
    if (zf->appl_flds == nullptr || zf->appl_flds[ag] == nullptr) return kNoField;
    return zf->appl_flds[ag][crit].ag_fld;
}

void Fold(char* s, unsigned char s_case) {
    for (; *s != '\0'; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (s_case == 'L') *s = static_cast<char>(std::tolower(c));
        if (s_case == 'U') *s = static_cast<char>(std::toupper(c));
    }
}

// Text after a number: only white space is left.
bool OnlySpace(const char* p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// A decimal number of v, the whole text (white space after it when trailing is true); false when
// it has other text or does not fit [lo, hi].
bool ReadInt(const char* v, bool trailing, int64_t lo, int64_t hi, int64_t* out) {
    errno = 0;
    char* end = nullptr;
    const int64_t n = ZabOS_strtol64(v, &end, 10);
    if (errno == ERANGE || n < lo || n > hi) return false;
    if (trailing ? !OnlySpace(end) : *end != '\0') return false;
    *out = n;
    return true;
}

bool ReadDouble(const char* v, bool trailing, double* out) {
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (errno == ERANGE) return false;
    if (trailing ? !OnlySpace(end) : *end != '\0') return false;
    *out = d;
    return true;
}

// The date range of v by the field's formats and default; false when neither reading succeeds.
bool ReadDate(const char* v, const ZabFieldDateInfo& di, const char* shorthandFmt, unsigned char qual,
              int64_t* low, int64_t* high) {
    ZabDateType lo = 0, hi = 0;
    if (ZabDate_StringToDate(v, di.dspl_fmt, static_cast<ZabDateQual>(qual), &lo, &hi) != 0) {
        char copy[1024];
        if (std::strlen(v) >= sizeof copy) return false;
        std::strcpy(copy, v);
        char fmt[sizeof di.def_fmt];
        std::memcpy(fmt, shorthandFmt, sizeof fmt);
        fmt[sizeof fmt - 1] = '\0';
        CsvDateType a = 0, b = 0;
        if (CsTryShorthandForToday(copy, static_cast<char>(di.def), static_cast<char>(qual), fmt, &a, &b) !=
            0)
            return false;
        lo = a;
        hi = b;
    }
    *low = lo;
    *high = hi;
    return true;
}

// Stores a date's low end into a field of type t; false when it does not fit.
bool StoreDate(ZabField* v, unsigned char t, int64_t low) {
    if (low <= 1) low = 1;
    if (t == 'B') {
        v->b = low;
    } else if (t == 'I') {
        if (low > INT32_MAX) return false;
        v->i = static_cast<int32_t>(low);
    } else {
        if (low > INT16_MAX) return false;
        v->n = static_cast<int16_t>(low);
    }
    return true;
}

// The old record's value of group field f copied into the new record.
void CopyValue(const ZabFieldFixedInfo& fld, const ZabField& from, ZabField* to) {
    switch (fld.type) {
        case 'B':
            to->b = from.b;
            break;
        case 'D':
            to->d = from.d;
            break;
        case 'I':
            to->i = from.i;
            break;
        case 'N':
            to->n = from.n;
            break;
        default:
            if (to->str != nullptr) {
                const char* t = from.str != nullptr ? from.str : "";
                const size_t n = strnlen(t, fld.info.str.len);
                std::memcpy(to->str, t, n);
                to->str[n] = '\0';
            }
            break;
    }
}

bool IsExit(const Hit* h) {
    static constexpr unsigned char kMark[4] = {0x04, 0x03, 0x02, 0x01};
    return h->ExitDoc || std::memcmp(h->pADoc->table_name, kMark, sizeof kMark) == 0;
}

// The checks and the new record both operations start with; null with the result set otherwise.
ZabDoc* Begin(Server* s, CsvFolder* pCsvFolder, CsvHit** ppCsvHit, CsvRtn* r) {
    *r = Result(s, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE);
    auto* node = static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved);
    Hit* h = CsHitOf(*ppCsvHit);
    if (node == nullptr || node->pZabFolder == nullptr || h == nullptr || h->pADoc == nullptr ||
        h->pApplGroup == nullptr || h->Ag < 0 ||
        h->Ag >= static_cast<int32_t>(node->pZabFolder->appl_grp_num)) {
        *r = Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NO_MESSAGE);
        return nullptr;
    }
    if (IsExit(h)) {
        *r = Result(s, CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION);
        return nullptr;
    }
    // A hit restored without its values would send empty values for every field not named.
    if (h->UserHit.ReservedLong == CS_HIT_WITHOUT_VALUES) {
        *r = Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NO_VALUES_SPECIFIED);
        return nullptr;
    }
    ZabDoc* d = nullptr;
    const ZabCS rc = ZabCS_DocAllocate(h->pApplGroup, &d, CS_HIT_BYTES, ZAB_DOC_ALLOC_METHOD_CREATE);
    if (rc != ZABCS_OKAY || d == nullptr || d->handle == nullptr) {
        ZabCS_DocFree(h->pApplGroup, d);
        *r = CsConvertReturnCode(s, rc != ZABCS_OKAY ? rc : ZABCS_MEMORY, ACTIVITY_DOC_ALLOCATE);
        return nullptr;
    }
    // The new record begins as a copy of the old one; the old hit keeps all it owns, so that a
    // refusal or a failed request leaves it whole.
    const ZabDoc* o = h->pADoc;
    *d->handle = *o->handle;
    d->handle->extra_info = nullptr;
    if (o->handle->extra_info != nullptr &&
        (d->handle->extra_info = strdup(o->handle->extra_info)) == nullptr) {
        ZabCS_DocFree(h->pApplGroup, d);
        *r = CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_DOC_ALLOCATE);
        return nullptr;
    }
    std::memcpy(d->table_name, o->table_name, sizeof d->table_name);
    d->location = o->location;
    if (o->flds != nullptr && d->flds != nullptr)
        for (ZabIndex f = 0; f < h->pApplGroup->flds_num; ++f)
            CopyValue(h->pApplGroup->flds[f], o->flds[f], &d->flds[f]);
    return d;
}

// The 0-based position of the hit in the session's list; a hit that a later restore moved to the
// saved chain comes back to the end of the list first.
CsvNum PositionOf(Server* s, _CommonServerInternalFolder* node, Hit* h) {
    _CommonServerInternalHitInfo* info = CsAllocateHitInfo(s, node);
    if (info == nullptr) return 0;
    CsvNum p = 0;
    for (Hit* x = info->pHitFirst; x != nullptr; x = x->pNext, ++p)
        if (x == h) return p;
    for (Hit* x = info->pHitFirstSaved; x != nullptr; x = x->pNext) {
        if (x != h) continue;
        (x->pPrev != nullptr ? x->pPrev->pNext : info->pHitFirstSaved) = x->pNext;
        (x->pNext != nullptr ? x->pNext->pPrev : info->pHitLastSaved) = x->pPrev;
        if (info->NumHitsSaved > 0) --info->NumHitsSaved;
        x->pNext = nullptr;
        x->pPrev = info->pHitLast;
        (info->pHitLast != nullptr ? info->pHitLast->pNext : info->pHitFirst) = x;
        info->pHitLast = x;
        ++info->NumHits;
        return p;
    }
    return p;
}

// Sends the update and puts the new record in the old hit's place.
CsvRtn Finish(Server* s, CsvFolder* pCsvFolder, CsvHit** ppCsvHit, ZabDoc* d) {
    auto* node = static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved);
    Hit* h = CsHitOf(*ppCsvHit);
    ZabApplGroup* g = h->pApplGroup;
    const ZabCS rc = ZabCS_DocUpdate(&s->Server, g, h->pADoc, d);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_DOC_UPDATE);
    if (rc != ZABCS_OKAY) {
        ZabCS_DocFree(g, d);
        return r;
    }
    const CsvNum pos = PositionOf(s, node, h);
    void* user = h->UserHit.pUserData;
    const CsvNum ag = h->Ag;
    CsDeleteHit(s, node, h);
    CsvHit* n = CsvRecreateHit(s, node, d, ag, pos);
    if (n == nullptr) {
        ZabCS_DocFree(g, d);
        *ppCsvHit = nullptr;
        return Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NOT_ENOUGH_MEMORY);
    }
    n->pUserData = user;
    *ppCsvHit = n;
    return r;
}

// Refuses the value of entry k: its index, the message and the two first inserts.
CsvRtn Refuse(Server* s, int k, int* pErrorNum, CsvMsgID id, const char* v, const ZabFieldFixedInfo& fld) {
    if (pErrorNum != nullptr) *pErrorNum = k;
    Insert(s, 0, TextSlot(s, kValueOff, v), CSV_STRING);
    Insert(s, 1, const_cast<char*>(fld.db_name), CSV_STRING);
    return Result(s, CSV_RC_MISC_ERROR, id);
}

// Converts v into group field f of the new record; OKAY or the refusal.
CsvRtn UpdateValue(Server* s, const ZabFolder* zf, CsvNum ag, const ZabApplGroup* g, ZabIndex f,
                   const char* v, int k, int* pErrorNum, ZabDoc* d) {
    const ZabFieldFixedInfo& F = g->flds[f];
    const int c = CritOf(zf, ag, f);
    // A field no criterion maps to has neither formats nor limits to read it by.
    if (c < 0 || zf->flds == nullptr) {
        if (pErrorNum != nullptr) *pErrorNum = k;
        return Result(s, CSV_RC_DATA_CONVERSION_ERROR, CSV_MSG_DATA_CONVERSION_ERROR);
    }
    const ZabFieldTypeInfo& ci = zf->flds[c].id_info.info;
    ZabField* out = &d->flds[f];
    const unsigned char t = static_cast<unsigned char>(F.type);
    if (IsDateQual(static_cast<unsigned char>(F.qual)) && (t == 'I' || t == 'N' || t == 'B')) {
        const ZabFieldDateInfo& di = t == 'B' ? ci.b.qual.date : ci.i.qual.date;
        const int64_t min = t == 'B' ? ci.b.min : ci.i.min;
        const int64_t max = t == 'B' ? ci.b.max : ci.i.max;
        int64_t low = 0, high = 0;
        if (ReadDate(v, di, di.def_fmt, static_cast<unsigned char>(F.qual), &low, &high) && low >= min &&
            high <= max && StoreDate(out, t, low))
            return Result(s, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE);
        CsvRtn r = Refuse(s, k, pErrorNum, CSV_MSG_INVALID_DATE, v, F);
        char text[ZABDATE_STRING_SIZE];
        const int64_t lim[2] = {min < 1 ? 1 : min, max < 1 ? 1 : max};
        const size_t off[2] = {kLowOff, kHighOff};
        for (int i = 0; i < 2; ++i) {
            const char* shown =
                ZabDate_DateToString(text, lim[i], di.def_fmt, static_cast<ZabDateQual>(F.qual));
            Insert(s, 2 + i, TextSlot(s, off[i], shown != nullptr ? shown : ""), CSV_STRING);
        }
        return r;
    }
    int64_t n = 0;
    switch (t) {
        case 'B':
            if (ReadInt(v, true, INT64_MIN, INT64_MAX, &n)) {
                out->b = n;
                break;
            } else {
                CsvRtn r = Refuse(s, k, pErrorNum, CSV_MSG_INVALID_INTEGER, v, F);
                NumberInsert<int64_t>(s, 2, ci.b.min, CSV_BIGINT);
                NumberInsert<int64_t>(s, 3, ci.b.max, CSV_BIGINT);
                return r;
            }
        case 'D': {
            double x = 0;
            if (ReadDouble(v, true, &x)) {
                out->d = x;
                break;
            }
            CsvRtn r = Refuse(s, k, pErrorNum, CSV_MSG_INVALID_DECIMAL, v, F);
            NumberInsert<double>(s, 2, ci.d.min, CSV_DOUBLE);
            NumberInsert<double>(s, 3, ci.d.max, CSV_DOUBLE);
            Constant(s, 4, ci.d.right);
            r.Msg.NumDecPoints = ci.d.right;
            return r;
        }
        case 'I':
        case 'N': {
            const bool i = t == 'I';
            if (ReadInt(v, true, i ? INT32_MIN : INT16_MIN, i ? INT32_MAX : INT16_MAX, &n)) {
                if (i)
                    out->i = static_cast<int32_t>(n);
                else
                    out->n = static_cast<int16_t>(n);
                break;
            }
            CsvRtn r = Refuse(s, k, pErrorNum, CSV_MSG_INVALID_INTEGER, v, F);
            if (i) {
                NumberInsert<long>(s, 2, ci.i.min, CSV_LONG);
                NumberInsert<long>(s, 3, ci.i.max, CSV_LONG);
            } else {
                NumberInsert<int16_t>(s, 2, static_cast<int16_t>(ci.n.min), CSV_SHORT);
                NumberInsert<int16_t>(s, 3, static_cast<int16_t>(ci.n.max), CSV_SHORT);
            }
            return r;
        }
        default: {
            if (std::strlen(v) > F.info.str.len || out->str == nullptr) {
                CsvRtn r = Refuse(s, k, pErrorNum, CSV_MSG_TOO_MANY_VALUE_CHARS, v, F);
                Constant(s, 2, F.info.str.len);
                return r;
            }
            std::strcpy(out->str, v);
            Fold(out->str, static_cast<unsigned char>(F.info.str.s_case));
            break;
        }
    }
    return Result(s, CSV_RC_OKAY, CSV_MSG_NO_MESSAGE);
}

// Converts v for folder criterion c into group field m of the new record; false when refused.
bool ChangeValue(const ZabFolder* zf, const CsvFolder* cf, CsvNum c, const ZabFieldFixedInfo& M,
                 const char* v, ZabField* out) {
    const ZabFieldInfo& C = zf->flds[c];
    const ZabFieldTypeInfo& ci = C.id_info.info;
    const auto t = static_cast<unsigned char>(C.type);
    const auto mt = static_cast<unsigned char>(M.type);
    // The criterion's type chooses the conversion; the group field must hold that kind of value.
    const bool numeric = t == 'B' || t == 'D' || t == 'I' || t == 'N';
    if (numeric ? mt != t : (mt == 'B' || mt == 'D' || mt == 'I' || mt == 'N')) return false;
    if (IsDateQual(static_cast<unsigned char>(C.qual)) && (t == 'B' || t == 'I' || t == 'N')) {
        const ZabFieldDateInfo& di = t == 'B' ? ci.b.qual.date : ci.i.qual.date;
        int64_t low = 0, high = 0;
        return ReadDate(v, di, di.dspl_fmt, static_cast<unsigned char>(C.qual), &low, &high) &&
               StoreDate(out, t, low);
    }
    int64_t n = 0;
    switch (t) {
        case 'B':
            if (!ReadInt(v, false, INT64_MIN, INT64_MAX, &n)) return false;
            out->b = n;
            return true;
        case 'D':
            return ReadDouble(v, false, &out->d);
        case 'I':
            if (!ReadInt(v, false, INT32_MIN, INT32_MAX, &n)) return false;
            out->i = static_cast<int32_t>(n);
            return true;
        case 'N':
            if (!ReadInt(v, false, INT16_MIN, INT16_MAX, &n)) return false;
            out->n = static_cast<int16_t>(n);
            return true;
        default: {
            const size_t len = std::strlen(v);
            if (len > static_cast<size_t>(cf->Crit[c].MaxEntryChars) || len > M.info.str.len ||
                out->str == nullptr)
                return false;
            std::strcpy(out->str, v);
            Fold(out->str, static_cast<unsigned char>(M.info.str.s_case));
            return true;
        }
    }
}

}  // namespace

CsvRtn CsvUpdateDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit** ppCsvHit, int Num_Fields,
                    int* Field_Nums, char** ppField_Values, int* pErrorNum) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    if (pCsvFolder == nullptr || ppCsvHit == nullptr || Num_Fields < 0 ||
        (Num_Fields > 0 && (Field_Nums == nullptr || ppField_Values == nullptr)))
        return Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NO_MESSAGE);
    CsvRtn r;
    ZabDoc* d = Begin(s, pCsvFolder, ppCsvHit, &r);
    if (d == nullptr) return r;
    Hit* h = CsHitOf(*ppCsvHit);
    const ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved)->pZabFolder;
    for (int k = 0; k < Num_Fields; ++k) {
        const int f = Field_Nums[k];
        const char* v = ppField_Values[k] != nullptr ? ppField_Values[k] : "";
        if (f < 0 || f >= static_cast<int>(h->pApplGroup->flds_num) || d->flds == nullptr) {
            if (pErrorNum != nullptr) *pErrorNum = k;
            r = Result(s, CSV_RC_DATA_CONVERSION_ERROR, CSV_MSG_DATA_CONVERSION_ERROR);
        } else {
            r = UpdateValue(s, zf, h->Ag, h->pApplGroup, static_cast<ZabIndex>(f), v, k, pErrorNum, d);
        }
        if (r.RC != CSV_RC_OKAY) {
            ZabCS_DocFree(h->pApplGroup, d);
            return r;
        }
    }
    return Finish(s, pCsvFolder, ppCsvHit, d);
}

CsvRtn CsvChangeCritValueInHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit** ppCsvHit,
                               CsvNum CritNum, char* pNewValue) {
    Server* s = CsServerOf(pCsvServer);
    if (s == nullptr) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    if (pCsvFolder == nullptr || ppCsvHit == nullptr) return Result(s, CSV_RC_MISC_ERROR, CSV_MSG_NO_MESSAGE);
    CsvRtn r;
    ZabDoc* d = Begin(s, pCsvFolder, ppCsvHit, &r);
    if (d == nullptr) return r;
    Hit* h = CsHitOf(*ppCsvHit);
    const ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved)->pZabFolder;
    const CsvNum numCrit =
        std::min<CsvNum>(pCsvFolder->NumCrit, std::min<CsvNum>(zf->flds_num, CSV_MAX_CRITS));
    const char* v = pNewValue != nullptr ? pNewValue : "";
    bool ok = CritNum >= 0 && CritNum < numCrit && zf->flds != nullptr;
    for (CsvNum k = 0; ok && k < numCrit; ++k) {
        if (k != CritNum) continue;  // the other fields keep the old record's values
        const ZabIndex m = FieldOf(zf, h->Ag, k);
        if (m == kNoField) continue;
        ok = m < h->pApplGroup->flds_num && d->flds != nullptr &&
             ChangeValue(zf, pCsvFolder, k, h->pApplGroup->flds[m], v, &d->flds[m]);
    }
    if (!ok) {
        ZabCS_DocFree(h->pApplGroup, d);
        return Result(s, CSV_RC_DATA_CONVERSION_ERROR, CSV_MSG_DATA_CONVERSION_ERROR);
    }
    return Finish(s, pCsvFolder, ppCsvHit, d);
}
