// A gateway over the sample archive for the tests of the folder commands: the configuration and
// client services started once per test, and one request run as the CGI entry runs it, with the
// reply's cookies, content type and body.
#ifndef KELWWW_CMD_TESTUTIL_H
#define KELWWW_CMD_TESTUTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../src/sec/kelkeyp.h"
#include "../../src/www/kelwww.h"
#include "../../src/www/kelwww_out.h"
#include "../../src/www/kelwww_ses.h"
#include "kel_testutil.h"
#include "kelcsmsg.h"
#include "kelcsv.h"
#include "kelwww_util_testenv.h"
#include "sample/kelsample_testutil.h"

namespace kelwww_test {

// One reply as the entry would send it.
struct Reply {
    int rc = -1;
    std::string cookies;  // Set-Cookie values, one a line
    std::string headers;  // every other header, "name: value" a line
    std::string type;
    std::string body;
};

class SampleGateway : public ::testing::Test {
  protected:
    // Extra lines of kelwww.ini (sections and keys) for a test's own settings.
    virtual std::string ExtraIni() const { return ""; }

    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        const kelsample_test::Sample& sm = kelsample_test::Sample::Get();
        ASSERT_EQ(sm.BuildRc(), 0) << KelSample_LastError();
        setenv(ZABCS_MSG_CONSOLE_ENV, (dir_ / "console").c_str(), 1);
        mkdir((dir_ / "cache").c_str(), 0700);
        mkdir((dir_ / "tpl").c_str(), 0700);
        KelKEYP_SetDir(dir_.path());
        kel_test::WriteFile(dir_ / "kelwww.ini",
                            "[configuration]\nCacheDir=cache\nTemplateDir=tpl\nCodepage=819\n"
                            "CacheUserIDs=ADMIN,ALICE,BOB\n[debug]\nLog=1\nLogDir=" +
                                dir_.path() + "\n[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=" + sm.Info().root +
                                "\n" + ExtraIni());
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

    // Runs one request through the set-up, then run (the dispatcher unless given).
    Reply Run(const std::string& query, const std::string& cookie = "", const char* method = "POST",
              const char* agent = "Mozilla/5.0", int (*run)(CONFIG*, SESSION*) = nullptr) {
        SESSION s{};
        s.pOutDrv = new OutputDriver(&cfg_);
        snprintf(s.szMethod, sizeof s.szMethod, "%s", method);
        Reply r;
        r.rc = KelWWW_InitSession(&cfg_, &s, query.c_str(), "/cgi-bin/ferrogate", agent,
                                  cookie.empty() ? nullptr : cookie.c_str());
        if (r.rc == 0) r.rc = run != nullptr ? run(&cfg_, &s) : KelWWW_ProcessRequest(&cfg_, &s);
        Collect(&s, &r);
        EXPECT_EQ(s.csv.pServer, nullptr) << "a handle was left";
        Free(&s);
        return r;
    }

    static void Collect(SESSION* s, Reply* r) {
        for (uint32_t i = 0; i < s->pOutDrv->getNumHttpHeaders(); ++i) {
            const char *n = nullptr, *v = nullptr;
            s->pOutDrv->getHttpHeader(i, &n, &v);
            if (strcmp(n, "Set-Cookie") == 0)
                r->cookies += std::string(v) + "\n";
            else
                r->headers += std::string(n) + ": " + v + "\n";
        }
        r->type = s->pOutDrv->getContentType();
        char* b = nullptr;
        size_t n = 0;
        s->pOutDrv->getData(&b, &n);
        r->body.assign(b != nullptr ? b : "", n);
        free(b);
    }
    static void Free(SESSION* s) {
        free(s->pszFunction);
        free(s->pszFrame);
        free(s->pszDateFmt);
        free(s->pszHtmlTag);
        delete s->pQueryList;
        delete s->pHuxCookieQueryList;
        delete s->pIECookieQueryList;
        delete s->pOutDrv;
        free(s->pResData);
        free(s->pSegData);
        free(s->pDocData);
    }

    std::string Trace() const { return kel_test::ReadFile(dir_ / "kelwww.log"); }
    std::string Cache(const std::string& name) const { return dir_ / "cache" + "/" + name; }

    kel_test::TempDir dir_{"kelwwwcmd"};
    CONFIG cfg_{};
};

// The logon part of a request of each sample user.
inline std::string AdminLogon() {
    return "_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM";
}
inline std::string EastLogon() {
    return "_s=SAMPLE&_u=ALICE&_p=ALICE1PW";
}
inline std::string WestLogon() {
    return "_s=SAMPLE&_u=BOB&_p=BOB1PWD";
}

}  // namespace kelwww_test

#endif
