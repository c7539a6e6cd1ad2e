// Date values to text and back: a value of each qualifier formatted with a format built from the
// input's choice of pieces (every letter among them), through the built-in table and another
// language's table. The text equals zab_strftime's of the same broken-down time, a day value reads
// as the C library's calendar, the letters the C library shares give its strftime's text, a result
// that does not fit or cannot be shown fails, and a text made only of letters that read back is
// parsed again to a span that holds the value. Conversions between qualifiers and date arithmetic
// run on the same values.
//
// Input: flags \0 value \0 format pieces.
//   flags[0]: qualifier 'D' 'T' 'C' 'Z' (bits 0-1), bit 2 the other language's table, bit 3 the
//             value's bytes taken as they are (else brought into the range that can be shown),
//             bit 4 a null format for an empty piece list (else the empty text), bit 5 instead of
//             all else: zab_strftime on a broken-down time of any field values, the first 36
//             bytes of the pieces field (nine 32-bit fields, big-endian), built from the rest;
//   flags[1]: size of a second, small result buffer for zab_strftime;
//   flags[2..7]: days, months, years for the arithmetic, each a signed byte and a binary exponent
//             (flags[2] << flags[3] % 24 days, ...);
//   value: up to 8 bytes, big-endian.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "date/datefuzz.h"
#include "kelfuzz.h"
#include "keldate.h"

namespace {

const ZabDateInfo kEnglish = datefuzz::EnglishTable();
const ZabDateInfo kFrench = datefuzz::FrenchTable();

constexpr int64_t kMaxWall = 253402300799;  // 9999-12-31 23:59:59 read as UTC
constexpr int64_t kMaxDay = kMaxWall / 86400 + 1;

enum class F { kNone, kYear4, kYear2, kMon, kMday, kHour24, kHour12, kMin, kSec, kYday };

// One piece of a format as the parser sees it.
struct Atom {
    enum Kind { kLit, kNum, kMonthName, kAmPm, kBad } kind;
    F field = F::kNone;
    bool padded = true;
    char lit = 0;
};

struct Shape {
    std::vector<Atom> atoms;
    bool peer = true;  // every letter means what it means to the C library's strftime
    bool tooDeep = false;
};

std::string_view Text(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

std::string_view DefaultOf(const ZabDateInfo& info, char which) {
    std::string_view f;
    if (which == 'c') f = Text(info.def_datetime_fmt, sizeof info.def_datetime_fmt);
    if (which == 'x') f = Text(info.def_date_fmt, sizeof info.def_date_fmt);
    if (which == 'X') f = Text(info.def_time_fmt, sizeof info.def_time_fmt);
    if (!f.empty()) return f;
    return which == 'c' ? "%m/%d/%y %H:%M:%S" : which == 'x' ? "%m/%d/%y" : "%H:%M:%S";
}

void Flatten(std::string_view fmt, const ZabDateInfo& info, int depth, Shape& s) {
    if (depth > 8) {
        s.tooDeep = true;
        return;
    }
    auto num = [&s](F f, bool padded) { s.atoms.push_back({Atom::kNum, f, padded, 0}); };
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            s.atoms.push_back({Atom::kLit, F::kNone, true, fmt[i]});
            continue;
        }
        if (++i == fmt.size()) {  // printed as '%', read as nothing
            s.atoms.push_back({Atom::kBad});
            s.peer = false;
            return;
        }
        const char c = fmt[i];
        switch (c) {
            case 'A':
            case 'a':
            case 'n':
            case 't':
            case 'U':
            case 'W':
            case 'w':
                s.atoms.push_back({Atom::kBad});
                break;
            case 'Z':
                s.atoms.push_back({Atom::kBad});
                s.peer = false;
                break;
            case 'B':
            case 'b':
            case 'h':
                s.atoms.push_back({Atom::kMonthName, F::kMon});
                break;
            case 'C':
                s.peer = false;
                Flatten("%a %b %e %H:%M:%S %Y", info, depth + 1, s);
                break;
            case 'c':
                s.peer = false;
                Flatten(DefaultOf(info, 'c'), info, depth + 1, s);
                break;
            case 'D':
                Flatten("%m/%d/%y", info, depth + 1, s);
                break;
            case 'R':
                Flatten("%H:%M", info, depth + 1, s);
                break;
            case 'r':
                Flatten("%I:%M:%S %p", info, depth + 1, s);
                break;
            case 'T':
                Flatten("%H:%M:%S", info, depth + 1, s);
                break;
            case 'X':
            case 'x':
                Flatten(DefaultOf(info, c), info, depth + 1, s);
                break;
            case 'd':
                num(F::kMday, true);
                break;
            case 'e':
                s.peer = false;
                num(F::kMday, false);
                break;
            case 'f':
                s.peer = false;
                num(F::kMon, false);
                break;
            case 'm':
                num(F::kMon, true);
                break;
            case 'H':
                num(F::kHour24, true);
                break;
            case 'k':
                s.peer = false;
                num(F::kHour24, false);
                break;
            case 'I':
                num(F::kHour12, true);
                break;
            case 'l':
                s.peer = false;
                num(F::kHour12, false);
                break;
            case 'j':
                num(F::kYday, true);
                break;
            case 'M':
                num(F::kMin, true);
                break;
            case 'S':
                num(F::kSec, true);
                break;
            case 'Y':
                num(F::kYear4, true);
                break;
            case 'y':
                num(F::kYear2, true);
                break;
            case 'p':
                s.atoms.push_back({Atom::kAmPm});
                break;
            case '%':
                s.atoms.push_back({Atom::kLit, F::kNone, true, '%'});
                break;
            default:  // stands for itself both ways; the C library keeps the '%'
                s.atoms.push_back({Atom::kLit, F::kNone, true, c});
                s.peer = false;
                break;
        }
    }
}

