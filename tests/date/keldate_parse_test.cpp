// Parsing: the span of partial texts, the fall-back formats, the rules on given fields, the table
// of names, and texts written by the C library's strftime read back as the C library's strptime
// and mktime read them.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "keldate.h"
#include "keldate_testtz.h"

namespace {

using keldate_test::BuiltinTableAfter;
using keldate_test::DayNumber;
using keldate_test::InEveryZone;
using keldate_test::LocalEpoch;
using keldate_test::WallSeconds;

// Month and day count from 1 and the year is the full one. Fields left out stay 0, which suits 'T'
// cases, where only the clock part is used, and 'D' cases, where only the date is.
struct At {
    int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
};

// The value of a date and time under a qualifier, by the C library.
ZabDateType ValueOf(const At& a, ZabDateQual qual) {
    switch (qual) {
        case 'Z':
            return LocalEpoch(a.year, a.mon, a.mday, a.hour, a.min, a.sec);
        case 'C':
            return WallSeconds(a.year, a.mon, a.mday, a.hour, a.min, a.sec);
        case 'D':
            return DayNumber(a.year, a.mon, a.mday);
        default:
            // A time of day is counted in units of three seconds, 1200 to the hour. 12:30:59 gives
            // 14400 + 600 + 19 = 15019, and the division drops the rest, so seconds 57 to 59 share
            // one value.
            return a.hour * 1200 + a.min * 20 + a.sec / 3;
    }
}

// A text, its format and qualifier, and the earliest and latest instant it denotes.
struct SpanCase {
    const char* text;
    const char* fmt;
    ZabDateQual qual;
    // Both ends are included. They give the same value when the text fixes every field the
    // qualifier can hold.
    At lo, hi;
    const char* what;
};

template <size_t N>
void ExpectSpans(const SpanCase (&cases)[N]) {
    for (const auto& c : cases) {
        // No case expects -7, so an output that was not written shows up. The assertion below
        // leaves only this helper, and the calling test goes on.
        ZabDateType lo = -7;
        ZabDateType hi = -7;
        ASSERT_EQ(ZabDate_StringToDate(c.text, c.fmt, c.qual, &lo, &hi), 0) << c.what;
        EXPECT_EQ(lo, ValueOf(c.lo, c.qual)) << c.what;
        EXPECT_EQ(hi, ValueOf(c.hi, c.qual)) << c.what;
    }
}

class ParseSpan : public InEveryZone {};

TEST_P(ParseSpan, EarliestAndLatestOfATextTable) {
    // A null format, or one that does not match the text, leads to the fall-back formats, so
    // "12:30" is read even when %H was asked for. Fields the text leaves out take their lowest
    // value for the start and their highest for the end, by the month's real length: "02/2004"
    // ends on the 29th, "02/2100" on the 28th. Two digits from 70 up mean the 1900s and 00 to 69
    // the 2000s, so "75" is 1975 and "69" is 2069.
    const SpanCase cases[] = {
        {"2005", "%Y", 'Z', {2005, 1, 1, 0, 0, 0}, {2005, 12, 31, 23, 59, 59}, "a year"},
        {"2005", "%Y", 'C', {2005, 1, 1, 0, 0, 0}, {2005, 12, 31, 23, 59, 59}, "a year, wall clock"},
        {"02/2004", "%m/%Y", 'Z', {2004, 2, 1, 0, 0, 0}, {2004, 2, 29, 23, 59, 59}, "a leap February"},
        {"02/2100", "%m/%Y", 'D', {2100, 2, 1}, {2100, 2, 28}, "February of a century year"},
        {"02/2000", "%m/%Y", 'D', {2000, 2, 1}, {2000, 2, 29}, "February of 2000"},
        {"05", nullptr, 'D', {2005, 1, 1}, {2005, 12, 31}, "two digits fall back to %y"},
        {"75", nullptr, 'D', {1975, 1, 1}, {1975, 12, 31}, "two digits before 2000"},
        {"69", nullptr, 'D', {2069, 1, 1}, {2069, 12, 31}, "69 is the last year of this century"},
        {"12:30", nullptr, 'T', {0, 0, 0, 12, 30, 0}, {0, 0, 0, 12, 30, 59}, "hour and minute"},
        {"12:30", "%H", 'T', {0, 0, 0, 12, 30, 0}, {0, 0, 0, 12, 30, 59}, "fall back from %H"},
        {"12:30", "%H:%M:%S", 'T', {0, 0, 0, 12, 30, 0}, {0, 0, 0, 12, 30, 59}, "fall back from seconds"},
        {"07", nullptr, 'T', {0, 0, 0, 7, 0, 0}, {0, 0, 0, 7, 59, 59}, "an hour"},
        {"01:30:00 PM", "%I:%M:%S %p", 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 0}, "pm"},
        {"12:05:00 AM", "%I:%M:%S %p", 'T', {0, 0, 0, 0, 5, 0}, {0, 0, 0, 0, 5, 0}, "12 am"},
        {"12:05:00 PM", "%I:%M:%S %p", 'T', {0, 0, 0, 12, 5, 0}, {0, 0, 0, 12, 5, 0}, "12 pm"},
        {"01:30:00 pm", "%I:%M:%S %p", 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 0}, "pm case-blind"},
        {"PM 01:30", "%p %I:%M", 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 59}, "pm before the hour"},
        {"11:00 PM", "%H:%M %p", 'T', {0, 0, 0, 23, 0, 0}, {0, 0, 0, 23, 0, 59}, "24-hour and pm"},
        {"10:20:30 AM", "%r", 'T', {0, 0, 0, 10, 20, 30}, {0, 0, 0, 10, 20, 30}, "%r reads ':'"},
        {"2004 366", "%Y %j", 'D', {2004, 12, 31}, {2004, 12, 31}, "day 366 of a leap year"},
        {"2005 060", "%Y %j", 'D', {2005, 3, 1}, {2005, 3, 1}, "day of year"},
        {"2004 366", "%Y %j", 'Z', {2004, 12, 31, 0, 0, 0}, {2004, 12, 31, 23, 59, 59}, "day of year, epoch"},
        {"January 2005", "%B %Y", 'D', {2005, 1, 1}, {2005, 1, 31}, "full month name"},
        {"JUNE 5 2005", "%B %e %Y", 'D', {2005, 6, 5}, {2005, 6, 5}, "month name case-blind"},
        {"jun 2005", "%b %Y", 'D', {2005, 6, 1}, {2005, 6, 30}, "abbreviated name"},
        {"Nov 2005", "%h %Y", 'D', {2005, 11, 1}, {2005, 11, 30}, "%h"},
        {"1/2/05", nullptr, 'Z', {2005, 1, 2, 0, 0, 0}, {2005, 1, 2, 23, 59, 59}, "date only"},
        {"01/02/05 13", nullptr, 'Z', {2005, 1, 2, 13, 0, 0}, {2005, 1, 2, 13, 59, 59}, "date and hour"},
        {"01/02/05 13:30", nullptr, 'C', {2005, 1, 2, 13, 30, 0}, {2005, 1, 2, 13, 30, 59}, "to the minute"},
        {"01/02/05 13:30:15", nullptr, 'Z', {2005, 1, 2, 13, 30, 15}, {2005, 1, 2, 13, 30, 15}, "exact"},
        {"5/05", nullptr, 'Z', {2005, 5, 1, 0, 0, 0}, {2005, 5, 31, 23, 59, 59}, "%m/%y"},
        {"11/2005", nullptr, 'D', {2005, 11, 1}, {2005, 11, 30}, "%m/%Y"},
        {"2005", nullptr, 'C', {2005, 1, 1, 0, 0, 0}, {2005, 12, 31, 23, 59, 59}, "%Y"},
        {"01/01/70 00:00:00", nullptr, 'C', {1970, 1, 1, 0, 0, 0}, {1970, 1, 1, 0, 0, 0}, "wall 0"},
        {"12/31/69 00:00:00", nullptr, 'C', {2069, 12, 31, 0, 0, 0}, {2069, 12, 31, 0, 0, 0}, "%y 69"},
        {"06/15/2041", "%m/%d/%Y", 'Z', {2041, 6, 15, 0, 0, 0}, {2041, 6, 15, 23, 59, 59}, "after 2038"},
        {"2005-06-15 10:00", "%Y-%m-%d %R", 'Z', {2005, 6, 15, 10, 0, 0}, {2005, 6, 15, 10, 0, 59}, "%R"},
        {"15.06.2005", "%d.%m.%Y", 'D', {2005, 6, 15}, {2005, 6, 15}, "own literals"},
        {"100% 2005", "100%% %Y", 'D', {2005, 1, 1}, {2005, 12, 31}, "percent"},
        {"2005", "%Y%", 'D', {2005, 1, 1}, {2005, 12, 31}, "lone '%' at the end"},
        {"n2005tUWwZ", "%n%Y%t%U%W%w%Z", 'D', {2005, 1, 1}, {2005, 12, 31}, "letters matching themselves"},
        {"9999", "%Y", 'D', {9999, 1, 1}, {9999, 12, 31}, "last four-digit year"},
        {"12/31/9999 23:59:59",
         "%m/%d/%Y %T",
         'Z',
         {9999, 12, 31, 23, 59, 59},
         {9999, 12, 31, 23, 59, 59},
         "end"},
    };
    ExpectSpans(cases);
}

