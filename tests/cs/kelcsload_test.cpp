// Loading index rows into a local archive: passes into tables of a row limit, appending to the
// open table, tables per load with their unload, rights, and the load and store messages as the
// system log keeps them; two processes loading into one group at once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "kelcsload_testutil.h"

namespace {

using namespace kelcsload_test;

// The "System Log" group of the message logger: its eight fields, in their order.
struct SysLog {
    // Braces zero the whole record first, so members the constructor leaves alone, such as sid and
    // log, are 0 when the group is added.
    ZabApplGroup ag{};
    ZabFieldFixedInfo flds[8]{};
    // ag.flds ends up pointing at this object's own flds array. A copy would still point into the
    // original, so the object has to stay where it was built and outlive each call that gets ag.
    SysLog() {
        ag.agid = 2;
        std::strcpy(ag.name, "System Log");
        std::strcpy(ag.agid_name, "SL");
        ag.db_seg = 'M';
        ag.seg_rows = 0;  // no limit
        ag.ann_type = 'N';
        ag.exp_type = 'D';
        ag.type = 1;
        // Rows follow the field order of the group, and Messages relies on it: it reads the text
        // as value number 4. The time row carries the same two mask bits, 0x4 and 0x1, as the
        // segment date field of Group.
        const struct {
            const char* name;
            ZabFieldType type;
            ZabFieldTypeQual qual;
            uint16_t len;
            ZabFldMask mask;
        } f[] = {{"time", 'I', 'Z', 0, 0x4 | 0x1}, {"userid", 'S', 0, 20, 0},   {"sev", 'S', 0, 1, 0},
                 {"msgnum", 'N', 0, 0, 0},         {"msgtext", 'S', 0, 254, 0}, {"attach", 'S', 0, 1, 0},
                 {"logid", 'I', 0, 0, 0},          {"account", 'S', 0, 60, 0}};
        for (int i = 0; i < 8; ++i) {
            std::strcpy(flds[i].db_name, f[i].name);
            flds[i].type = f[i].type;
            flds[i].qual = f[i].qual;
            // The string settings are written for the numeric fields too; their length is simply
            // 0.
            flds[i].info.str.type = 'V';
            flds[i].info.str.len = f[i].len;
            flds[i].info.str.s_case = 'M';
            flds[i].mask = f[i].mask;
        }
        ag.flds_num = 8;
        ag.flds = flds;
    }
};

// Gives each test a directory tree of its own and a local handle already logged on as user 7.
// Groups go into the catalog through AddGroups before the first load, because the store and load
// calls run against what the catalog says about the group and its rights.
class LoadTest : public ::testing::Test {
  protected:
    // The order matters: the handle needs the root that MakeLoadTree returns, and the log-on works
    // on a handle that is already set up.
    void SetUp() override {
        root_ = MakeLoadTree(tmp_);
        LocalHandle(&srvr, root_);
        LogOn(&srvr, 7, kUserIds, 0);
    }
    // Runs before the members are destroyed, so the handle is given up while tmp_ still exists.
    void TearDown() override { ReleaseHandle(&srvr); }
    // Writes the groups in one Seed call, each with a public row carrying the rights in doc. The
    // first error skips the remaining adds and becomes the result. A failed ASSERT leaves this
    // helper and marks the test as failed, but does not by itself end the calling test.
    void AddGroups(std::initializer_list<Group*> groups, ZabDataPerms doc = 0x0F, bool syslog = false) {
        ASSERT_EQ(Seed(root_,
                       [&](ZabServer* s) {
                           ZabCS rc = ZABCS_OKAY;
                           for (Group* g : groups)
                               if (rc == ZABCS_OKAY) rc = AddGroupRecord(s, *g, doc);
                           if (rc == ZABCS_OKAY && syslog) rc = AddSysLog(s);
                           return rc;
                       }),
                  ZABCS_OKAY);
    }
    // Adds the group record first, since the application and the rights row are both stored under
    // its agid. The rights are fixed at 0x0F and do not follow the doc argument of AddGroups, so a
    // group with few rights can still be paired with a usable log.
    ZabCS AddSysLog(ZabServer* s) {
        ZabCS rc = ZabDB_ApplGroupAdd(s, &syslog_.ag);
        ZabAppl a{};
        a.aid = 3;
        std::strcpy(a.name, "Messages");
        a.alias.str = const_cast<char*>("T1");
        a.doc_type = 'A';
        a.doc_comp_type = 'N';
        a.res_comp_type = 'N';
        a.idx_type = 'X';
        if (rc == ZABCS_OKAY) rc = ZabDB_ApplAdd(s, syslog_.ag.agid, &a);
        // The id stays 0, which makes this the public row, as in AddGroupRecord.
        ZabIdApplGroup idi{};
        idi.doc_perms = 0x0F;
        idi.id_perms = 0x1;
        if (rc == ZABCS_OKAY) rc = ZabDB_ApplGroupIdAdd(s, syslog_.ag.agid, 0, &idi);
        return rc;
    }
    // The message texts the system log holds.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        // The callback is a plain function without captures, so the output vector reaches it
        // through pri_cb, which the query hands over as cb.
        srvr.pri_cb = &out;
        EXPECT_EQ(ZabCS_DocQuery(&srvr, &syslog_.ag, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0,
                                 [](void* cb, ZabDoc* doc) {
                                     // Trimmed builds a string of its own, so the text outlives
                                     // the row that is released on return.
                                     static_cast<std::vector<std::string>*>(cb)->push_back(
                                         Trimmed(doc->flds[4].str));
                                     return ZABCS_ROW_RELEASE;
                                 }),
                  ZABCS_OKAY);
        // Takes the address of the local vector off the handle before that vector goes out of
        // scope.
        srvr.pri_cb = nullptr;
        return out;
    }

