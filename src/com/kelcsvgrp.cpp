// Group administration: the administration group list of a logon and, per group, its members, the
// application groups it may use and the folders it may open, each fetched once and then walked
// locally; the add, change and delete requests that keep those lists current. Rights are the
// request layer's alone: nothing here grants or refuses on its own judgement.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelcsreq.h"
#include "kelcsvgrpp.h"

namespace {

using Group = _CommonServerInternalGroup;
using Member = _CommonServerInternalGroupUser;
using GroupAg = _CommonServerInternalGroupApplGroup;
using GroupFolder = _CommonServerInternalGroupFolder;
using Session = _CommonServerInternalServer;

// The cast has no check behind it, so the pri value a query passes to its row functions must be
// the session record itself.
Session* SessionOf(void* pri) {
    return static_cast<Session*>(pri);
}

// A copy of a user row without its password value: rows kept in member lists never hold one.
ZabUser* UserCopyWithoutPassword(const ZabUser* from) {
    // The copy belongs to the caller, who either returns it with ZabCS_UserFree or hands it to a
    // member record that does so later. Null means no memory, and both callers report that before
    // any request is sent.
    auto* u = static_cast<ZabUser*>(malloc(sizeof(ZabUser)));
    if (u == nullptr) return nullptr;
    *u = *from;
    // The struct assignment has just copied the password too, so the wipe must follow before the
    // copy goes anywhere. explicit_bzero clears the whole field, bytes behind the terminator
    // included, and is a clear the compiler may not drop.
    explicit_bzero(u->passwd, sizeof u->passwd);
    return u;
}

ZabGroup* GroupCopy(const ZabGroup* from) {
    // A flat copy on the heap, needed because the add and update calls build their row on the
    // stack while a group record must own a block it can release later. Null when memory runs out.
    auto* g = static_cast<ZabGroup*>(malloc(sizeof(ZabGroup)));
    if (g != nullptr) *g = *from;
    return g;
}

// Expects a member that is already out of its list, as both CsListTruncate and CsvGroupUserDelete
// arrange. The row goes first because the record holds the only pointer to it here.
void FreeMember(Member* m) {
    ZabCS_UserFree(m->pZabUser);
    free(m);
}

// Q_Restrict is the entry's own strdup copy or null, and free accepts both. The other values sit
// inside the record and go with it.
void FreeGroupAg(GroupAg* e) {
    free(e->aCsvGroupApplGroup.Q_Restrict);
    free(e);
}

// The view's name and numbers are stored in the record, so there is no second block to release.
// The function gives the list templates the same kind of release step as the other two lists have.
void FreeGroupFolder(GroupFolder* e) {
    free(e);
}

// Appends a group record that takes row over; false (row freed) when memory runs out.
bool CsAddGroup(Session* s, ZabGroup* row) {
    // The zeroed record starts with null list ends and cleared retrieved flags, so a new group has
    // three empty lists that count as not fetched yet.
    auto* g = static_cast<Group*>(calloc(1, sizeof(Group)));
    if (g == nullptr) {
        // The row is freed on this path too, so the caller has given it up whatever the result and
        // must not release it again.
        ZabCS_GroupFree(row);
        return false;
    }
    // Callers hold a pointer to the embedded view, not to the record. This back pointer must
    // therefore be set before the view is handed out.
    g->aCsvGroup.Reserved = g;
    g->pZabGroup = row;
    g->pServer = s;
    CsListAppend(s->pGroupFirst, s->pGroupLast, g);
    // The count has to move with the list, because CsvGetFirstGroup and CsvGetLastGroup test it
    // before they look at the list ends.
    s->NumAdmGroups++;
    return true;
}

// Replaces the group's row by row (taken over).
void CsUpdateGroup(Group* g, ZabGroup* row) {
    // The old row is freed here, so name and description pointers obtained earlier from
    // CsvGetGroupName, CsvGetAllGroupNames or CsvRetrieveGroupInfo end with it. The new row must
    // be a different block from the one held.
    ZabCS_GroupFree(g->pZabGroup);
    g->pZabGroup = row;
}

// Releases one group record: destruct exit, unlink, row, lists, record.
void CsDeleteGroup(Session* s, Group* g) {
    // The exit runs first, while the group is still linked and its row and lists are intact, so it
    // can still read them through the view. It also runs for groups that a failed fetch takes
    // back.
    if (pGroupDestructExit != nullptr) pGroupDestructExit(&g->aCsvGroup);
    CsListUnlink(s->pGroupFirst, s->pGroupLast, g);
    // The session may still name this group as the target of the list callbacks or as the one
    // being refreshed. Both pointers are cleared so that no later row is stored through freed
    // memory.
    if (s->pCallbackGroup == g) s->pCallbackGroup = nullptr;
    if (s->UserServer.pUserData == &g->aCsvGroup) s->UserServer.pUserData = nullptr;
    ZabCS_GroupFree(g->pZabGroup);
    // These calls find the list ends through the group's view, so they must come before the record
    // is freed.
    CsvGroupUserFree(&g->aCsvGroup);
    CsvGroupApplGroupFree(&g->aCsvGroup);
    CsvGroupFolderFree(&g->aCsvGroup);
    free(g);
    s->NumAdmGroups--;
}

// The row a group add or update sends, from the caller's view; false without a name.
bool BuildGroupRow(const CsvGroupInfo* info, ZabGroup* row) {
    // Clearing the row first does two jobs: fields not set below go out as zero, and the strncpy
    // calls, which copy at most size - 1 characters, leave a terminated text. In an 8-byte field a
    // 10-character name would keep its first 7 characters.
    memset(row, 0, sizeof *row);
    if (info == nullptr || info->pGroupID == nullptr) return false;
    strncpy(row->name, info->pGroupID, sizeof row->name - 1);
    row->gid = static_cast<ZabId>(info->gid);
    // The description is optional; without one the row carries an empty text. A missing name, by
    // contrast, makes the whole row unusable.
    if (info->pDesc != nullptr) strncpy(row->desc, info->pDesc, sizeof row->desc - 1);
    row->id = static_cast<ZabId>(info->id);
    return true;
}

// ======== Row functions ========

int GroupQueryCallback(void* pri, ZabGroup* row) {
    // The result is not needed: CsAddGroup either keeps the row or frees it, so the row is used up
    // in both cases. Answering ZABCS_ROW_RELEASE after a failure would have it freed twice.
    CsAddGroup(SessionOf(pri), row);
    return ZABCS_ROW_KEPT;
}

int OneGroupQueryCallback(void* pri, ZabGroup* row) {
    Session* s = SessionOf(pri);
    // The group to refresh arrives through pUserData, which CsvGetLatestGroupInfo sets just before
    // its request. The callback has no other way to learn which record is meant.
    Group* g = CsGroupOf(static_cast<CsvGroup*>(s->UserServer.pUserData));
    // Only a row with the gid of the record replaces its row. Any other row is handed back for
    // release, so the record keeps what it had when nothing matches.
    if (g != nullptr && g->pZabGroup != nullptr && row->gid == g->pZabGroup->gid) {
        CsUpdateGroup(g, row);
        return ZABCS_ROW_KEPT;
    }
    return ZABCS_ROW_RELEASE;
}

int GroupUserQueryCallback(void* pri, ZabUser* row) {
    // The target is the group that CsvGroupUserQuery stored in the session before the request.
    // Without one, or without memory for the record, the row goes back to the request layer.
    Group* g = SessionOf(pri)->pCallbackGroup;
    auto* m = g != nullptr ? static_cast<Member*>(calloc(1, sizeof(Member))) : nullptr;
    if (m == nullptr) return ZABCS_ROW_RELEASE;
    // The wipe happens on the row itself because this row is kept, not copied. It precedes
    // linking, so a linked member never shows a password.
    explicit_bzero(row->passwd, sizeof row->passwd);
    m->pZabUser = row;
    m->aCsvGroupUser.Reserved = m;
    // This copies the full size of Name whatever the length of the user ID, so userid must be at
    // least that large. The next statement ends the text in case the ID fills the field.
    memcpy(m->aCsvGroupUser.Name, row->userid, sizeof m->aCsvGroupUser.Name);
    m->aCsvGroupUser.Name[sizeof m->aCsvGroupUser.Name - 1] = '\0';
    CsListAppend(g->pGroupUserFirst, g->pGroupUserLast, m);
    return ZABCS_ROW_KEPT;
}

int GroupApplGroupQueryCallback(void* pri, ZabApplGroup* row) {
    Group* g = SessionOf(pri)->pCallbackGroup;
    // Rows without a positive id are passed over and produce no entry.
    if (g == nullptr || row->id_info.id <= 0) return ZABCS_ROW_RELEASE;
    auto* e = static_cast<GroupAg*>(calloc(1, sizeof(GroupAg)));
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    CsvGroupApplGroup& a = e->aCsvGroupApplGroup;
    // The entry takes copies of what it needs, which is why this function answers
    // ZABCS_ROW_RELEASE on success as well. A name longer than the view's field is cut, still
    // terminated.
    snprintf(a.Name, sizeof a.Name, "%s", row->name);
    a.IdPerms = row->id_info.id_perms;
    a.DocPerms = row->id_info.doc_perms;
    a.AnnPerms = row->id_info.annot_perms;
    // The restriction text needs its own copy because the row is released after this call. If the
    // copy fails, the entry is dropped before it is linked, so no entry appears in the list with
    // its restriction missing.
    if (row->id_info.q_restrict != nullptr && (a.Q_Restrict = strdup(row->id_info.q_restrict)) == nullptr) {
        free(e);
        return ZABCS_ROW_RELEASE;
    }
    a.Reserved = e;
    CsListAppend(g->pGroupApplGroupFirst, g->pGroupApplGroupLast, e);
    return ZABCS_ROW_RELEASE;
}

int GroupFolderQueryCallback(void* pri, ZabFolder* row) {
    Group* g = SessionOf(pri)->pCallbackGroup;
    // Same rule as for application groups: no target group or no positive id means no entry, and
    // the row is released in all cases since the view holds copies.
    if (g == nullptr || row->id_info.id <= 0) return ZABCS_ROW_RELEASE;
    auto* e = static_cast<GroupFolder*>(calloc(1, sizeof(GroupFolder)));
    if (e == nullptr) return ZABCS_ROW_RELEASE;
    CsvGroupFolder& f = e->aCsvGroupFolder;
    snprintf(f.Name, sizeof f.Name, "%s", row->name);
    f.IdPerms = row->id_info.id_perms;
    f.Hits = row->id_info.hits;
    f.Reserved = e;
    CsListAppend(g->pGroupFolderFirst, g->pGroupFolderLast, e);
    return ZABCS_ROW_RELEASE;
}

// Runs a fetch of the administration list; on failure the groups it appended are released again,
// so that a retry holds each row once.
template <class Request>
CsvRtn FetchGroups(Session* s, Request request) {
    // The old tail marks where this fetch begins. If the list held A and B and the request fails
    // after adding C, C is deleted from the tail and the loop stops at B. With an empty list the
    // mark is null and everything the fetch added goes.
    Group* mark = s->pGroupLast;
    CsvRtn r = CsConvertReturnCode(s, request(), ACTIVITY_GROUP_QUERY);
    if (r.RC != CSV_RC_OKAY) {
        while (s->pGroupLast != mark && s->pGroupLast != nullptr) CsDeleteGroup(s, s->pGroupLast);
    }
    return r;
}

}  // namespace

