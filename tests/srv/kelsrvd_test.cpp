// The archive server program over TCP with the client engine as its client: the same session run
// against the program and in process against the same archive gives the same answers; two clients
// at once; clients that drop in the middle of a request; a session that goes on over a new
// connection by its server id; and nothing a request's prefix claims grants authority.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "kelxport.h"
#include "srv/kelsrvd_testutil.h"

namespace {

using namespace kelsrvd_test;

int KeepFolder(void* ctx, ZabFolder* f) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(f->fid) + ":" + f->name);
    return ZABCS_ROW_RELEASE;
}

int KeepGroup(void* ctx, ZabApplGroup* g) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(g->agid) + ":" + g->name + ":" +
                                                           std::to_string(g->appl_num));
    return ZABCS_ROW_RELEASE;
}

void FreeSession(ZabServer* s) {
    if (s->sec_id != nullptr) {
        std::free(s->sec_id->ids);
        std::free(s->sec_id);
        s->sec_id = nullptr;
    }
    ZabCS_SystemFree(s->system);
    s->system = nullptr;
    if (s->con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        std::free(s->con_info.u.local.yb_cfg);
        s->con_info.u.local.yb_cfg = nullptr;
    }
}

// The folders a logged-on handle may open.
std::vector<std::string> Folders(ZabServer* s, ZabCS* rc) {
    std::vector<std::string> rows;
    void* was = s->pri_cb;
    s->pri_cb = &rows;
    long remaining = 0;
    *rc = ZabCS_FolderQuery(s, s->sec_id != nullptr ? s->sec_id->ids : "IN (0)", nullptr, nullptr, 0,
                            &remaining, KeepFolder);
    s->pri_cb = was;
    return rows;
}

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() { ZabICONV_Shutdown(startup_); }

    void SetUp() override {
        root_ = WriteArchive(tmp_);
        const std::string console = tmp_ / "console";
        kel_test::WriteFile(console, "");
        setenv(ZABCS_MSG_CONSOLE_ENV, console.c_str(), 1);
        daemon_ = std::make_unique<Daemon>(std::vector<std::string>{"--dir", root_, "--foreground"});
        ASSERT_GT(daemon_->port(), 0);
    }
    void TearDown() override {
        // Stopped by SIGTERM it exits 0 (in the sanitizer build also only when it leaked nothing).
        EXPECT_EQ(daemon_->Stop(), 0);
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    void Remote(ZabServer* s) {
        std::memset(s, 0, sizeof *s);
        std::strcpy(s->name, "ARCHIVE");
        s->con_info.type = ZAB_CONNECT_TYPE_TCPIP;
        std::strcpy(s->con_info.u.net.hostname, "127.0.0.1");
        s->con_info.u.net.u.tcpip.port = static_cast<uint16_t>(daemon_->port());
        s->os_clnt = {ZAB_OS_LINUX, 819};
        s->clnt_flags = ZAB_CLNT_FLAGS_PERMISSION_CHECKS;
        s->iconv_startup_hndl = startup_;
    }
    void Local(ZabServer* s) {
        kelcsfol_test::LocalHandle(s, root_);
        s->clnt_flags = ZAB_CLNT_FLAGS_PERMISSION_CHECKS;
        s->iconv_startup_hndl = startup_;
    }

    // What a session of userid sees, one line per answer.
    std::vector<std::string> Transcript(ZabServer* s, const char* userid, const char* passwd) {
        std::vector<std::string> out;
        ZabUser user{};
        ZabCS rc = ZabCS_ServerLogin(s, userid, passwd, &user);
        out.push_back("login " + std::to_string(rc) + " " + user.userid + " " + std::to_string(user.uid) +
                      " " + (s->sec_id != nullptr && s->sec_id->ids != nullptr ? s->sec_id->ids : "-"));
        if (rc != ZABCS_OKAY) return out;
        std::vector<std::string> folders = Folders(s, &rc);
        out.push_back("folders " + std::to_string(rc));
        out.insert(out.end(), folders.begin(), folders.end());
        for (ZabFid fid : {104, 106}) {
            ZabFolder* f = nullptr;
            rc = ZabCS_FolderGetInfo(s, fid, s->sec_id->ids, &f);
            out.push_back("folder " + std::to_string(fid) + " " + std::to_string(rc));
            if (f != nullptr) {
                out.push_back(std::string(f->name) + " fields " + std::to_string(f->flds_num) + " groups " +
                              std::to_string(f->appl_grp_num));
                ZabCS_FolderFree(f);
            }
        }
        std::vector<std::string> groups;
        s->pri_cb = &groups;
        rc = ZabCS_ApplGroupQuery(s, 0, s->sec_id->ids, nullptr, 104, KeepGroup);
        s->pri_cb = nullptr;
        out.push_back("groups " + std::to_string(rc));
        out.insert(out.end(), groups.begin(), groups.end());
        out.push_back("logoff " + std::to_string(ZabCS_ServerLogoff(s)));
        return out;
    }

    static ZabIconvStartupHandle startup_;
    kel_test::TempDir tmp_{"kelsrvd"};
    std::string root_;
    std::unique_ptr<Daemon> daemon_;
};

