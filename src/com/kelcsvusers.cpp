// User administration: the administration user list of a logon and, per user, its groups, the
// application groups it may use, the folders it may open and its owner entries; the add, change
// and delete requests that keep them current, the user view with its user type and default
// printer, and the password expiry test. No row kept in these lists holds a password, except the
// stored value a refresh explicitly asked for; rights are the request layer's alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelcsreq.h"
#include "kelcsvgrpp.h"

namespace {

using User = _CommonServerInternalUser;
using UserGroup = _CommonServerInternalUserGroup;
using UserAg = _CommonServerInternalUserApplGroup;
using UserFolder = _CommonServerInternalUserFolder;
using Session = _CommonServerInternalServer;

// Shown as the default printer of a user whose printer is not in the logon's printer list; given
// back to an update it keeps the stored printer.
char UnknownPrinter[] = "**********";

// UserIdQueryCallback grows a user's owner-entry array by this many entries at a time: room for
// 100 at first, then 200, then 300.
constexpr CsvNum IdsStep = 100;

// Client user-type bit and the administrator bit of a row it stands for, in the order they are
// read and written.
struct UserTypeRow {
    // The two numberings agree up to 0x10 and then drift apart: type 0x20 is admin 0x40 and type
    // 0x40 is admin 0x80, so a value can't simply be copied across.
    CsvUserType type;
    ZabUsrAdmin admin;
};
// The closing pair of zeros matches nothing, since a test against 0x00 is false for any value;
// both loops may run over it.
constexpr UserTypeRow UserTypeMap[8] = {{0x01, 0x01}, {0x10, 0x10}, {0x02, 0x02}, {0x08, 0x08},
                                        {0x04, 0x04}, {0x20, 0x40}, {0x40, 0x80}, {0x00, 0x00}};

// The row functions receive their session as an untyped pointer. The cast is unchecked, so
// whatever registers these callbacks must hand over a Session.
Session* SessionOf(void* pri) {
    return static_cast<Session*>(pri);
}

// Wipes the password before the memory goes back to the heap. explicit_bzero is used because a
// plain memset just before a free may be optimised away.
void FreeUserRow(ZabUser* row) {
    if (row == nullptr) return;
    explicit_bzero(row->passwd, sizeof row->passwd);
    ZabCS_UserFree(row);
}

// A heap copy of row without its password value; null when memory runs out.
ZabUser* UserCopyWithoutPassword(const ZabUser* row) {
    auto* u = static_cast<ZabUser*>(malloc(sizeof(ZabUser)));
    if (u == nullptr) return nullptr;
    *u = *row;
    // The structure assignment has just copied the password too, so it is wiped here and only the
    // caller's row still holds it.
    explicit_bzero(u->passwd, sizeof u->passwd);
    return u;
}

// The entry owns its group row, because UserGroupQueryCallback keeps the row it was given; both
// are released together.
void FreeUserGroup(UserGroup* e) {
    ZabCS_GroupFree(e->pZabGroup);
    free(e);
}

// Q_Restrict is the entry's own strdup copy, or null when the row had no restriction, which free
// accepts.
void FreeUserAg(UserAg* e) {
    free(e->aCsvUserApplGroup.Q_Restrict);
    free(e);
}

void FreeUserFolder(UserFolder* e) {
    free(e);
}

// Appends a user record that takes row over (its password value wiped); false (row freed) when
// memory runs out.
bool CsAddUser(Session* s, ZabUser* row) {
    // Wiped before the allocation, so a listed row starts without a password whichever fetch or
    // add delivered it. Only a later refresh can put a stored value there.
    explicit_bzero(row->passwd, sizeof row->passwd);
    auto* u = static_cast<User*>(calloc(1, sizeof(User)));
    if (u == nullptr) {
        FreeUserRow(row);
        return false;
    }
    // The public view points back to the record that contains it; callers hold just the view.
    u->aCsvUser.Reserved = u;
    u->pZabUser = row;
    // CsvRetrieveUserInfo is given a user and no session, and reaches the printer list through
    // this pointer.
    u->pServer = s;
    CsListAppend(s->pUserFirst, s->pUserLast, u);
    s->NumUsers++;
    return true;
}

// Takes row over and frees the old one. Texts handed out earlier by CsvGetUserName,
// CsvGetAllUserNames or CsvRetrieveUserInfo point into the old row and are invalid afterwards. row
// must not be the row the user already holds.
void CsUpdateUser(User* u, ZabUser* row) {
    FreeUserRow(u->pZabUser);
    u->pZabUser = row;
}

void CsDeleteUser(Session* s, User* u) {
    // The exit runs first, while the user is still linked and its row and lists are intact, so it
    // can still read them.
    if (pUserDestructExit != nullptr) pUserDestructExit(&u->aCsvUser);
    CsListUnlink(s->pUserFirst, s->pUserLast, u);
    // The session may still name this user as the target of the row functions. Both references are
    // dropped before the memory is freed, or a later callback would write into a released record.
    if (s->pCallbackUser == u) s->pCallbackUser = nullptr;
    if (s->UserServer.pUserData == &u->aCsvUser) s->UserServer.pUserData = nullptr;
    FreeUserRow(u->pZabUser);
    // These four take the public view, which lives inside u, so they must run before u itself is
    // freed.
    CsvUserGroupFree(&u->aCsvUser);
    CsvUserApplGroupFree(&u->aCsvUser);
    CsvUserFolderFree(&u->aCsvUser);
    CsvIdsUserFree(&u->aCsvUser);
    free(u);
    s->NumUsers--;
}

// Translates bit by bit; bits without a table row are dropped. Type 0x21 matches 0x01 and 0x20 and
// gives admin 0x41.
ZabUsrAdmin AdminFromUserType(CsvUserType type) {
    ZabUsrAdmin admin = 0;
    for (const UserTypeRow& r : UserTypeMap)
        if ((type & r.type) != 0) admin = static_cast<ZabUsrAdmin>(admin | r.admin);
    return admin;
}

// Not an exact inverse of AdminFromUserType. Admin 0x41 gives type 0x21 again, but admin 0x05 is
// first cut to 0x04 and shows as type 0x04, without the 0x01 bit.
CsvUserType UserTypeFromAdmin(ZabUsrAdmin admin) {
    if ((admin & 0x04) != 0) admin = 0x04;  // a system administrator is that alone
    CsvUserType type = 0;
    for (const UserTypeRow& r : UserTypeMap)
        if ((admin & r.admin) != 0) type = static_cast<CsvUserType>(type | r.type);
    return type;
}

// Copies at most size - 1 characters and writes no terminator of its own when the text is longer,
// so the field must be zeroed beforehand. A 9-byte field keeps the first 8 characters of a longer
// text. A null text leaves the field as it was.
void CopyField(char* field, size_t size, const char* text) {
    if (text != nullptr) strncpy(field, text, size - 1);
}

// The texts of the caller's view and the row fields they fill.
struct InfoText {
    // A pointer to member on the view side and a byte offset on the row side let one table serve
    // both directions: BuildUserRow copies texts into the row, CsvRetrieveUserInfo points the view
    // at the row's fields.
    char* CsvUserInfo::*text;
    size_t off;
    size_t size;
};
// sizeof takes the size of the row's field, which must therefore be a character array; for a
// pointer it would give the pointer's size.
#define KEL_TEXT(member, field) \
    { &CsvUserInfo::member, offsetof(ZabUser, field), sizeof(ZabUser::field) }
// A text listed here is both sent and shown. The user id and password are left out because they
// are handled separately in both directions.
constexpr InfoText InfoTexts[] = {
    KEL_TEXT(pDesc, desc),
    KEL_TEXT(pAccountInfo, acct_info),
    KEL_TEXT(pName, name),
    KEL_TEXT(pCompany, company),
    KEL_TEXT(pTitle, title),
    KEL_TEXT(pAddressLine1, addr1),
    KEL_TEXT(pAddressLine2, addr2),
    KEL_TEXT(pAddressLine3, addr3),
    KEL_TEXT(pAddressLine4, addr4),
    KEL_TEXT(pDept, dept),
    KEL_TEXT(pBuilding, building),
    KEL_TEXT(pRoom, room),
    KEL_TEXT(pTelephoneNumber, phone),
    KEL_TEXT(pFaxNumber, fax),
    KEL_TEXT(pFaxCoverPage, cover_page),
};
#undef KEL_TEXT

// The row an add or update sends. current is the user's row for an update (null for an add);
// false without a user id.
bool BuildUserRow(Session* s, const CsvUserInfo* info, const ZabUser* current, ZabUser* row) {
    // Zeroing comes first since CopyField relies on it for its terminators. It also means that a
    // text the caller leaves null is sent empty, on an update as well, rather than keeping its
    // current value.
    memset(row, 0, sizeof *row);
    // Tested before the password is copied, so after a false return the row holds nothing that
    // needs wiping.
    if (info == nullptr || info->pUserID == nullptr) return false;
    CopyField(row->userid, sizeof row->userid, info->pUserID);
    row->uid = static_cast<ZabId>(info->uid);
    row->time_out = info->Time_Out;
    row->admin = AdminFromUserType(info->UserType);
    CopyField(row->passwd, sizeof row->passwd, info->pPassword);
    // The offsets in the table are relative to the start of the row, hence the view of the row as
    // plain bytes.
    for (const InfoText& t : InfoTexts)
        CopyField(reinterpret_cast<char*>(row) + t.off, t.size, info->*t.text);
    // A null name means no default printer, the same meaning CsvRetrieveUserInfo gives to pid 0.
    if (info->pDefaultPrinter == nullptr) {
        row->pid = 0;
    } else if (current != nullptr && strcmp(info->pDefaultPrinter, UnknownPrinter) == 0) {
        // The view showed the placeholder because the stored pid was not in the printer list. If
        // that pid is 7, sending the view back unchanged keeps 7 instead of clearing it. The text
        // is compared, not the pointer, so a copy of the placeholder works too.
        row->pid = current->pid;
    } else {
        // Names are matched exactly, including case, and the first match wins. Without a match pid
        // stays 0 from the memset.
        for (_CommonServerInternalPrinter* p = s->pPrinterFirst; p != nullptr; p = p->pNext) {
            if (p->pZabPrinter != nullptr && strcmp(p->pZabPrinter->name, info->pDefaultPrinter) == 0) {
                row->pid = p->pZabPrinter->pid;
                break;
            }
        }
    }
    return true;
}

// The message of a refused password: the code stays NO_PERMISSION.
void PasswordMessage(Session* s, CsvRtn* r, int passwd_rc, bool add_with_stored_value) {
    // Any other return code keeps the message CsConvertReturnCode chose; passwd_rc matters only
    // for a refusal.
    if (r->RC != CSV_RC_NO_PERMISSION) return;
    switch (passwd_rc) {
        case ZAB_PASSWD_OKAY:
            // The password itself passed its checks, yet the request was refused. That is reported
            // as a wrong old password, except for an add that sent a stored value, where no old
            // password is involved.
            r->Msg.ID = add_with_stored_value ? CSV_MSG_NO_MESSAGE : CSV_MSG_INCORRECT_OLD_PASSWORD;
            break;
        case ZAB_PASSWD_MIN_LEN:
            r->Msg.ID = CSV_MSG_PASSWORD_TOO_SHORT;
            if (s->Server.system != nullptr) {
                // The message refers to the live system setting and to the session's own
                // substitution array, not to copies. The result is therefore valid only as long as
                // the session and until MsgSubs is filled again.
                s->MsgSubs[0].pData = &s->Server.system->passwd_min_len;
                s->MsgSubs[0].Type = CSV_SHORT;
            } else {
                // Without system settings there is no minimum length to quote, so the substitution
                // is explicitly emptied rather than left with data from an earlier message.
                s->MsgSubs[0].pData = nullptr;
                s->MsgSubs[0].Type = CSV_CONSTANT;
            }
            r->Msg.pMsgData = s->MsgSubs;
            break;
        case ZAB_PASSWD_USEREXIT:
            r->Msg.ID = CSV_MSG_PASSWORD_EXIT_ERROR;
            break;
        default:
            break;
    }
}

// Holds the pass-through bit of flags1 for one request and clears it on every path.
class PassThrough {
  public:
    // The bit is set only when on is true, so one code path serves requests with and without a
    // stored value.
    PassThrough(Session* s, bool on) : s_(s) {
        if (on) s_->Server.con_info.flags1 |= ZAB_FLAGS1_PASSWD_PASSTHRU;
    }
    // Clears the bit without restoring an earlier state, so two holders must not overlap on one
    // session: the inner one would end the outer one's hold.
    ~PassThrough() { s_->Server.con_info.flags1 &= ~ZAB_FLAGS1_PASSWD_PASSTHRU; }
    // A copy's destructor would clear the bit while the original still needs it.
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

