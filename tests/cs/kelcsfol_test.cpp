// Folder reading on a local server over a catalog the test writes: which folders a user sees and
// with which row (the user's own row, then the groups in the order of the id list, then the public
// row), the administrator's upgrade and explicit denial, the folder counter, the assembly of one
// folder with its groups trimmed to the folder's applications, and refused id lists.
#include <string>
#include <vector>

#include "kelcsfol_testutil.h"

namespace {

using namespace kelcsfol_test;

class FolderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = new kel_test::TempDir("kelcsfol");
        root_ = WriteCatalog(*tmp_);
    }
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
    }
    void SetUp() override { LocalHandle(&srvr, root_); }
    void TearDown() override { ReleaseHandle(&srvr); }

    // The folders the walk delivers: "fid:id:perms:hits" each.
    struct Listed {
        std::vector<std::string> rows;
        static int Keep(void* cb, ZabFolder* f) {
            static_cast<Listed*>(cb)->rows.push_back(
                std::to_string(f->fid) + ":" + std::to_string(f->id_info.id) + ":" +
                std::to_string(f->id_info.id_perms) + ":" + std::to_string(f->id_info.hits));
            return ZABCS_ROW_RELEASE;
        }
    };
    ZabCS Query(const char* ids, ZabFolderQueryType type, long* remaining, std::vector<std::string>* rows) {
        Listed l;
        srvr.pri_cb = &l;
        const ZabCS rc = ZabCS_FolderQuery(&srvr, ids, nullptr, nullptr, type, remaining, Listed::Keep);
        *rows = l.rows;
        return rc;
    }

    static kel_test::TempDir* tmp_;
    static std::string root_;
    ZabServer srvr;
};
kel_test::TempDir* FolderTest::tmp_ = nullptr;
std::string FolderTest::root_;

