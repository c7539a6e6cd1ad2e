// Logon, logoff and password change: the folder-list page (or the search form of a user's only
// folder), the logoff page and the expired-password handling.
#include "kelwww_logon.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_ses.h"

namespace {

// Turns a request into a server logon and answers it with the list of folders the user may open.
// Both logon and chgpassword first try to restore a saved session, fall back to CS_Logon when that
// fails, change the password if asked, and end in FolderList. The open connection travels between
// these steps in csv.pServer, and Logoff closes it and sets it to null. FolderList needs that
// handle for the folder names, the log id and the saved state, so it logs off after using them. A
// step that returns 1 has already produced its error page, and its caller just returns.
void Trace(CONFIG* c, const char* cmd, const char* what) {
    if (c->bLog) log_message(c, "%s: %s", cmd, what);
}

// Returns 1 in every case, so a caller can show an error and leave with the failure code in one
// return statement.
int Message(CONFIG* c, SESSION* s, CsvBool version, unsigned row, std::vector<const char*> inserts) {
    std::vector<CsvMsgData> data;
    // The values are stored as pointers, not copied, so the strings behind them must live until
    // this call returns. The cast only removes const for the field's type; string inserts are only
    // read when rendered.
    for (const char* i : inserts) data.push_back(CsvMsgData{const_cast<char*>(i), CSV_STRING});
    CmGuiIssueMessage(c, s, version, row, 0, data.empty() ? nullptr : data.data(),
                      static_cast<int>(data.size()));
    return 1;
}

// The new password of the request, or null.
const char* NewPassword(SESSION* s) {
    return s->pQueryList != nullptr ? s->pQueryList->getItemNNoCopy("_np", "_new_password") : nullptr;
}

// With no open handle this does nothing, and it leaves the handle null, so a second call after an
// error path is harmless.
void Logoff(SESSION* s, CsvBool disconnect) {
    if (s->csv.pServer != nullptr) CsvLogoff(s->csv.pServer, disconnect);
    s->csv.pServer = nullptr;
}

// Changes the session's password to np; a failure shows its message.
bool ChangePassword(CONFIG* c, SESSION* s, const char* np) {
    // A new password the request record cannot hold is refused before the server sees it (the
    // value itself is never shown).
    if (strlen(np) >= sizeof s->szPassword) {
        // The limit shown leaves room for the terminating NUL: with a 10-byte array, 9 characters
        // pass the check above, 10 are refused, and the message names 9.
        const std::string max = std::to_string(sizeof s->szPassword - 1);
        Message(c, s, TRUE, ZabMSGS_Row<2116>, {"", "_new_password", max.c_str()});
        return false;
    }
    // The call gets writable pointers, so it works on a copy instead of the request's own text.
    // Both arguments point to the same buffer and therefore cannot differ.
    std::string next(np);
    CsvRtn rtn = CsvChangePassword(s->csv.pServer, s->szPassword, next.data(), next.data());
    if (rtn.RC != CSV_RC_OKAY) {
        DisplayMsg(c, s, &rtn);
        return false;
    }
    // The session takes the new password only after the server has accepted it. The length check
    // above guarantees that nothing is cut here.
    snprintf(s->szPassword, sizeof s->szPassword, "%s", np);
    return true;
}

// The value is escaped but the name is written as given, so callers must pass a fixed field name
// and not request text.
void HiddenField(std::string& out, const char* name, const char* value) {
    out += "<input type=hidden name=";
    out += name;
    out += " value=\"";
    KelWWW_AppendHtmlAttr(out, value);
    out += "\">\n";
}

// Writes a form that posts the chosen folder back to the same script, carrying the options of this
// request along so that they still apply to the next one.
void FolderForm(SESSION* s, const std::vector<CsvFolderName>& folders) {
    OutputDriver* o = s->pOutDrv;
    std::string t = "<form METHOD=\"POST\" action=\"" +
                    KelWWW_HtmlAttr(s->cgi.SCRIPT_NAME ? s->cgi.SCRIPT_NAME : "") + "\"";
    // Prepared text goes through "%s" because a percent sign in it would otherwise be read as a
    // format directive.
    o->addItem("%s", t.c_str());
    if (s->pszFrame != nullptr) o->addItem(" target=\"%s\"", KelWWW_HtmlAttr(s->pszFrame).c_str());
    o->addItem(">\n");
    o->addItem("<input type=hidden name=%s value=s>\n", "_a");
    o->addItem("%s", KelWWW_SesCsrfField(s).c_str());
    t.clear();
    if (s->pszDateFmt != nullptr) HiddenField(t, "_dfmt", s->pszDateFmt);
    if (s->bAscii) t += "<input type=hidden name=_ascii value=1>\n";
    if (s->pszHtmlTag != nullptr) HiddenField(t, "_h", s->pszHtmlTag);
    // An option missing from the request gets no field at all, rather than an empty one.
    for (const char* n : {"_afp", "_line", "_email"})
        if (const char* v = s->pQueryList->getItemNNoCopy(n, nullptr); v != nullptr) HiddenField(t, n, v);
    o->addItem("%s", t.c_str());
    o->addItem("<h4>%s</h4>\n", KelWWW_HtmlText(ZabMSGS_GetMessageText(ZabMSGS_Row<2185>)).c_str());
    o->addItem("<select name=%s size=10>\n", "_f");
    for (size_t i = 0; i < folders.size(); ++i) {
        const char* name = folders[i].pName != nullptr ? folders[i].pName : "";
        // The first folder is preselected, so submitting without a choice still sends one. The
        // name appears twice because the attribute and the visible text need different escaping.
        o->addItem(i == 0 ? "<option selected value=\"%s\">%s\n" : "<option value=\"%s\">%s\n",
                   KelWWW_HtmlAttr(name).c_str(), KelWWW_HtmlText(name).c_str());
    }
    o->addItem("</select>\n");
    o->addItem("<p>\n");
    o->addItem("<input type=submit value=\"%s\">\n",
               KelWWW_HtmlAttr(ZabMSGS_GetMessageText(ZabMSGS_Row<2186>)).c_str());
    o->addItem("</form>\n");
}

// The common end of logon and chgpassword: the folder list, or the search form of the only folder.
int FolderList(CONFIG* c, SESSION* s, int restored, const char* cmd, const char* line) {
    CsvServer* server = s->csv.pServer;
    const CsvNum n = CsvGetNumFolders(server);
    if (c->bLog) log_message(c, "%s: num folders is '%d'", cmd, static_cast<int>(n));
    // This test must come before the cast to size_t below, where a negative count would turn into
    // a huge size.
    if (n <= 0) {
        Logoff(s, TRUE);
        return Message(c, s, FALSE, ZabMSGS_Row<2176>, {});
    }
    // One entry per reported folder must exist before CsvGetAllFolderNames receives the bare
    // array, since the call is not given its size.
    std::vector<CsvFolderName> folders;
    try {
        folders.resize(static_cast<size_t>(n));
    } catch (...) {
        Logoff(s, TRUE);
        return Message(c, s, TRUE, ZabMSGS_Row<1109>, {"kelwww", line});
    }
    CsvGetAllFolderNames(server, folders.data());

    // A no-html client gets the list even for a single folder, so the shape of its reply does not
    // depend on the count.
    if (!s->bNoHTML && n == 1) {
        Trace(c, cmd, "user only has access to one folder, opening");
        snprintf(s->szFolder, sizeof s->szFolder, "%s", folders[0].pName != nullptr ? folders[0].pName : "");
        // Saving comes before the logoff, which sets the server handle to null.
        CS_SaveState(c, s, restored, nullptr);
        Logoff(s, TRUE);
        // The search form reuses the session saved just now; the flag is this request's own, so
        // the shared list of cached user ids does not grow.
        s->bReuseSavedState = TRUE;
        // pszFunction is heap memory owned by the session, so the old text is freed before the
        // copy replaces it. If strdup fails, the field holds null and not the freed pointer.
        free(s->pszFunction);
        s->pszFunction = strdup("searchcrit");
        if (s->pszFunction == nullptr) return Message(c, s, TRUE, ZabMSGS_Row<1109>, {"kelwww", line});
        // Sends the same request through the dispatcher again, now as "searchcrit", and passes its
        // result on.
        return KelWWW_ProcessRequest(c, s);
    }

    OutputDriver* o = s->pOutDrv;
    o->setContentType(s->bNoHTML ? "text/plain" : "text/html");
    // The log id is read from the open connection, so the cookies must be set before the logoff at
    // the end.
    setCookies(c, s, s->iCodepage, CsvGetLogId(server));
    const _OUTPUT_DELIMITERS& d = c->OutputDelims;
    if (s->bNoHTML) {
        o->addHTMLHeader("%cBEGIN%c", d.cBegin, d.cEnd);
        o->addItem("ACTION=%s?%s=s\n",
                   KelWWW_NoHtmlValue(s->cgi.SCRIPT_NAME ? s->cgi.SCRIPT_NAME : "").c_str(), "_a");
        if (s->szSesCsrf[0] != '\0') o->addItem("CSRF=%s\n", s->szSesCsrf);
        // With '[', '|' and ']' as delimiters, a folder Bills without a description gives
        // FOLDER=[Bills|""]. The two quote characters keep the second part from being blank.
        for (const CsvFolderName& f : folders) {
            const std::string desc =
                f.pDesc != nullptr && f.pDesc[0] != '\0' ? KelWWW_NoHtmlValue(f.pDesc) : "\"\"";
            o->addItem("FOLDER=%c%s%c%s%c\n", d.cBegin, KelWWW_NoHtmlValue(f.pName ? f.pName : "").c_str(),
                       d.cSeparator, desc.c_str(), d.cEnd);
        }
    } else {
        read_html_header(c, s);
        FolderForm(s, folders);
    }
    // Passes 1 whatever the caller handed in, unlike the one-folder branch, which passes the
    // restore result on.
    CS_SaveState(c, s, 1, nullptr);
    if (s->bNoHTML)
        o->addHTMLFooter("%cEND%c", d.cBegin, d.cEnd);
    else
        read_html_footer(c, s);
    Logoff(s, TRUE);
    return 0;
}

}  // namespace

