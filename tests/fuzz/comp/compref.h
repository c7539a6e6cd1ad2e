// Shared by the compression fuzz targets: piece sizes drawn from the input, drivers that follow the
// streaming protocols of the LZW handles, the codecs and the transcoder with bounded work, zlib as
// the peer for 'O', and a plain second reading of the classic LZW format to compare against.
#ifndef KELFUZZ_COMPREF_H
#define KELFUZZ_COMPREF_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelcomp.h"
#include "kelfuzz.h"
#include "kellzw.h"

namespace compref {

// Caps that keep each input fast: an expansion that yields more than kOutCap bytes is stopped and
// only checked for memory safety.
constexpr size_t kOutCap = 256 * 1024;

// Piece sizes for a run, drawn from a seed of the input (splitmix64), so that a failure
// reproduces. mode 0: one piece as large as allowed; 1: tiny pieces; else mixed.
class Pieces {
  public:
    Pieces(uint64_t seed, unsigned mode) : state_(seed), mode_(mode % 4) {}
    // An input piece of 1 to max bytes (max >= 1).
    size_t In(size_t max) { return Pick(1, max); }
    // An output piece of lo to max bytes.
    size_t Out(size_t lo, size_t max) { return Pick(lo, max); }
    // A choice the driver makes along the way.
    bool Coin() { return (Next() & 1) != 0; }

  private:
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Pick(size_t lo, size_t hi) {
        if (hi <= lo) return lo;
        switch (mode_) {
            case 0:
                return hi;
            case 1:
                return lo + Next() % std::min<size_t>(hi - lo + 1, 4);
            case 2:
                return lo + Next() % std::min<size_t>(hi - lo + 1, 300);
            default:
                return (Next() & 1) ? hi : lo + Next() % (hi - lo + 1);
        }
    }
    uint64_t state_;
    unsigned mode_;
};

inline const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// An input read as a header of a fixed number of flag bytes (any values, zeros too, which binary
// offsets and lengths need) followed by the data. Flags past the end of a short input are 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size, size_t header) : header_(data, data + std::min(size, header)) {
        if (size > header) data_.assign(reinterpret_cast<const char*>(data) + header, size - header);
    }
    unsigned Flag(size_t i) const { return i < header_.size() ? header_[i] : 0; }
    // Flags [at, at + n) as a big-endian number.
    uint64_t Num(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t i = at; i < at + n; ++i) v = (v << 8) | Flag(i);
        return v;
    }
    const std::string& Data() const { return data_; }

  private:
    std::vector<unsigned char> header_;
    std::string data_;
};

// Data of `size` bytes made from s (not empty): s repeated, each byte XORed with pseudo-random bits
// of mask, so that a short input can fill the wide LZW tables and windows far into the data.
inline std::string Stretch(const std::string& s, size_t size, unsigned mask) {
    std::string out(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(static_cast<unsigned char>(s[i % s.size()]) ^ (x & mask));
    }
    return out;
}

// ---- LZW handles ----

struct LzwRun {
    int rc = 0;           // 0 once the stream finished, else the failing result
    bool capped = false;  // stopped at kOutCap
    std::string out;
};

template <typename H>
using LzwData = int (*)(H*, const unsigned char*, uint16_t, unsigned char*, uint16_t, uint16_t*, int*);

