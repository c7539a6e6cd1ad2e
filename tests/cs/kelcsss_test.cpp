// Storage sets and routing: one object-server handle per host (case-blind), the hook's own
// handles, the release, the node choice, the route with its mask and the way back, a storage set
// read from a local server with node passwords for administrators only, and the store and unload
// requests on local object servers (storage-manager calls recorded through the entry-point table).
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/cs/kelcsp.h"
#include "../../src/cs/kelcsssp.h"
#include "keldbcat.h"
#include "kelcsfol_testutil.h"
#include "kelcslogin_testutil.h"

namespace {

// Allocates the set and its node array zeroed on the C heap, because the tests hand the result to
// ZabCS_StorageSetFree. Nodes are copied by value in the order given, so their array index is the
// order in the braces.
ZabStorageSet* NewSet(char type, std::initializer_list<ZabStorageNode> nodes) {
    auto* s = static_cast<ZabStorageSet*>(std::calloc(1, sizeof(ZabStorageSet)));
    s->type = static_cast<ZabStorageLoadType>(type);
    s->node_num = static_cast<ZabIndex>(nodes.size());
    s->nodes = static_cast<ZabStorageNode*>(std::calloc(nodes.size(), sizeof(ZabStorageNode)));
    size_t i = 0;
    for (const ZabStorageNode& n : nodes) s->nodes[i++] = n;
    return s;
}

// The node name is derived from the number, so Node(1, ...) is "NODE1", the name the unload test
// expects in its log. No object server is attached: srvr stays null until ZabCSP_StorageSetServers
// or the test sets it.
ZabStorageNode Node(ZabNid nid, ZabNodeStatus status, const char* host, ZabNid sec_nid = 0) {
    ZabStorageNode n{};
    n.nid = nid;
    n.status = status;
    n.sec_nid = sec_nid;
    snprintf(n.name, sizeof n.name, "NODE%d", nid);
    snprintf(n.hostname, sizeof n.hostname, "%s", host);
    return n;
}

// Sets more flags than an object-server handle is meant to inherit, so that the tests can tell the
// copied bits from the dropped ones.
ZabServer LibServer() {
    ZabServer lib{};
    std::strcpy(lib.name, "LIBSRV");
    lib.con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    lib.con_info.u.net.u.tcpip.port = 1445;
    lib.con_info.flags1 = ZAB_FLAGS1_LEVEL_2208 | ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_NO_LOGIN_MSG;
    lib.con_info.flags2 = ZAB_FLAGS2_LEVEL_2219 | ZAB_FLAGS2_UNIFIED_MULV | ZAB_FLAGS2_STORE_MODE;
    std::strcpy(lib.con_info.dll_name_buf, "kelsock");
    std::strcpy(lib.srvr_id, "id-1");
    return lib;
}

TEST(StorageSet, HostsDifferingOnlyInCaseShareOneObjectServer) {
    ZabServer lib = LibServer();
    ZabSystem system{};
    ZabSecId sec{};
    lib.system = &system;
    lib.sec_id = &sec;
    // Node 1 has only the 0x01 status bit and must end up without a handle, although it has a host
    // name. Nodes 2 and 3 differ only in case, and the spelling met first names the shared handle.
    ZabStorageSet* s = NewSet('F', {Node(1, 0x01, "here"), Node(2, 0x0C, "Objsrv.Example"),
                                    Node(3, 0x08, "OBJSRV.EXAMPLE"), Node(4, 0x08, "other")});
    ASSERT_EQ(ZabCSP_StorageSetServers(&lib, nullptr, s), ZABCS_OKAY);
    EXPECT_EQ(s->nodes[0].srvr, nullptr);
    ASSERT_NE(s->nodes[1].srvr, nullptr);
    EXPECT_EQ(s->nodes[2].srvr, s->nodes[1].srvr);
    ASSERT_NE(s->nodes[3].srvr, nullptr);
    EXPECT_NE(s->nodes[3].srvr, s->nodes[1].srvr);
    const ZabServer* os = s->nodes[1].srvr;
    EXPECT_STREQ(os->name, "Objsrv.Example");
    EXPECT_STREQ(os->failed_srvr_name, "Objsrv.Example");
    EXPECT_STREQ(os->con_info.u.net.hostname, "Objsrv.Example");
    EXPECT_EQ(os->con_info.type, ZAB_CONNECT_TYPE_TCPIP);
    EXPECT_EQ(os->con_info.u.net.u.tcpip.port, 1445);
    // The level bits come from the library server. 0x201 does not depend on them: the next test
    // starts from a library server with no flags and still expects 0x201.
    EXPECT_EQ(os->con_info.flags1, 0x201u | ZAB_FLAGS1_LEVEL_2208 | ZAB_FLAGS1_LEVEL_2114);
    // Store mode and unified mulv are not taken over when the handle is made. Store mode arrives
    // later, when ZabCSP_GetServer routes to the handle.
    EXPECT_EQ(os->con_info.flags2, ZAB_FLAGS2_LEVEL_2219);
    EXPECT_STREQ(os->con_info.dll_name_buf, "kelsock");
    EXPECT_EQ(os->lib_srvr, &lib);
    EXPECT_EQ(os->system, &system);
    EXPECT_EQ(os->sec_id, &sec);
    EXPECT_EQ(os->pri_cb, nullptr);
    ZabCS_StorageSetFree(s);  // the shared handle is freed once (a second free would be caught)
}

// Shows both answers a hook can give: its own handle for "mine", or null after changing the
// connect record, which leaves the new handle to be built from that record. It also logs each host
// it is asked about.
struct Hook {
    ZabServer own{};
    int calls = 0;
    std::string hosts;
    // pri_cb is the library server's own pri_cb, cast without a check, so a test must point
    // lib.pri_cb at a Hook before it passes Give.
    static ZabServer* Give(void* pri_cb, const char* host, ZabConnectInfo* ci) {
        auto* h = static_cast<Hook*>(pri_cb);
        ++h->calls;
        h->hosts += std::string(host) + ";";
        // The exact comparison is deliberate in effect: were the hook asked about "MINE", it would
        // not return own. Node 2 gets own only because the host was already resolved through node
        // 1.
        if (std::strcmp(host, "mine") == 0) return &h->own;
        ci->type = ZAB_CONNECT_TYPE_LOCAL;  // served in process, like a profile naming an instance
        return nullptr;
    }
};

TEST(StorageSet, AHookMaySupplyItsOwnHandleOrFillTheNewOne) {
    ZabServer lib{};
    std::strcpy(lib.name, "LOCALLIB");
    lib.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    lib.con_info.u.local.net.type = ZAB_CONNECT_TYPE_TCPIP;
    lib.con_info.u.local.net.u.tcpip.port = 1999;
    std::strcpy(lib.con_info.u.local.clnt_id, "client-7");
    lib.con_info.u.local.uid = 42;
    lib.con_info.u.local.cnt = 3;
    Hook hook;
    lib.pri_cb = &hook;
    ZabStorageSet* s = NewSet('F', {Node(1, 0x08, "mine"), Node(2, 0x08, "MINE"), Node(3, 0x08, "served")});
    ASSERT_EQ(ZabCSP_StorageSetServers(&lib, Hook::Give, s), ZABCS_OKAY);
    // Three nodes cause two calls, since "MINE" reuses the answer given for "mine".
    EXPECT_EQ(hook.hosts, "mine;served;");
    EXPECT_EQ(s->nodes[0].srvr, &hook.own);
    EXPECT_EQ(s->nodes[1].srvr, &hook.own);
    // The hook's handle is marked as the caller's. It is a member of a stack object, so releasing
    // it along with the set would corrupt memory.
    EXPECT_NE(hook.own.con_info.flags1 & ZAB_FLAGS1_CALLER_OWNED, 0u);
    const ZabServer* local = s->nodes[2].srvr;
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->con_info.type, ZAB_CONNECT_TYPE_LOCAL);
    EXPECT_STREQ(local->con_info.u.local.clnt_id, "client-7");
    EXPECT_EQ(local->con_info.u.local.uid, 42u);
    // The client id and uid are copied from the library server, but its count of 3 is not: the new
    // handle starts at 0.
    EXPECT_EQ(local->con_info.u.local.cnt, 0u);
    EXPECT_EQ(local->con_info.flags1, 0x201u);
    ZabCS_StorageSetFree(s);  // the hook's handle is left alone
    EXPECT_STREQ(hook.own.name, "");

