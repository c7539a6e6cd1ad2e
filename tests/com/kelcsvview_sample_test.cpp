// Permissions, logical views and document id texts on the sample archive, each case local ('L') and
// through the archive server program on 127.0.0.1 ('T'), which must answer alike: the answers of
// the two users' rows, private views kept for ALICE and read back from the server, and every hit of
// a search written as an id text and restored equal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../../src/sec/kelkeyp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsget.h"
#include "kelcsreq.h"

namespace {

using kelsample_test::Sample;

// The daemon is a function-local static, so it starts at the first call and then serves the rest
// of the test run. Port 0 asks the system for a free port, which is why callers must read the real
// one from port() instead of assuming a number.
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// The folder "Customer Documents" as the session may use it, its line-data group and application.
struct Folder {
    // def and full belong to this struct and are freed by its destructor. Group pointers from
    // Line() point into def, so they end with the Folder. A test's hit and document records that
    // use such a group must not be used after it.
    ZabFolder* def = nullptr;
    ZabApplGroup* full = nullptr;  // the group with its applications' texts
    // After Open, csv.Reserved points at this node, the link by which calls given only the public
    // folder reach the internal one. A copied Folder would still point at the old node and would
    // free def and full twice, so pass it by pointer.
    _CommonServerInternalFolder node{};
    CsvFolder csv{};
    // Stays -1 until Open finds the line-data group. Line() indexes the group array with it
    // unchecked, so it may be called only after Open has succeeded.
    int line = -1;
    ~Folder() {
        ZabCS_FolderFree(def);
        ZabCS_ApplGroupFree(full);
    }
    ZabApplGroup* Line() { return &def->appl_grps[line]; }
};

// The char parameter is the connection type handed to CsvLogon. Every TEST_P body therefore runs
// once locally and once through the daemon with the same expected values, which is how the two
// paths are held to the same answers.
class CsvViewSample : public ::testing::TestWithParam<char> {
  protected:
    // The archive must be built before Server() is first called, because the daemon is started on
    // the archive's directory. The fatal assertion on the build keeps it from starting when the
    // build failed.
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Server().port(), 0);
    }
    void SetUp() override {
        // The directory is set before CsvInit and reset only after CsvTerm, so the library sees
        // one directory for its whole life. keys_ is a fixture member and outlives TearDown, so
        // the directory still exists while CsvTerm runs.
        KelKEYP_SetDir(keys_.path());
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = i.SupportNotes = i.SupportLogicalViews = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        KelKEYP_SetDir("");
    }

    // A local logon passes the archive's root directory and port 0; a TCP/IP logon passes the
    // daemon's port and no directory. A failed logon is recorded without stopping the test, so
    // each caller must check the returned handle for null before using it.
    CsvServer* On(const char* user, const char* pw) {
        CsvServer* h = nullptr;
        std::string root = Sample::Get().Info().root;
        CsvRtn r = GetParam() == CSV_CONNECT_LOCAL
                       ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                                  const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_LOCAL, 0,
                                  root.data(), &h)
                       : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                                  const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_TCPIP,
                                  Server().port(), nullptr, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user << " message " << r.Msg.ID;
        return h;
    }

    // Reads the folder definition under the session's own ids, so the permission words in it are
    // those of the logged-on user. It then finds the line-data group by name and reads that group
    // a second time into full. The node is filled by hand last, once def is known to be good.
    static void Open(CsvServer* h, Folder* f) {
        ZabServer* s = &CsServerOf(h)->Server;
        ZabFid fid = kelsample_test::FolderId(s, KELSAMPLE_FOLDER_DOCS);
        ASSERT_EQ(ZabCS_FolderGetInfo(s, fid, s->sec_id->ids, &f->def), ZABCS_OKAY);
        for (ZabIndex g = 0; g < f->def->appl_grp_num; ++g)
            if (std::strcmp(f->def->appl_grps[g].name, KELSAMPLE_AG_LINE) == 0) f->line = g;
        ASSERT_GE(f->line, 0);
        ASSERT_EQ(ZabCS_ApplGroupGetInfo(s, f->Line()->agid, s->sec_id->ids, &f->full), ZABCS_OKAY);
        f->node.pZabFolder = f->def;
        f->node.pServerPrimary = CsServerOf(h);
        f->node.Open = TRUE;
        f->csv.Reserved = &f->node;
        f->csv.NumCrit = static_cast<CsvNum>(f->def->flds_num);
    }

    kel_test::TempDir keys_{"kelcsvviewsample"};
};

