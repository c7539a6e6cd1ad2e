// kelsrvd: the archive server program. It listens on one TCP address, serves each client
// connection on a worker thread of its own through the server half of the protocol, runs each
// request through the request layer against one local archive, and keeps the logged-on sessions
// by a random server id, so that a client may drop its connection and go on with the session
// over a new one. A session's authority is its own login: what a request's prefix claims (flags,
// security record, id lists) is never taken over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelcfg.h"
#include "kelcs.h"
#include "kelcsload.h"
#include "keldate.h"
#include "kelpriv.h"
#include "kelprof.h"
#include "kelxportsrv.h"

namespace {

constexpr const char* kUsage =
    "Usage: kelsrvd (--dir DIRECTORY | --instance NAME) [options]\n"
    "Serves one local archive to archive clients over TCP.\n"
    "\n"
    "  --dir DIRECTORY    the archive's root directory (as the sample builder writes it)\n"
    "  --instance NAME    an archive instance of the installation's instance file (kel.ini)\n"
    "  --name NAME        the server's name in its messages (default: the instance name, ARCHIVE)\n"
    "  --address ADDRESS  IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port PORT        TCP port to listen on; 0 takes a free port (default 0)\n"
    "  --foreground       stay in the foreground (default: detach once listening)\n"
    "  --help             show this text\n"
    "\n"
    "Once it listens it prints the port on one line of standard output. SIGTERM or SIGINT stop it:\n"
    "it stops accepting, ends the open connections and exits with status 0.\n";

constexpr ZabIconvCP kServerCp = 819;

struct Options {
    std::string dir;
    std::string instance;
    std::string name;
    std::string address = "127.0.0.1";
    long port = 0;
    bool foreground = false;
};

// ---- Sessions ----

// One logged-on session: the handle the requests of its client run on, shared by the connections
// that name its server id; one request at a time.
struct Session {
    ZabServer srvr{};
    std::mutex run;
    ~Session() {
        if (srvr.sec_id != nullptr) {
            std::free(srvr.sec_id->ids);
            std::free(srvr.sec_id);
        }
        ZabCS_SystemFree(srvr.system);
        std::free(srvr.con_info.u.local.yb_cfg);
        std::free(srvr.con_info.u.local.yb_name);
    }
};

using SessionPtr = std::shared_ptr<Session>;

std::mutex g_sessions_lock;
std::map<std::string, SessionPtr> g_sessions;

std::string IdKey(const char* id) {
    return std::string(id, ZABXPORT_SRVR_ID_SIZE);
}

SessionPtr FindSession(const char* id) {
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    auto it = g_sessions.find(IdKey(id));
    return it == g_sessions.end() ? nullptr : it->second;
}

void AddSession(const SessionPtr& s) {
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    g_sessions[IdKey(s->srvr.srvr_id)] = s;
}

void DropSession(const SessionPtr& s) {
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    auto it = g_sessions.find(IdKey(s->srvr.srvr_id));
    if (it != g_sessions.end() && it->second == s) g_sessions.erase(it);
}

// A session idle past its limit: the user's own (a positive usr_time_out), else the system's
// positive time_out; a negative usr_time_out never expires. Read under the session's lock.
bool Expired(const ZabServer& s) {
    const ZabSecId* sec = s.sec_id;
    if (sec == nullptr || s.system == nullptr || sec->usr_time_out < 0) return false;
    const int64_t limit = sec->usr_time_out > 0 ? sec->usr_time_out : s.system->time_out;
    if (limit <= 0 || sec->last_used == INT64_MAX) return false;
    return ZabDate_GetCurrent('C') - sec->last_used > limit;
}

// Forgets the sessions that expired and run no request now, so that sessions never logged off
// do not pile up.
void SweepSessions() {
    std::lock_guard<std::mutex> lock(g_sessions_lock);
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        std::unique_lock<std::mutex> run(it->second->run, std::try_to_lock);
        if (run.owns_lock() && Expired(it->second->srvr)) {
            run.unlock();
            it = g_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

// The server id: 32 bytes of the kernel's random source as 64 hexadecimal digits (no terminator:
// the id is opaque).
bool NewServerId(char* id) {
    unsigned char raw[ZABXPORT_SRVR_ID_SIZE / 2];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof raw; ++i) {
        id[2 * i] = kHex[raw[i] >> 4];
        id[2 * i + 1] = kHex[raw[i] & 0xF];
    }
    explicit_bzero(raw, sizeof raw);
    return true;
}

// ---- The server's own configuration ----

// What every handle of this server shares: the archive, the code pages, the converters.
struct Server {
    Options opt;
    ZabServer tmpl{};  // name, instance, local settings (yb_name, yb_cfg owned here)
    ZabIconvStartupHandle iconv = nullptr;
    ZabServer listener{};
    std::atomic<bool> stopping{false};
    in_addr_t addr = 0;
    uint16_t port = 0;
    // Client sockets of the open connections, shut down at the stop.
    std::mutex conns_lock;
    std::set<int> conns;
    ~Server() {
        std::free(tmpl.con_info.u.local.yb_cfg);
        std::free(tmpl.con_info.u.local.yb_name);
        if (iconv != nullptr) ZabICONV_Shutdown(iconv);
    }
};

// A handle of connection type 1 on the server's archive: a session, or a connection's own.
void LocalHandle(const Server& sv, ZabServer* s) {
    std::memset(s, 0, sizeof *s);
    std::memcpy(s->name, sv.tmpl.name, sizeof s->name);
    std::memcpy(s->instance_name, sv.tmpl.instance_name, sizeof s->instance_name);
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s->con_info.flags1 = ZAB_FLAGS1_SERVER_SESSION | ZAB_FLAGS1_CALLER_OWNED;
    s->con_info.u.local.uid = geteuid();
    s->con_info.u.local.gid = getegid();
    s->os_srvr = {ZAB_OS_LINUX, kServerCp};
    s->iconv_startup_hndl = sv.iconv;
}

// A new session for a login request: its own copy of the archive settings and a fresh server id.
// The client's prefix gives only what describes the client: its system and code page, and whether
// it asks for permission checks.
SessionPtr NewSession(const Server& sv, const ZabServer* prefix) {
    auto s = std::make_shared<Session>();
    LocalHandle(sv, &s->srvr);
    ZabConnectLocal& local = s->srvr.con_info.u.local;
    const ZabConnectLocal& from = sv.tmpl.con_info.u.local;
    local.yb_cfg = from.yb_cfg != nullptr ? strdup(from.yb_cfg) : nullptr;
    local.yb_name = from.yb_name != nullptr ? strdup(from.yb_name) : nullptr;
    if ((from.yb_cfg != nullptr && local.yb_cfg == nullptr) ||
        (from.yb_name != nullptr && local.yb_name == nullptr))
        return nullptr;
    if (prefix != nullptr) {
        s->srvr.os_clnt = prefix->os_clnt;
        s->srvr.clnt_flags = prefix->clnt_flags;
    }
    if (!NewServerId(s->srvr.srvr_id)) return nullptr;
    return s;
}

// ---- One connection ----

struct Connection {
    Server* sv;
    ZabServer conn{};          // holds the connection's state
    ZabServer* run = nullptr;  // the handle of the request in progress
};

int ReadAck(void* arg) {
    auto* c = static_cast<Connection*>(arg);
    if (ZabXPORT_ServerRequestGet(&c->conn) != ZABCS_OKAY) return 1;
    const int func = ZabXPORT_GetCurrentFunc(&c->conn);
    return func == XPORT_ACK || func == XPORT_CANCEL ? 0 : 1;
}

int SendResponse(void* arg) {
    auto* c = static_cast<Connection*>(arg);
    return ZabXPORT_ServerResponseSend(c->run) == ZABCS_OKAY ? 0 : 1;
}

// Points the session's handle at the connection's state for one request, and back.
void Attach(ZabServer* run, ZabServer* conn) {
    if (run != conn) run->con_info.u.local.net.pri_srvr = conn->con_info.u.local.net.pri_srvr;
}
void Detach(ZabServer* run, ZabServer* conn) {
    if (run != conn) run->con_info.u.local.net.pri_srvr = nullptr;
}

bool NeedsNoSession(int func) {
    return func == XPORT_VERSION || func == XPORT_ACK || func == XPORT_CANCEL;
}

// The session a request belongs to: at level 2219 the one its server id names, else the one this
// connection logged on.
SessionPtr SessionOf(const ZabServer* prefix, const SessionPtr& own) {
    if (prefix != nullptr && (prefix->con_info.flags1 & ZAB_FLAGS1_LEVEL_2208) != 0 &&
        (prefix->con_info.flags2 & ZAB_FLAGS2_LEVEL_2219) != 0) {
        static const char kNone[ZABXPORT_SRVR_ID_SIZE] = {};
        if (std::memcmp(prefix->srvr_id, kNone, sizeof kNone) != 0) return FindSession(prefix->srvr_id);
    }
    return own;
}

void Serve(std::unique_ptr<Connection> c) {
    ZabServer* conn = &c->conn;
    int fd = -1;
    ZabXPORT_ServerClientInfo(conn, nullptr, &fd, nullptr);
    {
        std::lock_guard<std::mutex> lock(c->sv->conns_lock);
        if (fd >= 0) c->sv->conns.insert(fd);
    }
    if (c->sv->stopping.load() && fd >= 0) shutdown(fd, SHUT_RDWR);
    SessionPtr own;
    bool orderly = false;
    for (;;) {
        if (ZabXPORT_ServerRequestGet(conn) != ZABCS_OKAY) break;
        const int func = ZabXPORT_GetCurrentFunc(conn);
        const ZabServer* prefix = ZabXPORT_ServerRequestPrefix(conn);
        SessionPtr session;
        const bool login = func == XPORT_SERVER_LOGIN || func == XPORT_SERVER_UNIFIED_LOGIN;
        if (login) {
            SweepSessions();
            session = NewSession(*c->sv, prefix);
        } else if (!NeedsNoSession(func)) {
            session = SessionOf(prefix, own);
        }
        ZabServer* run = session != nullptr ? &session->srvr : conn;
        std::unique_lock<std::mutex> hold;
        if (session != nullptr) hold = std::unique_lock<std::mutex>(session->run);
        c->run = run;
        Attach(run, conn);
        // An expired session answers its next request (but a logoff or a disconnect) with the
        // time-out, and is gone.
        const bool closing = func == XPORT_SERVER_LOGOFF || func == XPORT_SERVER_DISCONNECT;
        const bool expired = session != nullptr && !login && !closing && Expired(session->srvr);
        int done = 0;
        ZabCS rc = ZabXPORT_ServerRequestProcess(run, c.get(), expired ? 1 : 0, ReadAck, nullptr,
                                                 SendResponse, &done);
        if (expired) {
            ZabXPortResponse timed_out;
            ZabXPORTP_InitResponse(&timed_out);
            timed_out.rc = ZABCS_TIMEOUT;
            timed_out.func = static_cast<ZabXPortFunc>(func);
            ZabXPORT_ServerResponseCopy(run, &timed_out);
            DropSession(session);
            if (own == session) own = nullptr;
        }
        if (rc != ZABCS_CONNECT) {
            if (login && session != nullptr) {
                // Only a login that left a security record on the session makes it one to keep.
                const ZabCS login_rc = ZabXPORT_ResponseGetRC(run);
                if ((login_rc == ZABCS_OKAY || login_rc == ZABCS_PASSWD_CHNG) &&
                    session->srvr.sec_id != nullptr) {
                    AddSession(session);
                    own = session;
                }
            }
            if (ZabXPORT_ServerResponseSend(run) != ZABCS_OKAY) done = 1;
        } else {
            done = 1;
        }
        ZabXPORT_ResponseFree(run);
        if (func == XPORT_SERVER_LOGOFF && session != nullptr) {
            DropSession(session);
            if (own == session) own = nullptr;
        }
        Detach(run, conn);
        c->run = nullptr;
        if (hold.owns_lock()) hold.unlock();
        ZabXPORT_RequestFree(conn);
        if (done) {
            orderly = rc != ZABCS_CONNECT;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(c->sv->conns_lock);
        c->sv->conns.erase(fd);
    }
    ZabXPORT_ServerClientDisconnect(conn, orderly ? 1 : 0);
    ZabXPORT_ServerTerm(conn);
}

// ---- Listening ----

// A port of its own for port 0: a socket bound to a free port of the address (with address reuse)
// holds it while the listener binds the same port, so no other program can take it in between.
int ReservePort(in_addr_t addr, uint16_t* port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return s;
}

// Wakes the accept loop after a stop request with a connection of its own.
void WakeAcceptor(const Server& sv) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = sv.addr == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : sv.addr;
    sa.sin_port = htons(sv.port);
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    close(s);
}

bool ParseOptions(int argc, char** argv, Options* o, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--foreground") {
            o->foreground = true;
        } else if (a == "--dir") {
            if (!value(&o->dir) || o->dir.empty()) return false;
        } else if (a == "--instance") {
            if (!value(&o->instance) || o->instance.empty()) return false;
        } else if (a == "--name") {
            if (!value(&o->name) || o->name.empty()) return false;
        } else if (a == "--address") {
            if (!value(&o->address)) return false;
        } else if (a == "--port") {
            if (!value(&v)) return false;
            char* end = nullptr;
            errno = 0;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (errno != 0 || end == v.c_str() || *end != '\0' || p < 0 || p > 65535) return false;
            o->port = p;
        } else {
            return false;
        }
    }
    return *help || (o->dir.empty() != o->instance.empty());
}

