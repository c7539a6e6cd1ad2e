/* The indexed-file engine: segment tables as a fixed-record data file beside an LMDB environment
 * that keeps one named database per key member.
 *
 * Data file: a header slot (the smallest multiple of the record length that holds the header),
 * then the records; a record position is its byte offset, so positions divided by the record
 * length number the records consecutively. Header (big-endian): magic "KELISDAT", version u32,
 * record length u32, first position u64, table id u64 (random, the same in the index file).
 * Index file: the database "layout" holds the table's shape under "layout" (version, record
 * length, first position, table id, members, value length of each) and, under "end", the
 * data file length that the last committed load left; databases "member.NNN" hold the keys (the
 * value in key form and the record position, big-endian; no data).
 *
 * One environment per file per process, shared by every handle through a registry: the key store
 * must not be opened twice in one process. A load is one write transaction; its keys are logged so
 * that a full map can be grown and the transaction replayed, and the data file is synced before
 * the commit and cut back on abort. */
#include "kelisam.h"

#include <errno.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelbytes.h"
#include "kelos.h"

namespace {

constexpr char kMagic[8] = {'K', 'E', 'L', 'I', 'S', 'D', 'A', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 32;
constexpr size_t kLayoutBytes = 28;
constexpr uint64_t kMinMapSize = 64 * 1024;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
constexpr char kLayoutDb[] = "layout";
constexpr char kLayoutKey[] = "layout";
constexpr char kEndKey[] = "end";

/* Keeps errno across clean-up calls that may change it. */
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }

  private:
    int saved_;
};

int MapLmdb(int rc) {
    switch (rc) {
        case MDB_SUCCESS:
            return ZABISAM_OKAY;
        case MDB_NOTFOUND:
            return ZABISAM_NOT_FOUND;
        case MDB_KEYEXIST:
            return ZABISAM_ERR_DUPLICATE;
        case MDB_INVALID:
        case MDB_VERSION_MISMATCH:
        case MDB_CORRUPTED:
        case MDB_PAGE_NOTFOUND:
        case MDB_INCOMPATIBLE:
        case MDB_BAD_VALSIZE:
            return ZABISAM_ERR_FORMAT;
        case ENOENT:
            errno = ENOENT;
            return ZABISAM_ERR_NO_FILE;
        case EACCES:
        case EROFS:
            errno = rc;
            return ZABISAM_ERR_READ_ONLY;
        case ENOMEM:
            return ZABISAM_ERR_MEMORY;
        default:
            if (rc > 0) {
                errno = rc;
                return ZABISAM_ERR_IO;
            }
            return ZABISAM_ERR_STORE;
    }
}

struct Layout {
    uint32_t recordLength = 0;
    uint64_t firstPos = 0;
    uint64_t tableId = 0; /* random; pairs a data file with its index file */
    std::vector<uint16_t> valueLens;
};

std::string EncodeLayout(const Layout& l) {
    std::string b(kLayoutBytes + 2 * l.valueLens.size(), '\0');
    kelbytes::StoreBE32(kVersion, &b[0]);
    kelbytes::StoreBE32(l.recordLength, &b[4]);
    kelbytes::StoreBE64(l.firstPos, &b[8]);
    kelbytes::StoreBE64(l.tableId, &b[16]);
    kelbytes::StoreBE32(static_cast<uint32_t>(l.valueLens.size()), &b[24]);
    for (size_t i = 0; i < l.valueLens.size(); ++i)
        kelbytes::StoreBE16(l.valueLens[i], &b[kLayoutBytes + 2 * i]);
    return b;
}

bool DecodeLayout(const MDB_val& v, Layout& l) {
    const auto* p = static_cast<const unsigned char*>(v.mv_data);
    if (v.mv_size < kLayoutBytes || kelbytes::LoadBE32(p) != kVersion) return false;
    l.recordLength = kelbytes::LoadBE32(p + 4);
    l.firstPos = kelbytes::LoadBE64(p + 8);
    l.tableId = kelbytes::LoadBE64(p + 16);
    uint32_t members = kelbytes::LoadBE32(p + 24);
    if (members > ZABISAM_MAX_MEMBERS || v.mv_size != kLayoutBytes + 2 * size_t{members}) return false;
    if (l.recordLength == 0 || l.firstPos < kHeaderBytes || l.firstPos % l.recordLength != 0) return false;
    l.valueLens.resize(members);
    for (uint32_t i = 0; i < members; ++i) {
        l.valueLens[i] = kelbytes::LoadBE16(p + kLayoutBytes + 2 * i);
        if (l.valueLens[i] == 0 || l.valueLens[i] > ZABISAM_MAX_VALUE) return false;
    }
    return true;
}

/* A table id that tells apart tables of the same shape. */
uint64_t NewTableId() {
    uint64_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        id = (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
             (static_cast<uint64_t>(getpid()) << 16);
    }
    return id;
}

std::string MemberName(size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "member.%03zu", i);
    return name;
}

/* How a key store is opened: for loads, for reading under the lock file, or for reading
 * read-only media without one. */
enum class Access { Write, ReadLocked, ReadNoLock };

