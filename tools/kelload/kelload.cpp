// Stand-in of the installation's load tool for the segment migration of a local archive.
//
//   kelload -h INSTANCE [-f] [-n] [-v] -a APPLICATION -g GROUP -u USERID [-p PASSWD] [-P LOGID] FILE
//
// It reads FILE.ind (the generic index file of a segment export: a field-name block, then per chunk
// the table name, sequence, group id, application id, data file, offset and length), logs on to
// the local archive of INSTANCE as the server's own tool (a trusted local login as USERID), stores
// each chunk of FILE as an object of GROUP and then loads one index row per chunk for APPLICATION
// through the load path. -f unloads the objects already stored when a later chunk fails; -n keeps
// FILE and its index file (else both are removed after a successful load); -v reports each chunk
// on standard output. Exit status 0 on success, 1 for bad arguments or input, 2 for a failed load.
//
// Settings for tests (environment): KELLOAD_SLEEP=n waits n seconds first; KELLOAD_EXIT=n exits
// with status n at once; KELLOAD_FAIL_CHUNK=n
// makes the store of chunk n fail; KELLOAD_SHUFFLE=seed stores and loads the chunks in an order
// shuffled with that seed; KELLOAD_COPY_IND=path copies the index file there; KELLOAD_RECORD=path
// writes the value of KELSYSMIGR and then each argument, one a line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kelcs.h"
#include "kelcsload.h"
#include "kelcsrec.h"
#include "kelcsreq.h"
#include "keliconv.h"
#include "kelpriv.h"

namespace {

// Filled by ParseArgs and read-only afterwards. The flags default to the cautious reading of an
// absent option: stored objects stay after a failure, and the input files go only after a
// successful load.
struct Options {
    std::string instance, appl, group, userid, file;
    bool unload_on_failure = false, keep = false, verbose = false;
};

// One entry of the index file. ReadIndex fills everything except load and stored; the store loop
// in Load sets those two, and the unload step and the index rows depend on them.
struct Chunk {
    std::string table;
    uint32_t seq = 0;
    long agid = 0;
    std::string appl_id;
    uint64_t off = 0, len = 0;
    char load[16] = {};
    bool stored = false;
};

// Returns the exit status for bad arguments, so main can print the text and leave in one
// statement.
int Usage() {
    std::fputs(
        "Usage: kelload -h INSTANCE [-f] [-n] [-v] -a APPLICATION -g GROUP -u USERID [-p PASSWD] "
        "[-P LOGID] FILE\n"
        "  -f  unload the data when the load fails\n"
        "  -n  keep the input files\n"
        "  -v  verbose output\n",
        stderr);
    return 1;
}

// Options come first and exactly one FILE comes last. The scan stops at the first argument that
// doesn't start with a dash, so "-n FILE" is accepted while "-n FILE -v" fails, because FILE is
// then not the last argument.
bool ParseArgs(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the argument after the option by advancing the loop's own index, so the loop
        // does not see it again. The value is taken as it stands, even when it starts with a dash;
        // a missing one fails the parse.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string ignored;
        if (a == "-h") {
            if (!value(&o->instance)) return false;
        } else if (a == "-a") {
            if (!value(&o->appl)) return false;
        } else if (a == "-g") {
            if (!value(&o->group)) return false;
        } else if (a == "-u") {
            if (!value(&o->userid)) return false;
        } else if (a == "-p" || a == "-P") {
            // The value has to be consumed although nothing uses it; otherwise it would be taken
            // for FILE and end the scan.
            if (!value(&ignored)) return false;
        } else if (a == "-f") {
            o->unload_on_failure = true;
        } else if (a == "-n") {
            o->keep = true;
        } else if (a == "-v") {
            o->verbose = true;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            break;
        }
    }
    // Rejects a missing FILE (i equals argc) as well as anything left after it.
    if (i != argc - 1) return false;
    o->file = argv[i];
    return !o->instance.empty() && !o->appl.empty() && !o->group.empty() && !o->userid.empty();
}

// Accepts plain decimal digits only. The digit check is needed because strtoull by itself would
// also take leading blanks and a sign.
bool Number(const std::string& s, uint64_t* v) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Longer strings are refused
    // here, and 20-digit ones above that value are caught through errno below.
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    errno = 0;
    *v = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0;
}

