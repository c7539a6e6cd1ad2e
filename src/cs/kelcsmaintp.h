/* Private records and helpers of maintenance and segment migration, shared by the request files
 * (kelcsmaint.cpp, kelcsimpexp.cpp, kelcssm_maint.cpp) and their tests. */
#ifndef KELCSMAINTP_H
#define KELCSMAINTP_H

#include <stdint.h>
#include <stdio.h>

#include "kelcs.h"
#include "kelcsbulk.h"
#include "kelcsmaint.h"
#include "kelcsrec.h"

/* The administrator bits that allow maintenance of groups and of the cache store. */
constexpr ZabUsrAdmin ZABCSMAINTP_ADMIN = 0x0014;

/* ---- Segment import ---- */

/* One chunk document of the migration group (owned by the collection). */
typedef struct ZabImportDocInfo {
    ZabDoc* doc;
} ZabImportDocInfo;

/* The chunks of one table, in order once sorted. Counts are 32-bit: a table of any size fits. */
typedef struct ZabImportDocs {
    ZabCS rc; /* 9 once the array failed to grow */
    uint32_t num;
    uint32_t alloc_num;
    ZabImportDocInfo* info;
} ZabImportDocs;

/* The context of the chunk writer. */
typedef struct ZabImportDocData {
    int err; /* errno of the first failed write, 0 none */
    FILE* fd;
} ZabImportDocData;

/* The migration group (with its fields and applications) and its storage set (null when it has
 * none), both the caller's to free. Found with the rights of a system administrator without
 * touching the caller's security record. 11 and message 193 when there is no such group. */
ZabCS ZabCSIMPEXPP_SystemMigration(ZabServer* srvr, ZabApplGroup** appl_grp, ZabStorageSet** sset);
/* qsort order of the chunks: ascending signed 32-bit value of the third field. */
int ZabCSIMPEXPP_DocsCompare(const void* a, const void* b);
/* Row function collecting into the ZabImportDocs in pri_cb. */
int ZabCSIMPEXPP_DocQueryFunc(void* pri_cb, ZabDoc* doc);
/* Data function writing to the ZabImportDocData in pri_cb; always answers 1 (the buffer stays the
 * layer's). */
int ZabCSIMPEXPP_DocData(void* pri_cb, char* buf, uint32_t len);
/* Frees every collected document (of appl_grp) and the array. */
void ZabCSIMPEXPP_DocsFree(ZabApplGroup* appl_grp, ZabImportDocs* docs);

/* The condition that selects the chunks of table_name of group agid stored under application
 * alias: the texts as SQL string literals (a quote inside doubled). */
void ZabCSIMPEXPP_ChunkCondition(char* sql, size_t sql_size, const char* table_name, ZabAgid agid,
                                 const char* alias);

/* ---- Cache maintenance ---- */

/* One cached object to migrate. */
typedef struct ZabMigrateList {
    ZabApplGroup* appl_grp; /* from the caller's list, not owned */
    ZabStorageSet* sset;    /* owned by the request's storage-set list, or null */
    ZabNid pri_nid;
    ZabNid sec_nid;
    char obj_name[12];
    ZabDateType date;
} ZabMigrateList;

typedef struct ZabMigrate {
    uint32_t num;
    uint32_t alloc_num;
    ZabMigrateList* objs; /* grown by 100 entries */
} ZabMigrate;

/* The group of ag_list whose agid_name is group (without case), trying *last first; a match is
 * remembered in *last. Null when none matches. */
ZabApplGroup* ZabCSSMP_MaintFindApplGroup(const char* group, ZabApplGroupList* ag_list,
                                          ZabApplGroupList** last);
/* qsort order of the migration list: entries without a storage set first, then ascending primary
 * node, then ascending secondary node. */
int ZabCSSMP_MigrateFileCmp(const void* a, const void* b);
/* Moves each listed object from the cache to the archive store, in ZabCSSMP_MigrateFileCmp order;
 * the first failure ends the walk (message 113) with its code. */
ZabCS ZabCSSMP_MigrateFiles(ZabServer* srvr, ZabMigrate* migrate, ZabSMInitHandle* init);

/* ---- Server file fetch ---- */

/* The source of a file fetch: the file named by name (already admitted) read whole, handed to func
 * in one buffer, then the end. */
ZabCS ZabCSSMP_GetFileFunc(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                           ZabStorageNode* snode_sec, ZabSMMask* sm_mask, ZabDoc* doc, const char* name,
                           const char* obj_info, unsigned long off, unsigned long len,
                           ZabDataRetrieveFunc func);

#endif /* KELCSMAINTP_H */
