// The current value, intervals, conversion between qualifiers and the broken-down-time wrappers,
// checked against the C library's clock, calendar and mktime in every test zone.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "keldate.h"
#include "keldate_testtz.h"

namespace {

using keldate_test::DayNumber;
using keldate_test::InEveryZone;
using keldate_test::LocalEpoch;
using keldate_test::WallSeconds;

class DateCurrent : public InEveryZone {};

TEST_P(DateCurrent, EachQualifierReadsTheClock) {
    // Retry when the second changes between the readings.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The four values can be compared with the C library's only if they were read within one
        // second, so the clock is read before and after, and the attempt is dropped if it moved.
        // Five attempts without a quiet second fail the test.
        const time_t before = time(nullptr);
        const ZabDateType z = ZabDate_GetCurrent('Z');
        const ZabDateType c = ZabDate_GetCurrent('C');
        const ZabDateType d = ZabDate_GetCurrent('D');
        const ZabDateType t = ZabDate_GetCurrent('T');
        if (time(nullptr) != before) continue;
        struct tm local;
        ASSERT_NE(localtime_r(&before, &local), nullptr);
        EXPECT_EQ(z, before);
        EXPECT_EQ(c, before + local.tm_gmtoff);  // half-hour offsets included
        // The same number worked out from the local fields, a second way to the answer that does
        // not use the offset.
        EXPECT_EQ(c, WallSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                 local.tm_min, local.tm_sec));
        EXPECT_EQ(d, DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
        EXPECT_EQ(t, local.tm_hour * 1200 + local.tm_min * 20 + local.tm_sec / 3);
        // Unknown qualifiers give 0 here, not the -1 of ZabDate_DateAdd and ZabDate_Convert.
        EXPECT_EQ(ZabDate_GetCurrent('Q'), 0);
        EXPECT_EQ(ZabDate_GetCurrent(0), 0);
        return;
    }
    FAIL() << "the clock kept moving";
}

KELDATE_IN_EVERY_ZONE(DateCurrent);

class DateAdd : public InEveryZone {};

TEST_P(DateAdd, DayValuesTable) {
    // Months and years keep the day number, and a day the new month lacks runs on into the next
    // one. January 31 plus a month is February 31, which becomes March 2 in 2004 with its 29 days
    // and March 3 in 2005 with 28. A source value below 1 gives -1, and so does a result before
    // day 1.
    const struct {
        ZabDateType value;
        int days, months, years;
        ZabDateType want;
        const char* what;
    } cases[] = {
        {DayNumber(2004, 2, 10), 0, 1, 0, DayNumber(2004, 3, 10), "one month"},
        {DayNumber(2004, 1, 31), 0, 1, 0, DayNumber(2004, 3, 2), "the day runs over February"},
        {DayNumber(2005, 1, 31), 0, 1, 0, DayNumber(2005, 3, 3), "over a common February"},
        {DayNumber(2004, 1, 15), 0, -1, 0, DayNumber(2003, 12, 15), "back over a year's end"},
        {DayNumber(2004, 3, 15), 0, -14, 0, DayNumber(2003, 1, 15), "back more than a year"},
        {DayNumber(2004, 11, 15), 0, 3, 0, DayNumber(2005, 2, 15), "forward over a year's end"},
        {DayNumber(2004, 2, 29), 0, 0, 1, DayNumber(2005, 3, 1), "a leap day one year on"},
        {DayNumber(2004, 2, 29), 0, 0, 4, DayNumber(2008, 2, 29), "a leap day four years on"},
        {DayNumber(2004, 2, 28), 3, 0, 0, DayNumber(2004, 3, 2), "days over a leap day"},
        {DayNumber(2004, 2, 28), 1, 1, 1, DayNumber(2005, 3, 29), "days first, then months and years"},
        {DayNumber(2037, 12, 31), 0, 0, 100, DayNumber(2137, 12, 31), "far beyond 2038"},
        {DayNumber(2005, 6, 1), -30, 0, 0, DayNumber(2005, 5, 2), "negative days"},
        {1, 0, 0, 0, 1, "nothing added"},
        {1, -1, 0, 0, -1, "result before day 1"},
        {0, 1, 0, 0, -1, "value 0"},
        {-5, 10, 0, 0, -1, "negative value"},
        {DayNumber(1970, 6, 1), 0, -6, 0, -1, "a year before 1970"},
        {DayNumber(1971, 6, 1), 0, 0, -1, DayNumber(1970, 6, 1), "back to 1970"},
    };
    // The 5 hours, 6 minutes and 7 seconds passed here must have no effect on a day value.
    for (const auto& c : cases)
        EXPECT_EQ(ZabDate_DateAdd(c.value, c.days, c.months, c.years, 5, 6, 7, 'D'), c.want) << c.what;
}

