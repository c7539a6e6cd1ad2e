// Document retrieval over the sample archive: each stored type under its viewing options, the
// plug-in stream, the applet pages and replies, refused ids, the view checks, the document cache
// and the automatic retrieval of a hit list's only hit.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <string>
#include <vector>

#include "../../src/www/kelwww_cmd.h"
#include "../../src/www/kelwww_plugin.h"
#include "../../src/www/kelwww_retr.h"
#include "kelwww_cmd_testutil.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

// One hit the probe found: its type, id text and plain stored data.
struct Found {
    char type = 0;
    std::string id;
    std::string data;
    // Copied from the opened document, so it stays 0 when fetch is off or the open fails.
    int segments = 0;
};

// Carries both the question and the answer of one probe run, because ProbeCommand's parameters are
// only the configuration and the session. The first four members are set before the run; hits and
// rc are filled in by it. rc stays -1 when KelWWW_CmdEstablish fails, since the command then
// returns before it searches.
struct Probe {
    std::string sql;
    std::string group;
    bool fetch = true;
    bool autoRetrieve = false;
    std::vector<Found> hits;
    int rc = -1;
};
// Points at a local of the calling test, so it is set just before Run and cleared right after.
// ProbeCommand uses it without a null check and must not run outside that span.
Probe* g_probe = nullptr;

// Appends rather than assigns, so data delivered in several calls end up in one string in order of
// arrival. The folder's pUserData must already point at a std::string when the document is opened.
CsvBool Collect(CsvFolder* f, char* data, long len) {
    static_cast<std::string*>(f->pUserData)->append(data, static_cast<size_t>(len));
    return TRUE;
}

// A folder command that searches with SQL and notes each hit's id and plain data, or hands the one
// hit on to the automatic retrieval.
int ProbeCommand(CONFIG* c, SESSION* s) {
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(c, s, "probe", &folder, &restore) != 0) return 1;
    CsvServer* sv = s->csv.pServer;
    CsvRtn r = CsvSearchFolderWithSQL(sv, folder, g_probe->sql.data(), const_cast<char*>(""),
                                      const_cast<char*>(""), g_probe->group.data(), FALSE, nullptr, nullptr);
    g_probe->rc = r.RC;
    // Needs exactly one hit; with none or several the code falls through to the ordinary probe
    // below. The return skips the state saving, closing and logoff at the end of this function,
    // and restore is handed on with the hit.
    if (g_probe->autoRetrieve && r.RC == CSV_RC_OKAY && CsvGetNumHits(sv, folder) == 1)
        return KelWWW_RetrieveHit(c, s, folder, CsvGetFirstHit(sv, folder), restore);
    for (CsvHit* h = CsvGetFirstHit(sv, folder); h != nullptr; h = CsvGetNextHit(h)) {
        Found f;
        f.type = static_cast<char>(CsvGetDocTypeForHit(h));
        // Called twice: with a null buffer it yields the length, then it fills a buffer of that
        // size. The extra byte leaves room for the terminator, and the resize cuts the string at
        // the first NUL, so for a length of 20 it reserves 21 bytes and keeps at most 20.
        const CsvNum n = CsvSaveHitInBuffer(sv, folder, h, nullptr, 0, 0, 0, 0, nullptr, FALSE);
        f.id.assign(static_cast<size_t>(n) + 1, '\0');
        CsvSaveHitInBuffer(sv, folder, h, nullptr, 0, 0, 0, 0, f.id.data(), FALSE);
        f.id.resize(strlen(f.id.c_str()));
        if (g_probe->fetch) {
            CsvDoc* doc = nullptr;
            // Collect finds its target through the folder, so this has to be set before the open.
            // It is reset afterwards because f is a local of this loop pass and the folder
            // outlives it.
            folder->pUserData = &f.data;
            if (CsvOpenDoc(sv, folder, h, &doc, FALSE, FALSE, Collect, nullptr).RC == CSV_RC_OKAY) {
                // Read while the document is still open, since doc must not be used after
                // CsvCloseDoc.
                f.segments = doc->NumSegments;
                CsvCloseDoc(doc);
            }
            folder->pUserData = nullptr;
        }
        g_probe->hits.push_back(f);
        break;  // the first hit is all a test needs
    }
    // The state is saved while the folder is still open, as the call takes the folder itself.
    // Closing the folder and logging off follow in that order because the close still needs the
    // server.
    if (restore != 0) CS_SaveState(c, s, restore, folder);
    CsvCloseFolder(sv, folder, TRUE);
    CsvLogoff(sv, TRUE);
    // Keeps whatever handles the session after this command from using the logged-off server.
    s->csv.pServer = nullptr;
    return 0;
}

