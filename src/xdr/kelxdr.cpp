// The XDR stream: management, the integer and opaque primitives, text, counted arrays and optional
// objects. Every value goes through the stream's byte functions; nothing here knows about records
// or connections.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kelxdr.h"
#include "xdrbytes.h"

namespace {

using kelxdr::LoadBE32;
using kelxdr::StoreBE32;

// The wire carries UCS-2 big-endian. The converters yield it so directly when they can; a host-order
// converter's units are swapped on the way (nothing to do on a big-endian host).
constexpr bool kHostLittle = std::endian::native == std::endian::little;

// Largest opaque run that comes in through one byte-function call with its pad (and goes out with
// its last unit built apart).
constexpr uint32_t kSmallOpaque = 64;
// Text of the peer is read in pieces of this size, so memory grows only with bytes that arrive.
constexpr uint32_t kTextChunk = 64 * 1024;
// Texts up to this many bytes (wire or host form) are converted without a heap block.
constexpr size_t kSmallText = 1024;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

bool PutBytes(ZabXDR* xdrs, const void* buf, uint32_t len) {
    return xdrs->put_bytes != nullptr && xdrs->put_bytes(xdrs, buf, len) != 0;
}

bool GetBytes(ZabXDR* xdrs, void* buf, uint32_t len) {
    return xdrs->get_bytes != nullptr && xdrs->get_bytes(xdrs, buf, len) != 0;
}

// ZabXDRP_PutLong / ZabXDRP_GetLong: one unit, big-endian on the wire.
bool PutUnit(ZabXDR* xdrs, uint32_t v) {
    unsigned char b[4];
    StoreBE32(v, b);
    return PutBytes(xdrs, b, sizeof b);
}

bool GetUnit(ZabXDR* xdrs, uint32_t* v) {
    unsigned char b[4];
    if (!GetBytes(xdrs, b, sizeof b)) return false;
    *v = LoadBE32(b);
    return true;
}

// One 32-bit unit in the stream's direction; free mode does nothing.
int Unit(ZabXDR* xdrs, uint32_t* v) {
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE:
            return PutUnit(xdrs, *v);
        case ZABXDR_OP_DECODE:
            return GetUnit(xdrs, v);
        case ZABXDR_OP_FREE:
            return 1;
    }
    return 0;
}

// Two units, the high word first.
int Unit64(ZabXDR* xdrs, uint64_t* v) {
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE: {
            unsigned char b[8];
            kelxdr::StoreBE64(*v, b);
            return PutBytes(xdrs, b, sizeof b);
        }
        case ZABXDR_OP_DECODE: {
            unsigned char b[8];
            if (!GetBytes(xdrs, b, sizeof b)) return 0;
            *v = kelxdr::LoadBE64(b);
            return 1;
        }
        case ZABXDR_OP_FREE:
            return 1;
    }
    return 0;
}

// A value of type T carried as one unit: widened by To on the way out, narrowed by From on the way in.
template <class T, class To, class From>
int ViaUnit(ZabXDR* xdrs, T* p, To to, From from) {
    uint32_t u = 0;
    if (xdrs->x_op == ZABXDR_OP_ENCODE) u = to(*p);
    if (!Unit(xdrs, &u)) return 0;
    if (xdrs->x_op == ZABXDR_OP_DECODE) *p = from(u);
    return 1;
}

void* LoadPtr(const void* pp) {
    void* p;
    std::memcpy(&p, pp, sizeof p);
    return p;
}

void StorePtr(void* pp, void* p) {
    std::memcpy(pp, &p, sizeof p);
}

uint32_t PadOf(uint32_t count) {
    return (4 - count % 4) % 4;
}