int CS_Logon(CONFIG* pConfig, SESSION* pSession) {
    CsvSetServerDisconnectMode(nullptr, TRUE);
    // Cleared first, so that Logoff after a failed logon does not act on a stale handle.
    pSession->csv.pServer = nullptr;
    CsvRtn rtn =
        CsvLogon(pSession->szServer, pSession->szServer, pSession->szUser, pSession->szPassword,
                 pSession->cConnectType, pSession->iPort, pSession->szLocalDir, &pSession->csv.pServer);
    if (rtn.RC == CSV_RC_OKAY) return 0;
    // An expired password counts as success when the request brings a new one. The handle stays
    // open, and the caller must go on to ChangePassword, as logon and chgpassword do.
    if (rtn.RC == CSV_RC_PASSWORD_CHANGE) {
        if (NewPassword(pSession) != nullptr) return 0;
        Logoff(pSession, FALSE);
        return Message(pConfig, pSession, FALSE, ZabMSGS_Row<2061>, {});
    }
    DisplayMsg(pConfig, pSession, &rtn);
    Logoff(pSession, FALSE);
    return 1;
}

int CS_OpenFolder(CONFIG* pConfig, SESSION* pSession, CsvFolder** ppFolder) {
    // Needs the connection already open in csv.pServer. After a failure that handle is null, so
    // the caller must not go on using it.
    CsvRtn rtn = CsvOpenFolder(pSession->csv.pServer, pSession->szFolder, ppFolder);
    if (rtn.RC == CSV_RC_OKAY) return 0;
    DisplayMsg(pConfig, pSession, &rtn);
    Logoff(pSession, FALSE);
    return 1;
}

