// Compression types, the streaming codec per type and the transcoder (see kelcomp.h).
//
// Every codec keeps its progress as offsets into the caller's current buffers rather than as
// pointers, so a caller that hands the same data back at another address (the transcoder's private
// copy, for one) resumes correctly.
#include "kelcomp.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kellzw.h"

namespace {

enum class Kind { kCopy, kLzw, kZlib, kUnknown };

Kind kindOf(ZabCompressType t) {
    switch (t) {
        case ZAB_COMP_TYPE_DISABLED:
        case ZAB_COMP_TYPE_NONE:
            return Kind::kCopy;
        case ZAB_COMP_TYPE_LZW12:
        case ZAB_COMP_TYPE_LZW13:
        case ZAB_COMP_TYPE_LZW14:
        case ZAB_COMP_TYPE_LZW15:
        case ZAB_COMP_TYPE_LZW16:
            return Kind::kLzw;
        case ZAB_COMP_TYPE_ZLIB:
            return Kind::kZlib;
        default:
            return Kind::kUnknown;
    }
}

// The LZW calls take 16-bit sizes.
constexpr size_t kLzwPiece = 65535;
// The zlib stream version this system asks for; the library accepts any 1.x caller.
constexpr const char* kZlibVersion = "1.1.3";

bool isError(ZabCompRC rc) {
    return rc >= ZAB_COMP_RC_INVALID_BITS;
}

ZabCompRC fromLzw(int rc) {
    switch (rc) {
        case CM_RC_NOT_COMPRESSED:
            return ZAB_COMP_RC_NOT_COMPRESSED;
        case CM_RC_INVALID_BITS:
            return ZAB_COMP_RC_INVALID_BITS;
        case CM_RC_MEMORY:
            return ZAB_COMP_RC_MEMORY;
        default:
            return ZAB_COMP_RC_FAILED;
    }
}

}  // namespace

struct ZabCompress {
    ZabCompressType comp_type = ZAB_COMP_TYPE_NONE;
    Kind kind = Kind::kCopy;
    int z_compress = 0;
    bool done = false;
    bool flush = false;        // zlib: the output filled as the input ran out; drain before new input
    size_t in_off = 0;         // progress in the current input
    size_t out_off = 0;        // bytes in the current output (LZW: of the finished LZW pieces)
    size_t lzw_acc = 0;        // LZW: bytes in the LZW piece still being filled
    bool handed_back = false;  // copy with one buffer: the input went back as the output
    ZabCompHandle* lzw_c = nullptr;
    ZabExpandHandle* lzw_e = nullptr;
    z_stream z{};
    bool z_open = false;
};

