// The socket module's client side over loopback: connecting and the address cache, socket options,
// transfers against a plain-socket peer, cancel from a second thread, and the log files.
#include "kelcom.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <cctype>
#include <thread>

#include "cs/kelsock_testutil.h"

namespace {

using namespace kelsock_test;

constexpr ZabConnectFlags1 kFlags1ComDebug = 0x00040000u;

// Every test gets its own temporary directory for the module's log files and a clean set of the
// module's variables.
class SockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        env_.Set("KEL_TMP", tmp_.path().c_str());
        for (const char* v : {"KELSOCK", "KELSOCK_NO_LINGER", "KELSOCK_LINGER_VAL", "TEMP", "TMP"})
            env_.Set(v, nullptr);
    }

    // Connects to info and hands back the module's handle, asserting success.
    void* Connect(ZabConnectInfo& info, ZabMsgHandler hndlr = nullptr) {
        void* com = nullptr;
        EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, hndlr), ZABCS_OKAY);
        EXPECT_NE(com, nullptr);
        return com;
    }

    static int SocketOf(void* com) {
        int fd = -1;
        EXPECT_EQ(ZabCOM_Info(&com, &fd, nullptr, 1), ZABCS_OKAY);
        return fd;
    }

    TempDir tmp_;
    EnvGuard env_;
};

// ---- Connecting ----

struct ConnectCase {
    const char* what;
    std::string host;  // "" : a full field without terminator
    bool listening;    // connect to the listener, else to a closed port
    ZabConnectType type;
    ZabCS rc;
    int init;  // the address cache afterwards
};

TEST_F(SockTest, ConnectOutcomes) {
    const ConnectCase cases[] = {
        {"dotted address", "127.0.0.1", true, ZAB_CONNECT_TYPE_TCPIP, ZABCS_OKAY, 1},
        {"name from the hosts file", "localhost", true, ZAB_CONNECT_TYPE_TCPIP, ZABCS_OKAY, 1},
        {"closed port: resolved, refused", "127.0.0.1", false, ZAB_CONNECT_TYPE_TCPIP, ZABCS_CONNECT, 1},
        // A label longer than 63 characters fails in the resolver itself, without a query.
        {"name that cannot be resolved", std::string(100, 'a'), true, ZAB_CONNECT_TYPE_TCPIP, ZABCS_CONNECT,
         0},
        {"255-character name filling the field", "", true, ZAB_CONNECT_TYPE_TCPIP, ZABCS_CONNECT, 0},
        {"second network type is not ours", "127.0.0.1", true, ZAB_CONNECT_TYPE_IPXSPX, ZABCS_CONNECT, 0},
    };
    Listener listener;
    ASSERT_TRUE(listener.ok());
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZabConnectInfo info = ClientInfo(c.host.c_str(), c.listening ? listener.port() : ClosedPort());
        if (c.host.empty()) std::memset(info.u.net.hostname, 'h', sizeof info.u.net.hostname);
        info.type = c.type;
        void* com = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, nullptr), c.rc);
        if (c.type == ZAB_CONNECT_TYPE_TCPIP) {
            EXPECT_EQ(info.u.net.init, c.init);
        }
        if (c.rc != ZABCS_OKAY) {
            EXPECT_EQ(com, nullptr);
            continue;
        }
        Fd peer = listener.Accept();
        ASSERT_GE(peer.get(), 0);
        EXPECT_EQ(info.u.net.u.tcpip.in_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(info.u.net.u.tcpip.net_port, htons(listener.port()));
        EXPECT_EQ(info.u.net.u.tcpip.family, AF_INET);
        // The socket is non-blocking once connected.
        EXPECT_NE(fcntl(SocketOf(com), F_GETFL) & O_NONBLOCK, 0);
        peer.Reset();
        EXPECT_EQ(ZabCOM_ClientDisconnect(com), ZABCS_OKAY);
    }
}

