/* The indexed-file engine of the local database: the segment tables' fixed-record data files and
 * their key files. A table is a pair: a data file of fixed-length records (at multiples of the
 * record length, after a header slot) and an index file (a key store environment) with one key
 * member per field. Every key is a value in order-preserving form followed by the record position
 * (ZABISAM_POS_LEN bytes, big-endian), so keys of equal values stay in record order and every key
 * is unique. Records and keys are written only inside a load, which lands whole or not at all.
 *
 * Results are ZABISAM_ codes. Threads: every call is safe on different handles, also of the same
 * file; one handle is used by one thread at a time; a load runs in one thread from begin to end. */
#ifndef KELISAM_H
#define KELISAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---- */
#define ZABISAM_OKAY 0
#define ZABISAM_NOT_FOUND 101     /* no key satisfies the walk */
#define ZABISAM_STARTED 125       /* ZabISAM_Start when the engine runs already */
#define ZABISAM_ERR_NOT_STARTED 1 /* the engine is not started */
#define ZABISAM_ERR_ARGUMENT 2    /* null pointer, bad member, length, mode or size */
#define ZABISAM_ERR_NO_FILE 3     /* the file, or the directory of a new file, is missing (ENOENT) */
#define ZABISAM_ERR_EXISTS 4      /* create over a file that exists */
#define ZABISAM_ERR_FORMAT 5      /* not a file of this engine, or damaged */
#define ZABISAM_ERR_READ_ONLY 6   /* write on a read-only handle or on read-only media */
#define ZABISAM_ERR_IO 7          /* a system call failed; errno tells why */
#define ZABISAM_ERR_RANGE 8       /* not a record position of the table, or past 64-bit offsets */
#define ZABISAM_ERR_NO_LOAD 9     /* record or key write without an open load */
#define ZABISAM_ERR_BUSY 10       /* a load is open already on this handle or, in this thread, file */
#define ZABISAM_ERR_DUPLICATE 11  /* that key (value and position) is in the member already */
#define ZABISAM_ERR_NO_CURRENT 12 /* next or previous without a current key in the member */
#define ZABISAM_ERR_MEMORY 13     /* no memory */
#define ZABISAM_ERR_STORE 14      /* the key store failed otherwise */

/* ---- Limits and modes ---- */
#define ZABISAM_POS_LEN 8      /* bytes of the record position at the end of every key */
#define ZABISAM_MAX_MEMBERS 64 /* key members of one index file */
#define ZABISAM_MAX_VALUE 255  /* longest key value of a member, in bytes */
#define ZABISAM_READ 0         /* open mode: search only */
#define ZABISAM_UPDATE 1       /* open mode: search and load */
#define ZABISAM_KEY_BYTES 0    /* key form: bytes kept as they are (blank-padded text) */
#define ZABISAM_KEY_INTEGER 8  /* key form: signed integer of 1, 2, 4 or 8 bytes */
#define ZABISAM_KEY_DOUBLE 9   /* key form: IEEE double; -0.0 keys as 0.0, every NaN after +inf */
#define ZABISAM_DEFAULT_MAP_SIZE (256ull << 20) /* key store map of a file, grown when full */

/* One open table (data file and index file). Made by ZabISAM_Create or ZabISAM_Open, freed by
 * ZabISAM_Close or by ZabISAM_Stop. */
typedef struct ZabISAMTable ZabISAMTable;

/* ---- Engine ---- */
/* Starts the engine; the sizes must be positive and cap nothing. 0, 125 when started already. */
int ZabISAM_Start(int buffers, int files, int sectors);
/* Stops the engine: aborts open loads and closes every table still open, whose handles are then
 * gone. Called when no other thread uses the engine. Always 0. */
int ZabISAM_Stop(void);
/* Map size of key stores opened from now on (at least 64 KiB; 0 restores the default); a full
 * map grows and the load goes on. 0 or ZABISAM_ERR_ARGUMENT. */
int ZabISAM_SetMapSize(uint64_t bytes);

/* ---- Tables ---- */
/* Creates a table: a data file of recordLength-byte records and an index file with `members`
 * key members, member i keeping values of valueLengths[i] bytes (1 to ZABISAM_MAX_VALUE). Neither
 * file may exist; a missing directory gives ZABISAM_ERR_NO_FILE with errno ENOENT and nothing made.
 * *table receives an update handle. */
int ZabISAM_Create(const char* dataPath, const char* indexPath, uint32_t recordLength, int members,
                   const uint16_t* valueLengths, ZabISAMTable** table);
