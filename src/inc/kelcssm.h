/* The storage-manager client's object operations as the request layer calls them for a local node:
 * store, retrieve, delete and locate one stored object in the cache or on a node's archive store.
 * Declarations only; the request layer reaches them through its entry-point table. */
#ifndef KELCSSM_H
#define KELCSSM_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldbstore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Streams the stored bytes [off, off + len) of object name (len 0: to the end) to func without
 * transcoding; *sm_mask says where to look and comes back as where the object was found. obj_info
 * is the handle's object information (may be null). */
ZabCS ZabCSSM_ObjectRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask* sm_mask, const char* name,
                             const char* obj_info, unsigned long off, unsigned long len,
                             ZabDataRetrieveFunc func);
/* Reads the caller's data from func, recompresses it from comp_type to new_comp_type and stores it
 * as object name where *sm_mask asks; *sm_mask comes back as where it went, *bytes_stored the bytes
 * written. */
ZabCS ZabCSSM_ObjectStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                          ZabStorageNode* snode_sec, ZabSMMask* sm_mask, const char* name, char comp_type,
                          char new_comp_type, ZabDateType exp_date, unsigned long* bytes_stored,
                          ZabDataStoreFunc func);
/* Deletes the objects that name (a name or a pattern ending in '*') matches from the cache (snode
 * null) or from the node's archive store; *obj_num the objects deleted. */
ZabCS ZabCSSM_Delete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, const char* name,
                     unsigned long* obj_num);
/* Where object name lies (*location) and, when info is not null, a new heap text with its location
 * key when the archive store found it (null otherwise; the caller frees it). */
ZabCS ZabCSSM_ObjectQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                          ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                          const char* obj_info, unsigned long off, unsigned long len,
                          ZabDocLocation* location, char** info);

/* ======== Storage-manager handle and store results ======== */

/* Result of the object stores (keldbstore.h), mapped onto the layer's codes. */
ZabCS ZabSM_ProcessSMRC(int32_t sm_rc);

typedef unsigned char ZabSMHandleFlags;
#define ZABSM_FLAG_CACHE 0x1u /* the cache store is started */
#define ZABSM_FLAG_SMS 0x2u   /* the volume store is started */

/* The storage manager of one outermost local request (the local part's pri_sm). */
typedef struct ZabSMHandle {
    ZabSMHandleFlags flags;
    ZabSMStartupHandle startup; /* the stores' process-lifetime slots */
} ZabSMHandle;

/* Location masks. */
#define ZABSM_MASK_CACHE 0x01u
#define ZABSM_MASK_PRI 0x02u
#define ZABSM_MASK_SEC 0x04u
#define ZABSM_MASK_APPEND 0x08u
#define ZABSM_MASK_EXT_CACHE 0x10u

/* Starts the stores into the local part's pri_sm (flags say which); Shutdown stops them and frees
 * it; Cancel does nothing (the stores poll no flag). */
ZabCS ZabCSSM_Startup(ZabServer* srvr);
ZabCS ZabCSSM_Shutdown(ZabServer* srvr);
void ZabCSSM_Cancel(ZabServer* srvr, int set);

/* Whether an object name names a document (1) or a resource (0: its last character is a digit). */
int ZabCSSM_IsDoc(const char* name);

/* Streams a document's data from out of the stores, expanded and recompressed to out_comp_type;
 * doc_type different from the application's converts the document (AFP to line data only). */
ZabCS ZabCSSM_DocGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageNode* snode_pri,
                     ZabDoc* doc, char doc_type, char out_comp_type, ZabResHandle* res, ZabSMMask* sm_mask,
                     ZabDataRetrieveFunc func);
/* Streams a resource group's object whole, recompressed to out_comp_type. */
ZabCS ZabCSSM_ResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri, char out_comp_type,
                     ZabResHandle* res, ZabSMMask* sm_mask, ZabDataRetrieveFunc func);
/* Appends the caller's data to the cached object of hndl and points hndl at the appended part. */
ZabCS ZabCSSM_ObjectAppend(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                           ZabStorageNode* snode_sec, ZabDocHandle* hndl, ZabDateType seg_date,
                           char comp_type, char new_comp_type, ZabDataStoreFunc func);

/* ======== The data pipeline and its sources (also used by bulk retrieval and maintenance) ======== */

/* The state of one pipeline run. use_in_buf: ownership of the input being fed (0 the source keeps
 * it, 1 handed over, -1 lent); cur_use_buf: 0 while an input may become the output buffer, else the
 * ownership of the input serving as output buffer, or 1 when the stream transcodes. */
