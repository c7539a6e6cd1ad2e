/* Archive and document records shared by the transport, the request layer, the client services
 * and the local database: users, groups, printers, storage, folders with their fields, application
 * groups with their fields and applications, documents with their handles, lists and arrays of
 * documents, resource handles, segments, search conditions, notes, named queries, loads and
 * message fields, with the scalar and id types they are built on.
 *
 * Plain C records. Fixed character arrays are part of their record; members typed char* (owned
 * texts), arrays and optional sub-records are separate heap blocks (malloc) that the record owns and
 * that its XDR procedure releases in free mode (kelxdrcs.h). The wire order of each record is that of
 * its procedure, which may differ from the declared order below. The server handle, its security
 * and system records and the ZabCS codes live in kelcs.h. */
#ifndef KELCSREC_H
#define KELCSREC_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "keldate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Scalar and id types ======== */

/* Ids carried as one unit (ZabIdLong and ZabId are in kelcs.h). */
typedef ZabIdLong ZabAgid; /* application group */
typedef ZabIdLong ZabAid;  /* application */
typedef ZabIdLong ZabFid;  /* folder */
typedef ZabIdLong ZabRid;  /* resource */
typedef ZabIdLong ZabSid;  /* storage set */
typedef ZabIdLong ZabPid;  /* printer */
typedef ZabIdLong ZabCDid;

/* Ids carried as a short. */
typedef int16_t ZabIdShort;
typedef ZabIdShort ZabNid; /* storage node */

typedef uint16_t ZabIndex; /* count or index of fields, groups, nodes */

/* One-byte letter and bit codes (each travels as the byte and three zero bytes). */
typedef uint8_t ZabByte;
typedef ZabByte ZabFieldType;        /* ZAB_FIELD_TYPE_ letter */
typedef ZabByte ZabFieldTypeQual;    /* qualifier of a field type: date letters 'C' 'D' 'T' 'Z', ... */
typedef ZabByte ZabFieldDateDefault; /* interval unit letter of a date default */
typedef ZabByte ZabFieldStringType;  /* 'F' fixed, 'V' variable */
typedef ZabByte ZabFieldStringCase;  /* 'L' lower, 'U' upper, 'M' as given */
typedef ZabByte ZabFieldStringWild;  /* 'A', 'B' or 'N' */
typedef ZabByte ZabSortType;         /* 'A' ascending, 'D' descending */
typedef ZabByte ZabSearchType;
typedef ZabByte ZabPrinterType;  /* 'P', 'I' or 'F' */
typedef ZabByte ZabCompressType; /* compression letter of stored data */
typedef ZabByte ZabDocType;
typedef ZabByte ZabIndexType;
typedef ZabByte ZabStorageLoadType;
typedef ZabByte ZabApplGroupDBSeg;
typedef ZabByte ZabAnnType;
typedef ZabByte ZabExpireType;
typedef ZabByte ZabSMMask;
typedef ZabByte ZabDocLocation;
typedef ZabByte ZabAnnColor;
typedef ZabByte ZabFolderQueryType;

/* 16-bit bit sets and codes (one unit each on the wire). ZabUsrAdmin is in kelcs.h. */
typedef uint16_t ZabFolderIdPerms;
typedef uint16_t ZabApplGroupIdPerms;
typedef uint16_t ZabDataPerms;
typedef uint16_t ZabApplGroupType;
typedef uint16_t ZabFieldMapType;
typedef uint16_t ZabFldMask;
typedef uint16_t ZabFldIdMask;
typedef uint16_t ZabOps;

/* 32-bit bit sets (the connection flag words, ZabClientFlags, ZabServerSupport, ZabMsgLogMask and
 * ZabSystemMask are in kelcs.h). */
typedef uint32_t ZabUsrGrpIdPerms;
typedef uint32_t ZabNodeStatus;
typedef uint32_t ZabApplGroupLog;
typedef uint32_t ZabAnnMask;
typedef uint32_t ZabSegMask;
typedef uint32_t ZabApplGroupMaintMask;
typedef uint32_t ZabSMMaintMask;

/* Result of a password check. */
typedef enum ZabPasswdRC {
    ZAB_PASSWD_OKAY = 0,
    ZAB_PASSWD_MIN_LEN = 1, /* shorter than the system's minimum */
    ZAB_PASSWD_USEREXIT = 2 /* refused by the user exit */
} ZabPasswdRC;

/* Field type letters. */
#define ZAB_FIELD_TYPE_BIGINT 'B'   /* signed 64-bit integer */
#define ZAB_FIELD_TYPE_DECIMAL 'D'  /* double */
#define ZAB_FIELD_TYPE_INTEGER 'I'  /* signed 32-bit integer */
#define ZAB_FIELD_TYPE_SMALLINT 'N' /* signed 16-bit integer */
#define ZAB_FIELD_TYPE_STRING 'S'
#define ZAB_FIELD_TYPE_TEXT 'T' /* full-text condition */

