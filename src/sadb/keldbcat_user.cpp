// Users, groups, memberships and the system parameters of the local database (user.tbl, group.tbl,
// system.tbl).
//
// user.tbl: [USERS] USERS lists the userids in uid order; [<userid>] holds a user; [<gid>] USERS the
// userids of a group's members (alphabetical, case-blind). group.tbl: [GROUPS] GROUPS the id list of
// all groups; [<gid>] a group; [<uid>] GROUPS the groups of a user. User sections and membership
// sections share user.tbl's name space, which is why a userid may be neither a number nor "USERS".
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// Both words serve as section and as key: Read(kUsers, kUsers, ...) yields the list of all users,
// Read(<gid>, kUsers, ...) the members of one group. kGroups works the same way in group.tbl.
constexpr const char* kUsers = "USERS";
constexpr const char* kGroups = "GROUPS";
constexpr size_t kUseridMax = 20;
constexpr const char* kNoKey = "\x01";  // default that no stored value can equal

// Rows a query has found and not yet delivered. They belong to the process, not to a caller or a
// server: UserQuery and GroupQuery refill them, the QueryNext calls drain them, so a second query
// of the same kind discards what the first had left. They hold names and ids only; a record is
// read when its row is fetched.
ZabDBP_NameCursor userCursor;
ZabDBP_IdCursor groupCursor;

// The sizes are compared first, because strncasecmp over the length of a alone would take "bob"
// and "bobby" as equal.
bool SameUser(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The userid of a record, or false when it is not terminated within its field.
bool Userid(const ZabUser* user, std::string* out) {
    // The field is searched for its NUL before the assignment, which copies up to the first NUL
    // and would run past the field without one.
    const void* nul = std::memchr(user->userid, '\0', sizeof user->userid);
    if (nul == nullptr) return false;
    *out = user->userid;
    return true;
}

// A userid that can name its own section and stand in a ',' list.
bool UseridOk(const std::string& id) {
    if (id.empty() || id.size() > kUseridMax) return false;
    // A comma would split the name in two inside the USERS list, and brackets or line ends would
    // break the section header or the line that carries it.
    if (id.find_first_of(",|[]\r\n") != std::string::npos) return false;
    // Case-blind, so "users" is refused as well.
    if (SameUser(id, kUsers)) return false;
    long long n;
    // A userid "100" would use the same section as the member list of group 100.
    return !ParseNumber(id, &n);
}

// The reverse of SplitAll. No members give an empty text, which is what RemoveUserid stores once
// the last member has gone.
std::string Join(const std::vector<std::string>& members) {
    std::string out;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        out += members[i];
    }
    return out;
}

// Drops every member equal to userid (case-blind) from the list key section/entry of iniFile:
// 6 when the list is absent or does not hold it, else the write's code.
ZabCS RemoveUserid(const std::string& section, const std::string& userid, const char* iniFile) {
    if (!EnsureTable(iniFile)) return ZABCS_FAILED;
    // The edit runs inside the update of the value: it changes v in place and returns
    // ZABDBP_EDIT_WRITE to have it stored, or a result code that goes back to the caller with
    // nothing written. AddToGroup and UserAdd use the same pattern.
    return ZabDBP_UpdateValue(section.c_str(), kUsers, iniFile, [&](std::string& v) {
        if (v.empty()) return static_cast<int>(ZABCS_FAILED);
        std::vector<std::string> kept;
        bool removed = false;
        // The whole list is filtered, without stopping at the first hit: "ann,Bob,carl" without
        // "BOB" becomes "ann,carl". A member is moved out only in the branch that keeps it.
        for (std::string& m : SplitAll(v)) {
            if (SameUser(m, userid))
                removed = true;
            else
                kept.push_back(std::move(m));
        }
        if (!removed) return static_cast<int>(ZABCS_FAILED);
        v = Join(kept);
        return ZABDBP_EDIT_WRITE;
    });
}

