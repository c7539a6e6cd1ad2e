// The built-in TCP socket module, server side: listening, accepting, ending client connections,
// wrapping a connected socket, client identification and the local host's name and address.
#include "kelcom.h"
#include "kelsockp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBacklogDefault = 5;
constexpr int kBacklogMax = 128;
// Wait failures in a row after which accepting gives up instead of spinning.
constexpr int kAcceptWaitFailures = 10;
// Scratch space for the reentrant lookups; the names they return point into it, so it must outlive
// their use.
constexpr size_t kResolverBuf = 8192;
constexpr const char* kUnknownClient = "UNKNOWN CLIENT";
constexpr const char* kUnknownCommunication = "UNKNOWN COMMUNICATION";

// Cuts text to fit and always terminates it. A null dst is skipped, which lets callers pass
// optional outputs straight through.
void CopyText(char* dst, size_t size, const char* text) {
    if (dst == nullptr || size == 0) return;
    std::snprintf(dst, size, "%s", text);
}

// "host address" of the peer of sock, into clnt_id (ZABCOM_CLIENT_ID_SIZE bytes).
void ClientId(int sock, char* clnt_id) {
    // Setting the variable to 0 skips the peer lookup as well as the name lookup and leaves the id
    // empty.
    if (ZabCOMP_EnvInt("KELSOCK_RESOLVE_CLIENT_NAME", 1) == 0) {
        clnt_id[0] = '\0';
        return;
    }
    // Stored first, so the early returns below leave this text as the id.
    CopyText(clnt_id, ZABCOM_CLIENT_ID_SIZE, kUnknownClient);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return;
    char addr[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr) == nullptr) return;
    hostent entry;
    hostent* found = nullptr;
    int herr = 0;
    char buf[kResolverBuf];
    // Stays empty when the reverse lookup fails; the id is then a space followed by the address.
    const char* host = "";
    if (gethostbyaddr_r(&peer.sin_addr, sizeof peer.sin_addr, AF_INET, &entry, buf, sizeof buf, &found,
                        &herr) == 0 &&
        found != nullptr && found->h_name != nullptr)
        host = found->h_name;
    // The address is the part that matters; a long host name gives way to it.
    const int room = static_cast<int>(ZABCOM_CLIENT_ID_SIZE) - static_cast<int>(std::strlen(addr)) - 2;
    // The 2 taken off room covers the space and the terminator: a 12-character address leaves the
    // host name the buffer size minus 14.
    std::snprintf(clnt_id, ZABCOM_CLIENT_ID_SIZE, "%.*s %s", room, host, addr);
}

