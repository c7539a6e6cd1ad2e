// The search form over the sample archive: the no-html description and the HTML form of a folder
// (kinds, sorted choices, operator labels), hostile request values in their escaped forms, the
// operator labels and the date rewrite.
#include <gtest/gtest.h>

#include <string>

#include "../../src/www/kelwww_search.h"
#include "kelwww_cmd_testutil.h"
#include "kelwww_search_prep.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::Reply;

// Each test gets the sample gateway of the base class plus an archive prepared for searching. The
// preparation is shared by the whole process, so a test must not change the prepared folders.
class KelWWWSearch : public kelwww_test::SampleGateway {
  protected:
    // The base set-up runs first, then Prepare runs once: the function-local static keeps its
    // first result, and later tests check that same string again without preparing anything.
    void SetUp() override {
        kelwww_test::SampleGateway::SetUp();
        static const std::string prepared = kelwww_search_prep::Prepare(
            kelsample_test::Sample::Get().Info(), kelsample_test::Sample::Get().Iconv());
        // An empty string means success. A fatal failure here keeps the test body from running,
        // and because the result is kept, a failed preparation stops each test of this fixture
        // with the same text.
        ASSERT_EQ(prepared, "");
    }
};

// The URL-encoded name of a folder that holds both kinds of quote and a script tag. It ends in an
// ampersand so that the logon parameters can be appended directly.
constexpr char kHostile[] = "_f=Hostile+%22%27%3E%3Cscript%3Ealert(9)%3C/script%3E&";

