/* Conversions of fetched documents for the browser: line data rendered as text through the
 * line-data viewer, and AFP handed to the outside converters (the HTML library, the PDF library or
 * the PDF program), configured by the sections "afp2html" and "afp2pdf" of "kelwww.ini" and by a
 * converter configuration file with one section per application. No function throws. */
#ifndef KELWWW_CONV_H
#define KELWWW_CONV_H

#include <stdint.h>

#include "kelclv.h"
#include "kelwww.h"

struct CsvHit;
struct CsvDoc;

/* Names of the converters, loaded or run from the converter directory. */
#define KELWWW_AFP2HTML_LIB "afp2web_shr"
#define KELWWW_AFP2PDF_LIB "afp2pdf_shr"
#define KELWWW_AFP2PDF_EXE "afp2pdf"

/* Renders the line data pDocData of the open document as text: each line with "\n", each page
 * ended by a form feed. TRUE with a heap buffer (free()) in *pOutput and its length; FALSE when
 * the temporary files cannot be had, the viewer cannot start or read the document, or memory runs
 * out (*pOutput null, *pOutputSize 0). Rebuilds the document's pFixedViewBufferForAscii. */
int Util_ConvertLineToAscii(CONFIG* pConfig, struct CsvDoc* pCsvDoc, const char* pDocData,
                            uint32_t DocDataSize, char** pOutput, uint32_t* pOutputSize);

/* The viewer's callbacks over the temporary file in the document's pUserData. */
CsvBool FileRequestCallback(CsvDoc* pCsvDoc, unsigned char Request, long Value, long* pReturnValue,
                            char* pBuffer);
CsvBool GetCodepageCallback(CsvNum Codepage, ClvCodepageEntry** ppEntries, CsvNum* pNumEntries);
void IconvErrorCallback(CsvDoc* pCsvDoc, int IconvReturnCode);

/* AFP of the hit (resources then document) to HTML in the reply: one page, or page by page for
 * the applet (pages numbered from segment * NumPagesInSegment + 1). Takes over both buffers
 * (they are released whatever happens). 0 when something was written; 1 after message 2087 (the
 * library cannot be loaded) or message 2162 (the conversion yielded nothing). */
int Util_ConvertAfp2Html(CONFIG* pConfig, SESSION* pSession, struct CsvHit* pCsvHit, char* pResData,
                         uint32_t ResSize, char* pDocData, uint32_t DocSize, struct CsvDoc* pCsvDoc,
                         int32_t segment);
/* AFP of the hit to PDF in the reply, through the library or (UseExecutable) the program. Takes
 * over both buffers. 0 when the PDF was written; 1 after message 2087 or 2162. */
int Util_ConvertAfp2Pdf(CONFIG* pConfig, SESSION* pSession, struct CsvHit* pCsvHit, char* pResData,
                        uint32_t ResSize, char* pDocData, uint32_t DocSize, struct CsvDoc* pCsvDoc);

#endif
