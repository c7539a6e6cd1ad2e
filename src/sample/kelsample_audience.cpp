// The users of the sample that the notes and print tests need beside the two regions: a second
// member of EAST and an outsider of its own group, added through the administrator's requests.
#include "kelsample_audience.h"

#include <cstring>
#include <map>
#include <string>

#include "kelcs.h"
#include "kelcsreq.h"
#include "kelsamplep.h"

namespace {

using kelsample::Copy;
using kelsample::MakeUser;
using kelsample::Session;

// Names to ids of the rows of a query.
template <class Row>
struct Names {
    // Take assigns by name, so of two rows with one name the later id stays.
    std::map<std::string, int32_t> ids;
    static int Take(void* cb, Row* r);
};
// pri_cb must point to a Names<ZabGroup> while the query runs, since cb is cast back to that type
// without a check.
template <>
int Names<ZabGroup>::Take(void* cb, ZabGroup* r) {
    // The name and id are copied into the map before the row is freed below, so nothing in the map
    // points into a released row.
    static_cast<Names*>(cb)->ids[r->name] = r->gid;
    ZabCS_GroupFree(r);
    return ZABCS_ROW_KEPT;
}
template <>
int Names<ZabApplGroup>::Take(void* cb, ZabApplGroup* r) {
    static_cast<Names*>(cb)->ids[r->name] = r->agid;
    ZabCS_ApplGroupFree(r);
    return ZABCS_ROW_KEPT;
}

// Asks for a free id, adds the user, then makes it a member of group. made receives the record as
// MakeUser built it, because each request works on its own copy, and OwnPassword needs that record
// later.
ZabCS AddUser(ZabServer* s, const char* userid, const char* passwd, const char* name, ZabGroup* group,
              ZabUser* made) {
    ZabId uid = 0;
    ZabCS rc = ZabCS_UserGetId(s, &uid);
    if (rc != ZABCS_OKAY) return rc;
    ZabUser& u = *made;
    u = MakeUser(uid, userid, passwd, name, 0);
    int prc = 0;
    ZabUser add = u;
    if ((rc = ZabCS_UserAdd(s, &add, &prc)) != ZABCS_OKAY) return rc;
    ZabUser ref = u;
    return ZabCS_GroupAddUser(s, group, &ref);
}

// The new user's own first change of password, which starts its lifetime.
ZabCS OwnPassword(const KelSampleInfo* info, ZabIconvStartupHandle iconv, const ZabUser& user,
                  const char* passwd) {
    // The session ends with this function, so its destructor logs the user off and releases the
    // handle on every return path.
    Session h;
    if (KelSample_LocalHandle(info, iconv, &h.s) != 0) return ZABCS_MEMORY;
    const ZabCS rc = h.Login(user.userid, passwd);
    // Only the answer that a password change is due leads on to the update. An ordinary logon
    // returns ZABCS_OKAY here with nothing to change.
    if (rc != ZABCS_PASSWD_CHNG) return rc;
    ZabUser u = user;
    Copy(u.passwd, passwd);
    int prc = 0;
    return ZabCS_UserUpdate(&h.s, &u, passwd, &prc);
}

}  // namespace

namespace {

ZabCS AddAudience(const KelSampleInfo* info, ZabIconvStartupHandle iconv) {
    Session adm;
    if (KelSample_LocalHandle(info, iconv, &adm.s) != 0) return ZABCS_MEMORY;
    ZabCS rc = adm.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD);
    if (rc != ZABCS_OKAY) return rc;
    ZabServer* s = &adm.s;
    Names<ZabGroup> groups;
    // The row callback reaches its map through pri_cb. It is cleared after the query, as the
    // handle outlives this use of the local map.
    s->pri_cb = &groups;
    rc = ZabCS_GroupQuery(s, nullptr, nullptr, 0, 0, Names<ZabGroup>::Take);
    s->pri_cb = nullptr;
    if (rc != ZABCS_OKAY) return rc;
    // The audit group is the mark of an earlier call: when it exists, nothing is added and no
    // password is changed.
    if (groups.ids.count(KELSAMPLE_GROUP_AUDIT) != 0) return ZABCS_OKAY;
    Names<ZabApplGroup> ags;
    s->pri_cb = &ags;
    rc = ZabCS_ApplGroupQuery(s, 1, s->sec_id->ids, nullptr, 0, Names<ZabApplGroup>::Take);
    s->pri_cb = nullptr;
    if (rc != ZABCS_OKAY) return rc;
    // These names are checked before the first write. The later ids[...] lookups would otherwise
    // insert a missing name with id 0 and go on with it.
    if (ags.ids.count(KELSAMPLE_AG_LINE) == 0 || ags.ids.count(KELSAMPLE_AG_PDF) == 0 ||
        groups.ids.count(KELSAMPLE_GROUP_EAST) == 0)
        return ZABCS_NOT_EXIST;

