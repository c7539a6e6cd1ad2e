// Folder helpers: operator texts, the today shorthand against the C library's calendar, number
// texts against printf of the C locale (also while a comma locale is in force), default value
// texts, the row functions' lists and the destroyers.
#include <gtest/gtest.h>

#include <clocale>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"

namespace {

// The shorthand words and the decimal point as the start-up leaves them (upper-cased words).
class Words : public ::testing::Test {
  protected:
    // These are globals shared by the whole process, so they are set again before each test. The
    // comma is chosen to differ from the C locale's point, so a forgotten replacement shows.
    void SetUp() override {
        std::strcpy(CharacterForToday, "T");
        std::strcpy(CharacterForDays, "D");
        std::strcpy(CharacterForMonths, "M");
        std::strcpy(CharacterForYears, "Y");
        CharacterForDecimalPoint = ',';
    }
};

// Day number ('D': 1 is 1970-01-01) of today moved by whole days, months, years, from the C library.
int64_t DayFromToday(int days, int months, int years) {
    // The date is taken in local time, but its fields are then read as UTC, so daylight saving
    // cannot shift the day. timegm carries fields that are out of range: 31 January plus one month
    // is 31 February, which becomes 2 or 3 March. Noon on 1970-01-01 is 43200 seconds; divided by
    // 86400 that gives 0, and adding 1 gives day 1.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    struct tm u {};
    u.tm_year = t.tm_year + years;
    u.tm_mon = t.tm_mon + months;
    u.tm_mday = t.tm_mday + days;
    u.tm_hour = 12;
    time_t g = timegm(&u);
    return static_cast<int64_t>(g / 86400) + 1;
}

// Runs f with the expectation computed on both sides of the call; retried when midnight fell between.
template <typename F>
void AroundToday(F f) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // f reads the clock itself, so its result counts only if the day is the same before and
        // after it. The function returns at the first such attempt.
        int64_t before = DayFromToday(0, 0, 0);
        bool done = f();
        if (done && DayFromToday(0, 0, 0) == before) return;
    }
    FAIL() << "the day changed on every attempt";
}

TEST(OprInfo, RowsAndLookup) {
    // The table's order, which is not numeric: 0x400 and 0x800 stand at 6 and 7, ahead of 0x40 at
    // 8. Code that uses fixed row numbers depends on it.
    const CsvOp order[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x400, 0x800, 0x40, 0x80, 0x100, 0x200};
    for (int i = 0; i < CS_NUM_OPR_INFO; ++i) {
        EXPECT_EQ(OprInfo[i].Opr, order[i]);
        EXPECT_EQ(GetOprInfoIndex(order[i]), i);
        for (const char* t : {OprInfo[i].SqlOperator, OprInfo[i].SqlBeginGroup, OprInfo[i].SqlSeparator,
                              OprInfo[i].SqlEndGroup}) {
            // A text is either empty or a word with exactly one blank at each end, so pieces can
            // be joined into a condition without adding blanks. The shortest such text has three
            // characters.
            size_t n = std::strlen(t);
            if (n == 0) continue;
            EXPECT_GE(n, 3u) << i;
            EXPECT_EQ(t[0], ' ');
            EXPECT_EQ(t[n - 1], ' ');
            EXPECT_NE(t[1], ' ');
            EXPECT_NE(t[n - 2], ' ');
        }
    }
    EXPECT_STREQ(OprInfo[7].SqlOperator, " NOT BETWEEN ");
    EXPECT_STREQ(OprInfo[8].SqlBeginGroup, " ( ");
    EXPECT_STREQ(OprInfo[9].SqlSeparator, " , ");
    EXPECT_STREQ(OprInfo[6].SqlSeparator, " AND ");
    EXPECT_EQ(GetOprInfoIndex(0x40), 8);
    // Two operator bits together match no row, and neither does zero or an unlisted bit. The
    // answer is then 12, one past the last of the twelve rows, so it must be tested before it is
    // used as an index.
    EXPECT_EQ(GetOprInfoIndex(0x3), 12);
    EXPECT_EQ(GetOprInfoIndex(0), 12);
    EXPECT_EQ(GetOprInfoIndex(0x1000), 12);
}