int PutOpaque(ZabXDR* xdrs, const void* bytes, uint32_t count) {
    static const unsigned char kZeros[4] = {};
    if (count == 0) return 1;
    if (bytes == nullptr) return 0;
    const uint32_t pad = PadOf(count);
    if (count <= kSmallOpaque && pad != 0) {
        // The whole units as they are, then the last one with its pad zeroed.
        const uint32_t whole = count - (4 - pad);
        unsigned char last[4] = {};
        std::memcpy(last, static_cast<const unsigned char*>(bytes) + whole, 4 - pad);
        return (whole == 0 || PutBytes(xdrs, bytes, whole)) && PutBytes(xdrs, last, 4);
    }
    return PutBytes(xdrs, bytes, count) && (pad == 0 || PutBytes(xdrs, kZeros, pad));
}

int GetOpaque(ZabXDR* xdrs, void* bytes, uint32_t count) {
    if (count == 0) return 1;
    if (bytes == nullptr) return 0;
    const uint32_t pad = PadOf(count);
    if (count <= kSmallOpaque) {
        unsigned char b[kSmallOpaque + 4];
        if (!GetBytes(xdrs, b, count + pad)) return 0;
        std::memcpy(bytes, b, count);
        return 1;
    }
    unsigned char junk[4];
    return GetBytes(xdrs, bytes, count) && (pad == 0 || GetBytes(xdrs, junk, pad));
}

// Applies or removes the code scheme in place (each transformation is its own inverse), up to the
// first zero unit (UCS-2 network page) or byte. Returns the length of the text up to and including
// that terminator, or len when there is none. False for an unknown scheme.
bool CodeScheme(const ZabXDR* xdrs, unsigned char* b, size_t len, size_t* text_len) {
    if (xdrs->x_cs != ZABXDR_CS_NONE && xdrs->x_cs != ZABXDR_CS_ONES_COMPLEMENT) return false;
    const bool complement = xdrs->x_cs == ZABXDR_CS_ONES_COMPLEMENT;
    *text_len = len;
    // First the terminator, then the units before it in a plain loop the compiler can widen.
    if (xdrs->pri.norm_is_unicode) {
        const size_t units = len / 2;
        size_t end = units;
        size_t u = 0;
#ifdef __SSE2__
        // Eight units at a time while none is zero.
        const __m128i zero = _mm_setzero_si128();
        for (; u + 8 <= units; u += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * u));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0) break;
        }
#endif
        // Four units at a time while none is zero (a lane of the word is zero exactly when the
        // borrow trick flags one).
        for (; u + 4 <= units; u += 4) {
            uint64_t w;
            std::memcpy(&w, b + 2 * u, 8);
            if (((w - 0x0001000100010001u) & ~w & 0x8000800080008000u) != 0) break;
        }
        for (; u < units; ++u) {
            if ((b[2 * u] | b[2 * u + 1]) == 0) {
                end = u;
                *text_len = 2 * u + 2;
                break;
            }
        }
        const bool swap = kHostLittle && !xdrs->pri.ucs_big;
        if (swap) {
            const uint16_t flip = complement ? 0xFFFF : 0;
            for (u = 0; u < end; ++u) {
                uint16_t v;
                std::memcpy(&v, b + 2 * u, 2);
                v = static_cast<uint16_t>(((v >> 8) | (v << 8)) ^ flip);
                std::memcpy(b + 2 * u, &v, 2);
            }
        } else if (complement) {
            for (size_t i = 0; i < 2 * end; ++i) b[i] = static_cast<unsigned char>(~b[i]);
        }
    } else {
        const void* zero = std::memchr(b, 0, len);
        const size_t end = zero != nullptr
                               ? static_cast<size_t>(static_cast<unsigned char*>(const_cast<void*>(zero)) - b)
                               : len;
        if (zero != nullptr) *text_len = end + 1;
        if (complement) {
            for (size_t i = 0; i < end; ++i) b[i] = static_cast<unsigned char>(~b[i]);
        }
    }
    return true;
}

