/* The archive protocol's transport: the record layer that frames the XDR stream into records of a
 * connection (plain or zlib-compressed), the request and response messages of every request code,
 * and the client engine that carries one request of the request layer to a remote server.
 *
 * Sections: record layer (the byte source and sink of a connection's stream, used by the client
 * engine and the server side of the protocol); streamed document data; messages; the client
 * request engine.
 *
 * The protocol disguises the passwords of the login and password requests only by a ones'
 * complement of their text: it wants a trusted network or a tunnel between client and server.
 * Those fields are never traced or logged. No function throws. */
#ifndef KELXPORT_H
#define KELXPORT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kelcom.h"
#include "kelcomp.h"
#include "kelcs.h"
#include "kelcsrec.h"
#include "kelxdr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======== Record layer ========
 *
 * Plain record (big-endian): transaction id (any value but 0xFFFFFFFF), length with these 8 header
 * bytes, then the next bytes of the XDR stream. Compressed record: 0xFFFFFFFF, length with the 20
 * header bytes, transaction id, compression type letter as a 32-bit number, flags, then the next
 * bytes of the message's compressed stream. No record is longer than 8192 bytes. A message of at
 * least 17 stream bytes is compressed as one zlib stream when the connection allows it. A record
 * whose length is below its header or above 8192 breaks the connection: every later read fails. */

typedef uint32_t ZabXportXactID; /* transaction id of an exchange */
typedef uint32_t ZabXportFlags;  /* ZABXPORT_REC_FLAG_ bits of a compressed record */

#define ZABXPORT_REC_MAX 8192              /* longest record, header included */
#define ZABXPORT_REC_PLAIN_HDR 8           /* header of a plain record */
#define ZABXPORT_REC_COMP_HDR 20           /* header of a compressed record */
#define ZABXPORT_REC_COMP_MARK 0xFFFFFFFFu /* first word of a compressed record */
#define ZABXPORT_REC_COMP_MAX 8320         /* compressed record buffer: a record and some slack */
#define ZABXPORT_REC_FLAG_CONTINUE 0x1u    /* not the first record of the compressed message */
#define ZABXPORT_REC_FLAG_LAST 0x2u        /* last record of the compressed message */
#define ZABXPORT_COMPRESS_MIN 17           /* shorter messages always go out plain */
#define ZABXPORT_DATA_PIECE 32767          /* default piece of expanded document data */

/* State of the record layer for one connection, kept in the stream's resv1. The fields up to funcs
 * are the protocol's; the ones after it are this layer's own bookkeeping. */
/* Longest message, and longest compressed payload, kept for reuse by the compressing side. */
#define ZABXPORT_MEMO_PLAIN_MAX 512
#define ZABXPORT_MEMO_COMP_MAX 640

typedef struct ZabXportXDR {
    ZabXportXactID in_id;         /* transaction id of the record read last */
    int in_done;                  /* -1 record loaded; 0 its payload is fed, the stream end is being drained;
                                     1 used up: the next read fetches a new record */
    int in_size;                  /* bytes ready at in_ptr */
    int in_index;                 /* read position in the ready bytes */
    int in_is_compressed;         /* the current record's type compresses */
    int in_buf_max;               /* size of the expansion buffer */
    unsigned char* in_buf;        /* expansion buffer (only while a compressed message is read) */
    int in_comp_bytes;            /* bytes of the current record received so far; 0 when it is complete */
    int in_comp_max;              /* size of the record buffer */
    int in_comp_hsize;            /* length announced in the current record's header */
    int in_comp_size;             /* payload bytes of the current record */
    int in_comp_index;            /* offset of the payload in the record buffer (8 or 20) */
    unsigned char* in_comp_buf;   /* record buffer */
    ZabCompressType in_comp_type; /* type of the current record ('N' for plain records) */
    ZabCompressHandle in_comp_hndl;  /* expander (kept for reuse between messages) */
    unsigned char* in_ptr;           /* where ready bytes are taken from */
    ZabXportFlags in_flags;          /* flags of the current compressed record */
    ZabXportXactID out_id;           /* transaction id of the exchange in progress */
    int out_size;                    /* free bytes left in out_buf */
    int out_index;                   /* write position in out_buf (8 when empty) */
    int out_buf_max;                 /* 8192 */
    unsigned char* out_buf;          /* plain record buffer */
    int out_do_compress;             /* the message being written is being compressed */
    int out_comp_bytes;              /* bytes of the pending record already handed to the module */
    int out_comp_index;              /* end of the pending compressed record (20 when empty) */
    int out_comp_max;                /* size of the compressed record buffer */
    unsigned char* out_comp_buf;     /* compressed record buffer (only while a message compresses) */
    ZabCompressType out_comp_type;   /* 'O' */
    ZabCompressHandle out_comp_hndl; /* compressor (kept for reuse between messages) */
    unsigned char* out_ptr;          /* start of the record being sent */
    ZabXportFlags out_flags;         /* flags for the next compressed record header */
    void* com_pri;                   /* the communication module's connection handle */
    int mod_2114, mod_2208, mod_2209, mod_2210, mod_2219; /* the peer's protocol levels */
    int allow_compression;                                /* outgoing messages may be compressed */
    ZabComFuncs funcs; /* the communication module (send and recv are used here) */
    int in_comp_state; /* ZABXPORT_IN_COMP_ state of the compressed message read */
    int in_broken;     /* a malformed record was read: the connection is unusable */
    /* Received bytes: in_comp_buf points at the current record inside this buffer, and the bytes
     * from in_ahead_beg to in_ahead_end are those after it that arrived already. */
    unsigned char* in_ahead_buf;
    int in_ahead_max;
    int in_ahead_beg;
    int in_ahead_end;
    /* Outgoing plain records of the message, side by side: out_buf is the free place after the
     * out_gather_len bytes that wait to go out in one send. */
    unsigned char* out_gather_buf;
    int out_gather_max;
    int out_gather_len;
    /* While out_hold is set, finished messages also wait in the send buffer (their out_held bytes
     * lead it) until it lacks room, the layer waits to read, or the hold ends. */
    int out_hold;
    int out_held;
    /* The last short message that went out compressed in one record, and that record's payload:
     * the same message again (acknowledgements mostly) reuses it instead of compressing anew. */
    int out_memo_plain_len;
    int out_memo_comp_len;
    unsigned char out_memo_plain[ZABXPORT_MEMO_PLAIN_MAX];
    unsigned char out_memo_comp[ZABXPORT_MEMO_COMP_MAX];
    /* While out_defer is set nothing goes to the module: what would have gone out is kept here,
     * whole records in order, until it is sent or dropped. */
    int out_defer;
    int out_kept_len;
    int out_kept_max;
    unsigned char* out_kept_buf;
} ZabXportXDR;

/* Sizes of the receive and the send buffer: several records each. */
#define ZABXPORT_AHEAD_MAX (5 * ZABXPORT_REC_MAX)
#define ZABXPORT_GATHER_MAX (5 * ZABXPORT_REC_MAX)

/* in_comp_state: no compressed message is open; its stream is being expanded; its stream ended
 * before the record carrying the last flag, which may only be empty. */
#define ZABXPORT_IN_COMP_NONE 0
#define ZABXPORT_IN_COMP_OPEN 1
#define ZABXPORT_IN_COMP_ENDED 2

/* The record layer state of a stream made by ZabXPORTP_XDRAllocate. */
static inline ZabXportXDR* ZabXPORTP_XDRState(ZabXDR* xdrs) {
    return (ZabXportXDR*)xdrs->resv1;
}

/* A new zeroed stream with its record layer state (record buffers of 8192 bytes, no module, no
 * connection handle), or null when out of memory. Free with ZabXPORTP_XDRFree. */
ZabXDR* ZabXPORTP_XDRAllocate(void);
/* ZabXDR_Create, and on success installs the record layer's byte functions and resets its state
 * (transaction ids 0, empty buffers, no compression, no levels). funcs and com_pri are kept. */
int ZabXPORTP_XDRCreate(ZabXDR* xdrs, ZabIconvStartupHandle iconv_startup_hndl, ZabIconvCP cp,
                        ZabIconvCP network_cp);
/* ZabXDR_Destroy. */
int ZabXPORTP_XDRDestroy(ZabXDR* xdrs, ZabIconvCP cp);
/* With hold 1, the messages that follow are sent together with the next ones, before the layer
 * next waits to read, or when the hold ends (over the built-in socket module; any other module
 * gets its calls as before); hold 0 ends it and sends what waits. 0 when that send failed. */
int ZabXPORTP_XDRHold(ZabXDR* xdrs, int hold);
/* Deferred output, between messages only. ZABXPORT_DEFER_BEGIN sends what waits, then keeps back
 * every byte that would go out (a wait to read sends none of it); ZABXPORT_DEFER_SEND gives each
 * kept record the transaction id out_id, sends them in order and ends the deferral;
 * ZABXPORT_DEFER_DROP forgets them and ends it. 0 when a send failed or memory ran out. */
