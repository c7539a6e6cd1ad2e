/*
 * Checks the clock reading and the random numbers against bounds, since neither has a fixed
 * expected value. The clock must lie between two readings of CLOCK_REALTIME taken around the call,
 * and the draws must be non-negative and nearly all different.
 */
#include "kelos.h"

#include <gtest/gtest.h>

#include <time.h>

#include <set>

namespace {

TEST(OsFtime, WholeSecondsAndMilliseconds) {
    struct timespec before, after;
    kelos_timeb tb;
    clock_gettime(CLOCK_REALTIME, &before);
    EXPECT_EQ(ZabOS_ftime(&tb), 0);
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LT(tb.millitm, 1000);
    const long long ms = static_cast<long long>(tb.time) * 1000 + tb.millitm;
    // tv_nsec is cut to whole milliseconds, so 1999999 counts as 1, and equal values must pass on
    // both sides.
    EXPECT_GE(ms, static_cast<long long>(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
    EXPECT_LE(ms, static_cast<long long>(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
}

TEST(OsRandomNumber, NonNegativeAndNotTiedToTheClock) {
    // All of these fall within the same second; a clock-seeded generator would repeat itself.
    std::set<int> seen;
    constexpr int kDraws = 64;
    for (int i = 0; i < kDraws; ++i) {
        const int r = ZabOS_RandomNumber();
        ASSERT_GE(r, 0);
        seen.insert(r);
    }
    EXPECT_GE(seen.size(), static_cast<size_t>(kDraws - 2));
}

}  // namespace
