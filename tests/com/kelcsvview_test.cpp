// Logical views of an open document against a local archive: the public views of the application,
// private views saved, replaced, deleted and made default for a user and read back from the server,
// the refusals, the display orders a text may ask for, and a store failure of a scripted server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelcsvview_testutil.h"
#include "kelparms.h"

namespace {

using kelcsvview_test::kPublicText;
using kelcsvview_test::kReader;
using kelcsvview_test::kViewer;
using kelcsvview_test::OpenDoc;

CsvLogViewName Key(const char* name, CsvBool pub) {
    CsvLogViewName k{};
    std::strncpy(k.Name, name, sizeof k.Name - 1);
    k.Public = pub;
    return k;
}

std::vector<std::string> Names(CsvDoc* doc) {
    std::vector<CsvLogViewName> names(static_cast<size_t>(CsvGetNumLogViews(doc)) + 1);
    CsvGetLogViewNames(doc, names.data());
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < names.size(); ++i)
        out.push_back(std::string(names[i].Public ? "+" : "-") + names[i].Name);
    return out;
}

// A view with every setting away from the reset values.
CsvLogView Custom(const char* name) {
    CsvLogView v{};
    std::strcpy(v.Name, name);
    v.Zoom = 120;
    v.CopyGroup = 3;
    v.Contrast = 64;
    v.Brightness = 200;
    v.Grayscale = 'C';
    v.BackgroundColor = 'G';
    v.HeadingColor = 'L';
    v.SelectedAreaColor = 'R';
    v.ImageColor = 'M';
    v.ImageIntensity = 'N';
    v.TextFidelity = '2';
    v.Overstrike = 'F';
    v.LockHeaderRows = TRUE;
    v.NumLockedFields = 1;
    v.NumLDFieldDisplayOrders = 2;
    v.LDFieldDisplayOrders[0] = 3;
    v.LDFieldDisplayOrders[1] = 1;
    return v;
}

// The section Custom(name) is stored as: each key the text gains goes first into its section, so
// the keys read in the reverse order of their writing.
std::string CustomSection(const std::string& name) {
    return "[" + name +
           "]\nFLDDISPORD=3,1\nLOCKEDFLDS=1\nLOCKHDR=1\nCPYGRP=3\nBRIGHT=200\nCONTRAST=64\nZOOM=120\n"
           "OVERSTRIKE=FULL\nGRAYSCALE=COLOR\nTXFID=240\nIMGINT=NONE\nIMGCOLOR=MAGENTA\nSACOL=RED\nHDCOL="
           "BLUE\n"
           "BKCOL=GREEN\n";
}

class LogViews : public kelcsvview_test::ViewArchive {};

TEST_F(LogViews, PublicViewsAreListedReadAndTheDefault) {
    CsvServer* h = Logon(kViewer);
    ASSERT_NE(h, nullptr);
    OpenDoc o(h, agid_, appl_.aid, kViewer, kPublicText);
    CsvDoc* doc = o.doc();
    EXPECT_EQ(CsvGetNumPublicLogViews(doc), 2);
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc), 0);
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"+Monthly", "+Wide"}));

    CsvLogView v{};
    CsvLogViewName k = Key("MONTHLY", TRUE);  // names compare case-blind
    ASSERT_TRUE(CsvGetLogView(doc, &k, &v));
    EXPECT_STREQ(v.Name, "Monthly");
    EXPECT_TRUE(v.Public);
    EXPECT_EQ(v.BackgroundColor, '0');
    EXPECT_EQ(v.HeadingColor, 'R');
    EXPECT_EQ(v.SelectedAreaColor, 'L');
    EXPECT_EQ(v.ImageColor, 'C');
    EXPECT_EQ(v.ImageIntensity, 'L');
    EXPECT_EQ(v.TextFidelity, 'W');
    EXPECT_EQ(v.Grayscale, 'C');
    EXPECT_EQ(v.Overstrike, 'M');
    EXPECT_EQ(v.Zoom, 150);
    EXPECT_EQ(v.Contrast, 100);
    EXPECT_EQ(v.Brightness, 90);
    EXPECT_EQ(v.CopyGroup, 2);
    EXPECT_TRUE(v.LockHeaderRows);
    EXPECT_EQ(v.NumLockedFields, 1);
    ASSERT_EQ(v.NumLDFieldDisplayOrders, 2);
    EXPECT_EQ(v.LDFieldDisplayOrders[0], 2);
    EXPECT_EQ(v.LDFieldDisplayOrders[1], 1);

    k = Key("Monthly", FALSE);  // not a private view
    CsvLogView before = v;
    EXPECT_FALSE(CsvGetLogView(doc, &k, &v));
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << "a failed read leaves the view as it was";

    // The default: the public Wide. Unset keys read their defaults and fall back to the field's
    // letter (white is no background the viewer shows; the heading falls back to default); the
    // display orders Wide does not name stay those the view had.
    CsvGetDefaultLogView(doc, nullptr, FALSE);
    EXPECT_STREQ(doc->LogView.Name, "Wide");
    EXPECT_EQ(doc->LogView.Zoom, 75);
    EXPECT_EQ(doc->LogView.BackgroundColor, 'W');
    EXPECT_EQ(doc->LogView.HeadingColor, 'D');
    EXPECT_EQ(doc->LogView.ImageColor, 'B');
    EXPECT_EQ(doc->LogView.SelectedAreaColor, 'Y');
    CsvLogoff(h, FALSE);
}