    kel_test::TempDir tmp_{"kelcsload"};
    std::string root_;
    ZabServer srvr;
    SysLog syslog_;
};

// 2500 rows against a limit of 1000 need three passes of 1000, 1000 and 500 rows, the first two of
// which fill and close their tables.
TEST_F(LoadTest, RowsBeyondTheLimitFillNewTablesPassByPass) {
    Group g('M', 1000);
    AddGroups({&g});
    // Dates run from 20000 to 22499, one row for each day number, so the dates of a table tell
    // exactly which rows it took.
    Docs docs(2500, 20000);
    ZabSegment seg{};
    ZabLoad load{};
    load.agid = kAgid;
    std::strcpy(load.name, "1AAA");
    load.start = 20000;
    load.stop = 22499;
    // Works both ways: going in, 0 leaves the last table open, where
    // TablePerLoadIsDroppedByItsUnload passes 1 to close it; coming back, it holds the number of
    // rows loaded.
    uint32_t rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 2500u);
    EXPECT_STREQ(seg.table_name, "A103");  // the table of the last pass

    std::vector<ZabSegment> t = Tables(&srvr);
    ASSERT_EQ(t.size(), 3u);
    // The two filled tables carry the dates of their own rows and are closed at their last one:
    // rows 1000 to 1999 give 21000 to 21999. The table of the last pass stays open, with closed
    // date 0, and carries the range of the load, 20000 to 22499, though its first row is dated
    // 22000.
    const struct {
        const char* name;
        uint32_t ins;
        ZabDateType start, stop, closed;
    } want[] = {{"A101", 1000, 20000, 20999, 20999},
                {"A102", 1000, 21000, 21999, 21999},
                {"A103", 500, 20000, 22499, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(t[i].table_name, want[i].name);
        EXPECT_EQ(t[i].ins_rows, want[i].ins);
        EXPECT_EQ(t[i].max_rows, 1000u);
        EXPECT_EQ(t[i].start_date, want[i].start);
        EXPECT_EQ(t[i].stop_date, want[i].stop);
        EXPECT_EQ(t[i].closed_date, want[i].closed);
    }
    std::vector<std::string> accts = Rows(&srvr, &g.ag);
    EXPECT_EQ(accts.size(), 2500u);
    // Accounts are unique within one Docs, so as many distinct accounts as rows means that no pass
    // repeated or dropped a row.
    EXPECT_EQ(std::set<std::string>(accts.begin(), accts.end()).size(), 2500u);

    // A further load fills the open table up and goes on in a new one.
    Docs more(700, 30000);
    // After the first call seg names A103. Clearing it lets the second load find its table itself,
    // as a segment that names a table directs the load there.
    std::memset(&seg, 0, sizeof seg);
    rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, more.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 700u);
    t = Tables(&srvr);
    ASSERT_EQ(t.size(), 4u);
    // A103 held 500 rows and takes 500 of the 700; the other 200 go to A104.
    EXPECT_EQ(t[2].ins_rows, 1000u);
    EXPECT_NE(t[2].closed_date, 0);
    EXPECT_STREQ(t[3].table_name, "A104");
    EXPECT_EQ(t[3].ins_rows, 200u);
    // Just the total is compared here, because the second Docs starts again at account A0 and
    // repeats names of the first.
    EXPECT_EQ(Rows(&srvr, &g.ag).size(), 3200u);
}