  private:
    Session* s_;
};

// ======== Row functions ========

int UserQueryCallback(void* pri, ZabUser* row) {
    // The result is ignored on purpose: CsAddUser has either taken the row or freed it, so the
    // request layer must be told it was kept in both cases, or it would release the row a second
    // time.
    CsAddUser(SessionOf(pri), row);
    return ZABCS_ROW_KEPT;
}

// The user being refreshed is the one the handle's pUserData names; a refresh that asked for the
// stored value keeps it (see CsvGetLatestUserInfo).
int OneUserQueryCallback(void* pri, ZabUser* row) {
    Session* s = SessionOf(pri);
    User* u = CsUserOf(static_cast<CsvUser*>(s->UserServer.pUserData));
    // A row is accepted only if its uid matches the user being refreshed, so one user's data never
    // replaces another's.
    if (u == nullptr || u->pZabUser == nullptr || row->uid != u->pZabUser->uid) {
        // The row goes back to the request layer, so its password is wiped before it leaves here.
        explicit_bzero(row->passwd, sizeof row->passwd);
        return ZABCS_ROW_RELEASE;
    }
    // The pass-through bit is still set at this point only if CsvGetLatestUserInfo asked for the
    // stored value, because its PassThrough object lives for the duration of the query.
    if ((s->Server.con_info.flags1 & ZAB_FLAGS1_PASSWD_PASSTHRU) == 0)
        explicit_bzero(row->passwd, sizeof row->passwd);
    CsUpdateUser(u, row);
    return ZABCS_ROW_KEPT;
}

// Files a group row under the user that CsvUserGroupQuery put in pCallbackUser. The row is kept
// only once an entry exists to own it; without a user or memory it is released.
int UserGroupQueryCallback(void* pri, ZabGroup* row) {
    User* u = SessionOf(pri)->pCallbackUser;
    auto* e = u != nullptr ? static_cast<UserGroup*>(calloc(1, sizeof(UserGroup))) : nullptr;
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    e->pZabGroup = row;
    e->aCsvUserGroup.Reserved = e;
    snprintf(e->aCsvUserGroup.Name, sizeof e->aCsvUserGroup.Name, "%s", row->name);
    CsListAppend(u->pUserGroupFirst, u->pUserGroupLast, e);
    return ZABCS_ROW_KEPT;
}

// Copies the name, permissions and restriction out of the row and lets the request layer release
// it, unlike the group list, which keeps its rows. Rows with an id of zero or less are skipped.
int UserApplGroupQueryCallback(void* pri, ZabApplGroup* row) {
    User* u = SessionOf(pri)->pCallbackUser;
    if (u == nullptr || row->id_info.id <= 0) return ZABCS_ROW_RELEASE;
    auto* e = static_cast<UserAg*>(calloc(1, sizeof(UserAg)));
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    CsvUserApplGroup& a = e->aCsvUserApplGroup;
    snprintf(a.Name, sizeof a.Name, "%s", row->name);
    a.IdPerms = row->id_info.id_perms;
    a.DocPerms = row->id_info.doc_perms;
    a.AnnPerms = row->id_info.annot_perms;
    // The entry is not linked yet, so a failed copy needs only the entry itself freed. Dropping it
    // avoids listing an application group as if it had no restriction.
    if (row->id_info.q_restrict != nullptr && (a.Q_Restrict = strdup(row->id_info.q_restrict)) == nullptr) {
        free(e);
        return ZABCS_ROW_RELEASE;
    }
    a.Reserved = e;
    CsListAppend(u->pUserApplGroupFirst, u->pUserApplGroupLast, e);
    return ZABCS_ROW_RELEASE;
}

// Works like the application group callback: values are copied, the row is released, and ids of
// zero or less are left out.
int UserFolderQueryCallback(void* pri, ZabFolder* row) {
    User* u = SessionOf(pri)->pCallbackUser;
    if (u == nullptr || row->id_info.id <= 0) return ZABCS_ROW_RELEASE;
    auto* e = static_cast<UserFolder*>(calloc(1, sizeof(UserFolder)));
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    CsvUserFolder& f = e->aCsvUserFolder;
    snprintf(f.Name, sizeof f.Name, "%s", row->name);
    f.IdPerms = row->id_info.id_perms;
    f.Hits = row->id_info.hits;
    f.Reserved = e;
    CsListAppend(u->pUserFolderFirst, u->pUserFolderLast, e);
    return ZABCS_ROW_RELEASE;
}

int UserIdQueryCallback(void* pri, ZabUsrGrpId* row) {
    User* u = SessionOf(pri)->pCallbackUser;
    if (u == nullptr) return ZABCS_ROW_RELEASE;
    // With 100 entries in an array of 100, the next row first enlarges it to 200 and is then
    // stored at index 100.
    if (u->pIds == nullptr || u->NumIds >= u->Num_Alloc) {
        const CsvNum room = u->pIds == nullptr ? IdsStep : u->Num_Alloc + IdsStep;
        auto* grown =
            static_cast<ZabUsrGrpId*>(realloc(u->pIds, sizeof(ZabUsrGrpId) * static_cast<size_t>(room)));
        // A failed realloc leaves the old block valid, so pIds is untouched and the entries
        // already collected stay readable.
        if (grown == nullptr) return ZABCS_ROW_RELEASE;
        u->pIds = grown;
        u->Num_Alloc = room;
    }
    u->pIds[u->NumIds++] = *row;
    return ZABCS_ROW_RELEASE;
}

// Runs a fetch of the administration list; on failure the users it appended are released again.
template <class Request>
CsvRtn FetchUsers(Session* s, Request request) {
    // Rows are only ever appended, so the last user before the fetch marks the boundary. With
    // three users held and two more fetched before an error, the fifth and fourth are deleted. For
    // an empty list the mark is null and the whole list goes.
    User* mark = s->pUserLast;
    CsvRtn r = CsConvertReturnCode(s, request(), ACTIVITY_USER_QUERY);
    // Goes through CsDeleteUser, so the destruct exit also runs for users that are rolled back.
    if (r.RC != CSV_RC_OKAY) {
        while (s->pUserLast != mark && s->pUserLast != nullptr) CsDeleteUser(s, s->pUserLast);
    }
    return r;
}

// An owner-entry request: the user's row and the owner's (a user's when given, else a group's),
// each sent without a password value.
template <class Request>
CsvRtn OwnerRequest(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                    CsvGroup* pCsvOwnerGroup, ACTIVITY activity, Request request) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr || u->pZabUser == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    User* owner = CsUserOf(pCsvOwnerUser);
    _CommonServerInternalGroup* group = CsGroupOf(pCsvOwnerGroup);
    // Works on a copy, so the wipe does not destroy a stored value that a refresh left in the
    // listed row.
    ZabUser user_row = *u->pZabUser;
    explicit_bzero(user_row.passwd, sizeof user_row.passwd);
    ZabUser owner_row{};
    ZabUser* owner_user = nullptr;
    ZabGroup* owner_group = nullptr;
    // A user owner takes precedence when both are given. With neither, both owner pointers reach
    // the request as null.
    if (owner != nullptr && owner->pZabUser != nullptr) {
        owner_row = *owner->pZabUser;
        explicit_bzero(owner_row.passwd, sizeof owner_row.passwd);
        owner_user = &owner_row;
    } else if (group != nullptr) {
        // The group's listed row is passed directly, not copied, so the request works on the row
        // that the list holds.
        owner_group = group->pZabGroup;
    }
    return CsConvertReturnCode(s, request(&s->Server, &user_row, owner_user, owner_group), activity);
}

}  // namespace

