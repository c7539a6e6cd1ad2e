// The shared cache of conversion tables and the check every table passes before use. A table is
// read whole once, checked once, and then shared read-only by every converter that names it; the
// start-up handle's mutex guards the list and the use counts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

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
    // The nodes of the byte walk, checked a depth at a time over the whole image: valid[u] says
    // whether the node at unit u, with `depth` bytes still to read, and every node below it lie in
    // the file. One pass over the words per depth, however the nodes overlap or share.
    bool MbcsM2UOk() {
        unsigned max_depth = 0;
        for (size_t b = 0; b < 256; ++b) {
            uint16_t len = At16(kOffCodeLen + 2 * b);
            if (len == kNone) continue;
            if (len == 0 || len > kMaxCodeLen) return false;
            max_depth = std::max(max_depth, len - 1u);
        }
        if (max_depth == 0) return true;
        // Node numbers below 0xFFFF (which means none) whose header may lie in the file, and the
        // words that a node's slots can reach.
        const size_t units = std::min<size_t>(n_ / kRowUnit + 1, kNone);
        const size_t words = std::min<size_t>(n_, kNone * kRowUnit + kNodeHeader + 2 * size_t{kNone}) / 2;
        std::vector<uint8_t> valid(units);
        std::vector<uint32_t> bad(words + 1);  // bad[i]: words before word i that name no valid node
        for (unsigned depth = 1; depth <= max_depth; ++depth) {
            for (size_t u = 0; u < units; ++u) {
                const size_t off = u * kRowUnit;
                bool ok = off + kNodeHeader <= n_;
                if (ok) {
                    const size_t slots = At16(off);
                    ok = off + kNodeHeader + 2 * slots <= n_;
                    if (ok && depth > 1) {
                        const size_t first = (off + kNodeHeader) / 2;
                        ok = bad[first + slots] == bad[first];
                    }
                }
                valid[u] = ok;
            }
            for (size_t b = 0; b < 256; ++b) {
                if (At16(kOffCodeLen + 2 * b) != depth + 1) continue;
                const uint16_t node = At16(kOffM2U + 2 * b);
                if (node != kNone && (node >= units || !valid[node])) return false;
            }
            if (depth == max_depth) break;
            for (size_t i = 0; i < words; ++i) {
                const uint16_t w = At16(2 * i);
                const bool good = w == kNone || (w < units && valid[w]);
                bad[i + 1] = bad[i] + (good ? 0 : 1);
            }
        }
        return true;
    }

    const uint8_t* t_;
    size_t n_;
};

}  // namespace

int ybucCheckTable(const uint8_t* table, size_t size) {
    if (!table) return UC_BAD_TABLE;
    try {
        return TableChecker(table, size).Check() ? UC_OK : UC_BAD_TABLE;
    } catch (...) {  // no memory for the check's arrays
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