// Drops gid from the list [section] GROUPS of group.tbl: 6 when absent or not listed.
ZabCS RemoveGid(const std::string& section, long long gid) {
    const char* t = groupTbl.c_str();
    std::string v;
    // This read tells an absent list from one that merely lacks gid, though both end in 6;
    // ListRemoveKey then reports through removed whether gid was in the list.
    if (!Read(section, kGroups, t, &v)) return ZABCS_FAILED;
    bool removed = false;
    ZabCS rc = ListRemoveKey(section, kGroups, gid, t, &removed);
    if (rc != ZABCS_OKAY) return rc;
    return removed ? ZABCS_OKAY : ZABCS_FAILED;
}

// The user keys from UID on, in their order; 0 or the first failing write's code.
ZabCS WriteUserKeys(const ZabUser* u, const std::string& sec) {
    // DESCRIPTION is left to the callers because UserAdd and UserUpdate write it by different
    // calls. The writes stop at the first failure, and the keys before it stay as written.
    const char* t = userTbl.c_str();
    ZabCS rc;
    if ((rc = Plain(sec, "UID", Num(u->uid), t)) != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "PASSWD", u->passwd, t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "ADMIN", Num(u->admin), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "PID", Num(u->pid), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "LAST_UPDATE", Num(u->last_pw_chng), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "TIMEOUT", Num(u->time_out), t)) != ZABCS_OKAY) return rc;
    // UserGetInfo reads the same keys back through a table of its own, so a text field added here
    // has to be added there too.
    const std::pair<const char*, const char*> texts[] = {{"ACCT_INFO", u->acct_info},
                                                         {"NAME", u->name},
                                                         {"COMPANY", u->company},
                                                         {"TITLE", u->title},
                                                         {"ADDR1", u->addr1},
                                                         {"ADDR2", u->addr2},
                                                         {"ADDR3", u->addr3},
                                                         {"ADDR4", u->addr4},
                                                         {"DEPT", u->dept},
                                                         {"BUILDING", u->building},
                                                         {"ROOM", u->room},
                                                         {"PHONE", u->phone},
                                                         {"FAX", u->fax},
                                                         {"COVERPAGE", u->cover_page}};
    for (const auto& [key, value] : texts)
        if ((rc = PlainText(sec, key, value, t)) != ZABCS_OKAY) return rc;
    return ZABCS_OKAY;
}

ZabCS UserAdd(ZabUser* u) {
    std::string userid;
    if (!Userid(u, &userid) || !UseridOk(userid)) return ZABCS_FAILED;
    const char* t = userTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    // The test for a duplicate and the insertion share one edit, so the name is checked against
    // the very list that is then written. The user's own section follows only after this has
    // succeeded.
    ZabCS rc = ZabDBP_UpdateValue(kUsers, kUsers, t, [&](std::string& v) {
        std::vector<std::string> members = SplitAll(v);
        // The whole list is searched for the name before a position is sought, since the loop
        // below stops early. "Bob" is refused when "bob" is listed.
        for (const std::string& m : members)
            if (SameUser(m, userid)) return static_cast<int>(ZABCS_EXISTS);
        size_t at = members.size();
        for (size_t i = 0; i < members.size(); ++i) {
            // The new user goes before the first member with a greater uid, else to the end. With
            // uids 1, 5, 9 and a new 5, the 9 is the first greater one, so at is 2 and the new
            // user follows the older 5. A member without a readable UID counts as 0.
            if (ReadNumberOr(members[i], "UID", t, 0) > u->uid) {
                at = i;
                break;
            }
        }
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), userid);
        v = Join(members);
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(userid, "DESCRIPTION", u->desc, t)) != ZABCS_OKAY) return rc;
    return WriteUserKeys(u, userid);
}

ZabCS UserUpdate(ZabUser* u) {
    std::string userid, list;
    if (!Userid(u, &userid)) return ZABCS_FAILED;
    const char* t = userTbl.c_str();
    // The userid must already be in the list. Without this test the writes below would create a
    // section for a user that no query over the list could find.
    if (!Read(kUsers, kUsers, t, &list)) return ZABCS_FAILED;
    bool listed = false;
    for (const std::string& m : SplitAll(list)) listed = listed || SameUser(m, userid);
    if (!listed) return ZABCS_FAILED;
    ZabCS rc = Confirmed(userid, "DESCRIPTION", u->desc, t);
    if (rc != ZABCS_OKAY) return rc;
    return WriteUserKeys(u, userid);
}

