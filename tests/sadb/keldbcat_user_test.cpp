// Users, groups, memberships and system parameters: list orders, refused userids, the query
// selectors, removal of memberships and a model of the group id lists.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_usertest.h"

namespace {

using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// Drives the user, group, membership and system parameter calls against text tables in a fresh
// directory, then checks the outcome twice: by return code or query, and by reading the raw table
// entry with Get. Records are built with MakeUser and MakeGroup, added through srvr, and read back
// with Walk and GroupWalk, which start a query and step it to its end. The position of a walk is
// held by srvr, since the Next calls take no selector. A membership has two entries: the user
// table lists members under the group id, and the group table lists groups under the uid. Several
// tests write a table directly to set up states that the add calls do not produce.
ZabUser MakeUser(const char* userid, ZabId uid) {
    ZabUser u{};
    std::strcpy(u.userid, userid);
    u.uid = uid;
    std::strcpy(u.passwd, "pw");
    u.pid = 3;
    return u;
}

// Fields not set here are zero. The copy is unchecked, so a test name must fit g.name with its
// NUL.
ZabGroup MakeGroup(ZabId gid, const char* name) {
    ZabGroup g{};
    g.gid = gid;
    g.id = 1;
    std::strcpy(g.name, name);
    return g;
}

// Joins ids as the tables do, so 80001 and 80002 give "80001,80002"; no ids give an empty string,
// without a stray comma.
std::string JoinIds(const std::vector<long>& ids) {
    std::string s;
    for (long id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

class UserTest : public keldbcat_test::Catalog {
  protected:
    // The default section holds the list of all users. With a group id as section the same key
    // holds that group's members, so Users("80002") can give "Alice,bob,carol".
    std::string Users(const std::string& sec = "USERS") { return Get(sec, "USERS", userTbl); }
    // The default section holds the list of all groups. With a uid as section it holds that user's
    // groups, so Groups("3") can give "80001,80002".
    std::string Groups(const std::string& sec = "GROUPS") { return Get(sec, "GROUPS", groupTbl); }
    // The userids of a query walk.
    std::vector<std::string> Walk(const char* uids, const char* gids, ZabDBUserQueryType type) {
        std::vector<std::string> out;
        ZabUser u{};
        // Any code other than ZABCS_OKAY ends the loop, so a failed read looks like the end of the
        // list here. Tests that care about the difference call ZabDB_UserQuery themselves.
        for (ZabCS rc = ZabDB_UserQuery(srvr, uids, gids, type, &u); rc == ZABCS_OKAY;
             rc = ZabDB_UserQueryNext(srvr, &u))
            out.push_back(u.userid);
        return out;
    }
    // Collects the group ids of a query. The code that stopped the walk goes to end when given,
    // which lets a caller tell a finished list (ZABCS_NOT_EXIST) from a group that could not be
    // read (ZABCS_FAILED).
    std::vector<long> GroupWalk(const char* gids, const char* uids, ZabId uid, ZabCS* end = nullptr) {
        std::vector<long> out;
        ZabGroup g{};
        ZabCS rc = ZabDB_GroupQuery(srvr, gids, uids, uid, &g);
        for (; rc == ZABCS_OKAY; rc = ZabDB_GroupQueryNext(srvr, &g)) out.push_back(g.gid);
        if (end != nullptr) *end = rc;
        return out;
    }
};

TEST_F(UserTest, UsersAreListedInUidOrderAndAUseridIsTakenInAnyCase) {
    // The uids arrive as 7, 3, 5 and the lowest belongs to "zed", so the expected order can come
    // neither from the order of adding nor from the names.
    ZabUser c = MakeUser("carol", 7), a = MakeUser("zed", 3), b = MakeUser("bob", 5);
    ASSERT_EQ(ZabDB_UserAdd(srvr, &c), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_UserAdd(srvr, &a), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_UserAdd(srvr, &b), ZABCS_OKAY);
    EXPECT_EQ(Users(), "zed,bob,carol");
    // The uid 9 is new, so only the name can clash. Bob's stored uid must still be 5 afterwards.
    ZabUser dup = MakeUser("BOB", 9);
    EXPECT_EQ(ZabDB_UserAdd(srvr, &dup), ZABCS_EXISTS);
    EXPECT_EQ(Users(), "zed,bob,carol");
    EXPECT_EQ(Get("BOB", "UID", userTbl), "5");
    EXPECT_EQ(Mode(userTbl), 0600);
}

TEST_F(UserTest, UseridsThatCollideOrBreakTheTableAreRefused) {
    // The group comes first so that the userid "80001" below would share a section with this
    // group's member list.
    ZabGroup g = MakeGroup(80001, "Staff");
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &g), ZABCS_OKAY);
    // "users" would meet the section of the user list, as names match in any case, and a number
    // could meet a member list. A comma would split a list entry in two; brackets and line breaks
    // would damage the section header.
    const char* bad[] = {"", "users", "80001", "12", "a,b", "a|b", "a[b", "a]b", "a\rb", "a\nb"};
    for (const char* id : bad) {
        ZabUser u = MakeUser(id, 4);
        EXPECT_EQ(ZabDB_UserAdd(srvr, &u), ZABCS_FAILED) << id;
    }
    ZabUser longer = MakeUser("x", 4);
    std::memset(longer.userid, 'a', sizeof longer.userid);  // 21 characters, no NUL
    EXPECT_EQ(ZabDB_UserAdd(srvr, &longer), ZABCS_FAILED);
    EXPECT_EQ(Users(), "<none>");
    // Twenty characters plus the NUL just fill the 21 bytes of userid, the longest id that is
    // accepted.
    ZabUser twenty = MakeUser("abcdefghijklmnopqrst", 4);
    EXPECT_EQ(ZabDB_UserAdd(srvr, &twenty), ZABCS_OKAY);
}

TEST_F(UserTest, EveryFieldReadsBackAndTheLoginFindsTheUserInAnyCase) {
    ZabUser u = MakeUser("Alice", 12);
    std::strcpy(u.passwd, "0123456789abcdefghij");
    // The outer blanks and the quotes must survive being stored as text.
    std::strcpy(u.desc, " \"quoted\" desc ");
    u.admin = 0x21;
    u.pid = 99;
    // Larger than 32 bits can hold, so a narrower conversion on the way in or out would change it.
    u.last_pw_chng = 1234567890123LL;
    u.time_out = 600;
    std::strcpy(u.name, "Alice A");
    std::strcpy(u.addr4, "last line");
    std::strcpy(u.phone, "01234567890123456789012345678901");
    std::strcpy(u.cover_page, "cover");
    ASSERT_EQ(ZabDB_UserAdd(srvr, &u), ZABCS_OKAY);
    ZabUser r{};
    ASSERT_EQ(ZabDB_UserQuery(srvr, "aLiCe", nullptr, ZABDB_USRQ_LOGIN, &r), ZABCS_OKAY);
    // The record carries the userid as the caller spelled it, not the stored "Alice".
    EXPECT_STREQ(r.userid, "aLiCe");
    EXPECT_EQ(r.uid, 12);
    EXPECT_STREQ(r.passwd, u.passwd);
    EXPECT_STREQ(r.desc, u.desc);
    EXPECT_EQ(r.admin, u.admin);
    EXPECT_EQ(r.pid, 99);
    EXPECT_EQ(r.last_pw_chng, u.last_pw_chng);
    EXPECT_EQ(r.time_out, 600);
    EXPECT_STREQ(r.name, u.name);
    EXPECT_STREQ(r.addr4, u.addr4);
    EXPECT_STREQ(r.phone, u.phone);
    EXPECT_STREQ(r.cover_page, u.cover_page);
    // A login names one user, so the step after it finds nothing more.
    EXPECT_EQ(ZabDB_UserQueryNext(srvr, &r), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_UserQuery(srvr, "nobody", nullptr, ZABDB_USRQ_LOGIN, &r), ZABCS_NOT_EXIST);
}

TEST_F(UserTest, AnEmptyPasswordReadsAsEmptyAndAMissingOneFails) {
    ZabUser u = MakeUser("open", 4);
    u.passwd[0] = '\0';
    ASSERT_EQ(ZabDB_UserAdd(srvr, &u), ZABCS_OKAY);
    ZabUser r{};
    // Old text in the record shows whether an empty password is really written to it or the field
    // is just skipped.
    std::strcpy(r.passwd, "stale");
    ASSERT_EQ(ZabDB_UserQuery(srvr, "open", nullptr, ZABDB_USRQ_LOGIN, &r), ZABCS_OKAY);
    EXPECT_STREQ(r.passwd, "");
    EXPECT_EQ(r.uid, 4);
    // Without the key the entry is broken, not a user without a password.
    std::string text = ReadFile(userTbl);
    const size_t at = text.find("PASSWD=");
    ASSERT_NE(at, std::string::npos) << text;
    // Removes the whole line: the count runs from the P of PASSWD= up to and including the line
    // break.
    text.erase(at, text.find('\n', at) + 1 - at);
    WriteFile(userTbl, text);
    ASSERT_EQ(ZabDB_UserQuery(srvr, "open", nullptr, ZABDB_USRQ_LOGIN, &r), ZABCS_FAILED);
}

TEST_F(UserTest, QuerySelectors) {
    ZabUser a = MakeUser("ann", 17), b = MakeUser("bob", 5), c = MakeUser("cy", 17);
    // The record passed here is added on the next line as "ann", so a query that finds nothing
    // must leave it as it was.
    ASSERT_EQ(ZabDB_UserQuery(srvr, nullptr, nullptr, ZABDB_USRQ_NORMAL, &a), ZABCS_NOT_EXIST);
    for (ZabUser* u : {&a, &b, &c}) ASSERT_EQ(ZabDB_UserAdd(srvr, u), ZABCS_OKAY);
    using V = std::vector<std::string>;
    // Uid 5 comes before the two users with 17, although bob was added second.
    EXPECT_EQ(Walk(nullptr, nullptr, ZABDB_USRQ_NORMAL), (V{"bob", "ann", "cy"}));
    // Quotes select by userid and, unlike a login, in exact case; a bare number selects by uid and
    // may match several users.
    EXPECT_EQ(Walk("'bob'", nullptr, ZABDB_USRQ_NORMAL), (V{"bob"}));
    EXPECT_EQ(Walk("'Bob'", nullptr, ZABDB_USRQ_NORMAL), V{});
    EXPECT_EQ(Walk("17", nullptr, ZABDB_USRQ_NORMAL), (V{"ann", "cy"}));
    ZabGroup g = MakeGroup(80001, "Staff");
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &g), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_UserAddToGroup(srvr, &c, &g), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_UserAddToGroup(srvr, &b, &g), ZABCS_OKAY);
    EXPECT_EQ(Walk(nullptr, "80001", ZABDB_USRQ_NORMAL), (V{"bob", "cy"}));
    // A member whose section is gone ends the walk with 11; a missing PASSWD gives 6.
    WriteFile(userTbl, ReadFile(userTbl) + "[dan]\nPID=1\nUID=4\nADMIN=0\n");
    // Puts dan at the front of the list, so the very first read of the query below meets the
    // section without a password.
    ZabDBP_UpdateValue("USERS", "USERS", userTbl.c_str(), [](std::string& v) {
        v = "dan," + v;
        return ZABDBP_EDIT_WRITE;
    });
    ZabUser r{};
    EXPECT_EQ(ZabDB_UserQuery(srvr, nullptr, nullptr, ZABDB_USRQ_NORMAL, &r), ZABCS_FAILED);
    // The uid is filled in even though the query fails, so a caller must go by the return code and
    // not by the contents of the record.
    EXPECT_EQ(r.uid, 4);
}

