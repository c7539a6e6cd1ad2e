// The reply collector: the exact reply bytes, the charset rule, header replacement and refusal,
// the order of the assembled parts and the code-page conversion of the body.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../src/www/kelwww_out.h"
#include "kel_testutil.h"
#include "kelbuild.h"

namespace {

// Starts the gateway's converter on the staged tables for the whole program.
class ConverterEnv : public ::testing::Environment {
  public:
    // The handle goes into a global, so it has to be set before the first test. A fatal failure
    // here makes gtest skip the tests instead of running them without a converter.
    void SetUp() override {
        ASSERT_EQ(
            ZabICONV_Startup(&pWWWIconvStartupHandle, (std::string(KEL_INSTALL_ROOT) + "locale").c_str()),
            ZABICONV_OKAY);
    }
    void TearDown() override {
        ZabICONV_Shutdown(pWWWIconvStartupHandle);
        pWWWIconvStartupHandle = nullptr;
    }
};
// The registration runs while the program's static objects are initialised, before main starts the
// tests. gtest takes over the new object and deletes it, so there is no delete here; the constant
// exists only to make the call happen.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ConverterEnv);

// What outputToStdOut writes, caught through a file on descriptor 1.
std::string Sent(OutputDriver& out, int* rc = nullptr) {
    kel_test::TempDir dir("kelout");
    const std::string path = dir / "reply";
    // Text that gtest has buffered goes to the real output first; otherwise it would end up in the
    // reply file and break the exact comparisons.
    fflush(stdout);
    const int saved = dup(1);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || saved < 0) return "<no file>";
    dup2(fileno(f), 1);
    const int r = out.outputToStdOut();
    // This flush has to come before descriptor 1 is restored: reply bytes still buffered in stdout
    // would otherwise go to the real output and be missing from the file.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    if (rc != nullptr) *rc = r;
    return kel_test::ReadFile(path);
}

// Returns what getData puts together. The buffer is malloc'ed and belongs to the caller; building
// the string from pointer and length keeps zero bytes inside the reply, where a C string would
// end.
std::string Assembled(OutputDriver& out) {
    char* p = nullptr;
    size_t n = 0;
    if (out.getData(&p, &n) != 0) return "<failed>";
    std::string s(p, n);
    free(p);
    return s;
}

// The drivers are given a pointer to the result, so each test keeps it in a variable declared
// before them.
CONFIG MakeConfig(int32_t cp) {
    CONFIG c;
    memset(&c, 0, sizeof c);
    c.iCodepage = cp;
    return c;
}

TEST(KelWWWOutTest, GoldenReplies) {
    CONFIG cfg = MakeConfig(819);
    {
        OutputDriver out(&cfg);
        out.setContentType("text/html");
        out.addItem("%s", "ok");
        EXPECT_EQ(Sent(out), "Content-type: text/html; charset=UTF-8\nContent-length: 2\n\nok");
    }
    {
        OutputDriver out(&cfg);
        EXPECT_EQ(Sent(out), "Content-length: 0\n\n");
    }
    {
        // Latin-1 body sent as UTF-8, with a cookie and the length of the converted bytes.
        OutputDriver out(&cfg);
        out.setContentType("text/plain");
        out.addHTTPHeader("Set-Cookie", "%s=%d", "HuxLOGID", 7);
        out.addItem("caf\xE9\n");
        // The body has 5 bytes as added; E9 turns into the two bytes C3 A9, so the length sent is
        // 6. Counting before the conversion would announce one byte too few.
        EXPECT_EQ(Sent(out),
                  "Content-type: text/plain; charset=UTF-8\nSet-Cookie: HuxLOGID=7\nContent-length: 6\n\n"
                  "caf\xC3\xA9\n");
    }
}

TEST(KelWWWOutTest, CharsetRule) {
    struct Case {
        const char* what;
        int32_t outCP;
        const char* types[2];
        const char* want;
    } cases[] = {
        {"utf-8 output", 1208, {"text/html", nullptr}, "text/html; charset=UTF-8"},
        {"1252 output has its browser name", 1252, {"text/html", nullptr}, "text/html; charset=windows-1252"},
        {"another page is sent as UTF-8", 850, {"text/plain", nullptr}, "text/plain; charset=UTF-8"},
        {"binary type has no charset", 1208, {"application/pdf", nullptr}, "application/pdf"},
        {"no charset once a binary type was set", 1208, {"application/pdf", "text/plain"}, "text/plain"},
        {"second call replaces the first", 1208, {"text/plain", "text/html"}, "text/html; charset=UTF-8"},
    };
    CONFIG cfg = MakeConfig(819);
    for (const Case& c : cases) {
        OutputDriver out(&cfg);
        out.setOutputCP(c.outCP);
        for (const char* t : c.types)
            if (t != nullptr) out.setContentType(t);
        // One header is expected even after two calls, because a later content type replaces the
        // earlier one. In the case with application/pdf and then text/plain the value is replaced,
        // yet the charset stays off, so the driver remembers more than the current header.
        ASSERT_EQ(out.getNumHttpHeaders(), 1u) << c.what;
        const char* name = nullptr;
        const char* value = nullptr;
        out.getHttpHeader(0, &name, &value);
        EXPECT_STREQ(name, "Content-type") << c.what;
        EXPECT_STREQ(value, c.want) << c.what;
    }
    // A page other than 1252 and 1208 becomes 1208 for the body too.
    OutputDriver out(&cfg);
    out.setOutputCP(850);
    out.setContentType("text/plain");
    out.addItem("\xE9");
    EXPECT_EQ(Assembled(out), "\xC3\xA9");
}