// Reads the index file of o.file; every entry must name o.file and lie within its size bytes, the
// sequences running 1, 2, ...
bool ReadIndex(const Options& o, uint64_t size, std::vector<Chunk>* chunks) {
    std::ifstream in(o.file + ".ind");
    if (!in) return false;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const char* head[] = {"FIELD NAMES BEGIN:", "obj_name", "sequence", "agid", "appl_id",
                          "FIELD NAMES END:"};
    // Six heading lines, then seven lines for each chunk: 20 lines make two chunks, 21 lines are
    // refused. Six lines alone are a valid index without chunks, which passes only if the data
    // file is empty.
    if (lines.size() < 6 || (lines.size() - 6) % 7 != 0) return false;
    for (size_t i = 0; i < 6; ++i)
        if (lines[i] != head[i]) return false;
    // Offset at which the next chunk must start. It makes the chunks cover the data file without
    // gaps or overlaps.
    uint64_t next = 0;
    for (size_t at = 6; at < lines.size(); at += 7) {
        Chunk c;
        uint64_t seq = 0, agid = 0;
        c.table = lines[at];
        c.appl_id = lines[at + 3];
        if (!Number(lines[at + 1], &seq) || !Number(lines[at + 2], &agid) || lines[at + 4] != o.file ||
            !Number(lines[at + 5], &c.off) || !Number(lines[at + 6], &c.len))
            return false;
        // The order of these tests matters: once c.off equals next, which never exceeds size, size
        // - c.off cannot wrap around. With a size of 100, entries 0/60 and 60/40 pass, since 40 is
        // not greater than 100 - 60; 60/41 fails. The sequence test relies on the caller passing
        // an empty vector.
        if (seq != chunks->size() + 1 || seq > UINT32_MAX || c.off != next || c.len == 0 ||
            c.len > size - c.off || c.table.empty() || c.table.size() > 18)
            return false;
        c.seq = static_cast<uint32_t>(seq);
        c.agid = static_cast<long>(agid);
        next = c.off + c.len;
        chunks->push_back(c);
    }
    // Bytes after the last chunk make the index invalid too, so a successful load accounts for the
    // whole file before main removes it.
    return next == size;
}

// One chunk handed to the store, then the end.
struct Feed {
    std::string data;
    bool sent = false;
    // Hands out the whole chunk on the first call and a null buffer of length 0 on later calls.
    // The buffer is lent and stays owned by data, so the Feed must outlive the store call that
    // uses it.
    static int Next(void* cb, char** buf, uint32_t* len) {
        auto* f = static_cast<Feed*>(cb);
        if (f->sent) {
            *buf = nullptr;
            *len = 0;
        } else {
            *buf = f->data.data();
            *len = static_cast<uint32_t>(f->data.size());
            f->sent = true;
        }
        return ZABCS_STORE_LENT;
    }
};

// Seeks for each chunk rather than reading on, because the store order may be shuffled. A short
// read counts as failure.
bool ReadChunk(FILE* f, const Chunk& c, std::string* out) {
    out->resize(c.len);
    if (fseeko(f, static_cast<off_t>(c.off), SEEK_SET) != 0) return false;
    return std::fread(out->data(), 1, c.len, f) == c.len;
}

// Row callback of the group query; cb points to the caller's group pointer. The first row is kept,
// which makes the caller responsible for freeing it, and a further row is refused with 1.
int KeepGroup(void* cb, ZabApplGroup* row) {
    auto** found = static_cast<ZabApplGroup**>(cb);
    if (*found != nullptr) return 1;
    *found = row;
    return ZABCS_ROW_KEPT;
}

