// The e-mail splitter against Python's email package: for a table of real-shaped messages, the body
// and every attachment read back through the index text equal what Python's parser finds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "kel_testutil.h"

namespace {

// Runs the splitter; its exit status.
int Split(const kel_test::TempDir& d) {
    // The paths go to the shell without quotes, so they must hold no blanks. Error text is
    // dropped; callers see only the status.
    const std::string cmd = std::string(KELEMAIL_PATH) + " -m " + d / "mail" + " -o " + d / "out" + " -i " +
                            d / "idx" + " 2>/dev/null";
    const int st = system(cmd.c_str());
    // system returns a wait status, not an exit code. A shell ended by a signal, or a call that
    // failed, becomes -1, which no exit code from 0 to 255 can equal, so a check for 0 fails then
    // too.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs the Python script on the message, the output and the index that Split left in the same
// directory, so Split must have run first. Returns what the script printed; the callers take
// exactly OK and a line end as agreement, and gtest shows other text in the failure.
std::string Peer(const kel_test::TempDir& d) {
    const std::string cmd = "python3 " KELEMAIL_PEER " " + d / "mail" + " " + d / "out" + " " + d / "idx";
    FILE* p = popen(cmd.c_str(), "r");
    // popen starts a shell, so a python3 that is not installed does not show here: the shell
    // starts, and the output is empty.
    if (p == nullptr) return "no python";
    std::string r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.append(buf, n);
    pclose(p);
    return r;
}

// Puts a carriage return before every line feed. The input must hold bare line feeds, since a pair
// already there would get a second carriage return.
std::string Crlf(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') r.push_back('\r');
        r.push_back(c);
    }
    return r;
}

// Ends after a complete header line but without the blank line that closes a header, so a message
// built on it must add its own Subject and Content-Type and then the blank line.
const char kHead[] =
    "From: Ann Smith <ann@example.com>\nTo: Bob <bob@example.com>\nDate: Sun, 27 Dec 2026 03:00:00 +0000\n"
    "Message-ID: <1@example.com>\nMIME-Version: 1.0\n";

struct Case {
    const char* what;
    std::string mail;
};

// BodyKeepsItsCodePageAndNamesAreSplit picks entries 8 and 9, counted from 0, by position: the
// windows-1252 and the KOI8-R message. New entries belong behind them, or those two indexes must
// change with the table.
const Case kCases[] = {
    {"multipart/mixed with a PDF in base64",
     std::string(kHead) +
         "Subject: Invoice 42\nContent-Type: multipart/mixed; boundary=\"b1\"\n\nThis is a multi-part "
         "message.\n"
         "--b1\nContent-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\nPlease find "
         "the invoice.\n"
         "\n--b1\nContent-Type: application/pdf; name=\"invoice.pdf\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; "
         "filename=\"invoice.pdf\"\n\nJVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+"
         "PgplbmRvYmoKJSVFT0YK\n"
         "--b1--\n"},
    {"alternative: text/plain is the body, the html form is dropped",
     std::string(kHead) +
         "Subject: News\nContent-Type: multipart/alternative;\n boundary=\"alt-7\"\n\n--alt-7\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nPlain words "
         "\xc3\xa9t\xc3\xa9\n"
         "--alt-7\nContent-Type: text/html; charset=utf-8\n\n<p>Plain words</p>\n--alt-7--\n"},
    {"alternative without text/plain: html shown as text",
     std::string(kHead) + "Subject: Html only\nContent-Type: multipart/alternative; boundary=a\n\n--a\n"
                          "Content-Type: text/html; charset=us-ascii\n\n<p>Only <b>html</b></p>\n--a\n"
                          "Content-Type: application/octet-stream; name=x.bin\nContent-Transfer-Encoding: "
                          "base64\n\nAAEC\n--a--\n"},
    {"nested multiparts and an enclosed message",
     std::string(kHead) +
         "Subject: Fwd: report\nContent-Type: multipart/mixed; boundary=outer\n\n--outer\n"
         "Content-Type: multipart/alternative; boundary=inner\n\n--inner\nContent-Type: text/plain\n\nSee "
         "below.\n"
         "--inner\nContent-Type: text/html\n\n<p>See below.</p>\n--inner--\n\n--outer\n"
         "Content-Type: multipart/mixed; boundary=\"deep\"\n\n--deep\nContent-Type: image/png\n"
         "Content-Transfer-Encoding: base64\nContent-Disposition: "
         "inline\n\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
         "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
         "--deep--\n--outer\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
         "From: carol@example.com\nSubject: Quarterly figures\nContent-Type: text/plain\n\nThe figures.\n"
         "--outer--\n"},
    {"quoted-printable body in ISO-8859-1 with soft breaks",
     std::string(kHead) +
         "Subject: =?iso-8859-1?q?Caf=E9?= menu\nContent-Type: text/plain; charset=iso-8859-1\n"
         "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 au lait and a long line that is broken by a "
         "so=\nft "
         "break; equals =3D sign.\nSecond line.\n"},
    {"RFC 2047 and RFC 2231 names",
     std::string(kHead) +
         "Subject: =?UTF-8?B?w5xiZXJzaWNodA==?= =?UTF-8?Q?_und_Pl=C3=A4ne?=\nContent-Type: multipart/mixed; "
         "boundary=n\n\n"
         "--n\nContent-Type: text/plain; charset=utf-8\n\nNames.\n--n\nContent-Type: text/plain; "
         "charset=utf-8\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?B?UHLDpHNlbnRhdGlvbi50eHQ=?=\"\n\nfirst\n--n\n"
         "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
         "filename*=UTF-8''%E2%82%AC%20rates.csv\n\n"
         "a,b\n--n\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n "
         "filename*0*=utf-8''long%20;\n"
         " filename*1=\"name.dat\"\n\nxyz\n--n--\n"},
    {"a name without a dot and report.final.pdf",
     std::string(kHead) +
         "Subject: Names\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: text/plain\n\nTwo "
         "files.\n"
         "--q\nContent-Type: application/octet-stream; name=README\nContent-Transfer-Encoding: "
         "base64\n\nUkVBRE1F\n"
         "--q\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=report.final.pdf\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjcKJSVFT0YK\n--q\nContent-Type: "
         "application/octet-stream\n"
         "Content-Transfer-Encoding: base64\n\nAAECAwQ=\n--q--\n"},
    {"a missing closing boundary ends the last part at the end of the message",
     std::string(kHead) + "Subject: Broken\nContent-Type: multipart/mixed; "
                          "boundary=\"zz\"\n\n--zz\nContent-Type: text/plain\n\nBody.\n"
                          "--zz\nContent-Type: text/csv; name=\"t.csv\"\n\n1,2\n3,4\n"},
    {"8-bit windows-1252 body",
     std::string(kHead) +
         "Subject: Price\nContent-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: 8bit\n\n"
         "Costs \x80 12 \x96 \x93quoted\x94\n"},
    {"another character set converted to UTF-8",
     std::string(kHead) +
         "Subject: Koi\nContent-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n"
         "\xf0\xd2\xc9\xd7\xc5\xd4\n"},
    {"CRLF line ends throughout",
     Crlf(std::string(kHead) + "Subject: Crlf\nContent-Type: multipart/mixed; "
                               "boundary=c\n\n--c\nContent-Type: text/plain\n\nLine one\nLine two\n"
                               "--c\nContent-Type: application/pdf; name=a.pdf\nContent-Transfer-Encoding: "
                               "base64\n\nJVBERi0xLjQK\n--c--\n")},
    {"a single-part message that is no text is an attachment",
     std::string(kHead) +
         "Subject: Scan\nContent-Type: image/gif; name=scan.gif\nContent-Transfer-Encoding: base64\n\n"
         "R0lGODlhAQABAAAAACw=\n"},
};

// A failed split leaves nothing worth comparing, so ASSERT_EQ ends the test there, while a
// disagreement with Python lets the remaining cases run.
TEST(Kelemail, MatchesPythonsParser) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        kel_test::TempDir d("kelemail");
        kel_test::WriteFile(d / "mail", c.mail);
        ASSERT_EQ(Split(d), 0);
        EXPECT_EQ(Peer(d), "OK\n");
    }
}

