// Notes of documents of a local server: the read-only notes that come with the archive (ann.tbl and
// the tree's note/ directory) and the writable ones added through this system (note.tbl and record
// files below [PATHS] KEL). Both are keyed by the document's lookup id and share one record format:
//
//   0 total u32 (92 + text length)   4 owner u32      8 userid[21]       29 type u32
//   33 time stamp 64-bit             41 page u32      45 x_off i32       49 y_off i32
//   53 reserved[32]                  85 text length with its NUL u32     89 text, NUL
//   last 2 bytes: deleted u16 (0 live, 1 deleted)            numbers little-endian
//
// Also the directory below [PATHS] KEL and the caller's id list, which the named queries share.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelbytes.h"
#include "keldbstorep.h"

namespace {

constexpr size_t kTextOffset = 89;         // first byte of the text
constexpr size_t kRecordOverhead = 92;     // a record's bytes besides the text's characters
constexpr size_t kTextMax = 32700;         // longest note text, NUL not counted
constexpr off_t kRecordFileMax = 1 << 28;  // a record file larger than this is broken

// The process-wide walk of the note query.
struct Walk {
    long annRemote = 0;  // read-only notes of the document still to walk
    long annLocal = 0;   // writable notes
    long annCnt = 0;     // index of the next record in the current file
    std::string annRemoteFile, annLocalFile;
    std::string docId;
    bool filtered = false;  // the walk shows private notes only to the ids of ugids
    std::string ugids;
};
Walk g_walk;

void ResetWalk() {
    g_walk = Walk{};
}

// One record's place in its file.
struct Record {
    size_t off;
    size_t total;
};

// A whole file into *bytes: false when it cannot be opened or read, or is implausibly large.
bool ReadWhole(const std::string& path, std::string* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size <= kRecordFileMax;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes->resize(got);
    }
    close(fd);
    return ok;
}

// The place of record index in the file's bytes: false when a total length before or at it does not
// fit what remains of the file (a broken file).
bool FindRecord(const std::string& bytes, long index, Record* rec) {
    size_t off = 0;
    for (long i = 0;; ++i) {
        if (bytes.size() - off < 4) return false;
        size_t total = kelbytes::LoadLE32(bytes.data() + off);
        if (total < kRecordOverhead || total > bytes.size() - off) return false;
        if (i == index) {
            *rec = {off, total};
            return true;
        }
        off += total;
    }
}

// Decodes the record at rec into *ann and its text into *text. The text length is checked against
// the record and the longest text: false for a record that does not hold together.
bool DecodeRecord(const std::string& bytes, const Record& rec, ZabAnn* ann, std::string* text,
                  bool* deleted) {
    const char* p = bytes.data() + rec.off;
    size_t textLen = kelbytes::LoadLE32(p + 85);
    if (textLen < 1 || textLen > kTextMax + 1 || kTextOffset + textLen + 2 > rec.total) return false;
    ann->id = static_cast<ZabId>(kelbytes::LoadLE32(p + 4));
    std::memcpy(ann->userid, p + 8, sizeof ann->userid);
    ann->userid[sizeof ann->userid - 1] = '\0';
    ann->type = kelbytes::LoadLE32(p + 29);
    ann->time_stamp = static_cast<ZabDateType>(kelbytes::LoadLE64(p + 33));
    ann->page = kelbytes::LoadLE32(p + 41);
    ann->x_off = static_cast<int32_t>(kelbytes::LoadLE32(p + 45));
    ann->y_off = static_cast<int32_t>(kelbytes::LoadLE32(p + 49));
    std::memcpy(ann->reserved, p + 53, sizeof ann->reserved);
    text->assign(p + kTextOffset, strnlen(p + kTextOffset, textLen));
    *deleted = kelbytes::LoadLE16(p + rec.total - 2) != 0;
    return true;
}

