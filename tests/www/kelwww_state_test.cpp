// Names of the state and cache files and the document cache: the name table with hostile parts, the
// false cases, caching off, .asc against .doc, per-user documents beside shared resources, and the
// removal of a session's state files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "kelcsv.h"
#include "kelwww_util_testenv.h"

// The hit queries of the client services: a test hit carries its resource id in ReservedLong and
// its application group id in pUserData's first word; the compression letters are fixed.
extern "C" void CsvGetApplGroupAndApplIds(CsvHit* pCsvHit, unsigned long* pApplGroupId,
                                          unsigned long* pApplId) {
    *pApplGroupId = *static_cast<unsigned long*>(pCsvHit->pUserData);
    *pApplId = 1;
}
extern "C" void CsvGetRidForHit(CsvHit* pCsvHit, unsigned long* pRid) {
    *pRid = static_cast<unsigned long>(pCsvHit->ReservedLong);
}
// The two letters differ, so a restore that swapped the document and resource compression would
// fail the checks for 'D' and 'R'. Either out pointer may be null and is then skipped.
extern "C" void CsvGetCompressionTypesForHit(CsvServer* /*pCsvServer*/, CsvHit* /*pCsvHit*/, char* pResComp,
                                             char* pDocComp) {
    if (pResComp != nullptr) *pResComp = 'R';
    if (pDocComp != nullptr) *pDocComp = 'D';
}

namespace {

// Every test starts with an empty temporary directory as its cache, caching switched on and JOE
// logged on to arch1, port 1445. The name builders write into the shared buffer name, and Base
// reads the result back from there, so a builder has to run before Base(true).
class KelWWWStateTest : public ::testing::Test {
  protected:
    kel_test::TempDir dir{"kelwwwstate"};
    CONFIG cfg{};
    // Value initialisation leaves the folder empty and bAscii at 0; a test that needs either one
    // sets it itself.
    SESSION ses{};
    char name[KELWWW_PATH_SIZE];

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        snprintf(cfg.szCacheDir, sizeof cfg.szCacheDir, "%s", dir.path().c_str());
        snprintf(cfg.szCgiLockFile, sizeof cfg.szCgiLockFile, "%s", (dir / "kelwww.lck").c_str());
        // The shift gives 104857600, far above the 70000 bytes of the largest document saved in
        // these tests.
        cfg.ulCacheSize = 100ull << 20;
        cfg.iCacheMax = 80;
        cfg.iCacheMin = 40;
        cfg.bDocCaching = 1;
        cfg.thread_mutex = ZabOS_CreateMutex();
        ASSERT_NE(cfg.thread_mutex, nullptr);
        Who("arch1", 1445, "JOE");
    }
    void TearDown() override { ZabOS_DestroyMutex(cfg.thread_mutex); }

    // Changes only the three logon fields. The folder and bAscii keep their values, so a test that
    // switches users carries those over.
    void Who(const char* server, int32_t port, const char* user) {
        snprintf(ses.szServer, sizeof ses.szServer, "%s", server);
        ses.iPort = port;
        snprintf(ses.szUser, sizeof ses.szUser, "%s", user);
    }
    // The name the builder wrote, without the cache directory; "<false>" when it returned false.
    std::string Base(bool ok) {
        // On failure the buffer may still hold the name of an earlier case, so it is not read at
        // all.
        if (!ok) return "<false>";
        const std::string full = name, prefix = dir.path() + "/";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. A path elsewhere turns into a text that equals no expected name, so an
        // escape from the cache directory shows up in the failure message.
        if (full.rfind(prefix, 0) != 0) return "<outside: " + full + ">";
        return full.substr(prefix.size());
    }
    // The sorted set makes comparisons independent of the order in which the directory lists its
    // entries. The lock file lives in the same directory and is taken out, whether or not it has
    // been created yet.
    std::set<std::string> Names() const {
        std::set<std::string> s;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) s.insert(e.path().filename());
        s.erase("kelwww.lck");
        return s;
    }
};

