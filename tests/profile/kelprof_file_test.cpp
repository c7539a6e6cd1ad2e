// Profile files: bytes written by both writers, files written elsewhere, replacement of the file
// whole (mode, links, no leftovers), read errors, and concurrent readers and writers.
#include "kelprof.h"

#include "profile/kelprof_testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelprof_test::ReadFile;
using kelprof_test::TempDir;
using kelprof_test::WriteFile;

using Writer = int (*)(const char*, const char*, const char*, const char*);

// KEL_TEST_DATA_DIR is set by the build. The trailing slash lets a fixture name be appended
// directly.
const std::string kData = std::string(KEL_TEST_DATA_DIR) + "/profile/";

// The call's return value becomes the length of the string, so the result holds just the value and
// none of the zero fill. The buffer of 40000 bytes is larger than the longest value expected back
// whole, 32701 bytes.
std::string Get(const std::string& file, const char* section, const char* entry, const char* def = "") {
    std::string buf(40000, '\0');
    int n = ZabPROF_GetPrivateProfileString(section, entry, def, buf.data(), buf.size(), file.c_str());
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::set<std::string> DirEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class ProfileFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    TempDir dir_;
};

struct NewFileCase {
    const char* name;
    Writer writer;
    const char* want;
};

// A first write makes the section, its key and one blank line after them. The X names must give
// the same bytes as the plain names; only the line end differs between the CR LF and the LF pair.
TEST_F(ProfileFile, NewFileBytes) {
    const NewFileCase cases[] = {
        {"CR LF writer", ZabPROF_WritePrivateProfileString, "[s]\r\nk=v\r\n\r\n"},
        {"CR LF writer, second name", ZabPROF_XWritePrivateProfileString, "[s]\r\nk=v\r\n\r\n"},
        {"LF writer", ZabPROF_WritePrivateProfileStringOS, "[s]\nk=v\n\n"},
        {"LF writer, second name", ZabPROF_XWritePrivateProfileStringOS, "[s]\nk=v\n\n"},
    };
    for (const NewFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a file of its own, since the expected bytes hold only for a file that did
        // not exist before the call.
        std::string file = dir_.File(std::string(c.name) + ".ini");
        ASSERT_EQ(c.writer("s", "k", "v", file.c_str()), 0);
        EXPECT_EQ(ReadFile(file), c.want);
        EXPECT_EQ(Get(file, "s", "k"), "v");
    }
}

struct EditCase {
    const char* name;
    Writer writer;
    const char* expected_fixture;
};

TEST_F(ProfileFile, FileWrittenElsewhereWithCrLf) {
    const std::string source = ReadFile(kData + "crlf.ini");
    ASSERT_FALSE(source.empty());
    const std::string file = dir_.File("crlf.ini");
    WriteFile(file, source);

    // Readers keep the CR bytes, and the value trim removes them.
    EXPECT_EQ(Get(file, "general", "Name"), "Main archive");
    EXPECT_EQ(Get(file, "General", "Host"), "server1");
    // The space at the end is part of the key: "Port" gives the default, while "Port " finds 1445.
    EXPECT_EQ(Get(file, "General", "Port", "none"), "none");
    EXPECT_EQ(Get(file, "General", "Port "), "1445");
    EXPECT_EQ(Get(file, "Paths", "Temp"), "/tmp/kel");

    const EditCase cases[] = {
        {"CR LF writer", ZabPROF_WritePrivateProfileString, "crlf_edited.ini"},
        {"LF writer", ZabPROF_WritePrivateProfileStringOS, "lf_edited.ini"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both writers must start from the same source bytes, or the second would edit the result
        // of the first.
        WriteFile(file, source);
        ASSERT_EQ(c.writer("General", "Port", "1446", file.c_str()), 0);
        ASSERT_EQ(c.writer("Paths", "Log", "/var/log", file.c_str()), 0);
        // The whole file is compared, so a change to the line end of a line that was not edited
        // fails too.
        EXPECT_EQ(ReadFile(file), ReadFile(kData + c.expected_fixture));
    }
}

TEST_F(ProfileFile, CrLfWriterEndsEveryLine) {
    const std::string file = dir_.File("t.ini");
    // Mixed line ends and a last line without LF.
    WriteFile(file, "[a]\r\nx=1\ny=2\r\r\n[b]\nz=3");
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("b", "w", "4", file.c_str()), 0);
    // The writer gives each line one CR LF: "x=1" gains a CR, "y=2" loses its second CR, and "z=3"
    // gets a line end before the new key is put after it. The section was already there, so no
    // blank line follows, unlike in NewFileBytes.
    EXPECT_EQ(ReadFile(file), "[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\nw=4\r\n");
    // A value with a CR is refused (the writer drops every CR of the file, so it would not survive).
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("b", "w", "5\r", file.c_str()), EINVAL);
    EXPECT_EQ(ReadFile(file), "[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\nw=4\r\n");
}

