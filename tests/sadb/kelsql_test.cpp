// Term reader, condition tree and row bit arrays of the segment search.
#include "../../src/sadb/kelsql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Fields: ACCT S, AMOUNT I, NAME S, ID I, CODE S, DT N, RATE D, BIG B.
struct Fields {
    // The index in both arrays is the field number that the tests expect: ACCT 0, AMOUNT 1, NAME
    // 2, ID 3, CODE 4, DT 5, RATE 6, BIG 7. Entries past the eighth stay zeroed, with empty names.
    FieldMap names[SQL_MAX_FIELDS] = {};
    FieldTypes kinds[SQL_MAX_FIELDS] = {};
    Fields() {
        const char* n[] = {"ACCT", "AMOUNT", "NAME", "ID", "CODE", "DT", "RATE", "BIG"};
        FieldTypes k[] = {CHARFIELD, INTFIELD, CHARFIELD, INTFIELD, CHARFIELD, SINTFIELD, DECFIELD, BIGFIELD};
        for (int i = 0; i < 8; ++i) {
            std::strcpy(names[i].name, n[i]);
            kinds[i] = k[i];
        }
    }
};

// For text values only, since numbers sit in other members of field. A missing node value or text
// becomes a readable marker, so a failing check prints it instead of dereferencing null.
std::string Text(const NdxField* f) {
    return f && f->field.charField ? f->field.charField : "<null>";
}

TEST(BuildSQLNode, ReadsTheTermsTheClientWrites) {
    Fields fx;
    // There is no separate operator for <>: it is stored as SQL_EQ with the not flag set, so NOT
    // <> flips the flag back to 0. A LIKE whose pattern is a lone % or * becomes SQL_ANY. A
    // leading WHERE and opening brackets are skipped, even unbalanced ones, because matching
    // brackets is left to parseSQLExpr.
    struct Case {
        const char* text;
        unsigned field;
        SQLTypes op;
        short notOp;
        const char* value;  // text value, or null for a number
        long number;
    } cases[] = {
        {"WHERE ACCT = '0012 7'", 0, SQL_EQ, 0, "0012 7", 0},  // blanks stay inside quotes
        {"AMOUNT <> 100", 1, SQL_EQ, 1, nullptr, 100},
        {"AMOUNT NOT <> 100", 1, SQL_EQ, 0, nullptr, 100},
        {"NAME NOT LIKE 'AB%'", 2, SQL_LIKE, 1, "AB%", 0},
        {"NAME LIKE '%'", 2, SQL_ANY, 0, "%", 0},
        {"NAME LIKE '*'", 2, SQL_ANY, 0, "*", 0},
        {"( ( amount >= -5 )", 1, SQL_GTE, 0, nullptr, -5},  // names match in any letter case
        {"NAME = 'O''Brien'", 2, SQL_EQ, 0, "O'Brien", 0},   // a doubled quote is one quote
        {"NAME = ''", 2, SQL_EQ, 0, "", 0},                  // the empty string
        {"AMOUNT < '7'", 1, SQL_LT, 0, nullptr, 7},
        {"AMOUNT<=8", 1, SQL_LTE, 0, nullptr, 8},
    };
    for (const Case& c : cases) {
        std::string buf = c.text;
        char* p = buf.data();
        SQLTypes lOp = SQL_UNK;
        std::unique_ptr<SQLNode> n(buildSQLNode(p, lOp, fx.kinds, fx.names));
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_EQ(n->fieldNumber(), c.field) << c.text;
        EXPECT_EQ(n->op(), c.op) << c.text;
        EXPECT_EQ(n->_not(), c.notOp) << c.text;
        if (c.value != nullptr)
            EXPECT_EQ(Text(n->value1), c.value) << c.text;
        else
            EXPECT_EQ(n->value1->field.numField, c.number) << c.text;
        // No connective follows any of these terms, so lOp must keep the unknown value.
        EXPECT_EQ(lOp, SQL_UNK) << c.text;
    }
}

TEST(BuildSQLNode, InListsAreReadQuoteAware) {
    Fields fx;
    std::string a = "ID IN (1,2,3 )";
    char* p = a.data();
    SQLTypes lOp = SQL_UNK;
    std::unique_ptr<SQLNode> n(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->op(), SQL_IN);
    // value1 keeps the raw text between the brackets, without the outer blanks, while inList holds
    // the items converted to the field's kind.
    EXPECT_EQ(Text(n->value1), "1,2,3");
    ASSERT_EQ(n->inList.size(), 3u);
    EXPECT_EQ(n->inList[2]->field.numField, 3);

    // The comma in 'B, C' lies inside quotes and does not split, so there are three items, not
    // four. The raw text keeps the doubled quote of it''s; the parsed item has one.
    std::string b = "CODE NOT IN ( 'A' , 'B, C' , 'it''s' )";
    p = b.data();
    n.reset(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->_not(), 1);
    EXPECT_EQ(Text(n->value1), "'A' , 'B, C' , 'it''s'");
    ASSERT_EQ(n->inList.size(), 3u);
    EXPECT_EQ(Text(n->inList[1]), "B, C");
    EXPECT_EQ(Text(n->inList[2]), "it's");
}

