// Files and directories: directory walking, temporary names, removal of protected files and the
// 64-bit file calls.
#include "kelos.h"
#include "kelosp.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

// Wraps the POSIX file and directory calls for the rest of the library. A walk starts with
// ZabOS_DirOpen, which allocates the handle, repeats ZabOS_DirRead until it gives -1, and ends
// with ZabOS_DirClose, which frees it. ZabOS_tempnam takes a base from TempDirectory, adds a
// shortened prefix and characters from RandomChars, and tries names until one is not in use. The
// other functions forward to the C library with little logic of their own.
static_assert(sizeof(off_t) == 8, "file offsets and sizes must be 64-bit");

struct zabosp_dir_t {
    DIR* dfd = nullptr;
};

namespace {

// Longest part of the prefix that goes into a temporary name.
constexpr size_t kTempPrefixMax = 5;
// Also sizes the byte buffer in RandomChars, which refuses a larger request.
constexpr size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 100;

bool IsDirectory(const char* path) {
    struct stat st;
    // The null test lets callers pass an unset variable directly. stat follows symbolic links, so
    // a link to a directory counts as one.
    return path != nullptr && *path != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory for a temporary name: the caller's when it is one, else $TMPDIR, else the
// platform's temporary directory.
std::string_view TempDirectory(const char* dir) {
    if (IsDirectory(dir)) return dir;
    if (const char* env = secure_getenv("TMPDIR"); IsDirectory(env)) return env;
    if (IsDirectory(P_tmpdir)) return P_tmpdir;
    return "/tmp";
}

bool RandomChars(char* out, size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTempRandomChars];
    if (n > sizeof bytes || !ZabOSP_RandomBytes(bytes, n)) return false;
    // 62 symbols: the slight bias of the modulo does not matter for a name that is checked anyway.
    for (size_t i = 0; i < n; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return true;
}

}  // namespace

zabos_dir_t* ZabOS_DirOpen(const char* path) {
    if (path == nullptr) return nullptr;
    auto* dir = new (std::nothrow) zabosp_dir_t;
    if (dir == nullptr) return nullptr;
    dir->dfd = opendir(path);
    if (dir->dfd == nullptr) {
        delete dir;
        return nullptr;
    }
    return dir;
}

// Needs room for ZABOS_DIR_NAME_MAX + 1 bytes in name; longer entries are cut to fit. Both the end
// of the directory and a read error give -1.
int ZabOS_DirRead(zabos_dir_t* dir, char* name) {
    if (dir == nullptr || name == nullptr) return -1;
    while (const struct dirent* entry = readdir(dir->dfd)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        size_t n = strnlen(entry->d_name, ZABOS_DIR_NAME_MAX);
        std::memcpy(name, entry->d_name, n);
        name[n] = '\0';
        return 0;
    }
    return -1;
}

int ZabOS_DirClose(zabos_dir_t* dir) {
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    int rc = closedir(dir->dfd);
    // The handle is freed even when closedir fails, so it must not be used or closed again.
    delete dir;
    return rc;
}

// Returns a name and creates no file; the caller releases it with free. With base "/var/tmp/" and
// prefix "session" the result is "/var/tmp/sessi" plus six random characters.
char* ZabOS_tempnam(const char* dir, const char* pfx) {
    std::string_view base = TempDirectory(dir);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    std::string_view prefix = pfx != nullptr ? std::string_view(pfx) : std::string_view("file");
    if (prefix.size() > kTempPrefixMax) prefix = prefix.substr(0, kTempPrefixMax);

    std::string name;
    try {
        name.reserve(base.size() + 1 + prefix.size() + kTempRandomChars);
        name.append(base);
        // Only the root directory still ends in a slash here, so "/" gives "/file..." and not
        // "//file...".
        if (name.empty() || name.back() != '/') name.push_back('/');
        name.append(prefix);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
    const size_t stem = name.size();
    // Stays within the capacity reserved above, so this resize outside the try block does not
    // allocate.
    name.resize(stem + kTempRandomChars);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!RandomChars(name.data() + stem, kTempRandomChars)) return nullptr;
        struct stat st;
        // lstat does not follow links, so even a dangling symbolic link counts as a name in use.
        if (lstat(name.c_str(), &st) == 0) continue;
        // ENOENT alone means the name is free; another error, such as a directory that may not be
        // searched, would recur for each new name.
        if (errno != ENOENT) return nullptr;
        char* copy = strdup(name.c_str());
        if (copy == nullptr) errno = ENOMEM;
        return copy;
    }
    errno = EEXIST;
    return nullptr;
}

int ZabOS_unlink(const char* file) {
    int rc = unlink(file);
    // Only EACCES leads to the chmod and a second attempt, whose result is then final.
    if (rc == 0 || errno != EACCES) return rc;
    chmod(file, 0600);
    return unlink(file);
}

int ZabOS_stat(const char* path, struct stat* buf) {
    return stat(path, buf);
}

int ZabOS_fstat(int fd, struct stat* buf) {
    return fstat(fd, buf);
}

int ZabOS_fseek(FILE* stream, int64_t offset, int whence) {
    return fseeko(stream, offset, whence);
}

int64_t ZabOS_ftell(FILE* stream) {
    return ftello(stream);
}

int ZabOS_statvfs(const char* name, kelos_statvfs* buf) {
    if (buf == nullptr) {
        errno = EFAULT;
        return -1;
    }
    struct statvfs vfs;
    int rc = statvfs(name, &vfs);
    if (rc != 0) return rc;
    const uint64_t fsid = vfs.f_fsid;
    // Splits the 64-bit id into its low half first, then its high half.
    buf->id[0] = static_cast<uint32_t>(fsid);
    buf->id[1] = static_cast<uint32_t>(fsid >> 32);
    // The block counts are in fragment units; report that unit so counts times size are bytes.
    buf->blk_size = static_cast<uint32_t>(vfs.f_frsize);
    buf->blks_free = vfs.f_bfree;
    buf->blks_total = vfs.f_blocks;
    buf->files_free = vfs.f_ffree;
    buf->files_total = vfs.f_files;
    return 0;
}

int ZabOS_symlink(const char* target, const char* linkpath) {
    return symlink(target, linkpath);
}

ssize_t ZabOS_readlink(const char* path, char* buf, size_t bufsiz) {
    return readlink(path, buf, bufsiz);
}
