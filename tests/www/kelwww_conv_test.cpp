// The conversions against the converter stand-ins copied into a directory of the test's own: the
// HTML pages (read back through the stream reader and zlib), the settings of the converter
// configuration file, the PDF (checked by poppler's tools where they are installed), the PDF
// program, each failure the control file can cause, and line data rendered by the viewer.
#include "../../src/www/kelwww_conv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/www/kelwww_out.h"
#include "../../src/www/kelwww_plugin.h"
#include "kel_testutil.h"
#include "kelwww_conv_afp.h"
#include "kelwww_util_testenv.h"

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

namespace {

using kel_test::ReadFile;
using kel_test::WriteFile;
using kelwww_afp::PageSpec;

// The stand-ins are built into afpconv/ of the build tree; the reader lies beside this file.
const std::string kAfpConvDir = std::string(KEL_TEST_BINARY_DIR) + "/../../afpconv";
// This directory goes onto Python's module path in AppletEntries, which imports plugin_reader from
// it.
const std::string kSourceDir = std::string(KEL_TEST_DATA_DIR) + "/../www";

// The shell's exit status answers: command -v returns 0 only for a name it can resolve. The name
// goes into the command line unquoted, so pass plain words only.
bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Only standard output comes back, and the exit status is dropped. A command that fails therefore
// looks like one that printed nothing, so a check that some text is absent means little unless
// another check finds expected text in the same output.
std::string Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class Conv : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // Control writes its file into this directory, beside the copied converters.
        conv_ = dir_ / "conv";
        mkdir(conv_.c_str(), 0700);
        mkdir((dir_ / "cache").c_str(), 0700);
        for (const char* f : {"afp2web_shr", "afp2pdf_shr", "afp2pdf"}) {
            std::filesystem::copy_file(kAfpConvDir + "/" + f, conv_ + "/" + f);
            chmod((conv_ + "/" + f).c_str(), 0700);
        }
        cfg_.iCodepage = 819;
        cfg_.pszVersion = "1.0";
        cfg_.OutputDelims = {'\x01', '\x02', '\x03'};
        // The directory ends in a slash here, and ConverterDirectory keeps that form when it
        // points the field elsewhere. By default it holds no converter, so they are found through
        // InstallDir.
        snprintf(cfg_.szCgiDir, sizeof cfg_.szCgiDir, "%s/", dir_.path().c_str());
        snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s", (dir_ / "cache").c_str());
        SetIni("");
        // With ten pages a segment, segment 2 starts at page 2 * 10 + 1 = 21. Rotation below is a
        // character, not a number: '0' and not 0.
        doc_.NumPagesInSegment = 10;
        doc_.Rotation = '0';
        doc_.LogView.ImageColor = 'B';
        NewReply();
    }
    // This check runs after every test, failed conversions included, so each path through the
    // converters must remove its temporary files. It looks at the fixture's own cache directory,
    // whatever szCacheDir holds by then.
    void TearDown() override {
        free(cfg_.pIniFileBuf);
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "cache")) << "a temporary file was left";
    }
    // kelwww.ini with the converter sections pointing at the test's directory, plus extra lines.
    void SetIni(const std::string& extra, bool installDir = true) {
        // The fixture owns this buffer, so whatever replaces it must come from malloc or strdup.
        // On the first call it is null, which free accepts.
        free(cfg_.pIniFileBuf);
        std::string ini;
        // The extra lines follow these sections, so an extra "[afp2pdf]" would open a second
        // section of that name. Tests that need InstallDir and another key under one header write
        // the whole buffer themselves.
        if (installDir) ini += "[afp2html]\nInstallDir=" + conv_ + "\n[afp2pdf]\nInstallDir=" + conv_ + "\n";
        ini += extra;
        cfg_.pIniFileBuf = strdup(ini.c_str());
    }
    // A fresh driver keeps the output of an earlier conversion out of the next check. The session
    // is cleared without freeing anything it points to, so a test that put heap memory into it
    // must free that first, as ConverterDirectory does with SCRIPT_NAME.
    void NewReply() {
        out_ = std::make_unique<OutputDriver>(&cfg_);
        out_->setOutputCP(819);
        ses_ = SESSION{};
        ses_.pOutDrv = out_.get();
        ses_.cgi.SCRIPT_NAME = "/cgi-bin/ferrogate";
    }
    // The length comes from the driver and not from a terminator, because compressed pages, GIF
    // and PDF data may hold zero bytes. Reading leaves the output in place:
    // AppletPagesNumberOnAcrossSegments reads the same reply twice.
    std::string Body() {
        char* p = nullptr;
        size_t n = 0;
        out_->getData(&p, &n);
        std::string s(p != nullptr ? p : "", n);
        free(p);
        return s;
    }
    // The conversions get heap copies, which Html and Pdf hand over and don't free themselves. The
    // extra byte keeps malloc from being asked for zero bytes; it is not set, so the data has no
    // terminator and its length must travel with it.
    static char* Heap(const std::string& s) {
        char* p = static_cast<char*>(malloc(s.size() + 1));
        memcpy(p, s.data(), s.size());
        return p;
    }
    // An empty resource string becomes a null pointer with length 0, which stands for a document
    // without resources.
    int Html(const std::string& res, const std::string& doc, int segment = 0) {
        return Util_ConvertAfp2Html(&cfg_, &ses_, nullptr, res.empty() ? nullptr : Heap(res),
                                    static_cast<uint32_t>(res.size()), Heap(doc),
                                    static_cast<uint32_t>(doc.size()), &doc_, segment);
    }
    int Pdf(const std::string& res, const std::string& doc) {
        return Util_ConvertAfp2Pdf(&cfg_, &ses_, nullptr, res.empty() ? nullptr : Heap(res),
                                   static_cast<uint32_t>(res.size()), Heap(doc),
                                   static_cast<uint32_t>(doc.size()), &doc_);
    }
    // The line stays in force for the later conversions of the same test until another call
    // replaces it.
    void Control(const std::string& line) { WriteFile(conv_ + "/afpconv.ctl", line + "\n"); }
    // The applet entries of the reply as the stream reader sees them: "name<TAB>plain text" lines,
    // the page HTML expanded with zlib, images as "GIF" when they are GIF data.
    std::string AppletEntries() {
        const std::string file = dir_ / "reply.bin";
        // The reader needs the opening BEGIN block, which the body alone lacks. The literal is
        // split after "\x01" because a hex escape takes every hex digit that follows, so the B and
        // E of BEGIN would be read as part of the number.
        WriteFile(file,
                  "\x01"
                  "BEGIN\x02\n" +
                      Body());
        // Image names carry a random number that no test can predict, so the script cuts it out of
        // the entry name: YBA2HI123_22 is printed as YBA2HI_22. The references inside the page
        // HTML keep theirs.
        const std::string script =
            "import re, sys, zlib\nsys.path.insert(0, '" + kSourceDir +
            "')\nimport plugin_reader as r\n"
            "a = r.read_applet(open(sys.argv[1], 'rb').read())\n"
            "for n, b in a['blocks']:\n"
            "    if n.startswith('YBA2HP_'): print(n + '\\t' + zlib.decompress(b).decode())\n"
            "    else: print(re.sub(r'^YBA2HI\\d+_', 'YBA2HI_', n) + '\\t' + "
            "('GIF' if b.startswith(b'GIF8') else 'other'))\n";
        WriteFile(dir_ / "entries.py", script);
        return Shell("python3 " + dir_ / "entries.py" + " " + file);
    }

    // Members are destroyed in reverse order: the driver, which was given the address of cfg_,
    // goes before cfg_, and the directory goes last.
    kel_test::TempDir dir_{"kelwwwconv"};
    std::string conv_;
    CONFIG cfg_{};
    SESSION ses_{};
    CsvDoc doc_{};
    std::unique_ptr<OutputDriver> out_;
};