TEST_F(LoadTest, AnArrayLoadsLikeAList) {
    Group g('M', 0);  // no row limit: one table takes every row
    AddGroups({&g});
    Docs docs(25, 100);
    std::vector<ZabDoc> chunk0(10), chunk1(10), chunk2(5);
    ZabDoc* chunks[] = {chunk0.data(), chunk1.data(), chunk2.data()};
    // Row 23, for example, lands in chunk 2 at place 3. The copied documents still point at the
    // values and handles inside docs, so docs must live until the load is done.
    for (size_t i = 0; i < 25; ++i) chunks[i / 10][i % 10] = docs.nodes[i].doc;
    // The total of 25 has to bound the last chunk: with 10 to a chunk the third would seem to have
    // ten documents, but it holds five.
    ZabDocArray array{25, 10, chunks};
    ZabSegment seg{};
    ZabLoad load{};
    uint32_t rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, nullptr, &array, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 25u);
    ASSERT_EQ(Tables(&srvr).size(), 1u);
    std::vector<std::string> accts = Rows(&srvr, &g.ag);
    // Rows come back in search order. Sorted as text, A0 comes before A1 and A10, so the front is
    // known.
    std::sort(accts.begin(), accts.end());
    EXPECT_EQ(accts.front(), "A0");
    EXPECT_EQ(accts.size(), 25u);
}

// In a group of kind 'S' the load gets a table named after it, so unloading can drop the table as
// a whole instead of picking out rows.
TEST_F(LoadTest, TablePerLoadIsDroppedByItsUnload) {
    Group g('S', 0, 0, 20, "Statements");
    AddGroups({&g});
    Docs docs(40, 500);
    ZabSegment seg{};
    ZabLoad load{};
    load.agid = 20;
    // The table name is the group's short name followed by the load name: A20 and 7ABC give
    // A207ABC. The unload below finds the table from this same load record.
    std::strcpy(load.name, "7ABC");
    load.start = 500;
    load.stop = 539;
    uint32_t rows = 1;  // close the table after the load
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 40u);
    std::vector<ZabSegment> t = Tables(&srvr, 20);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_STREQ(t[0].table_name, "A207ABC");
    EXPECT_EQ(t[0].ins_rows, 40u);  // the closing pass counts its rows
    EXPECT_EQ(t[0].closed_date, 539);
    EXPECT_EQ(t[0].start_date, 500);

    // A further load into the table it names counts on from the rows the table holds.
    Docs more(5, 540);
    // The table is chosen by name here; its count must go from 40 to 45 rather than start again at
    // 5.
    ZabSegment named{};
    named.agid = 20;
    std::strcpy(named.table_name, "A207ABC");
    rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, more.list(), nullptr, &named, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 5u);
    t = Tables(&srvr, 20);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].ins_rows, 45u);

    // A single document is refused by such a group.
    ZabDocHandle h = docs.handles[0];
    EXPECT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, docs.values[0].get(), &h, 'N', 'N', nullptr), ZABCS_FAILED);

    // A value no unload here can return, so the checks below see that the call wrote the count.
    uint32_t deleted = 99;
    ASSERT_EQ(ZabCS_DocUnLoad(&srvr, &g.ag, &load, &deleted), ZABCS_OKAY);
    // Dropping the table takes the five rows of the second load along with the first 40.
    EXPECT_EQ(deleted, 45u);
    EXPECT_TRUE(Tables(&srvr, 20).empty());
    // Nothing is left to unload.
    EXPECT_EQ(ZabCS_DocUnLoad(&srvr, &g.ag, &load, &deleted), ZABCS_OKAY);
    EXPECT_EQ(deleted, 0u);
}