TEST_P(ParseSpan, TextsThatDenoteNothingFailTable) {
    // The given fields must form a chain without gaps, from the year down to the second, or for
    // 'T' from the hour down. "2005 13" with "%Y %H" has an hour but no day and fails. The other
    // cases are values out of range, texts that fit neither the format nor a fall-back, and
    // unknown qualifiers.
    const struct {
        const char* text;
        const char* fmt;
        ZabDateQual qual;
        const char* what;
    } cases[] = {
        {"2003 366", "%Y %j", 'D', "day 366 of a common year"},
        {"2005 15", "%Y %d", 'Z', "a day without a month"},
        {"2005 13", "%Y %H", 'Z', "an hour without a day"},
        {"01/02/05 30", "%m/%d/%y %M", 'Z', "a minute without an hour"},
        {"12 30", "%H %S", 'T', "a second without a minute"},
        {"30", "%M", 'T', "a minute without an hour"},
        {"12:30", "%H:%M", 'D', "no year"},
        {"02/30/05", "%m/%d/%y", 'Z', "February 30, epoch"},
        {"02/30/05", "%m/%d/%y", 'C', "February 30, wall clock"},
        {"02/30/05", "%m/%d/%y", 'D', "February 30, day"},
        {"02/29/05", "%m/%d/%y", 'D', "February 29 of a common year"},
        {"04/31/05", nullptr, 'D', "April 31"},
        {"13/01/05", nullptr, 'D', "month 13"},
        {"00/01/05", nullptr, 'D', "month 0"},
        {"01/32/05", nullptr, 'D', "day 32"},
        {"01/00/05", nullptr, 'D', "day 0"},
        {"24:00:00", nullptr, 'T', "hour 24"},
        {"23:60:00", nullptr, 'T', "minute 60"},
        {"23:59:60", nullptr, 'T', "second 60"},
        {"00:00:00 PM", "%I:%M:%S %p", 'T', "12-hour clock has no hour 0"},
        {"13:00 AM", "%H:%M %p", 'T', "13 am"},
        {"13:00 PM", "%H:%M %p", 'T', "13 pm"},
        {"01:00 XM", "%I:%M %p", 'T', "neither am nor pm"},
        {"1969", "%Y", 'D', "year before 1970"},
        {"10000", "%Y", 'D', "five-digit year"},
        {"205", "%Y", 'D', "three-digit year"},
        {" 2005", "%Y", 'D', "leading blank"},
        {"2005x", "%Y", 'D', "text left over"},
        {"2005-", "%Y-%m", 'D', "text ends before the format"},
        {"", nullptr, 'D', "empty text"},
        {"", nullptr, 'T', "empty time"},
        {"Mon 01/03/05", "%a %x", 'D', "weekday names are not read"},
        {"Mon Jan 3 10:00:00 2005", "%C", 'Z', "%C holds a weekday"},
        {"01/02/05 13:30", nullptr, 'D', "day values take no time fall-backs"},
        {"Janvier 2005", "%B %Y", 'D', "unknown month name"},
        {"2005", nullptr, 'X', "unknown qualifier"},
        {"2005", "%Y", 0, "no qualifier"},
    };
    for (const auto& c : cases) {
        // Two different start values show that a failed call leaves both outputs as they were.
        ZabDateType lo = 123;
        ZabDateType hi = 456;
        EXPECT_EQ(ZabDate_StringToDate(c.text, c.fmt, c.qual, &lo, &hi), -1) << c.what;
        EXPECT_EQ(lo, 123) << c.what;
        EXPECT_EQ(hi, 456) << c.what;
    }
    ZabDateType v = 0;
    // A null text or a null output pointer is refused in the same way as a bad text.
    EXPECT_EQ(ZabDate_StringToDate(nullptr, "%Y", 'D', &v, &v), -1);
    EXPECT_EQ(ZabDate_StringToDate("2005", "%Y", 'D', nullptr, &v), -1);
    EXPECT_EQ(ZabDate_StringToDate("2005", "%Y", 'D', &v, nullptr), -1);
}

