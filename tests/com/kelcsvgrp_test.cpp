// Group administration against a local archive: the administration list beside the user's own
// groups, fetched once, one group by name, add, change and delete, and the member list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kelcsvadm_testutil.h"

namespace {

// Drives the group calls as an application would: log on, fetch or change groups, then read the
// session's list back with the first/next calls. The helpers read what the session already holds,
// so a test decides itself when a request is made. A second session on the same archive serves
// where a test must tell the stored groups from the listed ones.
class CsvGroups : public kel_adm::LocalArchive {
  protected:
    // Keeps the list order, so a comparison with a fixed vector checks the order and duplicates as
    // well as the names.
    static std::vector<std::string> Names(CsvServer* h) {
        std::vector<std::string> out;
        for (CsvGroup* g = CsvGetFirstGroup(h); g != nullptr; g = CsvGetNextGroup(g))
            out.emplace_back(CsvGetGroupName(g));
        return out;
    }
    // Returns the list's own node, not a copy. The pointer must not be used after the group is
    // deleted or the list destroyed.
    static CsvGroup* Find(CsvServer* h, const char* name) {
        for (CsvGroup* g = CsvGetFirstGroup(h); g != nullptr; g = CsvGetNextGroup(g))
            if (std::string(CsvGetGroupName(g)) == name) return g;
        return nullptr;
    }
    // Shows the members attached to the group at this moment; CsvGroupUserQuery is the call that
    // brings them from the server.
    static std::vector<std::string> Members(CsvGroup* g) {
        std::vector<std::string> out;
        for (CsvGroupUser* m = CsvGetFirstGroupUser(g); m != nullptr; m = CsvGetNextGroupUser(m))
            out.emplace_back(m->Name);
        return out;
    }
};

TEST_F(CsvGroups, AdministrationListAndUserGroupsInEitherOrder) {
    // The two fetches must not disturb each other. If they shared one list, the second would
    // either be skipped or append the user's own groups to the three administered ones. Each pass
    // uses a fresh session, so nothing is left from the other order.
    for (bool admin_first : {true, false}) {
        SCOPED_TRACE(admin_first ? "administration list first" : "user's groups first");
        CsvServer* h = Logon("ADMIN");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(CsvGetFirstGroup(h), nullptr);  // nothing before a fetch
        // Not a possible count, so a call that returns success without setting it is noticed.
        CsvNum mine = -1;
        if (admin_first) {
            ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
        }
        ASSERT_EQ(CsvGetNumGroupsForUser(h, &mine).RC, CSV_RC_OKAY);
        if (!admin_first) {
            ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
        }
        EXPECT_EQ(mine, kel_adm::kAdminGroups);
        EXPECT_EQ(CsvGetNumGroups(h), 3);
        EXPECT_EQ(Names(h), (std::vector<std::string>{"Staff", "Auditors", "Others"}));
        // The call gets no array length, so the caller must size the array from CsvGetNumGroups
        // first. The same holds below for the user's own groups and the count in mine.
        std::vector<CsvGroupName> names(static_cast<size_t>(CsvGetNumGroups(h)));
        CsvGetAllGroupNames(h, names.data());
        EXPECT_STREQ(names[2].pName, "Others");
        EXPECT_STREQ(names[2].pDesc, "Others group");
        std::vector<CsvGroupName> own(static_cast<size_t>(mine));
        CsvGetGroupNamesForUser(h, own.data());
        EXPECT_STREQ(own[0].pName, "Staff");
        EXPECT_STREQ(own[1].pName, "Auditors");
        CsvLogoff(h, FALSE);
    }
}

TEST_F(CsvGroups, FetchedOnceUntilDestroyed) {
    CsvServer* h = Logon("ADMIN");
    CsvServer* other = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    CsvGroupInfo info{80010, const_cast<char*>("Late"), nullptr, 0};
    ASSERT_EQ(CsvGroupAdd(other, &info).RC, CSV_RC_OKAY);  // behind the first session's back
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);       // no second request
    EXPECT_EQ(CsvGetNumGroups(h), 3);
    // Clears the fetched state along with the nodes. The next retrieve therefore asks the server
    // again and finds the three seeded groups plus "Late", four in all.
    CsvDestroyGroupsList(h);
    EXPECT_EQ(CsvGetNumGroups(h), 0);
    EXPECT_EQ(CsvGetFirstGroup(h), nullptr);
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumGroups(h), 4);
    CsvLogoff(other, FALSE);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvGroups, OneGroupByName) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    // Unlike CsvRetrieveGroups, this call does not look whether the group is already listed, so a
    // caller that wants it once must not repeat the request.
    ASSERT_EQ(CsvRetrieveOneGroup(h, const_cast<char*>("Others")).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrieveOneGroup(h, const_cast<char*>("Others")).RC, CSV_RC_OKAY);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"Others", "Others"}));  // appended twice, counted twice
    EXPECT_EQ(CsvGetNumGroups(h), 2);
    // A quote inside a name travels doubled and still names the group.
    CsvGroupInfo quoted{80010, const_cast<char*>("O'Neil"), nullptr, 0};
    ASSERT_EQ(CsvGroupAdd(h, &quoted).RC, CSV_RC_OKAY);
    // The add has put the new group into this session's list too, so the list is emptied first.
    // The count of one afterwards then comes from the fetch by name.
    CsvDestroyGroupsList(h);
    ASSERT_EQ(CsvRetrieveOneGroup(h, const_cast<char*>("O'Neil")).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGetNumGroups(h), 1);
    EXPECT_STREQ(CsvGetGroupName(CsvGetFirstGroup(h)), "O'Neil");
    ASSERT_EQ(CsvRetrieveOneGroup(h, const_cast<char*>("Others")).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumGroups(h), 2);
    // A name longer than a group name is refused before any request; the list stays.
    const CsvRtn r = CsvRetrieveOneGroup(h, const_cast<char*>("ABCDEFGHIJKLMNOPQRSTU"));
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_VALUE_CHARS);
    EXPECT_EQ(CsvGetNumGroups(h), 2);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvGroups, QuotedNameFilter) {
    // max limits the characters of the name before doubling, room the bytes of the result with
    // both outer quotes and the NUL. Twenty quotes become 40, plus 2 outer ones and the NUL make
    // 43, which just fits. "abc" needs 3 + 2 + 1 = 6 bytes and is refused with 5.
    struct Case {
        const char* name;
        size_t max;
        size_t room;
        const char* want;  // null: refused
    } cases[] = {
        {"Staff", 20, 48, "'Staff'"},
        {"O'Brien", 20, 48, "'O''Brien'"},
        {"''", 20, 48, "''''''"},
        {"ABCDEFGHIJKLMNOPQRST", 20, 48, "'ABCDEFGHIJKLMNOPQRST'"},
        {"ABCDEFGHIJKLMNOPQRSTU", 20, 48, nullptr},  // 21 characters
        {"''''''''''''''''''''", 20, 43, "''''''''''''''''''''''''''''''''''''''''''"},
        {"abc", 20, 5, nullptr},  // no room for the quotes and the NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand so that a refusal is seen to leave an empty text and not the old
        // content.
        char out[64] = "x";
        const bool ok = CsQuotedName(c.name, c.max, out, c.room);
        EXPECT_EQ(ok, c.want != nullptr);
        EXPECT_STREQ(out, c.want != nullptr ? c.want : "");
    }
    char out[8];
    EXPECT_FALSE(CsQuotedName(nullptr, 20, out, sizeof out));
}

