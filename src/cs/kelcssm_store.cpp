// The storage-manager client's writing side: collecting a caller's data through the pipeline, the
// order of the stores written with the rollback of a failed store, appends to a cached object,
// deletes, the in-memory data functions and the annotation check.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kelcsmsg.h"
#include "kelcsreq.h"
#include "kelcssm.h"
#include "keldbstore.h"

namespace {

constexpr const char* kModule = "kelcssm_store.cpp";
constexpr unsigned int kRowNoCache = 6;
constexpr unsigned int kRowCacheOnly = 10;
constexpr unsigned int kRowNoStorePlace = 109;

// Gives null for every connection type but the local one, since u.local holds meaningful members
// only then.
ZabSMHandle* SM(ZabServer* srvr) {
    return srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL ? srvr->con_info.u.local.pri_sm : nullptr;
}

// False for a server that is not local or has no manager handle, so a caller that got true may use
// SM(srvr)->startup without a further null check.
bool Started(ZabServer* srvr, unsigned flag) {
    ZabSMHandle* sm = SM(srvr);
    return sm != nullptr && (sm->flags & flag) != 0;
}

// A missing node counts as cache only, so callers can treat "no primary" and "primary without
// archive" alike.
bool CacheOnly(const ZabStorageNode* n) {
    return n == nullptr || (n->status & 0x10u) != 0;
}

// Reading a whole object from a caller's store function.
struct GetDataHandle {
    // First failure seen by the consumer, kept apart from the pipeline's own result; Collect
    // merges the two.
    ZabCS rc;
    int init_buf;
    int use_in_buf;
    void* srvr_pri_cb;
    ZabDataStoreFunc func;
    // Allocated with malloc or realloc; Collect's caller owns it after success.
    char* buf;
    unsigned long buf_len;
    unsigned long bytes;
    DataProcessHandle* pipe;  // the pipeline feeding GetDataBufferFunc
};

// Source: asks the caller's store function for chunks and feeds them to the pipeline in pri_cb.
ZabCS GetDataFuncProcess(ZabServer* srvr, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask*,
                         ZabDoc*, const char*, const char*, unsigned long, unsigned long,
                         ZabDataRetrieveFunc func) {
    // Collect puts its GetDataHandle into srvr->pri_cb. By the time this source runs, pri_cb holds
    // the pipeline handle, and the GetDataHandle is reached through the handle's srvr_pri_cb.
    auto* pipe = static_cast<DataProcessHandle*>(srvr->pri_cb);
    auto* gd = static_cast<GetDataHandle*>(pipe->srvr_pri_cb);
    gd->pipe = pipe;
    for (;;) {
        char* buf = nullptr;
        uint32_t len = 0;
        const int r = gd->func(gd->srvr_pri_cb, &buf, &len);
        // Any other answer from the caller's function ends the read as a cancel, without the
        // closing empty chunk.
        if (r != ZABCS_STORE_COPY && r != ZABCS_STORE_TAKE && r != ZABCS_STORE_LENT) return ZABCS_CANCEL;
        if (!gd->init_buf) {
            gd->init_buf = 1;
            gd->use_in_buf = r;
        }
        // Set for every chunk, because the caller may lend one buffer and give away the next.
        pipe->use_in_buf = r;
        // The empty chunk is passed on before the loop ends, so the pipeline also sees the end of
        // the data.
        func(pipe, buf, len);
        if (len == 0) break;
        // A pipeline that failed or has enough stops the reading early. The error stays in
        // pipe->rc and is not returned from here.
        if (pipe->rc != ZABCS_OKAY || pipe->done) break;
    }
    return ZABCS_OKAY;
}

// Consumer: collects the pipeline's output into one object. A buffer of the pipeline's own is
// taken; a lent one is copied, since it is only valid until the caller's next call.
int GetDataBufferFunc(void* cb, char* buf, uint32_t len) {
    auto* gd = static_cast<GetDataHandle*>(cb);
    // The return value tells who owns buf: 0 means it was kept here, 1 that it was not.
    if (len == 0 || gd->rc != ZABCS_OKAY) return 1;
    const bool lent = gd->pipe != nullptr && gd->pipe->cur_use_buf == -1;
    // Keeping the first buffer saves a copy for an object that arrives in one piece. The buffer
    // must come from malloc, since it is later given to realloc or free.
    if (gd->buf == nullptr && !lent) {
        gd->buf = buf;
        gd->buf_len = gd->bytes = len;
        return 0;
    }
    // With a null buffer realloc acts as malloc, so a lent first chunk takes this path too. If 100
    // bytes are held and 50 arrive, they are copied to offset 100 and bytes becomes 150. On
    // failure the old block stays in gd->buf for Collect to free.
    char* grown = static_cast<char*>(realloc(gd->buf, gd->bytes + len));
    if (grown == nullptr) {
        gd->rc = ZABCS_MEMORY;
        return 1;
    }
    memcpy(grown + gd->bytes, buf, len);
    gd->buf = grown;
    gd->bytes += len;
    gd->buf_len = gd->bytes;
    return 1;
}

// Runs the caller's data through the pipeline from comp_type to new_comp_type into gd.
ZabCS Collect(ZabServer* srvr, ZabApplGroup* ag, char comp_type, char new_comp_type, ZabDataStoreFunc func,
              GetDataHandle* gd) {
    *gd = GetDataHandle{};
    gd->srvr_pri_cb = srvr->pri_cb;
    gd->func = func;
    void* saved = srvr->pri_cb;
    // The caller's context is swapped for gd while the pipeline runs and put back whatever the
    // result; the caller's store function still gets its own context from gd->srvr_pri_cb.
    srvr->pri_cb = gd;
    ZabCS rc = ZabCSSMP_DataGet(srvr, ag, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, comp_type,
                                new_comp_type, nullptr, GetDataFuncProcess, GetDataBufferFunc);
    srvr->pri_cb = saved;
    // The pipeline can end well although the consumer ran out of memory, so the consumer's result
    // is checked as well.
    if (rc == ZABCS_OKAY) rc = gd->rc;
    if (rc != ZABCS_OKAY) {
        free(gd->buf);
        // Nulling the pointer lets ZabCSSM_ObjectAppend call free on it after a failure without
        // freeing twice.
        gd->buf = nullptr;
    }
    return rc;
}

}  // namespace

