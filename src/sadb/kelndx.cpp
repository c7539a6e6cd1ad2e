// The segment-table search: an open table (Ndx) evaluates a condition tree into a bit array with one
// bit per row, by walking the keys of the fields named and, once few candidates remain, by testing
// their records; the hits are then read in record order. Also the process-wide table cache.
#include "kelndx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelbytes.h"
#include "keldbdoc.h"
#include "keldbp.h"
#include "kelos.h"
#include "kelutil.h"
#include "kelxdr.h"

// A compiled predicate: the key range, key list or pattern one term accepts on one field.
struct NdxPred {
    enum class Kind { None, Any, Range, List, Like };
    Kind kind = Kind::None;
    int field = 0;
    int width = 0;
    bool negate = false;
    bool hasLo = false, loIncl = true, hasHi = false, hiIncl = true;
    unsigned char lo[ZABISAM_MAX_VALUE] = {}, hi[ZABISAM_MAX_VALUE] = {};
    std::vector<std::vector<unsigned char>> keys;
    std::string pattern;
    std::string prefix;
};

namespace {

constexpr size_t kFieldsAt = 42;
constexpr size_t kHandleAt = 4;
constexpr size_t kKeyMax = ZABISAM_MAX_VALUE + ZABISAM_POS_LEN;
constexpr long kFilterMax = 1024;  // candidates few enough to test by their records
constexpr size_t kCacheMax = 2048;

// ---- Bit arrays shared by every table: [0] the result, the rest scratch, sized for the largest ----
struct LUState {
    int rows = 0;
    unsigned long cells = 0;
    unsigned long items = 0;
    bool sized = false;
    std::vector<LUArray> arrays;
    void Free() {
        for (LUArray& a : arrays) FreeLUArray(&a, rows);
        arrays.clear();
        sized = false;
        rows = 0;
        cells = 0;
        items = 0;
    }
};
LUState g_lu;

LUArray Arr(int depth) {
    while (g_lu.arrays.size() <= static_cast<size_t>(depth)) {
        LUArray a = nullptr;
        if (InitLUArray(&a, g_lu.rows, g_lu.cells) != 0) return nullptr;
        try {
            g_lu.arrays.push_back(a);
        } catch (const std::bad_alloc&) {
            FreeLUArray(&a, g_lu.rows);
            return nullptr;
        }
    }
    return g_lu.arrays[static_cast<size_t>(depth)];
}

struct IndexMap {
    ZabAgid agid;
    std::string tableName;
    std::unique_ptr<Ndx> index;
    uint64_t used;
};
std::vector<IndexMap> g_cache;
uint64_t g_tick = 0;
NdxQuery g_query;

void Release() {
    g_query.segs.clear();
    g_query.cnt = 0;
    g_query.expr.reset();
    g_query.ag = nullptr;
    g_cache.clear();
    g_lu.Free();
}

// Flips every bit (the caller trims the items past the table's end).
void Invert(LUArray a) {
    for (int r = 0; r < g_lu.rows; ++r) {
        unsigned long n = r + 1 < g_lu.rows ? 32768ul : g_lu.cells - 32768ul * static_cast<unsigned long>(r);
        for (unsigned long i = 0; i < n; ++i) a[r][i] = static_cast<unsigned char>(~a[r][i]);
    }
}

bool Poll() {
    if (LocalMessageHandler != nullptr) LocalMessageHandler();
    return LocalCancel != 0;
}

void SleepFor(const char* var) {
    if (const char* s = std::getenv(var); s != nullptr && *s != '\0') {
        long secs = std::strtol(s, nullptr, 10);
        if (secs > 0) ZabOS_Sleep(static_cast<unsigned int>(secs));
    }
}

bool ParseLong(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// Key form of an integer of the field's kind (the caller keeps it inside the kind's range).
void IntKey(FieldTypes kind, __int128 v, unsigned char* key) {
    if (kind == SINTFIELD) {
        int16_t x = static_cast<int16_t>(v);
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &x, 2, key);
    } else if (kind == INTFIELD) {
        int32_t x = static_cast<int32_t>(v);
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &x, 4, key);
    } else {
        int64_t x = static_cast<int64_t>(v);
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &x, 8, key);
    }
}