// A membership is stored twice: the userid under [<gid>] in user.tbl and the gid under [<uid>] in
// group.tbl. Both halves have to be written, because GroupDelete starts from the first and
// UserDelete from the second.
ZabCS AddToGroup(ZabUser* u, ZabGroup* g) {
    std::string userid;
    if (!Userid(u, &userid) || userid.empty() || userid.find_first_of(",\r\n") != std::string::npos)
        return ZABCS_FAILED;
    const char* t = userTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    // The text behind Num(...).c_str() is a temporary that lives until the end of this full
    // statement, long enough for the call; a pointer to it kept for later would dangle.
    ZabCS rc = ZabDBP_UpdateValue(Num(g->gid).c_str(), kUsers, t, [&](std::string& v) {
        std::vector<std::string> members = SplitAll(v);
        size_t at = members.size();
        for (size_t i = 0; i < members.size(); ++i) {
            if (SameUser(members[i], userid)) return static_cast<int>(ZABCS_EXISTS);
            // Only the first member sorting after userid sets at, but the loop runs on so that the
            // other members are still checked for a duplicate. Adding "bob" to "ann,carl" gives at
            // 1 and "ann,bob,carl".
            if (at == members.size() && strcasecmp(members[i].c_str(), userid.c_str()) > 0) at = i;
        }
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), userid);
        v = Join(members);
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    // The reverse list, reached only when the member list has been written.
    return ListInsertKey(Num(u->uid), kGroups, g->gid, groupTbl.c_str());
}

// Undoes both halves written by AddToGroup, in the same order. A user not listed in the group ends
// the call with 6 before group.tbl is touched. It takes plain ids because UserDelete and
// GroupDelete call it in loops without a record for the other side.
ZabCS DeleteFromGroup(const std::string& userid, ZabId uid, ZabId gid) {
    ZabCS rc = RemoveUserid(Num(gid), userid, userTbl.c_str());
    if (rc != ZABCS_OKAY) return rc;
    return RemoveGid(Num(uid), gid);
}

ZabCS UserDelete(ZabUser* u) {
    std::string userid, v;
    if (!Userid(u, &userid)) return ZABCS_FAILED;
    const char* t = userTbl.c_str();
    long long stored;
    // The uid in the record must match the stored one, since it selects the section of group.tbl
    // that is edited and deleted below. A stale uid would hit the memberships of somebody else.
    if (!ReadNumber(userid, "UID", t, &stored) || stored != u->uid) return ZABCS_FAILED;
    ZabCS rc;
    // The loop works on a copy of the list, so DeleteFromGroup may shrink the stored one
    // meanwhile. It must come before the sections are deleted, as RemoveGid still needs the user's
    // GROUPS list.
    if (Read(Num(u->uid), kGroups, groupTbl.c_str(), &v))
        for (ZabIdLong gid : ListIds(v))
            if ((rc = DeleteFromGroup(userid, u->uid, gid)) != ZABCS_OKAY) return rc;
    // With no user list left to edit the call ends with success here, and neither section is
    // deleted.
    if (!Read(kUsers, kUsers, t, &v)) return ZABCS_OKAY;
    if ((rc = RemoveUserid(kUsers, userid, t)) != ZABCS_OKAY) return rc;
    // The section in group.tbl holds the user's GROUPS list, the one in user.tbl the user's own
    // keys.
    if ((rc = DeleteSection(Num(u->uid), groupTbl.c_str())) != ZABCS_OKAY) return rc;
    return DeleteSection(userid, t);
}

ZabCS GroupAdd(ZabGroup* g) {
    const char* t = groupTbl.c_str();
    std::string sec = Num(g->gid);
    // The gid enters the list first; any code but 0 from this ends the call before a key of the
    // group's section is written.
    ZabCS rc = ListInsertKey(kGroups, kGroups, g->gid, t);
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = PlainText(sec, "DESCRIPTION", g->desc, t)) != ZABCS_OKAY) return rc;
    if ((rc = Confirmed(sec, "NAME", g->name, t)) != ZABCS_OKAY) return rc;
    // The key UID holds g->id. The group's own number is not a key at all but the name of the
    // section.
    return Plain(sec, "UID", Num(g->id), t);
}