int ZabXPORTP_XDRDefer(ZabXDR* xdrs, int mode);
#define ZABXPORT_DEFER_BEGIN 1
#define ZABXPORT_DEFER_SEND 0
#define ZABXPORT_DEFER_DROP (-1)
/* Bytes kept back by a deferral so far. */
int ZabXPORTP_XDRDeferred(ZabXDR* xdrs);
/* Releases the transcoders, the buffers, the state and the stream itself (null is ignored). 1. */
int ZabXPORTP_XDRFree(ZabXDR* xdrs);
/* Sets whether outgoing messages may be compressed. */
void ZabXPORTP_XDRCompression(ZabXDR* xdrs, int compress);
/* Starts an outgoing message of transaction xact_id (ZabXDR_Reset, empty buffers). 1. */
int ZabXPORTP_XDRNewRecord(ZabXDR* xdrs, ZabXportXactID xact_id);
/* The stream's byte sink: buffers the bytes, sending each full record. 0 when a send failed. */
int ZabXPORTP_XDRPutBytes(ZabXDR* xdrs, const void* addr, uint32_t len);
/* Ends the outgoing message: sends what is buffered (and the end of its compressed stream). */
int ZabXPORTP_XDREndRecord(ZabXDR* xdrs);
/* The stream's byte source: len bytes from records of transaction out_id, expanded when they are
 * compressed. 0 on a failed receive, a broken record, another transaction or a bad stream. */
int ZabXPORTP_XDRGetBytes(ZabXDR* xdrs, void* addr, uint32_t len);
/* Passes over whole records until the last one read belongs to out_id and is complete, then
 * ZabXDR_Reset. 0 when a read failed. */
int ZabXPORTP_XDRSkipRecord(ZabXDR* xdrs);
/* ZabXPORTP_XDRSkipRecord reading at most *budget records, each read taken off *budget: 1 done,
 * 0 a read failed, -1 the budget ran out first. */
int ZabXPORTP_XDRSkipRecordBounded(ZabXDR* xdrs, uint32_t* budget);

/* ======== Streamed document data ======== */

/* Expands one piece of document data of compress_type and hands it to func(pri_cb, buf, n) in
 * pieces (never with n 0); in_buf null with in_size 0 flushes the end of the stream. With
 * cur_comp_hndl nonzero (first piece) the expander *comp_hndl is (re)opened. For 'D' and 'N' the
 * piece itself is handed over: when func keeps it (returns 0), *comp_in_buf is set to null and
 * *free_in_buf to 0. For other types the output goes through *comp_out_buf (allocated when null
 * with resp_buf_size bytes, 32767 for 0; *out_size is its size); a kept buffer is forgotten and a
 * new one made for the next output. *free_in_buf is 1 unless func kept the piece. Returns 0,
 * ZABCS_MEMORY, or ZABCS_FAILED for a failed expansion (the handle is null when it could not be
 * opened). The caller closes *comp_hndl and frees *comp_out_buf. */
ZabCS ZabXPORTP_DecompressData(ZabCompressType compress_type, char* in_buf, uint32_t in_size,
                               uint32_t* out_size, void* pri_cb, ZabDataRetrieveFunc func, int cur_comp_hndl,
                               ZabCompressHandle* comp_hndl, char** comp_in_buf, char** comp_out_buf,
                               uint32_t resp_buf_size, int* free_in_buf);

/* ======== Messages ========
 *
 * A request: the optional server prefix (whose flag words set the stream's protocol levels), the
 * request code, the two acknowledgement windows, from level 2114 resp_buf_size, misc, from level
 * 2219 the 64-byte server id, then the code's body. A request without prefix carries none of the
 * level-dependent header fields. A response: rc, the code, from level 2114 flags, from level 2208
 * misc and the server's message, then the code's body. Codes 94 and 98 and codes above 121 can be
 * neither encoded nor decoded. Documents travel by the application group named before them. A
 * response rc above the codes this client knows decodes as ZABCS_FAILED, the rest of it intact. */

typedef enum ZabXPortFunc {
    XPORT_VERSION = 0,
    XPORT_ACK = 1,
    XPORT_CANCEL = 2,
    XPORT_SERVER_LOGIN = 3,
    XPORT_SERVER_LOGOFF = 4,
    XPORT_SERVER_DISCONNECT = 5,
    XPORT_USER_ADD = 6,
    XPORT_USER_DELETE = 7,
    XPORT_USER_UPDATE = 8,
    XPORT_USER_QUERY = 9,
    XPORT_GROUP_ADD = 10,
    XPORT_GROUP_DELETE = 11,
    XPORT_GROUP_UPDATE = 12,
    XPORT_GROUP_QUERY = 13,
    XPORT_GROUP_ADD_USER = 14,
    XPORT_GROUP_DELETE_USER = 15,
    XPORT_FOLDER_ADD = 16,
    XPORT_FOLDER_DELETE = 17,
    XPORT_FOLDER_UPDATE = 18,
    XPORT_FOLDER_QUERY = 19,
    XPORT_FOLDER_GET_INFO = 20,
    XPORT_FOLDER_ID_ADD = 21,
    XPORT_FOLDER_ID_DELETE = 22,
    XPORT_FOLDER_ID_UPDATE = 23,
    XPORT_FOLDER_ID_QUERY = 24,
    XPORT_FOLDER_APPLGROUP_ADD = 25,
    XPORT_FOLDER_APPLGROUP_DELETE = 26,
    XPORT_FOLDER_APPLGROUP_UPDATE = 27,
    XPORT_APPLGROUP_ADD = 28,
    XPORT_APPLGROUP_DELETE = 29,
    XPORT_APPLGROUP_UPDATE = 30,
    XPORT_APPLGROUP_QUERY = 31,
    XPORT_APPLGROUP_GET_INFO = 32,
    XPORT_APPLGROUP_ID_ADD = 33,
    XPORT_APPLGROUP_ID_DELETE = 34,
    XPORT_APPLGROUP_ID_UPDATE = 35,
    XPORT_APPLGROUP_ID_QUERY = 36,
    XPORT_APPLGROUP_ID_GET_INFO = 37,
    XPORT_APPL_ADD = 38,
    XPORT_APPL_DELETE = 39,
    XPORT_APPL_UPDATE = 40,
    XPORT_APPL_ID_ADD = 41,
    XPORT_APPL_ID_DELETE = 42,
    XPORT_APPL_ID_UPDATE = 43,
    XPORT_APPL_ID_QUERY = 44,
    XPORT_APPL_ID_GET_INFO = 45,
    XPORT_SNODE_ADD = 46,
    XPORT_SNODE_DELETE = 47,
    XPORT_SNODE_UPDATE = 48,
    XPORT_SSET_ADD = 49,
    XPORT_SSET_DELETE = 50,
    XPORT_SSET_UPDATE = 51,
    XPORT_SSET_QUERY = 52,
    XPORT_SSET_GET_INFO = 53,
    XPORT_DOC_ADD = 54,
    XPORT_DOC_DELETE = 55,
    XPORT_DOC_UPDATE = 56,
    XPORT_DOC_LOAD = 57,
    XPORT_DOC_UNLOAD = 58,
    XPORT_DOC_QUERY = 59,
    XPORT_DOC_GET = 60,
    XPORT_DOC_PRINTER_OPTIONS = 61,
    XPORT_RES_GET = 62,
    XPORT_RES_HANDLE_ADD = 63,
    XPORT_RES_HANDLE_GET_INFO = 64,
    XPORT_RES_HANDLE_QUERY = 65,
    XPORT_RES_GET_ID = 66,
    XPORT_ANN_ADD = 67,
    XPORT_ANN_DELETE = 68,
    XPORT_ANN_QUERY = 69,
    XPORT_NAMED_QUERY_ADD = 70,
    XPORT_NAMED_QUERY_UPDATE = 71,
    XPORT_NAMED_QUERY_DELETE = 72,
    XPORT_NAMED_QUERY_QUERY = 73,
    XPORT_SEGMENT_QUERY = 74,
    XPORT_PRINTER_ADD = 75,
    XPORT_PRINTER_DELETE = 76,
    XPORT_PRINTER_UPDATE = 77,
    XPORT_PRINTER_QUERY = 78,
    XPORT_PRINTER_OPTIONS_ADD = 79,
    XPORT_PRINTER_OPTIONS_DELETE = 80,
    XPORT_PRINTER_OPTIONS_UPDATE = 81,
    XPORT_PRINTER_OPTIONS_QUERY = 82,
    XPORT_SYSTEM_UPDATE = 83,
    XPORT_SYSTEM_GET_INFO = 84,
    XPORT_GET_CDID = 85,
    XPORT_GET_LOAD_ID = 86,
    XPORT_SM_STORE = 87,
    XPORT_SM_RETRIEVE = 88,
    XPORT_SM_UNLOAD = 89,
    XPORT_LOAD_ADD = 90,
    XPORT_SYSLOG_ADD = 91,
    XPORT_DOC_BULK_PROCESS = 92,
    XPORT_DOC_BULK_PRINT = 93,
    XPORT_INSTALL = 94,
    XPORT_DOC_ADD1 = 95,
    XPORT_DOC_ADD2 = 96,
    XPORT_DOC_BULK_PROCESS1 = 97,
    XPORT_INSTALL1 = 98,
    XPORT_ANN_UPDATE = 99,
    XPORT_DOC_QUERY1 = 100,
    XPORT_DOC_GET1 = 101,
    XPORT_SM_QUERY = 102,
    XPORT_DOC_LOAD1 = 103,
    XPORT_DOC_BULK_SEARCH = 104,
    XPORT_APPL_GROUP_MAINT = 105,
    XPORT_SEGMENT_IMPORT = 106,
    XPORT_SM_MAINT = 107,
    XPORT_SERVER_UNIFIED_LOGIN = 108,
    XPORT_SERVER_SUPPORT = 109,
    XPORT_STRING_LENGTH = 110,
    XPORT_FILE_GET = 111,
    XPORT_DOC_QUERY2 = 112,
    XPORT_PRINTER_ID_ADD = 113,
    XPORT_PRINTER_ID_DELETE = 114,
    XPORT_PRINTER_ID_QUERY = 115,
    XPORT_USER_GROUP_GET_ID = 116,
    XPORT_USER_GROUP_ID_ADD = 117,
    XPORT_USER_GROUP_ID_DELETE = 118,
    XPORT_USER_GROUP_ID_UPDATE = 119,
    XPORT_USER_GROUP_ID_QUERY = 120,
    XPORT_FOLDER_QUERY1 = 121
} ZabXPortFunc;

