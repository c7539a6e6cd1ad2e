/* The server request layer's shared types: the server handle with its connection information and
 * flag words, the logged-on user's security record and the server's system record that hang on it,
 * the ZabCS result codes, the sub-system codes, the callback types through which rows and data
 * reach the callers, and the small operations on the handle's cancel mark.
 *
 * Sections: result codes; scalar types; flag words; handle records; callback types; handle
 * operations. The archive records (users, folders, documents, ...) are added in sections of their
 * own; define each as `struct Name { ... }` (or `typedef struct Name {...} Name;`) so that the
 * forward declarations used by the callback types below name the same type. */
#ifndef KELCS_H
#define KELCS_H

#include <stddef.h>
#include <stdint.h>

#include "kelcomp.h"
#include "keldate.h"
#include "keliconv.h"
#include "kelos.h"
#include "kelxdr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Result codes ======== */

/* Result of every request function of the layer (also carried on the wire as one unit). */
typedef enum ZabCS {
    ZABCS_OKAY = 0,
    ZABCS_CANCEL = 1,         /* the request was cancelled */
    ZABCS_CONNECT = 2,        /* the server could not be reached or the connection broke */
    ZABCS_CONVERTER = 3,      /* a code-page conversion failed */
    ZABCS_DLL = 4,            /* a module could not be loaded */
    ZABCS_EXISTS = 5,         /* the object exists already */
    ZABCS_FAILED = 6,         /* any other failure */
    ZABCS_IN_PROGRESS = 7,    /* the connection is busy with another request */
    ZABCS_LOGIC_ERROR = 8,    /* an internal logic error */
    ZABCS_MEMORY = 9,         /* out of memory */
    ZABCS_NOT_AVAILABLE = 10, /* known but not available now */
    ZABCS_NOT_EXIST = 11,     /* the object does not exist; inside the layer also the end of a row walk */
    ZABCS_PASSWD_CHNG = 12,   /* logged on, but the password must be changed */
    ZABCS_PERMISSIONS = 13,   /* not permitted; also a failed login */
    ZABCS_READ_ONLY = 14,     /* the store is read-only */
    ZABCS_TIMEOUT = 15,       /* the session has timed out */
    ZABCS_VERSION = 16        /* the server does not speak the requested protocol level */
} ZabCS;

/* Sub-systems of a local server that a handle can hold. */
typedef enum ZabSubSystem {
    ZABCS_SUBSYSTEM_DB = 0,  /* local database */
    ZABCS_SUBSYSTEM_SM = 1,  /* storage manager */
    ZABCS_SUBSYSTEM_MSGS = 2 /* message logger */
} ZabSubSystem;

/* ======== Scalar types ======== */

typedef int32_t ZabIdLong;         /* ids that travel as one unit */
typedef ZabIdLong ZabId;           /* user or group id */
typedef uint16_t ZabUsrAdmin;      /* administrator bits of a user */
typedef uint32_t ZabMsgLogMask;    /* which server messages are logged */
typedef uint32_t ZabSystemMask;    /* ZAB_SYSTEM_MASK_ bits */
typedef int32_t ZabMsgLogId;       /* message log id of a session */
typedef uint32_t ZabConnectFlags1; /* ZAB_FLAGS1_ bits */
typedef uint32_t ZabConnectFlags2; /* ZAB_FLAGS2_ bits */
typedef uint16_t ZabConnectType;   /* ZAB_CONNECT_TYPE_ */
typedef uint32_t ZabClientFlags;   /* ZAB_CLNT_FLAGS_ bits set by the caller */
typedef uint32_t ZabServerSupport; /* optional-feature bits the server reported */
typedef uint32_t ZabOS;            /* operating-system code of a client or server (ZAB_OS_) */

#define ZAB_OS_LUNT_MULV 6u /* clients that may log in unified (flags2 0x80) */
#define ZAB_OS_LINUX 18u    /* this system */

#define ZAB_CONNECT_TYPE_LOCAL 1u /* served in process over the local database */
#define ZAB_CONNECT_TYPE_TCPIP 2u
#define ZAB_CONNECT_TYPE_IPXSPX 4u

#define ZAB_CLNT_FLAGS_PERMISSION_CHECKS 0x1u /* check folder and application group permissions */
#define ZAB_CLNT_FLAGS_STOP_AT_2210 0x8u      /* version negotiation stops after level 2210 */

#define ZAB_SYSTEM_MASK_USERID_CASE 0x1u /* user ids keep their case */
#define ZAB_SYSTEM_MASK_PASSWD_CASE 0x2u /* passwords keep their case */

/* ======== Flag words of the connection ======== */

