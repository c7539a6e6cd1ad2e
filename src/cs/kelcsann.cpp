// Notes of a document: adding, changing, deleting and listing them, with the note mark that a group
// of note type 'Y' keeps in each document's handle. Locally the rights are the session user's on
// the group as the catalog holds them.
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldate.h"
#include "keldbcat.h"
#include "keldbdoc.h"
#include "keldbstore.h"

namespace {

constexpr const char* kModule = "kelcsann";
constexpr ZabDataPerms kAnnAdd = 0x02;
constexpr ZabDataPerms kAnnDelete = 0x04;
constexpr ZabDataPerms kAnnUpdate = 0x08;
constexpr ZabApplGroupIdPerms kSeesAll = 0x0006;
constexpr ZabApplGroupLog kLogAdd = 0x0400;
constexpr ZabApplGroupLog kLogDelete = 0x0800;
constexpr ZabApplGroupLog kLogUpdate = 0x1000;

const char* OwnIds(const ZabServer* srvr) {
    return srvr->sec_id != nullptr ? srvr->sec_id->ids : nullptr;
}

// Whether the caller sees every note of group agid: an administrator, or a caller whose row on
// the group administers it. *all is set; the result is 0 or a lookup failure.
ZabCS SeesAllNotes(ZabServer* srvr, ZabAgid agid, bool* all) {
    *all = ZabCSP_HasAdmin(srvr, ZABCSP_ADMIN_FOLDERS);
    if (*all) return ZABCS_OKAY;
    if (OwnIds(srvr) == nullptr || !ZabCSP_IdListValid(OwnIds(srvr))) return ZABCS_PERMISSIONS;
    ZabIdApplGroup row{};
    const ZabCS rc = ZabDB_ApplGroupIdGetInfo(srvr, agid, OwnIds(srvr), 0, 0, &row);
    std::free(row.q_restrict);
    if (rc == ZABCS_NOT_EXIST) return ZABCS_OKAY;
    if (rc != ZABCS_OKAY) return rc;
    *all = (row.id_perms & kSeesAll) != 0;
    return ZABCS_OKAY;
}

// The note owner owner is one the caller may act for: public, one of its own ids, or any for a
// caller who sees every note.
bool MayActFor(const ZabServer* srvr, ZabId owner, bool sees_all) {
    return sees_all || owner == 0 || ZabCSP_IdListHas(OwnIds(srvr), owner);
}

// The rights test of a note change: the session user's annot_perms on the group (from the catalog,
// in a database step of its own) must have right, and the note's owner must be one the caller may
// act for. 13 otherwise.
ZabCS NoteRights(ZabServer* srvr, const ZabApplGroup* grp, const ZabAnn* ann, ZabDataPerms right) {
    if (grp == nullptr || ann == nullptr || srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, grp->agid, 0, OwnIds(srvr), &row);
        std::free(row.q_restrict);
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        if ((row.annot_perms & right) == 0) return ZABCS_PERMISSIONS;
        bool all = false;
        rc = SeesAllNotes(srvr, grp->agid, &all);
        if (rc != ZABCS_OKAY) return rc;
        return MayActFor(srvr, ann->id, all) ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    });
}

// Rewrites the document's index row with the note mark mark (a copy that differs only in it).
ZabCS UpdateMark(ZabServer* srvr, ZabApplGroup* grp, ZabDoc* doc, ZabAnnType mark) {
    if (doc == nullptr || doc->handle == nullptr) return ZABCS_FAILED;
    ZabDocHandle hndl = *doc->handle;
    hndl.annot = mark;
    ZabDoc copy = *doc;
    copy.handle = &hndl;
    return ZabDB_DocUpdate(srvr, grp, nullptr, doc, &copy);
}

// The system-log message of a note change: the id form when the note has an owner.
void NoteMsg(ZabServer* srvr, const ZabApplGroup* grp, const ZabAnn* ann, unsigned int row_id,
             unsigned int row_plain, int line) {
    if (ann->id != 0)
        ZabCS_Msg(srvr, row_id, 'I', static_cast<int>(ann->id), 'S', grp->name, 'I',
                  static_cast<int>(grp->agid), 'S', kModule, 'I', line, 'V');
    else
        ZabCS_Msg(srvr, row_plain, 'S', grp->name, 'I', static_cast<int>(grp->agid), 'S', kModule, 'I', line,
                  'V');
}

}  // namespace