// Runs each row through the builder chosen by its which field, then checks the limit at which a
// long name is replaced by a digest.
TEST_F(KelWWWStateTest, NameTable) {
    // With the 14 bytes of "arch11445_JOE_" and the 4 of ".doc" this id makes a name of 418 bytes,
    // well over the limit of 255.
    const std::string long_id(400, 'd');
    struct Case {
        const char* server;
        int32_t port;
        const char* user;
        const char* folder;
        int which;  // 0 srv, 1 fnm, 2 fld, 3 doc, 4 idx, 5 res 5-7, 6 idoc
        const char* docid;
        std::string want;
    } cases[] = {
        {"arch1", 1445, "JOE", "", 0, nullptr, "arch11445_JOE.srv"},
        {"arch1", 1445, "JOE", "", 1, nullptr, "arch11445_JOE.fnm"},
        {"arch1", 1445, "JOE", "Tax Docs", 2, nullptr, "arch11445_JOE_Tax%20Docs.fld"},
        {"arch1", 1445, "JOE", "", 3, "4711.AB", "arch11445_JOE_4711.AB.doc"},
        {"arch1", 1445, "JOE", "", 4, "4711.AB", "arch11445_JOE_4711.AB.idx"},
        {"arch1", 1445, "JOE", "", 5, nullptr, "arch11445_5-7.res"},
        {"arch1", 1445, "JOE", "", 6, "Letter 1", "arch11445_JOE_Letter%201.idoc"},
        // Nothing from the request reaches the path as a separator or a step up.
        {"arch1", 1445, "../../x", "", 0, nullptr, "arch11445_..%2F..%2Fx.srv"},
        {"a/b", 1445, "JOE", "", 1, nullptr, "a%2Fb1445_JOE.fnm"},
        {"a/b", 1445, "JOE", "", 5, nullptr, "a%2Fb1445_5-7.res"},
        {"arch1", 1445, "JOE", "../etc", 2, nullptr, "arch11445_JOE_..%2Fetc.fld"},
        {"arch1", 1445, "JOE", "", 3, "../../../tmp/x", "arch11445_JOE_..%2F..%2F..%2Ftmp%2Fx.doc"},
        // The separator is escaped inside a part, so user A_B and user A with folder B differ.
        {"arch1", 1445, "A_B", "", 0, nullptr, "arch11445_A%5FB.srv"},
        {"arch1", 1445, "A", "B", 2, nullptr, "arch11445_A_B.fld"},
        {"arch1", 1445, "A_B", "C", 2, nullptr, "arch11445_A%5FB_C.fld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Who(c.server, c.port, c.user);
        // Set for every row, also when empty, so that the folder of the row before does not leak
        // into this one.
        snprintf(ses.szFolder, sizeof ses.szFolder, "%s", c.folder);
        bool ok = false;
        switch (c.which) {
            case 0:
                ok = Util_GetServerFilename(&cfg, &ses, name);
                break;
            case 1:
                ok = Util_GetFoldernamesFilename(&cfg, &ses, name);
                break;
            case 2:
                ok = Util_GetFolderFilename(&cfg, &ses, name);
                break;
            case 3:
                ok = Util_GetDocCacheFilename(&cfg, &ses, c.docid, "doc", name);
                break;
            case 4:
                ok = Util_GetEmailIdxCacheFilename(&cfg, &ses, c.docid, name);
                break;
            case 5:
                // The ids 5 and 7 appear in the name as "5-7". The user does not appear, which is
                // what lets users of one server share the file.
                ok = Util_GetResCacheFilename(&cfg, &ses, 5, 7, name);
                break;
            case 6:
                // The same builder as for "doc": the extension is just a parameter, and the id is
                // escaped the same way.
                ok = Util_GetDocCacheFilename(&cfg, &ses, c.docid, "idoc", name);
                break;
        }
        EXPECT_EQ(Base(ok), c.want);
    }
    // A name over 255 bytes: the hex SHA-256 of its base, with its extension (checked against
    // Python's hashlib).
    Who("arch1", 1445, "JOE");
    ASSERT_TRUE(Util_GetDocCacheFilename(&cfg, &ses, long_id.c_str(), "doc", name));
    const std::string base = "arch11445_JOE_" + long_id;
    // The base goes to Python as one line of hex, so no byte of it can be altered by quoting or
    // line handling. The digest covers the base without its extension.
    const std::string digest = kelwww_test::Python(
        "import sys, hashlib\n"
        "for l in sys.stdin: print(hashlib.sha256(bytes.fromhex(l.strip())).hexdigest())\n",
        kelwww_test::Hex(base) + "\n");
    // 64 hex digits and the newline that print adds; the newline is cut off again before the
    // comparison.
    ASSERT_EQ(digest.size(), 65u) << digest;
    EXPECT_EQ(Base(true), digest.substr(0, 64) + ".doc");
    // Exactly 255 bytes stays as it is.
    const std::string fits(255 - strlen("arch11445_JOE_.doc"), 'f');
    // Prefix and extension take 18 bytes, so the id is 237 bytes long and the name lands exactly
    // on the limit.
    ASSERT_TRUE(Util_GetDocCacheFilename(&cfg, &ses, fits.c_str(), "doc", name));
    EXPECT_EQ(Base(true), "arch11445_JOE_" + fits + ".doc");
}

// Each row leaves out one part of the session and states which builders must then return false. A
// refusal must also leave the caller's buffer alone, and missing ids, missing buffers and an
// overlong path are refused too.
TEST_F(KelWWWStateTest, BuildersRefuseAndWriteNothing) {
    struct Case {
        const char* what;
        const char* server;
        const char* user;
        const char* folder;
        bool srv, fnm, fld, doc, idx, res;
    } cases[] = {
        {"all set", "arch1", "JOE", "F", true, true, true, true, true, true},
        {"no server", "", "JOE", "F", false, false, false, false, false, false},
        {"no user", "arch1", "", "F", false, false, false, false, false, true},
        {"no folder", "arch1", "JOE", "", true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Who(c.server, 1445, c.user);
        snprintf(ses.szFolder, sizeof ses.szFolder, "%s", c.folder);
        // Fills the buffer with 'Z' before the call, so a first byte that is still 'Z' after a
        // refusal shows that no name was begun. On success only the return value is checked here;
        // NameTable covers the text.
        auto check = [&](const char* which, auto call, bool want) {
            memset(name, 'Z', sizeof name);
            const bool ok = call();
            EXPECT_EQ(ok, want) << which;
            if (!ok) {
                EXPECT_EQ(name[0], 'Z') << which << ": nothing written";
            }
        };
        check(
            "srv", [&] { return Util_GetServerFilename(&cfg, &ses, name); }, c.srv);
        check(
            "fnm", [&] { return Util_GetFoldernamesFilename(&cfg, &ses, name); }, c.fnm);
        // The one builder that needs a folder, so it alone fails in the "no folder" row.
        check(
            "fld", [&] { return Util_GetFolderFilename(&cfg, &ses, name); }, c.fld);
        check(
            "doc", [&] { return Util_GetDocCacheFilename(&cfg, &ses, "id", "doc", name); }, c.doc);
        check(
            "idx", [&] { return Util_GetEmailIdxCacheFilename(&cfg, &ses, "id", name); }, c.idx);
        // Resource names hold no user, so this call still succeeds in the "no user" row and fails
        // only without a server.
        check(
            "res", [&] { return Util_GetResCacheFilename(&cfg, &ses, 1, 2, name); }, c.res);
        // The resource call above has filled the buffer in the rows where it succeeded, so the
        // marker has to be set again.
        memset(name, 'Z', sizeof name);
        EXPECT_FALSE(Util_GetDocCacheFilename(&cfg, &ses, nullptr, "doc", name));
        EXPECT_FALSE(Util_GetEmailIdxCacheFilename(&cfg, &ses, nullptr, name));
        EXPECT_EQ(name[0], 'Z');
        EXPECT_FALSE(Util_GetServerFilename(&cfg, &ses, nullptr));
        EXPECT_FALSE(Util_GetResCacheFilename(&cfg, &ses, 1, 2, nullptr));
    }
    // A path that does not fit the name buffer.
    Who("arch1", 1445, "JOE");
    // The directory alone takes 4090 bytes, and "/arch11445_JOE.srv" adds 18 more, 4108 in all.
    // szCacheDir itself must have room for 4091 bytes, including the terminator.
    memset(cfg.szCacheDir, 'c', 4090);
    cfg.szCacheDir[4090] = '\0';
    memset(name, 'Z', sizeof name);
    EXPECT_FALSE(Util_GetServerFilename(&cfg, &ses, name));
    EXPECT_EQ(name[0], 'Z');
}

TEST_F(KelWWWStateTest, DocumentCacheKeepsDocumentsPerUserAndResourcesShared) {
    unsigned long agid = 5;
    // The hit holds only a pointer to agid, so agid must outlive it. Group 5 and resource id 7
    // lead to the file name "5-7.res".
    CsvHit hit{&agid, nullptr, 7};
    // The explicit length keeps the zero byte inside the document: 8 + 1 + 4 = 13 bytes. Code that
    // treated the data as a C string would lose the last five.
    const std::string doc = std::string("document\0data", 13), res = "resource group";
    CS_SaveCacheFiles(&cfg, &ses, "4711", &hit, doc.data(), static_cast<uint32_t>(doc.size()), res.data(),
                      static_cast<uint32_t>(res.size()));
    EXPECT_EQ(Names(), (std::set<std::string>{"arch11445_JOE_4711.doc", "arch11445_5-7.res"}));

    char *pDoc = nullptr, *pRes = nullptr;
    // Starting at 9 instead of 0 shows that the restore really sets the sizes.
    uint32_t dsize = 9, rsize = 9;
    char dcomp = 0, rcomp = 0;
    ASSERT_TRUE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, &pRes, &rsize,
                                     &rcomp));
    ASSERT_NE(pDoc, nullptr);
    ASSERT_NE(pRes, nullptr);
    EXPECT_EQ(std::string(pDoc, dsize), doc);
    EXPECT_EQ(std::string(pRes, rsize), res);
    EXPECT_EQ(dcomp, 'D');
    EXPECT_EQ(rcomp, 'R');
    // The restored buffers belong to the caller, who releases them with free.
    free(pDoc);
    free(pRes);

    // Another user of the same server gets the shared resource but never JOE's document.
    Who("arch1", 1445, "ANN");
    // Finding the resource alone is enough for a true result, so callers have to test each pointer
    // before using it. pDoc still holds the freed address from above, so the null check below
    // proves that a miss resets it.
    ASSERT_TRUE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, &pRes, &rsize,
                                     &rcomp));
    EXPECT_EQ(pDoc, nullptr);
    EXPECT_EQ(dsize, 0u);
    ASSERT_NE(pRes, nullptr);
    free(pRes);
    // Without the caller asking, with bAscii, or for a hit without a resource id: no resource.
    Who("arch1", 1445, "JOE");
    ASSERT_TRUE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, nullptr,
                                     nullptr, &rcomp));
    free(pDoc);
    ses.bAscii = 1;
    EXPECT_FALSE(
        CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, &pRes, &rsize, &rcomp))
        << "the .doc is not the .asc, and no resource goes with an ascii request";
    // Before this call pRes held a freed address and rsize was 14, so both checks show that the
    // outputs are cleared even when nothing is found.
    EXPECT_EQ(pRes, nullptr);
    EXPECT_EQ(rsize, 0u);
    // With bAscii the data go to the .asc file and come back from it.
    CS_SaveCacheFiles(&cfg, &ses, "4711", &hit, "text", 4, nullptr, 0);
    EXPECT_TRUE(Names().count("arch11445_JOE_4711.asc"));
    // True again, this time for the document alone, although the hit does have a resource id.
    ASSERT_TRUE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, &pRes, &rsize,
                                     &rcomp));
    EXPECT_EQ(std::string(pDoc, dsize), "text");
    free(pDoc);
    ses.bAscii = 0;
    CsvHit norid{&agid, nullptr, 0};
    // Resource bytes are passed on purpose: it is the resource id of 0 that must keep them from
    // being stored.
    CS_SaveCacheFiles(&cfg, &ses, "4712", &norid, "d", 1, "r", 1);
    EXPECT_TRUE(Names().count("arch11445_JOE_4712.doc"));
    EXPECT_FALSE(Names().count("arch11445_5-0.res")) << "a hit without a resource group keeps none";
}