/* flags1 (the whole word also travels in every request prefix). */
#define ZAB_FLAGS1_DISCONNECT 0x00000001u     /* disconnect after each request */
#define ZAB_FLAGS1_TIMED_OUT 0x00000002u      /* the session timed out: requests fail with 15 */
#define ZAB_FLAGS1_CANCELLED 0x00000004u      /* mirror of the cancel mark (ZabCS_IsCancelled) */
#define ZAB_FLAGS1_SERVER_SESSION 0x00000008u /* the layer runs inside the archive server */
#define ZAB_FLAGS1_OBJECT_SERVER 0x00000010u  /* nodes named like this handle are served here */
#define ZAB_FLAGS1_DB_STARTED 0x00000020u     /* local database started by this handle */
#define ZAB_FLAGS1_SM_STARTED 0x00000040u     /* storage manager started by this handle */
#define ZAB_FLAGS1_MSGS_STARTED 0x00000080u   /* message logger started by this handle */
#define ZAB_FLAGS1_DB_HELD 0x00000100u        /* local database held: the frame leaves it */
#define ZAB_FLAGS1_MSGS_HELD 0x00000200u      /* message logger held */
#define ZAB_FLAGS1_SM_HELD 0x00000400u        /* storage manager held */
#define ZAB_FLAGS1_NO_LOGIN_MSG 0x00000800u   /* no message at a successful local login */
#define ZAB_FLAGS1_NO_LOGOFF_MSG 0x00001000u  /* no message at a local logoff */
#define ZAB_FLAGS1_TRUSTED_LOGIN 0x00002000u  /* local login without password check */
#define ZAB_FLAGS1_MSG_GUARD1 0x00004000u     /* message-logging guard bits */
#define ZAB_FLAGS1_MSG_GUARD2 0x00008000u
#define ZAB_FLAGS1_MSG_SUFFIX 0x00010000u      /* the receiver names the client in the suffix */
#define ZAB_FLAGS1_SECURITY_EXIT 0x00020000u   /* the SECURITY exit decides logins and user changes */
#define ZAB_FLAGS1_COM_DEBUG 0x00040000u       /* debug logging of the socket module */
#define ZAB_FLAGS1_NO_DATA_COMPRESS 0x00080000u /* document data is not compressed by the client */
#define ZAB_FLAGS1_LEVEL_2114 0x00100000u      /* protocol level 2114 agreed */
#define ZAB_FLAGS1_SRVR_DISCONNECT 0x00200000u /* server-process switch that travels with flags1 */
#define ZAB_FLAGS1_CANCEL_DELIVERY 0x00400000u /* a cancel is being delivered to the connection */
#define ZAB_FLAGS1_NO_NODE_SERVERS 0x01000000u /* no object-server handles for storage nodes */
#define ZAB_FLAGS1_CALLER_OWNED 0x02000000u    /* the layer never frees this handle */
#define ZAB_FLAGS1_NO_CONSOLE_COPY 0x04000000u /* accepted system-log messages skip the console */
#define ZAB_FLAGS1_PASSWD_PASSTHRU 0x08000000u /* stored password hashes pass through unchanged */
#define ZAB_FLAGS1_LEVEL_2207 0x10000000u      /* protocol level 2207 agreed */
#define ZAB_FLAGS1_UNIFIED_LOGIN 0x20000000u   /* a unified login is in progress */
#define ZAB_FLAGS1_LEVEL_2208 0x40000000u      /* protocol level 2208 agreed */
#define ZAB_FLAGS1_NO_RECORD_COMPRESS 0x80000000u /* records of requests and responses travel uncompressed */

/* flags2. */
#define ZAB_FLAGS2_LEVEL_2209 0x00000001u
#define ZAB_FLAGS2_STORE_MODE 0x00000002u /* store mode of the storage manager; routing copies it */
#define ZAB_FLAGS2_LEVEL_22014 0x00000004u
#define ZAB_FLAGS2_SESSION_8 0x00000008u     /* session bit of bulk retrieval; routing copies it */
#define ZAB_FLAGS2_KEEP_IDS 0x00000010u      /* the frame keeps the effective user and group ids */
#define ZAB_FLAGS2_STORE_OWN_ROW 0x00000020u /* a document store is loading its own index row */
#define ZAB_FLAGS2_LEVEL_2210 0x00000040u
#define ZAB_FLAGS2_UNIFIED_MULV 0x00000080u /* unified login allowed for ZAB_OS_LUNT_MULV clients */
#define ZAB_FLAGS2_LEVEL_2219 0x00000100u

/* ======== Handle records ======== */

struct ZabServer;
struct ZabDBHandle;     /* the local database's volume record */
struct ZabSMHandle;     /* the storage manager's handle */
struct ZabSMInitHandle; /* per-operation storage slots */
struct ZabXPortPri;     /* the server side's state of one connection */

/* Operating system and code page of one end. */
typedef struct ZabOSInfo {
    ZabOS os;
    uint32_t cp;
} ZabOSInfo;

/* Identity written into server messages. */
typedef struct ZabMsgInfo {
    char userid[21];
    char acct_info[61];
    ZabMsgLogId log_id; /* for a local server the process id of the session's first login */
} ZabMsgInfo;

/* The logged-on user's security record (built at login; owned by the handle). */
typedef struct ZabSecId {
    ZabId uid;
    char* ids; /* heap text of the id list used in permission filters, or null */
    ZabUsrAdmin admin;
    ZabDateType last_used;    /* time of the last request, 'C' qualifier */
    ZabDateType usr_time_out; /* the user's idle limit in seconds: negative never, 0 the system's */
} ZabSecId;