/* Longest field value and longest parameter, criteria or restriction text, in bytes. */
#define ZAB_FIELD_VALUE_MAX 255u
#define ZAB_PARM_TEXT_MAX 32701u

/* ======== Users and groups ======== */

typedef struct ZabUser {
    ZabId uid;
    char userid[21];
    char passwd[21];
    char desc[121];
    char name[61];
    char acct_info[61];
    char company[61];
    char title[61];
    char addr1[61];
    char addr2[61];
    char addr3[61];
    char addr4[61];
    char dept[61];
    char building[61];
    char room[61];
    char phone[33];
    char fax[33];
    char cover_page[61];
    ZabPid pid; /* default printer */
    ZabUsrAdmin admin;
    ZabDateType last_pw_chng;
    ZabDateType time_out;
    ZabUsrGrpIdPerms id_perms;
} ZabUser;

typedef struct ZabGroup {
    ZabId gid;
    ZabId id; /* owner */
    char name[21];
    char desc[121];
} ZabGroup;

/* Owner entry of a user or group id. */
typedef struct ZabUsrGrpId {
    ZabId id;
    ZabId owner_id;
    ZabUsrGrpIdPerms perms;
} ZabUsrGrpId;

/* ======== Printers ======== */

typedef struct ZabPrinter {
    ZabPid pid;
    char name[61];
    char desc[121];
    char queue[17];
    ZabPrinterType type;
} ZabPrinter;

/* A named set of print options. */
typedef struct ZabPrinterOptions {
    ZabId id; /* 0 public, else the owner's user id */
    char name[61];
    ZabPrinterType type;
    char* buf; /* owned option text, at most ZAB_PARM_TEXT_MAX bytes, or null */
} ZabPrinterOptions;

/* ======== Storage ======== */

typedef struct ZabStorageNode {
    ZabNid nid;
    char name[61];
    char desc[121];
    char logon[21];
    char passwd[21];
    char hostname[255];
    ZabNodeStatus status;
    ZabNid sec_nid;
    struct ZabServer* srvr; /* the node's object server; never sent, never freed by the procedure */
} ZabStorageNode;

typedef struct ZabStorageSet {
    ZabSid sid;
    char name[61];
    char desc[121];
    ZabStorageLoadType type;
    ZabIndex node_num;
    ZabStorageNode* nodes; /* owned array of node_num nodes */
} ZabStorageSet;

/* ======== Field values and field descriptions ======== */

/* One field value; the member in use follows the field's type letter ('S' and 'T': str, an owned
 * text or null). */
typedef union ZabField {
    int16_t n;
    int32_t i;
    int64_t b;
    double d;
    char* str;
} ZabField;

/* Default and formats of a date-qualified numeric field. */
typedef struct ZabFieldDateInfo {
    char def_fmt[61];
    char dspl_fmt[61];
    ZabFieldDateDefault def;
    int32_t def_i;
} ZabFieldDateInfo;

typedef union ZabFieldDateQualInfo {
    ZabFieldDateInfo date;
    ZabFieldDateInfo datetime;
    ZabFieldDateInfo time;
} ZabFieldDateQualInfo;

typedef struct ZabFieldTypeInfoInt {
    int32_t min;
    int32_t max;
    ZabFieldDateQualInfo qual;
} ZabFieldTypeInfoInt;

typedef struct ZabFieldTypeInfoBig {
    int64_t min;
    int64_t max;
    ZabFieldDateQualInfo qual;
} ZabFieldTypeInfoBig;

typedef struct ZabFieldTypeInfoDec {
    double min;
    double max;
    uint16_t right;
} ZabFieldTypeInfoDec;

typedef struct ZabFieldTypeInfoStr {
    ZabFieldStringWild wild;
} ZabFieldTypeInfoStr;

/* Limits and formats of a folder field, by the field's type ('N' n, 'I' i, 'B' b, 'D' d, 'S' str). */
typedef union ZabFieldTypeInfo {
    ZabFieldTypeInfoInt i;
    ZabFieldTypeInfoInt n;
    ZabFieldTypeInfoBig b;
    ZabFieldTypeInfoDec d;
    ZabFieldTypeInfoStr str;
} ZabFieldTypeInfo;

/* Per-user settings of a folder field. */
typedef struct ZabFieldIdInfo {
    ZabFieldTypeInfo info;
    ZabIndex query_order;
    ZabIndex dspl_order;
    ZabIndex sort_order;
    ZabSortType sort_type;
    ZabFldIdMask mask; /* 0x2: the field has default values */
    ZabOps ops;
    ZabOps def_op;
    ZabField def_value[2]; /* by the field's type; string values are owned texts or null */
} ZabFieldIdInfo;

