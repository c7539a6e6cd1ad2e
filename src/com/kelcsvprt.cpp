// Printers, the ids that may use them, the default printer of a document, the session's named
// print-option sets and server print. The lists are fetched once per session; every list change
// follows a successful request.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "kelcsvp.h"
#include "kelcsvprtp.h"
#include "kelparms.h"

namespace {

using Printer = _CommonServerInternalPrinter;
using PrtOpt = _CommonServerInternalPrtOpt;

// One shared block of empty substitutions for every result made without a session.
constexpr CsvMsgData kNoSubs[CSV_MSG_SUBS] = {};

// The result of a call without a usable session.
CsvRtn NoSession() {
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    // The result's field is not const, hence the cast. The array itself is const and shared, so
    // whoever receives the result may only read it.
    r.Msg.pMsgData = const_cast<CsvMsgData*>(kNoSubs);
    return r;
}

// Reports a refusal decided on the client side. Converting a success first fills the rest of the
// result for this activity; then the code and message id are replaced, and the override text is
// cleared so that it cannot hide the new id.
CsvRtn Refused(_CommonServerInternalServer* s, ACTIVITY activity, CsvMsgID id) {
    CsvRtn r = CsConvertReturnCode(s, ZABCS_OKAY, activity);
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = id;
    r.Msg.pOverrideText = nullptr;
    return r;
}

// Reserved leads from the client's record back to the internal one that contains it; AppendPrinter
// sets it. Null in gives null out.
Printer* PrinterOf(CsvPrinter* p) {
    return p != nullptr ? static_cast<Printer*>(p->Reserved) : nullptr;
}
PrtOpt* PrtOptOf(CsvPrtOpt* o) {
    return o != nullptr ? static_cast<PrtOpt*>(o->Reserved) : nullptr;
}

// The only types passed on to the client. Any other letter in a row leaves the client's Type at 0.
bool PrinterLetter(unsigned char t) {
    return t == 'F' || t == 'I' || t == 'P';
}

// Copies at most cap - 1 bytes of src (null reads as empty) and terminates.
void Bounded(char* dst, size_t cap, const char* src) {
    // cap must be at least 1, as cap - 1 would wrap around at 0. With cap 61 at most 60 characters
    // are taken, and a source without a NUL is read no further than that.
    size_t n = src != nullptr ? strnlen(src, cap - 1) : 0;
    // memcpy must not be given a null pointer even for zero bytes, hence the empty literal.
    memcpy(dst, src != nullptr ? src : "", n);
    dst[n] = '\0';
}

template <size_t N>
void Bounded(char (&dst)[N], const char* src) {
    // The array form takes the capacity from the field's type, so the size passed cannot drift
    // from the declaration.
    Bounded(dst, N, src);
}

// Links a new printer record for row (owned from now on) at the end of the session's list.
Printer* AppendPrinter(_CommonServerInternalServer* s, ZabPrinter* row) {
    // calloc leaves pNext, the id array and its counters at zero, which the list and id code rely
    // on.
    auto* p = static_cast<Printer*>(calloc(1, sizeof(Printer)));
    // On failure the row has not been taken and stays with the caller, which is why CsvPrinterAdd
    // frees its copy.
    if (p == nullptr) return nullptr;
    p->pZabPrinter = row;
    // pName points into the row and is not a copy. It is valid only as long as this row, so
    // replacing the row means setting pName again.
    p->UserPrinter.pName = row->name;
    p->UserPrinter.Reserved = p;
    if (PrinterLetter(row->type)) p->UserPrinter.Type = row->type;
    p->pServer = s;
    // Rows go to the tail, so the list keeps the order in which they arrive. On an empty list the
    // new record becomes both first and last.
    p->pPrev = s->pPrinterLast;
    if (s->pPrinterLast != nullptr)
        s->pPrinterLast->pNext = p;
    else
        s->pPrinterFirst = p;
    s->pPrinterLast = p;
    s->NumPrinters++;
    return p;
}

// ZABCS_ROW_KEPT tells the query that the list has taken the row; any other value means it has
// not.
int PrinterQueryCallback(void* pri, ZabPrinter* row) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    return AppendPrinter(s, row) != nullptr ? ZABCS_ROW_KEPT : 1;
}

// Replaces the printer's record by a copy of row.
bool CsUpdatePrinter(CsvPrinter* pCsvPrinter, const ZabPrinter* row) {
    Printer* p = PrinterOf(pCsvPrinter);
    // The copy is made before the old row is released, so a lack of memory leaves the printer as
    // it was.
    auto* copy = static_cast<ZabPrinter*>(malloc(sizeof(ZabPrinter)));
    if (copy == nullptr) return false;
    *copy = *row;
    if (p->pZabPrinter != nullptr) ZabCS_PrinterFree(p->pZabPrinter);
    p->pZabPrinter = copy;
    // The old name went away with the old row, so the client's pointer must move to the new one.
    p->UserPrinter.pName = copy->name;
    // Unlike AppendPrinter, which starts from a zeroed record, this must write 0 for an unknown
    // type, or the previous type would remain.
    p->UserPrinter.Type = PrinterLetter(copy->type) ? copy->type : 0;
    return true;
}

