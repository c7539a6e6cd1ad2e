// The segment search against SQLite: the same rows loaded into both (SQLite with one index per
// column), the same WHERE texts, the hit sets compared in record order. Then the search's own cases:
// restrictions, empty and unloaded tables, old versions, the table cache, reused documents, cancel.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kelcsdoc.h"
#include "../../src/sadb/kelndx.h"
#include "keldbdoc_testutil.h"

namespace {

using keldbdoc_test::Database;
using keldbdoc_test::Docs;
using keldbdoc_test::Group;
using keldbdoc_test::Segment;

// Each spelling is at most seven characters long, so it fits the 8-wide NAME field uncut. A quote,
// an empty text, a literal percent sign and the pair Smith and smith are among them.
const char* const kNames[] = {"O'Brien", "AB",   "ABC",   "ABD X", "",   "Zed",
                              "a b",     "AB%X", "Smith", "smith", "Abc"};

struct Row {
    uint32_t id;
    int seg;
    int16_t dt;
    std::string acct;
    int32_t amount;
    double rate;
    int64_t big;
    std::string name;
};

// The fixed seed gives repeated runs of one build the same rows. Ids run from 1 without gaps, so
// the row with a given id is rows[id - 1].
std::vector<Row> MakeRows(size_t n) {
    std::mt19937 rng(23);
    std::vector<Row> rows;
    for (size_t i = 0; i < n; ++i) {
        Row r;
        r.id = static_cast<uint32_t>(i + 1);
        // Of 12000 rows, ids 1 to 7200 go to segment 1 and the last 4800 to segment 2.
        r.seg = i < n * 6 / 10 ? 1 : 2;
        r.dt = static_cast<int16_t>(19000 + rng() % 31);
        char a[16];
        // Four digits, a blank and five digits fill the 10 characters of ACCT exactly, so accounts
        // need no padding.
        std::snprintf(a, sizeof a, "%04u %05u", static_cast<unsigned>(rng() % 50),
                      static_cast<unsigned>(rng() % 100000));
        r.acct = a;
        // The cast comes before the subtraction because rng yields an unsigned value: taking 500
        // from a smaller one would wrap instead of going negative.
        r.amount = static_cast<int32_t>(rng() % 1001) - 500;
        // Quarter steps from -5 to 5 have exact binary forms, so RATE = 1.25 has a definite answer
        // in both stores.
        r.rate = (static_cast<int>(rng() % 41) - 20) * 0.25;
        // These ten values straddle 2^53, which is 9007199254740992. A double cannot hold the odd
        // integers just above it, so a comparison that went through one would confuse
        // 9007199254740993 with a neighbour.
        r.big = 9007199254740990LL + static_cast<int64_t>(rng() % 10);
        r.name = kNames[rng() % (sizeof kNames / sizeof kNames[0])];
        rows.push_back(r);
    }
    return rows;
}

Group SearchGroup() {
    // The position in this list is the field number, from DT 0 to NAME 5. AddRow's value lists and
    // the checks on flds, fieldRange and indexFT use these numbers, so a reordering has to be
    // carried through to them.
    return Group({{"DT", 'N', 0, 0x4},
                  {"ACCT", 'S', 10},
                  {"AMOUNT", 'I', 0},
                  {"RATE", 'D', 0},
                  {"BIG", 'B', 0},
                  {"NAME", 'S', 8}});
}

void AddRow(Docs& d, const Row& r) {
    // The three lists carry texts, integers and doubles, with one slot per field in each. A value
    // goes into its field's slot in the list for its kind and the other slots are fillers: RATE,
    // field 3, is the fourth double.
    d.Add(r.id, {"", r.acct, "", "", "", r.name}, {r.dt, 0, r.amount, 0, r.big, 0}, {0, 0, 0, r.rate, 0, 0});
}

// Both stores of the same rows: tables T1 (two loads), E (listed, never loaded), Z (no rows), T2.
class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db.started);
        rows = MakeRows(12000);
        Docs t1a(g), t1b(g), t2(g);
        // T1 gets ids 1 to 4000 in its first load and 4001 to 7200 in its second. Loading them in
        // that order keeps its records in id order, which the comparison with SQLite's sorted ids
        // needs.
        for (const Row& r : rows) AddRow(r.seg == 2 ? t2 : (r.id <= 4000 ? t1a : t1b), r);
        Load("T1", t1a);
        Load("T1", t1b);
        Load("T2", t2);
        Docs none(g);
        AddRow(none, rows[0]);
        ZabSegment z = Segment("Z");
        uint32_t n;
        // The list holds a document but the count passed is 0, which is how Z comes to be loaded
        // without rows.
        ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &z, none.List(), nullptr, 0, 0, &n), ZABCS_OKAY);
        // T1 stands before T2 because hits come back in list order while Oracle sorts by segment
        // number. The two tables without rows lie between them, so a search has to get past both
        // to reach T2.
        for (const char* t : {"T1", "E", "Z", "T2"}) segs.push_back(Segment(t));
        list.max_segs = list.seg_num = static_cast<uint16_t>(segs.size());
        // The list borrows the vector's storage, so segs must not grow after this point.
        list.segs = segs.data();

        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        Exec(
            "PRAGMA case_sensitive_like = ON;"
            "CREATE TABLE t(seg INTEGER, id INTEGER, DT INTEGER, ACCT TEXT, AMOUNT INTEGER, RATE REAL, BIG "
            "INTEGER,"
            " NAME TEXT);"
            "CREATE INDEX t_dt ON t(DT); CREATE INDEX t_acct ON t(ACCT); CREATE INDEX t_amount ON t(AMOUNT);"
            "CREATE INDEX t_rate ON t(RATE); CREATE INDEX t_big ON t(BIG); CREATE INDEX t_name ON t(NAME);");
        sqlite3_stmt* st;
        ASSERT_EQ(sqlite3_prepare_v2(lite, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)", -1, &st, nullptr),
                  SQLITE_OK);
        for (const Row& r : rows) {
            sqlite3_bind_int(st, 1, r.seg);
            sqlite3_bind_int(st, 2, static_cast<int>(r.id));
            sqlite3_bind_int(st, 3, r.dt);
            sqlite3_bind_text(st, 4, r.acct.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 5, r.amount);
            sqlite3_bind_double(st, 6, r.rate);
            sqlite3_bind_int64(st, 7, r.big);
            sqlite3_bind_text(st, 8, r.name.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            // A stepped statement must be reset before the next row's values can be bound.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    void TearDown() override {
        if (lite) sqlite3_close(lite);
        // The flag is global and ACancelStopsTheSearch sets it; clearing it here keeps that cancel
        // from reaching the next test.
        LocalCancel = 0;
    }
    void Load(const char* table, Docs& d) {
        ZabSegment s = Segment(table);
        uint32_t n;
        ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &s, d.List(), nullptr, 0,
                                static_cast<uint32_t>(d.Size()), &n),
                  ZABCS_OKAY);
    }
    void Exec(const char* sql) {
        ASSERT_EQ(sqlite3_exec(lite, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    std::vector<uint32_t> Oracle(const std::string& where) {
        // The condition goes in without brackets, so a caller that joins two conditions has to
        // bracket them itself.
        std::string q = "SELECT id FROM t" + (where.empty() ? "" : " WHERE " + where) + " ORDER BY seg, id";
        sqlite3_stmt* st;
        // EXPECT is used because gtest's ASSERT macros return without a value, which a function
        // returning a vector cannot do.
        EXPECT_EQ(sqlite3_prepare_v2(lite, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
        std::vector<uint32_t> ids;
        while (sqlite3_step(st) == SQLITE_ROW)
            ids.push_back(static_cast<uint32_t>(sqlite3_column_int(st, 0)));
        sqlite3_finalize(st);
        return ids;
    }
    // Our hits, by handle offset (the row id); rc receives the first answer that is not 0.
    std::vector<uint32_t> Ours(const char* where, ZabCS* rc = nullptr) {
        std::vector<uint32_t> ids;
        ZabDoc* doc = nullptr;
        ZabCS r = ZabDB_DocQuery(db.srvr.get(), &g.ag, &list, where, &doc);
        // Any answer but ZABCS_OKAY ends the walk, so an empty vector can mean no hits, a failure
        // or a cancel. Callers that must tell these apart pass rc; ZABCS_NOT_EXIST is the normal
        // end.
        while (r == ZABCS_OKAY) {
            ids.push_back(doc->handle->off);
            r = ZabDB_DocQueryNext(db.srvr.get(), &g.ag, &doc);
        }
        if (rc) *rc = r;
        ZabCS_DocFree(&g.ag, doc);
        return ids;
    }

    Database db;
    Group g = SearchGroup();
    std::vector<Row> rows;
    std::vector<ZabSegment> segs;
    ZabSegmentList list{};
    sqlite3* lite = nullptr;
};

TEST_F(Search, EveryOperatorAndConnectiveMatchesSQLite) {
    // Stored names are blank-padded to 8, yet the padding must not count: LIKE '%X' has to find
    // ABD X and AB%X, as it does in SQLite. NAME < 'AB' leaves just the empty names. Values
    // outside a field's range must not wrap: 40000 cut to 16 bits is -25536, and DT > 40000 would
    // then match each row instead of none.
    const char* const wheres[] = {
        // each operator of the client's table, on the kinds of field
        "DT = 19005", "DT <> 19005", "AMOUNT < 0", "AMOUNT <= -250", "AMOUNT > 400", "AMOUNT >= 400",
        "AMOUNT BETWEEN -10 AND 10", "AMOUNT NOT BETWEEN -490 AND 490", "AMOUNT IN ( 1 , 2 , 3 , 500 )",
        "AMOUNT NOT IN ( 1 , 2 , 3 )", "NAME = 'O''Brien'", "NAME <> 'AB'", "NAME < 'AB'", "NAME <= 'ABC'",
        "NAME > 'Smith'", "NAME >= 'smith'", "NAME = ''", "NAME IN ( 'AB' , 'O''Brien' , 'a b' )",
        "NAME NOT IN ( 'AB' , '' )", "NAME LIKE 'AB%'", "NAME NOT LIKE 'AB%'", "NAME LIKE '%b%'",
        "NAME LIKE '%'", "NAME NOT LIKE '%'", "NAME LIKE 'AB%X'", "NAME LIKE '%X'", "ACCT LIKE '00_1 %'",
        "ACCT LIKE '____ 1%'", "ACCT BETWEEN '0010' AND '0020 5'", "ACCT NOT BETWEEN '0001' AND '0048'",
        "RATE = 1.25", "RATE <> 0", "RATE < -2.5", "RATE >= 4.75", "RATE BETWEEN -1 AND 1.5",
        "RATE IN ( 0.25 , 3.5 )", "BIG >= 9007199254740995", "BIG = 9007199254740993",
        "BIG < 9007199254740992", "BIG BETWEEN 9007199254740990 AND 9007199254740991",
        "BIG NOT IN ( 9007199254740990 , 9007199254740999 )",
        // values outside the field's width or range
        "DT > 40000", "DT < 40000", "AMOUNT < 99999999999", "AMOUNT = -99999999999", "NAME = 'ABCDEFGHIJ'",
        "NAME < 'ZedZedZedZed'", "NAME >= 'ABD XYZXYZ'", "AMOUNT BETWEEN 5 AND 1",
        // connectives
        "( AMOUNT = 1 OR AMOUNT = 2 OR NAME = 'Zed' )", "AMOUNT > 0 AND NAME LIKE 'AB%'",
        "DT BETWEEN 19010 AND 19012 AND AMOUNT < 0", "NOT ( AMOUNT > 0 OR NAME = 'AB' )",
        "( NAME = 'AB' OR NAME = 'Zed' ) AND ( AMOUNT < -100 OR AMOUNT > 100 )", "AMOUNT = 7 AND DT = 19003",
        "AMOUNT = 7 AND NAME LIKE '%'", "NAME = 'Zed' AND DT > 19020 AND RATE >= 0",
        "amount > 450 and name like 'AB%' or dt = 19030", "AMOUNT > 0 AND NOT NAME LIKE '%b%'",
        "( ( DT = 19001 ) ) OR ( ( DT = 19002 AND AMOUNT < 0 ) )", "NAME = 'OR' OR NAME = 'AND'",
        "AMOUNT < 0 AND AMOUNT > 100", "DT <> 19001 AND DT <> 19002 AND NAME <> 'AB'", ""};
    for (const char* w : wheres) {
        std::vector<uint32_t> want = Oracle(w);
        ZabCS rc;
        std::vector<uint32_t> got = Ours(w, &rc);
        // Without this check a failed query would pass wherever SQLite finds nothing. Comparing
        // whole vectors below also covers the order of hits and repeated ones.
        EXPECT_EQ(rc, ZABCS_NOT_EXIST) << w;
        EXPECT_EQ(got, want) << w << ": " << got.size() << " hits, SQLite " << want.size();
    }
}

TEST_F(Search, HitsCarryTheStoredValuesAndHandle) {
    ZabDoc* doc = nullptr;
    ASSERT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &list, "AMOUNT = 7 OR NAME = 'O''Brien'", &doc),
              ZABCS_OKAY);
    ZabDoc* first = doc;
    size_t n = 0;
    // The query has already delivered the first hit, so the loop starts with its answer and
    // fetches the next one after each pass. That makes n the number of hits checked.
    for (ZabCS rc = ZABCS_OKAY; rc == ZABCS_OKAY; rc = ZabDB_DocQueryNext(db.srvr.get(), &g.ag, &doc), ++n) {
        ASSERT_EQ(doc, first);  // the caller's document is reused
        const Row& r = rows[doc->handle->off - 1];
        EXPECT_EQ(doc->flds[0].n, r.dt);
        std::string acct = doc->flds[1].str;
        EXPECT_EQ(acct, r.acct);
        EXPECT_EQ(doc->flds[2].i, r.amount);
        EXPECT_EQ(doc->flds[3].d, r.rate);
        EXPECT_EQ(doc->flds[4].b, r.big);
        std::string name = doc->flds[5].str;
        EXPECT_EQ(name, (r.name + "        ").substr(0, 8));  // the stored, blank-padded text
        // For id 7 the handle must come back with name D7, offset 7 and length 15.
        EXPECT_STREQ(doc->handle->name, ("D" + std::to_string(r.id)).c_str());
        EXPECT_EQ(doc->handle->len, r.id * 2 + 1);
        EXPECT_EQ(doc->handle->sec_nid, -1);
        EXPECT_EQ(doc->handle->extra_info, nullptr);
        EXPECT_STREQ(doc->table_name, r.seg == 2 ? "T2" : "T1") << "the row names its table";
    }
    EXPECT_EQ(n, Oracle("AMOUNT = 7 OR NAME = 'O''Brien'").size());
    ZabCS_DocFree(&g.ag, doc);
}

TEST_F(Search, TheRowRestrictionIsAndedInAsAWhole) {
    const char* restriction = "AMOUNT > 0 OR NAME = 'AB'";
    g.ag.id_info.q_restrict = const_cast<char*>(restriction);
    // The oracles bracket both sides. Joined without brackets, the first case would mean DT =
    // 19005 OR ( DT = 19006 AND AMOUNT > 0 ) OR NAME = 'AB', which lets in rows of 19005 with any
    // amount and AB rows of any date.
    struct Case {
        const char* where;
        const char* oracle;
    } cases[] = {
        {"DT = 19005 OR DT = 19006", "( DT = 19005 OR DT = 19006 ) AND ( AMOUNT > 0 OR NAME = 'AB' )"},
        {"", "AMOUNT > 0 OR NAME = 'AB'"},
        {"NOT ( AMOUNT > 0 )", "NOT ( AMOUNT > 0 ) AND ( AMOUNT > 0 OR NAME = 'AB' )"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ours(c.where), Oracle(c.oracle)) << c.where;
    // A null text counts as no condition, just like the empty one, so the restriction alone
    // decides.
    std::vector<uint32_t> none = Ours(nullptr);
    EXPECT_EQ(none, Oracle(restriction));

    // A restriction that cannot be read fails the query rather than widening it.
    g.ag.id_info.q_restrict = const_cast<char*>("AMOUNT > 0 OR");
    ZabCS rc;
    EXPECT_TRUE(Ours("DT = 19005", &rc).empty());
    EXPECT_EQ(rc, ZABCS_FAILED);
    // Put between brackets as plain text, this would balance into ( AMOUNT > 0 ) OR ( 1 = 1 ). The
    // restriction has to be readable by itself, and alone its brackets do not match.
    g.ag.id_info.q_restrict = const_cast<char*>("AMOUNT > 0 ) OR ( 1 = 1");
    EXPECT_TRUE(Ours("DT = 19005", &rc).empty());
    EXPECT_EQ(rc, ZABCS_FAILED);
    g.ag.id_info.q_restrict = nullptr;
}

TEST_F(Search, ConditionsThatCannotBeReadFail) {
    // The second text fails because x is no number, not because of the quotes: the term reader
    // accepts AMOUNT < '7'.
    for (const char* w : {"NOPE = 1", "AMOUNT = 'x'", "NAME = 'open", "AMOUNT > 0 AND", "AMOUNT ~ 2"}) {
        ZabCS rc;
        EXPECT_TRUE(Ours(w, &rc).empty()) << w;
        EXPECT_EQ(rc, ZABCS_FAILED) << w;
    }
}

TEST_F(Search, SegmentListsAndTheCache) {
    ZabDoc* doc = nullptr;
    ZabSegmentList empty{};
    EXPECT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &empty, "", &doc), ZABCS_NOT_EXIST);
    EXPECT_EQ(doc, nullptr);
    ZabSegment only[] = {Segment("E"), Segment("Z")};
    ZabSegmentList nothing{2, 2, only};
    EXPECT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &nothing, "", &doc), ZABCS_NOT_EXIST);
    ZabSegment missing[] = {Segment("T2"), Segment("NOSUCH")};
    ZabSegmentList bad{2, 2, missing};
    EXPECT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &bad, "", &doc),
              ZABCS_OKAY);  // unlisted tables are empty too

    // The opened tables stay cached: the query still runs after the files went away.
    std::vector<uint32_t> before = Ours("AMOUNT > 300");
    // An empty result here would let the comparison after the unlink pass without proving
    // anything.
    ASSERT_FALSE(before.empty());
    std::string dir = db.root + "/index/AAA/";
    ASSERT_EQ(unlink((dir + "00000001.dat").c_str()), 0);
    EXPECT_EQ(Ours("AMOUNT > 300"), before);
    ZabCS_DocFree(&g.ag, doc);
}