bool StartsWithDigit(const Atom& a) {
    return a.kind == Atom::kNum || (a.kind == Atom::kLit && a.lit >= '0' && a.lit <= '9');
}

// What the parser must make of a text written with the format, when it reads it back as written.
struct Expect {
    bool readable = true;  // every piece reads back what it wrote, unambiguously
    bool given[10] = {};   // by F
    F lastHour = F::kNone;
    bool ampm = false;
};

Expect Analyse(const Shape& s) {
    Expect e;
    if (s.tooDeep) e.readable = false;
    for (size_t i = 0; i < s.atoms.size(); ++i) {
        const Atom& a = s.atoms[i];
        if (a.kind == Atom::kBad) e.readable = false;
        // A number without padding runs into a number after it.
        if (a.kind == Atom::kNum && !a.padded && i + 1 < s.atoms.size() && StartsWithDigit(s.atoms[i + 1]))
            e.readable = false;
        if (a.field != F::kNone) e.given[static_cast<int>(a.field)] = true;
        if (a.field == F::kHour24 || a.field == F::kHour12) e.lastHour = a.field;
        if (a.kind == Atom::kAmPm) e.ampm = true;
    }
    return e;
}

bool Has(const Expect& e, F f) {
    return e.given[static_cast<int>(f)];
}

std::string Zab(const char* fmt, const struct tm& tm, size_t size, bool* ok) {
    std::vector<char> buf(size);
    const size_t n = zab_strftime(buf.data(), size, fmt, &tm);
    *ok = n != 0;
    return n != 0 ? std::string(buf.data(), n) : std::string();
}

// Broken-down time of a value as ZabDate_DateToString reads it, through the C library.
bool TmOf(ZabDateType v, ZabDateQual qual, struct tm* tm) {
    std::memset(tm, 0, sizeof *tm);
    time_t t = static_cast<time_t>(v);
    switch (qual) {
        case 'C':
            return gmtime_r(&t, tm) != nullptr;
        case 'Z':
            return localtime_r(&t, tm) != nullptr;
        case 'D':
            t = static_cast<time_t>((v - 1) * 86400);
            return v > 0 && gmtime_r(&t, tm) != nullptr;
        default:
            tm->tm_hour = static_cast<int>(v / 1200);
            tm->tm_min = static_cast<int>(v % 1200 / 20);
            tm->tm_sec = static_cast<int>(v % 20 * 3);
            return true;
    }
}

