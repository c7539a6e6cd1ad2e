/* Bulk retrieval: the data of many documents in one request, read in the order that is cheapest
 * for the stores (node, location key, object, offset), neighbouring pieces of one stored object
 * read together, each document announced to the caller before its bytes. Server print and the bulk
 * text search run on the same engine. Also the location query of one stored object. */
#ifndef KELCSBULK_H
#define KELCSBULK_H

#include <stdint.h>
#include <stdio.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldbstore.h"
#include "keliconv.h"
#include "kelxport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The compression letter of the data that follows (may be null where it is taken). */
typedef void (*ZabCompressFunc)(void* pri_cb, int comp_type);

/* ======== Requests ======== */

/* Hands every document doc_func gives (a null group: the previous document's; a null document
 * ends) to the object server of sset's nodes for doc (node ids 0 without doc): before each piece of
 * data handle_func learns where each document lies in it; send_func receives the data, in the
 * stored compression when recompress is nonzero, else expanded. ann_type 'Y' makes each handle's
 * note mark known. 1 when doc_func stops or the request is cancelled; 13 for a group without the
 * view right (nothing is sent). */
ZabCS ZabCS_DocBulkProcess(ZabServer* srvr, ZabStorageSet* sset, ZabDoc* doc, int recompress, char ann_type,
                           ZabDocFunc doc_func, ZabHandleFunc handle_func, ZabDataRetrieveFunc send_func);
/* The same on srvr itself (the route's target); comp_func (may be null) learns the sending type. */
ZabCS ZabCSP_DocBulkProcess(ZabServer* srvr, int recompress, char ann_type, ZabDocFunc doc_func,
                            ZabHandleFunc handle_func, ZabCompressFunc comp_func,
                            ZabDataRetrieveFunc send_func);

/* ======== Engine ======== */

/* The engine: free_data nonzero makes it release every group and document record doc_func handed
 * it; ann_ids (may be null) the id list the note marks are checked for. It tests no rights. */
ZabCS ZabCSSM_DocBulkProcess(ZabServer* srvr, int free_data, int recompress, char* ann_ids,
                             ZabDocFunc doc_func, ZabHandleFunc handle_func, ZabCompressFunc comp_func,
                             ZabDataRetrieveFunc send_func);

/* Server print's data function: the engine writes no bulk log for it and ends the data of a
 * document read to its end with an empty call. Defined by server print. */
int ZabCSSMP_PrintDocDataFunc(void* pri_cb, char* buf, uint32_t len);

/* ======== Server print and bulk text search ======== */

/* Bulk text search: the documents doc_search_func hands out (a null document ends; null group and
 * application repeat the previous ones; nonzero stops with 1) are fetched into files and searched
 * for text_search by the DOCSRCH exit; each find goes to doc_search_found_func with the caller's
 * id. 13 for a group without the view right. A local result above 1 is logged (message 176). */
ZabCS ZabCS_DocBulkSearch(ZabServer* srvr, ZabTextSearch* text_search, ZabDocSearchFunc doc_search_func,
                          ZabDocSearchFoundFunc doc_search_found_func);

/* The local halves of server print (ZabCS_DocBulkPrint, kelcs.h) and the bulk search: free_data
 * nonzero makes them release every group, application and document record handed to them. Print:
 * 13 for a group without the print right (nothing printed), 6 for a queue that is empty, starts
 * with '-' or holds a control character (no file written), 6 for a print command or conversion
 * that fails, 15 for one that outlives KEL_SERVER_PRINT_TIMEOUT, 1 when cancelled (the running
 * command is killed). The print command is KEL_PRINT_COMMAND when set, else the installation's. */
ZabCS ZabCSSM_DocBulkPrint(ZabServer* srvr, int free_data, ZabPrinter* prt, const char* options,
                           const char* notes, ZabDocPrinterFunc doc_prt_func);
ZabCS ZabCSSM_DocBulkSearch(ZabServer* srvr, int free_data, ZabTextSearch* text_search,
                            ZabDocSearchFunc doc_search_func, ZabDocSearchFoundFunc doc_search_found_func);

