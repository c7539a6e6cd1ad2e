// The shared cache of conversion tables and the check every table passes before use. A table is
// read whole once, checked once, and then shared read-only by every converter that names it; the
// start-up handle's mutex guards the list and the use counts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <sys/stat.h>

#include "kelos.h"
#include "ybiconvp.h"
#include "ybucfmt.h"

using namespace ybuc;

namespace {

// Longest code-set name that still leaves room for the directory part of a path.
constexpr size_t kMaxNameLen = 4085;

class CacheLock {
  public:
    explicit CacheLock(void* m) : m_(m) {
        if (m_) ZabOS_WaitForMutex(m_);
    }
    ~CacheLock() {
        if (m_) ZabOS_ReleaseMutex(m_);
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

  private:
    void* m_;
};

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Checker over one table image: every offset it follows is proved in bounds here, so the
// conversion loops can index without further checks.
class TableChecker {
  public:
    TableChecker(const uint8_t* t, size_t n) : t_(t), n_(n) {}

    bool Check() {
        if (n_ < kHeaderSize || GetLE32(t_ + kOffSize) != n_) return false;
        if (GetLE16(t_ + kOffBom) != kBom || t_[kOffVersion] != kVersion || t_[kOffRelease] != kRelease)
            return false;
        if (!memchr(t_ + kOffSubchar, 0, kSubcharField)) return false;
        switch (GetLE16(t_ + kOffClass)) {
            case kClassSbcs:
                return n_ >= kMinSizeSbcs && RowsOk(kOffU2M, kSbcsRowSize);
            case kClassDbcs:
                return n_ >= kMinSizeDbcs && RowsOk(kOffU2M, kDbcsRowSize) && DbcsM2UOk();
            case kClassMbcs:
                return n_ >= kMinSizeDbcs && MbcsU2MOk() && MbcsM2UOk();
            case kClassStateful:
                return n_ >= kMinSizeStateful && RowsOk(kOffU2M, kDbcsRowSize) && StatefulM2UOk();
            default:
                return false;
        }
    }

  private:
    uint16_t At16(size_t off) const { return GetLE16(t_ + off); }
    bool RowOk(uint16_t row, size_t row_size) const {
        return static_cast<size_t>(row) * kRowUnit + row_size <= n_;
    }
    // All 256 entries of a row-offset array name rows of row_size bytes in the file.
    bool RowsOk(size_t array_off, size_t row_size) const {
        for (size_t i = 0; i < 256; ++i)
            if (!RowOk(At16(array_off + 2 * i), row_size)) return false;
        return true;
    }
    bool DbcsM2UOk() const {
        if (!RowOk(At16(kOffM2U), kDbcsRowSize)) return false;
        for (size_t b = 0; b < 256; ++b) {
            uint16_t len = At16(kOffCodeLen + 2 * b);
            if (len != 1 && len != 2) return false;
            uint16_t row = At16(kOffM2U + 2 * b);
            if (len == 2 && row != kNone && !RowOk(row, kDbcsRowSize)) return false;
        }
        return true;
    }
    bool StatefulM2UOk() const {
        if (!RowOk(At16(kOffM2U), kDbcsRowSize)) return false;
        for (size_t b = 1; b < 256; ++b) {
            uint16_t row = At16(kOffM2U + 2 * b);
            if (row != kNone && !RowOk(row, kDbcsRowSize)) return false;
        }
        return true;
    }
    bool StemOk(uint16_t index) const {
        size_t off = kOffStems + static_cast<size_t>(index) * kStemSize;
        return off + kStemSize <= n_ && At16(off + kStemBytes) <= kStemBytes;
    }
    bool MbcsU2MOk() const {
        std::set<uint16_t> seen;
        for (size_t i = 0; i < 256; ++i) {
            uint16_t row = At16(kOffU2M + 2 * i);
            if (!RowOk(row, kMbcsU2MRowSize)) return false;
            if (!seen.insert(row).second) continue;
            const size_t base = static_cast<size_t>(row) * kRowUnit;
            for (size_t k = 0; k < 256; ++k) {
                uint16_t stem = At16(base + 4 * k);
                uint16_t code = At16(base + 4 * k + 2);
                if (code >= 0x100 && stem != kNone && !StemOk(stem)) return false;
            }
        }
        return true;
    }
    // A node reached with `depth` bytes still to read: its slots are values at depth 1 and nodes
    // below that. Shared nodes are checked once per depth.
    bool NodeOk(uint16_t node, unsigned depth) {
        if (node == kNone) return true;
        if (!visited_.insert({node, depth}).second) return true;
        const size_t off = static_cast<size_t>(node) * kRowUnit;
        if (off + kNodeHeader > n_) return false;
        const uint16_t slots = At16(off);
        if (off + kNodeHeader + 2 * static_cast<size_t>(slots) > n_) return false;
        if (depth == 1) return true;
        for (size_t s = 0; s < slots; ++s)
            if (!NodeOk(At16(off + kNodeHeader + 2 * s), depth - 1)) return false;
        return true;
    }
    bool MbcsM2UOk() {
        for (size_t b = 0; b < 256; ++b) {
            uint16_t len = At16(kOffCodeLen + 2 * b);
            if (len == kNone) continue;
            if (len == 0 || len > kMaxCodeLen) return false;
            if (len > 1 && !NodeOk(At16(kOffM2U + 2 * b), len - 1u)) return false;
        }
        return true;
    }

