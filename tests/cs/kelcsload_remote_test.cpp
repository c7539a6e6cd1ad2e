// The document store over the scripted archive peer: the index row travels as a one-element list
// with its values and handle, and the stored handle comes back.
#include "kelcsload_testutil.h"

namespace {

using namespace kelcsload_test;

class LoadPeer : public kelpeer::ScriptPeer {
  public:
    LoadPeer(const std::string& scenario, const std::vector<std::string>& args)
        : ScriptPeer(kelpeer::Script("load_peer.py"), scenario, args) {}
};

TEST(RemoteStoreTest, TheRowTravelsWithItsValuesAndHandle) {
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
    Docs one(1, 19000);
    ZabDocHandle h = one.handles[0];
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, one.values[0].get(), &h, 'N', 'O', nullptr), ZABCS_OKAY);
    EXPECT_STREQ(h.name, "5ABC");  // as the server stored it
    EXPECT_EQ(h.comp_len, 77u);
    std::free(h.extra_info);
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "96");
    EXPECT_EQ(peer.Obs("docs"), "1");
    EXPECT_EQ(peer.Obs("doc0_values"), "19000,A0");
    EXPECT_EQ(peer.Obs("doc0_handle"), "1AAA");
    EXPECT_EQ(peer.Obs("handle"), "1AAA");
    EXPECT_EQ(peer.Obs("nodes"), "00");
    EXPECT_EQ(peer.Obs("seg_date"), "19000");
    EXPECT_EQ(peer.Obs("comp_types"), "NO");
    EXPECT_EQ(peer.Obs("is_func"), "0");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
