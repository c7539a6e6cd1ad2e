// Named queries of a local server: saved searches of a folder, kept below [PATHS] KEL in one list
// file (namedq.ndq) and one record file per query (vyr%05d.ndq):
//
//   0 total u32 (78 + text length)   4 owner u32   8 folder u32   12 name[61]
//   73 text length with its NUL u32  77 criteria text, NUL          numbers little-endian
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelbytes.h"
#include "keldbstorep.h"

namespace {

// The text starts right after its four-byte length at 73, so 73 + 4 = 77.
constexpr size_t kTextOffset = 77;
// The 77 bytes in front of the text plus its closing NUL; a record with empty text is exactly this
// long.
constexpr size_t kRecordOverhead = 78;
// Counted without the NUL, so the stored length field may reach 32701. Add and ReadRecord must use
// the same limit, or saved queries could not be read back.
constexpr size_t kTextMax = 32700;
constexpr const char* kList = "namedq.ndq";

// The process-wide walk of the query: the folder's query numbers and the next position.
struct Walk {
    std::string dir;
    // Taken once when the walk starts, so queries added later are not part of it. The FILE entry
    // of each number is looked up only when its turn comes.
    std::vector<ZabIdLong> numbers;
    ZabFid fid = 0;  // the folder walked: a record of another folder is a broken one
    size_t next = 0;
    // Keeps a null ugids (no filter) apart from an empty one, which still filters.
    bool filtered = false;
    std::string ugids;
};
Walk g_walk;

// The prefix keeps query sections apart from folder sections, which are bare decimal numbers;
// ListedFolders relies on "NDQ_12" not parsing as an id.
std::string NdqSection(ZabIdLong n) {
    return "NDQ_" + std::to_string(n);
}

bool WriteValue(const std::string& section, const char* key, const char* value, const std::string& file) {
    return ZabPROF_WritePrivateProfileString(section.c_str(), key, value, file.c_str()) == 0;
}

// Expects text of at most kTextMax bytes, which Add checks first. The text "abc" gives an 81-byte
// record: total 81, text length 4, text at 77 to 79 and the NUL at 80.
std::string EncodeRecord(const ZabNamedQuery& nq, const std::string& text) {
    // The zero fill supplies the padding of a short name and the NUL after the text, so the copies
    // below leave both out.
    std::string rec(kRecordOverhead + text.size(), '\0');
    char* p = rec.data();
    kelbytes::StoreLE32(static_cast<uint32_t>(rec.size()), p);
    kelbytes::StoreLE32(static_cast<uint32_t>(nq.id), p + 4);
    kelbytes::StoreLE32(static_cast<uint32_t>(nq.fid), p + 8);
    std::memcpy(p + 12, nq.name, strnlen(nq.name, sizeof nq.name));
    kelbytes::StoreLE32(static_cast<uint32_t>(text.size() + 1), p + 73);
    std::memcpy(p + kTextOffset, text.data(), text.size());
    return rec;
}

// Reads one record file into nq (buf a new block): false for a file that cannot be read or whose
// lengths do not hold together.
bool ReadRecord(const std::string& path, ZabNamedQuery* nq) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The largest valid record is 78 + 32700 = 32778 bytes, so the buffer always holds one whole.
    std::string bytes(kRecordOverhead + kTextMax + 1, '\0');
    size_t got = 0;
    // A read may deliver less than asked, so it repeats until end of file or a full buffer. An
    // error also ends the loop, and the length checks then judge what arrived.
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < kRecordOverhead) return false;
    const char* p = bytes.data();
    size_t total = kelbytes::LoadLE32(p);
    size_t textLen = kelbytes::LoadLE32(p + 73);
    // For the text "abc", total is 81 and 77 + 4 = 81 passes, while a text length of 5 would reach
    // 82 and fail. Bytes after total are tolerated. These checks must precede the allocation and
    // copy, which trust textLen.
    if (total > got || textLen < 1 || textLen > kTextMax + 1 || kTextOffset + textLen > total) return false;
    nq->id = static_cast<ZabId>(kelbytes::LoadLE32(p + 4));
    nq->fid = static_cast<ZabFid>(kelbytes::LoadLE32(p + 8));
    std::memcpy(nq->name, p + 12, sizeof nq->name);
    // The bytes come from a file and may hold no NUL, so the last one is forced; the text gets the
    // same below.
    nq->name[sizeof nq->name - 1] = '\0';
    // On success the block belongs to the caller, who releases it with free. On a false return id,
    // fid and name may already be overwritten.
    nq->buf = static_cast<char*>(std::malloc(textLen));
    if (nq->buf == nullptr) return false;
    std::memcpy(nq->buf, p + kTextOffset, textLen);
    nq->buf[textLen - 1] = '\0';
    return true;
}

