// Folders and application groups: an archive built up from an empty tree and torn down again
// through the administration requests, the rows a creator leaves, the own-row rule, which rows a
// caller may see, the group delete's storage steps, and the requests sent to the scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelcsadm_testutil.h"

namespace {

using kelcsadm_test::Archive;
using kelcsadm_test::FolderDef;
using kelcsadm_test::GroupDef;
using kelcsadm_test::LogOn;
using kelcsadm_test::Peer;
using FolderRows = kelcsadm_test::RowIds<ZabIdFolder, ZabCS_FolderIdFree>;
using GroupRows = kelcsadm_test::RowIds<ZabIdApplGroup, ZabCS_ApplGroupIdFree>;

// What the group delete asked of storage, in order.
std::vector<std::string> g_calls;
// FakeUnload answers with this code for the node whose nid equals g_fail_nid. Nid 0 matches
// neither node of the faked set, so 0 means that no step fails; SetUp resets only the nid, as the
// code has no effect without a match.
ZabCS g_fail_nid_rc = ZABCS_OKAY;
ZabNid g_fail_nid = 0;

// Writes each unload down as one line of text, so a test can compare the whole sequence at once. A
// null node stands for the cache step. "all=1" needs an empty load name and the full range from 0
// to INT64_MAX; "del=1" needs bit 0x4 in the doc_perms of the record passed in, not of the stored
// row.
ZabCS FakeUnload(ZabServer*, ZabApplGroup* grp, ZabStorageNode* node, ZabLoad* load) {
    g_calls.push_back(std::string(node == nullptr ? "cache" : "node " + std::to_string(node->nid)) +
                      " pri=" + std::to_string(load->pri_nid) + " sec=" + std::to_string(load->sec_nid) +
                      " agid=" + std::to_string(load->agid == grp->agid) + " all=" +
                      std::to_string(load->name[0] == '\0' && load->start == 0 && load->stop == INT64_MAX) +
                      " del=" + std::to_string((grp->id_info.doc_perms & 0x4) != 0));
    return node != nullptr && node->nid == g_fail_nid ? g_fail_nid_rc : ZABCS_OKAY;
}

// Hands back the same handle, so the node steps run on it and no object server is needed. The text
// tells which of the two node arguments was set; sec is read only when pri is null, so one of them
// must be given.
ZabServer* FakeRoute(ZabServer* srvr, ZabStorageNode* pri, ZabStorageNode* sec, int*) {
    g_calls.push_back(pri != nullptr ? "route pri " + std::to_string(pri->nid)
                                     : "route sec " + std::to_string(sec->nid));
    return srvr;
}

// A set of two nodes on one host: 1 the primary, 2 another node.
ZabCS FakeSetInfo(ZabServer* srvr, ZabSid sid, ZabSSetServerFunc func, ZabStorageSet** out) {
    // "hook=1" means a server function was passed along, and "ctx=1" that the handle's pri_cb
    // pointed at the handle itself at the time of the call.
    g_calls.push_back("set " + std::to_string(sid) + " hook=" + std::to_string(func != nullptr) +
                      " ctx=" + std::to_string(srvr->pri_cb == srvr));
    // A set is built for whatever sid is asked, stored or not. Both blocks come from calloc
    // because FakeFree releases them with free, and only node 1 gets the status bit 0x4; node 2
    // keeps 0.
    auto* set = static_cast<ZabStorageSet*>(std::calloc(1, sizeof(ZabStorageSet)));
    set->sid = sid;
    set->node_num = 2;
    set->nodes = static_cast<ZabStorageNode*>(std::calloc(2, sizeof(ZabStorageNode)));
    set->nodes[0].nid = 1;
    set->nodes[0].status = 0x4;
    set->nodes[1].nid = 2;
    *out = set;
    return ZABCS_OKAY;
}

void FakeFree(ZabStorageSet* set) {
    if (set == nullptr) return;  // the logger releases its own (absent) set at each request's end
    g_calls.push_back("free");
    std::free(set->nodes);
    std::free(set);
}

// A local archive whose storage entry points are replaced by the recording fakes above, so a group
// delete runs whole without storage behind it. Archive::TearDown puts the default table back,
// which keeps the fakes out of the tests that follow.
class AdmTest : public Archive {
  protected:
    void SetUp() override {
        Archive::SetUp();
        g_calls.clear();
        g_fail_nid = 0;
        ZabCSP_Ports& p = ZabCSP_GetPorts();
        p.sm_unload = FakeUnload;
        p.get_server = FakeRoute;
        p.sset_get_info = FakeSetInfo;
        p.sset_free = FakeFree;
    }
    // Lists a folder's row ids through the request itself, so the result depends on who is logged
    // on. The collector must be in pri_cb before the query, since Take casts its context to it;
    // sorting frees the tests from the order of delivery.
    std::vector<ZabId> FolderIds(ZabFid fid) {
        FolderRows rows;
        S()->pri_cb = &rows;
        EXPECT_EQ(ZabCS_FolderIdQuery(S(), fid, FolderRows::Take), ZABCS_OKAY);
        std::sort(rows.ids.begin(), rows.ids.end());
        return rows.ids;
    }
    // Reads the stored row straight from the database, without the request's rights check, so it
    // also works while a plain user is logged on. Id 0 is the public row.
    ZabIdFolder FolderRow(ZabFid fid, ZabId id) {
        ZabIdFolder row{};
        EXPECT_EQ(Db([&](ZabServer* s) { return ZabDB_FolderIdGetInfo(s, fid, nullptr, id, &row); }),
                  ZABCS_OKAY);
        return row;
    }
};

TEST_F(AdmTest, AnArchiveIsBuiltFromNothingAndTornDownAgain) {
    ZabStorageSet set{};
    std::strcpy(set.name, "Main");
    ASSERT_EQ(ZabCS_StorageSetAdd(S(), &set), ZABCS_OKAY);
    GroupDef grp("Letters");
    // The sid comes from the storage set add just before; the group must name that set for the
    // refused delete and the unload sequence further down.
    ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, set.sid), ZABCS_OKAY);
    EXPECT_EQ(grp.ag.sid, set.sid);
    EXPECT_NE(grp.ag.agid_name[0], '\0');
    EXPECT_TRUE(Logged("ApplGroup Add: Name(Letters) Agid(" + std::to_string(grp.ag.agid) + ")"));
    ZabAppl appl{};
    std::strcpy(appl.name, "Statements");
    ASSERT_EQ(ZabCS_ApplAdd(S(), grp.ag.agid, &appl), ZABCS_OKAY);
    FolderDef fol("Accounts", 0x0001);
    ASSERT_EQ(ZabCS_FolderAdd(S(), &fol.f), ZABCS_OKAY);
    EXPECT_TRUE(Logged("Folder Add: Name(Accounts) Fid(" + std::to_string(fol.f.fid) + ")"));
    ZabFolAgFld map{0, 0};
    ASSERT_EQ(ZabCS_FolderApplGroupAdd(S(), fol.f.fid, grp.ag.agid, 0, 1, &map), ZABCS_OKAY);
    fol.f.id_info.id_perms = 0x0001;
    ASSERT_EQ(ZabCS_FolderIdAdd(S(), &fol.f, 7), ZABCS_OKAY);
    ZabIdApplGroup reader{};
    reader.id_perms = 0x0001;
    reader.doc_perms = 0x0001;
    ASSERT_EQ(ZabCS_ApplGroupIdAdd(S(), grp.ag.agid, &reader, 7), ZABCS_OKAY);
    reader.doc_perms = 0x0003;
    ASSERT_EQ(ZabCS_ApplGroupIdUpdate(S(), grp.ag.agid, &reader, 7), ZABCS_OKAY);
    // The segment row is written directly to the database, so that the group delete below runs on
    // a group that has one.
    ASSERT_EQ(Db([&](ZabServer* s) {
                  ZabSegment seg{};
                  seg.agid = grp.ag.agid;
                  std::strcpy(seg.table_name, "SEG1");
                  return ZabDB_SegmentAdd(s, &grp.ag, &seg);
              }),
              ZABCS_OKAY);

    // A set that a group names stays.
    EXPECT_EQ(ZabCS_StorageSetDelete(S(), &set), ZABCS_EXISTS);

    // Rows and links go before the objects they belong to, and the storage set goes last: the
    // delete that was just refused with ZABCS_EXISTS succeeds once the group naming the set is
    // gone.
    ASSERT_EQ(ZabCS_FolderIdDelete(S(), fol.f.fid, 7), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_FolderApplGroupDelete(S(), fol.f.fid, grp.ag.agid, 0), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_FolderDelete(S(), fol.f.fid), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_ApplGroupIdDelete(S(), grp.ag.agid, 7), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_ApplGroupDelete(S(), &grp.ag), ZABCS_OKAY);
    EXPECT_TRUE(Logged("ApplGroup Delete: Name(Letters)"));
    // The primary node unloads the cache and then itself, the other node only itself; the caller's
    // record keeps its own rights.
    const std::string sid = std::to_string(set.sid);
    // Each load names just one node: pri=1 sec=0 for node 1, pri=0 sec=2 for node 2. All three
    // unloads show del=1 although the caller's doc_perms is 0x0001, so the delete hands storage a
    // record with bit 0x4 added.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"set " + sid + " hook=1 ctx=1", "route pri 1",
                                                 "cache pri=1 sec=0 agid=1 all=1 del=1",
                                                 "node 1 pri=1 sec=0 agid=1 all=1 del=1", "route sec 2",
                                                 "node 2 pri=0 sec=2 agid=1 all=1 del=1", "free"}));
    EXPECT_EQ(grp.ag.id_info.doc_perms, 0x0001);
    ASSERT_EQ(ZabCS_StorageSetDelete(S(), &set), ZABCS_OKAY);

    EXPECT_EQ(Db([&](ZabServer* s) {
                  ZabFolder f{};
                  ZabApplGroup g{};
                  ZabStorageSet ss{};
                  ZabSegment seg{};
                  const ZabCS rcs[] = {ZabDB_FolderQuery(s, nullptr, nullptr, &f),
                                       ZabDB_ApplGroupQuery(s, nullptr, 0, &g), ZabDB_StorageSetQuery(s, &ss),
                                       ZabDB_SegmentQuery(s, grp.ag.agid, 0, 0, 0, nullptr, 0, &seg)};
                  for (ZabCS rc : rcs)
                      if (rc != ZABCS_NOT_EXIST) return rc;
                  return ZABCS_OKAY;
              }),
              ZABCS_OKAY);
}

