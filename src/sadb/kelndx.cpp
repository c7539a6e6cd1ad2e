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
    // None accepts no row and Any accepts every row; Range, List and Like use the fields below.
    // These are answers before negation, so a negated None accepts the whole table.
    enum class Kind { None, Any, Range, List, Like };
    Kind kind = Kind::None;
    int field = 0;
    int width = 0;
    // Applied last, to the finished answer: walk inverts the marks and test flips its result.
    // Bounds, keys and pattern describe the term without its NOT.
    bool negate = false;
    // A bound counts when its has-flag is set. Compile may fill lo or hi without setting the flag,
    // so check the flag before the bytes.
    bool hasLo = false, loIncl = true, hasHi = false, hiIncl = true;
    // Bounds in key form, meaningful for the first width bytes; they carry no record position.
    unsigned char lo[ZABISAM_MAX_VALUE] = {}, hi[ZABISAM_MAX_VALUE] = {};
    // For List: values in key form, width bytes each. An empty list accepts nothing.
    std::vector<std::vector<unsigned char>> keys;
    std::string pattern;
    // The literal start of the pattern, up to the first wildcard and no longer than the field. It
    // lets a walk begin and end inside the member instead of passing over all its keys.
    std::string prefix;
};

namespace {

// Offset of the first field in a record; the constructor lays the fields out one after another
// from here.
constexpr size_t kFieldsAt = 42;
// Offset at which getDoc decodes the document handle, ahead of the fields.
constexpr size_t kHandleAt = 4;
// Room for the longest whole key: 255 value bytes and 8 position bytes make 263.
constexpr size_t kKeyMax = ZABISAM_MAX_VALUE + ZABISAM_POS_LEN;
constexpr long kFilterMax = 1024;  // candidates few enough to test by their records
constexpr size_t kCacheMax = 2048;

// ---- Row marks: a bit array, or while few rows are marked the sorted list of them ----
//
// A query that marks a few rows of a large table would otherwise clear, count and scan the whole
// array; the list keeps such a query proportional to its hits. Invariant: while the list is in use
// the array is all zero; in dense use every set bit lies in [lo, hi).

constexpr size_t kSparseMax = 4096;
// Bytes in one row of a bit array: byte b of the marks is a[b / kRowBytes][b % kRowBytes]. It is a
// multiple of 8, so a row edge never splits a 32-bit word.
constexpr unsigned long kRowBytes = 32768;

// The pool of mark sets shared by all tables, one set per depth of the condition tree. The arrays
// share one shape (rows and cells), sized for at least `items` table rows, so the pool is freed
// and rebuilt when a larger table comes.
struct LUState {
    int rows = 0;
    unsigned long cells = 0;
    unsigned long items = 0;
    bool sized = false;
    std::vector<std::unique_ptr<NdxMarks>> marks;
    void Free();
};
LUState g_lu;

}  // namespace

struct NdxMarks {
    LUArray a = nullptr;
    bool dense = false;
    // The span is half-open, and lo == hi means that it is empty.
    unsigned long lo = 0, hi = 0;
    unsigned long n = 0;  // rows of the table being evaluated
    std::vector<uint32_t> list;

    // Uses the pool's row count to free the array, so the pool must keep `rows` unchanged until
    // its marks are gone.
    ~NdxMarks() { FreeLUArray(&a, g_lu.rows); }

