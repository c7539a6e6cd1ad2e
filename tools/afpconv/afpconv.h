/* The interface of the AFP converters that the gateway loads or runs from its converter directory:
 * the HTML library "afp2web_shr", the PDF library "afp2pdf_shr" (each hands out its functions
 * through one exported lookup function) and the PDF program "afp2pdf -o out -r res input". The
 * input of a start function is one buffer: the resources followed by the document. Results come
 * back through the addresses in the option record; a page's HTML (malloc) becomes the caller's,
 * the image and the PDF stay the converter's until its next call or the end of the document. */
#ifndef AFPCONV_H
#define AFPCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options and results of the HTML library, in this order. */
typedef struct A2WCvtOpts {
    int32_t fCreateGIF;
    int32_t fShadeFlag;
    int32_t fSuppressFonts;
    int32_t iPageNumber; /* 1-based page of the document for A2WXFormPage */
    int32_t iRotation;   /* degrees: 0, 90, 180, 270 */
    int32_t* piHtmlOutLen;
    int32_t* piImgOutLen;
    unsigned char** ppHtmlOutBuf;
    unsigned char** ppImgOutBuf;
    char szDefShadeColor[256];
    char szFontMapFile[4096];
    char szImageMapFile[4096];
    char szImageRef[4096];
    char szScale[256];
} A2WCvtOpts;

/* Options and results of the PDF library, in this order. */
typedef struct A2PCvtOpts {
    int32_t iPageNumber;
    int32_t iLastPageFlag;
    int32_t iRotation;
    int32_t* piPdfOutLen;
    unsigned char** ppPdfOutBuf;
    char szOptionsFile[4096];
    char szImageMapFile[4096];
} A2PCvtOpts;

/* A started document; null when the input holds no page or cannot be read. */
typedef void* A2WHandle;
typedef void* A2PHandle;

typedef A2WHandle (*A2WDocStartFunc)(const unsigned char* pInput, int32_t InputLen,
                                     const char* pszInstallDir);
typedef int32_t (*A2WGetPageCountFunc)(A2WHandle hDoc);
typedef int32_t (*A2WXFormPageFunc)(A2WHandle hDoc, A2WCvtOpts* pOpts);
typedef int32_t (*A2WXFormDocFunc)(A2WHandle hDoc, A2WCvtOpts* pOpts);
typedef int32_t (*A2WDocEndFunc)(A2WHandle hDoc, A2WCvtOpts* pOpts);
/* The exported lookup: "A2WDocStart", "A2WGetPageCount", "A2WXFormPage", "A2WXFormDoc",
 * "A2WDocEnd"; null for any other name. */
typedef void* (*A2WGetFuncPtrFunc)(const char* pszName);

typedef A2PHandle (*A2PDocStartFunc)(const unsigned char* pInput, int32_t InputLen,
                                     const char* pszInstallDir);
typedef int32_t (*A2PXFormDocFunc)(A2PHandle hDoc, A2PCvtOpts* pOpts);
typedef int32_t (*A2PDocEndFunc)(A2PHandle hDoc, A2PCvtOpts* pOpts);
/* "A2PDocStart", "A2PXFormDoc", "A2PDocEnd". */
typedef void* (*A2PGetFuncPtrFunc)(const char* pszName);

/* The control file beside the converters that tests write to make them misbehave: one word and
 * an optional argument on its first line: "nostart" (no document starts), "empty" (no output),
 * "noentry <name>" (the lookup lacks that function), "sleep <seconds>" (before each conversion),
 * "fail" (the program exits with status 3), "nooutput" (the program writes no file),
 * "record <file>" (the program appends the mode and path of each file it was given to <file>). */
#define AFPCONV_CONTROL_FILE "afpconv.ctl"

#ifdef __cplusplus
}
#endif

#endif
