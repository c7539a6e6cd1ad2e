// The local database's notes and named queries on hostile files of their store: the note index and
// a note record file (writable and read-only ones), the named-query list and a query record file.
// Before the file is replaced, what was added reads back as it was written; after it, walks, adds,
// deletes and updates end with a result code, a note or query added is found again by a walk that
// reads to its end, and every file written lies inside the store and tree (both deep in a private
// sandbox, so that a climbing path lands in the sandbox and is seen).
//
// Input: flags (byte 0: the file the next field replaces, 0 note.tbl, 1 the writable note record
// file, 2 ann.tbl, 3 the read-only note record file, 4 namedq.ndq, 5 a query record file; bit 0x10:
// the field is XORed into the file as written from byte 1 * 4 on), the file's bytes.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keldbp.h"
#include "keldbstore_testutil.h"
#include "kelfuzz.h"

namespace {

namespace fs = std::filesystem;

constexpr ZabAgid kAgid = 5;
constexpr ZabFid kFid = 7;

const std::string& Base() {
    // Memory-backed when the machine has it: every add syncs its files.
    static const std::string base = [] {
        char tmpl[] = "/dev/shm/kelfuzz.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            static std::string made = tmpl;
            std::atexit([] {
                std::error_code e;
                fs::remove_all(made, e);
            });
            return made;
        }
        return kelfuzz::TempDir().path();
    }();
    return base;
}

void CheckInside(const std::string& sandbox, const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        const bool on_the_way = root.compare(0, p.size() + 1, p + "/") == 0;
        const bool in_tree = p == root || p.compare(0, root.size() + 1, root + "/") == 0;
        KELFUZZ_CHECK(on_the_way || in_tree, "written outside the store: %s", p.c_str());
    }
}

ZabAnn Note(ZabId owner, const char* text) {
    ZabAnn a{};
    a.id = owner;
    strcpy(a.userid, "writer");
    a.type = 0x11;
    a.time_stamp = 1234567890123LL;
    a.page = 1;
    a.x_off = -7;
    a.y_off = 9;
    a.reserved[0] = 3;
    a.text_buf = const_cast<char*>(text);
    return a;
}

// "owner/user/type/time/page/x/y/text" of each note the walk gives (at most 64); *end its last code.
std::vector<std::string> Notes(ZabServer* s, ZabDocHandle* h, const char* ugids, ZabCS* end) {
    std::vector<std::string> out;
    ZabAnn a{};
    ZabCS rc = ZabDB_AnnQuery(s, kAgid, h, ugids, &a);
    while (rc == ZABCS_OKAY && out.size() < 64) {
        KELFUZZ_CHECK(a.text_buf != nullptr, "a note without its text");
        out.push_back(std::to_string(a.id) + "/" + a.userid + "/" + std::to_string(a.type) + "/" +
                      std::to_string(a.time_stamp) + "/" + std::to_string(a.page) + "/" +
                      std::to_string(a.x_off) + "/" + std::to_string(a.y_off) + "/" + a.text_buf);
        free(a.text_buf);
        a.text_buf = nullptr;
        rc = ZabDB_AnnQueryNext(s, &a);
    }
    free(a.text_buf);
    *end = rc;
    return out;
}

// "owner:name=text" of each query of the folder (at most 64); *end its last code.
std::vector<std::string> Queries(ZabServer* s, ZabCS* end) {
    std::vector<std::string> out;
    ZabNamedQuery nq{};
    ZabCS rc = ZabDB_NamedQueryQuery(s, kFid, nullptr, &nq);
    while (rc == ZABCS_OKAY && out.size() < 64) {
        KELFUZZ_CHECK(nq.fid == kFid, "a query of folder %d in the walk of %d", nq.fid, kFid);
        out.push_back(std::to_string(nq.id) + ":" + nq.name + "=" + (nq.buf != nullptr ? nq.buf : "(null)"));
        free(nq.buf);
        nq.buf = nullptr;
        rc = ZabDB_NamedQueryQueryNext(s, &nq);
    }
    free(nq.buf);
    *end = rc;
    return out;
}

ZabCS AddQuery(ZabServer* s, ZabId owner, const char* name, const char* text) {
    ZabNamedQuery nq{};
    nq.id = owner;
    nq.fid = kFid;
    snprintf(nq.name, sizeof nq.name, "%s", name);
    nq.buf = const_cast<char*>(text);
    return ZabDB_NamedQueryAdd(s, &nq);
}