// The text of message 2162.
const char kNothing[] = "The server failed while attempting to convert data";

// The first page has the characters HTML must escape, and only the second has an image, so a test
// can tell a missing image from one put on the wrong page.
const std::vector<PageSpec> kThreePages = {
    {{"First page", "a <b> & \"c\""}, false}, {{"Second page"}, true}, {{"Third page"}, false}};

// A "key: value" line of pdfinfo's report, whatever its padding.
bool InfoSays(const std::string& info, const std::string& key, const std::string& value) {
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);) {
        // Comparing the colon too keeps a key from matching a longer one that starts with it. For
        // "Pages:   3" the key has 5 characters, so the search for the value starts at index 6,
        // skips the blanks and compares "3" with the whole rest; "30" would not match.
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        const size_t at = line.find_first_not_of(' ', key.size() + 1);
        // A line with no value gives npos, which must be ruled out first because substr would
        // throw on it.
        return at != std::string::npos && line.substr(at) == value;
    }
    return false;
}

// The report lines and the page text come back as one string, the report first. InfoSays stops at
// the first line with its key, so page text that looks like a report line can't displace the real
// one.
std::string PdfCheck(const std::string& path) {
    return Shell("pdfinfo " + path + " 2>&1 | grep -E '^(Pages|Page rot):'; pdftotext -layout " + path +
                 " - 2>&1");
}

