/* The gateway's shared records and helpers: the process-wide configuration (CONFIG), the record of
 * one request (SESSION), the request-string parser (Parse), the text and code-page helpers and the
 * trace log. Every file of the gateway includes this header. No function throws. */
#ifndef KELWWW_H
#define KELWWW_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "keliconv.h"
#include "kelos.h"

/* ---- Scalar types ---- */

/* Unsigned 8-bit flag of the client-services interface: 1 true, 0 false. */
typedef unsigned char CsvBool;
/* One UCS-2 code unit (host byte order). */
typedef uint16_t ZabUniCode;

class Parse;
class OutputDriver;
struct CsvServer;

/* ---- Sizes of the text fields ---- */

#define KELWWW_PATH_SIZE 4096 /* directory and file names */
#define KELWWW_LIST_SIZE 4095 /* comma-separated server and user-id lists */
#define KELWWW_LANG_SIZE 4    /* three-letter message language */

/* ---- Configuration ---- */

/* Framing characters of the no-html replies. */
typedef struct _OUTPUT_DELIMITERS {
    char cBegin;
    char cEnd;
    char cSeparator;
} _OUTPUT_DELIMITERS;

/* The gateway's settings, filled once by KelWWW_InitConfig from "kelwww.ini". The fields from
 * iAfpViewOpt to bShowDocLocation are the defaults that each request copies into its SESSION. */
typedef struct CONFIG {
    int32_t iAfpViewOpt;   /* AFP viewing: 1 ascii, 2 html, 4 native, 8 plugin, 32 pdf */
    int32_t iLineViewOpt;  /* line-data viewing: 1 ascii, 4 native, 8 plugin, 16 applet */
    int32_t iEmailViewOpt; /* e-mail viewing: 2 html, 4 native */
    int32_t iActions;      /* action bits: 1 view notes, 2 add notes, 4 server print */
    CsvBool bAutoDocRetrieval;
    CsvBool bNoLinks;
    uint32_t ulMaxHits; /* 0 when not configured */
    CsvBool bAddExtension;
    CsvBool bAddFieldsToDocid;
    CsvBool bShowDocLocation;
    int32_t iPort;          /* default server port */
    char cConnectType;      /* default connection type: 'L' local, 'S', 'T' TCP/IP */
    const char* pszVersion; /* product version text (not owned) */
    uint64_t ulCacheSize;   /* cache size in bytes (64-bit: large caches do not wrap) */
    int32_t iCacheMin;      /* clean-up target, percent of the cache size */
    int32_t iCacheMax;      /* clean-up trigger, percent of the cache size */
    CsvBool bDocCaching;    /* keep retrieved documents in the cache directory */
    CsvBool bCommandLine;   /* the process runs the command-line packing mode */
    CsvBool bLog;           /* tracing on */
    char szLogFile[KELWWW_PATH_SIZE];
    int32_t iCodepage;                    /* code page of the gateway's text */
    char szDemoExePath[KELWWW_PATH_SIZE]; /* the directory named by KELCFG */
    char szInstallDir[KELWWW_PATH_SIZE];  /* the installation's web directory */
    char szCgiDir[KELWWW_PATH_SIZE];      /* directory of the program and of "kelwww.ini"; ends with '/' */
    char szCgiConfig[KELWWW_PATH_SIZE];   /* path of "kelwww.ini" */
    char szCgiLockFile[KELWWW_PATH_SIZE]; /* path of the lock file in the cache directory */
    char szCacheDir[KELWWW_PATH_SIZE];
    char szTemplateDir[KELWWW_PATH_SIZE];
    char szLocaleDir[KELWWW_PATH_SIZE];
    char szImageDir[KELWWW_PATH_SIZE];  /* URL path of the images; ends with '/' */
    char szAppletDir[KELWWW_PATH_SIZE]; /* URL path of the applets; ends with '/' */
    char szLanguage[KELWWW_LANG_SIZE];
    char szServerAccessList[KELWWW_LIST_SIZE]; /* servers that may be used; empty = any */
    char
        szUserIDCacheList[KELWWW_LIST_SIZE]; /* user ids whose logon state is kept (add under thread_mutex) */
    char* pIniFileBuf;                       /* the whole text of "kelwww.ini"; owned (free()) */
    /* Command-line packing mode. */
    char szInputFile[KELWWW_PATH_SIZE];
    char szOutputFile[KELWWW_PATH_SIZE];
    char szParmPath[KELWWW_PATH_SIZE];
    char szJorvPath[KELWWW_PATH_SIZE];
    size_t keljorv_len; /* length of the tool path at the start of szJorvPath */
    char szResFile[KELWWW_PATH_SIZE];
    char szMsgFile[KELWWW_PATH_SIZE];
    _OUTPUT_DELIMITERS OutputDelims;
    ZabOSType osLevel;
    void* thread_mutex; /* serialises the cache-file operations (ZabOS_CreateMutex) */
} CONFIG;