TEST_F(UserTest, UpdateRewritesAListedUserOnly) {
    std::vector<ZabUser> many;
    for (int i = 0; i < 30; ++i) {
        std::string id = "someone_" + std::to_string(i);
        many.push_back(MakeUser(id.c_str(), 100 + i));
        ASSERT_EQ(ZabDB_UserAdd(srvr, &many.back()), ZABCS_OKAY);
    }
    // The ids take 290 characters and the commas 29, 319 in all. someone_29 has the highest uid
    // and stands last, so finding it needs the whole value, not a cut one.
    ASSERT_GT(Users().size(), 254u);
    ZabUser last = many.back();
    std::strcpy(last.desc, "changed");
    last.admin = 7;
    // The other case must reach the existing section, which the reads below ask for in lower case.
    std::strcpy(last.userid, "SOMEONE_29");
    EXPECT_EQ(ZabDB_UserUpdate(srvr, &last), ZABCS_OKAY);
    EXPECT_EQ(Get("someone_29", "DESCRIPTION", userTbl), "changed");
    EXPECT_EQ(Get("someone_29", "ADMIN", userTbl), "7");
    ZabUser other = MakeUser("stranger", 5);
    // An update never adds: the user must already be in the list, and a refusal writes no section.
    EXPECT_EQ(ZabDB_UserUpdate(srvr, &other), ZABCS_FAILED);
    EXPECT_EQ(Get("stranger", "UID", userTbl), "<none>");
}