namespace {

void resetProgress(ZabCompress* c) {
    c->done = false;
    c->flush = false;
    c->in_off = 0;
    c->out_off = 0;
    c->lzw_acc = 0;
    c->handed_back = false;
}

void closeLzw(ZabCompress* c) {
    cmEndCompress(c->lzw_c);
    cmEndExpand(c->lzw_e);
    c->lzw_c = nullptr;
    c->lzw_e = nullptr;
}

ZabCompRC openLzw(ZabCompress* c) {
    const int bits = ZabCOMP_Bits(c->comp_type);
    const int rc = c->z_compress ? cmInitCompress(&c->lzw_c, bits) : cmInitExpand(&c->lzw_e, bits);
    return rc == CM_RC_OK ? ZAB_COMP_RC_OKAY : ZAB_COMP_RC_MEMORY;
}

ZabCompRC openZlib(ZabCompress* c) {
    c->z = z_stream{};
    const int rc = c->z_compress ? deflateInit_(&c->z, Z_DEFAULT_COMPRESSION, kZlibVersion, sizeof(z_stream))
                                 : inflateInit_(&c->z, kZlibVersion, sizeof(z_stream));
    if (rc == Z_OK) {
        c->z_open = true;
        return ZAB_COMP_RC_OKAY;
    }
    return rc == Z_MEM_ERROR ? ZAB_COMP_RC_MEMORY : ZAB_COMP_RC_FAILED;
}

// ---- One step per kind ----

ZabCompRC copyStep(ZabCompress* c, const unsigned char* in, size_t in_size, unsigned char* out,
                   size_t out_size, size_t* out_bytes) {
    if (in_size == 0) {
        c->done = true;
        *out_bytes = c->out_off;
        c->out_off = 0;
        return ZAB_COMP_RC_OUTPUT_FULL;
    }
    if (in == out) {
        // One buffer: the input is the output already.
        if (c->handed_back) {
            c->handed_back = false;
            return ZAB_COMP_RC_NEED_INPUT;
        }
        c->handed_back = true;
        *out_bytes = in_size;
        return ZAB_COMP_RC_OUTPUT_FULL;
    }
    const size_t n = std::min(in_size - c->in_off, out_size - c->out_off);
    if (n > 0) std::memcpy(out + c->out_off, in + c->in_off, n);
    c->in_off += n;
    c->out_off += n;
    if (c->in_off < in_size) {
        *out_bytes = c->out_off;
        c->out_off = 0;
        return ZAB_COMP_RC_OUTPUT_FULL;
    }
    c->in_off = 0;
    *out_bytes = c->out_off;
    return ZAB_COMP_RC_NEED_INPUT;
}

ZabCompRC lzwStep(ZabCompress* c, const unsigned char* in, size_t in_size, unsigned char* out,
                  size_t out_size, size_t* out_bytes) {
    if (out_size < ZAB_COMP_MIN_LZW_OUT) return ZAB_COMP_RC_FAILED;
    for (;;) {
        const size_t inLen = std::min(kLzwPiece, in_size - c->in_off);
        const size_t outLen = std::min(kLzwPiece, out_size - c->out_off);
        uint16_t w = 0;
        int st = 0;
        const int rc = c->z_compress
                           ? cmCompressData(c->lzw_c, in + c->in_off, static_cast<uint16_t>(inLen),
                                            out + c->out_off, static_cast<uint16_t>(outLen), &w, &st)
                           : cmExpandData(c->lzw_e, in + c->in_off, static_cast<uint16_t>(inLen),
                                          out + c->out_off, static_cast<uint16_t>(outLen), &w, &st);
        if (st == CM_STATUS_FINISHED && (rc == CM_RC_OK || rc == CM_RC_END)) {
            c->done = true;
            *out_bytes = c->out_off;
            c->out_off = 0;
            return ZAB_COMP_RC_OUTPUT_FULL;
        }
        if (rc != CM_RC_OK) return fromLzw(rc);
        if (st == CM_STATUS_NEED_INPUT) {
            if (inLen == 0) return ZAB_COMP_RC_FAILED;  // the codec must not ask for more after the end
            c->lzw_acc = w;
            c->in_off += inLen;
            if (c->in_off < in_size) continue;
            c->in_off = 0;
            *out_bytes = c->out_off + w;
            return ZAB_COMP_RC_NEED_INPUT;
        }
        // A finished LZW output piece.
        c->out_off += w;
        c->lzw_acc = 0;
        if (out_size - c->out_off < ZAB_COMP_MIN_LZW_OUT) {
            *out_bytes = c->out_off;
            c->out_off = 0;
            return ZAB_COMP_RC_OUTPUT_FULL;
        }
    }
}

ZabCompRC zlibStep(ZabCompress* c, const unsigned char* in, size_t in_size, unsigned char* out,
                   size_t out_size, size_t* out_bytes) {
    // zlib counts in 32-bit units.
    if (in_size > UINT_MAX || out_size > UINT_MAX) return ZAB_COMP_RC_FAILED;
    const size_t inLeft = in_size - c->in_off;
    const size_t outLeft = out_size - c->out_off;
    c->z.next_in = const_cast<Bytef*>(in + c->in_off);
    c->z.avail_in = static_cast<uInt>(inLeft);
    c->z.next_out = out + c->out_off;
    c->z.avail_out = static_cast<uInt>(outLeft);
    bool finishing = false;
    int zrc;
    if (c->z_compress) {
        finishing = in_size == 0 && !c->flush;
        zrc = deflate(&c->z, finishing ? Z_FINISH : Z_NO_FLUSH);
    } else {
        zrc = inflate(&c->z, Z_NO_FLUSH);
    }
    c->flush = false;
    c->in_off += inLeft - c->z.avail_in;
    c->out_off += outLeft - c->z.avail_out;
    if (zrc == Z_STREAM_END) {
        c->done = true;
        *out_bytes = c->out_off;
        c->out_off = 0;
        return ZAB_COMP_RC_OUTPUT_FULL;
    }
    if (zrc == Z_MEM_ERROR) return ZAB_COMP_RC_MEMORY;
    // While expanding a buffer error only says that there was nothing to do.
    if (zrc != Z_OK && (zrc != Z_BUF_ERROR || c->z_compress)) return ZAB_COMP_RC_FAILED;
    if (c->in_off < in_size) {
        *out_bytes = c->out_off;
        c->out_off = 0;
        return ZAB_COMP_RC_OUTPUT_FULL;
    }
    if (c->out_off < out_size) {
        // The end of the input without the end of the zlib stream: the data is cut short.
        if (!c->z_compress && in_size == 0) return ZAB_COMP_RC_FAILED;
        c->in_off = 0;
        *out_bytes = c->out_off;
        return ZAB_COMP_RC_NEED_INPUT;
    }
    // The output is exactly full as the input ran out: zlib may hold more.
    if (!finishing) c->flush = true;
    *out_bytes = c->out_off;
    c->out_off = 0;
    return ZAB_COMP_RC_OUTPUT_FULL;
}

// After NEED_INPUT: hands the output gathered so far to the caller at once, so that the next call
// starts at the beginning of its output buffer. Returns the number of bytes.
size_t takePending(ZabCompress* c) {
    const size_t n = c->out_off + c->lzw_acc;
    if (c->lzw_acc != 0) {
        if (c->z_compress)
            cmRestartCompressOutput(c->lzw_c);
        else
            cmRestartExpandOutput(c->lzw_e);
    }
    c->out_off = 0;
    c->lzw_acc = 0;
    return n;
}

}  // namespace

