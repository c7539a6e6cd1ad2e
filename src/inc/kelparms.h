/* Application parameter text: the one reader and writer of the text that tells a client how to
 * show, print and load an application's documents (also used for per-user view texts and print
 * option texts).
 *
 * The text is a NUL-terminated byte string in a buffer the caller owns: section headers (an open
 * character, the name, a close character, LF) and KEY=VALUE lines ending in LF. Names compare
 * exactly (case and blanks count). Getters that return text, arrays or records return a new heap
 * block that the caller releases with free(); null means none (absent, or no memory). A null text
 * reads as a text without sections.
 *
 * Every setter takes the size of the caller's buffer (cap, in bytes, the NUL included) and edits
 * the text in place only when the whole result fits; otherwise, and for a name or value holding CR
 * or LF (or a fixed array without its NUL), the text stays as it was and a nonzero ParmsRC is
 * returned. No function throws.
 *
 * ParmsInit sets the process-wide delimiters once, before any text is read; afterwards they are
 * only read, so the operations may run in several threads on different texts. */
#ifndef KELPARMS_H
#define KELPARMS_H

#include <stddef.h>

#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results of the setters ---- */

typedef enum ParmsRC {
    PARMS_RC_OKAY = 0,
    PARMS_RC_NO_ROOM = 1,  /* the result would not fit into cap bytes (or the text is not a text) */
    PARMS_RC_BAD_TEXT = 2, /* a name or value holding CR or LF, or a fixed array without its NUL */
    PARMS_RC_MEMORY = 3    /* no memory for the working copy */
} ParmsRC;

/* ---- Value maps (the text written; what an unmatched text reads) ---- */

typedef enum ParmsCCType { CCTYPE_NONE = 0, CCTYPE_ANSI = 1, CCTYPE_MACHINE = 2 } ParmsCCType;
typedef enum ParmsPrMode {
    PRMODE_NONE = 0,
    PRMODE_SOSI1 = 1,
    PRMODE_SOSI2 = 2,
    PRMODE_SOSI3 = 3
} ParmsPrMode;
typedef enum ParmsRecFm { RECFM_FIXED = 0, RECFM_VARIABLE = 1, RECFM_STREAM = 2 } ParmsRecFm;
typedef enum ParmsOrient { ORIENT_0 = 0, ORIENT_90 = 1, ORIENT_180 = 2, ORIENT_270 = 3 } ParmsOrient;
typedef enum ParmsPages { PAGES_ALL = 0, PAGES_CURRENT = 1, PAGES_SELECTED = 2 } ParmsPages;
typedef enum ParmsColor {
    COLOR_NONE = 0,
    COLOR_WHITE = 1,
    COLOR_BLACK = 2,
    COLOR_RED = 3,
    COLOR_BLUE = 4,
    COLOR_GREEN = 5,
    COLOR_YELLOW = 6,
    COLOR_MAGENTA = 7,
    COLOR_CYAN = 8,
    COLOR_GREY = 9,
    COLOR_DEFAULT = 10,
    COLOR_GREEN_BAR = 11
} ParmsColor;
typedef enum ParmsImgInt {
    IMAGE_INTENSITY_NORMAL = 0,
    IMAGE_INTENSITY_LIGHT = 1,
    IMAGE_INTENSITY_NONE = 2
} ParmsImgInt;
typedef enum ParmsFidel {
    TEXT_FIDELITY_LINE = 0,
    TEXT_FIDELITY_WORD = 1,
    TEXT_FIDELITY_CHAR = 2,
    TEXT_FIDELITY_DRAFT = 3,
    TEXT_FIDELITY_240 = 4
} ParmsFidel;
typedef enum ParmsGrayscale { GRAYSCALE_SCALE = 0, GRAYSCALE_COLOR = 1 } ParmsGrayscale;
typedef enum ParmsOverstrike {
    OVERSTRIKE_SEPARATE = 0,
    OVERSTRIKE_MERGE = 1,
    OVERSTRIKE_FULL = 2
} ParmsOverstrike;

/* ---- Records ---- */

