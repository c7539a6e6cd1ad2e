// The cache object store: object paths, whole-file stores that keep the old copy on failure, bounded
// reads, deletes, refused names and the choice of the cache root.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kelcfg.h"
#include "keldbstore_testutil.h"

namespace {

using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;
using keldbstore_test::Messages;

// No section of the instance file has this name, so the root comes from DIRECTORY.
constexpr const char* kNoSection = "KELCACHETEST_NONE";

// Each test gets its own directory, server and opened cache. Members are built in declaration
// order before SetUp runs, then SetUp starts the cache and opens the init handle that Store and
// Read pass on. TearDown undoes this in reverse, and it also runs when an ASSERT in SetUp fails,
// so it can meet handles that are still zero.
class Cache : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mask strips only the bits for others, so the 0660 and 0750 expected by the mode test
        // pass through it. A mask such as 022 would turn a file created as 0660 into 0640.
        oldMask = umask(007);
        // Only the first DIRECTORY entry is created; vol2 is just named in the list.
        std::filesystem::create_directories(root);
        // Messages are collected from before startup, so a failure there is recorded too.
        msgs.Attach(srvr.get());
        ASSERT_EQ(ZabCACHE_Startup(srvr.get(), &startup, kNoSection), ZABSM_OKAY);
        ASSERT_EQ(ZabCACHE_Init(srvr.get(), &startup, &init), ZABSM_OKAY);
    }
    // The init handle goes before the startup handle it was opened from. In HandlesAndStubs the
    // test has already called Term, so this call finds a null cacheHndl.
    void TearDown() override {
        ZabCACHE_Term(srvr.get(), &init);
        ZabCACHE_Shutdown(srvr.get(), &startup);
        umask(oldMask);
    }
    // The length is passed explicitly, so data with NUL bytes is stored in full.
    ZabSM Store(const char* group, const char* name, const std::string& data) {
        return ZabCACHE_Store(srvr.get(), &init, group, name, data.data(), data.size(), 0, 0, 0, 0, 0);
    }
    // A null buffer with size 0 makes Retrieve allocate one, which is freed here. On input *len is
    // the wanted length, 0 meaning as much as one call gives; on output it is the length
    // delivered. On failure *out keeps its old value.
    ZabSM Read(const char* group, const char* name, unsigned long off, unsigned long* len, std::string* out,
               int* done) {
        char* buf = nullptr;
        ZabSM rc = ZabCACHE_Retrieve(srvr.get(), &init, group, name, nullptr, &buf, 0, off, len, done);
        // The buffer is raw data and may hold NULs, so its length comes from *len and not from a
        // terminator.
        if (buf != nullptr && rc == ZABSM_OKAY) out->assign(buf, *len);
        std::free(buf);
        return rc;
    }

    mode_t oldMask = 0;
    TempDir tmp{"keldbcache"};
    // root is built from tmp, and srvr from both, so these three must stay in this order. tmp
    // comes first and is therefore destroyed after everything that uses its directory.
    std::string root = tmp / "arch";
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(root + "," + (tmp / "vol2"));
    kel_test::ScopedEnv console{"KEL_CONSOLE", (tmp / "console").c_str()};
    Messages msgs;
    ZabSMStartupHandle startup{};
    ZabSMInitHandle init{};
};

// The object's name picks its directory: 1FAA1, with a digit after the letters, lands in RES,
// while 1FAA lands in DOC.
TEST_F(Cache, ObjectsLieByKindWithTheirModes) {
    EXPECT_STREQ(startup.cacheHndl->cacheName, root.c_str()) << "the first DIRECTORY entry";
    ASSERT_EQ(Store("5", "1FAA1", "resource"), ZABSM_OKAY);
    ASSERT_EQ(Store("5", "1FAA", "document"), ZABSM_OKAY);
    EXPECT_EQ(ReadFile(root + "/data/5/RES/1FAA1"), "resource");
    EXPECT_EQ(ReadFile(root + "/data/5/DOC/1FAA"), "document");
    struct stat st;
    ASSERT_EQ(stat((root + "/data/5/DOC/1FAA").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The check starts at /data because root itself was made by SetUp and not by the store.
    for (const char* d : {"/data", "/data/5", "/data/5/DOC", "/data/5/RES"}) {
        ASSERT_EQ(stat((root + d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0750u) << d;
    }
    // A second store replaces the object whole.
    ASSERT_EQ(Store("5", "1FAA", "new"), ZABSM_OKAY);
    // "new" is shorter than "document", so writing over the old bytes without cutting the file
    // would leave "newument".
    EXPECT_EQ(ReadFile(root + "/data/5/DOC/1FAA"), "new");

    // Neither 0 nor 1, so the expectations below hold only if Query really writes the flag.
    int migrate = -1;
    EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, "5", "1FAA", nullptr, 0, 0, &migrate), ZABSM_OKAY);
    EXPECT_EQ(migrate, 1) << "owner-write bit set";
    // 0660 contains the owner-write bit 0200 and gave 1; 0440 does not, so the same object now
    // gives 0.
    chmod((root + "/data/5/DOC/1FAA").c_str(), 0440);
    EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, "5", "1FAA", nullptr, 0, 0, &migrate), ZABSM_OKAY);
    EXPECT_EQ(migrate, 0);
    EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, "5", "2FAA", nullptr, 0, 0, &migrate), ZABSM_NOT_EXIST);
    // A caller that only asks whether the object exists may pass no flag pointer.
    EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, "5", "1FAA", nullptr, 0, 0, nullptr), ZABSM_OKAY);
}