// The no-html description is plain text, so field names and defaults appear unescaped. Only the
// ACTION URL encodes the folder name.
TEST_F(KelWWWSearch, HostileFolderDescriptionKeepsTheValuesAsStored) {
    const Reply r = Run(std::string("_a=s&_nohtml=1&") + kHostile + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    // A row reads as name, allowed operators with the default one, then a kind letter with the
    // default values. Operators are the bit values of the OperatorLabels test: Date defaults to
    // 1024 (0x400, Between) and so has two values, while its list lacks 256 and 512, Like and Not
    // Like. The ACTION line encodes afresh: the request's plus sign comes back as %20 and its
    // plain parentheses as %28 and %29. The text stops inside the Segment row, whose lines are
    // checked piecemeal below.
    const std::string head =
        "[BEGIN]\n"
        "ACTION=/cgi-bin/ferrogate?_a=d&_f=Hostile%20%22%27%3E%3Cscript%3Ealert%289%29%3C%2Fscript%3E\n"
        "NUMROWS=8\n"
        "DISPLAY_ORDER=[Date^<img src=x onerror=alert(2)>^Fixed Region^Pages^Group^Segment^Colour^Note]\n"
        "ROW=[Date^[[1^2^4^8^16^32^64^128^1024^2048]^1024]^[N^[2026-01-01^2026-01-31]]]\n"
        "ROW=[<img src=x "
        "onerror=alert(2)>^[[1^2^4^8^16^32^64^128^256^512^1024^2048]^1]^[N^[\"'><script>alert(1)"
        "</script>]]]\n"
        "ROW=[Fixed Region^[[1]^1]^[C^[[East^West]^\"\"]]]\n"
        "ROW=[Pages^[[1^2^4^8^16^32^64^128^1024^2048]^1]^[N^[\"\"]]]\n"
        "ROW=[Group^[[1]^1]^[C^[[Line Statements]^\"\"]]]\n"
        "ROW=[Segment^[[1]^1]^[S^[";
    // Comparing the leading part, rather than searching for it, also proves that nothing comes
    // before [BEGIN].
    EXPECT_EQ(r.body.substr(0, head.size()), head) << r.body;
    // The segment lines keep their tab; the value part ends with the closing E and "".
    const size_t seg = r.body.find("ROW=[Segment^");
    // Cut out just the Segment row, up to its newline, so that a tab elsewhere in the body cannot
    // satisfy the next check.
    const std::string row = r.body.substr(seg, r.body.find('\n', seg) - seg);
    EXPECT_NE(row.find('\t'), std::string::npos) << row;
    // The last five characters differ from a C row's ending: there is no caret before the empty
    // default, and two brackets follow it instead of three.
    EXPECT_EQ(row.substr(row.size() - 5), "]\"\"]]") << row;
    // This joins the end of the Segment row to the last two rows and [END], which fixes their
    // order and shows that no further row slips in between.
    EXPECT_NE(r.body.find(
                  "]\"\"]]\nROW=[Colour^[[1]^1]^[Z^]]\nROW=[Note^[[1^2^4^8^16^32^64^128^1024^2048]^1]^[A^]]\n"
                  "[END]\n"),
              std::string::npos)
        << r.body;
    // A request date format rewrites the date defaults.
    const Reply d =
        Run(std::string("_a=s&_nohtml=1&_dfmt=%25d.%25m.%25Y&") + kHostile + kelwww_test::AdminLogon());
    // %25 decodes to a percent sign, so the format is %d.%m.%Y and 2026-01-31 becomes 31.01.2026.
    // The operator part of the row stays as it was.
    EXPECT_NE(d.body.find("ROW=[Date^[[1^2^4^8^16^32^64^128^1024^2048]^1024]^[N^[01.01.2026^31.01.2026]]]\n"),
              std::string::npos)
        << d.body;
}

// The same folder as an HTML form: here each text from the archive or the request must have its
// quotes and angle brackets turned into entities, in element text and in attribute values alike.
TEST_F(KelWWWSearch, HostileFolderFormEscapesEveryText) {
    const Reply r = Run(std::string("_a=s&_dfmt=%25d.%25m.%25Y&") + kHostile + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    const std::string& b = r.body;
    // Each fragment is searched on its own, so their order on the page is not checked. A failure
    // prints the wanted fragment first and then the page.
    for (const char* want : {
             "<center><h3>Hostile &quot;&#39;&gt;&lt;script&gt;alert(9)&lt;/script&gt;</h3></center>\n",
             "<input type=hidden name=_f value=\"Hostile "
             "&quot;&#39;&gt;&lt;script&gt;alert(9)&lt;/script&gt;\">\n",
             // Date defaults in the request's format.
             "<TD NOWRAP><input type=text name=\"Date\" value=\"01.01.2026\" maxlength=254></td>\n"
             "<TD NOWRAP><FONT SIZE=2><i>and</i></FONT></td>\n"
             "<TD NOWRAP><input type=text name=\"Date2\" value=\"31.01.2026\" maxlength=254></td>",
             "<TD NOWRAP><FONT SIZE=3><b>&lt;img src=x onerror=alert(2)&gt;</b></FONT></td>\n",
             "<input type=text name=\"&lt;img src=x onerror=alert(2)&gt;\" "
             "value=\"&quot;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" maxlength=40></td>\n",
             // The fixed default: bold, and carried in a hidden field.
             "<TD NOWRAP><b>East</b></td>\n<TD NOWRAP><input type=hidden name=\"Fixed Region\" "
             "value=\"East\"></td>\n",
             "<select name=\"Group\" size=1>\n<option selected value=\"** All **\">** All **\n"
             "<option value=\"Line Statements\">Line Statements\n</select></td>\n",
             "<select name=\"Segment\" size=1>\n<option selected>",
             // The note colours sorted by their labels, all of them after "** All **".
             "<select name=\"Colour\" size=1>\n<option selected value=\"** All **\">** All **\n"
             "<option value=\"Black\">Black\n<option value=\"Blue\">Blue\n<option value=\"Green\">Green\n"
             "<option value=\"Grey\">Grey\n<option value=\"Red\">Red\n<option value=\"White\">White\n"
             "<option value=\"Yellow\">Yellow\n</select></td>\n",
             "<TD NOWRAP><FONT SIZE=3><b>Note</b></FONT></td>\n<TD NOWRAP><FONT SIZE=2><i>Equal "
             "To</i></FONT></td>\n"
             "<TD NOWRAP><input type=text name=\"Note\" value=\"\" maxlength=",
         })
        EXPECT_NE(b.find(want), std::string::npos) << want << "\n" << b;
    // The opening tag and its first option are matched together because this list starts with a
    // selected option that has no value attribute.
    const size_t seg = b.find("<select name=\"Segment\" size=1>\n<option selected>");
    const std::string sel = b.substr(seg, b.find("</select>", seg) - seg);
    // Tabs inside a segment line must reach the page as runs of non-breaking spaces, since a
    // browser would collapse a raw tab.
    EXPECT_NE(sel.find("&nbsp;&nbsp;&nbsp;"), std::string::npos) << sel;
    EXPECT_EQ(sel.find('\t'), std::string::npos);
    // Nineteen characters: a newline, the 8 of the option tag, the 9 of "** All **" and a newline.
    // In this list that choice comes last, while the Group and Colour lists begin with it.
    EXPECT_EQ(sel.substr(sel.size() - 19), "\n<option>** All **\n") << sel;
    // The escaped forms contain none of these sequences, so a match anywhere on the page means
    // that a value was written raw.
    for (const char* raw : {"<script>", "<img src=x", "'>"}) EXPECT_EQ(b.find(raw), std::string::npos) << raw;
}

// Whole-body comparison for a folder without default values: Date shows a pair of empty strings,
// the other N rows a single one.
TEST_F(KelWWWSearch, NoHtmlDescriptionOfEachFolder) {
    const Reply r = Run("_a=s&_nohtml=1&_f=Reports&" + kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    // rfind with position 0 is a prefix test, so parameters after the media type are allowed.
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u);
    // Choices keep their stored order here, Sales before Operations. The HTML form of the same
    // folder sorts them the other way round.
    EXPECT_EQ(r.body,
              "[BEGIN]\n"
              "ACTION=/cgi-bin/ferrogate?_a=d&_f=Reports\n"
              "NUMROWS=6\n"
              "DISPLAY_ORDER=[Date^Report^Department^Pages^Amount^Kind]\n"
              "ROW=[Date^[[1^2^4^8^16^32^64^128^1024^2048]^1024]^[N^[\"\"^\"\"]]]\n"
              "ROW=[Report^[[1]^1]^[C^[[<svg/onload=alert(7)>]^\"\"]]]\n"
              "ROW=[Department^[[1]^1]^[C^[[Sales^Operations]^\"\"]]]\n"
              "ROW=[Pages^[[1^2^4^8^16^32^64^128^1024^2048]^1]^[N^[\"\"]]]\n"
              "ROW=[Amount^[[1^2^4^8^16^32^64^128^1024^2048]^1]^[N^[\"\"]]]\n"
              "ROW=[Kind^[[1]^1]^[C^[[AFP^Segmented]^\"\"]]]\n"
              "[END]\n");
    // Another user and folder; the plus sign in the name is read as a space and written back as
    // %20.
    const Reply d = Run("_a=s&_nohtml=1&_f=Customer+Documents&" + kelwww_test::EastLogon());
    ASSERT_EQ(d.rc, 0) << d.body;
    EXPECT_NE(d.body.find("ACTION=/cgi-bin/ferrogate?_a=d&_f=Customer%20Documents\n"), std::string::npos);
    EXPECT_NE(d.body.find("\nROW=[Region^[[1]^1]^[C^[[East^West]^\"\"]]]\n"), std::string::npos) << d.body;
    // The session was saved: a second request restores it and writes the same description.
    const Reply again = Run("_a=s&_nohtml=1&_f=Customer+Documents&" + kelwww_test::EastLogon());
    EXPECT_EQ(again.body, d.body);
}

// Request values are copied into the form's target and hidden fields, so they need the same
// escaping as archive texts. The reply is not const because the session token is cut out of it.
TEST_F(KelWWWSearch, HtmlFormKindsSortedChoicesAndEscapedRequestValues) {
    Reply r =
        Run("_a=s&_f=Reports&_dfmt=%25d.%25m.%25Y%22%3E&_frm=%22%3E%3Cscript%3Ex()%3C/script%3E"
            "&_ascii=1&_afp=%27%3E%3Cb%3E&" +
            kelwww_test::AdminLogon());
    ASSERT_EQ(r.rc, 0) << r.body;
    // The form carries the session's token first (its value differs every run): checked, then
    // left out of the golden text.
    const std::string token = "<input type=hidden name=_csrf value=\"";
    // The search includes the end of the tag before the token field, so the field itself starts at
    // offset 3 of the match.
    const size_t at = r.body.find("\">\n" + token);
    ASSERT_NE(at, std::string::npos) << r.body;
    const size_t end = r.body.find("\">\n", at + 3 + token.size());
    // The distance from the opening quote to the closing one shows that the token is 32 characters
    // long.
    ASSERT_EQ(end, at + 3 + token.size() + 32) << r.body;
    // Removes the token field with its newline but keeps the end of the preceding tag, so that the
    // lines before and after it join up as in the text below.
    r.body.erase(at + 3, end + 3 - (at + 3));
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    // The hidden fields carry the request's settings into the next request, which asks for action
    // d. Date takes two inputs, the second named with a trailing 2, because its operator is
    // Between.
    const std::string form =
        "<center><h3>Reports</h3></center>\n"
        "<form METHOD=\"POST\" action=\"/cgi-bin/ferrogate\" "
        "target=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\">\n"
        "<input type=hidden name=_dfmt value=\"%d.%m.%Y&quot;&gt;\">\n"
        "<input type=hidden name=_ascii value=1>\n"
        "<input type=hidden name=_afp value=\"&#39;&gt;&lt;b&gt;\">\n"
        "<input type=hidden name=_f value=\"Reports\">\n"
        "<input type=hidden name=_a value=d>\n"
        "<TABLE BORDER=0 CELLSPACING=3 CELLPADDING=3>\n"
        "<TR>\n"
        "<TD NOWRAP><FONT SIZE=3><b>Date</b></FONT></td>\n"
        "<TD NOWRAP><FONT SIZE=2><i>Between</i></FONT></td>\n"
        "<TD NOWRAP><input type=text name=\"Date\" value=\"\" maxlength=254></td>\n"
        "<TD NOWRAP><FONT SIZE=2><i>and</i></FONT></td>\n"
        "<TD NOWRAP><input type=text name=\"Date2\" value=\"\" maxlength=254></td>"
        "<TR>\n"
        "<TD NOWRAP><FONT SIZE=3><b>Report</b></FONT></td>\n"
        "<TD NOWRAP><FONT SIZE=2><i>Equal To</i></FONT></td>\n"
        "<TD NOWRAP><select name=\"Report\" size=1>\n"
        "<option selected value=\"** All **\">** All **\n"
        "<option value=\"&lt;svg/onload=alert(7)&gt;\">&lt;svg/onload=alert(7)&gt;\n"
        "</select></td>\n"
        "<TR>\n"
        "<TD NOWRAP><FONT SIZE=3><b>Department</b></FONT></td>\n"
        "<TD NOWRAP><FONT SIZE=2><i>Equal To</i></FONT></td>\n"
        "<TD NOWRAP><select name=\"Department\" size=1>\n"
        "<option selected value=\"** All **\">** All **\n"
        "<option value=\"Operations\">Operations\n"
        "<option value=\"Sales\">Sales\n"
        "</select></td>\n";
    // A search rather than an equality, because the form goes on with the rows for Pages, Amount
    // and Kind.
    EXPECT_NE(r.body.find(form), std::string::npos) << r.body;
    EXPECT_NE(
        r.body.find("</TABLE><br>\n<input type=submit value=\"Search\">\n<input type=reset value=\"Reset\">\n"
                    "</form>\n"),
        std::string::npos);
    // One raw sequence for each source of text: _frm, _afp and a choice stored in the archive.
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_EQ(r.body.find("'><b>"), std::string::npos);
    EXPECT_EQ(r.body.find("<svg"), std::string::npos);
}

// An unknown folder and a wrong password must both give return code 1 and a body that starts with
// the error block, with no part of a description before it.
TEST_F(KelWWWSearch, ErrorsOfTheSessionComeAsOnePage) {
    const Reply r = Run("_a=s&_nohtml=1&_f=No+Such&" + kelwww_test::AdminLogon());
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.body.rfind("[ERROR]\nID=", 0), 0u) << r.body;
    // The logon is spelled out here because the helper would supply a valid password.
    const Reply w = Run("_a=s&_nohtml=1&_f=Reports&_s=SAMPLE&_u=ADMIN&_p=WRONG1PW");
    EXPECT_EQ(w.rc, 1);
    EXPECT_EQ(w.body.rfind("[ERROR]\nID=", 0), 0u) << w.body;
}

// Each label belongs to exactly one bit. Two bits together (0x3), no bit, and the first bit past
// the table (0x1000) give an empty text.
TEST(KelWWWSearchHelpers, OperatorLabels) {
    struct Case {
        unsigned op;
        const char* label;
    } cases[] = {{0x1, "Equal To"},
                 {0x2, "Not Equal To"},
                 {0x4, "Less Than"},
                 {0x8, "LT or Equal"},
                 {0x10, "Greater Than"},
                 {0x20, "GT or Equal"},
                 {0x40, "In"},
                 {0x80, "Not In"},
                 {0x100, "Like"},
                 {0x200, "Not Like"},
                 {0x400, "Between"},
                 {0x800, "Not Between"},
                 {0x3, ""},
                 {0, ""},
                 {0x1000, ""}};
    for (const Case& c : cases) {
        // The old content would show up if the function left the buffer untouched for an unknown
        // operator.
        char buf[50] = "junk";
        EXPECT_STREQ(GetSearchOperatorText(c.op, buf, sizeof buf), c.label) << c.op;
    }
    // Five bytes hold four characters and the terminator, so "Between" is cut to "Betw" and still
    // ends properly.
    char small[5];
    EXPECT_STREQ(GetSearchOperatorText(0x400, small, sizeof small), "Betw");
}

// Parts missing from the input format take their lowest value: a month becomes its first day, a
// year its first of January. Text that does not fit the format returns -1.
TEST(KelWWWSearchHelpers, ConvertDateTime) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        int rc;
        const char* out;
    } cases[] = {
        {"2026-03-15", "%Y-%m-%d", "%d.%m.%Y", 0, "15.03.2026"},
        {"03/2026", "%m/%Y", "%Y-%m-%d", 0, "2026-03-01"},  // a month: its first day
        {"2026", "%Y", "%Y-%m-%d", 0, "2026-01-01"},
        {"not a date", "%Y-%m-%d", "%d.%m.%Y", -1, nullptr},
    };
    for (const Case& c : cases) {
        // Writable copies, because data() then yields plain char pointers and the string literals
        // themselves are never handed over.
        std::string text = c.text, from = c.from, to = c.to;
        char out[KELWWW_DATE_RESULT_SIZE];
        EXPECT_EQ(Util_ConvertDateTime(text.data(), from.data(), to.data(), 'D', out), c.rc) << c.text;
        // The output is compared only on success; the failing case has no expected text.
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.out) << c.text;
        }
    }
    char out[KELWWW_DATE_RESULT_SIZE];
    std::string from = "%Y-%m-%d";
    EXPECT_EQ(Util_ConvertDateTime(nullptr, from.data(), from.data(), 'D', out), -1);
    // A result longer than the 128-byte buffer fails instead of running past it.
    std::string text = "2026-03-15", longfmt;
    // Each turn adds a pattern that expands to the seven characters 2026-03, so 40 turns need 280
    // bytes.
    for (int i = 0; i < 40; ++i) longfmt += "%Y-%m";
    EXPECT_EQ(Util_ConvertDateTime(text.data(), from.data(), longfmt.data(), 'D', out), -1);
}

}  // namespace