// Percent-encodes every byte but ASCII letters, digits and the four marks, which a query string
// can hold as they are. Ids contain the byte 0x01, which becomes %01: hex[0] and then hex[1]. The
// loop variable is unsigned because a negative char would give isalnum an invalid argument and the
// table a negative index.
std::string Url(const std::string& v) {
    static const char* hex = "0123456789ABCDEF";
    std::string o;
    for (unsigned char ch : v) {
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            o += static_cast<char>(ch);
        } else {
            o += '%';
            o += hex[ch >> 4];
            o += hex[ch & 15];
        }
    }
    return o;
}

// Reads four bytes, most significant first, so 00 00 07 D0 gives 7 * 256 + 208 = 2000. The caller
// must make sure that at + 4 does not pass the end. The casts to unsigned char stop bytes from
// 0x80 up from being sign-extended into the higher bits.
uint32_t Be32(const std::string& b, size_t at) {
    return (uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// Already percent-encoded, because the helpers paste the folder into the query unchanged. Passing
// it through Url would turn %20 into %2520.
constexpr char kDocs[] = "Customer%20Documents";

// Tests take a document's id and bytes straight from the archive through ProbeCommand, then send a
// real request with Get or Seg and compare. The expected bytes therefore do not come from the
// retrieval command that is being tested.
class KelWWWRetr : public kelwww_test::SampleGateway {
  protected:
    // Returns at most one hit, since the probe stops after the first. The search result is checked
    // with EXPECT, so the caller still gets the list, possibly empty, after a failure.
    std::vector<Found> Find(const std::string& folder, const std::string& group, const std::string& sql,
                            const std::string& logon = kelwww_test::AdminLogon()) {
        Probe p;
        p.sql = sql;
        p.group = group;
        g_probe = &p;
        Run("_a=s&" + logon + "&_f=" + folder, "", "POST", "Mozilla/5.0", ProbeCommand);
        g_probe = nullptr;
        EXPECT_EQ(p.rc, CSV_RC_OKAY);
        return p.hits;
    }
    // A missing hit is recorded as a failure and yields an empty Found. Its type of 0 matches no
    // document type, so a test that asserts the type next stops there.
    Found One(const std::string& folder, const std::string& group, const std::string& sql) {
        std::vector<Found> f = Find(folder, group, sql);
        EXPECT_FALSE(f.empty());
        return f.empty() ? Found{} : f.front();
    }
    // The id is encoded here, so callers pass it raw. The folder and extra go in unchanged, and
    // extra has to bring its own leading '&'.
    kelwww_test::Reply Get(const std::string& folder, const std::string& id, const std::string& extra = "",
                           const std::string& logon = kelwww_test::AdminLogon()) {
        return Run("_a=r&" + logon + "&_f=" + folder + "&_d=" + Url(id) + extra);
    }
    // The folder is fixed to Reports; tests for other folders build the request by hand. The
    // segment text is not encoded or checked, so that malformed values reach the gateway as
    // written.
    kelwww_test::Reply Seg(const std::string& id, const std::string& seg, const std::string& extra = "") {
        return Run("_a=g&" + kelwww_test::AdminLogon() + "&_f=Reports&_d=" + Url(id) + "&_seg=" + seg +
                   extra);
    }
    Found Pdf() { return One(kDocs, KELSAMPLE_AG_PDF, "account = 'ACC10001'"); }
    Found Line() { return One(kDocs, KELSAMPLE_AG_LINE, "account = 'ACC10002'"); }
    // Stored in the AFP group, yet it is a line-data document of three segments, which
    // SegmentsOfALargeDocument asserts before relying on it.
    Found Big() { return One("Reports", KELSAMPLE_AG_AFP, "kind = 'BIG'"); }
    Found Afp() { return One("Reports", KELSAMPLE_AG_AFP, "kind = 'AFP'"); }
};

TEST_F(KelWWWRetr, PdfGoesOutAsStoredUnderItsTypeAndUnsniffable) {
    const Found pdf = Pdf();
    ASSERT_EQ(pdf.type, 'P');
    ASSERT_TRUE(kelsample_test::PdfSound(pdf.data));
    kelwww_test::Reply r = Get(kDocs, pdf.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type, "application/pdf");
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of dumping binary
    // data.
    EXPECT_TRUE(r.body == pdf.data) << r.body.size() << " vs " << pdf.data.size();
    EXPECT_NE(r.headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("Content-Security-Policy"), std::string::npos);

    // No-html: the same bytes as text/plain.
    r = Get(kDocs, pdf.id, "&_nohtml=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    // rfind from position 0 is a prefix test, so a parameter after the type, such as a charset,
    // does not matter.
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u) << r.type;
    EXPECT_TRUE(r.body == pdf.data);

    // A content type of the configuration's own.
    EXPECT_NE(Trace().find("retrieve: document type is 'P'"), std::string::npos);
}

class KelWWWRetrMime : public KelWWWRetr {
  protected:
    std::string ExtraIni() const override {
        return "[mimetypes]\nPDF=application/x-kel-pdf\nLINE=text/x-line\n";
    }
};

TEST_F(KelWWWRetrMime, TypesComeFromTheMimetypesSection) {
    kelwww_test::Reply r = Get(kDocs, Pdf().id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type, "application/x-kel-pdf");
    const Found line = Line();
    // Native viewing sends the stored bytes unconverted, so the configured type and an exact
    // comparison can be checked on the same reply.
    r = Get(kDocs, line.id, "&_line=native");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/x-line", 0), 0u) << r.type;
    EXPECT_TRUE(r.body == line.data);
}

TEST_F(KelWWWRetr, LineDataAsTextIsEscapedInsidePre) {
    const Found line = Line();
    ASSERT_EQ(line.type, 'L');
    kelwww_test::Reply r = Get(kDocs, line.id, "&_line=ascii");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    EXPECT_NE(r.body.find("<pre>\n"), std::string::npos);
    EXPECT_NE(r.body.find("STATEMENT ACC10002"), std::string::npos) << r.body.substr(0, 400);
    EXPECT_NE(r.body.find("</pre>\n\n"), std::string::npos);
    // The form feeds that separate the pages have to survive the conversion to HTML.
    EXPECT_NE(r.body.find('\f'), std::string::npos);
    EXPECT_NE(r.headers.find("Content-Security-Policy: sandbox"), std::string::npos) << r.headers;

    // No-html: the begin line and the plain text.
    r = Get(kDocs, line.id, "&_line=ascii&_nohtml=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u);
    EXPECT_NE(r.body.find("BEGIN"), std::string::npos);
    EXPECT_EQ(r.body.find("<pre>"), std::string::npos);
    EXPECT_NE(r.body.find("STATEMENT ACC10002"), std::string::npos);
}

TEST_F(KelWWWRetr, LineDataToThePluginIsOneSegmentStream) {
    const Found line = Line();
    kelwww_test::Reply r = Get(kDocs, line.id, "&_line=plugin");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type, "application/afp");
    // Guards the fixed offsets below, the highest being the start of the data at 81. That start
    // agrees with the length field at 40: it ends at 44, and 44 plus the 37 bytes of description
    // is 81.
    ASSERT_GT(r.body.size(), 81u);
    EXPECT_EQ(r.body.substr(0, 4), "Hux#");
    EXPECT_EQ(Be32(r.body, 4), 2000u);
    EXPECT_EQ(Be32(r.body, 8), 0xFFFFFFFFu);  // one segment
    EXPECT_EQ(r.body[12], '\0');              // no index table
    EXPECT_EQ(r.body[12 + 11], 'L');
    EXPECT_EQ(Be32(r.body, 40), 37u);  // the line-data description
    // The data, in the compression the header names, expand to the stored bytes.
    const char comp = r.body[14];
    std::string rest = r.body.substr(81);
    char* out = nullptr;
    uint32_t n = 0;
    // Converts from the compression named in the header to 'N', plain data. The result is
    // allocated by the call and has to be released with free; its length comes back in n, so the
    // string is built from both rather than up to a NUL.
    ASSERT_TRUE(CS_CompressData(rest.data(), static_cast<uint32_t>(rest.size()), comp, 'N', &out, &n))
        << comp;
    EXPECT_TRUE(std::string(out, n) == line.data);
    free(out);
}

TEST_F(KelWWWRetr, AfpNativeAndAsText) {
    const Found afp = Afp();
    ASSERT_EQ(afp.type, 'A');
    kelwww_test::Reply r = Get("Reports", afp.id, "&_afp=native");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type, "application/afp");
    ASSERT_FALSE(r.body.empty());
    // 0x5A is the byte that introduces each structured field of an AFP stream.
    EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0x5Au);
    // Resources first, then the document.
    ASSERT_GE(r.body.size(), afp.data.size());
    // Compares the tail of the reply, as resources of any length may precede the document. The
    // size assertion above keeps the unsigned subtraction from wrapping around.
    EXPECT_TRUE(r.body.compare(r.body.size() - afp.data.size(), afp.data.size(), afp.data) == 0);

    r = Get("Reports", afp.id, "&_afp=ascii");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    EXPECT_NE(r.body.find("<pre>"), std::string::npos);
}