void KindRange(FieldTypes kind, __int128* lo, __int128* hi) {
    if (kind == SINTFIELD) {
        *lo = INT16_MIN;
        *hi = INT16_MAX;
    } else if (kind == INTFIELD) {
        *lo = INT32_MIN;
        *hi = INT32_MAX;
    } else {
        *lo = INT64_MIN;
        *hi = INT64_MAX;
    }
}

__int128 IntValue(const NdxField* f) {
    return f->type == BIGFIELD ? static_cast<__int128>(f->field.bigField)
                               : static_cast<__int128>(f->field.numField);
}

// A text value at the field's width: padded, or cut when what lies past the width is not blank
// (*cut then true: the value sorts just after its first width bytes).
void TextKey(const char* s, int width, unsigned char* key, bool* cut) {
    size_t n = std::strlen(s), w = static_cast<size_t>(width);
    *cut = false;
    if (n > w) {
        for (size_t i = w; i < n; ++i)
            if (s[i] != ' ') *cut = true;
        n = w;
    }
    std::memcpy(key, s, n);
    std::memset(key + n, ' ', w - n);
}

// Compiles one term against a field of the given kind and width.
NdxPred Compile(const SQLNode& node, FieldTypes kind, int width) {
    NdxPred p;
    p.field = static_cast<int>(node.fieldNumber());
    p.width = width;
    p.negate = node._not() != 0;
    SQLTypes op = node.op();
    if (op == SQL_ANY) {
        p.kind = NdxPred::Kind::Any;
        return p;
    }
    if (op == SQL_LIKE) {
        p.kind = NdxPred::Kind::Like;
        p.pattern = node.value1->field.charField;
        size_t stop = p.pattern.find_first_of("%*_?");
        p.prefix = p.pattern.substr(0, std::min(stop, static_cast<size_t>(width)));
        return p;
    }
    if (op == SQL_IN) {
        p.kind = NdxPred::Kind::List;
        for (const NdxField* v : node.inList) {
            std::vector<unsigned char> k(static_cast<size_t>(width));
            if (kind == CHARFIELD) {
                bool cut;
                TextKey(v->field.charField, width, k.data(), &cut);
                if (cut) continue;
            } else if (kind == DECFIELD) {
                ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &v->field.decField, 8, k.data());
            } else {
                __int128 tlo, thi, x = IntValue(v);
                KindRange(kind, &tlo, &thi);
                if (x < tlo || x > thi) continue;
                IntKey(kind, x, k.data());
            }
            p.keys.push_back(std::move(k));
        }
        return p;
    }
    if (op != SQL_EQ && op != SQL_LT && op != SQL_LTE && op != SQL_GT && op != SQL_GTE && op != SQL_BETWEEN)
        return p;
    p.kind = NdxPred::Kind::Range;
    const NdxField* v1 = node.value1;
    const NdxField* v2 = op == SQL_BETWEEN ? node.value2 : node.value1;
    if (kind == CHARFIELD || kind == DECFIELD) {
        bool cut1 = false, cut2 = false;
        if (kind == CHARFIELD) {
            TextKey(v1->field.charField, width, p.lo, &cut1);
            TextKey(v2->field.charField, width, p.hi, &cut2);
        } else {
            ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &v1->field.decField, 8, p.lo);
            ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &v2->field.decField, 8, p.hi);
        }
        switch (op) {
            case SQL_EQ:
                if (cut1) p.kind = NdxPred::Kind::None;
                p.hasLo = p.hasHi = true;
                break;
            case SQL_LT:
                p.hasHi = true;
                p.hiIncl = cut2;
                break;
            case SQL_LTE:
                p.hasHi = true;
                break;
            case SQL_GT:
                p.hasLo = true;
                p.loIncl = false;
                break;
            case SQL_GTE:
                p.hasLo = true;
                p.loIncl = !cut1;
                break;
            default:  // BETWEEN
                p.hasLo = p.hasHi = true;
                p.loIncl = !cut1;
                break;
        }
        return p;
    }
    __int128 tlo, thi, lo, hi;
    KindRange(kind, &tlo, &thi);
    lo = tlo;
    hi = thi;
    __int128 a = IntValue(v1), b = IntValue(v2);
    switch (op) {
        case SQL_EQ:
            lo = hi = a;
            break;
        case SQL_LT:
            hi = a - 1;
            break;
        case SQL_LTE:
            hi = a;
            break;
        case SQL_GT:
            lo = a + 1;
            break;
        case SQL_GTE:
            lo = a;
            break;
        default:
            lo = a;
            hi = b;
            break;
    }
    lo = std::max(lo, tlo);
    hi = std::min(hi, thi);
    if (lo > hi) {
        p.kind = NdxPred::Kind::None;
        return p;
    }
    p.hasLo = p.hasHi = true;
    IntKey(kind, lo, p.lo);
    IntKey(kind, hi, p.hi);
    return p;
}