/* The server's system parameters (fetched at login). */
typedef struct ZabSystem {
    int32_t passwd_exp; /* days */
    uint16_t passwd_min_len;
    ZabDateType time_out; /* the server's idle limit in seconds; 0 or less none */
    ZabMsgLogMask syslog_mask;
    ZabMsgLogMask exitlog_mask;
    ZabSystemMask sys_mask;
} ZabSystem;

/* Volume prompt of a local server: (code, three texts, a number); nonzero answers cancel. */
typedef enum ZabLocalMessage {
    ZAB_LOCAL_MESSAGE_INCOMPLETE_VOLUME = 0,
    ZAB_LOCAL_MESSAGE_INSERT_VOLUME = 1
} ZabLocalMessage;
typedef int (*ZabLocalMessageHandle)(ZabLocalMessage code, const char* a, const char* b, const char* c,
                                     int n);

/* TCP/IP address; also the resolver's cache once ZabConnectNetwork.init is set. */
typedef struct ZabConnectTcpIp {
    uint16_t port;     /* host order; 0 the default port */
    uint16_t net_port; /* network order */
    uint32_t in_addr;  /* network order */
    int family;
} ZabConnectTcpIp;

/* IPX/SPX address. */
typedef struct ZabConnectIpxSpx {
    uint16_t port;
    uint16_t net_port;
    int family;
    uint8_t netnum[4];
    uint8_t nodenum[6];
} ZabConnectIpxSpx;

typedef union ZabConnectAddress {
    ZabConnectTcpIp tcpip;
    ZabConnectIpxSpx ipx;
} ZabConnectAddress;

/* Listener of the server side of the protocol. */
typedef struct ZabConnectNetworkServer {
    uint16_t type;
    char* dll_name;
    struct ZabXPortPri* pri_srvr; /* the listening handle */
    ZabConnectAddress u;
} ZabConnectNetworkServer;

/* Settings of a local server (connection type 1). */
typedef struct ZabConnectLocal {
    char* yb_name;                   /* instance name (heap) */
    char clnt_id[286];               /* identification of the client, shown in login messages */
    uint32_t cnt;                    /* nesting count of open requests */
    zabos_mode_t umask;              /* file-creation mask saved at the outermost start */
    zabos_uid_t uid;                 /* user the requests run as */
    zabos_gid_t gid;                 /* group the requests run as */
    struct ZabDBHandle* pri_db;      /* local database volume handle */
    struct ZabSMHandle* pri_sm;      /* storage manager */
    struct ZabSMInitHandle* pri_sm2; /* storage slots shared during bulk retrieval */
    char* yb_cfg;                    /* instance configuration as profile text (heap) */
    ZabConnectNetworkServer net;     /* server side only */
    ZabLocalMessageHandle local_msg_hndlr;
} ZabConnectLocal;

/* Settings of a remote server (connection types 2 and 4). */
typedef struct ZabConnectNetwork {
    char hostname[255];
    char* dll_name;     /* communication module name */
    int active;         /* 1 while a request runs on the connection */
    ZabXDR* pri_clnt;   /* the open connection's stream; null when none is open */
    void* cancel_mutex; /* ZabOS_CreateMutex mutex guarding the connection; may be null */
    int init;           /* the address in u is resolved */
    ZabConnectAddress u;
} ZabConnectNetwork;

/* How a server is reached. */
typedef struct ZabConnectInfo {
    char dll_name_buf[512]; /* communication module name; empty: the built-in socket module */
    ZabConnectFlags1 flags1;
    ZabConnectFlags2 flags2;
    ZabConnectType type; /* ZAB_CONNECT_TYPE_ */
    union {
        ZabConnectLocal local;
        ZabConnectNetwork net;
    } u;
} ZabConnectInfo;

/* Message-pump hook: called until it returns 0 whenever the layer asks whether it is cancelled. */
typedef int (*ZabMsgHandler)(void);
/* Message output hook: (pri_msg_cb, text); nonzero means it failed. */
typedef int (*ZabMsgFunc)(void* pri_msg_cb, const char* msg);

/* One session with one archive server. Made zero-filled by the client services (or by the layer for
 * object servers); plain data, so it may be copied or saved while no request runs on it. */
typedef struct ZabServer {
    char name[255];          /* the server's name as the caller knows it */
    char instance_name[255]; /* the instance the name maps to */
    ZabConnectInfo con_info;
    ZabClientFlags clnt_flags;
    ZabOSInfo os_clnt; /* client operating system and code page */
    ZabOSInfo os_srvr; /* server's; its cp is the code page of user ids and passwords */
    ZabMsgInfo msg_info;
    ZabMsgHandler msg_hndlr;    /* may be null */
    ZabSystem* system;          /* fetched at login; null before */
    ZabSecId* sec_id;           /* null before login and after logoff */
    struct ZabServer* lib_srvr; /* object-server handle: the library server it serves */
    struct ZabServer* cur_srvr; /* object server the running request was routed to, or null */
    void* pri_cb;               /* the caller's context, first argument of every callback */
    ZabMsgFunc msg_func;
    void* pri_msg_cb;
    char failed_srvr_name[255]; /* server the running or last request went to */
    char srvr_msg[1025];        /* the server's own text from the last response */
    ZabServerSupport support;
    char srvr_id[64]; /* opaque server identification */
    ZabIconvStartupHandle iconv_startup_hndl;
    /* The cancel mark, raised from any thread: read and written only through ZabCS_CancelRaise,
     * ZabCS_IsCancelled and ZabCS_CancelClear, which mirror it into ZAB_FLAGS1_CANCELLED on the
     * request's thread. */
    int cancel_mark;
} ZabServer;

