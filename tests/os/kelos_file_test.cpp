/*
 * Exercises the ZabOS file calls against a real file system, from directory listing and temporary
 * names to large offsets and symbolic links. The tests work below a TempDir, fill it with Touch or
 * direct system calls, call the wrapper, and check the effect through plain POSIX calls such as
 * access and stat. The access-denied test runs its call in a child process, because the outcome
 * depends on which user makes it.
 */
#include "kelos.h"
#include "os/kelos_testdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// An existing file is emptied, and the umask can take bits away from mode. A failed ASSERT returns
// from Touch only, so the calling test carries on.
void Touch(const std::string& path, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// The mask keeps the set-id and sticky bits along with the permissions. A failed stat gives 0,
// which looks the same as a file with mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(OsDir, ListsEveryEntryButDotAndDotDot) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string longest(ZABOS_DIR_NAME_MAX, 'n');
    const std::set<std::string> names = {"a", ".hidden", "..x", "sub", longest};
    for (const auto& n : names) {
        if (n == "sub")
            ASSERT_EQ(mkdir((dir / n).c_str(), 0755), 0);
        else
            Touch(dir / n);
    }
    zabos_dir_t* d = ZabOS_DirOpen(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> seen;
    char name[ZABOS_DIR_NAME_MAX + 1];
    while (ZabOS_DirRead(d, name) == 0) seen.insert(name);
    EXPECT_EQ(seen, names);
    EXPECT_EQ(ZabOS_DirRead(d, name), -1) << "stays at the end";
    EXPECT_EQ(ZabOS_DirClose(d), 0);
}

TEST(OsDir, EmptyDirectoryAndOpenFailures) {
    TempDir dir;
    zabos_dir_t* d = ZabOS_DirOpen(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    char name[ZABOS_DIR_NAME_MAX + 1];
    EXPECT_EQ(ZabOS_DirRead(d, name), -1);
    EXPECT_EQ(ZabOS_DirClose(d), 0);

    Touch(dir / "file");
    for (const std::string& bad : {dir / "missing", dir / "file"})
        EXPECT_EQ(ZabOS_DirOpen(bad.c_str()), nullptr) << bad;
}

TEST(OsTempnam, NamesAFreshFileInTheDirectoryWithThePrefix) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        std::string dir;
        const char* pfx;
        std::string expect_start;
    };
    // A prefix is cut to five characters, so toolongprefix starts the name with toolo. An empty
    // prefix adds nothing, a null one becomes file, and a trailing slash on the directory is not
    // doubled.
    const Case cases[] = {
        {dir.path(), "lin", dir / "lin"},
        {dir.path() + "/", "a2p", dir / "a2p"},
        {dir.path(), "toolongprefix", dir / "toolo"},
        {dir.path(), "", dir.path() + "/"},
        {dir.path(), nullptr, dir / "file"},
    };
    for (const auto& c : cases) {
        char* name = ZabOS_tempnam(c.dir.c_str(), c.pfx);
        ASSERT_NE(name, nullptr) << c.expect_start;
        const std::string got = name;
        std::free(name);
        EXPECT_EQ(got.rfind(c.expect_start, 0), 0u) << got;
        // Six characters follow the prefix: with lin the last path component is nine long.
        EXPECT_EQ(got.size(), c.expect_start.size() + 6) << got;
        EXPECT_EQ(got.find("//"), std::string::npos) << got;
        EXPECT_NE(access(got.c_str(), F_OK), 0) << "only names the file: " << got;
        // The name is what callers create exclusively, with mode 0600.
        const int fd = open(got.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        EXPECT_GE(fd, 0) << got;
        if (fd >= 0) close(fd);
    }
}

TEST(OsTempnam, NamesDifferAndAvoidExistingFiles) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        char* name = ZabOS_tempnam(dir.path().c_str(), "eml");
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(names.insert(name).second) << name;
        // Creating each file makes later calls meet names that are taken. It comes before the free
        // because name is still read here.
        Touch(name, 0600);
        std::free(name);
    }
}

TEST(OsTempnam, UnusableDirectoryFallsBackToTmpdir) {
    TempDir dir;
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().c_str());
    Touch(dir / "plainfile");
    for (const std::string& bad : {dir / "missing", dir / "plainfile", std::string()}) {
        // The empty string in the list stands for a null directory argument, which must fall back
        // just as an unusable path does.
        char* name = ZabOS_tempnam(bad.empty() ? nullptr : bad.c_str(), "x");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind(tmp / "x", 0), 0u) << name;
        std::free(name);
    }
}

TEST(OsUnlink, RemovesFilesAndLeavesOtherFailuresAlone) {
    TempDir dir;
    Touch(dir / "plain");
    Touch(dir / "readonly", 0400);  // write protection of the file itself does not matter
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    struct Case {
        std::string path;
        int rc;
        int err;
    };
    const Case cases[] = {
        {dir / "plain", 0, 0},
        {dir / "readonly", 0, 0},
        {dir / "missing", -1, ENOENT},
        {dir / "subdir", -1, EISDIR},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(ZabOS_unlink(c.path.c_str()), c.rc) << c.path;
        if (c.rc != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
        }
    }
    EXPECT_NE(access((dir / "plain").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "readonly").c_str(), F_OK), 0);
    EXPECT_EQ(ModeOf(dir / "subdir"), 0755u) << "no mode change unless the failure was EACCES";
}

