// The client services on the sample archive, each case local ('L') and through the archive server
// program on 127.0.0.1 ('T'), which must answer alike: each sample user's logon, the folder list,
// the user's groups and details, a password change seen by the other road, and the value checks
// over the sample's folder definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsreq.h"

namespace {

using kelsample_test::Sample;

// The sample's archive server for the whole program.
kelsrvd_test::Daemon& Server() {
    // Started at the first call and kept until the program ends. It serves the same directory that
    // local logons open, so a change made on one road can be seen on the other. Port 0 lets the
    // system choose a free port, which port() then reports.
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

class CsvSample : public ::testing::TestWithParam<char> {
  protected:
    static void SetUpTestSuite() {
        // The archive has to be built before Server() is first called, because the daemon is
        // started on its directory.
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Server().port(), 0);
    }
    // Client services are started and ended around each case, so no session carries over; what a
    // case writes to the archive does carry over to the cases after it.
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = i.SupportNotes = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    // The handle is cleared first, so a logon that sets none leaves null. A local logon passes the
    // archive directory and port 0; a server logon passes the daemon's port and no directory.
    CsvRtn Logon(const char* user, const char* pw, CsvServer** h) {
        *h = nullptr;
        // A copy of its own, because CsvLogon wants a writable char pointer; it lives until the
        // call has returned.
        std::string root = Sample::Get().Info().root;
        if (GetParam() == CSV_CONNECT_LOCAL)
            return CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                            const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_LOCAL, 0, root.data(),
                            h);
        return CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                        const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_TCPIP, Server().port(),
                        nullptr, h);
    }
    // For logons that must succeed. It reports a failure without stopping the test, so each caller
    // checks the handle for null before using it.
    CsvServer* On(const char* user, const char* pw) {
        CsvServer* h = nullptr;
        CsvRtn r = Logon(user, pw, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user << " message " << r.Msg.ID;
        return h;
    }
};

TEST_P(CsvSample, EachUsersLogon) {
    const struct {
        const char *user, *pw;
        CsvRC rc;
        bool handle;
    } rows[] = {
        {KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, CSV_RC_OKAY, true},
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, CSV_RC_OKAY, true},
        {"alice", "alice1pw", CSV_RC_OKAY, true},  // ids and passwords are folded
        {KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD, CSV_RC_PASSWORD_CHANGE, true},
        {KELSAMPLE_WEST_USERID, "WRONGPW", CSV_RC_NO_PERMISSION, false},
        {"NOBODY", "WHATEVER", CSV_RC_NO_PERMISSION, false},
    };
    for (const auto& row : rows) {
        // Not null on purpose: the null check for refused logons then shows that the value was
        // really replaced on the way.
        CsvServer* h = reinterpret_cast<CsvServer*>(0x1);
        CsvRtn r = Logon(row.user, row.pw, &h);
        EXPECT_EQ(r.RC, row.rc) << row.user;
        // A wrong password and an unknown user must give the same message, so the answer does not
        // tell which of the two was wrong.
        if (!row.handle) {
            EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_USER_OR_PASS) << row.user;
            EXPECT_EQ(h, nullptr) << row.user;
            continue;
        }
        // The expired user gets here too: PASSWORD_CHANGE comes with a usable session, which has
        // to be logged off like the others.
        ASSERT_NE(h, nullptr) << row.user;
        EXPECT_TRUE(CsvLoggedOn(h));
        // Compared with 0 first, because a CsvBool may be something other than 1 when true.
        EXPECT_EQ(CsvLoggedOnToLocalServer(h) != 0, GetParam() == CSV_CONNECT_LOCAL);
        CsvLogoff(h, FALSE);
    }
}