TEST_F(KelWWWRetr, RefusedIdsAndSearchWithoutId) {
    const Found pdf = Pdf();
    std::string forged = pdf.id;
    // Puts '2' where there was a '1' and '1' in place of anything else, so the altered id differs
    // from the real one whatever it held, and keeps its length.
    forged[3] = forged[3] == '1' ? '2' : '1';
    kelwww_test::Reply r = Get(kDocs, forged);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("The user is not permitted to perform the operation"), std::string::npos) << r.body;
    // The forged id belongs to another folder than the one Seg asks for, yet the permission
    // message is expected. The id check thus has to come before the folder lookup, which would
    // give the message of the next case.
    r = Seg(forged, "1");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("The user is not permitted to perform the operation"), std::string::npos) << r.body;
    // An id of another folder names no document of this one.
    r = Get("Reports", pdf.id);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("Unable to retrieve documents"), std::string::npos) << r.body;
    // Another user's id fails its check too.
    r = Get(kDocs, pdf.id, "", kelwww_test::WestLogon());
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("The user is not permitted to perform the operation"), std::string::npos) << r.body;

    // Without an id: the first hit of the request's values.
    r = Run("_a=r&" + kelwww_test::AdminLogon() + "&_f=" + kDocs + "&Date=2026-01-08&Account=ACC10001");
    ASSERT_EQ(r.rc, 0) << r.body;
    r = Run("_a=r&" + kelwww_test::AdminLogon() + "&_f=" + kDocs + "&Account=NOSUCH");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("No documents meet the search criteria"), std::string::npos) << r.body;
}

