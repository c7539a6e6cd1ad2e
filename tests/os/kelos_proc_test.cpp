/*
 * Checks the process functions by starting real children and looking at their wait status, their
 * output and what they leave behind. Commands run through ZabOS_RunCommand, which takes an
 * argument vector, or ZabOS_system, which takes a command line; the exit test forks by itself and
 * watches the child through a pipe. The rest covers the user name, user id, umask and process
 * title, where the tests watch buffer limits and what a failed call leaves unchanged.
 */
#include "kelos.h"
#include "kelosp.h"
#include "os/kelos_testdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// With no child at all waitpid fails with ECHILD. A zombie would give its pid and a running child
// 0, so true means that the call under test has reaped what it started.
bool NoChildLeft() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(OsRunCommand, ArgumentsReachTheProgramVerbatim) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.path() + "/out";
    // Text that a shell would act on: it must arrive as one plain argument.
    const char* hostile[] = {"; touch injected", "$(touch injected)", "a b\tc", "`id` | cat > x", "'\"", ""};
    for (const char* text : hostile) {
        // "sh" becomes $0, the text $1 and the output path $2. The inner shell expands them inside
        // double quotes and does not parse the result, and printf %s adds no newline, so the file
        // must equal the text byte for byte.
        const char* argv[] = {"/bin/sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", text, out.c_str(), nullptr};
        const int status = ZabOS_RunCommand(argv);
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), 0) << text;
        EXPECT_EQ(ReadFile(out), text);
    }
    EXPECT_NE(access((dir.path() + "/injected").c_str(), F_OK), 0);
    EXPECT_TRUE(NoChildLeft());
}

TEST(OsRunCommand, StatusOfTheChildAndItIsReaped) {
    struct Case {
        std::vector<const char*> argv;
        bool exited;
        int code;  // exit code or signal
    };
    const Case cases[] = {
        {{"true"}, true, 0},
        {{"false"}, true, 1},
        {{"/bin/sh", "-c", "exit 42"}, true, 42},
        {{"/bin/sh", "-c", "kill -9 $$"}, false, 9},
    };
    for (const auto& c : cases) {
        // The table is const and its rows have no terminator, so each row is copied before the
        // closing null is added.
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        const int status = ZabOS_RunCommand(argv.data());
        ASSERT_NE(status, -1) << argv[0];
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(status)) << argv[0];
            EXPECT_EQ(WEXITSTATUS(status), c.code) << argv[0];
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << argv[0];
            EXPECT_EQ(WTERMSIG(status), c.code) << argv[0];
        }
        EXPECT_TRUE(NoChildLeft()) << argv[0];
    }
}

TEST(OsRunCommand, RefusesWhatCannotBeStarted) {
    struct Case {
        std::vector<const char*> argv;
        int err;
    };
    const Case cases[] = {
        {{"/nonexistent/program"}, ENOENT},
        {{"kelos-no-such-program-in-path"}, ENOENT},
        {{}, EINVAL},
        {{""}, EINVAL},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = c.argv;
        // For the empty row this makes argv[0] itself null, which must be refused with EINVAL just
        // as an empty program name is.
        argv.push_back(nullptr);
        // Cleared so that an errno left by the row before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(ZabOS_RunCommand(argv.data()), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_TRUE(NoChildLeft());
    }
    errno = 0;
    EXPECT_EQ(ZabOS_RunCommand(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(OsSystem, ReturnsTheWaitStatus) {
    const int status = ZabOS_system("exit 7");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// An atexit handler takes no argument, so the descriptor is global. It stays -1 except in the
// forked child, which sets its own copy.
int g_exit_fd = -1;
void WriteAtExit() {
    if (g_exit_fd >= 0) (void)!write(g_exit_fd, "x", 1);
}

TEST(OsExit, EndsAtOnceWithoutExitHandlers) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const zabos_pid_t pid = ZabOS_Fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        g_exit_fd = fds[1];
        std::atexit(WriteAtExit);
        ZabOS_Exit(5);
    }
    // The parent must close its own write end first. End of file comes only when no write end is
    // open, so the read below would otherwise wait forever when the child wrote nothing.
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 0) << "an exit handler ran";
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(OsUserName, LoginNameOfTheRealUserCutToTheBuffer) {
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string name = pw->pw_name;
    struct Case {
        size_t size;
        std::string expect;
    };
    const Case cases[] = {
        {64, name},
        {name.size() + 1, name},
        {name.size(), name.substr(0, name.size() - 1)},
        {2, name.substr(0, 1)},
        {1, ""},
    };
    // The size counts the terminator: a name of five characters fits whole in 6 and loses its last
    // one in 5. buf has 64 bytes, so the rows hold for login names of at most 63 characters.
    for (const auto& c : cases) {
        char buf[64];
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_EQ(ZabOS_GetUserName(buf, c.size), 0) << c.size;
        EXPECT_EQ(std::string(buf), c.expect) << c.size;
    }
    char buf[4] = "abc";
    EXPECT_EQ(ZabOS_GetUserName(buf, 0), 1);
    EXPECT_STREQ(buf, "abc");
}

TEST(OsUserName, UserIdFromName) {
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    zabos_uid_t uid = 12345;
    EXPECT_EQ(ZabOS_GetUserIDFromUserName(pw->pw_name, &uid), 0);
    EXPECT_EQ(uid, getuid());
    // Set again so that the last check shows that a failed lookup leaves the caller's variable
    // alone.
    uid = 12345;
    EXPECT_EQ(ZabOS_GetUserIDFromUserName("kelos-no-such-user", &uid), ENOENT);
    EXPECT_EQ(uid, 12345u);
}

TEST(OsUMask, SetsTheMaskAndReturnsTheOldOne) {
    const zabos_mode_t old = ZabOS_UMask(027);
    // The mask can be read only by setting it. Putting the old one back returns 027, which proves
    // that the first call took effect.
    EXPECT_EQ(ZabOS_UMask(old), 027u);
    EXPECT_EQ(umask(old), old);
}

TEST(OsProcTitle, FormatsIntoTheProcessTitle) {
    EXPECT_EQ(ZabOS_SetProcTitleInit(0, nullptr), 0);
    EXPECT_EQ(ZabOS_SetProcTitle("worker %d of %s", 3, "gate"), 0);
    char buf[300];
    ZabOSP_GetProcTitle(buf, sizeof buf);
    EXPECT_STREQ(buf, "worker 3 of gate");
    // A title longer than the process-wide text is cut, not overrun.
    const std::string longer(1000, 'x');
    EXPECT_EQ(ZabOS_SetProcTitle("%s", longer.c_str()), 0);
    ZabOSP_GetProcTitle(buf, sizeof buf);
    // The stored title keeps 255 characters. buf has 300 bytes, so the cut comes from the stored
    // text and not from this read.
    EXPECT_EQ(std::string(buf), std::string(255, 'x'));
}

}  // namespace