ZabIconvStartupHandle ServerTest::startup_ = nullptr;

TEST_F(ServerTest, RemoteSessionAgreesWithLocal) {
    for (const char* who : {"NORA", "BORIS"}) {
        SCOPED_TRACE(who);
        std::string pw = who;
        for (char& c : pw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ZabServer local{}, remote{};
        Local(&local);
        Remote(&remote);
        const std::vector<std::string> l = Transcript(&local, who, pw.c_str());
        const std::vector<std::string> r = Transcript(&remote, who, pw.c_str());
        EXPECT_EQ(r, l);
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(r[0].rfind("login 0 ", 0), 0u) << r[0];
        FreeSession(&local);
        FreeSession(&remote);
    }
}

TEST_F(ServerTest, RefusedLoginAndTheGroupsRowsOfEachUser) {
    ZabServer s{};
    Remote(&s);
    EXPECT_EQ(ZabCS_ServerLogin(&s, "BORIS", "wrong", nullptr), ZABCS_PERMISSIONS);
    EXPECT_EQ(s.sec_id, nullptr);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "BORIS", "boris", nullptr), ZABCS_OKAY);
    ZabCS rc;
    // BORIS is not in group 80001: the team folder is not his.
    EXPECT_EQ(Folders(&s, &rc), (std::vector<std::string>{"104:Public"}));
    EXPECT_EQ(rc, ZABCS_OKAY);
    ZabFolder* f = nullptr;
    EXPECT_EQ(ZabCS_FolderGetInfo(&s, 106, s.sec_id->ids, &f), ZABCS_PERMISSIONS);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ZabCS_ServerLogoff(&s), ZABCS_OKAY);
    FreeSession(&s);
}