TEST_F(UserTest, MembershipsAreRecordedTwiceAndRemovedFromBoth) {
    ZabUser bob = MakeUser("bob", 3), alice = MakeUser("Alice", 4), carol = MakeUser("carol", 5);
    ZabGroup g1 = MakeGroup(80002, "Two"), g2 = MakeGroup(80001, "One");
    for (ZabUser* u : {&bob, &alice, &carol}) ASSERT_EQ(ZabDB_UserAdd(srvr, u), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &g1), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &g2), ZABCS_OKAY);
    for (ZabUser* u : {&bob, &alice, &carol}) ASSERT_EQ(ZabDB_UserAddToGroup(srvr, u, &g1), ZABCS_OKAY);
    // Member lists are in name order, unlike the user list: Alice with uid 4 stands before bob
    // with uid 3.
    EXPECT_EQ(Users("80002"), "Alice,bob,carol");
    ZabUser bobUpper = MakeUser("BOB", 3);
    EXPECT_EQ(ZabDB_UserAddToGroup(srvr, &bobUpper, &g1), ZABCS_EXISTS);
    ASSERT_EQ(ZabDB_UserAddToGroup(srvr, &bob, &g2), ZABCS_OKAY);
    // Bob joined 80002 first, so the list is ordered by group id and not by joining.
    EXPECT_EQ(Groups("3"), "80001,80002");
    EXPECT_EQ(GroupWalk(nullptr, nullptr, 3), (std::vector<long>{80001, 80002}));
    // The user may be given as text or as a number; both lead to the same list.
    EXPECT_EQ(GroupWalk(nullptr, "3", 0), (std::vector<long>{80001, 80002}));

    EXPECT_EQ(ZabDB_UserDeleteFromGroup(srvr, &bobUpper, &g1), ZABCS_OKAY);
    EXPECT_EQ(Users("80002"), "Alice,carol");
    EXPECT_EQ(Groups("3"), "80001");
    // Bob has already left this group, and removing a membership that is not there is a failure.
    EXPECT_EQ(ZabDB_UserDeleteFromGroup(srvr, &bob, &g1), ZABCS_FAILED);
    ASSERT_EQ(ZabDB_UserDeleteFromGroup(srvr, &bob, &g2), ZABCS_OKAY);
    EXPECT_EQ(Users("80001"), "");  // the key stays, empty
    EXPECT_EQ(Groups("3"), "");

    // Removing carol drops her from her groups, the user list and both her sections.
    EXPECT_EQ(ZabDB_UserDelete(srvr, &carol), ZABCS_OKAY);
    EXPECT_EQ(Users("80002"), "Alice");
    EXPECT_EQ(Users(), "bob,Alice");
    EXPECT_EQ(Get("carol", "UID", userTbl), "<none>");
    EXPECT_EQ(Groups("5"), "<none>");
    // The userid exists but with another uid. Both must agree, since one of the user's sections is
    // found by userid and the other by uid.
    ZabUser wrong = MakeUser("Alice", 99);
    EXPECT_EQ(ZabDB_UserDelete(srvr, &wrong), ZABCS_FAILED);

    // Removing a group drops it from its members' lists and its sections from both tables.
    EXPECT_EQ(ZabDB_GroupDelete(srvr, &g1), ZABCS_OKAY);
    // Alice's list loses its last group and stays as an empty key, whereas the sections of the
    // deleted group itself go away.
    EXPECT_EQ(Groups("4"), "");
    EXPECT_EQ(Users("80002"), "<none>");
    EXPECT_EQ(Get("80002", "NAME", groupTbl), "<none>");
    EXPECT_EQ(Groups(), "80001");
}

