// Retrieval of stored data: a document's object (whole, or one further segment of a document stored
// in segments) and resource groups from the nodes of the group's storage set by way of the node's
// object server, the requests on resource handles, a document's printer-option text, the length of a
// string as the server counts it, and the fetch of a server file from the print directories (its
// local work is the storage manager's, kelcssm_maint.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kelcsdoc.h"
#include "kelcsfolp.h"
#include "kelcsget.h"
#include "kelcsmaint.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "kelcssm.h"
#include "kelcsssp.h"
#include "kelexits.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelmsgs.h"
#include "kelpriv.h"
#include "kelutil.h"

namespace {

constexpr const char* kModule = "kelcsdget";

constexpr unsigned int kRowDocGet = ZabMSGS_Row<66>;
constexpr unsigned int kRowResGet = ZabMSGS_Row<67>;

constexpr ZabApplGroupLog kLogRetrieve = 0x2;
constexpr ZabFldMask kFldLogged = 0x20;
constexpr ZabDataPerms kDocView = 0x1;
constexpr ZabDataPerms kDocAdd = 0x2;
constexpr ZabDataPerms kDocPrint = 0x10;
constexpr ZabUsrAdmin kFileAdmin = 0x0014;
constexpr ZabNodeStatus kNodeLocal = 0x01;
constexpr int kRouteMask = 0x01;
// Starting value of the mask a retrieval hands to the storage manager by address. Afterwards the
// same variable is read as the place where the data was found, so each retrieval needs a fresh
// copy of this constant.
constexpr ZabSMMask kLookEverywhere =
    ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC | ZABSM_MASK_EXT_CACHE;
constexpr size_t kNameChars = sizeof(ZabDocHandle::name);

// The session user's document rights on group agid from the server's own catalog, in a database
// step of its own: 0 when the row has one of the bits of right, else 13.
ZabCS DocRight(ZabServer* srvr, ZabAgid agid, ZabDataPerms right) {
    // A session without an identity has no ids to look up, so it is refused before the catalog is
    // opened.
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        const ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, agid, 0, srvr->sec_id->ids, &row);
        // The lookup may fill in a query restriction on the heap. Just the permission bits matter
        // here, so it is released before any of the returns below.
        std::free(row.q_restrict);
        // An unknown group and a group without rights give the same code, so the caller cannot
        // find out from the answer which groups exist.
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        // One matching bit is enough. With right 0x11 (view or print), a row holding 0x10 passes
        // because 0x10 & 0x11 is not zero.
        return (row.doc_perms & right) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    });
}

// An object or group name that may become part of a store path: 1 to max characters of
// [A-Za-z0-9$], ended within its field.
bool SafeName(const char* name, size_t field, size_t max) {
    // An unterminated field gives n == field. Callers pass a max of field - 1, so such a name
    // fails the length test: in a field of 12 bytes, 12 is greater than 11.
    const size_t n = strnlen(name, field);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i) {
        // The cast is needed because isalnum is undefined for negative char values. Separators and
        // dots fail the test, so a name cannot lead out of its directory.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '$') return false;
    }
    return true;
}

bool SafeGroup(const ZabApplGroup* grp) {
    return grp != nullptr && SafeName(grp->agid_name, sizeof grp->agid_name, sizeof grp->agid_name - 1);
}

// The location text of a retrieval message: node name, node id and server name.
struct Location {
    // The texts are borrowed from the node, from the server or from literals, so a Location must
    // not outlive the node and server it was made from.
    const char* node;
    int nid;
    const char* server;
};

// The cache bits are tested before the node bits, so a mask with both reports a cache. For
// example, an external cache hit with no node on a server that is not an object server gives
// "-EXTERNAL CACHE-", 0 and "-LOCAL-".
Location LocationOf(const ZabServer* srvr, ZabSMMask mask, const ZabStorageNode* node) {
    const int nid = node != nullptr ? node->nid : 0;
    const char* server = node != nullptr && (node->status & kNodeLocal) == 0 ? node->hostname : "-LOCAL-";
    if ((mask & (ZABSM_MASK_CACHE | ZABSM_MASK_EXT_CACHE)) != 0) {
        // For a cache hit at a local node, an object server reports its own name in place of
        // "-LOCAL-". A node that is not local keeps the hostname chosen above.
        if (node == nullptr || (node->status & kNodeLocal) != 0)
            server = (srvr->con_info.flags1 & ZAB_FLAGS1_OBJECT_SERVER) != 0 ? srvr->name : "-LOCAL-";
        return {(mask & ZABSM_MASK_CACHE) != 0 ? "-CACHE-" : "-EXTERNAL CACHE-", nid, server};
    }
    if ((mask & (ZABSM_MASK_PRI | ZABSM_MASK_SEC)) != 0 && node != nullptr) return {node->name, nid, server};
    // Reached when no known place bit is set, or when the data came from a node but the caller
    // gave none to name.
    return {"-UNKNOWN-", nid, server};
}

