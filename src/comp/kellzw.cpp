// LZW compressor and expander working on a stream in pieces (see kellzw.h for the protocol).
//
// The bit layout is that of the classic Unix compress tools, so that a stream with its magic
// swapped to 1F 9D is read by their expanders: codes packed least significant bit first into a
// group of n bytes (eight codes of n bits), each group written whole at a width change or a clear,
// the final group with only the bytes that hold bits. The compressor clears as soon as its table is
// full and writes nothing at all for an empty input.
#include "kellzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kClearCode = 256;
constexpr int kFirstFree = 257;
constexpr unsigned char kMagic0 = 0xF1;
constexpr unsigned char kMagic1 = 0xD9;
constexpr unsigned char kFlagBitsMask = 0x1F;
constexpr unsigned char kFlagNewer = 0x40;  // set by newer writers: groups follow the classic reader
constexpr unsigned char kFlagWriter = 0x80;
constexpr int kHeaderLen = 3;
constexpr int kMaxGroup = CM_MAX_BITS;  // bytes in the widest group

// The compressor's string table: open addressing over a power of two of slots, linear probing,
// wiped at each clear. A string's key is its last byte above the code of its prefix. Up to
// kNarrowBits a slot holds code and key in 32 bits (the code in the top 12); wider tables hold
// only the 16-bit code in a slot, and the key of each code in a second array indexed by the code,
// which keeps the slots small enough to stay in the caches. The table is no part of the stream:
// the codes, their widths and the clear rule are.
constexpr int kNarrowBits = 12;
// How the slot of a string is found, by width. Up to 14 bits a multiplicative hash spreads the
// strings best (four slots a code in the narrow table, eight in the wide one); at 15 and 16 bits,
// also with eight slots a code, the byte shifted above the prefix keeps the strings of recent
// prefixes near each other, which counts more once the table outgrows the caches.
enum class TabKind { kNarrow, kWideMul, kWideXor };
constexpr int kNarrowTabBitsExtra = 2;
constexpr int kWideTabBitsExtra = 3;
constexpr int kXorFromBits = 15;

constexpr TabKind KindOf(int bits) {
    return bits <= kNarrowBits    ? TabKind::kNarrow
           : bits >= kXorFromBits ? TabKind::kWideXor
                                  : TabKind::kWideMul;
}
// log2 of the slots of the table for the largest width bits.
constexpr int TabBitsOf(int bits) {
    return bits + (bits <= kNarrowBits ? kNarrowTabBitsExtra : kWideTabBitsExtra);
}
// Groups at the largest width until the table is full (2^(w-1) codes of eight per group), per width.
constexpr int kGroupsToFull[CM_MAX_BITS - CM_MIN_BITS + 1] = {32, 64, 128, 256, 512, 1024, 2048, 4096};

int clampBits(int bits) {
    return std::clamp(bits, CM_MIN_BITS, CM_MAX_BITS);
}

enum class CState : int {
    kRunning = 0,
    kStart = 1,
    kOutFull = 2,       // a code could not go out whole: resume with a new output piece
    kOutFullClear = 3,  // as kOutFull, and the clear code is still to be written
    kFlushPending = 4,  // end of data seen, the last bytes did not fit
    kNeedInput = 5,
    kFinished = 6,
};

enum class EState : int {
    kRunning = 0,
    kStart = 1,
    kNeedInput = 2,
    kOutFull = 3,
    kFinished = 4,
    kFailed = 5,  // a bad stream: every later call repeats the failure
};

}  // namespace

struct ZabCompHandle {
    int tabBits = 0;
    int numBits = CM_MIN_BITS;
    int maxBits = CM_MAX_BITS;
    int maxCode = (1 << CM_MIN_BITS) - 1;
    int maxMaxCode = 0;
    int freeEntry = kFirstFree;
    unsigned char* outBuff = nullptr;
    unsigned outOffset = 0;
    unsigned outMaxLen = 0;
    int bitBuffIdx = 0;                  // bits placed in the group buffer
    std::unique_ptr<uint16_t[]> tabP;    // widths above kNarrowBits: codes, 0 for a free slot
    std::unique_ptr<uint32_t[]> keyOfP;  // widths above kNarrowBits: the key of each code
    std::unique_ptr<uint32_t[]> tab32P;  // widths up to kNarrowBits
    int pendLen = 0;  // bytes of the group buffer that did not fit into the last output piece
    CState compressState = CState::kStart;
    int prefixCode = 0;
    unsigned inOffset = 0;
    // Bytes past the last code of a group keep what an earlier group left there: readers of the
    // older generation rely on that at a clear.
    unsigned char oc_buf[kMaxGroup + 4] = {};  // + room for the last code's four-byte store
};

