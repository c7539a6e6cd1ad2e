// Opening and closing folders on the sample archive, each case local ('L') and through the archive
// server program on 127.0.0.1 ('T'), which must give the same models: both folders' criteria
// models in full, the folder names, open and reopen with and without freeing, the open-folder list
// and its walkers, the exits, a session that is not logged on, and a segment criterion over the
// segments of two application groups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsreq.h"

namespace {

using kelsample_test::Sample;

// The server program starts on the first call and is shared by the later ones. That first call has
// to come after the chdir in SetUpTestSuite, so that the program runs in the sample's directory.
// It is given port 0, so callers take the real port from port().
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// What the exits saw, and what the open exit answers.
struct ExitLog {
    // SetUp puts this back to 2 for each case; the exits case changes it between opens to steer
    // what OpenExit returns.
    unsigned long openAnswer = 2;
    std::vector<std::string> opened;
    std::vector<unsigned long> closed;
    std::vector<CsvFolder*> destructed;
} gExits;

// The fixed 100 becomes the session's ExitLogonHandle and comes back as the first argument of
// OpenExit, which is how a case can tell that the handle was passed on.
unsigned long LogonExit(const char*, const char*, const char*) {
    return 100;
}
// Handle and name are logged as one string, such as "100:" followed by the folder name, so a
// single comparison checks both arguments.
unsigned long OpenExit(unsigned long logon, char* name) {
    gExits.opened.push_back(std::to_string(logon) + ":" + name);
    return gExits.openAnswer;
}
unsigned long CloseExit(unsigned long handle) {
    gExits.closed.push_back(handle);
    return 0;
}
// Only the address is kept. The folder may be freed after this call, so the logged pointers may be
// compared but not followed.
void FolderDestruct(CsvFolder* f) {
    gExits.destructed.push_back(f);
}

// The exits have different signatures but share one parameter type. The cast changes only the
// pointer's type, so whoever calls the exit must cast it back to the real signature first; calling
// it through the wrong type is undefined.
template <typename F>
CsvExternalExit AsExit(F f) {
    return reinterpret_cast<CsvExternalExit>(reinterpret_cast<void (*)()>(f));
}

// The whole model as text: one line per criterion, then the orders.
std::string Dump(CsvFolder* f) {
    // A criterion's fixed part goes through the 512-byte line, where snprintf cuts what does not
    // fit; choices are appended to the string directly, so a long list is not cut.
    std::string out;
    char line[512];
    for (CsvNum c = 0; c < f->NumCrit; ++c) {
        const CsvCrit& k = f->Crit[c];
        // Operator masks are printed in hex and their count in decimal: "ops=cff/400/10" is mask
        // 0xcff, default 0x400 and ten permitted operators, which matches the ten bits set in
        // 0xcff.
        std::snprintf(line, sizeof line, "%d %s %c ops=%x/%x/%d fix=%d right=%d w=%d/%d col=%d/%d hint=%d%d",
                      c, CsvGetCritName(f, c), k.Type, k.PermittedSearchOperators, k.DefSearchOperator,
                      k.NumPermittedSearchOperators, k.FixedDefault, k.RightAlignedValue, k.MaxEntryChars,
                      k.MaxDisplayChars, k.MonoFont.TitleStart, k.MonoFont.ValueStartOrEnd,
                      k.PropFont.DigitsOnly, k.PropFont.DigitsAndDecPointOnly);
        out += line;
        // The first choice opens the bracket and the others bring a comma, giving " [East,West]";
        // a criterion without choices prints no brackets.
        for (CsvNum i = 0; i < k.NumChoices; ++i) out += std::string(i == 0 ? " [" : ",") + k.ppChoices[i];
        if (k.NumChoices > 0) out += "]";
        if (k.NumSegments > 0) out += " segs=" + std::to_string(k.NumSegments);
        out += "\n";
    }
    out += "query";
    // The three orders hold criterion numbers, the same numbers that start the lines above, and
    // the sort order adds A or D for its direction.
    for (CsvNum i = 0; i < f->NumQueryCrit; ++i) out += " " + std::to_string(f->QueryOrder[i]);
    out += "\ndisplay";
    for (CsvNum i = 0; i < f->NumDisplayCrit; ++i) out += " " + std::to_string(f->DisplayOrder[i]);
    out += "\nsort";
    for (CsvNum i = 0; i < f->NumSortCrit; ++i)
        out += " " + std::to_string(f->SortOrder[i].CritNum) + (f->SortOrder[i].Ascending ? "A" : "D");
    out += "\n";
    return out;
}

// Each case runs once per connection type. The suite sets up the archive, working directory and
// server once, while SetUp and TearDown start and end the client library around every case.
class CsvOpen : public ::testing::TestWithParam<char> {
  protected:
    // Named queries live in the sample's own directory: the test and the server run there.
    static void SetUpTestSuite() {
        // The order matters: the archive must be built before its directory can be entered, the
        // old directory must be saved before the chdir, and the server is started last so that it
        // runs in the new one.
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        ASSERT_EQ(chdir(Sample::Get().Info().dir), 0);
        ASSERT_GT(Server().port(), 0);
    }
    static void TearDownTestSuite() { ASSERT_EQ(chdir(oldCwd_), 0); }
    static inline char oldCwd_[4096] = {};
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = i.SupportNotes = i.SupportNamedQueries = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
        // The log is global and outlives a case. Without this reset the second run of the exits
        // case would start with the first run's entries and with its last answer, 40.
        gExits = ExitLog{};
    }
    void TearDown() override { CsvTerm(); }