TEST_F(Cache, LargeObjectComesInBoundedPieces) {
    std::string data(1000000, '\0');
    // i * 131 alone repeats after 256 bytes; adding i / 7 breaks that period, so a piece read from
    // a wrong offset does not match by chance. At i = 7 the sum is 917 + 1 = 918, stored as 150.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    ASSERT_EQ(Store("5", "7FAA", data), ZABSM_OKAY);

    unsigned long len = 0;
    int done = -1;
    std::string first, second;
    ASSERT_EQ(Read("5", "7FAA", 0, &len, &first, &done), ZABSM_OKAY);
    // One call delivers at most 524287 bytes when it allocates the buffer. The rest, 1000000 -
    // 524287 = 475713, fits the second call, which then reports done.
    EXPECT_EQ(len, 524287u);
    EXPECT_EQ(done, 0);
    // len must be reset because the first call left 524287 in it. Asking for that many bytes again
    // from offset 524287 would reach 1048574, past the end of the object, and such ranges are
    // refused.
    len = 0;
    ASSERT_EQ(Read("5", "7FAA", 524287, &len, &second, &done), ZABSM_OKAY);
    EXPECT_EQ(len, 475713u);
    EXPECT_EQ(done, 1);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a million bytes.
    EXPECT_TRUE(first + second == data);

    // A caller's buffer bounds the piece to its size.
    char own[1000];
    // A non-null pointer with a size makes Retrieve fill the caller's memory. The pointer must
    // come back unchanged, and it is not freed.
    char* buf = own;
    // 10 + 5000 lies inside the object, so the request is valid; it is cut to the 1000 bytes of
    // the buffer, and done stays 0 because more data follows.
    len = 5000;
    ASSERT_EQ(ZabCACHE_Retrieve(srvr.get(), &init, "5", "7FAA", nullptr, &buf, sizeof own, 10, &len, &done),
              ZABSM_OKAY);
    EXPECT_EQ(buf, own);
    EXPECT_EQ(len, sizeof own);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(std::string(own, sizeof own), data.substr(10, sizeof own));
}

