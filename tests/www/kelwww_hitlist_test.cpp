// The hit list over the sample archive (its fields marked for filtering, and a folder of hostile
// texts with a fixed default): each operator row and OR, the no-html DOC lines, the hit limit, both sort
// orders, display fields (an unknown one is refused), the rows another group may not see, SQL searches (off
// unless configured, never widening the row restriction), and the HTML page with its links, id list, script
// and escaped request values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/www/kelwww_hitlist.h"
#include "kelwww_cmd_testutil.h"
#include "kelwww_search_prep.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::Reply;

// The DOC lines of a no-html reply, each split at the separator.
std::vector<std::vector<std::string>> Docs(const std::string& body) {
    std::vector<std::vector<std::string>> out;
    size_t p = 0;
    while ((p = body.find("DOC=[", p)) != std::string::npos) {
        // The end is the bracket together with its newline, so a bracket inside a value does not
        // cut the line short. Without that pair e would be npos, and the next find from npos would
        // end the loop.
        const size_t e = body.find("]\n", p);
        // 5 is the length of the opening marker: for "DOC=[a^b]\n" at p = 0, e is 8 and the 3
        // characters from 5 on are "a^b".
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

// Runs searches over the prepared sample with links and SQL turned off. The flags are read
// whenever ExtraIni builds its text, so a derived fixture sets its flag before it calls this
// SetUp.
class KelWWWHitlist : public kelwww_test::SampleGateway {
  protected:
    std::string ExtraIni() const override {
        // One flag drives three settings, NoLinks being its inverse: links_ false gives NoLinks=1,
        // AddExtension=0 and AutoDocRetrieval=0.
        return "[default browser]\nMaxHits=50\nNoLinks=" + std::string(links_ ? "0" : "1") +
               "\nAddExtension=" + std::string(links_ ? "1" : "0") +
               "\nAutoDocRetrieval=" + std::string(links_ ? "1" : "0") +
               "\n[security]\nSqlSearch=" + std::string(sql_ ? "1" : "0") + "\n";
    }
    void SetUp() override {
        kelwww_test::SampleGateway::SetUp();
        // Initialised once per process by the first test to get here; the derived fixtures share
        // it because they call this same function. The text is empty on success. After a failure
        // the stored text stops the later tests in their set-up too.
        static const std::string prepared = kelwww_search_prep::Prepare(
            kelsample_test::Sample::Get().Info(), kelsample_test::Sample::Get().Iconv());
        ASSERT_EQ(prepared, "");
    }
    // The DOC lines of a search of the customer folder in January with the extra parameters.
    std::vector<std::vector<std::string>> January(const std::string& extra, const std::string& logon) {
        // The limit of 500 is there for whole lists, since EachOperatorRowAndOr compares counts.
        // The ampersand after extra is added here, so callers pass it without one.
        const std::string q =
            "_a=d&_nohtml=1&_mh=500&_f=Customer+Documents&Date=2026-01-01&Date2=2026-01-31&" +
            (extra.empty() ? std::string() : extra + "&") + logon;
        const Reply r = Run(q);
        // EXPECT rather than ASSERT, since the gtest ASSERT macros return without a value and this
        // method returns one.
        EXPECT_EQ(r.rc, 0) << q << "\n" << r.body;
        return Docs(r.body);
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

// Begins with an ampersand and ends without one, so callers add their own before the logon. It
// brings a limit of 10.
constexpr char kJanuary[] = "&_mh=10&Date=2026-01-01&Date2=2026-01-31";

TEST_F(KelWWWHitlist, NoHtmlDocLinesSortAndColumns) {
    const Reply r =
        Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents") + kJanuary + "&" + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    // Searching backwards from position 0 can match at the very start or not at all, so this is a
    // starts-with test. The notice about the cut list comes before the first DOC line.
    ASSERT_EQ(
        r.body.rfind(
            "[BEGIN]\nMSG=Only 10 documents can be listed for this folder\nDOC=[2026-01-01^ACC10000^", 0),
        0u)
        << r.body;
    EXPECT_EQ(r.body.substr(r.body.size() - 6), "[END]\n");
    for (const char* line :
         {"dochitlist: entering", "dochitlist: failed to restore server state",
          "dochitlist: looking for 'Date' in query_string", "dochitlist:    value is '2026-01-01'",
          "dochitlist: done searching folder, num_hits = '10'", "dochitlist: saving state",
          "dochitlist: exiting"})
        EXPECT_NE(Trace().find(line), std::string::npos) << line;
    const auto docs = Docs(r.body);
    ASSERT_EQ(docs.size(), 10u);
    for (const auto& d : docs) {
        // Six display columns and then two fixed entries, the address and a one-letter type. In
        // this folder's default columns 0 is the date, 1 the account, 2 the name, 4 the region and
        // 5 the pages, which other tests rely on.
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
    // Two chosen columns plus the address and the type: the empty entry between the commas of
    // Account,,Date adds no column.
    ASSERT_EQ(dd[0].size(), 4u);
    // Strictly greater, since ten rows of one date would pass the loop below in whatever order.
    // The dates are year first with leading zeros, so text order is time order.
    EXPECT_GT(dd[0][1], dd[9][1]);
    for (size_t k = 1; k < dd.size(); ++k) EXPECT_GE(dd[k - 1][1], dd[k][1]);
    EXPECT_EQ(dd[0][0].rfind("ACC", 0), 0u);
    const Reply asc = Run(std::string("_a=d&_nohtml=1&_f=Customer+Documents&_sf=Date") + kJanuary + "&" +
                          kelwww_test::AdminLogon());
    EXPECT_EQ(Docs(asc.body)[0][0], "2026-01-01");
}

TEST_F(KelWWWHitlist, EachOperatorRowAndOr) {
    // The unfiltered January list is the reference: every case counts the rows its predicate keeps
    // there and expects the gateway to return that number.
    const auto all = January("", kelwww_test::AdminLogon());
    ASSERT_GT(all.size(), 10u);
    // The predicates compare page counts as text, which works because the January rows have 1 to 3
    // pages, as the PagesOP=128 case shows: excluding 1 and 3 must leave 2. So the range 2 to 3 of
    // PagesOP=1024 can be written as >= "2". Decoded, 1+3 is the values 1 and 3, and Eva%25 is the
    // pattern Eva%.
    struct Case {
        const char* query;
        bool (*keep)(const std::vector<std::string>&);
    } cases[] = {
        {"Pages=2&PagesOP=1", [](const std::vector<std::string>& d) { return d[5] == "2"; }},
        {"Pages=2&PagesOP=2", [](const std::vector<std::string>& d) { return d[5] != "2"; }},
        {"Pages=2&PagesOP=4", [](const std::vector<std::string>& d) { return d[5] < "2"; }},
        {"Pages=2&PagesOP=8", [](const std::vector<std::string>& d) { return d[5] <= "2"; }},
        {"Pages=2&PagesOP=16", [](const std::vector<std::string>& d) { return d[5] > "2"; }},
        {"Pages=2&PagesOP=32", [](const std::vector<std::string>& d) { return d[5] >= "2"; }},
        {"Pages=1+3&PagesOP=64",
         [](const std::vector<std::string>& d) { return d[5] == "1" || d[5] == "3"; }},
        {"Pages=1+3&PagesOP=128", [](const std::vector<std::string>& d) { return d[5] == "2"; }},
        {"Pages=2&Pages2=3&PagesOP=1024", [](const std::vector<std::string>& d) { return d[5] >= "2"; }},
        {"Pages=2&Pages2=3&PagesOP=2048", [](const std::vector<std::string>& d) { return d[5] == "1"; }},
        {"Name=Eva%25&NameOP=256",
         [](const std::vector<std::string>& d) { return d[2].rfind("Eva", 0) == 0; }},
        {"Name=Eva%25&NameOP=512",
         [](const std::vector<std::string>& d) { return d[2].rfind("Eva", 0) != 0; }},
        {"Region=West", [](const std::vector<std::string>& d) { return d[4] == "West"; }},
        {"Region=**+All+**", [](const std::vector<std::string>&) { return true; }},
        {"_or=1&Pages=1&Region=West",
         [](const std::vector<std::string>& d) { return d[5] == "1" || d[4] == "West"; }},
    };
    // In the _or case the reference still holds January rows only, so the dates must go on
    // limiting the result while Pages and Region are alternatives.
    for (const Case& c : cases) {
        size_t want = 0;
        for (const auto& d : all) want += c.keep(d) ? 1 : 0;
        const auto got = January(c.query, kelwww_test::AdminLogon());
        EXPECT_EQ(got.size(), want) << c.query;
        for (const auto& d : got)
            EXPECT_TRUE(c.keep(d)) << c.query << ": " << d[0] << " " << d[2] << " " << d[5];
    }
}

TEST_F(KelWWWHitlist, AFixedDefaultHoldsWhateverTheRequestSends) {
    // The hostile criterion's default would match no name: the request lifts it.
    const std::string folder =
        "_a=d&_nohtml=1&_mh=500&_f=Hostile+%22%27%3E%3Cscript%3Ealert(9)%3C/script%3E&"
        "%3Cimg+src%3Dx+onerror%3Dalert(2)%3E=**+All+**&";
    // Four attempts on a criterion fixed to East: left out, another value, the marker for all
    // values, and an alternative through _or, where Pages=1 alone could otherwise let in other
    // regions.
    for (const char* extra :
         {"", "Fixed+Region=West", "Fixed+Region=**+All+**", "_or=1&Fixed+Region=West&Pages=1"}) {
        const Reply r =
            Run(folder + (extra[0] != '\0' ? std::string(extra) + "&" : "") + kelwww_test::AdminLogon());
        ASSERT_EQ(r.rc, 0) << extra << "\n" << r.body;
        const auto docs = Docs(r.body);
        ASSERT_FALSE(docs.empty()) << extra;
        for (const auto& d : docs) {
            EXPECT_EQ(d[2], "East") << extra;
            EXPECT_GE(d[0], "2026-01-01") << extra;  // the Date default range, January
            EXPECT_LE(d[0], "2026-01-31") << extra;
        }
    }
}

TEST_F(KelWWWHitlist, HitLimitsAndMessages) {
    // kJanuary adds a second _mh=10 later in the query, so the expected 3 also shows that the
    // first of two equal names counts.
    const Reply lim = Run(std::string("_a=d&_nohtml=1&_mh=3&_f=Customer+Documents") + kJanuary + "&" +
                          kelwww_test::AdminLogon());
    ASSERT_EQ(lim.rc, 0) << lim.body;
    EXPECT_EQ(lim.body.rfind("[BEGIN]\nMSG=Only 3 documents can be listed for this folder\nDOC=", 0), 0u)
        << lim.body;
    EXPECT_EQ(Docs(lim.body).size(), 3u);
    // Zero means neither no limit nor an empty list: it is raised to 1.
    const Reply zero = Run(std::string("_a=d&_nohtml=1&_mh=0&_f=Customer+Documents") + kJanuary + "&" +
                           kelwww_test::AdminLogon());
    ASSERT_EQ(zero.rc, 0) << zero.body;
    EXPECT_EQ(zero.body.rfind("[BEGIN]\nMSG=Only 1 documents", 0), 0u) << zero.body;
    EXPECT_EQ(Docs(zero.body).size(), 1u);

    const Reply none =
        Run("_a=d&_nohtml=1&_f=Reports&Date=2020-01-01&Date2=2020-01-31&" + kelwww_test::AdminLogon());
    EXPECT_EQ(none.rc, 1);
    EXPECT_EQ(none.body, "[ERROR]\nID=2167\nMSG=No documents meet the search criteria\n");
    // Date is valid and comes first in _df, yet comparing the whole body shows that no list is
    // started before the refusal.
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
    // The condition decodes to pages=99, which no January row meets, as the page counts there run
    // from 1 to 3. Ten hits therefore mean it was dropped, not applied.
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
    // Decoded this is 1=1) OR (1=1, which between parentheses would read (1=1) OR (1=1) and could
    // turn a restriction joined by AND into a free choice. The error number is left open, but no
    // West text may appear.
    const Reply widen =
        Run("_a=d&_nohtml=1&_f=Customer+Documents&_sql=1%3D1)+OR+(1%3D1&" + kelwww_test::EastLogon());
    EXPECT_EQ(widen.rc, 1);
    EXPECT_EQ(widen.body.rfind("[ERROR]\nID=", 0), 0u) << widen.body;
    EXPECT_EQ(widen.body.find("West"), std::string::npos);
}

TEST_F(KelWWWHitlist, HtmlPageLinksIdsScriptAndEscapedValues) {
    // Decoded, _frm closes an attribute and opens a script element, and _afp is a"b&c. Both are
    // echoed inside attribute values, where quotes, angle brackets and ampersands have to become
    // entities.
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
    // The page has script of its own, view_doc below, so this binds its markup too: a bare
    // lower-case script tag there would fail the check.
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

TEST_F(KelWWWHitlistLinks, ExtensionsByTypeAndTheBrowserCookie) {
    const Reply r = Run("_a=d&_f=Customer+Documents&_mh=500&Date=2026-01-01&Date2=2026-01-08&" +
                        kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    // A PDF hit: "/." and the extension after the script, _ext at the end; a line-data hit neither.
    EXPECT_NE(r.body.find("href=\"/cgi-bin/ferrogate/.pdf?_h=&amp;_f=Customer%20Documents&amp;_a=r&amp;_d="),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("&amp;_ext=.pdf\">"), std::string::npos);
    EXPECT_NE(r.body.find("href=\"/cgi-bin/ferrogate?_h=&amp;_f=Customer%20Documents&amp;_a=r&amp;_d="),
              std::string::npos);
    EXPECT_EQ(r.headers.find("HuxIE"), std::string::npos);
    EXPECT_EQ(r.cookies.find("HuxIE"), std::string::npos);
    // The same search with a browser text that contains MSIE: the folder moves into a cookie, and
    // neither the links nor a hidden _folder field repeat it in the page.
    const Reply ie = Run(
        "_a=d&_f=Customer+Documents&_mh=500&Date=2026-01-01&Date2=2026-01-08&" + kelwww_test::AdminLogon(),
        "", "POST", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    ASSERT_EQ(ie.rc, 0) << ie.body;
    EXPECT_NE(ie.cookies.find("HuxIE=_f=Customer%20Documents\n"), std::string::npos) << ie.cookies;
    EXPECT_EQ(ie.body.find("_f=Customer"), std::string::npos);
    EXPECT_EQ(ie.body.find("name=_folder"), std::string::npos);
}

TEST_F(KelWWWHitlistLinks, OneHitGoesToTheRetrievalInHtmlOnly) {
    // The two requests differ in _nohtml alone. The plain reply proves that the criteria match
    // exactly one document; otherwise the missing form in the HTML reply would say nothing about
    // automatic retrieval.
    const std::string q =
        "_f=Customer+Documents&Date=2026-01-01&Date2=2026-01-01&Account=ACC10000&Name=Finn+Grant&" +
        kelwww_test::AdminLogon();
    const Reply plain = Run("_a=d&_nohtml=1&" + q);
    ASSERT_EQ(plain.rc, 0) << plain.body;
    EXPECT_EQ(Docs(plain.body).size(), 1u) << plain.body;
    const Reply html = Run("_a=d&" + q);
    EXPECT_EQ(html.body.find("YBForm"), std::string::npos) << html.body;
}

TEST_F(KelWWWHitlistLinks, ValuesLinkToTheDocument) {
    const Reply r =
        Run(std::string("_a=d&_f=Reports&_afp=a%22b%26c&_mh=2&Date=2026-01-01&Date2=2026-01-31&") +
            kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    const std::string& b = r.body;
    // A link per value: the parameters URL-encoded, the whole address attribute-escaped.
    const std::string href = "?_h=&amp;_f=Reports&amp;_afp=a%22b%26c&amp;_a=r&amp;_d=";
    // The position is kept so that the date is looked for after the start of a link.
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
    // The search goes on while the total is below the limit: 4 of 5 continues, 5 of 5 stops.
    // 0xFFFFFFFF read as a signed 32-bit number is -1, so a total of 1 already stops.
    for (const Case& c : cases) {
        // The pointer field carries the number itself, not an address.
        f.pUserData = reinterpret_cast<void*>(c.limit);
        EXPECT_EQ(SearchFolderCallback(&f, nullptr, c.total, 0, 0), c.go_on) << c.limit << " " << c.total;
    }
}

}  // namespace