struct ZabExpandHandle {
    int numBits = CM_MIN_BITS;
    int maxBits = CM_MAX_BITS;  // the handle's until the header is read, then the stream's
    int tableBits = CM_MAX_BITS;
    bool clearFlag = false;
    std::unique_ptr<uint16_t[]> prefixP;
    std::unique_ptr<unsigned char[]> suffixP;
    std::unique_ptr<uint16_t[]> lenP;  // length of each code's string
    std::unique_ptr<unsigned char[]> deStackP;
    unsigned inOffset = 0;
    unsigned outOffset = 0;
    unsigned outMaxLen = 0;
    int maxCode = (1 << CM_MIN_BITS) - 1;
    int maxMaxCode = 0;
    int freeEntry = kFirstFree;
    int stackSize = 0;
    bool hasCompressBug = false;
    EState expandState = EState::kStart;
    int failRc = 0;
    int stackTop = 0;  // first byte of the decoded string still to go out; stackSize when none
    int inByte = 0;
    int oldCode = 0;
    bool haveFirst = false;   // the first code has been written
    bool afterClear = false;  // the next code must be a literal
    unsigned char hdr[kHeaderLen] = {};
    int hdrLen = 0;
    // The group being read: glen bytes, codes while bufOffset < bufSize; a group still being
    // filled (cut short by the end of an input piece) wants gwant bytes.
    unsigned char gc_buf[kMaxGroup + 4] = {};
    int glen = 0;
    int gwant = 0;
    bool filling = false;
    int bufOffset = 0;
    int bufSize = 0;
    int lastCodePos = 0;  // bit position of the last code read inside its group
    // Older generation: the last group before a table fill, and bytes of a clear group that turned
    // out to be codes rather than padding, read before new input.
    unsigned char gc1_saved[kMaxGroup] = {};
    unsigned char gc1_tmpBuf[2 * kMaxGroup] = {};
    int gc1_tmpBufP = 0;
    int gc1_amtLeftInTmpBuf = 0;
    int gc1_bufReads = 0;
};

namespace {

// ---- Compressor ----

void clearHash(ZabCompHandle* h) {
    if (h->tab32P) {
        std::fill_n(h->tab32P.get(), size_t{1} << h->tabBits, uint32_t{0});
        return;
    }
    std::fill_n(h->tabP.get(), size_t{1} << h->tabBits, uint16_t{0});
}

// The code-writing state of a compressor, copied out of the handle for the length of one call so
// that the main loop keeps it in registers; store() puts it back.
struct CodeWriter {
    ZabCompHandle* h;
    unsigned char* grp;
    unsigned char* out;
    unsigned outOff;
    unsigned outMax;
    int bitIdx;
    int numBits;
    int maxCode;
    int freeEntry;
    int groupBits = 0;        // bits of a whole group at the width at hand
    uint32_t keepAt[8] = {};  // per bit offset in a byte: the bits a code leaves alone

    explicit CodeWriter(ZabCompHandle* hh)
        : h(hh),
          grp(hh->oc_buf),
          out(hh->outBuff),
          outOff(hh->outOffset),
          outMax(hh->outMaxLen),
          bitIdx(hh->bitBuffIdx),
          numBits(hh->numBits),
          maxCode(hh->maxCode),
          freeEntry(hh->freeEntry) {
        setWidth();
    }

    void store() const {
        h->outOffset = outOff;
        h->bitBuffIdx = bitIdx;
        h->numBits = numBits;
        h->maxCode = maxCode;
        h->freeEntry = freeEntry;
    }

    // Writes n bytes of the group when more than n bytes of room are left, else keeps them for the
    // next output piece. False when they had to be kept.
    bool writeGroup(int n) {
        if (outMax - outOff > static_cast<unsigned>(n)) {
            std::memcpy(out + outOff, grp, n);
            outOff += n;
            return true;
        }
        h->pendLen = n;
        return false;
    }