TEST_F(UserTest, GroupListsFollowASortedModel) {
    // The fixed seed repeats the same steps on each run, so a failing step number can be traced.
    std::mt19937 rng(24);
    std::vector<long> model;
    for (int step = 0; step < 150; ++step) {
        // With only 40 ids in 150 steps, repeated adds and deletes of unlisted groups come up as
        // well as the plain cases.
        long gid = 80001 + static_cast<long>(rng() % 40);
        ZabGroup g = MakeGroup(gid, "G");
        bool listed = std::binary_search(model.begin(), model.end(), gid);
        if (rng() % 3 != 0) {
            ASSERT_EQ(ZabDB_GroupAdd(srvr, &g), listed ? ZABCS_EXISTS : ZABCS_OKAY) << gid;
            if (!listed) model.insert(std::lower_bound(model.begin(), model.end(), gid), gid);
        } else {
            // The condition groups as (listed or empty model). Deleting an unlisted group fails
            // while other groups are listed, but succeeds when the list is empty.
            ASSERT_EQ(ZabDB_GroupDelete(srvr, &g), listed || model.empty() ? ZABCS_OKAY : ZABCS_FAILED)
                << gid;
            model.erase(std::remove(model.begin(), model.end(), gid), model.end());
        }
        std::string list = Groups();
        // The key is absent before the first add and may be empty after the last delete; both
        // stand for an empty model.
        ASSERT_EQ(list == "<none>" ? "" : list, JoinIds(model)) << step;
    }
    EXPECT_EQ(GroupWalk(nullptr, nullptr, 0), model);
}