#define XPORT_FUNC_MAX XPORT_FOLDER_QUERY1

typedef uint32_t ZabXPortAck;           /* acknowledgement window; also resp_buf_size */
typedef uint32_t ZabXPortVersion;       /* protocol level asked for by a version request */
typedef uint32_t ZabXPortResponseFlags; /* ZABXPORT_RESP_FLAG_ bits */

#define ZABXPORT_RESP_FLAG_CLOSE 0x1u /* the server asks the client to close after this exchange */
#define ZABXPORT_SRVR_MSG_SIZE 1025   /* the server's message text, with its NUL */
#define ZABXPORT_SRVR_ID_SIZE 64      /* opaque server identification */
#define ZABXPORT_PASSWD_SIZE 21       /* user id and password fields, with their NUL */
#define ZABXPORT_LOAD_ID_SIZE 12

/* ---- Request bodies, one type per shape; the union below names one member per code ----
 * Pointers are the caller's records when a request is encoded, and heap records when one is
 * decoded (released by the request procedure in free mode). A data block is buf_len bytes at buf. */

typedef struct ZabXPortReqVersion {
    ZabXPortVersion version;
} ZabXPortReqVersion;

/* 3: both texts travel under the ones'-complement code scheme. */
typedef struct ZabXPortReqLogin {
    char userid[ZABXPORT_PASSWD_SIZE];
    char passwd[ZABXPORT_PASSWD_SIZE];
} ZabXPortReqLogin;

/* 6, 7: user. 8: user, passwd (ones' complement), new_pass. */
typedef struct ZabXPortReqUser {
    ZabUser* user;
    char passwd[ZABXPORT_PASSWD_SIZE];
    uint32_t new_pass;
} ZabXPortReqUser;

/* 9, 13: usr, grp, agid, fid. */
typedef struct ZabXPortReqIdQuery {
    char* usr;
    char* grp;
    ZabAgid agid;
    ZabFid fid;
} ZabXPortReqIdQuery;

/* 10, 11: group. 12: group, prev_owner_id. 14, 15: group, user. */
typedef struct ZabXPortReqGroup {
    ZabGroup* group;
    ZabId prev_owner_id;
    ZabUser* user;
} ZabXPortReqGroup;

/* 16, 18: folder. 17, 24: fid. 20: fid, ids. 21, 23: folder, id. 22: fid, id. */
typedef struct ZabXPortReqFolder {
    ZabFolder* folder;
    ZabFid fid;
    char* ids;
    ZabId id;
} ZabXPortReqFolder;

/* 19: ids, app_grp, fold. 121: the same, then query_type. */
typedef struct ZabXPortReqFolderQuery {
    char* ids;
    char* app_grp;
    char* fold;
    ZabFolderQueryType query_type;
} ZabXPortReqFolderQuery;

/* 25: fid, agid, aid, flds. 26: fid, agid, aid. 27: fid, agid, flds. */
typedef struct ZabXPortReqFolderApplGroup {
    ZabFid fid;
    ZabAgid agid;
    ZabAid aid;
    ZabIndex fld_num;
    ZabFolAgFld* flds;
} ZabXPortReqFolderApplGroup;

/* 28, 30: appl_grp, sid. 29: appl_grp. 31: get_all, ids, app_grp, fid. 32: agid, ids.
 * 33, 35: agid, id_info, id. 34, 37: agid, id. 36, 86: agid. */
typedef struct ZabXPortReqApplGroup {
    ZabApplGroup* appl_grp;
    ZabSid sid;
    uint32_t get_all;
    char* ids;
    char* app_grp;
    ZabFid fid;
    ZabAgid agid;
    ZabIdApplGroup* id_info;
    ZabId id;
} ZabXPortReqApplGroup;

/* 38, 40: agid, appl. 39: agid, aid. 41, 43: agid, aid, id_info, id. 42, 45: agid, aid, id.
 * 44: agid, aid. */
typedef struct ZabXPortReqAppl {
    ZabAgid agid;
    ZabAppl* appl;
    ZabAid aid;
    ZabIdAppl* id_info;
    ZabId id;
} ZabXPortReqAppl;

/* 46, 47, 48: snode, sid. 49, 50, 51: sset. 53: sid. */
typedef struct ZabXPortReqStorage {
    ZabStorageNode* snode;
    ZabStorageSet* sset;
    ZabSid sid;
} ZabXPortReqStorage;

/* 54, 95, 96: the selector doc; nonzero: appl_grp, list (by the group), snode_pri, snode_sec,
 * handle, for 96 seg_date, comp_type, new_comp_type, is_func; 0: a data block. */
typedef struct ZabXPortReqDocAdd {
    uint32_t doc;
    ZabStorageNode* snode_pri;
    ZabStorageNode* snode_sec;
    ZabApplGroup* appl_grp;
    ZabDocList* list;
    ZabDocHandle* handle;
    ZabDateType seg_date;
    ZabCompressType comp_type;
    ZabCompressType new_comp_type;
    uint32_t is_func;
    uint32_t buf_len;
    char* buf;
} ZabXPortReqDocAdd;

/* 55, 61: appl_grp, doc. 56: appl_grp, orig_doc (in doc), upd_doc. 67, 68, 99: appl_grp, doc, ann. */
typedef struct ZabXPortReqDoc {
    ZabApplGroup* appl_grp;
    ZabDoc* doc;
    ZabDoc* upd_doc;
    ZabAnn* ann;
} ZabXPortReqDoc;

/* 57: appl_grp, doc_list, seg, load, rows. 103: doc_array after doc_list. 58: appl_grp, load.
 * 89: appl_grp, snode, load. 90: load. */
typedef struct ZabXPortReqDocLoad {
    ZabApplGroup* appl_grp;
    ZabDocList* doc_list;
    ZabDocArray* doc_array;
    ZabSegment* seg;
    ZabLoad* load;
    uint32_t rows;
    ZabStorageNode* snode;
} ZabXPortReqDocLoad;

/* 59: appl_grp, sql, seg, ann_type. 100: then text_search, search_type. 112: then ann_search. */
typedef struct ZabXPortReqDocQuery {
    ZabApplGroup* appl_grp;
    char* sql;
    ZabDBSeg* seg;
    ZabAnnType ann_type;
    ZabTextSearch* text_search;
    ZabSearchType search_type;
    ZabAnnSearch* ann_search;
} ZabXPortReqDocQuery;

/* 60, 101: appl_grp, doc, appl, snode, res_hndl, doc_type, comp_type, ann_type.
 * 62: appl_grp, snode, comp_type, res_hndl. */
typedef struct ZabXPortReqDocGet {
    ZabApplGroup* appl_grp;
    ZabDoc* doc;
    ZabAppl* appl;
    ZabStorageNode* snode;
    ZabResHandle* res_hndl;
    ZabDocType doc_type;
    ZabCompressType comp_type;
    ZabAnnType ann_type;
} ZabXPortReqDocGet;

/* 63: hndl. 64: agid, rid. 65, 66: agid. 69: agid, doc_hndl, func. */
typedef struct ZabXPortReqRes {
    ZabResHandle* hndl;
    ZabAgid agid;
    ZabRid rid;
    ZabDocHandle* doc_hndl;
    uint32_t func;
} ZabXPortReqRes;

/* 70, 71: named_q. 72: uid, fid, name. 73: fid. 74: sql. 106: appl_grp, table_name. 110: str.
 * 111: file. */