// ---- Transcoder record ----

struct ZabComp {
    ZabCompRC rc = ZAB_COMP_RC_NEED_INPUT;
    ZabCompress* comp_hndl = nullptr;
    ZabCompress* expnd_hndl = nullptr;
    size_t size = 0;
    std::unique_ptr<unsigned char[]> buf;
    std::vector<unsigned char> in_buf;  // private copy of an input that shares the output buffer
    bool have_copy = false;
    size_t bytes = 0;  // window bytes waiting to be compressed, from buf_off
    // 0 both codecs work; -1 the input is not compressed and is the middle buffer itself; 1 the
    // output is not compressed and the caller's output is the middle buffer; -2 neither.
    int buf_loc = 0;
    int done = 0;  // -1 expansion finished, 1 all finished
    size_t buf_off = 0;
    uint64_t cur_off = 0;  // expanded bytes seen so far
    uint64_t off = 0;
    uint64_t len = 0;
    uint64_t win_end = 0;     // off + len, or the largest value without a length
    bool took_input = false;  // buf_loc -1/-2: this input has become the window piece
    size_t out_acc = 0;       // bytes already in the caller's output while it keeps filling
    bool owe_input = false;   // the input is used up; its output went back first (one buffer)
};

namespace {

void dropCopy(ZabComp* t) {
    t->in_buf = std::vector<unsigned char>();
    t->have_copy = false;
}

// An error result sticks.
ZabCompRC failTranscoder(ZabComp* t, ZabCompRC rc) {
    t->rc = rc;
    dropCopy(t);
    return rc;
}

bool overlaps(const unsigned char* a, size_t an, const unsigned char* b, size_t bn) {
    if (an == 0 || bn == 0) return false;
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bn && pb < pa + an;
}

// Places n newly expanded bytes (starting at expanded offset cur_off) against the window: sets the
// part to pass on as buf_off and bytes, and ends the expansion once the window is complete.
void takeWindow(ZabComp* t, size_t n) {
    const uint64_t start = t->cur_off;
    t->cur_off += n;
    t->buf_off = 0;
    t->bytes = 0;
    if (t->cur_off <= t->off) return;  // all before the window
    const size_t skip = t->off > start ? static_cast<size_t>(t->off - start) : 0;
    size_t endAt = n;
    if (t->len != 0 && t->cur_off >= t->win_end) {
        endAt = static_cast<size_t>(t->win_end - start);
        t->done = -1;
    }
    t->buf_off = skip;
    t->bytes = endAt - skip;
}

// The input is used up. With input and output in one buffer the caller is about to put new input
// where the output gathers, so output still waiting there goes back first and the request for
// input follows on the next call.
ZabCompRC askInput(ZabComp* t, bool oneBuffer, size_t* out_bytes) {
    if (oneBuffer) {
        const size_t n = takePending(t->buf_loc == 1 ? t->expnd_hndl : t->comp_hndl);
        if (n != 0) {
            t->owe_input = true;
            t->out_acc = 0;
            *out_bytes = n;
            return ZAB_COMP_RC_OUTPUT_FULL;
        }
    }
    dropCopy(t);
    *out_bytes = t->out_acc;
    return ZAB_COMP_RC_NEED_INPUT;
}

// Any other result of the codec that writes the caller's output.
ZabCompRC passOn(ZabComp* t, ZabCompRC rc, size_t n, size_t* out_bytes) {
    switch (rc) {
        case ZAB_COMP_RC_OUTPUT_FULL:
            t->out_acc = 0;
            *out_bytes = n;
            return rc;
        case ZAB_COMP_RC_FINISHED:
            t->done = 1;
            dropCopy(t);
            return rc;
        default:
            return failTranscoder(t, rc);
    }
}

// The output is not compressed: expansion writes straight into the caller's output.
ZabCompRC expandIntoOutput(ZabComp* t, const unsigned char* in, size_t in_size, unsigned char* out,
                           size_t out_size, bool oneBuffer, size_t* out_bytes) {
    if (t->done == -1) {
        t->done = 1;
        dropCopy(t);
        return ZAB_COMP_RC_FINISHED;
    }
    size_t n = 0;
    const ZabCompRC rc = ZabCOMP_Data(t->expnd_hndl, in, in_size, out, out_size, &n);
    if (rc == ZAB_COMP_RC_NEED_INPUT) {
        if (t->len != 0 && t->cur_off + n >= t->win_end) {
            *out_bytes = static_cast<size_t>(t->win_end - t->cur_off);
            t->cur_off = t->win_end;
            t->done = -1;
            return ZAB_COMP_RC_OUTPUT_FULL;
        }
        t->out_acc = n;
        const ZabCompRC asked = askInput(t, oneBuffer, out_bytes);
        // Output handed back ahead of the request for input counts against the window.
        if (asked == ZAB_COMP_RC_OUTPUT_FULL) t->cur_off += *out_bytes;
        return asked;
    }
    if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
        const uint64_t start = t->cur_off;
        t->cur_off += n;
        if (t->len != 0 && t->cur_off >= t->win_end) {
            n = static_cast<size_t>(t->win_end - start);
            t->done = -1;
        }
    }
    return passOn(t, rc, n, out_bytes);
}

}  // namespace