TEST_F(AdmTest, AFolderHasAPublicAndACreatorRowThatGrantNoMoreThanTheCreatorHolds) {
    User(0);
    FolderDef none("Nope");
    EXPECT_EQ(ZabCS_FolderAdd(S(), &none.f), ZABCS_PERMISSIONS);
    GroupDef g("Nope");
    EXPECT_EQ(ZabCS_ApplGroupAdd(S(), &g.ag, 0), ZABCS_PERMISSIONS);

    User(0x0002);  // may create folders
    FolderDef fol("Mine", 0xFF03);
    ASSERT_EQ(ZabCS_FolderAdd(S(), &fol.f), ZABCS_OKAY);
    EXPECT_EQ(fol.f.id_info.id_perms, 0xFF03);  // the caller's record keeps its own bits
    // An administrator is shown every row of the folder, so the list {0, 7} also proves that no
    // third row was written.
    Admin();
    EXPECT_EQ(FolderIds(fol.f.fid), (std::vector<ZabId>{0, 7}));
    // The caller's 0xFF03 loses its high byte and gains 0x0010, which gives 0x0013. The update
    // below follows the same pattern: 0x0001 is stored as 0x0011.
    EXPECT_EQ(FolderRow(fol.f.fid, 0).id_perms, 0x0013);
    EXPECT_EQ(FolderRow(fol.f.fid, 7).id_perms, 0x00EF);

    // The creator owns it now; another plain user does not.
    User(0);
    fol.f.id_info.id_perms = 0x0001;
    EXPECT_EQ(ZabCS_FolderUpdate(S(), &fol.f), ZABCS_OKAY);
    EXPECT_EQ(FolderRow(fol.f.fid, 0).id_perms, 0x0011);
    // User 8 matches only the public row, now 0x0011, and that allows neither deleting the folder
    // nor adding a row to it.
    LogOn(S(), 8, "IN (8)", 0);
    EXPECT_EQ(ZabCS_FolderDelete(S(), fol.f.fid), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_FolderIdAdd(S(), &fol.f, 8), ZABCS_PERMISSIONS);
}

