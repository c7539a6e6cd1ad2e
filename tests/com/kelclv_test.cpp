/* Line-data records and pages: reading the three record formats, conversion compared with glibc
 * iconv, page splitting by carriage controls, the translation tables and the handle's threads. */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "../../src/com/kelcsvp.h"
#include "kelclv_testdoc.h"
#include "kelparms.h"

using namespace clvtest;

namespace {

/* Every line made from a record (spacing lines left out), over all pages, in order. */
std::vector<std::string> PhysicalLines(ClvDoc* d) {
    // Walks the pages with ClvSetPage and so leaves the last page selected; a caller that uses
    // Lines(d) afterwards sees that page.
    std::vector<std::string> v;
    for (CsvPageNum p = 0; p < d->NumPages; ++p) {
        EXPECT_TRUE(ClvSetPage(d, p));
        // Spacing lines carry PhysicalLineNumber -1, as no record stands behind them. The text is
        // taken by NumTextBytes, not up to a NUL, so a stray NUL in the output would show up in a
        // comparison.
        for (auto* l : Lines(d))
            if (l->PhysicalLineNumber != -1) v.emplace_back(l->pText, l->NumTextBytes);
    }
    return v;
}

/* What a record shows: its text after the control positions, one blank when it has none. */
std::string Shown(const std::string& rec, size_t controls, const char* from, const char* to) {
    // A record that is no longer than its control positions has no text; the size test also keeps
    // substr from throwing on a record shorter than that.
    std::string t = rec.size() > controls ? rec.substr(controls) : std::string();
    // NULs become blanks before the conversion, so the blank has to be the source code page's own:
    // 0x40 for the IBM code pages, 0x20 otherwise.
    for (auto& c : t)
        if (c == '\0') c = (std::string(from).rfind("IBM", 0) == 0) ? '\x40' : ' ';
    // The single blank of an empty record is returned unconverted, since it is already in the
    // target code page.
    return t.empty() ? std::string(" ") : GlibcConvert(t, from, to);
}

TEST(ClvRecords, ConvertedLinesEqualGlibcIconv) {
    struct Case {
        const char* fixture;
        CsvNum cp;
        const char* from;
        CsvNum gui;
        const char* to;
    } cases[] = {
        {"v037", 37, "IBM037", 819, "ISO-8859-1"},
        {"v037", 37, "IBM037", 1208, "UTF-8"},
        {"v500", 500, "IBM500", 1208, "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " to " + c.to);
        Handle h(c.gui, true);
        TestDoc t(Fixture(c.fixture), 'V', 'A', c.cp);
        ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
        std::vector<std::string> want;
        // The documents are opened with 'A' controls, so one position is dropped from the front of
        // each expected record.
        for (const auto& r : FixtureRecords(c.fixture)) want.push_back(Shown(r, 1, c.from, c.to));
        EXPECT_EQ(PhysicalLines(d), want);
        EXPECT_EQ(d->NumPages, 2) << "two '1' controls";
        // The longest record has 1,500 bytes, of which the first is the carriage control, leaving
        // 1,499 to show.
        EXPECT_EQ(d->MaxBytesOnLineForResetLogView, 1499) << "the 1,500-byte record is read whole";
        ClvTermDoc(d);
    }
}

TEST(ClvRecords, UnknownConverterFallsBackToTable) {
    Handle h(819, true);
    int reported = 0;
    // The callback must be a lambda without captures to convert to a plain function pointer. It
    // can name a static without capturing it, so the static pointer carries the address of the
    // local count.
    static int* counter;
    counter = &reported;
    ClvHandle hh = nullptr;
    ASSERT_TRUE(ClvInit(
        &hh, FileCB, NoTableCB, [](CsvDoc*, int) { ++*counter; }, nullptr, 0, 22, 819, 1, h.ic));
    // No converter exists for code page 99999. The document must still open, with the problem
    // reported exactly once through the callback.
    TestDoc t(Fixture("v037"), 'V', 'A', 99999);
    ClvDoc* d = ClvInitDoc(hh, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reported, 1);
    ClvTerm(hh);
}

TEST(ClvRecords, DefaultTableIsAPermutationAgreeingWithCp037Letters) {
    std::set<int> seen(DefaultEbcdicToAsciiTable, DefaultEbcdicToAsciiTable + 256);
    // 256 different values from 256 entries mean that no two EBCDIC bytes fall together, so the
    // table loses nothing.
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(DefaultEbcdicToAsciiTable[0x12], 0x12);
    std::string ebc;
    for (int i = 0x40; i < 0x100; ++i) ebc += char(i);
    // The text is turned into IBM037 first, so c is the EBCDIC byte that indexes the table: 'H'
    // becomes 0xC8, and entry 0xC8 must be 'H' again. Punctuation is not compared.
    std::string asc = GlibcConvert("Hello World 0123456789", "ASCII", "IBM037");
    for (unsigned char c : asc)
        EXPECT_EQ(DefaultEbcdicToAsciiTable[c],
                  (unsigned char)GlibcConvert(std::string(1, char(c)), "IBM037", "ASCII")[0]);
}

TEST(ClvRecords, StreamPiecesAndDelimitersAround991) {
    for (int mode = 0; mode < 2; ++mode) {
        Handle h(819, false);
        TestDoc t(Fixture("stream"), 'S', 'N', 819);
        if (mode == 1) strcpy(t.doc.RecordDelimiter, "0d0a");
        ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
        // The two modes differ in letter case alone, which tells a default filled in by ClvInitDoc
        // (0D0A) from a caller's value left as it was (0d0a). Both must split the stream into the
        // same records.
        EXPECT_STREQ(t.doc.RecordDelimiter, mode ? "0d0a" : "0D0A") << "the default is written back";
        std::vector<std::string> want;
        // An empty record between two delimiters still makes a line, shown as one blank.
        for (auto& r : FixtureRecords("stream")) want.push_back(r.empty() ? " " : r);
        EXPECT_EQ(PhysicalLines(d), want);
        ClvTermDoc(d);
    }
}

TEST(ClvRecords, StreamPageStartsAreExactAndLastRecordNeedsNoDelimiter) {
    /* A page every 2 lines; the starts must land on record starts even across the pieces. */
    std::string data;
    std::vector<std::string> recs;
    // The lengths run from 983 to 991, so the delimiters drift against any fixed piece size, and
    // each record has its own letter, so text from a neighbouring record would be noticed.
    for (int i = 0; i < 9; ++i) recs.push_back(std::string(983 + i, char('a' + i)));
    for (size_t i = 0; i < recs.size(); ++i) data += recs[i] + (i + 1 < recs.size() ? "\r\n" : "");
    Handle h(819, false);
    TestDoc t(data, 'S', 'N', 819);
    t.doc.PageBreakLinecount = 2;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    // Nine records at two to a page make four full pages and a fifth with one record.
    ASSERT_EQ(d->NumPages, 5);
    long pos = 0;
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(ClvGetPageOffsetInFile(d, p), pos) << p;
        // Adds the records of page p and their two-byte delimiters to get the next start: page 1
        // begins at 983 + 2 + 984 + 2 = 1971. The bound on the index stops page 4 after its single
        // record; the sum is not used after that.
        for (int k = 0; k < 2 && p * 2 + k < 9; ++k) pos += long(recs[size_t(p * 2 + k)].size()) + 2;
    }
    // The index one past the last page gives the end of the data, so a page's length is the
    // difference of two neighbouring offsets. A negative index gives -1.
    EXPECT_EQ(ClvGetPageOffsetInFile(d, 5), long(data.size()));
    EXPECT_EQ(ClvGetPageOffsetInFile(d, -1), -1);
    ASSERT_TRUE(ClvSetPage(d, 4));
    ASSERT_EQ(Lines(d).size(), 1u);
    EXPECT_EQ(std::string(Lines(d)[0]->pText), recs[8]);
    // Page numbers start at zero, so with five pages both 5 and -1 are refused.
    EXPECT_FALSE(ClvSetPage(d, 5));
    EXPECT_FALSE(ClvSetPage(d, -1));
    ClvTermDoc(d);
}

TEST(ClvRecords, FixedAndVariableLengths) {
    Handle h(819, false);
    // Fixed records need a usable length. Zero, a negative value and 65536 make ClvInitDoc return
    // null, so there is no document to end here.
    for (CsvNum len : {0, -1, 65536}) {
        TestDoc t("abcdef", 'F', 'N', 819);
        t.doc.RecordLen = len;
        EXPECT_EQ(ClvInitDoc(h.h, &t.doc, 0), nullptr) << len;
    }
    TestDoc f(std::string(1200, 'x') + std::string(1200, 'y') + "short", 'F', 'N', 819);
    f.doc.RecordLen = 1200;
    ClvDoc* d = ClvInitDoc(h.h, &f.doc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(PhysicalLines(d), (std::vector<std::string>{std::string(1200, 'x'), std::string(1200, 'y')}))
        << "records over 1,000 bytes stay whole; the short tail is not shown";
    ClvTermDoc(d);
    // Two records, each behind a two-byte length: 00 00 is an empty one, and 00 03 is followed by
    // a, NUL, b. The explicit sizes keep the NULs, and the literal is split because the a would
    // otherwise be read as part of the hex escape.
    std::string v = std::string("\0\0", 2) + std::string(
                                                 "\0\x03"
                                                 "a\0b",
                                                 5);
    TestDoc vd(v, 'V', 'N', 819);
    d = ClvInitDoc(h.h, &vd.doc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(PhysicalLines(d), (std::vector<std::string>{" ", "a b"})) << "empty record, NUL as blank";
    ClvTermDoc(d);
}

TEST(ClvRecords, ShortRecordsUnderAnsiWithTrc) {
    Handle h(819, false);
    TestDoc t(Fixture("trc"), 'V', 'A', 819);
    // With TrcPresent a second control position follows the carriage control, so text starts at
    // the third byte of a record.
    t.doc.TrcPresent = TRUE;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    std::vector<std::string> got;
    for (auto* l : Lines(d)) got.emplace_back(l->pText, l->NumTextBytes);
    // A line of one blank is a record with nothing after its controls, while an empty string is a
    // spacing line, which PhysicalLines would have left out.
    EXPECT_EQ(got, (std::vector<std::string>{"TITLE", " ", " ", "text", "", "x"}));
    ClvTermDoc(d);
}

// Builds one record of format 'V': a two-byte big-endian length that does not count itself, then
// the bytes. "1HEAD" becomes 00 05 followed by its five characters. The length has to fit in 16
// bits.
std::string V(const std::string& r) {
    return std::string(1, char(r.size() >> 8)) + char(r.size() & 0xFF) + r;
}

TEST(ClvPages, AnsiControlsAndOverstrikeModes) {
    // '1' starts a page, a blank moves down one line, '0' and '-' put one and two spacing lines
    // before the text, and '+' prints over the line before it.
    std::string data = V("1HEAD") + V(" abc") + V("0zero") + V("-d_ h") + V("+AB_xy") + V("1next");
    struct {
        unsigned char mode;
        std::vector<std::string> page0;
        int overstrikes;
    } cases[] = {
        {'S', {"HEAD", "abc", "", "zero", "", "", "d_ h", "AB_xy"}, 0},
        {'M', {"HEAD", "abc", "", "zero", "", "", "dB_hy"}, 0},
        {'F', {"HEAD", "abc", "", "zero", "", "", "d_ h"}, 1},
    };
    for (const auto& c : cases) {
        Handle h(819, false);
        TestDoc t(data, 'V', 'A', 819);
        t.doc.LogView.Overstrike = c.mode;
        ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->NumPages, 2);
        ASSERT_TRUE(ClvSetPage(d, 0));
        auto ls = Lines(d);
        std::vector<std::string> got;
        for (auto* l : ls) got.emplace_back(l->pText, l->NumTextBytes);
        EXPECT_EQ(got, c.page0) << c.mode;
        EXPECT_EQ(ls.back()->NumOverstrikes, c.overstrikes);
        if (c.mode == 'F') {
            // In mode 'F' the overstrike text lies directly behind the NUL that ends the base
            // text, hence the + 1.
            EXPECT_STREQ(ls.back()->pText + ls.back()->NumTextBytes + 1, "AB_xy");
        }
        // Both maxima are kept whatever the mode: eight lines with the overstrike counted as a
        // line, seven without it.
        EXPECT_EQ(d->MaxLinesOnAnyPage, 8);
        EXPECT_EQ(d->MaxLinesOnAnyPageOverstrike, 7);
        ClvTermDoc(d);
    }
}

TEST(ClvPages, MachineControls) {
    // 0x8B skips to a new page without printing, and 0x89 prints first and then skips. The
    // literals before "four" and "five" are split because f is a hex digit and would be taken into
    // the escape.
    std::string data = V("\x8B") + V("\x09one") + V("\x0B") + V("\x13") + V("\x1B") + V("\x19two") +
                       V("\x89three") +
                       V("\x09"
                         "four") +
                       V("\x8B") +
                       V("\x09"
                         "five") +
                       V("\x8B");
    Handle h(819, false);
    TestDoc t(data, 'V', 'M', 819);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    // The leading 0x8B makes no empty page either: the breaks that count are the one after "three"
    // and the one between "four" and "five".
    EXPECT_EQ(d->NumPages, 3) << "a trailing 0x8B makes no empty page";
    ASSERT_TRUE(ClvSetPage(d, 0));
    std::vector<std::string> got;
    for (auto* l : Lines(d)) got.emplace_back(l->pText, l->NumTextBytes);
    // The text-less controls 0x0B, 0x13 and 0x1B move one, two and three lines, shown as zero, one
    // and two empty spacing lines and then the record's own blank. 0x19 prints "two" and then
    // moves three lines, which leaves two empty lines before "three".
    EXPECT_EQ(got, (std::vector<std::string>{"one", " ", "", " ", "", "", " ", "two", "", "", "three"}));
    ASSERT_TRUE(ClvSetPage(d, 1));
    EXPECT_EQ(std::string(Lines(d)[0]->pText), "four");
    ASSERT_TRUE(ClvSetPage(d, 2));
    EXPECT_EQ(std::string(Lines(d)[0]->pText), "five");
    ClvTermDoc(d);
}

TEST(ClvPages, FormFeedLineCountAndPageLimit) {
    std::string data;
    for (int i = 0; i < 10; ++i) data += V((i == 3 ? "\x0C" : "") + std::string("line") + char('0' + i));
    Handle h(819, false);
    TestDoc t(data, 'V', 'N', 819);
    // The line count starts again at a form feed, so line3 to line6 fill the second page even
    // though the first held three lines.
    t.doc.PageBreakLinecount = 4;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->NumPages, 3) << "0-2 | FF 3-6 | 7-9";
    ASSERT_TRUE(ClvSetPage(d, 1));
    EXPECT_STREQ(Lines(d)[0]->pText, "line3") << "the form feed is not shown";
    ClvTermDoc(d);
    TestDoc t2(data, 'V', 'N', 819);
    t2.doc.PageBreakLinecount = 1;
    // One line per page would make ten pages; the last argument limits the document to three.
    d = ClvInitDoc(h.h, &t2.doc, 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->NumPages, 3);
    for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(ClvSetPage(d, p));
        ASSERT_EQ(Lines(d).size(), 1u);
    }
    ClvTermDoc(d);
}

