// Password change, user details and the user's groups of a logged-on session, against a local
// archive written with the local database's own calls.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "cs/kelcsfol_testutil.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"

namespace {

// SetUp builds an archive in a temporary directory, seeds it and then starts the client layer, so
// a test body finds two users, BOB and ADMIN, and three groups. Tests open sessions through Logon
// and close them with CsvLogoff before TearDown ends the client layer.
class CsvUserSession : public ::testing::Test {
  protected:
    void SetUp() override {
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        // The slash at the end is needed, because names such as table/system.tbl are appended to
        // root_ as they are.
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = i.SupportNotes = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // rc carries the first failure through: each later add runs only while rc is still ZABCS_OKAY,
    // so SetUp's assertion shows the code of the step that failed first.
    ZabCS Seed() {
        return kelcsfol_test::Seed(root_, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 6;
            rc = ZabDB_SystemUpdate(&s, &sys);
            ZabUser bob{};
            std::strcpy(bob.userid, "BOB");
            bob.uid = 9;
            crypt_data data{};
            // The hash is made of the upper-case text, because without the password-case bit in
            // the system mask passwords are folded before hashing; a logon with oldpass therefore
            // matches. crypt_r returns a pointer into data, so the result is copied out before the
            // ADMIN hash reuses data.
            std::strcpy(bob.passwd, crypt_r("OLDPASS", "cd", &data));
            bob.last_pw_chng = ZabDate_GetCurrent('Z');
            std::strcpy(bob.name, "Bob Smith");
            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &bob);
            ZabUser adm{};
            std::strcpy(adm.userid, "ADMIN");
            adm.uid = 8;
            std::strcpy(adm.passwd, crypt_r("ROOTPASS", "ab", &data));
            adm.admin = 0x4 | 0x10;
            adm.last_pw_chng = ZabDate_GetCurrent('Z');
            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &adm);
            ZabId gid = 20;
            for (const char* name : {"Staff", "Auditors", "Others"}) {
                ZabGroup g{};
                g.gid = gid++;
                std::strcpy(g.name, name);
                std::snprintf(g.desc, sizeof g.desc, "%s group", name);
                if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(&s, &g);
                // BOB is left out of Others, which gives the group test a name that exists in the
                // archive but is not his: two groups are expected, not three.
                if (rc == ZABCS_OKAY && std::strcmp(name, "Others") != 0)
                    rc = ZabDB_UserAddToGroup(&s, &bob, &g);
            }
            return rc;
        });
    }

    // Clears *h before the call, so a caller can tell after a refused logon whether a session was
    // handed back.
    CsvRtn Logon(const char* pw, CsvServer** h, const char* user = "BOB") {
        *h = nullptr;
        return CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                        const_cast<char*>(user), const_cast<char*>(pw), 'L', 0, root_.data(), h);
    }

    // Looks at the raw bytes of the record. The string is built with an explicit size, so zero
    // bytes inside the record do not end the search; text reached through a pointer in the record
    // is not looked at.
    static bool Holds(const void* rec, size_t size, const char* text) {
        const std::string hay(static_cast<const char*>(rec), size);
        return hay.find(text) != std::string::npos;
    }

    kel_test::TempDir tmp_{"kelcsvusrs"};
    std::string root_;
    std::string console_;
};

