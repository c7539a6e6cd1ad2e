/* The local database of a local server (connection type 1): its start and stop around the outermost
 * request, the preparation and end of every request step, the cancel flag, the code page and the id
 * counters kept in its catalog tables.
 *
 * The database is a directory tree (its root the first ','-separated token of the instance's
 * DIRECTORY setting) of profile-format tables, indexed segment files and object files. Its state is
 * process-wide: one request at a time uses it. Every read-modify-write of a table holds the profile
 * layer's lock of that table, so concurrent processes sharing a tree lose no counter step or list
 * change. Results are ZabCS codes; no function throws. The catalog, search and store calls have
 * headers of their own. */
#ifndef KELDB_H
#define KELDB_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The database handle hung on the server in con_info.u.local.pri_db: the volume label of the root
 * (the first line of <root>volume without its line end; heap text). Made by ZabDB_Startup when the
 * label file has a label, freed by ZabDB_Shutdown. */
typedef struct ZabDBHandle {
    char* setName;
} ZabDBHandle;

/* Sizes of the text results below, NUL included. */
#define ZABDB_LOAD_ID_SIZE 10 /* up to six digits and a three-letter suffix */
#define ZABDB_AG_NAME_SIZE 9  /* up to eight letters */

/* ---- Start-up and steps ---- */

/* Starts the database for one outermost request: reads the root from DIRECTORY (yb_cfg, the
 * instance's section), the volume label into a new handle when the server has none, prepares the
 * step (ZabDB_Init) and starts the indexed-file engine. 0; Init's code; 6 for no DIRECTORY, a root
 * longer than 249 characters, a label holding '/' or being "." or "..", no memory, or an engine
 * that does not start. A failed start leaves nothing behind. */
ZabCS ZabDB_Startup(ZabServer* srvr);
/* Stops it: releases the segment indexes cached by the searches, frees the handle (pri_db cleared)
 * and the paths, stops the indexed-file engine. 0, or 6 when the engine does not stop cleanly. */
ZabCS ZabDB_Shutdown(ZabServer* srvr);
/* Prepares one request step: takes the server's msg_hndlr as the hook the searches poll, checks the
 * root's volume label (asking for the volume through local_msg_hndlr while it is missing), builds
 * the directory and table paths once per start and checks [SYSTEM] CODEPAGE; clears the cancel
 * flag. 0, 1 cancelled at the volume prompt, 6 otherwise. */
ZabCS ZabDB_Init(ZabServer* srvr);
/* Ends a step (clears the polled hook); returns rc. */
ZabCS ZabDB_Term(ZabServer* srvr, ZabCS rc);
/* Returns rc: the local database has no transactions. file and line name the caller. */
ZabCS ZabDB_Commit(ZabServer* srvr, ZabCS rc, const char* file, int line);
/* Raises (set nonzero) or clears the process-wide cancel flag that searches and index walks poll. */
void ZabDB_Cancel(ZabServer* srvr, int set);
/* Stores 0 in *cp (the local database reports no code page of its own) and returns 0. */
ZabCS ZabDB_GetCodePage(ZabServer* srvr, uint32_t* cp);

/* ---- Id counters ----
 * Each reads its counter, hands out the value and writes the value plus one back, under the
 * table's lock. The out value is cleared first and set only on success. 0; 6 for a missing, empty
 * or unusable counter or a failed write; 14 when the written value reads back differently. */

/* The one id counter [SYSTEM] ID of system.tbl, shared by application groups, applications,
 * folders, printers and storage sets, so their ids are unique across the five kinds. */
ZabCS ZabDB_GetNextAgid(ZabServer* srvr, ZabAgid* id);
ZabCS ZabDB_GetNextAid(ZabServer* srvr, ZabAid* id);
ZabCS ZabDB_GetNextFid(ZabServer* srvr, ZabFid* id);
ZabCS ZabDB_GetNextPid(ZabServer* srvr, ZabPid* id);
ZabCS ZabDB_GetNextSid(ZabServer* srvr, ZabSid* id);
/* [SYSTEM] CDID of system.tbl. */
ZabCS ZabDB_GetNextCDId(ZabServer* srvr, ZabCDid* cdid);
/* [SYSTEM] NID of system.tbl, handed out and advanced as a 16-bit value. */
ZabCS ZabDB_GetNextNid(ZabServer* srvr, ZabNid* nid);
/* [<agid>] RESGRP of ag.tbl (1 when absent): the group's next resource id. */
ZabCS ZabDB_GetNextAgRid(ZabServer* srvr, ZabAgid agid, ZabRid* rid);
/* [<agid>] SEG_ID of ag.tbl (1 when absent): the number of the group's next segment table. */
ZabCS ZabDB_GetNextAgSegId(ZabServer* srvr, ZabAgid agid, ZabIdLong* id);
/* The group's next load name into lidStr (at least ZABDB_LOAD_ID_SIZE bytes): [<agid>] LOAD_ID of
 * ag.tbl (1 when absent, at most 999999) in decimal followed by LOAD_ID_SUFFIX (three characters,
 * "FAA" when absent), e.g. "17FAA". Past 999999 the number restarts at 1 and the suffix advances
 * from its first character ('Z' becomes 'F' and carries); 6 when all three carry. */
ZabCS ZabDB_GetNextAgLoadId(ZabServer* srvr, ZabAgid agid, char* lidStr);
/* The short name of a new application group into name (at least ZABDB_AG_NAME_SIZE bytes): [SYSTEM]
 * NAME of system.tbl, then advanced as a counter of 'A' to 'Z' whose first letter is the lowest
 * ('Z' becomes 'A' and carries; a carry out of the last letter adds an 'A'). 6 when the name would
 * grow past eight letters. */
ZabCS ZabDB_GetNextAgName(ZabServer* srvr, char* name);

/* ---- Entry points kept for embedding applications ---- */

/* Fills srvr from the section "@SRV@_<hostname>" of the instance file: HOST into name; PROTOCOL 1
 * makes a local server whose yb_cfg holds DIRECTORY in the section of its instance_name, any other
 * a TCP/IP server with PORT. 0; 11 without HOST; 6 when another key is missing; 9 no memory. */
ZabCS ZabDB_LookupServer(ZabServer* srvr, const char* hostname);
/* Nothing to do for the local database's file systems; both return 0. */
int ZabDB_FSInit(int argc, char** argv);
int ZabDB_FSTerm(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELDB_H */
