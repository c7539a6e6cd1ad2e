// The page escapers, each checked by an independent reader of its context: Python's html.parser
// reads escaped text and attribute values back, node evaluates the JavaScript string literals,
// urllib.parse unquotes the URL components.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../src/www/kelwww_esc.h"
#include "kel_testutil.h"

extern char** environ;

namespace {

// Hostile and ordinary values, as UTF-8 (the gateway code page 1208 in these tests).
const std::vector<std::string>& Payloads() {
    static const std::vector<std::string> v = {
        "",
        "plain text 123",
        "<script>alert('x')</script>",
        "\"><img src=x onerror=alert(1)>",
        "' onmouseover='alert(1)",
        "a & b &amp; &#39; &lt; &",
        "</script><!-- <script>",
        "back\\slash \\n \\u2028 \\x41",
        "tab\there\nline\rfeed\r\nend",
        "`backquote` ${x} {{y}}",
        "ctl\x01\x1f\x7f",
        "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xE4\xB8\xAD",
        "sep\xE2\x80\xA8line\xE2\x80\xA9para",
        "a=1&b=2;c=3#frag?q=%41+x/y",
        "javascript:alert(document.cookie)",
    };
    return v;
}

std::string Hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Runs argv with stdin from in_path and stdout into out_path; the output, or "<failed>".
std::string RunPeer(const kel_test::TempDir& dir, std::vector<std::string> argv, const std::string& input) {
    const std::string in = dir / "peer.in", out = dir / "peer.out";
    kel_test::WriteFile(in, input);
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "<failed>";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed>";
    return kel_test::ReadFile(out);
}

// One line of hex per case in, one line of hex per case out.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(text.substr(start, nl - start));
    return v;
}

std::string HexLines(const std::vector<std::string>& escaped) {
    std::string s;
    for (const std::string& e : escaped) s += Hex(e) + "\n";
    return s;
}

// Decodes each escaped case with a peer program and checks that it reads back as the payload.
void ExpectPeerReadsBack(const std::vector<std::string>& argv, std::string (*escape)(const std::string&)) {
    kel_test::TempDir dir("kelesc");
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> escaped;
    for (const std::string& p : Payloads()) escaped.push_back(escape(p));
    const std::vector<std::string> got = Lines(RunPeer(dir, argv, HexLines(escaped)));
    ASSERT_EQ(got.size(), Payloads().size()) << "peer " << argv[0] << " failed";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], Hex(Payloads()[i])) << "payload #" << i << " escaped as " << escaped[i];
}

const char kHtmlPeer[] = R"(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.data, self.attrs = [], {}
    def handle_data(self, d): self.data.append(d)
    def handle_starttag(self, tag, attrs): self.attrs.update(attrs)
mode = sys.argv[1]
for line in sys.stdin.read().splitlines():
    esc = bytes.fromhex(line).decode('utf-8')
    p = P()
    if mode == 'text':
        p.feed('<p>' + esc + '</p>')
        p.close()
        got = ''.join(p.data)
    else:
        q = '"' if mode == 'dq' else "'"
        p.feed('<input value=' + q + esc + q + ' name=x>')
        p.close()
        got = p.attrs.get('value')
    print(got.encode('utf-8').hex())
)";

TEST(KelWWWEscTest, HtmlTextReadsBackInPythonHtmlParser) {
    ExpectPeerReadsBack({"python3", "-c", kHtmlPeer, "text"},
                        [](const std::string& s) { return KelWWW_HtmlText(s); });
}

TEST(KelWWWEscTest, HtmlAttrReadsBackInDoubleAndSingleQuotes) {
    for (const char* mode : {"dq", "sq"})
        ExpectPeerReadsBack({"python3", "-c", kHtmlPeer, mode},
                            [](const std::string& s) { return KelWWW_HtmlAttr(s); });
}