TEST_F(KelWWWRetr, CachedDocumentIsServedAgainWithoutRefetch) {
    cfg_.bDocCaching = TRUE;
    const Found pdf = Pdf();
    kelwww_test::Reply r = Get(kDocs, pdf.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    // The first request has to miss the cache and fill it; otherwise the restored line looked for
    // after the second request would prove nothing.
    EXPECT_EQ(Trace().find("retrieve: restored document"), std::string::npos);
    r = Get(kDocs, pdf.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_TRUE(r.body == pdf.data);
    EXPECT_NE(Trace().find("retrieve: restored document"), std::string::npos);
    // The trace can still hold the first request's genuine fetch, so the search starts at the
    // restored line and covers just what followed it.
    EXPECT_EQ(Trace().find("retrieve: retrieve data compressed", Trace().find("retrieve: restored document")),
              std::string::npos);
}

TEST_F(KelWWWRetr, DataThatCannotBeExpandedGiveAMessageNotBytes) {
    cfg_.bDocCaching = TRUE;
    const Found pdf = Pdf();
    // Fills the cache, so that there is a file to damage.
    ASSERT_EQ(Get(kDocs, pdf.id).rc, 0);
    // The cached copy is damaged: its stored compression no longer expands.
    int damaged = 0;
    for (const auto& e : std::filesystem::directory_iterator(Cache("")))
        if (e.path().extension() == ".doc") {
            kel_test::WriteFile(e.path().string(), "not a compressed stream");
            ++damaged;
        }
    // Without exactly one damaged file the next request might fetch afresh, or fail for some other
    // reason.
    ASSERT_EQ(damaged, 1);
    kelwww_test::Reply r = Get(kDocs, pdf.id);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("The server failed while attempting to convert data"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("not a compressed stream"), std::string::npos);
}

TEST_F(KelWWWRetr, SegmentsOfALargeDocument) {
    cfg_.bDocCaching = TRUE;
    const Found big = Big();
    ASSERT_EQ(big.type, 'L');
    ASSERT_EQ(big.segments, 3);
    // The first reply to the plug-in: segment_key 0 and an index table whose address asks for _seg.
    kelwww_test::Reply r =
        Run("_a=r&" + kelwww_test::AdminLogon() + "&_f=Reports&_line=plugin&_d=" + Url(big.id));
    ASSERT_EQ(r.rc, 0) << r.body;
    ASSERT_GT(r.body.size(), 81u);
    // Key 0 marks the first of several segments, whereas a document of one segment carries
    // 0xFFFFFFFF here.
    EXPECT_EQ(Be32(r.body, 8), 0u);
    EXPECT_NE(r.body[12], '\0');
    EXPECT_GT(Be32(r.body, 15), 0u);

    // With three segments the valid numbers are 0 to 2, so 3 is the first one past the end. 02 has
    // to be read as 2. The last value exceeds 64 bits, so a number that wraps or is clamped while
    // being parsed must not pass as a segment.
    struct Case {
        const char* seg;
        bool ok;
    } cases[] = {{"0", true},   {"2", true},  {"02", true}, {"3", false},
                 {"-1", false}, {"x", false}, {"", false},  {"99999999999999999999", false}};
    for (const Case& k : cases) {
        r = Seg(big.id, k.seg, "&_line=plugin");
        if (!k.ok) {
            EXPECT_EQ(r.rc, 1) << k.seg;
            EXPECT_NE(r.body.find("Invalid segment number"), std::string::npos) << k.seg << r.body;
            continue;
        }
        ASSERT_EQ(r.rc, 0) << k.seg << r.body;
        // Be32 at 8 reads bytes 8 to 11, so the reply needs at least 12.
        ASSERT_GE(r.body.size(), 12u) << k.seg;
        EXPECT_EQ(r.body.substr(0, 4), "Hux#");
        EXPECT_EQ(Be32(r.body, 8), static_cast<uint32_t>(atoi(k.seg))) << k.seg;
        EXPECT_GT(r.body.size(), 12u);
    }
    // 2 and 02 are kept under two names (the name escapes its '_'), both segment 2.
    int names = 0;
    // The underscore is written as %5F, which is its character code. The two patterns do not
    // overlap: a name with %5F02.doc does not contain %5F2.doc, so the count of 2 needs both
    // files.
    for (const auto& e : std::filesystem::directory_iterator(Cache("")))
        if (e.path().filename().string().find("%5F2.doc") != std::string::npos ||
            e.path().filename().string().find("%5F02.doc") != std::string::npos)
            ++names;
    EXPECT_EQ(names, 2);
    EXPECT_TRUE(Seg(big.id, "2", "&_line=plugin").body == Seg(big.id, "02", "&_line=plugin").body);

    // As text, segment 1 holds its own pages.
    r = Seg(big.id, "1", "&_line=ascii");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("<pre>"), std::string::npos);
    EXPECT_NE(r.body.find('\f'), std::string::npos);

    // The applet's segment: the begin line, DATA= and the segment's text in UTF-8, compressed.
    r = Seg(big.id, "2", "&_applet=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    const size_t d = r.body.find("DATA=");
    ASSERT_NE(d, std::string::npos) << r.body.substr(0, 100);
    EXPECT_NE(r.body.rfind("BEGIN", d), std::string::npos);
    EXPECT_EQ(r.body.find("NumSegments="), std::string::npos);  // first reply only
    const size_t nl = r.body.find('\n', d);
    // The five characters of DATA= are skipped and atol stops at the newline. The number has to
    // match what follows that newline exactly, since it is then used as the input length for
    // expanding.
    const uint32_t len = static_cast<uint32_t>(atol(r.body.c_str() + d + 5));
    ASSERT_EQ(r.body.size() - nl - 1, len);
    char* text = nullptr;
    uint32_t tn = 0;
    ASSERT_TRUE(CS_CompressData(r.body.data() + nl + 1, len, 'O', 'N', &text, &tn));
    // Each page brings one form feed, so the count shows that the segment holds its full share of
    // pages. It runs over tn bytes and does not rely on a terminator.
    EXPECT_EQ(std::count(text, text + tn, '\f'), KELSAMPLE_BIG_PAGES_SEG);
    free(text);

    // Missing segment, a document of one segment, a PDF.
    r = Run("_a=g&" + kelwww_test::AdminLogon() + "&_f=Reports&_d=" + Url(big.id));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("_segment"), std::string::npos) << r.body;
    r = Seg(Afp().id, "1", "&_afp=plugin");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("Invalid segment number"), std::string::npos) << r.body;
    // Built by hand because Seg is tied to Reports. For a PDF even segment 0 is refused, although
    // it is valid for the large line document.
    r = Run("_a=g&" + kelwww_test::AdminLogon() + "&_f=" + kDocs + "&_seg=0&_d=" + Url(Pdf().id));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("Invalid segment number"), std::string::npos) << r.body;
}

