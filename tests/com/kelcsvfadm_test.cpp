// Folder administration: the permission entries of a folder fetched once from a local archive, the
// view of one entry's id, the rights map, and exports refused before any request; the copies
// themselves are covered with the application groups (kelcsvag_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "kelcsreq.h"
#include "kelcsvadm_testutil.h"

namespace {

class CsvFolderAdmin : public kel_adm::LocalArchive {
  protected:
    // A folder "Ledger" with one field and entries for UADM (own field settings) and group 80003.
    void Build(CsvServer* h) {
        ZabServer* s = &CsServerOf(h)->Server;
        ZabFolder fol{};
        ZabFieldInfo ff{};
        std::strcpy(fol.name, "Ledger");
        std::strcpy(ff.name, "Account");
        ff.type = 'S';
        ff.id_info.ops = 0x1;
        ff.id_info.def_op = 0x1;
        ff.id_info.query_order = 1;
        fol.flds_num = 1;
        fol.flds = &ff;
        fol.id_info.id_perms = 0x0001;
        ASSERT_EQ(ZabCS_FolderAdd(s, &fol), ZABCS_OKAY);
        ff.id_info.query_order = 7;
        fol.id_info = {2, 0x0012, 25};
        ASSERT_EQ(ZabCS_FolderIdAdd(s, &fol, 2), ZABCS_OKAY);
        fol.id_info = {80003, 0x0004, 5};
        ASSERT_EQ(ZabCS_FolderIdAdd(s, &fol, 80003), ZABCS_OKAY);
    }
    static CsvFolder* Open(CsvServer* h) {
        EXPECT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
        _CommonServerInternalServer* s = CsServerOf(h);
        _CommonServerInternalFolder* f = s->pFolderFirst;
        if (f == nullptr) return nullptr;
        EXPECT_EQ(
            ZabCS_FolderGetInfo(&s->Server, f->pZabFolderOrig->fid, s->Server.sec_id->ids, &f->pZabFolder),
            ZABCS_OKAY);
        f->pCsvFolder = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
        f->pCsvFolder->Reserved = f;
        return f->pCsvFolder;
    }
    static CsvFolderPerms* Entry(CsvFolder* f, long id) {
        for (CsvFolderPerms* p = CsvGetFirstFolderPerms(f); p != nullptr; p = CsvGetNextFolderPerms(p))
            if (p->Id == id) return p;
        return nullptr;
    }
};

TEST_F(CsvFolderAdmin, EntriesFetchedOnceWithTheirRightsAndViews) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    Build(h);
    CsvFolder* f = Open(h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CsvGetFirstFolderPerms(f), nullptr);
    ASSERT_EQ(CsvFolderPermsQuery(h, f).RC, CSV_RC_OKAY);
    CsvFolderPerms* uadm = Entry(f, 2);
    CsvFolderPerms* grp = Entry(f, 80003);
    ASSERT_NE(uadm, nullptr);
    ASSERT_NE(grp, nullptr);
    EXPECT_EQ(CsvGetFolderPermsIdPerms(uadm), 0x0016);  // 0x0012: 0x0002 reads as 0x0006
    EXPECT_EQ(CsvGetFolderPermsIdPerms(grp), 0x0006);
    EXPECT_EQ(CsvGetFolderPermsIdHits(uadm), 25);
    EXPECT_TRUE(CsvIdHasFolderFields(uadm));
    EXPECT_FALSE(CsvIdHasFolderFields(grp));
    // Fetched once: a second query asks nothing and keeps the entries.
    int n = 0;
    for (CsvFolderPerms* p = CsvGetFirstFolderPerms(f); p != nullptr; p = CsvGetNextFolderPerms(p)) ++n;
    ASSERT_EQ(CsvFolderPermsQuery(h, f).RC, CSV_RC_OKAY);
    int again = 0;
    for (CsvFolderPerms* p = CsvGetFirstFolderPerms(f); p != nullptr; p = CsvGetNextFolderPerms(p)) ++again;
    EXPECT_EQ(again, n);
    // The entry's own view: read through the entry once fetched; a second fetch replaces it.
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, uadm, 0), 0);
    ASSERT_EQ(CsvGetIdFolderFields(h, f, uadm).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, uadm, 0), 7);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, nullptr, 0), 1);
    ASSERT_EQ(CsvGetIdFolderFields(h, f, uadm).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, uadm, 0), 7);
    CsvFolderPermsFree(f);
    EXPECT_EQ(CsvGetFirstFolderPerms(f), nullptr);
    ASSERT_EQ(CsvFolderPermsQuery(h, f).RC, CSV_RC_OKAY);  // fetched again
    EXPECT_NE(Entry(f, 2), nullptr);
    // Outside the group count: nothing.
    EXPECT_EQ(CsvGetNumApplGroupsInFolder(f), 0);
    EXPECT_EQ(CsvGetApplGroupNameFromFolder(f, 0), nullptr);
    CsvLogoff(h, FALSE);  // releases the entries and their views
}

TEST_F(CsvFolderAdmin, ExportWithoutTheNamedUserOrGroupIsRefused) {
    CsvServer* h = Logon("ADMIN");
    ASSERT_NE(h, nullptr);
    ZabFieldInfo fld{};
    ZabFolder def{};
    std::strcpy(def.name, "Ledger");
    def.flds = &fld;
    def.flds_num = 1;
    _CommonServerInternalFolder node{};
    node.pZabFolder = &def;
    CsvFolder folder{};
    folder.Reserved = &node;
    struct Case {
        ZabId id;
        bool with_user, with_group;
    } cases[] = {{79999, false, true}, {80000, true, false}, {1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ZabIdFolder row{c.id, 0x0001, 10};
        _CommonServerInternalFolderPerms e{};
        e.aCsvFolderPerms.Id = c.id;
        e.aCsvFolderPerms.Reserved = &e;
        e.pId_Info = &row;
        CsvUser user{};  // a handle without a record
        CsvGroup group{};
        e.aCsvFolderPerms.pCsvUser = c.with_user ? &user : nullptr;
        e.aCsvFolderPerms.pCsvGroup = c.with_group ? &group : nullptr;
        const CsvRtn r = CsvFolderPermsExport(h, &folder, &e.aCsvFolderPerms);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
        EXPECT_EQ(r.Msg.ID, CSV_MSG_VALUE_NOT_SPECIFIED);
        EXPECT_EQ(row.id, c.id);  // the entry reads the same afterwards
        EXPECT_EQ(e.aCsvFolderPerms.Id, c.id);
    }
    EXPECT_EQ(CsvFolderPermsQuery(h, nullptr).RC, CSV_RC_MISC_ERROR);
    CsvLogoff(h, FALSE);
}

}  // namespace
