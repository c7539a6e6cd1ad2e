/* Private half of storage-set routing: the route to a node's object server, the object-server
 * halves of the storage-manager requests, and the step that gives a set's nodes their handles. */
#ifndef KELCSSSP_H
#define KELCSSSP_H

#include "kelcs.h"
#include "kelcsrec.h"

/* Chooses the server for a request on the given nodes where *sm_mask asks, narrows *sm_mask to
 * what that server serves, and makes it the library server's current server with the library
 * server's session (hooks, security and system records) copied onto it. */
ZabServer* ZabCSP_GetServer(ZabServer* srvr, ZabStorageNode* snode_pri, ZabStorageNode* snode_sec,
                            int* sm_mask);

/* Gives each non-local node of sset an object-server handle made from the library server lib: one
 * per host name compared without case, or the one func returns (caller-owned). 0; 9 when a handle
 * cannot be allocated (the handles made so far stay on their nodes). */
ZabCS ZabCSP_StorageSetServers(ZabServer* lib, ZabSSetServerFunc func, ZabStorageSet* sset);

/* The object-server halves: one request each on srvr, the server the route chose. */
ZabCS ZabCSP_SMStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name,
                     ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDateType exp_date,
                     uint32_t* bytes_stored, ZabDataStoreFunc func);
ZabCS ZabCSP_SMRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                        ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name, uint32_t off,
                        uint32_t len, ZabDataRetrieveFunc func);
/* snode null: the cache. */
ZabCS ZabCSP_SMUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load);
ZabCS ZabCSP_SMQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                     uint32_t off, uint32_t len, ZabDocLocation* location, char** info);

#endif /* KELCSSSP_H */