TEST_F(KelWWWStateTest, TruncatedOrGarbledCacheFileComesBackAtItsOwnLength) {
    unsigned long agid = 5;
    CsvHit hit{&agid, nullptr, 7};
    std::string doc(70000, '\0');
    uint32_t x = 7;
    // A fixed generator fills the document, taking the top byte of each 32-bit state. The unsigned
    // arithmetic wraps in a defined way, so every run gets the same bytes, and shifted or repeated
    // blocks would not compare equal.
    for (char& c : doc) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    CS_SaveCacheFiles(&cfg, &ses, "4711", &hit, doc.data(), static_cast<uint32_t>(doc.size()), nullptr, 0);
    const std::string f = dir / "arch11445_JOE_4711.doc";
    // The lengths must fall from step to step, because truncate would pad a shorter file with zero
    // bytes and the content would no longer be a prefix of the document.
    for (size_t len : {size_t{65537}, size_t{1}, size_t{0}}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(truncate(f.c_str(), static_cast<off_t>(len)), 0);
        char* p = nullptr;
        uint32_t size = 99;
        char comp = 0;
        EXPECT_TRUE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &p, &size, &comp, nullptr,
                                         nullptr, nullptr));
        // An empty file is still a hit: the pointer is not null and the size is 0, whereas a miss
        // gives a null pointer.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, size), doc.substr(0, len));
        free(p);
    }
}

