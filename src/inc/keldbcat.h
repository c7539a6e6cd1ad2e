/* The catalog of the local database: the definitions of application groups, folders, users and
 * groups, storage, resources, segments and applications, kept in the profile-format tables of the
 * tree's table directory, and the fixed answers for what a local server does not keep.
 *
 * The request layer calls these between ZabDB_Init and ZabDB_Term. Every call takes the server
 * handle first and returns a ZabCS code: 0 okay, 5 exists, 6 failed (also a missing required key, a
 * failed write or a full cursor), 9 no memory, 11 does not exist or end of rows, 14 a value reads
 * back differently. Each record family keeps one process-wide cursor: its Query resets and fills it
 * and returns the first row, its QueryNext the next row, 11 after the last. Every block the calls
 * allocate into a caller's record belongs to the record and is released with it (ZabCS_*Free).
 * Nothing is rolled back: a failure leaves what was written before it. */
#ifndef KELDBCAT_H
#define KELDBCAT_H

#include "kelcs.h"
#include "kelcsrec.h"
#include "keldb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Application groups (ag.tbl, agfld.tbl, agfldal.tbl, agperms.tbl) ======== */

/* Writes a new group: its id into the group list, its keys, its fields and their value aliases.
 * agid and agid_name are set by the caller. 5 when the id is listed or has a section, or a listed
 * group has the same name (case-sensitive). */
ZabCS ZabDB_ApplGroupAdd(ZabServer* srvr, ZabApplGroup* ag);
/* Rewrites a group's keys, its fields' masks and quote strings, and replaces its aliases; the
 * field count, names and types stay as the add wrote them. 11 when the group has no section. */
ZabCS ZabDB_ApplGroupUpdate(ZabServer* srvr, ZabApplGroup* ag);
/* Removes a group's aliases, list entry, field sections, applications and section; 6 without a
 * group list. Permission records, folder links, resources and segments are left to their own calls. */
ZabCS ZabDB_ApplGroupDelete(ZabServer* srvr, ZabAgid agid);
/* Reads a group's whole definition into ag: keys, a new flds array with each field's aliases (new
 * arrays of new texts). partial, appl_num, appls and id_info are left as the caller set them. */
ZabCS ZabDB_ApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, ZabApplGroup* ag);
/* Starts the group cursor and fills agid, name and desc of the first row: the groups of folder fid
 * (fid nonzero, agWS null), the group named in agWS ("NAME = 'Letters'"), or every group. */
ZabCS ZabDB_ApplGroupQuery(ZabServer* srvr, const char* agWS, ZabFid fid, ZabApplGroup* ag);
ZabCS ZabDB_ApplGroupQueryNext(ZabServer* srvr, ZabApplGroup* ag);

/* Writes the permission record of user or group id on group agid from idInfo (its id member is not
 * used); the add also lists id in the group's IDS (5 when listed). */
ZabCS ZabDB_ApplGroupIdAdd(ZabServer* srvr, ZabAgid agid, ZabId id, ZabIdApplGroup* idInfo);
ZabCS ZabDB_ApplGroupIdUpdate(ZabServer* srvr, ZabAgid agid, ZabId id, ZabIdApplGroup* idInfo);
/* Removes the record of id on agid; id 0 every record of the group, agid 0 on every group. */
ZabCS ZabDB_ApplGroupIdDelete(ZabServer* srvr, ZabAgid agid, ZabId id);
/* Starts the permission cursor over the group's IDS; each row with a new q_restrict text or null. */
ZabCS ZabDB_ApplGroupIdQuery(ZabServer* srvr, ZabAgid agid, ZabIdApplGroup* idInfo);
ZabCS ZabDB_ApplGroupIdQueryNext(ZabServer* srvr, ZabIdApplGroup* idInfo);
/* The record that applies to a user: the first of the ids in ugidWS ("IN (7,80001)") and then ugid
 * that has one; 11 when none has. q_restrict is read into a new text only when allocate is nonzero. */