// The field's stored text without its pad blanks, as a C string.
std::string Stored(const unsigned char* f, int width) {
    size_t n = static_cast<size_t>(width);
    while (n > 0 && f[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(f), n);
}

bool LikeMatches(const NdxPred& p, const unsigned char* value) {
    std::string text = Stored(value, p.width);
    if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
    return ZabUTIL_Substring(p.pattern.c_str(), text.c_str()) != 0;
}

// Does a value in key form satisfy the predicate (before negation)?
bool KeyMatches(const NdxPred& p, const unsigned char* kv) {
    size_t w = static_cast<size_t>(p.width);
    switch (p.kind) {
        case NdxPred::Kind::Any:
            return true;
        case NdxPred::Kind::None:
            return false;
        case NdxPred::Kind::Like:
            return LikeMatches(p, kv);
        case NdxPred::Kind::List:
            for (const auto& k : p.keys)
                if (std::memcmp(kv, k.data(), w) == 0) return true;
            return false;
        case NdxPred::Kind::Range: {
            if (p.hasLo) {
                int c = std::memcmp(kv, p.lo, w);
                if (c < 0 || (c == 0 && !p.loIncl)) return false;
            }
            if (p.hasHi) {
                int c = std::memcmp(kv, p.hi, w);
                if (c > 0 || (c == 0 && !p.hiIncl)) return false;
            }
            return true;
        }
    }
    return false;
}

bool Precedes(const SQLExpr* a, const SQLExpr* b) {
    auto rank = [](const SQLExpr* e) {
        if (e->kind != SQLExpr::Kind::Term) return 2;
        return e->term->ndxType() == SQL_NDX_INDEX ? 1 : 3;
    };
    return rank(a) < rank(b);
}

}  // namespace

// ---- Names and paths ----

std::string ZabDBP_SegProfile(const ZabApplGroup* ag) {
    if (ag == nullptr || indexDir.empty()) return "";
    size_t n = strnlen(ag->agid_name, sizeof ag->agid_name);
    std::string name(ag->agid_name, n);
    if (name.empty() || n == sizeof ag->agid_name || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || !ZabDBP_SectionPartOk(name))
        return "";
    return indexDir + name + ".seg";
}

bool ZabDBP_TableNameOk(const char* name) {
    if (name == nullptr) return false;
    size_t n = strnlen(name, 19);
    return n > 0 && n < 19 && ZabDBP_SectionPartOk(std::string_view(name, n));
}

void ZabDBP_TablePaths(const ZabApplGroup* ag, long n, std::string* data, std::string* index) {
    char num[32];
    std::snprintf(num, sizeof num, "%08ld", n);
    std::string base = indexDir + ag->agid_name + "/" + num;
    *data = base + ".dat";
    *index = base + ".ind";
}

// ---- Construction ----