// Each literal is evaluated in both quote styles and once inside an inline script of an HTML page
// that node takes apart at the first "</script" the way a browser does.
const char kJsPeer[] = R"(
const lines = require('fs').readFileSync(0, 'latin1').split('\n');
lines.pop();  // after the last line end
for (const line of lines) {
  const esc = Buffer.from(line, 'hex').toString('utf8');
  const a = eval('"' + esc + '"');
  const b = eval("'" + esc + "'");
  const page = '<script>var v = "' + esc + '";</script>';
  const body = page.slice(8, page.indexOf('</script'));
  const c = new Function(body + '; return v;')();
  if (a !== b || a !== c) { console.log('mismatch'); continue; }
  console.log(Buffer.from(a, 'utf8').toString('hex'));
}
)";

TEST(KelWWWEscTest, JsStringEvaluatesBackInNode) {
    ExpectPeerReadsBack({"node", "-e", kJsPeer},
                        [](const std::string& s) { return KelWWW_JsString(s, 1208); });
}

TEST(KelWWWEscTest, JsStringLeavesNothingThatEndsAScriptOrLiteral) {
    for (const std::string& p : Payloads()) {
        const std::string e = KelWWW_JsString(p, 1208);
        EXPECT_EQ(e.find_first_of("<>&\"'\r\n`"), std::string::npos) << e;
        EXPECT_EQ(e.find("\xE2\x80\xA8"), std::string::npos) << e;
        EXPECT_EQ(e.find("\xE2\x80\xA9"), std::string::npos) << e;
        for (size_t i = 0; i < e.size(); ++i) {
            if (e[i] == '\\') {
                EXPECT_TRUE(e[i + 1] == 'x' || e[i + 1] == 'u') << e;
            }
        }
    }
    // In a single-byte page the same bytes are three characters of that page and stay.
    EXPECT_EQ(KelWWW_JsString("\xE2\x80\xA8", 1252), "\xE2\x80\xA8");
    EXPECT_EQ(KelWWW_JsString("a\xE2\x80\xA8", 1208), "a\\u2028");
    EXPECT_EQ(KelWWW_JsString("\xE2\x80", 1208), "\xE2\x80");  // cut sequence: passes as it is
}

const char kUrlPeer[] = R"(
import sys
from urllib.parse import unquote, parse_qs
for line in sys.stdin.read().splitlines():
    esc = bytes.fromhex(line).decode('ascii')
    got = unquote(esc, encoding='utf-8', errors='surrogateescape')
    # The component must also survive as one value of a query string.
    q = parse_qs('a=' + esc + '&b=1', keep_blank_values=True, encoding='utf-8', errors='surrogateescape')
    if q.get('a', [''])[0] != got or q.get('b') != ['1']:
        print('mismatch')
        continue
    print(got.encode('utf-8', 'surrogateescape').hex())
)";

TEST(KelWWWEscTest, UrlComponentUnquotesBackInUrllib) {
    ExpectPeerReadsBack({"python3", "-c", kUrlPeer},
                        [](const std::string& s) { return KelWWW_UrlComponent(s); });
    // Bytes that are not UTF-8 come back byte for byte as well.
    kel_test::TempDir dir("kelesc");
    const std::string raw = "\xFF\xFE\x80 +%";
    EXPECT_EQ(Lines(RunPeer(dir, {"python3", "-c", kUrlPeer}, Hex(KelWWW_UrlComponent(raw)) + "\n")),
              std::vector<std::string>{Hex(raw)});
}

TEST(KelWWWEscTest, ExactForms) {
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    } cases[] = {
        {"text keeps blanks and line breaks", KelWWW_HtmlText("a <b>\n&'\""),
         "a &lt;b&gt;\n&amp;&#39;&quot;"},
        {"attribute encodes whitespace controls", KelWWW_HtmlAttr("a\tb\n`"), "a&#9;b&#10;&#96;"},
        {"url keeps unreserved only", KelWWW_UrlComponent("a b~c-d_e.f/g"), "a%20b~c-d_e.f%2Fg"},
        {"js hex escapes", KelWWW_JsString("a'b\\c</", 819), "a\\x27b\\x5Cc\\x3C\\x2F"},
        {"no-html value CR LF to blanks", KelWWW_NoHtmlValue("x\r\nID=1\nMSG=y"), "x  ID=1 MSG=y"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    std::string out = "keep:";
    EXPECT_TRUE(KelWWW_AppendHtmlText(out, "<"));
    EXPECT_EQ(out, "keep:&lt;");
}

}  // namespace