TEST_P(CsvSample, FolderListGroupsAndDetails) {
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    std::vector<std::string> names;
    // The comparison covers the order of the list as well as its names, and shows that this user
    // sees just these two folders.
    for (auto* f = CsServerOf(h)->pFolderFirst; f != nullptr; f = f->pNext)
        names.push_back(f->pZabFolderOrig->name);
    EXPECT_EQ(names, (std::vector<std::string>{KELSAMPLE_FOLDER_DOCS, KELSAMPLE_FOLDER_REPORTS}));
    EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>(KELSAMPLE_FOLDER_REPORTS)).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>("Nowhere")).Msg.ID, CSV_MSG_INVALID_FOLDER_NAME);
    // Neither the query for a folder already listed nor the one for an unknown name may change the
    // number of folders.
    EXPECT_EQ(CsServerOf(h)->NumFolders, 2);

    CsvNum n = 0;
    ASSERT_EQ(CsvGetNumGroupsForUser(h, &n).RC, CSV_RC_OKAY);
    // Stops unless there is exactly one group, because the next call writes the names into the
    // single element g.
    ASSERT_EQ(n, 1);
    CsvGroupName g{};
    CsvGetGroupNamesForUser(h, &g);
    EXPECT_STREQ(g.pName, KELSAMPLE_GROUP_EAST);

    // The text differs by road, "Room L" or "Room T", so the second run cannot pass on what the
    // first one stored.
    const std::string room = std::string("Room ") + GetParam();
    CsvUserInfo change{};
    change.pRoom = const_cast<char*>(room.c_str());
    ASSERT_EQ(CsvChangeUserInfo(h, &change).RC, CSV_RC_OKAY);
    // Logging off and on again makes the check read the stored details instead of what the old
    // session may still hold.
    CsvLogoff(h, FALSE);
    h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CsvGetUserInfo(h)->pRoom, room);
    CsvLogoff(h, FALSE);
}

// A password changed on one road logs on by the other, the old one no longer.
TEST_P(CsvSample, PasswordChangeSeenByTheOtherRoad) {
    // Each road has its own new password, so a logon with it proves this run's change and not one
    // left by the other run.
    const char* fresh = GetParam() == CSV_CONNECT_LOCAL ? "BOBNEW1L" : "BOBNEW1T";
    CsvServer* h = On(KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD);
    ASSERT_NE(h, nullptr);
    // The refused change comes first; the accepted one then still gives the original password,
    // which shows that the refusal changed nothing.
    CsvRtn r = CsvChangePassword(h, const_cast<char*>(KELSAMPLE_WEST_PASSWD), const_cast<char*>("abc"),
                                 const_cast<char*>("abc"));
    EXPECT_EQ(r.Msg.ID, CSV_MSG_PASSWORD_TOO_SHORT);
    ASSERT_EQ(CsvChangePassword(h, const_cast<char*>(KELSAMPLE_WEST_PASSWD), const_cast<char*>(fresh),
                                const_cast<char*>(fresh))
                  .RC,
              CSV_RC_OKAY);
    CsvLogoff(h, FALSE);

    CsvServer* other = nullptr;
    std::string root = Sample::Get().Info().root;
    // Logs on by the opposite road. It cannot use Logon, which follows the test's parameter.
    if (GetParam() == CSV_CONNECT_LOCAL)
        r = CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                     const_cast<char*>(KELSAMPLE_WEST_USERID), const_cast<char*>(fresh), CSV_CONNECT_TCPIP,
                     Server().port(), nullptr, &other);
    else
        r = CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                     const_cast<char*>(KELSAMPLE_WEST_USERID), const_cast<char*>(fresh), CSV_CONNECT_LOCAL, 0,
                     root.data(), &other);
    // Without this session the password could not be put back, so the test stops here.
    ASSERT_EQ(r.RC, CSV_RC_OKAY);
    // Put the sample's password back for the other cases.
    EXPECT_EQ(CsvChangePassword(other, const_cast<char*>(fresh), const_cast<char*>(KELSAMPLE_WEST_PASSWD),
                                const_cast<char*>(KELSAMPLE_WEST_PASSWD))
                  .RC,
              CSV_RC_OKAY);
    CsvLogoff(other, FALSE);
    // Tried on the road that set it: once the sample's password is back, the temporary one must be
    // refused there too.
    EXPECT_NE(Logon(KELSAMPLE_WEST_USERID, fresh, &other).RC, CSV_RC_OKAY);
}