TEST(BuildSQLNode, BetweenAndTheConnective) {
    Fields fx;
    // The first AND belongs to BETWEEN and is consumed with the term. The second is the
    // connective, handed back through lOp, and the cursor is left behind it, ready for the next
    // term.
    std::string t = "DT BETWEEN 10 AND 20 AND ACCT = 'X' OR ID = 1";
    char* p = t.data();
    SQLTypes lOp = SQL_UNK;
    std::unique_ptr<SQLNode> n(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->op(), SQL_BETWEEN);
    EXPECT_EQ(n->value1->field.numField, 10);
    EXPECT_EQ(n->value2->field.numField, 20);
    EXPECT_EQ(lOp, SQL_AND);
    eatWS(p);
    EXPECT_EQ(std::string(p), "ACCT = 'X' OR ID = 1");
    // The same cursor and lOp go in again: each call reads one term and overwrites lOp with the
    // connective that follows it, here OR.
    n.reset(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(lOp, SQL_OR);
    n.reset(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->fieldNumber(), 3u);
    EXPECT_EQ(buildSQLNode(p, lOp, fx.kinds, fx.names), nullptr);  // the end
}

TEST(BuildSQLNode, GivesNoNodeForNothingOrForWhatItCannotRead) {
    Fields fx;
    // Nothing to read and an unreadable term both give null, so the pointer alone does not tell
    // them apart. LIKE is refused on a number field, and 31 is refused as a field because a name
    // map is present; numbers name fields only when the map is null.
    const char* texts[] = {"",
                           "   ",
                           "NOPE = 1",
                           "AMOUNT ~ 1",
                           "AMOUNT = abc",
                           "NAME = 'open",
                           "AMOUNT LIKE '1%'",
                           "ID IN (1, 2",
                           "AMOUNT BETWEEN 1 2",
                           "RATE = 1.5x",
                           "31 = 1"};
    for (const char* t : texts) {
        std::string buf = t;
        char* p = buf.data();
        char* start = p;
        SQLTypes lOp = SQL_UNK;
        EXPECT_EQ(buildSQLNode(p, lOp, fx.kinds, fx.names), nullptr) << t;
        // The cursor must not move when no node is made, so the caller still has the start of the
        // text that was not read.
        EXPECT_EQ(p, start) << t;
    }
    char* none = nullptr;
    SQLTypes lOp = SQL_UNK;
    EXPECT_EQ(buildSQLNode(none, lOp, fx.kinds, fx.names), nullptr);
    // Without a name map a field is named by its number.
    std::string num = "2 = 'x'";
    char* p = num.data();
    std::unique_ptr<SQLNode> n(buildSQLNode(p, lOp, fx.kinds, nullptr));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->fieldNumber(), 2u);
}

TEST(BuildSQLNode, NumbersOfEveryKind) {
    Fields fx;
    std::string t = "RATE >= 2.5 AND BIG = 9007199254740993";
    char* p = t.data();
    SQLTypes lOp = SQL_UNK;
    std::unique_ptr<SQLNode> a(buildSQLNode(p, lOp, fx.kinds, fx.names));
    // This read continues behind the AND where the first one stopped, so the order of the two
    // calls matters.
    std::unique_ptr<SQLNode> b(buildSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_TRUE(a && b);
    EXPECT_DOUBLE_EQ(a->value1->field.decField, 2.5);
    // The value is 2^53 + 1, which a double would turn into 9007199254740992.
    EXPECT_EQ(b->value1->field.bigField, 9007199254740993LL);  // not rounded through a double
}

TEST(BuildExtSQLNode, TwoTermsInARow) {
    Fields fx;
    // No connective stands between the first two terms; both go into one node. lOp then reports
    // the AND after the second term, and the NAME term is left unread.
    std::string t = "AMOUNT > 1 ID < 5 AND NAME = 'x'";
    char* p = t.data();
    SQLTypes lOp = SQL_UNK;
    std::unique_ptr<ExtSQLNode> n(buildExtSQLNode(p, lOp, fx.kinds, fx.names));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->fieldNum1, 1u);
    EXPECT_EQ(n->fieldNum2, 3u);
    EXPECT_EQ(n->sqlOp1, SQL_GT);
    EXPECT_EQ(n->sqlOp2, SQL_LT);
    EXPECT_EQ(n->value1->field.numField, 1);
    EXPECT_EQ(n->value2->field.numField, 5);
    EXPECT_EQ(lOp, SQL_AND);
}

