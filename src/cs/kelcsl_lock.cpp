// The load locks: six process-wide slots that keep two document loads of the same slot apart. A
// slot is a mutex for the threads of this process and a record lock on an unlinked lock file for
// the processes forked after the set-up, which share the file through the inherited descriptor.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kelcsload.h"
#include "kelos.h"
#include "kelpriv.h"

namespace {

constexpr int kSlots = 6;
constexpr int kSystemLogSlot = 5;
constexpr size_t kPathSize = 4096;

int LockFD[kSlots] = {-1, -1, -1, -1, -1, -1};
void* LockMutex[kSlots] = {};
void* LockCntMutex[kSlots] = {};
int LockCnt[kSlots] = {};
zabos_tid_t LockThreadId[kSlots] = {};
// Written once by the first call that names the system log group; read by every later call.
std::atomic<ZabAgid> LockSystemLogAgid{0};

// The slot of a lock call; may record the system log group. A negative group id (no group has one)
// shares the system log's slot rather than going unlocked.
int Slot(ZabAgid agid, int system_log) {
    if (system_log != 0 && agid != 0) {
        ZabAgid none = 0;
        LockSystemLogAgid.compare_exchange_strong(none, agid);
    }
    if (system_log != 0 || agid == 0 || agid < 0 || agid == LockSystemLogAgid.load()) return kSystemLogSlot;
    return static_cast<int>(agid % 5);
}

ZabCS ThreadLock(void* mutex, int lock) {
    if (mutex == nullptr) return ZABCS_FAILED;
    if (lock != 0)
        (void)ZabOS_WaitForMutex(mutex);
    else
        (void)ZabOS_ReleaseMutex(mutex);
    return ZABCS_OKAY;
}

ZabCS ProcessLock(int fd, int lock) {
    if (fd == -1) return ZABCS_FAILED;
    struct flock fl {};
    fl.l_type = lock != 0 ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = ZabOS_GetProcessID();
    for (;;) {
        if (fcntl(fd, F_SETLKW, &fl) == 0) return ZABCS_OKAY;
        if (errno != EINTR) return ZABCS_FAILED;
    }
}

void CountLock(int slot, bool take) {
    if (LockCntMutex[slot] == nullptr) return;
    if (take)
        (void)ZabOS_WaitForMutex(LockCntMutex[slot]);
    else
        (void)ZabOS_ReleaseMutex(LockCntMutex[slot]);
}

// A descriptor of a new lock file of the slot that no other process can open by name: a file
// without a name in the temporary directory where the file system offers one, else a file of a
// fresh unique name, unlinked at once. -1 when neither can be made.
int OpenLockFile(int slot) {
    char dir[kPathSize];
    if (ZabPRIV_TmpDir(dir, sizeof dir) == nullptr) return -1;
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    char path[kPathSize];
    const int n = std::snprintf(path, sizeof path, "%skell%d.lckXXXXXX", dir, slot);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) return -1;
    (void)ZabOS_unlink(path);
    return fd;
}

// A forked child holds none of its parent's record locks and has only the forking thread: its
// slots are all free, whatever the parent held. The mutexes are set up afresh in place, since one
// may have been copied while a thread of the parent held it.
void FreeSlotsInChild() {
    for (int i = 0; i < kSlots; ++i) {
        if (LockMutex[i] != nullptr) pthread_mutex_init(static_cast<pthread_mutex_t*>(LockMutex[i]), nullptr);
        if (LockCntMutex[i] != nullptr)
            pthread_mutex_init(static_cast<pthread_mutex_t*>(LockCntMutex[i]), nullptr);
        LockCnt[i] = 0;
        LockThreadId[i] = 0;
    }
}

std::once_flag g_atfork;

}  // namespace

ZabCS ZabCSL_Lock(int lock, ZabAgid agid, int system_log) {
    const int slot = Slot(agid, system_log);
    const zabos_tid_t self = ZabOS_GetThreadID();
    CountLock(slot, true);
    bool done = false;
    if (lock != 0) {
        if (LockThreadId[slot] == self) {
            ++LockCnt[slot];
            done = true;
        }
    } else if (LockThreadId[slot] != self) {
        done = true;
    } else if (LockCnt[slot] >= 2) {
        --LockCnt[slot];
        done = true;
    } else {
        LockCnt[slot] = 0;
        LockThreadId[slot] = 0;
    }
    CountLock(slot, false);
    if (done) return ZABCS_OKAY;

    if (lock != 0) {
        if (ThreadLock(LockMutex[slot], 1) != ZABCS_OKAY) return ZABCS_FAILED;
        if (ProcessLock(LockFD[slot], 1) != ZABCS_OKAY) {
            (void)ThreadLock(LockMutex[slot], 0);
            return ZABCS_FAILED;
        }
        CountLock(slot, true);
        LockCnt[slot] = 1;
        LockThreadId[slot] = self;
        CountLock(slot, false);
        return ZABCS_OKAY;
    }
    const ZabCS unlocked = ProcessLock(LockFD[slot], 0);
    const ZabCS released = ThreadLock(LockMutex[slot], 0);
    return unlocked != ZABCS_OKAY || released != ZABCS_OKAY ? ZABCS_FAILED : ZABCS_OKAY;
}

ZabCS ZabCSL_LockTerm(void) {
    LockSystemLogAgid.store(0);
    ZabCS rc = ZABCS_OKAY;
    for (int i = 0; i < kSlots; ++i) {
        if (LockFD[i] != -1 && close(LockFD[i]) != 0) rc = ZABCS_FAILED;
        LockFD[i] = -1;
        ZabOS_DestroyMutex(LockMutex[i]);
        LockMutex[i] = nullptr;
        ZabOS_DestroyMutex(LockCntMutex[i]);
        LockCntMutex[i] = nullptr;
        LockCnt[i] = 0;
        LockThreadId[i] = 0;
    }
    return rc;
}

ZabCS ZabCSL_LockInit(void) {
    const char* env = std::getenv("KEL_LOAD_LOCK");
    long on = 1;
    if (env != nullptr && *env != '\0') on = std::strtol(env, nullptr, 10);
    LockSystemLogAgid.store(0);
    if (on == 0) return ZABCS_OKAY;
    std::call_once(g_atfork, [] { (void)pthread_atfork(nullptr, nullptr, FreeSlotsInChild); });
    for (int i = 0; i < kSlots; ++i) {
        const int fd = OpenLockFile(i);
        if (fd < 0) {
            (void)ZabCSL_LockTerm();
            return ZABCS_FAILED;
        }
        LockFD[i] = fd;
        LockMutex[i] = ZabOS_CreateMutex();
        LockCntMutex[i] = ZabOS_CreateMutex();
        LockCnt[i] = 0;
        LockThreadId[i] = 0;
    }
    return ZABCS_OKAY;
}
