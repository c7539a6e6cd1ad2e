// Predicates of the segment-table search: the term reader, the condition tree and the row bit arrays.
#include "kelsql.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelbytes.h"

// The union member charField is a strdup copy that the field owns; the numeric kinds hold plain
// values, so freeing for them would treat a number as a pointer.
NdxField::~NdxField() {
    if (type == CHARFIELD) std::free(field.charField);
}

SQLNode::SQLNode(unsigned fieldNumber, SQLTypes op, short notOp_)
    : fieldNumber_(fieldNumber), notOp(notOp_), sqlOp(op) {}

SQLNode::SQLNode(NdxField* v1, NdxField* v2)
    : value1(v1), value2(v2), fieldNumber_(0), notOp(0), sqlOp(SQL_UNK) {}

// A node owns its values and list entries. Code that hands a value to another node must null the
// pointer here first, or it is deleted twice.
SQLNode::~SQLNode() {
    delete value1;
    delete value2;
    for (NdxField* f : inList) delete f;
}

// Matching is exact and case-sensitive, so callers pass words in upper case. "!=", "AND" and "OR"
// are not in the table and give SQL_UNK.
SQLTypes SQLNode::getOp(const char* text) {
    static const struct {
        const char* text;
        SQLTypes op;
    } ops[] = {{"=", SQL_EQ},      {"<>", SQL_NEQ},          {"NOT", SQL_NOT}, {"IN", SQL_IN},
               {"LIKE", SQL_LIKE}, {"BETWEEN", SQL_BETWEEN}, {"<", SQL_LT},    {">", SQL_GT},
               {"<=", SQL_LTE},    {">=", SQL_GTE}};
    if (text == nullptr) return SQL_UNK;
    for (const auto& o : ops)
        if (std::strcmp(text, o.text) == 0) return o.op;
    return SQL_UNK;
}

