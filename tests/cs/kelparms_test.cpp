// Parameter text primitives seen through the getters and setters: where headers and keys are
// found, how lines are inserted, replaced and removed, the writers' capacity and text checks, and
// the delimiters for EBCDIC code pages against glibc iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "cs/kelparms_testutil.h"
#include "kelparms.h"

using kel_test::ParmsText;
using kel_test::Take;

namespace {

// Tests the rules of the text format through ordinary getters and setters, with the CC key as the
// usual probe. A lookup finds a section header at the start of a line, then searches for the key
// up to the next header; a setter uses the same places to replace a line, insert one or append a
// section. Setters report lack of room or unusable text by their return code and leave the text
// unchanged. The bracket and '@' bytes are shared state set by ParmsInit, so the tests that change
// them restore ASCII afterwards.
TEST(ParmsFind, HeadersAndKeys) {
    struct Case {
        const char* what;
        const char* text;
        ParmsCCType cc;
    };
    // NONE is also what a failed lookup gives, so the rows for text that must not be found carry
    // ANSI or MACH; finding it by mistake would change the result. In the JUNK row the key runs on
    // to the first '=', making it "JUNK", a line feed and "CC".
    const Case cases[] = {
        {"header at the start", "[@_FIXED_@]\nCC=ANSI\n", CCTYPE_ANSI},
        {"header after an LF", "X=1\n[@_FIXED_@]\nCC=MACH\n", CCTYPE_MACHINE},
        {"open character mid-line starts no header", "X=[@_FIXED_@]\nCC=ANSI\n", CCTYPE_NONE},
        {"section names compare with case", "[@_fixed_@]\nCC=ANSI\n", CCTYPE_NONE},
        {"keys compare with case", "[@_FIXED_@]\ncc=ANSI\n", CCTYPE_NONE},
        {"blanks count in keys", "[@_FIXED_@]\nCC =ANSI\n", CCTYPE_NONE},
        {"header ending in CR LF is no header", "[@_FIXED_@]\r\nCC=ANSI\n", CCTYPE_NONE},
        {"prefix match of the map", "[@_FIXED_@]\nCC=ANSI-2\n", CCTYPE_ANSI},
        {"unmatched text takes the last row", "[@_FIXED_@]\nCC=XYZ\n", CCTYPE_NONE},
        {"a line without '=' swallows the next", "[@_FIXED_@]\nJUNK\nCC=MACH\n", CCTYPE_NONE},
        {"later section not searched", "[@_FIXED_@]\nJUNK\n[B]\nCC=MACH\n", CCTYPE_NONE},
        {"empty section ends at the next header", "[@_FIXED_@]\n[B]\nCC=MACH\n", CCTYPE_NONE},
        {"key before the section not read", "[A]\nCC=MACH\n[@_FIXED_@]\nX=1\n", CCTYPE_NONE},
        {"text before any header not read", "CC=MACH\n[@_FIXED_@]\n", CCTYPE_NONE},
        {"last line without LF", "[@_FIXED_@]\nX=1\nCC=MACH", CCTYPE_MACHINE},
        {"key of another section not read", "[Z]\nCC=ANSI\n[@_FIXED_@]\nCC=MACH\n", CCTYPE_MACHINE},
    };
    for (const Case& c : cases) EXPECT_EQ(ParmsGetCCType(c.text), c.cc) << c.what;
    EXPECT_EQ(ParmsGetCCType(nullptr), CCTYPE_NONE) << "a null text has no sections";
}

TEST(ParmsFind, ValuesRunToTheirLineEnd) {
    // Only the line feed ends a value, so a text with CR LF line ends keeps the CR in what is
    // returned.
    EXPECT_EQ(Take(ParmsGetRecordDelimiter("[@_FIXED_@]\nRECDELIM=0D\r\nLNCT=3\n")), "0D\r") << "CR stays";
    EXPECT_EQ(Take(ParmsGetAfpToLineCommand("[@_FIXED_@]\nAFP2LINE_CMD=a=b c")), "a=b c")
        << "further '=' and no final LF";
    // Number conversion in the C library skips line feeds as white space. Without a stop at the
    // line end, the empty LNCT would read the 7 of the next line.
    EXPECT_EQ(ParmsGetLinecount("[@_FIXED_@]\nLNCT=\n7=1\n"), 0) << "a number never runs into the next line";
}

TEST(ParmsFind, AnUnclosedHeaderLineHidesNoLaterSection) {
    // The open line is no header, so the close found on the next line must not end its name.
    ParmsText t("[E@/1D", 64);
    // The unterminated line first gets a line feed, then the new section follows, so its header
    // starts a line and can be found again.
    ASSERT_EQ(ParmsSetHeaderValidationValue(t.b(), t.cap(), "0`"), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), "[E@/1D\n[@_FIXED_@]\nVALVALUE=0`\n");
    EXPECT_EQ(Take(ParmsGetHeaderValidationValue(t.b())), "0`");
    EXPECT_EQ(Take(ParmsGetExtension("[x\n[@_FIXED_@]\nEXTENSION=.txt\n")), ".txt");
    // A header on an unterminated last line is the section the value goes into.
    ParmsText v("[main]", 64);
    // The header has no line feed yet. It must be recognised and completed, otherwise a second
    // [main] would be appended after it.
    ASSERT_EQ(ParmsSetViewZoom(v.b(), v.cap(), "main", 60), PARMS_RC_OKAY);
    EXPECT_EQ(v.str(), "[main]\nZOOM=60\n");
    EXPECT_EQ(ParmsGetViewZoom(v.b(), "main"), 60);
}

