/* Client services: the scalar types of the interface, the start-up record, the result record that
 * every operation which can fail returns (a return code and a message with its substitutions), the
 * message ids of those results and the activity numbers that choose the message of a general
 * failure. Declarations only; the gateway maps each message id to a message of its own. */
#ifndef KELCSV_H
#define KELCSV_H

#include <stdint.h>
#include <stdio.h>

#include "kelcs.h"
#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Scalar types ======== */

typedef unsigned char CsvBool; /* 1 true, 0 false */
typedef int32_t CsvNum;
typedef int64_t CsvDateType;      /* a date value; its qualifier says how it is read */
typedef unsigned char CsvGuiType; /* kind of caller ('C' the gateway) */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ======== Start-up ======== */

/* Filled by the caller and read once by the start-up of the client services. */
typedef struct CsvInitInfo {
    CsvGuiType GuiType; /* 'A' gives new sessions client flags 8, any other value 1 */
    CsvBool SupportFolders;
    CsvBool SupportNamedQueries;
    CsvBool SupportNotes;
    CsvBool SupportLogicalViews;
    CsvBool SupportHitlistSortDuringSearch;
    CsvBool SupportSecondaryLogInsts; /* not read */
    CsvBool SupportHitListLocation;
    uint32_t Codepage; /* the caller's code page */
    char FullMonthName[12][21];
    char AbrvMonthName[12][21];
    char FullDayName[7][21];
    char AbrvDayName[7][21];
    char AmName[5];
    char PmName[5];
    char TimezoneInfo[31]; /* letters, signed hours, letters: EST5EDT */
    char DefaultDateFormat[61];
    char DefaultTimeFormat[61];
    char DefaultDateTimeFormat[61];
    char NotesDateTimeFormat[61];
    char CharForDecimalPoint;
    char CharForThouSep;
    char CharForToday[3]; /* the date shorthand words: one character (or one double-byte one) */
    char CharForDays[3];
    char CharForMonths[3];
    char CharForYears[3];
    char CharForLatest[3];
    char* pLocaleData;                         /* locale directory for a converter started here */
    ZabIconvStartupHandle pIconvStartupHandle; /* the caller's converter start-up handle, or null */
    char* pInstallBinPath;                     /* directory of the installation's programs, or null */
} CsvInitInfo;

/* ======== Results ======== */

/* Return code of an operation. */
typedef enum CsvRC {
    CSV_RC_OKAY = 0,
    CSV_RC_OKAY_WITH_MESSAGE = 1,
    CSV_RC_CANCEL = 2,
    CSV_RC_PASSWORD_CHANGE = 3, /* logged on; the password must be changed */
    CSV_RC_DOC_UNAVAILABLE = 4,
    CSV_RC_INVALID_SEARCH = 5,
    CSV_RC_NO_PERMISSION = 6,
    CSV_RC_TIMEOUT = 7,
    CSV_RC_DATA_CONVERSION_ERROR = 8,
    CSV_RC_MISC_ERROR = 9
} CsvRC;

/* How the value of a substitution is read and shown. */
typedef enum CsvDataType {
    CSV_STRING = 0,       /* pData points at a NUL-terminated text */
    CSV_CHAR = 1,         /* pData points at one character */
    CSV_INT = 2,          /* pData points at an int */
    CSV_UINT = 3,         /* unsigned int */
    CSV_SHORT = 4,        /* 16-bit signed */
    CSV_USHORT = 5,       /* 16-bit unsigned */
    CSV_LONG = 6,         /* long */
    CSV_ULONG = 7,        /* unsigned long */
    CSV_DOUBLE = 8,       /* double, shown with the message's decimal places */
    CSV_CONSTANT = 9,     /* the value of pData itself, not what it points at */
    CSV_RESOURCE_ID = 10, /* pData itself is a message-table row whose text is shown */
    CSV_BIGINT = 11       /* 64-bit signed */
} CsvDataType;

/* The message of a result. */
typedef enum CsvMsgID {
    CSV_MSG_NO_MESSAGE = 0,
    CSV_MSG_NOT_ENOUGH_MEMORY = 1,
    CSV_MSG_INCOMPAT_CLIENT_SERVER = 2,
    CSV_MSG_SERVER_CANNOT_INIT = 3,
    CSV_MSG_SERVER_CANNOT_CONNECT = 4,
    CSV_MSG_SERVER_DLL_NOT_FOUND = 5,
    CSV_MSG_SERVER_TIMEOUT = 6,
    CSV_MSG_SERVER_DATA_CHANGED = 7,
    CSV_MSG_SERVER_FAILED_LOGON = 8,
    CSV_MSG_SERVER_FAILED_SEARCH = 9,
    CSV_MSG_SERVER_FAILED_FOLDER = 10,
    CSV_MSG_SERVER_FAILED_NQ_RET = 11,
    CSV_MSG_SERVER_FAILED_NQ_UPD = 12,
    CSV_MSG_SERVER_FAILED_DOC_RET = 13,
    CSV_MSG_SERVER_FAILED_DOC_UPD = 14,
    CSV_MSG_SERVER_FAILED_DOC_STO = 15,
    CSV_MSG_SERVER_FAILED_DOC_DEL = 16,
    CSV_MSG_SERVER_FAILED_RES_RET = 17,
    CSV_MSG_SERVER_FAILED_STOSET = 18,
    CSV_MSG_SERVER_FAILED_STOSET_ADD = 19,
    CSV_MSG_SERVER_FAILED_STOSET_NODEADD = 20,
    CSV_MSG_SERVER_FAILED_USER = 21,
    CSV_MSG_SERVER_FAILED_NOTE_RET = 22,
    CSV_MSG_SERVER_FAILED_NOTE_STO = 23,
    CSV_MSG_SERVER_FAILED_NOTE_DEL = 24,
    CSV_MSG_SERVER_FAILED_APPL = 25,
    CSV_MSG_SERVER_FAILED_QPRT = 26,
    CSV_MSG_SERVER_FAILED_PRT = 27,
    CSV_MSG_INVALID_USER_OR_PASS = 28,
    CSV_MSG_PASSWORD_TOO_SHORT = 29,
    CSV_MSG_PASSWORD_EXIT_ERROR = 30,
    CSV_MSG_NEW_PASSWORD_MISMATCH = 31,
    CSV_MSG_INCORRECT_OLD_PASSWORD = 32,
    CSV_MSG_OPERATION_IN_PROGRESS = 33,
    CSV_MSG_DATA_CONVERSION_ERROR = 34,
    CSV_MSG_NO_PERMISSION = 35,
    CSV_MSG_READ_ONLY = 36,
    CSV_MSG_NO_APPL_GROUPS = 37,
    CSV_MSG_NO_VALUES_SPECIFIED = 38,
    CSV_MSG_VALUE_NOT_SPECIFIED = 39,
    CSV_MSG_TOO_MANY_VALUE_CHARS = 40,
    CSV_MSG_ONLY_ONE_VALUE_GIVEN = 41,
    CSV_MSG_INVALID_INTEGER = 42,
    CSV_MSG_INVALID_DECIMAL = 43,
    CSV_MSG_INVALID_DATE = 44,
    CSV_MSG_INVALID_RANGE = 45,
    CSV_MSG_INCOMPATIBLE_VALUES = 46,
    CSV_MSG_LATEST_CANNOT_BE_USED = 47,
    CSV_MSG_TOO_MANY_HITS = 48,
    CSV_MSG_DOC_UNAVAILABLE = 49,
    CSV_MSG_MISC_UNAVAILABLE = 50,
    CSV_MSG_DEF_LOGVIEW_DELETED = 51,
    CSV_MSG_TOO_MANY_LOGVIEWS = 52,
    CSV_MSG_CDROM_VERSION = 53,
    CSV_MSG_CDROM_PROC_ADDRESS = 54,
    CSV_MSG_CDROM_FOLDER_EXISTS = 55,
    CSV_MSG_CDROM_STAGING_DRIVE = 56,
    CSV_MSG_CDROM_CLEAN = 57,
    CSV_MSG_CDROM_SETUP = 58,
    CSV_MSG_CDROM_DATA = 59,
    CSV_MSG_CDROM_RESOURCE = 60,
    CSV_MSG_CDROM_INDEX_OPEN = 61,
    CSV_MSG_CDROM_INDEX_VERSION = 62,
    CSV_MSG_CDROM_INDEX_UPDATE = 63,
    CSV_MSG_CDROM_UNKNOWN_FIELD = 64,
    CSV_MSG_CDROM_ANNOTATION = 65,
    CSV_MSG_CDROM_KEL_LAYOUT = 66,
    CSV_MSG_CDROM_FLD_LAYOUT = 67,
    CSV_MSG_CDROM_SOFTWARE = 68,
    CSV_MSG_CDROM_VOLUME = 69,
    CSV_MSG_CDROM_MANIFEST_OPEN = 70,
    CSV_MSG_CDROM_ORIGINAL_OPEN = 71,
    CSV_MSG_CDROM_DESTINATION_OPEN = 72,
    CSV_MSG_CDROM_FILE_COPY_READ = 73,
    CSV_MSG_CDROM_INVALID_FOLDER = 74,
    CSV_MSG_EXT_SERVER_ERROR = 75,
    CSV_MSG_EXT_SERVER_RC_ERROR = 76,
    CSV_MSG_INVALID_FOLDER_NAME = 77,
    CSV_MSG_INVALID_OPERATOR = 78,
    CSV_MSG_INVALID_CHOICE = 79,
    CSV_MSG_INVALID_SEGMENT_NUM = 80,
    CSV_MSG_INVALID_CDROM_FOLDER = 81,
    CSV_MSG_INVALID_LOGVIEW_OPR = 82,
    CSV_MSG_INVALID_NQ_OPERATION = 83,
    CSV_MSG_INVALID_PRTOPT = 84,
    CSV_MSG_SERVER_FAILED_GROUP = 85,
    CSV_MSG_SERVER_FAILED_PRINTER = 86,
    CSV_MSG_SERVER_FAILED_APPLGROUP = 87,
    CSV_MSG_SERVER_FAILED_STOSET_DELETE = 88,
    CSV_MSG_SERVER_FAILED_STOSET_UPDATE = 89,
    CSV_MSG_SERVER_FAILED_STOSET_NODEDELETE = 90,
    CSV_MSG_SERVER_FAILED_STOSET_NODEUPDATE = 91,
    CSV_MSG_APPLGRPS_EXISTS_IN_SET = 92
} CsvMsgID;

/* Number of message ids (0 to CSV_MSG_COUNT - 1). */
#define CSV_MSG_COUNT 93

/* One substitution of a message, in insert order. */
typedef struct CsvMsgData {
    void* pData; /* the value, read by Type */
    CsvDataType Type;
} CsvMsgData;

/* The message of a result. pMsgData and pOverrideText point into the session record and stay valid
 * until the next operation on that session or its logoff. */
typedef struct CsvMsg {
    CsvMsgID ID;
    CsvMsgData* pMsgData; /* the first of the session's five substitutions */
    int32_t NumDecPoints; /* decimal places of numeric substitutions */
    char* pOverrideText;  /* the server's own text, shown instead when not empty; or null */
} CsvMsg;

/* Result of every operation that can fail, returned by value. */
typedef struct CsvRtn {
    CsvRC RC;
    CsvMsg Msg;
} CsvRtn;

/* Number of substitutions a session keeps for its results. */
#define CSV_MSG_SUBS 5

