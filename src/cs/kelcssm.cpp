// The storage-manager client: start and stop of the two object stores, the order in which they are
// asked, and the data pipeline that moves every object between them and the request layer.
#include "kelcssm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kelcomp.h"
#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "keldbstore.h"
#include "kelexits.h"
#include "kelxportsrv.h"

namespace {

constexpr const char* kModule = "kelcssm.cpp";
constexpr unsigned int kRowNoCache = 6;     // no cache defined for a store
constexpr unsigned int kRowNotInCache = 7;  // not in the cache, no other storage
constexpr unsigned int kRowCacheOnly = 10;  // the volume store is not started
constexpr unsigned int kRowNoStorePlace = 109;
constexpr unsigned int kRowNoRetrievePlace = 110;
// Both the ceiling and the fallback for the pipeline's output buffer: ZabCSSMP_DataProcessInit
// uses it when the transport reports a size of 0 or one above 131068 bytes.
constexpr size_t kOutMax = 0x1fffc;

}  // namespace

namespace {

// Null for any server that is not local, and also for a local one before ZabCSSM_Startup or after
// ZabCSSM_Shutdown, so the result has to be tested before use.
ZabSMHandle* SM(ZabServer* srvr) {
    return srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL ? srvr->con_info.u.local.pri_sm : nullptr;
}

// A missing node counts as cache-only. ZabCSSMP_ObjectRetrieve then drops the primary bit from the
// mask, and no archive login is tried with a null node.
bool CacheOnly(const ZabStorageNode* n) {
    return n == nullptr || (n->status & 0x10u) != 0;
}

// Strips a large object's trailing '$' into out (at most 11 characters are kept).
void ProcessObjName(const char* name, char out[12]) {
    // The bound of 11 leaves room for the terminator in the 12-byte target, and a null name
    // becomes an empty one. "12FAA$" gives "12FAA"; only a '$' among the first 11 characters is
    // seen and removed.
    size_t n = name ? strnlen(name, 11) : 0;
    memcpy(out, name ? name : "", n);
    if (n > 0 && out[n - 1] == '$') --n;
    out[n] = '\0';
}

// State carried between the SMRetrieve calls for one object. For init_cache and init_sms, 0 means
// not open, 1 means opened here and to be closed here, and -1 means borrowed from pri_sm2, which
// the closing call leaves alone.
struct RetrieveInfo {
    int init_cache = 0;
    int init_ext_cache = 0;
    int init_sms = 0;
    ZabSMInitHandle sm_hndl_init{};
    ZabSMInitHandle* sm_hndl_init_ptr = nullptr;
    bool use_sec = false;  // the secondary node stands in for the primary
    // Set when the buffer came from the exit and therefore holds the object from its first byte,
    // not from the requested offset. ZabCSSMP_ObjectRetrieve cuts out the window and clears it.
    bool from_exit = false;
};

// One read from the stores in their order: cache, external cache, archive. On init -1 it closes what
// the first call opened.
ZabCS SMRetrieve(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec, ZabSMMask* mask,
                 ZabDoc* doc, const char* name, const char* info, char** buf, unsigned long* length,
                 unsigned long off, unsigned long len, int* done, int init, RetrieveInfo* ri) {
    ZabSMHandle* sm = SM(srvr);
    const bool is_doc = ZabCSSM_IsDoc(name) != 0;
    *length = len;
    if (init == 1) {
        *done = 0;
        ri->from_exit = false;
        // The bulk engine may have parked open slots in pri_sm2. Marking both stores -1 makes the
        // code below use them without opening them again, and keeps the closing call from ending a
        // login that later objects still need.
        if (srvr->con_info.u.local.pri_sm2 != nullptr) {
            ri->sm_hndl_init_ptr = srvr->con_info.u.local.pri_sm2;
            ri->init_cache = ri->init_sms = -1;
        } else {
            ri->sm_hndl_init_ptr = &ri->sm_hndl_init;
        }
    }
    ZabSMInitHandle* slots = ri->sm_hndl_init_ptr;
    // The closing call touches just the slots in state 1. The cache is closed even when ending the
    // archive session failed, and the first failure is the one returned.
    if (init == -1) {
        ZabCS rc = ZABCS_OKAY;
        if (ri->init_sms == 1) {
            rc = ZabSM_ProcessSMRC(ZabSMS_Term(srvr, slots));
            ri->init_sms = 0;
        }
        if (ri->init_cache == 1) {
            ZabCS r2 = ZabSM_ProcessSMRC(ZabCACHE_Term(srvr, slots));
            if (rc == ZABCS_OKAY) rc = r2;
            ri->init_cache = 0;
        }
        return rc;
    }
    bool found = false;
    if (*mask & ZABSM_MASK_CACHE) {
        // A cache that was not started is no error: its bit is dropped on the first call and the
        // search goes on with the next store.
        if (init == 1 && (sm == nullptr || (sm->flags & ZABSM_FLAG_CACHE) == 0)) *mask &= ~ZABSM_MASK_CACHE;
    }
    if (*mask & ZABSM_MASK_CACHE) {
        if (ri->init_cache == 0) {
            ZabCS rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &sm->startup, slots));
            if (rc != ZABCS_OKAY) return rc;
            ri->init_cache = 1;
        }
        ZabCS rc = ZabSM_ProcessSMRC(
            ZabCACHE_Retrieve(srvr, slots, ag->agid_name, name, info, buf, 0, off, length, done));
        if (rc == ZABCS_OKAY) {
            *mask = ZABSM_MASK_CACHE;
            found = true;
        } else if (rc == ZABCS_NOT_EXIST && init == 1) {
            *mask &= ~ZABSM_MASK_CACHE;
        } else {
            // A missing object moves the search on only during the first call. Later on, pieces
            // from the cache have already gone to the consumer, so an object that vanishes midway
            // has to fail the read; another store must not continue it.
            return rc == ZABCS_NOT_EXIST ? ZABCS_FAILED : rc;
        }
        // A document's cache slot is closed after each read and reopened for the next piece. A
        // resource keeps its slot open, because the store into the cache at the end of this
        // function needs it.
        if (is_doc && ri->init_cache == 1) {
            ZabCACHE_Term(srvr, slots);
            ri->init_cache = 0;
        }
        if (found) return ZABCS_OKAY;
    }
    if (*mask & ZABSM_MASK_EXT_CACHE) {
        // The exit is asked once per object, since it delivers everything in one buffer. A further
        // read while its mask bit is set yields an empty buffer, which ends the caller's loop.
        if (ri->init_ext_cache == 0) {
            ri->init_ext_cache = 1;
            char* data = nullptr;
            unsigned long data_len = 0;
            ZabCS rc = ZabCSX_SMExit(srvr, ag, doc, &data, &data_len);
            if (rc == ZABCS_OKAY && data != nullptr && data_len > 0) {
                *buf = data;
                *length = data_len;
                *done = 1;
                *mask = ZABSM_MASK_EXT_CACHE;
                ri->from_exit = true;
                return ZABCS_OKAY;
            }
            free(data);
            *mask &= ~ZABSM_MASK_EXT_CACHE;
            *length = len;
        } else {
            *buf = nullptr;
            *length = 0;
            return ZABCS_OKAY;
        }
    }
    if (init == 1) {
        // With the secondary node as the only archive left, it takes the primary's place: use_sec
        // picks its login below, and the primary bit is set so that the next test passes.
        if ((*mask & (ZABSM_MASK_PRI | ZABSM_MASK_SEC)) == ZABSM_MASK_SEC) {
            ri->use_sec = true;
            *mask |= ZABSM_MASK_PRI;
        }
        if ((*mask & ZABSM_MASK_PRI) == 0) {
            ZabCS_Msg(srvr, kRowNotInCache, 'S', name, 'S', ag->name, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_FAILED;
        }
        if (sm == nullptr || (sm->flags & ZABSM_FLAG_SMS) == 0) {
            ZabCS_Msg(srvr, kRowCacheOnly, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_FAILED;
        }
        // With borrowed slots init_sms is -1, so no login is made here and neither node is looked
        // at.
        if (ri->init_sms == 0) {
            ZabStorageNode* node = ri->use_sec ? sec : pri;
            if (node == nullptr) return ZABCS_FAILED;
            ZabCS rc = ZabSM_ProcessSMRC(ZabSMS_Init(srvr, &sm->startup, slots, srvr->msg_info.userid,
                                                     node->name, node->logon, node->passwd));
            if (rc != ZABCS_OKAY) return rc;
            ri->init_sms = 1;
        }
    }
    // Later calls skip the checks above, so a read that reaches this point with no archive session
    // open must stop here. The borrowed state -1 passes.
    if (ri->init_sms == 0) return ZABCS_FAILED;
    ZabCS rc =
        ZabSM_ProcessSMRC(ZabSMS_Retrieve(srvr, slots, ag->agid_name, name, info, buf, 0, off, length, done));
    if (rc != ZABCS_OKAY) return rc;
    *mask = ri->use_sec ? ZABSM_MASK_SEC : ZABSM_MASK_PRI;
    // A resource that came whole in one read from the primary node is kept in the cache as well.
    if (!is_doc && !ri->use_sec && init == 1 && ri->init_cache != 0 && ag->sm_cache_exp_doc > 0 &&
        *length > 0 && *done) {
        // The result is ignored on purpose of the flow: the resource is already in hand, and
        // failing to keep a copy must not fail the retrieval. The conditions above exclude a
        // partial read, which would leave a truncated object in the cache.
        ZabCACHE_Store(srvr, slots, ag->agid_name, name, *buf, *length, 0, 0, 0, 0, 0);
    }
    return ZABCS_OKAY;
}

}  // namespace