// Fills the template handle from the options: the archive's settings as the request layer reads
// them. An error text on failure.
const char* Configure(Server* sv) {
    const Options& o = sv->opt;
    ZabServer& t = sv->tmpl;
    LocalHandle(*sv, &t);
    const std::string instance = o.instance.empty() ? "ARCHIVE" : o.instance;
    const std::string name = o.name.empty() ? instance : o.name;
    if (instance.size() >= sizeof t.instance_name || name.size() >= sizeof t.name) return "name too long";
    std::memcpy(t.instance_name, instance.c_str(), instance.size() + 1);
    std::memcpy(t.name, name.c_str(), name.size() + 1);
    if (!o.instance.empty()) {
        ZabConnectInfo ci{};
        if (ZabPRIV_GetServerConnectionInfo(o.instance.c_str(), 1, &ci) != ZABCS_OKAY)
            return "the instance is not configured";
        t.con_info.u.local.yb_cfg = ci.u.local.yb_cfg;
        t.con_info.u.local.yb_name = ci.u.local.yb_name;
    } else {
        struct stat st {};
        if (stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such archive directory";
        char section[600];
        if (ZabCFG_GetSectionName(t.instance_name, section, sizeof section) == 0) return "name too long";
        if (ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", o.dir.c_str(),
                                                    &t.con_info.u.local.yb_cfg) != 0)
            return "out of memory";
    }
    if (inet_pton(AF_INET, o.address.c_str(), &sv->addr) != 1) return "not an IPv4 address";
    return nullptr;
}