// ======== The administration user list ========

CsvRtn CsvRetrieveUsers(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    // A list that is already complete is reported as success without asking the server again;
    // CsvDestroyUsersList resets the flag.
    if (s->UsersRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_USER_QUERY);
    CsvRtn r =
        FetchUsers(s, [&] { return ZabCS_UserQuery(&s->Server, nullptr, nullptr, 0, 0, UserQueryCallback); });
    // Set only on success, so a failed fetch can be repeated.
    if (r.RC == CSV_RC_OKAY) s->UsersRetrieved = TRUE;
    return r;
}

CsvRtn CsvRetrieveOneUser(CsvServer* pCsvServer, char* Userid) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    if (Userid == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Leaves room for a name whose characters each take two bytes, plus enclosing quotes and the
    // terminator.
    char filter[2 * sizeof(ZabUser::userid) + 3];
    // A name longer than the row's field is refused rather than cut, because a shortened name
    // could select a different user.
    if (!CsQuotedName(Userid, sizeof(ZabUser::userid) - 1, filter, sizeof filter))
        return CsAdmRefused(s, CSV_MSG_TOO_MANY_VALUE_CHARS);
    return FetchUsers(s,
                      [&] { return ZabCS_UserQuery(&s->Server, filter, nullptr, 0, 0, UserQueryCallback); });
}

