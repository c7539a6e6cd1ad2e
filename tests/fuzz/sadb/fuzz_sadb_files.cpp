// The local database on hostile files of its own tree: a segment profile, a table's data or index
// file, a system table, and hostile table names and conditions. Whatever they hold, every file the
// database writes lies inside its tree (the tree sits deep in a private sandbox, so a climbing path
// would land in the sandbox and be seen), and loads and searches end with a result code.
//
// Input: flags (byte 0: which file the next field replaces: 0 the segment profile, 1 a table's
// data file, 2 its index file, 3 the system table), the file's bytes, a condition, a table name.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelcsdoc.h"
#include "keldbdoc_testutil.h"
#include "kelfuzz.h"

namespace {

namespace fs = std::filesystem;

const char kSystem[] = "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\n";

keldbdoc_test::Group& Grp() {
    static keldbdoc_test::Group g({{"DT", 'N', 0, 0x4}, {"ACCT", 'S', 10}, {"AMOUNT", 'I', 0}});
    return g;
}

void Load(ZabServer* s, const char* table) {
    keldbdoc_test::Docs docs(Grp());
    docs.Add(1, {"", "0012 7", ""}, {19000, 0, 250});
    docs.Add(2, {"", "O'Brien", ""}, {18000, 0, 100});
    docs.Add(3, {"", "<null>", ""}, {19500, 0, 180});
    ZabSegment seg = keldbdoc_test::Segment(table);
    uint32_t rows = 0;
    (void)ZabDB_DocLoad(s, &Grp().ag, &seg, docs.List(), nullptr, 0, 3, &rows);
}

void Search(ZabServer* s, const char* where, const char* table) {
    ZabSegment segs[2] = {keldbdoc_test::Segment("AAA1"), keldbdoc_test::Segment(table)};
    ZabSegmentList list{2, 2, segs};
    ZabDoc* doc = nullptr;
    ZabCS rc = ZabDB_DocQuery(s, &Grp().ag, &list, where, &doc);
    for (int n = 0; rc == ZABCS_OKAY && n < 100; ++n) rc = ZabDB_DocQueryNext(s, &Grp().ag, &doc);
    if (doc != nullptr) ZabCS_DocFree(&Grp().ag, doc);
}

// Every entry below sandbox, other than the path down to the tree and the tree itself.
void CheckInside(const std::string& sandbox, const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        const bool on_the_way = root.compare(0, p.size() + 1, p + "/") == 0;
        const bool in_tree = p == root || p.compare(0, root.size() + 1, root + "/") == 0;
        KELFUZZ_CHECK(on_the_way || in_tree, "written outside the tree: %s", p.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields f(data, size, 4);
    // Memory-backed when the machine has it: every load syncs its files.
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
    const std::string sandbox = base + "/sbx";
    const std::string root = sandbox + "/a/b/c/d/arch";
    std::error_code ec;
    fs::remove_all(sandbox, ec);
    fs::create_directories(root + "/table");
    fs::create_directories(root + "/index");
    const unsigned which = f.Flag(0) % 4;
    kelfuzz::WriteFile(root + "/table/system.tbl", which == 3 ? f[1] : std::string(kSystem));
    const std::string table = f.size() > 3 ? kelfuzz::CText(f[3]) : std::string("AAA2");

    keldb_test::ServerPtr s = keldb_test::LocalServer(root);
    if (which == 0) kelfuzz::WriteFile(root + "/index/AAA.seg", f[1]);
    if (which == 1 || which == 2) {
        // A sound table first, then one of its files replaced.
        if (ZabDB_Startup(s.get()) == ZABCS_OKAY) {
            Load(s.get(), "AAA1");
            ZabDB_Shutdown(s.get());
        }
        const char* ext = which == 1 ? ".dat" : ".ind";
        for (auto it = fs::recursive_directory_iterator(root + "/index", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ext) {
                kelfuzz::WriteFile(it->path().string(), f[1]);
                break;
            }
        }
    }
    if (ZabDB_Startup(s.get()) == ZABCS_OKAY) {
        Search(s.get(), f.c_str(2), table.c_str());
        Load(s.get(), "AAA1");
        Load(s.get(), table.c_str());
        Search(s.get(), f.c_str(2), table.c_str());
        ZabDB_Shutdown(s.get());
    }
    CheckInside(sandbox, root);
    return 0;
}
