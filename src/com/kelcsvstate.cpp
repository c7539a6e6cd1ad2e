// Session state images: the frame shared by every image (header, MAC and their checks), the lookup
// of a registered session, and the server image that carries a logged-on session from one process
// to the next: the session record, its security and system records, the calendar names, the id
// list, the user's groups and, for a local server, its name and configuration text.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

#include "kelbytes.h"
#include "kelcsvstatep.h"
#include "kelkey.h"
#include "keldate.h"

namespace {

// ---- ABI tag ----

constexpr uint32_t Mix(uint32_t h, uint64_t v) {
    // Takes the eight bytes of v from the lowest up, by shifting rather than by reading memory, so
    // the same value mixes alike on either byte order. This is the 32-bit FNV-1a step: xor first,
    // then multiply, with unsigned wrap-around intended.
    for (int k = 0; k < 8; ++k) {
        h ^= static_cast<uint32_t>((v >> (8 * k)) & 0xFF);
        h *= 16777619u;
    }
    return h;
}

// Images hold whole structs as raw bytes, so they can be read back only by a build with the same
// layout. Pointer size, byte order, struct sizes and chosen offsets are hashed into one word that
// CsStateOpen compares. A changed size or offset, or a reordering of this list, gives another tag
// and makes earlier images unreadable.
constexpr uint32_t AbiTag() {
    const uint64_t facts[] = {
        sizeof(void*),
        std::endian::native == std::endian::little ? 1u : 2u,
        sizeof(_CommonServerInternalServer),
        sizeof(ZabServer),
        offsetof(ZabServer, con_info),
        offsetof(ZabServer, sec_id),
        offsetof(ZabServer, iconv_startup_hndl),
        sizeof(ZabConnectInfo),
        sizeof(ZabUser),
        offsetof(ZabUser, passwd),
        sizeof(ZabSecId),
        offsetof(ZabSecId, ids),
        sizeof(ZabSystem),
        sizeof(ZabDateInfo),
        sizeof(ZabGroup),
        sizeof(ZabFolder),
        offsetof(ZabFolder, flds),
        offsetof(ZabFolder, appl_grps),
        offsetof(ZabFolder, appl_flds),
        sizeof(_CommonServerInternalPrinter),
        sizeof(ZabPrinter),
        sizeof(CsvPrtOpt),
        offsetof(CsvPrtOpt, Reserved),
        sizeof(ZabPrinterOptions),
        offsetof(ZabPrinterOptions, buf),
    };
    uint32_t h = 2166136261u;
    for (uint64_t f : facts) h = Mix(h, f);
    return h;
}

// ---- MAC ----

std::string Binding(CsStateKind kind, const char* server, const char* user) {
    // Builds the kind as two bytes, then each name as a four-byte length and its text. The lengths
    // keep the split unambiguous: server "AB" with user "C" gives 2,AB,1,C, while "A" with "BC"
    // gives 1,A,2,BC. A null name counts as an empty one.
    std::string b;
    char w[4];
    kelbytes::StoreBE16(static_cast<uint16_t>(kind), w);
    b.append(w, 2);
    // Server names and user ids name the same thing in any case: the binding is folded.
    for (const char* t : {server, user}) {
        std::string v = t != nullptr ? t : "";
        // Folds ASCII letters only and ignores the locale, so saver and reader get the same bytes
        // whatever locale each runs in. Other bytes must match exactly.
        for (char& c : v)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        kelbytes::StoreBE32(static_cast<uint32_t>(v.size()), w);
        b.append(w, 4);
        b += v;
    }
    return b;
}

// The MAC runs over the framed bytes followed by the binding. The binding is not added to the
// image, so a reader has to supply the same kind, server and user to arrive at the same MAC.
bool Mac(CsStateKind kind, const char* server, const char* user, const char* framed, size_t len,
         uint8_t mac[CS_STATE_MAC_SIZE]) {
    std::string msg(framed, len);
    msg += Binding(kind, server, user);
    return KelKEY_Mac(CS_STATE_LABEL, msg.data(), msg.size(), mac) == KELKEY_OK;
}

// ---- The server image ----

template <class T>
void Flag(T*& p) {
    // Turns a pointer into 1 or null: the image still tells whether it was set, but carries no
    // address. The result must not be dereferenced or freed, so this belongs on copies only.
    p = p != nullptr ? reinterpret_cast<T*>(uintptr_t{1}) : nullptr;
}
template <class R, class... A>
void Flag(R (*&p)(A...)) {
    p = p != nullptr ? reinterpret_cast<R (*)(A...)>(uintptr_t{1}) : nullptr;
}

}  // namespace

