/* Compression of documents and protocol records: the type letters that travel with the data, the
 * choice of a type for a request and its response, a uniform streaming codec per type, and a
 * transcoder that expands one type, keeps a window of the expanded bytes and compresses it with
 * another type in one pass.
 *
 * Streaming protocol (ZabCOMP_Data and ZabCOMP_CompressData alike): call with an input and an
 * output buffer.
 *  - ZAB_COMP_RC_NEED_INPUT: the input is used up; call with the next input and the same output
 *    buffer, which keeps filling across such calls. An input size of 0 announces the end.
 *  - ZAB_COMP_RC_OUTPUT_FULL: take *out_bytes bytes from the output buffer and call again with the
 *    same input; the codec remembers how far it got, and the output starts over.
 *  - ZAB_COMP_RC_FINISHED (*out_bytes 0): the stream has ended. The last output before the end
 *    comes with ZAB_COMP_RC_OUTPUT_FULL.
 * LZW types need an output buffer of at least ZAB_COMP_MIN_LZW_OUT bytes (smaller ones fail with
 * ZAB_COMP_RC_FAILED): that is the least room in which the LZW codec always makes progress. */
#ifndef KELCOMP_H
#define KELCOMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type letters. */
typedef unsigned char ZabCompressType;
typedef unsigned char ZabCompressByte;
#define ZAB_COMP_TYPE_DISABLED 'D' /* stored or sent as it is, compression switched off */
#define ZAB_COMP_TYPE_NONE 'N'     /* as it is; in a request: let the size decide */
#define ZAB_COMP_TYPE_LZW12 'L'
#define ZAB_COMP_TYPE_LZW13 '3'
#define ZAB_COMP_TYPE_LZW14 '4'
#define ZAB_COMP_TYPE_LZW15 '5'
#define ZAB_COMP_TYPE_LZW16 'Z'
#define ZAB_COMP_TYPE_ZLIB 'O' /* zlib stream, default level */

/* Result of every streaming call. */
typedef enum ZabCompRC {
    ZAB_COMP_RC_OKAY = 0,
    ZAB_COMP_RC_NEED_INPUT = 1,
    ZAB_COMP_RC_OUTPUT_FULL = 2,
    ZAB_COMP_RC_FINISHED = 3,
    ZAB_COMP_RC_INVALID_BITS = 4,   /* LZW data wider than the type allows */
    ZAB_COMP_RC_MEMORY = 5,         /* out of memory */
    ZAB_COMP_RC_NOT_COMPRESSED = 6, /* LZW data without its header */
    ZAB_COMP_RC_NOT_SUPPORTED = 7,  /* unknown type letter */
    ZAB_COMP_RC_FAILED = 8          /* corrupt or truncated data, zlib error, bad call */
} ZabCompRC;

#define ZAB_COMP_MIN_LZW_OUT 17    /* least output buffer for the LZW types */
#define ZAB_COMP_MIDDLE_SIZE 32767 /* the transcoder's buffer of expanded data */
#define ZAB_COMP_SMALL_SIZE 200    /* data below this size is not worth compressing */

/* One streaming codec (opaque). */
typedef struct ZabCompress ZabCompress;
/* A transcoder (opaque). */
typedef struct ZabComp* ZabCompressHandle;

/* ---- Types ---- */

/* 1 when comp_type compresses data of `bytes` bytes (an LZW type or 'O', and at least 200 bytes);
 * 0 for 'D', 'N' or fewer bytes; -1 for an unknown letter. */