/* One open key store, shared by every handle of its file in this process. */
struct Env {
    MDB_env* env = nullptr;
    std::pair<dev_t, ino_t> id{};
    Access access = Access::Write;
    int refs = 0;
    Layout layout;
    MDB_dbi layoutDbi = 0;
    std::vector<MDB_dbi> dbis;
    std::atomic<uint64_t> committedEnd{0};
    /* Readers hold it shared for one walk; growing the map holds it exclusively, since the
     * remap moves every page a live reader may point at. */
    std::shared_mutex mapLock;
    /* One load at a time per file in this process; the key store's own writer lock orders
     * loads of different processes. */
    std::mutex loadMutex;
    std::atomic<std::thread::id> loadThread{};
    MDB_txn* loadTxn = nullptr;        /* used only by loadThread */
    ZabISAMTable* loadOwner = nullptr; /* handle of the open load; read only by loadThread */

    ~Env() {
        if (env) mdb_env_close(env);
    }
};

struct Engine {
    std::mutex lock;
    bool started = false;
    uint64_t mapSize = ZABISAM_DEFAULT_MAP_SIZE;
    std::map<std::pair<dev_t, ino_t>, Env*> envs;
    std::set<ZabISAMTable*> tables;
};

Engine& TheEngine() {
    static Engine* engine = new Engine; /* outlives every static that might close a table */
    return *engine;
}

bool Unwritable(const std::string& path) {
    struct stat st;
    if (ZabOS_stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

/* True when the lock file beside an index file can be neither written nor made. */
bool LockUnusable(const std::string& indexPath) {
    std::string lock = indexPath + "-lock";
    struct stat st;
    if (ZabOS_stat(lock.c_str(), &st) == 0) return Unwritable(lock);
    size_t slash = indexPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : indexPath.substr(0, slash);
    return Unwritable(dir);
}

/* How an index file can be opened here. Read-only media (a read-only file system, an index file
 * that nobody may write, or a lock file that we can neither write nor make) open without a lock
 * file, since no writer can change them; a file that only others may write is read under the
 * lock, so that their loads cannot pull pages from under our reads. */
Access IndexAccess(const std::string& indexPath) {
    struct statvfs vfs;
    if (statvfs(indexPath.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return Access::ReadNoLock;
    struct stat st;
    if (ZabOS_stat(indexPath.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return Access::ReadNoLock;
    if (LockUnusable(indexPath)) return Access::ReadNoLock;
    return Unwritable(indexPath) ? Access::ReadLocked : Access::Write;
}

int FullWrite(int fd, const void* buf, size_t len, uint64_t off) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ZABISAM_ERR_IO;
        }
        p += n;
        len -= static_cast<size_t>(n);
        off += static_cast<uint64_t>(n);
    }
    return ZABISAM_OKAY;
}

/* ZABISAM_OKAY, ZABISAM_ERR_RANGE when the file ends first, ZABISAM_ERR_IO. */
int FullRead(int fd, void* buf, size_t len, uint64_t off) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ZABISAM_ERR_IO;
        }
        if (n == 0) return ZABISAM_ERR_RANGE;
        p += n;
        len -= static_cast<size_t>(n);
        off += static_cast<uint64_t>(n);
    }
    return ZABISAM_OKAY;
}

/* Reads the committed data end from a transaction. */
int ReadEnd(MDB_txn* txn, const Env& e, uint64_t& end) {
    MDB_val k{sizeof kEndKey - 1, const_cast<char*>(kEndKey)}, v;
    int rc = mdb_get(txn, e.layoutDbi, &k, &v);
    if (rc == MDB_NOTFOUND || (rc == MDB_SUCCESS && v.mv_size != 8)) return ZABISAM_ERR_FORMAT;
    if (rc != MDB_SUCCESS) return MapLmdb(rc);
    end = kelbytes::LoadBE64(v.mv_data);
    return ZABISAM_OKAY;
}

/* Doubles the map of an environment; no write transaction of this process may be open. */
int GrowMap(Env& e) {
    std::unique_lock<std::shared_mutex> hold(e.mapLock);
    MDB_envinfo info;
    mdb_env_info(e.env, &info);
    uint64_t size = static_cast<uint64_t>(info.me_mapsize);
    if (size > std::numeric_limits<uint64_t>::max() / 2) return ZABISAM_ERR_MEMORY;
    return MapLmdb(mdb_env_set_mapsize(e.env, static_cast<size_t>(size * 2)));
}

/* Takes on a map that another process grew. */
int AdoptMap(Env& e) {
    std::unique_lock<std::shared_mutex> hold(e.mapLock);
    return MapLmdb(mdb_env_set_mapsize(e.env, 0));
}

int BeginWrite(Env& e, MDB_txn** txn) {
    for (int tries = 0;; ++tries) {
        int rc = mdb_txn_begin(e.env, nullptr, 0, txn);
        if (rc != MDB_MAP_RESIZED || tries > 8) return MapLmdb(rc);
        if ((rc = AdoptMap(e)) != ZABISAM_OKAY) return rc;
    }
}