TEST_F(Words, ShorthandCharacterAndSet) {
    char text[] = "tx";
    char* next = nullptr;
    // The lower-case letter matches the upper-case word, and next is moved just behind it so that
    // parsing can go on there.
    EXPECT_TRUE(CsShorthandCharacter(text, CharacterForToday, &next));
    EXPECT_EQ(next, text + 1);
    EXPECT_FALSE(CsShorthandCharacter(text + 1, CharacterForToday, &next));
    char empty[] = "";
    EXPECT_FALSE(CsShorthandCharacter(empty, CharacterForToday, &next));
    char set[] = "abc";
    char c[] = "c", z[] = "z";
    // The result points into the set, so its distance from the start gives the position, here 2.
    EXPECT_EQ(CsCharInSet(c, set), set + 2);
    EXPECT_EQ(CsCharInSet(z, set), nullptr);
    EXPECT_EQ(CsCharInSet(c, empty), nullptr);
}

TEST_F(Words, TodayShorthand) {
    // def is the unit for a count without one: "T 2" means two years with 'Y' and two months with
    // 'M'. An unknown unit such as 'Q' makes the text fail, and so does anything left over behind
    // the unit. The three numbers are the expected move from today.
    struct Row {
        const char* text;
        char def;
        int days, months, years;
        bool ok;
    } rows[] = {
        {"T", 'D', 0, 0, 0, true},
        {"  t ", 'D', 0, 0, 0, true},
        {"t +3 d", 'D', 3, 0, 0, true},
        {"T-1M", 'D', 0, -1, 0, true},
        {"T 2", 'Y', 0, 0, 2, true},
        {"T 2", 'M', 0, 2, 0, true},
        {"T -10y", 'D', 0, 0, -10, true},
        {"T 2 X", 'D', 0, 0, 0, false},
        {"T 2 D x", 'D', 0, 0, 0, false},
        {"T 5", 'Q', 0, 0, 0, false},
        // Counts outside the 32-bit argument of the date arithmetic.
        {"T 2147483648", 'D', 0, 0, 0, false},
        {"T -9223372036854775809", 'D', 0, 0, 0, false},
    };
    char fmt[] = "%Y-%m-%d";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The function takes a writable char pointer, so it gets a copy and not the literal. The
        // copy is made once and serves repeated attempts too.
        std::string s = r.text;
        AroundToday([&] {
            CsvDateType lo = 0, hi = 0;
            // A single day is returned as a range, with both ends equal.
            int rc = CsTryShorthandForToday(s.data(), r.def, 'D', fmt, &lo, &hi);
            if (!r.ok) {
                EXPECT_EQ(rc, -1);
                return true;
            }
            int64_t want = DayFromToday(r.days, r.months, r.years);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(lo, want);
            EXPECT_EQ(hi, want);
            return true;
        });
    }
}

TEST_F(Words, TodayPattern) {
    char fmt[] = "%m/%d/%y";
    AroundToday([&] {
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        // Here the words stand in the places of the format's fields, and each is replaced by
        // today's month, day or year.
        char whole[] = "M/D/Y";
        CsvDateType lo = 0, hi = 0;
        EXPECT_EQ(CsTryShorthandForToday(whole, 'D', 'D', fmt, &lo, &hi), 0);
        EXPECT_EQ(lo, DayFromToday(0, 0, 0));
        EXPECT_EQ(hi, lo);
        char dec[] = "12/d/y";
        EXPECT_EQ(CsTryShorthandForToday(dec, 'D', 'D', fmt, &lo, &hi), 0);
        // tm_mon counts from 0, so December is 11. In March (2) the move is 11 - 2 = 9 months.
        // December has 31 days, so today's day number fits and nothing is carried over.
        EXPECT_EQ(lo, DayFromToday(0, 11 - t.tm_mon, 0));
        // A complete date without a shorthand word is not taken as a shorthand, even though it
        // fits the format.
        char none[] = "12/07/24";
        EXPECT_EQ(CsTryShorthandForToday(none, 'D', 'D', fmt, &lo, &hi), -1);
        char junk[] = "D/D";  // the pattern text does not parse
        EXPECT_EQ(CsTryShorthandForToday(junk, 'D', 'D', fmt, &lo, &hi), -1);
        return true;
    });
}