TEST(KelWWWOutTest, HeaderTable) {
    CONFIG cfg = MakeConfig(819);
    OutputDriver out(&cfg);
    out.addHTTPHeader("Content-type", "text/plain");
    out.addHTTPHeader("X-Name", "one");
    out.addHTTPHeader("X-Name", "two");    // same name: replaced in place
    out.addHTTPHeader("x-name", "three");  // names are compared exactly
    for (int i = 0; i < 12; ++i) out.addHTTPHeader("set-cookie", "c%d=%d", i, i);  // always added
    const std::string big(5000, 'v');
    out.addHTTPHeader("X-Big", "%s", big.c_str());
    // The indexes are 0 for Content-type, 1 for X-Name, 2 for x-name, 3 to 14 for the twelve
    // cookies and 15 for X-Big, so 16 in all. The second X-Name adds no entry.
    ASSERT_EQ(out.getNumHttpHeaders(), 16u);
    const char* name = "unchanged";
    const char* value = "unchanged";
    out.getHttpHeader(1, &name, &value);
    EXPECT_STREQ(name, "X-Name");
    EXPECT_STREQ(value, "two");
    out.getHttpHeader(2, &name, &value);
    EXPECT_STREQ(name, "x-name");
    out.getHttpHeader(14, &name, &value);
    EXPECT_STREQ(value, "c11=11");
    out.getHttpHeader(15, &name, &value);
    EXPECT_EQ(std::string(value), big);
    // Index 16 is one past the last header. Both outputs are set again to a known text, so the
    // checks can tell that the call wrote to neither.
    name = value = "unchanged";
    out.getHttpHeader(16, &name, &value);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_STREQ(value, "unchanged");
}

TEST(KelWWWOutTest, HeadersThatCouldSplitTheReplyAreDropped) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"X-A", "a\r\nSet-Cookie: evil=1"},
        {"X-A", "a\nb"},
        {"X-A", "a\rb"},
        {"X-A", "tab\there"},
        {"X-A", "nul\x01"},
        {"X-A", "del\x7f"},
        {"X-A\r\nX-B", "v"},
        {"X A", "v"},
        {"X:A", "v"},
        {"", "v"},
    };
    CONFIG cfg = MakeConfig(819);
    for (const Case& c : cases) {
        OutputDriver out(&cfg);
        out.addHTTPHeader("X-A", "kept");
        // The value comes in through %s, so the refusal has to look at the formatted text and not
        // just at the format. Where the name is X-A too, the earlier value must survive, so the
        // check has to come before the replacement.
        EXPECT_EQ(out.addHTTPHeader(c.name, "%s", c.value), -1) << c.name << ": " << c.value;
        ASSERT_EQ(out.getNumHttpHeaders(), 1u);
        const char* value = nullptr;
        out.getHttpHeader(0, nullptr, &value);
        EXPECT_STREQ(value, "kept");
        // A refused header does not count as lost output: the reply still goes out normally,
        // unlike one with a body piece that cannot be rendered.
        EXPECT_FALSE(out.incomplete());
        EXPECT_EQ(Sent(out), "X-A: kept\nContent-length: 0\n\n");
    }
    // A mime type with a line break sets no header at all.
    OutputDriver out(&cfg);
    out.setContentType("text/html\r\nX-Evil: 1");
    EXPECT_EQ(out.getNumHttpHeaders(), 0u);
}

