// Time and random numbers.
#include "kelos.h"
#include "kelosp.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstring>

bool ZabOSP_RandomBytes(void* buf, size_t n) {
    auto* out = static_cast<unsigned char*>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

int ZabOS_ftime(kelos_timeb* tp) {
    // The C library has deprecated ftime; this fills the record as ftime did (no zone, no dst).
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::memset(tp, 0, sizeof *tp);
    tp->time = ts.tv_sec;
    tp->millitm = static_cast<unsigned short>(ts.tv_nsec / 1000000);
    return 0;
}

int ZabOS_RandomNumber(void) {
    // Callers make salts and file names from this, so it comes from the kernel, not from the
    // clock: two calls in the same second differ.
    unsigned int value = 0;
    if (!ZabOSP_RandomBytes(&value, sizeof value)) return -1;
    return static_cast<int>(value & INT_MAX);
}