bool CsQuotedName(const char* name, size_t max, char* out, size_t size) {
    // Turns a name into an SQL text literal by enclosing it in quotes and doubling each quote
    // inside: O'Brien becomes 'O''Brien', 10 characters plus the terminator. A null name, one
    // longer than max, or a buffer too small gives false and an empty out.
    if (size > 0) out[0] = '\0';
    if (name == nullptr || strlen(name) > max) return false;
    size_t k = 0;
    auto put = [&](char c) {
        // One byte is held back for the terminator on each step, so the final write of the zero is
        // within the buffer once all puts have succeeded.
        if (k + 1 >= size) return false;
        out[k++] = c;
        return true;
    };
    bool ok = put('\'');
    for (const char* p = name; ok && *p != '\0'; ++p) {
        ok = put(*p);
        if (ok && *p == '\'') ok = put('\'');
    }
    ok = ok && put('\'');
    // A literal that did not fit is discarded completely. A cut one could lack its closing quote
    // or half of a doubled quote and so change the meaning of the filter.
    if (!ok) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    out[k] = '\0';
    return true;
}

// ======== The administration group list ========

CsvRtn CsvRetrieveGroups(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    // Once the full list is here, a further call sends no request and returns a success result.
    // CsvDestroyGroupsList clears the flag, after which the next call fetches again.
    if (s->AdmGroupsRetrieved) return CsConvertReturnCode(s, ZABCS_OKAY, ACTIVITY_GROUP_QUERY);
    CsvRtn r = FetchGroups(
        s, [&] { return ZabCS_GroupQuery(&s->Server, nullptr, nullptr, 0, 0, GroupQueryCallback); });
    // The flag is set on success only; after a failure FetchGroups has already taken back the
    // partial rows and the next call starts over.
    if (r.RC == CSV_RC_OKAY) s->AdmGroupsRetrieved = TRUE;
    return r;
}

