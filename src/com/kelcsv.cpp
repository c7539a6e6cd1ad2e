// Client services start-up and end, the process-wide settings, and the conversion of request-layer
// codes and exit refusals into results.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "kelcsload.h"
#include "kelcsvp.h"
#include "kelos.h"
#include "kelparms.h"

// ======== Process-wide settings ========

char TypeOfGui;
// Six of these flags are taken over from the caller's init record in CsvInit.
// SecondaryLogInstsSupported and CommentsSupported have no counterpart there and start as FALSE.
CsvBool FoldersSupported, NamedQueriesSupported, AnnotationsSupported, LogicalViewsSupported,
    HitlistSortDuringSearchSupported, HitListLocationSupported, SecondaryLogInstsSupported, CommentsSupported;
uint32_t GuiCodepage;
char CharacterForDecimalPoint, CharacterForThouSep;
// Each holds at most two bytes and a NUL. CsvInit stores them in upper case, so text compared with
// them has to be upper-cased first.
char CharacterForToday[3], CharacterForDays[3], CharacterForMonths[3], CharacterForYears[3],
    StringForLatest[3];
char NotesDateTimeFmt[61];
ZabDateInfo DateInfo;
char pInstallBinPath[512];
CsvBool SuppressDuplicatesOnFolderSearchAppend, IncludeDocTypeNoneOnFolderSearch, OpenFolderWithApplGroups;
uint32_t ConnectionFlags1, ConnectionFlags2;
CsvLocalMessageFunction pLocalMessageFunction;
CsvYieldCB pYieldControlCallback;

// Heads and tails of three linked lists that live from CsvInit to CsvTerm. CsvInit resets the
// pointers without freeing anything, so a second start needs a CsvTerm before it or the old
// records are lost.
_CommonServerInternalServer *pSrvFirst, *pSrvLast;
_CommonServerInternalServerName *pServerNameFirst, *pServerNameLast;
_CommonServerInternalResGrp *pResGrpFirst, *pResGrpLast;
int32_t NumResGrps;
ZabIconvStartupHandle pIconvStartupHandle;
// TRUE when CsvInit started the converter itself and must therefore shut it down. FALSE means the
// handle is borrowed from the caller or not set.
CsvBool pIconvStartupHandleInit;
void* pMutexServer;
void* pMutexResGrp;

CsvFolderDestructExit pFolderDestructExit;
CsvHitDestructExit pHitDestructExit;
CsvDocDestructExit pDocDestructExit;
CsvResGrpDestructExit pResGrpDestructExit;
CsvNoteDestructExit pNoteDestructExit;
CsvUserDestructExit pUserDestructExit;
CsvGroupDestructExit pGroupDestructExit;
CsvPrinterDestructExit pPrinterDestructExit;
CsvStringConversionExit pStringConversionExit;
CsvLogonExit pLogonExit;
CsvLogoffExit pLogoffExit;
CsvExternalExit pChangePasswordExit, pOpenFolderExit, pSearchFolderExit, pCloseFolderExit, pOpenDocExit,
    pPrintDocExit, pRetrieveNotesExit, pSaveNoteExit, pDeleteNoteExit, pFreeNoteExit, pCloseDocExit,
    pFreeDocExit;
CsvCancelOperationExit pCancelOperationExit;

