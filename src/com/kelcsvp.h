/* Client services, private part: the process-wide settings and lists, the session record with the
 * nodes it owns (folders, open folders, groups, documents, notes, user views, storage sets, segments),
 * the resource-group cache entry, and the calls the client-services sources share. C++ only. */
#ifndef KELCSVP_H
#define KELCSVP_H

#include <stdint.h>

#include <atomic>

#include "kelcs.h"
#include "kelcsrec.h"
#include "kelcsv.h"
#include "keldate.h"
#include "keliconv.h"

struct _CommonServerInternalServer;
struct _CommonServerInternalFolder;
struct _CommonServerInternalHit;
struct _CommonServerInternalHitInfo;
struct _CommonServerInternalNamedQ;
struct _CommonServerInternalFolderPerms;
struct _CommonServerInternalGroup;
struct _CommonServerInternalUser;
struct _CommonServerInternalApplGroup;
struct _CommonServerInternalAppl;
struct _CommonServerInternalPrinter;
struct _CommonServerInternalPrtOpt;
struct _CommonServerInternalPrt;
struct ZabLargeObject;

/* A flag that another thread may set while the session's own thread runs (the cancel path). */
using CsvAtomicBool = std::atomic<CsvBool>;

/* ======== Process-wide lists ======== */

/* One entry per distinct server name (case-blind); entries live until CsvTerm. */
struct _CommonServerInternalServerName {
    char Name[255];
    _CommonServerInternalServerName* pNext;
};

/* An entry of the resource-group cache; never removed before CsvTerm. Rid -1: a failed fetch. */
struct _CommonServerInternalResGrp {
    CsvResGrp UserResGrp;
    ZabAgid Agid;
    ZabRid Rid;
    _CommonServerInternalServerName* pServerName;
    ZabResHandle ResHandle;
    _CommonServerInternalResGrp* pPrev;
    _CommonServerInternalResGrp* pNext;
};

/* ======== Nodes of a session ======== */

/* A folder the user may open, in the session's folder list (sorted by name). */
struct _CommonServerInternalFolder {
    ZabFolder* pZabFolder;     /* definition fetched by the first open, or null */
    ZabFolder* pZabFolderOrig; /* the folder-list row */
    CsvFolder* pCsvFolder;     /* criteria model, or null */
    uint32_t ExitHandle;
    int32_t NumHitInfos;
    _CommonServerInternalHitInfo* pHitInfoFirst;
    _CommonServerInternalHitInfo* pHitInfoLast;
    int32_t NumNamedQs;
    int32_t NumPrivateNQs;
    int32_t NumPublicNQs;
    _CommonServerInternalNamedQ* pNamedQFirst;
    _CommonServerInternalNamedQ* pNamedQLast;
    CsvBool CDROMInfoRetrieved;
    void* pCDROMFirst;
    CsvBool Open;
    _CommonServerInternalServer* pServerPrimary;
    _CommonServerInternalFolderPerms* pFolderPermsFirst;
    _CommonServerInternalFolderPerms* pFolderPermsLast;
    CsvBool FolderPermsRetrieved;
    _CommonServerInternalFolder* pPrev;
    _CommonServerInternalFolder* pNext;
};

struct _CommonServerInternalOpenFolder {
    _CommonServerInternalFolder* pFolder;
    _CommonServerInternalOpenFolder* pPrev;
    _CommonServerInternalOpenFolder* pNext;
};

/* One of the user's own groups. */
struct _CommonServerInternalClientGroup {
    ZabGroup* pZabGroup;
    _CommonServerInternalClientGroup* pPrev;
    _CommonServerInternalClientGroup* pNext;
};

/* A date-range segment behind a CsvSegment. */
struct _CommonServerInternalSegment {
    ZabSegment* pZabSegment;
    ZabFieldTypeQual StartDateQualifier; /* 'D' when the group has no segment date field */
    _CommonServerInternalSegment* pPrev;
    _CommonServerInternalSegment* pNext;
};

/* The per-user view text of one application of one application group. */
struct _CommonServerInternalUserView {
    ZabAppl* pAppl; /* copy of the application, id_info the user's view */
    ZabAgid agid;
    ZabAid aid;
    CsvBool NewBuffer; /* the server holds no such record for the user yet */
    char* pIdInfoView;
    _CommonServerInternalUserView* pPrev;
    _CommonServerInternalUserView* pNext;
};

struct _CommonServerInternalStorageSet {
    CsvStorageSet UserStorageSet;
    ZabStorageSet* pZabStorageSet;
    _CommonServerInternalStorageSet* pPrev;
    _CommonServerInternalStorageSet* pNext;
};

struct _CommonServerInternalNote;

/* The notes of an open document, shared by the documents of one hit. */
struct _CommonServerInternalNoteInfo {
    CsvBool NotesRetrieved;
    int32_t NumNotes;
    _CommonServerInternalNote* pNoteFirst;
    _CommonServerInternalNote* pNoteLast;
};

struct _CommonServerInternalDoc;

struct _CommonServerInternalNote {
    CsvNote UserNote;
    ZabAnn* pZabAnn; /* owned */
    void* pExitNote;
    CsvBool Added;
    _CommonServerInternalDoc* pDoc;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalNote* pPrev;
    _CommonServerInternalNote* pNext;
};

