// Load ids and storage-node id pairs read into their records, as the C library reads numbers; the
// unload of a whole load from a local archive, index rows first, then its cached objects.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kelcsload.h"
#include "kelcsload_testutil.h"

namespace {

// Checks how text becomes load ids and node id pairs, then unloads a whole load from a local
// archive. ZabCSL_ParseLoadId fills a ZabLoad from group id, two node ids, name, start and stop,
// and the WholeUnloadTest fixture uses it to build the load whose rows it stores through
// ZabCS_DocLoad. ZabCSL_UnLoad then has to remove the index rows before the cached objects, so
// that a refusal at the rows leaves the objects in place.
TEST(LoadIdTest, WellFormedIdsFillTheRecord) {
    const struct {
        const char* text;
        ZabAgid agid;
        ZabNid pri, sec;
        const char* name;
        ZabDateType start, stop;
    } cases[] = {
        {"12-1-0-abc-100-200", 12, 1, 0, "ABC", 100, 200},
        {"5-3-4-ABCDEFGHIJK-1--2", 5, 3, 4, "ABCDEFGHIJK", 1, -2},     // 11 characters, a negative stop
        {" +7- 2-3-x1y-0-99999999999", 7, 2, 3, "X1Y", 0, INT32_MAX},  // blanks, sign, a held value
        {"-4-0-0-n-5-6", -4, 0, 0, "N", 5, 6},
    };
    // A dash is both separator and sign: in 5-3-4-ABCDEFGHIJK-1--2 the first dash after the 1
    // separates and the second makes the stop value -2. A number too large for its field, such as
    // 99999999999, is held at INT32_MAX.
    for (const auto& c : cases) {
        ZabLoad load{};
        // The expiry date is no part of the id, so this marker must survive the parse.
        load.exp_date = 777;
        ASSERT_EQ(ZabCSL_ParseLoadId(c.text, &load), ZABCS_OKAY) << c.text;
        EXPECT_EQ(load.agid, c.agid) << c.text;
        EXPECT_EQ(load.pri_nid, c.pri) << c.text;
        EXPECT_EQ(load.sec_nid, c.sec) << c.text;
        // Names are folded to upper case, so abc is stored as ABC.
        EXPECT_STREQ(load.name, c.name) << c.text;
        EXPECT_EQ(load.start, c.start) << c.text;
        EXPECT_EQ(load.stop, c.stop) << c.text;
        EXPECT_EQ(load.exp_date, 777) << c.text;
    }
}

TEST(LoadIdTest, MalformedIdsAreRefused) {
    const char* bad[] = {
        "12-1-0-ABCDEFGHIJKL-100-200",  // a name of 12 characters
        "12-1-0--100-200",              // an empty name
        "12-1-0-abc-100-200x",          // something after the stop value
        "12-1-0-abc-100-200-",          //
        "12-1-0-abc-100",               // a missing field
        "12-1-0-abc",                   //
        "12 1-0-abc-100-200",           // the group id not followed by '-'
        "12-(-1)-0-abc-1-2",            //
        "12--1-0-abc-1-2",              // a negative node id
        "12-1--3-abc-1-2",              //
        "12-32768-0-abc-1-2",           // negative in 16 bits
        "12-0-40000-abc-1-2",           //
        "",                             //
    };
    // Node ids are judged after being cut to 16 bits: 32768 turns into -32768 and 40000 into
    // -25536, and both are refused as negative.
    for (const char* text : bad) {
        ZabLoad load{};
        EXPECT_EQ(ZabCSL_ParseLoadId(text, &load), ZABCS_FAILED) << text;
    }
    // The fields read before the failure stay written.
    ZabLoad load{};
    EXPECT_EQ(ZabCSL_ParseLoadId("9-2-3-toolongname12-1-2", &load), ZABCS_FAILED);
    EXPECT_EQ(load.agid, 9);
    EXPECT_EQ(load.pri_nid, 2);
    EXPECT_EQ(load.sec_nid, 3);
    // The name has 13 characters, over the limit of 11, and is refused before any of it is copied.
    EXPECT_EQ(load.name[0], '\0');
}

// Without an end pointer the pair must be the whole text. With one, a dash must follow the pair,
// and the pointer is set to that dash so that a longer id can be read on from there.
TEST(NodeIdPairTest, EndPointerDecidesWhatMayFollow) {
    ZabNid pri = -1, sec = -1;
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4", nullptr, &pri, &sec), ZABCS_OKAY);
    EXPECT_EQ(pri, 3);
    EXPECT_EQ(sec, 4);
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4-", nullptr, &pri, &sec), ZABCS_FAILED);
    const char text[] = "3-4-";
    char* end = nullptr;
    EXPECT_EQ(ZabCSL_ParseSNodeId(text, &end, &pri, &sec), ZABCS_OKAY);
    EXPECT_EQ(end, text + 3);
    end = nullptr;
    EXPECT_EQ(ZabCSL_ParseSNodeId("3-4", &end, &pri, &sec), ZABCS_FAILED);
    // On failure the end pointer is left untouched.
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(ZabCSL_ParseSNodeId("3", nullptr, &pri, &sec), ZABCS_FAILED);
    // 65539 is 65536 + 3, so the cut to 16 bits leaves 3.
    EXPECT_EQ(ZabCSL_ParseSNodeId("65539-1", nullptr, &pri, &sec), ZABCS_OKAY);  // the low 16 bits
    EXPECT_EQ(pri, 3);
    EXPECT_EQ(ZabCSL_ParseSNodeId("1-32768", nullptr, &pri, &sec), ZABCS_FAILED);
    EXPECT_EQ(ZabCSL_ParseSNodeId("-1-2", nullptr, &pri, &sec), ZABCS_FAILED);
}

// A table-per-load group with one load in its table and its objects in the cache, beside the
// object of another load.
class WholeUnloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        using namespace kelcsload_test;
        // The working directory is kept because TearDown has to leave the temporary directory
        // before tmp_ is destroyed.
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeLoadTree(tmp_);
        mkdir((tmp_ / "kel").c_str(), 0750);
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        // The group record goes into the archive before the handle logs on and loads, since the
        // load is made into that group.
        ASSERT_EQ(Seed(root_, [&](ZabServer* s) { return AddGroupRecord(s, g_); }), ZABCS_OKAY);
        LocalHandle(&srvr, root_);
        LogOn(&srvr, 7, kUserIds, 0);
        // 7ABC and 7ABC1 belong to the load named 7ABC; 8ABC belongs to another load and shows
        // whether an unload removes too much.
        for (const char* name : {"7ABC", "7ABC1", "8ABC"}) {
            std::filesystem::create_directories(root_ + "data/A20/DOC");
            kel_test::WriteFile(root_ + "data/A20/DOC/" + name, "object data");
        }
        // The id has to agree with the other members: group 20 as in g_, the name that docs_
        // carries once folded to 7ABC, and 500 to 509 for ten documents starting at 500.
        ASSERT_EQ(ZabCSL_ParseLoadId("20-0-0-7abc-500-509", &load_), ZABCS_OKAY);
        ZabSegment seg{};
        uint32_t rows = 0;
        ASSERT_EQ(ZabCS_DocLoad(&srvr, &g_.ag, docs_.list(), nullptr, &seg, &load_, &rows), ZABCS_OKAY);
    }
    void TearDown() override {
        kelcsload_test::ReleaseHandle(&srvr);
        ASSERT_EQ(chdir(old_cwd_), 0);
    }
    bool Cached(const char* name) { return std::filesystem::exists(root_ + "data/A20/DOC/" + name); }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcslunload"};
    std::string root_;
    ZabServer srvr;
    kelcsload_test::Group g_{'S', 0, 0, 20, "Statements"};
    kelcsload_test::Docs docs_{10, 500, "7ABC"};
    ZabLoad load_{};
    ZabStorageSet sset_{};  // no nodes: the cache alone
};