std::string EncodeRecord(const ZabAnn& ann, const std::string& text) {
    std::string rec(kRecordOverhead + text.size(), '\0');
    char* p = rec.data();
    kelbytes::StoreLE32(static_cast<uint32_t>(rec.size()), p);
    kelbytes::StoreLE32(static_cast<uint32_t>(ann.id), p + 4);
    std::memcpy(p + 8, ann.userid, strnlen(ann.userid, sizeof ann.userid));
    kelbytes::StoreLE32(ann.type, p + 29);
    kelbytes::StoreLE64(static_cast<uint64_t>(ann.time_stamp), p + 33);
    kelbytes::StoreLE32(ann.page, p + 41);
    kelbytes::StoreLE32(static_cast<uint32_t>(ann.x_off), p + 45);
    kelbytes::StoreLE32(static_cast<uint32_t>(ann.y_off), p + 49);
    std::memcpy(p + 53, ann.reserved, sizeof ann.reserved);
    kelbytes::StoreLE32(static_cast<uint32_t>(text.size() + 1), p + 85);
    std::memcpy(p + kTextOffset, text.data(), text.size());
    return rec;  // the NUL and the deleted field are already 0
}

// A count of the index: missing or empty is 0; false for anything but a number from 0.
bool ReadCount(const char* section, const char* key, const std::string& file, long* n) {
    std::string v = ZabDBP_GetValue(section, key, file.c_str());
    ZabIdLong id = 0;
    if (v.empty()) {
        *n = 0;
        return true;
    }
    if (!ZabDBP_ParseId(v, &id) || id < 0) return false;
    *n = id;
    return true;
}

bool WriteValue(const char* section, const char* key, const std::string& value, const std::string& file) {
    return ZabPROF_WritePrivateProfileString(section, key, value.c_str(), file.c_str()) == 0;
}

// The document's lookup id into *id: 0, or the code of building it.
ZabCS LookupId(ZabServer* srvr, ZabAgid agid, const ZabDocHandle* h, std::string* id) {
    if (h == nullptr) return ZABCS_FAILED;
    char name[sizeof h->name + 1];
    std::memcpy(name, h->name, sizeof h->name);
    name[sizeof h->name] = '\0';
    char buf[ZABDBP_LOOKUP_ID_MAX + 1];
    int rc = ZabDBP_CreateLookupId(buf, sizeof buf, agid, name, h->off, h->len, h->comp_off, h->comp_len,
                                   ZabDBP_VolumeLabel(srvr));
    if (rc != 0) return static_cast<ZabCS>(rc);
    if (buf[0] == '\0') return ZABCS_FAILED;
    *id = buf;
    return ZABCS_OKAY;
}

// The writable store's directory without making it: false when [PATHS] KEL is empty.
bool WritableDir(ZabServer* srvr, std::string* dir) {
    return ZabSTOREP_KelDir(srvr, "note", dir, false) == ZABCS_OKAY;
}

// Record file name from an index: a plain name inside its directory, else empty.
std::string FileName(const char* section, const std::string& table) {
    std::string f = ZabDBP_GetValue(section, "FILE", table.c_str());
    return ZabSTOREP_SafeName(f) ? f : std::string();
}

// Appends one record to fd's file whole: on a failed write the file is cut back to where it was.
bool AppendRecord(int fd, const std::string& rec) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size_t done = 0;
    while (done < rec.size()) {
        ssize_t n = write(fd, rec.data() + done, rec.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == rec.size() && fsync(fd) == 0) return true;
    if (ftruncate(fd, st.st_size) != 0) { /* nothing more can be done */
    }
    return false;
}

// One step of walk w: the next live, visible note into ann and its text into *text.
ZabCS WalkNext(Walk& w, ZabAnn* ann, std::string* text) {
    std::string bytes;
    std::string loaded;  // the file held in bytes
    for (;;) {
        const std::string* file;
        if (w.annRemote > 0) {
            if (w.annCnt >= w.annRemote) {
                w.annRemote = 0;
                w.annCnt = 0;
                continue;
            }
            file = &w.annRemoteFile;
        } else if (w.annLocal > 0) {
            if (w.annCnt >= w.annLocal) {
                w = Walk{};
                return ZABCS_NOT_EXIST;
            }
            file = &w.annLocalFile;
        } else {
            w = Walk{};
            return ZABCS_NOT_EXIST;
        }
        if (loaded != *file) {
            if (file->empty() || !ReadWhole(*file, &bytes)) return ZABCS_FAILED;
            loaded = *file;
        }
        Record rec;
        bool deleted = false;
        if (!FindRecord(bytes, w.annCnt, &rec) || !DecodeRecord(bytes, rec, ann, text, &deleted))
            return ZABCS_FAILED;
        ++w.annCnt;
        if (deleted) continue;
        if (w.filtered && !ZabSTOREP_OwnerVisible(ann->id, w.ugids.c_str())) continue;
        return ZABCS_OKAY;
    }
}