TEST_F(AdmTest, AGroupsCreatorRowAndTheRowsOfOneId) {
    User(0x0001);  // may create application groups
    GroupDef grp("Mine");
    grp.ag.id_info.doc_perms = 0xFFFF;
    ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, 0), ZABCS_OKAY);
    ZabIdApplGroup* row = nullptr;
    // The caller's own id needs no rights; the creator row is the fixed one.
    LogOn(S(), 7, "IN (8)", 0);
    // The id list "IN (8)" leaves out 7, so the read can only be granted because the asked id
    // equals the caller's uid. Asking for id 0 with the same logon is refused below.
    ASSERT_EQ(ZabCS_ApplGroupIdGetInfo(S(), grp.ag.agid, 7, &row), ZABCS_OKAY);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id_perms, 0x000F);
    EXPECT_EQ(row->doc_perms, 0x0077);
    EXPECT_EQ(row->annot_perms, 0x0073);
    EXPECT_EQ(row->q_restrict, nullptr);
    // The delivered row belongs to the caller and is released after each successful read.
    ZabCS_ApplGroupIdFree(row);
    EXPECT_EQ(ZabCS_ApplGroupIdGetInfo(S(), grp.ag.agid, 0, &row), ZABCS_PERMISSIONS);
    Admin();
    ASSERT_EQ(ZabCS_ApplGroupIdGetInfo(S(), grp.ag.agid, 0, &row), ZABCS_OKAY);
    EXPECT_EQ(row->doc_perms, 0x0077 & 0xFFFF);  // the public row: no more than the creator holds
    ZabCS_ApplGroupIdFree(row);
    // A non-null start value makes the null check below meaningful: the call itself must clear the
    // pointer when there is no such row.
    row = reinterpret_cast<ZabIdApplGroup*>(1);
    EXPECT_EQ(ZabCS_ApplGroupIdGetInfo(S(), grp.ag.agid, 8, &row), ZABCS_NOT_EXIST);
    EXPECT_EQ(row, nullptr);

    // The group without a storage set is emptied on the handle itself.
    ASSERT_EQ(ZabCS_ApplGroupDelete(S(), &grp.ag), ZABCS_OKAY);
    // With sid 0 no set is looked up and no node is routed to; the single cache unload carries
    // pri=0 and sec=0.
    EXPECT_EQ(g_calls, std::vector<std::string>{"cache pri=0 sec=0 agid=1 all=1 del=1"});
}

