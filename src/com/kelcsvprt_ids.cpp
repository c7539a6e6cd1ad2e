// Printer ids: letting a user or a group use a printer, and taking it back. The session's lists
// stay as they are; the next fetch of the printer's ids shows the change.
#include "kelcsvprtp.h"

namespace {

CsvRtn IdRequest(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, CsvUser* pCsvUser, CsvGroup* pCsvGroup,
                 bool add) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    auto* p =
        pCsvPrinter != nullptr ? static_cast<_CommonServerInternalPrinter*>(pCsvPrinter->Reserved) : nullptr;
    if (s == nullptr || p == nullptr || p->pZabPrinter == nullptr) {
        static const CsvMsgData kNone[CSV_MSG_SUBS] = {};
        CsvRtn r{};
        r.RC = CSV_RC_MISC_ERROR;
        r.Msg.pMsgData = const_cast<CsvMsgData*>(kNone);
        return r;
    }
    const ACTIVITY activity = add ? ACTIVITY_PRINTER_ADD : ACTIVITY_PRINTER_DELETE;
    ZabUser empty{};
    ZabUser* user = nullptr;
    ZabGroup* group = nullptr;
    if (pCsvUser != nullptr) {
        auto* u = static_cast<_CommonServerInternalUser*>(pCsvUser->Reserved);
        user = u != nullptr ? u->pZabUser : nullptr;
        if (user == nullptr) return CsConvertReturnCode(s, ZABCS_NOT_EXIST, activity);
    } else if (pCsvGroup != nullptr) {
        auto* g = static_cast<_CommonServerInternalGroup*>(pCsvGroup->Reserved);
        group = g != nullptr ? g->pZabGroup : nullptr;
        if (group == nullptr) return CsConvertReturnCode(s, ZABCS_NOT_EXIST, activity);
    } else {
        user = &empty;  // neither: the empty user, as servers expect
    }
    ZabCS rc = add ? ZabCS_PrinterIdAdd(&s->Server, p->pZabPrinter, user, group)
                   : ZabCS_PrinterIdDelete(&s->Server, p->pZabPrinter, user, group);
    return CsConvertReturnCode(s, rc, activity);
}

}  // namespace

CsvRtn CsvIdPrinterAdd(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, CsvUser* pCsvUser,
                       CsvGroup* pCsvGroup) {
    return IdRequest(pCsvServer, pCsvPrinter, pCsvUser, pCsvGroup, true);
}

CsvRtn CsvIdPrinterDelete(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, CsvUser* pCsvUser,
                          CsvGroup* pCsvGroup) {
    return IdRequest(pCsvServer, pCsvPrinter, pCsvUser, pCsvGroup, false);
}