/* Opens an existing key store and reads its layout. */
int OpenEnv(const std::string& path, Access access, uint64_t mapSize, Env& e) {
    struct stat st;
    if (ZabOS_stat(path.c_str(), &st) != 0) return errno == ENOENT ? ZABISAM_ERR_NO_FILE : ZABISAM_ERR_IO;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return ZABISAM_ERR_FORMAT; /* never initialise */
    int rc = mdb_env_create(&e.env);
    if (rc != MDB_SUCCESS) return MapLmdb(rc);
    mdb_env_set_maxdbs(e.env, ZABISAM_MAX_MEMBERS + 1);
    mdb_env_set_mapsize(e.env, static_cast<size_t>(mapSize));
    unsigned flags = MDB_NOSUBDIR | MDB_NOTLS;
    if (access != Access::Write) flags |= MDB_RDONLY;
    if (access == Access::ReadNoLock) flags |= MDB_NOLOCK;
    if ((rc = mdb_env_open(e.env, path.c_str(), flags, 0660)) != MDB_SUCCESS) return MapLmdb(rc);
    e.access = access;
    MDB_txn* txn;
    if ((rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn)) == MDB_MAP_RESIZED) {
        mdb_env_set_mapsize(e.env, 0);
        rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    }
    if (rc != MDB_SUCCESS) return MapLmdb(rc);
    int result = ZABISAM_OKAY;
    MDB_val k{sizeof kLayoutKey - 1, const_cast<char*>(kLayoutKey)}, v;
    if ((rc = mdb_dbi_open(txn, kLayoutDb, 0, &e.layoutDbi)) != MDB_SUCCESS)
        result = rc == MDB_NOTFOUND ? ZABISAM_ERR_FORMAT : MapLmdb(rc);
    else if ((rc = mdb_get(txn, e.layoutDbi, &k, &v)) != MDB_SUCCESS)
        result = rc == MDB_NOTFOUND ? ZABISAM_ERR_FORMAT : MapLmdb(rc);
    else if (!DecodeLayout(v, e.layout))
        result = ZABISAM_ERR_FORMAT;
    uint64_t end = 0;
    if (result == ZABISAM_OKAY) result = ReadEnd(txn, e, end);
    e.committedEnd = end;
    for (size_t i = 0; result == ZABISAM_OKAY && i < e.layout.valueLens.size(); ++i) {
        MDB_dbi dbi;
        if ((rc = mdb_dbi_open(txn, MemberName(i).c_str(), 0, &dbi)) != MDB_SUCCESS)
            result = rc == MDB_NOTFOUND ? ZABISAM_ERR_FORMAT : MapLmdb(rc);
        e.dbis.push_back(dbi);
    }
    if (result != ZABISAM_OKAY) {
        mdb_txn_abort(txn);
        return result;
    }
    return MapLmdb(mdb_txn_commit(txn)); /* a committed read keeps the database handles */
}

/* Writes the layout and makes the members of a new key store. */
int InitEnv(Env& e) {
    for (;;) {
        MDB_txn* txn;
        int rc = BeginWrite(e, &txn);
        if (rc != ZABISAM_OKAY) return rc;
        std::string layout = EncodeLayout(e.layout);
        unsigned char end[8];
        kelbytes::StoreBE64(e.layout.firstPos, end);
        MDB_val lk{sizeof kLayoutKey - 1, const_cast<char*>(kLayoutKey)}, lv{layout.size(), layout.data()};
        MDB_val ek{sizeof kEndKey - 1, const_cast<char*>(kEndKey)}, ev{8, end};
        int lrc = mdb_dbi_open(txn, kLayoutDb, MDB_CREATE, &e.layoutDbi);
        if (lrc == MDB_SUCCESS) lrc = mdb_put(txn, e.layoutDbi, &lk, &lv, 0);
        if (lrc == MDB_SUCCESS) lrc = mdb_put(txn, e.layoutDbi, &ek, &ev, 0);
        e.dbis.assign(e.layout.valueLens.size(), 0);
        for (size_t i = 0; lrc == MDB_SUCCESS && i < e.dbis.size(); ++i)
            lrc = mdb_dbi_open(txn, MemberName(i).c_str(), MDB_CREATE, &e.dbis[i]);
        if (lrc == MDB_SUCCESS) {
            lrc = mdb_txn_commit(txn);
        } else {
            mdb_txn_abort(txn);
        }
        if (lrc == MDB_SUCCESS) break;
        if (lrc != MDB_MAP_FULL) return MapLmdb(lrc);
        if ((rc = GrowMap(e)) != ZABISAM_OKAY) return rc;
    }
    e.committedEnd = e.layout.firstPos;
    return ZABISAM_OKAY;
}

/* Drops one reference; the last one closes the environment. Caller holds the engine lock. */
void ReleaseEnv(Engine& g, Env* e) {
    if (--e->refs > 0) return;
    g.envs.erase(e->id);
    delete e;
}

int CheckDataHeader(int fd, const Layout& l) {
    unsigned char h[kHeaderBytes];
    int rc = FullRead(fd, h, sizeof h, 0);
    if (rc == ZABISAM_ERR_RANGE) return ZABISAM_ERR_FORMAT;
    if (rc != ZABISAM_OKAY) return rc;
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || kelbytes::LoadBE32(h + 8) != kVersion ||
        kelbytes::LoadBE32(h + 12) != l.recordLength || kelbytes::LoadBE64(h + 16) != l.firstPos ||
        kelbytes::LoadBE64(h + 24) != l.tableId)
        return ZABISAM_ERR_FORMAT;
    return ZABISAM_OKAY;
}

}  // namespace

struct ZabISAMTable {
    Env* env = nullptr;
    int fd = -1;
    bool update = false;
    /* Reused read transaction (reset between walks) and its cursors, one per member. */
    MDB_txn* readTxn = nullptr;
    std::vector<MDB_cursor*> cursors;
    /* Current key of each member (empty: none). */
    std::vector<std::string> current;
    struct Load {
        bool open = false;
        uint64_t beginEnd = 0; /* data file length at the start of the load */
        uint64_t next = 0;     /* position of the next new record */
        std::string redo;      /* member byte and whole key of every key added */
    } load;

