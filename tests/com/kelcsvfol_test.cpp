// The session's folder list against a local catalog written with the local database's own calls.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Seeds a small archive on disk through the database calls, then starts the client library and
// checks the folder chain that a logged-on session builds. SetUp prepares the console file, the
// directories, system.tbl and the seed rows before CsvInit. A test then logs on with Logon,
// queries, and looks at the internal server record through CsServerOf, mostly by way of Names.
class CsvFolderList : public ::testing::Test {
  protected:
    void SetUp() override {
        console_ = tmp_ / "console";
        kel_test::WriteFile(console_, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console_.c_str(), 1);
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        // Chosen so that three orders differ: the seed order is B, a, C, plain byte order would
        // give B, C, a, and the case-blind order is a, B, C.
        ASSERT_EQ(Seed({"B", "a", "C", "O'Brien"}), ZABCS_OKAY);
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

    ZabCS Seed(const std::vector<const char*>& folders) {
        return kelcsfol_test::Seed(root_, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            // Holds the first failing code. Each later add runs only while it is still ZABCS_OKAY,
            // so the caller's assertion reports the call that failed and not a follow-up error.
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            rc = ZabDB_SystemUpdate(&s, &sys);
            ZabUser rec{};
            std::strcpy(rec.userid, "ADMIN");
            rec.uid = 8;
            // crypt_r needs its work area zeroed before the first use, which the braces do. The
            // hash is taken from the upper-case password while Logon passes it in lower case, so
            // logging on also depends on case being folded.
            crypt_data data{};
            std::strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
            rec.admin = 0x4 | 0x40 | 0x1;
            rec.last_pw_chng = ZabDate_GetCurrent('Z');
            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            // Ids follow the seed order: "B" gets 100, "a" 101, "C" 102 and "O'Brien" 103. Sorting
            // by id would therefore not give the expected list.
            ZabFid fid = 100;
            for (const char* name : folders) {
                ZabFolder f{};
                f.fid = fid++;
                std::strcpy(f.name, name);
                std::strcpy(f.desc, "Folder");
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderAdd(&s, &f);
                f.id_info = {8, 0x7, -1};  // the user may open it
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdAdd(&s, &f, 8);
            }
            return rc;
        });
    }

    CsvServer* Logon() {
        // Stays null unless CsvLogon sets it. An ASSERT cannot be used in a function that returns
        // a value, so the callers check the handle themselves.
        CsvServer* h = nullptr;
        CsvRtn r =
            CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                     const_cast<char*>("ADMIN"), const_cast<char*>("rootpw"), 'L', 0, root_.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }
    // Walks the chain forwards and checks on the way that each node names this server as its owner
    // and that its successor points back to it. A broken link thus fails whichever test asked for
    // the names.
    static std::vector<std::string> Names(CsvServer* h) {
        std::vector<std::string> v;
        for (_CommonServerInternalFolder* f = CsServerOf(h)->pFolderFirst; f != nullptr; f = f->pNext) {
            v.push_back(f->pZabFolderOrig->name);
            EXPECT_EQ(f->pServerPrimary, CsServerOf(h));
            if (f->pNext != nullptr) {
                EXPECT_EQ(f->pNext->pPrev, f);
            }
        }
        return v;
    }

    static bool Has(CsvServer* h, const char* name) {
        std::vector<std::string> n = Names(h);
        return std::find(n.begin(), n.end(), name) != n.end();
    }

    kel_test::TempDir tmp_{"kelcsvfol"};
    std::string root_;
    std::string console_;
};

TEST_F(CsvFolderList, OrderedCaseBlindAndFetchedOnce) {
    CsvServer* h = Logon();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"a", "B", "C", "O'Brien"}));
    EXPECT_EQ(CsServerOf(h)->NumFolders, 4);
    // Kept to compare by address after the second query: a rebuilt list could hold equal names,
    // but an unchanged first node and count show that nothing was replaced or appended.
    _CommonServerInternalFolder* first = CsServerOf(h)->pFolderFirst;
    ASSERT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsServerOf(h)->pFolderFirst, first) << "the second call sends nothing";
    EXPECT_EQ(CsServerOf(h)->NumFolders, 4);
    CsvLogoff(h, FALSE);
}

TEST_F(CsvFolderList, ByName) {
    CsvServer* h = Logon();
    ASSERT_NE(h, nullptr);
    // No full query ran before, so the list starts empty and grows by one folder with each new
    // name found.
    CsvRtn r = CsvFolderQueryByName(h, const_cast<char*>("C"));
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_TRUE(Has(h, "C"));
    r = CsvFolderQueryByName(h, const_cast<char*>("O'Brien"));
    EXPECT_EQ(r.RC, CSV_RC_OKAY) << "the quote is doubled inside the literal";
    EXPECT_TRUE(Has(h, "O'Brien"));
    r = CsvFolderQueryByName(h, const_cast<char*>("Nowhere"));
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << "unknown, though folders are listed";
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_FOLDER_NAME);
    r = CsvFolderQueryByName(h, const_cast<char*>("x' OR '1'='1"));
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_FOLDER_NAME) << "a quote cannot widen the query";
    // The local server lists every folder whatever the condition: only the asked one is kept.
    EXPECT_EQ(CsServerOf(h)->NumFolders, 2);
    // Neither repeated misses nor asking again for a listed folder may add a node, so the list
    // still holds two names afterwards.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>("Nowhere")).RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>("C")).RC, CSV_RC_OKAY);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"C", "O'Brien"}));
    std::vector<std::string> n = Names(h);
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end(), [](const std::string& x, const std::string& y) {
        return strcasecmp(x.c_str(), y.c_str()) < 0;
    }));
    CsvLogoff(h, FALSE);
}

}  // namespace