// Changes z in place, so callers pass a copy and never a live session. The connection type decides
// whether the local or the network pointers are flagged; reading the wrong set would overwrite
// unrelated connection data.
void CsStateScrubServer(ZabServer& z) {
    ZabConnectInfo& c = z.con_info;
    if (c.type == ZAB_CONNECT_TYPE_LOCAL) {
        ZabConnectLocal& l = c.u.local;
        Flag(l.yb_name);
        Flag(l.pri_db);
        Flag(l.pri_sm);
        Flag(l.pri_sm2);
        Flag(l.yb_cfg);
        Flag(l.net.dll_name);
        Flag(l.net.pri_srvr);
        Flag(l.local_msg_hndlr);
    } else {
        ZabConnectNetwork& n = c.u.net;
        Flag(n.dll_name);
        Flag(n.pri_clnt);
        Flag(n.cancel_mutex);
    }
    Flag(z.msg_hndlr);
    Flag(z.system);
    Flag(z.sec_id);
    Flag(z.lib_srvr);
    Flag(z.cur_srvr);
    Flag(z.pri_cb);
    Flag(z.msg_func);
    Flag(z.pri_msg_cb);
    Flag(z.iconv_startup_hndl);
}

namespace {

// Clears every pointer member of a session record that the image does not rebuild.
void ClearSessionPointers(_CommonServerInternalServer& s) {
    s.UserServer.pUserData = nullptr;
    s.pCallbackApplGroup = s.pExitApplGroup = nullptr;
    s.pCallbackZabLargeObject = nullptr;
    s.pXlateHandle = nullptr;
    s.pCallbackBuffer = nullptr;
    s.pServerName = nullptr;
    s.pFolderFirst = s.pFolderLast = s.pFolderCallback = nullptr;
    s.pOpenFolderFirst = s.pOpenFolderLast = nullptr;
    s.pClientGroupFirst = s.pClientGroupLast = s.pClientGroupCurrent = nullptr;
    s.pDocFirst = s.pDocLast = s.pDocCallback = nullptr;
    s.pUserViewFirst = s.pUserViewLast = nullptr;
    s.pGroupFirst = s.pGroupLast = s.pCallbackGroup = nullptr;
    s.pUserFirst = s.pUserLast = s.pCallbackUser = nullptr;
    s.pStorageSetFirst = s.pStorageSetLast = nullptr;
    s.pStorageSetQueriedFirst = s.pStorageSetQueriedLast = nullptr;
    s.pApplGroupFirst = s.pApplGroupLast = s.pApplGroupCallback = nullptr;
    s.pApplCallback = nullptr;
    s.pPrinterFirst = s.pPrinterLast = s.pCallbackPrinter = nullptr;
    s.pPrtOptFirst = s.pPrtOptLast = nullptr;
    s.pSegmentFirst = s.pSegmentLast = nullptr;
    s.pHitLatestFirst = s.pHitLatestLast = nullptr;
    s.pCDROMLast = nullptr;
    s.pPrtFirst = s.pPrtLast = s.pPrtCur = nullptr;
    s.pFileCallback = nullptr;
    // Zeroes everything in UserInfo that lies before UserType, which relies on the pointers being
    // declared ahead of that member. PointUserInfo fills them again once the restore has
    // succeeded.
    memset(&s.UserInfo, 0, offsetof(CsvUserInfo, UserType));
    s.DocAttibuteValue.pValue = nullptr;
    s.pSearchFolderCallback = nullptr;
    s.pDataCallback = nullptr;
    s.pCsvStatusCallback = s.pCsvManifestCallback = nullptr;
    for (CsvMsgData& m : s.MsgSubs) m.pData = nullptr;
    s.pSavedSubs = nullptr;
    s.pPrev = s.pNext = nullptr;
}

// The bytes of a session record as the image holds them: no address and no password.
_CommonServerInternalServer* SessionCopy(const _CommonServerInternalServer& s) {
    // The caller owns the returned record and releases it with CsFreeServerRecord. Null means that
    // no record could be allocated.
    _CommonServerInternalServer* c = CsNewServerRecord();
    if (c == nullptr) return nullptr;
    // A plain byte copy, so until the flags below are set the copy shares its pointers with the
    // live session and nothing may be freed through it.
    memcpy(static_cast<void*>(c), static_cast<const void*>(&s), sizeof s);
    // Every list and callback word of the copy becomes a flag; the restore rebuilds what it needs.
    auto flag = [](auto& p) { Flag(p); };
    flag(c->UserServer.pUserData);
    flag(c->UserServer.Reserved);
    CsStateScrubServer(c->Server);
    memset(c->User.passwd, 0, sizeof c->User.passwd);
    flag(c->pCallbackApplGroup), flag(c->pExitApplGroup), flag(c->pCallbackZabLargeObject);
    flag(c->pXlateHandle), flag(c->pCallbackBuffer), flag(c->pServerName);
    flag(c->pFolderFirst), flag(c->pFolderLast), flag(c->pFolderCallback);
    flag(c->pOpenFolderFirst), flag(c->pOpenFolderLast);
    flag(c->pClientGroupFirst), flag(c->pClientGroupLast), flag(c->pClientGroupCurrent);
    flag(c->pDocFirst), flag(c->pDocLast), flag(c->pDocCallback);
    flag(c->pUserViewFirst), flag(c->pUserViewLast);
    flag(c->pGroupFirst), flag(c->pGroupLast), flag(c->pCallbackGroup);
    flag(c->pUserFirst), flag(c->pUserLast), flag(c->pCallbackUser);
    flag(c->pStorageSetFirst), flag(c->pStorageSetLast);
    flag(c->pStorageSetQueriedFirst), flag(c->pStorageSetQueriedLast);
    flag(c->pApplGroupFirst), flag(c->pApplGroupLast), flag(c->pApplGroupCallback), flag(c->pApplCallback);
    flag(c->pPrinterFirst), flag(c->pPrinterLast), flag(c->pCallbackPrinter);
    flag(c->pPrtOptFirst), flag(c->pPrtOptLast);
    flag(c->pSegmentFirst), flag(c->pSegmentLast);
    flag(c->pHitLatestFirst), flag(c->pHitLatestLast), flag(c->pCDROMLast);
    flag(c->pPrtFirst), flag(c->pPrtLast), flag(c->pPrtCur), flag(c->pFileCallback);
    CsvUserInfo& i = c->UserInfo;
    // The list holds the addresses of the pointer members, so that flagging changes the members
    // themselves and not temporary copies.
    for (char** p :
         {&i.pUserID, &i.pPassword, &i.pDesc, &i.pAccountInfo, &i.pName, &i.pCompany, &i.pTitle, &i.pDept,
          &i.pBuilding, &i.pRoom, &i.pAddressLine1, &i.pAddressLine2, &i.pAddressLine3, &i.pAddressLine4,
          &i.pTelephoneNumber, &i.pFaxNumber, &i.pFaxCoverPage, &i.pDefaultPrinter})
        flag(*p);
    flag(c->DocAttibuteValue.pValue);
    flag(c->pSearchFolderCallback), flag(c->pDataCallback), flag(c->pCsvStatusCallback);
    flag(c->pCsvManifestCallback);
    for (CsvMsgData& m : c->MsgSubs) flag(m.pData);
    flag(c->pSavedSubs), flag(c->pPrev), flag(c->pNext);
    return c;
}

// The user-detail pointers of a session point into its own user record, as the logon sets them.
void PointUserInfo(_CommonServerInternalServer& s) {
    // The addresses lie inside s itself, so this has to run on the record at its final place; a
    // byte copy of the record would still point into the old one. After a restore pPassword points
    // at an empty string, because the password field has been zeroed.
    ZabUser& u = s.User;
    CsvUserInfo& i = s.UserInfo;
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
}

// Takes the array by reference so that its size is deduced. Text that fills the array loses its
// last character: eight characters in a char[8] become seven and a NUL.
template <size_t N>
void Terminate(char (&a)[N]) {
    a[N - 1] = '\0';
}

// Frees what a restore built into a record that never joined the session list.
void DiscardRestored(_CommonServerInternalServer* s) {
    // Accepts a half-built record, since free ignores null. This holds only if every pointer
    // released here is either null or was allocated by the restore, so the flag values from the
    // image must be cleared beforehand.
    if (s == nullptr) return;
    if (s->Server.sec_id != nullptr) free(s->Server.sec_id->ids);
    free(s->Server.sec_id);
    free(s->Server.system);
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr;) {
        _CommonServerInternalClientGroup* next = g->pNext;
        free(g->pZabGroup);
        free(g);
        g = next;
    }
    // The name and configuration text exist only for a local connection. For a network one the
    // same members must not be read as pointers.
    if (s->Server.con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        free(s->Server.con_info.u.local.yb_name);
        free(s->Server.con_info.u.local.yb_cfg);
    }
    free(s->pSavedSubs);
    CsFreeServerRecord(s);
}

