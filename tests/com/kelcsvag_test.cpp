// Application groups and folders copied between two local archives through the client services:
// a folder with its permission entries and field map, two application groups with their
// applications, permission entries and per-user view entries, compared field by field; a user
// without administrator rights is refused and leaves nothing. Then the readers' letter maps and
// indexes outside their counts, on records built by the test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kelcsreq.h"
#include "kelcsvadm_testutil.h"
#include "kelcsvag_testutil.h"

namespace {

using namespace kel_agcopy;

// The fixture writes its source data through the ZabCS calls, while the tests read and copy it
// through the Csv calls. What the client shows is therefore checked against rows the client
// services did not write themselves.
class CsvApplGroups : public kel_adm::LocalArchive {
  protected:
    // The ZabCS calls take the inner server record, not the client handle; this is the way from
    // one to the other.
    static ZabServer* Srv(CsvServer* h) { return &CsServerOf(h)->Server; }

    // Builds on the archive of h: storage set, two groups of two applications each, their
    // permission and view entries, and a folder over both groups with two permission entries.
    void Build(CsvServer* h) {
        ZabServer* s = Srv(h);
        ZabStorageSet set{};
        std::strcpy(set.name, "Main");
        ASSERT_EQ(ZabCS_StorageSetAdd(s, &set), ZABCS_OKAY);
        // The id comes back in the structure passed to the add. The groups below are placed on
        // this set, so it has to exist first.
        sid_ = set.sid;
        ZabFolder fol{};
        ZabFieldInfo ff{};
        std::strcpy(fol.name, "Accounts");
        std::strcpy(fol.desc, "Customer accounts");
        fol.search_type = 1;
        std::strcpy(ff.name, "Account");
        ff.type = 'S';
        ff.id_info.ops = 0x1 | 0x100;
        // The default operator is one of the bits allowed in ops just above.
        ff.id_info.def_op = 0x1;
        ff.id_info.info.str.wild = 'B';
        fol.flds_num = 1;
        fol.flds = &ff;
        fol.id_info.id_perms = 0x0001;
        for (int k = 0; k < 2; ++k) {
            ZabApplGroup ag{};
            ZabFieldFixedInfo fld{};
            std::snprintf(ag.name, sizeof ag.name, "Group%d", k);
            std::snprintf(ag.desc, sizeof ag.desc, "Group number %d", k);
            ag.db_seg = 'M';
            ag.ann_type = 'Y';
            ag.exp_type = 'L';
            ag.type = 1;
            // The value differs by group, 1000 for Group0 and 1001 for Group1, so a copy that
            // mixed the two up would show in the compared texts.
            ag.seg_rows = 1000 + k;
            ag.obj_size = 4096;
            std::strcpy(fld.db_name, "acct");
            fld.type = 'S';
            fld.info.str.type = 'F';
            fld.info.str.len = 10;
            fld.info.str.s_case = 'U';
            std::strcpy(fld.q_leading, "0");
            ag.flds_num = 1;
            // The group points at a field on the stack of this pass, so the add has to happen
            // before the pass ends.
            ag.flds = &fld;
            ag.id_info.id_perms = 0x0001;
            ag.id_info.doc_perms = 0x0001;
            // ag starts zeroed and its agid is used only after this call, which fills it in for
            // the applications, entries and folder mapping below.
            ASSERT_EQ(ZabCS_ApplGroupAdd(s, &ag, sid_), ZABCS_OKAY);
            for (int a = 0; a < 2; ++a) {
                ZabAppl appl{};
                std::snprintf(appl.name, sizeof appl.name, "Appl%d%d", k, a);
                std::snprintf(appl.desc, sizeof appl.desc, "Application %d of %d", a, k);
                // 'R' is a stored letter that the reader shows as 'P' (see LetterMaps), so the
                // second application checks that a translated type survives the copy.
                appl.doc_type = a == 0 ? 'L' : 'R';
                appl.doc_comp_type = 'O';
                appl.res_comp_type = 'N';
                appl.idx_type = 'A';
                std::string fixed = "[@_FIXED_@]\nLRECL=" + std::to_string(80 + a) + "\n";
                appl.fixed_view = fixed.data();
                ASSERT_EQ(ZabCS_ApplAdd(s, ag.agid, &appl), ZABCS_OKAY);
                // The text carries the application number, which ties a view to its application:
                // VIEWS=Mine0 belongs to the first, VIEWS=Mine1 to the second.
                std::string view = "[@_VIEWS_@]\nVIEWS=Mine" + std::to_string(a) + "\n";
                ZabIdAppl own{2, view.data()};
                ASSERT_EQ(ZabCS_ApplIdAdd(s, ag.agid, appl.aid, &own, 2), ZABCS_OKAY);
            }
            char restrict_text[] = "acct LIKE 'A%'";
            // User 2 appears in the snapshot as UADM=6,17,1 followed by the restriction: the
            // reader widens 0x0004 to 6, 0x0011 is 17 in decimal, and 0x0001 stays 1.
            ZabIdApplGroup reader{2, 0x0004, 0x0011, 0x0001, restrict_text};
            ASSERT_EQ(ZabCS_ApplGroupIdAdd(s, ag.agid, &reader, 2), ZABCS_OKAY);
            // Ids above 79999 are groups, so this entry takes the group path of the copy. It has
            // no restriction text, which the snapshot writes as "-".
            ZabIdApplGroup grp{80001, 0x0001, 0x0001, 0x0001, nullptr};
            ASSERT_EQ(ZabCS_ApplGroupIdAdd(s, ag.agid, &grp, 80001), ZABCS_OKAY);
            // The folder is added in the first pass only; both passes then use its fid to map
            // their group into it.
            if (k == 0) {
                ASSERT_EQ(ZabCS_FolderAdd(s, &fol), ZABCS_OKAY);
            }
            ZabFolAgFld map{0, 0xFFFF};
            ASSERT_EQ(ZabCS_FolderApplGroupAdd(s, fol.fid, ag.agid, 0, 1, &map), ZABCS_OKAY);
        }
        // The same folder structure carries one permission entry at a time in id_info, so it is
        // overwritten before each add. The last values, 50 and 10, differ so that the entries
        // cannot be confused.
        fol.id_info = {2, 0x0004, 50};
        ASSERT_EQ(ZabCS_FolderIdAdd(s, &fol, 2), ZABCS_OKAY);
        fol.id_info = {80002, 0x0001, 10};
        ASSERT_EQ(ZabCS_FolderIdAdd(s, &fol, 80002), ZABCS_OKAY);
    }