// The windows-1252 message is indexed under its own code page, 1252, while KOI8-R text is
// converted and the index says 1208, which is UTF-8.
TEST(Kelemail, BodyKeepsItsCodePageAndNamesAreSplit) {
    kel_test::TempDir d("kelemail");
    kel_test::WriteFile(d / "mail", kCases[8].mail);
    ASSERT_EQ(Split(d), 0);
    const std::string idx = kel_test::ReadFile(d / "idx");
    EXPECT_EQ(idx.substr(0, 14), "CODEPAGE:1252\n");
    kel_test::WriteFile(d / "mail", kCases[9].mail);
    ASSERT_EQ(Split(d), 0);
    EXPECT_EQ(kel_test::ReadFile(d / "idx").substr(0, 14), "CODEPAGE:1208\n");
}

// Every range of the index lies within the output, however the structure of a message is broken.
TEST(Kelemail, HostileStructureStaysWithinTheOutput) {
    // Builds 80 multiparts, one inside the other, with none closed. Each round ends a header with
    // a blank line and opens its own boundary, so the Content-Type of the next round becomes the
    // header of the first part within. Boundary d1 is also the start of d10 to d19, so a boundary
    // line must be told apart by its whole length.
    std::string deep = std::string(kHead) + "Subject: deep\n";
    for (int i = 0; i < 80; ++i)
        deep += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\n\n--d" +
                std::to_string(i) + "\n";
    deep += "Content-Type: application/octet-stream; name=leaf.bin\n\nleaf\n";
    // One kind of damage per entry, from depth to broken name parameters. Python is not asked
    // here; the splitter has only to end with 0 and to write ranges that fit.
    const std::string cases[] = {
        deep,
        std::string(kHead) +
            "Subject: empty boundary\nContent-Type: multipart/mixed; boundary=\"\"\n\n--\nx\n",
        std::string(kHead) + "Subject: no parts\nContent-Type: multipart/mixed; boundary=b\n\nnothing here\n",
        std::string(kHead) +
            "Subject: torn\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: app",
        std::string(kHead) +
            "Subject: bad base64\nContent-Type: application/pdf; name=a.pdf\n"
            "Content-Transfer-Encoding: base64\n\n%%%=A=B=\n",
        std::string(kHead) +
            "Subject: =?x-unknown?B?////?= =?utf-8?Q?=ZZ?=\nContent-Type: text/plain; "
            "charset=x-none\n\n\xff\xfe\n",
        std::string(kHead) +
            "Subject: params\nContent-Type: application/x; name*0*=bad'%zz; name*5=gap; "
            "name=\"unterminated\n\nx\n",
    };
    for (const std::string& mail : cases) {
        // kHead takes 144 bytes, so the first 200 reach into the Subject line that names the case,
        // without printing the deep message whole.
        SCOPED_TRACE(mail.substr(0, 200));
        kel_test::TempDir d("kelemail");
        kel_test::WriteFile(d / "mail", mail);
        ASSERT_EQ(Split(d), 0);
        const std::string out = kel_test::ReadFile(d / "out");
        const std::string idx = kel_test::ReadFile(d / "idx");
        // Offset of the range being read, shared by group and embedded-document lines; -1 until an
        // offset line is seen, so that a length line in front of any offset fails at ASSERT_GE.
        long long off = -1;
        size_t pos = 0;
        int ranges = 0;
        while (pos < idx.size()) {
            const size_t nl = idx.find('\n', pos);
            const std::string line = idx.substr(pos, nl - pos);
            pos = nl + 1;
            const size_t colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << line;
            const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
            if (key == "GROUP_OFFSET" || key == "EMBEDDED_DOC_OFFSET") off = atoll(value.c_str());
            if (key == "GROUP_LENGTH" || key == "EMBEDDED_DOC_LENGTH") {
                ASSERT_GE(off, 0);
                // A range may end exactly at the end of the output: offset 100 with length 20 fits
                // 120 bytes.
                EXPECT_LE(off + atoll(value.c_str()), static_cast<long long>(out.size()));
                ++ranges;
            }
        }
        // Without this an index that names no range would pass, as the loop would have checked
        // nothing.
        EXPECT_GE(ranges, 1);
    }
}

