// Hits from real document queries: rows of a local archive written by the test and the same rows
// from the scripted archive server reach the folder search's row function through the request
// layer, in blocks with the room of a hit, and become the same hits in the same order. Every other
// row of the server carries a table name that begins with 04 03 02 01: an ordinary document.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "../cs/kelcsfol_testutil.h"
#include "kelcsget.h"
#include "keldbdoc.h"
#include "keliconv.h"
#include "../../src/com/kelcsvp.h"
#include "kelcsdoc.h"

namespace {

using namespace kelcsfol_test;

// Sends one set of twelve rows through the same document query twice, once from a local archive on
// disk and once from a scripted server, and holds both results to one computed hit list. LoadRows
// files the rows locally, Definition holds the group and folder that both queries search, and
// Search ties a session record to them, runs the query with DocQueryCallback and reads the list
// back. The handle inside the record has to be set up before Search. The hits stay on the folder
// node afterwards, and both tests destroy them before they release the handle and the record.
constexpr ZabAgid kAgid = 10;

// LoadRows points its field values into these strings, so the rows have to outlive that call.
struct Row {
    std::string acct;
    int32_t num;
    std::string appl;
};

// The rows of tests/com/kelcsvhit_peer.py.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i) {
        char acct[16];
        std::snprintf(acct, sizeof acct, "ACC%02d", i);
        // The numbers run 0, 5, 3, 1, 6, 4, 2 and start again at the eighth row, so ACC04 and
        // ACC11 both carry 6 and the order of equal numbers is put to the test. Rows 0, 3, 6 and 9
        // take B2, the other eight A1.
        rows.push_back({acct, (i * 5) % 7, i % 3 == 0 ? "B2" : "A1"});
    }
    return rows;
}

// Adds the segment first, then loads the rows in one call as a linked list of nodes. The vectors
// get their full size up front because the nodes keep pointers into them, which growth would
// break. The rows must not be empty, since the list starts at the first node. A failed segment
// ends the function before the load.
ZabCS LoadRows(ZabServer* s, ZabApplGroup* ag, const std::vector<Row>& rows) {
    ZabSegment seg{};
    seg.agid = ag->agid;
    std::snprintf(seg.table_name, sizeof seg.table_name, "SEG1");
    seg.mask = 0x1;
    ZabCS rc = ZabDB_SegmentAdd(s, ag, &seg);
    if (rc != ZABCS_OKAY) return rc;
    std::vector<ZabDocList> nodes(rows.size());
    std::vector<ZabDocHandle> handles(rows.size());
    std::vector<std::vector<ZabField>> values(rows.size(), std::vector<ZabField>(3));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Values are matched to fields by position, so they follow the group's field order: acct,
        // num, appl.
        values[i][0].str = const_cast<char*>(rows[i].acct.c_str());
        values[i][1].i = rows[i].num;
        values[i][2].str = const_cast<char*>(rows[i].appl.c_str());
        // The modulo keeps the number within three digits and the name within six characters; the
        // twelve rows become 1FAA to 12FAA.
        std::snprintf(handles[i].name, sizeof handles[i].name, "%uFAA", static_cast<unsigned>(i + 1) % 1000u);
        handles[i].off = static_cast<uint32_t>(i);
        handles[i].len = 10;
        handles[i].comp_type = 'O';
        handles[i].annot = 'N';
        nodes[i].doc.flds = values[i].data();
        nodes[i].doc.handle = &handles[i];
        nodes[i].next = i + 1 < rows.size() ? &nodes[i + 1] : nullptr;
    }
    uint32_t loaded = 0;
    return ZabDB_DocLoad(s, ag, &seg, &nodes[0], nullptr, 0, static_cast<uint32_t>(rows.size()), &loaded);
}

// The group as the folder definition carries it, and a folder of its three fields.
struct Definition {
    // The members point at one another: the group at its fields and applications, the folder at
    // the group, the node at folder and criteria. The object therefore has to stay where it was
    // built, as a copy would still point into the first one.
    ZabFieldFixedInfo flds[3] = {};
    ZabAppl appls[2] = {};
    ZabApplGroup grp{};
    ZabFieldInfo fflds[3] = {};
    ZabFolAgFld map[3] = {{0, 65535}, {1, 65535}, {2, 65535}};
    ZabFolAgFld* maps[1] = {map};
    ZabFolder folder{};
    CsvFolder csv{};
    _CommonServerInternalFolder node{};

