// E-mail documents of the gateway over the sample archive: the splitter run, the e-mail page with its
// links (read back by Python's URL parser), the attachment reply and its bounds, the index text's
// rules and a cached index, the line cutter and the part link; hostile texts from the shared payload
// table come out escaped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>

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

using Body = std::function<int(CONFIG*, SESSION*, CsvServer*, CsvFolder*, CsvHit*)>;
// Carries the closure of the running test to WithHit, whose signature has no room for it. Page
// sets it before each run. It keeps the last closure afterwards, with references to locals of a
// test that may have ended, so WithHit must be reached through Page.
Body g_body;

// A folder command that opens the session and the folder, finds the first hit of the sample's
// customer folder and runs the test's body with it.
int WithHit(CONFIG* c, SESSION* s) {
    CsvFolder* folder = nullptr;
    int restore = 0;
    // A failed logon or folder open returns here, before the close and logoff below, and the
    // test's body never runs.
    if (KelWWW_CmdEstablish(c, s, "emailtest", &folder, &restore) != 0) return 1;
    CsvHit* hit = FirstAccountHit(s, folder);
    // A missing hit gives 1 without calling the body. The folder is still closed and the server
    // logged off, so both paths share the clean-up.
    const int rc = hit != nullptr ? g_body(c, s, s->csv.pServer, folder, hit) : 1;
    CsvCloseFolder(s->csv.pServer, folder, TRUE);
    CsvLogoff(s->csv.pServer, TRUE);
    // Cleared together with the logoff, so that later code holding this session does not reach the
    // ended server session.
    s->csv.pServer = nullptr;
    return rc;
}

// Puts mail into the session's document buffer, as a retrieval leaves it (the session frees it).
void HandOver(SESSION* s, const std::string& mail) {
    // The memory comes from malloc because the session releases it. It holds exactly DocDataSize
    // bytes with no terminator, so readers must go by the size. An earlier buffer would be
    // replaced without being released, so call this once per session.
    s->pDocData = static_cast<char*>(malloc(mail.size()));
    memcpy(s->pDocData, mail.data(), mail.size());
    s->DocDataSize = static_cast<uint32_t>(mail.size());
}

// Packs three bytes into 24 bits and writes them as four characters, with '=' for bytes that are
// not there: "Hello" becomes "SGVs" and then "bG8=". The output has no line breaks, so an encoded
// body is one long line in the mail.
std::string B64(const std::string& s) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < s.size(); i += 3) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, which would
        // set bits above the 24 used here.
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        o += k[(v >> 18) & 63];
        o += k[(v >> 12) & 63];
        o += i + 1 < s.size() ? k[(v >> 6) & 63] : '=';
        o += i + 2 < s.size() ? k[v & 63] : '=';
    }
    return o;
}

// Has bytes above 0x7f, so that a text conversion on the way would show. It must stay free of zero
// bytes, since the tests take its length with strlen and turn it into a string without a length.
const char kPdf[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\n%%EOF\n";

// A message with a body, report.final.pdf and a file name without a dot.
std::string Mail(const std::string& subject_b64 = B64("Quarterly report"),
                 const std::string& body = "Hello\nSee the files.\n", const std::string& extra_part = "") {
    // The subject comes in as Base64, so it can hold any byte without breaking the header.
    // extra_part goes in before the closing delimiter and must bring its own "--XX" line and end
    // with a line break. The line break before a delimiter belongs to the delimiter, so the README
    // part is "read me", 7 bytes. Its name stands in Content-Type alone, while the PDF is named by
    // Content-Disposition.
    return "From: Ann <ann@example.com>\nTo: bob@example.com\nDate: Sun, 27 Dec 2026 03:00:00 +0000\n"
           "Subject: =?utf-8?B?" +
           subject_b64 +
           "?=\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
           B64(body) +
           "\n--XX\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"report.final.pdf\"\n\n" +
           B64(kPdf) + "\n--XX\nContent-Type: application/octet-stream; name=README\n\nread me\n" +
           extra_part + "--XX--\n";
}

// Counts entries whose names begin with "eml". A directory that cannot be opened also counts as 0,
// so a zero alone does not prove that the directory exists.
size_t EmlFiles(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "eml", 3) == 0) ++n;
        closedir(d);
    }
    return n;
}

