// The built-in TCP socket module, client side and the steps shared with the server side: handles,
// logging, the 1-second tick loop of connects and transfers, cancel, and the function table.
#include "kelcom.h"
#include "kelsockp.h"

#include "kelpriv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr const char* kDebugFileDefault = "KELSOCK.DBG";
constexpr const char* kErrFileName = "kelsock.err";
constexpr int kTickMs = 1000;
constexpr int kDrainTicks = 10;
constexpr uint16_t kFallbackPort = 1445;
constexpr size_t kResolverBuf = 8192;

const char* EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Appends one line to path: owner-only, never through a symbolic link; failures are ignored.
void AppendLine(const char* path, const char* line, size_t len) {
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = write(fd, line, len);
    } while (n < 0 && errno == EINTR);
    close(fd);
}

// Where a debug file named name lies: an absolute name as given, any other in the temporary
// directory. Null when out of memory or the path does not fit.
char* DebugPath(const char* name) {
    if (name[0] == '/') return strdup(name);
    char dir[ZABPRIV_PATH_SIZE];
    if (ZabPRIV_TmpDir(dir, sizeof dir) == nullptr) return nullptr;
    char path[ZABPRIV_PATH_SIZE];
    const int n = std::snprintf(path, sizeof path, "%s%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
    return strdup(path);
}

void RunHandler(ZabMsgHandler hndlr) {
    if (hndlr == nullptr) return;
    while (hndlr() != 0) {
    }
}

// What one idle tick means for a wait: go on, or stop (tick limit reached, or cancelled).
bool IdleTickEnds(SockHandle* h, int start_count, int& ticks, int tick_limit) {
    RunHandler(h->msg_hndlr);
    ++ticks;
    if (tick_limit > 0 && ticks >= tick_limit) return true;
    // A count above 1 at the start of the tick is the engine's own cancel exchange: let it run.
    if (start_count > 1) return false;
    return h->cancelled.load() != 0;
}

bool Retry(int err) {
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
}

// Waits, in ticks, for a non-blocking connect to finish. 0, or the error that ended it.
int WaitConnect(SockHandle* h) {
    int ticks = 0;
    while (true) {
        const int start = h->cancelled.load();
        pollfd p{h->clnt_sock, POLLOUT, 0};
        const int rc = poll(&p, 1, kTickMs);
        if (rc < 0) {
            const int err = errno;
            if (Retry(err)) continue;
            ZabCOMP_Debug(h, "select", err, false, SockPlace::kConnectWait);
            return err;
        }
        if (rc > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(h->clnt_sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            return err;
        }
        if (IdleTickEnds(h, start, ticks, ZABCOM_CONNECT_TICKS)) {
            return h->cancelled.load() != 0 && ticks < ZABCOM_CONNECT_TICKS ? ECANCELED : ETIMEDOUT;
        }
    }
}

// The server's address in network order, from the cache or resolved (and then cached).
bool Address(SockHandle* h, ZabConnectNetwork& net, uint32_t& in_addr, uint16_t& net_port) {
    ZabConnectTcpIp& tcp = net.u.tcpip;
    if (net.init != 0) {
        in_addr = tcp.in_addr;
        net_port = tcp.net_port;
        return true;
    }
    // The field must hold its terminator: a name that fills it is not a name we can trust.
    if (memchr(net.hostname, '\0', sizeof net.hostname) == nullptr) {
        ZabCOMP_Debug(h, "gethostbyname", ENAMETOOLONG, false, SockPlace::kGetHostByName);
        return false;
    }
    in_addr_t addr;
    if (inet_pton(AF_INET, net.hostname, &addr) != 1) {
        hostent entry;
        hostent* found = nullptr;
        int herr = 0;
        char buf[kResolverBuf];
        const int rc = gethostbyname_r(net.hostname, &entry, buf, sizeof buf, &found, &herr);
        if (rc != 0 || found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
            found->h_addr_list[0] == nullptr) {
            ZabCOMP_Debug(h, "gethostbyname", rc != 0 ? rc : herr, false, SockPlace::kGetHostByName);
            return false;
        }
        std::memcpy(&addr, found->h_addr_list[0], sizeof addr);
    }
    in_addr = addr;
    net_port = tcp.port != 0 ? htons(tcp.port) : ZabCOMP_DefaultPort(h);
    tcp.in_addr = in_addr;
    tcp.net_port = net_port;
    tcp.family = AF_INET;
    net.init = 1;
    return true;
}

// Stores the handle where a canceller finds it, under the connection's cancel mutex.
void Publish(ZabConnectInfo* info, void** com, SockHandle* h) {
    void* mutex = info->u.net.cancel_mutex;
    if (mutex != nullptr) ZabOS_WaitForMutex(mutex);
    *com = h;
    if (mutex != nullptr) ZabOS_ReleaseMutex(mutex);
}

// Connects the handle's new socket; 0 or ZABCS_CONNECT (logged).
ZabCS Connect(SockHandle* h, ZabConnectInfo* info) {
    h->clnt_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h->clnt_sock < 0) {
        ZabCOMP_Debug(h, "socket", errno, true, SockPlace::kSocket);
        return ZABCS_CONNECT;
    }
    h->active = 1;

    uint32_t in_addr = 0;
    uint16_t net_port = 0;
    if (!Address(h, info->u.net, in_addr, net_port)) return ZABCS_CONNECT;

    // Non-blocking before the connect, so the connect itself waits in ticks and can be cancelled.
    int on = 1;
    if (ioctl(h->clnt_sock, FIONBIO, &on) != 0) {
        ZabCOMP_Debug(h, "ioctl", errno, true, SockPlace::kIoctl);
        return ZABCS_CONNECT;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = net_port;
    sa.sin_addr.s_addr = in_addr;
    int err = 0;
    if (connect(h->clnt_sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) err = WaitConnect(h);
    }
    if (err != 0) {
        ZabCOMP_Debug(h, "connect", err, false, SockPlace::kConnect);
        return ZABCS_CONNECT;
    }

    if (h->linger != 0) {
        linger l{};
        l.l_onoff = h->linger_val >= 0 ? 1 : 0;
        l.l_linger = h->linger_val >= 0 ? h->linger_val : -h->linger_val;
        if (setsockopt(h->clnt_sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
            ZabCOMP_Debug(h, "setsockopt linger", errno, true, SockPlace::kLinger);
    }
    ZabCOMP_ReadSendSize(h, h->clnt_sock, SockPlace::kSendSize);
    return ZABCS_OKAY;
}

}  // namespace

// ---- Shared steps ----

int ZabCOMP_EnvInt(const char* name, int def) {
    const char* v = EnvText(name);
    if (v == nullptr) return def;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end == v || errno != 0 || n < INT32_MIN || n > INT32_MAX) return def;
    return static_cast<int>(n);
}

SockHandle* ZabCOMP_MakeHandle(ZabConnectFlags1 flags1, ZabConnectFlags2 flags2) {
    auto* h = new (std::nothrow) SockHandle;
    if (h == nullptr) return nullptr;
    ZabCOM_Flags(h, flags1, flags2, nullptr);
    h->startup = 1;  // the start hook has nothing to do
    return h;
}

void ZabCOMP_FreeHandle(SockHandle* h) {
    if (h == nullptr) return;
    std::free(h->file);
    delete h;
}

void ZabCOMP_Debug(SockHandle* h, const char* text, int error, bool severe, SockPlace place) {
    if (h == nullptr || !(severe || h->debug != 0)) return;
    const time_t now = time(nullptr);
    char when[32] = "";
    if (ctime_r(&now, when) != nullptr) when[strcspn(when, "\n")] = '\0';
    char line[512];
    int n = std::snprintf(line, sizeof line, "%s: %s(%d) -> %s rc = %d\n", when, "Vellwick",
                          static_cast<int>(place), text, error);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= sizeof line) n = static_cast<int>(sizeof line) - 1;
    if (severe) AppendLine(h->file_err, line, static_cast<size_t>(n));
    if (h->debug != 0) AppendLine(h->file, line, static_cast<size_t>(n));
}

int ZabCOMP_Transfer(SockHandle* h, SockDir dir, void* buf, int len, int tick_limit, int need) {
    if (h == nullptr || buf == nullptr || len <= 0 || h->clnt_sock < 0) return 0;
    if (need <= 0 || need > len) need = len;
    auto* bytes = static_cast<char*>(buf);
    const short event = dir == SockDir::kRecv ? POLLIN : POLLOUT;
    int done = 0;
    int ticks = 0;
    // A receive that got less than it asked for emptied the socket: the next one waits first
    // instead of asking an empty socket again.
    bool wait_first = dir == SockDir::kRecv && h->recv_drained != 0;
    while (done < need) {
        // Move what the socket takes now; wait in ticks only when it takes nothing. The call never
        // blocks, whatever mode the socket is in, and a peer that has gone away is a failed send,
        // not a signal that ends the process.
        int err = EAGAIN;
        if (!wait_first) {
            const size_t rest = static_cast<size_t>(len - done);
            if (dir == SockDir::kRecv) ++h->recv_calls;
            const ssize_t n = dir == SockDir::kRecv
                                  ? recv(h->clnt_sock, bytes + done, rest, MSG_DONTWAIT)
                                  : send(h->clnt_sock, bytes + done, rest, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<int>(n);
                if (dir == SockDir::kRecv) h->recv_drained = static_cast<size_t>(n) < rest ? 1 : 0;
                continue;
            }
            if (n == 0) break;
            err = errno;
        }
        wait_first = false;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            if (dir == SockDir::kRecv) {
                ZabCOMP_Debug(h, "read", err, false, SockPlace::kRead);
            } else {
                ZabCOMP_Debug(h, "write", err, false, SockPlace::kWrite);
            }
            break;
        }
        const int start = h->cancelled.load();
        pollfd p{h->clnt_sock, event, 0};
        const int rc = poll(&p, 1, kTickMs);
        if (rc < 0) {
            err = errno;
            if (Retry(err)) continue;
            ZabCOMP_Debug(h, "select", err, false, SockPlace::kTransferWait);
            break;
        }
        if (rc == 0 && IdleTickEnds(h, start, ticks, tick_limit)) break;
    }
    return done;
}

