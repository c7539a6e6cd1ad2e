/* Document query and document retrieval of the server request layer: the search of an application
 * group's segment tables (with its note filter, text search and storage-location report), the
 * segment list that local requests build to choose the tables, the retrieval of a document's data
 * (whole, or one further segment of a document stored in segments) and of resource groups, the
 * requests on resource handles, a document's printer-option text, the string length as the server
 * counts it and the retrieval of a server file.
 *
 * Every request takes the server handle first and returns a ZabCS code. Rows reach the caller's
 * function under the row contract of kelcs.h (ZABCS_ROW_KEPT keeps the row); data reaches a
 * ZabDataRetrieveFunc piece by piece. */
#ifndef KELCSGET_H
#define KELCSGET_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcslo.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Segment lists ======== */

/* The segment tables a local search runs over, in search order (also declared by keldbdoc.h). */
#ifndef ZAB_SEGMENT_LIST_DEFINED
#define ZAB_SEGMENT_LIST_DEFINED
typedef struct ZabSegmentList {
    uint16_t max_segs; /* allocated slots */
    uint16_t seg_num;  /* filled slots */
    ZabSegment* segs;  /* owned array of max_segs segments */
} ZabSegmentList;
#endif

/* The tables of group agid that the local database selects: with db_seg (may be null) the one
 * table it names, else those whose range meets its low and high values; closed_date filters by
 * closing date as ZabDB_SegmentQuery does. Runs inside the caller's database step (opens no request
 * of its own). 0 with a new list in *seg_list (ZabCS_SegListFree), else the code and a null
 * *seg_list; 9 no memory. */
ZabCS ZabCS_SegListCreate(ZabServer* srvr, ZabAgid agid, ZabDateType closed_date, ZabDBSeg* db_seg,
                          ZabSegmentList** seg_list);
/* Releases a list and its array; null is accepted. */
void ZabCS_SegListFree(ZabSegmentList* seg_list);

/* ======== Document query ======== */

/* search_type bit: report each hit's storage location in its location member. */
#define ZABCS_DOCQ_LOCATION 0x10u

/* Runs the WHERE condition sql (null or empty: every row; never changed) over the segment tables of
 * appl_grp (those seg selects, or all) and hands every matching document to func: a one-block
 * document (kelcsdoc.h) with alloc_bytes extra caller bytes behind the record, which the caller
 * keeps (ZabCS_DocFree with appl_grp) when func answers ZABCS_ROW_KEPT. ann_search (may be null)
 * keeps only documents with a matching note; text_search (may be null) keeps only documents whose
 * stored data contains the terms; search_type ZABCS_DOCQ_LOCATION reports where each object lies;
 * ann_type 'Y' makes sure each hit's handle knows whether the document has notes.
 * Locally the session's own row on the group (from the catalog) must let it in, and its restriction
 * holds together with the one appl_grp carries.
 * 0; 10 when some segment tables were not available (the others were searched) or all were (then
 * nothing is searched), and for a text search while the bulk search is not available; 13 without a
 * row that lets the session in; 6 for an alloc_bytes of 0xFFFFFFFF; 9 no memory; or the failure of
 * the database, the notes, a message or the bulk search. */
ZabCS ZabCS_DocQuery(ZabServer* srvr, ZabApplGroup* appl_grp, const char* sql, ZabDBSeg* seg,
                     ZabTextSearch* text_search, ZabAnnSearch* ann_search, ZabSearchType search_type,
                     ZabAnnType ann_type, uint32_t alloc_bytes, ZabDocQueryFunc func);

/* ======== Document and resource retrieval ======== */

/* Streams the data of doc of appl_grp (application appl) from the nodes of storage set sset to
 * func, as doc_type and compressed as comp_type ask; with res_hndl (may be null) the resources
 * travel first where the node serves them. With lo (the document's descriptor, may be null) the
 * data of segment seg: 0 is the document's own object, 1 to segs_num - 1 its further segments; a
 * segment at or past segs_num or below 0 is 6. ann_type 'Y' makes sure the handle's annot is known
 * afterwards. doc->location tells where the data came from (1 cache, 2 archive store, 4 external
 * cache). 13 without the view right; 11 for a node the set does not hold. */
