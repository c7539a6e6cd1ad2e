// Applications, their per-id rows, storage sets and nodes: built and removed again in an archive
// grown from an empty tree, with the rights of each caller, and sent to the scripted server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelcsadm_testutil.h"

namespace {

using kelcsadm_test::Archive;
using kelcsadm_test::GroupDef;
using kelcsadm_test::LogOn;
using kelcsadm_test::Peer;
using ApplRows = kelcsadm_test::RowIds<ZabIdAppl, ZabCS_ApplIdFree>;

// Collects the rows of a storage set query. The two vectors grow together, so names[i] and
// nodes[i] belong to the same set. Values are copied because the row is gone once Take has
// returned.
struct Sets {
    std::vector<std::string> names;
    std::vector<int> nodes;
    static int Take(void* cb, ZabStorageSet* set) {
        auto* self = static_cast<Sets*>(cb);
        self->names.push_back(set->name);
        self->nodes.push_back(set->node_num);
        return ZABCS_ROW_RELEASE;  // the layer releases it
    }
};

// Everything not set here, such as nid and desc, starts as zero. The caller's struct is not just
// input: ZabCS_StorageNodeAdd writes the new nid into it, and later updates and deletes pass the
// same struct again.
ZabStorageNode Node(const char* name, const char* host, ZabNodeStatus status) {
    ZabStorageNode n{};
    std::strcpy(n.name, name);
    std::strcpy(n.hostname, host);
    std::strcpy(n.logon, "arch");
    std::strcpy(n.passwd, "secret");
    n.status = status;
    return n;
}

class StorageAdmTest : public Archive {};

TEST_F(StorageAdmTest, SetsAndNodesAreBuiltChangedAndRemovedByAdministrators) {
    ZabStorageSet set{};
    std::strcpy(set.name, "Main");
    set.type = 'C';
    ASSERT_EQ(ZabCS_StorageSetAdd(S(), &set), ZABCS_OKAY);
    // The add writes the new sid into the caller's struct. The node calls below all need it, so
    // the set has to come first.
    ASSERT_NE(set.sid, 0);
    EXPECT_TRUE(Logged("StorageSet Add: Name(Main) Sid(" + std::to_string(set.sid) + ")"));

    ZabStorageNode a = Node("Disk1", "127.0.0.1", 0x4);
    ZabStorageNode b = Node("Disk2", "127.0.0.1", 0);
    ASSERT_EQ(ZabCS_StorageNodeAdd(S(), &a, set.sid), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_StorageNodeAdd(S(), &b, set.sid), ZABCS_OKAY);
    EXPECT_NE(a.nid, b.nid);
    EXPECT_TRUE(Logged("StorageNode Add: Name(Disk2) Server(127.0.0.1) Nid(" + std::to_string(b.nid) + ")"));

    Sets seen;
    // The callback reaches the collector only through pri_cb, so this must be set before the
    // query, and seen must live as long as queries use it.
    S()->pri_cb = &seen;
    ASSERT_EQ(ZabCS_StorageSetQuery(S(), Sets::Take), ZABCS_OKAY);
    ASSERT_EQ(seen.names, std::vector<std::string>{"Main"});
    // The number is taken from the returned row and shows that both nodes added above are counted
    // in the set.
    EXPECT_EQ(seen.nodes, std::vector<int>{2});

    std::strcpy(b.desc, "second copy");
    EXPECT_EQ(ZabCS_StorageNodeUpdate(S(), &b, set.sid), ZABCS_OKAY);
    std::strcpy(set.desc, "the only set");
    EXPECT_EQ(ZabCS_StorageSetUpdate(S(), &set), ZABCS_OKAY);
    // Only Disk2 goes. Disk1 stays, so the set deleted further down still holds a node, unlike the
    // set Empty at the end.
    EXPECT_EQ(ZabCS_StorageNodeDelete(S(), &b, set.sid), ZABCS_OKAY);

    // Nobody without administrator bits touches storage: 13, nothing written, no message.
    User(0x0003);
    // The whole console text is kept and compared, so a message of any wording from the three
    // refused calls would be noticed.
    const std::string before = Console();
    ZabStorageSet other{};
    std::strcpy(other.name, "Other");
    EXPECT_EQ(ZabCS_StorageSetAdd(S(), &other), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_StorageNodeDelete(S(), &a, set.sid), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_StorageSetDelete(S(), &set), ZABCS_PERMISSIONS);
    EXPECT_EQ(Console(), before);

    Admin();
    ASSERT_EQ(ZabCS_StorageSetDelete(S(), &set), ZABCS_OKAY);
    EXPECT_TRUE(Logged("StorageSet Delete: Name(Main)"));
    // Take only appends, so without this the name from the first query would still be there.
    // Assigning in place keeps the address that pri_cb was given.
    seen = Sets{};
    ASSERT_EQ(ZabCS_StorageSetQuery(S(), Sets::Take), ZABCS_OKAY);
    EXPECT_TRUE(seen.names.empty());

    // A set without nodes is deleted as well.
    ZabStorageSet empty{};
    std::strcpy(empty.name, "Empty");
    ASSERT_EQ(ZabCS_StorageSetAdd(S(), &empty), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_StorageSetDelete(S(), &empty), ZABCS_OKAY);
}

// Starts each test with a stored group and one application in it. Tests then switch between
// administrator and user 7 to see what the same call answers to each.
class ApplTest : public Archive {
  protected:
    void SetUp() override {
        Archive::SetUp();
        // The group must be stored first: its agid is written back into grp_.ag and is the key
        // under which the application is added.
        ASSERT_EQ(ZabCS_ApplGroupAdd(S(), &grp_.ag, 0), ZABCS_OKAY);
        agid_ = grp_.ag.agid;
        std::strcpy(appl_.name, "Statements");
        appl_.doc_type = 1;
        // The field is a plain char*, hence the cast. It points at a literal, so nothing may write
        // to it or free it.
        appl_.id_info.view = const_cast<char*>("[VIEW]\nPAGE=1\n");
        ASSERT_EQ(ZabCS_ApplAdd(S(), agid_, &appl_), ZABCS_OKAY);
    }
    // Gives user 7 (and every member of its group) the row bits perms on the group.
    void GrantUser(ZabApplGroupIdPerms perms) {
        // Rows are added as administrator, and the session is left as the user, so whatever
        // follows a call runs with the granted bits. A row for id 7 must not exist yet, or the add
        // is not a first one; a loop has to delete it between rounds.
        Admin();
        ZabIdApplGroup row{};
        row.id_perms = perms;
        ASSERT_EQ(ZabCS_ApplGroupIdAdd(S(), agid_, &row, 7), ZABCS_OKAY);
        User();
    }
    // Asks as whoever is logged on at the moment, so the same application can give {7, 8} in one
    // session and {7} in another.
    std::vector<ZabId> Rows() {
        ApplRows rows;
        S()->pri_cb = &rows;
        EXPECT_EQ(ZabCS_ApplIdQuery(S(), agid_, appl_.aid, ApplRows::Take), ZABCS_OKAY);
        return rows.ids;
    }

