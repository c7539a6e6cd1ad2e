// The cache object store: one file per object below the cache root chosen at start-up, written whole
// (temporary file, sync, rename) and read in bounded pieces. Also the bounded object read that the
// volume store shares.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kelcfg.h"
#include "kelcsmsg.h"
#include "kelmsgs.h"
#include "keldbstorep.h"

namespace {

constexpr const char* kModule = "keldbcache";
constexpr size_t kObjectPartSize = 64;  // "/data/<group>/RES|DOC/<name>" with its NUL
// TempPath puts this in front of a copy still being written, and the pattern branch of
// ZabCACHE_Delete skips names that begin with it, so a group-wide delete does not take the copy
// away from a running store.
constexpr const char* kTempPrefix = ".tmp.";

void MsgPathErrno(ZabServer* srvr, unsigned row, const std::string& path, int err, int line) {
    // Each value follows a letter for its type and 'V' ends the list. The line comes from the
    // caller, so the message points at the failing call and not at this helper.
    ZabCS_Msg(srvr, row, 'S', path.c_str(), 'I', err, 'S', kModule, 'I', line, 'V');
}

void MsgNoMemory(ZabServer* srvr, int line) {
    ZabCS_Msg(srvr, ZabMSGS_Row<150>, 'S', kModule, 'I', line, 'V');
}

// Closes a descriptor at the end of its scope.
struct Fd {
    // A negative value means nothing to close. Code that closes the descriptor itself must set
    // this to -1 first, as ZabCACHE_Store does.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Returns the start-up record only if every link to it and its root are set, so callers need one
// null test.
const ZabCacheStartupHandle* Started(const ZabSMInitHandle* init) {
    if (init == nullptr || init->cacheHndl == nullptr) return nullptr;
    const ZabCacheStartupHandle* s = init->cacheHndl->startup;
    return s != nullptr && s->cacheName != nullptr ? s : nullptr;
}

// The object file of group/name below the cache root, or false for a bad group or name.
bool ObjectPath(const ZabSMInitHandle* init, const char* group, const char* name, std::string* path) {
    const ZabCacheStartupHandle* s = Started(init);
    char part[kObjectPartSize];
    if (s == nullptr || ZabCACHEPri_AssembleName(group, name, part, sizeof part) != 0) return false;
    *path = s->cacheName;
    // The assembled part begins with its own slash, so the roots "/c" and "/c/" both give
    // "/c/data/...".
    if (!path->empty() && path->back() == '/') path->pop_back();
    *path += part;
    return true;
}

// The root before the volume label: CACHE_NAME of the server's section, [PATHS] KEL + "/set", or the
// first DIRECTORY entry; empty when none is set.
std::string ChooseRoot(ZabServer* srvr, const char* srvrName) {
    char ini[1024];
    char value[1025];
    if (KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini) > 0) {
        std::string section = std::string("@SRV@_") + (srvrName != nullptr ? srvrName : "");
        if (ZabPROF_GetPrivateProfileString(section.c_str(), "CACHE_NAME", "", value, sizeof value, ini) > 0)
            return value;
        if (ZabPROF_GetPrivateProfileString("PATHS", "KEL", "", value, sizeof value, ini) > 0) {
            std::string root(value);
            // The lookup returned more than zero characters, so back() has a character to look at.
            // "/k/" and "/k" both lead to "/k/set".
            if (root.back() == '/') root.pop_back();
            return root + "/set";
        }
    }
    // The local part of con_info is read below, which only a local connection fills.
    if (srvr == nullptr || srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return "";
    char section[600];
    ZabCFG_GetSectionName(srvr->instance_name, section, sizeof section);
    char dir[2049];
    ZabPROF_BufferGetPrivateProfileString(section, "DIRECTORY", "", dir, sizeof dir,
                                          srvr->con_info.u.local.yb_cfg);
    // Takes the text up to the first comma, or all of it without one: "/a,/b" gives "/a". An empty
    // entry gives an empty root, which ZabCACHE_Startup refuses.
    std::string first(dir, std::strcspn(dir, ","));
    return first;
}

// A name for the temporary copy of path, unique within the process and across processes.
std::string TempPath(const std::string& path) {
    // The counter separates calls and threads of one process, the process id separates processes.
    // "/c/data/G/DOC/X" becomes, for instance, "/c/data/G/DOC/.tmp.X.812.0". Staying in the
    // target's directory matters, because rename cannot cross file systems.
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash + 1);
    return dir + kTempPrefix + path.substr(slash + 1) + "." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1));
}

