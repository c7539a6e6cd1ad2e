// Server print: one bulk print request that hands the server the documents of a print job, one by
// one from the caller's function, with the job's option text and notes. A local server has no
// print engine yet, so its print requests answer 10 (not available) without touching a document.
#include "kelcsp.h"

ZabCS ZabCS_DocBulkPrint(ZabServer* srvr, ZabPrinter* prt, const char* options, const char* notes,
                         ZabDocPrinterFunc doc_prt_func) {
    if (srvr == nullptr || prt == nullptr || doc_prt_func == nullptr) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr))
        rc = ZabCSP_Remote(srvr, XPORT_DOC_BULK_PRINT, prt, options, notes, doc_prt_func);
    else
        rc = ZABCS_NOT_AVAILABLE;
    return ZabCS_Shutdown(srvr, rc);
}