ZabCS ZabDB_ApplGroupIdGetInfo(ZabServer* srvr, ZabAgid agid, const char* ugidWS, ZabId ugid, int allocate,
                               ZabIdApplGroup* idInfo);

/* ======== Folders (fol.tbl, folfld.tbl, folperms.tbl, folfldus.tbl, ag2fol.tbl, folagapp.tbl) ======== */

/* Writes a new folder (its id into the folder list, its keys and fields); 5 when the id is listed or
 * has a section, or a listed folder has the same name. */
ZabCS ZabDB_FolderAdd(ZabServer* srvr, ZabFolder* folder);
/* Rewrites a folder's keys and fields; 11 when the folder has no section. */
ZabCS ZabDB_FolderUpdate(ZabServer* srvr, ZabFolder* folder);
/* Removes the folder's list entry, field sections, group maps and section (not its permission
 * records or per-id settings). 6 without a folder list or a field count. */
ZabCS ZabDB_FolderDelete(ZabServer* srvr, ZabFid fid);
/* Reads a folder with the field settings of ugid: keys and a new flds array (type S default values
 * new texts). 6, and flds null, when ugid has no settings for every field. */
ZabCS ZabDB_FolderGetInfo(ZabServer* srvr, ZabFid fid, ZabId ugid, ZabFolder* folder);
/* Starts the folder cursor over every folder (folderWS is not a filter; a non-null agWS continues
 * the cursor) and fills fid, name, desc, search_type and flds_num of the first row. */
ZabCS ZabDB_FolderQuery(ZabServer* srvr, const char* folderWS, const char* agWS, ZabFolder* folder);
ZabCS ZabDB_FolderQueryNext(ZabServer* srvr, ZabFolder* folder);

/* Writes the permission record of id on the folder from folder->fid and folder->id_info; the add
 * also lists id in the folder's IDS (5 when listed). */
ZabCS ZabDB_FolderIdAdd(ZabServer* srvr, ZabFolder* folder, ZabId id);
ZabCS ZabDB_FolderIdUpdate(ZabServer* srvr, ZabFolder* folder, ZabId id);
/* Removes the record of id on fid; id 0 every record of the folder, fid 0 on every folder. */
ZabCS ZabDB_FolderIdDelete(ZabServer* srvr, ZabFid fid, ZabId id);
ZabCS ZabDB_FolderIdQuery(ZabServer* srvr, ZabFid fid, ZabIdFolder* idInfo);
ZabCS ZabDB_FolderIdQueryNext(ZabServer* srvr, ZabIdFolder* idInfo);
/* The record that applies to a user: the first of the ids in ugidWS and then ugid that has one. */
ZabCS ZabDB_FolderIdGetInfo(ZabServer* srvr, ZabFid fid, const char* ugidWS, ZabId ugid, ZabIdFolder* idInfo);

/* Writes id's settings of every folder field from the id_info of each element of folder->flds; the
 * add also lists id in the folder's settings IDS (5 when listed or a field section exists). */
ZabCS ZabDB_FolderIdFldsAdd(ZabServer* srvr, ZabFolder* folder, ZabId id);
ZabCS ZabDB_FolderIdFldsUpdate(ZabServer* srvr, ZabFolder* folder, ZabId id);
/* Removes id's settings on fid; id 0 every id's, fid 0 on every folder. */
ZabCS ZabDB_FolderIdFldsDelete(ZabServer* srvr, ZabFid fid, ZabId id);

/* Maps group agid into folder fid (aid 0): one pair of flds per folder field, and agid appended to
 * the folder's groups (5 when the folder has it already). A nonzero aid records nothing. */
ZabCS ZabDB_FolderApplGroupAdd(ZabServer* srvr, ZabAgid agid, ZabFid fid, ZabAid aid, ZabFolAgFld* flds,
                               ZabIndex numFlds);