// Drives one LZW handle over `in` with piece sizes from `pieces`, following its protocol: output
// taken when handed back, or (restart) taken at a request for input so that the next output piece
// may have another size. Checks that every call makes progress and that a failure sticks.
template <typename H>
LzwRun DriveLzw(int (*init)(H**, int), LzwData<H> data, int (*restart)(H*), void (*end)(H*),
                const std::string& in, int bits, Pieces& pieces, size_t cap) {
    LzwRun r;
    H* h = nullptr;
    r.rc = init(&h, bits);
    KELFUZZ_CHECK(r.rc == 0 && h != nullptr, "init at %d bits: %d", bits, r.rc);
    size_t pos = 0;
    size_t len = std::min(in.size(), pieces.In(65535));
    size_t outLen = pieces.Out(CM_MIN_OUT_LEN, 65535);
    std::vector<unsigned char> buf(outLen);
    int idle = 0;  // calls in a row that neither took input nor gave output
    for (;;) {
        uint16_t w = 0;
        int st = 0;
        const int rc = data(h, U(in) + pos, static_cast<uint16_t>(len), buf.data(),
                            static_cast<uint16_t>(outLen), &w, &st);
        // The end: at once for an empty stream, else the call after the last output answers it.
        if (st == CM_STATUS_FINISHED && (rc == CM_RC_OK || rc == CM_RC_END)) break;
        if (rc != CM_RC_OK) {
            r.rc = rc;
            uint16_t w2 = 1;
            int st2 = 0;
            const int again = data(h, U(in) + pos, static_cast<uint16_t>(len), buf.data(),
                                   static_cast<uint16_t>(outLen), &w2, &st2);
            KELFUZZ_CHECK(again == rc && w2 == 0, "failure %d did not stick: %d, %u bytes", rc, again, w2);
            break;
        }
        KELFUZZ_CHECK(w <= outLen, "wrote %u into a piece of %zu", w, outLen);
        if (st == CM_STATUS_OUTPUT) {
            r.out.append(reinterpret_cast<const char*>(buf.data()), w);
            idle = w == 0 ? idle + 1 : 0;
            if (r.out.size() > cap) {
                r.capped = true;
                break;
            }
            outLen = pieces.Out(CM_MIN_OUT_LEN, 65535);
            buf.resize(outLen);
        } else {
            KELFUZZ_CHECK(st == CM_STATUS_NEED_INPUT, "status %d", st);
            KELFUZZ_CHECK(len != 0, "asked for input after the end");
            if (w != 0 && restart != nullptr && pieces.Coin()) {
                // Take what the piece holds now and start a new piece of another size.
                KELFUZZ_CHECK(restart(h) == 0, "restart refused");
                r.out.append(reinterpret_cast<const char*>(buf.data()), w);
                if (r.out.size() > cap) {
                    r.capped = true;
                    break;
                }
                outLen = pieces.Out(CM_MIN_OUT_LEN, 65535);
                buf.resize(outLen);
            }
            pos += len;
            len = std::min(in.size() - pos, pieces.In(65535));
            idle = 0;
        }
        KELFUZZ_CHECK(idle < 3, "no progress");
    }
    end(h);
    return r;
}

// A compressed stream is never more than twice its data (a code of at most 16 bits per byte) and
// a header and a group.
inline LzwRun CompressLzw(const std::string& in, int bits, Pieces& pieces) {
    return DriveLzw<ZabCompHandle>(cmInitCompress, cmCompressData, cmRestartCompressOutput, cmEndCompress, in,
                                   bits, pieces, 2 * in.size() + 64);
}
inline LzwRun ExpandLzw(const std::string& in, int bits, Pieces& pieces) {
    return DriveLzw<ZabExpandHandle>(cmInitExpand, cmExpandData, cmRestartExpandOutput, cmEndExpand, in, bits,
                                     pieces, kOutCap);
}

// The classic reading of a stream (the newer generation's, flag 0x40), written from the format
// alone: one pass over the whole stream, groups of n bytes, the width growing before a code that
// the table has outgrown and returning to 9 at a clear. Corrupt codes end it with CM_RC_CORRUPT:
// a first code or a code after a clear that is not a literal (so also a clear right after a clear,
// which no writer emits), and a code above the next free one.
struct RefRun {
    int rc = 0;
    bool capped = false;
    bool sawClear = false;
    std::string out;
};