// Starts walk w over the notes of the document: its read-only ones, then its writable ones.
ZabCS OpenWalk(ZabServer* srvr, ZabAgid agid, const ZabDocHandle* handle, const char* ugids, Walk* w) {
    *w = Walk{};
    std::string id;
    ZabCS rc = LookupId(srvr, agid, handle, &id);
    if (rc != ZABCS_OKAY) return rc;
    long remote = 0, local = 0;
    if (!annTbl.empty() && !ReadCount(id.c_str(), "NOTE", annTbl, &remote)) return ZABCS_FAILED;
    std::string dir, table;
    if (WritableDir(srvr, &dir)) {
        table = dir + "/note.tbl";
        if (!ReadCount(id.c_str(), "NOTE", table, &local)) return ZABCS_FAILED;
    }
    if (remote > 0) {
        std::string f = FileName(id.c_str(), annTbl);
        if (f.empty() || noteDir.empty()) return ZABCS_FAILED;
        w->annRemoteFile = noteDir + f;
    }
    if (local > 0) {
        std::string f = FileName(id.c_str(), table);
        if (f.empty()) return ZABCS_FAILED;
        w->annLocalFile = dir + "/" + f;
    }
    w->annRemote = remote;
    w->annLocal = local;
    w->docId = id;
    w->filtered = ugids != nullptr;
    if (ugids != nullptr) w->ugids = ugids;
    return ZABCS_OKAY;
}

}  // namespace

// ---- Shared with the named queries ----

