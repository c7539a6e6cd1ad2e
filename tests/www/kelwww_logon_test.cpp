// Logon, logoff and password change through the request set-up and the dispatcher, over a small
// local catalog: the folder list in both reply forms (escaped values, the FOLDER line rule), the
// logon session that replaces the password cookie, the cookie-only request, expired passwords,
// users without folders or with one, the password change and the logoff; and the client-services
// start-up of the gateway.
#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <vector>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "../../src/sec/kelkeyp.h"
#include "../src/www/kelwww_logon.h"
#include "../src/www/kelwww_out.h"
#include "../src/www/kelwww_ses.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "kelcsv.h"
#include "keldate.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"
#include "kelwww_util_testenv.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// Holds the characters HTML escaping has to change. The expected replies list it before Tax Docs
// although it is seeded second.
constexpr char kMarkup[] = "<b>\"Q&A\"</b>";

// One reply as the entry would send it.
struct Reply {
    int rc = -1;
    std::string cookies;  // Set-Cookie values, one a line
    std::string type;
    std::string body;
    std::string function;  // the command that ran last
};

// Seeds a small catalog in a temporary directory, starts the gateway on it for each test, and
// sends requests through Run, which builds a fresh SESSION each time. What one request leaves for
// the next therefore lives outside the SESSION, as in the catalog and the cache directory.
class KelWWWLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        setenv(ZABCS_MSG_CONSOLE_ENV, (dir_ / "console").c_str(), 1);
        root_ = dir_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        mkdir((dir_ / "cache").c_str(), 0700);
        mkdir((dir_ / "tpl").c_str(), 0700);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        // The catalog is written through a handle of its own and closed again before the gateway's
        // configuration is read.
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        KelKEYP_SetDir(dir_.path());
        // The section name ends in the LOCALARCH that the requests send as _s, and its DIRECTORY
        // is the root just seeded.
        kel_test::WriteFile(dir_ / "kelwww.ini",
                            "[configuration]\nCacheDir=cache\nTemplateDir=tpl\nCodepage=819\n"
                            "[debug]\nLog=1\nLogDir=" +
                                dir_.path() + "\n[@SRV@_LOCALARCH]\nPROTOCOL=1\nDIRECTORY=" + root_ + "\n");
        // This SESSION serves the start-up alone; Run makes its own.
        SESSION s{};
        s.pOutDrv = new OutputDriver(&cfg_);
        ASSERT_EQ(KelWWW_InitConfig(&cfg_, &s, dir_.path().c_str()), 0);
        ASSERT_TRUE(CS_Init(&cfg_, &s));
        delete s.pOutDrv;
    }
    void TearDown() override {
        CsvTerm();
        free(cfg_.pIniFileBuf);
        ZabOS_DestroyMutex(cfg_.thread_mutex);
        KelKEYP_SetDir("");
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }

    ZabCS Seed() {
        ZabServer s{};
        strcpy(s.name, "SEED");
        strcpy(s.instance_name, "SEED");
        s.con_info.type = ZAB_CONNECT_TYPE_LOCAL;
        s.con_info.u.local.uid = getuid();
        s.con_info.u.local.gid = getgid();
        s.os_srvr = {ZAB_OS_LINUX, 819};
        char section[64];
        // The seeding handle gets its directory from a configuration held in memory, not from a
        // file, and the buffer is released at the end of Seed.
        ZabCFG_GetSectionName("SEED", section, sizeof section);
        ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root_.c_str(),
                                                &s.con_info.u.local.yb_cfg);
        ZabCS rc = ZabDB_Startup(&s);
        // From here on a step runs only while rc is still ZABCS_OKAY, so the first error is the
        // one returned to SetUp.
        if (rc == ZABCS_OKAY) {
            ZabSystem sys{};
            // With 90 days of validity, OLD's password, changed 200 days ago, has expired; an age
            // of 0 makes the others current.
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            rc = ZabDB_SystemUpdate(&s, &sys);
            struct U {
                const char* id;
                ZabId uid;
                int age;
            } users[] = {{"ADMIN", 8, 0}, {"ONE", 9, 0}, {"NONE", 10, 0}, {"OLD", 11, 200}};
            const ZabDateType now = ZabDate_GetCurrent('Z');
            for (const U& u : users) {
                ZabUser rec{};
                strcpy(rec.userid, u.id);
                rec.uid = u.uid;
                crypt_data data{};
                // crypt_r returns a pointer into data, so the hash is copied while data exists.
                // The text hashed is upper case while the requests send rootpw, so the logons
                // below also depend on the password being folded to upper case.
                strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
                rec.admin = 0x1;
                rec.last_pw_chng = u.age == 0 ? now : ZabDate_DateAdd(now, -u.age, 0, 0, 0, 0, 0, 'Z');
                if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            }
            // The user lists give ADMIN (8) and OLD (11) both folders, ONE (9) the first and NONE
            // (10) neither, which covers several folders, one and none.
            struct F {
                ZabId fid;
                const char* name;
                const char* desc;
                std::vector<ZabId> uids;
            } folders[] = {{100, "Tax Docs", "Folder \"one\"", {8, 9, 11}}, {101, kMarkup, "", {8, 11}}};
            for (const F& fd : folders) {
                ZabFolder f{};
                f.fid = fd.fid;
                strcpy(f.name, fd.name);
                strcpy(f.desc, fd.desc);
                if (rc == ZABCS_OKAY) rc = ZabDB_FolderAdd(&s, &f);
                for (ZabId uid : fd.uids) {
                    f.id_info = {uid, 0x7, -1};
                    if (rc == ZABCS_OKAY) rc = ZabDB_FolderIdAdd(&s, &f, uid);
                }
            }
            // Shut down only when the start-up succeeded; the two buffers after it are freed
            // either way.
            ZabDB_Shutdown(&s);
        }
        free(s.con_info.u.local.yb_cfg);
        free(s.sec_id);
        return rc;
    }

    // Runs one request as the CGI entry does.
    Reply Run(const std::string& query, const std::string& cookie = "", const char* method = "POST",
              bool https = false) {
        SESSION s{};
        s.pOutDrv = new OutputDriver(&cfg_);
        snprintf(s.szMethod, sizeof s.szMethod, "%s", method);
        s.bHttps = https ? 1 : 0;
        Reply r;
        // An empty cookie is passed as null. The command runs only when the set-up returned 0, but
        // the reply is collected either way, since the tests read error texts too.
        r.rc = KelWWW_InitSession(&cfg_, &s, query.c_str(), "/cgi-bin/ferrogate", "Mozilla/5.0",
                                  cookie.empty() ? nullptr : cookie.c_str());
        if (r.rc == 0) r.rc = KelWWW_ProcessRequest(&cfg_, &s);
        for (uint32_t i = 0; i < s.pOutDrv->getNumHttpHeaders(); ++i) {
            const char *n = nullptr, *v = nullptr;
            s.pOutDrv->getHttpHeader(i, &n, &v);
            // Kept in the order they were set, which the logoff test compares.
            if (strcmp(n, "Set-Cookie") == 0) r.cookies += std::string(v) + "\n";
        }
        r.type = s.pOutDrv->getContentType();
        char* b = nullptr;
        size_t n = 0;
        // getData hands over a buffer that is freed here, after r.body has copied it; a null one
        // is read as empty text.
        s.pOutDrv->getData(&b, &n);
        r.body.assign(b != nullptr ? b : "", n);
        free(b);
        // Copied before pszFunction is freed below.
        r.function = s.pszFunction != nullptr ? s.pszFunction : "";
        // Checked on each request, failed ones included: no server handle may stay in the SESSION
        // once the request is over.
        EXPECT_EQ(s.csv.pServer, nullptr) << "a handle was left";
        free(s.pszFunction);
        free(s.pszFrame);
        free(s.pszDateFmt);
        free(s.pszHtmlTag);
        delete s.pQueryList;
        delete s.pHuxCookieQueryList;
        delete s.pIECookieQueryList;
        delete s.pOutDrv;
        return r;
    }

    // The 32 hex digits after marker in text, or "" when they are not there.
    static std::string HexAfter(const std::string& text, const std::string& marker) {
        // Needs 32 characters behind the marker: for HuxQS= at position 0 the text must have at
        // least 38. Enough characters that are not a well-formed token give "" as well.
        const size_t at = text.find(marker);
        if (at == std::string::npos || text.size() < at + marker.size() + 32) return "";
        const std::string h = text.substr(at + marker.size(), 32);
        return KelWWW_SesTokenWellFormed(h.c_str()) ? h : "";
    }
    static std::string Token(const Reply& r) {
        // The token counts only if the cookie attributes follow right after its 32nd digit, so the
        // tests that require a non-empty token check the attributes at the same time.
        const std::string t = HexAfter(r.cookies, "HuxQS=");
        return !t.empty() && r.cookies.find("HuxQS=" + t + "; HttpOnly; SameSite=Strict") != std::string::npos
                   ? t
                   : "";
    }
    static std::string Csrf(const Reply& r) {
        // The no-html line is tried first, then the hidden field of the HTML form, so callers need
        // not know which reply form they hold.
        const std::string t = HexAfter(r.body, "CSRF=");
        return !t.empty() ? t : HexAfter(r.body, "name=_csrf value=\"");
    }
    std::string Cache(const char* name) const { return dir_ / "cache" + "/" + name; }
    bool Exists(const std::string& p) const { return access(p.c_str(), F_OK) == 0; }
    int SessionFiles() const {
        int n = 0;
        // A directory that cannot be opened counts as no sessions.
        if (DIR* d = opendir((dir_ / "cache").c_str())) {
            while (const dirent* e = readdir(d)) n += strstr(e->d_name, ".ses") != nullptr;
            closedir(d);
        }
        return n;
    }
    // Every byte the cache directory and the trace hold.
    std::string AllFiles() const {
        std::string all = kel_test::ReadFile(dir_ / "kelwww.log");
        if (DIR* d = opendir((dir_ / "cache").c_str())) {
            // Names that begin with a dot are skipped, which drops the directory's own two
            // entries. Subdirectories are not searched.
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') all += kel_test::ReadFile(dir_ / "cache" + "/" + e->d_name);
            closedir(d);
        }
        return all;
    }

    kel_test::TempDir dir_{"kelwwwlogon"};
    std::string root_;
    CONFIG cfg_{};
};