namespace {

// Copies a fixed field of the caller into one of ours; the caller's need not end in a NUL.
template <size_t N, size_t M>
void CopyField(char (&dst)[N], const char (&src)[M]) {
    // One byte of the smaller field is kept back for the NUL. With a destination of 3 bytes and a
    // source of 10, cap is 2, so "ABCD" arrives as "AB".
    constexpr size_t cap = (N < M ? N : M) - 1;
    // Clearing all N bytes supplies the terminating NUL, since the copy below adds none, and
    // leaves no remains of an earlier value.
    memset(dst, 0, N);
    memcpy(dst, src, strnlen(src, cap));
}

// CsvInit runs this near its end, so a hook installed before CsvInit is lost and has to be set
// again afterwards. CsvTerm does not run it, because the hooks are still needed while sessions and
// cached groups are released.
void ClearHooks() {
    pFolderDestructExit = nullptr;
    pHitDestructExit = nullptr;
    pDocDestructExit = nullptr;
    pResGrpDestructExit = nullptr;
    pNoteDestructExit = nullptr;
    pUserDestructExit = nullptr;
    pGroupDestructExit = nullptr;
    pPrinterDestructExit = nullptr;
    pStringConversionExit = nullptr;
    pLogonExit = nullptr;
    pLogoffExit = nullptr;
    pChangePasswordExit = pOpenFolderExit = pSearchFolderExit = pCloseFolderExit = nullptr;
    pOpenDocExit = pPrintDocExit = pRetrieveNotesExit = pSaveNoteExit = nullptr;
    pDeleteNoteExit = pFreeNoteExit = pCloseDocExit = pFreeDocExit = nullptr;
    pCancelOperationExit = nullptr;
    pYieldControlCallback = nullptr;
    pLocalMessageFunction = nullptr;
}

// Message of a general failure by activity.
CsvMsgID GeneralFailure(ACTIVITY activity) {
    // The activity is compared as a plain number so that whole ranges can share a message: 5 falls
    // in 3 to 7 and gives the folder message, 28 falls in 27 to 30 and gives the user message.
    const int a = static_cast<int>(activity);
    // Activity 0 yields no message, but the caller still sets an error code. A result must
    // therefore be judged by RC and not by the presence of a message.
    if (a == 0) return CSV_MSG_NO_MESSAGE;
    if (a == 1) return CSV_MSG_SERVER_FAILED_LOGON;
    if (a == 2) return CSV_MSG_SERVER_FAILED_SEARCH;
    if (a >= 3 && a <= 7) return CSV_MSG_SERVER_FAILED_FOLDER;
    switch (a) {
        case 8:
            return CSV_MSG_SERVER_FAILED_DOC_RET;
        case 9:
            return CSV_MSG_SERVER_FAILED_DOC_UPD;
        case 10:
            return CSV_MSG_SERVER_FAILED_DOC_STO;
        case 11:
            return CSV_MSG_SERVER_FAILED_DOC_DEL;
        case 12:
            return CSV_MSG_NOT_ENOUGH_MEMORY;
        case 13:
            return CSV_MSG_SERVER_FAILED_RES_RET;
        case 14:
            return CSV_MSG_SERVER_FAILED_NOTE_RET;
        case 15:
            return CSV_MSG_SERVER_FAILED_NOTE_STO;
        case 16:
        case 17:
            return CSV_MSG_SERVER_FAILED_NOTE_DEL;
        case 18:
            return CSV_MSG_SERVER_FAILED_NQ_RET;
        case 19:
            return CSV_MSG_SERVER_FAILED_NQ_UPD;
        case 20:
            return CSV_MSG_SERVER_FAILED_STOSET;
        case 21:
            return CSV_MSG_SERVER_FAILED_STOSET_ADD;
        case 22:
            return CSV_MSG_SERVER_FAILED_STOSET_DELETE;
        case 23:
            return CSV_MSG_SERVER_FAILED_STOSET_UPDATE;
        case 24:
            return CSV_MSG_SERVER_FAILED_STOSET_NODEADD;
        case 25:
            return CSV_MSG_SERVER_FAILED_STOSET_NODEDELETE;
        case 26:
            return CSV_MSG_SERVER_FAILED_STOSET_NODEUPDATE;
        case 31:
            return CSV_MSG_SERVER_FAILED_APPL;
        case 32:
            return CSV_MSG_SERVER_FAILED_QPRT;
        case 36:
            return CSV_MSG_SERVER_FAILED_PRT;
        default:
            break;
    }
    if (a >= 27 && a <= 30) return CSV_MSG_SERVER_FAILED_USER;
    if (a >= 33 && a <= 35) return CSV_MSG_SERVER_FAILED_PRINTER;
    if (a >= 37 && a <= 42) return CSV_MSG_SERVER_FAILED_GROUP;
    if (a >= 43 && a <= 49) return CSV_MSG_SERVER_FAILED_APPLGROUP;
    // Numbers outside the ranges above, such as 50 or a negative one, end here with the search
    // message, so a new activity needs its own entry to be reported properly.
    return CSV_MSG_SERVER_FAILED_SEARCH;
}

// The communication module a connection loads. Only a network connection holds the name in its
// network part; the local part shares those bytes, so any other connection names the module text
// of its connection information.
char* ModuleName(ZabConnectInfo& con) {
    const bool net = con.type == ZAB_CONNECT_TYPE_TCPIP || con.type == ZAB_CONNECT_TYPE_IPXSPX;
    // A network connection without a name of its own falls through to the buffer below. What is
    // returned is a pointer to the connection's text, not a copy.
    if (net && con.u.net.dll_name != nullptr) return con.u.net.dll_name;
    return con.dll_name_buf;
}

// Builds the success result that both converters below then modify. Its message data points at the
// session's own first substitution slot, so the result must not outlive the session, and the next
// result that fills the slot changes what an earlier one shows.
CsvRtn StartResult(_CommonServerInternalServer* s) {
    CsvRtn r{};
    r.RC = CSV_RC_OKAY;
    r.Msg.ID = CSV_MSG_NO_MESSAGE;
    r.Msg.pMsgData = &s->MsgSubs[0];
    r.Msg.NumDecPoints = 0;
    r.Msg.pOverrideText = nullptr;
    return r;
}

}  // namespace

