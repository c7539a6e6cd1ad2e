/* Operating-system services: the thin ZabOS_ layer between the system and the platform's C library.
 * Every subsystem calls these instead of the C library where a wrapper exists. Unless a line says
 * otherwise, a wrapper returns what the C call returns (-1 with errno, an error number, or null). */
#ifndef KELOS_H
#define KELOS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/timeb.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types ---- */

typedef pid_t zabos_pid_t;        /* process id */
typedef uid_t zabos_uid_t;        /* user id */
typedef gid_t zabos_gid_t;        /* group id */
typedef mode_t zabos_mode_t;      /* file mode bits */
typedef uint64_t zabos_tid_t;     /* thread id (the thread library's id, widened) */
typedef struct timeb kelos_timeb; /* whole seconds, milliseconds, zone, dst flag */

/* Operating-system codes; this platform answers ZABOS_TYPE_LINUX. */
typedef enum ZabOSType {
    ZABOS_TYPE_UNKNOWN = 0,
    ZABOS_TYPE_WIN32 = 1,
    ZABOS_TYPE_WIN64 = 2,
    ZABOS_TYPE_SOLARIS = 3,
    ZABOS_TYPE_SOLARIS_X86 = 4,
    ZABOS_TYPE_HPUX = 5,
    ZABOS_TYPE_HPUX_IA64 = 6,
    ZABOS_TYPE_MACOS = 7,
    ZABOS_TYPE_FREEBSD = 8,
    ZABOS_TYPE_NETBSD = 9,
    ZABOS_TYPE_OPENBSD = 10,
    ZABOS_TYPE_LINUX = 11,
    ZABOS_TYPE_OTHER_UNIX = 12
} ZabOSType;

/* Opaque handle of a loaded shared library (or of "no library" for an empty name). */
typedef struct ZabLLibHandlePri* ZabLLibHandle;

/* Opaque directory handle; ZabOS_DirOpen returns a pointer to one. */
typedef struct zabosp_dir_t zabos_dir_t;

/* Longest file name ZabOS_DirRead copies; its buffer holds this many bytes and a NUL. */
#define ZABOS_DIR_NAME_MAX 255

/* Caller-held state of ZabOS_getopt. Zero-fill it before the first call. */
typedef struct kelos_getopt {
    char* optarg; /* text of the current option's argument, or null */
    int optind;   /* index of the next argument; 0 at the start is taken as 1 */
    int optopt;   /* the option character just read */
    int opterr;   /* nonzero: messages on standard error */
    int intind;   /* not used by the parser */
    char* strind; /* position inside the current option group; null between groups */
} kelos_getopt;

/* File-system figures filled by ZabOS_statvfs. */
typedef struct kelos_statvfs {
    uint32_t id[2];       /* file-system id: low word, then the word after it */
    uint32_t blk_size;    /* size of the blocks counted below, in bytes */
    uint64_t blks_free;   /* free blocks */
    uint64_t blks_total;  /* blocks in the file system */
    uint64_t files_free;  /* free file nodes */
    uint64_t files_total; /* file nodes in the file system */
} kelos_statvfs;

/* ---- Shared libraries ---- */

/* Opens lib_name with lazy binding; null or "" gives a handle with no library. Null on failure
 * (loader errors are written to standard error). The caller frees it with ZabOS_FreeLibrary. */
ZabLLibHandle ZabOS_LoadLibrary(const char* lib_name);
/* Address of func_name in the library; def_func for a handle with no library; null when missing. */
void* ZabOS_GetProcAddress(ZabLLibHandle handle, const char* func_name, void* def_func);
/* Closes the library (if any) and frees the handle; null is ignored. */
void ZabOS_FreeLibrary(ZabLLibHandle handle);

/* ---- Platform identity ---- */

/* Always ZABOS_TYPE_LINUX. */
ZabOSType ZabOS_OperatingSystemType(void);
/* Code page of the process locale's code set; 819 when the code set is not known. */
int ZabOS_GetCodePage(void);
/* Code page for a code-set name (the platform's spellings and glibc's); 0 when unknown. */
int ZabOS_ConvertCodeSetToCodePage(const char* codeset);
/* Writes an empty text into path_name (when path_len > 0) and returns 0. */
int ZabOS_GetPathName(size_t path_len, char* path_name);