CsvRtn CsvGetLatestUserInfo(CsvServer* pCsvServer, CsvUser* pCsvUser, int get_passwd) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr || u->pZabUser == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    char uid[24];
    // 24 bytes hold any 64-bit number: up to 19 digits, a sign and the terminator.
    snprintf(uid, sizeof uid, "%ld", static_cast<long>(u->pZabUser->uid));
    // Must be set before the query, since OneUserQueryCallback finds the user to refresh through
    // it. If no matching row arrives, the user keeps its present row.
    pCsvServer->pUserData = pCsvUser;
    ZabCS zrc;
    {
        // The inner scope ends the hold right after the query, before the result is converted. A
        // refresh without get_passwd also drops a stored value kept by an earlier one, as the
        // whole row is replaced.
        PassThrough pt(s, get_passwd != 0);
        zrc = ZabCS_UserQuery(&s->Server, uid, nullptr, 0, 0, OneUserQueryCallback);
    }
    return CsConvertReturnCode(s, zrc, ACTIVITY_USER_QUERY);
}

CsvRtn CsvGetFirstAvailUserUID(CsvServer* pCsvServer, CsvId* id) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    ZabId next = 0;
    CsvRtn r = CsConvertReturnCode(s, ZabCS_UserGetId(&s->Server, &next), ACTIVITY_USER_QUERY);
    // On failure the caller gets 0 rather than an unset value; a null id is allowed.
    if (id != nullptr) *id = r.RC == CSV_RC_OKAY ? next : 0;
    return r;
}