#define PARMS_MAX_FIELDS 30     /* field columns read by ParmsGetFields */
#define PARMS_MAX_VIEWS 20      /* names returned by ParmsGetViewNames */
#define PARMS_VIEW_NAME_LEN 30  /* longest view name kept */
#define PARMS_MAX_DISP_ORDER 30 /* numbers of a field display order */

/* One line-data field column. */
typedef struct ParmsField {
    int start_col;
    int end_col;
    char db_name[19]; /* the application group's database field name */
    char desc[21];    /* the column's description */
} ParmsField;

/* Load pre-processing of one index field. */
typedef struct ParmsPreProcessField {
    char fld_name[101];
    char leading[65];  /* characters removed at the start */
    char trailing[65]; /* characters removed at the end */
    char strip[65];    /* characters removed anywhere */
    char date_format[61];
    char def[255];  /* default value */
    long divide_by; /* 0 is read and written as 1 */
} ParmsPreProcessField;

/* One criterion of a named query. The getter points pValue1 and pValue2 into the text itself (not
 * terminated; the lengths tell where they end); the setter writes them as NUL-terminated texts. */
typedef struct ParmsNamedQueryField {
    char* pValue1;
    char* pValue2;
    int value1_len;
    int value2_len;
    int opr; /* the criterion's operator code */
} ParmsNamedQueryField;

/* ---- Start-up ---- */

/* Sets the section delimiters and the '@' of the fixed section names for the client's code page
 * cp: for an EBCDIC page they are 500's '[', ']' and '@' converted to cp; for any other page, or
 * when the conversion cannot be done, '[', ']' and '@'. */
void ParmsInit(ZabIconvStartupHandle iconv_startup_hndl, unsigned long cp);

/* ---- Document and line-data parameters (fixed section) ----
 * Each getter returns the key's value, or the default named when the key is absent. */