/* ======== Callback types ======== */

/* Row records, defined in their own sections. */
struct ZabUser;
struct ZabGroup;
struct ZabUsrGrpId;
struct ZabFolder;
struct ZabIdFolder;
struct ZabApplGroup;
struct ZabIdApplGroup;
struct ZabIdAppl;
struct ZabStorageSet;
struct ZabResHandle;
struct ZabAnn;
struct ZabNamedQuery;
struct ZabSegment;
struct ZabPrinter;
struct ZabPrinterOptions;
struct ZabDoc;

/* Results of a row callback: the callee keeps the row (and later frees it with the record's free
 * function), or the layer releases it. */
#define ZABCS_ROW_KEPT 0
#define ZABCS_ROW_RELEASE 1

/* One call per row, each row a new heap record; (pri_cb, row) -> ZABCS_ROW_KEPT or nonzero. */
typedef int (*ZabUserQueryFunc)(void* pri_cb, struct ZabUser* row);
typedef int (*ZabGroupQueryFunc)(void* pri_cb, struct ZabGroup* row);
typedef int (*ZabUserGroupIdQueryFunc)(void* pri_cb, struct ZabUsrGrpId* row);
typedef int (*ZabFolderQueryFunc)(void* pri_cb, struct ZabFolder* row);
typedef int (*ZabFolderIdQueryFunc)(void* pri_cb, struct ZabIdFolder* row);
typedef int (*ZabApplGroupQueryFunc)(void* pri_cb, struct ZabApplGroup* row);
typedef int (*ZabApplGroupIdQueryFunc)(void* pri_cb, struct ZabIdApplGroup* row);
typedef int (*ZabApplIdQueryFunc)(void* pri_cb, struct ZabIdAppl* row);
typedef int (*ZabStorageSetQueryFunc)(void* pri_cb, struct ZabStorageSet* row);
typedef int (*ZabResHandleQueryFunc)(void* pri_cb, struct ZabResHandle* row);
typedef int (*ZabAnnQueryFunc)(void* pri_cb, struct ZabAnn* row);
typedef int (*ZabNamedQueryQueryFunc)(void* pri_cb, struct ZabNamedQuery* row);
typedef int (*ZabSegmentQueryFunc)(void* pri_cb, struct ZabSegment* row);
typedef int (*ZabPrinterQueryFunc)(void* pri_cb, struct ZabPrinter* row);
typedef int (*ZabPrinterOptionsQueryFunc)(void* pri_cb, struct ZabPrinterOptions* row);
/* As above; the document is a one-block record carrying the caller's extra bytes. */
typedef int (*ZabDocQueryFunc)(void* pri_cb, struct ZabDoc* doc);
/* One call per printer id; nothing to release. */
typedef void (*ZabPrinterIdQueryFunc)(void* pri_cb, ZabId pid);

/* One call per buffer of retrieved data: 0 the callee takes the heap buffer (and frees it); nonzero
 * the buffer stays the layer's and is reused. */
typedef int (*ZabDataRetrieveFunc)(void* pri_cb, char* buf, uint32_t len);

/* Asked again and again for the next chunk to store (length 0 ends the data); the result says who
 * owns the chunk. */
#define ZABCS_STORE_COPY 0  /* the layer copies it */
#define ZABCS_STORE_TAKE 1  /* the layer takes the heap block over and frees it */
#define ZABCS_STORE_LENT -1 /* lent until the next call */
typedef int (*ZabDataStoreFunc)(void* pri_cb, char** buf, uint32_t* len);

/* Asked once per new object-server host: (pri_cb, host name, connection info of the new handle). */
typedef struct ZabServer* (*ZabSSetServerFunc)(void* pri_cb, const char* hostname, ZabConnectInfo* con_info);
/* Text-search result per document. */
typedef void (*ZabDocSearchFoundFunc)(void* pri_cb, uint32_t doc_id, int found);

/* ======== Handle operations ======== */

/* Raises the cancel mark; safe from any thread. 1 when it was not raised before, else 0. */
int ZabCS_CancelRaise(ZabServer* srvr);
/* Runs msg_hndlr (when set) until it returns 0, then reads the cancel mark: 1 raised, 0 not.
 * Mirrors the mark into ZAB_FLAGS1_CANCELLED. Called on the request's thread. */
int ZabCS_IsCancelled(ZabServer* srvr);
/* Lowers the cancel mark and its flags1 mirror, unless a local request is still open on the handle
 * (type local with cnt above 0). Called on the request's thread. */
void ZabCS_CancelClear(ZabServer* srvr);
/* The ZabCS code for a compression result: okay 0, memory 9, anything else 6. */
ZabCS ZabCS_ConvertCompRC(ZabCompRC comp_rc);

/* ======== Request frame ======== */

struct ZabAppl;
struct ZabLoad;

