// Helpers of the transport tests and benchmarks: environment settings undone at the end of a test,
// and plain loopback sockets that play the peer.
#ifndef KELSOCK_TESTUTIL_H
#define KELSOCK_TESTUTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../profile/kelprof_testutil.h"
#include "kelcs.h"

namespace kelsock_test {

using kelprof_test::ReadFile;
using kelprof_test::TempDir;

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        out.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return out;
}

// Sets (value non-null) or unsets environment variables for the life of the object, restoring the
// values they had before.
class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
    void Set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A socket descriptor closed at the end of its life.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A listening loopback socket on a port of the system's choice (or the one asked for).
class Listener {
  public:
    explicit Listener(uint16_t port = 0, int backlog = 16) {
        Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0) return;
        // A port left in TIME_WAIT by an earlier run is still ours to take.
        const int on = 1;
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        if (bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
        if (listen(s.get(), backlog) != 0) return;
        socklen_t len = sizeof sa;
        if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;
        port_ = ntohs(sa.sin_port);
        fd_ = std::move(s);
    }
    bool ok() const { return fd_.get() >= 0; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    // The next client, waiting at most timeout_ms; an empty Fd when none came.
    Fd Accept(int timeout_ms = 5000) const {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return Fd();
        return Fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A port nobody listens on at the moment.
inline uint16_t ClosedPort() {
    Listener l;
    return l.ok() ? l.port() : 0;
}

// A plain blocking client socket connected to 127.0.0.1:port.
inline Fd Dial(uint16_t port) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (s.get() < 0 || connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fd();
    return s;
}

// Reads until n bytes came, the peer closed, or timeout_ms passed without data.
inline std::string ReadUpTo(int fd, size_t n, int timeout_ms = 5000) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) break;
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

inline bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// True when the peer of fd has closed (a read sees the end) within timeout_ms.
inline bool PeerClosed(int fd, int timeout_ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

// Connection information of a TCP/IP client for host and port.
inline ZabConnectInfo ClientInfo(const char* host, uint16_t port) {
    ZabConnectInfo ci{};
    ci.type = ZAB_CONNECT_TYPE_TCPIP;
    std::snprintf(ci.u.net.hostname, sizeof ci.u.net.hostname, "%s", host);
    ci.u.net.u.tcpip.port = port;
    return ci;
}

// Bytes 0, 1, ..., 250, 0, ... : a pattern in which a lost or repeated block shows.
inline std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace kelsock_test

#endif
