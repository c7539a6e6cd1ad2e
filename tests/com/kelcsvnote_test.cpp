// Notes on the sample archive, each case local ('L') and through the archive server program on
// 127.0.0.1 ('T'): fetching once, adding before and after a fetch, a refused comment length, a
// refused delete and failed updates that change nothing; and the list rules
// (order, numbering, colours, sorting, comments left out) on records built here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelcsv_sample_testutil.h"

namespace {

using kelsample_test::Sample;

void InitClient() {
    CsvInitInfo i = kelcsv_test::ClientInfo();
    i.SupportNotes = 1;
    std::strcpy(i.NotesDateTimeFormat, "%Y-%m-%d %H:%M:%S");
    ASSERT_TRUE(CsvInit(&i));
}

std::vector<std::string> Texts(CsvDoc* d) {
    std::vector<std::string> v;
    for (CsvNote* n = CsvGetFirstNote(d); n != nullptr; n = CsvGetNextNote(n)) v.emplace_back(n->pText);
    return v;
}

class NoteSample : public ::testing::TestWithParam<char> {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        // Added notes are kept where the KEL.INI of the working directory says, for both roads.
        ASSERT_NE(getcwd(sOldCwd, sizeof sOldCwd), nullptr);
        ASSERT_EQ(chdir(Sample::Get().Info().dir), 0);
        ASSERT_GT(kelcsv_test::SampleDaemon().port(), 0);
    }
    static void TearDownTestSuite() { ASSERT_EQ(chdir(sOldCwd), 0); }
    static inline char sOldCwd[4096];
    void SetUp() override { InitClient(); }
    void TearDown() override { CsvTerm(); }

    CsvServer* On() { return kelcsv_test::SampleLogon(GetParam()); }
    // Opens the first hit of account in the line-data group.
    static CsvDoc* Open(CsvServer* h, const char* account, CsvFolder** pf) {
        CsvFolder* f = nullptr;
        CsvRtn r = CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        if (f == nullptr) return nullptr;
        std::string sql = std::string("account = '") + account + "'";
        r = CsvSearchFolderWithSQL(h, f, sql.data(), const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(KELSAMPLE_AG_LINE), FALSE, nullptr, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        *pf = f;
        CsvHit* hit = CsvGetFirstHit(h, f);
        if (hit == nullptr) return nullptr;
        CsvDoc* d = nullptr;
        r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, nullptr, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        return d;
    }
};

TEST_P(NoteSample, FetchAddDeleteAndUpdate) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    CsvDoc* d = Open(h, KELSAMPLE_NOTE_ACCOUNT, &f);
    ASSERT_NE(d, nullptr);

    // A note added before any fetch is stored but not listed.
    const std::string mine = std::string("added ") + static_cast<char>(GetParam());
    CsvRtn r = CsvAddNote(d, TRUE, TRUE, 2, 10, 20, 'R', const_cast<char*>(mine.c_str()));
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_EQ(CsvGetNumNotes(d), 0);
    EXPECT_EQ(CsvGetDocNoteStatus(d), 'Y');
    EXPECT_EQ(CsvGetHitNoteStatus(h, CsvGetHitForDoc(d)), 'Y');

