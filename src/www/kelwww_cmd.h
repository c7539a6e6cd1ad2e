/* The common start of every gateway command that works on a folder (searchcrit, dochitlist,
 * retrieve, getsegment, updatedoc, printdocs, getnotes, addnote): the server and folder of the
 * request come back from the state files, or the command logs on and opens the folder anew. */
#ifndef KELWWW_CMD_H
#define KELWWW_CMD_H

#include "kelwww.h"

struct CsvFolder;

/* Re-establishes the request's session into pSession->csv.pServer and its folder (szFolder) into
 * *ppFolder. *pRestore receives the CS_RestoreState result (bit 1: the server was not restorable
 * and a new logon was made, which also sets bSendLogidCookie and bSendPWCookie; bit 2: the folder
 * was opened anew; 0: both came back); the command hands it to CS_SaveState at its end. A restored
 * server gets the request's log id (lLogID, unless -1).
 * pszCmd names the command in the trace lines "<cmd>: failed to restore server state",
 * "<cmd>: successfully restored server state" and "<cmd>: failed to restore folder state" (written
 * when bLog is set); null writes none.
 * Returns 0 with the server and the folder open. Returns 1 when the logon or the folder open failed:
 * the failing call has collected its error page and logged off (csv.pServer is null, *ppFolder is
 * null); the command only passes the 1 on. Both out pointers are required. */
int KelWWW_CmdEstablish(CONFIG* pConfig, SESSION* pSession, const char* pszCmd, struct CsvFolder** ppFolder,
                        int* pRestore);

#endif