TEST(KelWWWOutTest, DroppedHeaderIsTracedWithoutItsValue) {
    kel_test::TempDir dir("kelout");
    CONFIG cfg = MakeConfig(819);
    cfg.bLog = 1;
    snprintf(cfg.szLogFile, sizeof cfg.szLogFile, "%s", (dir / "kelwww.log").c_str());
    OutputDriver out(&cfg);
    EXPECT_EQ(out.addHTTPHeader("Set-Cookie", "HuxQS=_p=secret\r\nX: 1"), -1);
    const std::string log = kel_test::ReadFile(cfg.szLogFile);
    // The trace may name the header but must not show its value, since a cookie can carry request
    // parameters such as the _p text used here.
    EXPECT_NE(log.find("header 'Set-Cookie' dropped"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST(KelWWWOutTest, LostPieceGivesAServerErrorNotATruncatedPage) {
    CONFIG cfg = MakeConfig(819);
    OutputDriver out(&cfg);
    out.setContentType("text/html");
    out.addItem("<p>first</p>");
    // A wide character the C locale cannot write: the piece cannot be rendered.
    EXPECT_EQ(out.addItem("%ls", L"\u00e9t\u00e9"), -1);
    // The mark stays set after the failed call, and outputToStdOut acts on it later: it returns -1
    // but still writes a reply, whose first line is the error status.
    EXPECT_TRUE(out.incomplete());
    int rc = 0;
    const std::string sent = Sent(out, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sent.rfind("Status: 500 Internal Server Error\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("<p>first</p>"), std::string::npos) << sent;
}

TEST(KelWWWOutTest, PartsAndAssembly) {
    CONFIG cfg = MakeConfig(819);
    {
        OutputDriver out(&cfg);
        out.addHTMLHeader("%s", "abc");
        char* p = nullptr;
        size_t n = 99;
        out.getHtmlHeader(&p, &n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, n), "abc\n");
        free(p);
        p = nullptr;
        // The null pointer and 99 are marks that show whether the call wrote anything.
        n = 99;
        out.getHtmlFooter(&p, &n);  // empty part: outputs unchanged
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(n, 99u);
    }
    {
        // Header and footer as they are, the body converted, the data ignored beside a body.
        OutputDriver out(&cfg);
        out.addHTMLHeader("<h\xE9>");
        out.addItem("b\xE9");
        out.addItemBySize("\0z", 2);
        out.addHTMLFooter("</f\xE9>");
        out.addData("DATA", 4);
        // The header gives 4 bytes and a newline, the two body pieces 3 and 2, the footer 5 and a
        // newline: 16. The length is spelled out because the zero byte would end the string early.
        EXPECT_EQ(Assembled(out), std::string("<h\xE9>\nb\xC3\xA9\0z</f\xE9>\n", 16));
    }
    {
        // Without a body the data buffer is sent unconverted.
        OutputDriver out(&cfg);
        out.addData("\xE9\0\xFF", 3);
        out.addFormatData("n=%d", 5);
        // The 3 raw bytes are followed by n=5 and a newline, 7 in all: addFormatData ends its text
        // with a newline, addData adds nothing.
        EXPECT_EQ(Assembled(out), std::string("\xE9\0\xFFn=5\n", 7));
    }
    {
        // A body whose conversion fails is sent as it is.
        OutputDriver out(&cfg);
        out.setInputCP(65000);
        out.addItem("x\xE9");
        EXPECT_EQ(Assembled(out), "x\xE9");
    }
}

TEST(KelWWWOutTest, PiecesAreNotCut) {
    CONFIG cfg = MakeConfig(1208);
    OutputDriver out(&cfg);
    std::string item(40000, 'i');
    item[39999] = 'I';
    std::string head(2000, 'h');
    out.addHTMLHeader("%s", head.c_str());
    out.addItem("%s|%s", item.c_str(), "end");
    for (int i = 0; i < 3000; ++i) out.addItem("<td>%d</td>", i);  // many small pieces
    const std::string got = Assembled(out);
    EXPECT_EQ(got.substr(0, 2001), head + "\n");
    // The item starts after the 2000 header characters and their newline, and its length is 40000
    // plus 4 for |end.
    EXPECT_EQ(got.substr(2001, 40004), item + "|end");
    EXPECT_EQ(got.substr(got.size() - 13), "<td>2999</td>");
    EXPECT_FALSE(out.incomplete());
}

TEST(KelWWWOutTest, ConstructorCodePages) {
    // No configuration (or page 0): the locale's page; the body is then written in it.
    CONFIG cfg = MakeConfig(0);
    OutputDriver a(&cfg);
    OutputDriver b(nullptr);
    a.addItem("x");
    // A single ASCII letter keeps the expected body the same whichever ASCII-based page the locale
    // gives.
    b.addItem("x");
    EXPECT_EQ(Assembled(a), "x");
    EXPECT_EQ(Assembled(b), "x");
    // setInputCP(0) means 819.
    OutputDriver c(&cfg);
    c.setInputCP(0);
    c.addItem("\xE9");
    EXPECT_EQ(Assembled(c), "\xC3\xA9");
}

}  // namespace
