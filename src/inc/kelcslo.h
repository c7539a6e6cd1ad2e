/* The large-object descriptor: the record that says how a document stored in several segments is
 * laid out (pages, pages per segment, where each further segment lies, the page attribute names and
 * per page an identifier and attribute values), its resumable reader, its writer and its release.
 *
 * Byte form (big-endian 32-bit integers, length bytes unsigned, no padding): flag word; with
 * ZAB_LO_VERSION_CPGID the code page; pages; pages per segment; the segment entries (comp_off as the
 * flags say, comp_len, name length 0 to 2 where 0 repeats the previous name, name); attribute name
 * count and names; page entries (page number, with ZAB_LO_VERSION_PAGE_ID the identifier, value
 * count, values: id, level, text); a page number of 0 as the end mark.
 *
 * Every text of the record is a heap string of its own, every array and table a heap block of its
 * own; ZabCS_LargeObjectFree releases them. */
#ifndef KELCSLO_H
#define KELCSLO_H

#include <stddef.h>
#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"
#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ZabLargeObjectVersion;

#define ZAB_LO_VERSION_ALL_OFFSETS 0x1u /* comp_off is written for every segment entry (unless 0x2) */
#define ZAB_LO_VERSION_RUN_OFFSETS 0x2u /* the reader expects comp_off for the first entry only */
#define ZAB_LO_VERSION_PAGE_ID 0x4u     /* page entries carry an identifier */
#define ZAB_LO_VERSION_CPGID 0x8u       /* the descriptor names the code page of the page texts */

#define ZAB_LO_DEFAULT_CPGID 850u        /* code page of page texts when none is named */
#define ZAB_LO_SEGS_PER_ARRAY_MAX 2000u  /* segment entries per array of the segment table */
#define ZAB_LO_PAGE_INFO_PER_ARRAY 1000u /* page entries per array while a descriptor is read */
#define ZAB_LO_EXTRA_BUF_SIZE 512u       /* room for one item split between two pieces */

/* One further segment: where its data lies in the stored object named by name. */
typedef struct ZabLargeObjectSegment {
    uint32_t comp_off;
    uint32_t comp_len;
    char name[3]; /* up to two characters and a zero byte */
} ZabLargeObjectSegment;

typedef struct ZabLargeObjectPageValue {
    uint8_t id; /* index into idx_names */
    uint32_t level;
    char* value; /* owned text */
} ZabLargeObjectPageValue;

typedef struct ZabLargeObjectPageInfo {
    uint32_t page_num; /* from 1 */
    char* page_id;     /* owned text or null */
    uint8_t val_num;
    ZabLargeObjectPageValue* val; /* owned array of val_num values */
} ZabLargeObjectPageInfo;

typedef struct ZabLargeObjectIdxNames {
    char* name; /* owned text */
} ZabLargeObjectIdxNames;

typedef struct ZabLargeObject {
    ZabLargeObjectVersion version;
    uint32_t pages;
    uint32_t pages_seg;
    uint32_t segs_num; /* pages / pages_seg rounded up */
    uint16_t segs_per_array;
    /* segs_num - 1 entries (segments 1 to segs_num - 1): entry i is seg[i / segs_per_array]
     * [i % segs_per_array]; null when segs_num is below 2. */
    ZabLargeObjectSegment** seg;
    uint32_t page_info_cpgid;
    uint32_t page_info_num;
    uint16_t page_info_per_array;
    ZabLargeObjectPageInfo** page_info; /* entry i is page_info[i / per_array][i % per_array] */
    uint8_t idx_names_num;
    ZabLargeObjectIdxNames* idx_names;
    void* misc; /* the reader's state while the descriptor is read; null once it is complete */
} ZabLargeObject;