int logon(CONFIG* pConfig, SESSION* pSession) {
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    int r = CS_RestoreState(pConfig, pSession, nullptr, true);
    // Bit 0 of the result means that no saved state could be used and a real logon is needed.
    if (r & 1) {
        Trace(pConfig, "logon", "failed to restore server state");
        if (CS_Logon(pConfig, pSession) != 0) return 1;
    }
    pSession->bSendLogidCookie = TRUE;
    pSession->bSendPWCookie = TRUE;
    // Runs after a restore as well as after a fresh logon. This is also what completes a logon
    // that CS_Logon let through with an expired password.
    if (const char* np = NewPassword(pSession); np != nullptr) {
        if (!ChangePassword(pConfig, pSession, np)) {
            Logoff(pSession, FALSE);
            return 1;
        }
        r |= 1;  // the saved session must now hold the new password's verifier
    }
    return FolderList(pConfig, pSession, r, "logon", "364");
}

int chgpassword(CONFIG* pConfig, SESSION* pSession) {
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    // The current password must come with the request, not from the logon session.
    if (!pSession->bSendPWCookie || pSession->pQueryList->getItemNNoCopy("_p", "_password") == nullptr)
        return Message(pConfig, pSession, TRUE, ZabMSGS_Row<2171>, {"_password"});
    // Checked before any server work, so an incomplete request opens no connection.
    const char* np = NewPassword(pSession);
    if (np == nullptr) return Message(pConfig, pSession, TRUE, ZabMSGS_Row<2171>, {"_new_password"});
    const int r = CS_RestoreState(pConfig, pSession, nullptr, pSession->bSendPWCookie);
    if (r & 1) {
        if (CS_Logon(pConfig, pSession) != 0) return 1;
        pSession->bSendLogidCookie = TRUE;
        pSession->bSendPWCookie = TRUE;
    } else if (pSession->lLogID != -1) {
        // A restored connection takes over the session's log id, with -1 standing for none.
        // FolderList later reads the id back for the cookies.
        CsvSetLogId(pSession->csv.pServer, static_cast<unsigned long>(pSession->lLogID));
    }
    if (!ChangePassword(pConfig, pSession, np)) {
        Logoff(pSession, FALSE);
        return 1;
    }
    pSession->bSendPWCookie = TRUE;
    // Setting bit 0 marks the saved state as outdated even after a good restore, since the
    // password has changed: 0 becomes 1 and 2 becomes 3.
    return FolderList(pConfig, pSession, r | 1, "chgpassword", "696");
}

