// Permission records of application groups (agperms.tbl): each group's IDS list and one record
// section [<ugid>|<agid>] per user or group, with the permission cursor.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "keldbcat.h"
#include "keldbcat_agp.h"

using namespace keldbcat;

namespace {

// Keeps the rights that users and groups hold on an application group, as one list of ids per
// group plus one record per id. Add and update share one write path. Delete works on one group, or
// walks the whole group list when the group is 0. Reads go through one cursor shared by the whole
// process: a call with a nonzero group fills it, and a call with group 0 takes its next row. A
// lookup for a single caller refills the same cursor, so it ends a listing that is still running.
constexpr size_t kRestrictMax = 32700;  // longest restriction text

ZabDBP_IdCursor permCursor;
ZabAgid permAgid = 0;  // the group of the running permission walk

// The length test comes before the first write, so a restriction of 32,701 characters is refused
// with the table untouched.
ZabCS IdAddUpdate(bool add, ZabAgid agid, ZabId ugid, const ZabIdApplGroup* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    const char* t = agpermsTbl.c_str();
    const char* qtext = idInfo->q_restrict != nullptr ? idInfo->q_restrict : "";
    if (std::strlen(qtext) > kRestrictMax) return ZABCS_FAILED;
    ZabCS rc;
    // The list comes first: an id already listed returns here and its existing record keeps its
    // values. An update leaves the list alone.
    if (add && (rc = ListInsertKey(Num(agid), "IDS", ugid, t)) != ZABCS_OKAY) return rc;
    std::string sec = PermRecord(ugid, agid);
    // Rights are stored as signed 16-bit numbers, so the bits 0xFFFF are written as -1.
    if ((rc = Confirmed(sec, "ID_PERMS", Num(static_cast<int16_t>(idInfo->id_perms)), t)) != ZABCS_OKAY)
        return rc;
    if ((rc = Plain(sec, "DOC_PERMS", Num(static_cast<int16_t>(idInfo->doc_perms)), t)) != ZABCS_OKAY)
        return rc;
    if ((rc = Plain(sec, "ANN_PERMS", Num(static_cast<int16_t>(idInfo->annot_perms)), t)) != ZABCS_OKAY)
        return rc;
    // An empty restriction is still written, so that an update clears an older text; GetPermInfo
    // then reports it as null.
    return *qtext != '\0' ? PlainText(sec, "Q_RESTRICT", qtext, t) : Plain(sec, "Q_RESTRICT", "", t);
}

// One group's removal of id (0: every record of the group).
ZabCS IdDeleteOne(ZabAgid agid, ZabId id) {
    const char* t = agpermsTbl.c_str();
    std::string ids;
    if (!Read(Num(agid), "IDS", t, &ids)) return ZABCS_FAILED;
    ZabCS rc;
    if (id == 0) {
        // The ids were read above because this deletion takes the list that names the records.
        if ((rc = DeleteSection(Num(agid), t)) != ZABCS_OKAY) return rc;
        for (ZabIdLong m : ListIds(ids))
            if ((rc = DeleteSection(PermRecord(m, agid), t)) != ZABCS_OKAY) return rc;
        return ZABCS_OKAY;
    }
    if ((rc = ListRemoveKey(Num(agid), "IDS", id, t)) != ZABCS_OKAY) return rc;
    // A record left behind by an earlier failure goes too, listed or not.
    return DeleteSection(PermRecord(id, agid), t);
}

// The next row of the permission cursor.
ZabCS GetPermInfo(ZabAgid agid, int allocate, ZabIdApplGroup* idInfo) {
    const ZabIdLong* id = permCursor.Next();
    if (id == nullptr) return ZABCS_NOT_EXIST;
    const char* t = agpermsTbl.c_str();
    std::string sec = PermRecord(*id, agid);
    ZabCS rc = ZABCS_OKAY;
    idInfo->id = *id;
    long long n;
    // A missing or malformed ID_PERMS is only remembered in rc, so the remaining fields are still
    // filled before the failure is returned.
    if (ReadNumber(sec, "ID_PERMS", t, &n))
        idInfo->id_perms = static_cast<ZabApplGroupIdPerms>(n);
    else
        rc = ZABCS_FAILED;
    // A record without data or note rights grants none.
    idInfo->doc_perms = static_cast<ZabDataPerms>(ReadNumberOr(sec, "DOC_PERMS", t, 0));
    idInfo->annot_perms = static_cast<ZabDataPerms>(ReadNumberOr(sec, "ANN_PERMS", t, 0));
    idInfo->q_restrict = nullptr;
    if (allocate != 0) {
        // The block always has the full maximum size, whatever the text's length. The caller owns
        // it and releases it with free.
        char* buf = static_cast<char*>(std::calloc(kRestrictMax + 1, 1));
        if (buf == nullptr) return ZABCS_MEMORY;
        std::string v;
        if (Read(sec, "Q_RESTRICT", t, &v)) {
            CopyField(buf, kRestrictMax + 1, v);
            idInfo->q_restrict = buf;
        } else {
            std::free(buf);
        }
    }
    return rc;
}

ZabCS IdQuery(ZabAgid agid, const char* ugidWS, ZabId ugid, bool getInfo, int allocate,
              ZabIdApplGroup* idInfo) {
    if (idInfo == nullptr) return ZABCS_FAILED;
    if (agid != 0) {
        permCursor.Reset();
        // Remembered because a continuing call passes group 0, while the record's section name
        // needs the real one.
        permAgid = agid;
        ZabCS rc = PrimePermCursor(permCursor, agid, ugidWS, ugid, getInfo, agpermsTbl.c_str(), "ID_PERMS");
        if (rc != ZABCS_OKAY) return rc;
    }
    return GetPermInfo(permAgid, allocate, idInfo);
}

}  // namespace

ZabCS ZabDB_ApplGroupIdAdd(ZabServer* /*srvr*/, ZabAgid agid, ZabId id, ZabIdApplGroup* idInfo) {
    try {
        return IdAddUpdate(true, agid, id, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupIdUpdate(ZabServer* /*srvr*/, ZabAgid agid, ZabId id, ZabIdApplGroup* idInfo) {
    try {
        return IdAddUpdate(false, agid, id, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupIdDelete(ZabServer* /*srvr*/, ZabAgid agid, ZabId id) {
    try {
        if (agid != 0) return IdDeleteOne(agid, id);
        std::string list;
        if (!Read("APPLICATION_GROUPS", "APPLICATION_GROUPS", agTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
        ZabCS rc = ZABCS_OKAY;
        for (ZabIdLong g : ListIds(list)) {
            rc = IdDeleteOne(g, id);
            // Only ZABCS_FAILED ends the walk; any other code is replaced by the next group's
            // result.
            if (rc == ZABCS_FAILED) break;
        }
        return rc;
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupIdQuery(ZabServer* /*srvr*/, ZabAgid agid, ZabIdApplGroup* idInfo) {
    try {
        return IdQuery(agid, nullptr, 0, false, 1, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_ApplGroupIdQueryNext(ZabServer* srvr, ZabIdApplGroup* idInfo) {
    // Group 0 skips the refill in IdQuery and so continues the running walk.
    return ZabDB_ApplGroupIdQuery(srvr, 0, idInfo);
}

ZabCS ZabDB_ApplGroupIdGetInfo(ZabServer* /*srvr*/, ZabAgid agid, const char* ugidWS, ZabId ugid,
                               int allocate, ZabIdApplGroup* idInfo) {
    try {
        return IdQuery(agid, ugidWS, ugid, true, allocate, idInfo);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}
