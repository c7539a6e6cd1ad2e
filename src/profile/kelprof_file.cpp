// Profile files: reading a file whole, and rewriting it whole under its lock file.
//
// A writer takes an exclusive flock on "<file>.lck" (a separate open file description, so it also
// excludes other threads of this process), reads the file, edits the text, writes a temporary file in
// the same directory, syncs it and renames it over the file. The lock is on a file the rename never
// replaces, so every writer of one file is serialised; readers take no lock and see either the old
// or the new file.
//
// A caller that reads and writes several keys as one change holds the same lock across the calls
// with ZabPROF_LockFile; the writers that thread calls then see the lock as theirs and take no other.
#include "kelprof.h"
#include "kelprofp.h"

#include "kelos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr size_t kReadStep = ZABPROF_LINE_SIZE;

// Closes a descriptor on scope exit.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Removes a temporary file on scope exit unless it was kept.
class TempFile {
  public:
    ~TempFile() {
        if (!name_.empty()) unlink(name_.c_str());
    }
    std::string& name() { return name_; }
    void Keep() { name_.clear(); }

  private:
    std::string name_;
};

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// Reads the whole file into text, NUL bytes included. 0; ENOENT when the file
// does not exist (text empty); else the errno of the failing call, or 1 when memory is short.
int ReadWhole(const char* path, std::string& text, struct stat* st) {
    text.clear();
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return ErrnoOr(EIO);
    if (ZabOS_fstat(fd.get(), st) != 0) return ErrnoOr(EIO);
    try {
        size_t used = 0;
        text.resize(st->st_size > 0 ? static_cast<size_t>(st->st_size) + 1 : kReadStep);
        for (;;) {
            if (used == text.size()) text.resize(text.size() + kReadStep);
            ssize_t n = read(fd.get(), text.data() + used, text.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return ErrnoOr(EIO);
            if (n == 0) break;
            used += static_cast<size_t>(n);
        }
        text.resize(used);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a write replaces: symbolic links are followed (a dangling one to the file it names), so
// the links stay and their target is rewritten, as an in-place write would do.
int TargetPath(const char* ini_file, std::string& target) {
    constexpr int kMaxLinks = 40;
    try {
        target = ini_file;
        for (int hops = 0;; ++hops) {
            struct stat st;
            if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
            if (hops == kMaxLinks) return ELOOP;
            std::string link(PATH_MAX, '\0');
            ssize_t n = ZabOS_readlink(target.c_str(), link.data(), link.size());
            if (n < 0) return ErrnoOr(EIO);
            if (n == 0) return ENOENT;
            if (static_cast<size_t>(n) == link.size()) return ENAMETOOLONG;
            link.resize(static_cast<size_t>(n));
            target = link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Creates a fresh temporary file in dir, writable by us, with the mode a new file would get.
int CreateTemp(const std::string& dir, TempFile& temp, Fd& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* name = ZabOS_tempnam(dir.c_str(), ".kelp");
        if (name == nullptr) return ErrnoOr(EIO);
        std::string_view got(name);
        bool in_dir = got.size() > dir.size() && got.compare(0, dir.size(), dir) == 0 &&
                      (dir.back() == '/' || got[dir.size()] == '/');
        if (!in_dir) {
            // The directory is not usable (the name fell back to the temporary directory).
            std::free(name);
            return ENOENT;
        }
        int raw = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0) {
            int err = ErrnoOr(EIO);
            std::free(name);
            if (err == EEXIST) continue;
            return err;
        }
        try {
            temp.name() = got;
        } catch (const std::bad_alloc&) {
            unlink(name);
            close(raw);
            std::free(name);
            return 1;
        }
        std::free(name);
        fd.Reset(raw);
        return 0;
    }
    return EEXIST;
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ErrnoOr(EIO);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The text as written: with CR LF, each LF not preceded by CR gets one.
int Render(const std::string& text, bool crlf, std::string& out) {
    if (!crlf) return 0;
    try {
        out.reserve(text.size() + text.size() / 16 + 16);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
            out.push_back(text[i]);
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// Opens the lock file of a profile file (made when missing).
int OpenLock(const std::string& target, Fd& lock) {
    std::string name;
    try {
        name = target + ".lck";
    } catch (const std::bad_alloc&) {
        return 1;
    }
    // Read access suffices for flock, so a lock file made by another user still serves.
    lock.Reset(open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0) return ErrnoOr(EIO);
    return 0;
}

int TakeLock(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return ErrnoOr(EIO);
    }
    return 0;
}

// The table locks this thread holds through ZabPROF_LockFile, known by the lock file's identity so
// that any name of the same file finds them.
struct HeldLock {
    dev_t dev;
    ino_t ino;
    int fd;
    int depth;
};
thread_local std::vector<HeldLock> t_held;

HeldLock* FindHeld(int fd) {
    struct stat st;
    if (ZabOS_fstat(fd, &st) != 0) return nullptr;
    for (HeldLock& h : t_held)
        if (h.dev == st.st_dev && h.ino == st.st_ino) return &h;
    return nullptr;
}

// Holds the exclusive lock of a profile file for the life of the object, unless this thread already
// holds it as a table lock (a second flock on another open of the file would wait for ourselves).
int LockFile(const std::string& target, Fd& lock) {
    if (int rc = OpenLock(target, lock); rc != 0) return rc;
    if (!t_held.empty() && FindHeld(lock.get()) != nullptr) {
        lock.Reset();
        return 0;
    }
    return TakeLock(lock.get());
}

int WriteProfileFile(const char* section, const char* entry, const char* value, const char* ini_file,
                     bool crlf) {
    if (ini_file == nullptr || *ini_file == '\0' || section == nullptr) return EINVAL;
    if (ZabPROFP_CheckSet(section, entry, value) != 0) return EINVAL;
    std::string target;
    if (int rc = TargetPath(ini_file, target); rc != 0) return rc;

    Fd lock;
    if (int rc = LockFile(target, lock); rc != 0) return rc;

    std::string text;
    struct stat st;
    int rc = ReadWhole(target.c_str(), text, &st);
    const bool exists = rc == 0;
    if (rc != 0 && rc != ENOENT) return rc;
    // The readers see such a file as a C text, up to its first NUL: a rewrite would lose the rest.
    if (text.find('\0') != std::string::npos) return EINVAL;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());

    if (rc = ZabPROFP_EditText(text, section, entry, value); rc != 0) return rc;
    std::string rendered;
    if (rc = Render(text, crlf, rendered); rc != 0) return rc;
    const std::string& out = crlf ? rendered : text;

    std::string dir;
    try {
        dir = DirectoryOf(target);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    TempFile temp;
    Fd fd;
    if (rc = CreateTemp(dir, temp, fd); rc != 0) return rc;
    if (exists) {
        // The new file takes over the old one's mode and, where we may, its owner.
        if (fchmod(fd.get(), st.st_mode & 07777) != 0) return ErrnoOr(EIO);
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (fchown(fd.get(), st.st_uid, st.st_gid) == 0) fchmod(fd.get(), st.st_mode & 07777);
        }
    }
    if (rc = WriteAll(fd.get(), out); rc != 0) return rc;
    if (fsync(fd.get()) != 0) return ErrnoOr(EIO);
    if (close(fd.Release()) != 0) return ErrnoOr(EIO);
    if (rename(temp.name().c_str(), target.c_str()) != 0) return ErrnoOr(EIO);
    temp.Keep();
    // Make the rename itself durable; the new file is in place either way.
    if (Fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd.get() >= 0) fsync(dfd.get());
    return 0;
}

}  // namespace

int ZabPROF_LockFile(const char* ini_file) {
    if (ini_file == nullptr || *ini_file == '\0') return -1;
    std::string target;
    Fd lock;
    if (TargetPath(ini_file, target) != 0 || OpenLock(target, lock) != 0) return -1;
    if (HeldLock* held = FindHeld(lock.get()); held != nullptr) {
        ++held->depth;
        return 0;
    }
    struct stat st;
    if (ZabOS_fstat(lock.get(), &st) != 0) return -1;
    try {
        t_held.reserve(t_held.size() + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (TakeLock(lock.get()) != 0) return -1;
    t_held.push_back(HeldLock{st.st_dev, st.st_ino, lock.Release(), 1});
    return 0;
}

int ZabPROF_UnlockFile(const char* ini_file) {
    if (ini_file == nullptr || *ini_file == '\0' || t_held.empty()) return -1;
    std::string target;
    Fd lock;
    if (TargetPath(ini_file, target) != 0 || OpenLock(target, lock) != 0) return -1;
    HeldLock* held = FindHeld(lock.get());
    if (held == nullptr) return -1;
    if (--held->depth == 0) {
        close(held->fd);  // releases the flock
        t_held.erase(t_held.begin() + (held - t_held.data()));
    }
    return 0;
}

int ZabPROF_XGetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                     char* buffer, size_t buf_len, const char* ini_file) {
    std::string text;
    struct stat st;
    // A file that is missing or cannot be read is an empty profile.
    if (ini_file == nullptr || ReadWhole(ini_file, text, &st) != 0) text.clear();
    // A profile is a C text: it ends at a NUL byte.
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return ZabPROFP_Lookup(section, entry, def_value, buffer, buf_len, text);
}

int ZabPROF_GetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                    char* buffer, size_t buf_len, const char* ini_file) {
    return ZabPROF_XGetPrivateProfileString(section, entry, def_value, buffer, buf_len, ini_file);
}

int ZabPROF_WritePrivateProfileString(const char* section, const char* entry, const char* value,
                                      const char* ini_file) {
    return WriteProfileFile(section, entry, value, ini_file, true);
}

int ZabPROF_WritePrivateProfileStringOS(const char* section, const char* entry, const char* value,
                                        const char* ini_file) {
    return WriteProfileFile(section, entry, value, ini_file, false);
}

int ZabPROF_XWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                       const char* ini_file) {
    return WriteProfileFile(section, entry, value, ini_file, true);
}

int ZabPROF_XWritePrivateProfileStringOS(const char* section, const char* entry, const char* value,
                                         const char* ini_file) {
    return WriteProfileFile(section, entry, value, ini_file, false);
}