/* Where an object was found. */
#define ZAB_DOC_LOCATION_NONE 0
#define ZAB_DOC_LOCATION_CACHE 1
#define ZAB_DOC_LOCATION_ARCHIVE 2
#define ZAB_DOC_LOCATION_EXT_CACHE 4

/* The query itself: as ZabCSSM_ObjectQuery, ext_cache_last nonzero asks the external cache only
 * after the archive; *qorder gets the archive's key (all 0xFFFFFFFF for the external cache); with
 * sm_hndl_init the caller's slots are used and nothing is opened or closed. */
ZabCS ZabCSSMP_Query(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                     ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                     const char* obj_info, unsigned long off, unsigned long len, ZabDocLocation* location,
                     char** info, int ext_cache_last, ZabSMQueryOrder* qorder, ZabSMInitHandle* sm_hndl_init);

/* ======== Engine records ======== */

/* One distinct application group of a run, newest first. */
typedef struct ApplGroupList {
    ZabApplGroup* appl_grp;
    ZabStorageSet* sset; /* null for a set id 0 */
    struct ApplGroupList* next;
} ApplGroupList;

/* The storage sets fetched so far in a run. */
typedef struct SSetList {
    ZabStorageSet* sset;
    struct SSetList* next;
} SSetList;

/* One document of a batch. */
typedef struct DocArray {
    unsigned long id;
    ZabSMQueryOrder qorder;
    unsigned long lo_len; /* expanded length; 0 for a large object (read whole) */
    ZabDoc* doc;
    ApplGroupList* info;
    ZabStorageNode* snode_pri;
} DocArray;

/* The set sid from *list or, fetched from the library server, put at its head; a set id 0 gives
 * none. 9 no memory. */
ZabCS ZabCSSMP_StorageSetGet(ZabServer* srvr, ZabSid sid, SSetList** list, ZabStorageSet** sset);
/* Frees the list and every set in it. */
void ZabCSSMP_StorageSetFree(SSetList* list);

/* qsort orders: by primary node (none first, then nid); by location key, agid, object name,
 * stored range, offset and length. */
int DocsCompareByNode(const void* a, const void* b);
int DocsCompare(const void* a, const void* b);

/* ======== Bulk log ======== */

typedef enum BulkLogStatus {
    LOG_INIT = 0,
    LOG_OPEN = 1,
    LOG_READ = 2,
    LOG_WRITE = 3,
    LOG_FLUSH = 4,
    LOG_CLOSE = 5,
    LOG_TERM = 6
} BulkLogStatus;

#define BULKLOG_BUF_SIZE 4096
#define BULKLOG_ICONV_BUF_SIZE 65535
#define BULKLOG_PAGE_ROWS 60

typedef struct BulkLogHandle {
    ZabCS rc;
    int done;     /* read back to its end */
    void* pri_cb; /* the caller's context, kept while the log is read */
    ZabServer* srvr;
    char* filename;
    FILE* fd;
    char buf[BULKLOG_BUF_SIZE];
    uint32_t buf_len;
    unsigned long rows;
    unsigned long rows_disabled;
    ZabApplGroup* prev_appl_grp;
    char* iconv_buf; /* present when the converter opened */
    ZabIconvHandle* iconv_hndl;
    /* A piece for LOG_WRITE (set by BulkLogWrite). */
    const char* piece;
    size_t piece_len;
    int created; /* the file was made by this run */
} BulkLogHandle;

/* One step of the log; once rc is set only LOG_INIT, LOG_CLOSE and LOG_TERM still act. */
ZabCS BulkLogProcess(BulkLogHandle* log, BulkLogStatus status);
/* Formats one bounded piece (printf form) and writes it. */
ZabCS BulkLogWrite(BulkLogHandle* log, const char* format, ...);
/* One row: without doc a "logging disabled" row of the group. */
ZabCS BulkLogPrint(BulkLogHandle* log, ZabApplGroup* appl_grp, ZabDoc* doc, int processed);
/* Store function over the log (context: the log). */
int BulkLogFunc(void* pri_cb, char** buf, uint32_t* len);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSBULK_H */