// strftime writes the text; strptime and mktime (or the calendar) say what it denotes.
TEST_P(ParseSpan, TextsOfTheCLibraryReadAsItReadsThem) {
    const struct {
        const char* fmt;
        bool two_digit_year;
    } formats[] = {
        {"%m/%d/%Y %H:%M:%S", false},
        {"%Y-%m-%d %I:%M:%S %p", false},
        {"%d %B %Y %T", false},
        {"%d %b %Y %R:%S", false},
        {"%h %d %Y %r", false},
        {"%Y %j %H:%M:%S", false},
        {"%D %T", true},
        {"%x %X", true},
        {"%y%m%d%H%M%S", true},
    };
    // The list starts at 86400 and not at 0, so that the local year is 1970 also in zones behind
    // UTC. The last instant stays a day before the end of 9999 for the zones ahead of it.
    std::vector<time_t> instants = {86400,      951782400,  951868799,  2147483647,
                                    2147483648, 3155759999, 4102444799, 253402214399};
    for (time_t t = 1104537600; t < 1104537600 + 366 * 86400; t += 3 * 86400 + 3607) instants.push_back(t);
    for (time_t t : instants) {
        struct tm local;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        const int year = local.tm_year + 1900;
        for (const auto& f : formats) {
            // The parser takes no year before 1970. For two digits the limit is 2068, since
            // strptime reads 69 as 1969 while ZabDate_StringToDate reads it as 2069. For 70 to 99
            // and 00 to 68 the two agree.
            if (year < 1970 || (f.two_digit_year && year > 2068)) continue;
            char text[128];
            ASSERT_GT(strftime(text, sizeof text, f.fmt, &local), 0u);
            struct tm peer;
            // strptime need not set fields its format does not name, so they get a known value
            // first.
            std::memset(&peer, 0, sizeof peer);
            ASSERT_NE(strptime(text, f.fmt, &peer), nullptr) << text;
            // With -1, mktime finds out itself whether daylight saving applies. The 0 left by
            // memset would claim standard time and move summer texts by an hour.
            peer.tm_isdst = -1;
            // Copied before the mktime call, which rewrites its argument: for a time inside a
            // daylight-saving gap it changes the hour, and the text's own reading would be lost.
            struct tm wall = peer;
            const time_t epoch = mktime(&peer);
            const ZabDateType wall_secs = timegm(&wall);
            ZabDateType lo = 0;
            ZabDateType hi = 0;
            ASSERT_EQ(ZabDate_StringToDate(text, f.fmt, 'Z', &lo, &hi), 0) << text;
            // The expected value is mktime's answer and not t. In the hour repeated when daylight
            // saving ends, one text stands for two instants, and both sides must pick the same
            // one. Every format here goes down to the second, so lo and hi are equal.
            EXPECT_EQ(lo, epoch) << text;
            EXPECT_EQ(hi, epoch) << text;
            ASSERT_EQ(ZabDate_StringToDate(text, f.fmt, 'C', &lo, &hi), 0) << text;
            // Wall-clock seconds are the epoch plus the zone's offset at that moment, which
            // differs from the text's own reading only inside a daylight-saving gap.
            EXPECT_EQ(lo, static_cast<ZabDateType>(epoch) + peer.tm_gmtoff) << text;
            if (peer.tm_hour == wall.tm_hour) {
                EXPECT_EQ(lo, wall_secs) << text;
            }
            ASSERT_EQ(ZabDate_StringToDate(text, f.fmt, 'D', &lo, &hi), 0) << text;
            // Whole days since 1970-01-01, plus one because that day is number 1. The clock fields
            // in the text are accepted and have no effect on the day.
            EXPECT_EQ(lo, wall_secs / 86400 + 1) << text;
            ASSERT_EQ(ZabDate_StringToDate(text, f.fmt, 'T', &lo, &hi), 0) << text;
            EXPECT_EQ(lo, wall.tm_hour * 1200 + wall.tm_min * 20 + wall.tm_sec / 3) << text;
        }
    }
}