/* An open document; UserDoc first, so the public and private records share one address. */
struct _CommonServerInternalDoc {
    CsvDoc UserDoc;
    _CommonServerInternalFolder* pFolder;
    _CommonServerInternalHit* pHit; /* null once the hit is deleted */
    int32_t Ag;
    ZabApplGroup* pApplGroup;
    ZabAppl* pAppl;
    ZabDoc ADoc;
    ZabDocHandle DocHandle;
    ZabResHandle ResHandle;
    ZabLargeObject* pZabLargeObject; /* shared by the open documents of one hit */
    int32_t PageInfoNum;
    int32_t CurrentValueNum;
    unsigned char CurrentAttributeIndex;
    CsvBool ConvertToLinedata;
    CsvBool AttributesHaveBeenXlated;
    CsvBool IgnoreDuringHitTest;
    _CommonServerInternalNoteInfo* pNoteInfo;
    _CommonServerInternalUserView* pUserView;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalDoc* pPrev;
    _CommonServerInternalDoc* pNext;
    CsvBool ExitDoc;          /* made from a search exit's hit */
    unsigned long ExitHandle; /* that exit's handle of the document */
};

/* ======== The session record ======== */

#define CSV_SAVED_SUBS_SIZE 1280
#define CSV_PASSWD_VERIFIER_SIZE 256 /* the longest libcrypt result and its NUL */

/* One allocation with its public handle (UserServer first; UserServer.Reserved points here). Made
 * and freed only by CsNewServerRecord and CsFreeServerRecord. */
struct _CommonServerInternalServer {
    CsvServer UserServer;
    ZabServer Server;
    ZabUser User;
    ZabApplGroup* pCallbackApplGroup;
    ZabApplGroup* pExitApplGroup;
    ZabLargeObject* pCallbackZabLargeObject;
    int32_t DataCallbackLargeObjectResult;
    ZabIconvHandle* pXlateHandle;
    char ServerName[257];
    char Misc[512];     /* holds the longest number text: sign, 309 digits, point, 31 places */
    char HitValue[512];
    char* pCallbackBuffer;
    int32_t NumDocs;
    int32_t NumFolders;
    int32_t NumOpenFolders;
    int32_t NumPrinters;
    int32_t NumPrtOpts;
    int32_t NumStorageSets;
    int32_t NumUserViews;
    int32_t NumSegments;
    int32_t NumGroups;
    int32_t NumUsers;
    int32_t CallbackAg;
    int32_t NumApplGroups;
    int32_t ApplCritNum;
    int32_t LatestCritNum;
    uint32_t NumAppendedHits;
    uint32_t LargeObjectHeaderLen;
    uint32_t LargeObjectHeaderLenCaptured;
    int32_t DocAttributesCodepage;
    CsvBool LoggedOn;
    CsvBool AddingNote;
    CsvBool PrintersRetrieved;
    CsvBool PrtOptsRetrieved;
    CsvAtomicBool CancellableOperationInProgress;
    CsvAtomicBool HitlistSortCancelled;
    CsvAtomicBool HitlistSortInProgress;
    CsvAtomicBool ExitOperationInProgress;
    CsvAtomicBool ExitOperationCancelled;
    CsvBool MaxHitsExceeded;
    CsvBool AppendToHitlist;
    CsvBool DataCallbackIsForLargeObject;
    CsvBool DataCallbackFirstCall;
    uint32_t DataOptions;
    _CommonServerInternalServerName* pServerName;
    _CommonServerInternalFolder* pFolderFirst;
    _CommonServerInternalFolder* pFolderLast;
    _CommonServerInternalFolder* pFolderCallback;
    _CommonServerInternalOpenFolder* pOpenFolderFirst;
    _CommonServerInternalOpenFolder* pOpenFolderLast;
    _CommonServerInternalClientGroup* pClientGroupFirst;
    _CommonServerInternalClientGroup* pClientGroupLast;
    _CommonServerInternalClientGroup* pClientGroupCurrent;
    _CommonServerInternalDoc* pDocFirst;
    _CommonServerInternalDoc* pDocLast;
    _CommonServerInternalDoc* pDocCallback;
    _CommonServerInternalUserView* pUserViewFirst;
    _CommonServerInternalUserView* pUserViewLast;
    _CommonServerInternalGroup* pGroupFirst;
    _CommonServerInternalGroup* pGroupLast;
    _CommonServerInternalGroup* pCallbackGroup;
    CsvBool GroupsRetrieved;
    _CommonServerInternalUser* pUserFirst;
    _CommonServerInternalUser* pUserLast;
    _CommonServerInternalUser* pCallbackUser;
    CsvBool UsersRetrieved;
    /* The administration group list's own count and flag (NumGroups, GroupsRetrieved: the user's). */
    int32_t NumAdmGroups;
    CsvBool AdmGroupsRetrieved;
    CsvBool StorageSetsRetrieved;
    _CommonServerInternalStorageSet* pStorageSetFirst;
    _CommonServerInternalStorageSet* pStorageSetLast;
    _CommonServerInternalStorageSet* pStorageSetQueriedFirst;
    _CommonServerInternalStorageSet* pStorageSetQueriedLast;
    _CommonServerInternalApplGroup* pApplGroupFirst;
    _CommonServerInternalApplGroup* pApplGroupLast;
    _CommonServerInternalApplGroup* pApplGroupCallback;
    _CommonServerInternalAppl* pApplCallback;
    CsvBool ApplGroupsRetrieved;
    _CommonServerInternalPrinter* pPrinterFirst;
    _CommonServerInternalPrinter* pPrinterLast;
    _CommonServerInternalPrinter* pCallbackPrinter;
    _CommonServerInternalPrtOpt* pPrtOptFirst;
    _CommonServerInternalPrtOpt* pPrtOptLast;
    _CommonServerInternalSegment* pSegmentFirst;
    _CommonServerInternalSegment* pSegmentLast;
    _CommonServerInternalHit* pHitLatestFirst;
    _CommonServerInternalHit* pHitLatestLast;
    void* pCDROMLast;
    _CommonServerInternalPrt* pPrtFirst;
    _CommonServerInternalPrt* pPrtLast;
    _CommonServerInternalPrt* pPrtCur;
    void* pFileCallback;
    uint32_t ExitLogonHandle;
    CsvUserInfo UserInfo;
    CsvDocAttributeValue DocAttibuteValue;
    CsvSearchFolderCB pSearchFolderCallback;
    CsvDataCB pDataCallback;
    void* pCsvStatusCallback;
    void* pCsvManifestCallback;
    CsvMsgData MsgSubs[CSV_MSG_SUBS];
    char* pSavedSubs; /* CSV_SAVED_SUBS_SIZE bytes, from a successful logon to its logoff */
    char PasswdVerifier[CSV_PASSWD_VERIFIER_SIZE]; /* CsvSetPassword's verifier text; empty: none */
    _CommonServerInternalServer* pPrev;
    _CommonServerInternalServer* pNext;
};

