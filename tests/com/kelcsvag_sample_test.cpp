// An administrator copies the sample's "Customer Documents" folder with its application groups
// (applications, permission entries, view entries) from the sample archive behind the archive
// server program into a second, empty local archive made by a trusted bootstrap handle, and the
// two are compared field by field; a user without administrator rights is refused there and
// leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsvag_testutil.h"

namespace {

using kelsample_test::Sample;
using namespace kel_agcopy;

// Copies a folder and its application groups from a served sample archive into a new local one,
// and checks that a plain user cannot do so. The server starts once, at first use, on a port the
// system picks (port 0), which is then read back through port(). Each test starts the client,
// builds its own target archive and logs on to both sides, the source over TCP/IP and the target
// locally. Sessions are logged off in the test body, before TearDown ends the client library.
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// Target() repeats this text in a writable array of its own; the two must be changed together or
// the first logons fail.
constexpr const char* kTargetPasswd = "TARGET1PW";  // every user's first password

// The sample and its server are shared by the suite, while the target archive belongs to one test:
// gtest makes a new fixture object for each, so a copy made by one test cannot be seen by another.
class CsvApplGroupsSample : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The sample has to be built before Server() is first called, since the program is started
        // on its directory.
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Server().port(), 0);
    }
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
        ASSERT_EQ(KelSample_Locate((tmp_ / "target").c_str(), &target_), 0);
        // A failed ASSERT in there returns only from Bootstrap, but gtest then skips the test
        // body, so no test runs on a half-made archive.
        Bootstrap();
    }
    void TearDown() override { CsvTerm(); }

    // The empty archive: its tables, then a trusted first session that adds the administrator, the
    // sample's other users (every password kTargetPasswd) and its groups.
    void Bootstrap() {
        // mkdir makes one level at a time, so the order is outermost first.
        mkdir(target_.dir, 0750);
        mkdir(target_.root, 0750);
        mkdir((std::string(target_.root) + "table").c_str(), 0750);
        kel_test::WriteFile(std::string(target_.root) + "volume", "TARGET\n1\n");
        kel_test::WriteFile(
            std::string(target_.root) + "table/system.tbl",
            "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=1\r\nAPP_CNT=1\r\nNID=1\r\nNAME=A\r\n"
            "PASSWD_EXP=0\r\nTIME_OUT=0\r\nSYSLOG_MASK=0\r\nEXITLOG_MASK=0\r\nPASSWD_MIN_LEN=0\r\n"
            "SYS_MASK=0\r\n");
        // The destructor releases the handle on each way out, including the early return of a
        // failed ASSERT.
        struct Handle {
            ZabServer s{};
            ~Handle() { KelSample_ReleaseHandle(&s); }
        } boot;
        ZabServer& s = boot.s;
        ASSERT_EQ(KelSample_LocalHandle(&target_, Sample::Get().Iconv(), &s), 0);
        // Must be set before the login: the archive has no user rows yet, so there is no stored
        // password to compare with.
        s.con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
        ZabUser me{};
        ASSERT_EQ(ZabCS_ServerLogin(&s, KELSAMPLE_ADMIN_USERID, "", &me), ZABCS_OKAY);
        const struct {
            const char* userid;
            ZabUsrAdmin admin;
        } users[] = {{KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_BITS},
                     {KELSAMPLE_EAST_USERID, 0},
                     {KELSAMPLE_WEST_USERID, 0},
                     {KELSAMPLE_EXPIRED_USERID, 0}};
        for (const auto& u : users) {
            ZabUser row{};
            // The id is drawn from the target itself, so it need not equal the one the user has in
            // the sample.
            ASSERT_EQ(ZabCS_UserGetId(&s, &row.uid), ZABCS_OKAY);
            std::strcpy(row.userid, u.userid);
            std::strcpy(row.passwd, kTargetPasswd);
            row.admin = u.admin;
            int prc = 0;
            ASSERT_EQ(ZabCS_UserAdd(&s, &row, &prc), ZABCS_OKAY) << u.userid;
        }
        for (const char* name : {KELSAMPLE_GROUP_EAST, KELSAMPLE_GROUP_WEST}) {
            ZabGroup g{};
            ASSERT_EQ(ZabCS_GroupGetId(&s, &g.gid), ZABCS_OKAY);
            std::strcpy(g.name, name);
            ASSERT_EQ(ZabCS_GroupAdd(&s, &g), ZABCS_OKAY);
        }
        ZabCS_ServerLogoff(&s);
    }
    // A session on the target: the first logon of a user changes its first password.
    CsvServer* Target(const char* user) {
        CsvServer* h = nullptr;
        std::string root = target_.root;
        char first[] = "TARGET1PW", fresh[] = "TARGET2PW";
        // The changed password is tried first. On a user's first logon it fails and the first
        // password is used; a later logon of the same user passes at once.
        CsvRtn r = CsvLogon(const_cast<char*>("TARGET"), const_cast<char*>("localhost"),
                            const_cast<char*>(user), fresh, CSV_CONNECT_LOCAL, 0, root.data(), &h);
        if (r.RC != CSV_RC_OKAY) {
            r = CsvLogon(const_cast<char*>("TARGET"), const_cast<char*>("localhost"), const_cast<char*>(user),
                         first, CSV_CONNECT_LOCAL, 0, root.data(), &h);
            // A due password change still hands out a session, and the change runs on it. Its
            // result replaces r, so the check below covers the logon and the change alike.
            if (r.RC == CSV_RC_PASSWORD_CHANGE && h != nullptr) r = CsvChangePassword(h, first, fresh, fresh);
        }
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user << " message " << r.Msg.ID;
        return h;
    }
    CsvServer* Source() {
        CsvServer* h = nullptr;
        EXPECT_EQ(
            CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                     const_cast<char*>(KELSAMPLE_ADMIN_USERID), const_cast<char*>(KELSAMPLE_ADMIN_PASSWD),
                     CSV_CONNECT_TCPIP, Server().port(), nullptr, &h)
                .RC,
            CSV_RC_OKAY);
        return h;
    }

    kel_test::TempDir tmp_{"kelcsvagsample"};
    KelSampleInfo target_{};
};