// ======== Session records ========

_CommonServerInternalServer* CsNewServerRecord() {
    // The nothrow form gives null when memory runs out, so callers must test the result; no
    // exception is raised for the failed allocation.
    auto* s = new (std::nothrow) _CommonServerInternalServer();
    // The public part points back to the whole record, so code that is handed only UserServer can
    // find the private data again.
    if (s != nullptr) s->UserServer.Reserved = s;
    return s;
}

// Counterpart of CsNewServerRecord: the record came from new, so it must go through delete and not
// free. A null pointer is accepted. The session list is not touched here, so a linked record has
// to be unlinked first.
void CsFreeServerRecord(_CommonServerInternalServer* pServer) {
    delete pServer;
}

// ======== Start-up and end ========

void CsSplitTimezone(const char* text, size_t len, ZabDateInfo* info) {
    // Besides giving defaults for empty text, this provides the NUL of both names, as the copies
    // below write at most ZABDATE_TZ_SIZE - 1 bytes and no terminator.
    memset(info->tz_name, 0, sizeof info->tz_name);
    info->hours = 0;
    info->is_dst = 0;
    // A local copy is needed because the source may fill its field without a NUL, while strtol and
    // the loops below rely on one. Text beyond 63 bytes is dropped.
    char buf[64];
    if (len >= sizeof buf) len = sizeof buf - 1;
    size_t n = 0;
    while (n < len && text[n] != '\0') ++n;
    memcpy(buf, text, n);
    buf[n] = '\0';

    size_t i = 0;
    while (buf[i] != '\0' && ZabOS_isalpha(static_cast<unsigned char>(buf[i]))) ++i;
    // Only the stored name is cut; i still stands behind the whole run of letters, so the hours
    // are found correctly after an overlong name.
    const size_t std_len = i < ZABDATE_TZ_SIZE - 1 ? i : ZABDATE_TZ_SIZE - 1;
    memcpy(info->tz_name[0], buf, std_len);
    // strtol takes an optional sign and stops at the first character that is no digit. Without
    // digits it returns 0, and a number too large for a long comes back as the limit, which the
    // range test below turns into 0.
    const long hours = strtol(buf + i, nullptr, 10);
    // An hour count no zone has is no offset at all.
    info->hours = hours >= -24 && hours <= 24 ? static_cast<int>(hours) : 0;
    while (buf[i] != '\0' && !ZabOS_isalpha(static_cast<unsigned char>(buf[i]))) ++i;
    // The daylight name is the run of letters after the hours; a rule that follows (",M3.2.0/2")
    // belongs to no name.
    size_t j = i;
    while (buf[j] != '\0' && ZabOS_isalpha(static_cast<unsigned char>(buf[j]))) ++j;
    const size_t dst_len = j - i < ZABDATE_TZ_SIZE - 1 ? j - i : ZABDATE_TZ_SIZE - 1;
    memcpy(info->tz_name[1], buf + i, dst_len);
    // The flag tells that the text names a daylight time, not that daylight time is in force at
    // the moment.
    info->is_dst = info->tz_name[1][0] != '\0' ? 1 : 0;
}