    // The local road passes the archive's root directory and port 0; the other passes the running
    // server's port and no directory. A failed logon is recorded here but does not stop the case,
    // so callers check the returned handle for null.
    CsvServer* On(const char* user, const char* pw) {
        CsvServer* h = nullptr;
        std::string root = Sample::Get().Info().root;
        CsvRtn r;
        if (GetParam() == CSV_CONNECT_LOCAL)
            r = CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                         const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_LOCAL, 0, root.data(),
                         &h);
        else
            r = CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                         const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_TCPIP, Server().port(),
                         nullptr, &h);
        // EXPECT is needed because a gtest ASSERT returns without a value and so cannot stand in a
        // function that returns a handle.
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user << " message " << r.Msg.ID;
        return h;
    }
    CsvServer* Admin() { return On(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD); }
    static CsvRtn Open(CsvServer* h, const char* name, CsvFolder** f) {
        return CsvOpenFolder(h, const_cast<char*>(name), f);
    }
    // Reserved leads from the public folder to the session's own entry for it. The entry outlives
    // a freeing close, so cases fetch it beforehand and look at it afterwards.
    static _CommonServerInternalFolder* Node(CsvFolder* f) {
        return static_cast<_CommonServerInternalFolder*>(f->Reserved);
    }
};

// The two sample folders as the administrator sees them; both roads give these models. Dates are
// 10 wide ("%Y-%m-%d") with a centred title; strings take the group field's length; numbers the
// longer of their limits, right-aligned; choices the longest choice.
const char* const kDocsModel =
    "0 Date N ops=cff/400/10 fix=0 right=0 w=254/10 col=3/0 hint=10\n"
    "1 Account N ops=fff/1/12 fix=0 right=0 w=8/8 col=13/13 hint=00\n"
    "2 Name N ops=fff/1/12 fix=0 right=0 w=40/40 col=24/24 hint=00\n"
    "3 Amount N ops=cff/1/10 fix=0 right=1 w=10/10 col=69/76 hint=01\n"
    "4 Region C ops=1/1/1 fix=0 right=0 w=4/4 col=80/81 hint=00 [East,West]\n"
    "5 Pages N ops=cff/1/10 fix=0 right=1 w=5/5 col=89/93 hint=10\n"
    "query 0 1 2 3 4 5\n"
    "display 0 1 2 3 4 5\n"
    "sort 0A\n";
