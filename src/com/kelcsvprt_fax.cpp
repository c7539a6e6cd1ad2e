// The fax settings stored with a document: its option text from the server, read key by key into
// the caller's buffers, each cut to the size of the matching print-option field.
#include <stdlib.h>
#include <string.h>

#include "kelcsget.h"
#include "kelcsvprtp.h"

namespace {

// Writes v (null: the empty text) cut to size - 1 bytes into out, when out is given.
void Put(char* out, size_t size, char* (*get)(const char*), const char* opts) {
    // A null out means the caller does not want this value. Leaving before get runs also avoids
    // fetching a text nobody would use.
    if (out == nullptr) return;
    char* v = opts != nullptr ? get(opts) : nullptr;
    // strnlen stops at size - 1, which keeps one byte for the terminator: with size 31, a value of
    // 40 characters gives n = 30 and the zero goes to out[30]. size must be at least 1, since 0 -
    // 1 would wrap to a huge limit.
    size_t n = v != nullptr ? strnlen(v, size - 1) : 0;
    if (n > 0) memcpy(out, v, n);
    out[n] = '\0';
    // The text returned by get belongs to this function. free accepts the null left by a missing
    // key or by null opts.
    free(v);
}

// Fetches the option text once and takes the eight values from it with one Put each. The caller's
// buffers are written only after the server call succeeds; on failure they keep what they held.
CsvRtn GetFaxInfo(_CommonServerInternalServer* s, ZabApplGroup* grp, ZabDoc* doc, char* pReceiverName,
                  char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                  char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage) {
    char* opts = nullptr;
    ZabCS rc = ZabCS_DocPrinterOptions(&s->Server, grp, doc, &opts);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_BULK_PRINT);
    if (rc != ZABCS_OKAY) {
        // opts starts as null, so this free is valid whether or not the failed call had set it.
        free(opts);
        return r;
    }
    // f appears only inside sizeof, which does not evaluate its operand, so the null pointer is
    // never read. A caller's buffer must be at least as large as the matching field.
    const CsvPrtOpt* f = nullptr;  // the field sizes are those of a print-option entry
    Put(pReceiverName, sizeof f->FaxReceiverName, ParmsGetPrtOptionsRecipientAttn, opts);
    Put(pReceiverCompany, sizeof f->FaxReceiverCompany, ParmsGetPrtOptionsRecipientCompany, opts);
    Put(pReceiverFaxNumber, sizeof f->FaxReceiverFaxNumber, ParmsGetPrtOptionsRecipientFax, opts);
    Put(pSenderName, sizeof f->FaxSenderName, ParmsGetPrtOptionsSenderFrom, opts);
    Put(pSenderCompany, sizeof f->FaxSenderCompany, ParmsGetPrtOptionsSenderCompany, opts);
    Put(pSenderTelNumber, sizeof f->FaxSenderTelNumber, ParmsGetPrtOptionsSenderTelephone, opts);
    Put(pSenderFaxNumber, sizeof f->FaxSenderFaxNumber, ParmsGetPrtOptionsSenderFax, opts);
    Put(pSenderCoverPage, sizeof f->FaxSenderCoverPage, ParmsGetPrtOptionsSenderCoverpage, opts);
    free(opts);
    return r;
}

// The result for a call with no usable session or document. Its message data points at static
// zeroed entries, which stay valid after the return and must only be read.
CsvRtn NoDocument() {
    static const CsvMsgData kNone[CSV_MSG_SUBS] = {};
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.pMsgData = const_cast<CsvMsgData*>(kNone);
    return r;
}

}  // namespace

CsvRtn CsvGetFaxInfoForDoc(CsvDoc* pCsvDoc, char* pReceiverName, char* pReceiverCompany,
                           char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                           char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage) {
    auto* d = pCsvDoc != nullptr ? static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved) : nullptr;
    if (d == nullptr || d->pServer == nullptr) return NoDocument();
    // The document record holds its ZabDoc by value, so its address is passed; a hit holds a
    // pointer instead.
    return GetFaxInfo(d->pServer, d->pApplGroup, &d->ADoc, pReceiverName, pReceiverCompany,
                      pReceiverFaxNumber, pSenderName, pSenderCompany, pSenderTelNumber, pSenderFaxNumber,
                      pSenderCoverPage);
}

CsvRtn CsvGetFaxInfoForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pReceiverName,
                           char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName,
                           char* pSenderCompany, char* pSenderTelNumber, char* pSenderFaxNumber,
                           char* pSenderCoverPage) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    auto* hit = pCsvHit != nullptr ? static_cast<_CommonServerInternalHit*>(pCsvHit->Reserved) : nullptr;
    if (s == nullptr || hit == nullptr) return NoDocument();
    return GetFaxInfo(s, hit->pApplGroup, hit->pADoc, pReceiverName, pReceiverCompany, pReceiverFaxNumber,
                      pSenderName, pSenderCompany, pSenderTelNumber, pSenderFaxNumber, pSenderCoverPage);
}
