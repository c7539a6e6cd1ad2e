/* The XDR procedures of the archive records (kelcsrec.h) and of the server request prefix: the
 * single definition of each record's wire form, shared by both ends of the connection.
 *
 * Every procedure takes (stream, record), returns 1 on success and 0 at the first field that fails,
 * and serves the stream's three modes: encoding writes the fields in wire order, decoding reads them
 * into the record (allocating with malloc what the record owns), free mode releases exactly what the
 * record owns and nulls those pointers; fixed arrays and the record itself stay the caller's. A
 * record that failed to decode half-way is released by running the same procedure in free mode.
 * Fields that depend on the peer's protocol level (stream resv3) are read and written only at that
 * level, but released at every level. Document records take the types of their values from the
 * application group in the stream's resv2 and fail without one.
 *
 * Bounds: owned parameter, criteria and restriction texts at most ZAB_PARM_TEXT_MAX bytes, field
 * values at most ZAB_FIELD_VALUE_MAX; arrays at most 65535 elements. */
#ifndef KELXDRCS_H
#define KELXDRCS_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "kelxdr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Scalar types: each forwards to its primitive ======== */

/* Dates: two units from level 2210; below it one unit, clamped to the signed 32-bit range when
 * encoding and sign-extended when decoding. */
int ZabXDR_ZabDateType(ZabXDR* xdrs, ZabDateType* date);

/* One unit. */
int ZabXDR_ZabIdLong(ZabXDR* xdrs, ZabIdLong* v);
int ZabXDR_ZabId(ZabXDR* xdrs, ZabId* v);
int ZabXDR_ZabAgid(ZabXDR* xdrs, ZabAgid* v);
int ZabXDR_ZabAid(ZabXDR* xdrs, ZabAid* v);
int ZabXDR_ZabFid(ZabXDR* xdrs, ZabFid* v);
int ZabXDR_ZabRid(ZabXDR* xdrs, ZabRid* v);
int ZabXDR_ZabSid(ZabXDR* xdrs, ZabSid* v);
int ZabXDR_ZabPid(ZabXDR* xdrs, ZabPid* v);
int ZabXDR_ZabCDid(ZabXDR* xdrs, ZabCDid* v);
int ZabXDR_ZabMsgLogId(ZabXDR* xdrs, ZabMsgLogId* v);
int ZabXDR_ZabConnectFlags1(ZabXDR* xdrs, ZabConnectFlags1* v);
int ZabXDR_ZabConnectFlags2(ZabXDR* xdrs, ZabConnectFlags2* v);
int ZabXDR_ZabClientFlags(ZabXDR* xdrs, ZabClientFlags* v);
int ZabXDR_ZabMsgLogMask(ZabXDR* xdrs, ZabMsgLogMask* v);
int ZabXDR_ZabSystemMask(ZabXDR* xdrs, ZabSystemMask* v);
int ZabXDR_ZabUsrGrpIdPerms(ZabXDR* xdrs, ZabUsrGrpIdPerms* v);
int ZabXDR_ZabNodeStatus(ZabXDR* xdrs, ZabNodeStatus* v);
int ZabXDR_ZabApplGroupLog(ZabXDR* xdrs, ZabApplGroupLog* v);
int ZabXDR_ZabAnnMask(ZabXDR* xdrs, ZabAnnMask* v);
int ZabXDR_ZabSegMask(ZabXDR* xdrs, ZabSegMask* v);
int ZabXDR_ZabApplGroupMaintMask(ZabXDR* xdrs, ZabApplGroupMaintMask* v);
int ZabXDR_ZabSMMaintMask(ZabXDR* xdrs, ZabSMMaintMask* v);
int ZabXDR_ZabOS(ZabXDR* xdrs, ZabOS* v);
int ZabXDR_ZabCS(ZabXDR* xdrs, ZabCS* v);
int ZabXDR_ZabPasswdRC(ZabXDR* xdrs, ZabPasswdRC* v);
/* The server's feature bits: one unit from level 2208; below it nothing, and a decoded value keeps
 * what it held. */
int ZabXDR_ZabServerSupport(ZabXDR* xdrs, ZabServerSupport* v);

