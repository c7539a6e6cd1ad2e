// Segment rows on a local server: the tables of the group a condition "AGID = n" names, closed ones
// included; conditions the local catalog cannot select by are refused; the condition over the
// scripted peer.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kelcsfol_testutil.h"

namespace {

using namespace kelcsfol_test;

// Seeds three tables for two groups, then selects them by the text of a condition and compares the
// return code and the table names. A refused condition and a group without tables both leave the
// list empty, so only the code tells them apart. The remote test sends a condition to the scripted
// peer and checks the text that arrives there.
class SegmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTree(tmp_);
        // The name is appended without a separator, so root_ has to end in a slash for the
        // directory to lie inside the tree.
        mkdir((root_ + "index").c_str(), 0750);
        ASSERT_EQ(
            Seed(
                root_,
                [](ZabServer* s) {
                    ZabApplGroup ag{};
                    ZabCS rc = ZABCS_OKAY;
                    const struct {
                        ZabAgid agid;
                        const char* short_name;
                        const char* table;
                        ZabDateType closed;
                    } tables[] = {{10, "AAA", "AAA1", 19000}, {10, "AAA", "AAA2", 0}, {20, "AAB", "AAB1", 0}};
                    // One group record is refilled for each row. After a failed add the remaining
                    // ones are skipped, and the first error code is what the lambda returns.
                    for (const auto& t : tables) {
                        ag.agid = t.agid;
                        std::strcpy(ag.agid_name, t.short_name);
                        ZabSegment seg{};
                        seg.agid = t.agid;
                        std::strcpy(seg.table_name, t.table);
                        seg.start_date = 18000;
                        seg.stop_date = 18500;
                        seg.closed_date = t.closed;
                        if (rc == ZABCS_OKAY) rc = ZabDB_SegmentAdd(s, &ag, &seg);
                    }
                    return rc;
                }),
            ZABCS_OKAY);
        LocalHandle(&srvr, root_);
        LogOn(&srvr, 7, kUserIds, 0);
    }
    void TearDown() override { ReleaseHandle(&srvr); }
    // The list is cleared first, so a refused query leaves it empty. The callback copies the table
    // name, frees the row itself and therefore answers ZABCS_ROW_KEPT; ZABCS_ROW_RELEASE would
    // leave the row to the query.
    ZabCS Tables(const char* sql, std::vector<std::string>* names) {
        names->clear();
        srvr.pri_cb = names;
        return ZabCS_SegmentQuery(&srvr, sql, [](void* cb, ZabSegment* seg) {
            static_cast<std::vector<std::string>*>(cb)->push_back(seg->table_name);
            ZabCS_SegmentFree(seg);
            return ZABCS_ROW_KEPT;
        });
    }

    kel_test::TempDir tmp_{"kelcsseg"};
    std::string root_;
    ZabServer srvr;
};

TEST_F(SegmentTest, TheTablesOfTheNamedGroup) {
    // Spacing and letter case do not matter, as " agid=20 " shows, but the whole text must be one
    // comparison. 99999999999 exceeds 4294967295, the largest 32-bit value, and is refused rather
    // than cut down to some other group's number.
    const struct {
        const char* sql;
        ZabCS rc;
        std::vector<std::string> tables;
    } cases[] = {
        {"AGID = 10", ZABCS_OKAY, {"AAA1", "AAA2"}},
        {" agid=20 ", ZABCS_OKAY, {"AAB1"}},
        {"AGID = 99", ZABCS_OKAY, {}},           // a group without tables
        {"AGID = 10 OR 1=1", ZABCS_FAILED, {}},  // not a condition the catalog selects by
        {"AGID = -10", ZABCS_FAILED, {}},
        {"AGID = 99999999999", ZABCS_FAILED, {}},
        {"", ZABCS_FAILED, {}},
        {nullptr, ZABCS_FAILED, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(Tables(c.sql, &names), c.rc) << (c.sql ? c.sql : "null");
        EXPECT_EQ(names, c.tables) << (c.sql ? c.sql : "null");
    }
}

TEST(RemoteSegmentTest, TheConditionTravelsAsGiven) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    Peer peer("refuse", {"rc=0"});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    srvr.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    int rows = 0;
    srvr.pri_cb = &rows;
    EXPECT_EQ(ZabCS_SegmentQuery(&srvr, "AGID = 10",
                                 [](void* cb, ZabSegment*) {
                                     ++*static_cast<int*>(cb);
                                     return ZABCS_ROW_RELEASE;
                                 }),
              ZABCS_OKAY);
    EXPECT_EQ(rows, 0);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "74");
    // The peer reports blanks as underscores, so the match shows that the spacing was kept.
    EXPECT_EQ(peer.Obs("sql"), "AGID_=_10");
    EXPECT_EQ(peer.Result(), "ok");
    // The server handle refers to the conversion startup handle, so it is released before that one
    // is shut down.
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
