// Print and fax options, page ranges, the page-identifier flag, post-processing, local print
// overlays, load pre-processing and named queries, as golden texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cs/kelparms_testutil.h"
#include "kelparms.h"

using kel_test::ParmsText;
using kel_test::Take;

namespace {

// Checks the sections beside the fixed one, each written by setters into a ParmsText buffer and
// compared as a whole text. A setter appends its section when it is missing and puts new keys at
// its top, whereas the named query replaces the entire text. Results come back in three ways: heap
// strings released by Take, a heap struct the test frees, and caller-owned query entries whose
// pointers lead into the text itself. Those entries are usable only while the buffer lives and
// stays unchanged.
const std::string kPrt = "[@_PRINT_OPTIONS_@]\n";

TEST(ParmsPrt, FaxTexts) {
    struct Case {
        const char* key;
        std::function<ParmsRC(char*, size_t, const char*)> set;
        std::function<char*(const char*)> get;
    };
    // The last two rows fix an index inside their lambdas; it becomes part of the key without
    // padding, as in FROM_2 and TO_11.
    const Case cases[] = {
        {"RAttn", ParmsSetPrtOptionsRecipientAttn, ParmsGetPrtOptionsRecipientAttn},
        {"RCompany", ParmsSetPrtOptionsRecipientCompany, ParmsGetPrtOptionsRecipientCompany},
        {"RFax", ParmsSetPrtOptionsRecipientFax, ParmsGetPrtOptionsRecipientFax},
        {"SFrom", ParmsSetPrtOptionsSenderFrom, ParmsGetPrtOptionsSenderFrom},
        {"SCompany", ParmsSetPrtOptionsSenderCompany, ParmsGetPrtOptionsSenderCompany},
        {"SPhone", ParmsSetPrtOptionsSenderTelephone, ParmsGetPrtOptionsSenderTelephone},
        {"SFax", ParmsSetPrtOptionsSenderFax, ParmsGetPrtOptionsSenderFax},
        {"SCoverPage", ParmsSetPrtOptionsSenderCoverpage, ParmsGetPrtOptionsSenderCoverpage},
        {"SSubject", ParmsSetPrtOptionsSenderSubject, ParmsGetPrtOptionsSenderSubject},
        {"FROM_2", [](char* b, size_t c, const char* v) { return ParmsSetPrtOptionsFrom(b, c, 2, v); },
         [](const char* b) { return ParmsGetPrtOptionsFrom(b, 2); }},
        {"TO_11", [](char* b, size_t c, const char* v) { return ParmsSetPrtOptionsTo(b, c, 11, v); },
         [](const char* b) { return ParmsGetPrtOptionsTo(b, 11); }},
    };
    const std::string long_value(1500, 'v');
    for (const Case& c : cases) {
        EXPECT_EQ(Take(c.get("")), "<none>") << c.key;
        // Starting with another section shows that the print options are appended after it and
        // that its lines stay untouched.
        ParmsText t("[@_FIXED_@]\nCC=ANSI\n");
        // The key ends at the first '=', so a further one with blanks around it belongs to the
        // value.
        ASSERT_EQ(c.set(t.b(), t.cap(), "Jo = Smith"), PARMS_RC_OKAY);
        EXPECT_EQ(t.str(), "[@_FIXED_@]\nCC=ANSI\n" + kPrt + c.key + "=Jo = Smith\n") << c.key;
        EXPECT_EQ(Take(c.get(t.b())), "Jo = Smith") << c.key;
        // The second write replaces the first value and stores all 1500 characters. The limit of
        // 1024 applies on reading, so the text can hold more than the getter returns.
        ASSERT_EQ(c.set(t.b(), t.cap(), long_value.c_str()), PARMS_RC_OKAY) << "written as given";
        EXPECT_EQ(Take(c.get(t.b())), std::string(1024, 'v')) << c.key << " read cut to 1024";
    }
}

TEST(ParmsPrt, CopiesAndPageRanges) {
    // Copies are held within 1 to 99 when read: 0 and -5 give 1, and 150 gives 99. A missing key
    // also gives 1.
    const struct {
        const char* text;
        int copies;
    } copies[] = {{"", 1},           {"Copies=0", 1},   {"Copies=-5", 1},  {"Copies=7", 7},
                  {"Copies=98", 98}, {"Copies=99", 99}, {"Copies=150", 99}};
    for (const auto& c : copies)
        EXPECT_EQ(ParmsGetPrtOptionsCopies((kPrt + c.text + "\n").c_str()), c.copies) << c.text;
    ParmsText t;
    ASSERT_EQ(ParmsSetPrtOptionsCopies(t.b(), t.cap(), 3), PARMS_RC_OKAY);
    // The arguments are begin, end and then the index that both keys carry as a suffix.
    ASSERT_EQ(ParmsSetPrtOptionsPageRange(t.b(), t.cap(), 2, 9, 1), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kPrt + "PAGE_RANGE_END_1=9\nPAGE_RANGE_BGN_1=2\nCopies=3\n");
    long b = -1, e = -1;
    ParmsGetPrtOptionsPageRange(t.b(), &b, &e, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(e, 9);
    // Both variables still hold 2 and 9 from the call before, so the zeros below prove that the
    // getter assigns them even when it finds no begin.
    ParmsGetPrtOptionsPageRange((kPrt + "PAGE_RANGE_END_4=9\n").c_str(), &b, &e, 4);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 0) << "the end is read only with its begin";
}

TEST(ParmsPrt, PageIdPostProcessAndOverlays) {
    ParmsText t;
    EXPECT_EQ(ParmsGetLoadPageIdentifier(t.b()), 0);
    // Each setter creates a section of its own, so the sections stand in the order of these calls,
    // while the keys inside the overlay section stand newest first.
    ASSERT_EQ(ParmsSetLoadPageIdentifier(t.b(), t.cap(), 1), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetPostProcess(t.b(), t.cap(), "sort -k 1 | uniq"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetLocalPrintImageOverlay(t.b(), t.cap(), "logo", "/img/logo.tif", 2), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(),
              "[@_PageIdentifier_@]\nPageId=1\n[PostProcess]\nCommands=sort -k 1 | uniq\n"
              "[_LOCAL_PRINT_OVERLAY_]\nIMAGE_OVERLAY_FILE_2=/img/logo.tif\nIMAGE_OVERLAY_NAME_2=logo\n");
    EXPECT_EQ(ParmsGetLoadPageIdentifier(t.b()), 1);
    EXPECT_EQ(Take(ParmsGetPostProcess(t.b())), "sort -k 1 | uniq");
    EXPECT_EQ(Take(ParmsGetPostProcess("[PostProcess]\nCommands=abc")), "abc")
        << "up to the end of an unterminated text";

    char* name = nullptr;
    char* file = nullptr;
    ParmsGetLocalPrintImageOverlay(t.b(), &name, &file, 2);
    EXPECT_EQ(Take(name), "logo");
    EXPECT_EQ(Take(file), "/img/logo.tif");
    // The two pointers still hold the addresses Take has just freed. The getter must set both to
    // null, or a caller would release them again.
    ParmsGetLocalPrintImageOverlay("[_LOCAL_PRINT_OVERLAY_]\nIMAGE_OVERLAY_NAME_1=x\n", &name, &file, 1);
    EXPECT_EQ(name, nullptr) << "both or neither";
    EXPECT_EQ(file, nullptr);
    // Null name and file remove the whole overlay section, including entry 2, although the index
    // passed is 0. The neighbouring sections stay.
    ASSERT_EQ(ParmsSetLocalPrintImageOverlay(t.b(), t.cap(), nullptr, nullptr, 0), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), "[@_PageIdentifier_@]\nPageId=1\n[PostProcess]\nCommands=sort -k 1 | uniq\n");
}

TEST(ParmsPrt, PreProcessField) {
    // The members not filled below stay empty or zero. A divide_by of 0 is written as 1, as the
    // expected text shows.
    ParmsPreProcessField in{};
    std::strcpy(in.fld_name, "acct");
    std::strcpy(in.leading, "0");
    std::strcpy(in.strip, "-");
    std::strcpy(in.date_format, "%m/%d/%y");
    ParmsText t("[other]\nX=1\n");
    // "ACCT_NO" becomes the section header, while fld_name is a value stored under it; the two
    // names need not agree.
    ASSERT_EQ(ParmsSetPreProcessField(t.b(), t.cap(), "ACCT_NO", &in), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(),
              "[other]\nX=1\n[ACCT_NO]\nDivideBy=1\nDefaultValue=\nDateFormat=%m/%d/%y\n"
              "TrailingCharsToRemove=\nLeadingCharsToRemove=0\nStripChars=-\nFieldName=acct\n");
    ParmsPreProcessField* out = ParmsGetPreProcessField(t.b(), "ACCT_NO");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->fld_name, "acct");
    EXPECT_STREQ(out->leading, "0");
    EXPECT_STREQ(out->strip, "-");
    EXPECT_STREQ(out->date_format, "%m/%d/%y");
    EXPECT_EQ(out->divide_by, 1);
    free(out);