extern "C" {

// First reduces the mask to the places that apply, then writes cache, primary and secondary in
// that order, stopping at the first failure. On success *mask holds the places really written; on
// failure it holds the reduced request.
ZabCS ZabCSSMP_Store(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                     ZabSMMask* mask, const char* name, const char* buf, unsigned long len,
                     ZabDateType date) {
    const bool mode2 = (srvr->con_info.flags2 & ZAB_FLAGS2_STORE_MODE) != 0;
    const bool is_doc = ZabCSSM_IsDoc(name) != 0;
    ZabSMMask m = *mask;
    m &= ~ZABSM_MASK_EXT_CACHE;
    if (CacheOnly(pri)) m &= ~ZABSM_MASK_PRI;
    if (sec == nullptr) m &= ~ZABSM_MASK_SEC;
    ZabDateType exp_date = 0, mgrt_date = 0;
    if (m & ZABSM_MASK_CACHE) {
        // The nodes that cannot be written have already lost their bits here, so this tests what
        // is left: cache plus secondary without primary writes the secondary alone.
        if ((m & (ZABSM_MASK_PRI | ZABSM_MASK_SEC)) == ZABSM_MASK_SEC) {
            m &= ~(ZABSM_MASK_CACHE | ZABSM_MASK_APPEND);
        } else {
            if (is_doc) {
                // Documents are cached only with a positive cache life. With date 20000 and a life
                // of 90 the copy expires at 20090. Other objects keep exp_date 0 and are not
                // appended to.
                if (ag->sm_cache_exp_doc <= 0)
                    m &= ~(ZABSM_MASK_CACHE | ZABSM_MASK_APPEND);
                else
                    exp_date = date + ag->sm_cache_exp_doc;
            } else {
                m &= ~ZABSM_MASK_APPEND;
                if (ag->sm_cache_exp_doc <= 0) m &= ~ZABSM_MASK_CACHE;
            }
            // A migration delay of zero or more puts off the archive writes: both archive bits go,
            // and the cache store is given the migration date. Date 20000 with a delay of 30 gives
            // 20030, or 20000 itself when mode2 is set.
            if (ag->sm_cache_mgrt >= 0) {
                m &= ~(ZABSM_MASK_PRI | ZABSM_MASK_SEC);
                mgrt_date = mode2 ? date : date + ag->sm_cache_mgrt;
            } else {
                if (m & ZABSM_MASK_PRI) m &= ~ZABSM_MASK_APPEND;
                if (mode2) m &= ~ZABSM_MASK_CACHE;
            }
        }
    }
    *mask = m;
    // When no place is left, mode2 reports ZABCS_NOT_EXIST without a message, while an ordinary
    // store writes one and fails.
    if ((m & (ZABSM_MASK_CACHE | ZABSM_MASK_PRI | ZABSM_MASK_SEC)) == 0) {
        if (mode2) return ZABCS_NOT_EXIST;
        ZabCS_Msg(srvr, kRowNoStorePlace, 'S', name, 'S', kModule, 'I', __LINE__, 'V');
        return ZABCS_FAILED;
    }
    ZabSMMask written = 0;
    ZabCS rc = ZABCS_OKAY;
    ZabSMInitHandle slots{};
    // With mode2 the cache is opened even for a primary-only store, because its entry is queried
    // before the archive is written.
    if ((m & ZABSM_MASK_CACHE) || (mode2 && (m & ZABSM_MASK_PRI))) {
        if (!Started(srvr, ZABSM_FLAG_CACHE)) {
            ZabCS_Msg(srvr, kRowNoCache, 'S', kModule, 'I', __LINE__, 'V');
            rc = ZABCS_FAILED;
        } else {
            rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &slots));
            if (rc == ZABCS_OKAY) {
                if (!mode2) {
                    rc = ZabSM_ProcessSMRC(ZabCACHE_Store(
                        srvr, &slots, ag->agid_name, name, buf, len, exp_date, mgrt_date, pri ? pri->nid : 0,
                        sec ? sec->nid : 0, (m & ZABSM_MASK_APPEND) ? 1 : 0));
                    if (rc == ZABCS_OKAY) written |= ZABSM_MASK_CACHE;
                } else {
                    int migrate = 0;
                    ZabCS q = ZabSM_ProcessSMRC(
                        ZabCACHE_Query(srvr, &slots, ag->agid_name, name, nullptr, 0, 0, &migrate));
                    // A cached copy flagged for migration ends a mode2 store here: rc is no longer
                    // okay, so the archive loop writes nothing.
                    if (q == ZABCS_OKAY && migrate) {
                        rc = ZABCS_NOT_EXIST;
                    } else if (q == ZABCS_OKAY && (m & ZABSM_MASK_CACHE)) {
                        rc = ZabSM_ProcessSMRC(ZabCACHE_Store(
                            srvr, &slots, ag->agid_name, name, buf, len, exp_date, mgrt_date,
                            pri ? pri->nid : 0, sec ? sec->nid : 0, (m & ZABSM_MASK_APPEND) ? 1 : 0));
                        if (rc == ZABCS_OKAY) written |= ZABSM_MASK_CACHE;
                    } else if (q != ZABCS_OKAY && q != ZABCS_NOT_EXIST && q != ZABCS_NOT_AVAILABLE) {
                        rc = q;
                    }
                }
                // The session is closed after a failed store too, but the close result counts only
                // if nothing failed earlier. If only the close fails, the cache bit is already in
                // written, so an ordinary store's rollback removes the copy.
                ZabCS t = ZabSM_ProcessSMRC(ZabCACHE_Term(srvr, &slots));
                if (rc == ZABCS_OKAY) rc = t;
            }
        }
    }
    for (ZabSMMask bit : {ZabSMMask(ZABSM_MASK_PRI), ZabSMMask(ZABSM_MASK_SEC)}) {
        if (rc != ZABCS_OKAY || (m & bit) == 0) continue;
        ZabStorageNode* node = bit == ZABSM_MASK_PRI ? pri : sec;
        if (!Started(srvr, ZABSM_FLAG_SMS)) {
            ZabCS_Msg(srvr, kRowCacheOnly, 'S', kModule, 'I', __LINE__, 'V');
            rc = ZABCS_FAILED;
            break;
        }
        // The same slots serve the cache and each archive in turn, which works because every
        // successful Init is closed by its Term before the next one.
        rc = ZabSM_ProcessSMRC(ZabSMS_Init(srvr, &SM(srvr)->startup, &slots, srvr->msg_info.userid,
                                           node->name, node->logon, node->passwd));
        if (rc == ZABCS_OKAY) {
            rc = ZabSM_ProcessSMRC(ZabSMS_Store(srvr, &slots, ag->agid_name, name, buf, len));
            ZabCS t = ZabSM_ProcessSMRC(ZabSMS_Term(srvr, &slots));
            if (rc == ZABCS_OKAY) rc = t;
            if (rc == ZABCS_OKAY) written |= bit;
        }
    }
    // Undoes a partly finished store. The results of the deletes are dropped so that the caller
    // still gets the error that caused the rollback.
    if (rc != ZABCS_OKAY && written != 0 && !mode2) {
        // A resource whose cache copy was not written keeps what went to the archive.
        const bool keep_archive = !is_doc && (written & ZABSM_MASK_CACHE) == 0;
        unsigned long n = 0;
        // A null node makes ZabCSSM_Delete work on the cache.
        if (written & ZABSM_MASK_CACHE) ZabCSSM_Delete(srvr, ag, nullptr, name, &n);
        if (!keep_archive) {
            if (written & ZABSM_MASK_PRI) ZabCSSM_Delete(srvr, ag, pri, name, &n);
            if (written & ZABSM_MASK_SEC) ZabCSSM_Delete(srvr, ag, sec, name, &n);
        }
    }
    if (rc == ZABCS_OKAY) *mask = written;
    return rc;
}

