// Index update of one document, and the pieces that the document commands share: message pages,
// the hit of an id text and the frame of a one-page reply.
#include "kelwww_upd.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelcsmsg.h"
#include "kelmsgs.h"
#include "kelwww_cmd.h"
#include "kelwww_logon.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_search.h"
#include "kelwww_ses.h"

// The result is 1 in every case, so a command can show its message and end as failed in one return
// statement.
int KelWWW_DocMessage(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, unsigned row,
                      std::initializer_list<const char*> inserts) {
    std::vector<CsvMsgData> data;
    for (const char* i : inserts)
        data.push_back(CsvMsgData{const_cast<char*>(i != nullptr ? i : ""), CSV_STRING});
    // An empty insert list goes out as a null pointer with count 0. The entries only point to the
    // caller's texts, which must stay alive until this call returns.
    CmGuiIssueMessage(pConfig, pSession, bShowVersion, row, 0, data.empty() ? nullptr : data.data(),
                      static_cast<int>(data.size()));
    return 1;
}

int KelWWW_DocFailure(CONFIG* pConfig, SESSION* pSession, const CsvRtn& rtn, unsigned row) {
    const CsvMsg& m = rtn.Msg;
    // A text or message number supplied by the client services says more than the general one, so
    // it wins; row is shown only when rtn has neither.
    if ((m.pOverrideText != nullptr && m.pOverrideText[0] != '\0') || m.ID != CSV_MSG_NO_MESSAGE) {
        DisplayMsg(pConfig, pSession, &rtn);
        return 1;
    }
    return KelWWW_DocMessage(pConfig, pSession, FALSE, row, {});
}

int KelWWW_DocNoPermission(CONFIG* pConfig, SESSION* pSession) {
    return KelWWW_DocMessage(pConfig, pSession, FALSE, ZabMSGS_Row<1108>, {pSession->szUser});
}

CsvHit* KelWWW_DocHitOfId(SESSION* pSession, CsvFolder* pFolder, const char* id, CsvDocIdStatus* pStatus) {
    // The request parser has decoded the value once already; decoding it again would turn a '%' or
    // a '+' of the id into other bytes.
    std::string text(id != nullptr ? id : "");
    // The call takes a writable buffer, so it gets the local copy and the request's own value
    // stays as it was.
    CsvHit* hit =
        CsvRestoreHitFromBuffer(pSession->csv.pServer, pFolder, text.data(), pSession->bAddFieldsToDocid);
    *pStatus = hit != nullptr ? CSV_DOCID_OK : CsvGetDocIdStatus(pSession->csv.pServer);
    // A null hit must not go with a status that reads as success. This keeps the rule that the hit
    // is non-null exactly when *pStatus is CSV_DOCID_OK, and KelWWW_DocIdRefused then has a
    // failure to report.
    if (hit == nullptr && *pStatus == CSV_DOCID_OK) *pStatus = CSV_DOCID_FAILED;
    return hit;
}

bool KelWWW_DocIdForged(CsvDocIdStatus status) {
    return status == CSV_DOCID_MALFORMED || status == CSV_DOCID_FORGED;
}

int KelWWW_DocIdRefused(CONFIG* pConfig, SESSION* pSession, CsvDocIdStatus status) {
    // A malformed or forged id gets the message that KelWWW_SesCheckPost shows for a refused post,
    // plus a log line that names the command but not the id. Other failures get the milder 2134.
    if (KelWWW_DocIdForged(status)) {
        if (pConfig->bLog)
            log_message(pConfig, "%s: document id refused",
                        pSession->pszFunction != nullptr ? pSession->pszFunction : "");
        return KelWWW_DocMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2111>, {});
    }
    return KelWWW_DocMessage(pConfig, pSession, FALSE, ZabMSGS_Row<2134>, {});
}

// Content type and cookies are HTTP headers, so they are set before any page text. The server must
// still be logged on, because the logon id for the cookie is read from it. When both flags are
// set, the BEGIN line wins over the template.
void KelWWW_DocPageBegin(CONFIG* pConfig, SESSION* pSession, bool bBeginLine, bool bTemplate) {
    OutputDriver* o = pSession->pOutDrv;
    o->setContentType(pSession->bNoHTML ? "text/plain" : "text/html");
    setCookies(pConfig, pSession, pSession->iCodepage, CsvGetLogId(pSession->csv.pServer));
    if (bBeginLine)
        o->addHTMLHeader("%cBEGIN%c", pConfig->OutputDelims.cBegin, pConfig->OutputDelims.cEnd);
    else if (bTemplate)
        read_html_header(pConfig, pSession);
}

// Needs the same two flags as KelWWW_DocPageBegin got, or the page would open in one frame and
// close in the other.
void KelWWW_DocPageEnd(CONFIG* pConfig, SESSION* pSession, bool bEndLine, bool bTemplate) {
    if (bEndLine)
        pSession->pOutDrv->addHTMLFooter("%cEND%c", pConfig->OutputDelims.cBegin, pConfig->OutputDelims.cEnd);
    else if (bTemplate)
        read_html_footer(pConfig, pSession);
}

// Returns the caller's buffer so that the call can stand as an argument; the text lasts as long as
// that buffer.
const char* KelWWW_DocText(unsigned row, char* buffer, size_t size) {
    CmGuiGetString(row, buffer, size, nullptr);
    return buffer;
}