// The columns can be checked by hand, with three blanks between fields. Date fills 0 to 9, Report
// starts at 13 and is 40 wide, so Department starts at 13+40+3 = 56. Pages fills 69 to 73, then
// Amount takes 77 to 86: its value ends at 86 and its six-letter title is centred in ten places,
// at 77+2 = 79.
const char* const kReportsModel =
    "0 Date N ops=cff/400/10 fix=0 right=0 w=254/10 col=3/0 hint=10\n"
    "1 Report N ops=fff/1/12 fix=0 right=0 w=40/40 col=13/13 hint=00\n"
    "2 Department C ops=1/1/1 fix=0 right=0 w=10/10 col=56/56 hint=00 [Sales,Operations]\n"
    "3 Pages N ops=cff/1/10 fix=0 right=1 w=5/5 col=69/73 hint=10\n"
    "4 Amount N ops=cff/1/10 fix=0 right=1 w=10/10 col=79/86 hint=01\n"
    "5 Kind C ops=1/1/1 fix=0 right=0 w=9/9 col=90/90 hint=00 [AFP,Segmented]\n"
    "query 0 1 2 3 4 5\n"
    "display 0 1 2 3 4 5\n"
    "sort 0A\n";

TEST_P(CsvOpen, FolderNamesAndTheModelsOfBothFolders) {
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    // The count must be settled before the names are fetched, since CsvGetAllFolderNames is given
    // an array of two and no length. Two is right only while this case runs before the forty-field
    // case, which adds folders to the same archive.
    ASSERT_EQ(CsvGetNumFolders(h), 2);
    CsvFolderName names[2]{};
    CsvGetAllFolderNames(h, names);
    EXPECT_STREQ(names[0].pName, KELSAMPLE_FOLDER_DOCS);
    EXPECT_STREQ(names[1].pName, KELSAMPLE_FOLDER_REPORTS);
    // The addresses are compared, not the texts: the name belongs to the session's folder record
    // and is usable only as long as that record lives.
    EXPECT_EQ(names[0].pName, CsServerOf(h)->pFolderFirst->pZabFolderOrig->name);  // not copied
    EXPECT_FALSE(names[0].Secondary);

    std::map<std::string, std::string> got;
    for (const char* name : {KELSAMPLE_FOLDER_DOCS, KELSAMPLE_FOLDER_REPORTS}) {
        CsvFolder* f = nullptr;
        CsvRtn r = Open(h, name, &f);
        ASSERT_EQ(r.RC, CSV_RC_OKAY) << name << " message " << r.Msg.ID;
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(CsvGetFolderName(f), name);
        EXPECT_EQ(f->pUserData, nullptr);
        // The text is taken while the folder is open and compared after the loop, so a mismatch in
        // one folder does not keep the other from being opened and checked.
        got[name] = Dump(f);
        for (CsvNum c = 0; c < f->NumCrit; ++c) {
            // A newly opened folder carries no search entry: no operator chosen and no value, even
            // where the model has a default operator.
            EXPECT_EQ(f->Crit[c].SearchOperator, 0u);
            EXPECT_EQ(f->Crit[c].pSearchValue[0], nullptr);
            EXPECT_EQ(f->Crit[c].Reserved, nullptr);
        }
    }
    EXPECT_EQ(got[KELSAMPLE_FOLDER_DOCS], kDocsModel);
    EXPECT_EQ(got[KELSAMPLE_FOLDER_REPORTS], kReportsModel);
    CsvLogoff(h, FALSE);
}

