// The document search: the segment list of a group's tables, and the query that runs a WHERE
// condition over them, filters hits by their notes, completes each hit (note mark, storage
// location) and hands it to the caller. A remote server gets the whole query as one request.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kelcsdoc.h"
#include "kelcsfolp.h"
#include "kelcsget.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbdoc.h"
#include "kelmsgs.h"
#include "kelpriv.h"

namespace {

constexpr const char* kModule = "kelcsdq";

constexpr unsigned int kRowQuery = ZabMSGS_Row<65>;
constexpr unsigned int kRowSegNotAvailable = ZabMSGS_Row<168>;

constexpr uint16_t kSegStep = 5;
constexpr ZabSegMask kSegAvailable = 0x1;
constexpr ZabApplGroupLog kLogQuery = 0x1;
constexpr ZabFldMask kFldApplication = 0x8;
constexpr ZabAnnMask kAnnHasText = 0x4;
constexpr uint8_t kLocationQueryMask = 0x13;
constexpr uint32_t kCommitRows = 25;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Grows the list's array by one step of slots (zeroed).
ZabCS SegListAllocate(ZabSegmentList* list) {
    if (list->max_segs > UINT16_MAX - kSegStep) return ZABCS_MEMORY;
    const size_t n = static_cast<size_t>(list->max_segs) + kSegStep;
    auto* segs = static_cast<ZabSegment*>(std::realloc(list->segs, n * sizeof(ZabSegment)));
    if (segs == nullptr) return ZABCS_MEMORY;
    std::memset(segs + list->max_segs, 0, kSegStep * sizeof(ZabSegment));
    list->segs = segs;
    list->max_segs = static_cast<uint16_t>(n);
    return ZABCS_OKAY;
}

// The folded copy of sql: outside single-quoted strings every run of white space keeps only its
// first character; inside quotes (and after an unclosed quote) the text stays as it is.
std::string FoldSql(const char* sql) {
    std::string out;
    if (sql == nullptr) return out;
    bool quoted = false, in_run = false;
    for (const char* p = sql; *p != '\0'; ++p) {
        const char c = *p;
        if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (!in_run) out += c;
            in_run = true;
            continue;
        }
        in_run = false;
        if (c == '\'') quoted = !quoted;
        out += c;
    }
    return out;
}

// The effective restriction of a search: the catalog's row for the session's ids, and the one the
// caller's record carries (a folder narrows it to its applications); either may be empty.
std::string Restriction(const char* catalog, const char* caller) {
    const bool a = catalog != nullptr && *catalog != '\0';
    const bool b = caller != nullptr && *caller != '\0';
    if (a && b) return "(" + std::string(catalog) + ") AND (" + caller + ")";
    if (a) return catalog;
    if (b) return caller;
    return "";
}

// Case-blind substring test.
bool ContainsNoCase(const char* hay, const char* needle) {
    if (hay == nullptr || needle == nullptr) return false;
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p != '\0'; ++p)
        if (strncasecmp(p, needle, n) == 0) return true;
    return n == 0;
}

// The document's application: the group's first one when there is no application field or at most
// one application, else the one whose alias equals the text of the field's value; null when none.
ZabAppl* ZabCSP_FindAppl(ZabApplGroup* grp, int appl_fld, const ZabDoc* doc) {
    if (grp == nullptr || grp->appl_num == 0 || grp->appls == nullptr) return nullptr;
    if (appl_fld < 0 || grp->appl_num <= 1 || doc == nullptr || doc->flds == nullptr) return &grp->appls[0];
    const ZabField& v = doc->flds[appl_fld];
    char text[64] = "";
    const char* value = text;
    switch (grp->flds[appl_fld].type) {
        case ZAB_FIELD_TYPE_BIGINT:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.b));
            break;
        case ZAB_FIELD_TYPE_DECIMAL:
            std::snprintf(text, sizeof text, "%e", v.d);
            break;
        case ZAB_FIELD_TYPE_INTEGER:
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(v.i));
            break;
        case ZAB_FIELD_TYPE_SMALLINT:
            std::snprintf(text, sizeof text, "%hd", v.n);
            break;
        case ZAB_FIELD_TYPE_STRING:
            value = v.str != nullptr ? v.str : "";
            break;
        default:
            break;
    }
    for (ZabIndex i = 0; i < grp->appl_num; ++i) {
        const char* alias = grp->appls[i].alias.str;
        if (std::strcmp(alias != nullptr ? alias : "", value) == 0) return &grp->appls[i];
    }
    return nullptr;
}

// What one query carries through its walk.
struct Query {
    ZabServer* srvr;
    ZabApplGroup* grp;
    ZabAnnSearch* ann_search;
    ZabSearchType search_type;
    ZabAnnType ann_type;
    ZabStorageSet* sset = nullptr;
    int appl_fld = -1;
};