TEST_F(SockTest, ResolvedAddressIsReusedAndFailureIsRetried) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    // Connects, lets the peer close at once, and disconnects.
    auto connect_and_close = [&](ZabConnectInfo& info) {
        void* com = Connect(info);
        Fd peer = listener.Accept();
        EXPECT_GE(peer.get(), 0);
        peer.Reset();
        if (com != nullptr) ZabCOM_ClientDisconnect(com);
    };
    ZabConnectInfo info = ClientInfo("localhost", listener.port());
    connect_and_close(info);
    ASSERT_EQ(info.u.net.init, 1);

    // With the cache set, the name is not looked at again: an unresolvable one still connects.
    std::snprintf(info.u.net.hostname, sizeof info.u.net.hostname, "%s", std::string(100, 'b').c_str());
    connect_and_close(info);

    // A failed resolution leaves the cache empty, so the next connect resolves again.
    info.u.net.init = 0;
    void* com = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, nullptr), ZABCS_CONNECT);
    EXPECT_EQ(info.u.net.init, 0);
    std::snprintf(info.u.net.hostname, sizeof info.u.net.hostname, "127.0.0.1");
    connect_and_close(info);
    EXPECT_EQ(info.u.net.init, 1);
}

TEST_F(SockTest, PortZeroTakesTheDefaultPort) {
    // No services entry exists for the archive on this machine, so the default port 1445 is used.
    Listener listener(1445);
    if (!listener.ok()) GTEST_SKIP() << "port 1445 is in use on this machine";
    ZabConnectInfo info = ClientInfo("127.0.0.1", 0);
    void* com = Connect(info);
    EXPECT_EQ(info.u.net.u.tcpip.net_port, htons(1445));
    Fd peer = listener.Accept();
    EXPECT_GE(peer.get(), 0);
    peer.Reset();
    ZabCOM_ClientDisconnect(com);
}

struct LingerCase {
    const char* no_linger;  // KELSOCK_NO_LINGER, null unset
    const char* value;      // KELSOCK_LINGER_VAL, null unset
    int onoff;
    int seconds;  // the kernel keeps the seconds only while lingering is on
};

TEST_F(SockTest, LingerFollowsTheEnvironment) {
    const LingerCase cases[] = {
        {nullptr, nullptr, 1, 0},                     // default: on, 0 seconds
        {"0", "7", 0, 0},                             // left untouched
        {"1", "7", 1, 7},         {"1", "-5", 0, 0},  // negative: off (with the absolute value)
        {"", "", 1, 0},                               // empty counts as unset
    };
    Listener listener;
    ASSERT_TRUE(listener.ok());
    for (const LingerCase& c : cases) {
        SCOPED_TRACE(std::string(c.no_linger ? c.no_linger : "unset") + "/" + (c.value ? c.value : "unset"));
        EnvGuard env;
        env.Set("KELSOCK_NO_LINGER", c.no_linger);
        env.Set("KELSOCK_LINGER_VAL", c.value);
        ZabConnectInfo info = ClientInfo("127.0.0.1", listener.port());
        void* com = Connect(info);
        linger l{};
        socklen_t len = sizeof l;
        ASSERT_EQ(getsockopt(SocketOf(com), SOL_SOCKET, SO_LINGER, &l, &len), 0);
        EXPECT_EQ(l.l_onoff != 0 ? 1 : 0, c.onoff);
        if (c.onoff != 0) {
            EXPECT_EQ(l.l_linger, c.seconds);
        }
        Fd peer = listener.Accept();
        peer.Reset();
        ZabCOM_ClientDisconnect(com);
    }
}

// ---- Transfers ----

// A connected pair: the module's handle and the plain peer socket.
struct Pair {
    void* com = nullptr;
    Fd peer;
};

class SockPairTest : public SockTest {
  protected:
    void SetUp() override {
        SockTest::SetUp();
        ASSERT_TRUE(listener_.ok());
        info_ = ClientInfo("127.0.0.1", listener_.port());
        pair_.com = Connect(info_, &SockPairTest::Pump);
        pair_.peer = listener_.Accept();
        ASSERT_GE(pair_.peer.get(), 0);
        pumps_.store(0);
    }
    void TearDown() override {
        pair_.peer.Reset();
        if (pair_.com != nullptr) ZabCOM_ClientDisconnect(pair_.com);
    }

    static int Pump() {
        pumps_.fetch_add(1);
        return 0;
    }

    Listener listener_;
    ZabConnectInfo info_{};
    Pair pair_;
    static std::atomic<int> pumps_;
};

std::atomic<int> SockPairTest::pumps_{0};