// No set 77 is stored, but FakeSetInfo builds one for it. Node 2 is made to fail because it comes
// last: the cache and node 1 are already unloaded by then, and still the set must be freed and the
// group stay in the database.
TEST_F(AdmTest, AFailedStepOfTheGroupDeleteIsReportedAndLeavesTheGroup) {
    GroupDef grp("Kept");
    ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, 77), ZABCS_OKAY);
    g_fail_nid = 2;
    g_fail_nid_rc = ZABCS_FAILED;
    EXPECT_EQ(ZabCS_ApplGroupDelete(S(), &grp.ag), ZABCS_FAILED);
    EXPECT_FALSE(Logged("ApplGroup Delete"));
    EXPECT_EQ(g_calls.back(), "free");
    ZabApplGroup* stored = static_cast<ZabApplGroup*>(std::calloc(1, sizeof(ZabApplGroup)));
    EXPECT_EQ(Db([&](ZabServer* s) { return ZabDB_ApplGroupGetInfo(s, grp.ag.agid, stored); }), ZABCS_OKAY);
    ZabCS_ApplGroupFree(stored);
    // Without rights nothing is unloaded at all.
    g_calls.clear();
    // The call list was just cleared, so finding it empty shows that the rights are checked before
    // the storage set is even looked up.
    User(0);
    EXPECT_EQ(ZabCS_ApplGroupDelete(S(), &grp.ag), ZABCS_PERMISSIONS);
    EXPECT_TRUE(g_calls.empty());
}

// MakeTree starts the ID counter at 100, so the first group added gets agid 100. The planted
// section [100] already lists id 0, the public row, and the add runs into it.
TEST_F(AdmTest, AnAddWhoseRowCannotBeWrittenIsTakenBack) {
    // The next id is known: a stale row listed for it makes the public row's write fail.
    kel_test::WriteFile(root_ + "table/agperms.tbl", "[100]\r\nIDS=0\r\n");
    GroupDef grp("Stale");
    // The caller gets the code of the failed row write, and the group record written before it
    // must be gone again, without any log message.
    EXPECT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, 0), ZABCS_EXISTS);
    EXPECT_FALSE(Logged("ApplGroup Add"));
    ZabApplGroup g{};
    EXPECT_EQ(Db([&](ZabServer* s) { return ZabDB_ApplGroupQuery(s, nullptr, 0, &g); }), ZABCS_NOT_EXIST);
}

