// Resource handles and segment tables: the resource list, table adds, updates, the selection of
// tables for a search and a load, field ranges and the removal of a table with its files.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_usertest.h"

namespace {

using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// Only the ids and the primary node vary. The fixed sec_nid and comp_type are what the tests
// expect to read back.
ZabResHandle Handle(ZabAgid agid, ZabRid rid, ZabNid pri) {
    ZabResHandle h{};
    h.agid = agid;
    h.rid = rid;
    h.pri_nid = pri;
    h.sec_nid = 2;
    h.comp_type = 'O';
    return h;
}

// Builds an open, empty table: closed_date and ins_rows stay 0. The agid stays 0 too, so a test
// that passes the record straight to an update, range or delete call must set it first. The name
// is copied without a bound and has to fit table_name with its terminator.
ZabSegment Table(const char* name, ZabDateType start, ZabDateType stop) {
    ZabSegment s{};
    std::strcpy(s.table_name, name);
    s.start_date = start;
    s.stop_date = stop;
    s.post_date = 5;
    s.last_update = 6;
    s.mask = 3;
    s.max_rows = 100;
    return s;
}

// Works on one group, id 12 with the name AAB. The table list sits in section "12" of the segment
// table, while the keys of each table sit in the group's own profile, so the tests check both
// places.
class ResTest : public keldbcat_test::Catalog {
  protected:
    void SetUp() override {
        Catalog::SetUp();
        ag.agid = 12;
        std::strcpy(ag.agid_name, "AAB");
    }
    // The name is fixed and does not follow ag.agid_name, so it still points at the AAB profile
    // after a test changes the group name.
    std::string Profile() const { return indexDir + "AAB.seg"; }
    std::string Segments() { return Get("12", "SEGMENTS", segTbl); }
    // Hands back the code of the add unchecked, so the same helper serves adds that must succeed
    // and adds that must be refused.
    ZabCS Add(const char* name, ZabDateType start, ZabDateType stop, ZabDateType closed = 0,
              uint32_t ins = 0) {
        ZabSegment s = Table(name, start, stop);
        s.closed_date = closed;
        s.ins_rows = ins;
        return ZabDB_SegmentAdd(srvr, &ag, &s);
    }
    // The tables a query selects, in cursor order; the end code in *end.
    std::vector<std::string> Select(ZabDateType closed, ZabDateType min, ZabDateType max, const char* table,
                                    int ws, ZabCS* end = nullptr) {
        std::vector<std::string> out;
        ZabSegment s{};
        ZabCS rc = ZabDB_SegmentQuery(srvr, 12, closed, min, max, table, ws, &s);
        // The first result comes from the query and later ones from the cursor kept with srvr. The
        // code that stops the loop is passed out, which lets a caller tell a finished walk from a
        // failed one.
        for (; rc == ZABCS_OKAY; rc = ZabDB_SegmentQueryNext(srvr, &s)) out.push_back(s.table_name);
        if (end != nullptr) *end = rc;
        return out;
    }
    ZabApplGroup ag{};
};

using Names = std::vector<std::string>;

TEST_F(ResTest, AHandleIsReplacedAndListedOnce) {
    ZabResHandle h = Handle(12, 4, 1);
    ASSERT_EQ(ZabDB_ResHandleAdd(srvr, &h), ZABCS_OKAY);
    ZabResHandle other = Handle(12, 7, 1);
    ASSERT_EQ(ZabDB_ResHandleAdd(srvr, &other), ZABCS_OKAY);
    // Adding rid 4 again drops its old entry and appends it, so the list goes from "4,7" to "7,4".
    // The cast of -3 gives an id at the top of the range, which must survive writing and reading.
    ZabResHandle again = Handle(12, 4, static_cast<ZabNid>(-3));
    ASSERT_EQ(ZabDB_ResHandleAdd(srvr, &again), ZABCS_OKAY);
    EXPECT_EQ(Get("12", "RID", resTbl), "7,4");
    ZabResHandle r{};
    ASSERT_EQ(ZabDB_ResHandleGetInfo(srvr, 12, 4, &r), ZABCS_OKAY);
    EXPECT_EQ(r.agid, 12);
    EXPECT_EQ(r.rid, 4);
    EXPECT_EQ(r.pri_nid, static_cast<ZabNid>(-3));
    EXPECT_EQ(r.sec_nid, 2);
    EXPECT_EQ(r.comp_type, 'O');
    EXPECT_EQ(Mode(resTbl), 0600);

    std::vector<ZabRid> walk;
    for (ZabCS rc = ZabDB_ResHandleQuery(srvr, 12, &r); rc == ZABCS_OKAY;
         rc = ZabDB_ResHandleQueryNext(srvr, &r))
        walk.push_back(r.rid);
    EXPECT_EQ(walk, (std::vector<ZabRid>{7, 4}));
    EXPECT_EQ(ZabDB_ResHandleQuery(srvr, 13, &r), ZABCS_NOT_EXIST);
    // A null value removes the key, which leaves handle 7 incomplete.
    ZabPROF_WritePrivateProfileString("12|7", "COMP_TYPE", nullptr, resTbl.c_str());
    ZabResHandle p{};
    EXPECT_EQ(ZabDB_ResHandleGetInfo(srvr, 12, 7, &p), ZABCS_FAILED);
    EXPECT_EQ(p.rid, 7);  // the other keys are still read

    // One call removes the group's list and the sections of its handles. The second call finds no
    // list and says so.
    EXPECT_EQ(ZabDB_ResHandleDelete(srvr, 12), ZABCS_OKAY);
    EXPECT_EQ(Get("12", "RID", resTbl), "<none>");
    EXPECT_EQ(Get("12|4", "RID", resTbl), "<none>");
    EXPECT_EQ(ZabDB_ResHandleDelete(srvr, 12), ZABCS_NOT_EXIST);
}

TEST_F(ResTest, TablesAreListedAndTheirKeysWrittenIntoTheGroupProfile) {
    ASSERT_EQ(Add("AAA1", 100, 200), ZABCS_OKAY);  // makes the index directory
    // Table names are compared without regard to case, so this is a duplicate of AAA1.
    EXPECT_EQ(Add("aaa1", 1, 2), ZABCS_FAILED);
    ASSERT_EQ(Add("AAA2", 300, 400), ZABCS_OKAY);
    EXPECT_EQ(Segments(), "AAA1,AAA2");
    EXPECT_EQ(Get("12", "AGID_NAME", segTbl), "AAB");
    EXPECT_EQ(Get("AAA1", "MAX_ROWS", Profile()), "100");
    EXPECT_EQ(Mode(Profile()), 0600);
    // An empty name, the comma that separates list entries, the '|' that joins section names, the
    // '[' that opens a section, and a name of 19 characters are all refused.
    const char* bad[] = {"", "a,b", "a|b", "a[b", "0123456789012345678"};
    for (const char* name : bad) EXPECT_EQ(Add(name, 1, 2), ZABCS_FAILED) << name;
    // The group name becomes part of the profile path, so one with path characters is refused
    // before the list changes.
    std::strcpy(ag.agid_name, "../x");
    EXPECT_EQ(Add("AAA3", 1, 2), ZABCS_FAILED);
    EXPECT_EQ(Segments(), "AAA1,AAA2");

    ZabSegment r{};
    // Zero dates and a null name set no filter, so the first table in the list comes back.
    ASSERT_EQ(ZabDB_SegmentQuery(srvr, 12, 0, 0, 0, nullptr, 0, &r), ZABCS_OKAY);
    EXPECT_STREQ(r.table_name, "AAA1");
    EXPECT_EQ(r.agid, 12);
    EXPECT_EQ(r.start_date, 100);
    EXPECT_EQ(r.post_date, 5);
    EXPECT_EQ(r.mask, 3u);
    EXPECT_EQ(r.max_rows, 100u);
}

TEST_F(ResTest, UpdateWritesOnlyWhatChanged) {
    ASSERT_EQ(Add("T1", 100, 200), ZABCS_OKAY);
    // The range 150 to 180 lies inside the stored 100 to 200. An update only widens the stored
    // range, so both ends stay, and a last_update of 0 keeps the stored 6.
    ZabSegment s = Table("T1", 150, 180);
    s.agid = 12;
    s.last_update = 0;
    ASSERT_EQ(ZabDB_SegmentUpdate(srvr, &s, 10, 0, 0), ZABCS_OKAY);
    EXPECT_EQ(Get("T1", "START_DATE", Profile()), "100");
    EXPECT_EQ(Get("T1", "STOP_DATE", Profile()), "200");
    EXPECT_EQ(Get("T1", "INS_ROWS", Profile()), "10");
    EXPECT_EQ(Get("T1", "MOD_ROWS", Profile()), "10");
    EXPECT_EQ(Get("T1", "UPD_ROWS", Profile()), "0");
    EXPECT_EQ(Get("T1", "LAST_UPDATE", Profile()), "6");
    s.start_date = 50;
    s.stop_date = 300;
    s.closed_date = 77;
    s.last_update = 99;
    ASSERT_EQ(ZabDB_SegmentUpdate(srvr, &s, 0, 2, 3), ZABCS_OKAY);
    EXPECT_EQ(Get("T1", "START_DATE", Profile()), "50");
    EXPECT_EQ(Get("T1", "STOP_DATE", Profile()), "300");
    EXPECT_EQ(Get("T1", "CLOSED_DATE", Profile()), "77");
    EXPECT_EQ(Get("T1", "INS_ROWS", Profile()), "10");
    // MOD_ROWS holds the counts of this call, 0 + 2 + 3 = 5, and is not added to the earlier 10.
    EXPECT_EQ(Get("T1", "MOD_ROWS", Profile()), "5");
    EXPECT_EQ(Get("T1", "LAST_UPDATE", Profile()), "99");
    // A newer last_update alone does not count as a change. With no rows and the same dates the
    // profile must stay the same byte for byte.
    std::string before = ReadFile(Profile());
    s.last_update = 123;
    ASSERT_EQ(ZabDB_SegmentUpdate(srvr, &s, 0, 0, 0), ZABCS_OKAY);  // nothing differs
    EXPECT_EQ(ReadFile(Profile()), before);
    ZabSegment missing = Table("T9", 1, 2);
    missing.agid = 12;
    EXPECT_EQ(ZabDB_SegmentUpdate(srvr, &missing, 1, 0, 0), ZABCS_FAILED);
}

TEST_F(ResTest, SelectionByDateRangeNameAndClosedDate) {
    ASSERT_EQ(Add("T1", 100, 200), ZABCS_OKAY);
    ASSERT_EQ(Add("T2", 300, 400, 350), ZABCS_OKAY);
    struct Case {
        ZabDateType closed, min, max;
        const char* table;
        Names want;
    };
    // A range selects each table it overlaps, ends included: 50 to 300 just touches T2, while 210
    // to 250 falls in the gap. A name adds its table to those of the range, so 150 with "T2" gives
    // both, but with a zero range the name alone decides. A closed date selects tables closed by
    // then: T2 closed at 350, so 400 finds it and 349 does not, and the open T1 is left out.
    const Case cases[] = {
        {0, 150, 150, nullptr, {"T1"}},    {0, 50, 120, nullptr, {"T1"}}, {0, 50, 300, nullptr, {"T1", "T2"}},
        {0, 250, 260, nullptr, {}},        {0, 210, 250, nullptr, {}},    {0, 0, 0, nullptr, {"T1", "T2"}},
        {0, 0, 0, "t2", {"T2"}},           {400, 0, 0, nullptr, {"T2"}},  {349, 0, 0, nullptr, {}},
        {0, 150, 150, "T2", {"T1", "T2"}},
    };
    for (const Case& c : cases) {
        ZabCS end;
        EXPECT_EQ(Select(c.closed, c.min, c.max, c.table, 0, &end), c.want)
            << c.closed << " " << c.min << " " << c.max << " " << (c.table ? c.table : "-");
        // A selection that matches nothing ends with the same code as one that has run out.
        EXPECT_EQ(end, ZABCS_NOT_EXIST);
    }
    ZabSegment s{};
    EXPECT_EQ(ZabDB_SegmentQuery(srvr, 13, 0, 0, 0, nullptr, 0, &s), ZABCS_NOT_EXIST);
}

TEST_F(ResTest, TheOpenTableWalkPassesOverClosedTables) {
    ASSERT_EQ(Add("T1", 1, 2, 9), ZABCS_OKAY);
    ZabCS end;
    EXPECT_EQ(Select(0, 0, 0, nullptr, -3, &end), Names{});
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
    ASSERT_EQ(Add("T2", 1, 2), ZABCS_OKAY);
    ASSERT_EQ(Add("T3", 1, 2, 9), ZABCS_OKAY);
    ASSERT_EQ(Add("T4", 1, 2), ZABCS_OKAY);
    // T1 is closed at the front and T3 in the middle, so the walk has to go on after a skip in
    // both places.
    EXPECT_EQ(Select(0, 0, 0, nullptr, -3), (Names{"T2", "T4"}));
}

TEST_F(ResTest, ALoadBooksTheRoomOfTheFirstOpenTable) {
    ASSERT_EQ(Add("T0", 1, 2, 9), ZABCS_OKAY);
    ASSERT_EQ(Add("T1", 1, 2, 0, 80), ZABCS_OKAY);
    unsigned long avail = 1;
    ZabSegment s{};
    // T0 is closed, so T1 is used. It has room for 100 - 80 = 20 of the 50 rows asked for, and
    // those 20 are booked in the profile at once.
    ASSERT_EQ(ZabDB_SegmentLoad(srvr, 12, 50, &avail, &s), ZABCS_OKAY);
    EXPECT_EQ(avail, 20u);
    EXPECT_STREQ(s.table_name, "T1");
    EXPECT_EQ(s.ins_rows, 100u);
    EXPECT_EQ(Get("T1", "INS_ROWS", Profile()), "100");
    EXPECT_EQ(Get("T1", "MOD_ROWS", Profile()), "100");
    // T1 is now full but still open, so it is returned again with no room instead of an error.
    ASSERT_EQ(ZabDB_SegmentLoad(srvr, 12, 50, &avail, &s), ZABCS_OKAY);
    EXPECT_EQ(avail, 0u);
    // max_rows 0 sets no limit.
    ZabSegment open = Table("T2", 1, 2);
    open.max_rows = 0;
    // T1 must be closed here, or the next load would stop at it and never reach T2.
    ZabPROF_WritePrivateProfileString("T1", "CLOSED_DATE", "5", Profile().c_str());
    ASSERT_EQ(ZabDB_SegmentAdd(srvr, &ag, &open), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_SegmentLoad(srvr, 12, 5000, &avail, &s), ZABCS_OKAY);
    EXPECT_EQ(avail, 5000u);
    EXPECT_EQ(Get("T2", "INS_ROWS", Profile()), "5000");
    EXPECT_EQ(ZabDB_SegmentLoad(srvr, 13, 5, &avail, &s), ZABCS_NOT_EXIST);
    // The 5000 left from the call before is cleared when the group has no tables.
    EXPECT_EQ(avail, 0u);
}

TEST_F(ResTest, FieldRangesOfNumericFieldsOnly) {
    ASSERT_EQ(Add("T1", 1, 2), ZABCS_OKAY);
    WriteFile(agTbl, "[12]\nFLDS_NUM=2\nAGID_NAME=AAB\n");
    WriteFile(agfldTbl, "[12|0]\nNAME=name\n[12|1]\nNAME=date\n");
    // The key is the field's index in the group, so "1" belongs to "date". The last two numbers of
    // its entry come back as start and stop.
    ZabPROF_WritePrivateProfileString("T1", "1", "78,2,11000,11500", Profile().c_str());
    ZabPROF_WritePrivateProfileString("T1", "0", "83,10,'a','z'", Profile().c_str());
    ZabSegment s = Table("T1", 1, 2);
    s.agid = 12;
    // Without a field name the call succeeds and has nothing to look up.
    EXPECT_EQ(ZabDB_SegmentMinMax(srvr, &s, nullptr), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_SegmentMinMax(srvr, &s, "date"), ZABCS_OKAY);
    EXPECT_EQ(s.start_date, 11000);
    EXPECT_EQ(s.stop_date, 11500);
    ZabSegment t = Table("T1", 1, 2);
    t.agid = 12;
    EXPECT_EQ(ZabDB_SegmentMinMax(srvr, &t, "name"), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_SegmentMinMax(srvr, &t, "other"), ZABCS_FAILED);
    // Neither the text field nor the unknown one may touch the dates of the record passed in.
    EXPECT_EQ(t.start_date, 1);
    EXPECT_EQ(t.stop_date, 2);
}

TEST_F(ResTest, DeleteRemovesTheTableFilesSectionAndListEntry) {
    ASSERT_EQ(Add("T1", 1, 2), ZABCS_OKAY);
    ASSERT_EQ(Add("T2", 1, 2), ZABCS_OKAY);
    std::string dir = indexDir + "AAB/";
    ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
    for (const char* f : {"00000003.dat", "00000003.ind", "00000004.dat"}) WriteFile(dir + f, "x");
    // Segment number 3 is padded to eight digits to form the file names, so 00000003.dat and
    // 00000003.ind belong to T1 and 00000004.dat does not.
    ZabPROF_WritePrivateProfileString("T1", "SEGMENT", "3", Profile().c_str());
    ZabPROF_WritePrivateProfileString("T1", "TOTAL_ROWS", "7", Profile().c_str());
    ZabSegment s = Table("t1", 0, 0);
    s.agid = 12;
    // With 1 as the last argument, a table whose TOTAL_ROWS is 7 is kept. With 0 it goes whatever
    // it holds. The lower-case "t1" matches T1 in both calls.
    EXPECT_EQ(ZabDB_SegmentDelete(srvr, &s, 1), ZABCS_FAILED);  // it holds rows
    EXPECT_EQ(Segments(), "T1,T2");
    ASSERT_EQ(ZabDB_SegmentDelete(srvr, &s, 0), ZABCS_OKAY);
    EXPECT_EQ(Segments(), "T2");
    EXPECT_EQ(Get("T1", "START_DATE", Profile()), "<none>");
    struct stat st;
    EXPECT_NE(stat((dir + "00000003.dat").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "00000003.ind").c_str(), &st), 0);
    // The file of another segment number in the same directory must survive.
    EXPECT_EQ(stat((dir + "00000004.dat").c_str(), &st), 0);
    EXPECT_EQ(ZabDB_SegmentDelete(srvr, &s, 0), ZABCS_NOT_EXIST);
    ZabSegment t2 = Table("T2", 0, 0);
    t2.agid = 12;
    EXPECT_EQ(ZabDB_SegmentDelete(srvr, &t2, 1), ZABCS_OKAY);  // never loaded: no files
    EXPECT_EQ(Segments(), "");
    EXPECT_EQ(Get("T2", "MAX_ROWS", Profile()), "<none>");
}

}  // namespace