    Definition() {
        const struct {
            const char* name;
            char type;
        } f[3] = {{"acct", 'S'}, {"num", 'I'}, {"appl", 'S'}};
        for (int k = 0; k < 3; ++k) {
            std::strcpy(flds[k].db_name, f[k].name);
            flds[k].type = static_cast<ZabFieldType>(f[k].type);
            flds[k].info.str.type = 'F';
            flds[k].info.str.len = 8;
            std::strcpy(fflds[k].name, f[k].name);
            fflds[k].type = flds[k].type;
            csv.Crit[k].Type = 'N';
        }
        // The sample archive test finds the application-naming field by this bit. Search sets
        // ApplCritNum to 2 by itself, so bit and index have to name the same field.
        flds[2].mask = 0x8;
        grp.agid = kAgid;
        std::strcpy(grp.name, "Letters");
        std::strcpy(grp.agid_name, "A10");
        grp.flds = flds;
        grp.flds_num = 3;
        appls[0].aid = 1;
        std::strcpy(appls[0].name, "App 1");
        appls[0].alias.str = const_cast<char*>("A1");
        // Neither application has type N, which the row function leaves out while
        // IncludeDocTypeNoneOnFolderSearch is off, so all twelve rows can become hits.
        appls[0].doc_type = 'A';
        appls[1].aid = 2;
        std::strcpy(appls[1].name, "App 2");
        appls[1].alias.str = const_cast<char*>("B2");
        appls[1].doc_type = 'L';
        grp.appls = appls;
        grp.appl_num = 2;
        grp.ann_type = 'N';
        // Has to match the storage set that the local test adds, or the host name lookup for a hit
        // fails.
        grp.sid = 5;
        folder.fid = 104;
        folder.flds = fflds;
        folder.flds_num = 3;
        folder.appl_grps = &grp;
        folder.appl_grp_num = 1;
        folder.appl_flds = maps;
        // A maximum of -1 sets no limit, whereas 0 would refuse even the first row.
        folder.id_info.hits = -1;
        csv.NumCrit = 3;
        csv.NumSortCrit = 1;
        csv.SortOrder[0] = {1, FALSE};  // num falling, equal numbers in arrival order
        csv.Reserved = &node;
        node.pZabFolder = &folder;
        node.pCsvFolder = &csv;
    }
};

// One search of the definition's group on srvr (a handle set up by the caller inside rec) through
// the row function of the folder search; the hits as (account, application, number).
using Hit = std::tuple<std::string, std::string, int32_t>;
// The query's own result goes out through rc, while the returned vector is read from the list that
// the row function built. Since the hits are left on the node, a caller can go on to examine them
// and then has to release them with DestroyHitInfos.
std::vector<Hit> Search(_CommonServerInternalServer* rec, Definition& def, ZabCS* rc,
                        bool wireWithoutAppls = false) {
    rec->pFolderCallback = &def.node;
    rec->pCallbackApplGroup = &def.grp;
    // What the row function needs to know about the group: its index in the folder, the field that
    // names the application, and -1 for no latest-value field.
    rec->CallbackAg = 0;
    rec->ApplCritNum = 2;
    rec->LatestCritNum = -1;
    rec->CancellableOperationInProgress = TRUE;
    // No argument of ZabCS_DocQuery carries the session record for the row function, so it is left
    // here.
    rec->Server.pri_cb = rec;
    def.node.pServerPrimary = rec;
    // The scripted server reads the group without its applications.
    ZabApplGroup wire = def.grp;
    // Only the shallow copy loses its applications. The row function still resolves A1 and B2
    // through def.grp, to which pCallbackApplGroup points.
    if (wireWithoutAppls) {
        wire.appl_num = 0;
        wire.appls = nullptr;
    }
    *rc = ZabCS_DocQuery(&rec->Server, &wire, nullptr, nullptr, nullptr, nullptr, 0, 'N', CS_HIT_BYTES,
                         DocQueryCallback);
    rec->CancellableOperationInProgress = FALSE;
    std::vector<Hit> out;
    for (_CommonServerInternalHit* h = CsGetFirstHit(rec, &def.node); h != nullptr; h = h->pNext) {
        std::string acct = h->pADoc->flds[0].str != nullptr ? h->pADoc->flds[0].str : "";
        // Cuts trailing blanks so that a padded value equals the row's text. For a value of blanks
        // alone the search gives npos, npos + 1 wraps to 0, and the whole string goes.
        acct.erase(acct.find_last_not_of(' ') + 1);
        EXPECT_FALSE(h->ExitDoc);
        EXPECT_EQ(CsGetExitHandleFromHit(h), 0u);
        EXPECT_EQ(h->UserHit.Reserved, h);
        out.emplace_back(acct, h->pAppl->name, h->pADoc->flds[1].i);
    }
    return out;
}