TEST_F(AdmTest, LinkingAnApplicationStoresNoFieldMap) {
    GroupDef grp("Letters");
    ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, 0), ZABCS_OKAY);
    FolderDef fol("Accounts");
    ASSERT_EQ(ZabCS_FolderAdd(S(), &fol.f), ZABCS_OKAY);
    ZabFolAgFld map{0, 0};
    // The nonzero fourth argument links an application, and the map is passed along with a count
    // of 1 all the same.
    ASSERT_EQ(ZabCS_FolderApplGroupAdd(S(), fol.f.fid, grp.ag.agid, 4242, 1, &map), ZABCS_OKAY);
    ZabFolAgFld got{7, 7};
    const ZabCS rc =
        Db([&](ZabServer* s) { return ZabDB_FolderApplGroupFields(s, fol.f.fid, grp.ag.agid, 1, &got); });
    // The map holds 0 and got starts at 7, so a stored map would show as ZABCS_OKAY with ag_fld 0.
    // Either a failing read or any other value proves that none was kept.
    EXPECT_TRUE(rc != ZABCS_OKAY || got.ag_fld != 0) << rc;
    // With 0 in place of the application the same map is accepted for the group, and the update
    // that follows has a link to work on.
    ASSERT_EQ(ZabCS_FolderApplGroupAdd(S(), fol.f.fid, grp.ag.agid, 0, 1, &map), ZABCS_OKAY);
    map.ag_fld2 = 0;
    EXPECT_EQ(ZabCS_FolderApplGroupUpdate(S(), fol.f.fid, grp.ag.agid, 1, &map), ZABCS_OKAY);
    EXPECT_TRUE(Logged("ApplGroup to Folder Update: Agid(" + std::to_string(grp.ag.agid) + ")"));
}

TEST_F(AdmTest, OwnRowRuleRewritesOnlyTheCallersFieldSettings) {
    FolderDef fol("Accounts");
    ASSERT_EQ(ZabCS_FolderAdd(S(), &fol.f), ZABCS_OKAY);
    fol.f.id_info.id_perms = 0x0018;
    ASSERT_EQ(ZabCS_FolderIdAdd(S(), &fol.f, 7), ZABCS_OKAY);
    fol.f.id_info.id_perms = 0x0001;
    ASSERT_EQ(ZabCS_FolderIdAdd(S(), &fol.f, 8), ZABCS_OKAY);

    User(0);
    // These are the bits already stored for id 7, so only the field's def_op differs from the row,
    // which a caller may change on its own row.
    fol.f.id_info.id_perms = 0x0018;
    fol.fld.id_info.def_op = 0x2;
    EXPECT_EQ(ZabCS_FolderIdUpdate(S(), &fol.f, 7), ZABCS_OKAY);
    // 0x001E adds the bits 0x0006 to the stored 0x0018; a caller may not widen its own rights.
    fol.f.id_info.id_perms = 0x001E;
    EXPECT_EQ(ZabCS_FolderIdUpdate(S(), &fol.f, 7), ZABCS_PERMISSIONS);
    // The bits equal those stored for id 8, yet the update is refused because the row is not the
    // caller's own.
    fol.f.id_info.id_perms = 0x0001;
    EXPECT_EQ(ZabCS_FolderIdUpdate(S(), &fol.f, 8), ZABCS_PERMISSIONS);
    EXPECT_EQ(FolderRow(fol.f.fid, 7).id_perms, 0x0018);
    EXPECT_EQ(FolderRow(fol.f.fid, 8).id_perms, 0x0001);
}

