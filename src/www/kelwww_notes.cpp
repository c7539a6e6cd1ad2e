// The notes pages: the list of a document's notes and the form answer of a new note.
#include "kelwww_notes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "kelmsgs.h"
#include "kelwww_cmd.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_ses.h"
#include "kelwww_upd.h"

// The buffer is emptied before the note is checked, so a null note yields an empty string and not
// stale bytes. Both lines are built in local buffers of KELWWW_MSG_SIZE and cut to the caller's
// size only by the last snprintf.
void FormatHeader(CsvNote* pCsvNote, int index, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (pCsvNote == nullptr) return;
    char format[KELWWW_MSG_SIZE];
    char text[KELWWW_MSG_SIZE];
    if (index == 1) {
        unsigned number = static_cast<unsigned>(pCsvNote->NoteNumber);
        // The step through uint32_t stops sign extension: a page number of -1 held in a signed
        // 32-bit field becomes 4294967295, not a 64-bit value of twenty digits.
        unsigned long page = static_cast<unsigned long>(static_cast<uint32_t>(pCsvNote->PageNumber));
        // Each entry pairs an address with the type tag that says how to read it, so number and
        // page must have exactly the tagged types and must live until the format call below. The
        // count passed there has to match the entries.
        const CsvMsgData data[] = {{&number, CSV_UINT},
                                   {pCsvNote->DateTime, CSV_STRING},
                                   {pCsvNote->UserID, CSV_STRING},
                                   {&page, CSV_ULONG}};
        CmGuiFormatString(ZabMSGS_Row<2178>, 2, data, 4, format, text, nullptr);
    } else {
        char sharing[KELWWW_MSG_SIZE];
        char copy[KELWWW_MSG_SIZE];
        // Public wins over a group name. For a note that is not public, the private text and the
        // group "HR" give "Private(HR)", and a null group name leaves the bare text.
        if (pCsvNote->Public) {
            KelWWW_DocText(ZabMSGS_Row<2181>, sharing, sizeof sharing);
        } else if (pCsvNote->pGroupName != nullptr) {
            char priv[100];
            KelWWW_DocText(ZabMSGS_Row<2180>, priv, sizeof priv);
            snprintf(sharing, sizeof sharing, "%s(%s)", priv, pCsvNote->pGroupName);
        } else {
            KelWWW_DocText(ZabMSGS_Row<2180>, sharing, sizeof sharing);
        }
        KelWWW_DocText(pCsvNote->OkToCopy ? ZabMSGS_Row<2183> : ZabMSGS_Row<2182>, copy, sizeof copy);
        const CsvMsgData data[] = {{sharing, CSV_STRING}, {copy, CSV_STRING}};
        CmGuiFormatString(ZabMSGS_Row<2179>, 2, data, 2, format, text, nullptr);
    }
    // The text goes through "%s" because it may hold a user ID or group name, whose percent signs
    // must not be read as format directives.
    snprintf(buffer, size, "%s", text);
}

namespace {

void Trace(CONFIG* c, const char* cmd, const char* what) {
    if (c->bLog) log_message(c, "%s: %s", cmd, what);
}

// The two header lines of a note as a page shows them: HTML-escaped, or on lines of their own.
struct Header {
    std::string line1, line2;
};

// One buffer serves both lines, so the first has to be copied into line1 before the second
// FormatHeader call overwrites it.
Header HeaderOf(CsvNote* note, bool html) {
    char buf[KELWWW_MSG_SIZE];
    Header h;
    FormatHeader(note, 1, buf, sizeof buf);
    h.line1 = html ? KelWWW_HtmlText(buf) : KelWWW_NoHtmlValue(buf);
    FormatHeader(note, 2, buf, sizeof buf);
    h.line2 = html ? KelWWW_HtmlText(buf) : KelWWW_NoHtmlValue(buf);
    return h;
}

// The note's text in HTML: escaped, each line feed ending a line of the page.
std::string HtmlNoteText(const char* text) {
    std::string out;
    // Works piece by piece up to each line feed, so the text must not be null. "a\n\nb" becomes
    // "a<br>\n<br>\nb"; after "a\n" the loop ends at the terminator, leaving "a<br>\n" without an
    // extra empty piece.
    for (const char* p = text; *p != '\0';) {
        const char* nl = strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
        // Only the note's own bytes are escaped. Escaping the finished string would also turn the
        // added <br> tags into visible text.
        KelWWW_AppendHtmlText(out, std::string_view(p, n));
        if (nl == nullptr) break;
        out += "<br>\n";
        p = nl + 1;
    }
    return out;
}

// Exactly "1" selects the format; a missing value, "01" or "true" does not.
bool AppletFormat(SESSION* s) {
    const char* a = s->pQueryList->getItemNNoCopy("_applet", nullptr);
    return a != nullptr && strcmp(a, "1") == 0;
}

// Restores the hit of _docid; 1 after the error page.
int HitOfRequest(CONFIG* c, SESSION* s, CsvFolder* folder, CsvHit** ppHit) {
    const char* id = s->pQueryList->getItemNNoCopy("_d", "_docid");
    if (id == nullptr) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2171>, {"_docid"});
    // The lookup gets the address of this status, and the refusal page is built from it when no
    // hit comes back.
    CsvDocIdStatus status = CSV_DOCID_OK;
    *ppHit = KelWWW_DocHitOfId(s, folder, id, &status);
    if (*ppHit == nullptr) return KelWWW_DocIdRefused(c, s, status);
    return 0;
}

