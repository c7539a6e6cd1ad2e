/* What the e-mail and compound-document pages share inside the gateway. */
#ifndef KELWWW_EMAILP_H
#define KELWWW_EMAILP_H

#include <string>

#include "kelwww.h"

struct CsvServer;
struct CsvFolder;
struct CsvHit;

/* Writes the table of one part: its link, its image (image_dir + image) and its file name, each
 * escaped for its place. */
void KelWWWP_WritePartLink(SESSION* s, const char* link, const char* image_dir, const char* image,
                           const char* file_name);
/* The file name up to its last '.' and the text after it ("---" when it has no '.'). */
void KelWWWP_SplitFileName(const char* file, std::string* name, std::string* ext);
/* The id text of a hit, or of the object obj inside it at the four numbers (heap, free()); null when
 * none can be made. */
char* KelWWWP_HitIdText(SESSION* s, CsvServer* server, CsvFolder* folder, CsvHit* hit, char* obj,
                        unsigned long off, unsigned long len, unsigned long coff, unsigned long clen);

#endif