    // Places one code into the group, least significant bit first; writes the group when it is
    // full or when the width changes. False when a group is left for the next output piece.
    bool put(int code) {
        const int n = numBits;
        const int r = bitIdx & 7;
        unsigned char* b = grp + (bitIdx >> 3);
        const uint32_t keep = keepAt[r];
        uint32_t v = b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
                     (static_cast<uint32_t>(b[3]) << 24);
        v = (v & keep) | (static_cast<uint32_t>(code) << r);
        b[0] = static_cast<unsigned char>(v);
        b[1] = static_cast<unsigned char>(v >> 8);
        b[2] = static_cast<unsigned char>(v >> 16);
        b[3] = static_cast<unsigned char>(v >> 24);
        bitIdx += n;

        bool ok = true;
        if (bitIdx == groupBits) {
            ok = writeGroup(n);
            bitIdx = 0;
        }
        if (freeEntry > maxCode || code == kClearCode) {
            if (bitIdx > 0) {
                ok = writeGroup(n);
                bitIdx = 0;
            }
            if (code == kClearCode) {
                numBits = CM_MIN_BITS;
                maxCode = (1 << CM_MIN_BITS) - 1;
            } else {
                ++numBits;
                maxCode = numBits == h->maxBits ? h->maxMaxCode : (1 << numBits) - 1;
            }
            setWidth();
        }
        return ok;
    }

    // The masks of put for the width at hand. The bytes a code touches are rewritten whole,
    // keeping only the bits of the code before it in the first one; bytes past the code keep
    // what an earlier group left there.
    void setWidth() {
        groupBits = numBits * 8;
        for (int r = 0; r < 8; ++r) {
            const int touched = (r + numBits + 7) >> 3;
            keepAt[r] = ((1u << r) - 1) | (~0u << (8 * touched));
        }
    }

    // Writes a group left over from the last output piece. A new piece of at least CM_MIN_OUT_LEN
    // bytes always has room for it.
    void putPending() {
        if (h->pendLen == 0) return;
        std::memcpy(out + outOff, grp, h->pendLen);
        outOff += h->pendLen;
        h->pendLen = 0;
    }