TEST_F(ServerTest, TwoClientsAtOnce) {
    struct Client {
        const char* userid;
        const char* passwd;
        std::vector<std::string> want;
        std::vector<std::string> bad;
    };
    std::vector<Client> clients = {{"NORA", "nora", {"104:Public", "106:Team"}, {}},
                                   {"BORIS", "boris", {"104:Public"}, {}}};
    std::vector<std::thread> threads;
    for (Client& c : clients) {
        threads.emplace_back([this, &c] {
            ZabServer s{};
            Remote(&s);
            if (ZabCS_ServerLogin(&s, c.userid, c.passwd, nullptr) != ZABCS_OKAY) {
                c.bad.push_back("login");
                return;
            }
            for (int i = 0; i < 20; ++i) {
                ZabCS rc;
                const std::vector<std::string> got = Folders(&s, &rc);
                if (rc != ZABCS_OKAY || got != c.want)
                    c.bad.push_back(std::to_string(i) + ": " + std::to_string(rc));
            }
            if (ZabCS_ServerLogoff(&s) != ZABCS_OKAY) c.bad.push_back("logoff");
            FreeSession(&s);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Client& c : clients) EXPECT_TRUE(c.bad.empty()) << c.userid << ": " << c.bad.front();
}

// A raw connection to the program.
int Dial(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int FdSend(void* com, const void* buf, int len) {
    return static_cast<int>(send(*static_cast<int*>(com), buf, static_cast<size_t>(len), MSG_NOSIGNAL));
}
int FdRecv(void* com, void* buf, int len) {
    int got = 0;
    while (got < len) {
        const ssize_t n =
            recv(*static_cast<int*>(com), static_cast<char*>(buf) + got, static_cast<size_t>(len - got), 0);
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

TEST_F(ServerTest, ClientsThatDropMidRequestLeaveTheServerServing) {
    // A record header that announces more than ever comes.
    int fd = Dial(daemon_->port());
    ASSERT_GE(fd, 0);
    const unsigned char partial[] = {0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 1};
    ASSERT_EQ(send(fd, partial, sizeof partial, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial));
    close(fd);
    // A connection that says nothing at all.
    fd = Dial(daemon_->port());
    ASSERT_GE(fd, 0);
    close(fd);
    // A logged-on client whose connection breaks after it sent a folder query, before it read the
    // answer: the request runs into the closed connection.
    ZabServer s{};
    Remote(&s);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "NORA", "nora", nullptr), ZABCS_OKAY);
    {
        ZabXDR* xdrs = ZabXPORTP_XDRAllocate();
        ASSERT_NE(xdrs, nullptr);
        ASSERT_EQ(ZabXPORTP_XDRCreate(xdrs, startup_, 819, 13488), 1);
        int raw = Dial(daemon_->port());
        ASSERT_GE(raw, 0);
        ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
        st->funcs.send = FdSend;
        st->funcs.recv = FdRecv;
        st->com_pri = &raw;
        ZabXPortRequest req;
        ZabXPORTP_InitRequest(&req, 1, &s, XPORT_FOLDER_QUERY, 0, 1, 0xFFFFFFFFu);
        req.parms.folder_query.ids = s.sec_id->ids;
        st->out_id = 1;
        ZabXPORTP_XDRNewRecord(xdrs, 1);
        xdrs->x_op = ZABXDR_OP_ENCODE;
        EXPECT_EQ(ZabXPORTP_XDRRequest(xdrs, &req), 1);
        EXPECT_EQ(ZabXPORTP_XDREndRecord(xdrs), 1);
        req.parms.folder_query.ids = nullptr;
        close(raw);
        ZabXPORTP_XDRDestroy(xdrs, 819);
        ZabXPORTP_XDRFree(xdrs);
    }
    // The program goes on serving, the session too.
    ZabCS rc;
    EXPECT_EQ(Folders(&s, &rc), (std::vector<std::string>{"104:Public", "106:Team"}));
    EXPECT_EQ(rc, ZABCS_OKAY);
    EXPECT_EQ(ZabCS_ServerLogoff(&s), ZABCS_OKAY);
    FreeSession(&s);
}

TEST_F(ServerTest, SessionGoesOnOverNewConnectionsByItsServerId) {
    ZabServer s{};
    Remote(&s);
    s.con_info.flags1 |= ZAB_FLAGS1_DISCONNECT;  // each request on a connection of its own
    ASSERT_EQ(ZabCS_ServerLogin(&s, "NORA", "nora", nullptr), ZABCS_OKAY);
    const char none[ZABXPORT_SRVR_ID_SIZE] = {};
    EXPECT_NE(std::memcmp(s.srvr_id, none, sizeof none), 0);
    for (int i = 0; i < 3; ++i) {
        ZabCS rc;
        EXPECT_EQ(Folders(&s, &rc), (std::vector<std::string>{"104:Public", "106:Team"}));
        EXPECT_EQ(rc, ZABCS_OKAY);
        EXPECT_EQ(s.con_info.u.net.pri_clnt, nullptr);  // the connection was closed after the request
    }
    // A disconnect keeps the session; a logoff ends it, and its id opens nothing afterwards.
    EXPECT_EQ(ZabCS_ServerDisconnect(&s), ZABCS_OKAY);
    ZabCS rc;
    EXPECT_EQ(Folders(&s, &rc).size(), 2u);
    ZabServer copy = s;
    copy.sec_id = static_cast<ZabSecId*>(std::calloc(1, sizeof(ZabSecId)));
    *copy.sec_id = *s.sec_id;
    copy.sec_id->ids = strdup(s.sec_id->ids);
    copy.system = nullptr;
    EXPECT_EQ(ZabCS_ServerLogoff(&s), ZABCS_OKAY);
    EXPECT_TRUE(Folders(&copy, &rc).empty());
    EXPECT_EQ(rc, ZABCS_PERMISSIONS);
    FreeSession(&s);
    FreeSession(&copy);
}

TEST_F(ServerTest, IdleSessionTimesOutAndIsGone) {
    // The system's idle limit of one second; the session then waits three.
    ASSERT_EQ(kelcsfol_test::Seed(root_,
                                  [](ZabServer* l) {
                                      ZabSystem sys{};
                                      sys.passwd_exp = -1;
                                      sys.passwd_min_len = 2;
                                      sys.time_out = 1;
                                      return ZabDB_SystemUpdate(l, &sys);
                                  }),
              ZABCS_OKAY);
    ZabServer s{};
    Remote(&s);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "NORA", "nora", nullptr), ZABCS_OKAY);
    // The client's own idle check is off: the server's verdict is what is tested.
    s.sec_id->usr_time_out = -1;
    sleep(3);
    ZabCS rc;
    EXPECT_TRUE(Folders(&s, &rc).empty());
    EXPECT_EQ(rc, ZABCS_TIMEOUT);
    EXPECT_TRUE(Folders(&s, &rc).empty());
    EXPECT_EQ(rc, ZABCS_PERMISSIONS);
    ZabCS_ServerLogoff(&s);  // closes the client's connection
    FreeSession(&s);
}

TEST_F(ServerTest, PrefixGrantsNoAuthority) {
    ZabServer s{};
    Remote(&s);
    ASSERT_EQ(ZabCS_ServerLogin(&s, "NORA", "nora", nullptr), ZABCS_OKAY);
    ZabSystem sys{};
    sys.passwd_exp = -1;
    sys.passwd_min_len = 1;

    // The security record the prefix carries claims a system administrator with another id list.
    ZabSecId* own = s.sec_id;
    ZabSecId forged = *own;
    forged.uid = 9;
    forged.admin = 0xFFFF;
    forged.ids = const_cast<char*>("IN (9,80001,80002)");
    s.sec_id = &forged;
    s.con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN | ZAB_FLAGS1_PASSWD_PASSTHRU;
    ZabCS rc;
    std::vector<std::string> rows;
    s.pri_cb = &rows;
    long remaining = 0;
    EXPECT_EQ(ZabCS_FolderQuery(&s, "IN (9)", nullptr, nullptr, 0, &remaining, KeepFolder),
              ZABCS_PERMISSIONS);
    s.pri_cb = nullptr;
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(ZabCS_SystemUpdate(&s, &sys), ZABCS_PERMISSIONS);
    EXPECT_TRUE(Folders(&s, &rc).empty());  // the claimed list is not the session's
    EXPECT_EQ(rc, ZABCS_PERMISSIONS);
    // With its own list the session answers as NORA's, whatever the prefix still claims.
    forged.ids = own->ids;
    EXPECT_EQ(Folders(&s, &rc), (std::vector<std::string>{"104:Public", "106:Team"}));
    forged.ids = const_cast<char*>("IN (9,80001,80002)");
    s.sec_id = own;
    s.con_info.flags1 &= ~(ZAB_FLAGS1_TRUSTED_LOGIN | ZAB_FLAGS1_PASSWD_PASSTHRU);

    // A server id that names no session: the claims of the prefix are all there is, and they count
    // for nothing.
    ZabServer stranger = s;
    stranger.con_info.u.net.pri_clnt = nullptr;
    stranger.con_info.u.net.cancel_mutex = nullptr;
    stranger.con_info.flags1 |= ZAB_FLAGS1_DISCONNECT;
    stranger.srvr_id[0] ^= 0x1;
    stranger.sec_id = &forged;
    stranger.system = nullptr;
    EXPECT_TRUE(Folders(&stranger, &rc).empty());
    EXPECT_EQ(rc, ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_SystemUpdate(&stranger, &sys), ZABCS_PERMISSIONS);
    stranger.sec_id = nullptr;
    FreeSession(&stranger);

    // A login that declares itself trusted still needs the password.
    ZabServer trusted{};
    Remote(&trusted);
    trusted.con_info.flags1 |= ZAB_FLAGS1_TRUSTED_LOGIN;
    EXPECT_EQ(ZabCS_ServerLogin(&trusted, "ADMIN", "wrong", nullptr), ZABCS_PERMISSIONS);
    FreeSession(&trusted);

    EXPECT_EQ(ZabCS_ServerLogoff(&s), ZABCS_OKAY);
    FreeSession(&s);
}

TEST_F(ServerTest, HelpNamesTheCommandLine) {
    // The usage text is the documented command line (printed, exit 0), and a bad line is refused.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{{"--help"}, 0, "--port PORT"},
                                           {{"--port", "70000", "--dir", "/"}, 2, "--port PORT"},
                                           {{}, 2, "--dir DIRECTORY"},
                                           {{"--dir", "/", "--instance", "X"}, 2, "--instance NAME"},
                                           {{"--dir", "/nonexistent/x"}, 2, "no such archive directory"}}) {
        const std::vector<std::string>& args = c.args;
        std::vector<std::string> argv = {KELSRVD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, KELSRVD_PATH, &fa, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), c.status) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

}  // namespace
