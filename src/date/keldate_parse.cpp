// Parsing of date texts: the format letters read back, the fall-back formats, and the earliest and
// latest value of a partial text.
#include "keldate.h"
#include "keldatep.h"
#include "kelos.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr int kMaxDepth = 8;  // as for formatting: a table's formats may name each other

constexpr int kUnset = -1;

enum class AmPm { kNone, kAm, kPm };

// The fields a text gave; kUnset where it gave none. Months and days count from 1.
struct Fields {
    int year = kUnset;
    int mon = kUnset;
    int mday = kUnset;
    int hour = kUnset;
    int min = kUnset;
    int sec = kUnset;
    int yday = kUnset;
    AmPm ampm = AmPm::kNone;
};

class Parser {
  public:
    Parser(std::string_view text, const ZabDateInfo& info) : text_(text), info_(info) {}

    bool Run(std::string_view fmt, Fields& f) { return Nfmt(fmt, f, 0) && pos_ == text_.size(); }

  private:
    std::string_view Rest() const { return text_.substr(pos_); }

    // Up to kMax decimal digits (exactly kMax when kExact), at least one, from lo to hi.
    template <int kMax, bool kExact>
    bool Number(int lo, int hi, int& out) {
        const char* const start = text_.data() + pos_;
        const size_t left = text_.size() - pos_;
        int v = 0;
        int n = 0;
        for (unsigned d; n < kMax && static_cast<size_t>(n) < left &&
                         (d = static_cast<unsigned char>(start[n]) - unsigned{'0'}) < 10;
             ++n)
            v = v * 10 + static_cast<int>(d);
        if (n == 0 || (kExact && n != kMax) || v < lo || v > hi) return false;
        pos_ += static_cast<size_t>(n);
        out = v;
        return true;
    }

    // The first of names that the text starts with, case-blind; its index in out.
    template <size_t N, size_t K>
    bool Name(const char (&names)[K][N], int& out) {
        std::string_view rest = Rest();
        for (size_t k = 0; k < K; ++k) {
            std::string_view name = ZabDateP_Text(names[k]);
            if (name.size() <= rest.size() && ZabOS_strnicmp(rest.data(), name.data(), name.size()) == 0) {
                pos_ += name.size();
                out = static_cast<int>(k);
                return true;
            }
        }
        return false;
    }

    template <size_t N>
    bool Text(const char (&field)[N]) {
        std::string_view want = ZabDateP_Text(field);
        std::string_view rest = Rest();
        if (want.size() > rest.size() || ZabOS_strnicmp(rest.data(), want.data(), want.size()) != 0)
            return false;
        pos_ += want.size();
        return true;
    }