TEST_F(CsvUserSession, PasswordChangeRefusalsAndSuccess) {
    CsvServer* h = nullptr;
    ASSERT_EQ(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    CsvSetPassword(h, const_cast<char*>("oldpass"));  // as the gateway does after a logon
    struct Case {
        const char *old_pw, *new1, *new2;
        CsvRC rc;
        CsvMsgID msg;
    } cases[] = {
        {"oldpass", "newpass1", "newpass2", CSV_RC_MISC_ERROR, CSV_MSG_NEW_PASSWORD_MISMATCH},
        {"wrongpw", "newpass1", "newpass1", CSV_RC_NO_PERMISSION, CSV_MSG_INCORRECT_OLD_PASSWORD},
        {"oldpass", "abc", "ABC", CSV_RC_NO_PERMISSION, CSV_MSG_PASSWORD_TOO_SHORT},  // case-blind pair
        {"oldpass", "abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu", CSV_RC_MISC_ERROR,
         CSV_MSG_INVALID_USER_OR_PASS},  // 21 characters: never cut
    };
    // The refusals run one after another in the same session, so each also shows that the one
    // before left it usable. In the second row the new pair agrees, so the wrong old password is
    // the reason; in the third abc and ABC count as equal and fail on length, 3 against 6.
    for (const Case& c : cases) {
        CsvRtn r = CsvChangePassword(h, const_cast<char*>(c.old_pw), const_cast<char*>(c.new1),
                                     const_cast<char*>(c.new2));
        EXPECT_EQ(r.RC, c.rc) << c.old_pw << " " << c.new1;
        EXPECT_EQ(r.Msg.ID, c.msg) << c.old_pw << " " << c.new1;
        if (c.msg == CSV_MSG_PASSWORD_TOO_SHORT) {
            ASSERT_NE(r.Msg.pMsgData, nullptr);
            EXPECT_EQ(r.Msg.pMsgData[0].Type, CSV_SHORT);
            EXPECT_EQ(*static_cast<const uint16_t*>(r.Msg.pMsgData[0].pData), 6);
        }
    }
    EXPECT_EQ(CsvComparePassword(h, const_cast<char*>("oldpass")), 0)
        << "a refused change keeps the verifier";

    // The new pair differs in case alone and is accepted, since both fold to FRESH123.
    CsvRtn r = CsvChangePassword(h, const_cast<char*>("oldpass"), const_cast<char*>("Fresh123"),
                                 const_cast<char*>("fresh123"));
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(CsvComparePassword(h, const_cast<char*>("fresh123")), 0);
    EXPECT_NE(CsvComparePassword(h, const_cast<char*>("oldpass")), 0);
    _CommonServerInternalServer* rec = CsServerOf(h);
    for (const char* pw : {"OLDPASS", "oldpass", "FRESH123", "Fresh123", "fresh123"})
        EXPECT_FALSE(Holds(rec, sizeof *rec, pw)) << "the session record holds " << pw;
    CsvLogoff(h, FALSE);

    EXPECT_NE(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    if (h != nullptr) CsvLogoff(h, FALSE);
    ASSERT_EQ(Logon("fresh123", &h).RC, CSV_RC_OKAY);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUserSession, DetailChangeIsKeptOnlyWhenStored) {
    CsvServer* h = nullptr;
    ASSERT_EQ(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    // The pointer is fetched once and read again after both changes, so a change has to show
    // through what the caller already holds.
    CsvUserInfo* info = CsvGetUserInfo(h);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pName, "Bob Smith");

    CsvUserInfo change{};
    change.pTitle = const_cast<char*>("Clerk");
    change.pRoom = const_cast<char*>("B 12");
    // The final logon with oldpass shows that this text did not become the password.
    change.pPassword = const_cast<char*>("ignored");
    ASSERT_EQ(CsvChangeUserInfo(h, &change).RC, CSV_RC_OKAY);
    EXPECT_STREQ(info->pTitle, "Clerk");
    EXPECT_STREQ(info->pRoom, "B 12");
    EXPECT_STREQ(info->pName, "Bob Smith") << "a null text leaves its field";

    std::string too_long(sizeof(ZabUser::phone), '7');  // one past the field's 32 characters
    CsvUserInfo bad{};
    // The title alone would be valid; it is paired with the long number to show that one bad field
    // holds back the good one too.
    bad.pTitle = const_cast<char*>("Manager");
    bad.pTelephoneNumber = too_long.data();
    CsvRtn r = CsvChangeUserInfo(h, &bad);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_VALUE_CHARS);
    EXPECT_STREQ(info->pTitle, "Clerk") << "nothing of a refused change is kept";
    CsvLogoff(h, FALSE);

    // The change reached the archive: a new session reads it back.
    ASSERT_EQ(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    EXPECT_STREQ(CsvGetUserInfo(h)->pTitle, "Clerk");
    CsvLogoff(h, FALSE);
}

TEST_F(CsvUserSession, GroupsFetchedOnceAndTheCurrentGroup) {
    CsvServer* h = nullptr;
    ASSERT_EQ(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    CsvNum n = -1;
    ASSERT_EQ(CsvGetNumGroupsForUser(h, &n).RC, CSV_RC_OKAY);
    // Must stop the test on a wrong count, since n sizes the vector that CsvGetGroupNamesForUser
    // fills without being told its length.
    ASSERT_EQ(n, 2);
    ASSERT_EQ(CsvGetNumGroupsForUser(h, &n).RC, CSV_RC_OKAY);
    EXPECT_EQ(n, 2) << "a second call fetches nothing more";
    std::vector<CsvGroupName> names(static_cast<size_t>(n));
    CsvGetGroupNamesForUser(h, names.data());
    std::vector<std::string> got;
    for (const CsvGroupName& g : names) got.push_back(std::string(g.pName) + "/" + g.pDesc);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Auditors/Auditors group", "Staff/Staff group"}));

    _CommonServerInternalServer* rec = CsServerOf(h);
    CsvSetCurrentGroupNameForUser(h, const_cast<char*>("Staff"));
    ASSERT_NE(rec->pClientGroupCurrent, nullptr);
    EXPECT_STREQ(rec->pClientGroupCurrent->pZabGroup->name, "Staff");
    // Staff is current at this point, so the null that follows shows that an unknown name clears
    // the earlier choice instead of leaving it.
    CsvSetCurrentGroupNameForUser(h, const_cast<char*>("staff"));
    EXPECT_EQ(rec->pClientGroupCurrent, nullptr) << "letter case counts";
    CsvSetCurrentGroupNameForUser(h, const_cast<char*>("Others"));
    EXPECT_EQ(rec->pClientGroupCurrent, nullptr) << "not one of the user's groups";
    CsvLogoff(h, FALSE);
}

// Counts the blocks it is handed and refuses the first, which cancels the fetch.
int Blocks = 0;
// The callback gets no argument of the caller's own, so the count lives in Blocks, which the test
// sets to 0 first. The folder is null because a server file belongs to none.
CsvBool RefuseFirst(CsvFolder* pFolder, char*, long len) {
    EXPECT_EQ(pFolder, nullptr);
    EXPECT_GT(len, 0);
    ++Blocks;
    return FALSE;
}

TEST_F(CsvUserSession, ServerFileForAnAdministratorOnlyAndCancelledByItsCallback) {
    const std::string spool = tmp_ / "spool/";
    mkdir(spool.c_str(), 0700);
    kel_test::WriteFile(spool + "job.txt", std::string(1000000, 'x'));  // several blocks
    // The file lies in the directory named here for both users, so the user is the one thing that
    // differs between the two fetches.
    setenv("KEL_PRINT_PATH", spool.c_str(), 1);
    CsvServer* h = nullptr;
    ASSERT_EQ(Logon("oldpass", &h).RC, CSV_RC_OKAY);
    std::string file = spool + "job.txt";
    Blocks = 0;
    EXPECT_EQ(CsvGetFile(h, file.data(), RefuseFirst).RC, CSV_RC_NO_PERMISSION);
    EXPECT_EQ(Blocks, 0);
    CsvLogoff(h, FALSE);

    ASSERT_EQ(Logon("rootpass", &h, "ADMIN").RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetFile(h, file.data(), RefuseFirst).RC, CSV_RC_CANCEL);
    EXPECT_EQ(Blocks, 1) << "no block after the refusal";
    CsvLogoff(h, FALSE);
    unsetenv("KEL_PRINT_PATH");
}

}  // namespace
