/* XDR stream of the archive protocol and the big-endian buffer helpers.
 *
 * One stream record serves three directions: encoding writes an object's fields in order, decoding
 * reads them back (allocating with the C heap what the object owns), freeing releases exactly what
 * decoding allocated. The wire form is 4-byte big-endian units with opaque data padded to a multiple
 * of 4, except that text travels converted to the network code page (UCS-2 big-endian, 13488) with
 * its terminator counted in the length, the presence unit of an optional object is 0 for present and
 * 1 for absent, and array counts are 16 bits in memory. Every procedure returns 1 on success and 0 on
 * failure. The library keeps no global state; a stream belongs to one thread at a time. */
#ifndef KELXDR_H
#define KELXDR_H

#include <stddef.h>
#include <stdint.h>

#include "keliconv.h"

struct ZabApplGroup; /* archive record (kelcs.h); the stream only carries its address */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The stream ---- */

typedef enum ZabXDROps { ZABXDR_OP_ENCODE = 0, ZABXDR_OP_DECODE = 1, ZABXDR_OP_FREE = 2 } ZabXDROps;

/* Disguise applied to text after conversion (and removed before conversion back). */
typedef enum ZabXDRCodeScheme { ZABXDR_CS_NONE = 0, ZABXDR_CS_ONES_COMPLEMENT = 1 } ZabXDRCodeScheme;

/* Protocol level bits of the peer, kept in resv3. */
#define ZABXDR_VERSION_2114 0x01u
#define ZABXDR_VERSION_2208 0x02u
#define ZABXDR_VERSION_2209 0x04u
#define ZABXDR_VERSION_2210 0x08u
#define ZABXDR_VERSION_2219 0x10u

/* The bound handed to procedures run by ZabXDR_pointer, ZabXDR_reference and ZabXDR_Free: "none". */
#define ZABXDR_NO_BOUND 0xFFFFFFFFu

/* Longest text the stream sends or accepts, in wire bytes (its length unit). */
#define ZABXDR_STRING_MAX (4u * 1024u * 1024u)

typedef struct ZabXDR ZabXDR;

/* Byte source: fills len bytes at buf; nonzero on success. */
typedef int (*ZabXDRGetBytes)(ZabXDR* xdrs, void* buf, uint32_t len);
/* Byte sink: takes len bytes from buf; nonzero on success. */
typedef int (*ZabXDRPutBytes)(ZabXDR* xdrs, const void* buf, uint32_t len);

/* Conversion state of a stream. */
typedef struct ZabXDRPri {
    int norm_is_unicode;       /* nonzero: the network code page is UCS-2 */
    int ucs_big;               /* nonzero: the converters' UCS-2 side is big-endian, else host order */
    ZabIconvRC hndl_rc;        /* result of the last converter set-up or text conversion */
    ZabIconvHandle* ntoh_hndl; /* network to host code page (decoding); owned by the stream */
    ZabIconvHandle* hton_hndl; /* host to network code page (encoding); owned by the stream */
} ZabXDRPri;

struct ZabXDR {
    ZabXDROps x_op;
    ZabXDRCodeScheme x_cs;
    ZabXDRGetBytes get_bytes; /* set by the owner of the byte source */
    ZabXDRPutBytes put_bytes; /* set by the owner of the byte sink */
    ZabXDRPri pri;
    void* resv1;    /* private state of the byte source and sink */
    void* resv2;    /* the application group whose fields type the values of document records */
    uint32_t resv3; /* ZABXDR_VERSION_ bits of the peer */
};

/* An XDR procedure as used by arrays, optional objects and ZabXDR_Free: the stream, the object and a
 * bound (an array's elproc_size, or ZABXDR_NO_BOUND), which record procedures ignore and text
 * procedures take as their size bound. ZabXDR_Adapt (below) makes one from a typed procedure. */
typedef int (*ZabXDRProc)(ZabXDR* xdrs, void* objp, uint32_t bound);

/* ---- Stream management ---- */