// Writes len bytes whole, repeating partial writes: 0, or the errno of the failing write.
int WriteAll(int fd, const char* buf, unsigned long len) {
    while (len > 0) {
        // One call writes at most 1 GiB, so 2.5 GiB take at least three rounds.
        ssize_t n = write(fd, buf, std::min<unsigned long>(len, 1ul << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that makes no progress would otherwise repeat forever.
        if (n == 0) return EIO;
        buf += n;
        len -= static_cast<unsigned long>(n);
    }
    return 0;
}

// Removes one object file; false when it is there and cannot be removed.
bool RemoveObject(const std::string& path, unsigned long* removed) {
    if (unlink(path.c_str()) == 0) {
        ++*removed;
        return true;
    }
    // An object that is already gone counts as success but not as removed.
    return errno == ENOENT;
}

}  // namespace

// ---- Shared object read ----

ZabSM ZabSTOREP_ReadObject(ZabServer* srvr, const std::string& path, ZabSTOREP_Report report, char** objBuf,
                           unsigned long objBufLen, unsigned long offset, unsigned long* length, int* done) {
    // The report mode also picks the result of a failed open below: ZABSM_NOT_EXIST with messages,
    // ZABSM_FAILED without.
    const bool messages = report == ZabSTOREP_Report::kMessages;
    if (done != nullptr) *done = 0;
    if (objBuf == nullptr || length == nullptr || done == nullptr) return ZABSM_FAILED;
    Fd f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return messages ? ZABSM_NOT_EXIST : ZABSM_FAILED;
    // A larger offset would turn negative in the cast to off_t.
    if (offset > static_cast<unsigned long>(INT64_MAX) ||
        lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        if (messages)
            ZabCS_Msg(srvr, ZabMSGS_Row<115>, 'S', path.c_str(), 'I', 0, 'B', static_cast<int64_t>(offset),
                      'I', errno, 'S', kModule, 'I', __LINE__, 'V');
        return ZABSM_FAILED;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        if (messages) MsgPathErrno(srvr, ZabMSGS_Row<116>, path, errno, __LINE__);
        return ZABSM_FAILED;
    }
    const unsigned long size = static_cast<unsigned long>(st.st_size);
    unsigned long wanted = *length;
    // A length of 0 asks for the rest of the object. With 100 bytes, offset 40 gives 60 and offset
    // 100 gives 0, which succeeds as an empty last piece; offset 120 gives 1 and is refused.
    if (wanted == 0) wanted = offset <= size ? size - offset : 1;  // past the end: refused below
    // The first test has to come first: size - offset is unsigned and would wrap to a huge number
    // for an offset past the end.
    if (offset > size || wanted > size - offset) {
        if (messages)
            ZabCS_Msg(srvr, ZabMSGS_Row<117>, 'B', static_cast<int64_t>(offset), 'B',
                      static_cast<int64_t>(*length), 'S', path.c_str(), 'B', static_cast<int64_t>(size), 'S',
                      kModule, 'I', __LINE__, 'V');
        return ZABSM_FAILED;
    }
    // If the caller passes a buffer with objBufLen 0, only this limit applies, so that buffer must
    // hold the smaller of wanted and ZABSM_RETRIEVE_MAX.
    unsigned long chunk = std::min(wanted, ZABSM_RETRIEVE_MAX);
    // A caller's buffer of known size bounds the piece; the rest comes with the next call.
    if (*objBuf != nullptr && objBufLen > 0) chunk = std::min(chunk, objBufLen);
    bool allocated = false;
    // With no buffer given, one is allocated and on success belongs to the caller, who releases it
    // with free. An empty piece still gets one byte, because malloc(0) may return null and would
    // look like a lack of memory.
    if (*objBuf == nullptr) {
        *objBuf = static_cast<char*>(std::malloc(chunk > 0 ? chunk : 1));
        if (*objBuf == nullptr) {
            if (messages) MsgNoMemory(srvr, __LINE__);
            return ZABSM_FAILED;
        }
        allocated = true;
    }
    *length = chunk;
    unsigned long got = 0;
    while (got < chunk) {
        ssize_t n = read(f.fd, *objBuf + got, chunk - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // Only a buffer allocated by this call is released; the caller's own stays with the
            // caller.
            if (allocated) {
                std::free(*objBuf);
                *objBuf = nullptr;
            }
            if (messages) MsgPathErrno(srvr, ZabMSGS_Row<118>, path, err, __LINE__);
            return ZABSM_FAILED;
        }
        if (n == 0) break;  // the file shrank under us: a short read
        got += static_cast<unsigned long>(n);
    }
    *length = got;
    // The comparison is with the whole request, not with this piece. For 100 bytes and a 60-byte
    // buffer, the first call returns 60 with done 0, and a call at offset 60 returns 40 with done
    // 1. *length now holds the piece's size, so the caller must set it again, to the rest or to 0,
    // before the next call.
    if (got == wanted) *done = 1;
    return ZABSM_OKAY;
}

// ---- Helpers ----

int ZabCACHEPri_AssembleName(const char* group, const char* name, char* buffer, size_t bufLen) {
    if (group == nullptr || name == nullptr || buffer == nullptr) return ZABSM_FAILED;
    if (!ZabSTOREP_SafeName(group) || !ZabSTOREP_SafeName(name)) return ZABSM_FAILED;
    size_t n = std::strlen(name);
    // The last character of the name picks the directory: "AB1" goes to RES, "1AB" to DOC. The
    // index needs a name of at least one character. Changing this rule would make objects already
    // stored unreachable.
    const char* kind = name[n - 1] >= '0' && name[n - 1] <= '9' ? "RES" : "DOC";
    char part[kObjectPartSize];
    int len =
        std::snprintf(part, sizeof part, "%c%s%c%s%c%s%c%s", '/', "data", '/', group, '/', kind, '/', name);
    // The fixed parts and the NUL take 12 of the 64 bytes, which leaves 52 for group and name
    // together. A longer path is refused, not cut, and buffer stays untouched.
    if (len < 0 || static_cast<size_t>(len) >= sizeof part || static_cast<size_t>(len) >= bufLen)
        return ZABSM_FAILED;
    std::memcpy(buffer, part, static_cast<size_t>(len) + 1);
    return ZABSM_OKAY;
}

// Must directly follow the failed open, whose errno it and makeDirs test. Success means at least
// one directory was made, so trying the open again is worthwhile. errno is 0 afterwards if
// directories were attempted.
int ZabCACHEPri_MakeDirs(const char* pathname) {
    if (pathname == nullptr || errno != ENOENT) return ZABSM_FAILED;
    int made = makeDirs(pathname);
    errno = 0;
    return made > 0 ? ZABSM_OKAY : ZABSM_FAILED;
}

// Removes up to levels parent directories of filename, innermost first, and leaves filename itself
// alone. rmdir refuses a directory with entries, which ends the climb, so directories holding
// other objects stay. The result is 0, or that of the rmdir that failed.
int ZabCACHEPri_RemoveDirs(const char* filename, int levels) {
    if (filename == nullptr) return -1;
    std::string path(filename);
    int rc = 0;
    for (int i = 0; i < levels; ++i) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash < 2) break;  // never cut in the first two characters
        path.resize(slash);
        rc = rmdir(path.c_str());
        if (rc != 0) break;
    }
    return rc;
}

