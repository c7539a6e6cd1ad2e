// The trace log: line layout, file mode, escaping of control characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kelwww_util_testenv.h"

namespace {

class KelWWWLogTest : public ::testing::Test {
  protected:
    kel_test::TempDir dir{"kelwwwlog"};
    CONFIG cfg{};
    std::string file;
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        file = dir / "kelwww.log";
        snprintf(cfg.szLogFile, sizeof cfg.szLogFile, "%s", file.c_str());
    }
    // Rebuilt from the running thread and process, since both numbers change from run to run.
    std::string Prefix() const {
        return std::to_string(static_cast<long long>(ZabOS_GetThreadID())) + ":" +
               std::to_string(static_cast<long>(getpid())) + " - ";
    }
};

TEST_F(KelWWWLogTest, LinesAreAppendedWithThreadAndProcess) {
    // With a umask of 0 nothing trims the mode the log asks for, so the 0600 below comes from the
    // log itself. The first call creates the file, hence the umask is restored before the second.
    const mode_t old = umask(0);
    log_message(&cfg, "main: entering, version '%s'", "2.2.1.10");
    umask(old);
    log_message(&cfg, "x = '%d'", 42);
    EXPECT_EQ(kel_test::ReadFile(file),
              Prefix() + "main: entering, version '2.2.1.10'\n" + Prefix() + "x = '42'\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace is private to its owner, whatever the umask";
}

TEST_F(KelWWWLogTest, ControlCharactersAreEscaped) {
    // Left raw, the line break would make the rest look like a line of its own in the trace.
    log_message(&cfg, "value = '%s'", "a\r\nMSG=forged\tb\x01\x7F");
    EXPECT_EQ(kel_test::ReadFile(file), Prefix() + "value = 'a\\r\\nMSG=forged\\tb\\x01\\x7F'\n");
}

TEST_F(KelWWWLogTest, LongTextsAndMissingFiles) {
    const std::string big(10000, 'x');
    log_message(&cfg, "%s", big.c_str());
    // The cut applies to the message alone; the prefix and the newline come on top.
    EXPECT_EQ(kel_test::ReadFile(file), Prefix() + std::string(8191, 'x') + "\n") << "cut at 8191 bytes";

    CONFIG none{};
    log_message(&none, "nothing");  // no trace file named: nothing happens
    log_message(nullptr, "nothing");
    // The directory does not exist, and logging must neither create it nor fail.
    snprintf(none.szLogFile, sizeof none.szLogFile, "%s", (dir / "missing/kelwww.log").c_str());
    log_message(&none, "skipped");
    EXPECT_FALSE(kel_test::ReadFile(dir / "missing/kelwww.log").size());
}

}  // namespace
