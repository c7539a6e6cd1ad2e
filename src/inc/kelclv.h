/* Line-data viewer: turns a line-data document (records led by optional carriage-control and TRC
 * bytes, in an EBCDIC or ASCII code page) into pages of text lines in the display code page, hands
 * the lines of the loaded page out plainly or in the logical view of the document's fields, and
 * searches them by text or by a find expression.
 *
 * The viewer never opens a file: it reads through the caller's file-request callback. One handle
 * (ClvHandle) may be shared by threads working on different documents; one document is used by one
 * thread at a time. Every text returned lives in the document and stays valid until the next call
 * on that document. No function throws. */
#ifndef KELCLV_H
#define KELCLV_H

#include <stdint.h>

#include "kelcsv.h"
#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t CsvPageNum;
typedef int32_t CsvLanguage;
#define CSV_LANGUAGE_KOR 16

/* ---- Callbacks ---- */

/* File request on the document's data: 'R' reads up to Value bytes into pBuffer and stores the
 * count in *pReturnValue (short means the end); 'G' stores the position in *pReturnValue; 'S' seeks
 * to the absolute position Value. FALSE from 'R' or 'G' ends the data. */
typedef CsvBool (*ClvFileRequestCB)(CsvDoc* pDoc, unsigned char Request, long Value, long* pReturnValue,
                                    char* pBuffer);
/* One 80-character translation entry: "<any> <source hex2> <any> <target hex2>"; ';' or a newline
 * first makes it a comment. Tokenized in place by the viewer. */
typedef char ClvCodepageEntry[81];
/* Supplies the translation entries of a code page (the caller keeps them); FALSE means none. */
typedef CsvBool (*ClvGetCodepageCB)(CsvNum Codepage, ClvCodepageEntry** ppEntries, CsvNum* pNumEntries);
/* Told when a document's converter cannot be opened or a record cannot be converted. */
typedef void (*ClvIconvErrorCB)(CsvDoc* pDoc, int IconvReturnCode);

/* ---- Handle and document ---- */

typedef struct ClvHandlePri* ClvHandle;

/* A line-data document attached to a CsvDoc; every field is read-only for the caller except
 * pUserData. Characters count display characters; bytes count the text's bytes. */
typedef struct ClvDoc {
    CsvDoc* pCsvDoc;
    CsvPageNum NumPages;
    long NumLinesOnCurrentPage;
    long MaxLinesOnAnyPage;
    long MaxLinesOnAnyPageOverstrike;
    int MaxCharsOnLineForResetLogView;
    int MaxBytesOnLineForResetLogView;
    int MaxCharsOnLineForCurrentLogView;
    long NumHeaderRowsOnCurrentPage;
    long NumPageHeaderRowsOnCurrentPage;
    long NumFieldHeaderRowsOnCurrentPage;
    CsvBool LockingHeadersOnCurrentPage;
    int NumLockedFieldCharsOnCurrentPage;
    void* pUserData;
    void* Reserved; /* the private record */
} ClvDoc;

/* Makes a handle. FALSE when pFileRequest or pGetCodepage is null or memory or a mutex cannot be
 * had (then *pHandle is null). The DBCS table stays the caller's. */
CsvBool ClvInit(ClvHandle* pHandle, ClvFileRequestCB pFileRequest, ClvGetCodepageCB pGetCodepage,
                ClvIconvErrorCB pIconvError, unsigned short* pDbcsXlateTable, int NumDbcsXlateTableEntries,
                CsvLanguage SystemLanguage, CsvNum Codepage, int UseIconv,
                ZabIconvStartupHandle iconv_startup_hndl);
/* Ends every open document, frees the cached tables and the handle; null is ignored. */
void ClvTerm(ClvHandle Handle);
/* Attaches and scans a document positioned at its first byte; MaxPages 0 or less means no limit.
 * Null when memory is short or the record format's length is unusable ('F' with RecordLen not in
 * 1 to 65,535). End it with ClvTermDoc. */
