// The connection profile: connection information from an instance's configuration text (handed in by
// the test), the real configuration path for an instance without a section, and the storage-set
// hooks.
#include "kelpriv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/cs/kelprivp.h"

namespace {

// Bits that each successful look-up below must leave in flags1, with kLevels2 doing the same for
// flags2. The expectations OR the bits of single switches onto them, as with COMPRESS_MISC=0,
// where 0x50100000 becomes 0xD0100000.
constexpr ZabConnectFlags1 kLevels1 = 0x50100000u;
constexpr ZabConnectFlags2 kLevels2 = 0x145u;

// What the configuration builder hands the reader.
std::string g_cfg;
// When nonzero, the fake builder fails with this code and hands out no text. It is shared by the
// tests in this file, so a test that needs a working builder sets it to 0 first.
int g_cfg_rc = 0;
std::string g_instance_asked;

// Takes the place of the real configuration builder as the last argument of
// ZabPRIVP_GetServerConnectionInfo. It records which instance was asked for, then either fails
// with g_cfg_rc or hands out a copy of g_cfg.
int FakeInitEnv(const char* instance, char** cfg) {
    // A std::string cannot be assigned a null pointer, so a null name is recorded as the text
    // "(null)".
    g_instance_asked = instance != nullptr ? instance : "(null)";
    if (g_cfg_rc != 0) {
        *cfg = nullptr;
        return g_cfg_rc;
    }
    *cfg = strdup(g_cfg.c_str());
    // The copy comes from strdup, so whoever ends up holding it must release it with free, as
    // FreeLocal does for yb_cfg.
    return 0;
}

// Frees what the reader hung on a local connection.
void FreeLocal(ZabConnectInfo& ci) {
    // The two strings belong to a local connection only; for the other types these fields must not
    // be read as pointers to free.
    if (ci.type != ZAB_CONNECT_TYPE_LOCAL) return;
    std::free(ci.u.local.yb_name);
    std::free(ci.u.local.yb_cfg);
    // Cleared after the release, so a second call on the same record frees null, which does
    // nothing.
    ci.u.local.yb_name = nullptr;
    ci.u.local.yb_cfg = nullptr;
}

// The fields after rc count only when rc is ZABCS_OKAY; refused cases fill them with zeros that
// are not compared.
struct Expect {
    ZabCS rc;
    ZabConnectType type;
    const char* host;  // types 2 and 4
    uint16_t port;     // of the connection (2, 4) or of the server record (1)
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
    const char* yb_name;  // type 1; null: none
};

struct ProfileCase {
    const char* what;
    const char* name;
    // Passed on unchanged as the look-up's second argument: 0 for a client, 1 for a server
    // process.
    int server;
    std::string cfg;
    Expect want;
};

// The ASSERT lines here leave only this function, so the caller still reaches FreeLocal after a
// failed check and the strings are released.
void Check(const ProfileCase& c, ZabConnectInfo& ci) {
    const Expect& w = c.want;
    // A refused look-up promises nothing about the record, so its contents are not compared.
    if (w.rc != ZABCS_OKAY) return;
    EXPECT_EQ(ci.type, w.type);
    EXPECT_EQ(ci.flags1, w.flags1);
    EXPECT_EQ(ci.flags2, w.flags2);
    if (w.type == ZAB_CONNECT_TYPE_LOCAL) {
        // A local connection carries a network record of its own, and that is where the port goes.
        // It stays TCP/IP even though the outer type is local.
        EXPECT_EQ(ci.u.local.net.type, ZAB_CONNECT_TYPE_TCPIP);
        EXPECT_EQ(ci.u.local.net.u.tcpip.port, w.port);
        if (w.yb_name == nullptr) {
            EXPECT_EQ(ci.u.local.yb_name, nullptr);
        } else {
            ASSERT_NE(ci.u.local.yb_name, nullptr);
            EXPECT_STREQ(ci.u.local.yb_name, w.yb_name);
        }
        // Must stop here on null, because building a std::string from a null pointer is undefined.
        ASSERT_NE(ci.u.local.yb_cfg, nullptr);
        EXPECT_EQ(std::string(ci.u.local.yb_cfg), c.cfg);  // the configuration text is kept
    } else {
        EXPECT_STREQ(ci.u.net.hostname, w.host);
        EXPECT_EQ(ci.u.net.u.tcpip.port, w.port);
        // The caller hands in a zeroed record, so these checks show that reading the profile
        // leaves the module name and the connection state alone.
        EXPECT_EQ(ci.u.net.dll_name, nullptr);
        EXPECT_EQ(ci.u.net.pri_clnt, nullptr);
        EXPECT_EQ(ci.u.net.cancel_mutex, nullptr);
        EXPECT_EQ(ci.u.net.active, 0);
        EXPECT_EQ(ci.u.net.init, 0);
    }
}

// Builds one section: "ODIN" with "PORT=1446\n" gives "[@SRV@_ODIN]\nPORT=1446\n". The lines must
// bring their own newlines.
std::string Section(const char* name, const std::string& lines) {
    return std::string("[@SRV@_") + name + "]\n" + lines;
}

TEST(PrivProfile, ConnectionInformationFromTheProfile) {
    // Declared before the table because the case with the fitting host keeps a pointer into this
    // string.
    const std::string long254(254, 'h');
    // Server mode sets 0x00200000 by default and SRVR_FLAGS_DISCONNECT=0 removes it, so that case
    // expects kLevels1 alone. COMPRESS=0 with DISCONNECT=1 gives a client 0x50100000 | 0x00080000
    // | 0x1 = 0x50180001. In the case with several server switches, flags1 becomes 0x50320000 and
    // flags2 becomes 0x145 | 0x80 = 0x1C5.
    const ProfileCase cases[] = {
        {"empty name reads ARCHIVE and connects to localhost",
         "",
         0,
         "",
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "localhost", 0, kLevels1, kLevels2, nullptr}},
        {"null name is ARCHIVE too",
         nullptr,
         0,
         Section("ARCHIVE", "PORT=1500\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "localhost", 1500, kLevels1, kLevels2, nullptr}},
        {"ARCHIVE naming itself is localhost",
         "ARCHIVE",
         0,
         Section("ARCHIVE", "HOST=ARCHIVE\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "localhost", 0, kLevels1, kLevels2, nullptr}},
        {"host defaults to the instance name",
         "ODIN",
         0,
         "",
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "ODIN", 0, kLevels1, kLevels2, nullptr}},
        {"host and port from the section",
         "ODIN",
         0,
         Section("ODIN", "HOST=odin.example\nPORT=1446\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "odin.example", 1446, kLevels1, kLevels2, nullptr}},
        {"another instance's section is not read",
         "ODIN",
         0,
         Section("THOR", "HOST=thor\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "ODIN", 0, kLevels1, kLevels2, nullptr}},
        {"COMPRESS_MISC 0 adds its bit to the levels",
         "A",
         0,
         Section("A", "COMPRESS_MISC=0\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "A", 0, kLevels1 | 0x80000000u, kLevels2, nullptr}},
        {"COMPRESS 0 and DISCONNECT 1",
         "A",
         0,
         Section("A", "COMPRESS=0\nDISCONNECT=1\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, "A", 0, kLevels1 | 0x00080000u | 0x1u, kLevels2, nullptr}},
        {"PROTOCOL 4: second network type with host and port",
         "A",
         0,
         Section("A", "PROTOCOL=4\nHOST=h4\nPORT=77\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_IPXSPX, "h4", 77, kLevels1, kLevels2, nullptr}},
        {"a 254-character host fits",
         "A",
         0,
         Section("A", "HOST=" + long254 + "\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_TCPIP, long254.c_str(), 0, kLevels1, kLevels2, nullptr}},
        {"PROTOCOL 1 in client mode: local with the server switches",
         "A",
         0,
         Section("A", "PROTOCOL=1\nPORT=9\nSRVR_INSTANCE=INST2\nSRVR_FLAGS_COM_DEBUG=1\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_LOCAL, nullptr, 9, kLevels1 | 0x00200000u | 0x00040000u, kLevels2,
          "INST2"}},
        {"server mode: local, instance named like the section",
         "BALDR",
         1,
         Section("BALDR", "PROTOCOL=2\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_LOCAL, nullptr, 0, kLevels1 | 0x00200000u, kLevels2, "BALDR"}},
        {"server mode ignores the client switches",
         "A",
         1,
         Section("A", "COMPRESS=0\nCOMPRESS_MISC=0\nDISCONNECT=1\nSRVR_FLAGS_DISCONNECT=0\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_LOCAL, nullptr, 0, kLevels1, kLevels2, "A"}},
        {"server switches",
         "A",
         1,
         Section("A", "SRVR_FLAGS_SECURITY_EXIT=1\nSRVR_FLAGS_ALLOW_UNIFIED_MULV=1\nPORT=1500\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_LOCAL, nullptr, 1500, kLevels1 | 0x00200000u | 0x00020000u,
          kLevels2 | 0x80u, "A"}},
        {"SRVR_INSTANCE archive (any case) leaves no instance name",
         "A",
         1,
         Section("A", "SRVR_INSTANCE=archive\n"),
         {ZABCS_OKAY, ZAB_CONNECT_TYPE_LOCAL, nullptr, 0, kLevels1 | 0x00200000u, kLevels2, nullptr}},
        // Refused.
        {"a 255-character host is refused, not cut",
         "A",
         0,
         Section("A", "HOST=" + long254 + "x\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
        {"unknown protocol",
         "A",
         0,
         Section("A", "PROTOCOL=3\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
        {"protocol that is not a number",
         "A",
         0,
         Section("A", "PROTOCOL=tcp\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
        {"port out of range",
         "A",
         0,
         Section("A", "PORT=70000\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
        {"switch that is not a number",
         "A",
         0,
         Section("A", "COMPRESS=yes\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
        {"server record of an unknown type",
         "A",
         1,
         Section("A", "PROTOCOL=3\n"),
         {ZABCS_FAILED, 0, nullptr, 0, 0, 0, nullptr}},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_cfg = c.cfg;
        g_cfg_rc = 0;
        // Zeroed for each case, so no port or bit comes from the caller; CallersPortAndBitsSurvive
        // covers records that arrive filled.
        ZabConnectInfo ci{};
        EXPECT_EQ(ZabPRIVP_GetServerConnectionInfo(c.name, c.server, &ci, FakeInitEnv), c.want.rc);
        // The builder must get the caller's name as given. An empty or null name reaches it
        // unchanged, although the look-up itself then works with ARCHIVE.
        EXPECT_EQ(g_instance_asked, c.name != nullptr ? c.name : "(null)");
        Check(c, ci);
        // Needed for each turn, since a local result owns two strings and the record is dropped at
        // the end of the loop body.
        FreeLocal(ci);
    }
}

TEST(PrivProfile, CallersPortAndBitsSurvive) {
    g_cfg = Section("A", "PORT=2000\nDISCONNECT=1\n");
    g_cfg_rc = 0;
    // The type is not kept as the port is: the section has no PROTOCOL line, so a caller that
    // comes in with the second network type leaves with TCP/IP.
    for (ZabConnectType type : {ZAB_CONNECT_TYPE_TCPIP, ZAB_CONNECT_TYPE_IPXSPX}) {
        SCOPED_TRACE(type);
        ZabConnectInfo ci{};
        ci.type = type;
        // A nonzero port wins over the profile's 2000.
        ci.u.net.u.tcpip.port = 1500;
        // These two bits lie outside kLevels1 and kLevels2, so finding them afterwards shows that
        // the look-up adds to the flags instead of replacing them: 0x50100000 | 0x8 | 0x1 =
        // 0x50100009, and 0x145 | 0x10 = 0x155.
        ci.flags1 = 0x00000008u;
        ci.flags2 = 0x00000010u;
        ASSERT_EQ(ZabPRIVP_GetServerConnectionInfo("A", 0, &ci, FakeInitEnv), ZABCS_OKAY);
        EXPECT_EQ(ci.type, ZAB_CONNECT_TYPE_TCPIP);
        EXPECT_EQ(ci.u.net.u.tcpip.port, 1500);
        EXPECT_EQ(ci.flags1, kLevels1 | 0x8u | 0x1u);
        EXPECT_EQ(ci.flags2, kLevels2 | 0x10u);
    }
    ZabConnectInfo ci{};
    ASSERT_EQ(ZabPRIVP_GetServerConnectionInfo("A", 0, &ci, FakeInitEnv), ZABCS_OKAY);
    EXPECT_EQ(ci.u.net.u.tcpip.port, 2000);  // a caller without a port takes the profile's
}

TEST(PrivProfile, ConfigurationThatCannotBeBuilt) {
    // The same number must turn up in the server's message below, which shows that the builder's
    // code is passed on and not replaced.
    g_cfg_rc = 146;
    // A client takes every default.
    ZabConnectInfo ci{};
    EXPECT_EQ(ZabPRIVP_GetServerConnectionInfo("NJORD", 0, &ci, FakeInitEnv), ZABCS_OKAY);
    EXPECT_EQ(ci.type, ZAB_CONNECT_TYPE_TCPIP);
    EXPECT_STREQ(ci.u.net.hostname, "NJORD");
    // The server reports it and stops.
    ZabConnectInfo srv{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZabPRIVP_GetServerConnectionInfo("NJORD", 1, &srv, FakeInitEnv), ZABCS_FAILED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to initialize server environment.  rc=146"), std::string::npos) << err;
    // Both pointers are still null after the refusal, so there is nothing to release.
    EXPECT_EQ(srv.u.local.yb_cfg, nullptr);
    EXPECT_EQ(srv.u.local.yb_name, nullptr);
    // The code is shared state and would make the builder fail in a later test that does not set
    // it.
    g_cfg_rc = 0;
}

TEST(PrivProfile, RealConfigurationOfAnInstanceWithoutSection) {
    // No installed instance file names this instance: the defaults of a client.
    ZabConnectInfo ci{};
    // This entry takes no builder, so the real configuration is read. For a name without a section
    // the result must match what the fake gives for empty text: the name as host, port 0 and the
    // plain flag levels.
    ASSERT_EQ(ZabPRIV_GetServerConnectionInfo("KELPRIVTEST_NO_SUCH_INSTANCE", 0, &ci), ZABCS_OKAY);
    EXPECT_EQ(ci.type, ZAB_CONNECT_TYPE_TCPIP);
    EXPECT_STREQ(ci.u.net.hostname, "KELPRIVTEST_NO_SUCH_INSTANCE");
    EXPECT_EQ(ci.u.net.u.tcpip.port, 0);
    EXPECT_EQ(ci.flags1, kLevels1);
    EXPECT_EQ(ci.flags2, kLevels2);
}

TEST(PrivProfile, StorageSetHooks) {
    ZabServer current{};
    std::snprintf(current.name, sizeof current.name, "%s", "LOKI");
    // Kept for a byte comparison, to show that the look-up does not change the handle it returns.
    const ZabServer untouched = current;

    // The node named like the current handle is served through it.
    ZabConnectInfo ci{};
    // A nonzero pattern reveals writes that a zeroed record would hide, such as a field set to 0.
    std::memset(&ci, 0x33, sizeof ci);
    const ZabConnectInfo before = ci;
    // The return value tells the caller where to go on: a handle means the node is served through
    // it and the record was not filled, while null means the record holds the connection
    // information.
    EXPECT_EQ(ZabPRIV_SSetGetInfoFunc(&current, "LOKI", &ci), &current);
    EXPECT_EQ(std::memcmp(&ci, &before, sizeof ci), 0);
    EXPECT_EQ(std::memcmp(&current, &untouched, sizeof current), 0);

    // Any other node gets its own connection information.
    for (void* pri : {static_cast<void*>(&current), static_cast<void*>(nullptr)}) {
        // A null handle must behave like one with another name: the record is filled and null
        // comes back.
        ZabConnectInfo other{};
        EXPECT_EQ(ZabPRIV_SSetGetInfoFunc(pri, "KELPRIVTEST_NODE", &other), nullptr);
        EXPECT_EQ(other.type, ZAB_CONNECT_TYPE_TCPIP);
        EXPECT_STREQ(other.u.net.hostname, "KELPRIVTEST_NODE");
    }
    // The second hook never hands back a handle.
    ZabConnectInfo same{};
    // The same handle and node made the first hook return the handle; here the record is filled
    // instead.
    EXPECT_EQ(ZabPRIV_SSetGetInfoFunc2(&current, "LOKI", &same), nullptr);
    EXPECT_STREQ(same.u.net.hostname, "LOKI");
}

}  // namespace
