// Named queries on a local server: the folder's rights bits for public (0x20) and private (0x40)
// queries, private ones only for the caller's own ids, which queries a caller sees, the system-log
// messages; a delete over the scripted peer.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kelcsfol_testutil.h"

namespace {

using namespace kelcsfol_test;

// Tests who may save, see and delete named queries by changing the caller on one handle. SetUp
// seeds two folders with different rights rows; each test then logs on one user after another and
// judges the outcome by return codes, by the rows Seen collects and by the console text Logged
// searches. What one user saves stays stored for the next, so the order of logons matters within a
// test. The last test sends a delete to the scripted peer instead. Neither id in the condition
// below has a rights row of its own on the folders.
constexpr const char* kOtherIds = "IN (8,80002)";

class NamedQueryTest : public ::testing::Test {
  protected:
    // The working directory and KEL_CONSOLE belong to the whole process, so TearDown has to undo
    // both, and it leaves the directory before tmp_ is destroyed.
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeTree(tmp_);
        mkdir((tmp_ / "kel").c_str(), 0750);
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        kel_test::WriteFile(tmp_ / "console", "");
        setenv("KEL_CONSOLE", (tmp_ / "console").c_str(), 1);
        // 0x21 contains 0x20 but not 0x40, and 0x41 the reverse, so on 201 users 8 and 7 have
        // opposite rights. On 202 both rows hold 0x60; 0x67 differs from 0x61 only by the 0x06
        // bits.
        ASSERT_EQ(Seed(root_,
                       [](ZabServer* s) {
                           // 201: the public row allows public queries; user 7's own row only private ones.
                           ZabCS rc = AddFolder(s, 201, "Queries", {}, {{0, 0x21}, {7, 0x41}});
                           // 202: group 80001 administers the folder (0x0006).
                           if (rc == ZABCS_OKAY)
                               rc = AddFolder(s, 202, "Managed", {}, {{80001, 0x67}, {0, 0x61}});
                           return rc;
                       }),
                  ZABCS_OKAY);
        LocalHandle(&srvr, root_);
    }
    void TearDown() override {
        ReleaseHandle(&srvr);
        unsetenv("KEL_CONSOLE");
        ASSERT_EQ(chdir(old_cwd_), 0);
    }
    // Owner 0 makes the query public. buf points at a literal, which outlives the returned copy;
    // name is copied and must fit its field.
    static ZabNamedQuery Query(ZabId owner, ZabFid fid, const char* name) {
        ZabNamedQuery q{};
        q.id = owner;
        q.fid = fid;
        std::strcpy(q.name, name);
        q.buf = const_cast<char*>("Account = 'x'");
        return q;
    }
    // Gives each row as name and owner, such as "mine:7", in the order of delivery. The callback
    // copies both before it answers ZABCS_ROW_RELEASE, so no row is held afterwards.
    std::vector<std::string> Seen(ZabFid fid) {
        std::vector<std::string> names;
        srvr.pri_cb = &names;
        EXPECT_EQ(ZabCS_NamedQueryQuery(&srvr, fid,
                                        [](void* cb, ZabNamedQuery* q) {
                                            static_cast<std::vector<std::string>*>(cb)->push_back(
                                                std::string(q->name) + ":" + std::to_string(q->id));
                                            return ZABCS_ROW_RELEASE;
                                        }),
                  ZABCS_OKAY);
        return names;
    }
    bool Logged(const std::string& part) {
        return kel_test::ReadFile(tmp_ / "console").find(part) != std::string::npos;
    }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcsnq"};
    std::string root_;
    ZabServer srvr;
};

