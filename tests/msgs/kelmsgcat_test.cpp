// The catalog source writer, checked through glibc's gencat, catopen and catgets.
#include <gtest/gtest.h>
#include <nl_types.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelmsgcat.h"
#include "kelos.h"

namespace {

namespace fs = std::filesystem;

using kel_test::ReadFile;
using kel_test::TempDir;

// Writes rows with KelMsgCat_Write, compiles them with gencat and opens the result.
class CatalogRoundTrip : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so nothing is written to paths built
    // from an empty directory name.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void TearDown() override {
        if (cat_ != nullptr) catclose(cat_);
    }

    // The ASSERT macros return from this function only, not from the test, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE; otherwise they would go on to use a catalog that never
    // opened.
    void Compile(const std::vector<ZabMessage>& rows) {
        const std::string msg = dir_.path() + "/t.msg";
        const std::string cat = dir_.path() + "/t.cat";
        std::FILE* f = std::fopen(msg.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string error;
        const bool ok = KelMsgCat_Write(f, rows.data(), rows.size(), &error);
        // Closing comes before the check so that the file is closed on either result, and so that
        // buffered text has reached the disk when gencat reads it.
        std::fclose(f);
        ASSERT_TRUE(ok) << error;
        // env sets the locale for gencat alone, so the UTF-8 texts are read as UTF-8 whatever
        // locale the tests run in. gencat takes the output catalog before the source, and the null
        // ends the argument list.
        const char* const argv[] = {"/usr/bin/env", "LC_ALL=C.UTF-8", KELMSGS_GENCAT, "--new",
                                    cat.c_str(),    msg.c_str(),      nullptr};
        const int status = ZabOS_RunCommand(argv);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gencat failed on\n" << ReadFile(msg);
        // The name contains a slash, so catopen uses it as a path and does not search NLSPATH.
        cat_ = catopen(cat.c_str(), 0);
        ASSERT_NE(cat_, reinterpret_cast<nl_catd>(-1));
    }

    TempDir dir_;
    nl_catd cat_ = nullptr;
};

TEST_F(CatalogRoundTrip, EveryByteComesBack) {
    const char* const texts[] = {
        "back\\slash and a trailing backslash\\",
        "\"quoted\" and \"\"",
        "tab\there, newline\nthere, cr\r, and \b\f\v",
        "  leading and trailing blanks  ",
        "two blanks after a full stop.  Next",
        "percent %1$s %% %d and a lone %",
        "?\?= ?\?/ ?\?' trigraph-like",
        "caf\xc3\xa9 \xe2\x82\xac UTF-8",
        "$ not a comment",
        "x",
    };
    std::vector<ZabMessage> rows;
    int16_t num = 1;
    for (const char* t : texts) {
        rows.push_back({num, num, '4', 1, 2, t});
        // Steps of three leave gaps between the numbers, so a message placed by its position
        // instead of its id would be found wrong. The ten texts get 1 to 28, clear of the 50 used
        // below.
        num = static_cast<int16_t>(num + 3);
    }
    rows.push_back({50, 50, '4', 1, 2, nullptr});  // a row without a text gives no message
    ASSERT_NO_FATAL_FAILURE(Compile(rows));
    const char* const absent = "absent";
    for (const ZabMessage& r : rows) {
        // catgets hands back the very pointer it was given when a message is missing, so comparing
        // addresses tells a missing message from one whose text happens to read the same.
        const char* got = catgets(cat_, 1, r.id, absent);
        if (r.text == nullptr) {
            EXPECT_EQ(got, absent) << r.id;
        } else {
            EXPECT_EQ(std::string(got), std::string(r.text)) << r.id;
        }
    }
}

// Each row set must be turned down by the writer itself, with a reason containing the given words;
// gencat is not run. In the control character cases the 'z' also ends the hex escape, which would
// otherwise take in any hex digits that follow.
TEST(CatalogSource, RefusesRowsGencatCannotCarry) {
    struct Case {
        const char* what;
        std::vector<ZabMessage> rows;
        const char* error;  // part of the reason
    } const cases[] = {
        {"id differs from number", {{5, 6, '4', 1, 2, "a"}}, "differs"},
        {"id 0 (catgets never finds it)", {{0, 0, '4', 1, 2, "a"}}, "at least 1"},
        {"repeated id", {{5, 5, '4', 1, 2, "a"}, {5, 5, '4', 1, 2, "b"}}, "repeated"},
        {"control character", {{5, 5, '4', 1, 2, "a\x01z"}}, "control character 1"},
        {"delete character", {{5, 5, '4', 1, 2, "a\x7fz"}}, "control character 127"},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::string error;
        EXPECT_FALSE(KelMsgCat_Write(f, c.rows.data(), c.rows.size(), &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        std::fclose(f);
    }
}

// The catalog the build made from the table gives back every text of the table byte for byte and
// has no message for a row without a text.
TEST(BuiltCatalog, MatchesTheTable) {
    nl_catd cat = catopen(KELMSGS_BUILT_CATALOG, 0);
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1)) << KELMSGS_BUILT_CATALOG;
    const char* const absent = "absent";
    int texts = 0;
    for (int i = 0; i < ZABMSGS_NUM_ROWS; ++i) {
        const ZabMessage& r = ZabMsgsPInfo[i];
        if (r.num == 0) continue;
        const char* got = catgets(cat, 1, r.id, absent);
        if (r.text == nullptr) {
            EXPECT_EQ(got, absent) << "row " << i;
        } else {
            ++texts;
            EXPECT_STREQ(got, r.text) << "row " << i;
        }
    }
    // The exact count proves that the loop really compared texts. It has to be changed whenever a
    // row with a text is added to the table or removed from it.
    EXPECT_EQ(texts, 330);
    catclose(cat);
}

TEST(BuiltCatalog, StagedCopyIsTheBuiltOne) {
    if (!KELMSGS_STAGED) GTEST_SKIP() << "run-time files are not staged in this build";
    const std::string built = ReadFile(KELMSGS_BUILT_CATALOG);
    // ReadFile gives an empty string for a file it cannot open, so without this check two missing
    // catalogs would compare as equal.
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(ReadFile(KELMSGS_STAGED_CATALOG) == built) << KELMSGS_STAGED_CATALOG;
}

}  // namespace
