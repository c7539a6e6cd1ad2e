// The load locks: which groups share a slot, nested takes, releases by other threads, set-up and
// take-down, and exclusion between processes forked after the set-up. A forked child that waits
// for a record lock shows up as a waiter in /proc/locks, which the parent waits for.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kel_testutil.h"
#include "kelcsload.h"

namespace {

// Whether process pid waits for a record lock.
bool Waiting(pid_t pid) {
    std::ifstream in("/proc/locks");
    std::string line;
    const std::string id = " " + std::to_string(pid) + " ";
    while (std::getline(in, line))
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// A child that takes the lock of (agid, system_log), releases it and ends with the two results.
pid_t TakeInChild(ZabAgid agid, int system_log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const ZabCS take = ZabCSL_Lock(1, agid, system_log);
        const ZabCS give = ZabCSL_Lock(0, agid, system_log);
        _exit(take == ZABCS_OKAY && give == ZABCS_OKAY ? 0 : 1);
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the child blocks on the lock (it never gets it while the parent holds the slot).
void ExpectBlocked(pid_t pid) {
    while (!Waiting(pid)) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the child got the lock";
        usleep(1000);
    }
}

class LoadLockTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ZabCSL_LockInit(), ZABCS_OKAY); }
    void TearDown() override { EXPECT_EQ(ZabCSL_LockTerm(), ZABCS_OKAY); }
    kel_test::TempDir tmp_{"kelcsl"};
    kel_test::ScopedEnv tmp_env_{"KEL_TMP", tmp_.path().c_str()};
    kel_test::ScopedEnv on_{"KEL_LOAD_LOCK", nullptr};
};

TEST_F(LoadLockTest, GroupsOfOneSlotExcludeEachOther) {
    const struct {
        ZabAgid held;
        int held_syslog;
        ZabAgid other;
        int other_syslog;
        bool blocks;
    } cases[] = {
        {7, 0, 12, 0, true},   // both slot 2
        {7, 0, 8, 0, false},   // slots 2 and 3
        {0, 0, 99, 1, true},   // group 0 and the system log flag: slot 5
        {5, 0, 10, 0, true},   // slot 0
        {-3, 0, 0, 0, true},   // a negative id shares the system log's slot
        {-3, 0, 3, 0, false},  //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " against " + std::to_string(c.other));
        ASSERT_EQ(ZabCSL_Lock(1, c.held, c.held_syslog), ZABCS_OKAY);
        const pid_t child = TakeInChild(c.other, c.other_syslog);
        if (c.blocks) {
            ExpectBlocked(child);
        } else {
            EXPECT_EQ(Reap(child), 0);  // done while the slot is held
        }
        EXPECT_EQ(ZabCSL_Lock(0, c.held, c.held_syslog), ZABCS_OKAY);
        if (c.blocks) {
            EXPECT_EQ(Reap(child), 0);
        }
    }
}

TEST_F(LoadLockTest, SystemLogGroupKeepsItsSlotOnceNamed) {
    // Before the group is named, 5000 takes slot 0 like any other.
    ASSERT_EQ(ZabCSL_Lock(1, 5000, 0), ZABCS_OKAY);
    pid_t child = TakeInChild(0, 0);
    EXPECT_EQ(Reap(child), 0);
    ASSERT_EQ(ZabCSL_Lock(0, 5000, 0), ZABCS_OKAY);

    ASSERT_EQ(ZabCSL_Lock(1, 5000, 1), ZABCS_OKAY);
    ASSERT_EQ(ZabCSL_Lock(0, 5000, 1), ZABCS_OKAY);
    ASSERT_EQ(ZabCSL_Lock(1, 5000, 0), ZABCS_OKAY);  // slot 5 now, without the flag
    child = TakeInChild(0, 0);
    ExpectBlocked(child);
    EXPECT_EQ(ZabCSL_Lock(0, 5000, 0), ZABCS_OKAY);
    EXPECT_EQ(Reap(child), 0);
    child = TakeInChild(10, 0);  // slot 0 is free all the while
    EXPECT_EQ(Reap(child), 0);
}

TEST_F(LoadLockTest, NestedTakesNeedAsManyReleases) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZabCSL_Lock(1, 7, 0), ZABCS_OKAY);
    // A release by a thread that does not hold the slot changes nothing.
    ZabCS other = ZABCS_FAILED;
    std::thread([&] { other = ZabCSL_Lock(0, 7, 0); }).join();
    EXPECT_EQ(other, ZABCS_OKAY);
    EXPECT_EQ(ZabCSL_Lock(0, 7, 0), ZABCS_OKAY);
    EXPECT_EQ(ZabCSL_Lock(0, 7, 0), ZABCS_OKAY);
    const pid_t child = TakeInChild(12, 0);
    ExpectBlocked(child);
    // Another thread of this process waits as well, and gets the slot after the last release.
    ZabCS thread_take = ZABCS_FAILED;
    std::thread waiter([&] {
        thread_take = ZabCSL_Lock(1, 12, 0);
        ZabCSL_Lock(0, 12, 0);
    });
    EXPECT_EQ(ZabCSL_Lock(0, 7, 0), ZABCS_OKAY);
    waiter.join();
    EXPECT_EQ(thread_take, ZABCS_OKAY);
    EXPECT_EQ(Reap(child), 0);
}

TEST_F(LoadLockTest, NoLockFileStaysInTheTemporaryDirectory) {
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tmp_.path())) ++files;
    EXPECT_EQ(files, 0);
}

TEST(LoadLockSetupTest, WithoutSetUpTakesFailAndReleasesSucceed) {
    EXPECT_EQ(ZabCSL_Lock(1, 7, 0), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_Lock(0, 7, 0), ZABCS_OKAY);
    EXPECT_EQ(ZabCSL_Lock(1, 0, 1), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_LockTerm(), ZABCS_OKAY);
}

TEST(LoadLockSetupTest, SwitchedByTheEnvironment) {
    kel_test::TempDir tmp{"kelcsl"};
    kel_test::ScopedEnv dir{"KEL_TMP", tmp.path().c_str()};
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true}, {"", true}, {"2", true}, {"0", false}, {"yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        kel_test::ScopedEnv env{"KEL_LOAD_LOCK", c.value};
        ASSERT_EQ(ZabCSL_LockInit(), ZABCS_OKAY);
        EXPECT_EQ(ZabCSL_Lock(1, 3, 0), c.on ? ZABCS_OKAY : ZABCS_FAILED);
        EXPECT_EQ(ZabCSL_Lock(0, 3, 0), ZABCS_OKAY);
        EXPECT_EQ(ZabCSL_LockTerm(), ZABCS_OKAY);
        EXPECT_EQ(ZabCSL_Lock(1, 3, 0), ZABCS_FAILED);  // taken down
    }
}

TEST(LoadLockSetupTest, AMissingTemporaryDirectoryLeavesNothingSetUp) {
    kel_test::ScopedEnv dir{"KEL_TMP", "/nonexistent/kelcsl"};
    kel_test::ScopedEnv env{"KEL_LOAD_LOCK", "1"};
    EXPECT_EQ(ZabCSL_LockInit(), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_Lock(1, 3, 0), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_LockTerm(), ZABCS_OKAY);
}

}  // namespace