TEST_F(Search, ALoadDropsTheCachedTable) {
    // No generated amount exceeds 500, so 999 finds nothing yet. Running the query before the load
    // matters, since it opens T1 and gives the load a cached table to drop.
    std::vector<uint32_t> before = Ours("AMOUNT = 999");
    EXPECT_TRUE(before.empty());
    Docs more(g);
    Row r = rows[0];
    r.id = 5000;
    r.amount = 999;
    AddRow(more, r);
    Load("T1", more);
    // The braces build a vector with the single element 5000, not one of 5000 elements.
    EXPECT_EQ(Ours("AMOUNT = 999"), std::vector<uint32_t>{5000});
}

TEST_F(Search, OldVersionsFailWith16) {
    ZabSegment s = Segment("OLD");
    Docs d(g);
    AddRow(d, rows[0]);
    uint32_t n;
    ASSERT_EQ(ZabDB_DocLoad(db.srvr.get(), &g.ag, &s, d.List(), nullptr, 0, 1, &n), ZABCS_OKAY);
    // Only the recorded version changes after a normal load; the table's rows stay as written.
    // AnOpenTableKnowsItsLayoutAndRanges shows that a fresh load has version 4.
    ASSERT_EQ(CheckWritePrivateProfileString("OLD", "VERSION", "3", db.Seg("AAA").c_str()), 0);
    ZabSegmentList l{1, 1, &s};
    ZabDoc* doc = nullptr;
    EXPECT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &l, "", &doc), ZABCS_VERSION);
    EXPECT_EQ(doc, nullptr);
}