    GroupDef grp_{"Letters"};
    ZabAgid agid_ = 0;
    ZabAppl appl_{};
};

TEST_F(ApplTest, AnApplicationGetsItsIdItsPublicRowAndPrivateViews) {
    EXPECT_NE(appl_.aid, 0);
    EXPECT_NE(appl_.aid, agid_);  // one id counter for every kind
    EXPECT_TRUE(Logged("Appl to ApplGroup Add: Name(Statements) Aid(" + std::to_string(appl_.aid) +
                       ") Agid(" + std::to_string(agid_) + ")"));
    EXPECT_TRUE(Rows().empty());  // the public row is the application's own view

    ZabIdAppl mine{};
    mine.view = const_cast<char*>("[VIEW]\nPAGE=2\n");
    // The id comes from the last argument, not from the struct, whose id is still 0 here; the row
    // read back carries 7.
    ASSERT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &mine, 7), ZABCS_OKAY);
    ZabIdAppl* got = nullptr;
    ASSERT_EQ(ZabCS_ApplIdGetInfo(S(), agid_, appl_.aid, 7, &got), ZABCS_OKAY);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->id, 7);
    ASSERT_NE(got->view, nullptr);
    // The application's own view says PAGE=1, so finding PAGE=2 proves that the private view was
    // returned and not the common one.
    EXPECT_NE(std::string(got->view).find("PAGE=2"), std::string::npos);
    ZabCS_ApplIdFree(got);

    // An id without a view of its own has no row, though the catalog answers with the fixed view.
    got = reinterpret_cast<ZabIdAppl*>(1);
    // The pointer was preset to a non-null value, so the null check after the call shows that the
    // call itself clears it when there is no row.
    EXPECT_EQ(ZabCS_ApplIdGetInfo(S(), agid_, appl_.aid, 8, &got), ZABCS_NOT_EXIST);
    EXPECT_EQ(got, nullptr);

    std::strcpy(appl_.desc, "monthly");
    EXPECT_EQ(ZabCS_ApplUpdate(S(), agid_, &appl_), ZABCS_OKAY);
    EXPECT_TRUE(Logged("Appl to ApplGroup Update: Name(Statements)"));

    // Id 7 still has its private view at this point. The two checks below show that deleting the
    // application takes such rows with it.
    ASSERT_EQ(ZabCS_ApplDelete(S(), agid_, appl_.aid), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdGetInfo(S(), agid_, appl_.aid, 7, &got), ZABCS_NOT_EXIST);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ApplTest, OwnRowRuleAllowsOnlyTheCallersOwnId) {
    GrantUser(0x0008);
    ZabIdAppl view{};
    view.view = const_cast<char*>("[VIEW]\nPAGE=3\n");
    // The add must come before the update and the final delete, which work on the same row. The
    // refused calls in between must leave that row in place.
    EXPECT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &view, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdUpdate(S(), agid_, appl_.aid, &view, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &view, 8), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ApplIdDelete(S(), agid_, appl_.aid, 0), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ApplUpdate(S(), agid_, &appl_), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ApplAdd(S(), agid_, &appl_), ZABCS_PERMISSIONS);
    // Another id's view needs owner rights; the caller's own needs none.
    ZabIdAppl* got = nullptr;
    EXPECT_EQ(ZabCS_ApplIdGetInfo(S(), agid_, appl_.aid, 8, &got), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_ApplIdGetInfo(S(), agid_, appl_.aid, 7, &got), ZABCS_OKAY);
    ZabCS_ApplIdFree(got);
    EXPECT_EQ(ZabCS_ApplIdDelete(S(), agid_, appl_.aid, 7), ZABCS_OKAY);
}