extern "C" {

// ---- Types ----

int ZabCOMP_DoICompressWithSize(ZabCompressType comp_type, uint64_t bytes) {
    switch (kindOf(comp_type)) {
        case Kind::kCopy:
            return 0;
        case Kind::kLzw:
        case Kind::kZlib:
            return bytes >= ZAB_COMP_SMALL_SIZE ? 1 : 0;
        default:
            return -1;
    }
}

int ZabCOMP_DoICompress(ZabCompressType comp_type) {
    return ZabCOMP_DoICompressWithSize(comp_type, ZAB_COMP_SMALL_SIZE);
}

int ZabCOMP_Bits(ZabCompressType comp_type) {
    switch (comp_type) {
        case ZAB_COMP_TYPE_LZW12:
            return 12;
        case ZAB_COMP_TYPE_LZW13:
            return 13;
        case ZAB_COMP_TYPE_LZW14:
            return 14;
        case ZAB_COMP_TYPE_LZW15:
            return 15;
        case ZAB_COMP_TYPE_LZW16:
            return 16;
        default:
            return 0;
    }
}

}  // extern "C"

namespace {

// Both types for data of len bytes; len 0 takes the default.
void ZabCOMPP_CompTypeLen(ZabCompressType def, ZabCompressType* req, ZabCompressType* resp, uint64_t len) {
    if (len == 0) {
        *req = *resp = def;
        return;
    }
    if (len < ZAB_COMP_SMALL_SIZE) {
        *req = ZAB_COMP_TYPE_NONE;
        *resp = ZAB_COMP_TYPE_DISABLED;
        return;
    }
    ZabCompressType t;
    if (len < 30000)
        t = ZAB_COMP_TYPE_LZW12;
    else if (len < 60000)
        t = ZAB_COMP_TYPE_LZW13;
    else if (len < 90000)
        t = ZAB_COMP_TYPE_LZW14;
    else if (len < 120000)
        t = ZAB_COMP_TYPE_LZW15;
    else
        t = ZAB_COMP_TYPE_LZW16;
    *req = *resp = t;
}

}  // namespace

