// Application groups: add, update, read back, removal and the group cursor over the group list, a
// folder's groups and a name selector.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_agtest.h"

namespace {

using keldbcat_test::FreeGroup;
using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// A group with one string field (length 5, aliases A,BC), one integer field and the given keys.
struct GroupRec {
    // ag points at flds, and flds[0] at internal and external, all inside this same object. A copy
    // would still point into the original, so a GroupRec is handed on by reference. Nothing here
    // is on the heap; FreeGroup is used only for groups that a read has filled.
    ZabApplGroup ag{};
    ZabFieldFixedInfo flds[2]{};
    ZabField internal[2]{};
    ZabField external[2]{};
    char in0[8] = "A", in1[8] = "BC", ex0[16] = "Alpha", ex1[16] = "Bravo Charlie";

    GroupRec(ZabAgid agid, const char* name) {
        ag.agid = agid;
        std::strcpy(ag.name, name);
        // The quotes and the trailing blank must survive the table, where a profile reader might
        // otherwise strip them.
        std::strcpy(ag.desc, "The \"quoted\" desc ");
        std::strcpy(ag.agid_name, "AAB");
        ag.type = 3;
        ag.db_seg = 'M';
        ag.seg_rows = 10000000;
        ag.ann_type = 'N';
        ag.sid = 77;
        ag.exp_type = 'L';
        ag.exp_date = 2555;
        // A negative value, so the sign has to survive writing and reading.
        ag.mgrt_date = -1;
        ag.reimport_exp_date = 7;
        ag.sm_cache_exp_doc = 60;
        ag.sm_cache_mgrt = 30;
        ag.log = 0x1F;
        ag.obj_size = 4096;
        ag.flds_num = 2;
        ag.flds = flds;
        std::strcpy(flds[0].db_name, "account");
        flds[0].type = ZAB_FIELD_TYPE_STRING;
        flds[0].qual = 'X';
        flds[0].info.str.type = 'F';
        // The aliases "A" and "BC" are shorter than this length, which makes the padding on
        // reading visible.
        flds[0].info.str.len = 5;
        flds[0].info.str.s_case = 'M';
        flds[0].mask = 0x8;
        std::strcpy(flds[0].q_leading, "0");
        flds[0].alias_num = 2;
        internal[0].str = in0;
        internal[1].str = in1;
        external[0].str = ex0;
        external[1].str = ex1;
        flds[0].internal = internal;
        flds[0].external = external;
        std::strcpy(flds[1].db_name, "rdate");
        flds[1].type = ZAB_FIELD_TYPE_INTEGER;
        flds[1].qual = 'D';
        // alias_num and both alias pointers of this field stay zero from the initialisers, giving
        // a field without aliases beside one that has two.
        flds[1].mask = 0x4;
    }
};

class ApplGroup : public keldbcat_test::Tables {
  protected:
    // The record dies when this returns, so later checks see only what the add wrote to the
    // tables.
    ZabCS Add(ZabAgid agid, const char* name) {
        GroupRec g(agid, name);
        return ZabDB_ApplGroupAdd(srvr, &g.ag);
    }
    // Query delivers the first row itself and QueryNext the ones after it. The loop stops at the
    // first code other than ZABCS_OKAY and hands it back in *end, so a test can tell a normal end,
    // ZABCS_NOT_EXIST, from a failed row.
    std::vector<ZabAgid> QueryAll(const char* agWS, ZabFid fid, ZabCS* end) {
        std::vector<ZabAgid> ids;
        ZabApplGroup row{};
        ZabCS rc = ZabDB_ApplGroupQuery(srvr, agWS, fid, &row);
        while (rc == ZABCS_OKAY) {
            ids.push_back(row.agid);
            rc = ZabDB_ApplGroupQueryNext(srvr, &row);
        }
        *end = rc;
        return ids;
    }
};

TEST_F(ApplGroup, DefinitionReadsBackAsWritten) {
    GroupRec g(12, "Letters");
    ASSERT_EQ(ZabDB_ApplGroupAdd(srvr, &g.ag), ZABCS_OKAY);

    ZabApplGroup r{};
    r.partial = 99;  // left as the caller set it
    ASSERT_EQ(ZabDB_ApplGroupGetInfo(srvr, 12, &r), ZABCS_OKAY);
    EXPECT_EQ(r.agid, 12);
    EXPECT_STREQ(r.name, "Letters");
    EXPECT_STREQ(r.desc, "The \"quoted\" desc ");
    EXPECT_STREQ(r.agid_name, "AAB");
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.db_seg, 'M');
    EXPECT_EQ(r.seg_rows, 10000000u);
    EXPECT_EQ(r.ann_type, 'N');
    EXPECT_EQ(r.sid, 77);
    EXPECT_EQ(r.exp_type, 'L');
    EXPECT_EQ(r.exp_date, 2555u);
    EXPECT_EQ(r.mgrt_date, -1);
    EXPECT_EQ(r.reimport_exp_date, 7);
    EXPECT_EQ(r.sm_cache_exp_doc, 60);
    EXPECT_EQ(r.sm_cache_mgrt, 30);
    EXPECT_EQ(r.log, 0x1Fu);
    EXPECT_EQ(r.obj_size, 4096u);
    EXPECT_EQ(r.partial, 99);
    ASSERT_EQ(r.flds_num, 2);
    ASSERT_NE(r.flds, nullptr);
    const ZabFieldFixedInfo& s = r.flds[0];
    EXPECT_STREQ(s.db_name, "account");
    EXPECT_EQ(s.type, 'S');
    EXPECT_EQ(s.qual, 'X');
    EXPECT_EQ(s.info.str.type, 'F');
    EXPECT_EQ(s.info.str.len, 5);
    EXPECT_EQ(s.info.str.s_case, 'M');
    EXPECT_EQ(s.mask, 0x8);
    EXPECT_STREQ(s.q_leading, "0");
    EXPECT_STREQ(s.q_strip, "");
    // Internal values of a string field are padded to its length; external ones are not.
    ASSERT_EQ(s.alias_num, 2);
    // The table keeps the values unpadded, as "A,BC"; the blanks are added when the group is read.
    // "A" gets four of them to reach length 5.
    EXPECT_STREQ(s.internal[0].str, "A    ");
    EXPECT_STREQ(s.internal[1].str, "BC   ");
    EXPECT_STREQ(s.external[0].str, "Alpha");
    EXPECT_STREQ(s.external[1].str, "Bravo Charlie");
    EXPECT_STREQ(r.flds[1].db_name, "rdate");
    EXPECT_EQ(r.flds[1].type, 'I');
    EXPECT_EQ(r.flds[1].alias_num, 0);
    EXPECT_EQ(r.flds[1].internal, nullptr);
    // This list names the fields that have aliases by their index. Field 1 has none, so only 0
    // appears.
    EXPECT_EQ(Get("12", "FIELDS", agfldalTbl), "0");
    FreeGroup(&r);
}

