// The locked cache store: whole-file writes and reads, the lock file, the clean-up order and sums,
// and concurrent writers, readers and removers in two processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelwww_util_testenv.h"

namespace {

constexpr uint64_t kMiB = 1048576;

class KelWWWCacheTest : public ::testing::Test {
  protected:
    kel_test::TempDir dir{"kelwwwcache"};
    CONFIG cfg{};
    SESSION ses{};

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        snprintf(cfg.szCacheDir, sizeof cfg.szCacheDir, "%s", dir.path().c_str());
        snprintf(cfg.szCgiLockFile, sizeof cfg.szCgiLockFile, "%s", (dir / "kelwww.lck").c_str());
        cfg.ulCacheSize = 100 * kMiB;
        cfg.iCacheMax = 80;
        cfg.iCacheMin = 40;
        cfg.thread_mutex = ZabOS_CreateMutex();
        ASSERT_NE(cfg.thread_mutex, nullptr);
    }
    void TearDown() override { ZabOS_DestroyMutex(cfg.thread_mutex); }

    // A sparse file of the given size whose access time is atime (seconds since the epoch).
    void Sparse(const std::string& name, uint64_t size, time_t atime) {
        const std::string p = dir / name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        const struct timespec ts[2] = {{atime, 0}, {atime, 0}};
        ASSERT_EQ(futimens(fd, ts), 0);
        close(fd);
    }
    std::set<std::string> Names() const {
        std::set<std::string> s;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) s.insert(e.path().filename());
        return s;
    }
    std::string Read(const std::string& name, size_t* size = nullptr, time_t* mt = nullptr) {
        size_t n = 99;
        char* p = ReadDataFromFile(&cfg, &ses, (dir / name).c_str(), mt, &n, true);
        if (size != nullptr) *size = n;
        if (p == nullptr) return "<null>";
        std::string s(p, n);
        free(p);
        return s;
    }
};

TEST_F(KelWWWCacheTest, WriteReplacesWholeFilePrivatelyAndReadGivesItBack) {
    const std::string f = dir / "a.doc";
    const mode_t old = umask(0);
    ASSERT_TRUE(WriteDataToFile(&cfg, &ses, f.c_str(), "first version", 13));
    umask(old);
    ASSERT_TRUE(WriteDataToFile(&cfg, &ses, f.c_str(), "second", 6));
    size_t n = 0;
    EXPECT_EQ(Read("a.doc", &n), "second");
    EXPECT_EQ(n, 6u);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ses.process_lock, 0) << "the lock is released after each operation";
    EXPECT_EQ(Names(), (std::set<std::string>{"a.doc", "kelwww.lck"})) << "no new file is left behind";
    struct stat lk {};
    ASSERT_EQ(stat(cfg.szCgiLockFile, &lk), 0);
    EXPECT_EQ(lk.st_mode & 0777, 0600u);
    // An empty file reads as an empty buffer.
    ASSERT_TRUE(WriteDataToFile(&cfg, &ses, f.c_str(), "", 0));
    EXPECT_EQ(Read("a.doc", &n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(RemoveFile(&cfg, &ses, f.c_str()));
    EXPECT_FALSE(RemoveFile(&cfg, &ses, f.c_str()));
    EXPECT_EQ(Read("a.doc", &n), "<null>");
    EXPECT_EQ(n, 0u);
}

TEST_F(KelWWWCacheTest, FailedWriteKeepsWhatWasThereAndLinksAreNotFollowed) {
    // A directory in the way: the rename fails, the directory stays, no new file is left.
    ASSERT_EQ(mkdir((dir / "d.doc").c_str(), 0700), 0);
    EXPECT_FALSE(WriteDataToFile(&cfg, &ses, (dir / "d.doc").c_str(), "x", 1));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "d.doc"));
    EXPECT_EQ(Names(), (std::set<std::string>{"d.doc", "kelwww.lck"}));
    EXPECT_EQ(Read("d.doc"), "<null>");
    // A symbolic link is neither read through nor written through.
    kel_test::WriteFile(dir / "outside.txt", "secret");
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (dir / "l.doc").c_str()), 0);
    EXPECT_EQ(Read("l.doc"), "<null>");
    ASSERT_TRUE(WriteDataToFile(&cfg, &ses, (dir / "l.doc").c_str(), "new", 3));
    EXPECT_EQ(kel_test::ReadFile(dir / "outside.txt"), "secret");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "l.doc"));
    EXPECT_EQ(Read("l.doc"), "new");
    // Nor a pipe, which would hold both locks while it waits for a writer.
    ASSERT_EQ(mkfifo((dir / "p.doc").c_str(), 0600), 0);
    EXPECT_EQ(Read("p.doc"), "<null>");
    // Without the locks nothing is done.
    CONFIG none = cfg;
    none.thread_mutex = nullptr;
    EXPECT_FALSE(WriteDataToFile(&none, &ses, (dir / "n.doc").c_str(), "x", 1));
    CONFIG nolock = cfg;
    snprintf(nolock.szCgiLockFile, sizeof nolock.szCgiLockFile, "%s", (dir / "missing/kelwww.lck").c_str());
    EXPECT_FALSE(WriteDataToFile(&nolock, &ses, (dir / "n.doc").c_str(), "x", 1));
    EXPECT_EQ(ReadDataFromFile(&nolock, &ses, (dir / "l.doc").c_str(), nullptr, nullptr, true), nullptr);
    EXPECT_FALSE(RemoveFile(&nolock, &ses, (dir / "l.doc").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "n.doc"));
}