void ZabCOMP_Drain(SockHandle* h) {
    char byte;
    ZabCOMP_Transfer(h, SockDir::kRecv, &byte, 1, kDrainTicks);
}

void ZabCOMP_Close(SockHandle* h, int* sock, SockPlace place) {
    if (*sock < 0) return;
    if (close(*sock) != 0) ZabCOMP_Debug(h, "close", errno, true, place);
    *sock = -1;
}

uint16_t ZabCOMP_DefaultPort(SockHandle* h) {
    servent entry;
    servent* found = nullptr;
    char buf[kResolverBuf];
    const int rc = getservbyname_r("vellwick", "tcp", &entry, buf, sizeof buf, &found);
    if (rc == 0 && found != nullptr) return static_cast<uint16_t>(found->s_port);  // already network order
    ZabCOMP_Debug(h, "getservbyname", rc, false, SockPlace::kGetServByName);
    return htons(kFallbackPort);
}

void ZabCOMP_ReadSendSize(SockHandle* h, int sock, SockPlace place) {
    int size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) {
        ZabCOMP_Debug(h, "getsockopt sndbuf", errno, true, place);
        return;
    }
    h->send_size = size;
}

// ---- Entries ----

void ZabCOM_Flags(void* com, ZabConnectFlags1 flags1, ZabConnectFlags2 /*flags2*/, ZabMsgHandler hndlr) {
    auto* h = static_cast<SockHandle*>(com);
    if (h == nullptr) return;
    h->cancelled.store(0);
    if (h->file_err[0] == '\0') {
        char dir[ZABPRIV_PATH_SIZE];
        if (ZabPRIV_TmpDir(dir, sizeof dir) != nullptr) {
            const int n = std::snprintf(h->file_err, sizeof h->file_err, "%s%s", dir, kErrFileName);
            if (n < 0 || static_cast<size_t>(n) >= sizeof h->file_err) h->file_err[0] = '\0';
        }
        h->linger = ZabCOMP_EnvInt("KELSOCK_NO_LINGER", 1);
        h->linger_val = ZabCOMP_EnvInt("KELSOCK_LINGER_VAL", 0);
    }
    if (h->file == nullptr) {
        const char* name = EnvText("KELSOCK");
        if (name != nullptr || (flags1 & ZAB_FLAGS1_COM_DEBUG) != 0) {
            h->file = DebugPath(name != nullptr ? name : kDebugFileDefault);
            h->debug = h->file != nullptr ? 1 : 0;
        }
    }
    h->msg_hndlr = hndlr;
}

