// Request set-up: the session filled from request, browser and server sections, the strict reading
// of flags and numbers, values too long for their fields, the restriction of the parameters that
// choose files and targets, the user-agent detection, whole-name cookies and the masking of
// secrets in traces.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../src/www/kelwww_out.h"
#include "kelwww_util_testenv.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// One request against a private program directory with its own kelwww.ini, cache and templates.
class Request {
  public:
    // Builds the program directory first and starts the configuration last, because kelwww.ini has
    // to be on disk when KelWWW_InitConfig gets the path. The text in ini lands after the [debug]
    // section, so it must open with a section header of its own. The result goes to config_rc
    // because a constructor cannot use ASSERT_EQ.
    explicit Request(const std::string& ini = "") {
        mkdir((dir / "cache").c_str(), 0700);
        mkdir((dir / "tpl").c_str(), 0700);
        mkdir((dir / "tpl/t").c_str(), 0700);
        kel_test::WriteFile(dir / "tpl/t/searchcrit.html", "<html>\n<!-- Hux# Marker -->\n</html>\n");
        kel_test::WriteFile(dir / "kelwww.ini",
                            "[configuration]\nCacheDir=cache\nTemplateDir=tpl\nCodepage=819\n" +
                                std::string("[debug]\nLog=1\nLogDir=") + dir.path() + "\n" + ini);
        // The driver must exist before the configuration is read: a test that finds config_rc
        // wrong prints Body(), which goes through pOutDrv.
        ses->pOutDrv = new OutputDriver(cfg.get());
        config_rc = KelWWW_InitConfig(cfg.get(), ses.get(), dir.path().c_str());
        ses->pOutDrv->setOutputCP(819);
    }
    // The unique_ptrs release only the two structures, so what hangs from them is released here by
    // hand: strings with free, objects with delete. This body runs before the members are
    // destroyed, so cfg and ses are still valid throughout. A new owning field filled by a test
    // needs its line here.
    ~Request() {
        free(ses->pszFunction);
        free(ses->pszFrame);
        free(ses->pszDateFmt);
        free(ses->pszHtmlTag);
        delete ses->pQueryList;
        delete ses->pHuxCookieQueryList;
        delete ses->pIECookieQueryList;
        delete ses->pOutDrv;
        free(cfg->pIniFileBuf);
        ZabOS_DestroyMutex(cfg->thread_mutex);
    }
    // Takes the arguments in another order than KelWWW_InitSession, so that tests can leave out
    // the rarely needed ones. The tests expect 0 for a session that was set up and 1 for a refused
    // request, whose message is then in Body().
    int Init(const char* query, const char* agent = nullptr, const char* cookie = nullptr,
             const char* script = "/cgi-bin/ferrogate") {
        return KelWWW_InitSession(cfg.get(), ses.get(), query, script, agent, cookie);
    }
    // Copies the reply into a string and frees the buffer that getData handed over, so callers own
    // nothing. With no buffer the pointer stays null, the empty literal takes its place and the
    // length stays 0.
    std::string Body() {
        char* p = nullptr;
        size_t n = 0;
        ses->pOutDrv->getData(&p, &n);
        std::string s(p != nullptr ? p : "", n);
        free(p);
        return s;
    }
    // The ini text sets LogDir to the private directory, so this log holds the lines of this one
    // request only.
    std::string Log() { return kel_test::ReadFile(dir / "kelwww.log"); }

    // Members are built in this order and destroyed in reverse, so the directory is there before
    // the constructor body writes into it and outlives both structures.
    kel_test::TempDir dir{"kelwwwreq"};
    std::unique_ptr<CONFIG> cfg = std::make_unique<CONFIG>();
    std::unique_ptr<SESSION> ses = std::make_unique<SESSION>();
    int config_rc = -1;
};

// Has no _a on purpose: set-up stops with an error at the missing function, which lets a test see
// what had been read before that point.
constexpr char kLogon[] = "_s=arch&_u=bob&_p=pw&_nohtml=1";

