// The UTF-8 core: UCS-2 to and from UTF-8, one 16-bit unit per character (units of a surrogate
// pair are encoded one by one, as three bytes each). Stateless; only the endian modifier applies.
#include <cerrno>
#include <cstring>
#include <new>

#include "ybiconvp.h"
#include "ybucfmt.h"

namespace {

// Converts between UTF-8 bytes and 16-bit units behind the function table that the converter layer
// calls. Init fixes the direction and byte order in a record, exec picks one of the two conversion
// loops by that direction, and close frees the record. The loops keep nothing between calls: they
// take sizes in and hand back the counts consumed and written, which exec turns into advanced
// pointers and reduced remainders.
struct Utf8Rec {
    // Must stay the first member, because exec and close cast the base pointer back to the whole
    // record.
    __ybiconv_rec base;
    bool to_ucs;
    endian_rec endian;
};

size_t Utf8Exec(__ybiconv_rec* base, const uint8_t** in, size_t* inleft, uint8_t** out, size_t* outleft) {
    auto* cd = reinterpret_cast<Utf8Rec*>(base);
    if (!in || !*in) return 0;  // no shift state to reset
    if (!out || !*out || !outleft) {
        base->ybiconv_errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    size_t used = *inleft, made = *outleft;
    int err = cd->to_ucs ? ybUtf8ToUcs(*in, &used, *out, &made, cd->endian.target == YB_ENDIAN_BIG)
                         : ybUcsToUtf8(*in, &used, cd->endian.source == YB_ENDIAN_BIG, *out, &made);
    *in += used;
    *inleft -= used;
    *out += made;
    *outleft -= made;
    // The positions have already moved past what was converted, so after an error the caller can
    // resume at the first unconverted character.
    if (err != 0) {
        base->ybiconv_errno = err;
        return static_cast<size_t>(-1);
    }
    return 0;
}

int Utf8Close(ZabIconvStartupHandlePri*, __ybiconv_rec* base) {
    auto* cd = reinterpret_cast<Utf8Rec*>(base);
    cd->base.magic = 0;
    delete cd;
    return 0;
}

__ybiconv_rec* Utf8Init(ZabIconvStartupHandlePri* pri, const char* tgt, const char* src);

// The null last slot means there is no shift state; the pair core tests it before saving or
// restoring one.
const _LC_core_ybiconv_type kUtf8Core = {"utf8", Utf8Init, Utf8Exec, Utf8Close, nullptr};

// One side is UTF-8, the other (the empty name, perhaps with modifiers) UCS-2.
__ybiconv_rec* Utf8Init(ZabIconvStartupHandlePri*, const char* tgt, const char* src) {
    // A non-empty source name selects decoding to UCS-2; modifiers are read from the target name
    // in both directions.
    const bool to_ucs = *src != '\0';
    if (to_ucs ? !(tgt[0] == '\0' || tgt[0] == '@') : *src != '\0') {
        errno = EINVAL;
        return nullptr;
    }
    ybmodifiers mods;
    const char* at = strchr(tgt, '@');
    if (at && ybParseUtf8Modifiers(at, &mods) < 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* cd = new (std::nothrow) Utf8Rec{};
    if (!cd) {
        errno = ENOMEM;
        return nullptr;
    }
    cd->to_ucs = to_ucs;
    cd->endian = mods.endian;
    cd->base.magic = YBICONV_MAGIC;
    cd->base.core = &kUtf8Core;
    return &cd->base;
}

}  // namespace

const _LC_core_ybiconv_type* KelICONV_utf8_instantiate() {
    return &kUtf8Core;
}

int ybUcsToUtf8(const uint8_t* in, size_t* in_size, bool big, uint8_t* out, size_t* out_size) {
    const size_t n = *in_size, cap = *out_size;
    size_t i = 0, o = 0;
    int err = 0;
    for (; i + 1 < n; i += 2) {
        const uint16_t u = ybuc::GetU16(in + i, big);
        if (u < 0x80) {
            if (cap - o < 1) {
                err = E2BIG;
                break;
            }
            out[o++] = static_cast<uint8_t>(u);
        } else if (u < 0x800) {
            if (cap - o < 2) {
                err = E2BIG;
                break;
            }
            out[o++] = static_cast<uint8_t>(0xC0 | (u >> 6));
            out[o++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        } else {
            // Example: 0x20AC gives E2 82 AC.
            if (cap - o < 3) {
                err = E2BIG;
                break;
            }
            out[o++] = static_cast<uint8_t>(0xE0 | (u >> 12));
            out[o++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        }
    }
    // Tested only when the loop ran to its end, since a stop for lack of room also leaves input
    // over and must stay E2BIG.
    if (err == 0 && i < n) err = EINVAL;  // an odd byte at the end: half a unit
    *in_size = i;
    *out_size = o;
    return err;
}

int ybUtf8ToUcs(const uint8_t* in, size_t* in_size, uint8_t* out, size_t* out_size, bool big) {
    const size_t n = *in_size, cap = *out_size;
    size_t i = 0, o = 0;
    int err = 0;
    while (i < n) {
        const uint8_t b = in[i];
        size_t len;
        uint32_t v;
        if (b < 0x80) {
            len = 1;
            v = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            v = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            v = b & 0x0F;
        } else {
            err = EILSEQ;
            break;
        }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            if ((in[i + k] & 0xC0) != 0x80) break;
            v = (v << 6) | (in[i + k] & 0x3F);
        }
        if (k < len) {
            // A wrong byte inside the sequence is EILSEQ, while input that merely ends early is
            // EINVAL: E2 41 gives the first, a final E2 82 the second. Either way i stays on the
            // lead byte.
            err = i + k < n ? EILSEQ : EINVAL;
            break;
        }
        // Example: C1 81 decodes to 0x41, which fits in one byte, so it is refused.
        if ((len == 2 && v < 0x80) || (len == 3 && v < 0x800)) {  // over-long form
            err = EILSEQ;
            break;
        }
        if (cap - o < 2) {
            err = E2BIG;
            break;
        }
        // Three bytes carry at most 4 + 6 + 6 = 16 bits, so the cast loses nothing.
        ybuc::PutU16(out + o, static_cast<uint16_t>(v), big);
        o += 2;
        i += len;
    }
    *in_size = i;
    *out_size = o;
    return err;
}