// True when the code scheme leaves the bytes as the converter made them: no disguise, and UCS-2
// already in the wire's order.
bool CodeSchemeIsPlain(const ZabXDR* xdrs) {
    return xdrs->x_cs == ZABXDR_CS_NONE && (!xdrs->pri.norm_is_unicode || xdrs->pri.ucs_big || !kHostLittle);
}

// Bytes of one text in flight: in place when short (names, descriptions, field values: the common
// case), on the heap when long.
class TextBytes {
  public:
    unsigned char* data() { return heap_.empty() ? small_ : heap_.data(); }
    size_t size() const { return size_; }
    // Makes the buffer n bytes long, keeping what it holds.
    unsigned char* Resize(size_t n) {
        if (n > sizeof small_ && heap_.empty()) heap_.assign(small_, small_ + size_);
        if (!heap_.empty() || n > sizeof small_) heap_.resize(n);
        size_ = n;
        return data();
    }

  private:
    unsigned char small_[kSmallText];
    std::vector<unsigned char> heap_;
    size_t size_ = 0;
};

// Converts in[0..in_size) with conv into out: into place when it fits, else into a heap block.
ZabIconvRC Convert(ZabIconvHandle* conv, const char* in, size_t in_size, TextBytes& out, HeapText& heap,
                   const char** result, size_t* result_size) {
    size_t n = kSmallText;
    unsigned char* place = out.Resize(kSmallText);
    ZabIconvRC rc = ZabICONV_Convert(conv, in, in_size, reinterpret_cast<char*>(place), &n);
    if (rc == ZABICONV_OKAY) {
        *result = reinterpret_cast<const char*>(place);
        *result_size = n;
        return rc;
    }
    if (rc != ZABICONV_OUTPUT_OVERFLOW) return rc;
    char* block = nullptr;
    rc = ZabICONV_ConvertAndAlloc(conv, in, in_size, &block, &n);
    heap.reset(block);
    *result = block;
    *result_size = block != nullptr ? n : 0;
    return rc;
}

// Encodes text[0..len) followed by its terminator (text[len] must be 0): the converted length unit,
// then the converted bytes under the code scheme.
int EncodeText(ZabXDR* xdrs, const char* text, size_t len) {
    if (xdrs->pri.hton_hndl == nullptr) {
        xdrs->pri.hndl_rc = ZABICONV_FAILED;  // a stream made without converters carries no text
        return 0;
    }
    // A short text is converted behind room for its length unit and followed by its padding, so
    // that all of it goes out in one call of the byte sink; a long one goes out from its own block.
    TextBytes place;
    unsigned char* unit = place.Resize(kSmallText);
    size_t out_size = kSmallText - 8;
    ZabIconvRC rc =
        ZabICONV_Convert(xdrs->pri.hton_hndl, text, len + 1, reinterpret_cast<char*>(unit + 4), &out_size);
    HeapText heap;
    unsigned char* bytes = unit + 4;
    if (rc == ZABICONV_OUTPUT_OVERFLOW) {
        char* block = nullptr;
        rc = ZabICONV_ConvertAndAlloc(xdrs->pri.hton_hndl, text, len + 1, &block, &out_size);
        heap.reset(block);
        bytes = reinterpret_cast<unsigned char*>(block);
        unit = nullptr;
        if (block == nullptr) out_size = 0;
    }
    xdrs->pri.hndl_rc = rc;
    if (rc != ZABICONV_OKAY || out_size == 0 || out_size > ZABXDR_STRING_MAX) return 0;
    if (!CodeSchemeIsPlain(xdrs)) {
        size_t text_len;
        if (!CodeScheme(xdrs, bytes, out_size, &text_len)) return 0;
    }
    const auto wire_len = static_cast<uint32_t>(out_size);
    if (unit == nullptr) return PutUnit(xdrs, wire_len) && PutOpaque(xdrs, bytes, wire_len);
    const uint32_t pad = PadOf(wire_len);
    StoreBE32(wire_len, unit);
    std::memset(bytes + wire_len, 0, pad);
    return PutBytes(xdrs, unit, 4 + wire_len + pad);
}