// Runs converter calls inside a logged-on gateway request. Page is the base: it stores a closure
// and has WithHit call it with an open folder and a hit. MailPage feeds it a raw mail and goes
// through the splitter, while IndexPage skips the splitter and hands over index text and data
// directly. Both give the converter's result through page_rc, apart from the reply's own rc.
class KelWWWEmail : public kelwww_test::SampleGateway {
  protected:
    // The key "---" stands for file names without a dot; the same text appears as _ext in their
    // links. Each of the two images appears in the page only if its key was looked up.
    std::string ExtraIni() const override { return "[attachment images]\nPDF=pdf.gif\n---=nodot.gif\n"; }
    // The default agent is not Internet Explorer, so links carry the folder. The closures capture
    // locals of the test by reference and leave their results there.
    kelwww_test::Reply Page(Body body, const char* agent = "Mozilla/5.0") {
        g_body = std::move(body);
        return Run("_a=r&" + kelwww_test::AdminLogon() + "&_f=Customer+Documents", "", "POST", agent,
                   WithHit);
    }
    // Runs the splitter over mail in the session, then the page of what it gave.
    kelwww_test::Reply MailPage(const std::string& mail, int* page_rc, std::string* id = nullptr) {
        return Page([&](CONFIG* c, SESSION* s, CsvServer* srv, CsvFolder* f, CsvHit* hit) {
            HandOver(s, mail);
            // A start value that the splitter has to overwrite; the check against strlen below
            // shows that it reports the length without the terminator.
            unsigned long n = 99;
            // The offsets in the index refer to the session's buffer as the splitter leaves it,
            // not to the mail handed over. The converter therefore has to read pDocData and
            // DocDataSize after this call.
            char* idx = Util_RunKelemail(c, s, &n);
            EXPECT_NE(idx, nullptr) << Trace();
            // Leaves page_rc as the caller set it, so a start value of -1 shows that no page was
            // made.
            if (idx == nullptr) return 1;
            EXPECT_EQ(n, strlen(idx));
            if (id != nullptr) {
                // The first call has no buffer and gives the length needed; one byte is added for
                // the terminator. Both calls must pass the same bAddFieldsToDocid, or the measured
                // length would not fit the text written.
                std::vector<char> b(
                    CsvSaveHitInBuffer(srv, f, hit, nullptr, 0, 0, 0, 0, nullptr, s->bAddFieldsToDocid) + 1);
                CsvSaveHitInBuffer(srv, f, hit, nullptr, 0, 0, 0, 0, b.data(), s->bAddFieldsToDocid);
                *id = b.data();
            }
            *page_rc = Util_ConvertEmail2Html(c, s, srv, f, hit, nullptr, idx, s->pDocData, s->DocDataSize);
            free(idx);
            return 0;
        });
    }
    // The page of a given index text over given data.
    kelwww_test::Reply IndexPage(const std::string& index, const std::string& data, int* page_rc) {
        return Page([&](CONFIG* c, SESSION* s, CsvServer* srv, CsvFolder* f, CsvHit* hit) {
            // Copies, because the converter takes writable pointers. The copy of the index is
            // compared with the original afterwards, since a caller may need the same text again.
            std::string idx = index, d = data;
            *page_rc = Util_ConvertEmail2Html(c, s, srv, f, hit, nullptr, idx.data(), d.data(),
                                              static_cast<uint32_t>(d.size()));
            EXPECT_EQ(idx, index) << "the index text was changed";
            return 0;
        });
    }
};

