// The socket module's server side over loopback: listening (address, backlog, options), accepting
// with the client identification, ending client connections, wrapping a connected socket, and the
// local host's name and address.
#include "kelcom.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/tcp.h>

#include <thread>

#include "cs/kelsock_testutil.h"

namespace {

using namespace kelsock_test;

// Gives each test its own directory for the module's log, kelsock.err, and a known environment,
// then offers helpers to build a server record, find the listening socket and bring one client to
// the accepted state.
class SockSrvrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test starts without its
        // directory.
        ASSERT_TRUE(tmp_.ok());
        env_.Set("KEL_TMP", tmp_.path().c_str());
        // These variables would change the log directory, the backlog or the client identification
        // if they came from the surrounding shell; tests that need one set it themselves.
        for (const char* v : {"KELSOCK", "KELSOCK_SOMAXCONN", "KELSOCK_RESOLVE_CLIENT_NAME", "TEMP", "TMP"})
            env_.Set(v, nullptr);
    }

    // The network-server record of a server process listening on port (0.0.0.0 unless loopback).
    static ZabConnectInfo ServerInfo(uint16_t port, bool loopback = true) {
        // The outer type marks a server process and the nested type names the network it listens
        // on; ServerInit refuses the record if either differs. The port is in host byte order but
        // in_addr is in network order.
        ZabConnectInfo ci{};
        ci.type = ZAB_CONNECT_TYPE_LOCAL;
        ci.u.local.net.type = ZAB_CONNECT_TYPE_TCPIP;
        ci.u.local.net.u.tcpip.port = port;
        ci.u.local.net.u.tcpip.in_addr = loopback ? htonl(INADDR_LOOPBACK) : 0;
        return ci;
    }

    // The module's listening socket: the one socket of this process in listen state on port.
    static int ListeningFd(uint16_t port) {
        // Numbers that are closed or are not sockets fail getsockname and are skipped. The
        // SO_ACCEPTCONN test is needed because an accepted connection has the same local port as
        // its listener. The returned descriptor still belongs to the module.
        for (int fd = 3; fd < 1024; ++fd) {
            sockaddr_in sa{};
            // The calls overwrite their length arguments, so both lengths are set anew for each
            // descriptor.
            socklen_t len = sizeof sa;
            int listening = 0;
            socklen_t ilen = sizeof listening;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET &&
                ntohs(sa.sin_port) == port &&
                getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ilen) == 0 && listening != 0)
                return fd;
        }
        return -1;
    }

    static int IntOption(int fd, int level, int name) {
        // Stays -1 if the query fails, so a bad descriptor cannot pass a check for 1.
        int v = -1;
        socklen_t len = sizeof v;
        return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
    }

    // Listens on a free loopback port and accepts one plain client; asserts every step.
    void AcceptOne(void** srvr, Fd& client, char* clnt_id) {
        // The client dials before the accept, and the kernel queues the finished connection on the
        // listener, so one thread can do both. The record is local and ends with this helper while
        // the handle lives on. The identification pointer may be null when the caller has no use
        // for it.
        const uint16_t port = ClosedPort();
        ZabConnectInfo info = ServerInfo(port);
        ASSERT_EQ(ZabCOM_ServerInit(srvr, &info), ZABCS_OKAY);
        client = Dial(port);
        ASSERT_GE(client.get(), 0);
        ASSERT_EQ(ZabCOM_ServerConnect(*srvr, clnt_id), ZABCS_OKAY);
    }

    // Declared before the environment guard, so it is destroyed after it: members go in reverse
    // order, and the variables are dealt with while the directory still exists.
    TempDir tmp_;
    EnvGuard env_;
};

TEST_F(SockSrvrTest, ListensOnTheRecordsAddressWithItsOptions) {
    for (bool loopback : {true, false}) {
        SCOPED_TRACE(loopback ? "loopback only" : "every address");
        const uint16_t port = ClosedPort();
        ZabConnectInfo info = ServerInfo(port, loopback);
        void* srvr = nullptr;
        ASSERT_EQ(ZabCOM_ServerInit(&srvr, &info), ZABCS_OKAY);
        const int fd = ListeningFd(port);
        // Must stop here on -1, because the queries below need a real descriptor.
        ASSERT_GE(fd, 0);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        // An in_addr of 0 in the record means listening on every local address.
        EXPECT_EQ(sa.sin_addr.s_addr, loopback ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY));
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
        // Closing the listener and releasing the handle are two separate steps, in this order. The
        // look-up below shows that the socket is gone before ServerTerm runs.
        EXPECT_EQ(ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER), ZABCS_OKAY);
        EXPECT_EQ(ListeningFd(port), -1);
        EXPECT_EQ(ZabCOM_ServerTerm(srvr), ZABCS_OKAY);
        // The log file is created only when something is reported, so a clean run must leave none.
        EXPECT_FALSE(Exists(tmp_.File("kelsock.err")));
    }
}