// Reads the length unit of a text and, when it is not 0, its bytes and padding. capacity is the most
// bytes the decoded text may take with its terminator (0: unknown); it bounds the wire length with
// the global cap before anything is read, and the bytes are read in pieces as they arrive.
int ReadWireText(ZabXDR* xdrs, uint64_t capacity, TextBytes& wire) {
    uint32_t len;
    if (!GetUnit(xdrs, &len)) return 0;
    if (len == 0) return 1;
    if (len > ZABXDR_STRING_MAX) return 0;
    if (xdrs->pri.norm_is_unicode && len % 2 != 0) return 0;
    // Each UCS-2 unit yields at least one host byte; no character of another network page takes
    // more than 4 bytes. A longer text cannot fit, which is the converter's overflow.
    if (capacity != 0 && len > (xdrs->pri.norm_is_unicode ? 2 : 4) * capacity) {
        xdrs->pri.hndl_rc = ZABICONV_OUTPUT_OVERFLOW;
        return 0;
    }
    const uint32_t pad = PadOf(len);
    if (len + pad <= kSmallText) {
        if (!GetBytes(xdrs, wire.Resize(len + pad), len + pad)) return 0;
        wire.Resize(len);  // the padding is not part of the text
        return 1;
    }
    uint32_t got = 0;
    while (got < len) {
        const uint32_t piece = std::min(kTextChunk, len - got);
        if (!GetBytes(xdrs, wire.Resize(got + piece) + got, piece)) return 0;
        got += piece;
    }
    unsigned char junk[4];
    return pad == 0 || GetBytes(xdrs, junk, pad);
}

// Removes the code scheme and converts the text up to its first terminator. buf non-null: into buf
// of capacity bytes; else into a new heap text whose length without the terminator is at most
// max_len (unless ZABXDR_NO_BOUND), stored in *out. The result is always terminated.
int ConvertWireText(ZabXDR* xdrs, TextBytes& wire, char* buf, size_t capacity, uint32_t max_len, char** out) {
    if (xdrs->pri.ntoh_hndl == nullptr) {
        xdrs->pri.hndl_rc = ZABICONV_FAILED;
        return 0;
    }
    size_t text_len;
    if (!CodeScheme(xdrs, wire.data(), wire.size(), &text_len)) return 0;
    const char* in = reinterpret_cast<const char*>(wire.data());
    if (buf != nullptr) {
        size_t written = capacity;
        ZabIconvRC rc = ZabICONV_Convert(xdrs->pri.ntoh_hndl, in, text_len, buf, &written);
        if (rc == ZABICONV_OKAY && (written == 0 || buf[written - 1] != '\0')) {
            if (written < capacity) {
                buf[written] = '\0';
            } else {
                rc = ZABICONV_OUTPUT_OVERFLOW;
            }
        }
        xdrs->pri.hndl_rc = rc;
        if (rc != ZABICONV_OKAY) {
            buf[0] = '\0';
            return 0;
        }
        return 1;
    }
    TextBytes place;
    HeapText heap;
    const char* text = nullptr;
    size_t size = 0;
    ZabIconvRC rc = Convert(xdrs->pri.ntoh_hndl, in, text_len, place, heap, &text, &size);
    const bool terminated = size != 0 && text[size - 1] == '\0';
    const size_t length = terminated ? size - 1 : size;
    if (rc == ZABICONV_OKAY && max_len != ZABXDR_NO_BOUND && length > max_len) rc = ZABICONV_OUTPUT_OVERFLOW;
    // The caller frees the text with free(): a block of exactly its length and terminator.
    char* result = nullptr;
    if (rc == ZABICONV_OKAY) {
        if (heap) {
            result = terminated ? heap.get() : static_cast<char*>(std::realloc(heap.get(), length + 1));
            if (result != nullptr) (void)heap.release();
        } else {
            result = static_cast<char*>(std::malloc(length + 1));
            if (result != nullptr) std::memcpy(result, text, length);
        }
        if (result == nullptr) {
            rc = ZABICONV_MEMORY;
        } else {
            result[length] = '\0';
        }
    }
    xdrs->pri.hndl_rc = rc;
    if (rc != ZABICONV_OKAY) return 0;
    *out = result;
    return 1;
}