// Runs for the rows of a full printer query but acts only on the printer that
// CsvGetLatestPrinterInfo left in pUserData. It returns 1 because the row is copied, not kept.
int OnePrinterQueryCallback(void* pri, ZabPrinter* row) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    auto* want = static_cast<CsvPrinter*>(s->UserServer.pUserData);
    Printer* p = PrinterOf(want);
    // Printers are matched by pid, so a printer renamed on the server is still found.
    if (p != nullptr && p->pZabPrinter != nullptr && p->pZabPrinter->pid == row->pid)
        CsUpdatePrinter(want, row);
    return 1;
}

// Set when an id could not be kept; the fetch then reports the lack of memory.
thread_local bool IdsLost = false;

// Collects the ids for the printer that CsvRetrieveIdsPrinter put in pCallbackPrinter. It has no
// return value to report a failure with, so that goes through IdsLost.
void PrinterIdQueryCallback(void* pri, ZabId id) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    Printer* p = s->pCallbackPrinter;
    if (p == nullptr) return;
    // The array grows by 100 at a time: the first id allocates 100 places, and the 101st enlarges
    // it to 200.
    if (p->pIds == nullptr || p->NumIds >= p->Num_Alloc) {
        const CsvNum grow = p->pIds == nullptr ? 100 : p->Num_Alloc + 100;
        // realloc of a null pointer acts as malloc. The result goes to a separate variable because
        // on failure the old array stays valid and still belongs to the printer.
        auto* ids = static_cast<CsvId*>(realloc(p->pIds, sizeof(CsvId) * static_cast<size_t>(grow)));
        if (ids == nullptr) {
            IdsLost = true;
            return;
        }
        if (p->pIds == nullptr) p->NumIds = 0;
        p->pIds = ids;
        p->Num_Alloc = grow;
    }
    p->pIds[p->NumIds++] = id;
}

// Expects out to be zeroed: a description, queue or type that is missing or unknown is skipped and
// keeps whatever out held.
bool ZabPrinterFrom(const CsvPrinterInfo* in, ZabPrinter* out) {
    if (in == nullptr) return false;
    Bounded(out->name, in->pName);
    if (in->pDesc != nullptr) Bounded(out->desc, in->pDesc);
    if (in->pQueue != nullptr) Bounded(out->queue, in->pQueue);
    if (PrinterLetter(in->Type)) out->type = in->Type;
    return true;
}

// ---- Print options ----

// The value of key getter in buf, cut to the field.
template <size_t N>
void FaxField(char (&dst)[N], char* (*get)(const char*), const char* buf) {
    // The getter's text is freed here after the bounded copy. A null buffer or an absent key gives
    // an empty field, and free accepts null.
    char* v = buf != nullptr ? get(buf) : nullptr;
    Bounded(dst, v);
    free(v);
}

void FillFaxFields(CsvPrtOpt& o, const char* buf) {
    FaxField(o.FaxReceiverName, ParmsGetPrtOptionsRecipientAttn, buf);
    FaxField(o.FaxReceiverCompany, ParmsGetPrtOptionsRecipientCompany, buf);
    FaxField(o.FaxReceiverFaxNumber, ParmsGetPrtOptionsRecipientFax, buf);
    FaxField(o.FaxSenderName, ParmsGetPrtOptionsSenderFrom, buf);
    FaxField(o.FaxSenderCompany, ParmsGetPrtOptionsSenderCompany, buf);
    FaxField(o.FaxSenderTelNumber, ParmsGetPrtOptionsSenderTelephone, buf);
    FaxField(o.FaxSenderFaxNumber, ParmsGetPrtOptionsSenderFax, buf);
    FaxField(o.FaxSenderCoverPage, ParmsGetPrtOptionsSenderCoverpage, buf);
}

// Wraps one option row in a client record and inserts it by name, ignoring case. CsvSavePrtOpt
// calls it directly too, so fetched and newly saved sets take the same path.
int PrtOptionsQueryCallback(void* pri, ZabPrinterOptions* row) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    auto* o = static_cast<PrtOpt*>(calloc(1, sizeof(PrtOpt)));
    // The row is not taken at this point, so the caller still owns it.
    if (o == nullptr) return 1;
    o->pZabPrtOptions = row;
    o->pServer = s;
    CsvPrtOpt& u = o->UserPrtOpt;
    u.pName = row->name;
    u.Reserved = o;
    if (row->type == 'F' || row->type == 'P') u.Type = row->type;
    // An owner id of 0 marks a public set. CsvSavePrtOpt writes the same convention.
    u.Public = row->id == 0 ? TRUE : FALSE;
    FillFaxFields(u, row->buf);
    // Looking at the last entry first makes rows that arrive in order a plain append. It also
    // guarantees that the search below meets a greater name, which is why that loop has no test
    // for the end.
    if (s->pPrtOptLast != nullptr && strcasecmp(s->pPrtOptLast->pZabPrtOptions->name, row->name) > 0) {
        PrtOpt* at = s->pPrtOptFirst;
        while (strcasecmp(at->pZabPrtOptions->name, row->name) <= 0) at = at->pNext;
        // With "a" and "c" listed and "b" new, the search stops at "c" and links the record before
        // it. A name equal but for case goes after the existing one.
        o->pNext = at;
        o->pPrev = at->pPrev;
        if (at->pPrev != nullptr)
            at->pPrev->pNext = o;
        else
            s->pPrtOptFirst = o;
        at->pPrev = o;
    } else {
        // Append case: the list is empty, or the new name is not less than the last.
        o->pPrev = s->pPrtOptLast;
        if (s->pPrtOptLast != nullptr)
            s->pPrtOptLast->pNext = o;
        else
            s->pPrtOptFirst = o;
        s->pPrtOptLast = o;
    }
    s->NumPrtOpts++;
    return ZABCS_ROW_KEPT;
}

