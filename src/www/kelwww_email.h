/* E-mail and compound documents of the gateway: the outside e-mail splitter `kelemail` and the index
 * text it writes, the HTML page of an e-mail or a compound document (the body as text and one link
 * per part), one part sent alone, the link to a part and the line cutter they share. Every text of
 * the message or the document is HTML-escaped on the page; no function throws. */
#ifndef KELWWW_EMAIL_H
#define KELWWW_EMAIL_H

#include <stdint.h>

#include "kelwww.h"

struct CsvServer;
struct CsvFolder;
struct CsvHit;
struct CsvDoc;

/* The path of the splitter under the installation root. */
#define KELWWW_KELEMAIL_NAME "www/kelemail"

/* One attachment of an e-mail index text, in index order; the list and its texts are released by
 * the page that made it. */
typedef struct EMAIL_ATTACHMENT {
    char* pLinkName;  /* the full file name */
    char* pName;      /* the file name up to its last '.' */
    char* pExtension; /* the text after the last '.', or "---" when the name has none */
    uint32_t offset;  /* in the converted e-mail data */
    uint32_t length;
    struct EMAIL_ATTACHMENT* pNext;
} EMAIL_ATTACHMENT;

/* Runs the splitter over pSession's document buffer. On success the buffer (pDocData, DocDataSize)
 * holds the converted e-mail data and the index text is returned (heap, free(), NUL-terminated) with
 * its length without the NUL in *pulIdxSize; null otherwise (the buffer is then as it was).
 * *pulIdxSize is first set to 0. */
char* Util_RunKelemail(CONFIG* pConfig, SESSION* pSession, unsigned long* pulIdxSize);

/* Writes the HTML page of an e-mail from the NUL-terminated index text pIndexes over the converted
 * data pDocData (DocSize bytes): the body in UTF-8 and one link per attachment. 0; 1 when an
 * attachment entry was incomplete (the page is then only the template's frame). */
int Util_ConvertEmail2Html(CONFIG* pConfig, SESSION* pSession, CsvServer* pCsvServer, CsvFolder* pCsvFolder,
                           CsvHit* pCsvHit, CsvDoc* pCsvDoc, char* pIndexes, char* pDocData,
                           uint32_t DocSize);

/* Sends lLength bytes of the session's document buffer from lOffset as the reply data, unconverted
 * (both code pages of the reply 1208). 0; 1 after message 2134 when the range is not within the
 * buffer (nothing outside it is read). */
int Util_GetEmailAttachment(CONFIG* pConfig, SESSION* pSession, long lOffset, long lLength);

/* Writes the HTML page of a compound document from its text form (DocSize bytes of pDocData): the
 * body and one link per embedded document. 0 when the text ended with its end marker, else 1. */
int Util_ConvertYBDoc2Html(CONFIG* pConfig, SESSION* pSession, CsvServer* pCsvServer, CsvFolder* pCsvFolder,
                           CsvHit* pCsvHit, char* pDocData, uint32_t DocSize);

/* The link to one part (heap text, free()): pszCgiPath, "/" and the URL-encoded pszLinkName when
 * given, then "?_a=<pszFunction>", "_h" (szHtmlPage when set), "_eoff", "_elen", "_f" (folder in
 * UTF-8; left out for Internet Explorer), "_d" (pszDocHndl in UTF-8) and "_ext" (when given), each
 * value URL-encoded once. pCsvHit and pszName do not enter the link. Null when memory runs out. */
char* Util_BuildDocLink(CONFIG* pConfig, SESSION* pSession, CsvHit* pCsvHit, const char* pszFolderName,
                        const char* pszDocHndl, const char* pszCgiPath, const char* pszLinkName,
                        const char* pszName, const char* pszExtension, long offset, long length,
                        const char* pszFunction);

/* Cuts the first line of in (in place) at its "\n", or at a "\r" just before it; *nextline is the
 * text after the "\n", or null when there is none. With separator not 0 and present in the line,
 * the line is cut at its first separator and *name and *value are set to the two halves; otherwise
 * they are left as they are. Returns in (null when in is null). */
char* getLine(char* in, char separator, char** name, char** value, char** nextline);

#endif
