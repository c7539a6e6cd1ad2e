// The sample builder: a second build leaves a complete sample alone, an unfinished one is built
// again without touching other files of the directory, the program builds into the directory it is
// given, and the generated data is what it says (sound PDF, chained AFP records, the same bytes on
// every run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../../src/sample/kelsamplep.h"
#include "kelsample_testutil.h"

extern char** environ;

namespace {

using namespace kelsample_test;

struct timespec MTime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(SampleBuild, SecondBuildLeavesACompleteSampleAlone) {
    const Sample& sm = Sample::Get();
    ASSERT_EQ(sm.BuildRc(), 0) << KelSample_LastError();
    const std::string dir = sm.Info().dir;
    EXPECT_EQ(kel_test::ReadFile(dir + "sample.ok"), KELSAMPLE_STAMP "\n");
    const std::string users = std::string(sm.Info().root) + "table/user.tbl";
    const auto before = MTime(users);
    KelSampleInfo again{};
    ASSERT_EQ(KelSample_Build(dir.c_str(), sm.Iconv(), &again), 0);
    EXPECT_STREQ(again.dir, sm.Info().dir);
    EXPECT_STREQ(again.root, sm.Info().root);
    EXPECT_TRUE(Same(MTime(users), before));
}

TEST(SampleBuild, UnfinishedBuildIsRedoneAndOtherFilesStay) {
    kel_test::TempDir tmp("kelsample_redo");
    const std::string dir = tmp / "s";
    ASSERT_EQ(KelSample_Build(dir.c_str(), Sample::Get().Iconv(), nullptr), 0) << KelSample_LastError();
    // A build that stopped half way: no completion mark, a stray table, a foreign file.
    ASSERT_EQ(unlink((dir + "/sample.ok").c_str()), 0);
    kel_test::WriteFile(dir + "/arch/table/stray.tbl", "[X]\r\n");
    kel_test::WriteFile(dir + "/mine.txt", "keep me");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(KelSample_Build(dir.c_str(), Sample::Get().Iconv(), nullptr), 0) << KelSample_LastError();
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, cwd);  // the caller's working directory is given back
    EXPECT_FALSE(std::filesystem::exists(dir + "/arch/table/stray.tbl"));
    EXPECT_EQ(kel_test::ReadFile(dir + "/mine.txt"), "keep me");
    // One administrator, not two: the catalog was made afresh.
    const std::string users = kel_test::ReadFile(dir + "/arch/table/user.tbl");
    EXPECT_NE(users.find("USERS=\"ADMIN,ALICE,BOB,CAROL\""), std::string::npos) << users;
}

TEST(SampleBuild, RefusesWhatCannotBeADirectory) {
    kel_test::TempDir tmp("kelsample_bad");
    kel_test::WriteFile(tmp / "file", "x");
    EXPECT_NE(KelSample_Build((tmp / "file").c_str(), Sample::Get().Iconv(), nullptr), 0);
    EXPECT_NE(KelSample_Build((tmp / "no/such/parent").c_str(), Sample::Get().Iconv(), nullptr), 0);
    EXPECT_NE(KelSample_Build("", Sample::Get().Iconv(), nullptr), 0);
    // A line break in the path would end up inside KEL.INI.
    const std::string odd = tmp / "a\nKEL=/tmp";
    EXPECT_NE(KelSample_Build(odd.c_str(), Sample::Get().Iconv(), nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(odd + "/KEL.INI"));
    EXPECT_NE(std::string(KelSample_LastError()), "");
}

#ifdef KELSAMPLE_PROGRAM
int RunProgram(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SampleProgram, BuildsIntoTheGivenDirectory) {
    kel_test::TempDir tmp("kelsample_prog");
    const std::string dir = tmp / "demo";
    EXPECT_EQ(RunProgram({KELSAMPLE_PROGRAM, dir}, tmp / "out"), 0);
    EXPECT_EQ(kel_test::ReadFile(tmp / "out"), "sample archive: " + dir + "/arch/\n");
    EXPECT_EQ(kel_test::ReadFile(dir + "/sample.ok"), KELSAMPLE_STAMP "\n");
    EXPECT_EQ(RunProgram({KELSAMPLE_PROGRAM, dir}, tmp / "out"), 0);  // once more: nothing to do
    EXPECT_EQ(RunProgram({KELSAMPLE_PROGRAM}, tmp / "out"), 2);
}
#endif

TEST(SampleData, PdfIsSoundAndNamesItsValues) {
    const std::string pdf = kelsample::PdfInvoice("INV-1", "Ada Archer", 12.5);
    EXPECT_TRUE(PdfSound(pdf));
    EXPECT_NE(pdf.find("(Total 12.50)"), std::string::npos);
    // A shifted object is caught by the check.
    std::string broken = pdf;
    broken.insert(20, " ");
    EXPECT_FALSE(PdfSound(broken));
}

TEST(SampleData, AfpRecordsChainToTheEnd) {
    const std::string afp = kelsample::AfpReport("Weekly Sales", "SALES", 3);
    const std::vector<uint32_t> ids = AfpFields(afp);
    ASSERT_EQ(ids.size(), 2u + 3u * 3u);
    EXPECT_EQ(ids[0], 0xD3A8A8u);
    EXPECT_EQ(ids[1], 0xD3A8AFu);
    EXPECT_EQ(ids[2], 0xD3EE9Bu);
    EXPECT_EQ(ids[3], 0xD3A9AFu);
    EXPECT_EQ(ids.back(), 0xD3A9A8u);
    // The text record's control sequence counts its own bytes.
    const std::string f = kelsample::AfpField(0xD3EE9B, "\x2B\xD3\x04\xDB\xC1\xC2");
    EXPECT_EQ(f.size(), 15u);
    EXPECT_EQ(static_cast<unsigned char>(f[2]), 14u);
    const std::vector<uint32_t> res = AfpFields(kelsample::AfpResourceGroup());
    ASSERT_FALSE(res.empty());
    EXPECT_EQ(res.front(), 0xD3A8C6u);
    EXPECT_EQ(res.back(), 0xD3A9C6u);
    EXPECT_TRUE(AfpFields(afp.substr(0, afp.size() - 1)).empty());
}

TEST(SampleData, SameSeedSameBytes) {
    kelsample::Rng a(7), b(7), c(8);
    const std::string x = kelsample::LineStatement("ACC1", "Ada", 10.0, 2, a);
    const std::string y = kelsample::LineStatement("ACC1", "Ada", 10.0, 2, b);
    const std::string z = kelsample::LineStatement("ACC1", "Ada", 10.0, 2, c);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
    EXPECT_EQ(std::count(x.begin(), x.end(), '\n'), 2 * kelsample::kLinesPerPage);
    // The generator's first numbers are the standard's for this engine and seed.
    kelsample::Rng r(5489);
    EXPECT_EQ(r.Below(0xFFFFFFFFu), 3499211612u % 0xFFFFFFFFu);
}

}  // namespace