TEST_F(NamedQueryTest, TheFoldersRightsBitsDecideWhoSavesWhichQuery) {
    // User 8 has no row of its own on 201 and falls back to the public 0x21. User 7 is judged by
    // its 0x41 alone: the bits of the two rows are not added up, or its public query would pass.
    const struct {
        ZabId uid;
        const char* ids;
        ZabId owner;
        ZabCS rc;
    } cases[] = {
        {8, kOtherIds, 0, ZABCS_OKAY},         // the public row has 0x20
        {8, kOtherIds, 8, ZABCS_PERMISSIONS},  // but not 0x40
        {7, kUserIds, 0, ZABCS_PERMISSIONS},   // the own row wins and lacks 0x20
        {7, kUserIds, 7, ZABCS_OKAY},          // and has 0x40
        {7, kUserIds, 9, ZABCS_PERMISSIONS},   // a private query of someone else
        {7, kUserIds, 80001, ZABCS_OKAY},      // one of the caller's groups
    };
    for (const auto& c : cases) {
        LogOn(&srvr, c.uid, c.ids, 0);
        const std::string name = "q" + std::to_string(c.uid) + "_" + std::to_string(c.owner);
        ZabNamedQuery q = Query(c.owner, 201, name.c_str());
        EXPECT_EQ(ZabCS_NamedQueryAdd(&srvr, &q), c.rc) << name;
        // Where the add was allowed, the update finds the row just stored; the name, such as
        // "q7_80001", is unique to the case.
        EXPECT_EQ(ZabCS_NamedQueryUpdate(&srvr, &q), c.rc) << name;
    }
    // "Add: Name(" matches only the public form, because the message for a private query has "Id("
    // after the colon.
    EXPECT_TRUE(Logged("Named Query Add: Name(q8_0) Fid(201)"));
    EXPECT_TRUE(Logged("Id Named Query Add: Id(7) Name(q7_7) Fid(201)"));
    EXPECT_TRUE(Logged("Id Named Query Update: Id(7) Name(q7_7) Fid(201)"));
    EXPECT_FALSE(Logged("q8_8"));
    // A folder the caller cannot open takes no query at all.
    LogOn(&srvr, 7, kUserIds, 0);
    ZabNamedQuery q = Query(7, 999, "nowhere");
    EXPECT_EQ(ZabCS_NamedQueryAdd(&srvr, &q), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_NamedQueryDelete(&srvr, 7, 0, nullptr), ZABCS_PERMISSIONS);
}

TEST_F(NamedQueryTest, ACallerSeesPublicQueriesAndThoseOfItsIdsUnlessItAdministersTheFolder) {
    LogOn(&srvr, 8, kOtherIds, 0);
    // User 8 has to save the public query, since user 7's own row lacks 0x20.
    ZabNamedQuery pub = Query(0, 201, "public");
    ASSERT_EQ(ZabCS_NamedQueryAdd(&srvr, &pub), ZABCS_OKAY);
    LogOn(&srvr, 7, kUserIds, 0);
    ZabNamedQuery mine = Query(7, 201, "mine");
    ASSERT_EQ(ZabCS_NamedQueryAdd(&srvr, &mine), ZABCS_OKAY);
    LogOn(&srvr, 8, kOtherIds, 0);
    EXPECT_EQ(Seen(201), (std::vector<std::string>{"public:0"}));
    // Another's private query cannot be deleted.
    EXPECT_EQ(ZabCS_NamedQueryDelete(&srvr, 7, 201, "mine"), ZABCS_PERMISSIONS);
    LogOn(&srvr, 7, kUserIds, 0);
    EXPECT_EQ(Seen(201), (std::vector<std::string>{"public:0", "mine:7"}));
    // The other logons pass 0 as the last argument. With 0x0010 user 9 gets both queries, although
    // it owns neither.
    LogOn(&srvr, 9, "IN (9)", 0x0010);
    EXPECT_EQ(Seen(201).size(), 2u);

    // On 202 user 8 saves a private query; user 7 administers the folder and sees it.
    LogOn(&srvr, 8, kOtherIds, 0);
    ZabNamedQuery theirs = Query(8, 202, "theirs");
    ASSERT_EQ(ZabCS_NamedQueryAdd(&srvr, &theirs), ZABCS_OKAY);
    LogOn(&srvr, 7, kUserIds, 0);
    // Owner 8 is not among user 7's ids; the row shows up through group 80001 and its 0x06 bits.
    EXPECT_EQ(Seen(202), (std::vector<std::string>{"theirs:8"}));

    ASSERT_EQ(ZabCS_NamedQueryDelete(&srvr, 7, 201, "mine"), ZABCS_OKAY);
    EXPECT_TRUE(Logged("Id Named Query Delete: Id(7) Name(mine) Fid(201)"));
    EXPECT_EQ(Seen(201), (std::vector<std::string>{"public:0"}));
}

TEST(RemoteNamedQueryTest, ADeleteCarriesOwnerFolderAndName) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    Peer peer("refuse", {"rc=0"});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    srvr.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    // ZABCS_OKAY is the peer's scripted rc=0, so the test proves the request itself: owner, folder
    // and name arrive as separate fields.
    EXPECT_EQ(ZabCS_NamedQueryDelete(&srvr, 7, 201, "mine"), ZABCS_OKAY);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "72");
    EXPECT_EQ(peer.Obs("uid"), "7");
    EXPECT_EQ(peer.Obs("fid"), "201");
    EXPECT_EQ(peer.Obs("name"), "mine");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
