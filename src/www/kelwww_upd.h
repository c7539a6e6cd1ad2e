/* Index update of one document (updatedoc), and what the commands that act on documents named by
 * their id texts share (updatedoc, printdocs, getnotes, addnote): message pages with text inserts,
 * the hit of an id with the page of a refused one, and the frame of their one-page replies. Each
 * command returns 0 when its page was written and 1 after an error page was collected. */
#ifndef KELWWW_UPD_H
#define KELWWW_UPD_H

#include <initializer_list>

#include "kelcsv.h"
#include "kelwww.h"

/* The command "updatedoc": sets the index values named by the folder's criteria of the document
 * _docid. Needs POST and, for a request of a logon session, its "_csrf"; needs the update right on
 * the hit and an id that carries the document's values. */
int updatedoc(CONFIG* pConfig, SESSION* pSession);

/* Shows message row with the texts of inserts (message page, one per request). 1. */
int KelWWW_DocMessage(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, unsigned row,
                      std::initializer_list<const char*> inserts);
/* Shows the result's message; a failure that carries none shows row instead. 1. */
int KelWWW_DocFailure(CONFIG* pConfig, SESSION* pSession, const CsvRtn& rtn, unsigned row);
/* Shows message 1108 with the request's user. 1. */
int KelWWW_DocNoPermission(CONFIG* pConfig, SESSION* pSession);

/* The hit that the id text id names in folder (the text as the request parser decoded it). Null
 * with *pStatus set when there is none. */
CsvHit* KelWWW_DocHitOfId(SESSION* pSession, CsvFolder* pFolder, const char* id, CsvDocIdStatus* pStatus);
/* True when an id of that status failed its integrity check (changed, forged or not an id). */
bool KelWWW_DocIdForged(CsvDocIdStatus status);
/* Shows the page of an id refused with status: message 2111 with the version line for one that
 * failed its integrity check, else 2134. 1. */
int KelWWW_DocIdRefused(CONFIG* pConfig, SESSION* pSession, CsvDocIdStatus status);

/* The start and end of a one-page reply: content type ("text/plain" in no-html mode, else
 * "text/html") and the logon cookies, then the "<begin>BEGIN<end>" line when bBeginLine is set (and
 * nothing else) or, when bTemplate is set, the template header; the end the same with "END" and
 * the template footer. */
void KelWWW_DocPageBegin(CONFIG* pConfig, SESSION* pSession, bool bBeginLine, bool bTemplate);
void KelWWW_DocPageEnd(CONFIG* pConfig, SESSION* pSession, bool bEndLine, bool bTemplate);
/* The text of message row (empty when it has none). */
const char* KelWWW_DocText(unsigned row, char* buffer, size_t size);

#endif
