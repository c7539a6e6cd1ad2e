// Folders: add, update, removal, the folder cursor, and the read of a folder with one id's settings,
// up to a whole folder of 10 groups of 32 fields read back as written.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_agtest.h"
#include "keldbcat_folbuild.h"

namespace {

using keldbcat_build::FolderSet;
using keldbcat_test::FreeFolder;
using keldbcat_test::FreeGroup;
using keldbcat_test::WriteFile;

// Stores folders, their field settings, permissions and group maps, then checks them through the
// read calls and as raw table keys. FolderSet supplies a folder with its fields and maps, and a
// test changes those before it passes them on. Sections are named by joined ids: "7|1" is field 1
// of folder 7, "5|7|1" the settings of id 5 for that field, and "1|7" in the map table is folder 1
// with group 7. The steps within a test share the same files, so later checks depend on earlier
// calls.
class Folder : public keldbcat_test::Tables {};

// What a read of the settings gives back for a written field: S defaults as new texts (null when
// they were empty), A and T none, C none; numbers as they were.
void ExpectSameField(const ZabFieldInfo& w, const ZabFieldInfo& r, int i) {
    // The caller runs this for 32 fields, so the index is added to each failure message.
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_STREQ(r.name, w.name);
    EXPECT_STREQ(r.desc, w.desc);
    EXPECT_EQ(r.type, w.type);
    EXPECT_EQ(r.qual, w.qual);
    EXPECT_EQ(r.map_type, w.map_type);
    const ZabFieldIdInfo &ws = w.id_info, &rs = r.id_info;
    EXPECT_EQ(rs.query_order, ws.query_order);
    EXPECT_EQ(rs.dspl_order, ws.dspl_order);
    EXPECT_EQ(rs.sort_order, ws.sort_order);
    EXPECT_EQ(rs.sort_type, ws.sort_type);
    EXPECT_EQ(rs.mask, ws.mask);
    EXPECT_EQ(rs.ops, ws.ops);
    EXPECT_EQ(rs.def_op, ws.def_op);
    // The type of the written field decides which member of def_value and info holds its value, so
    // only that member is compared.
    switch (w.type) {
        case 'S':
            for (int k = 0; k < 2; ++k) {
                // An empty text and a missing one cannot be told apart after a read. The written
                // pointer is read without a check, so a string field passed here needs two
                // non-null defaults.
                if (*ws.def_value[k].str == '\0') {
                    EXPECT_EQ(rs.def_value[k].str, nullptr);
                } else {
                    // This assertion leaves only the helper, so the caller still goes on to the
                    // next field.
                    ASSERT_NE(rs.def_value[k].str, nullptr);
                    EXPECT_STREQ(rs.def_value[k].str, ws.def_value[k].str);
                }
            }
            EXPECT_EQ(rs.info.str.wild, ws.info.str.wild);
            break;
        case 'I':
            EXPECT_EQ(rs.def_value[0].i, ws.def_value[0].i);
            EXPECT_EQ(rs.def_value[1].i, ws.def_value[1].i);
            EXPECT_EQ(rs.info.i.min, ws.info.i.min);
            EXPECT_EQ(rs.info.i.max, ws.info.i.max);
            EXPECT_STREQ(rs.info.i.qual.date.dspl_fmt, ws.info.i.qual.date.dspl_fmt);
            EXPECT_STREQ(rs.info.i.qual.date.def_fmt, ws.info.i.qual.date.def_fmt);
            EXPECT_EQ(rs.info.i.qual.date.def, ws.info.i.qual.date.def);
            EXPECT_EQ(rs.info.i.qual.date.def_i, ws.info.i.qual.date.def_i);
            break;
        case 'N':
            EXPECT_EQ(rs.def_value[0].n, ws.def_value[0].n);
            EXPECT_EQ(rs.def_value[1].n, ws.def_value[1].n);
            EXPECT_EQ(rs.info.n.min, ws.info.n.min);
            EXPECT_EQ(rs.info.n.max, ws.info.n.max);
            break;
        case 'B':
            EXPECT_EQ(rs.def_value[0].b, ws.def_value[0].b);
            EXPECT_EQ(rs.def_value[1].b, ws.def_value[1].b);
            EXPECT_EQ(rs.info.b.min, ws.info.b.min);
            EXPECT_EQ(rs.info.b.max, ws.info.b.max);
            EXPECT_STREQ(rs.info.b.qual.date.dspl_fmt, ws.info.b.qual.date.dspl_fmt);
            EXPECT_EQ(rs.info.b.qual.date.def, ws.info.b.qual.date.def);
            EXPECT_EQ(rs.info.b.qual.date.def_i, ws.info.b.qual.date.def_i);
            break;
        case 'D':
            // Decimal values pass through text in the table, so the comparison allows the tiny
            // rounding difference of EXPECT_DOUBLE_EQ.
            EXPECT_DOUBLE_EQ(rs.def_value[0].d, ws.def_value[0].d);
            EXPECT_DOUBLE_EQ(rs.def_value[1].d, ws.def_value[1].d);
            EXPECT_DOUBLE_EQ(rs.info.d.min, ws.info.d.min);
            EXPECT_DOUBLE_EQ(rs.info.d.max, ws.info.d.max);
            EXPECT_EQ(rs.info.d.right, ws.info.d.right);
            break;
        // The remaining types must come back with both defaults null, whatever was written for
        // them.
        default:
            EXPECT_EQ(rs.def_value[0].str, nullptr);
            EXPECT_EQ(rs.def_value[1].str, nullptr);
            break;
    }
}

TEST_F(Folder, TenGroupsOfThirtyTwoFieldsReadBackAsWritten) {
    // Folder 100 gets 32 fields and ten groups numbered from 200, so the last group is 209.
    FolderSet set(100, 32, 10, 200);
    ASSERT_EQ(set.Store(srvr), ZABCS_OKAY);

    ZabFolder r{};
    ASSERT_EQ(ZabDB_FolderGetInfo(srvr, 100, 0, &r), ZABCS_OKAY);
    EXPECT_EQ(r.fid, 100);
    EXPECT_STREQ(r.name, set.folder.name);
    EXPECT_STREQ(r.desc, set.folder.desc);
    EXPECT_EQ(r.search_type, 2);
    // A wrong count must stop the test here, since the loop below indexes 32 fields.
    ASSERT_EQ(r.flds_num, 32);
    for (int i = 0; i < 32; ++i) ExpectSameField(set.fields[i], r.flds[i], i);
    // The read allocated the field array and its texts, so the record is released before the test
    // goes on.
    FreeFolder(&r);

    ZabIdFolder perm{};
    // Neither 7 nor 80001 has a permission record on this folder, so the public record with id 0
    // applies.
    ASSERT_EQ(ZabDB_FolderIdGetInfo(srvr, 100, "IN (7,80001)", 0, &perm), ZABCS_OKAY);
    EXPECT_EQ(perm.id, 0);
    EXPECT_EQ(perm.id_perms, 0x10);
    EXPECT_EQ(perm.hits, 500);

    // The folder's groups in the order they were added, each with its map and definition.
    std::vector<ZabAgid> agids;
    ZabApplGroup row{};
    // The ids are gathered first and the details read in a second loop, so no other catalog call
    // comes between two steps of the cursor.
    for (ZabCS rc = ZabDB_ApplGroupQuery(srvr, nullptr, 100, &row); rc == ZABCS_OKAY;
         rc = ZabDB_ApplGroupQueryNext(srvr, &row))
        agids.push_back(row.agid);
    ASSERT_EQ(agids.size(), 10u);
    for (int g = 0; g < 10; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_EQ(agids[g], 200 + g);
        // The caller provides the array, and its size must match the count passed to the call.
        std::vector<ZabFolAgFld> map(32);
        ASSERT_EQ(ZabDB_FolderApplGroupFields(srvr, 100, agids[g], 32, map.data()), ZABCS_OKAY);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(map[i].ag_fld, set.maps[g][i].ag_fld) << i;
            EXPECT_EQ(map[i].ag_fld2, set.maps[g][i].ag_fld2) << i;
        }
        ZabApplGroup ag{};
        ASSERT_EQ(ZabDB_ApplGroupGetInfo(srvr, agids[g], &ag), ZABCS_OKAY);
        ASSERT_EQ(ag.flds_num, 32);
        for (int i = 0; i < 32; ++i) {
            EXPECT_STREQ(ag.flds[i].db_name, set.groupFields[g][i].db_name);
            EXPECT_EQ(ag.flds[i].type, set.groupFields[g][i].type);
            // The length in info.str has a meaning only for string fields, so it is skipped for
            // other types.
            if (ag.flds[i].type == 'S') {
                EXPECT_EQ(ag.flds[i].info.str.len, set.groupFields[g][i].info.str.len);
            }
        }
        FreeGroup(&ag);
    }
    // Confirms that the built data really contains the marker, so the map comparison above has
    // covered it.
    EXPECT_EQ(set.maps[0][31].ag_fld, 0xFFFF);  // a folder field the group lacks
}

