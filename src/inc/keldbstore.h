/* The object stores, notes and named queries of the local database.
 *
 * Two object stores hold the objects of a local server's documents (document data and resource
 * groups, one file per object): the cache, a writable tree below one cache root, and the volumes,
 * read-only directories or removable media listed by the instance's DIRECTORY, each holding one
 * volume of a storage set. An object of group g named n lies at data/g/RES/n when n ends in a decimal
 * digit, else at data/g/DOC/n. Their calls return ZabSM codes, which the storage manager maps to its
 * own; the storage manager owns the slot records and each store fills and frees its own slot.
 *
 * Notes and named queries are kept outside the archive tree, below [PATHS] KEL of the file KEL.INI of
 * the working directory, in a directory per volume label. Their calls return ZabCS codes. Each keeps
 * one process-wide walk: a new query replaces it. Texts handed back are new heap blocks owned by the
 * caller's record. No function throws. */
#ifndef KELDBSTORE_H
#define KELDBSTORE_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Object store codes and slots ======== */

typedef int32_t ZabSM;
#define ZABSM_OKAY 0
#define ZABSM_CANCEL 1 /* the user cancelled the volume prompt */
#define ZABSM_FAILED 2
#define ZABSM_EXISTS 3
#define ZABSM_NOT_EXIST 4     /* no such object */
#define ZABSM_NOT_AVAILABLE 5 /* the store has nothing to serve (no volumes configured) */

/* Most bytes one retrieve call delivers. */
#define ZABSM_RETRIEVE_MAX 0x7FFFFul

struct ZabCacheStartupHandle;
struct ZabSMSStartupHandle;
struct ZabCacheInitHandle;
struct ZabSMSInitHandle;

/* Process-lifetime slots of the two stores (from their Startup to their Shutdown). */
typedef struct ZabSMStartupHandle {
    struct ZabCacheStartupHandle* cacheHndl;
    struct ZabSMSStartupHandle* smsHndl;
} ZabSMStartupHandle;

/* Per-operation slots (from a store's Init to its Term). */
typedef struct ZabSMInitHandle {
    struct ZabCacheInitHandle* cacheHndl;
    struct ZabSMSInitHandle* smsHndl;
} ZabSMInitHandle;

/* The cache root chosen at start-up (heap text). */
typedef struct ZabCacheStartupHandle {
    char* cacheName;
} ZabCacheStartupHandle;

typedef struct ZabCacheInitHandle {
    ZabCacheStartupHandle* startup;
} ZabCacheInitHandle;

/* The volume drives in DIRECTORY order, each ending in '/' (owned array of owned texts). */
typedef struct ZabSMSStartupHandle {
    int driveCnt;
    char** driveList;
} ZabSMSStartupHandle;

/* The volume of one operation: the storage set's name and the volume number text (owned). */
typedef struct ZabSMSInitHandle {
    ZabSMSStartupHandle* startup;
    char* setName;
    char* volName;
} ZabSMSInitHandle;

/* Location key by which bulk retrievals are ordered; the volume store sets ul1 to the volume. */
typedef struct ZabSMQueryOrder {
    unsigned long ul1, ul2, ul3, ul4, ul5;
} ZabSMQueryOrder;

/* Questions to the volume store about what it can do. */
typedef enum ZabSMSSupport { ZABSMS_SUPPORT_MULTI_RETRIEVE = 0 } ZabSMSSupport;

/* ======== Cache object store ======== */

/* Chooses the cache root into startup->cacheHndl: CACHE_NAME of "@SRV@_<srvrName>" in the instance
 * file, else its [PATHS] KEL (without a trailing '/') + "/set", else the first DIRECTORY entry; then
 * '/' and the volume label when the tree has one. 0; 2 no memory (message 150) or no root at all. */