// Must succeed before the settings in this source are used, and is paired with CsvTerm. It returns
// FALSE for a null record, a converter that does not start or a mutex that cannot be made, and
// holds no resource of its own after such a failure. Later steps depend on earlier ones, so their
// order matters.
CsvBool CsvInit(CsvInitInfo* pInitInfo) {
    if (pInitInfo == nullptr) return FALSE;
    // 1. The converter: the caller's, or one of our own.
    if (pInitInfo->pIconvStartupHandle != nullptr) {
        // The caller keeps ownership of this handle and must leave it running until CsvTerm has
        // returned.
        pIconvStartupHandle = pInitInfo->pIconvStartupHandle;
        pIconvStartupHandleInit = FALSE;
    } else {
        ZabIconvStartupHandle h = nullptr;
        // The new handle stays in a local variable until it is known to be good, so a failed start
        // leaves the global handle and its ownership flag as they were. A null handle counts as
        // failure even with an okay code.
        if (ZabICONV_Startup(&h, pInitInfo->pLocaleData) != ZABICONV_OKAY || h == nullptr) return FALSE;
        pIconvStartupHandle = h;
        pIconvStartupHandleInit = TRUE;
    }
    // 2. The mutexes; a failure gives back what was made so far.
    pMutexServer = ZabOS_CreateMutex();
    // The second mutex is tried only when the first exists. On failure the first is thus the only
    // one that can need destroying, and pMutexResGrp is already null.
    pMutexResGrp = pMutexServer != nullptr ? ZabOS_CreateMutex() : nullptr;
    if (pMutexServer == nullptr || pMutexResGrp == nullptr) {
        if (pMutexServer != nullptr) ZabOS_DestroyMutex(pMutexServer);
        pMutexServer = nullptr;
        // A borrowed converter is merely forgotten here; shutting it down would take it away from
        // the caller.
        if (pIconvStartupHandleInit) ZabICONV_Shutdown(pIconvStartupHandle);
        pIconvStartupHandle = nullptr;
        pIconvStartupHandleInit = FALSE;
        return FALSE;
    }
    // 3. Caller kind, support flags, code page and number characters.
    TypeOfGui = static_cast<char>(pInitInfo->GuiType);
    FoldersSupported = pInitInfo->SupportFolders;
    NamedQueriesSupported = pInitInfo->SupportNamedQueries;
    AnnotationsSupported = pInitInfo->SupportNotes;
    LogicalViewsSupported = pInitInfo->SupportLogicalViews;
    HitlistSortDuringSearchSupported = pInitInfo->SupportHitlistSortDuringSearch;
    HitListLocationSupported = pInitInfo->SupportHitListLocation;
    SecondaryLogInstsSupported = FALSE;
    CommentsSupported = FALSE;
    // Has to be set before ParmsInit further down, which receives it together with the converter
    // handle.
    GuiCodepage = pInitInfo->Codepage;
    CharacterForDecimalPoint = pInitInfo->CharForDecimalPoint;
    CharacterForThouSep = pInitInfo->CharForThouSep;
    // 4. Shorthand words, upper-cased, and the notes format.
    CopyField(CharacterForToday, pInitInfo->CharForToday);
    CopyField(CharacterForDays, pInitInfo->CharForDays);
    CopyField(CharacterForMonths, pInitInfo->CharForMonths);
    CopyField(CharacterForYears, pInitInfo->CharForYears);
    CopyField(StringForLatest, pInitInfo->CharForLatest);
    // The upper-casing works in place on our copies, so the caller's record stays unchanged.
    ZabOS_strupr(CharacterForToday);
    ZabOS_strupr(CharacterForDays);
    ZabOS_strupr(CharacterForMonths);
    ZabOS_strupr(CharacterForYears);
    ZabOS_strupr(StringForLatest);
    CopyField(NotesDateTimeFmt, pInitInfo->NotesDateTimeFormat);
    // 5. Calendar words and formats.
    memset(&DateInfo, 0, sizeof DateInfo);
    // Full and abbreviated names share an index, 0 to 11 for months and 0 to 6 for weekdays, and
    // keep the caller's order.
    for (int m = 0; m < 12; ++m) {
        CopyField(DateInfo.full_mon[m], pInitInfo->FullMonthName[m]);
        CopyField(DateInfo.abbv_mon[m], pInitInfo->AbrvMonthName[m]);
    }
    for (int d = 0; d < 7; ++d) {
        CopyField(DateInfo.full_wd[d], pInitInfo->FullDayName[d]);
        CopyField(DateInfo.abbv_wd[d], pInitInfo->AbrvDayName[d]);
    }
    CopyField(DateInfo.am, pInitInfo->AmName);
    CopyField(DateInfo.pm, pInitInfo->PmName);
    CopyField(DateInfo.def_time_fmt, pInitInfo->DefaultTimeFormat);
    CopyField(DateInfo.def_date_fmt, pInitInfo->DefaultDateFormat);
    CopyField(DateInfo.def_datetime_fmt, pInitInfo->DefaultDateTimeFormat);
    // 6. Time zone.
    CsSplitTimezone(pInitInfo->TimezoneInfo, sizeof pInitInfo->TimezoneInfo, &DateInfo);
    // 7. Install the calendar and the parameter-text delimiters.
    ZabDate_SetInfo(&DateInfo);
    // Needs the converter from step 1 and the code page from step 3, so it cannot move ahead of
    // them.
    ParmsInit(pIconvStartupHandle, GuiCodepage);
    // 8. Install path, cut to the setting.
    pInstallBinPath[0] = '\0';
    if (pInitInfo->pInstallBinPath != nullptr) {
        // strncpy writes no NUL when the path has 512 or more characters, so the last byte is set
        // separately. A path of 600 characters keeps its first 511.
        strncpy(pInstallBinPath, pInitInfo->pInstallBinPath, sizeof pInstallBinPath);
        pInstallBinPath[sizeof pInstallBinPath - 1] = '\0';
    }
    // 9. Modes, lists and hooks.
    SuppressDuplicatesOnFolderSearchAppend = TRUE;
    IncludeDocTypeNoneOnFolderSearch = TRUE;
    OpenFolderWithApplGroups = TRUE;
    pSrvFirst = pSrvLast = nullptr;
    pServerNameFirst = pServerNameLast = nullptr;
    pResGrpFirst = pResGrpLast = nullptr;
    NumResGrps = 0;
    ClearHooks();
    ConnectionFlags1 = 0;
    ConnectionFlags2 = 0;
    // 10. The load locks, so that document loads of this process and of the processes it forks
    // exclude each other; loads go on without them when they cannot be set up.
    (void)ZabCSL_LockInit();
    // Reached even if the load locks could not be set up, so TRUE does not tell whether they are
    // in place.
    return TRUE;
}