TEST_F(KelWWWRetr, AppletPageThenAppletReply) {
    const Found line = Line();
    kelwww_test::Reply r = Get(kDocs, line.id, "&_line=applet");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("<APPLET codebase="), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("CODE=\"ferro.viewer.") + KELWWW_LINE_APPLET + ".class\""),
              std::string::npos);
    EXPECT_NE(r.body.find("WIDTH=100% HEIGHT=99%"), std::string::npos);
    // The id is encoded once: decoding the parameter gives the id back.
    EXPECT_NE(r.body.find("<PARAM NAME=docid VALUE=\"" + Url(line.id) + "\">"), std::string::npos) << r.body;

    // The same request as for the page, with _applet=1 added, returns the data instead of the HTML
    // that starts the applet.
    r = Get(kDocs, line.id, "&_line=applet&_applet=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u);
    EXPECT_NE(r.body.find("BEGIN"), std::string::npos);
    // The count comes with this first reply; the reply to a later segment request leaves it out.
    EXPECT_NE(r.body.find("NumSegments=1\n"), std::string::npos) << r.body.substr(0, 300);
    const size_t d = r.body.find("DATA=");
    ASSERT_NE(d, std::string::npos);
    const size_t nl = r.body.find('\n', d);
    const uint32_t len = static_cast<uint32_t>(atol(r.body.c_str() + d + 5));
    ASSERT_EQ(r.body.size() - nl - 1, len);
    char* out = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(CS_CompressData(r.body.data() + nl + 1, len, 'O', 'N', &out, &n));
    EXPECT_NE(std::string(out, n).find("STATEMENT ACC10002"), std::string::npos);
    free(out);
}