// The note filter's running state for one document.
struct AnnFilter {
    const ZabAnnSearch* search;
    long notes = 0;
    long matched = 0;
};

int DocQueryAnnFunc(void* cb, ZabAnn* ann) {
    auto* f = static_cast<AnnFilter*>(cb);
    ++f->notes;
    const ZabAnnSearch* s = f->search;
    bool match;
    if (s->search_color != 0 && ann->reserved[0] != s->color) {
        match = false;
    } else if (s->text != nullptr) {
        match = ((ann->type & kAnnHasText) != 0 && ContainsNoCase(ann->text_buf, s->text)) ||
                ContainsNoCase(ann->userid, s->text);
    } else {
        match = s->search_color != 0;
    }
    if (match) ++f->matched;
    return ZABCS_ROW_RELEASE;
}

// 0 when a note of the document matches the filter, 11 when none does; the handle's mark follows
// whether the document has notes.
ZabCS CheckAnnSearch(Query& q, ZabDoc* doc) {
    AnnFilter f{q.ann_search};
    void* saved = q.srvr->pri_cb;
    q.srvr->pri_cb = &f;
    const ZabCS rc = ZabCS_AnnQuery(q.srvr, q.grp->agid, doc->handle, DocQueryAnnFunc);
    q.srvr->pri_cb = saved;
    if (rc != ZABCS_OKAY) return rc;
    doc->handle->annot = f.notes > 0 ? 'Y' : 'N';
    return f.matched > 0 ? ZABCS_OKAY : ZABCS_NOT_EXIST;
}

// Completes a hit: its note mark when asked for and not known, and its storage location.
ZabCS CheckDocInfo(Query& q, ZabDoc* doc) {
    ZabCS rc = ZABCS_OKAY;
    if (q.ann_type == 'Y' && doc->handle->annot != 'Y' && doc->handle->annot != 'N')
        rc = ZabCS_AnnQuery(q.srvr, q.grp->agid, doc->handle, nullptr);
    doc->location = 0;
    if (rc != ZABCS_OKAY || (q.search_type & ZABCS_DOCQ_LOCATION) == 0 || q.sset == nullptr) return rc;
    const ZabAppl* appl = ZabCSP_FindAppl(q.grp, q.appl_fld, doc);
    if (appl == nullptr || appl->doc_type == 'N') return rc;
    char name[sizeof doc->handle->name + 1];
    std::memcpy(name, doc->handle->name, sizeof doc->handle->name);
    name[sizeof doc->handle->name] = '\0';
    ZabDocLocation loc = 0;
    if (ZabCS_SMQuery(q.srvr, q.grp, q.sset, kLocationQueryMask, doc->handle->pri_nid, doc->handle->sec_nid,
                      doc, name, doc->handle->off, doc->handle->len, &loc, nullptr) == ZABCS_OKAY)
        doc->location = loc;
    return rc;
}