// ---- Start and stop ----

ZabSM ZabCACHE_Startup(ZabServer* srvr, ZabSMStartupHandle* startup, const char* srvrName) {
    if (startup == nullptr) return ZABSM_FAILED;
    try {
        std::string root = ChooseRoot(srvr, srvrName);
        // Without any root the objects would land in the file system's root directory.
        if (root.empty()) return ZABSM_FAILED;
        // The label is optional: root "/c" with label "V1" gives "/c/V1", without one the root
        // stays "/c".
        if (const char* label = ZabDBP_VolumeLabel(srvr)) {
            if (root.back() != '/') root += '/';
            root += label;
        }
        auto* h = static_cast<ZabCacheStartupHandle*>(std::calloc(1, sizeof(ZabCacheStartupHandle)));
        if (h != nullptr) h->cacheName = strdup(root.c_str());
        if (h == nullptr || h->cacheName == nullptr) {
            // In this branch the name was not allocated, so releasing the record is enough; free
            // accepts null.
            std::free(h);
            MsgNoMemory(srvr, __LINE__);
            return ZABSM_FAILED;
        }
        // The old record goes only after the new one is complete, so a failed restart keeps the
        // previous root. Handles that ZabCACHE_Init made from the old record must not be used
        // after this.
        if (startup->cacheHndl != nullptr) ZabCACHE_Shutdown(srvr, startup);
        startup->cacheHndl = h;
        return ZABSM_OKAY;
    } catch (const std::bad_alloc&) {
        MsgNoMemory(srvr, __LINE__);
        return ZABSM_FAILED;
    }
}

ZabSM ZabCACHE_Shutdown(ZabServer*, ZabSMStartupHandle* startup) {
    if (startup == nullptr || startup->cacheHndl == nullptr) return ZABSM_OKAY;
    std::free(startup->cacheHndl->cacheName);
    std::free(startup->cacheHndl);
    // Clearing the pointer lets a second shutdown succeed without freeing twice.
    startup->cacheHndl = nullptr;
    return ZABSM_OKAY;
}