TEST_F(AdmTest, ACallerSeesThePublicRowItsOwnAndThoseOfGroupsItMaySee) {
    ASSERT_EQ(Db([](ZabServer* s) {
                  ZabUser u{};
                  std::strcpy(u.userid, "NORA");
                  u.uid = 7;
                  // The second member is the owner: user 7 owns 80002 and user 9 owns 80003. The
                  // plain user's id list is "IN (7,80001)", so 80002 can become visible through
                  // ownership only, not through membership.
                  ZabGroup own{80002, 7, "Own", ""};
                  ZabGroup other{80003, 9, "Other", ""};
                  ZabCS rc = ZabDB_UserAdd(s, &u);
                  if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(s, &own);
                  if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(s, &other);
                  return rc;
              }),
              ZABCS_OKAY);
    GroupDef grp("Letters");
    ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp.ag, 0), ZABCS_OKAY);
    FolderDef fol("Accounts");
    ASSERT_EQ(ZabCS_FolderAdd(S(), &fol.f), ZABCS_OKAY);
    ZabIdApplGroup r{};
    for (ZabId id : {7, 8, 80002, 80003}) {
        ASSERT_EQ(ZabCS_FolderIdAdd(S(), &fol.f, id), ZABCS_OKAY);
        ASSERT_EQ(ZabCS_ApplGroupIdAdd(S(), grp.ag.agid, &r, id), ZABCS_OKAY);
    }
    // Beside the four rows added in the loop stand the public row 0 and row 9, left for the
    // administrator who created the folder.
    EXPECT_EQ(FolderIds(fol.f.fid), (std::vector<ZabId>{0, 7, 8, 9, 80002, 80003}));
    User(0);
    // Rows 8 and 9 belong to other users and 80003 to a group of another owner, so all three are
    // held back.
    EXPECT_EQ(FolderIds(fol.f.fid), (std::vector<ZabId>{0, 7, 80002}));
    GroupRows rows;
    S()->pri_cb = &rows;
    ASSERT_EQ(ZabCS_ApplGroupIdQuery(S(), grp.ag.agid, GroupRows::Take), ZABCS_OKAY);
    std::sort(rows.ids.begin(), rows.ids.end());
    EXPECT_EQ(rows.ids, (std::vector<ZabId>{0, 7, 80002}));
    User(0x0020);  // a group administrator sees every group's rows
    // The bit 0x0020 opens the rows of all groups, here 80003, but not those of other users: 8 and
    // 9 stay hidden.
    EXPECT_EQ(FolderIds(fol.f.fid), (std::vector<ZabId>{0, 7, 80002, 80003}));
}

// Runs each request against the scripted peer, which notes the request code and the id it
// received. The id arguments equal the expected code, as in 17 for code 17, so a mixed-up code or
// argument shows in the list.
TEST(AdmRemote, EveryRequestTravelsWithItsCode) {
    Peer peer("admin", {"id=654"});
    ASSERT_GT(peer.port(), 0);
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    ZabServer s;
    kelcslogin_test::RemoteHandle(&s, peer.port(), startup);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "ADMIN", "pw", nullptr), ZABCS_OKAY);
    FolderDef fol("Accounts");
    GroupDef grp("Letters");
    ZabFolAgFld map{0, 0};
    ZabIdApplGroup row{};
    ZabIdApplGroup* got = nullptr;
    EXPECT_EQ(ZabCS_FolderAdd(&s, &fol.f), ZABCS_OKAY);
    // The id in the peer's answer, 654, must be written back into the caller's record; the group
    // add below is held to the same.
    EXPECT_EQ(fol.f.fid, 654);
    EXPECT_EQ(ZabCS_FolderDelete(&s, 17), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderUpdate(&s, &fol.f), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderIdAdd(&s, &fol.f, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderIdDelete(&s, 22, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderIdUpdate(&s, &fol.f, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderIdQuery(&s, 24, nullptr), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderApplGroupAdd(&s, 25, 5, 0, 1, &map), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderApplGroupDelete(&s, 26, 5, 0), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_FolderApplGroupUpdate(&s, 27, 5, 1, &map), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupAdd(&s, &grp.ag, 3), ZABCS_OKAY);
    EXPECT_EQ(grp.ag.agid, 654);
    EXPECT_STREQ(grp.ag.agid_name, "BQ");
    EXPECT_EQ(ZabCS_ApplGroupDelete(&s, &grp.ag), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupUpdate(&s, &grp.ag, 3), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupIdAdd(&s, 33, &row, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupIdDelete(&s, 34, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupIdUpdate(&s, 35, &row, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplGroupIdQuery(&s, 36, nullptr), ZABCS_OKAY);
    // The peer delivers no row for this read, which must come out as ZABCS_NOT_EXIST with a null
    // pointer rather than as success.
    EXPECT_EQ(ZabCS_ApplGroupIdGetInfo(&s, 37, 7, &got), ZABCS_NOT_EXIST);
    EXPECT_EQ(got, nullptr);
    ZabCS_ServerDisconnect(&s);
    EXPECT_EQ(peer.Result(), "ok");
    // Each entry is "code:id". Requests that take their folder or group as a whole record show 0
    // here, those with a plain id show that id.
    EXPECT_EQ(peer.Obs("requests"),
              "16:0,17:17,18:0,21:0,22:22,23:0,24:24,25:25,26:26,27:27,28:0,29:0,30:0,"
              "33:33,34:34,35:35,36:36,37:37");
    // The handle was set up with the startup handle, so it is released before that is shut down.
    kelcslogin_test::ReleaseHandle(&s);
    ZabICONV_Shutdown(startup);
}

}  // namespace