TEST_F(KelWWWEmail, PageShowsBodyAndLinksThatDecodeBackToTheHit) {
    int rc = -1;
    std::string id;
    const kelwww_test::Reply r = MailPage(Mail(), &rc, &id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(rc, 0);
    // The address's angle brackets have to arrive as entities; left raw, a browser would read the
    // address as a tag and hide it.
    EXPECT_NE(r.body.find("From: Ann &lt;ann@example.com&gt;<br>\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Subject: Quarterly report<br>\n"), std::string::npos);
    EXPECT_NE(r.body.find("Hello<br>\nSee the files.<br>\n"), std::string::npos);
    EXPECT_NE(r.body.find("pdf.gif\"></a>"), std::string::npos) << "image of PDF";
    EXPECT_NE(r.body.find("nodot.gif\"></a>"), std::string::npos) << "image of ---";
    EXPECT_NE(r.body.find("<TD ALIGN=CENTER> <FONT SIZE=2>report.final.pdf</TD></TR></TABLE>\n"),
              std::string::npos);
    const auto links = Links(r.body);
    ASSERT_EQ(links.size(), 2u);
    // The extension is what follows the last dot: report.final.pdf gives "pdf", not "final.pdf".
    EXPECT_EQ(links[0].at("path"), "report.final.pdf");
    EXPECT_EQ(links[0].at("_ext"), "pdf");
    EXPECT_EQ(links[1].at("path"), "README");
    EXPECT_EQ(links[1].at("_ext"), "---");
    // The id is the one MailPage saved from the same hit, so equality after URL decoding shows
    // that quoting neither lost nor changed a character.
    for (const auto& l : links) {
        EXPECT_EQ(l.at("_a"), "r");
        EXPECT_EQ(l.at("_f"), "Customer Documents");
        EXPECT_EQ(l.at("_d"), id);
    }
    // The length is that of the decoded attachment, not of its Base64 text in the mail.
    EXPECT_EQ(links[0].at("_elen"), std::to_string(strlen(kPdf)));
    EXPECT_EQ(links[1].at("_elen"), "7");
    EXPECT_EQ(EmlFiles(Cache("")), 0u) << "temporary files left";

    // The attachment reply of each link: exactly the decoded bytes.
    for (const auto& [off, len, want] :
         {std::tuple{links[0].at("_eoff"), links[0].at("_elen"), std::string(kPdf)},
          std::tuple{links[1].at("_eoff"), links[1].at("_elen"), std::string("read me")}}) {
        // Each link is served in a new run that splits the same mail again. Offsets taken from the
        // page must therefore still fit the data of a later split.
        const std::string mail = Mail();
        const kelwww_test::Reply a = Page([&](CONFIG* c, SESSION* s, CsvServer*, CsvFolder*, CsvHit*) {
            HandOver(s, mail);
            unsigned long n = 0;
            // The index is not needed here. The call is made for the decoded data it leaves in the
            // session, which the offset and length then cut.
            free(Util_RunKelemail(c, s, &n));
            return Util_GetEmailAttachment(c, s, atol(off.c_str()), atol(len.c_str()));
        });
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.body, want);
    }
}