// The private view text the server holds for the session's user, read with the id-row query;
// "-" when it holds none.
std::string Stored(CsvServer* h, ZabAgid agid, ZabAid aid) {
    // The query hands pri_cb back to Take as its first argument, which is how the static callback
    // reaches the local rows object. Take copies the text before it frees the row, and frees rows
    // of other ids too. A row without a view gives an empty string, which keeps it apart from "-",
    // no row at all.
    _CommonServerInternalServer* s = CsServerOf(h);
    struct Rows {
        ZabId want;
        std::string text = "-";
        static int Take(void* cb, ZabIdAppl* row) {
            auto* self = static_cast<Rows*>(cb);
            if (row->id == self->want) self->text = row->view != nullptr ? row->view : "";
            ZabCS_ApplIdFree(row);
            return ZABCS_ROW_KEPT;
        }
    } rows{static_cast<ZabId>(s->User.uid)};
    s->Server.pri_cb = &rows;
    EXPECT_EQ(ZabCS_ApplIdQuery(&s->Server, agid, aid, Rows::Take), ZABCS_OKAY);
    // rows lives on this stack frame, so the handle must not keep its address once the query is
    // over.
    s->Server.pri_cb = nullptr;
    return rows.text;
}

// Folder and group rows of the two users: the words the server gives, and the answers.
TEST_P(CsvViewSample, ThePredicatesOfBothUsers) {
    // The two rows differ only in bit 0x0008 of both words: 0x0009 against 0x0001 and 0x0019
    // against 0x0011. In the answers that shows at the fifth and sixth letters, creating private
    // views and updating a document, which are Y for EAST and - for WEST.
    const struct {
        const char *user, *pw;
        ZabApplGroupIdPerms id;
        ZabDataPerms doc;
        // folder NQs (retrieve, create public, create private), add doc, views (create), doc (update,
        // print, copy), notes (view, add, delete), hit (view, retrieve, print, view notes, add notes)
        const char* want;
    } rows[] = {
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, 0x0009, 0x0019, "----YYY-YY-Y-YYY"},
        {KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD, 0x0001, 0x0011, "------Y-YY-Y-YYY"},
    };
    for (const auto& row : rows) {
        CsvServer* h = On(row.user, row.pw);
        ASSERT_NE(h, nullptr);
        Folder f;
        Open(h, &f);
        ZabApplGroup* g = f.Line();
        EXPECT_EQ(f.def->id_info.id_perms, 0x0011) << row.user << ": opens, no named queries";
        EXPECT_EQ(g->id_info.id_perms, row.id) << row.user;
        EXPECT_EQ(g->id_info.doc_perms, row.doc) << row.user;
        EXPECT_EQ(g->id_info.annot_perms, 0x0003) << row.user;
        // No document is opened here. The records hold just the link from the public part back to
        // the internal one and the group, which is all these predicates are given to answer from.
        _CommonServerInternalDoc doc{};
        doc.UserDoc.Reserved = &doc;
        doc.pApplGroup = g;
        _CommonServerInternalHit hit{};
        hit.UserHit.Reserved = &hit;
        hit.pApplGroup = g;
        CsvDoc* d = &doc.UserDoc;
        CsvHit* x = &hit.UserHit;
        std::string got;
        // A braced list is evaluated from left to right, so the letters come out in the order
        // written. A predicate added or moved here needs the same change in both want strings.
        for (CsvBool b : {CsvPermToRetrieveNQs(&f.csv), CsvPermToCreatePublicNQs(&f.csv),
                          CsvPermToCreatePrivateNQs(&f.csv),
                          CsvPermToAddDoc(&f.csv, const_cast<char*>(KELSAMPLE_AG_LINE)),
                          CsvPermToCreatePrivateLogViews(d), CsvPermToUpdateDoc(d), CsvPermToPrintDoc(d),
                          CsvPermToCopyFromDoc(d), CsvPermToViewNotes(d), CsvPermToAddNotes(d),
                          CsvPermToDeleteNotes(d), CsvPermToViewHit(x), CsvPermToRetrieveHit(x),
                          CsvPermToPrintHit(x), CsvPermToViewNotesForHit(x), CsvPermToAddNotesForHit(x)})
            got += b ? 'Y' : '-';
        EXPECT_EQ(got, row.want) << row.user;
        CsvLogoff(h, FALSE);
    }
}