/* Removes group agid from folder fid, or from every folder (fid 0). */
ZabCS ZabDB_FolderApplGroupDelete(ZabServer* srvr, ZabAgid agid, ZabFid fid, ZabAid aid);
/* Replaces the map of group agid in folder fid (delete, then add). */
ZabCS ZabDB_FolderApplGroupUpdate(ZabServer* srvr, ZabAgid agid, ZabFid fid, ZabFolAgFld* flds,
                                  ZabIndex numFlds);
/* Reads the map of group agid in folder fid into the caller's fldsNum pairs (0xFFFF: no field). */
ZabCS ZabDB_FolderApplGroupFields(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabIndex fldsNum,
                                  ZabFolAgFld* flds);
/* Starts the cursor over the applications of group agid that folder fid uses; first aid. */
ZabCS ZabDB_FolderApplQuery(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid* aid);
ZabCS ZabDB_FolderApplQueryNext(ZabServer* srvr, ZabAid* aid);

/* ======== What a local server does not keep: fixed answers ========
 * Loads, printers, printer options, owner rows and segment export, import and maintenance. Each
 * ignores its arguments (null is fine), touches no file and no state: creating or changing fails
 * with 6, a removal or query finds nothing (11), a continuation fails with 6; the owner-row writes
 * succeed (0) and their queries find nothing (11, also for the continuation). */

ZabCS ZabDB_LoadAdd(ZabServer* srvr, ZabLoad* load);                                        /* 6 */
ZabCS ZabDB_LoadDelete(ZabServer* srvr, ZabLoad* load);                                     /* 11 */
ZabCS ZabDB_LoadQuery(ZabServer* srvr, ZabAgid agid, ZabDateType expDate, ZabLoad* load);   /* 11 */
ZabCS ZabDB_LoadQueryNext(ZabServer* srvr, ZabLoad* load);                                  /* 6 */
ZabCS ZabDB_PrinterAdd(ZabServer* srvr, ZabPrinter* prt);                                   /* 6 */
ZabCS ZabDB_PrinterDelete(ZabServer* srvr, ZabPid pid);                                     /* 11 */
ZabCS ZabDB_PrinterUpdate(ZabServer* srvr, ZabPrinter* prt);                                /* 6 */
ZabCS ZabDB_PrinterQuery(ZabServer* srvr, ZabPrinter* prt);                                 /* 11 */
ZabCS ZabDB_PrinterQueryNext(ZabServer* srvr, ZabPrinter* prt);                             /* 6 */
ZabCS ZabDB_PrinterIdAdd(ZabServer* srvr, ZabPrinter* prt, ZabId id);                       /* 6 */
ZabCS ZabDB_PrinterIdDelete(ZabServer* srvr, ZabPrinter* prt, ZabId id);                    /* 11 */
ZabCS ZabDB_PrinterIdQuery(ZabServer* srvr, ZabPrinter* prt, const char* ids, ZabId* id);   /* 11 */
ZabCS ZabDB_PrinterIdQueryNext(ZabServer* srvr, ZabId* id);                                 /* 6 */
ZabCS ZabDB_PrinterOptionsAdd(ZabServer* srvr, ZabPrinterOptions* opts);                    /* 6 */
ZabCS ZabDB_PrinterOptionsDelete(ZabServer* srvr, ZabId id, ZabPrinterOptions* opts);       /* 11 */
ZabCS ZabDB_PrinterOptionsQuery(ZabServer* srvr, const char* ids, ZabPrinterOptions* opts); /* 11 */
ZabCS ZabDB_PrinterOptionsQueryNext(ZabServer* srvr, ZabPrinterOptions* opts);              /* 6 */
ZabCS ZabDB_PrinterOptionsUpdate(ZabServer* srvr, ZabPrinterOptions* opts);                 /* 6 */
ZabCS ZabDB_SegmentImpExp(ZabServer* srvr, ZabApplGroup* ag, ZabSegment* seg, const char* file,
                          int import);                                                               /* 6 */
