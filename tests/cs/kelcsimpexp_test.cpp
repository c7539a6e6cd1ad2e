// Segment export into the migration group through the load tool, and the rebuild of a data file
// from its chunks, on a copy of the sample archive: chunk sizes at and around the chunk length, the
// index file read by an independent reader, chunks stored out of order, the tool's environment and
// arguments, and the failures of the tool and of the chunk set.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cs/kelcsmaint_testutil.h"
#include "../../src/cs/kelcsmaintp.h"
#include "../../src/cs/kelcsp.h"

// Drives ZabCSIMPEXP_SegmentExport and ZabCSIMPEXP_SegmentImport on the fixture's archive, with
// ScopedEnv variables steering the load tool for the length of a scope. An export stores a data
// file as numbered chunks under a table name, and an import finds them by that name, so the tests
// use a fresh name unless mixing two loads is the point. Messages gather in g_msgs, which is
// cleared before a call whose messages are checked. The last two tests call the chunk helpers
// directly and need no archive.
extern char** environ;

namespace {

using kel_test::ReadFile;
using kel_test::ScopedEnv;
using kel_test::WriteFile;
using namespace kelmaint_test;

// Runs argv and hands back its standard output and exit status.
int RunProgram(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The pointers borrow the strings of args, which outlive the spawn. The closing null pointer
    // is how the spawn finds the end of the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output goes into the pipe. Standard error stays the test's own, so a script's
    // traceback shows in the test log and not in out.
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its own write end before reading, or read would never see end of file
    // and the loop below would hang.
    close(fds[1]);
    // posix_spawnp returns its error number directly. No child exists in this case, so there is
    // nothing to wait for.
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    // The pipe is drained before waitpid, since a child with more output than the pipe holds would
    // block in write and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal gives -1, which no exit status from 0 to 255 can be mistaken for.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Reader() {
    return (std::filesystem::path(__FILE__).parent_path() / "kelcsimpexp_ind.py").string();
}

class Migration : public GroupTest {
  protected:
    ZabCS Prepare() override { return AddMigrationGroup(&admin_.s); }
    std::string Path(const std::string& name) const { return arch_.Dir() / name; }
};

TEST_F(Migration, ExportedChunksReadBackByteForByte) {
    struct Case {
        size_t size;
        std::vector<uint64_t> lens;
    };
    // The sizes bracket a chunk length of 1000000: a file of exactly that size gives one chunk
    // with no empty one after it, and one byte more gives a second chunk of length 1.
    const Case cases[] = {
        {0, {}},
        {1000000, {1000000}},
        {1000001, {1000000, 1}},
        {2500000, {1000000, 1000000, 500000}},
    };
    // The tool stores the chunks in a shuffled order, so the query does not hand them over in
    // sequence.
    ScopedEnv shuffle("KELLOAD_SHUFFLE", "7");
    // The counter numbers the table and seeds the data, so chunks left by an earlier case cannot
    // pass for those of the current one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string table = "SEGT" + std::to_string(++n);
        const std::string data = Path(table + ".dat");
        const std::string bytes = DataBytes(c.size, static_cast<uint32_t>(n));
        WriteFile(data, bytes);
        const std::string copy = Path(table + ".ind.copy");
        // The export deletes its index file, so the reader below works on this copy.
        ScopedEnv keep("KELLOAD_COPY_IND", copy.c_str());
        ASSERT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, table.c_str(), data.c_str()), ZABCS_OKAY);
        EXPECT_FALSE(std::filesystem::exists(data + ".ind"));  // removed after the load

        std::string json;
        ASSERT_EQ(RunProgram({"python3", Reader(), copy, data}, &json), 0) << json;
        // Without chunks there is no row to take a table name or group id from, so the reader
        // prints null for both.
        std::string want =
            "{\"table\": " + (c.lens.empty() ? std::string("null") : "\"" + table + "\"") +
            ", \"agid\": " + (c.lens.empty() ? std::string("null") : std::to_string(grp_->agid)) +
            ", \"chunks\": [";
        // Running offset of the next chunk. For 2500000 bytes the list becomes [1, 0, 1000000],
        // [2, 1000000, 1000000], [3, 2000000, 500000]; sequence numbers start at 1, offsets at 0.
        uint64_t off = 0;
        for (size_t i = 0; i < c.lens.size(); ++i) {
            want += (i > 0 ? ", [" : "[") + std::to_string(i + 1) + ", " + std::to_string(off) + ", " +
                    std::to_string(c.lens[i]) + "]";
            off += c.lens[i];
        }
        EXPECT_EQ(json, want + "]}\n");
        // An empty data file still gets an index file, holding the field names and no row.
        if (c.size == 0) {
            EXPECT_EQ(ReadFile(copy),
                      "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n");
        }

        const std::string out = Path(table + ".rebuilt");
        g_msgs.clear();
        const ZabCS rc = ZabCSIMPEXP_SegmentImport(&admin_.s, grp_, table.c_str(), out.c_str());
        if (c.size == 0) {
            // Nothing was stored: the table is unknown to the migration group.
            EXPECT_EQ(rc, ZABCS_FAILED);
            EXPECT_TRUE(Logged(("Segment >" + table + "< unknown in System Migration").c_str()));
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(rc, ZABCS_OKAY);
        EXPECT_TRUE(ReadFile(out) == bytes);
        struct stat st {};
        // The mask drops the file type bits; the rebuilt file must be readable and writable by its
        // owner alone.
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The chunks stay and serve a second import; an existing file is never written over.
        EXPECT_EQ(ZabCSIMPEXP_SegmentImport(&admin_.s, grp_, table.c_str(), out.c_str()), ZABCS_FAILED);
        EXPECT_TRUE(ReadFile(out) == bytes);
        std::filesystem::remove(out);
        EXPECT_EQ(ZabCSIMPEXP_SegmentImport(&admin_.s, grp_, table.c_str(), out.c_str()), ZABCS_OKAY);
        EXPECT_TRUE(ReadFile(out) == bytes);
    }
}