/* What the caller was doing when a request failed; chooses the message of a general failure. */
typedef enum ACTIVITY {
    ACTIVITY_NONE = 0,
    ACTIVITY_LOGON = 1,
    ACTIVITY_SEARCH_OPERATION = 2,
    ACTIVITY_FOLDER_ACCESS = 3,
    ACTIVITY_FOLDER_ADD = 4,
    ACTIVITY_FOLDER_ID_QUERY = 5,
    ACTIVITY_FOLDER_ID_ADD = 6,
    ACTIVITY_FOLDER_APPLGROUP_ADD = 7,
    ACTIVITY_DOC_RETRIEVAL = 8,
    ACTIVITY_DOC_UPDATE = 9,
    ACTIVITY_DOC_STORAGE = 10,
    ACTIVITY_DOC_DELETION = 11,
    ACTIVITY_DOC_ALLOCATE = 12,
    ACTIVITY_RES_RETRIEVAL = 13,
    ACTIVITY_NOTE_RETRIEVAL = 14,
    ACTIVITY_NOTE_STORAGE = 15,
    ACTIVITY_NOTE_DELETION = 16,
    ACTIVITY_NOTE_UPDATE = 17,
    ACTIVITY_NQ_ACCESS = 18,
    ACTIVITY_NQ_UPDATE = 19,
    ACTIVITY_STORAGE_SET_RETRIEVAL = 20,
    ACTIVITY_STORAGE_SET_ADD = 21,
    ACTIVITY_STORAGE_SET_DELETE = 22,
    ACTIVITY_STORAGE_SET_UPDATE = 23,
    ACTIVITY_STORAGE_SET_NODEADD = 24,
    ACTIVITY_STORAGE_SET_NODEDELETE = 25,
    ACTIVITY_STORAGE_SET_NODEUPDATE = 26,
    ACTIVITY_USER_QUERY = 27,
    ACTIVITY_USER_ADD = 28,
    ACTIVITY_USER_UPDATE = 29,
    ACTIVITY_USER_DELETE = 30,
    ACTIVITY_APPLICATION_UPDATE = 31,
    ACTIVITY_PRINTER_QUERY = 32,
    ACTIVITY_PRINTER_ADD = 33,
    ACTIVITY_PRINTER_UPDATE = 34,
    ACTIVITY_PRINTER_DELETE = 35,
    ACTIVITY_BULK_PRINT = 36,
    ACTIVITY_GROUP_QUERY = 37,
    ACTIVITY_GROUP_ADD = 38,
    ACTIVITY_GROUP_UPDATE = 39,
    ACTIVITY_GROUP_DELETE = 40,
    ACTIVITY_GROUPUSER_ADD = 41,
    ACTIVITY_GROUPUSER_DELETE = 42,
    ACTIVITY_APPLGROUP_QUERY = 43,
    ACTIVITY_APPLGROUP_ADD = 44,
    ACTIVITY_APPLGROUP_ID_QUERY = 45,
    ACTIVITY_APPLGROUP_ID_ADD = 46,
    ACTIVITY_APPL_ADD = 47,
    ACTIVITY_APPL_ID_QUERY = 48,
    ACTIVITY_APPL_ID_ADD = 49
} ACTIVITY;

/* Number of activities (0 to ACTIVITY_COUNT - 1). */
#define ACTIVITY_COUNT 50

/* ======== Sessions ======== */

/* Public handle of a session. The private session record begins with this handle, so the two are
 * one allocation; Reserved points at that record. */
typedef struct CsvServer {
    void* pUserData; /* the caller's; null at logon */
    void* Reserved;  /* the private session record */
} CsvServer;

/* How a session reaches its server when a host name is given. */
typedef unsigned char CsvConnect;
#define CSV_CONNECT_LOCAL 'L' /* the local server in this process */
#define CSV_CONNECT_TCPIP 'T'
#define CSV_CONNECT_SECOND 'S' /* the second network transport */

/* Operating system of a server; the values shared with the request layer have its numbers. */
typedef uint32_t CsvOS;
#define CSV_OS_UNKNOWN 0u
#define CSV_OS_LINUX 18u

/* Client user-type bits of CsvUserInfo.UserType. */
typedef uint16_t CsvUserType;

/* The caller's view of the logged-on user: pointers into the session's user record. */
typedef struct CsvUserInfo {
    char* pUserID;
    char* pPassword;
    char* pDesc;
    char* pAccountInfo;
    char* pName;
    char* pCompany;
    char* pTitle;
    char* pDept;
    char* pBuilding;
    char* pRoom;
    char* pAddressLine1;
    char* pAddressLine2;
    char* pAddressLine3;
    char* pAddressLine4;
    char* pTelephoneNumber;
    char* pFaxNumber;
    char* pFaxCoverPage;
    char* pDefaultPrinter; /* null */
    CsvUserType UserType;
    uint32_t uid;
    CsvDateType Time_Out; /* 0 */
} CsvUserInfo;

/* Optional server features asked with CsvServerSupport. */
typedef enum CsvServerSupportTypes {
    CSV_SERVER_SUPPORT_PRIVATE_NOTES = 0,
    CSV_SERVER_SUPPORT_EXTERNAL_NOTES = 1,
    CSV_SERVER_SUPPORT_PRINT_HITLIST = 2,
    CSV_SERVER_SUPPORT_SRVR_PRT_SEL = 3,
    CSV_SERVER_SUPPORT_GROUP_ANNOTATIONS = 4,
    CSV_SERVER_SUPPORT_DATABASE_HEST = 5,
    CSV_SERVER_SUPPORT_DATABASE_MSSQL = 6,
    CSV_SERVER_SUPPORT_DATABASE_ORACLE = 7,
    CSV_SERVER_SUPPORT_IMAGE_ANNOTATIONS = 8,
    CSV_SERVER_SUPPORT_BIGINT = 9
} CsvServerSupportTypes;

/* ======== Folders, criteria, hits ======== */

typedef uint32_t CsvOp; /* search operator bits */
#define CSV_OP_EQUAL 0x1u
#define CSV_OP_NOT_EQUAL 0x2u
#define CSV_OP_LESS_THAN 0x4u
#define CSV_OP_LESS_THAN_EQUAL 0x8u
#define CSV_OP_GRTR_THAN 0x10u
#define CSV_OP_GRTR_THAN_EQUAL 0x20u
#define CSV_OP_IN 0x40u
#define CSV_OP_NOT_IN 0x80u
#define CSV_OP_LIKE 0x100u
#define CSV_OP_NOT_LIKE 0x200u
#define CSV_OP_BETWEEN 0x400u
#define CSV_OP_NOT_BETWEEN 0x800u

/* Criterion kind: N ordinary, A note text, T text search, C choice list, Z note colour, S segment. */
typedef unsigned char CsvCritType;

#define CSV_MAX_CRITS 32

/* A date-range segment of a folder's application groups. */
typedef struct CsvSegment {
    void* Reserved; /* the private segment record */
} CsvSegment;

typedef struct CsvHitSort {
    CsvNum CritNum;
    CsvBool Ascending;
} CsvHitSort;

typedef struct CsvMonoFont {
    CsvNum TitleStart;
    CsvNum ValueStartOrEnd;
} CsvMonoFont;

typedef struct CsvPropFont {
    CsvBool DigitsOnly;
    CsvBool DigitsAndDecPointOnly;
} CsvPropFont;

/* One criterion of an open folder; the caller writes the search input before a search. */
typedef struct CsvCrit {
    CsvCritType Type;
    CsvNum NumPermittedSearchOperators;
    CsvOp PermittedSearchOperators;
    CsvOp DefSearchOperator;
    CsvBool FixedDefault;
    CsvBool RightAlignedValue;
    CsvNum MaxEntryChars; /* 0: cannot be searched */
    CsvNum MaxDisplayChars;
    CsvMonoFont MonoFont;
    CsvPropFont PropFont;
    CsvNum NumChoices;
    char** ppChoices; /* texts of the folder definition */
    CsvNum NumSegments;
    CsvSegment* pSegments; /* newest first */
    CsvOp SearchOperator;
    char* pSearchValue[2];
    CsvSegment* pSearchSegment; /* null: all segments */
    void* pUserData;
    void* Reserved; /* always null */
} CsvCrit;

/* Criteria model of an open folder. */
typedef struct CsvFolder {
    CsvNum NumCrit;
    CsvCrit Crit[CSV_MAX_CRITS];
    CsvNum NumQueryCrit;
    CsvNum QueryOrder[CSV_MAX_CRITS];
    CsvNum NumDisplayCrit;
    CsvNum DisplayOrder[CSV_MAX_CRITS];
    CsvNum NumSortCrit;
    CsvHitSort SortOrder[CSV_MAX_CRITS];
    void* pUserData;
    void* Reserved; /* the folder node */
} CsvFolder;

/* One row of the folder-name list. */
typedef struct CsvFolderName {
    char* pName;
    char* pDesc;
    CsvBool Secondary;
} CsvFolderName;

/* A hit; its private record lives in the bytes behind its document record. */
typedef struct CsvHit {
    void* pUserData;
    void* Reserved;
    long ReservedLong;
} CsvHit;

/* ======== Documents, resources, notes, storage sets ======== */

typedef unsigned char CsvDocType; /* A B C E F G L M N O P S T U X */

/* One field column of line data. */
typedef struct CsvLDField {
    CsvBool MapsToCrit;
    CsvNum CritNum;
    CsvNum StartCol; /* 1-based, inclusive */
    CsvNum EndCol;
    char Desc[21];
} CsvLDField;

#define CSV_MAX_LD_FIELDS 30

/* Letter codes of the settings of a logical view. */
typedef unsigned char CsvColor;          /* N W B R L G Y M C 0 D X */
typedef unsigned char CsvImageIntensity; /* M normal, L light, N none */
typedef unsigned char CsvTextFidelity;   /* L line, W word, C character, D draft, 2 240 */
typedef unsigned char CsvGrayscale;      /* S grey scale, C colour */
typedef unsigned char CsvOverstrike;     /* S separate lines, M merge, F full */

#define CSV_MAX_LOGVIEW_NAME 30 /* characters of a view name */
#define CSV_MAX_LOGVIEWS 20     /* private views per application and user */

/* The key of a logical view. */
typedef struct CsvLogViewName {
    char Name[CSV_MAX_LOGVIEW_NAME + 1];
    CsvBool Public;
} CsvLogViewName;

/* A logical view of a document: its display settings. */
typedef struct CsvLogView {
    char Name[CSV_MAX_LOGVIEW_NAME + 1]; /* empty for the reset view */
    CsvBool Public;
    CsvNum Zoom; /* percent */
    CsvNum CopyGroup;
    CsvNum Contrast;
    CsvNum Brightness;
    CsvGrayscale Grayscale;
    CsvColor BackgroundColor;
    CsvColor HeadingColor;
    CsvColor SelectedAreaColor;
    CsvColor ImageColor;
    CsvImageIntensity ImageIntensity;
    CsvTextFidelity TextFidelity;
    CsvOverstrike Overstrike;
    CsvBool LockHeaderRows;
    CsvNum NumLockedFields;
    CsvNum NumLDFieldDisplayOrders;                 /* entries used, or -1 for none */
    CsvNum LDFieldDisplayOrders[CSV_MAX_LD_FIELDS]; /* 1-based numbers into pLDFields */
} CsvLogView;

/* A resource group of the process-wide cache. */
typedef struct CsvResGrp {
    void* pUserData;
    void* Reserved;
} CsvResGrp;

/* An open document; only pUserData is the caller's. */
typedef struct CsvDoc {
    CsvBool RequiresResGrp;
    CsvResGrp* pResGrp;
    CsvDocType Type;
    unsigned char ViewerType;
    CsvNum NumSegments;
    CsvNum NumPagesInSegment;
    CsvNum NumPagesInLastSegment;
    unsigned char Rotation; /* '0', '9', '1', '2' */
    unsigned char PrMode;   /* '1', '2', 'N' */
    char PrintOptions[101];
    float PaperWidth;
    float PaperLength;
    unsigned char RecordFormat; /* 'F', 'V', 'S' */
    CsvNum RecordLen;
    char RecordDelimiter[17];
    unsigned char CarriageControl; /* 'A', 'N', 'M' */
    CsvBool TrcPresent;
    CsvNum Codepage;
    CsvNum PageBreakLinecount;
    CsvNum AfpToLineCharsPerInch;
    CsvNum AfpToLineLinesPerInch;
    unsigned char DefPagesToPrint; /* 'C', 'A', 'S' */
    CsvNum NumPageHeaderRows;
    CsvNum NumFieldHeaderRows;
    CsvNum HeaderValidationRow;
    CsvNum HeaderValidationCol;
    char HeaderValidationValue[9];
    CsvNum NumLDFields;
    CsvLDField* pLDFields;
    CsvBool DoInitialFindIfAutoview;
    CsvBool PageIdentifiersAreValid;
    CsvLogView LogView;
    char* pLogViewClassName;
    char* pFixedViewBufferForAscii; /* owned by the document, or null */
    void* pUserData;
    void* Reserved; /* the private document record */
} CsvDoc;

/* One value of a document attribute. */
typedef struct CsvDocAttributeValue {
    char* pValue;
    CsvNum PageNumber;
    CsvNum Level;
} CsvDocAttributeValue;

/* A note of an open document. */
typedef struct CsvNote {
    unsigned char Type; /* 'T' note, 'C' comment */
    CsvBool Public;
    CsvBool OkToCopy;
    CsvBool Deleted;
    CsvNum PageNumber;
    CsvNum OffsetX;
    CsvNum OffsetY;
    unsigned char Color;
    CsvNum NoteNumber;
    char UserID[21];
    char DateTime[101]; /* in the notes date-time format */
    char* pGroupName;
    char* pText;
    char* pData;
    CsvNum DataLen;
    void* pUserData;
    void* Reserved;
} CsvNote;

typedef struct CsvStorageSet {
    char* pName;
    void* Reserved;
} CsvStorageSet;

/* ======== Printers ======== */

typedef unsigned char CsvPrinterType; /* 'P', 'I' printers, 'F' fax */

typedef struct CsvPrinter {
    char* pName;
    CsvPrinterType Type;
    void* pUserData;
    void* Reserved;
} CsvPrinter;

