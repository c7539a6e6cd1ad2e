// Printing and printer choice for hits: the default printer of a hit and the server print of a set
// of hits in one bulk print request.
#include "kelcsvprtp.h"

namespace {

// Gives null both for a null handle and for one whose Reserved is unset, so callers need a single
// test.
_CommonServerInternalHit* HitOf(CsvHit* h) {
    return h != nullptr ? static_cast<_CommonServerInternalHit*>(h->Reserved) : nullptr;
}

}  // namespace

CsvPrinter* CsvGetDefaultPrinterForHit(CsvServer* pCsvServer, CsvHit* pCsvHit) {
    _CommonServerInternalHit* hit = HitOf(pCsvHit);
    if (hit == nullptr) return nullptr;
    return GetDefaultPrinter(CsServerOf(pCsvServer), hit->pAppl);
}

CsvRtn CsvPrintHits(CsvPrinter* pCsvPrinter, CsvHit** ppCsvHit, CsvNum NumHits, CsvNum Copies,
                    char* pReceiverName, char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName,
                    char* pSenderCompany, char* pSenderTelNumber, char* pSenderFaxNumber,
                    char* pSenderCoverPage, char* pSubject, char* pNotes) {
    auto* p =
        pCsvPrinter != nullptr ? static_cast<_CommonServerInternalPrinter*>(pCsvPrinter->Reserved) : nullptr;
    // A null hit array is accepted when NumHits is 0 or less, because the loop below then never
    // reads it.
    if (p == nullptr || p->pServer == nullptr || (NumHits > 0 && ppCsvHit == nullptr)) {
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        return r;
    }
    _CommonServerInternalServer* s = p->pServer;
    // The queue belongs to the session, so entries left from earlier use would otherwise be
    // printed with this request.
    CsFreePrintQueue(s);
    for (CsvNum k = 0; k < NumHits; ++k) {
        _CommonServerInternalHit* hit = HitOf(ppCsvHit[k]);
        // A hit without its internal record is passed over, so fewer than NumHits documents may be
        // queued.
        if (hit == nullptr) continue;
        if (!CsQueuePrint(s, hit->pApplGroup, hit->pAppl, hit->pADoc)) {
            // All or nothing: when one entry cannot be queued, those before it are dropped too and
            // no print request is sent.
            CsFreePrintQueue(s);
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_BULK_PRINT);
        }
    }
    CsvRtn r = PrintList(s, p, Copies, pReceiverName, pReceiverCompany, pReceiverFaxNumber, pSenderName,
                         pSenderCompany, pSenderTelNumber, pSenderFaxNumber, pSenderCoverPage, pSubject,
                         pNotes, nullptr);
    // The entries are released whatever PrintList returned; r already holds the result.
    CsFreePrintQueue(s);
    return r;
}