// With a null value the writers delete. The result is 0 when the delete is done, also for a file
// that had to be created, and 1 when the key is not in an existing file.
TEST_F(ProfileFile, DeletesAndTheirResults) {
    const std::string missing = dir_.File("missing.ini");
    // Deleting from a file that does not exist creates it empty.
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("s", "k", nullptr, missing.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(missing));
    EXPECT_EQ(ReadFile(missing), "");

    const std::string file = dir_.File("d.ini");
    WriteFile(file, "[s]\na=1\nb=2\n[t]\nc=3\n");
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // A missing key is 1 and leaves the file as it was (not even rewritten).
    EXPECT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "zz", nullptr, file.c_str()), 1);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Equal bytes alone would not show a rewrite. The inode number does, because putting a new
    // file in place of the old one changes it.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadFile(file), "[s]\na=1\nb=2\n[t]\nc=3\n");

    EXPECT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "a", nullptr, file.c_str()), 0);
    EXPECT_EQ(ReadFile(file), "[s]\nb=2\n[t]\nc=3\n");
    // A null key together with a null value removes the section with its header and the remaining
    // b=2. The section [t] must stay.
    EXPECT_EQ(ZabPROF_WritePrivateProfileStringOS("s", nullptr, nullptr, file.c_str()), 0);
    EXPECT_EQ(ReadFile(file), "[t]\nc=3\n");
}

TEST_F(ProfileFile, ReplacementKeepsModeLinksAndLeavesNoTemporaryFile) {
    const std::string file = dir_.File("table.tbl");
    WriteFile(file, "[s]\na=1\n");
    // The mode is set by hand so that it does not depend on the umask of the test run. Replacing
    // the file must carry it over to the new one.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("s", "b", "2", file.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(file), "[s]\r\na=1\r\nb=2\r\n");
    // Only the table and its lock file remain.
    EXPECT_EQ(DirEntries(dir_.path()), (std::set<std::string>{"table.tbl", "table.tbl.lck"}));

    // Through a symbolic link the link stays and its target is rewritten.
    const std::string link = dir_.File("link.ini");
    // The link target is relative, so it has to be resolved from the directory of the link and not
    // from the working directory.
    ASSERT_EQ(symlink("table.tbl", link.c_str()), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "c", "3", link.c_str()), 0);
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    // The earlier CR LF write left CR bytes in the table. The LF writer takes them off every line,
    // not just the one it adds.
    EXPECT_EQ(ReadFile(file), "[s]\na=1\nb=2\nc=3\n");
    // There is no link.ini.lck: the lock file is named after the target, so writers that come by
    // the link and by the real name meet at the same lock.
    EXPECT_EQ(DirEntries(dir_.path()), (std::set<std::string>{"table.tbl", "table.tbl.lck", "link.ini"}));
}

