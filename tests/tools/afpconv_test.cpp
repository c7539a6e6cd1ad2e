// The converter stand-ins' reading of AFP: structured fields walked by their lengths, resources
// skipped, text by the mapped font's code page, images, and what a damaged buffer gives; and the
// PDF program's command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "afpwalk.h"
#include "kel_testutil.h"
#include "www/kelwww_conv_afp.h"

namespace {

using kelwww_afp::Document;
using kelwww_afp::PageSpec;

// Builds small AFP streams in memory, runs them through the walker and compares the lines and
// image flag found for each page. The last test instead starts the built PDF program through the
// shell and judges it by exit status and output file. Pages are returned even when the walk
// reports failure, which lets the damaged-buffer test look at what was read before the stop.
afpconv::Document Walk(const std::string& afp, bool* ok = nullptr) {
    afpconv::Document d;
    const bool r = afpconv::Walk(reinterpret_cast<const unsigned char*>(afp.data()), afp.size(), &d);
    if (ok != nullptr) *ok = r;
    return d;
}

TEST(AfpWalk, PagesTextAndImages) {
    const std::string afp =
        kelwww_afp::Resources() + Document({{{"one", "two words"}, false}, {{"three"}, true}, {{}, false}});
    bool ok = false;
    const afpconv::Document d = Walk(afp, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(d.pages.size(), 3u) << "the overlay page inside the resources is not a page";
    EXPECT_EQ(d.pages[0].lines, (std::vector<std::string>{"one", "two words"}));
    EXPECT_FALSE(d.pages[0].image);
    EXPECT_EQ(d.pages[1].lines, (std::vector<std::string>{"three"}));
    EXPECT_TRUE(d.pages[1].image);
    // A page with neither text nor image still counts, so page numbers stay in step with the
    // input.
    EXPECT_TRUE(d.pages[2].lines.empty());
}

TEST(AfpWalk, CodePageOfTheMappedFont) {
    // Brackets, ! and | have different bytes in IBM500 and IBM037, so decoding with the wrong one
    // of these changes the text; the expected result is UTF-8.
    const std::string text = "[x] ! | \xC3\xA9";
    const struct {
        const char* name;
        const char* iconv;
    } cases[] = {{"T1V10500", "IBM500"}, {"T1V10037", "IBM037"}, {"T1001140", "IBM1140"}};
    for (const auto& c : cases) {
        const afpconv::Document d = Walk(Document({{{text}, false}}, c.name, c.iconv));
        ASSERT_EQ(d.pages.size(), 1u) << c.name;
        EXPECT_EQ(d.pages[0].lines, std::vector<std::string>{text}) << c.name;
    }
}

// A code page name whose number is no code page (past what an int holds, too) leaves the default.
TEST(AfpWalk, CodePageNameOutOfRange) {
    // The bytes are IBM037 but the name says 500, so [ (0xBA) and ] (0xBB) come out as other
    // characters. That misread text is the mark of the default page below.
    const std::string in500 =
        Walk(Document({{{"[x]"}, false}}, "T1V10500", "IBM037")).pages.at(0).lines.at(0);
    // Control: the same bytes under the matching name read correctly, so only the name makes the
    // difference.
    EXPECT_EQ(Walk(Document({{{"[x]"}, false}}, "T1V10037", "IBM037")).pages.at(0).lines.at(0), "[x]");
    EXPECT_NE(in500, "[x]");
    // After the first four characters, the last two hold 4294967296 (2^32) and 65536 (2^16), which
    // would become 0 if cut to 32 or 16 bits.
    for (const char* name : {"T1V1050099999999999999", "T1V104294967296", "T1V165536"}) {
        SCOPED_TRACE(name);
        const afpconv::Document d = Walk(Document({{{"[x]"}, false}}, name, "IBM037"));
        ASSERT_EQ(d.pages.size(), 1u);
        EXPECT_EQ(d.pages[0].lines, std::vector<std::string>{in500});
    }
}

TEST(AfpWalk, DamagedBuffers) {
    const std::string good = Document({{{"kept"}, false}, {{"cut"}, false}});
    bool ok = true;
    EXPECT_TRUE(Walk("", &ok).pages.empty());
    EXPECT_FALSE(ok) << "no page";
    // The comma makes the walk finish before ok is read.
    EXPECT_FALSE((Walk(kelwww_afp::Resources(), &ok), ok)) << "resources alone";
    // Bytes between fields are stepped over; a field whose length runs past the end stops the walk.
    const afpconv::Document gaps =
        Walk("\r\n" + good.substr(0, good.size() / 2) + std::string("\x5A\xFF\xFF", 3));
    // At least one, because the cut at half the length may fall before or after the second page
    // begins.
    ASSERT_GE(gaps.pages.size(), 1u);
    EXPECT_EQ(gaps.pages[0].lines, std::vector<std::string>{"kept"});
}

TEST(AfpPdfProgram, CommandLine) {
    const std::string exe = std::string(KEL_TEST_BINARY_DIR) + "/../../afpconv/afp2pdf";
    kel_test::TempDir dir("afpconv");
    kel_test::WriteFile(dir / "in.afp", Document({{{"page"}, false}, {{"page"}, false}}));
    kel_test::WriteFile(dir / "res.afp", "");
    auto run = [&](const std::string& args) {
        // The shell splits args at spaces, so the paths must contain none. A run that did not exit
        // normally gives -1, which matches no expected status.
        const int st = system((exe + " " + args + " 2>/dev/null").c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    // An empty resource file is accepted here, while the same file as input fails below.
    EXPECT_EQ(run("-o " + dir / "out.pdf" + " -r " + dir / "res.afp" + " " + dir / "in.afp"), 0);
    const std::string pdf = kel_test::ReadFile(dir / "out.pdf");
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    // The trailing space keeps a count such as 20 from matching.
    EXPECT_NE(pdf.find("/Count 2 "), std::string::npos);
    EXPECT_EQ(run(dir / "in.afp"), 2) << "no output file";
    EXPECT_EQ(run("-o " + dir / "x.pdf" + " -r " + dir / "res.afp" + " " + dir / "missing.afp"), 2);
    EXPECT_EQ(run("-o " + dir / "x.pdf" + " -r " + dir / "res.afp" + " " + dir / "res.afp"), 2) << "no page";
}

}  // namespace