    // The strip characters are cut from 100 to 64 on reading, and the last value has no line feed
    // after it.
    const std::string cut = "[F]\nStripChars=" + std::string(100, 's') + "\nDivideBy=100\nDefaultValue=none";
    out = ParmsGetPreProcessField(cut.c_str(), "F");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->strip), std::string(64, 's'));
    EXPECT_EQ(out->divide_by, 100);
    EXPECT_STREQ(out->def, "none");
    free(out);
    // A missing section still yields a heap struct with defaults, so the caller has to free it in
    // this case too.
    out = ParmsGetPreProcessField("", "F");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->divide_by, 1) << "no section: empty with divide_by 1";
    EXPECT_STREQ(out->fld_name, "");
    free(out);
}

TEST(ParmsPrt, NamedQuery) {
    char v0a[] = "Smith", v0b[] = "", v1a[] = "1", v1b[] = "9";
    // The lengths are passed as 0 and "Smith" is still written, so the setter takes each value up
    // to its terminator. The operator goes out in decimal: 0x400 becomes 1024.
    const ParmsNamedQueryField q[2] = {{v0a, v0b, 0, 0, 1}, {v1a, v1b, 0, 0, 0x400}};
    ParmsText t("[@_FIXED_@]\nCC=ANSI\n");
    // The text starts with a fixed section, which is gone afterwards: this setter overwrites
    // everything instead of editing.
    ASSERT_EQ(ParmsSetNamedQuery(t.b(), t.cap(), "My query", 2, q), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), "[My query]\n1=1024\t1\t9\t\n0=1\tSmith\t\t\n") << "the text holds only the query";

    ParmsNamedQueryField out[3] = {};
    EXPECT_EQ(ParmsGetNamedQuery(t.b(), "My query", out, 3), 2);
    EXPECT_EQ(out[0].opr, 1);
    // A value found in the text is followed by a TAB, not a terminator, so it has to be taken with
    // its length.
    EXPECT_EQ(std::string(out[0].pValue1, out[0].value1_len), "Smith");
    EXPECT_EQ(out[0].value2_len, 0);
    EXPECT_EQ(out[1].opr, 0x400);
    EXPECT_EQ(std::string(out[1].pValue2, out[1].value2_len), "9");
    EXPECT_GE(out[1].pValue1, t.b()) << "points into the text";

    ParmsNamedQueryField one[1] = {};
    EXPECT_EQ(ParmsGetNamedQuery(t.b(), "My query", one, 1), 1) << "no more than the caller's room";
    EXPECT_EQ(ParmsGetNamedQuery(t.b(), "Other", out, 3), 0);
    // Entry 0 has two TABs and stops the reading at once, so the complete entry 1 after it is not
    // returned either.
    char short_text[] = "[Q]\n0=1\tA\t\n1=2\tB\tC\t\n";
    EXPECT_EQ(ParmsGetNamedQuery(short_text, "Q", out, 3), 0) << "fewer than three TABs end the reading";

    // A TAB inside a value would be read as the end of that value and shift the ones after it.
    char tab[] = "a\tb";
    const ParmsNamedQueryField bad[1] = {{tab, v0b, 0, 0, 1}};
    const std::string before = t.str();
    EXPECT_EQ(ParmsSetNamedQuery(t.b(), t.cap(), "Q", 1, bad), PARMS_RC_BAD_TEXT);
    // The capacity given is 12, less than the query text needs; the call is refused before
    // anything is written.
    EXPECT_EQ(ParmsSetNamedQuery(t.b(), 12, "My query", 2, q), PARMS_RC_NO_ROOM);
    EXPECT_EQ(t.str(), before);
}

}  // namespace
