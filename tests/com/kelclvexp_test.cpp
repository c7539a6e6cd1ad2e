/* Find expressions: each case is a postfix token list run by an expression find over one line
 * whose fields hold "ABCDEF", "  12.50 " and "a,b,c,d"; the list compares its result with the
 * expected value, so a find that matches means the expression gave that value. */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kelclv_testdoc.h"

using namespace clvtest;

namespace {

// One token in short form. F, Nm, St and Op build them, IsNum and IsStr append a comparison, and
// Find turns the finished list into the linked tokens the viewer reads.
struct Tok {
    CsvExpType type;
    CsvExpOp op;
    double num;
    const char* str;
    long field;
    int args;
};

// Fields count from 0 here, unlike the display orders: F(0) is "ABCDEF" and F(1) is "  12.50 ".
// The operator is a filler in tokens that are not operators.
Tok F(long n) {
    return {CSV_EXP_TYPE_FIELD, CSV_EXP_OP_EQUAL, 0, nullptr, n, 0};
}
Tok Nm(double v) {
    return {CSV_EXP_TYPE_NUMBER, CSV_EXP_OP_EQUAL, v, nullptr, 0, 0};
}
Tok St(const char* s) {
    return {CSV_EXP_TYPE_STRING, CSV_EXP_OP_EQUAL, 0, s, 0, 0};
}
// args is the number of values the operator takes from those before it; some cases pass a wrong
// number on purpose to see the expression refused.
Tok Op(CsvExpOp op, int args) {
    return {CSV_EXP_TYPE_OPERATOR, op, 0, nullptr, 0, args};
}

using Toks = std::vector<Tok>;

// The left list is taken by value, so the caller's list stays as it was and can be used again, as
// IsStr does with its expression.
Toks operator+(Toks a, const Toks& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* expr == n (numbers) */
Toks IsNum(const Toks& e, double n) {
    // For 2 to the power -2 the whole list reads 2, -2, POWER, 0.25, EQUAL.
    return e + Toks{Nm(n), Op(CSV_EXP_OP_EQUAL, 2)};
}
/* expr is exactly the string s: s <= expr and s >= expr */
Toks IsStr(const Toks& e, const char* s) {
    // The expression is in the list twice and is worked out twice. EQUAL would not do, since it
    // takes its string as a pattern: "A?C" already matches "ABCDEF" as a prefix.
    return e + Toks{St(s), Op(CSV_EXP_OP_GRTR_THAN_EQUAL, 2)} + e +
           Toks{St(s), Op(CSV_EXP_OP_LESS_THAN_EQUAL, 2)} + Toks{Op(CSV_EXP_OP_AND, 2)};
}

class ClvExp : public ::testing::Test {
  protected:
    Handle h{819, false};
    // The record's length comes first as two bytes, 0x0016 for 22. The explicit size of 2 is
    // needed because the first byte is a NUL, which would otherwise end the literal at once.
    TestDoc t{std::string("\0\x16", 2) + " ABCDEF  12.50 a,b,c,d", 'V', 'A', 819};
    ClvDoc* d = nullptr;
    void SetUp() override {
        t.doc.HeaderValidationRow = 1;
        t.doc.HeaderValidationCol = 2;
        // Counted with the control character as column 1, columns 2 to 7 hold "ABCDEF", 8 to 15
        // hold "  12.50 " with its blanks, and 16 to 22 hold "a,b,c,d".
        t.SetFields({{2, 7}, {8, 15}, {16, 22}}, {1, 2, 3});
        d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
    }
    // The document ends here, before the members t and h are destroyed, as it was built from both.
    void TearDown() override { ClvTermDoc(d); }
    bool Find(const Toks& toks) {
        // Sized in full before the loop, so the addresses stored in pNext stay good; growing the
        // vector while linking could move the tokens.
        std::vector<CsvExpToken> list(toks.size());
        for (size_t i = 0; i < toks.size(); ++i) {
            list[i].Type = toks[i].type;
            list[i].Operator = toks[i].op;
            list[i].Number = toks[i].num;
            list[i].pString = const_cast<char*>(toks[i].str);
            list[i].FieldNum = toks[i].field;
            list[i].NumArgs = toks[i].args;
            list[i].pNext = i + 1 < toks.size() ? &list[i + 1] : nullptr;
        }
        long ln = -1;
        // The last argument of 1 says that the string pointer carries a token list instead of
        // text. The search covers page 1, forward, from no particular line. FALSE does not tell a
        // refused expression from one that gave another value.
        return ClvFindString(d, 1, -1, 1, -1, reinterpret_cast<char*>(list.data()), 0, &ln, 1) == TRUE;
    }
};

TEST_F(ClvExp, TableOfValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each expected value is a rule of the evaluator. A huge dividend is clamped to 2147483647,
    // and modulo 1000 that leaves 647. INT_MIN by -1 must give 0, although the plain C operation
    // overflows. ROUND of -125 to tens goes away from zero to -130. LSPLIT of "a,b,c,d" into at
    // most 2 pieces leaves "b,c,d" as the second. The date case adds one day to the 14th and gets
    // 15.
    struct Case {
        const char* what;
        Toks toks;
        bool match;
    } cases[] = {
        {"field 1 is a number", IsNum({F(1)}, 12.5), true},
        {"and not another", IsNum({F(1)}, 12.6), false},
        {"number against string writes %f", {F(1), St("12.500000"), Op(CSV_EXP_OP_EQUAL, 2)}, true},
        {"*ABC*", {F(0), St("*BCD*"), Op(CSV_EXP_OP_EQUAL, 2)}, true},
        {"A?C prefix", {F(0), St("A?C"), Op(CSV_EXP_OP_EQUAL, 2)}, true},
        {"leading star: ends the value", {F(0), St("*DEF"), Op(CSV_EXP_OP_EQUAL, 2)}, true},
        {"leading star: not at the end", {F(0), St("*CD"), Op(CSV_EXP_OP_EQUAL, 2)}, false},
        {"trailing star", {F(0), St("AB*"), Op(CSV_EXP_OP_EQUAL, 2)}, true},
        {"not equal pattern", {F(0), St("X*"), Op(CSV_EXP_OP_NOT_EQUAL, 2)}, true},
        {"MODULO 5 by 0.5", IsNum({Nm(5), Nm(0.5), Op(CSV_EXP_OP_MODULO, 2)}, 0), true},
        {"MODULO INT_MIN by -1", IsNum({Nm(-2147483648.0), Nm(-1), Op(CSV_EXP_OP_MODULO, 2)}, 0), true},
        {"MODULO of a huge value saturates", IsNum({Nm(1e300), Nm(1000), Op(CSV_EXP_OP_MODULO, 2)}, 647),
         true},
        {"MODULO of NaN is 0", IsNum({Nm(nan), Nm(7), Op(CSV_EXP_OP_MODULO, 2)}, 0), true},
        {"MODULO -7 by 3 keeps the dividend's sign", IsNum({Nm(-7), Nm(3), Op(CSV_EXP_OP_MODULO, 2)}, -1),
         true},
        {"NaN on top matches", {Nm(nan)}, true},
        {"a string on top does not", {St("x")}, false},
        {"divide by 0 keeps left", IsNum({Nm(9), Nm(0), Op(CSV_EXP_OP_DIVIDED_BY, 2)}, 9), true},
        {"POWER 2^-2", IsNum({Nm(2), Nm(-2), Op(CSV_EXP_OP_POWER, 2)}, 0.25), true},
        {"POWER 0^3", IsNum({Nm(0), Nm(3), Op(CSV_EXP_OP_POWER, 2)}, 0), true},
        {"ROUND 234 -1", IsNum({Nm(234), Nm(-1), Op(CSV_EXP_OP_ROUND, 2)}, 230), true},
        {"ROUND -125 -1", IsNum({Nm(-125), Nm(-1), Op(CSV_EXP_OP_ROUND, 2)}, -130), true},
        {"ROUND 2.345 2 is printf's",
         IsNum({Nm(2.345), Nm(2), Op(CSV_EXP_OP_ROUND, 2)}, std::strtod(
                                                                [] {
                                                                    // Static because strtod reads the buffer after the
                                                                    // lambda has returned.
                                                                    static char b[32];
                                                                    // 2.345 has no exact binary form, so the expected
                                                                    // value comes from the C library's own formatting
                                                                    // instead of a written constant.
                                                                    snprintf(b, sizeof b, "%.2f", 2.345);
                                                                    return b;
                                                                }(),
                                                                nullptr)),
         true},
        {"LSPLIT index 2 of 2",
         IsStr({St("a,b,c,d"), Nm(2), St(","), Nm(2), Op(CSV_EXP_OP_LSPLIT, 4)}, "b,c,d"), true},
        {"LSPLIT index above count", IsStr({F(2), Nm(2), St(","), Nm(3), Op(CSV_EXP_OP_LSPLIT, 4)}, ""),
         true},
        {"LSPLIT piece 3 of 4", IsStr({F(2), Nm(4), St(","), Nm(3), Op(CSV_EXP_OP_LSPLIT, 4)}, "c"), true},
        {"SUBSTR of a field number keeps its text",
         IsStr({F(1), Nm(3), Nm(2), Op(CSV_EXP_OP_SUBSTR, 3)}, "12"), true},
        {"STR", IsStr({Nm(3.14159), Nm(6), Nm(2), Op(CSV_EXP_OP_STR, 3)}, "  3.14"), true},
        {"INSTR", IsNum({F(0), St("CD"), Op(CSV_EXP_OP_INSTR, 2)}, 3), true},
        {"PLUS strings", IsStr({St("ab  "), St("cd"), Op(CSV_EXP_OP_MINUS, 2)}, "ab cd"), true},
        {"LEFT RIGHT", IsStr({F(0), Nm(2), Op(CSV_EXP_OP_RIGHT, 2)}, "EF"), true},
        {"RMCHARS", IsStr({F(2), St(","), Op(CSV_EXP_OP_RMCHARS, 2)}, "abcd"), true},
        {"LOWER", IsStr({F(0), Op(CSV_EXP_OP_LOWER, 1)}, "abcdef"), true},
        {"LINENO", IsNum({Op(CSV_EXP_OP_LINENO, 0)}, 1), true},
        {"IF", IsNum({St("  "), Nm(1), Nm(2), Op(CSV_EXP_OP_IF, 3)}, 2), true},
        {"ISEMPTY", IsNum({St(" \t"), Op(CSV_EXP_OP_ISEMPTY, 1)}, 1), true},
        {"MAX tie gives right", IsStr({St("b"), St("a"), Op(CSV_EXP_OP_MAX, 2)}, "b"), true},
        {"DAY of a parsed date",
         IsNum({St(" 2026-03-14 "), St("%Y-%m-%d"), Nm(1), Nm(0), Nm(0), Op(CSV_EXP_OP_DATE, 5),
                Op(CSV_EXP_OP_DAY, 1)},
               15),
         true},
        {"QTR",
         IsNum({St("2026-08-01"), St("%Y-%m-%d"), Nm(0), Nm(0), Nm(0), Op(CSV_EXP_OP_DATE, 5),
                Op(CSV_EXP_OP_QTR, 1)},
               3),
         true},
        {"too few values", {Nm(1), Op(CSV_EXP_OP_PLUS, 2)}, false},
        {"NumArgs wrong for the operator", {Nm(1), Nm(2), Nm(3), Op(CSV_EXP_OP_PLUS, 3)}, false},
        {"NumArgs above 20", {Nm(1), Op(CSV_EXP_OP_OPEN_PAREN, 21)}, false},
        {"field outside pLDFields", {F(3)}, false},
        {"negative field", {F(-1)}, false},
    };
    // EXPECT lets the remaining cases run after a failure, and the label tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(Find(c.toks), c.match) << c.what;
}

// In a comma locale, strtod would stop at "12" in "12.50" and printf would write "12,500000". One
// check covers reading a number from a field, the other writing one for a string comparison.
TEST_F(ClvExp, NumbersIgnoreTheProcessLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied, because the string setlocale returns may be overwritten by the next call.
    std::string saved = old ? old : "C";
#ifdef KELCSV_TEST_LOCPATH
    // Set before the setlocale call below, as glibc looks in this directory when it loads the
    // locale.
    setenv("LOCPATH", KELCSV_TEST_LOCPATH, 1);  // the comma locale compiled into the build tree
#endif
    // ASSERT, because under a locale with a decimal point the two checks would pass without
    // proving anything.
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the comma locale was not generated";
    EXPECT_TRUE(Find(IsNum({F(1)}, 12.5)));
    EXPECT_TRUE(Find({F(1), St("12.500000"), Op(CSV_EXP_OP_EQUAL, 2)}));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
}

}  // namespace