ZabCS GroupUpdate(ZabGroup* g) {
    const char* t = groupTbl.c_str();
    std::string sec = Num(g->gid), list;
    // As in UserUpdate, a group missing from the list is refused, so that the writes cannot create
    // an unlisted section.
    if (!Read(kGroups, kGroups, t, &list)) return ZABCS_FAILED;
    bool listed = false;
    for (ZabIdLong id : ListIds(list)) listed = listed || id == g->gid;
    if (!listed) return ZABCS_FAILED;
    ZabCS rc = Confirmed(sec, "DESCRIPTION", g->desc, t);
    if (rc != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "UID", Num(g->id), t)) != ZABCS_OKAY) return rc;
    return Confirmed(sec, "NAME", g->name, t);
}

ZabCS GroupDelete(ZabGroup* g) {
    const char* ut = userTbl.c_str();
    const char* gt = groupTbl.c_str();
    std::string sec = Num(g->gid), v;
    ZabCS rc;
    // The member list in user.tbl gives names only, while the reverse lists in group.tbl are kept
    // by uid. Each member's UID is therefore looked up first, and a member without one stops the
    // deletion with 6.
    if (Read(sec, kUsers, ut, &v)) {
        for (const std::string& userid : SplitAll(v)) {
            long long uid;
            if (!ReadNumber(userid, "UID", ut, &uid)) return ZABCS_FAILED;
            if ((rc = DeleteFromGroup(userid, static_cast<ZabId>(uid), g->gid)) != ZABCS_OKAY) return rc;
        }
    }
    if (!Read(kGroups, kGroups, gt, &v)) return ZABCS_OKAY;
    if ((rc = RemoveGid(kGroups, g->gid)) != ZABCS_OKAY) return rc;
    // The same number names two sections: the member list in user.tbl and the group itself in
    // group.tbl. They go last, after the list of all groups has let go of the gid.
    if ((rc = DeleteSection(sec, ut)) != ZABCS_OKAY) return rc;
    return DeleteSection(sec, gt);
}

