/* Private steps of folder and application-group reading, shared with the other request steps that
 * decide rights on folders and groups (message logging, administration, notes, named queries). Each
 * runs inside a local database step. */
#ifndef KELCSFOLP_H
#define KELCSFOLP_H

#include "kelcs.h"
#include "kelcsrec.h"

/* Administrator bits that see every folder and group. */
#define ZABCSP_ADMIN_FOLDERS 0x0014

/* An id list of the form "IN (" numbers separated by commas ")" (blanks allowed around the numbers);
 * null is no list and counts as valid. */
bool ZabCSP_IdListValid(const char* ids);
/* id is one of the numbers of the id list ids. */
bool ZabCSP_IdListHas(const char* ids, ZabId id);

/* The rights test of a request that names an id list: 6 for a malformed list, 13 when a caller
 * without 0x0014 names another list than its own, else 0. */
ZabCS ZabCSP_IdsRights(const ZabServer* srvr, const char* ids);

/* The row of folder fid that applies to uid_ws, judged as the caller may see it: for an
 * administrator (0x0014) the database's code, 13 through a permission-checking client
 * (clnt_flags 0x1) when an explicit row grants nothing; for the caller's own ids 13 when no row or
 * one without 0x0007 applies; another id list needs an administrator (13). With query 0 an
 * administrator's public row is raised to every right. 6 for a malformed uid_ws. */
ZabCS ZabCSP_FolderPermsCheck(ZabServer* srvr, ZabFid fid, int query, const char* uid_ws, ZabIdFolder* row);
/* The same for application group agid; row->q_restrict is a new text or null (null whenever the
 * result is not 0). */
ZabCS ZabCSP_ApplGroupPermsCheck(ZabServer* srvr, ZabAgid agid, int query, const char* uid_ws,
                                 ZabIdApplGroup* row);
/* The next folder ids may open (start nonzero: the first); 11 at the end. */
ZabCS ZabCSP_FolderQuery(ZabServer* srvr, int start, const char* ids, const char* app_grp, const char* fold,
                         ZabFolderQueryType query_type, long* remaining_folders, ZabFolder* folder);
/* The next group ids may use (start nonzero: the first), completed as get_ag_info and get_ag_app
 * ask; 11 at the end. */
ZabCS ZabCSP_ApplGroupQuery(ZabServer* srvr, ZabId uid, const char* ids, const char* app_grp, ZabFid fid,
                            int start, int get_ag_info, int get_ag_app, int get_ag_app_xtra, int query,
                            ZabApplGroup* appl_grp);
/* Fills the definition of group agid (get_ag) and its applications (get_app) into appl_grp. */
ZabCS ZabCSP_ApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, ZabId uid, int get_ag, int get_app,
                              int get_app_xtra, ZabApplGroup* appl_grp);
/* The applications of group agid with uid's views into a new array (null when none). */
ZabCS ZabCSP_ApplQuery(ZabServer* srvr, ZabAgid agid, ZabId uid, int xtra_info, ZabIndex* appl_num,
                       ZabAppl** appls);
/* Trims appl_grp to the applications folder fid names for it and restricts its searches to them. */
ZabCS ZabCSP_FolderApplRemove(ZabServer* srvr, ZabFid fid, ZabApplGroup* appl_grp);

#endif /* KELCSFOLP_H */