// Without _nohtml added, this asks for the HTML reply.
constexpr char kAdmin[] = "_a=l&_s=LOCALARCH&_u=ADMIN&_p=rootpw";

TEST_F(KelWWWLogon, NoHtmlFolderListAndTheLogonSession) {
    const Reply r = Run(std::string(kAdmin) + "&_nohtml=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u) << r.type;
    const std::string token = Token(r), csrf = Csrf(r);
    ASSERT_FALSE(token.empty()) << r.cookies;
    ASSERT_FALSE(csrf.empty()) << r.body;
    // The leading newline requires HuxLOGID to come after another cookie, and with it the marker
    // is 10 characters long, hence the offset below. The value must be at least one digit followed
    // by exactly the attributes, which also makes it the last cookie.
    const size_t logid = r.cookies.find("\nHuxLOGID=");
    ASSERT_NE(logid, std::string::npos) << r.cookies;
    const std::string rest = r.cookies.substr(logid + 10);
    const size_t digits = rest.find_first_not_of("0123456789");
    EXPECT_GT(digits, 0u);
    EXPECT_EQ(rest.substr(digits), "; HttpOnly; SameSite=Strict\n") << r.cookies;
    // In the server's order; a missing description is "".
    EXPECT_EQ(r.body, "[BEGIN]\nACTION=/cgi-bin/ferrogate?_a=s\nCSRF=" + csrf + "\nFOLDER=[" + kMarkup +
                          "^\"\"]\nFOLDER=[Tax Docs^Folder \"one\"]\n[END]\n");
    EXPECT_EQ(SessionFiles(), 1);
    EXPECT_TRUE(Exists(Cache("LOCALARCH0_ADMIN.srv")));
    // Both spellings are looked for, as the password is sent in lower case but hashed in upper
    // case.
    const std::string everything = AllFiles() + r.body + r.cookies;
    EXPECT_EQ(everything.find("rootpw"), std::string::npos);
    EXPECT_EQ(everything.find("ROOTPW"), std::string::npos);
}

TEST_F(KelWWWLogon, HtmlFolderListEscapesEveryValue) {
    // Decoded, _frm is "x and _afp is pdf", and _dfmt holds a quote and an angle bracket after %d,
    // so each would break out of its attribute if copied raw.
    const Reply r = Run(std::string(kAdmin) + "&_frm=%22x&_dfmt=%25d%22%3E&_ascii=1&_afp=pdf%22");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    const std::string csrf = Csrf(r);
    ASSERT_FALSE(csrf.empty());
    const std::string form =
        "<form METHOD=\"POST\" action=\"/cgi-bin/ferrogate\" target=\"&quot;x\">\n"
        "<input type=hidden name=_a value=s>\n"
        "<input type=hidden name=_csrf value=\"" +
        csrf +
        "\">\n"
        "<input type=hidden name=_dfmt value=\"%d&quot;&gt;\">\n"
        "<input type=hidden name=_ascii value=1>\n"
        "<input type=hidden name=_afp value=\"pdf&quot;\">\n"
        "<h4>Select a folder:</h4>\n"
        "<select name=_f size=10>\n"
        "<option selected "
        "value=\"&lt;b&gt;&quot;Q&amp;A&quot;&lt;/b&gt;\">&lt;b&gt;&quot;Q&amp;A&quot;&lt;/b&gt;\n"
        "<option value=\"Tax Docs\">Tax Docs\n"
        "</select>\n<p>\n<input type=submit value=\"Open\">\n</form>\n";
    EXPECT_NE(r.body.find(form), std::string::npos) << r.body;
    // The raw name must not appear outside the form either.
    EXPECT_EQ(r.body.find(kMarkup), std::string::npos);
}

TEST_F(KelWWWLogon, CookieAloneAndTheReplacedToken) {
    const Reply first = Run(std::string(kAdmin) + "&_nohtml=1");
    const std::string token = Token(first), csrf = Csrf(first);
    ASSERT_FALSE(token.empty());
    // The session alone logs on again (it needs its CSRF token); the logon makes a new session
    // and the presented one is gone.
    const Reply again = Run("_a=l&_nohtml=1&_csrf=" + csrf, "HuxQS=" + token + "; HuxLOGID=5");
    ASSERT_EQ(again.rc, 0) << again.body;
    const std::string next = Token(again);
    ASSERT_FALSE(next.empty()) << again.cookies;
    // A new token with the file count still at 1 shows that the old session's file is gone, not
    // just its cookie.
    EXPECT_NE(next, token);
    EXPECT_EQ(SessionFiles(), 1);
    // The old token is no session now: the request has no server.
    const Reply stale = Run("_a=l&_nohtml=1&_csrf=" + csrf, "HuxQS=" + token);
    EXPECT_EQ(stale.rc, 1);
    EXPECT_NE(stale.body.find("_server"), std::string::npos) << stale.body;
    // Nor is a forged or malformed one.
    for (const std::string& forged : {std::string(32, 'a'), std::string("../x"), next + "0"}) {
        // Thirty-two letters a have the right form but belong to no session, ../x would be a path
        // outside the cache directory, and the last is the live token with one character too many.
        // With none accepted, the request lacks its server name.
        const Reply f = Run("_a=l&_nohtml=1", "HuxQS=" + forged);
        EXPECT_EQ(f.rc, 1) << forged;
        EXPECT_NE(f.body.find("_server"), std::string::npos) << f.body;
    }
    // The live session without its CSRF token, or by GET, changes nothing.
    for (const char* method : {"POST", "GET"}) {
        // GET carries the right CSRF token, so the method alone is at fault; POST leaves the token
        // out. Both end in 2111.
        const Reply f = Run(std::string("_a=l&_nohtml=1") + (method[0] == 'G' ? "&_csrf=" + Csrf(again) : ""),
                            "HuxQS=" + next, method);
        EXPECT_EQ(f.rc, 1) << method;
        EXPECT_NE(f.body.find("ID=2111"), std::string::npos) << f.body;
    }
    // Over HTTPS the cookies are Secure.
    const Reply tls = Run(kAdmin, "", "POST", true);
    EXPECT_NE(tls.cookies.find("; HttpOnly; SameSite=Strict; Secure\n"), std::string::npos) << tls.cookies;
}

TEST_F(KelWWWLogon, ExpiredPasswordNoFoldersAndOneFolder) {
    // Expired: without a new password the logon ends with 2061 and leaves nothing behind.
    Reply r = Run("_a=l&_s=LOCALARCH&_u=OLD&_p=rootpw&_nohtml=1");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("ID=2061"), std::string::npos) << r.body;
    EXPECT_EQ(r.cookies, "");
    // With one the password is changed, the list follows, and the session holds the new password.
    r = Run("_a=l&_s=LOCALARCH&_u=OLD&_p=rootpw&_np=newpw1&_nohtml=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("FOLDER=[Tax Docs^"), std::string::npos);
    const std::string token = Token(r);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(AllFiles().find("NEWPW1"), std::string::npos);
    EXPECT_EQ(AllFiles().find("newpw1"), std::string::npos);
    EXPECT_EQ(Run("_a=l&_s=LOCALARCH&_u=OLD&_p=rootpw&_nohtml=1").rc, 1);  // old one refused
    EXPECT_EQ(Run("_a=l&_s=LOCALARCH&_u=OLD&_p=newpw1&_nohtml=1").rc, 0);
    // The session from the password change is still good after the two logons in between.
    EXPECT_EQ(Run("_a=l&_nohtml=1&_csrf=" + Csrf(r), "HuxQS=" + token).rc, 0);

    // No folders: 2176, and no session is kept.
    const int before = SessionFiles();
    r = Run("_a=l&_s=LOCALARCH&_u=NONE&_p=rootpw&_nohtml=1");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("ID=2176"), std::string::npos) << r.body;
    EXPECT_EQ(SessionFiles(), before);

    // One folder: the no-html list has its one line; the HTML reply hands over to the search form
    // with the state saved and the shared list of cached users left as it was.
    r = Run("_a=l&_s=LOCALARCH&_u=ONE&_p=rootpw&_nohtml=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    // Five lines: [BEGIN], ACTION, CSRF, the one FOLDER and [END].
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 5) << r.body;
    // Removed so that finding it afterwards proves the HTML request wrote it.
    unlink(Cache("LOCALARCH0_ONE.srv").c_str());
    const std::string users = cfg_.szUserIDCacheList;
    r = Run("_a=l&_s=LOCALARCH&_u=ONE&_p=rootpw");
    EXPECT_EQ(r.function, "searchcrit");
    EXPECT_TRUE(Exists(Cache("LOCALARCH0_ONE.srv")));
    EXPECT_EQ(users, cfg_.szUserIDCacheList);
}

TEST_F(KelWWWLogon, ChangePassword) {
    const Reply l = Run(std::string(kAdmin) + "&_nohtml=1");
    const std::string token = Token(l), csrf = Csrf(l), cookie = "HuxQS=" + Token(l);
    ASSERT_FALSE(token.empty());
    // The id is text the reply must contain: an error number, the name of the missing parameter
    // or, for the wrong password, just the start of an error number whose value is left open.
    struct Case {
        const char* what;
        std::string query;
        const char* method;
        const char* id;
    } cases[] = {
        {"by GET", "_a=c&_nohtml=1&_p=rootpw&_np=next2&_csrf=" + csrf, "GET", "ID=2111"},
        {"without _csrf", "_a=c&_nohtml=1&_p=rootpw&_np=next2", "POST", "ID=2111"},
        {"without _p", "_a=c&_nohtml=1&_np=next2&_csrf=" + csrf, "POST", "_password"},
        {"without _np", "_a=c&_nohtml=1&_p=rootpw&_csrf=" + csrf, "POST", "_new_password"},
        {"wrong _p", "_a=c&_nohtml=1&_p=wrong&_np=next2&_csrf=" + csrf, "POST", "ID="},
    };
    // The refused attempts share one session, and the successful change below uses the same cookie
    // and token, so a refusal must not end the session.
    for (const Case& c : cases) {
        const Reply r = Run(c.query, cookie, c.method);
        EXPECT_EQ(r.rc, 1) << c.what;
        EXPECT_NE(r.body.find(c.id), std::string::npos) << c.what << "\n" << r.body;
    }
    EXPECT_EQ(Run(std::string(kAdmin)).rc, 0);  // nothing changed yet
    const Reply r = Run("_a=c&_nohtml=1&_p=rootpw&_np=next2&_csrf=" + csrf, cookie);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("FOLDER=[Tax Docs^"), std::string::npos);
    EXPECT_FALSE(Token(r).empty());
    // The change replaces the session as a logon does.
    EXPECT_NE(Token(r), token);
    EXPECT_EQ(Run(kAdmin).rc, 1);
    EXPECT_EQ(Run("_a=l&_s=LOCALARCH&_u=ADMIN&_p=next2").rc, 0);
    EXPECT_EQ(AllFiles().find("NEXT2"), std::string::npos);
    EXPECT_EQ(AllFiles().find("next2"), std::string::npos);
}

