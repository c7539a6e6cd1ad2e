// Permission predicates: one table of answers for the two users of a local archive, read from the
// folder definition and group rows the server gives each of them, and for words that set single
// bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kelcsreq.h"
#include "kelcsvview_testutil.h"

namespace {

using kelcsvview_test::kReader;
using kelcsvview_test::kViewer;

// A folder and an open document of its first application group, as the folder open and the
// document open make them.
struct Context {
    _CommonServerInternalFolder node{};
    CsvFolder folder{};
    _CommonServerInternalDoc doc{};
    _CommonServerInternalHit hit{};
    explicit Context(ZabFolder* def) {
        node.pZabFolder = def;
        folder.Reserved = &node;
        doc.UserDoc.Reserved = &doc;
        doc.pApplGroup = def->appl_grp_num > 0 ? &def->appl_grps[0] : nullptr;
        hit.UserHit.Reserved = &hit;
        hit.pApplGroup = doc.pApplGroup;
    }
};

// The questions in the order of the answer strings below.
struct Question {
    const char* name;
    CsvBool (*ask)(Context&);
};
const Question kQuestions[] = {
    {"RetrieveNQs", [](Context& c) { return CsvPermToRetrieveNQs(&c.folder); }},
    {"CreatePublicNQs", [](Context& c) { return CsvPermToCreatePublicNQs(&c.folder); }},
    {"CreatePrivateNQs", [](Context& c) { return CsvPermToCreatePrivateNQs(&c.folder); }},
    {"CreateNQs", [](Context& c) { return CsvPermToCreateNQs(&c.folder); }},
    {"DeletePublicNQs", [](Context& c) { return CsvPermToDeletePublicNQs(&c.folder); }},
    {"DeletePrivateNQs", [](Context& c) { return CsvPermToDeletePrivateNQs(&c.folder); }},
    {"AddDoc", [](Context& c) { return CsvPermToAddDoc(&c.folder, const_cast<char*>("Statements")); }},
    {"AddDoc in another case",
     [](Context& c) { return CsvPermToAddDoc(&c.folder, const_cast<char*>("statements")); }},
    {"AddDoc of no group",
     [](Context& c) { return CsvPermToAddDoc(&c.folder, const_cast<char*>("Nowhere")); }},
    {"RetrieveLogViews", [](Context& c) { return CsvPermToRetrieveLogViews(&c.doc.UserDoc); }},
    {"CreatePrivateLogViews", [](Context& c) { return CsvPermToCreatePrivateLogViews(&c.doc.UserDoc); }},
    {"DeletePrivateLogViews", [](Context& c) { return CsvPermToDeletePrivateLogViews(&c.doc.UserDoc); }},
    {"ResetLogView", [](Context& c) { return CsvPermToResetLogView(&c.doc.UserDoc); }},
    {"ChangeDefaultLogView", [](Context& c) { return CsvPermToChangeDefaultLogView(&c.doc.UserDoc); }},
    {"UpdateDoc", [](Context& c) { return CsvPermToUpdateDoc(&c.doc.UserDoc); }},
    {"PrintDoc", [](Context& c) { return CsvPermToPrintDoc(&c.doc.UserDoc); }},
    {"CopyFromDoc", [](Context& c) { return CsvPermToCopyFromDoc(&c.doc.UserDoc); }},
    {"ViewNotes", [](Context& c) { return CsvPermToViewNotes(&c.doc.UserDoc); }},
    {"AddNotes", [](Context& c) { return CsvPermToAddNotes(&c.doc.UserDoc); }},
    {"DeleteNotes", [](Context& c) { return CsvPermToDeleteNotes(&c.doc.UserDoc); }},
    {"UpdateNotes", [](Context& c) { return CsvPermToUpdateNotes(&c.doc.UserDoc); }},
    {"CopyFromNotes", [](Context& c) { return CsvPermToCopyFromNotes(&c.doc.UserDoc); }},
    {"ViewHit", [](Context& c) { return CsvPermToViewHit(&c.hit.UserHit); }},
    {"RetrieveHit", [](Context& c) { return CsvPermToRetrieveHit(&c.hit.UserHit); }},
    {"PrintHit", [](Context& c) { return CsvPermToPrintHit(&c.hit.UserHit); }},
    {"DeleteHit", [](Context& c) { return CsvPermToDeleteHit(&c.hit.UserHit); }},
    {"UpdateHit", [](Context& c) { return CsvPermToUpdateHit(&c.hit.UserHit); }},
    {"ViewNotesForHit", [](Context& c) { return CsvPermToViewNotesForHit(&c.hit.UserHit); }},
    {"AddNotesForHit", [](Context& c) { return CsvPermToAddNotesForHit(&c.hit.UserHit); }},
};
constexpr size_t kNumQuestions = sizeof kQuestions / sizeof kQuestions[0];

std::string Answers(Context& c) {
    std::string s;
    for (const Question& q : kQuestions) s += q.ask(c) ? 'Y' : '-';
    return s;
}

void Explain(const std::string& got, const std::string& want, const char* who) {
    ASSERT_EQ(got.size(), kNumQuestions);
    ASSERT_EQ(want.size(), kNumQuestions) << who;
    for (size_t i = 0; i < kNumQuestions; ++i)
        EXPECT_EQ(got[i], want[i]) << who << ": " << kQuestions[i].name;
}

class PermArchive : public kelcsvview_test::ViewArchive {};

// Folder and group rows as the archive stores them for each user.
TEST_F(PermArchive, AnswersOfTheArchiveUsers) {
    struct Case {
        const kelcsvview_test::UserRights* user;
        const char* want;
    } cases[] = {
        // NQs: retrieve, public, private, any, delete public, delete private; add doc: exact,
        // case, none; views: retrieve, create, delete, reset, default; doc: update, print, copy;
        // notes: view, add, delete, update, copy; hit: view, retrieve, print, delete, update, view
        // notes, add notes.
        {&kViewer, "YYYYYYY--YYYYYYYYYYYYYYYYYYYY"},
        {&kReader, "Y--------Y-----Y-Y----Y-Y--Y-"},
    };
    for (const Case& c : cases) {
        CsvServer* h = Logon(*c.user);
        ASSERT_NE(h, nullptr);
        ZabServer* srv = &CsServerOf(h)->Server;
        ZabFolder* def = nullptr;
        ASSERT_EQ(ZabCS_FolderGetInfo(srv, folder_.f.fid, srv->sec_id->ids, &def), ZABCS_OKAY);
        ASSERT_EQ(def->appl_grp_num, 1);
        EXPECT_EQ(def->id_info.id_perms & 0x00E0, c.user->folder_perms & 0x00E0);
        EXPECT_EQ(def->appl_grps[0].id_info.doc_perms, c.user->doc_perms);
        Context ctx(def);
        Explain(Answers(ctx), c.want, c.user->userid);
        ZabCS_FolderFree(def);
        CsvLogoff(h, FALSE);
    }
}

// Words that set one bit at a time: each named-query bit alone allows creating; a group right
// reaches only its own questions; no words, no rights (but views may always be read).
TEST(PermWords, SingleBits) {
    struct Case {
        const char* what;
        ZabFolderIdPerms folder;
        ZabApplGroupIdPerms id;
        ZabDataPerms doc;
        ZabDataPerms annot;
        const char* want;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, "---------Y-------------------"},
        {"private named queries", 0x40, 0, 0, 0, "--YY-Y---Y-------------------"},
        {"public named queries", 0x20, 0, 0, 0, "-Y-YY----Y-------------------"},
        {"add only", 0, 0, 0x02, 0, "------Y--Y-------------------"},
        {"copy without view", 0, 0, 0x40, 0, "---------Y------Y------------"},
        {"view without copy", 0, 0, 0x01, 0, "---------Y------------Y------"},
        {"view and copy", 0, 0, 0x41, 0, "---------Y------Y-----YY-----"},
        {"views only", 0, 0x08, 0, 0, "---------YYYYY---------------"},
        {"note bits", 0, 0, 0, 0x4F, "---------Y-------YYYYY-----YY"},
        {"other bits", 0x1F, 0xF7, 0xA5, 0xB0, "---------Y------------Y--Y---"},
    };
    for (const Case& c : cases) {
        ZabApplGroup g{};
        std::strcpy(g.name, "Statements");
        g.id_info.id_perms = c.id;
        g.id_info.doc_perms = c.doc;
        g.id_info.annot_perms = c.annot;
        ZabFolder f{};
        f.id_info.id_perms = c.folder;
        f.appl_grp_num = 1;
        f.appl_grps = &g;
        Context ctx(&f);
        Explain(Answers(ctx), c.want, c.what);
    }
    // Null handles and a folder without its definition answer no.
    EXPECT_FALSE(CsvPermToRetrieveNQs(nullptr));
    EXPECT_FALSE(CsvPermToPrintDoc(nullptr));
    EXPECT_FALSE(CsvPermToViewHit(nullptr));
    EXPECT_FALSE(CsvPermToAddDoc(nullptr, const_cast<char*>("Statements")));
    _CommonServerInternalFolder node{};
    CsvFolder folder{};
    folder.Reserved = &node;
    EXPECT_FALSE(CsvPermToCreateNQs(&folder));
    EXPECT_FALSE(CsvPermToAddDoc(&folder, const_cast<char*>("Statements")));
}

}  // namespace