    CsvSid sid_ = 0;
};

// Builds the source, copies it with CopyGroupsAndFolder, then turns both servers into texts and
// compares them. Ids are written as names in those texts, so the two archives may number their
// users and groups differently.
TEST_F(CsvApplGroups, AdministratorCopiesFolderAndGroupsToAnEmptyArchive) {
    CsvServer* src = Logon("ADMIN");
    ASSERT_NE(src, nullptr);
    Build(src);
    const std::string second = SecondArchive();
    CsvServer* dst = Logon("ADMIN", second);
    ASSERT_NE(dst, nullptr);
    for (CsvServer* h : {src, dst}) {
        ASSERT_EQ(CsvRetrieveUsers(h).RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvRetrieveGroups(h).RC, CSV_RC_OKAY);
    }
    // The copy does not create storage sets. The target needs its own, and it is the target's sid
    // that the group export receives.
    ZabStorageSet set{};
    std::strcpy(set.name, "Main");
    ASSERT_EQ(ZabCS_StorageSetAdd(Srv(dst), &set), ZABCS_OKAY);
    std::vector<std::string> names;
    CopyGroupsAndFolder(src, dst, set.sid, "Accounts", &names);
    // Compared field by field, as a fresh session of each server sees them.
    CsvLogoff(dst, FALSE);
    // A new session starts without the lists and records the copy left in the old one, so the
    // snapshot shows what the archive stored.
    dst = Logon("ADMIN", second);
    ASSERT_NE(dst, nullptr);
    std::vector<std::string> seen[2];
    int side = 0;
    // The order in the braces decides the slots: seen[0] is the source, seen[1] the target.
    for (CsvServer* h : {src, dst}) seen[side++] = Snapshot(h, names, "Accounts");
    // Two groups and the folder make three texts. The check also protects the seen[0][0] accesses
    // below.
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    // Equal texts could both lack the entries, so one permission entry and one view entry are
    // looked for by their known content.
    EXPECT_NE(seen[0][0].find("|P:UADM=6,17,1,acct LIKE 'A%'"), std::string::npos) << seen[0][0];
    EXPECT_NE(seen[0][0].find(":V:UADM=[@_VIEWS_@]\nVIEWS=Mine1\n"), std::string::npos) << seen[0][0];
    CsvLogoff(dst, FALSE);
    CsvLogoff(src, FALSE);
}

TEST_F(CsvApplGroups, UserWithoutAdministratorRightsIsRefusedAndLeavesNothing) {
    CsvServer* src = Logon("ADMIN");
    ASSERT_NE(src, nullptr);
    Build(src);
    // Fills the source list, from which the refused export below takes its first group.
    ASSERT_EQ(CsvRetrieveApplGroups(src).RC, CSV_RC_OKAY);
    const std::string second = SecondArchive();
    CsvServer* plain = Logon("PLAIN", second);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CsvApplGroupExport(plain, CsvGetFirstApplGroup(src), 1).RC, CSV_RC_NO_PERMISSION);
    // A refused export must not leave a record in the client's list either.
    EXPECT_EQ(CsvGetNumApplGroups(plain), 0);
    CsvFolder* from = Open(src, "Accounts");
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(CsvFolderExport(plain, from).RC, CSV_RC_NO_PERMISSION);
    CsvLogoff(plain, FALSE);
    // The archive is inspected as administrator, because an empty list seen by PLAIN could merely
    // mean that PLAIN may not see the groups.
    CsvServer* dst = Logon("ADMIN", second);
    ASSERT_EQ(CsvRetrieveApplGroups(dst).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumApplGroups(dst), 0);
    ASSERT_EQ(CsvFolderQuery(dst).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsServerOf(dst)->NumFolders, 0);
    CsvLogoff(dst, FALSE);
    CsvLogoff(src, FALSE);
}

