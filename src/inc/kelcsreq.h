/* Request functions of the server request layer, grouped by area. Every one takes the server handle
 * first and returns a ZabCS code; query requests hand each row to the caller's function under the
 * row contract of kelcs.h (ZABCS_ROW_KEPT keeps it), GetInfo requests hand out one record the caller
 * owns (released with its ZabCS_*Free function; null on failure). */
#ifndef KELCSREQ_H
#define KELCSREQ_H

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Folder and application-group reading ========
 * ids is an id list "IN (uid,gid,...)": the caller's own (sec_id->ids) or, for an administrator
 * (0x0014), any other; a list of another form is refused (6) before the database sees it. */

/* One row per folder that ids may open (folder data and the row that applied, no fields or groups).
 * remaining_folders (may be null) is set to 0 first and counts, with query_type 1, the folders
 * whose row has 0x0100 and, with query_type 2, those whose row lacks it. */
ZabCS ZabCS_FolderQuery(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                        ZabFolderQueryType query_type, long* remaining_folders, ZabFolderQueryFunc func);
/* The full folder fid (fields, groups trimmed to the folder's applications, field maps) into a new
 * record for *folder (ZabCS_FolderFree). */
ZabCS ZabCS_FolderGetInfo(ZabServer* srvr, ZabFid fid, const char* ids, ZabFolder** folder);
/* One row per application group that ids may use (groups of folder fid, or the one app_grp names,
 * or all), each with its applications; get_all adds the definition and the applications' texts. */
ZabCS ZabCS_ApplGroupQuery(ZabServer* srvr, int get_all, const char* ids, const char* app_grp, ZabFid fid,
                           ZabApplGroupQueryFunc func);
/* The full group agid with fields and applications into a new record (ZabCS_ApplGroupFree). */
ZabCS ZabCS_ApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, const char* ids, ZabApplGroup** appl_grp);

/* ======== Notes, named queries and segment rows ========
 * Locally the note rights are the session user's on the group as the catalog holds them (the
 * group's id_info passed in is not consulted); a note is added under the session's user. */

/* Stores ann on doc of appl_grp (its time stamp becomes now); 13 without the add right. */
ZabCS ZabCS_AnnAdd(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann);
/* Changes a note; a local server does not change notes (6). */
ZabCS ZabCS_AnnUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann);
/* Deletes the note equal to ann; 13 without the delete right or when the caller may not see it. */
ZabCS ZabCS_AnnDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, ZabAnn* ann);
/* One row per note of the document the caller may see; with func null only doc_hndl->annot is set
 * ('Y' notes, 'N' none). */
ZabCS ZabCS_AnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* doc_hndl, ZabAnnQueryFunc func);
/* Saves, replaces or deletes a named query of a folder; locally a public one (id 0) needs the
 * folder right 0x20, a private one 0x40 and an owner among the caller's ids. */
ZabCS ZabCS_NamedQueryAdd(ZabServer* srvr, ZabNamedQuery* named_q);
ZabCS ZabCS_NamedQueryUpdate(ZabServer* srvr, ZabNamedQuery* named_q);
ZabCS ZabCS_NamedQueryDelete(ZabServer* srvr, ZabId uid, ZabFid fid, const char* name);
/* One row per named query of folder fid the caller may see. */
ZabCS ZabCS_NamedQueryQuery(ZabServer* srvr, ZabFid fid, ZabNamedQueryQueryFunc func);
/* One row per segment table matching sql; locally the condition is "AGID = <number>" (6 otherwise). */
ZabCS ZabCS_SegmentQuery(ZabServer* srvr, const char* sql, ZabSegmentQueryFunc func);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSREQ_H */
