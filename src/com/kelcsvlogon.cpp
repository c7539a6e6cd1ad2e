// Sessions: logon over a local or network connection, logoff (full or disconnect-only), the session
// and server-name lists, the state queries, connection and process modes, cancel and yield, and the
// exit setters.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kelcfg.h"
#include "kelcsvp.h"
#include "kelos.h"
#include "kelpriv.h"
#include "kelprof.h"

namespace {

// Client user-type bit and the server administrator bit it stands for.
struct UserTypeRow {
    uint16_t client;
    uint16_t server;
};
// Six of the rows carry a bit the same or shifted: server 0x40 is client 0x20 and server 0x80 is
// client 0x40, while the others are equal. The {0, 0} row matches nothing in FillUserInfo.
constexpr UserTypeRow UserTypeMap[8] = {{0x1, 0x1}, {0x10, 0x10}, {0x2, 0x2},   {0x8, 0x8},
                                        {0x4, 0x4}, {0x20, 0x40}, {0x40, 0x80}, {0, 0}};

// Where the result of a failed logon lives: its record is gone by the time the caller reads it.
// One per thread, valid until that thread's next failed logon.
struct FailedLogonHolder {
    CsvMsgData Subs[CSV_MSG_SUBS];
    // Backing store for the string entries of Subs: entry k points to row k, so neither may be
    // replaced without the other.
    char Texts[CSV_MSG_SUBS][CSV_SAVED_SUBS_SIZE];
    char OverrideText[sizeof(ZabServer::srvr_msg)];
};
thread_local FailedLogonHolder tFailed;

// Copies at most cap - 1 bytes and adds the NUL: with cap 4, "abcde" becomes "abc". A null src
// gives an empty string. cap must be at least 1, because cap - 1 is computed without a check.
void CopyText(char* dst, size_t cap, const char* src) {
    const size_t n = src != nullptr ? strnlen(src, cap - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// Moves a result that points into rec into this thread's holder.
CsvRtn KeepFailedResult(const _CommonServerInternalServer* rec, CsvRtn r) {
    // The record's own bytes, lo up to but not including hi. A pointer in this range dies with the
    // record, so this function has to run before the record is freed.
    const char* lo = reinterpret_cast<const char*>(rec);
    const char* hi = lo + sizeof *rec;
    for (int k = 0; k < CSV_MSG_SUBS; ++k) {
        const CsvMsgData& from = rec->MsgSubs[k];
        tFailed.Subs[k] = from;
        const char* p = static_cast<const char*>(from.pData);
        // Strings are copied wherever they point, cut to the row size. Constants and resource ids
        // keep their pData untouched.
        if (from.Type == CSV_STRING && p != nullptr) {
            CopyText(tFailed.Texts[k], sizeof tFailed.Texts[k], p);
            tFailed.Subs[k].pData = tFailed.Texts[k];
        } else if (from.Type != CSV_CONSTANT && from.Type != CSV_RESOURCE_ID && p >= lo && p < hi) {
            tFailed.Subs[k].pData = nullptr;  // a value of the record: nothing outlives it
        }
    }
    r.Msg.pMsgData = tFailed.Subs;
    // The result may carry no override text; a null pointer is passed on as it is.
    if (r.Msg.pOverrideText != nullptr) {
        CopyText(tFailed.OverrideText, sizeof tFailed.OverrideText, r.Msg.pOverrideText);
        r.Msg.pOverrideText = tFailed.OverrideText;
    }
    return r;
}

// A logon refused before any request: message 4 naming the server.
CsvRtn RefusedInput(const char* fill) {
    // Clears what an earlier failure on this thread left, so the other substitution entries are
    // empty. fill must name the server and becomes the first substitution.
    memset(tFailed.Subs, 0, sizeof tFailed.Subs);
    CopyText(tFailed.Texts[0], sizeof tFailed.Texts[0], fill);
    tFailed.Subs[0].pData = tFailed.Texts[0];
    tFailed.Subs[0].Type = CSV_STRING;
    tFailed.OverrideText[0] = '\0';
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = CSV_MSG_SERVER_CANNOT_CONNECT;
    r.Msg.pMsgData = tFailed.Subs;
    r.Msg.pOverrideText = tFailed.OverrideText;
    return r;
}

CsvRtn OutOfMemory() {
    // Uses only the thread's holder and allocates nothing, so it still works when memory has run
    // out.
    memset(tFailed.Subs, 0, sizeof tFailed.Subs);
    tFailed.OverrideText[0] = '\0';
    CsvRtn r{};
    r.RC = CSV_RC_MISC_ERROR;
    r.Msg.ID = CSV_MSG_NOT_ENOUGH_MEMORY;
    r.Msg.pMsgData = tFailed.Subs;
    r.Msg.pOverrideText = tFailed.OverrideText;
    return r;
}

bool IsLocal(const _CommonServerInternalServer* rec) {
    return rec->Server.con_info.type == ZAB_CONNECT_TYPE_LOCAL;
}

// Must be checked before con_info.u.net is read, because a local connection keeps its own data in
// that place.
bool IsNetwork(const _CommonServerInternalServer* rec) {
    return rec->Server.con_info.type == ZAB_CONNECT_TYPE_TCPIP ||
           rec->Server.con_info.type == ZAB_CONNECT_TYPE_IPXSPX;
}

void FreeLocalTexts(_CommonServerInternalServer* rec) {
    // For a network connection these members would overlay other data, so the type decides first.
    // The pointers are cleared after the free, which makes a second call harmless.
    if (!IsLocal(rec)) return;
    free(rec->Server.con_info.u.local.yb_cfg);
    free(rec->Server.con_info.u.local.yb_name);
    rec->Server.con_info.u.local.yb_cfg = nullptr;
    rec->Server.con_info.u.local.yb_name = nullptr;
}

// The security and system records the layer left on the handle.
void FreeSessionRecords(ZabServer* s) {
    // The id array hangs on sec_id and goes before it. Clearing both pointers matters to later
    // readers: CsvGetServer skips a record without system, and CsvSetServerNoTimeOut does nothing
    // without sec_id.
    if (s->sec_id != nullptr) {
        free(s->sec_id->ids);
        free(s->sec_id);
        s->sec_id = nullptr;
    }
    if (s->system != nullptr) {
        ZabCS_SystemFree(s->system);
        s->system = nullptr;
    }
}

}  // namespace

// Adds the record at the end of the global session list. It does not set LoggedOn, so the query of
// that name answers FALSE until the caller has set the flag. CsvLogoff takes the record out again.
void CsAppendSession(_CommonServerInternalServer* rec) {
    ZabOS_WaitForMutex(pMutexServer);
    rec->pPrev = pSrvLast;
    rec->pNext = nullptr;
    if (pSrvLast != nullptr)
        pSrvLast->pNext = rec;
    else
        pSrvFirst = rec;
    pSrvLast = rec;
    ZabOS_ReleaseMutex(pMutexServer);
}

// Finds the entry for a server name or adds one, ignoring case: a logon to "SRV1" and a later one
// to "srv1" share the entry spelled "SRV1". Search and insertion happen under one hold of the
// mutex, so two threads cannot both add the same name. Null is returned only when the allocation
// fails.
_CommonServerInternalServerName* CsServerNameEntry(const char* name) {
    ZabOS_WaitForMutex(pMutexServer);
    _CommonServerInternalServerName* e = pServerNameFirst;
    while (e != nullptr && ZabOS_stricmp(e->Name, name) != 0) e = e->pNext;
    if (e == nullptr) {
        e = static_cast<_CommonServerInternalServerName*>(calloc(1, sizeof *e));
        if (e != nullptr) {
            CopyText(e->Name, sizeof e->Name, name);
            if (pServerNameLast != nullptr)
                pServerNameLast->pNext = e;
            else
                pServerNameFirst = e;
            pServerNameLast = e;
        }
    }
    ZabOS_ReleaseMutex(pMutexServer);
    return e;
}

namespace {

bool HasControlByte(const char* s) {
    for (; *s != '\0'; ++s) {
        // The cast matters where char is signed: byte 0xE9 would otherwise be -23, fall below 0x20
        // and make a directory with non-ASCII letters look invalid.
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Frees a record that never became a session and moves its result out of it.
CsvRtn FailLogon(_CommonServerInternalServer* rec, CsvRtn r) {
    // A connection the login left open goes with the record.
    if (IsNetwork(rec) && rec->Server.con_info.u.net.pri_clnt != nullptr)
        ZabCS_ServerDisconnect(&rec->Server);
    FreeSessionRecords(&rec->Server);
    FreeLocalTexts(rec);
    // Must come after the last use of the record's result and before the record is freed, because
    // r may point into it. The record must not be in the session list, since nothing here unlinks
    // it; a listed one goes through CsvLogoff.
    r = KeepFailedResult(rec, r);
    CsFreeServerRecord(rec);
    return r;
}

// Gives the caller a view of the user data the login returned. The text pointers refer to
// rec->User and are not copies, so they end with the session.
void FillUserInfo(_CommonServerInternalServer* rec) {
    ZabUser& u = rec->User;
    CsvUserInfo& i = rec->UserInfo;
    i.pUserID = u.userid;
    i.pPassword = u.passwd;
    i.pDesc = u.desc;
    i.pAccountInfo = u.acct_info;
    i.pName = u.name;
    i.pCompany = u.company;
    i.pTitle = u.title;
    i.pDept = u.dept;
    i.pBuilding = u.building;
    i.pRoom = u.room;
    i.pAddressLine1 = u.addr1;
    i.pAddressLine2 = u.addr2;
    i.pAddressLine3 = u.addr3;
    i.pAddressLine4 = u.addr4;
    i.pTelephoneNumber = u.phone;
    i.pFaxNumber = u.fax;
    i.pFaxCoverPage = u.cover_page;
    i.pDefaultPrinter = nullptr;
    i.uid = static_cast<uint32_t>(u.uid);
    i.Time_Out = 0;
    uint16_t admin = u.admin;
    // Bit 0x4 overrides the others: admin 0x45 is reduced to 0x4 and gives client type 0x4 alone.
    // This works on a local copy, so rec->User keeps the full value.
    if ((admin & 0x4) != 0) admin = 0x4;
    CsvUserType type = 0;
    for (const UserTypeRow& row : UserTypeMap)
        if ((admin & row.server) != 0) type = static_cast<CsvUserType>(type + row.client);
    i.UserType = type;
}

// The common body of both logons. *ppCsvServer is written only on the last step, so after a
// failure it holds whatever the caller put there. Message data of a successful logon points into
// the session record; that of a failed one points into this thread's holder, because the record is
// gone.
CsvRtn VellwickLogon(char* pHost, char* pHostname, char* pUserID, char* pPassword, CsvConnect Connect,
                     CsvNum Port, char* pLocalDirectory, CsvBool unified_login, CsvServer** ppCsvServer) {
    const char* host = pHost != nullptr ? pHost : "";
    // The name used in messages: the host name if one was given, otherwise the server name, which
    // may be empty but is not null.
    const char* fill = pHostname != nullptr ? pHostname : host;
    // Inputs the record cannot hold are refused before anything is sent or made.
    if (strlen(host) >= sizeof(ZabServer::name)) return RefusedInput(fill);
    if (pHostname != nullptr) {
        if (strlen(pHostname) >= sizeof(ZabConnectNetwork::hostname)) return RefusedInput(fill);
        // The port is later narrowed to 16 bits, where 65536 would turn into 0 and a negative
        // number into some other port.
        if (Port < 0 || Port > 65535) return RefusedInput(fill);
        // The directory goes into a profile text: CR or LF in it would add keys.
        if (Connect == CSV_CONNECT_LOCAL &&
            (pLocalDirectory == nullptr || pLocalDirectory[0] == '\0' || HasControlByte(pLocalDirectory)))
            return RefusedInput(fill);
    }

    // 1. The record.
    _CommonServerInternalServer* rec = CsNewServerRecord();
    if (rec == nullptr) return OutOfMemory();
    CsvRtn r{};
    r.RC = CSV_RC_OKAY;
    r.Msg.ID = CSV_MSG_NO_MESSAGE;
    // From here on a result refers to the record, so a path that frees the record must first pass
    // the result through KeepFailedResult.
    r.Msg.pMsgData = rec->MsgSubs;
    rec->UserServer.pUserData = nullptr;

    // 2. The server's names, client kind and systems.
    ZabServer& s = rec->Server;
    CopyText(s.name, sizeof s.name, host);
    CopyText(s.instance_name, sizeof s.instance_name, host);
    s.clnt_flags = TypeOfGui == 'A' ? ZAB_CLNT_FLAGS_STOP_AT_2210 : ZAB_CLNT_FLAGS_PERMISSION_CHECKS;
    s.os_clnt = {ZAB_OS_LINUX, GuiCodepage};
    s.os_srvr = {ZAB_OS_LINUX, GuiCodepage};
    s.pri_cb = rec;
    s.iconv_startup_hndl = pIconvStartupHandle;

    ZabConnectInfo& con = s.con_info;
    if (pHostname != nullptr) {
        // 3. The connection the caller named.
        switch (Connect) {
            case CSV_CONNECT_TCPIP:
            case CSV_CONNECT_SECOND:
                // Both network kinds share the host name and port members; they differ only in the
                // type.
                con.type = Connect == CSV_CONNECT_TCPIP ? ZAB_CONNECT_TYPE_TCPIP : ZAB_CONNECT_TYPE_IPXSPX;
                CopyText(con.u.net.hostname, sizeof con.u.net.hostname, pHostname);
                con.u.net.u.tcpip.port = static_cast<uint16_t>(Port);
                break;
            case CSV_CONNECT_LOCAL: {
                con.type = ZAB_CONNECT_TYPE_LOCAL;
                // Owned by the record like yb_cfg below, and released by FreeLocalTexts.
                con.u.local.yb_name = strdup("LOCAL");
                con.u.local.local_msg_hndlr = pLocalMessageFunction;
                // The requests run as this process's user; ids left at 0 would ask for root's.
                con.u.local.uid = getuid();
                con.u.local.gid = getgid();
                char section[300];
                char* cfg = nullptr;
                // The directory is passed to the layer as a small profile text in memory: a
                // section named after the instance with one DIRECTORY key. If either call fails,
                // yb_cfg stays null and the login goes ahead without the text.
                if (ZabCFG_GetSectionName(s.instance_name, section, sizeof section) <= 0 ||
                    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", pLocalDirectory, &cfg) !=
                        0) {
                    free(cfg);
                    cfg = nullptr;
                }
                con.u.local.yb_cfg = cfg;
                break;
            }
            default:
                break;
        }
        // Takes over the process-wide defaults that SetServerMode maintains when called without a
        // session. They are copied, so a later change of the defaults reaches new logons but not
        // this one.
        con.flags1 = ConnectionFlags1;
        con.flags2 = ConnectionFlags2;
    } else {
        // 4. The whole connection from the server's connection profile.
        const ZabCS rc = ZabPRIV_GetServerConnectionInfo(host, 0, &con);
        if (rc != ZABCS_OKAY) return FailLogon(rec, CsConvertReturnCode(rec, rc, ACTIVITY_LOGON));
        if (IsLocal(rec)) {
            // The connection type is known only after the profile has been read, so the ids are
            // set here for the same reason as in the branch above.
            con.u.local.uid = getuid();
            con.u.local.gid = getgid();
        }
    }

    // 5. Where the installation's programs are.
    CopyText(con.dll_name_buf, sizeof con.dll_name_buf, pInstallBinPath);

    // 6. The login.
    const ZabCS rc = unified_login ? ZabCS_ServerUnifiedLogin(&s, &rec->User)
                                   : ZabCS_ServerLogin(&s, pUserID, pPassword, &rec->User);
    // Replaces the initial result. On failure its message data may point into the record, which is
    // why the refusing paths below copy it out.
    r = CsConvertReturnCode(rec, rc, ACTIVITY_LOGON);

    // A required password change still counts as a session: it is listed and handed out, and r
    // carries that code to the caller.
    if (r.RC == CSV_RC_OKAY || r.RC == CSV_RC_PASSWORD_CHANGE) {
        // 7. A session: in the list, logged on, and asked of the logon exit.
        CsAppendSession(rec);
        // Set before the exit is asked, because CsvLogoff does its full teardown, including the
        // server logoff, only for a record that is marked as logged on.
        rec->LoggedOn = TRUE;
        if (pLogonExit != nullptr) {
            const unsigned long verdict = pLogonExit(host, pUserID, pPassword);
            rec->ExitLogonHandle = static_cast<uint32_t>(verdict);
            // The values 1 and 32 or more let the user in; 0 and 2 to 31 refuse. A verdict of 40
            // is therefore accepted and kept as the handle for the logoff exit, while 5 is turned
            // into an error message.
            if (verdict <= 31 && verdict != 1) {
                CsvRtn refused = CsConvertExternalExitException(rec, verdict, fill);
                // The converted message may point into the record, and the logoff on the next line
                // frees that record.
                refused = KeepFailedResult(rec, refused);
                CsvLogoff(&rec->UserServer, FALSE);
                return refused;
            }
        }
    } else {
        // 8. No session: the record goes at once, with any connection it opened. A refusal of
        // permissions reads as a wrong user id or password.
        if (r.Msg.ID == CSV_MSG_NO_PERMISSION) r.Msg.ID = CSV_MSG_INVALID_USER_OR_PASS;
        return FailLogon(rec, r);
    }

    // 9. What a session needs besides.
    rec->pServerName = CsServerNameEntry(host);
    rec->pSavedSubs = static_cast<char*>(calloc(1, CSV_SAVED_SUBS_SIZE));
    // Without either of these the logon is undone as a whole. CsvLogoff copes with a missing
    // pSavedSubs, and a name entry that was added stays in the list for later logons.
    if (rec->pServerName == nullptr || rec->pSavedSubs == nullptr) {
        CsvLogoff(&rec->UserServer, FALSE);
        return OutOfMemory();
    }
    FillUserInfo(rec);
    *ppCsvServer = &rec->UserServer;
    return r;
}

// Frees a storage set the layer handed out.
void FreeStorageSet(ZabStorageSet* set) {
    // Accepts null because a queried entry may have no set.
    if (set == nullptr) return;
    free(set->nodes);
    free(set);
}

// Switches bits for one session or, with a null pCsvServer, in the process-wide defaults for later
// logons. A flag of 0 leaves its word unchanged. With flags1 at 0x5 and flag1 at 0x2, switching on
// gives 0x7 and switching off leaves 0x5.
void SetServerMode(CsvServer* pCsvServer, unsigned long flag1, unsigned long flag2, CsvBool on) {
    uint32_t* f1 = &ConnectionFlags1;
    uint32_t* f2 = &ConnectionFlags2;
    if (pCsvServer != nullptr) {
        _CommonServerInternalServer* rec = CsServerOf(pCsvServer);
        f1 = &rec->Server.con_info.flags1;
        f2 = &rec->Server.con_info.flags2;
    }
    if (on) {
        *f1 |= static_cast<uint32_t>(flag1);
        *f2 |= static_cast<uint32_t>(flag2);
    } else {
        *f1 &= ~static_cast<uint32_t>(flag1);
        *f2 &= ~static_cast<uint32_t>(flag2);
    }
}

}  // namespace

// ======== Logon and logoff ========

CsvRtn CsvLogon(char* pHost, char* pHostname, char* pUserID, char* pPassword, CsvConnect Connect, CsvNum Port,
                char* pLocalDirectory, CsvServer** ppCsvServer) {
    return VellwickLogon(pHost, pHostname, pUserID, pPassword, Connect, Port, pLocalDirectory, FALSE,
                         ppCsvServer);
}

CsvRtn CsvUnifiedLogon(char* pHost, char* pHostname, CsvConnect Connect, CsvNum Port, char* pLocalDirectory,
                       CsvServer** ppCsvServer) {
    // Neither a user id nor a password is given, so a logon exit is also called with null for
    // both.
    return VellwickLogon(pHost, pHostname, nullptr, nullptr, Connect, Port, pLocalDirectory, TRUE,
                         ppCsvServer);
}

CsvBool LoggedOn(_CommonServerInternalServer* pServer) {
    // Without the mutex there is no session list to search yet, and the answer is no.
    if (pServer == nullptr || pMutexServer == nullptr) return FALSE;
    CsvBool on = FALSE;
    ZabOS_WaitForMutex(pMutexServer);
    // Looks for the address in the list and reads the record only once it is found. A pointer that
    // is not in the list therefore gives FALSE without being followed.
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext) {
        if (s == pServer) {
            on = s->LoggedOn;
            break;
        }
    }
    ZabOS_ReleaseMutex(pMutexServer);
    return on;
}

// Ends a session and frees its record, so pCsvServer is invalid afterwards. The first part runs
// only for a listed, logged-on record and releases what belongs to the live session; the second
// part runs in either case, unlinks the record and frees it. VellwickLogon also uses it to undo a
// logon that failed after the record was listed.
void CsvLogoff(CsvServer* pCsvServer, CsvBool bDisconnect) {
    _CommonServerInternalServer* rec = CsServerOf(pCsvServer);
    if (rec == nullptr) return;
    if (LoggedOn(rec)) {
        // The exit is told while the session is still complete. A handle of 0 means there is no
        // exit logon to end.
        if (rec->ExitLogonHandle != 0) {
            if (pLogoffExit != nullptr) pLogoffExit(rec->ExitLogonHandle);
            rec->ExitLogonHandle = 0;
        }
        CsEndDocSession(rec);
        CsFreeFolderAdmin(rec);
        // Folders. Closing an open folder's criteria model belongs to the folder operations; until
        // they exist the session releases the definitions and records it holds itself.
        for (_CommonServerInternalFolder* f = rec->pFolderFirst; f != nullptr;) {
            // The successor is read before the node is freed; the other list loops here do the
            // same. What the folder holds goes before the folder itself, because it is reached
            // through f.
            _CommonServerInternalFolder* next = f->pNext;
            CsFreeFolderHoldings(f);
            ZabCS_FolderFree(f->pZabFolderOrig);
            free(f);
            f = next;
        }
        // pFolderCallback must be cleared as well: it points to one of the folders just freed if a
        // hit was inserted through it, as CsvRecreateHit does.
        rec->pFolderFirst = rec->pFolderLast = rec->pFolderCallback = nullptr;
        for (_CommonServerInternalOpenFolder* o = rec->pOpenFolderFirst; o != nullptr;) {
            _CommonServerInternalOpenFolder* next = o->pNext;
            free(o);
            o = next;
        }
        rec->pOpenFolderFirst = rec->pOpenFolderLast = nullptr;
        rec->NumFolders = 0;
        rec->NumOpenFolders = 0;
        // The administration lists of groups, printers, users and application groups are filled
        // and destroyed by their own operations; nothing else fills them.
        for (_CommonServerInternalStorageSet* n = rec->pStorageSetQueriedFirst; n != nullptr;) {
            // Two levels are freed: the storage set the entry refers to, then the list entry
            // itself.
            _CommonServerInternalStorageSet* next = n->pNext;
            FreeStorageSet(n->pZabStorageSet);
            free(n);
            n = next;
        }
        rec->pStorageSetQueriedFirst = rec->pStorageSetQueriedLast = nullptr;
        DestroyPrinters(rec);
        DestroyPrtOpts(rec);
        // Either call needs the handle with its connection data intact, so the security and system
        // records are freed only after it.
        if (bDisconnect) {
            ZabCS_ServerDisconnect(&rec->Server);
        } else {
            ZabCS_ServerLogoff(&rec->Server);
        }
        FreeSessionRecords(&rec->Server);
        if (rec->pXlateHandle != nullptr) {
            ZabICONV_Term(rec->pXlateHandle);
            rec->pXlateHandle = nullptr;
        }
        free(rec->pSavedSubs);
        rec->pSavedSubs = nullptr;
        // Set last in this part, so the record counts as logged on while its holdings are being
        // released.
        rec->LoggedOn = FALSE;
    }
    // These three take the public handle and reach the record through it, so they must come before
    // the record is freed. They also run for a record that was not logged on.
    CsvDestroyGroupsList(pCsvServer);
    CsvDestroyUsersList(pCsvServer);
    CsvDestroyApplGroupsList(pCsvServer);
    // The record may exist without the mutex, so both the wait and the release test for it.
    // LoggedOn answered FALSE in that case and the first part was skipped.
    if (pMutexServer != nullptr) ZabOS_WaitForMutex(pMutexServer);
    for (_CommonServerInternalClientGroup* g = rec->pClientGroupFirst; g != nullptr;) {
        _CommonServerInternalClientGroup* next = g->pNext;
        ZabCS_GroupFree(g->pZabGroup);
        free(g);
        g = next;
    }
    rec->pClientGroupFirst = rec->pClientGroupLast = rec->pClientGroupCurrent = nullptr;
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext) {
        // A record that was not listed matches nothing, and the loop ends without changing the
        // list.
        if (s != rec) continue;
        // A missing neighbour means the record was at that end, so the list's own pointer moves
        // instead. For the only session both neighbours are null, and pSrvFirst and pSrvLast both
        // become null.
        if (rec->pPrev != nullptr)
            rec->pPrev->pNext = rec->pNext;
        else
            pSrvFirst = rec->pNext;
        if (rec->pNext != nullptr)
            rec->pNext->pPrev = rec->pPrev;
        else
            pSrvLast = rec->pPrev;
        break;
    }
    FreeLocalTexts(rec);
    if (pMutexServer != nullptr) ZabOS_ReleaseMutex(pMutexServer);
    // Freed after unlinking, so a search of the list can no longer come across it.
    CsFreeServerRecord(rec);
}

// ======== State queries ========

CsvBool CsvLoggedOn(CsvServer* pCsvServer) {
    return LoggedOn(CsServerOf(pCsvServer));
}

CsvBool CsvLoggedOnToLocalServer(CsvServer* pCsvServer) {
    // The order matters: IsLocal reads the record, and the && keeps it from doing so when the
    // handle is null or its session is not listed.
    return CsvLoggedOn(pCsvServer) && IsLocal(CsServerOf(pCsvServer)) ? TRUE : FALSE;
}

CsvBool CsvServerSupport(CsvServer* pCsvServer, CsvServerSupportTypes support) {
    // The bits have two senses. For private notes, external notes, hit list printing and big
    // integers a set bit means the feature is missing; for the others it means the feature is
    // there. A word of 0 thus answers TRUE for those four and FALSE for the rest, and 0x9 gives
    // private notes FALSE and server printer selection TRUE.
    const uint32_t w = CsServerOf(pCsvServer)->Server.support;
    switch (support) {
        case CSV_SERVER_SUPPORT_PRIVATE_NOTES:
            return (w & 0x1) == 0;
        case CSV_SERVER_SUPPORT_EXTERNAL_NOTES:
            return (w & 0x2) == 0;
        case CSV_SERVER_SUPPORT_PRINT_HITLIST:
            return (w & 0x4) == 0;
        case CSV_SERVER_SUPPORT_SRVR_PRT_SEL:
            return (w & 0x8) != 0;
        case CSV_SERVER_SUPPORT_GROUP_ANNOTATIONS:
            return (w & 0x20) != 0;
        case CSV_SERVER_SUPPORT_DATABASE_HEST:
            return (w & 0x40) != 0;
        case CSV_SERVER_SUPPORT_DATABASE_MSSQL:
            return (w & 0x80) != 0;
        case CSV_SERVER_SUPPORT_DATABASE_ORACLE:
            return (w & 0x100) != 0;
        case CSV_SERVER_SUPPORT_IMAGE_ANNOTATIONS:
            return (w & 0x200) != 0;
        case CSV_SERVER_SUPPORT_BIGINT:
            return (w & 0x400) == 0;
        default:
            return FALSE;
    }
}

ZabServer* CsvGetSpecialServerInfo(CsvServer* pCsvServer) {
    // Points into the session record, so it is valid only until that session's logoff.
    return &CsServerOf(pCsvServer)->Server;
}

// Returns the first listed session with this host name and user id, or null. No reference is
// taken: the session remains its owner's and may be ended by a logoff.
CsvServer* CsvGetServer(char* pHostname, char* pUserID) {
    if (pHostname == nullptr || pUserID == nullptr || pMutexServer == nullptr) return nullptr;
    CsvServer* found = nullptr;
    ZabOS_WaitForMutex(pMutexServer);
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr && found == nullptr; s = s->pNext) {
        // Only a network connection has a host name; a local one holds other data there.
        if (s->Server.system == nullptr || !IsNetwork(s)) continue;
        if (ZabOS_stricmp(s->Server.con_info.u.net.hostname, pHostname) != 0) continue;
        // The server decides whether its user ids are case-sensitive: with the bit set "Anna" and
        // "ANNA" are two users, without it they are one. The host name is compared without regard
        // to case either way.
        const bool exact = (s->Server.system->sys_mask & ZAB_SYSTEM_MASK_USERID_CASE) != 0;
        const bool same =
            exact ? strcmp(s->User.userid, pUserID) == 0 : ZabOS_stricmp(s->User.userid, pUserID) == 0;
        if (same) found = &s->UserServer;
    }
    ZabOS_ReleaseMutex(pMutexServer);
    return found;
}

CsvOS CsvGetServerOS(CsvServer* pCsvServer) {
    // The listed numbers mean the same in both enumerations and are passed through, so 4 stays 4.
    // A number outside the list, such as 3 or 5, becomes CSV_OS_UNKNOWN; a new system needs a case
    // here.
    const ZabOS os = CsServerOf(pCsvServer)->Server.os_srvr.os;
    switch (os) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 6:
        case 7:
        case 8:
        case 13:
        case 14:
        case 15:
        case 17:
        case 18:
        case 19:
            return static_cast<CsvOS>(os);
        default:
            return CSV_OS_UNKNOWN;  // a system the client services do not name
    }
}