TEST_P(CsvViewSample, PrivateViewsOfTheLineDataApplication) {
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    Folder f;
    Open(h, &f);
    // The application is taken from full and not from Line(), since full is the copy read with the
    // application texts that fixed_view needs.
    ZabAppl* appl = nullptr;
    for (ZabIndex a = 0; a < f.full->appl_num; ++a)
        if (std::strcmp(f.full->appls[a].name, KELSAMPLE_APPL_LINE) == 0) appl = &f.full->appls[a];
    ASSERT_NE(appl, nullptr);
    ASSERT_NE(appl->fixed_view, nullptr);
    EXPECT_STREQ(appl->fixed_view, KELSAMPLE_LINE_VIEWS);
    _CommonServerInternalServer* s = CsServerOf(h);
    // Both connection types work on the same archive, and a run that stopped early may have left a
    // row behind. The result is not checked because normally there is no row to delete.
    ZabCS_ApplIdDelete(&s->Server, f.Line()->agid, appl->aid,
                       static_cast<ZabId>(s->User.uid));  // a fresh start

    // The document record as opening a document of the application makes it.
    _CommonServerInternalDoc doc{};
    doc.UserDoc.Reserved = &doc;
    doc.pServer = s;
    doc.pApplGroup = f.Line();
    doc.pAppl = appl;
    CsvLDField fields[3]{};
    // Three fields are needed for the display orders 3,2 saved below: an order is kept only when
    // it lies between 1 and NumLDFields.
    doc.UserDoc.NumLDFields = 3;
    doc.UserDoc.pLDFields = fields;
    _CommonServerInternalUserView uv{};
    uv.agid = f.Line()->agid;
    uv.aid = appl->aid;
    // TRUE says the user has no stored row yet, which the delete above made true. The first save
    // then adds a row, and later ones update it.
    uv.NewBuffer = TRUE;
    doc.pUserView = &uv;
    CsvDoc* d = &doc.UserDoc;

    // A null view pointer makes these calls fill the document's own LogView. The reset comes first
    // because a view's text need not name every setting, and display orders it leaves out stay as
    // they were.
    CsvGetResetLogView(d, nullptr);
    CsvGetDefaultLogView(d, nullptr, FALSE);
    EXPECT_STREQ(d->LogView.Name, "Wide") << "the public default";
    EXPECT_EQ(d->LogView.Zoom, 75);
    EXPECT_EQ(CsvGetNumLogViews(d), 2);

    CsvLogView mine{};
    // Starting from the reset view gives every setting a known value. Only the zoom, the
    // background and the display orders are changed, so the other lines of the expected section
    // are the reset values. The name is set after the reset, which leaves it empty.
    CsvGetResetLogView(d, &mine);
    std::strcpy(mine.Name, "Mine");
    mine.Zoom = 200;
    mine.BackgroundColor = 'L';
    mine.NumLDFieldDisplayOrders = 2;
    mine.LDFieldDisplayOrders[0] = 3;
    mine.LDFieldDisplayOrders[1] = 2;
    ASSERT_EQ(CsvSaveLogView(d, &mine).RC, CSV_RC_OKAY);
    // The changed settings appear as FLDDISPORD=3,2, ZOOM=200 and BKCOL=BLUE, the last from the
    // letter L. The keys stand in the reverse of the order they are written in, because each new
    // key goes first into its section.
    const std::string mineSec =
        "[Mine]\nFLDDISPORD=3,2\nLOCKEDFLDS=0\nLOCKHDR=0\nCPYGRP=1\nBRIGHT=128\nCONTRAST=128\nZOOM=200\n"
        "OVERSTRIKE=SEP\nGRAYSCALE=SCALE\nTXFID=LINE\nIMGINT=NORM\nIMGCOLOR=BLACK\nSACOL=YELLOW\nHDCOL="
        "DEFAULT\n"
        "BKCOL=BLUE\n";
    EXPECT_EQ(Stored(h, uv.agid, uv.aid), "[@_FIXED_@]\nVIEWS=Mine\n" + mineSec);
    ASSERT_EQ(CsvSetDefaultLogView(d, FALSE, const_cast<char*>("Mine")).RC, CSV_RC_OKAY);
    CsvLogView other = mine;
    std::strcpy(other.Name, "Other");
    ASSERT_EQ(CsvSaveLogView(d, &other).RC, CSV_RC_OKAY);
    mine.Zoom = 50;
    ASSERT_EQ(CsvSaveLogView(d, &mine).RC, CSV_RC_OKAY);  // replaced: still the default, listed last
    // The expected texts are derived from the first section: its six characters "[Mine]" become
    // "[Other]", and the eight of "ZOOM=200" become "ZOOM=50". Other was copied from mine before
    // the zoom changed, so it keeps 200.
    std::string otherSec = mineSec, mine50 = mineSec;
    otherSec.replace(0, 6, "[Other]");
    mine50.replace(mine50.find("ZOOM=200"), 8, "ZOOM=50");
    EXPECT_EQ(Stored(h, uv.agid, uv.aid),
              "[@_FIXED_@]\nDEFVIEW=Mine\nVIEWS=Other,Mine\n" + otherSec + mine50);
    CsvGetDefaultLogView(d, nullptr, FALSE);
    EXPECT_STREQ(d->LogView.Name, "Mine");
    EXPECT_EQ(d->LogView.Zoom, 50);
    EXPECT_EQ(d->LogView.BackgroundColor, 'L');

    // Public stays zero from the initialisation, so the key names a private view. Deleting the
    // default succeeds but carries a message, and the DEFVIEW line goes along with the section, so
    // the public Wide applies again below.
    CsvLogViewName k{};
    std::strcpy(k.Name, "Mine");
    CsvRtn r = CsvDeleteLogView(d, &k);
    EXPECT_EQ(r.RC, CSV_RC_OKAY_WITH_MESSAGE);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_DEF_LOGVIEW_DELETED);
    EXPECT_EQ(Stored(h, uv.agid, uv.aid), "[@_FIXED_@]\nVIEWS=Other\n" + otherSec);
    CsvGetDefaultLogView(d, nullptr, FALSE);
    EXPECT_STREQ(d->LogView.Name, "Wide");
    std::strcpy(k.Name, "Other");
    EXPECT_EQ(CsvDeleteLogView(d, &k).RC, CSV_RC_OKAY);
    ZabCS_ApplIdDelete(&s->Server, uv.agid, uv.aid, static_cast<ZabId>(s->User.uid));
    // The saves leave the installed private text on the heap. uv is a local record that no
    // document close will release, so the test frees the text itself.
    std::free(uv.pIdInfoView);
    CsvLogoff(h, FALSE);
}