// An add is refused for a known id and also for a known name under a new id. The 60-character name
// has to be stored at full length for the second refusal and for the later read to match.
TEST_F(Folder, AddUpdateAndTheirRefusals) {
    FolderSet set(7, 3, 0, 0);
    std::string longName(60, 'n');
    std::strcpy(set.folder.name, longName.c_str());
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_EXISTS);
    FolderSet other(3, 1, 0, 0);
    std::strcpy(other.folder.name, longName.c_str());
    EXPECT_EQ(ZabDB_FolderAdd(srvr, &other.folder), ZABCS_EXISTS);
    // The quotes are part of the name and must survive the trip through the profile file, where
    // outer quotes could be taken as delimiters.
    std::strcpy(other.folder.name, "\"Quoted\"");
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &other.folder), ZABCS_OKAY);
    // Folder 7 was added first, so the list is kept ascending.
    EXPECT_EQ(Get("FOLDERS", "FOLDERS", folTbl), "3,7");

    ZabFolder q{};
    // A first text argument starts the walk at folder 3 without filtering. With null there and a
    // text in the next argument, the call moves on to folder 7, and ZabDB_FolderQueryNext then
    // finds the end.
    ASSERT_EQ(ZabDB_FolderQuery(srvr, "anything", nullptr, &q), ZABCS_OKAY);  // not a filter
    EXPECT_EQ(q.fid, 3);
    EXPECT_STREQ(q.name, "\"Quoted\"");
    EXPECT_EQ(q.flds_num, 1);
    ASSERT_EQ(ZabDB_FolderQuery(srvr, nullptr, "group", &q), ZABCS_OKAY);  // continues
    EXPECT_EQ(q.fid, 7);
    EXPECT_STREQ(q.name, longName.c_str());
    EXPECT_EQ(ZabDB_FolderQueryNext(srvr, &q), ZABCS_NOT_EXIST);

    // One change is made in the folder and one in a field, to show that an update rewrites both
    // tables.
    std::strcpy(set.folder.desc, "changed");
    std::strcpy(set.fields[1].name, "Renamed field");
    ASSERT_EQ(ZabDB_FolderUpdate(srvr, &set.folder), ZABCS_OKAY);
    EXPECT_EQ(Get("7", "DESCRIPTION", folTbl), "changed");
    EXPECT_EQ(Get("7|1", "NAME", folfldTbl), "Renamed field");
    FolderSet missing(9, 1, 0, 0);
    EXPECT_EQ(ZabDB_FolderUpdate(srvr, &missing.folder), ZABCS_NOT_EXIST);
}