// Collects the whole converted object in memory before storing, so a failed read leaves nothing
// written. The exp_date argument serves as the base date to which ZabCSSMP_Store adds the group's
// cache periods. The byte count is the size after conversion and is set only on success.
ZabCS ZabCSSM_ObjectStore(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                          ZabSMMask* mask, const char* name, char comp_type, char new_comp_type,
                          ZabDateType exp_date, unsigned long* bytes_stored, ZabDataStoreFunc func) {
    GetDataHandle gd;
    ZabCS rc = Collect(srvr, ag, comp_type, new_comp_type, func, &gd);
    if (rc != ZABCS_OKAY) return rc;
    rc = ZabCSSMP_Store(srvr, ag, pri, sec, mask, name, gd.buf, gd.bytes, exp_date);
    if (rc == ZABCS_OKAY && bytes_stored != nullptr) *bytes_stored = gd.bytes;
    free(gd.buf);
    return rc;
}

// Opens the cached object for appending, accepts it only if its dates and nodes are those a new
// store would give it, then commits the collected data. An unsuitable object gives
// ZABCS_NOT_EXIST, as does a server without a cache.
ZabCS ZabCSSM_ObjectAppend(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* pri, ZabStorageNode* sec,
                           ZabDocHandle* hndl, ZabDateType seg_date, char comp_type, char new_comp_type,
                           ZabDataStoreFunc func) {
    if (!Started(srvr, ZABSM_FLAG_CACHE)) return ZABCS_NOT_EXIST;
    ZabSMInitHandle slots{};
    ZabCS rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &slots));
    if (rc != ZABCS_OKAY) return rc;
    ZabDateType exp = 0, mgrt = 0;
    ZabNid pnid = 0, snid = 0;
    unsigned long size = 0;
    rc = ZabSM_ProcessSMRC(
        ZabCACHE_StoreAppend(srvr, &slots, ag->agid_name, hndl->name, &exp, &mgrt, &pnid, &snid, &size));
    bool ok = rc == ZABCS_OKAY;
    if (ok) {
        const ZabNid want_p = pri ? pri->nid : 0, want_s = sec ? sec->nid : 0;
        // Without a migration date the object fits only a primary that is absent or cache only.
        // With one, the node ids recorded in the cache must equal those wanted, as the later
        // migration relies on them.
        if (mgrt == 0) {
            ok = CacheOnly(pri);
        } else {
            ok = pnid == want_p && snid == want_s;
        }
        // The expiry must match exactly: with seg_date 20000 and a life of 90, only an object
        // expiring at 20090 is accepted. For -1 the object must have no expiry, and its present
        // size must be below obj_size.
        if (ag->sm_cache_exp_doc == -1)
            ok = ok && size < ag->obj_size && exp == 0;
        else
            ok = ok && exp == seg_date + ag->sm_cache_exp_doc;
        if (mgrt == 0)
            ok = ok && ag->sm_cache_mgrt == -1;
        else
            ok = ok && ag->sm_cache_mgrt != -1 && mgrt == seg_date + ag->sm_cache_mgrt;
        if (!ok) rc = ZABCS_NOT_EXIST;
        if (ok) {
            if (mgrt == 0) {
                hndl->pri_nid = pri ? pri->nid : 0;
            } else {
                hndl->pri_nid = pnid;
                hndl->sec_nid = snid;
            }
        }
    }
    bool committed = false;
    if (ok) {
        GetDataHandle gd;
        rc = Collect(srvr, ag, comp_type, new_comp_type, func, &gd);
        if (rc == ZABCS_OKAY) {
            rc = ZabSM_ProcessSMRC(ZabCACHE_StoreAppendCommit(srvr, &slots, gd.buf, gd.bytes));
            // Set even when the commit fails, so that the closing call further down is not made a
            // second time.
            committed = true;
            if (rc == ZABCS_OKAY) {
                hndl->off = 0;
                hndl->len = 0;
                // The new data starts where the object ended: 300 bytes added to an object of 5000
                // give comp_off 5000 and comp_len 300.
                hndl->comp_off = static_cast<uint32_t>(size);
                hndl->comp_len = static_cast<uint32_t>(gd.bytes);
                hndl->comp_type = static_cast<ZabCompressType>(new_comp_type);
            }
        }
        free(gd.buf);
    }
    // Ends an opened append without data when the object did not fit or the collecting failed.
    // Other errors from ZabCACHE_StoreAppend skip this call.
    if (!committed && rc != ZABCS_OKAY && (ok || rc == ZABCS_NOT_EXIST))
        ZabCACHE_StoreAppendCommit(srvr, &slots, nullptr, 0);
    ZabCS t = ZabSM_ProcessSMRC(ZabCACHE_Term(srvr, &slots));
    return rc != ZABCS_OKAY ? rc : t;
}

