// Users, groups and owner rows: the next free user and group id, adding, changing, removing and
// listing users and groups, memberships, owner rows, and the visibility and id-removal steps the
// other administration requests share. Rights are always judged on the stored records.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kelcsloginp.h"
#include "kelcsp.h"
#include "kelcsusrp.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbstore.h"
#include "kelexits.h"

namespace {

// Administers users, groups, memberships and owner rows, both for a remote session, which forwards
// each request through the transport, and for a local one, which works on the database. Most
// requests hand ZabCSP_Request a remote step, a rights test, a database step and a message step;
// ZabCS_UserUpdate runs these stages itself. Database steps first read the stored record by its
// number and judge the caller against that, not against what was passed in. Users and groups share
// one number range, so adding or deleting either first clears what the id still holds elsewhere.
// The session's own id list in srvr->sec_id feeds the ownership tests and is rebuilt when the
// caller's memberships change.
constexpr const char* kModule = "kelcsusr";

// Message-table rows.
constexpr unsigned int kRowUserAdd = 16;
constexpr unsigned int kRowUserDelete = 17;
constexpr unsigned int kRowUserUpdate = 18;
constexpr unsigned int kRowUserUpdatePw = 19;
constexpr unsigned int kRowUserUpdatePwFailed = 20;
constexpr unsigned int kRowGroupAdd = 21;
constexpr unsigned int kRowGroupDelete = 22;
constexpr unsigned int kRowGroupUpdate = 23;
constexpr unsigned int kRowGroupAddUser = 24;
constexpr unsigned int kRowGroupDeleteUser = 25;
constexpr unsigned int kRowIdAddUser = 182;
constexpr unsigned int kRowIdDeleteUser = 183;
constexpr unsigned int kRowIdUpdateUser = 184;
constexpr unsigned int kRowIdAddGroup = 185;
constexpr unsigned int kRowIdDeleteGroup = 186;
constexpr unsigned int kRowIdUpdateGroup = 187;

// One mask covers several kinds of administrator: 0x004C is 0x0040, 0x0008 and 0x0004 together,
// the last two being the user and system administrator bits that Grantable works with.
constexpr ZabUsrAdmin kUserCreators = 0x004C;
constexpr ZabUsrAdmin kGroupCreators = 0x00A4;
constexpr ZabUsrAdmin kOwnerRowAdmins = 0x002C;  // system, user or group administrator
// An owner row with either of these bits makes the id visible, while a change needs kChangeBit. A
// row holding 1 therefore shows a user (1 & 3 is not zero) but does not permit changing it (1 & 2
// is zero); a row holding 2 or 3 gives both.
constexpr ZabUsrGrpIdPerms kSeeBits = 0x3;
constexpr ZabUsrGrpIdPerms kChangeBit = 0x2;
// ProvePasswd compares this many characters and refuses a stored value of any other length.
constexpr size_t kHashLength = 13;
// Users take the numbers from 1 to this one and groups start right after it, so a bare id tells
// which kind it is. ZabCSP_IdAccess relies on that split.
constexpr ZabId kLastUid = ZABCSP_FIRST_GID - 1;

// Zero means the session has no security record. No stored user answers to it, because StoredUser
// refuses ids of zero or less, but code that compares an id with this result must rule out zero
// itself where zero could be passed in.
ZabId CallerUid(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->uid : 0;
}

ZabUsrAdmin CallerAdmin(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->admin : 0;
}

bool ExitConfigured(const ZabServer* srvr) {
    return (srvr->con_info.flags1 & ZAB_FLAGS1_SECURITY_EXIT) != 0;
}

// Stored hashes pass through only for a system or user administrator: anyone else gets hashes
// made and cleared as without the flag.
bool PassThrough(const ZabServer* srvr) {
    // The configuration flag alone is not enough; the caller's administrator bits count too. Where
    // this is true, the add and update requests store the password field as given and skip the
    // case folding, the length test and the hashing, since folding would corrupt a ready-made
    // hash.
    return (srvr->con_info.flags1 & ZAB_FLAGS1_PASSWD_PASSTHRU) != 0 &&
           ZabCSP_HasAdmin(srvr, ZABCSP_ADM_USERS);
}

// Upper-cases text unless the system record says that kind of text keeps its case.
void Fold(const ZabServer* srvr, char* text, ZabSystemMask keep_bit) {
    // Works in place, so callers that hold a const string fold a copy. Without a system record the
    // text is upper-cased, the same as when the keep bit is off.
    if (text == nullptr) return;
    if (srvr->system != nullptr && (srvr->system->sys_mask & keep_bit) != 0) return;
    ZabOS_strupr(text);
}

// Without a system record the minimum is 0, so even an empty password passes the length test.
size_t MinLength(const ZabServer* srvr) {
    return srvr->system != nullptr ? srvr->system->passwd_min_len : 0;
}

std::string Dec(ZabId id) {
    return std::to_string(id);
}

void Wipe(void* p, size_t n) {
    // explicit_bzero is used because a plain memset on a buffer that is not read again may be
    // optimized away, leaving the password in memory.
    explicit_bzero(p, n);
}

// Copies text into a password buffer (cut to its size); false when it does not fit.
bool CopyPasswd(char* out, const char* in) {
    // A null text counts as an empty password. The longest text that fits is ZABCSP_PASSWD_SIZE -
    // 1 characters, which leaves room for the terminator; when the text is longer, out is left
    // untouched.
    const size_t n = in != nullptr ? std::strlen(in) : 0;
    if (n >= ZABCSP_PASSWD_SIZE) return false;
    if (n > 0) std::memcpy(out, in, n);
    out[n] = '\0';
    return true;
}

// The walks report their end, and the deletes report finding no row, with the same code, 11. For a
// list that has been read through, or a cleanup with nothing to clean, that is success; other
// codes pass through unchanged.
ZabCS EndIsOkay(ZabCS rc) {
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

// The stored user numbered uid into *u (its password hash included). 11 when there is none.
ZabCS StoredUser(ZabServer* srvr, ZabId uid, ZabDBUserQueryType type, ZabUser* u) {
    // The record is zeroed before the range test, so the caller can wipe or read it whatever the
    // result. A number outside 1 to kLastUid gives 11 without a query, which keeps group ids from
    // being looked up as users.
    std::memset(u, 0, sizeof *u);
    if (uid <= 0 || uid > kLastUid) return ZABCS_NOT_EXIST;
    const std::string filter = Dec(uid);
    ZabCS rc = ZabDB_UserQuery(srvr, filter.c_str(), nullptr, type, u);
    ZabUser rest{};
    // The query yields its match in the first row; the remaining rows are read and dropped so that
    // the walk is run to its end before another query starts. A failed first call skips the loop,
    // and the result is that of the first call, not of the draining. The spare record is wiped
    // because user rows carry password hashes.
    ZabCS more = rc;
    while (more == ZABCS_OKAY) more = ZabDB_UserQueryNext(srvr, &rest);
    Wipe(&rest, sizeof rest);
    return rc;
}

// The stored group numbered gid into *g. 11 when there is none.
ZabCS StoredGroup(ZabServer* srvr, ZabId gid, ZabGroup* g) {
    // As in StoredUser, the output is zeroed first and an id of the wrong kind gives 11 without a
    // query.
    std::memset(g, 0, sizeof *g);
    if (gid < ZABCSP_FIRST_GID) return ZABCS_NOT_EXIST;
    // The walk over the listed groups: a number alone would also name a group that is not listed.
    ZabGroup row{};
    bool found = false;
    ZabCS rc = ZabDB_GroupQuery(srvr, nullptr, nullptr, 0, &row);
    // The walk continues after the match instead of breaking off, so it ends with 11 in the normal
    // case. Any other final code is a real error and is returned even if the group had been found
    // by then; *g may be filled in that case, but the caller must go by the result.
    while (rc == ZABCS_OKAY) {
        if (!found && row.gid == gid) {
            *g = row;
            found = true;
        }
        row = ZabGroup{};
        rc = ZabDB_GroupQueryNext(srvr, &row);
    }
    if (rc != ZABCS_NOT_EXIST) return rc;
    return found ? ZABCS_OKAY : ZABCS_NOT_EXIST;
}

// Rights on the stored group: a group administrator, or its owner is one of the caller's ids.
ZabCS GroupRights(ZabServer* srvr, const ZabGroup* stored) {
    // The owner can be a user or a group: stored->id is looked up in the caller's id list, so a
    // member of an owning group passes as well as the owning user.
    if (ZabCSP_HasAdmin(srvr, ZABCSP_ADM_GROUPS)) return ZABCS_OKAY;
    return ZabCSP_CheckSecIdToId(srvr, stored->id);
}

// Groups owned by id get no owner, so that a later holder of the id does not inherit them.
ZabCS Disown(ZabServer* srvr, ZabId id) {
    // The group numbers are collected first and the updates run after the walk has ended, so no
    // row is changed while it is being read. The set also makes a group that is listed twice get
    // one update.
    std::set<ZabId> owned;
    ZabGroup g{};
    ZabCS rc = ZabDB_GroupQuery(srvr, nullptr, nullptr, 0, &g);
    while (rc == ZABCS_OKAY) {
        if (g.id == id) owned.insert(g.gid);
        g = ZabGroup{};
        rc = ZabDB_GroupQueryNext(srvr, &g);
    }
    if (rc != ZABCS_NOT_EXIST) return rc;
    for (ZabId gid : owned) {
        // The full record is read again because ZabDB_GroupUpdate is given a whole group: only the
        // owner differs from what is stored. The first failure stops the loop, leaving the groups
        // already handled without an owner.
        if ((rc = StoredGroup(srvr, gid, &g)) != ZABCS_OKAY) return rc;
        g.id = 0;
        if ((rc = ZabDB_GroupUpdate(srvr, &g)) != ZABCS_OKAY) return rc;
    }
    return ZABCS_OKAY;
}

// The caller's id list anew (after a change of its memberships).
ZabCS RebuildIds(ZabServer* srvr) {
    // The new list is built before the old one is freed, so a failure leaves the session with its
    // previous list rather than none. The list is heap memory owned by sec_id; pointers taken from
    // it earlier are invalid after this call.
    if (srvr->sec_id == nullptr) return ZABCS_OKAY;
    char* ids = nullptr;
    const ZabCS rc = ZabCSP_CreateSecIds(srvr, srvr->sec_id->uid, &ids);
    if (rc != ZABCS_OKAY) return rc;
    std::free(srvr->sec_id->ids);
    srvr->sec_id->ids = ids;
    return ZABCS_OKAY;
}

// The administrator bits a creator may give: 0x0004 only by a system administrator, 0x0010 by an
// administrator of application groups and folders, 0x0020 by a group administrator, 0x0008 by a
// user administrator (each also by a system administrator), and any other bit only by one who holds
// it or is a system administrator.
ZabUsrAdmin Grantable(ZabUsrAdmin creator) {
    // For a creator without the system bit, the four bits in 0x003C are first removed and then
    // given back by their own rules, while other bits pass if the creator holds them. A creator
    // with 0x0048 gets 0x0040 from the first step and 0x0008 from the last, so 0x0048 in all. A
    // system administrator gets every bit.
    const bool sys = (creator & 0x0004) != 0;
    ZabUsrAdmin g = sys ? static_cast<ZabUsrAdmin>(~0u) : static_cast<ZabUsrAdmin>(creator & ~0x003Cu);
    if (creator & 0x0014) g |= 0x0010;
    if (creator & 0x0024) g |= 0x0020;
    if (creator & 0x000C) g |= 0x0008;
    return g;
}

// Proves the current password against the stored hash: 0 or 13 (3 for a failed conversion).
ZabCS ProvePasswd(ZabServer* srvr, const char* given, const char* stored) {
    // A user stored without a password is proved by an empty password and by nothing else.
    if (stored[0] == '\0') return given[0] == '\0' ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    char plain[ZABCSP_PASSWD_SIZE] = {};
    char hash_819[ZABCSP_PASSWD_SIZE] = {};
    // The conversion yields the given password and the stored hash in the form ZabOS_crypt works
    // on. The stored hash is then passed as the second argument to hash the given text, and equal
    // output proves the password.
    ZabCS rc = ZabCSP_ConvertPasswd(srvr, 0, given, stored, plain, hash_819);
    if (rc == ZABCS_OKAY) {
        // A stored value of any other length is no hash and proves nothing.
        if (std::strlen(hash_819) != kHashLength) {
            rc = ZABCS_PERMISSIONS;
        } else {
            char result[16] = {};
            ZabOS_crypt(plain, hash_819, result);
            // The differences of all thirteen characters are gathered before deciding, so the time
            // taken does not tell how many leading characters matched. A result of the wrong
            // length starts diff at 1 and can never match; the zero-filled 16-byte buffer keeps
            // the loop's reads inside it.
            unsigned char diff = std::strlen(result) == kHashLength ? 0 : 1;
            for (size_t i = 0; i < kHashLength; ++i)
                diff |= static_cast<unsigned char>(result[i] ^ hash_819[i]);
            rc = diff == 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
            Wipe(result, sizeof result);
        }
    }
    Wipe(plain, sizeof plain);
    Wipe(hash_819, sizeof hash_819);
    return rc;
}

// The lowest id from first on that no row of the walk holds.
template <typename Rec, typename First, typename Next, typename IdOf>
ZabCS NextFree(ZabId first, ZabId* out, First&& first_row, Next&& next_row, IdOf&& id_of) {
    // All ids are collected before the search, so the order of the walk does not matter and gaps
    // are reused: with 1, 2 and 4 taken and first at 1 the result is 3. With no rows at all the
    // result is first itself.
    std::set<ZabId> taken;
    Rec rec{};
    ZabCS rc = first_row(&rec);
    while (rc == ZABCS_OKAY) {
        taken.insert(id_of(rec));
        rec = Rec{};
        rc = next_row(&rec);
    }
    Wipe(&rec, sizeof rec);
    // A walk that breaks off gives an incomplete set, and an id that looks free might be taken, so
    // the result is set only after a normal end.
    if (rc != ZABCS_NOT_EXIST) return rc;
    ZabId cand = first;
    while (taken.count(cand) != 0) ++cand;
    *out = cand;
    return ZABCS_OKAY;
}

// The id found is not reserved, so two sessions can be given the same number. The add requests
// therefore test the id again and answer that it exists when another session was quicker.
ZabCS UserGroupGetId(ZabServer* srvr, bool user, ZabId* id) {
    if (id == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientUserGroupGetId(srvr, user ? 1 : 0, id); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            ZabId next = 0;
            ZabCS rc;
            if (user) {
                rc = NextFree<ZabUser>(
                    1, &next,
                    [&](ZabUser* u) { return ZabDB_UserQuery(srvr, nullptr, nullptr, ZABDB_USRQ_NORMAL, u); },
                    [&](ZabUser* u) { return ZabDB_UserQueryNext(srvr, u); },
                    [](const ZabUser& u) { return u.uid; });
                // The search itself has no upper limit; a user number past kLastUid would fall
                // into the group range, so a full range is reported as a failure.
                if (rc == ZABCS_OKAY && next > kLastUid) rc = ZABCS_FAILED;
            } else {
                rc = NextFree<ZabGroup>(
                    ZABCSP_FIRST_GID, &next,
                    [&](ZabGroup* g) { return ZabDB_GroupQuery(srvr, nullptr, nullptr, 0, g); },
                    [&](ZabGroup* g) { return ZabDB_GroupQueryNext(srvr, g); },
                    [](const ZabGroup& g) { return g.gid; });
            }
            if (rc == ZABCS_OKAY) *id = next;
            return rc;
        },
        ZabCSP_NoLog);
}

// Clears what an earlier holder of a new id left: permission rows, owner rows and owned groups.
ZabCS ClearId(ZabServer* srvr, ZabId id) {
    // The order goes from permission rows to owner rows, first those where the id is owned, then
    // those where it is the owner, and last to groups whose owner it is. Adding runs this as well
    // as deleting, so a reused number starts with no rights left over from an earlier holder. The
    // first failure stops the sequence.
    ZabCS rc = ZabCSP_IdDelete(srvr, id);
    if (rc == ZABCS_OKAY) rc = ZabCSP_OwnerRowsDelete(srvr, id, 0);
    if (rc == ZABCS_OKAY) rc = ZabCSP_OwnerRowsDelete(srvr, 0, id);
    if (rc == ZABCS_OKAY) rc = Disown(srvr, id);
    return rc;
}

// The id and display name of the owner of an owner-row request: the user when given, else the
// group. False when neither is given.
bool Owner(const ZabUser* owner_user, const ZabGroup* owner_group, ZabId* id, const char** name) {
    // When both owners are given the user wins and the group is ignored. The name is only pointed
    // at, so it is valid as long as the caller's record is.
    if (owner_user != nullptr) {
        *id = owner_user->uid;
        *name = owner_user->name;
        return true;
    }
    if (owner_group != nullptr) {
        *id = owner_group->gid;
        *name = owner_group->name;
        return true;
    }
    return false;
}

ZabCS OwnerRowRights(ZabServer* srvr) {
    return ZabCSP_HasAdmin(srvr, kOwnerRowAdmins) ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

}  // namespace

// ======== Shared private steps ========

ZabCS ZabCSP_GetUserGroupId(ZabServer* srvr, ZabId uid, ZabUsrGrpIdPerms* id_perms) {
    *id_perms = 0;
    // A session without an id list holds no owner rows, so the result is success with no bits, not
    // an error.
    const char* ids = srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
    if (ids == nullptr) return ZABCS_OKAY;
    ZabUsrGrpId row{};
    ZabUsrGrpIdPerms bits = 0;
    ZabCS rc = ZabDB_UserGroupIdQuery(srvr, uid, ids, &row);
    while (rc == ZABCS_OKAY) {
        // The caller may reach the same user through several of its ids, and the rights add up: a
        // row with 1 through one id and a row with 2 through another give 3. Rows for another id
        // are skipped.
        if (row.id == uid) bits |= row.perms;
        row = ZabUsrGrpId{};
        rc = ZabDB_UserGroupIdQueryNext(srvr, &row);
    }
    if (rc != ZABCS_NOT_EXIST) return rc;
    *id_perms = bits;
    return ZABCS_OKAY;
}

ZabCS ZabCSP_CheckSecIdToId(ZabServer* srvr, ZabId id) {
    // Without an id list ownership cannot be shown, so the answer is a refusal.
    const char* ids = srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
    if (ids == nullptr) return ZABCS_PERMISSIONS;
    const std::string want = Dec(id);
    // The ids are text, so a hit counts only when it is a whole entry between commas or
    // parentheses. In \"(12,340)\" the search for 12 succeeds, while 34 is found but followed by 0
    // and so rejected. The search resumes one character further on, since a later hit may still be
    // a whole entry.
    for (const char* p = std::strstr(ids, want.c_str()); p != nullptr; p = std::strstr(p + 1, want.c_str())) {
        const char before = p == ids ? '\0' : p[-1];
        const char after = p[want.size()];
        if ((before == ',' || before == '(') && (after == ',' || after == ')')) return ZABCS_OKAY;
    }
    return ZABCS_PERMISSIONS;
}

ZabCS ZabCSP_AccessGroupInit(ZabServer* srvr, int* count, ZabId** array) {
    *count = 0;
    *array = nullptr;
    const ZabId uid = CallerUid(srvr);
    // An empty array is enough here: ZabCSP_AccessGroup lets group administrators through before
    // it looks at the array, and a session without a user has no memberships to list.
    if (ZabCSP_HasAdmin(srvr, ZABCSP_ADM_GROUPS) || uid == 0) return ZABCS_OKAY;
    int n = 0, cap = 0;
    ZabId* arr = nullptr;
    ZabGroup g{};
    ZabCS rc = ZabDB_GroupQuery(srvr, nullptr, nullptr, uid, &g);
    while (rc == ZABCS_OKAY) {
        // Room is added 100 entries at a time, so the first 100 groups need one allocation. When
        // realloc fails the old block is still valid; the break leads to the common error exit
        // below, which frees it.
        if (n == cap) {
            auto* grown = static_cast<ZabId*>(std::realloc(arr, (cap + 100) * sizeof(ZabId)));
            if (grown == nullptr) {
                rc = ZABCS_MEMORY;
                break;
            }
            arr = grown;
            cap += 100;
        }
        arr[n++] = g.gid;
        g = ZabGroup{};
        rc = ZabDB_GroupQueryNext(srvr, &g);
    }
    // The outputs are set only when the walk ended normally. On an error they keep null and 0, so
    // the caller has nothing to free; on success the array belongs to the caller, who frees it
    // with std::free.
    if (rc != ZABCS_NOT_EXIST) {
        std::free(arr);
        return rc;
    }
    *count = n;
    *array = arr;
    return ZABCS_OKAY;
}

int ZabCSP_AccessGroup(ZabServer* srvr, const ZabGroup* group, int count, const ZabId* array) {
    // A group is visible to a group administrator, to the user who owns it, to its members, and to
    // members of a group that owns it. The last two are one loop because array holds the caller's
    // groups and both ids can be compared with each entry. Build the array with
    // ZabCSP_AccessGroupInit for the same session.
    if (ZabCSP_HasAdmin(srvr, ZABCSP_ADM_GROUPS)) return 1;
    const ZabId uid = CallerUid(srvr);
    if (uid != 0 && group->id == uid) return 1;
    for (int i = 0; i < count; ++i)
        if (array[i] == group->gid || array[i] == group->id) return 1;
    return 0;
}

ZabCS ZabCSP_IdAccess(ZabServer* srvr, ZabId id, int count, const ZabId* array, int* acc) {
    *acc = 0;
    // Zero stands for no particular id and is open to every caller. Throughout this method a
    // refusal is a successful return with *acc at 0; an error code means that the question could
    // not be answered.
    if (id == 0) {
        *acc = 1;
        return ZABCS_OKAY;
    }
    const bool user = id < ZABCSP_FIRST_GID;
    if (user && (ZabCSP_HasAdmin(srvr, ZABCSP_ADM_USERS) || id == CallerUid(srvr))) {
        *acc = 1;
        return ZABCS_OKAY;
    }
    if (!user && ZabCSP_HasAdmin(srvr, ZABCSP_ADM_GROUPS)) {
        *acc = 1;
        return ZABCS_OKAY;
    }
    // When the administrator bits do not settle it, the owner rows are tried for users and groups
    // alike. A user has no other route, so it ends there with *acc at 0; a group still has its
    // owner and members to check.
    ZabUsrGrpIdPerms perms = 0;
    ZabCS rc = ZabCSP_GetUserGroupId(srvr, id, &perms);
    if (rc != ZABCS_OKAY) return rc;
    if ((perms & kSeeBits) != 0) {
        *acc = 1;
        return ZABCS_OKAY;
    }
    if (user) return ZABCS_OKAY;
    ZabGroup g{};
    rc = StoredGroup(srvr, id, &g);
    // A group that is not stored is reported as not accessible, not as an error.
    if (rc == ZABCS_NOT_EXIST) return ZABCS_OKAY;
    if (rc != ZABCS_OKAY) return rc;
    *acc = ZabCSP_AccessGroup(srvr, &g, count, array);
    return ZABCS_OKAY;
}

ZabCS ZabCSP_IdDelete(ZabServer* srvr, ZabId id) {
    ZabCS rc;
    // Having no rows to delete is the usual case for each table, so 11 is turned into success and
    // the sequence goes on. A real failure stops it with its code in rc; the last step needs no
    // test because rc is returned either way.
    const auto step = [&](ZabCS r) {
        rc = r == ZABCS_NOT_EXIST ? ZABCS_OKAY : r;
        return rc == ZABCS_OKAY;
    };
    if (!step(ZabDB_FolderIdDelete(srvr, 0, id))) return rc;
    if (!step(ZabDB_FolderIdFldsDelete(srvr, 0, id))) return rc;
    if (!step(ZabDB_ApplGroupIdDelete(srvr, 0, id))) return rc;
    if (!step(ZabDB_ApplIdDelete(srvr, 0, 0, id))) return rc;
    if (!step(ZabDB_NamedQueryDelete(srvr, id, 0, nullptr))) return rc;
    if (!step(ZabDB_AnnDelete(srvr, nullptr, nullptr, nullptr, nullptr, id))) return rc;
    if (!step(ZabDB_PrinterOptionsDelete(srvr, id, nullptr))) return rc;
    step(ZabDB_PrinterIdDelete(srvr, nullptr, id));
    return rc;
}

ZabCS ZabCSP_OwnerRowsDelete(ZabServer* srvr, ZabId id, ZabId owner_id) {
    // Zero marks the side that is left open: ClearId passes (id, 0) for the rows about the id and
    // (0, id) for the rows it owns.
    ZabUsrGrpId row{id, owner_id, 0};
    return EndIsOkay(ZabDB_UserGroupIdDelete(srvr, &row));
}

// ======== Ids ========

ZabCS ZabCS_UserGetId(ZabServer* srvr, ZabId* id) {
    return UserGroupGetId(srvr, true, id);
}

ZabCS ZabCS_GroupGetId(ZabServer* srvr, ZabId* id) {
    return UserGroupGetId(srvr, false, id);
}

// ======== Users ========

ZabCS ZabCS_UserAdd(ZabServer* srvr, ZabUser* user, int* passwd_rc) {
    if (user == nullptr || passwd_rc == nullptr) return ZABCS_FAILED;
    *passwd_rc = ZAB_PASSWD_OKAY;
    const bool pt = PassThrough(srvr);
    char plain[ZABCSP_PASSWD_SIZE] = {};
    const ZabCS rc = ZabCSP_Request(
        srvr,
        [&] {
            // The transport reports the password result in its own type, so it goes through a
            // local variable before it reaches the caller's int.
            ZabPasswdRC prc = ZAB_PASSWD_OKAY;
            const ZabCS r = ZabXPORT_ClientUserAdd(srvr, user, &prc);
            *passwd_rc = prc;
            return r;
        },
        [&]() -> ZabCS {
            if (!ZabCSP_HasAdmin(srvr, kUserCreators)) return ZABCS_PERMISSIONS;
            if (user->uid <= 0 || user->uid > kLastUid) return ZABCS_FAILED;
            // The terminators are forced before any string function sees the fields, so a caller's
            // buffer filled to the last byte cannot be read past its end.
            user->userid[sizeof user->userid - 1] = '\0';
            user->passwd[sizeof user->passwd - 1] = '\0';
            // The length test comes after the folding and is reported in *passwd_rc along with the
            // refusal, so the caller can tell a short password from missing rights.
            if (!pt) {
                Fold(srvr, user->userid, ZAB_SYSTEM_MASK_USERID_CASE);
                Fold(srvr, user->passwd, ZAB_SYSTEM_MASK_PASSWD_CASE);
                if (std::strlen(user->passwd) < MinLength(srvr)) {
                    *passwd_rc = ZAB_PASSWD_MIN_LEN;
                    return ZABCS_PERMISSIONS;
                }
            }
            return ZABCS_OKAY;
        },
        [&]() -> ZabCS {
            // Zero is also what ZabCS_UserUpdate stores when somebody else sets the password; a
            // date is stored only when users change their own.
            user->last_pw_chng = 0;
            // Bits the creator may not give are dropped silently rather than refused. A creator
            // with 0x0008 who asks for 0x000C creates a user with 0x0008.
            user->admin &= Grantable(CallerAdmin(srvr));
            // The plain text is kept apart because user->passwd is overwritten with the hash,
            // while the security exit is given the text.
            CopyPasswd(plain, user->passwd);
            // An id in use by another user is refused; the userid is checked by the store.
            ZabUser other{};
            ZabCS r = StoredUser(srvr, user->uid, ZABDB_USRQ_NORMAL, &other);
            Wipe(&other, sizeof other);
            if (r == ZABCS_OKAY) return ZABCS_EXISTS;
            if (r != ZABCS_NOT_EXIST) return r;
            // The exit decides before anything is stored.
            if (ExitConfigured(srvr)) {
                r = ZabCSX_Security(srvr, srvr->msg_info.userid, nullptr, nullptr, user->userid, plain,
                                    ZABCSXIT_SECURITY_USER_ADD);
                if (r != ZABCS_OKAY) {
                    *passwd_rc = ZAB_PASSWD_USEREXIT;
                    return r;
                }
            }
            // Hashing comes before the first write, so a failed conversion leaves the stored data
            // as it was.
            if (!pt && (r = ZabCSP_crypt(srvr, plain, user->passwd)) != ZABCS_OKAY) return r;
            if ((r = ClearId(srvr, user->uid)) != ZABCS_OKAY) return r;
            if ((r = ZabDB_UserAdd(srvr, user)) != ZABCS_OKAY) return r;
            // The creator owns the new user; without that row the user is taken away again.
            ZabUsrGrpId own{user->uid, CallerUid(srvr), kSeeBits};
            // The owner row gives the creator both the see and the change bit, which later lets a
            // creator without user administrator rights update or delete this user. If it cannot
            // be written, the error of this step is returned, whatever the removal of the user
            // gives.
            if ((r = ZabDB_UserGroupIdAdd(srvr, &own)) != ZABCS_OKAY) {
                ZabDB_UserDelete(srvr, user);
                return r;
            }
            return ZABCS_OKAY;
        },
        [&] {
            ZabCS_Msg(srvr, kRowUserAdd, 'S', user->userid, 'I', user->uid, 'S', kModule, 'I', __LINE__, 'V');
        });
    // The record now holds the hash, which a local caller does not get back. With pass-through it
    // is the caller's own value and stays. The wipe comes after the request because its message
    // still uses the record.
    if (ZabCSP_IsLocal(srvr) && !pt) Wipe(user->passwd, sizeof user->passwd);
    Wipe(plain, sizeof plain);
    return rc;
}

ZabCS ZabCS_UserDelete(ZabServer* srvr, ZabUser* user) {
    if (user == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientUserDelete(srvr, user); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            user->userid[sizeof user->userid - 1] = '\0';
            Fold(srvr, user->userid, ZAB_SYSTEM_MASK_USERID_CASE);
            ZabUser stored{};
            ZabCS rc = StoredUser(srvr, user->uid, ZABDB_USRQ_NORMAL, &stored);
            Wipe(stored.passwd, sizeof stored.passwd);
            if (rc != ZABCS_OKAY) return rc;
            // The number and the userid must name the same user, so an outdated number that now
            // belongs to someone else does not delete that person. Case is ignored in the
            // comparison, and a mismatch looks the same as a missing user.
            if (strcasecmp(stored.userid, user->userid) != 0) return ZABCS_NOT_EXIST;
            const ZabUsrAdmin adm = CallerAdmin(srvr);
            // User administrator rights are normally enough, but not for deleting oneself, nor for
            // a caller whose only user-administering bit is 0x0008 when the target holds 0x0004 or
            // 0x0010. In these cases, and for callers without those rights, an owner row with the
            // change bit is required.
            bool need_owner = !ZabCSP_HasAdmin(srvr, ZABCSP_ADM_USERS) || stored.uid == CallerUid(srvr) ||
                              ((adm & ZABCSP_ADM_USERS) == 0x0008 && (stored.admin & 0x0014) != 0);
            if (need_owner) {
                ZabUsrGrpIdPerms perms = 0;
                if ((rc = ZabCSP_GetUserGroupId(srvr, stored.uid, &perms)) != ZABCS_OKAY) return rc;
                if ((perms & kChangeBit) == 0) return ZABCS_PERMISSIONS;
            }
            if ((rc = ClearId(srvr, stored.uid)) != ZABCS_OKAY) return rc;
            if ((rc = ZabDB_UserDelete(srvr, &stored)) != ZABCS_OKAY) return rc;
            // Here the exit is called after the user has been deleted, unlike in the add and
            // update requests, and its result becomes the result of the step.
            if (ExitConfigured(srvr))
                rc = ZabCSX_Security(srvr, srvr->msg_info.userid, stored.userid, nullptr, nullptr, nullptr,
                                     ZABCSXIT_SECURITY_USER_DELETE);
            return rc;
        },
        [&] {
            ZabCS_Msg(srvr, kRowUserDelete, 'S', user->userid, 'I', user->uid, 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

// On entry user->passwd carries the current password and passwd the new one, or null to leave the
// password alone. The method calls ZabCS_Startup and ZabCS_Shutdown itself, and each path after a
// successful startup must leave through the shutdown with its result.
ZabCS ZabCS_UserUpdate(ZabServer* srvr, ZabUser* user, const char* passwd, int* passwd_rc) {
    if (user == nullptr || passwd_rc == nullptr) return ZABCS_FAILED;
    *passwd_rc = ZAB_PASSWD_OKAY;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        ZabPasswdRC prc = ZAB_PASSWD_OKAY;
        rc = ZabXPORT_ClientUserUpdate(srvr, user, passwd, passwd != nullptr ? 1 : 0, &prc);
        *passwd_rc = prc;
        return ZabCS_Shutdown(srvr, rc);
    }
    const bool pt = PassThrough(srvr);
    const bool new_pw = passwd != nullptr;
    // A session without a security record has caller id 0; the second test keeps it from counting
    // as the owner of a record numbered 0.
    const bool self = user->uid == CallerUid(srvr) && user->uid != 0;
    const bool user_admin = ZabCSP_HasAdmin(srvr, ZABCSP_ADM_USERS);
    char cur[ZABCSP_PASSWD_SIZE] = {};
    char fresh[ZABCSP_PASSWD_SIZE] = {};
    bool refused_before = true;  // a refusal of the rights or length test writes no message
    user->userid[sizeof user->userid - 1] = '\0';
    user->passwd[sizeof user->passwd - 1] = '\0';
    // A password that is too long is refused rather than cut, since a cut one would be stored as
    // something the user never chose.
    if (!CopyPasswd(fresh, passwd) || !CopyPasswd(cur, user->passwd)) {
        rc = ZABCS_FAILED;
    } else {
        if (!pt) {
            Fold(srvr, user->userid, ZAB_SYSTEM_MASK_USERID_CASE);
            Fold(srvr, cur, ZAB_SYSTEM_MASK_PASSWD_CASE);
            Fold(srvr, fresh, ZAB_SYSTEM_MASK_PASSWD_CASE);
            if (new_pw && std::strlen(fresh) < MinLength(srvr)) {
                *passwd_rc = ZAB_PASSWD_MIN_LEN;
                rc = ZABCS_PERMISSIONS;
            }
        }
    }
    if (rc == ZABCS_OKAY) {
        rc = ZabCSP_DBStep(srvr, [&]() -> ZabCS {
            ZabCS r;
            // Users may update themselves and user administrators may update others; everybody
            // else needs an owner row with the change bit for this user.
            if (!self && !user_admin) {
                ZabUsrGrpIdPerms perms = 0;
                if ((r = ZabCSP_GetUserGroupId(srvr, user->uid, &perms)) != ZABCS_OKAY) return r;
                if ((perms & kChangeBit) == 0) return ZABCS_PERMISSIONS;
            }
            // From here on a failed password change is recorded with its own message. The flag is
            // set inside the database step because the rights test takes place there too.
            refused_before = false;
            ZabUser stored{};
            r = StoredUser(srvr, user->uid, ZABDB_USRQ_UPD, &stored);
            if (r != ZABCS_OKAY) {
                Wipe(&stored, sizeof stored);
                return r;
            }
            // The local catalog keeps a user under its userid: another userid would name another
            // user's entry, so only the stored one is written.
            const bool renamed = strcasecmp(stored.userid, user->userid) != 0;
            // Users who are not administrators and update themselves are not refused for a
            // different userid: their stored userid is put back further down. For the others a
            // different userid fails, with case ignored.
            if (renamed && (user_admin || !self)) {
                Wipe(&stored, sizeof stored);
                return ZABCS_FAILED;
            }
            // The current password must be proved by users changing their own, administrators
            // included, and by a caller without system administrator rights who changes a system
            // administrator's. With a security exit configured this test is skipped and the exit
            // receives the current password instead.
            if (new_pw && !pt) {
                const bool proof =
                    !ExitConfigured(srvr) &&
                    (self || (!ZabCSP_HasAdmin(srvr, ZABCSP_ADM_SYSTEM) && (stored.admin & 0x0004)));
                if (proof && (r = ProvePasswd(srvr, cur, stored.passwd)) != ZABCS_OKAY) {
                    Wipe(&stored, sizeof stored);
                    return r;
                }
            }
            // Administrator bits against the stored ones.
            const ZabUsrAdmin adm = CallerAdmin(srvr);
            // Only a caller with 0x0004 can alter the bits of a user who has it; for other callers
            // the stored bits are kept whole.
            if ((stored.admin & 0x0004) && !(adm & 0x0004)) {
                user->admin = stored.admin;
            } else {
                if (!(stored.admin & 0x0004) && !(adm & 0x0004)) user->admin &= ~0x0004u;
                // keep marks the bits the caller may not give, and these are taken from the stored
                // record, so they can be neither set nor cleared. With a caller of 0x0008, stored
                // 0x0020 and requested 0x0018, only 0x0008 is taken from the request and 0x0020 is
                // retained: the result is 0x0028.
                const ZabUsrAdmin keep = static_cast<ZabUsrAdmin>(~Grantable(adm) & ~0x0004u);
                user->admin = static_cast<ZabUsrAdmin>((user->admin & ~keep) | (stored.admin & keep));
            }
            // This comes after the bit calculation and overrides it: users without administrator
            // rights cannot change their own userid, administrator bits or time-out, whatever the
            // record says.
            if (!user_admin && self) {
                std::memcpy(user->userid, stored.userid, sizeof user->userid);
                user->admin = stored.admin;
                user->time_out = stored.time_out;
            }
            if (new_pw) {
                if (pt) {
                    std::memcpy(user->passwd, fresh, sizeof user->passwd);
                } else if ((r = ZabCSP_crypt(srvr, fresh, user->passwd)) != ZABCS_OKAY) {
                    Wipe(&stored, sizeof stored);
                    return r;
                }
                // The date is set only for a change by the user; a password set by someone else
                // gets 0, as for a new user.
                user->last_pw_chng = self ? ZabDate_GetCurrent('Z') : 0;
            } else {
                // The update writes the whole record, and user->passwd still holds the current
                // password as typed. Without this copy that text would replace the stored hash.
                std::memcpy(user->passwd, stored.passwd, sizeof user->passwd);
                user->last_pw_chng = stored.last_pw_chng;
            }
            // The exit decides before anything is stored.
            if (ExitConfigured(srvr) && (new_pw || renamed)) {
                r = ZabCSX_Security(srvr, srvr->msg_info.userid, stored.userid, cur, user->userid,
                                    new_pw ? fresh : nullptr, ZABCSXIT_SECURITY_USER_UPDATE);
                if (r != ZABCS_OKAY) {
                    *passwd_rc = ZAB_PASSWD_USEREXIT;
                    Wipe(&stored, sizeof stored);
                    return r;
                }
            }
            Wipe(&stored, sizeof stored);
            return ZabDB_UserUpdate(srvr, user);
        });
    }
    // This runs on each local path, failures included, so neither the typed password nor the new
    // hash stays in the caller's record. With pass-through the field is left as it is.
    if (!pt) Wipe(user->passwd, sizeof user->passwd);
    Wipe(cur, sizeof cur);
    Wipe(fresh, sizeof fresh);
    if (rc == ZABCS_OKAY)
        ZabCS_Msg(srvr, new_pw ? kRowUserUpdatePw : kRowUserUpdate, 'S', user->userid, 'I', user->uid, 'S',
                  kModule, 'I', __LINE__, 'V');
    else if (new_pw && !refused_before)
        ZabCS_Msg(srvr, kRowUserUpdatePwFailed, 'S', user->userid, 'I', user->uid, 'S', kModule, 'I',
                  __LINE__, 'V');
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_UserQuery(ZabServer* srvr, const char* usr, const char* grp, ZabIdLong agid, ZabIdLong fid,
                      ZabUserQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientUserQuery(srvr, usr, grp, agid, fid, func); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            const bool pt = PassThrough(srvr);
            std::string filter = usr != nullptr ? usr : "";
            // Folding works on the copy, since usr is const. A null usr is later passed on as
            // null, not as an empty filter.
            if (usr != nullptr) Fold(srvr, filter.data(), ZAB_SYSTEM_MASK_USERID_CASE);
            // Each row is on the heap because the callback may keep it by returning
            // ZABCS_ROW_KEPT; the record is then the callback's to free and a new one is allocated
            // for the next row. Otherwise it is freed here.
            auto* rec = static_cast<ZabUser*>(std::calloc(1, sizeof(ZabUser)));
            if (rec == nullptr) return ZABCS_MEMORY;
            ZabCS rc =
                ZabDB_UserQuery(srvr, usr != nullptr ? filter.c_str() : nullptr, grp, ZABDB_USRQ_NORMAL, rec);
            while (rc == ZABCS_OKAY) {
                // The hash is removed before the visibility tests and the callback, so without
                // pass-through no receiver of the list sees it.
                if (!pt) Wipe(rec->passwd, sizeof rec->passwd);
                // User administrators, and users looking at their own row, keep this full value;
                // for others it is replaced by the bits of their owner rows. The result also
                // reaches the callback in id_perms.
                ZabUsrGrpIdPerms perms = kSeeBits;
                if (!ZabCSP_HasAdmin(srvr, ZABCSP_ADM_USERS) && rec->uid != CallerUid(srvr) &&
                    (rc = ZabCSP_GetUserGroupId(srvr, rec->uid, &perms)) != ZABCS_OKAY)
                    break;
                bool visible = (perms & kSeeBits) != 0;
                // With a folder or application group given, the list narrows to users who have a
                // row of their own there. A missing row hides the user and the walk goes on, while
                // another error ends the list.
                if (visible && fid != 0) {
                    ZabIdFolder row{};
                    const ZabCS r = ZabDB_FolderIdGetInfo(srvr, fid, nullptr, rec->uid, &row);
                    if (r == ZABCS_NOT_EXIST)
                        visible = false;
                    else if ((rc = r) != ZABCS_OKAY)
                        break;
                }
                if (visible && agid != 0) {
                    ZabIdApplGroup row{};
                    const ZabCS r = ZabDB_ApplGroupIdGetInfo(srvr, agid, nullptr, rec->uid, 0, &row);
                    // The row starts zeroed, so freeing q_restrict is harmless when the lookup
                    // found nothing.
                    std::free(row.q_restrict);
                    if (r == ZABCS_NOT_EXIST)
                        visible = false;
                    else if ((rc = r) != ZABCS_OKAY)
                        break;
                }
                if (visible) {
                    rec->id_perms = perms;
                    if (func == nullptr || func(srvr->pri_cb, rec) != ZABCS_ROW_KEPT) ZabCS_UserFree(rec);
                    rec = static_cast<ZabUser*>(std::calloc(1, sizeof(ZabUser)));
                    if (rec == nullptr) return ZABCS_MEMORY;
                } else {
                    // A hidden row was not handed out, so its record is cleared and used again
                    // instead of being allocated anew.
                    Wipe(rec, sizeof *rec);
                }
                rc = ZabDB_UserQueryNext(srvr, rec);
            }
            // The loop always leaves one record over, filled or not, and it may hold a hash when
            // an error broke off the walk. An empty list ends as success.
            Wipe(rec, sizeof *rec);
            ZabCS_UserFree(rec);
            return EndIsOkay(rc);
        },
        ZabCSP_NoLog);
}

// ======== Groups ========

ZabCS ZabCS_GroupAdd(ZabServer* srvr, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGroup(srvr, XPORT_GROUP_ADD, group); },
        [&]() -> ZabCS {
            if (!ZabCSP_HasAdmin(srvr, kGroupCreators)) return ZABCS_PERMISSIONS;
            // The number must lie in the group range, or the new group would be taken for a user
            // wherever ids are told apart by size.
            return group->gid >= ZABCSP_FIRST_GID ? ZABCS_OKAY : ZABCS_FAILED;
        },
        [&]() -> ZabCS {
            ZabGroup other{};
            ZabCS rc = StoredGroup(srvr, group->gid, &other);
            if (rc == ZABCS_OKAY) return ZABCS_EXISTS;
            if (rc != ZABCS_NOT_EXIST) return rc;
            // The clearing follows the test for an existing group: the other way round, a refused
            // add would strip the group that already holds the number.
            if ((rc = ClearId(srvr, group->gid)) != ZABCS_OKAY) return rc;
            return ZabDB_GroupAdd(srvr, group);
        },
        [&] {
            ZabCS_Msg(srvr, kRowGroupAdd, 'S', group->name, 'I', group->gid, 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

ZabCS ZabCS_GroupDelete(ZabServer* srvr, ZabGroup* group) {
    if (group == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGroup(srvr, XPORT_GROUP_DELETE, group); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            ZabGroup stored{};
            ZabCS rc = StoredGroup(srvr, group->gid, &stored);
            if (rc != ZABCS_OKAY) return rc;
            if ((rc = GroupRights(srvr, &stored)) != ZABCS_OKAY) return rc;
            // Membership is read from the session's list, which still names the group after its
            // deletion until RebuildIds replaces it.
            const bool member = ZabCSP_CheckSecIdToId(srvr, stored.gid) == ZABCS_OKAY;
            if ((rc = ClearId(srvr, stored.gid)) != ZABCS_OKAY) return rc;
            // The deletion is committed before the id list is rebuilt, so the session's rights
            // change only once the deletion has succeeded.
            rc = ZabDB_Commit(srvr, ZabDB_GroupDelete(srvr, &stored), __FILE__, __LINE__);
            if (rc == ZABCS_OKAY && member) rc = RebuildIds(srvr);
            return rc;
        },
        [&] {
            ZabCS_Msg(srvr, kRowGroupDelete, 'S', group->name, 'I', group->gid, 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

ZabCS ZabCS_GroupUpdate(ZabServer* srvr, ZabGroup* group, ZabId prev_owner_id) {
    if (group == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGroupUpdate(srvr, group, prev_owner_id); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            // The owner that counts is the stored one, whatever prev_owner_id says.
            ZabGroup stored{};
            ZabCS rc = StoredGroup(srvr, group->gid, &stored);
            if (rc != ZABCS_OKAY) return rc;
            if ((rc = GroupRights(srvr, &stored)) != ZABCS_OKAY) return rc;
            return ZabDB_GroupUpdate(srvr, group);
        },
        [&] {
            ZabCS_Msg(srvr, kRowGroupUpdate, 'S', group->name, 'I', group->gid, 'S', kModule, 'I', __LINE__,
                      'V');
        });
}

ZabCS ZabCS_GroupQuery(ZabServer* srvr, const char* usr, const char* grp, ZabIdLong agid, ZabIdLong fid,
                       ZabGroupQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientGroupQuery(srvr, usr, grp, agid, fid, func); }, ZabCSP_NoRights,
        [&]() -> ZabCS {
            int count = 0;
            ZabId* array = nullptr;
            // The caller's groups are read once before the walk, so judging a row needs no further
            // query. The array must be freed on every way out from here on.
            ZabCS rc = ZabCSP_AccessGroupInit(srvr, &count, &array);
            if (rc != ZABCS_OKAY) return rc;
            std::string filter = usr != nullptr ? usr : "";
            if (usr != nullptr) Fold(srvr, filter.data(), ZAB_SYSTEM_MASK_USERID_CASE);
            auto* rec = static_cast<ZabGroup*>(std::calloc(1, sizeof(ZabGroup)));
            if (rec == nullptr) {
                std::free(array);
                return ZABCS_MEMORY;
            }
            rc = ZabDB_GroupQuery(srvr, grp, usr != nullptr ? filter.c_str() : nullptr, 0, rec);
            while (rc == ZABCS_OKAY) {
                // Unlike the user list, this one does not look at owner rows: administrator
                // rights, ownership and membership decide.
                bool visible = ZabCSP_AccessGroup(srvr, rec, count, array) != 0;
                if (visible && fid != 0) {
                    ZabIdFolder row{};
                    const ZabCS r = ZabDB_FolderIdGetInfo(srvr, fid, nullptr, rec->gid, &row);
                    if (r == ZABCS_NOT_EXIST)
                        visible = false;
                    else if ((rc = r) != ZABCS_OKAY)
                        break;
                }
                if (visible && agid != 0) {
                    ZabIdApplGroup row{};
                    const ZabCS r = ZabDB_ApplGroupIdGetInfo(srvr, agid, nullptr, rec->gid, 0, &row);
                    std::free(row.q_restrict);
                    if (r == ZABCS_NOT_EXIST)
                        visible = false;
                    else if ((rc = r) != ZABCS_OKAY)
                        break;
                }
                if (visible) {
                    if (func == nullptr || func(srvr->pri_cb, rec) != ZABCS_ROW_KEPT) ZabCS_GroupFree(rec);
                    // As in the user list, a delivered record is replaced by a new one, because
                    // the callback has either kept it or it has been freed.
                    rec = static_cast<ZabGroup*>(std::calloc(1, sizeof(ZabGroup)));
                    if (rec == nullptr) {
                        std::free(array);
                        return ZABCS_MEMORY;
                    }
                } else {
                    std::memset(rec, 0, sizeof *rec);
                }
                rc = ZabDB_GroupQueryNext(srvr, rec);
            }
            ZabCS_GroupFree(rec);
            std::free(array);
            return EndIsOkay(rc);
        },
        ZabCSP_NoLog);
}

namespace {

// A membership change on the stored group and user, with the caller's id list rebuilt when the
// caller's own memberships changed.
ZabCS Membership(ZabServer* srvr, ZabGroup* group, ZabUser* user, bool add) {
    // Both records are read from the store by number and the write uses those, so the names the
    // caller passes reach only the message. Rights are needed on the group alone; the user just
    // has to exist.
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientGroupUser(srvr, add ? XPORT_GROUP_ADD_USER : XPORT_GROUP_DELETE_USER, group,
                                            user);
        },
        ZabCSP_NoRights,
        [&]() -> ZabCS {
            ZabGroup g{};
            ZabCS rc = StoredGroup(srvr, group->gid, &g);
            if (rc != ZABCS_OKAY) return rc;
            if ((rc = GroupRights(srvr, &g)) != ZABCS_OKAY) return rc;
            ZabUser u{};
            rc = StoredUser(srvr, user->uid, ZABDB_USRQ_NORMAL, &u);
            Wipe(u.passwd, sizeof u.passwd);
            if (rc != ZABCS_OKAY) return rc;
            rc = add ? ZabDB_UserAddToGroup(srvr, &u, &g) : ZabDB_UserDeleteFromGroup(srvr, &u, &g);
            rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
            // Without the rebuild the session would go on judging its rights by the old
            // memberships, for example still passing as a member of the group it has just left.
            if (rc == ZABCS_OKAY && u.uid == CallerUid(srvr)) rc = RebuildIds(srvr);
            return rc;
        },
        [&] {
            ZabCS_Msg(srvr, add ? kRowGroupAddUser : kRowGroupDeleteUser, 'S', user->userid, 'I', user->uid,
                      'S', group->name, 'I', group->gid, 'S', kModule, 'I', __LINE__, 'V');
        });
}

}  // namespace

ZabCS ZabCS_GroupAddUser(ZabServer* srvr, ZabGroup* group, ZabUser* user) {
    if (group == nullptr || user == nullptr) return ZABCS_FAILED;
    return Membership(srvr, group, user, true);
}

ZabCS ZabCS_GroupDeleteUser(ZabServer* srvr, ZabGroup* group, ZabUser* user) {
    if (group == nullptr || user == nullptr) return ZABCS_FAILED;
    return Membership(srvr, group, user, false);
}

// ======== Owner rows ========

namespace {

ZabCS OwnerRowWrite(ZabServer* srvr, bool add, ZabUser* user, ZabUser* owner_user, ZabGroup* owner_group,
                    ZabUsrGrpIdPerms perms) {
    if (user == nullptr) return ZABCS_FAILED;
    ZabId owner = 0;
    const char* owner_name = "";
    // A row needs both sides, so a missing owner fails here before any request is made. In
    // ZabCS_UserGroupIdDelete one side may be missing.
    if (!Owner(owner_user, owner_group, &owner, &owner_name)) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientUserGroupId(srvr,
                                              add ? XPORT_USER_GROUP_ID_ADD : XPORT_USER_GROUP_ID_UPDATE,
                                              user, owner_user, owner_group, perms);
        },
        [&] { return OwnerRowRights(srvr); },
        [&] {
            ZabUsrGrpId row{user->uid, owner, perms};
            return add ? ZabDB_UserGroupIdAdd(srvr, &row) : ZabDB_UserGroupIdUpdate(srvr, &row);
        },
        [&] {
            const unsigned int msg = owner_user != nullptr ? (add ? kRowIdAddUser : kRowIdUpdateUser)
                                                           : (add ? kRowIdAddGroup : kRowIdUpdateGroup);
            ZabCS_Msg(srvr, msg, 'S', user->userid, 'I', user->uid, 'S', owner_name, 'I', owner, 'I',
                      static_cast<int>(perms), 'S', kModule, 'I', __LINE__, 'V');
        });
}

}  // namespace