typedef struct CsvPrtOpt {
    char* pName;
    unsigned char Type; /* 'F' or 'P' */
    CsvBool Public;
    char FaxReceiverName[51];
    char FaxReceiverCompany[51];
    char FaxReceiverFaxNumber[33];
    char FaxSenderName[51];
    char FaxSenderCompany[51];
    char FaxSenderTelNumber[33];
    char FaxSenderFaxNumber[33];
    char FaxSenderCoverPage[9];
    void* Reserved;
} CsvPrtOpt;

/* ======== Folder permissions ======== */

typedef int32_t CsvId; /* a user or group id */

/* One user's or group's rights on a folder. */
typedef struct CsvFolderPerms {
    CsvId Id;
    struct CsvUser* pCsvUser;
    struct CsvGroup* pCsvGroup;
    void* Reserved; /* the private record */
} CsvFolderPerms;

/* ======== Callbacks and exits ======== */

/* Data of a fetch, block by block; FALSE stops it. */
typedef CsvBool (*CsvDataCB)(CsvFolder* pCsvFolder, char* pData, long Len);
/* Called while a request waits, so that a caller can pump its own events. */
typedef void (*CsvYieldCB)(void);
/* One call per hit of a search; FALSE ends the search. */
typedef CsvBool (*CsvSearchFolderCB)(CsvFolder* pCsvFolder, CsvHit* pCsvHit, long NumTotalHits,
                                     long NumAppendedHits, long HitNum);
/* Volume prompt of a local server (the request layer's local message hook). */
typedef ZabLocalMessageHandle CsvLocalMessageFunction;

/* Destruct exits: called with the record being released. */
typedef void (*CsvFolderDestructExit)(CsvFolder*);
typedef void (*CsvHitDestructExit)(CsvHit*);
typedef void (*CsvDocDestructExit)(CsvDoc*);
typedef void (*CsvResGrpDestructExit)(CsvResGrp*);
typedef void (*CsvNoteDestructExit)(CsvNote*);
typedef void (*CsvUserDestructExit)(void*);
typedef void (*CsvGroupDestructExit)(void*);
typedef void (*CsvPrinterDestructExit)(CsvPrinter*);
/* Converts a display text in place. */
typedef void (*CsvStringConversionExit)(char* pText);

/* External exits. A logon exit result from 0 to 31 other than 1 refuses the logon; the other exits
 * take the handle it returned. */
typedef unsigned long (*CsvLogonExit)(const char* pHost, const char* pUserID, const char* pPassword);
typedef void (*CsvLogoffExit)(unsigned long handle);
typedef unsigned long (*CsvExternalExit)(void);
typedef void (*CsvCancelOperationExit)(void);

/* ======== Operations ======== */

/* Starts the library; TRUE when ready. Called once, before any other call. */
CsvBool CsvInit(CsvInitInfo* pInitInfo);
/* The converter start-up handle in use. */
ZabIconvStartupHandle CsvGetIconvHandle(void);
/* Logs off every session, frees the process-wide caches and ends what CsvInit started. */
void CsvTerm(void);
/* "2.2.1.10". */
const char* CsvGetProductVersionString(void);

/* Logs on to server pHost. pHostname null: the whole connection from the server's connection
 * profile; else reached by Connect ('L' over pLocalDirectory, 'T', 'S') on Port (0 the default).
 * The handle is written through ppCsvServer on OKAY and PASSWORD_CHANGE only. */
CsvRtn CsvLogon(char* pHost, char* pHostname, char* pUserID, char* pPassword, CsvConnect Connect, CsvNum Port,
                char* pLocalDirectory, CsvServer** ppCsvServer);
/* The same, as the operating-system user. */
CsvRtn CsvUnifiedLogon(char* pHost, char* pHostname, CsvConnect Connect, CsvNum Port, char* pLocalDirectory,
                       CsvServer** ppCsvServer);
/* Ends the session (bDisconnect TRUE: drops the connection, the logon stays alive on the server);
 * the handle and all it owns are freed. */
void CsvLogoff(CsvServer* pCsvServer, CsvBool bDisconnect);

CsvBool CsvLoggedOn(CsvServer* pCsvServer);
CsvBool CsvLoggedOnToLocalServer(CsvServer* pCsvServer);
CsvBool CsvServerSupport(CsvServer* pCsvServer, CsvServerSupportTypes support);
struct ZabServer* CsvGetSpecialServerInfo(CsvServer* pCsvServer);
/* The first session to network host pHostname (case-blind) of user pUserID; null when none. */
CsvServer* CsvGetServer(char* pHostname, char* pUserID);
CsvOS CsvGetServerOS(CsvServer* pCsvServer);
CsvBool CsvServerHasTimedout(CsvServer* pCsvServer);
unsigned long CsvGetLogId(CsvServer* pCsvServer);
/* A value outside the signed 32-bit range is ignored. */
void CsvSetLogId(CsvServer* pCsvServer, unsigned long logid);

/* Connection modes: with a handle for that session, with null for later logons. */
void CsvSetServerDisconnectMode(CsvServer* pCsvServer, CsvBool Disconnect);
void CsvSetServerCompressionMode(CsvServer* pCsvServer, CsvBool CompressData, CsvBool CompressMisc);
void CsvSetServerDebugMode(CsvServer* pCsvServer, CsvBool Debug);
void CsvSetServerSingleNodeLogin(CsvServer* pCsvServer, CsvBool snl);
void CsvSetServerNoTimeOut(CsvServer* pCsvServer);

/* Process modes. */
void CsvSetFolderSearchDuplicateSuppressionMode(CsvBool Suppress);
void CsvSetFolderSearchIncludeDocTypeNoneMode(CsvBool Include);
void CsvSetOpenFolderWithApplGroupsMode(CsvBool Required);
void CsvSetCommentsSupported(CsvBool support);
void CsvSetLocalMessageFunction(CsvLocalMessageFunction pFunction);

/* Cancels what runs on the session; callable from another thread. */
void CsvCancelOperation(CsvServer* pCsvServer);

void CsvSetFolderDestructExit(CsvFolderDestructExit pExit);
void CsvSetHitDestructExit(CsvHitDestructExit pExit);
void CsvSetDocDestructExit(CsvDocDestructExit pExit);
void CsvSetResGrpDestructExit(CsvResGrpDestructExit pExit);
void CsvSetNoteDestructExit(CsvNoteDestructExit pExit);
void CsvSetUserDestructExit(CsvUserDestructExit pExit);
void CsvSetGroupDestructExit(CsvGroupDestructExit pExit);
void CsvSetPrinterDestructExit(CsvPrinterDestructExit pExit);
void CsvSetStringConversionExit(CsvStringConversionExit pExit);
void CsvSetExternalExits(CsvLogonExit pLogonExit, CsvLogoffExit pLogoffExit,
                         CsvExternalExit pChangePasswordExit, CsvExternalExit pOpenFolderExit,
                         CsvExternalExit pSearchFolderExit, CsvExternalExit pCloseFolderExit,
                         CsvExternalExit pOpenDocExit, CsvExternalExit pPrintDocExit,
                         CsvExternalExit pRetrieveNotesExit, CsvExternalExit pSaveNoteExit,
                         CsvExternalExit pDeleteNoteExit, CsvExternalExit pFreeNoteExit,
                         CsvExternalExit pCloseDocExit, CsvExternalExit pFreeDocExit,
                         CsvCancelOperationExit pCancelOperationExit);

/* ======== Hit lists and hit values ========
 * A folder search files its hits in the folder's hit list of the session; the list and every hit in
 * it stay the client services' until the next search without append, a restore or the folder's close.
 * Texts returned below point into the session (HitValue) unless said otherwise. */

/* Where a hit's document was found by the search. */
typedef enum CsvDocLocation {
    CSV_DOC_LOCATION_UNKNOWN = 0,
    CSV_DOC_LOCATION_YB_CACHE = 1,
    CSV_DOC_LOCATION_SMS_MEDIA = 2,
    CSV_DOC_LOCATION_EXT_CACHE = 3
} CsvDocLocation;

/* Room for a self-contained copy of a hit, made by CsvCopyHit and released by CsvReleaseCopiedHit;
 * opaque to the caller. The copy's hit is the CsvHit at the start of the record. */
#define CSV_COPIED_HIT_BYTES 776
typedef struct CsvCopiedHit {
    union {
        unsigned char Bytes[CSV_COPIED_HIT_BYTES];
        void* pAlign;
        int64_t llAlign;
        double dAlign;
    } Reserved;
} CsvCopiedHit;

/* Called before each hit that a sort takes: (folder, number of hits, hits taken so far); FALSE
 * stops the sort (the rest keep their order behind the sorted ones). */
typedef CsvBool (*CsvSortStatusCB)(CsvFolder* pCsvFolder, long NumHits, long Count);
/* One print overlay of an application: its name and file. */
typedef void (*CsvPrintOverlayCB)(char* pName, char* pFile);

/* The hit list of the folder for the session: count, ends and neighbours (null past either end). */
unsigned long CsvGetNumHits(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
CsvHit* CsvGetFirstHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
CsvHit* CsvGetLastHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
CsvHit* CsvGetNextHit(CsvHit* pCsvHit);
CsvHit* CsvGetPrevHit(CsvHit* pCsvHit);

/* The display text of folder criterion CritNum of the hit (empty when the criterion maps to no
 * field of the hit's group); valid until the next call on the session. */
char* CsvGetHitValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, CsvNum CritNum);
/* Field ApplGroupNum of the hit's application group: its display text and (unless null) a title
 * that the caller frees; FALSE, outputs untouched, for a number outside the group's fields. */
CsvBool CsvGetApplGroupFieldAndValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit,
                                     CsvNum ApplGroupNum, char** ppApplGroupName, char** ppValue,
                                     CsvBool All);
/* Type letter (A B C D G I N R S T) and qualifier letter (B C D T Z) of a group field; 0 else. */
unsigned char CsvGetApplGroupFieldType(CsvHit* pCsvHit, CsvNum ApplGroupNum);
unsigned char CsvGetApplGroupFieldTypeQual(CsvHit* pCsvHit, CsvNum ApplGroupNum);
/* Names (pointing into the hit's records) and ids of the hit's application group and application. */
void CsvGetApplGroupAndApplNames(CsvHit* pCsvHit, char** ppApplGroupName, char** ppApplName);
void CsvGetApplGroupAndApplIds(CsvHit* pCsvHit, unsigned long* pApplGroupId, unsigned long* pApplId);
/* The resource group id of the hit's document, 0 when it has none. */
void CsvGetRidForHit(CsvHit* pCsvHit, unsigned long* pRid);
/* Compression letters of the hit's resources (0xFF without a resource group or when its handle
 * cannot be fetched) and document; either output may be null. */
void CsvGetCompressionTypesForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pResComp, char* pDocComp);
CsvDocLocation CsvGetHitDocLocation(CsvHit* pCsvHit);
CsvBool CsvIsHitForLargeObjectDoc(CsvHit* pCsvHit);
/* The host name of the node that holds the hit's document into pObjectServerName (room for 255
 * bytes) and whether that node only caches; untouched when the storage set cannot be read. */
CsvRtn CsvGetObjectServerNameForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pObjectServerName,
                                    CsvBool* pCacheOnly);
/* The file extension of a user-defined document (a heap text the caller frees), else null. */
char* CsvGetExtensionForDoc(CsvDoc* pCsvDoc);
char* CsvGetExtensionForHit(CsvHit* pCsvHit);
/* Calls PrintOverlayCBFunc once per print overlay of the hit's (Hit) or document's application. */
void CsvRetrievePrintOverlayInfo(CsvBool Hit, void* pHitOrDoc, CsvPrintOverlayCB PrintOverlayCBFunc);

/* Below 0 when hit1 sorts before hit2 by the sort criteria, above 0 after, 0 equal in all. */
int CsvCompareHitsForSorting(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit1, CsvHit* pCsvHit2,
                             CsvNum NumSortCrit, CsvHitSort* pSortOrder);
/* 0 when both hits are for the same document (handle and values), else nonzero. */
int CsvCompareHits(CsvHit* pCsvHit1, CsvHit* pCsvHit2);
/* TRUE when both hits name the same stored object. */
CsvBool CsvHitsAreForSameDoc(CsvHit* pCsvHit1, CsvHit* pCsvHit2);
/* Sorts the folder's hit list stably; CsvCancelOperation or the status callback stops it early. */
void CsvSortHits(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvNum NumSortCrit, CsvHitSort* pSortOrder,
                 CsvSortStatusCB SortStatusCBFunc, CsvYieldCB YieldCBFunc);
/* Deletes, from pCsvHitFirst on, every later hit equal to an earlier one (the first stays). */
void CsvRemoveDuplicatesFromHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHitFirst);
/* Puts the current list aside (hits saved before are freed) and starts an empty one; the restore
 * frees the current hits and brings the saved list back. */
void CsvSaveHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
void CsvRestoreHitlist(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
/* A copy of the hit that owns all it points at and outlives the hit and its folder. */
void CsvCopyHit(CsvHit* pCsvHit, CsvCopiedHit* pCsvCopiedHit);
void CsvReleaseCopiedHit(CsvCopiedHit* pCsvCopiedHit);

/* ======== Field types and value checks ======== */

/* TRUE when the folder field at query position QueryNum is date-qualified (D, T, C, Z). */
CsvBool CsvIsCritDataTypeDate(CsvFolder* pCsvFolder, int QueryNum);
/* TRUE when the folder field at query position QueryNum names the application group. */
CsvBool CsvIsCritDataTypeApplGrp(CsvFolder* pCsvFolder, int QueryNum);
/* The default and display formats (61-byte buffers) and qualifier of date field CritNum; each
 * output only when not null. 0, or -1 with nothing written for a field that is not a date. */
int CsvGetCritDefaultAndDisplayFormats(CsvFolder* pCsvFolder, int CritNum, char* pDefaultFmt, char* pDefaultFmtQual,
                                       char* pDisplayFmt, char* pDisplayFmtQual);
/* Checks a value for the folder field at query position QueryNum as the named group stores it. */
CsvRtn CsvIsCritValueValid(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pValue,
                           int QueryNum);
/* Checks a value for field AGFieldOrder of the folder's first application group. */
CsvRtn CsvIsIndexValueValid(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pValue, int AGFieldOrder);
/* The internal value of a date text of group field pName, as decimal text (at most 21 bytes). */
CsvRtn CsvGetInternalDate(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pName,
                          char* pValue, char* internal_date);

/* ======== Passwords, user details, the user's groups ======== */

/* Replaces the session's stored password verifier by one made from passwd. */
void CsvSetPassword(CsvServer* pServer, char* passwd);
/* 0 when passwd matches the session's stored verifier, nonzero otherwise (also without one). */
int CsvComparePassword(CsvServer* pServer, char* passwd);
/* TRUE when the server keeps the case of user ids. */
CsvBool CsvGetUseridCaseSensitivity(CsvServer* pServer);
/* The user's name and description of one group, pointing into the session's group records. */
typedef struct CsvGroupName {
    char* pName;
    char* pDesc;
} CsvGroupName;
/* Changes the user's password (the new one given twice); on success only it logs on afterwards. */
CsvRtn CsvChangePassword(CsvServer* pCsvServer, char* pOldPassword, char* pNewPassword1, char* pNewPassword2);
/* The session's view of the logged-on user, valid until logoff. */
CsvUserInfo* CsvGetUserInfo(CsvServer* pCsvServer);
/* Stores the detail texts of pUserInfo that are not null; the session keeps them only on success. */
CsvRtn CsvChangeUserInfo(CsvServer* pCsvServer, CsvUserInfo* pUserInfo);
/* The number of groups the user belongs to (fetched once per session). */
CsvRtn CsvGetNumGroupsForUser(CsvServer* pCsvServer, CsvNum* pNumGroups);
/* Fills one entry per group of the user (the array holds CsvGetNumGroupsForUser entries). */
void CsvGetGroupNamesForUser(CsvServer* pCsvServer, CsvGroupName* pCsvGroupNames);
/* Makes the user's group named exactly pName current for new notes (null or no match: none). */
void CsvSetCurrentGroupNameForUser(CsvServer* pCsvServer, char* pName);
/* Streams the server file pName to DataCBFunc (folder null); the callback's FALSE cancels it. */
CsvRtn CsvGetFile(CsvServer* pCsvServer, char* pName, CsvDataCB DataCBFunc);

/* ======== The folder list ======== */

/* Fetches the folders the user may open, once per session. */
CsvRtn CsvFolderQuery(CsvServer* pCsvServer);
/* Makes sure folder pName (exact name) is in the folder list; message 77 when the server has none. */
CsvRtn CsvFolderQueryByName(CsvServer* pCsvServer, char* pName);

/* ======== Open folders and their criteria models ========
 * A model and its folder definition stay with the session until a close with FreeMemory or the
 * logoff; texts returned below point into the definition or the session's Misc. */

CsvNum CsvGetNumFolders(CsvServer* pCsvServer);
/* Fills CsvGetNumFolders rows, in folder-list order. */
void CsvGetAllFolderNames(CsvServer* pCsvServer, CsvFolderName* pFolderNames);
/* Opens folder pName (exact name); the model through ppCsvFolder. */
CsvRtn CsvOpenFolder(CsvServer* pCsvServer, char* pName, CsvFolder** ppCsvFolder);
void CsvCloseFolder(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvBool FreeMemory);
void CsvCloseAllOpenFolders(CsvServer* pCsvServer, CsvBool FreeMemory);
CsvNum CsvGetNumOpenFolders(CsvServer* pCsvServer);
CsvFolder* CsvGetFirstOpenFolder(CsvServer* pCsvServer);
CsvFolder* CsvGetLastOpenFolder(CsvServer* pCsvServer);
CsvFolder* CsvGetNextOpenFolder(CsvFolder* pCsvFolder);
CsvFolder* CsvGetPrevOpenFolder(CsvFolder* pCsvFolder);
char* CsvGetFolderName(CsvFolder* pCsvFolder);
char* CsvGetFolderDescription(CsvFolder* pCsvFolder);
/* Name of the folder's first application group; null when it has none. */
char* CsvGetFirstApplGroupNameForFolder(CsvFolder* pCsvFolder);
char* CsvGetFirstApplGrpName(CsvFolder* pCsvFolder);
/* Name and description of criterion CritNum ("" outside the model). */
char* CsvGetCritName(CsvFolder* pCsvFolder, CsvNum CritNum);
char* CsvGetCritDescription(CsvFolder* pCsvFolder, CsvNum CritNum);
/* Default value ValueNum (0 or 1) of a query criterion, in Misc; "" when it has none. */
char* CsvGetCritDefaultValue(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvNum CritNum, CsvNum ValueNum);
CsvBool CsvDocLocationShouldBeShown(CsvFolder* pCsvFolder);
CsvBool CsvShowSearchStringShouldBeEnabled(CsvFolder* pCsvFolder);
/* The end of a date range that starts at pStartingText, into pEndingText (ZABDATE_STRING_SIZE
 * bytes); *pSwap (may be null) set when the end lies before the start. Null when the end cannot
 * be formatted. */
char* CsvGetBetweenEndingText(CsvFolder* pCsvFolder, CsvNum CritNum, char* pStartingText, char* pEndingText,
                              CsvBool* pSwap);
/* Index 1 the start date, 2 the post date, else both joined by a tab; in Misc. */
char* CsvGetSegmentSelectionLineText(CsvServer* pCsvServer, CsvSegment* pCsvSegment, CsvNum index);
char* CsvGetSegmentSelectedText(CsvServer* pCsvServer, CsvSegment* pCsvSegment);
/* ======== (end of open folders) ======== */

/* ======== Folder search ======== */

/* Which value of which criterion a rejected search failed on. */
typedef struct CsvInvlSearchInfo {
    CsvNum CritNum;  /* the failing criterion's number */
    CsvNum ValueNum; /* 0 the first value, 1 the second value of a range */
} CsvInvlSearchInfo;

/* Called once with the folder when the search values are valid, before the first query. */
typedef void (*CsvValidSearchCB)(CsvFolder* pCsvFolder);

/* Searches the folder's application groups with the operators and values written into its
 * criteria (AND, or OR with OrSearchCriteria; fixed defaults always hold). INVALID_SEARCH with
 * *pInvalidSearchInfo filled when a value is refused; nothing is sent then. */
CsvRtn CsvSearchFolder(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvBool OrSearchCriteria, CsvBool AppendHits,
                       CsvValidSearchCB ValidSearchCBFunc, CsvSearchFolderCB SearchCBFunc, CsvYieldCB YieldCBFunc,
                       CsvInvlSearchInfo* pInvalidSearchInfo);
/* Searches the folder's groups (only pApplGrpName unless null) with a caller's WHERE condition,
 * held within the folder's fixed defaults, over the segment dates pDate1 to pDate2 ("": none). */
CsvRtn CsvSearchFolderWithSQL(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pSQL, char* pDate1, char* pDate2,
                              char* pApplGrpName, CsvBool AppendHits, CsvSearchFolderCB SearchCBFunc,
                              CsvYieldCB YieldCBFunc);
/* ======== (end of folder search) ======== */

/* ======== Administration: groups and users ======== */

typedef uint32_t CsvApplGrpIdPerms; /* rights of an id on an application group */
typedef uint16_t CsvDataPerms;      /* document or note rights of an id on an application group */
typedef uint32_t CsvUsrGrpIdPerms;  /* rights of an owner on a user or group */

/* A group of the administration list; Reserved is its private record. */
typedef struct CsvGroup {
    void* pUserData;
    void* Reserved;
} CsvGroup;

/* The caller's view of a group: texts point into the group's current row. */
typedef struct CsvGroupInfo {
    long gid;
    char* pGroupID; /* the group's name */
    char* pDesc;
    long id; /* owner id */
} CsvGroupInfo;

/* One member of a group. */
typedef struct CsvGroupUser {
    char Name[21];
    struct CsvUser* pCsvUser; /* null as delivered */
    void* Reserved;
} CsvGroupUser;

/* One application group a group may use, with its rights and query restriction (or null). */
typedef struct CsvGroupApplGroup {
    char Name[61];
    CsvApplGrpIdPerms IdPerms;
    CsvDataPerms DocPerms;
    CsvDataPerms AnnPerms;
    char* Q_Restrict;
    void* Reserved;
} CsvGroupApplGroup;

/* One folder a group may open: its rights and hit limit. */
typedef struct CsvGroupFolder {
    char Name[61];
    uint32_t IdPerms;
    long Hits;
    void* Reserved;
} CsvGroupFolder;

/* A user of the administration list; Reserved is its private record. */
typedef struct CsvUser {
    void* pUserData;
    void* Reserved;
} CsvUser;

typedef struct CsvUserName {
    char* pName;
    char* pDesc;
} CsvUserName;

typedef struct CsvUserGroup {
    char Name[21];
    void* Reserved;
} CsvUserGroup;

typedef struct CsvUserApplGroup {
    char Name[61];
    CsvApplGrpIdPerms IdPerms;
    CsvDataPerms DocPerms;
    CsvDataPerms AnnPerms;
    char* Q_Restrict;
    void* Reserved;
} CsvUserApplGroup;

typedef struct CsvUserFolder {
    char Name[61];
    uint32_t IdPerms;
    long Hits;
    void* Reserved;
} CsvUserFolder;

/* One owner entry of a user. */
typedef struct CsvUsrGrpId {
    CsvId id;
    CsvId owner_id;
    CsvUsrGrpIdPerms perms;
} CsvUsrGrpId;

/* Groups. Lists are fetched once and walked locally; a failed fetch leaves nothing of itself. A
 * group name filter holds at most 20 characters. */
CsvRtn CsvRetrieveGroups(CsvServer* pCsvServer);
/* Fetches the group named Groupid and appends it (also when the list holds it already). */
CsvRtn CsvRetrieveOneGroup(CsvServer* pCsvServer, char* Groupid);
/* Refreshes the group's row; the handle's pUserData holds the group afterwards. */
CsvRtn CsvGetLatestGroupInfo(CsvServer* pCsvServer, CsvGroup* pCsvGroup);
CsvRtn CsvGetFirstAvailGroupGID(CsvServer* pCsvServer, CsvId* id);
CsvRtn CsvGroupAdd(CsvServer* pCsvServer, CsvGroupInfo* pCsvGroupInfo);
CsvRtn CsvGroupUpdate(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvGroupInfo* pCsvGroupInfo, long prev_owner_id);
/* Deletes the group; its record (and what it owns) is released. */
CsvRtn CsvGroupDelete(CsvServer* pCsvServer, CsvGroup* pCsvGroup);
CsvRtn CsvGroupUserAdd(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvUser* pCsvUser);
CsvRtn CsvGroupUserDelete(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvUser* pCsvUser);
/* The group's members, application groups and folders, each fetched once; gid_string is the
 * caller's filter text, passed on unchanged. */
CsvRtn CsvGroupUserQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string);
CsvRtn CsvGroupApplGroupQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string);
CsvRtn CsvGroupFolderQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string);
CsvNum CsvGetNumGroups(CsvServer* pCsvServer);
CsvGroup* CsvGetFirstGroup(CsvServer* pCsvServer);
CsvGroup* CsvGetLastGroup(CsvServer* pCsvServer);
CsvGroup* CsvGetNextGroup(CsvGroup* pCsvGroup);
/* Fetches the groups, then fills one entry per group (room for CsvGetNumGroups entries). */
void CsvGetAllGroupNames(CsvServer* pCsvServer, CsvGroupName* pCsvGroupNames);
char* CsvGetGroupName(CsvGroup* pCsvGroup);
long CsvGetGroupGID(CsvGroup* pCsvGroup);
void CsvRetrieveGroupInfo(CsvGroup* pCsvGroup, CsvGroupInfo** ppCsvGroupInfo);
CsvGroupUser* CsvGetFirstGroupUser(CsvGroup* pCsvGroup);
CsvGroupUser* CsvGetNextGroupUser(CsvGroupUser* pCsvGroupUser);
CsvGroupApplGroup* CsvGetFirstGroupApplGroup(CsvGroup* pCsvGroup);
CsvGroupApplGroup* CsvGetNextGroupApplGroup(CsvGroupApplGroup* pCsvGroupApplGroup);
CsvGroupApplGroup* CsvGetLastGroupApplGroup(CsvGroup* pCsvGroup);
CsvGroupFolder* CsvGetFirstGroupFolder(CsvGroup* pCsvGroup);
CsvGroupFolder* CsvGetNextGroupFolder(CsvGroupFolder* pCsvGroupFolder);
CsvGroupFolder* CsvGetLastGroupFolder(CsvGroup* pCsvGroup);
void CsvGroupUserFree(CsvGroup* pCsvGroup);
void CsvGroupApplGroupFree(CsvGroup* pCsvGroup);
void CsvGroupFolderFree(CsvGroup* pCsvGroup);
/* Releases every group of the administration list (the logoff does). */
void CsvDestroyGroupsList(CsvServer* pCsvServer);