TEST_P(CsvOpen, OpenReopenAndCloseWithAndWithoutFreeing) {
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    CsvFolder *docs = nullptr, *again = nullptr, *reports = nullptr;
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &docs).RC, CSV_RC_OKAY);
    // Kept as text because the model itself is freed further down; the rebuilt model is compared
    // with it.
    const std::string model = Dump(docs);
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &again).RC, CSV_RC_OKAY);
    EXPECT_EQ(again, docs);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 1);
    // Names must match exactly, including case, and the empty name is refused like an unknown one.
    for (const char* bad : {"customer documents", "CUSTOMER DOCUMENTS", "Nowhere", ""}) {
        // The pointer starts as a non-null dummy, so finding null afterwards proves that the
        // failing call cleared it.
        CsvFolder* f = reinterpret_cast<CsvFolder*>(0x1);
        CsvRtn r = Open(h, bad, &f);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << bad;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_FOLDER_NAME) << bad;
        // The message data lies in the session's own buffer, so the caller does not own it.
        EXPECT_EQ(r.Msg.pMsgData, CsServerOf(h)->MsgSubs) << bad;
        EXPECT_EQ(f, nullptr) << bad;
    }
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_REPORTS, &reports).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 2);
    // The open list runs in the order of opening, Docs before Reports.
    EXPECT_EQ(CsvGetFirstOpenFolder(h), docs);
    EXPECT_EQ(CsvGetLastOpenFolder(h), reports);
    EXPECT_EQ(CsvGetNextOpenFolder(docs), reports);
    EXPECT_EQ(CsvGetPrevOpenFolder(reports), docs);
    EXPECT_EQ(CsvGetNextOpenFolder(reports), nullptr);
    EXPECT_EQ(CsvGetPrevOpenFolder(docs), nullptr);
    EXPECT_STREQ(CsvGetFirstApplGrpName(docs), KELSAMPLE_AG_LINE);
    EXPECT_EQ(CsvGetFirstApplGroupNameForFolder(reports), CsvGetFirstApplGrpName(reports));
    EXPECT_STREQ(CsvGetFirstApplGrpName(reports), KELSAMPLE_AG_AFP);

    // Without freeing: the model and definition stay, and the reopen appends the same model.
    _CommonServerInternalFolder* node = Node(docs);
    // The definition's address is kept to show that a close without freeing and the reopen after
    // it use the same object.
    ZabFolder* def = node->pZabFolder;
    CsvCloseFolder(h, docs, FALSE);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 1);
    EXPECT_FALSE(node->Open);
    EXPECT_EQ(CsvGetFirstOpenFolder(h), reports);
    // The closed folder is still allocated and may be passed in, but its links are cut: it has no
    // next although Reports is still open.
    EXPECT_EQ(CsvGetNextOpenFolder(docs), nullptr);
    EXPECT_EQ(node->pCsvFolder, docs);
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &again).RC, CSV_RC_OKAY);
    EXPECT_EQ(again, docs);
    EXPECT_EQ(node->pZabFolder, def);
    // A reopened folder joins at the tail, so the order is now Reports, Docs.
    EXPECT_EQ(CsvGetLastOpenFolder(h), docs);
    EXPECT_EQ(CsvGetPrevOpenFolder(docs), reports);

    // With freeing: both go, and the next open fetches the definition again.
    CsvCloseFolder(h, docs, TRUE);
    // From here until the next open, docs points to freed memory; only node may be used.
    EXPECT_EQ(node->pZabFolder, nullptr);
    EXPECT_EQ(node->pCsvFolder, nullptr);
    EXPECT_EQ(node->pHitInfoFirst, nullptr);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 1);
    EXPECT_EQ(CsServerOf(h)->NumFolders, 2);  // the entry stays listed
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &docs).RC, CSV_RC_OKAY);
    // Only non-null is checked. The new definition may land at the old address, so comparing
    // addresses would prove nothing; the equal model text is the real test.
    EXPECT_NE(node->pZabFolder, nullptr);
    EXPECT_EQ(Dump(docs), model);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 2);

    CsvCloseAllOpenFolders(h, TRUE);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 0);
    EXPECT_EQ(CsvGetFirstOpenFolder(h), nullptr);
    EXPECT_EQ(CsvGetLastOpenFolder(h), nullptr);
    // This walks the session's full folder list, not the open list, which is already empty here.
    for (auto* f = CsServerOf(h)->pFolderFirst; f != nullptr; f = f->pNext) EXPECT_EQ(f->pCsvFolder, nullptr);
    // Open again and leave it to the logoff.
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_REPORTS, &reports).RC, CSV_RC_OKAY);
    CsvLogoff(h, FALSE);
}

TEST_P(CsvOpen, ASessionThatIsNotLoggedOnHasNoFolders) {
    // The record is made directly, without a logon. The public handle is a member of it, so it is
    // released with CsFreeServerRecord at the end and not through CsvLogoff.
    _CommonServerInternalServer* rec = CsNewServerRecord();
    ASSERT_NE(rec, nullptr);
    CsvServer* h = &rec->UserServer;
    EXPECT_EQ(CsvGetNumFolders(h), 0);
    CsvFolder* f = reinterpret_cast<CsvFolder*>(0x1);
    CsvRtn r = Open(h, KELSAMPLE_FOLDER_DOCS, &f);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_FOLDER_NAME);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 0);
    EXPECT_EQ(CsvGetFirstOpenFolder(h), nullptr);
    CsFreeServerRecord(rec);
}