inline RefRun RefExpand(const std::string& s, int handleBits) {
    RefRun r;
    if (s.empty()) return r;
    if (s.size() < 3 || static_cast<unsigned char>(s[0]) != 0xF1 ||
        static_cast<unsigned char>(s[1]) != 0xD9) {
        r.rc = CM_RC_NOT_COMPRESSED;
        return r;
    }
    const int maxBits = static_cast<unsigned char>(s[2]) & 0x1F;
    if (maxBits < 9 || maxBits > handleBits) {
        r.rc = CM_RC_INVALID_BITS;
        return r;
    }
    const int maxMax = 1 << maxBits;
    std::vector<int> prefix(maxMax, 0);
    std::vector<unsigned char> suffix(maxMax, 0);
    for (int i = 0; i < 256; ++i) suffix[i] = static_cast<unsigned char>(i);
    size_t pos = 3;
    int n = 9;
    int maxCode = 511;
    int freeEnt = 257;
    int oldCode = -1;
    int inByte = 0;
    bool clear = false;
    bool afterClear = false;
    std::vector<unsigned char> group;
    size_t bitOff = 0;
    size_t bitLimit = 0;
    std::string str;
    for (;;) {
        if (clear || bitOff >= bitLimit || freeEnt > maxCode) {
            if (freeEnt > maxCode) {
                ++n;
                maxCode = n == maxBits ? maxMax : (1 << n) - 1;
            }
            if (clear) {
                n = 9;
                maxCode = 511;
                clear = false;
            }
            const size_t glen = std::min<size_t>(n, s.size() - pos);
            if (glen == 0) return r;
            group.assign(s.begin() + pos, s.begin() + pos + glen);
            group.resize(glen + 4, 0);
            pos += glen;
            bitOff = 0;
            bitLimit = glen * 8 >= static_cast<size_t>(n - 1) ? glen * 8 - (n - 1) : 0;
            continue;
        }
        int code = 0;
        for (int b = 0; b < n; ++b) {
            const size_t bit = bitOff + b;
            code |= ((group[bit >> 3] >> (bit & 7)) & 1) << b;
        }
        bitOff += n;
        if (afterClear) {
            if (code > 255) {
                r.rc = CM_RC_CORRUPT;
                return r;
            }
            afterClear = false;
        } else if (oldCode < 0) {
            if (code > 255) {
                r.rc = CM_RC_CORRUPT;
                return r;
            }
            r.out += static_cast<char>(code);
            oldCode = inByte = code;
            continue;
        } else if (code == 256) {
            r.sawClear = true;
            clear = true;
            afterClear = true;
            freeEnt = 256;
            continue;
        }
        if (code > freeEnt) {
            r.rc = CM_RC_CORRUPT;
            return r;
        }
        const int inCode = code;
        str.clear();
        if (code == freeEnt) {
            str += static_cast<char>(inByte);
            code = oldCode;
        }
        while (code > 255) {
            str += static_cast<char>(suffix[code]);
            code = prefix[code];
        }
        inByte = code;
        str += static_cast<char>(code);
        r.out.append(str.rbegin(), str.rend());
        if (freeEnt < maxMax) {
            prefix[freeEnt] = oldCode;
            suffix[freeEnt] = static_cast<unsigned char>(inByte);
            ++freeEnt;
        }
        oldCode = inCode;
        if (r.out.size() > kOutCap) {
            r.capped = true;
            return r;
        }
    }
}

// ---- Codecs and transcoder ----

struct CompRun {
    ZabCompRC rc = ZAB_COMP_RC_OKAY;  // OKAY once the stream finished
    bool capped = false;
    std::string out;
};

// Smallest output buffer a type accepts.
inline size_t MinOut(ZabCompressType t) {
    return ZabCOMP_Bits(t) != 0 ? ZAB_COMP_MIN_LZW_OUT : 1;
}