ZabCS ZabSTOREP_KelDir(ZabServer* srvr, const char* leaf, std::string* dir, bool make) {
    try {
        char kel[ZABDBP_PATH_SIZE];
        // An empty setting would put the store at the root of the file system.
        if (ZabPROF_GetPrivateProfileString("PATHS", "KEL", "", kel, sizeof kel, ZABSTOREP_KEL_INI) == 0)
            return ZABCS_FAILED;
        std::string path(kel);
        if (path.back() != '/') path += '/';
        path += leaf;
        std::vector<std::string> levels{path};
        if (const char* label = ZabDBP_VolumeLabel(srvr)) {
            path += std::string("/") + label;
            levels.push_back(path);
        }
        if (path.size() > ZABDBP_LOOKUP_ID_MAX) return ZABCS_FAILED;
        for (const std::string& d : levels) {
            if (!make) break;
            if (mkdir(d.c_str(), 0750) != 0 && errno != EEXIST) return ZABCS_FAILED;
            struct stat st;
            if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ZABCS_FAILED;
        }
        *dir = path;
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

bool ZabSTOREP_ParseIds(const char* ugids, std::vector<ZabIdLong>* ids) {
    if (ugids == nullptr) return false;
    std::string_view s(ugids);
    size_t open = s.find('(');
    size_t close = s.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    std::string_view head = s.substr(0, open);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
    if (head.size() != 2 || strncasecmp(head.data(), "IN", 2) != 0) return false;
    ids->clear();
    for (const std::string& m : ZabDBP_SplitList(s.substr(open + 1, close - open - 1))) {
        ZabIdLong id;
        if (!ZabDBP_ParseId(m, &id)) return false;
        ids->push_back(id);
    }
    return true;
}

bool ZabSTOREP_OwnerVisible(ZabIdLong owner, const char* ugids) {
    if (owner == 0 || ugids == nullptr) return true;
    try {
        std::vector<ZabIdLong> ids;
        if (!ZabSTOREP_ParseIds(ugids, &ids)) return false;
        return std::find(ids.begin(), ids.end(), owner) != ids.end();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- Notes ----

ZabCS ZabDB_AnnAdd(ZabServer* srvr, ZabApplGroup* group, ZabDoc* doc, ZabAnn* ann) {
    if (group == nullptr || doc == nullptr || doc->handle == nullptr || ann == nullptr) return ZABCS_FAILED;
    try {
        std::string id;
        if (LookupId(srvr, group->agid, doc->handle, &id) != ZABCS_OKAY) return ZABCS_FAILED;
        std::string text = ann->text_buf != nullptr ? ann->text_buf : "";
        if (text.size() > kTextMax) return ZABCS_FAILED;
        std::string dir;
        if (ZabSTOREP_KelDir(srvr, "note", &dir) != ZABCS_OKAY) return ZABCS_FAILED;
        const std::string table = dir + "/note.tbl";
        ZabDBP_TableLock lock(table.c_str());
        if (!lock.held()) return ZABCS_FAILED;

        long counter = 0, count = 0;
        if (!ReadCount("NOTES", "NOTE", table, &counter) || !ReadCount(id.c_str(), "NOTE", table, &count))
            return ZABCS_FAILED;
        std::string name;
        int fd = -1;
        if (count > 0) {
            name = FileName(id.c_str(), table);
            if (name.empty()) return ZABCS_FAILED;
            fd = open((dir + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        } else {
            for (; counter <= 99999 && fd < 0; ++counter) {
                char file[32];
                std::snprintf(file, sizeof file, "vyr%05ld.not", counter);
                name = file;
                fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                          0660);
                if (fd < 0 && errno != EEXIST) break;
            }
            if (fd < 0) return ZABCS_FAILED;
            if (!WriteValue("NOTES", "NOTE", std::to_string(counter), table)) {
                close(fd);
                unlink((dir + "/" + name).c_str());
                return ZABCS_FAILED;
            }
        }
        if (fd < 0) return ZABCS_FAILED;
        bool ok = AppendRecord(fd, EncodeRecord(*ann, text));
        close(fd);
        if (!ok) return ZABCS_FAILED;
        if (!WriteValue(id.c_str(), "NOTE", std::to_string(count + 1), table)) return ZABCS_FAILED;
        if (count == 0 && !WriteValue(id.c_str(), "FILE", name, table)) return ZABCS_FAILED;
        if (group->ann_type == 'Y') doc->handle->annot = 'Y';
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

ZabCS ZabDB_AnnCount(ZabServer* srvr, ZabAgid agid, ZabDocHandle* handle, const char* ugids, long* cnt) {
    if (cnt != nullptr) *cnt = 0;
    try {
        if (ugids != nullptr) {
            // Only the notes the id list may see count: walk them with a walk of its own.
            Walk w;
            ZabCS rc = OpenWalk(srvr, agid, handle, ugids, &w);
            if (rc != ZABCS_OKAY) return rc;
            long sum = 0;
            ZabAnn a{};
            std::string text;
            while ((rc = WalkNext(w, &a, &text)) == ZABCS_OKAY) ++sum;
            if (rc != ZABCS_NOT_EXIST) return rc;
            if (cnt != nullptr) *cnt = sum;
            return sum == 0 ? ZABCS_NOT_EXIST : ZABCS_OKAY;
        }
        std::string id;
        ZabCS rc = LookupId(srvr, agid, handle, &id);
        if (rc != ZABCS_OKAY) return rc;
        long remote = 0, local = 0, deleted = 0;
        if (!annTbl.empty() && !ReadCount(id.c_str(), "NOTE", annTbl, &remote)) return ZABCS_FAILED;
        std::string dir;
        if (WritableDir(srvr, &dir)) {
            std::string table = dir + "/note.tbl";
            if (!ReadCount(id.c_str(), "NOTE", table, &local) ||
                !ReadCount(id.c_str(), "DELETED", table, &deleted))
                return ZABCS_FAILED;
        }
        long sum = remote + local - deleted;
        if (sum < 0) sum = 0;
        if (cnt != nullptr) *cnt = sum;
        return sum == 0 ? ZABCS_NOT_EXIST : ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_AnnDelete(ZabServer* srvr, ZabApplGroup* group, ZabLoad*, ZabDoc* doc, ZabAnn* ann, ZabId) {
    if (doc == nullptr || doc->handle == nullptr) return ZABCS_NOT_EXIST;
    if (ann == nullptr) return ZABCS_OKAY;
    if (group == nullptr) return ZABCS_FAILED;
    try {
        std::string id;
        ZabCS rc = LookupId(srvr, group->agid, doc->handle, &id);
        if (rc != ZABCS_OKAY) return rc;
        std::string dir;
        if (!WritableDir(srvr, &dir)) return ZABCS_FAILED;
        const std::string table = dir + "/note.tbl";
        ZabDBP_TableLock lock(table.c_str());
        if (!lock.held()) return ZABCS_FAILED;
        long count = 0, deletedCnt = 0;
        if (!ReadCount(id.c_str(), "NOTE", table, &count) ||
            !ReadCount(id.c_str(), "DELETED", table, &deletedCnt))
            return ZABCS_FAILED;
        std::string name = FileName(id.c_str(), table);
        if (name.empty()) return ZABCS_FAILED;
        const std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return ZABCS_FAILED;
        std::string bytes;
        bool readOk = ReadWhole(path, &bytes);
        const std::string want = ann->text_buf != nullptr ? ann->text_buf : "";
        rc = readOk ? ZABCS_OKAY : ZABCS_FAILED;
        for (long i = 0; rc == ZABCS_OKAY && i < count; ++i) {
            Record rec;
            ZabAnn got{};
            std::string text;
            bool deleted = false;
            if (!FindRecord(bytes, i, &rec) || !DecodeRecord(bytes, rec, &got, &text, &deleted)) {
                rc = ZABCS_FAILED;
                break;
            }
            if (deleted || got.id != ann->id ||
                strncasecmp(got.userid, ann->userid, sizeof got.userid) != 0 || text != want ||
                got.type != ann->type || got.time_stamp != ann->time_stamp || got.page != ann->page ||
                got.x_off != ann->x_off || got.y_off != ann->y_off)
                continue;
            char mark[2];
            kelbytes::StoreLE16(1, mark);
            off_t at = static_cast<off_t>(rec.off + rec.total - 2);
            if (pwrite(fd, mark, sizeof mark, at) != static_cast<ssize_t>(sizeof mark) || fsync(fd) != 0 ||
                !WriteValue(id.c_str(), "DELETED", std::to_string(deletedCnt + 1), table))
                rc = ZABCS_FAILED;
            break;
        }
        close(fd);
        return rc;
    } catch (const std::bad_alloc&) {
        return ZABCS_FAILED;
    }
}

ZabCS ZabDB_AnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* handle, const char* ugids, ZabAnn* ann) {
    if (ann == nullptr) return ZABCS_FAILED;
    ann->text_buf = nullptr;
    ann->image_buf = nullptr;
    ann->image_buf_size = 0;
    try {
        if (handle != nullptr || agid != 0) {
            ZabCS rc = OpenWalk(srvr, agid, handle, ugids, &g_walk);
            if (rc != ZABCS_OKAY) {
                ResetWalk();
                return rc;
            }
        }
        std::string text;
        ZabCS rc = WalkNext(g_walk, ann, &text);
        if (rc != ZABCS_OKAY) return rc;
        ann->text_buf = static_cast<char*>(std::malloc(text.size() + 1));
        if (ann->text_buf == nullptr) return ZABCS_MEMORY;
        std::memcpy(ann->text_buf, text.c_str(), text.size() + 1);
        return ZABCS_OKAY;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_AnnQueryNext(ZabServer* srvr, ZabAnn* ann) {
    return ZabDB_AnnQuery(srvr, 0, nullptr, nullptr, ann);
}

ZabCS ZabDB_AnnUpdate(ZabServer*, ZabApplGroup*, ZabDoc*, ZabAnn*) {
    return ZABCS_FAILED;
}