TEST_F(Migration, TheToolGetsItsArgumentsAndKelsysmigrInItsOwnEnvironment) {
    // With the variable unset here, the value in the record can only come from the export, and the
    // getenv check at the end has a meaning.
    ScopedEnv unset("KELSYSMIGR", nullptr);
    const std::string rec = Path("record");
    ScopedEnv record("KELLOAD_RECORD", rec.c_str());
    ScopedEnv quit("KELLOAD_EXIT", "0");
    const std::string data = Path("args.dat");
    WriteFile(data, "abc");
    admin_.s.msg_info.log_id = 4242;
    ASSERT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "ARGS", data.c_str()), ZABCS_OKAY);
    // The record holds one argument per line, so names with blanks, such as System Migration DB
    // Table, must arrive as a single argument.
    const std::string want =
        "KELSYSMIGR=1\n-h\n" + arch_.Instance() +
        "\n-f\n-n\n-v\n-a\nSystem Migration DB Table\n-g\nSystem Migration\n-u\nADMIN\n-p\n\n"
        "-P\n4242\n" +
        data + "\n";
    EXPECT_EQ(ReadFile(rec), want);
    // The process's own environment is never written.
    EXPECT_EQ(getenv("KELSYSMIGR"), nullptr);
}

// The port is a plain function pointer and cannot capture, so the path reaches ToolPath through
// this global. The string behind it must live until the export returns.
const char* g_tool = nullptr;
// Answers every command with g_tool, and returns the length from snprintf, which leaves out the
// terminator.
int ToolPath(KelYBCommand, char* path, size_t len) {
    return std::snprintf(path, len, "%s", g_tool);
}

TEST_F(Migration, ToolFailuresAreReportedAndTheIndexFileRemoved) {
    const std::string data = Path("fail.dat");
    // 1500000 bytes make two chunks, 1000000 and 500000, which the case with a failing second
    // chunk depends on.
    WriteFile(data, DataBytes(1500000, 3));
    {
        SCOPED_TRACE("tool missing");
        const ZabCSP_Ports saved = ZabCSP_GetPorts();
        const std::string missing = Path("no-such-kelload");
        g_tool = missing.c_str();
        ZabCSP_GetPorts().command_path = ToolPath;
        g_msgs.clear();
        const ZabCS rc = ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "MISS", data.c_str());
        // The saved copy goes back right after the call, so the later blocks find the usual tool
        // again.
        ZabCSP_GetPorts() = saved;
        EXPECT_EQ(rc, ZABCS_FAILED);
        EXPECT_TRUE(Logged(("System command failed >" + missing + " -h ").c_str()));
        EXPECT_FALSE(std::filesystem::exists(data + ".ind"));
    }
    {
        SCOPED_TRACE("exit status 3");
        ScopedEnv quit("KELLOAD_EXIT", "3");
        g_msgs.clear();
        EXPECT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "EXIT3", data.c_str()), ZABCS_FAILED);
        EXPECT_TRUE(Logged("ApplGroup Segment Migration Failed: Name(PDF Invoices)"));
        EXPECT_TRUE(Logged("SegName(EXIT3).  rc=3"));
        EXPECT_FALSE(std::filesystem::exists(data + ".ind"));
    }
    {
        SCOPED_TRACE("second chunk fails: the first is unloaded again");
        ScopedEnv fail("KELLOAD_FAIL_CHUNK", "2");
        EXPECT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "HALF", data.c_str()), ZABCS_FAILED);
        g_msgs.clear();
        const std::string out = Path("half.rebuilt");
        // The import serves as the probe: a leftover chunk 1 would by itself look like a complete
        // set and be rebuilt.
        EXPECT_EQ(ZabCSIMPEXP_SegmentImport(&admin_.s, grp_, "HALF", out.c_str()), ZABCS_FAILED);
        EXPECT_TRUE(Logged("Segment >HALF< unknown in System Migration"));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    {
        SCOPED_TRACE("an index file in the way");
        WriteFile(data + ".ind", "not ours");
        // The export must neither overwrite an index file it did not create nor delete it on its
        // way out.
        EXPECT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "BLOCK", data.c_str()), ZABCS_FAILED);
        EXPECT_EQ(ReadFile(data + ".ind"), "not ours");
        std::filesystem::remove(data + ".ind");
    }
    {
        SCOPED_TRACE("no data file");
        g_msgs.clear();
        EXPECT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "NONE", Path("none.dat").c_str()), ZABCS_FAILED);
        EXPECT_TRUE(Logged("Unable to stat file >"));
    }
}

