// Date values: the current value, intervals, conversion between qualifiers, broken-down times.
#include "keldate.h"
#include "keldatep.h"

#include <climits>
#include <cstring>
#include <ctime>

namespace {

// a + b * scale without overflow.
bool AddScaled(int64_t& a, int64_t b, int64_t scale) {
    int64_t p = 0;
    return !__builtin_mul_overflow(b, scale, &p) && !__builtin_add_overflow(a, p, &a);
}

// Moves the date of tm by months and years (months carry into years both ways); false when the
// year leaves the range of the calendar.
bool AddMonths(struct tm& tm, int months, int years) {
    const int64_t total = static_cast<int64_t>(tm.tm_mon) + months;
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900 + ZabDateP_FloorDiv(total, 12) + years;
    if (year < -ZabDateP_MaxYear || year > ZabDateP_MaxYear) return false;
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(ZabDateP_FloorMod(total, 12));
    return true;
}

ZabDateType AddDays(ZabDateType value, int days, int months, int years) {
    if (value <= 0 || value - 1 > ZabDateP_MaxDays) return ZABDATE_FAILED;
    const int64_t moved = value + days;
    if (moved <= 0 || moved - 1 > ZabDateP_MaxDays) return ZABDATE_FAILED;
    if (months == 0 && years == 0) return moved;
    const ZabDateP_Civil c = ZabDateP_CivilFromDays(moved - 1);
    const int64_t total = static_cast<int64_t>(c.month) - 1 + months;
    const int64_t year = c.year + ZabDateP_FloorDiv(total, 12) + years;
    if (year < 1970 || year > ZabDateP_MaxYear) return ZABDATE_FAILED;
    // The day of month is kept: past the new month's end it runs over into the next month.
    return ZabDateP_DaysFromCivil(year, static_cast<int>(ZabDateP_FloorMod(total, 12)) + 1, c.day) + 1;
}

ZabDateType AddSeconds(ZabDateType value, int days, int months, int years, int hours, int mins, int secs,
                       ZabDateQual qual) {
    int64_t v = value;
    if (!AddScaled(v, secs, 1) || !AddScaled(v, mins, 60) || !AddScaled(v, hours, 3600) ||
        !AddScaled(v, days, 86400))
        return ZABDATE_FAILED;
    if (months == 0 && years == 0) return v;
    struct tm tm;
    const time_t t = static_cast<time_t>(v);
    if (qual == 'C') {
        // Wall-clock seconds move on the wall clock itself: no zone and no daylight saving between.
        if (!kel_gmtime(&t, &tm) || !AddMonths(tm, months, years)) return ZABDATE_FAILED;
        tm.tm_wday = -1;
        const time_t r = timegm(&tm);
        return r == static_cast<time_t>(-1) && tm.tm_wday == -1 ? ZABDATE_FAILED : r;
    }
    if (!kel_localtime(&t, &tm) || !AddMonths(tm, months, years)) return ZABDATE_FAILED;
    tm.tm_isdst = -1;  // the new date may lie on the other side of a daylight-saving change
    tm.tm_wday = -1;
    const time_t r = mktime(&tm);
    return r == static_cast<time_t>(-1) && tm.tm_wday == -1 ? ZABDATE_FAILED : r;
}

}  // namespace

struct tm* kel_gmtime(const time_t* clock, struct tm* result) {
    return clock && result ? gmtime_r(clock, result) : nullptr;
}

struct tm* kel_localtime(const time_t* clock, struct tm* result) {
    return clock && result ? localtime_r(clock, result) : nullptr;
}

ZabDateType ZabDate_GetCurrent(ZabDateQual qual) {
    if (qual != 'C' && qual != 'Z' && qual != 'D' && qual != 'T') return 0;
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) return ZABDATE_FAILED;
    if (qual == 'Z') return now;
    struct tm local;
    if (!kel_localtime(&now, &local)) return ZABDATE_FAILED;
    switch (qual) {
        case 'C':
            return static_cast<ZabDateType>(now) + local.tm_gmtoff;
        case 'D':
            return ZabDateP_DaysFromCivil(static_cast<int64_t>(local.tm_year) + 1900, local.tm_mon + 1,
                                          local.tm_mday) +
                   1;
        default:
            return local.tm_hour * 1200 + local.tm_min * 20 + local.tm_sec / 3;
    }
}

ZabDateType ZabDate_DateAdd(ZabDateType value, int days, int months, int years, int hours, int mins, int secs,
                            ZabDateQual qual) {
    switch (qual) {
        case 'C':
        case 'Z':
            return AddSeconds(value, days, months, years, hours, mins, secs, qual);
        case 'D':
            return AddDays(value, days, months, years);
        case 'T': {
            int64_t v = value;
            if (!AddScaled(v, hours, 1200) || !AddScaled(v, mins, 20) || !AddScaled(v, secs / 3, 1))
                return ZABDATE_FAILED;
            // A time of day stays inside the day.
            if (v > 28799) return 28799;
            if (v < 0) return 0;
            return v;
        }
        default:
            return ZABDATE_FAILED;
    }
}

ZabDateType ZabDate_Convert(ZabDateType value, ZabDateQual in_qual, ZabDateQual out_qual) {
    if (in_qual == out_qual) return value;
    char fmt[ZABDATE_FMT_SIZE];
    char text[ZABDATE_STRING_SIZE];
    ZabDate_GetDefaultFormat(fmt, out_qual);
    if (!fmt[0] || !ZabDate_DateToString(text, value, fmt, in_qual)) return ZABDATE_FAILED;
    ZabDateType lo = 0;
    ZabDateType hi = 0;
    if (ZabDate_StringToDate(text, fmt, out_qual, &lo, &hi) != 0) return ZABDATE_FAILED;
    return lo;
}