TEST(ClvPages, HeadersFieldCheckAndLockedWidth) {
    std::string data = V("1TITLE") + V(" COL1 COL2") + V(" a    b") + V("1TITLE") + V(" NOPE") + V(" c");
    Handle h(819, false);
    TestDoc t(data, 'V', 'A', 819);
    t.doc.NumPageHeaderRows = 1;
    t.doc.NumFieldHeaderRows = 1;
    // Rows and columns count from one, and columns include the carriage control: in " COL1 COL2"
    // the control is column 1, COL1 covers 2 to 5 and COL2 starts at 7.
    t.doc.HeaderValidationRow = 2;
    t.doc.HeaderValidationCol = 7;
    strcpy(t.doc.HeaderValidationValue, "COL2");
    t.doc.LogView.LockHeaderRows = TRUE;
    // The second list is the display order by one-based field number. The final 2 locks the first
    // two fields in that order, which are 4 + 4 = 8 characters wide.
    t.SetFields({{2, 5}, {7, 10}, {1, 1}}, {2, 1, 99, 3}, 2);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MaxCharsOnLineForCurrentLogView, 9) << "fields 4 + 4 + 1; order 99 names none";
    ASSERT_TRUE(ClvSetPage(d, 0));
    EXPECT_TRUE(ClvPri(d)->PageValidForFields);
    EXPECT_EQ(d->NumPageHeaderRowsOnCurrentPage, 1);
    EXPECT_EQ(d->NumFieldHeaderRowsOnCurrentPage, 1);
    EXPECT_TRUE(d->LockingHeadersOnCurrentPage);
    EXPECT_EQ(d->NumLockedFieldCharsOnCurrentPage, 8);
    ASSERT_TRUE(ClvSetPage(d, 1));
    // The second page has NOPE in the checked row, so its columns are not treated as fields.
    EXPECT_FALSE(ClvPri(d)->PageValidForFields);
    t.doc.LogView.Overstrike = 'F';
    // A change to LogView takes effect through this call, and the page is then set again so that
    // its lines and field state are rebuilt.
    ClvProcessChangedLogView(d);
    ASSERT_TRUE(ClvSetPage(d, 0));
    EXPECT_FALSE(ClvPri(d)->PageValidForFields) << "overstrike mode F never has field pages";
    ClvTermDoc(d);
}

