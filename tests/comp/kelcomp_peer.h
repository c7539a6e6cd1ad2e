// Helpers shared by the compression tests and benchmarks: running an installed compression tool
// as a filter (argument vector, no shell, child always reaped), sample data, and the magic swap
// between our LZW header and the classic one.
#ifndef KELCOMP_PEER_H
#define KELCOMP_PEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelcomp_test {

inline constexpr const char* kGzip = "/usr/bin/gzip";
// ncompress's own program; /usr/bin/uncompress on this platform is a script of the gzip package.
inline constexpr const char* kCompress = "/usr/bin/compress";

inline bool peerAvailable(const char* path) {
    return access(path, X_OK) == 0;
}

struct PeerRun {
    bool started = false;
    int exitCode = -1;  // exit code when it exited normally, else -1
    std::string out;
};

// Runs argv[0] with argv, writes input to its standard input and collects its standard output.
// Standard error goes to /dev/null.
inline PeerRun runPeer(const std::vector<std::string>& argv, const std::string& input) {
    PeerRun r;
    static const bool sigpipeIgnored = [] {
        signal(SIGPIPE, SIG_IGN);  // a peer that quits early must not kill the test
        return true;
    }();
    (void)sigpipeIgnored;
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return r;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return r;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return r;
    }
    r.started = true;
    fcntl(toChild[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    int wfd = toChild[1];
    if (input.empty()) {
        close(wfd);
        wfd = -1;
    }
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {wfd, POLLOUT, 0}};
        const int n = poll(fds, wfd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (wfd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(wfd, input.data() + sent, input.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN) || sent == input.size()) {
                close(wfd);
                wfd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(fromChild[0], buf, sizeof buf);
            if (got > 0) {
                r.out.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (wfd >= 0) close(wfd);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// Our LZW streams start F1 D9, the classic tools' 1F 9D; the rest is the same.
inline std::string withMagic(std::string s, unsigned char m0, unsigned char m1) {
    if (s.size() >= 2) {
        s[0] = static_cast<char>(m0);
        s[1] = static_cast<char>(m1);
    }
    return s;
}
inline std::string toClassic(const std::string& s) {
    return withMagic(s, 0x1F, 0x9D);
}

// ---- Sample data ----

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Text-like data: words of a small vocabulary in lines, numbers mixed in.
inline std::string textBytes(size_t n, uint32_t seed) {
    static const char* const words[] = {"archive",  "document", "folder", "server",  "segment", "index",
                                        "the",      "of",       "and",    "request", "page",    "report",
                                        "customer", "account",  "total",  "amount",  "date",    "invoice"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 32);
    while (s.size() < n) {
        const uint32_t r = rng();
        if (r % 11 == 0) {
            s += std::to_string(r % 100000);
        } else {
            s += words[r % (sizeof words / sizeof *words)];
        }
        s += (r % 13 == 0) ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

// Highly repetitive data: long runs and a short repeated pattern.
inline std::string repetitiveBytes(size_t n) {
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        s.append(3000, 'A');
        s += "abcabcabcabc";
        s.append(500, '\0');
    }
    s.resize(n);
    return s;
}

}  // namespace kelcomp_test

#endif