// In a group of kind 'M' loads share tables, so a load cannot be undone by dropping one. The local
// call fails, reports 0 and leaves the three rows in place.
TEST_F(LoadTest, UnloadOfSingleRowsIsRefusedLocally) {
    Group g('M', 1000);
    AddGroups({&g});
    Docs docs(3, 100);
    ZabSegment seg{};
    ZabLoad load{};
    // The range covers exactly the three loaded rows, so the refusal cannot come from a range
    // without rows.
    load.start = 100;
    load.stop = 102;
    uint32_t rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    uint32_t deleted = 99;
    EXPECT_EQ(ZabCS_DocUnLoad(&srvr, &g.ag, &load, &deleted), ZABCS_FAILED);
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(Rows(&srvr, &g.ag).size(), 3u);
}

TEST_F(LoadTest, WithoutRightsNothingChanges) {
    Group g('M', 1000);
    AddGroups({&g}, 0x1);  // view only
    Docs docs(3, 100);
    ZabSegment seg{};
    ZabLoad load{};
    // Starts at a value other than 0 to show that the refused load resets it.
    uint32_t rows = 5;
    EXPECT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_PERMISSIONS);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(ZabCS_DocUnLoad(&srvr, &g.ag, &load, &rows), ZABCS_PERMISSIONS);
    ZabDocHandle h = docs.handles[0];
    EXPECT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, docs.values[0].get(), &h, 'N', 'N', nullptr),
              ZABCS_PERMISSIONS);
    // The rights are checked before a table is made: not even an empty one is left behind.
    EXPECT_TRUE(Tables(&srvr).empty());
}