// Gives out the shared handle without passing on ownership: the receiver must not shut it down or
// use it after CsvTerm, which also sets it to null.
ZabIconvStartupHandle CsvGetIconvHandle(void) {
    return pIconvStartupHandle;
}

// Sessions go first, while the mutexes, converter, cache and hooks that a logoff may need still
// exist. The first loop ends only because each logoff removes the head of the list. Pointers and
// counts are reset on the way, so a later CsvInit starts from an empty state.
void CsvTerm(void) {
    // 1. Every session still in the list, logged off in full (each unlinks and frees itself).
    while (pSrvFirst != nullptr) CsvLogoff(&pSrvFirst->UserServer, FALSE);
    // 2. The resource-group cache.
    for (_CommonServerInternalResGrp* r = pResGrpFirst; r != nullptr;) {
        // The successor is read before the record is freed, as r->pNext may not be touched
        // afterwards.
        _CommonServerInternalResGrp* next = r->pNext;
        // The exit runs while the record is still intact. Entries whose Rid is negative as a
        // signed 32-bit number, such as 0xFFFFFFFF, which becomes -1, are freed without telling
        // the exit.
        if (pResGrpDestructExit != nullptr && static_cast<int32_t>(r->Rid) >= 0)
            pResGrpDestructExit(&r->UserResGrp);
        // Records in this cache must come from malloc or its relatives, unlike session records,
        // which are made with new.
        free(r);
        r = next;
    }
    pResGrpFirst = pResGrpLast = nullptr;
    NumResGrps = 0;
    // 3. Server names.
    for (_CommonServerInternalServerName* n = pServerNameFirst; n != nullptr;) {
        _CommonServerInternalServerName* next = n->pNext;
        free(n);
        n = next;
    }
    pServerNameFirst = pServerNameLast = nullptr;
    // 4. Mutexes.
    if (pMutexServer != nullptr) ZabOS_DestroyMutex(pMutexServer);
    if (pMutexResGrp != nullptr) ZabOS_DestroyMutex(pMutexResGrp);
    pMutexServer = pMutexResGrp = nullptr;
    // 5. A converter we started.
    if (pIconvStartupHandleInit) ZabICONV_Shutdown(pIconvStartupHandle);
    // Also reached with a borrowed handle, which is dropped without a shutdown.
    pIconvStartupHandleInit = FALSE;
    pIconvStartupHandle = nullptr;
    // 6. The load locks.
    (void)ZabCSL_LockTerm();
}