TEST_F(KelWWWStateTest, CachingOffWritesAndReadsNothing) {
    unsigned long agid = 5;
    CsvHit hit{&agid, nullptr, 7};
    CS_SaveCacheFiles(&cfg, &ses, "4711", &hit, "d", 1, "r", 1);
    CS_SaveEmailIndexes(&cfg, &ses, "4711", "i", 1);
    const std::set<std::string> saved = Names();
    // The document, the shared resource and the index file. They must exist before caching goes
    // off, or the failed restores below would prove nothing.
    ASSERT_EQ(saved.size(), 3u);
    cfg.bDocCaching = 0;
    // Uses a new document id, so a file written in spite of the switch would add a name to the
    // set.
    CS_SaveCacheFiles(&cfg, &ses, "4712", &hit, "d", 1, "r", 1);
    CS_SaveEmailIndexes(&cfg, &ses, "4712", "i", 1);
    EXPECT_EQ(Names(), saved);
    // The address 1 is only a marker that is not null and is never dereferenced; it shows that the
    // restores reset the pointers.
    char *pDoc = reinterpret_cast<char*>(1), *pRes = reinterpret_cast<char*>(1),
         *pIdx = reinterpret_cast<char*>(1);
    uint32_t dsize = 9, rsize = 9;
    unsigned long isize = 9;
    char dcomp = 0, rcomp = 0;
    EXPECT_FALSE(CS_RestoreCacheFiles(&cfg, &ses, "4711", nullptr, &hit, &pDoc, &dsize, &dcomp, &pRes, &rsize,
                                      &rcomp));
    EXPECT_FALSE(CS_RestoreEmailIndexes(&cfg, &ses, "4711", &pIdx, &isize));
    EXPECT_EQ(pDoc, nullptr);
    EXPECT_EQ(pRes, nullptr);
    EXPECT_EQ(pIdx, nullptr);
    // Untouched sizes would add up to 27.
    EXPECT_EQ(dsize + rsize + isize, 0u);
}

