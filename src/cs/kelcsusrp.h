/* Private steps of the user, group and owner-row requests that other requests use too: the caller's
 * owner bits on an id, the id-list membership test, which groups and permission rows a caller may
 * see, and the removal of an id from every permission table. Each runs inside a local database
 * step. */
#ifndef KELCSUSRP_H
#define KELCSUSRP_H

#include "kelcsp.h"
#include "kelcsrec.h"

/* Administrator bits of the user and group requests. */
#define ZABCSP_ADM_SYSTEM 0x0004u
#define ZABCSP_ADM_USERS 0x000Cu  /* system or user administrator */
#define ZABCSP_ADM_GROUPS 0x0024u /* system or group administrator */
#define ZABCSP_ADM_OBJECTS 0x0014u

/* The first group id; ids up to it less one are users, 0 is the public id. */
#define ZABCSP_FIRST_GID 80001

/* The caller's owner bits on uid: the OR of the perms of every owner row of uid whose owner is in
 * the caller's id list. 0 (also when there is none); another lookup code. */
ZabCS ZabCSP_GetUserGroupId(ZabServer* srvr, ZabId uid, ZabUsrGrpIdPerms* id_perms);
/* 0 when id is one of the ids of the caller's id list, else 13. */
ZabCS ZabCSP_CheckSecIdToId(ZabServer* srvr, ZabId id);
/* The ids of the groups the caller belongs to, a heap array for *array (free()); none needed (count
 * 0, array null) for a group administrator. 0; 9; a failed walk's code. */
ZabCS ZabCSP_AccessGroupInit(ZabServer* srvr, int* count, ZabId** array);
/* 1 when the caller may see group (an administrator of groups, its owner, or a member of it or of
 * its owning group), else 0. */
int ZabCSP_AccessGroup(ZabServer* srvr, const ZabGroup* group, int count, const ZabId* array);
/* Whether the caller may see a permission row of id into *acc. 0 or a lookup's code. */
ZabCS ZabCSP_IdAccess(ZabServer* srvr, ZabId id, int count, const ZabId* array, int* acc);
/* Removes id from every permission table (folders, folder fields, application groups, applications,
 * named queries, notes, printer-option sets, printer use); finding nothing is no failure. */
ZabCS ZabCSP_IdDelete(ZabServer* srvr, ZabId id);
/* Removes the owner rows of id (owned, owner 0 for all) or those with owner owner_id (id 0). 0 also
 * when there were none. */
ZabCS ZabCSP_OwnerRowsDelete(ZabServer* srvr, ZabId id, ZabId owner_id);

#endif /* KELCSUSRP_H */
