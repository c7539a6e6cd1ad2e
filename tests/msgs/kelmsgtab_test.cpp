// The built-in message table: its layout, spot rows, and naming rows by number at compile time.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kelmsgs.h"

namespace {

// Naming a row by its number is checked while compiling.
static_assert(ZabMSGS_Row<0> == 0);
// Numbers have gaps, so a row index lags behind its number: 21 sits in row 6, which is 15 behind,
// and 104 in row 84, which is 20 behind.
static_assert(ZabMSGS_Row<21> == 6);
static_assert(ZabMSGS_Row<104> == 84);
static_assert(ZabMSGS_Row<1122> == 230);
static_assert(ZabMSGS_Row<2056> == 376);
static_assert(ZabMSGS_Row<2201> == 521);
static_assert(ZabMSGS_Row<7401> == 1604);
static_assert(ZabMSGS_Row<7534> == 1737);
// A number the table does not hold gives -1, which is never a row index, so a caller has to test
// for it before indexing.
static_assert(ZabMSGS_RowOfNumber(9999) == -1);
static_assert(ZabMSGS_RowOfNumber(-1) == -1);
// The loop over the rows below uses ZABMSGS_NUM_ROWS as its bound, so it must equal the real
// length of the array.
static_assert(sizeof ZabMsgsPInfo / sizeof ZabMsgsPInfo[0] == ZABMSGS_NUM_ROWS);

TEST(MsgTable, RowOfNumberAtRunTime) {
    struct Case {
        int num;
        int row;
    } const cases[] = {{0, 0},       {13, 1},      {216, 192}, {1000, 193}, {2209, 529},
                       {7200, 1404}, {7534, 1737}, {12, -1},   {2210, -1},  {7535, -1}};
    // The pairs sit at the edges of gaps: 216 and 1000 are neighbours in rows 192 and 193, while
    // 12, 2210 and 7535 lie just outside a used number and give -1.
    for (const Case& c : cases) EXPECT_EQ(ZabMSGS_RowOfNumber(c.num), c.row) << c.num;
}

// Rows with a number ascend strictly, ids equal numbers, and the columns hold only their values.
TEST(MsgTable, RowsAreWellFormed) {
    const std::set<unsigned> masks = {1, 2, 4, 8, 16};
    const std::set<unsigned> locations = {1, 2, 3, 5, 7};
    // Starting at -1 lets row 0 with number 0 pass the strictly-greater check.
    int last = -1;
    int texts = 0;
    int warnings = 0;
    for (int i = 0; i < ZABMSGS_NUM_ROWS; ++i) {
        const ZabMessage& r = ZabMsgsPInfo[i];
        EXPECT_EQ(r.id, r.num) << "row " << i;
        // Past row 0, a number of 0 means the row has none. Such a row leaves last alone, so the
        // next numbered row is still compared with the previous numbered one.
        if (i == 0 || r.num != 0) {
            EXPECT_GT(r.num, last) << "row " << i;
            last = r.num;
        }
        // A row with severity 0 must be blank in its other columns too; the continue keeps it out
        // of the value checks and the counts.
        if (r.severity == 0) {
            EXPECT_EQ(r.text, nullptr) << "row " << i;
            EXPECT_EQ(r.mask, 0u) << "row " << i;
            EXPECT_EQ(r.location, 0) << "row " << i;
            continue;
        }
        EXPECT_TRUE(r.severity >= '1' && r.severity <= '5') << "row " << i;
        EXPECT_EQ(r.severity == '5', i == 0) << "row " << i;
        EXPECT_TRUE(masks.count(r.mask)) << "row " << i;
        EXPECT_TRUE(locations.count(r.location)) << "row " << i;
        if (r.text != nullptr) ++texts;
        if (r.severity == '3') ++warnings;
    }
    // A row can have a severity and still no text, as row 0 does, so texts are counted on their
    // own.
    EXPECT_EQ(texts, 330);
    EXPECT_EQ(warnings, 2);  // failed logins and failed password changes
}

TEST(MsgTable, SpotRows) {
    struct Case {
        unsigned row;
        int num;
        // A digit character such as '4', but the plain number 0, not '0', for a blank row.
        char severity;
        unsigned mask;
        unsigned location;
        const char* text;  // null: the row has no text
    } const cases[] = {
        {0, 0, '5', 1, 3, nullptr},
        {13, 31, '3', 8, 1, "Failed login: %1$s"},
        {47, 65, '4', 16, 1,
         "ApplGroup Query: Name(%1$s) Agid(%2$s) Sql(%3$s) SqlR(%4$s) TextSearch( %5$s) AnnColor(%6$s) "
         "AnnText(%7$s)"},
        {84, 104, '2', 1, 7, "popen failed for command >%1$s<.  errno=%2$s"},
        {85, 105, '2', 1, 7, "pclose failed for command >%1$s<.  errno=%2$s"},
        {105, 126, '4', 1, 1, "ApplGroup Document Expire:  Name(%1$s) Agid(%2$s) Cnt(%3$s)"},
        {230, 1122, '4', 1, 2, "Unable to open the %1$s to %2$s iconv converter"},
        {376, 2056, '4', 1, 2, "%X %p %Z %A %B %d, %Y"},
        {408, 2088, '4', 1, 2,
         "The server connection has timed out.  You normally need to logoff, logon, and retry the "
         "operation.  In some cases, an explicit logoff is not needed before the system invites you to "
         "logon."},
        {485, 2165, '4', 1, 2, "** All **"},
        {521, 2201, '4', 1, 2, "At least one document must be selected!"},
        {1404, 7200, 0, 0, 0, nullptr},
        {1405, 7201, 0, 0, 0, nullptr},
        {1604, 7401, '4', 1, 2, "Grey"},
        {1737, 7534, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        const ZabMessage& r = ZabMsgsPInfo[c.row];
        EXPECT_EQ(r.num, c.num) << "row " << c.row;
        EXPECT_EQ(r.severity, static_cast<unsigned char>(c.severity)) << "row " << c.row;
        EXPECT_EQ(r.mask, c.mask) << "row " << c.row;
        EXPECT_EQ(r.location, c.location) << "row " << c.row;
        if (c.text == nullptr) {
            EXPECT_EQ(r.text, nullptr) << "row " << c.row;
        } else {
            ASSERT_NE(r.text, nullptr) << "row " << c.row;
            EXPECT_STREQ(r.text, c.text) << "row " << c.row;
        }
    }
}

}  // namespace