extern "C" {

void ZabCOMP_CompType(ZabCompressType act_comp_type, ZabCompressType* req_comp_type,
                      ZabCompressType* resp_comp_type, uint64_t len) {
    if (!req_comp_type || !resp_comp_type) return;
    const ZabCompressType req = *req_comp_type;
    if (req == ZAB_COMP_TYPE_DISABLED || kindOf(req) == Kind::kLzw || kindOf(req) == Kind::kZlib) {
        *resp_comp_type = ZAB_COMP_TYPE_DISABLED;  // a fixed choice
        return;
    }
    if (req != ZAB_COMP_TYPE_NONE) return;
    ZabCompressType def;
    switch (kindOf(act_comp_type)) {
        case Kind::kLzw:
        case Kind::kZlib:
            def = act_comp_type;
            break;
        case Kind::kCopy:
            if (act_comp_type == ZAB_COMP_TYPE_DISABLED) {
                *resp_comp_type = ZAB_COMP_TYPE_DISABLED;
                return;
            }
            def = ZAB_COMP_TYPE_LZW16;
            break;
        default:
            return;
    }
    ZabCOMPP_CompTypeLen(def, req_comp_type, resp_comp_type, len);
}

void ZabCOMP_DetermineCompType(ZabCompressType* comp_type, uint64_t len) {
    if (!comp_type) return;
    ZabCompressType req = *comp_type;
    ZabCOMPP_CompTypeLen(*comp_type, &req, comp_type, len);
}

// ---- Streaming codec ----

ZabCompRC ZabCOMP_Init(ZabCompressType comp_type, int z_compress, ZabCompress** codec) {
    if (!codec) return ZAB_COMP_RC_FAILED;
    z_compress = z_compress ? 1 : 0;
    const Kind kind = kindOf(comp_type);
    ZabCompress* c = *codec;
    if (c && kind != Kind::kUnknown && c->comp_type == comp_type && c->z_compress == z_compress) {
        // The same codec starts a new stream.
        resetProgress(c);
        ZabCompRC rc = ZAB_COMP_RC_OKAY;
        if (kind == Kind::kZlib) {
            const int zrc = z_compress ? deflateReset(&c->z) : inflateReset(&c->z);
            if (zrc != Z_OK) rc = ZAB_COMP_RC_FAILED;
        } else if (kind == Kind::kLzw) {
            closeLzw(c);  // an LZW handle serves one stream
            rc = openLzw(c);
        }
        if (rc != ZAB_COMP_RC_OKAY) {
            ZabCOMP_Term(c);
            *codec = nullptr;
        }
        return rc;
    }
    if (c) {
        *codec = nullptr;
        const ZabCompRC rc = ZabCOMP_Term(c);
        if (rc != ZAB_COMP_RC_OKAY) return rc;
    }
    if (kind == Kind::kUnknown) return ZAB_COMP_RC_NOT_SUPPORTED;
    std::unique_ptr<ZabCompress> fresh(new (std::nothrow) ZabCompress);
    if (!fresh) return ZAB_COMP_RC_MEMORY;
    fresh->comp_type = comp_type;
    fresh->kind = kind;
    fresh->z_compress = z_compress;
    ZabCompRC rc = ZAB_COMP_RC_OKAY;
    if (kind == Kind::kLzw)
        rc = openLzw(fresh.get());
    else if (kind == Kind::kZlib)
        rc = openZlib(fresh.get());
    if (rc != ZAB_COMP_RC_OKAY) {
        ZabCOMP_Term(fresh.release());
        return rc;
    }
    *codec = fresh.release();
    return ZAB_COMP_RC_OKAY;
}

ZabCompRC ZabCOMP_Data(ZabCompress* codec, const unsigned char* in_buf, size_t in_size,
                       unsigned char* out_buf, size_t out_size, size_t* out_bytes) {
    if (!codec || !out_bytes) return ZAB_COMP_RC_FAILED;
    *out_bytes = 0;
    if (codec->done) return ZAB_COMP_RC_FINISHED;
    if ((!in_buf && in_size != 0) || !out_buf) return ZAB_COMP_RC_FAILED;
    // Offsets kept from the last call must fit the buffers of this one (the same, by the protocol).
    if (codec->in_off > in_size || codec->out_off > out_size) return ZAB_COMP_RC_FAILED;
    switch (codec->kind) {
        case Kind::kCopy:
            return copyStep(codec, in_buf, in_size, out_buf, out_size, out_bytes);
        case Kind::kLzw:
            return lzwStep(codec, in_buf, in_size, out_buf, out_size, out_bytes);
        case Kind::kZlib:
            return zlibStep(codec, in_buf, in_size, out_buf, out_size, out_bytes);
        default:
            return ZAB_COMP_RC_FAILED;
    }
}

ZabCompRC ZabCOMP_Term(ZabCompress* codec) {
    if (!codec) return ZAB_COMP_RC_OKAY;
    ZabCompRC rc = ZAB_COMP_RC_OKAY;
    if (codec->z_open) {
        // deflateEnd reports a stream closed before its end.
        const int zrc = codec->z_compress ? deflateEnd(&codec->z) : inflateEnd(&codec->z);
        if (zrc != Z_OK) rc = ZAB_COMP_RC_FAILED;
    }
    closeLzw(codec);
    delete codec;
    return rc;
}

// ---- Transcoder ----

ZabCompRC ZabCOMP_CompressInit(ZabCompressType in_comp_type, ZabCompressType out_comp_type, uint64_t off,
                               uint64_t len, int* same_buf, ZabCompressHandle* hndl) {
    if (same_buf) *same_buf = 0;
    if (!hndl) return ZAB_COMP_RC_FAILED;
    ZabComp* t = *hndl;
    if (t) {
        t->buf.reset();
        dropCopy(t);
    } else {
        t = new (std::nothrow) ZabComp;
        if (!t) return ZAB_COMP_RC_MEMORY;
        *hndl = t;
    }
    t->rc = ZAB_COMP_RC_NEED_INPUT;
    t->done = 0;
    t->bytes = 0;
    t->buf_off = 0;
    t->cur_off = 0;
    t->off = off;
    t->len = len;
    t->win_end = (len == 0 || off > UINT64_MAX - len) ? UINT64_MAX : off + len;
    t->took_input = false;
    t->out_acc = 0;
    t->owe_input = false;
    t->size = 0;
    t->buf_loc = 0;
    const bool inPlain = kindOf(in_comp_type) == Kind::kCopy;
    const bool outPlain = kindOf(out_comp_type) == Kind::kCopy;
    if (off == 0) {
        if (inPlain) {
            t->buf_loc = outPlain ? -2 : -1;
            if (outPlain && same_buf) *same_buf = 1;
        } else if (outPlain) {
            t->buf_loc = 1;
        }
    }
    ZabCompRC rc = ZAB_COMP_RC_OKAY;
    if (t->buf_loc == 0) {
        t->buf.reset(new (std::nothrow) unsigned char[ZAB_COMP_MIDDLE_SIZE]);
        if (t->buf)
            t->size = ZAB_COMP_MIDDLE_SIZE;
        else
            rc = ZAB_COMP_RC_MEMORY;
    }
    if (rc == ZAB_COMP_RC_OKAY) rc = ZabCOMP_Init(in_comp_type, 0, &t->expnd_hndl);
    if (rc == ZAB_COMP_RC_OKAY) rc = ZabCOMP_Init(out_comp_type, 1, &t->comp_hndl);
    if (rc != ZAB_COMP_RC_OKAY) {
        ZabCOMP_Term(t->expnd_hndl);
        ZabCOMP_Term(t->comp_hndl);
        delete t;
        *hndl = nullptr;
        if (same_buf) *same_buf = 0;
        return rc;
    }
    return ZAB_COMP_RC_OKAY;
}

ZabCompRC ZabCOMP_CompressData(ZabCompressHandle t, const unsigned char* in_buf, size_t in_size,
                               unsigned char* out_buf, size_t out_size, size_t* out_bytes) {
    if (!t || !out_bytes) return ZAB_COMP_RC_FAILED;
    *out_bytes = 0;
    if (isError(t->rc)) return t->rc;
    if (t->done == 1) return ZAB_COMP_RC_FINISHED;
    if ((!in_buf && in_size != 0) || !out_buf) return failTranscoder(t, ZAB_COMP_RC_FAILED);

    if (t->owe_input) {
        t->owe_input = false;
        dropCopy(t);
        return ZAB_COMP_RC_NEED_INPUT;
    }

    // An input that shares the output buffer is read from a private copy, kept until it is used
    // up: by then the caller's buffer holds output.
    const unsigned char* in = in_buf;
    const bool oneBuffer = t->have_copy || (t->buf_loc != -2 && overlaps(in_buf, in_size, out_buf, out_size));
    if (t->have_copy) {
        in = t->in_buf.data();
        in_size = t->in_buf.size();
    } else if (oneBuffer) {
        try {
            t->in_buf.assign(in_buf, in_buf + in_size);
        } catch (const std::bad_alloc&) {
            return failTranscoder(t, ZAB_COMP_RC_MEMORY);
        }
        t->have_copy = true;
        in = t->in_buf.data();
    }

    if (t->buf_loc == 1) return expandIntoOutput(t, in, in_size, out_buf, out_size, oneBuffer, out_bytes);

    for (;;) {
        if (t->bytes == 0 && t->done != -1) {
            if (t->buf_loc == 0) {
                size_t n = 0;
                const ZabCompRC rc = ZabCOMP_Data(t->expnd_hndl, in, in_size, t->buf.get(), t->size, &n);
                if (rc == ZAB_COMP_RC_NEED_INPUT) return askInput(t, oneBuffer, out_bytes);
                if (rc == ZAB_COMP_RC_FINISHED) {
                    t->done = -1;
                } else if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
                    takeWindow(t, n);
                    if (t->bytes == 0 && t->done != -1) continue;
                } else {
                    return failTranscoder(t, rc);
                }
            } else {
                // The input itself is the expanded data, one piece per call.
                if (t->took_input) {
                    t->took_input = false;
                    return askInput(t, oneBuffer, out_bytes);
                }
                if (in_size == 0) {
                    t->done = -1;
                } else {
                    t->took_input = true;
                    takeWindow(t, in_size);
                }
            }
        }
        // Compress the window piece; an empty piece once the expansion is over ends the output.
        const unsigned char* base = t->buf_loc == 0 ? t->buf.get() : in;
        size_t n = 0;
        const ZabCompRC rc = ZabCOMP_Data(t->comp_hndl, base + t->buf_off, t->bytes, out_buf, out_size, &n);
        if (rc != ZAB_COMP_RC_NEED_INPUT) return passOn(t, rc, n, out_bytes);
        t->bytes = 0;
        t->out_acc = n;
    }
}