struct BacklogCase {
    const char* value;  // KELSOCK_SOMAXCONN, null unset
    unsigned backlog;
};

TEST_F(SockSrvrTest, BacklogFollowsTheEnvironmentUpTo128) {
    // "17" is taken as it is, "500" is cut to 128, and both an unset and an empty variable give
    // the default of 5. The kernel has a limit of its own, net.core.somaxconn, so the two cases
    // that expect 128 need it to be at least that high.
    const BacklogCase cases[] = {{nullptr, 5}, {"17", 17}, {"128", 128}, {"500", 128}, {"", 5}};
    for (const BacklogCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EnvGuard env;
        env.Set("KELSOCK_SOMAXCONN", c.value);
        const uint16_t port = ClosedPort();
        ZabConnectInfo info = ServerInfo(port);
        void* srvr = nullptr;
        ASSERT_EQ(ZabCOM_ServerInit(&srvr, &info), ZABCS_OKAY);
        // For a listening socket the kernel reports its backlog as tcpi_sacked.
        tcp_info ti{};
        socklen_t len = sizeof ti;
        // If no listener is found, the -1 passed here makes getsockopt fail, and the assertion
        // stops the test.
        ASSERT_EQ(getsockopt(ListeningFd(port), IPPROTO_TCP, TCP_INFO, &ti, &len), 0);
        EXPECT_EQ(ti.tcpi_sacked, c.backlog);
        ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER);
        ZabCOM_ServerTerm(srvr);
    }
}

TEST_F(SockSrvrTest, ListenFailuresAreSevere) {
    // Holds the port for the whole test, so the first case must fail in bind.
    Listener taken;
    ASSERT_TRUE(taken.ok());
    struct Case {
        const char* what;
        ZabConnectInfo info;
        const char* logged;
    };
    ZabConnectInfo wrong_type = ServerInfo(taken.port());
    // This record and the next name the occupied port too, yet must be logged as connect_type: the
    // types are checked before the module tries to bind.
    wrong_type.u.local.net.type = ZAB_CONNECT_TYPE_IPXSPX;
    ZabConnectInfo client_handle = ServerInfo(taken.port());
    client_handle.type = ZAB_CONNECT_TYPE_TCPIP;
    Case cases[] = {
        {"port in use", ServerInfo(taken.port()), "bind"},
        {"second network type", wrong_type, "connect_type"},
        {"not a server record", client_handle, "connect_type"},
    };
    std::string expected;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A made-up non-null value, so the null found below must have been stored by the failing
        // call.
        void* srvr = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(ZabCOM_ServerInit(&srvr, &c.info), ZABCS_CONNECT);
        EXPECT_EQ(srvr, nullptr);
        const std::vector<std::string> lines = Lines(ReadFile(tmp_.File("kelsock.err")));
        // The cases share one log file, so only its last line belongs to the current one.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string("-> ") + c.logged + " rc = "), std::string::npos)
            << lines.back();
    }
}

struct IdCase {
    const char* resolve;  // KELSOCK_RESOLVE_CLIENT_NAME, null unset
    const char* id;
};

TEST_F(SockSrvrTest, AcceptIdentifiesTheClient) {
    // The peer's reverse look-up comes from the hosts file: 127.0.0.1 is "localhost" there.
    const IdCase cases[] = {{nullptr, "localhost 127.0.0.1"}, {"1", "localhost 127.0.0.1"}, {"0", ""}};
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.resolve ? c.resolve : "unset");
        EnvGuard env;
        env.Set("KELSOCK_RESOLVE_CLIENT_NAME", c.resolve);
        void* srvr = nullptr;
        Fd client;
        char id[ZABCOM_CLIENT_ID_SIZE];
        // The filler makes sure that the empty identification is written by the accept and is not
        // an untouched buffer.
        std::memset(id, 'x', sizeof id);
        AcceptOne(&srvr, client, id);
        EXPECT_STREQ(id, c.id);
        int fd = -1;
        // A last argument of 1 reads the socket out of the handle; InfoWrapsAConnectedSocket
        // passes 0 to put one in.
        EXPECT_EQ(ZabCOM_Info(&srvr, &fd, nullptr, 1), ZABCS_OKAY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);  // taken over from the listener
        ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_CLOSE);
        // The handle holds two sockets, and each disconnect mode deals with one: the accepted
        // client is ended first, then the listener, and last the handle is released.
        ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER);
        ZabCOM_ServerTerm(srvr);
    }
}