TEST_F(Folder, ReadNeedsSettingsForEveryField) {
    FolderSet set(7, 3, 0, 0);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_OKAY);
    // Only id 5 gets settings, so a read for id 9 has nothing to combine with the three fields.
    ASSERT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 5), ZABCS_OKAY);
    ZabFolder r{};
    EXPECT_EQ(ZabDB_FolderGetInfo(srvr, 7, 9, &r), ZABCS_FAILED);  // id without settings
    EXPECT_EQ(r.flds, nullptr);
    // One field's settings short of a key: no field array either.
    ZabPROF_WritePrivateProfileString("5|7|2", "DEF_OP", nullptr, folfldusTbl.c_str());
    EXPECT_EQ(ZabDB_FolderGetInfo(srvr, 7, 5, &r), ZABCS_FAILED);
    // Fields 0 and 1 were complete and only field 2 lacked a key. The null shows that a partly
    // filled array is not handed out, so there is nothing to free after a failure.
    EXPECT_EQ(r.flds, nullptr);
    // With the key back the same read succeeds, so the missing key alone caused the failure.
    ZabPROF_WritePrivateProfileString("5|7|2", "DEF_OP", "1", folfldusTbl.c_str());
    ASSERT_EQ(ZabDB_FolderGetInfo(srvr, 7, 5, &r), ZABCS_OKAY);
    FreeFolder(&r);

    FolderSet empty(8, 0, 0, 0);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &empty.folder), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_FolderGetInfo(srvr, 8, 0, &r), ZABCS_FAILED);  // a folder without fields
}