TEST_F(KelWWWRetr, AutomaticRetrievalOfTheOneHit) {
    const Found pdf = Pdf();
    Probe p;
    p.sql = "account = 'ACC10001'";
    p.group = KELSAMPLE_AG_PDF;
    p.autoRetrieve = true;
    // The probe is set up by hand because Find discards the reply, and here the reply itself is
    // the result. Pdf() uses the same condition and group, so its bytes are the ones to expect.
    g_probe = &p;
    kelwww_test::Reply r =
        Run("_a=s&" + kelwww_test::AdminLogon() + "&_f=" + kDocs, "", "POST", "Mozilla/5.0", ProbeCommand);
    g_probe = nullptr;
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type, "application/pdf");
    EXPECT_TRUE(r.body == pdf.data);
}

// The values of the links of a page that carry _eoff: path segment after the script and the
// parameters, decoded.
std::vector<std::map<std::string, std::string>> PartLinks(const std::string& page) {
    std::vector<std::map<std::string, std::string>> out;
    for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 1)) {
        const size_t end = page.find('"', at + 6);
        std::string href = page.substr(at + 6, end - at - 6);
        // Undoes the HTML escaping before the query is split, as each &amp; would otherwise leave
        // "amp;" at the front of the next name. Every replacement shortens the text by four
        // characters, so the loop ends.
        for (size_t k; (k = href.find("&amp;")) != std::string::npos;) href.replace(k, 5, "&");
        if (href.find("_eoff=") == std::string::npos) continue;
        std::map<std::string, std::string> m;
        // Without a '?' find returns npos, and adding 1 wraps to 0, so the whole link is then
        // parsed as the query.
        std::string q = href.substr(href.find('?') + 1);
        // The last pair has no '&' after it, so e becomes the size and b ends one past it, which
        // stops the loop. For "a=1&b=2" b takes the values 0, 4 and 8.
        for (size_t b = 0; b <= q.size();) {
            size_t e = q.find('&', b);
            if (e == std::string::npos) e = q.size();
            const std::string pair = q.substr(b, e - b);
            const size_t eq = pair.find('=');
            std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
            std::string dec;
            for (size_t i = 0; i < v.size(); ++i) {
                // Decodes only when two characters follow the percent sign. For "%01" i is 0 and 2
                // < 3 holds, giving the byte 0x01; a cut-off "%0" is kept literally.
                if (v[i] == '%' && i + 2 < v.size()) {
                    dec += static_cast<char>(strtol(v.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    dec += v[i] == '+' ? ' ' : v[i];
                }
            }
            // A pair without '=' gets an empty value under its full text, and a repeated name
            // keeps the last value.
            m[pair.substr(0, eq)] = dec;
            b = e + 1;
        }
        out.push_back(m);
    }
    return out;
}

class KelWWWRetrMail : public KelWWWRetr {
  protected:
    // The mail documents are added after the base set-up. A fatal failure here makes GoogleTest
    // skip the test body.
    void SetUp() override {
        KelWWWRetr::SetUp();
        const kelsample_test::Sample& sm = kelsample_test::Sample::Get();
        ASSERT_EQ(KelSample_AddMail(&sm.Info(), sm.Iconv()), 0) << KelSample_LastError();
    }
};

TEST_F(KelWWWRetrMail, EmailPageThenItsPartsAndABadOffset) {
    const Found mail = One("Mail", KELSAMPLE_AG_MAIL, "subject = '" KELSAMPLE_MAIL_SUBJECT_1 "'");
    ASSERT_EQ(mail.type, 'E');
    kelwww_test::Reply r = Get("Mail", mail.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    EXPECT_NE(r.headers.find("Content-Security-Policy: sandbox"), std::string::npos) << r.headers;
    const auto links = PartLinks(r.body);
    // Asserted rather than expected, because links[0] is used from here on.
    ASSERT_EQ(links.size(), 2u) << r.body;
    EXPECT_EQ(links[0].at("_ext"), "pdf");
    // Encoded once: the link's id decodes to an id of the same document.
    EXPECT_EQ(links[0].at("_d").substr(0, links[0].at("_d").find('\x01')),
              mail.id.substr(0, mail.id.find('\x01')));

    std::string q = "&_eoff=" + links[0].at("_eoff") + "&_elen=" + links[0].at("_elen") + "&_ext=pdf";
    r = Get("Mail", mail.id, q);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body.rfind("%PDF-", 0), 0u) << r.body.substr(0, 40);
    // The reply has to be exactly the part that _eoff and _elen cut out, with nothing of the
    // surrounding mail.
    EXPECT_EQ(r.body.size(), static_cast<size_t>(atol(links[0].at("_elen").c_str())));
    EXPECT_EQ(r.type, "application/unknown");
    EXPECT_NE(r.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);

    // With caching on, the second page comes from the cached data and indexes.
    cfg_.bDocCaching = TRUE;
    const std::string first = Get("Mail", mail.id).body;
    r = Get("Mail", mail.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body, first);
    EXPECT_NE(Trace().find("retrieve: restored email document and indexes"), std::string::npos);

    // Offsets that are no number, negative, and beyond the end of the stored mail; all must be
    // refused, though the length of 4 is valid.
    for (const char* bad : {"x", "-5", "99999999"}) {
        r = Get("Mail", mail.id, std::string("&_eoff=") + bad + "&_elen=4&_ext=pdf");
        EXPECT_EQ(r.rc, 1) << bad;
        EXPECT_NE(r.body.find("Unable to retrieve documents"), std::string::npos) << bad << r.body;
    }
}

TEST_F(KelWWWRetrMail, HostileMailRunsNothingAndCompoundDocumentLinksItsParts) {
    const Found bad = One("Mail", KELSAMPLE_AG_MAIL, "kind = 'EML' and subject like '<script>%'");
    kelwww_test::Reply r = Get("Mail", bad.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body.find("<script>window"), std::string::npos);
    EXPECT_NE(r.headers.find("Content-Security-Policy: sandbox"), std::string::npos);

    const Found doc = One("Mail", KELSAMPLE_AG_MAIL, "kind = 'CMP'");
    ASSERT_EQ(doc.type, 'O');
    r = Get("Mail", doc.id);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find(KELSAMPLE_YBDOC_PDF), std::string::npos) << r.body;
    EXPECT_FALSE(PartLinks(r.body).empty());
}