// Logging needs both halves set up here: a log mask on the group and the System Log group in the
// catalog, which receives the messages as rows.
TEST_F(LoadTest, LoadAndStoreMessagesReachTheSystemLog) {
    Group g('M', 1000, 0x100);
    AddGroups({&g}, 0x0F, true);
    // One row stored by a document store: its own message with the field text.
    Docs one(1, 19000);
    ZabDocHandle h = one.handles[0];
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, one.values[0].get(), &h, 'N', 'N', nullptr), ZABCS_OKAY);
    // The same single row by a load request, and a load of two rows.
    Docs two(2, 19001);
    ZabSegment seg{};
    ZabLoad load{};
    uint32_t rows = 0;
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, one.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    std::memset(&seg, 0, sizeof seg);
    ASSERT_EQ(ZabCS_DocLoad(&srvr, &g.ag, two.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    // The row in one is stored twice, once by each route, and the two rows of the last load make
    // four.
    EXPECT_EQ(Rows(&srvr, &g.ag).size(), 4u);
    // A load request is logged with its row count even for a single row, while the document store
    // spells out the field values in the form ZabCSP_LogFields builds. The comparison also fixes
    // the order of the messages.
    const std::vector<std::string> want = {
        "ApplGroup DocAdd: Name(Letters) Agid(10) Flds(19000,'A0')",
        "ApplGroup Load DB: Name(Letters) Agid(10) Rows(1)",
        "ApplGroup Load DB: Name(Letters) Agid(10) Rows(2)",
    };
    EXPECT_EQ(Messages(), want);
}

TEST_F(LoadTest, StoredIndexRowKeepsItsHandleAndSegmentDate) {
    // A segment date of type 'I' in seconds: the row lands in the open table of that day.
    Group g('M', 1000, 0, 30, "Timed");
    // Replaces the day-number qualifier that Group sets. It must happen before AddGroups, which
    // writes the field into the catalog.
    g.flds[0].qual = 'Z';
    AddGroups({&g});
    Docs one(1, 0);
    // Five seconds into day 3, which is 259205. The table must start at this full value and not at
    // the day number 3.
    one.values[0][0].i = 86400 * 3 + 5;
    ZabDocHandle h = one.handles[0];
    h.comp_off = 7;
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, one.values[0].get(), &h, 'N', 'N', nullptr), ZABCS_OKAY);
    std::vector<ZabSegment> t = Tables(&srvr, 30);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].start_date, 86400 * 3 + 5);
    EXPECT_EQ(t[0].ins_rows, 1u);
    std::vector<ZabDoc*> got;
    srvr.pri_cb = &got;
    ASSERT_EQ(ZabCS_DocQuery(&srvr, &g.ag, nullptr, nullptr, nullptr, nullptr, 0, 'N', 0,
                             [](void* cb, ZabDoc* doc) {
                                 static_cast<std::vector<ZabDoc*>*>(cb)->push_back(doc);
                                 // Keeping the row passes the document to this test, which may
                                 // then look at it after the query and has to free it with
                                 // ZabCS_DocFree.
                                 return ZABCS_ROW_KEPT;
                             }),
              ZABCS_OKAY);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_NE(got[0]->handle, nullptr);
    EXPECT_STREQ(got[0]->handle->name, "1AAA");
    EXPECT_EQ(got[0]->handle->comp_off, 7u);
    EXPECT_EQ(got[0]->flds[0].i, 86400 * 3 + 5);
    for (ZabDoc* d : got) ZabCS_DocFree(&g.ag, d);
}

// A pass into a table without room stores nothing, so repeating it would never finish; the load
// has to fail instead.
TEST_F(LoadTest, AFullOpenTableEndsTheLoadInsteadOfLooping) {
    Group g('M', 10);
    AddGroups({&g});
    // An open table that has reached its limit but was never closed takes no rows.
    ASSERT_EQ(Seed(root_,
                   [&](ZabServer* s) {
                       // The ten rows exist as a count in the table's record and not as data,
                       // which is why the group still shows no rows at the end. The closed date
                       // stays 0, so the load takes this table for the open one.
                       ZabSegment full{};
                       full.agid = kAgid;
                       std::strcpy(full.table_name, "A10FULL");
                       full.start_date = 1;
                       full.stop_date = 2;
                       full.mask = 0x1;
                       full.max_rows = 10;
                       full.ins_rows = 10;
                       return ZabDB_SegmentAdd(s, &g.ag, &full);
                   }),
              ZABCS_OKAY);
    Docs docs(5, 100);
    ZabSegment seg{};
    ZabLoad load{};
    uint32_t rows = 9;
    EXPECT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_FAILED);
    EXPECT_EQ(rows, 0u);
    EXPECT_TRUE(Rows(&srvr, &g.ag).empty());
}

TEST_F(LoadTest, ATableNameThatDoesNotFitIsRefused) {
    Group g('S', 0, 0, 20, "Statements");
    // Replaces the A20 that Group set, before the group is written to the catalog.
    std::strcpy(g.ag.agid_name, "ABCDEFGH");  // 8 characters, and 11 of the load: 19
    AddGroups({&g});
    Docs docs(2, 100);
    ZabSegment seg{};
    ZabLoad load{};
    std::strcpy(load.name, "ABCDEFGHIJK");
    uint32_t rows = 0;
    EXPECT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_FAILED);
    EXPECT_EQ(rows, 0u);
    // The name is checked before a table is created, so the refusal leaves nothing to clear away
    // and the same load can follow under a shorter name.
    EXPECT_TRUE(Tables(&srvr, 20).empty());
    load.name[10] = '\0';  // 18 characters fit
    EXPECT_EQ(ZabCS_DocLoad(&srvr, &g.ag, docs.list(), nullptr, &seg, &load, &rows), ZABCS_OKAY);
    EXPECT_EQ(rows, 2u);
    ASSERT_EQ(Tables(&srvr, 20).size(), 1u);
    EXPECT_STREQ(Tables(&srvr, 20)[0].table_name, "ABCDEFGHABCDEFGHIJ");
}