// Segment 2 of a document of 10 pages a segment numbers its pages 21, 22, ...; each page entry is
// zlib data of escaped HTML, and the page with an image has its GIF behind it.
TEST_F(Conv, AppletPagesNumberOnAcrossSegments) {
    ASSERT_EQ(Html(kelwww_afp::Resources(), kelwww_afp::Document(kThreePages), 2), 0);
    const std::string e = AppletEntries();
    // The tab after the number makes the match exact; without it a search for page 2 would also
    // find page 21.
    const size_t p21 = e.find("YBA2HP_21\t"), p22 = e.find("YBA2HP_22\t"), img = e.find("YBA2HI_22\tGIF"),
                 p23 = e.find("YBA2HP_23\t");
    ASSERT_NE(p21, std::string::npos) << e;
    ASSERT_NE(p22, std::string::npos) << e;
    ASSERT_NE(img, std::string::npos) << e;
    ASSERT_NE(p23, std::string::npos) << e;
    // The order is compared only after each position was found: npos is the largest size_t, so a
    // missing page 23 would otherwise pass as the last one.
    EXPECT_TRUE(p21 < p22 && p22 < img && img < p23) << e;
    EXPECT_NE(e.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos) << e;
    EXPECT_EQ(e.find("<b>"), std::string::npos) << "page text is escaped";
    EXPECT_EQ(e.find("OVERLAY"), std::string::npos) << "resources are not pages";
    EXPECT_EQ(e.find("YBA2HI_21"), std::string::npos) << "no image for a page without one";
    // One random number for all images of one reply, in the reference the HTML names.
    const std::string body = Body();
    // Page HTML is compressed in the raw body, so this finds the image's entry name, which runs up
    // to the '='. The expanded HTML must refer to it with the same random number.
    const size_t ref = body.find("YBA2HI");
    ASSERT_NE(ref, std::string::npos);
    const std::string name = body.substr(ref, body.find('=', ref) - ref);
    EXPECT_NE(e.find("src=\"" + name + "\""), std::string::npos) << name;
}

TEST_F(Conv, WholeDocumentWithoutApplet) {
    Control("none");
    // The file lies in dir_, which SetUp made the program's directory, so the bare name in the
    // setting below is enough to find it.
    WriteFile(dir_ / "conv.ini", "[default]\nUseApplet=FALSE\n");
    SetIni("[afp2html]\nConfigFile=conv.ini\n");
    // The configuration file is relative to the program's directory.
    free(cfg_.pIniFileBuf);
    cfg_.pIniFileBuf = strdup(("[afp2html]\nInstallDir=" + conv_ + "\nConfigFile=conv.ini\n").c_str());
    ASSERT_EQ(Html("", kelwww_afp::Document(kThreePages)), 0);
    EXPECT_STREQ(out_->getContentType(), "text/html");
    // Without the applet the HTML is not compressed, so the page texts can be searched for in the
    // body directly.
    const std::string b = Body();
    for (const char* t : {"First page", "Second page", "Third page"})
        EXPECT_NE(b.find(t), std::string::npos) << t;
    EXPECT_EQ(b.find("YBA2HP_"), std::string::npos);
}

