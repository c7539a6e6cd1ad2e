// Document retrieval: the command "retrieve" and the automatic retrieval of the hit list.
#include "kelwww_retr.h"

#include "kelmsgs.h"
#include "kelwww_msg.h"

namespace {

int NotYet(CONFIG* c, SESSION* s, const char* what) {
    CsvMsgData data{const_cast<char*>(what), CSV_STRING};
    CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2172>, 0, &data, 1);
    return 1;
}

}  // namespace

int retrieve(CONFIG* pConfig, SESSION* pSession) {
    return NotYet(pConfig, pSession, "retrieve");
}

int getsegment(CONFIG* pConfig, SESSION* pSession) {
    return NotYet(pConfig, pSession, "getsegment");
}

CsvBool SegCallback(CsvFolder*, char*, long) {
    return FALSE;
}

int ZabWWWP_ShowAfp2HtmlFrameset(CONFIG* pConfig, SESSION* pSession) {
    return NotYet(pConfig, pSession, "YBA2H");
}

int ZabWWWP_ShowApplet(CONFIG* pConfig, SESSION* pSession, const char*) {
    return NotYet(pConfig, pSession, "YBA2H");
}

int KelWWW_ShowAfpApplet(CONFIG* pConfig, SESSION* pSession) {
    return NotYet(pConfig, pSession, "YBA2H");
}

int KelWWW_RetrieveHit(CONFIG* pConfig, SESSION* pSession, CsvFolder*, CsvHit*, int) {
    CsvLogoff(pSession->csv.pServer, FALSE);
    pSession->csv.pServer = nullptr;
    return NotYet(pConfig, pSession, "retrieve");
}