// Decodes into a caller buffer of capacity bytes, which holds a terminated text afterwards, also
// when the decode fails.
int DecodeTextInto(ZabXDR* xdrs, char* buf, uint32_t capacity) {
    if (capacity == 0) return 0;
    TextBytes wire;
    if (!ReadWireText(xdrs, capacity, wire)) {
        buf[0] = '\0';
        return 0;
    }
    if (wire.size() == 0) {
        buf[0] = '\0';
        return 1;
    }
    return ConvertWireText(xdrs, wire, buf, capacity, ZABXDR_NO_BOUND, nullptr);
}

}  // namespace

// ---- Stream management ----

int ZabXDR_Create(ZabXDR* xdrs, ZabIconvStartupHandle iconv_startup_hndl, ZabIconvCP cp,
                  ZabIconvCP normalized_cp) {
    xdrs->x_op = ZABXDR_OP_FREE;
    xdrs->x_cs = ZABXDR_CS_NONE;
    xdrs->pri.norm_is_unicode = 0;
    xdrs->pri.ucs_big = 0;
    xdrs->pri.hton_hndl = nullptr;
    xdrs->pri.ntoh_hndl = nullptr;
    if (cp == 0) {
        xdrs->pri.hndl_rc = ZABICONV_OKAY;
        return 1;
    }
    xdrs->pri.norm_is_unicode = ZabICONV_IsUNICODE(normalized_cp) ? 1 : 0;
    // Converters that write and read the wire's big-endian UCS-2 themselves save a pass over every
    // text; host text in UCS-2 stays in host order, so only another host page asks for them.
    if (kHostLittle && xdrs->pri.norm_is_unicode && !ZabICONV_IsUNICODE(cp)) {
        if (ZabICONV_InitBigEndian(iconv_startup_hndl, cp, normalized_cp, &xdrs->pri.hton_hndl) ==
            ZABICONV_OKAY) {
            if (ZabICONV_InitBigEndian(iconv_startup_hndl, normalized_cp, cp, &xdrs->pri.ntoh_hndl) ==
                ZABICONV_OKAY) {
                xdrs->pri.ucs_big = 1;
                xdrs->pri.hndl_rc = ZABICONV_OKAY;
                return 1;
            }
            ZabICONV_Term(xdrs->pri.hton_hndl);
        }
        xdrs->pri.hton_hndl = nullptr;
        xdrs->pri.ntoh_hndl = nullptr;
    }
    ZabIconvRC rc = ZabICONV_Init(iconv_startup_hndl, cp, normalized_cp, &xdrs->pri.hton_hndl);
    if (rc == ZABICONV_OKAY) {
        rc = ZabICONV_Init(iconv_startup_hndl, normalized_cp, cp, &xdrs->pri.ntoh_hndl);
        if (rc != ZABICONV_OKAY) {
            ZabICONV_Term(xdrs->pri.hton_hndl);
            xdrs->pri.hton_hndl = nullptr;
            xdrs->pri.ntoh_hndl = nullptr;
        }
    } else {
        xdrs->pri.hton_hndl = nullptr;
    }
    xdrs->pri.hndl_rc = rc;
    return rc == ZABICONV_OKAY;
}