ZabCS ZabCS_AnnAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAnn(srvr, XPORT_ANN_ADD, appl_grp, doc, ann); },
        [&] { return NoteRights(srvr, appl_grp, ann, kAnnAdd); },
        [&] {
            // The note is the session user's, whatever name the caller put in.
            std::memset(ann->userid, 0, sizeof ann->userid);
            std::memcpy(ann->userid, srvr->msg_info.userid, sizeof ann->userid - 1);
            ann->time_stamp = ZabDate_GetCurrent('Z');
            const ZabCS rc = ZabDB_AnnAdd(srvr, appl_grp, doc, ann);
            // A stored note stays reported as stored even when the mark cannot be refreshed, so
            // that a retry does not store it twice.
            if (rc == ZABCS_OKAY && appl_grp->ann_type == 'Y') (void)UpdateMark(srvr, appl_grp, doc, 'Y');
            return rc;
        },
        [&] {
            if ((appl_grp->log & kLogAdd) != 0) NoteMsg(srvr, appl_grp, ann, 51, 50, __LINE__);
        });
}

ZabCS ZabCS_AnnUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAnn(srvr, XPORT_ANN_UPDATE, appl_grp, doc, ann); },
        [&] { return NoteRights(srvr, appl_grp, ann, kAnnUpdate); },
        [&] { return ZabDB_AnnUpdate(srvr, appl_grp, doc, ann); },
        [&] {
            if ((appl_grp->log & kLogUpdate) != 0) NoteMsg(srvr, appl_grp, ann, 151, 150, __LINE__);
        });
}

ZabCS ZabCS_AnnDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAnn(srvr, XPORT_ANN_DELETE, appl_grp, doc, ann); },
        [&] { return NoteRights(srvr, appl_grp, ann, kAnnDelete); },
        [&] {
            ZabCS rc = ZabDB_AnnDelete(srvr, appl_grp, nullptr, doc, ann, ann->id);
            if (rc != ZABCS_OKAY || appl_grp->ann_type != 'Y') return rc;
            long cnt = 0;
            rc = ZabDB_AnnCount(srvr, appl_grp->agid, doc->handle, nullptr, &cnt);
            if (rc == ZABCS_OKAY) return ZABCS_OKAY;
            if (rc != ZABCS_NOT_EXIST) return rc;
            // The note is gone whatever happens to the mark: a deleted note is reported deleted,
            // as a stored one is reported stored (a retry could only fail on the missing note).
            if (UpdateMark(srvr, appl_grp, doc, 'N') == ZABCS_OKAY) doc->handle->annot = 'N';
            return ZABCS_OKAY;
        },
        [&] {
            if ((appl_grp->log & kLogDelete) != 0) NoteMsg(srvr, appl_grp, ann, 53, 52, __LINE__);
        });
}

ZabCS ZabCS_AnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* doc_hndl, ZabAnnQueryFunc func) {
    if (doc_hndl == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientAnnQuery(srvr, agid, doc_hndl, func); }, ZabCSP_NoRights,
        [&] {
            bool all = false;
            ZabCS rc = SeesAllNotes(srvr, agid, &all);
            if (rc != ZABCS_OKAY) return rc;
            const char* filter = all ? nullptr : OwnIds(srvr);
            if (func == nullptr) {
                long cnt = 0;
                rc = ZabDB_AnnCount(srvr, agid, doc_hndl, filter, &cnt);
                if (rc == ZABCS_OKAY) doc_hndl->annot = 'Y';
                if (rc == ZABCS_NOT_EXIST) {
                    doc_hndl->annot = 'N';
                    rc = ZABCS_OKAY;
                }
                return rc;
            }
            return ZabCSP_RowWalk<ZabAnn>(
                srvr, func, ZabCS_AnnFree,
                [&](ZabAnn* a) { return ZabDB_AnnQuery(srvr, agid, doc_hndl, filter, a); },
                [&](ZabAnn* a) { return ZabDB_AnnQueryNext(srvr, a); });
        },
        ZabCSP_NoLog);
}