typedef struct ZabXPortReqText {
    ZabNamedQuery* named_q;
    ZabId uid;
    ZabFid fid;
    char* name;
    char* sql;
    ZabApplGroup* appl_grp;
    char* table_name;
    char* str;
    char* file;
} ZabXPortReqText;

/* 75, 76, 77, 115: prt. 79, 80, 81: opts. 83: system. 113, 114: prt, user, group. */
typedef struct ZabXPortReqPrinter {
    ZabPrinter* prt;
    ZabPrinterOptions* opts;
    ZabSystem* system;
    ZabUser* user;
    ZabGroup* group;
} ZabXPortReqPrinter;

/* 87: the selector obj; nonzero: appl_grp, snode_pri, snode_sec, sm_mask, name, comp_type,
 * new_comp_type, exp_date; 0: a data block. 88: appl_grp, snode_pri, snode_sec, sm_mask, name, off,
 * len. 102: appl_grp, snode_pri, snode_sec, sm_mask, doc, name, off, len. */
typedef struct ZabXPortReqSM {
    uint32_t obj;
    ZabApplGroup* appl_grp;
    ZabStorageNode* snode_pri;
    ZabStorageNode* snode_sec;
    ZabSMMask sm_mask;
    ZabDoc* doc;
    char* name;
    ZabCompressType comp_type;
    ZabCompressType new_comp_type;
    ZabDateType exp_date;
    uint32_t off;
    uint32_t len;
    uint32_t buf_len;
    char* buf;
} ZabXPortReqSM;

/* 91: the selector msg; nonzero: msg_num, flds, hndl, comp_type, is_func; 0: a data block. */
typedef struct ZabXPortReqSysLog {
    uint32_t msg;
    uint32_t msg_num;
    ZabIndex flds_num;
    ZabMsgField* flds;
    ZabDocHandle* hndl;
    ZabCompressType comp_type;
    uint32_t is_func;
    uint32_t buf_len;
    char* buf;
} ZabXPortReqSysLog;

/* 92, 97, 93, 104: the selector call. Call part: 92, 97 recompress, ann_type; 93 prt, options, notes;
 * 104 text_search. Handle part: new_ag, when nonzero appl_grp, then for 93 and 104 appl, then doc by
 * appl_grp (the current group: when new_ag is 0 the caller names it here, and it is not sent or
 * released), then for 92, 97 and 104 id. */
typedef struct ZabXPortReqBulk {
    uint32_t call;
    uint32_t recompress;
    ZabAnnType ann_type;
    ZabPrinter* prt;
    char* options;
    char* notes;
    ZabTextSearch* text_search;
    uint32_t new_ag;
    ZabApplGroup* appl_grp;
    ZabAppl* appl;
    ZabDoc* doc;
    uint32_t id;
} ZabXPortReqBulk;

/* 105: appl_grp, mask, date. 107: ag_list, all_appl_grps, mask, date, min_percent, max_percent,
 * max_threshold. */
typedef struct ZabXPortReqMaint {
    ZabApplGroup* appl_grp;
    ZabApplGroupList* ag_list;
    uint32_t all_appl_grps;
    uint32_t mask;
    ZabDateType date;
    uint32_t min_percent;
    uint32_t max_percent;
    uint32_t max_threshold;
} ZabXPortReqMaint;

/* 108: the selector data; 0: userid (ones' complement); nonzero: a data block (the client's token). */
typedef struct ZabXPortReqUnifiedLogin {
    uint32_t data;
    char userid[ZABXPORT_PASSWD_SIZE];
    uint32_t size;
    char* buf;
} ZabXPortReqUnifiedLogin;

/* 116: get_user_id. 117, 119: user, owner_user, owner_group, perms. 118: user, owner_user,
 * owner_group. 120: id. */
typedef struct ZabXPortReqUserGroupId {
    uint32_t get_user_id;
    ZabUser* user;
    ZabUser* owner_user;
    ZabGroup* owner_group;
    ZabUsrGrpIdPerms perms;
    ZabId id;
} ZabXPortReqUserGroupId;

typedef union ZabXPortRequestParms {
    ZabXPortReqVersion version;
    ZabXPortReqLogin server_login;
    ZabXPortReqUser user_add, user_delete, user_update;
    ZabXPortReqIdQuery user_query, group_query;
    ZabXPortReqGroup group_add, group_delete, group_update, group_add_user, group_delete_user;
    ZabXPortReqFolder folder_add, folder_delete, folder_update, folder_get_info, folder_id_add,
        folder_id_delete, folder_id_update, folder_id_query;
    ZabXPortReqFolderQuery folder_query, folder_query1;
    ZabXPortReqFolderApplGroup folder_applgroup_add, folder_applgroup_delete, folder_applgroup_update;
    ZabXPortReqApplGroup applgroup_add, applgroup_delete, applgroup_update, applgroup_query,
        applgroup_get_info, applgroup_id_add, applgroup_id_delete, applgroup_id_update, applgroup_id_query,
        applgroup_id_get_info, get_load_id;
    ZabXPortReqAppl appl_add, appl_delete, appl_update, appl_id_add, appl_id_delete, appl_id_update,
        appl_id_query, appl_id_get_info;
    ZabXPortReqStorage snode_add, snode_delete, snode_update, sset_add, sset_delete, sset_update,
        sset_get_info;
    ZabXPortReqDocAdd doc_add, doc_add1, doc_add2;
    ZabXPortReqDoc doc_delete, doc_printer_options, doc_update, ann_add, ann_delete, ann_update;
    ZabXPortReqDocLoad doc_load, doc_load1, doc_unload, sm_unload, load_add;
    ZabXPortReqDocQuery doc_query, doc_query1, doc_query2;
    ZabXPortReqDocGet doc_get, doc_get1, res_get;
    ZabXPortReqRes res_handle_add, res_handle_get_info, res_handle_query, res_get_id, ann_query;
    ZabXPortReqText named_query_add, named_query_update, named_query_delete, named_query_query, segment_query,
        string_length, file_get, segment_import;
    ZabXPortReqPrinter printer_add, printer_delete, printer_update, printer_id_query, printer_options_add,
        printer_options_delete, printer_options_update, system_update, printer_id_add, printer_id_delete;
    ZabXPortReqSM sm_store, sm_retrieve, sm_query;
    ZabXPortReqSysLog syslog_add;
    ZabXPortReqBulk doc_bulk_process, doc_bulk_process1, doc_bulk_print, doc_bulk_search;
    ZabXPortReqMaint appl_group_maint, sm_maint;
    ZabXPortReqUnifiedLogin server_unified_login;
    ZabXPortReqUserGroupId user_group_get_id, user_group_id_add, user_group_id_delete, user_group_id_update,
        user_group_id_query;
} ZabXPortRequestParms;

typedef struct ZabXPortRequest {
    ZabServer* zab_srvr; /* the session whose prefix opens the message, or null */
    ZabXPortFunc func;
    ZabXPortAck req_ack;
    ZabXPortAck resp_ack;
    ZabXPortAck resp_buf_size;
    char* misc; /* owned text */
    ZabXPortRequestParms parms;
} ZabXPortRequest;

/* ---- Response bodies ---- */

/* 3. Below level 2209 only os_srvr.os travels; srvr_id travels at level 2219. */
typedef struct ZabXPortRespLogin {
    ZabUser user;
    ZabMsgInfo msg_info;
    ZabSecId* sec_id;
    ZabSystem* system;
    ZabOSInfo os_srvr;
    char srvr_id[ZABXPORT_SRVR_ID_SIZE];
    ZabServerSupport support;
} ZabXPortRespLogin;

/* 6, 8: user, passwd_rc. 9 (rows): user. */
typedef struct ZabXPortRespUser {
    ZabUser* user;
    ZabPasswdRC passwd_rc;
} ZabXPortRespUser;

/* 10, 12, 13 (rows): group. 11, 14, 15: ids. */
typedef struct ZabXPortRespGroup {
    ZabGroup* group;
    char* ids;
} ZabXPortRespGroup;

/* 16: fid. 19 (rows, partial form), 20: folder. 121 (rows): folder, remaining_folders. 24 (rows):
 * id_info. */
typedef struct ZabXPortRespFolder {
    ZabFid fid;
    ZabFolder* folder;
    uint32_t remaining_folders;
    ZabIdFolder* id_info;
} ZabXPortRespFolder;

/* 28: agid, agid_name. 31 (rows), 32: appl_grp. 36 (rows), 37: id_info. 86: load_id. */
typedef struct ZabXPortRespApplGroup {
    ZabAgid agid;
    char agid_name[9];
    ZabApplGroup* appl_grp;
    ZabIdApplGroup* id_info;
    char load_id[ZABXPORT_LOAD_ID_SIZE];
} ZabXPortRespApplGroup;

/* 38: aid. 44 (rows), 45: id_info. */
typedef struct ZabXPortRespAppl {
    ZabAid aid;
    ZabIdAppl* id_info;
} ZabXPortRespAppl;