    const uint8_t* t_;
    size_t n_;
    std::set<std::pair<uint16_t, unsigned>> visited_;
};

}  // namespace

int ybucCheckTable(const uint8_t* table, size_t size) {
    if (!table) return UC_BAD_TABLE;
    try {
        return TableChecker(table, size).Check() ? UC_OK : UC_BAD_TABLE;
    } catch (...) {  // the node memo could not grow
        return UC_NO_MEMORY;
    }
}

int getTableName(ZabIconvStartupHandlePri* pri, const char* cs_name, char* table_name, size_t size) {
    if (!pri || !cs_name || !*cs_name) {
        errno = EINVAL;
        return UC_FAILED;
    }
    // The name becomes a file name below the table directory and must not leave it.
    if (strchr(cs_name, '/') || strstr(cs_name, "..")) {
        errno = EINVAL;
        return UC_NO_FILE;
    }
    if (strlen(cs_name) >= kMaxNameLen) {
        errno = E2BIG;
        return UC_NO_MEMORY;
    }
    const char* dir = pri->locale_dir[0] ? pri->locale_dir : ".";
    int n = snprintf(table_name, size, "%s/uconvtab/%s", dir, cs_name);
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= ZABICONV_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return UC_FAILED;
    }
    struct stat st;
    if (ZabOS_stat(table_name, &st) != 0) {
        errno = EINVAL;
        return UC_NO_FILE;
    }
    return UC_OK;
}

int getUcTable(ZabIconvStartupHandlePri* pri, const char* table_name, _uc_table_rec** uc_table) {
    *uc_table = nullptr;
    CacheLock lock(pri->mutex);
    for (_uc_table_rec* e = pri->_uc_table_anchor; e; e = e->next) {
        if (strcmp(e->name, table_name) == 0) {
            ++e->used_count;
            *uc_table = e;
            return UC_OK;
        }
    }

    std::unique_ptr<FILE, FileCloser> f(fopen(table_name, "rb"));
    if (!f) {
        if (errno != EMFILE && errno != ENFILE && errno != ENOMEM) errno = EINVAL;
        return UC_NO_FILE;
    }
    struct stat st;
    uint8_t header[kHeaderSize];
    if (ZabOS_fstat(fileno(f.get()), &st) != 0 || fread(header, 1, sizeof header, f.get()) != sizeof header) {
        errno = EINVAL;
        return UC_NO_FILE;
    }
    const size_t size = GetLE32(header + kOffSize);
    if (static_cast<uint64_t>(st.st_size) != size) {  // a cut or padded file is damaged
        errno = EINVAL;
        return UC_BAD_TABLE;
    }
    const size_t name_len = strlen(table_name);
    // One block: the entry, the file image, the path.
    auto* block = static_cast<uint8_t*>(malloc(sizeof(_uc_table_rec) + size + name_len + 1));
    if (!block) {
        errno = ENOMEM;
        return UC_NO_MEMORY;
    }
    auto* entry = reinterpret_cast<_uc_table_rec*>(block);
    entry->table = block + sizeof(_uc_table_rec);
    entry->name = reinterpret_cast<char*>(entry->table + size);
    memcpy(entry->name, table_name, name_len + 1);
    if (fseek(f.get(), 0, SEEK_SET) != 0 || fread(entry->table, 1, size, f.get()) != size) {
        free(block);
        errno = EINVAL;
        return UC_NO_FILE;
    }
    int rc = ybucCheckTable(entry->table, size);
    if (rc != UC_OK) {
        free(block);
        errno = rc == UC_NO_MEMORY ? ENOMEM : EINVAL;
        return rc;
    }
    entry->size = size;
    entry->used_count = 1;
    entry->anchor = &pri->_uc_table_anchor;
    if (pri->_uc_table_anchor) {
        entry->next = pri->_uc_table_anchor->next;
        pri->_uc_table_anchor->next = entry;
    } else {
        entry->next = nullptr;
        pri->_uc_table_anchor = entry;
    }
    *uc_table = entry;
    return UC_OK;
}

int freeUcTable(ZabIconvStartupHandlePri* pri, _uc_table_rec* uc_table) {
    CacheLock lock(pri->mutex);
    for (_uc_table_rec** link = &pri->_uc_table_anchor; *link; link = &(*link)->next) {
        if (*link != uc_table) continue;
        if (--uc_table->used_count == 0) {
            *link = uc_table->next;
            free(uc_table);
        }
        return UC_OK;
    }
    errno = EBADF;
    return UC_BAD_HANDLE;
}