/* Opens a table made by ZabISAM_Create in mode ZABISAM_READ or ZABISAM_UPDATE; read-only media
 * (or files nobody may write) open for reading without a lock file. *table receives the handle. */
int ZabISAM_Open(const char* dataPath, const char* indexPath, int mode, ZabISAMTable** table);
/* Closes the handle and frees it; an open load of it is aborted first (so commit before closing),
 * which must then happen in the load's thread. 0, or the abort's code. */
int ZabISAM_Close(ZabISAMTable* table);
/* Record length of the table in bytes. */
uint32_t ZabISAM_RecordLength(const ZabISAMTable* table);
/* Position of the table's first record (a multiple of the record length, never 0). */
uint64_t ZabISAM_FirstPosition(const ZabISAMTable* table);
/* Number of key members. */
int ZabISAM_Members(const ZabISAMTable* table);
/* Bytes of a whole key of the member (value and position), 0 for a bad member. */
size_t ZabISAM_KeyLength(const ZabISAMTable* table, int member);

/* ---- Loads: records and keys land together or not at all ---- */
/* Opens a load on an update handle; waits while another thread loads into the same file. */
int ZabISAM_LoadBegin(ZabISAMTable* table);
/* Syncs the data file, then commits the keys. On failure the load is aborted and the code given. */
int ZabISAM_LoadCommit(ZabISAMTable* table);
/* Drops the load's keys and cuts the data file back to its length at ZabISAM_LoadBegin. */
int ZabISAM_LoadAbort(ZabISAMTable* table);
/* Reserves the next record of the load and gives its position in *pos. */
int ZabISAM_NewRecord(ZabISAMTable* table, uint64_t* pos);
/* Writes a whole record at a position reserved by this load. */
int ZabISAM_WriteRecord(ZabISAMTable* table, uint64_t pos, const void* record);
/* Adds to the member the key of `value` (the member's value length, in key form) for the record
 * at pos (a record of the table or of this load). */
int ZabISAM_AddKey(ZabISAMTable* table, int member, const void* value, uint64_t pos);

/* ---- Reads ---- */
/* Reads the whole record at pos into `record` (the record length). ZABISAM_ERR_RANGE when pos is
 * no record position of the table. The thread of an open load also sees the load's records. */
int ZabISAM_ReadRecord(ZabISAMTable* table, uint64_t pos, void* record);

/* ---- Key walks over one member ----
 * A found key is copied to `key` (ZabISAM_KeyLength bytes) and its record position to *pos, and
 * becomes the member's current key; otherwise the result is ZABISAM_NOT_FOUND with *pos 0. A search
 * key `target` is a whole key: the value in key form, then ZABISAM_POS_LEN bytes of 0x00 to stand
 * before every key of that value or of 0xFF to stand after them. `target` may be `key`. The thread
 * of an open load sees the load's keys; other readers see committed keys. */
/* First key of the member. */
int ZabISAM_First(ZabISAMTable* table, int member, unsigned char* key, uint64_t* pos);
/* Last key of the member. */
int ZabISAM_Last(ZabISAMTable* table, int member, unsigned char* key, uint64_t* pos);
/* First key not below target. */
int ZabISAM_GreaterEqual(ZabISAMTable* table, int member, const unsigned char* target, unsigned char* key,
                         uint64_t* pos);
/* Last key below target. */
int ZabISAM_Less(ZabISAMTable* table, int member, const unsigned char* target, unsigned char* key,
                 uint64_t* pos);
/* Last key not above target. */
int ZabISAM_LessEqual(ZabISAMTable* table, int member, const unsigned char* target, unsigned char* key,
                      uint64_t* pos);
/* Key after the current key; at the end ZABISAM_NOT_FOUND and the current key stays. */
int ZabISAM_Next(ZabISAMTable* table, int member, unsigned char* key, uint64_t* pos);
/* Key before the current key; at the start ZABISAM_NOT_FOUND and the current key stays. */
int ZabISAM_Previous(ZabISAMTable* table, int member, unsigned char* key, uint64_t* pos);

/* ---- Key forms ---- */
/* Turns a value into its order-preserving key form of `length` bytes: ZABISAM_KEY_BYTES copies
 * the bytes, ZABISAM_KEY_INTEGER reads a host-order signed integer of `length` bytes (1, 2, 4, 8),
 * ZABISAM_KEY_DOUBLE a host double (length 8). `key` may be `value`. 0 or ZABISAM_ERR_ARGUMENT. */
int ZabISAM_KeyForm(int mode, const void* value, size_t length, unsigned char* key);

#ifdef __cplusplus
}
#endif

#endif
