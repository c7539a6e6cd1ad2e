// Format and parse calls per second, ours beside the C library's strftime and strptime on the same
// values, in a zone with daylight saving.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "keldate.h"

namespace {

const bool kZoneSet = [] {
    setenv("TZ", "America/New_York", 1);
    tzset();
    return true;
}();

// A spread of instants over 2000 to 2060, with their local broken-down times.
struct Sample {
    time_t t;
    struct tm tm;
};

const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> v;
        for (time_t t = 946684800; t < 2871763200; t += 7 * 86400 + 3607) {
            Sample s{t, {}};
            localtime_r(&t, &s.tm);
            v.push_back(s);
        }
        return v;
    }();
    return samples;
}

std::vector<std::string> Texts(const char* fmt) {
    std::vector<std::string> v;
    for (const Sample& s : Samples()) {
        char buf[128];
        strftime(buf, sizeof buf, fmt, &s.tm);
        v.emplace_back(buf);
    }
    return v;
}

constexpr const char* kNumeric = "%m/%d/%y %H:%M:%S";
constexpr const char* kNamed = "%A %d %B %Y %I:%M:%S %p";

// Runs one call per iteration over the items in turn.
template <class Items, class Call>
void Cycle(benchmark::State& state, const Items& items, Call call) {
    size_t i = 0;
    for (auto _ : state) {
        call(items[i]);
        if (++i == items.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Format_Zab(benchmark::State& state, const char* fmt) {
    char buf[128];
    Cycle(state, Samples(),
          [&](const Sample& s) { benchmark::DoNotOptimize(zab_strftime(buf, sizeof buf, fmt, &s.tm)); });
}

void BM_Format_Glibc(benchmark::State& state, const char* fmt) {
    char buf[128];
    Cycle(state, Samples(),
          [&](const Sample& s) { benchmark::DoNotOptimize(strftime(buf, sizeof buf, fmt, &s.tm)); });
}

// A value to text, local time included.
void BM_DateToString_Zab(benchmark::State& state) {
    char buf[ZABDATE_STRING_SIZE];
    Cycle(state, Samples(),
          [&](const Sample& s) { benchmark::DoNotOptimize(ZabDate_DateToString(buf, s.t, kNumeric, 'Z')); });
}

void BM_DateToString_Glibc(benchmark::State& state) {
    char buf[ZABDATE_STRING_SIZE];
    Cycle(state, Samples(), [&](const Sample& s) {
        struct tm tm;
        localtime_r(&s.t, &tm);
        benchmark::DoNotOptimize(strftime(buf, sizeof buf, kNumeric, &tm));
    });
}

// Text to value: ours gives the earliest and latest epoch second, so the C library's side reads
// the fields and runs mktime as well (and, for scale, reads the fields alone).
void BM_Parse_Zab(benchmark::State& state, const char* fmt) {
    Cycle(state, Texts(fmt), [&](const std::string& text) {
        ZabDateType lo, hi;
        benchmark::DoNotOptimize(ZabDate_StringToDate(text.c_str(), fmt, 'Z', &lo, &hi));
    });
}

void BM_Parse_Glibc(benchmark::State& state, const char* fmt, bool with_mktime) {
    Cycle(state, Texts(fmt), [&](const std::string& text) {
        struct tm tm;
        std::memset(&tm, 0, sizeof tm);
        benchmark::DoNotOptimize(strptime(text.c_str(), fmt, &tm));
        if (with_mktime) {
            tm.tm_isdst = -1;
            benchmark::DoNotOptimize(mktime(&tm));
        }
    });
}

// Day values: the text of a day number and back.
void BM_DayRoundTrip_Zab(benchmark::State& state) {
    ZabDateType d = 1;
    char buf[ZABDATE_STRING_SIZE];
    for (auto _ : state) {
        ZabDateType lo, hi;
        ZabDate_DateToString(buf, d, "%m/%d/%Y", 'D');
        benchmark::DoNotOptimize(ZabDate_StringToDate(buf, "%m/%d/%Y", 'D', &lo, &hi));
        d = d % 30000 + 37;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DayRoundTrip_Glibc(benchmark::State& state) {
    ZabDateType d = 1;
    char buf[ZABDATE_STRING_SIZE];
    for (auto _ : state) {
        struct tm tm;
        const time_t t = (d - 1) * 86400;
        gmtime_r(&t, &tm);
        strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
        std::memset(&tm, 0, sizeof tm);
        strptime(buf, "%m/%d/%Y", &tm);
        benchmark::DoNotOptimize(timegm(&tm) / 86400 + 1);
        d = d % 30000 + 37;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Format_Zab, numeric, kNumeric);
BENCHMARK_CAPTURE(BM_Format_Glibc, numeric, kNumeric);
BENCHMARK_CAPTURE(BM_Format_Zab, named, kNamed);
BENCHMARK_CAPTURE(BM_Format_Glibc, named, kNamed);
BENCHMARK(BM_DateToString_Zab);
BENCHMARK(BM_DateToString_Glibc);
BENCHMARK_CAPTURE(BM_Parse_Zab, numeric, kNumeric);
BENCHMARK_CAPTURE(BM_Parse_Glibc, numeric_mktime, kNumeric, true);
BENCHMARK_CAPTURE(BM_Parse_Glibc, numeric_fields_only, kNumeric, false);
BENCHMARK_CAPTURE(BM_Parse_Zab, named_year, "%B %Y");
BENCHMARK_CAPTURE(BM_Parse_Glibc, named_year_mktime, "%B %Y", true);
BENCHMARK(BM_DayRoundTrip_Zab);
BENCHMARK(BM_DayRoundTrip_Glibc);

}  // namespace
