// Server print of hit-list documents: the print limit and fax fields of the request, the printer
// by name, the hits of the id texts, one print request for all of them.
#include "kelwww_print.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelwww_cmd.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_ses.h"
#include "kelwww_upd.h"

namespace {

// The fax fields in the order of the print request.
constexpr const char* kFaxFields[] = {"_recv_name", "_recv_comp", "_recv_fax",   "_send_name", "_send_comp",
                                      "_send_tel",  "_send_fax",  "_send_cover", "_subject",   "_notes"};
// Parallel to kFaxFields: index k must mean the same field in both arrays, since the trace loop in
// printdocs reads them side by side.
constexpr const char* kFaxTraces[] = {"receiver name", "receiver comp", "receiver fax ", "sender name ",
                                      "sender comp ",  "sender tel  ",  "sender fax  ",  "sender cover",
                                      "subject",       "notes"};
constexpr size_t kFax = sizeof kFaxFields / sizeof kFaxFields[0];

// Request values stay the request list's; a field the request lacks is null.
struct Fax {
    char* v[kFax] = {};
};

// Walks the server's printer list, which Print has filled through CsvRetrievePrinters beforehand.
// The name must match exactly, case included; printers without a name are skipped, and null means
// no match.
CsvPrinter* FindPrinter(CsvServer* server, const char* name) {
    for (CsvPrinter* p = CsvGetFirstPrinter(server); p != nullptr; p = CsvGetNextPrinter(p))
        if (p->pName != nullptr && strcmp(p->pName, name) == 0) return p;
    return nullptr;
}

// Collects and checks the hits first and prints them in one call at the end, so a refusal at the
// third id leaves the first two unprinted as well.
int Print(CONFIG* c, SESSION* s, CsvFolder* folder, uint32_t limit, Fax& fax) {
    const char* name = s->pQueryList->getItemNNoCopy("_sp", "_printer");
    if (name == nullptr) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2171>, {"_printer"});
    const CsvRtn rtn = CsvRetrievePrinters(s->csv.pServer);
    if (rtn.RC != CSV_RC_OKAY && rtn.RC != CSV_RC_OKAY_WITH_MESSAGE)
        return KelWWW_DocMessage(c, s, FALSE, ZabMSGS_Row<2106>, {});
    CsvPrinter* printer = FindPrinter(s->csv.pServer, name);
    // An unknown name and a printer of another type get the same message.
    if (printer == nullptr || (printer->Type != 'P' && printer->Type != 'I'))
        return KelWWW_DocMessage(c, s, FALSE, ZabMSGS_Row<138>, {});
    const char* ids = s->pQueryList->getItemNNoCopy("_ids", "_docids");
    if (ids == nullptr) return KelWWW_DocMessage(c, s, TRUE, ZabMSGS_Row<2171>, {"_docids"});

    // The array grows with the pieces the request holds, whatever limit it names.
    std::vector<CsvHit*> hits;
    std::string_view rest(ids);
    // The limit counts accepted hits, not pieces: with limit 2 and the pieces A, empty, X, B, C,
    // where X finds no document, A and B are printed and C is never looked up. Limit 0 skips the
    // loop and ends in message 2134.
    while (!rest.empty() && hits.size() < limit) {
        const size_t end = rest.find('\003');
        const std::string_view piece = rest.substr(0, end);
        // The last piece has no separator. Without the npos case, end + 1 would wrap to 0 and the
        // same text would be read again without end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.empty()) continue;
        // The view does not end in a null byte at the separator, so the lookup needs its own
        // terminated copy.
        const std::string id(piece);
        CsvDocIdStatus status = CSV_DOCID_OK;
        CsvHit* hit = KelWWW_DocHitOfId(s, folder, id.c_str(), &status);
        if (hit == nullptr) {
            // One changed id refuses the whole request; an id of no document here is passed over.
            if (KelWWW_DocIdForged(status)) return KelWWW_DocIdRefused(c, s, status);
            continue;
        }
        // Unlike an id that finds no document, a hit that may not be printed ends the whole
        // request.
        if (!CsvPermToPrintHit(hit) || CsvGetDocTypeForHit(hit) == 'N') return KelWWW_DocNoPermission(c, s);
        hits.push_back(hit);
    }
    if (hits.empty()) return KelWWW_DocMessage(c, s, FALSE, ZabMSGS_Row<2134>, {});
    // The fax values go by position, so reordering kFaxFields would silently swap them here.
    const CsvRtn prtn =
        CsvPrintHits(printer, hits.data(), static_cast<CsvNum>(hits.size()), 1, fax.v[0], fax.v[1], fax.v[2],
                     fax.v[3], fax.v[4], fax.v[5], fax.v[6], fax.v[7], fax.v[8], fax.v[9]);
    if (prtn.RC != CSV_RC_OKAY && prtn.RC != CSV_RC_OKAY_WITH_MESSAGE)
        return KelWWW_DocMessage(c, s, FALSE, ZabMSGS_Row<138>, {});
    char text[KELWWW_MSG_SIZE];
    KelWWW_DocPageBegin(c, s, s->bNoHTML, true);
    s->pOutDrv->addItem("%d - %s\n", static_cast<int>(hits.size()),
                        KelWWW_DocText(ZabMSGS_Row<2202>, text, sizeof text));
    KelWWW_DocPageEnd(c, s, s->bNoHTML, true);
    return 0;
}

}  // namespace

int printdocs(CONFIG* pConfig, SESSION* pSession) {
    if (!KelWWW_SesCheckPost(pConfig, pSession)) return 1;
    // The limit is checked before anything reaches the server.
    uint32_t limit = pSession->ulMaxHits;
    if (const char* nh = pSession->pQueryList->getItemNNoCopy("_nh", "_num_hits"); nh != nullptr) {
        if (*nh == '\0' || !numeric(nh))
            return KelWWW_DocMessage(pConfig, pSession, FALSE, ZabMSGS_Row<2169>, {"_num_hits"});
        // strtoull sets errno on overflow but never clears it, so an old error would otherwise
        // look like one.
        errno = 0;
        const unsigned long long v = strtoull(nh, nullptr, 10);
        // Larger values are capped, not refused: 3000000000 becomes 2147483647.
        limit = (errno != 0 || v > INT32_MAX) ? INT32_MAX : static_cast<uint32_t>(v);
    }
    if (pConfig->bLog) log_message(pConfig, "printdocs: num_hits = '%d'", static_cast<int>(limit));
    Fax fax;
    for (size_t k = 0; k < kFax; ++k) {
        fax.v[k] = pSession->pQueryList->getItemNNoCopy(kFaxFields[k], nullptr);
        if (pConfig->bLog)
            log_message(pConfig, "printdocs: %s = '%s'", kFaxTraces[k], fax.v[k] != nullptr ? fax.v[k] : "");
    }
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(pConfig, pSession, "printdocs", &folder, &restore) != 0) return 1;
    // The result is kept rather than returned at once, because the state must be saved and the
    // server logged off after a failed print too.
    const int rc = Print(pConfig, pSession, folder, limit, fax);
    CS_SaveState(pConfig, pSession, restore, nullptr);
    CsvLogoff(pSession->csv.pServer, TRUE);
    // Cleared so that nothing later uses the logged-off server through the session.
    pSession->csv.pServer = nullptr;
    return rc;
}
