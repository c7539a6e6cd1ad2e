// The common start of the folder commands over the sample archive: a first request logs on and
// opens the folder, a second one restores both from the state files, a lost folder image is opened
// anew, and a failed logon or folder open leaves one error page and no handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../../src/www/kelwww_cmd.h"
#include "kelwww_cmd_testutil.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// What the probe command saw.
struct Seen {
    int rc = -1;
    int restore = -1;
    bool folder = false;
    int crits = 0;
    bool logid_cookie = false;
    bool pw_cookie = false;
    bool server_left = false;
};
Seen g_probe;
bool g_save = true;

// A folder command that only re-establishes its session, saves it like the commands do and ends.
int ProbeCommand(CONFIG* c, SESSION* s) {
    CsvFolder* folder = reinterpret_cast<CsvFolder*>(1);
    g_probe.rc = KelWWW_CmdEstablish(c, s, "probe", &folder, &g_probe.restore);
    g_probe.folder = folder != nullptr;
    g_probe.logid_cookie = s->bSendLogidCookie != FALSE;
    g_probe.pw_cookie = s->bSendPWCookie != FALSE;
    g_probe.server_left = s->csv.pServer != nullptr;
    if (g_probe.rc != 0) return 1;
    g_probe.crits = folder->NumCrit;
    if (g_save && g_probe.restore != 0) CS_SaveState(c, s, g_probe.restore, folder);
    CsvLogoff(s->csv.pServer, TRUE);
    s->csv.pServer = nullptr;
    return 0;
}

class KelWWWCmd : public kelwww_test::SampleGateway {
  protected:
    kelwww_test::Reply Probe(const std::string& query) {
        g_probe = Seen{};
        kelwww_test::Reply r = Run("_a=s&" + query, "", "POST", "Mozilla/5.0", ProbeCommand);
        if (g_probe.rc == -1) ADD_FAILURE() << "not dispatched: " << r.body;
        return r;
    }
};

TEST_F(KelWWWCmd, LogsOnThenRestoresThenReopensALostFolder) {
    const std::string q = kelwww_test::AdminLogon() + "&_f=Reports";
    Probe(q);
    ASSERT_EQ(g_probe.rc, 0);
    EXPECT_EQ(g_probe.restore, 3);
    EXPECT_TRUE(g_probe.folder);
    EXPECT_EQ(g_probe.crits, KELSAMPLE_REPORTS_FIELDS);
    EXPECT_TRUE(g_probe.logid_cookie);
    EXPECT_TRUE(g_probe.pw_cookie);
    EXPECT_NE(Trace().find("probe: failed to restore server state"), std::string::npos);

    Probe(q);
    ASSERT_EQ(g_probe.rc, 0);
    EXPECT_EQ(g_probe.restore, 0);
    EXPECT_EQ(g_probe.crits, KELSAMPLE_REPORTS_FIELDS);
    EXPECT_NE(Trace().find("probe: successfully restored server state"), std::string::npos);
    EXPECT_EQ(Trace().find("probe: failed to restore folder state"), std::string::npos);

    ASSERT_EQ(unlink(Cache("SAMPLE0_ADMIN_Reports.fld").c_str()), 0);
    Probe(q);
    ASSERT_EQ(g_probe.rc, 0);
    EXPECT_EQ(g_probe.restore, 2);
    EXPECT_TRUE(g_probe.folder);
    EXPECT_NE(Trace().find("probe: failed to restore folder state"), std::string::npos);

    // Another folder of the same session is opened, its own state file is new.
    Probe(kelwww_test::AdminLogon() + "&_f=Customer+Documents");
    ASSERT_EQ(g_probe.rc, 0);
    EXPECT_EQ(g_probe.restore, 2);
    EXPECT_EQ(g_probe.crits, KELSAMPLE_DOCS_FIELDS);
}

TEST_F(KelWWWCmd, FailuresLeaveOneErrorPageAndNoHandle) {
    struct Case {
        const char* what;
        std::string query;
    } cases[] = {
        {"wrong password", "_s=SAMPLE&_u=ADMIN&_p=WRONG1PW&_f=Reports"},
        {"unknown folder", kelwww_test::AdminLogon() + "&_f=No+Such+Folder"},
    };
    for (const Case& c : cases) {
        const kelwww_test::Reply r = Probe(c.query);
        EXPECT_EQ(r.rc, 1) << c.what;
        EXPECT_EQ(g_probe.rc, 1) << c.what;
        EXPECT_FALSE(g_probe.folder) << c.what;
        EXPECT_FALSE(g_probe.server_left) << c.what;
        EXPECT_FALSE(r.body.empty()) << c.what;
    }
    // A restored session whose folder cannot be opened fails the same way.
    Probe(kelwww_test::AdminLogon() + "&_f=Reports");
    ASSERT_EQ(g_probe.rc, 0);
    const kelwww_test::Reply r = Probe(kelwww_test::AdminLogon() + "&_f=No+Such+Folder");
    EXPECT_EQ(g_probe.rc, 1);
    EXPECT_FALSE(g_probe.server_left);
    EXPECT_FALSE(r.body.empty());
}

}  // namespace