/* ---- Request record ---- */

/* Browser of the request. */
typedef struct _BROWSER {
    int32_t iType;     /* 1 IE, 2 Netscape */
    int32_t iVersion;  /* major version */
    char szLevel[10];  /* digits after the first dot */
    int32_t iPlatform; /* 1 Win95, 2 Win98, 4 WinNT, 16 other */
} _BROWSER;

typedef struct _CGI {
    const char* SCRIPT_NAME; /* URL path of the gateway (not owned) */
} _CGI;

typedef struct _CSV {
    struct CsvServer* pServer; /* client-services server handle of the request */
} _CSV;

/* One request. Allocated zeroed by the entry; the owned members are freed by it at the end. */
typedef struct SESSION {
    /* Viewing defaults (from CONFIG, the browser section and the request). */
    int32_t iAfpViewOpt;
    int32_t iLineViewOpt;
    int32_t iEmailViewOpt;
    int32_t iActions;
    CsvBool bAutoDocRetrieval;
    CsvBool bNoLinks;
    uint32_t ulMaxHits;
    CsvBool bAddExtension;
    CsvBool bAddFieldsToDocid;
    CsvBool bShowDocLocation;
    /* Request flags. */
    CsvBool bNoHTML;          /* replies in the no-html form */
    CsvBool bAscii;           /* _ascii equals 1 */
    CsvBool bSendLogidCookie; /* cleared when the request brought a HuxLOGID cookie */
    CsvBool bSendPWCookie;    /* cleared when the password came from the HuxQS cookie */
    CsvBool bDebugSpecified;
    CsvBool bOrSearchCriteria; /* criteria are joined with OR */
    /* Server and user. */
    int32_t iPort;
    int32_t lLogID;                    /* from the HuxLOGID cookie; -1 when none */
    char cConnectType;                 /* 'L' local, 'S', 'T' TCP/IP */
    char* pszFunction;                 /* command name; owned */
    char* pszFrame;                    /* owned */
    char* pszDateFmt;                  /* owned */
    char* pszHtmlTag;                  /* _html as given; owned */
    char szHtmlPage[KELWWW_PATH_SIZE]; /* template file name */
    char szFolder[61];
    char szServer[255]; /* host of the server */
    char szUser[21];
    char szPassword[21];
    char szLocalDir[KELWWW_PATH_SIZE]; /* directory of a local server */
    /* Parsed request and cookies; owned. */
    Parse* pQueryList;
    Parse* pHuxCookieQueryList; /* HuxQS, null when none or when the request names a server */
    Parse* pIECookieQueryList;  /* HuxIE */
    OutputDriver* pOutDrv;      /* reply collector; owned */
    /* Data of a retrieval. */
    char* pResData;
    uint32_t ResourceDataSize;
    char* pSegData;
    uint32_t SegDataSize;
    char* pDocData;
    uint32_t DocDataSize;
    _BROWSER browser;
    _CGI cgi;
    _CSV csv;
    int32_t process_lock; /* descriptor of the lock file while the process lock is held, else 0 */
    /* How the request came, set by the entry before KelWWW_InitSession. */
    char szMethod[8]; /* REQUEST_METHOD ("GET", "POST"); empty when unknown */
    CsvBool bHttps;   /* the request came over HTTPS (HTTPS=on) */
    /* Code page of this request's own conversions (documents, ids, cookies): CONFIG.iCodepage unless
     * _codepage names another. Requests never write CONFIG, so one request's page cannot change what
     * a concurrent one converts with. */
    int32_t iCodepage;
    /* Fields of later commands are added below this line. */
    /* Server-side logon session of the request (kelwww_ses.cpp). */
    char szSesToken[33];      /* the valid token the request presented, or the new one */
    char szSesCsrf[33];       /* that session's CSRF token */
    CsvBool bReuseSavedState; /* reuse the state this request just saved despite CacheUserIDs */
    /* The entry cannot tell the request method (a servlet response without getMethod): state
     * changes are then guarded by the session's CSRF token alone. */
    CsvBool bMethodUnknown;
} SESSION;

