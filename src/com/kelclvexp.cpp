/* Line-data viewer: the evaluator of find expressions, a postfix token list run over the composed
 * line of one page line on a value stack. Numbers are written and read in the C locale, so a find
 * gives the same answer whatever locale the process runs in. */
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "kelclvp.h"
#include "keldate.h"
#include "kelos.h"

namespace {

/* A value: a number or a string; a field value read as a number keeps its text. */
struct _CommonLinedataValue {
    CsvExpType Type = CSV_EXP_TYPE_NUMBER;
    double Number = 0;
    // True for a string and for a field value read as a number. SUBSTR tests this flag instead of
    // the type, so it can cut pieces out of a numeric field; a computed number has no text and
    // gives an empty piece.
    bool HasText = false;
    std::string Text;
};
using Val = _CommonLinedataValue;

// The locale is created on the first call and kept for the life of the process. If newlocale fails
// this stays null, and ReadNumber and Format then work in the current locale.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// Reads the longest numeric prefix, as strtod does: "12abc" gives 12 and "abc" gives 0. A caller
// that needs the whole text to be a number passes end and checks that it points at the terminator.
double ReadNumber(const char* s, char** end = nullptr) {
    char* e = nullptr;
    double v = CLocale() ? strtod_l(s, &e, CLocale()) : strtod(s, &e);
    if (end) *end = e;
    return v;
}

template <typename... A>
std::string Format(const char* fmt, A... a) {
    // uselocale switches the calling thread alone, so other threads keep their locale. The old one
    // is put back before the return.
    locale_t old = CLocale() ? uselocale(CLocale()) : nullptr;
    // The first pass writes nothing and returns the length needed; the second fills a string of
    // exactly that size, with its terminator landing on the string's own. An error or an empty
    // result gives an empty string.
    int n = snprintf(nullptr, 0, fmt, a...);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) snprintf(s.data(), s.size() + 1, fmt, a...);
    if (old) uselocale(old);
    return s;
}

/* Toward zero, saturating; NaN gives 0. */
int32_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    // The limits are tested before the cast because converting a double that does not fit an
    // int32_t is undefined behaviour.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t Trunc64(double v) {
    if (std::isnan(v)) return 0;
    // This literal has no exact double and rounds up to 2^63, the first value that does not fit,
    // so the comparison must be >= and not >.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

bool IsStr(const Val& v) {
    return v.Type == CSV_EXP_TYPE_STRING;
}
// A string operand counts as the number it starts with, or 0 if it starts with none.
double Num(const Val& v) {
    return IsStr(v) ? ReadNumber(v.Text.c_str()) : v.Number;
}
Val N(double d) {
    Val v;
    v.Number = d;
    return v;
}
Val S(std::string s) {
    Val v;
    v.Type = CSV_EXP_TYPE_STRING;
    v.Text = std::move(s);
    v.HasText = true;
    return v;
}

// The cast to unsigned char at the callers matters: a plain char above 0x7F could reach ClvIsSpace
// as a negative number.
bool WS(unsigned char c) {
    return ClvIsSpace(c) != 0;
}
std::string LTrim(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && WS(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}
std::string RTrim(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && WS(static_cast<unsigned char>(s[n - 1]))) --n;
    return s.substr(0, n);
}

/* The value of a field's text in the composed line. */
Val FieldValue(const std::string& text) {
    // One letter anywhere makes the field a string, so "1E5" or "12 KG" is not taken for a number
    // even though strtod would accept at least part of it.
    bool letter = false;
    for (unsigned char c : text)
        if (ZabOS_isalpha(c)) letter = true;
    Val v;
    if (!letter) {
        std::string t = RTrim(text);
        // Leading characters that are neither a digit nor a sign, such as blanks or a currency
        // sign, are skipped: "$ 42.50 " is read from the 4 and gives 42.5.
        size_t i = 0;
        while (i < t.size() && !isdigit(static_cast<unsigned char>(t[i])) && t[i] != '+' && t[i] != '-') ++i;
        char* end = nullptr;
        double d = ReadNumber(t.c_str() + i, &end);
        // The number must reach the end of the trimmed text. "2024-01-05" stops at the first dash
        // and "1,234" at the comma, so both remain strings. A blank field leaves nothing to parse,
        // ends at once and becomes the number 0, with its blanks kept as text.
        if (*end == '\0') {
            v = N(d);
            v.HasText = true;
            v.Text = text;
            return v;
        }
    }
    return S(text);
}

