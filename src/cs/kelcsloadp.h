/* Private steps shared by the document store, the load and unload and the row requests. */
#ifndef KELCSLOADP_H
#define KELCSLOADP_H

#include "kelcs.h"
#include "kelcsrec.h"

/* Document rights bits of the session user on a group. */
#define ZABCSP_DOC_ADD 0x2u
#define ZABCSP_DOC_DELETE 0x4u
#define ZABCSP_DOC_UPDATE 0x8u

/* The session user's document rights on group agid from the server's own catalog, in a database
 * step of its own: 0 when the row has right, else 13 (or the lookup's failure). */
ZabCS ZabCSP_LoadDocRight(ZabServer* srvr, ZabAgid agid, ZabDataPerms right);

/* The value of a numeric field read by its type ('N' 16-bit, 'I' 32-bit, 'B' 64-bit, 'D' the
 * double cut to a whole number); 0 for other types. */
int64_t ZabCSP_FieldNumber(ZabFieldType type, const ZabField& value);

/* The index of the first field of the group whose mask has all of the bits of all (and, when any
 * is nonzero, one of its bits); -1 when there is none. */
int ZabCSP_SegDateField(const ZabApplGroup* appl_grp, ZabFldMask all, ZabFldMask any);

#endif /* KELCSLOADP_H */