TEST_F(ApplTest, RightsComeFromTheStoredRowsOfTheGroup) {
    struct Case {
        ZabApplGroupIdPerms perms;
        ZabCS want;
    };
    // One bit per round: 0x0002 and 0x0004 are each enough alone to add a view for somebody else,
    // 0x0001 is not.
    const Case cases[] = {{0x0002, ZABCS_OKAY}, {0x0004, ZABCS_OKAY}, {0x0001, ZABCS_PERMISSIONS}};
    for (const Case& c : cases) {
        GrantUser(c.perms);
        ZabIdAppl view{};
        // User 7 adds a row for id 8, so the rule that lets callers manage their own row cannot be
        // what makes this succeed.
        EXPECT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &view, 8), c.want) << c.perms;
        Admin();
        // The result is not checked because in the 0x0001 round the add was refused and there is
        // no row to delete.
        ZabCS_ApplIdDelete(S(), agid_, appl_.aid, 8);
        // Frees id 7 for the next round, where GrantUser adds its row again, and leaves the group
        // without a row for it after the last round.
        ASSERT_EQ(ZabCS_ApplGroupIdDelete(S(), agid_, 7), ZABCS_OKAY);
    }
    // No row at all, and the row the caller hands in is never consulted.
    User();
    appl_.id_info.id = 7;
    EXPECT_EQ(ZabCS_ApplDelete(S(), agid_, appl_.aid), ZABCS_PERMISSIONS);
}