TEST(KelWWWReqTest, FillsTheSessionFromRequestAndSections) {
    // MaxHits stands in two sections with different values, so the 77 expected below shows that
    // the matching browser section wins over the default one with 50.
    Request r(
        "[default browser]\nMaxHits=50\n[Netscape 4.7]\nMaxHits=77\nServerPrint=1\nAfpViewing=pdf\n"
        "[@SRV@_arch]\nHOST=host.example\nPORT=1445\nPROTOCOL=4\n");
    ASSERT_EQ(r.config_rc, 0) << r.Body();
    // The query mixes encodings: "Folder+One" becomes "Folder One" and "%25d" becomes "%d". The
    // HuxIE cookie also offers a folder, "Other", which must lose against the _f of the request.
    ASSERT_EQ(r.Init("_a=s&_f=Folder+One&_frm=top&_dfmt=%25d&_s=arch&_u=bob&_p=&_cp=1208&_or=1&_ascii=0",
                     "Mozilla/4.7 [en] (WinNT; U)", "HuxLOGID=42; HuxIE=_f%3DOther"),
              0)
        << r.Body();
    const SESSION& s = *r.ses;
    EXPECT_STREQ(s.pszFunction, "s");
    EXPECT_STREQ(s.szFolder, "Folder One");
    EXPECT_STREQ(s.pszFrame, "top");
    EXPECT_STREQ(s.pszDateFmt, "%d");
    EXPECT_STREQ(s.szServer, "host.example");
    EXPECT_EQ(s.iPort, 1445);
    // PROTOCOL=4 in the server section becomes connection type 'S'; the values 1 and 2 are covered
    // in ServerAccessAndServerSection.
    EXPECT_EQ(s.cConnectType, 'S');
    EXPECT_STREQ(s.szUser, "bob");
    EXPECT_STREQ(s.szPassword, "");  // an empty password is accepted
    EXPECT_EQ(s.iCodepage, 1208);
    EXPECT_EQ(r.cfg->iCodepage, 819);  // the request's page never reaches the configuration
    EXPECT_EQ(s.bOrSearchCriteria, 1);
    EXPECT_EQ(s.bAscii, 0);
    EXPECT_EQ(s.ulMaxHits, 77u);
    // ServerPrint=1 switches on the bit with value 4; the mask keeps the test independent of other
    // action bits.
    EXPECT_EQ(s.iActions & 4, 4);
    EXPECT_EQ(s.iAfpViewOpt, 32);
    EXPECT_EQ(s.lLogID, 42);
    // The browser already sent a usable log id, so there is no need to send the cookie back.
    EXPECT_EQ(s.bSendLogidCookie, 0);
    EXPECT_EQ(s.bSendPWCookie, 1);
    EXPECT_STREQ(s.cgi.SCRIPT_NAME, "/cgi-bin/ferrogate");
    EXPECT_EQ(s.browser.iType, 2);
    EXPECT_EQ(s.browser.iVersion, 4);
    EXPECT_STREQ(s.browser.szLevel, "7");
    EXPECT_EQ(s.browser.iPlatform, 4);
}

TEST(KelWWWReqTest, FolderFromTheIeCookieAndViewingChoices) {
    Request r;
    // No _f in the query, so the folder comes from the cookie. XHuxIE stands first and ends in the
    // same letters, so a plain substring search would deliver "Wrong". The upper-case HTML shows
    // that viewing words are read without regard to case.
    ASSERT_EQ(r.Init("_a=d&_s=arch&_u=bob&_p=pw&_afp=HTML&_line=applet&_email=native", nullptr,
                     "XHuxIE=_f=Wrong; HuxIE=_f=FromCookie"),
              0)
        << r.Body();
    EXPECT_STREQ(r.ses->szFolder, "FromCookie");
    EXPECT_EQ(r.ses->iAfpViewOpt, 2);
    EXPECT_EQ(r.ses->iLineViewOpt, 16);
    EXPECT_EQ(r.ses->iEmailViewOpt, 4);
}

TEST(KelWWWReqTest, BrowserCandidateSections) {
    // Each candidate section, tried in order; the first one that exists wins.
    struct Case {
        const char* section;
        const char* agent;
        // Differs in each row, so the number found in the session tells which section was used.
        uint32_t hits;
    } cases[] = {
        {"Mozilla/4.7 (WinNT; U)", "Mozilla/4.7 (WinNT; U)", 11},
        {"Netscape 4.7/WinNT", "Mozilla/4.7 [en] (WinNT; U)", 12},
        {"Netscape 4.7", "Mozilla/4.7 [en] (X11; U)", 13},
        {"Netscape 4", "Mozilla/4.7 [en] (WinNT; U)", 14},
        {"Netscape", "Mozilla/5.0 (X11; Linux x86_64)", 15},
        {"IE 5.5/WinNT", "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)", 16},
        {"IE 6", "Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)", 17},
    };
    for (const Case& c : cases) {
        // Only one candidate section is present per run. [Netscape 4.8] is a decoy: agents of
        // version 4.7 or 5.0 must not take its 99, and neither must the IE ones.
        Request r("[" + std::string(c.section) + "]\nMaxHits=" + std::to_string(c.hits) +
                  "\n[Netscape 4.8]\nMaxHits=99\n");
        ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw", c.agent), 0) << c.section << r.Body();
        EXPECT_EQ(r.ses->ulMaxHits, c.hits) << c.section;
    }
    // A MaxHits that is not a number is ignored in a browser section.
    Request r("[Netscape]\nMaxHits=many\n[default browser]\nMaxHits=5\n");
    // The unusable "many" leaves the 5 of the default section in force. A bad _mh in the request
    // itself is an error instead, as MissingAndRefusedValues shows.
    ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw", "Mozilla/5.0"), 0) << r.Body();
    EXPECT_EQ(r.ses->ulMaxHits, 5u);
}