    size_t KeyLen(int m) const { return env->layout.valueLens[static_cast<size_t>(m)] + ZABISAM_POS_LEN; }
    bool Member(int m) const { return m >= 0 && static_cast<size_t>(m) < env->dbis.size(); }
    /* True in the thread of an open load of this file (through any handle). */
    bool Loader() const { return env->loadThread.load() == std::this_thread::get_id() && env->loadTxn; }
};

namespace {

bool ValidPos(const ZabISAMTable* t, uint64_t pos) {
    uint64_t l = t->env->layout.recordLength;
    return pos >= t->env->layout.firstPos && pos % l == 0 && pos <= kMaxOffset - l;
}

/* Opens the load's transaction again on a grown map and replays the keys added so far. */
int Replay(ZabISAMTable* t) {
    Env& e = *t->env;
    for (;;) {
        if (e.loadTxn) {
            mdb_txn_abort(e.loadTxn);
            e.loadTxn = nullptr;
        }
        int rc = GrowMap(e);
        if (rc != ZABISAM_OKAY) return rc;
        MDB_txn* txn;
        if ((rc = BeginWrite(e, &txn)) != ZABISAM_OKAY) return rc;
        e.loadTxn = txn;
        int lrc = MDB_SUCCESS;
        const std::string& log = t->load.redo;
        for (size_t at = 0; lrc == MDB_SUCCESS && at < log.size();) {
            int m = static_cast<unsigned char>(log[at]);
            size_t len = t->KeyLen(m);
            MDB_val k{len, const_cast<char*>(log.data() + at + 1)}, v{0, nullptr};
            lrc = mdb_put(txn, e.dbis[static_cast<size_t>(m)], &k, &v, MDB_NOOVERWRITE);
            at += 1 + len;
        }
        if (lrc == MDB_SUCCESS) return ZABISAM_OKAY;
        if (lrc != MDB_MAP_FULL) return MapLmdb(lrc);
    }
}

int AbortLoad(ZabISAMTable* t) {
    Env& e = *t->env;
    if (!t->load.open) return ZABISAM_ERR_NO_LOAD;
    int result = ZABISAM_OKAY;
    if (e.loadTxn) mdb_txn_abort(e.loadTxn);
    e.loadTxn = nullptr;
    e.loadOwner = nullptr;
    e.loadThread = std::thread::id();
    if (ftruncate(t->fd, static_cast<off_t>(t->load.beginEnd)) != 0 || fdatasync(t->fd) != 0)
        result = ZABISAM_ERR_IO;
    t->load = ZabISAMTable::Load();
    e.loadMutex.unlock();
    return result;
}

/* Runs f(txn) in the handle's read transaction, renewed for the call and reset after it, under
 * the shared map lock. A map grown by another process is taken on and the call tried again. */
template <typename F>
int InReadTxn(ZabISAMTable* t, F f) {
    Env& e = *t->env;
    for (int tries = 0;; ++tries) {
        std::shared_lock<std::shared_mutex> hold(e.mapLock);
        int rc =
            t->readTxn ? mdb_txn_renew(t->readTxn) : mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &t->readTxn);
        if (rc == MDB_SUCCESS) {
            int result = f(t->readTxn);
            mdb_txn_reset(t->readTxn);
            return result;
        }
        if (t->readTxn) { /* a failed renew leaves nothing to reuse; the cursors stay renewable */
            mdb_txn_abort(t->readTxn);
            t->readTxn = nullptr;
        }
        if (rc != MDB_MAP_RESIZED || tries >= 8) return MapLmdb(rc);
        hold.unlock();
        if ((rc = AdoptMap(e)) != ZABISAM_OKAY) return rc;
    }
}

/* Runs one cursor step: in the load's transaction for the loading thread, else in the handle's
 * read transaction. */
template <typename Step>
int WithCursor(ZabISAMTable* t, int member, Step step) {
    Env& e = *t->env;
    MDB_dbi dbi = e.dbis[static_cast<size_t>(member)];
    if (t->Loader()) {
        MDB_cursor* c;
        int rc = mdb_cursor_open(e.loadTxn, dbi, &c);
        if (rc != MDB_SUCCESS) return MapLmdb(rc);
        rc = step(c);
        mdb_cursor_close(c);
        return rc;
    }
    return InReadTxn(t, [&](MDB_txn* txn) {
        MDB_cursor*& c = t->cursors[static_cast<size_t>(member)];
        int rc = c ? mdb_cursor_renew(txn, c) : mdb_cursor_open(txn, dbi, &c);
        return rc == MDB_SUCCESS ? step(c) : MapLmdb(rc);
    });
}

enum class Walk { First, Last, GreaterEqual, Less, LessEqual, Next, Previous };