TEST_F(KelWWWLogon, LogoffEndsEverything) {
    const Reply l = Run(std::string(kAdmin) + "&_nohtml=1");
    const std::string token = Token(l), csrf = Csrf(l);
    ASSERT_FALSE(token.empty());
    // Refused without ending the session, which the next request still needs.
    EXPECT_EQ(Run("_a=f&_nohtml=1", "HuxQS=" + token).rc, 1);  // its CSRF token is needed
    const Reply r = Run("_a=f&_csrf=" + csrf, "HuxQS=" + token);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("User logged off!"), std::string::npos);
    // Both cookies are emptied and given an age of 0, which makes a browser drop them; the exact
    // comparison allows no other cookie.
    EXPECT_EQ(
        r.cookies,
        "HuxQS=; Max-Age=0; HttpOnly; SameSite=Strict\nHuxLOGID=; Max-Age=0; HttpOnly; SameSite=Strict\n");
    EXPECT_EQ(SessionFiles(), 0);
    EXPECT_FALSE(Exists(Cache("LOCALARCH0_ADMIN.srv")));
    EXPECT_FALSE(Exists(Cache("LOCALARCH0_ADMIN.fnm")));
    // A logoff with valid credentials but no cookie fails with 2088 once the user's files are
    // gone.
    const Reply second = Run("_a=f&_s=LOCALARCH&_u=ADMIN&_p=rootpw&_nohtml=1");
    EXPECT_EQ(second.rc, 1);
    EXPECT_NE(second.body.find("ID=2088"), std::string::npos) << second.body;
}

