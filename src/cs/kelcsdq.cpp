// The document search: the segment list of a group's tables, and the query that runs a WHERE
// condition over them, filters hits by their notes, completes each hit (note mark, storage
// location) and hands it to the caller. A remote server gets the whole query as one request.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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
constexpr size_t kServerBatch = 100;
constexpr int kRouteMask = 0x1;

// Grows the list's array by one step of slots (zeroed).
ZabCS ZabCSP_SegListAllocate(ZabSegmentList* list) {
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
std::string mod_sql(const char* sql) {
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
    if (a && b && std::strcmp(catalog, caller) == 0) return catalog;  // the record read from the catalog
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
    // A fixed-length string comes back padded with blanks, which no alias carries.
    std::string_view wanted(value);
    while (!wanted.empty() && wanted.back() == ' ') wanted.remove_suffix(1);
    for (ZabIndex i = 0; i < grp->appl_num; ++i) {
        const char* alias = grp->appls[i].alias.str;
        const std::string_view a(alias != nullptr ? alias : "");
        if (a == value || a == wanted) return &grp->appls[i];
    }
    return nullptr;
}

// The documents of a text search waiting for their primary node's object server: one entry per
// node id, each document with its found flag. The layer owns the documents while they wait.
struct NodeEntry {
    ZabNid nid;
    std::vector<ZabDoc*> docs;
    std::vector<uint8_t> found;
};

// What one query carries through its walk.
struct Query {
    ZabServer* srvr = nullptr;
    ZabApplGroup* grp = nullptr;
    ZabAnnSearch* ann_search = nullptr;
    ZabSearchType search_type = 0;
    ZabAnnType ann_type = 'N';
    ZabTextSearch* text_search = nullptr;
    ZabDocQueryFunc func = nullptr;
    ZabStorageSet* sset = nullptr;
    int appl_fld = -1;
    size_t batch = 1;
    std::list<NodeEntry> nodes;  // chain order: the newest node first
    size_t collected = 0;        // documents collected since the last flush
};

// The note filter's running state for one document.
struct AnnFilter {
    const ZabAnnSearch* search;
    long notes = 0;
    long matched = 0;
};

int ZabCSP_DocQueryAnnFunc(void* cb, ZabAnn* ann) {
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
ZabCS ZabCSP_CheckAnnSearch(Query& q, ZabDoc* doc) {
    AnnFilter f{q.ann_search};
    void* saved = q.srvr->pri_cb;
    q.srvr->pri_cb = &f;
    const ZabCS rc = ZabCS_AnnQuery(q.srvr, q.grp->agid, doc->handle, ZabCSP_DocQueryAnnFunc);
    q.srvr->pri_cb = saved;
    if (rc != ZABCS_OKAY) return rc;
    doc->handle->annot = f.notes > 0 ? 'Y' : 'N';
    return f.matched > 0 ? ZABCS_OKAY : ZABCS_NOT_EXIST;
}

// Completes a hit: its note mark when asked for and not known, and its storage location.
ZabCS ZabCSP_CheckDocInfo(Query& q, ZabDoc* doc) {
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

// Hands a text search's collected documents over to the node list (the layer owns them there).
ZabCS Collect(Query& q, ZabDoc* doc) try {
    const ZabNid nid = doc->handle->pri_nid;
    auto it = q.nodes.begin();
    while (it != q.nodes.end() && it->nid != nid) ++it;
    if (it == q.nodes.end()) {
        q.nodes.push_front(NodeEntry{nid, {}, {}});
        it = q.nodes.begin();
    }
    if (it->docs.size() == it->docs.capacity()) {
        it->docs.reserve(it->docs.size() + q.batch);
        it->found.reserve(it->docs.size() + q.batch);
    }
    it->found.push_back(0);
    it->docs.push_back(doc);
    ++q.collected;
    return ZABCS_OKAY;
} catch (const std::bad_alloc&) {
    return ZABCS_MEMORY;
}

void ZabCSP_DocNodeListFree(Query& q) {
    for (NodeEntry& e : q.nodes)
        for (ZabDoc* d : e.docs) ZabCS_DocFree(q.grp, d);
    q.nodes.clear();
    q.collected = 0;
}

// The state of one bulk search over one node's documents.
struct SearchRun {
    Query* q;
    NodeEntry* entry;
    size_t next = 0;
    bool first = true;
    const ZabAppl* prev_appl = nullptr;
    size_t found = 0;
};

}  // namespace

// Hands out the entry's documents in order with their index as id: the group with the first one,
// an application only when it differs from the previous document's; documents of applications
// whose data cannot be searched are passed over. At the end every output is empty.
int ZabCSP_DocSearchFunc(void* cb, ZabApplGroup** appl_grp, ZabAppl** appl, ZabDoc** doc, uint32_t* id) {
    auto* r = static_cast<SearchRun*>(cb);
    while (r->next < r->entry->docs.size()) {
        const size_t i = r->next++;
        ZabDoc* d = r->entry->docs[i];
        ZabAppl* a = ZabCSP_FindAppl(r->q->grp, r->q->appl_fld, d);
        const ZabDocType t = a != nullptr ? a->doc_type : 0;
        if (a != nullptr && t != 'A' && t != 'L' && t != 'R' && t != 'S') continue;
        *appl_grp = r->first ? r->q->grp : nullptr;
        *appl = a != nullptr && a == r->prev_appl ? nullptr : a;
        *doc = d;
        *id = static_cast<uint32_t>(i);
        r->first = false;
        r->prev_appl = a;
        return 0;
    }
    *appl_grp = nullptr;
    *appl = nullptr;
    *doc = nullptr;
    *id = 0;
    return 0;
}

namespace {

void ZabCSP_DocSearchFoundFunc(void* cb, uint32_t id, int found) {
    auto* r = static_cast<SearchRun*>(cb);
    if (found == 0 || id >= r->entry->found.size() || r->entry->found[id] != 0) return;
    r->entry->found[id] = 1;
    ++r->found;
}

// Runs the bulk text search once per node entry on the node's object server and hands the
// documents in which the text was found to the caller; every document the caller does not keep is
// released and the list starts empty again.
ZabCS ZabCSP_DocSearchNodeList(Query& q) {
    ZabCS rc = ZABCS_OKAY;
    for (NodeEntry& e : q.nodes) {
        if (e.docs.empty()) continue;
        ZabStorageNode* pri = nullptr;
        ZabStorageNode* sec = nullptr;
        const ZabDocHandle* h = e.docs[0]->handle;
        rc = ZabCS_StorageSetGetNodes(q.sset, h->pri_nid, h->sec_nid, 0, &pri, &sec);
        if (rc == ZABCS_NOT_EXIST) {
            rc = ZABCS_OKAY;  // a node that is gone: its documents are dropped
            continue;
        }
        if (rc != ZABCS_OKAY) break;
        int mask = kRouteMask;
        ZabServer* target = ZabCSP_GetPorts().get_server(q.srvr, pri, nullptr, &mask);
        SearchRun run{&q, &e};
        void* saved = target->pri_cb;
        target->pri_cb = &run;
        rc = ZabCSP_GetPorts().doc_bulk_search(target, q.text_search, ZabCSP_DocSearchFunc,
                                               ZabCSP_DocSearchFoundFunc);
        target->pri_cb = saved;
        if (rc != ZABCS_OKAY) break;
        for (size_t i = 0, seen = 0; i < e.docs.size() && seen < run.found && rc == ZABCS_OKAY; ++i) {
            if (e.found[i] == 0) continue;
            ++seen;
            rc = ZabCSP_CheckDocInfo(q, e.docs[i]);
            if (rc != ZABCS_OKAY) break;
            if (q.func != nullptr && q.func(q.srvr->pri_cb, e.docs[i]) == ZABCS_ROW_KEPT) e.docs[i] = nullptr;
        }
        if (rc != ZABCS_OKAY) break;
    }
    ZabCSP_DocNodeListFree(q);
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
            rc = ZabCSP_CheckAnnSearch(q, doc);
            if (rc == ZABCS_NOT_EXIST) {
                deliver = false;
                rc = ZABCS_OKAY;
            }
            if (rc != ZABCS_OKAY) break;
        }
        if (deliver) {
            // Documents waiting for a text search are shrunk to their used size, as are those the
            // caller may keep with bytes of its own.
            if (q.text_search != nullptr || alloc_bytes != 0) {
                rc = ZabCS_DocAllocate(q.grp, &doc, alloc_bytes, ZAB_DOC_ALLOC_METHOD_MINIMIZE);
                if (rc != ZABCS_OKAY) break;
            }
            if (q.text_search == nullptr) {
                rc = ZabCSP_CheckDocInfo(q, doc);
                if (rc != ZABCS_OKAY) break;
                const int kept = func != nullptr ? func(srvr->pri_cb, doc) : ZABCS_ROW_RELEASE;
                if (kept == ZABCS_ROW_KEPT) doc = nullptr;
            } else {
                rc = Collect(q, doc);
                if (rc != ZABCS_OKAY) break;
                doc = nullptr;
                if (q.collected >= q.batch && (rc = ZabCSP_DocSearchNodeList(q)) != ZABCS_OKAY) break;
            }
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
    Query q;
    q.srvr = srvr;
    q.grp = grp;
    q.ann_search = ann_search;
    q.search_type = search_type;
    q.ann_type = ann_type;
    std::string folded;
    const bool logged = (grp->log & kLogQuery) != 0;
    if (logged) {
        folded = mod_sql(sql);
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
    q.text_search = text_search;
    q.func = func;
    if (grp->sid != 0 && (text_search != nullptr || (search_type & ZABCS_DOCQ_LOCATION) != 0)) {
        void* saved = srvr->pri_cb;
        srvr->pri_cb = srvr;
        rc = ZabCSP_GetPorts().sset_get_info(srvr, grp->sid, ZabPRIV_SSetGetInfoFunc, &q.sset);
        srvr->pri_cb = saved;
        if (rc != ZABCS_OKAY) return rc;
    }
    // Inside the archive server a text search goes out in batches; elsewhere each hit at once.
    q.batch = (srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0 ? kServerBatch : 1;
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
    if (rc == ZABCS_OKAY && q.collected > 0) {
        try {
            rc = ZabCSP_DocSearchNodeList(q);
        } catch (const std::bad_alloc&) {
            rc = ZABCS_MEMORY;
        }
    }
    if (rc == ZABCS_OKAY && unavailable > 0) rc = ZABCS_NOT_AVAILABLE;
    ZabCSP_DocNodeListFree(q);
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
    ZabCS rc = ZabCSP_SegListAllocate(list);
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
        if (list->seg_num == list->max_segs && (rc = ZabCSP_SegListAllocate(list)) != ZABCS_OKAY) break;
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