CsvRtn CsvRetrieveOneGroup(CsvServer* pCsvServer, char* Groupid) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    if (Groupid == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The worst case is a name made of quotes alone: with a field of N bytes, N - 1 characters
    // double to 2N - 2, and two quotes and the terminator make 2N + 1, which fits in 2N + 3.
    char filter[2 * sizeof(ZabGroup::name) + 3];
    if (!CsQuotedName(Groupid, sizeof(ZabGroup::name) - 1, filter, sizeof filter))
        return CsAdmRefused(s, CSV_MSG_TOO_MANY_VALUE_CHARS);
    // This leaves AdmGroupsRetrieved alone, since one group is not the whole list. The group found
    // is appended like any other and counts in NumAdmGroups.
    return FetchGroups(
        s, [&] { return ZabCS_GroupQuery(&s->Server, nullptr, filter, 0, 0, GroupQueryCallback); });
}

CsvRtn CsvGetLatestGroupInfo(CsvServer* pCsvServer, CsvGroup* pCsvGroup) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr || g->pZabGroup == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    char gid[24];
    snprintf(gid, sizeof gid, "%ld", static_cast<long>(g->pZabGroup->gid));
    // OneGroupQueryCallback reads its target from here, so this must be set before the request. It
    // replaces whatever the caller had in pUserData and stays set afterwards, until CsDeleteGroup
    // clears it for this group.
    pCsvServer->pUserData = pCsvGroup;
    return CsConvertReturnCode(s, ZabCS_GroupQuery(&s->Server, nullptr, gid, 0, 0, OneGroupQueryCallback),
                               ACTIVITY_GROUP_QUERY);
}