/* ---- Configuration (kelwww_cfg.cpp) ---- */

/* Fills pConfig from "kelwww.ini" in the program directory pConfigPath (null or empty: "./").
 * 0 on success; 1 after an error page has been collected in pSession->pOutDrv. */
int KelWWW_InitConfig(CONFIG* pConfig, SESSION* pSession, const char* pConfigPath);
/* Sets szCgiDir and szCgiConfig and reads the whole file into pIniFileBuf. 0; the system error
 * number when the file cannot be opened or read; 1 when memory is lacking; ENAMETOOLONG when the
 * directory does not fit szCgiDir. */
int KelWWWP_LoadIni(CONFIG* pConfig, const char* pConfigPath);
/* Reads the directory key entry of section from the in-memory file into dest (4096 bytes): unset
 * gives szCgiDir, a value starting with '/' is taken as it is, any other is appended to szCgiDir;
 * a final '/' is dropped from a result longer than one character. Returns dest, or null when the
 * result does not fit (dest is then empty). */
char* Util_GetPathVarFromEnv(CONFIG* pConfig, const char* section, const char* entry, char* dest);
/* True when every character of p before its NUL is a decimal digit (the empty text counts). */
bool numeric(const char* p);

/* ---- Request set-up (kelwww_req.cpp) ---- */

/* Largest request body taken when [security] MaxBodySize does not say otherwise (bytes). */
#define KELWWW_MAX_BODY_DEFAULT 1048576

/* Fills pSession (zeroed, owning its pOutDrv) from the request string and the cookies; the last
 * three may be null. 0 when the request may be dispatched; 1 after an error page was collected. */
int KelWWW_InitSession(CONFIG* pConfig, SESSION* pSession, const char* pszQueryString,
                       const char* pszScriptName, const char* pszHttpUserAgent, const char* pszHttpCookie);
/* The browser type, major version, level digits (szLevel: 10 bytes) and platform of a user agent. */
void KelWWWP_ParseUserAgent(const char* pUserAgent, int32_t* piType, int32_t* piVersion, char* szLevel,
                            int32_t* piPlatform);
/* *value = a heap copy (free()) of the value of the cookie whose whole name is name, or null when
 * there is none or it is empty; returns *value. */
char* Util_GetCookie(const char* cookies, const char* name, char** value);
/* Blanks in place the value of every pair of pQS (a request string or a cookie text) whose
 * URL-decoded name is pVar; true when there was one. */
bool Util_MaskVarInQueryString(char* pQS, const char* pVar);
/* Blanks in place, for a trace, the value of every pair whose decoded name contains "password" (any
 * case) or is "_p", "_np" or the cookie "HuxQS", wherever the pair stands. */