ZabCS ZabDB_SegmentMaint(ZabServer* srvr, ZabApplGroup* appl_grp, ZabSegment* seg, ZabSegMask mask); /* 6 */
ZabCS ZabDB_UserDeletePrinter(ZabServer* srvr, ZabPid pid);                                          /* 6 */
ZabCS ZabDB_UserGroupIdAdd(ZabServer* srvr, ZabUsrGrpId* ugid);                                      /* 0 */
ZabCS ZabDB_UserGroupIdDelete(ZabServer* srvr, ZabUsrGrpId* ugid);                                   /* 0 */
ZabCS ZabDB_UserGroupIdUpdate(ZabServer* srvr, ZabUsrGrpId* ugid);                                   /* 0 */
ZabCS ZabDB_UserGroupIdQuery(ZabServer* srvr, ZabId id, const char* owner_ids, ZabUsrGrpId* ugid);   /* 11 */
ZabCS ZabDB_UserGroupIdQueryNext(ZabServer* srvr, ZabUsrGrpId* ugid);                                /* 11 */

/* ======== Users, groups and system parameters (user.tbl, group.tbl, system.tbl) ========
 * A membership is kept twice: the userid in USERS of [<gid>] of user.tbl and the gid in GROUPS of
 * [<uid>] of group.tbl. Userids are compared without regard to case. Passwords are stored and
 * returned as the caller prepared them, never compared here. */

/* What a user query is for; only the login lookup behaves differently. */
typedef enum ZabDBUserQueryType {
    ZABDB_USRQ_NORMAL = 0,
    ZABDB_USRQ_NEXT = 1,
    ZABDB_USRQ_LOGIN = 2,
    ZABDB_USRQ_UPD = 3
} ZabDBUserQueryType;

/* Writes a new user and lists its userid in uid order. 5 when the userid is listed (any case); 6
 * for a userid that is empty, longer than 20 characters, "USERS" (any case), a number, or holds
 * ',', '|', '[', ']', CR or LF. */
ZabCS ZabDB_UserAdd(ZabServer* srvr, ZabUser* user);
/* Rewrites a listed user's keys (its userid and place in the list stay); 6 when not listed. */
ZabCS ZabDB_UserUpdate(ZabServer* srvr, ZabUser* user);
/* Removes the user (userid and uid must match the stored UID, else 6) with its memberships. */
ZabCS ZabDB_UserDelete(ZabServer* srvr, ZabUser* user);
/* Starts the user cursor and fills the first row: with ZABDB_USRQ_LOGIN and uids the user named
 * uids (any case; the row's userid as given); else the members of group gids, or every user, all
 * of them, the one named in quotes ("'bob'"), or those whose uid is the number in uids. */
ZabCS ZabDB_UserQuery(ZabServer* srvr, const char* uids, const char* gids, ZabDBUserQueryType type,
                      ZabUser* user);
ZabCS ZabDB_UserQueryNext(ZabServer* srvr, ZabUser* user);
/* Records (5 when recorded in either list) or removes (6 when not recorded) a membership. */
ZabCS ZabDB_UserAddToGroup(ZabServer* srvr, ZabUser* user, ZabGroup* group);
ZabCS ZabDB_UserDeleteFromGroup(ZabServer* srvr, ZabUser* user, ZabGroup* group);

/* Writes a new group and lists its gid (5 when listed). */
ZabCS ZabDB_GroupAdd(ZabServer* srvr, ZabGroup* group);
/* Rewrites a listed group's name, description and owner; 6 when not listed. */
ZabCS ZabDB_GroupUpdate(ZabServer* srvr, ZabGroup* group);
/* Removes the group with its memberships. */
ZabCS ZabDB_GroupDelete(ZabServer* srvr, ZabGroup* group);
/* Starts the group cursor and fills the first row: the group named in quotes in gids ("'Staff'"),
 * the group numbered gids, the groups of user uid (nonzero) or of the user numbered uids, or every
 * group. */