TEST(SQLNode, GetOpIsExact) {
    EXPECT_EQ(SQLNode::getOp("BETWEEN"), SQL_BETWEEN);
    EXPECT_EQ(SQLNode::getOp("<="), SQL_LTE);
    // The lookup takes whole, upper-case spellings: == is not cut down to =, and like is unknown.
    // Lower-case conditions, which the search accepts, therefore depend on folding done outside
    // getOp.
    EXPECT_EQ(SQLNode::getOp("like"), SQL_UNK);
    EXPECT_EQ(SQLNode::getOp("=="), SQL_UNK);
}

// The tree as text: terms by field number, connectives in brackets.
std::string Shape(const SQLExpr* e) {
    // A negated term such as NOT IN shows as a ! after its field number, while NOT before a
    // bracket is a node of its own with a single child.
    switch (e->kind) {
        case SQLExpr::Kind::Term:
            return std::to_string(e->term->fieldNumber()) + (e->term->_not() ? "!" : "");
        case SQLExpr::Kind::Not:
            return "NOT(" + Shape(e->kids[0].get()) + ")";
        default: {
            std::string s = e->kind == SQLExpr::Kind::And ? "AND(" : "OR(";
            for (size_t i = 0; i < e->kids.size(); ++i) s += (i ? "," : "") + Shape(e->kids[i].get());
            return s + ")";
        }
    }
}

TEST(ParseSQLExpr, ConnectivesNotAndParentheses) {
    Fields fx;
    // AND binds tighter than OR, and brackets shape the tree without adding a node. A chain of one
    // connective becomes a single node with several children, so three terms joined by OR give
    // OR(0,0,0), not nested pairs. In the BETWEEN case the first AND stays inside the term.
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {"ACCT = 'a' AND AMOUNT = 1 OR NAME = 'b'", "OR(AND(0,1),2)"},
        {"ACCT = 'a' OR AMOUNT = 1 AND NAME = 'b'", "OR(0,AND(1,2))"},
        {"WHERE ( ACCT = 'a' OR AMOUNT = 1 ) AND NAME = 'b'", "AND(OR(0,1),2)"},
        {"NOT ( ACCT = 'a' OR ID = 2 )", "NOT(OR(0,3))"},
        {"(ACCT = 'OR' OR ACCT = 'AND')", "OR(0,0)"},  // connective words inside values stay values
        {"AMOUNT BETWEEN 1 AND 5 AND ID NOT IN (1,2)", "AND(1,3!)"},
        {"ACCT = 'a' OR ACCT = 'b' OR ACCT = 'c'", "OR(0,0,0)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SQLExpr> e;
        ASSERT_EQ(parseSQLExpr(c.text, fx.kinds, fx.names, &e), 0) << c.text;
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(Shape(e.get()), c.shape) << c.text;
    }
}

TEST(ParseSQLExpr, EmptyTextsAndErrors) {
    Fields fx;
    // An empty condition succeeds with a null tree, and an error also leaves the tree null. The
    // return code, 0 or 6, is what separates no condition from an unreadable one.
    for (const char* t : std::initializer_list<const char*>{"", "  ", "WHERE", nullptr}) {
        std::unique_ptr<SQLExpr> e;
        EXPECT_EQ(parseSQLExpr(t, fx.kinds, fx.names, &e), 0);
        EXPECT_EQ(e, nullptr);
    }
    // Two terms without a connective are an error here, although buildExtSQLNode reads such a
    // pair.
    for (const char* t : {"ACCT = 'a' AND", "( ACCT = 'a'", "ACCT = 'a' )", "ACCT = 'a' XOR ID = 1",
                          "NOPE = 1", "ACCT = 'a' ID = 1", "NOT", "1 = 1 OR ACCT = 'a'"}) {
        std::unique_ptr<SQLExpr> e;
        EXPECT_EQ(parseSQLExpr(t, fx.kinds, fx.names, &e), 6) << t;
        EXPECT_EQ(e, nullptr) << t;
    }
    // The brackets balance and the term is valid, so what fails here is the nesting depth of 500.
    std::string deep(500, '(');
    deep += "ID = 1" + std::string(500, ')');
    std::unique_ptr<SQLExpr> e;
    EXPECT_EQ(parseSQLExpr(deep.c_str(), fx.kinds, fx.names, &e), 6);
}