void KelWWW_MaskForTrace(char* text);
/* The request body limit of "kelwww.ini" into *pMax: 0, or 1 after message 2169 for a bad value. */
int KelWWW_MaxBodySize(CONFIG* pConfig, SESSION* pSession, uint64_t* pMax);
/* Reads the CGI request of the environment (REQUEST_METHOD, CONTENT_LENGTH with the body from in,
 * QUERY_STRING) into *ppText (heap, free()). 0 with a text; 1 after an error page (no text). */
int KelWWW_ReadCgiRequest(CONFIG* pConfig, SESSION* pSession, FILE* in, char** ppText);

/* ---- Dispatch (kelwww_proc.cpp) ---- */

/* Runs the command named by pSession->pszFunction: its result (0 done, 1 failed with its page
 * collected), or 1 after a message of the dispatcher. Keeps no state; safe on several threads. */
int KelWWW_ProcessRequest(CONFIG* pConfig, SESSION* pSession);
/* The qsort order of an array of text pointers: byte-wise comparison of the two texts. */
int string_cmp(const void* p1, const void* p2);
/* Command-line usage on standard error; ends the process with status 1. */
[[noreturn]] void KelWWW_Usage(const char* me);
/* Starts the client services for the process; true on success. */
bool CS_Init(CONFIG* pConfig, SESSION* pSession);
/* Ends the client services (client-services library). */
extern "C" void CsvTerm(void);

/* ---- Request string parser (kelwww_parse.cpp) ---- */

/* Name and value pairs of a request string or of a cookie that holds one, in the gateway's code
 * page. Lookups return the first pair with the name. */
class Parse {
  public:
    static constexpr int32_t kMaxPairs = 1024;

    /* Empty list bound to pConfig (whose iCodepage is the target), then set(list). */
    Parse(CONFIG* pConfig, const char* list);
    ~Parse();
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;

    /* Replaces the list by the pairs of the UTF-8 text list (null: empty). A text that cannot be
     * converted, or that holds more than kMaxPairs pairs, leaves the list empty. */
    void set(const char* list);
    /* Adds one pair from UTF-8 texts: v is unescaped in place, then both are converted to the
     * configured code page. Nothing is added when n is null, a conversion fails or the list is full. */
    void addItem(const char* n, char* v);
    /* Value of the first pair named name (exact bytes); with copy a heap copy the caller frees,
     * else the list's own text; null when there is none. */
    char* getItem(const char* name, bool copy);
    /* getItem(name1, true), else getItem(name2, true) when name2 is not null. */
    char* getItemN(const char* name1, const char* name2);
    /* The same without copying. */
    char* getItemNNoCopy(const char* name1, const char* name2);
    bool itemExists(const char* name);
    /* Splits the_str into pairs; returns null. */
    char* parse();
    /* Appends the pair and takes ownership of both heap texts (free()); when the list is full they
     * are freed and false is returned. */
    bool addToList(char* name, char* value);
    /* True when the last set() refused a text with more than kMaxPairs pairs. */
    bool tooManyPairs() const { return too_many; }
    /* Number of pairs and the pair at pos (null past the end); for the session trace and tests. */
    int32_t count() const { return pairs_len; }
    const char* nameAt(int32_t pos) const;
    const char* valueAt(int32_t pos) const;

  protected:
    /* Undoes URL escapes in place: "%XY" becomes one byte, '+' a blank; a '%' without two
     * following characters stays as it is. */
    static void remove_escape(char* str);
    /* Value of a hex digit: digits 0-9, letters their position after 'a' plus 10 (any case, so
     * 'g' gives 16), anything else 0. */
    static int hex(char c);

  private:
    struct PAIR {
        char* name;
        char* value;
    };
    void clear();

    ZabUniCode* the_str = nullptr;
    uint32_t char_length = 0;
    int32_t byte_length = 0;
    CONFIG* m_pConfig = nullptr;
    PAIR pairs[kMaxPairs] = {};
    int32_t pairs_len = 0;
    bool too_many = false;
};