int KeyWalk(ZabISAMTable* t, int member, Walk walk, const unsigned char* target, unsigned char* key,
            uint64_t* pos) {
    if (pos) *pos = 0;
    if (!t || !key || !pos || !t->Member(member)) return ZABISAM_ERR_ARGUMENT;
    const size_t len = t->KeyLen(member);
    std::string& cur = t->current[static_cast<size_t>(member)];
    unsigned char probe[ZABISAM_MAX_VALUE + ZABISAM_POS_LEN];
    switch (walk) {
        case Walk::GreaterEqual:
        case Walk::Less:
        case Walk::LessEqual:
            if (!target) return ZABISAM_ERR_ARGUMENT;
            std::memcpy(probe, target, len);
            break;
        case Walk::Next:
        case Walk::Previous:
            if (cur.empty()) return ZABISAM_ERR_NO_CURRENT;
            std::memcpy(probe, cur.data(), len);
            break;
        default:
            break;
    }
    int rc = WithCursor(t, member, [&](MDB_cursor* c) {
        MDB_val k{len, probe}, v;
        auto at = [&](MDB_cursor_op op) { return mdb_cursor_get(c, &k, &v, op); };
        auto same = [&] { return k.mv_size == len && std::memcmp(k.mv_data, probe, len) == 0; };
        int lrc = MDB_NOTFOUND;
        switch (walk) {
            case Walk::First:
                lrc = at(MDB_FIRST);
                break;
            case Walk::Last:
                lrc = at(MDB_LAST);
                break;
            case Walk::GreaterEqual:
                lrc = at(MDB_SET_RANGE);
                break;
            case Walk::Less:
            case Walk::Previous:
                lrc = at(MDB_SET_RANGE);
                lrc = lrc == MDB_SUCCESS ? at(MDB_PREV) : lrc == MDB_NOTFOUND ? at(MDB_LAST) : lrc;
                break;
            case Walk::LessEqual:
                lrc = at(MDB_SET_RANGE);
                if (lrc == MDB_SUCCESS && !same())
                    lrc = at(MDB_PREV);
                else if (lrc == MDB_NOTFOUND)
                    lrc = at(MDB_LAST);
                break;
            case Walk::Next:
                lrc = at(MDB_SET_RANGE);
                if (lrc == MDB_SUCCESS && same()) lrc = at(MDB_NEXT);
                break;
        }
        if (lrc != MDB_SUCCESS) return MapLmdb(lrc);
        if (k.mv_size != len) return ZABISAM_ERR_FORMAT;
        std::memcpy(key, k.mv_data, len); /* target was copied to probe: key may be target */
        return ZABISAM_OKAY;
    });
    if (rc != ZABISAM_OKAY) {
        if (rc == ZABISAM_NOT_FOUND && walk != Walk::Next && walk != Walk::Previous) cur.clear();
        return rc;
    }
    *pos = kelbytes::LoadBE64(key + len - ZABISAM_POS_LEN);
    cur.assign(reinterpret_cast<const char*>(key), len);
    return ZABISAM_OKAY;
}

/* Makes the handle of an environment; the caller holds the engine lock and has counted a
 * reference on env, which the handle takes over. */
int MakeTable(Engine& g, Env* env, int fd, bool update, ZabISAMTable** table) {
    auto* t = new (std::nothrow) ZabISAMTable;
    if (!t) return ZABISAM_ERR_MEMORY;
    t->env = env;
    t->fd = fd;
    t->update = update;
    t->cursors.assign(env->dbis.size(), nullptr);
    t->current.assign(env->dbis.size(), std::string());
    g.tables.insert(t);
    *table = t;
    return ZABISAM_OKAY;
}

int CloseTable(Engine& g, ZabISAMTable* t) {
    int result = t->load.open ? AbortLoad(t) : ZABISAM_OKAY;
    for (MDB_cursor* c : t->cursors)
        if (c) mdb_cursor_close(c);
    if (t->readTxn) mdb_txn_abort(t->readTxn);
    if (t->fd >= 0) close(t->fd);
    std::lock_guard<std::mutex> hold(g.lock);
    g.tables.erase(t);
    ReleaseEnv(g, t->env);
    delete t;
    return result;
}

}  // namespace

/* ---- Engine ---- */

extern "C" int ZabISAM_Start(int buffers, int files, int sectors) {
    if (buffers <= 0 || files <= 0 || sectors <= 0) return ZABISAM_ERR_ARGUMENT;
    Engine& g = TheEngine();
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.started) return ZABISAM_STARTED;
    g.started = true;
    return ZABISAM_OKAY;
}

extern "C" int ZabISAM_Stop(void) {
    Engine& g = TheEngine();
    std::vector<ZabISAMTable*> open;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.started = false;
        open.assign(g.tables.begin(), g.tables.end());
    }
    for (ZabISAMTable* t : open) CloseTable(g, t);
    return ZABISAM_OKAY;
}

extern "C" int ZabISAM_SetMapSize(uint64_t bytes) {
    if (bytes != 0 && bytes < kMinMapSize) return ZABISAM_ERR_ARGUMENT;
    if (bytes > std::numeric_limits<size_t>::max()) return ZABISAM_ERR_ARGUMENT;
    Engine& g = TheEngine();
    std::lock_guard<std::mutex> hold(g.lock);
    g.mapSize = bytes ? bytes : ZABISAM_DEFAULT_MAP_SIZE;
    return ZABISAM_OKAY;
}

/* ---- Tables ---- */