/* Sets x_op to free and x_cs to none. cp 0: no converters (the stream carries no text), success.
 * Otherwise opens hton_hndl (cp to normalized_cp) and ntoh_hndl (back) from the start-up handle;
 * the first failure stays in pri.hndl_rc and leaves no converter open. 1 when hndl_rc is 0. The byte
 * functions and resv1..resv3 are left as the caller set them. */
int ZabXDR_Create(ZabXDR* xdrs, ZabIconvStartupHandle iconv_startup_hndl, ZabIconvCP cp,
                  ZabIconvCP normalized_cp);
/* cp nonzero: closes both converters, the first failure in hndl_rc; cp 0: hndl_rc 0. 1 when
 * hndl_rc is 0. */
int ZabXDR_Destroy(ZabXDR* xdrs, ZabIconvCP cp);
/* Start of a record: code scheme back to none, hndl_rc 0. Returns 1. */
int ZabXDR_Reset(ZabXDR* xdrs);
/* Releases what objp owns by running proc in free mode on a private stream (no byte functions, no
 * converters, resv1..resv3 0); objp itself stays the caller's. Safe from any thread. */
int ZabXDR_Free(ZabXDRProc proc, void* objp);

/* Set (on nonzero) or clear one protocol level bit of resv3. */
void ZabXDR_SetVersion2114(ZabXDR* xdrs, int on);
void ZabXDR_SetVersion2208(ZabXDR* xdrs, int on);
void ZabXDR_SetVersion2209(ZabXDR* xdrs, int on);
void ZabXDR_SetVersion2210(ZabXDR* xdrs, int on);
void ZabXDR_SetVersion2219(ZabXDR* xdrs, int on);
/* Stores the application group (not owned) in resv2. */
void ZabXDR_SetZabApplicationGroup(ZabXDR* xdrs, struct ZabApplGroup* appl_grp);

/* ---- Primitives ---- */

/* Nothing on the wire; always 1. Usable as a ZabXDRProc. */
int ZabXDR_void(ZabXDR* xdrs, void* objp, uint32_t bound);
/* One unit, sign- or zero-extended; decoding keeps the low 16 bits. */
int ZabXDR_short(ZabXDR* xdrs, int16_t* sp);
int ZabXDR_u_short(ZabXDR* xdrs, uint16_t* usp);
/* One unit each. */
int ZabXDR_int(ZabXDR* xdrs, int32_t* ip);
int ZabXDR_u_int(ZabXDR* xdrs, uint32_t* up);
int ZabXDR_long(ZabXDR* xdrs, int32_t* lp);
int ZabXDR_u_long(ZabXDR* xdrs, uint32_t* ulp);
/* One unit; encoding fails for a value above 0xFFFFFFFF. */
int ZabXDR_size_t(ZabXDR* xdrs, size_t* szp);
/* Two units, the high 32 bits first (also dates). */
int ZabXDR_int64(ZabXDR* xdrs, int64_t* llp);
/* The IEEE bit pattern: two units, high word first / one unit. */
int ZabXDR_double(ZabXDR* xdrs, double* dp);
int ZabXDR_float(ZabXDR* xdrs, float* fp);
/* count raw bytes, then zero padding to a multiple of 4 (read and dropped when decoding). */
int ZabXDR_opaque(ZabXDR* xdrs, void* bytes, uint32_t count);

/* Owned text of the host code page. Encoding: length unit (0 for null) and the converted text with
 * its terminator. Decoding into a null *sp allocates the text (malloc; free mode frees it and nulls
 * *sp); its length without the terminator must not exceed maxsize unless that is ZABXDR_NO_BOUND.
 * Decoding into a non-null *sp fills that buffer of maxsize bytes, terminator included (fails when
 * maxsize is ZABXDR_NO_BOUND and the text is not empty). A length 0 leaves a null *sp null and an
 * empty text in a buffer. Decoded text is always terminated. */
int ZabXDR_string(ZabXDR* xdrs, char** sp, uint32_t maxsize);
/* A fixed character array of max_size bytes, same wire form. Encoding reads at most max_size bytes;
 * decoding converts into the array (terminator included, at most max_size bytes); free does nothing. */
int ZabXDR_opaque_string(ZabXDR* xdrs, char* buf, uint32_t max_size);

