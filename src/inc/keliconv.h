/* Code-page conversion: converters between two code pages given by number, the process-wide
 * start-up handle (locale directory, code page list, error policy, shared table cache), the code
 * page class tests and the built-in tables used when converters are missing and errors are ignored.
 * Every function is safe to call from any thread with its own converter; the start-up handle is
 * shared. No function throws. */
#ifndef KELICONV_H
#define KELICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types ---- */

/* A code page number. Notable: 1200 and 13488 UCS-2, 1208 UTF-8, 819 ISO 8859-1, 850 PC Latin-1,
 * 37, 277, 500 and 1047 EBCDIC. */
typedef uint32_t ZabIconvCP;

/* Result of every operation. */
typedef enum ZabIconvRC {
    ZABICONV_OKAY = 0,
    ZABICONV_MEMORY = 1,          /* out of memory */
    ZABICONV_NO_HANDLES = 2,      /* too many open files */
    ZABICONV_UNSUPPORTED_CP = 3,  /* no converter for the code page (or code page 0) */
    ZABICONV_UNUSABLE_CHAR = 4,   /* a character that cannot be converted */
    ZABICONV_INPUT_TRUNCATED = 5, /* the input ends inside a character */
    ZABICONV_OUTPUT_OVERFLOW = 6, /* the output buffer is too small */
    ZABICONV_FAILED = 7           /* anything else */
} ZabIconvRC;

/* Length of a code-set name without its NUL, and the size of a code-set buffer. */
#define ZABICONV_CS_LEN 64
#define ZABICONV_CS_SIZE (ZABICONV_CS_LEN + 1)

/* The process-wide start-up handle (opaque). One per process; made by ZabICONV_Startup. */
typedef struct ZabIconvStartupHandlePri* ZabIconvStartupHandle;

/* A converter, made by ZabICONV_Init and freed by ZabICONV_Term. Callers read the fields only. */
typedef struct ZabIconvHandle {
    ZabIconvCP in_cp;                   /* source code page */
    char in_cs[ZABICONV_CS_SIZE];       /* its code-set name */
    ZabIconvCP out_cp;                  /* target code page */
    char out_cs[ZABICONV_CS_SIZE];      /* its code-set name */
    void* pri;                          /* private part of the converter */
    ZabIconvStartupHandle startup_hndl; /* the start-up handle it was made under */
} ZabIconvHandle;

/* ---- Start-up handle ---- */

/* Makes the start-up handle: locale directory from locpath (may be null), else YBLOCPATH, else the
 * installation's; reads "kelcpcs.cfg" from it (required); KEL_IGN_ICONV_ERR sets the error policy.
 * On success *startup_hndl is the new handle (free with ZabICONV_Shutdown); on failure it is null. */
ZabIconvRC ZabICONV_Startup(ZabIconvStartupHandle* startup_hndl, const char* locpath);
/* Frees the handle, its code page list and its mutex; null is ignored. Always 0. Every converter
 * made under it must be closed first. */
ZabIconvRC ZabICONV_Shutdown(ZabIconvStartupHandle startup_hndl);

/* ---- Converters ---- */

/* Opens a converter from in_cp to out_cp, in one step or two through 13488 or 1208. On success
 * *hndl is the new converter (free with ZabICONV_Term); on failure it is null. */
ZabIconvRC ZabICONV_Init(ZabIconvStartupHandle startup_hndl, ZabIconvCP in_cp, ZabIconvCP out_cp,
                         ZabIconvHandle** hndl);
/* As ZabICONV_Init, but the UCS-2 side of the converter (in_cp or out_cp 1200 or 13488; both when
 * both are) is big-endian instead of in host order; a UCS-2 pivot between two other pages stays
 * internal. The built-in tables know host order only, so a step with a UCS-2 side never falls back
 * on them (the pair goes through UTF-8 instead). ZABICONV_UNSUPPORTED_CP also when a code-set name
 * sets a byte order of its own: the caller then opens ZabICONV_Init and orders the bytes itself. */
ZabIconvRC ZabICONV_InitBigEndian(ZabIconvStartupHandle startup_hndl, ZabIconvCP in_cp, ZabIconvCP out_cp,
                                  ZabIconvHandle** hndl);
/* Closes and frees the converter; null is ignored. 0, or ZABICONV_FAILED when a framework
 * converter failed to close (the converter is freed anyway). */
ZabIconvRC ZabICONV_Term(ZabIconvHandle* hndl);
/* Converts in_size bytes at in into out. *out_size is the capacity on entry and the bytes written
 * on return (also after ZABICONV_OUTPUT_OVERFLOW: what was written before the stop). Each call
 * starts and ends in the converter's initial shift state. */
ZabIconvRC ZabICONV_Convert(ZabIconvHandle* hndl, const char* in, size_t in_size, char* out,
                            size_t* out_size);
/* Converts in_size bytes at in into a new heap block, growing it as needed. On success *out is the
 * block (at least one byte; the caller frees it with free()) and *out_size the bytes written; on
 * failure *out is null. */
ZabIconvRC ZabICONV_ConvertAndAlloc(ZabIconvHandle* hndl, const char* in, size_t in_size, char** out,
                                    size_t* out_size);
/* Opens the pair 13488 to cp (*from_ucs) and cp to 13488 (*to_ucs); on failure both are null. */
ZabIconvRC ZabICONV_InitCpAndUnicode(ZabIconvStartupHandle startup_hndl, ZabIconvCP cp,
                                     ZabIconvHandle** from_ucs, ZabIconvHandle** to_ucs);
/* Closes the pair made by ZabICONV_InitCpAndUnicode; either may be null. */
ZabIconvRC ZabICONV_TermCpAndUnicode(ZabIconvHandle* from_ucs, ZabIconvHandle* to_ucs);

/* ---- Code-set names ---- */

/* Writes the code-set name of cp into cs (ZABICONV_CS_SIZE bytes): the code page list's last
 * entry for it, else "UCS-2" / "UTF-8" / the platform name. ZABICONV_UNSUPPORTED_CP for page 0. */
ZabIconvRC ZabICONV_CodePageToCodeSet(ZabIconvStartupHandle startup_hndl, ZabIconvCP cp, char* cs);
/* The code page of a code-set name (case-blind; the list's last match), 0 when unknown. */
ZabIconvCP ZabICONV_CodeSetToCodePage(ZabIconvStartupHandle startup_hndl, const char* cs);

/* ---- Code page classes (1 or 0) ---- */

int ZabICONV_IsUNICODE(ZabIconvCP cp);         /* 1200, 13488 */
int ZabICONV_IsUTF8(ZabIconvCP cp);            /* 1208 */
int ZabICONV_IsEBCDICStatefull(ZabIconvCP cp); /* stateful EBCDIC (SO/SI) */
int ZabICONV_IsEBCDIC(ZabIconvCP cp);          /* EBCDIC, stateful ones included */
int ZabICONV_IsASCII(ZabIconvCP cp);           /* neither EBCDIC, UCS-2 nor UTF-8 */
int ZabICONV_IsDBCS(ZabIconvCP cp);            /* double-byte, UCS-2 and UTF-8 included */
int ZabICONV_IsMBCS(ZabIconvCP cp);            /* multi-byte, every double-byte page included */
int ZabICONV_IsSBCS(ZabIconvCP cp);            /* neither double-byte, multi-byte nor stateful */

#ifdef __cplusplus
}
#endif

#endif /* KELICONV_H */
