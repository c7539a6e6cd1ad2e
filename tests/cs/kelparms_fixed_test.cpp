// Fixed-section parameters: value maps, numbers and texts with their absent defaults and limits,
// field columns, the view list and the default view, as golden texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "cs/kelparms_testutil.h"
#include "kelparms.h"

using kel_test::ParmsText;
using kel_test::Take;

namespace {

// Checks the fixed section in both directions: setters edit a text held in a ParmsText buffer and
// the whole result is compared, while getters read either that result or a text written by hand. A
// new key goes directly under the section header, so keys written one after another stand in
// reverse order in the expected texts. Tables of std::function adapters let one loop drive setters
// and getters of different types. Texts returned by getters pass through Take, which frees them;
// field and view arrays are freed by the test itself.
const std::string kHdr = "[@_FIXED_@]\n";

// Each map: the text a code writes, what an absent key and an unmatched text read.
TEST(ParmsFixed, ValueMaps) {
    // The adapters take and return plain int, so maps with different enum types fit one table and
    // a code outside the enum can be passed in.
    struct Case {
        const char* key;
        std::function<ParmsRC(char*, size_t, int)> set;
        std::function<int(const char*)> get;
        std::vector<std::pair<int, const char*>> writes;  // code -> text (the last: an unknown code)
        int absent;
        // Read when the key is there but its value is empty or unknown; this can differ from the
        // value for an absent key.
        int unmatched;
    };
    // The three fallbacks of a map are independent. RECFM writes F (0) for the unknown code 5 but
    // reads 2 when the key is absent. PAGES reads 0 (ALL) when absent, 1 (CUR) when unmatched.
    const Case cases[] = {
        {"CC",
         [](char* b, size_t c, int v) { return ParmsSetCCType(b, c, static_cast<ParmsCCType>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetCCType(b)); },
         {{0, "NONE"}, {1, "ANSI"}, {2, "MACH"}, {9, "NONE"}},
         0,
         0},
        {"PR",
         [](char* b, size_t c, int v) { return ParmsSetPrMode(b, c, static_cast<ParmsPrMode>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetPrMode(b)); },
         {{0, "NONE"}, {1, "SOSI1"}, {2, "SOSI2"}, {3, "SOSI3"}, {7, "NONE"}},
         0,
         0},
        {"RECFM",
         [](char* b, size_t c, int v) { return ParmsSetRecFm(b, c, static_cast<ParmsRecFm>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetRecFm(b)); },
         {{0, "F"}, {1, "V"}, {2, "D"}, {5, "F"}},
         2,
         2},
        {"ORIENT",
         [](char* b, size_t c, int v) { return ParmsSetOrient(b, c, static_cast<ParmsOrient>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetOrient(b)); },
         {{0, "0"}, {1, "90"}, {2, "180"}, {3, "270"}, {4, "0"}},
         0,
         0},
        {"PAGES",
         [](char* b, size_t c, int v) { return ParmsSetPages(b, c, static_cast<ParmsPages>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetPages(b)); },
         {{1, "CUR"}, {0, "ALL"}, {2, "SEL"}, {3, "CUR"}},
         0,
         1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get(""), c.absent) << c.key << " absent";
        // A key with nothing after '=' counts as unmatched, not as absent: "PAGES=" reads 1, while
        // a text without the key reads 0.
        EXPECT_EQ(c.get((kHdr + c.key + "=\n").c_str()), c.unmatched) << c.key << " empty value";
        EXPECT_EQ(c.get((kHdr + c.key + "=?\n").c_str()), c.unmatched) << c.key << " unmatched";
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const auto& [code, text] = c.writes[i];
            // A fresh buffer for each code keeps the expected text down to one header and one
            // line.
            ParmsText t;
            ASSERT_EQ(c.set(t.b(), t.cap(), code), PARMS_RC_OKAY);
            EXPECT_EQ(t.str(), kHdr + c.key + "=" + text + "\n") << c.key << " " << code;
            // The last row cannot be read back as its own code, because it was written with
            // another code's text: PAGES code 3 writes CUR, which reads as 1.
            if (i + 1 < c.writes.size()) {
                EXPECT_EQ(c.get(t.b()), code) << c.key << " " << code << " read back";
            }
        }
    }
}