/* One unit holding a 16-bit value. */
int ZabXDR_ZabIdShort(ZabXDR* xdrs, ZabIdShort* v);
int ZabXDR_ZabNid(ZabXDR* xdrs, ZabNid* v);
int ZabXDR_ZabIndex(ZabXDR* xdrs, ZabIndex* v);
int ZabXDR_ZabUsrAdmin(ZabXDR* xdrs, ZabUsrAdmin* v);
int ZabXDR_ZabFolderIdPerms(ZabXDR* xdrs, ZabFolderIdPerms* v);
int ZabXDR_ZabApplGroupIdPerms(ZabXDR* xdrs, ZabApplGroupIdPerms* v);
int ZabXDR_ZabDataPerms(ZabXDR* xdrs, ZabDataPerms* v);
int ZabXDR_ZabApplGroupType(ZabXDR* xdrs, ZabApplGroupType* v);
int ZabXDR_ZabFieldMapType(ZabXDR* xdrs, ZabFieldMapType* v);
int ZabXDR_ZabFldMask(ZabXDR* xdrs, ZabFldMask* v);
int ZabXDR_ZabFldIdMask(ZabXDR* xdrs, ZabFldIdMask* v);
int ZabXDR_ZabOps(ZabXDR* xdrs, ZabOps* v);

/* The byte followed by three zero bytes. */
int ZabXDR_ZabByte(ZabXDR* xdrs, ZabByte* v);
int ZabXDR_ZabFieldType(ZabXDR* xdrs, ZabFieldType* v);
int ZabXDR_ZabFieldTypeQual(ZabXDR* xdrs, ZabFieldTypeQual* v);
int ZabXDR_ZabFieldDateDefault(ZabXDR* xdrs, ZabFieldDateDefault* v);
int ZabXDR_ZabFieldStringType(ZabXDR* xdrs, ZabFieldStringType* v);
int ZabXDR_ZabFieldStringCase(ZabXDR* xdrs, ZabFieldStringCase* v);
int ZabXDR_ZabFieldStringWild(ZabXDR* xdrs, ZabFieldStringWild* v);
int ZabXDR_ZabSortType(ZabXDR* xdrs, ZabSortType* v);
int ZabXDR_ZabSearchType(ZabXDR* xdrs, ZabSearchType* v);
int ZabXDR_ZabPrinterType(ZabXDR* xdrs, ZabPrinterType* v);
int ZabXDR_ZabCompressType(ZabXDR* xdrs, ZabCompressType* v);
int ZabXDR_ZabDocType(ZabXDR* xdrs, ZabDocType* v);
int ZabXDR_ZabIndexType(ZabXDR* xdrs, ZabIndexType* v);
int ZabXDR_ZabStorageLoadType(ZabXDR* xdrs, ZabStorageLoadType* v);
int ZabXDR_ZabApplGroupDBSeg(ZabXDR* xdrs, ZabApplGroupDBSeg* v);
int ZabXDR_ZabAnnType(ZabXDR* xdrs, ZabAnnType* v);
int ZabXDR_ZabExpireType(ZabXDR* xdrs, ZabExpireType* v);
int ZabXDR_ZabSMMask(ZabXDR* xdrs, ZabSMMask* v);
int ZabXDR_ZabDocLocation(ZabXDR* xdrs, ZabDocLocation* v);
int ZabXDR_ZabAnnColor(ZabXDR* xdrs, ZabAnnColor* v);
int ZabXDR_ZabFolderQueryType(ZabXDR* xdrs, ZabFolderQueryType* v);

/* ======== Server and session records ======== */

/* The request prefix: flags1 (ZabXDR_ZabConnectInfoPartial), clnt_flags, os_clnt, msg_info and the
 * optional security record in its old form (decoding allocates it; free mode frees it). */