/* The private record of a handle. */
inline _CommonServerInternalServer* CsServerOf(CsvServer* h) {
    return h != nullptr ? static_cast<_CommonServerInternalServer*>(h->Reserved) : nullptr;
}

/* A new zero-filled record whose handle points back at it; null when out of memory. */
_CommonServerInternalServer* CsNewServerRecord();
/* Frees the record itself (nothing it points at). */
void CsFreeServerRecord(_CommonServerInternalServer* pServer);

/* ======== Passwords ======== */

/* Converts new_passwd (and old_passwd unless null) between code page 819 and the server's page (to
 * the server's when in_ascii), into 21-byte buffers; 0, or 1 when a text does not convert or fit. */
int CsvConvertPasswd(ZabServer* srvr, CsvBool in_ascii, char* new_passwd, char* old_passwd, char* new_conv,
                     char* old_conv);
/* Method prefix (null: libcrypt's default) and cost (0: the method's) of later password verifiers. */
void CsSetPasswordVerifierMethod(const char* pPrefix, unsigned long Cost);
/* Fetches the user's groups once per session (GroupsRetrieved set on success). */
CsvRtn CsRetrieveGroupsForUser(CsvServer* pCsvServer);

/* ======== Process-wide settings ======== */

extern char TypeOfGui;
extern CsvBool FoldersSupported, NamedQueriesSupported, AnnotationsSupported, LogicalViewsSupported,
    HitlistSortDuringSearchSupported, HitListLocationSupported, SecondaryLogInstsSupported, CommentsSupported;
extern uint32_t GuiCodepage;
extern char CharacterForDecimalPoint, CharacterForThouSep;
extern char CharacterForToday[3], CharacterForDays[3], CharacterForMonths[3], CharacterForYears[3],
    StringForLatest[3];
extern char NotesDateTimeFmt[61];
extern ZabDateInfo DateInfo;
extern char pInstallBinPath[512];
extern CsvBool SuppressDuplicatesOnFolderSearchAppend, IncludeDocTypeNoneOnFolderSearch,
    OpenFolderWithApplGroups;
extern uint32_t ConnectionFlags1, ConnectionFlags2;
extern CsvLocalMessageFunction pLocalMessageFunction;
extern CsvYieldCB pYieldControlCallback;

extern _CommonServerInternalServer *pSrvFirst, *pSrvLast;
extern _CommonServerInternalServerName *pServerNameFirst, *pServerNameLast;
extern _CommonServerInternalResGrp *pResGrpFirst, *pResGrpLast;
extern int32_t NumResGrps;
extern ZabIconvStartupHandle pIconvStartupHandle;
extern CsvBool pIconvStartupHandleInit;
extern void* pMutexServer;
extern void* pMutexResGrp;

/* Exit hooks, all null after CsvInit. */
extern CsvFolderDestructExit pFolderDestructExit;
extern CsvHitDestructExit pHitDestructExit;
extern CsvDocDestructExit pDocDestructExit;
extern CsvResGrpDestructExit pResGrpDestructExit;
extern CsvNoteDestructExit pNoteDestructExit;
extern CsvUserDestructExit pUserDestructExit;
extern CsvGroupDestructExit pGroupDestructExit;
extern CsvPrinterDestructExit pPrinterDestructExit;
extern CsvStringConversionExit pStringConversionExit;
extern CsvLogonExit pLogonExit;
extern CsvLogoffExit pLogoffExit;
extern CsvExternalExit pChangePasswordExit, pOpenFolderExit, pSearchFolderExit, pCloseFolderExit,
    pOpenDocExit, pPrintDocExit, pRetrieveNotesExit, pSaveNoteExit, pDeleteNoteExit, pFreeNoteExit,
    pCloseDocExit, pFreeDocExit;
extern CsvCancelOperationExit pCancelOperationExit;

/* ======== Shared calls ======== */

/* The result of a request-layer code for the activity; points into the session record. */
CsvRtn CsConvertReturnCode(_CommonServerInternalServer* pServer, ZabCS rc, ACTIVITY activity);
/* The result of an external exit's refusal; pFill is the first substitution of exception 3. */
CsvRtn CsConvertExternalExitException(_CommonServerInternalServer* pServer, unsigned long exception,
                                      const char* pFill);