TEST_F(FolderTest, TheRowThatAppliesDecidesWhichFoldersAUserSees) {
    LogOn(&srvr, 7, kUserIds, 0);
    std::vector<std::string> rows;
    ASSERT_EQ(Query(srvr.sec_id->ids, 3, nullptr, &rows), ZABCS_OKAY);
    // 101: the own row without access wins over a granting group row; 102: the earlier group's row;
    // 103: a later group's explicit denial wins over the public row; 105: no row at all.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"102:80001:257:10", "104:0:1:50", "106:0:1:-1", "107:0:257:-1"}));

    // An equal text counts as the caller's own list as well as the same pointer.
    ASSERT_EQ(Query(kUserIds, 3, nullptr, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(FolderTest, TheCounterFollowsTheQueryType) {
    LogOn(&srvr, 7, kUserIds, 0);
    const struct {
        ZabFolderQueryType type;
        long counted;
    } cases[] = {{1, 2}, {2, 2}, {3, 0}, {0, 0}};
    for (const auto& c : cases) {
        long remaining = 99;
        std::vector<std::string> rows;
        ASSERT_EQ(Query(kUserIds, c.type, &remaining, &rows), ZABCS_OKAY);
        EXPECT_EQ(remaining, c.counted) << int(c.type);
        EXPECT_EQ(rows.size(), 4u) << "every folder is delivered whatever is counted";
    }
}

TEST_F(FolderTest, AnAdministratorSeesStoredRowsAndIsBoundByAnExplicitDenialOnlyThroughACheckingClient) {
    LogOn(&srvr, 9, kAdminIds, 0x0010);
    std::vector<std::string> rows;
    // A folder without any row for the ids (105) is passed over, not taken for the end of the list.
    ASSERT_EQ(Query(kAdminIds, 3, nullptr, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, (std::vector<std::string>{"101:80001:1:-1", "102:80001:257:10", "103:0:1:-1",
                                              "104:0:1:50", "106:9:0:-1", "107:0:257:-1"}));
    srvr.clnt_flags = ZAB_CLNT_FLAGS_PERMISSION_CHECKS;
    ASSERT_EQ(Query(kAdminIds, 3, nullptr, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, (std::vector<std::string>{"101:80001:1:-1", "102:80001:257:10", "103:0:1:-1",
                                              "104:0:1:50", "107:0:257:-1"}));
    // An administrator may look at another id list.
    ASSERT_EQ(Query("IN (7,80001,80002)", 3, nullptr, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(FolderTest, IdListsThatAreNotTheCallersOwnOrNotAListAreRefused) {
    LogOn(&srvr, 7, kUserIds, 0);
    const struct {
        const char* ids;
        ZabCS rc;
    } cases[] = {
        {"IN (9)", ZABCS_PERMISSIONS},    // another user's list needs an administrator
        {nullptr, ZABCS_PERMISSIONS},     // so does no list
        {"IN (7) OR 1=1", ZABCS_FAILED},  // not a list of numbers
        {"IN (7,80001,80002) --", ZABCS_FAILED},
        {"IN ()", ZABCS_FAILED},
        {"IN (7,,8)", ZABCS_FAILED},
        {"(7)", ZABCS_FAILED},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rows;
        long remaining = 5;
        EXPECT_EQ(Query(c.ids, 3, &remaining, &rows), c.rc) << (c.ids ? c.ids : "null");
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(remaining, 0);
        ZabFolder* f = reinterpret_cast<ZabFolder*>(1);
        EXPECT_EQ(ZabCS_FolderGetInfo(&srvr, 104, c.ids, &f), c.rc);
        EXPECT_EQ(f, nullptr);
    }
    EXPECT_TRUE(ZabCSP_IdListValid("IN ( 7 , 80001 )"));
    EXPECT_TRUE(ZabCSP_IdListValid("IN (0)"));
    EXPECT_FALSE(ZabCSP_IdListValid("IN (12345678901)"));
    EXPECT_TRUE(ZabCSP_IdListValid(" IN  ( 7 ) ")) << "as clients send it";
    EXPECT_FALSE(ZabCSP_IdListValid(" IN  ( 7 ) x"));
    EXPECT_FALSE(ZabCSP_IdListValid("XIN (7)"));
    // The blank-framed form reads the same rows as the plain one.
    std::vector<std::string> plain, framed;
    long remaining = 0;
    ASSERT_EQ(Query(kUserIds, 3, &remaining, &plain), ZABCS_OKAY);
    ASSERT_EQ(Query(" IN  ( 7, 80001, 80002 ) ", 3, &remaining, &framed), ZABCS_OKAY);
    EXPECT_EQ(framed, plain);
    EXPECT_FALSE(plain.empty());
}

// One group of a folder: "agid partial appl-aids aliases q_restrict".
std::string Describe(const ZabApplGroup& g) {
    std::string s = std::to_string(g.agid) + " " + std::to_string(g.partial) + " [";
    for (ZabIndex i = 0; i < g.appl_num; ++i) s += (i ? "," : "") + std::to_string(g.appls[i].aid);
    s += "] [";
    for (ZabIndex f = 0; f < g.flds_num; ++f) {
        if ((g.flds[f].mask & 0x8) == 0) continue;
        for (ZabIndex a = 0; a < g.flds[f].alias_num; ++a) {
            std::string in = g.flds[f].internal[a].str;
            while (!in.empty() && in.back() == ' ') in.pop_back();
            s += std::string(a ? "," : "") + in + "=" + g.flds[f].external[a].str;
        }
    }
    s += "] ";
    s += g.id_info.q_restrict != nullptr ? g.id_info.q_restrict : "-";
    return s;
}

TEST_F(FolderTest, AFolderCarriesItsGroupsTrimmedToItsApplications) {
    LogOn(&srvr, 7, kUserIds, 0);
    ZabFolder* f = nullptr;
    ASSERT_EQ(ZabCS_FolderGetInfo(&srvr, 104, srvr.sec_id->ids, &f), ZABCS_OKAY);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "Public");
    EXPECT_EQ(f->id_info.id, 0);
    EXPECT_EQ(f->id_info.id_perms, 0x1);
    EXPECT_EQ(f->id_info.hits, 50);
    ASSERT_EQ(f->flds_num, 1);
    EXPECT_STREQ(f->flds[0].name, "Account");
    std::vector<std::string> groups;
    for (ZabIndex g = 0; g < f->appl_grp_num; ++g) {
        groups.push_back(Describe(f->appl_grps[g]));
        EXPECT_EQ(f->appl_flds[g][0].ag_fld, 0);
    }
    // String aliases are kept padded to the field length, and go into the list so. 40: no access
    // for the user; 50: a numeric application alias that is no number cannot be
    // written into the restriction, so the group is left out while the folder is still returned.
    EXPECT_EQ(groups, (std::vector<std::string>{
                          "10 1 [2,3] [B'2=Beta,C3=Gamma] acct <> '' AND appl IN ('B''2     ','C3      ' )",
                          "20 1 [5] [2=Two] num IN (2 )",
                          "30 0 [6] [X=Ex] -",
                          "60 0 [10,11] [] -",
                      }));
    ZabCS_FolderFree(f);
}

TEST_F(FolderTest, AnAdministratorGetsThePublicRowRaised) {
    LogOn(&srvr, 9, kAdminIds, 0x0004);
    ZabFolder* f = nullptr;
    ASSERT_EQ(ZabCS_FolderGetInfo(&srvr, 104, kAdminIds, &f), ZABCS_OKAY);
    EXPECT_EQ(f->id_info.id_perms, 0x00FF);
    EXPECT_EQ(f->id_info.hits, -1);
    std::vector<std::string> groups;
    for (ZabIndex g = 0; g < f->appl_grp_num; ++g) groups.push_back(Describe(f->appl_grps[g]));
    // The raised public row carries no restriction of its own; the group without access is there.
    EXPECT_EQ(groups, (std::vector<std::string>{
                          "10 1 [2,3] [B'2=Beta,C3=Gamma] appl IN ('B''2     ','C3      ' )",
                          "20 1 [5] [2=Two] num IN (2 )",
                          "30 0 [6] [X=Ex] -",
                          "40 0 [7,17] [] -",
                          "60 0 [10,11] [] -",
                      }));
    ZabCS_FolderFree(f);
}

TEST_F(FolderTest, AFolderThatIsNotOpenToTheCallerGivesNoRecord) {
    const struct {
        ZabId uid;
        const char* ids;
        ZabUsrAdmin admin;
        ZabFid fid;
        ZabCS rc;
    } cases[] = {
        {7, kUserIds, 0, 101, ZABCS_PERMISSIONS},  // own row without access
        {7, kUserIds, 0, 105, ZABCS_PERMISSIONS},  // no row
        {7, kUserIds, 0, 999, ZABCS_PERMISSIONS},  // no folder
        {9, kAdminIds, 0x10, 105, ZABCS_NOT_EXIST},
    };
    for (const auto& c : cases) {
        LogOn(&srvr, c.uid, c.ids, c.admin);
        ZabFolder* f = reinterpret_cast<ZabFolder*>(1);
        EXPECT_EQ(ZabCS_FolderGetInfo(&srvr, c.fid, c.ids, &f), c.rc) << c.fid;
        EXPECT_EQ(f, nullptr);
    }
}

// ---- Remote server: the scripted peer ----

class RemoteFolderTest : public ::testing::Test {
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
    void TearDown() override {
        ZabCS_ServerDisconnect(&srvr);
        ReleaseHandle(&srvr);
    }
    static ZabIconvStartupHandle startup_;
    ZabServer srvr;
};
ZabIconvStartupHandle RemoteFolderTest::startup_ = nullptr;

int KeepFolder(void* cb, ZabFolder* f) {
    static_cast<std::vector<std::string>*>(cb)->push_back(std::to_string(f->fid) + ":" + f->name + ":" +
                                                          std::to_string(f->id_info.id_perms));
    return ZABCS_ROW_RELEASE;
}

TEST_F(RemoteFolderTest, TheFolderListTravelsWithItsCountFromLevel2219AndWithoutBelow) {
    const struct {
        int level;
        const char* func;
        long remaining;
    } cases[] = {{2219, "121", 3}, {2210, "19", 0}};
    for (const auto& c : cases) {
        Peer peer("folders", {"remaining=3"});
        Connect(peer, c.level);
        std::vector<std::string> rows;
        srvr.pri_cb = &rows;
        long remaining = -1;
        EXPECT_EQ(ZabCS_FolderQuery(&srvr, kUserIds, nullptr, "Letters", 1, &remaining, KeepFolder),
                  ZABCS_OKAY);
        EXPECT_EQ(rows, (std::vector<std::string>{"101:Letters:257", "102:Bills:1"}));
        EXPECT_EQ(remaining, c.remaining);
        ZabCS_ServerDisconnect(&srvr);
        EXPECT_EQ(peer.Obs("func"), c.func);
        EXPECT_EQ(peer.Obs("ids"), "IN_(7,80001,80002)");
        EXPECT_EQ(peer.Obs("fold"), "Letters");
        EXPECT_EQ(peer.Obs("query_type"), std::string(c.func) == "121" ? "1" : "<none>");
        EXPECT_EQ(peer.Result(), "ok");
        ReleaseHandle(&srvr);
    }
}

TEST_F(RemoteFolderTest, ARefusedFolderReadLeavesNoRecord) {
    Peer peer("refuse", {"rc=13"});
    Connect(peer);
    ZabFolder* f = reinterpret_cast<ZabFolder*>(1);
    EXPECT_EQ(ZabCS_FolderGetInfo(&srvr, 104, kUserIds, &f), ZABCS_PERMISSIONS);
    EXPECT_EQ(f, nullptr);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "20");
    EXPECT_EQ(peer.Obs("fid"), "104");
    EXPECT_EQ(peer.Obs("ids"), "IN_(7,80001,80002)");
    EXPECT_EQ(peer.Result(), "ok");
}

}  // namespace
