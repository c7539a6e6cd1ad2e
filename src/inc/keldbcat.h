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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELDBCAT_H */
