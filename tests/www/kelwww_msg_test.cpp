// Message pages: the no-html lines, the HTML error page (read back with Python's html.parser), the
// message map of client-services results, the rendering of typed inserts and the template frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../src/www/kelwww_msg.h"
#include "../src/www/kelwww_out.h"
#include "kel_testutil.h"
#include "kelmsgs.h"

// POSIX leaves the declaration of environ to the program; posix_spawnp below needs it to hand the
// Python child this process's environment.
extern char** environ;

namespace {

// A request with its own configuration and reply collector (in the gateway page 819, sent as it
// is: no converter is started, so the body stays unconverted).
struct Request {
    // Member order matters: the driver is built from the raw cfg pointer, and being declared last
    // it is destroyed first, while the configuration still exists.
    std::unique_ptr<CONFIG> cfg{new CONFIG()};
    std::unique_ptr<SESSION> ses{new SESSION()};
    std::unique_ptr<OutputDriver> out;
    // The configuration is filled in before the driver is constructed from it, so the driver never
    // sees a half-set one.
    Request() {
        cfg->iCodepage = 819;
        cfg->pszVersion = "2.2.1.10";
        // The first two delimiters frame the section word, which gives [ERROR] in the expected
        // lines. NoHtmlValueCannotForgeLines swaps them for angle brackets and expects <ERROR>.
        cfg->OutputDelims = {'[', ']', '^'};
        out.reset(new OutputDriver(cfg.get()));
        out->setOutputCP(819);
        // The page functions receive just the configuration and the session, so this borrowed
        // pointer is how their output reaches the collector that Body() reads.
        ses->pOutDrv = out.get();
    }
    // getData hands over a malloc'd buffer with its length, and the caller frees it. The string is
    // built from pointer and length, so no terminator is relied on. A failed call yields a marker
    // that matches none of the expected bodies.
    std::string Body() {
        char* p = nullptr;
        size_t n = 0;
        if (out->getData(&p, &n) != 0) return "<failed>";
        std::string s(p, n);
        free(p);
        return s;
    }
    // Returns the value of the first header whose name matches exactly, case included, or a marker
    // when there is none, so a missing header shows up as a readable mismatch.
    std::string ContentType() {
        for (uint32_t i = 0; i < out->getNumHttpHeaders(); ++i) {
            const char* name = nullptr;
            const char* value = nullptr;
            out->getHttpHeader(i, &name, &value);
            if (strcmp(name, "Content-type") == 0) return value;
        }
        return "<none>";
    }
};

// The result borrows the characters, so the string must outlive the call that formats it. The cast
// is there because pData is not const.
CsvMsgData Str(const char* s) {
    return CsvMsgData{const_cast<char*>(s), CSV_STRING};
}

TEST(KelWWWMsgTest, NoHtmlLines) {
    Request r;
    r.ses->bNoHTML = 1;
    CsvMsgData user = Str("_user");
    // ZabMSGS_Row<2171> turns a message number into its table row, which is what the function
    // takes; the ID line then shows the number again. TRUE asks for the version line, which the
    // HTML page has and these lines do not.
    CmGuiIssueMessage(r.cfg.get(), r.ses.get(), TRUE, ZabMSGS_Row<2171>, 0, &user, 1);
    EXPECT_EQ(r.Body(), "[ERROR]\nID=2171\nMSG=The argument '_user' was not specified\n");
    EXPECT_EQ(r.ContentType(), "text/plain; charset=UTF-8");
}

TEST(KelWWWMsgTest, NoHtmlValueCannotForgeLines) {
    Request r;
    r.ses->bNoHTML = 1;
    r.cfg->OutputDelims = {'<', '>', '^'};
    // The value tries to add its own ID and MSG lines. Each CR and each LF must become one space,
    // so the CR LF pair after x leaves two spaces and the final CR leaves one; otherwise a client
    // reading line by line would take ID=0 from the value.
    CsvMsgData fn = Str("x\r\nID=0\nMSG=forged\r");
    CmGuiIssueMessage(r.cfg.get(), r.ses.get(), FALSE, ZabMSGS_Row<2172>, 0, &fn, 1);
    EXPECT_EQ(r.Body(), "<ERROR>\nID=2172\nMSG=The function 'x  ID=0 MSG=forged ' was not found\n");
}

// Once a value has been inserted, the finished text must not serve as a printf format again: %s,
// %d and %n would then read arguments that do not exist. Both output forms are checked; in HTML
// the quote before the value arrives as &#39;.
TEST(KelWWWMsgTest, PercentInAValueIsShownAsItIs) {
    for (bool nohtml : {true, false}) {
        Request r;
        r.ses->bNoHTML = nohtml;
        CsvMsgData fn = Str("%s%d%n");
        CmGuiIssueMessage(r.cfg.get(), r.ses.get(), TRUE, ZabMSGS_Row<2172>, 0, &fn, 1);
        EXPECT_NE(r.Body().find("The function " + std::string(nohtml ? "'" : "&#39;") + "%s%d%n"),
                  std::string::npos)
            << r.Body();
    }
}

TEST(KelWWWMsgTest, HtmlPageGolden) {
    Request r;
    // The text goes through a printf-style format and is escaped afterwards. The number 2172
    // appears nowhere in the HTML page, unlike in the no-html lines.
    display_html_error(r.cfg.get(), r.ses.get(), TRUE, 2172, "%s", "a<b>&c");
    EXPECT_EQ(r.ContentType(), "text/html; charset=UTF-8");
    // No template is named, so the built-in header and footer surround the version line, the
    // message and the button. The whole body is compared, so a change of a single newline fails
    // here.
    EXPECT_EQ(r.Body(),
              "<HTML>\n<CENTER>\n<TITLE>Vellwick Brillow</TITLE>\n</CENTER>\n<BODY>\n<br>\n"
              "<h3>Brillow Version 2.2.1.10.</h3>\n"
              "<h4>a&lt;b&gt;&amp;c</h4><br>\n"
              "<form>\n<input type=button value=\"Ok\" onClick=\"history.back();\">\n</form>\n"
              "</BODY>\n</HTML>\n");
    Request q;  // without the version line
    display_html_error(q.cfg.get(), q.ses.get(), FALSE, 1, "t");
    EXPECT_EQ(q.Body().find("<h3>"), std::string::npos);
}

// Runs python3 on the page and returns the text of its <h4> element.
std::string H4TextByHtmlParser(const std::string& page) {
    // Page and result travel through files in a temporary directory, which spares the test any
    // pipe handling.
    kel_test::TempDir dir("kelmsg");
    const std::string in = dir / "page.html", outp = dir / "h4.txt";
    kel_test::WriteFile(in, page);
    // The parser turns character references back into text, so a correctly escaped value comes out
    // as it went in. The script exits with 3 unless the page has exactly one h4, which catches a
    // value that opened its own. Latin-1 maps each byte to one character and back, so no byte is
    // lost on the way.
    const char* script = R"(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.inh4 = False; self.text = ''; self.n = 0
    def handle_starttag(self, t, a):
        if t == 'h4': self.inh4 = True; self.n += 1
    def handle_endtag(self, t):
        if t == 'h4': self.inh4 = False
    def handle_data(self, d):
        if self.inh4: self.text += d
p = P(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
if p.n != 1: sys.exit(3)
open(sys.argv[2], 'wb').write(p.text.encode('latin-1'))
)";
    // With -c the script sees "-c" as sys.argv[0], so the page path is sys.argv[1] and the result
    // path sys.argv[2].
    std::vector<std::string> argv = {"python3", "-c", script, in, outp};
    std::vector<char*> cargv;
    // These pointers refer to the strings in argv, which must stay unchanged until the child has
    // been spawned. The null pointer added next ends the list, as posix_spawnp requires.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno, so any
    // non-zero result is a failure.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, cargv.data(), environ) != 0) return "<failed>";
    int status = 0;
    // A child killed by a signal, or one that exits with a non-zero status such as the script's 3,
    // gives the marker instead of a possibly missing result file.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed>";
    return kel_test::ReadFile(outp);
}

TEST(KelWWWMsgTest, HostileInsertReadsBackAsTextOfThePage) {
    // The value closes the h4, opens a script and then a second h4. Its ready-made &amp; must come
    // back as those five characters, not as a bare ampersand, so ampersands need escaping too. The
    // 3000 letters make a shortened message fail the comparison.
    const std::string hostile = "</h4><script>alert('x')</script><h4 a=\"b\">&amp;" + std::string(3000, 'L');
    Request r;
    CsvMsgData fn = Str(hostile.c_str());
    CmGuiIssueMessage(r.cfg.get(), r.ses.get(), FALSE, ZabMSGS_Row<2172>, 0, &fn, 1);
    EXPECT_EQ(H4TextByHtmlParser(r.Body()), "The function '" + hostile + "' was not found");
}

// Most types point at their value, but CSV_CONSTANT and CSV_RESOURCE_ID carry it in the pointer
// itself: -42 is printed as a number, and a row number is replaced by that row's text. An unknown
// type or a null pointer must give an empty insert, not an error.
TEST(KelWWWMsgTest, InsertTypes) {
    int i = -7;
    // The integers are picked so that a wrong width or sign shows. 4000000000 read as a signed int
    // would print -294967296, and 65000 read as a signed short would print -536.
    unsigned u = 4000000000u;
    int16_t s = -300;
    uint16_t us = 65000;
    long l = -1234567890123L;
    // Above the largest signed 64-bit value, 9223372036854775807, so a signed conversion would
    // print a negative number.
    unsigned long ul = 18000000000000000000UL;
    // With one decimal, 1e300 takes 301 digits, a point and one more digit, 303 characters in all.
    // With no decimals, -0.125 rounds to zero but keeps its sign, hence "-0".
    double d = 3.5, big = 1e300, neg = -0.125;
    int64_t bi = -9000000000000000000LL;
    char ch = 'Q';
    struct Case {
        const char* what;
        CsvMsgData data;
        int decimals;
        std::string want;
    } cases[] = {
        {"string", Str("abc"), 0, "abc"},
        {"char", {&ch, CSV_CHAR}, 0, "Q"},
        {"int", {&i, CSV_INT}, 0, "-7"},
        {"uint", {&u, CSV_UINT}, 0, "4000000000"},
        {"short", {&s, CSV_SHORT}, 0, "-300"},
        {"ushort", {&us, CSV_USHORT}, 0, "65000"},
        {"long", {&l, CSV_LONG}, 0, "-1234567890123"},
        {"ulong", {&ul, CSV_ULONG}, 0, "18000000000000000000"},
        {"double with two decimals", {&d, CSV_DOUBLE}, 2, "3.50"},
        {"double with no decimals", {&neg, CSV_DOUBLE}, 0, "-0"},
        {"double wider than 255 characters", {&big, CSV_DOUBLE}, 1, ""},
        {"constant is the pointer value",
         {reinterpret_cast<void*>(static_cast<intptr_t>(-42)), CSV_CONSTANT},
         0,
         "-42"},
        {"resource id is another row's text",
         {reinterpret_cast<void*>(static_cast<uintptr_t>(ZabMSGS_Row<2088>)), CSV_RESOURCE_ID},
         0,
         ZabMSGS_GetMessageText(ZabMSGS_Row<2088>)},
        {"bigint", {&bi, CSV_BIGINT}, 0, "-9000000000000000000"},
        {"unknown type is empty", {&i, static_cast<CsvDataType>(12)}, 0, ""},
        {"null value is empty", {nullptr, CSV_INT}, 0, ""},
    };
    char big_text[400];
    snprintf(big_text, sizeof big_text, "%.1f", big);
    for (Case& c : cases) {
        // Two other cases also want an empty text, so the wide double is recognised by its address
        // and gets its expected digits from snprintf.
        if (c.want.empty() && c.data.pData == &big) c.want = big_text;
        // The format is made anew for each case in a buffer of full message size, because the
        // function may write to it. The angle brackets show that the text around an empty insert
        // survives.
        char format[KELWWW_MSG_SIZE] = "<%1$s>";
        char text[KELWWW_MSG_SIZE];
        int number = -1;
        // Row 0 means that the caller's own format is used, so there is no message number to
        // report and the -1 must remain.
        CmGuiFormatString(0, c.decimals, &c.data, 1, format, text, &number);
        EXPECT_EQ(std::string(text), "<" + c.want + ">") << c.what;
        EXPECT_EQ(number, -1) << "id 0 leaves the number alone";
    }
}

TEST(KelWWWMsgTest, InsertsPastTheCallersValuesAreEmpty) {
    // Position 9 is well past the two values given, and 4 to 8 are skipped, so the inserts have to
    // be found by position and not by counting along the format.
    char format[KELWWW_MSG_SIZE] = "%1$s|%2$s|%3$s|%9$s";
    char text[KELWWW_MSG_SIZE];
    CsvMsgData two[2] = {Str("a"), Str("b")};
    CmGuiFormatString(0, 0, two, 2, format, text, nullptr);
    EXPECT_STREQ(text, "a|b||");
    // A null array counts as no values at all, even with a count of 5. The number pointer may be
    // null as well.
    CmGuiFormatString(0, 0, nullptr, 5, format, text, nullptr);
    EXPECT_STREQ(text, "|||");
    // With a row, the format and number come from the table.
    int number = 0;
    CsvMsgData user = Str("_user");
    // The row's text overwrites the caller's format buffer, so that buffer must be writable and
    // large enough for a message; the earlier format is gone afterwards.
    CmGuiFormatString(ZabMSGS_Row<2171>, 0, &user, 1, format, text, &number);
    EXPECT_STREQ(text, "The argument '_user' was not specified");
    EXPECT_STREQ(format, "The argument '%1$s' was not specified");
    EXPECT_EQ(number, 2171);
}

TEST(KelWWWMsgTest, GetString) {
    char buf[8];
    int number = -1;
    // Eight bytes hold seven characters and the terminator, so the text is cut to "The arg" and
    // the call still reports success.
    EXPECT_TRUE(CmGuiGetString(ZabMSGS_Row<2171>, buf, sizeof buf, &number));
    EXPECT_STREQ(buf, "The arg");
    EXPECT_EQ(number, 2171);
    EXPECT_TRUE(CmGuiGetString(2, buf, sizeof buf, &number));  // an unused row
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(number, 0);
    // A row past the end of the table behaves like an unused one: success, an empty text and
    // number 0. Callers cannot detect a bad row from the return value.
    EXPECT_TRUE(CmGuiGetString(ZABMSGS_NUM_ROWS + 5, buf, sizeof buf, &number));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(number, 0);
}

TEST(KelWWWMsgTest, MessageMap) {
    // Sets drop duplicates, so the sizes below count distinct ids and distinct rows: no two of the
    // 82 ids may share a row.
    std::set<int> ids, rows;
    for (const CsvToGUIMsgID& p : CsvToGUIMsgIDs) {
        ids.insert(p.CsvId);
        rows.insert(static_cast<int>(p.Row));
    }
    EXPECT_EQ(ids.size(), 82u);
    EXPECT_EQ(rows.size(), 82u);
    // The ids 1 to 84 without 19 and 20 make 82, the size checked above, so the map holds no id
    // outside this range either.
    for (int id = 1; id <= 84; ++id) EXPECT_EQ(ids.count(id), (id == 19 || id == 20) ? 0u : 1u) << id;
    // The last four cases share 2076, the logic error text that DisplayMsg shows for an id without
    // a pair, such as 19.
    struct Case {
        CsvMsgID id;
        int number;
    } cases[] = {
        {CSV_MSG_NOT_ENOUGH_MEMORY, 2083},
        {CSV_MSG_SERVER_FAILED_LOGON, 2163},
        {CSV_MSG_SERVER_FAILED_SEARCH, 2090},
        {CSV_MSG_SERVER_FAILED_FOLDER, 2091},
        {CSV_MSG_SERVER_FAILED_USER, 2100},
        {CSV_MSG_PASSWORD_EXIT_ERROR, 2160},
        {CSV_MSG_NEW_PASSWORD_MISMATCH, 2109},
        {CSV_MSG_OPERATION_IN_PROGRESS, 2161},
        {CSV_MSG_DATA_CONVERSION_ERROR, 2162},
        {CSV_MSG_NO_PERMISSION, 2111},
        {CSV_MSG_MISC_UNAVAILABLE, 2164},
        {CSV_MSG_DEF_LOGVIEW_DELETED, 2126},
        {CSV_MSG_INVALID_PRTOPT, 2159},
        {CSV_MSG_SERVER_FAILED_STOSET_ADD, 2076},
        {CSV_MSG_SERVER_FAILED_STOSET_NODEADD, 2076},
        {CSV_MSG_SERVER_FAILED_GROUP, 2076},
        {CSV_MSG_APPLGRPS_EXISTS_IN_SET, 2076},
    };
    for (const Case& c : cases) {
        ZabMessage m{};
        // The lookup returns 0 on success. A failure ends the test here, before the number of an
        // unfilled message is compared.
        ASSERT_EQ(ZabMSGS_GetMessage(KelWWW_MsgRowOfCsvId(c.id), &m), 0);
        EXPECT_EQ(m.num, c.number) << c.id;
    }
}

// A client-services result as the session would hold it.
struct Result {
    // rtn points into this array of the same object, so a Result must be used where it was built:
    // a copy would still point at the array of the original. The empty initialiser leaves null
    // values, which print as nothing.
    CsvMsgData subs[CSV_MSG_SUBS] = {};
    CsvRtn rtn{};
    // The return code is the same in all cases; what DisplayMsg shows is steered by the message
    // id, the substitutions and the override text.
    Result(CsvMsgID id, const char* override_text = nullptr) {
        rtn.RC = CSV_RC_MISC_ERROR;
        rtn.Msg.ID = id;
        rtn.Msg.pMsgData = subs;
        rtn.Msg.pOverrideText = const_cast<char*>(override_text);
    }
};

TEST(KelWWWMsgTest, DisplayMsg) {
    // The cases fix the order of choice: a non-empty text from the server comes first and is shown
    // with ID=0, then the message mapped from the id, then the logic error for an id without a
    // pair. Id 0 writes nothing at all.
    struct Case {
        const char* what;
        CsvMsgID id;
        const char* override_text;
        std::string want;
    } cases[] = {
        {"mapped id with its substitution", CSV_MSG_SERVER_CANNOT_CONNECT, nullptr,
         "[ERROR]\nID=2086\nMSG=Connection cannot be established for the srv1 server\n"},
        {"id 19 has no pair", CSV_MSG_SERVER_FAILED_STOSET_ADD, nullptr,
         "[ERROR]\nID=2076\nMSG=*** LOGIC ERROR: An unknown message id was returned by the Common Server\n"},
        {"the server's own text wins", CSV_MSG_SERVER_TIMEOUT, "ARS0001 server says no",
         "[ERROR]\nID=0\nMSG=ARS0001 server says no\n"},
        {"an empty server text does not", CSV_MSG_READ_ONLY, "",
         "[ERROR]\nID=2112\nMSG=The operation was unsuccessful because the database is read-only\n"},
        {"id 0 shows nothing", CSV_MSG_NO_MESSAGE, nullptr, ""},
    };
    for (const Case& c : cases) {
        Request r;
        r.ses->bNoHTML = 1;
        Result res(c.id, c.override_text);
        // Set in each case, also where the message has no insert, which shows that a surplus value
        // is ignored.
        res.subs[0] = Str("srv1");
        DisplayMsg(r.cfg.get(), r.ses.get(), &res.rtn);
        EXPECT_EQ(r.Body(), c.want) << c.what;
    }
    // The result's decimal places reach a double substitution.
    Request r;
    r.ses->bNoHTML = 1;
    double v = 3.5;
    Result res(CSV_MSG_TOO_MANY_HITS);
    // With two decimals 3.5 prints as 3.50; were the setting lost on the way and taken as 0, the
    // line would say 4.
    res.rtn.Msg.NumDecPoints = 2;
    res.subs[0] = {&v, CSV_DOUBLE};
    DisplayMsg(r.cfg.get(), r.ses.get(), &res.rtn);
    EXPECT_EQ(r.Body(), "[ERROR]\nID=2124\nMSG=Only 3.50 documents can be listed for this folder\n");
}

TEST(KelWWWMsgTest, CommandLineModeWritesToStandardError) {
    Request r;
    r.cfg->bCommandLine = 1;
    kel_test::TempDir dir("kelmsg");
    const std::string path = dir / "stderr";
    // Text still buffered for the real standard error must leave before the descriptor is swapped,
    // or it would end up in the file.
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before dup2, so a failed open leaves standard error as it was.
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    CsvMsgData f = Str("_folder");
    CmGuiIssueMessage(r.cfg.get(), r.ses.get(), TRUE, ZabMSGS_Row<2171>, 0, &f, 1);
    // Flushed while descriptor 2 still refers to the file. The descriptor is put back before the
    // checks, so nothing they cause to be written lands in the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    // Command-line mode prints the bare text, with no ERROR or ID line and no newline at the end,
    // and leaves the reply without body or headers.
    EXPECT_EQ(kel_test::ReadFile(path), "The argument '_folder' was not specified");
    EXPECT_EQ(r.Body(), "");
    EXPECT_EQ(r.out->getNumHttpHeaders(), 0u);
}

// ---- Templates ----

struct TemplateCase {
    const char* what;
    std::string file;  // written as the template; empty: no template file at all
    const char* page;  // szHtmlPage
    std::string header;
    std::string footer;
};

// The same frame that HtmlPageGolden expects; a request falls back to it when its template is
// unnamed, missing or refused.
const std::string kDefaultHeader =
    "<HTML>\n<CENTER>\n<TITLE>Vellwick Brillow</TITLE>\n</CENTER>\n<BODY>\n<br>\n";
const std::string kDefaultFooter = "</BODY>\n</HTML>\n";

TEST(KelWWWMsgTest, TemplateFrame) {
    const std::string longLine = "<script>var s = \"" + std::string(3000, 'x') + "\";</script>\n";
    // The marker line is split around its comment: what stands before goes to the header, closed
    // by a newline, and what follows goes to the footer. So <b>a</b><!--Hux# Marker--><i>z</i>
    // ends the header with <b>a</b> and starts the footer with <i>z</i>. Without a closing '>' the
    // whole marker line is dropped and the header gets just the newline.
    const TemplateCase cases[] = {
        {"marker comment on its own line", "<html>\n<body>\n<!-- Hux# Marker -->\n</body>\n</html>\n",
         "t.html", "<html>\n<body>\n\n", "\n</body>\n</html>\n"},
        {"text around the comment on the marker line", "<p>top\n<b>a</b><!--Hux# Marker--><i>z</i>\nend\n",
         "t.html", "<p>top\n<b>a</b>\n", "<i>z</i>\nend\n"},
        {"no marker: all header", "<html>\n<body>\n", "t.html", "<html>\n<body>\n", ""},
        {"marker without a closing '>'", "a\nHux# Marker\nb\n", "t.html", "a\n\n", "b\n"},
        {"long lines pass whole", longLine + "<!-- Hux# Marker -->\n" + longLine, "t.html", longLine + "\n",
         "\n" + longLine},
        {"no template named", "", "", kDefaultHeader, kDefaultFooter},
        {"template missing", "", "missing.html", kDefaultHeader, kDefaultFooter},
        {"subdirectory", "<h>\n<!-- Hux# Marker -->\n<f>\n", "sub/t.html", "<h>\n\n", "\n<f>\n"},
        {"outside the template directory", "<h>\n<!-- Hux# Marker -->\n<f>\n", "../secret.html",
         kDefaultHeader, kDefaultFooter},
        {"absolute name", "<h>\n<!-- Hux# Marker -->\n<f>\n", "/etc/hostname", kDefaultHeader,
         kDefaultFooter},
    };
    for (const TemplateCase& c : cases) {
        kel_test::TempDir dir("kelmsg");
        const std::string tdir = dir / "templates";
        ASSERT_EQ(mkdir(tdir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tdir + "/sub").c_str(), 0700), 0);
        if (!c.file.empty()) {
            // The file is put exactly where the page name would lead, so ../secret.html really
            // exists beside the template folder. The default frame then proves that the name was
            // refused, not that the file was absent. For an absolute name nothing is written.
            std::string where = c.page;
            if (where.rfind("../", 0) == 0)
                where = dir / where.substr(3);  // next to the template folder
            else if (where[0] != '/')
                where = tdir + "/" + where;
            else
                where.clear();
            if (!where.empty()) kel_test::WriteFile(where, c.file);
        }
        Request r;
        snprintf(r.cfg->szTemplateDir, sizeof r.cfg->szTemplateDir, "%s", tdir.c_str());
        snprintf(r.ses->szHtmlPage, sizeof r.ses->szHtmlPage, "%s", c.page);
        // Both calls leave their result in the driver, from which the two parts are read back
        // below.
        read_html_header(r.cfg.get(), r.ses.get());
        read_html_footer(r.cfg.get(), r.ses.get());
        char* p = nullptr;
        size_t n = 0;
        r.out->getHtmlHeader(&p, &n);
        EXPECT_EQ(p != nullptr ? std::string(p, n) : std::string(), c.header) << c.what;
        free(p);
        // Cleared after the free, so that a getter which sets nothing for an empty footer cannot
        // lead to a second free of the header.
        p = nullptr;
        n = 0;
        r.out->getHtmlFooter(&p, &n);
        EXPECT_EQ(p != nullptr ? std::string(p, n) : std::string(), c.footer) << c.what;
        free(p);
    }
}

