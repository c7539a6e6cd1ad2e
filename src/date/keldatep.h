// Private to the date values and their tests: the Gregorian calendar on day counts, the table of
// names in use and the default formats.
#ifndef KELDATEP_H
#define KELDATEP_H

#include "keldate.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

// Largest year the calendar arithmetic accepts: the year must fit tm_year, and day counts of
// such years stay far inside 64 bits.
inline constexpr int64_t ZabDateP_MaxYear = 2000000000;

// The built-in default formats.
inline constexpr std::string_view ZabDateP_TimeFmt = "%H:%M:%S";
inline constexpr std::string_view ZabDateP_DateFmt = "%m/%d/%y";
inline constexpr std::string_view ZabDateP_DateTimeFmt = "%m/%d/%y %H:%M:%S";

constexpr bool ZabDateP_IsLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of month (1 to 12) in year.
constexpr int ZabDateP_MonthDays(int64_t year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && ZabDateP_IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date (month 1 to 12). A day beyond the month's end counts on
// into the following months, so callers can let a kept day of month run over.
constexpr int64_t ZabDateP_DaysFromCivil(int64_t year, int month, int64_t day) {
    // Years counted from March, so that the leap day is the last day of its year.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct ZabDateP_Civil {
    int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// The date that lies days after 1970-01-01.
constexpr ZabDateP_Civil ZabDateP_CivilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Day count of the last day of ZabDateP_MaxYear: the largest day count the arithmetic handles.
inline constexpr int64_t ZabDateP_MaxDays = ZabDateP_DaysFromCivil(ZabDateP_MaxYear, 12, 31);

// Broken-down date (time of day 0, no daylight saving) of the day days after 1970-01-01, with
// weekday and day of year counted, not looked up. False outside 0 to ZabDateP_MaxDays.
inline bool ZabDateP_DaysToTm(int64_t days, struct tm* tm) {
    if (days < 0 || days > ZabDateP_MaxDays) return false;
    const ZabDateP_Civil c = ZabDateP_CivilFromDays(days);
    std::memset(tm, 0, sizeof *tm);
    tm->tm_year = static_cast<int>(c.year - 1900);
    tm->tm_mon = c.month - 1;
    tm->tm_mday = c.day;
    tm->tm_yday = static_cast<int>(days - ZabDateP_DaysFromCivil(c.year, 1, 1));
    tm->tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    return true;
}

// Floor division and the matching remainder, for carrying months into years in both directions.
constexpr int64_t ZabDateP_FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
constexpr int64_t ZabDateP_FloorMod(int64_t a, int64_t b) {
    return a - ZabDateP_FloorDiv(a, b) * b;
}

// The table of names in use: the installed one or the built-in English one.
const ZabDateInfo& ZabDateP_Info();

// A text field of the table, up to its NUL or the end of the field.
template <size_t N>
std::string_view ZabDateP_Text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Default format of qual in info (an empty table field stands for the built-in format); empty for
// an unknown qualifier.
std::string_view ZabDateP_DefaultFormat(const ZabDateInfo& info, ZabDateQual qual);
// The default date format of info.
std::string_view ZabDateP_DefaultDateFormat(const ZabDateInfo& info);
// The default time format of info.
std::string_view ZabDateP_DefaultTimeFormat(const ZabDateInfo& info);

#endif