// Opens the hit's document without its data; 1 after the error page.
int OpenDoc(CONFIG* c, SESSION* s, CsvFolder* folder, CsvHit* hit, CsvDoc** ppDoc) {
    *ppDoc = nullptr;
    const CsvRtn rtn = CsvOpenDoc(s->csv.pServer, folder, hit, ppDoc, TRUE, FALSE, nullptr, nullptr);
    // A null document counts as a failure even with an okay code, so callers that get 0 can use
    // *ppDoc untested. After 1 they return without calling CsvCloseDoc.
    if ((rtn.RC != CSV_RC_OKAY && rtn.RC != CSV_RC_OKAY_WITH_MESSAGE) || *ppDoc == nullptr) {
        *ppDoc = nullptr;
        return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2094>, {});
    }
    if ((*ppDoc)->LogView.Overstrike == 'F') (*ppDoc)->LogView.Overstrike = 'M';
    return 0;
}

// An okay code that carries a message still counts as success.
bool Failed(const CsvRtn& r) {
    return r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE;
}

// Three modes share two layouts: HTML, and plain text for both no-html and applet. They differ in
// the flags for the page frame, which are (false, true) for HTML, (true, false) for no-html and
// (false, false) for applet.
void ListNotes(CONFIG* c, SESSION* s, CsvDoc* doc, bool applet) {
    OutputDriver* o = s->pOutDrv;
    const bool html = !s->bNoHTML && !applet;
    KelWWW_DocPageBegin(c, s, s->bNoHTML && !applet, html);
    for (CsvNote* n = CsvGetFirstNote(doc); n != nullptr; n = CsvGetNextNote(n)) {
        const Header h = HeaderOf(n, html);
        // Both layouts read the text up to its terminator, so a note without text becomes an empty
        // string here.
        const char* text = n->pText != nullptr ? n->pText : "";
        if (html) {
            o->addItem("<font color=blue>\n");
            o->addItem("%s\n", h.line1.c_str());
            o->addItem("<br>\n");
            o->addItem("%s\n", h.line2.c_str());
            o->addItem("<br></font>\n");
            const std::string t = HtmlNoteText(text);
            // Note text is sent by size and never as a format, so a "%" typed by a user stays a
            // plain character.
            o->addItemBySize(t.data(), t.size());
            o->addItem("<br><br>\n");
        } else {
            o->addItem("%s\n", h.line1.c_str());
            o->addItem("%s\n", h.line2.c_str());
            o->addItemBySize(text, strlen(text));
            o->addItem("\n\n");
        }
    }
    // The end call must get the same two flags as the begin call.
    KelWWW_DocPageEnd(c, s, s->bNoHTML && !applet, html);
}

