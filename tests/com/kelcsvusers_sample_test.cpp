// User and group administration on the sample archive, each case local ('L') and through the
// archive server program on 127.0.0.1 ('T'); both roads must observe the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"

namespace {

using kelsample_test::Sample;

// Started on the first call and shared by the tests that follow. It opens the sample's directory,
// so the archive must be built before anyone calls this. Port 0 lets the system choose a free
// port, which callers read from port().
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// What each road observed, by test and road, compared once both have run.
std::map<std::string, std::map<char, std::string>>& Seen() {
    // Static because each test runs in a fresh fixture object; the first road's text has to
    // outlive its fixture to be compared with the second's.
    static std::map<std::string, std::map<char, std::string>> m;
    return m;
}

// The parameter is the connection type itself, handed to CsvLogon and also used as the letter in
// names.
class CsvUsersSample : public ::testing::TestWithParam<char> {
  protected:
    // Builds the archive before the first call of Server(), which would otherwise start on a
    // directory that is not ready.
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Server().port(), 0);
    }
    // Runs for every test and is paired with CsvTerm in TearDown, so a test logs off its sessions
    // before it ends.
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    CsvRtn Logon(const char* user, const char* pw, CsvServer** h) {
        *h = nullptr;
        // A writable copy, because CsvLogon takes a plain char pointer for the directory. Only the
        // local road passes it; the TCP road passes the port and no directory, and both reach the
        // same archive.
        std::string root = Sample::Get().Info().root;
        if (GetParam() == CSV_CONNECT_LOCAL)
            return CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                            const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_LOCAL, 0, root.data(),
                            h);
        return CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                        const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_TCPIP, Server().port(),
                        nullptr, h);
    }
    // A logon of a user an administrator made: its first password must be changed, then it works.
    CsvServer* FirstLogon(const char* user, const char* pw, const char* fresh) {
        // A required password change still hands out a session, and that session is the one used
        // to make the change. It stays logged on afterwards and the caller must log it off. Null
        // means that no session was given.
        CsvServer* h = nullptr;
        CsvRtn r = Logon(user, pw, &h);
        EXPECT_EQ(r.RC, CSV_RC_PASSWORD_CHANGE) << user;
        if (h == nullptr) return nullptr;
        r = CsvChangePassword(h, const_cast<char*>(pw), const_cast<char*>(fresh), const_cast<char*>(fresh));
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user << " message " << r.Msg.ID;
        return h;
    }
    CsvServer* Admin() {
        CsvServer* h = nullptr;
        EXPECT_EQ(Logon(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &h).RC, CSV_RC_OKAY);
        return h;
    }
    // Both roads write to the same archive, so the letter keeps their users and groups apart:
    // NEWBIE becomes NEWBIE_L and NEWBIE_T.
    std::string Name(const char* stem) const {
        return std::string(stem) + "_" + static_cast<char>(GetParam());
    }
    // The first road only stores its text; the comparison happens when the second arrives. If a
    // filter runs just one road, nothing is compared.
    void Record(const std::string& test, const std::string& what) {
        Seen()[test][GetParam()] = what;
        auto& both = Seen()[test];
        if (both.size() == 2) {
            EXPECT_EQ(both[CSV_CONNECT_LOCAL], both[CSV_CONNECT_TCPIP]);
        }
    }
    // Searches only what this session has listed, so null does not prove that the archive lacks
    // the user. The pointer belongs to the list and is no longer usable once the user is deleted
    // or the list destroyed.
    static CsvUser* User(CsvServer* h, const std::string& name) {
        for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u))
            if (name == CsvGetUserName(u)) return u;
        return nullptr;
    }
    static CsvGroup* Group(CsvServer* h, const std::string& name) {
        for (CsvGroup* g = CsvGetFirstGroup(h); g != nullptr; g = CsvGetNextGroup(g))
            if (name == CsvGetGroupName(g)) return g;
        return nullptr;
    }
    static bool NoRowHolds(CsvServer* h, const char* text) {
        for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u)) {
            // Built with an explicit size, so the search covers the whole row, including bytes
            // behind a string's terminating zero where an old password could linger. An empty list
            // gives true, so callers list the user first.
            const std::string bytes(reinterpret_cast<const char*>(CsUserOf(u)->pZabUser), sizeof(ZabUser));
            if (bytes.find(text) != std::string::npos) return false;
        }
        return true;
    }
};

