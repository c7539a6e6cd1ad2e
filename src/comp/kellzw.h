/* LZW codec of the compression types 'L', '3', '4', '5' and 'Z': a compressor and an expander that
 * work on a stream in pieces and keep their state in a handle between calls. Private to the
 * compression component; everyone else goes through the ZabCOMP_ calls of kelcomp.h.
 *
 * Stream: 0xF1 0xD9, a flags byte (bits 0-4 the largest code width 9..16, 0x80 always set, 0x40 set
 * only by the newer generation of writers), then adaptive LZW codes of 9 bits upward packed least
 * significant bit first in groups of eight codes, with clear code 256 and first free code 257.
 *
 * Calling protocol (both directions): each call gets an input piece and an output piece.
 *  - status CM_STATUS_NEED_INPUT: the input piece is used up; pass the next one (an input length of
 *    0 announces the end of the data). The output piece keeps filling: pass the same output buffer
 *    again, *written counts everything in it so far.
 *  - status CM_STATUS_OUTPUT: take *written bytes from the output piece and call again with the
 *    same input piece; the output starts over at the start of the buffer.
 *  - status CM_STATUS_FINISHED: the stream has ended (later calls answer CM_RC_END).
 * An output piece must hold at least CM_MIN_OUT_LEN bytes: that is the smallest piece in which the
 * widest group (16 bytes) is always written. Smaller pieces are refused with CM_RC_SMALL_OUTPUT. */
#ifndef KELLZW_H
#define KELLZW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define CM_RC_OK 0
#define CM_RC_MEMORY 102         /* no memory for the handle or its tables */
#define CM_RC_BAD_STATE 114      /* the handle is in no known state, or its call was malformed */
#define CM_RC_END 121            /* called again after the stream ended */
#define CM_RC_NOT_COMPRESSED 129 /* the input does not start with 0xF1 0xD9 */
#define CM_RC_INVALID_BITS 130   /* the stream's code width is above the handle's or below 9 */
#define CM_RC_CORRUPT 131        /* a code the stream cannot hold: the expander stops for good */
#define CM_RC_SMALL_OUTPUT 132   /* output piece below CM_MIN_OUT_LEN bytes */

/* Status numbers returned through the status argument. */
#define CM_STATUS_NEED_INPUT 2
#define CM_STATUS_OUTPUT 3
#define CM_STATUS_FINISHED 4

#define CM_MIN_BITS 9
#define CM_MAX_BITS 16
#define CM_MIN_OUT_LEN 17

/* Opaque handles; one serves one stream. */
typedef struct ZabCompHandle ZabCompHandle;
typedef struct ZabExpandHandle ZabExpandHandle;

/* Opens a compressor writing codes of up to maxBitSize bits (clamped to 9..16) into *hndl.
 * 0, or CM_RC_MEMORY with *hndl null. Free with cmEndCompress. */
int cmInitCompress(ZabCompHandle** hndl, int maxBitSize);
/* One compression step over inBuff[0..inLen) into outBuff[0..outLen); see the protocol above.
 * 0; CM_RC_END after the end; CM_RC_BAD_STATE or CM_RC_SMALL_OUTPUT for a bad call. */
int cmCompressData(ZabCompHandle* hndl, const unsigned char* inBuff, uint16_t inLen, unsigned char* outBuff,
                   uint16_t outLen, uint16_t* written, int* status);
/* After status CM_STATUS_NEED_INPUT: the caller takes the bytes written so far, and the next call
 * starts a new output piece. 0, or CM_RC_BAD_STATE in any other state. */
int cmRestartCompressOutput(ZabCompHandle* hndl);
/* Frees the compressor; null is ignored. */
void cmEndCompress(ZabCompHandle* hndl);

/* Opens an expander for streams of up to maxBitSize bits (clamped to 9..16) into *hndl.
 * 0, or CM_RC_MEMORY with *hndl null. Free with cmEndExpand. */
int cmInitExpand(ZabExpandHandle** hndl, int maxBitSize);
/* One expansion step; see the protocol above. 0; CM_RC_NOT_COMPRESSED, CM_RC_INVALID_BITS or
 * CM_RC_CORRUPT for a bad stream (the handle then keeps answering it); CM_RC_END after the end;
 * CM_RC_BAD_STATE or CM_RC_SMALL_OUTPUT for a bad call. */
int cmExpandData(ZabExpandHandle* hndl, const unsigned char* inBuff, uint16_t inLen, unsigned char* outBuff,
                 uint16_t outLen, uint16_t* written, int* status);
/* As cmRestartCompressOutput, for the expander. */
int cmRestartExpandOutput(ZabExpandHandle* hndl);
/* Frees the expander; null is ignored. */
void cmEndExpand(ZabExpandHandle* hndl);

#ifdef __cplusplus
}
#endif

#endif