CsvRtn CsvGetFirstAvailGroupGID(CsvServer* pCsvServer, CsvId* id) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    ZabId next = 0;
    CsvRtn r = CsConvertReturnCode(s, ZabCS_GroupGetId(&s->Server, &next), ACTIVITY_GROUP_QUERY);
    // A failed request yields 0, so the caller's variable never keeps an old number. A null id is
    // accepted and just drops the value.
    if (id != nullptr) *id = r.RC == CSV_RC_OKAY ? next : 0;
    return r;
}

CsvRtn CsvGroupAdd(CsvServer* pCsvServer, CsvGroupInfo* pCsvGroupInfo) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return CsAdmNoSession();
    ZabGroup row;
    if (!BuildGroupRow(pCsvGroupInfo, &row)) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The request comes first and the local list follows only on success, so a refused add leaves
    // the list as it was.
    CsvRtn r = CsConvertReturnCode(s, ZabCS_GroupAdd(&s->Server, &row), ACTIVITY_GROUP_ADD);
    if (r.RC == CSV_RC_OKAY) {
        // The copy is made after the request from the same row. If memory fails at this point the
        // result says so although the request went through, and the local list lacks the group.
        ZabGroup* copy = GroupCopy(&row);
        if (copy == nullptr || !CsAddGroup(s, copy))
            r = CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_GROUP_ADD);
    }
    return r;
}

CsvRtn CsvGroupUpdate(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvGroupInfo* pCsvGroupInfo,
                      long prev_owner_id) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    ZabGroup row;
    if (g == nullptr || !BuildGroupRow(pCsvGroupInfo, &row))
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The row is built wholly from the caller's info, not merged with the record's present row: a
    // null description is sent as an empty text, and gid and id are sent as given. On success that
    // same row replaces the local one.
    CsvRtn r = CsConvertReturnCode(s, ZabCS_GroupUpdate(&s->Server, &row, static_cast<ZabId>(prev_owner_id)),
                                   ACTIVITY_GROUP_UPDATE);
    if (r.RC == CSV_RC_OKAY) {
        ZabGroup* copy = GroupCopy(&row);
        if (copy != nullptr)
            CsUpdateGroup(g, copy);
        else
            r = CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_GROUP_UPDATE);
    }
    return r;
}