// Listens on the record's address and port; 0 or ZABCS_CONNECT (logged).
ZabCS Listen(SockHandle* h, const ZabConnectNetworkServer& net, int backlog) {
    h->srvr_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h->srvr_sock < 0) {
        ZabCOMP_Debug(h, "socket", errno, true, SockPlace::kSocket);
        return ZABCS_CONNECT;
    }
    h->active = 1;
    const int on = 1;
    if (setsockopt(h->srvr_sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        ZabCOMP_Debug(h, "setsockopt keepalive", errno, true, SockPlace::kKeepAlive);
    // Must precede bind to have an effect: it lets a restarted server take its port while old
    // connections still linger. Like the keepalive option, a failure here is logged but does not
    // stop the listener.
    if (setsockopt(h->srvr_sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        ZabCOMP_Debug(h, "setsockopt reuseaddr", errno, true, SockPlace::kReuseAddr);
    ZabCOMP_ReadSendSize(h, h->srvr_sock, SockPlace::kServerSendSize);

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The address is used as stored, already in network order; zero listens on every local
    // interface.
    sa.sin_addr.s_addr = net.u.tcpip.in_addr;
    // Only a configured port needs htons, because ZabCOMP_DefaultPort already returns network
    // order.
    sa.sin_port = net.u.tcpip.port != 0 ? htons(net.u.tcpip.port) : ZabCOMP_DefaultPort(h);
    if (bind(h->srvr_sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ZabCOMP_Debug(h, "bind", errno, true, SockPlace::kBind);
        return ZABCS_CONNECT;
    }
    if (listen(h->srvr_sock, backlog) != 0) {
        ZabCOMP_Debug(h, "listen", errno, true, SockPlace::kListen);
        return ZABCS_CONNECT;
    }
    return ZABCS_OKAY;
}

}  // namespace

// Hands out the handle only once it is listening; on every failure a non-null com is left holding
// null.
ZabCS ZabCOM_ServerInit(void** com, ZabConnectInfo* info) {
    if (com == nullptr) return ZABCS_FAILED;
    *com = nullptr;
    if (info == nullptr) return ZABCS_FAILED;
    int backlog = ZabCOMP_EnvInt("KELSOCK_SOMAXCONN", kBacklogDefault);
    // A setting of 500 becomes 128 and -1 becomes 5, while 0 is passed on to listen as it is.
    if (backlog > kBacklogMax) backlog = kBacklogMax;
    if (backlog < 0) backlog = kBacklogDefault;

    SockHandle* h = ZabCOMP_MakeHandle(info->flags1, info->flags2);
    if (h == nullptr) return ZABCS_MEMORY;
    ZabCS rc = ZABCS_CONNECT;
    // A server record is of local type and carries its listening network inside; both types must
    // match.
    if (info->type != ZAB_CONNECT_TYPE_LOCAL || info->u.local.net.type != ZAB_CONNECT_TYPE_TCPIP) {
        ZabCOMP_Debug(h, "connect_type", 0, true, SockPlace::kConnectType);
    } else {
        rc = Listen(h, info->u.local.net, backlog);
    }
    if (rc != ZABCS_OKAY) {
        // Closing comes before freeing, because ZabCOMP_FreeHandle leaves sockets open. A socket
        // that was never created is -1 and is skipped.
        ZabCOMP_Close(h, &h->srvr_sock, SockPlace::kListenerClose);
        ZabCOMP_FreeHandle(h);
        return rc;
    }
    *com = h;
    return ZABCS_OKAY;
}

// Frees the handle only. Sockets still open in it must be closed through ZabCOM_ServerDisconnect
// beforehand, as their numbers are lost here.
ZabCS ZabCOM_ServerTerm(void* com) {
    ZabCOMP_FreeHandle(static_cast<SockHandle*>(com));
    return ZABCS_OKAY;
}

// Blocks without a time limit until a client is accepted, and neither looks at the cancel count
// nor runs a message hook.
ZabCS ZabCOM_ServerConnect(void* com, char* clnt_id) {
    auto* h = static_cast<SockHandle*>(com);
    if (h == nullptr) return ZABCS_CONNECT;
    int failures = 0;
    while (true) {
        // Tested on each turn because poll ignores a negative descriptor and, with no timeout,
        // would never return.
        if (h->srvr_sock < 0) return ZABCS_CONNECT;
        pollfd p{h->srvr_sock, POLLIN, 0};
        const int rc = poll(&p, 1, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) {
            ZabCOMP_Debug(h, "select", rc < 0 ? errno : EBADF, true, SockPlace::kAcceptWait);
            // Only failures in a row count: a successful wait resets the counter, and an
            // interrupted one leaves it unchanged. The tenth gives up.
            if (++failures >= kAcceptWaitFailures) return ZABCS_CONNECT;
            continue;
        }
        if (rc == 0) continue;
        failures = 0;
        const int fd = accept4(h->srvr_sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            ZabCOMP_Debug(h, "accept", err, true, SockPlace::kAccept);
            // A client that gave up before we took it, or a wake-up without one: wait again.
            if (err == ECONNABORTED || err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
            return ZABCS_CONNECT;
        }
        // Replaces the previous client's descriptor without closing it, so that client must be
        // disconnected before the next accept.
        h->clnt_sock = fd;
        if (clnt_id != nullptr) ClientId(fd, clnt_id);
        return ZABCS_OKAY;
    }
}

// The mode picks what ends: the listener alone, or the client connection, closed at once, closed
// after a drain, or merely dropped from the handle.
ZabCS ZabCOM_ServerDisconnect(void* com, int mode) {
    auto* h = static_cast<SockHandle*>(com);
    if (h == nullptr) return ZABCS_OKAY;
    if (mode == ZABCOM_DISCONNECT_LISTENER) {
        ZabCOMP_Close(h, &h->srvr_sock, SockPlace::kListenerClose);
        return ZABCS_OKAY;
    }
    // Gives the peer up to ten idle one-second ticks to close first, so this call can take about
    // ten seconds.
    if (mode > 0) ZabCOMP_Drain(h);
    if (mode != ZABCOM_DISCONNECT_FORGET) ZabCOMP_Close(h, &h->clnt_sock, SockPlace::kDisconnectClose);
    // Matters for the forget mode, where the descriptor stays open for another holder and only
    // this handle lets go of it.
    h->clnt_sock = -1;
    return ZABCS_OKAY;
}

// Works in two directions: a nonzero get_info reads the descriptor out of an existing handle,
// while zero wraps the caller's descriptor in a new one.
ZabCS ZabCOM_Info(void** com, int* fd, char* clnt_id, int get_info) {
    if (com == nullptr || fd == nullptr) return ZABCS_FAILED;
    SockHandle* h = nullptr;
    if (get_info != 0) {
        h = static_cast<SockHandle*>(*com);
        if (h == nullptr) return ZABCS_FAILED;
        *fd = h->clnt_sock;
    } else {
        h = ZabCOMP_MakeHandle(0, 0);
        *com = h;
        if (h == nullptr) return ZABCS_MEMORY;
        // The active mark stays 0 here, so ZabCOM_ClientDisconnect would free such a handle
        // without closing its socket; ZabCOM_ServerDisconnect does not look at the mark.
        h->clnt_sock = *fd;
        ZabCOMP_ReadSendSize(h, h->clnt_sock, SockPlace::kInfoSendSize);
    }
    if (clnt_id != nullptr) ClientId(h->clnt_sock, clnt_id);
    return ZABCS_OKAY;
}

ZabCS ZabCOM_HostInfo(ZabConnectInfo* info, char* name, char* name_addr) {
    if (info == nullptr) return ZABCS_FAILED;
    const bool local = info->type == ZAB_CONNECT_TYPE_LOCAL;
    // The client id exists only in a local record; for other types the null makes CopyText skip
    // it.
    char* clnt_id = local ? info->u.local.clnt_id : nullptr;
    SockHandle* h = ZabCOMP_MakeHandle(info->flags1, info->flags2);
    if (h == nullptr) {
        CopyText(name, ZABCOM_HOST_NAME_SIZE, "");
        CopyText(name_addr, ZABCOM_HOST_ADDR_SIZE, "");
        CopyText(clnt_id, sizeof info->u.local.clnt_id, "");
        return ZABCS_MEMORY;
    }
    // Stays in force for an unsupported type and for a failed lookup, although the outputs are
    // filled in both cases.
    ZabCS rc = ZABCS_FAILED;
    if (!local || info->u.local.net.type != ZAB_CONNECT_TYPE_TCPIP) {
        CopyText(name, ZABCOM_HOST_NAME_SIZE, kUnknownCommunication);
        CopyText(name_addr, ZABCOM_HOST_ADDR_SIZE, kUnknownCommunication);
        CopyText(clnt_id, sizeof info->u.local.clnt_id, kUnknownCommunication);
    } else {
        const char* host = "localhost";
        char addr[INET_ADDRSTRLEN] = "127.0.0.1";
        char local_name[ZABCOM_HOST_NAME_SIZE] = {};
        hostent entry;
        hostent* found = nullptr;
        int herr = 0;
        char buf[kResolverBuf];
        // One byte less than the zeroed buffer is offered, so a name that gets cut off is still
        // terminated.
        if (gethostname(local_name, sizeof local_name - 1) == 0 &&
            gethostbyname_r(local_name, &entry, buf, sizeof buf, &found, &herr) == 0 && found != nullptr &&
            found->h_addrtype == AF_INET && found->h_length == 4 && found->h_addr_list[0] != nullptr &&
            inet_ntop(AF_INET, found->h_addr_list[0], addr, sizeof addr) != nullptr) {
            // Points into buf, so the copies below must be made before this block ends.
            host = found->h_name;
            rc = ZABCS_OKAY;
        } else {
            // Restores the loopback text, so a failed lookup reports a matching name and address.
            std::snprintf(addr, sizeof addr, "%s", "127.0.0.1");
        }
        CopyText(name, ZABCOM_HOST_NAME_SIZE, host);
        CopyText(name_addr, ZABCOM_HOST_ADDR_SIZE, addr);
        std::snprintf(info->u.local.clnt_id, sizeof info->u.local.clnt_id, "%.*s %s",
                      static_cast<int>(sizeof info->u.local.clnt_id - std::strlen(addr) - 2), host, addr);
    }
    ZabCOMP_FreeHandle(h);
    return rc;
}