// A null node selects the cache, any other node its archive. Deleting from a cache that is not
// started succeeds and leaves *obj_num untouched, so callers should set it beforehand.
ZabCS ZabCSSM_Delete(ZabServer* srvr, ZabApplGroup* ag, ZabStorageNode* node, const char* name,
                     unsigned long* obj_num) {
    ZabSMInitHandle slots{};
    ZabCS rc;
    if (node != nullptr) {
        if (!Started(srvr, ZABSM_FLAG_SMS)) {
            ZabCS_Msg(srvr, kRowCacheOnly, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_FAILED;
        }
        rc = ZabSM_ProcessSMRC(ZabSMS_Init(srvr, &SM(srvr)->startup, &slots, srvr->msg_info.userid,
                                           node->name, node->logon, node->passwd));
        if (rc != ZABCS_OKAY) return rc;
        rc = ZabSM_ProcessSMRC(ZabSMS_Delete(srvr, &slots, ag->agid_name, name, obj_num));
        ZabCS t = ZabSM_ProcessSMRC(ZabSMS_Term(srvr, &slots));
        return rc != ZABCS_OKAY ? rc : t;
    }
    if (!Started(srvr, ZABSM_FLAG_CACHE)) return ZABCS_OKAY;
    rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &SM(srvr)->startup, &slots));
    if (rc != ZABCS_OKAY) return rc;
    rc = ZabSM_ProcessSMRC(ZabCACHE_Delete(srvr, &slots, ag->agid_name, name, obj_num));
    ZabCS t = ZabSM_ProcessSMRC(ZabCACHE_Term(srvr, &slots));
    return rc != ZABCS_OKAY ? rc : t;
}