    // Runs f(bytes, length) over the whole 32-bit words that hold items [from, to).
    template <typename F>
    void Bytes(unsigned long from, unsigned long to, F f) {
        if (from >= to) return;
        // Rounds outward to whole words. Items 40 to 69 (from 40, to 70) give b = 4 and e = 12,
        // the bytes of items 32 to 95. Callers must therefore allow for neighbouring bits in the
        // edge words.
        unsigned long b = from / 32 * 4, e = (to + 31) / 32 * 4;
        while (b < e) {
            // A piece ends at the row edge, since the rows are separate blocks of memory.
            unsigned long off = b % kRowBytes, len = std::min(kRowBytes - off, e - b);
            f(a[b / kRowBytes] + off, len);
            b += len;
        }
    }
    // Clears the bits past the last table row in its word, which whole-word fills and inversions
    // also set. With n = 70 these are bits 70 to 95; left set, they would be counted and returned
    // as rows.
    void TrimTail() {
        for (unsigned long i = n; i % 32 != 0; ++i) SetBit(a, i, RESET_BIT);
    }
    // Empties the marks for a table of `items` rows. Just the old span is cleared, which is enough
    // because no bit is set outside it, and this brings back the all-zero array that list use
    // relies on.
    void Reset(unsigned long items) {
        if (dense) Bytes(lo, hi, [](unsigned char* p, unsigned long len) { std::memset(p, 0, len); });
        dense = false;
        lo = hi = 0;
        list.clear();
        n = items;
    }
    void Widen(unsigned long item) {
        if (lo == hi) {
            lo = item;
            hi = item + 1;
        } else {
            lo = std::min(lo, item);
            hi = std::max(hi, item + 1);
        }
    }
    // Moves the list into the array. The array is all zero beforehand, so nothing has to be
    // cleared, and the list need not be sorted. Does nothing in dense use.
    void Densify() {
        if (dense) return;
        dense = true;
        for (uint32_t i : list) {
            SetBit(a, i, SET_BIT);
            Widen(i);
        }
        list.clear();
    }
    // Appends without sorting or looking for duplicates, so Finish must run before the list is
    // searched, merged or counted. The mark after the 4096th entry turns the set dense.
    void Mark(unsigned long item) {
        if (!dense) {
            if (list.size() < kSparseMax) {
                list.push_back(static_cast<uint32_t>(item));
                return;
            }
            Densify();
        }
        SetBit(a, item, SET_BIT);
        Widen(item);
    }
    // After a walk: the list in record order, each row once.
    void Finish() {
        // The array needs neither step, as its bits are in row order and a repeated mark sets the
        // same bit. A walk delivers rows in key order, and an IN list that repeats a value
        // delivers them twice, hence the sort and the removal of duplicates.
        if (dense) return;
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // Marks the n rows of the table; n must be set before the call. Reset comes first so that a
    // list in use is dropped.
    void Ones() {
        Reset(n);
        dense = true;
        Bytes(0, n, [](unsigned char* p, unsigned long len) { std::memset(p, 0xFF, len); });
        TrimTail();
        lo = 0;
        hi = n;
    }
    void Invert() {
        // The complement of a short list is nearly the whole table, so it goes to the array first.
        // The inversion covers the whole table and not just the span, because the zero bits
        // outside the span become marks.
        Densify();
        Bytes(0, n, [](unsigned char* p, unsigned long len) {
            for (unsigned long i = 0; i < len; ++i) p[i] = static_cast<unsigned char>(~p[i]);
        });
        TrimTail();
        lo = 0;
        hi = n;
    }
    // Counts whole words. That is exact because the neighbouring bits in the edge words are zero:
    // set bits stay inside the span and the tail is trimmed.
    unsigned long Count() {
        if (!dense) return list.size();
        unsigned long c = 0;
        Bytes(lo, hi, [&c](unsigned char* p, unsigned long len) {
            for (unsigned long i = 0; i + 8 <= len; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                c += static_cast<unsigned long>(__builtin_popcountll(w));
            }
            // Pieces are multiples of 4 bytes, so what eight-byte steps leave over is exactly one
            // 32-bit word.
            if (len % 8) c += static_cast<unsigned long>(__builtin_popcount(kelbytes::LoadLE32(p + len - 4)));
        });
        return c;
    }
    bool Has(unsigned long i) const {
        // The binary search needs the list sorted, as Finish leaves it.
        return dense ? GetBit(a, i) != 0
                     : std::binary_search(list.begin(), list.end(), static_cast<uint32_t>(i));
    }
    void Or(NdxMarks& b) {
        // The sum of the sizes is an upper bound of the union, so the result surely fits a list.
        // set_union needs both lists sorted and gives a sorted list without duplicates.
        if (!dense && !b.dense && list.size() + b.list.size() <= kSparseMax) {
            std::vector<uint32_t> u;
            u.reserve(list.size() + b.list.size());
            std::set_union(list.begin(), list.end(), b.list.begin(), b.list.end(), std::back_inserter(u));
            list.swap(u);
            return;
        }
        Densify();
        if (!b.dense) {
            for (uint32_t i : b.list) Mark(i);
            return;
        }
        // Words outside b's span are zero in b and would change nothing, so b's span is enough.
        MergeSpan(b, OR_BIT);
        if (b.lo != b.hi) {
            // The first and last item of b's span stretch this span over the whole of it; b.hi
            // itself lies one past the end, hence the minus one.
            Widen(b.lo);
            Widen(b.hi - 1);
        }
    }
    // Keeps the rows marked in both sets. The result is a list as soon as one side is a list,
    // since it cannot be longer than that side.
    void And(NdxMarks& b) {
        if (!dense) {
            list.erase(std::remove_if(list.begin(), list.end(), [&b](uint32_t i) { return !b.Has(i); }),
                       list.end());
            return;
        }
        if (!b.dense) {
            // The kept rows are gathered before Reset, which clears the bits being read. They come
            // in b's order, so the new list is sorted already.
            std::vector<uint32_t> keep;
            for (uint32_t i : b.list)
                if (GetBit(a, i)) keep.push_back(i);
            Reset(n);
            list.swap(keep);
            return;
        }
        MergeSpan(b, AND_BIT);
        // A common row lies in both spans, so their overlap holds the result. Spans 10 to 50 and
        // 40 to 90 leave 40 to 50; disjoint spans leave nothing, and both ends go back to 0.
        lo = std::max(lo, b.lo);
        hi = std::min(hi, b.hi);
        if (lo >= hi) lo = hi = 0;
    }
    // a = a op b over the words of this span (AND) or of b's span (OR).
    void MergeSpan(const NdxMarks& b, int op) {
        unsigned long from = op == AND_BIT ? lo : b.lo, to = op == AND_BIT ? hi : b.hi;
        if (from >= to) return;
        unsigned long s = from / 32 * 4, e = (to + 31) / 32 * 4;
        while (s < e) {
            unsigned long off = s % kRowBytes, len = std::min(kRowBytes - off, e - s);
            unsigned char* p = a[s / kRowBytes] + off;
            const unsigned char* q = b.a[s / kRowBytes] + off;
            for (unsigned long i = 0; i < len; ++i) p[i] = op == AND_BIT ? (p[i] & q[i]) : (p[i] | q[i]);
            s += len;
        }
    }
    // The next marked row from the cursor (a list index, or a row number), or -1.
    long Next(long* cur) {
        // A cursor of -1 means that the walk is over; getHit and getNextHit set it.
        if (*cur < 0) return -1;
        if (!dense)
            return static_cast<size_t>(*cur) < list.size()
                       ? static_cast<long>(list[static_cast<size_t>((*cur)++)])
                       : -1;
        // Rows before the span are unmarked, so the search can start at lo when the cursor lies
        // before it.
        long bit = std::max(*cur, static_cast<long>(lo));
        if (static_cast<unsigned long>(bit) >= hi) return -1;
        long item = FindBit(a, hi, &bit);
        if (item >= 0) *cur = bit;
        return item;
    }
    // Keeps the marked rows that pass keep(item); false from keep(-1) stops (cancel): -1.
    template <typename K>
    long Filter(K keep) {
        if (!dense) {
            // Compacts in place: w never passes r, so no unread entry is overwritten, and the
            // order stays sorted.
            size_t w = 0;
            for (size_t r = 0; r < list.size(); ++r) {
                int k = keep(list[r]);
                // A cancel leaves the list half compacted, so the marks must not be used after -1.
                if (k < 0) return -1;
                if (k) list[w++] = list[r];
            }
            list.resize(w);
            return static_cast<long>(w);
        }
        long cur = 0, count = 0;
        for (long item; (item = Next(&cur)) >= 0;) {
            int k = keep(static_cast<unsigned long>(item));
            if (k < 0) return -1;
            if (k)
                ++count;
            else
                SetBit(a, static_cast<unsigned long>(item), RESET_BIT);
        }
        return count;
    }
};

namespace {

void LUState::Free() {
    // The marks go first: their destructor frees the arrays by the row count that is set to 0
    // below.
    marks.clear();
    sized = false;
    rows = 0;
    cells = 0;
    items = 0;
}

// Gives the marks of one depth and allocates the sets up to it on first use; nullptr when an array
// cannot be made. The sets are held by pointer, so growth of the vector does not move those in
// use. The pool must have been sized by ZabDBP_LUEnsure.
NdxMarks* Arr(int depth) {
    while (g_lu.marks.size() <= static_cast<size_t>(depth)) {
        std::unique_ptr<NdxMarks> m(new NdxMarks);
        if (InitLUArray(&m->a, g_lu.rows, g_lu.cells) != 0) return nullptr;
        g_lu.marks.push_back(std::move(m));
    }
    return g_lu.marks[static_cast<size_t>(depth)].get();
}

// One cached table, found by application group id and table name. The cache owns the Ndx; `used`
// is the tick of its last opening, by which the oldest entry is chosen for removal.
struct IndexMap {
    ZabAgid agid;
    std::string tableName;
    std::unique_ptr<Ndx> index;
    uint64_t used;
};
std::vector<IndexMap> g_cache;
uint64_t g_tick = 0;
// Its segs point at tables owned by g_cache, so an entry named there must not be erased while the
// query still refers to it.
NdxQuery g_query;

void Release() {
    // The query is emptied before the cache, so its pointers do not outlive the tables.
    g_query.segs.clear();
    g_query.cnt = 0;
    g_query.expr.reset();
    g_query.ag = nullptr;
    g_cache.clear();
    g_lu.Free();
}

// Runs the message handler, if one is set, and then reads the cancel flag, so a cancel raised by
// the handler is seen at once. The long loops call it once per key or record.
bool Poll() {
    if (LocalMessageHandler != nullptr) LocalMessageHandler();
    return LocalCancel != 0;
}

bool ParseLong(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number that is not negative; trailing characters such as in "12x"
    // fail. *out is left alone on failure.
    if (*end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// Key form of an integer of the field's kind (the caller keeps it inside the kind's range).
void IntKey(FieldTypes kind, __int128 v, unsigned char* key) {
    // The value is narrowed to the width of the field before its key is built, as the key length
    // must equal the member's value length.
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
    // Widened to 128 bits so that one can be added to or taken from the largest and smallest
    // 64-bit values without overflow.
    return f->type == BIGFIELD ? static_cast<__int128>(f->field.bigField)
                               : static_cast<__int128>(f->field.numField);
}

// A text value at the field's width: padded, or cut when what lies past the width is not blank
// (*cut then true: the value sorts just after its first width bytes).
void TextKey(const char* s, int width, unsigned char* key, bool* cut) {
    // At width 3, "ab" becomes "ab " and "abc " becomes "abc", neither of them cut; "abcd" becomes
    // "abc" with *cut true. Exactly width bytes are written, with no terminator.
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
    // An Any term needs no value, so it is settled before value1 is touched.
    if (op == SQL_ANY) {
        p.kind = NdxPred::Kind::Any;
        return p;
    }
    if (op == SQL_LIKE) {
        p.kind = NdxPred::Kind::Like;
        p.pattern = node.value1->field.charField;
        // For "ab%c" the prefix is "ab"; a pattern without wildcards gives the whole pattern. It
        // is cut at the width because the bytes after that in a key are the record position.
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
                // A value with text past the field's width cannot equal a stored value, so it is
                // left out of the list.
                if (cut) continue;
            } else if (kind == DECFIELD) {
                ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &v->field.decField, 8, k.data());
            } else {
                __int128 tlo, thi, x = IntValue(v);
                KindRange(kind, &tlo, &thi);
                // Narrowing a value outside the field's range would turn it into a different
                // number and match wrong rows, so it is dropped.
                if (x < tlo || x > thi) continue;
                IntKey(kind, x, k.data());
            }
            p.keys.push_back(std::move(k));
        }
        return p;
    }
    // Other operators keep Kind::None.
    if (op != SQL_EQ && op != SQL_LT && op != SQL_LTE && op != SQL_GT && op != SQL_GTE && op != SQL_BETWEEN)
        return p;
    p.kind = NdxPred::Kind::Range;
    const NdxField* v1 = node.value1;
    // One-sided operators use the same value for both ends; the has-flags set below decide which
    // end counts.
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
                // Text longer than the field equals no stored value.
                if (cut1) p.kind = NdxPred::Kind::None;
                p.hasLo = p.hasHi = true;
                break;
            case SQL_LT:
                p.hasHi = true;
                // With width 3, the stored "abc" lies below "abcd", so < "abcd" must take in the
                // cut bound "abc". When nothing was cut, the bound itself is excluded.
                p.hiIncl = cut2;
                break;
            case SQL_LTE:
                p.hasHi = true;
                break;
            case SQL_GT:
                p.hasLo = true;
                // Right for a cut value too: the stored "abc" is not above "abcd", so it is
                // excluded either way.
                p.loIncl = false;
                break;
            case SQL_GTE:
                p.hasLo = true;
                // The mirror of the < case: the stored "abc" is not >= "abcd", so a cut bound is
                // excluded.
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
    // Integers start from the full range of the field and are narrowed to closed bounds, so strict
    // operators become a shift by one: < 10 is the range up to 9.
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
    // For a 16-bit field, < 40000 gives hi 39999, clamped to 32767, so the whole range fits. =
    // 40000 gives lo 40000 and hi 32767, an empty range. A BETWEEN with its ends reversed also
    // comes out empty.
    lo = std::max(lo, tlo);
    hi = std::min(hi, thi);
    if (lo > hi) {
        p.kind = NdxPred::Kind::None;
        return p;
    }
    p.hasLo = p.hasHi = true;
    // Both values lie inside the field's range here, which IntKey needs for its narrowing.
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
    // The matcher gets the text without pad blanks and up to the first zero byte, since it takes a
    // C string.
    std::string text = Stored(value, p.width);
    if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
    return ZabUTIL_Substring(p.pattern.c_str(), text.c_str()) != 0;
}

// Does a value in key form satisfy the predicate (before negation)?
bool KeyMatches(const NdxPred& p, const unsigned char* kv) {
    // Compares key forms byte by byte, which gives value order for every kind of field. It must
    // accept the same values as walk, because evaluate uses either way for the same term.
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

// Order for the parts of an AND: index terms first, then compound parts, then the remaining terms.
// Index terms narrow the candidates by a key range, so that later terms can be tested on few
// records.
bool Precedes(const SQLExpr* a, const SQLExpr* b) {
    auto rank = [](const SQLExpr* e) {
        if (e->kind != SQLExpr::Kind::Term) return 2;
        return e->term->ndxType() == SQL_NDX_INDEX ? 1 : 3;
    };
    return rank(a) < rank(b);
}

}  // namespace

// ---- Names and paths ----

void ZabDBP_SleepFor(const char* var) {
    // The variable holds whole seconds; unset, empty, zero or negative values do not wait.
    if (const char* s = std::getenv(var); s != nullptr && *s != '\0') {
        long secs = std::strtol(s, nullptr, 10);
        if (secs > 0) ZabOS_Sleep(static_cast<unsigned int>(secs));
    }
}

std::string ZabDBP_SegProfile(const ZabApplGroup* ag) {
    // The name becomes part of a path: names with separators, "." and ".." give an empty result,
    // as does a name that fills its array without a terminator. The directory is joined as it is,
    // so it must end in its separator.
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
    // Names have 1 to 18 characters. Looking at no more than 19 bytes tells a longer name without
    // reading on to its end.
    size_t n = strnlen(name, 19);
    return n > 0 && n < 19 && ZabDBP_SectionPartOk(std::string_view(name, n));
}

void ZabDBP_TablePaths(const ZabApplGroup* ag, long n, std::string* data, std::string* index) {
    char num[32];
    // Number 12 gives the base name 00000012 in the group's directory, and the two files differ in
    // their suffix.
    std::snprintf(num, sizeof num, "%08ld", n);
    std::string base = indexDir + ag->agid_name + "/" + num;
    *data = base + ".dat";
    *index = base + ".ind";
}

// ---- Construction ----

Ndx::Ndx(const ZabApplGroup* ag, const char* tableName) {
    // Stays so until a path through the constructor succeeds, so each early return below reports a
    // failure unless it sets another code.
    ec = NDX_FAILED;
    std::string prof = ZabDBP_SegProfile(ag);
    if (prof.empty() || !ZabDBP_TableNameOk(tableName)) return;
    tableName_ = tableName;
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
    // The bound of 134217728 rows also keeps row numbers within the 32-bit entries of the mark
    // lists.
    if (!ParseLong(total, &rows) || rows > 0x8000000) return;
    if (ag->flds_num > SQL_MAX_FIELDS) {
        ec = NDX_TOO_MANY_FIELDS;
        return;
    }
    numFields = ag->flds_num;
    // An empty table is valid but opens no files; getHit and getNextHit check for this and find
    // nothing.
    if (rows == 0) {
        ec = NDX_OKAY;
        return;
    }
    long L, bm;
    if (!ParseLong(ZabDBP_GetValue(sec, "DATA_OFFSET", file), &L) ||
        !ParseLong(ZabDBP_GetValue(sec, "BLOCK_MULTIPLIER", file), &bm))
        return;
    // Running offset: each field starts where the one before it ends, and the final value must
    // equal the record length in the profile.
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
        // The entry of a field is named by its number, "0" for the first.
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
            // Splits at the quotes and comma together, so a comma inside a value does no harm.
            // From 'AA','ZZ' the middle is at 3, the minimum is AA, and the rest ZZ' loses its
            // last quote.
            size_t mid = range.find("','");
            std::string lo = mid == std::string::npos ? "" : range.substr(1, mid - 1);
            std::string hi = mid == std::string::npos ? "" : range.substr(mid + 3);
            if (!hi.empty() && hi.back() == '\'') hi.pop_back();
            // Allocated copies, which the destructor frees.
            fieldRange[i][0].charField = strdup(lo.c_str());
            fieldRange[i][1].charField = strdup(hi.c_str());
            if (fieldRange[i][0].charField == nullptr || fieldRange[i][1].charField == nullptr)
                throw std::bad_alloc();
        } else {
            size_t mid = range.find(',');
            std::string lo = range.substr(0, mid), hi = mid == std::string::npos ? "" : range.substr(mid + 1);
            // Numbers may be written in quotes; these are dropped before conversion.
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
    // Field offsets come from the group and the record length from the profile. Were they to
    // disagree, fields would be read from the wrong bytes.
    if (static_cast<size_t>(L) != off) return;
    recordSize = static_cast<int>(L);
    blockSize = static_cast<int>(bm);
    if (ZabISAM_Open(treeDataFile.c_str(), treeIndexFile.c_str(), ZABISAM_READ, &table_) != ZABISAM_OKAY) {
        table_ = nullptr;
        return;
    }
    // The files must agree with the profile as well: the same record length and at least one key
    // member per field, as field i is searched in member i. On a mismatch the destructor closes
    // the table.
    if (ZabISAM_RecordLength(table_) != static_cast<uint32_t>(L) || ZabISAM_Members(table_) < numFields)
        return;
    // One buffer per table for reading records, shared by filterLookup and getDoc; each read
    // replaces its contents.
    rec_.resize(static_cast<size_t>(L));
    indexItems = static_cast<unsigned long>(rows);
    ec = NDX_OKAY;
}

Ndx::~Ndx() {
    // Only text fields own memory here; the other kinds hold plain numbers in the same item.
    for (int i = 0; i < SQL_MAX_FIELDS; ++i)
        if (indexFT[i] == CHARFIELD) {
            std::free(fieldRange[i][0].charField);
            std::free(fieldRange[i][1].charField);
        }
    if (table_ != nullptr) ZabISAM_Close(table_);
}

// Returns a table that the caller owns, or nullptr with the reason in code. A half-built table is
// destroyed here.
Ndx* buildNdx(const ZabApplGroup* ag, const char* tableName, NDXRC& code) {
    std::unique_ptr<Ndx> n(new Ndx(ag, tableName));
    code = n->ec;
    if (code != NDX_OKAY) return nullptr;
    return n.release();
}

// ---- Evaluation ----

long Ndx::walk(NdxMarks& m, const NdxPred& pr) {
    // Fills m with the rows the predicate accepts by walking the field's key member, and returns
    // their number, or -1 on a cancel. Earlier contents of m are dropped.
    m.Reset(indexItems);
    const int f = pr.field;
    const size_t w = static_cast<size_t>(pr.width);
    unsigned char target[kKeyMax], key[kKeyMax];
    uint64_t pos = 0;
    const uint64_t L = static_cast<uint64_t>(recordSize), bm = static_cast<uint64_t>(blockSize);
    auto mark = [&](uint64_t p) {
        // Turns a record position into a row number: with 100-byte records and a block multiplier
        // of 2, position 500 is slot 5 and row 3. The check on the next line rejects positions
        // before row 0, where the subtraction wraps, and rows past the profile's total.
        uint64_t item = p / L - bm;
        if (p / L >= bm && item < indexItems) m.Mark(static_cast<unsigned long>(item));
    };
    switch (pr.kind) {
        case NdxPred::Kind::None:
            break;
        case NdxPred::Kind::Any:
            m.Ones();
            break;
        case NdxPred::Kind::List:
            for (const auto& k : pr.keys) {
                // Rows are added here even for a negated list; the inversion at the end covers the
                // list as a whole.
                if (equalsLookup(m, f, k.data(), key, 0) < 0) return -1;
            }
            break;
        case NdxPred::Kind::Like: {
            int rc;
            const size_t plen = pr.prefix.size();
            if (plen > 0) {
                // Zero bytes after the prefix stand before every key that begins with it, so the
                // walk starts at the first candidate.
                std::memset(target, 0, sizeof target);
                std::memcpy(target, pr.prefix.data(), plen);
                rc = ZabISAM_GreaterEqual(table_, f, target, key, &pos);
            } else {
                rc = ZabISAM_First(table_, f, key, &pos);
            }
            while (rc == ZABISAM_OKAY) {
                if (Poll()) return -1;
                // Keys are sorted, so the first one without the prefix ends the candidates.
                if (plen > 0 && std::memcmp(key, pr.prefix.data(), plen) != 0) break;
                if (LikeMatches(pr, key)) mark(pos);
                rc = ZabISAM_Next(table_, f, key, &pos);
            }
            break;
        }
        case NdxPred::Kind::Range: {
            int rc;
            if (pr.hasLo) {
                std::memcpy(target, pr.lo, w);
                // Zero bytes in place of the position stand before the keys of the bound, so they
                // are included; 0xFF bytes stand after them, so the walk starts at the next value.
                std::memset(target + w, pr.loIncl ? 0x00 : 0xFF, ZABISAM_POS_LEN);
                rc = ZabISAM_GreaterEqual(table_, f, target, key, &pos);
            } else {
                rc = ZabISAM_First(table_, f, key, &pos);
            }
            while (rc == ZABISAM_OKAY) {
                if (Poll()) return -1;
                if (pr.hasHi) {
                    int c = std::memcmp(key, pr.hi, w);
                    // An excluded upper bound stops at its first key, an included one at the first
                    // key above it.
                    if (c > 0 || (c == 0 && !pr.hiIncl)) break;
                }
                mark(pos);
                rc = ZabISAM_Next(table_, f, key, &pos);
            }
            break;
        }
    }
    // Must come before the count, which trusts a list to be free of duplicates.
    m.Finish();
    if (pr.negate) m.Invert();
    return static_cast<long>(m.Count());
}

// Marks the rows whose field equals the key or, with notOp, clears them in marks that are already
// set. Returns how many rows of the table it met, or -1 on a cancel. `buffer` receives whole keys,
// so it needs room for value and position.
long Ndx::equalsLookup(NdxMarks& m, int field, const unsigned char* key, unsigned char* buffer, int notOp) {
    const size_t w = static_cast<size_t>(fieldSize[field]);
    unsigned char target[kKeyMax];
    std::memcpy(target, key, w);
    std::memset(target + w, 0, ZABISAM_POS_LEN);
    uint64_t pos = 0;
    const uint64_t L = static_cast<uint64_t>(recordSize), bm = static_cast<uint64_t>(blockSize);
    long count = 0;
    // Clearing works on bits, so a list has to move into the array first.
    if (notOp) m.Densify();
    int rc = ZabISAM_GreaterEqual(table_, field, target, buffer, &pos);
    // Keys of equal value lie side by side, ordered by position, so the first different value ends
    // the run.
    while (rc == ZABISAM_OKAY && std::memcmp(buffer, key, w) == 0) {
        if (Poll()) return -1;
        uint64_t item = pos / L - bm;
        if (pos / L >= bm && item < indexItems) {
            if (notOp)
                SetBit(m.a, static_cast<unsigned long>(item), RESET_BIT);
            else
                m.Mark(static_cast<unsigned long>(item));
            ++count;
        }
        rc = ZabISAM_Next(table_, field, buffer, &pos);
    }
    return count;
}

long Ndx::indexLookup(NdxMarks& m, const SQLNode& node) {
    unsigned f = node.fieldNumber();
    // A field the table does not have matches no row, whether or not the term is negated.
    if (f >= numFields) {
        m.Reset(indexItems);
        return 0;
    }
    return walk(m, Compile(node, indexFT[f], fieldSize[f]));
}

bool Ndx::test(const NdxPred& pr, const unsigned char* record) const {
    // Judges a record already read by one predicate. Numbers are stored big-endian in the record
    // and are turned into the same key form as the bounds, so that KeyMatches serves both keys and
    // records.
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
            // Text needs no conversion, as its key form is the stored bytes.
            std::memcpy(kv, f, static_cast<size_t>(pr.width));
            break;
    }
    // The negation is applied here, since KeyMatches leaves it out.
    return KeyMatches(pr, kv) != pr.negate;
}