KELDATE_IN_EVERY_ZONE(ParseSpan);

class ParseTable : public BuiltinTableAfter {};

TEST_F(ParseTable, InstalledNamesAndFormats) {
    ZabDateInfo de = keldate_test::GermanTable();
    ZabDate_SetInfo(&de);
    // Names match without regard to case, so "mrz" finds Mrz. The fall-backs use the installed
    // date and time formats: "15.03.2005 13" is the table's date followed by an hour, and "13.30"
    // is read by the table's time once "%H:%M:%S" has failed to match.
    const SpanCase cases[] = {
        {"15. M\xe4rz 2005", "%d. %B %Y", 'D', {2005, 3, 15}, {2005, 3, 15}, "month name"},
        {"mrz 2005", "%b %Y", 'D', {2005, 3, 1}, {2005, 3, 31}, "abbreviation"},
        {"15.03.2005", nullptr, 'D', {2005, 3, 15}, {2005, 3, 15}, "the table's date"},
        {"15.03.2005 13", nullptr, 'C', {2005, 3, 15, 13, 0, 0}, {2005, 3, 15, 13, 59, 59}, "date, hour"},
        {"13.30", nullptr, 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 59}, "the table's time"},
        {"13.30", "%H:%M:%S", 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 59}, "after a format"},
        {"01:30 nach", "%I:%M %p", 'T', {0, 0, 0, 13, 30, 0}, {0, 0, 0, 13, 30, 59}, "the table's pm"},
    };
    ExpectSpans(cases);
    ZabDateType lo = 0;
    ZabDateType hi = 0;
    EXPECT_EQ(ZabDate_StringToDate("01:30 PM", "%I:%M %p", 'T', &lo, &hi), -1);  // English pm is gone
}

TEST_F(ParseTable, SelfNamingFormatFailsAndFallBacksStillServe) {
    ZabDateInfo t = keldate_test::GermanTable();
    std::strcpy(t.def_date_fmt, "%x");
    ZabDate_SetInfo(&t);
    ZabDateType lo = 0;
    ZabDateType hi = 0;
    // The date format that leads back to itself fails, and no other format tried for a day value
    // fits three numbers.
    EXPECT_EQ(ZabDate_StringToDate("01/02/05", nullptr, 'D', &lo, &hi), -1);
    // Two digits need only the %y fall-back, which does not go through the table's date format.
    ASSERT_EQ(ZabDate_StringToDate("05", nullptr, 'D', &lo, &hi), 0);
    EXPECT_EQ(lo, DayNumber(2005, 1, 1));
    EXPECT_EQ(hi, DayNumber(2005, 12, 31));
}

}  // namespace