ZabCS ZabCOM_ClientConnect(void** com, ZabConnectInfo* info, ZabMsgHandler msg_hndlr) {
    if (com == nullptr) return ZABCS_FAILED;
    *com = nullptr;
    if (info == nullptr) return ZABCS_FAILED;
    SockHandle* h = ZabCOMP_MakeHandle(info->flags1, info->flags2);
    if (h == nullptr) return ZABCS_MEMORY;
    ZabCOM_Flags(h, info->flags1, info->flags2, msg_hndlr);
    if (info->type != ZAB_CONNECT_TYPE_TCPIP) {
        ZabCOMP_Debug(h, "connect_type", 0, true, SockPlace::kConnectType);
        ZabCOMP_FreeHandle(h);
        return ZABCS_CONNECT;
    }
    Publish(info, com, h);
    const ZabCS rc = Connect(h, info);
    if (rc != ZABCS_OKAY) {
        Publish(info, com, nullptr);
        // Nothing was connected, so there is no close of the peer to wait for.
        ZabCOMP_Close(h, &h->clnt_sock, SockPlace::kClose);
        ZabCOMP_FreeHandle(h);
    }
    return rc;
}

ZabCS ZabCOM_ClientDisconnect(void* com) {
    auto* h = static_cast<SockHandle*>(com);
    if (h == nullptr) return ZABCS_OKAY;
    if (h->active != 0 && h->clnt_sock >= 0) {
        shutdown(h->clnt_sock, SHUT_WR);
        ZabCOMP_Drain(h);
        ZabCOMP_Close(h, &h->clnt_sock, SockPlace::kClose);
    }
    ZabCOMP_FreeHandle(h);
    return ZABCS_OKAY;
}

