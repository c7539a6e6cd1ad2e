/*
 * Checks the mutex and thread functions with real threads. In the mutex test several threads raise
 * one plain counter, which reaches the full sum only if the lock keeps them apart.
 * ZabOS_ThreadCreate hands back no handle to join, so the started thread reports through the
 * atomics of a ThreadArg and the test polls them.
 */
#include "kelos.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Shared {
    void* mutex = nullptr;
    long counter = 0;
};

TEST(OsMutex, SerialisesThreads) {
    Shared shared;
    shared.mutex = ZabOS_CreateMutex();
    ASSERT_NE(shared.mutex, nullptr);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (ZabOS_WaitForMutex(shared.mutex) != 0) ++failures;
                // Read and write are separate steps on a plain long. Without the lock two threads
                // could read the same value and lose a round, and the sum would fall short of 4 *
                // 20000 = 80000.
                const long v = shared.counter;
                shared.counter = v + 1;
                if (ZabOS_ReleaseMutex(shared.mutex) != 0) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared.counter, static_cast<long>(kThreads) * kRounds);
    ZabOS_DestroyMutex(shared.mutex);
}

TEST(OsMutex, IsNonRecursive) {
    void* m = ZabOS_CreateMutex();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(ZabOS_WaitForMutex(m), 0);
    // Default attributes: a second lock by the owner would wait; trylock tells without waiting.
    EXPECT_EQ(pthread_mutex_trylock(static_cast<pthread_mutex_t*>(m)), EBUSY);
    EXPECT_EQ(ZabOS_ReleaseMutex(m), 0);
    ZabOS_DestroyMutex(m);
}

struct ThreadArg {
    // Moves only upwards: 0 before the start, 1 while running, 2 once unwound. WaitForStage relies
    // on this when it compares with >=.
    std::atomic<int> stage{0};
    std::atomic<zabos_tid_t> tid{0};
};

// Marks the thread's end when the thread unwinds.
struct EndMark {
    ThreadArg* arg;
    ~EndMark() { arg->stage = 2; }
};

void* RunAndEndEarly(void* p) {
    auto* arg = static_cast<ThreadArg*>(p);
    // A local object, so stage 2 is reached only if ZabOS_ThreadDestroy unwinds the stack and runs
    // destructors.
    EndMark mark{arg};
    arg->tid = ZabOS_GetThreadID();
    arg->stage = 1;
    ZabOS_ThreadDestroy();
}

bool WaitForStage(const ThreadArg& arg, int stage) {
    // At most 5000 sleeps of a millisecond, so a thread that never reports fails the test after
    // some seconds and does not hang it.
    for (int i = 0; i < 5000 && arg.stage.load() < stage; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return arg.stage.load() >= stage;
}

TEST(OsThread, RunsTheFunctionWithItsArgument) {
    for (size_t stack : {size_t{0}, size_t{256 * 1024}}) {
        ThreadArg arg;
        ASSERT_EQ(ZabOS_ThreadCreate(&RunAndEndEarly, stack, &arg), 0) << stack;
        ASSERT_TRUE(WaitForStage(arg, 2)) << "the thread ended through ZabOS_ThreadDestroy; stack " << stack;
        EXPECT_NE(arg.tid.load(), ZabOS_GetThreadID()) << "another thread has another id";
    }
    EXPECT_EQ(ZabOS_GetThreadID(), ZabOS_GetThreadID());
}

TEST(OsThread, TooSmallStackIsTheThreadLibrarysError) {
    ThreadArg arg;
    EXPECT_EQ(ZabOS_ThreadCreate(&RunAndEndEarly, 1, &arg), EINVAL);
    EXPECT_EQ(arg.stage.load(), 0);
}

}  // namespace