// The database step of a local query: the list of tables, their availability, and the walk.
ZabCS LocalWalk(Query& q, ZabApplGroup* search_grp, const char* sql, ZabDBSeg* seg, uint32_t alloc_bytes,
                ZabDocQueryFunc func, int* unavailable) {
    ZabServer* srvr = q.srvr;
    ZabSegmentList* list = nullptr;
    ZabCS rc = ZabCS_SegListCreate(srvr, q.grp->agid, 0, seg, &list);
    if (rc != ZABCS_OKAY) return rc;
    // The tables that can be searched, in list order.
    ZabSegmentList avail{};
    avail.segs =
        static_cast<ZabSegment*>(std::calloc(list->seg_num > 0 ? list->seg_num : 1, sizeof(ZabSegment)));
    if (avail.segs == nullptr) {
        ZabCS_SegListFree(list);
        return ZABCS_MEMORY;
    }
    avail.max_segs = list->seg_num;
    for (uint16_t i = 0; i < list->seg_num; ++i) {
        const ZabSegment& s = list->segs[i];
        if ((s.mask & kSegAvailable) != 0) {
            avail.segs[avail.seg_num++] = s;
            continue;
        }
        ++*unavailable;
        char table[sizeof s.table_name + 1];
        std::memcpy(table, s.table_name, sizeof s.table_name);
        table[sizeof s.table_name] = '\0';
        rc = ZabCS_Msg(srvr, kRowSegNotAvailable, 'S', q.grp->name, 'I', q.grp->agid, 'S', table, 'S',
                       kModule, 'I', __LINE__, 'V');
        if (rc != ZABCS_OKAY) break;
    }
    if (rc == ZABCS_OKAY && list->seg_num > 0 && avail.seg_num == 0) rc = ZABCS_NOT_AVAILABLE;

    ZabDoc* doc = nullptr;
    if (rc == ZABCS_OKAY) {
        rc = ZabCS_DocAllocate(q.grp, &doc, alloc_bytes, ZAB_DOC_ALLOC_METHOD_CREATE);
        if (rc == ZABCS_OKAY) rc = ZabDB_DocQuery(srvr, search_grp, &avail, sql, &doc);
    }
    for (uint32_t rows = 0; rc == ZABCS_OKAY; ++rows) {
        if (rows > 0 && rows % kCommitRows == 0) {
            rc = ZabDB_Commit(srvr, ZABCS_OKAY, __FILE__, __LINE__);
            if (rc != ZABCS_OKAY) break;
        }
        if (doc->handle == nullptr) {
            rc = ZABCS_FAILED;
            break;
        }
        bool deliver = true;
        if (q.ann_search != nullptr) {
            rc = CheckAnnSearch(q, doc);
            if (rc == ZABCS_NOT_EXIST) {
                deliver = false;
                rc = ZABCS_OKAY;
            }
            if (rc != ZABCS_OKAY) break;
        }
        if (deliver) {
            if (alloc_bytes != 0) {
                rc = ZabCS_DocAllocate(q.grp, &doc, alloc_bytes, ZAB_DOC_ALLOC_METHOD_MINIMIZE);
                if (rc != ZABCS_OKAY) break;
            }
            rc = CheckDocInfo(q, doc);
            if (rc != ZABCS_OKAY) break;
            const int kept = func != nullptr ? func(srvr->pri_cb, doc) : ZABCS_ROW_RELEASE;
            if (kept == ZABCS_ROW_KEPT) doc = nullptr;
        }
        // A block still held is reused by the create method when it can be, released otherwise.
        rc = ZabCS_DocAllocate(q.grp, &doc, alloc_bytes, ZAB_DOC_ALLOC_METHOD_CREATE);
        if (rc != ZABCS_OKAY) break;
        rc = ZabDB_DocQueryNext(srvr, search_grp, &doc);
    }
    if (rc == ZABCS_NOT_EXIST) rc = ZABCS_OKAY;
    ZabCS_DocFree(q.grp, doc);
    std::free(avail.segs);
    ZabCS_SegListFree(list);
    return rc;
}

ZabCS LocalQuery(ZabServer* srvr, ZabApplGroup* grp, const char* sql, ZabDBSeg* seg,
                 ZabTextSearch* text_search, ZabAnnSearch* ann_search, ZabSearchType search_type,
                 ZabAnnType ann_type, uint32_t alloc_bytes, ZabDocQueryFunc func) {
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    Query q{srvr, grp, ann_search, search_type, ann_type};
    std::string folded;
    const bool logged = (grp->log & kLogQuery) != 0;
    if (logged) {
        folded = FoldSql(sql);
        sql = sql != nullptr ? folded.c_str() : nullptr;
    }
    // The session's own row on the group decides whether it may search and what restricts it.
    ZabIdApplGroup row{};
    ZabCS rc = ZabCSP_DBStep(
        srvr, [&] { return ZabCSP_ApplGroupPermsCheck(srvr, grp->agid, 1, srvr->sec_id->ids, &row); });
    std::string restrict_text;
    if (rc == ZABCS_OKAY) restrict_text = Restriction(row.q_restrict, grp->id_info.q_restrict);
    std::free(row.q_restrict);
    if (rc == ZABCS_NOT_EXIST) rc = ZABCS_PERMISSIONS;
    if (rc != ZABCS_OKAY) return rc;

    if (logged) {
        const int color = ann_search != nullptr && ann_search->search_color != 0 ? ann_search->color : -1;
        const char* term = text_search != nullptr && text_search->str != nullptr ? text_search->str : "";
        const char* ann_text = ann_search != nullptr && ann_search->text != nullptr ? ann_search->text : "";
        rc = ZabCS_Msg(srvr, kRowQuery, 'S', grp->name, 'I', grp->agid, 'S', sql != nullptr ? sql : "", 'S',
                       restrict_text.c_str(), 'S', term, 'I', color, 'S', ann_text, 'S', kModule, 'I',
                       __LINE__, 'V');
        if (rc != ZABCS_OKAY) return rc;
    }
    // The bulk search that a text search runs on the object servers is not served locally.
    if (text_search != nullptr) return ZABCS_NOT_AVAILABLE;

    if (grp->sid != 0 && (search_type & ZABCS_DOCQ_LOCATION) != 0) {
        void* saved = srvr->pri_cb;
        srvr->pri_cb = srvr;
        rc = ZabCSP_GetPorts().sset_get_info(srvr, grp->sid, ZabPRIV_SSetGetInfoFunc, &q.sset);
        srvr->pri_cb = saved;
        if (rc != ZABCS_OKAY) return rc;
    }
    for (ZabIndex i = 0; grp->flds != nullptr && i < grp->flds_num && q.appl_fld < 0; ++i)
        if ((grp->flds[i].mask & kFldApplication) != 0) q.appl_fld = i;
    if (q.ann_type == 'Y' && grp->ann_type == 'Y') q.ann_type = 'N';

    // The group as the local database searches it: the caller's record with the effective
    // restriction.
    ZabApplGroup search_grp = *grp;
    search_grp.id_info.q_restrict = restrict_text.empty() ? nullptr : restrict_text.data();
    int unavailable = 0;
    rc = ZabCSP_DBStep(srvr, [&] {
        try {
            return LocalWalk(q, &search_grp, sql, seg, alloc_bytes, func, &unavailable);
        } catch (const std::bad_alloc&) {
            return ZABCS_MEMORY;
        }
    });
    if (rc == ZABCS_OKAY && unavailable > 0) rc = ZABCS_NOT_AVAILABLE;
    ZabCSP_GetPorts().sset_free(q.sset);
    return rc;
}

}  // namespace