    // The last group with only the bytes that hold bits. False when they do not fit yet.
    bool putFinal() {
        putPending();
        const unsigned bytes = static_cast<unsigned>(bitIdx + 7) / 8;
        if (outMax - outOff < bytes) return false;
        std::memcpy(out + outOff, grp, bytes);
        outOff += bytes;
        bitIdx = 0;
        return true;
    }
};

// The main loop over in[inOffset, inLen). Returns the status.
// One instance per table kind and size, so that the hash's shifts and mask are constants.
template <TabKind kKind, int kTabBits>
int compressRunT(ZabCompHandle* h, const unsigned char* in, unsigned inLen) {
    const unsigned char* p = in + h->inOffset;
    const unsigned char* const end = in + inLen;
    uint16_t* const tab = h->tabP.get();
    uint32_t* const keyOf = h->keyOfP.get();
    uint32_t* const tab32 = h->tab32P.get();
    constexpr int hShift = kTabBits - 8;
    constexpr int mulShift = 32 - kTabBits;
    constexpr unsigned mask = (1u << kTabBits) - 1;
    const int maxMaxCode = h->maxMaxCode;
    CodeWriter wr(h);
    int ent = h->prefixCode;
    CState stop = CState::kNeedInput;

    while (p < end) {
        const int c = *p++;
        unsigned slot;
        if constexpr (kKind == TabKind::kWideXor)
            slot = (static_cast<unsigned>(c) << hShift) ^ static_cast<unsigned>(ent);
        else
            slot =
                (((static_cast<uint32_t>(c) << 16) | static_cast<uint32_t>(ent)) * 0x9E3779B1u) >> mulShift;
        uint32_t key;
        if constexpr (kKind == TabKind::kNarrow) {
            key = (static_cast<uint32_t>(c) << kNarrowBits) | static_cast<uint32_t>(ent);
            uint32_t v;
            for (;;) {
                v = tab32[slot];
                if ((v & 0xFFFFF) == key || v == 0) break;
                slot = (slot + 1) & mask;
            }
            if (v != 0) {
                ent = static_cast<int>(v >> 20);
                continue;
            }
        } else {
            key = (static_cast<uint32_t>(c) << 16) | static_cast<uint32_t>(ent);
            unsigned code;
            for (;;) {
                code = tab[slot];
                if (code == 0 || keyOf[code] == key) break;
                slot = (slot + 1) & mask;
            }
            if (code != 0) {
                ent = static_cast<int>(code);
                continue;
            }
        }
        // A new string: send the one matched so far and enter this one, or clear a full table.
        const bool ok = wr.put(ent);
        ent = c;
        if (wr.freeEntry < maxMaxCode) {
            if constexpr (kKind == TabKind::kNarrow)
                tab32[slot] = (static_cast<uint32_t>(wr.freeEntry++) << 20) | key;
            else {
                tab[slot] = static_cast<uint16_t>(wr.freeEntry);
                keyOf[wr.freeEntry++] = key;
            }
            if (!ok) {
                stop = CState::kOutFull;
                break;
            }
        } else {
            clearHash(h);
            wr.freeEntry = kFirstFree;
            if (!ok) {
                stop = CState::kOutFullClear;
                break;
            }
            if (!wr.put(kClearCode)) {
                stop = CState::kOutFull;
                break;
            }
        }
    }
    wr.store();
    h->prefixCode = ent;
    h->inOffset = static_cast<unsigned>(p - in);
    h->compressState = stop;
    return stop == CState::kNeedInput ? CM_STATUS_NEED_INPUT : CM_STATUS_OUTPUT;
}

template <int kBits>
int compressRunFor(ZabCompHandle* h, const unsigned char* in, unsigned inLen) {
    return compressRunT<KindOf(kBits), TabBitsOf(kBits)>(h, in, inLen);
}

int compressRun(ZabCompHandle* h, const unsigned char* in, unsigned inLen) {
    switch (h->maxBits) {
        case 9:
            return compressRunFor<9>(h, in, inLen);
        case 10:
            return compressRunFor<10>(h, in, inLen);
        case 11:
            return compressRunFor<11>(h, in, inLen);
        case 12:
            return compressRunFor<12>(h, in, inLen);
        case 13:
            return compressRunFor<13>(h, in, inLen);
        case 14:
            return compressRunFor<14>(h, in, inLen);
        case 15:
            return compressRunFor<15>(h, in, inLen);
        default:
            return compressRunFor<16>(h, in, inLen);
    }
}

// End of data: the string matched so far, then the last group.
int compressFinish(ZabCompHandle* h) {
    CodeWriter wr(h);
    const bool done = wr.put(h->prefixCode) && wr.putFinal();
    wr.store();
    h->compressState = done ? CState::kFinished : CState::kFlushPending;
    return CM_STATUS_OUTPUT;
}

// ---- Expander ----

constexpr int kCodeNeedInput = -1;
constexpr int kCodeEnd = -2;

void expandReset(ZabExpandHandle* h) {
    for (int i = 0; i < 256; ++i) {
        h->prefixP[i] = 0;
        h->suffixP[i] = static_cast<unsigned char>(i);
        h->lenP[i] = 1;
    }
    h->freeEntry = kFirstFree;
}

// Older generation at a clear: its writers left a clear group either whole, with the stale bytes
// of the last group before the table filled, or cut after the clear code. When the rest of the
// group differs from those stale bytes it holds codes, and is read again before new input.
void checkClearPadding(ZabExpandHandle* h, int clearPos) {
    if (clearPos != 0) return;  // only a clear that opens its group can be followed by padding
    const int limit = std::min(h->glen, h->maxBits);
    if (limit <= 2) return;
    if (std::memcmp(h->gc_buf + 2, h->gc1_saved + 2, limit - 2) == 0) return;
    unsigned char keep[2 * kMaxGroup];
    int n = limit - 2;
    std::memcpy(keep, h->gc_buf + 2, n);
    // Bytes still waiting from an earlier clear come after these.
    const int left = std::min(h->gc1_amtLeftInTmpBuf, static_cast<int>(sizeof keep) - n);
    std::memcpy(keep + n, h->gc1_tmpBuf + h->gc1_tmpBufP, left);
    n += left;
    std::memcpy(h->gc1_tmpBuf, keep, n);
    h->gc1_tmpBufP = 0;
    h->gc1_amtLeftInTmpBuf = n;
}

// Next code from the stream, kCodeNeedInput when the piece ran out inside a group (or at a group's
// start with more input possible), kCodeEnd at the end of the data (an input length of 0). Groups
// are read as the classic expander reads them; kOlder adds what the older generation needs.
template <bool kOlder>
int readCode(ZabExpandHandle* h, const unsigned char* in, unsigned inLen) {
    for (;;) {
        if (h->filling) {
            while (kOlder && h->glen < h->gwant && h->gc1_amtLeftInTmpBuf > 0) {
                h->gc_buf[h->glen++] = h->gc1_tmpBuf[h->gc1_tmpBufP++];
                --h->gc1_amtLeftInTmpBuf;
            }
            const unsigned take = std::min<unsigned>(inLen - h->inOffset, h->gwant - h->glen);
            if (take > 0) {
                std::memcpy(h->gc_buf + h->glen, in + h->inOffset, take);
                h->glen += static_cast<int>(take);
                h->inOffset += take;
            }
            if (h->glen < h->gwant) {
                if (inLen != 0) return kCodeNeedInput;
                if (h->glen == 0) return kCodeEnd;
            }
            h->filling = false;
            h->bufOffset = 0;
            h->bufSize = h->glen * 8 - (h->numBits - 1);
            if (kOlder && ++h->gc1_bufReads == kGroupsToFull[h->maxBits - CM_MIN_BITS]) {
                std::memcpy(h->gc1_saved, h->gc_buf, h->maxBits);
            }
        }
        if (h->clearFlag || h->bufOffset >= h->bufSize || h->freeEntry > h->maxCode) {
            if (h->freeEntry > h->maxCode) {
                ++h->numBits;
                h->maxCode = h->numBits == h->maxBits ? h->maxMaxCode : (1 << h->numBits) - 1;
                h->gc1_bufReads = 0;
            }
            if (h->clearFlag) {
                h->numBits = CM_MIN_BITS;
                h->maxCode = (1 << CM_MIN_BITS) - 1;
                h->clearFlag = false;
                h->gc1_bufReads = 0;
                if (kOlder) checkClearPadding(h, h->lastCodePos);
            }
            h->filling = true;
            h->glen = 0;
            h->gwant = h->numBits;
            continue;
        }
        const int pos = h->bufOffset;
        const unsigned char* b = h->gc_buf + (pos >> 3);
        const uint32_t w = b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16);
        h->bufOffset += h->numBits;
        h->lastCodePos = pos;
        return static_cast<int>((w >> (pos & 7)) & ((1u << h->numBits) - 1));
    }
}

