// Note changes with the rights to make them, on a copy of the sample archive whose administrator
// is granted the note delete and update rights on the line-data group, local and through the
// archive server program on 127.0.0.1: a deleted note is marked and gone for others, and an update
// of a note another session deleted fails and leaves the record as it was (the local database
// takes no note updates at all, so every update here is one the server refuses).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelcsv_sample_testutil.h"

namespace {

using kelsample_test::Sample;

// The administrator's own row of the line-data group, with every note right.
ZabCS GrantNoteRights() {
    kelsample_test::Session ses;
    kelsample_test::LocalSession(&ses);
    ZabCS rc = ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD);
    if (rc != ZABCS_OKAY) return rc;
    kelsample_test::Group g;
    if ((rc = kelsample_test::OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g)) != ZABCS_OKAY)
        return rc;
    ZabIdApplGroup row{};
    row.id = ses.s.sec_id->uid;
    row.id_perms = 0x0001;
    row.doc_perms = 0x0011;
    row.annot_perms = 0x000F;  // view, add, delete, update
    rc = ZabCS_ApplGroupIdAdd(&ses.s, g.ag->agid, &row, row.id);
    if (rc == ZABCS_EXISTS) rc = ZabCS_ApplGroupIdUpdate(&ses.s, g.ag->agid, &row, row.id);
    return rc;
}

class NoteRights : public ::testing::TestWithParam<char> {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_EQ(GrantNoteRights(), ZABCS_OKAY);
        ASSERT_NE(getcwd(sOldCwd, sizeof sOldCwd), nullptr);
        ASSERT_EQ(chdir(Sample::Get().Info().dir), 0);
        ASSERT_GT(kelcsv_test::SampleDaemon().port(), 0);
    }
    static void TearDownTestSuite() { ASSERT_EQ(chdir(sOldCwd), 0); }
    static inline char sOldCwd[4096];
    void SetUp() override {
        CsvInitInfo i = kelcsv_test::ClientInfo();
        i.SupportNotes = 1;
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    CsvServer* On() { return kelcsv_test::SampleLogon(GetParam()); }
    // The notes of the sample's note account, fetched.
    static CsvDoc* Open(CsvServer* h, CsvFolder** pf) {
        CsvRtn r = CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), pf);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        if (*pf == nullptr) return nullptr;
        r = CsvSearchFolderWithSQL(h, *pf, const_cast<char*>("account = '" KELSAMPLE_NOTE_ACCOUNT "'"),
                                   const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(KELSAMPLE_AG_LINE), FALSE, nullptr, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        CsvHit* hit = CsvGetFirstHit(h, *pf);
        if (hit == nullptr) return nullptr;
        CsvDoc* d = nullptr;
        r = CsvOpenDoc(h, *pf, hit, &d, TRUE, FALSE, nullptr, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        if (d != nullptr) {
            // The hit's note mark is not refreshed by another session's add: ask the server.
            static_cast<_CommonServerInternalDoc*>(d->Reserved)->DocHandle.annot = 'U';
            EXPECT_EQ(CsvRetrieveNotes(d).RC, CSV_RC_OKAY);
        }
        return d;
    }
    static CsvNote* Find(CsvDoc* d, const std::string& text) {
        for (CsvNote* n = CsvGetFirstNote(d); n != nullptr; n = CsvGetNextNote(n))
            if (text == n->pText && !n->Deleted) return n;
        return nullptr;
    }
};

TEST_P(NoteRights, DeleteAndUpdateWithTheRight) {
    const std::string road(1, static_cast<char>(GetParam()));
    CsvServer* a = On();
    CsvServer* b = On();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    CsvFolder* fa = nullptr;
    CsvFolder* fb = nullptr;
    CsvDoc* da = Open(a, &fa);
    ASSERT_NE(da, nullptr);
    ASSERT_TRUE(CsvPermToUpdateNotes(da));
    ASSERT_EQ(CsvAddNote(da, TRUE, TRUE, 1, 5, 6, 'R', const_cast<char*>(("kept " + road).c_str())).RC,
              CSV_RC_OKAY);
    ASSERT_EQ(CsvAddNote(da, TRUE, TRUE, 1, 7, 8, 'R', const_cast<char*>(("doomed " + road).c_str())).RC,
              CSV_RC_OKAY);
    CsvNote* doomed = Find(da, "doomed " + road);
    ASSERT_NE(doomed, nullptr);

    // A fresh session sees both notes.
    CsvDoc* db = Open(b, &fb);
    ASSERT_NE(db, nullptr);
    ASSERT_NE(Find(db, "kept " + road), nullptr);

    // The other session deletes the second note: marked there, and gone from the server.
    CsvNote* other = Find(db, "doomed " + road);
    ASSERT_NE(other, nullptr);
    const CsvNum left = CsvGetNumNotesNotDeleted(db);
    ASSERT_EQ(CsvDeleteNote(other).RC, CSV_RC_OKAY);
    EXPECT_TRUE(other->Deleted);
    EXPECT_EQ(CsvGetNumNotesNotDeleted(db), left - 1);

    // This session's update of the deleted note fails and leaves its record as it was.
    const ZabAnn before = *static_cast<_CommonServerInternalNote*>(doomed->Reserved)->pZabAnn;
    CsvRtn r = CsvUpdateNote(doomed, 70, 80, 'B');
    EXPECT_NE(r.RC, CSV_RC_OKAY);
    EXPECT_EQ(doomed->OffsetX, 7);
    EXPECT_EQ(doomed->OffsetY, 8);
    EXPECT_EQ(doomed->Color, 'R');
    const ZabAnn after = *static_cast<_CommonServerInternalNote*>(doomed->Reserved)->pZabAnn;
    EXPECT_EQ(after.x_off, before.x_off);
    EXPECT_EQ(after.y_off, before.y_off);
    EXPECT_FALSE(doomed->Deleted);
    // A third session no longer gets the deleted note.
    CsvServer* c = On();
    ASSERT_NE(c, nullptr);
    CsvFolder* fc = nullptr;
    CsvDoc* dc = Open(c, &fc);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(Find(dc, "doomed " + road), nullptr);
    EXPECT_NE(Find(dc, "kept " + road), nullptr);
    CsvCloseDoc(dc);
    CsvCloseFolder(c, fc, TRUE);
    CsvLogoff(c, FALSE);

    CsvCloseDoc(db);
    CsvCloseFolder(b, fb, TRUE);
    CsvLogoff(b, FALSE);
    CsvCloseDoc(da);
    CsvCloseFolder(a, fa, TRUE);
    CsvLogoff(a, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Roads, NoteRights, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP));

}  // namespace