/* Splits a time-zone text ("EST5EDT") into the zone names, hours and daylight flag of info. */
void CsSplitTimezone(const char* text, size_t len, ZabDateInfo* info);
/* Installed as the server's message handler while a caller's yield callback is in use. */
int CsYieldControlCallback(void);
/* Appends a record to the session list (under pMutexServer). */
void CsAppendSession(_CommonServerInternalServer* pServer);
/* The server-name entry of name (case-blind), made when there is none; null when out of memory. */
_CommonServerInternalServerName* CsServerNameEntry(const char* name);
/* TRUE when the record is in the session list and logged on. */
CsvBool LoggedOn(_CommonServerInternalServer* pServer);

/* ======== Hits and hit lists ======== */

/* A hit: the caller's bytes behind each document record that a search keeps (the document query is
 * asked for CS_HIT_BYTES of them), so a hit and its document are one allocation. UserHit first, so
 * the public and private records share one address. */
struct _CommonServerInternalHit {
    CsvHit UserHit; /* Reserved points at this record */
    int32_t Ag;     /* index of the application group in the folder */
    ZabApplGroup* pApplGroup;
    ZabAppl* pAppl;
    ZabDoc* pADoc; /* the document in front of the hit */
    _CommonServerInternalHit* pPrev;
    _CommonServerInternalHit* pNext;
    /* Set only by ExitSearchFolderCallback: the document was made from a search exit's record. */
    CsvBool ExitDoc;
    struct CsExitDoc* pExitDoc;
};
#define CS_HIT_BYTES ((uint32_t)sizeof(_CommonServerInternalHit))

/* The hit list of one folder node for one session, with the list put aside by CsvSaveHitlist. */
struct _CommonServerInternalHitInfo {
    _CommonServerInternalServer* pServerVoid;
    uint32_t NumHits;
    _CommonServerInternalHit* pHitFirst;
    _CommonServerInternalHit* pHitLast;
    uint32_t NumHitsSaved;
    _CommonServerInternalHit* pHitFirstSaved;
    _CommonServerInternalHit* pHitLastSaved;
    _CommonServerInternalHitInfo* pPrev;
    _CommonServerInternalHitInfo* pNext;
};

/* What CsvCopyHit writes into a CsvCopiedHit: the hit and copies of its records; every text the
 * copies point at is a heap copy of its own (freed by CsvReleaseCopiedHit). */
struct _CommonServerInternalCopiedHit {
    _CommonServerInternalHit Hit;
    ZabApplGroup ApplGroup;
    ZabAppl Appl;
    ZabDoc ADoc;
    ZabDocHandle DocHandle;
    char* pFixedViewBuffer; /* the copied application's fixed_view */
    char* pLogViewBuffer;   /* not used */
};
static_assert(sizeof(_CommonServerInternalCopiedHit) == sizeof(CsvCopiedHit) &&
                  alignof(_CommonServerInternalCopiedHit) <= alignof(CsvCopiedHit),
              "CsvCopiedHit is sized and aligned as the record it holds");

/* A document found by a search exit: its handle and its (name, value) entries, owned by the exit. The
 * value is read by the type of the group field of that name (B b, D d, I i, N n, S str). */
struct CsExitDocEntry {
    const char* pName;
    ZabField Value;
};
struct CsExitDoc {
    unsigned long DocHandle; /* the exit's own handle of the document */
    int32_t NumEntries;
    CsExitDocEntry* pEntries;
};

/* The hit of a private or public hit record; null for null. */
inline _CommonServerInternalHit* CsHitOf(CsvHit* h) {
    return h != nullptr ? static_cast<_CommonServerInternalHit*>(h->Reserved) : nullptr;
}
/* The hit bytes behind a document record. */
inline _CommonServerInternalHit* CsHitBehindDoc(ZabDoc* d) {
    return reinterpret_cast<_CommonServerInternalHit*>(reinterpret_cast<char*>(d) + sizeof(ZabDoc));
}

/* Row function of a folder search: 0 when the document became a hit (or was taken), 1 when the
 * request layer is to free it. Reads the session's search fields set by the folder search. */
int DocQueryCallback(void* pServerVoid, ZabDoc* pADoc);
/* Row function of a latest-value search: keeps per group only the newest of equal documents. */
int LatestDocQueryCallback(void* pServerVoid, ZabDoc* pADoc);
/* Hands every latest-value candidate to DocQueryCallback (freeing those it refuses) and empties
 * the candidate list; the folder search calls it after the query. */
void CsFlushLatestDocs(_CommonServerInternalServer* pServer);
/* Frees the latest-value candidates with their documents (a search that failed). */
void CsDestroyLatestDocs(_CommonServerInternalServer* pServer);
/* Makes a hit of pADoc and links it at 0-based position hit_location (or last). */
CsvHit* InsertDocIntoHitlist(void* pServerVoid, ZabDoc* pADoc, CsvNum hit_location);
/* Links pHitNew by the sort criteria (none: at the end); the 0-based position it got. The caller
 * updates the counts. */
unsigned long CsAddToHitlist(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                             _CommonServerInternalHit* pHitNew, _CommonServerInternalHit** ppHitFirst,
                             _CommonServerInternalHit** ppHitLast, unsigned long NumHits, CsvNum NumSortCrit,
                             CsvHitSort* pSortOrder);
