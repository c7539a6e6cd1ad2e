// The session between requests over a small local catalog: the state files written at the end of
// one request and read at the start of the next, the rules of the restore as a table (password,
// CacheUserIDs, a folder older than its session, missing, cut, changed and other users' files), and
// the open-document file with and without its large object.
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "cs/kelcsfol_testutil.h"
#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"
#include "../../src/www/kelwww_out.h"
#include "kelcfg.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelcsv.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"
#include "kelwww_util_testenv.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// Counts the process-wide list of server handles, so that a test can tell whether a refused
// restore left one behind.
int NumSessions() {
    int n = 0;
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext) ++n;
    return n;
}

// Each test builds a small archive in a temporary directory and plays requests against it:
// NewRequest, then a logon or a restore, then EndRequest. Only the files in cache_ connect one
// request with the next.
class KelWWWSessionState : public ::testing::Test {
  protected:
    // The directories, the system table and the catalog must exist before CsvInit and the first
    // logon use them.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv(ZABCS_MSG_CONSOLE_ENV, (dir_ / "console").c_str(), 1);
        // The trailing slash is needed because paths below are made by plain concatenation, as in
        // root_ + "table".
        root_ = dir_ / "arch/";
        cache_ = dir_ / "cache";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        mkdir(cache_.c_str(), 0700);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        // This directory setting and the console variable above apply to the whole process, so
        // TearDown resets both for later tests.
        KelKEYP_SetDir(dir_.path());
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
        snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s", cache_.c_str());
        snprintf(cfg_.szCgiLockFile, sizeof cfg_.szCgiLockFile, "%s/kelwww.lck", cache_.c_str());
        cfg_.ulCacheSize = 100ull << 20;
        cfg_.iCacheMax = 80;
        cfg_.iCacheMin = 40;
        cfg_.thread_mutex = ZabOS_CreateMutex();
        ASSERT_NE(cfg_.thread_mutex, nullptr);
        NewRequest("ADMIN", "rootpw");
    }
    // CsvTerm comes after the tests have logged off through EndRequest; the mutex goes only after
    // that.
    void TearDown() override {
        delete ses_.pOutDrv;
        CsvTerm();
        ZabOS_DestroyMutex(cfg_.thread_mutex);
        KelKEYP_SetDir("");
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    // Fills the catalog with two users and one folder. Later steps run only while rc is okay, so
    // the first error is the one returned.
    ZabCS Seed() {
        return kelcsfol_test::Seed(root_, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            rc = ZabDB_SystemUpdate(&s, &sys);
            for (const char* id : {"ADMIN", "CLERK"}) {
                ZabUser rec{};
                std::strcpy(rec.userid, id);
                // ADMIN becomes 8 and CLERK 9, the same numbers that the folder permissions below
                // use.
                rec.uid = id[0] == 'A' ? 8 : 9;
                crypt_data data{};
                // The hash is made from the upper-case password, yet the tests log on with rootpw,
                // so the logon must accept it regardless of case.
                std::strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
                rec.admin = 0x4 | 0x40 | 0x1;
                // A current change date keeps the 90 set in passwd_exp from making the password
                // count as expired.
                rec.last_pw_chng = ZabDate_GetCurrent('Z');
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            }
            ZabFolder f{};
            f.fid = 100;
            std::strcpy(f.name, "Tax Docs");
            std::strcpy(f.desc, "Folder");
            if (rc == ZABCS_OKAY) rc = ZabDB_FolderAdd(&s, &f);
            // Both users get the same entry for the folder, so when CLERK is refused in the
            // restore table, missing permission is not the reason.
            for (ZabId uid : {8, 9}) {
                f.id_info = {uid, 0x7, -1};
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdAdd(&s, &f, uid);
            }
            return rc;
        });
    }

    // A new request of user with password, as the request set-up leaves it.
    void NewRequest(const char* user, const char* password) {
        // Resetting ses_ also forgets the server handle, so EndRequest must have run before a
        // second request starts.
        delete ses_.pOutDrv;
        ses_ = SESSION{};
        snprintf(ses_.szServer, sizeof ses_.szServer, "LOCALARCH");
        snprintf(ses_.szUser, sizeof ses_.szUser, "%s", user);
        snprintf(ses_.szPassword, sizeof ses_.szPassword, "%s", password);
        snprintf(ses_.szFolder, sizeof ses_.szFolder, "Tax Docs");
        ses_.pOutDrv = new OutputDriver(&cfg_);
    }

    // Logs on, fetches the folder list and opens "Tax Docs" with a criteria model of one criterion.
    CsvFolder* LogonAndOpen() {
        CsvRtn r = CsvLogon(ses_.szServer, const_cast<char*>("localhost"), ses_.szUser, ses_.szPassword, 'L',
                            0, root_.data(), &ses_.csv.pServer);
        // EXPECT rather than ASSERT, because a Google Test ASSERT returns void and cannot be used
        // in a function with a result. The null checks do the stopping instead.
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        if (ses_.csv.pServer == nullptr) return nullptr;
        EXPECT_EQ(CsvFolderQuery(ses_.csv.pServer).RC, CSV_RC_OKAY);
        // The seed adds a single folder, so the first in the list is "Tax Docs".
        _CommonServerInternalFolder* f = CsServerOf(ses_.csv.pServer)->pFolderFirst;
        if (f == nullptr) return nullptr;
        // Zeroed heap blocks that are handed over to the internal folder; the test does not free
        // them itself.
        auto* z = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
        *z = *f->pZabFolderOrig;
        auto* cf = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
        cf->NumCrit = 1;
        cf->Crit[0].Type = 'N';
        // The links go both ways: the user's structure finds the internal folder through Reserved,
        // and the internal folder points back through pCsvFolder.
        cf->Reserved = f;
        f->pZabFolder = z;
        f->pCsvFolder = cf;
        f->Open = TRUE;
        return cf;
    }

    // Does nothing without a handle, so it can also follow a refused restore. Clearing the pointer
    // prevents a second logoff of the same handle.
    void EndRequest() {
        if (ses_.csv.pServer != nullptr) CsvLogoff(ses_.csv.pServer, TRUE);
        ses_.csv.pServer = nullptr;
    }

    std::string File(const char* name) const { return cache_ + "/" + name; }
    // Copies the reply into a string and frees the heap block that getData returned.
    std::string Body() {
        char* b = nullptr;
        size_t n = 0;
        ses_.pOutDrv->getData(&b, &n);
        std::string s = b != nullptr ? std::string(b, n) : std::string();
        free(b);
        return s;
    }

    kel_test::TempDir dir_{"kelwwwsess"};
    std::string root_, cache_;
    CONFIG cfg_{};
    SESSION ses_{};
};