extern "C" int ZabISAM_Create(const char* dataPath, const char* indexPath, uint32_t recordLength, int members,
                              const uint16_t* valueLengths, ZabISAMTable** table) {
    if (table) *table = nullptr;
    if (!dataPath || !indexPath || !table || !*dataPath || !*indexPath || recordLength == 0 || members < 0 ||
        members > ZABISAM_MAX_MEMBERS || (members > 0 && !valueLengths))
        return ZABISAM_ERR_ARGUMENT;
    for (int i = 0; i < members; ++i)
        if (valueLengths[i] == 0 || valueLengths[i] > ZABISAM_MAX_VALUE) return ZABISAM_ERR_ARGUMENT;
    Engine& g = TheEngine();
    std::lock_guard<std::mutex> hold(g.lock);
    if (!g.started) return ZABISAM_ERR_NOT_STARTED;

    struct stat st;
    if (ZabOS_stat(indexPath, &st) == 0) {
        errno = EEXIST;
        return ZABISAM_ERR_EXISTS;
    }
    int fd = open(dataPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0)
        return errno == EEXIST ? ZABISAM_ERR_EXISTS : errno == ENOENT ? ZABISAM_ERR_NO_FILE : ZABISAM_ERR_IO;

    auto* env = new (std::nothrow) Env;
    bool madeIndex = false;
    int rc = env ? ZABISAM_OKAY : ZABISAM_ERR_MEMORY;
    if (rc == ZABISAM_OKAY) {
        Layout& l = env->layout;
        l.recordLength = recordLength;
        l.firstPos = (kHeaderBytes + recordLength - 1) / recordLength * uint64_t{recordLength};
        l.valueLens.assign(valueLengths, valueLengths + members);
        l.tableId = NewTableId();
        std::string header(static_cast<size_t>(l.firstPos), '\0');
        std::memcpy(&header[0], kMagic, sizeof kMagic);
        kelbytes::StoreBE32(kVersion, &header[8]);
        kelbytes::StoreBE32(recordLength, &header[12]);
        kelbytes::StoreBE64(l.firstPos, &header[16]);
        kelbytes::StoreBE64(l.tableId, &header[24]);
        rc = FullWrite(fd, header.data(), header.size(), 0);
        if (rc == ZABISAM_OKAY && fdatasync(fd) != 0) rc = ZABISAM_ERR_IO;
    }
    if (rc == ZABISAM_OKAY) {
        int lrc = mdb_env_create(&env->env);
        if (lrc == MDB_SUCCESS) {
            mdb_env_set_maxdbs(env->env, ZABISAM_MAX_MEMBERS + 1);
            mdb_env_set_mapsize(env->env, static_cast<size_t>(g.mapSize));
            lrc = mdb_env_open(env->env, indexPath, MDB_NOSUBDIR | MDB_NOTLS, 0660);
            madeIndex = lrc == MDB_SUCCESS || ZabOS_stat(indexPath, &st) == 0;
        }
        rc = MapLmdb(lrc);
    }
    if (rc == ZABISAM_OKAY) rc = InitEnv(*env);
    if (rc == ZABISAM_OKAY && ZabOS_stat(indexPath, &st) != 0) rc = ZABISAM_ERR_IO;
    if (rc == ZABISAM_OKAY) {
        env->id = {st.st_dev, st.st_ino};
        env->refs = 1;
        g.envs[env->id] = env;
        rc = MakeTable(g, env, fd, true, table);
        if (rc == ZABISAM_OKAY) return ZABISAM_OKAY;
        g.envs.erase(env->id);
    }
    ErrnoKeeper keep;
    delete env;
    close(fd);
    ZabOS_unlink(dataPath);
    if (madeIndex) {
        ZabOS_unlink(indexPath);
        ZabOS_unlink((std::string(indexPath) + "-lock").c_str());
    }
    return rc;
}

