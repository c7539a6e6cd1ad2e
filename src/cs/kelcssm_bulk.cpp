// Bulk retrieval engine: documents are read in batches, located and sorted by where their objects
// lie, neighbouring pieces of one stored object are read as one run, and each run streams through
// the storage-manager pipeline to the caller's send function after the caller has been told where
// each document lies in it. Also the location query of one object.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelcomp.h"
#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelexits.h"
#include "kelmsgs.h"
#include "kelpriv.h"
#include "kelprof.h"
#include "kelutil.h"

// Server print supplies this; without it in the program nothing is printed through the engine.
extern "C" int ZabCSSMP_PrintDocDataFunc(void* pri_cb, char* buf, uint32_t len) __attribute__((weak));

namespace {

constexpr const char* kModule = "kelcssm_bulk.cpp";
constexpr unsigned int kRowNotInCache = ZabMSGS_Row<23>;
constexpr unsigned int kRowCacheOnly = ZabMSGS_Row<26>;
constexpr unsigned int kRowNoRetrievePlace = ZabMSGS_Row<131>;
constexpr unsigned int kRowBulkTime = ZabMSGS_Row<90>;

// A location key with this value in all five parts marks a document held by the external cache.
// Being the largest 32-bit value, it puts such documents behind smaller keys in DocsCompare.
constexpr unsigned long kAllOnes = 0xFFFFFFFFul;
constexpr size_t kGrow = 500;
// The number of documents read before they are located and sent. It does not apply in a server
// session, where ReadBatch takes everything up to the end in one batch.
constexpr size_t kBatchMax = 100000;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

ZabSMHandle* SM(ZabServer* srvr) {
    return srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL ? srvr->con_info.u.local.pri_sm : nullptr;
}

bool Started(ZabServer* srvr, unsigned flag) {
    ZabSMHandle* sm = SM(srvr);
    return sm != nullptr && (sm->flags & flag) != 0;
}

bool CacheOnly(const ZabStorageNode* n) {
    return n == nullptr || (n->status & 0x10u) != 0;
}

bool KeyIs(const ZabSMQueryOrder& q, unsigned long v) {
    return q.ul1 == v && q.ul2 == v && q.ul3 == v && q.ul4 == v && q.ul5 == v;
}

void SetKey(ZabSMQueryOrder* q, unsigned long v) {
    q->ul1 = q->ul2 = q->ul3 = q->ul4 = q->ul5 = v;
}

// The external-cache exit: whether it holds the document.
ZabCS AskExit(ZabServer* srvr, ZabApplGroup* ag, ZabDoc* doc, bool* found) {
    // Only the presence of the data matters here, so the buffer is released at once. An okay
    // result with no bytes counts as not found.
    char* data = nullptr;
    unsigned long n = 0;
    const ZabCS rc = ZabCSX_SMExit(srvr, ag, doc, &data, &n);
    free(data);
    *found = rc == ZABCS_OKAY && n > 0;
    return rc;
}

// Whether node is served by this server process.
bool OwnNode(const ZabServer* srvr, const ZabStorageNode* node) {
    // A missing node counts as own, so Locate still queries such a document. An object server
    // recognises its node by host name, any other server by the 0x01 status bit.
    if (node == nullptr) return true;
    if (srvr->con_info.flags1 & ZAB_FLAGS1_OBJECT_SERVER) return strcmp(node->hostname, srvr->name) == 0;
    return (node->status & 0x01u) != 0;
}

// The handle is used without a test, so callers must first make sure with Started that the archive
// is running.
ZabCS OpenArchive(ZabServer* srvr, ZabStorageNode* node, ZabSMInitHandle* slots) {
    return ZabSM_ProcessSMRC(ZabSMS_Init(srvr, &SM(srvr)->startup, slots, srvr->msg_info.userid, node->name,
                                         node->logon, node->passwd));
}

int SingleLogin(ZabServer* srvr) {
    char buf[32] = "";
    const char* cfg = srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL ? srvr->con_info.u.local.yb_cfg : nullptr;
    // The login is shared unless the configuration says otherwise. A value that does not begin
    // with a number reads as 0 and turns sharing off.
    ZabPROF_BufferGetPrivateProfileString("CFG", "KEL_SM_SINGLE_LOGIN", "1", buf, sizeof buf, cfg);
    return static_cast<int>(strtol(buf, nullptr, 10));
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 minus 2 would come out
// as a huge positive value.
int UCmp(unsigned long a, unsigned long b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The state of one engine run.
struct Engine {
    ZabServer* srvr;
    ZabServer* lib;
    // When set, the engine owns what doc_func delivers: documents are freed after each batch,
    // groups at the end of the run.
    int free_data;
    int recompress;
    char* ann_ids;
    ZabDocFunc doc_func;
    ZabHandleFunc handle_func;
    ZabCompressFunc comp_func;
    ZabDataRetrieveFunc send_func;
    bool printing = false;
    bool in_server = false;
    int single_login = 1;
    BulkLogHandle* log = nullptr;
    // The array is reused from batch to batch and grows when full; n counts the entries in use and
    // cap the allocated ones.
    DocArray* arr = nullptr;
    size_t cap = 0;
    size_t n = 0;
    // The groups live for the whole run, one entry per agid, and the array entries point into this
    // list. The storage set is kept beside each group, so later batches need not fetch it again.
    ApplGroupList* groups = nullptr;
    SSetList* sets = nullptr;
    ApplGroupList* prev = nullptr;
    bool ended = false;
    // The slots of a batch: its cache slot and a held archive login.
    ZabSMInitHandle slots{};
    bool cache_open = false;
    // The node whose archive login is open in slots. While it is set, pri_sm2 points to slots and
    // SMRetrieve borrows that login.
    ZabStorageNode* held = nullptr;

    void* Ctx() const { return srvr->pri_cb; }

    ZabCS LogRc() const { return log != nullptr ? log->rc : ZABCS_OKAY; }

    ZabCS ReadBatch();
    ZabCS Locate();
    ZabCS Objects();
    ZabCS Run(size_t from, size_t to, InMemoryHandle* mem, size_t* next);
    void CloseHeld();
    void EndBatch();
};

// Collects documents until doc_func delivers none, or until the batch is full outside a server
// session. A document that comes without a group belongs to the group of the one before it, even
// across batches, since prev is kept.
ZabCS Engine::ReadBatch() {
    n = 0;
    while (in_server || n < kBatchMax) {
        ZabApplGroup* ag = nullptr;
        ZabDoc* doc = nullptr;
        uint32_t id = 0;
        if (doc_func(Ctx(), &ag, &doc, &id) != 0) return ZABCS_CANCEL;
        if (doc == nullptr) {
            ended = true;
            bool known = false;
            // A group can arrive together with the end signal. It is freed here only if its
            // pointer is not in the list, as listed groups are freed at the end of the run and
            // would otherwise be freed twice.
            for (ApplGroupList* g = groups; g != nullptr; g = g->next) known = known || g->appl_grp == ag;
            if (ag != nullptr && free_data && !known) ZabCS_ApplGroupFree(ag);
            break;
        }
        ApplGroupList* entry = prev;
        if (ag != nullptr) {
            entry = nullptr;
            for (ApplGroupList* g = groups; g != nullptr && entry == nullptr; g = g->next)
                if (g->appl_grp->agid == ag->agid) entry = g;
            if (entry == nullptr) {
                entry = static_cast<ApplGroupList*>(calloc(1, sizeof(ApplGroupList)));
                if (entry == nullptr) {
                    // Neither the group nor the document is in the engine's lists yet, so the
                    // final cleanup would miss them.
                    if (free_data) {
                        ZabCS_DocFree(ag, doc);
                        ZabCS_ApplGroupFree(ag);
                    }
                    return ZABCS_MEMORY;
                }
                entry->appl_grp = ag;
                entry->next = groups;
                groups = entry;
            } else if (free_data && entry->appl_grp != ag) {
                // A second copy of a group already known by its agid is released, and the document
                // is attached to the first copy.
                ZabCS_ApplGroupFree(ag);
            }
        } else if (entry == nullptr) {
            return ZABCS_LOGIC_ERROR;  // the first document must name its group
        }
        prev = entry;
        if (n == cap) {
            auto* grown = static_cast<DocArray*>(realloc(arr, (cap + kGrow) * sizeof(DocArray)));
            // A failed realloc leaves the old array valid. It stays in arr for the cleanup, and
            // just the new document has to be freed here.
            if (grown == nullptr) {
                if (free_data) ZabCS_DocFree(entry->appl_grp, doc);
                return ZABCS_MEMORY;
            }
            arr = grown;
            cap += kGrow;
        }
        DocArray& d = arr[n++];
        // Clears what an earlier batch left in this place. The location key in particular must
        // start at zero, because Locate skips documents of other servers and they keep this value.
        d = DocArray{};
        d.id = id;
        d.doc = doc;
        d.info = entry;
        // A length of 0 stands for "up to the end", which applies to large objects. Documents
        // without a handle also get 0 and are turned down before they are located.
        d.lo_len = doc->handle == nullptr || ZabCS_DocIsLargeObject(doc->handle) ? 0 : doc->handle->len;
    }
    return ZABCS_OKAY;
}

// Finds out where each document of the batch lies, then sorts for reading. The first sort groups
// the documents by node, so that each archive is logged in to once and not once per document.
ZabCS Engine::Locate() {
    qsort(arr, n, sizeof(DocArray), DocsCompareByNode);
    ZabSMInitHandle own{};
    bool cache = false;
    ZabCS rc = ZABCS_OKAY;
    if (Started(srvr, ZABSM_FLAG_CACHE)) {
        rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &own));
        if (rc != ZABCS_OKAY) return rc;
        cache = true;
    }
    ZabStorageNode* open_node = nullptr;
    bool first = true, sms = false;
    for (size_t i = 0; i < n && rc == ZABCS_OKAY; ++i) {
        DocArray& d = arr[i];
        if (!OwnNode(srvr, d.snode_pri)) continue;
        // The flag is needed because open_node starts as null, which is also a possible node of
        // the first document. The previous login is ended before the slot is used for the next
        // one.
        if (first || d.snode_pri != open_node) {
            if (sms) ZabSMS_Term(srvr, &own);
            sms = false;
            first = false;
            open_node = d.snode_pri;
            if (!CacheOnly(open_node) && Started(srvr, ZABSM_FLAG_SMS)) {
                rc = OpenArchive(srvr, open_node, &own);
                if (rc != ZABCS_OKAY) break;
                sms = true;
            }
        }
        ZabDocHandle* h = d.doc->handle;
        ZabDocLocation loc = 0;
        // The location itself is not used; the call is made for the key in qorder. The external
        // cache is asked last, and a document found there gets the all-ones key. One found in the
        // cache keeps its zero key and sorts ahead.
        rc = ZabCSSMP_Query(srvr, d.info->appl_grp, d.snode_pri, nullptr, 0x13, d.doc, h->name, h->extra_info,
                            h->comp_off, h->comp_len, &loc, nullptr, 1, &d.qorder, &own);
    }
    // Both slots are closed whether or not the loop succeeded. The reading order is set up only
    // after every query went through.
    if (sms) ZabSMS_Term(srvr, &own);
    if (cache) ZabCACHE_Term(srvr, &own);
    if (rc == ZABCS_OKAY) qsort(arr, n, sizeof(DocArray), DocsCompare);
    return rc;
}

void Engine::CloseHeld() {
    if (held != nullptr) {
        ZabSMS_Term(srvr, &slots);
        held = nullptr;
    }
    // Cleared even when no login was held, so that SMRetrieve opens its own slots and does not
    // borrow ones that have been closed.
    srvr->con_info.u.local.pri_sm2 = nullptr;
}

// Whether document m joins the run [from, m) with the running lengths given.
bool Joins(const DocArray* arr, size_t from, size_t m, uint64_t run_len, uint64_t run_comp_len) {
    const ZabDocHandle* r = arr[from].doc->handle;
    const ZabDocHandle* p = arr[m - 1].doc->handle;
    const ZabDocHandle* h = arr[m].doc->handle;
    // A run length of 0 means the run reaches to an end not known beforehand, so no offset can be
    // given to a document after it. A run also has a single compression type.
    if (run_len == 0 || h->comp_type != r->comp_type) return false;
    // A repeated document starts its own run, since its bytes have to be sent a second time.
    if (ZabCS_DocHandleCmp(arr[m - 1].info->appl_grp, p, arr[m].info->appl_grp, h) == 0) return false;
    // The wire carries 32-bit offsets: a document that would start past them begins a new run.
    if (run_len > kMax32) return false;
    // The first way to join is to continue within the same stored piece: a run starting at offset
    // 0 with length 300 is followed by the document at offset 300.
    if (h->comp_off == r->comp_off && h->comp_len == r->comp_len && h->off == r->off + run_len) return true;
    const bool plain = r->comp_type == 'N' || r->comp_type == 'D';
    // The second way is for types 'N' and 'D': the next stored piece starts where the last one
    // ended, as 1300 follows 1000 with 300 bytes. The document must fill its piece from the start,
    // or bytes between documents would shift the offsets told to the caller.
    return plain && run_comp_len != 0 && static_cast<uint64_t>(h->comp_off) == r->comp_off + run_comp_len &&
           h->off == 0 && (arr[m].lo_len == 0 || arr[m].lo_len == h->comp_len) &&
           run_comp_len + h->comp_len <= kMax32;
}

// The application for an external-cache fetch: the one whose alias is the document's value in the
// group's application field, else the first.
ZabAppl* ApplFor(ZabApplGroup* ag, ZabDoc* doc) {
    // A group without applications yields null, which Run turns into a failure.
    if (ag->appl_num == 0) return nullptr;
    if (ag->appl_num == 1 || doc->flds == nullptr) return &ag->appls[0];
    for (ZabIndex f = 0; f < ag->flds_num; ++f) {
        if ((ag->flds[f].mask & 0x8u) == 0) continue;
        const char* v = doc->flds[f].str;
        for (ZabIndex a = 0; v != nullptr && a < ag->appl_num; ++a)
            if (ag->appls[a].alias.str != nullptr && strcmp(ag->appls[a].alias.str, v) == 0)
                return &ag->appls[a];
        // Only the first field carrying the 0x8 bit is consulted. If its value matches no alias,
        // the first application is used.
        break;
    }
    return &ag->appls[0];
}

// Sends one run: it gathers the documents that join, announces each one's place through
// handle_func, settles the compression type, and then streams the bytes. The announcements come
// first, so the receiver can split the stream as it arrives.
ZabCS Engine::Run(size_t from, size_t to, InMemoryHandle* mem, size_t* next) {
    DocArray& first = arr[from];
    ZabApplGroup* ag = first.info->appl_grp;
    ZabDocHandle* r = first.doc->handle;
    const bool plain = r->comp_type == 'N' || r->comp_type == 'D';
    uint64_t run_len = first.lo_len;
    uint64_t run_comp_len = r->comp_len;
    size_t m = from + 1;
    while (m < to && Joins(arr, from, m, run_len, run_comp_len)) {
        const DocArray& d = arr[m];
        run_len = d.lo_len == 0 ? 0 : run_len + d.lo_len;
        // The stored length grows only when a document brings a new piece; documents sharing the
        // first piece add nothing. Pieces of 300 and 200 bytes make 500. A length of 0 carries
        // over, meaning up to the end of the object.
        if (plain && !(d.doc->handle->comp_off == r->comp_off && d.doc->handle->comp_len == r->comp_len))
            run_comp_len = d.doc->handle->comp_len == 0 ? 0 : run_comp_len + d.doc->handle->comp_len;
        ++m;
    }
    *next = m;
    if (ZabCS_IsCancelled(srvr)) return ZABCS_CANCEL;
    uint64_t at = 0;
    for (size_t k = from; k < m; ++k) {
        char mark = 'N';
        ZabCS rc = CheckDocAnnotation(lib, ann_ids, arr[k].info->appl_grp->agid, arr[k].doc->handle, &mark);
        if (rc != ZABCS_OKAY) return rc;
        // Offsets count from the start of the run, not of the stored object: documents of 300, 200
        // and 50 bytes are announced at 0, 300 and 500.
        handle_func(Ctx(), static_cast<uint32_t>(at), static_cast<uint32_t>(arr[k].lo_len),
                    static_cast<ZabAnnType>(mark), static_cast<uint32_t>(arr[k].id));
        at += arr[k].lo_len;
    }
    const char stored = static_cast<char>(r->comp_type);
    // With recompress the data leaves in its stored type. Otherwise it starts as 'N', and a type
    // is negotiated below only if the caller gave comp_func and the connection allows compression.
    char send = recompress ? stored : 'N';
    if (comp_func != nullptr) {
        if (send == 'N') {
            if ((srvr->con_info.flags1 & ZAB_FLAGS1_NO_DATA_COMPRESS) == 0) {
                ZabCompressType req = 'N', resp = 'N';
                ZabCOMP_CompType(static_cast<ZabCompressType>(stored), &req, &resp, run_len);
                send = static_cast<char>(resp);
            }
            comp_func(Ctx(), send);
        } else {
            comp_func(Ctx(), 'D');
        }
    }
    const bool ext = KeyIs(first.qorder, kAllOnes);
    ZabStorageSet* sset = first.info->sset;
    ZabCS rc = ZABCS_OKAY;
    if (mem != nullptr) {
        unsigned long clen = static_cast<unsigned long>(run_comp_len);
        // Without a known length the run takes everything to the end of the buffer. If the buffer
        // begins at 1000 and holds 800 bytes, a run starting at 1300 gets 500.
        if (clen == 0) clen = mem->off + mem->len - r->comp_off;
        // The next lines put mem in place of the caller's context, so that context is kept inside
        // mem. It returns to the server once the pipeline has run.
        mem->pri_cb = srvr->pri_cb;
        void* saved = srvr->pri_cb;
        srvr->pri_cb = mem;
        rc = ZabCSSMP_DataGet(srvr, ag, first.snode_pri, nullptr, first.doc, r->name, r->extra_info, r->off,
                              static_cast<unsigned long>(run_len), r->comp_off, clen, stored, send, nullptr,
                              InMemorySaveFunc, send_func);
        srvr->pri_cb = saved;
        if (rc == ZABCS_OKAY) rc = mem->rc;
    } else {
        DataProcessHandle* p = nullptr;
        // The pipeline is built while pri_cb is still the caller's, because it records that as the
        // consumer's context. An external-cache document is requested below as 'N' and by itself,
        // so its input needs no decompression and no offset.
        rc = ZabCSSMP_DataProcessInit(srvr, ext ? 'N' : stored, send, ext ? 0 : r->off,
                                      static_cast<unsigned long>(run_len), send_func, &p);
        if (rc != ZABCS_OKAY) return rc;
        void* saved = srvr->pri_cb;
        srvr->pri_cb = p;
        if (ext) {
            ZabAppl* appl = ApplFor(ag, first.doc);
            rc = appl == nullptr ? ZABCS_FAILED
                                 : ZabCS_DocGet(srvr, ag, appl, sset, first.doc, nullptr,
                                                static_cast<char>(appl->doc_type), 'N', 'N',
                                                ZabCSSMP_DataProcess, nullptr, 0);
        } else {
            rc = ZabCS_SMRetrieve(srvr, ag, sset, 0x03, r->pri_nid, r->sec_nid, r->name, r->comp_off,
                                  static_cast<uint32_t>(run_comp_len), ZabCSSMP_DataProcess);
        }
        srvr->pri_cb = saved;
        // If the source returned without finishing the pipeline, an empty call supplies the end
        // signal; otherwise output still being collected would be lost.
        if (rc == ZABCS_OKAY && p->rc == ZABCS_OKAY && !p->done) ZabCSSMP_DataProcess(p, nullptr, 0);
        if (rc == ZABCS_OKAY) rc = p->rc;
        const ZabCS trc = ZabCSSMP_DataProcessTerm(p);
        if (rc == ZABCS_OKAY) rc = trc;
    }
    if (rc != ZABCS_OKAY) return rc;
    if (printing) {
        // Printing was announced a length of 0 for an open-ended run, so an empty call marks its
        // end. A run of known length needs no such mark.
        if (run_len == 0) send_func(Ctx(), nullptr, 0);
    } else if (ag->log & 0x8u) {
        // Groups with this log bit get one row per document, written only after the whole run was
        // sent successfully.
        for (size_t k = from; k < m && rc == ZABCS_OKAY; ++k)
            rc = BulkLogPrint(log, arr[k].info->appl_grp, arr[k].doc, 1);
    }
    return rc;
}

// Takes the sorted batch object by object. In a server session an object's needed range is read
// once into memory and its runs are cut from there; in other sessions, and for external-cache
// documents, each run fetches its own data.
ZabCS Engine::Objects() {
    ZabCS rc = ZABCS_OKAY;
    if (n > 0 && Started(srvr, ZABSM_FLAG_CACHE)) {
        rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &slots));
        if (rc != ZABCS_OKAY) return rc;
        cache_open = true;
    }
    size_t i = 0;
    while (i < n && rc == ZABCS_OKAY) {
        DocArray& first = arr[i];
        ZabApplGroup* ag = first.info->appl_grp;
        ZabDocHandle* h = first.doc->handle;
        const bool ext = KeyIs(first.qorder, kAllOnes);
        // The documents of one object.
        size_t j = i + 1;
        uint64_t end = static_cast<uint64_t>(h->comp_off) + h->comp_len;
        bool to_end = h->comp_len == 0;
        // Relies on the sort having put documents of the same object side by side. While they are
        // gathered, end moves to the furthest stored byte: pieces at 1000 with 300 bytes and at
        // 1300 with 200 give 1500, so 500 bytes are read from 1000.
        while (j < n && arr[j].info->appl_grp->agid == ag->agid &&
               strncmp(arr[j].doc->handle->name, h->name, sizeof h->name) == 0 &&
               KeyIs(arr[j].qorder, kAllOnes) == ext) {
            const ZabDocHandle* o = arr[j].doc->handle;
            // One document without a stored length makes the whole read go to the end of the
            // object.
            to_end = to_end || o->comp_len == 0;
            if (static_cast<uint64_t>(o->comp_off) + o->comp_len > end)
                end = static_cast<uint64_t>(o->comp_off) + o->comp_len;
            ++j;
        }
        InMemoryHandle mem{};
        bool in_mem = false;
        if (!ext && in_server) {
            ZabStorageNode* node = first.snode_pri;
            if (held != nullptr && held != node) CloseHeld();
            // A login is kept across objects only for an archive on this server, with a nonzero
            // location key, when the configuration, the session and the archive support it. A zero
            // key may mean the object is in the cache, where a login would be wasted.
            if (held == nullptr && node != nullptr && OwnNode(srvr, node) && !CacheOnly(node) &&
                !KeyIs(first.qorder, 0) && single_login != 0 &&
                (srvr->con_info.flags2 & ZAB_FLAGS2_SESSION_8) && Started(srvr, ZABSM_FLAG_SMS) &&
                ZabSMS_Support(srvr, &SM(srvr)->startup, ZABSMS_SUPPORT_MULTI_RETRIEVE) == 0) {
                rc = OpenArchive(srvr, node, &slots);
                if (rc != ZABCS_OKAY) break;
                held = node;
                srvr->con_info.u.local.pri_sm2 = &slots;
            }
            const uint64_t len = to_end ? 0 : end - h->comp_off;
            void* saved = srvr->pri_cb;
            srvr->pri_cb = &mem;
            // The request carries a 32-bit length. A longer range fails here, since the cast would
            // silently read fewer bytes than the runs expect.
            rc = len > kMax32
                     ? ZABCS_FAILED
                     : ZabCS_SMRetrieve(srvr, ag, first.info->sset, 0x03, h->pri_nid, h->sec_nid, h->name,
                                        h->comp_off, static_cast<uint32_t>(len), InMemoryGetFunc);
            srvr->pri_cb = saved;
            if (rc == ZABCS_OKAY) rc = mem.rc;
            // Records where the buffer starts within the stored object, which Run needs to work
            // out an open-ended length.
            mem.off = h->comp_off;
            in_mem = true;
        } else {
            CloseHeld();
        }
        size_t k = i;
        while (rc == ZABCS_OKAY && k < j) rc = Run(k, j, in_mem ? &mem : nullptr, &k);
        free(mem.buf);
        i = j;
    }
    return rc;
}