/* States of the reader: each reads one item of the byte form. */
typedef enum ZabLargeObjectState {
    ZAB_LO_STATE_VERSION = 0,
    ZAB_LO_STATE_PAGE_CPGID = 1,
    ZAB_LO_STATE_PAGES = 2,
    ZAB_LO_STATE_PAGES_SEG = 3,
    ZAB_LO_STATE_SEG_COMP_OFF = 4,
    ZAB_LO_STATE_SEG_COMP_LEN = 5,
    ZAB_LO_STATE_SEG_NAME_SIZE = 6,
    ZAB_LO_STATE_SEG_NAME = 7,
    ZAB_LO_STATE_IDX_CNT = 8,
    ZAB_LO_STATE_IDX_NAME_SIZE = 9,
    ZAB_LO_STATE_IDX_NAME = 10,
    ZAB_LO_STATE_PAGE_NUM = 11,
    ZAB_LO_STATE_PAGE_ID_SIZE = 12,
    ZAB_LO_STATE_PAGE_ID = 13,
    ZAB_LO_STATE_PAGE_VAL_NUM = 14,
    ZAB_LO_STATE_PAGE_VAL_ID = 15,
    ZAB_LO_STATE_PAGE_VAL_LEVEL = 16,
    ZAB_LO_STATE_PAGE_VAL_SIZE = 17,
    ZAB_LO_STATE_PAGE_VAL = 18
} ZabLargeObjectState;

/* The reader's state, kept in the record's misc while a descriptor is read. */
typedef struct ZabLargeObjectHandle {
    ZabLargeObject* lo;
    int done;
    ZabLargeObjectState state;
    ZabLargeObjectPageInfo* last_pl; /* the page entry being filled */
    size_t bytes_needed;
    size_t bytes_left;
    size_t extra_bytes;
    char extra_buf[ZAB_LO_EXTRA_BUF_SIZE];
    uint32_t cur_seg;
    uint8_t cur_idx;
    uint8_t cur_val;
    char prev_name[3];    /* the last non-empty segment name */
    ZabIconvHandle* conv; /* segment-name converter, opened at the first name */
} ZabLargeObjectHandle;

/* Receives the writer's bytes: (pri, buffer, length). The buffer stays the writer's and is reused;
 * the result is not looked at. */
typedef int (*ZabLargeObjectPutFunc)(void* pri, char* buf, uint32_t len);

/* 1 when the object name of hndl contains '$' (the document is stored in segments), else 0; null
 * gives 0. */
int ZabCS_DocIsLargeObject(const ZabDocHandle* hndl);

/* Feeds the next buf_size bytes of a descriptor to the reader. A nonzero start begins a new
 * descriptor and stores its new record in *lo_ptr; later calls pass 0 and the same lo_ptr. 0 while
 * reading and once complete (bytes after the end mark are ignored). On failure the record is
 * released, *lo_ptr set to null and the code returned: 9 memory, 3 no converter, 6 a descriptor
 * that is not sound (a segment name longer than two characters or empty as a text, 0 pages per segment, more
 * segments than a descriptor can describe). */
ZabCS ZabCS_DocGetLargeObject(ZabIconvStartupHandle iconv_startup_hndl, const char* buf, size_t buf_size,
                              int start, ZabLargeObject** lo_ptr);

/* Says that the descriptor's bytes have all been fed: 0 when its end mark was read; otherwise the
 * descriptor was cut short, the record is released, *lo_ptr set to null and 6 returned. A null
 * *lo_ptr gives 6. */
ZabCS ZabCS_DocEndLargeObject(ZabLargeObject** lo_ptr);

/* Writes lo in the byte form, handing the bytes to func(pri, ...) in pieces. 0; 9 when the work
 * buffer cannot be allocated, 3 when the segment-name converter cannot be opened, 6 for a record
 * that cannot be written (segs_num not pages / pages_seg rounded up, a text above 255 bytes or a
 * segment name above two, a page number of 0, a missing table or array): in these cases nothing
 * is handed to func. 3 also when converting a segment name fails, which stops the writing. */
ZabCS ZabCS_DocPutLargeObject(ZabIconvStartupHandle iconv_startup_hndl, ZabLargeObject* lo, void* pri,
                              ZabLargeObjectPutFunc func);

/* Releases a record; null is accepted. With all nonzero everything goes; with all 0 only the page
 * table, the attribute names and the reader state, and the record with its segment table stays. */
void ZabCS_LargeObjectFree(ZabLargeObject* lo, int all);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSLO_H */