TEST_F(KelWWWEmail, LinkForInternetExplorerHasNoFolder) {
    const std::string mail = Mail();
    int rc = -1;
    // Calls Page directly because MailPage has no parameter for the agent, and the agent string
    // decides the form of the link.
    const kelwww_test::Reply ie = Page(
        [&](CONFIG* c, SESSION* s, CsvServer* srv, CsvFolder* f, CsvHit* hit) {
            HandOver(s, mail);
            unsigned long n = 0;
            char* idx = Util_RunKelemail(c, s, &n);
            rc = Util_ConvertEmail2Html(c, s, srv, f, hit, nullptr, idx, s->pDocData, s->DocDataSize);
            free(idx);
            return 0;
        },
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    EXPECT_EQ(rc, 0);
    const auto links = Links(ie.body);
    ASSERT_EQ(links.size(), 2u) << ie.body;
    // The folder is left out for this browser, but the document id has to stay, or the link would
    // no longer name the hit.
    EXPECT_EQ(links[0].count("_f"), 0u);
    EXPECT_EQ(links[0].count("_d"), 1u);
}

TEST_F(KelWWWEmail, HostileSubjectBodyAndNamesComeOutEscaped) {
    const std::vector<std::string> payloads = Payloads();
    ASSERT_GT(payloads.size(), 10u);
    // One page holds every payload in the body and in the file names, the first in the subject.
    std::string body, parts;
    for (const std::string& p : payloads) body += p + "\n";
    // The names travel as Base64 encoded words, because quotes and line breaks in a payload would
    // otherwise break the mail header itself. Each part gets its own short content, "x0", "x1" and
    // so on, so none is empty.
    for (size_t i = 0; i < payloads.size(); ++i)
        parts +=
            "--XX\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
            "filename=\"=?utf-8?B?" +
            B64(payloads[i] + ".txt") + "?=\"\n\nx" + std::to_string(i) + "\n";
    int rc = -1;
    const kelwww_test::Reply r = MailPage(Mail(B64(payloads[0]), body, parts), &rc);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(rc, 0);
    // "[]" is Python's print of an empty list, so on a mismatch the failure message lists the
    // markers found raw.
    EXPECT_EQ(RawHits(r.body), "[]\n");
    // The 2 are the attachments Mail itself adds. A quote that ended an href early, or a name that
    // formed a link of its own, would upset this count or the parsing.
    EXPECT_EQ(Links(r.body).size(), payloads.size() + 2) << "every link stays one link";
    EXPECT_NE(r.body.find("&lt;script&gt;window.__kel_xss=1;alert(1)&lt;/script&gt;<br>"), std::string::npos);
    // Each other payload in the subject.
    for (size_t i = 1; i < payloads.size(); ++i) {
        // A mail has one subject, so each remaining payload needs a run of its own.
        const kelwww_test::Reply s = MailPage(Mail(B64(payloads[i])), &rc);
        EXPECT_EQ(RawHits(s.body), "[]\n") << payloads[i];
    }
}

TEST_F(KelWWWEmail, IndexTextRules) {
    // The body is 10 + 7 = 17 bytes, line breaks included, and ATTACHMENT fills the 10 bytes from
    // offset 17, for 27 in all. The offsets and lengths in the cases below are built on these
    // numbers.
    const std::string data = "Body line\nsecond\nATTACHMENT";
    // rc is the converter's result, body tells whether the text lines must show, and names lists
    // the expected links in page order.
    struct Case {
        const char* what;
        std::string index;
        int rc;
        bool body;
        std::vector<std::string> names;
    };
    // A length line is what completes an attachment: name and offset stay set, so two length lines
    // give x.pdf twice. A zero length, a missing name or an empty offset makes the result 1. A
    // body range that does not fit is milder: 20 + 17 = 37 exceeds the 27 bytes, so the body is
    // dropped and the result stays 0.
    const Case cases[] = {
        {"complete",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_NAME:a.txt\nEMBEDDED_DOC_OFFSET:17\n"
         "EMBEDDED_DOC_LENGTH:10\n",
         0,
         true,
         {"a.txt"}},
        {"CRLF lines and a line without colon",
         "CODEPAGE:819\r\nnoise\r\nGROUP_OFFSET:0\r\nGROUP_LENGTH:17\r\n",
         0,
         true,
         {}},
        {"empty CODEPAGE is 0: no body, attachments listed",
         "CODEPAGE:\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_NAME:a\nEMBEDDED_DOC_OFFSET:17\nEMBEDDED_"
         "DOC_LENGTH:3\n",
         0,
         false,
         {"a"}},
        {"a name within a key matches it", "CODEPAGE:819\nOFFSET:0\nGROUP_LENGTH:17\n", 0, true, {}},
        {"name and offset stay for a following length line",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_NAME:x.pdf\nEMBEDDED_DOC_OFFSET:17\n"
         "EMBEDDED_DOC_LENGTH:4\nEMBEDDED_DOC_LENGTH:10\n",
         0,
         true,
         {"x.pdf", "x.pdf"}},
        {"length 0 is incomplete",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_NAME:a\n"
         "EMBEDDED_DOC_OFFSET:17\nEMBEDDED_DOC_LENGTH:0\n",
         1,
         false,
         {}},
        {"no name is incomplete",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_OFFSET:17\nEMBEDDED_DOC_LENGTH:3\n",
         1,
         false,
         {}},
        {"empty offset is incomplete",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:17\nEMBEDDED_DOC_NAME:a\n"
         "EMBEDDED_DOC_OFFSET:\nEMBEDDED_DOC_LENGTH:3\n",
         1,
         false,
         {}},
        {"a body outside the data is left out",
         "CODEPAGE:819\nGROUP_OFFSET:20\nGROUP_LENGTH:17\n",
         0,
         false,
         {}},
        {"a body length past the end is left out",
         "CODEPAGE:819\nGROUP_OFFSET:0\nGROUP_LENGTH:4294967295\n",
         0,
         false,
         {}},
        {"no body lines", "CODEPAGE:819\n", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        const kelwww_test::Reply r = IndexPage(c.index, data, &rc);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(rc, c.rc);
        // Compares presence with the expected flag, so a body that shows where it must not fails
        // just as a missing one does.
        EXPECT_EQ(r.body.find("Body line<br>\nsecond<br>\n") != std::string::npos, c.body) << r.body;
        const auto links = Links(r.body);
        ASSERT_EQ(links.size(), c.names.size());
        for (size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i].at("path"), c.names[i]);
        // An incomplete attachment entry must stop the page before any table is written, so no
        // half-built list reaches the browser.
        if (c.rc == 1) {
            EXPECT_EQ(r.body.find("<TABLE"), std::string::npos);
        }
    }
}

TEST_F(KelWWWEmail, AttachmentOutsideTheDataGetsMessage2134) {
    struct Case {
        long off, len;
        int rc;
        std::string body;
    };
    // A range is valid when neither number is negative and it ends at or before byte 10. So 10+0
    // is an empty reply, while 11+0 fails although it asks for nothing. 7+4 would end at 11, one
    // byte too far. The LONG_MAX pairs have sums that do not fit in a long, so a check that simply
    // adds the two would overflow.
    const Case cases[] = {{0, 4, 0, "0123"},    {6, 4, 0, "6789"},   {0, 0, 0, ""},  {10, 0, 0, ""},
                          {7, 4, 1, ""},        {11, 0, 1, ""},      {-1, 2, 1, ""}, {2, -1, 1, ""},
                          {LONG_MAX, 2, 1, ""}, {2, LONG_MAX, 1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.off) + "+" + std::to_string(c.len));
        const kelwww_test::Reply r = Page([&](CONFIG* cfg, SESSION* s, CsvServer*, CsvFolder*, CsvHit*) {
            // strdup adds a terminator that the size of 10 does not count; a reply must not reach
            // it.
            s->pDocData = strdup("0123456789");
            s->DocDataSize = 10;
            return Util_GetEmailAttachment(cfg, s, c.off, c.len);
        });
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == 0)
            EXPECT_EQ(r.body, c.body);
        else
            EXPECT_NE(r.body.find("Unable to retrieve documents"), std::string::npos) << r.body;
    }
}

