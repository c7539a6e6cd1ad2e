// The document store, load and unload over the scripted archive peer: the index row of a store
// travels as a one-element list with its values and handle, and the stored handle comes back; a
// load carries its close request in the row count and gets the table and the rows back.
#include "kelcsload_testutil.h"

namespace {

using namespace kelcsload_test;

class LoadPeer : public kelpeer::ScriptPeer {
  public:
    LoadPeer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("load_peer.py"), scenario, args) {}
};

TEST(RemoteStoreTest, TheRowTravelsWithItsValuesAndHandle) {
    // The segment date is the day of the segment date field: a day number as it stands, or the day
    // of a time in seconds.
    struct Case {
        ZabFieldTypeQual qual;
        int32_t value;
        const char* values;
        const char* seg_date;
    };
    // The day of a time as the date functions count days.
    const std::string day = std::to_string(ZabDate_Convert(86400 * 3 + 5, 'Z', 'D'));
    ASSERT_NE(day, "259205");
    const Case cases[] = {{'D', 19000, "19000,A0", "19000"}, {'Z', 86400 * 3 + 5, "259205,A0", day.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seg_date);
        ZabIconvStartupHandle startup = nullptr;
        ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
        LoadPeer peer("docadd", {});
        ASSERT_GT(peer.port(), 0);
        ZabServer srvr;
        RemoteHandle(&srvr, peer.port());
        srvr.iconv_startup_hndl = startup;
        srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
        srvr.con_info.flags2 =
            ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
        Group g('M', 1000);
        g.flds[0].qual = c.qual;
        Docs one(1, c.value);
        ZabDocHandle h = one.handles[0];
        ASSERT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, one.values[0].get(), &h, 'N', 'O', nullptr),
                  ZABCS_OKAY);
        EXPECT_STREQ(h.name, "5ABC");  // as the server stored it
        EXPECT_EQ(h.comp_len, 77u);
        std::free(h.extra_info);
        ZabCS_ServerDisconnect(&srvr);
        EXPECT_EQ(peer.Obs("func"), "96");
        EXPECT_EQ(peer.Obs("docs"), "1");
        EXPECT_EQ(peer.Obs("doc0_values"), c.values);
        EXPECT_EQ(peer.Obs("doc0_handle"), "1AAA");
        EXPECT_EQ(peer.Obs("handle"), "1AAA");
        EXPECT_EQ(peer.Obs("nodes"), "00");
        EXPECT_EQ(peer.Obs("seg_date"), c.seg_date);
        EXPECT_EQ(peer.Obs("comp_types"), "NO");
        EXPECT_EQ(peer.Obs("is_func"), "0");
        EXPECT_EQ(peer.Result(), "ok");
        ReleaseHandle(&srvr);
        ZabICONV_Shutdown(startup);
    }
}

TEST(RemoteStoreTest, ALoadAndItsUnload) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    LoadPeer peer("docload", {});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    srvr.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    Group g('M', 1000);
    Docs docs(3, 100);
    ZabSegment seg{};
    ZabLoad load{};
    ASSERT_EQ(ZabCSL_ParseLoadId("10-0-0-1aaa-100-102", &load), ZABCS_OKAY);
    uint32_t rows = 1;  // close the table afterwards
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 3u);
    EXPECT_STREQ(seg.table_name, "A105");
    EXPECT_EQ(seg.ins_rows, 3u);
    uint32_t deleted = 0;
    ASSERT_EQ(ZabCS_DocUnLoad(&srvr, &g.ag, &load, &deleted), ZABCS_OKAY);
    EXPECT_EQ(deleted, 7u);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "103");
    EXPECT_EQ(peer.Obs("docs"), "3");
    EXPECT_EQ(peer.Obs("array"), "0");
    EXPECT_EQ(peer.Obs("seg_table"), "-");
    EXPECT_EQ(peer.Obs("load"), "10-0-0-1AAA-100-102");
    EXPECT_EQ(peer.Obs("rows_in"), "1");
    EXPECT_EQ(peer.Obs("func2"), "58");
    EXPECT_EQ(peer.Obs("unload"), "1AAA");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