// The next row of the user cursor.
ZabCS UserGetInfo(ZabUser* u) {
    // The cursor moves on before the record is read, so a broken record uses up its row and the
    // next call goes on with the one after it.
    const std::string* userid = userCursor.Next();
    if (userid == nullptr) return ZABCS_NOT_EXIST;
    const char* t = userTbl.c_str();
    const std::string& sec = *userid;
    long long n;
    // A listed name without a readable UID gives the same code as the end of the rows.
    if (!ReadNumber(sec, "UID", t, &n)) return ZABCS_NOT_EXIST;
    // Collects a missing PASSWD, ADMIN or PID without stopping, so the fields up to TIMEOUT are
    // still filled in.
    ZabCS rc = ZABCS_OKAY;
    CopyField(u->userid, sizeof u->userid, sec);
    u->uid = static_cast<ZabId>(n);
    // Stays empty when Read yields nothing, and is then copied as it is for a user whose PASSWD
    // key exists but is empty.
    std::string v;
    // An empty PASSWD is an empty password; only a user without the key is broken.
    if (Read(sec, "PASSWD", t, &v) || ZabDBP_GetValue(sec.c_str(), "PASSWD", t, kNoKey) != kNoKey)
        CopyField(u->passwd, sizeof u->passwd, v);
    else
        rc = ZABCS_FAILED;
    CopyField(u->desc, sizeof u->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    if (ReadNumber(sec, "ADMIN", t, &n))
        u->admin = static_cast<ZabUsrAdmin>(n);
    else
        rc = ZABCS_FAILED;
    if (ReadNumber(sec, "PID", t, &n))
        u->pid = static_cast<ZabPid>(n);
    else
        rc = ZABCS_FAILED;
    // LAST_UPDATE and TIMEOUT are optional, unlike UID, ADMIN and PID: 0 stands in for a missing
    // value.
    u->last_pw_chng = ReadNumberOr(sec, "LAST_UPDATE", t, 0);
    u->time_out = ReadNumberOr(sec, "TIMEOUT", t, 0);
    // A broken record leaves here, with the text fields below still as the caller passed them.
    if (rc != ZABCS_OKAY) return rc;
    // Each target carries its own size, which has to be taken here, where the members are still
    // arrays; the char* in the pair no longer knows it.
    const std::pair<const char*, std::pair<char*, size_t>> texts[] = {
        {"ACCT_INFO", {u->acct_info, sizeof u->acct_info}},
        {"NAME", {u->name, sizeof u->name}},
        {"COMPANY", {u->company, sizeof u->company}},
        {"TITLE", {u->title, sizeof u->title}},
        {"ADDR1", {u->addr1, sizeof u->addr1}},
        {"ADDR2", {u->addr2, sizeof u->addr2}},
        {"ADDR3", {u->addr3, sizeof u->addr3}},
        {"ADDR4", {u->addr4, sizeof u->addr4}},
        {"DEPT", {u->dept, sizeof u->dept}},
        {"BUILDING", {u->building, sizeof u->building}},
        {"ROOM", {u->room, sizeof u->room}},
        {"PHONE", {u->phone, sizeof u->phone}},
        {"FAX", {u->fax, sizeof u->fax}},
        {"COVERPAGE", {u->cover_page, sizeof u->cover_page}}};
    for (const auto& [key, field] : texts) CopyField(field.first, field.second, ReadOr(sec, key, t, ""));
    return ZABCS_OKAY;
}

// The name inside a quoted selector ("'bob'"), a doubled quote inside standing for one.
std::string Unquoted(const char* sel) {
    // The first and the last character are taken for the quotes without a look at them. In
    // 'o''hara' the index skips the second of the two inner quotes and the name is o'hara. Writing
    // i + 1 < len instead of i < len - 1 keeps a length of 0 from wrapping around.
    const size_t len = std::strlen(sel);
    std::string name;
    for (size_t i = 1; i + 1 < len; ++i) {
        name += sel[i];
        if (sel[i] == '\'' && sel[i + 1] == '\'' && i + 2 < len) ++i;
    }
    return name;
}

ZabCS UserQuery(const char* uids, const char* gids, ZabDBUserQueryType type, ZabUser* u) {
    // Done before anything can fail, so that after an unsuccessful query UserQueryNext does not
    // deliver rows of an earlier one.
    userCursor.Reset();
    // A login takes the name as given and does not consult the USERS list; whether the user exists
    // shows in UserGetInfo, which needs a UID in the section of that name.
    if (type == ZABDB_USRQ_LOGIN && uids != nullptr) {
        if (std::strlen(uids) > kUseridMax) return ZABCS_NOT_EXIST;
        userCursor.Add(uids);
        return UserGetInfo(u);
    }
    const char* t = userTbl.c_str();
    std::string list;
    // gids goes in unchanged as a section name of user.tbl, so "100" limits the search to the
    // members of group 100, and null searches all users.
    if (!Read(gids != nullptr ? std::string(gids) : std::string(kUsers), kUsers, t, &list))
        return ZABCS_NOT_EXIST;
    std::vector<std::string> members = SplitAll(list);
    ZabCS rc = ZABCS_OKAY;
    if (uids == nullptr) {
        for (std::string& m : members)
            if ((rc = userCursor.Add(std::move(m))) != ZABCS_OKAY) return rc;
    } else if (uids[0] == '\'') {
        // This comparison is exact, so 'Bob' does not find "bob", although SameUser treats the two
        // as one user when adding.
        const std::string name = Unquoted(uids);
        for (std::string& m : members) {
            if (m == name) {
                userCursor.Add(std::move(m));
                break;
            }
        }
    } else {
        long long want = std::strtoll(uids, nullptr, 10);
        for (std::string& m : members) {
            long long uid;
            // There is no break here: each member whose stored uid matches gets a row.
            if (ReadNumber(m, "UID", t, &uid) && uid == want)
                if ((rc = userCursor.Add(std::move(m))) != ZABCS_OKAY) return rc;
        }
    }
    // Delivers the first row at once. When nothing matched the cursor is empty, and this call
    // turns that into ZABCS_NOT_EXIST.
    return UserGetInfo(u);
}

// The next row of the group cursor.
ZabCS GroupGetInfo(ZabGroup* g) {
    const ZabIdLong* gid = groupCursor.Next();
    if (gid == nullptr) return ZABCS_NOT_EXIST;
    const char* t = groupTbl.c_str();
    std::string sec = Num(*gid), v;
    // A missing NAME or UID makes the result 6, but the remaining fields are filled in all the
    // same.
    ZabCS rc = ZABCS_OKAY;
    g->gid = *gid;
    if (Read(sec, "NAME", t, &v))
        CopyField(g->name, sizeof g->name, v);
    else
        rc = ZABCS_FAILED;
    CopyField(g->desc, sizeof g->desc, ReadOr(sec, "DESCRIPTION", t, ""));
    long long n;
    if (ReadNumber(sec, "UID", t, &n))
        g->id = static_cast<ZabId>(n);
    else
        rc = ZABCS_FAILED;
    return rc;
}

// The selectors rank: a quoted name in gids, then a number in gids, then uid, then uids, and with
// none of them all groups.
ZabCS GroupQuery(const char* gids, const char* uids, ZabId uid, ZabGroup* g) {
    groupCursor.Reset();
    const char* t = groupTbl.c_str();
    std::string list, v;
    if (gids != nullptr && gids[0] == '\'') {
        if (!Read(kGroups, kGroups, t, &list)) return ZABCS_NOT_EXIST;
        const std::string name = Unquoted(gids);
        for (ZabIdLong id : ListIds(list)) {
            if (!Read(Num(id), "NAME", t, &v)) break;
            if (v == name) {
                groupCursor.Add(id);
                break;
            }
        }
    } else if (gids != nullptr) {
        ZabIdLong id;
        // The number is not looked up in the GROUPS list. If it has no section, GroupGetInfo finds
        // no NAME and returns 6.
        if (!ZabDBP_ParseId(gids, &id)) return ZABCS_NOT_EXIST;
        groupCursor.Add(id);
    } else {
        // A uid of 0 means "not given". With uid 7 the list comes from [7] GROUPS, the groups of
        // user 7; uids would be used as the section name just as it stands.
        std::string sec = uid != 0 ? Num(uid) : uids != nullptr ? std::string(uids) : std::string(kGroups);
        if (!Read(sec, kGroups, t, &list)) return ZABCS_NOT_EXIST;
        ZabCS rc = FillCursor(groupCursor, list);
        if (rc != ZABCS_OKAY) return rc;
    }
    return GroupGetInfo(g);
}

// The public calls below run their work through this, so running out of memory becomes a result
// code. Other exceptions pass through. Destructors have run by the time the code is returned.
template <typename F>
ZabCS Guard(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

}  // namespace

ZabCS ZabDB_UserAdd(ZabServer* /*srvr*/, ZabUser* user) {
    // The functions behind the public calls use the record without a test, so null has to be
    // caught here.
    if (user == nullptr) return ZABCS_FAILED;
    return Guard([&] { return UserAdd(user); });
}

ZabCS ZabDB_UserUpdate(ZabServer* /*srvr*/, ZabUser* user) {
    if (user == nullptr) return ZABCS_FAILED;
    return Guard([&] { return UserUpdate(user); });
}

ZabCS ZabDB_UserDelete(ZabServer* /*srvr*/, ZabUser* user) {
    if (user == nullptr) return ZABCS_FAILED;
    return Guard([&] { return UserDelete(user); });
}

ZabCS ZabDB_UserQuery(ZabServer* /*srvr*/, const char* uids, const char* gids, ZabDBUserQueryType type,
                      ZabUser* user) {
    if (user == nullptr) return ZABCS_FAILED;
    return Guard([&] { return UserQuery(uids, gids, type, user); });
}

// Continues the latest ZabDB_UserQuery, whose first row that call has already delivered.
ZabCS ZabDB_UserQueryNext(ZabServer* /*srvr*/, ZabUser* user) {
    if (user == nullptr) return ZABCS_FAILED;
    return Guard([&] { return UserGetInfo(user); });
}

ZabCS ZabDB_UserAddToGroup(ZabServer* /*srvr*/, ZabUser* user, ZabGroup* group) {
    if (user == nullptr || group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return AddToGroup(user, group); });
}