// Up to the opened document each failure returns at once. From there on the result is kept in rc,
// so that each path reaches CsvCloseDoc.
int GetNotes(CONFIG* c, SESSION* s, CsvFolder* folder, bool applet) {
    CsvHit* hit = nullptr;
    if (HitOfRequest(c, s, folder, &hit) != 0) return 1;
    // Permission is tested on the hit, before the document is opened.
    if (!CsvPermToViewNotesForHit(hit)) return KelWWW_DocNoPermission(c, s);
    CsvDoc* doc = nullptr;
    if (OpenDoc(c, s, folder, hit, &doc) != 0) return 1;
    int rc = 0;
    // The user's groups first, so that a group note names its group as it does in addnote.
    CsvNum groups = 0;
    (void)CsvGetNumGroupsForUser(s->csv.pServer, &groups);
    // The notes have to be retrieved before they are counted or walked, and the count is consulted
    // only when retrieval succeeded.
    const CsvRtn rtn = CsvRetrieveNotes(doc);
    if (Failed(rtn))
        rc = KelWWW_DocFailure(c, s, rtn, ZabMSGS_Row<2094>);
    else if (CsvGetNumNotes(doc) == 0)
        rc = KelWWW_DocMessage(c, s, FALSE, ZabMSGS_Row<2184>, {});
    else
        ListNotes(c, s, doc, applet);
    CsvCloseDoc(doc);
    return rc;
}

// What addnote reads from the request before it logs on.
struct NewNote {
    unsigned sharing = 0;  // 0 public, 1 private, 2 group
    // Filled only for sharing 2; for the other values it stays empty.
    std::string group;
    bool copy = false;
    // Not owned: nothing here frees it. addnote refuses null and empty text, which AddNote relies
    // on when it builds a string from it.
    const char* text = nullptr;
};

void Confirm(CONFIG* c, SESSION* s, CsvDoc* doc, bool applet) {
    OutputDriver* o = s->pOutDrv;
    const bool lines = s->bNoHTML || applet;
    char done[KELWWW_MSG_SIZE];
    KelWWW_DocText(ZabMSGS_Row<2203>, done, sizeof done);
    KelWWW_DocPageBegin(c, s, lines, !lines);
    // Looked up only for the applet, so first is null in no-html mode too, and the branch that
    // prints just the message serves both no-html and an applet request without a note.
    CsvNote* first = applet ? CsvGetFirstNote(doc) : nullptr;
    if (!lines) {
        char ok[KELWWW_MSG_SIZE];
        o->addItem("%s<br>\n", done);
        o->addItem("<form>\n");
        o->addItem("<input type=button value=\"%s\" onClick=\"self.close();\">\n",
                   KelWWW_HtmlAttr(KelWWW_DocText(ZabMSGS_Row<2206>, ok, sizeof ok)).c_str());
        o->addItem("</form>\n");
    } else if (first == nullptr) {
        o->addItem("%s\n", done);
    } else {
        // The block of the new note: its length counts the three lines and their line feeds.
        const Header h = HeaderOf(first, false);
        const char* text = first->pText != nullptr ? first->pText : "";
        // Header lines of 40 and 20 bytes with the text "hello" give 40 + 20 + 5 + 3 = 68. A
        // change to the items written below must be matched here.
        const size_t len = h.line1.size() + h.line2.size() + strlen(text) + 3;
        // This goes to the HTML header part, which is assembled ahead of the body. The line feed
        // added to it there is not part of the length.
        o->addHTMLHeader("NOTE=%d", static_cast<int>(len));
        o->addItem("%s\n", h.line1.c_str());
        o->addItem("%s\n", h.line2.c_str());
        o->addItemBySize(text, strlen(text));
        o->addItem("\n");
    }
    KelWWW_DocPageEnd(c, s, lines, !lines);
}

int AddNote(CONFIG* c, SESSION* s, CsvFolder* folder, const NewNote& nn, bool applet) {
    CsvHit* hit = nullptr;
    if (HitOfRequest(c, s, folder, &hit) != 0) return 1;
    // Documents of type 'N' are refused with the same page as a missing permission.
    if (!CsvPermToAddNotesForHit(hit) || CsvGetDocTypeForHit(hit) == 'N') return KelWWW_DocNoPermission(c, s);
    CsvDoc* doc = nullptr;
    if (OpenDoc(c, s, folder, hit, &doc) != 0) return 1;
    // CsvAddNote takes no group argument, so the group is set on the server handle beforehand.
    // Private and group notes both pass here; a private one sets the empty name.
    if (nn.sharing != 0) {
        CsvNum groups = 0;
        (void)CsvGetNumGroupsForUser(s->csv.pServer, &groups);
        std::string group = nn.group;
        CsvSetCurrentGroupNameForUser(s->csv.pServer, group.data());
    }
    // The list is read first whatever the sharing, so the new note joins the notes already there.
    (void)CsvRetrieveNotes(doc);
    // nn is const, so the text is copied to give the call a writable, terminated buffer that lasts
    // until it returns.
    std::string text(nn.text);
    int rc = 0;
    const CsvRtn rtn =
        CsvAddNote(doc, nn.sharing == 0 ? TRUE : FALSE, nn.copy ? TRUE : FALSE, 1, 0, 0, 'Y', text.data());
    // The user gets one fixed message whatever the return code was, unlike GetNotes, which hands
    // the code to its failure page.
    if (Failed(rtn))
        rc = KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2102>, {});
    else
        Confirm(c, s, doc, applet);
    CsvCloseDoc(doc);
    return rc;
}

}  // namespace