// The stable sort leaves equal numbers in row order, as the hit list must: ACC04, ACC11, ACC01,
// ACC08, ACC05, ACC02, ACC09, ACC06, ACC03, ACC10, ACC00, ACC07.
std::vector<Hit> Expected() {
    std::vector<Row> rows = Rows();
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.num > b.num; });
    std::vector<Hit> out;
    for (const Row& r : rows) out.emplace_back(r.acct, r.appl == "A1" ? "App 1" : "App 2", r.num);
    return out;
}

// The sort switch is global to the process, so its former value is put back for the tests that
// follow.
class HitQuery : public ::testing::Test {
  protected:
    void SetUp() override {
        sort_ = HitlistSortDuringSearchSupported;
        HitlistSortDuringSearchSupported = TRUE;
    }
    void TearDown() override { HitlistSortDuringSearchSupported = sort_; }
    CsvBool sort_ = FALSE;
};

TEST_F(HitQuery, LocalArchiveRowsBecomeSortedHits) {
    char old_cwd[4096];
    // The working directory belongs to the whole process, so it is kept here and restored in the
    // last step.
    ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd) != nullptr);
    kel_test::TempDir tmp("kelcsvhitq");
    const std::string root = MakeTree(tmp);
    mkdir((root + "index").c_str(), 0750);
    mkdir((tmp / "kel").c_str(), 0750);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    kel_test::WriteFile(tmp / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp / "kel") + "\r\n");
    setenv("KEL_CONSOLE", (tmp / "console").c_str(), 1);
    Definition def;
    ASSERT_EQ(Seed(root,
                   [&](ZabServer* s) {
                       ZabCS rc = AddGroup(
                           s, kAgid, "Letters",
                           {{"acct", 'S', false, {}}, {"num", 'I', false, {}}, {"appl", 'S', true, {}}},
                           {{1, "A1"}, {2, "B2"}}, {{0, 0x1, 0x1, 0x3}});
                       // Each step runs only while rc is still OKAY, so the first failure is the
                       // one that comes back from the lambda.
                       if (rc == ZABCS_OKAY) rc = LoadRows(s, &def.grp, Rows());
                       // The group's storage set (5): a node that archives and a cache-only one
                       // with the longest host name a node holds.
                       ZabStorageSet set{};
                       set.sid = 5;
                       std::strcpy(set.name, "SET5");
                       set.type = 'F';
                       if (rc == ZABCS_OKAY) rc = ZabDB_StorageSetAdd(s, &set);
                       for (ZabNid nid : {1, 2}) {
                           ZabStorageNode n{};
                           n.nid = nid;
                           std::snprintf(n.name, sizeof n.name, "NODE%d", static_cast<int>(nid));
                           // The two values differ in bit 0x10, and node 2, which has it, is the
                           // one expected to report cache-only below.
                           n.status = nid == 1 ? 0x0C : 0x1C;
                           if (nid == 1) {
                               std::strcpy(n.hostname, "obj1.example");
                           } else {
                               // Fills all but the last byte, which stays the zero from n{} and
                               // ends the name.
                               std::memset(n.hostname, 'h', sizeof n.hostname - 1);
                           }
                           if (rc == ZABCS_OKAY) rc = ZabDB_StorageNodeAdd(s, 5, &n);
                       }
                       ZabResHandle res{};
                       res.rid = 3;
                       res.agid = kAgid;
                       res.comp_type = 'L';
                       if (rc == ZABCS_OKAY) rc = ZabDB_ResHandleAdd(s, &res);
                       return rc;
                   }),
              ZABCS_OKAY);
    _CommonServerInternalServer* rec = CsNewServerRecord();
    LocalHandle(&rec->Server, root);
    LogOn(&rec->Server, 7, kUserIds, 0);
    ZabCS rc = ZABCS_FAILED;
    const std::vector<Hit> hits = Search(rec, def, &rc);
    EXPECT_EQ(rc, ZABCS_OKAY);
    EXPECT_EQ(hits, Expected());
    EXPECT_EQ(CsGetNumHits(rec, &def.node), 12u);

    // Where the first hit's document lies, by its primary node.
    _CommonServerInternalHit* h = CsGetFirstHit(rec, &def.node);
    ASSERT_NE(h, nullptr);
    const struct {
        ZabNid nid;
        const char* host;  // null: the buffer stays
        CsvBool cacheOnly;
    } nodes[] = {{1, "obj1.example", FALSE}, {2, nullptr, TRUE}, {9, nullptr, FALSE}};
    // Node 9 is not in the set: the call still succeeds, answers FALSE for cache-only and does not
    // touch the host buffer.
    for (const auto& n : nodes) {
        h->pADoc->handle->pri_nid = n.nid;
        char host[255];
        std::strcpy(host, "untouched");
        // 7 is neither TRUE nor FALSE, so it shows whether the call wrote its answer.
        CsvBool cache = 7;
        const CsvRtn r = CsvGetObjectServerNameForHit(&rec->UserServer, &h->UserHit, host, &cache);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << n.nid;
        EXPECT_EQ(cache, n.cacheOnly) << n.nid;
        if (n.host != nullptr) {
            EXPECT_STREQ(host, n.host);
        } else if (n.nid == 2) {
            EXPECT_EQ(std::string(host), std::string(254, 'h')) << "the whole name, within 255 bytes";
        } else {
            EXPECT_STREQ(host, "untouched");
        }
    }
    // A storage set that cannot be read leaves both outputs alone.
    def.grp.sid = 99;
    char host[255] = "untouched";
    CsvBool cache = 7;
    EXPECT_NE(CsvGetObjectServerNameForHit(&rec->UserServer, &h->UserHit, host, &cache).RC, CSV_RC_OKAY);
    EXPECT_STREQ(host, "untouched");
    EXPECT_EQ(cache, 7);
    def.grp.sid = 5;
    // The resource letter comes from the server's resource handle; an unknown one reads 0xFF.
    char res = 0, doc = 0;
    h->pADoc->handle->rid = 3;
    CsvGetCompressionTypesForHit(&rec->UserServer, &h->UserHit, &res, &doc);
    EXPECT_EQ(res, 'L');
    EXPECT_EQ(doc, 'O');
    h->pADoc->handle->rid = 4;
    // The output for the document's type may be null when only the resource type is wanted.
    CsvGetCompressionTypesForHit(&rec->UserServer, &h->UserHit, &res, nullptr);
    EXPECT_EQ(res, static_cast<char>(0xFF));

    // The folder closes: every hit goes with its one-block document.
    DestroyHitInfos(&def.node);
    EXPECT_EQ(def.node.NumHitInfos, 0);
    ReleaseHandle(&rec->Server);
    CsFreeServerRecord(rec);
    unsetenv("KEL_CONSOLE");
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(HitQuery, ServerRowsBecomeTheSameHitsAndAMarkedTableNameIsOrdinary) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    kelpeer::ScriptPeer peer(std::string(KEL_TEST_DATA_DIR) + "/../com/kelcsvhit_peer.py", "hits", {});
    ASSERT_GT(peer.port(), 0);
    _CommonServerInternalServer* rec = CsNewServerRecord();
    RemoteHandle(&rec->Server, peer.port());
    rec->Server.iconv_startup_hndl = startup;
    // No logon runs here that could settle the server's levels, so they are set by hand before the
    // query.
    rec->Server.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    rec->Server.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    Definition def;
    ZabCS rc = ZABCS_FAILED;
    const std::vector<Hit> hits = Search(rec, def, &rc, true);
    EXPECT_EQ(rc, ZABCS_OKAY);
    EXPECT_EQ(hits, Expected());
    // The marked rows kept their table name as text and nothing else.
    int marked = 0;
    for (_CommonServerInternalHit* h = CsGetFirstHit(rec, &def.node); h != nullptr; h = h->pNext)
        marked += std::memcmp(h->pADoc->table_name, "\x04\x03\x02\x01", 4) == 0 ? 1 : 0;
    // Six of the twelve rows are marked, and the comparison above has shown that none of them is
    // lost or changed.
    EXPECT_EQ(marked, 6);
    ZabCS_ServerDisconnect(&rec->Server);
    EXPECT_EQ(peer.Obs("group"), "10");
    EXPECT_EQ(peer.Result(), "ok");
    DestroyHitInfos(&def.node);
    ReleaseHandle(&rec->Server);
    CsFreeServerRecord(rec);
    // Comes last because the session handle carries this startup handle until it is released.
    ZabICONV_Shutdown(startup);
}

}  // namespace
