// Formatting: the letters against the C library's strftime (C locale) where they mean the same,
// the system's own letters, failures and bounds, the table of names, and the text of each
// qualifier's values.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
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
using keldate_test::TzScope;
using keldate_test::WallSeconds;

// Returns the text zab_strftime writes, or "<fail>" when it returns 0. An empty result also
// returns 0, so an empty format reads as "<fail>" too. The buffer starts as '#' so that zeros in
// it cannot stand in for a missing NUL.
std::string Zab(const char* fmt, const struct tm& tm, size_t size = 256) {
    std::vector<char> buf(size + 1, '#');
    const size_t n = zab_strftime(buf.data(), size, fmt, &tm);
    if (n == 0) return "<fail>";
    EXPECT_EQ(std::strlen(buf.data()), n) << fmt;
    return std::string(buf.data(), n);
}

std::string Glibc(const char* fmt, const struct tm& tm) {
    char buf[256];
    const size_t n = strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// A UTC broken-down time with weekday and day of year filled in.
struct tm Tm(int year, int mon, int mday, int hour, int min, int sec) {
    // Weekday and day of year are not arguments, so they come from a round trip through the
    // calendar: timegm counts the seconds and gmtime_r writes the fields anew. For 2005-03-07 that
    // gives tm_wday 1 and tm_yday 65.
    struct tm tm = keldate_test::BrokenDown(year, mon, mday, hour, min, sec);
    const time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    return tm;
}

// Instants over leap days, the 32-bit limit, the last two-digit year and far beyond, plus a walk
// through one year in uneven steps that crosses every daylight-saving change of the zones.
std::vector<time_t> Instants() {
    // In UTC the list has the first and last seconds of 1970-01-01 and of 2000-02-29, the ends of
    // 2000, 2069 and 2099, both sides of the 32-bit limit, and 2100-03-01, which follows February
    // 28 directly. The last is 9999-12-30 23:59:59, a day short of the end, so that no zone's
    // offset carries the local year to 10000.
    std::vector<time_t> v = {0,          86399,      951782400,  951868799,  978307199,  2147483647,
                             2147483648, 3000000000, 3155759999, 4102444799, 4107542400, 253402214399};
    // Starts at 2005-01-01 UTC. Each step adds three days and 3607 seconds, so the time of day
    // moves on by an hour and seven seconds and the 121 instants reach every hour of the day.
    for (time_t t = 1104537600; t < 1104537600 + 366 * 86400; t += 3 * 86400 + 3607) v.push_back(t);
    return v;
}

class FormatPeer : public InEveryZone {};

// Letters whose meaning is the C library's in the C locale.
TEST_P(FormatPeer, SharedLettersMatchStrftime) {
    // strftime takes names and the layout of %x and %X from the locale, so the comparison needs
    // the C locale. Passing nullptr asks for the locale without changing it.
    ASSERT_STREQ(setlocale(LC_TIME, nullptr), "C");
    const char* const formats[] = {
        "%a %A %b %B %h", "%d %H %I %j %m %M %p %S",        "%U %W %w", "%Y", "%R %r %T|%X",
        "%n%t%%",         "date [%m/%d/%Y] time [%H:%M:%S]"};
    // Two-digit years exist up to 2069 only.
    const char* const two_digit_year[] = {"%y", "%D", "%x"};
    for (time_t t : Instants()) {
        struct tm tm;
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        for (const char* f : formats) EXPECT_EQ(Zab(f, tm), Glibc(f, tm)) << f << " at " << t;
        // The local year decides which side applies, not the instant: 3155759999 is the last
        // second of 2069 in UTC but already 2070 in a zone ahead of it, where zab_strftime must
        // fail while strftime would print 70.
        for (const char* f : two_digit_year) {
            if (tm.tm_year + 1900 <= 2069)
                EXPECT_EQ(Zab(f, tm), Glibc(f, tm)) << f << " at " << t;
            else
                EXPECT_EQ(Zab(f, tm), "<fail>") << f << " at " << t;
        }
    }
}

// The zone name of the built-in table is the C library's standard-time name.
TEST_P(FormatPeer, ZoneNameIsTheStandardName) {
    // Fields made by gmtime_r describe UTC, yet the name wanted is tzname[0] of the zone under
    // test, so %Z must not take its answer from the struct.
    const struct tm tm = Tm(2005, 1, 15, 12, 0, 0);
    EXPECT_EQ(Zab("%Z", tm), std::string(tzname[0]));
}

KELDATE_IN_EVERY_ZONE(FormatPeer);

TEST(FormatLetters, OwnLettersAndEscapes) {
    const struct tm mon = Tm(2005, 3, 7, 8, 4, 9);  // a Monday, day 66
    const struct {
        struct tm tm;
        const char* fmt;
        const char* want;
    } cases[] = {
        {mon, "%e|%f|%k|%l", "7|3|8|8"},           // unpadded numbers
        {mon, "%C", "Mon Mar 7 08:04:09 2005"},    // date and time with an unpadded day
        {mon, "%c", "03/07/05 08:04:09"},          // the default date-and-time format
        {mon, "%j", "066"},                        // day of year from 001
        {Tm(2004, 12, 31, 0, 0, 0), "%j", "366"},  // last day of a leap year
        {Tm(2005, 1, 1, 0, 0, 0), "%j|%I|%k|%l|%p", "001|12|0|12|AM"},
        {Tm(2005, 1, 1, 12, 0, 0), "%I|%l|%p", "12|12|PM"},
        {Tm(2005, 1, 1, 13, 0, 0), "%I|%l|%k", "01|1|13"},
        {Tm(2005, 1, 1, 11, 59, 59), "%p", "AM"},
        {Tm(2069, 6, 1, 0, 0, 0), "%y", "69"},   // the last year with two digits
        {Tm(999, 6, 1, 0, 0, 0), "%Y", "0999"},  // years are zero-padded to four
        {mon, "%q%%%", "q%%"},                   // unknown letter, percent, lone '%'
        {mon, "", "<fail>"},                     // nothing written
    };
    for (const auto& c : cases) EXPECT_EQ(Zab(c.fmt, c.tm), c.want) << c.fmt;
}

// One case at a time puts a field out of range, and the letter that shows it must fail instead of
// printing something wrong. Fitting the digits is not enough: a tm_mon of 12 would print as 13 and
// still fails. A tm_yday of 999 is day 1000, one digit more than %j has.
TEST(FormatLetters, FieldsThatCannotBeShownFail) {
    const struct tm base = Tm(2005, 3, 7, 8, 4, 9);
    const struct {
        const char* what;
        void (*change)(struct tm&);
        const char* fmt;
    } cases[] = {
        {"weekday 7", [](struct tm& t) { t.tm_wday = 7; }, "%a"},
        {"weekday -1", [](struct tm& t) { t.tm_wday = -1; }, "%A"},
        {"weekday 7 as a number", [](struct tm& t) { t.tm_wday = 7; }, "%w"},
        {"month 12", [](struct tm& t) { t.tm_mon = 12; }, "%b"},
        {"month -1", [](struct tm& t) { t.tm_mon = -1; }, "%B"},
        {"month 12 as a number", [](struct tm& t) { t.tm_mon = 12; }, "%m"},
        {"month -1 as a number", [](struct tm& t) { t.tm_mon = -1; }, "%m"},
        {"month 12 unpadded", [](struct tm& t) { t.tm_mon = 12; }, "%f"},
        {"week of year from weekday 7", [](struct tm& t) { t.tm_wday = 7; }, "%U"},
        {"Monday week from weekday -1", [](struct tm& t) { t.tm_wday = -1; }, "%W"},
        // Counted without overflow, the week of the largest day of year has too many digits.
        {"week of year from day of year INT_MAX", [](struct tm& t) { t.tm_yday = INT_MAX; }, "%U"},
        {"Monday week from day of year INT_MAX", [](struct tm& t) { t.tm_yday = INT_MAX; }, "%W"},
        {"Monday week of a Sunday from day of year INT_MAX",
         [](struct tm& t) {
             // Sunday is the last day of a Monday-based week, so the count takes off six days
             // where a Monday takes off none. INT_MAX + 7 - 6 is 2147483648, still one more than
             // an int holds.
             t.tm_yday = INT_MAX;
             t.tm_wday = 0;
         },
         "%W"},
        {"two-digit year after 2069", [](struct tm& t) { t.tm_year = 2070 - 1900; }, "%y"},
        {"two-digit year inside %D", [](struct tm& t) { t.tm_year = 2100 - 1900; }, "%D"},
        {"year of five digits", [](struct tm& t) { t.tm_year = 10000 - 1900; }, "%Y"},
        {"day of three digits", [](struct tm& t) { t.tm_mday = 100; }, "%d"},
        {"unpadded day of three digits", [](struct tm& t) { t.tm_mday = 100; }, "%e"},
        {"day of year 1000", [](struct tm& t) { t.tm_yday = 999; }, "%j"},
        {"negative second", [](struct tm& t) { t.tm_sec = -1; }, "%S"},
    };
    for (const auto& c : cases) {
        struct tm tm = base;
        c.change(tm);
        char buf[64];
        // With '#' in the buffer beforehand, the NUL checked below can only come from the call:
        // failure leaves an empty string, not a partial text.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(zab_strftime(buf, sizeof buf, c.fmt, &tm), 0u) << c.what;
        EXPECT_EQ(buf[0], '\0') << c.what;
    }
}

// The size counts the terminating NUL. "2005-03-07" has 10 characters, so 11 bytes suffice and 10
// do not, and plain text in a format follows the same rule. A size of 0, a null format and a null
// time also return 0.
TEST(FormatLetters, ResultMustFitWithItsNul) {
    const struct tm tm = Tm(2005, 3, 7, 8, 4, 9);
    char buf[16];
    EXPECT_EQ(zab_strftime(buf, 11, "%Y-%m-%d", &tm), 10u);
    EXPECT_STREQ(buf, "2005-03-07");
    EXPECT_EQ(zab_strftime(buf, 10, "%Y-%m-%d", &tm), 0u);
    EXPECT_EQ(zab_strftime(buf, 10, "abcdefghij", &tm), 0u);
    EXPECT_EQ(zab_strftime(buf, 0, "%Y", &tm), 0u);
    EXPECT_EQ(zab_strftime(buf, sizeof buf, nullptr, &tm), 0u);
    EXPECT_EQ(zab_strftime(buf, sizeof buf, "%Y", nullptr), 0u);
}

class FormatTable : public BuiltinTableAfter {};

TEST_F(FormatTable, InstalledNamesAndFormats) {
    const ZabDateInfo de = keldate_test::GermanTable();
    ZabDate_SetInfo(&de);
    const struct tm tm = Tm(2005, 3, 7, 14, 4, 9);
    EXPECT_EQ(Zab("%A %a %B %b %h %p", tm), "Montag Mo M\xe4rz Mrz Mrz nach");
    EXPECT_EQ(Zab("%x|%X", tm), "07.03.2005|14.04");
    EXPECT_EQ(Zab("%c", tm), "03/07/05 14:04:09");  // empty in the table: the built-in format
    ZabDate_SetInfo(nullptr);
    EXPECT_EQ(Zab("%A %B %p %x", tm), "Monday March PM 03/07/05");
}

TEST_F(FormatTable, FieldsWithoutNulAndSelfNamingFormats) {
    ZabDateInfo t = keldate_test::GermanTable();
    std::memset(t.full_mon[2], 'X', sizeof t.full_mon[2]);  // fills the field, no NUL
    std::memset(t.def_time_fmt, 'T', sizeof t.def_time_fmt);
    std::strcpy(t.def_date_fmt, "%x");  // names itself
    // The %X part comes before %c leads back to this same format, and the whole call must still
    // fail rather than return the part already expanded.
    std::strcpy(t.def_datetime_fmt, "%X %c");
    ZabDate_SetInfo(&t);
    const struct tm tm = Tm(2005, 3, 7, 14, 4, 9);
    EXPECT_EQ(Zab("%B", tm), std::string(sizeof t.full_mon[2], 'X'));
    EXPECT_EQ(Zab("%X", tm), std::string(sizeof t.def_time_fmt, 'T'));
    EXPECT_EQ(Zab("%x", tm), "<fail>");
    EXPECT_EQ(Zab("%c", tm), "<fail>");
    char fmt[ZABDATE_FMT_SIZE];
    // The returned format has to fit ZABDATE_FMT_SIZE bytes with its NUL, so the unterminated
    // table field is cut to one character less. A null buffer gives text of the same length from
    // storage the caller does not supply.
    EXPECT_EQ(std::strlen(ZabDate_GetDefaultFormat(fmt, 'T')), ZABDATE_FMT_SIZE - 1u);
    EXPECT_EQ(std::strlen(ZabDate_GetDefaultFormat(nullptr, 'T')), ZABDATE_FMT_SIZE - 1u);
}

// %Z goes by the table's is_dst flag, not by the date: the time is in July throughout, yet a flag
// of 0 gives the standard name. Each name falls back to the C library on its own, so MEZ with an
// empty summer name gives EDT when the flag is set.
TEST_F(FormatTable, ZoneNames) {
    TzScope tz("America/New_York");
    ZabDateInfo t = keldate_test::GermanTable();
    const struct tm tm = Tm(2005, 7, 1, 12, 0, 0);
    const struct {
        int is_dst;
        const char* std_name;
        const char* dst_name;
        const char* want;
    } cases[] = {
        {0, "", "", "EST"},   // the C library's standard-time name
        {1, "", "", "EDT"},   // empty daylight-saving name: the C library's
        {2, "", "", "EDT"},   // any positive flag is daylight saving
        {-1, "", "", "EST"},  // zero or less is standard time
        {0, "MEZ", "MESZ", "MEZ"}, {1, "MEZ", "MESZ", "MESZ"}, {1, "MEZ", "", "EDT"},
    };
    for (const auto& c : cases) {
        t.is_dst = c.is_dst;
        std::strcpy(t.tz_name[0], c.std_name);
        std::strcpy(t.tz_name[1], c.dst_name);
        // Installed again after the fields have changed, so the test does not depend on whether an
        // installed table is copied or only pointed to.
        ZabDate_SetInfo(&t);
        EXPECT_EQ(Zab("%Z", tm), c.want) << c.is_dst << " " << c.std_name << " " << c.dst_name;
    }
}

// The table of the second round leaves its date-and-time format empty, so 'C' and 'Z' keep the
// built-in one while 'D' and 'T' change. An unknown qualifier gives an empty string, not null.
TEST_F(FormatTable, DefaultFormats) {
    const struct {
        ZabDateQual qual;
        const char* builtin;
        const char* installed;
    } cases[] = {
        {'C', "%m/%d/%y %H:%M:%S", "%m/%d/%y %H:%M:%S"},
        {'Z', "%m/%d/%y %H:%M:%S", "%m/%d/%y %H:%M:%S"},
        {'D', "%m/%d/%y", "%d.%m.%Y"},
        {'T', "%H:%M:%S", "%H.%M"},
        {'Q', "", ""},
    };
    const ZabDateInfo de = keldate_test::GermanTable();
    for (int round = 0; round < 2; ++round) {
        ZabDate_SetInfo(round ? &de : nullptr);
        for (const auto& c : cases) {
            const char* want = round ? c.installed : c.builtin;
            char buf[ZABDATE_FMT_SIZE];
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(ZabDate_GetDefaultFormat(buf, c.qual), buf);
            EXPECT_STREQ(buf, want) << c.qual;
            EXPECT_STREQ(ZabDate_GetDefaultFormat(nullptr, c.qual), want) << c.qual;
        }
    }
}

class DateToString : public InEveryZone {};

// The qualifier sets the encoding. 'D' counts days with 1970-01-01 as 1, so 0 and below have no
// text. 'T' counts units of three seconds, 1200 to the hour: 15019 is 12 * 1200 + 30 * 20 + 19, or
// 12:30:57, and 28799 is the last of the day. 'C' holds the seconds of a wall-clock reading and
// 'Z' epoch seconds. A day in 2070 fails only where the format asks for a two-digit year.
TEST_P(DateToString, TimeOfDayAndDayValues) {
    const struct {
        ZabDateType value;
        ZabDateQual qual;
        const char* fmt;
        const char* want;  // null: no text
    } cases[] = {
        {1, 'D', nullptr, "01/01/70"},
        {1, 'D', "", "01/01/70"},
        {0, 'D', nullptr, nullptr},
        {-5, 'D', nullptr, nullptr},
        {DayNumber(2004, 2, 29), 'D', "%Y-%m-%d %a %j", "2004-02-29 Sun 060"},
        {DayNumber(2070, 1, 1), 'D', "%Y-%m-%d %A %j", "2070-01-01 Wednesday 001"},
        {DayNumber(2070, 1, 1), 'D', nullptr, nullptr},  // no two-digit year after 2069
        {DayNumber(9999, 12, 31), 'D', "%Y-%m-%d %a", "9999-12-31 Fri"},
        {DayNumber(9999, 12, 31) + 1, 'D', "%Y", nullptr},
        {28799, 'T', nullptr, "23:59:57"},
        {1200, 'T', nullptr, "01:00:00"},
        {0, 'T', "%k", "0"},
        {0, 'T', "%H", "00"},
        {15019, 'T', "%I:%M:%S %p", "12:30:57 PM"},
        {28800, 'T', nullptr, nullptr},
        {-1, 'T', nullptr, nullptr},
        {-1200, 'T', "%H", nullptr},
        {WallSeconds(2005, 7, 1, 12, 0, 0), 'C', nullptr, "07/01/05 12:00:00"},
        {0, 'C', "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00"},
        {WallSeconds(2100, 3, 1, 6, 7, 8), 'C', "%Y-%m-%d %H:%M:%S %a", "2100-03-01 06:07:08 Mon"},
        {LocalEpoch(2005, 7, 1, 12, 0, 0), 'Z', nullptr, "07/01/05 12:00:00"},
        {LocalEpoch(2005, 1, 1, 0, 0, 0), 'Z', nullptr, "01/01/05 00:00:00"},
        {LocalEpoch(2099, 12, 31, 23, 59, 59), 'Z', "%Y-%m-%d %H:%M:%S", "2099-12-31 23:59:59"},
        {1, 'X', nullptr, nullptr},
        {1, 'd', nullptr, nullptr},
    };
    for (const auto& c : cases) {
        char buf[ZABDATE_STRING_SIZE];
        const char* got = ZabDate_DateToString(buf, c.value, c.fmt, c.qual);
        if (c.want) {
            EXPECT_EQ(got, buf) << c.value << " " << c.qual;
            if (got) {
                EXPECT_STREQ(got, c.want) << c.value << " " << c.qual;
            }
        } else {
            EXPECT_EQ(got, nullptr) << c.value << " " << c.qual << " gave " << buf;
        }
    }
    char buf[ZABDATE_STRING_SIZE];
    EXPECT_EQ(ZabDate_DateToString(nullptr, 1, nullptr, 'D'), nullptr);
    // A format without letters prints as itself, so ZABDATE_STRING_SIZE - 1 characters and the NUL
    // fill the buffer exactly, and one character more must fail.
    const std::string fits(ZABDATE_STRING_SIZE - 1, 'x');
    const std::string too_long(ZABDATE_STRING_SIZE, 'x');
    EXPECT_NE(ZabDate_DateToString(buf, 1, fits.c_str(), 'D'), nullptr);
    EXPECT_EQ(ZabDate_DateToString(buf, 1, too_long.c_str(), 'D'), nullptr);
}

// Day values get weekday and day of year by arithmetic: the C library's answer for the same day,
// over the whole range of four-digit years.
TEST_P(DateToString, DayValuesMatchTheCalendar) {
    const char* fmt = "%Y-%m-%d %a %A %j %U %W %w";
    // 997 leaves a remainder of 3 when divided by 7, so successive samples run through all
    // weekdays. Day 1 is the epoch's own day, hence the d - 1 below, and gmtime_r keeps the zone
    // out of the expected text.
    for (ZabDateType d = 1; d <= DayNumber(9999, 12, 31); d += 997) {
        const time_t t = (d - 1) * 86400;
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char buf[ZABDATE_STRING_SIZE];
        ASSERT_NE(ZabDate_DateToString(buf, d, fmt, 'D'), nullptr) << d;
        EXPECT_EQ(std::string(buf), Glibc(fmt, tm)) << d;
    }
}

// Epoch values show the local time, wall-clock values their own reading, as the C library does.
TEST_P(DateToString, EpochAndWallClockMatchTheCLibrary) {
    const char* fmt = "%Y-%m-%d %H:%M:%S %a %j";
    // The same number is read twice. As 'Z' it is an instant shown in local time, so 0 falls on
    // 1969-12-31 in a zone behind UTC and must still print. As 'C' it is a clock reading, which
    // gmtime_r splits without any offset, so 86399 is 23:59:59 in every zone.
    for (time_t t : Instants()) {
        struct tm local;
        struct tm utc;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        ASSERT_NE(gmtime_r(&t, &utc), nullptr);
        char buf[ZABDATE_STRING_SIZE];
        ASSERT_NE(ZabDate_DateToString(buf, t, fmt, 'Z'), nullptr) << t;
        EXPECT_EQ(std::string(buf), Glibc(fmt, local)) << t;
        ASSERT_NE(ZabDate_DateToString(buf, t, fmt, 'C'), nullptr) << t;
        EXPECT_EQ(std::string(buf), Glibc(fmt, utc)) << t;
    }
}

KELDATE_IN_EVERY_ZONE(DateToString);

class DateToStringTable : public BuiltinTableAfter {};

// A date format that names the weekday works for day values too.
TEST_F(DateToStringTable, DayValueWithWeekdayInTheDateFormat) {
    ZabDateInfo t = keldate_test::GermanTable();
    std::strcpy(t.def_date_fmt, "%a, %d.%m.%Y");
    ZabDate_SetInfo(&t);
    char buf[ZABDATE_STRING_SIZE];
    // A null format takes the installed date format, whose %Y lets 2071 print where the built-in
    // two-digit year would fail.
    ASSERT_NE(ZabDate_DateToString(buf, DayNumber(2071, 5, 3), nullptr, 'D'), nullptr);
    EXPECT_STREQ(buf, "So, 03.05.2071");
    ASSERT_NE(ZabDate_DateToString(buf, 1, nullptr, 'D'), nullptr);
    EXPECT_STREQ(buf, "Do, 01.01.1970");
}

}  // namespace
