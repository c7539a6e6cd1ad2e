// Server print and the bulk text search as requests: a remote server gets the documents one by one
// from the caller's function; a local one runs them through its own print and search machinery
// (kelcssm_prt.cpp), and a local failure is logged.
#include "kelcsbulk.h"
#include "kelcsmsg.h"
#include "kelcsp.h"
#include "kelmsgs.h"

namespace {

constexpr const char* kModule = "kelcsbprt.cpp";
constexpr unsigned int kRowPrintFailed = ZabMSGS_Row<138>;
constexpr unsigned int kRowSearchFailed = ZabMSGS_Row<176>;

// Records belong to the layer only inside the server process.
int FreeData(const ZabServer* srvr) {
    return (srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0 ? 1 : 0;
}

// The wire has no form for "the previous document's group" other than the group itself: the
// remote road names the group and application of every document, and the client engine sends each
// only when it changes.
struct Named {
    ZabDocPrinterFunc prt_func = nullptr;
    ZabDocSearchFunc search_func = nullptr;
    ZabApplGroup* last_ag = nullptr;
    ZabAppl* last_appl = nullptr;
    bool orphan = false;  // a first document without its group or application

    int Fill(int rc, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc) {
        if (rc != 0 || *doc == nullptr) return rc;
        if (*ag == nullptr) *ag = last_ag;
        if (*appl == nullptr) *appl = last_appl;
        if (*ag == nullptr || *appl == nullptr) {
            orphan = true;
            return 1;
        }
        last_ag = *ag;
        last_appl = *appl;
        return 0;
    }
};
thread_local Named* t_named = nullptr;

int NamedPrint(void* cb, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc) {
    *ag = nullptr;
    *appl = nullptr;
    return t_named->Fill(t_named->prt_func(cb, ag, appl, doc), ag, appl, doc);
}

int NamedSearch(void* cb, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc, uint32_t* id) {
    *ag = nullptr;
    *appl = nullptr;
    return t_named->Fill(t_named->search_func(cb, ag, appl, doc, id), ag, appl, doc);
}

}  // namespace

ZabCS ZabCS_DocBulkPrint(ZabServer* srvr, ZabPrinter* prt, const char* options, const char* notes,
                         ZabDocPrinterFunc doc_prt_func) {
    if (srvr == nullptr || prt == nullptr || doc_prt_func == nullptr) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        Named named;
        named.prt_func = doc_prt_func;
        Named* saved = t_named;
        t_named = &named;
        rc = ZabCSP_Remote(srvr, XPORT_DOC_BULK_PRINT, prt, options, notes, NamedPrint);
        t_named = saved;
        if (named.orphan) rc = ZABCS_FAILED;
    } else {
        rc = ZabCSP_DBStep(srvr, [&] {
            return ZabCSSM_DocBulkPrint(srvr, FreeData(srvr), prt, options, notes, doc_prt_func);
        });
        if (rc > ZABCS_CANCEL) ZabCS_Msg(srvr, kRowPrintFailed, 'S', kModule, 'I', __LINE__, 'V');
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_DocBulkSearch(ZabServer* srvr, ZabTextSearch* text_search, ZabDocSearchFunc doc_search_func,
                          ZabDocSearchFoundFunc doc_search_found_func) {
    if (srvr == nullptr || doc_search_func == nullptr) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        Named named;
        named.search_func = doc_search_func;
        Named* saved = t_named;
        t_named = &named;
        rc = ZabCSP_Remote(srvr, XPORT_DOC_BULK_SEARCH, text_search, NamedSearch, doc_search_found_func);
        t_named = saved;
        if (named.orphan) rc = ZABCS_FAILED;
    } else {
        // The local document query's own function hands out documents it still owns.
        const int free_data = FreeData(srvr) && doc_search_func != ZabCSP_DocSearchFunc ? 1 : 0;
        rc = ZabCSP_DBStep(srvr, [&] {
            return ZabCSSM_DocBulkSearch(srvr, free_data, text_search, doc_search_func,
                                         doc_search_found_func);
        });
        if (rc > ZABCS_CANCEL) ZabCS_Msg(srvr, kRowSearchFailed, 'S', kModule, 'I', __LINE__, 'V');
    }
    return ZabCS_Shutdown(srvr, rc);
}