// The stored option text of the eight fax fields; null when they do not fit.
char* FaxOptionText(const CsvPrtOpt& o) {
    // The caller owns the returned buffer. Null stands both for lack of memory and for a text that
    // cannot be written, and CsvSavePrtOpt reports the two alike.
    auto* buf = static_cast<char*>(calloc(1, CS_PRTOPT_TEXT_SIZE));
    if (buf == nullptr) return nullptr;
    CsPrtOptText t;
    t.Add(ParmsSetPrtOptionsRecipientAttn, o.FaxReceiverName);
    t.Add(ParmsSetPrtOptionsRecipientCompany, o.FaxReceiverCompany);
    t.Add(ParmsSetPrtOptionsRecipientFax, o.FaxReceiverFaxNumber);
    t.Add(ParmsSetPrtOptionsSenderFrom, o.FaxSenderName);
    t.Add(ParmsSetPrtOptionsSenderCompany, o.FaxSenderCompany);
    t.Add(ParmsSetPrtOptionsSenderTelephone, o.FaxSenderTelNumber);
    t.Add(ParmsSetPrtOptionsSenderFax, o.FaxSenderFaxNumber);
    t.Add(ParmsSetPrtOptionsSenderCoverpage, o.FaxSenderCoverPage);
    if (!t.Write(buf, CS_PRTOPT_TEXT_SIZE)) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// The entry of the same owner (public: id 0) and exact name.
PrtOpt* FindPrtOpt(_CommonServerInternalServer* s, ZabId id, const char* name) {
    // The name must match in case here, although the list is sorted without regard to it: "Fax"
    // and "fax" are two sets. Hence the walk over the whole list.
    for (PrtOpt* o = s->pPrtOptFirst; o != nullptr; o = o->pNext)
        if (o->pZabPrtOptions != nullptr && o->pZabPrtOptions->id == id &&
            strcmp(o->pZabPrtOptions->name, name) == 0)
            return o;
    return nullptr;
}

// ---- Server print ----

void FreePrintQueue(_CommonServerInternalServer* s) {
    // Releases only the queue entries. The group, application and document they point to are
    // borrowed. The link is read before its entry is freed.
    for (_CommonServerInternalPrt* e = s->pPrtFirst; e != nullptr;) {
        _CommonServerInternalPrt* next = e->pNext;
        free(e);
        e = next;
    }
    // All three pointers are reset, so neither a new entry nor the callback can reach a freed one.
    s->pPrtFirst = s->pPrtLast = s->pPrtCur = nullptr;
}

// Hands the bulk print request one queued document per call. pPrtCur remembers the position
// between calls, so PrintList must set it to the head first.
int BulkPrintCallback(void* pri, ZabApplGroup** appl_grp, ZabAppl** appl, ZabDoc** doc) {
    auto* s = static_cast<_CommonServerInternalServer*>(pri);
    _CommonServerInternalPrt* e = s->pPrtCur;
    if (e == nullptr) {
        *doc = nullptr;
        // The return value is 0 at the end as well; only the null document marks the end of the
        // queue.
        return 0;
    }
    *appl_grp = e->pApplGroup;
    *appl = e->pAppl;
    *doc = e->pZabDoc;
    s->pPrtCur = e->pNext;
    return 0;
}

// One-line values: CR and LF become blanks, so that no value can start a key of its own.
std::string OneLine(const char* v) {
    // v must not be null, as std::string cannot be built from it. CsPrtOptText::Add checks that
    // beforehand.
    std::string out = v;
    // Each character is replaced on its own, so "a\r\nb" becomes "a", two blanks and "b", and the
    // length stays the same.
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Queues the lines of an address block: split at LF on a copy of the caller's text, a CR before
// the LF dropped, at most six lines, a last line without LF only when it is not empty.
void AddressLines(CsPrtOptText& t, CsPrtOptText::LineSetter set, const char* text) {
    std::string copy = text;
    size_t pos = 0;
    for (int line = 0; line < 6 && pos < copy.size(); ++line) {
        size_t lf = copy.find('\n', pos);
        const bool last = lf == std::string::npos;
        std::string v = copy.substr(pos, (last ? copy.size() : lf) - pos);
        // Only a CR directly before the LF belongs to the line end. Others become blanks below,
        // for the same reason as in OneLine.
        if (!last && !v.empty() && v.back() == '\r') v.pop_back();
        if (last && v.empty()) break;
        for (char& c : v)
            if (c == '\r') c = ' ';
        t.AddLine(set, line, v);
        if (last) break;
        pos = lf + 1;
    }
}

}  // namespace

// ======== Shared with the other printer files ========

void CsPrtOptText::Add(Setter set, const char* value) {
    // A null value adds no key at all, while an empty string still adds one with an empty value.
    if (value == nullptr) return;
    // The closure holds its own cleaned copy, so the caller's text need not live until Write.
    // Setters run later in the order in which they were added.
    keys_.push_back([set, v = OneLine(value)](char* b, size_t cap) { return set(b, cap, v.c_str()); });
}

void CsPrtOptText::AddLine(LineSetter set, int line, std::string value) {
    // The value is stored as given, without OneLine: AddressLines has already removed the line
    // breaks.
    keys_.push_back(
        [set, line, v = std::move(value)](char* b, size_t cap) { return set(b, cap, line, v.c_str()); });
}

void CsPrtOptText::AddCopies(int copies) {
    keys_.push_back([copies](char* b, size_t cap) { return ParmsSetPrtOptionsCopies(b, cap, copies); });
}

void CsPrtOptText::AddPageRange(long begin, long end, int group) {
    // The numbers are captured by value, so the caller's range list is not needed after this call.
    keys_.push_back(
        [=](char* b, size_t cap) { return ParmsSetPrtOptionsPageRange(b, cap, begin, end, group); });
}

// Runs the queued setters one after the other on the same buffer. The object is unchanged, so the
// same text can be written again.
bool CsPrtOptText::Write(char* buf, size_t cap) const {
    // With no room, not even the NUL of the next line would fit.
    if (cap == 0) return false;
    buf[0] = '\0';
    for (const auto& k : keys_)
        if (k(buf, cap) != PARMS_RC_OKAY) {
            // One failed setter empties the buffer, so that a caller never sees an option text
            // with some keys missing.
            buf[0] = '\0';
            return false;
        }
    return true;
}

// Builds the option text for the printer and sends the documents already in the session's queue. s
// and p must not be null, and filling and freeing the queue is left to the caller.
CsvRtn PrintList(_CommonServerInternalServer* s, Printer* p, CsvNum Copies, char* pReceiverName,
                 char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                 char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage, char* pSubject,
                 char* pNotes, CsvPageRange* pPages) {
    char* buf = static_cast<char*>(calloc(1, CS_PRTOPT_TEXT_SIZE));
    if (buf == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_BULK_PRINT);
    CsPrtOptText t;
    // The printer's type decides what the two receiver parameters mean: fax recipient name and
    // company for 'F', otherwise whole address blocks for the From and To lines.
    const bool fax = p->UserPrinter.Type == 'F';
    t.AddCopies(Copies);
    // The test is needed for AddressLines, which builds a string from the pointer; Add would skip
    // a null by itself.
    if (pReceiverName != nullptr) {
        if (fax)
            t.Add(ParmsSetPrtOptionsRecipientAttn, pReceiverName);
        else
            AddressLines(t, ParmsSetPrtOptionsFrom, pReceiverName);
    }
    if (pReceiverCompany != nullptr) {
        if (fax)
            t.Add(ParmsSetPrtOptionsRecipientCompany, pReceiverCompany);
        else
            AddressLines(t, ParmsSetPrtOptionsTo, pReceiverCompany);
    }
    // These keys are added for every printer type whenever the caller supplies a value.
    t.Add(ParmsSetPrtOptionsRecipientFax, pReceiverFaxNumber);
    t.Add(ParmsSetPrtOptionsSenderFrom, pSenderName);
    t.Add(ParmsSetPrtOptionsSenderCompany, pSenderCompany);
    t.Add(ParmsSetPrtOptionsSenderTelephone, pSenderTelNumber);
    t.Add(ParmsSetPrtOptionsSenderFax, pSenderFaxNumber);
    t.Add(ParmsSetPrtOptionsSenderCoverpage, pSenderCoverPage);
    t.Add(ParmsSetPrtOptionsSenderSubject, pSubject);
    // Page ranges are numbered from 1 in list order: pages 1 to 3 followed by 7 to 7 become groups
    // 1 and 2.
    int n = 1;
    for (CsvPageRange* r = pPages; r != nullptr; r = r->pNext, ++n) t.AddPageRange(r->FromPage, r->ToPage, n);
    CsvRtn result;
    // When the options cannot be written nothing is sent, and the whole print is refused.
    if (!t.Write(buf, CS_PRTOPT_TEXT_SIZE)) {
        result = Refused(s, ACTIVITY_BULK_PRINT, CSV_MSG_INVALID_PRTOPT);
    } else if (s->pPrtFirst == nullptr) {
        // An empty queue counts as success without a request to the server.
        result = CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_BULK_PRINT);
    } else {
        // The cursor goes back to the head, as BulkPrintCallback moves it on to the end during a
        // request.
        s->pPrtCur = s->pPrtFirst;
        // The notes go to the request as their own argument and do not pass through the option
        // text or its line cleaning.
        ZabCS rc = ZabCS_DocBulkPrint(&s->Server, p->pZabPrinter, buf, pNotes, BulkPrintCallback);
        result = CsConvertReturnCode(s, rc, ACTIVITY_BULK_PRINT);
    }
    free(buf);
    return result;
}

