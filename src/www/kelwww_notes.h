/* The notes of one document: the list (command "getnotes") and a new text note (command "addnote"),
 * each in HTML, in no-html mode or in the applet format (_applet=1), and the two header lines that
 * describe a note. */
#ifndef KELWWW_NOTES_H
#define KELWWW_NOTES_H

#include <stddef.h>

#include "kelcsv.h"
#include "kelwww.h"

/* Header line index of the note into buffer (size bytes, always terminated when size is not 0):
 * 1 gives "NOTE <number>: <time> by <user> for page <page>", any other index the sharing and the
 * copy status ("Public", "Private" or "Private(<group>)", then whether it may be copied). */
void FormatHeader(CsvNote* pCsvNote, int index, char* buffer, size_t size);

/* The notes of the document _docid that the user may see. 0 when listed; 1 after an error page
 * (also when the document has none). */
int getnotes(CONFIG* pConfig, SESSION* pSession);

/* Adds the note _text to page 1 of the document _docid, shared by _perm (0 public, 1 private,
 * else the group _group) and copyable when _copy is "on" (any case). Needs POST and, for a request
 * of a logon session, its "_csrf". 0 when added; 1 after an error page. */
int addnote(CONFIG* pConfig, SESSION* pSession);

#endif