bool Has(const std::vector<std::string>& rows, const std::string& row) {
    for (const std::string& r : rows)
        if (r == row) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields f(data, size, 2);
    const std::string sandbox = Base() + "/sbx";
    const std::string root = sandbox + "/a/b/c/d/e/f/g/h";
    const std::string kel = root + "/kel", tree = root + "/arch";
    const std::string tpl = Base() + "/tpl";
    static bool made = false;
    std::error_code ec;
    fs::remove_all(sandbox, ec);
    if (made) {
        fs::copy(tpl, sandbox, fs::copy_options::recursive, ec);
        KELFUZZ_CHECK(!ec, "the store cannot be copied: %s", ec.message().c_str());
    } else {
        fs::create_directories(kel, ec);
        fs::create_directories(tree + "/note", ec);
        fs::create_directories(tree + "/table", ec);
    }
    // The store's settings file is read from the working directory: the sandbox's for this run.
    static const std::string cwd = fs::current_path().string();
    KELFUZZ_CHECK(chdir(root.c_str()) == 0, "no sandbox");
    annTbl = tree + "/table/ann.tbl";
    noteDir = tree + "/note/";

    keldb_test::ServerPtr srvr = keldb_test::LocalServer(tree);
    ZabServer* s = srvr.get();
    keldbstore_test::SetLabel(s, "SET1");
    ZabApplGroup group{};
    group.agid = kAgid;
    group.ann_type = 'Y';
    ZabDocHandle handle{};
    memcpy(handle.name, "1FAA", 4);
    handle.off = 10;
    handle.len = 20;
    handle.annot = 'N';
    ZabDoc doc{};
    doc.handle = &handle;

    const std::string store = kel + "/note/SET1";
    const std::string id = "5|1FAA|10|20|0|0|SET1";
    ZabCS end = ZABCS_OKAY;
    // Made once and copied for each run: two writable notes (one private), the first also as the
    // archive's read-only note, two queries, all read back as written.
    if (!made) {
        kelfuzz::WriteFile(root + "/KEL.INI", "[PATHS]\r\nKEL=" + kel + "\r\n");
        ZabAnn one = Note(0, "first note"), two = Note(17, "private");
        KELFUZZ_CHECK(ZabDB_AnnAdd(s, &group, &doc, &one) == ZABCS_OKAY, "a note cannot be added");
        KELFUZZ_CHECK(ZabDB_AnnAdd(s, &group, &doc, &two) == ZABCS_OKAY, "a note cannot be added");
        const std::string ro = kelfuzz::ReadFile(store + "/vyr00000.not");
        kelfuzz::WriteFile(noteDir + "ro.not", ro.substr(0, 102));
        ZabPROF_WritePrivateProfileString(id.c_str(), "NOTE", "1", annTbl.c_str());
        ZabPROF_WritePrivateProfileString(id.c_str(), "FILE", "ro.not", annTbl.c_str());
        KELFUZZ_CHECK(AddQuery(s, 17, "Unpaid", "amount > 100") == ZABCS_OKAY, "a query cannot be added");
        KELFUZZ_CHECK(AddQuery(s, 0, "All", "") == ZABCS_OKAY, "a query cannot be added");

        // Read back as written.
        const std::string r1 = "0/writer/17/1234567890123/1/-7/9/first note";
        const std::string r2 = "17/writer/17/1234567890123/1/-7/9/private";
        KELFUZZ_CHECK(Notes(s, &handle, nullptr, &end) == (std::vector<std::string>{r1, r1, r2}) &&
                          end == ZABCS_NOT_EXIST,
                      "the notes do not read back as written");
        KELFUZZ_CHECK(Queries(s, &end) == (std::vector<std::string>{"17:Unpaid=amount > 100", "0:All="}) &&
                          end == ZABCS_NOT_EXIST,
                      "the queries do not read back as written");
        fs::copy(sandbox, tpl, fs::copy_options::recursive, ec);
        KELFUZZ_CHECK(!ec, "the store cannot be copied: %s", ec.message().c_str());
        made = true;
    }

    // The hostile file.
    const std::string files[6] = {
        store + "/note.tbl", store + "/vyr00000.not",        annTbl,
        noteDir + "ro.not",  kel + "/query/SET1/namedq.ndq", kel + "/query/SET1/vyr00000.ndq"};
    const std::string& target = files[f.Flag(0) % 6];
    std::string bytes = f[1];
    if (f.Flag(0) & 0x10) {
        std::string t = kelfuzz::ReadFile(target);
        const size_t at = f.Flag(1) * 4u;
        for (size_t i = 0; i < bytes.size() && at + i < t.size(); ++i) t[at + i] ^= bytes[i];
        bytes = t;
    }
    kelfuzz::WriteFile(target, bytes);

    if (f.Flag(0) % 6 < 4) {
        long cnt = 0;
        (void)ZabDB_AnnCount(s, kAgid, &handle, "IN (17,3)", &cnt);
        ZabAnn three = Note(3, "third");
        if (ZabDB_AnnAdd(s, &group, &doc, &three) == ZABCS_OKAY) {
            const std::vector<std::string> rows = Notes(s, &handle, nullptr, &end);
            KELFUZZ_CHECK(end != ZABCS_NOT_EXIST || Has(rows, "3/writer/17/1234567890123/1/-7/9/third"),
                          "a note added is not found");
        }
        ZabAnn gone = Note(0, "first note");
        (void)ZabDB_AnnDelete(s, &group, nullptr, &doc, &gone, 0);
        (void)Notes(s, &handle, "IN (5)", &end);
    } else {
        if (AddQuery(s, 3, "Later", "x = 1") == ZABCS_OKAY) {
            const std::vector<std::string> rows = Queries(s, &end);
            KELFUZZ_CHECK(end != ZABCS_NOT_EXIST || Has(rows, "3:Later=x = 1"), "a query added is not found");
        }
        ZabNamedQuery up{};
        up.id = 17;
        up.fid = kFid;
        strcpy(up.name, "Unpaid");
        up.buf = const_cast<char*>("amount > 200");
        (void)ZabDB_NamedQueryUpdate(s, &up);
        (void)ZabDB_NamedQueryDelete(s, 0, kFid, "All");
        (void)ZabDB_NamedQueryDelete(s, 17, 0, nullptr);
        (void)Queries(s, &end);
    }

    CheckInside(sandbox, root);
    for (const std::string& name : kelfuzz::ListDir(Base()))
        KELFUZZ_CHECK(name == "sbx" || name == "tpl", "written outside the sandbox: %s", name.c_str());
    annTbl.clear();
    noteDir.clear();
    KELFUZZ_CHECK(chdir(cwd.c_str()) == 0, "cannot return to %s", cwd.c_str());
    return 0;
}