    // A negative comment length is refused before anything is stored.
    char data[4] = {1, 2, 3, 4};
    r = CsvAddComment(d, TRUE, TRUE, 1, 0, 0, 'R', const_cast<char*>("c"), data, -1);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);

    ASSERT_EQ(CsvRetrieveNotes(d).RC, CSV_RC_OKAY);
    const CsvNum fetched = CsvGetNumNotes(d);
    ASSERT_GE(fetched, 1);
    std::vector<std::string> t = Texts(d);
    EXPECT_EQ(std::count(t.begin(), t.end(), mine), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "c"), 0);
    if (GetParam() == CSV_CONNECT_LOCAL) {  // the first road sees the sample's own notes
        EXPECT_EQ(fetched, 3);
        EXPECT_EQ(std::count(t.begin(), t.end(), KELSAMPLE_NOTE_PUBLIC), 1);
        EXPECT_EQ(std::count(t.begin(), t.end(), KELSAMPLE_NOTE_PRIVATE), 1);
    }
    CsvNote* first = CsvGetFirstNote(d);
    EXPECT_EQ(first->NoteNumber, fetched);
    EXPECT_EQ(CsvGetLastNote(d)->NoteNumber, 1);
    EXPECT_EQ(CsvGetPrevNote(first), nullptr);
    CsvNote* m = first;
    while (m != nullptr && mine != m->pText) m = CsvGetNextNote(m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Color, 'R');
    EXPECT_EQ(m->PageNumber, 2);
    EXPECT_EQ(m->OffsetX, 10);
    EXPECT_EQ(m->OffsetY, 20);
    EXPECT_EQ(m->Type, 'T');
    EXPECT_TRUE(m->Public);
    EXPECT_TRUE(m->OkToCopy);
    EXPECT_STREQ(m->UserID, KELSAMPLE_ADMIN_USERID);
    EXPECT_EQ(std::strlen(m->DateTime), 19u);

    // Fetching again asks nothing: the list stays as it is.
    ASSERT_EQ(CsvRetrieveNotes(d).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumNotes(d), fetched);

    // Added after the fetch: at the head, numbered last, this session's record.
    r = CsvAddNote(d, FALSE, FALSE, 1, 1, 1, 'Q', const_cast<char*>("second"));
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    ASSERT_EQ(CsvGetNumNotes(d), fetched + 1);
    CsvNote* added = CsvGetFirstNote(d);
    EXPECT_STREQ(added->pText, "second");
    EXPECT_EQ(added->NoteNumber, fetched + 1);
    EXPECT_EQ(added->Color, 'D');  // outside the map: code 0
    EXPECT_FALSE(added->Public);
    EXPECT_FALSE(added->OkToCopy);
    EXPECT_TRUE(static_cast<_CommonServerInternalNote*>(added->Reserved)->Added);
    EXPECT_EQ(CsvGetNextNote(added)->NoteNumber, fetched);

    // A second session sees the notes; the sample's administrator may not delete notes, so a
    // delete fails and marks nothing.
    {
        CsvServer* h2 = On();
        ASSERT_NE(h2, nullptr);
        CsvFolder* f2 = nullptr;
        CsvDoc* d2 = Open(h2, KELSAMPLE_NOTE_ACCOUNT, &f2);
        ASSERT_NE(d2, nullptr);
        // The stored mark is not refreshed by an add here, so the hit's letter is made unknown.
        static_cast<_CommonServerInternalDoc*>(d2->Reserved)->DocHandle.annot = 'U';
        ASSERT_EQ(CsvRetrieveNotes(d2).RC, CSV_RC_OKAY);
        ASSERT_EQ(CsvGetNumNotes(d2), fetched + 1);
        EXPECT_EQ(CsvGetDocNoteStatus(d2), 'Y');
        EXPECT_EQ(CsvGetHitNoteStatus(h2, CsvGetHitForDoc(d2)), 'Y');
        CsvNote* n2 = CsvGetFirstNote(d2);
        r = CsvDeleteNote(n2);
        EXPECT_EQ(r.RC, CSV_RC_NO_PERMISSION);
        EXPECT_FALSE(n2->Deleted);
        EXPECT_EQ(CsvGetNumNotesNotDeleted(d2), fetched + 1);
        EXPECT_EQ(CsvGetDocNoteStatus(d2), 'Y');
        CsvCloseDoc(d2);
        CsvCloseFolder(h2, f2, TRUE);
        CsvLogoff(h2, FALSE);
    }
    // A note already marked deleted is left alone.
    added->Deleted = TRUE;
    EXPECT_EQ(CsvDeleteNote(added).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvUpdateNote(added, 9, 9, 'G').RC, CSV_RC_OKAY);
    EXPECT_EQ(added->OffsetX, 1);
    added->Deleted = FALSE;
    // Without the update right an update does nothing and reports success.
    ZabAnn before = *static_cast<_CommonServerInternalNote*>(added->Reserved)->pZabAnn;
    ASSERT_FALSE(CsvPermToUpdateNotes(d));
    r = CsvUpdateNote(added, 77, 88, 'G');
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    ZabAnn after = *static_cast<_CommonServerInternalNote*>(added->Reserved)->pZabAnn;
    EXPECT_EQ(after.x_off, before.x_off);
    EXPECT_EQ(after.y_off, before.y_off);
    EXPECT_EQ(after.reserved[0], before.reserved[0]);
    EXPECT_EQ(added->OffsetX, 1);
    r = CsvUpdateComment(added, 5, 6, const_cast<char*>("changed"), data, 4);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_STREQ(added->pText, "second");
    EXPECT_STREQ(static_cast<_CommonServerInternalNote*>(added->Reserved)->pZabAnn->text_buf, "second");
    EXPECT_EQ(added->DataLen, 0);
    EXPECT_EQ(CsvGetNumNotesNotDeleted(d), fetched + 1);

    CsvCloseDoc(d);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Roads, NoteSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP));

// ======== List rules on records built here ========