void Daemonize() {
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("kelsrvd: fork");
        std::exit(1);
    }
    if (pid > 0) _exit(0);
    setsid();
    if (chdir("/") != 0) {
        // the archive paths are absolute or were resolved already; staying put is harmless
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Signals go to one thread that waits for them; no other thread (also none a library starts)
    // ever sees them.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    auto sv = std::make_unique<Server>();
    bool help = false;
    if (!ParseOptions(argc, argv, &sv->opt, &help)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const char* err = Configure(sv.get()); err != nullptr) {
        std::fprintf(stderr, "kelsrvd: %s\n", err);
        return 2;
    }
    char locale[ZABPRIV_PATH_SIZE];
    const bool have_locale = KelYB_GetLocaleDir(locale, sizeof locale) > 0;
    if (ZabICONV_Startup(&sv->iconv, have_locale ? locale : nullptr) != ZABICONV_OKAY &&
        ZabICONV_Startup(&sv->iconv, nullptr) != ZABICONV_OKAY) {
        std::fputs("kelsrvd: the code-page converter does not start\n", stderr);
        return 1;
    }

    // The load locks, so that loads of concurrent sessions exclude each other (and loads of other
    // programs on the same archive).
    if (ZabCSL_LockInit() != ZABCS_OKAY) {
        std::fputs("kelsrvd: the load locks cannot be set up\n", stderr);
        return 1;
    }
    uint16_t port = static_cast<uint16_t>(sv->opt.port);
    int reserve = -1;
    if (port == 0) {
        reserve = ReservePort(sv->addr, &port);
        if (reserve < 0) {
            std::fprintf(stderr, "kelsrvd: no free port on %s\n", sv->opt.address.c_str());
            return 1;
        }
    }
    sv->port = port;
    ZabServer& lst = sv->listener;
    LocalHandle(*sv, &lst);
    lst.con_info.u.local.net.type = ZAB_CONNECT_TYPE_TCPIP;
    lst.con_info.u.local.net.u.tcpip.in_addr = sv->addr;
    lst.con_info.u.local.net.u.tcpip.port = port;
    const ZabCS lrc = ZabXPORT_ServerInit(&lst, 0, -1);
    if (reserve >= 0) close(reserve);
    if (lrc != ZABCS_OKAY) {
        std::fprintf(stderr, "kelsrvd: cannot listen on %s port %u (%d)\n", sv->opt.address.c_str(),
                     static_cast<unsigned>(port), static_cast<int>(lrc));
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (!sv->opt.foreground) Daemonize();

    std::thread stopper([&sv, stop_set] {
        int sig = 0;
        while (sigwait(&stop_set, &sig) != 0) {
        }
        sv->stopping.store(true);
        WakeAcceptor(*sv);
    });

    // Each worker marks its end, so finished workers are joined as new ones start and their number
    // stays bounded by the open connections.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Worker> workers;
    while (!sv->stopping.load()) {
        const ZabCS rc = ZabXPORT_ServerClientConnect(&lst);
        if (sv->stopping.load()) {
            if (rc == ZABCS_OKAY) ZabXPORT_ServerClientDisconnect(&lst, 0);
            break;
        }
        if (rc != ZABCS_OKAY) {
            usleep(100000);  // a failing listener is not spun on
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->sv = sv.get();
        LocalHandle(*sv, &c->conn);
        const ZabCS trc = ZabXPORT_ServerThreadInit(&lst, &c->conn, 1);
        if (trc != ZABCS_OKAY) {
            ZabXPORT_ServerClientDisconnect(&lst, 0);
            continue;
        }
        ZabXPORT_ServerThreadTerm(&lst, 0, 0, 0);  // the socket is the worker's now
        for (Worker& w : workers)
            if (w.ended->load()) w.thread.join();
        workers.erase(std::remove_if(workers.begin(), workers.end(),
                                     [](const Worker& w) { return !w.thread.joinable(); }),
                      workers.end());
        auto ended = std::make_shared<std::atomic<bool>>(false);
        workers.push_back(Worker{std::thread([c = std::move(c), ended]() mutable {
                                     Serve(std::move(c));
                                     ended->store(true);
                                 }),
                                 ended});
    }
    ZabXPORT_ServerDisconnect(&lst);
    ZabXPORT_ServerTerm(&lst);
    {
        std::lock_guard<std::mutex> lock(sv->conns_lock);
        for (int fd : sv->conns) shutdown(fd, SHUT_RDWR);
    }
    for (Worker& w : workers)
        if (w.thread.joinable()) w.thread.join();
    stopper.join();
    {
        std::lock_guard<std::mutex> lock(g_sessions_lock);
        g_sessions.clear();
    }
    (void)ZabCSL_LockTerm();
    return 0;
}