TEST(ClvPages, CombinedCodepageTableAndShifts) {
    static std::vector<CsvNum> asked;
    asked.clear();
    auto tables = [](CsvNum cp, ClvCodepageEntry** e, CsvNum* n) -> CsvBool {
        asked.push_back(cp);
        // The caller receives a pointer to these entries, so they must outlive the callback.
        static ClvCodepageEntry entries[4];
        strcpy(entries[0], "; comment");
        // The rows cover what the table reader must cope with: a comment, hex pairs from source to
        // target, and trailing blanks.
        strcpy(entries[1], "x C1 y 41");
        strcpy(entries[2], "x C2 y 42  ");
        strcpy(entries[3], "x 40 y 20");
        *e = entries;
        *n = 4;
        return TRUE;
    };
    for (unsigned char pr : {'N', '2'}) {
        Handle h(819, false, tables);
        std::string rec = "\xC1\x0E\x41\x41\x0F\xC2\xC3";
        TestDoc t(V(rec), 'V', 'N', 930);
        t.doc.PrMode = pr;
        ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(ClvSetPage(d, 0));
        // With PrMode 'N' the shift bytes 0x0E and 0x0F take up a blank each, and with '2' they
        // vanish. The last blank is 0xC3, which the table does not map.
        EXPECT_EQ(std::string(Lines(d)[0]->pText), pr == '2' ? std::string("A@@B ") : std::string("A @@ B "))
            << "no DBCS table: double-byte characters show as 0x4040; unmapped bytes as blanks";
        ClvTermDoc(d);
        // Code page 930 mixes single-byte and double-byte characters; 290 is its single-byte part.
        EXPECT_EQ(asked.back(), 290);
    }
}