// Per-process bits of the connection word that a new process does not inherit.
constexpr ZabConnectFlags1 kProcessFlags1 =
    ZAB_FLAGS1_CANCELLED | ZAB_FLAGS1_DB_STARTED | ZAB_FLAGS1_SM_STARTED | ZAB_FLAGS1_MSGS_STARTED |
    ZAB_FLAGS1_DB_HELD | ZAB_FLAGS1_MSGS_HELD | ZAB_FLAGS1_SM_HELD | ZAB_FLAGS1_PASSWD_PASSTHRU |
    ZAB_FLAGS1_UNIFIED_LOGIN | ZAB_FLAGS1_CANCEL_DELIVERY;

}  // namespace

// ======== Frame ========

uint32_t CsStateAbiTag() {
    return AbiTag();
}

// Writes magic at 0, version at 4, kind at 6, ABI tag at 8 and total length at 12, all big-endian,
// then the body and last the MAC. A null pBuffer asks for the size only. The return value is the
// image size, or 0 when the image is too large, the buffer too short or the MAC fails.
CsvNum CsStateFinish(CsStateKind kind, const char* server, const char* user, const CsStateBody& body,
                     char* pBuffer, CsvNum BufSize) {
    // Summed in 64 bits so that a huge body is caught by the next test instead of wrapping. The
    // total must also fit the signed return type.
    const uint64_t total = uint64_t{CS_STATE_HEADER_SIZE} + body.bytes().size() + CS_STATE_MAC_SIZE;
    if (total > INT32_MAX) return 0;
    if (pBuffer == nullptr) return static_cast<CsvNum>(total);
    if (BufSize < 0 || static_cast<uint64_t>(BufSize) < total) return 0;
    kelbytes::StoreBE32(CS_STATE_MAGIC, pBuffer);
    kelbytes::StoreBE16(CS_STATE_VERSION, pBuffer + 4);
    kelbytes::StoreBE16(static_cast<uint16_t>(kind), pBuffer + 6);
    kelbytes::StoreBE32(AbiTag(), pBuffer + 8);
    kelbytes::StoreBE32(static_cast<uint32_t>(total), pBuffer + 12);
    memcpy(pBuffer + CS_STATE_HEADER_SIZE, body.bytes().data(), body.bytes().size());
    // The MAC covers header and body, so every header field, the total length included, has to be
    // stored before it is computed.
    const size_t framed = CS_STATE_HEADER_SIZE + body.bytes().size();
    uint8_t mac[CS_STATE_MAC_SIZE];
    if (!Mac(kind, server, user, pBuffer, framed, mac)) {
        // Without a MAC the image is useless, so the session data already written is wiped from
        // the caller's buffer.
        memset(pBuffer, 0, framed);
        return 0;
    }
    memcpy(pBuffer + framed, mac, sizeof mac);
    return static_cast<CsvNum>(total);
}