// Backs the string forms of = and <>. A star is special at the first and last position of the
// pattern; with stars at both ends the rest may occur anywhere in the value. The pattern is taken
// by value because the stars are cut off it.
bool PatternMatch(const std::string& value, std::string pat) {
    bool lead = !pat.empty() && pat.front() == '*';
    if (lead) pat.erase(0, 1);
    bool trail = !pat.empty() && pat.back() == '*';
    if (trail) pat.pop_back();
    if (lead && trail) return value.find(pat) != std::string::npos;
    if (lead) {
        size_t at = value.find(pat);
        return at != std::string::npos && at + pat.size() == value.size();
    }
    if (trail) return value.find(pat) == 0;
    // With no star the pattern is compared from the start of the value, and ? matches one byte of
    // any kind. Characters of the value after the pattern's end are not looked at, so "AB?"
    // matches "ABCD".
    if (pat.size() > value.size()) return false;
    for (size_t i = 0; i < pat.size(); ++i)
        if (pat[i] != '?' && pat[i] != value[i]) return false;
    return true;
}

double Power(double l, double r) {
    if (l == 0 && r > 0) return 0;
    // A whole exponent takes the multiplication path, which also gives a sign to powers of
    // negative bases. An exponent outside the int32_t range saturates in Trunc, fails the
    // comparison below and goes to the logarithm formula.
    int32_t e = Trunc(r);
    if (r == static_cast<double>(e)) {
        double base = e < 0 ? 1.0 / l : l;
        // Widened before the negation, since the negative of INT32_MIN does not fit in 32 bits.
        int64_t k = e < 0 ? -static_cast<int64_t>(e) : e;
        double res = 1;
        // Repeated squaring: each set bit of k multiplies in the matching power. For 2 to the
        // power -3, base is 0.5 and k is 3: res becomes 0.5, base 0.25, then res 0.125. An
        // exponent of 0 skips the loop and gives 1.
        while (k > 0) {
            if (k & 1) res *= base;
            base *= base;
            k >>= 1;
        }
        return res;
    }
    // The logarithm of a negative base is NaN, so a negative number raised to a fraction gives
    // NaN.
    return exp2(r * log2(l));
}