/* The sort comparison of two private hits (see CsvCompareHitsForSorting). */
int CsCompareHitsForSorting(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                            _CommonServerInternalHit* pHit1, _CommonServerInternalHit* pHit2,
                            CsvNum NumSortCrit, const CsvHitSort* pSortOrder);
/* Frees a document with the hit behind it (an exit document through the free-document exit). */
void CsFreeZabDoc(ZabApplGroup* pApplGroup, ZabDoc* pZabDoc);
/* Exit handle of an exit document or hit; 0 for any other. */
unsigned long CsGetExitHandleFromZabDoc(ZabDoc* pZabDoc);
unsigned long CsGetExitHandleFromHit(_CommonServerInternalHit* pHit);
/* Row function of a search exit: makes an exit document and files it as a search row would be;
 * FALSE when the exit operation was cancelled or the session is unknown. */
CsvBool ExitSearchFolderCallback(unsigned long ServerHandle, CsExitDoc* pExitDoc);
/* Frees a chain of hits linked by pNext, from pHit on, each with its document (hit destruct exit
 * first); open documents of the session that point at one of them lose the pointer. */
void CsFreeHitChain(_CommonServerInternalServer* pServer, _CommonServerInternalHit* pHit);
/* Frees every hit (current, not saved) of the session's list of the folder. */
void CsDestroyHits(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder);
/* Destroys every hit list record of the folder node with all their hits (the folder close). */
void DestroyHitInfos(_CommonServerInternalFolder* pFolder);
/* Unlinks the hit from the session's list of the folder and frees it with its document. */
void CsDeleteHit(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                 _CommonServerInternalHit* pHit);
/* The session's hit list record of the folder, or null; the allocating form makes an empty one. */
_CommonServerInternalHitInfo* CsGetHitInfo(_CommonServerInternalServer* pServer,
                                           _CommonServerInternalFolder* pFolder);
_CommonServerInternalHitInfo* CsAllocateHitInfo(_CommonServerInternalServer* pServer,
                                                _CommonServerInternalFolder* pFolder);
/* Unlinks and frees the record with the hits it still holds, current and saved. */
void CsDestroyHitInfo(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder);
uint32_t CsGetNumHits(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder);
_CommonServerInternalHit* CsGetFirstHit(_CommonServerInternalServer* pServer,
                                        _CommonServerInternalFolder* pFolder);
_CommonServerInternalHit* CsGetLastHit(_CommonServerInternalServer* pServer,
                                       _CommonServerInternalFolder* pFolder);
/* The display text of criterion CritNum (or, IsApplGroupNum, of group field CritNum) in HitValue. */
char* CsGetHitValue(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                    _CommonServerInternalHit* pHit, CsvNum CritNum, CsvBool IsApplGroupNum);

/* ======== Folder search helpers and value checks ======== */

/* SQL texts of a search operator; every text has one blank on each side. */
struct _Opr_Info {
    CsvOp Opr;
    char SqlOperator[14];
    char SqlBeginGroup[6];
    char SqlSeparator[6];
    char SqlEndGroup[6];
};
#define CS_NUM_OPR_INFO 12
extern const _Opr_Info OprInfo[CS_NUM_OPR_INFO];

/* One value of a search criterion, in a singly linked list (malloc'd, like its text). */
struct _Value {
    char* pString; /* owned copy of the value text */
    ZabField ZabFld;
    CsvDateType DatetimeMin;
    CsvDateType DatetimeMax;
    _Value* pNext;
};

/* Nodes below are calloc'd and released with free. */
struct _CommonServerInternalNamedQ {
    ZabNamedQuery* pZabNamedQuery;
    CsvBool Added; /* made locally: its record and text are plain heap blocks */
    CsvBool Modified;
    CsvBool Deleted;
    _CommonServerInternalNamedQ* pPrev;
    _CommonServerInternalNamedQ* pNext;
};

struct _CommonServerInternalFolderPerms {
    CsvFolderPerms aCsvFolderPerms; /* Reserved points back at this node */
    ZabIdFolder* pId_Info;          /* owned row */
    ZabFolder* pZabFolder;
    _CommonServerInternalFolderPerms* pPrev;
    _CommonServerInternalFolderPerms* pNext;
};

/* A removable-volume entry of a folder. */
struct _CommonServerInternalCDROM {
    _CommonServerInternalCDROM* pPrev;
    _CommonServerInternalCDROM* pNext;
};

/* A server printer; UserPrinter.Reserved points back at this record. */
struct _CommonServerInternalPrinter {
    CsvPrinter UserPrinter;
    ZabPrinter* pZabPrinter; /* owned */
    CsvId* pIds;             /* malloc'd ids of the users and groups that may use it */
    CsvNum NumIds;
    CsvNum Num_Alloc;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalPrinter* pPrev;
    _CommonServerInternalPrinter* pNext;
};

/* A named set of print options. */
struct _CommonServerInternalPrtOpt {
    CsvPrtOpt UserPrtOpt;
    ZabPrinterOptions* pZabPrtOptions; /* owned */
    _CommonServerInternalServer* pServer;
    _CommonServerInternalPrtOpt* pPrev;
    _CommonServerInternalPrtOpt* pNext;
};

/* 0 with the range of a today shorthand ("T", "T-3D", "M/D/Y"), else -1. */
int CsTryShorthandForToday(char* pString, char def, char qual, char* format, CsvDateType* pDatetimeMin,
                           CsvDateType* pDatetimeMax);
/* What a value is read for: a search criterion, an index value, a date's internal value, or a new
 * document's row (by group fields: Add; by folder criteria: Store). */