TEST_P(CsvOpen, ExitsAnsweringTwoFiveAndForty) {
    // The exits must be in place before Admin logs on, because the handle 100 is taken during the
    // logon. The position of an argument decides its exit: the fourth is the folder open exit and
    // the sixth the folder close exit.
    CsvSetExternalExits(LogonExit, nullptr, nullptr, AsExit(OpenExit), nullptr, AsExit(CloseExit), nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    CsvSetFolderDestructExit(FolderDestruct);
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(CsServerOf(h)->ExitLogonHandle, 100u);
    const std::string seen = std::string("100:") + KELSAMPLE_FOLDER_DOCS;

    // 5 refuses (not enough memory): the model is built and kept, the folder is not opened.
    gExits.openAnswer = 5;
    CsvFolder* f = nullptr;
    CsvRtn r = Open(h, KELSAMPLE_FOLDER_DOCS, &f);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(gExits.opened, std::vector<std::string>{seen});
    EXPECT_EQ(CsvGetNumOpenFolders(h), 0);
    // The refused open returned no folder, so the entry is reached through the session's list,
    // where Docs comes first.
    _CommonServerInternalFolder* node = CsServerOf(h)->pFolderFirst;
    ASSERT_NE(node->pCsvFolder, nullptr);
    EXPECT_FALSE(node->Open);
    // The address is kept to show that the later opens use this model instead of building another.
    CsvFolder* kept = node->pCsvFolder;

    // 2: the exit does not serve the folder; it opens with the kept model and no close exit.
    gExits.openAnswer = 2;
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &f).RC, CSV_RC_OKAY);
    EXPECT_EQ(f, kept);
    EXPECT_EQ(CsvGetNumOpenFolders(h), 1);
    EXPECT_EQ(gExits.opened.size(), 2u);
    // An open folder is not asked again.
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &f).RC, CSV_RC_OKAY);
    EXPECT_EQ(gExits.opened.size(), 2u);
    CsvCloseFolder(h, f, FALSE);
    // The destruct exit runs even though the close frees nothing and the open exit did not serve
    // the folder; the close exit stays silent because it has no handle to be given.
    EXPECT_EQ(gExits.destructed, std::vector<CsvFolder*>{kept});
    EXPECT_TRUE(gExits.closed.empty());

    // 40: the folder's exit handle, given to the close exit.
    gExits.openAnswer = 40;
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &f).RC, CSV_RC_OKAY);
    EXPECT_EQ(node->ExitHandle, 40u);
    // After this close f and kept point to freed memory. The destruct log now has two entries, one
    // for each real close.
    CsvCloseFolder(h, f, TRUE);
    EXPECT_EQ(gExits.closed, std::vector<unsigned long>{40});
    EXPECT_EQ(gExits.destructed.size(), 2u);
    // A closed folder is not closed again.
    CsvCloseAllOpenFolders(h, TRUE);
    EXPECT_EQ(gExits.closed.size(), 1u);
    CsvLogoff(h, FALSE);
}

