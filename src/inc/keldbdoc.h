/* Documents of the local database: the load of index rows into an application group's segment
 * tables and the search over them.
 *
 * A segment table is a pair of indexed files below <root>index/<agid_name>/ (one fixed-length record
 * per document, one key member per field), described in the group's segment profile
 * <root>index/<agid_name>.seg. A load lands whole or not at all. A search runs a WHERE condition
 * (terms joined by AND, OR, NOT and parentheses) over the listed tables and hands back the matching
 * documents one at a time, table after table, in record order.
 *
 * Called between ZabDB_Init and ZabDB_Term; one request at a time. Results are ZabCS codes. */
#ifndef KELDBDOC_H
#define KELDBDOC_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The segment tables a search runs over, in search order (built by the request layer). */
#ifndef ZAB_SEGMENT_LIST_DEFINED
#define ZAB_SEGMENT_LIST_DEFINED
typedef struct ZabSegmentList {
    uint16_t max_segs; /* allocated slots */
    uint16_t seg_num;  /* filled slots */
    ZabSegment* segs;  /* owned array of max_segs segments */
} ZabSegmentList;
#endif

/* ---- Search ---- */

/* Starts a search of appl_grp over the tables of segs with the condition sql (null or empty: every
 * row), ANDed with the group's id_info.q_restrict when set, and fills the first hit: into *doc when
 * it is non-null (its field array and string buffers of at least width + 1 bytes are reused), else
 * into a new one-block document the caller owns (ZabCS_DocFree). Opened tables stay cached until
 * ZabDB_Shutdown. 0; 11 no hit; 1 cancelled; 6 a condition that cannot be read or a table that
 * cannot be opened; 16 a table of an older version; 9 no memory. */
ZabCS ZabDB_DocQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegmentList* segs, const char* sql,
                     ZabDoc** doc);
/* The next hit of the running search: 0; 11 after the last; 1 when the cancel flag is raised. */
ZabCS ZabDB_DocQueryNext(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc** doc);

/* ---- Load ---- */

/* Loads num_rows documents from position begin_row of list (or, when list is null, of array) into
 * the table seg->table_name: registers the table on its first load, appends the records and keys,
 * rewrites each field's minimum and maximum and adds the rows to TOTAL_ROWS, all or nothing.
 * 0 with *rows_loaded the rows written; else the code (3 a value that cannot be encoded, 6, 9, 14)
 * with *rows_loaded 0 and the table as it was. */
ZabCS ZabDB_DocLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegment* seg, ZabDocList* list,
                    ZabDocArray* array, uint32_t begin_row, uint32_t num_rows, uint32_t* rows_loaded);
/* The record and key part of a load into a table registered already (TOTAL_ROWS is left alone).
 * 0 (also with no list and no array), 3, 6, 9. */
ZabCS ZabDB_IndexGenerate(ZabApplGroup* appl_grp, ZabSegment* seg, ZabDocList* list, ZabDocArray* array,
                          uint32_t begin_row, uint32_t num_rows, uint32_t* rows_loaded);
/* Width of field i of the group in its record and key: B 8, D 8, I 4, N 2, S the declared length;
 * 0 for other types or a field that does not exist. */
int ZabDBP_GetFieldSize(const ZabApplGroup* appl_grp, int i);

/* ---- What a local server does not do: single documents are never deleted, changed, expired or
 * unloaded; each answers 6 and touches nothing. ---- */
ZabCS ZabDB_DocDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegment* seg, ZabDoc* doc);
ZabCS ZabDB_DocUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegment* seg, ZabDoc* orig_doc,
                      ZabDoc* upd_doc);
ZabCS ZabDB_DocUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegment* seg, ZabLoad* load,
                      uint32_t* rows);
ZabCS ZabDB_DocExpire(ZabServer* srvr, ZabSegment* seg, const char* dbName, ZabDateType date, uint32_t* rows);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELDBDOC_H */