/* Asks the request running on srvr (and on the object server it was routed to) to stop: raises the
 * cancel mark and interrupts the remote exchange or raises the local database's cancel flag. Safe
 * from any thread. */
void ZabCS_Cancel(ZabServer* srvr);
/* The idle check alone: 15 when the session has timed out, 1 when cancelled, else 0 (the last-use
 * time refreshed). */
ZabCS ZabCS_ServerTimeout(ZabServer* srvr);
/* Starts one sub-system of a local server and holds it across requests, or releases a held one
 * (stopped then by the end of the outermost request). 0; 6 to release one that is not started;
 * or the failing start's code. */
ZabCS ZabCS_InitSubSystem(ZabServer* srvr, ZabSubSystem sub_system);
ZabCS ZabCS_TermSubSystem(ZabServer* srvr, ZabSubSystem sub_system);
/* The local server's database code page into *cp (0); 6 for a remote server (*cp untouched). */
ZabCS ZabCS_ServerCodePage(ZabServer* srvr, unsigned long* cp);

/* Release a heap record handed out by the layer with every member it owns; null is accepted. */
void ZabCS_UserFree(struct ZabUser* user);
void ZabCS_GroupFree(struct ZabGroup* group);
void ZabCS_UserGroupIdFree(struct ZabUsrGrpId* id);
void ZabCS_FolderFree(struct ZabFolder* folder);
void ZabCS_FolderIdFree(struct ZabIdFolder* id);
void ZabCS_ApplGroupFree(struct ZabApplGroup* appl_grp);
void ZabCS_ApplGroupIdFree(struct ZabIdApplGroup* id);
void ZabCS_ApplFree(struct ZabAppl* appl);
void ZabCS_ApplIdFree(struct ZabIdAppl* id);
void ZabCS_AnnFree(struct ZabAnn* ann);
void ZabCS_NamedQueryFree(struct ZabNamedQuery* named_q);
void ZabCS_SegmentFree(struct ZabSegment* seg);
void ZabCS_PrinterFree(struct ZabPrinter* prt);
void ZabCS_PrinterOptionsFree(struct ZabPrinterOptions* opts);
void ZabCS_SystemFree(ZabSystem* system);
void ZabCS_LoadFree(struct ZabLoad* load);

/* ======== Users, groups and owner rows ========
 * User ids run from 1 to 80000, group ids from 80001; 0 is the public id. passwd_rc receives a
 * ZabPasswdRC (0 okay, 1 too short, 2 refused by the security exit). Locally every change is judged
 * on the stored records; a refused right gives 13 and changes nothing. */

/* The lowest user (group) id no user (group) holds. */
ZabCS ZabCS_UserGetId(ZabServer* srvr, ZabId* id);
ZabCS ZabCS_GroupGetId(ZabServer* srvr, ZabId* id);
/* Adds user (its uid from ZabCS_UserGetId, passwd the plain password, cleared afterwards) with the
 * administrator bits the caller may give; the caller owns the new user. */
ZabCS ZabCS_UserAdd(ZabServer* srvr, struct ZabUser* user, int* passwd_rc);
/* Removes the user with its permission rows, owner rows and memberships. */
ZabCS ZabCS_UserDelete(ZabServer* srvr, struct ZabUser* user);
/* Changes user; passwd is the new password or null, user->passwd the current one where it must be
 * proven (a user's own change, or a system administrator's password changed by someone else). */
ZabCS ZabCS_UserUpdate(ZabServer* srvr, struct ZabUser* user, const char* passwd, int* passwd_rc);
/* One row per user the caller may see: usr names one user (its id, or its userid in single
 * quotes), grp the members of a group; agid and fid (nonzero) keep users with a row of their own
 * there. Passwords are blank unless an administrator asked for stored hashes. */
ZabCS ZabCS_UserQuery(ZabServer* srvr, const char* usr, const char* grp, ZabIdLong agid, ZabIdLong fid,
                      ZabUserQueryFunc func);
ZabCS ZabCS_GroupAdd(ZabServer* srvr, struct ZabGroup* group);
ZabCS ZabCS_GroupDelete(ZabServer* srvr, struct ZabGroup* group);
/* prev_owner_id travels to a remote server; locally the stored owner counts. */
ZabCS ZabCS_GroupUpdate(ZabServer* srvr, struct ZabGroup* group, ZabId prev_owner_id);
ZabCS ZabCS_GroupQuery(ZabServer* srvr, const char* usr, const char* grp, ZabIdLong agid, ZabIdLong fid,
                       ZabGroupQueryFunc func);
ZabCS ZabCS_GroupAddUser(ZabServer* srvr, struct ZabGroup* group, struct ZabUser* user);
ZabCS ZabCS_GroupDeleteUser(ZabServer* srvr, struct ZabGroup* group, struct ZabUser* user);
/* Owner rows (user or group administrators): the owner is owner_user when given, else owner_group.
 * A delete with only one side given removes every row of that side; 11 when nothing matched. */
ZabCS ZabCS_UserGroupIdAdd(ZabServer* srvr, struct ZabUser* user, struct ZabUser* owner_user,
                           struct ZabGroup* owner_group, uint32_t perms);
