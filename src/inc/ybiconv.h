/* Converter framework: converters between code sets given by name, with an iconv-like interface,
 * built on the binary conversion tables below the locale directory ("uconvtab/<code set>"), a
 * UCS-2 <-> UTF-8 core and a pair of converters through UCS-2 for any other pair of names.
 *
 * Names: "UCS-2" (or "UCS2") is UCS-2, "UTF-8" (or "UTF8") is UTF-8, any other name is a table.
 * The target name may carry modifiers after '@', comma-separated name=value items:
 *   map=irv|none           ASCII passes straight through (double- and multi-byte tables)
 *   sub=from-ucs|to-ucs|yes|no   where unconvertible characters are substituted (default from-ucs)
 *   subchar=<bytes>        substitution bytes, literal or as \xHH / \dNNN escapes (at most 31)
 *   endian=big|little|system[:big|little|system]   byte order of the UCS-2 side (source:target)
 * UCS-2 is little-endian unless a modifier says otherwise.
 * The start-up handle of keliconv.h holds the locale directory and the shared table cache. */
#ifndef YBICONV_H
#define YBICONV_H

#include <stddef.h>

#include "keliconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A converter (opaque). */
typedef struct __ybiconv_rec* ybiconv_t;

/* What ybiconv_open returns on failure. */
#define YBICONV_FAILED ((ybiconv_t)-1)

/* Opens a converter from src_codepg to tgt_codepg under the start-up handle pri. YBICONV_FAILED
 * with errno EINVAL (unknown name, missing or damaged table, bad modifier), ENOMEM, ENFILE or
 * EMFILE. The caller closes it with ybiconv_close. */
ybiconv_t ybiconv_open(ZabIconvStartupHandle pri, const char* tgt_codepg, const char* src_codepg);
/* Converts like POSIX iconv: advances *inbuf and *outbuf and decrements the counts. Returns the
 * number of substitutions made, or (size_t)-1 with errno E2BIG (output full), EILSEQ (a
 * character that cannot be converted), EINVAL (the input ends inside a character), EBADF or
 * ENOMEM. A stateful target is back in single-byte mode once the whole input is converted. A null
 * inbuf (or *inbuf) resets the shift state, writing a shift-in into *outbuf when one is due. After a
 * successful call errno is as before. */
size_t ybiconv(ybiconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
/* Closes the converter and releases its tables: 0, or -1 (errno EBADF) for a bad converter or a
 * table that cannot be released. */
int ybiconv_close(ZabIconvStartupHandle pri, ybiconv_t cd);

/* Case-blind comparison through the C library's upper-case mapping (<0, 0, >0). */
int yb_stricmp(const char* s1, const char* s2);

#ifdef __cplusplus
}
#endif

#endif /* YBICONV_H */