// On success *body points into pBuffer and nothing is copied, so the buffer must outlive any
// reader over it. On failure *body and *body_len are left as they were.
bool CsStateOpen(CsStateKind kind, const char* server, const char* user, const char* pBuffer, CsvNum Len,
                 const char** body, size_t* body_len) {
    // The signed comparison rejects negative lengths too, and the minimum keeps the subtractions
    // below from going under zero. An image with an empty body still passes.
    if (pBuffer == nullptr || Len < static_cast<CsvNum>(CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE))
        return false;
    // These cheap comparisons come before the MAC. The stored total must equal Len exactly, so an
    // image cut short or handed over with extra bytes fails here.
    if (kelbytes::LoadBE32(pBuffer) != CS_STATE_MAGIC ||
        kelbytes::LoadBE16(pBuffer + 4) != CS_STATE_VERSION ||
        kelbytes::LoadBE16(pBuffer + 6) != static_cast<uint16_t>(kind) ||
        kelbytes::LoadBE32(pBuffer + 8) != AbiTag() ||
        kelbytes::LoadBE32(pBuffer + 12) != static_cast<uint32_t>(Len))
        return false;
    const size_t framed = static_cast<size_t>(Len) - CS_STATE_MAC_SIZE;
    uint8_t mac[CS_STATE_MAC_SIZE];
    if (!Mac(kind, server, user, pBuffer, framed, mac) ||
        !KelKEY_Equal(mac, reinterpret_cast<const uint8_t*>(pBuffer + framed), CS_STATE_MAC_SIZE))
        return false;
    *body = pBuffer + CS_STATE_HEADER_SIZE;
    *body_len = framed - CS_STATE_HEADER_SIZE;
    return true;
}