TEST_P(CsvViewSample, EveryHitOfASearchComesBackFromItsIdText) {
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    Folder f;
    Open(h, &f);
    _CommonServerInternalServer* s = CsServerOf(h);
    // The search state the folder search sets, and the line group's document query.
    ZabApplGroup* g = f.Line();
    // DocQueryCallback receives the session record through pri_cb and takes the folder and group
    // from these fields, so they must be set before the query. The hits it builds are then listed
    // under f.node.
    s->pFolderCallback = &f.node;
    s->pCallbackApplGroup = g;
    s->CallbackAg = f.line;
    s->ApplCritNum = -1;
    s->AppendToHitlist = FALSE;
    s->Server.pri_cb = s;
    // The condition names no user. That only the even accounts come back therefore also checks
    // that the group limits the rows to those the session may see.
    ASSERT_EQ(ZabCS_DocQuery(&s->Server, g, "account < 'ACC10020'", nullptr, nullptr, nullptr, 0, 'N',
                             CS_HIT_BYTES, DocQueryCallback),
              ZABCS_OKAY);
    s->Server.pri_cb = nullptr;
    std::vector<_CommonServerInternalHit*> found;
    for (_CommonServerInternalHit* x = CsGetFirstHit(s, &f.node); x != nullptr; x = x->pNext)
        found.push_back(x);
    ASSERT_EQ(found.size(), 10u) << "the even accounts below 10020 are EAST's";
    std::vector<std::string> with, without;
    for (_CommonServerInternalHit* x : found) {
        for (CsvBool v : {CsvBool{TRUE}, CsvBool{FALSE}}) {
            // The first call has no buffer and returns the size needed; the second fills a buffer
            // of that size and must report the same number. The text is then cut at its NUL. with
            // and without grow in step with found, so index i means the same hit in all three.
            const CsvNum n = CsvSaveHitInBuffer(h, &f.csv, &x->UserHit, nullptr, 0, 0, 0, 0, nullptr, v);
            ASSERT_GT(n, 0);
            std::string t(static_cast<size_t>(n), '\0');
            ASSERT_EQ(CsvSaveHitInBuffer(h, &f.csv, &x->UserHit, nullptr, 0, 0, 0, 0, t.data(), v), n);
            t.resize(std::strlen(t.c_str()));
            (v ? with : without).push_back(t);
        }
    }
    for (size_t i = 0; i < found.size(); ++i) {
        CsvHit* back = CsvRestoreHitFromBuffer(h, &f.csv, with[i].data(), TRUE);
        ASSERT_NE(back, nullptr) << i;
        EXPECT_EQ(ZabCS_DocCmp(g, CsHitOf(back)->pADoc, g, found[i]->pADoc), 0) << i;
        // A text written without values identifies the document but does not carry its fields. So
        // only the handles are compared here, and the hit must be marked as lacking values.
        back = CsvRestoreHitFromBuffer(h, &f.csv, without[i].data(), FALSE);
        ASSERT_NE(back, nullptr) << i;
        EXPECT_EQ(ZabCS_DocHandleCmp(g, CsHitOf(back)->pADoc->handle, g, found[i]->pADoc->handle), 0) << i;
        EXPECT_EQ(back->ReservedLong, CS_HIT_WITHOUT_VALUES);
    }
    // Another user's session refuses ALICE's texts.
    CsvServer* bob = On(KELSAMPLE_WEST_USERID, KELSAMPLE_WEST_PASSWD);
    ASSERT_NE(bob, nullptr);
    Folder fb;
    Open(bob, &fb);
    // This is the text that the EAST session restored above, passed on unaltered. The refusal thus
    // comes from the session being another user's and not from a damaged text.
    std::string t = with[0];
    EXPECT_EQ(CsvRestoreHitFromBuffer(bob, &fb.csv, t.data(), TRUE), nullptr);
    EXPECT_EQ(CsvGetDocIdStatus(bob), CSV_DOCID_FORGED);
    // Hits refer to the folder's node and to a group inside its definition, so they are destroyed
    // while the session and the Folder still exist.
    DestroyHitInfos(&fb.node);
    CsvLogoff(bob, FALSE);
    DestroyHitInfos(&f.node);
    CsvLogoff(h, FALSE);
}