TEST_F(SockSrvrTest, AcceptedClientCarriesData) {
    void* srvr = nullptr;
    Fd client;
    AcceptOne(&srvr, client, nullptr);
    const std::string data = Pattern(300000);
    std::string got;
    // The peer needs its own thread: 300000 bytes may not fit into the socket buffers, and then a
    // blocking write would wait for a reader that never gets its turn. It writes before it reads,
    // matching the module's receive and send below.
    std::thread peer([&] {
        WriteAll(client.get(), data.data(), data.size());
        got = ReadUpTo(client.get(), data.size());
    });
    std::string buf(data.size(), '\0');
    EXPECT_EQ(ZabCOM_Recv(srvr, buf.data(), static_cast<int>(buf.size())), static_cast<int>(buf.size()));
    EXPECT_EQ(ZabCOM_Send(srvr, buf.data(), static_cast<int>(buf.size())), static_cast<int>(buf.size()));
    // The peer's result may be read only after the join, since the thread writes to it until then.
    peer.join();
    // Compares inside EXPECT_TRUE, so a mismatch does not print both 300000-byte strings.
    EXPECT_TRUE(buf == data);
    EXPECT_TRUE(got == data);
    ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_CLOSE);
    ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER);
    ZabCOM_ServerTerm(srvr);
}

struct ModeCase {
    const char* what;
    int mode;
    bool client_closes_first;  // the client ends its side before the disconnect
    bool socket_closed;        // the module closed the accepted socket
};

TEST_F(SockSrvrTest, DisconnectModes) {
    const ModeCase cases[] = {
        {"drain, then close", ZABCOM_DISCONNECT_DRAIN, true, true},
        {"close at once", ZABCOM_DISCONNECT_CLOSE, false, true},
        {"forget without closing", ZABCOM_DISCONNECT_FORGET, false, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        void* srvr = nullptr;
        Fd client;
        AcceptOne(&srvr, client, nullptr);
        int fd = -1;
        // The descriptor is fetched before the disconnect because the handle gives it up in each
        // mode; asked again afterwards, it answers -1.
        ASSERT_EQ(ZabCOM_Info(&srvr, &fd, nullptr, 1), ZABCS_OKAY);
        // Ends only the client's sending side. Draining then reaches the end of the data, while
        // the client can still watch for the module's close.
        if (c.client_closes_first) shutdown(client.get(), SHUT_WR);
        const auto start = Clock::now();
        EXPECT_EQ(ZabCOM_ServerDisconnect(srvr, c.mode), ZABCS_OKAY);
        EXPECT_LT(SecondsSince(start), 3.0);
        // Starts at 0 so that the -1 below must come from the call.
        int after = 0;
        EXPECT_EQ(ZabCOM_Info(&srvr, &after, nullptr, 1), ZABCS_OKAY);
        EXPECT_EQ(after, -1);
        // Where the socket should stay open the wait is short, because the test has to sit it out;
        // an expected close gets up to five seconds.
        EXPECT_EQ(PeerClosed(client.get(), c.socket_closed ? 5000 : 200), c.socket_closed);
        if (!c.socket_closed) {
            // On a closed descriptor fcntl returns -1, so this value shows that it is open as well
            // as that it is closed on exec.
            EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open, now the caller's
            close(fd);
        }
        ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER);
        ZabCOM_ServerTerm(srvr);
    }
}

TEST_F(SockSrvrTest, AcceptEndsWhenTheListenerIsGone) {
    const uint16_t port = ClosedPort();
    ZabConnectInfo info = ServerInfo(port);
    void* srvr = nullptr;
    ASSERT_EQ(ZabCOM_ServerInit(&srvr, &info), ZABCS_OKAY);

    // Closed behind the module's back: every wait fails, and accepting gives up rather than spin.
    const int fd = ListeningFd(port);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ZabCOM_ServerConnect(srvr, nullptr), ZABCS_CONNECT);
    const std::vector<std::string> lines = Lines(ReadFile(tmp_.File("kelsock.err")));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("-> select rc = "), std::string::npos) << lines.back();
    // A limit on the log lines is how the test notices endless retrying: each failed wait may be
    // reported, but there may be only a few.
    EXPECT_LE(lines.size(), 10u);
    // No listener disconnect comes before this, since the descriptor it would close was already
    // closed by the test and its number may be reused.
    ZabCOM_ServerTerm(srvr);

    // Closed through the module: nothing to wait on.
    ASSERT_EQ(ZabCOM_ServerInit(&srvr, &info), ZABCS_OKAY);
    ZabCOM_ServerDisconnect(srvr, ZABCOM_DISCONNECT_LISTENER);
    // The handle remembers that its listener is gone, so the accept fails although the handle
    // itself is still valid.
    EXPECT_EQ(ZabCOM_ServerConnect(srvr, nullptr), ZABCS_CONNECT);
    ZabCOM_ServerTerm(srvr);
}