ZabCS ZabCS_UserGroupIdDelete(ZabServer* srvr, struct ZabUser* user, struct ZabUser* owner_user,
                              struct ZabGroup* owner_group);
ZabCS ZabCS_UserGroupIdUpdate(ZabServer* srvr, struct ZabUser* user, struct ZabUser* owner_user,
                              struct ZabGroup* owner_group, uint32_t perms);
ZabCS ZabCS_UserGroupIdQuery(ZabServer* srvr, ZabId id, ZabUserGroupIdQueryFunc func);

/* ======== Printers and printer options ========
 * Printers and printer ids need a system administrator (else 13). The id of a printer-id request
 * is user's uid when given, else group's gid. */

/* Adds prt under a new printer id, written into prt->pid. */
ZabCS ZabCS_PrinterAdd(ZabServer* srvr, struct ZabPrinter* prt);
/* Removes the printer, then its ids, and its use as default printer of users and applications. */
ZabCS ZabCS_PrinterDelete(ZabServer* srvr, struct ZabPrinter* prt);
ZabCS ZabCS_PrinterUpdate(ZabServer* srvr, struct ZabPrinter* prt);
/* Every printer for a system administrator, else those one of the caller's ids may use. */
ZabCS ZabCS_PrinterQuery(ZabServer* srvr, ZabPrinterQueryFunc func);
ZabCS ZabCS_PrinterIdAdd(ZabServer* srvr, struct ZabPrinter* prt, struct ZabUser* user, struct ZabGroup* group);
ZabCS ZabCS_PrinterIdDelete(ZabServer* srvr, struct ZabPrinter* prt, struct ZabUser* user,
                            struct ZabGroup* group);
/* The ids that may use prt and that the caller may see. */
ZabCS ZabCS_PrinterIdQuery(ZabServer* srvr, struct ZabPrinter* prt, ZabPrinterIdQueryFunc func);
ZabCS ZabCS_PrinterOptionsAdd(ZabServer* srvr, struct ZabPrinterOptions* opts);
ZabCS ZabCS_PrinterOptionsDelete(ZabServer* srvr, struct ZabPrinterOptions* opts);
ZabCS ZabCS_PrinterOptionsUpdate(ZabServer* srvr, struct ZabPrinterOptions* opts);
/* Every set for a system administrator, else the public ones and those of the caller's ids. */
ZabCS ZabCS_PrinterOptionsQuery(ZabServer* srvr, ZabPrinterOptionsQueryFunc func);
/* Server print: the documents that doc_prt_func hands out (a null document ends; null group and
 * application repeat the previous ones) go to printer prt with the option text and notes (each may
 * be null). A local server prints them itself (kelcsbulk.h, ZabCSSM_DocBulkPrint). */
ZabCS ZabCS_DocBulkPrint(ZabServer* srvr, struct ZabPrinter* prt, const char* options, const char* notes,
                         int (*doc_prt_func)(void* pri_cb, struct ZabApplGroup** appl_grp, struct ZabAppl** appl,
                                             struct ZabDoc** doc));

/* ======== Session: login, logoff, disconnect; system parameters and counters ======== */

/* Logs on with userid and passwd (null counts as empty; at most 20 bytes each). user (may be null)
 * receives the user's definition with its password wiped. 0; 12 logged on, but the password must
 * be changed; 13 refused; 16 no protocol level fits; or the failure's code. A second login on a
 * handle releases what the first one left on it. */
ZabCS ZabCS_ServerLogin(ZabServer* srvr, const char* userid, const char* passwd, struct ZabUser* user);
/* Logs on as the operating-system user of this process (fails here: no security mechanism). */
ZabCS ZabCS_ServerUnifiedLogin(ZabServer* srvr, struct ZabUser* user);
/* Refreshes the server's optional-feature bits in support (0 when they cannot be asked for). */
ZabCS ZabCS_ServerSupport(ZabServer* srvr);
/* Ends the session: the security record goes, and the system record too unless the handle is a
 * server-side session; the connection is closed. Runs also on a timed-out session. */
ZabCS ZabCS_ServerLogoff(ZabServer* srvr);
/* Drops the connection but keeps the session's records, so that a later process can go on. */
ZabCS ZabCS_ServerDisconnect(ZabServer* srvr);
/* The server's system parameters, a new record for *system (ZabCS_SystemFree); null on failure. */
ZabCS ZabCS_SystemGetInfo(ZabServer* srvr, ZabSystem** system);
/* Writes the system parameters (system administrators only: else 13); on success the session's
 * own system record takes the new values at once. */
ZabCS ZabCS_SystemUpdate(ZabServer* srvr, ZabSystem* system);
/* The next value of the server's CD id counter (a ZabCDid). */
ZabCS ZabCS_GetCDId(ZabServer* srvr, ZabIdLong* id);
/* The next load name of application group agid (a ZabAgid) into load_id, a buffer of at least 12
 * bytes. */
ZabCS ZabCS_GetLoadId(ZabServer* srvr, ZabIdLong agid, char* load_id);