TEST_F(WholeUnloadTest, RowsFirstThenTheLoadsObjects) {
    uint32_t rows = 0;
    ASSERT_EQ(ZabCSL_UnLoad(&srvr, &g_.ag, &sset_, &load_, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 10u);
    // The load was the only one in its table, so the table goes with the rows.
    EXPECT_TRUE(kelcsload_test::Tables(&srvr, 20).empty());
    EXPECT_FALSE(Cached("7ABC"));
    EXPECT_FALSE(Cached("7ABC1"));
    EXPECT_TRUE(Cached("8ABC"));
}

TEST_F(WholeUnloadTest, ObjectsStayWhenTheRowsCannotGo) {
    // User 8 gets a permission record for this group that does not cover deleting, so the unload
    // fails at its first step, the rows.
    ASSERT_EQ(kelcsload_test::Seed(root_,
                                   [&](ZabServer* s) {
                                       ZabIdApplGroup idi{};
                                       idi.id = 8;
                                       idi.id_perms = 0x1;
                                       idi.doc_perms = 0x1;  // view only
                                       return ZabDB_ApplGroupIdAdd(s, g_.ag.agid, 8, &idi);
                                   }),
              ZABCS_OKAY);
    kelcsload_test::LogOn(&srvr, 8, "IN (8)", 0);
    uint32_t rows = 5;
    EXPECT_EQ(ZabCSL_UnLoad(&srvr, &g_.ag, &sset_, &load_, &rows), ZABCS_PERMISSIONS);
    // User 7 logs on again, so that the table check does not depend on what user 8 may see.
    kelcsload_test::LogOn(&srvr, 7, kelcsload_test::kUserIds, 0);
    // The table is still there and both objects remain, because the refusal ended the unload
    // before it reached the cache.
    EXPECT_EQ(kelcsload_test::Tables(&srvr, 20).size(), 1u);
    EXPECT_TRUE(Cached("7ABC"));
    EXPECT_TRUE(Cached("7ABC1"));
}

}  // namespace
