// Table-driven conversion between UCS-2 and a table code set: the conversion handle (UCCINIT,
// UCCTERM) and the two directions (UCCU2M, UCCM2U) for the four table classes. The table was
// checked on load, so every row, stem and node reached here lies inside it. The loops allocate
// nothing; a null output buffer only counts what would be written.
#include <cerrno>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ybiconvp.h"
#include "ybucfmt.h"

using namespace ybuc;

namespace {

// The offset counts bytes from the start of the table and isn't tested here; the check made on
// load is what keeps it inside the image.
inline uint16_t At16(const uint8_t* t, size_t off) {
    return GetLE16(t + off);
}
// Row numbers count 4-byte units, so row 541 starts at byte 2164. The value kNone gets no special
// treatment, so callers that can meet it must test for it first.
inline const uint8_t* Row(const uint8_t* t, uint16_t row) {
    return t + static_cast<size_t>(row) * kRowUnit;
}
inline bool SubFromUcs(int sub) {
    return sub == YB_SUB_FROM_UCS || sub == YB_SUB_YES;
}
inline bool SubToUcs(int sub) {
    return sub == YB_SUB_TO_UCS || sub == YB_SUB_YES;
}

// The code bytes a table gives for u (no map, no substitution, no shifts). False: none.
inline bool LookupCode(uint16_t cls, const _uc_ch_rec* ch, uint16_t u, uint8_t* bytes, size_t* len) {
    // The high byte picks the row and the low byte the cell: U+20AC reads cell 0xAC of row 0x20.
    const uint8_t* row = ch->u2m_row[u >> 8];
    switch (cls) {
        case kClassSbcs: {
            uint8_t b = row[u & 0xFF];
            // A one-byte cell has no spare value for "no mapping", so undef_char doubles as that
            // mark. It counts as a real result only for undef_uni, the one character that truly
            // maps to it.
            if (b == ch->undef_char && u != ch->undef_uni) return false;
            bytes[0] = b;
            *len = 1;
            return true;
        }
        case kClassDbcs:
        case kClassStateful: {
            const uint8_t* e = row + 2 * (u & 0xFF);
            // The pair FF FF marks an empty cell, so no character can have that double-byte code.
            if (e[0] == 0xFF && e[1] == 0xFF) return false;
            // A zero first byte marks a single-byte code held in the second: 00 41 yields the one
            // byte 41, while 81 40 yields both bytes.
            if (e[0] == 0) {
                bytes[0] = e[1];
                *len = 1;
            } else {
                bytes[0] = e[0];
                bytes[1] = e[1];
                *len = 2;
            }
            return true;
        }
        case kClassMbcs: {
            const uint8_t* e = row + 4 * (u & 0xFF);
            uint16_t stem = GetLE16(e), code = GetLE16(e + 2);
            // Codes below 0x100 are complete in themselves, so the stem is ignored here and may be
            // kNone. The load check skips the stem of such cells too, which is why this test must
            // come before the stem is followed.
            if (code < 0x100) {
                bytes[0] = static_cast<uint8_t>(code);
                *len = 1;
                return true;
            }
            if (stem == kNone) return false;
            const uint8_t* s = ch->tab + kOffStems + static_cast<size_t>(stem) * kStemSize;
            // The load check limits this length to 30, so stem plus two code bytes fit the
            // caller's kMaxCodeLen buffer of 32.
            size_t sl = GetLE16(s + kStemBytes);
            memcpy(bytes, s, sl);
            // The code's high byte goes first: a one-byte stem 8F with code 0xA2AF gives 8F A2 AF
            // and a length of 3.
            bytes[sl] = static_cast<uint8_t>(code >> 8);
            bytes[sl + 1] = static_cast<uint8_t>(code);
            *len = sl + 2;
            return true;
        }
        default:
            return false;
    }
}

// Resolves the row offsets of a checked table into pointers.
void ResolveRows(_uc_ch_rec* ch) {
    const uint8_t* t = ch->tab;
    // These pointers lead into the shared table image, so they are valid only while the handle
    // keeps its use of the table.
    for (size_t i = 0; i < 256; ++i) ch->u2m_row[i] = Row(t, At16(t, kOffU2M + 2 * i));
    if (ch->uconv_class == kClassSbcs) {
        ch->undef_char = t[kOffUndefChar];
        ch->undef_uni = At16(t, kOffUndefUni);
        for (size_t b = 0; b < 256; ++b) ch->m2u16[b] = At16(t, kOffM2UTable + 2 * b);
        // Stays true only if all 128 ASCII values map to themselves in both directions and none of
        // them is the undefined mark. The direct conversions skip the table for ASCII on the
        // strength of this flag.
        ch->ascii_same = true;
        for (uint16_t c = 0; c < 0x80; ++c) {
            const uint8_t b = ch->u2m_row[0][c];
            if (ch->m2u16[c] != c || b != c || (b == ch->undef_char && c != ch->undef_uni))
                ch->ascii_same = false;
        }
    }
    if (ch->uconv_class == kClassDbcs || ch->uconv_class == kClassStateful) {
        for (size_t b = 0; b < 256; ++b) {
            const uint16_t row = At16(t, kOffM2U + 2 * b);
            // For class 2 the load check proves a row only for entry 0 and for lead bytes of
            // length 2. Other entries are unproved numbers and must not become pointers.
            const bool used =
                b == 0 || ch->uconv_class == kClassStateful || At16(t, kOffCodeLen + 2 * b) == 2;
            // A null row means that no character starts with this byte; M2U then leaves the result
            // at kNone and treats it as unmapped.
            ch->m2u_row[b] = used && row != kNone ? Row(t, row) : nullptr;
        }
    }
    // Narrowing loses nothing, since the load check accepts only lengths 1 and 2 for this class.
    if (ch->uconv_class == kClassDbcs)
        for (size_t b = 0; b < 256; ++b) ch->code_len[b] = static_cast<uint8_t>(At16(t, kOffCodeLen + 2 * b));
}

// The conversion loops are instantiated per class, UCS-2 byte order and counting, so the class
// tests fold away and the output position stays in a register.
template <bool Count>
struct Sink {
    uint8_t* out;
    size_t cap;
    size_t o;
    // The subtraction can't wrap, because o grows only after room has been established and so
    // never passes cap. When counting, cap is ignored.
    bool Fits(size_t n) const { return Count || cap - o >= n; }
    void Put(uint8_t b) {
        if (!Count) out[o] = b;
        ++o;
    }
    void Put(const uint8_t* p, size_t n) {
        if (!Count) memcpy(out + o, p, n);
        o += n;
    }
    void PutU(uint16_t u, bool big) {
        if (!Count) PutU16(out + o, u, big);
        o += 2;
    }
};

// Converts until the input ends or a character can't be handled. On return *in_size holds the
// bytes consumed and *out_size the bytes made, so after an early stop *in_size is the offset of
// the character that caused it and the caller can resume there.
template <uint16_t Cls, bool Big, bool Count>
int U2M(_uc_ch_rec* ch, const uint8_t* in, size_t* in_size, uint8_t* out, size_t* out_size, size_t* subs) {
    // A trailing odd byte is left unconsumed: with 5 bytes of input, 4 are converted and *in_size
    // comes back as 4, with no error code for the rest.
    const size_t n = *in_size & ~static_cast<size_t>(1);
    const bool may_sub = SubFromUcs(ch->sub) && ch->subchar_len > 0;
    // With map set, U+0000 to U+007F pass through unchanged in classes 2 and 3, whatever the table
    // says.
    const bool map = ch->map && (Cls == kClassDbcs || Cls == kClassMbcs);
    Sink<Count> sink{out, *out_size, 0};
    size_t i = 0, s = 0;
    int rc = UC_OK;

    for (; i < n; i += 2) {
        const uint16_t u = GetU16(in + i, Big);
        uint8_t code[kMaxCodeLen];
        size_t len = 0;
        bool substituted = false;
        if constexpr (Cls == kClassSbcs) {
            // The common case in a few instructions: one byte from the row.
            const uint8_t b = ch->u2m_row[u >> 8][u & 0xFF];
            // This is the same undefined test as in LookupCode. A character that fails it falls
            // through to the general path, which looks it up again and then substitutes or stops.
            if (b != ch->undef_char || u == ch->undef_uni) [[likely]] {
                if (!sink.Fits(1)) {
                    rc = UC_OUTPUT_FULL;
                    break;
                }
                sink.Put(b);
                continue;
            }
        }
        if (map && u <= 0x7F) {
            code[0] = static_cast<uint8_t>(u);
            len = 1;
        } else if (!LookupCode(Cls, ch, u, code, &len)) [[unlikely]] {
            if (!may_sub) {
                rc = UC_ILLEGAL;
                break;
            }
            substituted = true;
            // The limits below match class_max in UCCINIT: one byte for class 1, two for classes 2
            // and 4.
            len = static_cast<size_t>(ch->subchar_len);
            if (Cls == kClassSbcs) len = 1;
            if ((Cls == kClassDbcs || Cls == kClassStateful) && len > 2) len = 2;
            memcpy(code, ch->subchar, len);
        }
        if (Cls == kClassStateful) {
            // Shift codes around double-byte runs; the last character of the input also makes
            // room for the shift-in that ends the run.
            const bool last = i + 2 >= n;
            if (len == 2) {
                // Starting a run takes the shift-out and two bytes, 3 in all; inside a run 2 are
                // enough. The last character adds one for the closing shift-in, so a lone
                // double-byte character needs 4.
                size_t need = (ch->state_flag ? 2 : 3) + (last ? 1 : 0);
                if (!sink.Fits(need)) {
                    rc = UC_OUTPUT_FULL;
                    break;
                }
                // The shift code is written only once the whole group is known to fit, so
                // state_flag stays in step with the output when the buffer is full.
                if (!ch->state_flag) sink.Put(kSO);
                ch->state_flag = 1;
            } else {
                // A single-byte character that ends a run needs room for the shift-in as well as
                // itself.
                if (!sink.Fits(ch->state_flag ? 2 : 1)) {
                    rc = UC_OUTPUT_FULL;
                    break;
                }
                if (ch->state_flag) sink.Put(kSI);
                ch->state_flag = 0;
            }
        } else if (!sink.Fits(len)) {
            rc = UC_OUTPUT_FULL;
            break;
        }
        if (Cls == kClassSbcs || len == 1) {
            sink.Put(code[0]);
        } else {
            sink.Put(code, len);
        }
        // Counted after the write, so a character held back by a full buffer isn't counted twice
        // when the caller retries it.
        if (substituted) ++s;
    }
    // A call that succeeds thus ends in single-byte mode. The run can still be open on entry if an
    // earlier call stopped early, so even a call with empty input may write one shift-in here.
    if (Cls == kClassStateful && rc == UC_OK && ch->state_flag) {
        if (sink.Fits(1)) {
            sink.Put(kSI);
            ch->state_flag = 0;
        } else {
            rc = UC_OUTPUT_FULL;
        }
    }
    *in_size = i;
    *out_size = sink.o;
    *subs = s;
    return rc;
}

// The reverse direction, with the same reporting through *in_size and *out_size. A stop leaves the
// position at the first byte of the character concerned, never in its middle.
template <uint16_t Cls, bool Big, bool Count>
int M2U(_uc_ch_rec* ch, const uint8_t* in, size_t* in_size, uint8_t* out, size_t* out_size, size_t* subs) {
    const uint8_t* t = ch->tab;
    const size_t n = *in_size;
    const bool may_sub = SubToUcs(ch->sub);
    const bool map = ch->map && (Cls == kClassDbcs || Cls == kClassMbcs);
    Sink<Count> sink{out, *out_size, 0};
    size_t i = 0, s = 0;
    int rc = UC_OK;

    if (Cls == kClassSbcs) {
        const uint8_t* m2u = t + kOffM2UTable;
        const uint16_t* m2u16 = ch->m2u16;
        // Output room is counted in UCS-2 units: 10 input bytes with 7 bytes of output give a
        // limit of 3. The loops below then need no room test of their own.
        const size_t room = Count ? n : sink.cap / 2;
        const size_t lim = n < room ? n : room;
        if (!Count) {
            // Four bytes at a time while all of them have a mapping.
            uint8_t* o = sink.out;
            for (; i + 4 <= lim; i += 4) {
                const uint16_t a = m2u16[in[i]], b = m2u16[in[i + 1]], c = m2u16[in[i + 2]],
                               d = m2u16[in[i + 3]];
                // A group with even one unmapped byte is left whole to the loop below, which
                // substitutes or stops byte by byte.
                if ((a == kNone) | (b == kNone) | (c == kNone) | (d == kNone)) break;
                PutU16(o + 2 * i, a, Big);
                PutU16(o + 2 * i + 2, b, Big);
                PutU16(o + 2 * i + 4, c, Big);
                PutU16(o + 2 * i + 6, d, Big);
            }
            // The fast loop writes past the sink, so its position has to be brought up to date
            // before PutU is used again.
            sink.o = 2 * i;
        }
        for (; i < lim; ++i) {
            uint16_t u = m2u16[in[i]];
            if (u == kNone) [[unlikely]] {
                if (!may_sub) {
                    rc = UC_ILLEGAL;
                    break;
                }
                u = ch->sub_uni;
                ++s;
            }
            sink.PutU(u, Big);
        }
        // The limit was reached before the input ended. An unmapped next byte is reported as
        // illegal rather than as a full buffer, the same precedence as in the multi-byte path,
        // where the mapping is tested before the room.
        if (rc == UC_OK && i < n)
            rc = (GetLE16(m2u + 2 * in[i]) == kNone && !may_sub) ? UC_ILLEGAL : UC_OUTPUT_FULL;
        *in_size = i;
        *out_size = sink.o;
        *subs = s;
        return rc;
    }

    const uint8_t* row0 = Row(t, At16(t, kOffM2U));
    const uint8_t* const* rows = ch->m2u_row;
    while (i < n) {
        if constexpr (Cls == kClassDbcs && !Count) {
            // Runs of mapped single bytes, the bulk of most text, in a tight loop.
            const size_t room = (sink.cap - sink.o) / 2;
            // The end is the nearer of input end and output room, so each byte in the run is known
            // to have space for its unit.
            const size_t lim = i + (n - i < room ? n - i : room);
            size_t k = i;
            uint8_t* o = sink.out + sink.o;
            for (; k < lim; ++k) {
                const uint8_t b = in[k];
                // A double-byte lead, like an unmapped byte, ends the run; the general code below
                // handles that one character and the outer loop then tries a new run.
                if (ch->code_len[b] != 1) break;
                const uint16_t u = map && b < 0x80 ? b : GetLE16(row0 + 2 * b);
                if (u == kNone) break;
                PutU16(o, u, Big);
                o += 2;
            }
            sink.o += 2 * (k - i);
            i = k;
            // The run may have used up the input, and the code below reads in[i] at once.
            if (i == n) break;
        }
        const uint8_t b = in[i];
        uint16_t u = kNone;
        size_t len = 1;
        if (Cls == kClassStateful) {
            if (b == kSO || b == kSI) {
                // A shift must change the mode: shift-out in double-byte mode or shift-in in
                // single-byte mode is illegal. A valid one is consumed without output, and the
                // mode stays in the handle for the next call.
                if ((b == kSO) == (ch->state_flag != 0)) {
                    rc = UC_ILLEGAL;
                    break;
                }
                ch->state_flag = b == kSO;
                ++i;
                continue;
            }
            if (!ch->state_flag) {
                u = GetLE16(row0 + 2 * b);
            } else {
                // Half a character at the end is left unconsumed, so the caller can offer it again
                // together with the byte that follows.
                if (n - i < 2) {
                    rc = UC_TRUNCATED;
                    break;
                }
                // Entry 0 is the single-byte row: no double-byte character starts with byte 0.
                const uint8_t* row = b ? rows[b] : nullptr;
                if (row) u = GetLE16(row + 2 * in[i + 1]);
                len = 2;
            }
        } else if (map && b < 0x80) {
            u = b;
        } else if (Cls == kClassDbcs) {
            if (ch->code_len[b] == 1) {
                u = GetLE16(row0 + 2 * b);
            } else {
                if (n - i < 2) {
                    rc = UC_TRUNCATED;
                    break;
                }
                // Without a row u stays kNone, yet the length is still 2, so a substitution
                // replaces both bytes with one character.
                if (const uint8_t* row = rows[b]) u = GetLE16(row + 2 * in[i + 1]);
                len = 2;
            }
        } else {  // multi-byte: the node walk
            len = At16(t, kOffCodeLen + 2 * b);
            // Illegal even when substitution is on: without a length there is no telling how many
            // bytes to skip.
            if (len == kNone) {
                rc = UC_ILLEGAL;
                break;
            }
            if (n - i < len) {
                rc = UC_TRUNCATED;
                break;
            }
            // For a one-byte code this entry is already the UCS-2 value. For longer codes it is a
            // node number, and each further byte swaps it for the next node, until the last byte
            // yields the value.
            u = At16(t, kOffM2U + 2 * b);
            for (size_t k = 1; k < len && u != kNone; ++k) {
                const uint8_t* node = Row(t, u);
                const uint16_t slots = GetLE16(node), low = GetLE16(node + 2);
                const uint8_t c = in[i + k];
                // A node covers the bytes from low to low + slots - 1. With low 0xA1 and 94 slots,
                // byte 0xA4 reads slot 3, at node + 4 + 6. A byte outside the range gives kNone,
                // which ends the walk but leaves len whole.
                u = (c < low || c - low >= slots) ? kNone : GetLE16(node + kNodeHeader + 2 * (c - low));
            }
        }
        bool substituted = false;
        if (u == kNone) [[unlikely]] {
            if (!may_sub) {
                rc = UC_ILLEGAL;
                break;
            }
            u = ch->sub_uni;
            substituted = true;
        }
        if (!sink.Fits(2)) {
            rc = UC_OUTPUT_FULL;
            break;
        }
        sink.PutU(u, Big);
        if (substituted) ++s;
        // Advancing only after the write lets a retry after a full buffer begin at the character's
        // first byte.
        i += len;
    }
    *in_size = i;
    *out_size = sink.o;
    *subs = s;
    return rc;
}

using Loop = int (*)(_uc_ch_rec*, const uint8_t*, size_t*, uint8_t*, size_t*, size_t*);

// The loop for a class, byte order and mode: [to UCS-2][class - 1][big][count].
template <uint16_t Cls>
constexpr Loop kLoopsOf[2][2][2] = {
    {{U2M<Cls, false, false>, U2M<Cls, false, true>}, {U2M<Cls, true, false>, U2M<Cls, true, true>}},
    {{M2U<Cls, false, false>, M2U<Cls, false, true>}, {M2U<Cls, true, false>, M2U<Cls, true, true>}}};

// Picks the loop instance once per call, so no test of class, byte order or counting is left
// inside it. Both size pointers are written on every path and must not be null; subs may be.
int Run(bool to_ucs, _uc_ch_rec* ch, const uint8_t* in, size_t* in_size, uint8_t* out, size_t* out_size,
        size_t* subs) {
    size_t dummy = 0;
    if (!subs) subs = &dummy;
    *subs = 0;
    // A refused handle reports nothing consumed and nothing made.
    if (!ch || !ch->tab || ch->uconv_class < kClassSbcs || ch->uconv_class > kClassStateful) {
        *in_size = 0;
        *out_size = 0;
        return UC_BAD_HANDLE;
    }
    static constexpr const Loop(*kLoops[4])[2][2] = {kLoopsOf<kClassSbcs>, kLoopsOf<kClassDbcs>,
                                                     kLoopsOf<kClassMbcs>, kLoopsOf<kClassStateful>};
    // The three flags serve directly as array indexes, so ucs_big has to be 0 or 1.
    const Loop loop = kLoops[ch->uconv_class - 1][to_ucs][ch->ucs_big][out == nullptr];
    return loop(ch, in, in_size, out, out_size, subs);
}

}  // namespace