TEST_F(LogViews, PrivateViewsAreSavedReplacedMadeDefaultAndDeleted) {
    CsvServer* h = Logon(kViewer);
    ASSERT_NE(h, nullptr);
    OpenDoc o(h, agid_, appl_.aid, kViewer, kPublicText);
    CsvDoc* doc = o.doc();
    ASSERT_TRUE(o.uv.NewBuffer);

    CsvLogView mine = Custom("Mine");
    CsvRtn r = CsvSaveLogView(doc, &mine);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    EXPECT_FALSE(o.uv.NewBuffer) << "the first save adds the user's row";
    std::string want = "[@_FIXED_@]\nVIEWS=Mine\n" + CustomSection("Mine");
    EXPECT_EQ(Stored(kViewer.uid), want);
    EXPECT_EQ(o.Private(), want) << "the stored text is installed";
    EXPECT_EQ(o.uv.pAppl->id_info.view, o.uv.pIdInfoView);

    CsvLogView second = Custom("Second");
    second.Zoom = 90;
    ASSERT_EQ(CsvSaveLogView(doc, &second).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvSetDefaultLogView(doc, FALSE, const_cast<char*>("mine")).RC, CSV_RC_OKAY);
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"+Monthly", "+Wide", "-Mine", "-Second"}));

    // Replacing the default keeps it the default and moves its name to the end of the list.
    mine.Zoom = 300;
    ASSERT_EQ(CsvSaveLogView(doc, &mine).RC, CSV_RC_OKAY);
    std::string sec = CustomSection("Mine");
    sec.replace(sec.find("ZOOM=120"), 8, "ZOOM=300");
    std::string secondSec = CustomSection("Second");
    secondSec.replace(secondSec.find("ZOOM=120"), 8, "ZOOM=90");
    want = "[@_FIXED_@]\nDEFVIEW=Mine\nVIEWS=Second,Mine\n" + secondSec + sec;
    EXPECT_EQ(Stored(kViewer.uid), want);
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"+Monthly", "+Wide", "-Second", "-Mine"}));

    CsvLogView got{};
    CsvGetDefaultLogView(doc, &got, FALSE);
    EXPECT_STREQ(got.Name, "Mine");
    EXPECT_FALSE(got.Public);
    EXPECT_EQ(got.Zoom, 300);
    EXPECT_EQ(got.BackgroundColor, 'G');
    EXPECT_EQ(got.TextFidelity, '2');
    EXPECT_EQ(got.ImageIntensity, 'N');
    EXPECT_EQ(got.Overstrike, 'F');
    ASSERT_EQ(got.NumLDFieldDisplayOrders, 2);
    EXPECT_EQ(got.LDFieldDisplayOrders[0], 3);
    CsvGetDefaultLogView(doc, &got, TRUE);
    EXPECT_STREQ(got.Name, "Wide") << "Public asks for the public default";

    // Deleting the default: message 51 with its name; the public default applies again.
    CsvLogViewName k = Key("MINE", FALSE);
    r = CsvDeleteLogView(doc, &k);
    EXPECT_EQ(r.RC, CSV_RC_OKAY_WITH_MESSAGE);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_DEF_LOGVIEW_DELETED);
    ASSERT_EQ(r.Msg.pMsgData[0].Type, CSV_STRING);
    EXPECT_STREQ(static_cast<const char*>(r.Msg.pMsgData[0].pData), "Mine");
    EXPECT_EQ(Stored(kViewer.uid), "[@_FIXED_@]\nVIEWS=Second\n" + secondSec);
    CsvGetDefaultLogView(doc, &got, FALSE);
    EXPECT_STREQ(got.Name, "Wide");

    // A default set and dropped again through the public choice; a view that is not the default
    // goes without a message.
    ASSERT_EQ(CsvSetDefaultLogView(doc, FALSE, const_cast<char*>("Second")).RC, CSV_RC_OKAY);
    EXPECT_NE(Stored(kViewer.uid).find("DEFVIEW=Second\n"), std::string::npos);
    ASSERT_EQ(CsvSetDefaultLogView(doc, TRUE, nullptr).RC, CSV_RC_OKAY);
    EXPECT_EQ(Stored(kViewer.uid).find("DEFVIEW"), std::string::npos);
    k = Key("Second", FALSE);
    r = CsvDeleteLogView(doc, &k);
    EXPECT_EQ(r.RC, CSV_RC_OKAY);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_MESSAGE);
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc), 0);
    CsvLogoff(h, FALSE);
}