TEST_F(ProfileFile, FileErrors) {
    // The directory of the file does not exist: the writer reports it and creates nothing.
    const std::string nodir = dir_.File("no/such.ini");
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("s", "k", "v", nodir.c_str()), ENOENT);
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("s", "k", "v", nullptr), EINVAL);
    // A directory cannot be read as a file: the writer fails, the reader gives the default.
    const std::string sub = dir_.File("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("s", "k", "v", sub.c_str()), EISDIR);
    EXPECT_EQ(Get(sub, "s", "k", "dflt"), "dflt");
    EXPECT_EQ(Get(nodir, "s", "k", "dflt"), "dflt");
    // A null key does not fall back to the default. For a missing file the answer is the text "0".
    EXPECT_EQ(Get(nodir, "s", nullptr, "dflt"), "0");
}

TEST_F(ProfileFile, RefusedSetsAndFilesWithNulLeaveTheFileAlone) {
    const std::string file = dir_.File("guard.ini");
    const std::string before = "[user]\r\nnote=old\r\n\r\n";
    WriteFile(file, before);
    // Written as it stands, this value would become three lines and add an [admin] section, so a
    // line feed in a value has to be refused.
    EXPECT_EQ(ZabPROF_WritePrivateProfileString("user", "note", "x\n[admin]\nallowed=yes", file.c_str()),
              EINVAL);
    // A section name of 40000 bytes is refused with the same code, before the file is touched.
    EXPECT_EQ(ZabPROF_WritePrivateProfileStringOS(std::string(40000, 'S').c_str(), "k", "1", file.c_str()),
              EINVAL);
    EXPECT_EQ(ReadFile(file), before);

    // The readers end the text at a NUL byte; a rewrite would drop the section after it.
    const std::string with_nul = std::string("[a]\nx=1\n\0junk\n[b]\ny=2\n", 22);
    WriteFile(file, with_nul);
    // A set and a section delete both rewrite the file, so both must be refused with either line
    // end.
    for (Writer w : {ZabPROF_WritePrivateProfileString, ZabPROF_WritePrivateProfileStringOS}) {
        EXPECT_EQ(w("a", "z", "3", file.c_str()), EINVAL);
        EXPECT_EQ(w("a", nullptr, nullptr, file.c_str()), EINVAL);
    }
    EXPECT_EQ(ReadFile(file), with_nul);
    // Reading still works up to the NUL: x comes before it and is found, while [b] comes after it
    // and gives the default.
    EXPECT_EQ(Get(file, "a", "x"), "1");
    EXPECT_EQ(Get(file, "b", "y", "none"), "none");
}

TEST_F(ProfileFile, LongLinesSurviveRewrite) {
    const std::string file = dir_.File("long.ini");
    const std::string longline = "blob=" + std::string(40000, 'q') + "\r\n";
    WriteFile(file, "[s]\r\n" + longline + "after=1\r\n");
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("s", "new", "2", file.c_str()), 0);
    // The writer copies the long line in full, although the reader below returns only part of it.
    EXPECT_EQ(ReadFile(file), "[s]\r\n" + longline + "after=1\r\nnew=2\r\n");
    // The reader keeps ZABPROF_LINE_SIZE - 1 bytes of a line, and "blob=" takes 5 of them. The
    // cut-off rest must not be read as a line of its own, which the lookup of "after" checks.
    EXPECT_EQ(Get(file, "s", "blob").size(), static_cast<size_t>(ZABPROF_LINE_SIZE - 1 - 5));
    EXPECT_EQ(Get(file, "s", "after"), "1");

    // A value of 32701 bytes is written whole and read back whole.
    const std::string value(32701, 'w');
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("t", "big", value.c_str(), file.c_str()), 0);
    EXPECT_EQ(Get(file, "t", "big"), value);
}

// Two versions of a table that differ in their last key; any torn or truncated read loses it.
std::string Filler() {
    return std::string(64, 'f');
}