    ZabGroup audit{};
    if ((rc = ZabCS_GroupGetId(s, &audit.gid)) != ZABCS_OKAY) return rc;
    Copy(audit.name, KELSAMPLE_GROUP_AUDIT);
    Copy(audit.desc, "Sample auditors");
    if ((rc = ZabCS_GroupAdd(s, &audit)) != ZABCS_OKAY) return rc;
    // The group is named by its id and name alone; the other fields stay zero.
    ZabGroup east{};
    east.gid = groups.ids[KELSAMPLE_GROUP_EAST];
    Copy(east.name, KELSAMPLE_GROUP_EAST);
    ZabUser dave{}, erin{};
    if ((rc = AddUser(s, KELSAMPLE_MEMBER_USERID, KELSAMPLE_MEMBER_PASSWD, "Dave East", &east, &dave)) !=
        ZABCS_OKAY)
        return rc;
    if ((rc = AddUser(s, KELSAMPLE_OUTSIDER_USERID, KELSAMPLE_OUTSIDER_PASSWD, "Erin Audit", &audit,
                      &erin)) != ZABCS_OKAY)
        return rc;
    // Document bit 0x0001 is view and 0x0010 is print, so 0x0011 allows both. A notes value of
    // 0x0000 gives no right to notes.
    struct RowDef {
        const char* group;
        ZabDataPerms doc, annot;
    } rows[] = {{KELSAMPLE_AG_LINE, 0x0001, 0x0001}, {KELSAMPLE_AG_PDF, 0x0011, 0x0000}};
    for (const RowDef& r : rows) {
        ZabIdApplGroup row{};
        row.id = audit.gid;
        row.id_perms = 0x0001;
        row.doc_perms = r.doc;
        row.annot_perms = r.annot;
        // The condition tests the stored value 'E', not the "East" a folder shows. It is a local
        // array because q_restrict needs writable text, and it lives until the request below has
        // returned.
        char restrict[] = "region = 'E'";
        row.q_restrict = restrict;
        if ((rc = ZabCS_ApplGroupIdAdd(s, ags.ids[r.group], &row, row.id)) != ZABCS_OKAY) return rc;
    }
    // The administrator's work is done before the users log on. Clearing logged_on keeps the
    // destructor from logging off a second time, while it still releases the handle.
    ZabCS_ServerLogoff(s);
    adm.logged_on = false;
    if ((rc = OwnPassword(info, iconv, dave, KELSAMPLE_MEMBER_PASSWD)) != ZABCS_OKAY) return rc;
    return OwnPassword(info, iconv, erin, KELSAMPLE_OUTSIDER_PASSWD);
}

}  // namespace

extern "C" int KelSample_AddAudience(const KelSampleInfo* info, ZabIconvStartupHandle iconv) {
    if (info == nullptr) return ZABCS_FAILED;
    ZabIconvStartupHandle own = nullptr;
    if (iconv == nullptr) {
        if (ZabICONV_Startup(&own, nullptr) != ZABICONV_OKAY) return ZABCS_CONVERTER;
        iconv = own;
    }
    const ZabCS rc = AddAudience(info, iconv);
    // Only a converter started here is stopped, and only after AddAudience has returned and its
    // sessions have released their handles.
    if (own != nullptr) ZabICONV_Shutdown(own);
    return rc;
}