ParmsCCType ParmsGetCCType(const char* pBuffer); /* "CC", absent NONE */
ParmsRC ParmsSetCCType(char* pBuffer, size_t cap, ParmsCCType cc_type);
unsigned char ParmsGetTrcPresent(const char* pBuffer); /* "TRC", absent 0 */
ParmsRC ParmsSetTrcPresent(char* pBuffer, size_t cap, unsigned char trc_present);
ParmsPrMode ParmsGetPrMode(const char* pBuffer); /* "PR", absent NONE */
ParmsRC ParmsSetPrMode(char* pBuffer, size_t cap, ParmsPrMode pr_mode);
ParmsRecFm ParmsGetRecFm(const char* pBuffer); /* "RECFM", absent STREAM */
ParmsRC ParmsSetRecFm(char* pBuffer, size_t cap, ParmsRecFm recfm);
int ParmsGetCodepage(const char* pBuffer); /* "CDPG", absent 850 */
ParmsRC ParmsSetCodepage(char* pBuffer, size_t cap, int codepage);
int ParmsGetLinecount(const char* pBuffer); /* "LNCT", absent 0 */
ParmsRC ParmsSetLinecount(char* pBuffer, size_t cap, int linecount);
int ParmsGetLrecl(const char* pBuffer); /* "LRECL", absent 1 */
ParmsRC ParmsSetLrecl(char* pBuffer, size_t cap, int lrecl);
char* ParmsGetRecordDelimiter(const char* pBuffer); /* "RECDELIM", at most 16; absent "0A" */
ParmsRC ParmsSetRecordDelimiter(char* pBuffer, size_t cap, const char* pDelimiter);
float ParmsGetPaperWidth(const char* pBuffer); /* "PWIDTH", absent 0.0 */
ParmsRC ParmsSetPaperWidth(char* pBuffer, size_t cap, float width);
float ParmsGetPaperLength(const char* pBuffer); /* "PLENGTH", absent 0.0 */
ParmsRC ParmsSetPaperLength(char* pBuffer, size_t cap, float length);
ParmsOrient ParmsGetOrient(const char* pBuffer); /* "ORIENT", absent 0 */
ParmsRC ParmsSetOrient(char* pBuffer, size_t cap, ParmsOrient orient);
char* ParmsGetExtension(const char* pBuffer); /* "EXTENSION", at most 20; absent "" */
ParmsRC ParmsSetExtension(char* pBuffer, size_t cap, const char* pValue);
ParmsPages ParmsGetPages(const char* pBuffer); /* "PAGES", absent ALL (an unmatched text CURRENT) */
ParmsRC ParmsSetPages(char* pBuffer, size_t cap, ParmsPages pages);
char* ParmsGetPrintOptions(const char* pBuffer); /* "PRTOPT", at most 1024; absent none */
ParmsRC ParmsSetPrintOptions(char* pBuffer, size_t cap, const char* pOptions);
int ParmsGetNumPageHeaderRows(const char* pBuffer); /* "PAGEHDRROWS", absent 0 */
ParmsRC ParmsSetNumPageHeaderRows(char* pBuffer, size_t cap, int num_rows);
int ParmsGetNumFieldHeaderRows(const char* pBuffer); /* "FLDHDRROWS", absent 0 */
ParmsRC ParmsSetNumFieldHeaderRows(char* pBuffer, size_t cap, int num_rows);
int ParmsGetHeaderValidationRow(const char* pBuffer); /* "VALROW", absent 0 */
ParmsRC ParmsSetHeaderValidationRow(char* pBuffer, size_t cap, int row);
int ParmsGetHeaderValidationCol(const char* pBuffer); /* "VALCOL", absent 0 */
ParmsRC ParmsSetHeaderValidationCol(char* pBuffer, size_t cap, int col);
char* ParmsGetHeaderValidationValue(const char* pBuffer); /* "VALVALUE", at most 8; absent "" */
ParmsRC ParmsSetHeaderValidationValue(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetServerQEBPrintOptions(const char* pBuffer); /* "SRVR_QEB", absent none */
ParmsRC ParmsSetServerQEBPrintOptions(char* pBuffer, size_t cap, const char* pOptions);
char* ParmsGetAfpToLineCommand(const char* pBuffer); /* "AFP2LINE_CMD", absent none */
ParmsRC ParmsSetAfpToLineCommand(char* pBuffer, size_t cap, const char* pCommand);
unsigned char ParmsGetJORVSynch(const char* pBuffer); /* "JORVSYNCH", absent 1 */
ParmsRC ParmsSetJORVSynch(char* pBuffer, size_t cap, unsigned char jorv_synch);

/* Field columns "FLD01", "FLD02", ...: the count of consecutive keys (at most PARMS_MAX_FIELDS);
 * a new zero-filled array of PARMS_MAX_FIELDS columns (none without the fixed section); the setter
 * replaces the consecutive keys by num_fields new ones. */
int ParmsGetNumFields(const char* pBuffer);
ParmsField* ParmsGetFields(const char* pBuffer);
ParmsRC ParmsSetFields(char* pBuffer, size_t cap, int num_fields, const ParmsField* pFields);

/* Views "VIEWS" (a comma list; a ',' inside a name is kept as the byte 0x01): the count of names
 * (at most PARMS_MAX_VIEWS); one new block of PARMS_MAX_VIEWS name pointers followed by their
 * 31-byte slots (names cut to 30, unused slots empty; none when absent), freed once; adding appends
 * the name and an empty section for it; deleting removes every list entry equal to the name
 * without regard to case, clears the default view when it equals the name, and removes the view's
 * section. */
int ParmsGetNumViews(const char* pBuffer);
char** ParmsGetViewNames(const char* pBuffer);
ParmsRC ParmsAddView(char* pBuffer, size_t cap, const char* pViewName);
ParmsRC ParmsDeleteView(char* pBuffer, size_t cap, const char* pViewName);
/* "DEFVIEW": the default view name (at most 30; none when absent); an empty name deletes it. */
char* ParmsGetDefaultViewName(const char* pBuffer);
ParmsRC ParmsSetDefaultView(char* pBuffer, size_t cap, const char* pViewName);

/* ---- One logical view (the section named by the view) ---- */

ParmsColor ParmsGetViewBackgroundColor(const char* pBuffer, const char* pViewName); /* "BKCOL", WHITE */
ParmsRC ParmsSetViewBackgroundColor(char* pBuffer, size_t cap, const char* pViewName, ParmsColor color);
ParmsColor ParmsGetViewHeadingColor(const char* pBuffer, const char* pViewName); /* "HDCOL", DEFAULT */
ParmsRC ParmsSetViewHeadingColor(char* pBuffer, size_t cap, const char* pViewName, ParmsColor color);
ParmsColor ParmsGetViewSelectedAreaColor(const char* pBuffer, const char* pViewName); /* "SACOL", YELLOW */
ParmsRC ParmsSetViewSelectedAreaColor(char* pBuffer, size_t cap, const char* pViewName, ParmsColor color);
ParmsColor ParmsGetViewImageColor(const char* pBuffer, const char* pViewName); /* "IMGCOLOR", BLACK */
ParmsRC ParmsSetViewImageColor(char* pBuffer, size_t cap, const char* pViewName, ParmsColor color);
ParmsImgInt ParmsGetViewImageIntensity(const char* pBuffer, const char* pViewName); /* "IMGINT", NORMAL */
ParmsRC ParmsSetViewImageIntensity(char* pBuffer, size_t cap, const char* pViewName, ParmsImgInt intensity);
ParmsFidel ParmsGetViewTextFidelity(const char* pBuffer, const char* pViewName); /* "TXFID", LINE */
ParmsRC ParmsSetViewTextFidelity(char* pBuffer, size_t cap, const char* pViewName, ParmsFidel fidelity);
ParmsGrayscale ParmsGetViewGrayscale(const char* pBuffer, const char* pViewName); /* "GRAYSCALE", SCALE */
ParmsRC ParmsSetViewGrayscale(char* pBuffer, size_t cap, const char* pViewName, ParmsGrayscale grayscale);
ParmsOverstrike ParmsGetViewOverstrike(const char* pBuffer, const char* pViewName); /* "OVERSTRIKE", SEP */
ParmsRC ParmsSetViewOverstrike(char* pBuffer, size_t cap, const char* pViewName, ParmsOverstrike overstrike);
int ParmsGetViewContrast(const char* pBuffer, const char* pViewName); /* "CONTRAST", 128 */
ParmsRC ParmsSetViewContrast(char* pBuffer, size_t cap, const char* pViewName, int contrast);
int ParmsGetViewBrightness(const char* pBuffer, const char* pViewName); /* "BRIGHT", 128 */
ParmsRC ParmsSetViewBrightness(char* pBuffer, size_t cap, const char* pViewName, int brightness);
int ParmsGetViewZoom(const char* pBuffer, const char* pViewName); /* "ZOOM" percent, 100 */
ParmsRC ParmsSetViewZoom(char* pBuffer, size_t cap, const char* pViewName, int zoom);
int ParmsGetViewCopyGroup(const char* pBuffer, const char* pViewName); /* "CPYGRP", 1 */
ParmsRC ParmsSetViewCopyGroup(char* pBuffer, size_t cap, const char* pViewName, int copy_group);
unsigned char ParmsGetViewLockHeaderRows(const char* pBuffer, const char* pViewName); /* "LOCKHDR", 0 */
ParmsRC ParmsSetViewLockHeaderRows(char* pBuffer, size_t cap, const char* pViewName, unsigned char lock);
int ParmsGetViewNumLockedFields(const char* pBuffer, const char* pViewName); /* "LOCKEDFLDS", 0 */
ParmsRC ParmsSetViewNumLockedFields(char* pBuffer, size_t cap, const char* pViewName, int num_fields);
/* "FLDDISPORD": a new array of PARMS_MAX_DISP_ORDER + 1 ints ended by -1 (only -1 when absent);
 * the setter writes at most PARMS_MAX_DISP_ORDER numbers (a count of 0 or below: an empty list). */
int* ParmsGetViewFieldDisplayOrder(const char* pBuffer, const char* pViewName);
ParmsRC ParmsSetViewFieldDisplayOrder(char* pBuffer, size_t cap, const char* pViewName, int num_orders,
                                      const int* pDisplayOrder);

/* ---- Print and fax options (print-options section) ----
 * Text getters return at most 1024 characters, none when absent. */

int ParmsGetPrtOptionsCopies(const char* pBuffer); /* "Copies": 1 absent or below 1, 99 above 98 */
ParmsRC ParmsSetPrtOptionsCopies(char* pBuffer, size_t cap, int copies);
char* ParmsGetPrtOptionsRecipientAttn(const char* pBuffer); /* "RAttn" */
ParmsRC ParmsSetPrtOptionsRecipientAttn(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsRecipientCompany(const char* pBuffer); /* "RCompany" */
ParmsRC ParmsSetPrtOptionsRecipientCompany(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsRecipientFax(const char* pBuffer); /* "RFax" */
ParmsRC ParmsSetPrtOptionsRecipientFax(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderFrom(const char* pBuffer); /* "SFrom" */
ParmsRC ParmsSetPrtOptionsSenderFrom(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderCompany(const char* pBuffer); /* "SCompany" */
ParmsRC ParmsSetPrtOptionsSenderCompany(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderTelephone(const char* pBuffer); /* "SPhone" */
ParmsRC ParmsSetPrtOptionsSenderTelephone(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderFax(const char* pBuffer); /* "SFax" */
ParmsRC ParmsSetPrtOptionsSenderFax(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderCoverpage(const char* pBuffer); /* "SCoverPage" */
ParmsRC ParmsSetPrtOptionsSenderCoverpage(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsSenderSubject(const char* pBuffer); /* "SSubject" */
ParmsRC ParmsSetPrtOptionsSenderSubject(char* pBuffer, size_t cap, const char* pValue);
char* ParmsGetPrtOptionsFrom(const char* pBuffer, int line); /* sender address line "FROM_<line>" */
ParmsRC ParmsSetPrtOptionsFrom(char* pBuffer, size_t cap, int line, const char* pValue);
char* ParmsGetPrtOptionsTo(const char* pBuffer, int line); /* receiver address line "TO_<line>" */
ParmsRC ParmsSetPrtOptionsTo(char* pBuffer, size_t cap, int line, const char* pValue);
/* "PAGE_RANGE_BGN_<group>" and "PAGE_RANGE_END_<group>": both 0 unless the begin is present. */
void ParmsGetPrtOptionsPageRange(const char* pBuffer, long* begin, long* end, int group);
ParmsRC ParmsSetPrtOptionsPageRange(char* pBuffer, size_t cap, long begin, long end, int group);

/* ---- Other sections ---- */

/* "PageId" of the page-identifier section: nonzero when the document's page ids are valid. */
int ParmsGetLoadPageIdentifier(const char* pBuffer);
ParmsRC ParmsSetLoadPageIdentifier(char* pBuffer, size_t cap, int id);
/* "Commands" of section "PostProcess": the whole value, none when absent. */
char* ParmsGetPostProcess(const char* pBuffer);
ParmsRC ParmsSetPostProcess(char* pBuffer, size_t cap, const char* post);
/* Image overlay number index of the local-print section: both new texts or both none. Setting index
 * 0 deletes the whole section. */
void ParmsGetLocalPrintImageOverlay(const char* pBuffer, char** name, char** file, int index);
ParmsRC ParmsSetLocalPrintImageOverlay(char* pBuffer, size_t cap, const char* name, const char* file,
                                       int index);
/* Load pre-processing of the field ag_db_fld_name (its own section): a new record, empty with
 * divide_by 1 when the section is absent; none when no memory. */
ParmsPreProcessField* ParmsGetPreProcessField(const char* pBuffer, const char* ag_db_fld_name);
ParmsRC ParmsSetPreProcessField(char* pBuffer, size_t cap, const char* ag_db_fld_name,
                                const ParmsPreProcessField* fld);
/* Named query: the setter replaces the whole text by the query's section with the criteria "0",
 * "1", ... (opr TAB value1 TAB value2 TAB; a TAB inside a value is refused too). The getter fills
 * at most max_fields criteria, pointing into the text, and returns how many it filled. */
int ParmsGetNamedQuery(char* pBuffer, const char* pQueryName, ParmsNamedQueryField* pQueryFields,
                       int max_fields);
ParmsRC ParmsSetNamedQuery(char* pBuffer, size_t cap, const char* pQueryName, int num_fields,
                           const ParmsNamedQueryField* pQueryFields);

#ifdef __cplusplus
}
#endif

#endif /* KELPARMS_H */