// Appends one document, so documents print in the order they were queued. The three pointers are
// stored, not copied, and must stay valid until the request is over.
bool CsQueuePrint(_CommonServerInternalServer* s, ZabApplGroup* grp, ZabAppl* appl, ZabDoc* doc) {
    auto* e = static_cast<_CommonServerInternalPrt*>(calloc(1, sizeof(_CommonServerInternalPrt)));
    if (e == nullptr) return false;
    e->pApplGroup = grp;
    e->pAppl = appl;
    e->pZabDoc = doc;
    if (s->pPrtLast != nullptr)
        s->pPrtLast->pNext = e;
    else
        s->pPrtFirst = e;
    s->pPrtLast = e;
    return true;
}

void CsFreePrintQueue(_CommonServerInternalServer* s) {
    FreePrintQueue(s);
}

// Searches only the printers held in the session, so it gives null before they have been fetched.
CsvPrinter* GetDefaultPrinter(_CommonServerInternalServer* s, ZabAppl* appl) {
    if (s == nullptr) return nullptr;
    // The application's printer is looked for through the whole list first. It wins even when the
    // user's own printer stands earlier.
    if (appl != nullptr)
        for (Printer* p = s->pPrinterFirst; p != nullptr; p = p->pNext)
            if (p->pZabPrinter != nullptr && p->pZabPrinter->pid == appl->pid) return &p->UserPrinter;
    // Fallback to the user's printer, also used when there is no application.
    for (Printer* p = s->pPrinterFirst; p != nullptr; p = p->pNext)
        if (p->pZabPrinter != nullptr && p->pZabPrinter->pid == s->User.pid) return &p->UserPrinter;
    return nullptr;
}