// The field text of a retrieval message: the values of the fields marked for logging, in field order,
// separated by ','; it stops after the value that takes it past 254 characters.
std::string LogFields(const ZabApplGroup* grp, const ZabDoc* doc) {
    std::string out;
    if (doc->flds == nullptr || grp->flds == nullptr) return out;
    // The length is tested before a value is added, so the result can pass 254. At 250 characters
    // a comma and a value of 10 still go in, giving 261, and then the loop ends.
    for (ZabIndex i = 0; i < grp->flds_num && out.size() <= 254; ++i) {
        const ZabFieldFixedInfo& f = grp->flds[i];
        if ((f.mask & kFldLogged) == 0) continue;
        // Values and field descriptions are parallel arrays, so the document must hold at least
        // flds_num values of this very group.
        const ZabField& v = doc->flds[i];
        char text[64];
        std::string value;
        switch (f.type) {
            case ZAB_FIELD_TYPE_BIGINT:
                std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.b));
                value = text;
                break;
            case ZAB_FIELD_TYPE_DECIMAL:
                std::snprintf(text, sizeof text, "%.2f", v.d);
                value = text;
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                std::snprintf(text, sizeof text, "%ld", static_cast<long>(v.i));
                value = text;
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                std::snprintf(text, sizeof text, "%hd", v.n);
                value = text;
                break;
            case ZAB_FIELD_TYPE_STRING:
                value = "'" + std::string(v.str != nullptr ? v.str : "") + "'";
                break;
            default:
                // This continues the for loop, not the switch, so a field of another type leaves
                // neither a value nor a stray comma.
                continue;
        }
        if (!out.empty()) out += ',';
        out += value;
    }
    return out;
}

// The location a retrieval reports for the mask the storage manager found the data under.
ZabDocLocation LocationFromMask(ZabSMMask mask) {
    // The order matters when several bits are set: cache (1) wins over external cache (4), and
    // whatever remains, primary or secondary node, is reported as 2.
    if ((mask & ZABSM_MASK_CACHE) != 0) return 1;
    if ((mask & ZABSM_MASK_EXT_CACHE) != 0) return 4;
    return 2;
}

// The one request of a local server without a database step of its own: rights() (13 and the like
// end it), then local().
template <typename Remote, typename Rights, typename Local>
ZabCS PlainRequest(ZabServer* srvr, Remote&& remote, Rights&& rights, Local&& local) {
    // A failed startup returns at once, without a shutdown. After a successful one both branches
    // must reach ZabCS_Shutdown, which receives their result and decides the final code, so the
    // callables must report errors by return value.
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = remote();
    } else {
        // Rights are checked on the local branch alone. A remote session goes straight to
        // remote(), so anything checked in rights() or local() has not been checked here for it.
        rc = rights();
        if (rc == ZABCS_OKAY) rc = local();
    }
    return ZabCS_Shutdown(srvr, rc);
}

}  // namespace

// ======== Documents ========