/* ---- Processes, users and the environment ---- */

zabos_pid_t ZabOS_Fork(void);
/* Runs cmd through the shell. Only for fixed command lines: text from outside goes through
 * ZabOS_RunCommand instead. */
int ZabOS_system(const char* cmd);
/* Runs the program argv[0] (searched in PATH when it holds no '/') with the null-terminated
 * argument vector argv, without a shell, and waits for it. Returns the child's wait status (as
 * from waitpid: test with WIFEXITED/WEXITSTATUS), or -1 with errno when it could not be started
 * (bad argv, fork or exec failure). The child is always reaped. */
int ZabOS_RunCommand(const char* const argv[]);
/* Ends the process at once (_exit): no exit handlers run. */
__attribute__((noreturn)) void ZabOS_Exit(int status);
zabos_pid_t ZabOS_GetProcessID(void);
zabos_tid_t ZabOS_GetThreadID(void);
/* Login name of the real user into username (cut to size-1 bytes and a NUL). 1 for size 0,
 * else the lookup's error number or 0 (an empty text when the user has no entry). */
int ZabOS_GetUserName(char* username, size_t size);
/* Stores the user id of username through uid_ptr: 0, the lookup's error number, or ENOENT when
 * the user has no entry. */
int ZabOS_GetUserIDFromUserName(const char* username, zabos_uid_t* uid_ptr);
zabos_uid_t ZabOS_GetUserID(void);
zabos_uid_t ZabOS_GetEffectiveUserID(void);
zabos_gid_t ZabOS_GetGroupID(void);
zabos_gid_t ZabOS_GetEffectiveGroupID(void);
int ZabOS_SetUserID(zabos_uid_t id);
int ZabOS_SetGroupID(zabos_gid_t id);
int ZabOS_SetEffectiveUserID(zabos_uid_t id);
int ZabOS_SetEffectiveGroupID(zabos_gid_t id);
/* Sets the file-creation mask; returns the old one. */
zabos_mode_t ZabOS_UMask(zabos_mode_t mode);
int ZabOS_chdir(const char* path);
/* putenv: the text "name=value" becomes part of the environment and must stay alive. */
int ZabOS_putenv(char* string);
unsigned int ZabOS_Sleep(unsigned int seconds);
/* Reads a password from the terminal without echo (getpass); static storage of the C library. */
char* ZabOS_GetPasswd(const char* prompt);
/* Returns 0; the process title needs no set-up on this platform. */
int ZabOS_SetProcTitleInit(int argc, char* argv[]);
/* Formats its arguments (printf style) into the process-wide title text; returns 0. */
int ZabOS_SetProcTitle(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- Threads ---- */

/* Starts a thread running func(arg); a nonzero stack_size makes it detached with that stack
 * size. 0 or the thread library's error number. */
int ZabOS_ThreadCreate(void* (*func)(void*), size_t stack_size, void* arg);
/* Ends the calling thread. */
__attribute__((noreturn)) void ZabOS_ThreadDestroy(void);

/* ---- Files and directories ---- */

/* Opens a directory; null when it cannot be opened or memory is short. Close with ZabOS_DirClose. */
zabos_dir_t* ZabOS_DirOpen(const char* path);
/* Copies the next entry's name (not "." or "..") into name, which holds ZABOS_DIR_NAME_MAX + 1
 * bytes; 0, or -1 when there are no more entries. */
int ZabOS_DirRead(zabos_dir_t* dir, char* name);
/* Closes the directory and frees the handle; the result of closing. */
int ZabOS_DirClose(zabos_dir_t* dir);
/* A fresh file name in dir (or the temporary directory) starting with up to 5 bytes of pfx, as a
 * heap copy the caller frees; null on failure. It only names the file: create it with
 * open(O_CREAT | O_EXCL, 0600) and pick a new name when that fails with EEXIST. */
char* ZabOS_tempnam(const char* dir, const char* pfx);
/* Removes file; when that fails with EACCES, sets its mode to 0600 and tries once more. */
int ZabOS_unlink(const char* file);
/* stat, fstat with 64-bit sizes and offsets (off_t is 64-bit on this platform). */
int ZabOS_stat(const char* path, struct stat* buf);
int ZabOS_fstat(int fd, struct stat* buf);
/* fseeko and ftello with 64-bit offsets. */
int ZabOS_fseek(FILE* stream, int64_t offset, int whence);
int64_t ZabOS_ftell(FILE* stream);
/* Figures of the file system holding name. */
int ZabOS_statvfs(const char* name, kelos_statvfs* buf);
int ZabOS_symlink(const char* target, const char* linkpath);
/* readlink: the result is not NUL-terminated; the number of bytes placed in buf, or -1. */
ssize_t ZabOS_readlink(const char* path, char* buf, size_t bufsiz);

/* ---- Mutexes (untyped pointers to heap-held, default-attribute POSIX mutexes) ---- */

/* A new non-recursive mutex, or null when out of memory. Free with ZabOS_DestroyMutex. */
void* ZabOS_CreateMutex(void);
int ZabOS_WaitForMutex(void* mutex);
int ZabOS_ReleaseMutex(void* mutex);
/* Destroys the mutex and frees it; null is ignored. */
void ZabOS_DestroyMutex(void* mutex);

/* ---- Strings and characters ---- */

int ZabOS_strcmp(const char* s1, const char* s2);
int ZabOS_strncmp(const char* s1, const char* s2, size_t count);
/* Case-blind comparisons (strcasecmp, strncasecmp). */
int ZabOS_stricmp(const char* s1, const char* s2);
int ZabOS_strnicmp(const char* s1, const char* s2, size_t count);
/* Case-blind comparison of the first count bytes of each (up to a NUL); 0 when memory is short. */
int ZabOS_memicmp(const void* ptr1, const void* ptr2, size_t count);
/* Case conversion in place through the current locale; return s. A character whose mapping would
 * change the string's byte length makes the whole string fall back to byte-wise mapping. */
char* ZabOS_strupr(char* s);
char* ZabOS_strlwr(char* s);
/* Searches return a position inside str1 (or null). */
char* ZabOS_strstr(const char* str1, const char* str2);
char* ZabOS_stristr(const char* str1, const char* str2);
/* Search of str2 within the first count bytes of str1, exact or case-blind. */
char* ZabOS_strnstr(const char* str1, const char* str2, size_t count);
char* ZabOS_strnistr(const char* str1, const char* str2, size_t count);
/* strtok_r with the caller-held position *last. */
char* ZabOS_strtok(char* s, const char* delim, char** last);
/* Case mapping and classes of the current locale for c from -128 to 255; other values come back
 * unchanged (mapping) or give 0 (classes). */
int ZabOS_toupper(int c);
int ZabOS_tolower(int c);
int ZabOS_isalpha(int c);
int ZabOS_isdigit(int c);
int ZabOS_islower(int c);
int ZabOS_isspace(int c);
int ZabOS_isupper(int c);
/* Always 0: no double-byte lead bytes on this platform. */
int ZabOS_IsDBCSLeadByte(int c);
/* Does nothing on this platform. */
void ZabOS_DBCSInit(void);
/* str + 1. */
char* ZabOS_NextChar(const char* str);
/* cstr - 1, but never before str. */
char* ZabOS_PrevChar(const char* str, const char* cstr);
/* Decimal text to a signed 64-bit integer. */
int64_t ZabOS_atol64(const char* str);
int64_t ZabOS_strtol64(const char* str, char** endptr, int base);

/* ---- Option parsing ---- */

/* Next option character of argv as described by options ("a:v": 'a' takes an argument); '?' for
 * an unknown option, ':' for a missing argument, -1 at the end of the options. */
int ZabOS_getopt(int argc, char* const argv[], const char* options, kelos_getopt* opts);

/* ---- Time, random numbers, password hashing ---- */

/* Fills tp with the current time (whole seconds and milliseconds); 0. */
int ZabOS_ftime(kelos_timeb* tp);
/* A random non-negative int from the kernel's generator (fit for salts and file names); -1 only
 * when the kernel offers no random source. */
int ZabOS_RandomNumber(void);
/* The traditional 13-character password hash of passwd with the first two characters of salt,
 * written with its NUL into result (a 16-byte buffer); returns result. Owned by src/sec. */
char* ZabOS_crypt(const char* passwd, const char* salt, char* result);

#ifdef __cplusplus
}
#endif

#endif