long CsGetPrinterPID(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    // 0 means that there is no printer record to ask.
    return p != nullptr && p->pZabPrinter != nullptr ? p->pZabPrinter->pid : 0;
}

// ======== Printers ========

CsvRtn CsvRetrievePrinters(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return NoSession();
    // The flag, not the number of printers, decides this, so a session with no printers at all is
    // not asked again either.
    if (s->PrintersRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_PRINTER_QUERY);
    // Printers added with CsvPrinterAdd may already be in the list. The tail is remembered so that
    // a failed fetch removes only what came after it.
    Printer* before = s->pPrinterLast;
    ZabCS rc = ZabCS_PrinterQuery(&s->Server, PrinterQueryCallback);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
    if (r.RC == CSV_RC_OKAY) {
        s->PrintersRetrieved = TRUE;
    } else {
        // A failed fetch keeps none of its rows, so that the next call starts clean.
        while (s->pPrinterLast != before) CsDeletePrinter(pCsvServer, &s->pPrinterLast->UserPrinter);
    }
    return r;
}

// Removes a printer from the session only; the server is not asked. The client's record lies
// inside the one freed here, so pCsvPrinter is invalid afterwards.
void CsDeletePrinter(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    Printer* p = PrinterOf(pCsvPrinter);
    if (s == nullptr || p == nullptr) return;
    // The client's exit runs first, while the printer is still linked and its data can be read.
    if (pPrinterDestructExit != nullptr) pPrinterDestructExit(pCsvPrinter);
    if (p->pPrev != nullptr)
        p->pPrev->pNext = p->pNext;
    else
        s->pPrinterFirst = p->pNext;
    if (p->pNext != nullptr)
        p->pNext->pPrev = p->pPrev;
    else
        s->pPrinterLast = p->pPrev;
    // Otherwise a later id callback would write into freed memory.
    if (s->pCallbackPrinter == p) s->pCallbackPrinter = nullptr;
    free(p->pIds);
    if (p->pZabPrinter != nullptr) ZabCS_PrinterFree(p->pZabPrinter);
    free(p);
    s->NumPrinters--;
}

void CsvDestroyPrintersList(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    while (s->pPrinterLast != nullptr) CsDeletePrinter(pCsvServer, &s->pPrinterLast->UserPrinter);
    // Cleared so that the next CsvRetrievePrinters asks the server again.
    s->PrintersRetrieved = FALSE;
}

CsvNum CsvGetNumPrinters(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumPrinters : 0;
}

CsvPrinter* CsvGetFirstPrinter(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    // Gives null for a missing session as well as for an empty list.
    return s != nullptr && s->NumPrinters > 0 && s->pPrinterFirst != nullptr ? &s->pPrinterFirst->UserPrinter
                                                                             : nullptr;
}

CsvPrinter* CsvGetLastPrinter(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumPrinters > 0 && s->pPrinterLast != nullptr ? &s->pPrinterLast->UserPrinter
                                                                            : nullptr;
}

CsvPrinter* CsvGetNextPrinter(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    return p != nullptr && p->pNext != nullptr ? &p->pNext->UserPrinter : nullptr;
}

CsvPrinter* CsvGetPrevPrinter(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    return p != nullptr && p->pPrev != nullptr ? &p->pPrev->UserPrinter : nullptr;
}

char* CsvGetPrinterDesc(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    // The text lies inside the printer's row: it is valid until the printer is updated, refreshed
    // or deleted.
    return p != nullptr && p->pZabPrinter != nullptr ? p->pZabPrinter->desc : nullptr;
}

long CsvGetPrinterPID(CsvPrinter* pCsvPrinter) {
    return CsGetPrinterPID(pCsvPrinter);
}