int logoff(CONFIG* pConfig, SESSION* pSession) {
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    // Without a restorable session there is nothing to log off, so the user sees message 2088, the
    // same one that a server timeout maps to.
    if (CS_RestoreState(pConfig, pSession, nullptr, false) & 1)
        return Message(pConfig, pSession, FALSE, ZabMSGS_Row<2088>, {});
    OutputDriver* o = pSession->pOutDrv;
    const _OUTPUT_DELIMITERS& d = pConfig->OutputDelims;
    o->setContentType(pSession->bNoHTML ? "text/plain" : "text/html");
    if (pSession->bNoHTML)
        o->addHTMLHeader("%cBEGIN%c", d.cBegin, d.cEnd);
    else
        read_html_header(pConfig, pSession);
    // The connection ends first, then the cookies, the cache files and the session record go. The
    // reply is still completed afterwards through the output driver fetched above.
    Logoff(pSession, FALSE);
    clearCookies(pConfig, pSession);
    CS_RemoveCacheFiles(pConfig, pSession);
    KelWWW_SesRemove(pConfig, pSession);
    o->addItem("%s\n", KelWWW_HtmlText(ZabMSGS_GetMessageText(ZabMSGS_Row<2187>)).c_str());
    if (pSession->bNoHTML)
        o->addHTMLFooter("%cEND%c", d.cBegin, d.cEnd);
    else
        read_html_footer(pConfig, pSession);
    return 0;
}