/* Users. No row kept in the lists holds a password, except the stored value a refresh with
 * get_passwd asked for. A user id filter holds at most 20 characters. */
CsvRtn CsvRetrieveUsers(CsvServer* pCsvServer);
CsvRtn CsvRetrieveOneUser(CsvServer* pCsvServer, char* Userid);
/* Refreshes the user's row (get_passwd: with the stored password value); the handle's pUserData
 * holds the user afterwards. */
CsvRtn CsvGetLatestUserInfo(CsvServer* pCsvServer, CsvUser* pCsvUser, int get_passwd);
CsvRtn CsvGetFirstAvailUserUID(CsvServer* pCsvServer, CsvId* id);
/* Creates the user (get_passwd: pPassword is a stored value, kept as given). */
CsvRtn CsvUserAdd(CsvServer* pCsvServer, CsvUserInfo* pCsvUserInfo, int get_passwd);
/* Changes the user; pCsvUserInfo->pPassword the current password, pPassword the new one when
 * update_passwd is nonzero. */
CsvRtn CsvUserUpdate(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUserInfo* pCsvUserInfo, char* pPassword,
                     int update_passwd);
CsvRtn CsvUserDelete(CsvServer* pCsvServer, CsvUser* pCsvUser);
CsvRtn CsvUserGroupQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string);
CsvRtn CsvUserApplGroupQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string);
CsvRtn CsvUserFolderQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string);
/* Appends the user's owner entries to those fetched before. */
CsvRtn CsvRetrieveIdsUser(CsvServer* pCsvServer, CsvUser* pCsvUser);
/* Owner entries: the owner is pCsvOwnerUser when given, else pCsvOwnerGroup, else none. */
CsvRtn CsvIdUserAdd(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser, CsvGroup* pCsvOwnerGroup,
                    CsvUsrGrpIdPerms perms);
CsvRtn CsvIdUserUpdate(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                       CsvGroup* pCsvOwnerGroup, CsvUsrGrpIdPerms perms);
CsvRtn CsvIdUserDelete(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                       CsvGroup* pCsvOwnerGroup);
CsvNum CsvGetNumIdsUser(CsvUser* pCsvUser);
/* A copy of owner entry idx (0 to CsvGetNumIdsUser - 1); a zeroed entry outside. */
CsvUsrGrpId CsvGetIdUser(CsvUser* pCsvUser, CsvNum idx);
void CsvIdsUserFree(CsvUser* pCsvUser);
/* TRUE when the password was last changed at or before the date text (qualifier Z); FALSE also
 * for a text that does not parse. */
CsvBool CsvUserExpired(CsvUser* pCsvUser, char* date_string, char* fmt_string);
CsvNum CsvGetNumUsers(CsvServer* pCsvServer);
CsvUser* CsvGetFirstUser(CsvServer* pCsvServer);
CsvUser* CsvGetLastUser(CsvServer* pCsvServer);
CsvUser* CsvGetNextUser(CsvUser* pCsvUser);
void CsvGetAllUserNames(CsvServer* pCsvServer, CsvUserName* pCsvUserNames);
char* CsvGetUserName(CsvUser* pCsvUser);
long CsvGetUserUID(CsvUser* pCsvUser);
/* The user's view, pointing into its current row (valid until the row is replaced). */
CsvUserInfo* CsvRetrieveUserInfo(CsvUser* pCsvUser);
CsvUserGroup* CsvGetFirstUserGroup(CsvUser* pCsvUser);
CsvUserGroup* CsvGetNextUserGroup(CsvUserGroup* pCsvUserGroup);
CsvUserApplGroup* CsvGetFirstUserApplGroup(CsvUser* pCsvUser);
CsvUserApplGroup* CsvGetNextUserApplGroup(CsvUserApplGroup* pCsvUserApplGroup);
CsvUserApplGroup* CsvGetLastUserApplGroup(CsvUser* pCsvUser);
CsvUserFolder* CsvGetFirstUserFolder(CsvUser* pCsvUser);
CsvUserFolder* CsvGetNextUserFolder(CsvUserFolder* pCsvUserFolder);
CsvUserFolder* CsvGetLastUserFolder(CsvUser* pCsvUser);
void CsvUserGroupFree(CsvUser* pCsvUser);
void CsvUserApplGroupFree(CsvUser* pCsvUser);
void CsvUserFolderFree(CsvUser* pCsvUser);
void CsvDestroyUsersList(CsvServer* pCsvServer);
/* ======== (end of groups and users) ======== */

/* ======== Application parameter texts ======== */

/* One-letter codes of parameter values. */
typedef unsigned char CsvPages;  /* A all, C current, S selected */
typedef unsigned char CsvRecFmt; /* F fixed, V variable, S stream */
typedef unsigned char CsvRotation;
typedef unsigned char CsvPrMode; /* N, 1, 2, 3 */
typedef unsigned char CsvCarCtl; /* N none, A ANSI, M machine */

/* One line-data field column of a fixed-view text. */
typedef struct CsvParmsField {
    int start_col;
    int end_col;
    char db_name[19];
    char desc[21];
} CsvParmsField;

/* The load pre-processing of one index field. */
typedef struct CsvParmsPreProcessFld {
    char fld_name[101];
    char leading[65];
    char trailing[65];
    char strip[65];
    char date_format[61];
    char def[255];
    long divide_by;
} CsvParmsPreProcessFld;

/* Readers of one value of a parameter text (null: none). Returned texts and arrays are heap
 * blocks the caller frees; a letter outside the accessor's set gives 0. */
char* CsvParmsGetPrintOptions(char* fixed_view);
char* CsvParmsGetAfpToLineCommand(char* fixed_view);
char* CsvParmsGetServerQEBPrintOptions(char* fixed_view);
char* CsvParmsGetPostProcess(char* preprocessor);
char* CsvParmsGetRecordDelimiter(char* fixed_view);
char* CsvParmsGetExtension(char* fixed_view);
char* CsvParmsGetHeaderValidationValue(char* fixed_view);
char* CsvParmsGetDefaultViewName(char* fixed_view);
char** CsvParmsGetViewNames(char* fixed_view);
int* CsvParmsGetViewFieldDisplayOrder(char* fixed_view, char* view_name); /* ended by -1 */
int CsvParmsGetLoadPageIdentifier(char* preprocessor);
int CsvParmsGetLrecl(char* fixed_view);
int CsvParmsGetLinecount(char* fixed_view);
int CsvParmsGetCodepage(char* fixed_view);
int CsvParmsGetNumPageHeaderRows(char* fixed_view);
int CsvParmsGetNumFieldHeaderRows(char* fixed_view);
int CsvParmsGetHeaderValidationRow(char* fixed_view);
int CsvParmsGetHeaderValidationCol(char* fixed_view);
int CsvParmsGetNumFields(char* fixed_view);
int CsvParmsGetNumViews(char* fixed_view);
int CsvParmsGetViewNumLockedFields(char* fixed_view, char* view_name);
int CsvParmsGetViewZoom(char* fixed_view, char* view_name);
int CsvParmsGetViewContrast(char* fixed_view, char* view_name);
int CsvParmsGetViewBrightness(char* fixed_view, char* view_name);
int CsvParmsGetViewCopyGroup(char* fixed_view, char* view_name);
unsigned char CsvParmsGetTrcPresent(char* fixed_view);
unsigned char CsvParmsGetViewLockHeaderRows(char* fixed_view, char* view_name);
float CsvParmsGetPaperWidth(char* fixed_view);
float CsvParmsGetPaperLength(char* fixed_view);
/* Entry index of the local print overlays: both outputs set (heap texts) or both null. */
void CsvParmsGetLocalPrintImageOverlay(char* pBuffer, char** name, char** file, int index);
CsvPages CsvParmsGetPages(char* fixed_view);
CsvRecFmt CsvParmsGetRecFm(char* fixed_view);
CsvRotation CsvParmsGetOrient(char* fixed_view); /* 0, 9, 1 (180), 2 (270) */
CsvPrMode CsvParmsGetPrMode(char* fixed_view);
CsvCarCtl CsvParmsGetCCType(char* fixed_view);
CsvColor CsvParmsGetViewBackgroundColor(char* fixed_view, char* view_name);
CsvColor CsvParmsGetViewHeadingColor(char* fixed_view, char* view_name);
CsvColor CsvParmsGetViewSelectedAreaColor(char* fixed_view, char* view_name);
CsvColor CsvParmsGetViewImageColor(char* fixed_view, char* view_name);
CsvOverstrike CsvParmsGetViewOverstrike(char* fixed_view, char* view_name);
CsvImageIntensity CsvParmsGetViewImageIntensity(char* fixed_view, char* view_name);
CsvTextFidelity CsvParmsGetViewTextFidelity(char* fixed_view, char* view_name);
CsvGrayscale CsvParmsGetViewGrayscale(char* fixed_view, char* view_name);
/* A new array of the CsvParmsGetNumFields field columns (at most 30, the most the text reader
 * fills; with none an array of one zeroed entry); null when the reader gives none. */
CsvParmsField* CsvParmsGetFields(char* fixed_view);
/* A new record of the pre-processing of the field whose database name is name, or null. */
CsvParmsPreProcessFld* CsvParmsGetPreProcessField(char* preprocessor, char* name);
/* ======== (end of application parameter texts) ======== */

/* ======== Folder field descriptions ======== */

typedef unsigned char CsvFieldType;        /* A B C D G I N R S T */
typedef unsigned char CsvFieldTypeQual;    /* B C D T Z */
typedef uint16_t CsvFieldMapType;          /* 1, 2 or 3 */
typedef unsigned char CsvSearchType;       /* A, D or H */
typedef uint16_t CsvFldIdMask;             /* bits 0x01 to 0x10 */
typedef unsigned char CsvSortType;         /* A ascending, D descending */
typedef unsigned char CsvFieldStringWild;  /* A, B or N */
typedef unsigned char CsvFieldDateDefault; /* D M Y H I S */

/* Readers of the definition of an open folder's fields (num 0-based). They never talk to the
 * server; a field, group or index outside the definition gives 0, null or an empty text, and so
 * does a letter outside its set. Texts point into the definition. */
CsvNum CsvGetNumFolderFields(CsvFolder* pCsvFolder);
char* CsvGetFolderFieldName(CsvFolder* pCsvFolder, CsvNum num);
char* CsvGetFolderFieldDesc(CsvFolder* pCsvFolder, CsvNum num);
CsvFieldType CsvGetFolderFieldType(CsvFolder* pCsvFolder, CsvNum num);
CsvFieldTypeQual CsvGetFolderFieldQual(CsvFolder* pCsvFolder, CsvNum num);
CsvFieldMapType CsvGetFolderFieldMapType(CsvFolder* pCsvFolder, CsvNum num);
CsvSearchType CsvGetFolderSearchType(CsvFolder* pCsvFolder);
/* 1 when folder field fieldnum has a counterpart (index 0 or 1) in application group AGNum. */
int CsvFolderApplGrpFieldsMapped(CsvFolder* pCsvFolder, CsvNum AGNum, CsvNum fieldnum, CsvNum index);
/* The database name of that counterpart, or null. */
char* CsvGetFolderFldDBName(CsvFolder* pCsvFolder, CsvNum AGNum, CsvNum fieldnum, CsvNum index);

/* Per-id settings: through a permission entry whose id is not 0 they read that id's view (nothing
 * before CsvGetIdFolderFields fetched it); without an entry or with id 0 the folder definition. */