int ZabXDR_Destroy(ZabXDR* xdrs, ZabIconvCP cp) {
    if (cp == 0) {
        xdrs->pri.hndl_rc = ZABICONV_OKAY;
        return 1;
    }
    const ZabIconvRC rc1 = ZabICONV_Term(xdrs->pri.hton_hndl);
    const ZabIconvRC rc2 = ZabICONV_Term(xdrs->pri.ntoh_hndl);
    xdrs->pri.hton_hndl = nullptr;
    xdrs->pri.ntoh_hndl = nullptr;
    xdrs->pri.hndl_rc = rc1 != ZABICONV_OKAY ? rc1 : rc2;
    return xdrs->pri.hndl_rc == ZABICONV_OKAY;
}

int ZabXDR_Reset(ZabXDR* xdrs) {
    xdrs->x_cs = ZABXDR_CS_NONE;
    xdrs->pri.hndl_rc = ZABICONV_OKAY;
    return 1;
}

int ZabXDR_Free(ZabXDRProc proc, void* objp) {
    if (proc == nullptr) return 0;
    ZabXDR xdrs{};
    xdrs.x_op = ZABXDR_OP_FREE;
    xdrs.x_cs = ZABXDR_CS_NONE;
    return proc(&xdrs, objp, ZABXDR_NO_BOUND);
}

namespace {
void SetLevel(ZabXDR* xdrs, uint32_t bit, int on) {
    if (on) {
        xdrs->resv3 |= bit;
    } else {
        xdrs->resv3 &= ~bit;
    }
}
}  // namespace

void ZabXDR_SetVersion2114(ZabXDR* xdrs, int on) {
    SetLevel(xdrs, ZABXDR_VERSION_2114, on);
}
void ZabXDR_SetVersion2208(ZabXDR* xdrs, int on) {
    SetLevel(xdrs, ZABXDR_VERSION_2208, on);
}
void ZabXDR_SetVersion2209(ZabXDR* xdrs, int on) {
    SetLevel(xdrs, ZABXDR_VERSION_2209, on);
}
void ZabXDR_SetVersion2210(ZabXDR* xdrs, int on) {
    SetLevel(xdrs, ZABXDR_VERSION_2210, on);
}
void ZabXDR_SetVersion2219(ZabXDR* xdrs, int on) {
    SetLevel(xdrs, ZABXDR_VERSION_2219, on);
}

void ZabXDR_SetZabApplicationGroup(ZabXDR* xdrs, struct ZabApplGroup* appl_grp) {
    xdrs->resv2 = appl_grp;
}

// ---- Integers ----

int ZabXDR_void(ZabXDR*, void*, uint32_t) {
    return 1;
}

int ZabXDR_short(ZabXDR* xdrs, int16_t* sp) {
    return ViaUnit(
        xdrs, sp, [](int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); },
        [](uint32_t u) { return static_cast<int16_t>(static_cast<uint16_t>(u)); });
}

int ZabXDR_u_short(ZabXDR* xdrs, uint16_t* usp) {
    return ViaUnit(
        xdrs, usp, [](uint16_t v) { return static_cast<uint32_t>(v); },
        [](uint32_t u) { return static_cast<uint16_t>(u); });
}

int ZabXDR_int(ZabXDR* xdrs, int32_t* ip) {
    return ViaUnit(
        xdrs, ip, [](int32_t v) { return static_cast<uint32_t>(v); },
        [](uint32_t u) { return static_cast<int32_t>(u); });
}

int ZabXDR_u_int(ZabXDR* xdrs, uint32_t* up) {
    return Unit(xdrs, up);
}

int ZabXDR_long(ZabXDR* xdrs, int32_t* lp) {
    return ZabXDR_int(xdrs, lp);
}

int ZabXDR_u_long(ZabXDR* xdrs, uint32_t* ulp) {
    return Unit(xdrs, ulp);
}

int ZabXDR_size_t(ZabXDR* xdrs, size_t* szp) {
    if (xdrs->x_op == ZABXDR_OP_ENCODE && *szp > 0xFFFFFFFFu) return 0;
    return ViaUnit(
        xdrs, szp, [](size_t v) { return static_cast<uint32_t>(v); },
        [](uint32_t u) { return static_cast<size_t>(u); });
}