CsvBool CsvServerHasTimedout(CsvServer* pCsvServer) {
    return ZabCS_ServerTimeout(&CsServerOf(pCsvServer)->Server) == ZABCS_TIMEOUT ? TRUE : FALSE;
}

unsigned long CsvGetLogId(CsvServer* pCsvServer) {
    // Going through long extends the sign: a log id of -1 becomes the largest unsigned long, which
    // CsvSetLogId turns back into -1.
    return static_cast<unsigned long>(static_cast<long>(CsServerOf(pCsvServer)->Server.msg_info.log_id));
}

void CsvSetLogId(CsvServer* pCsvServer, unsigned long logid) {
    // The id comes back from a cookie: one that does not fit the field is no id of ours.
    const long v = static_cast<long>(logid);
    // An id outside 32 bits is ignored and the session keeps the one it has; narrowing it would
    // produce a different, valid-looking id.
    if (v < INT32_MIN || v > INT32_MAX) return;
    CsServerOf(pCsvServer)->Server.msg_info.log_id = static_cast<ZabMsgLogId>(v);
}

// ======== Modes ========

void CsvSetServerDisconnectMode(CsvServer* pCsvServer, CsvBool Disconnect) {
    SetServerMode(pCsvServer, ZAB_FLAGS1_DISCONNECT, 0, Disconnect ? TRUE : FALSE);
}