// The folders that have a list: the decimal sections of the list file.
std::vector<ZabIdLong> ListedFolders(const std::string& list) {
    // Scans the file itself because the folder numbers are not known beforehand. "[12]" yields 12;
    // "[NAMED_QUERIES]" and "[NDQ_7]" do not parse and are passed over. A list that cannot be
    // opened yields no folders.
    std::vector<ZabIdLong> fids;
    FILE* f = std::fopen(list.c_str(), "r");
    if (f == nullptr) return fids;
    char line[ZABPROF_LINE_SIZE];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] != '[') continue;
        char* end = std::strchr(line, ']');
        if (end == nullptr) continue;
        ZabIdLong fid;
        if (ZabDBP_ParseId(std::string_view(line + 1, static_cast<size_t>(end - line - 1)), &fid) && fid != 0)
            fids.push_back(fid);
    }
    std::fclose(f);
    return fids;
}

// Removes the matching queries of one folder's list; false when a write fails.
bool DeleteInFolder(const std::string& dir, const std::string& list, ZabIdLong fid, ZabId ugid,
                    const char* name) {
    const std::string section = std::to_string(fid);
    // Rebuilds the list from the members that stay, in their old order: "3,7,9" with 7 matching
    // becomes "3,9". The caller must hold the table lock, since the list is read here and written
    // back at the end.
    std::string kept;
    for (const std::string& m : ZabDBP_SplitList(ZabDBP_GetValue(section.c_str(), "NAMEDQ", list.c_str()))) {
        ZabIdLong n;
        bool match = false;
        // A member that is no number cannot be matched and is kept as it stands.
        if (ZabDBP_ParseId(m, &n)) {
            const std::string ndq = NdqSection(n);
            std::string qname = ZabDBP_GetValue(ndq.c_str(), "NAME", list.c_str());
            ZabIdLong owner = -1;
            bool ownerOk = ZabDBP_ParseId(ZabDBP_GetValue(ndq.c_str(), "UGID", list.c_str()), &owner);
            bool nameMatch = name == nullptr || strcasecmp(qname.c_str(), name) == 0;
            // Without a name, owner 0 means every owner (a folder going away).
            bool ownerMatch = (name == nullptr && ugid == 0) || (ownerOk && owner == ugid);
            match = nameMatch && ownerMatch;
            if (match) {
                std::string file = ZabDBP_GetValue(ndq.c_str(), "FILE", list.c_str());
                // The file name comes from the list, so it is joined to the directory only if it
                // passes the name check. The result of unlink is ignored, so a record file already
                // gone does not stop its entry from being removed.
                if (ZabSTOREP_SafeName(file)) unlink((dir + "/" + file).c_str());
                if (ZabPROF_WritePrivateProfileString(ndq.c_str(), nullptr, nullptr, list.c_str()) != 0)
                    return false;
            }
        }
        if (!match) kept += (kept.empty() ? "" : ",") + m;
    }
    // A folder without queries loses its section instead of keeping an empty list, so a later
    // delete for it reports ZABCS_NOT_EXIST.
    if (kept.empty()) return WriteValue(section, nullptr, nullptr, list);
    return WriteValue(section, "NAMEDQ", kept.c_str(), list);
}

}  // namespace

