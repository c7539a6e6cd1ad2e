// The common start of the folder commands: restore the saved session, or log on and open anew.
#include "kelwww_cmd.h"

#include "kelcsv.h"
#include "kelwww_logon.h"

namespace {

void Trace(CONFIG* c, const char* cmd, const char* what) {
    // A null command name switches the trace off whatever bLog says, which is how a caller of
    // KelWWW_CmdEstablish stays silent.
    if (cmd != nullptr && c->bLog) log_message(c, "%s: %s", cmd, what);
}

}  // namespace

int KelWWW_CmdEstablish(CONFIG* pConfig, SESSION* pSession, const char* pszCmd, CsvFolder** ppFolder,
                        int* pRestore) {
    CsvFolder* folder = nullptr;
    *ppFolder = nullptr;
    *pRestore = 0;
    const int restore = CS_RestoreState(pConfig, pSession, &folder, pSession->bSendPWCookie != FALSE);
    // The server is tested first because a folder is opened on a logged-on server. A result of 1
    // or 3 logs on and opens the folder, 2 opens just the folder, and 0 opens nothing.
    if (restore & 1) {
        Trace(pConfig, pszCmd, "failed to restore server state");
        if (CS_Logon(pConfig, pSession) != 0) return 1;
        // An early return leaves *ppFolder at the null stored above, so a caller sees no
        // half-opened folder.
        if (CS_OpenFolder(pConfig, pSession, &folder) != 0) return 1;
        pSession->bSendLogidCookie = TRUE;
        pSession->bSendPWCookie = TRUE;
    } else {
        Trace(pConfig, pszCmd, "successfully restored server state");
        if (pSession->lLogID != -1)
            CsvSetLogId(pSession->csv.pServer, static_cast<unsigned long>(pSession->lLogID));
        if (restore & 2) {
            Trace(pConfig, pszCmd, "failed to restore folder state");
            if (CS_OpenFolder(pConfig, pSession, &folder) != 0) return 1;
        }
    }
    *ppFolder = folder;
    *pRestore = restore;
    return 0;
}