TEST_F(ApplTest, QueryShowsARowOnlyToThoseWhoMaySeeIt) {
    ZabIdAppl v{};
    v.view = const_cast<char*>("[VIEW]\nPAGE=4\n");
    ASSERT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &v, 7), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_ApplIdAdd(S(), agid_, appl_.aid, &v, 8), ZABCS_OKAY);
    LogOn(S(), 9, "IN (9)", 0x0008);  // a user administrator sees every user's row
    EXPECT_EQ(Rows(), (std::vector<ZabId>{7, 8}));
    User();
    EXPECT_EQ(Rows(), (std::vector<ZabId>{7}));
}

TEST(ApplRemote, EveryRequestTravelsWithItsCode) {
    // The peer answers with id 321, which is why the application, the node and the set all end up
    // with that id below.
    Peer peer("admin", {"id=321"});
    ASSERT_GT(peer.port(), 0);
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    ZabServer s;
    kelcslogin_test::RemoteHandle(&s, peer.port(), startup);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "ADMIN", "pw", nullptr), ZABCS_OKAY);
    ZabAppl appl{};
    ZabIdAppl row{};
    ZabIdAppl* got = nullptr;
    ZabStorageNode node = Node("Disk1", "host1", 0x4);
    ZabStorageSet set{};
    std::strcpy(set.name, "Main");
    set.sid = 12;
    // Each application call uses its own group number, from 10 to 17, so a request sent with the
    // wrong group, or in the wrong place, shows in the recorded list.
    EXPECT_EQ(ZabCS_ApplAdd(&s, 10, &appl), ZABCS_OKAY);
    EXPECT_EQ(appl.aid, 321);
    EXPECT_EQ(ZabCS_ApplDelete(&s, 11, 5), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplUpdate(&s, 12, &appl), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdAdd(&s, 13, 5, &row, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdDelete(&s, 14, 5, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdUpdate(&s, 15, 5, &row, 7), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdQuery(&s, 16, 5, ApplRows::Take), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ApplIdGetInfo(&s, 17, 5, 7, &got), ZABCS_NOT_EXIST);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(ZabCS_StorageNodeAdd(&s, &node, 12), ZABCS_OKAY);
    EXPECT_EQ(node.nid, 321);
    EXPECT_EQ(ZabCS_StorageNodeDelete(&s, &node, 12), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_StorageNodeUpdate(&s, &node, 12), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_StorageSetAdd(&s, &set), ZABCS_OKAY);
    EXPECT_EQ(set.sid, 321);
    EXPECT_EQ(ZabCS_StorageSetDelete(&s, &set), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_StorageSetUpdate(&s, &set), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_StorageSetQuery(&s, nullptr), ZABCS_OKAY);
    ZabCS_ServerDisconnect(&s);
    EXPECT_EQ(peer.Result(), "ok");
    // Each entry is request code and group, in call order: 38:10 is ZabCS_ApplAdd on group 10 and
    // 45:17 is ZabCS_ApplIdGetInfo on group 17. The seven storage calls, 46 to 52, carry 0 because
    // they have no group. Moving a call above means changing this text.
    EXPECT_EQ(peer.Obs("requests"),
              "38:10,39:11,40:12,41:13,42:14,43:15,44:16,45:17,46:0,47:0,48:0,49:0,50:0,51:0,52:0");
    kelcslogin_test::ReleaseHandle(&s);
    ZabICONV_Shutdown(startup);
}

}  // namespace