void eatWS(char*& p) {
    while (p != nullptr && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
}

// A qsort comparator over an array of node pointers, hence the double indirection; nodes end up in
// ascending ndxType order.
int SQLNodeSort(const void* a, const void* b) {
    const SQLNode* x = *static_cast<SQLNode* const*>(a);
    const SQLNode* y = *static_cast<SQLNode* const*>(b);
    return static_cast<int>(x->ndxType()) - static_cast<int>(y->ndxType());
}

namespace {

using CP = const char*;

void SkipWS(CP& p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
}

// Operator characters, parentheses, commas and quotes end a word, so "name='x'" splits into name,
// = and the value without needing blanks.
bool WordChar(char c) {
    return c != '\0' && c != ' ' && c != '\t' && c != '\n' && c != '\r' &&
           std::strchr("()=<>!,'", c) == nullptr;
}

std::string ReadWord(CP& p) {
    CP s = p;
    while (WordChar(*p)) ++p;
    return std::string(s, static_cast<size_t>(p - s));
}

// True, with p past it, when the next word is kw (any letter case).
bool Keyword(CP& p, const char* kw) {
    CP q = p;
    SkipWS(q);
    size_t n = std::strlen(kw);
    // The character after the keyword must end the word: "AND(" matches, while "ORDER" is not
    // taken for OR. Working on the copy q leaves p in place on a mismatch, so the caller can try
    // something else.
    if (strncasecmp(q, kw, n) != 0 || WordChar(q[n])) return false;
    p = q + n;
    return true;
}

// A value: a quoted string ('' inside stands for one quote) or a bare token up to a blank, ')' or ','.
NdxField* ReadValue(CP& p, FieldTypes kind) {
    SkipWS(p);
    std::string text;
    bool quoted = false;
    if (*p == '\'') {
        quoted = true;
        for (++p;; ++p) {
            if (*p == '\0') return nullptr;  // open quote
            if (*p == '\'') {
                // A doubled quote is part of the text and a single one closes it: 'O''Hara' yields
                // O'Hara.
                if (p[1] != '\'') break;
                ++p;
            }
            text += *p;
        }
        ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ')' && *p != ',')
            text += *p++;
        // An empty bare token means the value is absent, which also refuses "IN ()" and "IN (1,)".
        // An empty quoted string passes here and is accepted for character fields.
        if (text.empty()) return nullptr;
    }
    std::unique_ptr<NdxField> f(new NdxField);
    f->type = kind;
    if (kind == CHARFIELD) {
        f->field.charField = strdup(text.c_str());
        if (f->field.charField == nullptr) throw std::bad_alloc();
        return f.release();
    }
    // The strto functions skip leading blanks by themselves, so a quoted number containing blanks
    // or tabs is refused here before conversion.
    if (text.empty() || (quoted && text.find_first_of(" \t") != std::string::npos)) return nullptr;
    const char* s = text.c_str();
    char* end = nullptr;
    // These functions set errno on a range error but do not clear it on success, so an old ERANGE
    // would otherwise reject a good number.
    errno = 0;
    if (kind == DECFIELD) {
        f->field.decField = std::strtod(s, &end);
    } else if (kind == BIGFIELD) {
        f->field.bigField = std::strtoll(s, &end, 10);
    } else {
        f->field.numField = std::strtol(s, &end, 10);
    }
    // The whole token must be a number within range: "abc" stops at its start, "12x" leaves a
    // rest, and an overflowing value reports ERANGE.
    if (end == s || *end != '\0' || errno == ERANGE) return nullptr;
    return f.release();
}

// field, operator, value(s). False for anything that is not such a term over these fields.
bool ReadTerm(CP& p, FieldTypes* iFT, const FieldMap* nameMap, std::unique_ptr<SQLNode>& out) {
    SkipWS(p);
    std::string name = ReadWord(p);
    if (name.empty()) return false;
    // Stays out of range until a field is found, so an unknown name fails the same check as a
    // number that is too large.
    unsigned field = 0xFFFFFFFFu;
    if (nameMap != nullptr) {
        for (unsigned i = 0; i < SQL_MAX_FIELDS; ++i) {
            if (nameMap[i].name[0] != '\0' &&
                strncasecmp(nameMap[i].name, name.c_str(), sizeof nameMap[i].name) == 0 &&
                name.size() < sizeof nameMap[i].name) {
                field = i;
                break;
            }
        }
    } else if (name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 2) {
        field = static_cast<unsigned>(std::atoi(name.c_str()));
    }
    if (field >= SQL_MAX_FIELDS) return false;
    FieldTypes kind = iFT != nullptr ? iFT[field] : CHARFIELD;

    short notOp = 0;
    auto readOp = [&p]() -> SQLTypes {
        SkipWS(p);
        // Two-character operators come before their one-character prefixes; otherwise "<=5" would
        // be read as < with the value "=5".
        static const char* const syms[] = {"<=", ">=", "<>", "!=", "=", "<", ">"};
        for (const char* s : syms) {
            size_t n = std::strlen(s);
            if (std::strncmp(p, s, n) == 0) {
                p += n;
                return std::strcmp(s, "!=") == 0 ? SQL_NEQ : SQLNode::getOp(s);
            }
        }
        std::string w = ReadWord(p);
        for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        SQLTypes op = SQLNode::getOp(w.c_str());
        return op == SQL_EQ || op == SQL_NEQ || op == SQL_LT || op == SQL_GT || op == SQL_LTE || op == SQL_GTE
                   ? SQL_UNK
                   : op;
    };
    SQLTypes op = readOp();
    if (op == SQL_NOT) {
        notOp = 1;
        op = readOp();
    }
    // Inequality is stored as a negated equality, so the node carries SQL_EQ with notOp flipped:
    // "<>" gives notOp 1, and "NOT <>" gives 0 again.
    if (op == SQL_NEQ) {
        op = SQL_EQ;
        notOp = static_cast<short>(!notOp);
    }
    // Reached with SQL_NOT when NOT is written twice before the operator, which is refused like an
    // unknown operator.
    if (op == SQL_UNK || op == SQL_NOT || op == SQL_AND || op == SQL_OR) return false;
    if (op == SQL_LIKE && kind != CHARFIELD) return false;

    std::unique_ptr<SQLNode> node(new SQLNode(field, op, notOp));
    if (op == SQL_IN) {
        SkipWS(p);
        if (*p != '(') return false;
        CP listStart = ++p;
        for (;;) {
            NdxField* v = ReadValue(p, kind);
            if (v == nullptr) return false;
            node->inList.push_back(v);
            SkipWS(p);
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != ')') return false;
            break;
        }
        // Besides the parsed entries in inList, value1 keeps the text between the parentheses,
        // quotes included and outer blanks trimmed: "( 'a', 'b' )" is kept as "'a', 'b'".
        std::string list(listStart, static_cast<size_t>(p - listStart));
        while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.pop_back();
        size_t b = list.find_first_not_of(" \t");
        list.erase(0, b == std::string::npos ? list.size() : b);
        ++p;
        node->value1 = new NdxField;
        node->value1->field.charField = strdup(list.c_str());
        if (node->value1->field.charField == nullptr) throw std::bad_alloc();
        out = std::move(node);
        return true;
    }
    node->value1 = ReadValue(p, kind);
    if (node->value1 == nullptr) return false;
    if (op == SQL_BETWEEN) {
        // The AND of BETWEEN is consumed inside the term, so in "n BETWEEN 3 AND 7 AND m = 1" the
        // expression parser sees just the second AND as a connective.
        if (!Keyword(p, "AND")) return false;
        node->value2 = ReadValue(p, kind);
        if (node->value2 == nullptr) return false;
    }
    if (op == SQL_LIKE) {
        const char* v = node->value1->field.charField;
        // A pattern that is a lone wildcard accepts whatever the field holds, so it becomes
        // SQL_ANY; notOp is carried over.
        if (std::strcmp(v, "%") == 0 || std::strcmp(v, "*") == 0) {
            std::unique_ptr<SQLNode> any(new SQLNode(field, SQL_ANY, notOp));
            any->value1 = node->value1;
            // The value now belongs to the new node. Replacing node deletes the old one, which
            // would free the value as well if this pointer were kept.
            node->value1 = nullptr;
            node = std::move(any);
        }
    }
    out = std::move(node);
    return true;
}