int ZabCOM_Recv(void* com, void* buf, int len) {
    return ZabCOMP_Transfer(static_cast<SockHandle*>(com), SockDir::kRecv, buf, len, 0);
}

int ZabCOM_RecvAhead(void* com, void* buf, int need, int room) {
    if (need <= 0 || room < need) return 0;
    return ZabCOMP_Transfer(static_cast<SockHandle*>(com), SockDir::kRecv, buf, room, 0, need);
}

int ZabCOM_Send(void* com, const void* buf, int len) {
    // The send direction only reads the buffer.
    return ZabCOMP_Transfer(static_cast<SockHandle*>(com), SockDir::kSend, const_cast<void*>(buf), len, 0);
}

ZabCS ZabCOM_Cancel(void* com) {
    auto* h = static_cast<SockHandle*>(com);
    if (h != nullptr) h->cancelled.fetch_add(1);
    return ZABCS_OKAY;
}

long ZabCOM_Version(void) {
    return ZABCOM_VERSION;
}

ZabCS ZabCOM_Init(void) {
    return ZABCS_FAILED;
}

ZabCS ZabCOM_Term(void) {
    return ZABCS_FAILED;
}

void ZabCOM_GetFuncs(ZabComFuncs* funcs) {
    if (funcs == nullptr) return;
    *funcs = ZabComFuncs{};
    funcs->clnt_connect = ZabCOM_ClientConnect;
    funcs->clnt_disconnect = ZabCOM_ClientDisconnect;
    funcs->srvr_init = ZabCOM_ServerInit;
    funcs->srvr_term = ZabCOM_ServerTerm;
    funcs->srvr_connect = ZabCOM_ServerConnect;
    funcs->srvr_disconnect = ZabCOM_ServerDisconnect;
    funcs->recv = ZabCOM_Recv;
    funcs->send = ZabCOM_Send;
    funcs->cancel = ZabCOM_Cancel;
    funcs->flags = ZabCOM_Flags;
    funcs->info = ZabCOM_Info;
    funcs->version = ZabCOM_Version;
    funcs->init = ZabCOM_Init;
    funcs->term = ZabCOM_Term;
    funcs->host_info = ZabCOM_HostInfo;
}