TEST(ParmsEdit, LinesAreInsertedReplacedAndAppended) {
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    };
    // Every row sets CC to ANSI; the rows differ in where the key, its section or the final line
    // feed is missing.
    const Case cases[] = {
        {"new section appended", "", "[@_FIXED_@]\nCC=ANSI\n"},
        {"existing key keeps its line", "[@_FIXED_@]\nA=1\nCC=NONE\nB=2\n",
         "[@_FIXED_@]\nA=1\nCC=ANSI\nB=2\n"},
        {"new key first in its section", "[X]\nQ=1\n[@_FIXED_@]\nA=1\n[Y]\n",
         "[X]\nQ=1\n[@_FIXED_@]\nCC=ANSI\nA=1\n[Y]\n"},
        {"header after an unterminated last line gets its LF", "[X]\nQ=1",
         "[X]\nQ=1\n[@_FIXED_@]\nCC=ANSI\n"},
        {"value on an unterminated last line", "[@_FIXED_@]\nCC=MACH", "[@_FIXED_@]\nCC=ANSI\n"},
        {"longer value moves the rest", "[@_FIXED_@]\nCC=N\nZ=9\n", "[@_FIXED_@]\nCC=ANSI\nZ=9\n"},
    };
    for (const Case& c : cases) {
        ParmsText t(c.before);
        EXPECT_EQ(ParmsSetCCType(t.b(), t.cap(), CCTYPE_ANSI), PARMS_RC_OKAY) << c.what;
        EXPECT_EQ(t.str(), c.after) << c.what;
    }
}

TEST(ParmsEdit, WritersKeepToTheBuffer) {
    const std::string before = "[@_FIXED_@]\nCC=NONE\n";
    {
        // The capacity counts the terminator, so size + 1 leaves no spare byte. MACH and ANSI are
        // as long as NONE and fit by replacing it, while a new LNCT line does not.
        ParmsText t(before, before.size() + 1);
        EXPECT_EQ(ParmsSetCCType(t.b(), t.cap(), CCTYPE_MACHINE), PARMS_RC_OKAY)
            << "same length fits exactly";
        EXPECT_EQ(ParmsSetCCType(t.b(), t.cap(), CCTYPE_ANSI), PARMS_RC_OKAY);
        EXPECT_EQ(ParmsSetLinecount(t.b(), t.cap(), 1), PARMS_RC_NO_ROOM);
        EXPECT_EQ(t.str(), "[@_FIXED_@]\nCC=ANSI\n") << "a refused write changes nothing";
    }
    {
        // Fax options of a request reach a 2,000-byte option text.
        ParmsText t("", 2000);
        // One value of 1200 characters fits into 2000 bytes with its header and key, two do not.
        // The second write must fail without harming the first.
        const std::string attn(1200, 'a');
        EXPECT_EQ(ParmsSetPrtOptionsRecipientAttn(t.b(), t.cap(), attn.c_str()), PARMS_RC_OKAY);
        const std::string full = t.str();
        EXPECT_EQ(ParmsSetPrtOptionsSenderFrom(t.b(), t.cap(), attn.c_str()), PARMS_RC_NO_ROOM);
        EXPECT_EQ(t.str(), full);
    }
    {
        ParmsText t("[@_FIXED_@]\nVIEWS=A\n");
        const std::string before_views = t.str();
        // Adding B takes 2 bytes in the list (",B") and 4 for "[B]" with its line feed. Of the 4
        // bytes beyond the text one is the terminator, leaving 3: the list change alone would fit,
        // so a half-done write would show here.
        EXPECT_EQ(ParmsAddView(t.b(), before_views.size() + 4, "B"), PARMS_RC_NO_ROOM)
            << "a writer of several lines fails as a whole";
        EXPECT_EQ(t.str(), before_views);
    }
    // No terminator lies within the capacity. The setter must notice this from the size it is
    // given instead of reading on past the array.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ParmsSetLinecount(unterminated, sizeof unterminated, 1), PARMS_RC_NO_ROOM);
    EXPECT_EQ(ParmsSetLinecount(nullptr, 100, 1), PARMS_RC_NO_ROOM);
}