TEST(ParmsFixed, Numbers) {
    struct Case {
        const char* key;
        std::function<ParmsRC(char*, size_t, int)> set;
        std::function<int(const char*)> get;
        // Returned when the key is missing; a value that is present but holds no number reads 0
        // instead.
        int absent;
    };
    // Getters and setters that already deal in int go in directly; the two byte-sized flags need a
    // cast through unsigned char.
    const Case cases[] = {
        {"CDPG", ParmsSetCodepage, ParmsGetCodepage, 850},
        {"LNCT", ParmsSetLinecount, ParmsGetLinecount, 0},
        {"LRECL", ParmsSetLrecl, ParmsGetLrecl, 1},
        {"PAGEHDRROWS", ParmsSetNumPageHeaderRows, ParmsGetNumPageHeaderRows, 0},
        {"FLDHDRROWS", ParmsSetNumFieldHeaderRows, ParmsGetNumFieldHeaderRows, 0},
        {"VALROW", ParmsSetHeaderValidationRow, ParmsGetHeaderValidationRow, 0},
        {"VALCOL", ParmsSetHeaderValidationCol, ParmsGetHeaderValidationCol, 0},
        {"TRC",
         [](char* b, size_t c, int v) { return ParmsSetTrcPresent(b, c, static_cast<unsigned char>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetTrcPresent(b)); }, 0},
        {"JORVSYNCH",
         [](char* b, size_t c, int v) { return ParmsSetJORVSynch(b, c, static_cast<unsigned char>(v)); },
         [](const char* b) { return static_cast<int>(ParmsGetJORVSynch(b)); }, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get(""), c.absent) << c.key;
        ParmsText t;
        // 200 is above 127 but below 256, so the byte keys must treat it as unsigned to return it
        // unchanged; a signed byte would give -56.
        ASSERT_EQ(c.set(t.b(), t.cap(), 200), PARMS_RC_OKAY);
        EXPECT_EQ(t.str(), kHdr + c.key + "=200\n") << c.key;
        EXPECT_EQ(c.get(t.b()), 200) << c.key;
        // Reading skips the blanks, takes the sign and digits and stops at 'x', giving -12. Cut to
        // an unsigned byte that is 256 - 12 = 244.
        EXPECT_EQ(c.get((kHdr + c.key + "=  -12x\n").c_str()),
                  std::string(c.key) == "TRC" || std::string(c.key) == "JORVSYNCH" ? 244 : -12)
            << c.key << ": blanks and sign accepted, byte keys keep the low 8 bits";
        // Text that does not start with a number reads 0, not the absent default: CDPG gives 0
        // here but 850 when its line is missing.
        EXPECT_EQ(c.get((kHdr + c.key + "=x1\n").c_str()), 0) << c.key;
    }
}

TEST(ParmsFixed, PaperSize) {
    ParmsText t;
    ASSERT_EQ(ParmsSetPaperWidth(t.b(), t.cap(), 8.5f), PARMS_RC_OKAY);
    // 11/3 is 3.6667 and is written with two decimals as 3.67, so the value read back below is the
    // rounded one and not the one passed in.
    ASSERT_EQ(ParmsSetPaperLength(t.b(), t.cap(), 11.0f / 3), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kHdr + "PLENGTH=3.67\nPWIDTH=8.50\n");
    EXPECT_FLOAT_EQ(ParmsGetPaperWidth(t.b()), 8.5f);
    EXPECT_FLOAT_EQ(ParmsGetPaperLength(t.b()), 3.67f);
    EXPECT_FLOAT_EQ(ParmsGetPaperWidth(""), 0.0f);
}