TEST(ClvPages, Ibm930ToUtf8EqualsGlibc) {
    // IBM930 is stateful: the two ideographs are enclosed in shift-out and shift-in bytes, which
    // must not appear in the converted line.
    std::string text = GlibcConvert("ABC \xE6\x97\xA5\xE6\x9C\xAC xyz", "UTF-8", "IBM930");
    ASSERT_FALSE(text.empty());
    Handle h(1208, true);
    TestDoc t(V(" " + GlibcConvert(" ", "UTF-8", "IBM930").substr(0, 0) + text), 'V', 'N', 930);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    auto lines = PhysicalLines(d);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], GlibcConvert(" " + text, "IBM930", "UTF-8"));
    // The leading byte, ABC, a blank, two ideographs, a blank and xyz make 1 + 3 + 1 + 2 + 1 + 3 =
    // 11. The ideographs take three bytes each in UTF-8, so the byte maximum is larger.
    EXPECT_EQ(Lines(d)[0]->NumTextChars, 11) << "characters, not bytes";
    EXPECT_EQ(d->MaxCharsOnLineForResetLogView, 11);
    EXPECT_EQ(d->MaxBytesOnLineForResetLogView, int(lines[0].size()));
    ClvTermDoc(d);
}

TEST(ClvPages, FixedViewBufferForAscii) {
    std::string data = V("1T") + V(" H") + V("1TITLE") + V("0COLS") + V(" data");
    Handle h(819, false);
    TestDoc t(data, 'V', 'A', 819);
    t.doc.TrcPresent = FALSE;
    t.doc.NumPageHeaderRows = 1;
    t.doc.NumFieldHeaderRows = 1;
    t.doc.HeaderValidationRow = 2;
    t.doc.HeaderValidationCol = 3;
    t.SetFields({{2, 5}, {6, 9}}, {1, 2});
    ZabAppl appl{};
    std::string view = "[FIXED]\nCC=ANSI\n" + std::string(40000, 'z').insert(0, "X=") + "\n";
    // The document reaches this text through raw pointers, from Reserved to sd to appl, so view,
    // appl and sd have to stay alive and unmoved while the buffer is built.
    appl.fixed_view = view.data();
    _CommonServerInternalDoc sd{};
    sd.pAppl = &appl;
    t.doc.Reserved = &sd;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ClvSetFixedViewBufferForAscii(d);
    ASSERT_NE(t.doc.pFixedViewBufferForAscii, nullptr);
    const char* b = t.doc.pFixedViewBufferForAscii;
    EXPECT_NE(strstr(b, std::string(40000, 'z').c_str()), nullptr) << "the text is never cut";
    EXPECT_EQ(ParmsGetNumPageHeaderRows(b), 1);
    EXPECT_EQ(ParmsGetNumFieldHeaderRows(b), 2) << "the blank line before COLS counts";
    // Row 2 was given in records. On the page with TITLE the '0' control adds a blank line, which
    // makes COLS the third line.
    EXPECT_EQ(ParmsGetHeaderValidationRow(b), 3);
    // Columns lose the carriage control and become zero-based: 3 - 1 - 1 = 1. In the same way the
    // fields' start column 2 becomes 0 and end column 9 becomes 7.
    EXPECT_EQ(ParmsGetHeaderValidationCol(b), 1);
    ParmsField* f = ParmsGetFields(b);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[0].start_col, 0);
    EXPECT_EQ(f[1].end_col, 7);
    // The field array is allocated for the caller, who releases it with free.
    free(f);
    ClvTermDoc(d);
}