// Type 1 is given to agents with MSIE and to "contype", type 2 to the others. For MSIE the version
// follows that word, not Mozilla/: "Mozilla/4.0 (compatible; MSIE 5.5; Windows 95)" yields 5 and
// "5". Platforms are 1 for Windows 95, 2 for 98, 4 for NT and 16 when none of these is found.
TEST(KelWWWReqTest, UserAgents) {
    struct Case {
        const char* agent;
        int32_t type, version;
        // A string and not a number, since leading zeros count: MSIE 6.01 gives "01", which
        // differs from "1".
        const char* level;
        int32_t platform;
    } cases[] = {
        {"Mozilla/4.7 [en] (WinNT; U)", 2, 4, "7", 4},
        {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 95)", 1, 5, "5", 1},
        {"Mozilla/4.0 (compatible; MSIE 6.01; Windows 98)", 1, 6, "01", 2},
        {"Mozilla/4.0 (compatible; MSIE 4.0; Windows NT)", 1, 4, "0", 4},
        {"contype", 1, 3, "0", 16},   // IE's content probe: no MSIE, version 3.0
        {"Lynx/2.8", 2, 3, "0", 16},  // no Mozilla/: version 3.0
        {"Mozilla/5.0 (Win98; rv:1.1)", 2, 5, "0", 2},
        {"Mozilla/5", 2, 5, "", 16},                                // no dot: no level
        {"Mozilla/4.1234567890123 (Win95)", 2, 4, "123456789", 1},  // level cut at 9 digits
        {"MSIE", 1, 0, "", 16},                                     // the version would start past the end
        {"", 2, 3, "0", 16},
    };
    for (const Case& c : cases) {
        int32_t type = -1, version = -1, platform = -1;
        // Room for nine digits and the terminator, the limit that the row with thirteen digits
        // tests. The starting "x" shows that a missing level is really written as an empty string
        // and not just left alone.
        char level[10] = "x";
        KelWWWP_ParseUserAgent(c.agent, &type, &version, level, &platform);
        EXPECT_EQ(type, c.type) << c.agent;
        EXPECT_EQ(version, c.version) << c.agent;
        EXPECT_STREQ(level, c.level) << c.agent;
        EXPECT_EQ(platform, c.platform) << c.agent;
    }
}