void CsvSetServerCompressionMode(CsvServer* pCsvServer, CsvBool CompressData, CsvBool CompressMisc) {
    // The flags are negative, so the argument is inverted: asking for compression clears the bit.
    // The two calls are separate because each kind is switched on its own.
    SetServerMode(pCsvServer, ZAB_FLAGS1_NO_DATA_COMPRESS, 0, CompressData ? FALSE : TRUE);
    SetServerMode(pCsvServer, ZAB_FLAGS1_NO_RECORD_COMPRESS, 0, CompressMisc ? FALSE : TRUE);
}

void CsvSetServerDebugMode(CsvServer* pCsvServer, CsvBool Debug) {
    SetServerMode(pCsvServer, ZAB_FLAGS1_COM_DEBUG, 0, Debug ? TRUE : FALSE);
}

void CsvSetServerSingleNodeLogin(CsvServer* pCsvServer, CsvBool snl) {
    SetServerMode(pCsvServer, 0, ZAB_FLAGS2_SESSION_8, snl ? TRUE : FALSE);
}

void CsvSetServerNoTimeOut(CsvServer* pCsvServer) {
    ZabSecId* sec = CsServerOf(pCsvServer)->Server.sec_id;
    // The security record is missing before a login and after FreeSessionRecords; the call then
    // has no effect and is not remembered for later.
    if (sec == nullptr) return;
    sec->last_used = INT64_MAX;
    sec->usr_time_out = 0;
}