int ZabXDR_ZabServer(ZabXDR* xdrs, ZabServer* srvr);
/* Only flags1 of the connection information travels. */
int ZabXDR_ZabConnectInfoPartial(ZabXDR* xdrs, ZabConnectInfo* info);
int ZabXDR_ZabOSInfo(ZabXDR* xdrs, ZabOSInfo* info);
int ZabXDR_ZabMsgInfo(ZabXDR* xdrs, ZabMsgInfo* info);
/* uid, ids, admin, last_used as a date; usr_time_out does not travel. */
int ZabXDR_ZabSecId(ZabXDR* xdrs, ZabSecId* sec_id);
/* As ZabXDR_ZabSecId but last_used always as one unit (its low 32 bits, sign-extended back). */
int ZabXDR_ZabSecIdOld(ZabXDR* xdrs, ZabSecId* sec_id);
int ZabXDR_ZabSystem(ZabXDR* xdrs, ZabSystem* system);

/* ======== Users, groups, printers, storage ======== */

/* time_out and id_perms travel from level 2210 only. */
int ZabXDR_ZabUser(ZabXDR* xdrs, ZabUser* user);
int ZabXDR_ZabGroup(ZabXDR* xdrs, ZabGroup* group);
int ZabXDR_ZabUsrGrpId(ZabXDR* xdrs, ZabUsrGrpId* id);
int ZabXDR_ZabPrinter(ZabXDR* xdrs, ZabPrinter* prt);
int ZabXDR_ZabPrinterOptions(ZabXDR* xdrs, ZabPrinterOptions* opts);
int ZabXDR_ZabStorageNode(ZabXDR* xdrs, ZabStorageNode* node);
int ZabXDR_ZabStorageSet(ZabXDR* xdrs, ZabStorageSet* sset);

/* ======== Fields, folders, application groups, applications ======== */

/* One value by its type letter: 'B' two units, 'D' the double, 'I' a unit, 'N' a short, 'S' and 'T'
 * a text of at most ZAB_FIELD_VALUE_MAX bytes; any other letter puts nothing on the wire. */
int ZabXDR_ZabField(ZabXDR* xdrs, ZabField* value, ZabFieldType type);
/* Limits of a folder field by its type and qualifier; the numeric parts run on from 'N' through 'I'
 * and 'B' to 'D' until the qualifier ends them (see the source for the byte image they carry). */
int ZabXDR_ZabFieldTypeInfo(ZabXDR* xdrs, ZabFieldTypeInfo* info, ZabFieldType type, ZabFieldTypeQual qual);
int ZabXDR_ZabFieldIdInfo(ZabXDR* xdrs, ZabFieldIdInfo* info, ZabFieldType type, ZabFieldTypeQual qual);
int ZabXDR_ZabFieldInfo(ZabXDR* xdrs, ZabFieldInfo* fld);
/* For type 'S' the string kind, length and case; nothing for other types. */
int ZabXDR_ZabFieldTypeFixedInfo(ZabXDR* xdrs, ZabFieldTypeFixedInfo* info, ZabFieldType type,
                                 ZabFieldTypeQual qual);
int ZabXDR_ZabFieldFixedInfo(ZabXDR* xdrs, ZabFieldFixedInfo* fld);
int ZabXDR_ZabIdFolder(ZabXDR* xdrs, ZabIdFolder* id_info);
int ZabXDR_ZabFolAgFld(ZabXDR* xdrs, ZabFolAgFld* map);
/* The full folder: id_info before the arrays, then the fields, the groups and one mapping table per
 * group (each with its own count unit, which must equal flds_num). */
int ZabXDR_ZabFolder(ZabXDR* xdrs, ZabFolder* folder);
/* The folder-list form: fid, name, desc, id_info. */
int ZabXDR_ZabFolderPartial(ZabXDR* xdrs, ZabFolder* folder);
int ZabXDR_ZabIdApplGroup(ZabXDR* xdrs, ZabIdApplGroup* id_info);
int ZabXDR_ZabApplGroup(ZabXDR* xdrs, ZabApplGroup* grp);
int ZabXDR_ZabIdAppl(ZabXDR* xdrs, ZabIdAppl* id_info);
int ZabXDR_ZabAppl(ZabXDR* xdrs, ZabAppl* appl);
/* Each node's optional group, then the presence of the next node; walked in a loop. The first node
 * is the caller's; free mode releases every group and every following node. */