TEST_F(KelWWWEmail, CachedIndexGivesTheSamePage) {
    // The index text of a first run, kept as the cache keeps it, makes the same page again.
    cfg_.bDocCaching = TRUE;
    const std::string mail = Mail();
    std::string index, data, first, second;
    // This run only collects the index and the split data and stores the index in the cache. Its
    // reply is ignored; the check for an empty index below catches a failed split.
    Page([&](CONFIG* c, SESSION* s, CsvServer*, CsvFolder*, CsvHit*) {
        HandOver(s, mail);
        unsigned long n = 0;
        char* idx = Util_RunKelemail(c, s, &n);
        if (idx == nullptr) return 1;
        index.assign(idx, n);
        // Taken after the split, because the index offsets point into this form of the data. The
        // save below is given the index alone, so the test has to keep the data itself.
        data.assign(s->pDocData, s->DocDataSize);
        CS_SaveEmailIndexes(c, s, "cached-mail", idx, static_cast<uint32_t>(n));
        free(idx);
        return 0;
    });
    ASSERT_FALSE(index.empty());
    int rc1 = -1, rc2 = -1;
    // The reference page, made from the index in memory without the cache.
    first = IndexPage(index, data, &rc1).body;
    const kelwww_test::Reply r = Page([&](CONFIG* c, SESSION* s, CsvServer* srv, CsvFolder* f, CsvHit* hit) {
        char* cached = nullptr;
        unsigned long n = 0;
        // A new run with a new session has to find the entry under the same key. If it does not,
        // rc2 stays -1 and the check below fails.
        if (!CS_RestoreEmailIndexes(c, s, "cached-mail", &cached, &n)) return 1;
        std::string d = data;
        rc2 = Util_ConvertEmail2Html(c, s, srv, f, hit, nullptr, cached, d.data(),
                                     static_cast<uint32_t>(d.size()));
        // The restored text belongs to the caller, as the splitter's index does.
        free(cached);
        return 0;
    });
    second = r.body;
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(first, second);
}