ZabCS ZabCS_DocHandleSegmentInfo(ZabLargeObject* lo, int32_t seg, ZabDocHandle* doc_hndl,
                                 ZabDocHandle* seg_hndl) {
    if (lo == nullptr || doc_hndl == nullptr || seg_hndl == nullptr) return ZABCS_FAILED;
    // Valid numbers run from 1 to segs_num - 1. Segment 0 is the document's own object and has no
    // entry in the table, so it is refused here.
    if (seg < 1 || static_cast<uint32_t>(seg) >= lo->segs_num || lo->seg == nullptr ||
        lo->segs_per_array == 0)
        return ZABCS_FAILED;
    // The table is split into arrays of segs_per_array entries and starts with segment 1. With 4
    // entries per array, segment 6 is entry 5, found in array 1 at position 1.
    const uint32_t entry = static_cast<uint32_t>(seg) - 1;
    const ZabLargeObjectSegment* arr = lo->seg[entry / lo->segs_per_array];
    if (arr == nullptr) return ZABCS_FAILED;
    const ZabLargeObjectSegment& e = arr[entry % lo->segs_per_array];
    *seg_hndl = *doc_hndl;
    // The copy above is shallow: extra_info is still the document handle's pointer, so seg_hndl
    // must not release it. The offset and length belong to the document's own object and are
    // cleared, while the compressed range comes from the segment's entry.
    seg_hndl->off = 0;
    seg_hndl->len = 0;
    seg_hndl->comp_off = e.comp_off;
    seg_hndl->comp_len = e.comp_len;
    // The segment's object: its two name characters stand three places after the first letter of
    // the document's object name, when they and the end byte fit the name field.
    for (size_t p = 0; p < 8 && p < kNameChars && seg_hndl->name[p] != '\0'; ++p) {
        // Digits in front of the letter are skipped. In "12FAAA" the letter is at index 2, so an
        // entry named "AB" goes to indexes 5 and 6 and the end byte to 7, giving "12FAAAB".
        if (!std::isalpha(static_cast<unsigned char>(seg_hndl->name[p]))) continue;
        // When the suffix does not fit, the name stays the document's and the call still returns
        // ZABCS_OKAY.
        if (p + 5 < kNameChars) {
            seg_hndl->name[p + 3] = e.name[0];
            seg_hndl->name[p + 4] = e.name[1];
            seg_hndl->name[p + 5] = '\0';
        }
        break;
    }
    return ZABCS_OKAY;
}

ZabCS ZabCSP_DocGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageNode* snode,
                    ZabDoc* doc, ZabResHandle* res_hndl, char doc_type, char comp_type, char ann_type,
                    ZabDataRetrieveFunc func) {
    // The work is split in three: a remote server gets the whole request, while a local one first
    // checks the view right and then fetches, records the location, logs and looks up annotations,
    // in that order.
    if (appl_grp == nullptr || doc == nullptr || doc->handle == nullptr) return ZABCS_FAILED;
    const bool log = (appl_grp->log & kLogRetrieve) != 0;
    return PlainRequest(
        srvr,
        [&] {
            return ZabXPORT_ClientDocGet(
                srvr, XPORT_DOC_GET1, appl_grp, appl, snode, doc, res_hndl, static_cast<ZabDocType>(doc_type),
                static_cast<ZabCompressType>(comp_type), static_cast<ZabAnnType>(ann_type), func);
        },
        [&] { return DocRight(srvr, appl_grp->agid, kDocView); },
        [&] {
            ZabDocHandle* h = doc->handle;
            // These checks stand on the local branch because it is here that the names reach the
            // storage manager and may become part of a path. They must come before any storage
            // call.
            if (appl == nullptr || func == nullptr || !SafeGroup(appl_grp) ||
                !SafeName(h->name, kNameChars, kNameChars - 1))
                return ZABCS_FAILED;
            ZabUtilTimeVal started{};
            if (log) ZabUTIL_StartTime(&started);
            ZabSMMask mask = kLookEverywhere;
            // The fetch has a database step of its own, closed before the message and the
            // annotation query below, which runs against the library server.
            ZabCS rc = ZabCSP_DBStep(srvr, [&] {
                return ZabCSSM_DocGet(srvr, appl_grp, appl, snode, doc, doc_type, comp_type, res_hndl, &mask,
                                      func);
            });
            // A failed fetch leaves doc->location as it was and writes no retrieval message.
            if (rc != ZABCS_OKAY) return rc;
            doc->location = LocationFromMask(mask);
            if (log) {
                const double secs = ZabUTIL_StopTime(&started);
                const Location at = LocationOf(srvr, mask, snode);
                const std::string flds = LogFields(appl_grp, doc);
                ZabCS_HandleMsg(srvr, kRowDocGet, h, 'D', nullptr, 'S', appl_grp->name, 'I', appl_grp->agid,
                                'S', appl->name, 'I', appl->aid, 'S', at.node, 'N', at.nid, 'S', at.server,
                                'D', secs, 'S', flds.c_str(), 'S', kModule, 'I', __LINE__, 'V');
            }
            // An annotation state of 'Y' or 'N' is already an answer, so the query is spared. It
            // runs after the data has gone to func, so its error becomes the result of a retrieval
            // that has already delivered.
            if (ann_type == 'Y' && h->annot != 'Y' && h->annot != 'N')
                rc = ZabCS_AnnQuery(ZabCS_GetLibraryServer(srvr), appl_grp->agid, h, nullptr);
            return rc;
        });
}

