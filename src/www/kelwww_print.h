/* Server print and fax of the documents checked in a hit list (command "printdocs"). */
#ifndef KELWWW_PRINT_H
#define KELWWW_PRINT_H

#include "kelwww.h"

/* Prints the documents of _docids (id texts joined by the byte 3), at most _num_hits of them, on
 * the server printer _printer (type P or I), with the fax fields of the request. Needs POST and,
 * for a request of a logon session, its "_csrf"; every id printed needs the print right. 0 when
 * the confirmation was written; 1 after an error page. */
int printdocs(CONFIG* pConfig, SESSION* pSession);

#endif
