/* Document retrieval of the gateway: the command "retrieve" (one archived document, or one part of
 * it, in the form its type and the session's viewing options ask for), the command "getsegment"
 * (one further segment of a document stored in segments), the pages that start the two viewing
 * applets, and the automatic retrieval of the hit list's only hit. Each command returns 0 when its
 * reply was collected and 1 after an error page was collected. No function throws. */
#ifndef KELWWW_RETR_H
#define KELWWW_RETR_H

#include "kelcsv.h"
#include "kelwww.h"

/* The name of the line-data applet that retrieve starts, and of the AFP page applet. */
#define KELWWW_LINE_APPLET "DAZuviDevuVazare"
#define KELWWW_AFP_APPLET "ZURev2Iduv"

/* The command "retrieve": the document of _docid (or the first hit of a search of the request's
 * criterion values), its resources and, for e-mail and compound documents, one part (_ext, _eoff,
 * _elen). _applet=1 asks for the applet reply. */
int retrieve(CONFIG* pConfig, SESSION* pSession);

/* The command "getsegment": segment _seg (decimal digits, below the document's number of segments)
 * of the document of _docid, to the plug-in, the applet or as text. */
int getsegment(CONFIG* pConfig, SESSION* pSession);

/* Data callback of a segment fetch: appends the block to the segment buffer of the session held in
 * the folder's pUserData; FALSE (the fetch is cancelled) when memory runs out. */
CsvBool SegCallback(CsvFolder* pFolder, char* pData, long DataLen);

/* The frameset page of the AFP page applet for the request's _docid (message 2171 without one). */
int ZabWWWP_ShowAfp2HtmlFrameset(CONFIG* pConfig, SESSION* pSession);
/* The page that starts applet pAppletName for the request's _docid (message 2171 without one). */
int ZabWWWP_ShowApplet(CONFIG* pConfig, SESSION* pSession, const char* pAppletName);
/* The dispatcher's row "YBA2H": the AFP page applet itself. */
int KelWWW_ShowAfpApplet(CONFIG* pConfig, SESSION* pSession);

/* Automatic retrieval of the hit list: hands the one hit pHit of pFolder on to retrieve. Writes the
 * hit's id text (with its values when bAddFieldsToDocid is set) into the request list as _d, saves
 * the state with restore (the value the command's start gave, also when it is 0), drops the
 * connection (CsvLogoff with disconnect) and returns what retrieve returns. The caller keeps no
 * handle of the session afterwards (csv.pServer is null on return). */
int KelWWW_RetrieveHit(CONFIG* pConfig, SESSION* pSession, CsvFolder* pFolder, CsvHit* pHit, int restore);

#endif
