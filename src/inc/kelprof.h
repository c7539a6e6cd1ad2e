/* Profile files and buffers: ini-style texts of "[section]" headers and "key=value" lines, held in a
 * file or in a heap text. Every reader and writer of profiles in the system goes through these.
 *
 * Lines are classed by their first byte ('[' header, LF or CR blank, ';' comment, else an entry when
 * it holds '='); section and key names compare case-blind; the first matching header and the first
 * matching key count. Readers look at no more than the first 32766 bytes of a line.
 *
 * The calls keep no state but the table locks a thread holds, and may run in several threads at
 * once. File writers replace the file whole (temporary file in the same directory, synced, renamed
 * over the old one with its mode kept) under an exclusive lock on the lock file "<file>.lck" beside
 * it, held across the read-modify-write, so readers see the old or the new file and concurrent
 * writers lose no update. No function throws. */
#ifndef KELPROF_H
#define KELPROF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the working line buffer: a line of up to ZABPROF_LINE_SIZE - 1 bytes, its LF included, is
 * read whole; a longer one is read as its first ZABPROF_LINE_SIZE - 1 bytes. */
#define ZABPROF_LINE_SIZE 32767

/* ---- Readers ----
 * Copy the value of entry in section into buffer (at most buf_len - 1 bytes and a NUL, the rest of
 * the buffer zeroed as strncpy does) and return the length of the text left in buffer. The value is trimmed
 * of white space and loses one pair of enclosing quotes (' or "). When the section or key is missing the
 * buffer holds def_value (or "" when def_value is null). With a null entry the buffer holds "1" when the
 * section exists, else "0" when def_value is given and "" when it is not. buf_len 0 writes nothing and
 * returns 0. */

/* Reads ini_file; a file that is missing or cannot be read is an empty profile. */
int ZabPROF_GetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                    char* buffer, size_t buf_len, const char* ini_file);
/* The same as ZabPROF_GetPrivateProfileString. */
int ZabPROF_XGetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                     char* buffer, size_t buf_len, const char* ini_file);
/* Reads the NUL-terminated profile text ini_buf (null is an empty profile). */
int ZabPROF_BufferGetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                          char* buffer, size_t buf_len, const char* ini_buf);

/* ---- Writers ----
 * entry and value given: set the key (replace its line by "entry=value", or insert it before the
 * section's trailing run of blank and comment lines, or append the section, the line and one empty
 * line). entry given, value null: delete the key's line. entry null: delete the whole section.
 * value is written as given. A set that the readers could not find again is refused and writes
 * nothing: CR or LF in section, entry or value; ']' in section; '=' in entry or an entry that begins
 * with '[' or ';'; a header or "entry=value" line, LF included, longer than ZABPROF_LINE_SIZE - 1. */

/* Edits the heap profile text *ini_buf (from malloc; null is an empty profile). The text may be moved
 * to a new block, whose address is stored in *ini_buf; the caller keeps owning it and frees it with
 * free(). 0 done (also for the delete of a section that does not exist); 1 no memory, a refused
 * set, or the key to delete is not in its section; the text is then unchanged. */
int ZabPROF_BufferWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                            char** ini_buf);
/* Edits ini_file (a missing file is an empty profile, so a delete creates it empty) and writes it
 * back with CR LF line ends (every CR of the old file is dropped first). 0 done; else the errno of
 * the failing file operation, EINVAL for a refused set or a file that holds a NUL byte (the readers
 * end the text there, so a rewrite would lose what follows), or 1 (no memory, or the key to delete
 * is missing): the file is then untouched. */
int ZabPROF_WritePrivateProfileString(const char* section, const char* entry, const char* value,
                                      const char* ini_file);
/* The same with LF line ends. */
int ZabPROF_WritePrivateProfileStringOS(const char* section, const char* entry, const char* value,
                                        const char* ini_file);
/* ZabPROF_WritePrivateProfileString under a second name. */
int ZabPROF_XWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                       const char* ini_file);
/* ZabPROF_WritePrivateProfileStringOS under a second name. */
int ZabPROF_XWritePrivateProfileStringOS(const char* section, const char* entry, const char* value,
                                         const char* ini_file);

/* ---- Table lock ----
 * Holds the exclusive write lock of ini_file (the lock file "<file>.lck" the writers take, the name
 * resolved as they resolve it) for the calling thread, so that a read-modify-write over several calls
 * is one change. While the thread holds it, the file writers it calls for that file take no second
 * lock; other threads and processes wait. Nests: each ZabPROF_LockFile needs its ZabPROF_UnlockFile,
 * and the last one releases the lock. 0 done; -1 the lock file cannot be opened or locked (or, for
 * unlock, this thread does not hold it). */
int ZabPROF_LockFile(const char* ini_file);
int ZabPROF_UnlockFile(const char* ini_file);

#ifdef __cplusplus
}
#endif

#endif