/* Counted array: one unit with the count (*sizep), then elproc(xdrs, element, elproc_size) on each
 * element of elsize bytes. addrp is the address of the array pointer (any T**). A count above maxsize
 * fails (in free mode the array is still released); a count unit above 0xFFFF fails. Decoding into a
 * null array allocates zeroed elements as they arrive (the block grows, none for 0), so a count the
 * bytes do not back allocates little; after a failure *sizep counts the elements the array holds,
 * for free mode. A non-null array is filled in place. Free mode runs elproc on each element, frees
 * the array and nulls the pointer. */
int ZabXDR_array(ZabXDR* xdrs, void* addrp, uint16_t* sizep, uint16_t maxsize, size_t elsize,
                 ZabXDRProc elproc, uint32_t elproc_size);
/* Optional object of size bytes; objpp is the address of its pointer (any T**). Presence unit 0 when
 * present, 1 when absent (any other value decodes as present); decoding allocates a zeroed block for
 * a null pointer and a unit 1 sets the pointer to null; free mode releases what the object owns, frees
 * the block and nulls the pointer. proc gets ZABXDR_NO_BOUND. */
int ZabXDR_pointer(ZabXDR* xdrs, void* objpp, size_t size, ZabXDRProc proc);
/* As ZabXDR_pointer for an object that is always present: no presence unit; encoding a null pointer
 * fails. */
int ZabXDR_reference(ZabXDR* xdrs, void* objpp, size_t size, ZabXDRProc proc);

/* ---- Buffer helpers: big-endian values at any alignment, no stream ---- */

int16_t ZabXDR_GetShort(const void* p);
uint16_t ZabXDR_GetUnsignedShort(const void* p);
int32_t ZabXDR_GetInt(const void* p);
int32_t ZabXDR_GetLong(const void* p);
uint32_t ZabXDR_GetUnsignedInt(const void* p);
uint32_t ZabXDR_GetUnsignedLong(const void* p);
float ZabXDR_GetFloat(const void* p);
int64_t ZabXDR_GetBigInt(const void* p);
double ZabXDR_GetDouble(const void* p);

void ZabXDR_PutShort(int16_t v, void* p);
void ZabXDR_PutUnsignedShort(uint16_t v, void* p);
void ZabXDR_PutInt(int32_t v, void* p);
void ZabXDR_PutLong(int32_t v, void* p);
void ZabXDR_PutUnsignedInt(uint32_t v, void* p);
void ZabXDR_PutUnsignedLong(uint32_t v, void* p);
void ZabXDR_PutFloat(float v, void* p);
void ZabXDR_PutBigInt(int64_t v, void* p);
void ZabXDR_PutDouble(double v, void* p);

#ifdef __cplusplus
} /* extern "C" */

/* ZabXDR_Adapt<proc>: a ZabXDRProc that runs a typed procedure, int proc(ZabXDR*, T*) (the bound is
 * dropped) or int proc(ZabXDR*, T*, uint32_t), on the object it is handed. For example
 * ZabXDR_array(x, &grp->appls, &grp->appl_num, 0xFFFF, sizeof(ZabAppl), ZabXDR_Adapt<ZabXDR_ZabAppl>, 0). */
namespace zabxdr_detail {
template <class F>
struct ProcTraits;
template <class T>
struct ProcTraits<int (*)(ZabXDR*, T*)> {
    using Obj = T;
    static constexpr bool bounded = false;
};
template <class T>
struct ProcTraits<int (*)(ZabXDR*, T*, uint32_t)> {
    using Obj = T;
    static constexpr bool bounded = true;
};
}  // namespace zabxdr_detail

template <auto Proc>
int ZabXDR_Adapt(ZabXDR* xdrs, void* objp, uint32_t bound) {
    using Traits = zabxdr_detail::ProcTraits<decltype(Proc)>;
    auto* obj = static_cast<typename Traits::Obj*>(objp);
    if constexpr (Traits::bounded) {
        return Proc(xdrs, obj, bound);
    } else {
        (void)bound;
        return Proc(xdrs, obj);
    }
}
#endif /* __cplusplus */

#endif /* KELXDR_H */