// Returns the session only if its address is on the list now. The loop compares addresses and
// reads just the listed records, and a handle that is not registered gives null.
_CommonServerInternalServer* GetServer(CsvServer* pCsvServer) {
    _CommonServerInternalServer* want = CsServerOf(pCsvServer);
    if (want == nullptr) return nullptr;
    _CommonServerInternalServer* found = nullptr;
    // The mutex may not exist yet, in which case the list is walked without it. It covers the walk
    // only and is no longer held when the caller gets the pointer.
    if (pMutexServer != nullptr) ZabOS_WaitForMutex(pMutexServer);
    for (_CommonServerInternalServer* s = pSrvFirst; s != nullptr; s = s->pNext)
        if (s == want) {
            found = s;
            break;
        }
    if (pMutexServer != nullptr) ZabOS_ReleaseMutex(pMutexServer);
    return found;
}

// ======== Server image ========

CsvNum CsvSaveServer(CsvServer* pCsvServer, char* pBuffer, CsvNum BufSize) {
    // The write order below is the format: session record, security record, system record,
    // calendar, id length, group count, ids, groups, then the two local texts. CsvRestoreServer
    // reads in the same order, so a change here needs its counterpart there. The body is built in
    // full even for a size query with a null pBuffer.
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    if (s == nullptr) return 0;
    _CommonServerInternalServer* copy = SessionCopy(*s);
    if (copy == nullptr) return 0;
    CsStateBody b;
    b.Copy(*copy);
    CsFreeServerRecord(copy);
    // A session without a security or system record still writes a zeroed one, which keeps the
    // positions in the body fixed. After the restore such a session has both records, filled with
    // zeros.
    ZabSecId sec{};
    if (s->Server.sec_id != nullptr) sec = *s->Server.sec_id;
    // The real address has to be kept before Flag replaces it with 1, since the id text is
    // measured and written further down.
    const char* ids = sec.ids;
    Flag(sec.ids);
    b.Copy(sec);
    ZabSystem sys{};
    if (s->Server.system != nullptr) sys = *s->Server.system;
    b.Copy(sys);
    b.Copy(DateInfo);
    // The length counts the NUL: a list of five characters gives 6, and no list gives 0. The
    // restore thus tells an empty list, with length 1, from a missing one.
    const size_t ids_len = ids != nullptr ? strlen(ids) + 1 : 0;
    if (ids_len > INT32_MAX) return 0;
    b.Num(static_cast<CsvNum>(ids_len));
    // Nodes without a group record are left out of the count. The writing loop below uses the same
    // test; if the two differed, the restore would read the wrong number of records.
    CsvNum groups = 0;
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext)
        if (g->pZabGroup != nullptr) ++groups;
    b.Num(groups);
    b.Text(ids);
    for (_CommonServerInternalClientGroup* g = s->pClientGroupFirst; g != nullptr; g = g->pNext)
        if (g->pZabGroup != nullptr) b.Copy(*g->pZabGroup);
    if (s->Server.con_info.type == ZAB_CONNECT_TYPE_LOCAL) {
        const ZabConnectLocal& l = s->Server.con_info.u.local;
        // A null name or text is saved as an empty string, so both strings are present for the
        // restore to read and come back as non-null pointers.
        b.Text(l.yb_name != nullptr ? l.yb_name : "");
        b.Text(l.yb_cfg != nullptr ? l.yb_cfg : "");
    }
    // The image is bound to the session's own server name and user id, so the restore must be
    // called with these two, in any letter case.
    return CsStateFinish(CsStateKind::Server, s->Server.name, s->User.userid, b, pBuffer, BufSize);
}