ZabSM ZabCACHE_Startup(ZabServer* srvr, ZabSMStartupHandle* startup, const char* srvrName);
/* Frees startup->cacheHndl and clears it; 0. */
ZabSM ZabCACHE_Shutdown(ZabServer* srvr, ZabSMStartupHandle* startup);
/* A per-operation handle into init->cacheHndl (the slot is overwritten, not freed first): 0; 2 when
 * the cache is not started or no memory. */
ZabSM ZabCACHE_Init(ZabServer* srvr, ZabSMStartupHandle* startup, ZabSMInitHandle* init);
/* Frees init->cacheHndl and clears it; 0. */
ZabSM ZabCACHE_Term(ZabServer* srvr, ZabSMInitHandle* init);
/* Writes the object whole: a temporary file beside it, synced and renamed over the old copy, so a
 * failed store leaves the old object as it was. Missing directories are made (0750), the file is
 * 0660. 0; 2 for a missing or unsafe group or name ('/', "." or ".."), a file that cannot be made
 * (message 114) or a failed write (message 119). The dates, nodes and appendable are not used. */
ZabSM ZabCACHE_Store(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                     const char* objBuf, unsigned long objBufLen, ZabDateType expireDate,
                     ZabDateType migrateDate, ZabNid priNid, ZabNid secNid, int appendable);
/* Whether the object exists: 0, 4 not there, 2 a missing or unsafe group or name; *migrate (may be
 * null) 1 when the file's owner-write bit is set, else 0. objInfo, offset and length are not used. */
ZabSM ZabCACHE_Query(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                     const char* objInfo, unsigned long offset, unsigned long length, int* migrate);
/* Reads the object's bytes from offset: *length bytes wanted (0: the rest of the file), at most
 * ZABSM_RETRIEVE_MAX a call. Into *objBuf when the caller gives a buffer of objBufLen bytes (the read
 * is then cut to objBufLen), else into a new heap buffer stored in *objBuf (the caller's). *length
 * gets the bytes read; *done 1 when they are all the bytes wanted. 0; 4 no such object; 2 with a
 * message for a failed seek (115), stat (116) or read (118), a range beyond the file (117) or no
 * memory (150). A large object is read by calling again at offset + *length until *done. */
ZabSM ZabCACHE_Retrieve(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                        const char* objInfo, char** objBuf, unsigned long objBufLen, unsigned long offset,
                        unsigned long* length, int* done);
/* Removes the object, or with a name ending in '*' every object of the group whose name begins with
 * the text before it. *objNum (may be null) gets the number removed. 0 (also when none was there);
 * 2 for a missing or unsafe group or name, or a file that is there and cannot be removed. */
ZabSM ZabCACHE_Delete(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                      unsigned long* objNum);
/* The cache has no appends, expiry, migration, validation or statistics: each gives 2, fills nothing. */
ZabSM ZabCACHE_StoreAppend(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                           ZabDateType* expireDate, ZabDateType* migrateDate, ZabNid* priNid, ZabNid* secNid,
                           unsigned long* curObjSize);
ZabSM ZabCACHE_StoreAppendCommit(ZabServer* srvr, ZabSMInitHandle* init, const char* objBuf,
                                 unsigned long objBufLen);
ZabSM ZabCACHE_Expire(ZabServer* srvr, ZabSMInitHandle* init, ZabDateType expireDate, int minCachePct,
                      int maxCachePct, char* objGroup, char* objName, ZabDateType* actualDate);
ZabSM ZabCACHE_ExpireCommit(ZabServer* srvr, ZabSMInitHandle* init);
ZabSM ZabCACHE_Migrate(ZabServer* srvr, ZabSMInitHandle* init, ZabDateType migrateDate, char* objGroup,
                       char* objName, ZabNid* priNid, ZabNid* secNid, ZabDateType* actualDate);
ZabSM ZabCACHE_MigrateCommit(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup,
                             const char* objName, ZabNid priNid, ZabNid secNid, ZabDateType migrateDate,
                             int commit);
