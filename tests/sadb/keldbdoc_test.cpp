// Segment table load: the segment profile entries, the record layout, keys, partial and failed loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "../../src/sadb/kelisam.h"
#include "kelbytes.h"
#include "kelcsdoc.h"
#include "keldbdoc_testutil.h"

namespace {

using keldb_test::Get;
using keldbdoc_test::Database;
using keldbdoc_test::Docs;
using keldbdoc_test::Group;
using keldbdoc_test::Segment;

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Fields N (date, segment field), S of 10, I: a record of 42 + 2 + 10 + 4 = 58 bytes.
Group ThreeFields() {
    // The fields follow the 42 leading bytes in this order, so DT is at 42, ACCT at 44 and AMOUNT
    // at 54, the offsets read by the tests below.
    return Group({{"DT", 'N', 0, 0x4}, {"ACCT", 'S', 10}, {"AMOUNT", 'I', 0}});
}

// Opens table n of a group for reading and closes it at the end of the scope. The number is padded
// to eight digits, so 1 means 00000001.dat and 00000001.ind. If the open fails t stays null, which
// a test must check before calling Record.
struct Table {
    ZabISAMTable* t = nullptr;
    Table(const std::string& dir, int n) {
        char num[16];
        std::snprintf(num, sizeof num, "%08d", n);
        std::string base = dir + "/" + num;
        ZabISAM_Open((base + ".dat").c_str(), (base + ".ind").c_str(), ZABISAM_READ, &t);
    }
    ~Table() {
        if (t) ZabISAM_Close(t);
    }
    // Takes a record number counted from the start of the file, not a row number: row 0 is
    // Record(bm). A failed read is reported and leaves the buffer zeroed.
    std::vector<unsigned char> Record(uint64_t recno) {
        std::vector<unsigned char> r(ZabISAM_RecordLength(t));
        EXPECT_EQ(ZabISAM_ReadRecord(t, recno * r.size(), r.data()), 0);
        return r;
    }
};

TEST(DocLoad, FirstLoadRegistersTheTableAndWritesTheLayout) {
    Database db;
    ASSERT_TRUE(db.started);
    Group g = ThreeFields();
    Docs docs(g);
    // The extremes lie in different rows: row 1 has the lowest date and amount, row 2 the highest
    // date, row 0 the highest amount. A range taken from just the first or last row would be
    // wrong.
    docs.Add(1, {"", "0012 7", ""}, {19000, 0, 250});
    docs.Add(2, {"", "ABCDEFGHIJKLM", ""}, {18000, 0, 100});  // cut to the width
    docs.Add(3, {"", "<null>", ""}, {19500, 0, 180});         // no text: all blanks
    ZabSegment seg = Segment("AAA1");
    uint32_t rows = 99;
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, docs.List(), nullptr, 0, 3, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 3u);

    const std::string seg_file = db.Seg("AAA");
    // The count is one above the number of tables: the first table took file number 1, and 2 is
    // the next to be given out.
    EXPECT_EQ(Get("INDEXES", "COUNT", seg_file), "2");
    EXPECT_EQ(Get("AAA1", "SEGMENT", seg_file), "1");
    EXPECT_EQ(Get("AAA1", "INDEX_FILE", seg_file), "1");
    EXPECT_EQ(Get("AAA1", "VERSION", seg_file), "4");
    EXPECT_EQ(Get("AAA1", "DATA_OFFSET", seg_file), "58");
    EXPECT_EQ(Get("AAA1", "TOTAL_ROWS", seg_file), "3");
    // Each entry is the type's character code, the width, and the lowest and highest value: 78 is
    // 'N', two bytes wide, from 18000 to 19500.
    EXPECT_EQ(Get("AAA1", "0", seg_file), "78,2,18000,19500");
    // The range holds the stored form of the texts: the missing text counts as empty and is the
    // lowest, and the long one is cut to ten characters.
    EXPECT_EQ(Get("AAA1", "1", seg_file), "83,10,'','ABCDEFGHIJ'");
    EXPECT_EQ(Get("AAA1", "2", seg_file), "73,4,100,250");

    const std::string dir = db.root + "/index/AAA";
    ASSERT_TRUE(Exists(dir + "/00000001.dat"));
    ASSERT_TRUE(Exists(dir + "/00000001.ind"));
    Table t(dir, 1);
    ASSERT_NE(t.t, nullptr);
    ASSERT_EQ(ZabISAM_RecordLength(t.t), 58u);
    // The first data position is a byte offset; divided by the record length of 58 it gives the
    // record number of row 0.
    const uint64_t bm = ZabISAM_FirstPosition(t.t) / 58;
    EXPECT_EQ(Get("AAA1", "BLOCK_MULTIPLIER", seg_file), std::to_string(bm));