TEST_F(SockSrvrTest, InfoWrapsAConnectedSocket) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    Fd client = Dial(listener.port());
    Fd accepted = listener.Accept();
    ASSERT_GE(accepted.get(), 0);
    // A separate variable, because the call takes the descriptor by address, both to read it and,
    // in the other direction, to store it.
    int fd = accepted.get();
    void* com = nullptr;
    char id[ZABCOM_CLIENT_ID_SIZE] = "";
    // With a last argument of 0 and a null handle, the call creates a handle around the given
    // socket and fills in the identification in the same "name address" form as an accept.
    ASSERT_EQ(ZabCOM_Info(&com, &fd, id, 0), ZABCS_OKAY);
    ASSERT_NE(com, nullptr);
    EXPECT_STREQ(id, "localhost 127.0.0.1");
    int back = -1;
    EXPECT_EQ(ZabCOM_Info(&com, &back, nullptr, 1), ZABCS_OKAY);
    EXPECT_EQ(back, accepted.get());
    ASSERT_TRUE(WriteAll(client.get(), "ping", 4));
    char buf[4];
    EXPECT_EQ(ZabCOM_Recv(com, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(ZabCOM_Send(com, "pong", 4), 4);
    EXPECT_EQ(ReadUpTo(client.get(), 4), "pong");
    // Releasing the handle leaves the socket to its owner.
    EXPECT_EQ(ZabCOM_ServerTerm(com), ZABCS_OKAY);
    // The test's own Fd still owns the descriptor and closes it at the end; had ServerTerm closed
    // it, this would return -1.
    EXPECT_EQ(fcntl(accepted.get(), F_GETFD), FD_CLOEXEC);
}

TEST_F(SockSrvrTest, HostInfoNamesThisHost) {
    // The independent answer: the system resolver on this host's own name.
    char host[256] = "";
    // One byte is held back and the array starts zeroed, so the name ends with a NUL even if
    // gethostname cuts it without writing one.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    // What the module must report when the resolver has no answer: the call returns ZABCS_FAILED,
    // yet both buffers are filled with the loopback name and address.
    std::string want_name = "localhost";
    std::string want_addr = "127.0.0.1";
    ZabCS want_rc = ZABCS_FAILED;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
        char addr[INET_ADDRSTRLEN];
        // The cast is valid because the hints ask for IPv4 results only. Just the first result is
        // used, which is also the one that carries the canonical name.
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, addr, sizeof addr);
        want_name = res->ai_canonname;
        want_addr = addr;
        want_rc = ZABCS_OKAY;
        // Released only after both strings have been copied, as they point into the result list.
        freeaddrinfo(res);
    }
    ZabConnectInfo info = ServerInfo(0);
    char name[ZABCOM_HOST_NAME_SIZE];
    char addr[ZABCOM_HOST_ADDR_SIZE];
    EXPECT_EQ(ZabCOM_HostInfo(&info, name, addr), want_rc);
    EXPECT_EQ(std::string(name), want_name);
    EXPECT_EQ(std::string(addr), want_addr);
    // The identification in the record is the name and the address joined by one space, as for an
    // accepted client.
    EXPECT_EQ(std::string(info.u.local.clnt_id), want_name + " " + want_addr);

    ZabConnectInfo other = ServerInfo(0);
    other.u.local.net.type = ZAB_CONNECT_TYPE_IPXSPX;
    // An unsupported network type still writes its text to both buffers and to the record, so the
    // caller finds no stale name after the failure.
    EXPECT_EQ(ZabCOM_HostInfo(&other, name, addr), ZABCS_FAILED);
    EXPECT_STREQ(name, "UNKNOWN COMMUNICATION");
    EXPECT_STREQ(addr, "UNKNOWN COMMUNICATION");
    EXPECT_STREQ(other.u.local.clnt_id, "UNKNOWN COMMUNICATION");
}

}  // namespace