TEST(ClvHandle, SharedByThreadsOnTwoDocuments) {
    Handle h(1208, true);
    // Each thread opens its own documents on the shared handle. If one fails to open, the thread
    // stops; a failure on the first round leaves the result empty, which the size checks then
    // catch.
    auto work = [&](const char* fx, CsvNum cp, std::vector<std::string>* out) {
        for (int i = 0; i < 20; ++i) {
            TestDoc t(Fixture(fx), 'V', 'A', cp);
            ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
            if (!d) return;
            *out = PhysicalLines(d);
            ClvTermDoc(d);
        }
    };
    Fixture("v037");
    std::vector<std::string> a, b;
    std::thread t1(work, "v037", 37, &a), t2(work, "v500", 500, &b);
    // Both threads must be finished before a, b and NumDocs are read, as nothing else orders those
    // accesses.
    t1.join();
    t2.join();
    EXPECT_EQ(a.size(), FixtureRecords("v037").size());
    EXPECT_EQ(b.size(), FixtureRecords("v500").size());
    // Forty opens and closes from two threads must cancel out; an update lost between them would
    // leave the count off zero.
    EXPECT_EQ(h.h->NumDocs, 0);
}

TEST(ClvHandle, InitRefusesMissingCallbacks) {
    // The handle starts out non-null so that the test can see ClvInit clear it on failure.
    ClvHandle h = reinterpret_cast<ClvHandle>(1);
    EXPECT_FALSE(ClvInit(&h, nullptr, NoTableCB, nullptr, nullptr, 0, 22, 819, 0, nullptr));
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(ClvInit(&h, FileCB, nullptr, nullptr, nullptr, 0, 22, 819, 0, nullptr));
}

}  // namespace