TEST_F(LogViews, RefusalsLeaveTheTextsAsTheyWere) {
    CsvServer* h = Logon(kViewer);
    ASSERT_NE(h, nullptr);
    OpenDoc o(h, agid_, appl_.aid, kViewer, kPublicText);
    CsvDoc* doc = o.doc();
    CsvLogView mine = Custom("Mine");
    ASSERT_EQ(CsvSaveLogView(doc, &mine).RC, CSV_RC_OKAY);
    const std::string before = Stored(kViewer.uid);

    CsvLogView pub = Custom("Monthly");
    pub.Public = TRUE;
    CsvLogView noNul = Custom("x");
    std::memset(noNul.Name, 'a', sizeof noNul.Name);
    CsvLogView empty = Custom("");
    CsvLogView control = Custom("Tab\there");
    CsvLogView lineBreak = Custom("Two\nlines");
    struct Case {
        const char* what;
        CsvLogView* view;
    } saves[] = {{"a public view", &pub},
                 {"a name without its NUL", &noNul},
                 {"an empty name", &empty},
                 {"a tab in the name", &control},
                 {"a line break in the name", &lineBreak}};
    for (const Case& c : saves) {
        CsvRtn r = CsvSaveLogView(doc, c.view);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << c.what;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR) << c.what;
    }
    CsvLogViewName gone = Key("Gone", FALSE);
    CsvLogViewName pubKey = Key("Wide", TRUE);
    CsvLogViewName badKey = Key("x", FALSE);
    std::memset(badKey.Name, 'b', sizeof badKey.Name);
    for (CsvLogViewName* k : {&gone, &pubKey, &badKey}) {
        CsvRtn r = CsvDeleteLogView(doc, k);
        EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR) << k->Name[0];
        EXPECT_FALSE(CsvGetLogView(doc, k, nullptr) && k == &badKey);
    }
    EXPECT_EQ(CsvSetDefaultLogView(doc, FALSE, const_cast<char*>("Gone")).Msg.ID,
              CSV_MSG_INVALID_LOGVIEW_OPR);
    EXPECT_EQ(CsvSetDefaultLogView(doc, FALSE, nullptr).Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR);
    EXPECT_EQ(Stored(kViewer.uid), before);
    EXPECT_EQ(o.Private(), before);

    // A user without the group's view right may read views but change none.
    OpenDoc other(h, agid_, appl_.aid, kReader, kPublicText);
    EXPECT_EQ(CsvGetNumLogViews(other.doc()), 2);
    EXPECT_EQ(CsvSaveLogView(other.doc(), &mine).Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR);
    CsvLogViewName k = Key("Mine", FALSE);
    EXPECT_EQ(CsvDeleteLogView(other.doc(), &k).Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR);
    EXPECT_EQ(CsvSetDefaultLogView(other.doc(), TRUE, nullptr).Msg.ID, CSV_MSG_INVALID_LOGVIEW_OPR);
    CsvLogoff(h, FALSE);
}