ZabCS ZabCS_DocGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageSet* sset, ZabDoc* doc,
                   ZabResHandle* res_hndl, char doc_type, char comp_type, char ann_type,
                   ZabDataRetrieveFunc func, ZabLargeObject* lo, int32_t seg) {
    if (srvr == nullptr || doc == nullptr || doc->handle == nullptr) return ZABCS_FAILED;
    // Kept so that the document gets its own handle back after a further segment has been fetched
    // through a temporary one.
    ZabDocHandle* own = doc->handle;
    ZabDocHandle seg_hndl{};
    // Segment 0 is the document's own object; the further ones have handles of their own.
    const bool further = lo != nullptr && seg != 0;
    // With a large object, segments 0 to segs_num - 1 are accepted. Without one, seg is ignored
    // and the document's own object is fetched.
    if (lo != nullptr && (seg < 0 || static_cast<uint32_t>(seg) >= lo->segs_num)) return ZABCS_FAILED;
    if (further) {
        const ZabCS rc = ZabCS_DocHandleSegmentInfo(lo, seg, own, &seg_hndl);
        if (rc != ZABCS_OKAY) return rc;
        // From here doc->handle points at a local variable. Nothing may return before it is put
        // back below, or the caller would keep a pointer into a dead stack frame.
        doc->handle = &seg_hndl;
    }
    ZabStorageNode* pri = nullptr;
    ZabStorageNode* sec = nullptr;
    ZabCS rc = ZabCS_StorageSetGetNodes(sset, doc->handle->pri_nid, doc->handle->sec_nid, 0, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        int mask = kRouteMask;
        // The node ids in the handle decide which session serves the request. The mask goes in by
        // address, so a local copy of the constant is passed.
        ZabServer* target = ZabCSP_GetPorts().get_server(srvr, pri, sec, &mask);
        rc = ZabCSP_DocGet(target, appl_grp, appl, pri, doc, res_hndl, doc_type, comp_type, ann_type, func);
    }
    if (further) {
        // The retrieval may settle the annotation state on the temporary handle. It is carried
        // back so that a later fetch of the same document need not ask again.
        own->annot = seg_hndl.annot;
        doc->handle = own;
    }
    // Done on the caller's session, not on target, and for failures as well, so that a cancel
    // meant for this retrieval does not linger. The argument errors above return before it.
    ZabCS_CancelClear(srvr);
    return rc;
}

// ======== Resources ========