// printf of the C locale with the configured decimal point, the expectation for every row.
std::string CText(double v, int places) {
    // uselocale changes this thread only, so the expectation stays in the C locale while the
    // process runs under a comma locale.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t old = uselocale(c);
    char buf[512];
    // A negative number of places asks for the default of %f, which is six digits.
    if (places >= 0) {
        std::snprintf(buf, sizeof buf, "%.*f", places, v);
    } else {
        std::snprintf(buf, sizeof buf, "%f", v);
    }
    // The old locale must be in force again before the new one is freed, as a locale still in use
    // must not be released.
    uselocale(old);
    freelocale(c);
    std::string s = buf;
    size_t dot = s.find('.');
    if (dot != std::string::npos) s[dot] = CharacterForDecimalPoint;
    return s;
}

std::vector<std::string> FloatTable() {
    // Edge cases of rounding and size: -0.0 keeps its sign, 0.125 and 0.375 are exact ties at two
    // places, while 2.675 and 999.995 have no exact binary form and must round as printf does. The
    // largest doubles give the longest texts.
    const double values[] = {0.0,  -0.0,   3.14159, -2.5,     0.125,   0.375, 1e-7,   123456789.987654321,
                             1e22, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN, 2.675, 999.995};
    const int places[] = {-1, 0, 1, 2, 3, 6, 10, 17, 31};
    // The 15 values times 9 place counts give 135 texts. They are returned so that runs under
    // different locales can be compared with each other and not just with printf.
    std::vector<std::string> got;
    for (double v : values) {
        for (int p : places) {
            char buf[512];
            CsCreateFloatString(buf, sizeof buf, p, v);
            EXPECT_EQ(buf, CText(v, p)) << v << " " << p;
            got.push_back(buf);
        }
    }
    return got;
}

TEST_F(Words, FloatStringMatchesPrintfInAnyLocale) {
    char b[64];
    CsCreateFloatString(b, sizeof b, 2, 3.14159);
    EXPECT_STREQ(b, "3,14");
    CsCreateFloatString(b, sizeof b, -1, 3.14159);
    EXPECT_STREQ(b, "3,141590");
    std::vector<std::string> inC = FloatTable();

#ifdef KELCSV_TEST_LOCPATH
    // Must be set before setlocale, which searches this directory for the locale's data.
    setenv("LOCPATH", KELCSV_TEST_LOCPATH, 1);
#endif
    const char* prev = setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale may overwrite the string it returned.
    std::string keep = prev != nullptr ? prev : "C";
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the comma locale was not generated";
    // Confirms that the locale really uses a comma. Otherwise the second table would just repeat
    // the first.
    EXPECT_STREQ(localeconv()->decimal_point, ",");
    std::vector<std::string> inDe = FloatTable();
    // With a point configured the locale's comma must not show through either.
    CharacterForDecimalPoint = '.';
    FloatTable();
    CharacterForDecimalPoint = ',';
    setlocale(LC_ALL, keep.c_str());
    unsetenv("LOCPATH");
    EXPECT_EQ(inC, inDe);
}

TEST_F(Words, FloatStringBounds) {
    // The longest text: sign, 309 digits, point, 31 places.
    char misc[sizeof(_CommonServerInternalServer::Misc)];
    CsCreateFloatString(misc, sizeof misc, 31, -DBL_MAX);
    EXPECT_EQ(std::strlen(misc), 342u);
    EXPECT_EQ(misc, CText(-DBL_MAX, 31));
    // More places than 31 are written as 31.
    char a[64], b2[64];
    CsCreateFloatString(a, sizeof a, 40, 1.0 / 3);
    CsCreateFloatString(b2, sizeof b2, 31, 1.0 / 3);
    EXPECT_STREQ(a, b2);
    // A buffer that is too small gets the empty text and nothing beyond it (heap block of that size).
    char* small = static_cast<char*>(std::malloc(5));
    // "12345,00" needs nine bytes with its NUL. The text is dropped as a whole and not cut, since
    // a shortened number would read as a different value.
    CsCreateFloatString(small, 5, 2, 12345.0);
    EXPECT_STREQ(small, "");
    // 1.25 is an exact tie at one place and goes to the even digit, giving 1,2. With the NUL that
    // takes four of the five bytes.
    CsCreateFloatString(small, 5, 1, 1.25);
    EXPECT_STREQ(small, "1,2");
    std::free(small);
}