// On entry *in_size is the input length and *out_size the output capacity in bytes; both are
// overwritten with what was used.
int UCCU2M(_uc_ch_rec* ch, const uint8_t* in_buf, size_t* in_size, uint8_t* out_buf, size_t* out_size,
           size_t* subs) {
    return Run(false, ch, in_buf, in_size, out_buf, out_size, subs);
}

int UCCM2U(_uc_ch_rec* ch, const uint8_t* in_buf, size_t* in_size, uint8_t* out_buf, size_t* out_size,
           size_t* subs) {
    return Run(true, ch, in_buf, in_size, out_buf, out_size, subs);
}

// An all-or-nothing shortcut for class 1 only, since ResolveRows fills m2u16 for no other class.
// It gives up at the first unmapped byte without substituting; out may then be partly written, and
// *made is left alone. Output is big-endian whatever ucs_big says.
bool UCCDirectToUcsBig(const _uc_ch_rec* ch, const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                       size_t* made) {
    // Halving cap instead of doubling n avoids overflow; a cap of 7 admits 3 bytes.
    if (n > cap / 2) return false;
    size_t i = 0;
    if (ch->ascii_same) {
        // ASCII runs need no table: a zero byte before each.
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            // The mask collects the top bit of each of the 16 bytes, so any nonzero value means
            // non-ASCII and leaves the block to the loops below.
            if (_mm_movemask_epi8(v) != 0) break;
            // With zero as the first operand, each byte gets its 00 in front: 41 42 becomes 00 41
            // 00 42. The low and high halves together fill 32 bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(zero, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(zero, v));
        }
#endif
        for (; i < n && in[i] < 0x80; ++i) {
            out[2 * i] = 0;
            out[2 * i + 1] = in[i];
        }
    }
    const uint16_t* m2u16 = ch->m2u16;
    for (; i < n; ++i) {
        const uint16_t u = m2u16[in[i]];
        if (u == kNone) return false;
        PutU16(out + 2 * i, u, true);
    }
    *made = 2 * n;
    return true;
}