Ndx::Ndx(const ZabApplGroup* ag, const char* tableName) {
    ec = NDX_FAILED;
    std::string prof = ZabDBP_SegProfile(ag);
    if (prof.empty() || !ZabDBP_TableNameOk(tableName)) return;
    const char* sec = tableName;
    const char* file = prof.c_str();
    std::string idx = ZabDBP_GetValue(sec, "INDEX_FILE", file);
    if (idx.empty()) {  // listed, but nothing loaded yet
        ec = NDX_OKAY;
        return;
    }
    long n, v;
    if (!ParseLong(idx, &n)) return;
    ZabDBP_TablePaths(ag, n, &treeDataFile, &treeIndexFile);
    std::string ver = ZabDBP_GetValue(sec, "VERSION", file);
    if (ver.empty() || !ParseLong(ver, &v) || v <= 3) {
        ec = NDX_VERSION;
        return;
    }
    version_ = static_cast<int>(v);
    std::string total = ZabDBP_GetValue(sec, "TOTAL_ROWS", file);
    if (total.empty()) {  // the first load did not land
        ec = NDX_OKAY;
        return;
    }
    long rows;
    if (!ParseLong(total, &rows) || rows > 0x8000000) return;
    if (ag->flds_num > SQL_MAX_FIELDS) {
        ec = NDX_TOO_MANY_FIELDS;
        return;
    }
    numFields = ag->flds_num;
    if (rows == 0) {
        ec = NDX_OKAY;
        return;
    }
    long L, bm;
    if (!ParseLong(ZabDBP_GetValue(sec, "DATA_OFFSET", file), &L) ||
        !ParseLong(ZabDBP_GetValue(sec, "BLOCK_MULTIPLIER", file), &bm))
        return;
    size_t off = kFieldsAt;
    for (int i = 0; i < numFields; ++i) {
        const ZabFieldFixedInfo& f = ag->flds[i];
        if (f.mask & 0x4) segmentField = static_cast<uint16_t>(i);
        std::snprintf(fieldNames[i].name, sizeof fieldNames[i].name, "%s", f.db_name);
        fieldLetter_[i] = f.type;
        fieldSize[i] = ZabDBP_GetFieldSize(ag, i);
        fieldOffset_[i] = off;
        off += static_cast<size_t>(fieldSize[i]);
        switch (f.type) {
            case ZAB_FIELD_TYPE_DECIMAL:
                indexFT[i] = DECFIELD;
                break;
            case ZAB_FIELD_TYPE_BIGINT:
                indexFT[i] = BIGFIELD;
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                indexFT[i] = INTFIELD;
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                indexFT[i] = SINTFIELD;
                break;
            default:
                indexFT[i] = CHARFIELD;
                break;
        }
        std::string entry = ZabDBP_GetValue(sec, std::to_string(i).c_str(), file);
        if (entry.empty()) return;
        // type code, width, minimum, maximum
        size_t c1 = entry.find(','), c2 = c1 == std::string::npos ? c1 : entry.find(',', c1 + 1);
        if (c2 == std::string::npos) return;
        long code, width;
        if (!ParseLong(entry.substr(0, c1), &code) || !ParseLong(entry.substr(c1 + 1, c2 - c1 - 1), &width))
            return;
        if (code != f.type || width != fieldSize[i] || width <= 0)
            return;  // the group no longer fits the table
        std::string range = entry.substr(c2 + 1);
        if (indexFT[i] == CHARFIELD) {
            size_t mid = range.find("','");
            std::string lo = mid == std::string::npos ? "" : range.substr(1, mid - 1);
            std::string hi = mid == std::string::npos ? "" : range.substr(mid + 3);
            if (!hi.empty() && hi.back() == '\'') hi.pop_back();
            fieldRange[i][0].charField = strdup(lo.c_str());
            fieldRange[i][1].charField = strdup(hi.c_str());
            if (fieldRange[i][0].charField == nullptr || fieldRange[i][1].charField == nullptr)
                throw std::bad_alloc();
        } else {
            size_t mid = range.find(',');
            std::string lo = range.substr(0, mid), hi = mid == std::string::npos ? "" : range.substr(mid + 1);
            for (std::string* s : {&lo, &hi}) s->erase(std::remove(s->begin(), s->end(), '\''), s->end());
            if (indexFT[i] == DECFIELD) {
                fieldRange[i][0].decField = std::strtod(lo.c_str(), nullptr);
                fieldRange[i][1].decField = std::strtod(hi.c_str(), nullptr);
            } else if (indexFT[i] == BIGFIELD) {
                fieldRange[i][0].bigField = std::strtoll(lo.c_str(), nullptr, 10);
                fieldRange[i][1].bigField = std::strtoll(hi.c_str(), nullptr, 10);
            } else {
                fieldRange[i][0].numField = std::strtol(lo.c_str(), nullptr, 10);
                fieldRange[i][1].numField = std::strtol(hi.c_str(), nullptr, 10);
            }
        }
    }
    if (static_cast<size_t>(L) != off) return;
    recordSize = static_cast<int>(L);
    blockSize = static_cast<int>(bm);
    if (ZabISAM_Open(treeDataFile.c_str(), treeIndexFile.c_str(), ZABISAM_READ, &table_) != ZABISAM_OKAY) {
        table_ = nullptr;
        return;
    }
    if (ZabISAM_RecordLength(table_) != static_cast<uint32_t>(L) || ZabISAM_Members(table_) < numFields)
        return;
    rec_.resize(static_cast<size_t>(L));
    indexItems = static_cast<unsigned long>(rows);
    ec = NDX_OKAY;
}