TEST_F(ProfileFile, ReaderBesideRewritingProcessSeesWholeTables) {
    const std::string file = dir_.File("race.tbl");
    std::string table = "[rows]\n";
    // With 64 bytes in each of 2000 rows the table is about 140 KB, so a read lasts long enough to
    // overlap a rewrite.
    for (int i = 0; i < 2000; ++i) table += "k" + std::to_string(i) + "=" + Filler() + "\n";
    WriteFile(file, table);
    // The last key must exist before the fork. Otherwise an early read would give the default and
    // count as torn though nothing was wrong.
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("rows", "last", "A", file.c_str()), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = 0;
        // Even steps write B and odd steps write A, so each call changes the table. The loop stops
        // at the first error and the exit status reports it.
        for (int i = 0; i < 150 && rc == 0; ++i)
            rc = ZabPROF_WritePrivateProfileString("rows", "last", i % 2 == 0 ? "B" : "A", file.c_str());
        // _exit skips the destructors and exit handlers that the child copied from the test
        // process, so the fixture is not taken down twice.
        _exit(rc == 0 ? 0 : 1);
    }
    int torn = 0, reads = 0, status = 0;
    bool reaped = false;
    std::set<std::string> seen;
    for (int i = 0; i < 3000; ++i) {
        std::string got = Get(file, "rows", "last", "TORN");
        ++reads;
        seen.insert(got);
        // A missing last key returns "TORN", so a table cut short is counted here. The check of k0
        // covers the start of the table.
        if (got != "A" && got != "B") ++torn;
        if (Get(file, "rows", "k0", "TORN") != Filler()) ++torn;
        // The child is polled without blocking on every 100th pass. Once it has ended there is no
        // writer left to race with, so the loop can stop early.
        if (i % 100 == 0 && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            break;
        }
    }
    // A child can be waited for only once. If the poll already collected it, status is set and a
    // second waitpid would fail.
    if (!reaped) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Either value will do: how the two processes are scheduled decides whether the reader meets
    // both.
    EXPECT_TRUE(seen.count("A") || seen.count("B"));
}

TEST_F(ProfileFile, ConcurrentWritersLoseNoUpdate) {
    const std::string file = dir_.File("shared.tbl");
    constexpr int kKeys = 40;
    // Each writer uses its own prefix, so no key is written twice. An update is lost only when one
    // rewrite starts from a copy read before another writer's change.
    auto write_keys = [&](const std::string& prefix) {
        int failures = 0;
        for (int i = 0; i < kKeys; ++i)
            failures += ZabPROF_WritePrivateProfileString("s", (prefix + std::to_string(i)).c_str(), "1",
                                                          file.c_str()) != 0;
        return failures;
    };

    // Another process, and two threads of this one (each call opens its own lock).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(write_keys("p") == 0 ? 0 : 1);
    // Each thread writes its own element and the sum is read after both joins, so no lock is
    // needed. The fork comes before the threads start, so the child is copied from a process
    // without them.
    int thread_failures[2] = {0, 0};
    std::thread t1([&] { thread_failures[0] = write_keys("a"); });
    std::thread t2([&] { thread_failures[1] = write_keys("b"); });
    t1.join();
    t2.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(thread_failures[0] + thread_failures[1], 0);

    // All 120 keys, 40 for each of the three prefixes, must be there.
    int missing = 0;
    for (const char* prefix : {"p", "a", "b"})
        for (int i = 0; i < kKeys; ++i)
            missing += Get(file, "s", (prefix + std::to_string(i)).c_str()) != "1";
    EXPECT_EQ(missing, 0);
}

// One locked read-increment-write of a counter; false when a call fails.
bool LockedIncrement(const std::string& file) {
    // The lock has to be taken before the read. With only the write locked, two callers could both
    // read 5 and both store 6.
    if (ZabPROF_LockFile(file.c_str()) != 0) return false;
    char buf[32];
    // The default "0" makes the first step on a missing table store 1.
    ZabPROF_GetPrivateProfileString("count", "n", "0", buf, sizeof buf, file.c_str());
    std::string next = std::to_string(std::atoi(buf) + 1);
    bool ok = ZabPROF_WritePrivateProfileString("count", "n", next.c_str(), file.c_str()) == 0;
    // The unlock stands first in the condition so that it runs even when the write failed. With
    // the operands swapped, a failed write would leave the lock held.
    return ZabPROF_UnlockFile(file.c_str()) == 0 && ok;
}