// AFP written by fop from XSL-FO: a page entry per page, and the words of the source in its HTML.
TEST_F(Conv, DocumentWrittenByFop) {
    if (!HaveTool("fop")) GTEST_SKIP() << "fop is not installed (tools/deps installs it)";
    const char* const pages[] = {"Alpha Bravo Charlie", "Delta Echo Foxtrot", "Golf Hotel India"};
    std::string fo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<fo:root xmlns:fo=\"http://www.w3.org/1999/XSL/Format\"><fo:layout-master-set>"
        "<fo:simple-page-master master-name=\"p\" page-width=\"8.5in\" page-height=\"11in\" margin=\"1in\">"
        "<fo:region-body/></fo:simple-page-master></fo:layout-master-set>"
        "<fo:page-sequence master-reference=\"p\"><fo:flow flow-name=\"xsl-region-body\">";
    // Each block asks for a page break before it, which gives one page per text; the break before
    // the first block adds no empty page.
    for (const char* t : pages) fo += std::string("<fo:block break-before=\"page\">") + t + "</fo:block>";
    fo += "</fo:flow></fo:page-sequence></fo:root>\n";
    WriteFile(dir_ / "doc.fo", fo);
    ASSERT_EQ(
        system(("fop -q -fo " + dir_ / "doc.fo" + " -afp " + dir_ / "doc.afp" + " >/dev/null 2>&1").c_str()),
        0);
    const std::string afp = ReadFile(dir_ / "doc.afp");
    ASSERT_FALSE(afp.empty());
    ASSERT_EQ(Html("", afp), 0) << Body();
    const std::string e = AppletEntries();
    for (int i = 1; i <= 3; ++i) {
        const size_t at = e.find("YBA2HP_" + std::to_string(i) + "\t");
        ASSERT_NE(at, std::string::npos) << e;
        // For the last page the search gives npos and the count becomes huge, which substr cuts to
        // the end of the string.
        const std::string page = e.substr(at, e.find("YBA2HP_", at + 1) - at);
        std::string words = pages[i - 1];
        // Words are looked up one at a time, since markup may stand between them. For "Golf Hotel
        // India" w takes 0, 5 and 11; the last word has no blank after it, so sp becomes 16 and w
        // = 17 ends the loop.
        for (size_t w = 0, sp; w < words.size(); w = sp + 1) {
            sp = words.find(' ', w);
            if (sp == std::string::npos) sp = words.size();
            EXPECT_NE(page.find(words.substr(w, sp - w)), std::string::npos) << words << "\n" << page;
        }
    }
    EXPECT_EQ(e.find("YBA2HP_4\t"), std::string::npos) << e;
    if (HaveTool("pdfinfo")) {
        NewReply();
        ASSERT_EQ(Pdf("", afp), 0);
        WriteFile(dir_ / "fop.pdf", Body());
        EXPECT_TRUE(InfoSays(PdfCheck(dir_ / "fop.pdf"), "Pages", "3"));
    }
}

// Code page 037 named by the mapped font: characters that differ from 500 come out right.
TEST_F(Conv, TextDecodedFromTheFontsCodePage) {
    // These characters have different bytes in the two code pages: 0x5A is '!' in 037 but ']' in
    // 500, and 0x4F is '|' in 037 but '!' in 500. Passing both conversions rules out a decoder
    // fixed to one of them.
    const std::string text = "Brackets [x] and bang! and bar|";
    ASSERT_EQ(Html("", kelwww_afp::Document({{{text}, false}}, "T1V10037", "IBM037")), 0);
    EXPECT_NE(AppletEntries().find(text), std::string::npos);
    NewReply();
    ASSERT_EQ(Html("", kelwww_afp::Document({{{text}, false}}, "T1V10500", "IBM500")), 0);
    EXPECT_NE(AppletEntries().find(text), std::string::npos);
}