void CheckRoundTrip(const std::string& text, const char* fmt, const Shape& shape, ZabDateQual qual,
                    ZabDateType v, const struct tm& tm) {
    const Expect e = Analyse(shape);
    if (!e.readable) return;
    const int year = tm.tm_year + 1900;
    const bool dateGiven =
        Has(e, F::kYear4) || Has(e, F::kYear2) || Has(e, F::kMon) || Has(e, F::kMday) || Has(e, F::kYday);
    if (qual == 'T' && dateGiven) return;  // a time of day has no date to write
    if ((Has(e, F::kYear4) || Has(e, F::kYear2)) && (year < 1970 || year > 9999)) return;

    // The hour as it is read back: a 12-hour number is made a 24-hour one by the am/pm text.
    bool spanOk = true;
    bool holds = true;  // the span holds the value (not when a 12-hour clock without am/pm lost it)
    if (e.lastHour != F::kNone && e.ampm) {
        if (e.lastHour == F::kHour24 && tm.tm_hour >= 12) spanOk = false;  // pm on top of a 24-hour hour
    } else if (e.lastHour == F::kHour12 && tm.tm_hour >= 12) {
        holds = false;
    }
    const bool hour = e.lastHour != F::kNone;
    bool year_ = Has(e, F::kYear4) || Has(e, F::kYear2);
    bool mon = Has(e, F::kMon);
    bool mday = Has(e, F::kMday);
    if (qual != 'T') {
        if (!year_) spanOk = false;
        if (Has(e, F::kYday) && !mon && !mday) mon = mday = true;
        if (mday && !mon) spanOk = false;
        if (hour && !mday) spanOk = false;
    }
    if (Has(e, F::kMin) && !hour) spanOk = false;
    if (Has(e, F::kSec) && !Has(e, F::kMin)) spanOk = false;

    ZabDateType lo = -7;
    ZabDateType hi = -7;
    const int rc = ZabDate_StringToDate(text.c_str(), fmt, qual, &lo, &hi);
    KELFUZZ_CHECK(rc == (spanOk ? 0 : -1), "'%s' read with '%s' as %c gives %d", text.c_str(),
                  fmt ? fmt : "<null>", qual, rc);
    if (rc != 0) {
        KELFUZZ_CHECK(lo == -7 && hi == -7, "a failed parse changed its results");
        return;
    }
    if (!holds) return;
    // Wall-clock and epoch values may move by the hour that a daylight-saving change adds or repeats.
    const ZabDateType slack = qual == 'C' || qual == 'Z' ? 3600 : 0;
    KELFUZZ_CHECK(lo - slack <= v && v <= hi + slack, "'%s' read with '%s' as %c: %lld..%lld, value %lld",
                  text.c_str(), fmt ? fmt : "<null>", qual, static_cast<long long>(lo),
                  static_cast<long long>(hi), static_cast<long long>(v));
    const bool exact = qual == 'D' ? mday : qual == 'T' ? Has(e, F::kSec) : Has(e, F::kSec) && mday;
    if (exact && slack == 0)
        KELFUZZ_CHECK(lo == v && hi == v, "an exact text gives %lld..%lld", (long long)lo, (long long)hi);
}

// Conversions to another qualifier and back, through the default formats (two-digit years).
void CheckConvert(ZabDateType v, ZabDateQual qual, const struct tm& tm, bool english) {
    for (ZabDateQual to : {'D', 'T', 'C', 'Z', 'Q'}) {
        const ZabDateType c = ZabDate_Convert(v, qual, to);
        if (to == qual) KELFUZZ_CHECK(c == v, "conversion to the same qualifier changed the value");
        if (to == 'Q' && qual != 'Q')
            KELFUZZ_CHECK(c == -1, "conversion to an unknown qualifier gave %lld", (long long)c);
    }
    const int year = tm.tm_year + 1900;
    if (!english || qual == 'T' || year < 1970 || year > 2069) return;
    // A day and midnight of it, and the wall clock and the epoch of the same moment, convert back.
    if (qual == 'D') {
        for (ZabDateQual via : {'C', 'Z'}) {
            const ZabDateType there = ZabDate_Convert(v, 'D', via);
            KELFUZZ_CHECK(there != -1 && ZabDate_Convert(there, via, 'D') == v, "day %lld through %c",
                          (long long)v, via);
        }
    } else {
        const ZabDateQual other = qual == 'C' ? 'Z' : 'C';
        const ZabDateType there = ZabDate_Convert(v, qual, other);
        KELFUZZ_CHECK(there != -1, "%c %lld to %c failed", qual, (long long)v, other);
        const ZabDateType back = ZabDate_Convert(there, other, qual);
        KELFUZZ_CHECK(back >= v - 3600 && back <= v + 3600, "%c %lld through %c gives %lld", qual,
                      (long long)v, other, (long long)back);
    }
}

