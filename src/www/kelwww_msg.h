/* Messages and page frames of the gateway: the numbered messages of the message table shown as an
 * HTML error page, as the three no-html lines or on standard error; the rendering of the typed
 * substitutions of a client-services result; the map from client-services message ids to message
 * rows; and the HTML header and footer parts cut from the request's template at its marker line.
 * Message ids below are message-table rows (ZabMSGS_Row<number>). The functions keep no state and
 * write only into the request's reply collector; none throws. */
#ifndef KELWWW_MSG_H
#define KELWWW_MSG_H

#include <stddef.h>

#include "kelcsv.h"
#include "kelwww.h"

/* Size of the format and text buffers of a message (bytes, NUL included). */
#define KELWWW_MSG_SIZE 5000
/* Characters of a CSV_RESOURCE_ID insert (the text of another row) that are shown. */
#define KELWWW_RESOURCE_INSERT_MAX 999
/* The marker line of a template: the text before it frames the top of a page, after it the end. */
#define KELWWW_TEMPLATE_MARKER "Hux# Marker"

/* The decimal point of double inserts. */
extern const char CharForDecimalPoint;

/* One pair of the message map: a client-services message id and the row of the message shown. */
typedef struct CsvToGUIMsgID {
    CsvMsgID CsvId;
    unsigned Row;
} CsvToGUIMsgID;

/* The 82 pairs, searched in order; an id without a pair is shown as message 2076. */
extern const CsvToGUIMsgID CsvToGUIMsgIDs[82];
/* The row shown for a client-services message id. */
unsigned KelWWW_MsgRowOfCsvId(CsvMsgID id);

/* Copies the text of row id into pFormat (at most Len - 1 characters, always terminated) and its
 * number into *pId (when not null); a row without text gives the empty text and number 0. True. */
bool CmGuiGetString(unsigned id, char* pFormat, size_t Len, int* pId);

/* With id not 0, loads row id into pFormat (KELWWW_MSG_SIZE bytes) and its number into *pExtId
 * (when not null); with id 0 pFormat is the format as given. Renders the first numMsgData values
 * of pMsgData into the inserts (by type; inserts past them are empty), and writes the formatted
 * message into pString (KELWWW_MSG_SIZE bytes, cut there). Returns the formatter's length. */
int CmGuiFormatString(unsigned id, int num_dec_points, const CsvMsgData* pMsgData, int numMsgData,
                      char* pFormat, char* pString, int* pExtId);

/* Shows one message (display_html_error). With id 0, pMsgData is the finished text (a
 * NUL-terminated char string) and the number shown is 0; else it is an array of numMsgData
 * CsvMsgData values for the inserts of row id. 0. */
int CmGuiIssueMessage(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, unsigned id,
                      int num_dec_points, const void* pMsgData, int numMsgData);

/* Shows the message of a client-services result: the server's own text when it has one, nothing
 * for message id 0, else the mapped message with the result's substitutions (CSV_MSG_SUBS). */
int DisplayMsg(CONFIG* pConfig, SESSION* pSession, const CsvRtn* pCsvRtn);

/* Writes the error output of message number ExtId with the printf-style text: on standard error in
 * command-line mode; as the no-html lines "<begin>ERROR<end>", "ID=<n>", "MSG=<text>" (CR and LF
 * of the text as blanks) when the request asked for them or there is no session; else as an HTML
 * page in the request's template, with the text HTML-escaped and, with bShowVersion, the version
 * line. 0. */
int display_html_error(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, int ExtId,
                       const char* format, ...) __attribute__((format(printf, 5, 6)));
/* The same with the finished text (no formatting): what CmGuiIssueMessage uses. */
int display_html_error_text(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, int ExtId,
                            const char* text);

/* Fill the HTML header or footer part of the session's reply collector from the template
 * szTemplateDir/szHtmlPage: the lines before the marker line (and the text on it before an HTML
 * comment that holds the marker) make the header, the text after the comment's '>' and the lines
 * after it the footer. Without a template, or when it cannot be opened, a fixed minimal frame; a
 * template without marker is all header. 0. */
int read_html_header(CONFIG* pConfig, SESSION* pSession);
int read_html_footer(CONFIG* pConfig, SESSION* pSession);

#endif