int ZabXDR_int64(ZabXDR* xdrs, int64_t* llp) {
    auto u = static_cast<uint64_t>(*llp);
    if (!Unit64(xdrs, &u)) return 0;
    if (xdrs->x_op == ZABXDR_OP_DECODE) *llp = static_cast<int64_t>(u);
    return 1;
}

int ZabXDR_double(ZabXDR* xdrs, double* dp) {
    auto u = std::bit_cast<uint64_t>(*dp);
    if (!Unit64(xdrs, &u)) return 0;
    if (xdrs->x_op == ZABXDR_OP_DECODE) *dp = std::bit_cast<double>(u);
    return 1;
}

int ZabXDR_float(ZabXDR* xdrs, float* fp) {
    return ViaUnit(
        xdrs, fp, [](float v) { return std::bit_cast<uint32_t>(v); },
        [](uint32_t u) { return std::bit_cast<float>(u); });
}

// ---- Opaque data and text ----

int ZabXDR_opaque(ZabXDR* xdrs, void* bytes, uint32_t count) {
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE:
            return PutOpaque(xdrs, bytes, count);
        case ZABXDR_OP_DECODE:
            return GetOpaque(xdrs, bytes, count);
        case ZABXDR_OP_FREE:
            return 1;
    }
    return 0;
}

int ZabXDR_string(ZabXDR* xdrs, char** sp, uint32_t maxsize) {
    try {
        switch (xdrs->x_op) {
            case ZABXDR_OP_ENCODE:
                if (*sp == nullptr) return PutUnit(xdrs, 0);
                return EncodeText(xdrs, *sp, std::strlen(*sp));
            case ZABXDR_OP_DECODE: {
                if (*sp != nullptr) {
                    // A caller buffer of unknown size can take only the empty text.
                    return DecodeTextInto(xdrs, *sp, maxsize != ZABXDR_NO_BOUND ? maxsize : 1);
                }
                TextBytes wire;
                const uint64_t capacity = maxsize == ZABXDR_NO_BOUND ? 0 : uint64_t{maxsize} + 1;
                if (!ReadWireText(xdrs, capacity, wire)) return 0;
                if (wire.size() == 0) return 1;
                return ConvertWireText(xdrs, wire, nullptr, 0, maxsize, sp);
            }
            case ZABXDR_OP_FREE:
                std::free(*sp);
                *sp = nullptr;
                return 1;
        }
    } catch (const std::bad_alloc&) {
        xdrs->pri.hndl_rc = ZABICONV_MEMORY;
    }
    return 0;
}

int ZabXDR_opaque_string(ZabXDR* xdrs, char* buf, uint32_t max_size) {
    try {
        switch (xdrs->x_op) {
            case ZABXDR_OP_ENCODE: {
                const size_t len = strnlen(buf, max_size);
                if (len < max_size) return EncodeText(xdrs, buf, len);
                const std::string whole(buf, len);  // a full array without its terminator
                return EncodeText(xdrs, whole.c_str(), len);
            }
            case ZABXDR_OP_DECODE:
                return DecodeTextInto(xdrs, buf, max_size);
            case ZABXDR_OP_FREE:
                return 1;
        }
    } catch (const std::bad_alloc&) {
        xdrs->pri.hndl_rc = ZABICONV_MEMORY;
    }
    return 0;
}

// ---- Arrays and optional objects ----