ZabCS ZabCS_UserGroupIdAdd(ZabServer* srvr, ZabUser* user, ZabUser* owner_user, ZabGroup* owner_group,
                           uint32_t perms) {
    return OwnerRowWrite(srvr, true, user, owner_user, owner_group, perms);
}

ZabCS ZabCS_UserGroupIdUpdate(ZabServer* srvr, ZabUser* user, ZabUser* owner_user, ZabGroup* owner_group,
                              uint32_t perms) {
    return OwnerRowWrite(srvr, false, user, owner_user, owner_group, perms);
}

ZabCS ZabCS_UserGroupIdDelete(ZabServer* srvr, ZabUser* user, ZabUser* owner_user, ZabGroup* owner_group) {
    ZabId owner = 0;
    const char* owner_name = "";
    const bool has_owner = Owner(owner_user, owner_group, &owner, &owner_name);
    // With one side missing its id stays 0, which widens the delete to all rows of the other side;
    // with both missing nothing would limit it, so that is refused.
    if (user == nullptr && !has_owner) return ZABCS_FAILED;
    bool found = true;
    const ZabCS rc = ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientUserGroupIdDelete(srvr, user, owner_user, owner_group); },
        [&] { return OwnerRowRights(srvr); },
        [&] {
            ZabUsrGrpId row{user != nullptr ? user->uid : 0, owner, 0};
            const ZabCS r = ZabDB_UserGroupIdDelete(srvr, &row);
            // Finding no row counts as success inside the request, and the flag carries the fact
            // out so that the caller still gets 11 at the end. On a remote session the flag stays
            // true and the server's answer is returned unchanged.
            found = r != ZABCS_NOT_EXIST;
            return EndIsOkay(r);
        },
        [&] {
            // The message names one user and one owner, so a delete with one side open writes
            // none.
            if (user == nullptr || !has_owner) return;
            ZabCS_Msg(srvr, owner_user != nullptr ? kRowIdDeleteUser : kRowIdDeleteGroup, 'S', user->userid,
                      'I', user->uid, 'S', owner_name, 'I', owner, 'S', kModule, 'I', __LINE__, 'V');
        });
    return rc == ZABCS_OKAY && !found ? ZABCS_NOT_EXIST : rc;
}

ZabCS ZabCS_UserGroupIdQuery(ZabServer* srvr, ZabId id, ZabUserGroupIdQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientUserGroupIdQuery(srvr, id, func); }, ZabCSP_NoRights,
        [&] {
            return ZabCSP_RowWalk<ZabUsrGrpId>(
                srvr, func, ZabCS_UserGroupIdFree,
                [&](ZabUsrGrpId* r) { return ZabDB_UserGroupIdQuery(srvr, id, nullptr, r); },
                [&](ZabUsrGrpId* r) { return ZabDB_UserGroupIdQueryNext(srvr, r); });
        },
        ZabCSP_NoLog);
}