CsvRtn CsvUserAdd(CsvServer* pCsvServer, CsvUserInfo* pCsvUserInfo, int get_passwd) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    ZabUser row;
    if (!BuildUserRow(s, pCsvUserInfo, nullptr, &row)) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    int passwd_rc = ZAB_PASSWD_OKAY;
    ZabCS zrc;
    {
        // Held only around the add itself, so later requests on this session don't inherit the
        // bit.
        PassThrough pt(s, get_passwd != 0);
        zrc = ZabCS_UserAdd(&s->Server, &row, &passwd_rc);
    }
    // The password has served its purpose once the request returns, so it is wiped before the
    // steps that follow.
    explicit_bzero(row.passwd, sizeof row.passwd);
    CsvRtn r = CsConvertReturnCode(s, zrc, ACTIVITY_USER_ADD);
    PasswordMessage(s, &r, passwd_rc, get_passwd != 0);
    if (r.RC == CSV_RC_OKAY) {
        ZabUser* copy = UserCopyWithoutPassword(&row);
        // CsAddUser frees the copy itself when it fails, so nothing is left to release here. The
        // memory error then concerns the list alone: the add request has already succeeded.
        if (copy == nullptr || !CsAddUser(s, copy))
            r = CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_USER_ADD);
    }
    explicit_bzero(&row, sizeof row);
    return r;
}