namespace {

void Trace(CONFIG* c, const char* what, const char* value) {
    if (c->bLog) log_message(c, "updatedoc: %s'%s'", what, value != nullptr ? value : "");
}

// The values of the request that map to fields of the hit's application group, in criterion order.
struct Changes {
    // The two vectors run in step: values[i] belongs to fields[i], and CsvUpdateDoc gets both with
    // a single count.
    std::vector<int> fields;
    std::vector<std::string> values;
};

// Goes through the folder's criteria and not through the request, so request items that match no
// criterion name are ignored. A field that is absent is skipped, but one sent empty counts as a
// change to an empty value.
void Collect(CONFIG* c, SESSION* s, CsvFolder* folder, CsvHit* hit, Changes* out) {
    unsigned long agid = 0, aid = 0;
    CsvGetApplGroupAndApplIds(hit, &agid, &aid);
    const int crits = folder->NumCrit < CSV_MAX_CRITS ? folder->NumCrit : CSV_MAX_CRITS;
    for (int k = 0; k < crits; ++k) {
        const char* name = CsvGetCritName(folder, k);
        Trace(c, "looking for ", name);
        if (name == nullptr || *name == '\0') continue;
        const char* given = s->pQueryList->getItemNNoCopy(name, nullptr);
        if (given == nullptr) continue;
        Trace(c, "found ", name);
        Trace(c, "   value is ", given);
        std::string value(given);
        char def_fmt[61] = "", def_qual = 0;
        // The user's date format is turned into the criterion's own format. When either format is
        // not to be had or the conversion fails, the value goes on as it was typed.
        if (s->pszDateFmt != nullptr &&
            CsvGetCritDefaultAndDisplayFormats(folder, k, def_fmt, &def_qual, nullptr, nullptr) == 0) {
            char result[KELWWW_DATE_RESULT_SIZE] = "";
            if (Util_ConvertDateTime(value.data(), s->pszDateFmt, def_fmt,
                                     static_cast<unsigned char>(def_qual), result) == 0) {
                value = result;
                Trace(c, "date value now is ", value.c_str());
            }
        }
        long field = 0;
        char* field_name = nullptr;
        // A criterion belongs to the folder and may have no field in this hit's application group.
        // If the request names criteria 0 and 2 and only 0 maps, a single change is collected; if
        // none maps, Update shows 2174.
        if (!CsvGetApplGroupFieldNameAndIndex(s->csv.pServer, folder, static_cast<long>(agid), k, &field,
                                              &field_name))
            continue;
        out->fields.push_back(static_cast<int>(field));
        out->values.push_back(std::move(value));
    }
}

// Returns 0 only when the index was updated; on every other path a message has been shown and the
// result is 1. The permission is checked before any value is collected.
int Update(CONFIG* c, SESSION* s, CsvFolder* folder) {
    const char* id = s->pQueryList->getItemNNoCopy("_d", "_docid");
    if (id == nullptr) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2171>, {"_docid"});
    CsvDocIdStatus status = CSV_DOCID_OK;
    CsvHit* hit = KelWWW_DocHitOfId(s, folder, id, &status);
    if (hit == nullptr) return KelWWW_DocIdRefused(c, s, status);
    if (!CsvPermToUpdateHit(hit)) return KelWWW_DocNoPermission(c, s);
    // An id without the document's values would make the new index row from zeros and empty texts
    // for every field the request does not name.
    if (!s->bAddFieldsToDocid) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2174>, {});
    Changes ch;
    Collect(c, s, folder, hit, &ch);
    if (ch.fields.empty()) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2174>, {});
    std::vector<char*> values;
    // These pointers lead into the strings of ch.values, so that vector must not change between
    // here and the end of CsvUpdateDoc.
    for (std::string& v : ch.values) values.push_back(v.data());
    int error = 0;
    const CsvRtn rtn = CsvUpdateDoc(s->csv.pServer, folder, &hit, static_cast<int>(ch.fields.size()),
                                    ch.fields.data(), values.data(), &error);
    if (rtn.RC != CSV_RC_OKAY && rtn.RC != CSV_RC_OKAY_WITH_MESSAGE)
        return KelWWW_DocFailure(c, s, rtn, ZabMSGS_Row<2095>);
    return 0;
}

}  // namespace

int updatedoc(CONFIG* pConfig, SESSION* pSession) {
    // Checked before the logon, so a refused post causes no work on the server.
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(pConfig, pSession, "updatedoc", &folder, &restore) != 0) return 1;
    const int rc = Update(pConfig, pSession, folder);
    // A failed update has already shown its message, so the success page is made only for 0.
    if (rc == 0) {
        char text[KELWWW_MSG_SIZE];
        KelWWW_DocPageBegin(pConfig, pSession, pSession->bNoHTML, true);
        pSession->pOutDrv->addItem("%s\n", KelWWW_DocText(ZabMSGS_Row<2207>, text, sizeof text));
        // The null folder keeps CS_SaveState from writing a folder image even when restore asks
        // for one. It needs the live server, and its error texts go into the page, so it runs
        // before the footer and the logoff.
        CS_SaveState(pConfig, pSession, restore, nullptr);
        KelWWW_DocPageEnd(pConfig, pSession, pSession->bNoHTML, true);
    }
    // The folder is closed on every path, so its saved state is never rewritten from here.
    CsvCloseFolder(pSession->csv.pServer, folder, TRUE);
    CsvLogoff(pSession->csv.pServer, TRUE);
    // Cleared so that later code in this request does not use a server that has been logged off.
    pSession->csv.pServer = nullptr;
    return rc;
}
