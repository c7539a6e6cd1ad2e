// Temporary and print directories from the environment, and the temporary and print file names.
#include "kelpriv.h"

#include <gtest/gtest.h>

#include <string>

#include "cs/kelsock_testutil.h"
#include "kelos.h"

namespace {

using kelsock_test::EnvGuard;

// One value for each variable the directory look-up depends on here; null leaves that variable
// unset.
struct Env {
    const char* kel_tmp;
    const char* temp;
    const char* tmp;
    const char* print_path;
};

// Sets the four variables each time, nulls included, so a value inherited from the shell that runs
// the tests cannot decide a case.
void Apply(EnvGuard& g, const Env& e) {
    g.Set("KEL_TMP", e.kel_tmp);
    g.Set("TEMP", e.temp);
    g.Set("TMP", e.tmp);
    g.Set("KEL_PRINT_PATH", e.print_path);
}

enum class Fn { kTmp, kPrint };

struct DirCase {
    const char* what;
    Env env;
    Fn fn;
    // Print directories are counted from 1, and 0 asks for the whole list. ZabPRIV_TmpDir takes no
    // number, so kTmp cases leave this unused.
    int dir_num;
    const char* want;  // null: no such directory
};

TEST(PrivDir, DirectoriesFromTheEnvironment) {
    // The list ":/a::/b:" splits into "", "/a", "", "/b" and "". Only the two non-empty entries
    // are counted, so number 2 is "/b/" and number 3 is refused. TEMP is not split for printing:
    // "/t:/x" becomes the one directory "/t:/x/".
    const DirCase cases[] = {
        {"temporary: KEL_TMP gains its slash", {"/var/tmp", "/t", "/u", nullptr}, Fn::kTmp, 1, "/var/tmp/"},
        {"temporary: slash kept", {"/var/tmp/", nullptr, nullptr, nullptr}, Fn::kTmp, 1, "/var/tmp/"},
        {"temporary: TEMP next", {nullptr, "/t", "/u", nullptr}, Fn::kTmp, 1, "/t/"},
        {"temporary: then TMP", {nullptr, nullptr, "/u", nullptr}, Fn::kTmp, 1, "/u/"},
        {"temporary: nothing set", {nullptr, nullptr, nullptr, nullptr}, Fn::kTmp, 1, "/tmp/"},
        {"temporary: empty counts as unset", {"", "", "/u", nullptr}, Fn::kTmp, 1, "/u/"},
        {"temporary: first entry of a list", {"/a:/b", nullptr, nullptr, nullptr}, Fn::kTmp, 1, "/a/"},
        {"print: first", {nullptr, nullptr, nullptr, "/a:/b/"}, Fn::kPrint, 1, "/a/"},
        {"print: second", {nullptr, nullptr, nullptr, "/a:/b/"}, Fn::kPrint, 2, "/b/"},
        {"print: past the end", {nullptr, nullptr, nullptr, "/a:/b/"}, Fn::kPrint, 3, nullptr},
        {"print: number 0 copies the list", {nullptr, nullptr, nullptr, "/a:/b/"}, Fn::kPrint, 0, "/a:/b/"},
        {"print: empty entries are not counted",
         {nullptr, nullptr, nullptr, ":/a::/b:"},
         Fn::kPrint,
         2,
         "/b/"},
        {"print: empty entries, past the end",
         {nullptr, nullptr, nullptr, ":/a::/b:"},
         Fn::kPrint,
         3,
         nullptr},
        {"print: TEMP is a single directory", {nullptr, "/t:/x", nullptr, nullptr}, Fn::kPrint, 1, "/t:/x/"},
        {"print: TEMP has no second", {nullptr, "/t", nullptr, nullptr}, Fn::kPrint, 2, nullptr},
        {"print: a list of nothing falls back", {nullptr, "/t", nullptr, "::"}, Fn::kPrint, 1, "/t/"},
        {"print: nothing set", {nullptr, nullptr, nullptr, nullptr}, Fn::kPrint, 1, "/tmp/"},
        {"print: nothing set has no second", {nullptr, nullptr, nullptr, nullptr}, Fn::kPrint, 2, nullptr},
        {"print: negative number", {nullptr, nullptr, nullptr, "/a"}, Fn::kPrint, -1, nullptr},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard g;
        Apply(g, c.env);
        char dir[ZABPRIV_PATH_SIZE];
        // The filler leaves no NUL in the buffer, so a matching string below proves that the call
        // wrote both the text and its end.
        std::memset(dir, 'x', sizeof dir);
        const char* got =
            c.fn == Fn::kTmp ? ZabPRIV_TmpDir(dir, sizeof dir) : ZabPRIV_PrintDir(dir, sizeof dir, c.dir_num);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Success returns the caller's own buffer, so this compares addresses; the text is
            // compared next.
            EXPECT_EQ(got, dir);
            EXPECT_STREQ(dir, c.want);
        }
    }
}