int ZabCOMP_DoICompressWithSize(ZabCompressType comp_type, uint64_t bytes);
/* ZabCOMP_DoICompressWithSize with 200 bytes. */
int ZabCOMP_DoICompress(ZabCompressType comp_type);
/* LZW code width of the type (12 to 16); 0 for the other letters. */
int ZabCOMP_Bits(ZabCompressType comp_type);
/* Chooses the types of a request and its response for data of len bytes whose stored type is
 * act_comp_type. A fixed request ('D', an LZW type, 'O') keeps its type and the response is 'D'. A
 * request of 'N' with data stored as 'D' gets response 'D'; otherwise both types come from the
 * size: below 200 bytes request 'N' and response 'D', then 'L', '3', '4', '5' and 'Z' at 30000,
 * 60000, 90000 and 120000 bytes; len 0 gives the stored type ('Z' for 'N'). Other letters change
 * nothing. */
void ZabCOMP_CompType(ZabCompressType act_comp_type, ZabCompressType* req_comp_type,
                      ZabCompressType* resp_comp_type, uint64_t len);
/* Sets *comp_type to the response type for len bytes; with len 0 it keeps its value. */
void ZabCOMP_DetermineCompType(ZabCompressType* comp_type, uint64_t len);

/* ---- Streaming codec ---- */

/* Opens a codec for comp_type (z_compress 1 compresses, 0 expands) into *codec. An existing codec
 * of the same type and direction is started over for a new stream; any other is closed first.
 * OKAY, or MEMORY, NOT_SUPPORTED or FAILED with *codec freed and null. Close with ZabCOMP_Term. */
ZabCompRC ZabCOMP_Init(ZabCompressType comp_type, int z_compress, ZabCompress** codec);
/* One streaming step; see the protocol above. */
ZabCompRC ZabCOMP_Data(ZabCompress* codec, const unsigned char* in_buf, size_t in_size,
                       unsigned char* out_buf, size_t out_size, size_t* out_bytes);
/* Frees the codec (null is ignored). OKAY, or FAILED when its zlib stream did not close cleanly
 * (a compression left unfinished). */
ZabCompRC ZabCOMP_Term(ZabCompress* codec);

/* ---- Transcoder ---- */

/* Opens (or, when *hndl is not null, reopens) a transcoder from in_comp_type to out_comp_type that
 * passes on the expanded bytes [off, off + len) (len 0: to the end). *same_buf (may be null) is set
 * to 1 when neither type compresses and off is 0: the caller may then pass the input buffer as the
 * output buffer and get it back unchanged. OKAY, or the failure with *hndl freed and null. Close
 * with ZabCOMP_CompressTerm. */
ZabCompRC ZabCOMP_CompressInit(ZabCompressType in_comp_type, ZabCompressType out_comp_type, uint64_t off,
                               uint64_t len, int* same_buf, ZabCompressHandle* hndl);
/* One transcoding step; see the protocol above. Input and output may be the same buffer. An error
 * result sticks: later calls return it again. */
ZabCompRC ZabCOMP_CompressData(ZabCompressHandle hndl, const unsigned char* in_buf, size_t in_size,
                               unsigned char* out_buf, size_t out_size, size_t* out_bytes);
/* Frees the transcoder (null is ignored): the first failure of closing its codecs, else OKAY. */
ZabCompRC ZabCOMP_CompressTerm(ZabCompressHandle hndl);

/* Input of ZabCOMP_CompressDataWFunc: sets the next input and its size (0 at the end of the data);
 * a nonzero return stops the transcoding. */
typedef int (*ZabCompInputFunc)(void* pri, const unsigned char** in_buf, size_t* in_size);
/* Output of ZabCOMP_CompressDataWFunc: takes `bytes` bytes from out_buf; nonzero stops. */
typedef int (*ZabCompOutputFunc)(void* pri, const unsigned char* out_buf, size_t bytes);
/* Runs the transcoder to the end through out_buf, taking input from in_func and handing output to
 * out_func, both called with pri. The last result: FINISHED when all went through. */
ZabCompRC ZabCOMP_CompressDataWFunc(ZabCompressHandle hndl, unsigned char* out_buf, size_t out_size,
                                    ZabCompInputFunc in_func, ZabCompOutputFunc out_func, void* pri);

#ifdef __cplusplus
}
#endif

#endif