// Passes the closing parentheses and reads AND or OR; p moves only past what was read.
void ReadConnective(CP& p, SQLTypes& lOp) {
    CP q = p;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == ')') ++q;
    if (Keyword(q, "AND"))
        lOp = SQL_AND;
    else if (Keyword(q, "OR"))
        lOp = SQL_OR;
    p = q;
}

// Parentheses are skipped here without being counted; the flat term readers below do not keep
// grouping, unlike ExprParser.
void SkipOpening(CP& q) {
    SkipWS(q);
    if (Keyword(q, "WHERE")) SkipWS(q);
    while (*q == '(' || *q == ' ' || *q == '\t' || *q == '\n' || *q == '\r') ++q;
}

// Bounds the recursion through NOT and parentheses so that deeply nested input cannot exhaust the
// stack. A term inside 199 parentheses still parses; inside 200 it is refused.
constexpr int kMaxDepth = 200;

// Recursive descent over one shared position: Or calls And, And calls Unary, and Unary returns to
// Or for a parenthesis. AND therefore binds tighter than OR: "a=1 OR b=2 AND c=3" becomes Or(a,
// And(b, c)). A null result is a syntax error and is passed straight up; running out of memory is
// thrown to parseSQLExpr.
struct ExprParser {
    CP p;
    FieldTypes* iFT;
    const FieldMap* names;
    int depth = 0;