TEST_F(KelWWWCacheTest, ReadRefreshesAccessTimeOnlyAndLeavesContentAlone) {
    const std::string f = dir / "s.srv";
    kel_test::WriteFile(f, "session image");
    const time_t past = 978307200;  // 2001-01-01
    const struct timespec ts[2] = {{past, 0}, {past + 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    const time_t before = time(nullptr);
    size_t n = 0;
    time_t mt = 0;
    EXPECT_EQ(Read("s.srv", &n, &mt), "session image");
    EXPECT_EQ(n, 13u);
    EXPECT_EQ(mt, past + 60);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_GE(st.st_atime, before) << "the clean-up stamp is set by the read itself";
    EXPECT_EQ(st.st_mtime, past + 60) << "the modification time keeps meaning written";
    EXPECT_EQ(st.st_size, 13);
    EXPECT_EQ(kel_test::ReadFile(f), "session image");
}

TEST_F(KelWWWCacheTest, LockFileIsHeldAgainstOtherProcesses) {
    ASSERT_TRUE(ThreadLock(&cfg));
    ASSERT_TRUE(ProcessLock(&cfg, &ses));
    EXPECT_GE(ses.process_lock, 3);
    const pid_t me = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(cfg.szCgiLockFile, O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) _exit(2);
        _exit(fl.l_type == F_WRLCK && fl.l_pid == me ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ProcessUnlock(&cfg, &ses);
    ThreadUnlock(&cfg);
    EXPECT_EQ(ses.process_lock, 0);
}

TEST(KelWWWCacheOrder, FileCmpOrdersByAccessTime) {
    struct Case {
        int64_t a, an, b, bn;
        int want;
    } cases[] = {
        {1, 0, 2, 0, -1}, {2, 0, 1, 0, 1}, {5, 7, 5, 7, 0}, {5, 1, 5, 2, -1}, {-1, 0, 0x100000000LL, 0, -1}};
    for (const Case& c : cases) {
        CACHE_FILE_ENTRY x{c.a, c.an, 0, nullptr, CACHE_FILE_TYPE_DOC};
        CACHE_FILE_ENTRY y{c.b, c.bn, 0, nullptr, CACHE_FILE_TYPE_DOC};
        EXPECT_EQ(file_cmp(&x, &y), c.want) << c.a << " " << c.b;
    }
}

// The clean-up cases with CacheSize 10 (MiB) and files of known sizes and access times: what
// remains after one write of new.doc.
TEST_F(KelWWWCacheTest, CleanupRemovesOldestByClassUntilTheGoal) {
    struct File {
        const char* name;
        uint64_t size;
        time_t atime;
    };
    struct Case {
        const char* what;
        int32_t min;
        std::vector<File> files;
        uint64_t new_size;
        std::set<std::string> remain;
    };
    const uint64_t half = kMiB / 2;
    const Case cases[] = {
        // 9.5 MiB in use, 8 the limit, 4 the target: 5.5 MiB go. All documents (5 MiB), oldest
        // first, before the older resource, which then reaches the goal; folder and logon stay.
        {"above the target",
         40,
         {{"old.res", kMiB, 100},
          {"old.fld", kMiB, 110},
          {"old.srv", half, 120},
          {"a.doc", kMiB, 200},
          {"b.idoc", 2 * kMiB, 210},
          {"c.asc", kMiB, 220},
          {"d.idx", kMiB, 230},
          {"notes.txt", 2 * kMiB, 1},
          {"README", 0, 1}},
         kMiB,
         {"old.fld", "old.srv", "notes.txt", "README", "kelwww.lck", "new.doc"}},
        // 8 MiB in use: 4 MiB go, the three documents read longest ago; the one read lately stays.
        {"a recent read keeps a document",
         40,
         {{"old.res", kMiB, 100},
          {"old.fld", kMiB, 110},
          {"old.srv", half, 120},
          {"a.doc", kMiB, 200},
          {"b.idoc", 2 * kMiB, 210},
          {"c.asc", kMiB, 2000000000},
          {"d.idx", kMiB, 230},
          {"notes.txt", half, 1}},
         kMiB,
         {"old.res", "old.fld", "old.srv", "c.asc", "notes.txt", "kelwww.lck", "new.doc"}},
        // Target 7 MiB: 6.5 in use is not above it, but 6.5 + 2 passes the limit: exactly 2 MiB go,
        // the oldest document alone, though the resource is older still.
        {"below the target",
         70,
         {{"a.doc", 2 * kMiB, 200}, {"b.doc", 2 * kMiB, 300}, {"c.doc", 2 * kMiB, 400}, {"r.res", half, 100}},
         2 * kMiB,
         {"b.doc", "c.doc", "r.res", "kelwww.lck", "new.doc"}},
        // Within the limit: nothing goes.
        {"within the limit",
         40,
         {{"a.doc", 4 * kMiB, 200}, {"r.res", 3 * kMiB, 100}},
         kMiB,
         {"a.doc", "r.res", "kelwww.lck", "new.doc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& n : Names()) std::filesystem::remove_all(dir / n);
        cfg.ulCacheSize = 10 * kMiB;
        cfg.iCacheMin = c.min;
        for (const File& f : c.files) Sparse(f.name, f.size, f.atime);
        const std::string data(static_cast<size_t>(c.new_size), 'n');
        ASSERT_TRUE(WriteDataToFile(&cfg, &ses, (dir / "new.doc").c_str(), data.data(), data.size()));
        EXPECT_EQ(Names(), c.remain);
    }
}

TEST_F(KelWWWCacheTest, LimitAndUnknownFilesAndLeftovers) {
    // CacheSize 100 with maximum 80: the limit is 83886080 bytes, reached but not passed.
    cfg.ulCacheSize = 100 * kMiB;
    Sparse("a.doc", 83886080 - 10, 10);
    EXPECT_EQ(CheckCacheSize(&cfg, 10), 83886080u - 10);
    EXPECT_TRUE(std::filesystem::exists(dir / "a.doc"));
    EXPECT_EQ(CheckCacheSize(&cfg, 11), 83886080u - 10);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.doc")) << "one byte past the limit cleans up";
    // Everything removable goes; the lock file, other extensions, names without one and
    // directories stay; a new file left by a dead write goes.
    for (const char* n : {"x.doc", "x.res", "x.fld", "x.srv", "x.fnm", "x.idx", "x.idoc", "x.asc",
                          "kelwww-77-3.new", "kelwww.lck", "x.DOC", "x.doc.bak", "xdoc", "x.lck"})
        Sparse(n, 10, 5);
    ASSERT_EQ(mkdir((dir / "sub.doc").c_str(), 0700), 0);
    EXPECT_EQ(CleanupCache(&cfg, UINT64_MAX), 0);
    EXPECT_EQ(Names(),
              (std::set<std::string>{"kelwww.lck", "x.DOC", "x.doc.bak", "xdoc", "x.lck", "sub.doc"}));
    // A directory that cannot be opened: nothing in use, no clean-up.
    CONFIG gone = cfg;
    snprintf(gone.szCacheDir, sizeof gone.szCacheDir, "%s", (dir / "missing").c_str());
    EXPECT_EQ(CheckCacheSize(&gone, UINT64_MAX), 0u);
    EXPECT_EQ(CleanupCache(&gone, 1), 0);
}

TEST_F(KelWWWCacheTest, SumsAndStampsAre64Bit) {
    // Two sparse files of 3 GiB: a sum past 4 GiB; a stamp past 2038 orders after one before.
    const uint64_t g3 = 3ull << 30;
    Sparse("old.doc", g3, 1000);
    Sparse("new.doc", g3, static_cast<time_t>(4102444800LL));  // 2100-01-01
    cfg.ulCacheSize = 1ull << 40;
    EXPECT_EQ(CheckCacheSize(&cfg, 0), 2 * g3);
    EXPECT_EQ(Names().size(), 2u);
    // 8 GiB with maximum 80: 6 + 1 GiB passes 6.4 GiB; 6 - 3.2 GiB to free: the older file.
    cfg.ulCacheSize = 8ull << 30;
    EXPECT_EQ(CheckCacheSize(&cfg, 1ull << 30), 2 * g3);
    EXPECT_EQ(Names(), (std::set<std::string>{"new.doc"}));
    // A cache size whose product with the percentage passes 64 bits is computed without overflow.
    cfg.ulCacheSize = UINT64_MAX;
    cfg.iCacheMax = 100;
    EXPECT_EQ(CheckCacheSize(&cfg, 1), g3);
    EXPECT_EQ(Names(), (std::set<std::string>{"new.doc"}));
}

// Each file carries its length and a checksum of its body, so a torn or mixed file shows.
uint64_t Fnv(const char* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return h;
}

int Worker(CONFIG* cfg, const std::string& dir, uint32_t seed, int rounds) {
    SESSION ses{};
    int bad = 0;
    uint32_t x = seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int r = 0; r < rounds; ++r) {
        const std::string f = dir + "/f" + std::to_string(next() % 5) + (next() % 2 ? ".doc" : ".res");
        const uint32_t op = next() % 3;
        if (op == 0) {
            std::string body(100 + next() % 3000, '\0');
            for (char& c : body) c = static_cast<char>(next() >> 24);
            const uint64_t h = Fnv(body.data(), body.size());
            std::string file(8, '\0');
            memcpy(file.data(), &h, 8);
            file += body;
            if (!WriteDataToFile(cfg, &ses, f.c_str(), file.data(), file.size())) ++bad;
        } else if (op == 1) {
            size_t n = 0;
            char* p = ReadDataFromFile(cfg, &ses, f.c_str(), nullptr, &n, true);
            if (p != nullptr) {
                uint64_t h = 0;
                if (n < 8) {
                    ++bad;
                } else {
                    memcpy(&h, p, 8);
                    if (h != Fnv(p + 8, n - 8)) ++bad;
                }
                free(p);
            }
        } else {
            RemoveFile(cfg, &ses, f.c_str());
        }
    }
    return bad;
}

int RunThreads(CONFIG* cfg, const std::string& dir, uint32_t seed) {
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (uint32_t t = 0; t < 4; ++t) ts.emplace_back([&, t] { bad += Worker(cfg, dir, seed * 31 + t, 300); });
    for (auto& t : ts) t.join();
    return bad.load();
}

TEST_F(KelWWWCacheTest, TwoProcessesAndEightThreadsNeverSeeATornFile) {
    // A small cache, so that clean-ups run among the writes too.
    cfg.ulCacheSize = 16384;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CONFIG mine = cfg;
        mine.thread_mutex = ZabOS_CreateMutex();
        _exit(mine.thread_mutex != nullptr && RunThreads(&mine, dir.path(), 2) == 0 ? 0 : 1);
    }
    EXPECT_EQ(RunThreads(&cfg, dir.path(), 1), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& n : Names()) EXPECT_TRUE(n.rfind("kelwww-", 0) != 0) << "left behind: " << n;
}

}  // namespace