// Follows the protocol of ZabCOMP_Data and ZabCOMP_CompressData (step) over `in`: an output buffer
// whose size changes only after it was handed back, input pieces from `pieces`, the end announced
// with an empty input. With oneBuffer the input is placed in the output buffer itself. Checks the
// out_bytes of each result, progress, that FINISHED sticks and (sticky) that an error does.
template <typename Step>
CompRun DriveStream(Step step, const std::string& in, size_t minOut, Pieces& pieces, bool oneBuffer,
                    bool sticky, size_t maxOut = 70000) {
    CompRun r;
    size_t outSize = pieces.Out(minOut, maxOut);
    std::vector<unsigned char> buf(outSize);
    std::vector<unsigned char> inCopy;  // input of the current piece (one buffer: copied in)
    size_t pos = 0;
    size_t len = 0;
    bool started = false;
    int idle = 0;
    for (;;) {
        const unsigned char* inPtr = nullptr;
        if (!started) {
            started = true;
            len = std::min(in.size() - pos, pieces.In(65536));
            if (oneBuffer) {
                len = std::min(len, buf.size());
                std::memcpy(buf.data(), in.data() + pos, len);
            }
        }
        inPtr = oneBuffer ? buf.data() : U(in) + pos;
        size_t n = 12345;
        const ZabCompRC rc = step(len == 0 && !oneBuffer ? nullptr : inPtr, len, buf.data(), buf.size(), &n);
        if (rc == ZAB_COMP_RC_FINISHED) {
            KELFUZZ_CHECK(n == 0, "FINISHED with %zu bytes", n);
            size_t n2 = 1;
            KELFUZZ_CHECK(step(buf.data(), 0, buf.data(), buf.size(), &n2) == ZAB_COMP_RC_FINISHED && n2 == 0,
                          "FINISHED did not stick");
            break;
        }
        if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
            KELFUZZ_CHECK(n <= buf.size(), "OUTPUT_FULL with %zu bytes of %zu", n, buf.size());
            r.out.append(reinterpret_cast<const char*>(buf.data()), n);
            if (r.out.size() > kOutCap) {
                r.capped = true;
                break;
            }
            idle = n == 0 ? idle + 1 : 0;
            if (!oneBuffer) {
                outSize = pieces.Out(minOut, maxOut);
                buf.resize(outSize);
            }
        } else if (rc == ZAB_COMP_RC_NEED_INPUT) {
            KELFUZZ_CHECK(n <= buf.size(), "NEED_INPUT with %zu bytes of %zu", n, buf.size());
            KELFUZZ_CHECK(len != 0, "asked for input after the end");
            pos += len;
            len = std::min(in.size() - pos, pieces.In(65536));
            if (oneBuffer) {
                len = std::min(len, buf.size());
                std::memcpy(buf.data(), in.data() + pos, len);
            }
            idle = 0;
        } else {
            r.rc = rc;
            if (sticky) {
                size_t n2 = 1;
                const ZabCompRC again = step(buf.data(), 0, buf.data(), buf.size(), &n2);
                KELFUZZ_CHECK(again == rc && n2 == 0, "error %d did not stick: %d", rc, again);
            }
            break;
        }
        KELFUZZ_CHECK(idle < 3, "no progress");
    }
    return r;
}

inline CompRun RunCodec(ZabCompressType type, int compress, const std::string& in, Pieces& pieces,
                        bool oneBuffer = false) {
    CompRun r;
    ZabCompress* c = nullptr;
    r.rc = ZabCOMP_Init(type, compress, &c);
    if (r.rc != ZAB_COMP_RC_OKAY) {
        KELFUZZ_CHECK(c == nullptr, "a failed open left a codec");
        return r;
    }
    r = DriveStream([c](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                        size_t* n) { return ZabCOMP_Data(c, i, is, o, os, n); },
                    in, MinOut(type), pieces, oneBuffer, false);
    const ZabCompRC term = ZabCOMP_Term(c);
    // Only an unfinished zlib compression may fail to close.
    KELFUZZ_CHECK(term == ZAB_COMP_RC_OKAY || (type == 'O' && compress && r.rc != ZAB_COMP_RC_OKAY) ||
                      (type == 'O' && r.capped),
                  "term %d", term);
    return r;
}

// zlib's own one-shot deflate and inflate, the peer for type 'O'.
inline std::string ZlibCompress(const std::string& in, int level) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &n, U(in), in.size(), level);
    KELFUZZ_CHECK(rc == Z_OK, "compress2 %d", rc);
    out.resize(n);
    return out;
}

// Inflates a whole zlib stream of at most `limit` bytes of data; false when it is not one.
inline bool ZlibExpand(const std::string& in, size_t limit, std::string* out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out->assign(limit + 1, '\0');
    z.next_in = const_cast<Bytef*>(U(in));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = inflate(&z, Z_FINISH);
    out->resize(out->size() - z.avail_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END && out->size() <= limit;
}

}  // namespace compref

#endif
