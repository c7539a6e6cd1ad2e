/* Helpers shared by the search form and the hit list; private to those two pages. */
#ifndef KELWWW_SEARCHP_H
#define KELWWW_SEARCHP_H

#include <string>

#include "kelcsv.h"
#include "kelwww.h"

namespace kelwww_search {

/* The date formats of a date-qualified criterion. */
struct DateFormats {
    bool dated = false;
    char def_fmt[61] = "";
    char def_qual = 0;
    char dspl_fmt[61] = "";
    char dspl_qual = 0;
};
DateFormats FormatsOf(CsvFolder* folder, int crit);

/* value rewritten from format from into format to under qual, or value itself when that fails. */
std::string Rewrite(const std::string& value, const char* from, const char* to, char qual);

/* The criterion's default value ValueNum (0 or 1) as a copy; for a date-qualified one rewritten
 * into the request's date format when it carries one. */
std::string DefaultValue(SESSION* s, CsvFolder* folder, int crit, int value_num, bool rewrite);

/* The text of "** All **" as the pages read it (at most 19 characters). */
std::string AllText();

/* The selection line of a segment (its first date, a tab, its last date). */
std::string SegmentLine(CsvServer* server, CsvSegment* seg);

/* The text with every tab replaced by rep. */
std::string ReplaceTabs(const std::string& text, const char* rep);

/* The folder name converted from the request's code page to UTF-8 (unchanged when that fails) and
 * URL-encoded. */
std::string FolderParam(CONFIG* c, SESSION* s);

/* The name of criterion crit (empty when it has none). */
std::string CritName(CsvFolder* folder, int crit);

/* A message-table text. */
std::string MsgText(unsigned row);

}  // namespace kelwww_search

#endif