// The body part of the output is text of the code page the index names: header bytes outside
// encoded words are converted like the words, and a body whose bytes are not the UTF-8 its set
// claims is read as ISO-8859-1.
TEST(Kelemail, TextIsWhatItsCodePageSays) {
    // The index must begin with codepage, and text must occur in the output. In the first entry
    // the lone byte E9 becomes C3 A9. In the third, FF cannot occur in UTF-8, so the page is 819
    // and the bytes stay as they are. In the fourth, the body becomes UTF-8 and its byte 8D turns
    // into C2 8D.
    const struct {
        const char* what;
        std::string mail;
        const char* codepage;
        std::string text;  // expected in the body part
    } cases[] = {
        {"a raw ISO-8859-1 byte in a header",
         "From: a@example.com\nTo: Ren\xe9 <r@example.com>\nSubject: x\nContent-Type: text/plain; "
         "charset=utf-8\n\nok\n",
         "CODEPAGE:1208\n", "To: Ren\xc3\xa9 <r@example.com>\n"},
        {"raw bytes between encoded words",
         "From: a@example.com\nSubject: =?utf-8?q?A?= \xb5 =?utf-8?q?B?=\nContent-Type: text/plain; "
         "charset=utf-8\n\nok\n",
         "CODEPAGE:1208\n", "Subject: A \xc2\xb5 B\n"},
        {"a body that is not the UTF-8 it claims",
         "From: a@example.com\nSubject: x\nContent-Type: text/plain; charset=utf-8\n\n\xff\xfe ok\n",
         "CODEPAGE:819\n", "\n\n\xff\xfe ok\n"},
        {"a header the body's set cannot hold over a byte that set leaves undefined",
         "From: a@example.com\nTo: \x9d <r@example.com>\nSubject: x\nContent-Type: text/plain; "
         "charset=windows-1252\n\nA\x8d\n",
         "CODEPAGE:1208\n", "\n\nA\xc2\x8d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kel_test::TempDir d("kelemail");
        kel_test::WriteFile(d / "mail", c.mail);
        ASSERT_EQ(Split(d), 0);
        // The length comes from the expected line because it varies: 14 bytes for page 1208, 13
        // for page 819. The line end is part of it, so a longer number cannot pass.
        EXPECT_EQ(kel_test::ReadFile(d / "idx").substr(0, strlen(c.codepage)), c.codepage);
        EXPECT_NE(kel_test::ReadFile(d / "out").find(c.text), std::string::npos);
    }
}

// The messages of the splitter's fuzz corpus marked for it ("py-") read as Python's parser reads
// them.
TEST(Kelemail, CorpusSampleMatchesPython) {
    // Counts the samples that were compared, so that a corpus directory without any cannot pass as
    // agreement.
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(KELEMAIL_CORPUS)) {
        // rfind with position 0 can only match at the start of the name, which makes it a prefix
        // test.
        if (e.path().filename().string().rfind("py-", 0) != 0) continue;
        SCOPED_TRACE(e.path().filename().string());
        kel_test::TempDir d("kelemail");
        kel_test::WriteFile(d / "mail", kel_test::ReadFile(e.path().string()));
        ASSERT_EQ(Split(d), 0);
        EXPECT_EQ(Peer(d), "OK\n");
        ++seen;
    }
    EXPECT_GT(seen, 0) << "no sample in " KELEMAIL_CORPUS;
}

TEST(Kelemail, UnreadableMessageEndsNonzero) {
    kel_test::TempDir d("kelemail");
    kel_test::WriteFile(d / "mail", "");
    EXPECT_NE(Split(d), 0);
    kel_test::WriteFile(d / "mail", "no header at all\n\nbody\n");
    EXPECT_NE(Split(d), 0);
    // The option names are part of the path pieces: with D for the directory the shell sees -m
    // D/missing -o D/o -i D/i. Nothing creates missing, so the input cannot be opened. The raw
    // wait status will do, as only nonzero matters.
    EXPECT_NE(
        system((std::string(KELEMAIL_PATH) + " -m " + d / "missing -o " + d / "o -i " + d / "i 2>/dev/null")
                   .c_str()),
        0);
    EXPECT_NE(system((std::string(KELEMAIL_PATH) + " -m 2>/dev/null").c_str()), 0);
}

}  // namespace