TEST_F(UserTest, GroupIdsCompareAsNumbers) {
    // The id is written with a leading zero, so 080005 equals 80005 as a number but not as text.
    // Add, update and delete must all recognise it.
    WriteFile(groupTbl, "[GROUPS]\nGROUPS=80001,080005\n[080005]\nNAME=Odd\nUID=1\n");
    ZabGroup g = MakeGroup(80005, "Five");
    EXPECT_EQ(ZabDB_GroupAdd(srvr, &g), ZABCS_EXISTS);
    EXPECT_EQ(ZabDB_GroupUpdate(srvr, &g), ZABCS_OKAY);
    ZabGroup missing = MakeGroup(80009, "Nine");
    EXPECT_EQ(ZabDB_GroupUpdate(srvr, &missing), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_GroupDelete(srvr, &g), ZABCS_OKAY);
    EXPECT_EQ(Groups(), "80001");
}

TEST_F(UserTest, GroupQuerySelectorsAndTheCursorLimit) {
    ZabGroup a = MakeGroup(80001, "Staff"), b = MakeGroup(80002, "0123456789abcdefghij");
    ZabCS end;
    EXPECT_TRUE(GroupWalk(nullptr, nullptr, 0, &end).empty());
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &a), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_GroupAdd(srvr, &b), ZABCS_OKAY);
    ZabGroup r{};
    ASSERT_EQ(ZabDB_GroupQuery(srvr, "'0123456789abcdefghij'", nullptr, 0, &r), ZABCS_OKAY);
    EXPECT_EQ(r.gid, 80002);
    EXPECT_STREQ(r.name, "0123456789abcdefghij");
    EXPECT_EQ(ZabDB_GroupQueryNext(srvr, &r), ZABCS_NOT_EXIST);
    // Group names match in exact case, so "Staff" is not found. A name without a match gives
    // ZABCS_NOT_EXIST, while the unknown number below gives ZABCS_FAILED.
    EXPECT_EQ(ZabDB_GroupQuery(srvr, "'staff'", nullptr, 0, &r), ZABCS_NOT_EXIST);
    EXPECT_EQ(GroupWalk("80001", nullptr, 0), (std::vector<long>{80001}));
    EXPECT_EQ(GroupWalk("80003", nullptr, 0, &end), std::vector<long>{});
    EXPECT_EQ(end, ZABCS_FAILED);  // no NAME in its section
    // A list of 2,048 groups does not fit the cursor; 2,047 do.
    std::string list;
    for (int i = 1; i <= 2048; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
    WriteFile(groupTbl, "[9]\nGROUPS=" + list + "\n");
    EXPECT_EQ(ZabDB_GroupQuery(srvr, nullptr, nullptr, 9, &r), ZABCS_FAILED);
    // Cutting at the last comma drops 2048 and leaves 2,047 ids. Section [1] is needed because the
    // query also reads the first group of the list.
    WriteFile(groupTbl, "[9]\nGROUPS=" + list.substr(0, list.rfind(',')) + "\n[1]\nNAME=n\nUID=0\n");
    EXPECT_EQ(ZabDB_GroupQuery(srvr, nullptr, nullptr, 9, &r), ZABCS_OKAY);
}

