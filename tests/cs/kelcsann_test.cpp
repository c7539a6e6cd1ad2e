// Notes on a local server: rights from the catalog for the session's ids (never from the group
// record the caller passes), the session's user on every added note, who may delete which note,
// which notes a caller sees, the note mark of a group that keeps one, and the system-log messages;
// the note mark over the scripted peer.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kelcsfol_testutil.h"

namespace {

using namespace kelcsfol_test;

constexpr const char* kOtherIds = "IN (8,80002)";

class NoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_) != nullptr);
        root_ = MakeTree(tmp_);
        mkdir((tmp_ / "kel").c_str(), 0750);
        ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
        kel_test::WriteFile(tmp_ / "KEL.INI", "[PATHS]\r\nKEL=" + (tmp_ / "kel") + "\r\n");
        kel_test::WriteFile(tmp_ / "console", "");
        setenv("KEL_CONSOLE", (tmp_ / "console").c_str(), 1);
        ASSERT_EQ(
            Seed(root_,
                 [](ZabServer* s) {
                     // Letters keeps note marks and logs every change; the public row only views
                     // notes, group 80001 may add and delete them.
                     ZabCS rc = AddGroup(s, 10, "Letters", {{"acct", 'S', false, {}}}, {},
                                         {{0, 0x1, 0x1, 0x01}, {80001, 0x1, 0x1, 0x07}}, 'Y', 0x1C00);
                     if (rc == ZABCS_OKAY)
                         rc = AddGroup(s, 20, "Plain", {{"acct", 'S', false, {}}}, {}, {{0, 0x1, 0x1, 0x0F}});
                     // Group 80001 administers Managed (0x0006) and sees every note there.
                     if (rc == ZABCS_OKAY)
                         rc = AddGroup(s, 30, "Managed", {{"acct", 'S', false, {}}}, {},
                                       {{80001, 0x7, 0x1, 0x07}, {0, 0x1, 0x1, 0x07}});
                     return rc;
                 }),
            ZABCS_OKAY);
        LocalHandle(&srvr, root_);
        std::memcpy(handle.name, "1FAA", 4);
        handle.off = 10;
        handle.len = 20;
        handle.annot = 'N';
        doc.handle = &handle;
    }
    void TearDown() override {
        ReleaseHandle(&srvr);
        unsetenv("KEL_CONSOLE");
        ASSERT_EQ(chdir(old_cwd_), 0);
    }
    // The group record as a caller would pass it: its id_info claims every right.
    ZabApplGroup Group(ZabAgid agid, const char* name, ZabAnnType ann_type, ZabApplGroupLog log = 0) {
        ZabApplGroup g{};
        g.agid = agid;
        std::strcpy(g.name, name);
        g.ann_type = ann_type;
        g.log = log;
        g.id_info.id_perms = 0xF;
        g.id_info.annot_perms = 0xFF;
        return g;
    }
    static ZabAnn Note(ZabId owner, const char* text) {
        ZabAnn a{};
        a.id = owner;
        std::strcpy(a.userid, "MALLORY");
        a.type = 0x1;
        a.page = 1;
        a.text_buf = const_cast<char*>(text);
        return a;
    }
    // The note texts the caller sees on the document of group agid.
    std::vector<std::string> Seen(ZabAgid agid) {
        std::vector<std::string> texts;
        srvr.pri_cb = &texts;
        EXPECT_EQ(ZabCS_AnnQuery(&srvr, agid, &handle,
                                 [](void* cb, ZabAnn* a) {
                                     static_cast<std::vector<std::string>*>(cb)->push_back(
                                         std::string(a->text_buf) + "/" + a->userid);
                                     return ZABCS_ROW_RELEASE;
                                 }),
                  ZABCS_OKAY);
        return texts;
    }

    // A system-log message was written: without a system-log group it goes to the console file.
    bool Logged(const std::string& part) {
        return kel_test::ReadFile(tmp_ / "console").find(part) != std::string::npos;
    }

    char old_cwd_[4096];
    kel_test::TempDir tmp_{"kelcsann"};
    std::string root_;
    ZabServer srvr;
    ZabDocHandle handle{};
    ZabDoc doc{};
};

