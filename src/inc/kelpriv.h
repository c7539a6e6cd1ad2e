/* Connection profile and temporary file names.
 *
 * The connection information of a server handle comes from the instance's section "@SRV@_<name>"
 * of the instance configuration (kelcfg.h): keys PROTOCOL, HOST, PORT, COMPRESS, COMPRESS_MISC,
 * DISCONNECT and, for a local connection, SRVR_INSTANCE and the SRVR_FLAGS_ switches. The temporary
 * directory is KEL_TMP, else TEMP, else TMP, else "/tmp/"; the print directories are the ':'
 * separated list KEL_PRINT_PATH (with the same fallbacks for the first). Empty variables and empty
 * list entries count as absent.
 *
 * Names made by ZabPRIV_Create*FileName are predictable (process and thread id): every caller
 * creates such a file with open(O_CREAT | O_EXCL | O_NOFOLLOW, 0600) and treats EEXIST as a
 * failure, never opening an existing file under that name. No function throws. */
#ifndef KELPRIV_H
#define KELPRIV_H

#include <stddef.h>

#include "kelcs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room callers give directories and file names. */
#define ZABPRIV_PATH_SIZE 4096

/* Fills con_info for the instance name (null or "" is ARCHIVE); server nonzero: the calling process
 * is the archive server (a local connection). Only sets bits of flags1 and flags2. A port already in
 * con_info (type 2 or 4) wins over PORT. 0; 6 for an unknown or malformed PROTOCOL or PORT, a HOST
 * longer than the field (254 characters), or, in server mode, a configuration that cannot be built;
 * 9 out of memory. For a local connection yb_name and yb_cfg become heap texts of con_info's
 * owner. */
ZabCS ZabPRIV_GetServerConnectionInfo(const char* name, int server, ZabConnectInfo* con_info);

/* Storage-set hook (ZabSSetServerFunc): pri is the current ZabServer (may be null). When its name
 * equals name, returns pri (the node is served through it); otherwise fills con_info from name's
 * section in client mode and returns null. */
ZabServer* ZabPRIV_SSetGetInfoFunc(void* pri, const char* name, ZabConnectInfo* con_info);
/* Always fills con_info from name's section in client mode; returns null. */
ZabServer* ZabPRIV_SSetGetInfoFunc2(void* pri, const char* name, ZabConnectInfo* con_info);

/* Directory number dir_num of the list env_dir (the value of the directory variable, may be null),
 * falling back to TEMP, TMP and "/tmp/" when it is absent. dir_num 0 copies the text as it stands;
 * 1, 2, ... select a list entry (only 1 for a fallback) and end it with '/'. Returns dir, or null
 * when there is no such entry or it does not fit in dir_size bytes (dir then holds "", except
 * that with nothing set a number above 1 leaves "/tmp/" in it). */
char* ZabPRIV_Dir(char* dir, size_t dir_size, int dir_num, const char* env_dir);
/* The temporary directory (KEL_TMP entry 1), ending in '/'. */
char* ZabPRIV_TmpDir(char* dir, size_t dir_size);
/* Print directory dir_num (1, 2, ...) of KEL_PRINT_PATH, ending in '/'; null past the last one. */
char* ZabPRIV_PrintDir(char* dir, size_t dir_size, int dir_num);

/* The directory (print directory dir_num when print is set, else the temporary directory) followed
 * by "KEL.<process id>.<thread id>", then ".extra1" and ".extra2" for each one given. Returns file,
 * or null (file then holds "") when the directory does not exist or the name does not fit in
 * file_size bytes. See the note above on creating the file. */
char* ZabPRIV_CreateFileName(char* file, size_t file_size, int print, int dir_num, const char* extra1,
                             const char* extra2);
char* ZabPRIV_CreateTmpFileName(char* file, size_t file_size, const char* extra1, const char* extra2);
char* ZabPRIV_CreatePrintFileName(char* file, size_t file_size, int dir_num, const char* extra1,
                                  const char* extra2);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPRIV_H */
