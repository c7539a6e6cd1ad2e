// A small local archive for the administration tests of the client services, written with the
// local database's own calls: three users with administrator bits of their own (a full
// administrator, a user administrator and a plain user), users whose stored rows carry the
// administrator bits 0x84 and 0xC0 or a printer the logon does not list, three groups and the
// memberships of the full administrator. The minimum password length is 8.
#ifndef KELCSVADM_TESTUTIL_H
#define KELCSVADM_TESTUTIL_H

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "cs/kelcsfol_testutil.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"

namespace kel_adm {

struct SeedUser {
    const char* userid;
    ZabId uid;
    ZabUsrAdmin admin;
    ZabPid pid;
};
// Passwords are the user id followed by "pw123" (folded to upper case by the system).
constexpr SeedUser kUsers[] = {
    {"ADMIN", 1, 0x0004 | 0x0008 | 0x0020, 0},
    {"UADM", 2, 0x0008, 0},
    {"PLAIN", 3, 0, 0},
    {"ODD84", 4, 0x84, 0},
    {"ODDC0", 5, 0xC0, 0},
    {"PRN77", 6, 0, 77},
};
constexpr const char* kGroups[] = {"Staff", "Auditors", "Others"};  // gids 80001 to 80003
constexpr int kAdminGroups = 2;                                     // ADMIN is in the first two

class LocalArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(
            root_ + "table/system.tbl",
            "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\nAPP_CNT=1\r\nNID=1\r\nNAME=A\r\n");
        ASSERT_EQ(Seed(root_), ZABCS_OKAY);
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

    static std::string Password(const char* userid) { return std::string(userid) + "pw123"; }

    // A second archive with the same users and groups, for copies between two servers.
    std::string SecondArchive() {
        const std::string root = tmp_ / "arch2/";
        mkdir(root.c_str(), 0750);
        mkdir((root + "table").c_str(), 0750);
        kel_test::WriteFile(
            root + "table/system.tbl",
            "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\nAPP_CNT=1\r\nNID=1\r\nNAME=A\r\n");
        EXPECT_EQ(Seed(root), ZABCS_OKAY);
        return root;
    }

    ZabCS Seed(const std::string& root) {
        return kelcsfol_test::Seed(root, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 8;
            rc = ZabDB_SystemUpdate(&s, &sys);
            ZabUser admin{};
            for (const SeedUser& su : kUsers) {
                ZabUser u{};
                std::strcpy(u.userid, su.userid);
                u.uid = su.uid;
                u.admin = su.admin;
                u.pid = su.pid;
                std::string pw = Password(su.userid);
                for (char& c : pw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                crypt_data data{};
                std::strcpy(u.passwd, crypt_r(pw.c_str(), "cd", &data));
                u.last_pw_chng = ZabDate_GetCurrent('Z');
                std::snprintf(u.desc, sizeof u.desc, "%s user", su.userid);
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &u);
                if (su.uid == 1) admin = u;
            }
            ZabId gid = 80001;
            int k = 0;
            for (const char* name : kGroups) {
                ZabGroup g{};
                g.gid = gid++;
                std::strcpy(g.name, name);
                std::snprintf(g.desc, sizeof g.desc, "%s group", name);
                if (rc == ZABCS_OKAY) rc = ZabDB_GroupAdd(&s, &g);
                if (rc == ZABCS_OKAY && k++ < kAdminGroups) rc = ZabDB_UserAddToGroup(&s, &admin, &g);
            }
            return rc;
        });
    }

    // A session on the archive (root empty: the first one).
    CsvServer* Logon(const char* userid, const std::string& root = {}) {
        CsvServer* h = nullptr;
        std::string pw = Password(userid);
        std::string dir = root.empty() ? root_ : root;
        CsvRtn r = CsvLogon(const_cast<char*>(root.empty() ? "LOCALARCH" : "SECONDARCH"),
                            const_cast<char*>("localhost"), const_cast<char*>(userid), pw.data(), 'L', 0,
                            dir.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << userid;
        return h;
    }

    // True when the bytes of rec hold text.
    static bool Holds(const void* rec, size_t size, const char* text) {
        const std::string hay(static_cast<const char*>(rec), size);
        return hay.find(text) != std::string::npos;
    }

    kel_test::TempDir tmp_{"kelcsvadm"};
    std::string root_;
    std::string console_;
};

}  // namespace kel_adm

#endif  // KELCSVADM_TESTUTIL_H
