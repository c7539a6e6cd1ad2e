// Compound documents of the gateway over the sample archive: the page of a document's text form with
// every marker, the part links (read back by Python's URL parser) naming the embedded object, and
// the texts that end the page early; hostile texts from the shared payload table come out escaped.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../src/www/kelwww_cmd.h"
#include "../../src/www/kelwww_email.h"
#include "kelwww_cmd_testutil.h"
#include "kelwww_email_testutil.h"

namespace {

using namespace kelwww_email_test;

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

std::string g_text;
size_t g_size = std::string::npos;  // bytes of g_text handed over; npos: all
int g_rc = -1;
std::string g_plain_id;  // the id text of the hit itself

int WithHit(CONFIG* c, SESSION* s) {
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(c, s, "ybdoctest", &folder, &restore) != 0) return 1;
    CsvHit* hit = FirstAccountHit(s, folder);
    if (hit != nullptr) {
        std::vector<char> b(
            CsvSaveHitInBuffer(s->csv.pServer, folder, hit, nullptr, 0, 0, 0, 0, nullptr, FALSE) + 1);
        CsvSaveHitInBuffer(s->csv.pServer, folder, hit, nullptr, 0, 0, 0, 0, b.data(), FALSE);
        g_plain_id = b.data();
        // The text is handed over without a NUL after it, as the document buffer holds it.
        const size_t n = g_size == std::string::npos ? g_text.size() : g_size;
        std::vector<char> data(g_text.begin(), g_text.end());
        data.push_back('X');
        g_rc =
            Util_ConvertYBDoc2Html(c, s, s->csv.pServer, folder, hit, data.data(), static_cast<uint32_t>(n));
    }
    CsvCloseFolder(s->csv.pServer, folder, TRUE);
    CsvLogoff(s->csv.pServer, TRUE);
    s->csv.pServer = nullptr;
    return 0;
}

// The body between the frame's header and footer: what the page wrote itself.
std::string Inner(const std::string& page) {
    static const std::string top = "<BODY>\n<br>\n";
    const size_t a = page.find(top);
    const size_t b = page.rfind("</BODY>");
    if (a == std::string::npos || b == std::string::npos || b < a + top.size()) return page;
    return page.substr(a + top.size(), b - a - top.size());
}

class KelWWWYBDoc : public kelwww_test::SampleGateway {
  protected:
    kelwww_test::Reply Page(const std::string& text, size_t size = std::string::npos) {
        g_text = text;
        g_size = size;
        g_rc = -1;
        return Run("_a=r&" + kelwww_test::AdminLogon() + "&_f=Customer+Documents", "", "POST", "Mozilla/5.0",
                   WithHit);
    }
};

const char kDoc[] =
    "YB-Doc-Bgn\r\n"
    "YB-Doc-Bdy-Bgn\r\n"
    "Dear customer,\r\n"
    "a=b\r\n"
    "YB-Doc-Bdy-End\r\n"
    "YB-Doc-Emb-Doc-Name=contract.final.pdf\r\n"
    "YB-Doc-Emb-Doc-Obj-Len=300\r\n"
    "YB-Doc-Emb-Doc-Obj-Off=100\r\n"
    "YB-Doc-Emb-Doc-Obj-Name=OBJ1\r\n"
    "YB-Doc-Emb-Doc-Obj-CompOff=10\r\n"
    "YB-Doc-Emb-Doc-Obj-CompLen=30\r\n"
    "YB-Doc-Emb-Doc-Name=notes\n"
    "YB-Doc-Emb-Doc-Obj-Name=OBJ2\n"
    "YB-Doc-Emb-Doc-Obj-Other=7\n"
    "YB-Doc-Emb-Doc-Obj-Off=5\n"
    "YB-Doc-Emb-Doc-Obj-Len=6\n"
    "YB-Doc-Emb-Doc-Obj-CompOff=1\n"
    "YB-Doc-End\n";