// The plain round trip: save, log off, start a new request with the same user and password, and
// get both the session and its open folder back.
TEST_F(KelWWWSessionState, SavedAtTheEndRestoredAtTheStart) {
    CsvFolder* cf = LogonAndOpen();
    ASSERT_NE(cf, nullptr);
    ASSERT_TRUE(CS_SaveState(&cfg_, &ses_, 3, cf));
    EndRequest();
    for (const char* n :
         {"LOCALARCH0_ADMIN.srv", "LOCALARCH0_ADMIN.fnm", "LOCALARCH0_ADMIN_Tax%20Docs.fld"}) {
        // Names are built from server and user, and the folder's space is written as %20. The
        // emptiness check comes first because an empty string would pass the password searches.
        const std::string data = kel_test::ReadFile(File(n));
        ASSERT_FALSE(data.empty()) << n;
        EXPECT_EQ(data.find("rootpw"), std::string::npos) << n;
        EXPECT_EQ(data.find("ROOTPW"), std::string::npos) << n;
        struct stat st {};
        ASSERT_EQ(stat(File(n).c_str(), &st), 0);
        // The state files may be read and written by their owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    }
    NewRequest("ADMIN", "rootpw");
    CsvFolder* back = nullptr;
    EXPECT_EQ(CS_RestoreState(&cfg_, &ses_, &back, false), 0);
    ASSERT_NE(ses_.csv.pServer, nullptr);
    ASSERT_NE(back, nullptr);
    // The saved folder must count as open in the new session, not merely be listed.
    EXPECT_EQ(CsServerOf(ses_.csv.pServer)->NumOpenFolders, 1);
    // A catalog query shows that the restored handle really works.
    EXPECT_EQ(CsvFolderQueryByName(ses_.csv.pServer, const_cast<char*>("Tax Docs")).RC, CSV_RC_OKAY);
    auto* f = static_cast<_CommonServerInternalFolder*>(back->Reserved);
    // The test releases the restored hit information itself and clears both ends of the list, so
    // that the logoff finds no pointer to freed memory.
    free(f->pHitInfoFirst);
    f->pHitInfoFirst = f->pHitInfoLast = nullptr;
    EndRequest();
}

// One saved state is restored under many conditions. Result 0 gives session and folder, 2 gives no
// folder, and 3 means no session, so the caller has to log on again.
TEST_F(KelWWWSessionState, RestoreRules) {
    CsvFolder* cf = LogonAndOpen();
    ASSERT_NE(cf, nullptr);
    ASSERT_TRUE(CS_SaveState(&cfg_, &ses_, 3, cf));
    EndRequest();
    // Keep all three files in memory, since the cases damage or delete them on disk.
    const std::string srv = kel_test::ReadFile(File("LOCALARCH0_ADMIN.srv"));
    const std::string fnm = kel_test::ReadFile(File("LOCALARCH0_ADMIN.fnm"));
    const std::string fld = kel_test::ReadFile(File("LOCALARCH0_ADMIN_Tax%20Docs.fld"));
    // Run before each case, so that no case sees the damage of an earlier one.
    auto restore_files = [&] {
        kel_test::WriteFile(File("LOCALARCH0_ADMIN.srv"), srv);
        kel_test::WriteFile(File("LOCALARCH0_ADMIN.fnm"), fnm);
        kel_test::WriteFile(File("LOCALARCH0_ADMIN_Tax%20Docs.fld"), fld);
    };
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        bool from_url;
        const char* cache_ids;
        std::function<void()> change;
        int want;
    };
    // Moves a file's time back relative to its present value, with access and modification time
    // set alike.
    auto age = [&](const char* name, int seconds) {
        struct stat st {};
        stat(File(name).c_str(), &st);
        struct timespec ts[2] = {{st.st_mtime - seconds, 0}, {st.st_mtime - seconds, 0}};
        utimensat(AT_FDCWD, File(name).c_str(), ts, 0);
    };
    // Flips one bit at a distance from the end. The length stays the same, so only a check of the
    // content can notice it.
    auto flip = [&](const char* name, size_t from_end) {
        std::string d = kel_test::ReadFile(File(name));
        d[d.size() - from_end] ^= 1;
        kel_test::WriteFile(File(name), d);
    };
    // With a password from the request, the user must be in CacheUserIDs: admin matches ADMIN, but
    // ADMINX does not, so a shared beginning is not enough, and an empty list refuses. Damage to
    // the folder file costs only the folder (2), while damage to the session file or the folder
    // list costs the whole session (3).
    const Case cases[] = {
        {"all restored", "ADMIN", "rootpw", false, "", [] {}, 0},
        {"wrong password", "ADMIN", "other", false, "", [] {}, 3},
        {"password from the request, empty CacheUserIDs", "ADMIN", "rootpw", true, "", [] {}, 3},
        {"password from the request, user listed case-blind", "ADMIN", "rootpw", true, "BOB,admin", [] {}, 0},
        {"password from the request, user not listed", "ADMIN", "rootpw", true, "BOB,ADMINX", [] {}, 3},
        {"folder older than the session", "ADMIN", "rootpw", false, "",
         [&] { age("LOCALARCH0_ADMIN_Tax%20Docs.fld", 60); }, 2},
        {"folder image changed", "ADMIN", "rootpw", false, "",
         [&] { flip("LOCALARCH0_ADMIN_Tax%20Docs.fld", 40); }, 2},
        {"no folder file", "ADMIN", "rootpw", false, "",
         [&] { unlink(File("LOCALARCH0_ADMIN_Tax%20Docs.fld").c_str()); }, 2},
        {"no folder list", "ADMIN", "rootpw", false, "",
         [&] { unlink(File("LOCALARCH0_ADMIN.fnm").c_str()); }, 3},
        {"folder list cut", "ADMIN", "rootpw", false, "",
         [&] { kel_test::WriteFile(File("LOCALARCH0_ADMIN.fnm"), fnm.substr(0, fnm.size() - 3)); }, 3},
        {"session image cut", "ADMIN", "rootpw", false, "",
         [&] { kel_test::WriteFile(File("LOCALARCH0_ADMIN.srv"), srv.substr(0, srv.size() / 2)); }, 3},
        {"no session file", "ADMIN", "rootpw", false, "",
         [&] { unlink(File("LOCALARCH0_ADMIN.srv").c_str()); }, 3},
        {"another user's files under this user's names", "CLERK", "rootpw", false, "",
         [&] {
             // The names now fit CLERK but the contents are still ADMIN's, so the restore has to
             // look beyond the file name.
             kel_test::WriteFile(File("LOCALARCH0_CLERK.srv"), srv);
             kel_test::WriteFile(File("LOCALARCH0_CLERK.fnm"), fnm);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore_files();
        age("LOCALARCH0_ADMIN.srv", 5);  // the session was written before its folder
        // The change comes after the ageing. In the old-folder case the session file is 5 seconds
        // back and the folder file 60, which makes the folder about 55 seconds older.
        c.change();
        NewRequest(c.user, c.password);
        snprintf(cfg_.szUserIDCacheList, sizeof cfg_.szUserIDCacheList, "%s", c.cache_ids);
        CsvFolder* back = nullptr;
        EXPECT_EQ(CS_RestoreState(&cfg_, &ses_, &back, c.from_url), c.want);
        // For result 3 both the pointer and the global list are checked, because a handle could be
        // dropped from SESSION and still remain in the list.
        if (c.want == 3) {
            EXPECT_EQ(ses_.csv.pServer, nullptr);
            EXPECT_EQ(NumSessions(), 0) << "a refused session leaves no handle behind";
        }
        // Only a full restore hands out a folder; with result 2 the pointer must stay null.
        EXPECT_EQ(back != nullptr, c.want == 0);
        if (back != nullptr) {
            auto* f = static_cast<_CommonServerInternalFolder*>(back->Reserved);
            free(f->pHitInfoFirst);
            f->pHitInfoFirst = f->pHitInfoLast = nullptr;
        }
        // Needed in each turn: the next NewRequest would otherwise lose the handle and upset the
        // count of sessions.
        EndRequest();
    }
}

// A failed save must return false and name the file and the system error in the reply.
TEST_F(KelWWWSessionState, UnwritableCacheShowsTheFileAndErrno) {
    CsvFolder* cf = LogonAndOpen();
    ASSERT_NE(cf, nullptr);
    // Redirected only after the logon, to a directory that does not exist, so that just the save
    // fails.
    snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s/missing", cache_.c_str());
    EXPECT_FALSE(CS_SaveState(&cfg_, &ses_, 3, cf));
    const std::string body = Body();
    EXPECT_NE(body.find("LOCALARCH0_ADMIN.srv"), std::string::npos) << body;
    EXPECT_NE(body.find("errno: "), std::string::npos) << body;
    // The session file is written first, and its failure ends the save. The folder list is
    // therefore neither tried nor reported.
    EXPECT_EQ(body.find(".fnm"), std::string::npos) << "later files are not written";
    EndRequest();
}

// Saves and restores an open document with both settings of the large object flag. The hit and the
// document are built by hand, so no stored document has to be fetched.
TEST_F(KelWWWSessionState, OpenDocumentFile) {
    ASSERT_NE(LogonAndOpen(), nullptr);
    _CommonServerInternalServer* s = CsServerOf(ses_.csv.pServer);
    // A hit of a group without fields and the open document of it.
    ZabApplGroup grp{};
    // These objects live on the stack and must outlast each restore below, which receives the hit
    // that points to them.
    ZabAppl appl{};
    std::strcpy(appl.name, "Monthly");
    ZabDocHandle handle{};
    std::strcpy(handle.name, "OBJ1$A1");
    ZabDoc zdoc{};
    zdoc.handle = &handle;
    _CommonServerInternalHit hit{};
    // The library gets only the user part of the hit and finds the internal one through Reserved,
    // so the link must point back to the structure itself.
    hit.UserHit.Reserved = &hit;
    hit.pApplGroup = &grp;
    hit.pAppl = &appl;
    hit.pADoc = &zdoc;
    // This document is never entered in the session's list, so the test frees it at the end.
    auto* d = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
    d->UserDoc.Reserved = d;
    // A recognisable value that must come back from the file.
    d->UserDoc.NumSegments = 3;
    d->DocHandle = handle;
    d->pServer = s;
    // Both turns use the same file name, so the second save also replaces the cut file that the
    // first turn left.
    for (bool lo : {false, true}) {
        SCOPED_TRACE(lo);
        ASSERT_TRUE(CS_SaveCsvDocument(&cfg_, &ses_, lo, "Statement 1", &d->UserDoc));
        const std::string file = File("LOCALARCH0_ADMIN_Statement%201.idoc");
        const std::string data = kel_test::ReadFile(file);
        ASSERT_FALSE(data.empty());
        CsvDoc* back = nullptr;
        ASSERT_TRUE(CS_RestoreCsvDocument(&cfg_, &ses_, lo, "Statement 1", nullptr, &hit.UserHit, &back));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->NumSegments, 3);
        // The restored document is discarded before the refusals are tried, so the count checked
        // below covers them as well.
        CsvDiscardRestoredDoc(back);
        // Asked with the other setting, or cut: not restorable.
        CsvDoc* other = nullptr;
        // The file records the setting it was written with; asking with the opposite one is
        // refused and leaves the result null.
        EXPECT_FALSE(CS_RestoreCsvDocument(&cfg_, &ses_, !lo, "Statement 1", nullptr, &hit.UserHit, &other));
        EXPECT_EQ(other, nullptr);
        // A single missing byte at the end is enough for a refusal.
        kel_test::WriteFile(file, data.substr(0, data.size() - 1));
        EXPECT_FALSE(CS_RestoreCsvDocument(&cfg_, &ses_, lo, "Statement 1", nullptr, &hit.UserHit, &other));
        // Neither the discarded document nor the refused restores may remain counted in the
        // session.
        EXPECT_EQ(s->NumDocs, 0);
    }
    CsvDoc* none = nullptr;
    EXPECT_FALSE(CS_RestoreCsvDocument(&cfg_, &ses_, false, "Missing", nullptr, &hit.UserHit, &none));
    free(d);
    // The storage sets and user views hang on the session, so they are released while its handle
    // is still valid, before EndRequest logs off.
    CsFreeRestoredStorageSets(ses_.csv.pServer);
    DestroyUserViews(s);
    EndRequest();
}

}  // namespace