TEST(Values, AllocateAndMapping) {
    char text[] = "abc";
    _Value* v = AllocateValue(text);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->pString, "abc");
    // The text is copied, so the caller may reuse its own buffer. The copy and the record are
    // separate blocks and are freed one by one.
    EXPECT_NE(v->pString, text);
    EXPECT_EQ(v->pNext, nullptr);
    std::free(v->pString);
    std::free(v);

    // 0xFFFF marks a folder field that the group does not have. Field 0 is in neither group, field
    // 1 is in the first and field 2 in the second, so one group is enough for a yes. The 0 for
    // field 2 is a valid field number, not a missing one.
    ZabFolAgFld g0[3] = {{0xFFFF, 0}, {2, 0}, {0xFFFF, 0}};
    ZabFolAgFld g1[3] = {{0xFFFF, 0}, {0xFFFF, 0}, {0, 0}};
    ZabFolAgFld* tabs[2] = {g0, g1};
    ZabFolder f{};
    f.flds_num = 3;
    f.appl_grp_num = 2;
    f.appl_flds = tabs;
    EXPECT_FALSE(CritMapsToApplGroup(&f, 0));
    EXPECT_TRUE(CritMapsToApplGroup(&f, 1));
    EXPECT_TRUE(CritMapsToApplGroup(&f, 2));
    // Just past the last field; this and the negative number below must be refused before the
    // tables are read.
    EXPECT_FALSE(CritMapsToApplGroup(&f, 3));
    EXPECT_FALSE(CritMapsToApplGroup(&f, -1));
}