TEST_F(SockPairTest, BytesArriveWholeInBothDirections) {
    for (size_t n : {size_t{1}, size_t{8192}, size_t{3} * 1024 * 1024 + 7}) {
        SCOPED_TRACE(n);
        const std::string data = Pattern(n);
        std::string echoed;
        std::thread peer([&] {
            echoed = ReadUpTo(pair_.peer.get(), n);
            WriteAll(pair_.peer.get(), echoed.data(), echoed.size());
        });
        EXPECT_EQ(ZabCOM_Send(pair_.com, data.data(), static_cast<int>(n)), static_cast<int>(n));
        std::string back(n, '\0');
        EXPECT_EQ(ZabCOM_Recv(pair_.com, back.data(), static_cast<int>(n)), static_cast<int>(n));
        peer.join();
        EXPECT_TRUE(echoed == data);
        EXPECT_TRUE(back == data);
    }
}

TEST_F(SockPairTest, PeerCloseEndsAReceiveShort) {
    ASSERT_TRUE(WriteAll(pair_.peer.get(), "0123456789", 10));
    pair_.peer.Reset();
    char buf[100];
    EXPECT_EQ(ZabCOM_Recv(pair_.com, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Once the end is reached a further receive moves nothing.
    EXPECT_EQ(ZabCOM_Recv(pair_.com, buf, sizeof buf), 0);
}

TEST_F(SockPairTest, PeerClosingMidSendIsAShortSendNotASignal) {
    // SIGPIPE keeps its default action: a send without protection would end this process.
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    const size_t n = 16 * 1024 * 1024;
    const std::string data = Pattern(n);
    std::thread peer([&] {
        ReadUpTo(pair_.peer.get(), 64 * 1024);
        // Unread bytes make the close a reset, so the sender sees the failure at once.
        pair_.peer.Reset();
    });
    const int sent = ZabCOM_Send(pair_.com, data.data(), static_cast<int>(n));
    peer.join();
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, static_cast<int>(n));
}

void OnSignal(int) {}

TEST_F(SockPairTest, InterruptedWaitsAreRepeated) {
    struct sigaction act {};
    struct sigaction old {};
    act.sa_handler = OnSignal;  // no SA_RESTART: every signal interrupts the wait
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, &old);
    const pthread_t receiver = pthread_self();
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            pthread_kill(receiver, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteAll(pair_.peer.get(), "abc", 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WriteAll(pair_.peer.get(), "def", 3);
    });
    char buf[6];
    const int got = ZabCOM_Recv(pair_.com, buf, sizeof buf);
    stop.store(true);
    noise.join();
    peer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got, 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST_F(SockPairTest, OneCancelEndsABlockedReceiveWithinAboutASecond) {
    std::atomic<bool> done{false};
    std::thread peer([&] {
        // A silent server; it gives up after 8 seconds so a broken cancel cannot hang the test.
        for (int i = 0; i < 80 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done.load()) shutdown(pair_.peer.get(), SHUT_WR);
    });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ZabCOM_Cancel(pair_.com);
    });
    const auto start = Clock::now();
    char buf[16];
    const int got = ZabCOM_Recv(pair_.com, buf, sizeof buf);
    const double took = SecondsSince(start);
    done.store(true);
    canceller.join();
    peer.join();
    EXPECT_EQ(got, 0);
    EXPECT_LT(took, 3.0);
    EXPECT_GE(pumps_.load(), 1);  // the message pump ran on the idle tick
}

TEST_F(SockPairTest, ASecondCancelKeepsTheTransferWaiting) {
    // The engine raises the count twice before its cancel exchange, which must run to its end.
    ZabCOM_Cancel(pair_.com);
    ZabCOM_Cancel(pair_.com);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        WriteAll(pair_.peer.get(), "late", 4);
    });
    const auto start = Clock::now();
    char buf[4];
    const int got = ZabCOM_Recv(pair_.com, buf, sizeof buf);
    const double took = SecondsSince(start);
    peer.join();
    EXPECT_EQ(got, 4);
    EXPECT_GE(took, 1.0);  // it sat through idle ticks rather than stopping at the first
    EXPECT_GE(pumps_.load(), 1);
}

TEST_F(SockPairTest, FlagsResetTheCancelCount) {
    ZabCOM_Cancel(pair_.com);
    ZabCOM_Flags(pair_.com, 0, 0, &SockPairTest::Pump);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        WriteAll(pair_.peer.get(), "x", 1);
    });
    char c;
    EXPECT_EQ(ZabCOM_Recv(pair_.com, &c, 1), 1);  // a stale cancel would have ended it at the first tick
    peer.join();
}