void CsvSetFolderSearchDuplicateSuppressionMode(CsvBool Suppress) {
    // This and the setters that follow change process-wide values, so they apply to all sessions
    // and not to a single one.
    SuppressDuplicatesOnFolderSearchAppend = Suppress;
}
void CsvSetFolderSearchIncludeDocTypeNoneMode(CsvBool Include) {
    IncludeDocTypeNoneOnFolderSearch = Include;
}
void CsvSetOpenFolderWithApplGroupsMode(CsvBool Required) {
    OpenFolderWithApplGroups = Required;
}
void CsvSetCommentsSupported(CsvBool support) {
    CommentsSupported = support;
}
void CsvSetLocalMessageFunction(CsvLocalMessageFunction pFunction) {
    // Read when a local connection is set up in VellwickLogon. Sessions that are already logged on
    // keep the function they started with.
    pLocalMessageFunction = pFunction;
}

// ======== Cancel and yield ========

void CsvCancelOperation(CsvServer* pCsvServer) {
    _CommonServerInternalServer* rec = CsServerOf(pCsvServer);
    if (rec == nullptr) return;
    // At most one operation is cancelled per call, and the order decides which: a running server
    // request first, then a hit list sort, then an exit. When none of the flags is set, the call
    // does nothing.
    if (rec->CancellableOperationInProgress) {
        ZabCS_Cancel(&rec->Server);
    } else if (rec->HitlistSortInProgress) {
        // Only leaves a request: nothing is stopped here, and the sort ends when the code running
        // it acts on the flag.
        rec->HitlistSortCancelled = TRUE;
    } else if (rec->ExitOperationInProgress) {
        // The flag is set before the exit's own cancel function is called, so it is already
        // visible while that function runs.
        rec->ExitOperationCancelled = TRUE;
        if (pCancelOperationExit != nullptr) pCancelOperationExit();
    }
}