TEST_F(LogViews, TwentyPrivateViewsAndATextThatWouldOutgrowItsBuffer) {
    CsvServer* h = Logon(kViewer);
    ASSERT_NE(h, nullptr);
    OpenDoc o(h, agid_, appl_.aid, kViewer, kPublicText);
    CsvDoc* doc = o.doc();
    for (int i = 1; i <= 20; ++i) {
        CsvLogView v = Custom(("View " + std::to_string(i)).c_str());
        ASSERT_EQ(CsvSaveLogView(doc, &v).RC, CSV_RC_OKAY) << i;
    }
    const std::string twenty = Stored(kViewer.uid);
    CsvLogView v21 = Custom("View 21");
    CsvRtn r = CsvSaveLogView(doc, &v21);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_LOGVIEWS);
    EXPECT_EQ(r.Msg.pMsgData[0].Type, CSV_CONSTANT);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r.Msg.pMsgData[0].pData), 20);
    CsvLogView again = Custom("view 20");
    again.Zoom = 55;
    EXPECT_EQ(CsvSaveLogView(doc, &again).RC, CSV_RC_OKAY) << "replacing a view needs no new slot";
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc), 20);

    // A private text that the new view would push past the rebuild buffer: refused, nothing sent.
    const std::string stored = Stored(kViewer.uid);
    std::string big =
        "[@_FIXED_@]\nVIEWS=Big\n[Big]\nZOOM=100\n[Filler]\nX=" + std::string(32700 - 60, 'x') + "\n";
    std::free(o.uv.pIdInfoView);
    o.uv.pIdInfoView = o.uv.pAppl->id_info.view = strdup(big.c_str());
    CsvLogView bigView = Custom("Big");
    r = CsvSaveLogView(doc, &bigView);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_TOO_MANY_LOGVIEWS);
    EXPECT_EQ(o.Private(), big);
    EXPECT_EQ(Stored(kViewer.uid), stored) << "nothing went to the server";
    EXPECT_NE(twenty, stored);
    CsvLogoff(h, FALSE);
}

TEST_F(LogViews, DefaultsAndNamesOfTheEdgeCases) {
    CsvServer* h = Logon(kViewer);
    ASSERT_NE(h, nullptr);
    // No view text names a default: the reset view.
    OpenDoc bare(h, agid_, appl_.aid, kViewer, "[@_FIXED_@]\nVIEWS=Monthly\n[Monthly]\nZOOM=50\n");
    CsvLogView v = Custom("Scratch");
    CsvGetDefaultLogView(bare.doc(), &v, FALSE);
    EXPECT_STREQ(v.Name, "");
    EXPECT_EQ(v.Zoom, 100);
    EXPECT_EQ(v.CopyGroup, 1);
    EXPECT_EQ(v.Contrast, 128);
    EXPECT_EQ(v.Brightness, 128);
    EXPECT_EQ(v.Grayscale, 'S');
    EXPECT_EQ(v.BackgroundColor, 'W');
    EXPECT_EQ(v.HeadingColor, 'D');
    EXPECT_EQ(v.SelectedAreaColor, 'Y');
    EXPECT_EQ(v.ImageColor, 'B');
    EXPECT_EQ(v.ImageIntensity, 'M');
    EXPECT_EQ(v.TextFidelity, 'L');
    EXPECT_EQ(v.Overstrike, 'S');
    EXPECT_FALSE(v.LockHeaderRows);
    EXPECT_EQ(v.NumLockedFields, 0);
    EXPECT_EQ(v.NumLDFieldDisplayOrders, -1);

    // A private default that names a view no longer listed leaves the view unchanged.
    OpenDoc stale(h, agid_, appl_.aid, kViewer, kPublicText);
    stale.uv.pIdInfoView = stale.uv.pAppl->id_info.view =
        strdup("[@_FIXED_@]\nVIEWS=Kept\nDEFVIEW=Gone\n[Kept]\nZOOM=10\n");
    v = Custom("Scratch");
    const CsvLogView before = v;
    CsvGetDefaultLogView(stale.doc(), &v, FALSE);
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);

    // A comma in a name is stored, listed and read as a comma.
    OpenDoc o(h, agid_, appl_.aid, kViewer, kPublicText);
    CsvLogView comma = Custom("Smith, Jones");
    ASSERT_EQ(CsvSaveLogView(o.doc(), &comma).RC, CSV_RC_OKAY);
    EXPECT_EQ(Names(o.doc()), (std::vector<std::string>{"+Monthly", "+Wide", "-Smith, Jones"}));
    EXPECT_EQ(CsvGetNumPrivateLogViews(o.doc()), 1);
    CsvLogViewName k = Key("smith, jones", FALSE);
    CsvLogView got{};
    ASSERT_TRUE(CsvGetLogView(o.doc(), &k, &got));
    EXPECT_STREQ(got.Name, "Smith, Jones");
    EXPECT_EQ(got.Zoom, 120);
    EXPECT_EQ(Stored(kViewer.uid).find("VIEWS=Smith\x01 Jones\n"), 12u) << Stored(kViewer.uid);

    // A document without line-data fields: no locked fields and no display orders in any view.
    OpenDoc plain(h, agid_, appl_.aid, kViewer, kPublicText, 0);
    k = Key("Monthly", TRUE);
    ASSERT_TRUE(CsvGetLogView(plain.doc(), &k, &got));
    EXPECT_EQ(got.NumLockedFields, 0);
    EXPECT_EQ(got.NumLDFieldDisplayOrders, 0);

    // No application text at all: no public views, the reset view as default.
    OpenDoc none(h, agid_, appl_.aid, kReader, nullptr);
    EXPECT_EQ(CsvGetNumLogViews(none.doc()), 0);
    CsvGetDefaultLogView(none.doc(), nullptr, FALSE);
    EXPECT_EQ(none.doc()->LogView.NumLDFieldDisplayOrders, -1);
    CsvLogoff(h, FALSE);
}