// A segment field over the sample's two customer groups: one list of both groups' segments,
// newest post date first; its default text is the newest one's.
TEST_P(CsvOpen, SegmentCriterionOverTwoGroups) {
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    CsvFolder* docs = nullptr;
    ASSERT_EQ(Open(h, KELSAMPLE_FOLDER_DOCS, &docs).RC, CSV_RC_OKAY);
    ZabFolder* real = Node(docs)->pZabFolder;
    // The checks below index both groups, so the case stops here if the folder does not have
    // exactly two.
    ASSERT_EQ(real->appl_grp_num, 2);

    ZabFieldInfo flds[2]{};
    std::strcpy(flds[0].name, "Segment");
    flds[0].type = 'R';
    flds[0].map_type = 1;
    flds[0].id_info.query_order = flds[0].id_info.dspl_order = flds[0].id_info.sort_order = 1;
    std::strcpy(flds[1].name, "Other");
    flds[1].type = 'S';
    flds[1].map_type = 1;
    flds[1].id_info.query_order = flds[1].id_info.dspl_order = flds[1].id_info.sort_order = 2;
    flds[1].id_info.sort_type = 'A';
    // The definition lives on the stack and borrows its fields and groups. Docs must therefore
    // stay open until the checks are done, and nothing may free def as if it were a fetched
    // definition.
    ZabFolder def{};
    std::strcpy(def.name, "Segments");
    def.flds_num = 2;
    def.flds = flds;
    def.appl_grp_num = real->appl_grp_num;
    def.appl_grps = real->appl_grps;  // borrowed from the open folder
    _CommonServerInternalServer* s = CsServerOf(h);
    // The probe is not linked into the session's folder list, so the logoff does not know it and
    // the case has to release its model itself.
    _CommonServerInternalFolder probe{};
    probe.pZabFolder = &def;
    probe.pServerPrimary = s;
    // The folder comes zeroed from the heap because CsFreeCritModel disposes of it at the end,
    // unlike the probe and its definition.
    probe.pCsvFolder = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
    probe.pCsvFolder->Reserved = &probe;
    CsvRtn r = CsBuildCritModel(s, &probe);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    CsvFolder* f = probe.pCsvFolder;
    const CsvCrit& k = f->Crit[0];
    EXPECT_EQ(k.Type, 'S');
    EXPECT_EQ(k.MaxEntryChars, 17);
    EXPECT_EQ(k.MaxDisplayChars, 17);
    EXPECT_EQ(k.PermittedSearchOperators, CSV_OP_EQUAL);
    // The build writes to the definition too: the mask was zero in flds and has this bit set
    // afterwards.
    EXPECT_NE(flds[0].id_info.mask & 0x2, 0);
    // The unmapped string field cannot be entered; the segment field never sorts.
    ASSERT_EQ(f->NumQueryCrit, 1);
    EXPECT_EQ(f->QueryOrder[0], 0);
    ASSERT_EQ(f->NumSortCrit, 1);
    EXPECT_EQ(f->SortOrder[0].CritNum, 1);
    EXPECT_EQ(s->NumSegments, 0);  // the records are the criterion's

    // With a single segment the order check below would compare nothing.
    ASSERT_GT(k.NumSegments, 1);
    std::vector<ZabAgid> agids;
    for (CsvNum i = 0; i < k.NumSegments; ++i) {
        auto* n = static_cast<_CommonServerInternalSegment*>(k.pSegments[i].Reserved);
        ASSERT_NE(n, nullptr);
        agids.push_back(n->pZabSegment->agid);
        if (i > 0) {
            auto* prev = static_cast<_CommonServerInternalSegment*>(k.pSegments[i - 1].Reserved);
            // Equal post dates may stand next to each other, so this asks for not older rather
            // than strictly newer.
            EXPECT_GE(prev->pZabSegment->post_date, n->pZabSegment->post_date) << i;
        }
    }
    for (ZabIndex g = 0; g < 2; ++g)
        EXPECT_NE(std::find(agids.begin(), agids.end(), real->appl_grps[g].agid), agids.end()) << g;

    const std::string newest = CsvGetSegmentSelectedText(h, &k.pSegments[0]);
    EXPECT_FALSE(newest.empty());
    EXPECT_EQ(std::string(CsvGetCritDefaultValue(h, f, 0, 0)), newest);
    // The last argument picks the part of the selection line: 1 the first text, 2 the last, and 0
    // both joined by a tab. The last part equals the selected text.
    const std::string first = CsvGetSegmentSelectionLineText(h, &k.pSegments[0], 1);
    const std::string last = CsvGetSegmentSelectionLineText(h, &k.pSegments[0], 2);
    EXPECT_EQ(last, newest);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(std::string(CsvGetSegmentSelectionLineText(h, &k.pSegments[0], 0)), first + "\t" + last);
    EXPECT_STREQ(CsvGetSegmentSelectedText(h, nullptr), "");

    // This must come before the logoff, and f, k and the segment pointers are unusable after it.
    CsFreeCritModel(&probe);
    EXPECT_EQ(probe.pCsvFolder, nullptr);
    CsvLogoff(h, FALSE);
}