ZabCS ZabCS_SegListCreate(ZabServer* srvr, ZabAgid agid, ZabDateType closed_date, ZabDBSeg* db_seg,
                          ZabSegmentList** seg_list) {
    if (seg_list == nullptr) return ZABCS_FAILED;
    *seg_list = nullptr;
    auto* list = static_cast<ZabSegmentList*>(std::calloc(1, sizeof(ZabSegmentList)));
    if (list == nullptr) return ZABCS_MEMORY;
    ZabCS rc = SegListAllocate(list);
    int64_t lo = 0, hi = 0;
    char table[sizeof db_seg->table_name + 1] = "";
    if (db_seg != nullptr) {
        switch (db_seg->type) {
            case ZAB_FIELD_TYPE_SMALLINT:
                lo = db_seg->val[0].n;
                hi = db_seg->val[1].n;
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                lo = db_seg->val[0].i;
                hi = db_seg->val[1].i;
                break;
            default:
                lo = db_seg->val[0].b;
                hi = db_seg->val[1].b;
                break;
        }
        std::memcpy(table, db_seg->table_name, sizeof db_seg->table_name);
    }
    if (rc == ZABCS_OKAY)
        rc = ZabDB_SegmentQuery(srvr, agid, closed_date, lo, hi, table[0] != '\0' ? table : nullptr, 0,
                                &list->segs[0]);
    while (rc == ZABCS_OKAY) {
        ++list->seg_num;
        if (list->seg_num == list->max_segs && (rc = SegListAllocate(list)) != ZABCS_OKAY) break;
        rc = ZabDB_SegmentQueryNext(srvr, &list->segs[list->seg_num]);
    }
    if (rc == ZABCS_NOT_EXIST) rc = ZABCS_OKAY;
    // The slot the end code left behind is not part of the list.
    if (list->segs != nullptr && list->seg_num < list->max_segs)
        std::memset(&list->segs[list->seg_num], 0, sizeof(ZabSegment));
    rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
    if (rc != ZABCS_OKAY) {
        ZabCS_SegListFree(list);
        return rc;
    }
    *seg_list = list;
    return ZABCS_OKAY;
}

void ZabCS_SegListFree(ZabSegmentList* seg_list) {
    if (seg_list == nullptr) return;
    std::free(seg_list->segs);
    std::free(seg_list);
}

ZabCS ZabCS_DocQuery(ZabServer* srvr, ZabApplGroup* appl_grp, const char* sql, ZabDBSeg* seg,
                     ZabTextSearch* text_search, ZabAnnSearch* ann_search, ZabSearchType search_type,
                     ZabAnnType ann_type, uint32_t alloc_bytes, ZabDocQueryFunc func) {
    // All ones would leave the local walk without a document to fill; no caller has a use for it.
    if (srvr == nullptr || appl_grp == nullptr || alloc_bytes == kAllOnes) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = ZabXPORT_ClientDocQuery(srvr, XPORT_DOC_QUERY2, appl_grp, sql, seg, text_search, ann_search,
                                     search_type, ann_type, alloc_bytes, func);
    } else {
        try {
            rc = LocalQuery(srvr, appl_grp, sql, seg, text_search, ann_search, search_type, ann_type,
                            alloc_bytes, func);
        } catch (const std::bad_alloc&) {
            rc = ZABCS_MEMORY;
        }
    }
    return ZabCS_Shutdown(srvr, rc);
}
