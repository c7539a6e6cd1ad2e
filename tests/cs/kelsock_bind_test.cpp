// Binding communication modules: the built-in socket module, the same module loaded as a library by
// name, and libraries that are not modules.
#include "kelcom.h"

#include <gtest/gtest.h>

#include <thread>

#include "cs/kelsock_testutil.h"

namespace {

using namespace kelsock_test;

// The loadable build of the socket module, next to the transport's own build output.
const std::string kModulePath = KELSOCK_MODULE_PATH;

// A bound table must be usable as a whole, with no empty slot, private data in pri and interface
// version 5. Collecting the pointers in one array lets a failure name its slot, counted from 1.
void ExpectComplete(const ZabComFuncs& f) {
    const void* slots[] = {
        reinterpret_cast<const void*>(f.clnt_connect), reinterpret_cast<const void*>(f.clnt_disconnect),
        reinterpret_cast<const void*>(f.srvr_init),    reinterpret_cast<const void*>(f.srvr_term),
        reinterpret_cast<const void*>(f.srvr_connect), reinterpret_cast<const void*>(f.srvr_disconnect),
        reinterpret_cast<const void*>(f.recv),         reinterpret_cast<const void*>(f.send),
        reinterpret_cast<const void*>(f.cancel),       reinterpret_cast<const void*>(f.flags),
        reinterpret_cast<const void*>(f.info),         reinterpret_cast<const void*>(f.version),
        reinterpret_cast<const void*>(f.init),         reinterpret_cast<const void*>(f.term),
        reinterpret_cast<const void*>(f.host_info),
    };
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    EXPECT_NE(f.pri, nullptr);
    EXPECT_EQ(f.version(), 5);
}

// Compares the whole table with a zeroed one byte by byte, so a failed bind that leaves even one
// old pointer behind is noticed.
bool AllClear(const ZabComFuncs& f) {
    ZabComFuncs zero{};
    return std::memcmp(&f, &zero, sizeof f) == 0;
}

// One exchange through a bound table with a plain peer.
void RoundTrip(const ZabComFuncs& f) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    ZabConnectInfo info = ClientInfo("127.0.0.1", listener.port());
    void* com = nullptr;
    // One thread is enough: the kernel completes a connection to a listening socket before anyone
    // accepts it, so this returns although Accept comes later.
    ASSERT_EQ(f.clnt_connect(&com, &info, nullptr), ZABCS_OKAY);
    Fd peer = listener.Accept();
    // A failed assertion leaves only this helper, so the calling test still goes on to release the
    // table.
    ASSERT_GE(peer.get(), 0);
    // The flags are handed over after connecting and before the first bytes move.
    f.flags(com, info.flags1, info.flags2, nullptr);
    EXPECT_EQ(f.send(com, "hello", 5), 5);
    EXPECT_EQ(ReadUpTo(peer.get(), 5), "hello");
    ASSERT_TRUE(WriteAll(peer.get(), "world", 5));
    char buf[5];
    EXPECT_EQ(f.recv(com, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The peer closes first, so the disconnect below meets an ended connection instead of an open
    // one.
    peer.Reset();
    EXPECT_EQ(f.clnt_disconnect(com), ZABCS_OKAY);
}

TEST(SockBind, NoNameBindsTheBuiltInModule) {
    // The three connection types must end up with the same built-in functions; only the place of
    // the module name differs, since a local connection keeps it in its nested network record.
    for (ZabConnectType type : {ZAB_CONNECT_TYPE_TCPIP, ZAB_CONNECT_TYPE_IPXSPX, ZAB_CONNECT_TYPE_LOCAL}) {
        SCOPED_TRACE(type);
        ZabConnectInfo info{};
        info.type = type;
        // Filled so that the empty name found below must have been written by the bind.
        std::memset(info.dll_name_buf, 'z', sizeof info.dll_name_buf);
        ZabComFuncs funcs;
        ASSERT_EQ(ZabXPORTP_InitFunc(&info, &funcs, 0), ZABCS_OKAY);
        ExpectComplete(funcs);
        EXPECT_EQ(funcs.recv, &ZabCOM_Recv);
        // The handle keeps an empty name from now on.
        char* const name = type == ZAB_CONNECT_TYPE_LOCAL ? info.u.local.net.dll_name : info.u.net.dll_name;
        // The name points into the record itself, so a plain copy of the record would still point
        // at the buffer of the original.
        EXPECT_EQ(name, info.dll_name_buf);
        EXPECT_STREQ(info.dll_name_buf, "");
        ZabXPORTP_TermFunc(&funcs);
        EXPECT_EQ(funcs.pri, nullptr);
    }
    ZabComFuncs funcs;
    // A null record is refused as well; for the unknown type below the table must also come back
    // cleared.
    ASSERT_EQ(ZabXPORTP_InitFunc(nullptr, &funcs, 0), ZABCS_DLL);
    ZabConnectInfo info{};
    info.type = 3;  // no such connection type: no module name to take
    EXPECT_EQ(ZabXPORTP_InitFunc(&info, &funcs, 0), ZABCS_DLL);
    EXPECT_TRUE(AllClear(funcs));
}

TEST(SockBind, BuiltInModuleMovesBytes) {
    ZabConnectInfo info{};
    info.type = ZAB_CONNECT_TYPE_TCPIP;
    ZabComFuncs funcs;
    ASSERT_EQ(ZabXPORTP_InitFunc(&info, &funcs, 1), ZABCS_OKAY);
    RoundTrip(funcs);
    ZabXPORTP_TermFunc(&funcs);
}

TEST(SockBind, LoadableModuleIsBoundByName) {
    ASSERT_TRUE(Exists(kModulePath)) << kModulePath << " is built by the target kelsock";
    ZabConnectInfo info{};
    info.type = ZAB_CONNECT_TYPE_TCPIP;
    // The field takes a writable char pointer, so the name needs a string of its own that outlives
    // the bind.
    std::string name = kModulePath;
    info.u.net.dll_name = name.data();
    ZabComFuncs funcs;
    ASSERT_EQ(ZabXPORTP_InitFunc(&info, &funcs, 0), ZABCS_OKAY);
    ExpectComplete(funcs);
    // The slots are the library's own copies, not this program's.
    EXPECT_NE(funcs.recv, &ZabCOM_Recv);
    EXPECT_NE(funcs.clnt_connect, &ZabCOM_ClientConnect);
    // The exchange runs before the release, because the slots may only be called while the module
    // is bound.
    RoundTrip(funcs);
    ZabXPORTP_TermFunc(&funcs);
    EXPECT_EQ(funcs.pri, nullptr);
}

TEST(SockBind, LibrariesThatAreNotModulesAreRefused) {
    struct Case {
        const char* what;
        const char* name;
    };
    // zlib is a real library without the module's entry.
    const Case cases[] = {{"missing library", "/nonexistent/libnothing.so"},
                          {"library without the entry", "libz.so.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZabConnectInfo info{};
        info.type = ZAB_CONNECT_TYPE_TCPIP;
        std::string name = c.name;
        info.u.net.dll_name = name.data();
        ZabComFuncs funcs;
        // A nonzero pattern makes the check below meaningful: the refused bind has to clear the
        // table itself.
        std::memset(&funcs, 0x5A, sizeof funcs);
        testing::internal::CaptureStderr();  // the loader's complaint
        EXPECT_EQ(ZabXPORTP_InitFunc(&info, &funcs, 0), ZABCS_DLL);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(AllClear(funcs));
    }
}

TEST(SockBind, HostInfoGoesThroughTheBoundModule) {
    ZabConnectInfo a{};
    a.type = ZAB_CONNECT_TYPE_LOCAL;
    a.u.local.net.type = ZAB_CONNECT_TYPE_TCPIP;
    // Copied before either call, so both start from the same input and neither sees what the other
    // wrote.
    ZabConnectInfo b = a;
    char name_a[ZABCOM_HOST_NAME_SIZE], addr_a[ZABCOM_HOST_ADDR_SIZE];
    char name_b[ZABCOM_HOST_NAME_SIZE], addr_b[ZABCOM_HOST_ADDR_SIZE];
    // The direct call supplies the expected answer, its return code included, so the test holds
    // whether or not this host's name can be resolved.
    const ZabCS rc = ZabCOM_HostInfo(&a, name_a, addr_a);
    EXPECT_EQ(ZabXPORT_HostInfo(&b, name_b, addr_b), rc);
    EXPECT_STREQ(name_b, name_a);
    EXPECT_STREQ(addr_b, addr_a);
    EXPECT_STREQ(b.u.local.clnt_id, a.u.local.clnt_id);

    ZabConnectInfo bad{};
    bad.type = ZAB_CONNECT_TYPE_LOCAL;
    std::string missing = "/nonexistent/libnothing.so";
    // The name of a module that cannot be loaded must lead to ZABCS_DLL and not to a quiet use of
    // the built-in module.
    bad.u.local.net.dll_name = missing.data();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZabXPORT_HostInfo(&bad, name_b, addr_b), ZABCS_DLL);
    testing::internal::GetCapturedStderr();
}

}  // namespace
