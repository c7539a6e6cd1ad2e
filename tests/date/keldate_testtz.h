// Shared by the date tests: a time zone set for one test and restored after it, the zones every
// test runs in, and the C library's own answers used as the peer.
#ifndef KELDATE_TESTTZ_H
#define KELDATE_TESTTZ_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "keldate.h"

namespace keldate_test {

// Whole hours, a half-hour zone, a zone with daylight saving, and one whose daylight saving moves
// the clock by half an hour.
inline const char* const kZones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};

// Sets TZ (and tzset) for its lifetime, then puts back what was there.
class TzScope {
  public:
    explicit TzScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TzScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope&) = delete;
    TzScope& operator=(const TzScope&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

// A test body run once per zone.
class InEveryZone : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { tz_ = new TzScope(GetParam()); }
    void TearDown() override {
        delete tz_;
        tz_ = nullptr;
    }

  private:
    TzScope* tz_ = nullptr;
};

inline std::string ZoneTestName(const ::testing::TestParamInfo<const char*>& info) {
    std::string s = info.param;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// A broken-down time with the given fields and all others 0.
inline struct tm BrokenDown(int year, int mon, int mday, int hour, int min, int sec) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return tm;
}

// Epoch seconds of a local wall-clock time by the C library (daylight saving found by mktime).
inline time_t LocalEpoch(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
    struct tm tm = BrokenDown(year, mon, mday, hour, min, sec);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Wall-clock seconds ('C') of a date and time: the fields read as UTC.
inline ZabDateType WallSeconds(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
    struct tm tm = BrokenDown(year, mon, mday, hour, min, sec);
    return timegm(&tm);
}

// Day number ('D', 1 = 1970-01-01) of a date, by the C library.
inline ZabDateType DayNumber(int year, int mon, int mday) {
    return WallSeconds(year, mon, mday) / 86400 + 1;
}

// A table of names for another language, with its own date and time formats and an empty
// date-and-time format (which stands for the built-in one).
inline ZabDateInfo GermanTable() {
    static const char* const kMon[12] = {"Januar", "Februar", "M\xe4rz",   "April",   "Mai",      "Juni",
                                         "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    static const char* const kMonAbbv[12] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                             "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    static const char* const kWd[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                       "Donnerstag", "Freitag", "Samstag"};
    static const char* const kWdAbbv[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    ZabDateInfo t;
    std::memset(&t, 0, sizeof t);
    for (int i = 0; i < 12; ++i) {
        std::strcpy(t.full_mon[i], kMon[i]);
        std::strcpy(t.abbv_mon[i], kMonAbbv[i]);
    }
    for (int i = 0; i < 7; ++i) {
        std::strcpy(t.full_wd[i], kWd[i]);
        std::strcpy(t.abbv_wd[i], kWdAbbv[i]);
    }
    std::strcpy(t.am, "vorm");
    std::strcpy(t.pm, "nach");
    std::strcpy(t.def_time_fmt, "%H.%M");
    std::strcpy(t.def_date_fmt, "%d.%m.%Y");
    return t;
}

// Puts the built-in table back after a test that installed its own.
class BuiltinTableAfter : public ::testing::Test {
  protected:
    void TearDown() override { ZabDate_SetInfo(nullptr); }
};

}  // namespace keldate_test

#define KELDATE_IN_EVERY_ZONE(suite)                                                  \
    INSTANTIATE_TEST_SUITE_P(Zones, suite, ::testing::ValuesIn(keldate_test::kZones), \
                             keldate_test::ZoneTestName)

#endif
