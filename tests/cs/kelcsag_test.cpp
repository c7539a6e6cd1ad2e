// Application-group reading on a local server: the groups a user may use and the row that applies
// (own row, groups in list order, public row), what get_all adds, the administrator's raised public
// row, one group read whole, and the walk the message logger uses through the entry-point table.
#include <string>
#include <vector>

#include "../../src/cs/kelcsp.h"
#include "kelcsfol_testutil.h"

namespace {

using namespace kelcsfol_test;

class GroupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = new kel_test::TempDir("kelcsag");
        root_ = WriteCatalog(*tmp_);
    }
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
    }
    void SetUp() override { LocalHandle(&srvr, root_); }
    void TearDown() override { ReleaseHandle(&srvr); }

    // Each delivered group: "agid:row id:id_perms:doc_perms:annot_perms:flds:appls:restriction".
    struct Listed {
        std::vector<std::string> rows;
        bool aliases = true;  // every application carries its alias
        static int Keep(void* cb, ZabApplGroup* g) {
            auto* l = static_cast<Listed*>(cb);
            const ZabIdApplGroup& r = g->id_info;
            l->rows.push_back(std::to_string(g->agid) + ":" + std::to_string(r.id) + ":" +
                              std::to_string(r.id_perms) + ":" + std::to_string(r.doc_perms) + ":" +
                              std::to_string(r.annot_perms) + ":" + std::to_string(g->flds_num) + ":" +
                              std::to_string(g->appl_num) + ":" + (r.q_restrict ? r.q_restrict : "-"));
            for (ZabIndex i = 0; i < g->appl_num; ++i)
                l->aliases = l->aliases && g->appls[i].alias.str != nullptr;
            // Kept rows are the caller's: released here.
            ZabCS_ApplGroupFree(g);
            return ZABCS_ROW_KEPT;
        }
    };
    ZabCS Query(int get_all, const char* ids, ZabFid fid, Listed* l) {
        srvr.pri_cb = l;
        return ZabCS_ApplGroupQuery(&srvr, get_all, ids, nullptr, fid, Listed::Keep);
    }

    static kel_test::TempDir* tmp_;
    static std::string root_;
    ZabServer srvr;
};
kel_test::TempDir* GroupTest::tmp_ = nullptr;
std::string GroupTest::root_;

TEST_F(GroupTest, EveryGroupTheUserMayUseWithItsApplications) {
    LogOn(&srvr, 7, kUserIds, 0);
    Listed l;
    ASSERT_EQ(Query(0, kUserIds, 0, &l), ZABCS_OKAY);
    // 40: the public row grants nothing; 70: the own row wins over a granting group row; 80: the
    // earlier group of the list (80001) wins although 80002's row was stored first.
    EXPECT_EQ(l.rows,
              (std::vector<std::string>{"10:0:1:1:3:0:3:acct <> ''", "20:0:1:1:3:0:2:-", "30:0:1:1:3:0:1:-",
                                        "50:0:1:1:3:0:2:-", "60:0:1:1:3:0:2:-", "80:80001:1:3:3:0:0:-"}));
    // Without get_all the applications come without their parameter texts.
    Listed folder;
    ASSERT_EQ(Query(0, kUserIds, 104, &folder), ZABCS_OKAY);
    EXPECT_EQ(folder.rows.size(), 5u);
}

TEST_F(GroupTest, GetAllAddsTheDefinitionAndRaisesTheAdministratorsPublicRow) {
    LogOn(&srvr, 9, kAdminIds, 0x0010);
    Listed l;
    ASSERT_EQ(Query(1, kAdminIds, 104, &l), ZABCS_OKAY);
    EXPECT_EQ(l.rows, (std::vector<std::string>{"10:0:15:119:115:2:3:-", "20:0:15:119:115:1:2:-",
                                                "30:0:15:119:115:1:1:-", "40:0:15:119:115:1:2:-",
                                                "50:0:15:119:115:1:2:-", "60:0:15:119:115:1:2:-"}));
    EXPECT_TRUE(l.aliases);
    // Without get_all an administrator sees the rows as stored.
    Listed stored;
    ASSERT_EQ(Query(0, kAdminIds, 104, &stored), ZABCS_OKAY);
    ASSERT_EQ(stored.rows.size(), 6u);
    EXPECT_EQ(stored.rows[0], "10:0:1:1:3:0:3:acct <> ''");
    EXPECT_EQ(stored.rows[3], "40:0:0:1:3:0:2:-");
}