Ndx::~Ndx() {
    for (int i = 0; i < SQL_MAX_FIELDS; ++i)
        if (indexFT[i] == CHARFIELD) {
            std::free(fieldRange[i][0].charField);
            std::free(fieldRange[i][1].charField);
        }
    if (table_ != nullptr) ZabISAM_Close(table_);
}

Ndx* buildNdx(const ZabApplGroup* ag, const char* tableName, NDXRC& code) {
    std::unique_ptr<Ndx> n(new Ndx(ag, tableName));
    code = n->ec;
    if (code != NDX_OKAY) return nullptr;
    return n.release();
}

// ---- Evaluation ----

long Ndx::walk(LUArray array, const NdxPred& pr) {
    ClearLUArray(array, g_lu.rows, g_lu.cells, 0);
    const int m = pr.field;
    const size_t w = static_cast<size_t>(pr.width);
    unsigned char target[kKeyMax], key[kKeyMax];
    uint64_t pos = 0;
    const uint64_t L = static_cast<uint64_t>(recordSize), bm = static_cast<uint64_t>(blockSize);
    auto mark = [&](uint64_t p) {
        uint64_t item = p / L - bm;
        if (p / L >= bm && item < indexItems) SetBit(array, static_cast<unsigned long>(item), SET_BIT);
    };
    switch (pr.kind) {
        case NdxPred::Kind::None:
            break;
        case NdxPred::Kind::Any:
            ClearLUArray(array, g_lu.rows, g_lu.cells, 1);
            break;
        case NdxPred::Kind::List:
            for (const auto& k : pr.keys) {
                if (equalsLookup(array, m, k.data(), key, 0) < 0) return -1;
            }
            break;
        case NdxPred::Kind::Like: {
            int rc;
            const size_t plen = pr.prefix.size();
            if (plen > 0) {
                std::memset(target, 0, sizeof target);
                std::memcpy(target, pr.prefix.data(), plen);
                rc = ZabISAM_GreaterEqual(table_, m, target, key, &pos);
            } else {
                rc = ZabISAM_First(table_, m, key, &pos);
            }
            while (rc == ZABISAM_OKAY) {
                if (Poll()) return -1;
                if (plen > 0 && std::memcmp(key, pr.prefix.data(), plen) != 0) break;
                if (LikeMatches(pr, key)) mark(pos);
                rc = ZabISAM_Next(table_, m, key, &pos);
            }
            break;
        }
        case NdxPred::Kind::Range: {
            int rc;
            if (pr.hasLo) {
                std::memcpy(target, pr.lo, w);
                std::memset(target + w, pr.loIncl ? 0x00 : 0xFF, ZABISAM_POS_LEN);
                rc = ZabISAM_GreaterEqual(table_, m, target, key, &pos);
            } else {
                rc = ZabISAM_First(table_, m, key, &pos);
            }
            while (rc == ZABISAM_OKAY) {
                if (Poll()) return -1;
                if (pr.hasHi) {
                    int c = std::memcmp(key, pr.hi, w);
                    if (c > 0 || (c == 0 && !pr.hiIncl)) break;
                }
                mark(pos);
                rc = ZabISAM_Next(table_, m, key, &pos);
            }
            break;
        }
    }
    if (pr.negate) Invert(array);
    TrimLUArray(array, indexItems, g_lu.rows, g_lu.cells);
    return static_cast<long>(CountLUArray(array, g_lu.rows, g_lu.cells));
}