typedef struct DataProcessHandle {
    ZabCS rc; /* first failure; later input is ignored */
    int done; /* all the wanted data went through */
    int use_in_buf;
    int cur_use_buf;
    struct ZabComp* comp_hndl;
    size_t out_size;
    char* out_buf; /* the output buffer, null when none is held */
    ZabDataRetrieveFunc data_retr_func;
    void* srvr_pri_cb;      /* the consumer's context */
    int start_use_buf;      /* what cur_use_buf returns to when the consumer takes the output buffer */
    size_t alloc_size;      /* size of an output buffer of the pipeline's own */
    int same_buf;           /* nothing to transcode: bytes pass straight through */
    size_t out_fill;        /* bytes waiting in out_buf (pass-through only) */
    unsigned long win_left; /* bytes of the window still to pass (pass-through only) */
    int win_all;            /* the window runs to the end of the data */
} DataProcessHandle;

/* A source of object bytes: feeds func (context pri_cb of srvr) until the data ends. */
typedef ZabCS (*ZabCSSMP_SourceFunc)(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                                     ZabStorageNode* snode_sec, ZabSMMask* sm_mask, ZabDoc* doc,
                                     const char* name, const char* obj_info, unsigned long off,
                                     unsigned long len, ZabDataRetrieveFunc func);

ZabCS ZabCSSMP_DataProcessInit(ZabServer* srvr, char in_comp_type, char out_comp_type, unsigned long off,
                               unsigned long len, ZabDataRetrieveFunc func, DataProcessHandle** hndl);
int ZabCSSMP_DataProcess(void* hndl, char* buf, uint32_t len);
ZabCS ZabCSSMP_DataProcessTerm(DataProcessHandle* hndl);
/* Whether the pipeline has all the data it wants. */
int ZabCSSMP_DataProcessDone(const DataProcessHandle* hndl);

ZabCS ZabCSSMP_DataGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                       ZabStorageNode* snode_sec, ZabDoc* doc, const char* name, const char* obj_info,
                       unsigned long off, unsigned long len, unsigned long comp_off, unsigned long comp_len,
                       char in_comp_type, char out_comp_type, ZabSMMask* sm_mask, ZabCSSMP_SourceFunc source,
                       ZabDataRetrieveFunc func);
/* The stores as a source (the mask says where to look and comes back as where it was found). */
ZabCS ZabCSSMP_ObjectRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                              ZabStorageNode* snode_sec, ZabSMMask* sm_mask, ZabDoc* doc, const char* name,
                              const char* obj_info, unsigned long off, unsigned long len,
                              ZabDataRetrieveFunc func);
/* Writes one collected object where *sm_mask asks, rolling back the copies of a failed store. */
ZabCS ZabCSSMP_Store(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask* sm_mask, const char* name, const char* buf,
                     unsigned long len, ZabDateType date);

/* AFP ('A') to line data ('L') through the installation's viewer tool; other pairs fail (6). */
ZabCS ZabCSSMP_DocConvert(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageNode* snode_pri,
                          ZabDoc* doc, char doc_type, char out_comp_type, ZabResHandle* res,
                          ZabDataRetrieveFunc func);

/* An object held in memory. */
typedef struct InMemoryHandle {
    ZabCS rc;
    void* pri_cb; /* the context handed to the consumer */
    char* buf;
    unsigned long off; /* object offset of buf[0] */
    unsigned long len; /* bytes held */
} InMemoryHandle;
/* Consumer collecting an object into the InMemoryHandle in pri_cb. */
int InMemoryGetFunc(void* pri_cb, char* buf, uint32_t len);
/* Source delivering the InMemoryHandle that is the pipeline's consumer context. */
ZabCS InMemorySaveFunc(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                       ZabStorageNode* snode_sec, ZabSMMask* sm_mask, ZabDoc* doc, const char* name,
                       const char* obj_info, unsigned long off, unsigned long len, ZabDataRetrieveFunc func);
/* Store function lending the InMemoryHandle's object once, then the end. */
int InMemoryPutFunc(void* pri_cb, char** buf, uint32_t* len);

/* The document's annotation mark into *ann_type, asking the library server when ids is given and
 * the mark is not known yet. */
ZabCS CheckDocAnnotation(ZabServer* lib_srvr, const char* ids, ZabAgid agid, ZabDocHandle* hndl,
                         char* ann_type);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSSM_H */