/* 46: nid. 49: sid. 52 (rows), 53: sset. */
typedef struct ZabXPortRespStorage {
    ZabNid nid;
    ZabSid sid;
    ZabStorageSet* sset;
} ZabXPortRespStorage;

/* 95, 96: hndl (always present). 61: opts. 67: time. */
typedef struct ZabXPortRespDoc {
    ZabDocHandle hndl;
    char* opts;
    ZabDateType time;
} ZabXPortRespDoc;

/* 57, 103: seg, load (both always present), rows. 58: rows. */
typedef struct ZabXPortRespDocLoad {
    ZabSegment seg;
    ZabLoad load;
    uint32_t rows;
} ZabXPortRespDocLoad;

/* 59, 100, 112 (rows): doc by appl_grp, the request's group, which the caller puts here before
 * decoding (it does not travel and is not released). */
typedef struct ZabXPortRespDocQuery {
    ZabApplGroup* appl_grp;
    ZabDoc* doc;
} ZabXPortRespDocQuery;

/* Data pieces. 60: comp_type, ann_type, data block. 101: then location. 62: comp_type, data block.
 * 88: data block. 111: data block, comp_type. */
typedef struct ZabXPortRespData {
    ZabCompressType comp_type;
    ZabAnnType ann_type;
    uint32_t size;
    char* buf;
    ZabDocLocation location;
} ZabXPortRespData;

/* 64, 65 (rows): hndl. 66: rid. */
typedef struct ZabXPortRespRes {
    ZabResHandle* hndl;
    ZabRid rid;
} ZabXPortRespRes;

/* 69: ann, ann_type. */
typedef struct ZabXPortRespAnn {
    ZabAnn* ann;
    ZabAnnType ann_type;
} ZabXPortRespAnn;

/* 73 (rows): named_q. 74 (rows): seg. 75: pid. 78 (rows): prt. 82 (rows): opts. 84: system.
 * 120 (rows): ug_id. */
typedef struct ZabXPortRespRow {
    ZabNamedQuery* named_q;
    ZabSegment* seg;
    ZabPid pid;
    ZabPrinter* prt;
    ZabPrinterOptions* opts;
    ZabSystem* system;
    ZabUsrGrpId* ug_id;
} ZabXPortRespRow;

/* 85, 115 (rows; -1 ends), 116: id. 87: bytes_stored. 110: len. 109: support. 102: location,
 * info. 104 (rows): found, id. */
typedef struct ZabXPortRespValue {
    ZabIdLong id;
    uint32_t bytes_stored;
    uint32_t len;
    ZabServerSupport support;
    ZabDocLocation location;
    char* info;
    int32_t found;
} ZabXPortRespValue;

/* 92, 97: handle; nonzero: off, len, ann_type, id; 0: a data block and, for 97, comp_type. */
typedef struct ZabXPortRespBulk {
    uint32_t handle;
    uint32_t off;
    uint32_t len;
    ZabAnnType ann_type;
    uint32_t id;
    uint32_t buf_len;
    char* buf;
    ZabCompressType comp_type;
} ZabXPortRespBulk;

/* 108: data; nonzero: a data block (the server's next token); 0: userid (ones' complement). */
typedef ZabXPortReqUnifiedLogin ZabXPortRespUnifiedLogin;

typedef union ZabXPortResponseParms {
    ZabXPortRespLogin server_login;
    ZabXPortRespUser user_add, user_update, user_query;
    ZabXPortRespGroup group_add, group_delete, group_update, group_query, group_add_user, group_delete_user;
    ZabXPortRespFolder folder_add, folder_query, folder_get_info, folder_id_query, folder_query1;
    ZabXPortRespApplGroup applgroup_add, applgroup_query, applgroup_get_info, applgroup_id_query,
        applgroup_id_get_info, get_load_id;
    ZabXPortRespAppl appl_add, appl_id_query, appl_id_get_info;
    ZabXPortRespStorage snode_add, sset_add, sset_query, sset_get_info;
    ZabXPortRespDoc doc_add1, doc_add2, doc_printer_options, ann_add;
    ZabXPortRespDocLoad doc_load, doc_load1, doc_unload;
    ZabXPortRespDocQuery doc_query, doc_query1, doc_query2;
    ZabXPortRespData doc_get, doc_get1, res_get, sm_retrieve, file_get;
    ZabXPortRespRes res_handle_get_info, res_handle_query, res_get_id;
    ZabXPortRespAnn ann_query;
    ZabXPortRespRow named_query_query, segment_query, printer_add, printer_query, printer_options_query,
        system_get_info, user_group_id_query;
    ZabXPortRespValue get_cdid, printer_id_query, user_group_get_id, sm_store, string_length, server_support,
        sm_query, doc_bulk_search;
    ZabXPortRespBulk doc_bulk_process, doc_bulk_process1;
    ZabXPortRespUnifiedLogin server_unified_login;
} ZabXPortResponseParms;

typedef struct ZabXPortResponse {
    ZabCS rc;
    ZabXPortFunc func;
    ZabXPortResponseFlags flags;
    char* misc; /* owned text */
    char srvr_msg[ZABXPORT_SRVR_MSG_SIZE];
    ZabXPortResponseParms parms;
} ZabXPortResponse;

/* The two message procedures (also usable with ZabXDR_Free), on a record layer stream (or one
 * whose resv1 is null). Encoding or decoding a prefixed request sets the stream's level bits and
 * the record layer's mod_ fields from the prefix. In free
 * mode they release what decoding allocated; the caller nulls the members it took over first. A
 * response's server message longer than srvr_msg is cut at a character boundary. */
int ZabXPORTP_XDRRequest(ZabXDR* xdrs, ZabXPortRequest* objp);
int ZabXPORTP_XDRResponse(ZabXDR* xdrs, ZabXPortResponse* objp);
/* The two halves of ZabXPORTP_XDRResponse: rc, func and the level-dependent header; then the body of
 * func. A reader that expects a certain code checks func between the two. */
int ZabXPORTP_XDRResponseHeader(ZabXDR* xdrs, ZabXPortResponse* objp);
int ZabXPORTP_XDRResponseBody(ZabXDR* xdrs, ZabXPortResponse* objp);

/* Header pieces: one unit each. */
int ZabXDR_ZabXPortFunc(ZabXDR* xdrs, ZabXPortFunc* func);
int ZabXDR_ZabXPortAck(ZabXDR* xdrs, ZabXPortAck* ack);
int ZabXDR_ZabXPortVersion(ZabXDR* xdrs, ZabXPortVersion* version);
int ZabXDR_ZabXPortResponseFlags(ZabXDR* xdrs, ZabXPortResponseFlags* flags);
/* The level-dependent part of the response header: flags from level 2114 (else 0), misc and
 * srvr_msg from level 2208 (else empty). */
int ZabXDR_ZabXPortResponseVersion(ZabXDR* xdrs, ZabXPortResponse* resp);
/* resp_buf_size as one unit when the record layer's peer speaks level 2114, else nothing (0). */
int ZabXDR_ZabXPortRespBufSize(ZabXDR* xdrs, ZabXPortAck* size);

/* Zeroes the request when clear_req is nonzero, then sets the five header fields. */
void ZabXPORTP_InitRequest(ZabXPortRequest* req, int clear_req, ZabServer* srvr, ZabXPortFunc func,
                           ZabXPortAck req_ack, ZabXPortAck resp_ack, ZabXPortAck resp_buf_size);
/* Zeroes the response. 0. */
int ZabXPORTP_InitResponse(ZabXPortResponse* resp);

/* The code a request of func goes out as to a server of these flag words: 121 becomes 19 below
 * level 2219; 112 becomes 100 below level 22014, and 100 becomes 59 below level 2114; 101 becomes
 * 60 below level 2114; 103 becomes 57 below level 2114 when there is no document array. */
ZabXPortFunc ZabXPORTP_LowerFunc(ZabXPortFunc func, ZabConnectFlags1 flags1, ZabConnectFlags2 flags2,
                                 int has_doc_array);

/* ======== Client request engine ======== */

/* Callbacks of the bulk requests and the unified login (the others are in kelcs.h). */
/* The next document of a bulk retrieval: *appl_grp, *doc and *id (the caller's); a null document
 * ends the list; nonzero stops the request. */
typedef int (*ZabDocFunc)(void* pri_cb, ZabApplGroup** appl_grp, ZabDoc** doc, uint32_t* id);
/* Where document id's data lies in what the data function is handed. */
typedef void (*ZabHandleFunc)(void* pri_cb, uint32_t off, uint32_t len, ZabAnnType ann_type, uint32_t id);
/* The next document to print, with its application; a null document ends; nonzero stops. */
typedef int (*ZabDocPrinterFunc)(void* pri_cb, ZabApplGroup** appl_grp, ZabAppl** appl, ZabDoc** doc);
/* The next document to search; a null document ends; nonzero stops. */
typedef int (*ZabDocSearchFunc)(void* pri_cb, ZabApplGroup** appl_grp, ZabAppl** appl, ZabDoc** doc,
                                uint32_t* id);