// The object has 120 bytes, and a range is valid while offset plus length is at most 120: 100 + 20
// passes, 100 + 50 does not. Length 0 means up to the end, so offset 120 is a valid empty read,
// whereas 121 fails.
TEST_F(Cache, ReadRangesAndMissingObjects) {
    ASSERT_EQ(Store("5", "3FAA", std::string(120, 'x')), ZABSM_OKAY);
    struct Case {
        // off and len are the request, and got is the length delivered, compared only when rc is
        // ZABSM_OKAY.
        unsigned long off, len;
        ZabSM rc;
        unsigned long got;
        int done;
        const char* why;
    } cases[] = {
        {100, 50, ZABSM_FAILED, 0, 0, "beyond the end"},     {100, 20, ZABSM_OKAY, 20, 1, "up to the end"},
        {0, 0, ZABSM_OKAY, 120, 1, "the whole object"},      {120, 0, ZABSM_OKAY, 0, 1, "nothing left"},
        {121, 0, ZABSM_FAILED, 0, 0, "offset past the end"},
    };
    for (const Case& c : cases) {
        // Each case must produce its own message, so those of earlier cases are dropped first.
        msgs.texts.clear();
        unsigned long len = c.len;
        int done = -1;
        std::string out;
        EXPECT_EQ(Read("5", "3FAA", c.off, &len, &out, &done), c.rc) << c.why;
        // done started at -1 and is checked on failures as well, so a refused range must set it to
        // 0.
        EXPECT_EQ(done, c.done) << c.why;
        if (c.rc == ZABSM_OKAY) {
            EXPECT_EQ(len, c.got) << c.why;
        }
        if (c.rc == ZABSM_FAILED) {
            // The message quotes the request as the caller gave it, so the text is built from
            // c.len and not from len, which the call may have changed.
            EXPECT_TRUE(msgs.Has("Offset " + std::to_string(c.off) + " and length " + std::to_string(c.len) +
                                 " is larger than the size of the file >" + root +
                                 "/data/5/DOC/3FAA< of 120"))
                << c.why;
        }
    }
    msgs.texts.clear();
    unsigned long len = 0;
    int done = -1;
    std::string out;
    // Absence has its own return code, so callers can tell it from a failed read without looking
    // at messages.
    EXPECT_EQ(Read("5", "NONE", 0, &len, &out, &done), ZABSM_NOT_EXIST);
    EXPECT_TRUE(msgs.texts.empty()) << "a missing object is no message";
}

// Null, empty, "." and ".." parts and parts with a slash are refused as group or as name. All four
// operations apply the same rule, so no name can be stored that another operation would refuse.
TEST_F(Cache, NamesThatWouldLeaveTheirDirectoryAreRefused) {
    struct Case {
        const char* group;
        const char* name;
    } cases[] = {
        {"5", nullptr}, {nullptr, "1FAA"}, {"", "1FAA"}, {"5", ""},      {"..", "1FAA"},
        {".", "1FAA"},  {"5", ".."},       {"5", "."},   {"5", "../x1"}, {"a/b", "1FAA"},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so null parts are replaced by a
        // readable text.
        std::string why = std::string(c.group ? c.group : "(null)") + " " + (c.name ? c.name : "(null)");
        EXPECT_EQ(ZabCACHE_Store(srvr.get(), &init, c.group, c.name, "x", 1, 0, 0, 0, 0, 0), ZABSM_FAILED)
            << why;
        // A refused name gives ZABSM_FAILED and not ZABSM_NOT_EXIST, although no such object
        // exists either.
        EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, c.group, c.name, nullptr, 0, 0, nullptr), ZABSM_FAILED)
            << why;
        char* buf = nullptr;
        unsigned long len = 0;
        int done = 0;
        EXPECT_EQ(ZabCACHE_Retrieve(srvr.get(), &init, c.group, c.name, nullptr, &buf, 0, 0, &len, &done),
                  ZABSM_FAILED)
            << why;
        // No buffer is allocated for a refused name, so there is nothing to free.
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, c.group, c.name, nullptr), ZABSM_FAILED) << why;
    }
    // The refusal comes before any directory is made; otherwise an empty data tree would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(root + "/data")) << "nothing was written";
    EXPECT_FALSE(std::filesystem::exists(tmp / "x1"));
    // Room for 63 characters and the terminator. "/data/5/DOC/" takes 12, so a name of 60 gives 72
    // and is refused instead of being cut.
    char part[64];
    EXPECT_EQ(ZabCACHEPri_AssembleName("5", std::string(60, 'N').c_str(), part, sizeof part), ZABSM_FAILED)
        << "longer than 63 characters";
    EXPECT_EQ(ZabCACHEPri_AssembleName("5", "1FAA1", part, sizeof part), ZABSM_OKAY);
    EXPECT_STREQ(part, "/data/5/RES/1FAA1");
}

// A write that fails (here: past the file-size limit) leaves the old copy and no temporary file.
TEST_F(Cache, FailedWriteKeepsTheOldCopy) {
    ASSERT_EQ(Store("5", "4FAA", "old copy"), ZABSM_OKAY);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write beyond the limit returns
    // an error that the store can handle.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. 16 bytes is
    // well below the 4096 of the new data.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ZabSM rc = Store("5", "4FAA", std::string(4096, 'n'));
    // Group 9 has no directories yet, so this store has to make them before its write fails; the
    // first one fails in a directory that already holds an object.
    ZabSM rcNew = Store("9", "4FAA", std::string(4096, 'n'));
    // Limit and handler are restored before any result is checked, because output written by the
    // checks could itself run into the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, ZABSM_FAILED);
    EXPECT_EQ(rcNew, ZABSM_FAILED);
    EXPECT_TRUE(msgs.Has("Unable to write to file >" + root + "/data/5/DOC/4FAA<"));
    EXPECT_EQ(ReadFile(root + "/data/5/DOC/4FAA"), "old copy");
    // A temporary file left beside the object would raise this count to 2.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root + "/data/5/DOC")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
    EXPECT_FALSE(std::filesystem::exists(root + "/data/9")) << "the emptied directories go";
    // Cleaning up after a failure takes only directories that are empty; this one still holds
    // 4FAA.
    EXPECT_TRUE(std::filesystem::exists(root + "/data/5/DOC"));
}

