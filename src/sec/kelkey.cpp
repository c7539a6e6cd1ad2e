// The installation key: made once per installation, read once per process, and used only through
// subkeys derived per label so that the uses cannot stand in for one another.
#include "kelkeyp.h"

#include "kelcfg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// A file descriptor closed at the end of its scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Key bytes wiped when they go out of scope.
struct Secret {
    uint8_t bytes[KELKEY_LEN] = {};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

enum class FileState { kRead, kMissing, kRefused };

std::string KeyPath(const std::string& dir) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + kKelKeyFileName;
}

bool ReadAll(int fd, uint8_t* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* buf, size_t len) {
    size_t put = 0;
    while (put < len) {
        ssize_t n = write(fd, buf + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

bool RandomBytes(uint8_t* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads the key file, refusing anything but a private regular file of the key's size. O_NOFOLLOW
// refuses a symbolic link; O_NONBLOCK keeps a FIFO planted there from blocking the open.
FileState ReadKeyFile(const std::string& path, uint8_t key[KELKEY_LEN]) {
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return errno == ENOENT ? FileState::kMissing : FileState::kRefused;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid != geteuid() || st.st_size != KELKEY_LEN)
        return FileState::kRefused;
    uint8_t extra;
    if (!ReadAll(fd.get(), key, KELKEY_LEN) || read(fd.get(), &extra, 1) != 0) {
        OPENSSL_cleanse(key, KELKEY_LEN);
        return FileState::kRefused;
    }
    return FileState::kRead;
}

// Makes a key file: the bytes go whole into a private temporary file of the same directory, which
// link(2) then puts into place only if no key file is there yet. Of two processes racing, one
// links and the other finds the winner's file, so both go on with the same key.
bool MakeKeyFile(const std::string& path) {
    std::string tmp = path + ".XXXXXX";
    int raw = mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (raw < 0) return false;
    bool ok;
    {
        Fd fd(raw);
        Secret fresh;
        ok = fchmod(fd.get(), 0600) == 0 && RandomBytes(fresh.bytes, KELKEY_LEN) &&
             WriteAll(fd.get(), fresh.bytes, KELKEY_LEN) && fsync(fd.get()) == 0;
    }
    if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    unlink(tmp.c_str());
    return ok;
}

// The process's key, read on first use under the lock.
struct ProcessKey {
    std::mutex lock;
    std::string dir;  // empty: the installation's configuration directory
    bool loaded = false;
    uint8_t key[KELKEY_LEN] = {};
};

ProcessKey& TheKey() {
    static ProcessKey k;
    return k;
}

std::string ConfigDir() {
    char path[4096];
    if (KelYB_GetConfigDir(path, sizeof path) <= 0) return std::string();
    return path;
}

// Copies the process's key into key, reading it first if needed.
bool GetKey(uint8_t key[KELKEY_LEN]) {
    ProcessKey& k = TheKey();
    std::lock_guard<std::mutex> hold(k.lock);
    if (!k.loaded) {
        std::string dir = k.dir.empty() ? ConfigDir() : k.dir;
        if (dir.empty() || KelKEYP_Load(dir, k.key) != KELKEY_OK) return false;
        k.loaded = true;
    }
    std::memcpy(key, k.key, KELKEY_LEN);
    return true;
}

bool Hmac(const uint8_t* key, const void* msg, size_t len, uint8_t out[KELKEY_MAC_LEN]) {
    static const uint8_t kNone = 0;
    unsigned int out_len = 0;
    const uint8_t* data = len == 0 ? &kNone : static_cast<const uint8_t*>(msg);
    return HMAC(EVP_sha256(), key, KELKEY_LEN, data, len, out, &out_len) != nullptr &&
           out_len == KELKEY_MAC_LEN;
}

int Subkey(const char* label, uint8_t subkey[KELKEY_LEN]) {
    Secret key;
    if (!GetKey(key.bytes)) return KELKEY_ERR_NOKEY;
    if (!Hmac(key.bytes, label, std::strlen(label), subkey)) return KELKEY_ERR_MAC;
    return KELKEY_OK;
}

}  // namespace

int KelKEYP_Load(const std::string& dir, uint8_t key[KELKEY_LEN]) {
    const std::string path = KeyPath(dir);
    // A missing file is made and then read back like any other; a file that vanishes again at
    // once is given a few more tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (ReadKeyFile(path, key)) {
            case FileState::kRead:
                return KELKEY_OK;
            case FileState::kRefused:
                return KELKEY_ERR_NOKEY;
            case FileState::kMissing:
                if (!MakeKeyFile(path)) return KELKEY_ERR_NOKEY;
                break;
        }
    }
    return KELKEY_ERR_NOKEY;
}

void KelKEYP_SetDir(const std::string& dir) {
    ProcessKey& k = TheKey();
    std::lock_guard<std::mutex> hold(k.lock);
    k.dir = dir;
    k.loaded = false;
    OPENSSL_cleanse(k.key, sizeof k.key);
}

extern "C" int KelKEY_Subkey(const char* label, uint8_t subkey[KELKEY_LEN]) {
    if (label == nullptr || *label == '\0' || subkey == nullptr) return KELKEY_ERR_ARG;
    return Subkey(label, subkey);
}

extern "C" int KelKEY_Mac(const char* label, const void* msg, size_t len, uint8_t mac[KELKEY_MAC_LEN]) {
    if (label == nullptr || *label == '\0' || mac == nullptr || (msg == nullptr && len != 0))
        return KELKEY_ERR_ARG;
    Secret subkey;
    int rc = Subkey(label, subkey.bytes);
    if (rc != KELKEY_OK) return rc;
    return Hmac(subkey.bytes, msg, len, mac) ? KELKEY_OK : KELKEY_ERR_MAC;
}

extern "C" int KelKEY_Equal(const uint8_t* a, const uint8_t* b, size_t len) {
    if (a == nullptr || b == nullptr) return 0;
    return CRYPTO_memcmp(a, b, len) == 0 ? 1 : 0;
}