TEST_F(Folder, DeleteRemovesTheFoldersOwnSections) {
    FolderSet set(7, 2, 2, 20);
    // Two fields and two groups, 20 and 21, give the delete several sections to remove in more
    // than one table.
    ASSERT_EQ(set.Store(srvr), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderDelete(srvr, 7), ZABCS_OKAY);
    EXPECT_EQ(Get("FOLDERS", "FOLDERS", folTbl), "");
    EXPECT_EQ(Get("7", "NAME", folTbl), "<none>");
    EXPECT_EQ(Get("7|1", "NAME", folfldTbl), "<none>");
    EXPECT_EQ(Get("7|21", "0", ag2folTbl), "<none>");
    // The permission record outlives the folder, and its 16 is the 0x10 that was stored. A caller
    // that wants it gone has to remove it separately.
    EXPECT_EQ(Get("0|7", "PERMS", folpermsTbl), "16");     // left to their own removal
    EXPECT_EQ(ZabDB_FolderDelete(srvr, 7), ZABCS_FAILED);  // no field count left
    // Before this the list was present but empty, now the key is missing. The delete fails in both
    // states.
    WriteFile(folTbl, "");
    EXPECT_EQ(ZabDB_FolderDelete(srvr, 7), ZABCS_FAILED);  // no folder list
}