TEST(ParmsEdit, LineBreaksInNamesAndValuesAreRefused) {
    ParmsText t("[@_FIXED_@]\nA=1\n");
    // A line feed in a value or name would end its line and let the rest pass as further keys or
    // headers. The same check covers CR, view names and a null value.
    EXPECT_EQ(ParmsSetRecordDelimiter(t.b(), t.cap(), "0D\n0A"), PARMS_RC_BAD_TEXT);
    EXPECT_EQ(ParmsSetAfpToLineCommand(t.b(), t.cap(), "cmd\r"), PARMS_RC_BAD_TEXT);
    EXPECT_EQ(ParmsSetViewZoom(t.b(), t.cap(), "V\n[@_FIXED_@]", 10), PARMS_RC_BAD_TEXT);
    EXPECT_EQ(ParmsAddView(t.b(), t.cap(), "V\nVIEWS=X"), PARMS_RC_BAD_TEXT);
    EXPECT_EQ(ParmsSetPostProcess(t.b(), t.cap(), nullptr), PARMS_RC_BAD_TEXT);
    EXPECT_EQ(t.str(), "[@_FIXED_@]\nA=1\n");
}

// ---- Delimiters for the client's code page ----

// What glibc makes of 500's '[', ']' and '@' in code set cs.
std::string PeerDelims(const char* cs) {
    // The target code set comes first in iconv_open and the source second. An unknown code set
    // gives an empty string, which the caller's size check turns into a test failure.
    iconv_t cd = iconv_open(cs, "IBM500");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    char in[3] = {'\x4A', '\x5A', '\x7C'};
    char out[3] = {};
    char* ip = in;
    char* op = out;
    size_t il = 3, ol = 3;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Accepted only if the call succeeded and all three output bytes were filled, so the result is
    // either complete or empty.
    return r == static_cast<size_t>(-1) || ol != 0 ? "" : std::string(out, 3);
}

// Opens a converter handle for each test and puts the ASCII delimiters back afterwards, since
// ParmsInit changes them for the whole program.
class ParmsInitTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ZabICONV_Startup(&h_, nullptr), ZABICONV_OKAY); }
    void TearDown() override {
        // Done before the shutdown because the handle is passed along and must still be open.
        ParmsInit(h_, 850);  // the other tests of this program read ASCII delimiters
        ZabICONV_Shutdown(h_);
    }
    ZabIconvStartupHandle h_ = nullptr;
};

TEST_F(ParmsInitTest, EbcdicDelimitersFollowTheCodePage) {
    const struct {
        unsigned long cp;
        const char* peer;
    } pages[] = {{37, "IBM037"}, {1047, "IBM1047"}, {500, "IBM500"}};
    for (const auto& p : pages) {
        const std::string d = PeerDelims(p.peer);
        ASSERT_EQ(d.size(), 3u) << p.peer;
        ParmsInit(h_, p.cp);
        ParmsText t;
        ASSERT_EQ(ParmsSetCCType(t.b(), t.cap(), CCTYPE_ANSI), PARMS_RC_OKAY);
        // The peer bytes come in the order '[', ']', '@', hence d[0], d[2], name, d[2], d[1]. The
        // letters, '=' and the line feed stay ASCII although the delimiters are EBCDIC.
        const std::string want = std::string(1, d[0]) + d[2] + "_FIXED_" + d[2] + d[1] + "\nCC=ANSI\n";
        EXPECT_EQ(t.str(), want) << p.peer;
        EXPECT_EQ(ParmsGetCCType(t.b()), CCTYPE_ANSI) << p.peer;
        EXPECT_EQ(ParmsSetLoadPageIdentifier(t.b(), t.cap(), 1), PARMS_RC_OKAY);
        EXPECT_NE(t.str().find(std::string(1, d[2]) + "_PageIdentifier_" + d[2]), std::string::npos)
            << p.peer;
        // The delimiters in force also govern reading, so a text written under ASCII delimiters is
        // not understood until they are set back.
        EXPECT_EQ(ParmsGetCCType("[@_FIXED_@]\nCC=ANSI\n"), CCTYPE_NONE) << "ASCII brackets no longer count";
        // The names without '@' and every other literal stay ASCII.
        EXPECT_EQ(ParmsSetLocalPrintImageOverlay(t.b(), t.cap(), "n", "f", 1), PARMS_RC_OKAY);
        EXPECT_NE(t.str().find(std::string(1, d[0]) + "_LOCAL_PRINT_OVERLAY_" + d[1] + "\n"),
                  std::string::npos);
    }
}

TEST_F(ParmsInitTest, AsciiDelimitersOtherwise) {
    // Switching to an EBCDIC page first makes the next check meaningful: 819 has to bring the
    // ASCII brackets back, not merely leave them.
    ParmsInit(h_, 37);
    ParmsInit(h_, 819);
    EXPECT_EQ(ParmsGetCCType("[@_FIXED_@]\nCC=ANSI\n"), CCTYPE_ANSI) << "a non-EBCDIC page";
    ParmsInit(nullptr, 37);
    EXPECT_EQ(ParmsGetCCType("[@_FIXED_@]\nCC=ANSI\n"), CCTYPE_ANSI) << "no converter for an EBCDIC page";
}

}  // namespace