long Ndx::equalsLookup(LUArray array, int field, const unsigned char* key, unsigned char* buffer, int notOp) {
    const size_t w = static_cast<size_t>(fieldSize[field]);
    unsigned char target[kKeyMax];
    std::memcpy(target, key, w);
    std::memset(target + w, 0, ZABISAM_POS_LEN);
    uint64_t pos = 0;
    const uint64_t L = static_cast<uint64_t>(recordSize), bm = static_cast<uint64_t>(blockSize);
    long count = 0;
    int rc = ZabISAM_GreaterEqual(table_, field, target, buffer, &pos);
    while (rc == ZABISAM_OKAY && std::memcmp(buffer, key, w) == 0) {
        if (Poll()) return -1;
        uint64_t item = pos / L - bm;
        if (pos / L >= bm && item < indexItems) {
            SetBit(array, static_cast<unsigned long>(item), notOp ? RESET_BIT : SET_BIT);
            ++count;
        }
        rc = ZabISAM_Next(table_, field, buffer, &pos);
    }
    return count;
}

long Ndx::indexLookup(LUArray array, const SQLNode& node) {
    unsigned f = node.fieldNumber();
    if (f >= numFields) return 0;
    return walk(array, Compile(node, indexFT[f], fieldSize[f]));
}

bool Ndx::test(const NdxPred& pr, const unsigned char* record) const {
    const unsigned char* f = record + fieldOffset_[pr.field];
    unsigned char kv[ZABISAM_MAX_VALUE];
    switch (fieldLetter_[pr.field]) {
        case ZAB_FIELD_TYPE_SMALLINT: {
            int16_t v = static_cast<int16_t>(kelbytes::LoadBE16(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 2, kv);
            break;
        }
        case ZAB_FIELD_TYPE_INTEGER: {
            int32_t v = static_cast<int32_t>(kelbytes::LoadBE32(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 4, kv);
            break;
        }
        case ZAB_FIELD_TYPE_BIGINT: {
            int64_t v = static_cast<int64_t>(kelbytes::LoadBE64(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 8, kv);
            break;
        }
        case ZAB_FIELD_TYPE_DECIMAL: {
            uint64_t bits = kelbytes::LoadBE64(f);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &d, 8, kv);
            break;
        }
        default:
            std::memcpy(kv, f, static_cast<size_t>(pr.width));
            break;
    }
    return KeyMatches(pr, kv) != pr.negate;
}

long Ndx::filterLookup(LUArray array, const SQLNode& node) {
    unsigned f = node.fieldNumber();
    if (f >= numFields) return 0;
    NdxPred pr = Compile(node, indexFT[f], fieldSize[f]);
    long bit = 0, count = 0;
    for (long item; (item = FindBit(array, indexItems, &bit)) >= 0;) {
        if (Poll()) return -1;
        uint64_t pos = (static_cast<uint64_t>(item) + static_cast<uint64_t>(blockSize)) *
                       static_cast<uint64_t>(recordSize);
        if (ZabISAM_ReadRecord(table_, pos, rec_.data()) == ZABISAM_OKAY && test(pr, rec_.data()))
            ++count;
        else
            SetBit(array, static_cast<unsigned long>(item), RESET_BIT);
    }
    return count;
}

long Ndx::evaluate(const SQLExpr* e, int depth) {
    LUArray out = Arr(depth);
    if (out == nullptr) return -9;
    if (Poll()) return -1;
    switch (e->kind) {
        case SQLExpr::Kind::Term:
            return indexLookup(out, *e->term);
        case SQLExpr::Kind::Not: {
            long c = evaluate(e->kids[0].get(), depth);
            if (c < 0) return c;
            Invert(out);
            TrimLUArray(out, indexItems, g_lu.rows, g_lu.cells);
            return static_cast<long>(indexItems) - c;
        }
        case SQLExpr::Kind::Or: {
            long c = evaluate(e->kids[0].get(), depth);
            for (size_t k = 1; k < e->kids.size() && c >= 0 && static_cast<unsigned long>(c) < indexItems;
                 ++k) {
                long c2 = evaluate(e->kids[k].get(), depth + 1);
                if (c2 < 0) return c2;
                out = Arr(depth);
                MergeLUArray(out, Arr(depth + 1), g_lu.rows, g_lu.cells, OR_BIT);
                c = static_cast<long>(CountLUArray(out, g_lu.rows, g_lu.cells));
            }
            return c;
        }
        case SQLExpr::Kind::And: {
            std::vector<const SQLExpr*> order;
            for (const auto& k : e->kids) order.push_back(k.get());
            std::stable_sort(order.begin(), order.end(), Precedes);
            long c = evaluate(order[0], depth);
            for (size_t k = 1; k < order.size() && c > 0; ++k) {
                const SQLExpr* kid = order[k];
                out = Arr(depth);
                if (kid->kind == SQLExpr::Kind::Term &&
                    (c <= kFilterMax || kid->term->ndxType() != SQL_NDX_INDEX) && c <= kFilterMax * 64) {
                    c = filterLookup(out, *kid->term);
                    continue;
                }
                long c2 = evaluate(kid, depth + 1);
                if (c2 < 0) return c2;
                out = Arr(depth);
                MergeLUArray(out, Arr(depth + 1), g_lu.rows, g_lu.cells, AND_BIT);
                c = static_cast<long>(CountLUArray(out, g_lu.rows, g_lu.cells));
            }
            return c;
        }
    }
    return 0;
}

int Ndx::getHit(const SQLExpr* expr, ZabDoc* doc, int firstHit) {
    SleepFor("KEL_SLEEP_NDX");
    if (firstHit) itemLU = 0;
    if (indexItems == 0 || table_ == nullptr) return 0;
    if (ZabDBP_LUEnsure(indexItems) != 0) return -9;
    LUArray table = Arr(0);
    if (table == nullptr) return -9;
    if (expr == nullptr) {
        ClearLUArray(table, g_lu.rows, g_lu.cells, 1);
        TrimLUArray(table, indexItems, g_lu.rows, g_lu.cells);
    } else {
        long c = evaluate(expr, 0);
        if (c < 0) return static_cast<int>(c);
        if (c == 0) return 0;
    }
    if (LocalCancel) return -1;
    return getNextHit(doc);
}

int Ndx::getNextHit(ZabDoc* doc) {
    if (indexItems == 0 || table_ == nullptr || g_lu.arrays.empty()) return 0;
    if (itemLU < 0) return 0;
    long item = FindBit(g_lu.arrays[0], indexItems, &itemLU);
    if (item < 0) {
        itemLU = -1;  // the table is done; FindBit's reset to 0 must not start it over
        return 0;
    }
    if (!getDoc(static_cast<unsigned long>(item), doc)) {
        itemLU = -1;
        return 0;
    }
    return 1;
}

int Ndx::getDoc(unsigned long item, ZabDoc* doc) {
    if (table_ == nullptr || doc == nullptr || doc->flds == nullptr || doc->handle == nullptr) return 0;
    uint64_t pos =
        (static_cast<uint64_t>(item) + static_cast<uint64_t>(blockSize)) * static_cast<uint64_t>(recordSize);
    if (ZabISAM_ReadRecord(table_, pos, rec_.data()) != ZABISAM_OKAY) return 0;
    for (int i = 0; i < numFields; ++i) {
        char* f = reinterpret_cast<char*>(rec_.data() + fieldOffset_[i]);
        ZabField& v = doc->flds[i];
        if (fieldLetter_[i] == ZAB_FIELD_TYPE_STRING) {
            if (v.str == nullptr) return 0;
            std::memcpy(v.str, f, static_cast<size_t>(fieldSize[i]));
            v.str[fieldSize[i]] = '\0';
        } else if (!ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, fieldLetter_[i], fieldSize[i])) {
            return 0;
        }
    }
    std::free(doc->handle->extra_info);
    doc->handle->extra_info = nullptr;
    if (!ZabSADB_XDRDocHandle(doc->handle, reinterpret_cast<char*>(rec_.data() + kHandleAt),
                              ZABXDR_OP_DECODE))
        return 0;
    doc->table_name[0] = '\0';
    return 1;
}

// ---- Range judgement ----

short SQLNode::outOfRange(const Ndx* ndx) const {
    if (sqlOp == SQL_UNK) return 1;
    if (sqlOp == SQL_IN || sqlOp == SQL_ANY || ndx == nullptr || value1 == nullptr) return 0;
    if (fieldNumber_ >= SQL_MAX_FIELDS) return 1;
    const NdxItem& mn = ndx->fieldRange[fieldNumber_][0];
    const NdxItem& mx = ndx->fieldRange[fieldNumber_][1];
    FieldTypes kind = ndx->indexFT[fieldNumber_];
    // -1, 0, 1: the value against the bound
    auto cmp = [kind](const NdxField* v, const NdxItem& b) -> int {
        if (kind == CHARFIELD) {
            int c = std::strcmp(v->field.charField ? v->field.charField : "", b.charField ? b.charField : "");
            return c < 0 ? -1 : c > 0;
        }
        if (kind == DECFIELD) return v->field.decField < b.decField ? -1 : v->field.decField > b.decField;
        if (kind == BIGFIELD) return v->field.bigField < b.bigField ? -1 : v->field.bigField > b.bigField;
        return v->field.numField < b.numField ? -1 : v->field.numField > b.numField;
    };
    bool out = false;
    switch (sqlOp) {
        case SQL_EQ:
            out = cmp(value1, mn) < 0 || cmp(value1, mx) > 0;
            break;
        case SQL_LT:
            out = cmp(value1, mn) <= 0;
            break;
        case SQL_LTE:
            out = cmp(value1, mn) < 0;
            break;
        case SQL_GT:
            out = cmp(value1, mx) >= 0;
            break;
        case SQL_GTE:
            out = cmp(value1, mx) > 0;
            break;
        case SQL_BETWEEN:
            out = value2 != nullptr && (cmp(value2, mn) < 0 || cmp(value1, mx) > 0);
            break;
        case SQL_LIKE: {
            const char* pat = value1->field.charField;
            if (pat == nullptr || *pat == '\0' || std::strchr("%*_?", *pat) != nullptr)
                return static_cast<short>(notOp);
            size_t plen = std::strcspn(pat, "%*_?");
            std::string pre(pat, plen);
            const char* lo = mn.charField ? mn.charField : "";
            const char* hi = mx.charField ? mx.charField : "";
            out = std::strncmp(pre.c_str(), hi, plen) > 0 || std::strncmp(pre.c_str(), lo, plen) < 0;
            break;
        }
        default:
            break;
    }
    return static_cast<short>(out != (notOp != 0));
}

// ---- Cache and query state ----

NdxQuery& ZabDBP_NdxQuery() {
    return g_query;
}

int ZabDBP_LUEnsure(unsigned long items) {
    if (g_lu.sized && items <= g_lu.items) return 0;
    g_lu.Free();
    int rows;
    unsigned long cells;
    if (InitLUParms(items, &rows, &cells) != 0) return 9;
    g_lu.rows = rows;
    g_lu.cells = cells;
    g_lu.items = items;
    g_lu.sized = true;
    if (Arr(0) == nullptr) {
        g_lu.Free();
        return 9;
    }
    return 0;
}

int ZabDBP_NdxOpen(const ZabApplGroup* ag, const char* tableName, Ndx** out) {
    *out = nullptr;
    ZabDBP_OnShutdown(Release);
    for (IndexMap& e : g_cache) {
        if (e.agid == ag->agid && e.tableName == tableName) {
            e.used = ++g_tick;
            *out = e.index.get();
            return 0;
        }
    }
    if (g_cache.size() >= kCacheMax) {
        auto victim = g_cache.end();
        for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
            if (std::find(g_query.segs.begin(), g_query.segs.end(), it->index.get()) != g_query.segs.end())
                continue;
            if (victim == g_cache.end() || it->used < victim->used) victim = it;
        }
        if (victim == g_cache.end()) return 9;
        g_cache.erase(victim);
    }
    NDXRC code;
    Ndx* n = buildNdx(ag, tableName, code);
    if (n == nullptr) return code == NDX_VERSION ? 16 : 6;
    g_cache.push_back(IndexMap{ag->agid, tableName, std::unique_ptr<Ndx>(n), ++g_tick});
    *out = n;
    return 0;
}

void ZabDBP_NdxForget(ZabAgid agid, const char* tableName) {
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->agid != agid || it->tableName != tableName) continue;
        if (std::find(g_query.segs.begin(), g_query.segs.end(), it->index.get()) != g_query.segs.end()) {
            g_query.segs.clear();
            g_query.cnt = 0;
        }
        g_cache.erase(it);
        return;
    }
}