// The type of the right operand picks the rules. If it is a number, a string on the left is read
// as a number; if it is a string, a number on the left is written out as text. Comparisons give 1
// or 0 as a number.
Val Binary(CsvExpOp op, const Val& a, const Val& b) {
    if (!IsStr(b)) {
        double l = Num(a), r = b.Number;
        switch (op) {
            case CSV_EXP_OP_EQUAL:
                return N(l == r);
            case CSV_EXP_OP_NOT_EQUAL:
                return N(l != r);
            case CSV_EXP_OP_LESS_THAN:
                return N(l < r);
            case CSV_EXP_OP_LESS_THAN_EQUAL:
                return N(l <= r);
            case CSV_EXP_OP_GRTR_THAN:
                return N(l > r);
            case CSV_EXP_OP_GRTR_THAN_EQUAL:
                return N(l >= r);
            case CSV_EXP_OP_AND:
                return N(l != 0 && r != 0);
            case CSV_EXP_OP_OR:
                return N(l != 0 || r != 0);
            case CSV_EXP_OP_PLUS:
                return N(l + r);
            case CSV_EXP_OP_MINUS:
                return N(l - r);
            case CSV_EXP_OP_TIMES:
                return N(l * r);
            case CSV_EXP_OP_DIVIDED_BY:
                // Dividing by zero returns the left operand unchanged, so no infinity enters the
                // rest of the expression.
                return N(r == 0 ? l : l / r);
            case CSV_EXP_OP_MODULO: {
                int32_t x = Trunc(l), y = Trunc(r);
                // Both sides are cut to integers first, so a divisor such as 0.5 becomes 0 and has
                // to be caught as well as a true 0. INT32_MIN % -1 overflows and is undefined,
                // hence its own test. 7.9 modulo 3 is 7 % 3, which is 1.
                if (r == 0 || y == 0 || (x == INT32_MIN && y == -1)) return N(0);
                return N(x % y);
            }
            case CSV_EXP_OP_POWER:
                return N(Power(l, r));
            case CSV_EXP_OP_MIN:
                return N(l < r ? l : r);
            case CSV_EXP_OP_MAX:
                return N(l > r ? l : r);
            default:
                return N(0);
        }
    }
    // A number becomes text with six decimals: 5 turns into "5.000000", which still equals the
    // pattern "5" because PatternMatch ignores what follows the pattern. A numeric field is
    // rewritten in this way too; its original text is not used here.
    std::string l = IsStr(a) ? a.Text : Format("%f", a.Number);
    const std::string& r = b.Text;
    int cmp = ZabOS_strcmp(l.c_str(), r.c_str());
    switch (op) {
        case CSV_EXP_OP_EQUAL:
            return N(PatternMatch(l, r));
        case CSV_EXP_OP_NOT_EQUAL:
            return N(!PatternMatch(l, r));
        case CSV_EXP_OP_LESS_THAN:
            return N(cmp < 0);
        case CSV_EXP_OP_LESS_THAN_EQUAL:
            return N(cmp <= 0);
        case CSV_EXP_OP_GRTR_THAN:
            return N(cmp > 0);
        case CSV_EXP_OP_GRTR_THAN_EQUAL:
            return N(cmp >= 0);
        case CSV_EXP_OP_PLUS:
            return S(l + " " + r);
        case CSV_EXP_OP_MINUS:
            // Differs from PLUS in that trailing white space of the left side goes before the
            // single blank is put in: "AB  " and "CD" give "AB CD".
            return S(RTrim(l) + " " + r);
        case CSV_EXP_OP_MIN:
            return S(cmp < 0 ? l : r);
        case CSV_EXP_OP_MAX:
            return S(cmp > 0 ? l : r);
        default:
            return N(1);
    }
}

/* Values each operator takes; -1: any number. */
int Arity(CsvExpOp op) {
    // ClvPEvaluate compares this count with the token's own before it calls Apply. Apply indexes
    // its operands without looking at their number, so an operator added there needs its count
    // here.
    switch (op) {
        case CSV_EXP_OP_UNARY_PLUS:
        case CSV_EXP_OP_UNARY_MINUS:
        case CSV_EXP_OP_ABS:
        case CSV_EXP_OP_DAY:
        case CSV_EXP_OP_MONTH:
        case CSV_EXP_OP_YEAR:
        case CSV_EXP_OP_QTR:
        case CSV_EXP_OP_NUM:
        case CSV_EXP_OP_LEN:
        case CSV_EXP_OP_LTRIM:
        case CSV_EXP_OP_RTRIM:
        case CSV_EXP_OP_UPPER:
        case CSV_EXP_OP_LOWER:
        case CSV_EXP_OP_SQRT:
        case CSV_EXP_OP_EXP:
        case CSV_EXP_OP_SPACE:
        case CSV_EXP_OP_ISALPHA:
        case CSV_EXP_OP_ISDIGIT:
        case CSV_EXP_OP_ISEMPTY:
        case CSV_EXP_OP_ISUPPER:
        case CSV_EXP_OP_ISLOWER:
            return 1;
        case CSV_EXP_OP_INSTR:
        case CSV_EXP_OP_RMCHARS:
        case CSV_EXP_OP_LEFT:
        case CSV_EXP_OP_RIGHT:
        case CSV_EXP_OP_ROUND:
            return 2;
        case CSV_EXP_OP_TODAY:
        case CSV_EXP_OP_STR:
        case CSV_EXP_OP_SUBSTR:
        case CSV_EXP_OP_IF:
            return 3;
        case CSV_EXP_OP_LSPLIT:
            return 4;
        case CSV_EXP_OP_DATE:
            return 5;
        case CSV_EXP_OP_LINENO:
            return 0;
        case CSV_EXP_OP_OPEN_PAREN:
        case CSV_EXP_OP_CLOSE_PAREN:
            return -1;
        default:
            // Relies on the enum keeping the two-operand operators together between EQUAL and
            // POWER. Apply tests the same range to send them to Binary, so the two conditions must
            // change together.
            if (op >= CSV_EXP_OP_EQUAL && op <= CSV_EXP_OP_POWER) return 2;
            if (op == CSV_EXP_OP_MIN || op == CSV_EXP_OP_MAX) return 2;
            return -1;
    }
}

