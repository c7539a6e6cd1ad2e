// User administration: against a local archive the list, add, change and delete with their
// password results and rights, the user view with its user type and default printer, refreshes
// with and without the stored value, and expiry; against a scripted peer the owner entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cs/peer/kelpeer.h"
#include "kelcsvadm_testutil.h"

namespace {

class CsvUsers : public kel_adm::LocalArchive {
  protected:
    static CsvUser* Find(CsvServer* h, const char* userid) {
        for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u))
            if (std::string(CsvGetUserName(u)) == userid) return u;
        return nullptr;
    }
    static const ZabUser* Row(CsvUser* u) { return CsUserOf(u)->pZabUser; }
    // True when no user row kept by the session holds text.
    static bool NoRowHolds(CsvServer* h, const char* text) {
        for (CsvUser* u = CsvGetFirstUser(h); u != nullptr; u = CsvGetNextUser(u))
            if (Holds(Row(u), sizeof(ZabUser), text)) return false;
        return true;
    }
    static CsvUserInfo NewUser(const char* userid, CsvId uid, char* pw) {
        CsvUserInfo i{};
        i.pUserID = const_cast<char*>(userid);
        i.pPassword = pw;
        i.pDesc = const_cast<char*>("made by the test");
        i.pName = const_cast<char*>("Nina New");
        i.pTelephoneNumber = const_cast<char*>("555-0100");
        i.uid = static_cast<uint32_t>(uid);
        return i;
    }
};

TEST_F(CsvUsers, AdministratorBuildsUpAndTearsDown) {
    int exits = 0;
    static int* counter = nullptr;
    counter = &exits;
    CsvSetUserDestructExit([](void*) { ++*counter; });
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CsvGetFirstUser(h), nullptr);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumUsers(h), 6);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);  // fetched once
    EXPECT_EQ(CsvGetNumUsers(h), 6);
    std::vector<CsvUserName> names(6);
    CsvGetAllUserNames(h, names.data());
    EXPECT_STREQ(names[0].pName, "ADMIN");
    EXPECT_STREQ(names[5].pDesc, "PRN77 user");
    CsvId uid = 0;
    ASSERT_EQ(CsvGetFirstAvailUserUID(h, &uid).RC, CSV_RC_OKAY);
    EXPECT_EQ(uid, 7);
    char pw[] = "Secret12";
    CsvUserInfo info = NewUser("NINA", uid, pw);
    ASSERT_EQ(CsvUserAdd(h, &info, 0).RC, CSV_RC_OKAY);
    CsvUser* nina = Find(h, "NINA");
    ASSERT_NE(nina, nullptr);
    EXPECT_EQ(CsvGetNumUsers(h), 7);
    EXPECT_EQ(CsvGetUserUID(nina), uid);
    EXPECT_STREQ(pw, "Secret12");  // the caller's text is the caller's
    EXPECT_TRUE(NoRowHolds(h, "Secret12"));
    EXPECT_TRUE(NoRowHolds(h, "SECRET12"));
    // A change of the details and the password; the rows still hold no password.
    char cur[] = "Secret12";
    char fresh[] = "Better345";
    CsvUserInfo change = NewUser("NINA", uid, cur);
    change.pCompany = const_cast<char*>("Acme");
    ASSERT_EQ(CsvUserUpdate(h, nina, &change, fresh, 1).RC, CSV_RC_OKAY);
    EXPECT_TRUE(NoRowHolds(h, "Better345"));
    EXPECT_TRUE(NoRowHolds(h, "BETTER345"));
    EXPECT_TRUE(NoRowHolds(h, "SECRET12"));
    CsvUserInfo* view = CsvRetrieveUserInfo(nina);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->pCompany, "Acme");
    EXPECT_STREQ(view->pName, "Nina New");
    EXPECT_STREQ(view->pPassword, "");
    // The new password logs on; one an administrator gave must be changed first.
    CsvServer* as_nina = nullptr;
    EXPECT_EQ(CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                       const_cast<char*>("NINA"), fresh, 'L', 0, root_.data(), &as_nina)
                  .RC,
              CSV_RC_PASSWORD_CHANGE);
    ASSERT_NE(as_nina, nullptr);
    CsvLogoff(as_nina, FALSE);
    ASSERT_EQ(CsvUserDelete(h, nina).RC, CSV_RC_OKAY);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(Find(h, "NINA"), nullptr);
    EXPECT_EQ(CsvGetNumUsers(h), 6);
    CsvDestroyUsersList(h);
    EXPECT_EQ(exits, 7);
    EXPECT_EQ(CsvGetNumUsers(h), 0);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);  // fetched again
    EXPECT_EQ(CsvGetNumUsers(h), 6);
    CsvLogoff(h, FALSE);
    EXPECT_EQ(exits, 13);
    CsvSetUserDestructExit(nullptr);
}