int CsYieldControlCallback(void) {
    // Does nothing without a callback, and the result is 0 in either case.
    if (pYieldControlCallback != nullptr) pYieldControlCallback();
    return 0;
}

// ======== Exit setters ========

void CsvSetFolderDestructExit(CsvFolderDestructExit pExit) {
    // This setter and those after it store one process-wide pointer each. A new value replaces the
    // previous one, and earlier exits are not chained.
    pFolderDestructExit = pExit;
}
void CsvSetHitDestructExit(CsvHitDestructExit pExit) {
    pHitDestructExit = pExit;
}
void CsvSetDocDestructExit(CsvDocDestructExit pExit) {
    pDocDestructExit = pExit;
}
void CsvSetResGrpDestructExit(CsvResGrpDestructExit pExit) {
    pResGrpDestructExit = pExit;
}
void CsvSetNoteDestructExit(CsvNoteDestructExit pExit) {
    pNoteDestructExit = pExit;
}
void CsvSetUserDestructExit(CsvUserDestructExit pExit) {
    pUserDestructExit = pExit;
}
void CsvSetGroupDestructExit(CsvGroupDestructExit pExit) {
    pGroupDestructExit = pExit;
}
void CsvSetPrinterDestructExit(CsvPrinterDestructExit pExit) {
    pPrinterDestructExit = pExit;
}
void CsvSetStringConversionExit(CsvStringConversionExit pExit) {
    pStringConversionExit = pExit;
}