// The record must hold both userid and uid: the first is removed from the member list, the second
// selects the user's own list of groups.
ZabCS ZabDB_UserDeleteFromGroup(ZabServer* /*srvr*/, ZabUser* user, ZabGroup* group) {
    if (user == nullptr || group == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        std::string userid;
        if (!Userid(user, &userid)) return ZABCS_FAILED;
        return DeleteFromGroup(userid, user->uid, group->gid);
    });
}

ZabCS ZabDB_GroupAdd(ZabServer* /*srvr*/, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return GroupAdd(group); });
}

ZabCS ZabDB_GroupUpdate(ZabServer* /*srvr*/, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return GroupUpdate(group); });
}

ZabCS ZabDB_GroupDelete(ZabServer* /*srvr*/, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return GroupDelete(group); });
}

ZabCS ZabDB_GroupQuery(ZabServer* /*srvr*/, const char* gids, const char* uids, ZabId uid, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return GroupQuery(gids, uids, uid, group); });
}

ZabCS ZabDB_GroupQueryNext(ZabServer* /*srvr*/, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return Guard([&] { return GroupGetInfo(group); });
}

ZabCS ZabDB_SystemGetInfo(ZabServer* /*srvr*/, ZabSystem* system) {
    if (system == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        const char* t = systemTbl.c_str();
        const std::string sec = "SYSTEM";
        ZabCS rc = ZABCS_OKAY;
        // One body serves fields of different types, as the value is cast to the type of the field
        // passed in. A missing key leaves its field untouched and sets the result to 6, while the
        // other keys are still read.
        auto req = [&](const char* key, auto& field) {
            long long n;
            if (ReadNumber(sec, key, t, &n))
                field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            else
                rc = ZABCS_FAILED;
        };
        req("PASSWD_EXP", system->passwd_exp);
        req("TIME_OUT", system->time_out);
        req("SYSLOG_MASK", system->syslog_mask);
        req("EXITLOG_MASK", system->exitlog_mask);
        req("PASSWD_MIN_LEN", system->passwd_min_len);
        req("SYS_MASK", system->sys_mask);
        return rc;
    });
}