// ---- Objects in memory ----

int InMemoryGetFunc(void* cb, char* buf, uint32_t len) {
    auto* m = static_cast<InMemoryHandle*>(cb);
    if (len == 0 || buf == nullptr || m->rc != ZABCS_OKAY) return 1;
    // The first buffer is kept and 0 tells the sender so; later ones are copied behind it and 1
    // leaves them with the sender.
    if (m->buf == nullptr) {
        m->buf = buf;
        m->len = len;
        return 0;
    }
    char* grown = static_cast<char*>(realloc(m->buf, m->len + len));
    if (grown == nullptr) {
        m->rc = ZABCS_MEMORY;
        return 1;
    }
    memcpy(grown + m->len, buf, len);
    m->buf = grown;
    m->len += len;
    return 1;
}

// Acts as a pipeline source that serves a window of the bytes held in memory, where m->off is the
// object offset of the first held byte.
ZabCS InMemorySaveFunc(ZabServer* srvr, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask*, ZabDoc*,
                       const char*, const char*, unsigned long off, unsigned long len,
                       ZabDataRetrieveFunc func) {
    void* ctx = srvr->pri_cb;
    auto* pipe = static_cast<DataProcessHandle*>(ctx);
    auto* m = static_cast<InMemoryHandle*>(pipe->srvr_pri_cb);
    // Points the pipeline at the caller's context while func runs; it is set back to m before the
    // return.
    pipe->srvr_pri_cb = m->pri_cb;
    // A zero length asks for the full held length, which passes the next test only when off equals
    // m->off.
    if (len == 0) len = m->len;
    // The order of the tests keeps the unsigned subtractions from wrapping. With 500 bytes held
    // from offset 1000, off 1200 allows a len of up to 300.
    if (off < m->off || off - m->off > m->len || len > m->len - (off - m->off)) {
        m->rc = ZABCS_FAILED;  // the window asked for lies outside what is held
    } else if (len > 0) {
        // A copy is sent because the receiver may keep the buffer, while m->buf must stay with its
        // handle.
        char* copy = static_cast<char*>(malloc(len));
        if (copy == nullptr) {
            m->rc = ZABCS_MEMORY;
        } else {
            memcpy(copy, m->buf + (off - m->off), len);
            pipe->use_in_buf = 1;
            if (func(ctx, copy, static_cast<uint32_t>(len)) != 0 && func != ZabCSSMP_DataProcess) free(copy);
        }
    }
    // The empty call marks the end of the data; it is left out after an error or when the pipeline
    // is already done.
    if (m->rc == ZABCS_OKAY && !pipe->done) func(ctx, nullptr, 0);
    pipe->srvr_pri_cb = m;
    return m->rc;
}

int InMemoryPutFunc(void* cb, char** buf, uint32_t* len) {
    auto* m = static_cast<InMemoryHandle*>(cb);
    *buf = m->buf;
    *len = static_cast<uint32_t>(m->len);
    // The whole object goes out in one call, so zeroing the length makes the next call return an
    // empty chunk, the end mark. The buffer is only lent and stays with m.
    m->len = 0;
    return ZABCS_STORE_LENT;
}

ZabCS CheckDocAnnotation(ZabServer* lib_srvr, const char* ids, ZabAgid agid, ZabDocHandle* hndl,
                         char* ann_type) {
    // Queries only when the handle holds neither 'Y' nor 'N'; a known answer saves the request.
    // With null ids the handle's value is passed on as it is.
    if (ids != nullptr && hndl->annot != 'Y' && hndl->annot != 'N') {
        ZabCS rc = ZabCS_AnnQuery(lib_srvr, agid, hndl, nullptr);
        if (rc != ZABCS_OKAY) return rc;
    }
    *ann_type = static_cast<char>(hndl->annot);
    return ZABCS_OKAY;
}

}  // extern "C"