TEST_F(ApplGroup, ListStaysSortedAndRefusesTakenIdsAndNames) {
    EXPECT_EQ(Add(12, "Twelve"), ZABCS_OKAY);
    EXPECT_EQ(Add(5, "Five"), ZABCS_OKAY);
    EXPECT_EQ(Add(30, "Thirty"), ZABCS_OKAY);
    // The ids were added as 12, 5, 30; the list is ordered by number and not by time of adding.
    EXPECT_EQ(Get("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl), "5,12,30");
    // Comparing the raw file shows that a refused add changes nothing at all, not even a key of
    // the group that already has the id.
    std::string before = ReadFile(agTbl);
    EXPECT_EQ(Add(12, "Other"), ZABCS_EXISTS);
    // Id 40 is free, so only the name can cause this refusal.
    EXPECT_EQ(Add(40, "Five"), ZABCS_EXISTS);
    EXPECT_EQ(ReadFile(agTbl), before);
    EXPECT_EQ(Add(40, "five"), ZABCS_OKAY);  // names are case-sensitive
    // A listed id written with a leading zero is the same id.
    WriteFile(agTbl,
              "[APPLICATION_GROUPS]\r\nAPPLICATION_GROUPS=005,12\r\n[5]\r\nNAME=x\r\n[12]\r\nNAME=y\r\n");
    EXPECT_EQ(Add(5, "Again"), ZABCS_EXISTS);
    // The refused add also leaves the old spelling 005 as it was.
    EXPECT_EQ(Get("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl), "005,12");
}

TEST_F(ApplGroup, UpdateRewritesKeysMasksAndAliasesOnly) {
    GroupRec g(7, "Seven");
    ASSERT_EQ(ZabDB_ApplGroupAdd(srvr, &g.ag), ZABCS_OKAY);
    std::strcpy(g.ag.name, "Renamed");
    g.ag.sid = 78;
    g.flds[0].mask = 0x1;
    std::strcpy(g.flds[0].db_name, "changed");  // not rewritten by an update
    // The aliases move from field 0 to field 1, so one update has to remove one set and write
    // another. Field 1 borrows the arrays of field 0.
    g.flds[0].alias_num = 0;
    g.flds[1].alias_num = 1;
    g.flds[1].internal = g.internal;
    g.flds[1].external = g.external;
    ASSERT_EQ(ZabDB_ApplGroupUpdate(srvr, &g.ag), ZABCS_OKAY);

    ZabApplGroup r{};
    ASSERT_EQ(ZabDB_ApplGroupGetInfo(srvr, 7, &r), ZABCS_OKAY);
    EXPECT_STREQ(r.name, "Renamed");
    EXPECT_EQ(r.sid, 78);
    EXPECT_STREQ(r.flds[0].db_name, "account");
    EXPECT_EQ(r.flds[0].mask, 0x1);
    EXPECT_EQ(r.flds[0].alias_num, 0);
    ASSERT_EQ(r.flds[1].alias_num, 1);
    // Field 1 is an integer field, so its internal value comes back without padding.
    EXPECT_STREQ(r.flds[1].internal[0].str, "A");
    // Dropping the aliases removes the key, instead of leaving a count of 0 behind.
    EXPECT_EQ(Get("7|0", "ALIAS_NUM", agfldalTbl), "<none>");
    FreeGroup(&r);

    GroupRec missing(8, "Eight");
    // A group list exists now and 8 is not in it, so the update is refused.
    EXPECT_EQ(ZabDB_ApplGroupUpdate(srvr, &missing.ag), ZABCS_NOT_EXIST);
}

// Without any group list there is nothing to check the id against, and the update writes the group
// instead of returning ZABCS_NOT_EXIST.
TEST_F(ApplGroup, UpdateWithoutGroupListIsWritten) {
    GroupRec g(9, "Nine");
    ASSERT_EQ(ZabDB_ApplGroupUpdate(srvr, &g.ag), ZABCS_OKAY);
    EXPECT_EQ(Get("9", "NAME", agTbl), "Nine");
    // Masks are stored in decimal: 0x8 becomes "8".
    EXPECT_EQ(Get("9|0", "MASK", agfldTbl), "8");
    EXPECT_EQ(Get("9|0", "INTERNAL", agfldalTbl), "A,BC");
}

TEST_F(ApplGroup, RefusedInputWritesNothing) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this function pointer. Each spoils one thing in a
        // fresh valid group, so a refusal has a single cause. The comma matters because aliases
        // are stored joined by commas, and "a,b" would read back as two values.
        void (*spoil)(GroupRec&);
    } cases[] = {
        {"short name with a path separator", [](GroupRec& g) { std::strcpy(g.ag.agid_name, "../x"); }},
        {"empty short name", [](GroupRec& g) { g.ag.agid_name[0] = '\0'; }},
        {"alias value holding a comma", [](GroupRec& g) { std::strcpy(g.ex0, "a,b"); }},
        {"fields without an array", [](GroupRec& g) { g.ag.flds = nullptr; }},
    };
    for (const Case& c : cases) {
        GroupRec g(3, "Three");
        c.spoil(g);
        EXPECT_EQ(ZabDB_ApplGroupAdd(srvr, &g.ag), ZABCS_FAILED) << c.what;
        EXPECT_EQ(Get("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl), "<none>") << c.what;
    }
}

// Only the return code is checked. Unlike the inputs above, this value is refused by the writer,
// at a point where other keys may already have been written.
TEST_F(ApplGroup, FailedPlainWriteFailsTheAdd) {
    GroupRec g(4, "Four");
    std::strcpy(g.ag.desc, "two\nlines");  // the profile writer refuses a line end
    EXPECT_EQ(ZabDB_ApplGroupAdd(srvr, &g.ag), ZABCS_FAILED);
}

TEST_F(ApplGroup, TablesAreMadePrivate) {
    ASSERT_EQ(Add(1, "One"), ZABCS_OKAY);
    // The record has aliases, so a single add creates all three tables.
    for (const std::string& f : {agTbl, agfldTbl, agfldalTbl}) {
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

TEST_F(ApplGroup, ReadFailures) {
    ZabApplGroup r{};
    EXPECT_EQ(ZabDB_ApplGroupGetInfo(srvr, 1, &r), ZABCS_FAILED);  // no NAME
    ASSERT_EQ(Add(1, "One"), ZABCS_OKAY);
    // A missing required key fails the read, and no fields are read.
    ZabPROF_WritePrivateProfileString("1", "SEG_ROWS", nullptr, agTbl.c_str());
    EXPECT_EQ(ZabDB_ApplGroupGetInfo(srvr, 1, &r), ZABCS_FAILED);
    // The short name was already read when SEG_ROWS turned out to be missing. A failed read can
    // thus leave the structure partly filled, and it is still passed to FreeGroup.
    EXPECT_STREQ(r.agid_name, "AAB");
    EXPECT_EQ(r.flds, nullptr);
    FreeGroup(&r);
    ZabPROF_WritePrivateProfileString("1", "SEG_ROWS", "1", agTbl.c_str());
    // An alias list whose length differs from ALIAS_NUM fails with no aliases on the field.
    ZabPROF_WritePrivateProfileString("1|0", "INTERNAL", "A,BC,D", agfldalTbl.c_str());
    // Each further read gets a zeroed structure, so its checks see only what that read has set.
    ZabApplGroup r2{};
    EXPECT_EQ(ZabDB_ApplGroupGetInfo(srvr, 1, &r2), ZABCS_FAILED);
    ASSERT_NE(r2.flds, nullptr);
    // INTERNAL has three values against an ALIAS_NUM of 2. The field array exists by then, but
    // count and pointers of the field are back at zero, so FreeGroup finds no half-built list.
    EXPECT_EQ(r2.flds[0].alias_num, 0);
    EXPECT_EQ(r2.flds[0].internal, nullptr);
    EXPECT_EQ(r2.flds[0].external, nullptr);
    FreeGroup(&r2);
    ZabPROF_WritePrivateProfileString("1|0", "INTERNAL", "A,BC", agfldalTbl.c_str());

    // A short name read back that is no plain path part fails the read.
    for (const char* bad : {"../x", "a/b", "..", "TOOLONGNAME"}) {
        ZabPROF_WritePrivateProfileString("1", "AGID_NAME", bad, agTbl.c_str());
        ZabApplGroup r3{};
        EXPECT_EQ(ZabDB_ApplGroupGetInfo(srvr, 1, &r3), ZABCS_FAILED) << bad;
        FreeGroup(&r3);
    }
    ZabPROF_WritePrivateProfileString("1", "AGID_NAME", "AAB", agTbl.c_str());
    ZabApplGroup r4{};
    // With the good name back the same group reads again, so the failures above came from the
    // short name alone.
    EXPECT_EQ(ZabDB_ApplGroupGetInfo(srvr, 1, &r4), ZABCS_OKAY);
    FreeGroup(&r4);
}

TEST_F(ApplGroup, DeleteRemovesTheGroupsOwnSections) {
    ASSERT_EQ(Add(5, "Five"), ZABCS_OKAY);
    ASSERT_EQ(Add(6, "Six"), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_ApplGroupDelete(srvr, 5), ZABCS_OKAY);
    EXPECT_EQ(Get("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl), "6");
    EXPECT_EQ(Get("5", "NAME", agTbl), "<none>");
    EXPECT_EQ(Get("5|0", "NAME", agfldTbl), "<none>");
    EXPECT_EQ(Get("5|1", "NAME", agfldTbl), "<none>");
    EXPECT_EQ(Get("5", "FIELDS", agfldalTbl), "<none>");
    EXPECT_EQ(Get("5|0", "ALIAS_NUM", agfldalTbl), "<none>");
    // Group 6 has the same field numbers as group 5; its sections stay because they are keyed by
    // group id and field together.
    EXPECT_EQ(Get("6|0", "NAME", agfldTbl), "account");

    // The last group leaves the list present and empty, which reads as none.
    ASSERT_EQ(ZabDB_ApplGroupDelete(srvr, 6), ZABCS_OKAY);
    EXPECT_EQ(Get("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl), "");
    ZabCS end;
    EXPECT_TRUE(QueryAll(nullptr, 0, &end).empty());
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_ApplGroupDelete(srvr, 6), ZABCS_FAILED);  // no list left
}

TEST_F(ApplGroup, DeleteTakesTheGroupsApplications) {
    ASSERT_EQ(Add(5, "Five"), ZABCS_OKAY);
    ZabPROF_WritePrivateProfileString("5", "APPLICATIONS", "10,20", agTbl.c_str());
    WriteFile(appTbl, "[APPLICATIONS]\r\nAPPLICATIONS=10,20,30\r\n[10]\r\nNAME=a\r\n[20]\r\nNAME=b\r\n");
    ASSERT_EQ(ZabDB_ApplGroupDelete(srvr, 5), ZABCS_OKAY);
    // 30 is not among the applications of group 5, so it stays in the list and only 10 and 20 go.
    EXPECT_EQ(Get("APPLICATIONS", "APPLICATIONS", appTbl), "30");
    EXPECT_EQ(Get("10", "NAME", appTbl), "<none>");
    EXPECT_EQ(Get("5", "NAME", agTbl), "<none>");

    // An application that cannot be removed stops the removal before the group's section goes.
    ASSERT_EQ(Add(6, "Six"), ZABCS_OKAY);
    ZabPROF_WritePrivateProfileString("6", "APPLICATIONS", "40", agTbl.c_str());
    // Application 40 is not in the application list, and that code is passed on. The group's
    // section remains, so the group can still be read by its id.
    EXPECT_EQ(ZabDB_ApplGroupDelete(srvr, 6), ZABCS_NOT_EXIST);
    EXPECT_EQ(Get("6", "NAME", agTbl), "Six");
}

TEST_F(ApplGroup, QuerySelectors) {
    ASSERT_EQ(Add(30, "Thirty"), ZABCS_OKAY);
    ASSERT_EQ(Add(12, "Letters"), ZABCS_OKAY);
    ASSERT_EQ(Add(5, "Five"), ZABCS_OKAY);
    WriteFile(folTbl, "[8]\r\nAPPLICATION_GROUPS=30,5\r\n");
    // The groups were added as 30, 12, 5, so the first case shows the sorted list and the folder
    // case the order written in the folder. A name that matches nothing is a normal end, whereas a
    // selector without a quoted name is an error.
    struct Case {
        const char* agWS;
        ZabFid fid;
        std::vector<ZabAgid> rows;
        ZabCS end;
    } cases[] = {
        {nullptr, 0, {5, 12, 30}, ZABCS_NOT_EXIST},
        {"NAME = 'Letters'", 0, {12}, ZABCS_NOT_EXIST},
        {"NAME = 'letters'", 0, {}, ZABCS_NOT_EXIST},
        {"NAME = Letters", 0, {}, ZABCS_FAILED},  // no quoted name
        {nullptr, 8, {30, 5}, ZABCS_NOT_EXIST},   // the folder's order
        {"NAME = 'Five'", 8, {}, ZABCS_NOT_EXIST},
        {nullptr, 9, {}, ZABCS_NOT_EXIST},
    };
    for (const Case& c : cases) {
        ZabCS end;
        EXPECT_EQ(QueryAll(c.agWS, c.fid, &end), c.rows) << (c.agWS ? c.agWS : "all") << " fid " << c.fid;
        EXPECT_EQ(end, c.end) << (c.agWS ? c.agWS : "all") << " fid " << c.fid;
    }
    ZabApplGroup row{};
    EXPECT_EQ(ZabDB_ApplGroupQueryNext(srvr, &row), ZABCS_NOT_EXIST);  // stays at the end

    // A group removed after the query started fails its row.
    ASSERT_EQ(ZabDB_ApplGroupQuery(srvr, nullptr, 0, &row), ZABCS_OKAY);
    // The cursor took its ids when the query started, and 5 has been delivered. Removing the name
    // of 12 spoils that row only: the cursor still moves on, and the next call gives 30.
    ZabPROF_WritePrivateProfileString("12", "NAME", nullptr, agTbl.c_str());
    EXPECT_EQ(ZabDB_ApplGroupQueryNext(srvr, &row), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_ApplGroupQueryNext(srvr, &row), ZABCS_OKAY);
    EXPECT_EQ(row.agid, 30);
}

TEST_F(ApplGroup, CursorHoldsAtMost2047Ids) {
    // The largest list that fits and the first that does not. The longer one fails the whole query
    // instead of being cut to 2047 ids.
    for (int n : {2047, 2048}) {
        std::string list;
        for (int i = 1; i <= n; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
        WriteFile(folTbl, "[8]\r\nAPPLICATION_GROUPS=" + list + "\r\n");
        // Only the first and the last id have a name. The first is needed for the query to return
        // ZABCS_OKAY, the last for the final row to be filled.
        WriteFile(agTbl, "[1]\r\nNAME=a\r\n[2047]\r\nNAME=b\r\n");
        ZabApplGroup row{};
        if (n == 2048) {
            EXPECT_EQ(ZabDB_ApplGroupQuery(srvr, nullptr, 8, &row), ZABCS_FAILED);
            continue;
        }
        ASSERT_EQ(ZabDB_ApplGroupQuery(srvr, nullptr, 8, &row), ZABCS_OKAY);
        int rows = 1;
        ZabCS rc;
        // The loop has to run on through failed rows, so it ends only at ZABCS_NOT_EXIST. The
        // first row is counted before it, and the 2046 others inside it.
        while ((rc = ZabDB_ApplGroupQueryNext(srvr, &row)) != ZABCS_NOT_EXIST)
            ++rows;  // nameless rows give 6
        EXPECT_EQ(rows, 2047);
        // The call that reports the end leaves the last row untouched.
        EXPECT_EQ(row.agid, 2047);
    }
}

}  // namespace