TEST_F(KelWWWEmail, SplitterFailureGivesNoIndexAndKeepsTheBuffer) {
    const kelwww_test::Reply r = Page([&](CONFIG* c, SESSION* s, CsvServer*, CsvFolder*, CsvHit*) {
        s->pDocData = strdup("not a mail at all");
        s->DocDataSize = 17;
        // Not zero at the start, so the check for 0 proves that the splitter clears the count on
        // failure.
        unsigned long n = 5;
        char* idx = Util_RunKelemail(c, s, &n);
        EXPECT_EQ(idx, nullptr);
        EXPECT_EQ(n, 0u);
        // After a failure the session still holds the original 17 bytes, so a caller can go on
        // using the document as it was retrieved.
        EXPECT_EQ(std::string(s->pDocData, s->DocDataSize), "not a mail at all");
        free(idx);
        return 0;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(Trace().find("email: unable to invoke kelemail, rc = 1"), std::string::npos) << Trace();
    EXPECT_NE(Trace().find("email: invoking command '"), std::string::npos);
    // The failure path has to remove its temporary files just as the successful one does.
    EXPECT_EQ(EmlFiles(Cache("")), 0u) << "temporary files left";
}

// The sample's mail group: its stored e-mails split and show, and the compound document's part
// numbers fetch its embedded documents.
TEST_F(KelWWWEmail, SampleMailGroup) {
    const kelsample_test::Sample& sm = kelsample_test::Sample::Get();
    ASSERT_EQ(KelSample_AddMail(&sm.Info(), sm.Iconv()), 0) << KelSample_LastError();
    // Loading must be repeatable, since the sample is reached through a shared accessor and
    // another caller may have added the mail group already.
    ASSERT_EQ(KelSample_AddMail(&sm.Info(), sm.Iconv()), 0) << "a second call does nothing";
    // A session apart from the gateway's: it fetches the stored documents, whose text is then
    // passed to pages opened in the customer folder. The hit there only supplies the id for the
    // links.
    kelsample_test::Session ses;
    kelsample_test::LocalSession(&ses);
    ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
    kelsample_test::Group g;
    ASSERT_EQ(kelsample_test::OpenGroup(&ses.s, KELSAMPLE_FOLDER_MAIL, KELSAMPLE_AG_MAIL, &g), ZABCS_OKAY);
    kelsample_test::Hits mails, compound;
    ASSERT_EQ(kelsample_test::Search(&ses.s, g, "kind = 'EML'", &mails), ZABCS_OKAY);
    ASSERT_EQ(mails.docs.size(), static_cast<size_t>(KELSAMPLE_MAIL_DOCS));
    std::vector<std::string> stored(mails.docs.size());
    for (size_t i = 0; i < mails.docs.size(); ++i)
        ASSERT_EQ(
            kelsample_test::Retrieve(&ses.s, g, g.Appl(KELSAMPLE_APPL_EMAIL), mails.docs[i], &stored[i]),
            ZABCS_OKAY);
    for (const std::string& mail : stored) {
        int rc = -1;
        const kelwww_test::Reply r = MailPage(mail, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(RawHits(r.body), "[]\n");
        // The escaping check above covers each stored mail; subject and attachments are compared
        // just for the mail with this known subject.
        if (mail.find(KELSAMPLE_MAIL_SUBJECT_1) == std::string::npos) continue;
        EXPECT_NE(r.body.find("Subject: " KELSAMPLE_MAIL_SUBJECT_1 "<br>"), std::string::npos) << r.body;
        const auto links = Links(r.body);
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0].at("path"), KELSAMPLE_MAIL_PDF);
        EXPECT_EQ(links[1].at("path"), "NOTES");
    }

    ASSERT_EQ(kelsample_test::Search(&ses.s, g, "kind = 'CMP'", &compound), ZABCS_OKAY);
    ASSERT_EQ(compound.docs.size(), 1u);
    std::string text;
    ASSERT_EQ(kelsample_test::Retrieve(&ses.s, g, g.Appl(KELSAMPLE_APPL_YBDOC), compound.docs[0], &text),
              ZABCS_OKAY);
    int rc = -1;
    const kelwww_test::Reply r = Page([&](CONFIG* c, SESSION* s, CsvServer* srv, CsvFolder* f, CsvHit* hit) {
        // A writable copy, so that text stays whole for the walk through its lines further down.
        std::string t = text;
        rc = Util_ConvertYBDoc2Html(c, s, srv, f, hit, t.data(), static_cast<uint32_t>(t.size()));
        return 0;
    });
    EXPECT_EQ(rc, 0);
    const auto links = Links(r.body);
    ASSERT_EQ(links.size(), 2u) << r.body;
    EXPECT_EQ(links[0].at("path"), KELSAMPLE_YBDOC_PDF);
    EXPECT_EQ(links[1].at("path"), KELSAMPLE_YBDOC_NOTE);
    // The four numbers of each group fetch the embedded document from the object it names.
    std::map<std::string, std::string> v;
    std::vector<std::string> got;
    std::string t = text;
    // getLine cuts t in place and gives the start of the next line, or null after the last, which
    // ends the loop. A line without '=' leaves name null and is skipped.
    for (char* l = t.data(); l != nullptr;) {
        char *name = nullptr, *value = nullptr, *next = nullptr;
        getLine(l, '=', &name, &value, &next);
        if (name != nullptr) v[name] = value;
        // Acts when the CompLen line arrives, so the name and the other three numbers of a group
        // must stand before it. The map keeps the latest value of each key, and the next group
        // overwrites them.
        if (name != nullptr && strcmp(name, "YB-Doc-Emb-Doc-Obj-CompLen") == 0) {
            // Handle and document are copied and the copy is pointed at the embedded part, so the
            // search result stays unchanged for the next group. h has to outlive the Retrieve
            // call, because d holds its address.
            ZabDocHandle h = *compound.docs[0]->handle;
            snprintf(h.name, sizeof h.name, "%s", v["YB-Doc-Emb-Doc-Obj-Name"].c_str());
            h.off = static_cast<uint32_t>(atol(v["YB-Doc-Emb-Doc-Obj-Off"].c_str()));
            h.len = static_cast<uint32_t>(atol(v["YB-Doc-Emb-Doc-Obj-Len"].c_str()));
            h.comp_off = static_cast<uint32_t>(atol(v["YB-Doc-Emb-Doc-Obj-CompOff"].c_str()));
            h.comp_len = static_cast<uint32_t>(atol(v["YB-Doc-Emb-Doc-Obj-CompLen"].c_str()));
            ZabDoc d = *compound.docs[0];
            d.handle = &h;
            std::string part;
            EXPECT_EQ(kelsample_test::Retrieve(&ses.s, g, g.Appl(KELSAMPLE_APPL_YBDOC), &d, &part),
                      ZABCS_OKAY);
            got.push_back(part);
        }
        l = next;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 5), "%PDF-");
    EXPECT_EQ(got[1], "Signed on 2026-01-20.\n");
}