CsvRtn CsvUserUpdate(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUserInfo* pCsvUserInfo, char* pPassword,
                     int update_passwd) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    ZabUser row;
    // The view may be the user's own, from CsvRetrieveUserInfo, with texts pointing into the
    // current row. Building a separate row copies them before CsUpdateUser frees that row.
    if (u == nullptr || u->pZabUser == nullptr || !BuildUserRow(s, pCsvUserInfo, u->pZabUser, &row))
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    int passwd_rc = ZAB_PASSWD_OKAY;
    const ZabCS zrc =
        ZabCS_UserUpdate(&s->Server, &row, update_passwd != 0 ? pPassword : nullptr, &passwd_rc);
    explicit_bzero(row.passwd, sizeof row.passwd);
    CsvRtn r = CsConvertReturnCode(s, zrc, ACTIVITY_USER_UPDATE);
    PasswordMessage(s, &r, passwd_rc, false);
    // The listed row is replaced only after the request succeeded, so a refused update leaves the
    // list unchanged. Views taken earlier must then be fetched again.
    if (r.RC == CSV_RC_OKAY) {
        ZabUser* copy = UserCopyWithoutPassword(&row);
        if (copy != nullptr)
            CsUpdateUser(u, copy);
        else
            r = CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_USER_UPDATE);
    }
    explicit_bzero(&row, sizeof row);
    return r;
}

CsvRtn CsvUserDelete(CsvServer* pCsvServer, CsvUser* pCsvUser) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr || u->pZabUser == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    ZabUser row = *u->pZabUser;
    explicit_bzero(row.passwd, sizeof row.passwd);
    CsvRtn r = CsConvertReturnCode(s, ZabCS_UserDelete(&s->Server, &row), ACTIVITY_USER_DELETE);
    // Only a successful request removes the record, and pCsvUser is invalid from then on. The
    // request used a copy of the row, so nothing it was given depends on the record.
    if (r.RC == CSV_RC_OKAY) CsDeleteUser(s, u);
    return r;
}

// ======== The lists of one user ========

CsvRtn CsvUserGroupQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Set before the fetch, because the row function has no other way to know the user. Rows are
    // filed under this user whatever uid_string selects, so the two must belong together.
    s->pCallbackUser = u;
    return CsFetchListOnce(
        s, u->UserGroupsRetrieved, u->pUserGroupFirst, u->pUserGroupLast, FreeUserGroup, ACTIVITY_GROUP_QUERY,
        [&] { return ZabCS_GroupQuery(&s->Server, uid_string, nullptr, 0, 0, UserGroupQueryCallback); });
}

CsvRtn CsvUserApplGroupQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // Names the target for UserApplGroupQueryCallback and has to precede the fetch.
    s->pCallbackUser = u;
    return CsFetchListOnce(s, u->UserApplGroupsRetrieved, u->pUserApplGroupFirst, u->pUserApplGroupLast,
                           FreeUserAg, ACTIVITY_APPLGROUP_QUERY, [&] {
                               return ZabCS_ApplGroupQuery(&s->Server, 0, uid_string, nullptr, 0,
                                                           UserApplGroupQueryCallback);
                           });
}

CsvRtn CsvUserFolderQuery(CsvServer* pCsvServer, CsvUser* pCsvUser, char* uid_string) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    s->pCallbackUser = u;
    return CsFetchListOnce(s, u->UserFoldersRetrieved, u->pUserFolderFirst, u->pUserFolderLast,
                           FreeUserFolder, ACTIVITY_FOLDER_ACCESS, [&] {
                               return ZabCS_FolderQuery(&s->Server, uid_string, nullptr, nullptr, 3, nullptr,
                                                        UserFolderQueryCallback);
                           });
}

// ======== Owner entries ========

