/* Client services, printers: what the printer, print-option, fax and state-image files share. C++
 * only. */
#ifndef KELCSVPRTP_H
#define KELCSVPRTP_H

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "kelcsvp.h"
#include "kelparms.h"

/* Size of an option text: servers expect no more, so a print or option set that does not fit is
 * refused. */
#define CS_PRTOPT_TEXT_SIZE 2000

/* An option text being written within its capacity: keys are queued, then written in that order
 * through the setters (each puts a new key at the top of the section) by Write, which fails
 * without a partial text when they do not fit. */
class CsPrtOptText {
  public:
    using Setter = ParmsRC (*)(char*, size_t, const char*);
    using LineSetter = ParmsRC (*)(char*, size_t, int, const char*);
    /* A one-line value (null: none), CR and LF made blanks. */
    void Add(Setter set, const char* value);
    /* A line of a numbered group (address line, page range number). */
    void AddLine(LineSetter set, int line, std::string value);
    void AddCopies(int copies);
    void AddPageRange(long begin, long end, int group);
    /* Writes the queued keys into buf of cap bytes (cleared first); false when they do not fit. */
    bool Write(char* buf, size_t cap) const;

  private:
    std::vector<std::function<ParmsRC(char*, size_t)>> keys_;
};

/* One entry of the server print queue. */
struct _CommonServerInternalPrt {
    ZabApplGroup* pApplGroup;
    ZabAppl* pAppl;
    ZabDoc* pZabDoc;
    _CommonServerInternalPrt* pNext;
};

/* Appends a document to the session's print queue; false when out of memory. */
bool CsQueuePrint(_CommonServerInternalServer* s, ZabApplGroup* grp, ZabAppl* appl, ZabDoc* doc);
/* Empties the print queue. */
void CsFreePrintQueue(_CommonServerInternalServer* s);
/* Builds the option text and sends the queued documents to printer p in one bulk print request;
 * an empty queue sends nothing. */
CsvRtn PrintList(_CommonServerInternalServer* s, _CommonServerInternalPrinter* p, CsvNum Copies,
                 char* pReceiverName, char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName,
                 char* pSenderCompany, char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage,
                 char* pSubject, char* pNotes, CsvPageRange* pPages);
/* The printer of application appl when listed, else the user's default printer when listed. */
CsvPrinter* GetDefaultPrinter(_CommonServerInternalServer* s, ZabAppl* appl);
/* The printer's pid; 0 without its private record. */
long CsGetPrinterPID(CsvPrinter* pCsvPrinter);
/* Removes a printer from the session's list (destruct exit first) and frees it. */
void CsDeletePrinter(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter);

#endif /* KELCSVPRTP_H */
