/* Server-side logon sessions of the gateway. The HuxQS cookie carries only a random 128-bit token
 * (32 lower-case hex digits); what a logon needs again (server name, port, code page, user, local
 * directory, the password) is kept in the cache file "<hex SHA-256 of the token>.ses", the password
 * sealed with AES-256-GCM under a key derived from the token, so the file alone never yields it.
 * Each session also holds a CSRF token that every posting form carries in "_csrf". A session idle
 * longer than [security] SessionIdle minutes (default 30) is gone. No function throws. */
#ifndef KELWWW_SES_H
#define KELWWW_SES_H

#include <stdint.h>
#include <time.h>

#include <string>

#include "kelwww.h"

#define KELWWW_SES_TOKEN_HEX 32    /* hex digits of a token and of a CSRF token */
#define KELWWW_SES_IDLE_DEFAULT 30 /* minutes */
#define KELWWW_SES_EXT ".ses"

/* Idle expiry in seconds ([security] SessionIdle, minutes; a value that is not a positive number
 * gives the default). */
int64_t KelWWW_SesIdleSeconds(CONFIG* pConfig);
/* True when the cookies get "; Secure": the request came over HTTPS or [security] SecureCookies
 * is set. */
bool KelWWW_SesSecure(CONFIG* pConfig, SESSION* pSession);
/* True when token is exactly 32 lower-case hex digits. */
bool KelWWW_SesTokenWellFormed(const char* token);
/* The session file of token into filename (KELWWW_PATH_SIZE bytes); false for a malformed token
 * or a path that does not fit. */
bool KelWWW_SesFileName(CONFIG* pConfig, const char* token, char* filename);

/* The pairs of the session named by token (_s, _pt, _cp, _u, _p and _local for a local server) as
 * a new list, or null when the token is malformed, its file is missing, unreadable, not ours or
 * idle too long (the file is then removed). A session found is refreshed (its last use is now) and
 * its token and CSRF token are kept in pSession. */
Parse* KelWWW_SesRestore(CONFIG* pConfig, SESSION* pSession, const char* token);
/* The same at a given time, for the tests. */
Parse* KelWWWP_SesRestoreAt(CONFIG* pConfig, SESSION* pSession, const char* token, int64_t now);

/* A new session for pSession's server, port, user, local directory and password with code page
 * codepage: the session the request named (if any) is removed first. On success pSession holds
 * the new token and CSRF token; false when no random bytes, no seal or no file could be had. */
bool KelWWW_SesCreate(CONFIG* pConfig, SESSION* pSession, int32_t codepage);
/* Removes the request's session file (when there is one); true when there was none left. */
bool KelWWW_SesRemove(CONFIG* pConfig, SESSION* pSession);
/* True when a session file last written at mtime is past its idle expiry (for the clean-up). */
bool KelWWW_SesFileExpired(CONFIG* pConfig, int64_t mtime);

/* True when the request may change state: it came by POST (or its method is unknown,
 * bMethodUnknown) and, when its values came from the session, its "_csrf" equals the session's
 * CSRF token (compared in constant time). Otherwise message 2111 has been shown. */
bool KelWWW_SesCheckPost(CONFIG* pConfig, SESSION* pSession);
/* The hidden "_csrf" field of a posting form (empty when the request has no session). */
std::string KelWWW_SesCsrfField(SESSION* pSession);

/* The logon cookies: a new session in HuxQS when bSendPWCookie is set, HuxLOGID with logid when
 * bSendLogidCookie is set; both HttpOnly, SameSite=Strict and, when KelWWW_SesSecure, Secure. */
void setCookies(CONFIG* pConfig, SESSION* pSession, int32_t codepage, unsigned long logid);
/* Empties both logon cookies (Max-Age=0, the same attributes). */
void clearCookies(CONFIG* pConfig, SESSION* pSession);

#endif