// Reader of the newer generation's streams (flag 0x40).
int GetCode(ZabExpandHandle* h, const unsigned char* in, unsigned inLen) {
    return readCode<false>(h, in, inLen);
}

// Reader of the older generation's streams (flag 0x40 clear), which this system's compressor
// writes: it also keeps the last group before a table fill to tell padding from codes at a clear.
int GetCodeV1(ZabExpandHandle* h, const unsigned char* in, unsigned inLen) {
    return readCode<true>(h, in, inLen);
}

int expandFail(ZabExpandHandle* h, int rc, uint16_t* written, int* status) {
    h->expandState = EState::kFailed;
    h->failRc = rc;
    *written = 0;
    *status = CM_STATUS_FINISHED;
    return rc;
}

// Reads the three header bytes, which may arrive over several pieces. 0 when complete, 1 when more
// input is wanted, else a failure code.
int readHeader(ZabExpandHandle* h, const unsigned char* in, unsigned inLen) {
    while (h->hdrLen < kHeaderLen && h->inOffset < inLen) {
        h->hdr[h->hdrLen++] = in[h->inOffset++];
        if ((h->hdrLen == 1 && h->hdr[0] != kMagic0) || (h->hdrLen == 2 && h->hdr[1] != kMagic1))
            return CM_RC_NOT_COMPRESSED;
    }
    if (h->hdrLen < kHeaderLen) return inLen == 0 ? CM_RC_NOT_COMPRESSED : 1;
    const int bits = h->hdr[2] & kFlagBitsMask;
    if (bits > h->tableBits || bits < CM_MIN_BITS) return CM_RC_INVALID_BITS;
    h->maxBits = bits;
    h->maxMaxCode = 1 << bits;
    h->hasCompressBug = (h->hdr[2] & kFlagNewer) == 0;
    return 0;
}