// What a text may ask of the display orders: the record holds 30 and the line viewer indexes the
// document's fields with them, so only 1 to NumLDFields are kept and the locked fields never
// outnumber them.
TEST(LogViewOrders, OnlyFieldsOfTheDocumentAreKept) {
    struct Case {
        const char* what;
        const char* key;  // the FLDDISPORD line, or null for none
        const char* locked;
        std::vector<CsvNum> want;  // {-1}: none
        CsvNum wantLocked;
    } cases[] = {
        {"an empty list is every field", "FLDDISPORD=\n", "2", {1, 2, 3, 4}, 2},
        {"a first negative number is none", "FLDDISPORD=-1,2\n", "1", {-1}, 0},
        {"numbers outside 1 to 4 are dropped", "FLDDISPORD=0,4,99,-5,2,5\n", "9", {4, 2}, 2},
        {"the list ends at -1", "FLDDISPORD=3,-1,1\n", "1", {3}, 1},
        {"31 numbers keep 30",
         "FLDDISPORD=1,2,3,4,1,2,3,4,1,2,3,4,1,2,3,4,1,2,3,4,1,2,3,4,1,2,3,4,1,2,3\n",
         "40",
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2},
         30},
        {"a negative locked count is none", "FLDDISPORD=2\n", "-3", {2}, 0},
        {"without the key the orders stay", nullptr, "1", {4, 3}, 1},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[@_FIXED_@]\nVIEWS=V\n[V]\nLOCKEDFLDS=") + c.locked + "\n" +
                           (c.key != nullptr ? c.key : "");
        _CommonServerInternalDoc d{};
        d.UserDoc.Reserved = &d;
        CsvLDField fields[4]{};
        d.UserDoc.NumLDFields = 4;
        d.UserDoc.pLDFields = fields;
        CsvLogView v{};
        std::strcpy(v.Name, "V");
        v.NumLDFieldDisplayOrders = 2;
        v.LDFieldDisplayOrders[0] = 4;
        v.LDFieldDisplayOrders[1] = 3;
        BuildLogicalView(&d, text.c_str(), &v);
        std::vector<CsvNum> got;
        if (v.NumLDFieldDisplayOrders < 0) got.push_back(-1);
        for (CsvNum i = 0; i < v.NumLDFieldDisplayOrders; ++i) got.push_back(v.LDFieldDisplayOrders[i]);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(v.NumLockedFields, c.wantLocked) << c.what;
    }
}