    // Without a hook, a local library server lends its listener's kind and port.
    ZabStorageSet* t = NewSet('F', {Node(1, 0x08, "remote")});
    ASSERT_EQ(ZabCSP_StorageSetServers(&lib, nullptr, t), ZABCS_OKAY);
    EXPECT_EQ(t->nodes[0].srvr->con_info.type, ZAB_CONNECT_TYPE_TCPIP);
    // For a local library server the port is read from the nested u.local.net record, here 1999,
    // and not from u.net as in the first test.
    EXPECT_EQ(t->nodes[0].srvr->con_info.u.net.u.tcpip.port, 1999);
    ZabCS_StorageSetFree(t);
    ZabCS_StorageSetFree(nullptr);
}

// Runs one node table through both uses of the choice: finding named or default nodes (store 0)
// and picking a node to load into (store 1). A node number of 0 asks for the default, and -1 as
// secondary asks for the primary's own secondary.
TEST(StorageSet, NodeChoice) {
    ZabServer local_os{};
    local_os.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    ZabServer remote_os{};
    remote_os.con_info.type = ZAB_CONNECT_TYPE_TCPIP;
    std::strcpy(remote_os.name, "far");
    // 1 local, neither primary nor secondary; 2 default primary with its own secondary 4; 3 loads (primary)
    // remote; 4 default secondary; 5 loads (cache only) on a local-type handle.
    ZabStorageNode nodes[] = {Node(1, 0x01, ""), Node(2, 0x0C, "far", 4), Node(3, 0x06, "far"),
                              Node(4, 0x08, "x"), Node(5, 0x12, "y")};
    nodes[1].srvr = nodes[2].srvr = &remote_os;
    nodes[4].srvr = &local_os;
    ZabStorageSet set{};
    set.type = 'L';
    set.node_num = 5;
    set.nodes = nodes;
    struct Case {
        const char* what;
        char type;
        ZabNid pri, sec;
        int store;
        ZabCS rc;
        int want_pri, want_sec;  // node numbers, 0 none
    };
    // Status bits decide the defaults. Node 2 (0x0C) has 0x04 and 0x08 and is the default primary;
    // node 4 (0x08) has no 0x04 and is the default secondary. For loads 0x02 counts: nodes 3
    // (0x06) and 5 (0x12) qualify, so type F takes 3, the earlier one, while type L takes 5 for
    // its local-type handle.
    const Case cases[] = {
        {"first default primary and first default secondary", 'L', 0, 0, 0, ZABCS_OKAY, 2, 4},
        {"named primary, its own secondary", 'L', 2, -1, 0, ZABCS_OKAY, 2, 4},
        {"named primary without own secondary", 'L', 3, -1, 0, ZABCS_OKAY, 3, 0},
        {"named nodes", 'L', 1, 5, 0, ZABCS_OKAY, 1, 5},
        {"unknown primary", 'L', 9, 0, 0, ZABCS_NOT_EXIST, 0, 0},
        {"unknown secondary", 'L', 2, 9, 0, ZABCS_NOT_EXIST, 0, 0},
        {"load type L: the local-type handle wins", 'L', 0, 0, 1, ZABCS_OKAY, 5, 4},
        {"load type F: the first qualifying node", 'F', 0, 0, 1, ZABCS_OKAY, 3, 4},
        {"unknown load type", 'X', 0, 0, 1, ZABCS_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set.type = static_cast<ZabStorageLoadType>(c.type);
        // Both results start non-null, so a failing call has to clear them. With an unknown
        // secondary even the primary, which does exist, must come back as null.
        ZabStorageNode* pri = &nodes[0];
        ZabStorageNode* sec = &nodes[0];
        EXPECT_EQ(ZabCS_StorageSetGetNodes(&set, c.pri, c.sec, c.store, &pri, &sec), c.rc);
        EXPECT_EQ(pri, c.want_pri != 0 ? &nodes[c.want_pri - 1] : nullptr);
        EXPECT_EQ(sec, c.want_sec != 0 ? &nodes[c.want_sec - 1] : nullptr);
    }
    // Load type L: a node whose object server is named like its host comes before a local node.
    ZabStorageNode by_name[] = {Node(1, 0x07, ""), Node(2, 0x06, "FAR")};
    // The server is named "far" and the node's host is "FAR", so the name match ignores case. Node
    // 1 (0x07) also accepts loads and stands first, yet it must lose.
    by_name[1].srvr = &remote_os;
    ZabStorageSet named{};
    named.type = 'L';
    named.node_num = 2;
    named.nodes = by_name;
    ZabStorageNode* pri = nullptr;
    // A caller that needs only the primary may pass null for the secondary result.
    EXPECT_EQ(ZabCS_StorageSetGetNodes(&named, 0, 0, 1, &pri, nullptr), ZABCS_OKAY);
    EXPECT_EQ(pri, &by_name[1]);
    // Without a set, even a named node number is no error: the call succeeds and yields no node.
    EXPECT_EQ(ZabCS_StorageSetGetNodes(nullptr, 3, 0, 0, &pri, nullptr), ZABCS_OKAY);
    EXPECT_EQ(pri, nullptr);
}

// In the mask 0x02 stands for the primary and 0x04 for the secondary. One call returns one server
// and narrows the mask to what that server can do, so a caller routes the dropped bits with a
// further call.
TEST(Routing, TheMaskFollowsTheServerThatKeepsEachLocation) {
    ZabServer lib = LibServer();
    ZabServer os_a{}, os_b{};
    std::strcpy(os_a.name, "A");
    std::strcpy(os_b.name, "B");
    os_a.lib_srvr = os_b.lib_srvr = &lib;
    ZabStorageNode pri = Node(1, 0x0C, "A"), sec_same = Node(2, 0x08, "a"), sec_other = Node(3, 0x08, "B");
    // Both nodes hold the same handle, which is what lets one store cover them. The local node
    // further down keeps a null srvr and therefore belongs to the library server.
    pri.srvr = sec_same.srvr = &os_a;
    sec_other.srvr = &os_b;
    ZabStorageNode local = Node(4, 0x09, "");
    struct Case {
        const char* what;
        ZabStorageNode *p, *s;
        int mask_in, mask_out;
        ZabServer* target;
    };
    // In the second case 0x07 loses 0x04 because B keeps the secondary, leaving 0x03 for A; the
    // third case then routes the remaining 0x04 to B. When no node matches a bit, the bit is
    // cleared and the library server is returned, even if the mask ends as 0x00.
    const Case cases[] = {
        {"primary and secondary on one server: one store writes both", &pri, &sec_same, 0x07, 0x07, &os_a},
        {"another server keeps the secondary", &pri, &sec_other, 0x07, 0x03, &os_a},
        {"the secondary alone", &pri, &sec_other, 0x04, 0x04, &os_b},
        {"no primary: the library server, without the primary bit", nullptr, &sec_other, 0x03, 0x01, &lib},
        {"a local secondary goes along with the library server", nullptr, &local, 0x05, 0x05, &lib},
        {"nothing to route", &pri, nullptr, 0x04, 0x00, &lib},
        {"a local primary", &local, nullptr, 0x02, 0x02, &lib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mask is both input and output, so each case works on a copy.
        int mask = c.mask_in;
        EXPECT_EQ(ZabCSP_GetServer(&lib, c.p, c.s, &mask), c.target);
        EXPECT_EQ(mask, c.mask_out);
        // A null current server means the library server itself. All cases share one lib, so this
        // also checks that a route back to it clears the object server left by the case before.
        EXPECT_EQ(ZabCSP_CurServer(&lib), c.target == &lib ? nullptr : c.target);
        EXPECT_STREQ(lib.failed_srvr_name, c.target->name);
    }
}

// An object-server handle only borrows the system and security records of the library server. They
// can be replaced while the set lives on, so each route has to copy the pointers again or the
// handle would keep using the old login.
TEST(Routing, EachRouteRefreshesTheBorrowedSession) {
    ZabServer lib = LibServer();
    ZabSystem sys1{}, sys2{};
    ZabSecId sec1{}, sec2{};
    int cb = 0;
    lib.system = &sys1;
    lib.sec_id = &sec1;
    ZabStorageSet* s = NewSet('F', {Node(1, 0x0C, "objhost")});
    ASSERT_EQ(ZabCSP_StorageSetServers(&lib, nullptr, s), ZABCS_OKAY);
    ZabServer* os = s->nodes[0].srvr;
    // A new login replaces the library server's records while the set is kept.
    lib.system = &sys2;
    lib.sec_id = &sec2;
    lib.pri_cb = &cb;
    // Raises the cancel flag on the object server beforehand, so that the check below proves the
    // route clears a stale cancel.
    ZabCS_CancelRaise(os);
    int mask = 0x02;
    ASSERT_EQ(ZabCSP_GetServer(&lib, &s->nodes[0], nullptr, &mask), os);
    EXPECT_EQ(os->system, &sys2);
    EXPECT_EQ(os->sec_id, &sec2);
    EXPECT_EQ(os->pri_cb, &cb);
    EXPECT_NE(os->con_info.flags2 & ZAB_FLAGS2_STORE_MODE, 0u);
    EXPECT_EQ(ZabCS_IsCancelled(os), 0);
    EXPECT_STREQ(lib.failed_srvr_name, "objhost");

    // Back to the library server.
    int other = 0;
    // The callback pointer travels the other way too: a change made on the object server is
    // carried back to the library server by ZabCS_GetLibraryServer.
    os->pri_cb = &other;
    EXPECT_EQ(ZabCS_GetLibraryServer(os), &lib);
    EXPECT_EQ(lib.pri_cb, &other);
    EXPECT_EQ(lib.sec_id, &sec2);
    EXPECT_STREQ(os->failed_srvr_name, "LIBSRV");
    // Asked about the library server itself, the call simply returns it, so callers need not know
    // which kind of handle they hold.
    EXPECT_EQ(ZabCS_GetLibraryServer(&lib), &lib);
    ZabCS_StorageSetFree(s);
}

// A storage set read from a local server: passwords only for administrators, handles per host.
class LocalSet : public ::testing::Test {
  protected:
    // Every test gets its own seeded tree. Set 7 has two nodes whose hosts differ only in case,
    // both with a password, so one read covers the password rule as well as handle sharing.
    void SetUp() override {
        root_ = kelcslogin_test::MakeTree(tmp_);
        ASSERT_EQ(kelcslogin_test::Seed(root_,
                                        [](ZabServer* s) {
                                            ZabStorageSet set{};
                                            set.sid = 7;
                                            std::strcpy(set.name, "SET7");
                                            set.type = 'F';
                                            ZabCS rc = ZabDB_StorageSetAdd(s, &set);
                                            for (ZabNid nid : {1, 2}) {
                                                ZabStorageNode n =
                                                    Node(nid, 0x0C, nid == 1 ? "Obj.Host" : "obj.host");
                                                std::strcpy(n.passwd, "secret");
                                                if (rc == ZABCS_OKAY) rc = ZabDB_StorageNodeAdd(s, 7, &n);
                                            }
                                            return rc;
                                        }),
                  ZABCS_OKAY);
    }
    // Reads set 7 as a user with the given admin bits. *sset is examined even if the read fails,
    // so the caller must start it at null. The returned set belongs to the caller, who frees it.
    ZabCS Read(ZabUsrAdmin admin, ZabStorageSet** sset) {
        ZabServer s;
        kelcslogin_test::LocalHandle(&s, root_);
        ZabSecId sec{};
        sec.admin = admin;
        sec.usr_time_out = -1;
        s.sec_id = &sec;
        ZabCS rc = ZabCS_StorageSetGetInfo(&s, 7, nullptr, sset);
        if (*sset != nullptr) {
            for (ZabIndex i = 0; i < (*sset)->node_num; ++i) {
                // The set outlives s, which is a local of this function, so the link back to it is
                // cut before returning. Both nodes may share one handle; clearing it twice does no
                // harm.
                if ((*sset)->nodes[i].srvr != nullptr) (*sset)->nodes[i].srvr->lib_srvr = nullptr;
            }
        }
        // The security record is a local, not an allocation of the handle, so it is detached
        // before the handle is released.
        s.sec_id = nullptr;
        kelcslogin_test::ReleaseHandle(&s);
        return rc;
    }
    kel_test::TempDir tmp_;
    std::string root_;
};

TEST_F(LocalSet, NodePasswordsAreForAdministratorsOnly) {
    // 0 is an ordinary user, who gets empty password strings while the read itself still succeeds;
    // 0x0004 carries an administrator bit and sees the stored text.
    for (ZabUsrAdmin admin : {ZabUsrAdmin{0}, ZabUsrAdmin{0x0004}}) {
        SCOPED_TRACE(admin);
        ZabStorageSet* sset = nullptr;
        ASSERT_EQ(Read(admin, &sset), ZABCS_OKAY);
        ASSERT_NE(sset, nullptr);
        ASSERT_EQ(sset->node_num, 2);
        EXPECT_STREQ(sset->nodes[0].passwd, admin != 0 ? "secret" : "");
        EXPECT_STREQ(sset->nodes[1].passwd, admin != 0 ? "secret" : "");
        ASSERT_NE(sset->nodes[0].srvr, nullptr);
        EXPECT_EQ(sset->nodes[0].srvr, sset->nodes[1].srvr);
        ZabCS_StorageSetFree(sset);
    }
    // A non-null pointer that is not a storage set, never dereferenced: it shows that a failed
    // read resets the result to null.
    ZabStorageSet* none = reinterpret_cast<ZabStorageSet*>(this);
    ZabServer s;
    kelcslogin_test::LocalHandle(&s, root_);
    ZabSecId sec{};
    sec.usr_time_out = -1;
    s.sec_id = &sec;
    EXPECT_NE(ZabCS_StorageSetGetInfo(&s, 99, nullptr, &none), ZABCS_OKAY);  // no such set
    EXPECT_EQ(none, nullptr);
    s.sec_id = nullptr;
    kelcslogin_test::ReleaseHandle(&s);
}

}  // namespace

// ---- Storage-manager requests on local object servers ----

namespace sm {

using namespace kelcsfol_test;

struct Calls {
    std::vector<std::string> log;  // "server:mask" per store, "server:node:pattern" per delete
    std::vector<std::string> msgs;
    ZabServer* a = nullptr;
    ZabServer* b = nullptr;
};
// The storage-manager entry points receive no callback pointer, so the recorder must be reachable
// globally. SetUp points it at the running test's record and TearDown clears it.
Calls* g_calls = nullptr;

// Records the call instead of storing anything and reports 10 bytes. The entry also ends with the
// object name, as in "hostA:6:OBJ1".
ZabCS Store(ZabServer* srvr, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask* mask,
            const char* name, char, char, ZabDateType, unsigned long* bytes, ZabDataStoreFunc) {
    g_calls->log.push_back(std::string(srvr->name) + ":" + std::to_string(*mask) + ":" + name);
    *bytes = 10;
    return ZABCS_OKAY;
}

// A null node means the cache and is logged as such. The fixed count of 2 comes back in the unload
// message as "Objects Deleted(2)".
ZabCS Delete(ZabServer* srvr, ZabApplGroup*, ZabStorageNode* snode, const char* name, unsigned long* n) {
    g_calls->log.push_back(std::string(srvr->name) + ":" + (snode != nullptr ? snode->name : "cache") + ":" +
                           name);
    *n = 2;
    return ZABCS_OKAY;
}

int Msg(void* cb, const char* text) {
    static_cast<Calls*>(cb)->msgs.push_back(text);
    return 0;
}

// Returns the fixture's two servers by host name, ignoring case, so that "HOSTA" and "hostA" both
// lead to a_.
ZabServer* Own(void* cb, const char* host, ZabConnectInfo*) {
    auto* c = static_cast<Calls*>(cb);
    return strcasecmp(host, "hostA") == 0 ? c->a : strcasecmp(host, "hostB") == 0 ? c->b : nullptr;
}

class Requests : public ::testing::Test {
  protected:
    // The tree is seeded once and shared by the tests of this suite. The two groups differ in the
    // last value of their access entry: 0x7 lets the user store into "Stored", while 0x1 makes the
    // store into "Viewed" fail.
    static void SetUpTestSuite() {
        tmp_ = new kel_test::TempDir("kelcsss");
        root_ = MakeTree(*tmp_);
        ASSERT_EQ(Seed(root_,
                       [](ZabServer* s) {
                           ZabCS rc = AddGroup(s, 10, "Stored", {{"f", 'S', false, {}}}, {}, {{0, 0x1, 0x7}},
                                               'N', 0x20 | 0x40);
                           if (rc == ZABCS_OKAY)
                               rc = AddGroup(s, 20, "Viewed", {{"f", 'S', false, {}}}, {}, {{0, 0x1, 0x1}});
                           return rc;
                       }),
                  ZABCS_OKAY);
    }
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
    }
    void SetUp() override {
        // Unstorable messages go to a file of the test, not to the machine's console.
        console_ = tmp_->path() + "/console";
        // The directory is shared by the suite, so a console file left by an earlier test is
        // removed first.
        unlink(console_.c_str());
        setenv("KEL_CONSOLE", console_.c_str(), 1);
        system_.syslog_mask = 0xFFFFFFFFu;
        // The entry-point table is global to the process. It is saved before the two entries are
        // replaced, and TearDown puts the whole table back.
        saved_ = ZabCSP_GetPorts();
        ZabCSP_GetPorts().sm_object_store = Store;
        ZabCSP_GetPorts().sm_delete = Delete;
        g_calls = &calls_;
        LocalHandle(&lib_, root_);
        LogOn(&lib_, 7, kUserIds, 0);
        std::strcpy(lib_.name, "LIB");
        lib_.msg_func = Msg;
        lib_.system = &system_;
        lib_.pri_msg_cb = &calls_;
        for (ZabServer* s : {&a_, &b_}) LocalHandle(s, root_);
        // These names are what the log entries and the unload messages show as the server.
        std::strcpy(a_.name, "hostA");
        std::strcpy(b_.name, "hostB");
        calls_.a = &a_;
        calls_.b = &b_;
    }
    void TearDown() override {
        ZabCSP_GetPorts() = saved_;
        g_calls = nullptr;
        for (ZabServer* s : {&a_, &b_}) {
            s->sec_id = nullptr;  // borrowed from the library server
            // system_ is a member of the fixture and was only lent to the handles, so it is
            // detached before they are released.
            s->system = nullptr;
            ReleaseHandle(s);
        }
        lib_.system = nullptr;
        ReleaseHandle(&lib_);
    }
    // A set of two nodes served by a_ and the object server of second_host.
    ZabStorageSet* Set(const char* second_host, ZabNodeStatus second_status) {
        ZabStorageSet* s = NewSet('F', {Node(1, 0x0C, "hostA"), Node(2, second_status, second_host)});
        void* saved = lib_.pri_cb;
        // The hook receives the library server's pri_cb, which Own needs to be the Calls record.
        // The old value is put back afterwards, so the requests under test do not run with it.
        lib_.pri_cb = &calls_;
        EXPECT_EQ(ZabCSP_StorageSetServers(&lib_, Own, s), ZABCS_OKAY);
        lib_.pri_cb = saved;
        return s;
    }
    // The number and name must be those of a seeded group, since the access check depends on what
    // the tree holds for it.
    ZabApplGroup Group(ZabAgid agid, const char* name) {
        ZabApplGroup g{};
        g.agid = agid;
        std::strcpy(g.name, name);
        g.log = 0x20 | 0x40;
        g.sm_cache_mgrt = -1;
        return g;
    }
    static kel_test::TempDir* tmp_;
    static std::string root_;
    std::string console_;
    ZabSystem system_{};
    ZabCSP_Ports saved_{};
    // The test framework builds a new fixture object for each test, so the log and messages start
    // empty.
    Calls calls_;
    ZabServer lib_{}, a_{}, b_{};
};
kel_test::TempDir* Requests::tmp_ = nullptr;
std::string Requests::root_;

TEST_F(Requests, AStoreCallsEachObjectServerOnce) {
    ZabApplGroup g = Group(10, "Stored");
    struct Case {
        const char* second_host;
        std::vector<std::string> want;
    };
    // Mask 0x06 asks for primary and secondary. With "HOSTA" both nodes share a_, giving one call
    // with 6; with "hostB" the mask splits into 2 for a_ and 4 for b_.
    const Case cases[] = {{"HOSTA", {"hostA:6:OBJ1"}}, {"hostB", {"hostA:2:OBJ1", "hostB:4:OBJ1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_host);
        calls_.log.clear();
        ZabStorageSet* s = Set(c.second_host, 0x08);
        uint32_t bytes = 0;
        EXPECT_EQ(ZabCS_SMStore(&lib_, &g, s, 1, 2, 0x06, "OBJ1", 'O', 'O', 0, &bytes, nullptr), ZABCS_OKAY);
        EXPECT_EQ(calls_.log, c.want);
        // Each call reports 10 bytes, and the result stays 10 when two servers are called: it is
        // the size of the object, not the sum over its copies.
        EXPECT_EQ(bytes, 10u);
        ZabCS_StorageSetFree(s);
    }
    // Without the add right nothing is stored.
    ZabApplGroup viewed = Group(20, "Viewed");
    calls_.log.clear();
    ZabStorageSet* s = Set("hostB", 0x08);
    EXPECT_EQ(ZabCS_SMStore(&lib_, &viewed, s, 1, 0, 0x02, "OBJ1", 'O', 'O', 0, nullptr, nullptr),
              ZABCS_PERMISSIONS);
    EXPECT_TRUE(calls_.log.empty());
    // Node 9 is not in the set, so the request fails although the group does grant the right.
    EXPECT_EQ(ZabCS_SMStore(&lib_, &g, s, 9, 0, 0x02, "OBJ1", 'O', 'O', 0, nullptr, nullptr),
              ZABCS_NOT_EXIST);
    ZabCS_StorageSetFree(s);
}

TEST_F(Requests, UnloadSkipsACacheOnlySecondary) {
    ZabApplGroup g = Group(10, "Stored");
    // 0x18 is the secondary's 0x08 plus the cache-only bit 0x10, so nothing needs deleting at node
    // 2.
    ZabStorageSet* s = Set("hostB", 0x18);
    ZabLoad load{};
    load.pri_nid = 1;
    load.sec_nid = 2;
    std::strcpy(load.name, "L1");
    EXPECT_EQ(ZabCS_SMUnLoad(&lib_, &g, s, &load), ZABCS_OKAY);
    // The load name gets a trailing "*" to match all objects of the load. Both deletes go to the
    // primary's server, the cache first, and none reaches hostB.
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"hostA:cache:L1*", "hostA:NODE1:L1*"}));
    ASSERT_EQ(calls_.msgs.size(), 2u);
    // The cache delete is reported with node number 0 and server -LOCAL-, although the call itself
    // was made on hostA.
    EXPECT_NE(calls_.msgs[0].find("NodeName(-CACHE-) Nid(0) Server(-LOCAL-) LoadId(L1) Objects Deleted(2)"),
              std::string::npos)
        << calls_.msgs[0];
    EXPECT_NE(calls_.msgs[1].find("NodeName(NODE1) Nid(1) Server(hostA) LoadId(L1)"), std::string::npos)
        << calls_.msgs[1];
    ZabCS_StorageSetFree(s);
}

}  // namespace sm
