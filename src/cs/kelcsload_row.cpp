// Deleting and changing one index row of an application group in the segment table its document
// names.
#include <cstdlib>
#include <cstring>

#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcsload.h"
#include "kelcsloadp.h"
#include "kelcsp.h"
#include "keldate.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbdoc.h"
#include "keldbstore.h"
#include "kelmsgs.h"
#include "kelxport.h"

namespace {

// Both public calls refuse null arguments, then hand ZabCSP_Request four callables: the client
// call, the rights check, the table work and the log message. The table work goes through OnTable,
// which finds the one segment and passes it to a lambda that changes the row and raises that
// segment's counter. The lambdas capture by reference and share the caller's group and documents,
// so these must outlive the request.
constexpr const char* kModule = "kelcsload_row";
constexpr unsigned int kRowDelete = ZabMSGS_Row<79>;
constexpr unsigned int kRowUpdate = ZabMSGS_Row<80>;
constexpr unsigned int kRowNotAvailable = ZabMSGS_Row<168>;
constexpr ZabApplGroupLog kLogUpdate = 0x10;
constexpr ZabApplGroupLog kLogDelete = 0x200;
constexpr ZabSegMask kSegExported = 0x2;

// Falls back to 'D' when the document has no handle or its handle has a zero comp_type, so the log
// calls can pass a document without a handle.
int CompType(const ZabDoc* doc) {
    return doc->handle != nullptr && doc->handle->comp_type != 0 ? doc->handle->comp_type : 'D';
}

// Runs change on the one table doc names, inside the request's database step: 11 no such table, 6
// more than one, 10 (and a message) an exported one.
template <typename Change>
ZabCS OnTable(ZabServer* srvr, ZabApplGroup* grp, const ZabDoc* doc, Change&& change) {
    ZabDBSeg sel{};
    std::memcpy(sel.table_name, doc->table_name, sizeof sel.table_name);
    sel.table_name[sizeof sel.table_name - 1] = '\0';
    // An empty name picks out no table, so it ends here before any list is built and nothing needs
    // freeing.
    if (sel.table_name[0] == '\0') return ZABCS_NOT_EXIST;
    ZabSegmentList* list = nullptr;
    ZabCS rc = ZabCS_SegListCreate(srvr, grp->agid, 0, &sel, &list);
    if (rc != ZABCS_OKAY) return rc;
    // The count is tested before segs[0] is read, so an empty list is never indexed. With seg_num
    // 2 the result is ZABCS_FAILED and neither table is touched.
    if (list->seg_num == 0) {
        rc = ZABCS_NOT_EXIST;
    } else if (list->seg_num > 1) {
        rc = ZABCS_FAILED;
    } else if ((list->segs[0].mask & kSegExported) != 0) {
        rc = ZABCS_NOT_AVAILABLE;
        ZabCS_Msg(srvr, kRowNotAvailable, 'S', grp->name, 'I', static_cast<int>(grp->agid), 'S',
                  sel.table_name, 'S', kModule, 'I', __LINE__, 'V');
    } else {
        ZabSegment* seg = &list->segs[0];
        // Stamped before change runs, because the lambdas pass this same record on to
        // ZabDB_SegmentUpdate.
        seg->last_update = ZabDate_GetCurrent('Z');
        // change runs first, as an argument; its result, good or bad, goes into ZabDB_Commit,
        // whose return value is the one the caller sees.
        rc = ZabDB_Commit(srvr, change(seg), __FILE__, __LINE__);
    }
    // seg points into this list, so it is freed only after the change and the commit, on every
    // path that got a list.
    ZabCS_SegListFree(list);
    return rc;
}

}  // namespace

ZabCS ZabCS_DocDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc) {
    if (srvr == nullptr || appl_grp == nullptr || doc == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientDocDelete(srvr, appl_grp, doc); },
        [&] { return ZabCSP_LoadDocRight(srvr, appl_grp->agid, ZABCSP_DOC_DELETE); },
        [&] {
            return OnTable(srvr, appl_grp, doc, [&](ZabSegment* seg) {
                ZabCS rc = ZabDB_DocDelete(srvr, appl_grp, seg, doc);
                // Counts the deleted row only once the delete succeeded: del_rows 4 is passed on
                // as 5.
                if (rc == ZABCS_OKAY) rc = ZabDB_SegmentUpdate(srvr, seg, 0, 0, seg->del_rows + 1ul);
                if (rc == ZABCS_OKAY) {
                    rc = ZabDB_AnnDelete(srvr, appl_grp, nullptr, doc, nullptr, 0);
                    // A document without annotations is normal, so only this step's
                    // ZABCS_NOT_EXIST is forgiven; one from the row delete still fails the
                    // request.
                    if (rc == ZABCS_NOT_EXIST) rc = ZABCS_OKAY;
                }
                return rc;
            });
        },
        [&] {
            if ((appl_grp->log & kLogDelete) == 0) return;
            char text[ZABCSP_LOG_FIELDS_SIZE];
            ZabCSP_LogFields(appl_grp, doc->flds, text);
            ZabCS_HandleMsg(srvr, kRowDelete, doc->handle, CompType(doc), nullptr, 'S', appl_grp->name, 'I',
                            static_cast<int>(appl_grp->agid), 'S', text, 'S', kModule, 'I', __LINE__, 'V');
        });
}

ZabCS ZabCS_DocUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* orig_doc, ZabDoc* upd_doc) {
    if (srvr == nullptr || appl_grp == nullptr || orig_doc == nullptr || upd_doc == nullptr)
        return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientDocUpdate(srvr, appl_grp, orig_doc, upd_doc); },
        [&] { return ZabCSP_LoadDocRight(srvr, appl_grp->agid, ZABCSP_DOC_UPDATE); },
        [&] {
            // The table is chosen by orig_doc alone; the table name in upd_doc is not read here.
            return OnTable(srvr, appl_grp, orig_doc, [&](ZabSegment* seg) {
                // A change that changes nothing is no success.
                if (ZabCS_DocCmp(appl_grp, orig_doc, appl_grp, upd_doc) == 0) return ZABCS_FAILED;
                ZabCS rc = ZabDB_DocUpdate(srvr, appl_grp, seg, orig_doc, upd_doc);
                // The raised count goes in the argument before the one the delete uses: upd_rows 7
                // gives 8, with 0 in the delete's place.
                if (rc == ZABCS_OKAY) rc = ZabDB_SegmentUpdate(srvr, seg, 0, seg->upd_rows + 1ul, 0);
                return rc;
            });
        },
        [&] {
            if ((appl_grp->log & kLogUpdate) == 0) return;
            // Two buffers, since the old and new field texts go into the same message, old first.
            char orig[ZABCSP_LOG_FIELDS_SIZE], upd[ZABCSP_LOG_FIELDS_SIZE];
            ZabCSP_LogFields(appl_grp, orig_doc->flds, orig);
            ZabCSP_LogFields(appl_grp, upd_doc->flds, upd);
            ZabCS_HandleMsg(srvr, kRowUpdate, orig_doc->handle, CompType(orig_doc), nullptr, 'S',
                            appl_grp->name, 'I', static_cast<int>(appl_grp->agid), 'S', orig, 'S', upd, 'S',
                            kModule, 'I', __LINE__, 'V');
        });
}