// The value checks over the sample's own folder definition; both roads give the same answers.
TEST_P(CsvSample, ValueChecksOverTheSampleFolder) {
    CsvServer* h = On(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    _CommonServerInternalServer* s = CsServerOf(h);
    _CommonServerInternalFolder* node = s->pFolderFirst;
    ASSERT_NE(node, nullptr);
    // The field numbers in the table below belong to this folder, so the test stops if another one
    // comes first.
    ASSERT_STREQ(node->pZabFolderOrig->name, KELSAMPLE_FOLDER_DOCS);
    ZabFolder* zf = nullptr;
    // The definition is read straight from the archive interface and belongs to this test, which
    // frees it after the last check.
    ASSERT_EQ(ZabCS_FolderGetInfo(&s->Server, node->pZabFolderOrig->fid, s->Server.sec_id->ids, &zf),
              ZABCS_OKAY);
    ASSERT_EQ(zf->flds_num, KELSAMPLE_DOCS_FIELDS);
    // A folder with nothing but its definition, hung into a CsvFolder through Reserved, is enough
    // for the value check. It is not in the server's list, and it has to live as long as cf is
    // used.
    _CommonServerInternalFolder probe{};
    probe.pZabFolder = zf;
    CsvFolder cf{};
    cf.Reserved = &probe;
    // Field 3 is checked as a decimal and field 5 as an integer. 2147483648 is one above the
    // largest signed 32-bit value, so it is refused although it is all digits.
    const struct {
        int field;
        const char* value;
        CsvMsgID msg;
    } rows[] = {
        {3, "12.50", CSV_MSG_NO_MESSAGE},     {3, "12,5x", CSV_MSG_INVALID_DECIMAL},
        {5, "3", CSV_MSG_NO_MESSAGE},         {5, "2147483648", CSV_MSG_INVALID_INTEGER},
        {5, "many", CSV_MSG_INVALID_INTEGER},
    };
    for (const auto& row : rows) {
        // Copied into a string because the check takes a writable pointer and the table holds
        // literals.
        std::string v = row.value;
        CsvRtn r = CsvIsIndexValueValid(h, &cf, v.data(), row.field);
        EXPECT_EQ(r.Msg.ID, row.msg) << row.value;
    }
    ZabCS_FolderFree(zf);
    CsvLogoff(h, FALSE);
}

// The user whose password has expired changes it in the session the logon gave, and logs on with
// the new one afterwards. Runs last: the sample then has no expired user left.
TEST_P(CsvSample, ZzExpiredPasswordChangedInItsSession) {
    const char* fresh = "CAROLNEW1";
    CsvServer* h = nullptr;
    // The new password is tried first. Both roads use the same one on the same archive, so if it
    // works the change has been made and there is no expired user left to test.
    CsvRtn r = Logon(KELSAMPLE_EXPIRED_USERID, fresh, &h);
    if (r.RC == CSV_RC_OKAY) {
        // The other road changed it already in this program.
        CsvLogoff(h, FALSE);
        GTEST_SKIP() << "changed by the other road";
    }
    r = Logon(KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD, &h);
    // The expired password still opens a session, and the change below needs that session.
    ASSERT_EQ(r.RC, CSV_RC_PASSWORD_CHANGE);
    ASSERT_NE(h, nullptr);
    r = CsvChangePassword(h, const_cast<char*>(KELSAMPLE_EXPIRED_PASSWD), const_cast<char*>(fresh),
                          const_cast<char*>(fresh));
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    CsvLogoff(h, FALSE);
    EXPECT_EQ(Logon(KELSAMPLE_EXPIRED_USERID, fresh, &h).RC, CSV_RC_OKAY);
    // Tested for null instead of by return code, because a logon that is not OKAY may still give a
    // session, as the expired one did.
    if (h != nullptr) CsvLogoff(h, FALSE);
    // After the change the old password must be refused outright, no longer answered with a
    // request to change it.
    EXPECT_NE(Logon(KELSAMPLE_EXPIRED_USERID, KELSAMPLE_EXPIRED_PASSWD, &h).RC, CSV_RC_OKAY);
    if (h != nullptr) CsvLogoff(h, FALSE);
}

// Every case runs once for each road, and the name shows "Local" or "Server" in place of an index.
INSTANTIATE_TEST_SUITE_P(Roads, CsvSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& i) {
                             return std::string(i.param == CSV_CONNECT_LOCAL ? "Local" : "Server");
                         });

}  // namespace
