// The gencat source writer of the build-time tool kelmsgcat (also used by its tests).
#ifndef KELMSGCAT_H
#define KELMSGCAT_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "kelmsgs.h"

// Writes the gencat source of the catalog for rows (set 1, one message per row with a text, message
// id = the row's id) to out. Texts are quoted and escaped so that gencat (run in a UTF-8 locale)
// gives back every byte. False, with the reason in *error, for a row gencat cannot carry exactly: an
// id below 1 or repeated, an id that differs from the number, or a control character other than
// tab, newline, carriage return, backspace, form feed and vertical tab.
bool KelMsgCat_Write(std::FILE* out, const ZabMessage* rows, size_t count, std::string* error);

#endif