CsvFldIdMask CsvGetFolderFieldMask(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvNum CsvGetFolderFieldQueryOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvNum CsvGetFolderFieldDisplayOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvNum CsvGetFolderFieldSortOrder(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
uint16_t CsvGetFolderFieldPrecision(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvSortType CsvGetFolderFieldSortType(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvFieldStringWild CsvGetFolderFieldStrWild(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvOp CsvGetFolderFieldOps(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
/* The single highest operator bit of the default operator, or 0. */
CsvOp CsvGetFolderFieldDefOp(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
CsvFieldDateDefault CsvGetFolderFieldIntervalUnit(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms,
                                                  CsvNum num);
int CsvGetFolderFieldIntervalValue(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num);
/* Display texts into the caller's buffer of size bytes (always terminated; empty for a value not
 * set, a value that does not format, or a field without one). */
void CsvGetFolderFieldDefault1(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* default1,
                               size_t size);
void CsvGetFolderFieldDefault2(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* default2,
                               size_t size);
void CsvGetFolderFieldMinimum(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* minimum,
                              size_t size);
void CsvGetFolderFieldMaximum(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* maximum,
                              size_t size);
void CsvGetFolderFieldDefFmt(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* def_fmt,
                             size_t size);
void CsvGetFolderFieldDsplFmt(CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms, CsvNum num, char* dspl_fmt,
                              size_t size);
/* ======== (end of folder field descriptions) ======== */

/* ======== Administration: folders and application groups ======== */

typedef uint16_t CsvFolderIdPerms; /* rights of an id on a folder; 0x010: field settings of its own */
typedef CsvId CsvSid;              /* storage set id */

/* An application group of the administration list; Reserved is its private record. */
typedef struct CsvApplGroup {
    void* pUserData;
    void* Reserved;
} CsvApplGroup;

/* One permission entry of an application group; before an export the caller sets the user or
 * group that stands for Id on the target server. */
typedef struct CsvApplGroupPerms {
    long Id;
    struct CsvUser* pCsvUser;
    struct CsvGroup* pCsvGroup;
    void* Reserved;
} CsvApplGroupPerms;

/* One per-user entry of an application (the user's view text). */
typedef struct CsvApplIds {
    long Id;
    struct CsvUser* pCsvUser;
    void* Reserved;
} CsvApplIds;

/* Folder permission entries, fetched once per folder; a failed fetch leaves none of its own. */
CsvRtn CsvFolderPermsQuery(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
CsvFolderPerms* CsvGetFirstFolderPerms(CsvFolder* pCsvFolder);
CsvFolderPerms* CsvGetNextFolderPerms(CsvFolderPerms* pCsvFolderPerms);
/* The entry's rights, 0x002 or 0x004 read as 0x006. */
CsvFolderIdPerms CsvGetFolderPermsIdPerms(CsvFolderPerms* pCsvFolderPerms);
long CsvGetFolderPermsIdHits(CsvFolderPerms* pCsvFolderPerms);
CsvBool CsvIdHasFolderFields(CsvFolderPerms* pCsvFolderPerms);
/* Fetches the folder as the entry's id sees it (the view the field readers use for the entry). */
CsvRtn CsvGetIdFolderFields(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms);
void CsvFolderPermsFree(CsvFolder* pCsvFolder);
/* Copies: the folder (no groups), one entry (its id translated through pCsvUser for an id up to
 * 79999, else pCsvGroup, which must be set), one group's field mapping into pCsvImportFolder. */
CsvRtn CsvFolderExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
CsvRtn CsvFolderPermsExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolderPerms* pCsvFolderPerms);
CsvRtn CsvApplGroupToFolderExport(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvFolder* pCsvImportFolder,
                                  CsvApplGroup* pCsvApplGroup, CsvNum ApplGroupNum);
CsvNum CsvGetNumApplGroupsInFolder(CsvFolder* pCsvFolder);
char* CsvGetApplGroupNameFromFolder(CsvFolder* pCsvFolder, CsvNum ApplGroupNum);
/* Releases the logon's folder list with what hangs on it. */
void CsvDestroyFoldersList(CsvServer* pCsvServer);
/* Application groups the logged-on user may use, fetched once (the logoff releases them). */
CsvRtn CsvRetrieveApplGroups(CsvServer* pCsvServer);
/* Fetches the group named pName (at most 60 characters) and appends it. */
CsvRtn CsvRetrieveOneApplGroup(CsvServer* pCsvServer, char* pName);
CsvNum CsvGetNumApplGroups(CsvServer* pCsvServer);
CsvApplGroup* CsvGetFirstApplGroup(CsvServer* pCsvServer);
CsvApplGroup* CsvGetLastApplGroup(CsvServer* pCsvServer);
CsvApplGroup* CsvGetNextApplGroup(CsvApplGroup* pCsvApplGroup);
/* Removes one group record (an exported one included) with everything it holds. */
void CsvDeleteApplGroup(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup);
void CsvDestroyApplGroupsList(CsvServer* pCsvServer);

typedef uint16_t CsvApplGroupType;
typedef unsigned char CsvApplGroupDBSeg;  /* M or S */
typedef unsigned char CsvAnnType;         /* N, Y or U */
typedef unsigned char CsvExpireType;      /* L, A or S */
typedef uint16_t CsvFldMask;              /* bits 0x001 to 0x100 */
typedef unsigned char CsvFieldStringCase; /* L, M or U */
typedef unsigned char CsvFieldStringType; /* F or V */
typedef unsigned char CsvIndexType;       /* A P G N X 4 */
typedef unsigned char CsvCompressType;    /* D N L 3 4 5 Z O */

/* Group readers; texts point into the group's row. Letters outside their set give 0, an index
 * outside its count null, 0 or an empty list. */
char* CsvGetApplGroupName(CsvApplGroup* pCsvApplGroup);
char* CsvGetApplGroupDesc(CsvApplGroup* pCsvApplGroup);
char* CsvGetApplGroupAGIDName(CsvApplGroup* pCsvApplGroup);
CsvApplGrpIdPerms CsvGetApplGroupIdPerms(CsvApplGroup* pCsvApplGroup); /* 0x2 or 0x4 read as 0x6 */
CsvApplGroupType CsvGetApplGroupType(CsvApplGroup* pCsvApplGroup);
CsvApplGroupDBSeg CsvGetApplGroupDBSeg(CsvApplGroup* pCsvApplGroup);
CsvAnnType CsvGetApplGroupAnnType(CsvApplGroup* pCsvApplGroup);
CsvExpireType CsvGetApplGroupExpType(CsvApplGroup* pCsvApplGroup);
unsigned long CsvGetApplGroupSegRows(CsvApplGroup* pCsvApplGroup);
unsigned long CsvGetApplGroupObjSize(CsvApplGroup* pCsvApplGroup);
unsigned long CsvGetApplGroupExpDate(CsvApplGroup* pCsvApplGroup);
unsigned long CsvGetApplGroupLog(CsvApplGroup* pCsvApplGroup);
long CsvGetApplGroupMgrtDate(CsvApplGroup* pCsvApplGroup);
long CsvGetApplGroupReimportExpDate(CsvApplGroup* pCsvApplGroup);
long CsvGetApplGroupSMCacheExpDoc(CsvApplGroup* pCsvApplGroup);
long CsvGetApplGroupSMCacheMgrt(CsvApplGroup* pCsvApplGroup);
CsvSid CsvGetApplGroupSID(CsvApplGroup* pCsvApplGroup);

CsvNum CsvGetNumApplGrpFields(CsvApplGroup* pCsvApplGroup);
char* CsvGetApplGrpFieldName(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvFieldType CsvGetApplGrpFieldType(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvFieldTypeQual CsvGetApplGrpFieldQual(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvFldMask CsvGetApplGrpFieldMask(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvFieldStringCase CsvGetApplGrpFieldCase(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvFieldStringType CsvGetApplGrpFieldStringType(CsvApplGroup* pCsvApplGroup, CsvNum num);
uint16_t CsvGetApplGrpFieldStringLen(CsvApplGroup* pCsvApplGroup, CsvNum num);
char* CsvGetApplGrpFieldQLeading(CsvApplGroup* pCsvApplGroup, CsvNum num);
char* CsvGetApplGrpFieldQStrip(CsvApplGroup* pCsvApplGroup, CsvNum num);
char* CsvGetApplGrpFieldQTrailing(CsvApplGroup* pCsvApplGroup, CsvNum num);
CsvNum CsvGetApplGrpFieldAliasNum(CsvApplGroup* pCsvApplGroup, CsvNum num);
char* CsvGetApplGrpFieldAliasInternal(CsvApplGroup* pCsvApplGroup, CsvNum FNum, CsvNum ANum);
char* CsvGetApplGrpFieldAliasExternal(CsvApplGroup* pCsvApplGroup, CsvNum FNum, CsvNum ANum);

/* Permission entries of a group, fetched once. */
CsvRtn CsvApplGroupPermsQuery(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup);
CsvApplGroupPerms* CsvGetFirstApplGroupPerms(CsvApplGroup* pCsvApplGroup);
CsvApplGroupPerms* CsvGetNextApplGroupPerms(CsvApplGroupPerms* pCsvApplGroupPerms);
CsvApplGrpIdPerms CsvGetApplGrpPermsIdPerms(CsvApplGroupPerms* pCsvApplGroupPerms);
CsvDataPerms CsvGetApplGrpPermsDocPerms(CsvApplGroupPerms* pCsvApplGroupPerms);
CsvDataPerms CsvGetApplGrpPermsAnnotPerms(CsvApplGroupPerms* pCsvApplGroupPerms);
char* CsvGetApplGrpPermsQRestrict(CsvApplGroupPerms* pCsvApplGroupPerms);
void CsvApplGroupPermsFree(CsvApplGroup* pCsvApplGroup);
/* Adds the entry to group pCsvApplGroup of the target (its id translated as for folders). */
CsvRtn CsvApplGroupPermsExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup,
                               CsvApplGroupPerms* pCsvApplGroupPerms);

/* Applications of a group by index. */
CsvNum CsvGetNumAppls(CsvApplGroup* pCsvApplGroup);
char* CsvGetApplName(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
char* CsvGetApplDesc(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
char* CsvGetApplAlias(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
char* CsvGetApplIndexer(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
char* CsvGetApplFixedView(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
char* CsvGetApplPreprocessor(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvIndexType CsvGetApplIndexerType(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvDocType CsvGetApplDocType(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvCompressType CsvGetApplDocCompType(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvCompressType CsvGetApplResCompType(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
unsigned long CsvGetApplCompObjSize(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvNum CsvGetApplPID(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
/* The printer id an export gives application ApplNum (kept on the client side only). */
void CsvSetApplPID(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum, long pid);

/* Per-user entries of an application, fetched once. */
CsvRtn CsvApplIdsQuery(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvApplIds* CsvGetFirstApplIds(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
CsvApplIds* CsvGetNextApplIds(CsvApplIds* pCsvApplIds);
char* CsvGetApplIdView(CsvApplIds* pCsvApplIds);
void CsvApplIdsFree(CsvApplGroup* pCsvApplGroup, CsvNum ApplNum);
/* Adds the entry to application ApplNum of group pCsvApplGroup of the target (pCsvUser set). */
CsvRtn CsvApplIdsExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvNum ApplNum,
                        CsvApplIds* pCsvApplIds);

/* Creates a copy of the group and its applications on the target, on storage set sid; the new
 * record (appended to the target's list) holds copies of its own. */
CsvRtn CsvApplGroupExport(CsvServer* pCsvServer, CsvApplGroup* pCsvApplGroup, CsvSid sid);
CsvBool CsvApplGrpIsValidForFolder(CsvFolder* pCsvFolder, char* pApplGrpName);
CsvBool CsvApplIsValidForApplGrpInFolder(CsvFolder* pCsvFolder, char* pApplGrpName, char* pApplName);
/* ======== (end of folders and application groups) ======== */

/* ======== Permission predicates ========
 * What the logged-on user may do, read from the words the server sent with the folder definition
 * and with each application group. TRUE when the right is granted; FALSE also for a null handle. */

CsvBool CsvPermToRetrieveNQs(CsvFolder* pCsvFolder);
CsvBool CsvPermToCreatePublicNQs(CsvFolder* pCsvFolder);
CsvBool CsvPermToCreatePrivateNQs(CsvFolder* pCsvFolder);
CsvBool CsvPermToCreateNQs(CsvFolder* pCsvFolder); /* public or private */
CsvBool CsvPermToDeletePublicNQs(CsvFolder* pCsvFolder);
CsvBool CsvPermToDeletePrivateNQs(CsvFolder* pCsvFolder);
CsvBool CsvPermToRetrieveLogViews(CsvDoc* pCsvDoc); /* always TRUE */
CsvBool CsvPermToCreatePrivateLogViews(CsvDoc* pCsvDoc);
CsvBool CsvPermToDeletePrivateLogViews(CsvDoc* pCsvDoc);
CsvBool CsvPermToResetLogView(CsvDoc* pCsvDoc);
CsvBool CsvPermToChangeDefaultLogView(CsvDoc* pCsvDoc);
CsvBool CsvPermToViewHit(CsvHit* pCsvHit);
CsvBool CsvPermToRetrieveHit(CsvHit* pCsvHit); /* view and copy */
CsvBool CsvPermToPrintHit(CsvHit* pCsvHit);
CsvBool CsvPermToDeleteHit(CsvHit* pCsvHit);
CsvBool CsvPermToUpdateHit(CsvHit* pCsvHit);
CsvBool CsvPermToUpdateDoc(CsvDoc* pCsvDoc);
CsvBool CsvPermToPrintDoc(CsvDoc* pCsvDoc);
CsvBool CsvPermToCopyFromDoc(CsvDoc* pCsvDoc);
CsvBool CsvPermToViewNotes(CsvDoc* pCsvDoc);
CsvBool CsvPermToViewNotesForHit(CsvHit* pCsvHit);
CsvBool CsvPermToAddNotes(CsvDoc* pCsvDoc);
CsvBool CsvPermToAddNotesForHit(CsvHit* pCsvHit);
CsvBool CsvPermToDeleteNotes(CsvDoc* pCsvDoc);
CsvBool CsvPermToUpdateNotes(CsvDoc* pCsvDoc);
CsvBool CsvPermToCopyFromNotes(CsvDoc* pCsvDoc);
/* Add rights on the folder's application group named exactly pApplGroupName. */
CsvBool CsvPermToAddDoc(CsvFolder* pCsvFolder, char* pApplGroupName);

/* ======== Logical views of an open document ========
 * Public views come from the application's fixed view text, private ones from the user's own view
 * text of the application. A null view argument means the document's own LogView. */

int CsvGetNumPrivateLogViews(CsvDoc* pCsvDoc);
int CsvGetNumPublicLogViews(CsvDoc* pCsvDoc);
int CsvGetNumLogViews(CsvDoc* pCsvDoc);
/* Public names, then private ones, into room for CsvGetNumLogViews entries. */
void CsvGetLogViewNames(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewNames);
/* TRUE with the named view read (name compared case-blind); FALSE, view unchanged, when unknown. */
CsvBool CsvGetLogView(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewName, CsvLogView* pCsvLogView);
/* The reset view: no name, the settings a document starts with. */
void CsvGetResetLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView);
/* The private default (unless Public), else the public default, else the reset view. */
void CsvGetDefaultLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView, CsvBool Public);
/* Stores the view as a private view of the user (a view of that name is replaced). */
CsvRtn CsvSaveLogView(CsvDoc* pCsvDoc, CsvLogView* pCsvLogView);
/* Removes a private view of the user; message 51 when it was the default. */
CsvRtn CsvDeleteLogView(CsvDoc* pCsvDoc, CsvLogViewName* pCsvLogViewName);
/* Makes private view pNameOfPrivate the user's default, or (Public) drops the private default. */
CsvRtn CsvSetDefaultLogView(CsvDoc* pCsvDoc, CsvBool Public, char* pNameOfPrivate);

/* ======== Document id text ========
 * The text that names a hit's document between requests; it carries an integrity token bound to the
 * server and the user, so a text that was changed or written for another user is refused. */

/* Why the last restore of the calling thread on this session gave no hit. */
typedef enum CsvDocIdStatus {
    CSV_DOCID_OK = 0,
    CSV_DOCID_MALFORMED = 1,     /* not a document id text */
    CSV_DOCID_FORGED = 2,        /* its token does not match: changed, or another user's or key's */
    CSV_DOCID_NO_KEY = 3,        /* the installation key cannot be had */
    CSV_DOCID_NOT_IN_FOLDER = 4, /* its group or application is not in the open folder */
    CSV_DOCID_FAILED = 5         /* no memory for the document */
} CsvDocIdStatus;

/* The byte count (NUL included) of the id text of a hit, written into pBuffer unless it is null
 * (the caller sizes pBuffer with a first call); pObjName non-null names an object inside the
 * document at the four numbers given. IncludeFlds adds the hit's values. 0 when no text can be
 * written (no installation key, a hit of a search exit, a name the text cannot carry). */
CsvNum CsvSaveHitInBuffer(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, char* pObjName,
                          unsigned long ObjOff, unsigned long ObjLen, unsigned long ObjCompOff,
                          unsigned long ObjCompLen, char* pBuffer, CsvBool IncludeFlds);
/* The hit an id text names, filed first in the session's hit list of the open folder (the hits the
 * list held stay valid until the folder closes); null with the reason in CsvGetDocIdStatus. */
CsvHit* CsvRestoreHitFromBuffer(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pBuffer,
                                CsvBool IncludeFlds);
CsvDocIdStatus CsvGetDocIdStatus(CsvServer* pCsvServer);

/* ======== Index update of a hit ======== */

/* Sets group fields Field_Nums[k] to the texts ppField_Values[k] on the server; on success *ppCsvHit
 * is the new hit at the old one's place. A refused value names its k in *pErrorNum. */
CsvRtn CsvUpdateDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit** ppCsvHit, int Num_Fields,
                    int* Field_Nums, char** ppField_Values, int* pErrorNum);
/* Sets the group field that folder criterion CritNum maps to; as CsvUpdateDoc. */
CsvRtn CsvChangeCritValueInHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit** ppCsvHit,
                               CsvNum CritNum, char* pNewValue);

/* ======== Printers, print options, server print, the document index table ======== */

/* The caller's description of a printer for add, update and read. */
typedef struct CsvPrinterInfo {
    char* pName;
    char* pDesc;
    char* pQueue;
    CsvPrinterType Type;
} CsvPrinterInfo;

typedef CsvNum CsvPageNum;

/* One page range of a print, in a list the caller owns. */
typedef struct CsvPageRange {
    CsvPageNum FromPage;
    CsvPageNum ToPage;
    struct CsvPageRange* pPrev;
    struct CsvPageRange* pNext;
} CsvPageRange;

/* The session's printers, fetched once. */
CsvRtn CsvRetrievePrinters(CsvServer* pCsvServer);
void CsvDestroyPrintersList(CsvServer* pCsvServer);
CsvNum CsvGetNumPrinters(CsvServer* pCsvServer);
CsvPrinter* CsvGetFirstPrinter(CsvServer* pCsvServer);
CsvPrinter* CsvGetLastPrinter(CsvServer* pCsvServer);
CsvPrinter* CsvGetNextPrinter(CsvPrinter* pCsvPrinter);
CsvPrinter* CsvGetPrevPrinter(CsvPrinter* pCsvPrinter);
char* CsvGetPrinterDesc(CsvPrinter* pCsvPrinter);
long CsvGetPrinterPID(CsvPrinter* pCsvPrinter);
/* Points pInfo's texts at the printer's record (they stay the session's). */
void CsvRetrievePrinterInfo(CsvPrinter* pCsvPrinter, CsvPrinterInfo* pInfo);
/* Refreshes one printer from the server; the handle's pUserData holds the printer afterwards. */
CsvRtn CsvGetLatestPrinterInfo(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter);
CsvRtn CsvPrinterAdd(CsvServer* pCsvServer, CsvPrinterInfo* pInfo);
CsvRtn CsvPrinterUpdate(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, CsvPrinterInfo* pInfo);
CsvRtn CsvPrinterDelete(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter);
/* The ids that may use the printer, appended to those fetched before. */
CsvRtn CsvRetrieveIdsPrinter(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter);
CsvNum CsvGetNumIdsPrinter(CsvPrinter* pCsvPrinter);
/* The id at idx (0 to CsvGetNumIdsPrinter - 1); 0 outside. */
CsvId CsvGetIdPrinter(CsvPrinter* pCsvPrinter, CsvNum idx);
void CsvIdsPrinterFree(CsvPrinter* pCsvPrinter);
/* The user's id when pCsvUser is given, else the group's; neither: an empty user. */
CsvRtn CsvIdPrinterAdd(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, struct CsvUser* pCsvUser,
                       struct CsvGroup* pCsvGroup);
CsvRtn CsvIdPrinterDelete(CsvServer* pCsvServer, CsvPrinter* pCsvPrinter, struct CsvUser* pCsvUser,
                          struct CsvGroup* pCsvGroup);
/* The application's printer when listed, else the user's default printer when listed, else null. */
CsvPrinter* CsvGetDefaultPrinterForDoc(CsvDoc* pCsvDoc);
CsvPrinter* CsvGetDefaultPrinterForHit(CsvServer* pCsvServer, CsvHit* pCsvHit);

/* The session's named print-option sets, fetched once, in case-blind name order. */
CsvRtn CsvRetrievePrtOpts(CsvServer* pCsvServer);
/* Stores the caller's values as a set of that name and publicity (added or updated). */
CsvRtn CsvSavePrtOpt(CsvServer* pCsvServer, CsvPrtOpt* pCsvPrtOpt);
/* Deletes an entry of the session's list on the server and from the list. */
CsvRtn CsvDeletePrtOpt(CsvPrtOpt* pCsvPrtOpt);
CsvNum CsvGetNumPrtOpts(CsvServer* pCsvServer);
CsvPrtOpt* CsvGetFirstPrtOpt(CsvServer* pCsvServer);
CsvPrtOpt* CsvGetLastPrtOpt(CsvServer* pCsvServer);
CsvPrtOpt* CsvGetNextPrtOpt(CsvPrtOpt* pCsvPrtOpt);
CsvPrtOpt* CsvGetPrevPrtOpt(CsvPrtOpt* pCsvPrtOpt);

/* The fax settings stored for a document into eight buffers (each may be null) of at least 51, 51,
 * 33, 51, 51, 33, 33 and 9 bytes. */
CsvRtn CsvGetFaxInfoForDoc(CsvDoc* pCsvDoc, char* pReceiverName, char* pReceiverCompany,
                           char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                           char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage);
CsvRtn CsvGetFaxInfoForHit(CsvServer* pCsvServer, CsvHit* pCsvHit, char* pReceiverName, char* pReceiverCompany,
                           char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                           char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage);
/* Server print of the open document (pPages may be null: all pages). Texts may be null; a print
 * whose options do not fit the server's option text is refused without a request. */
CsvRtn CsvPrintDoc(CsvPrinter* pCsvPrinter, CsvDoc* pCsvDoc, CsvNum Copies, char* pReceiverName,
                   char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName, char* pSenderCompany,
                   char* pSenderTelNumber, char* pSenderFaxNumber, char* pSenderCoverPage, char* pSubject,
                   char* pNotes, CsvPageRange* pPages);
/* Server print of NumHits hits in one request; no hits: nothing is sent. */
CsvRtn CsvPrintHits(CsvPrinter* pCsvPrinter, CsvHit** ppCsvHit, CsvNum NumHits, CsvNum Copies,
                    char* pReceiverName, char* pReceiverCompany, char* pReceiverFaxNumber, char* pSenderName,
                    char* pSenderCompany, char* pSenderTelNumber, char* pSenderFaxNumber,
                    char* pSenderCoverPage, char* pSubject, char* pNotes);

/* Walk of an open document's large-object page index: attribute names, their values in page
 * order (held in the session until the next call), and page identifiers (1-based pages). The
 * first attribute call converts the texts to the caller's code page. Null at the end. */
char* CsvGetFirstDocAttribute(CsvDoc* pCsvDoc);
char* CsvGetNextDocAttribute(CsvDoc* pCsvDoc);
CsvDocAttributeValue* CsvGetFirstDocAttributeValue(CsvDoc* pCsvDoc, char* pAttributeName);
CsvDocAttributeValue* CsvGetNextDocAttributeValue(CsvDoc* pCsvDoc);
char* CsvGetPageIdentifierForPage(CsvDoc* pCsvDoc, CsvNum Page);

/* The document index table the viewer pages a segmented document with (big-endian; a heap block
 * the caller frees); *pulSize its length. Null with *pulSize 0 when it cannot be built. */
char* CsvBuildIndexTable(CsvDoc* pCsvDoc, char* URL, char* URLParms, unsigned long* pulSize);

/* ======== Open documents ======== */

typedef CsvNum CsvSegNum;
typedef uint32_t CsvDataOption; /* 0x1 data as stored (compressed); 0x2 further segments as line data */
#define CSV_DATA_OPTION_COMPRESSED 0x1u
#define CSV_DATA_OPTION_SEG_LINEDATA 0x2u
#define CSV_DATA_OPTION_SET 0x8000u

/* A storage node as the caller names it; CsvCompleteStorageNode fills in the rest. */
typedef struct CsvStorageNode {
    char SetName[61];
    char NodeName[61];
    char HostName[255];
    long PrimaryId;
    long SecondaryId;
} CsvStorageNode;

/* Opens the hit's document: unless DoNotCallback, its data (the first segment of a segmented one)
 * goes to DataCBFunc block by block, as line data with ConvertToLinedata. */
CsvRtn CsvOpenDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, CsvDoc** ppCsvDoc,
                  CsvBool DoNotCallback, CsvBool ConvertToLinedata, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc);
/* Streams segment SegmentNum (from 0) of a segmented document. */
CsvRtn CsvGetDocSegment(CsvDoc* pCsvDoc, CsvSegNum SegmentNum, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc);
void CsvCloseDoc(CsvDoc* pCsvDoc);
void CsvCloseAllFolderDocs(CsvServer* pCsvServer, CsvFolder* pCsvFolder);
void CsvCloseAllDocs(CsvServer* pCsvServer);
/* The session's open documents in opening order. */
CsvNum CsvGetNumDocs(CsvServer* pCsvServer);
CsvDoc* CsvGetFirstDoc(CsvServer* pCsvServer);
CsvDoc* CsvGetLastDoc(CsvServer* pCsvServer);
CsvDoc* CsvGetNextDoc(CsvDoc* pCsvDoc);
CsvDoc* CsvGetPrevDoc(CsvDoc* pCsvDoc);
CsvFolder* CsvGetFolderForDoc(CsvDoc* pCsvDoc);
CsvHit* CsvGetHitForDoc(CsvDoc* pCsvDoc); /* null once the hit is deleted */
CsvBool CsvDocIsLargeObject(CsvDoc* pCsvDoc);
struct ZabLargeObject* CsvGetLargeObjectPointer(CsvDoc* pCsvDoc);
/* The application's fixed-view text and the user's view text (the document's); TRUE. */
CsvBool CsvGetBuffers(CsvDoc* pCsvDoc, char** ppPhysBuffer, char** ppLogBuffer);
/* The first open document of the hit (not one set aside by CsvIgnoreDocDuringHitTest), or null. */
CsvDoc* CsvGetDocForHit(CsvServer* pCsvServer, CsvHit* pCsvHit);
CsvDocType CsvGetDocTypeForHit(CsvHit* pCsvHit);
/* The hit's display name: at most MaxChars - 1 characters and a NUL (nothing below 1). */
void CsvGetDocNameForHit(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit, char* pBuffer,
                         CsvNum MaxChars);
void CsvIgnoreDocDuringHitTest(CsvDoc* pCsvDoc);
/* Resources of a document shown with them: fetched for this session unless it had them. */
CsvRtn CsvGetResGrp(CsvDoc* pCsvDoc, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc);
void CsvAllocateResGrp(CsvDoc* pCsvDoc);
CsvRtn CsvRetrieveResGrp(CsvDoc* pCsvDoc, CsvHit* pCsvHit, CsvDataCB DataCBFunc, CsvYieldCB YieldCBFunc);
void CsvGetCompressionTypes(CsvDoc* pCsvDoc, unsigned char* pResCompression, unsigned char* pDocCompression);
/* The storage-set id of the hit's application group, also stored in *pSid. */
long CsvGetSidForHit(CsvHit* pCsvHit, long* pSid);
void CsvSetDataRetrievalOptions(CsvServer* pCsvServer, CsvDataOption Option, CsvBool Value);
CsvNum CsvGetNumDocAttributes(CsvDoc* pCsvDoc);
/* The last attribute value recorded at or before PageNumber; FALSE when there is none. */
CsvBool CsvGetAttributeAndValueForPage(CsvDoc* pCsvDoc, CsvNum PageNumber, char** ppAttributeName,
                                       CsvDocAttributeValue* pDocAttributeValue);
/* Completes a storage node named by set, node (or primary id) and host from the server's storage
 * sets; *pFound tells whether one matched. */
CsvRtn CsvCompleteStorageNode(CsvServer* pCsvServer, CsvBool* pFound, CsvStorageNode* pCsvStorageNode);
/* ======== (end of open documents) ======== */

/* ======== Session state images ========
 * Byte images that carry a session (and its folder list, printers and print-option sets) from one
 * process to the next. An image is readable only by the build that wrote it and carries a MAC
 * bound to its kind, server name and user id under the installation key: a short, changed,
 * foreign or other user's image is refused as a whole. Saves take the buffer's capacity and give
 * the exact length (with a null buffer only the length; 0 when the buffer is short or the session
 * is not registered). No image holds a password. */

/* The server image of the session. */
CsvNum CsvSaveServer(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize);
/* A new registered session from an image of Len bytes saved for pServerName and pUserID; null when
 * the image is refused (the caller logs on anew). pIconvStartupHandle may be null (the process's). */
CsvServer* CsvRestoreServer(char* pBuffer, CsvNum Len, const char* pServerName, const char* pUserID,
                            ZabIconvStartupHandle* pIconvStartupHandle);
/* The folder-list image. */
CsvNum CsvSaveFolderNames(CsvServer* pCsvServer, char* queue, CsvNum BufSize);
/* Replaces the folder list from a whole folder-list image; FALSE (list unchanged) when refused. */
CsvBool CsvRestoreFolderList(CsvServer* pCsvServer, char* pBuffer, CsvNum Len);
/* Appends one folder record of CsvFolderGetSize() bytes at queue (item 1 restarts the list). */
void CsvRestoreFolderNames(CsvServer* pCsvServer, uint16_t item, uint16_t MaxSize, char* queue);
CsvNum CsvFolderGetSize(void);
/* The open-folder image; CsvFolderCalculateSaveLength is its exact length. */
CsvNum CsvSaveFolder(char* pBuffer, CsvFolder* pCsvFolder, CsvNum BufSize);
CsvNum CsvFolderCalculateSaveLength(CsvFolder* pCsvFolder);
/* Rebuilds the open folder of the image inside the session (its folder-list entry of that name);
 * null when refused or the folder is not in the restored folder list. */
CsvFolder* CsvRestoreFolder(CsvServer* pCsvServer, char* pBuffer, CsvNum Len);
/* The open-document image (the session's user views and storage sets, the document's notes). */
CsvNum CsvSaveDoc(CsvServer* pCsvServer, char* pBuffer, CsvDoc* pCsvDoc, CsvNum BufSize);
/* The document of the image for hit pCsvHit (its document handle must be the hit's) as the
 * session's only open document; null when refused or a document is open already. */
CsvDoc* CsvRestoreDoc(CsvServer* pCsvServer, char* pBuffer, CsvNum Len, CsvFolder* pCsvFolder, CsvNum hitnumber,
                      CsvHit* pCsvHit);
/* The image of the document's large-object descriptor (one saying "none" without it). */
CsvNum CsvSaveLargeObject(CsvDoc* pCsvDoc, char* pBuffer, CsvNum BufSize);
/* Attaches the descriptor of the image; FALSE (nothing changed) when refused. */
CsvBool CsvRestoreLargeObject(CsvDoc* pCsvDoc, char* queue, CsvNum Len);
/* Frees a document that CsvRestoreDoc made and that its caller does not keep. */
void CsvDiscardRestoredDoc(CsvDoc* pCsvDoc);
/* The length of the image at pBuffer as its header gives it, 0 when no image of at most Avail
 * bytes starts there (files hold images one after another). */
CsvNum CsvGetStateImageLength(const char* pBuffer, CsvNum Avail);
/* The printer and print-option images; a restore replaces the list or, refused, leaves it. */
CsvNum CsvSavePrinters(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize);
CsvBool CsvRestorePrinters(CsvServer* pCsvServer, char* pBuffer, CsvNum Len);
CsvNum CsvSavePrtOptions(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize);
CsvBool CsvRestorePrtOptions(CsvServer* pCsvServer, char* pBuffer, CsvNum Len);

/* ======== Notes ======== */
typedef unsigned char CsvExist;    /* 'Y' yes, 'N' no, 'U' unknown */
typedef unsigned char CsvNoteType; /* sort key: 'D' time stamp, 'P' page, else author */

/* Whether the hit or document has notes, without fetching them. */
CsvExist CsvGetHitNoteStatus(CsvServer* pCsvServer, CsvHit* pCsvHit);
CsvExist CsvGetDocNoteStatus(CsvDoc* pCsvDoc);
/* Fetches the notes of the document's hit once (nothing without the view right or when it has none). */
CsvRtn CsvRetrieveNotes(CsvDoc* pCsvDoc);
CsvRtn CsvAddNote(CsvDoc* pCsvDoc, CsvBool Public, CsvBool OkToCopy, CsvPageNum PageNumber, CsvNum OffsetX,
                  CsvNum OffsetY, CsvColor Color, char* pText);
/* A comment carries DataLen bytes at pData (a negative length is refused); its colour is always 'B'. */
CsvRtn CsvAddComment(CsvDoc* pCsvDoc, CsvBool Public, CsvBool OkToCopy, CsvPageNum PageNumber, CsvNum OffsetX,
                     CsvNum OffsetY, CsvColor Color, char* pText, char* pData, CsvNum DataLen);
/* Deletes on the server; the note stays in the list marked Deleted. */
CsvRtn CsvDeleteNote(CsvNote* pCsvNote);
/* Both change the kept note only when the server took the change. */
CsvRtn CsvUpdateNote(CsvNote* pCsvNote, CsvNum OffsetX, CsvNum OffsetY, CsvColor Color);
CsvRtn CsvUpdateComment(CsvNote* pCsvNote, CsvNum OffsetX, CsvNum OffsetY, char* pText, char* pData,
                        CsvNum DataLen);
CsvNum CsvGetNumNotes(CsvDoc* pCsvDoc);
CsvNum CsvGetNumNotesNotDeleted(CsvDoc* pCsvDoc);
CsvNote* CsvGetFirstNote(CsvDoc* pCsvDoc);
CsvNote* CsvGetLastNote(CsvDoc* pCsvDoc);
CsvNote* CsvGetNextNote(CsvNote* pCsvNote);
CsvNote* CsvGetPrevNote(CsvNote* pCsvNote);
void CsvSortNotes(CsvDoc* pCsvDoc, CsvNoteType Type, CsvBool Ascending);
/* ======== (end of notes) ======== */

/* ======== Document store and delete, group field names, handle text ======== */
/* Size of CsvGetDocHandleString's longest text with its NUL. */
#define CSV_DOC_HANDLE_STRING_SIZE 93

/* Stores a document in group pApplGroupName under application pApplName: one value text per group
 * field (CsvAddDoc) or per folder criterion (CsvStoreDoc; criteria the group does not map are passed
 * over), the data read from pFile (rewound before and after) or, for CsvAddDoc without a file, the
 * data of pCsvHit's document. A refused value's index goes to pErrorNum / pErrorCrit. */
CsvRtn CsvAddDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pApplName,
                 char** ppValues, CsvBool CompressData, FILE* pFile, CsvHit* pCsvHit, long* pErrorNum);
CsvRtn CsvStoreDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, char* pApplName,
                   char** ppCritValues, CsvBool CompressData, FILE* pFile, long* pErrorCrit);
/* The load id of the hit's document, found in the load messages of the system log folder, into
 * pLoadIDString (500 bytes); empty when none is found. */
CsvRtn CsvGetLoadIDString(CsvServer* pCsvServer, CsvFolder* pSystemLogFolder, CsvHit* pCsvHit,
                          char* pLoadIDString);
/* Deletes the hit's document on the server; on success the hit is removed from its list. */
CsvRtn CsvDeleteDoc(CsvServer* pCsvServer, CsvFolder* pCsvFolder, CsvHit* pCsvHit);
/* The group field (index and database name) that folder field FolderFldNum maps to in group agid;
 * FALSE when there is none, it is out of range, or it is the segment date field. */
CsvBool CsvGetApplGroupFieldNameAndIndex(CsvServer* pCsvServer, CsvFolder* pCsvFolder, long agid,
                                         CsvNum FolderFldNum, long* ppAgFldNum, char** ppAgFldName);
/* The database name of field FieldNum of the folder's group named pApplGroupName (null when out of
 * range). */
CsvRtn CsvGetApplGroupFieldName(CsvServer* pCsvServer, CsvFolder* pCsvFolder, char* pApplGroupName, CsvNum FieldNum,
                                char** ppFieldName);
/* The hit's document handle as text, fields joined by Delimiter, into CSV_DOC_HANDLE_STRING_SIZE
 * bytes at pDocHandleString; nothing for a null hit. */
void CsvGetDocHandleString(CsvHit* pCsvHit, char* pDocHandleString, char Delimiter);
/* ======== (end of document store) ======== */

#ifdef __cplusplus
}
static_assert(sizeof(CsvRC) == 4 && sizeof(CsvMsgID) == 4 && sizeof(ACTIVITY) == 4 &&
                  sizeof(CsvDataType) == 4,
              "the result enumerations are 32-bit");
static_assert(CSV_MSG_APPLGRPS_EXISTS_IN_SET == CSV_MSG_COUNT - 1, "93 message ids");
static_assert(ACTIVITY_APPL_ID_ADD == ACTIVITY_COUNT - 1, "50 activities");
#endif

#endif /* KELCSV_H */
