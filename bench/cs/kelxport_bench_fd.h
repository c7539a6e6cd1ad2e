// The transport benchmarks' communication module over a plain socket: blocking send and receive
// of whole buffers (a short count only at the end of the connection).
#ifndef KEL_BENCH_CS_KELXPORT_BENCH_FD_H
#define KEL_BENCH_CS_KELXPORT_BENCH_FD_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace kelxportbench {

// com points to the socket.
inline int FdSend(void* com, const void* buf, int len) {
    const int fd = *static_cast<int*>(com);
    int done = 0;
    while (done < len) {
        const ssize_t n =
            ::send(fd, static_cast<const char*>(buf) + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

inline int FdRecv(void* com, void* buf, int len) {
    const int fd = *static_cast<int*>(com);
    int done = 0;
    while (done < len) {
        const ssize_t n = ::recv(fd, static_cast<char*>(buf) + done, static_cast<size_t>(len - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

}  // namespace kelxportbench

#endif  // KEL_BENCH_CS_KELXPORT_BENCH_FD_H