    std::vector<unsigned char> r = t.Record(bm);
    EXPECT_EQ(kelbytes::LoadBE32(r.data()), 0u);
    EXPECT_EQ(r[41], 0);
    ZabDocHandle h{};
    // The document handle is stored in XDR form from byte 4 and decoded here to show that name,
    // offset and the negative node number survive.
    ASSERT_EQ(ZabSADB_XDRDocHandle(&h, reinterpret_cast<char*>(r.data() + 4), 1), 1);
    EXPECT_STREQ(h.name, "D1");
    EXPECT_EQ(h.off, 1u);
    EXPECT_EQ(h.sec_nid, -1);
    EXPECT_EQ(kelbytes::LoadBE16(r.data() + 42), 19000);
    // Six characters of text and four blanks fill the width of ten.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 44), 10), "0012 7    ");
    EXPECT_EQ(kelbytes::LoadBE32(r.data() + 54), 250u);
    r = t.Record(bm + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 44), 10), "ABCDEFGHIJ");
    EXPECT_EQ(kelbytes::LoadBE32(r.data() + 54), 100u);  // the cut text did not run into the next field
    r = t.Record(bm + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 44), 10), std::string(10, ' '));

    // The keys: the I member in value order, each key the value and the record position.
    unsigned char key[64];
    uint64_t pos;
    // Indexes are numbered like the fields, from 0, so 2 is AMOUNT. The position returned with a
    // key leads back to the row: 100 is in row 1, 250 in row 0.
    ASSERT_EQ(ZabISAM_First(t.t, 2, key, &pos), 0);
    EXPECT_EQ(pos / 58 - bm, 1u);  // 100
    ASSERT_EQ(ZabISAM_Last(t.t, 2, key, &pos), 0);
    EXPECT_EQ(pos / 58 - bm, 0u);  // 250
}

TEST(DocLoad, SecondLoadAppendsAndWidensTheRanges) {
    Database db;
    ASSERT_TRUE(db.started);
    Group g = ThreeFields();
    Docs a(g), b(g);
    a.Add(1, {"", "M", ""}, {19000, 0, 5});
    // The new rows go past the old range at both ends: 5 becomes -7 to 9, and 'M' becomes 'A' to
    // 'Z'.
    b.Add(2, {"", "A", ""}, {19001, 0, -7});
    b.Add(3, {"", "Z", ""}, {19002, 0, 9});
    ZabSegment seg = Segment("AAA1");
    uint32_t rows;
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, a.List(), nullptr, 0, 1, &rows), ZABCS_OKAY);
    const std::string f = db.Seg("AAA");
    // Kept for comparison: the first row's record number must not move when rows are appended.
    std::string bm = Get("AAA1", "BLOCK_MULTIPLIER", f);
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, b.List(), nullptr, 0, 2, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(Get("AAA1", "TOTAL_ROWS", f), "3");
    EXPECT_EQ(Get("AAA1", "BLOCK_MULTIPLIER", f), bm);
    EXPECT_EQ(Get("AAA1", "DATA_OFFSET", f), "58");
    EXPECT_EQ(Get("INDEXES", "COUNT", f), "2");
    EXPECT_EQ(Get("AAA1", "1", f), "83,10,'A','Z'");
    EXPECT_EQ(Get("AAA1", "2", f), "73,4,-7,9");

    // A second table of the group takes the next file number.
    ZabSegment seg2 = Segment("AAA2");
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg2, a.List(), nullptr, 0, 1, &rows), ZABCS_OKAY);
    EXPECT_EQ(Get("AAA2", "INDEX_FILE", f), "2");
    EXPECT_EQ(Get("INDEXES", "COUNT", f), "3");
    EXPECT_TRUE(Exists(db.root + "/index/AAA/00000002.dat"));
}