ZabCS ZabCS_DocGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageSet* sset, ZabDoc* doc,
                   ZabResHandle* res_hndl, char doc_type, char comp_type, char ann_type,
                   ZabDataRetrieveFunc func, ZabLargeObject* lo, int32_t seg);
/* The object-server half of ZabCS_DocGet: one request on srvr (the route's target) for the node
 * snode (may be null). Also what the server side of the protocol runs for a retrieval. */
ZabCS ZabCSP_DocGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageNode* snode,
                    ZabDoc* doc, ZabResHandle* res_hndl, char doc_type, char comp_type, char ann_type,
                    ZabDataRetrieveFunc func);
/* Builds in seg_hndl the handle of further segment seg (1 to segs_num - 1) of the large object lo
 * whose document handle is doc_hndl: a copy of doc_hndl with the whole stored range (off and len 0),
 * the segment's comp_off and comp_len, and the segment's two name characters written three and four
 * places after the first letter of the object name (among its first eight characters), followed by
 * a zero byte, when they fit the name field. seg_hndl->extra_info is doc_hndl's (not copied).
 * 0; 6 for a segment number outside 1 to segs_num - 1 or a descriptor without its segment table. */
ZabCS ZabCS_DocHandleSegmentInfo(ZabLargeObject* lo, int32_t seg, ZabDocHandle* doc_hndl,
                                 ZabDocHandle* seg_hndl);

/* Streams the resource group hndl of appl_grp from the nodes of sset to func, compressed as
 * comp_type asks. 13 without the view right; 11 for a node the set does not hold. */
ZabCS ZabCS_ResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, char comp_type,
                   ZabResHandle* hndl, ZabDataRetrieveFunc func);
/* Its object-server half on srvr for the node snode (may be null); also called by the storage
 * manager. */
ZabCS ZabCSP_ResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, char comp_type,
                    ZabResHandle* hndl, ZabDataRetrieveFunc func);

/* ======== Resource handles ========
 * Locally each needs the session user's document rights on the group hndl->agid or agid: the add
 * right (0x2) to add, the view right (0x1) to read; 13 otherwise. */

/* Stores hndl, replacing one with the same agid and rid. */
ZabCS ZabCS_ResHandleAdd(ZabServer* srvr, ZabResHandle* hndl);
/* The handle rid of group agid into a new record for *hndl (ZabCS_ResHandleFree); null on
 * failure; 9 no memory. */
ZabCS ZabCS_ResHandleGetInfo(ZabServer* srvr, ZabAgid agid, ZabRid rid, ZabResHandle** hndl);
/* One row per resource handle of group agid (none and 0 for a group without any). */
ZabCS ZabCS_ResHandleQuery(ZabServer* srvr, ZabAgid agid, ZabResHandleQueryFunc func);
/* The group's next resource id into *rid. */
ZabCS ZabCS_ResGetId(ZabServer* srvr, ZabAgid agid, ZabRid* rid);

/* ======== Printer options, string length, server files ======== */

/* The printer-option text of doc of appl_grp into *opts (a heap text the caller frees, or null when
 * there is none); locally from the fax-options exit and only with the view or print right (13). */
ZabCS ZabCS_DocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts);
/* The length of str as the server counts it into *len: its byte length, replaced by the server's
 * answer for a remote server of protocol level 2209 or above. */
ZabCS ZabCS_StringLength(ZabServer* srvr, const char* str, uint32_t* len);
/* Streams the server file named file to func unchanged, then the end (no data). Locally only for an
 * administrator (0x0014, else 13) and only for a plain file inside one of the print directories
 * (KEL_PRINT_PATH, kelpriv.h): 13 for a file that resolves outside them, 6 for a name with ".."
 * components, a missing file or one that is not a plain file. */
ZabCS ZabCS_FileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc func);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSGET_H */