// Fills pInfo with pointers into the printer's row, not copies, so they end with that row. If
// something is missing pInfo stays untouched.
void CsvRetrievePrinterInfo(CsvPrinter* pCsvPrinter, CsvPrinterInfo* pInfo) {
    Printer* p = PrinterOf(pCsvPrinter);
    if (p == nullptr || p->pZabPrinter == nullptr || pInfo == nullptr) return;
    pInfo->pName = p->pZabPrinter->name;
    pInfo->pDesc = p->pZabPrinter->desc;
    pInfo->pQueue = p->pZabPrinter->queue;
    // An unknown type leaves the caller's Type as it was, so the caller should set it beforehand.
    if (PrinterLetter(p->pZabPrinter->type)) pInfo->Type = p->pZabPrinter->type;
}

CsvRtn CsvGetLatestPrinterInfo(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr || PrinterOf(pCsvPrinter) == nullptr) return NoSession();
    // The callback receives only the session, so the wanted printer travels in pUserData and must
    // be there before the query starts.
    pCsvServer->pUserData = pCsvPrinter;
    ZabCS rc = ZabCS_PrinterQuery(&s->Server, OnePrinterQueryCallback);
    return CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
}

CsvRtn CsvPrinterAdd(CsvServer* pCsvServer, CsvPrinterInfo* pInfo) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return NoSession();
    // Zeroed because ZabPrinterFrom skips the fields the caller left out.
    ZabPrinter prt{};
    if (!ZabPrinterFrom(pInfo, &prt)) return Refused(s, ACTIVITY_PRINTER_ADD, CSV_MSG_NO_MESSAGE);
    ZabCS rc = ZabCS_PrinterAdd(&s->Server, &prt);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_ADD);
    if (r.RC == CSV_RC_OKAY) {
        // prt is a local variable, while the list needs a row that outlives this call, hence the
        // heap copy made after the server has accepted the printer.
        auto* copy = static_cast<ZabPrinter*>(malloc(sizeof(ZabPrinter)));
        // The comma expression fills the copy before it is appended. If either step fails the copy
        // is still ours; free also accepts the null from malloc.
        if (copy == nullptr || (*copy = prt, AppendPrinter(s, copy)) == nullptr) {
            free(copy);
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_PRINTER_ADD);
        }
    }
    return r;
}

CsvRtn CsvPrinterUpdate(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, CsvPrinterInfo* pInfo) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    Printer* p = PrinterOf(pCsvPrinter);
    if (s == nullptr || p == nullptr || p->pZabPrinter == nullptr) return NoSession();
    ZabPrinter prt{};
    if (!ZabPrinterFrom(pInfo, &prt)) return Refused(s, ACTIVITY_PRINTER_UPDATE, CSV_MSG_NO_MESSAGE);
    // The client's info carries no pid, so it is taken from the current row to tell the server
    // which printer is meant.
    prt.pid = p->pZabPrinter->pid;
    ZabCS rc = ZabCS_PrinterUpdate(&s->Server, &prt);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_UPDATE);
    // The session's row changes only after the server has accepted the update, so a refused one
    // leaves the old values visible.
    if (r.RC == CSV_RC_OKAY && !CsUpdatePrinter(pCsvPrinter, &prt))
        return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_PRINTER_UPDATE);
    return r;
}

CsvRtn CsvPrinterDelete(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    Printer* p = PrinterOf(pCsvPrinter);
    if (s == nullptr || p == nullptr || p->pZabPrinter == nullptr) return NoSession();
    ZabCS rc = ZabCS_PrinterDelete(&s->Server, p->pZabPrinter);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_DELETE);
    // Removed from the list only after the server has deleted it. On failure the client's pointer
    // stays valid.
    if (r.RC == CSV_RC_OKAY) CsDeletePrinter(pCsvServer, pCsvPrinter);
    return r;
}

// ======== Printer ids ========

CsvRtn CsvRetrieveIdsPrinter(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    Printer* p = PrinterOf(pCsvPrinter);
    if (s == nullptr || p == nullptr || p->pZabPrinter == nullptr) return NoSession();
    // Names the printer that the callback adds the ids to, so it must be set before the query.
    s->pCallbackPrinter = p;
    // The flag outlives a call, so an earlier failure has to be cleared first.
    IdsLost = false;
    ZabCS rc = ZabCS_PrinterIdQuery(&s->Server, p->pZabPrinter, PrinterIdQueryCallback);
    // A query that succeeded is still reported as lack of memory when an id was dropped. An error
    // of the query itself takes precedence.
    if (rc == ZABCS_OKAY && IdsLost) rc = ZABCS_MEMORY;
    return CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
}

CsvNum CsvGetNumIdsPrinter(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    return p != nullptr ? p->NumIds : 0;
}

CsvId CsvGetIdPrinter(CsvPrinter* pCsvPrinter, CsvNum idx) {
    Printer* p = PrinterOf(pCsvPrinter);
    // idx counts from 0. An index out of range, or ids not yet fetched, gives 0.
    if (p == nullptr || p->pIds == nullptr || idx < 0 || idx >= p->NumIds) return 0;
    return p->pIds[idx];
}

void CsvIdsPrinterFree(CsvPrinter* pCsvPrinter) {
    Printer* p = PrinterOf(pCsvPrinter);
    if (p == nullptr) return;
    free(p->pIds);
    // Null makes the next fetch start a new array; without it the callback would write to freed
    // memory.
    p->pIds = nullptr;
    p->NumIds = 0;
    p->Num_Alloc = 0;
}