TEST(Lists, OpenFoldersSegmentsNamedQueriesPermissions) {
    _CommonServerInternalServer* s = CsNewServerRecord();
    ASSERT_NE(s, nullptr);
    _CommonServerInternalFolder a{}, b{};
    a.pServerPrimary = b.pServerPrimary = s;
    // The folder finds its server through pServerPrimary, so that must be set first. The list gets
    // a new node that points to the folder, and the folder itself is not copied.
    AddToOpenFolders(&a);
    AddToOpenFolders(&b);
    EXPECT_TRUE(a.Open && b.Open);
    EXPECT_EQ(s->NumOpenFolders, 2);
    ASSERT_NE(s->pOpenFolderFirst, nullptr);
    EXPECT_EQ(s->pOpenFolderFirst->pFolder, &a);
    EXPECT_EQ(s->pOpenFolderLast->pFolder, &b);
    EXPECT_EQ(s->pOpenFolderLast->pPrev, s->pOpenFolderFirst);

    // Segments: newest post date first, equal dates in arrival order; the qualifier of the group's
    // segment date field.
    ZabFieldFixedInfo gf[2]{};
    // Mask bit 0x4 marks the group's segment date field, whose qualifier each segment node takes
    // over.
    gf[1].mask = 0x4;
    gf[1].qual = 'C';
    ZabApplGroup ag{};
    ag.flds_num = 2;
    ag.flds = gf;
    // A callback receives just the server record and one row, so whoever starts the query must
    // leave the group here first. pFolderCallback does the same for the folder rows below.
    s->pCallbackApplGroup = &ag;
    const int64_t posts[] = {2023, 2025, 2024, 2025, 2023};
    // The rows arrive unsorted and with two pairs of equal dates. ins_rows holds the arrival
    // number, so equal dates can be told apart in the result.
    for (int i = 0; i < 5; ++i) {
        // Allocated on the heap because the node keeps this very row, and it is released later
        // with ZabCS_SegmentFree.
        auto* seg = static_cast<ZabSegment*>(std::calloc(1, sizeof(ZabSegment)));
        seg->post_date = posts[i];
        seg->ins_rows = static_cast<uint32_t>(i);
        EXPECT_EQ(SegmentQueryCallback(s, seg), 0);
    }
    EXPECT_EQ(s->NumSegments, 5);
    std::vector<std::pair<int64_t, uint32_t>> order;
    _CommonServerInternalSegment* prev = nullptr;
    for (_CommonServerInternalSegment* n = s->pSegmentFirst; n != nullptr;) {
        EXPECT_EQ(n->pPrev, prev);
        EXPECT_EQ(n->StartDateQualifier, 'C');
        order.push_back({n->pZabSegment->post_date, n->pZabSegment->ins_rows});
        prev = n;
        // Read before the node is freed, as its fields are gone afterwards.
        _CommonServerInternalSegment* next = n->pNext;
        ZabCS_SegmentFree(n->pZabSegment);
        std::free(n);
        n = next;
    }
    EXPECT_EQ(prev, s->pSegmentLast);
    // The 2025 rows arrived as 1 and 3 and keep that order, and so do the 2023 rows 0 and 4. A new
    // row therefore goes behind those with the same date.
    std::vector<std::pair<int64_t, uint32_t>> want = {{2025, 1}, {2025, 3}, {2024, 2}, {2023, 0}, {2023, 4}};
    EXPECT_EQ(order, want);
    ag.flds_num = 1;  // no segment date field: 'D'
    auto* seg = static_cast<ZabSegment*>(std::calloc(1, sizeof(ZabSegment)));
    // The earlier nodes have been freed, so both ends are cleared before the callback inserts
    // again. Otherwise it would walk through released memory.
    s->pSegmentFirst = s->pSegmentLast = nullptr;
    EXPECT_EQ(SegmentQueryCallback(s, seg), 0);
    EXPECT_EQ(s->pSegmentFirst->StartDateQualifier, 'D');
    ZabCS_SegmentFree(seg);
    std::free(s->pSegmentFirst);

    // Named queries: counts by owner; the destroyer frees what each kind owns and resets all counts.
    s->pFolderCallback = &a;
    // Id 0 counts as public and the other two as private, which gives 1 + 2 = 3.
    for (int id : {0, 7, 8}) {
        auto* q = static_cast<ZabNamedQuery*>(std::calloc(1, sizeof(ZabNamedQuery)));
        q->id = id;
        q->buf = strdup("fld = 1");
        EXPECT_EQ(FolderNamedQCallback(s, q), 0);
    }
    EXPECT_EQ(a.NumNamedQs, 3);
    EXPECT_EQ(a.NumPublicNQs, 1);
    EXPECT_EQ(a.NumPrivateNQs, 2);
    // The first node stays as fetched, the second becomes an added one and the last a modified
    // one, so a single call meets three kinds of node.
    a.pNamedQFirst->pNext->Added = TRUE;
    a.pNamedQLast->Modified = TRUE;
    DestroyNamedQs(&a);
    EXPECT_EQ(a.pNamedQFirst, nullptr);
    EXPECT_EQ(a.pNamedQLast, nullptr);
    EXPECT_EQ(a.NumNamedQs, 0);
    EXPECT_EQ(a.NumPublicNQs, 0);
    EXPECT_EQ(a.NumPrivateNQs, 0);

    // Permission rows.
    for (int id : {3, 4}) {
        auto* r = static_cast<ZabIdFolder*>(std::calloc(1, sizeof(ZabIdFolder)));
        r->id = id;
        EXPECT_EQ(FolderPermsCallback(s, r), 0);
    }
    ASSERT_NE(a.pFolderPermsFirst, nullptr);
    EXPECT_EQ(a.pFolderPermsFirst->aCsvFolderPerms.Id, 3);
    // The public structure carries a pointer back to its own node, which leads from what an
    // application holds to the internal record.
    EXPECT_EQ(a.pFolderPermsFirst->aCsvFolderPerms.Reserved, a.pFolderPermsFirst);
    EXPECT_EQ(a.pFolderPermsLast->aCsvFolderPerms.Id, 4);
    EXPECT_EQ(a.pFolderPermsLast->pPrev, a.pFolderPermsFirst);
    for (_CommonServerInternalFolderPerms* n = a.pFolderPermsFirst; n != nullptr;) {
        _CommonServerInternalFolderPerms* next = n->pNext;
        // The row and its node are separate blocks: the row goes back through the database's own
        // free call, the node through free.
        ZabCS_FolderIdFree(n->pId_Info);
        std::free(n);
        n = next;
    }

    // These nodes came from AddToOpenFolders and are released here before the server record. The
    // folders they point to are locals and must not be freed.
    for (_CommonServerInternalOpenFolder* o = s->pOpenFolderFirst; o != nullptr;) {
        _CommonServerInternalOpenFolder* next = o->pNext;
        std::free(o);
        o = next;
    }
    CsFreeServerRecord(s);
}