// A single field changes its type from step to step while the folder stays the same. Most steps
// write id 5 again, so each check sees the result of the latest call.
TEST_F(Folder, SettingsByType) {
    FolderSet set(7, 1, 0, 0);
    // A reference, so a change made through it is part of the folder record that the next call
    // receives.
    ZabFieldInfo& f = set.fields[0];
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_OKAY);

    // A field without default values: none written on an add, both written empty by an update.
    f.type = 'C';
    ASSERT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 5), ZABCS_OKAY);
    EXPECT_EQ(Get("5|7|0", "DEF_VALUE1", folfldusTbl), "<none>");
    EXPECT_EQ(Get("5|7|0", "QUERY_ORDER", folfldusTbl), "0");
    ASSERT_EQ(ZabDB_FolderIdFldsUpdate(srvr, &set.folder, 5), ZABCS_OKAY);
    EXPECT_EQ(Get("5|7|0", "DEF_VALUE1", folfldusTbl), "");
    EXPECT_EQ(Get("5|7|0", "DEF_VALUE2", folfldusTbl), "");
    // The update in between does not take id 5 off the list, so a second add is still refused.
    EXPECT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 5), ZABCS_EXISTS);  // listed already

    // Decimal limits are stored with six places and read back as numbers.
    f.type = 'D';
    f.id_info.info.d.min = 1.5;
    ASSERT_EQ(ZabDB_FolderIdFldsUpdate(srvr, &set.folder, 5), ZABCS_OKAY);
    EXPECT_EQ(Get("5|7|0", "MIN", folfldusTbl), "1.500000");

    // An existing section refuses an add for another id that has none listed.
    ZabPROF_WritePrivateProfileString("6|7|0", "USR_MASK", "1", folfldusTbl.c_str());
    EXPECT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 6), ZABCS_EXISTS);

    // An unknown type letter fails after the common keys.
    f.type = 'Q';
    EXPECT_EQ(ZabDB_FolderIdFldsUpdate(srvr, &set.folder, 8), ZABCS_FAILED);
    // Keys written before the failure stay in the file: the update does not undo its work for id
    // 8.
    EXPECT_EQ(Get("8|7|0", "DEF_OP", folfldusTbl), "1");

    // A string default that begins and ends with a quote keeps them.
    f.type = 'S';
    // The default is a non-const pointer, so the text sits in a local array that lives through the
    // call.
    char quoted[] = "\"x\"";
    f.id_info.def_value[0].str = quoted;
    // A null default is accepted by the update and stored as an empty value.
    f.id_info.def_value[1].str = nullptr;
    ASSERT_EQ(ZabDB_FolderIdFldsUpdate(srvr, &set.folder, 5), ZABCS_OKAY);
    ZabFolder r{};
    ASSERT_EQ(ZabDB_FolderGetInfo(srvr, 7, 5, &r), ZABCS_OKAY);
    ASSERT_NE(r.flds[0].id_info.def_value[0].str, nullptr);
    EXPECT_STREQ(r.flds[0].id_info.def_value[0].str, "\"x\"");
    EXPECT_EQ(r.flds[0].id_info.def_value[1].str, nullptr);  // written empty: absent
    FreeFolder(&r);
}

TEST_F(Folder, SettingsRemoval) {
    FolderSet set(7, 2, 0, 0);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 5), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderIdFldsAdd(srvr, &set.folder, 9), ZABCS_OKAY);
    // With IDS present, an id that is not in it gives ZABCS_NOT_EXIST. The last call of this test
    // asks for a listed id after the key is gone, and that is a failure.
    EXPECT_EQ(ZabDB_FolderIdFldsDelete(srvr, 7, 4), ZABCS_NOT_EXIST);
    ASSERT_EQ(ZabDB_FolderIdFldsDelete(srvr, 7, 5), ZABCS_OKAY);
    EXPECT_EQ(Get("7", "IDS", folfldusTbl), "9");
    EXPECT_EQ(Get("5|7|1", "USR_MASK", folfldusTbl), "<none>");
    // Id 0 removes the settings of every remaining id, here 9, and the list key with them.
    ASSERT_EQ(ZabDB_FolderIdFldsDelete(srvr, 7, 0), ZABCS_OKAY);
    EXPECT_EQ(Get("7", "IDS", folfldusTbl), "<none>");
    EXPECT_EQ(Get("9|7|0", "USR_MASK", folfldusTbl), "<none>");
    EXPECT_EQ(ZabDB_FolderIdFldsDelete(srvr, 7, 9), ZABCS_FAILED);  // no IDS
}