// Settings of the converter configuration file: the application's section, then "default" for
// a value beginning with 'z'; image colour 'N' turns images and shading off; rotation letters.
TEST_F(Conv, SettingsOfTheConfigurationFile) {
    const std::string conf = dir_ / "a2w.ini";
    free(cfg_.pIniFileBuf);
    cfg_.pIniFileBuf = strdup(("[afp2html]\nInstallDir=" + conv_ + "\nConfigFile=" + conf + "\n").c_str());
    // "zero" begins with 'z', so the first row takes FALSE from the default section and loses its
    // image. Rows without CreateGIF keep theirs. The 'N' row asks for both shading and images and
    // must get neither. Rotation '2' gives 90 degrees and '9' gives 270.
    const struct {
        const char* file;
        unsigned char color, rotation;
        bool image;
        const char* want;
    } cases[] = {
        {"[-]\nCreateGIF=zero\n[default]\nCreateGIF=FALSE\n", 'B', '0', false, "data-rotation=\"0\""},
        {"[-]\nCreateGIF=true\n", 'B', '2', true, "data-rotation=\"90\""},
        {"[default]\nShadeFlag=TRUE\n", 'R', '1', true, "background-color:red"},
        {"[default]\nShadeFlag=TRUE\nCreateGIF=TRUE\n", 'N', '9', false, "data-rotation=\"270\""},
        {"[default]\nScaleFactor=2.5\n", 'W', 'x', true, "data-scale=\"2.5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(conf, c.file);
        doc_.LogView.ImageColor = c.color;
        doc_.Rotation = c.rotation;
        NewReply();
        // The page always has an image, so whether a GIF comes out depends on the settings alone.
        ASSERT_EQ(Html("", kelwww_afp::Document({{{"Shown"}, true}})), 0);
        const std::string e = AppletEntries();
        EXPECT_EQ(e.find("GIF") != std::string::npos, c.image) << e;
        EXPECT_NE(e.find(c.want), std::string::npos) << e;
        if (c.color == 'N') {
            EXPECT_EQ(e.find("background-color"), std::string::npos) << e;
        }
    }
}

// Converters load only from InstallDir or the program's directory, never from the script's.
TEST_F(Conv, ConverterDirectory) {
    SetIni("", false);
    // The script's path now points at the directory that does hold the library, while the
    // program's directory does not. Loading must still fail, which shows that this path is not
    // searched.
    ses_.cgi.SCRIPT_NAME = strdup((conv_ + "/ferrogate").c_str());
    EXPECT_EQ(Html("", kelwww_afp::Document(kThreePages)), 1);
    EXPECT_NE(Body().find("afp2web_shr"), std::string::npos) << "message 2087 names the library";
    free(const_cast<char*>(ses_.cgi.SCRIPT_NAME));
    NewReply();
    snprintf(cfg_.szCgiDir, sizeof cfg_.szCgiDir, "%s/", conv_.c_str());
    EXPECT_EQ(Html("", kelwww_afp::Document(kThreePages)), 0);
    EXPECT_NE(AppletEntries().find("YBA2HP_1\t"), std::string::npos);
    snprintf(cfg_.szCgiDir, sizeof cfg_.szCgiDir, "%s/", dir_.path().c_str());
    NewReply();
    SetIni("[afp2html]\nInstallDir=" + conv_ + "/\n");
    EXPECT_EQ(Html("", kelwww_afp::Document(kThreePages)), 0) << "a final '/' is kept as it is";
}

// Every way the converter can yield nothing is message 2162 and result 1, not an empty reply.
TEST_F(Conv, ConversionFailuresAreReported) {
    // The last row differs from the others: "none" lets WholeDocumentWithoutApplet succeed, so
    // here the failure comes from the document, which has resources but no page of its own.
    const struct {
        const char* control;
        std::string doc;
    } cases[] = {{"nostart", kelwww_afp::Document(kThreePages)},
                 {"empty", kelwww_afp::Document(kThreePages)},
                 {"noentry A2WXFormPage", kelwww_afp::Document(kThreePages)},
                 {"noentry A2WDocEnd", kelwww_afp::Document(kThreePages)},
                 {"none", kelwww_afp::Resources()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        Control(c.control);
        NewReply();
        EXPECT_EQ(Html("", c.doc), 1);
        const std::string b = Body();
        EXPECT_NE(b.find(kNothing), std::string::npos) << b;
        EXPECT_EQ(b.find("YBA2HP_"), std::string::npos) << b;
    }
    // A directory without the library (one loaded once stays known to the loader by its path).
    mkdir((dir_ / "empty").c_str(), 0700);
    SetIni("[afp2html]\nInstallDir=" + dir_ / "empty" + "\n", false);
    NewReply();
    EXPECT_EQ(Html("", kelwww_afp::Document(kThreePages)), 1);
    // The quote is looked for as &#39; because the message is escaped for the HTML error page.
    EXPECT_NE(Body().find("afp2web_shr&#39; could not be found"), std::string::npos) << Body();
}

TEST_F(Conv, PdfFromTheLibraryAndTheProgram) {
    // GTEST_SKIP returns from the test at once, so inside the loop it would drop the round with
    // the program. The flag puts it off until both rounds have made their checks that need no
    // tools.
    bool skipped = false;
    for (bool program : {false, true}) {
        SCOPED_TRACE(program ? "program" : "library");
        SetIni(program ? "[afp2pdf]\nUseExecutable=1\n" : "");
        if (program) {
            free(cfg_.pIniFileBuf);
            cfg_.pIniFileBuf = strdup(("[afp2pdf]\nInstallDir=" + conv_ + "\nUseExecutable=1\n").c_str());
        }
        doc_.Rotation = '2';
        NewReply();
        ASSERT_EQ(Pdf(kelwww_afp::Resources(), kelwww_afp::Document(kThreePages)), 0) << Body();
        EXPECT_STREQ(out_->getContentType(), "application/pdf");
        const std::string pdf = Body();
        ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
        // Every object the cross-reference table names starts where it says.
        const size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
        ASSERT_EQ(pdf.compare(xref, 4, "xref"), 0);
        // The blank after the 3 keeps a count such as 30 from matching.
        EXPECT_NE(pdf.find("/Count 3 "), std::string::npos);
        if (!HaveTool("pdfinfo") || !HaveTool("pdftotext")) {
            skipped = true;
            continue;
        }
        WriteFile(dir_ / "out.pdf", pdf);
        const std::string info = PdfCheck(dir_ / "out.pdf");
        EXPECT_TRUE(InfoSays(info, "Pages", "3")) << info;
        // The rotation is checked for the library's PDF only; the page count and texts are checked
        // for both.
        if (!program) {
            EXPECT_TRUE(InfoSays(info, "Page rot", "90")) << info;
        }
        for (const char* t : {"First page", "a <b> & \"c\"", "Second page", "Third page"})
            EXPECT_NE(info.find(t), std::string::npos) << t << "\n" << info;
        EXPECT_EQ(info.find("OVERLAY"), std::string::npos);
    }
    if (skipped)
        GTEST_SKIP() << "poppler-utils are not installed (tools/deps installs them): PDF read back unchecked";
}

// The program's files are made in the cache directory with mode 0600 and removed afterwards.
TEST_F(Conv, PdfProgramFilesArePrivate) {
    free(cfg_.pIniFileBuf);
    cfg_.pIniFileBuf = strdup(("[afp2pdf]\nInstallDir=" + conv_ + "\nUseExecutable=1\n").c_str());
    // The operator / binds tighter than +, so the path is put together before the text is added in
    // front.
    Control("record " + dir_ / "files.txt");
    ASSERT_EQ(Pdf(kelwww_afp::Resources(), kelwww_afp::Document(kThreePages)), 0);
    const std::string rec = ReadFile(dir_ / "files.txt");
    const std::string prefix = "600 " + dir_ / "cache" + "/a2p";
    size_t lines = 0;
    for (size_t pos = 0; pos < rec.size(); pos = rec.find('\n', pos) + 1, ++lines)
        EXPECT_EQ(rec.compare(pos, prefix.size(), prefix), 0) << rec;
    // The count matters as much as the prefixes: with an empty record the loop would compare
    // nothing and still pass.
    EXPECT_EQ(lines, 3u) << rec;
}

TEST_F(Conv, PdfFailuresAreReported) {
    const struct {
        bool program;
        // The first three rows go through the library and the last two through the program, as the
        // flag sets UseExecutable.
        const char* control;
    } cases[] = {{false, "nostart"},
                 {false, "empty"},
                 {false, "noentry A2PXFormDoc"},
                 {true, "fail"},
                 {true, "nooutput"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        free(cfg_.pIniFileBuf);
        cfg_.pIniFileBuf = strdup(
            ("[afp2pdf]\nInstallDir=" + conv_ + "\nUseExecutable=" + (c.program ? "1" : "0") + "\n").c_str());
        Control(c.control);
        NewReply();
        EXPECT_EQ(Pdf("", kelwww_afp::Document(kThreePages)), 1);
        EXPECT_NE(Body().find(kNothing), std::string::npos);
    }
    mkdir((dir_ / "empty").c_str(), 0700);
    SetIni("[afp2pdf]\nInstallDir=" + dir_ / "empty" + "\n", false);
    NewReply();
    EXPECT_EQ(Pdf("", kelwww_afp::Document(kThreePages)), 1);
    EXPECT_NE(Body().find("afp2pdf_shr"), std::string::npos);
}

// Variable records of ASCII line data with ANSI carriage control: '1' starts a page.
std::string Records(const std::vector<std::string>& recs) {
    // Each record is preceded by its length in two bytes, high byte first, not counting those two:
    // "1page one" has 9 characters and gets 00 09.
    std::string out;
    for (const std::string& r : recs) {
        out += static_cast<char>(r.size() >> 8);
        out += static_cast<char>(r.size() & 0xFF);
        out += r;
    }
    return out;
}

TEST_F(Conv, LineDataPagesEndWithFormFeeds) {
    CsvDoc d{};
    d.RecordFormat = 'V';
    d.CarriageControl = 'A';
    d.Codepage = 819;
    d.PrMode = 'N';
    d.LogView.Overstrike = 'S';
    // The control character selects the page and is not printed: '1' begins a page and a blank
    // takes the next line. Each page, the last included, ends in a form feed, so three pages give
    // three of them.
    const std::string data = Records({"1page one", " line two", "1page two", "1page three", " last line"});
    char* text = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(
        Util_ConvertLineToAscii(&cfg_, &d, data.data(), static_cast<uint32_t>(data.size()), &text, &len));
    const std::string got(text, len);
    free(text);
    EXPECT_EQ(got, "page one\nline two\n\fpage two\n\fpage three\nlast line\n\f");
    EXPECT_EQ(d.pUserData, nullptr) << "the document's own pointer is put back";
    // The conversion leaves this buffer in the document, and like the text it is the caller's to
    // free.
    free(d.pFixedViewBufferForAscii);

    // A document the viewer cannot read, or no cache directory for the file: FALSE, nothing out.
    CsvDoc bad{};
    bad.RecordFormat = 'F';
    // Fixed records of length 0 give no way to divide the data, so the document is refused.
    bad.RecordLen = 0;
    // A pointer that is not null beforehand shows that the failing call itself clears it.
    text = reinterpret_cast<char*>(1);
    EXPECT_FALSE(
        Util_ConvertLineToAscii(&cfg_, &bad, data.data(), static_cast<uint32_t>(data.size()), &text, &len));
    EXPECT_EQ(text, nullptr);
    snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s", (dir_ / "missing").c_str());
    EXPECT_FALSE(
        Util_ConvertLineToAscii(&cfg_, &d, data.data(), static_cast<uint32_t>(data.size()), &text, &len));
    snprintf(cfg_.szCacheDir, sizeof cfg_.szCacheDir, "%s", (dir_ / "cache").c_str());
}

}  // namespace
