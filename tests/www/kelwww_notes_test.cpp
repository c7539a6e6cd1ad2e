// The notes pages over the sample archive (a local server, whose notes live below the sample
// directory): who sees which note, the three page forms, the sharing and copy choices of a new
// note, and the refusals before and after the logon.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../../src/www/kelwww_notes.h"
#include "kelwww_upd_testutil.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::ErrorId;
using kelwww_test::Esc;
using kelwww_test::Reply;

// The application group whose documents most of these tests look up; RightsToViewAndAdd uses a
// second one as well.
const char* kLine = KELSAMPLE_AG_LINE;
// Already encoded for a query string, with + for the space, so it is joined to the request without
// Esc.
const std::string kDocs = "&_f=Customer+Documents";
// Selects the account whose document carries the sample's notes; ADocumentWithoutNotesIsAnError
// uses another account for the opposite case.
const std::string kNoteSql = "account = '" KELSAMPLE_NOTE_ACCOUNT "'";

class KelWWWNotes : public kelwww_test::DocGateway {
  protected:
    void SetUp() override {
        DocGateway::SetUp();
        // A local server finds the sample's notes through KEL.INI of the working directory.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        // The working directory belongs to the whole process, so the old one is saved first and
        // restored in TearDown; otherwise later tests would start in the sample directory.
        ASSERT_EQ(chdir(kelsample_test::Sample::Get().Info().dir), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(cwd_), 0);
        DocGateway::TearDown();
    }
    // An id holds for the user it was made for: another user's id is refused with 2111. Each logon
    // therefore fetches its own id, even for the same document.
    std::string NoteId(const std::string& logon) { return Id(logon, KELSAMPLE_FOLDER_DOCS, kNoteSql, kLine); }
    // The default asks for the plain text form. Passing an empty extra gives the HTML page, and
    // the applet form needs both _nohtml and _applet.
    Reply Get(const std::string& logon, const std::string& id, const std::string& extra = "&_nohtml=1") {
        return Run("_a=n&" + logon + kDocs + "&_d=" + Esc(id) + extra, "", "GET");
    }
    // The method is left to Run's default, since an add sent by GET is refused. The form text must
    // start with & and be encoded already; there is no _nohtml unless the caller adds it.
    Reply Add(const std::string& logon, const std::string& id, const std::string& form) {
        return Run("_a=a&" + logon + kDocs + "&_d=" + Esc(id) + form);
    }
    char cwd_[4096] = {};
};

