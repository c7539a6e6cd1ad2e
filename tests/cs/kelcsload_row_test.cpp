// Deleting and changing one index row on a local archive: the table the document names decides,
// an exported table is not available, and the local database changes no single row.
#include "kelcsload_testutil.h"

namespace {

using namespace kelcsload_test;

class RowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeLoadTree(tmp_);
        ASSERT_EQ(Seed(root_, [&](ZabServer* s) { return AddGroupRecord(s, g_); }), ZABCS_OKAY);
        LocalHandle(&srvr, root_);
        LogOn(&srvr, 7, kUserIds, 0);
        ZabSegment seg{};
        ZabLoad load{};
        load.start = 100;
        load.stop = 102;
        uint32_t rows = 0;
        ASSERT_EQ(ZabCS_DocLoad(&srvr, &g_.ag, docs_.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
        table_ = seg;
    }
    void TearDown() override { ReleaseHandle(&srvr); }
    ZabDoc Doc(size_t i, const char* table) {
        ZabDoc d = docs_.nodes[i].doc;
        std::snprintf(d.table_name, sizeof d.table_name, "%s", table);
        return d;
    }

    kel_test::TempDir tmp_{"kelcsloadrow"};
    std::string root_;
    ZabServer srvr;
    Group g_{'M', 1000};
    Docs docs_{3, 100};
    ZabSegment table_{};
};

TEST_F(RowTest, TheNamedTableDecides) {
    ZabDoc none = Doc(0, "A1099");
    EXPECT_EQ(ZabCS_DocDelete(&srvr, &g_.ag, &none), ZABCS_NOT_EXIST);
    ZabDoc unnamed = Doc(0, "");
    EXPECT_EQ(ZabCS_DocUpdate(&srvr, &g_.ag, &unnamed, &unnamed), ZABCS_NOT_EXIST);

    // The local database removes and changes no single row: both fail, and the row stays.
    ZabDoc d = Doc(0, table_.table_name);
    EXPECT_EQ(ZabCS_DocDelete(&srvr, &g_.ag, &d), ZABCS_FAILED);
    ZabDoc upd = Doc(1, table_.table_name);
    EXPECT_EQ(ZabCS_DocUpdate(&srvr, &g_.ag, &d, &upd), ZABCS_FAILED);
    // An update that changes nothing is no success either.
    EXPECT_EQ(ZabCS_DocUpdate(&srvr, &g_.ag, &d, &d), ZABCS_FAILED);
    EXPECT_EQ(Rows(&srvr, &g_.ag).size(), 3u);
    std::vector<ZabSegment> t = Tables(&srvr);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].del_rows, 0u);
    EXPECT_EQ(t[0].upd_rows, 0u);
}

TEST_F(RowTest, AnExportedTableIsNotAvailable) {
    ZabSegment seg = Tables(&srvr).at(0);
    ASSERT_EQ(Seed(root_,
                   [&](ZabServer* s) {
                       seg.mask |= 0x2;
                       return ZabDB_SegmentUpdate(s, &seg, 0, 0, 0);
                   }),
              ZABCS_OKAY);
    ZabDoc d = Doc(0, table_.table_name);
    EXPECT_EQ(ZabCS_DocDelete(&srvr, &g_.ag, &d), ZABCS_NOT_AVAILABLE);
    ZabDoc upd = Doc(1, table_.table_name);
    EXPECT_EQ(ZabCS_DocUpdate(&srvr, &g_.ag, &d, &upd), ZABCS_NOT_AVAILABLE);
    // An unload leaves the exported table and says so.
    ZabLoad load{};
    load.start = 100;
    load.stop = 102;
    uint32_t rows = 7;
    EXPECT_EQ(ZabCS_DocUnLoad(&srvr, &g_.ag, &load, &rows), ZABCS_NOT_AVAILABLE);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(Tables(&srvr).size(), 1u);
}

TEST_F(RowTest, RightsComeFirst) {
    ASSERT_EQ(Seed(root_,
                   [&](ZabServer* s) {
                       ZabIdApplGroup idi{};
                       idi.id = 8;
                       idi.id_perms = 0x1;
                       idi.doc_perms = 0x1 | 0x2;
                       return ZabDB_ApplGroupIdAdd(s, g_.ag.agid, 8, &idi);
                   }),
              ZABCS_OKAY);
    LogOn(&srvr, 8, "IN (8)", 0);
    ZabDoc none = Doc(0, "A1099");
    EXPECT_EQ(ZabCS_DocDelete(&srvr, &g_.ag, &none), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_DocUpdate(&srvr, &g_.ag, &none, &none), ZABCS_PERMISSIONS);
}

}  // namespace