CsvRtn CsvGroupDelete(CsvServer* pCsvServer, CsvGroup* pCsvGroup) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    CsvRtn r = CsConvertReturnCode(s, ZabCS_GroupDelete(&s->Server, g->pZabGroup), ACTIVITY_GROUP_DELETE);
    // After success the record is gone, so pCsvGroup and every view or name pointer taken from it
    // must not be used again. On failure the group stays in the list unchanged.
    if (r.RC == CSV_RC_OKAY) CsDeleteGroup(s, g);
    return r;
}

// ======== Members ========

CsvRtn CsvGroupUserAdd(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvUser* pCsvUser) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    _CommonServerInternalUser* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr || u == nullptr || u->pZabUser == nullptr)
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The request carries the user's row without a password value.
    ZabUser* row = UserCopyWithoutPassword(u->pZabUser);
    if (row == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_GROUPUSER_ADD);
    CsvRtn r =
        CsConvertReturnCode(s, ZabCS_GroupAddUser(&s->Server, g->pZabGroup, row), ACTIVITY_GROUPUSER_ADD);
    // Ownership turns on the result: a failed request leaves the copy with this function, which
    // frees it, while success passes it to the new member record.
    if (r.RC != CSV_RC_OKAY) {
        ZabCS_UserFree(row);
        return r;
    }
    auto* m = static_cast<Member*>(calloc(1, sizeof(Member)));
    if (m == nullptr) {
        ZabCS_UserFree(row);
        return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_GROUPUSER_ADD);
    }
    m->pZabUser = row;
    m->aCsvGroupUser.Reserved = m;
    // The view's name is written with a bounded copy, so a user ID longer than the field is cut
    // and still terminated. The full ID stays in the row.
    snprintf(m->aCsvGroupUser.Name, sizeof m->aCsvGroupUser.Name, "%s", row->userid);
    CsListAppend(g->pGroupUserFirst, g->pGroupUserLast, m);
    return r;
}

CsvRtn CsvGroupUserDelete(CsvServer* pCsvServer, CsvGroup* pCsvGroup, CsvUser* pCsvUser) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    _CommonServerInternalUser* u = CsUserOf(pCsvUser);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr || u == nullptr || u->pZabUser == nullptr)
        return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    ZabUser* row = UserCopyWithoutPassword(u->pZabUser);
    if (row == nullptr) return CsConvertReturnCode(s, ZABCS_MEMORY, ACTIVITY_GROUPUSER_DELETE);
    CsvRtn r = CsConvertReturnCode(s, ZabCS_GroupDeleteUser(&s->Server, g->pZabGroup, row),
                                   ACTIVITY_GROUPUSER_DELETE);
    if (r.RC == CSV_RC_OKAY) {
        for (Member* m = g->pGroupUserFirst; m != nullptr; m = m->pNext) {
            // The list is searched by user ID, case included, since the caller's user record and
            // the member record are different objects with different rows. A user who is not in
            // the local list changes nothing here.
            if (strcmp(m->pZabUser->userid, row->userid) == 0) {
                CsListUnlink(g->pGroupUserFirst, g->pGroupUserLast, m);
                FreeMember(m);
                break;
            }
        }
    }
    // The copy is freed after the search because the comparison reads its user ID. Unlike in
    // CsvGroupUserAdd, no record takes it over on success.
    ZabCS_UserFree(row);
    return r;
}

// ======== The lists of one group ========

CsvRtn CsvGroupUserQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    // The row function gets no group argument, so the target must be in the session before the
    // request runs. Queries for two groups on one session must therefore not overlap.
    s->pCallbackGroup = g;
    // Once the list is fetched, gid_string is no longer looked at and the kept members stand.
    // CsvGroupUserFree empties the list and clears the flag, which makes the next query go out
    // again.
    return CsFetchListOnce(
        s, g->GroupUsersRetrieved, g->pGroupUserFirst, g->pGroupUserLast, FreeMember, ACTIVITY_USER_QUERY,
        [&] { return ZabCS_UserQuery(&s->Server, nullptr, gid_string, 0, 0, GroupUserQueryCallback); });
}