struct Fixture {
    _CommonServerInternalServer* s = CsNewServerRecord();
    _CommonServerInternalDoc d{};
    _CommonServerInternalNoteInfo info{};
    Fixture() {
        d.UserDoc.Reserved = &d;
        d.pNoteInfo = &info;
        d.pServer = s;
        s->pDocCallback = &d;
    }
    ~Fixture() {
        DestroyNotes(&d);
        CsFreeServerRecord(s);
    }
    int Feed(ZabDateType when, uint32_t page, const char* user, ZabAnnMask type = 0x6, uint8_t color = 0) {
        auto* a = static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn)));
        a->time_stamp = when;
        a->page = page;
        a->type = type;
        a->reserved[0] = color;
        std::strcpy(a->userid, user);
        a->text_buf = strdup(std::to_string(when).c_str());
        int rc = NotesQueryCallback(s, a);
        if (rc != ZABCS_ROW_KEPT) ZabCS_AnnFree(a);
        return rc;
    }
    std::string Order() {
        std::string o;
        for (CsvNote* n = CsvGetFirstNote(&d.UserDoc); n != nullptr; n = CsvGetNextNote(n))
            o += std::string(n->pText) + ":" + std::to_string(n->NoteNumber) + " ";
        return o;
    }
};

TEST(NoteList, NewestFirstNumberedDownAndEqualStampsInArrivalOrder) {
    InitClient();
    Fixture x;
    EXPECT_EQ(CsvGetFirstNote(&x.d.UserDoc), nullptr);
    EXPECT_EQ(x.Feed(5, 1, "A"), ZABCS_ROW_KEPT);
    EXPECT_EQ(x.Feed(9, 1, "A"), ZABCS_ROW_KEPT);
    EXPECT_EQ(x.Feed(7, 1, "A"), ZABCS_ROW_KEPT);
    EXPECT_EQ(x.Order(), "9:3 7:2 5:1 ");
    x.Feed(7, 2, "B");
    x.Feed(5, 2, "B");
    EXPECT_EQ(x.Order(), "9:5 7:4 7:3 5:2 5:1 ");
    std::vector<uint32_t> pages;
    for (CsvNote* n = CsvGetFirstNote(&x.d.UserDoc); n != nullptr; n = CsvGetNextNote(n))
        pages.push_back(static_cast<uint32_t>(n->PageNumber));
    EXPECT_EQ(pages, (std::vector<uint32_t>{1, 1, 2, 1, 2}));
    CsvTerm();
}

TEST(NoteList, CommentsLeftOutWhileUnsupported) {
    InitClient();
    Fixture x;
    EXPECT_EQ(x.Feed(3, 1, "A", 0x8 | 0x2), ZABCS_ROW_RELEASE);
    EXPECT_EQ(CsvGetNumNotes(&x.d.UserDoc), 0);
    CsvTerm();
}

TEST(NoteList, ColourMapBothWays) {
    const char letters[] = "DWBRLGYMC0";
    for (unsigned char c = 0; c < 10; ++c) {
        EXPECT_EQ(CsvColorToCode(static_cast<CsvColor>(letters[c])), c);
        EXPECT_EQ(CsvCodeToColor(c), letters[c]);
    }
    EXPECT_EQ(CsvColorToCode('Q'), 0);
    EXPECT_EQ(CsvColorToCode('N'), 0);
    EXPECT_EQ(CsvCodeToColor(10), 'D');
    EXPECT_EQ(CsvCodeToColor(255), 'D');
    InitClient();
    Fixture x;
    x.Feed(1, 1, "A", 0x6, 4);
    x.Feed(2, 1, "A", 0x6, 200);
    EXPECT_EQ(CsvGetFirstNote(&x.d.UserDoc)->Color, 'D');
    EXPECT_EQ(CsvGetLastNote(&x.d.UserDoc)->Color, 'L');
    CsvTerm();
}

TEST(NoteList, SortReversesEqualKeys) {
    InitClient();
    Fixture x;
    CsvSortNotes(&x.d.UserDoc, 'P', TRUE);  // empty stays empty
    EXPECT_EQ(CsvGetFirstNote(&x.d.UserDoc), nullptr);
    x.Feed(30, 3, "C");
    x.Feed(20, 1, "A");
    x.Feed(10, 3, "B");  // list: 30(p3) 20(p1) 10(p3)
    CsvSortNotes(&x.d.UserDoc, 'P', TRUE);
    EXPECT_EQ(x.Order(), "20:2 10:1 30:3 ");
    CsvSortNotes(&x.d.UserDoc, 'D', TRUE);
    EXPECT_EQ(x.Order(), "10:1 20:2 30:3 ");
    CsvSortNotes(&x.d.UserDoc, 'U', FALSE);
    EXPECT_EQ(x.Order(), "30:3 10:1 20:2 ");
    EXPECT_EQ(CsvGetLastNote(&x.d.UserDoc)->pText, std::string("20"));
    EXPECT_EQ(CsvGetPrevNote(CsvGetLastNote(&x.d.UserDoc))->pText, std::string("10"));
    CsvTerm();
}

}  // namespace