ZabCS ZabDB_GroupQuery(ZabServer* srvr, const char* gids, const char* uids, ZabId uid, ZabGroup* group);
ZabCS ZabDB_GroupQueryNext(ZabServer* srvr, ZabGroup* group);

/* Reads the six system parameters (6 when one is missing; the others are still filled). */
ZabCS ZabDB_SystemGetInfo(ZabServer* srvr, ZabSystem* system);
/* Writes them and reads them back: 14 when a value reads back differently. */
ZabCS ZabDB_SystemUpdate(ZabServer* srvr, ZabSystem* system);

/* ======== Storage sets and nodes (ss.tbl, snode.tbl) ========
 * Node ids are written and read in one unsigned 16-bit decimal form; node passwords are never
 * logged or traced. */

/* Writes a new set and appends its sid to the set list: 5 when the sid or the name (any case) is
 * taken; 6 when 2,048 other sets exist. The update form rewrites the keys of an existing list. */
ZabCS ZabDB_StorageSetAdd(ZabServer* srvr, ZabStorageSet* sset);
ZabCS ZabDB_StorageSetUpdate(ZabServer* srvr, ZabStorageSet* sset);
/* Removes a set that no application group names (5 when one does; 11 when not listed). Its nodes
 * are removed first with ZabDB_StorageNodeDelete(srvr, sid, 0). */
ZabCS ZabDB_StorageSetDelete(ZabServer* srvr, ZabSid sid);
/* The set with a new array of its node_num nodes (owned by the record); resets the cursor to it. */
ZabCS ZabDB_StorageSetGetInfo(ZabServer* srvr, ZabSid sid, ZabStorageSet* sset);
ZabCS ZabDB_StorageSetQuery(ZabServer* srvr, ZabStorageSet* sset);
ZabCS ZabDB_StorageSetQueryNext(ZabServer* srvr, ZabStorageSet* sset);
/* Writes a node of set sid; the add (6 over an existing node, 5 when listed) appends the nid to
 * the set's nodes and counts it. */
ZabCS ZabDB_StorageNodeAdd(ZabServer* srvr, ZabSid sid, ZabStorageNode* snode);
ZabCS ZabDB_StorageNodeUpdate(ZabServer* srvr, ZabSid sid, ZabStorageNode* snode);
/* Removes one node, or (nid 0) every node of a set that no group names (5 when one does). */
ZabCS ZabDB_StorageNodeDelete(ZabServer* srvr, ZabSid sid, ZabNid nid);

/* ======== Resources and segment tables (res.tbl, seg.tbl, index/<AGID_NAME>.seg) ======== */

/* Stores a resource handle, replacing one with the same agid and rid. */
ZabCS ZabDB_ResHandleAdd(ZabServer* srvr, ZabResHandle* hndl);
/* Removes every handle of the group; 11 when it has none. */
ZabCS ZabDB_ResHandleDelete(ZabServer* srvr, ZabAgid agid);
/* Reads one handle (6 when a key is missing; the others are still filled). */
ZabCS ZabDB_ResHandleGetInfo(ZabServer* srvr, ZabAgid agid, ZabRid rid, ZabResHandle* hndl);
ZabCS ZabDB_ResHandleQuery(ZabServer* srvr, ZabAgid agid, ZabResHandle* hndl);
ZabCS ZabDB_ResHandleQueryNext(ZabServer* srvr, ZabResHandle* hndl);

/* Lists a new table of the group (ag: agid, agid_name) and writes its keys into the segment
 * profile. 6 when a table of that name (any case) is listed, or the name is empty, longer than 18
 * characters or holds ',', '|', '[', ']', CR or LF. */