ZabSM ZabCACHE_Init(ZabServer* srvr, ZabSMStartupHandle* startup, ZabSMInitHandle* init) {
    if (startup == nullptr || startup->cacheHndl == nullptr || init == nullptr) return ZABSM_FAILED;
    auto* h = static_cast<ZabCacheInitHandle*>(std::calloc(1, sizeof(ZabCacheInitHandle)));
    if (h == nullptr) {
        MsgNoMemory(srvr, __LINE__);
        return ZABSM_FAILED;
    }
    // The start-up record is borrowed, not copied. It has to outlive this handle, so ZabCACHE_Term
    // belongs before ZabCACHE_Shutdown.
    h->startup = startup->cacheHndl;
    // The slot is filled, not released first: the caller's record may come uninitialised.
    init->cacheHndl = h;
    return ZABSM_OKAY;
}

ZabSM ZabCACHE_Term(ZabServer*, ZabSMInitHandle* init) {
    if (init == nullptr) return ZABSM_OKAY;
    // Releases the handle alone; the start-up record it points to stays with its owner.
    std::free(init->cacheHndl);
    init->cacheHndl = nullptr;
    return ZABSM_OKAY;
}

// ---- Objects ----

ZabSM ZabCACHE_Store(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                     const char* objBuf, unsigned long objBufLen, ZabDateType, ZabDateType, ZabNid, ZabNid,
                     int) {
    try {
        std::string path;
        if (!ObjectPath(init, objGroup, objName, &path)) return ZABSM_FAILED;
        if (objBuf == nullptr && objBufLen > 0) return ZABSM_FAILED;
        const std::string temp = TempPath(path);
        Fd f;
        // O_EXCL makes an existing temporary name an error, so two stores cannot write into one
        // file. The first attempt assumes the directories exist, and they are created only after
        // it failed.
        f.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (f.fd < 0 && ZabCACHEPri_MakeDirs(temp.c_str()) == ZABSM_OKAY)
            f.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (f.fd < 0) {
            MsgPathErrno(srvr, ZabMSGS_Row<114>, path, errno, __LINE__);
            return ZABSM_FAILED;
        }
        // The order is write, sync, close, rename. Until the rename, readers find the old object
        // or none, and after it the complete new one. Each step runs only if err is still 0, so
        // the first failure is the one reported.
        int err = WriteAll(f.fd, objBuf, objBufLen);
        // Without this sync before the rename, a crash could leave the final name on a file whose
        // data never reached the disk.
        if (err == 0 && fsync(f.fd) != 0) err = errno;
        if (err == 0) {
            int fd = f.fd;
            // Cleared before the close so that the destructor does not close the same number
            // again, which another thread may have been given by then. close is checked because
            // some file systems report write errors only there.
            f.fd = -1;
            if (close(fd) != 0) err = errno;
        }
        if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
        if (err != 0) {
            MsgPathErrno(srvr, ZabMSGS_Row<119>, path, err, __LINE__);
            unlink(temp.c_str());
            // Three levels are the kind directory, the group and "data". Those left empty by the
            // failed store go, and the cache root stays.
            ZabCACHEPri_RemoveDirs(temp.c_str(), 3);
            return ZABSM_FAILED;
        }
        // The rename is durable once the directory entry is.
        Fd dir;
        dir.fd = open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The result is not checked, since the object already stands under its final name.
        if (dir.fd >= 0) fsync(dir.fd);
        return ZABSM_OKAY;
    } catch (const std::bad_alloc&) {
        MsgNoMemory(srvr, __LINE__);
        return ZABSM_FAILED;
    }
}

ZabSM ZabCACHE_Query(ZabServer*, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                     const char*, unsigned long, unsigned long, int* migrate) {
    try {
        std::string path;
        if (!ObjectPath(init, objGroup, objName, &path)) return ZABSM_FAILED;
        struct stat st;
        // Anything but a regular file, such as a directory of that name, is reported as not
        // existing.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ZABSM_NOT_EXIST;
        // The owner's write bit serves as the flag. ZabCACHE_Store creates files with 0660, which
        // gives 1 unless the umask or a later chmod took the bit away.
        if (migrate != nullptr) *migrate = (st.st_mode & S_IWUSR) != 0 ? 1 : 0;
        return ZABSM_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABSM_FAILED;
    }
}