ZabCompRC ZabCOMP_CompressTerm(ZabCompressHandle t) {
    if (!t) return ZAB_COMP_RC_OKAY;
    const ZabCompRC rc1 = ZabCOMP_Term(t->comp_hndl);
    const ZabCompRC rc2 = ZabCOMP_Term(t->expnd_hndl);
    delete t;
    return rc1 != ZAB_COMP_RC_OKAY ? rc1 : rc2;
}

ZabCompRC ZabCOMP_CompressDataWFunc(ZabCompressHandle t, unsigned char* out_buf, size_t out_size,
                                    ZabCompInputFunc in_func, ZabCompOutputFunc out_func, void* pri) {
    if (!t || !out_buf || !in_func || !out_func) return ZAB_COMP_RC_FAILED;
    const unsigned char* in = nullptr;
    size_t in_size = 0;
    ZabCompRC rc = t->rc;
    if (in_func(pri, &in, &in_size) != 0) return rc;
    for (;;) {
        size_t n = 0;
        rc = ZabCOMP_CompressData(t, in, in_size, out_buf, out_size, &n);
        if (rc == ZAB_COMP_RC_NEED_INPUT) {
            if (in_func(pri, &in, &in_size) != 0) return rc;
        } else if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
            if (n > 0 && out_func(pri, out_buf, n) != 0) return rc;
        } else {
            return rc;
        }
    }
}

}  // extern "C"