// The sample's server keeps no index update: it answers FAILED to a user who may update, and the
// hit stays as it was.
TEST_P(CsvViewSample, AnUpdateTheServerRefusesLeavesTheHit) {
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    Folder f;
    Open(h, &f);
    _CommonServerInternalServer* s = CsServerOf(h);
    ZabApplGroup* g = f.Line();
    s->pFolderCallback = &f.node;
    s->pCallbackApplGroup = g;
    s->CallbackAg = f.line;
    s->ApplCritNum = -1;
    s->Server.pri_cb = s;
    ASSERT_EQ(ZabCS_DocQuery(&s->Server, g, "account = 'ACC10002'", nullptr, nullptr, nullptr, 0, 'N',
                             CS_HIT_BYTES, DocQueryCallback),
              ZABCS_OKAY);
    s->Server.pri_cb = nullptr;
    ASSERT_EQ(CsGetNumHits(s, &f.node), 1u);
    CsvHit* hit = &CsGetFirstHit(s, &f.node)->UserHit;
    // The field is looked up by its database name because CsvUpdateDoc takes an index into the
    // group's fields, and no fixed position is assumed.
    ZabIndex name = 0;
    while (name < g->flds_num && std::strcmp(g->flds[name].db_name, "name") != 0) ++name;
    ASSERT_LT(name, g->flds_num);
    // Copied into a string, so the comparison after the update does not depend on the record's own
    // storage.
    const std::string before = CsHitOf(hit)->pADoc->flds[name].str;
    int field = name, err = -1;
    char* value = const_cast<char*>("Someone Else");
    // The local document query leaves the row's segment table unnamed; the row names its table
    // as a server's query names it, so that the update reaches the table.
    if (CsHitOf(hit)->pADoc->table_name[0] == '\0') {
        struct Tables {
            std::string first;
            // Keeps the first table name and ignores later rows. Returning ZABCS_ROW_RELEASE
            // leaves freeing the row to the query, unlike the callback in Stored, which frees its
            // rows and returns ZABCS_ROW_KEPT.
            static int Take(void* cb, ZabSegment* seg) {
                auto* t = static_cast<Tables*>(cb);
                if (t->first.empty()) t->first = seg->table_name;
                return ZABCS_ROW_RELEASE;
            }
        } tables;
        s->Server.pri_cb = &tables;
        const std::string sql = "AGID = " + std::to_string(g->agid);
        ASSERT_EQ(ZabCS_SegmentQuery(&s->Server, sql.c_str(), Tables::Take), ZABCS_OKAY);
        s->Server.pri_cb = nullptr;
        ASSERT_FALSE(tables.first.empty());
        std::strncpy(CsHitOf(hit)->pADoc->table_name, tables.first.c_str(),
                     sizeof CsHitOf(hit)->pADoc->table_name - 1);
    }
    CsvRtn r = CsvUpdateDoc(h, &f.csv, &hit, 1, &field, &value, &err);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_DOC_UPD);
    // The hit is passed by address, so the call could replace the pointer. After a refusal it must
    // still be the first hit in the folder's list, with the old value.
    EXPECT_EQ(hit, &CsGetFirstHit(s, &f.node)->UserHit);
    EXPECT_EQ(CsHitOf(hit)->pADoc->flds[name].str, before);
    DestroyHitInfos(&f.node);
    CsvLogoff(h, FALSE);
}

// The last argument names each instance, so results end in /Local or /Server instead of a bare
// index.
INSTANTIATE_TEST_SUITE_P(LocalAndServer, CsvViewSample,
                         ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& p) {
                             return std::string(p.param == CSV_CONNECT_LOCAL ? "Local" : "Server");
                         });

}  // namespace