TEST_F(Cache, DeleteRemovesObjectsAndPatterns) {
    for (const char* n : {"1FAA1", "1FAA2", "1FAA", "2FAA"}) ASSERT_EQ(Store("5", n, n), ZABSM_OKAY);
    // 99 is no possible result here, so a count that was not written would show.
    unsigned long num = 99;
    EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, "5", "1FAA1", &num), ZABSM_OKAY);
    EXPECT_EQ(num, 1u);
    EXPECT_FALSE(std::filesystem::exists(root + "/data/5/RES/1FAA1"));
    // The pattern covers both kinds: 1FAA2 lies in RES and 1FAA in DOC. 1FAA1 is already gone and
    // is not counted.
    EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, "5", "1FAA*", &num), ZABSM_OKAY);
    EXPECT_EQ(num, 2u) << "1FAA2 and 1FAA";
    EXPECT_TRUE(std::filesystem::exists(root + "/data/5/DOC/2FAA"));
    // Deleting an absent object succeeds with a count of 0, unlike Query, which returns
    // ZABSM_NOT_EXIST.
    EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, "5", "1FAA", &num), ZABSM_OKAY);
    EXPECT_EQ(num, 0u) << "nothing left to remove";
    // A pattern passes the same name check as a plain name, so the wildcard cannot reach outside
    // the object directories.
    EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, "5", "../*", &num), ZABSM_FAILED);
    // The count pointer is optional.
    EXPECT_EQ(ZabCACHE_Delete(srvr.get(), &init, "5", "*", nullptr), ZABSM_OKAY);
    EXPECT_FALSE(std::filesystem::exists(root + "/data/5/DOC/2FAA"));
}