// Letters that no table holds are written as the field's fallback number and read back through the
// allowed numbers of each field.
TEST(LogViewLetters, UnknownLettersAndNumbersFallBack) {
    _CommonServerInternalDoc d{};
    d.UserDoc.Reserved = &d;
    std::vector<char> buf(CS_LOGVIEW_BUFFER_SIZE, '\0');
    ASSERT_EQ(ParmsAddView(buf.data(), buf.size(), "V"), PARMS_RC_OKAY);
    // Numbers outside each field's set: none for the background, white for the heading, the
    // default colour for the selected area and green bar for the image.
    ASSERT_EQ(ParmsSetViewBackgroundColor(buf.data(), buf.size(), "V", COLOR_NONE), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewHeadingColor(buf.data(), buf.size(), "V", COLOR_WHITE), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewSelectedAreaColor(buf.data(), buf.size(), "V", COLOR_DEFAULT), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetViewImageColor(buf.data(), buf.size(), "V", COLOR_GREEN_BAR), PARMS_RC_OKAY);
    CsvLogView v{};
    std::strcpy(v.Name, "V");
    BuildLogicalView(&d, buf.data(), &v);
    EXPECT_EQ(v.BackgroundColor, 'W');
    EXPECT_EQ(v.HeadingColor, 'D');
    EXPECT_EQ(v.SelectedAreaColor, 'Y');
    EXPECT_EQ(v.ImageColor, 'D');
    const struct {
        const char* key;
        const char* text;
        unsigned char CsvLogView::*field;
        unsigned char want;
    } reads[] = {
        {"BKCOL", "BAR", &CsvLogView::BackgroundColor, 'X'},
        {"SACOL", "WHITE", &CsvLogView::SelectedAreaColor, 'W'},
        {"IMGCOLOR", "NONE", &CsvLogView::ImageColor, 'N'},
        {"IMGINT", "NONE", &CsvLogView::ImageIntensity, 'N'},
        {"TXFID", "DRAFT", &CsvLogView::TextFidelity, 'D'},
        {"TXFID", "CHAR", &CsvLogView::TextFidelity, 'C'},
        {"GRAYSCALE", "SCALE", &CsvLogView::Grayscale, 'S'},
        {"GRAYSCALE", "ODD", &CsvLogView::Grayscale, 'C'},
        {"OVERSTRIKE", "ODD", &CsvLogView::Overstrike, 'S'},
    };
    for (const auto& c : reads) {
        const std::string t = std::string("[V]\n") + c.key + "=" + c.text + "\n";
        CsvLogView w{};
        std::strcpy(w.Name, "V");
        BuildLogicalView(&d, t.c_str(), &w);
        EXPECT_EQ(w.*c.field, c.want) << c.key << "=" << c.text;
    }
}

// A server that refuses the store: the converted failure of an application update, the installed
// text unchanged.
TEST(LogViewStore, AFailedStoreKeepsTheInstalledText) {
    kelcsadm_test::Peer peer("admin", {"rc=6"});
    ASSERT_GT(peer.port(), 0);
    ZabIconvStartupHandle startup = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&startup, nullptr), ZABICONV_OKAY);
    _CommonServerInternalServer* s = CsNewServerRecord();
    ASSERT_NE(s, nullptr);
    kelcslogin_test::RemoteHandle(&s->Server, peer.port(), startup);
    ASSERT_EQ(ZabCS_ServerLogin(&s->Server, "VIEWER", "pw", nullptr), ZABCS_OKAY);
    s->User.uid = 7;
    OpenDoc o(nullptr, 10, 11, kViewer, kPublicText);
    o.d.pServer = s;
    o.uv.pIdInfoView = o.uv.pAppl->id_info.view = strdup("[@_FIXED_@]\nVIEWS=Old\n[Old]\nZOOM=10\n");
    o.uv.NewBuffer = FALSE;
    CsvLogView v = Custom("New");
    CsvRtn r = CsvSaveLogView(o.doc(), &v);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_APPL);
    EXPECT_EQ(o.Private(), "[@_FIXED_@]\nVIEWS=Old\n[Old]\nZOOM=10\n");
    CsvLogViewName k = Key("Old", FALSE);
    r = CsvDeleteLogView(o.doc(), &k);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_SERVER_FAILED_APPL);
    EXPECT_EQ(CsvGetNumPrivateLogViews(o.doc()), 1);
    ZabCS_ServerDisconnect(&s->Server);
    kelcslogin_test::ReleaseHandle(&s->Server);
    CsFreeServerRecord(s);
    ZabICONV_Shutdown(startup);
    // The id-row update (request 43) was sent twice for application group 10, never an add.
    EXPECT_EQ(peer.Result(), "ok");
    EXPECT_EQ(peer.Obs("requests"), "43:10,43:10");
}

}  // namespace
