// Permission records of application groups: writer, removal over one group or all, the query cursor
// and the record that applies to a user.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_agtest.h"

namespace {

using keldbcat_test::WriteFile;

// Drives the permission record calls against table files in a fresh directory and checks both the
// returned codes and the raw keys in agpermsTbl. A group's ids stand in the IDS key of its own
// section, and each record has a section named id, bar, group, such as "9|12", so the tests look
// at both places. Add builds a record and passes it to the writer. A walk begins with
// ZabDB_ApplGroupIdQuery, because the call that continues it names no group. A restriction text
// that a read hands out is freed by the caller.
class ApplGroupPerms : public keldbcat_test::Tables {
  protected:
    ZabCS Add(ZabAgid agid, ZabId id, uint16_t perms, const char* restrict_text = nullptr) {
        ZabIdApplGroup rec{};
        rec.id_perms = perms;
        // The two fixed rights differ from each other, so a read that swapped them would fail the
        // checks for 119 and 115.
        rec.doc_perms = 119;
        rec.annot_perms = 115;
        rec.q_restrict = const_cast<char*>(restrict_text);
        return ZabDB_ApplGroupIdAdd(srvr, agid, id, &rec);
    }
};

// Adds 80001, 0 and 7 in that order and expects "0,7,80001", so the writer keeps the list
// ascending whatever the order of the calls. The refused second add for 7 carries 3, and the walk
// must still find the first value.
TEST_F(ApplGroupPerms, RecordsReadBackInListOrder) {
    ASSERT_EQ(Add(12, 80001, 15, "dept = 'A'"), ZABCS_OKAY);
    ASSERT_EQ(Add(12, 0, 1), ZABCS_OKAY);
    ASSERT_EQ(Add(12, 7, 0xFFFF), ZABCS_OKAY);
    EXPECT_EQ(Add(12, 7, 3), ZABCS_EXISTS);
    EXPECT_EQ(Get("12", "IDS", agpermsTbl), "0,7,80001");

    std::vector<ZabId> ids;
    ZabIdApplGroup row{};
    ZabCS rc = ZabDB_ApplGroupIdQuery(srvr, 12, &row);
    // The loop ends on the first code other than ZABCS_OKAY. The check after it tells a normal end
    // of the list from a failed read.
    while (rc == ZABCS_OKAY) {
        ids.push_back(row.id);
        if (row.id == 80001) {
            EXPECT_EQ(row.id_perms, 15);
            EXPECT_EQ(row.doc_perms, 119);
            EXPECT_EQ(row.annot_perms, 115);
            ASSERT_NE(row.q_restrict, nullptr);
            EXPECT_STREQ(row.q_restrict, "dept = 'A'");
        } else {
            EXPECT_EQ(row.q_restrict, nullptr);
        }
        // 0xFFFF fills all 16 bits of the argument, so a value cut on the way through the text
        // file would show here.
        if (row.id == 7) {
            EXPECT_EQ(row.id_perms, 0xFFFF);
        }
        // The text belongs to the caller, so it is freed before the row is used again. The null
        // keeps an old pointer from being checked, or freed a second time, as part of the next
        // row.
        std::free(row.q_restrict);
        row.q_restrict = nullptr;
        rc = ZabDB_ApplGroupIdQueryNext(srvr, &row);
    }
    EXPECT_EQ(rc, ZABCS_NOT_EXIST);
    EXPECT_EQ(ids, (std::vector<ZabId>{0, 7, 80001}));
    EXPECT_EQ(ZabDB_ApplGroupIdQuery(srvr, 13, &row), ZABCS_NOT_EXIST);  // no IDS: no rows
}

TEST_F(ApplGroupPerms, MissingDataRightsGrantNone) {
    // The file is written by hand because Add supplies all three rights, and this record must lack
    // two of them.
    WriteFile(agpermsTbl, "[12]\r\nIDS=4\r\n[4|12]\r\nID_PERMS=3\r\n");
    ZabIdApplGroup row{};
    ASSERT_EQ(ZabDB_ApplGroupIdQuery(srvr, 12, &row), ZABCS_OKAY);
    EXPECT_EQ(row.id_perms, 3);
    EXPECT_EQ(row.doc_perms, 0);
    EXPECT_EQ(row.annot_perms, 0);
    EXPECT_EQ(row.q_restrict, nullptr);
    // A record without ID_PERMS fails but is still filled.
    WriteFile(agpermsTbl, "[12]\r\nIDS=4\r\n[4|12]\r\nDOC_PERMS=5\r\n");
    EXPECT_EQ(ZabDB_ApplGroupIdQuery(srvr, 12, &row), ZABCS_FAILED);
    // The row still holds the first read, where doc_perms was 0, so the 5 can only come from the
    // failed call.
    EXPECT_EQ(row.id, 4);
    EXPECT_EQ(row.doc_perms, 5);
}

// The lookup tries 7, then 80001, then the public id 0. None of these tables has an IDS key, so
// the record sections alone decide the result.
TEST_F(ApplGroupPerms, RecordThatAppliesToAUser) {
    const char* ws = "IN (7,80001)";
    struct Case {
        const char* what;
        const char* table;
        ZabCS rc;
        ZabId id;
    } cases[] = {
        {"group record before public", "[80001|12]\r\nID_PERMS=2\r\n[0|12]\r\nID_PERMS=1\r\n", ZABCS_OKAY,
         80001},
        {"own record first", "[7|12]\r\nID_PERMS=4\r\n[80001|12]\r\nID_PERMS=2\r\n", ZABCS_OKAY, 7},
        {"public record last", "[0|12]\r\nID_PERMS=1\r\n", ZABCS_OKAY, 0},
        {"-1 counts as no record", "[7|12]\r\nID_PERMS=-1\r\n[0|12]\r\nID_PERMS=1\r\n", ZABCS_OKAY, 0},
        {"none", "[5|12]\r\nID_PERMS=1\r\n", ZABCS_NOT_EXIST, -1},
    };
    for (const Case& c : cases) {
        WriteFile(agpermsTbl, c.table);
        ZabIdApplGroup row{};
        // The preset -1 shows in the "none" case that a lookup without a match leaves the id
        // alone. A zeroed row would look like a match on the public record.
        row.id = -1;
        EXPECT_EQ(ZabDB_ApplGroupIdGetInfo(srvr, 12, ws, 0, 1, &row), c.rc) << c.what;
        EXPECT_EQ(row.id, c.id) << c.what;
        EXPECT_EQ(row.q_restrict, nullptr) << c.what;
    }
    WriteFile(agpermsTbl, "[7|12]\r\nID_PERMS=4\r\nQ_RESTRICT=\"a = 1\"\r\n");
    ZabIdApplGroup row{};
    // The last argument asks for the restriction text. The same record is read with 0 and then
    // with 1, so only that argument explains the difference.
    ASSERT_EQ(ZabDB_ApplGroupIdGetInfo(srvr, 12, ws, 0, 0, &row), ZABCS_OKAY);
    EXPECT_EQ(row.q_restrict, nullptr);  // not asked for
    ASSERT_EQ(ZabDB_ApplGroupIdGetInfo(srvr, 12, ws, 0, 1, &row), ZABCS_OKAY);
    ASSERT_NE(row.q_restrict, nullptr);
    EXPECT_STREQ(row.q_restrict, "a = 1");
    std::free(row.q_restrict);
}

// The steps build on each other: 9 leaves the list first, then a record for it is planted without
// a list entry, then the rest of the group goes.
TEST_F(ApplGroupPerms, Removal) {
    ASSERT_EQ(Add(12, 0, 1), ZABCS_OKAY);
    ASSERT_EQ(Add(12, 9, 1), ZABCS_OKAY);
    ASSERT_EQ(Add(12, 80001, 1), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_ApplGroupIdDelete(srvr, 12, 9), ZABCS_OKAY);
    EXPECT_EQ(Get("12", "IDS", agpermsTbl), "0,80001");
    EXPECT_EQ(Get("9|12", "ID_PERMS", agpermsTbl), "<none>");
    // An unlisted id still loses a leftover record.
    ZabPROF_WritePrivateProfileString("9|12", "ID_PERMS", "1", agpermsTbl.c_str());
    EXPECT_EQ(ZabDB_ApplGroupIdDelete(srvr, 12, 9), ZABCS_OKAY);
    EXPECT_EQ(Get("9|12", "ID_PERMS", agpermsTbl), "<none>");
    // Id 0: the whole set.
    ASSERT_EQ(ZabDB_ApplGroupIdDelete(srvr, 12, 0), ZABCS_OKAY);
    EXPECT_EQ(Get("12", "IDS", agpermsTbl), "<none>");
    EXPECT_EQ(Get("80001|12", "ID_PERMS", agpermsTbl), "<none>");
    EXPECT_EQ(Get("0|12", "ID_PERMS", agpermsTbl), "<none>");
    // With IDS present an unlisted id gave ZABCS_OKAY above. Once the key itself is gone the same
    // call fails.
    EXPECT_EQ(ZabDB_ApplGroupIdDelete(srvr, 12, 9), ZABCS_FAILED);  // no IDS

    // Every group: stops at the first group without IDS.
    EXPECT_EQ(ZabDB_ApplGroupIdDelete(srvr, 0, 9), ZABCS_NOT_EXIST);  // no group list
    // Group 2 is listed but never gets a record, so it is the gap in the walk: 1 is cleared, 2
    // fails, and 3 keeps its id. What was done in group 1 is not undone.
    WriteFile(agTbl, "[APPLICATION_GROUPS]\r\nAPPLICATION_GROUPS=1,2,3\r\n");
    ASSERT_EQ(Add(1, 9, 1), ZABCS_OKAY);
    ASSERT_EQ(Add(3, 9, 1), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_ApplGroupIdDelete(srvr, 0, 9), ZABCS_FAILED);
    EXPECT_EQ(Get("1", "IDS", agpermsTbl), "");   // emptied, present
    EXPECT_EQ(Get("3", "IDS", agpermsTbl), "9");  // not reached
}

TEST_F(ApplGroupPerms, UpdateRewritesWithoutTheList) {
    ZabIdApplGroup rec{};
    rec.id_perms = 8;
    ASSERT_EQ(ZabDB_ApplGroupIdUpdate(srvr, 12, 5, &rec), ZABCS_OKAY);
    EXPECT_EQ(Get("5|12", "ID_PERMS", agpermsTbl), "8");
    EXPECT_EQ(Get("5|12", "Q_RESTRICT", agpermsTbl), "");
    // A record made by an update alone has no list entry, so a walk over the group's IDS does not
    // find it.
    EXPECT_EQ(Get("12", "IDS", agpermsTbl), "<none>");
    // The update must refuse a text of 32701 characters and report it to the caller.
    std::string longText(32701, 'x');
    rec.q_restrict = longText.data();
    EXPECT_EQ(ZabDB_ApplGroupIdUpdate(srvr, 12, 5, &rec), ZABCS_FAILED);
}

}  // namespace