// AFP through the converter stand-ins of the build: HTML, the applet's page entries, PDF.
class KelWWWRetrConv : public KelWWWRetr {
  protected:
    // The converters and conv.ini are put in place before the base set-up, so they exist once the
    // gateway is configured with their paths. This needs dir_ to be usable before SetUp runs.
    void SetUp() override {
        const std::string from = std::string(KEL_TEST_BINARY_DIR) + "/../../afpconv";
        std::filesystem::create_directories(dir_ / "conv");
        for (const char* f : {"afp2web_shr", "afp2pdf_shr", "afp2pdf"}) {
            std::filesystem::copy_file(from + "/" + f, dir_ / "conv" + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
            // The copies need the execute bit to be started as programs.
            chmod((dir_ / "conv" + "/" + f).c_str(), 0700);
        }
        UseApplet("FALSE");
        KelWWWRetr::SetUp();
    }
    std::string ExtraIni() const override {
        return "[afp2html]\nInstallDir=" + (dir_ / "conv") +
               "\nConfigFile=conv.ini\n[afp2pdf]\nInstallDir=" + (dir_ / "conv") + "\n";
    }
    // Rewrites the whole file, so it can be called again in the middle of a test. The test below
    // counts on the next request seeing the new value without a new set-up.
    void UseApplet(const char* v) {
        kel_test::WriteFile(dir_ / "conv.ini", std::string("[default]\nUseApplet=") + v + "\n");
    }
};

TEST_F(KelWWWRetrConv, AfpAsHtmlAsAppletPagesAndAsPdf) {
    const Found afp = Afp();
    kelwww_test::Reply r = Get("Reports", afp.id, "&_afp=html");
    ASSERT_EQ(r.rc, 0) << r.body << Trace();
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    EXPECT_NE(r.headers.find("Content-Security-Policy: sandbox"), std::string::npos);
    EXPECT_FALSE(r.body.empty());

    r = Get("Reports", afp.id, "&_afp=pdf");
    ASSERT_EQ(r.rc, 0) << r.body << Trace();
    EXPECT_EQ(r.type, "application/pdf");
    EXPECT_EQ(r.body.rfind("%PDF-", 0), 0u) << r.body.substr(0, 40);
    // No further segment of AFP under PDF viewing.
    r = Seg(afp.id, "1", "&_afp=pdf");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.body.find("Invalid segment number"), std::string::npos);

    // With the applet: its frameset, then page entries for the applet's request.
    UseApplet("TRUE");
    r = Get("Reports", afp.id, "&_afp=html");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("<frameset rows=\"45,*\" border=0>"), std::string::npos) << r.body;
    // The separators appear as &amp; because the address stands in an HTML attribute, while the id
    // is percent-encoded once, just as Get sends it.
    EXPECT_NE(r.body.find("?_a=YBA2H&amp;_d=" + Url(afp.id) + "&amp;_f=Reports"), std::string::npos)
        << r.body;
    // Sends the request that the frameset's link names, as a browser would when it loads that
    // frame.
    r = Run("_a=YBA2H&" + kelwww_test::AdminLogon() + "&_f=Reports&_d=" + Url(afp.id));
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find(std::string("CODE=\"ferro.viewer.") + KELWWW_AFP_APPLET + ".class\""),
              std::string::npos);
    r = Get("Reports", afp.id, "&_afp=html&_applet=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("NumSegments=1\n"), std::string::npos) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find("YBA2HP_1="), std::string::npos) << r.body.substr(0, 400);
}

}  // namespace