// Runs after each batch, failed ones included. The archive login and the cache slot both live in
// slots, so both are closed before it is reset. Groups stay, because the next batch may refer to
// them.
void Engine::EndBatch() {
    CloseHeld();
    if (cache_open) ZabCACHE_Term(srvr, &slots);
    cache_open = false;
    slots = ZabSMInitHandle{};
    if (free_data) {
        // Neighbouring entries can share one document pointer, which is then freed once. Only the
        // pointer values are compared, so the freed memory is not read.
        for (size_t k = 0; k < n; ++k)
            if (k == 0 || arr[k].doc != arr[k - 1].doc) ZabCS_DocFree(arr[k].info->appl_grp, arr[k].doc);
    }
    n = 0;
}

}  // namespace

extern "C" {

int DocsCompareByNode(const void* a, const void* b) {
    const ZabStorageNode* x = static_cast<const DocArray*>(a)->snode_pri;
    const ZabStorageNode* y = static_cast<const DocArray*>(b)->snode_pri;
    // Documents without a node sort ahead of the others, and two of them compare equal.
    if (x == nullptr || y == nullptr) return (x != nullptr) - (y != nullptr);
    return x->nid < y->nid ? -1 : x->nid > y->nid ? 1 : 0;
}

// Orders by location key first, so that the archive is read in the order it reported, then by
// group, object name and position. Objects needs equal names side by side, and Joins needs rising
// offsets to find neighbours.
int DocsCompare(const void* a, const void* b) {
    const DocArray* x = static_cast<const DocArray*>(a);
    const DocArray* y = static_cast<const DocArray*>(b);
    int c;
    if ((c = UCmp(x->qorder.ul1, y->qorder.ul1)) || (c = UCmp(x->qorder.ul2, y->qorder.ul2)) ||
        (c = UCmp(x->qorder.ul3, y->qorder.ul3)) || (c = UCmp(x->qorder.ul4, y->qorder.ul4)) ||
        (c = UCmp(x->qorder.ul5, y->qorder.ul5)))
        return c;
    const ZabAgid ax = x->info->appl_grp->agid, ay = y->info->appl_grp->agid;
    if (ax != ay) return ax < ay ? -1 : 1;
    const ZabDocHandle* hx = x->doc->handle;
    const ZabDocHandle* hy = y->doc->handle;
    if ((c = strncmp(hx->name, hy->name, sizeof hx->name)) != 0) return c < 0 ? -1 : 1;
    if ((c = UCmp(hx->comp_off, hy->comp_off)) || (c = UCmp(hx->comp_len, hy->comp_len)) ||
        (c = UCmp(hx->off, hy->off)) || (c = UCmp(x->lo_len, y->lo_len)))
        return c;
    return 0;
}

// Looks the set up in the list before asking the library server. The list owns the sets, so
// callers must not free what they get. An id of 0 is valid and gives okay with a null set.
ZabCS ZabCSSMP_StorageSetGet(ZabServer* srvr, ZabSid sid, SSetList** list, ZabStorageSet** sset) {
    *sset = nullptr;
    if (sid == 0) return ZABCS_OKAY;
    for (SSetList* l = *list; l != nullptr; l = l->next)
        if (l->sset->sid == sid) {
            *sset = l->sset;
            return ZABCS_OKAY;
        }
    ZabServer* lib = ZabCS_GetLibraryServer(srvr);
    ZabStorageSet* got = nullptr;
    void* saved = lib->pri_cb;
    // The callback receives its context through the library server's pri_cb, which is put back
    // before the result is checked, so an error leaves nothing changed.
    lib->pri_cb = srvr;
    ZabCS rc = ZabCS_StorageSetGetInfo(lib, sid, ZabPRIV_SSetGetInfoFunc, &got);
    lib->pri_cb = saved;
    if (rc != ZABCS_OKAY) return rc;
    auto* e = static_cast<SSetList*>(calloc(1, sizeof(SSetList)));
    if (e == nullptr) {
        ZabCS_StorageSetFree(got);
        return ZABCS_MEMORY;
    }
    e->sset = got;
    e->next = *list;
    *list = e;
    *sset = got;
    return ZABCS_OKAY;
}

void ZabCSSMP_StorageSetFree(SSetList* list) {
    while (list != nullptr) {
        // The successor is read before the entry is freed.
        SSetList* next = list->next;
        ZabCS_StorageSetFree(list->sset);
        free(list);
        list = next;
    }
}

// Asks the cache, the external cache and the primary archive, with ext_cache_last deciding which
// of the latter two comes first. With shared slots the caller must already have opened the cache
// and logged in to the archive; without them each step opens and closes its own.
ZabCS ZabCSSMP_Query(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode*, ZabSMMask mask,
                     ZabDoc* doc, const char* obj_name, const char* obj_info, unsigned long off,
                     unsigned long len, ZabDocLocation* location, char** info, int ext_cache_last,
                     ZabSMQueryOrder* qorder, ZabSMInitHandle* shared) {
    if (location != nullptr) *location = 0;
    if (info != nullptr) *info = nullptr;
    if (srvr == nullptr || ag == nullptr || obj_name == nullptr) return ZABCS_FAILED;
    if (CacheOnly(pri)) mask &= ~ZABSM_MASK_PRI;
    if (doc == nullptr || (ag->type & 0x08u) == 0) mask &= ~ZABSM_MASK_EXT_CACHE;
    if (ag->sm_cache_exp_doc < 0) mask &= ~ZABSM_MASK_CACHE;
    // The secondary node is not part of a location query, so its bit is dropped whatever the
    // caller passed.
    mask &= static_cast<ZabSMMask>(ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_EXT_CACHE);
    char name[12];
    size_t nl = strnlen(obj_name, sizeof name - 1);
    memcpy(name, obj_name, nl);
    if (nl > 0 && name[nl - 1] == '$') --nl;
    name[nl] = '\0';
    if (mask == 0) {
        ZabCS_Msg(srvr, kRowNoRetrievePlace, 'S', name, 'S', kModule, 'I', __LINE__, 'V');
        return ZABCS_FAILED;
    }
    ZabSMInitHandle own{};
    ZabSMInitHandle* slots = shared != nullptr ? shared : &own;
    ZabSMQueryOrder key{};
    if (qorder == nullptr) qorder = &key;
    ZabDocLocation loc = 0;
    ZabCS rc = ZABCS_OKAY;
    if ((mask & ZABSM_MASK_CACHE) && Started(srvr, ZABSM_FLAG_CACHE)) {
        if (shared == nullptr) {
            rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &own));
            if (rc != ZABCS_OKAY) return rc;
        }
        rc = ZabSM_ProcessSMRC(ZabCACHE_Query(srvr, slots, ag->agid_name, name, obj_info, off, len, nullptr));
        if (shared == nullptr) ZabCACHE_Term(srvr, &own);
        if (rc == ZABCS_OKAY)
            loc = ZAB_DOC_LOCATION_CACHE;
        else if (rc != ZABCS_NOT_EXIST)
            return rc;
        // "Not exist" is an answer here, not an error, so the code is reset and the search goes
        // on.
        rc = ZABCS_OKAY;
    }
    if (loc == 0 && (mask & ZABSM_MASK_EXT_CACHE) && !ext_cache_last) {
        bool found = false;
        rc = AskExit(srvr, ag, doc, &found);
        if (rc != ZABCS_OKAY) return rc;
        if (found) {
            SetKey(qorder, kAllOnes);
            loc = ZAB_DOC_LOCATION_EXT_CACHE;
        }
    }
    if (loc == 0) {
        if (mask & ZABSM_MASK_PRI) {
            if (!Started(srvr, ZABSM_FLAG_SMS)) {
                ZabCS_Msg(srvr, kRowCacheOnly, 'S', kModule, 'I', __LINE__, 'V');
                return ZABCS_FAILED;
            }
            if (shared == nullptr) {
                rc = OpenArchive(srvr, pri, &own);
                if (rc != ZABCS_OKAY) return rc;
            }
            rc = ZabSM_ProcessSMRC(
                ZabSMS_Query(srvr, slots, ag->agid_name, name, obj_info, off, len, ext_cache_last, qorder));
            if (shared == nullptr) ZabSMS_Term(srvr, &own);
            if (rc == ZABCS_OKAY) {
                loc = ZAB_DOC_LOCATION_ARCHIVE;
                if (info != nullptr) {
                    // Room for five numbers of up to 20 digits, four blanks and the terminator,
                    // which is 105 of the 110 bytes. The copy in info belongs to the caller, who
                    // has to free it.
                    char text[5 * 21 + 5];
                    snprintf(text, sizeof text, "%lu %lu %lu %lu %lu", qorder->ul1, qorder->ul2, qorder->ul3,
                             qorder->ul4, qorder->ul5);
                    *info = strdup(text);
                    if (*info == nullptr) return ZABCS_MEMORY;
                }
            } else if (rc != ZABCS_NOT_EXIST) {
                return rc;
            }
            rc = ZABCS_OKAY;
        } else if (!ext_cache_last) {
            ZabCS_Msg(srvr, kRowNotInCache, 'S', name, 'S', ag->name, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_FAILED;
        }
    }
    // With the exit asked last, finding nothing is a failure with a message. With the exit asked
    // first, an archive that does not know the object leads to okay with location 0, so such
    // callers have to check the location too.
    if (ext_cache_last && loc == 0) {
        bool found = false;
        if (mask & ZABSM_MASK_EXT_CACHE) {
            rc = AskExit(srvr, ag, doc, &found);
            if (rc != ZABCS_OKAY) return rc;
        }
        if (!found) {
            ZabCS_Msg(srvr, kRowNotInCache, 'S', name, 'S', ag->name, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_FAILED;
        }
        SetKey(qorder, kAllOnes);
        loc = ZAB_DOC_LOCATION_EXT_CACHE;
    }
    if (location != nullptr) *location = loc;
    return ZABCS_OKAY;
}

ZabCS ZabCSSM_ObjectQuery(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                          ZabSMMask mask, ZabDoc* doc, const char* name, const char* obj_info,
                          unsigned long off, unsigned long len, ZabDocLocation* location, char** info) {
    // Asks the external cache before the archive and uses no shared slots, so each call pays for
    // its own login.
    ZabSMQueryOrder key{};
    return ZabCSSMP_Query(srvr, ag, pri, sec, mask, doc, name, obj_info, off, len, location, info, 0, &key,
                          nullptr);
}

// Drives the engine batch by batch: read, fetch storage sets, resolve nodes, locate, send, clean
// up. It stops at the first error or cancel, yet the log and all lists are still closed and freed.
ZabCS ZabCSSM_DocBulkProcess(ZabServer* srvr, int free_data, int recompress, char* ann_ids,
                             ZabDocFunc doc_func, ZabHandleFunc handle_func, ZabCompressFunc comp_func,
                             ZabDataRetrieveFunc send_func) {
    if (srvr == nullptr || doc_func == nullptr || handle_func == nullptr || send_func == nullptr)
        return ZABCS_FAILED;
    ZabUtilTimeVal started{};
    ZabUTIL_StartTime(&started);
    Engine e{srvr,        ZabCS_GetLibraryServer(srvr),
             free_data,   recompress,
             ann_ids,     doc_func,
             handle_func, comp_func,
             send_func};
    e.single_login = SingleLogin(srvr);
    e.in_server = (srvr->con_info.flags1 & ZAB_FLAGS1_SERVER_SESSION) != 0;
    // The print function is a weak symbol, so its address is null when it is not linked in and has
    // to be tested before the comparison.
    e.printing = ZabCSSMP_PrintDocDataFunc != nullptr && send_func == ZabCSSMP_PrintDocDataFunc;
    ZabCS rc = ZABCS_OKAY;
    if (!e.printing) {
        e.log = static_cast<BulkLogHandle*>(calloc(1, sizeof(BulkLogHandle)));
        if (e.log == nullptr) return ZABCS_MEMORY;
        e.log->srvr = srvr;
        rc = BulkLogProcess(e.log, LOG_INIT);
        if (rc == ZABCS_OKAY) rc = BulkLogProcess(e.log, LOG_OPEN);
    }
    while (rc == ZABCS_OKAY && !e.ended) {
        rc = e.ReadBatch();
        for (ApplGroupList* g = e.groups; rc == ZABCS_OKAY && g != nullptr; g = g->next) {
            if (!e.printing && (g->appl_grp->log & 0x8u) == 0)
                rc = BulkLogPrint(e.log, g->appl_grp, nullptr, 0);
            if (rc == ZABCS_OKAY && g->sset == nullptr)
                rc = ZabCSSMP_StorageSetGet(srvr, g->appl_grp->sid, &e.sets, &g->sset);
        }
        for (size_t k = 0; rc == ZABCS_OKAY && k < e.n; ++k) {
            ZabDocHandle* h = e.arr[k].doc->handle;
            // The later steps use the handle without testing it, so a document lacking one ends
            // the run here, before anything of its batch is sent.
            if (h == nullptr) {
                rc = ZABCS_FAILED;
                break;
            }
            rc = ZabCS_StorageSetGetNodes(e.arr[k].info->sset, h->pri_nid, h->sec_nid, 0, &e.arr[k].snode_pri,
                                          nullptr);
        }
        // A single document needs no sorting, which saves the query; its location key stays zero.
        if (rc == ZABCS_OKAY && e.n >= 2) rc = e.Locate();
        if (rc == ZABCS_OKAY) rc = e.Objects();
        e.EndBatch();
        if (ZabCS_IsCancelled(srvr)) rc = ZABCS_CANCEL;
    }
    if (e.log != nullptr) {
        const ZabCS frc = BulkLogProcess(e.log, LOG_FLUSH);
        if (rc == ZABCS_OKAY && frc == ZABCS_OKAY && e.log->rows != e.log->rows_disabled) {
            // The time of the whole run, not of its last batch.
            const double secs = ZabUTIL_StopTime(&started);
            e.log->pri_cb = srvr->pri_cb;
            // BulkLogFunc gets the log as its context for this one message. The caller's context
            // is parked in the log and restored right after.
            srvr->pri_cb = e.log;
            ZabCS_HandleMsg(srvr, kRowBulkTime, nullptr, 'N', BulkLogFunc, 'D', secs, 'S', kModule, 'I',
                            __LINE__, 'V');
            srvr->pri_cb = e.log->pri_cb;
        }
        const ZabCS crc = BulkLogProcess(e.log, LOG_CLOSE);
        const ZabCS trc = BulkLogProcess(e.log, LOG_TERM);
        // The run's own error comes first, then those of flushing, closing and ending the log, in
        // that order.
        if (rc == ZABCS_OKAY) rc = frc != ZABCS_OKAY ? frc : crc != ZABCS_OKAY ? crc : trc;
        free(e.log);
    }
    // The groups themselves must go before the list entries, which hold the only pointers to them
    // here. Their documents were already freed by EndBatch, which needs the group for that.
    if (free_data)
        for (ApplGroupList* g = e.groups; g != nullptr; g = g->next) ZabCS_ApplGroupFree(g->appl_grp);
    free(e.arr);
    ZabCSSMP_StorageSetFree(e.sets);
    while (e.groups != nullptr) {
        ApplGroupList* next = e.groups->next;
        free(e.groups);
        e.groups = next;
    }
    return rc;
}

}  // extern "C"