long Ndx::filterLookup(NdxMarks& m, const SQLNode& node) {
    unsigned f = node.fieldNumber();
    if (f >= numFields) {
        m.Reset(indexItems);
        return 0;
    }
    NdxPred pr = Compile(node, indexFT[f], fieldSize[f]);
    return m.Filter([&](unsigned long item) -> int {
        if (Poll()) return -1;
        // The reverse of the computation in walk: row 3 with a multiplier of 2 and 100-byte
        // records is at position 500.
        uint64_t pos = (static_cast<uint64_t>(item) + static_cast<uint64_t>(blockSize)) *
                       static_cast<uint64_t>(recordSize);
        // A record that cannot be read is dropped from the candidates, also for a negated term.
        return ZabISAM_ReadRecord(table_, pos, rec_.data()) == ZABISAM_OKAY && test(pr, rec_.data()) ? 1 : 0;
    });
}

long Ndx::evaluate(const SQLExpr* e, int depth) {
    // The result of a node is left in the marks of its depth, and the return value is the number
    // of rows, -1 on a cancel or -9 when marks cannot be allocated. First children reuse this
    // depth and later ones take depth + 1, so a subtree never touches the marks of shallower
    // levels.
    NdxMarks* out = Arr(depth);
    if (out == nullptr) return -9;
    if (Poll()) return -1;
    switch (e->kind) {
        case SQLExpr::Kind::Term:
            return indexLookup(*out, *e->term);
        case SQLExpr::Kind::Not: {
            long c = evaluate(e->kids[0].get(), depth);
            if (c < 0) return c;
            // The child left its rows in these same marks, so inverting them in place is enough,
            // and the count is the rest of the table.
            out->Invert();
            return static_cast<long>(indexItems) - c;
        }
        case SQLExpr::Kind::Or: {
            long c = evaluate(e->kids[0].get(), depth);
            // Stops early once every row is marked, as further parts cannot add any.
            for (size_t k = 1; k < e->kids.size() && c >= 0 && static_cast<unsigned long>(c) < indexItems;
                 ++k) {
                long c2 = evaluate(e->kids[k].get(), depth + 1);
                if (c2 < 0) return c2;
                out = Arr(depth);
                out->Or(*Arr(depth + 1));
                c = static_cast<long>(out->Count());
            }
            return c;
        }
        case SQLExpr::Kind::And: {
            std::vector<const SQLExpr*> order;
            for (const auto& k : e->kids) order.push_back(k.get());
            // The order of parts does not change the result, just the work; parts of equal rank
            // keep the order of the condition.
            std::stable_sort(order.begin(), order.end(), Precedes);
            long c = evaluate(order[0], depth);
            // No candidates left, or a negative code from filterLookup, ends the loop, and c is
            // returned as it is.
            for (size_t k = 1; k < order.size() && c > 0; ++k) {
                const SQLExpr* kid = order[k];
                out = Arr(depth);
                // Few candidates are cheaper to test by their records than a key walk; segment and
                // pattern terms are tested so whenever the candidates are not most of the table.
                if (kid->kind == SQLExpr::Kind::Term &&
                    (c <= kFilterMax || kid->term->ndxType() != SQL_NDX_INDEX) && c <= kFilterMax * 64) {
                    // With 5000 candidates a segment or pattern term is tested here, while an
                    // index term walks its keys; up to 1024 any term is tested, and above 65536
                    // none is. The marks are narrowed in place, so no second set is needed.
                    c = filterLookup(*out, *kid->term);
                    continue;
                }
                long c2 = evaluate(kid, depth + 1);
                if (c2 < 0) return c2;
                out = Arr(depth);
                out->And(*Arr(depth + 1));
                c = static_cast<long>(out->Count());
            }
            return c;
        }
    }
    return 0;
}