TEST_F(Cache, HandlesAndStubs) {
    // A zeroed startup handle stands for a cache that was not started. Init must leave cacheHndl
    // null, and a store through such a handle has to fail instead of following the null pointer.
    ZabSMStartupHandle none{};
    ZabSMInitHandle other{};
    EXPECT_EQ(ZabCACHE_Init(srvr.get(), &none, &other), ZABSM_FAILED) << "cache not started";
    EXPECT_EQ(other.cacheHndl, nullptr);
    EXPECT_EQ(ZabCACHE_Store(srvr.get(), &other, "5", "1FAA", "x", 1, 0, 0, 0, 0, 0), ZABSM_FAILED);
    // From here to Validate and Statistics the handle is a started and opened one, so the failures
    // come from the operations themselves and not from the handle.
    EXPECT_EQ(
        ZabCACHE_StoreAppend(srvr.get(), &init, "5", "1FAA", nullptr, nullptr, nullptr, nullptr, nullptr),
        ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_StoreAppendCommit(srvr.get(), &init, "x", 1), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_Expire(srvr.get(), &init, 0, 0, 0, nullptr, nullptr, nullptr), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_ExpireCommit(srvr.get(), &init), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_Migrate(srvr.get(), &init, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_MigrateCommit(srvr.get(), &init, "5", "1FAA", 0, 0, 0, 1), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_Validate(srvr.get(), &init, nullptr), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_ValidateFailed(srvr.get(), &init, "5"), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_Statistics(srvr.get(), &init, 0, 0), ZABSM_FAILED);
    EXPECT_EQ(ZabCACHE_Term(srvr.get(), &init), ZABSM_OKAY);
    EXPECT_EQ(init.cacheHndl, nullptr);
}

// The root, whichever setting gives it, is the one that store, query and retrieve all use.
TEST(CacheRoot, ChosenOnceForEveryOperation) {
    // No fixture is used, because each case below needs its own startup and the settings must be
    // in place before it.
    TempDir tmp("keldbcache");
    kel_test::ScopedEnv console("KEL_CONSOLE", (tmp / "console").c_str());
    char ini[1024];
    ASSERT_GT(KelYB_GetCommandPath(KELYB_KELINI_CFG, ini, sizeof ini), 0);
    // The instance file may lie in a directory that does not exist yet, and the profile writer
    // needs it.
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    // Startup finds this section through the server name it is given: "KELCACHETEST" is looked up
    // with "@SRV@_" in front.
    const char* section = "@SRV@_KELCACHETEST";
    const std::string named = tmp / "named";
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(section, "CACHE_NAME", named.c_str(), ini), 0);

    // DIRECTORY holds two entries and the tree has a label: the root is the first entry and the label.
    keldb_test::ServerPtr srvr = keldb_test::LocalServer((tmp / "arch") + "/," + (tmp / "vol2"));
    // The first entry was given as "arch/", and the expected root is arch/SET1, so its trailing
    // slash is dropped before the label is joined on.
    keldbstore_test::SetLabel(srvr.get(), "SET1");
    // The first name leads to CACHE_NAME and the second has no section, so it falls through to
    // DIRECTORY. The label is appended in both cases.
    struct Case {
        const char* srvrName;
        std::string root;
    } cases[] = {
        {"KELCACHETEST", named + "/SET1"},
        {kNoSection, (tmp / "arch") + "/SET1"},
    };
    for (const Case& c : cases) {
        ZabSMStartupHandle startup{};
        ZabSMInitHandle init{};
        ASSERT_EQ(ZabCACHE_Startup(srvr.get(), &startup, c.srvrName), ZABSM_OKAY);
        EXPECT_EQ(std::string(startup.cacheHndl->cacheName), c.root);
        ASSERT_EQ(ZabCACHE_Init(srvr.get(), &startup, &init), ZABSM_OKAY);
        ASSERT_EQ(ZabCACHE_Store(srvr.get(), &init, "5", "1FAA", "abc", 3, 0, 0, 0, 0, 0), ZABSM_OKAY);
        // Reading the file directly shows where the store wrote. Query and Retrieve must then find
        // that same object, which they could not do if one of them worked out a different root.
        EXPECT_EQ(ReadFile(c.root + "/data/5/DOC/1FAA"), "abc");
        EXPECT_EQ(ZabCACHE_Query(srvr.get(), &init, "5", "1FAA", nullptr, 0, 0, nullptr), ZABSM_OKAY);
        char* buf = nullptr;
        unsigned long len = 0;
        int done = 0;
        ASSERT_EQ(ZabCACHE_Retrieve(srvr.get(), &init, "5", "1FAA", nullptr, &buf, 0, 0, &len, &done),
                  ZABSM_OKAY);
        EXPECT_EQ(std::string(buf, len), "abc");
        std::free(buf);
        ZabCACHE_Term(srvr.get(), &init);
        ZabCACHE_Shutdown(srvr.get(), &startup);
        EXPECT_EQ(startup.cacheHndl, nullptr);
    }
    // A null entry and value remove the whole section, so the setting does not reach tests that
    // run later.
    ZabPROF_WritePrivateProfileString(section, nullptr, nullptr, ini);

    // [PATHS] KEL comes next: its value without a trailing '/', then "set".
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("PATHS", "KEL", ((tmp / "kel") + "/").c_str(), ini), 0);
    ZabSMStartupHandle startup{};
    // The result is kept and the KEL entry removed before the ASSERT, because a failing ASSERT
    // leaves the function and would leave the entry in the file. The server still has its
    // DIRECTORY, so this start also shows that KEL wins over it.
    ZabSM rc = ZabCACHE_Startup(srvr.get(), &startup, kNoSection);
    ZabPROF_WritePrivateProfileString("PATHS", "KEL", nullptr, ini);
    ASSERT_EQ(rc, ZABSM_OKAY);
    EXPECT_EQ(std::string(startup.cacheHndl->cacheName), (tmp / "kel") + "/set/SET1");
    ZabCACHE_Shutdown(srvr.get(), &startup);

    // Without any root the cache does not start rather than write below the file system's root.
    keldb_test::ServerPtr bare = keldb_test::LocalServer("");
    // Object paths begin with "/data", so joined to an empty root they would be absolute paths.
    // The refused start leaves the handle null.
    EXPECT_EQ(ZabCACHE_Startup(bare.get(), &startup, kNoSection), ZABSM_FAILED);
    EXPECT_EQ(startup.cacheHndl, nullptr);
}

}  // namespace
