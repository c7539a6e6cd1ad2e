/* The hit list page (command "dochitlist"): the folder search with the request's values and the
 * list of the documents it found, in HTML with links, note icons, print boxes and the page's script,
 * or as one no-html line per hit. */
#ifndef KELWWW_HITLIST_H
#define KELWWW_HITLIST_H

#include "kelcsv.h"
#include "kelwww.h"

/* The command. 0 when the list was written; 1 after an error page. */
int dochitlist(CONFIG* pConfig, SESSION* pSession);

/* The search callback: TRUE (go on) while NumTotalHits is below the hit limit that pUserData of the
 * folder holds (both read as signed 32-bit numbers), else FALSE, which ends the search. */
CsvBool SearchFolderCallback(CsvFolder* pCsvFolder, CsvHit* pCsvHit, long NumTotalHits, long NumAppendedHits,
                             long HitNum);

#endif