// Arithmetic: day values against the C library's calendar, times of day within the day.
void CheckAdd(ZabDateType v, ZabDateQual qual, int days, int months, int years) {
    const ZabDateType r = ZabDate_DateAdd(v, days, months, years, days, months, years, qual);
    if (qual == 'T') {
        KELFUZZ_CHECK(r >= 0 && r <= 28799, "time of day %lld moved to %lld", (long long)v, (long long)r);
        return;
    }
    if (qual != 'D') return;  // epoch and wall clock: only that nothing overflows
    // Small moves, so that the C library's calendar can follow.
    const int d = days % 100000;
    const int m = months % 1200;
    const int y = years % 100;
    const ZabDateType got = ZabDate_DateAdd(v, d, m, y, 0, 0, 0, 'D');
    struct tm tm;
    time_t t = static_cast<time_t>((v - 1 + d) * 86400);
    if (v + d <= 0 || !gmtime_r(&t, &tm)) {
        KELFUZZ_CHECK(got == -1, "day %lld + %d days gave %lld", (long long)v, d, (long long)got);
        return;
    }
    const int64_t totalMon = static_cast<int64_t>(tm.tm_mon) + m;
    int64_t year = tm.tm_year + 1900 + (totalMon >= 0 ? totalMon / 12 : (totalMon - 11) / 12) + y;
    const int mon = static_cast<int>(((totalMon % 12) + 12) % 12);
    if (m == 0 && y == 0) {
        KELFUZZ_CHECK(got == v + d, "day %lld + %d days gave %lld", (long long)v, d, (long long)got);
        return;
    }
    if (year < 1970) {
        KELFUZZ_CHECK(got == -1, "a move before 1970 gave %lld", (long long)got);
        return;
    }
    // The day of month is kept and runs over into the next month, as timegm lets it.
    struct tm want;
    std::memset(&want, 0, sizeof want);
    want.tm_year = static_cast<int>(year - 1900);
    want.tm_mon = mon;
    want.tm_mday = tm.tm_mday;
    const ZabDateType expect = timegm(&want) / 86400 + 1;
    KELFUZZ_CHECK(got == expect, "day %lld + %d days %d months %d years: %lld, want %lld", (long long)v, d, m,
                  y, (long long)got, (long long)expect);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    datefuzz::FixZone();
    setlocale(LC_ALL, "C");
    return 0;
}