ClvDoc* ClvInitDoc(ClvHandle Handle, CsvDoc* pCsvDoc, CsvPageNum MaxPages);
/* Detaches and frees the document; the CsvDoc and its buffers stay. Null is ignored. */
void ClvTermDoc(ClvDoc* pDoc);
/* Start position of a 0-based page; NumPages or more gives the end position, below 0 gives -1. */
long ClvGetPageOffsetInFile(ClvDoc* pDoc, CsvPageNum PageNumber);
/* Recomputes the view totals after the caller changed the CsvDoc's logical view. */
void ClvProcessChangedLogView(ClvDoc* pDoc);
/* Loads a 0-based page; FALSE (loaded page kept) when it is out of range. */
CsvBool ClvSetPage(ClvDoc* pDoc, CsvPageNum PageNumber);
/* Rebuilds pFixedViewBufferForAscii: the physical-view text with the header rows, validation
 * position and field columns as the plain-text lines show them. */
void ClvSetFixedViewBufferForAscii(ClvDoc* pDoc);

/* ---- Lines of the loaded page ---- */

/* The line as shown (scrolled, selected, in the logical view on field-valid pages); null when the
 * page has no such line. */
char* ClvGetLine(ClvDoc* pDoc, long LineNumber, int NumCharsScrolled, int SelectedAreaStartingChar,
                 int SelectedAreaNumChars, int SeparateFieldsWithTabs, int TextSelect);
/* Overstrike string n of a line (0 its own text) from the scroll position; null when absent. */
char* ClvGetOverstruckLine(ClvDoc* pDoc, long LineNumber, int OverstrikeNumber, int NumCharsScrolled);
CsvBool ClvIsPhysicalLine(ClvDoc* pDoc, long LineNum);
long ClvGetPhysicalLineForLogicalLine(ClvDoc* pDoc, long LineNum);
long ClvGetFirstLogicalLineForPhysicalLine(ClvDoc* pDoc, long LineNum);
long ClvGetLastLogicalLineForPhysicalLine(ClvDoc* pDoc, long LineNum);
CsvBool ClvConvertLogicalToPhysical(ClvDoc* pDoc, long* pLine, long* pNumLines, int* pCharPos, int* pNumChars,
                                    int Actual);
CsvBool ClvConvertPhysicalToLogical(ClvDoc* pDoc, long* pLine, long* pNumLines, int* pCharPos, int* pNumChars,
                                    int Actual);
CsvBool ClvGetCarriageControlChar(ClvDoc* pDoc, long LineNum, char* pChar);
/* The record of a physical line rebuilt (control byte, '1' for TRC, text) into BufferSize bytes. */
CsvBool ClvRetrievePhysicalLine(ClvDoc* pDoc, long LineNum, char* pBuffer, int BufferSize);
CsvBool ClvIsSpace(int Char);
void ClvSetLinePad(ClvDoc* pDoc, int Pad);
void ClvSetDocStringConversionExit(ClvDoc* pDoc, CsvStringConversionExit pExit);

/* ---- Find ---- */

typedef enum CsvExpType {
    CSV_EXP_TYPE_FIELD = 0,
    CSV_EXP_TYPE_NUMBER = 1,
    CSV_EXP_TYPE_STRING = 2,
    CSV_EXP_TYPE_FUNCTION = 3,
    CSV_EXP_TYPE_OPERATOR = 4,
    CSV_EXP_TYPE_OPEN_PAREN = 5,
    CSV_EXP_TYPE_CLOSE_PAREN = 6,
    CSV_EXP_TYPE_ARG_SEP = 7,
    CSV_EXP_TYPE_END = 8,
    CSV_EXP_TYPE_INVALID = 9
} CsvExpType;