enum class CsValueUse { Crit, Index, Internal, Add, Store };
/* Checks value for group field gf, governed by folder field gov (may be null), with the refusal's
 * inserts in the session's message data; for Add and Store the converted value goes to out (a text
 * an owned copy, freed by the caller). */
CsvRtn CsReadFieldValue(CsvServer* pCsvServer, const ZabFieldFixedInfo& gf, const ZabFieldInfo* gov,
                        const char* value, CsValueUse use, ZabField* out);
/* The first folder field, in folder order, that maps to field af of the folder's group g, or null. */
const ZabFieldInfo* CsGoverningField(const ZabFolder* zf, int g, ZabIndex af);
/* TRUE when the character at pChar is the shorthand word; *ppNextChar then follows it. */
CsvBool CsShorthandCharacter(char* pChar, char* pShorthand, char** ppNextChar);
/* Where the character at pChar occurs in pString, or null. */
char* CsCharInSet(char* pChar, char* pString);
/* value in fixed notation (num_dec_points places, clamped to 31; below 0: six) with the configured
 * decimal point, whatever the process locale; within BufSize bytes (too small: the empty text). */
void CsCreateFloatString(char* pBuffer, size_t BufSize, CsvNum num_dec_points, double value);
/* The OprInfo row of a single operator bit; CS_NUM_OPR_INFO when there is none. */
int GetOprInfoIndex(CsvOp Operator);
/* The display text of default value DataID (0 or 1) of criterion CritNum, in pServer->Misc. */
char* ConvertToString(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder, CsvNum CritNum,
                      CsvNum DataID);
/* A new value with a copy of pString, pNext null; null when out of memory. */
_Value* AllocateValue(char* pString);
/* TRUE when criterion c maps to a field of at least one application group of the folder. */
CsvBool CritMapsToApplGroup(ZabFolder* pZabFolder, CsvNum c);
/* Marks the folder open and appends it to its session's open-folder list. */
void AddToOpenFolders(_CommonServerInternalFolder* pFolder);
/* Row functions of the segment, named-query and folder-permission queries; 0 keeps the row. */
int SegmentQueryCallback(void* pServerVoid, ZabSegment* pZabSegment);
int FolderNamedQCallback(void* pServerVoid, ZabNamedQuery* pZabNamedQuery);
int FolderPermsCallback(void* pServerVoid, ZabIdFolder* pId_Info);
/* Release the lists a folder or a session owns and reset their counts and flags. */
void DestroyNamedQs(_CommonServerInternalFolder* pFolder);
void DestroyCDROMs(_CommonServerInternalFolder* pFolder);
void DestroyPrinters(_CommonServerInternalServer* pServer);
void DestroyPrtOpts(_CommonServerInternalServer* pServer);
void DestroyStorageSets(_CommonServerInternalServer* pServer);
void DestroyUserViews(_CommonServerInternalServer* pServer);

/* ======== Administration: groups and users ======== */

struct _CommonServerInternalGroupUser {
    CsvGroupUser aCsvGroupUser; /* Reserved points back at this record */
    ZabUser* pZabUser;          /* owned; holds no password */
    _CommonServerInternalGroupUser* pPrev;
    _CommonServerInternalGroupUser* pNext;
};

struct _CommonServerInternalGroupApplGroup {
    CsvGroupApplGroup aCsvGroupApplGroup; /* Q_Restrict owned */
    _CommonServerInternalGroupApplGroup* pPrev;
    _CommonServerInternalGroupApplGroup* pNext;
};

struct _CommonServerInternalGroupFolder {
    CsvGroupFolder aCsvGroupFolder;
    _CommonServerInternalGroupFolder* pPrev;
    _CommonServerInternalGroupFolder* pNext;
};

/* A group of the administration list. */
struct _CommonServerInternalGroup {
    CsvGroup aCsvGroup;
    CsvGroupInfo GroupInfo;
    ZabGroup* pZabGroup; /* owned */
    _CommonServerInternalGroupUser* pGroupUserFirst;
    _CommonServerInternalGroupUser* pGroupUserLast;
    CsvBool GroupUsersRetrieved;
    _CommonServerInternalGroupApplGroup* pGroupApplGroupFirst;
    _CommonServerInternalGroupApplGroup* pGroupApplGroupLast;
    CsvBool GroupApplGroupsRetrieved;
    _CommonServerInternalGroupFolder* pGroupFolderFirst;
    _CommonServerInternalGroupFolder* pGroupFolderLast;
    CsvBool GroupFoldersRetrieved;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalGroup* pPrev;
    _CommonServerInternalGroup* pNext;
};

struct _CommonServerInternalUserGroup {
    CsvUserGroup aCsvUserGroup;
    ZabGroup* pZabGroup; /* owned */
    _CommonServerInternalUserGroup* pPrev;
    _CommonServerInternalUserGroup* pNext;
};

struct _CommonServerInternalUserApplGroup {
    CsvUserApplGroup aCsvUserApplGroup; /* Q_Restrict owned */
    _CommonServerInternalUserApplGroup* pPrev;
    _CommonServerInternalUserApplGroup* pNext;
};

struct _CommonServerInternalUserFolder {
    CsvUserFolder aCsvUserFolder;
    _CommonServerInternalUserFolder* pPrev;
    _CommonServerInternalUserFolder* pNext;
};