TEST_F(CsvUsers, RightsAreTheServersAndLeaveNothingWhenRefused) {
    char pw[] = "Secret12";
    // A user without a creator bit is refused; no row, no list entry.
    CsvServer* plain = Logon("PLAIN");
    ASSERT_NE(plain, nullptr);
    CsvUserInfo info = NewUser("SNEAK", 20, pw);
    info.UserType = 0x04;
    EXPECT_EQ(CsvUserAdd(plain, &info, 0).RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(CsvGetNumUsers(plain), 0);
    CsvLogoff(plain, FALSE);
    // A user administrator who is no system administrator asks for a system administrator: the
    // server gives only what the creator holds, and the listed row says so.
    CsvServer* uadm = Logon("UADM");
    ASSERT_NE(uadm, nullptr);
    CsvUserInfo sys = NewUser("WOULDBE", 21, pw);
    sys.UserType = 0x04;
    ASSERT_EQ(CsvUserAdd(uadm, &sys, 0).RC, CSV_RC_OKAY);
    CsvUser* made = Find(uadm, "WOULDBE");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Row(made)->admin & 0x04, 0);
    EXPECT_EQ(CsvRetrieveUserInfo(made)->UserType & 0x04, 0);
    CsvLogoff(uadm, FALSE);
    CsvServer* h = Logon("ADMIN");
    ASSERT_EQ(CsvRetrieveOneUser(h, const_cast<char*>("SNEAK")).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumUsers(h), 0);
    ASSERT_EQ(CsvRetrieveOneUser(h, const_cast<char*>("WOULDBE")).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGetNumUsers(h), 1);
    EXPECT_EQ(Row(CsvGetFirstUser(h))->admin & 0x04, 0);
    // Refused before any request: no user id, a user id longer than one can be.
    CsvUserInfo nameless = NewUser(nullptr, 22, pw);
    CsvRtn r = CsvUserAdd(h, &nameless, 0);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_VALUE_NOT_SPECIFIED);
    r = CsvRetrieveOneUser(h, const_cast<char*>("ABCDEFGHIJKLMNOPQRSTU"));
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_VALUE_CHARS);
    EXPECT_EQ(CsvGetNumUsers(h), 1);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUsers, ShortPasswordNamesTheMinimumLength) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    char pw[] = "short12";  // 7 characters, the server asks for 8
    CsvUserInfo info = NewUser("SHORTY", 30, pw);
    const CsvRtn r = CsvUserAdd(h, &info, 0);
    EXPECT_EQ(r.RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_PASSWORD_TOO_SHORT);
    ASSERT_NE(r.Msg.pMsgData, nullptr);
    EXPECT_EQ(r.Msg.pMsgData[0].Type, CSV_SHORT);
    EXPECT_EQ(*static_cast<const uint16_t*>(r.Msg.pMsgData[0].pData), 8);
    EXPECT_EQ(CsvGetNumUsers(h), 0);
    CsvLogoff(h, FALSE);
    // A user's own change with a wrong current password gives message 32.
    h = Logon("PLAIN");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrieveOneUser(h, const_cast<char*>("PLAIN")).RC, CSV_RC_OKAY);
    CsvUser* u = CsvGetFirstUser(h);
    ASSERT_NE(u, nullptr);
    char wrong[] = "notthis1";
    char fresh[] = "Another99";
    CsvUserInfo change = NewUser("PLAIN", 3, wrong);
    const CsvRtn c = CsvUserUpdate(h, u, &change, fresh, 1);
    EXPECT_EQ(c.RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(c.Msg.ID, CSV_MSG_INCORRECT_OLD_PASSWORD);
    EXPECT_TRUE(NoRowHolds(h, "notthis1"));
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUsers, UserTypeAndDefaultPrinterTables) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
    struct Case {
        const char* userid;
        CsvUserType type;
        const char* printer;  // null: none
    } cases[] = {
        {"ODD84", 0x04, nullptr},       // a system administrator is that alone
        {"ODDC0", 0x60, nullptr},       // 0x40 and 0x80 read as 0x20 and 0x40
        {"PRN77", 0x00, "**********"},  // a printer the logon does not list
        {"ADMIN", 0x04, nullptr},      {"UADM", 0x08, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userid);
        CsvUser* u = Find(h, c.userid);
        ASSERT_NE(u, nullptr);
        CsvUserInfo* info = CsvRetrieveUserInfo(u);
        EXPECT_EQ(info->UserType, c.type);
        if (c.printer == nullptr)
            EXPECT_EQ(info->pDefaultPrinter, nullptr);
        else
            EXPECT_STREQ(info->pDefaultPrinter, c.printer);
    }
    // Written back: user type 0x60 gives 0xC0; the unknown printer text keeps printer 77.
    CsvUser* prn = Find(h, "PRN77");
    CsvUserInfo back = *CsvRetrieveUserInfo(prn);
    back.pPassword = nullptr;
    back.UserType = 0x60;
    ASSERT_EQ(CsvUserUpdate(h, prn, &back, nullptr, 0).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvGetLatestUserInfo(h, prn, 0).RC, CSV_RC_OKAY);
    EXPECT_EQ(h->pUserData, prn);
    EXPECT_EQ(Row(prn)->admin, 0xC0);
    EXPECT_EQ(Row(prn)->pid, 77);
    // Any other printer name not in the list clears it.
    CsvUserInfo other = *CsvRetrieveUserInfo(prn);
    other.pPassword = nullptr;
    other.pDefaultPrinter = const_cast<char*>("NOSUCH");
    ASSERT_EQ(CsvUserUpdate(h, prn, &other, nullptr, 0).RC, CSV_RC_OKAY);
    EXPECT_EQ(Row(prn)->pid, 0);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUsers, RefreshWithTheStoredValueIsTheCallersAlone) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrieveOneUser(h, const_cast<char*>("PLAIN")).RC, CSV_RC_OKAY);
    CsvUser* u = CsvGetFirstUser(h);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(Row(u)->passwd, "");
    const uint32_t before = CsServerOf(h)->Server.con_info.flags1;
    ASSERT_EQ(CsvGetLatestUserInfo(h, u, 1).RC, CSV_RC_OKAY);
    EXPECT_EQ(std::strlen(Row(u)->passwd), 13u);  // the stored hash
    EXPECT_EQ(CsServerOf(h)->Server.con_info.flags1 & ZAB_FLAGS1_PASSWD_PASSTHRU, 0u);
    EXPECT_EQ(CsServerOf(h)->Server.con_info.flags1, before);
    ASSERT_EQ(CsvGetLatestUserInfo(h, u, 0).RC, CSV_RC_OKAY);
    EXPECT_STREQ(Row(u)->passwd, "");
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUsers, ExpiryAndOwnerEntryBounds) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvRetrieveOneUser(h, const_cast<char*>("PLAIN")).RC, CSV_RC_OKAY);
    CsvUser* u = CsvGetFirstUser(h);
    ASSERT_NE(u, nullptr);
    char same[128];
    ASSERT_NE(ZabDate_DateToString(same, Row(u)->last_pw_chng, "%Y-%m-%d %H:%M:%S", 'Z'), nullptr);
    struct Case {
        const char* text;
        const char* fmt;
        CsvBool expired;
    } cases[] = {
        {same, "%Y-%m-%d %H:%M:%S", TRUE},  // changed exactly then counts as expired
        {"2099-01-01", "%Y-%m-%d", TRUE},
        {"1999-01-01", "%Y-%m-%d", FALSE},
        {"not a date", "%Y-%m-%d", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvUserExpired(u, const_cast<char*>(c.text), const_cast<char*>(c.fmt)), c.expired);
    }
    // Owner entries: the creator's row of a user, and indexes outside the entries read zero.
    ASSERT_EQ(CsvRetrieveIdsUser(h, u).RC, CSV_RC_OKAY);
    const CsvNum n = CsvGetNumIdsUser(u);
    for (CsvNum idx : {CsvNum{-1}, n, n + 5}) {
        const CsvUsrGrpId e = CsvGetIdUser(u, idx);
        EXPECT_EQ(e.id, 0);
        EXPECT_EQ(e.owner_id, 0);
        EXPECT_EQ(e.perms, 0u);
    }
    CsvIdsUserFree(u);
    EXPECT_EQ(CsvGetNumIdsUser(u), 0);
    CsvLogoff(h, FALSE);
}