TEST(Lists, SessionDestroyers) {
    _CommonServerInternalServer* s = CsNewServerRecord();
    ASSERT_NE(s, nullptr);
    // Two entries per list, so a destroyer that frees just the head and does not follow pNext
    // leaves a block behind for a leak checker to find.
    for (int i = 0; i < 2; ++i) {
        auto* p =
            static_cast<_CommonServerInternalPrinter*>(std::calloc(1, sizeof(_CommonServerInternalPrinter)));
        p->pZabPrinter = static_cast<ZabPrinter*>(std::calloc(1, sizeof(ZabPrinter)));
        p->pIds = static_cast<CsvId*>(std::calloc(4, sizeof(CsvId)));
        p->Num_Alloc = 4;
        // Printers and print options are appended: the new node points back to the old last one,
        // and the line below hooks it in behind that node or, in an empty list, makes it the
        // first.
        p->pPrev = s->pPrinterLast;
        (s->pPrinterLast != nullptr ? s->pPrinterLast->pNext : s->pPrinterFirst) = p;
        s->pPrinterLast = p;
        auto* o =
            static_cast<_CommonServerInternalPrtOpt*>(std::calloc(1, sizeof(_CommonServerInternalPrtOpt)));
        o->pZabPrtOptions = static_cast<ZabPrinterOptions*>(std::calloc(1, sizeof(ZabPrinterOptions)));
        o->pZabPrtOptions->buf = strdup("[@_PRINT_OPTIONS_@]");
        o->pPrev = s->pPrtOptLast;
        (s->pPrtOptLast != nullptr ? s->pPrtOptLast->pNext : s->pPrtOptFirst) = o;
        s->pPrtOptLast = o;
        auto* ss = static_cast<_CommonServerInternalStorageSet*>(
            std::calloc(1, sizeof(_CommonServerInternalStorageSet)));
        ss->pZabStorageSet = static_cast<ZabStorageSet*>(std::calloc(1, sizeof(ZabStorageSet)));
        // Storage sets and user views are put in front instead, so the last pointer is set just
        // once, by the first node inserted.
        ss->pNext = s->pStorageSetFirst;
        s->pStorageSetFirst = ss;
        if (s->pStorageSetLast == nullptr) s->pStorageSetLast = ss;
        auto* uv = static_cast<_CommonServerInternalUserView*>(
            std::calloc(1, sizeof(_CommonServerInternalUserView)));
        uv->pNext = s->pUserViewFirst;
        s->pUserViewFirst = uv;
        if (s->pUserViewLast == nullptr) s->pUserViewLast = uv;
    }
    // The lists were built by hand, so counts and fetched flags are set by hand too. Without that,
    // the zero checks below would pass even if the destroyers did not reset them.
    s->NumPrinters = s->NumPrtOpts = s->NumStorageSets = s->NumUserViews = 2;
    s->PrintersRetrieved = s->PrtOptsRetrieved = s->StorageSetsRetrieved = TRUE;
    DestroyPrinters(s);
    DestroyPrtOpts(s);
    DestroyStorageSets(s);
    DestroyUserViews(s);
    EXPECT_EQ(s->pPrinterFirst, nullptr);
    EXPECT_EQ(s->pPrinterLast, nullptr);
    EXPECT_EQ(s->pPrtOptFirst, nullptr);
    EXPECT_EQ(s->pStorageSetFirst, nullptr);
    EXPECT_EQ(s->pUserViewLast, nullptr);
    EXPECT_EQ(s->NumPrinters + s->NumPrtOpts + s->NumStorageSets + s->NumUserViews, 0);
    EXPECT_FALSE(s->PrintersRetrieved || s->PrtOptsRetrieved || s->StorageSetsRetrieved);

    _CommonServerInternalFolder f{};
    f.pServerPrimary = s;
    for (int i = 0; i < 2; ++i) {
        auto* c =
            static_cast<_CommonServerInternalCDROM*>(std::calloc(1, sizeof(_CommonServerInternalCDROM)));
        c->pNext = static_cast<_CommonServerInternalCDROM*>(f.pCDROMFirst);
        f.pCDROMFirst = c;
    }
    // Set so that its reset can be seen; left TRUE with an empty list, it would claim that there
    // is nothing to fetch.
    f.CDROMInfoRetrieved = TRUE;
    DestroyCDROMs(&f);
    EXPECT_EQ(f.pCDROMFirst, nullptr);
    EXPECT_FALSE(f.CDROMInfoRetrieved);
    CsFreeServerRecord(s);
}