typedef enum CsvExpOp {
    CSV_EXP_OP_EQUAL,
    CSV_EXP_OP_NOT_EQUAL,
    CSV_EXP_OP_LESS_THAN,
    CSV_EXP_OP_LESS_THAN_EQUAL,
    CSV_EXP_OP_GRTR_THAN,
    CSV_EXP_OP_GRTR_THAN_EQUAL,
    CSV_EXP_OP_AND,
    CSV_EXP_OP_OR,
    CSV_EXP_OP_PLUS,
    CSV_EXP_OP_MINUS,
    CSV_EXP_OP_TIMES,
    CSV_EXP_OP_DIVIDED_BY,
    CSV_EXP_OP_MODULO,
    CSV_EXP_OP_POWER,
    CSV_EXP_OP_UNARY_PLUS,
    CSV_EXP_OP_UNARY_MINUS,
    CSV_EXP_OP_MIN,
    CSV_EXP_OP_MAX,
    CSV_EXP_OP_DATE,
    CSV_EXP_OP_TODAY,
    CSV_EXP_OP_DAY,
    CSV_EXP_OP_MONTH,
    CSV_EXP_OP_YEAR,
    CSV_EXP_OP_QTR,
    CSV_EXP_OP_ABS,
    CSV_EXP_OP_NUM,
    CSV_EXP_OP_STR,
    CSV_EXP_OP_SUBSTR,
    CSV_EXP_OP_INSTR,
    CSV_EXP_OP_LEN,
    CSV_EXP_OP_LTRIM,
    CSV_EXP_OP_RTRIM,
    CSV_EXP_OP_LEFT,
    CSV_EXP_OP_RIGHT,
    CSV_EXP_OP_LSPLIT,
    CSV_EXP_OP_UPPER,
    CSV_EXP_OP_LOWER,
    CSV_EXP_OP_LINENO,
    CSV_EXP_OP_SQRT,
    CSV_EXP_OP_EXP,
    CSV_EXP_OP_ROUND,
    CSV_EXP_OP_SPACE,
    CSV_EXP_OP_ISALPHA,
    CSV_EXP_OP_ISDIGIT,
    CSV_EXP_OP_ISEMPTY,
    CSV_EXP_OP_ISUPPER,
    CSV_EXP_OP_ISLOWER,
    CSV_EXP_OP_IF,
    CSV_EXP_OP_RMCHARS,
    CSV_EXP_OP_OPEN_PAREN,
    CSV_EXP_OP_CLOSE_PAREN
} CsvExpOp;

/* One token of a find expression in postfix order; the evaluator reads Type, FieldNum, Operator,
 * pString, Number, NumArgs and pNext. */
typedef struct CsvExpToken {
    CsvExpType Type;
    long FieldNum; /* 0-based index into pLDFields */
    CsvExpOp Operator;
    CsvBool OpenParenForFunc;
    char* pString;
    double Number;
    int Precedence;
    int NumOperands;
    int NumArgs;
    int CharPos;
    int Index;
    struct CsvExpToken* pPrev;
    struct CsvExpToken* pNext;
} CsvExpToken;

/* First line of the document (page and line order) where any field pFieldNumbers[i] holds
 * ppStrings[i] (case-blind); that page stays loaded. */
CsvBool ClvFindInitialLine(ClvDoc* pDoc, int NumMatches, int* pFieldNumbers, char** ppStrings,
                           CsvPageNum* pPageNumber, long* pLineNumber);
/* Searches one page (PageNumber counts from 1) from a line in one direction, in the whole line or
 * a field (FieldNumber 0 or more), for a text or (DoExpressionFind) the expression whose first
 * token pString is. */
CsvBool ClvFindString(ClvDoc* pDoc, CsvPageNum PageNumber, long StartingLineNumber, int Forward,
                      int FieldNumber, char* pString, int CaseSensitive, long* pLineNumber,
                      int DoExpressionFind);

#ifdef __cplusplus
}
#endif

#endif /* KELCLV_H */