TEST_F(KelWWWStateTest, EmailIndexesRoundTripAndMissAsZero) {
    const std::string idx = std::string("\x01\x00\x02\xFF", 4);
    CS_SaveEmailIndexes(&cfg, &ses, "m1", idx.data(), 4);
    // Null data must create no file, even with a size of 4; the restore of "m2" below therefore
    // misses.
    CS_SaveEmailIndexes(&cfg, &ses, "m2", nullptr, 4);
    EXPECT_EQ(Names(), (std::set<std::string>{"arch11445_JOE_m1.idx"}));
    char* p = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(CS_RestoreEmailIndexes(&cfg, &ses, "m1", &p, &size));
    EXPECT_EQ(std::string(p, size), idx);
    free(p);
    EXPECT_FALSE(CS_RestoreEmailIndexes(&cfg, &ses, "m2", &p, &size));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 0u);
    // Index files carry the user in their name, so ANN cannot get at JOE's.
    Who("arch1", 1445, "ANN");
    EXPECT_FALSE(CS_RestoreEmailIndexes(&cfg, &ses, "m1", &p, &size));
}

TEST_F(KelWWWStateTest, RemoveCacheFilesTakesTheStateFilesInOrder) {
    snprintf(ses.szFolder, sizeof ses.szFolder, "%s", "Tax Docs");
    // Only the first three belong to the state of this session. The other folder's list, the
    // document and the resource must survive the removal.
    for (const char* n : {"arch11445_JOE.srv", "arch11445_JOE.fnm", "arch11445_JOE_Tax%20Docs.fld",
                          "arch11445_JOE_Other.fld", "arch11445_JOE_1.doc", "arch11445_1-2.res"})
        kel_test::WriteFile(dir / n, "x");
    EXPECT_TRUE(CS_RemoveCacheFiles(&cfg, &ses));
    EXPECT_EQ(Names(),
              (std::set<std::string>{"arch11445_JOE_Other.fld", "arch11445_JOE_1.doc", "arch11445_1-2.res"}));
    // No .srv: nothing further is removed.
    kel_test::WriteFile(dir / "arch11445_JOE.fnm", "x");
    // The first call has already taken the .srv file, so this one stops there and leaves the new
    // .fnm in place.
    EXPECT_FALSE(CS_RemoveCacheFiles(&cfg, &ses));
    EXPECT_TRUE(Names().count("arch11445_JOE.fnm"));
    // Without a folder the two logon files are all.
    ses.szFolder[0] = '\0';
    // The .fnm from the step before is still there, so both logon files exist again.
    kel_test::WriteFile(dir / "arch11445_JOE.srv", "x");
    EXPECT_TRUE(CS_RemoveCacheFiles(&cfg, &ses));
    EXPECT_FALSE(Names().count("arch11445_JOE.fnm"));
    // Without a user no state file name can be built, as BuildersRefuseAndWriteNothing shows.
    ses.szUser[0] = '\0';
    EXPECT_FALSE(CS_RemoveCacheFiles(&cfg, &ses));
}

}  // namespace