extern "C" {

// Turns a store's result into the client's code. Two results steer the callers: "not exist" sends
// a search to the next store, and "not available" lets startup go on without that store. A code
// not listed becomes a plain failure.
ZabCS ZabSM_ProcessSMRC(int32_t sm_rc) {
    switch (sm_rc) {
        case ZABSM_OKAY:
            return ZABCS_OKAY;
        case ZABSM_CANCEL:
            return ZABCS_CANCEL;
        case ZABSM_EXISTS:
            return ZABCS_EXISTS;
        case ZABSM_NOT_EXIST:
            return ZABCS_NOT_EXIST;
        case ZABSM_NOT_AVAILABLE:
            return ZABCS_NOT_AVAILABLE;
        default:
            return ZABCS_FAILED;
    }
}

// Starts the cache first and the archive second, and records each success as a flag that the
// retrieval code and the shutdown rely on. A store that answers "not available" leaves its flag
// clear without failing the startup, so a server can come up with one store or with none.
ZabCS ZabCSSM_Startup(ZabServer* srvr) {
    // Only a local server has object stores of its own.
    if (srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return ZABCS_OKAY;
    auto* sm = static_cast<ZabSMHandle*>(calloc(1, sizeof(ZabSMHandle)));
    if (sm == nullptr) return ZABCS_MEMORY;
    // The handle is attached before either store starts, because the failure path below calls
    // ZabCSSM_Shutdown, which finds the handle through the server.
    srvr->con_info.u.local.pri_sm = sm;
    ZabCS rc = ZabSM_ProcessSMRC(ZabCACHE_Startup(srvr, &sm->startup, srvr->name));
    if (rc == ZABCS_OKAY) sm->flags |= ZABSM_FLAG_CACHE;
    if (rc == ZABCS_OKAY || rc == ZABCS_NOT_AVAILABLE) {
        rc = ZabSM_ProcessSMRC(ZabSMS_Startup(srvr, &sm->startup, srvr->name));
        if (rc == ZABCS_OKAY) sm->flags |= ZABSM_FLAG_SMS;
        if (rc == ZABCS_NOT_AVAILABLE) rc = ZABCS_OKAY;
    }
    // Undoes a half-done startup: if the cache started and the archive failed, the flags make the
    // shutdown stop the cache alone and then free the handle.
    if (rc != ZABCS_OKAY) ZabCSSM_Shutdown(srvr);
    return rc;
}

// Stops the stores whose flags are set. The archive is stopped even if the cache reported an
// error, and the first error is returned. Since the pointer is cleared at the end, a second call
// finds null and returns okay.
ZabCS ZabCSSM_Shutdown(ZabServer* srvr) {
    if (srvr->con_info.type != ZAB_CONNECT_TYPE_LOCAL) return ZABCS_OKAY;
    ZabSMHandle* sm = SM(srvr);
    if (sm == nullptr) return ZABCS_OKAY;
    ZabCS rc = ZABCS_OKAY;
    if (sm->flags & ZABSM_FLAG_CACHE) rc = ZabSM_ProcessSMRC(ZabCACHE_Shutdown(srvr, &sm->startup));
    if (sm->flags & ZABSM_FLAG_SMS) {
        ZabCS r2 = ZabSM_ProcessSMRC(ZabSMS_Shutdown(srvr, &sm->startup));
        if (rc == ZABCS_OKAY) rc = r2;
    }
    free(sm);
    srvr->con_info.u.local.pri_sm = nullptr;
    return rc;
}

void ZabCSSM_Cancel(ZabServer*, int) {}

// Tells documents from resources by the last character. ZabCSSM_ResGet names a resource by its
// decimal id, so "5021" gives 0, while "12FAA" gives 1. A null or empty name counts as a document.
// SMRetrieve passes the name with its trailing '$' already removed.
int ZabCSSM_IsDoc(const char* name) {
    if (name == nullptr || *name == '\0') return 1;
    const char last = name[strlen(name) - 1];
    return (last >= '0' && last <= '9') ? 0 : 1;
}

// ---- Data pipeline ----

ZabCS ZabCSSMP_DataProcessInit(ZabServer* srvr, char in_comp_type, char out_comp_type, unsigned long off,
                               unsigned long len, ZabDataRetrieveFunc func, DataProcessHandle** hndl) {
    *hndl = nullptr;
    auto* h = static_cast<DataProcessHandle*>(calloc(1, sizeof(DataProcessHandle)));
    if (h == nullptr) return ZABCS_MEMORY;
    h->data_retr_func = func;
    // The consumer's context is captured here, so this function must run before the caller puts
    // the pipeline handle into srvr->pri_cb. In the other order the consumer would be called with
    // the pipeline as its context.
    h->srvr_pri_cb = srvr->pri_cb;
    int same = 0;
    ZabCompRC crc =
        ZabCOMP_CompressInit(static_cast<ZabCompressType>(in_comp_type),
                             static_cast<ZabCompressType>(out_comp_type), off, len, &same, &h->comp_hndl);
    if (crc != ZAB_COMP_RC_OKAY) {
        free(h);
        return ZabCS_ConvertCompRC(crc);
    }
    h->same_buf = same;
    // A length of 0 means no limit: win_left is then not counted down, and the end comes from the
    // source's empty call or from the compression layer.
    h->win_all = len == 0;
    h->win_left = len;
    h->start_use_buf = same ? 0 : 1;
    h->cur_use_buf = h->start_use_buf;
    size_t sz = ZabXPORT_ServerResponseBufferSize(h->srvr_pri_cb, func);
    h->alloc_size = (sz == 0 || sz > kOutMax) ? kOutMax : sz;
    *hndl = h;
    return ZABCS_OKAY;
}

int ZabCSSMP_DataProcessDone(const DataProcessHandle* h) {
    return h->done;
}

// Hands the output buffer with n bytes to the consumer; it either takes it or leaves it for reuse.
static void HandOut(DataProcessHandle* h, size_t n) {
    // A return of 0 means the consumer now owns the buffer, so the pointer is dropped and the next
    // output allocates a new one. With any other return the same memory is filled again.
    if (h->data_retr_func(h->srvr_pri_cb, h->out_buf, static_cast<uint32_t>(n)) == 0) h->out_buf = nullptr;
    h->out_fill = 0;
}

// Bytes that need no transcoding: an input that may be given away goes to the consumer as it is;
// any other is copied into the pipeline's own buffer.
static int PassThrough(DataProcessHandle* h, char* buf, uint32_t len, int use_in) {
    // An empty input is the end signal: what is still collected goes out and the pipeline is done.
    // The return value speaks of ownership alone, 0 for a buffer that is gone and 1 for one the
    // caller still holds.
    if (len == 0) {
        if (h->out_fill > 0 && h->rc == ZABCS_OKAY) HandOut(h, h->out_fill);
        h->done = 1;
        if (use_in == 1) {
            free(buf);
            return 0;
        }
        return 1;
    }
    size_t n = len;
    // Bytes past the requested window are cut off: with 100 bytes left and 4096 arriving, 100 go
    // on.
    if (!h->win_all && n > h->win_left) n = h->win_left;
    int result = 1;
    // Direct hand-over needs an empty output buffer, or these bytes would overtake the ones
    // collected earlier. A use_in of 1 gives the memory to the pipeline, which must free it if the
    // consumer does not take it; another nonzero value lets the consumer see it but leaves freeing
    // to the caller.
    if (use_in != 0 && h->out_fill == 0) {
        h->win_left -= h->win_all ? 0 : n;
        h->cur_use_buf = use_in;
        const int kept = h->data_retr_func(h->srvr_pri_cb, buf, static_cast<uint32_t>(n));
        h->cur_use_buf = h->start_use_buf;
        if (kept == 0) {
            result = 0;  // the consumer has it now
        } else if (use_in == 1) {
            free(buf);  // handed to the pipeline and not wanted further
            result = 0;
        }
    } else {
        size_t at = 0;
        while (at < n && h->rc == ZABCS_OKAY) {
            if (h->out_buf == nullptr) {
                h->out_buf = static_cast<char*>(malloc(h->alloc_size));
                if (h->out_buf == nullptr) {
                    h->rc = ZABCS_MEMORY;
                    break;
                }
                h->out_size = h->alloc_size;
            }
            // Fills the buffer up to its end before sending it. With a size of 100, 60 bytes
            // waiting and 70 arriving, 40 complete the buffer, it goes out, and the other 30 start
            // the next one.
            const size_t k = std::min(n - at, h->out_size - h->out_fill);
            memcpy(h->out_buf + h->out_fill, buf + at, k);
            h->out_fill += k;
            at += k;
            if (h->out_fill == h->out_size) HandOut(h, h->out_fill);
        }
        if (!h->win_all) h->win_left -= n;
        if (use_in == 1) {
            free(buf);
            result = 0;
        }
    }
    // The window is complete, so the rest is flushed at once without waiting for an end signal,
    // and done tells the source loop that it can stop reading.
    if (!h->win_all && h->win_left == 0 && h->rc == ZABCS_OKAY) {
        if (h->out_fill > 0) HandOut(h, h->out_fill);
        h->done = 1;
    }
    return result;
}

// The callback a source feeds, with the pipeline handle as ctx. Its return value says who owns
// buf, not whether the step worked: errors stay in h->rc, where ZabCSSMP_DataGet picks them up
// after the source returns.
int ZabCSSMP_DataProcess(void* ctx, char* buf, uint32_t len) {
    auto* h = static_cast<DataProcessHandle*>(ctx);
    const int use_in = h->use_in_buf;
    // The permission to take the input holds for one call. A source that gives its buffers away
    // has to set it again before each call, or the buffer stays with the source.
    h->use_in_buf = 0;
    if (h->rc != ZABCS_OKAY || h->done) {
        if (use_in == 1) {
            free(buf);
            return 0;
        }
        return 1;
    }
    if (h->same_buf) return PassThrough(h, buf, len, use_in);
    // The same input is offered repeatedly until the compression layer asks for more, finishes or
    // fails. Output goes to the consumer on "output full", with the count in bytes. On "need
    // input" the buffer stays allocated for the next call.
    while (h->rc == ZABCS_OKAY && !h->done) {
        if (h->out_buf == nullptr) {
            h->out_buf = static_cast<char*>(malloc(h->alloc_size));
            if (h->out_buf == nullptr) {
                h->rc = ZABCS_MEMORY;
                break;
            }
            h->out_size = h->alloc_size;
        }
        size_t bytes = 0;
        ZabCompRC crc =
            ZabCOMP_CompressData(h->comp_hndl, reinterpret_cast<const unsigned char*>(buf), len,
                                 reinterpret_cast<unsigned char*>(h->out_buf), h->out_size, &bytes);
        if (crc == ZAB_COMP_RC_NEED_INPUT) break;
        if (crc == ZAB_COMP_RC_FINISHED) {
            h->done = 1;
            break;
        }
        if (crc != ZAB_COMP_RC_OUTPUT_FULL) {
            h->rc = ZabCS_ConvertCompRC(crc);
            break;
        }
        HandOut(h, bytes);
    }
    if (use_in == 1) {
        free(buf);
        return 0;
    }
    return 1;
}

ZabCS ZabCSSMP_DataProcessTerm(DataProcessHandle* h) {
    if (h == nullptr) return ZABCS_OKAY;
    ZabCS rc = ZabCS_ConvertCompRC(ZabCOMP_CompressTerm(h->comp_hndl));
    if (h->out_buf != nullptr && h->cur_use_buf != -1) free(h->out_buf);
    free(h);
    return rc;
}

ZabCS ZabCSSMP_DataGet(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                       ZabDoc* doc, const char* name, const char* info, unsigned long off, unsigned long len,
                       unsigned long comp_off, unsigned long comp_len, char in_comp_type, char out_comp_type,
                       ZabSMMask* mask, ZabCSSMP_SourceFunc source, ZabDataRetrieveFunc func) {
    // A whole object whose stored and wanted types agree runs as 'D' on both sides, whatever its
    // real type. A request for a window keeps the real types.
    if (off == 0 && len == 0 && in_comp_type == out_comp_type) in_comp_type = out_comp_type = 'D';
    DataProcessHandle* h = nullptr;
    ZabCS rc = ZabCSSMP_DataProcessInit(srvr, in_comp_type, out_comp_type, off, len, func, &h);
    if (rc != ZABCS_OKAY) return rc;
    ZabSMMask local = 0x17;
    // The caller's mask is overwritten, not read. It starts with the same bits that
    // ZabCSSMP_ObjectRetrieve tests, and after a successful read through that source it names the
    // store that delivered.
    if (mask != nullptr) *mask = 0x17;
    if (source == ZabCSSMP_ObjectRetrieve) h->use_in_buf = 1;
    void* saved = srvr->pri_cb;
    // The source finds the pipeline through srvr->pri_cb, so the handle stands there during the
    // call. The old context goes back before the pipeline is freed, which leaves no pointer to
    // freed memory in the server.
    srvr->pri_cb = h;
    rc = source(srvr, ag, pri, sec, mask != nullptr ? mask : &local, doc, name, info, comp_off, comp_len,
                ZabCSSMP_DataProcess);
    srvr->pri_cb = saved;
    // A source can return okay although the pipeline failed, since the callback does not report
    // errors. The order of the checks keeps the source's error first, then the pipeline's, then
    // that of ending the compression.
    if (rc == ZABCS_OKAY) rc = h->rc;
    ZabCS trc = ZabCSSMP_DataProcessTerm(h);
    return rc != ZABCS_OKAY ? rc : trc;
}

ZabCS ZabCSSMP_ObjectRetrieve(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                              ZabSMMask* mask, ZabDoc* doc, const char* obj_name, const char* info,
                              unsigned long off, unsigned long len, ZabDataRetrieveFunc func) {
    char name[12];
    ProcessObjName(obj_name, name);
    // The mask is narrowed before any store is touched: the external cache needs a document and
    // the group's 0x08 type bit, a negative cache expiration rules out the cache, and each archive
    // bit needs its node.
    if (doc == nullptr || (ag->type & 0x08u) == 0) *mask &= ~ZABSM_MASK_EXT_CACHE;
    if (ag->sm_cache_exp_doc < 0) *mask &= ~ZABSM_MASK_CACHE;
    if (CacheOnly(pri)) *mask &= ~ZABSM_MASK_PRI;
    if (sec == nullptr) *mask &= ~ZABSM_MASK_SEC;
    if ((*mask & 0x17) == 0) {
        ZabCS_Msg(srvr, kRowNoRetrievePlace, 'S', name, 'S', kModule, 'I', __LINE__, 'V');
        return ZABCS_NOT_EXIST;
    }
    // The callback's address shows that pri_cb holds a DataProcessHandle, which permits the casts
    // below. For any other func, pri_cb is the caller's own and must not be looked into.
    const bool pipeline = func == ZabCSSMP_DataProcess;
    // Remembered now because len is counted down in the loop: a 0 there would otherwise look like
    // a request without a limit.
    const bool asked = len != 0;
    RetrieveInfo ri;
    ZabCS rc = ZABCS_OKAY;
    int init = 1, done = 0;
    for (;;) {
        char* buf = nullptr;
        unsigned long got = 0;
        rc = SMRetrieve(srvr, ag, pri, sec, mask, doc, name, info, &buf, &got, off, len, &done, init, &ri);
        init = 0;
        if (rc != ZABCS_OKAY) break;
        if (ri.from_exit && buf != nullptr && got > 0) {
            // The exit hands the whole object from its start: cut out the window asked for; an
            // object too short for it is a failure, not bytes from the wrong place.
            const unsigned long want = asked ? len : (got > off ? got - off : 0);
            // With off 100, len 50 and an object of 120 bytes, 150 are needed and the read fails.
            // Without a length, an offset at or past the end leaves want at 0 and fails as well.
            if (got < off + want || want == 0) {
                free(buf);
                rc = ZABCS_FAILED;
                break;
            }
            if (off != 0) {
                char* cut = static_cast<char*>(malloc(want));
                if (cut == nullptr) {
                    free(buf);
                    rc = ZABCS_MEMORY;
                    break;
                }
                memcpy(cut, buf + off, want);
                free(buf);
                buf = cut;
            }
            got = want;
            ri.from_exit = false;
        }
        if (pipeline) static_cast<DataProcessHandle*>(srvr->pri_cb)->use_in_buf = 1;
        // The pipeline settles the buffer's ownership itself. Another consumer returns nonzero
        // when it leaves the buffer behind, and then it is freed here.
        if (func(srvr->pri_cb, buf, static_cast<uint32_t>(got)) != 0 && !pipeline) free(buf);
        if (got == 0) break;
        if (pipeline && static_cast<DataProcessHandle*>(srvr->pri_cb)->done) break;
        off += got;
        if (asked) {
            // After 65536 of 100000 wanted bytes, 34464 remain and the next read starts at the
            // advanced offset. Reaching 0 ends the loop below.
            len = got >= len ? 0 : len - got;
            if (len != 0 && done) {
                // The store says the object ended before the window did.
                rc = ZABCS_FAILED;
                break;
            }
        }
        if ((asked && len == 0) || (!asked && done)) {
            func(srvr->pri_cb, nullptr, 0);
            break;
        }
    }
    char* none = nullptr;
    unsigned long n = 0;
    // Each way out of the loop comes through here, errors included, so the slots opened by the
    // first call are closed. An error from the loop takes precedence over one from closing.
    ZabCS crc = SMRetrieve(srvr, ag, pri, sec, mask, doc, name, info, &none, &n, off, len, &done, -1, &ri);
    return rc != ZABCS_OKAY ? rc : crc;
}

ZabCS ZabCSSM_ObjectRetrieve(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                             ZabSMMask* mask, const char* name, const char* info, unsigned long off,
                             unsigned long len, ZabDataRetrieveFunc func) {
    // With no document passed, the external-cache bit is dropped, so this entry reads from the
    // cache and the archive nodes alone.
    return ZabCSSMP_ObjectRetrieve(srvr, ag, pri, sec, mask, nullptr, name, info, off, len, func);
}

// Delivers the stored form when the application's document type is the one asked for, and converts
// otherwise. No secondary node is passed on, so this path does not fall back to one.
ZabCS ZabCSSM_DocGet(ZabServer* srvr, ZabApplGroup* ag, ZabAppl* appl, ZabStorageNode* pri, ZabDoc* doc,
                     char doc_type, char out_comp_type, ZabResHandle* res, ZabSMMask* mask,
                     ZabDataRetrieveFunc func) {
    ZabDocHandle* h = doc->handle;
    if (static_cast<char>(appl->doc_type) != doc_type)
        return ZabCSSMP_DocConvert(srvr, ag, appl, pri, doc, doc_type, out_comp_type, res, func);
    const size_t n = strnlen(h->name, sizeof(h->name));
    // For a name ending in '$' the window is given as 0 and 0, so everything in the stored piece
    // is delivered; comp_off and comp_len still choose that piece. The bounded length is needed
    // because the name may fill its array.
    const bool large = n > 0 && h->name[n - 1] == '$';
    return ZabCSSMP_DataGet(srvr, ag, pri, nullptr, doc, h->name, h->extra_info, large ? 0 : h->off,
                            large ? 0 : h->len, h->comp_off, h->comp_len, static_cast<char>(h->comp_type),
                            out_comp_type, mask, ZabCSSMP_ObjectRetrieve, func);
}

ZabCS ZabCSSM_ResGet(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, char out_comp_type,
                     ZabResHandle* res, ZabSMMask* mask, ZabDataRetrieveFunc func) {
    char name[24];
    // The decimal name ends in a digit, which makes ZabCSSM_IsDoc report a resource and so allows
    // a copy read from the archive to be kept in the cache.
    snprintf(name, sizeof(name), "%ld", static_cast<long>(res->rid));
    return ZabCSSMP_DataGet(srvr, ag, pri, nullptr, nullptr, name, nullptr, 0, 0, 0, 0,
                            static_cast<char>(res->comp_type), out_comp_type, mask, ZabCSSMP_ObjectRetrieve,
                            func);
}

}  // extern "C"