// A failed step is counted and the loop goes on, so the result is the number of lost steps.
int Increments(const std::string& file, int times) {
    int failures = 0;
    for (int i = 0; i < times; ++i) failures += !LockedIncrement(file);
    return failures;
}

TEST_F(ProfileFile, TableLockMakesReadModifyWriteOneChange) {
    constexpr int kCycles = 1000;
    {
        SCOPED_TRACE("two processes");
        const std::string file = dir_.File("procs.tbl");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(Increments(file, kCycles) == 0 ? 0 : 1);
        EXPECT_EQ(Increments(file, kCycles), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Each of the 2000 steps adds one, so a single overlapping pair would leave the counter
        // below 2000.
        EXPECT_EQ(Get(file, "count", "n"), std::to_string(2 * kCycles));
    }
    {
        SCOPED_TRACE("two threads, one through a symbolic link");
        const std::string file = dir_.File("threads.tbl");
        const std::string link = dir_.File("link.tbl");
        // The table does not exist yet, so the link points at nothing when the threads start. Both
        // names must still lead to one lock.
        ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
        int failures[2] = {0, 0};
        std::thread t1([&] { failures[0] = Increments(file, kCycles); });
        std::thread t2([&] { failures[1] = Increments(link, kCycles); });
        t1.join();
        t2.join();
        EXPECT_EQ(failures[0] + failures[1], 0);
        EXPECT_EQ(Get(file, "count", "n"), std::to_string(2 * kCycles));
        // The link must still be a link, which shows that the writes went to its target.
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST_F(ProfileFile, TableLockNestsAndExcludesOtherThreadsUntilLastRelease) {
    const std::string file = dir_.File("nest.tbl");
    ASSERT_EQ(ZabPROF_LockFile(file.c_str()), 0);
    // The second lock by the same thread must nest rather than block, and it must be recognised by
    // the file and not by the spelling of the path.
    ASSERT_EQ(ZabPROF_LockFile(dir_.File("./nest.tbl").c_str()), 0);  // another name of the same file
    ASSERT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "k", "1", file.c_str()), 0);

    // Another thread's writer waits until the outer level is released.
    std::atomic<bool> written{false};
    std::thread other([&] {
        EXPECT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "k", "2", file.c_str()), 0);
        written = true;
    });
    // Two levels were taken, so this release leaves one and the other thread stays shut out.
    ASSERT_EQ(ZabPROF_UnlockFile(file.c_str()), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileStringOS("s", "mine", "x", file.c_str()), 0);
    // Still held: the other thread's write cannot have come between ours.
    EXPECT_FALSE(written.load());
    EXPECT_EQ(Get(file, "s", "k"), "1");
    ASSERT_EQ(ZabPROF_UnlockFile(file.c_str()), 0);
    other.join();
    EXPECT_TRUE(written.load());
    // The other writer reads the table after the last release, so its k=2 replaces ours while
    // "mine" survives.
    EXPECT_EQ(Get(file, "s", "k"), "2");
    EXPECT_EQ(Get(file, "s", "mine"), "x");

    // Unbalanced or bad calls fail.
    EXPECT_EQ(ZabPROF_UnlockFile(file.c_str()), -1);
    EXPECT_EQ(ZabPROF_LockFile(""), -1);
    EXPECT_EQ(ZabPROF_LockFile(nullptr), -1);
    EXPECT_EQ(ZabPROF_LockFile(dir_.File("no/such/dir.tbl").c_str()), -1);
}

}  // namespace