extern "C" int ZabISAM_Open(const char* dataPath, const char* indexPath, int mode, ZabISAMTable** table) {
    if (table) *table = nullptr;
    if (!dataPath || !indexPath || !table || (mode != ZABISAM_READ && mode != ZABISAM_UPDATE))
        return ZABISAM_ERR_ARGUMENT;
    Engine& g = TheEngine();
    std::lock_guard<std::mutex> hold(g.lock);
    if (!g.started) return ZABISAM_ERR_NOT_STARTED;
    const bool update = mode == ZABISAM_UPDATE;
    struct stat st;
    if (ZabOS_stat(indexPath, &st) != 0) return errno == ENOENT ? ZABISAM_ERR_NO_FILE : ZABISAM_ERR_IO;
    const Access access = IndexAccess(indexPath);
    if (update && (access != Access::Write || Unwritable(dataPath))) return ZABISAM_ERR_READ_ONLY;

    Env* env;
    auto found = g.envs.find({st.st_dev, st.st_ino});
    if (found != g.envs.end()) {
        env = found->second;
        if (update && env->access != Access::Write) return ZABISAM_ERR_READ_ONLY;
    } else {
        env = new (std::nothrow) Env;
        if (!env) return ZABISAM_ERR_MEMORY;
        int rc = OpenEnv(indexPath, access, g.mapSize, *env);
        if (rc == ZABISAM_ERR_READ_ONLY && !update && access != Access::ReadNoLock) {
            /* The lock file could not be made after all: read without one. */
            delete env;
            env = new (std::nothrow) Env;
            if (!env) return ZABISAM_ERR_MEMORY;
            rc = OpenEnv(indexPath, Access::ReadNoLock, g.mapSize, *env);
        }
        if (rc != ZABISAM_OKAY) {
            ErrnoKeeper keep;
            delete env;
            return rc;
        }
        env->id = {st.st_dev, st.st_ino};
        g.envs[env->id] = env;
    }
    ++env->refs;

    int fd = open(dataPath, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    int rc = fd < 0 ? (errno == ENOENT   ? ZABISAM_ERR_NO_FILE
                       : errno == EACCES ? ZABISAM_ERR_READ_ONLY
                                         : ZABISAM_ERR_IO)
                    : CheckDataHeader(fd, env->layout);
    if (rc == ZABISAM_OKAY) rc = MakeTable(g, env, fd, update, table);
    if (rc == ZABISAM_OKAY) return ZABISAM_OKAY;
    ErrnoKeeper keep;
    if (fd >= 0) close(fd);
    ReleaseEnv(g, env);
    return rc;
}

extern "C" int ZabISAM_Close(ZabISAMTable* table) {
    if (!table) return ZABISAM_ERR_ARGUMENT;
    return CloseTable(TheEngine(), table);
}

extern "C" uint32_t ZabISAM_RecordLength(const ZabISAMTable* table) {
    return table ? table->env->layout.recordLength : 0;
}

extern "C" uint64_t ZabISAM_FirstPosition(const ZabISAMTable* table) {
    return table ? table->env->layout.firstPos : 0;
}

extern "C" int ZabISAM_Members(const ZabISAMTable* table) {
    return table ? static_cast<int>(table->env->dbis.size()) : 0;
}

extern "C" size_t ZabISAM_KeyLength(const ZabISAMTable* table, int member) {
    return table && table->Member(member) ? table->KeyLen(member) : 0;
}

/* ---- Loads ---- */

extern "C" int ZabISAM_LoadBegin(ZabISAMTable* t) {
    if (!t) return ZABISAM_ERR_ARGUMENT;
    if (!t->update) return ZABISAM_ERR_READ_ONLY;
    Env& e = *t->env;
    if (t->load.open || e.loadThread.load() == std::this_thread::get_id()) return ZABISAM_ERR_BUSY;
    e.loadMutex.lock();
    MDB_txn* txn;
    int rc = BeginWrite(e, &txn);
    uint64_t end = 0;
    if (rc == ZABISAM_OKAY && (rc = ReadEnd(txn, e, end)) != ZABISAM_OKAY) mdb_txn_abort(txn);
    if (rc == ZABISAM_OKAY) {
        /* Records past the committed end are the remains of a load that never committed. */
        struct stat st;
        if (ZabOS_fstat(t->fd, &st) != 0)
            rc = ZABISAM_ERR_IO;
        else if (static_cast<uint64_t>(st.st_size) < end || end < e.layout.firstPos ||
                 (end - e.layout.firstPos) % e.layout.recordLength != 0)
            rc = ZABISAM_ERR_FORMAT;
        else if (static_cast<uint64_t>(st.st_size) > end && ftruncate(t->fd, static_cast<off_t>(end)) != 0)
            rc = ZABISAM_ERR_IO;
        if (rc != ZABISAM_OKAY) mdb_txn_abort(txn);
    }
    if (rc != ZABISAM_OKAY) {
        e.loadMutex.unlock();
        return rc;
    }
    e.committedEnd = end;
    e.loadTxn = txn;
    e.loadOwner = t;
    e.loadThread = std::this_thread::get_id();
    t->load.open = true;
    t->load.beginEnd = end;
    t->load.next = end;
    t->load.redo.clear();
    return ZABISAM_OKAY;
}

extern "C" int ZabISAM_LoadCommit(ZabISAMTable* t) {
    if (!t) return ZABISAM_ERR_ARGUMENT;
    if (!t->load.open || !t->Loader()) return ZABISAM_ERR_NO_LOAD;
    Env& e = *t->env;
    /* Reserved records that were never written read as zeros. */
    struct stat st;
    int rc = ZabOS_fstat(t->fd, &st) == 0 ? ZABISAM_OKAY : ZABISAM_ERR_IO;
    if (rc == ZABISAM_OKAY && static_cast<uint64_t>(st.st_size) < t->load.next &&
        ftruncate(t->fd, static_cast<off_t>(t->load.next)) != 0)
        rc = ZABISAM_ERR_IO;
    if (rc == ZABISAM_OKAY && fdatasync(t->fd) != 0) rc = ZABISAM_ERR_IO;
    unsigned char end[8];
    kelbytes::StoreBE64(t->load.next, end);
    while (rc == ZABISAM_OKAY) {
        MDB_val k{sizeof kEndKey - 1, const_cast<char*>(kEndKey)}, v{8, end};
        int lrc = mdb_put(e.loadTxn, e.layoutDbi, &k, &v, 0);
        if (lrc == MDB_SUCCESS) {
            lrc = mdb_txn_commit(e.loadTxn);
            e.loadTxn = nullptr; /* freed by the commit, whatever it answered */
        }
        if (lrc == MDB_SUCCESS) break;
        rc = lrc == MDB_MAP_FULL ? Replay(t) : MapLmdb(lrc);
    }
    if (rc != ZABISAM_OKAY) {
        ErrnoKeeper keep;
        AbortLoad(t);
        return rc;
    }
    e.committedEnd = t->load.next;
    e.loadThread = std::thread::id();
    e.loadOwner = nullptr;
    t->load = ZabISAMTable::Load();
    e.loadMutex.unlock();
    return ZABISAM_OKAY;
}

extern "C" int ZabISAM_LoadAbort(ZabISAMTable* t) {
    if (!t) return ZABISAM_ERR_ARGUMENT;
    if (!t->load.open || !t->Loader()) return ZABISAM_ERR_NO_LOAD;
    return AbortLoad(t);
}

extern "C" int ZabISAM_NewRecord(ZabISAMTable* t, uint64_t* pos) {
    if (pos) *pos = 0;
    if (!t || !pos) return ZABISAM_ERR_ARGUMENT;
    if (!t->load.open || !t->Loader()) return ZABISAM_ERR_NO_LOAD;
    if (!ValidPos(t, t->load.next)) return ZABISAM_ERR_RANGE;
    *pos = t->load.next;
    t->load.next += t->env->layout.recordLength;
    return ZABISAM_OKAY;
}

extern "C" int ZabISAM_WriteRecord(ZabISAMTable* t, uint64_t pos, const void* record) {
    if (!t || !record) return ZABISAM_ERR_ARGUMENT;
    if (!t->load.open || !t->Loader()) return ZABISAM_ERR_NO_LOAD;
    if (!ValidPos(t, pos) || pos < t->load.beginEnd || pos >= t->load.next) return ZABISAM_ERR_RANGE;
    return FullWrite(t->fd, record, t->env->layout.recordLength, pos);
}

extern "C" int ZabISAM_AddKey(ZabISAMTable* t, int member, const void* value, uint64_t pos) {
    if (!t || !value || !t->Member(member)) return ZABISAM_ERR_ARGUMENT;
    if (!t->load.open || !t->Loader()) return ZABISAM_ERR_NO_LOAD;
    if (!ValidPos(t, pos) || pos >= t->load.next) return ZABISAM_ERR_RANGE;
    Env& e = *t->env;
    const size_t len = t->KeyLen(member);
    std::string& log = t->load.redo;
    const size_t at = log.size();
    try {
        log.push_back(static_cast<char>(member));
        log.append(static_cast<const char*>(value), len - ZABISAM_POS_LEN);
        log.resize(at + 1 + len);
    } catch (const std::bad_alloc&) {
        log.resize(at);
        return ZABISAM_ERR_MEMORY;
    }
    kelbytes::StoreBE64(pos, &log[at + 1 + len - ZABISAM_POS_LEN]);
    MDB_val k{len, &log[at + 1]}, v{0, nullptr};
    int lrc = mdb_put(e.loadTxn, e.dbis[static_cast<size_t>(member)], &k, &v, MDB_NOOVERWRITE);
    if (lrc == MDB_SUCCESS) return ZABISAM_OKAY;
    if (lrc == MDB_MAP_FULL) return Replay(t); /* the replay adds this key too */
    log.resize(at);
    return MapLmdb(lrc);
}

/* ---- Reads ---- */

extern "C" int ZabISAM_ReadRecord(ZabISAMTable* t, uint64_t pos, void* record) {
    if (!t || !record) return ZABISAM_ERR_ARGUMENT;
    if (!ValidPos(t, pos)) return ZABISAM_ERR_RANGE;
    Env& e = *t->env;
    const uint32_t l = e.layout.recordLength;
    if (t->Loader()) {
        if (pos + l > e.loadOwner->load.next) return ZABISAM_ERR_RANGE;
    } else if (pos + l > e.committedEnd) {
        /* Another process may have committed more since: look again before refusing. */
        InReadTxn(t, [&](MDB_txn* txn) {
            uint64_t end = 0;
            if (ReadEnd(txn, e, end) == ZABISAM_OKAY && end > e.committedEnd) e.committedEnd = end;
            return ZABISAM_OKAY;
        });
        if (pos + l > e.committedEnd) return ZABISAM_ERR_RANGE;
    }
    return FullRead(t->fd, record, l, pos);
}

/* ---- Key walks ---- */

extern "C" int ZabISAM_First(ZabISAMTable* t, int member, unsigned char* key, uint64_t* pos) {
    return KeyWalk(t, member, Walk::First, nullptr, key, pos);
}

extern "C" int ZabISAM_Last(ZabISAMTable* t, int member, unsigned char* key, uint64_t* pos) {
    return KeyWalk(t, member, Walk::Last, nullptr, key, pos);
}

extern "C" int ZabISAM_GreaterEqual(ZabISAMTable* t, int member, const unsigned char* target,
                                    unsigned char* key, uint64_t* pos) {
    return KeyWalk(t, member, Walk::GreaterEqual, target, key, pos);
}

extern "C" int ZabISAM_Less(ZabISAMTable* t, int member, const unsigned char* target, unsigned char* key,
                            uint64_t* pos) {
    return KeyWalk(t, member, Walk::Less, target, key, pos);
}

extern "C" int ZabISAM_LessEqual(ZabISAMTable* t, int member, const unsigned char* target, unsigned char* key,
                                 uint64_t* pos) {
    return KeyWalk(t, member, Walk::LessEqual, target, key, pos);
}

extern "C" int ZabISAM_Next(ZabISAMTable* t, int member, unsigned char* key, uint64_t* pos) {
    return KeyWalk(t, member, Walk::Next, nullptr, key, pos);
}

extern "C" int ZabISAM_Previous(ZabISAMTable* t, int member, unsigned char* key, uint64_t* pos) {
    return KeyWalk(t, member, Walk::Previous, nullptr, key, pos);
}