/* A folder field. */
typedef struct ZabFieldInfo {
    char name[61];
    char desc[121];
    ZabFieldType type;
    ZabFieldTypeQual qual;
    ZabFieldMapType map_type;
    ZabFieldIdInfo id_info;
} ZabFieldInfo;

/* Fixed information of an application group field: for a string field its kind, length and case. */
typedef union ZabFieldTypeFixedInfo {
    struct {
        ZabFieldStringType type;
        uint16_t len; /* declared length in bytes */
        ZabFieldStringCase s_case;
    } str;
} ZabFieldTypeFixedInfo;

/* An application group field. */
typedef struct ZabFieldFixedInfo {
    char db_name[19];
    ZabFieldType type;
    ZabFieldTypeQual qual;
    ZabFieldTypeFixedInfo info;
    ZabFldMask mask; /* 0x4 segment date field, 0x8 the field names the application */
    ZabIndex alias_num;
    ZabField* internal; /* owned array of alias_num values; each str an owned text */
    ZabField* external; /* owned array of alias_num values; each str an owned text */
    char q_leading[9];
    char q_strip[9];
    char q_trailing[9];
} ZabFieldFixedInfo;

/* ======== Applications and application groups ======== */

typedef struct ZabIdAppl {
    ZabId id;
    char* view; /* owned logical-view parameter text, or null */
} ZabIdAppl;

typedef struct ZabAppl {
    ZabAid aid;
    char name[61];
    char desc[121];
    ZabField alias; /* always a string value (str owned) */
    ZabDocType doc_type;
    ZabCompressType doc_comp_type;
    ZabCompressType res_comp_type;
    ZabIndexType idx_type;
    uint32_t comp_obj_size;
    ZabPid pid;
    char* fixed_view; /* owned parameter texts, or null */
    char* indexer;
    char* preprocessor;
    ZabIdAppl id_info;
} ZabAppl;

typedef struct ZabIdApplGroup {
    ZabId id;
    ZabApplGroupIdPerms id_perms;
    ZabDataPerms doc_perms;
    ZabDataPerms annot_perms;
    char* q_restrict; /* owned SQL text added to every query, or null */
} ZabIdApplGroup;

typedef struct ZabApplGroup {
    ZabAgid agid;
    char name[61];
    char desc[121];
    char agid_name[9];
    ZabApplGroupType type;
    ZabApplGroupDBSeg db_seg;
    uint32_t seg_rows;
    ZabAnnType ann_type;
    ZabSid sid;
    ZabExpireType exp_type;
    uint32_t exp_date;
    int32_t mgrt_date;
    int32_t reimport_exp_date;
    int32_t sm_cache_exp_doc;
    int32_t sm_cache_mgrt;
    ZabApplGroupLog log;
    uint32_t obj_size;
    int32_t partial;
    ZabIndex flds_num;
    ZabFieldFixedInfo* flds; /* owned array of flds_num fields */
    ZabIndex appl_num;
    ZabAppl* appls; /* owned array of appl_num applications */
    ZabIdApplGroup id_info;
} ZabApplGroup;

/* A singly linked list of application groups; the first node is the caller's, the rest and every
 * group are owned. */
typedef struct ZabApplGroupList {
    ZabApplGroup* appl_grp;
    struct ZabApplGroupList* next;
} ZabApplGroupList;

/* ======== Folders ======== */

typedef struct ZabIdFolder {
    ZabId id;
    ZabFolderIdPerms id_perms; /* 0x20 public, 0x40 private, 0x80 retrieve named queries */
    int32_t hits;              /* maximum hits, below 0 none */
} ZabIdFolder;

/* How a folder field maps to one application group's field. */
typedef struct ZabFolAgFld {
    ZabIndex ag_fld;  /* index of the group field, 0xFFFF for none */
    ZabIndex ag_fld2; /* second index */
} ZabFolAgFld;

typedef struct ZabFolder {
    ZabFid fid;
    char name[61];
    char desc[121];
    ZabSearchType search_type;
    ZabIndex flds_num;
    ZabFieldInfo* flds; /* owned array of flds_num fields */
    ZabIndex appl_grp_num;
    ZabApplGroup* appl_grps; /* owned array of appl_grp_num groups */
    ZabFolAgFld** appl_flds; /* owned array of appl_grp_num owned tables of flds_num entries, or
                                null when there are no groups */
    ZabIdFolder id_info;
} ZabFolder;

/* ======== Documents ======== */