/* ---- Text and code-page helpers (kelwww_util.cpp) ---- */

/* The process-wide converter start-up handle of the gateway; null until it has been started. */
extern ZabIconvStartupHandle pWWWIconvStartupHandle;

/* Replaces every byte c1 of str by c2 in place. */
void charrep(char* str, char c1, char c2);
/* New heap text (the caller frees it) equal to src with every ch replaced by rep; null when an
 * argument is null, ch is NUL or memory runs out. Double-byte characters are copied whole. */
char* charrepwithstr(const char* src, char ch, const char* rep);
/* The same rules as Parse::hex and Parse::remove_escape. */
int hex(char c);
void remove_escape(char* str);
/* Writes the URL-escaped form of URL into NEW (3 * strlen(URL) + 1 bytes) and returns NEW. full 0
 * also keeps '_', '-', '*' and, for IE and for Netscape 3, '@'. */
char* URLize(CONFIG* pConfig, SESSION* pSession, const char* URL, char* NEW, int full);
/* Converts InSize bytes from inCP to outCP into a new heap buffer *ppOut (the caller frees it) of
 * *pOutSize bytes. 0; 7 when pWWWIconvStartupHandle is not set; else the converter's error. */
int Util_Convert(int inCP, int outCP, const char* pIn, size_t InSize, char** ppOut, size_t* pOutSize);
/* Length of p in bytes, walked character by character. */
size_t Util_DBCSstrlen(const char* p);
/* UCS-2 code units before the terminator (0 for null); the same in bytes. */
size_t ZabOS_UCScharlen(const ZabUniCode* str);
size_t ZabOS_UCSstrlen(const ZabUniCode* str);
/* 1 when either is null; else 0 when the first len units are equal and none is the terminator,
 * otherwise the number of units not yet compared at the first difference or terminator. */
int ZabOS_UCScharncmp(const ZabUniCode* str1, const ZabUniCode* str2, size_t len);

/* ---- Trace (kelwww_log.cpp) ---- */

/* Appends one line "<thread id>:<process id> - <text>" to szLogFile (created 0600). Control
 * characters of the text are written escaped, so a traced value cannot start a line of its own. */