ZabCS ZabDB_SegmentAdd(ZabServer* srvr, ZabApplGroup* ag, ZabSegment* seg);
/* Writes what changed of a table: an earlier start, a later stop, other dates and the mask when
 * different, the nonzero counts and their sum, and last_update when anything was written. */
ZabCS ZabDB_SegmentUpdate(ZabServer* srvr, ZabSegment* seg, unsigned long insRows, unsigned long updRows,
                          unsigned long delRows);
/* Selects tables of agid into the segment cursor and fills the first: ws -1 continues, -3 takes the
 * open tables (closed ones are passed over), any other value filters by closedDate (closed on or
 * before it), the table name and the range min..max. */
ZabCS ZabDB_SegmentQuery(ZabServer* srvr, ZabAgid agid, ZabDateType closedDate, ZabDateType min,
                         ZabDateType max, const char* table, int ws, ZabSegment* seg);
ZabCS ZabDB_SegmentQueryNext(ZabServer* srvr, ZabSegment* seg);
/* Books room for rows in the group's first open table (max_rows 0: no limit): *rows_avail rows,
 * added to its INS_ROWS. 11 when the group has no open table. */
ZabCS ZabDB_SegmentLoad(ZabServer* srvr, ZabAgid agid, unsigned long rows, unsigned long* rows_avail,
                        ZabSegment* seg);
/* Sets seg's start and stop dates from the recorded range of the group field fldName (types N, I,
 * B); a null fldName changes nothing. */
ZabCS ZabDB_SegmentMinMax(ZabServer* srvr, ZabSegment* seg, const char* fldName);
/* Removes a table of the group (seg: agid, table_name): its data and index files, its profile
 * section and its list entry. 11 when not listed; 6 with only_if_empty when it holds rows. */
ZabCS ZabDB_SegmentDelete(ZabServer* srvr, ZabSegment* seg, int only_if_empty);

/* ======== Applications and views (app.tbl, appusr.tbl, view/ and load/ files) ========
 * The view, indexer and preprocessor texts live in numbered files of their own (view0007.fvw,
 * indx0008.lsv, prep0009.lsv), named from [SYSTEM] APP_CNT; texts read into a record are new heap
 * blocks it owns. */

/* Stores a new application of group agid (5 when its aid is listed) with its parameter files. */
ZabCS ZabDB_ApplAdd(ZabServer* srvr, ZabAgid agid, ZabAppl* app);
/* Rewrites an application's keys and replaces its parameter files; 11 when it does not exist. */
ZabCS ZabDB_ApplUpdate(ZabServer* srvr, ZabAgid agid, ZabAppl* appl);
/* Deletes application aid of the group, or every application of it (aid 0), with their files. */
ZabCS ZabDB_ApplDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid);
/* Nothing to do: 11. */
ZabCS ZabDB_ApplDeletePrinter(ZabServer* srvr, ZabPid pid);
/* Starts the application cursor over the group's applications; each row with the view that applies
 * to ugid in id_info, and with getExtraInfo the alias and the three texts. */
ZabCS ZabDB_ApplQuery(ZabServer* srvr, ZabAgid agid, ZabId ugid, int getExtraInfo, ZabAppl* appl);
ZabCS ZabDB_ApplQueryNext(ZabServer* srvr, ZabAgid agid, ZabId ugid, int getExtraInfo, ZabAppl* appl);
/* Stores id's private view of the application (5, before anything is written, when id has one). */
ZabCS ZabDB_ApplIdAdd(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo);
ZabCS ZabDB_ApplIdUpdate(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo);
/* Deletes id's private view with its file and section, or every private view (id 0). */
ZabCS ZabDB_ApplIdDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id);
/* The view that applies to id: its private view, else the application's own view with id 0. */
ZabCS ZabDB_ApplIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl* idInfo);
ZabCS ZabDB_ApplIdQuery(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabIdAppl* idInfo);
ZabCS ZabDB_ApplIdQueryNext(ZabServer* srvr, ZabIdAppl* idInfo);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELDBCAT_H */
