// The content types of retrieval, row by row (type, text mode, viewing options, _ext, the
// configuration's "mimetypes"), the text mode by document type, and the safety headers of
// archived data.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../src/www/kelwww.h"
#include "../../src/www/kelwww_out.h"
#include "../../src/www/kelwww_retrp.h"

namespace {

// One call of ContentTypeOf: the first fields set up the session and the arguments, and want and
// plugin are the two results.
struct Row {
    const char* what;
    char type;
    CsvBool ascii;
    CsvBool nohtml;
    int afp, line;
    // The _ext of the request, which selects the part of an e-mail or compound document; docExt is
    // the extension of the document itself and matters for type 'U'.
    const char* ext;
    const char* docExt;
    const char* want;
    bool plugin;
};

// A key in the test's [mimetypes] replaces the built-in type, so 'G' yields image/x-gif-own while
// 'B', without a key, stays image/bmp. Extensions find their key in any case: "svg" matches SVG
// and "Pdf" matches PDF. One without a key, such as "doc", ends as application/unknown. The PDF
// row sets viewing options to show that they have no effect there.
const Row kRows[] = {
    {"AFP as text", 'A', TRUE, FALSE, 1, 0, nullptr, nullptr, "text/html", false},
    {"AFP as text, no-html", 'A', TRUE, TRUE, 1, 0, nullptr, nullptr, "text/plain", false},
    {"AFP as HTML", 'A', FALSE, FALSE, 2, 0, nullptr, nullptr, "text/html", false},
    {"AFP native", 'A', FALSE, FALSE, 4, 0, nullptr, nullptr, "application/x-afp-own", false},
    {"AFP as PDF", 'A', FALSE, FALSE, 32, 0, nullptr, nullptr, "application/pdf", false},
    {"AFP to the plug-in, no key", 'A', FALSE, FALSE, 8, 0, nullptr, nullptr, "application/afp", true},
    {"PDF", 'P', FALSE, FALSE, 8, 16, nullptr, nullptr, "application/pdf", false},
    {"line data as text", 'L', TRUE, FALSE, 0, 1, nullptr, nullptr, "text/html", false},
    {"line data native", 'L', FALSE, FALSE, 0, 4, nullptr, nullptr, "application/line", false},
    {"line data to the plug-in, key AFP", 'L', FALSE, FALSE, 0, 8, nullptr, nullptr, "application/x-afp-own",
     true},
    {"TIFF", 'T', FALSE, FALSE, 0, 0, nullptr, nullptr, "image/tiff", false},
    {"BMP", 'B', FALSE, FALSE, 0, 0, nullptr, nullptr, "image/bmp", false},
    {"GIF from its key", 'G', FALSE, FALSE, 0, 0, nullptr, nullptr, "image/x-gif-own", false},
    {"PCX", 'X', FALSE, FALSE, 0, 0, nullptr, nullptr, "image/pcx", false},
    {"JPEG under its key", 'F', FALSE, FALSE, 0, 0, nullptr, nullptr, "image/x-jpeg-own", false},
    {"user-defined, key the extension in upper case", 'U', FALSE, FALSE, 0, 0, nullptr, "svg",
     "image/svg+xml", false},
    {"user-defined without extension", 'U', FALSE, FALSE, 0, 0, nullptr, nullptr, "application/unknown",
     false},
    {"user-defined, unknown extension", 'U', FALSE, FALSE, 0, 0, nullptr, "zz", "application/unknown", false},
    {"e-mail native as text", 'E', TRUE, FALSE, 0, 0, nullptr, nullptr, "text/html", false},
    {"e-mail page", 'E', FALSE, FALSE, 0, 0, nullptr, nullptr, "text/html", false},
    {"e-mail part, key _ext", 'E', FALSE, FALSE, 0, 0, "pdf", nullptr, "application/pdf", false},
    {"e-mail part, unknown _ext", 'E', FALSE, FALSE, 0, 0, "doc", nullptr, "application/unknown", false},
    {"compound page", 'O', FALSE, FALSE, 0, 0, nullptr, nullptr, "text/x-ybdoc-own", false},
    {"compound part", 'O', FALSE, FALSE, 0, 0, "Pdf", nullptr, "application/pdf", false},
    {"C", 'C', FALSE, FALSE, 0, 0, nullptr, nullptr, "text/plain", false},
    {"M", 'M', FALSE, FALSE, 0, 0, nullptr, nullptr, "text/plain", false},
    {"S", 'S', FALSE, FALSE, 0, 0, nullptr, nullptr, "text/plain", false},
};

class RetrCommon : public ::testing::Test {
  protected:
    void SetUp() override {
        // The buffer is filled directly instead of through KelWWW_InitConfig, so no file is
        // needed. It must come from strdup because TearDown releases it with free.
        cfg_.pIniFileBuf = strdup(
            "[mimetypes]\nAFP=application/x-afp-own\nGIF=image/x-gif-own\nJPEG=image/x-jpeg-own\nSVG=image/"
            "svg+xml\n"
            "PDF=application/pdf\nYBDOC=text/x-ybdoc-own\n");
        cfg_.iCodepage = 819;
    }
    void TearDown() override { free(cfg_.pIniFileBuf); }
    CONFIG cfg_{};
};

TEST_F(RetrCommon, ContentTypeTable) {
    for (const Row& r : kRows) {
        SESSION s{};
        s.bAscii = r.ascii;
        s.bNoHTML = r.nohtml;
        s.iAfpViewOpt = r.afp;
        s.iLineViewOpt = r.line;
        // Starts as the opposite of the expected value, so a call that forgets to set the flag
        // fails in every row.
        bool plugin = !r.plugin;
        EXPECT_EQ(kelwww_retr::ContentTypeOf(&cfg_, &s, r.type, r.ext, r.docExt, &plugin), r.want) << r.what;
        EXPECT_EQ(plugin, r.plugin) << r.what;
    }
}

TEST_F(RetrCommon, TextModeByType) {
    struct Case {
        char type;
        int afp, line, email;
        // The text mode before the call. It starts opposite to the result where the view option
        // must change it: 'A' with option 1 goes from FALSE to TRUE, with 2 or 32 from TRUE to
        // FALSE. With option 8 a TRUE remains.
        CsvBool before;
        // Decides whether e-mail may be in text mode at all: 'E' with option 4 ends as TRUE with
        // the rule and as FALSE without it.
        bool email_rule;
        CsvBool want;
    } cases[] = {
        {'A', 1, 0, 0, FALSE, true, TRUE},  {'A', 2, 0, 0, TRUE, true, FALSE},
        {'A', 32, 0, 0, TRUE, true, FALSE}, {'A', 8, 0, 0, TRUE, true, TRUE},
        {'L', 0, 1, 0, FALSE, true, TRUE},  {'L', 0, 8, 0, TRUE, true, TRUE},
        {'E', 0, 0, 4, FALSE, true, TRUE},  {'E', 0, 0, 2, TRUE, true, TRUE},
        {'E', 0, 0, 4, TRUE, false, FALSE}, {'P', 1, 1, 4, TRUE, true, FALSE},
    };
    for (const Case& k : cases) {
        SESSION s{};
        s.iAfpViewOpt = k.afp;
        s.iLineViewOpt = k.line;
        s.iEmailViewOpt = k.email;
        s.bAscii = k.before;
        kelwww_retr::SetAsciiByType(&s, k.type, k.email_rule);
        EXPECT_EQ(s.bAscii, k.want) << k.type << " " << k.afp << " " << k.line << " " << k.email;
    }
}

// Archived markup could run script under the address of this program, so the HTML, XHTML and SVG
// rows expect the sandbox header, also in upper case or with parameters after the type. PDF and
// JPEG do without it, but nosniff goes with each type.
TEST_F(RetrCommon, ArchivedMarkupIsSandboxedAndNothingIsSniffed) {
    struct Case {
        const char* mime;
        CsvBool nohtml;
        bool sandbox;
    } cases[] = {{"application/pdf", FALSE, false}, {"text/html", FALSE, true},
                 {"TEXT/HTML; x=1", FALSE, true},   {"image/svg+xml", FALSE, true},
                 {"text/html", TRUE, false},        {"application/xhtml+xml", FALSE, true},
                 {"image/jpeg", FALSE, false}};
    for (const Case& k : cases) {
        SESSION s{};
        OutputDriver out(&cfg_);
        // The session only borrows the driver, which lives on the stack and ends with this pass of
        // the loop; it must not be deleted through the session.
        s.pOutDrv = &out;
        s.bNoHTML = k.nohtml;
        s.lLogID = -1;
        kelwww_retr::Cmd m;
        m.c = &cfg_;
        m.s = &s;
        kelwww_retr::SetReplyType(m, k.mime);
        // Puts each header on a line of its own with the line end included, so the searches below
        // match a value to its end and not just its beginning.
        std::string headers;
        for (uint32_t i = 0; i < out.getNumHttpHeaders(); ++i) {
            const char *n = nullptr, *v = nullptr;
            out.getHttpHeader(i, &n, &v);
            headers += std::string(n) + ": " + v + "\n";
        }
        EXPECT_NE(headers.find("X-Content-Type-Options: nosniff\n"), std::string::npos) << k.mime;
        EXPECT_EQ(headers.find("Content-Security-Policy: sandbox\n") != std::string::npos, k.sandbox)
            << k.mime;
        // In no-html mode the markup is sent as text/plain, which is why its row expects no
        // sandbox. rfind with position 0 tests only the beginning and so allows a charset after
        // the type.
        if (k.nohtml) {
            EXPECT_EQ(std::string(out.getContentType()).rfind("text/plain", 0), 0u);
        }
    }
}

// Document ids have no small upper limit, so the address must not be cut: a shortened id would
// make the next segment request ask for another document.
TEST_F(RetrCommon, NextSegmentAddressHoldsALongIdWhole) {
    SESSION s{};
    s.cgi.SCRIPT_NAME = "/cgi-bin/ferrogate";
    snprintf(s.szFolder, sizeof s.szFolder, "%s", "Big Reports");
    // Together with type 'A' and viewing option 8 this adds "/.afp" after the script path.
    s.bAddExtension = TRUE;
    s.iAfpViewOpt = 8;
    s.bDebugSpecified = TRUE;
    CsvDoc doc{};
    doc.Type = 'A';
    kelwww_retr::Cmd m;
    m.c = &cfg_;
    m.s = &s;
    m.doc = &doc;
    // The tail holds characters that would change the meaning of a query. Each becomes a percent
    // code: "%" gives %25, "+" gives %2B, the blank gives %20 and the control character gives %01.
    m.id = std::string(3000, 'x') + "%+ \x01y";
    const std::string u = kelwww_retr::NextSegmentUrl(m);
    // The address ends in "&_seg=" with no number, ready for the segment to be appended, so _seg
    // has to stay the last parameter.
    EXPECT_EQ(u, "/cgi-bin/ferrogate/.afp?_f=Big%20Reports&_d=" + std::string(3000, 'x') +
                     "%25%2B%20%01y&_a=g&_debug=1&_seg=");
}

}  // namespace
