// The production table of entry points: the stand-ins for steps built later, the release of a
// storage set with its object-server handles, and going back to the library server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../../src/cs/kelcsfolp.h"
#include "../../src/cs/kelcsp.h"
#include "kelcsload.h"

namespace {

TEST(Ports, StandInsAnswerAsUntilTheirStepsExist) {
    const ZabCSP_Ports& p = ZabCSP_DefaultPorts();
    ZabServer s{};
    EXPECT_EQ(p.sm_startup(&s), ZABCS_OKAY);
    EXPECT_EQ(p.sm_shutdown(&s), ZABCS_OKAY);
    EXPECT_EQ(p.doc_add, &ZabCS_DocAdd);
    EXPECT_EQ(p.appl_grp_query, &ZabCSP_ApplGroupQuery);
    EXPECT_EQ(p.sset_get_info, &ZabCS_StorageSetGetInfo);
    EXPECT_EQ(p.client_request, &ZabXPORT_ClientRequest);
}

// Nodes sharing one object server free it once; a caller-owned handle is left alone.
TEST(Ports, StorageSetReleaseFreesEachObjectServerOnce) {
    ZabServer caller{};
    caller.con_info.flags1 = ZAB_FLAGS1_CALLER_OWNED;
    auto* shared = static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer)));
    auto* sset = static_cast<ZabStorageSet*>(std::calloc(1, sizeof(ZabStorageSet)));
    sset->node_num = 3;
    sset->nodes = static_cast<ZabStorageNode*>(std::calloc(3, sizeof(ZabStorageNode)));
    sset->nodes[0].srvr = shared;
    sset->nodes[1].srvr = &caller;
    sset->nodes[2].srvr = shared;
    ZabCSP_DefaultPorts().sset_free(sset);
    ZabCSP_DefaultPorts().sset_free(nullptr);
    EXPECT_EQ(caller.con_info.flags1, ZAB_FLAGS1_CALLER_OWNED);
}

TEST(Ports, GoingBackToTheLibraryServer) {
    ZabServer lib{};
    std::strcpy(lib.name, "LIB");
    ZabCS_CancelRaise(&lib);
    ZabServer obj{};
    std::strcpy(obj.name, "OBJ");
    ZabSecId sec{};
    int cb = 0;
    obj.lib_srvr = &lib;
    obj.sec_id = &sec;
    obj.pri_cb = &cb;
    EXPECT_EQ(ZabCSP_DefaultPorts().library_server(&obj), &lib);
    EXPECT_EQ(lib.sec_id, &sec);
    EXPECT_EQ(lib.pri_cb, &cb);
    EXPECT_EQ(ZabCSP_CurServer(&obj), &lib);
    EXPECT_STREQ(obj.failed_srvr_name, "LIB");
    EXPECT_EQ(ZabCS_IsCancelled(&lib), 0);
    // A handle that serves itself is its own library server.
    EXPECT_EQ(ZabCSP_DefaultPorts().library_server(&lib), &lib);
}

}  // namespace