TEST_F(Folder, Permissions) {
    FolderSet set(7, 1, 0, 0);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &set.folder), ZABCS_OKAY);
    // 0xFFF0 is 65520, but read as a signed 16-bit number it would be -16. The value has the top
    // bit set so that the stored text shows which way it was written.
    set.folder.id_info.id_perms = 0xFFF0;
    ASSERT_EQ(ZabDB_FolderIdAdd(srvr, &set.folder, 80001), ZABCS_OKAY);
    // The same record is used for both ids, so the rights are changed between the calls. 0x30 is
    // stored as 48.
    set.folder.id_info.id_perms = 0x30;
    ASSERT_EQ(ZabDB_FolderIdAdd(srvr, &set.folder, 9), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_FolderIdAdd(srvr, &set.folder, 9), ZABCS_EXISTS);
    EXPECT_EQ(Get("9|7", "PERMS", folpermsTbl), "48");
    EXPECT_EQ(Get("80001|7", "PERMS", folpermsTbl), "65520");  // unsigned

    std::vector<ZabId> ids;
    ZabIdFolder row{};
    // Id 80001 was added before 9, yet the walk returns 9 first, following the ascending list.
    for (ZabCS rc = ZabDB_FolderIdQuery(srvr, 7, &row); rc == ZABCS_OKAY;
         rc = ZabDB_FolderIdQueryNext(srvr, &row))
        ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<ZabId>{9, 80001}));

    // A record without HITS is still valid, and -1 stands for the missing limit. The lookup takes
    // 9 before 80001, as in the order of the given ids.
    ZabPROF_WritePrivateProfileString("9|7", "HITS", nullptr, folpermsTbl.c_str());
    ASSERT_EQ(ZabDB_FolderIdGetInfo(srvr, 7, "IN (9,80001)", 0, &row), ZABCS_OKAY);
    EXPECT_EQ(row.id, 9);
    EXPECT_EQ(row.hits, -1);
    // Id 4 has no record, and this folder has no public record to fall back on.
    EXPECT_EQ(ZabDB_FolderIdGetInfo(srvr, 7, "IN (4)", 0, &row), ZABCS_NOT_EXIST);

    EXPECT_EQ(ZabDB_FolderIdDelete(srvr, 7, 4), ZABCS_NOT_EXIST);
    ASSERT_EQ(ZabDB_FolderIdDelete(srvr, 7, 9), ZABCS_OKAY);
    EXPECT_EQ(Get("9|7", "PERMS", folpermsTbl), "<none>");

    // Removing id 9 from every folder stops at the first folder without IDS.
    FolderSet f3(3, 1, 0, 0), f9(9, 1, 0, 0);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &f3.folder), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderAdd(srvr, &f9.folder), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderIdAdd(srvr, &f9.folder, 9), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_FolderIdDelete(srvr, 0, 9), ZABCS_FAILED);
    EXPECT_EQ(Get("9|9", "PERMS", folpermsTbl), "16");  // not reached
    // Id 0 clears what is left for one folder, so the 80001 record goes as well.
    ASSERT_EQ(ZabDB_FolderIdDelete(srvr, 7, 0), ZABCS_OKAY);
    EXPECT_EQ(Get("80001|7", "PERMS", folpermsTbl), "<none>");
}

