// The hit list over the sample archive: the no-html DOC lines, the hit limit, both sort orders,
// display fields (an unknown one is refused), the rows another group may not see, SQL searches
// (off unless configured, never widening the row restriction), and the HTML page with its links,
// id list, script and escaped request values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/www/kelwww_hitlist.h"
#include "kelwww_cmd_testutil.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::Reply;

// The DOC lines of a no-html reply, each split at the separator.
std::vector<std::vector<std::string>> Docs(const std::string& body) {
    std::vector<std::vector<std::string>> out;
    size_t p = 0;
    while ((p = body.find("DOC=[", p)) != std::string::npos) {
        const size_t e = body.find("]\n", p);
        const std::string line = body.substr(p + 5, e - p - 5);
        std::vector<std::string> f;
        size_t a = 0;
        while (true) {
            const size_t b = line.find('^', a);
            f.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
        out.push_back(f);
        p = e;
    }
    return out;
}

class KelWWWHitlist : public kelwww_test::SampleGateway {
  protected:
    std::string ExtraIni() const override {
        return "[default browser]\nMaxHits=50\nNoLinks=" + std::string(links_ ? "0" : "1") +
               "\n[security]\nSqlSearch=" + std::string(sql_ ? "1" : "0") + "\n";
    }
    bool sql_ = false;
    bool links_ = false;
};

class KelWWWHitlistLinks : public KelWWWHitlist {
  protected:
    void SetUp() override {
        links_ = true;
        KelWWWHitlist::SetUp();
    }
};

class KelWWWHitlistSql : public KelWWWHitlist {
  protected:
    void SetUp() override {
        sql_ = true;
        KelWWWHitlist::SetUp();
    }
};

// The sample's group fields are not marked for filtering, so a criterion value only chooses the
// segments to search; filtering tests use SQL texts.
constexpr char kJanuary[] = "&_mh=10&Date=2026-01-01&Date2=2026-01-31";

TEST_F(KelWWWHitlist, NoHtmlDocLinesSortAndColumns) {
    const Reply r =
        Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents") + kJanuary + "&" + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    ASSERT_EQ(
        r.body.rfind(
            "[BEGIN]\nMSG=Only 10 documents can be listed for this folder\nDOC=[2026-01-01^ACC10000^", 0),
        0u)
        << r.body;
    EXPECT_EQ(r.body.substr(r.body.size() - 6), "[END]\n");
    const auto docs = Docs(r.body);
    ASSERT_EQ(docs.size(), 10u);
    for (const auto& d : docs) {
        ASSERT_EQ(d.size(), 8u);
        EXPECT_EQ(d[6].rfind("/cgi-bin/ferrogate?_f=Customer%20Documents&_a=r&_d=", 0), 0u) << d[6];
        EXPECT_TRUE(d[7] == "L" || d[7] == "P") << d[7];
        EXPECT_EQ(d[6].find_first_of(" \"<>"), std::string::npos);
    }
    // Descending by the date; the first two columns chosen.
    const Reply desc =
        Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents&_sf=Date&_so=D&_df=Account,,Date") + kJanuary +
            "&" + kelwww_test::AdminLogon());
    ASSERT_EQ(desc.rc, 0) << desc.body;
    const auto dd = Docs(desc.body);
    ASSERT_EQ(dd.size(), 10u);
    ASSERT_EQ(dd[0].size(), 4u);
    EXPECT_GT(dd[0][1], dd[9][1]);
    for (size_t k = 1; k < dd.size(); ++k) EXPECT_GE(dd[k - 1][1], dd[k][1]);
    EXPECT_EQ(dd[0][0].rfind("ACC", 0), 0u);
    const Reply asc = Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents&_sf=Date") + kJanuary + "&" +
                          kelwww_test::AdminLogon());
    EXPECT_EQ(Docs(asc.body)[0][0], "2026-01-01");
}

TEST_F(KelWWWHitlist, HitLimitsAndMessages) {
    const Reply lim = Run(std::string("_a=d&_nohtml=1&_mh=3&_f=Customer+Documents") + kJanuary + "&" +
                          kelwww_test::AdminLogon());
    ASSERT_EQ(lim.rc, 0) << lim.body;
    EXPECT_EQ(lim.body.rfind("[BEGIN]\nMSG=Only 3 documents can be listed for this folder\nDOC=", 0), 0u)
        << lim.body;
    EXPECT_EQ(Docs(lim.body).size(), 3u);
    const Reply zero = Run(std::string("_a=d&_nohtml=1&_mh=0&_f=Customer+Documents") + kJanuary + "&" +
                           kelwww_test::AdminLogon());
    ASSERT_EQ(zero.rc, 0) << zero.body;
    EXPECT_EQ(zero.body.rfind("[BEGIN]\nMSG=Only 1 documents", 0), 0u) << zero.body;
    EXPECT_EQ(Docs(zero.body).size(), 1u);

    const Reply none =
        Run("_a=d&_nohtml=1&_f=Reports&Date=2020-01-01&Date2=2020-01-31&" + kelwww_test::AdminLogon());
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(none.body, "[ERROR]\nID=2167\nMSG=No documents meet the search criteria\n");
    for (const char* q : {"_df=Date,Colour", "_sf=Colour"}) {
        const Reply bad =
            Run(std::string("_a=d&_nohtml=1&_f=Reports&") + q + kJanuary + "&" + kelwww_test::AdminLogon());
        EXPECT_EQ(bad.rc, 1) << q;
        EXPECT_EQ(bad.body, "[ERROR]\nID=2173\nMSG=The field 'Colour' was not found in this folder\n") << q;
    }
}