/* How a document's members were allocated. */
typedef int32_t ZabDocAllocType;
#define ZAB_DOC_ALLOC_TYPE_PIECES 0 /* one by one, by the decoder */
#define ZAB_DOC_ALLOC_TYPE_CREATE 1 /* one block made by the create method (kelcsdoc.h) */
#define ZAB_DOC_ALLOC_TYPE_PACKED 2 /* one block made by the duplicate or minimize method */

/* Where a document's object is stored. */
typedef struct ZabDocHandle {
    char name[12]; /* object name */
    uint32_t off;
    uint32_t len;
    uint32_t comp_off;
    uint32_t comp_len;
    ZabAnnType annot;
    ZabCompressType comp_type;
    ZabRid rid;
    ZabNid pri_nid;
    ZabNid sec_nid;
    char* extra_info; /* owned text, or null; also in a one-block document its own heap block */
} ZabDocHandle;

/* One document: an index row of an application group, whose field list gives the values' types. */
typedef struct ZabDoc {
    ZabDocAllocType alloc_type;
    ZabDocLocation location;
    char table_name[19]; /* the segment table */
    ZabField* flds;      /* one value per field of the group, or null */
    ZabDocHandle* handle;
    /* Kept by the one-block methods (kelcsdoc.h) for the block's own checks; 0 otherwise. */
    uint32_t blk_extra; /* the caller's extra bytes, rounded up to 8 */
    ZabAgid blk_agid;   /* the group the block was made for */
    ZabIndex blk_flds;  /* its field count */
    size_t blk_size;    /* the block's size in bytes */
} ZabDoc;

typedef struct ZabDocList {
    ZabDoc doc;
    struct ZabDocList* next; /* owned */
} ZabDocList;

/* Documents in chunks: document i is element i % docs_per of chunk i / docs_per. */
typedef struct ZabDocArray {
    uint32_t docs_num;
    ZabIndex docs_per;
    ZabDoc** docs; /* owned table of ceil(docs_num / docs_per) owned chunks */
} ZabDocArray;

/* A stored resource group. */
typedef struct ZabResHandle {
    ZabRid rid;
    ZabAgid agid;
    ZabNid pri_nid;
    ZabNid sec_nid;
    ZabCompressType comp_type;
} ZabResHandle;

/* One segment table of an application group. */
typedef struct ZabSegment {
    ZabAgid agid;
    char table_name[19];
    ZabDateType start_date;
    ZabDateType stop_date;
    ZabDateType post_date;
    ZabDateType closed_date;
    ZabDateType reimported_date;
    ZabDateType last_update;
    ZabDateType last_backup;
    ZabDateType last_stats;
    ZabSegMask mask;
    uint32_t ins_rows;
    uint32_t upd_rows;
    uint32_t del_rows;
    uint32_t mod_rows;
    uint32_t max_rows;
} ZabSegment;

/* The segment selection of a search. */
typedef struct ZabDBSeg {
    char table_name[19];
    ZabFieldType type;
    ZabOps op;
    ZabField val[2]; /* by type */
} ZabDBSeg;

/* A node of a list of full-text conditions; next and str are owned. */
typedef struct ZabTextSearch {
    ZabIndex appl_grp_fld;
    char* str;
    struct ZabTextSearch* next;
} ZabTextSearch;

/* The note condition of a search. */
typedef struct ZabAnnSearch {
    int32_t search_color; /* flag */
    ZabAnnColor color;
    char* text; /* owned, or null */
} ZabAnnSearch;

/* One note. */
typedef struct ZabAnn {
    ZabId id;
    char userid[21];
    ZabAnnMask type;
    ZabDateType time_stamp;
    uint32_t page;
    int32_t x_off;
    int32_t y_off;
    uint8_t reserved[32];
    char* text_buf;          /* owned note text, at most ZAB_PARM_TEXT_MAX bytes, or null */
    uint32_t image_buf_size; /* bytes at image_buf */
    char* image_buf;         /* owned image, or null */
} ZabAnn;

typedef struct ZabNamedQuery {
    ZabId id;
    ZabFid fid;
    char name[61];
    char* buf; /* owned criteria text, at most ZAB_PARM_TEXT_MAX bytes, or null */
} ZabNamedQuery;

/* One load of an application group. */
typedef struct ZabLoad {
    ZabAgid agid;
    ZabNid pri_nid;
    ZabNid sec_nid;
    char name[12];
    ZabDateType start;
    ZabDateType stop;
    ZabDateType exp_date;
} ZabLoad;

/* One argument of a server message: an 'S' value in str (owned), any other as text in not_str. */
typedef struct ZabMsgField {
    ZabFieldType type;
    char* str;
    char not_str[33];
} ZabMsgField;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSREC_H */