// Arguments common to both data calls; 0 when they are usable.
int checkCall(const void* h, const unsigned char* inBuff, uint16_t inLen, const unsigned char* outBuff,
              uint16_t outLen, uint16_t* written, const int* status) {
    if (!h || !written || !status || !outBuff || (!inBuff && inLen != 0)) return CM_RC_BAD_STATE;
    *written = 0;
    return outLen < CM_MIN_OUT_LEN ? CM_RC_SMALL_OUTPUT : CM_RC_OK;
}

}  // namespace

extern "C" {

int cmInitCompress(ZabCompHandle** hndl, int maxBitSize) {
    if (!hndl) return CM_RC_BAD_STATE;
    *hndl = nullptr;
    std::unique_ptr<ZabCompHandle> h(new (std::nothrow) ZabCompHandle);
    if (!h) return CM_RC_MEMORY;
    h->maxBits = clampBits(maxBitSize);
    h->tabBits = TabBitsOf(h->maxBits);
    if (KindOf(h->maxBits) == TabKind::kNarrow) {
        h->tab32P.reset(new (std::nothrow) uint32_t[size_t{1} << h->tabBits]());
        if (!h->tab32P) return CM_RC_MEMORY;
    } else {
        h->tabP.reset(new (std::nothrow) uint16_t[size_t{1} << h->tabBits]());
        h->keyOfP.reset(new (std::nothrow) uint32_t[size_t{1} << h->maxBits]);
        if (!h->tabP || !h->keyOfP) return CM_RC_MEMORY;
    }
    h->maxMaxCode = 1 << h->maxBits;
    *hndl = h.release();
    return CM_RC_OK;
}

int cmCompressData(ZabCompHandle* h, const unsigned char* inBuff, uint16_t inLen, unsigned char* outBuff,
                   uint16_t outLen, uint16_t* written, int* status) {
    if (const int bad = checkCall(h, inBuff, inLen, outBuff, outLen, written, status)) return bad;
    int st = CM_STATUS_NEED_INPUT;
    switch (h->compressState) {
        case CState::kFinished:
            *status = CM_STATUS_FINISHED;
            return CM_RC_END;
        case CState::kStart:
            if (inLen == 0) {
                h->compressState = CState::kFinished;
                *status = CM_STATUS_FINISHED;
                return CM_RC_OK;
            }
            h->outBuff = outBuff;
            h->outMaxLen = outLen;
            outBuff[0] = kMagic0;
            outBuff[1] = kMagic1;
            outBuff[2] = static_cast<unsigned char>(h->maxBits | kFlagWriter);
            h->outOffset = kHeaderLen;
            h->prefixCode = inBuff[0];
            h->inOffset = 1;
            st = compressRun(h, inBuff, inLen);
            break;
        case CState::kOutFull:
        case CState::kOutFullClear:
        case CState::kFlushPending: {
            const CState was = h->compressState;
            if (was != CState::kFlushPending && h->inOffset > inLen) return CM_RC_BAD_STATE;
            h->outBuff = outBuff;
            h->outMaxLen = outLen;
            h->outOffset = 0;
            CodeWriter wr(h);
            wr.putPending();
            bool more = true;
            if (was == CState::kFlushPending) {
                h->compressState = wr.putFinal() ? CState::kFinished : CState::kFlushPending;
                more = false;
            } else if (was == CState::kOutFullClear && !wr.put(kClearCode)) {
                h->compressState = CState::kOutFull;
                more = false;
            }
            wr.store();
            st = more ? compressRun(h, inBuff, inLen) : CM_STATUS_OUTPUT;
            break;
        }
        case CState::kNeedInput:
            // The output piece keeps filling: the caller passes the same buffer again.
            if (h->outOffset > outLen) return CM_RC_BAD_STATE;
            h->outBuff = outBuff;
            h->outMaxLen = outLen;
            if (inLen == 0) {
                st = compressFinish(h);
            } else {
                h->inOffset = 0;
                st = compressRun(h, inBuff, inLen);
            }
            break;
        default:
            return CM_RC_BAD_STATE;
    }
    *written = static_cast<uint16_t>(h->outOffset);
    *status = st;
    return CM_RC_OK;
}

int cmRestartCompressOutput(ZabCompHandle* hndl) {
    if (!hndl || hndl->compressState != CState::kNeedInput) return CM_RC_BAD_STATE;
    hndl->outOffset = 0;
    return CM_RC_OK;
}

void cmEndCompress(ZabCompHandle* hndl) {
    delete hndl;
}

int cmInitExpand(ZabExpandHandle** hndl, int maxBitSize) {
    if (!hndl) return CM_RC_BAD_STATE;
    *hndl = nullptr;
    std::unique_ptr<ZabExpandHandle> h(new (std::nothrow) ZabExpandHandle);
    if (!h) return CM_RC_MEMORY;
    h->tableBits = h->maxBits = clampBits(maxBitSize);
    const int entries = 1 << h->tableBits;
    h->prefixP.reset(new (std::nothrow) uint16_t[entries]());
    h->suffixP.reset(new (std::nothrow) unsigned char[entries]());
    h->deStackP.reset(new (std::nothrow) unsigned char[entries]);
    h->lenP.reset(new (std::nothrow) uint16_t[entries]());
    if (!h->prefixP || !h->suffixP || !h->deStackP || !h->lenP) return CM_RC_MEMORY;
    h->stackSize = entries;
    h->stackTop = entries;
    h->maxMaxCode = entries;
    expandReset(h.get());
    *hndl = h.release();
    return CM_RC_OK;
}

int cmExpandData(ZabExpandHandle* h, const unsigned char* inBuff, uint16_t inLen, unsigned char* outBuff,
                 uint16_t outLen, uint16_t* written, int* status) {
    if (const int bad = checkCall(h, inBuff, inLen, outBuff, outLen, written, status)) return bad;
    switch (h->expandState) {
        case EState::kFailed:
            *status = CM_STATUS_FINISHED;
            return h->failRc;
        case EState::kFinished:
            *status = CM_STATUS_FINISHED;
            return CM_RC_END;
        case EState::kStart: {
            if (inLen == 0 && h->hdrLen == 0) {
                h->expandState = EState::kFinished;
                *status = CM_STATUS_FINISHED;
                return CM_RC_OK;
            }
            h->inOffset = 0;
            h->outOffset = 0;
            h->outMaxLen = outLen;
            const int rc = readHeader(h, inBuff, inLen);
            if (rc == 1) {
                *status = CM_STATUS_NEED_INPUT;
                return CM_RC_OK;
            }
            if (rc != 0) return expandFail(h, rc, written, status);
            expandReset(h);
            h->expandState = EState::kRunning;
            break;
        }
        case EState::kNeedInput:
            if (h->outOffset > outLen) return CM_RC_BAD_STATE;
            h->inOffset = 0;
            h->outMaxLen = outLen;
            break;
        case EState::kOutFull:
            if (h->inOffset > inLen) return CM_RC_BAD_STATE;
            h->outOffset = 0;
            h->outMaxLen = outLen;
            break;
        default:
            return CM_RC_BAD_STATE;
    }

    // The decoding stack fills downward from its end, so a decoded string lies in reading order in
    // stack[top, stackSize) and goes out with one copy.
    unsigned char* const out = outBuff;
    unsigned char* const stack = h->deStackP.get();
    uint16_t* const prefix = h->prefixP.get();
    unsigned char* const suffix = h->suffixP.get();
    uint16_t* const lens = h->lenP.get();
    const int stackSize = h->stackSize;
    const int maxMaxCode = h->maxMaxCode;
    unsigned outOff = h->outOffset;
    const unsigned outMax = h->outMaxLen;
    int top = h->stackTop;
    int freeEntry = h->freeEntry;
    int oldCode = h->oldCode;
    int inByte = h->inByte;
    int st;

    for (;;) {
        if (top < stackSize) {
            const unsigned n = std::min<unsigned>(static_cast<unsigned>(stackSize - top), outMax - outOff);
            std::memcpy(out + outOff, stack + top, n);
            outOff += n;
            top += static_cast<int>(n);
        }
        if (outOff == outMax) {
            h->expandState = EState::kOutFull;
            st = CM_STATUS_OUTPUT;
            break;
        }
        int code;
        if (!h->filling && !h->clearFlag && h->bufOffset < h->bufSize && freeEntry <= h->maxCode) {
            // The common case: the next code lies in the group at hand.
            const int pos = h->bufOffset;
            const unsigned char* b = h->gc_buf + (pos >> 3);
            const uint32_t w =
                b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16);
            h->bufOffset = pos + h->numBits;
            h->lastCodePos = pos;
            code = static_cast<int>((w >> (pos & 7)) & ((1u << h->numBits) - 1));
        } else {
            h->freeEntry = freeEntry;
            code = h->hasCompressBug ? GetCodeV1(h, inBuff, inLen) : GetCode(h, inBuff, inLen);
            if (code == kCodeNeedInput) {
                h->expandState = EState::kNeedInput;
                st = CM_STATUS_NEED_INPUT;
                break;
            }
            if (code == kCodeEnd) {
                h->expandState = EState::kFinished;
                st = CM_STATUS_OUTPUT;
                break;
            }
        }
        if (h->afterClear) {
            // Only a literal may follow a clear: the table holds nothing else yet.
            if (code > 255) return expandFail(h, CM_RC_CORRUPT, written, status);
            h->afterClear = false;
        } else if (!h->haveFirst) {
            if (code > 255) return expandFail(h, CM_RC_CORRUPT, written, status);
            h->haveFirst = true;
            oldCode = inByte = code;
            out[outOff++] = static_cast<unsigned char>(code);
            continue;
        } else if (code == kClearCode) {
            for (int i = 0; i < 256; ++i) prefix[i] = 0;
            h->clearFlag = true;
            h->afterClear = true;
            freeEntry = kClearCode;
            continue;
        }
        if (code > freeEntry) return expandFail(h, CM_RC_CORRUPT, written, status);
        const int inCode = code;
        // Every code of the table at hand was entered after its prefix, so a string's length is
        // known before it is decoded: when it fits, it is written straight into the output from its
        // end, else through the stack.
        const bool repeat = code == freeEntry;  // the string just entered, plus its own first byte
        const unsigned len = repeat ? lens[oldCode] + 1u : lens[code];
        if (outMax - outOff >= len) {
            unsigned char* const dst = out + outOff;
            unsigned char* d = dst + len - 1;
            if (repeat) {
                *d-- = static_cast<unsigned char>(inByte);
                code = oldCode;
            }
            for (; d > dst; --d) {
                *d = suffix[code];
                code = prefix[code];
            }
            if (code > 255) return expandFail(h, CM_RC_CORRUPT, written, status);
            *dst = static_cast<unsigned char>(code);
            outOff += len;
        } else {
            if (repeat) {
                stack[--top] = static_cast<unsigned char>(inByte);
                code = oldCode;
            }
            while (code > 255) {
                if (top == 0) return expandFail(h, CM_RC_CORRUPT, written, status);
                stack[--top] = suffix[code];
                code = prefix[code];
            }
            if (top == 0) return expandFail(h, CM_RC_CORRUPT, written, status);
            stack[--top] = static_cast<unsigned char>(code);
        }
        inByte = code;
        if (freeEntry < maxMaxCode) {
            prefix[freeEntry] = static_cast<uint16_t>(oldCode);
            suffix[freeEntry] = static_cast<unsigned char>(inByte);
            lens[freeEntry] = static_cast<uint16_t>(lens[oldCode] + 1);
            ++freeEntry;
        }
        oldCode = inCode;
    }
    h->stackTop = top;
    h->freeEntry = freeEntry;
    h->oldCode = oldCode;
    h->inByte = inByte;
    h->outOffset = outOff;
    *written = static_cast<uint16_t>(outOff);
    *status = st;
    return CM_RC_OK;
}

int cmRestartExpandOutput(ZabExpandHandle* hndl) {
    if (!hndl || (hndl->expandState != EState::kNeedInput && hndl->expandState != EState::kStart))
        return CM_RC_BAD_STATE;
    hndl->outOffset = 0;
    return CM_RC_OK;
}

void cmEndExpand(ZabExpandHandle* hndl) {
    delete hndl;
}

}  // extern "C"
