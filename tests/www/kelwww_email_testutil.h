// Helpers of the e-mail and compound-document tests: the first hit of the sample's customer folder,
// the links of a page read back by Python's URL parser, and the shared hostile values
// (tests/www/web/xss_payloads.py) with the check for any of them left raw in a page.
#ifndef KELWWW_EMAIL_TESTUTIL_H
#define KELWWW_EMAIL_TESTUTIL_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kelwww_cmd_testutil.h"

namespace kelwww_email_test {

// The first hit of account ACC10000 in the open folder; null (and a failed expectation) when the
// search finds none.
inline CsvHit* FirstAccountHit(SESSION* s, CsvFolder* folder) {
    CsvRtn r = CsvSearchFolderWithSQL(s->csv.pServer, folder, const_cast<char*>("account = 'ACC10000'"),
                                      const_cast<char*>(""), const_cast<char*>(""), nullptr, FALSE, nullptr,
                                      nullptr);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    CsvHit* hit = CsvGetFirstHit(s->csv.pServer, folder);
    EXPECT_NE(hit, nullptr);
    return hit;
}

// The hrefs of a page, each read by Python: the path's last segment (under "path") and the
// query's pairs.
inline std::vector<std::map<std::string, std::string>> Links(const std::string& page) {
    const std::string script = R"PY(
import sys, html, re, urllib.parse
page = bytes.fromhex(sys.stdin.read().strip()).decode('utf-8')
for href in re.findall(r'<a href="([^"]*)">', page):
    u = urllib.parse.urlsplit(html.unescape(href))
    pairs = [('path', urllib.parse.unquote(u.path.rsplit('/', 1)[-1]))]
    pairs += urllib.parse.parse_qsl(u.query, keep_blank_values=True)
    print(' '.join((k.encode() + b'=' + v.encode('utf-8', 'surrogateescape')).hex() for k, v in pairs))
)PY";
    std::vector<std::map<std::string, std::string>> links;
    const std::string out = kelwww_test::Python(script, kelwww_test::Hex(page) + "\n");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::map<std::string, std::string> m;
        const std::string line = out.substr(pos, nl - pos);
        size_t p = 0;
        while (p < line.size()) {
            size_t sp = line.find(' ', p);
            if (sp == std::string::npos) sp = line.size();
            const std::string kv = kelwww_test::Unhex(line.substr(p, sp - p));
            const size_t eq = kv.find('=');
            m[kv.substr(0, eq)] = kv.substr(eq + 1);
            p = sp + 1;
        }
        links.push_back(m);
        pos = nl + 1;
    }
    return links;
}

// The shared hostile values; with one_line, their line breaks become spaces.
inline std::vector<std::string> Payloads(bool one_line = false) {
    const std::string out = kelwww_test::Python(
        std::string("import sys\nsys.path.insert(0, '" KEL_TEST_DATA_DIR
                    "/../www/web')\nimport xss_payloads\n"
                    "for n, v in xss_payloads.PAYLOADS: print(v") +
            (one_line ? ".replace('\\r', ' ').replace('\\n', ' ')" : "") + ".encode().hex())\n",
        "");
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t nl = out.find('\n', pos);
        v.push_back(kelwww_test::Unhex(out.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    return v;
}

// The hostile markers found raw in a page, as Python lists them ("[]\n": none).
inline std::string RawHits(const std::string& page) {
    return kelwww_test::Python(
        "import sys\nsys.path.insert(0, '" KEL_TEST_DATA_DIR
        "/../www/web')\n"
        "import xss_payloads\nprint(xss_payloads.raw_hits(bytes.fromhex(sys.stdin.read().strip())))\n",
        kelwww_test::Hex(page) + "\n");
}

}  // namespace kelwww_email_test

#endif