ZabSM ZabCACHE_Validate(ZabServer* srvr, ZabSMInitHandle* init, char* objGroup);
ZabSM ZabCACHE_ValidateFailed(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup);
ZabSM ZabCACHE_Statistics(ZabServer* srvr, ZabSMInitHandle* init, int stats, int cacheFullPct);

/* Helpers of both stores. The object part "/data/<group>/RES|DOC/<name>" into buffer (at most 63
 * characters): 0; 2 for a missing or unsafe group or name, or a part that does not fit. */
int ZabCACHEPri_AssembleName(const char* group, const char* name, char* buffer, size_t bufLen);
/* Makes the missing directories of a file path after a create failed with ENOENT (mode 0750): 0 when
 * at least one was made, else 2. */
int ZabCACHEPri_MakeDirs(const char* pathname);
/* Removes up to levels parent directories of filename, stopping at the first that cannot go (not
 * empty); the result of the last removal (0 or -1). */
int ZabCACHEPri_RemoveDirs(const char* filename, int levels);

/* ======== Volume object store ======== */

/* Sets the process umask to 007 and the drives from DIRECTORY into startup->smsHndl (empty entries
 * are passed over). 0; 5 no drive; 2 no memory. srvrName is not used. */
ZabSM ZabSMS_Startup(ZabServer* srvr, ZabSMStartupHandle* startup, const char* srvrName);
/* Frees startup->smsHndl with its drives and clears it; 0. */
ZabSM ZabSMS_Shutdown(ZabServer* srvr, ZabSMStartupHandle* startup);
/* The volume of one operation into init->smsHndl (overwritten, not freed first): the set is nodeName
 * after its first '.' (empty without one), the volume the text nodeLogon. 0; 2 without both handles, a
 * started store, a node name or a logon, or no memory. userName and passwd are not used. */
ZabSM ZabSMS_Init(ZabServer* srvr, ZabSMStartupHandle* startup, ZabSMInitHandle* init, const char* userName,
                  const char* nodeName, const char* nodeLogon, const char* passwd);
/* Frees init->smsHndl with its texts and clears it; 0. */
ZabSM ZabSMS_Term(ZabServer* srvr, ZabSMInitHandle* init);
/* Zeroes *qorder and sets ul1 to the volume number (0 when the logon is not one); 0. */
ZabSM ZabSMS_Query(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                   const char* objInfo, unsigned long offset, unsigned long length, int ignore_not_found,
                   ZabSMQueryOrder* qorder);
/* Reads like ZabCACHE_Retrieve from the drive of the volume (the only drive; else drive n, the second
 * one for n beyond the list) after its label shows the volume; while it does not, the user is asked
 * through local_msg_hndlr to insert it, at most ZABSMS_PROMPT_MAX times. 0; 1 cancelled at the
 * prompt; 2 a volume number that is not a number from 1 up, nobody to ask, the prompt's bound, a
 * missing or unsafe group or name, or any file error (no message). */
ZabSM ZabSMS_Retrieve(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                      const char* objInfo, char** objBuf, unsigned long objBufLen, unsigned long offset,
                      unsigned long* length, int* done);
#define ZABSMS_PROMPT_MAX 100
/* Volumes are read-only: nothing is removed; *objNum (may be null) 0; 0. */
ZabSM ZabSMS_Delete(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                    unsigned long* objNum);
/* Volumes are read-only: 2. */
ZabSM ZabSMS_Store(ZabServer* srvr, ZabSMInitHandle* init, const char* objGroup, const char* objName,
                   const char* objBuf, unsigned long objBufLen);
/* No multi-retrieve: 2 for every question. */
ZabSM ZabSMS_Support(ZabServer* srvr, ZabSMStartupHandle* startup, ZabSMSSupport support);
/* The volume part "data/<group>/RES|DOC/<name>" into buffer (at most 1,023 characters): 0 or 2. */
int ZabSMSPri_AssembleName(const char* group, const char* name, char* buffer, size_t bufLen);