TEST_P(CsvUsersSample, AdministratorBuildsUpAndTearsDown) {
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    std::string seen;
    // The user's own groups and the administration list, in this order, both whole.
    CsvNum mine = -1;
    // mine starts at -1 so that a call which leaves it unset would show.
    ASSERT_EQ(CsvGetNumGroupsForUser(h, &mine).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    // Counts are recorded and not fixed. The second road counts the same archive after the first
    // has finished, so anything the first left behind would make the two texts differ.
    seen += "own " + std::to_string(mine) + " all " + std::to_string(CsvGetNumGroups(h));
    EXPECT_NE(Group(h, KELSAMPLE_GROUP_EAST), nullptr);
    EXPECT_NE(Group(h, KELSAMPLE_GROUP_WEST), nullptr);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    seen += " users " + std::to_string(CsvGetNumUsers(h));
    // A group and a user, the user a member.
    CsvId gid = 0, uid = 0;
    ASSERT_EQ(CsvGetFirstAvailGroupGID(h, &gid).RC, CSV_RC_OKAY);
    // These strings must outlive the info structures below, which only point into them.
    const std::string gname = Name("TEAM"), uname = Name("NEWBIE");
    CsvGroupInfo gi{gid, const_cast<char*>(gname.c_str()), const_cast<char*>("made by the test"), 0};
    ASSERT_EQ(CsvGroupAdd(h, &gi).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGetFirstAvailUserUID(h, &uid).RC, CSV_RC_OKAY);
    char pw[] = "Start1234";
    CsvUserInfo ui{};
    ui.pUserID = const_cast<char*>(uname.c_str());
    ui.pPassword = pw;
    ui.pName = const_cast<char*>("Nina New");
    ui.uid = static_cast<uint32_t>(uid);
    ASSERT_EQ(CsvUserAdd(h, &ui, 0).RC, CSV_RC_OKAY);
    // Looks for the password as typed and in upper case, since a folded copy would reveal it just
    // as well.
    EXPECT_TRUE(NoRowHolds(h, "Start1234"));
    EXPECT_TRUE(NoRowHolds(h, "START1234"));
    // Both are found without another retrieve, so the adds themselves must have put them in the
    // session's lists.
    CsvGroup* g = Group(h, gname);
    CsvUser* u = User(h, uname);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(CsvGroupUserAdd(h, g, u).RC, CSV_RC_OKAY);
    // Drops the members held for the group, so the one found below must come from the query.
    CsvGroupUserFree(g);
    // The queries take the id as text, not as a number.
    const std::string gid_text = std::to_string(gid), uid_text = std::to_string(uid);
    ASSERT_EQ(CsvGroupUserQuery(h, g, const_cast<char*>(gid_text.c_str())).RC, CSV_RC_OKAY);
    ASSERT_NE(CsvGetFirstGroupUser(g), nullptr);
    seen += std::string(" member ") + CsvGetFirstGroupUser(g)->Name;
    ASSERT_EQ(CsvUserGroupQuery(h, u, const_cast<char*>(uid_text.c_str())).RC, CSV_RC_OKAY);
    ASSERT_NE(CsvGetFirstUserGroup(u), nullptr);
    seen += std::string(" in ") + CsvGetFirstUserGroup(u)->Name;
    // A change with a new password; still no password in any row.
    char fresh[] = "Better5678";
    // A shallow copy: its strings still belong to the user's own view, and only the two pointers
    // set next differ. With no current password given, the administrator's right alone has to
    // carry the change.
    CsvUserInfo change = *CsvRetrieveUserInfo(u);
    change.pPassword = nullptr;
    change.pCompany = const_cast<char*>("Acme");
    ASSERT_EQ(CsvUserUpdate(h, u, &change, fresh, 1).RC, CSV_RC_OKAY);
    EXPECT_TRUE(NoRowHolds(h, "BETTER5678"));
    EXPECT_TRUE(NoRowHolds(h, "Better5678"));
    // Fetches the user again, so the company recorded is the stored one and not merely what the
    // update left in the list.
    ASSERT_EQ(CsvGetLatestUserInfo(h, u, 0).RC, CSV_RC_OKAY);
    seen += std::string(" company ") + CsvRetrieveUserInfo(u)->pCompany;
    // Torn down again.
    ASSERT_EQ(CsvGroupUserDelete(h, g, u).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetFirstGroupUser(g), nullptr);
    ASSERT_EQ(CsvUserDelete(h, u).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGroupDelete(h, g).RC, CSV_RC_OKAY);
    EXPECT_EQ(User(h, uname), nullptr);
    EXPECT_EQ(Group(h, gname), nullptr);
    // Emptying both lists forces a new fetch, so the checks below speak for the archive; the two
    // before it only covered the session's lists.
    CsvDestroyUsersList(h);
    CsvDestroyGroupsList(h);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(User(h, uname), nullptr);
    EXPECT_EQ(Group(h, gname), nullptr);
    seen += " after " + std::to_string(CsvGetNumUsers(h)) + "/" + std::to_string(CsvGetNumGroups(h));
    CsvLogoff(h, FALSE);
    // Names carry the road's letter; the rest must agree.
    for (size_t at = seen.find(Name("")); at != std::string::npos; at = seen.find(Name(""), at))
        seen.replace(at, 2, "_*");
    // By now NEWBIE_L and NEWBIE_T both read NEWBIE_*, so only real differences between the roads
    // can fail the comparison.
    Record("build", seen);
}

TEST_P(CsvUsersSample, RightsAndPasswordResultsComeFromTheServer) {
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    std::string seen;
    // Too short for the sample's minimum length.
    char shortpw[] = "abc";
    // The same structure is sent again below with a longer password. That second add succeeds with
    // the same name and uid, so the refused one cannot have taken either.
    CsvUserInfo ui{};
    const std::string uadm = Name("UADM"), plain = Name("PLAIN");
    ui.pUserID = const_cast<char*>(uadm.c_str());
    ui.pPassword = shortpw;
    CsvId uid = 0;
    ASSERT_EQ(CsvGetFirstAvailUserUID(h, &uid).RC, CSV_RC_OKAY);
    ui.uid = static_cast<uint32_t>(uid);
    // 0x08 asks for a user administrator; 0x04, used further down, asks for a system
    // administrator.
    ui.UserType = 0x08;
    CsvRtn r = CsvUserAdd(h, &ui, 0);
    EXPECT_EQ(r.RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_PASSWORD_TOO_SHORT);
    ASSERT_EQ(r.Msg.pMsgData[0].Type, CSV_SHORT);
    // The insert points to a 16-bit number. It is recorded so that both roads must report the same
    // minimum.
    seen += "min " + std::to_string(*static_cast<const uint16_t*>(r.Msg.pMsgData[0].pData));
    // A user administrator and a plain user.
    char pw[] = "Start1234";
    ui.pPassword = pw;
    ASSERT_EQ(CsvUserAdd(h, &ui, 0).RC, CSV_RC_OKAY);
    // Asked again because the first user has now taken the earlier uid.
    ASSERT_EQ(CsvGetFirstAvailUserUID(h, &uid).RC, CSV_RC_OKAY);
    CsvUserInfo pi{};
    pi.pUserID = const_cast<char*>(plain.c_str());
    pi.pPassword = pw;
    pi.uid = static_cast<uint32_t>(uid);
    ASSERT_EQ(CsvUserAdd(h, &pi, 0).RC, CSV_RC_OKAY);
    // The plain user may create nobody: refused, nothing listed or stored.
    const std::string sneak = Name("SNEAK"), sys = Name("WOULDBE");
    CsvServer* p = FirstLogon(plain.c_str(), "Start1234", "Plain5678");
    ASSERT_NE(p, nullptr);
    CsvUserInfo si{};
    si.pUserID = const_cast<char*>(sneak.c_str());
    si.pPassword = pw;
    // uid itself went to the plain user, so the next number is used. It is still free for the
    // later add by the user administrator, because this one stores nothing.
    si.uid = static_cast<uint32_t>(uid + 1);
    si.UserType = 0x04;
    r = CsvUserAdd(p, &si, 0);
    EXPECT_EQ(r.RC, CSV_RC_NO_PERMISSION);
    // This session never retrieved a list, so 0 shows that the refused add left no entry.
    EXPECT_EQ(CsvGetNumUsers(p), 0);
    seen += " plain " + std::to_string(r.RC);
    CsvLogoff(p, FALSE);
    // The user administrator asks for a system administrator: the server grants what it holds.
    CsvServer* a = FirstLogon(uadm.c_str(), "Start1234", "Admin5678");
    ASSERT_NE(a, nullptr);
    // Only the name changes; the request still asks for 0x04.
    si.pUserID = const_cast<char*>(sys.c_str());
    r = CsvUserAdd(a, &si, 0);
    // The add is accepted and not refused, but without the right its creator lacks. The caller
    // learns this only from the listed user, where bit 0x04 is clear.
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    CsvUser* made = User(a, sys);
    ASSERT_NE(made, nullptr);
    seen += " sys " + std::to_string(CsvRetrieveUserInfo(made)->UserType);
    EXPECT_EQ(CsvRetrieveUserInfo(made)->UserType & 0x04, 0);
    CsvLogoff(a, FALSE);
    // The administrator sees what was stored and removes it all.
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(User(h, sneak), nullptr);
    // Removing these three keeps the user counts in the other test from depending on which tests
    // ran before.
    for (const std::string& n : {uadm, plain, sys}) {
        CsvUser* u = User(h, n);
        ASSERT_NE(u, nullptr) << n;
        EXPECT_EQ(CsvUserDelete(h, u).RC, CSV_RC_OKAY) << n;
    }
    CsvLogoff(h, FALSE);
    Record("rights", seen);
}

// Each test runs once per road, and the suffix Local or Remote in its name tells which road
// failed.
INSTANTIATE_TEST_SUITE_P(Roads, CsvUsersSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& i) {
                             return std::string(i.param == CSV_CONNECT_LOCAL ? "Local" : "Remote");
                         });

}  // namespace