// Formats the date number with one date field and reads the digits back. A date that cannot be
// formatted gives 0.
double DatePart(const Val& v, const char* fmt) {
    char buf[ZABDATE_STRING_SIZE];
    if (!ZabDate_DateToString(buf, Trunc64(Num(v)), fmt, 'D')) return 0;
    return ReadNumber(buf);
}

// A string is true when it holds something other than white space, so "0" is true while the number
// 0 is false.
bool Truthy(const Val& v) {
    return IsStr(v) ? !LTrim(v.Text).empty() : v.Number != 0;
}

// Operands come in the order they were pushed, so a[0] is the leftmost. Most cases return a
// default, such as 0 or an empty string, when an operand has the wrong type, which lets the
// evaluation go on.
Val Apply(CsvExpOp op, std::vector<Val>& a, long lineNumber) {
    if ((op >= CSV_EXP_OP_EQUAL && op <= CSV_EXP_OP_POWER) || op == CSV_EXP_OP_MIN || op == CSV_EXP_OP_MAX)
        return Binary(op, a[0], a[1]);
    switch (op) {
        case CSV_EXP_OP_UNARY_PLUS:
            return IsStr(a[0]) ? S(a[0].Text) : N(a[0].Number);
        case CSV_EXP_OP_UNARY_MINUS:
            return IsStr(a[0]) ? S(a[0].Text) : N(-a[0].Number);
        case CSV_EXP_OP_ABS:
            return IsStr(a[0]) ? S(a[0].Text) : N(fabs(a[0].Number));
        case CSV_EXP_OP_DATE: {
            if (!IsStr(a[0])) return N(0);
            std::string t = LTrim(RTrim(a[0].Text));
            std::string fmt = IsStr(a[1]) ? a[1].Text : std::string();
            ZabDateType mn = 0, mx = 0;
            // A text that does not parse counts as date 0, and the three offsets are still added
            // to it.
            if (ZabDate_StringToDate(t.c_str(), fmt.c_str(), 'D', &mn, &mx) != 0) mn = 0;
            return N(static_cast<double>(
                ZabDate_DateAdd(mn, Trunc(Num(a[2])), Trunc(Num(a[3])), Trunc(Num(a[4])), 0, 0, 0, 'D')));
        }
        case CSV_EXP_OP_TODAY:
            return N(static_cast<double>(ZabDate_DateAdd(ZabDate_GetCurrent('D'), Trunc(Num(a[0])),
                                                         Trunc(Num(a[1])), Trunc(Num(a[2])), 0, 0, 0, 'D')));
        case CSV_EXP_OP_DAY:
            return N(DatePart(a[0], "%d"));
        case CSV_EXP_OP_MONTH:
            return N(DatePart(a[0], "%m"));
        case CSV_EXP_OP_YEAR:
            return N(DatePart(a[0], "%Y"));
        case CSV_EXP_OP_QTR:
            // Integer division maps months to quarters: month 5 gives (5 - 1) / 3 + 1 = 2, month
            // 12 gives 4.
            return N((Trunc(DatePart(a[0], "%m")) - 1) / 3 + 1);
        case CSV_EXP_OP_NUM:
            return N(Num(a[0]));
        case CSV_EXP_OP_STR: {
            if (IsStr(a[0])) return S(a[0].Text);
            // The limits keep the printf width and precision small. A negative width aligns to the
            // left, and a precision of -1 counts as not given, which means six decimals. 3.14159
            // with width 8 and precision 2 becomes "3.14" after four blanks.
            int w = std::clamp(Trunc(Num(a[1])), -99, 99), p = std::clamp(Trunc(Num(a[2])), -1, 99);
            std::string s = Format("%*.*f", w, p, a[0].Number);
            // A large number can exceed the requested width, so the result itself is cut to 99
            // characters as well.
            if (s.size() > 99) s.resize(99);
            return S(s);
        }
        case CSV_EXP_OP_SUBSTR: {
            if (!a[0].HasText) return S("");
            // Positions count from 1, and a start below 1 is raised to 1. "ABCDEF" from 3 for 2
            // gives "CD".
            int64_t st = std::max<int64_t>(Trunc(Num(a[1])), 1), n = std::max<int64_t>(Trunc(Num(a[2])), 0);
            const std::string& t = a[0].Text;
            // std::string::substr throws out_of_range for a start beyond the end, which the
            // evaluator does not catch, so that case is answered here.
            if (static_cast<size_t>(st - 1) >= t.size()) return S("");
            return S(t.substr(static_cast<size_t>(st - 1), static_cast<size_t>(n)));
        }
        case CSV_EXP_OP_INSTR: {
            if (!IsStr(a[0]) || !IsStr(a[1])) return N(0);
            // The result counts from 1, which leaves 0 to mean not found.
            size_t at = a[0].Text.find(a[1].Text);
            return N(at == std::string::npos ? 0 : static_cast<double>(at + 1));
        }
        case CSV_EXP_OP_LEN:
            return N(IsStr(a[0]) ? static_cast<double>(a[0].Text.size()) : 0);
        case CSV_EXP_OP_LTRIM:
            return S(IsStr(a[0]) ? LTrim(a[0].Text) : "");
        case CSV_EXP_OP_RTRIM:
            return S(IsStr(a[0]) ? RTrim(a[0].Text) : "");
        case CSV_EXP_OP_UPPER:
        case CSV_EXP_OP_LOWER: {
            if (!IsStr(a[0])) return S("");
            std::string t = a[0].Text;
            if (op == CSV_EXP_OP_UPPER)
                ZabOS_strupr(t.data());
            else
                ZabOS_strlwr(t.data());
            return S(t.c_str());
        }
        case CSV_EXP_OP_RMCHARS: {
            if (!IsStr(a[0])) return S("");
            if (!IsStr(a[1])) return S(a[0].Text);
            std::string t;
            // The second operand is a set of characters, not a word to look for: "A-B/C" with "-/"
            // gives "ABC".
            for (char ch : a[0].Text)
                if (a[1].Text.find(ch) == std::string::npos) t += ch;
            return S(t);
        }
        case CSV_EXP_OP_LEFT:
        case CSV_EXP_OP_RIGHT: {
            if (!IsStr(a[0])) return S("");
            size_t n = static_cast<size_t>(std::max(Trunc(Num(a[1])), 0));
            const std::string& t = a[0].Text;
            if (n >= t.size()) return S(t);
            return S(op == CSV_EXP_OP_LEFT ? t.substr(0, n) : t.substr(t.size() - n));
        }
        case CSV_EXP_OP_LSPLIT: {
            // The operands are the text, the largest number of pieces, the separator and the piece
            // wanted, counted from 1.
            int count = std::min(Trunc(Num(a[1])), 100), index = std::min(Trunc(Num(a[3])), 100);
            if (!IsStr(a[0]) || !IsStr(a[2]) || index <= 0 || index > count) return S("");
            const std::string& t = a[0].Text;
            char sep = a[2].Text.empty() ? '\0' : a[2].Text[0];
            size_t from = 0;
            for (int piece = 1;; ++piece) {
                // At the last permitted piece the search for a separator stops, so that piece
                // takes the rest: "a,b,c" with count 2 and index 2 gives "b,c". Only the first
                // character of the separator operand is used, and an empty one leaves the text in
                // one piece.
                size_t at = (piece < count && sep) ? t.find(sep, from) : std::string::npos;
                if (piece == index)
                    return S(t.substr(from, at == std::string::npos ? std::string::npos : at - from));
                if (at == std::string::npos) return S("");
                from = at + 1;
            }
        }
        case CSV_EXP_OP_LINENO:
            // Line numbers are kept from 0 and shown to the expression from 1.
            return N(static_cast<double>(lineNumber + 1));
        case CSV_EXP_OP_SQRT:
            return N(IsStr(a[0]) ? 1 : sqrt(a[0].Number));
        case CSV_EXP_OP_EXP:
            return N(IsStr(a[0]) ? 1 : exp(a[0].Number));
        case CSV_EXP_OP_ROUND: {
            if (IsStr(a[0])) return N(0);
            double v = a[0].Number;
            int32_t digits = IsStr(a[1]) ? 0 : Trunc(a[1].Number);
            // Decimal places are rounded by printing and reading back, so the result is the double
            // nearest to the decimal text: 2.346 with 2 digits gives 2.35.
            if (digits >= 0) return N(ReadNumber(Format("%.*f", std::min(digits, 340), v).c_str()));
            /* Beyond 9 digits the power would not fit: 9 is the most. */
            int d = static_cast<int>(std::min<int64_t>(-static_cast<int64_t>(digits), 9));
            int64_t p = 1;
            for (int i = 0; i < d; ++i) p *= 10;
            // Half of the power of ten is added away from zero, and the integer division then
            // drops the lower digits. With -2 digits p is 100 and half is 50: 1250 becomes 1300
            // and 1234 becomes 1284, then 1200.
            double half = 5.0 * static_cast<double>(p / 10);
            int64_t t = Trunc(v + (v < 0 ? -half : half));
            return N(static_cast<double>(t / p * p));
        }
        case CSV_EXP_OP_SPACE:
            return S(std::string(static_cast<size_t>(std::clamp(Trunc(Num(a[0])), 0, 1000)), ' '));
        case CSV_EXP_OP_ISALPHA:
            // These four tests look at the first byte of the text. For an empty string c_str()[0]
            // is the terminator, so there is a byte to read.
            return N(IsStr(a[0]) && ZabOS_isalpha(static_cast<unsigned char>(a[0].Text.c_str()[0])));
        case CSV_EXP_OP_ISDIGIT:
            return N(IsStr(a[0]) && ZabOS_isdigit(static_cast<unsigned char>(a[0].Text.c_str()[0])));
        case CSV_EXP_OP_ISUPPER:
            return N(IsStr(a[0]) && ZabOS_isupper(static_cast<unsigned char>(a[0].Text.c_str()[0])));
        case CSV_EXP_OP_ISLOWER:
            return N(IsStr(a[0]) && ZabOS_islower(static_cast<unsigned char>(a[0].Text.c_str()[0])));
        case CSV_EXP_OP_ISEMPTY:
            return N(IsStr(a[0]) ? LTrim(a[0].Text).empty() : a[0].Number == 0);
        case CSV_EXP_OP_IF:
            // Both branches were already evaluated when the operator is reached, as the postfix
            // order requires; this just picks one.
            return Truthy(a[0]) ? a[1] : a[2];
        default:
            return N(0);
    }
}

}  // namespace