TEST(KelWWWReqTest, MissingAndRefusedValues) {
    // Each request fails with the message that names what is wrong.
    struct Case {
        // The number rows sit just outside the accepted ranges: 4294967296 is one more than 32
        // bits hold, and a codepage of 0 or 65536 falls on either side of 1 to 65535. A sign is
        // refused too, as in "+1". Port 99999 is a bad number and gives 2169, while 1446 is a good
        // number that the configuration does not permit and gives 142.
        const char* query;
        // Only a fragment of the reply is compared. Rows starting with ID= depend on _nohtml=1,
        // because the HTML form escapes the quotes as &#39;.
        const char* message;
    } cases[] = {
        {"_s=arch&_u=bob&_p=pw&_nohtml=1", "ID=2171\nMSG=The argument '_function' was not specified"},
        {"_a=l&_u=bob&_p=pw&_nohtml=1", "ID=2171\nMSG=The argument '_server' was not specified"},
        {"_a=l&_s=&_u=bob&_p=pw&_nohtml=1", "ID=2171\nMSG=The argument '_server' was not specified"},
        {"_a=l&_s=arch&_p=pw&_nohtml=1", "ID=2171\nMSG=The argument '_user' was not specified"},
        {"_a=l&_s=arch&_u=&_p=pw&_nohtml=1", "ID=2171\nMSG=The argument '_user' was not specified"},
        {"_a=l&_s=arch&_u=bob&_nohtml=1", "ID=2171\nMSG=The argument '_password' was not specified"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_mh=&_nohtml=1", "ID=2169\nMSG=The argument '_max_hits' is not"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_max_hits=-1&_nohtml=1", "ID=2169\nMSG=The argument '_max_hits' is not"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_mh=4294967296&_nohtml=1", "ID=2169\nMSG=The argument '_max_hits'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_nohtml=2",
         "The argument &#39;_nohtml&#39; is not a valid"},  // still HTML
        {"_a=l&_s=arch&_u=bob&_p=pw&_or=yes&_nohtml=1", "ID=2169\nMSG=The argument '_or'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_ascii=+1&_nohtml=1", "ID=2169\nMSG=The argument '_ascii'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_cp=0&_nohtml=1", "ID=2169\nMSG=The argument '_codepage'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_codepage=65536&_nohtml=1", "ID=2169\nMSG=The argument '_codepage'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_cp=12x&_nohtml=1", "ID=2169\nMSG=The argument '_codepage'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_pt=99999&_nohtml=1", "ID=2169\nMSG=The argument '_port'"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_pt=1446&_nohtml=1", "ID=142\nMSG=Connection cannot be established"},
        {"_a=l&_s=arch&_u=bob&_p=pw&_local=/srv/other&_nohtml=1", "ID=142\nMSG=Connection cannot be"},
    };
    for (const Case& c : cases) {
        // A new directory and session for each row, so that nothing from an earlier refusal can
        // satisfy the next search.
        Request r;
        EXPECT_EQ(r.Init(c.query), 1) << c.query;
        EXPECT_NE(r.Body().find(c.message), std::string::npos) << c.query << "\n" << r.Body();
    }
    Request r;
    // The last null replaces the default script path, which otherwise makes this step succeed
    // unnoticed in the other tests.
    EXPECT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw&_nohtml=1", nullptr, nullptr, nullptr), 1);
    // The reply form is not known yet at this step: an HTML page.
    EXPECT_NE(r.Body().find("The environment variable &#39;SCRIPT_NAME&#39; was not found"),
              std::string::npos);
}

// Each field is tried at exactly its limit, which must pass, and with one character more, which
// must be refused and not cut short. A cut user or directory name could silently mean a different
// one.
TEST(KelWWWReqTest, ValuesLongerThanTheirFields) {
    struct Case {
        std::string param;
        size_t fits;
        const char* name;
        const char* max;
    } cases[] = {
        {"_f", 60, "_folder", "60"},   {"_folder", 60, "_folder", "60"},   {"_u", 20, "_user", "20"},
        {"_p", 20, "_password", "20"}, {"_local", 4095, "_local", "4095"}, {"_h", 4095, "_html", "4095"},
    };
    for (const Case& c : cases) {
        // Lists the directory of exactly the allowed length, so that the _local row can pass. For
        // 4095 that is a slash and 4094 letters. The other rows do not use the list.
        const std::string allow = "[security]\nLocalDirectories=/" + std::string(c.fits - 1, 'd') + "\n";
        const std::string fit =
            c.param == "_local" ? "/" + std::string(c.fits - 1, 'd') : std::string(c.fits, 'd');
        // The parameter under test is left out of the base, so that it does not stand twice in the
        // query. Comparing with a std::string compares the text; two plain literals would compare
        // addresses.
        std::string base = "_a=l&_s=arch&_nohtml=1&";
        if (c.name != std::string("_user")) base += "_u=bob&";
        if (c.name != std::string("_password")) base += "_p=pw&";
        {
            Request r(allow);
            EXPECT_EQ(r.Init((base + c.param + "=" + fit).c_str()), 0) << c.param << r.Body().substr(0, 200);
        }
        Request r(allow);
        // The longer _local is not in the list either, yet 2116 is expected and not 142: the
        // length is checked before the permission.
        EXPECT_EQ(r.Init((base + c.param + "=" + fit + "d").c_str()), 1) << c.param;
        const std::string body = r.Body();
        EXPECT_NE(body.find("ID=2116\n"), std::string::npos) << c.param;
        // The message uses the long name even when the request used the short one, so _f is
        // reported as '_folder'.
        EXPECT_NE(body.find("is invalid for '" + std::string(c.name) + "'.  A maximum of " + c.max),
                  std::string::npos)
            << c.param << body.substr(0, 300);
        // The refused password is the accepted one plus a letter, so searching for the shorter
        // text also finds the longer one or a copy cut at the limit.
        if (c.param == "_p") {
            EXPECT_EQ(body.find(fit), std::string::npos) << "the password is never shown";
        }
    }
}

TEST(KelWWWReqTest, TemplateNamesStayInsideTheTemplateDirectory) {
    struct Case {
        const char* html;
        const char* function;
        const char* page;  // null: refused
    } cases[] = {
        {"t/*", "s", "t/searchcrit.html"},
        {"t/*", "YBA2H", "t/"},
        {"page*", "logon", "pagelogon.html"},
        {"t/searchcrit.html", "s", "t/searchcrit.html"},
        {"new-page_1.html", "s", "new-page_1.html"},  // need not exist yet
        {"../kelwww.ini", "s", nullptr},
        {"t/../../kelwww.ini", "s", nullptr},
        {"/etc/passwd", "s", nullptr},
        {"t//x.html", "s", nullptr},
        {"./t/x.html", "s", nullptr},
        {"t/a b.html", "s", nullptr},
        {"t/%E4.html", "s", nullptr},  // letters beyond ASCII are not name characters
        {"out/passwd", "s", nullptr},  // a symbolic link that leads out
        {"out/*", "s", nullptr},
        {"outfile.html", "s", nullptr},  // a link to a file outside
    };
    for (const Case& c : cases) {
        Request r;
        // The links must be in place before Init. Their names hold nothing but permitted
        // characters, so only following them on disk can reveal that they leave the template
        // directory.
        ASSERT_EQ(symlink("/etc", (r.dir / "tpl/out").c_str()), 0);
        ASSERT_EQ(symlink("/etc/hostname", (r.dir / "tpl/outfile.html").c_str()), 0);
        const std::string q =
            std::string("_a=") + c.function + "&_s=arch&_u=bob&_p=pw&_nohtml=1&_h=" + c.html;
        const int rc = r.Init(q.c_str());
        if (c.page == nullptr) {
            EXPECT_EQ(rc, 1) << c.html;
            EXPECT_NE(r.Body().find("ID=2111"), std::string::npos) << c.html << r.Body();
            // A refused name must not stay in the session, where later code could open it.
            EXPECT_STREQ(r.ses->szHtmlPage, "") << c.html;
        } else {
            EXPECT_EQ(rc, 0) << c.html << r.Body();
            EXPECT_STREQ(r.ses->szHtmlPage, c.page) << c.html;
            // The tag keeps the name as requested, star included, next to the finished page name
            // in szHtmlPage.
            EXPECT_STREQ(r.ses->pszHtmlTag, c.html);
        }
    }
}

TEST(KelWWWReqTest, RequestChoicesThatTheSecuritySectionAllows) {
    {
        // A script path counts only when listed; else the web server's.
        Request r("[security]\nScriptPaths=/cgi-bin/other,/cgi-bin/second\n");
        // Picks the second list entry, so a reader that stops at the first comma would fail. _c
        // and _cgibin are two names for the same parameter.
        ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw&_c=/cgi-bin/second"), 0);
        EXPECT_STREQ(r.ses->cgi.SCRIPT_NAME, "/cgi-bin/second");
        Request r2("[security]\nScriptPaths=/cgi-bin/other\n");
        // An unlisted path is dropped and the request goes on, whereas an unlisted port or
        // directory makes it fail.
        ASSERT_EQ(r2.Init("_a=l&_s=arch&_u=bob&_p=pw&_cgibin=javascript:alert(1)//"), 0);
        EXPECT_STREQ(r2.ses->cgi.SCRIPT_NAME, "/cgi-bin/ferrogate");
    }
    {
        // The configured port may be repeated; another needs RequestPorts.
        Request r("[@SRV@_arch]\nPORT=1445\n");
        ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw&_pt=1445"), 0);
        EXPECT_EQ(r.ses->iPort, 1445);
        Request r2("[security]\nRequestPorts=1\n");
        // With RequestPorts=1 the request chooses a port that no section names; the value 0
        // further down behaves like a missing setting.
        ASSERT_EQ(r2.Init("_a=l&_s=arch&_u=bob&_p=pw&_port=2000"), 0) << r2.Body();
        EXPECT_EQ(r2.ses->iPort, 2000);
        Request r3("[security]\nRequestPorts=0\n");
        EXPECT_EQ(r3.Init("_a=l&_s=arch&_u=bob&_p=pw&_port=2000"), 1);
    }
    {
        // A local directory: the configured one or a listed one.
        Request r("[@SRV@_arch]\nDIRECTORY=/srv/arch\n[security]\nLocalDirectories=/srv/a,/srv/b\n");
        // The configured DIRECTORY is accepted though LocalDirectories does not list it. Giving
        // _local also turns the connection type to 'L' without any PROTOCOL.
        ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw&_local=/srv/arch"), 0);
        EXPECT_EQ(r.ses->cConnectType, 'L');
        EXPECT_STREQ(r.ses->szLocalDir, "/srv/arch");
        Request r2("[security]\nLocalDirectories=/srv/a,/srv/b\n");
        ASSERT_EQ(r2.Init("_a=l&_s=arch&_u=bob&_p=pw&_local=/srv/b"), 0);
        EXPECT_STREQ(r2.ses->szLocalDir, "/srv/b");
        Request r3("[security]\nLocalDirectories=/srv/a,/srv/b\n");
        // Begins with the listed /srv/a but leads to /etc, so a comparison of the beginning alone
        // would let it through.
        EXPECT_EQ(r3.Init("_a=l&_s=arch&_u=bob&_p=pw&_local=/srv/a/../../etc"), 1);
    }
}

TEST(KelWWWReqTest, ServerAccessAndServerSection) {
    // Names must equal a list entry exactly. "ARCH1" differs in case, "arch" is only the start of
    // an entry, and "arch1,arch2" is the whole list given as one name; a substring search would
    // accept the last two.
    struct Case {
        const char* server;
        int rc;
    } cases[] = {{"arch1", 0}, {"arch2", 0}, {"ARCH1", 1}, {"arch", 1}, {"arch1,arch2", 1}};
    for (const Case& c : cases) {
        Request r("[security]\nServerAccess=arch1,arch2\n");
        const std::string q = std::string("_a=l&_u=bob&_p=pw&_nohtml=1&_s=") + c.server;
        EXPECT_EQ(r.Init(q.c_str()), c.rc) << c.server;
        if (c.rc != 0) {
            EXPECT_NE(r.Body().find("ID=142\nMSG=Connection cannot be established for the >"),
                      std::string::npos);
            // Refused servers carry no version line even in HTML; checked here in no-html form.
        }
    }
    // Shows where each value comes from. The port falls back to 7 from @SRV@_default unless the
    // server's section has its own, such as 99; the host falls back to the name in the request;
    // and without PROTOCOL the type is 'T'.
    struct Sec {
        const char* section;
        char type;
        int32_t port;
        const char* host;
    } secs[] = {
        {"PROTOCOL=1\nDIRECTORY=/srv/x\n", 'L', 7, "arch"},
        {"PROTOCOL=2\nPORT=99\n", 'T', 99, "arch"},
        {"HOST=h\n", 'T', 7, "h"},
    };
    for (const Sec& s : secs) {
        Request r("[@SRV@_default]\nPORT=7\n[@SRV@_arch]\n" + std::string(s.section));
        ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw"), 0) << r.Body();
        EXPECT_EQ(r.ses->cConnectType, s.type);
        EXPECT_EQ(r.ses->iPort, s.port);
        EXPECT_STREQ(r.ses->szServer, s.host);
    }
    // A damaged port in the configuration stops the request, and the message names the key PORT,
    // not a request parameter.
    Request r("[@SRV@_arch]\nPORT=12ab\n");
    EXPECT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=pw&_nohtml=1"), 1);
    EXPECT_NE(r.Body().find("ID=2169\nMSG=The argument 'PORT'"), std::string::npos);
}

TEST(KelWWWReqTest, LogIdCookie) {
    struct Case {
        const char* cookie;
        // -1 means that no usable id came. 2147483647 is the largest 32-bit signed value and still
        // counts; one more is refused instead of wrapping to a negative number.
        int32_t id;
    } cases[] = {{"HuxLOGID=17", 17},
                 {"HuxLOGID=-3", -1},
                 {"HuxLOGID=2147483648", -1},
                 {"HuxLOGID=12abc", -1},
                 {"HuxLOGID=", -1},
                 {"XHuxLOGID=5", -1},
                 {"a=b; HuxLOGID=2147483647", 2147483647}};
    for (const Case& c : cases) {
        Request r;
        ASSERT_EQ(r.Init(kLogon, nullptr, c.cookie), 1);  // no function: the cookies were read first
        EXPECT_EQ(r.ses->lLogID, c.id) << c.cookie;
        // The cookie is to be sent exactly when the browser brought no valid id.
        EXPECT_EQ(r.ses->bSendLogidCookie, c.id == -1 ? 1 : 0) << c.cookie;
    }
}

TEST(KelWWWReqTest, CookiesMatchWholeNames) {
    // The value runs to the next semicolon, so "b=c" keeps its equals sign. A name inside another
    // cookie's value, as in "other=HuxQS=x", is no match, and an empty value is reported like a
    // missing cookie.
    struct Case {
        const char* cookies;
        const char* name;
        const char* value;  // null: none
    } cases[] = {
        {"HuxQS=a", "HuxQS", "a"},
        {"XHuxQS=evil; HuxQS=good", "HuxQS", "good"},
        {"XHuxQS=evil", "HuxQS", nullptr},
        {"HuxQSX=evil", "HuxQS", nullptr},
        {"a=1;HuxQS=b=c;d=2", "HuxQS", "b=c"},
        {"a=1;  HuxQS=v", "HuxQS", "v"},
        {"HuxQS=", "HuxQS", nullptr},
        {"HuxQS", "HuxQS", nullptr},
        {"other=HuxQS=x", "HuxQS", nullptr},
        {"", "HuxQS", nullptr},
    };
    for (const Case& c : cases) {
        // A value that is never a real result and is never read through: it proves that the
        // function sets the pointer to null itself when nothing is found.
        char* v = reinterpret_cast<char*>(1);
        char* r = Util_GetCookie(c.cookies, c.name, &v);
        EXPECT_EQ(r, v);
        if (c.value == nullptr) {
            EXPECT_EQ(v, nullptr) << c.cookies;
        } else {
            ASSERT_NE(v, nullptr) << c.cookies;
            EXPECT_STREQ(v, c.value) << c.cookies;
        }
        // The found value is a copy that belongs to the caller; for rows without a match this
        // frees null, which does nothing.
        free(v);
    }
    char* v = reinterpret_cast<char*>(1);
    EXPECT_EQ(Util_GetCookie(nullptr, "HuxQS", &v), nullptr);
    EXPECT_EQ(v, nullptr);
}

// Masking writes blanks over the value and keeps the length: "secret" becomes six blanks. Names
// are compared after decoding, so %5Fp counts as _p, while _pp does not. HuxQS carries a whole
// query, so everything up to the semicolon is blanked, whether its separators are encoded or not.
TEST(KelWWWReqTest, MaskingSecrets) {
    // The trace masking: each secret blanked wherever it stands, everything else kept.
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"_u=bob&_p=secret&_a=l", "_u=bob&_p=      &_a=l"},
        {"_password=secret", "_password=      "},
        {"_new_password=n1&_password=o1", "_new_password=  &_password=  "},
        {"_np=n1&_p=o1", "_np=  &_p=  "},
        {"%5Fp=secret&_u=x", "%5Fp=      &_u=x"},
        {"_x=a_p=b&_p=secret", "_x=a_p=b&_p=      "},
        {"_p=1&_p=2", "_p= &_p= "},
        {"My%50assword=s", "My%50assword= "},
        {"PASSWORD=s;_u=x", "PASSWORD= ;_u=x"},
        {"HuxQS=_s%3Da%26_p%3Dpw; HuxLOGID=3", "HuxQS=                ; HuxLOGID=3"},
        {"HuxQS=_s=a&_p=pw&_u=b; x=1", "HuxQS=               ; x=1"},
        {"_pp=x&_u=_p", "_pp=x&_u=_p"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Needs a writable copy, because the masking works in place and the table holds literals.
        std::string t(c.text);
        KelWWW_MaskForTrace(t.data());
        EXPECT_EQ(t, c.masked) << c.text;
    }
    // The one-name form: every pair of that decoded name.
    std::string t = "_x=_p=a&%5Fp=b&_p=c";
    // Returns true when at least one pair was blanked. The first "_p=" belongs to the value of _x
    // and stays.
    EXPECT_TRUE(Util_MaskVarInQueryString(t.data(), "_p"));
    EXPECT_EQ(t, "_x=_p=a&%5Fp= &_p= ");
    std::string n = "_u=bob";
    EXPECT_FALSE(Util_MaskVarInQueryString(n.data(), "_p"));
    EXPECT_EQ(n, "_u=bob");
    EXPECT_FALSE(Util_MaskVarInQueryString(nullptr, "_p"));
    EXPECT_FALSE(Util_MaskVarInQueryString(n.data(), nullptr));
}