void CsvSetExternalExits(CsvLogonExit logon, CsvLogoffExit logoff, CsvExternalExit chg_passwd,
                         CsvExternalExit open_folder, CsvExternalExit search_folder,
                         CsvExternalExit close_folder, CsvExternalExit open_doc, CsvExternalExit print_doc,
                         CsvExternalExit retrieve_notes, CsvExternalExit save_note,
                         CsvExternalExit delete_note, CsvExternalExit free_note, CsvExternalExit close_doc,
                         CsvExternalExit free_doc, CsvCancelOperationExit cancel) {
    // Replaces the whole set at once: a null argument removes that exit, so a caller who wants to
    // change one must pass the others again. The change also affects running sessions: one that
    // logged on with a previous logon exit is reported to whichever logoff exit is set when it
    // ends.
    pLogonExit = logon;
    pLogoffExit = logoff;
    pChangePasswordExit = chg_passwd;
    pOpenFolderExit = open_folder;
    pSearchFolderExit = search_folder;
    pCloseFolderExit = close_folder;
    pOpenDocExit = open_doc;
    pPrintDocExit = print_doc;
    pRetrieveNotesExit = retrieve_notes;
    pSaveNoteExit = save_note;
    pDeleteNoteExit = delete_note;
    pFreeNoteExit = free_note;
    pCloseDocExit = close_doc;
    pFreeDocExit = free_doc;
    pCancelOperationExit = cancel;
}