// A caller's broken-down time may hold anything: the text fails or fits, and nothing overflows.
void CheckAnyTm(const std::string& bytes, size_t size) {
    int fields[9] = {};
    for (size_t i = 0; i < 36 && i < bytes.size(); ++i)
        fields[i / 4] = static_cast<int>((static_cast<uint32_t>(fields[i / 4]) << 8) |
                                         static_cast<unsigned char>(bytes[i]));
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = fields[0];
    tm.tm_min = fields[1];
    tm.tm_hour = fields[2];
    tm.tm_mday = fields[3];
    tm.tm_mon = fields[4];
    tm.tm_year = fields[5];
    tm.tm_wday = fields[6];
    tm.tm_yday = fields[7];
    tm.tm_isdst = fields[8];
    const std::string fmt = datefuzz::BuildFormat(bytes.size() > 36 ? bytes.substr(36) : std::string());
    std::unique_ptr<char[]> buf(new char[size == 0 ? 1 : size]);
    const size_t n = zab_strftime(buf.get(), size, fmt.c_str(), &tm);
    KELFUZZ_CHECK(n < size || n == 0, "%zu bytes into %zu", n, size);
    if (n != 0) KELFUZZ_CHECK(std::strlen(buf.get()) == n, "length %zu, text %zu", n, std::strlen(buf.get()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 3);
    const unsigned flags = in.Flag(0);
    if ((flags & 32) != 0) {
        CheckAnyTm(in[2], in.Flag(1) + 64);
        return 0;
    }
    const ZabDateQual qual = "DTCZ"[flags & 3];
    const bool english = (flags & 4) == 0;
    const ZabDateInfo& info = english ? kEnglish : kFrench;
    ZabDate_SetInfo(english ? nullptr : &kFrench);
    auto amount = [&in](size_t at) {
        return static_cast<int>(static_cast<int8_t>(in.Flag(at))) * (1 << (in.Flag(at + 1) % 24));
    };

    uint64_t raw = 0;
    for (size_t i = 0; i < in[1].size() && i < 8; ++i)
        raw = (raw << 8) | static_cast<unsigned char>(in[1][i]);
    ZabDateType v = static_cast<ZabDateType>(raw);
    if ((flags & 8) == 0) {
        switch (qual) {
            case 'D':
                v = static_cast<ZabDateType>(raw % kMaxDay) + 1;
                break;
            case 'T':
                v = static_cast<ZabDateType>(raw % 28800);
                break;
            default:
                v = static_cast<ZabDateType>(raw % (kMaxWall + 1));
                break;
        }
    }

    const std::string built = datefuzz::BuildFormat(in[2]);
    const char* fmt = built.empty() && (flags & 16) != 0 ? nullptr : built.c_str();
    // An empty format is the qualifier's default.
    const std::string effective = built.empty() ? (qual == 'D' ? "%x" : qual == 'T' ? "%X" : "%c") : built;

    std::unique_ptr<char[]> out(new char[ZABDATE_STRING_SIZE]);
    const char* s = ZabDate_DateToString(out.get(), v, fmt, qual);
    if (s != nullptr) {
        KELFUZZ_CHECK(s == out.get() && std::strlen(s) < ZABDATE_STRING_SIZE, "result not in the buffer");
    }

    struct tm tm;
    const bool inRange = (flags & 8) == 0 || (qual == 'D'   ? v >= 1 && v <= kMaxDay
                                              : qual == 'T' ? v >= 0 && v < 28800
                                                            : v >= 0 && v <= kMaxWall);
    if (!inRange || !TmOf(v, qual, &tm)) {
        // Values that cannot be shown must fail cleanly; the rest of the checks need a real date.
        if (qual == 'D' && v <= 0) KELFUZZ_CHECK(s == nullptr, "day %lld was formatted", (long long)v);
        ZabDate_SetInfo(nullptr);
        return 0;
    }

    // The same text by zab_strftime with room to spare; a failure only for a result too long or a
    // two-digit year after 2069.
    bool bigOk = false;
    const std::string big = Zab(effective.c_str(), tm, 64 * effective.size() + 64, &bigOk);
    Shape shape;
    Flatten(effective, info, 0, shape);
    bool twoDigitLate = false;
    for (const Atom& a : shape.atoms)
        if (a.field == F::kYear2 && tm.tm_year + 1900 > 2069) twoDigitLate = true;
    if (s != nullptr) {
        KELFUZZ_CHECK(bigOk && big == s, "DateToString '%s', zab_strftime '%s'", s, big.c_str());
    } else {
        KELFUZZ_CHECK(
            (bigOk && big.size() >= ZABDATE_STRING_SIZE) || (!bigOk && (twoDigitLate || shape.tooDeep)),
            "'%s' failed for %c %lld (zab_strftime: %d '%s')", effective.c_str(), qual, (long long)v, bigOk,
            big.c_str());
    }
    // A day is midnight of the C library's calendar.
    if (qual == 'D') {
        char wall[ZABDATE_STRING_SIZE];
        const char* w = ZabDate_DateToString(wall, (v - 1) * 86400, fmt, 'C');
        if (fmt != nullptr && *fmt != '\0')
            KELFUZZ_CHECK((w == nullptr) == (s == nullptr) && (!s || std::strcmp(s, w) == 0),
                          "day %lld as '%s', its midnight as '%s'", (long long)v, s ? s : "<fail>",
                          w ? w : "<fail>");
    }

    // A small buffer: all of the text with its NUL, or a failure.
    const size_t small = in.Flag(1);
    if (bigOk) {
        std::unique_ptr<char[]> buf(new char[small == 0 ? 1 : small]);
        buf[0] = '#';
        const size_t n = zab_strftime(buf.get(), small, effective.c_str(), &tm);
        if (big.size() < small) {
            KELFUZZ_CHECK(n == big.size() && big == buf.get(), "into %zu bytes: %zu", small, n);
        } else {
            KELFUZZ_CHECK(n == 0, "%zu bytes of text into %zu bytes gave %zu", big.size(), small, n);
            if (small == 0) KELFUZZ_CHECK(buf[0] == '#', "a buffer of 0 bytes was written");
        }
    }

    // The C library's strftime (C locale) where the letters mean the same.
    const int year = tm.tm_year + 1900;
    if (english && shape.peer && !twoDigitLate && year >= 1000 && s != nullptr) {
        char peer[ZABDATE_STRING_SIZE];
        const size_t n = strftime(peer, sizeof peer, effective.c_str(), &tm);
        KELFUZZ_CHECK(std::string(peer, n) == s, "'%s': strftime '%.*s', ours '%s'", effective.c_str(),
                      static_cast<int>(n), peer, s);
    }

    if (s != nullptr) CheckRoundTrip(s, fmt, shape, qual, v, tm);
    CheckConvert(v, qual, tm, english);
    CheckAdd(v, qual, amount(2), amount(4), amount(6));
    ZabDate_SetInfo(nullptr);
    return 0;
}