TEST(ParmsFixed, TextsAndTheirLimits) {
    // Both samples are longer than their limits, 20 for the extension and 1024 for the print
    // options, so every cut shows in the result.
    const std::string s40(40, 'x');
    const std::string s1100(1100, 'p');
    ParmsText t;
    ASSERT_EQ(ParmsSetExtension(t.b(), t.cap(), s40.c_str()), PARMS_RC_OKAY);
    // Ten characters are given and eight are stored. The setter cuts without an error, so a caller
    // learns of the loss only by reading the value back.
    ASSERT_EQ(ParmsSetHeaderValidationValue(t.b(), t.cap(), "ABCDEFGHIJ"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetPrintOptions(t.b(), t.cap(), s1100.c_str()), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetRecordDelimiter(t.b(), t.cap(), "0D0A"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetServerQEBPrintOptions(t.b(), t.cap(), "-q x=1"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetAfpToLineCommand(t.b(), t.cap(), "view -l"), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kHdr + "AFP2LINE_CMD=view -l\nSRVR_QEB=-q x=1\nRECDELIM=0D0A\nPRTOPT=" +
                           std::string(1024, 'p') + "\nVALVALUE=ABCDEFGH\nEXTENSION=" + std::string(20, 'x') +
                           "\n");
    EXPECT_EQ(Take(ParmsGetRecordDelimiter(t.b())), "0D0A");
    EXPECT_EQ(Take(ParmsGetServerQEBPrintOptions(t.b())), "-q x=1");

    // This text is put together by hand to get past the setters' cuts. It shows that the getters
    // apply the limits themselves when a longer value is already in the text.
    const std::string longer = kHdr + "EXTENSION=" + s40 + "\nVALVALUE=0123456789\nPRTOPT=" + s1100 +
                               "\nRECDELIM=" + std::string(20, 'd') + "\n";
    EXPECT_EQ(Take(ParmsGetExtension(longer.c_str())), std::string(20, 'x'));
    EXPECT_EQ(Take(ParmsGetHeaderValidationValue(longer.c_str())), "01234567");
    EXPECT_EQ(Take(ParmsGetPrintOptions(longer.c_str())), std::string(1024, 'p'));
    // The delimiter limit is 16, so four of the twenty characters are dropped.
    EXPECT_EQ(Take(ParmsGetRecordDelimiter(longer.c_str())), std::string(16, 'd'));

    EXPECT_EQ(Take(ParmsGetRecordDelimiter("")), "0A");
    EXPECT_EQ(Take(ParmsGetExtension("")), "");
    EXPECT_EQ(Take(ParmsGetHeaderValidationValue(nullptr)), "");
    EXPECT_EQ(Take(ParmsGetPrintOptions("")), "<none>");
    EXPECT_EQ(Take(ParmsGetServerQEBPrintOptions("")), "<none>");
    EXPECT_EQ(Take(ParmsGetAfpToLineCommand("")), "<none>");
}

// ---- Field columns ----

std::string FieldsText(int n) {
    // Builds n field lines numbered from 01 without a gap. Numbers below 10 get a leading zero,
    // since the keys looked up have two digits.
    std::string s = kHdr;
    for (int i = 1; i <= n; ++i)
        s += "FLD" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=1,2,F,D\n";
    return s;
}

TEST(ParmsFixed, FieldColumnsRead) {
    // Each line tries one shape: no description, no comma at all, name and description too long,
    // both empty, and a number after a gap, as FLD05 is left out.
    const std::string text = kHdr +
                             "FLD01=1,10,NAME\n"
                             "FLD02=5\n"
                             "FLD03=3,4,ABCDEFGHIJKLMNOPQRSTUVWXYZ,Description longer than twenty\n"
                             "FLD04=7,8,,\n"
                             "FLD06=9,9,SKIPPED,x\n";
    EXPECT_EQ(ParmsGetNumFields(text.c_str()), 4) << "stops at the first missing number";
    // The array is one heap block that the caller frees, here after the last check on its entries.
    ParmsField* f = ParmsGetFields(text.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[0].start_col, 1);
    EXPECT_EQ(f[0].end_col, 10);
    EXPECT_STREQ(f[0].db_name, "NAME");
    EXPECT_STREQ(f[0].desc, "");
    EXPECT_EQ(f[1].start_col, 5);
    EXPECT_EQ(f[1].end_col, 5) << "no comma: the end is the start";
    EXPECT_STREQ(f[2].db_name, "ABCDEFGHIJKLMNOPQR") << "cut to 18";
    EXPECT_STREQ(f[2].desc, "Description longer t") << "cut to 20";
    EXPECT_EQ(f[3].end_col, 8);
    EXPECT_STREQ(f[3].db_name, "");
    // Index 5 is the slot of FLD06. It reads 0 although the text has that line, so slots past the
    // gap exist and are zeroed.
    EXPECT_EQ(f[5].start_col, 0) << "not read past the gap";
    free(f);

    // One line more than the array has slots for: the count must not exceed what ParmsGetFields
    // fills, or a caller looping over it would run off the array.
    EXPECT_EQ(ParmsGetNumFields(FieldsText(31).c_str()), PARMS_MAX_FIELDS) << "clamped to the slots filled";
    f = ParmsGetFields(FieldsText(31).c_str());
    ASSERT_NE(f, nullptr);
    // Index 29 belongs to FLD30, which must still be filled when the text has more lines than
    // slots.
    EXPECT_STREQ(f[29].db_name, "F");
    free(f);
    EXPECT_EQ(ParmsGetFields("[X]\nFLD01=1,2,A,B\n"), nullptr) << "no fixed section";
    EXPECT_EQ(ParmsGetNumFields(nullptr), 0);
}

TEST(ParmsFixed, FieldColumnsWritten) {
    // The old fields form a run from 01 to 03, then a gap at 04. A line of another key sits
    // between them to show that it is left alone.
    ParmsText t(kHdr + "FLD01=a\nA=1\nFLD02=b\nFLD03=c\nFLD05=e\n");
    ParmsField f[2] = {{1, 5, "ACCT", "Account"}, {6, 20, "NAME", ""}};
    ASSERT_EQ(ParmsSetFields(t.b(), t.cap(), 2, f), PARMS_RC_OKAY);
    // Two fields replace three, so the old FLD03 must go too, or a reader would count it as a
    // third field. The empty description still leaves its comma after NAME.
    EXPECT_EQ(t.str(), kHdr + "FLD02=6,20,NAME,\nFLD01=1,5,ACCT,Account\nA=1\nFLD05=e\n")
        << "01 to 03 replaced, 05 kept";
    ParmsText none;
    ASSERT_EQ(ParmsSetFields(none.b(), none.cap(), 1, f), PARMS_RC_OKAY);
    EXPECT_EQ(none.str(), kHdr + "FLD01=1,5,ACCT,Account\n");

    // A line break inside a description would end the field line early and turn the rest into a
    // line of its own.
    ParmsField bad = {1, 2, "X", "line\nbreak"};
    EXPECT_EQ(ParmsSetFields(none.b(), none.cap(), 1, &bad), PARMS_RC_BAD_TEXT);
    // Filling the whole array leaves no terminator inside it. The description is made valid again
    // next, so the name alone can cause the refusal.
    std::memset(bad.db_name, 'Z', sizeof bad.db_name);
    std::strcpy(bad.desc, "ok");
    EXPECT_EQ(ParmsSetFields(none.b(), none.cap(), 1, &bad), PARMS_RC_BAD_TEXT) << "db_name without its NUL";
    // Both refused calls left the text of the earlier successful write as it was.
    EXPECT_EQ(none.str(), kHdr + "FLD01=1,5,ACCT,Account\n");
}

// ---- Views ----

TEST(ParmsFixed, ViewList) {
    ParmsText t;
    ASSERT_EQ(ParmsAddView(t.b(), t.cap(), "Main"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsAddView(t.b(), t.cap(), "A,B"), PARMS_RC_OKAY);
    // Adding a view appends its name to the list and creates an empty section for it. A comma in a
    // name is stored as 0x01 because commas separate the list entries. The literal is split after
    // \x01 since 'B' is a hex digit and would be taken into the escape.
    EXPECT_EQ(t.str(), kHdr +
                           "VIEWS=Main,A\x01"
                           "B\n[Main]\n[A\x01"
                           "B]\n");
    EXPECT_EQ(ParmsGetNumViews(t.b()), 2);
    char** names = ParmsGetViewNames(t.b());
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Main");
    EXPECT_STREQ(names[1], "A,B") << "0x01 read back as ','";
    // The slot after the last name is an empty string, so the array can be walked without the
    // count.
    EXPECT_STREQ(names[2], "");
    free(names);

    EXPECT_EQ(ParmsGetNumViews((kHdr + "VIEWS=A,B,C\n").c_str()), 3);
    // A list line with no value means no views, not one view with an empty name.
    EXPECT_EQ(ParmsGetNumViews((kHdr + "VIEWS=\n").c_str()), 0);
    EXPECT_EQ(ParmsGetNumViews(""), 0);
    EXPECT_EQ(ParmsGetViewNames(""), nullptr);

    // Builds 21 names: one of 35 characters, then V2 to V21. That passes both the name length and
    // the number of views.
    std::string many = kHdr + "VIEWS=" + std::string(35, 'L');
    for (int i = 2; i <= 21; ++i) many += ",V" + std::to_string(i);
    many += "\n";
    EXPECT_EQ(ParmsGetNumViews(many.c_str()), PARMS_MAX_VIEWS) << "clamped to the slots filled";
    names = ParmsGetViewNames(many.c_str());
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(std::string(names[0]), std::string(30, 'L')) << "cut to 30";
    // Index 19 is the twentieth name and the last one kept.
    EXPECT_STREQ(names[19], "V20") << "the 21st is not returned";
    free(names);
}

TEST(ParmsFixed, DeleteViewAndDefault) {
    // The sample holds the name in two cases, a longer name that begins with it, and a default in
    // capitals, so each comparison rule shows separately.
    ParmsText t(kHdr + "VIEWS=main,Other,MAIN,mainx\nDEFVIEW=MAIN\n[main]\nZOOM=50\n[Other]\nZOOM=70\n");
    ASSERT_EQ(ParmsDeleteView(t.b(), t.cap(), "Main"), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kHdr + "VIEWS=Other,mainx\nDEFVIEW=MAIN\n[main]\nZOOM=50\n[Other]\nZOOM=70\n")
        << "list entries go case-blind; the default stays unless it matches exactly; [Main] is not [main]";
    // No list entry is left to match, yet the call succeeds and removes the default, which is now
    // equal letter for letter.
    ASSERT_EQ(ParmsDeleteView(t.b(), t.cap(), "MAIN"), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kHdr + "VIEWS=Other,mainx\n[main]\nZOOM=50\n[Other]\nZOOM=70\n");
    // Here the name matches its section exactly, so [Other] and its ZOOM line go along with the
    // list entry.
    ASSERT_EQ(ParmsDeleteView(t.b(), t.cap(), "Other"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsDeleteView(t.b(), t.cap(), "mainx"), PARMS_RC_OKAY);
    EXPECT_EQ(t.str(), kHdr + "[main]\nZOOM=50\n") << "an empty list deletes the line";

    ParmsText d;
    // The limit of 30 counts the stored 0x01: 'X', the replaced comma and 28 of the 40 'y'
    // characters make up the kept name.
    ASSERT_EQ(ParmsSetDefaultView(d.b(), d.cap(), ("X," + std::string(40, 'y')).c_str()), PARMS_RC_OKAY);
    EXPECT_EQ(d.str(), kHdr + "DEFVIEW=X\x01" + std::string(28, 'y') + "\n");
    EXPECT_EQ(Take(ParmsGetDefaultViewName(d.b())), "X," + std::string(28, 'y'));
    // An empty name removes the line instead of writing "DEFVIEW=", so the getter reports no
    // default and the header stays behind.
    ASSERT_EQ(ParmsSetDefaultView(d.b(), d.cap(), ""), PARMS_RC_OKAY);
    EXPECT_EQ(d.str(), kHdr);
    EXPECT_EQ(Take(ParmsGetDefaultViewName(d.b())), "<none>");
}

}  // namespace