// ======== Default value texts ========

struct FolderFixture : Words {
    // The server record is the one heap object here. The folder, its fields, the group and the
    // aliases are members that point at one another, so they need no freeing and are new for each
    // test.
    _CommonServerInternalServer* s = nullptr;
    ZabFolder zf{};
    ZabFieldInfo flds[6]{};
    ZabFolAgFld tab[6]{};
    ZabFolAgFld* tabs[1] = {tab};
    ZabApplGroup ag{};
    ZabFieldFixedInfo gf[1]{};
    ZabField internal[2]{}, external[2]{};
    CsvFolder cf{};
    _CommonServerInternalFolder node{};

    void SetUp() override {
        // The override hides the base version, so it is called explicitly; the decimal texts below
        // rely on the comma it sets.
        Words::SetUp();
        s = CsNewServerRecord();
        ASSERT_NE(s, nullptr);
        // 0 text, 1 date between, 2 decimal, 3 big number, 4 small number, 5 choice.
        flds[0].type = 'S';
        // The cast just fits the field's type. The text is a literal, so nothing may write to it
        // or free it.
        flds[0].id_info.def_value[0].str = const_cast<char*>("ab c");
        flds[1].type = 'I';
        flds[1].qual = 'D';
        std::strcpy(flds[1].id_info.info.i.qual.date.def_fmt, "%Y-%m-%d");
        flds[1].id_info.info.i.qual.date.def = 'D';
        // Thirty days back. Together with the between operator set below, it makes the default a
        // range from today - 30 to today.
        flds[1].id_info.info.i.qual.date.def_i = -30;
        cf.Crit[1].DefSearchOperator = CSV_OP_BETWEEN;
        flds[2].type = 'D';
        flds[2].id_info.info.d.right = 2;
        flds[2].id_info.def_value[0].d = 3.14159;
        flds[3].type = 'B';
        flds[3].id_info.def_value[0].b = INT64_MAX;
        flds[4].type = 'N';
        flds[4].id_info.def_value[0].n = -5;
        flds[5].type = 'S';
        flds[5].id_info.def_value[0].str = const_cast<char*>("B");
        cf.Crit[5].Type = 'C';
        // No field belongs to the group at first; then field 5 is tied to group field 0. That link
        // is how a choice criterion finds its aliases.
        for (auto& t : tab) t.ag_fld = 0xFFFF;
        tab[5].ag_fld = 0;
        gf[0].type = 'S';
        // The two arrays run in parallel: internal "A" belongs to "Alpha" and "B" to "Beta".
        // alias_num limits both.
        gf[0].alias_num = 2;
        gf[0].internal = internal;
        gf[0].external = external;
        internal[0].str = const_cast<char*>("A");
        internal[1].str = const_cast<char*>("B");
        external[0].str = const_cast<char*>("Alpha");
        external[1].str = const_cast<char*>("Beta");
        ag.flds_num = 1;
        ag.flds = gf;
        zf.flds_num = 6;
        zf.flds = flds;
        zf.appl_grp_num = 1;
        zf.appl_grps = &ag;
        zf.appl_flds = tabs;
        cf.NumCrit = 6;
        node.pZabFolder = &zf;
        node.pCsvFolder = &cf;
        node.pServerPrimary = s;
    }
    void TearDown() override { CsFreeServerRecord(s); }
};

std::string DayText(int64_t day) {
    char buf[ZABDATE_STRING_SIZE];
    // A failed conversion gives "?", so the comparison fails with a readable text instead of
    // reading an unset buffer.
    return ZabDate_DateToString(buf, day, "%Y-%m-%d", 'D') != nullptr ? buf : "?";
}