TEST_F(SockPairTest, DisconnectShutsDownAndWaitsForThePeer) {
    std::atomic<bool> saw_end{false};
    std::thread peer([&] {
        saw_end.store(PeerClosed(pair_.peer.get()));
        pair_.peer.Reset();
    });
    const auto start = Clock::now();
    EXPECT_EQ(ZabCOM_ClientDisconnect(pair_.com), ZABCS_OKAY);
    pair_.com = nullptr;
    peer.join();
    EXPECT_TRUE(saw_end.load());
    EXPECT_LT(SecondsSince(start), 3.0);  // the peer's close ended the wait, not the 10-tick limit
}

// ---- Cancel during connect ----

TEST_F(SockTest, CancelEndsAConnectThatHangs) {
    // A listener whose accept queue is full drops further connection requests, so a connect waits.
    Listener listener(0, 0);
    ASSERT_TRUE(listener.ok());
    std::vector<Fd> fillers;
    for (int i = 0; i < 4; ++i) {
        Fd s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(listener.port());
        connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ZabConnectInfo info = ClientInfo("127.0.0.1", listener.port());
    info.u.net.cancel_mutex = ZabOS_CreateMutex();
    ASSERT_NE(info.u.net.cancel_mutex, nullptr);
    void* com = nullptr;
    auto result = std::async(std::launch::async, [&] { return ZabCOM_ClientConnect(&com, &info, nullptr); });

    // The handle appears where the canceller looks for it, under the connection's mutex.
    bool cancelled = false;
    for (int i = 0; i < 50 && !cancelled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ZabOS_WaitForMutex(info.u.net.cancel_mutex);
        if (com != nullptr) cancelled = ZabCOM_Cancel(com) == ZABCS_OKAY;
        ZabOS_ReleaseMutex(info.u.net.cancel_mutex);
    }
    ASSERT_TRUE(cancelled);
    const auto start = Clock::now();
    const bool ended = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) fillers.clear();  // hurry a broken cancel along
    const ZabCS rc = result.get();
    EXPECT_TRUE(ended);
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_EQ(rc, ZABCS_CONNECT);
    EXPECT_EQ(com, nullptr);
    ZabOS_DestroyMutex(info.u.net.cancel_mutex);
}

// ---- Log files ----

// The text of one log line: "<ctime without its line end>: Vellwick(<place>) -> <text> rc = <errno>";
// anything else comes back marked as malformed.
std::string LogText(const std::string& line) {
    const std::string bad = "malformed: " + line;
    const size_t head = line.find(": Vellwick(");
    // ctime's form, e.g. "Sun Dec 21 13:54:00 2025", is 24 characters long.
    if (head != 24) return bad;
    size_t pos = head + std::strlen(": Vellwick(");
    const size_t close = line.find(") -> ", pos);
    if (close == std::string::npos || close == pos) return bad;
    for (size_t i = pos; i < close; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return bad;
    }
    pos = close + std::strlen(") -> ");
    const size_t rc = line.rfind(" rc = ");
    if (rc == std::string::npos || rc < pos) return bad;
    const std::string code = line.substr(rc + std::strlen(" rc = "));
    if (code.empty() || code.find_first_not_of("-0123456789") != std::string::npos) return bad;
    return line.substr(pos, rc - pos);
}

// The texts of the lines in a log file.
std::vector<std::string> LogTexts(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(ReadFile(path))) out.push_back(LogText(line));
    return out;
}

struct LogCase {
    const char* what;
    const char* kelsock;  // KELSOCK, null unset
    ZabConnectFlags1 flags1;
    ZabConnectType type;  // 2: a connect to a closed port; 4: rejected type
    std::vector<std::string> err_lines;
    const char* debug_file;  // relative to the temporary directory, null none
    std::vector<std::string> debug_lines;
};