TEST_P(DateAdd, TimeOfDayStaysInTheDayTable) {
    // Amounts become units of three seconds, 1200 an hour and 20 a minute, so 5 seconds add 1. The
    // result is held between 0 and 28799 and does not wrap at midnight: 28000 + 1200 gives 28799,
    // and 600 - 1200 gives 0. The 9 days, months and years passed below must have no effect.
    const struct {
        ZabDateType value;
        int hours, mins, secs;
        ZabDateType want;
    } cases[] = {
        {0, 1, 0, 0, 1200},      {0, 0, 1, 0, 20},        {0, 0, 0, 5, 1},         {1200, -1, 30, 0, 600},
        {28000, 1, 0, 0, 28799}, {27600, 1, 0, 0, 28799}, {28799, 0, 0, 3, 28799}, {600, -1, 0, 0, 0},
        {0, 0, 0, -3, 0},        {100, 0, 0, -6, 98},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZabDate_DateAdd(c.value, 9, 9, 9, c.hours, c.mins, c.secs, 'T'), c.want)
            << c.value << " " << c.hours << ":" << c.mins << ":" << c.secs;
}

TEST_P(DateAdd, EpochSecondsMoveOnTheLocalCalendar) {
    const struct {
        // Start, amounts and wanted result are calendar fields, so one case serves both qualifiers
        // in every zone. A year and 25 months from March 2005 give April 2008, and a day and an
        // hour from June 1 23:30 give June 3 00:30.
        int y, mo, d, h, mi, s;
        int days, months, years, hours, mins, secs;
        int wy, wmo, wd, wh, wmi, ws;
        const char* what;
    } cases[] = {
        {2005, 1, 15, 12, 0, 0, 0, 6, 0, 0, 0, 0, 2005, 7, 15, 12, 0, 0, "into summer keeps the wall clock"},
        {2005, 7, 15, 12, 0, 0, 0, 6, 0, 0, 0, 0, 2006, 1, 15, 12, 0, 0, "into winter keeps the wall clock"},
        {2005, 1, 31, 8, 0, 0, 0, 1, 0, 0, 0, 0, 2005, 3, 3, 8, 0, 0, "day runs over February"},
        {2005, 3, 15, 8, 0, 0, 0, -3, 0, 0, 0, 0, 2004, 12, 15, 8, 0, 0, "months back over a year"},
        {2005, 3, 15, 8, 0, 0, 0, 25, 1, 0, 0, 0, 2008, 4, 15, 8, 0, 0, "months carry into years"},
        {2037, 12, 1, 12, 0, 0, 0, 2, 0, 0, 0, 0, 2038, 2, 1, 12, 0, 0, "over 2038"},
        {2005, 6, 1, 23, 30, 0, 1, 0, 0, 1, 0, 0, 2005, 6, 3, 0, 30, 0, "days and hours"},
    };
    for (const auto& c : cases) {
        // Moving on the local calendar is what keeps noon at noon from January to July. A fixed
        // number of seconds would be off by an hour where the zone has daylight saving.
        const ZabDateType v = LocalEpoch(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(ZabDate_DateAdd(v, c.days, c.months, c.years, c.hours, c.mins, c.secs, 'Z'),
                  LocalEpoch(c.wy, c.wmo, c.wd, c.wh, c.wmi, c.ws))
            << c.what;
        const ZabDateType w = WallSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(ZabDate_DateAdd(w, c.days, c.months, c.years, c.hours, c.mins, c.secs, 'C'),
                  WallSeconds(c.wy, c.wmo, c.wd, c.wh, c.wmi, c.ws))
            << c.what << " (wall clock)";
    }
    // Seconds alone are plain arithmetic, across any daylight-saving change.
    EXPECT_EQ(ZabDate_DateAdd(1000, 1, 0, 0, 1, 1, 1, 'Z'), 1000 + 86400 + 3600 + 60 + 1);
    // The result, -85400, lies before 1970 and is still valid here, while a day value before day 1
    // is not.
    EXPECT_EQ(ZabDate_DateAdd(1000, -1, 0, 0, 0, 0, 0, 'C'), 1000 - 86400);
    // The sum would be one more than INT64_MAX, so the addition must be refused and not wrap.
    EXPECT_EQ(ZabDate_DateAdd(INT64_MAX - 10, 0, 0, 0, 0, 0, 11, 'Z'), -1);
    EXPECT_EQ(ZabDate_DateAdd(5, 1, 1, 1, 1, 1, 1, 'Q'), -1);
    EXPECT_EQ(ZabDate_DateAdd(5, 1, 1, 1, 1, 1, 1, 0), -1);
}

KELDATE_IN_EVERY_ZONE(DateAdd);

class DateConvert : public InEveryZone {};

TEST_P(DateConvert, BetweenQualifiersTable) {
    // Equal qualifiers return the value untouched. A day has the time 00:00:00, but a time of day
    // belongs to no date and gives -1. Clock times lose their remainder: 13:30:04 is 13 * 1200 +
    // 30 * 20 + 1 = 16201. A day in 2070 fails although wall-clock seconds could hold it, because
    // the limit of the two-digit year applies here too.
    const struct {
        ZabDateType value;
        ZabDateQual in, out;
        ZabDateType want;
        const char* what;
    } cases[] = {
        {DayNumber(1992, 9, 30), 'D', 'D', DayNumber(1992, 9, 30), "same qualifier"},
        {12345, 'Q', 'Q', 12345, "same qualifier, even unknown"},
        {DayNumber(1992, 9, 30), 'D', 'Z', LocalEpoch(1992, 9, 30), "day to local midnight"},
        {DayNumber(1994, 12, 31), 'D', 'C', WallSeconds(1994, 12, 31), "day to wall-clock midnight"},
        {LocalEpoch(2005, 7, 1, 23, 59, 59), 'Z', 'D', DayNumber(2005, 7, 1), "epoch to its local day"},
        {WallSeconds(2005, 7, 1, 0, 0, 1), 'C', 'D', DayNumber(2005, 7, 1), "wall clock to its day"},
        {LocalEpoch(2005, 7, 1, 13, 30, 4), 'Z', 'T', 13 * 1200 + 30 * 20 + 1, "epoch to its local time"},
        {WallSeconds(2005, 7, 1, 13, 30, 4), 'C', 'T', 13 * 1200 + 30 * 20 + 1, "wall clock to its time"},
        {LocalEpoch(2005, 1, 2, 3, 4, 5), 'Z', 'C', WallSeconds(2005, 1, 2, 3, 4, 5), "epoch to wall clock"},
        {WallSeconds(2005, 8, 2, 3, 4, 5), 'C', 'Z', LocalEpoch(2005, 8, 2, 3, 4, 5), "wall clock to epoch"},
        {DayNumber(2005, 7, 1), 'D', 'T', 0, "a day has time 00:00:00"},
        {1200, 'T', 'D', -1, "a time of day has no date"},
        {1200, 'T', 'Z', -1, "a time of day has no instant"},
        {DayNumber(2070, 1, 1), 'D', 'C', -1, "no two-digit year after 2069"},
        {0, 'D', 'Z', -1, "no day 0"},
        {5, 'Q', 'D', -1, "unknown source"},
        {5, 'D', 'Q', -1, "unknown target"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZabDate_Convert(c.value, c.in, c.out), c.want) << c.what;
}

KELDATE_IN_EVERY_ZONE(DateConvert);

class BrokenDown : public InEveryZone {};

TEST_P(BrokenDown, WrappersGiveTheCLibrarysTimesBeyond2038) {
    // Both sides of the 32-bit limit, the start of 2100, and 9999-12-30 23:59:59, which stays
    // within four-digit years in zones ahead of UTC.
    const time_t instants[] = {0, 2147483647, 2147483648, 4102444800, 253402214399};
    for (time_t t : instants) {
        struct tm ours;
        struct tm peer;
        ASSERT_EQ(kel_gmtime(&t, &ours), &ours);
        ASSERT_NE(gmtime_r(&t, &peer), nullptr);
        EXPECT_EQ(timegm(&ours), t);
        EXPECT_EQ(ours.tm_year, peer.tm_year);
        EXPECT_EQ(ours.tm_yday, peer.tm_yday);
        ASSERT_EQ(kel_localtime(&t, &ours), &ours);
        ASSERT_NE(localtime_r(&t, &peer), nullptr);
        EXPECT_EQ(ours.tm_hour, peer.tm_hour);
        EXPECT_EQ(ours.tm_min, peer.tm_min);
        EXPECT_EQ(ours.tm_gmtoff, peer.tm_gmtoff);
        // Comes last because mktime may rewrite the struct. The tm_isdst filled in by the wrapper
        // matters here, as it tells mktime which offset the fields were read with.
        EXPECT_EQ(mktime(&ours), t);
    }
    struct tm tm;
    const time_t t = 0;
    // Either pointer being null gives null, for both wrappers.
    EXPECT_EQ(kel_gmtime(nullptr, &tm), nullptr);
    EXPECT_EQ(kel_gmtime(&t, nullptr), nullptr);
    EXPECT_EQ(kel_localtime(nullptr, &tm), nullptr);
    EXPECT_EQ(kel_localtime(&t, nullptr), nullptr);
}

KELDATE_IN_EVERY_ZONE(BrokenDown);

}  // namespace