// EACCES comes from the directory: a file in a folder the caller may not write to. The second
// attempt fails the same way, but the mode change to 0600 shows that it happened. Root passes
// every permission check, so as root the attempt runs in a child that has become "nobody".
TEST(OsUnlink, AccessDeniedSetsTheModeAndTriesOnceMore) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string locked = dir / "locked";
    const std::string file = locked + "/victim";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    Touch(file, 0400);
    const bool as_root = geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (as_root) {
        // Others need search permission on the outer directory, or the child could not reach
        // locked after giving up root.
        ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
        // Only the owner or root may change a file's mode, so the child must own victim for the
        // change to 0600 to succeed.
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    }
    // This has to follow the creation of victim. Removing an entry needs write permission on its
    // directory, while the search permission that stays lets the child change the file's mode.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because once root is given up the process may no longer switch to
        // another group.
        if (as_root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(100);
        if (access(locked.c_str(), W_OK) == 0) _exit(101);  // permissions are not enforced here
        errno = 0;
        const int rc = ZabOS_unlink(file.c_str());
        // _exit skips the destructors and exit handlers inherited from the parent, so the
        // directory outlives the child. Status 102 stands for any result other than -1 with
        // EACCES.
        _exit(rc == -1 && errno == EACCES ? 0 : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100 || WEXITSTATUS(status) == 101)
        GTEST_SKIP() << "cannot drop to an unprivileged user or permissions are not enforced";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "ZabOS_unlink must fail with EACCES";
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the file is still there";
    EXPECT_EQ(ModeOf(file), 0600u) << "mode set before the second attempt";
    // Write permission comes back so that victim can be removed from the folder again.
    chmod(locked.c_str(), 0755);
}

TEST(OsLargeFiles, SizesAndOffsetsBeyond4GiB) {
    TempDir dir;
    const std::string path = dir / "sparse";
    // This is 5368709243 bytes, more than 32 bits can hold; cut to 32 bits it would read
    // 1073741947.
    constexpr int64_t kSize = (int64_t{5} << 30) + 123;
    FILE* f = std::fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), kSize), 0);
    struct stat st;
    ASSERT_EQ(ZabOS_stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_size), kSize);
    ASSERT_EQ(ZabOS_fstat(fileno(f), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_size), kSize);

    const int64_t at = (int64_t{4} << 30) + 7;
    ASSERT_EQ(ZabOS_fseek(f, at, SEEK_SET), 0);
    EXPECT_EQ(ZabOS_ftell(f), at);
    ASSERT_EQ(std::fputc('z', f), 'z');
    // C requires a repositioning call between writing and reading on one stream. The write left
    // the position one past the 'z', so -1 returns to it.
    ASSERT_EQ(ZabOS_fseek(f, -1, SEEK_CUR), 0);
    EXPECT_EQ(std::fgetc(f), 'z');
    ASSERT_EQ(ZabOS_fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ZabOS_ftell(f), kSize);
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(ZabOS_stat((dir / "missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OsStatvfs, MatchesTheCLibrary) {
    TempDir dir;
    kelos_statvfs ours{};
    struct statvfs peer;
    ASSERT_EQ(ZabOS_statvfs(dir.path().c_str(), &ours), 0);
    ASSERT_EQ(statvfs(dir.path().c_str(), &peer), 0);
    EXPECT_EQ(ours.blk_size, peer.f_frsize);
    EXPECT_EQ(ours.blks_total, peer.f_blocks);
    EXPECT_EQ(ours.files_total, peer.f_files);
    EXPECT_EQ(ours.id[0], static_cast<uint32_t>(peer.f_fsid));
    // id[0] takes the low half and id[1] the high half: 0x1122334455667788 would give 0x55667788
    // and 0x11223344.
    EXPECT_EQ(ours.id[1], static_cast<uint32_t>(static_cast<uint64_t>(peer.f_fsid) >> 32));
    // Free counts can change between the two calls, so they are only held against their totals.
    EXPECT_LE(ours.blks_free, ours.blks_total);
    EXPECT_LE(ours.files_free, ours.files_total);
    errno = 0;
    EXPECT_EQ(ZabOS_statvfs((dir / "missing").c_str(), &ours), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OsSymlink, ReadBackWithoutTerminator) {
    TempDir dir;
    const std::string link = dir / "link";
    ASSERT_EQ(ZabOS_symlink("target/name", link.c_str()), 0);
    char buf[32];
    // The filler reveals a terminator or anything else written right after the 11 characters of
    // target/name.
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(ZabOS_readlink(link.c_str(), buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "target/name");
    EXPECT_EQ(buf[11], '#');
    EXPECT_EQ(ZabOS_symlink("other", link.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
}

}  // namespace