TEST_F(NoteTest, RightsComeFromTheCatalogNotFromTheRecordPassedIn) {
    ZabApplGroup letters = Group(10, "Letters", 'Y', 0x1C00);
    // The public row only views notes: the rights the record claims count for nothing.
    LogOn(&srvr, 8, kOtherIds, 0);
    ZabAnn a = Note(0, "refused");
    EXPECT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &a), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_AnnDelete(&srvr, &letters, &doc, &a), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_AnnUpdate(&srvr, &letters, &doc, &a), ZABCS_PERMISSIONS);
    EXPECT_TRUE(Seen(10).empty());
    EXPECT_FALSE(Logged("Annotation"));
    // Nobody logged on: no rights at all.
    ReleaseHandle(&srvr);
    LocalHandle(&srvr, root_);
    EXPECT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &a), ZABCS_PERMISSIONS);
    EXPECT_EQ(ZabCS_AnnQuery(&srvr, 10, &handle, nullptr), ZABCS_PERMISSIONS);
}

TEST_F(NoteTest, TheFirstNoteIsStoredUnderTheSessionUserAndMarksTheDocument) {
    ZabApplGroup letters = Group(10, "Letters", 'Y', 0x1C00);
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    ZabAnn a = Note(0, "first");
    const ZabDateType before = ZabDate_GetCurrent('Z');
    // The document's index row cannot be rewritten on a local server; the note is stored all the
    // same and reported so, and a second add stores a second note.
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &a), ZABCS_OKAY);
    EXPECT_STREQ(a.userid, "NORA");
    EXPECT_GE(a.time_stamp, before);
    EXPECT_EQ(handle.annot, 'Y');
    EXPECT_TRUE(Logged("Annotation Add: Name(Letters) Agid(10)"));
    ZabAnn b = Note(7, "second");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &b), ZABCS_OKAY);
    EXPECT_TRUE(Logged("Annotation Id Add: Id(7) Name(Letters) Agid(10)"));
    EXPECT_EQ(Seen(10), (std::vector<std::string>{"first/NORA", "second/NORA"}));

    handle.annot = '?';
    EXPECT_EQ(ZabCS_AnnQuery(&srvr, 10, &handle, nullptr), ZABCS_OKAY);
    EXPECT_EQ(handle.annot, 'Y');
    // A note for an owner that is none of the caller's ids is refused.
    ZabAnn c = Note(9, "foreign");
    EXPECT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &c), ZABCS_PERMISSIONS);
}

TEST_F(NoteTest, OnAGroupWithoutMarksNoDocumentRowIsTouchedAndMessagesFollowTheLogBits) {
    ZabApplGroup plain = Group(20, "Plain", 'N');
    LogOn(&srvr, 7, kUserIds, 0);
    handle.annot = 'N';
    ZabAnn a = Note(0, "plain");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &plain, &doc, &a), ZABCS_OKAY);
    EXPECT_EQ(handle.annot, 'N');
    // A local server does not change notes.
    EXPECT_EQ(ZabCS_AnnUpdate(&srvr, &plain, &doc, &a), ZABCS_FAILED);
    ASSERT_EQ(ZabCS_AnnDelete(&srvr, &plain, &doc, &a), ZABCS_OKAY);
    EXPECT_FALSE(Logged("Annotation"));
    EXPECT_TRUE(Seen(20).empty());
    // Without notes the mark reads 'N'.
    handle.annot = '?';
    EXPECT_EQ(ZabCS_AnnQuery(&srvr, 20, &handle, nullptr), ZABCS_OKAY);
    EXPECT_EQ(handle.annot, 'N');
}