TEST(KelWWWReqTest, TracesCarryNoSecret) {
    Request r;
    // One secret for each way in: two parameters, an encoded query within a cookie and a cookie
    // whose name contains password. The digit at the end tells which one leaked if the test fails.
    ASSERT_EQ(r.Init("_a=l&_s=arch&_u=bob&_p=topsecret1&_new_password=topsecret2", nullptr,
                     "HuxQS=_p%3Dtopsecret3; x_password=topsecret4"),
              0);
    const std::string log = r.Log();
    // These two lines prove that tracing was on and did cover the cookie header; without them an
    // empty log would pass the search below.
    EXPECT_NE(log.find("KelWWW_InitSession: user = 'bob'"), std::string::npos);
    EXPECT_NE(log.find("KelWWW_InitSession: HTTP_COOKIE = '"), std::string::npos);
    EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
}

// For POST the text comes from the stream and CONTENT_LENGTH decides how much: 3 of the 7 bytes
// give "_a=". For GET it comes from QUERY_STRING, which must be present. Other methods are
// refused. HTTPS counts only as "on" in either case, so "1" is not secure.
TEST(KelWWWReqTest, ReadsTheCgiRequestWithMethodAndHttps) {
    struct Case {
        const char* method;
        const char* https;
        const char* length;
        const char* query;
        const char* text;  // null: refused
        bool secure;
    } cases[] = {
        {"POST", "on", "7", nullptr, "_a=l&_x", true},
        {"POST", "ON", "3", nullptr, "_a=", true},
        {"POST", "off", "0", nullptr, "", false},
        {"POST", nullptr, "8", nullptr, nullptr, false},  // the body holds 7 bytes only
        {"POST", nullptr, "+7", nullptr, nullptr, false},
        {"GET", "1", nullptr, "_a=s", "_a=s", false},
        {"GET", nullptr, nullptr, nullptr, nullptr, false},
        {"HEAD", nullptr, nullptr, "_a=s", nullptr, false},
    };
    for (const Case& c : cases) {
        Request r;
        kel_test::ScopedEnv method("REQUEST_METHOD", c.method);
        kel_test::ScopedEnv https("HTTPS", c.https);
        kel_test::ScopedEnv length("CONTENT_LENGTH", c.length);
        kel_test::ScopedEnv query("QUERY_STRING", c.query);
        char body[] = "_a=l&_x";
        // strlen leaves out the terminator, so the stream ends after 7 bytes and a declared length
        // of 8 runs short.
        FILE* in = fmemopen(body, strlen(body), "r");
        ASSERT_NE(in, nullptr);
        // A dummy start value, so that the null expected after a refusal must have been written by
        // the call.
        char* text = reinterpret_cast<char*>(1);
        const int rc = KelWWW_ReadCgiRequest(r.cfg.get(), r.ses.get(), in, &text);
        fclose(in);
        // The method is stored even when it is then refused, as with HEAD.
        EXPECT_STREQ(r.ses->szMethod, c.method) << c.method;
        EXPECT_EQ(r.ses->bHttps, c.secure ? 1 : 0) << c.https;
        if (c.text == nullptr) {
            EXPECT_EQ(rc, 1) << c.method << " " << (c.length ? c.length : "");
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(rc, 0) << c.method;
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
        free(text);
    }
}

TEST(KelWWWReqTest, RequestBodyLimitSetting) {
    Request r;
    uint64_t max = 0;
    EXPECT_EQ(KelWWW_MaxBodySize(r.cfg.get(), r.ses.get(), &max), 0);
    EXPECT_EQ(max, static_cast<uint64_t>(KELWWW_MAX_BODY_DEFAULT));
    Request r2("[security]\nMaxBodySize=100\n");
    EXPECT_EQ(KelWWW_MaxBodySize(r2.cfg.get(), r2.ses.get(), &max), 0);
    EXPECT_EQ(max, 100u);
    Request r3("[security]\nMaxBodySize=1k\n");
    // Init never ran here, so the reply form is set by hand; as HTML, the quotes in the expected
    // message would be escaped.
    r3.ses->bNoHTML = 1;
    EXPECT_EQ(KelWWW_MaxBodySize(r3.cfg.get(), r3.ses.get(), &max), 1);
    EXPECT_NE(r3.Body().find("ID=2169\nMSG=The argument 'MaxBodySize'"), std::string::npos);
}

}  // namespace
