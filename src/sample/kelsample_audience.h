/* Users added on request to a built sample archive, for the tests of what one user may see of
 * another's notes and documents:
 *   KELSAMPLE_MEMBER_USERID, a second member of group EAST (it sees EAST's group notes);
 *   KELSAMPLE_OUTSIDER_USERID, the only member of group KELSAMPLE_GROUP_AUDIT, which sees the rows
 *   of region 'E' of both customer groups: of the line statements it may view documents and their
 *   notes but neither print nor add notes; of the PDF invoices it may view and print documents but
 *   has no right to their notes.
 * Both users have set their own passwords. */
#ifndef KELSAMPLE_AUDIENCE_H
#define KELSAMPLE_AUDIENCE_H

#include "kelsample.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KELSAMPLE_MEMBER_USERID "DAVE"
#define KELSAMPLE_MEMBER_PASSWD "DAVE1PWD"
#define KELSAMPLE_OUTSIDER_USERID "ERIN"
#define KELSAMPLE_OUTSIDER_PASSWD "ERIN1PWD"
#define KELSAMPLE_GROUP_AUDIT "AUDIT"

/* Adds the two users and the group to the sample of info; a sample that has them is left as it is.
 * 0, else the failing request's code. */
int KelSample_AddAudience(const KelSampleInfo* info, ZabIconvStartupHandle iconv);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