// Operands are pushed, and each operator replaces its arguments with one result. offs must hold
// the byte offset of each character of composed plus one for its end, as Chars::o does. A
// malformed list, an unknown field or lack of memory gives FALSE, which the caller cannot tell
// from a line that does not match.
CsvBool ClvPEvaluate(_CommonLinedataInternalDoc* d, const CsvExpToken* first, const std::string& composed,
                     const std::vector<int>& offs, long lineNumber) {
    const CsvDoc* c = d->pCsvDoc;
    const int chars = static_cast<int>(offs.size()) - 1;
    std::vector<Val> stack;
    try {
        for (const CsvExpToken* t = first; t; t = t->pNext) {
            switch (t->Type) {
                case CSV_EXP_TYPE_FIELD: {
                    if (!c->pLDFields || t->FieldNum < 0 || t->FieldNum >= c->NumLDFields) return FALSE;
                    int off = 0, width = 0;
                    bool found = false;
                    int n = std::clamp<CsvNum>(c->LogView.NumLDFieldDisplayOrders, 0, CSV_MAX_LD_FIELDS);
                    // Adds up the widths of the fields shown before the wanted one to get its
                    // character offset. Orders count fields from 1 while FieldNum counts from 0.
                    // With orders 3, 1 and widths 5 and 4, field 0 starts at offset 5. This must
                    // follow the layout Compose produces, where an invalid order also takes no
                    // space.
                    for (int i = 0; i < n; ++i) {
                        CsvNum o = c->LogView.LDFieldDisplayOrders[i];
                        const CsvLDField* f =
                            (o >= 1 && o <= c->NumLDFields) ? &c->pLDFields[o - 1] : nullptr;
                        int w = f && f->EndCol >= f->StartCol ? f->EndCol - f->StartCol + 1 : 0;
                        if (o == t->FieldNum + 1) {
                            width = w;
                            found = true;
                            break;
                        }
                        off += w;
                    }
                    std::string text;
                    // A field that is not in the view, or starts past the end of the line, is
                    // evaluated as an empty text.
                    if (found && off < chars) {
                        int e = std::min(off + width, chars);
                        text = composed.substr(static_cast<size_t>(offs[static_cast<size_t>(off)]),
                                               static_cast<size_t>(offs[static_cast<size_t>(e)] -
                                                                   offs[static_cast<size_t>(off)]));
                    }
                    stack.push_back(FieldValue(text));
                    break;
                }
                case CSV_EXP_TYPE_NUMBER:
                    stack.push_back(N(t->Number));
                    break;
                case CSV_EXP_TYPE_STRING:
                    stack.push_back(S(t->pString ? t->pString : ""));
                    break;
                case CSV_EXP_TYPE_OPERATOR: {
                    int want = Arity(t->Operator);
                    // The comparison with the stack size must come before the iterators below are
                    // formed, or they would point before the start of the stack.
                    if (t->NumArgs < 0 || t->NumArgs > 20 || static_cast<size_t>(t->NumArgs) > stack.size())
                        return FALSE;
                    if (want >= 0 && t->NumArgs != want) return FALSE;
                    std::vector<Val> args(stack.end() - t->NumArgs, stack.end());
                    // The arguments are copied out before they are dropped here, so Apply works on
                    // its own vector and the result lands where the first argument stood.
                    stack.resize(stack.size() - static_cast<size_t>(t->NumArgs));
                    stack.push_back(Apply(t->Operator, args, lineNumber));
                    break;
                }
                default:
                    break;
            }
        }
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    if (stack.empty()) return FALSE;
    const Val& top = stack.back();
    // The last value decides. A string does not count as a match, even one that is not empty. NaN
    // compares unequal to 0 anyway; the isnan test states that outcome.
    return !IsStr(top) && (top.Number != 0 || std::isnan(top.Number)) ? TRUE : FALSE;
}