// The counterpart for class 1 in the other direction, with the same all-or-nothing result. An odd
// byte count is refused outright.
bool UCCDirectFromUcsBig(const _uc_ch_rec* ch, const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                         size_t* made) {
    const size_t units = n / 2;
    if (n % 2 != 0 || units > cap) return false;
    size_t i = 0;
    if (ch->ascii_same) {
        // ASCII runs need no table: the low byte of each unit.
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128i ascii = _mm_set1_epi16(static_cast<short>(0x80FF));  // high byte, low byte's top bit
        for (; i + 8 <= units; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            // A lane loads with its first byte in the low half, so 00 41 is 0x4100 and masks to
            // zero, while 00 C1 or 01 41 does not. All 16 mask bits must be set for the block to
            // be pure ASCII.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, ascii), zero)) != 0xFFFF) break;
            // Shifting turns 0x4100 into 0x0041. All values are at most 0x7F, so the saturating
            // pack keeps them, and just 8 bytes are stored.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_srli_epi16(v, 8), zero));
        }
#endif
        for (; i < units && in[2 * i] == 0 && in[2 * i + 1] < 0x80; ++i) out[i] = in[2 * i + 1];
    }
    const uint8_t undef = ch->undef_char;
    for (; i < units; ++i) {
        const uint16_t u = GetU16(in + 2 * i, true);
        const uint8_t b = ch->u2m_row[u >> 8][u & 0xFF];
        if (b == undef && u != ch->undef_uni) return false;
        out[i] = b;
    }
    *made = units;
    return true;
}

