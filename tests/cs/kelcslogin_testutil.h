// Helpers of the session and system-parameter tests: the scripted archive server (the Python peer
// tests/cs/peer/xport_peer.py) as a child process, a remote handle pointed at it, and a local
// server over a small catalog tree written by the test.
#ifndef KELCSLOGIN_TESTUTIL_H
#define KELCSLOGIN_TESTUTIL_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"
#include "kelxdrcs.h"
#include "kelxport.h"

extern char** environ;

namespace kelcslogin_test {

// The peer process: its port, then what it observed ("OBS key value") and its verdict.
class Peer {
  public:
    Peer(const std::string& scenario, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string script = std::string(KEL_TEST_DATA_DIR) + "/../cs/peer/xport_peer.py";
        std::vector<std::string> argv = {"python3", script, scenario};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        fd_ = fds[0];
        std::string line;
        if (pid_ > 0 && ReadLine(&line, 20000) && line.rfind("PORT ", 0) == 0)
            port_ = std::stoi(line.substr(5));
    }
    ~Peer() {
        Finish();
        if (fd_ >= 0) close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; }
    std::string Obs(const std::string& key) {
        Finish();
        auto it = obs_.find(key);
        return it == obs_.end() ? "<none>" : it->second;
    }
    std::string Result() {
        Finish();
        return result_;
    }

  private:
    void Finish() {
        if (pid_ <= 0) return;
        std::string line;
        while (ReadLine(&line, 40000)) {
            if (line.rfind("OBS ", 0) == 0) {
                const size_t sp = line.find(' ', 4);
                obs_[line.substr(4, sp - 4)] = sp == std::string::npos ? "" : line.substr(sp + 1);
            } else if (line.rfind("RESULT ", 0) == 0) {
                result_ = line.substr(7);
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool ReadLine(std::string* line, int timeout_ms) {
        using Clock = std::chrono::steady_clock;
        line->clear();
        const auto start = Clock::now();
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                *line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            const int left = timeout_ms - static_cast<int>(spent.count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string buf_;
    std::map<std::string, std::string> obs_;
    std::string result_ = "<no result>";
};

// Releases what a session left on a handle, and the local parts a handle owns.
inline void ReleaseHandle(ZabServer* s) {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
        s->sec_id = nullptr;
    }
    std::free(s->system);
    s->system = nullptr;
    if (s->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::free(s->con_info.u.local.yb_cfg);
        s->con_info.u.local.yb_cfg = nullptr;
    }
}

// A remote handle for the peer on port.
inline void RemoteHandle(ZabServer* s, int port, ZabIconvStartupHandle startup) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "ARCHIVE");
    s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
    s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(port);
    s->os_clnt = {ZAB_OS_LINUX, 819};
    s->iconv_startup_hndl = startup;
}

// A local server of instance "T" over the tree at root (ending in '/'), running as this process.
inline void LocalHandle(ZabServer* s, const std::string& root) {
    std::memset(s, 0, sizeof *s);
    std::strcpy(s->name, "LOCAL");
    std::strcpy(s->instance_name, "T");
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s->con_info.u.local.uid = geteuid();
    s->con_info.u.local.gid = getegid();
    std::strcpy(s->con_info.u.local.clnt_id, "client-7");
    s->os_srvr = {ZAB_OS_LINUX, 819};
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root.c_str(), &s->con_info.u.local.yb_cfg);
}

// A catalog tree below tmp: the table directory with the system table (code page, id and CD id
// counters); returns the root ending in '/'.
inline std::string MakeTree(const kel_test::TempDir& tmp) {
    const std::string root = tmp / "arch/";
    mkdir(root.c_str(), 0750);
    mkdir((root + "table").c_str(), 0750);
    kel_test::WriteFile(root + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
    return root;
}

// Runs fill between a start and a stop of the local database of a handle made for root.
template <typename Fill>
ZabCS Seed(const std::string& root, Fill&& fill) {
    ZabServer s;
    LocalHandle(&s, root);
    ZabCS rc = ZabDB_Startup(&s);
    if (rc == ZABCS_OKAY) {
        rc = fill(&s);
        ZabDB_Shutdown(&s);
    }
    ReleaseHandle(&s);
    return rc;
}

}  // namespace kelcslogin_test

#endif  // KELCSLOGIN_TESTUTIL_H