/* One client step of a unified login: the server's token in, the client's next token out (a heap
 * block the engine frees after sending it; null for none); nonzero fails the login. */
typedef int (*ZabServerUnifiedLoginClientFunc)(ZabServer* srvr, const char* token, uint32_t len, char** out,
                                               uint32_t* out_len, int* done);

/* Seconds a request waits for a silent server (and for a connect) before it ends with
 * ZABCS_TIMEOUT: the environment variable KELXPORT_IDLE_TIMEOUT (a positive decimal), else this. */
#define ZABXPORT_IDLE_TIMEOUT_DEFAULT 300
#define ZABXPORT_IDLE_TIMEOUT_ENV "KELXPORT_IDLE_TIMEOUT"
/* Bounds of the cancel exchange, so that a server that goes on streaming, or never answers the
 * cancel, cannot hold the request: the records and responses it passes over before the answer
 * (KELXPORT_CANCEL_PASS, else this), and the idle seconds it waits in all (KELXPORT_CANCEL_IDLE,
 * else this, at most the idle time-out). Past either, the connection is closed and the request's
 * result is ZABCS_CANCEL. */
#define ZABXPORT_CANCEL_PASS_DEFAULT 10000
#define ZABXPORT_CANCEL_PASS_ENV "KELXPORT_CANCEL_PASS"
#define ZABXPORT_CANCEL_IDLE_DEFAULT 30
#define ZABXPORT_CANCEL_IDLE_ENV "KELXPORT_CANCEL_IDLE"

/* Carries one request of func to the remote server of srvr and takes in the whole answer: opens the
 * connection on first use (and keeps it), sends the request (lowered for an older server), hands
 * rows and data to the callbacks with srvr->pri_cb, fills the out-arguments and closes the
 * connection when the request, the server or a failure calls for it. Returns the ZabCS code:
 * ZABCS_IN_PROGRESS while another request runs on the connection, ZABCS_TIMEOUT when the server
 * stays silent, the server's rc otherwise. Arguments after func, in this order and with these C
 * types (integers of 32 bits or less are passed as int or unsigned; dates as int64_t):
 *   1 2 4 5 94 98 109      none
 *   0    ZabXPortVersion version
 *   3    const char* userid, const char* passwd (at most 20 characters each), ZabUser* user (filled)
 *   6    ZabUser* user, ZabPasswdRC* passwd_rc         7  ZabUser* user
 *   8    ZabUser* user, const char* passwd, int new_pass, ZabPasswdRC* passwd_rc
 *   9 13 const char* usr, const char* grp, ZabAgid agid, ZabFid fid, ZabUserQueryFunc / ZabGroupQueryFunc
 *   10 11 ZabGroup* group   12 ZabGroup* group, ZabId prev_owner_id   14 15 ZabGroup* group, ZabUser* user
 *   16 18 ZabFolder* folder   17 ZabFid fid   24 ZabFid fid, ZabFolderIdQueryFunc
 *   19   const char* ids, const char* app_grp, const char* fold, ZabFolderQueryFunc
 *   121  const char* ids, const char* app_grp, const char* fold, int query_type, uint32_t* remaining
 *        (may be null), ZabFolderQueryFunc
 *   20   ZabFid fid, const char* ids, ZabFolder** out
 *   21 23 ZabFolder* folder, ZabId id   22 ZabFid fid, ZabId id
 *   25   ZabFid fid, ZabAgid agid, ZabAid aid, int fld_num, ZabFolAgFld* flds
 *   26   ZabFid fid, ZabAgid agid, ZabAid aid   27 ZabFid fid, ZabAgid agid, int fld_num, ZabFolAgFld* flds
 *   28 30 ZabApplGroup* appl_grp, ZabSid sid   29 ZabApplGroup* appl_grp
 *   31   int get_all, const char* ids, const char* app_grp, ZabFid fid, ZabApplGroupQueryFunc
 *   32   ZabAgid agid, const char* ids, ZabApplGroup** out
 *   33 35 ZabAgid agid, ZabIdApplGroup* id_info, ZabId id   34 ZabAgid agid, ZabId id
 *   36   ZabAgid agid, ZabApplGroupIdQueryFunc   37 ZabAgid agid, ZabId id, ZabIdApplGroup** out
 *   38 40 ZabAgid agid, ZabAppl* appl   39 ZabAgid agid, ZabAid aid
 *   41 43 ZabAgid agid, ZabAid aid, ZabIdAppl* id_info, ZabId id   42 ZabAgid agid, ZabAid aid, ZabId id
 *   44   ZabAgid agid, ZabAid aid, ZabApplIdQueryFunc   45 ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl**
 * out 46 47 48 ZabStorageNode* snode, ZabSid sid   49 50 51 ZabStorageSet* sset 52   ZabStorageSetQueryFunc
 * 53 ZabSid sid, ZabStorageSet** out 54 95 ZabApplGroup* appl_grp, ZabStorageNode* snode_pri, ZabStorageNode*
 * snode_sec, ZabDocList* list, ZabDocHandle* handle, int comp_type, int new_comp_type, ZabDataStoreFunc (may
 * be null) 96   as 54, with int64_t seg_date after handle 55   ZabApplGroup* appl_grp, ZabDoc* doc   56
 * ZabApplGroup* appl_grp, ZabDoc* orig_doc, ZabDoc* upd_doc 57 103 ZabApplGroup* appl_grp, ZabDocList*
 * doc_list, ZabDocArray* doc_array, ZabSegment* seg, ZabLoad* load, uint32_t* rows (in: sent; out: returned)
 *   58   ZabApplGroup* appl_grp, ZabLoad* load, uint32_t* rows
 *   59 100 112 ZabApplGroup* appl_grp, const char* sql, ZabDBSeg* seg, ZabTextSearch* text_search,
 *        ZabAnnSearch* ann_search, int search_type, int ann_type, uint32_t extra, ZabDocQueryFunc
 *   60 101 ZabApplGroup* appl_grp, ZabAppl* appl, ZabStorageNode* snode, ZabDoc* doc, ZabResHandle* res_hndl,
 *        int doc_type, int comp_type, int ann_type, ZabDataRetrieveFunc
 *   61   ZabApplGroup* appl_grp, ZabDoc* doc, char** opts
 *   62   ZabApplGroup* appl_grp, ZabStorageNode* snode, int comp_type, ZabResHandle* hndl,
 * ZabDataRetrieveFunc 63   ZabResHandle* hndl   64 ZabAgid agid, ZabRid rid, ZabResHandle** out 65   ZabAgid
 * agid, ZabResHandleQueryFunc   66 ZabAgid agid, ZabRid* rid 67 68 99 ZabApplGroup* appl_grp, ZabDoc* doc,
 * ZabAnn* ann 69   ZabAgid agid, ZabDocHandle* doc_hndl, ZabAnnQueryFunc (may be null) 70 71 ZabNamedQuery*
 * named_q   72 ZabId uid, ZabFid fid, const char* name 73   ZabFid fid, ZabNamedQueryQueryFunc   74 const
 * char* sql, ZabSegmentQueryFunc 75 76 77 ZabPrinter* prt   78 ZabPrinterQueryFunc   79 80 81
 * ZabPrinterOptions* opts 82   ZabPrinterOptionsQueryFunc   83 ZabSystem* system   84 ZabSystem** out   85
 * ZabCDid* id 86   ZabAgid agid, char* load_id (ZABXPORT_LOAD_ID_SIZE bytes) 87   ZabApplGroup* appl_grp,
 * ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, int sm_mask, const char* name, int comp_type, int
 * new_comp_type, int64_t exp_date, uint32_t* bytes_stored, ZabDataStoreFunc 88   ZabApplGroup* appl_grp,
 * ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, int sm_mask, const char* name, uint32_t off, uint32_t
 * len, ZabDataRetrieveFunc 89   ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load   90 ZabLoad*
 * load 91   uint32_t msg_num, int flds_num, ZabMsgField* flds, ZabDocHandle* hndl, int comp_type,
 *        ZabDataStoreFunc (may be null)
 *   92 97 int recompress, int ann_type, ZabDocFunc, ZabHandleFunc, ZabDataRetrieveFunc
 *   93   ZabPrinter* prt, const char* options, const char* notes, ZabDocPrinterFunc
 *   102  ZabApplGroup* appl_grp, ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, int sm_mask, ZabDoc*
 * doc, const char* name, uint32_t off, uint32_t len, ZabDocLocation* location, char** info (may be null) 104
 * ZabTextSearch* text_search, ZabDocSearchFunc, ZabDocSearchFoundFunc 105  ZabApplGroup* appl_grp, uint32_t
 * mask, int64_t date 106  ZabApplGroup* appl_grp, const char* table_name 107  ZabApplGroupList* ag_list, int
 * all_appl_grps, uint32_t mask, int64_t date, uint32_t min_percent, uint32_t max_percent, uint32_t
 * max_threshold 108  const char* userid, char* actual_userid (ZABXPORT_PASSWD_SIZE bytes),
 * ZabServerUnifiedLoginClientFunc 110  const char* str, uint32_t* len   111 const char* file,
 * ZabDataRetrieveFunc 113 114 ZabPrinter* prt, ZabUser* user, ZabGroup* group   115 ZabPrinter* prt,
 * ZabPrinterIdQueryFunc 116  int get_user_id, ZabId* id 117 119 ZabUser* user, ZabUser* owner_user, ZabGroup*
 * owner_group, ZabUsrGrpIdPerms perms 118  ZabUser* user, ZabUser* owner_user, ZabGroup* owner_group   120
 * ZabId id, ZabUserGroupIdQueryFunc Records and texts written to an out-argument (ZabFolder** and the like,
 * char** texts) belong to the caller. It takes the list apart and calls the typed entry point of the
 * code (below), which new callers use directly so that the compiler checks each call. */