TEST_F(GroupTest, OneGroupReadWholeOrNotAtAll) {
    LogOn(&srvr, 7, kUserIds, 0);
    ZabApplGroup* g = nullptr;
    ASSERT_EQ(ZabCS_ApplGroupGetInfo(&srvr, 10, kUserIds, &g), ZABCS_OKAY);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "Letters");
    ASSERT_EQ(g->flds_num, 2);
    EXPECT_STREQ(g->flds[1].db_name, "appl");
    EXPECT_EQ(g->flds[1].alias_num, 3);
    ASSERT_EQ(g->appl_num, 3);
    EXPECT_EQ(g->appls[2].aid, 3);
    EXPECT_STREQ(g->id_info.q_restrict, "acct <> ''");
    EXPECT_EQ(g->partial, 0);
    ZabCS_ApplGroupFree(g);

    const struct {
        ZabId uid;
        const char* own;
        ZabUsrAdmin admin;
        const char* ids;
        ZabAgid agid;
        ZabCS rc;
    } refused[] = {
        {7, kUserIds, 0, kUserIds, 40, ZABCS_PERMISSIONS},
        {7, kUserIds, 0, kUserIds, 70, ZABCS_PERMISSIONS},
        {7, kUserIds, 0, kUserIds, 999, ZABCS_PERMISSIONS},
        {9, kAdminIds, 0x10, kAdminIds, 999, ZABCS_NOT_EXIST},
        {7, kUserIds, 0, "IN (9)", 10, ZABCS_PERMISSIONS},
        {7, kUserIds, 0, "IN (7);", 10, ZABCS_FAILED},
        {9, kAdminIds, 0x10, "IN (7);", 10, ZABCS_FAILED},
    };
    for (const auto& c : refused) {
        LogOn(&srvr, c.uid, c.own, c.admin);
        g = reinterpret_cast<ZabApplGroup*>(1);
        EXPECT_EQ(ZabCS_ApplGroupGetInfo(&srvr, c.agid, c.ids, &g), c.rc) << c.agid << " " << c.ids;
        EXPECT_EQ(g, nullptr);
    }
}

TEST_F(GroupTest, TheLoggersWalkFindsAGroupByName) {
    // The logger looks for its group with system-administrator bits through the entry-point table.
    LogOn(&srvr, 9, nullptr, 0x0004);
    ZabApplGroup g{};
    ASSERT_EQ(ZabCS_Startup(&srvr), ZABCS_OKAY);
    ZabCS rc = ZabCSP_GetPorts().db_init(&srvr);
    ASSERT_EQ(rc, ZABCS_OKAY);
    rc = ZabCSP_GetPorts().appl_grp_query(&srvr, 9, nullptr, "NAME = 'Numbers'", 0, 1, 1, 1, 0, 0, &g);
    EXPECT_EQ(rc, ZABCS_OKAY);
    EXPECT_EQ(g.agid, 20);
    EXPECT_EQ(g.appl_num, 2);
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabApplGroup>, &g);
    ZabApplGroup next{};
    EXPECT_EQ(
        ZabCSP_GetPorts().appl_grp_query(&srvr, 9, nullptr, "NAME = 'Numbers'", 0, 0, 1, 1, 0, 0, &next),
        ZABCS_NOT_EXIST);
    ZabCSP_GetPorts().db_term(&srvr, ZABCS_OKAY);
    ZabCS_Shutdown(&srvr, ZABCS_OKAY);
}

// ---- Remote server: the scripted peer ----

class RemoteGroupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() { ZabICONV_Shutdown(startup_); }
    // A handle for the peer with the flag words of a session agreed at level (2219 or 2210).
    void Connect(Peer& peer, int level = 2219) {
        ASSERT_GT(peer.port(), 0);
        RemoteHandle(&srvr, peer.port());
        srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
        srvr.con_info.flags2 = ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 |
                               (level == 2219 ? ZAB_FLAGS2_LEVEL_2219 : 0);
        srvr.iconv_startup_hndl = startup_;
        LogOn(&srvr, 7, kUserIds, 0);
    }
    void TearDown() override { ReleaseHandle(&srvr); }
    static ZabIconvStartupHandle startup_;
    ZabServer srvr;
};
ZabIconvStartupHandle RemoteGroupTest::startup_ = nullptr;

int KeepNothing(void*, ZabApplGroup*) {
    return ZABCS_ROW_RELEASE;
}

TEST_F(RemoteGroupTest, GroupRequestsCarryTheirArguments) {
    {
        Peer peer("refuse", {"rc=11"});
        Connect(peer);
        EXPECT_EQ(ZabCS_ApplGroupQuery(&srvr, 1, kUserIds, "NAME = 'Letters'", 104, KeepNothing),
                  ZABCS_NOT_EXIST);
        ZabCS_ServerDisconnect(&srvr);
        EXPECT_EQ(peer.Obs("func"), "31");
        EXPECT_EQ(peer.Obs("get_all"), "1");
        EXPECT_EQ(peer.Obs("ids"), "IN_(7,80001,80002)");
        EXPECT_EQ(peer.Obs("app_grp"), "NAME = 'Letters'");
        EXPECT_EQ(peer.Obs("fid"), "104");
        EXPECT_EQ(peer.Result(), "ok");
        ReleaseHandle(&srvr);
    }
    Peer peer("refuse", {"rc=13"});
    Connect(peer);
    ZabApplGroup* g = reinterpret_cast<ZabApplGroup*>(1);
    EXPECT_EQ(ZabCS_ApplGroupGetInfo(&srvr, 10, kUserIds, &g), ZABCS_PERMISSIONS);
    EXPECT_EQ(g, nullptr);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "32");
    EXPECT_EQ(peer.Obs("agid"), "10");
    EXPECT_EQ(peer.Result(), "ok");
}

}  // namespace
