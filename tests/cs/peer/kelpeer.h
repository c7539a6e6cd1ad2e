// A scripted Python peer of the tests as a child process: it prints "PORT n" once it listens on the
// loopback, then what it observed ("OBS key value") and its verdict ("RESULT text") before it exits.
// The runner starts it, reads its port, collects the rest and reaps it.
#ifndef KELPEER_H
#define KELPEER_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelpeer {

// The path of a peer script in tests/cs/peer.
inline std::string Script(const std::string& name) {
    return std::string(KEL_TEST_DATA_DIR) + "/../cs/peer/" + name;
}

// How long to wait for the port line and for each later line; with drain set, the output is read on
// a thread as it comes, so that a long conversation never blocks the peer on a full pipe.
struct Timing {
    int port_ms = 20000;
    int line_ms = 40000;
    bool drain = false;
};

class ScriptPeer {
  public:
    ScriptPeer(const std::string& script, const std::string& scenario, const std::vector<std::string>& args,
               Timing timing = {})
        : timing_(timing) {
        int fds[2];
        if (pipe(fds) != 0) return;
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
        if (pid_ > 0 && ReadLine(&line, timing_.port_ms) && line.rfind("PORT ", 0) == 0)
            port_ = std::stoi(line.substr(5));
        if (pid_ > 0 && timing_.drain) reader_ = std::thread([this] { Drain(); });
    }
    ~ScriptPeer() {
        Finish();
        if (fd_ >= 0) close(fd_);
    }
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    int port() const { return port_; }

    // Reads what the peer reports until it exits (bounded in time), then reaps it.
    void Finish() {
        if (pid_ <= 0) return;
        if (reader_.joinable())
            reader_.join();
        else
            Drain();
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // What the peer observed under key, once it has ended.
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
    void Drain() {
        std::string line;
        while (ReadLine(&line, timing_.line_ms)) {
            if (line.rfind("OBS ", 0) == 0) {
                const size_t sp = line.find(' ', 4);
                obs_[line.substr(4, sp - 4)] = sp == std::string::npos ? "" : line.substr(sp + 1);
            } else if (line.rfind("RESULT ", 0) == 0) {
                result_ = line.substr(7);
            }
        }
    }
    // The next line; false at the end of the output or when none came within timeout_ms.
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
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    Timing timing_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string buf_;
    std::thread reader_;
    std::map<std::string, std::string> obs_;
    std::string result_ = "<no result>";
};

}  // namespace kelpeer

#endif  // KELPEER_H