ZabCS ZabXPORT_ClientRequest(ZabServer* srvr, ZabXPortFunc func, ...);
/* ZabXPORT_ClientRequest with its arguments in a va_list. */
ZabCS ZabXPORT_ClientRequestV(ZabServer* srvr, ZabXPortFunc func, va_list args);
/* Typed entry points: one per request code, or per family of codes of one body shape that then
 * take the code itself (another code gives ZABCS_LOGIC_ERROR). Each takes the body fields, the
 * out-arguments and the callbacks of its codes with their own types and behaves exactly as
 * ZabXPORT_ClientRequest with the same arguments. */
/* 1 2 4 5 94 98 109: no arguments */
ZabCS ZabXPORT_ClientNoBody(ZabServer* srvr, ZabXPortFunc func);
/* 0 */
ZabCS ZabXPORT_ClientVersion(ZabServer* srvr, ZabXPortVersion version);
/* 3: texts of at most 20 characters; user is filled */
ZabCS ZabXPORT_ClientLogin(ZabServer* srvr, const char* userid, const char* passwd, ZabUser* user);
/* 6 */
ZabCS ZabXPORT_ClientUserAdd(ZabServer* srvr, ZabUser* user, ZabPasswdRC* passwd_rc);
/* 7 */
ZabCS ZabXPORT_ClientUserDelete(ZabServer* srvr, ZabUser* user);
/* 8: passwd of at most 20 characters */
ZabCS ZabXPORT_ClientUserUpdate(ZabServer* srvr, ZabUser* user, const char* passwd, int new_pass,
                                ZabPasswdRC* passwd_rc);
/* 9 */
ZabCS ZabXPORT_ClientUserQuery(ZabServer* srvr, const char* usr, const char* grp, ZabAgid agid, ZabFid fid,
                               ZabUserQueryFunc row);
/* 13 */
ZabCS ZabXPORT_ClientGroupQuery(ZabServer* srvr, const char* usr, const char* grp, ZabAgid agid, ZabFid fid,
                                ZabGroupQueryFunc row);
/* 10 11 */
ZabCS ZabXPORT_ClientGroup(ZabServer* srvr, ZabXPortFunc func, ZabGroup* group);
/* 12 */
ZabCS ZabXPORT_ClientGroupUpdate(ZabServer* srvr, ZabGroup* group, ZabId prev_owner_id);
/* 14 15 */
ZabCS ZabXPORT_ClientGroupUser(ZabServer* srvr, ZabXPortFunc func, ZabGroup* group, ZabUser* user);
/* 16 18 */
ZabCS ZabXPORT_ClientFolder(ZabServer* srvr, ZabXPortFunc func, ZabFolder* folder);
/* 17 */
ZabCS ZabXPORT_ClientFolderDelete(ZabServer* srvr, ZabFid fid);
/* 19 */
ZabCS ZabXPORT_ClientFolderQuery(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                                 ZabFolderQueryFunc row);
/* 121 (remaining may be null) */
ZabCS ZabXPORT_ClientFolderQuery1(ZabServer* srvr, const char* ids, const char* app_grp, const char* fold,
                                  ZabFolderQueryType query_type, uint32_t* remaining, ZabFolderQueryFunc row);
/* 20 */
ZabCS ZabXPORT_ClientFolderGetInfo(ZabServer* srvr, ZabFid fid, const char* ids, ZabFolder** folder);
/* 21 23 */
ZabCS ZabXPORT_ClientFolderId(ZabServer* srvr, ZabXPortFunc func, ZabFolder* folder, ZabId id);
/* 22 */
ZabCS ZabXPORT_ClientFolderIdDelete(ZabServer* srvr, ZabFid fid, ZabId id);
/* 24 */
ZabCS ZabXPORT_ClientFolderIdQuery(ZabServer* srvr, ZabFid fid, ZabFolderIdQueryFunc row);
/* 25 */
ZabCS ZabXPORT_ClientFolderApplGroupAdd(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid,
                                        ZabIndex fld_num, ZabFolAgFld* flds);
/* 26 */
ZabCS ZabXPORT_ClientFolderApplGroupDelete(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabAid aid);
/* 27 */
ZabCS ZabXPORT_ClientFolderApplGroupUpdate(ZabServer* srvr, ZabFid fid, ZabAgid agid, ZabIndex fld_num,
                                           ZabFolAgFld* flds);
/* 28 30 */
ZabCS ZabXPORT_ClientApplGroup(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabSid sid);
/* 29 */
ZabCS ZabXPORT_ClientApplGroupDelete(ZabServer* srvr, ZabApplGroup* appl_grp);
/* 31 */
ZabCS ZabXPORT_ClientApplGroupQuery(ZabServer* srvr, int get_all, const char* ids, const char* app_grp,
                                    ZabFid fid, ZabApplGroupQueryFunc row);
/* 32 */
ZabCS ZabXPORT_ClientApplGroupGetInfo(ZabServer* srvr, ZabAgid agid, const char* ids,
                                      ZabApplGroup** appl_grp);
/* 33 35 */
ZabCS ZabXPORT_ClientApplGroupId(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabIdApplGroup* id_info,
                                 ZabId id);
/* 34 */
ZabCS ZabXPORT_ClientApplGroupIdDelete(ZabServer* srvr, ZabAgid agid, ZabId id);
/* 36 */
ZabCS ZabXPORT_ClientApplGroupIdQuery(ZabServer* srvr, ZabAgid agid, ZabApplGroupIdQueryFunc row);
/* 37 */
ZabCS ZabXPORT_ClientApplGroupIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabId id, ZabIdApplGroup** id_info);
/* 38 40 */
ZabCS ZabXPORT_ClientAppl(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabAppl* appl);
/* 39 */
ZabCS ZabXPORT_ClientApplDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid);
/* 41 43 */
ZabCS ZabXPORT_ClientApplId(ZabServer* srvr, ZabXPortFunc func, ZabAgid agid, ZabAid aid, ZabIdAppl* id_info,
                            ZabId id);
/* 42 */
ZabCS ZabXPORT_ClientApplIdDelete(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id);
/* 44 */
ZabCS ZabXPORT_ClientApplIdQuery(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabApplIdQueryFunc row);
/* 45 */
ZabCS ZabXPORT_ClientApplIdGetInfo(ZabServer* srvr, ZabAgid agid, ZabAid aid, ZabId id, ZabIdAppl** id_info);
/* 46 47 48 */
ZabCS ZabXPORT_ClientStorageNode(ZabServer* srvr, ZabXPortFunc func, ZabStorageNode* snode, ZabSid sid);
/* 49 50 51 */
ZabCS ZabXPORT_ClientStorageSet(ZabServer* srvr, ZabXPortFunc func, ZabStorageSet* sset);
/* 52 */
ZabCS ZabXPORT_ClientStorageSetQuery(ZabServer* srvr, ZabStorageSetQueryFunc row);
/* 53 */
ZabCS ZabXPORT_ClientStorageSetGetInfo(ZabServer* srvr, ZabSid sid, ZabStorageSet** sset);
/* 54 95 96 (seg_date is sent by 96 alone; store may be null) */
ZabCS ZabXPORT_ClientDocAdd(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp,
                            ZabStorageNode* snode_pri, ZabStorageNode* snode_sec, ZabDocList* list,
                            ZabDocHandle* handle, ZabDateType seg_date, ZabCompressType comp_type,
                            ZabCompressType new_comp_type, ZabDataStoreFunc store);
/* 55 */
ZabCS ZabXPORT_ClientDocDelete(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc);
/* 56 */
ZabCS ZabXPORT_ClientDocUpdate(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* orig_doc, ZabDoc* upd_doc);
/* 57 103 (rows: in the count sent, out the count returned) */
ZabCS ZabXPORT_ClientDocLoad(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabDocList* doc_list,
                             ZabDocArray* doc_array, ZabSegment* seg, ZabLoad* load, uint32_t* rows);
/* 58 */
ZabCS ZabXPORT_ClientDocUnload(ZabServer* srvr, ZabApplGroup* appl_grp, ZabLoad* load, uint32_t* rows);
/* 59 100 112 */
ZabCS ZabXPORT_ClientDocQuery(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, const char* sql,
                              ZabDBSeg* seg, ZabTextSearch* text_search, ZabAnnSearch* ann_search,
                              ZabSearchType search_type, ZabAnnType ann_type, uint32_t extra,
                              ZabDocQueryFunc row);