TEST_F(KelWWWHitlist, AnotherGroupsRowsStayHidden) {
    const Reply east =
        Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents") + kJanuary + "&" + kelwww_test::EastLogon());
    ASSERT_EQ(east.rc, 0) << east.body;
    const auto docs = Docs(east.body);
    ASSERT_FALSE(docs.empty());
    for (const auto& d : docs) EXPECT_EQ(d[4], "East");
    const Reply west =
        Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents") + kJanuary + "&" + kelwww_test::WestLogon());
    for (const auto& d : Docs(west.body)) EXPECT_EQ(d[4], "West");
}

TEST_F(KelWWWHitlist, SqlIsIgnoredUnlessConfigured) {
    const Reply r = Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents&_sql=pages%3D99") + kJanuary + "&" +
                        kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(Docs(r.body).size(), 10u);
    EXPECT_NE(Trace().find("'_sql' ignored"), std::string::npos);
}

TEST_F(KelWWWHitlistSql, SqlSearchKeepsTheRowRestriction) {
    const Reply all =
        Run("_a=d&_nohtml=1&_mh=500&_f=Customer+Documents&_sql=pages%3D1&" + kelwww_test::EastLogon());
    ASSERT_EQ(all.rc, 0) << all.body;
    const auto docs = Docs(all.body);
    ASSERT_FALSE(docs.empty());
    for (const auto& d : docs) {
        EXPECT_EQ(d[4], "East");
        EXPECT_EQ(d[5], "1");
    }
    const Reply none = Run("_a=d&_nohtml=1&_f=Reports&_sql=pages%3D99&" + kelwww_test::AdminLogon());
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(none.body, "[ERROR]\nID=2167\nMSG=No documents meet the search criteria\n");
    const Reply widen =
        Run("_a=d&_nohtml=1&_f=Customer+Documents&_sql=1%3D1)+OR+(1%3D1&" + kelwww_test::EastLogon());
    EXPECT_EQ(widen.rc, 1);
    EXPECT_EQ(widen.body.rfind("[ERROR]\nID=", 0), 0u) << widen.body;
    EXPECT_EQ(widen.body.find("West"), std::string::npos);
}

TEST_F(KelWWWHitlist, HtmlPageLinksIdsScriptAndEscapedValues) {
    const Reply r =
        Run(std::string("_a=d&_f=Reports&_frm=%22%3E%3Cscript%3Ex()%3C/script%3E&_afp=a%22b%26c") +
            "&_mh=2&Date=2026-01-01&Date2=2026-01-31&" + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    const std::string& b = r.body;
    EXPECT_NE(b.find("<center><h5><i>Only 2 documents can be listed for this folder</i></h5></center>\n"),
              std::string::npos);
    EXPECT_NE(b.find("<form name=YBForm method=GET action=\"/cgi-bin/ferrogate\" "
                     "target=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\">\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("<input type=hidden name=_afp value=\"a&quot;b&amp;c\">\n"), std::string::npos);
    EXPECT_EQ(b.find("<script>"), std::string::npos);
    // No-links defaults: the view icon, the id list and view_doc posting with the session's token.
    EXPECT_NE(
        b.find("<a href=\"\" onClick=\"view_doc(0);return false;\">\n<img border=none src=\"/ruvo_vd.gif\" "
               "alt=\"View Document\"></a>\n"),
        std::string::npos);
    EXPECT_NE(b.find("ids = new Array();\nids[0] = \""), std::string::npos);
    EXPECT_NE(b.find("ids[1] = \""), std::string::npos);
    EXPECT_EQ(b.find("ids[2]"), std::string::npos) << b;
    EXPECT_NE(b.find("function view_doc(index) {"), std::string::npos);
    EXPECT_NE(b.find("f.method = \"POST\";"), std::string::npos);
    EXPECT_NE(b.find("<input type=hidden name=_csrf value=\""), std::string::npos);
}

TEST_F(KelWWWHitlistLinks, ValuesLinkToTheDocument) {
    const Reply r =
        Run(std::string("_a=d&_f=Reports&_afp=a%22b%26c&_mh=2&Date=2026-01-01&Date2=2026-01-31&") +
            kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    const std::string& b = r.body;
    // A link per value: the parameters URL-encoded, the whole address attribute-escaped.
    const std::string href =
        "href=\"/cgi-bin/ferrogate?_h=&amp;_f=Reports&amp;_afp=a%22b%26c&amp;_a=r&amp;_d=";
    const size_t at = b.find(href);
    ASSERT_NE(at, std::string::npos) << b;
    EXPECT_NE(b.find("\">2026-01-01</a></TD>\n", at), std::string::npos);
    EXPECT_EQ(b.find("ids = new Array"), std::string::npos);
}

TEST(KelWWWHitlistCallback, StopsAtTheLimitAsSigned32) {
    CsvFolder f{};
    struct Case {
        uintptr_t limit;
        long total;
        CsvBool go_on;
    } cases[] = {{5, 4, TRUE}, {5, 5, FALSE}, {0, 1, FALSE}, {0, 0, FALSE}, {0xFFFFFFFFu, 1, FALSE}};
    for (const Case& c : cases) {
        f.pUserData = reinterpret_cast<void*>(c.limit);
        EXPECT_EQ(SearchFolderCallback(&f, nullptr, c.total, 0, 0), c.go_on) << c.limit << " " << c.total;
    }
}

}  // namespace