TEST_F(KelWWWNotes, EachUserSeesTheNotesItsSharingAllows) {
    const std::string alice = NoteId(kelwww_test::EastLogon());
    const std::string admin = NoteId(kelwww_test::AdminLogon());
    Reply r = Get(kelwww_test::EastLogon(), alice);
    ASSERT_EQ(r.rc, 0) << r.body;
    // rfind with position 0 can match only at the start, so this is a prefix test that ignores any
    // charset after the type.
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u);
    EXPECT_NE(r.body.find(KELSAMPLE_NOTE_PUBLIC), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(KELSAMPLE_NOTE_PRIVATE), std::string::npos) << "another user's private note";
    EXPECT_NE(r.body.find(" by ADMIN for page 1\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\nPublic - "), std::string::npos) << r.body;
    EXPECT_EQ(r.body.rfind("[BEGIN]\n", 0), 0u) << r.body;

    // ALICE adds a private and a group note; the administrator sees every note, ALICE her own.
    ASSERT_EQ(Add(kelwww_test::EastLogon(), alice, "&_perm=1&_text=mine+alone").rc, 0);
    ASSERT_EQ(Add(kelwww_test::EastLogon(), alice, "&_perm=2&_group=EAST&_text=for+the+east").rc, 0);
    r = Get(kelwww_test::EastLogon(), alice);
    EXPECT_NE(r.body.find("mine alone"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\nPrivate(EAST) - "), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("for the east"), std::string::npos) << r.body;
    // The administrator reads the same document through an id of his own and also gets the private
    // notes of others, which ALICE's listing left out.
    r = Get(kelwww_test::AdminLogon(), admin);
    EXPECT_NE(r.body.find(KELSAMPLE_NOTE_PRIVATE), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("mine alone"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(" by ALICE for page 1\n"), std::string::npos) << r.body;
}

// A group note is seen by another member of the group, not by an outsider who sees the document;
// a private note by its author alone.
TEST_F(KelWWWNotes, GroupMemberAndOutsider) {
    // One note of each kind goes on the same document, so the two readers below differ only in
    // what the sharing lets them see.
    const std::string alice = NoteId(kelwww_test::EastLogon());
    ASSERT_EQ(Add(kelwww_test::EastLogon(), alice, "&_perm=2&_group=EAST&_text=east+members+only").rc, 0);
    ASSERT_EQ(Add(kelwww_test::EastLogon(), alice, "&_perm=1&_text=alice+alone").rc, 0);
    ASSERT_EQ(Add(kelwww_test::EastLogon(), alice, "&_perm=0&_text=for+everyone").rc, 0);
    Reply r = Get(kelwww_test::MemberLogon(), NoteId(kelwww_test::MemberLogon()));
    ASSERT_EQ(r.rc, 0) << r.body;
    // Matched across the line break, so the sharing line is shown to belong to this very note. No
    // _copy was sent, hence "Cannot be copied".
    EXPECT_NE(r.body.find("Private(EAST) - Cannot be copied to another server\neast members only\n"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("for everyone"), std::string::npos);
    EXPECT_EQ(r.body.find("alice alone"), std::string::npos) << r.body;
    // The outsider still gets a successful page with the public notes; the hidden ones are left
    // out without an error.
    r = Get(kelwww_test::OutsiderLogon(), NoteId(kelwww_test::OutsiderLogon()));
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(r.body.find("for everyone"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(KELSAMPLE_NOTE_PUBLIC), std::string::npos);
    EXPECT_EQ(r.body.find("east members only"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("alice alone"), std::string::npos) << r.body;
}

// The outsider may see the line statements' notes but add none, and has no right to the invoices'.
TEST_F(KelWWWNotes, RightsToViewAndAdd) {
    const std::string line = NoteId(kelwww_test::OutsiderLogon());
    // Finding the document works, but reading its notes does not: the id is issued here and the
    // request for the notes then fails with 1108.
    const std::string pdf =
        Id(kelwww_test::OutsiderLogon(), KELSAMPLE_FOLDER_DOCS, kNoteSql, KELSAMPLE_AG_PDF);
    Reply r = Add(kelwww_test::OutsiderLogon(), line, "&_perm=0&_nohtml=1&_text=outsider+note");
    EXPECT_EQ(ErrorId(r), 1108) << r.body;
    EXPECT_NE(r.body.find(">" KELSAMPLE_OUTSIDER_USERID "<"), std::string::npos) << r.body;
    r = Get(kelwww_test::OutsiderLogon(), pdf);
    EXPECT_EQ(ErrorId(r), 1108) << r.body;
    // Read back as a user who would see a public note, to show that the refused add stored
    // nothing.
    r = Get(kelwww_test::EastLogon(), NoteId(kelwww_test::EastLogon()));
    EXPECT_EQ(r.body.find("outsider note"), std::string::npos);
}

TEST_F(KelWWWNotes, HtmlShowsLinesEscapedAndTextsUnformatted) {
    const std::string id = NoteId(kelwww_test::EastLogon());
    // The percent sequences must come through untouched, the newline must turn into a <br>, and
    // the markup characters must be escaped.
    const std::string text = "line one 100%s %d %n\n<b>two</b> & \"three\"";
    // _copy is accepted in capitals here and in small letters in SharingAndCopyChoices; the
    // listing below then says "Can be copied".
    Reply a = Add(kelwww_test::EastLogon(), id, "&_perm=0&_copy=ON&_text=" + Esc(text));
    ASSERT_EQ(a.rc, 0) << a.body;
    EXPECT_NE(a.body.find("Note added successfully!<br>\n<form>\n<input type=button value=\"Ok\" "
                          "onClick=\"self.close();\">\n</form>\n"),
              std::string::npos)
        << a.body;
    const Reply r = Get(kelwww_test::EastLogon(), id, "");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.type.rfind("text/html", 0), 0u);
    EXPECT_NE(
        r.body.find("<br>\nPublic - Can be copied to another server\n<br></font>\n"
                    "line one 100%s %d %n<br>\n&lt;b&gt;two&lt;/b&gt; &amp; &quot;three&quot;<br><br>\n"),
        std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<font color=blue>\nNOTE "), std::string::npos);
    EXPECT_EQ(r.body.find("<b>two"), std::string::npos);
}

// Only "on" permits copying, so "yes" leaves the note uncopyable. A _perm of 7 with a group is
// treated like 2, and a group note without a group name becomes a plain private one.
TEST_F(KelWWWNotes, SharingAndCopyChoices) {
    const std::string id = NoteId(kelwww_test::EastLogon());
    struct Case {
        const char* form;
        const char* text;
        const char* line2;
    } cases[] = {
        {"&_perm=0&_copy=on", "copy on", "Public - Can be copied to another server"},
        {"&_perm=1&_copy=yes", "copy yes", "Private - Cannot be copied to another server"},
        {"&_perm=7&_group=EAST", "perm seven", "Private(EAST) - Cannot be copied to another server"},
        {"&_perm=2", "group without name", "Private - Cannot be copied to another server"},
    };
    for (const Case& c : cases) {
        // The applet answer of a new note is that note's block, its length what follows it.
        const Reply a = Add(kelwww_test::EastLogon(), id,
                            std::string(c.form) + "&_applet=1&_nohtml=1&_text=" + Esc(c.text));
        ASSERT_EQ(a.rc, 0) << c.form << a.body;
        // The end of the first header line, the sharing line and the text in one string, so their
        // order and the line breaks are checked together.
        const std::string block = std::string(" for page 1\n") + c.line2 + "\n" + c.text + "\n";
        const size_t at = a.body.find("NOTE=");
        ASSERT_NE(at, std::string::npos) << a.body;
        ASSERT_EQ(a.body.rfind("[BEGIN]\nNOTE=", 0), 0u) << a.body;
        const size_t nl = a.body.find('\n', at);
        // The 5 skips "NOTE=", and atoi stops at the newline after the digits.
        const size_t len = static_cast<size_t>(atoi(a.body.c_str() + at + 5));
        const std::string rest = a.body.substr(nl + 1);
        // Must hold before the substr calls below, because substr throws when its start lies past
        // the end of the string.
        ASSERT_GE(rest.size(), len);
        // Nothing but the closing line may remain after the announced bytes, so the length has to
        // count the block exactly, its last newline included.
        EXPECT_EQ(rest.substr(len), "[END]\n") << a.body;
        EXPECT_NE(rest.substr(0, len).find(block), std::string::npos) << c.form << "\n" << a.body;
        EXPECT_EQ(rest.rfind("NOTE ", 0), 0u) << a.body;
    }
    // The list in the applet form has neither frame line.
    const Reply r = Get(kelwww_test::EastLogon(), id, "&_nohtml=1&_applet=1");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body.find("[BEGIN]"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("[END]"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.rfind("NOTE ", 0), 0u) << r.body;
    // In the list an empty line follows each note's text, hence the two newlines here against one
    // in the block of a single new note.
    for (const Case& c : cases)
        EXPECT_NE(r.body.find(std::string(c.line2) + "\n" + c.text + "\n\n"), std::string::npos) << r.body;
}

TEST_F(KelWWWNotes, RefusalsBeforeTheLogonAndBadIds) {
    const std::string id = NoteId(kelwww_test::EastLogon());
    // Remembered so that the later search covers just the trace written from here on.
    const std::string trace_before = Trace();
    struct Case {
        std::string form;
        int msg;
    } before[] = {
        {"&_copy=on&_text=x", 2171},   // no _perm
        {"&_perm=abc&_text=x", 2169},  // would read as public
        {"&_perm=&_text=x", 2169},     // empty
        {"&_perm=1", 2171},            // no _text
        {"&_perm=1&_text=", 2171},     // empty text
    };
    for (const Case& c : before) {
        const Reply r = Add(kelwww_test::EastLogon(), id, c.form + "&_nohtml=1");
        EXPECT_EQ(r.rc, 1) << c.form;
        EXPECT_EQ(ErrorId(r), c.msg) << c.form << r.body;
        // A logon would have set a cookie, so an empty value shows that the form is checked before
        // the server is contacted.
        EXPECT_EQ(r.cookies, "") << "a logon was made for " << c.form;
    }
    EXPECT_EQ(Trace().find("addnote: failed to restore server state", trace_before.size()),
              std::string::npos);

    // A changed byte of the id, an id of no document, a request by GET: nothing is added.
    std::string forged = id;
    // Picks B when the byte is A and A otherwise, so the id is sure to differ from the real one.
    forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
    Reply r = Add(kelwww_test::EastLogon(), forged, "&_perm=0&_nohtml=1&_text=forged+note");
    EXPECT_EQ(ErrorId(r), 2111) << r.body;
    r = Get(kelwww_test::EastLogon(), forged);
    EXPECT_EQ(ErrorId(r), 2111) << r.body;
    r = Get(kelwww_test::EastLogon(), "not an id");
    EXPECT_EQ(ErrorId(r), 2111) << r.body;
    // Written out in full because Add leaves the method to Run; the fields are otherwise those of
    // a valid add.
    r = Run("_a=a&" + kelwww_test::EastLogon() + kDocs + "&_d=" + Esc(id) + "&_perm=0&_nohtml=1&_text=by+get",
            "", "GET");
    EXPECT_EQ(ErrorId(r), 2111) << r.body;
    // The listing under the untouched id confirms that neither refused add left a note behind.
    r = Get(kelwww_test::EastLogon(), id);
    EXPECT_EQ(r.body.find("forged note"), std::string::npos);
    EXPECT_EQ(r.body.find("by get"), std::string::npos);
    // Another user's id is refused as changed.
    r = Get(kelwww_test::AdminLogon(), id);
    EXPECT_EQ(ErrorId(r), 2111) << r.body;
    // No _docid at all.
    r = Run("_a=n&" + kelwww_test::EastLogon() + kDocs + "&_nohtml=1", "", "GET");
    EXPECT_EQ(ErrorId(r), 2171) << r.body;
}

TEST_F(KelWWWNotes, ADocumentWithoutNotesIsAnError) {
    // The document itself is found and its id is valid; an empty set of notes gives message 2184
    // with rc 1 instead of an empty list.
    const std::string id = Id(kelwww_test::EastLogon(), KELSAMPLE_FOLDER_DOCS, "account = 'ACC10002'", kLine);
    const Reply r = Get(kelwww_test::EastLogon(), id);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(ErrorId(r), 2184) << r.body;
}

TEST_F(KelWWWNotes, HeaderLinesFitTheirBuffer) {
    // Zeroed, so the note has no group and may not be copied; the second header line then reads
    // "Private - Cannot be copied".
    CsvNote n{};
    n.NoteNumber = 12;
    n.PageNumber = 3;
    snprintf(n.UserID, sizeof n.UserID, "ALICE");
    snprintf(n.DateTime, sizeof n.DateTime, "01/02/26 10:11:12");
    char group[] = "EAST";
    char buf[64];
    // The second argument selects the header line: 1 for number, time, author and page, 2 for
    // sharing and copying.
    FormatHeader(&n, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "NOTE 12: 01/02/26 10:11:12 by ALICE for page 3");
    FormatHeader(&n, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Private - Cannot be copied to another server");
    // The note merely points at the group name, so the local array has to outlive the calls that
    // follow.
    n.pGroupName = group;
    n.OkToCopy = TRUE;
    FormatHeader(&n, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Private(EAST) - Can be copied to another server");
    // Ten bytes leave room for nine characters and the terminator, and "NOTE 12: " with its last
    // space is exactly nine: the line is cut, not overrun.
    char small[10];
    FormatHeader(&n, 1, small, sizeof small);
    EXPECT_STREQ(small, "NOTE 12: ");
}

}  // namespace