TEST_F(LoadTest, ASegmentDateBeyondThirtyTwoBitsIsReadWhole) {
    Group g('M', 1000, 0, 30, "Wide", 'B');
    g.flds[0].qual = 'Z';
    AddGroups({&g});
    Docs one(1, 0);
    // Docs filled in the 32-bit member; this group's date is of type 'B' and is read from b. Cut
    // to 32 signed bits the value would turn into -1294967296, which the two date checks would
    // catch.
    one.values[0][0].b = 3000000000LL;  // 2065: past the 32-bit range
    ZabDocHandle h = one.handles[0];
    ASSERT_EQ(ZabCS_DocAdd(&srvr, &g.ag, nullptr, one.values[0].get(), &h, 'N', 'N', nullptr), ZABCS_OKAY);
    std::vector<ZabSegment> t = Tables(&srvr, 30);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].start_date, 3000000000LL);
    EXPECT_EQ(t[0].stop_date, 3000000000LL);
}

// Deleting the open table is no error but leaves it in place. The return code is the same for both
// tables, so the list of tables at the end has to tell them apart.
TEST_F(LoadTest, OnlyAClosedEmptyTableIsRemoved) {
    Group g('M', 1000);
    AddGroups({&g});
    // Both start as failed, so a delete that was never reached cannot pass for a good one.
    ZabCS open_rc = ZABCS_FAILED, closed_rc = ZABCS_FAILED;
    ASSERT_EQ(Seed(root_,
                   [&](ZabServer* s) {
                       ZabCS rc = ZABCS_OKAY;
                       for (const char* name : {"A10OPEN", "A10DONE"}) {
                           ZabSegment t{};
                           t.agid = kAgid;
                           std::strcpy(t.table_name, name);
                           t.start_date = 1;
                           t.stop_date = 2;
                           t.mask = 0x1;
                           // Character 3 tells the names apart: 'D' in A10DONE gets a closing
                           // date, 'O' in A10OPEN keeps 0 and stays open.
                           t.closed_date = name[3] == 'D' ? 19000 : 0;
                           if (rc == ZABCS_OKAY) rc = ZabDB_SegmentAdd(s, &g.ag, &t);
                           if (rc == ZABCS_OKAY && name[3] == 'O') open_rc = ZabCSP_SegmentDelete(s, &t);
                           if (rc == ZABCS_OKAY && name[3] == 'D') closed_rc = ZabCSP_SegmentDelete(s, &t);
                       }
                       return rc;
                   }),
              ZABCS_OKAY);
    EXPECT_EQ(open_rc, ZABCS_OKAY);
    EXPECT_EQ(closed_rc, ZABCS_OKAY);
    std::vector<ZabSegment> t = Tables(&srvr);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_STREQ(t[0].table_name, "A10OPEN");
}