ZabCS ZabCSP_ResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, char comp_type,
                    ZabResHandle* hndl, ZabDataRetrieveFunc func) {
    if (appl_grp == nullptr || hndl == nullptr) return ZABCS_FAILED;
    const bool log = (appl_grp->log & kLogRetrieve) != 0;
    return ZabCSP_Request(
        srvr,
        [&] {
            return ZabXPORT_ClientResGet(srvr, appl_grp, snode, static_cast<ZabCompressType>(comp_type), hndl,
                                         func);
        },
        [&] { return DocRight(srvr, appl_grp->agid, kDocView); },
        [&] {
            // Only the group name is checked as text here; a resource handle is not checked for a
            // name as a document's is.
            if (func == nullptr || !SafeGroup(appl_grp)) return ZABCS_FAILED;
            ZabUtilTimeVal started{};
            if (log) ZabUTIL_StartTime(&started);
            ZabSMMask mask = kLookEverywhere;
            const ZabCS rc = ZabCSSM_ResGet(srvr, appl_grp, snode, comp_type, hndl, &mask, func);
            // The message is written for successful retrievals of groups that log them, so a
            // failure leaves no entry from here.
            if (rc != ZABCS_OKAY || !log) return rc;
            const Location at = LocationOf(srvr, mask, snode);
            // The message call takes a document handle, so an otherwise empty one carries the
            // resource id. It lives just for the call.
            ZabDocHandle h{};
            h.rid = hndl->rid;
            ZabCS_HandleMsg(srvr, kRowResGet, &h, 'D', nullptr, 'S', appl_grp->name, 'I', appl_grp->agid, 'S',
                            at.node, 'N', at.nid, 'S', at.server, 'D', ZabUTIL_StopTime(&started), 'S',
                            kModule, 'I', __LINE__, 'V');
            return rc;
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, char comp_type,
                   ZabResHandle* hndl, ZabDataRetrieveFunc func) {
    if (srvr == nullptr || hndl == nullptr) return ZABCS_FAILED;
    ZabStorageNode* pri = nullptr;
    ZabStorageNode* sec = nullptr;
    // The resource handle holds its own node ids. They are resolved against the storage set, and a
    // failure skips the fetch but still clears the cancel below.
    ZabCS rc = ZabCS_StorageSetGetNodes(sset, hndl->pri_nid, hndl->sec_nid, 0, &pri, &sec);
    if (rc == ZABCS_OKAY) {
        int mask = kRouteMask;
        ZabServer* target = ZabCSP_GetPorts().get_server(srvr, pri, sec, &mask);
        rc = ZabCSP_ResGet(target, appl_grp, pri, comp_type, hndl, func);
    }
    ZabCS_CancelClear(srvr);
    return rc;
}

ZabCS ZabCS_ResHandleAdd(ZabServer* srvr, ZabResHandle* hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientResHandleAdd(srvr, hndl); },
        [&] { return DocRight(srvr, hndl->agid, kDocAdd); }, [&] { return ZabDB_ResHandleAdd(srvr, hndl); },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ResHandleGetInfo(ZabServer* srvr, ZabAgid agid, ZabRid rid, ZabResHandle** hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    *hndl = nullptr;
    // The output was set to null above, so a request refused for lack of rights leaves the caller
    // with null and not with an old pointer.
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientResHandleGetInfo(srvr, agid, rid, hndl); },
        [&] { return DocRight(srvr, agid, kDocView); },
        [&] {
            return ZabCSP_GetInfo<ZabResHandle>(hndl, ZabCS_ResHandleFree, [&](ZabResHandle* h) {
                return ZabDB_ResHandleGetInfo(srvr, agid, rid, h);
            });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ResHandleQuery(ZabServer* srvr, ZabAgid agid, ZabResHandleQueryFunc func) {
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientResHandleQuery(srvr, agid, func); },
        [&] { return DocRight(srvr, agid, kDocView); },
        [&] {
            // The first callable starts the walk for the group and the second steps on from there.
            // ZabCS_ResHandleFree is passed along as the release for the rows.
            return ZabCSP_RowWalk<ZabResHandle>(
                srvr, func, ZabCS_ResHandleFree,
                [&](ZabResHandle* h) { return ZabDB_ResHandleQuery(srvr, agid, h); },
                [&](ZabResHandle* h) { return ZabDB_ResHandleQueryNext(srvr, h); });
        },
        ZabCSP_NoLog);
}

ZabCS ZabCS_ResGetId(ZabServer* srvr, ZabAgid agid, ZabRid* rid) {
    if (rid == nullptr) return ZABCS_FAILED;
    // Drawing a new id takes the add right, the same as ZabCS_ResHandleAdd, even though no handle
    // is stored here.
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientResGetId(srvr, agid, rid); },
        [&] { return DocRight(srvr, agid, kDocAdd); }, [&] { return ZabDB_GetNextAgRid(srvr, agid, rid); },
        ZabCSP_NoLog);
}

// ======== Printer options, string length, server files ========

ZabCS ZabCS_DocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts) {
    if (appl_grp == nullptr || doc == nullptr || opts == nullptr) return ZABCS_FAILED;
    *opts = nullptr;
    return PlainRequest(
        srvr, [&] { return ZabXPORT_ClientDocPrinterOptions(srvr, appl_grp, doc, opts); },
        [&] { return DocRight(srvr, appl_grp->agid, kDocView | kDocPrint); },
        [&] { return ZabCSX_DocPrinterOptions(srvr, appl_grp, doc, opts); });
}

ZabCS ZabCS_StringLength(ZabServer* srvr, const char* str, uint32_t* len) {
    if (str == nullptr || len == nullptr) return ZABCS_FAILED;
    *len = static_cast<uint32_t>(std::strlen(str));
    // The byte count set above is already the answer for a local server and for a remote one
    // without the level flag. Only a remote server with the flag is asked, and may then replace
    // it.
    return PlainRequest(
        srvr,
        [&] {
            return (srvr->con_info.flags2 & ZAB_FLAGS2_LEVEL_2209) != 0
                       ? ZabXPORT_ClientStringLength(srvr, str, len)
                       : ZABCS_OKAY;
        },
        ZabCSP_NoRights, [] { return ZABCS_OKAY; });
}

ZabCS ZabCS_FileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc func) {
    return PlainRequest(
        srvr, [&] { return ZabXPORT_ClientFileGet(srvr, file, func); },
        [&] { return ZabCSP_HasAdmin(srvr, kFileAdmin) ? ZABCS_OKAY : ZABCS_PERMISSIONS; },
        [&] { return ZabCSSM_FileGet(srvr, file, func); });
}