TEST_F(UserTest, SystemParametersRoundTrip) {
    ZabSystem s{};
    EXPECT_EQ(ZabDB_SystemGetInfo(srvr, &s), ZABCS_FAILED);
    s.passwd_exp = 90;
    // These values sit at the edges: 2^40 needs more than 32 bits, and the masks with the top bit
    // set would turn negative in a signed 32-bit conversion.
    s.time_out = 1LL << 40;
    s.syslog_mask = 0xFFFFFFFFu;
    s.exitlog_mask = 5;
    s.passwd_min_len = 65535;
    s.sys_mask = 0x80000000u;
    ASSERT_EQ(ZabDB_SystemUpdate(srvr, &s), ZABCS_OKAY);
    ZabSystem r{};
    ASSERT_EQ(ZabDB_SystemGetInfo(srvr, &r), ZABCS_OKAY);
    // Covers the whole record, but a field left at zero in s would match even if it were never
    // stored; a new field needs a value above.
    EXPECT_EQ(std::memcmp(&r, &s, sizeof r), 0);
    // A missing key fails the read; the others are still filled.
    ZabPROF_WritePrivateProfileString("SYSTEM", "SYSLOG_MASK", nullptr, systemTbl.c_str());
    ZabSystem p{};
    EXPECT_EQ(ZabDB_SystemGetInfo(srvr, &p), ZABCS_FAILED);
    EXPECT_EQ(p.passwd_exp, 90);
    EXPECT_EQ(p.sys_mask, 0x80000000u);
    EXPECT_EQ(ZabDB_SystemGetInfo(srvr, nullptr), ZABCS_FAILED);
}

TEST_F(UserTest, NullRecordsFail) {
    EXPECT_EQ(ZabDB_UserAdd(srvr, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_UserUpdate(srvr, nullptr), ZABCS_FAILED);
    // Null selectors alone ask for the whole list, so the failure here is due to the null record.
    EXPECT_EQ(ZabDB_UserQuery(srvr, nullptr, nullptr, ZABDB_USRQ_NORMAL, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_GroupAdd(srvr, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_GroupQuery(srvr, nullptr, nullptr, 0, nullptr), ZABCS_FAILED);
}

}  // namespace