// Builds the comparison for the group query, doubling each quote so that it stays inside the
// literal: a name of o'neil becomes = 'o''neil'.
std::string Literal(const std::string& s) {
    std::string out = "= '";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The logged-on trusted session of the tool on the instance's local archive.
struct Session {
    // Zeroed at the start, so the destructor can run after an Open that failed at any step: the
    // strings it frees are then still null.
    ZabServer s{};
    ZabIconvStartupHandle iconv = nullptr;
    bool on = false;
    // Logs off first, while the connection data and the converter still exist, and shuts the
    // converter down last.
    ~Session() {
        if (on) ZabCS_ServerLogoff(&s);
        std::free(s.con_info.u.local.yb_cfg);
        std::free(s.con_info.u.local.yb_name);
        ZabCS_SystemFree(s.system);
        if (iconv != nullptr) ZabICONV_Shutdown(iconv);
    }
    ZabCS Open(const Options& o) {
        // The comparison includes equality because the copy into instance_name also needs room for
        // the terminating zero.
        if (o.instance.size() >= sizeof s.instance_name) return ZABCS_FAILED;
        ZabConnectInfo ci{};
        ZabCS rc = ZabPRIV_GetServerConnectionInfo(o.instance.c_str(), 1, &ci);
        if (rc != ZABCS_OKAY) return rc;
        std::strcpy(s.name, o.instance.c_str());
        std::strcpy(s.instance_name, o.instance.c_str());
        s.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
        // The two strings now belong to s, and the destructor frees them.
        s.con_info.u.local.yb_cfg = ci.u.local.yb_cfg;
        s.con_info.u.local.yb_name = ci.u.local.yb_name;
        s.con_info.u.local.uid = geteuid();
        s.con_info.u.local.gid = getegid();
        s.con_info.flags1 = ZAB_FLAGS1_TRUSTED_LOGIN | ZAB_FLAGS1_NO_LOGIN_MSG | ZAB_FLAGS1_NO_LOGOFF_MSG;
        std::strcpy(s.con_info.u.local.clnt_id, "kelload");
        s.os_clnt = {ZAB_OS_LINUX, 819};
        s.os_srvr = {ZAB_OS_LINUX, 819};
        // The converter has to be started and attached to s before the login below.
        if (ZabICONV_Startup(&iconv, nullptr) != 0) return ZABCS_CONVERTER;
        s.iconv_startup_hndl = iconv;
        ZabUser u{};
        rc = ZabCS_ServerLogin(&s, o.userid.c_str(), "", &u);
        // Set only after a successful login, so that the destructor never logs off a session that
        // was not opened.
        on = rc == ZABCS_OKAY;
        return rc;
    }
};

// Returns the status for a failed load whatever rc is; rc itself appears only in the message.
int Fail(const char* what, int rc) {
    std::fprintf(stderr, "kelload: %s failed (%d)\n", what, rc);
    return 2;
}

// Works in two phases: first each chunk is stored as an object, then a single call loads the index
// rows that point to those objects. A failure in either phase runs the unload step before
// returning.
int Load(const Options& o, std::vector<Chunk>& chunks) {
    // Declared before the group holder, so it is destroyed after it: the group and storage set are
    // freed while the session is still logged on.
    Session ses;
    ZabCS rc = ses.Open(o);
    if (rc != ZABCS_OKAY) return Fail("logon", rc);
    ZabServer* s = &ses.s;
    ZabApplGroup* grp = nullptr;
    // pri_cb carries the context for the callbacks. It is set around a single call and restored
    // right after, here for KeepGroup and later for Feed::Next.
    void* saved = s->pri_cb;
    s->pri_cb = &grp;
    rc = ZabCS_ApplGroupQuery(s, 1, nullptr, Literal(o.group).c_str(), 0, KeepGroup);
    s->pri_cb = saved;
    if (rc != ZABCS_OKAY || grp == nullptr) {
        ZabCS_ApplGroupFree(grp);
        return Fail("group lookup", rc != ZABCS_OKAY ? rc : ZABCS_NOT_EXIST);
    }
    // Frees the group and the storage set on every return from here on.
    struct GroupHold {
        ZabApplGroup* g;
        ZabStorageSet* ss = nullptr;
        ~GroupHold() {
            ZabCS_StorageSetFree(ss);
            ZabCS_ApplGroupFree(g);
        }
    } hold{grp};
    const ZabAppl* appl = nullptr;
    for (ZabIndex i = 0; i < grp->appl_num; ++i)
        if (o.appl == grp->appls[i].name) appl = &grp->appls[i];
    if (appl == nullptr) return Fail("application lookup", ZABCS_NOT_EXIST);
    if (grp->sid != 0) {
        rc = ZabCS_StorageSetGetInfo(s, grp->sid, nullptr, &hold.ss);
        if (rc != ZABCS_OKAY) return Fail("storage set", rc);
    }
    const ZabNid nid = hold.ss != nullptr && hold.ss->node_num > 0 ? hold.ss->nodes[0].nid : 0;

    // Holds positions in chunks. Shuffling these instead of the chunks leaves the index order and
    // sequence numbers untouched.
    std::vector<size_t> order(chunks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (const char* seed = std::getenv("KELLOAD_SHUFFLE"); seed != nullptr && *seed != '\0') {
        std::mt19937 gen(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
        std::shuffle(order.begin(), order.end(), gen);
    }
    const char* fail_env = std::getenv("KELLOAD_FAIL_CHUNK");
    // Sequences start at 1, so the default of 0 matches no chunk.
    const uint64_t fail_at = fail_env != nullptr ? std::strtoull(fail_env, nullptr, 10) : 0;

    FILE* data = std::fopen(o.file.c_str(), "rb");
    if (data == nullptr) return Fail("open", ZABCS_FAILED);
    // Removes only chunks marked as stored, so the one whose store failed is skipped. It needs the
    // session and the group, hence the calls before Load returns.
    auto unload = [&] {
        if (!o.unload_on_failure) return;
        for (Chunk& c : chunks) {
            if (!c.stored) continue;
            ZabLoad load{};
            load.agid = grp->agid;
            load.pri_nid = nid;
            std::memcpy(load.name, c.load, sizeof load.name - 1);
            ZabCS_SMUnLoad(s, grp, hold.ss, &load);
            c.stored = false;
        }
    };
    for (size_t k : order) {
        Chunk& c = chunks[k];
        Feed feed;
        rc = fail_at == c.seq ? ZABCS_FAILED : ReadChunk(data, c, &feed.data) ? ZABCS_OKAY : ZABCS_FAILED;
        if (rc == ZABCS_OKAY) rc = ZabCS_GetLoadId(s, grp->agid, c.load);
        if (rc == ZABCS_OKAY) {
            saved = s->pri_cb;
            s->pri_cb = &feed;
            uint32_t bytes = 0;
            rc = ZabCS_SMStore(s, grp, hold.ss, 0, 0, 0x03, c.load, 'N', 'N', 0, &bytes, Feed::Next);
            s->pri_cb = saved;
            // Guards against a partial store. A chunk of 4 GiB or more also fails here, as its
            // length cannot equal a 32-bit count.
            if (rc == ZABCS_OKAY && bytes != c.len) rc = ZABCS_FAILED;
        }
        if (rc != ZABCS_OKAY) {
            std::fclose(data);
            unload();
            return Fail("chunk store", rc);
        }
        c.stored = true;
        if (o.verbose) std::printf("kelload: chunk %" PRIu32 " stored as %s\n", c.seq, c.load);
    }
    std::fclose(data);
    if (chunks.empty()) return 0;

    // One index row per chunk, in the order the chunks were stored.
    std::vector<std::vector<ZabField>> values(chunks.size(), std::vector<ZabField>(grp->flds_num));
    std::vector<std::string> texts;
    // The rows keep pointers into these strings. Reserving one per row and field, the most that
    // can be added, prevents a reallocation that would leave those pointers dangling.
    texts.reserve(chunks.size() * grp->flds_num);
    std::vector<ZabDocHandle> handles(chunks.size());
    std::vector<ZabDocList> list(chunks.size());
    // Row n describes chunk order[n]: with an order of 2, 0, 1 the first row carries sequence 3.
    for (size_t n = 0; n < order.size(); ++n) {
        const Chunk& c = chunks[order[n]];
        for (ZabIndex f = 0; f < grp->flds_num; ++f) {
            const ZabFieldFixedInfo& fld = grp->flds[f];
            const std::string name = fld.db_name;
            // Columns are matched by name, not position. One with another name gets an empty text,
            // which the numeric cases below turn into 0.
            std::string text = name == "obj_name"   ? c.table
                               : name == "sequence" ? std::to_string(c.seq)
                               : name == "agid"     ? std::to_string(c.agid)
                               : name == "appl_id"  ? c.appl_id
                                                    : std::string();
            ZabField& v = values[n][f];
            switch (fld.type) {
                case ZAB_FIELD_TYPE_STRING:
                    texts.push_back(text);
                    v.str = texts.back().data();
                    break;
                case ZAB_FIELD_TYPE_SMALLINT:
                    v.n = static_cast<int16_t>(std::strtol(text.c_str(), nullptr, 10));
                    break;
                case ZAB_FIELD_TYPE_INTEGER:
                    v.i = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
                    break;
                case ZAB_FIELD_TYPE_BIGINT:
                    v.b = std::strtoll(text.c_str(), nullptr, 10);
                    break;
                default:
                    break;
            }
        }
        ZabDocHandle& h = handles[n];
        std::memcpy(h.name, c.load, sizeof h.name - 1);
        h.len = static_cast<uint32_t>(c.len);
        h.comp_len = static_cast<uint32_t>(c.len);
        h.comp_type = 'N';
        h.annot = 'N';
        h.pri_nid = nid;
        list[n].doc.alloc_type = ZAB_DOC_ALLOC_TYPE_PIECES;
        list[n].doc.flds = values[n].data();
        list[n].doc.handle = &h;
        // Links the rows into a list ending in null. The vector has its final size already, so the
        // addresses stay valid.
        list[n].next = n + 1 < list.size() ? &list[n + 1] : nullptr;
    }
    ZabSegment seg{};
    ZabLoad load{};
    load.agid = grp->agid;
    load.pri_nid = nid;
    // The load is named after the first object stored, which is not sequence 1 when the order was
    // shuffled.
    std::memcpy(load.name, chunks[order[0]].load, sizeof load.name - 1);
    uint32_t rows = 0;
    rc = ZabCS_DocLoad(s, grp, list.data(), nullptr, &seg, &load, &rows);
    // A row count that differs from the number of chunks is a failure even if the call reported
    // success.
    if (rc == ZABCS_OKAY && rows != list.size()) rc = ZABCS_FAILED;
    if (rc != ZABCS_OKAY) {
        unload();
        return Fail("index load", rc);
    }
    return 0;
}

// Runs first in main, so the arguments are recorded even when KELLOAD_EXIT ends the run or they
// turn out to be invalid.
void Record(int argc, char** argv) {
    const char* path = std::getenv("KELLOAD_RECORD");
    if (path == nullptr || *path == '\0') return;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    const char* migr = std::getenv("KELSYSMIGR");
    std::fprintf(f, "KELSYSMIGR=%s\n", migr != nullptr ? migr : "<unset>");
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
}

bool CopyFile(const std::string& from, const char* to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    Record(argc, argv);
    if (const char* nap = std::getenv("KELLOAD_SLEEP"); nap != nullptr && *nap != '\0')
        sleep(static_cast<unsigned>(std::strtoul(nap, nullptr, 10)));
    if (const char* st = std::getenv("KELLOAD_EXIT"); st != nullptr && *st != '\0')
        return static_cast<int>(std::strtol(st, nullptr, 10));
    Options o;
    if (!ParseArgs(argc, argv, &o)) return Usage();
    FILE* f = std::fopen(o.file.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "kelload: cannot open %s: %s\n", o.file.c_str(), std::strerror(errno));
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fclose(f);
    std::vector<Chunk> chunks;
    if (end < 0 || !ReadIndex(o, static_cast<uint64_t>(end), &chunks)) {
        std::fprintf(stderr, "kelload: bad index file %s.ind\n", o.file.c_str());
        return 1;
    }
    // Copied before the load, because a successful load without -n removes the index file.
    if (const char* copy = std::getenv("KELLOAD_COPY_IND"); copy != nullptr && *copy != '\0')
        CopyFile(o.file + ".ind", copy);
    const int rc = Load(o, chunks);
    if (rc == 0 && !o.keep) {
        unlink(o.file.c_str());
        unlink((o.file + ".ind").c_str());
    }
    return rc;
}