/* A user of the administration list. */
struct _CommonServerInternalUser {
    CsvUser aCsvUser;
    CsvUserInfo UserInfo;
    ZabUser* pZabUser; /* owned; a password value only after a refresh that asked for it */
    _CommonServerInternalUserGroup* pUserGroupFirst;
    _CommonServerInternalUserGroup* pUserGroupLast;
    CsvBool UserGroupsRetrieved;
    _CommonServerInternalUserApplGroup* pUserApplGroupFirst;
    _CommonServerInternalUserApplGroup* pUserApplGroupLast;
    CsvBool UserApplGroupsRetrieved;
    _CommonServerInternalUserFolder* pUserFolderFirst;
    _CommonServerInternalUserFolder* pUserFolderLast;
    CsvBool UserFoldersRetrieved;
    ZabUsrGrpId* pIds; /* malloc'd owner entries */
    CsvNum NumIds;
    CsvNum Num_Alloc;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalUser* pPrev;
    _CommonServerInternalUser* pNext;
};

/* The private records of the public handles (null for a null handle). */
inline _CommonServerInternalGroup* CsGroupOf(CsvGroup* h) {
    return h != nullptr ? static_cast<_CommonServerInternalGroup*>(h->Reserved) : nullptr;
}
inline _CommonServerInternalUser* CsUserOf(CsvUser* h) {
    return h != nullptr ? static_cast<_CommonServerInternalUser*>(h->Reserved) : nullptr;
}
/* A "'%s'" filter of name with each single quote doubled into out (size bytes); false, out
 * empty, for a null name, one longer than max characters or one that does not fit. */
bool CsQuotedName(const char* name, size_t max, char* out, size_t size);
/* ======== (end of groups and users) ======== */

/* ======== Administration: folders and application groups ======== */

struct _CommonServerInternalApplGroupPerms {
    CsvApplGroupPerms aCsvApplGroupPerms; /* Reserved points back at this record */
    ZabIdApplGroup* pId_Info;             /* owned row */
    _CommonServerInternalApplGroupPerms* pPrev;
    _CommonServerInternalApplGroupPerms* pNext;
};

struct _CommonServerInternalApplIdPerms {
    CsvApplIds aCsvApplIds; /* Reserved points back at this record */
    ZabIdAppl* pId_Info;    /* owned row */
    _CommonServerInternalApplIdPerms* pPrev;
    _CommonServerInternalApplIdPerms* pNext;
};

/* The client's side of one application of a group, by index. */
struct _CommonServerInternalAppl {
    long pid; /* printer id an export gives the application */
    _CommonServerInternalApplIdPerms* pApplIdsFirst;
    _CommonServerInternalApplIdPerms* pApplIdsLast;
    CsvBool ApplIdsRetrieved;
};

/* An application group of the administration list. */
struct _CommonServerInternalApplGroup {
    ZabApplGroup* pZabApplGroup; /* owned, with all it points at */
    CsvApplGroup aCsvApplGroup;
    _CommonServerInternalAppl* pAppls; /* NumAppls records, or null */
    CsvNum NumAppls;
    _CommonServerInternalApplGroupPerms* pApplGroupPermsFirst;
    _CommonServerInternalApplGroupPerms* pApplGroupPermsLast;
    CsvBool ApplGroupPermsRetrieved;
    _CommonServerInternalServer* pServer;
    _CommonServerInternalApplGroup* pPrev;
    _CommonServerInternalApplGroup* pNext;
};

inline _CommonServerInternalApplGroup* CsApplGroupOf(CsvApplGroup* h) {
    return h != nullptr ? static_cast<_CommonServerInternalApplGroup*>(h->Reserved) : nullptr;
}
/* Releases the permission entries (and their views) of every folder of the session's list. */
void CsFreeFolderAdmin(_CommonServerInternalServer* pServer);
/* ======== (end of folders and application groups) ======== */

/* ======== Logical views ======== */

/* Size of the buffer a private view text is rebuilt in. */
#define CS_LOGVIEW_BUFFER_SIZE 32700
/* The public (Public) or private view text of the document when its view list holds pName
 * (case-blind); null otherwise. The text stays the document's. */
char* GetBufferForLogicalView(_CommonServerInternalDoc* pDoc, const char* pName, CsvBool Public);
/* Fills pView from the section of pView->Name in pBuffer (the reset view for an empty name). */
void BuildLogicalView(_CommonServerInternalDoc* pDoc, const char* pBuffer, CsvLogView* pView);
/* Installs pBuffer (heap, taken over) as the user's private view text; the old one is freed. */
void SwitchViewBuffers(_CommonServerInternalDoc* pDoc, char* pBuffer);

/* ======== Document id text ======== */

/* The byte count (NUL included) of the id text of a document of pApplGroup and pAppl, token
 * included (pObjName non-null: an object inside the document with the four numbers given), written
 * into pBuffer unless it is null; 0 without a key, for a document of a search exit, for a name the
 * text cannot carry, or for a buffer of fewer than BufSize bytes. */
CsvNum CsDocIdWrite(_CommonServerInternalServer* pServer, const ZabApplGroup* pApplGroup,
                    const ZabAppl* pAppl, const ZabDoc* pADoc, const char* pObjName, unsigned long ObjOff,
                    unsigned long ObjLen, unsigned long ObjCompOff, unsigned long ObjCompLen,
                    CsvBool IncludeFlds, char* pBuffer, size_t BufSize);
/* Checks the token of pText, then reads it into a new document of the folder's group (HitBytes of
 * caller bytes behind it) and that group's number in the folder; the reason when it gives none,
 * which CsvGetDocIdStatus reports too. */