const char* CsvGetProductVersionString(void) {
    return "2.2.1.10";
}

// ======== Results ========

CsvRtn CsConvertReturnCode(_CommonServerInternalServer* pServer, ZabCS rc, ACTIVITY activity) {
    CsvRtn r = StartResult(pServer);
    CsvMsgData& sub = pServer->MsgSubs[0];
    // Switching on the int value lets codes outside the enumeration reach the default branch like
    // other unlisted ones.
    switch (static_cast<int>(rc)) {
        case ZABCS_OKAY:
            break;
        case ZABCS_CANCEL:
            r.RC = CSV_RC_CANCEL;
            break;
        case ZABCS_CONNECT:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_SERVER_CANNOT_CONNECT;
            // The substitution points into the session record and is not copied, so the name shown
            // follows later changes of that field.
            sub.pData = pServer->Server.failed_srvr_name;
            sub.Type = CSV_STRING;
            break;
        case ZABCS_CONVERTER:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_DATA_CONVERSION_ERROR;
            break;
        case ZABCS_DLL:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_SERVER_DLL_NOT_FOUND;
            sub.pData = ModuleName(pServer->Server.con_info);
            sub.Type = CSV_STRING;
            break;
        case ZABCS_EXISTS:
        // Both codes mean that the object's existence differs from what the request assumed, so
        // they share the "data changed" message.
        case ZABCS_NOT_EXIST:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_SERVER_DATA_CHANGED;
            break;
        case ZABCS_IN_PROGRESS:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_OPERATION_IN_PROGRESS;
            break;
        case ZABCS_MEMORY:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_NOT_ENOUGH_MEMORY;
            break;
        case ZABCS_NOT_AVAILABLE:
            // The same code gets a result code of its own for document retrieval, so callers can
            // tell a missing document from other errors. Other activities get the general error
            // with a different message.
            if (activity == ACTIVITY_DOC_RETRIEVAL) {
                r.RC = CSV_RC_DOC_UNAVAILABLE;
                r.Msg.ID = CSV_MSG_DOC_UNAVAILABLE;
            } else {
                r.RC = CSV_RC_MISC_ERROR;
                r.Msg.ID = CSV_MSG_MISC_UNAVAILABLE;
            }
            break;
        case ZABCS_PASSWD_CHNG:
            // Only the result code is set; with no message, the caller has to react to RC itself.
            r.RC = CSV_RC_PASSWORD_CHANGE;
            break;
        case ZABCS_PERMISSIONS:
            r.RC = CSV_RC_NO_PERMISSION;
            r.Msg.ID = CSV_MSG_NO_PERMISSION;
            break;
        case ZABCS_READ_ONLY:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_READ_ONLY;
            break;
        case ZABCS_TIMEOUT:
            r.RC = CSV_RC_TIMEOUT;
            r.Msg.ID = CSV_MSG_SERVER_TIMEOUT;
            break;
        case ZABCS_VERSION:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_INCOMPAT_CLIENT_SERVER;
            break;
        default:
            // FAILED, LOGIC_ERROR, and any code the layer does not define: a failure is never
            // reported as success.
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = GeneralFailure(activity);
            break;
    }
    // Set for success and cancel too, so a non-null override text is no sign of an error. It
    // points at the session's server message buffer and changes with it.
    r.Msg.pOverrideText = pServer->Server.srvr_msg;
    return r;
}