// Calls the formatter directly with one value of each of six types. Numbers appear plain, type 'D'
// with two decimals, strings in single quotes, and a null string as an empty pair of quotes.
TEST(LogFieldsTest, ValuesShownInMessages) {
    ZabFieldFixedInfo f[6]{};
    const ZabFieldType types[] = {'B', 'D', 'I', 'N', 'S', 'T'};
    for (int i = 0; i < 6; ++i) {
        // Mask bit 0x20 asks for the field to be shown. Type 'T' has it too and is still left out
        // of the text.
        f[i].type = types[i];
        f[i].mask = 0x20;
    }
    ZabApplGroup ag{};
    ag.flds_num = 6;
    ag.flds = f;
    ZabField v[6]{};
    v[0].b = -5000000000LL;
    v[1].d = 2.5;
    v[2].i = -7;
    v[3].n = 12;
    v[4].str = nullptr;
    v[5].str = const_cast<char*>("ignored");
    char text[ZABCSP_LOG_FIELDS_SIZE];
    ZabCSP_LogFields(&ag, v, text);
    EXPECT_STREQ(text, "-5000000000,2.50,-7,12,''");
    f[1].mask = 0;  // not shown
    ZabCSP_LogFields(&ag, v, text);
    EXPECT_STREQ(text, "-5000000000,-7,12,''");

    // The text stops after the value that takes it past 254 characters.
    std::string s200(200, 'x'), s100(100, 'y');
    ZabFieldFixedInfo sf[3]{};
    for (auto& x : sf) {
        x.type = 'S';
        x.mask = 0x20;
    }
    ZabApplGroup sg{};
    sg.flds_num = 3;
    sg.flds = sf;
    ZabField sv[3]{};
    sv[0].str = s200.data();
    sv[1].str = s100.data();
    sv[2].str = const_cast<char*>("z");
    ZabCSP_LogFields(&sg, sv, text);
    // The first value takes 202 characters with its quotes, and a comma and the second bring the
    // text to 305. The second is still written whole, since the length is tested after a value is
    // added; z is dropped. The buffer therefore needs room well beyond 254.
    EXPECT_EQ(std::string(text), "'" + s200 + "','" + s100 + "'");
}

// Two processes forked after the lock set-up load into one group at the same time.
TEST_F(LoadTest, TwoProcessesLoadingAtOnceLoseNothing) {
    // With 2400 rows and a limit of 500 the two processes must fill and change tables several
    // times, which is where their passes can collide.
    Group g('M', 500);
    AddGroups({&g});
    kel_test::ScopedEnv on("KEL_LOAD_LOCK", nullptr);
    ASSERT_EQ(ZabCSL_LockInit(), ZABCS_OKAY);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        if (kids[k] == 0) {
            Docs docs(1200, 40000 + 10000 * k, k == 0 ? "1AAA" : "2AAA");
            // Renames the accounts to P0, P1 and so on in one process and Q0, Q1 in the other, so
            // that a row of either can be told apart. A new string may sit at another address,
            // hence the value pointer is set again.
            for (size_t i = 0; i < docs.accts.size(); ++i) {
                docs.accts[i] = std::string(1, static_cast<char>('P' + k)) + std::to_string(i);
                docs.values[i][1].str = docs.accts[i].data();
            }
            int bad = 0;
            // Cuts the linked list after rows 299, 599, 899 and 1199 and starts each load at the
            // first node of its part. A cut ends the current part and leaves the links of the
            // later ones intact.
            for (int part = 0; part < 4; ++part) {
                // Loads of 300 rows each, interleaved with the other process.
                docs.nodes[part * 300 + 299].next = nullptr;
                ZabSegment seg{};
                ZabLoad load{};
                uint32_t rows = 0;
                if (ZabCS_DocLoad(&srvr, &g.ag, &docs.nodes[part * 300], nullptr, &seg, &load, &rows) !=
                        ZABCS_OKAY ||
                    rows != 300)
                    ++bad;
            }
            // Leaves the child at once, without the fixture's clean-up or the rest of the test
            // run, both of which belong to the parent. The exit code is the number of failed
            // loads, 0 to 4.
            _exit(bad);
        }
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The lock is taken down once both children have ended, as they use it for their loads.
    EXPECT_EQ(ZabCSL_LockTerm(), ZABCS_OKAY);
    std::vector<std::string> accts = Rows(&srvr, &g.ag);
    EXPECT_EQ(accts.size(), 2400u);
    EXPECT_EQ(std::set<std::string>(accts.begin(), accts.end()).size(), 2400u);
    // The row counts in the table records are added up separately from the rows themselves: two
    // passes overwriting each other's count would leave the rows complete but this sum below 2400.
    uint32_t booked = 0;
    for (const ZabSegment& s : Tables(&srvr)) {
        EXPECT_LE(s.ins_rows, 500u) << s.table_name;
        booked += s.ins_rows;
    }
    EXPECT_EQ(booked, 2400u);
}

}  // namespace