ZabSM ZabCACHE_Retrieve(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                        const char*, char** objBuf, unsigned long objBufLen, unsigned long offset,
                        unsigned long* length, int* done) {
    // Cleared before the path is built, so a refused group or name does not leave an old value
    // behind.
    if (done != nullptr) *done = 0;
    try {
        std::string path;
        if (!ObjectPath(init, objGroup, objName, &path)) return ZABSM_FAILED;
        // The piece rules of ZabSTOREP_ReadObject apply unchanged, including its use of *length
        // for both the request and the result.
        return ZabSTOREP_ReadObject(srvr, path, ZabSTOREP_Report::kMessages, objBuf, objBufLen, offset,
                                    length, done);
    } catch (const std::bad_alloc&) {
        MsgNoMemory(srvr, __LINE__);
        return ZABSM_FAILED;
    }
}

ZabSM ZabCACHE_Delete(ZabServer*, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                      unsigned long* objNum) {
    if (objNum != nullptr) *objNum = 0;
    if (objName == nullptr) return ZABSM_FAILED;
    try {
        unsigned long removed = 0;
        size_t n = std::strlen(objName);
        bool ok = true;
        // A lone "*" has an empty prefix and matches the whole group.
        if (n > 0 && objName[n - 1] == '*') {
            // A pattern: every object of the group, of either kind, whose name begins with the prefix.
            std::string prefix(objName, n - 1);
            std::string probe;
            if (prefix.find('/') != std::string::npos || !ObjectPath(init, objGroup, "x", &probe))
                return ZABSM_FAILED;
            // The probe object serves only to get the checked group path: "/c/data/G/DOC/x" is cut
            // to "/c/data/G/DOC" and then to "/c/data/G/", to which each kind is added.
            std::string groupDir = probe.substr(0, probe.rfind('/'));
            groupDir.resize(groupDir.rfind('/') + 1);
            for (const char* kind : {"RES", "DOC"}) {
                std::string dirPath = groupDir + kind;
                DIR* d = opendir(dirPath.c_str());
                // A kind without a directory holds no objects, which is no error.
                if (d == nullptr) continue;
                while (struct dirent* e = readdir(d)) {
                    std::string_view name(e->d_name);
                    if (!ZabSTOREP_SafeName(name) || name.substr(0, prefix.size()) != prefix ||
                        name.substr(0, std::strlen(kTempPrefix)) == kTempPrefix)
                        continue;
                    struct stat st;
                    std::string file = dirPath + "/" + e->d_name;
                    // lstat does not follow symbolic links, so a link is skipped like a directory
                    // and only regular files are removed.
                    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                    // RemoveObject stands before the && so that it runs even after a failure: the
                    // remaining matches are still removed, and ok remembers that one was not.
                    ok = RemoveObject(file, &removed) && ok;
                }
                closedir(d);
            }
        } else {
            std::string path;
            if (!ObjectPath(init, objGroup, objName, &path)) return ZABSM_FAILED;
            ok = RemoveObject(path, &removed);
        }
        // The count is set even when some removals failed. Deleting a single missing object
        // returns ZABSM_OKAY with a count of 0.
        if (objNum != nullptr) *objNum = removed;
        return ok ? ZABSM_OKAY : ZABSM_FAILED;
    } catch (const std::bad_alloc&) {
        return ZABSM_FAILED;
    }
}

// ---- Not kept by the cache ----

ZabSM ZabCACHE_StoreAppend(ZabServer*, ZabSMInitHandle*, const char*, const char*, ZabDateType*, ZabDateType*,
                           ZabNid*, ZabNid*, unsigned long*) {
    // This entry and those after it refuse the call without writing to their output parameters, so
    // callers must test the result before reading any of them.
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_StoreAppendCommit(ZabServer*, ZabSMInitHandle*, const char*, unsigned long) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_Expire(ZabServer*, ZabSMInitHandle*, ZabDateType, int, int, char*, char*, ZabDateType*) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_ExpireCommit(ZabServer*, ZabSMInitHandle*) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_Migrate(ZabServer*, ZabSMInitHandle*, ZabDateType, char*, char*, ZabNid*, ZabNid*,
                       ZabDateType*) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_MigrateCommit(ZabServer*, ZabSMInitHandle*, const char*, const char*, ZabNid, ZabNid,
                             ZabDateType, int) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_Validate(ZabServer*, ZabSMInitHandle*, char*) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_ValidateFailed(ZabServer*, ZabSMInitHandle*, const char*) {
    return ZABSM_FAILED;
}
ZabSM ZabCACHE_Statistics(ZabServer*, ZabSMInitHandle*, int, int) {
    return ZABSM_FAILED;
}