TEST_F(KelWWWYBDoc, EveryMarkerAndPartLinksNamingTheirObject) {
    const kelwww_test::Reply r = Page(kDoc);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(g_rc, 0);
    const std::string in = Inner(r.body);
    EXPECT_NE(in.find("Dear customer,<br>\na<br>\n<TABLE BORDER=0 WIDTH=25%>\n"), std::string::npos) << in;
    EXPECT_EQ(in.find("b<br>"), std::string::npos) << "a body line shows its name only";
    EXPECT_NE(in.find("ruvo_att.gif\"></a>\n"), std::string::npos) << in;
    EXPECT_NE(in.find("<TD ALIGN=CENTER> <FONT SIZE=2>contract.final.pdf</TD></TR></TABLE>\n"),
              std::string::npos);
    const auto links = Links(r.body);
    ASSERT_EQ(links.size(), 2u) << r.body;
    EXPECT_EQ(links[0].at("path"), "contract.final.pdf");
    EXPECT_EQ(links[0].at("_ext"), "pdf");
    EXPECT_EQ(links[0].at("_eoff"), "0");
    EXPECT_EQ(links[0].at("_elen"), "0");
    EXPECT_EQ(links[0].at("_f"), "Customer Documents");
    EXPECT_EQ(links[1].at("path"), "notes");
    EXPECT_EQ(links[1].at("_ext"), "---");
    // Each part's id text is its own (it names the object) and differs from the hit's.
    EXPECT_NE(links[0].at("_d"), g_plain_id);
    EXPECT_NE(links[1].at("_d"), g_plain_id);
    EXPECT_NE(links[0].at("_d"), links[1].at("_d"));
    EXPECT_FALSE(links[0].at("_d").empty());
}

TEST_F(KelWWWYBDoc, TextsThatEndThePageEarly) {
    struct Case {
        const char* what;
        std::string text;
        size_t size;
        int rc;
        const char* shown;   // text the page holds, or null
        const char* absent;  // text it must not hold, or null
        size_t links;
    };
    const Case cases[] = {
        {"no begin marker", "YB-Doc-Bdy-Bgn\nhello\nYB-Doc-Bdy-End\nYB-Doc-End\n", std::string::npos, 1,
         nullptr, "hello", 0},
        {"an unknown line stops the page",
         "YB-Doc-Bgn\nYB-Doc-Bdy-Bgn\nkept\nYB-Doc-Bdy-End\nstrange line\nYB-Doc-End\n", std::string::npos, 1,
         "kept<br>", nullptr, 0},
        {"no end marker", "YB-Doc-Bgn\nYB-Doc-Bdy-Bgn\nbody\n", std::string::npos, 1, "body<br>", nullptr, 0},
        {"a group without object name stops",
         "YB-Doc-Bgn\nYB-Doc-Emb-Doc-Name=a.pdf\nYB-Doc-Emb-Doc-Obj-Off=1\nYB-Doc-Emb-Doc-Obj-CompLen=2\nYB-"
         "Doc-End\n",
         std::string::npos, 1, nullptr, "a.pdf", 0},
        {"the end marker past the size is not read", std::string(kDoc), std::string(kDoc).size() - 5, 1,
         "a<br>", nullptr, 2},
        {"an empty text", "", std::string::npos, 1, nullptr, "<br>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kelwww_test::Reply r = Page(c.text, c.size);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(g_rc, c.rc);
        if (c.shown != nullptr) {
            EXPECT_NE(Inner(r.body).find(c.shown), std::string::npos) << r.body;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(Inner(r.body).find(c.absent), std::string::npos) << r.body;
        }
        EXPECT_EQ(Links(r.body).size(), c.links);
    }
}

TEST_F(KelWWWYBDoc, HostileBodyAndNamesComeOutEscaped) {
    const std::vector<std::string> payloads = Payloads(true);
    ASSERT_GT(payloads.size(), 10u);
    std::string text = "YB-Doc-Bgn\nYB-Doc-Bdy-Bgn\n";
    for (const std::string& p : payloads) {
        std::string line = p;
        for (char& ch : line)
            if (ch == '=') ch = '~';  // a body line shows up to its first '='
        text += line + "\n";
    }
    text += "YB-Doc-Bdy-End\n";
    for (const std::string& p : payloads)
        text += "YB-Doc-Emb-Doc-Name=" + p + "\nYB-Doc-Emb-Doc-Obj-Name=O\nYB-Doc-Emb-Doc-Obj-CompLen=1\n";
    text += "YB-Doc-End\n";
    const kelwww_test::Reply r = Page(text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(g_rc, 0);
    EXPECT_EQ(RawHits(r.body), "[]\n");
    const auto links = Links(r.body);
    ASSERT_EQ(links.size(), payloads.size());
    for (size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i].at("path"), payloads[i]);
}

}  // namespace