ZabCS ZabDB_SystemUpdate(ZabServer* srvr, ZabSystem* system) {
    if (system == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        const char* t = systemTbl.c_str();
        const std::string sec = "SYSTEM";
        ZabCS rc;
        if ((rc = Plain(sec, "PASSWD_EXP", Num(system->passwd_exp), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "TIME_OUT", Num(system->time_out), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "SYSLOG_MASK", Num(system->syslog_mask), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "EXITLOG_MASK", Num(system->exitlog_mask), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "PASSWD_MIN_LEN", Num(system->passwd_min_len), t)) != ZABCS_OKAY) return rc;
        if ((rc = Plain(sec, "SYS_MASK", Num(system->sys_mask), t)) != ZABCS_OKAY) return rc;
        // The values are read back after the writes. If one differs from what was asked for, the
        // file has not taken it although each write reported success, and the result is
        // ZABCS_READ_ONLY.
        ZabSystem back{};
        if ((rc = ZabDB_SystemGetInfo(srvr, &back)) != ZABCS_OKAY) return rc;
        bool same = back.passwd_exp == system->passwd_exp && back.time_out == system->time_out &&
                    back.syslog_mask == system->syslog_mask && back.exitlog_mask == system->exitlog_mask &&
                    back.passwd_min_len == system->passwd_min_len && back.sys_mask == system->sys_mask;
        return same ? ZABCS_OKAY : ZABCS_READ_ONLY;
    });
}