    bool Literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool Nfmt(std::string_view fmt, Fields& f, int depth) {
        if (depth > kMaxDepth) return false;
        for (size_t i = 0; i < fmt.size(); ++i) {
            if (fmt[i] != '%') {
                if (!Literal(fmt[i])) return false;
                continue;
            }
            if (++i == fmt.size()) return true;  // a lone '%' at the end stands for nothing
            bool ok = true;
            int v = 0;
            switch (fmt[i]) {
                case 'A':
                case 'a':
                    return false;  // weekdays are not read back
                case 'B':
                    ok = Name(info_.full_mon, v);
                    if (ok) f.mon = v + 1;
                    break;
                case 'b':
                case 'h':
                    ok = Name(info_.abbv_mon, v);
                    if (ok) f.mon = v + 1;
                    break;
                case 'C':
                    ok = Nfmt("%a %b %e %H:%M:%S %Y", f, depth + 1);
                    break;
                case 'c':
                    ok = Nfmt(ZabDateP_DefaultFormat(info_, 'C'), f, depth + 1);
                    break;
                case 'D':
                    ok = Nfmt("%m/%d/%y", f, depth + 1);
                    break;
                case 'd':
                case 'e':
                    ok = Number<2, false>(1, 31, f.mday);
                    break;
                case 'f':
                case 'm':
                    ok = Number<2, false>(1, 12, f.mon);
                    break;
                case 'H':
                case 'k':
                    ok = Number<2, false>(0, 23, f.hour);
                    break;
                case 'I':
                case 'l':
                    ok = Number<2, false>(1, 12, v);
                    if (ok) f.hour = v == 12 ? 0 : v;
                    break;
                case 'j':
                    ok = Number<3, false>(1, 366, f.yday);
                    break;
                case 'M':
                    ok = Number<2, false>(0, 59, f.min);
                    break;
                case 'S':
                    ok = Number<2, false>(0, 59, f.sec);
                    break;
                case 'p':
                    if (Text(info_.am))
                        f.ampm = AmPm::kAm;
                    else if (Text(info_.pm))
                        f.ampm = AmPm::kPm;
                    else
                        ok = false;
                    break;
                // Read back with ':' as they are written.
                case 'R':
                    ok = Nfmt("%H:%M", f, depth + 1);
                    break;
                case 'r':
                    ok = Nfmt("%I:%M:%S %p", f, depth + 1);
                    break;
                case 'T':
                    ok = Nfmt("%H:%M:%S", f, depth + 1);
                    break;
                case 'X':
                    ok = Nfmt(ZabDateP_DefaultTimeFormat(info_), f, depth + 1);
                    break;
                case 'x':
                    ok = Nfmt(ZabDateP_DefaultDateFormat(info_), f, depth + 1);
                    break;
                case 'Y':
                    ok = Number<4, true>(1970, 9999, f.year);
                    break;
                case 'y':
                    ok = Number<2, false>(0, 99, v);
                    if (ok) f.year = v < 70 ? 2000 + v : 1900 + v;
                    break;
                // Anything else, the letters without a reading (n, t, U, W, w, Z) among them,
                // stands for itself.
                default:
                    ok = Literal(fmt[i]);
                    break;
            }
            if (!ok) return false;
        }
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    const ZabDateInfo& info_;
};

// One end of the span a text denotes.
struct Instant {
    int64_t year;
    int mon, mday, hour, min, sec;
};

// am/pm applies to the hour once the whole text is read, wherever %p stood in the format.
bool ApplyAmPm(Fields& f) {
    if (f.hour == kUnset) return true;
    if (f.ampm == AmPm::kAm) return f.hour <= 12;
    if (f.ampm == AmPm::kPm) {
        f.hour += 12;
        return f.hour <= 23;
    }
    return true;
}

// The fields must come from the largest down without gaps; a day of year alone becomes month and
// day.
bool Complete(Fields& f, ZabDateQual qual) {
    if (qual != 'T') {
        if (f.year == kUnset) return false;
        if (f.yday != kUnset && f.mon == kUnset && f.mday == kUnset) {
            const int days = ZabDateP_IsLeap(f.year) ? 366 : 365;
            if (f.yday > days) return false;
            const ZabDateP_Civil c = ZabDateP_CivilFromDays(ZabDateP_DaysFromCivil(f.year, 1, f.yday));
            f.mon = c.month;
            f.mday = c.day;
        }
        if (f.mday != kUnset && f.mon == kUnset) return false;
        if (f.hour != kUnset && f.mday == kUnset) return false;
    }
    if (f.min != kUnset && f.hour == kUnset) return false;
    if (f.sec != kUnset && f.min == kUnset) return false;
    return true;
}

bool Value(const Instant& at, ZabDateQual qual, ZabDateType& out) {
    switch (qual) {
        case 'C':
        case 'Z': {
            if (at.mday > ZabDateP_MonthDays(at.year, at.mon)) return false;
            struct tm tm;
            std::memset(&tm, 0, sizeof tm);
            tm.tm_year = static_cast<int>(at.year - 1900);
            tm.tm_mon = at.mon - 1;
            tm.tm_mday = at.mday;
            tm.tm_hour = at.hour;
            tm.tm_min = at.min;
            tm.tm_sec = at.sec;
            tm.tm_isdst = -1;
            tm.tm_wday = -1;  // mktime sets it when it succeeds
            const time_t t = mktime(&tm);
            if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
            // Wall-clock seconds: the zone's own offset at that moment (half hours included).
            out = qual == 'Z' ? static_cast<ZabDateType>(t) : static_cast<ZabDateType>(t) + tm.tm_gmtoff;
            return true;
        }
        case 'D':
            if (at.year < 1970 || at.mday > ZabDateP_MonthDays(at.year, at.mon)) return false;
            out = ZabDateP_DaysFromCivil(at.year, at.mon, at.mday) + 1;
            return true;
        case 'T':
            out = at.hour * 1200 + at.min * 20 + at.sec / 3;
            return true;
        default:
            return false;
    }
}

// Reads f and settles it in place (am/pm, day of year).
bool Span(Fields& f, ZabDateQual qual, ZabDateType& lo, ZabDateType& hi) {
    if (!ApplyAmPm(f) || !Complete(f, qual)) return false;
    auto pick = [](int given, int dflt) { return given != kUnset ? given : dflt; };
    const int64_t year = qual == 'T' ? 1970 : f.year;
    Instant first{year, pick(f.mon, 1), pick(f.mday, 1), pick(f.hour, 0), pick(f.min, 0), pick(f.sec, 0)};
    Instant last{year, pick(f.mon, 12), 0, pick(f.hour, 23), pick(f.min, 59), pick(f.sec, 59)};
    last.mday = f.mday != kUnset ? f.mday : ZabDateP_MonthDays(year, last.mon);
    if (!Value(first, qual, lo)) return false;
    // A text that fixes every field names one instant: the local-time conversion runs once.
    if (first.year == last.year && first.mon == last.mon && first.mday == last.mday &&
        first.hour == last.hour && first.min == last.min && first.sec == last.sec) {
        hi = lo;
        return true;
    }
    return Value(last, qual, hi);
}

}  // namespace