TEST(LUArray, SizesAndLimits) {
    // A row holds 32768 cells of 8 bits, or 262144 items, and the last row is rounded up to 4
    // cells. One item more than a full row gives 2 rows and 32768 + 4 = 32772 cells. The limit is
    // 512 rows, 134217728 items; one item beyond it answers 9 with both outputs set to 0.
    struct Case {
        unsigned long items;
        int rc, rows;
        unsigned long cells;
    } cases[] = {{1, 0, 1, 4},
                 {262144, 0, 1, 32768},
                 {262145, 0, 2, 32772},
                 {134217728, 0, 512, 16777216},
                 {134217729, 9, 0, 0}};
    for (const Case& c : cases) {
        // Neither start value is 0, so the zeros expected in the failing case must have been
        // written by the call.
        int rows = -1;
        unsigned long cells = 1;
        EXPECT_EQ(InitLUParms(c.items, &rows, &cells), c.rc) << c.items;
        EXPECT_EQ(rows, c.rows) << c.items;
        EXPECT_EQ(cells, c.cells) << c.items;
    }
    LUArray a = nullptr;
    EXPECT_EQ(InitLUArray(&a, 513, 513ul * 32768), 9);
    EXPECT_EQ(a, nullptr);
}

TEST(LUArray, BitsAcrossRowsFindAndMerge) {
    int rows;
    unsigned long cells;
    const unsigned long items = 600000;  // three rows
    ASSERT_EQ(InitLUParms(items, &rows, &cells), 0);
    LUArray a = nullptr, b = nullptr;
    ASSERT_EQ(InitLUArray(&a, rows, cells), 0);
    ASSERT_EQ(InitLUArray(&b, rows, cells), 0);

    SetBit(a, 40, SET_BIT);
    // The cursor holds where the next search begins. A hit at 40 moves it to 41; a miss answers -1
    // and sets it back to 0, even when it started at the end.
    long bit = 0;
    EXPECT_EQ(FindBit(a, items, &bit), 40);
    EXPECT_EQ(bit, 41);
    EXPECT_EQ(FindBit(a, items, &bit), -1);
    EXPECT_EQ(bit, 0);
    bit = static_cast<long>(items);
    EXPECT_EQ(FindBit(a, items, &bit), -1);
    EXPECT_EQ(bit, 0);

    // These are the last bit of the first row, the first bit of the second row and the last item,
    // so the walk has to cross both row borders.
    for (unsigned long i : {262143ul, 262144ul, 599999ul}) SetBit(a, i, SET_BIT);
    EXPECT_NE(GetBit(a, 262144), 0);
    std::vector<long> found;
    bit = 0;
    for (long f; (f = FindBit(a, items, &bit)) >= 0;) found.push_back(f);
    EXPECT_EQ(found, (std::vector<long>{40, 262143, 262144, 599999}));
    EXPECT_EQ(CountLUArray(a, rows, cells), 4u);

    SetBit(a, 40, XOR_BIT);
    EXPECT_EQ(GetBit(a, 40), 0);
    // Both ends are included, so 11 bits are set. Of the three left in the first array, AND keeps
    // 262143 and 262144; OR then brings in the whole range for 11, and XOR of two equal arrays
    // leaves none.
    SetRange(b, 262140, 262150, SET_BIT);
    MergeLUArray(a, b, rows, cells, AND_BIT);
    EXPECT_EQ(CountLUArray(a, rows, cells), 2u);
    MergeLUArray(a, b, rows, cells, OR_BIT);
    EXPECT_EQ(CountLUArray(a, rows, cells), 11u);
    MergeLUArray(a, b, rows, cells, XOR_BIT);
    EXPECT_EQ(CountLUArray(a, rows, cells), 0u);

    ClearLUArray(a, rows, cells, 1);
    // Trimming clears the bits from the given count upwards. It matters after a fill with ones
    // because arrays are rounded up: one item gets 4 cells, or 32 bits, and 31 of them stand for
    // no item.
    TrimLUArray(a, items - 3, rows, cells);
    EXPECT_EQ(CountLUArray(a, rows, cells), items - 3);
    SetBit(a, 5, RESET_BIT);
    EXPECT_EQ(GetBit(a, 5), 0);

    // Freeing takes the array's address so that it can also set the pointer to null.
    FreeLUArray(&a, rows);
    FreeLUArray(&b, rows);
    EXPECT_EQ(a, nullptr);
}

}  // namespace