// Starts a search and delivers its first hit: 1 with doc filled, 0 for none, -1 on a cancel, -9
// without memory. The hits stay in the shared marks of depth 0, so fetch the further hits of this
// table before searching another one.
int Ndx::getHit(const SQLExpr* expr, ZabDoc* doc, int firstHit) {
    ZabDBP_SleepFor("KEL_SLEEP_NDX");
    if (firstHit) itemLU = 0;
    if (indexItems == 0 || table_ == nullptr) return 0;
    // Must come before Arr, which allocates by the sizes set here.
    if (ZabDBP_LUEnsure(indexItems) != 0) return -9;
    NdxMarks* table = Arr(0);
    if (table == nullptr) return -9;
    if (expr == nullptr) {
        // Sets the row count of this table, which Ones reads; without it the marks would cover the
        // rows of the table searched before.
        table->Reset(indexItems);
        table->Ones();
    } else {
        long c = evaluate(expr, 0);
        if (c < 0) return static_cast<int>(c);
        if (c == 0) {
            // Makes a following getNextHit report the end at once.
            itemLU = -1;
            return 0;
        }
    }
    if (LocalCancel) return -1;
    return getNextHit(doc);
}

int Ndx::getNextHit(ZabDoc* doc) {
    if (indexItems == 0 || table_ == nullptr || g_lu.marks.empty()) return 0;
    // itemLU is this table's place in the shared marks; Next moves it on past the row it returns.
    long item = g_lu.marks[0]->Next(&itemLU);
    if (item < 0 || !getDoc(static_cast<unsigned long>(item), doc)) {
        itemLU = -1;  // the table is done (a record that cannot be read ends it)
        return 0;
    }
    return 1;
}