void log_message(CONFIG* pConfig, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* ---- Locked cache store (kelwww_cache.cpp) ---- */

/* Clean-up classes of the cache files, removed in this order; UNKNOWN (the lock file, any other
 * extension) is never removed. */
typedef enum _CacheFileType {
    CACHE_FILE_TYPE_DOC = 0,    /* ".doc", ".idoc", ".asc", ".idx" */
    CACHE_FILE_TYPE_RES = 1,    /* ".res" */
    CACHE_FILE_TYPE_FOLDER = 2, /* ".fld" */
    CACHE_FILE_TYPE_LOGON = 3,  /* ".srv", ".fnm" */
    CACHE_FILE_TYPE_UNKNOWN = 4
} CacheFileType;

/* One entry of the clean-up list. */
typedef struct CACHE_FILE_ENTRY {
    int64_t atime;      /* access time, seconds: set by every read of the store */
    int64_t atime_nsec; /* its nanoseconds */
    uint64_t size;      /* file size in bytes */
    char* path;         /* "<cache dir>/<name>"; owned (free()) */
    CacheFileType type;
} CACHE_FILE_ENTRY;

/* Wait for and release CONFIG.thread_mutex; ThreadLock is false when there is none. */
bool ThreadLock(CONFIG* pConfig);
void ThreadUnlock(CONFIG* pConfig);
/* Opens szCgiLockFile (created 0600) and waits for an exclusive record lock on it; the descriptor
 * stays in pSession->process_lock until ProcessUnlock releases the lock and closes it. Take the
 * thread mutex first: the record lock does not exclude the threads of one process. */
bool ProcessLock(CONFIG* pConfig, SESSION* pSession);
void ProcessUnlock(CONFIG* pConfig, SESSION* pSession);
/* Whole-file operations under both locks. RemoveFile: true when the file was removed.
 * WriteDataToFile: first keeps the directory within its size (CheckCacheSize), then writes a new
 * file (mode 0600) and renames it over filename; true when the whole file was written, and a failed
 * write leaves the old file as it was. */
bool RemoveFile(CONFIG* pConfig, SESSION* pSession, const char* filename);
bool WriteDataToFile(CONFIG* pConfig, SESSION* pSession, const char* filename, const void* pServerBuff,
                     size_t length);
/* A new heap buffer (free()) with the whole regular file and a NUL after it, or null (missing, a
 * symbolic link, not readable, no memory, or the locks could not be had). *psize is the length, 0
 * when nothing was read; *modTime (when not null) the modification time. Every read sets the file's
 * access time to now, the stamp of the clean-up, and leaves its modification time ("written") as it
 * is; bUpdateModTime asks for that refresh and is kept for the callers. */
char* ReadDataFromFile(CONFIG* pConfig, SESSION* pSession, const char* filename, time_t* modTime,
                       size_t* psize, bool bUpdateModTime);
/* Runs under the locks of a write: the bytes the cache directory uses (every entry but "." and
 * ".."); when they plus new_file_size pass ulCacheSize * iCacheMax / 100, runs the clean-up down to
 * ulCacheSize * iCacheMin / 100 (or by new_file_size when already below that). */
uint64_t CheckCacheSize(CONFIG* pConfig, uint64_t new_file_size);
/* Removes files of the cache directory, least recently read first, class by class (documents,
 * resources, folders, logons), until bytes_to_remove are freed; new files left by a write that died
 * go first. 0; 3 when memory for the list ran out (nothing else removed). Called with both locks
 * held. */
int CleanupCache(CONFIG* pConfig, uint64_t bytes_to_remove);
/* qsort order of two CACHE_FILE_ENTRY by access time: -1 earlier, 1 later, 0 equal. */
int file_cmp(const void* p1, const void* p2);

/* ---- Session state and cache file names, document cache (kelwww_state.cpp) ---- */

struct CsvHit;

/* The file names of the cache directory, written into filename (KELWWW_PATH_SIZE bytes). Every
 * part from the request or the server is escaped (letters, digits and '.' stay; '/' and '_' become
 * %XX); a name over 255 bytes becomes the hex SHA-256 of its base plus the extension. False, with
 * nothing written, when filename is null, szServer is empty, the path does not fit, for all but the
 * resource name when szUser is empty, for the folder when szFolder is empty, and for documents
 * when docid is null. Documents, e-mail indexes and open-document images are named per user;
 * resources are shared.
 *   .srv  <server><port>_<user>            .fnm  <server><port>_<user>
 *   .fld  <server><port>_<user>_<folder>   .<ext> <server><port>_<user>_<docid>
 *   .idx  <server><port>_<user>_<docid>    .res  <server><port>_<agid>-<rid> */
bool Util_GetServerFilename(CONFIG* pConfig, SESSION* pSession, char* filename);
bool Util_GetFoldernamesFilename(CONFIG* pConfig, SESSION* pSession, char* filename);
bool Util_GetFolderFilename(CONFIG* pConfig, SESSION* pSession, char* filename);
/* ext: "doc", "asc" or "idoc" (with a document name as docid). */
bool Util_GetDocCacheFilename(CONFIG* pConfig, SESSION* pSession, const char* docid, const char* ext,
                              char* filename);
bool Util_GetEmailIdxCacheFilename(CONFIG* pConfig, SESSION* pSession, const char* docid, char* filename);
bool Util_GetResCacheFilename(CONFIG* pConfig, SESSION* pSession, unsigned long agid, unsigned long rid,
                              char* filename);

/* Document cache; nothing is written or read unless bDocCaching is set. The save keeps the document
 * data in the .doc file (.asc with bAscii) and the resource data under the hit's application group
 * and resource ids (a hit without a resource id keeps none). */
void CS_SaveCacheFiles(CONFIG* pConfig, SESSION* pSession, const char* docid, CsvHit* pCsvHit,
                       const char* pDocData, uint32_t DocDataSize, const char* pResData,
                       uint32_t ResourceDataSize);
/* Fills the compression letters of the hit, then reads the resource file (when the hit has a
 * resource id, ppRes is given and bAscii is not set) and the document file into new heap buffers
 * (free()); a size is 0 when its file is missing. True when at least one file was found. */
bool CS_RestoreCacheFiles(CONFIG* pConfig, SESSION* pSession, const char* docid, CsvServer* pCsvServer,
                          CsvHit* pCsvHit, char** ppDoc, uint32_t* pDataSize, char* pDocComp, char** ppRes,
                          uint32_t* pResSize, char* pResComp);
/* The e-mail index data of a document: saved when given; the restore is true when found. */
void CS_SaveEmailIndexes(CONFIG* pConfig, SESSION* pSession, const char* docid, const char* pIdxData,
                         uint32_t DataSize);
bool CS_RestoreEmailIndexes(CONFIG* pConfig, SESSION* pSession, const char* docid, char** ppEmailIndexes,
                            unsigned long* pulSize);
/* Removes the .srv file, then (when that worked) the .fnm file, then (when that worked and szFolder
 * is set) the .fld file; true when all that it tried were removed. Cached documents stay. */
bool CS_RemoveCacheFiles(CONFIG* pConfig, SESSION* pSession);

/* ---- Session state between requests (kelwww_state_sess.cpp) ---- */

struct CsvFolder;
struct CsvDoc;

/* RestoreState bit 1: the server session (with the password's verifier only) into the .srv file
 * and the folder list into the .fnm file; bit 2: pFolder (when given) into the .fld file. Images
 * are written at their exact length; a failure shows message 1112 and "errno: %d" (1109 when out
 * of memory) in the page and stops. True when everything asked was written. */
bool CS_SaveState(CONFIG* pConfig, SESSION* pSession, int RestoreState, struct CsvFolder* pFolder);
/* The saved session into csv.pServer and, with ppFolder, the open folder into *ppFolder. 3: no
 * session (missing or refused image, another server, port or user, timed out, wrong password, or
 * with passwd_from_URL a user not in CacheUserIDs; a handle made is logged off); 2: the session
 * but not the folder (missing, refused, or older than the .srv file); 0: all. */
int CS_RestoreState(CONFIG* pConfig, SESSION* pSession, struct CsvFolder** ppFolder, bool passwd_from_URL);
/* The open-document file (.idoc, per user): the document image and, with bLargeObject, the
 * large-object image after it. The save writes nothing when an image cannot be made; the restore
 * is true with *ppCsvDoc when the file held a document of the hit. */
bool CS_SaveCsvDocument(CONFIG* pConfig, SESSION* pSession, bool bLargeObject, const char* docname,
                        struct CsvDoc* pCsvDoc);
bool CS_RestoreCsvDocument(CONFIG* pConfig, SESSION* pSession, bool bLargeObject, const char* docname,
                           struct CsvFolder* pCsvFolder, struct CsvHit* pCsvHit, struct CsvDoc** ppCsvDoc);

/* Hit queries of the client services that the document cache asks. */
extern "C" void CsvGetApplGroupAndApplIds(CsvHit* pCsvHit, unsigned long* pApplGroupId,
                                          unsigned long* pApplId);
extern "C" void CsvGetRidForHit(CsvHit* pCsvHit, unsigned long* pRid);
extern "C" void CsvGetCompressionTypesForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pResComp,
                                             char* pDocComp);

#endif
