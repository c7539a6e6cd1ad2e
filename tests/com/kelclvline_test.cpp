/* Line view and find: scrolling, locked fields, selections, the line-number mappings, rebuilt
 * records and the text finds, on small documents built by the test. */
#include <gtest/gtest.h>

#include "kelclv_testdoc.h"

using namespace clvtest;

namespace {

// A record with its length in front as two bytes, high byte first. The length does not count
// itself: 258 bytes of data get 0x01 0x02. A record may have at most 65535 bytes.
std::string V(const std::string& r) {
    return std::string(1, char(r.size() >> 8)) + char(r.size() & 0xFF) + r;
}

std::string Docs(std::initializer_list<std::string> recs) {
    std::string s;
    for (const auto& r : recs) s += V(r);
    return s;
}

/* A document whose first record validates the page for fields. */
void ValidFor(TestDoc& t) {
    // The tests with fields call this before ClvInitDoc, together with SetFields.
    t.doc.HeaderValidationRow = 1;
    t.doc.HeaderValidationCol = 2;
    t.doc.HeaderValidationValue[0] = '\0';
}

// Lines count from 0. s and c are the start and length of a selection, and c of 0 asks for the
// whole line. A null answer becomes "<null>", which keeps "no such line" apart from an empty line.
std::string Line(ClvDoc* d, long n, int scroll = 0, int s = 0, int c = 0, int tabs = 0, int sel = 0) {
    char* p = ClvGetLine(d, n, scroll, s, c, tabs, sel);
    return p ? std::string(p) : std::string("<null>");
}

TEST(ClvLine, PlainScrollAndSelection) {
    Handle h(819, false);
    TestDoc t(Docs({" " + std::string(80, 'x'), " alpha beta  gamma"}), 'V', 'A', 819);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    // Scrolling past the 80 characters gives an empty line, not null; a scroll of 79 leaves the
    // last one.
    EXPECT_EQ(Line(d, 0, 85), "");
    EXPECT_EQ(Line(d, 0, 79), "x");
    EXPECT_EQ(Line(d, 2), "<null>");
    EXPECT_EQ(Line(d, 0, -1), "<null>") << "a negative scroll shows nothing";
    // With text select, one character inside a word takes the whole word: position 7 is the "e" of
    // "beta".
    EXPECT_EQ(Line(d, 1, 0, 7, 1, 0, 1), "beta");
    // Positions 8 to 13 touch "beta" and "gamma"; both are completed and the two blanks between
    // them become one.
    EXPECT_EQ(Line(d, 1, 0, 8, 6, 0, 1), "beta gamma");
    EXPECT_EQ(Line(d, 1, 0, 6, 4, 0, 0), "beta");
    EXPECT_EQ(Line(d, 1, 0, 40, 3, 0, 0), "");
    ClvTermDoc(d);
}

TEST(ClvLine, LogicalViewLockedFieldsAndBlanks) {
    Handle h(819, false);
    std::string rec = " " + std::string(6, 'A') + std::string(6, 'B') + std::string(20, 'C');
    TestDoc t(Docs({rec, " short"}), 'V', 'A', 819);
    ValidFor(t);
    // The fourth field lies past the 33-byte record, and the fifth repeats columns 5 to 9, which
    // hold three A and two B. The first two fields are locked.
    t.SetFields({{2, 7}, {8, 13}, {14, 33}, {40, 43}, {5, 9}}, {1, 2, 3, 4, 5}, 2);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    EXPECT_EQ(d->NumLockedFieldCharsOnCurrentPage, 12);
    std::string comp =
        std::string(6, 'A') + std::string(6, 'B') + std::string(20, 'C') + "    " + std::string(5, ' ');
    // The fifth field starts at 36, after widths of 6, 6, 20 and 4.
    comp.replace(36, 5, "AAABB");
    EXPECT_EQ(Line(d, 0), comp) << "a field past the end is blanks; fields may repeat columns";
    // Scrolling moves only what follows the 12 locked characters, so the text goes on at 12 + 5 =
    // 17.
    EXPECT_EQ(Line(d, 0, 5), comp.substr(0, 12) + comp.substr(17));
    EXPECT_EQ(Line(d, 0, 100), comp.substr(0, 12)) << "scrolled past the composed width: the locked fields";
    EXPECT_EQ(Line(d, 1).substr(0, 12), "short       ") << "a field reaching past the end is filled up";
    ClvTermDoc(d);
}

TEST(ClvLine, OutsideDisplayOrdersAndFieldsGiveNothing) {
    Handle h(819, false);
    TestDoc t(Docs({" abcdef"}), 'V', 'A', 819);
    ValidFor(t);
    // Of these orders only 1 and 2 name a field, and field 2 ends before it starts. The 40 locked
    // fields are more than there are, so the locked width comes out as the 2 characters shown.
    t.SetFields({{2, 3}, {5, 4}}, {1, 0, 7, -3, 2}, 40);
    t.doc.LogView.NumLDFieldDisplayOrders = 31;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    EXPECT_EQ(Line(d, 0), "ab") << "orders outside 1..NumLDFields and a reversed field add nothing";
    EXPECT_EQ(d->NumLockedFieldCharsOnCurrentPage, 2);
    long ln = -1;
    // Field 5 of two fields, then page 2 of a one-page document, field 9 and a buffer of size 0:
    // each is refused with FALSE.
    EXPECT_FALSE(ClvFindString(d, 1, -1, 1, 5, (char*)"a", 0, &ln, 0));
    EXPECT_FALSE(ClvFindString(d, 2, -1, 1, -1, (char*)"a", 0, &ln, 0));
    int fields[] = {9};
    char* strs[] = {(char*)"a"};
    CsvPageNum pg = -1;
    EXPECT_FALSE(ClvFindInitialLine(d, 1, fields, strs, &pg, &ln));
    char buf[4];
    EXPECT_FALSE(ClvRetrievePhysicalLine(d, 1, buf, 0));
    ClvTermDoc(d);
}

TEST(ClvLine, SelectionOverTwoFieldsWithTabs) {
    Handle h(819, false);
    TestDoc t(Docs({" ab  cd  "}), 'V', 'A', 819);
    ValidFor(t);
    t.SetFields({{2, 5}, {6, 9}}, {1, 2});
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    // The tab goes where the selection crosses from the first field to the second, after the first
    // field's own blanks.
    EXPECT_EQ(Line(d, 0, 0, 0, 8, 1, 0), "ab  \tcd  ");
    EXPECT_EQ(Line(d, 0, 0, 0, 4, 1, 0), "ab  ") << "no tab after the last selected character";
    // Positions 1 to 4 are "b", two blanks and "c". Both words are completed and the blanks before
    // the tab are dropped.
    EXPECT_EQ(Line(d, 0, 0, 1, 4, 1, 1), "ab\tcd") << "text select tidies the blanks";
    ClvTermDoc(d);
}

TEST(ClvLine, Utf8ViewWithFieldsStaysAligned) {
    Handle h(1208, true);
    // The record is EBCDIC with one byte per character, while the view is UTF-8 with two bytes for
    // each accented letter, so columns and bytes differ.
    std::string text = GlibcConvert(" Caf\xE9 cr\xE8me \xE0 la fin", "ISO-8859-1", "IBM037");
    TestDoc t(V(text), 'V', 'A', 37);
    ValidFor(t);
    // Field 3, the single letter in column 13, is shown first and is the locked one.
    t.SetFields({{2, 5}, {7, 11}, {13, 13}}, {3, 1, 2}, 1);
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    EXPECT_EQ(Line(d, 0),
              "\xC3\xA0"
              "Caf\xC3\xA9"
              "cr\xC3\xA8me");
    EXPECT_EQ(Line(d, 0, 1),
              "\xC3\xA0"
              "af\xC3\xA9"
              "cr\xC3\xA8me");
    // In the composed line position 4 is the accented e that ends the first word; counting bytes
    // would start the selection earlier.
    EXPECT_EQ(Line(d, 0, 0, 4, 2, 0, 0),
              "\xC3\xA9"
              "c")
        << "selection counts characters";
    std::string u = Line(d, 0, 3);
    // The line has 1 + 4 + 5 = 10 characters. A scroll of 3 leaves 7, and UTF-32LE takes 4 bytes
    // for each.
    EXPECT_EQ(GlibcConvert(u, "UTF-8", "UTF-32LE").size(), 4u * 7) << "valid UTF-8, 7 characters";
    // The full line without its control character has 19 characters; three of them take two bytes,
    // which makes 22.
    EXPECT_EQ(d->MaxCharsOnLineForResetLogView, 19);
    EXPECT_EQ(d->MaxBytesOnLineForResetLogView, 22);
    ClvTermDoc(d);
}

TEST(ClvLine, MappingsControlsAndRebuiltRecords) {
    Handle h(819, false);
    // The second byte of each record is the TRC byte. "body" is a literal of its own because its
    // "b" would be read as part of the hex escape.
    TestDoc t(Docs({"1\x01TITLE",
                    "0\x01"
                    "body"}),
              'V', 'A', 819);
    t.doc.TrcPresent = TRUE;
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    // Control '0' skips a line, so the page is the title, a blank line and the body.
    EXPECT_EQ(d->NumLinesOnCurrentPage, 3);
    char buf[64];
    ASSERT_TRUE(ClvRetrievePhysicalLine(d, 2, buf, sizeof buf));
    EXPECT_STREQ(buf, "01body");
    // A buffer of 4 takes three characters and the closing NUL.
    ASSERT_TRUE(ClvRetrievePhysicalLine(d, 2, buf, 4));
    EXPECT_STREQ(buf, "01b");
    EXPECT_FALSE(ClvIsPhysicalLine(d, 1));
    EXPECT_TRUE(ClvIsPhysicalLine(d, 2));
    EXPECT_EQ(ClvGetPhysicalLineForLogicalLine(d, 1), 2);
    EXPECT_EQ(ClvGetFirstLogicalLineForPhysicalLine(d, 2), 1);
    EXPECT_EQ(ClvGetLastLogicalLineForPhysicalLine(d, 2), 2);
    EXPECT_EQ(ClvGetLastLogicalLineForPhysicalLine(d, 9), -1);
    char cc = 0;
    ASSERT_TRUE(ClvGetCarriageControlChar(d, 2, &cc));
    EXPECT_EQ(cc, '0');
    long line = 2, n = 1;
    int pos = 1, cnt = 2;
    // The four values are changed in place. Position 1 is the "o" of "body"; in the record,
    // control and TRC byte are columns 1 and 2, so the "o" is column 4. The call back starts from
    // these results and must restore position 1.
    ASSERT_TRUE(ClvConvertLogicalToPhysical(d, &line, &n, &pos, &cnt, 1));
    EXPECT_EQ(line, 2);
    EXPECT_EQ(pos, 4) << "record column: control and TRC bytes counted";
    EXPECT_EQ(cnt, 2);
    ASSERT_TRUE(ClvConvertPhysicalToLogical(d, &line, &n, &pos, &cnt, 1));
    EXPECT_EQ(line, 2);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(cnt, 2);
    ClvTermDoc(d);

    // Without a control column, a form feed at the start of the record takes its place: it is
    // reported as the control character and put back in the rebuilt record.
    TestDoc f(Docs({"\x0C"
                    "first",
                    "second"}),
              'V', 'N', 819);
    d = ClvInitDoc(h.h, &f.doc, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClvSetPage(d, 0));
    ASSERT_TRUE(ClvGetCarriageControlChar(d, 1, &cc));
    EXPECT_EQ(cc, 0x0C);
    EXPECT_FALSE(ClvGetCarriageControlChar(d, 2, &cc));
    ASSERT_TRUE(ClvRetrievePhysicalLine(d, 1, buf, sizeof buf));
    EXPECT_STREQ(buf,
                 "\x0C"
                 "first");
    ClvTermDoc(d);
}

TEST(ClvFind, TextFindsAndOverstrikes) {
    Handle h(819, false);
    TestDoc t(Docs({"1head", " one Alpha", " two", "+ALPHA", "1page two alpha"}), 'V', 'A', 819);
    t.doc.LogView.Overstrike = 'F';
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    long ln = -1;
    EXPECT_TRUE(ClvFindString(d, 1, -1, 1, -1, (char*)"alpha", 0, &ln, 0));
    EXPECT_EQ(ln, 1);
    EXPECT_TRUE(ClvFindString(d, 1, 2, 1, -1, (char*)"ALPHA", 1, &ln, 0));
    EXPECT_EQ(ln, 2) << "an overstrike string matches in mode F";
    EXPECT_FALSE(ClvFindString(d, 1, 0, 0, -1, (char*)"alpha", 0, &ln, 0)) << "backward from line 0";
    EXPECT_TRUE(ClvFindString(d, 1, 0, 0, -1, (char*)"HEA", 0, &ln, 0));
    EXPECT_EQ(ln, 0);
    EXPECT_FALSE(ClvFindString(d, 1, 9, 1, -1, (char*)"a", 0, &ln, 0)) << "no such starting line";
    EXPECT_TRUE(ClvFindString(d, 2, -1, 0, -1, (char*)"two", 1, &ln, 0));
    EXPECT_FALSE(ClvFindString(d, 1, -1, 1, 0, (char*)"one", 0, &ln, 0))
        << "mode F pages are not field-valid";
    ClvTermDoc(d);
}

TEST(ClvFind, InitialLineAndFieldFind) {
    Handle h(819, false);
    TestDoc t(Docs({"1HDR", " 001 smith", " 002 jones", "1HDR", " 003 brown"}), 'V', 'A', 819);
    ValidFor(t);
    // The display order is turned round, but the finds use field indexes from 0 in definition
    // order: 0 is the number, 1 the name.
    t.SetFields({{2, 4}, {6, 10}}, {2, 1});
    ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
    ASSERT_NE(d, nullptr);
    int fields[] = {0, 1};
    char* strs[] = {(char*)"zzz", (char*)"BROWN"};
    CsvPageNum pg = -1;
    long ln = -1;
    // One matching pair is enough, whatever the case: "zzz" occurs nowhere, "BROWN" finds "brown".
    ASSERT_TRUE(ClvFindInitialLine(d, 2, fields, strs, &pg, &ln));
    // This page number counts from 0, so 1 is the second page, while ClvFindString below is given
    // 1 for the first.
    EXPECT_EQ(pg, 1);
    EXPECT_EQ(ln, 1);
    EXPECT_TRUE(ClvFindString(d, 1, -1, 1, 0, (char*)"002", 1, &ln, 0));
    EXPECT_EQ(ln, 2);
    EXPECT_FALSE(ClvFindString(d, 1, -1, 1, 0, (char*)"jones", 1, &ln, 0))
        << "only within the field's window";
    ClvTermDoc(d);
}

}  // namespace