TEST_F(KelWWWLogon, StartUpRecord) {
    // SetUp has already started the client services; they are ended so that CS_Init can run again
    // under another TZ. For the same reason each round ends with CsvTerm, and the last call starts
    // them again for TearDown.
    CsvTerm();
    SESSION s{};
    s.pOutDrv = new OutputDriver(&cfg_);
    struct Case {
        // Null stands for TZ unset, where the expected zone name is empty.
        const char* tz;
        const char* std_name;
    } cases[] = {{"EST5EDT,M3.2.0,M11.1.0", "EST"}, {nullptr, ""}};
    for (const Case& c : cases) {
        if (c.tz != nullptr)
            setenv("TZ", c.tz, 1);
        else
            unsetenv("TZ");
        ASSERT_TRUE(CS_Init(&cfg_, &s));
        EXPECT_EQ(TypeOfGui, 'C');
        EXPECT_EQ(FoldersSupported, 1);
        EXPECT_EQ(NamedQueriesSupported, 0);
        // Equals the Codepage=819 that SetUp writes to kelwww.ini.
        EXPECT_EQ(GuiCodepage, 819u);
        EXPECT_STREQ(DateInfo.full_mon[0], "January");
        EXPECT_STREQ(DateInfo.abbv_mon[11], "Dec");
        EXPECT_STREQ(DateInfo.full_wd[0], "Sunday");
        EXPECT_STREQ(DateInfo.abbv_wd[6], "Sat");
        EXPECT_STREQ(DateInfo.am, "AM");
        EXPECT_STREQ(DateInfo.def_datetime_fmt, "%m/%d/%y %H:%M:%S");
        EXPECT_STREQ(NotesDateTimeFmt, "%X %p %Z %A %B %d, %Y");
        EXPECT_STREQ(CharacterForToday, "T");
        EXPECT_STREQ(StringForLatest, "L");
        EXPECT_STREQ(DateInfo.tz_name[0], c.std_name) << (c.tz ? c.tz : "unset");
        CsvTerm();
    }
    unsetenv("TZ");
    delete s.pOutDrv;
    ASSERT_TRUE(CS_Init(&cfg_, &s));
}

}  // namespace