int g_calls = 0;
int CancelAfter100() {
    // The test is for equality, so the flag is raised once, at the hundredth call, and later calls
    // leave it alone.
    if (++g_calls == 100) LocalCancel = 1;
    return 0;
}

TEST_F(Search, ACancelStopsTheSearch) {
    db.srvr->msg_hndlr = CancelAfter100;
    ASSERT_EQ(ZabDB_Init(db.srvr.get()), ZABCS_OKAY);
    g_calls = 0;
    ZabDoc* doc = nullptr;
    EXPECT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &list, "AMOUNT > -400", &doc), ZABCS_CANCEL);
    EXPECT_EQ(doc, nullptr);
    // After a cancelled query the walk cannot be resumed: the next call reports the cancel too,
    // not the end of the hits.
    EXPECT_EQ(ZabDB_DocQueryNext(db.srvr.get(), &g.ag, &doc), ZABCS_CANCEL);

    // Cancelled while the hits are handed out: the next one answers 1.
    g_calls = -1000000;
    // The counter now needs 1000100 calls to reach 100, so the handler stays out of the way. The
    // test does not clear LocalCancel itself and relies on the earlier cancel no longer counting
    // for a new query.
    ASSERT_EQ(ZabDB_DocQuery(db.srvr.get(), &g.ag, &list, "AMOUNT > 0", &doc), ZABCS_OKAY);
    LocalCancel = 1;
    EXPECT_EQ(ZabDB_DocQueryNext(db.srvr.get(), &g.ag, &doc), ZABCS_CANCEL);
    ZabDB_Term(db.srvr.get(), ZABCS_OKAY);
    db.srvr->msg_hndlr = nullptr;
    ZabCS_DocFree(&g.ag, doc);
}

}  // namespace

