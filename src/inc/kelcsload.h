/* Document store, load and unload of the server request layer: one new document (its data through
 * the object servers of the group's storage set, its index row into the group's segment tables),
 * many index rows at once, the removal of everything a load brought in, the delete and change of one
 * index row, the record of a load; and the small services around loads: the text form of a load
 * (its load id) and of a storage-node id pair, the unload of a whole load with its stored objects,
 * and the load locks that keep two loads of the same lock slot apart across threads and across the
 * processes forked from the process that set them up.
 *
 * Every request takes the server handle first and returns a ZabCS code. A remote server gets the
 * request with its arguments; a local one runs it here over the local database. Row counts are
 * 32-bit, as they travel. */
#ifndef KELCSLOAD_H
#define KELCSLOAD_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Document store ======== */

/* Stores one document of appl_grp whose index row holds the values flds (one per group field):
 * with func its data is stored first on the nodes of sset (appended to the load's open object where
 * the storage manager can, else as a new object under a new load id), then the index row is loaded
 * into the group's open segment table. hndl is the object handle (null: one of the layer's own);
 * without func it names an object stored already. 6 for a group that takes only whole loads (db_seg
 * 'S' or exp_type 'L'); 13 without the add right; or the failure of a step. */
ZabCS ZabCS_DocAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabField* flds,
                   ZabDocHandle* hndl, ZabCompressType comp_type, ZabCompressType new_comp_type,
                   ZabDataStoreFunc func);
/* One server's half of a store: on an object server (snode_pri, snode_sec; may be null) the data of
 * func, and when flds is given (the library server) the index row with the handle. seg_date is the
 * document's segment date as a day number (the new object's expiration date). Also what the server
 * side of the protocol runs for a store. */
ZabCS ZabCSP_DocAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                    ZabStorageNode* snode_sec, ZabField* flds, ZabDocHandle* hndl, ZabDateType seg_date,
                    ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDataStoreFunc func);

/* ======== Load and unload ======== */

/* Loads the index rows of doc_list (or, when it is null, of doc_array; one of them may hold the
 * rows) into the segment tables of appl_grp for load. seg is the caller's segment record: the
 * table loaded last is left in it (for groups other than 'M' a table name in it names the table to
 * load into). On entry a nonzero *rows asks to close the table after this load (groups other than
 * 'M'); on return *rows holds the rows loaded, also when a later pass failed. 13 without the add
 * right. */
ZabCS ZabCS_DocLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDocList* doc_list, ZabDocArray* doc_array,
                    ZabSegment* seg, ZabLoad* load, uint32_t* rows);
/* Removes the index rows of load from appl_grp; *rows the rows deleted (also on failure). 10 when
 * some tables were exported (the others are unloaded); 13 without the delete right. */
ZabCS ZabCS_DocUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabLoad* load, uint32_t* rows);
/* Records a load (a local server keeps no loads: 6). */
ZabCS ZabCS_LoadAdd(ZabServer* srvr, ZabLoad* load);
/* Removes the segment table seg only when it is closed (closed_date not 0) and empty; an open table
 * gives 0 and stays. Runs inside the caller's database step. */
ZabCS ZabCSP_SegmentDelete(ZabServer* srvr, ZabSegment* seg);

/* ======== One index row ======== */

/* Deletes the row doc (its table_name names its table) with its notes. 11 no such table; 10 the
 * table is exported; 13 without the delete right. */
ZabCS ZabCS_DocDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc);
/* Changes the row orig_doc (as stored) into upd_doc. 11, 10 and 13 as for a delete (the update
 * right); 6 when nothing could be changed. */
ZabCS ZabCS_DocUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* orig_doc, ZabDoc* upd_doc);

/* The message text of a document: the values of the group fields shown in messages (mask 0x20), in
 * field order, separated by ","; strings in single quotes. Stops after the value that takes it past
 * 254 characters. text must have room for ZABCSP_LOG_FIELDS_SIZE bytes. */
#define ZABCSP_LOG_FIELDS_SIZE 512
void ZabCSP_LogFields(const ZabApplGroup* appl_grp, const ZabField* flds, char* text);

/* ======== Load ids ======== */

/* Reads a storage-node id pair "pri-sec" from snode_id into pri_nid and sec_nid. Without end the
 * pair must end the text; with end it must be followed by '-', and *end is set to that '-'.
 * 0; 6 for any other form or a negative id (kept in 16 bits). */
ZabCS ZabCSL_ParseSNodeId(const char* snode_id, char** end, ZabNid* pri_nid, ZabNid* sec_nid);
/* Reads a load id "agid-pri-sec-name-start-stop" into load (the name, 1 to 11 characters without
 * '-', upper-cased); exp_date is left as it was. 0; 6 for any other form (the fields read before
 * stay written). */
ZabCS ZabCSL_ParseLoadId(const char* load_id, ZabLoad* load);
/* Removes a whole load: its index rows (ZabCS_DocUnLoad; on failure the objects stay), then its
 * stored objects from the cache and the nodes of sset. *rows the index rows removed. */
ZabCS ZabCSL_UnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageSet* sset, ZabLoad* load,
                    uint32_t* rows);

/* ======== Load locks ========
 * Six slots: 5 for the system log group (the flag, group 0, or the group a system-log call named
 * first; a negative group id too), else the group id modulo 5. A take (lock 1) waits for the slot's
 * mutex, then for a record lock on the slot's unlinked lock file; the owning thread may take it
 * again and must release it (lock 0) as often. Without set-up a take gives 6 and a release 0. */

/* Takes or releases the slot of agid. 0 or 6. */
ZabCS ZabCSL_Lock(int lock, ZabAgid agid, int system_log);
/* Sets the six slots up unless KEL_LOAD_LOCK reads as 0 (unset or empty: on). Call once, before the
 * processes that are to share the locks are forked. 0; 6 when a lock file cannot be made (nothing
 * stays set up). */
ZabCS ZabCSL_LockInit(void);
/* Takes the slots down. 0; 6 when a lock file could not be closed (every slot is emptied). */
ZabCS ZabCSL_LockTerm(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSLOAD_H */
