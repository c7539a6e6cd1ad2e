// Dispatch: the command table's names (exact, case included), the folder precondition, unknown and
// not yet available commands, and the ordering function of selection lists.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "../src/www/kelwww_out.h"
#include "kelwww_util_testenv.h"

namespace {

// A request without a server around it: the config, the session and the objects that hang on them,
// built new for each case so that no output carries over. nohtml selects the delimited error lines
// in place of an HTML page.
struct Request {
    std::unique_ptr<CONFIG> cfg{new CONFIG()};
    std::unique_ptr<SESSION> ses{new SESSION()};
    Request(const char* fn, const char* folder, bool nohtml = true) {
        cfg->iCodepage = 819;
        cfg->pszVersion = "2.2.1.10";
        cfg->OutputDelims = {'[', ']', '^'};
        ses->pOutDrv = new OutputDriver(cfg.get());
        ses->pOutDrv->setOutputCP(819);
        ses->bNoHTML = nohtml ? 1 : 0;
        // Copied because the destructor frees it and the callers pass literals; a null name stays
        // null.
        ses->pszFunction = fn != nullptr ? strdup(fn) : nullptr;
        snprintf(ses->szFolder, sizeof ses->szFolder, "%s", folder);
        ses->pQueryList = new Parse(cfg.get(), "");  // as the request set-up leaves it: no parameters
    }
    // This body runs before the unique_ptr members let go, so the query list and the output
    // driver, both built with the config pointer, are deleted while the config still exists.
    ~Request() {
        free(ses->pszFunction);
        delete ses->pQueryList;
        delete ses->pOutDrv;
    }
    std::string Body() {
        char* p = nullptr;
        size_t n = 0;
        // The driver hands out a buffer that is freed here, and its own output must stay: the
        // tests call Body more than once on one request.
        ses->pOutDrv->getData(&p, &n);
        std::string s(p != nullptr ? p : "", n);
        free(p);
        return s;
    }
};

TEST(KelWWWProcTest, Dispatch) {
    struct Case {
        const char* fn;
        const char* folder;
        const char* lines;
    } cases[] = {
        {"r", "", "[ERROR]\nID=2171\nMSG=The argument '_folder' was not specified\n"},
        {"retrieve", "", "[ERROR]\nID=2171\nMSG=The argument '_folder' was not specified\n"},
        {"s", "", "[ERROR]\nID=2171\nMSG=The argument '_folder' was not specified\n"},
        {"dochitlist", "", "[ERROR]\nID=2171\nMSG=The argument '_folder' was not specified\n"},
        {"x", "", "[ERROR]\nID=2172\nMSG=The function 'x' was not found\n"},
        {"LOGON", "", "[ERROR]\nID=2172\nMSG=The function 'LOGON' was not found\n"},
        {"%s", "", "[ERROR]\nID=2172\nMSG=The function '%s' was not found\n"},
        {"", "", "[ERROR]\nID=2172\nMSG=The function '' was not found\n"},
        {"yba2h", "", "[ERROR]\nID=2172\nMSG=The function 'yba2h' was not found\n"},
        {"logon ", "", "[ERROR]\nID=2172\nMSG=The function 'logon ' was not found\n"},
    };
    // '%s' has to come back as written, which fails if the name is ever used as a format string.
    // The four known names stop at the empty folder.
    for (const Case& c : cases) {
        Request r(c.fn, c.folder);
        EXPECT_EQ(KelWWW_ProcessRequest(r.cfg.get(), r.ses.get()), 1) << c.fn;
        EXPECT_EQ(r.Body(), c.lines) << c.fn;
    }
}

TEST(KelWWWProcTest, EveryRowReachesItsCommand) {
    // Every row of the table is built: under its long and its short name a command answers with
    // its own refusal of a bare request, never as an unknown function.
    const char* names[] = {"searchcrit", "s", "dochitlist", "d", "retrieve",  "r",
                           "getsegment", "g", "updatedoc",  "u", "printdocs", "p",
                           "getnotes",   "n", "addnote",    "a", "YBA2H"};
    for (const char* n : names) {
        // The folder is filled in so that the request gets past the check that answers 2171 for an
        // empty one.
        Request r(n, "Folder");
        KelWWW_ProcessRequest(r.cfg.get(), r.ses.get());
        EXPECT_EQ(r.Body().find("ID=2172"), std::string::npos) << n << ": " << r.Body();
        EXPECT_FALSE(r.Body().empty()) << n;
    }
}

TEST(KelWWWProcTest, HtmlPagesCarryTheVersionAndEscapeTheName) {
    Request r("<script>alert(1)</script>", "", false);
    EXPECT_EQ(KelWWW_ProcessRequest(r.cfg.get(), r.ses.get()), 1);
    const std::string body = r.Body();
    EXPECT_NE(body.find("<h3>Brillow Version 2.2.1.10.</h3>"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << body;
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    // The refusal for a missing folder is a different error from the unknown name, and its page
    // has to carry the version line as well.
    Request f("r", "", false);
    KelWWW_ProcessRequest(f.cfg.get(), f.ses.get());
    EXPECT_NE(f.Body().find("<h3>Brillow Version 2.2.1.10.</h3>"), std::string::npos);
}

TEST(KelWWWProcTest, StringOrderIsBytewise) {
    std::vector<const char*> v = {"b", "B", "a", "", "ab", "\xe4", "A", "a"};
    // qsort passes pointers to the elements, so string_cmp receives the address of each char
    // pointer. 0xE4 must sort last: where char is signed it is negative, and comparing plain char
    // would put it ahead of the letters.
    qsort(v.data(), v.size(), sizeof(const char*), string_cmp);
    const std::vector<std::string> want = {"", "A", "B", "a", "a", "ab", "b", "\xe4"};
    ASSERT_EQ(v.size(), want.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], want[i]) << i;
    const char* x = "same";
    const char* y = "same";
    EXPECT_EQ(string_cmp(&x, &y), 0);
}

}  // namespace