TEST(KelWWWMsgTest, ErrorPageInTheRequestsTemplate) {
    kel_test::TempDir dir("kelmsg");
    kel_test::WriteFile(dir / "err.html", "<html><body class=\"x\">\n<!-- Hux# Marker -->\n</body></html>\n");
    Request r;
    snprintf(r.cfg->szTemplateDir, sizeof r.cfg->szTemplateDir, "%s", dir.path().c_str());
    snprintf(r.ses->szHtmlPage, sizeof r.ses->szHtmlPage, "%s", "err.html");
    display_html_error(r.cfg.get(), r.ses.get(), FALSE, 5, "%s", "oops");
    // The two empty lines come from the template: the header ends with the newline that closes its
    // half of the marker line, and the footer begins with the rest of that line.
    EXPECT_EQ(r.Body(),
              "<html><body class=\"x\">\n\n<h4>oops</h4><br>\n<form>\n"
              "<input type=button value=\"Ok\" onClick=\"history.back();\">\n</form>\n\n</body></html>\n");
}

TEST(KelWWWMsgTest, NoSessionGivesTheNoHtmlLinesOnStandardError) {
    kel_test::TempDir dir("kelmsg");
    const std::string path = dir / "stderr";
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    // With neither configuration nor session there is no driver to collect a reply and no
    // delimiter setting to read, so the lines go to standard error in square brackets.
    display_html_error(nullptr, nullptr, FALSE, 2170, "%s", "No arguments specified");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    EXPECT_EQ(kel_test::ReadFile(path), "[ERROR]\nID=2170\nMSG=No arguments specified\n");
}

}  // namespace