TEST_F(CsvApplGroupsSample, FolderAndGroupsCopiedFromTheServerCompareFieldByField) {
    CsvServer* src = Source();
    ASSERT_NE(src, nullptr);
    CsvServer* dst = Target(KELSAMPLE_ADMIN_USERID);
    ASSERT_NE(dst, nullptr);
    // The bootstrap made no storage set, and the copied groups need one. The add call fills in
    // set.sid, which the copy then uses.
    ZabStorageSet set{};
    std::strcpy(set.name, "Copies");
    ASSERT_EQ(ZabCS_StorageSetAdd(&CsServerOf(dst)->Server, &set), ZABCS_OKAY);
    std::vector<std::string> names;
    CopyGroupsAndFolder(src, dst, set.sid, KELSAMPLE_FOLDER_DOCS, &names);
    EXPECT_EQ(names, (std::vector<std::string>{KELSAMPLE_AG_LINE, KELSAMPLE_AG_PDF}));
    // Read afresh from both servers (the lists are fetched again).
    const std::vector<std::string> there = Snapshot(src, names, KELSAMPLE_FOLDER_DOCS);
    const std::vector<std::string> here = Snapshot(dst, names, KELSAMPLE_FOLDER_DOCS);
    // Two groups and the folder make three texts. The count and the search for a known field keep
    // two empty or meaningless snapshots from passing as equal, and the count also guards
    // there[2].
    ASSERT_EQ(there.size(), 3u);
    EXPECT_EQ(there, here);
    EXPECT_NE(there[2].find("|F:Region:"), std::string::npos) << there[2];
    CsvLogoff(dst, FALSE);
    CsvLogoff(src, FALSE);
}

TEST_F(CsvApplGroupsSample, UserWithoutAdministratorRightsIsRefusedAndLeavesNothing) {
    CsvServer* src = Source();
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(CsvRetrieveOneApplGroup(src, const_cast<char*>(KELSAMPLE_AG_LINE)).RC, CSV_RC_OKAY);
    // The group and the folder come from the source session, so src stays logged on until both
    // exports have been tried.
    CsvApplGroup* g = CsvGetLastApplGroup(src);
    ASSERT_NE(g, nullptr);
    CsvFolder* from = Open(src, KELSAMPLE_FOLDER_DOCS);
    ASSERT_NE(from, nullptr);
    CsvServer* user = Target(KELSAMPLE_EAST_USERID);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(CsvApplGroupExport(user, g, 1).RC, CSV_RC_NO_PERMISSION);
    // The refused group must not show up in the user's own session list either.
    EXPECT_EQ(CsvGetNumApplGroups(user), 0);
    EXPECT_EQ(CsvFolderExport(user, from).RC, CSV_RC_NO_PERMISSION);
    CsvLogoff(user, FALSE);
    // The check uses a new administrator session, because an empty list seen by a user without
    // rights could just mean that the entries are hidden from that user.
    CsvServer* dst = Target(KELSAMPLE_ADMIN_USERID);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(CsvRetrieveApplGroups(dst).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumApplGroups(dst), 0);
    ASSERT_EQ(CsvFolderQuery(dst).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsServerOf(dst)->NumFolders, 0);
    CsvLogoff(dst, FALSE);
    CsvLogoff(src, FALSE);
}

}  // namespace