CsvRtn CsvRetrieveIdsUser(CsvServer* pCsvServer, CsvUser* pCsvUser) {
    Session* s = CsServerOf(pCsvServer);
    User* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (u == nullptr || u->pZabUser == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    s->pCallbackUser = u;
    // Rows are appended after those already held; a caller that wants a fresh list calls
    // CsvIdsUserFree first. On failure the count returns to this value, while the enlarged array
    // stays allocated for later use.
    const CsvNum before = u->NumIds;
    CsvRtn r = CsConvertReturnCode(
        s, ZabCS_UserGroupIdQuery(&s->Server, u->pZabUser->uid, UserIdQueryCallback), ACTIVITY_USER_QUERY);
    if (r.RC != CSV_RC_OKAY) u->NumIds = before;  // a retry does not hold a row twice
    return r;
}

// Sends the change only; the entries held in pIds are not altered. The same goes for the update
// and delete below, so CsvGetIdUser shows the earlier state until the entries are retrieved again.
CsvRtn CsvIdUserAdd(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                    CsvGroup* pCsvOwnerGroup, CsvUsrGrpIdPerms perms) {
    return OwnerRequest(pCsvServer, pCsvUser, pCsvOwnerUser, pCsvOwnerGroup, ACTIVITY_USER_ADD,
                        [&](ZabServer* srvr, ZabUser* user, ZabUser* ou, ZabGroup* og) {
                            return ZabCS_UserGroupIdAdd(srvr, user, ou, og, perms);
                        });
}

CsvRtn CsvIdUserUpdate(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                       CsvGroup* pCsvOwnerGroup, CsvUsrGrpIdPerms perms) {
    return OwnerRequest(pCsvServer, pCsvUser, pCsvOwnerUser, pCsvOwnerGroup, ACTIVITY_USER_UPDATE,
                        [&](ZabServer* srvr, ZabUser* user, ZabUser* ou, ZabGroup* og) {
                            return ZabCS_UserGroupIdUpdate(srvr, user, ou, og, perms);
                        });
}

CsvRtn CsvIdUserDelete(CsvServer* pCsvServer, CsvUser* pCsvUser, CsvUser* pCsvOwnerUser,
                       CsvGroup* pCsvOwnerGroup) {
    return OwnerRequest(pCsvServer, pCsvUser, pCsvOwnerUser, pCsvOwnerGroup, ACTIVITY_USER_DELETE,
                        [&](ZabServer* srvr, ZabUser* user, ZabUser* ou, ZabGroup* og) {
                            return ZabCS_UserGroupIdDelete(srvr, user, ou, og);
                        });
}

CsvNum CsvGetNumIdsUser(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr ? u->NumIds : 0;
}

// Returns a copy, so it stays valid after the array grows or is freed. With three entries, indexes
// 0 to 2 are valid, and 3 or -1 gives an entry of zeros.
CsvUsrGrpId CsvGetIdUser(CsvUser* pCsvUser, CsvNum idx) {
    CsvUsrGrpId id{};
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr || u->pIds == nullptr || idx < 0 || idx >= u->NumIds) return id;
    id.id = u->pIds[idx].id;
    id.owner_id = u->pIds[idx].owner_id;
    id.perms = u->pIds[idx].perms;
    return id;
}

void CsvIdsUserFree(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr) return;
    free(u->pIds);
    // With pIds null and both counts zero, the next owner row starts a new array of IdsStep
    // entries.
    u->pIds = nullptr;
    u->NumIds = 0;
    u->Num_Alloc = 0;
}

// Compares the last password change with the earliest moment the date text can mean. If that is
// 1000, a change at 1000 counts as expired and one at 1001 does not. FALSE also covers a missing
// user and a date that can't be parsed.
CsvBool CsvUserExpired(CsvUser* pCsvUser, char* date_string, char* fmt_string) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr || u->pZabUser == nullptr || date_string == nullptr) return FALSE;
    ZabDateType earliest = 0, latest = 0;
    if (ZabDate_StringToDate(date_string, fmt_string, 'Z', &earliest, &latest) != 0) return FALSE;
    return u->pZabUser->last_pw_chng <= earliest ? TRUE : FALSE;
}

// ======== Walks and views ========

CsvNum CsvGetNumUsers(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr ? s->NumUsers : 0;
}

CsvUser* CsvGetFirstUser(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumUsers > 0 && s->pUserFirst != nullptr ? &s->pUserFirst->aCsvUser : nullptr;
}

CsvUser* CsvGetLastUser(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumUsers > 0 && s->pUserLast != nullptr ? &s->pUserLast->aCsvUser : nullptr;
}

CsvUser* CsvGetNextUser(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pNext != nullptr ? &u->pNext->aCsvUser : nullptr;
}

// The caller's array needs room for the complete list. As this call may itself fetch users, run
// CsvRetrieveUsers first and size the array by CsvGetNumUsers.
void CsvGetAllUserNames(CsvServer* pCsvServer, CsvUserName* pCsvUserNames) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr || pCsvUserNames == nullptr) return;
    (void)CsvRetrieveUsers(pCsvServer);
    int i = 0;
    for (User* u = s->pUserFirst; u != nullptr; u = u->pNext, ++i) {
        // The names point into the listed rows and last only until that user is updated, refreshed
        // or deleted.
        pCsvUserNames[i].pName = u->pZabUser->userid;
        pCsvUserNames[i].pDesc = u->pZabUser->desc;
    }
}

char* CsvGetUserName(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pZabUser != nullptr ? u->pZabUser->userid : nullptr;
}