TEST_F(FolderFixture, DefaultValueTexts) {
    EXPECT_STREQ(ConvertToString(s, &node, 0, 0), "ab c");
    // The text stands in the server record's buffer, not in memory of its own. The next conversion
    // on the same server overwrites it, so a caller that needs two texts must copy the first.
    EXPECT_EQ(ConvertToString(s, &node, 0, 0), s->Misc);
    EXPECT_STREQ(ConvertToString(s, &node, 0, 1), "");  // no second text
    // The field's right value of 2 sets the number of places: 3.14159 is shown as 3,14.
    EXPECT_STREQ(ConvertToString(s, &node, 2, 0), "3,14");
    EXPECT_STREQ(ConvertToString(s, &node, 3, 0), "9223372036854775807");
    EXPECT_STREQ(ConvertToString(s, &node, 4, 0), "-5");
    // The choice shows the external alias of the matching internal one; no match shows nothing.
    EXPECT_STREQ(ConvertToString(s, &node, 5, 0), "Beta");
    flds[5].id_info.def_value[0].str = const_cast<char*>("Z");
    EXPECT_STREQ(ConvertToString(s, &node, 5, 0), "");
    flds[5].id_info.mask = 0x10;  // shown as stored
    EXPECT_STREQ(ConvertToString(s, &node, 5, 0), "Z");
    // Nothing there: criterion or value number outside.
    for (auto [c, d] : {std::pair{6, 0}, {-1, 0}, {40, 0}, {0, 2}, {0, -1}}) {
        // Old text is put in first, so an early return that did not clear the buffer would be
        // noticed.
        std::strcpy(s->Misc, "old");
        EXPECT_STREQ(ConvertToString(s, &node, c, d), "") << c << " " << d;
    }
}

TEST_F(FolderFixture, BetweenDateDefaults) {
    AroundToday([&] {
        int64_t today = DayFromToday(0, 0, 0);
        // Value 0 is the lower end and value 1 the upper. Both come from the stored amount of -30
        // and today's date, not from stored dates.
        EXPECT_EQ(ConvertToString(s, &node, 1, 0), DayText(today - 30));
        EXPECT_EQ(ConvertToString(s, &node, 1, 1), DayText(today));
        return true;
    });
    // Stored values without an amount are shown as they are.
    flds[1].id_info.info.i.qual.date.def_i = 0;
    flds[1].id_info.def_value[0].i = 19000;
    flds[1].id_info.def_value[1].i = 19010;
    EXPECT_EQ(ConvertToString(s, &node, 1, 0), DayText(19000));
    EXPECT_EQ(ConvertToString(s, &node, 1, 1), DayText(19010));
    // Any other operator shows the date moved by nothing.
    cf.Crit[1].DefSearchOperator = CSV_OP_EQUAL;
    flds[1].id_info.def_value[1].i = 0;
    EXPECT_EQ(ConvertToString(s, &node, 1, 0), DayText(19000));
}

TEST_F(FolderFixture, NumberChoicesAndSegmentTexts) {
    // A number choice compares the decimal texts of the value and of each internal alias.
    gf[0].type = 'N';
    // The default is -5, so the second alias matches and "Beta" is shown. Once that alias becomes
    // 5 the sign differs, nothing matches and the text is empty.
    internal[0].n = 7;
    internal[1].n = -5;
    // Ties field 4 to the group's single field, as the base set-up did for field 5; without it
    // there would be no aliases to search.
    tab[4].ag_fld = 0;
    cf.Crit[4].Type = 'C';
    EXPECT_STREQ(ConvertToString(s, &node, 4, 0), "Beta");
    internal[1].n = 5;
    EXPECT_STREQ(ConvertToString(s, &node, 4, 0), "");
    // A segment criterion shows the selected segment's post date, else nothing.
    flds[0].type = 'R';
    // No segment is selected yet, so the criterion has no date to show.
    EXPECT_STREQ(ConvertToString(s, &node, 0, 0), "");
    ZabSegment zs{};
    // Seconds since 1970: 1700000000 is 14 November 2023, 22:13:20 in UTC, the time the expected
    // text shows.
    zs.post_date = 1700000000;
    _CommonServerInternalSegment sn{};
    sn.pZabSegment = &zs;
    // The application's segment structure leads to the internal node, and that node to the stored
    // segment, so the date is reached in two steps.
    CsvSegment seg{&sn};
    cf.Crit[0].NumSegments = 1;
    cf.Crit[0].pSegments = &seg;
    EXPECT_STREQ(ConvertToString(s, &node, 0, 0), "11/14/23 22:13:20");
}

}  // namespace