// Opens the frame, rebuilds the record and its lists, and registers the new session as the last
// step. Returns null on any failure, after freeing what was built. The password is not in the
// image, so the restored session has an empty one.
CsvServer* CsvRestoreServer(char* pBuffer, CsvNum Len, const char* pServerName, const char* pUserID,
                            ZabIconvStartupHandle* pIconvStartup) {
    const char* body = nullptr;
    size_t body_len = 0;
    if (pServerName == nullptr || pUserID == nullptr ||
        !CsStateOpen(CsStateKind::Server, pServerName, pUserID, pBuffer, Len, &body, &body_len))
        return nullptr;
    CsStateReader r(body, body_len);
    _CommonServerInternalServer* s = CsNewServerRecord();
    if (s == nullptr) return nullptr;
    if (!r.Bytes(static_cast<void*>(s), sizeof *s)) {
        CsFreeServerRecord(s);
        return nullptr;
    }
    // Nothing of the copy's pointer words is used: every one is set or cleared here.
    ZabServer& z = s->Server;
    // The type comes from the image and is read once; it decides which connection members are
    // reset and whether two texts follow the groups.
    const bool local = z.con_info.type == ZAB_CONNECT_TYPE_LOCAL;
    // Must come before any path that ends in DiscardRestored, as that function would otherwise
    // walk and free the flag value 1 as if it were an address.
    ClearSessionPointers(*s);
    // Points back at the new record, as pri_cb does below.
    s->UserServer.Reserved = s;
    z.msg_hndlr = nullptr;
    z.system = nullptr;
    z.sec_id = nullptr;
    z.lib_srvr = z.cur_srvr = nullptr;
    z.pri_cb = s;
    z.msg_func = nullptr;
    z.pri_msg_cb = nullptr;
    // The caller's handle is used only when both the pointer and the handle behind it are
    // non-null; otherwise the process-wide one is taken.
    z.iconv_startup_hndl =
        pIconvStartup != nullptr && *pIconvStartup != nullptr ? *pIconvStartup : pIconvStartupHandle;
    z.cancel_mark = 0;
    // Drops only the bits that describe the saving process, such as started or held components and
    // a cancel. The other connection bits carry over from the image.
    z.con_info.flags1 &= ~kProcessFlags1;
    if (local) {
        ZabConnectLocal& l = z.con_info.u.local;
        l.yb_name = l.yb_cfg = nullptr;
        l.pri_db = nullptr;
        l.pri_sm = nullptr;
        l.pri_sm2 = nullptr;
        l.net.dll_name = nullptr;
        l.net.pri_srvr = nullptr;
        l.local_msg_hndlr = pLocalMessageFunction;
        l.cnt = 0;
    } else {
        ZabConnectNetwork& n = z.con_info.u.net;
        n.dll_name = nullptr;
        n.pri_clnt = nullptr;
        n.cancel_mutex = nullptr;
        n.active = 0;
    }
    s->CancellableOperationInProgress = FALSE;
    s->HitlistSortCancelled = FALSE;
    s->HitlistSortInProgress = FALSE;
    s->ExitOperationInProgress = FALSE;
    s->ExitOperationCancelled = FALSE;
    s->ExitLogonHandle = 0;
    memset(s->User.passwd, 0, sizeof s->User.passwd);
    Terminate(z.name);
    Terminate(z.instance_name);
    Terminate(s->ServerName);
    Terminate(s->User.userid);
    Terminate(s->PasswdVerifier);
    // Lists a restored session starts without.
    s->NumPrinters = s->NumPrtOpts = s->NumDocs = s->NumUserViews = s->NumStorageSets = 0;
    s->NumOpenFolders = s->NumSegments = s->NumUsers = s->NumApplGroups = s->NumAdmGroups = 0;
    s->PrintersRetrieved = s->PrtOptsRetrieved = FALSE;
    s->UsersRetrieved = s->ApplGroupsRetrieved = s->StorageSetsRetrieved = s->AdmGroupsRetrieved = FALSE;

    ZabSystem sys{};
    ZabDateInfo date{};
    CsvNum ids_len = 0, groups = 0;
    // Attached to the record at once, before anything is read into it, so that DiscardRestored
    // frees it on every later failure.
    auto* sec = static_cast<ZabSecId*>(calloc(1, sizeof(ZabSecId)));
    z.sec_id = sec;
    bool ok =
        sec != nullptr && r.Copy(sec) && r.Copy(&sys) && r.Copy(&date) && r.Num(&ids_len) && r.Num(&groups);
    // The record just read may hold the flag value 1 here. It is cleared even when a read failed,
    // because DiscardRestored frees ids.
    if (sec != nullptr) sec->ids = nullptr;
    z.system = ok ? static_cast<ZabSystem*>(malloc(sizeof(ZabSystem))) : nullptr;
    ok = ok && z.system != nullptr;
    if (ok) *z.system = sys;
    // The id list: exactly ids_len bytes whose last is its NUL.
    ok = ok && r.Count(ids_len, INT32_MAX, 1);
    if (ok && ids_len > 0) {
        sec->ids = static_cast<char*>(malloc(static_cast<size_t>(ids_len)));
        // The final byte must be the NUL, since a later save measures the list with strlen and has
        // to stop inside this block.
        ok = sec->ids != nullptr && r.Bytes(sec->ids, static_cast<size_t>(ids_len)) &&
             sec->ids[ids_len - 1] == '\0';
    }
    ok = ok && r.Count(groups, INT32_MAX, sizeof(ZabGroup));
    for (CsvNum k = 0; ok && k < groups; ++k) {
        auto* node = static_cast<_CommonServerInternalClientGroup*>(
            calloc(1, sizeof(_CommonServerInternalClientGroup)));
        auto* g = static_cast<ZabGroup*>(malloc(sizeof(ZabGroup)));
        // Until the node is linked, DiscardRestored cannot reach it or its group, so a failure
        // frees both here. Nodes linked in earlier rounds are freed by DiscardRestored.
        ok = node != nullptr && g != nullptr && r.Copy(g);
        if (!ok) {
            free(node);
            free(g);
            break;
        }
        Terminate(g->name);
        Terminate(g->desc);
        node->pZabGroup = g;
        // Appending at the tail keeps the groups in their saved order.
        node->pPrev = s->pClientGroupLast;
        if (s->pClientGroupLast != nullptr)
            s->pClientGroupLast->pNext = node;
        else
            s->pClientGroupFirst = node;
        s->pClientGroupLast = node;
    }
    // NumGroups is taken from what was really read. With no groups it becomes 0, while
    // GroupsRetrieved keeps the value saved in the image.
    if (ok && groups > 0) {
        s->NumGroups = groups;
        s->GroupsRetrieved = TRUE;
        s->pClientGroupCurrent = s->pClientGroupFirst;
    } else if (ok) {
        s->NumGroups = 0;
    }
    if (ok && local) {
        ZabConnectLocal& l = z.con_info.u.local;
        // Both strings belong to the record from here on. If only one could be read,
        // DiscardRestored frees it and ignores the null one.
        l.yb_name = r.Text();
        l.yb_cfg = r.Text();
        ok = l.yb_name != nullptr && l.yb_cfg != nullptr;
    }
    // The body must be used up exactly; leftover bytes mean that writer and reader disagree about
    // the format.
    ok = ok && r.Done();
    if (ok) {
        s->pSavedSubs = static_cast<char*>(calloc(1, CSV_SAVED_SUBS_SIZE));
        s->pServerName = CsServerNameEntry(z.name);
        ok = s->pSavedSubs != nullptr && s->pServerName != nullptr;
    }
    // Up to here neither DateInfo nor the session list has been touched, so a failed restore
    // leaves both as they were.
    if (!ok) {
        DiscardRestored(s);
        return nullptr;
    }
    PointUserInfo(*s);
    // The calendar words of the saving process; installed again only when they differ.
    if (memcmp(&date, &DateInfo, sizeof date) != 0) {
        // The global is assigned first because ZabDate_SetInfo gets its address, and the local
        // date ends with this call. DateInfo belongs to the whole process, so the change reaches
        // its other sessions too.
        DateInfo = date;
        ZabDate_SetInfo(&DateInfo);
    }
    // Joining the list comes last, so GetServer cannot find a session that is only partly built.
    CsAppendSession(s);
    return &s->UserServer;
}