namespace {

TEST_F(Search, AnOpenTableKnowsItsLayoutAndRanges) {
    // Starting from NDX_FAILED proves that buildNdx itself stores the NDX_OKAY checked below.
    NDXRC code = NDX_FAILED;
    std::unique_ptr<Ndx> n(buildNdx(&g.ag, "T2", code));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(code, NDX_OKAY);
    EXPECT_EQ(n->items(), 4800u);
    EXPECT_EQ(n->version(), 4);
    EXPECT_EQ(n->segmentField, 0);
    // The terms after 42 are the field widths in order: DT 2, ACCT 10, AMOUNT 4, then 8 each for
    // RATE, BIG and NAME.
    EXPECT_EQ(n->recordSize, 42 + 2 + 10 + 4 + 8 + 8 + 8);
    EXPECT_EQ(n->indexFT[5], CHARFIELD);
    EXPECT_EQ(n->indexFT[4], BIGFIELD);
    // The ranges: the smallest and largest values of the table's rows.
    int16_t dmin = INT16_MAX, dmax = INT16_MIN;
    for (const Row& r : rows)
        if (r.seg == 2) dmin = std::min(dmin, r.dt), dmax = std::max(dmax, r.dt);
    EXPECT_EQ(n->fieldRange[0][0].numField, dmin);
    EXPECT_EQ(n->fieldRange[0][1].numField, dmax);
    EXPECT_STREQ(n->fieldRange[5][0].charField, "");
    // Lower-case letters sort after capitals here, so smith is the largest name, above both Zed
    // and a b.
    EXPECT_STREQ(n->fieldRange[5][1].charField, "smith");

    // An answer of 1 means the table's range alone rules out a match; 0 promises nothing. With DT
    // from 19000 to 19030, DT < 19000 gives 1 and DT <= 19000 gives 0. A LIKE can be ruled out by
    // its fixed start, so 'zz%' gives 1 and '%zz' gives 0. IN ( 1 , 2 ) gives 0 although both
    // values lie below the range.
    struct Case {
        const char* term;
        short out;
    } cases[] = {{"DT = 18999", 1},      {"DT = 19010", 0},          {"DT < 19000", 1},
                 {"DT <= 19000", 0},     {"DT > 19030", 1},          {"DT NOT BETWEEN 1 AND 2", 0},
                 {"NAME > 'zzz'", 1},    {"NAME LIKE 'zz%'", 1},     {"NAME LIKE '%zz'", 0},
                 {"DT IN ( 1 , 2 )", 0}, {"NAME NOT LIKE 'zz%'", 0}, {"DT BETWEEN 19031 AND 19040", 1}};
    for (const Case& c : cases) {
        // buildSQLNode takes a writable cursor and moves it, so each term is read from its own
        // copy.
        std::string t = c.term;
        char* p = t.data();
        SQLTypes lOp = SQL_UNK;
        std::unique_ptr<SQLNode> node(buildSQLNode(p, lOp, n->indexFT, n->fieldNames));
        ASSERT_NE(node, nullptr) << c.term;
        EXPECT_EQ(node->outOfRange(n.get()), c.out) << c.term;
    }

    // A listed table with no index file yet opens as empty; an unknown version does not open.
    EXPECT_NE(std::unique_ptr<Ndx>(buildNdx(&g.ag, "E", code)), nullptr);
    EXPECT_EQ(code, NDX_OKAY);
    // buildNdx reads the version anew on each call: T2 opened above, and with its version blanked
    // it no longer does, though n is still open.
    ASSERT_EQ(CheckWritePrivateProfileString("T2", "VERSION", "", db.Seg("AAA").c_str()), 0);
    EXPECT_EQ(buildNdx(&g.ag, "T2", code), nullptr);
    EXPECT_EQ(code, NDX_VERSION);
}

}  // namespace