/* 60 101 */
ZabCS ZabXPORT_ClientDocGet(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabAppl* appl,
                            ZabStorageNode* snode, ZabDoc* doc, ZabResHandle* res_hndl, ZabDocType doc_type,
                            ZabCompressType comp_type, ZabAnnType ann_type, ZabDataRetrieveFunc retrieve);
/* 61 */
ZabCS ZabXPORT_ClientDocPrinterOptions(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDoc* doc, char** opts);
/* 62 */
ZabCS ZabXPORT_ClientResGet(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode,
                            ZabCompressType comp_type, ZabResHandle* hndl, ZabDataRetrieveFunc retrieve);
/* 63 */
ZabCS ZabXPORT_ClientResHandleAdd(ZabServer* srvr, ZabResHandle* hndl);
/* 64 */
ZabCS ZabXPORT_ClientResHandleGetInfo(ZabServer* srvr, ZabAgid agid, ZabRid rid, ZabResHandle** hndl);
/* 65 */
ZabCS ZabXPORT_ClientResHandleQuery(ZabServer* srvr, ZabAgid agid, ZabResHandleQueryFunc row);
/* 66 */
ZabCS ZabXPORT_ClientResGetId(ZabServer* srvr, ZabAgid agid, ZabRid* rid);
/* 67 68 99 */
ZabCS ZabXPORT_ClientAnn(ZabServer* srvr, ZabXPortFunc func, ZabApplGroup* appl_grp, ZabDoc* doc,
                         ZabAnn* ann);
/* 69 (row may be null) */
ZabCS ZabXPORT_ClientAnnQuery(ZabServer* srvr, ZabAgid agid, ZabDocHandle* doc_hndl, ZabAnnQueryFunc row);
/* 70 71 */
ZabCS ZabXPORT_ClientNamedQuery(ZabServer* srvr, ZabXPortFunc func, ZabNamedQuery* named_q);
/* 72 */
ZabCS ZabXPORT_ClientNamedQueryDelete(ZabServer* srvr, ZabId uid, ZabFid fid, const char* name);
/* 73 */
ZabCS ZabXPORT_ClientNamedQueryQuery(ZabServer* srvr, ZabFid fid, ZabNamedQueryQueryFunc row);
/* 74 */
ZabCS ZabXPORT_ClientSegmentQuery(ZabServer* srvr, const char* sql, ZabSegmentQueryFunc row);
/* 75 76 77 */
ZabCS ZabXPORT_ClientPrinter(ZabServer* srvr, ZabXPortFunc func, ZabPrinter* prt);
/* 78 */
ZabCS ZabXPORT_ClientPrinterQuery(ZabServer* srvr, ZabPrinterQueryFunc row);
/* 79 80 81 */
ZabCS ZabXPORT_ClientPrinterOptions(ZabServer* srvr, ZabXPortFunc func, ZabPrinterOptions* opts);
/* 82 */
ZabCS ZabXPORT_ClientPrinterOptionsQuery(ZabServer* srvr, ZabPrinterOptionsQueryFunc row);
/* 83 */
ZabCS ZabXPORT_ClientSystemUpdate(ZabServer* srvr, ZabSystem* system);
/* 84 */
ZabCS ZabXPORT_ClientSystemGetInfo(ZabServer* srvr, ZabSystem** system);
/* 85 */
ZabCS ZabXPORT_ClientGetCDid(ZabServer* srvr, ZabCDid* id);
/* 86 (load_id: ZABXPORT_LOAD_ID_SIZE bytes) */
ZabCS ZabXPORT_ClientGetLoadId(ZabServer* srvr, ZabAgid agid, char* load_id);
/* 87 */
ZabCS ZabXPORT_ClientSMStore(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name,
                             ZabCompressType comp_type, ZabCompressType new_comp_type, ZabDateType exp_date,
                             uint32_t* bytes_stored, ZabDataStoreFunc store);
/* 88 */
ZabCS ZabXPORT_ClientSMRetrieve(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                                ZabStorageNode* snode_sec, ZabSMMask sm_mask, const char* name, uint32_t off,
                                uint32_t len, ZabDataRetrieveFunc retrieve);
/* 89 */
ZabCS ZabXPORT_ClientSMUnload(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode, ZabLoad* load);
/* 90 */
ZabCS ZabXPORT_ClientLoadAdd(ZabServer* srvr, ZabLoad* load);
/* 91 (store may be null) */
ZabCS ZabXPORT_ClientSysLogAdd(ZabServer* srvr, uint32_t msg_num, ZabIndex flds_num, ZabMsgField* flds,
                               ZabDocHandle* hndl, ZabCompressType comp_type, ZabDataStoreFunc store);
/* 92 97 */
ZabCS ZabXPORT_ClientDocBulkProcess(ZabServer* srvr, ZabXPortFunc func, int recompress, ZabAnnType ann_type,
                                    ZabDocFunc next_doc, ZabHandleFunc handle, ZabDataRetrieveFunc retrieve);
/* 93 */
ZabCS ZabXPORT_ClientDocBulkPrint(ZabServer* srvr, ZabPrinter* prt, const char* options, const char* notes,
                                  ZabDocPrinterFunc next_doc);
/* 102 (info may be null) */
ZabCS ZabXPORT_ClientSMQuery(ZabServer* srvr, ZabApplGroup* appl_grp, ZabStorageNode* snode_pri,
                             ZabStorageNode* snode_sec, ZabSMMask sm_mask, ZabDoc* doc, const char* name,
                             uint32_t off, uint32_t len, ZabDocLocation* location, char** info);
/* 104 */
ZabCS ZabXPORT_ClientDocBulkSearch(ZabServer* srvr, ZabTextSearch* text_search, ZabDocSearchFunc next_doc,
                                   ZabDocSearchFoundFunc found);
/* 105 */
ZabCS ZabXPORT_ClientApplGroupMaint(ZabServer* srvr, ZabApplGroup* appl_grp, uint32_t mask, ZabDateType date);
/* 106 */
ZabCS ZabXPORT_ClientSegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name);
/* 107 */
ZabCS ZabXPORT_ClientSMMaint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, uint32_t mask,
                             ZabDateType date, uint32_t min_percent, uint32_t max_percent,
                             uint32_t max_threshold);
/* 108 (actual_userid: ZABXPORT_PASSWD_SIZE bytes) */
ZabCS ZabXPORT_ClientUnifiedLogin(ZabServer* srvr, const char* userid, char* actual_userid,
                                  ZabServerUnifiedLoginClientFunc step);
/* 110 */
ZabCS ZabXPORT_ClientStringLength(ZabServer* srvr, const char* str, uint32_t* len);
/* 111 */
ZabCS ZabXPORT_ClientFileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc retrieve);
/* 113 114 */
ZabCS ZabXPORT_ClientPrinterId(ZabServer* srvr, ZabXPortFunc func, ZabPrinter* prt, ZabUser* user,
                               ZabGroup* group);
/* 115 */
ZabCS ZabXPORT_ClientPrinterIdQuery(ZabServer* srvr, ZabPrinter* prt, ZabPrinterIdQueryFunc row);
/* 116 */
ZabCS ZabXPORT_ClientUserGroupGetId(ZabServer* srvr, int get_user_id, ZabId* id);
/* 117 119 */
ZabCS ZabXPORT_ClientUserGroupId(ZabServer* srvr, ZabXPortFunc func, ZabUser* user, ZabUser* owner_user,
                                 ZabGroup* owner_group, ZabUsrGrpIdPerms perms);
/* 118 */
ZabCS ZabXPORT_ClientUserGroupIdDelete(ZabServer* srvr, ZabUser* user, ZabUser* owner_user,
                                       ZabGroup* owner_group);
/* 120 */
ZabCS ZabXPORT_ClientUserGroupIdQuery(ZabServer* srvr, ZabId id, ZabUserGroupIdQueryFunc row);

/* Asks the request running on srvr to stop (after the caller raised the handle's cancel mark with
 * ZabCS_CancelRaise): interrupts the transfer in progress within about a second. Callable from any
 * thread; it touches only the connection's module handle, under the connection's cancel mutex. 0. */
ZabCS ZabXPORT_ClientCancel(ZabServer* srvr);
/* The cancel exchange on the open connection xdrs: sends XPORT_CANCEL under the next transaction id
 * and passes over what the server still sends until its cancel answer (appl_grp types the rows of a
 * document query). 1 when the server answered the cancel (its close request sets *terminate), 3 or
 * 2 when the exchange failed; the responses of other requests before the answer are released. Past
 * the bounds above it stops reading, sets *terminate and gives 1. */
ZabCS ZabXPORTP_CancelRequest(ZabServer* srvr, ZabXDR* xdrs, int* terminate, ZabApplGroup* appl_grp);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELXPORT_H */
