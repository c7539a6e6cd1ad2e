// Stopwatch, trailing-blank cutting and the next-character helper.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "kelutil.h"

namespace {

// A reading of the time of day (the clock of the stopwatch), shifted back by ms milliseconds.
ZabUtilTimeVal ReadingAgo(int64_t ms) {
    kelos_timeb tb{};
    ZabOS_ftime(&tb);
    const int64_t now_ms = static_cast<int64_t>(tb.time) * 1000 + tb.millitm - ms;
    ZabUtilTimeVal t{};
    t.time = static_cast<time_t>(now_ms / 1000);
    t.millitm = static_cast<unsigned short>(now_ms % 1000);
    return t;
}

TEST(ZabUtilStopwatch, ImmediateStopIsNearZero) {
    ZabUtilTimeVal t;
    std::memset(&t, 0x55, sizeof t);
    ZabUTIL_StartTime(&t);
    EXPECT_EQ(t.timezone, 0);  // cleared before it is filled
    EXPECT_EQ(t.dstflag, 0);
    EXPECT_LT(t.millitm, 1000);
    const double s = ZabUTIL_StopTime(&t);
    EXPECT_GE(s, 0.0);
    EXPECT_LT(s, 0.5);
}

// A reading is the time of day, so that a kelos_timeb filled elsewhere (by ZabOS_ftime) can be
// timed against as well.
TEST(ZabUtilStopwatch, ReadingIsTheTimeOfDay) {
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    ZabUtilTimeVal t;
    ZabUTIL_StartTime(&t);
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(t.time, before.tv_sec);
    EXPECT_LE(t.time, after.tv_sec);
    kelos_timeb tb{};
    ZabOS_ftime(&tb);
    const double s = ZabUTIL_StopTime(&tb);
    EXPECT_GE(s, 0.0);
    EXPECT_LT(s, 0.5);
}

TEST(ZabUtilStopwatch, MeasuresASleep) {
    ZabUtilTimeVal t;
    ZabUTIL_StartTime(&t);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double s = ZabUTIL_StopTime(&t);
    EXPECT_GE(s, 0.029);
    EXPECT_LT(s, 5.0);
}

// The result is in whole milliseconds and borrows across a change of second: readings whose
// millisecond part is larger than now's must still give the plain difference.
TEST(ZabUtilStopwatch, WholeMillisecondsAcrossSeconds) {
    const int64_t agos[] = {2, 999, 1001, 1999, 61002};
    for (const int64_t ago : agos) {
        const ZabUtilTimeVal t = ReadingAgo(ago);
        const double s = ZabUTIL_StopTime(&t);
        EXPECT_GE(s, ago / 1000.0 - 1e-9) << ago;
        EXPECT_LT(s, ago / 1000.0 + 0.5) << ago;
        const double ms = s * 1000.0;
        EXPECT_NEAR(ms, static_cast<double>(static_cast<int64_t>(ms + 0.5)), 1e-6) << ago;
    }
    EXPECT_EQ(ZabUTIL_StopTime(nullptr), 0.0);
}

TEST(ZabUtilStripTrailingSpaces, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},         {"   ", ""},        {"abc  ", "abc"},     {"abc", "abc"}, {"  abc", "  abc"},
        {"a b  ", "a b"}, {"tab\t", "tab\t"}, {"tab\t  ", "tab\t"}, {" x ", " x"},  {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string buf(c.in);
        char* p = buf.data();
        EXPECT_EQ(ZabUTIL_StripTrailingSpaces(p), p);
        EXPECT_STREQ(p, c.out) << "'" << c.in << "'";
    }
    EXPECT_EQ(ZabUTIL_StripTrailingSpaces(nullptr), nullptr);
}

TEST(ZabUtilGetNextChar, Table) {
    EXPECT_EQ(ZabUTIL_GetNextChar('a'), 'b');
    EXPECT_EQ(ZabUTIL_GetNextChar('9'), ':');
    EXPECT_EQ(ZabUTIL_GetNextChar(0x7F), static_cast<char>(0x80));
    EXPECT_EQ(ZabUTIL_GetNextChar(0xFF), '\0');
    EXPECT_EQ(ZabUTIL_GetNextChar(-1), '\0');
}

}  // namespace