    std::unique_ptr<SQLExpr> Or() {
        std::unique_ptr<SQLExpr> a = And();
        if (!a) return nullptr;
        while (Keyword(p, "OR")) {
            std::unique_ptr<SQLExpr> b = And();
            if (!b) return nullptr;
            a = Join(SQLExpr::Kind::Or, std::move(a), std::move(b));
        }
        return a;
    }
    std::unique_ptr<SQLExpr> And() {
        std::unique_ptr<SQLExpr> a = Unary();
        if (!a) return nullptr;
        while (Keyword(p, "AND")) {
            std::unique_ptr<SQLExpr> b = Unary();
            if (!b) return nullptr;
            a = Join(SQLExpr::Kind::And, std::move(a), std::move(b));
        }
        return a;
    }
    std::unique_ptr<SQLExpr> Unary() {
        if (++depth > kMaxDepth) return nullptr;
        std::unique_ptr<SQLExpr> e;
        SkipWS(p);
        // NOT takes the nearest operand, so "NOT a=1 AND b=2" negates just the first term.
        if (Keyword(p, "NOT")) {
            std::unique_ptr<SQLExpr> k = Unary();
            if (k) {
                e.reset(new SQLExpr);
                e->kind = SQLExpr::Kind::Not;
                e->kids.push_back(std::move(k));
            }
        } else if (*p == '(') {
            ++p;
            e = Or();
            SkipWS(p);
            if (e && *p == ')')
                ++p;
            else
                e.reset();
        } else {
            std::unique_ptr<SQLNode> t;
            if (ReadTerm(p, iFT, names, t)) {
                e.reset(new SQLExpr);
                e->term = std::move(t);
            }
        }
        // Depth measures nesting, not length, so a long chain of ANDs does not use up the limit.
        // The early return above skips this, which does no harm because the whole parse then
        // fails.
        --depth;
        return e;
    }
    // a op b, flattening runs of the same connective.
    static std::unique_ptr<SQLExpr> Join(SQLExpr::Kind k, std::unique_ptr<SQLExpr> a,
                                         std::unique_ptr<SQLExpr> b) {
        // A left side of the same kind is extended in place: "a AND b AND c" gives one And with
        // three kids. A parenthesised right side remains a nested kid.
        if (a->kind != k) {
            std::unique_ptr<SQLExpr> n(new SQLExpr);
            n->kind = k;
            n->kids.push_back(std::move(a));
            a = std::move(n);
        }
        a->kids.push_back(std::move(b));
        return a;
    }
};

}  // namespace

