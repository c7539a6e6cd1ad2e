// The locked cache store: whole-file reads, writes and removals in the cache directory under the
// process-wide mutex and the record lock of the lock file, and the clean-up that keeps the
// directory within its configured size.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kelwww.h"
#include "kelwww_ses.h"

namespace {

// Prefix and extension of the new files that a write renames over their names; any such file that
// the clean-up finds was left by a write that died, since writes and clean-ups share the locks.
constexpr char kNewPrefix[] = "kelwww-";
constexpr char kNewExt[] = ".new";
constexpr size_t kEntryGrowth = 500;

std::atomic<uint64_t> g_new_counter{0};

bool IsLeftover(const char* name) {
    const size_t n = strlen(name);
    const size_t p = sizeof kNewPrefix - 1, e = sizeof kNewExt - 1;
    return n > p + e && memcmp(name, kNewPrefix, p) == 0 && memcmp(name + n - e, kNewExt, e) == 0;
}

CacheFileType ClassOf(const char* name) {
    const char* ext = strrchr(name, '.');
    if (ext == nullptr) return CACHE_FILE_TYPE_UNKNOWN;
    if (strcmp(ext, ".doc") == 0 || strcmp(ext, ".idoc") == 0 || strcmp(ext, ".asc") == 0 ||
        strcmp(ext, ".idx") == 0)
        return CACHE_FILE_TYPE_DOC;
    if (strcmp(ext, ".res") == 0) return CACHE_FILE_TYPE_RES;
    if (strcmp(ext, ".fld") == 0) return CACHE_FILE_TYPE_FOLDER;
    if (strcmp(ext, ".srv") == 0 || strcmp(ext, ".fnm") == 0 || strcmp(ext, KELWWW_SES_EXT) == 0)
        return CACHE_FILE_TYPE_LOGON;
    return CACHE_FILE_TYPE_UNKNOWN;
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Takes both locks in their order; false (nothing held) when either cannot be had.
bool LockBoth(CONFIG* pConfig, SESSION* pSession) {
    if (pConfig == nullptr || pSession == nullptr || !ThreadLock(pConfig)) return false;
    if (!ProcessLock(pConfig, pSession)) {
        ThreadUnlock(pConfig);
        return false;
    }
    return true;
}

void UnlockBoth(CONFIG* pConfig, SESSION* pSession) {
    ProcessUnlock(pConfig, pSession);
    ThreadUnlock(pConfig);
}

bool WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The directory part of path ("." when it has none).
std::string DirOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

bool ThreadLock(CONFIG* pConfig) {
    if (pConfig == nullptr || pConfig->thread_mutex == nullptr) return false;
    return ZabOS_WaitForMutex(pConfig->thread_mutex) == 0;
}

void ThreadUnlock(CONFIG* pConfig) {
    if (pConfig != nullptr && pConfig->thread_mutex != nullptr) ZabOS_ReleaseMutex(pConfig->thread_mutex);
}

bool ProcessLock(CONFIG* pConfig, SESSION* pSession) {
    if (pConfig == nullptr || pSession == nullptr || pConfig->szCgiLockFile[0] == '\0') return false;
    int fd = open(pConfig->szCgiLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The session keeps 0 for "not held", so the descriptor must not be 0 (nor any standard one).
    if (fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (moved < 0) return false;
        fd = moved;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do {
        rc = fcntl(fd, F_SETLKW, &fl);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        close(fd);
        return false;
    }
    pSession->process_lock = fd;
    return true;
}

void ProcessUnlock(CONFIG* /*pConfig*/, SESSION* pSession) {
    if (pSession == nullptr || pSession->process_lock <= 0) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(pSession->process_lock, F_SETLK, &fl);
    close(pSession->process_lock);
    pSession->process_lock = 0;
}

bool RemoveFile(CONFIG* pConfig, SESSION* pSession, const char* filename) {
    if (filename == nullptr || !LockBoth(pConfig, pSession)) return false;
    const bool ok = unlink(filename) == 0;
    UnlockBoth(pConfig, pSession);
    return ok;
}

bool WriteDataToFile(CONFIG* pConfig, SESSION* pSession, const char* filename, const void* pServerBuff,
                     size_t length) {
    if (filename == nullptr || filename[0] == '\0' || (pServerBuff == nullptr && length != 0)) return false;
    if (!LockBoth(pConfig, pSession)) return false;
    bool ok = false;
    try {
        CheckCacheSize(pConfig, length);
        // The data go to a new file of our own that replaces the old one only when it is whole, so
        // a failed write keeps what was there and no reader sees half a file.
        const std::string dir = DirOf(filename);
        std::string tmp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            tmp = dir + "/" + kNewPrefix + std::to_string(static_cast<long>(getpid())) + "-" +
                  std::to_string(g_new_counter.fetch_add(1)) + kNewExt;
            fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) {
            ok = fchmod(fd, 0600) == 0 && WriteAll(fd, static_cast<const char*>(pServerBuff), length);
            if (close(fd) != 0) ok = false;
            if (ok) ok = rename(tmp.c_str(), filename) == 0;
            if (!ok) unlink(tmp.c_str());
        }
    } catch (...) {
        ok = false;
    }
    UnlockBoth(pConfig, pSession);
    return ok;
}

char* ReadDataFromFile(CONFIG* pConfig, SESSION* pSession, const char* filename, time_t* modTime,
                       size_t* psize, bool /*bUpdateModTime*/) {
    if (psize != nullptr) *psize = 0;
    if (filename == nullptr || !LockBoth(pConfig, pSession)) return nullptr;
    char* buf = nullptr;
    const int fd = open(filename, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) < SIZE_MAX) {
        if (modTime != nullptr) *modTime = st.st_mtime;
        const size_t size = static_cast<size_t>(st.st_size);
        buf = static_cast<char*>(malloc(size + 1));
        size_t got = 0;
        while (buf != nullptr && got < size) {
            const ssize_t n = read(fd, buf + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (buf != nullptr && got != size) {
            free(buf);
            buf = nullptr;
        }
        if (buf != nullptr) {
            buf[size] = '\0';
            if (psize != nullptr) *psize = size;
            // The clean-up keeps what is read most recently; the stamp is set here rather than left
            // to the mount options. The modification time keeps meaning "written".
            const struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            futimens(fd, ts);
        }
    }
    if (fd >= 0) close(fd);
    UnlockBoth(pConfig, pSession);
    return buf;
}

uint64_t CheckCacheSize(CONFIG* pConfig, uint64_t new_file_size) {
    if (pConfig == nullptr) return 0;
    DIR* d = opendir(pConfig->szCacheDir);
    if (d == nullptr) return 0;
    uint64_t used = 0;
    const int dfd = dirfd(d);
    while (const struct dirent* e = readdir(d)) {
        if (IsDotEntry(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (pConfig->bLog) log_message(pConfig, "CheckCacheSize: stat failed, errno = %d", errno);
            continue;
        }
        // A logon session idle past its expiry goes as the walk finds it.
        if (const char* ext = strrchr(e->d_name, '.'); ext != nullptr && strcmp(ext, KELWWW_SES_EXT) == 0 &&
                                                       S_ISREG(st.st_mode) &&
                                                       KelWWW_SesFileExpired(pConfig, st.st_mtim.tv_sec)) {
            if (unlinkat(dfd, e->d_name, 0) == 0) continue;
        }
        if (st.st_size > 0) used += static_cast<uint64_t>(st.st_size);
    }
    closedir(d);
    const unsigned __int128 size = pConfig->ulCacheSize;
    const uint64_t limit = static_cast<uint64_t>(
        size * static_cast<uint64_t>(pConfig->iCacheMax > 0 ? pConfig->iCacheMax : 0) / 100);
    const uint64_t target = static_cast<uint64_t>(
        size * static_cast<uint64_t>(pConfig->iCacheMin > 0 ? pConfig->iCacheMin : 0) / 100);
    const bool over = used > UINT64_MAX - new_file_size || used + new_file_size > limit;
    if (over) CleanupCache(pConfig, used > target ? used - target : new_file_size);
    return used;
}

int file_cmp(const void* p1, const void* p2) {
    const CACHE_FILE_ENTRY* a = static_cast<const CACHE_FILE_ENTRY*>(p1);
    const CACHE_FILE_ENTRY* b = static_cast<const CACHE_FILE_ENTRY*>(p2);
    if (a->atime != b->atime) return a->atime > b->atime ? 1 : -1;
    if (a->atime_nsec != b->atime_nsec) return a->atime_nsec > b->atime_nsec ? 1 : -1;
    return 0;
}

int CleanupCache(CONFIG* pConfig, uint64_t bytes_to_remove) {
    if (pConfig == nullptr) return 0;
    DIR* d = opendir(pConfig->szCacheDir);
    if (d == nullptr) return 0;
    const int dfd = dirfd(d);
    CACHE_FILE_ENTRY* list = nullptr;
    size_t count = 0, cap = 0;
    bool no_memory = false;
    uint64_t freed = 0;
    while (const struct dirent* e = readdir(d)) {
        if (IsDotEntry(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const size_t dlen = strlen(pConfig->szCacheDir), nlen = strlen(e->d_name);
        char* path = static_cast<char*>(malloc(dlen + nlen + 2));
        if (path == nullptr) {
            no_memory = true;
            break;
        }
        memcpy(path, pConfig->szCacheDir, dlen);
        path[dlen] = '/';
        memcpy(path + dlen + 1, e->d_name, nlen + 1);
        // A new file left by a write that died goes at once; it counts as freed.
        if (IsLeftover(e->d_name) && S_ISREG(st.st_mode)) {
            if (unlink(path) == 0) freed += static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0);
            free(path);
            continue;
        }
        if (count == cap) {
            void* grown = realloc(list, (cap + kEntryGrowth) * sizeof *list);
            if (grown == nullptr) {
                free(path);
                no_memory = true;
                break;
            }
            list = static_cast<CACHE_FILE_ENTRY*>(grown);
            cap += kEntryGrowth;
        }
        CACHE_FILE_ENTRY& ent = list[count++];
        ent.atime = st.st_atim.tv_sec;
        ent.atime_nsec = st.st_atim.tv_nsec;
        ent.size = static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0);
        ent.path = path;
        ent.type = ClassOf(e->d_name);
    }
    closedir(d);
    if (!no_memory) {
        qsort(list, count, sizeof *list, file_cmp);
        for (int cls = CACHE_FILE_TYPE_DOC; cls <= CACHE_FILE_TYPE_LOGON && freed < bytes_to_remove; ++cls) {
            for (size_t i = 0; i < count && freed < bytes_to_remove; ++i) {
                if (list[i].type != cls) continue;
                // Both locks are held by the write that runs this; the removal is done here.
                if (unlink(list[i].path) == 0) freed += list[i].size;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) free(list[i].path);
    free(list);
    return no_memory ? 3 : 0;
}
