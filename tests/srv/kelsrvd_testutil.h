// Helpers of the archive server tests: the program kelsrvd as a child process on a free loopback
// port (its port read from its first output line, stopped with SIGTERM and reaped), and a small
// local archive written by the test.
#ifndef KELSRVD_TESTUTIL_H
#define KELSRVD_TESTUTIL_H

#include <crypt.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs/kelcsfol_testutil.h"
#include "keldb.h"
#include "keldbcat.h"

extern char** environ;

namespace kelsrvd_test {

// The running program.
class Daemon {
  public:
    // workdir (when not empty) is the program's working directory.
    explicit Daemon(const std::vector<std::string>& args, const std::string& workdir = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv = {KELSRVD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workdir.c_str());
        if (posix_spawn(&pid_, KELSRVD_PATH, &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        fd_ = fds[0];
        std::string line;
        if (pid_ > 0 && ReadLine(&line)) port_ = std::atoi(line.c_str());
    }
    ~Daemon() { Stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    int port() const { return port_; }
    // Stops it with SIGTERM; its exit status (-1 when it did not exit by itself).
    int Stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return status_;
    }

  private:
    bool ReadLine(std::string* line) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return false;
            char c;
            if (read(fd_, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line->push_back(c);
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    int status_ = -1;
};

inline std::string Hash(const char* passwd, const char* salt) {
    crypt_data data{};
    const char* h = crypt_r(passwd, salt, &data);
    return h != nullptr ? h : "";
}

// Users of the archive: NORA (7, group 80001), BORIS (8, group 80002), ADMIN (9, a system
// administrator); each password is the user id in lower case.
struct SeedUser {
    const char* userid;
    ZabId uid;
    ZabUsrAdmin admin;
    ZabId gid;
};
inline const std::vector<SeedUser>& Users() {
    static const std::vector<SeedUser> users = {
        {"NORA", 7, 0, 80001}, {"BORIS", 8, 0, 80002}, {"ADMIN", 9, 0x0004, 0}};
    return users;
}

// The archive: the users above, two groups, the application groups Letters (10, everyone) and
// Numbers (20, only group 80001), and the folders Public (104: both groups, everyone) and Team
// (106: only group 80001). Returns its root.
inline std::string WriteArchive(const kel_test::TempDir& tmp) {
    using namespace kelcsfol_test;
    const std::string root = MakeTree(tmp);
    const ZabCS rc = Seed(root, [](ZabServer* s) {
        ZabSystem sys{};
        sys.passwd_exp = -1;
        sys.passwd_min_len = 2;
        sys.syslog_mask = 0;
        ZabCS rc = ZabDB_SystemUpdate(s, &sys);
        for (ZabId gid : {80001, 80002}) {
            ZabGroup g{};
            g.gid = gid;
            std::snprintf(g.name, sizeof g.name, "G%d", gid);
            if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(s, &g);
        }
        for (const SeedUser& u : Users()) {
            ZabUser rec{};
            std::strcpy(rec.userid, u.userid);
            rec.uid = u.uid;
            // Passwords keep no case here: the stored hash is of the upper-case text.
            std::strcpy(rec.passwd, Hash(u.userid, "ab").c_str());
            rec.admin = u.admin;
            rec.last_pw_chng = ZabDate_GetCurrent('Z');
            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(s, &rec);
            if (u.gid != 0) {
                ZabGroup g{};
                g.gid = u.gid;
                std::snprintf(g.name, sizeof g.name, "G%d", u.gid);
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAddToGroup(s, &rec, &g);
            }
        }
        if (rc == ZABCS_OKAY)
            rc =
                AddGroup(s, 10, "Letters", {{"acct", 'S', false, {}}, {"appl", 'S', true, {{"A1", "Alpha"}}}},
                         {{1, "A1"}}, {{0, 0x1}});
        if (rc == ZABCS_OKAY)
            rc = AddGroup(s, 20, "Numbers", {{"num", 'I', true, {{"1", "One"}}}}, {{4, "1"}}, {{80001, 0x1}});
        if (rc == ZABCS_OKAY) rc = AddFolder(s, 104, "Public", {10, 20}, {{0, 0x1, 50}});
        if (rc == ZABCS_OKAY) rc = AddFolder(s, 106, "Team", {20}, {{80001, 0x1, 50}});
        return rc;
    });
    EXPECT_EQ(rc, ZABCS_OKAY);
    return root;
}

}  // namespace kelsrvd_test

#endif  // KELSRVD_TESTUTIL_H
