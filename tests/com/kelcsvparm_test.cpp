// Parameter-text accessors: texts written by the parameter-text writer are read back through the
// client's accessors, with the enumerations turned into their letters and the two copies made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcsv.h"
#include "kelparms.h"

namespace {

// Each test gets its own fixture object, so the text in buf_ grows call by call within a test and
// never passes from one test to the next. The ParmsSet and ParmsAdd calls edit that text in place
// within the given size, and the CsvParmsGet calls then read the same buffer.
class CsvParms : public ::testing::Test {
  protected:
    // One zero byte is enough to make buf_ an empty text; the rest of the array stays
    // uninitialized until a setter writes to it.
    void SetUp() override {
        ParmsInit(nullptr, 819);
        buf_[0] = '\0';
    }
    char buf_[8192];
    char view_[6] = "Wide";
};

// Within each loop the same setting is written again with another value, so the accessor has to
// return the newest value and not the first one stored.
TEST_F(CsvParms, FixedViewLetters) {
    struct Case {
        ParmsOrient orient;
        // The expected letter is the first digit of the angle: 90 gives '9', 180 gives '1' and 270
        // gives '2'.
        unsigned char letter;
    } orients[] = {{ORIENT_0, '0'}, {ORIENT_90, '9'}, {ORIENT_180, '1'}, {ORIENT_270, '2'}};
    for (const Case& c : orients) {
        // A failed write would leave the previous value in the text, so it ends the test, while a
        // wrong letter is reported and the loop goes on.
        ASSERT_EQ(ParmsSetOrient(buf_, sizeof buf_, c.orient), PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetOrient(buf_), c.letter) << c.orient;
    }
    const std::pair<ParmsRecFm, unsigned char> recfm[] = {
        {RECFM_FIXED, 'F'}, {RECFM_VARIABLE, 'V'}, {RECFM_STREAM, 'S'}};
    for (auto [v, l] : recfm) {
        ASSERT_EQ(ParmsSetRecFm(buf_, sizeof buf_, v), PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetRecFm(buf_), l);
    }
    const std::pair<ParmsCCType, unsigned char> cc[] = {
        {CCTYPE_NONE, 'N'}, {CCTYPE_ANSI, 'A'}, {CCTYPE_MACHINE, 'M'}};
    for (auto [v, l] : cc) {
        ASSERT_EQ(ParmsSetCCType(buf_, sizeof buf_, v), PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetCCType(buf_), l);
    }
    const std::pair<ParmsPrMode, unsigned char> pr[] = {
        {PRMODE_NONE, 'N'}, {PRMODE_SOSI1, '1'}, {PRMODE_SOSI2, '2'}, {PRMODE_SOSI3, '3'}};
    for (auto [v, l] : pr) {
        ASSERT_EQ(ParmsSetPrMode(buf_, sizeof buf_, v), PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetPrMode(buf_), l);
    }
    const std::pair<ParmsPages, unsigned char> pages[] = {
        {PAGES_ALL, 'A'}, {PAGES_CURRENT, 'C'}, {PAGES_SELECTED, 'S'}};
    for (auto [v, l] : pages) {
        ASSERT_EQ(ParmsSetPages(buf_, sizeof buf_, v), PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetPages(buf_), l);
    }
    ASSERT_EQ(ParmsSetCodepage(buf_, sizeof buf_, 500), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetLrecl(buf_, sizeof buf_, 133), PARMS_RC_OKAY);
    EXPECT_EQ(CsvParmsGetCodepage(buf_), 500);
    EXPECT_EQ(CsvParmsGetLrecl(buf_), 133);
    // The delimiter comes back as allocated memory that the caller must free. Nothing above has
    // set one.
    char* delim = CsvParmsGetRecordDelimiter(buf_);
    ASSERT_NE(delim, nullptr);
    EXPECT_STREQ(delim, "0A");  // the reader's default
    free(delim);
}

TEST_F(CsvParms, ViewColoursAndSettings) {
    ASSERT_EQ(ParmsAddView(buf_, sizeof buf_, view_), PARMS_RC_OKAY);
    // The string is indexed by the enum value, so its order must follow ParmsColor from COLOR_NONE
    // to COLOR_GREEN_BAR. A colour inserted in the middle needs its letter at the same position,
    // or the ones after it shift.
    const char letters[] = "NWBRLGYMC0DX";
    for (int c = COLOR_NONE; c <= COLOR_GREEN_BAR; ++c) {
        ASSERT_EQ(ParmsSetViewBackgroundColor(buf_, sizeof buf_, view_, static_cast<ParmsColor>(c)),
                  PARMS_RC_OKAY);
        ASSERT_EQ(ParmsSetViewImageColor(buf_, sizeof buf_, view_, static_cast<ParmsColor>(c)),
                  PARMS_RC_OKAY);
        EXPECT_EQ(CsvParmsGetViewBackgroundColor(buf_, view_), letters[c]) << c;
        EXPECT_EQ(CsvParmsGetViewImageColor(buf_, view_), letters[c]) << c;
    }
    // Two different colours are used here, so an accessor that read the other area's setting would
    // return the wrong letter.
    ASSERT_EQ(ParmsSetViewHeadingColor(buf_, sizeof buf_, view_, COLOR_GREY), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewSelectedAreaColor(buf_, sizeof buf_, view_, COLOR_BLUE), PARMS_RC_OKAY);
    EXPECT_EQ(CsvParmsGetViewHeadingColor(buf_, view_), '0');  // grey is the digit
    EXPECT_EQ(CsvParmsGetViewSelectedAreaColor(buf_, view_), 'L');
    ASSERT_EQ(ParmsSetViewOverstrike(buf_, sizeof buf_, view_, OVERSTRIKE_MERGE), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewImageIntensity(buf_, sizeof buf_, view_, IMAGE_INTENSITY_LIGHT), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewTextFidelity(buf_, sizeof buf_, view_, TEXT_FIDELITY_240), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewGrayscale(buf_, sizeof buf_, view_, GRAYSCALE_COLOR), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewZoom(buf_, sizeof buf_, view_, 150), PARMS_RC_OKAY);
    EXPECT_EQ(CsvParmsGetViewOverstrike(buf_, view_), 'M');
    EXPECT_EQ(CsvParmsGetViewImageIntensity(buf_, view_), 'L');
    EXPECT_EQ(CsvParmsGetViewTextFidelity(buf_, view_), '2');
    EXPECT_EQ(CsvParmsGetViewGrayscale(buf_, view_), 'C');
    EXPECT_EQ(CsvParmsGetViewZoom(buf_, view_), 150);
    EXPECT_EQ(CsvParmsGetNumViews(buf_), 1);
    // The caller owns the returned array and releases it with one free, so names[0] has to be read
    // before that.
    char** names = CsvParmsGetViewNames(buf_);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Wide");
    free(names);
}

TEST_F(CsvParms, FieldColumnsAreCopied) {
    // No field entries: no count, and an empty array.
    ASSERT_EQ(ParmsSetLrecl(buf_, sizeof buf_, 80), PARMS_RC_OKAY);
    EXPECT_EQ(CsvParmsGetNumFields(buf_), 0);
    CsvParmsField* none = CsvParmsGetFields(buf_);
    // With no fields, a null pointer is accepted as well as an array whose first entry is blank;
    // free takes either.
    if (none != nullptr) {
        EXPECT_EQ(none[0].start_col, 0);
        EXPECT_STREQ(none[0].db_name, "");
    }
    free(none);
    // The initializers give start column, end column, database name and description, the same four
    // values compared for each copied entry below.
    ParmsField in[3] = {
        {1, 10, "acct", "Account"}, {12, 20, "rdate", "Date"}, {22, 40, "name", "Customer name"}};
    ASSERT_EQ(ParmsSetFields(buf_, sizeof buf_, 3, in), PARMS_RC_OKAY);
    ASSERT_EQ(CsvParmsGetNumFields(buf_), 3);
    CsvParmsField* out = CsvParmsGetFields(buf_);
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k].start_col, in[k].start_col);
        EXPECT_EQ(out[k].end_col, in[k].end_col);
        EXPECT_STREQ(out[k].db_name, in[k].db_name);
        EXPECT_STREQ(out[k].desc, in[k].desc);
    }
    free(out);
}

// The setter stores the structure under the field name, and the accessor finds it again by that
// name and returns an allocated copy, which the test frees.
TEST_F(CsvParms, PreProcessFieldIsCopied) {
    ParmsPreProcessField f{};
    std::strcpy(f.fld_name, "acct");
    std::strcpy(f.leading, "0");
    std::strcpy(f.trailing, " ");
    std::strcpy(f.strip, "-");
    std::strcpy(f.date_format, "%m/%d/%y");
    std::strcpy(f.def, "NONE");
    f.divide_by = 100;
    char name[] = "acct";
    ASSERT_EQ(ParmsSetPreProcessField(buf_, sizeof buf_, name, &f), PARMS_RC_OKAY);
    CsvParmsPreProcessFld* got = CsvParmsGetPreProcessField(buf_, name);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->leading, "0");
    EXPECT_STREQ(got->strip, "-");
    EXPECT_STREQ(got->date_format, "%m/%d/%y");
    EXPECT_STREQ(got->def, "NONE");
    EXPECT_EQ(got->divide_by, 100);
    free(got);
}

}  // namespace