CsvRtn CsvGroupApplGroupQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    s->pCallbackGroup = g;
    // A failed request removes just the entries it appended, releasing their restriction texts
    // through FreeGroupAg, and leaves the flag unset so a retry is possible.
    return CsFetchListOnce(s, g->GroupApplGroupsRetrieved, g->pGroupApplGroupFirst, g->pGroupApplGroupLast,
                           FreeGroupAg, ACTIVITY_APPLGROUP_QUERY, [&] {
                               return ZabCS_ApplGroupQuery(&s->Server, 0, gid_string, nullptr, 0,
                                                           GroupApplGroupQueryCallback);
                           });
}

CsvRtn CsvGroupFolderQuery(CsvServer* pCsvServer, CsvGroup* pCsvGroup, char* gid_string) {
    Session* s = CsServerOf(pCsvServer);
    Group* g = CsGroupOf(pCsvGroup);
    if (s == nullptr) return CsAdmNoSession();
    if (g == nullptr) return CsAdmRefused(s, CSV_MSG_VALUE_NOT_SPECIFIED);
    s->pCallbackGroup = g;
    // The entries hold copies of the folder rows, so the list stays usable after the request has
    // released them. A repeat call on a fetched list sends nothing.
    return CsFetchListOnce(s, g->GroupFoldersRetrieved, g->pGroupFolderFirst, g->pGroupFolderLast,
                           FreeGroupFolder, ACTIVITY_FOLDER_ACCESS, [&] {
                               return ZabCS_FolderQuery(&s->Server, gid_string, nullptr, nullptr, 3, nullptr,
                                                        GroupFolderQueryCallback);
                           });
}

// ======== Walks and views ========

CsvNum CsvGetNumGroups(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    // Counts the records held locally, so the number is 0 before a retrieval and may be that of
    // single groups fetched one at a time.
    return s != nullptr ? s->NumAdmGroups : 0;
}

CsvGroup* CsvGetFirstGroup(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumAdmGroups > 0 && s->pGroupFirst != nullptr ? &s->pGroupFirst->aCsvGroup
                                                                            : nullptr;
}

CsvGroup* CsvGetLastGroup(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    return s != nullptr && s->NumAdmGroups > 0 && s->pGroupLast != nullptr ? &s->pGroupLast->aCsvGroup
                                                                           : nullptr;
}

CsvGroup* CsvGetNextGroup(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    // The end of the list and a null argument both give null. Take the next group before deleting
    // the present one, because deletion frees the record that holds the link.
    return g != nullptr && g->pNext != nullptr ? &g->pNext->aCsvGroup : nullptr;
}

void CsvGetAllGroupNames(CsvServer* pCsvServer, CsvGroupName* pCsvGroupNames) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr || pCsvGroupNames == nullptr) return;
    (void)CsvRetrieveGroups(pCsvServer);
    // The array has no size argument and the loop writes one element per group, so it must have
    // room for the full list. Calling CsvRetrieveGroups first and then CsvGetNumGroups gives the
    // needed length. The pointers stored lead into the group rows and last until a row is replaced
    // or freed.
    int i = 0;
    for (Group* g = s->pGroupFirst; g != nullptr; g = g->pNext, ++i) {
        pCsvGroupNames[i].pName = g->pZabGroup->name;
        pCsvGroupNames[i].pDesc = g->pZabGroup->desc;
    }
}

char* CsvGetGroupName(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    // The pointer leads into the group's row, not to a copy; a refresh, update or deletion of the
    // group ends its life.
    return g != nullptr && g->pZabGroup != nullptr ? g->pZabGroup->name : nullptr;
}

long CsvGetGroupGID(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    // A missing group or row gives 0, which the result alone cannot tell apart from a stored gid
    // of 0.
    return g != nullptr && g->pZabGroup != nullptr ? g->pZabGroup->gid : 0;
}

void CsvRetrieveGroupInfo(CsvGroup* pCsvGroup, CsvGroupInfo** ppCsvGroupInfo) {
    Group* g = CsGroupOf(pCsvGroup);
    if (g == nullptr || g->pZabGroup == nullptr) {
        if (ppCsvGroupInfo != nullptr) *ppCsvGroupInfo = nullptr;
        return;
    }
    // The view is kept in the group record, so each call refills the same one and the caller frees
    // nothing. Its texts point into the current row, so call again after an update or refresh.
    g->GroupInfo.gid = g->pZabGroup->gid;
    g->GroupInfo.pGroupID = g->pZabGroup->name;
    g->GroupInfo.pDesc = g->pZabGroup->desc;
    g->GroupInfo.id = g->pZabGroup->id;
    if (ppCsvGroupInfo != nullptr) *ppCsvGroupInfo = &g->GroupInfo;
}