// ======== Default printer of a document ========

CsvPrinter* CsvGetDefaultPrinterForDoc(CsvDoc* pCsvDoc) {
    if (pCsvDoc == nullptr || pCsvDoc->Reserved == nullptr) return nullptr;
    auto* d = static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved);
    // Uses the session and application stored with the open document. GetDefaultPrinter accepts
    // null for both.
    return GetDefaultPrinter(d->pServer, d->pAppl);
}

// ======== Print options ========

CsvRtn CsvRetrievePrtOpts(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return NoSession();
    // As with the printers, an earlier successful fetch is answered from the session.
    if (s->PrtOptsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_PRINTER_QUERY);
    ZabCS rc = ZabCS_PrinterOptionsQuery(&s->Server, PrtOptionsQueryCallback);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
    if (r.RC == CSV_RC_OKAY) {
        s->PrtOptsRetrieved = TRUE;
    } else {
        // Rows of a failed fetch are not kept: the next call asks again from an empty list.
        DestroyPrtOpts(s);
    }
    return r;
}

// Creates a set or replaces the one with the same owner and name: the text is built, the server is
// asked, and only then is the list changed.
CsvRtn CsvSavePrtOpt(CsvServer* pCsvServer, CsvPrtOpt* pCsvPrtOpt) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    if (s == nullptr) return NoSession();
    // The name must have 1 to 60 characters. Counting stops at 61, so a name of 61 or more is
    // refused without being read to its end.
    if (pCsvPrtOpt == nullptr || pCsvPrtOpt->pName == nullptr || pCsvPrtOpt->pName[0] == '\0' ||
        strnlen(pCsvPrtOpt->pName, 61) > 60)
        return Refused(s, ACTIVITY_PRINTER_QUERY, CSV_MSG_INVALID_PRTOPT);
    // The caller's fields may lack their NUL: read each within its size.
    CsvPrtOpt in = *pCsvPrtOpt;
    // A field filled to its last byte loses that character to the NUL. From here on only in is
    // used for the fax texts.
    Bounded(in.FaxReceiverName, pCsvPrtOpt->FaxReceiverName);
    Bounded(in.FaxReceiverCompany, pCsvPrtOpt->FaxReceiverCompany);
    Bounded(in.FaxReceiverFaxNumber, pCsvPrtOpt->FaxReceiverFaxNumber);
    Bounded(in.FaxSenderName, pCsvPrtOpt->FaxSenderName);
    Bounded(in.FaxSenderCompany, pCsvPrtOpt->FaxSenderCompany);
    Bounded(in.FaxSenderTelNumber, pCsvPrtOpt->FaxSenderTelNumber);
    Bounded(in.FaxSenderFaxNumber, pCsvPrtOpt->FaxSenderFaxNumber);
    Bounded(in.FaxSenderCoverPage, pCsvPrtOpt->FaxSenderCoverPage);
    ZabPrinterOptions opts{};
    // Public sets belong to id 0, all others to the signed-on user, so one name can exist once as
    // public and once as private.
    opts.id = pCsvPrtOpt->Public ? 0 : s->User.uid;
    Bounded(opts.name, pCsvPrtOpt->pName);
    // Anything but 'F' is stored as 'P'.
    opts.type = pCsvPrtOpt->Type == 'F' ? 'F' : 'P';
    opts.buf = FaxOptionText(in);
    if (opts.buf == nullptr) return Refused(s, ACTIVITY_PRINTER_QUERY, CSV_MSG_INVALID_PRTOPT);
    // Owner and name together decide between adding and updating. The session's list is searched,
    // not the server.
    PrtOpt* found = FindPrtOpt(s, opts.id, opts.name);
    ZabCS rc = found == nullptr ? ZabCS_PrinterOptionsAdd(&s->Server, &opts)
                                : ZabCS_PrinterOptionsUpdate(&s->Server, &opts);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
    if (r.RC != CSV_RC_OKAY) {
        // Nothing has taken the text yet, so it is released here, and the list stays as it was.
        free(opts.buf);
        return r;
    }
    if (found == nullptr) {
        // The list needs a heap row. The assignment below copies the pointer in buf, so the text
        // passes to the copy and must not be freed through opts afterwards.
        auto* copy = static_cast<ZabPrinterOptions*>(malloc(sizeof(ZabPrinterOptions)));
        if (copy == nullptr) {
            free(opts.buf);
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_PRINTER_QUERY);
        }
        *copy = opts;
        // Called as if the row had come from a query, which keeps the name order and the count
        // right and reads the fax fields back from the text.
        if (PrtOptionsQueryCallback(s, copy) != ZABCS_ROW_KEPT) {
            ZabCS_PrinterOptionsFree(copy);
            return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_PRINTER_QUERY);
        }
    } else {
        // The existing record is kept, so client pointers to it stay valid. The name is the same,
        // so its place in the order still holds.
        ZabPrinterOptions* old = found->pZabPrtOptions;
        // The old text must go before the row is overwritten, because the assignment replaces the
        // only pointer to it.
        free(old->buf);
        *old = opts;
        CsvPrtOpt& u = found->UserPrtOpt;
        u.pName = old->name;
        u.Type = old->type;
        // Both sides are the same client type, so the sizes agree, and the fields of in were
        // terminated above.
        memcpy(u.FaxReceiverName, in.FaxReceiverName, sizeof u.FaxReceiverName);
        memcpy(u.FaxReceiverCompany, in.FaxReceiverCompany, sizeof u.FaxReceiverCompany);
        memcpy(u.FaxReceiverFaxNumber, in.FaxReceiverFaxNumber, sizeof u.FaxReceiverFaxNumber);
        memcpy(u.FaxSenderName, in.FaxSenderName, sizeof u.FaxSenderName);
        memcpy(u.FaxSenderCompany, in.FaxSenderCompany, sizeof u.FaxSenderCompany);
        memcpy(u.FaxSenderTelNumber, in.FaxSenderTelNumber, sizeof u.FaxSenderTelNumber);
        memcpy(u.FaxSenderFaxNumber, in.FaxSenderFaxNumber, sizeof u.FaxSenderFaxNumber);
        memcpy(u.FaxSenderCoverPage, in.FaxSenderCoverPage, sizeof u.FaxSenderCoverPage);
    }
    return r;
}