TEST(DocLoad, TakesRowsFromTheListOrTheArrayChunks) {
    Database db;
    ASSERT_TRUE(db.started);
    Group g({{"ID", 'I', 0}});
    Docs docs(g);
    for (uint32_t i = 1; i <= 10; ++i) docs.Add(i, {""}, {static_cast<int64_t>(i) * 10});
    struct Case {
        bool array;
        const char* table;
    } cases[] = {{false, "L1"}, {true, "A1"}};
    for (const Case& c : cases) {
        ZabSegment seg = Segment(c.table);
        uint32_t rows;
        // Starts at row 3 and takes four rows, so the values are 40 to 70. In chunks of three,
        // rows 3 to 5 are the second chunk and row 6 opens the third, so the load must cross a
        // chunk border. The source not used is null.
        ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, c.array ? nullptr : docs.List(),
                                c.array ? docs.Array(3) : nullptr, 3, 4, &rows),
                  ZABCS_OKAY);
        EXPECT_EQ(rows, 4u);
        // Both tables belong to one group and share its profile, so the file number is looked up
        // instead of assumed.
        std::string n = Get(c.table, "INDEX_FILE", db.Seg("AAA"));
        Table t(db.root + "/index/AAA", std::stoi(n));
        ASSERT_NE(t.t, nullptr);
        uint64_t bm = ZabISAM_FirstPosition(t.t) / ZabISAM_RecordLength(t.t);
        for (uint64_t k = 0; k < 4; ++k)
            EXPECT_EQ(kelbytes::LoadBE32(t.Record(bm + k).data() + 42), (4 + k) * 10) << c.table;
        EXPECT_EQ(Get(c.table, "0", db.Seg("AAA")), "73,4,40,70");
    }
}

TEST(DocLoad, DecimalAndBigRangesAndNothingToLoad) {
    Database db;
    ASSERT_TRUE(db.started);
    Group g({{"RATE", 'D', 0}, {"BIG", 'B', 0}});
    Docs docs(g);
    // This is 2^53 + 1, which a double cannot hold; the range below is right only if the value
    // stays an integer throughout.
    docs.Add(1, {"", ""}, {0, 9007199254740993LL}, {9.25, 0});
    docs.Add(2, {"", ""}, {0, -4}, {1.5, 0});
    ZabSegment seg = Segment("T1");
    uint32_t rows;
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, docs.List(), nullptr, 0, 2, &rows), ZABCS_OKAY);
    // Decimal bounds are written as quoted text with six places, while the integer bounds below
    // are plain numbers.
    EXPECT_EQ(Get("T1", "0", db.Seg("AAA")), "68,8,'1.500000','9.250000'");
    EXPECT_EQ(Get("T1", "1", db.Seg("AAA")), "66,8,-4,9007199254740993");

    ZabSegment seg2 = Segment("T2");
    rows = 5;
    // With neither a list nor an array there is nothing to load, which succeeds with no rows
    // despite the count of 3 and writes no layout.
    EXPECT_EQ(ZabDB_IndexGenerate(&g.ag, &seg2, nullptr, nullptr, 0, 3, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(Get("T2", "DATA_OFFSET", db.Seg("AAA")), "<none>");
}

TEST(DocLoad, AFailedLoadLeavesNothingTheNextLoadWouldHide) {
    Database db;
    ASSERT_TRUE(db.started);
    Group g = ThreeFields();
    Docs bad(g), good(g);
    bad.Add(1, {"", "a", ""}, {1, 0, 1});
    bad.Add(2, {"", "b", ""}, {2, 0, 2});
    // Counted from 0, so this is the second document. The first is still valid, and the load has
    // to fail as a whole rather than keep that row.
    bad.Doc(1)->handle = nullptr;  // cannot be encoded
    good.Add(3, {"", "c", ""}, {3, 0, 3});
    ZabSegment seg = Segment("AAA1");
    uint32_t rows = 9;
    EXPECT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, bad.List(), nullptr, 0, 2, &rows), ZABCS_CONVERTER);
    EXPECT_EQ(rows, 0u);
    const std::string f = db.Seg("AAA");
    EXPECT_EQ(Get("AAA1", "TOTAL_ROWS", f), "<none>");
    EXPECT_EQ(Get("AAA1", "INDEX_FILE", f), "1");  // the file number stays used

    // More rows asked for than given also fails whole.
    EXPECT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, good.List(), nullptr, 0, 2, &rows), ZABCS_FAILED);
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, good.List(), nullptr, 0, 1, &rows), ZABCS_OKAY);
    EXPECT_EQ(Get("AAA1", "TOTAL_ROWS", f), "1");
    Table t(db.root + "/index/AAA", 1);
    ASSERT_NE(t.t, nullptr);
    uint64_t bm = ZabISAM_FirstPosition(t.t) / 58;
    // AMOUNT is 3 only in the good document; rows left by the failed loads would hold 1 or another
    // position.
    EXPECT_EQ(kelbytes::LoadBE32(t.Record(bm).data() + 54), 3u);  // the good row is row 0
    unsigned char key[64];
    uint64_t pos;
    ASSERT_EQ(ZabISAM_First(t.t, 2, key, &pos), 0);
    // A key left from the failed load would sort before 3 or follow it, and either would be found
    // by these two calls.
    EXPECT_EQ(ZabISAM_Next(t.t, 2, key, &pos), ZABISAM_NOT_FOUND);  // one key only
}