/* ======== Administration: applications, storage, folders and application groups ========
 * Ids are those of kelcsrec.h (ZabAgid, ZabAid, ZabFid, ZabSid, ZabId: all ZabIdLong). Locally a
 * change needs administrator bits 0x0014 or owner rights (the caller's stored row on the folder or
 * group has 0x0006); each names its own further rule. A refused test is 13 and changes nothing; a
 * successful change writes its system-log message. An add whose second step fails takes the new
 * object back and returns that failure. */

struct ZabStorageNode;
struct ZabFolAgFld;

/* A new application of group agid: its aid is set in appl; its public row is appl->id_info. */
ZabCS ZabCS_ApplAdd(ZabServer* srvr, ZabIdLong agid, struct ZabAppl* appl);
/* Deletes application aid with the rows of every id. */
ZabCS ZabCS_ApplDelete(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid);
/* Rewrites an application and its public row from appl->id_info. */
ZabCS ZabCS_ApplUpdate(ZabServer* srvr, ZabIdLong agid, struct ZabAppl* appl);
/* The row (private view) of id on an application; also allowed, for the caller's own user id, to a
 * user whose row on the group has 0x0008. */
ZabCS ZabCS_ApplIdAdd(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid, struct ZabIdAppl* id_info, ZabIdLong id);
ZabCS ZabCS_ApplIdDelete(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid, ZabIdLong id);
ZabCS ZabCS_ApplIdUpdate(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid, struct ZabIdAppl* id_info, ZabIdLong id);
/* One row per id of the application whose rows the caller may see. */
ZabCS ZabCS_ApplIdQuery(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid, ZabApplIdQueryFunc func);
/* The view id has of its own into a new record (ZabCS_ApplIdFree); 11 when it has none. Needs no
 * rights for the caller's own user id. */
ZabCS ZabCS_ApplIdGetInfo(ZabServer* srvr, ZabIdLong agid, ZabIdLong aid, ZabIdLong id, struct ZabIdAppl** id_info);

/* Storage nodes of set sid and storage sets (administrators 0x0014 only): the adds set the new nid
 * or sid in the record; a set's delete removes its nodes first. */
ZabCS ZabCS_StorageNodeAdd(ZabServer* srvr, struct ZabStorageNode* snode, ZabIdLong sid);
ZabCS ZabCS_StorageNodeDelete(ZabServer* srvr, struct ZabStorageNode* snode, ZabIdLong sid);
ZabCS ZabCS_StorageNodeUpdate(ZabServer* srvr, struct ZabStorageNode* snode, ZabIdLong sid);
ZabCS ZabCS_StorageSetAdd(ZabServer* srvr, struct ZabStorageSet* sset);
ZabCS ZabCS_StorageSetDelete(ZabServer* srvr, struct ZabStorageSet* sset);
ZabCS ZabCS_StorageSetUpdate(ZabServer* srvr, struct ZabStorageSet* sset);
/* One row per storage set with its nodes; a row not kept is released as a storage set. */
ZabCS ZabCS_StorageSetQuery(ZabServer* srvr, ZabStorageSetQueryFunc func);

/* A new folder (administrators 0x0016): its fid is set in folder; the public row is the record's
 * id_info with 0x0010 added, the creator gets a row of its own; the record keeps its id_perms. */
ZabCS ZabCS_FolderAdd(ZabServer* srvr, struct ZabFolder* folder);
/* Deletes a folder with its rows, field settings, group links and named queries. */
ZabCS ZabCS_FolderDelete(ZabServer* srvr, ZabIdLong fid);
/* Rewrites a folder and its public row and field settings. */
ZabCS ZabCS_FolderUpdate(ZabServer* srvr, struct ZabFolder* folder);
/* Links group agid (or, aid nonzero, its application aid: no field map then) into folder fid. */
ZabCS ZabCS_FolderApplGroupAdd(ZabServer* srvr, ZabIdLong fid, ZabIdLong agid, ZabIdLong aid, uint16_t fld_num,
                               struct ZabFolAgFld* flds);
ZabCS ZabCS_FolderApplGroupDelete(ZabServer* srvr, ZabIdLong fid, ZabIdLong agid, ZabIdLong aid);
ZabCS ZabCS_FolderApplGroupUpdate(ZabServer* srvr, ZabIdLong fid, ZabIdLong agid, uint16_t fld_num,
                                  struct ZabFolAgFld* flds);
/* The row of id on folder->fid from folder->id_info (with 0x0010 also its own field settings). A
 * user whose row has 0x0008 may rewrite the field settings of its own row, its bits unchanged. */
ZabCS ZabCS_FolderIdAdd(ZabServer* srvr, struct ZabFolder* folder, ZabIdLong id);
ZabCS ZabCS_FolderIdDelete(ZabServer* srvr, ZabIdLong fid, ZabIdLong id);
ZabCS ZabCS_FolderIdUpdate(ZabServer* srvr, struct ZabFolder* folder, ZabIdLong id);
/* One row per id of the folder whose rows the caller may see. */
ZabCS ZabCS_FolderIdQuery(ZabServer* srvr, ZabIdLong fid, ZabFolderIdQueryFunc func);

/* A new application group (administrators 0x0015) on storage set sid: agid, agid_name and sid are
 * set in the record; public row from its id_info, and a creator's row. */