TEST_F(SockTest, FailuresAreLoggedBySeverity) {
    const LogCase cases[] = {
        {"connect failure without debugging leaves no trace",
         nullptr,
         0,
         ZAB_CONNECT_TYPE_TCPIP,
         {},
         nullptr,
         {}},
        {"a severe failure goes to the error file",
         nullptr,
         0,
         ZAB_CONNECT_TYPE_IPXSPX,
         {"connect_type"},
         nullptr,
         {}},
        {"debug file named by the variable",
         "sock.dbg",
         0,
         ZAB_CONNECT_TYPE_TCPIP,
         {},
         "sock.dbg",
         {"connect"}},
        {"debugging from the flag word, default name",
         nullptr,
         kFlags1ComDebug,
         ZAB_CONNECT_TYPE_TCPIP,
         {},
         "KELSOCK.DBG",
         {"connect"}},
        {"severe lines go to both files",
         "both.dbg",
         0,
         ZAB_CONNECT_TYPE_IPXSPX,
         {"connect_type"},
         "both.dbg",
         {"connect_type"}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        EnvGuard env;
        env.Set("KEL_TMP", dir.path().c_str());
        env.Set("KELSOCK", c.kelsock);
        ZabConnectInfo info = ClientInfo("127.0.0.1", ClosedPort());
        info.type = c.type;
        info.flags1 = c.flags1;
        void* com = nullptr;
        EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, nullptr), ZABCS_CONNECT);

        const std::string err = dir.File("kelsock.err");
        EXPECT_EQ(Exists(err), !c.err_lines.empty());
        if (Exists(err)) {
            EXPECT_EQ(LogTexts(err), c.err_lines);
            struct stat st {};
            ASSERT_EQ(stat(err.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            files.push_back(e.path().filename());
        EXPECT_EQ(files.size(), (c.err_lines.empty() ? 0u : 1u) + (c.debug_file ? 1u : 0u));
        if (c.debug_file != nullptr) {
            EXPECT_EQ(LogTexts(dir.File(c.debug_file)), c.debug_lines);
        }
    }
}

TEST_F(SockTest, AbsoluteDebugFileNameIsKept) {
    TempDir other;
    ASSERT_TRUE(other.ok());
    const std::string path = other.File("abs.dbg");
    env_.Set("KELSOCK", path.c_str());
    ZabConnectInfo info = ClientInfo("127.0.0.1", ClosedPort());
    void* com = nullptr;
    EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, nullptr), ZABCS_CONNECT);
    EXPECT_EQ(LogTexts(path), std::vector<std::string>{"connect"});
    EXPECT_FALSE(Exists(tmp_.File("abs.dbg")));
}

TEST_F(SockTest, LogFilesAreNeverWrittenThroughALink) {
    const std::string target = tmp_.File("target");
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(symlink(target.c_str(), tmp_.File("kelsock.err").c_str()), 0);
    ZabConnectInfo info = ClientInfo("127.0.0.1", 1);
    info.type = ZAB_CONNECT_TYPE_IPXSPX;
    void* com = nullptr;
    EXPECT_EQ(ZabCOM_ClientConnect(&com, &info, nullptr), ZABCS_CONNECT);
    EXPECT_EQ(ReadFile(target), "keep\n");
}

// ---- The table and the small entries ----

TEST(SockTable, GetFuncsFillsEverySlot) {
    ZabComFuncs funcs;
    std::memset(&funcs, 0xA5, sizeof funcs);
    ZabCOM_GetFuncs(&funcs);
    EXPECT_EQ(funcs.pri, nullptr);
    EXPECT_EQ(funcs.clnt_connect, &ZabCOM_ClientConnect);
    EXPECT_EQ(funcs.clnt_disconnect, &ZabCOM_ClientDisconnect);
    EXPECT_EQ(funcs.srvr_init, &ZabCOM_ServerInit);
    EXPECT_EQ(funcs.srvr_term, &ZabCOM_ServerTerm);
    EXPECT_EQ(funcs.srvr_connect, &ZabCOM_ServerConnect);
    EXPECT_EQ(funcs.srvr_disconnect, &ZabCOM_ServerDisconnect);
    EXPECT_EQ(funcs.recv, &ZabCOM_Recv);
    EXPECT_EQ(funcs.send, &ZabCOM_Send);
    EXPECT_EQ(funcs.cancel, &ZabCOM_Cancel);
    EXPECT_EQ(funcs.flags, &ZabCOM_Flags);
    EXPECT_EQ(funcs.info, &ZabCOM_Info);
    EXPECT_EQ(funcs.version, &ZabCOM_Version);
    EXPECT_EQ(funcs.init, &ZabCOM_Init);
    EXPECT_EQ(funcs.term, &ZabCOM_Term);
    EXPECT_EQ(funcs.host_info, &ZabCOM_HostInfo);
    EXPECT_EQ(funcs.version(), 5);
    EXPECT_EQ(funcs.init(), ZABCS_FAILED);
    EXPECT_EQ(funcs.term(), ZABCS_FAILED);
    EXPECT_EQ(funcs.cancel(nullptr), ZABCS_OKAY);
    EXPECT_EQ(funcs.recv(nullptr, nullptr, 4), 0);
}

}  // namespace