// Follows the length of the client's group list through fetching, fetching by name, deleting and
// destroying.
TEST_F(CsvApplGroups, FetchedOnceAndOneByName) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    Build(h);
    ASSERT_EQ(CsvRetrieveApplGroups(h).RC, CSV_RC_OKAY);
    // The second call must succeed without appending the groups again, so the count stays 2.
    ASSERT_EQ(CsvRetrieveApplGroups(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumApplGroups(h), 2);
    ASSERT_EQ(CsvRetrieveOneApplGroup(h, const_cast<char*>("Group1")).RC, CSV_RC_OKAY);
    // A fetch by name appends a record even when the list already has that group, so 2 becomes 3
    // and the new one is last.
    EXPECT_EQ(CsvGetNumApplGroups(h), 3);
    EXPECT_STREQ(CsvGetApplGroupName(CsvGetLastApplGroup(h)), "Group1");
    // A name of 61 characters is refused, and the list keeps its 3 records.
    const std::string longname(61, 'G');
    const CsvRtn r = CsvRetrieveOneApplGroup(h, const_cast<char*>(longname.c_str()));
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(CsvGetNumApplGroups(h), 3);
    CsvDeleteApplGroup(h, CsvGetLastApplGroup(h));
    EXPECT_EQ(CsvGetNumApplGroups(h), 2);
    // Destroying the list also lets the next retrieval fetch again. It finds 2 groups, which shows
    // that the delete above removed a list record and not a group of the archive.
    CsvDestroyApplGroupsList(h);
    EXPECT_EQ(CsvGetFirstApplGroup(h), nullptr);
    ASSERT_EQ(CsvRetrieveApplGroups(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumApplGroups(h), 2);
    CsvLogoff(h, FALSE);
}

// ======== Readers on records built by the test ========

class CsvApplGroupReaders : public ::testing::Test {
  protected:
    // Links the records by hand, so no server is needed: the handle's Reserved leads to rec_,
    // which leads to the row and to the per-application records. Both application counts must
    // agree with the arrays of two.
    void SetUp() override {
        rec_.pZabApplGroup = &row_;
        rec_.aCsvApplGroup.Reserved = &rec_;
        rec_.pAppls = appl_recs_;
        rec_.NumAppls = 2;
        row_.appls = appls_;
        row_.appl_num = 2;
        row_.flds = flds_;
        row_.flds_num = 1;
        h_ = &rec_.aCsvApplGroup;
    }
    ZabApplGroup row_{};
    ZabAppl appls_[2]{};
    ZabFieldFixedInfo flds_[1]{};
    _CommonServerInternalAppl appl_recs_[2]{};
    _CommonServerInternalApplGroup rec_{};
    CsvApplGroup* h_ = nullptr;
};

TEST_F(CsvApplGroupReaders, LetterMaps) {
    // Pairs of stored letter and letter shown. Most pass through, but J, P, R and X become F, X, P
    // and C, and an unknown letter or 0 gives 0.
    const std::pair<unsigned char, unsigned char> docs[] = {
        {'A', 'A'}, {'B', 'B'}, {'E', 'E'}, {'G', 'G'}, {'J', 'F'}, {'L', 'L'},
        {'M', 'M'}, {'N', 'N'}, {'O', 'O'}, {'P', 'X'}, {'R', 'P'}, {'S', 'S'},
        {'T', 'T'}, {'U', 'U'}, {'X', 'C'}, {'Q', 0},   {0, 0}};
    for (auto [stored, shown] : docs) {
        appls_[0].doc_type = stored;
        EXPECT_EQ(CsvGetApplDocType(h_, 0), shown) << stored;
    }
    // Here an unknown letter falls back to 'S' instead of 0; for the annotation type below the
    // fallback is 'U'.
    const std::pair<unsigned char, unsigned char> segs[] = {{'M', 'M'}, {'S', 'S'}, {' ', 'S'}, {'Q', 'S'}};
    for (auto [stored, shown] : segs) {
        row_.db_seg = stored;
        EXPECT_EQ(CsvGetApplGroupDBSeg(h_), shown);
    }
    const std::pair<unsigned char, unsigned char> anns[] = {{'N', 'N'}, {'Y', 'Y'}, {' ', 'U'}, {'Z', 'U'}};
    for (auto [stored, shown] : anns) {
        row_.ann_type = stored;
        EXPECT_EQ(CsvGetApplGroupAnnType(h_), shown);
    }
    // Either of the bits 0x2 and 0x4 is shown as both, 0x6. A bit above the low four is dropped,
    // so 0x10 gives 0.
    const std::pair<unsigned, unsigned> ids[] = {{0x1, 0x1}, {0x2, 0x6}, {0x4, 0x6},
                                                 {0x8, 0x8}, {0x10, 0},  {0xF, 0xF}};
    for (auto [stored, shown] : ids) {
        row_.id_info.id_perms = static_cast<ZabApplGroupIdPerms>(stored);
        EXPECT_EQ(CsvGetApplGroupIdPerms(h_), shown) << stored;
    }
    row_.exp_type = 'Q';
    EXPECT_EQ(CsvGetApplGroupExpType(h_), 0);
    row_.exp_type = 'S';
    EXPECT_EQ(CsvGetApplGroupExpType(h_), 'S');
    // The top bit is cut off: 0xFF reads as 0x7F.
    row_.type = 0xFF;
    EXPECT_EQ(CsvGetApplGroupType(h_), 0x7F);
    // Uses the second application, so a reader that ignored its index would return the zeros of
    // the first.
    appls_[1].doc_comp_type = 'Z';
    appls_[1].res_comp_type = 'Q';
    appls_[1].idx_type = '4';
    EXPECT_EQ(CsvGetApplDocCompType(h_, 1), 'Z');
    EXPECT_EQ(CsvGetApplResCompType(h_, 1), 0);
    EXPECT_EQ(CsvGetApplIndexerType(h_, 1), '4');
    flds_[0].info.str.s_case = 'L';
    flds_[0].info.str.type = 'X';
    // Only the low nine bits of the mask are shown, hence 0x1FF.
    flds_[0].mask = 0xFFFF;
    EXPECT_EQ(CsvGetApplGrpFieldCase(h_, 0), 'L');
    EXPECT_EQ(CsvGetApplGrpFieldStringType(h_, 0), 0);
    EXPECT_EQ(CsvGetApplGrpFieldMask(h_, 0), 0x1FF);
}

TEST_F(CsvApplGroupReaders, IndexesOutsideTheirCounts) {
    char in0[] = "E", ex0[] = "East";
    // One alias pair, so alias index 0 is the last valid one, just as 1 is for the two
    // applications.
    ZabField internal[1], external[1];
    internal[0].str = in0;
    external[0].str = ex0;
    flds_[0].internal = internal;
    flds_[0].external = external;
    flds_[0].alias_num = 1;
    std::strcpy(appls_[1].name, "Second");
    EXPECT_STREQ(CsvGetApplGrpFieldAliasInternal(h_, 0, 0), "E");
    EXPECT_STREQ(CsvGetApplGrpFieldAliasExternal(h_, 0, 0), "East");
    EXPECT_STREQ(CsvGetApplName(h_, 1), "Second");
    // Tries the first index past the end and a negative one; CsvNum is signed, so both directions
    // need the check.
    for (CsvNum n : {CsvNum{2}, CsvNum{-1}}) {
        EXPECT_EQ(CsvGetApplName(h_, n), nullptr);  // equal to the count: outside
        EXPECT_EQ(CsvGetApplDesc(h_, n), nullptr);
        EXPECT_EQ(CsvGetApplAlias(h_, n), nullptr);
        EXPECT_EQ(CsvGetApplFixedView(h_, n), nullptr);
        EXPECT_EQ(CsvGetApplDocType(h_, n), 0);
        EXPECT_EQ(CsvGetApplPID(h_, n), 0);
        EXPECT_EQ(CsvGetFirstApplIds(h_, n), nullptr);
        CsvSetApplPID(h_, n, 5);  // ignored
        CsvApplIdsFree(h_, n);    // nothing to do
    }
    for (CsvNum f : {CsvNum{1}, CsvNum{-1}}) {
        EXPECT_EQ(CsvGetApplGrpFieldName(h_, f), nullptr);
        EXPECT_EQ(CsvGetApplGrpFieldAliasNum(h_, f), 0);
        EXPECT_EQ(CsvGetApplGrpFieldAliasInternal(h_, f, 0), nullptr);
    }
    // The field is valid here and the alias index is not, so the alias bound is tested on its own.
    EXPECT_EQ(CsvGetApplGrpFieldAliasInternal(h_, 0, 1), nullptr);
    EXPECT_EQ(CsvGetApplGrpFieldAliasExternal(h_, 0, -1), nullptr);
    CsvSetApplPID(h_, 1, 42);
    EXPECT_EQ(appl_recs_[1].pid, 42);
    EXPECT_EQ(appls_[1].pid, 0);  // the row is not changed
}

// The predicates need no session: they reach the definition through the folder's Reserved node.
// Group "Empty" has a null application array and a count of 0.
TEST_F(CsvApplGroupReaders, FolderPredicates) {
    ZabApplGroup groups[2]{};
    std::strcpy(groups[0].name, "Empty");
    std::strcpy(groups[1].name, "Full");
    ZabAppl appls[1]{};
    std::strcpy(appls[0].name, "Letters");
    groups[1].appls = appls;
    groups[1].appl_num = 1;
    ZabFolder def{};
    def.appl_grps = groups;
    def.appl_grp_num = 2;
    _CommonServerInternalFolder node{};
    node.pZabFolder = &def;
    CsvFolder folder{};
    folder.Reserved = &node;
    struct Case {
        const char *group, *appl;
        CsvBool group_ok, appl_ok;
    } cases[] = {{"Full", "Letters", TRUE, TRUE},
                 {"Full", "letters", TRUE, FALSE},   // exact names
                 {"Empty", "Letters", TRUE, FALSE},  // in the folder, without applications
                 {"None", "Letters", FALSE, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.appl);
        EXPECT_EQ(CsvApplGrpIsValidForFolder(&folder, const_cast<char*>(c.group)), c.group_ok);
        EXPECT_EQ(
            CsvApplIsValidForApplGrpInFolder(&folder, const_cast<char*>(c.group), const_cast<char*>(c.appl)),
            c.appl_ok);
    }
}

}  // namespace