// 0 stands for a missing user or row, so a caller can't tell that from a stored uid of 0.
long CsvGetUserUID(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pZabUser != nullptr ? u->pZabUser->uid : 0;
}

CsvUserInfo* CsvRetrieveUserInfo(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr || u->pZabUser == nullptr) return nullptr;
    ZabUser* row = u->pZabUser;
    // The view is part of the user record: the caller must not free it, and the next call for the
    // same user overwrites it.
    CsvUserInfo& info = u->UserInfo;
    info.pUserID = row->userid;
    // Points to an empty text unless a refresh kept the stored value in this row.
    info.pPassword = row->passwd;
    for (const InfoText& t : InfoTexts) info.*t.text = reinterpret_cast<char*>(row) + t.off;
    info.uid = static_cast<uint32_t>(row->uid);
    info.Time_Out = row->time_out;
    info.UserType = UserTypeFromAdmin(row->admin);
    info.pDefaultPrinter = nullptr;
    if (row->pid != 0) {
        // The placeholder is the starting value and gives way only when the logon's printer list
        // contains the pid. Sent back to CsvUserUpdate, it preserves that pid.
        info.pDefaultPrinter = UnknownPrinter;
        for (_CommonServerInternalPrinter* p = u->pServer->pPrinterFirst; p != nullptr; p = p->pNext) {
            if (p->pZabPrinter != nullptr && p->pZabPrinter->pid == row->pid) {
                info.pDefaultPrinter = p->pZabPrinter->name;
                break;
            }
        }
    }
    return &info;
}

CsvUserGroup* CsvGetFirstUserGroup(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pUserGroupFirst != nullptr ? &u->pUserGroupFirst->aCsvUserGroup : nullptr;
}

// Goes from the view through Reserved to its entry and on to the next one; null marks the end. The
// application group and folder walks work the same way.
CsvUserGroup* CsvGetNextUserGroup(CsvUserGroup* pCsvUserGroup) {
    auto* e = pCsvUserGroup != nullptr ? static_cast<UserGroup*>(pCsvUserGroup->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvUserGroup : nullptr;
}

CsvUserApplGroup* CsvGetFirstUserApplGroup(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pUserApplGroupFirst != nullptr ? &u->pUserApplGroupFirst->aCsvUserApplGroup
                                                             : nullptr;
}

CsvUserApplGroup* CsvGetNextUserApplGroup(CsvUserApplGroup* pCsvUserApplGroup) {
    auto* e = pCsvUserApplGroup != nullptr ? static_cast<UserAg*>(pCsvUserApplGroup->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvUserApplGroup : nullptr;
}

CsvUserApplGroup* CsvGetLastUserApplGroup(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pUserApplGroupLast != nullptr ? &u->pUserApplGroupLast->aCsvUserApplGroup
                                                            : nullptr;
}

CsvUserFolder* CsvGetFirstUserFolder(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pUserFolderFirst != nullptr ? &u->pUserFolderFirst->aCsvUserFolder : nullptr;
}

CsvUserFolder* CsvGetNextUserFolder(CsvUserFolder* pCsvUserFolder) {
    auto* e = pCsvUserFolder != nullptr ? static_cast<UserFolder*>(pCsvUserFolder->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvUserFolder : nullptr;
}

CsvUserFolder* CsvGetLastUserFolder(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    return u != nullptr && u->pUserFolderLast != nullptr ? &u->pUserFolderLast->aCsvUserFolder : nullptr;
}

// ======== Releasing ========

void CsvUserGroupFree(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr) return;
    CsListTruncate(u->pUserGroupFirst, u->pUserGroupLast, static_cast<UserGroup*>(nullptr), FreeUserGroup);
    // The flag is cleared together with the list, otherwise an emptied list would still count as
    // retrieved.
    u->UserGroupsRetrieved = FALSE;
}

void CsvUserApplGroupFree(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr) return;
    CsListTruncate(u->pUserApplGroupFirst, u->pUserApplGroupLast, static_cast<UserAg*>(nullptr), FreeUserAg);
    u->UserApplGroupsRetrieved = FALSE;
}

void CsvUserFolderFree(CsvUser* pCsvUser) {
    User* u = CsUserOf(pCsvUser);
    if (u == nullptr) return;
    CsListTruncate(u->pUserFolderFirst, u->pUserFolderLast, static_cast<UserFolder*>(nullptr),
                   FreeUserFolder);
    u->UserFoldersRetrieved = FALSE;
}

// Deletes from the tail; CsDeleteUser unlinks each user, which moves pUserLast until the list is
// empty. All users and views obtained earlier become invalid.
void CsvDestroyUsersList(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    while (s->pUserLast != nullptr) CsDeleteUser(s, s->pUserLast);
    s->NumUsers = 0;
    // Lets the next CsvRetrieveUsers ask the server again instead of reporting the empty list as
    // complete.
    s->UsersRetrieved = FALSE;
    s->pCallbackUser = nullptr;
}