TEST_F(NoteTest, PrivateNotesAreSeenAndDeletedOnlyByTheirOwnersIdsOrByWhoSeesAll) {
    ZabApplGroup plain = Group(20, "Plain", 'N');
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    ZabAnn mine = Note(7, "mine"), pub = Note(0, "public");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &plain, &doc, &mine), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &plain, &doc, &pub), ZABCS_OKAY);
    LogOn(&srvr, 8, kOtherIds, 0, "OTTO");
    ZabAnn theirs = Note(80002, "theirs");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &plain, &doc, &theirs), ZABCS_OKAY);
    EXPECT_EQ(Seen(20), (std::vector<std::string>{"public/NORA", "theirs/OTTO"}));
    // Another user's private note cannot be deleted by one who may not see it.
    EXPECT_EQ(ZabCS_AnnDelete(&srvr, &plain, &doc, &mine), ZABCS_PERMISSIONS);
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    EXPECT_EQ(Seen(20), (std::vector<std::string>{"mine/NORA", "public/NORA", "theirs/OTTO"}));
    // An administrator sees them all.
    LogOn(&srvr, 9, "IN (9)", 0x0010, "ADA");
    EXPECT_EQ(Seen(20).size(), 3u);
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    ASSERT_EQ(ZabCS_AnnDelete(&srvr, &plain, &doc, &mine), ZABCS_OKAY);
    EXPECT_EQ(Seen(20), (std::vector<std::string>{"public/NORA", "theirs/OTTO"}));
}

TEST_F(NoteTest, WhoAdministersTheGroupSeesEveryNote) {
    ZabApplGroup managed = Group(30, "Managed", 'N');
    LogOn(&srvr, 8, kOtherIds, 0, "OTTO");
    ZabAnn a = Note(8, "otto's");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &managed, &doc, &a), ZABCS_OKAY);
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    EXPECT_EQ(Seen(30), (std::vector<std::string>{"otto's/OTTO"}));
    EXPECT_EQ(ZabCS_AnnDelete(&srvr, &managed, &doc, &a), ZABCS_OKAY);
    EXPECT_TRUE(Seen(30).empty());
}

TEST_F(NoteTest, DeletingOneOfTwoNotesKeepsTheMark) {
    ZabApplGroup letters = Group(10, "Letters", 'Y', 0x1C00);
    LogOn(&srvr, 7, kUserIds, 0, "NORA");
    ZabAnn a = Note(0, "one"), b = Note(0, "two");
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &a), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_AnnAdd(&srvr, &letters, &doc, &b), ZABCS_OKAY);
    ASSERT_EQ(ZabCS_AnnDelete(&srvr, &letters, &doc, &a), ZABCS_OKAY);
    EXPECT_TRUE(Logged("Annotation Delete: Name(Letters) Agid(10)"));
    EXPECT_EQ(handle.annot, 'Y');
    // The last one goes; the local index row cannot take the new mark, but the note is deleted
    // and reported so, and the handle keeps the mark the row still has.
    EXPECT_EQ(ZabCS_AnnDelete(&srvr, &letters, &doc, &b), ZABCS_OKAY);
    EXPECT_TRUE(Seen(10).empty());
    EXPECT_EQ(handle.annot, 'Y');
}

// ---- Remote server ----

TEST(RemoteNoteTest, TheMarkTheServerAnswersReachesTheHandle) {
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    Peer peer("annmark", {"mark=Y"});
    ASSERT_GT(peer.port(), 0);
    ZabServer srvr;
    RemoteHandle(&srvr, peer.port());
    srvr.iconv_startup_hndl = startup;
    srvr.con_info.flags1 = ZAB_FLAGS1_LEVEL_2114 | ZAB_FLAGS1_LEVEL_2207 | ZAB_FLAGS1_LEVEL_2208;
    srvr.con_info.flags2 =
        ZAB_FLAGS2_LEVEL_2209 | ZAB_FLAGS2_LEVEL_22014 | ZAB_FLAGS2_LEVEL_2210 | ZAB_FLAGS2_LEVEL_2219;
    ZabDocHandle h{};
    std::memcpy(h.name, "7FAA", 4);
    h.annot = 'N';
    EXPECT_EQ(ZabCS_AnnQuery(&srvr, 10, &h, nullptr), ZABCS_OKAY);
    EXPECT_EQ(h.annot, 'Y');
    ZabCS_ServerDisconnect(&srvr);
    EXPECT_EQ(peer.Obs("func"), "69");
    EXPECT_EQ(peer.Obs("agid"), "10");
    EXPECT_EQ(peer.Obs("handle"), "7FAA");
    EXPECT_EQ(peer.Obs("row_func"), "0");
    EXPECT_EQ(peer.Result(), "ok");
    ReleaseHandle(&srvr);
    ZabICONV_Shutdown(startup);
}

}  // namespace