// Counterpart of CsConvertReturnCode for a refusal by an exit, given as a number. The override
// text stays null here, so the message ID and substitution alone carry the explanation. pFill is
// used for number 3 only and may be null.
CsvRtn CsConvertExternalExitException(_CommonServerInternalServer* pServer, unsigned long exception,
                                      const char* pFill) {
    CsvRtn r = StartResult(pServer);
    CsvMsgData& sub = pServer->MsgSubs[0];
    switch (exception) {
        case 3: {
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_SERVER_CANNOT_CONNECT;
            char* text = pServer->pSavedSubs;
            if (text == nullptr) text = pServer->ServerName;  // before a logon made the buffer
            // The limit has to follow the buffer chosen above, since the two differ in where they
            // live and how large they are. The copy stops one byte short of it and the NUL is put
            // in the last byte.
            const size_t cap =
                pServer->pSavedSubs != nullptr ? CSV_SAVED_SUBS_SIZE : sizeof pServer->ServerName;
            strncpy(text, pFill != nullptr ? pFill : "", cap - 1);
            text[cap - 1] = '\0';
            sub.pData = text;
            sub.Type = CSV_STRING;
            break;
        }
        case 4:
            r.RC = CSV_RC_TIMEOUT;
            r.Msg.ID = CSV_MSG_SERVER_TIMEOUT;
            break;
        case 5:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_NOT_ENOUGH_MEMORY;
            break;
        case 6:
            r.RC = CSV_RC_NO_PERMISSION;
            r.Msg.ID = CSV_MSG_NO_PERMISSION;
            break;
        case 7:
            r.RC = CSV_RC_CANCEL;
            break;
        // Numbers 0, 1 and 2 land here as well and become errors, so this must be called only once
        // an exit has really refused.
        default:
            r.RC = CSV_RC_MISC_ERROR;
            r.Msg.ID = CSV_MSG_EXT_SERVER_ERROR;
            break;
    }
    return r;
}