int Ndx::getDoc(unsigned long item, ZabDoc* doc) {
    // The caller provides the document with its fields and handle allocated; nothing is created
    // here.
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
            // Text keeps its pad blanks and is terminated after the full width, so the caller's
            // buffer needs width + 1 bytes.
            v.str[fieldSize[i]] = '\0';
        } else if (!ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, fieldLetter_[i], fieldSize[i])) {
            return 0;
        }
    }
    // The old block is released before the handle is decoded over, and the pointer is cleared so
    // that a failed decode leaves none to freed memory.
    std::free(doc->handle->extra_info);
    doc->handle->extra_info = nullptr;
    if (!ZabSADB_XDRDocHandle(doc->handle, reinterpret_cast<char*>(rec_.data() + kHandleAt),
                              ZABXDR_OP_DECODE))
        return 0;
    // The row names its table, so that an update of the hit finds it again.
    std::snprintf(doc->table_name, sizeof doc->table_name, "%s", tableName_.c_str());
    return 1;
}

// ---- Range judgement ----

short SQLNode::outOfRange(const Ndx* ndx) const {
    if (sqlOp == SQL_UNK) return 1;
    // These cases are not judged by the range, and the table counts as in range.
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
            // The smallest stored value decides: with a minimum of 10, < 10 finds nothing but <=
            // 10 still can.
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
            // The ranges miss each other when the upper value lies below the minimum or the lower
            // value above the maximum.
            out = value2 != nullptr && (cmp(value2, mn) < 0 || cmp(value1, mx) > 0);
            break;
        case SQL_LIKE: {
            const char* pat = value1->field.charField;
            // A pattern that is empty or starts with a wildcard has no prefix to compare with the
            // bounds.
            if (pat == nullptr || *pat == '\0' || std::strchr("%*_?", *pat) != nullptr)
                return static_cast<short>(notOp);
            size_t plen = std::strcspn(pat, "%*_?");
            std::string pre(pat, plen);
            const char* lo = mn.charField ? mn.charField : "";
            const char* hi = mx.charField ? mx.charField : "";
            // Compares just the prefix length. With bounds BA and MZ, "N%" lies outside because N
            // is above M, while "M%" stays inside.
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
    // Arrays that are large enough are kept. Otherwise the pool is rebuilt, which drops the marks
    // of an earlier search, so do not call this for a larger table while hits are still being
    // fetched.
    if (g_lu.sized && items <= g_lu.items) return 0;
    g_lu.Free();
    int rows;
    unsigned long cells;
    if (InitLUParms(items, &rows, &cells) != 0) return 9;
    g_lu.rows = rows;
    g_lu.cells = cells;
    g_lu.items = items;
    g_lu.sized = true;
    // Allocating the first set here reports a lack of memory at once; the pool is then left empty
    // and unsized.
    if (Arr(0) == nullptr) {
        g_lu.Free();
        return 9;
    }
    return 0;
}

// Gives the table from the cache, or builds and caches it. The cache keeps ownership, so *out is
// valid until the entry is removed. Returns 0, 16 for a table version that is not supported, 9
// when the cache is full of tables in use, and 6 for other failures.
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
            // Tables of the current query are passed over, since its segs still point at them.
            if (std::find(g_query.segs.begin(), g_query.segs.end(), it->index.get()) != g_query.segs.end())
                continue;
            // The smallest tick belongs to the table opened longest ago.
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

// Drops a table from the cache, so that the next opening reads its profile and files anew. Nothing
// happens when it is not cached.
void ZabDBP_NdxForget(ZabAgid agid, const char* tableName) {
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->agid != agid || it->tableName != tableName) continue;
        if (std::find(g_query.segs.begin(), g_query.segs.end(), it->index.get()) != g_query.segs.end()) {
            // The whole list of the query is emptied, not just this entry, so a query in progress
            // has no tables left and must be set up again.
            g_query.segs.clear();
            g_query.cnt = 0;
        }
        // erase invalidates the iterator, so the loop must end here.
        g_cache.erase(it);
        return;
    }
}