// The line end and the first separator are overwritten with terminators, so the returned line and
// the name are the same pointer, and "k=v=w" reads as "k" with the value "v=w".
TEST(KelWWWEmailLine, GetLineCutsInPlace) {
    struct Case {
        const char* in;
        char sep;
        const char* line;
        const char* name;
        const char* value;
        const char* next;
    };
    // A separator of 0 turns splitting off. A carriage return is removed only right before a line
    // feed, so "a\rb" stays one line. An empty name, as in "=v", is an empty string, while a line
    // without the separator leaves name and value null. A line feed at the very end gives a null
    // next, not an empty last line.
    const Case cases[] = {
        {"a\nb", 0, "a", nullptr, nullptr, "b"},
        {"a\r\nb\r\n", 0, "a", nullptr, nullptr, "b\r\n"},
        {"last", 0, "last", nullptr, nullptr, nullptr},
        {"x\n", 0, "x", nullptr, nullptr, nullptr},
        {"k=v=w\nz", '=', "k", "k", "v=w", "z"},
        {"no separator\n2", '=', "no separator", nullptr, nullptr, "2"},
        {"=v", '=', "", "", "v", nullptr},
        {"a\rb\n", ':', "a\rb", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // A writable copy, since the input is a string literal and the function writes into the
        // text.
        std::string buf = c.in;
        // next starts as a value that is not null, so a null result shows that the function stored
        // it. It is only compared or overwritten, never followed as it stands.
        char *name = nullptr, *value = nullptr, *next = reinterpret_cast<char*>(1);
        char* l = getLine(buf.data(), c.sep, &name, &value, &next);
        EXPECT_EQ(l, buf.data());
        EXPECT_STREQ(l, c.line);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(value, c.value);
        EXPECT_STREQ(next, c.next);
    }
    char* next = reinterpret_cast<char*>(1);
    // A null text gives a null line and still clears next, so a loop that steps through next ends.
    // Name and value pointers may be null in this call.
    EXPECT_EQ(getLine(nullptr, 0, nullptr, nullptr, &next), nullptr);
    EXPECT_EQ(next, nullptr);
}

TEST(KelWWWEmailLink, ValuesAreEncodedOnceAndTheLinkGrows) {
    CONFIG c{};
    // Code page 819 is Latin-1. The folder name "Gr\xfc\xdf" is in it and must appear in the link
    // as UTF-8, with %C3%BC and %C3%9F.
    c.iCodepage = 819;
    SESSION s{};
    s.iCodepage = 819;
    snprintf(s.szHtmlPage, sizeof s.szHtmlPage, "%s", "my page.html");
    // Far longer than an ordinary id, so the link has to grow with its parts and must not be cut.
    const std::string long_id(10000, 'i');
    struct Case {
        int ie;
        const char* folder;
        std::string id;
        const char* link_name;
        const char* ext;
        std::string want;
    };
    // A blank becomes %20 in the path but + in the query. A slash in the file name becomes %2F, so
    // the name stays one path segment, and a %2F already there becomes %252F, which decodes back
    // to the original text. A null link name adds no path segment and a null extension no _ext.
    const Case cases[] = {
        {0, "Customer Documents", "id with spaces&x=#1", "report final.pdf", "pdf",
         "/cgi/ferrogate/report%20final.pdf?_a=r&_h=my+page.html&_eoff=17&_elen=42&_f=Customer+Documents"
         "&_d=id+with+spaces%26x%3D%231&_ext=pdf"},
        {1, "F", "abc", nullptr, nullptr, "/cgi/ferrogate?_a=r&_h=my+page.html&_eoff=17&_elen=42&_d=abc"},
        {0, "Gr\xfc\xdf", "a/b", "dir/..%2F", "---",
         "/cgi/ferrogate/"
         "dir%2F..%252F?_a=r&_h=my+page.html&_eoff=17&_elen=42&_f=Gr%C3%BC%C3%9F&_d=a%2Fb&_ext=---"},
        {0, "F", long_id, nullptr, nullptr,
         "/cgi/ferrogate?_a=r&_h=my+page.html&_eoff=17&_elen=42&_f=F&_d=" + long_id},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want.substr(0, 80));
        // A value of 1 drops _f even though a folder is passed, as the second case shows.
        s.browser.iType = k.ie;
        // The text "ignored" must not turn up in the link; the exact comparison below would catch
        // it. The link is allocated for the caller, who frees it.
        char* l = Util_BuildDocLink(&c, &s, nullptr, k.folder, k.id.c_str(), "/cgi/ferrogate", k.link_name,
                                    "ignored", k.ext, 17, 42, "r");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(std::string(l), k.want);
        free(l);
    }
}

}  // namespace