// The order of the arguments differs between calls: adding, updating and deleting take the group
// before the folder, while reading the map takes the folder first. Sections of the map table also
// start with the folder, as in "1|7".
TEST_F(Folder, GroupMaps) {
    // Each pair is stored under its index as two decimal numbers, so the first becomes key "0"
    // with "65535,0".
    ZabFolAgFld pairs[2] = {{0xFFFF, 0}, {3, 4}};
    ASSERT_EQ(ZabDB_FolderApplGroupAdd(srvr, 7, 1, 0, pairs, 2), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_FolderApplGroupAdd(srvr, 3, 1, 0, pairs, 2), ZABCS_OKAY);
    EXPECT_EQ(Get("1", "APPLICATION_GROUPS", folTbl), "7,3");  // the order of adding
    EXPECT_EQ(Get("1|7", "0", ag2folTbl), "65535,0");
    // A group is listed once.
    EXPECT_EQ(ZabDB_FolderApplGroupAdd(srvr, 7, 1, 0, pairs, 2), ZABCS_EXISTS);
    EXPECT_EQ(Get("1", "APPLICATION_GROUPS", folTbl), "7,3");
    // An application of a group records nothing.
    EXPECT_EQ(ZabDB_FolderApplGroupAdd(srvr, 8, 1, 55, pairs, 2), ZABCS_OKAY);
    EXPECT_EQ(Get("1|8", "0", ag2folTbl), "<none>");

    ZabFolAgFld back[2] = {};
    ASSERT_EQ(ZabDB_FolderApplGroupFields(srvr, 1, 7, 2, back), ZABCS_OKAY);
    EXPECT_EQ(back[0].ag_fld, 0xFFFF);
    EXPECT_EQ(back[1].ag_fld, 3);
    EXPECT_EQ(back[1].ag_fld2, 4);
    ZabFolAgFld three[3] = {};
    // Two pairs were stored under keys "0" and "1", so a request for three fails and does not
    // return a shorter map.
    EXPECT_EQ(ZabDB_FolderApplGroupFields(srvr, 1, 7, 3, three), ZABCS_FAILED);  // no key "2"

    ZabFolAgFld swapped[2] = {{1, 1}, {2, 2}};
    // The update replaces the map and moves the group to the end of the folder's list, from "7,3"
    // to "3,7", as a removal followed by an add would do.
    ASSERT_EQ(ZabDB_FolderApplGroupUpdate(srvr, 7, 1, swapped, 2), ZABCS_OKAY);
    EXPECT_EQ(Get("1", "APPLICATION_GROUPS", folTbl), "3,7");
    EXPECT_EQ(Get("1|7", "0", ag2folTbl), "1,1");

    ASSERT_EQ(ZabDB_FolderApplGroupDelete(srvr, 3, 1, 0), ZABCS_OKAY);
    EXPECT_EQ(Get("1", "APPLICATION_GROUPS", folTbl), "7");
    EXPECT_EQ(Get("1|3", "0", ag2folTbl), "<none>");
    EXPECT_EQ(ZabDB_FolderApplGroupDelete(srvr, 3, 2, 0), ZABCS_NOT_EXIST);  // folder without groups
    // Zero for the folder stands for every listed folder, but then a group must be named.
    EXPECT_EQ(ZabDB_FolderApplGroupDelete(srvr, 0, 0, 0), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_FolderApplGroupDelete(srvr, 7, 0, 0), ZABCS_NOT_EXIST);  // no folder list
    // The folder list is written by hand because the maps above were added without ever adding a
    // folder.
    WriteFile(folTbl, "[FOLDERS]\r\nFOLDERS=1\r\n[1]\r\nAPPLICATION_GROUPS=7\r\n");
    ASSERT_EQ(ZabDB_FolderApplGroupDelete(srvr, 7, 0, 0), ZABCS_OKAY);
    // The key stays behind empty after its last group is taken out.
    EXPECT_EQ(Get("1", "APPLICATION_GROUPS", folTbl), "");
}

TEST_F(Folder, ApplicationsOfAFoldersGroup) {
    // The list is deliberately out of numeric order, to show that the walk returns 40 before 12 as
    // stored.
    WriteFile(folagappTbl, "[1|7]\r\nAPPLICATIONS=40,12\r\n");
    std::vector<ZabAid> aids;
    ZabAid aid = 0;
    // The first call already delivers an id, so the loop stores it before asking for the next one.
    ZabCS rc = ZabDB_FolderApplQuery(srvr, 1, 7, &aid);
    for (; rc == ZABCS_OKAY; rc = ZabDB_FolderApplQueryNext(srvr, &aid)) aids.push_back(aid);
    EXPECT_EQ(rc, ZABCS_NOT_EXIST);
    EXPECT_EQ(aids, (std::vector<ZabAid>{40, 12}));
    // Group 8 has no section in this table, which gives the same code as the end of a list.
    EXPECT_EQ(ZabDB_FolderApplQuery(srvr, 1, 8, &aid), ZABCS_NOT_EXIST);
}

}  // namespace