// Needs no server argument, since each set remembers its session. After success pCsvPrtOpt is
// freed memory.
CsvRtn CsvDeletePrtOpt(CsvPrtOpt* pCsvPrtOpt) {
    PrtOpt* o = PrtOptOf(pCsvPrtOpt);
    if (o == nullptr || o->pServer == nullptr || o->pZabPrtOptions == nullptr) return NoSession();
    _CommonServerInternalServer* s = o->pServer;
    ZabCS rc = ZabCS_PrinterOptionsDelete(&s->Server, o->pZabPrtOptions);
    CsvRtn r = CsConvertReturnCode(s, rc, ACTIVITY_PRINTER_QUERY);
    // A refused delete leaves the set in the list and usable.
    if (r.RC != CSV_RC_OKAY) return r;
    // Unlinks the entry; at either end of the list the session's first or last pointer moves
    // instead.
    if (o->pPrev != nullptr)
        o->pPrev->pNext = o->pNext;
    else
        s->pPrtOptFirst = o->pNext;
    if (o->pNext != nullptr)
        o->pNext->pPrev = o->pPrev;
    else
        s->pPrtOptLast = o->pPrev;
    // The client's pName points into this row, so row and record go together.
    ZabCS_PrinterOptionsFree(o->pZabPrtOptions);
    free(o);
    s->NumPrtOpts--;
    return r;
}

CsvNum CsvGetNumPrtOpts(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumPrtOpts : 0;
}

CsvPrtOpt* CsvGetFirstPrtOpt(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumPrtOpts > 0 && s->pPrtOptFirst != nullptr ? &s->pPrtOptFirst->UserPrtOpt
                                                                           : nullptr;
}

CsvPrtOpt* CsvGetLastPrtOpt(CsvServer* pCsvServer) {
    _CommonServerInternalServer* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumPrtOpts > 0 && s->pPrtOptLast != nullptr ? &s->pPrtOptLast->UserPrtOpt
                                                                          : nullptr;
}

CsvPrtOpt* CsvGetNextPrtOpt(CsvPrtOpt* pCsvPrtOpt) {
    PrtOpt* o = PrtOptOf(pCsvPrtOpt);
    // Follows the order by name, ignoring case. Null marks the end, and also answers a null
    // argument.
    return o != nullptr && o->pNext != nullptr ? &o->pNext->UserPrtOpt : nullptr;
}

CsvPrtOpt* CsvGetPrevPrtOpt(CsvPrtOpt* pCsvPrtOpt) {
    PrtOpt* o = PrtOptOf(pCsvPrtOpt);
    return o != nullptr && o->pPrev != nullptr ? &o->pPrev->UserPrtOpt : nullptr;
}

// ======== Server print of the open document ========

CsvRtn CsvPrintDoc(CsvPrinter* pCsvPrinter, CsvDoc* pCsvDoc, CsvNum Copies, char* pReceiverName,
                   char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                   char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage, char* pSubject,
                   char* pNotes, CsvPageRange* pPages) {
    Printer* p = PrinterOf(pCsvPrinter);
    // The session comes from the printer, so one without its server link cannot print.
    if (p == nullptr || p->pServer == nullptr || pCsvDoc == nullptr || pCsvDoc->Reserved == nullptr)
        return NoSession();
    _CommonServerInternalServer* s = p->pServer;
    auto* d = static_cast<_CommonServerInternalDoc*>(pCsvDoc->Reserved);
    // Drops whatever an earlier caller left queued, so that only this document is printed.
    FreePrintQueue(s);
    // The entry points into the open document, which must stay open until the request returns.
    if (!CsQueuePrint(s, d->pApplGroup, d->pAppl, &d->ADoc))
        return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_BULK_PRINT);
    CsvRtn r = PrintList(s, p, Copies, pReceiverName, pReceiverCompany, pReceiverFaxNumber, pSenderName,
                         pSenderCompany, pSenderTelNumber, pSenderFaxNumber, pSenderCoverPage, pSubject,
                         pNotes, pPages);
    // Emptied after success and failure alike, so that no later print sees a pointer to this
    // document.
    FreePrintQueue(s);
    return r;
}