namespace {

// Decodes count elements into a new array that grows as they arrive, so that memory follows the
// bytes received rather than the count the peer announced. *sizep always counts the zeroed or
// decoded elements in the array, so a free after a failure releases what is there.
int DecodeGrowing(ZabXDR* xdrs, void* addrp, uint16_t* sizep, uint32_t count, size_t elsize,
                  ZabXDRProc elproc, uint32_t elproc_size) {
    constexpr uint32_t kFirst = 8;
    char* arr = nullptr;
    uint32_t room = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == room) {
            const uint32_t grown = std::min(count, room == 0 ? kFirst : room * 2);
            if (elsize != 0 && grown > SIZE_MAX / elsize) return 0;
            auto* bigger = static_cast<char*>(std::realloc(arr, std::max<size_t>(1, grown * elsize)));
            if (bigger == nullptr) return 0;
            std::memset(bigger + room * elsize, 0, (grown - room) * elsize);
            arr = bigger;
            room = grown;
            StorePtr(addrp, arr);
            *sizep = static_cast<uint16_t>(room);
        }
        if (!elproc(xdrs, arr + i * elsize, elproc_size)) return 0;
    }
    return 1;
}

}  // namespace

int ZabXDR_array(ZabXDR* xdrs, void* addrp, uint16_t* sizep, uint16_t maxsize, size_t elsize,
                 ZabXDRProc elproc, uint32_t elproc_size) {
    if (elproc == nullptr) return 0;
    auto* arr = static_cast<char*>(LoadPtr(addrp));
    uint32_t count;
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE:
            count = *sizep;
            if (count > maxsize || (arr == nullptr && count != 0)) return 0;
            if (!PutUnit(xdrs, count)) return 0;
            break;
        case ZABXDR_OP_DECODE:
            // The count is left alone when it is refused, so a later free walks only what is there.
            if (!GetUnit(xdrs, &count) || count > 0xFFFFu || count > maxsize) return 0;
            if (arr == nullptr) {
                *sizep = 0;
                return count == 0 ? 1 : DecodeGrowing(xdrs, addrp, sizep, count, elsize, elproc, elproc_size);
            }
            *sizep = static_cast<uint16_t>(count);
            break;
        case ZABXDR_OP_FREE:
            if (arr == nullptr) return 1;
            count = *sizep;
            break;
        default:
            return 0;
    }
    int stat = 1;
    for (uint32_t i = 0; i < count && stat; ++i) stat = elproc(xdrs, arr + i * elsize, elproc_size);
    if (xdrs->x_op == ZABXDR_OP_FREE) {
        std::free(arr);
        StorePtr(addrp, nullptr);
    }
    return stat;
}

int ZabXDR_reference(ZabXDR* xdrs, void* objpp, size_t size, ZabXDRProc proc) {
    if (proc == nullptr) return 0;
    void* obj = LoadPtr(objpp);
    if (obj == nullptr) {
        switch (xdrs->x_op) {
            case ZABXDR_OP_DECODE:
                obj = std::calloc(1, size == 0 ? 1 : size);
                if (obj == nullptr) return 0;
                StorePtr(objpp, obj);
                break;
            case ZABXDR_OP_FREE:
                return 1;
            default:
                return 0;  // an object that must be present cannot be encoded from null
        }
    }
    const int stat = proc(xdrs, obj, ZABXDR_NO_BOUND);
    if (xdrs->x_op == ZABXDR_OP_FREE) {
        std::free(obj);
        StorePtr(objpp, nullptr);
    }
    return stat;
}

int ZabXDR_pointer(ZabXDR* xdrs, void* objpp, size_t size, ZabXDRProc proc) {
    void* obj = LoadPtr(objpp);
    uint32_t absent;
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE:
            absent = obj == nullptr ? 1 : 0;
            if (!PutUnit(xdrs, absent)) return 0;
            if (absent) return 1;
            break;
        case ZABXDR_OP_DECODE:
            if (!GetUnit(xdrs, &absent)) return 0;
            if (absent == 1) {
                StorePtr(objpp, nullptr);
                return 1;
            }
            break;
        case ZABXDR_OP_FREE:
            if (obj == nullptr) return 1;
            break;
        default:
            return 0;
    }
    return ZabXDR_reference(xdrs, objpp, size, proc);
}
