/* The search form of a folder (command "searchcrit"), in HTML or as the no-html description of its
 * criteria, and the two helpers the folder pages share: the display label of a search operator and
 * the rewrite of a date text from one format into another. */
#ifndef KELWWW_SEARCH_H
#define KELWWW_SEARCH_H

#include "kelwww.h"

/* One note colour offered for a colour criterion: the colour letter of a note and the message row
 * of its label. */
typedef struct KelWWWNoteColor {
    char cColor;
    unsigned uRow;
} KelWWWNoteColor;

/* The seven note colours in the order the gateway lists them before sorting. */
extern const KelWWWNoteColor NoteColorMap[7];

/* The command: the form (or description) of szFolder. 0 when written; 1 after an error page. */
int searchcrit(CONFIG* pConfig, SESSION* pSession);

/* The label of one search-operator bit into buf (at most buf_len - 1 characters and a NUL; empty
 * for a value that is not one of the twelve bits); returns buf. */
char* GetSearchOperatorText(unsigned int SearchOperator, char* buf, int buf_len);

/* Rewrites the date text olddatestr, read with oldformat under the date qualifier qual, into
 * newformat (the first moment of the span the text denotes) in presult, which holds at least
 * KELWWW_DATE_RESULT_SIZE bytes. 0; -1 when the text cannot be read or the result cannot be
 * written within those bytes (presult is then unspecified). */
#define KELWWW_DATE_RESULT_SIZE 128
int Util_ConvertDateTime(char* olddatestr, char* oldformat, char* newformat, unsigned char qual,
                         char* presult);

#endif