CsvGroupUser* CsvGetFirstGroupUser(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    return g != nullptr && g->pGroupUserFirst != nullptr ? &g->pGroupUserFirst->aCsvGroupUser : nullptr;
}

CsvGroupUser* CsvGetNextGroupUser(CsvGroupUser* pCsvGroupUser) {
    // The walk goes from the public view back to its record through Reserved and from there to the
    // neighbour, so the argument must be a view taken from this list and not a caller's copy of a
    // released one.
    auto* m = pCsvGroupUser != nullptr ? static_cast<Member*>(pCsvGroupUser->Reserved) : nullptr;
    return m != nullptr && m->pNext != nullptr ? &m->pNext->aCsvGroupUser : nullptr;
}

CsvGroupApplGroup* CsvGetFirstGroupApplGroup(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    return g != nullptr && g->pGroupApplGroupFirst != nullptr ? &g->pGroupApplGroupFirst->aCsvGroupApplGroup
                                                              : nullptr;
}

CsvGroupApplGroup* CsvGetNextGroupApplGroup(CsvGroupApplGroup* pCsvGroupApplGroup) {
    auto* e = pCsvGroupApplGroup != nullptr ? static_cast<GroupAg*>(pCsvGroupApplGroup->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvGroupApplGroup : nullptr;
}

CsvGroupApplGroup* CsvGetLastGroupApplGroup(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    return g != nullptr && g->pGroupApplGroupLast != nullptr ? &g->pGroupApplGroupLast->aCsvGroupApplGroup
                                                             : nullptr;
}

CsvGroupFolder* CsvGetFirstGroupFolder(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    return g != nullptr && g->pGroupFolderFirst != nullptr ? &g->pGroupFolderFirst->aCsvGroupFolder : nullptr;
}

CsvGroupFolder* CsvGetNextGroupFolder(CsvGroupFolder* pCsvGroupFolder) {
    auto* e = pCsvGroupFolder != nullptr ? static_cast<GroupFolder*>(pCsvGroupFolder->Reserved) : nullptr;
    return e != nullptr && e->pNext != nullptr ? &e->pNext->aCsvGroupFolder : nullptr;
}

CsvGroupFolder* CsvGetLastGroupFolder(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    return g != nullptr && g->pGroupFolderLast != nullptr ? &g->pGroupFolderLast->aCsvGroupFolder : nullptr;
}

// ======== Releasing ========

void CsvGroupUserFree(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    if (g == nullptr) return;
    // A null mark releases the whole list from the tail back. Clearing the flag afterwards
    // matters: left set, the next query would report success with an empty list.
    CsListTruncate(g->pGroupUserFirst, g->pGroupUserLast, static_cast<Member*>(nullptr), FreeMember);
    g->GroupUsersRetrieved = FALSE;
}

void CsvGroupApplGroupFree(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    if (g == nullptr) return;
    // Each entry's restriction text goes with it, so pointers to Q_Restrict taken from the views
    // end here too.
    CsListTruncate(g->pGroupApplGroupFirst, g->pGroupApplGroupLast, static_cast<GroupAg*>(nullptr),
                   FreeGroupAg);
    g->GroupApplGroupsRetrieved = FALSE;
}

void CsvGroupFolderFree(CsvGroup* pCsvGroup) {
    Group* g = CsGroupOf(pCsvGroup);
    if (g == nullptr) return;
    CsListTruncate(g->pGroupFolderFirst, g->pGroupFolderLast, static_cast<GroupFolder*>(nullptr),
                   FreeGroupFolder);
    g->GroupFoldersRetrieved = FALSE;
}

void CsvDestroyGroupsList(CsvServer* pCsvServer) {
    Session* s = CsServerOf(pCsvServer);
    if (s == nullptr) return;
    while (s->pGroupLast != nullptr) CsDeleteGroup(s, s->pGroupLast);
    // CsDeleteGroup has already counted down for each group, running the destruct exit for each.
    // Resetting the flag lets the next CsvRetrieveGroups send its request again.
    s->NumAdmGroups = 0;
    s->AdmGroupsRetrieved = FALSE;
    s->pCallbackGroup = nullptr;
}