TEST(PrivDir, DirectoryThatDoesNotFitIsRefusedNotCut) {
    EnvGuard g;
    Apply(g, {"/var/tmp", nullptr, nullptr, nullptr});
    char dir[16];
    // "/var/tmp/" needs 10 bytes with its NUL.
    EXPECT_EQ(ZabPRIV_TmpDir(dir, 10), dir);
    EXPECT_STREQ(dir, "/var/tmp/");
    // Filled again so that the empty string after the refusal cannot be a leftover of the
    // successful call.
    std::memset(dir, 'x', sizeof dir);
    EXPECT_EQ(ZabPRIV_TmpDir(dir, 9), nullptr);
    EXPECT_STREQ(dir, "");
    Apply(g, {nullptr, nullptr, nullptr, nullptr});
    // With nothing set the fallback "/tmp/" needs 6 bytes with its NUL, so 5 is one too few.
    EXPECT_EQ(ZabPRIV_TmpDir(dir, 5), nullptr);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(ZabPRIV_Dir(nullptr, 10, 1, "/a"), nullptr);
}

// Builds "<pid>.<tid>" in decimal. The thread part belongs to the caller, so this must run on the
// same thread that asks for the file names.
std::string Ids() {
    return std::to_string(static_cast<unsigned long>(ZabOS_GetProcessID())) + "." +
           std::to_string(static_cast<long long>(ZabOS_GetThreadID()));
}

struct NameCase {
    const char* what;
    // Nonzero picks the print name and makes dir_num count; 0 picks the temporary name, which
    // takes no directory number.
    int print;
    int dir_num;
    const char* extra1;
    const char* extra2;
    const char* dir;     // expected directory; null: no name
    const char* suffix;  // after "KEL.<pid>.<tid>"
};

TEST(PrivDir, FileNames) {
    EnvGuard g;
    Apply(g, {"/var/tmp", nullptr, nullptr, "/p1:/p2/"});
    // Each extra that is present brings its own dot, so a null first extra with "x" gives ".x" and
    // not "..x". Print directory 2 with "17" and "cntl" gives "/p2/KEL.<pid>.<tid>.17.cntl".
    const NameCase cases[] = {
        {"temporary, no extras", 0, 0, nullptr, nullptr, "/var/tmp/", ""},
        {"temporary, one extra", 0, 0, "BULKLOG", nullptr, "/var/tmp/", ".BULKLOG"},
        {"temporary, two extras", 0, 0, "grp", "seg_exp", "/var/tmp/", ".grp.seg_exp"},
        {"temporary, second extra alone", 0, 0, nullptr, "x", "/var/tmp/", ".x"},
        {"print directory 2", 1, 2, "17", "cntl", "/p2/", ".17.cntl"},
        {"no third print directory", 1, 3, "a", nullptr, nullptr, nullptr},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        char file[ZABPRIV_PATH_SIZE];
        std::memset(file, 'x', sizeof file);
        const char* got = c.print != 0
                              ? ZabPRIV_CreatePrintFileName(file, sizeof file, c.dir_num, c.extra1, c.extra2)
                              : ZabPRIV_CreateTmpFileName(file, sizeof file, c.extra1, c.extra2);
        if (c.dir == nullptr) {
            EXPECT_EQ(got, nullptr);
            EXPECT_STREQ(file, "");
            // The suffix is null in this case too, and appending a null pointer to a std::string
            // is undefined, so the comparison below must not be reached.
            continue;
        }
        EXPECT_EQ(got, file);
        EXPECT_EQ(std::string(file), std::string(c.dir) + "KEL." + Ids() + c.suffix);
    }
}

TEST(PrivDir, NameThatDoesNotFitFails) {
    EnvGuard g;
    Apply(g, {"/d", nullptr, nullptr, nullptr});
    const std::string want = "/d/KEL." + Ids() + ".ext";
    char file[ZABPRIV_PATH_SIZE];
    // The size includes the NUL: want.size() + 1 is the smallest that works, and want.size() is
    // refused below with an emptied buffer.
    EXPECT_EQ(ZabPRIV_CreateFileName(file, want.size() + 1, 0, 1, "ext", nullptr), file);
    EXPECT_EQ(std::string(file), want);
    std::memset(file, 'x', sizeof file);
    EXPECT_EQ(ZabPRIV_CreateFileName(file, want.size(), 0, 1, "ext", nullptr), nullptr);
    EXPECT_STREQ(file, "");
    // Size 0 has no room even for a NUL, so only the return value is checked.
    EXPECT_EQ(ZabPRIV_CreateFileName(file, 0, 0, 1, "ext", nullptr), nullptr);
}

}  // namespace