int ZabXDR_ZabApplGroupList(ZabXDR* xdrs, ZabApplGroupList* list);

/* ======== Documents and their surroundings ======== */

/* One document by the group in resv2: location (from level 2114), table_name, the optional handle,
 * the presence of the values and one value per group field. A one-block document (alloc_type not 0)
 * is decoded in place, its strings bounded by their slots; free mode releases only its handle's
 * extra_info. */
int ZabXDR_ZabDoc(ZabXDR* xdrs, ZabDoc* doc);
/* extra_info travels from level 2114 only. */
int ZabXDR_ZabDocHandle(ZabXDR* xdrs, ZabDocHandle* hndl);
/* Each document followed by the presence of the next node; walked in a loop. The first node is the
 * caller's; free mode releases every document and every following node. */
int ZabXDR_ZabDocList(ZabXDR* xdrs, ZabDocList* list);
/* docs_num, then the documents. The encoder walks chunks of docs_per (at least 1); the decoder makes
 * chunks of 1000 as documents arrive. Decoding needs an empty array (docs null). */
int ZabXDR_ZabDocArray(ZabXDR* xdrs, ZabDocArray* array);
int ZabXDR_ZabResHandle(ZabXDR* xdrs, ZabResHandle* hndl);
int ZabXDR_ZabSegment(ZabXDR* xdrs, ZabSegment* seg);
/* Below level 2210 a 'B' condition goes out as 'I' with the low 32 bits of its values; the caller's
 * record is not changed. */
int ZabXDR_ZabDBSeg(ZabXDR* xdrs, ZabDBSeg* seg);
/* Walked in a loop; the first node is the caller's, the following ones are owned. */
int ZabXDR_ZabTextSearch(ZabXDR* xdrs, ZabTextSearch* ts);
int ZabXDR_ZabAnnSearch(ZabXDR* xdrs, ZabAnnSearch* as);
/* The image travels from level 2210 only, as a data block. */
int ZabXDR_ZabAnn(ZabXDR* xdrs, ZabAnn* ann);
int ZabXDR_ZabNamedQuery(ZabXDR* xdrs, ZabNamedQuery* nq);
int ZabXDR_ZabLoad(ZabXDR* xdrs, ZabLoad* load);
int ZabXDR_ZabMsgField(ZabXDR* xdrs, ZabMsgField* fld);

/* A data block: the length unit, then the bytes padded to 4. Decoding a length of 0 sets *buf to
 * null; otherwise the bytes go into the caller's buffer when *buf is non-null (buf_size bytes; a
 * longer block fails) or into a new malloc block stored in *buf. Free mode frees *buf and nulls it. */
int ZabXDR_DATA(ZabXDR* xdrs, char** buf, uint32_t* len, uint32_t buf_size);

/* Release a document, a document list or a document array with everything it owns and the record
 * itself (the first list node too), by the document's application group; null is accepted. 0 when
 * appl_grp is null for a non-null record (nothing is released then). */
int ZabXDR_FreeDoc(ZabApplGroup* appl_grp, ZabDoc* doc);
int ZabXDR_FreeDocList(ZabApplGroup* appl_grp, ZabDocList* doc_list);
int ZabXDR_FreeDocArray(ZabApplGroup* appl_grp, ZabDocArray* doc_array);

/* ======== One-block documents ======== */

/* Where the members of a one-block document of a group lie: the record, the caller's extra bytes
 * (rounded up to 8), the handle, the field values and the string area, each aligned for its
 * members. create_size counts the block of the create method (each 'S' field its len + 1 bytes). */
typedef struct ZabDocBlockLayout {
    size_t extra;       /* the caller's bytes, rounded up to 8 */
    size_t handle_off;  /* offset of the ZabDocHandle */
    size_t flds_off;    /* offset of the field values */
    size_t strings_off; /* offset of the string area */
    size_t create_size; /* size of a block made by the create method */
} ZabDocBlockLayout;

/* Fills *layout for appl_grp and extra; 0 when the sizes do not fit a size_t. */
int ZabXDR_DocBlockLayout(const ZabApplGroup* appl_grp, size_t extra, ZabDocBlockLayout* layout);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELXDRCS_H */