CsvDocIdStatus CsDocIdRead(_CommonServerInternalServer* pServer, const ZabFolder* pZabFolder,
                           const char* pText, CsvBool IncludeFlds, uint32_t HitBytes, ZabDoc** ppADoc,
                           CsvNum* pApplGroupNum, CsvBool* pWithValues);
/* Files pADoc of the folder's application group ApplGroupNum as a hit at 0-based position
 * hit_location of the session's hit list, with the search state a folder search sets. */
CsvHit* CsvRecreateHit(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder,
                       ZabDoc* pADoc, CsvNum ApplGroupNum, CsvNum hit_location);
/* ReservedLong of a hit restored without one value per field: an update would blank the rest. */
#define CS_HIT_WITHOUT_VALUES 0x4B4E56L

/* ======== Open folders and criteria models ======== */

/* Builds the criteria model of a folder whose definition and empty model are in place; a failed
 * segment query ends it with that query's result. */
CsvRtn CsBuildCritModel(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder);
/* Frees the model's choice arrays and segments, then the model itself (pCsvFolder cleared). */
void CsFreeCritModel(_CommonServerInternalFolder* pFolder);
/* Frees what a folder entry holds (hit lists, named queries, removable volumes, model, definition),
 * the entry and its list row excepted. */
void CsFreeFolderHoldings(_CommonServerInternalFolder* pFolder);
/* The search type a document query of the folder sends. */
ZabSearchType CsvUseLocation(ZabFolder* pZabFolder);
/* ======== (end of open folders) ======== */

/* ======== Folder search ======== */

/* Size of a WHERE text a folder search builds. */
#define CS_WHERE_SIZE 32000
/* The group fields a search exit is told about. */
struct KelExitApplGroupField {
    char* pDatabaseName;
    ZabFieldType type;
};
struct KelExitApplGroupFields {
    ZabIndex flds_num;
    KelExitApplGroupField* pFlds;
};
/* The form pSearchFolderExit is called in: folder exit handle, group name, segment selection,
 * WHERE text, field list, row function, yield function (or null); 0 when it ran. */
using CsSearchFolderExitFunc = unsigned long (*)(unsigned long, char*, ZabDBSeg*, char*, KelExitApplGroupFields*,
                                                 CsvBool (*)(unsigned long, CsExitDoc*), int (*)(void));
/* Seen before each group's query with the group and its WHERE text; nonzero skips the query (as
 * though it found nothing). Null outside tests and measurements. */
using CsSearchWhereHook = int (*)(void* pCtx, const ZabApplGroup* pApplGroup, const char* pWhere);
extern CsSearchWhereHook pCsSearchWhereHook;
extern void* pCsSearchWhereHookCtx;
/* ======== (end of folder search) ======== */

/* ======== Open documents ======== */

/* The session's storage-set entry of the group, made on first use; null when out of memory. */
_CommonServerInternalStorageSet* CsGetStorageSet(_CommonServerInternalServer* pServer, ZabApplGroup* pApplGroup);
/* Closes the session's documents and releases its user views, storage sets and resource-group
 * deliveries (the logoff). */
void CsEndDocSession(_CommonServerInternalServer* pServer);
/* Row and lookup functions given to the request layer by the document operations. */
int QueryStorageSetCallback(void* pServerVoid, ZabStorageSet* pZabStorageSet);
ZabServer* StorageSetInfoCallback(void* pri, const char* pName, ZabConnectInfo* pZabConnect);
CsvBool ExitDataCallback(unsigned long ServerHandle, char* pExitData, long Len);
/* The data function of document, segment and resource requests (the session record first). */
int CsDocDataCallback(void* pServerVoid, char* pData, uint32_t DataLen);
/* Puts the folder, data callback and yield hook in place for one request, and clears them. */
void CsDocBeginRequest(_CommonServerInternalServer* pServer, _CommonServerInternalFolder* pFolder, CsvDataCB cb,
                       CsvYieldCB ycb);
void CsDocEndRequest(_CommonServerInternalServer* pServer);
/* The cached resource handle of (agid, rid) on the session's server; false when none is cached. */
bool CsLookupResHandle(_CommonServerInternalServer* pServer, ZabAgid agid, ZabRid rid, ZabResHandle* pHandle);
/* The cache entry of (agid, rid) when this session has had its resources or registered it, else
 * null; with an entry its handle goes into *pHandle. */
CsvResGrp* CsSessionResGrp(_CommonServerInternalServer* pServer, ZabAgid agid, ZabRid rid, ZabResHandle* pHandle);
/* ======== (end of open documents) ======== */

/* ======== Notes ======== */
/* A note as note exits give and take it; Reserved starts with a copy of the note record. */
struct KelExitNote {
    time_t TimeStamp;
    char* pText;
    char Reserved[100];
};
/* Colour letter to note colour code (0 outside the map) and back ('D' outside the map). */
unsigned char CsvColorToCode(CsvColor Color);
CsvColor CsvCodeToColor(unsigned char Code);
/* Row function of the note query (the session record first), also run for an added note. */
int NotesQueryCallback(void* pServerVoid, ZabAnn* pZabAnn);
/* Called by a note exit for each note; nonzero to go on. */
int ExitNoteCallback(unsigned long ExitHandle, KelExitNote* pExitNote);
/* Frees every note of the document's notes list (the list record itself stays). */
void DestroyNotes(_CommonServerInternalDoc* pDoc);
/* ======== (end of notes) ======== */

#endif /* KELCSVP_H */