/* ======== Local notes ========
 * Read-only notes: the tree's ann.tbl and note/ directory. Writable notes: note.tbl and the record
 * files "vyr%05d.not" in <KEL>/note[/<label>]. A document's notes are keyed by its lookup id. */

/* Appends a note (text at most 32,700 characters; null is empty) to the document's writable record
 * file, counting it in note.tbl under its lock; sets the handle's annot to 'Y' when the group keeps
 * note marks. 0; 6 on any failure (also an empty [PATHS] KEL). */
ZabCS ZabDB_AnnAdd(ZabServer* srvr, ZabApplGroup* group, ZabDoc* doc, ZabAnn* ann);
/* Read-only plus writable notes of the document less the deleted ones into *cnt; with an id list
 * ugids only the notes it may see (as ZabDB_AnnQuery shows them). 0; 11 none; 6 a broken record file
 * (ugids given); the code of building the lookup id. The query's walk is left as it was. */
ZabCS ZabDB_AnnCount(ZabServer* srvr, ZabAgid agid, ZabDocHandle* handle, const char* ugids, long* cnt);
/* Marks the document's first live writable note equal to ann (owner, user id case-blind, text, type,
 * time, page, offsets) deleted and counts it. 0 (also for no match or no ann); 11 no document; 6 no
 * record file. group, load and ugid are not used. */
ZabCS ZabDB_AnnDelete(ZabServer* srvr, ZabApplGroup* group, ZabLoad* load, ZabDoc* doc, ZabAnn* ann,
                      ZabId ugid);
/* Starts the walk over the document's read-only and then writable notes, deleted ones skipped, and
 * fills the first. A private note (owner not 0) is shown only when ugids (the caller's id list "IN
 * (uid,gid,...)") names its owner; a null ugids shows all. The text is a new block in text_buf
 * (null on failure). 0; 11 none; 6 a broken record file or index; 9 no memory. */
ZabCS ZabDB_AnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* handle, const char* ugids, ZabAnn* ann);
/* The next note of the walk: 0; 11 at the end; as ZabDB_AnnQuery. */
ZabCS ZabDB_AnnQueryNext(ZabServer* srvr, ZabAnn* ann);
/* Notes cannot be changed: 6. */
ZabCS ZabDB_AnnUpdate(ZabServer* srvr, ZabApplGroup* group, ZabDoc* doc, ZabAnn* ann);

/* ======== Local named queries ========
 * The list namedq.ndq and one record file "vyr%05d.ndq" per query in <KEL>/query[/<label>]. */

/* Writes the query's record file and lists it under its folder, under the list's lock. 0; 6 on any
 * failure (also an empty [PATHS] KEL or a text over 32,700 characters). */
ZabCS ZabDB_NamedQueryAdd(ZabServer* srvr, ZabNamedQuery* nq);
/* Removes the queries of folder fid named name (case-blind) owned by ugid. A null name removes every
 * query of ugid (ugid 0: of every owner); fid 0 looks in every folder. 0 (also when none matched);
 * 11 when the folder has no list (fid 0: no folder has one); 6 a failed write. */
ZabCS ZabDB_NamedQueryDelete(ZabServer* srvr, ZabId ugid, ZabFid fid, const char* name);
/* Starts the walk over folder fid's queries and fills the first that is public or owned by an id of
 * ugids (null: all). buf is a new block. 0; 11 none; 6 a missing section or broken record file. */
ZabCS ZabDB_NamedQueryQuery(ZabServer* srvr, ZabFid fid, const char* ugids, ZabNamedQuery* nq);
/* The next query of the walk: 0; 11 at the end. */
ZabCS ZabDB_NamedQueryQueryNext(ZabServer* srvr, ZabNamedQuery* nq);
/* Deletes the query of the same owner, folder and name, then adds it: the delete's code when not 0,
 * else the add's. */
ZabCS ZabDB_NamedQueryUpdate(ZabServer* srvr, ZabNamedQuery* nq);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELDBSTORE_H */