int ZabDate_StringToDate(const char* text, const char* fmt, ZabDateQual qual, ZabDateType* min,
                         ZabDateType* max) {
    if (!text || !min || !max) return -1;
    if (qual != 'C' && qual != 'Z' && qual != 'D' && qual != 'T') return -1;
    const ZabDateInfo& info = ZabDateP_Info();
    const bool given = fmt && *fmt;
    const std::string_view own = given ? std::string_view(fmt) : ZabDateP_DefaultFormat(info, qual);

    // The format first, then shorter forms of the same kind of text, each against the whole text.
    // The first format the whole text fits decides; its fields must then make a span.
    const std::string_view whole(text);
    // Formats already tried, as pointer and length (left unset until used: this runs per call).
    const char* tried_at[10];
    size_t tried_len[10];
    size_t n_tried = 0;
    enum class Outcome { kNoFit, kFailed, kDone };
    auto attempt = [&](std::string_view f) {
        for (size_t k = 0; k < n_tried; ++k)
            if (std::string_view(tried_at[k], tried_len[k]) == f) return Outcome::kNoFit;
        tried_at[n_tried] = f.data();
        tried_len[n_tried++] = f.size();
        Fields fields;
        if (!Parser(whole, info).Run(f, fields)) return Outcome::kNoFit;
        ZabDateType lo = 0;
        ZabDateType hi = 0;
        if (!Span(fields, qual, lo, hi)) return Outcome::kFailed;
        *min = lo;
        *max = hi;
        return Outcome::kDone;
    };
    auto result = [](Outcome o) { return o == Outcome::kDone ? 0 : -1; };

    Outcome o = attempt(own);
    if (o != Outcome::kNoFit) return result(o);
    if (qual == 'T') {
        for (std::string_view f : {std::string_view("%H"), std::string_view("%H:%M")})
            if ((o = attempt(f)) != Outcome::kNoFit) return result(o);
        if (given && (o = attempt(ZabDateP_DefaultTimeFormat(info))) != Outcome::kNoFit) return result(o);
        return -1;
    }
    for (std::string_view f : {std::string_view("%y"), std::string_view("%Y"), std::string_view("%m/%y"),
                               std::string_view("%m/%Y")})
        if ((o = attempt(f)) != Outcome::kNoFit) return result(o);
    const std::string_view date = ZabDateP_DefaultDateFormat(info);
    if ((o = attempt(given ? ZabDateP_DefaultFormat(info, qual) : date)) != Outcome::kNoFit) return result(o);
    if (qual == 'D') return -1;
    try {
        const std::string with_hour = std::string(date) + " %H";
        if ((o = attempt(with_hour)) != Outcome::kNoFit) return result(o);
        const std::string with_minute = std::string(date) + " %H:%M";
        return result(attempt(with_minute));
    } catch (...) {
        return -1;  // out of memory
    }
}
