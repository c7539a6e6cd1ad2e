/* Maintenance of an archive's storage over time: application-group maintenance (expiry of loads,
 * segment tables or index rows, then the segment-table steps: statistics, re-import expiry and
 * export to the migration group), the import of an exported segment table, cache maintenance
 * (expire, migrate, validate, statistics) and the fetch of a server file.
 *
 * Every request takes the server handle first and returns a ZabCS code. A remote server gets the
 * request with its arguments; a local one runs it here over the local database and stores. Dates
 * are 'D' day numbers; every period is a whole number of days. */
#ifndef KELCSMAINT_H
#define KELCSMAINT_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Steps of application-group maintenance. */
#define ZABAG_MAINT_EXPIRE 0x1u   /* expire the group's data by its exp_type */
#define ZABAG_MAINT_STATS 0x2u    /* refresh the statistics of changed tables */
#define ZABAG_MAINT_REIMPORT 0x4u /* drop re-imported tables whose period is over */
#define ZABAG_MAINT_EXPORT 0x8u   /* export closed tables whose migration period is over */

/* Steps of cache maintenance. */
#define ZABSM_MAINT_EXPIRE 0x1u
#define ZABSM_MAINT_MIGRATE 0x2u
#define ZABSM_MAINT_VALIDATE 0x4u
#define ZABSM_MAINT_STATS 0x8u

/* The migration group of exported segment tables and its application. */
#define ZABCS_MIGR_GROUP "System Migration"
#define ZABCS_MIGR_APPL "System Migration DB Table"
/* Bytes of one chunk of an exported table's data file. */
#define ZABCS_MIGR_CHUNK 1000000u

/* Runs the steps of mask on appl_grp as of date. Locally the caller needs administrator bits
 * 0x0014 or a row on the group with 0x0006 (13). Expiry: 'L' whole loads, 'S' whole segment tables,
 * 'A' index rows older than the group's period (6 without an expiration field; 10 when some tables
 * were not in the database: the others are expired, the table steps skipped); another exp_type 6.
 * The table steps run only after a successful (or skipped) expiry. */
ZabCS ZabCS_ApplGroupMaint(ZabServer* srvr, ZabApplGroup* appl_grp, ZabApplGroupMaintMask mask,
                           ZabDateType date);
/* Brings the exported table table_name (its first 18 characters) of appl_grp back into the
 * database from the migration group. Rights as for maintenance. 11 no such table, 8 more than one,
 * 5 its rows are in the database already, 6 when the migration group holds no chunk of it. */
ZabCS ZabCS_SegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name);

/* Cache maintenance of the groups of ag_list (with all_appl_grps set, validation reports cached
 * groups that are not in the list): the steps of mask as of date; min_percent, max_percent and
 * max_threshold are the cache store's own measures. Locally only for administrators (0x0014, else
 * 13). ZabCS_SMMaint first routes the request to the object server obj_srvr. */
ZabCS ZabCSP_SMMaint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, ZabSMMaintMask mask,
                     ZabDateType date, int min_percent, int max_percent, int max_threshold);
ZabCS ZabCS_SMMaint(ZabServer* srvr, ZabServer* obj_srvr, ZabApplGroupList* ag_list, int all_appl_grps,
                    ZabSMMaintMask mask, ZabDateType date, int min_percent, int max_percent,
                    int max_threshold);

/* ---- The local work, inside the caller's request ---- */

/* The local work of ZabCSP_SMMaint (no rights test of its own). */
ZabCS ZabCSSM_Maint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, ZabSMMaintMask mask,
                    ZabDateType date, int min_percent, int max_percent, int max_threshold);
/* The segment-table steps 0x2, 0x4 and 0x8 of mask over every table of appl_grp; inside the
 * caller's database step. The first failing table ends the walk with its code. */
ZabCS ZabCSP_ApplGroupDBMaint(ZabServer* srvr, ZabApplGroup* appl_grp, ZabApplGroupMaintMask mask,
                              ZabDateType date);
/* Loads the data file seg_file of table table_name of appl_grp into the migration group: writes
 * the index file seg_file + ".ind" (chunks of ZABCS_MIGR_CHUNK bytes) and runs the installation's
 * load tool over it. 6 (with its message) when the file cannot be read, the index file not be
 * written, the tool not be started or it fails. The index file is always removed. */
ZabCS ZabCSIMPEXP_SegmentExport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name,
                                const char* seg_file);
/* Writes the chunks of table table_name of appl_grp, in sequence, from the migration group into
 * the new file seg_file (made 0600; it must not exist). 6 without chunks or when a chunk cannot be
 * read or written, 9 no memory; a failure removes the file. */
ZabCS ZabCSIMPEXP_SegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name,
                                const char* seg_file);
/* Streams the server file file to func unchanged, then the end (no data). Only a plain file inside
 * one of the print directories (KEL_PRINT_PATH, kelpriv.h) reached without a symbolic link on the
 * way: 13 for one outside them, 6 for a name with ".." components, a link, a missing file or one
 * that is not a plain file; 9 when it does not fit in memory. */
ZabCS ZabCSSM_FileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc func);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSMAINT_H */