TEST(DocLoad, RefusesWhatCannotBeStored) {
    Database db;
    ASSERT_TRUE(db.started);
    uint32_t rows;
    struct Case {
        std::vector<keldbdoc_test::FieldSpec> fields;
        const char* agidName;
        const char* table;
        ZabCS rc;
    } cases[] = {
        {{{"TXT", 'T', 0}}, "AAA", "X1", ZABCS_FAILED},   // no index form for the type
        {{{"S0", 'S', 0}}, "AAA", "X2", ZABCS_FAILED},    // a string field without width
        {{{"S9", 'S', 256}}, "AAA", "X3", ZABCS_FAILED},  // wider than a key
        {{{"ID", 'I', 0}}, "../x", "X4", ZABCS_FAILED},   // a group name that is no file name
        {{{"ID", 'I', 0}}, "AAA", "X]5", ZABCS_FAILED},   // a table name that is no section
    };
    // Every case has its own table name, so no case depends on what an earlier refusal left in the
    // profile.
    for (const auto& c : cases) {
        Group g(c.fields, c.agidName);
        Docs docs(g);
        docs.Add(1, {"x"}, {1});
        ZabSegment seg = Segment(c.table);
        EXPECT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &seg, docs.List(), nullptr, 0, 1, &rows), c.rc)
            << c.table;
        // A refused load must still set the row count to 0; rows has no starting value here.
        EXPECT_EQ(rows, 0u);
    }
    Group wide({{"S255", 'S', 255}});
    Docs docs(wide);
    // The text of 300 characters is cut to the widest allowed field, 255, which is one less than
    // the width refused above.
    docs.Add(1, {std::string(300, 'q')}, {0});
    ZabSegment seg = Segment("W1");
    EXPECT_EQ(ZabDB_DocLoad(db.srvr.get(), &wide.ag, &seg, docs.List(), nullptr, 0, 1, &rows), ZABCS_OKAY);
    // The widest text is found again by its whole value and by a pattern.
    ZabSegmentList list{1, 1, &seg};
    std::string eq = "S255 = '" + std::string(255, 'q') + "'";
    // An exact value, a pattern with an open start and a negated pattern must each find the single
    // row.
    for (const std::string& where : {eq, std::string("S255 LIKE '%q'"), std::string("S255 NOT LIKE 'x%'")}) {
        ZabDoc* doc = nullptr;
        ASSERT_EQ(ZabDB_DocQuery(db.srvr.get(), &wide.ag, &list, where.c_str(), &doc), ZABCS_OKAY) << where;
        EXPECT_EQ(std::string(doc->flds[0].str), std::string(255, 'q'));
        EXPECT_EQ(ZabDB_DocQueryNext(db.srvr.get(), &wide.ag, &doc), ZABCS_NOT_EXIST);
        // The document from the first query still belongs to the caller after the walk has ended,
        // and is freed with the group that describes its fields.
        ZabCS_DocFree(&wide.ag, doc);
    }
}

TEST(DocLoad, FieldSizesAndTheStubs) {
    Group g({{"B", 'B', 0}, {"D", 'D', 0}, {"I", 'I', 0}, {"N", 'N', 0}, {"S", 'S', 17}, {"T", 'T', 9}});
    // Only S takes its size from the field description; T gives 0 even though a length of 9 is
    // set.
    const int want[] = {8, 8, 4, 2, 17, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ZabDBP_GetFieldSize(&g.ag, i), want[i]) << i;
    // An index just past the last field, like a null group, gives 0 instead of being read.
    EXPECT_EQ(ZabDBP_GetFieldSize(&g.ag, 6), 0);
    EXPECT_EQ(ZabDBP_GetFieldSize(nullptr, 0), 0);
    ZabSegment seg = Segment("T1");
    uint32_t rows = 4;
    EXPECT_EQ(ZabDB_DocUpdate(nullptr, &g.ag, &seg, nullptr, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_DocDelete(nullptr, &g.ag, &seg, nullptr), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_DocUnLoad(nullptr, &g.ag, &seg, nullptr, &rows), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_DocExpire(nullptr, &seg, "DT", 0, &rows), ZABCS_FAILED);
    // These calls fail without touching the row count, unlike a load, which resets it.
    EXPECT_EQ(rows, 4u);
}

}  // namespace