int getnotes(CONFIG* pConfig, SESSION* pSession) {
    Trace(pConfig, "getnotes", "entering");
    const bool applet = AppletFormat(pSession);
    if (applet) Trace(pConfig, "getnotes", "output in applet format");
    CsvFolder* folder = nullptr;
    int restore = 0;
    // When this fails the command ends at once: no state is saved and no logoff is made.
    if (KelWWW_CmdEstablish(pConfig, pSession, "getnotes", &folder, &restore) != 0) return 1;
    const int rc = GetNotes(pConfig, pSession, folder, applet);
    // The state is saved and the server logged off after an error page as well; rc carries the
    // outcome past both steps.
    CS_SaveState(pConfig, pSession, restore, nullptr);
    CsvLogoff(pSession->csv.pServer, TRUE);
    // Cleared so that later code in the session cannot pick up a handle that has been logged off.
    pSession->csv.pServer = nullptr;
    return rc;
}

// The POST check comes first, then all fields are read and checked, and only then is the session
// established, so a malformed request is answered without a logon.
int addnote(CONFIG* pConfig, SESSION* pSession) {
    Trace(pConfig, "addnote", "entering");
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    const bool applet = AppletFormat(pSession);
    if (applet) Trace(pConfig, "addnote", "output in applet format");
    Parse* q = pSession->pQueryList;
    NewNote nn;
    const char* perm = q->getItemNNoCopy("_perm", nullptr);
    if (pConfig->bLog) log_message(pConfig, "addnote: sharing = '%s'", perm != nullptr ? perm : "");
    if (perm == nullptr) return KelWWW_DocMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2171>, {"_perm"});
    // A sharing that is not a number would read as 0 and make the note public.
    if (*perm == '\0' || !numeric(perm))
        return KelWWW_DocMessage(pConfig, pSession, FALSE, ZabMSGS_Row<2169>, {"_perm"});
    // Leading zeros are skipped but the last digit is kept, so "00" reads as "0" and "01" as "1".
    const char* p = perm;
    while (*p == '0' && p[1] != '\0') ++p;
    // Comparing text avoids integer overflow: "4294967296" becomes 2, a group note, where a
    // wrapped 32-bit number would be 0 and make it public.
    nn.sharing = strcmp(p, "0") == 0 ? 0 : strcmp(p, "1") == 0 ? 1 : 2;
    if (nn.sharing == 2) {
        const char* g = q->getItemNNoCopy("_group", nullptr);
        nn.group = g != nullptr ? g : "";
    }
    const char* copy = q->getItemNNoCopy("_copy", nullptr);
    if (pConfig->bLog) log_message(pConfig, "addnote: copy = '%s'", copy != nullptr ? copy : "");
    // An absent field means not copyable, as does any value other than "on", such as "1".
    nn.copy = copy != nullptr && strcasecmp(copy, "on") == 0;
    nn.text = q->getItemNNoCopy("_text", nullptr);
    if (pConfig->bLog) log_message(pConfig, "addnote: text = '%s'", nn.text != nullptr ? nn.text : "");
    if (nn.text == nullptr || *nn.text == '\0')
        return KelWWW_DocMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2171>, {"_text"});

    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(pConfig, pSession, "addnote", &folder, &restore) != 0) return 1;
    const int rc = AddNote(pConfig, pSession, folder, nn, applet);
    CS_SaveState(pConfig, pSession, restore, nullptr);
    // Closing the folder needs the server handle, so it has to come before the logoff.
    CsvCloseFolder(pSession->csv.pServer, folder, TRUE);
    CsvLogoff(pSession->csv.pServer, TRUE);
    pSession->csv.pServer = nullptr;
    return rc;
}
