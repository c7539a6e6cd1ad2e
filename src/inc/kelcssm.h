/* The storage-manager client's object operations as the request layer calls them for a local node:
 * store, retrieve, delete and locate one stored object in the cache or on a node's archive store.
 * Declarations only; the request layer reaches them through its entry-point table. */
#ifndef KELCSSM_H
#define KELCSSM_H

#include "kelcs.h"
#include "kelcsrec.h"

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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSSM_H */