// Reads one term of a flat condition and the connective after it; the caller owns the node and
// calls again from the moved p. Null covers the end of the text, a bad term and lack of memory
// alike, and p is then unchanged.
SQLNode* buildSQLNode(char*& p, SQLTypes& lOp, FieldTypes* iFT, const FieldMap* nameMap) {
    if (p == nullptr) return nullptr;
    try {
        CP q = p;
        SkipOpening(q);
        if (*q == '\0') return nullptr;
        std::unique_ptr<SQLNode> node;
        if (!ReadTerm(q, iFT, nameMap, node)) return nullptr;
        ReadConnective(q, lOp);
        p += q - p;
        return node.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ExtSQLNode* buildExtSQLNode(char*& p, SQLTypes& lOp, FieldTypes* iFT, const FieldMap* nameMap) {
    if (p == nullptr) return nullptr;
    try {
        CP q = p;
        SkipOpening(q);
        std::unique_ptr<SQLNode> a, b;
        if (*q == '\0' || !ReadTerm(q, iFT, nameMap, a)) return nullptr;
        SkipOpening(q);
        if (*q == '\0' || !ReadTerm(q, iFT, nameMap, b)) return nullptr;
        ReadConnective(q, lOp);
        // The values are released from a and b after the allocation, so if that throws they are
        // still owned and freed.
        std::unique_ptr<ExtSQLNode> n(new ExtSQLNode(a->value1, b->value1));
        a->value1 = nullptr;
        b->value1 = nullptr;
        n->fieldNum1 = a->fieldNumber();
        n->fieldNum2 = b->fieldNumber();
        n->sqlOp1 = a->op();
        n->sqlOp2 = b->op();
        p += q - p;
        return n.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Returns 0 when parsed, 6 for a syntax error and 9 for lack of memory. Null, blank or bare
// "WHERE" text gives 0 with *out null, meaning no condition.
int parseSQLExpr(const char* text, FieldTypes* iFT, const FieldMap* nameMap, std::unique_ptr<SQLExpr>* out) {
    out->reset();
    if (text == nullptr) return 0;
    try {
        ExprParser ps{text, iFT, nameMap};
        SkipWS(ps.p);
        Keyword(ps.p, "WHERE");
        SkipWS(ps.p);
        if (*ps.p == '\0') return 0;
        std::unique_ptr<SQLExpr> e = ps.Or();
        SkipWS(ps.p);
        // Leftover text is an error, so "a=1)" is refused instead of being cut short after the
        // first term.
        if (!e || *ps.p != '\0') return 6;
        *out = std::move(e);
        return 0;
    } catch (const std::bad_alloc&) {
        return 9;
    }
}

// ---- Bit arrays ----

namespace {
// A bit array is split into rows of 32,768 bytes, each covering 262,144 items; 512 such rows hold
// exactly kMaxItems, so the two limits must change together.
constexpr unsigned long kRowBytes = 32768;
constexpr unsigned long kRowItems = kRowBytes * 8;
constexpr unsigned long kMaxItems = 0x8000000;
constexpr int kMaxRows = 512;

// Rows are full except the last, which holds the remainder. For 300,000 items there are 37,500
// cells in 2 rows, and the last has 4,732 bytes.
unsigned long RowBytes(int row, int rows, unsigned long cells) {
    return row + 1 < rows ? kRowBytes : cells - kRowBytes * static_cast<unsigned long>(rows - 1);
}
}  // namespace

// Cells are bytes, rounded up to whole 32-bit words because the merge, find and count loops work
// by word: 33 items need 8 cells. Zero items give zero rows and cells.
int InitLUParms(unsigned long items, int* rows, unsigned long* cells) {
    if (items > kMaxItems) {
        *rows = 0;
        *cells = 0;
        return 9;
    }
    *cells = 4 * ((items + 31) / 32);
    *rows = static_cast<int>((*cells + kRowBytes - 1) / kRowBytes);
    return 0;
}

int InitLUArray(LUArray* array, int rows, unsigned long cells) {
    *array = nullptr;
    if (rows > kMaxRows || rows < 0) return 9;
    // At least one pointer slot is allocated, so an array for zero items is still non-null and
    // differs from a failure.
    LUArray a =
        static_cast<LUArray>(std::calloc(static_cast<size_t>(rows > 0 ? rows : 1), sizeof(unsigned char*)));
    if (a == nullptr) return 9;
    for (int r = 0; r < rows; ++r) {
        a[r] = static_cast<unsigned char*>(std::calloc(1, RowBytes(r, rows, cells)));
        if (a[r] == nullptr) {
            // Just the r rows obtained so far are freed; *array was nulled at the start, so the
            // caller is left with nothing to release.
            FreeLUArray(&a, r);
            return 9;
        }
    }
    *array = a;
    return 0;
}

// Setting to ones also sets the padding bits past the last item; TrimLUArray clears them before
// they can be counted.
void ClearLUArray(LUArray array, int rows, unsigned long cells, int op) {
    for (int r = 0; r < rows; ++r) std::memset(array[r], op != 0 ? 0xFF : 0, RowBytes(r, rows, cells));
}

// The result goes into array1 and array2 is unchanged; both must have the same rows and cells. XOR
// against an array of ones inverts array1.
void MergeLUArray(LUArray array1, LUArray array2, int rows, unsigned long cells, int op) {
    if (op != AND_BIT && op != OR_BIT && op != XOR_BIT) return;
    for (int r = 0; r < rows; ++r) {
        unsigned long n = RowBytes(r, rows, cells);
        unsigned char* a = array1[r];
        const unsigned char* b = array2[r];
        for (unsigned long i = 0; i + 4 <= n; i += 4) {
            uint32_t x = kelbytes::LoadLE32(a + i), y = kelbytes::LoadLE32(b + i);
            x = op == AND_BIT ? (x & y) : op == OR_BIT ? (x | y) : (x ^ y);
            kelbytes::StoreLE32(x, a + i);
        }
    }
}

// Item 262,154 lies in row 1, byte 1, bit 2. There is no range check, so item must lie within the
// allocated cells.
void SetBit(LUArray array, unsigned long item, int op) {
    unsigned char& byte = array[item / kRowItems][(item / 8) % kRowBytes];
    unsigned char mask = static_cast<unsigned char>(1u << (item % 8));
    switch (op) {
        case RESET_BIT:
            byte = static_cast<unsigned char>(byte & ~mask);
            break;
        case SET_BIT:
        case OR_BIT:
            byte |= mask;
            break;
        case XOR_BIT:
            byte ^= mask;
            break;
        default:
            break;
    }
}

// Returns the masked bit, not 1: a set item 10 gives 4. Test the result against zero.
int GetBit(LUArray array, unsigned long item) {
    return array[item / kRowItems][(item / 8) % kRowBytes] & (1u << (item % 8));
}

// *bit is the cursor: start it at 0 and pass it back unchanged to get the next set item. When none
// is left the result is -1 and the cursor returns to 0, so another call starts over.
long FindBit(LUArray array, unsigned long items, long* bit) {
    if (*bit < 0 || static_cast<unsigned long>(*bit) >= items) {
        *bit = 0;
        return -1;
    }
    unsigned long i = static_cast<unsigned long>(*bit);
    while (i < items) {
        const unsigned char* row = array[i / kRowItems];
        uint32_t w = kelbytes::LoadLE32(row + ((i % kRowItems) / 32) * 4);
        // Drops the items before the cursor: from item 37, bits 0 to 4 of the second word are
        // cleared. The little-endian load makes bit n of the word match item n within it on any
        // host.
        w &= ~0u << (i % 32);
        if (w != 0) {
            unsigned long found = (i & ~31ul) + static_cast<unsigned long>(__builtin_ctz(w));
            if (found >= items) break;
            *bit = static_cast<long>(found + 1);
            return static_cast<long>(found);
        }
        // Moves to the first item of the next word, for example from 37 to 64, so empty words cost
        // one step.
        i = (i | 31ul) + 1;
    }
    *bit = 0;
    return -1;
}

// Both ends are included, and a start above end changes nothing.
void SetRange(LUArray array, unsigned long start, unsigned long end, int op) {
    for (unsigned long i = start; i <= end; ++i) SetBit(array, i, op);
}

// rows must be the number of rows actually allocated. The pointer is nulled, so a second call does
// nothing.
void FreeLUArray(LUArray* array, int rows) {
    if (*array == nullptr) return;
    for (int r = 0; r < rows; ++r) std::free((*array)[r]);
    std::free(*array);
    *array = nullptr;
}

void TrimLUArray(LUArray array, unsigned long items, int rows, unsigned long cells) {
    unsigned long total = cells * 8;
    for (unsigned long i = items; i < total; ++i) {
        // Single bits are cleared up to a byte boundary, then whole bytes: with 35 items in 8
        // cells, bits 35 to 39 go one by one and bytes 5 to 7 are zeroed.
        if (i % 8 == 0 && i + 8 <= total) {
            for (unsigned long j = i / 8; j < cells; ++j) array[j / kRowBytes][j % kRowBytes] = 0;
            return;
        }
        SetBit(array, i, RESET_BIT);
    }
    (void)rows;
}

// Padding bits count too, so an array that may have them set must go through TrimLUArray first.
unsigned long CountLUArray(LUArray array, int rows, unsigned long cells) {
    unsigned long n = 0;
    for (int r = 0; r < rows; ++r) {
        unsigned long len = RowBytes(r, rows, cells);
        const unsigned char* a = array[r];
        for (unsigned long i = 0; i + 4 <= len; i += 4)
            n += static_cast<unsigned long>(__builtin_popcount(kelbytes::LoadLE32(a + i)));
    }
    return n;
}