// Builds a handle that holds one use of the shared table until UCCTERM. Every failure after
// getUcTable must give that use back, and *conv_handle stays null unless the call succeeds.
int UCCINIT(ZabIconvStartupHandlePri* pri, const char* cs_name, int map, int sub, uint16_t sub_uni,
            const uint8_t* subchar, int subchar_len, _uc_ch_rec** conv_handle) {
    *conv_handle = nullptr;
    if (!cs_name || !*cs_name) {
        errno = EINVAL;
        return UC_FAILED;
    }
    char path[ZABICONV_PATH_SIZE];
    int rc = getTableName(pri, cs_name, path, sizeof path);
    if (rc != UC_OK) return rc;
    _uc_table_rec* table = nullptr;
    rc = getUcTable(pri, path, &table);
    if (rc != UC_OK) return rc;

    auto* ch = new (std::nothrow) _uc_ch_rec{};
    if (!ch) {
        freeUcTable(pri, table);
        // Set after freeUcTable, which can change errno itself.
        errno = ENOMEM;
        return UC_NO_MEMORY;
    }
    ch->uc_table = table;
    ch->tab = table->table;
    ch->uconv_class = GetLE16(ch->tab + kOffClass);
    // Has to follow the setting of tab and uconv_class, and come before the U+001A lookup below,
    // which reads the resolved rows.
    ResolveRows(ch);
    ch->map = map;
    ch->sub = sub;
    ch->sub_uni = sub_uni;

    // The substitution bytes: the modifier's, else the table's, else what the table gives U+001A.
    const size_t class_max = ch->uconv_class == kClassSbcs   ? 1
                             : ch->uconv_class == kClassMbcs ? YB_SUBCHAR_MAX
                                                             : 2;
    int sub_rc = UC_OK;
    // A length of 0 is accepted and means no substitution bytes, so U2M stops at unmapped
    // characters even if sub asks for substitution. A negative length falls back to the table.
    if (subchar && subchar_len >= 0) {
        if (static_cast<size_t>(subchar_len) > class_max) {
            sub_rc = UC_SUBCHAR_LONG;
        } else {
            memcpy(ch->subchar, subchar, static_cast<size_t>(subchar_len));
            ch->subchar_len = subchar_len;
        }
    } else {
        const auto* tsub = reinterpret_cast<const char*>(ch->tab + kOffSubchar);
        size_t len = strnlen(tsub, kSubcharField);
        if (len > YB_SUBCHAR_MAX) {
            sub_rc = UC_BAD_TABLE;
        } else if (len > 0) {
            // The table's own bytes are cut to the class limit, whereas too long a modifier is an
            // error: three bytes in a class 1 table leave the first one.
            if (len > class_max) len = class_max;
            memcpy(ch->subchar, tsub, len);
            ch->subchar_len = static_cast<int>(len);
        } else {
            uint8_t code[kMaxCodeLen];
            size_t clen = 0;
            if (LookupCode(ch->uconv_class, ch, 0x001A, code, &clen) && clen <= YB_SUBCHAR_MAX) {
                memcpy(ch->subchar, code, clen);
                ch->subchar_len = static_cast<int>(clen);
            } else {
                sub_rc = UC_FAILED;
            }
        }
    }
    if (sub_rc != UC_OK) {
        // Missing substitution bytes matter only when converting from UCS-2 with substitution.
        // Otherwise the handle is still usable and just carries none.
        if (SubFromUcs(sub)) {
            freeUcTable(pri, table);
            delete ch;
            errno = EINVAL;
            return sub_rc;
        }
        ch->subchar_len = 0;
    }
    *conv_handle = ch;
    return UC_OK;
}

// Gives up the table use and then deletes the handle, even when freeUcTable reports an error. The
// start-up handle must be the one given to UCCINIT, because the table is looked up in its list.
int UCCTERM(ZabIconvStartupHandlePri* pri, _uc_ch_rec* ch) {
    if (!ch) return UC_BAD_HANDLE;
    int rc = freeUcTable(pri, ch->uc_table);
    delete ch;
    return rc;
}