// A folder of 40 fields over both customer groups, written by the test through the
// administration requests: a segment field first, then a group choice, an unmapped number and
// string fields whose last eight come first by every order. Its public row lets the user see named
// queries; one is stored before the open.
TEST_P(CsvOpen, FortyFieldFolderWrittenThroughAdministration) {
    // Nothing removes the folder again, so the road's letter goes into the name to keep the two
    // runs apart: "Forty L" and "Forty T".
    const std::string name = std::string("Forty ") + GetParam();
    {
        // A session of its own writes the folder and logs off; the session under test logs on
        // later and so finds the folder and its query already stored.
        CsvServer* a = Admin();
        ASSERT_NE(a, nullptr);
        CsvFolder* docs = nullptr;
        ASSERT_EQ(Open(a, KELSAMPLE_FOLDER_DOCS, &docs).RC, CSV_RC_OKAY);
        const ZabFolder* real = Node(docs)->pZabFolder;
        ASSERT_EQ(real->appl_grp_num, 2);
        std::vector<ZabFieldInfo> flds(40);
        // Every entry starts as unmapped. The loop maps all forty to one group field, and the
        // entries of the first three are set back below.
        std::vector<ZabFolAgFld> map(40, ZabFolAgFld{0xFFFF, 0xFFFF});
        for (int i = 0; i < 40; ++i) {
            ZabFieldInfo& f = flds[i];
            std::snprintf(f.name, sizeof f.name, "F%02d", i);
            f.type = 'S';
            f.map_type = 1;
            f.id_info.ops = CSV_OP_EQUAL | CSV_OP_LIKE;
            f.id_info.def_op = CSV_OP_EQUAL;
            f.id_info.info.str.wild = 'B';
            // Fields 0 to 31 get keys 10 to 41 and fields 32 to 39 all get 1. The last eight would
            // thus lead every order, which shows whether fields beyond the model's 32 criteria
            // find their way into it.
            const ZabIndex key = static_cast<ZabIndex>(i >= 32 ? 1 : 10 + i);
            f.id_info.query_order = f.id_info.dspl_order = f.id_info.sort_order = key;
            f.id_info.sort_type = 'D';
            map[i].ag_fld = 1;  // account
        }
        std::strcpy(flds[0].name, "Segment");
        flds[0].type = 'R';
        map[0].ag_fld = 0xFFFF;
        std::strcpy(flds[1].name, "Group");
        flds[1].type = 'G';
        map[1].ag_fld = 0xFFFF;
        std::strcpy(flds[2].name, "Unmapped");
        flds[2].type = 'I';
        // A mapped number would take its width from its limits, three digits for 999; the check
        // below expects 0 because this one is unmapped.
        flds[2].id_info.info.i.max = 999;
        map[2].ag_fld = 0xFFFF;
        ZabFolder f{};
        std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
        std::strcpy(f.desc, "Forty fields");
        f.search_type = 1;
        f.flds_num = 40;
        f.flds = flds.data();
        f.id_info.id_perms = 0x0001 | 0x0020 | 0x0080;
        f.id_info.hits = -1;
        ZabServer* srv = &CsServerOf(a)->Server;
        // The folder must be added first, since the group and query requests below refer to it by
        // f.fid.
        ASSERT_EQ(ZabCS_FolderAdd(srv, &f), ZABCS_OKAY);
        for (ZabIndex g = 0; g < 2; ++g)
            ASSERT_EQ(ZabCS_FolderApplGroupAdd(srv, f.fid, real->appl_grps[g].agid, 0, 40, map.data()),
                      ZABCS_OKAY);
        ZabNamedQuery q{};
        // An id of 0 stores the query as a public one, which is why the counts below expect one
        // public and no private query.
        q.id = 0;
        q.fid = f.fid;
        std::strcpy(q.name, "Everything");
        q.buf = const_cast<char*>("F03=ACC%");
        ASSERT_EQ(ZabCS_NamedQueryAdd(srv, &q), ZABCS_OKAY);
        CsvLogoff(a, FALSE);
    }
    CsvServer* h = Admin();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    CsvRtn r = Open(h, name.c_str(), &f);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    // Only the first 32 of the 40 fields become criteria.
    EXPECT_EQ(f->NumCrit, 32);
    // The expected list is 0, 1, 3 to 31, which makes 31 entries: the unmapped number, field 2,
    // can be neither queried nor displayed.
    std::vector<CsvNum> want;
    want.push_back(0);
    want.push_back(1);
    for (CsvNum c = 3; c < 32; ++c) want.push_back(c);
    EXPECT_EQ(std::vector<CsvNum>(f->QueryOrder, f->QueryOrder + f->NumQueryCrit), want);
    EXPECT_EQ(std::vector<CsvNum>(f->DisplayOrder, f->DisplayOrder + f->NumDisplayCrit), want);
    // Sorting differs from the other two orders: the segment field is out but the unmapped number
    // is in, so the list is 1 to 31 without a gap.
    ASSERT_EQ(f->NumSortCrit, 31);  // all but the segment field
    for (CsvNum i = 0; i < f->NumSortCrit; ++i) {
        EXPECT_EQ(f->SortOrder[i].CritNum, i + 1);
        EXPECT_FALSE(f->SortOrder[i].Ascending);
    }
    EXPECT_EQ(f->Crit[1].Type, 'C');
    ASSERT_EQ(f->Crit[1].NumChoices, 2);
    // The group field's choices are the names of the folder's groups, in the order in which they
    // were added above.
    EXPECT_STREQ(f->Crit[1].ppChoices[0], KELSAMPLE_AG_LINE);
    EXPECT_STREQ(f->Crit[1].ppChoices[1], KELSAMPLE_AG_PDF);
    EXPECT_EQ(f->Crit[2].MaxEntryChars, 0);
    EXPECT_EQ(f->Crit[3].MaxEntryChars, 8);

    // The segment field: both groups' segments, newest first; the newest is the default.
    const CsvCrit& k = f->Crit[0];
    EXPECT_EQ(k.Type, 'S');
    ASSERT_GT(k.NumSegments, 1);
    std::vector<ZabAgid> agids;
    // Starting from the largest value lets the first segment pass, whatever its date.
    ZabDateType prev = INT64_MAX;
    for (CsvNum i = 0; i < k.NumSegments; ++i) {
        const ZabSegment* z =
            static_cast<_CommonServerInternalSegment*>(k.pSegments[i].Reserved)->pZabSegment;
        agids.push_back(z->agid);
        EXPECT_LE(z->post_date, prev) << i;
        prev = z->post_date;
    }
    // The groups are read from the new folder's own definition; the one used to create it belonged
    // to a session that has since logged off.
    const ZabFolder* def = Node(f)->pZabFolder;
    for (ZabIndex g = 0; g < 2; ++g)
        EXPECT_NE(std::find(agids.begin(), agids.end(), def->appl_grps[g].agid), agids.end()) << g;
    const std::string newest = CsvGetSegmentSelectedText(h, &k.pSegments[0]);
    EXPECT_FALSE(newest.empty());
    EXPECT_EQ(std::string(CsvGetCritDefaultValue(h, f, 0, 0)), newest);

    // The named query came with the open.
    _CommonServerInternalFolder* node = Node(f);
    EXPECT_EQ(node->NumNamedQs, 1);
    EXPECT_EQ(node->NumPublicNQs, 1);
    EXPECT_EQ(node->NumPrivateNQs, 0);
    ASSERT_NE(node->pNamedQFirst, nullptr);
    EXPECT_STREQ(node->pNamedQFirst->pZabNamedQuery->name, "Everything");
    // Freed with the model, fetched again with the next open.
    CsvCloseFolder(h, f, TRUE);
    EXPECT_EQ(node->NumNamedQs, 0);
    ASSERT_EQ(Open(h, name.c_str(), &f).RC, CSV_RC_OKAY);
    EXPECT_EQ(node->NumNamedQs, 1);
    CsvLogoff(h, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Roads, CsvOpen, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& i) {
                             // The suffix replaces gtest's running index. It must be unique within
                             // the suite and made of letters, digits or underscores.
                             return std::string(i.param == CSV_CONNECT_LOCAL ? "Local" : "Server");
                         });

}  // namespace