TEST_F(Migration, ACancelKillsTheToolAndEndsTheExport) {
    ScopedEnv nap("KELLOAD_SLEEP", "300");
    const std::string data = Path("cancel.dat");
    WriteFile(data, "abc");
    // The cancel is raised before the export starts, so it is already pending when the tool is
    // launched and no timing is involved.
    ZabCS_CancelRaise(&admin_.s);
    const ZabCS rc = ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "CANCEL", data.c_str());
    ZabCS_CancelClear(&admin_.s);
    // The request ends at once instead of waiting out the tool, which was killed and reaped.
    EXPECT_EQ(rc, ZABCS_CANCEL);
    EXPECT_FALSE(std::filesystem::exists(data + ".ind"));
    // With WNOHANG, waitpid gives 0 for a child still running and its pid for one not yet reaped;
    // -1 means that no child is left at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left behind
}

TEST_F(Migration, AChunkMissingFromTheSequenceFailsTheRebuild) {
    // Three chunks stored, then a second load of the same table name adds another first chunk: the
    // set no longer runs 1, 2, 3 and must not be rebuilt into a wrong file.
    const std::string data = Path("gap.dat");
    WriteFile(data, DataBytes(2500000, 5));
    ASSERT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "GAP", data.c_str()), ZABCS_OKAY);
    const std::string small = Path("gap2.dat");
    WriteFile(small, DataBytes(10, 6));
    // The ten bytes form a chunk numbered 1 again, so the sorted set reads 1, 1, 2, 3 and breaks
    // at its second entry.
    ASSERT_EQ(ZabCSIMPEXP_SegmentExport(&admin_.s, grp_, "GAP", small.c_str()), ZABCS_OKAY);
    g_msgs.clear();
    const std::string out = Path("gap.rebuilt");
    EXPECT_EQ(ZabCSIMPEXP_SegmentImport(&admin_.s, grp_, "GAP", out.c_str()), ZABCS_FAILED);
    // A broken sequence is reported with the same message as a table without chunks.
    EXPECT_TRUE(Logged("Segment >GAP< unknown in System Migration"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(MigrationHelpers, ChunkConditionQuotesItsTexts) {
    char sql[256];
    // The quote inside O'Neil is doubled, or it would end the SQL text early; the group id is a
    // number and stays unquoted.
    ZabCSIMPEXPP_ChunkCondition(sql, sizeof sql, "O'Neil", 42, "D");
    EXPECT_STREQ(sql, "obj_name = 'O''Neil' AND agid = 42 AND appl_id = 'D'");
}

TEST(MigrationHelpers, ChunksSortBySignedThirdField) {
    ZabField f[4][3] = {};
    const int32_t seqs[4] = {3, -1, 2, 1};
    ZabDoc docs[4] = {};
    ZabImportDocInfo info[4] = {};
    for (int i = 0; i < 4; ++i) {
        f[i][2].i = seqs[i];
        docs[i].flds = f[i];
        info[i].doc = &docs[i];
    }
    // qsort moves only the info records; the documents and fields they point to stay in place. The
    // -1 must come first, while an unsigned comparison would put it last.
    std::qsort(info, 4, sizeof info[0], ZabCSIMPEXPP_DocsCompare);
    EXPECT_EQ(info[0].doc->flds[2].i, -1);
    EXPECT_EQ(info[1].doc->flds[2].i, 1);
    EXPECT_EQ(info[3].doc->flds[2].i, 3);
}

}  // namespace
