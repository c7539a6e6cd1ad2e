/* Logon, logoff and password change of the gateway, and the two wrappers that every command uses
 * to log on and to open its folder. Each returns 0 when done and 1 after an error page has been
 * collected in the request's reply. */
#ifndef KELWWW_LOGON_H
#define KELWWW_LOGON_H

#include "kelwww.h"

struct CsvFolder;

/* Logs on with the request's server, user and password into csv.pServer. 0 also when the password
 * has expired and the request names the new one ("_np"/"_new_password"); an expired password
 * without it shows message 2061 and logs off. */
int CS_Logon(CONFIG* pConfig, SESSION* pSession);
/* Opens szFolder into *ppFolder; a failure shows its message and logs off completely. */
int CS_OpenFolder(CONFIG* pConfig, SESSION* pSession, struct CsvFolder** ppFolder);

/* The commands "logon", "logoff" and "chgpassword". Each needs POST and, when the request's values
 * came from its logon session, that session's "_csrf"; chgpassword also needs the current password
 * in the request itself. */
int logon(CONFIG* pConfig, SESSION* pSession);
int logoff(CONFIG* pConfig, SESSION* pSession);
int chgpassword(CONFIG* pConfig, SESSION* pSession);

#endif