// Stores the record file completely before any list entry names it, so a reader following the list
// does not meet a half-written record.
ZabCS ZabDB_NamedQueryAdd(ZabServer* srvr, ZabNamedQuery* nq) {
    if (nq == nullptr) return ZABCS_FAILED;
    try {
        std::string text = nq->buf != nullptr ? nq->buf : "";
        if (text.size() > kTextMax) return ZABCS_FAILED;
        // The name may fill its array without a NUL, hence the bounded length.
        std::string name(nq->name, strnlen(nq->name, sizeof nq->name));
        std::string dir;
        if (ZabSTOREP_KelDir(srvr, "query", &dir) != ZABCS_OKAY) return ZABCS_FAILED;
        const std::string list = dir + "/" + kList;
        // Held from reading the counter to the last list write; otherwise two processes could
        // overwrite each other's counter or member list.
        ZabDBP_TableLock lock(list.c_str());
        if (!lock.held()) return ZABCS_FAILED;

        // The counter holds the last query number given out; a missing one counts as 0.
        ZabIdLong c = 0;
        std::string v = ZabDBP_GetValue("NAMED_QUERIES", "NAMEDQ", list.c_str());
        if (!v.empty() && (!ZabDBP_ParseId(v, &c) || c < 0)) return ZABCS_FAILED;
        std::string file, path;
        int fd = -1;
        // The file carries the counter's old value and the query the next one: with counter 7,
        // vyr00007.ndq becomes query 8. O_EXCL makes an existing file fail with EEXIST, and the
        // next number is tried, here vyr00008.ndq for query 9.
        while (fd < 0) {
            // 99999 is the last number that fits the five digits of the file name.
            if (c > 99999) return ZABCS_FAILED;
            char buf[32];
            std::snprintf(buf, sizeof buf, "vyr%05ld.ndq", static_cast<long>(c));
            ++c;
            file = buf;
            path = dir + "/" + file;
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
            if (fd < 0 && errno != EEXIST) return ZABCS_FAILED;
        }
        const ZabIdLong n = c;
        const std::string rec = EncodeRecord(*nq, text);
        size_t done = 0;
        while (done < rec.size()) {
            ssize_t w = write(fd, rec.data() + done, rec.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        // The data must have reached the disk before the list refers to it; a failing close counts
        // as a failed write too.
        bool ok = done == rec.size() && fsync(fd) == 0;
        if (close(fd) != 0) ok = false;
        if (!ok) {
            unlink(path.c_str());
            return ZABCS_FAILED;
        }
        const std::string folder = std::to_string(static_cast<long>(nq->fid));
        std::string members = ZabDBP_GetValue(folder.c_str(), "NAMEDQ", list.c_str());
        members += (members.empty() ? "" : ",") + std::to_string(n);
        const std::string ndq = NdqSection(n);
        // The counter is written first, so if a later write fails the number is spent and not
        // given out again.
        if (!WriteValue("NAMED_QUERIES", "NAMEDQ", std::to_string(n).c_str(), list) ||
            !WriteValue(folder, "NAMEDQ", members.c_str(), list) ||
            !WriteValue(ndq, "NAME", name.c_str(), list) ||
            !WriteValue(ndq, "UGID", std::to_string(static_cast<long>(nq->id)).c_str(), list) ||
            !WriteValue(ndq, "FILE", file.c_str(), list))
            return ZABCS_FAILED;
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

// fid 0 stands for every listed folder and a null name for every name; ugid 0 means every owner
// only together with a null name. A listed folder in which nothing matches still gives ZABCS_OKAY.
ZabCS ZabDB_NamedQueryDelete(ZabServer* srvr, ZabId ugid, ZabFid fid, const char* name) {
    try {
        std::string dir;
        if (ZabSTOREP_KelDir(srvr, "query", &dir, false) != ZABCS_OKAY) return ZABCS_NOT_EXIST;
        const std::string list = dir + "/" + kList;
        struct stat st;
        if (stat(list.c_str(), &st) != 0) return ZABCS_NOT_EXIST;
        ZabDBP_TableLock lock(list.c_str());
        if (!lock.held()) return ZABCS_FAILED;
        std::vector<ZabIdLong> folders;
        if (fid != 0) {
            if (ZabDBP_GetValue(std::to_string(static_cast<long>(fid)).c_str(), "NAMEDQ", list.c_str())
                    .empty())
                return ZABCS_NOT_EXIST;
            folders.push_back(fid);
        } else {
            // Collected in full before the first deletion, because DeleteInFolder rewrites the
            // file being scanned.
            folders = ListedFolders(list);
            if (folders.empty()) return ZABCS_NOT_EXIST;
        }
        for (ZabIdLong f : folders)
            if (!DeleteInFolder(dir, list, f, ugid, name)) return ZABCS_FAILED;
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

// A nonzero fid starts a new walk and returns its first row; fid 0 continues the current one. All
// callers in the process share one walk, so starting a second ends the first.
ZabCS ZabDB_NamedQueryQuery(ZabServer* srvr, ZabFid fid, const char* ugids, ZabNamedQuery* nq) {
    if (nq == nullptr) return ZABCS_FAILED;
    // Cleared without being freed: the caller must have released the previous row's text before
    // reusing nq.
    nq->buf = nullptr;
    try {
        if (fid != 0) {
            // Reset before anything can fail, so a next call after a folder that has no list finds
            // an empty walk and gets ZABCS_NOT_EXIST.
            g_walk = Walk{};
            std::string dir;
            if (ZabSTOREP_KelDir(srvr, "query", &dir, false) != ZABCS_OKAY) return ZABCS_NOT_EXIST;
            const std::string list = dir + "/" + kList;
            std::string members =
                ZabDBP_GetValue(std::to_string(static_cast<long>(fid)).c_str(), "NAMEDQ", list.c_str());
            if (members.empty()) return ZABCS_NOT_EXIST;
            for (const std::string& m : ZabDBP_SplitList(members)) {
                ZabIdLong n;
                if (!ZabDBP_ParseId(m, &n)) return ZABCS_FAILED;
                g_walk.numbers.push_back(n);
            }
            g_walk.dir = dir;
            g_walk.fid = fid;
            g_walk.filtered = ugids != nullptr;
            if (ugids != nullptr) g_walk.ugids = ugids;
        }
        const std::string list = g_walk.dir + "/" + kList;
        while (g_walk.next < g_walk.numbers.size()) {
            // The position moves on before the record is read, so after a failure the next call
            // continues with the following query.
            const std::string ndq = NdqSection(g_walk.numbers[g_walk.next++]);
            std::string file = ZabDBP_GetValue(ndq.c_str(), "FILE", list.c_str());
            if (!ZabSTOREP_SafeName(file) || !ReadRecord(g_walk.dir + "/" + file, nq)) {
                nq->buf = nullptr;
                return ZABCS_FAILED;
            }
            if (nq->fid != g_walk.fid) {
                std::free(nq->buf);
                nq->buf = nullptr;
                return ZABCS_FAILED;
            }
            // Visibility is judged by the owner in the record itself, whereas deletion compares
            // the UGID entry of the list. Rows not visible are released and skipped within the
            // same call.
            if (!g_walk.filtered || ZabSTOREP_OwnerVisible(nq->id, g_walk.ugids.c_str())) return ZABCS_OKAY;
            std::free(nq->buf);
            nq->buf = nullptr;
        }
        g_walk = Walk{};
        return ZABCS_NOT_EXIST;
    } catch (const std::bad_alloc&) {
        // buf is either null or the block of the row in hand, so freeing it is valid at any point
        // of the throw.
        std::free(nq->buf);
        nq->buf = nullptr;
        return ZABCS_MEMORY;
    }
}

// The null ugids does not lift the filter: with fid 0 the one stored at the start of the walk
// applies.
ZabCS ZabDB_NamedQueryQueryNext(ZabServer* srvr, ZabNamedQuery* nq) {
    return ZabDB_NamedQueryQuery(srvr, 0, nullptr, nq);
}

ZabCS ZabDB_NamedQueryUpdate(ZabServer* srvr, ZabNamedQuery* nq) {
    if (nq == nullptr) return ZABCS_FAILED;
    std::string name(nq->name, strnlen(nq->name, sizeof nq->name));
    // Owner, folder and name pick the query to replace, and Add then stores it under a new number
    // and file. If the folder has no list, the delete's ZABCS_NOT_EXIST is returned and nothing is
    // added.
    ZabCS rc = ZabDB_NamedQueryDelete(srvr, nq->id, nq->fid, name.c_str());
    return rc != ZABCS_OKAY ? rc : ZabDB_NamedQueryAdd(srvr, nq);
}