ZabCS ZabCS_ApplGroupAdd(ZabServer* srvr, struct ZabApplGroup* appl_grp, ZabIdLong sid);
/* Deletes a group as stored: its objects in storage, segment tables, loads, resources, notes,
 * folder links, rows and applications. */
ZabCS ZabCS_ApplGroupDelete(ZabServer* srvr, struct ZabApplGroup* appl_grp);
/* Rewrites a group (a sid of 0 in the record takes sid) and its public row. */
ZabCS ZabCS_ApplGroupUpdate(ZabServer* srvr, struct ZabApplGroup* appl_grp, ZabIdLong sid);
ZabCS ZabCS_ApplGroupIdAdd(ZabServer* srvr, ZabIdLong agid, struct ZabIdApplGroup* id_info, ZabIdLong id);
ZabCS ZabCS_ApplGroupIdDelete(ZabServer* srvr, ZabIdLong agid, ZabIdLong id);
ZabCS ZabCS_ApplGroupIdUpdate(ZabServer* srvr, ZabIdLong agid, struct ZabIdApplGroup* id_info, ZabIdLong id);
/* One row per id of the group whose rows the caller may see. */
ZabCS ZabCS_ApplGroupIdQuery(ZabServer* srvr, ZabIdLong agid, ZabApplGroupIdQueryFunc func);
/* The row of exactly id into a new record (ZabCS_ApplGroupIdFree); 11 none. Needs no rights for
 * the caller's own user id. */
ZabCS ZabCS_ApplGroupIdGetInfo(ZabServer* srvr, ZabIdLong agid, ZabIdLong id, struct ZabIdApplGroup** id_info);

/* ======== Storage sets and object-server routing ========
 * Node status bits: 0x01 local (served here, no object server), 0x02 takes new objects, 0x04
 * primary, 0x08 serves retrieval, 0x10 cache only. Location masks (ZabSMMask): 0x01 cache, 0x02
 * the primary's archive, 0x04 the secondary's, 0x10 the external cache. Node ids are ZabNid
 * (int16_t), the set id a ZabSid, the masks one byte. */

struct ZabStorageNode;
struct ZabLoad;

/* Reads storage set sid into a new record for *sset (null on failure) and gives each non-local
 * node an object-server handle, one per host name compared without case; func (may be null) may
 * supply its own handle for a host, which the layer then never frees. Node passwords are blank
 * unless the caller is an administrator. Release with ZabCS_StorageSetFree. */
ZabCS ZabCS_StorageSetGetInfo(ZabServer* srvr, ZabIdLong sid, ZabSSetServerFunc func,
                              struct ZabStorageSet** sset);
/* Releases a storage set: each object-server handle made for its nodes once (never a caller's),
 * then the set. Null is accepted. */
void ZabCS_StorageSetFree(struct ZabStorageSet* sset);
/* Chooses the nodes of a request: for storing (store nonzero) by the set's load type, else the
 * node pri_nid (0: the first default primary) and the secondary sec_nid (0: the first default
 * secondary; negative: the primary's own). 0; 11 for a node id that names no node; 6 for an
 * unknown load type. Outputs may be null (none). */
ZabCS ZabCS_StorageSetGetNodes(struct ZabStorageSet* sset, int16_t pri_nid, int16_t sec_nid, int store,
                               struct ZabStorageNode** snode_pri, struct ZabStorageNode** snode_sec);
/* Routes from an object server back to its library server, which it returns (the handle itself
 * when it serves none). */
ZabServer* ZabCS_GetLibraryServer(ZabServer* srvr);
/* Stores object name on the chosen nodes where sm_mask asks (twice when primary and secondary have
 * different object servers); bytes_stored (may be null) the bytes written. */
ZabCS ZabCS_SMStore(ZabServer* srvr, struct ZabApplGroup* appl_grp, struct ZabStorageSet* sset,
                    int16_t pri_nid, int16_t sec_nid, uint8_t sm_mask, const char* name, uint8_t comp_type,
                    uint8_t new_comp_type, ZabDateType exp_date, uint32_t* bytes_stored,
                    ZabDataStoreFunc func);
/* Streams the bytes [off, off + len) of object name from where sm_mask says to func. */
ZabCS ZabCS_SMRetrieve(ZabServer* srvr, struct ZabApplGroup* appl_grp, struct ZabStorageSet* sset,
                       uint8_t sm_mask, int16_t pri_nid, int16_t sec_nid, const char* name, uint32_t off,
                       uint32_t len, ZabDataRetrieveFunc func);
/* Deletes the stored objects of load from the cache, its primary and its secondary node. */
ZabCS ZabCS_SMUnLoad(ZabServer* srvr, struct ZabApplGroup* appl_grp, struct ZabStorageSet* sset,
                     struct ZabLoad* load);
/* Where object name lies (*loc) and, when info is not null, a new heap text with its location key
 * or null (the caller frees it). */
ZabCS ZabCS_SMQuery(ZabServer* srvr, struct ZabApplGroup* appl_grp, struct ZabStorageSet* sset,
                    uint8_t sm_mask, int16_t pri_nid, int16_t sec_nid, struct ZabDoc* doc, const char* name,
                    uint32_t off, uint32_t len, uint8_t* loc, char** info);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCS_H */