// ======== Owner entries through a scripted peer ========

TEST(CsvUsersRemote, OwnerEntriesGrowByHundredAndStartAgainAfterFree) {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    ASSERT_TRUE(CsvInit(&i));
    kelpeer::ScriptPeer peer(kelpeer::Script("admin_peer.py"), "owners", {"counts=101,5"},
                             {60000, 60000, true});
    ASSERT_GT(peer.port(), 0);
    CsvServer* h = nullptr;
    ASSERT_EQ(CsvLogon(const_cast<char*>("REMOTE"), const_cast<char*>("127.0.0.1"), const_cast<char*>("nora"),
                       const_cast<char*>("s3cret"), 'T', peer.port(), nullptr, &h)
                  .RC,
              CSV_RC_OKAY);
    char pw[] = "Secret12";
    CsvUserInfo info{};
    info.pUserID = const_cast<char*>("OWNED");
    info.pPassword = pw;
    info.uid = 12;
    ASSERT_EQ(CsvUserAdd(h, &info, 0).RC, CSV_RC_OKAY);
    CsvUser* u = CsvGetFirstUser(h);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(CsvGetUserName(u), "OWNED");
    EXPECT_STREQ(CsUserOf(u)->pZabUser->passwd, "");  // the peer echoed it; the list keeps none
    ASSERT_EQ(CsvRetrieveIdsUser(h, u).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumIdsUser(u), 101);
    EXPECT_EQ(CsUserOf(u)->Num_Alloc, 200);
    const CsvUsrGrpId last = CsvGetIdUser(u, 100);
    EXPECT_EQ(last.id, 12);
    EXPECT_EQ(last.owner_id, 100 + 1000);
    EXPECT_EQ(last.perms, 3u);
    CsvIdsUserFree(u);
    ASSERT_EQ(CsvRetrieveIdsUser(h, u).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumIdsUser(u), 5);
    EXPECT_EQ(CsUserOf(u)->Num_Alloc, 100);
    EXPECT_EQ(CsvGetIdUser(u, 4).owner_id, 4 + 1000);
    CsvLogoff(h, FALSE);
    peer.Finish();
    EXPECT_EQ(peer.Obs("funcs"), "6,120,120");
    EXPECT_EQ(peer.Obs("user_passwd"), "Secret12");
    EXPECT_EQ(peer.Result(), "ok");
    CsvTerm();
}

}  // namespace