TEST_F(CsvGroups, AdministratorBuildsUpAndTearsDown) {
    int exits = 0;
    // A lambda must have no captures to convert to a plain function pointer, so it reaches the
    // local count through this static pointer. It is set again on each run because the local it
    // points to is new.
    static int* counter = nullptr;
    counter = &exits;
    CsvSetGroupDestructExit([](void*) { ++*counter; });
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    CsvId gid = 0;
    ASSERT_EQ(CsvGetFirstAvailGroupGID(h, &gid).RC, CSV_RC_OKAY);
    EXPECT_EQ(gid, 80004);
    CsvGroupInfo info{gid, const_cast<char*>("Builders"), const_cast<char*>("They build"), 1};
    ASSERT_EQ(CsvGroupAdd(h, &info).RC, CSV_RC_OKAY);
    CsvGroup* g = Find(h, "Builders");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(CsvGetNumGroups(h), 4);
    EXPECT_EQ(CsvGetGroupGID(g), gid);
    // An update without a description sends an empty one.
    CsvGroupInfo change{gid, const_cast<char*>("Builders"), nullptr, 1};
    ASSERT_EQ(CsvGroupUpdate(h, g, &change, 1).RC, CSV_RC_OKAY);
    // Reads the group back after the update, so the empty description checked below comes from the
    // server's answer. The call also leaves the group in the handle's pUserData.
    ASSERT_EQ(CsvGetLatestGroupInfo(h, g).RC, CSV_RC_OKAY);
    EXPECT_EQ(h->pUserData, g);
    CsvGroupInfo* view = nullptr;
    CsvRetrieveGroupInfo(g, &view);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->pGroupID, "Builders");
    EXPECT_STREQ(view->pDesc, "");
    EXPECT_EQ(view->gid, gid);
    // Members: add two users, delete one, and one who is not a member changes nothing.
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    CsvUser* plain = nullptr;
    CsvUser* uadm = nullptr;
    for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u)) {
        if (std::string(CsvGetUserName(u)) == "PLAIN") plain = u;
        if (std::string(CsvGetUserName(u)) == "UADM") uadm = u;
    }
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(uadm, nullptr);
    ASSERT_EQ(CsvGroupUserAdd(h, g, plain).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGroupUserAdd(h, g, uadm).RC, CSV_RC_OKAY);
    EXPECT_EQ(Members(g), (std::vector<std::string>{"PLAIN", "UADM"}));
    ASSERT_EQ(CsvGroupUserDelete(h, g, plain).RC, CSV_RC_OKAY);
    EXPECT_EQ(Members(g), (std::vector<std::string>{"UADM"}));
    // A refused delete must also leave the local member list as it was, not drop a node first and
    // then fail.
    EXPECT_NE(CsvGroupUserDelete(h, g, plain).RC, CSV_RC_OKAY);  // no longer a member
    EXPECT_EQ(Members(g), (std::vector<std::string>{"UADM"}));
    // The member list from the server, fetched once.
    CsvGroupUserFree(g);
    const std::string gid_text = std::to_string(gid);
    ASSERT_EQ(CsvGroupUserQuery(h, g, const_cast<char*>(gid_text.c_str())).RC, CSV_RC_OKAY);
    EXPECT_EQ(Members(g), (std::vector<std::string>{"UADM"}));
    // A second query that appended its rows would show "UADM" twice.
    ASSERT_EQ(CsvGroupUserQuery(h, g, const_cast<char*>(gid_text.c_str())).RC, CSV_RC_OKAY);
    EXPECT_EQ(Members(g), (std::vector<std::string>{"UADM"}));
    ASSERT_EQ(CsvGroupDelete(h, g).RC, CSV_RC_OKAY);
    // One call for "Builders". Three groups remain in the list, so the logoff below brings the
    // count to 1 + 3 = 4.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(Find(h, "Builders"), nullptr);
    EXPECT_EQ(CsvGetNumGroups(h), 3);
    // Logoff releases the rest through the exit too.
    CsvLogoff(h, FALSE);
    EXPECT_EQ(exits, 4);
    // The exit writes through a pointer to a local of this test. Left in place, the next group
    // released by a later test would write to a variable that no longer exists.
    CsvSetGroupDestructExit(nullptr);
}

TEST_F(CsvGroups, RefusedChangesLeaveTheListAlone) {
    CsvServer* h = Logon("PLAIN");
    ASSERT_NE(h, nullptr);
    CsvGroupInfo info{80020, const_cast<char*>("Mine"), nullptr, 0};
    EXPECT_EQ(CsvGroupAdd(h, &info).RC, CSV_RC_NO_PERMISSION);
    // The groups were not fetched in this session, so zero means that the refused add put no node
    // of its own into the list.
    EXPECT_EQ(CsvGetNumGroups(h), 0);
    CsvGroupInfo nameless{80021, nullptr, nullptr, 0};
    // This user may not add groups either, yet the code differs from the one above: the missing
    // name is found before the permission counts.
    EXPECT_EQ(CsvGroupAdd(h, &nameless).RC, CSV_RC_MISC_ERROR);
    CsvLogoff(h, FALSE);
    // The plain user's empty list cannot show what the archive holds, so an administrator's
    // session reads it.
    CsvServer* a = Logon("ADMIN");
    ASSERT_EQ(CsvRetrieveGroups(a).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumGroups(a), 3);  // nothing was stored
    CsvLogoff(a, FALSE);
}

}  // namespace
