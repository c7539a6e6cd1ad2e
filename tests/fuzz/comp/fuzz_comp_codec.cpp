// The streaming codec of every compression type: arbitrary data for the expanding side (with zlib
// and the LZW handles as the other reading), round trips of the input through compression and
// expansion in pieces of the input's choosing, reuse of a codec for a new stream, and the choice
// of types for a request and its response.
//
// Input: 17 flag bytes, then the data.
//   flags[0]: the type: 0-7 'D' 'N' 'L' '3' '4' '5' 'Z' 'O', any other value the byte itself;
//   flags[1]: piece mode; flags[2..9]: seed of the piece sizes; flags[10] bit 0: copy types get the
//   input in the output buffer; flags[11], flags[12]: stored and requested type letters, and
//   flags[13..16] a length, for the choice of types.
#include <cstdint>
#include <string>

#include "comp/compref.h"
#include "kelcomp.h"
#include "kelfuzz.h"
#include "kellzw.h"

namespace {

constexpr ZabCompressType kTypes[] = {'D', 'N', 'L', '3', '4', '5', 'Z', 'O'};

bool IsLzw(ZabCompressType t) {
    return t == 'L' || t == '3' || t == '4' || t == '5' || t == 'Z';
}
bool IsCopy(ZabCompressType t) {
    return t == 'D' || t == 'N';
}
bool Known(ZabCompressType t) {
    return IsLzw(t) || IsCopy(t) || t == 'O';
}

ZabCompRC FromLzw(int rc) {
    switch (rc) {
        case CM_RC_OK:
            return ZAB_COMP_RC_OKAY;
        case CM_RC_NOT_COMPRESSED:
            return ZAB_COMP_RC_NOT_COMPRESSED;
        case CM_RC_INVALID_BITS:
            return ZAB_COMP_RC_INVALID_BITS;
        default:
            return ZAB_COMP_RC_FAILED;
    }
}

bool IsPrefix(const std::string& p, const std::string& of) {
    return p.size() <= of.size() && of.compare(0, p.size(), p) == 0;
}

// The choice of types, read plainly from the rules: a fixed request keeps its type with response
// 'D'; a request of 'N' takes its default from the stored type and then the size decides.
void CheckChoice(ZabCompressType act, ZabCompressType req, uint64_t len) {
    const int bits = ZabCOMP_Bits(req);
    const int wantBits = req == 'L'   ? 12
                         : req == '3' ? 13
                         : req == '4' ? 14
                         : req == '5' ? 15
                         : req == 'Z' ? 16
                                      : 0;
    KELFUZZ_CHECK(bits == wantBits, "bits of %c: %d", req, bits);
    const int does = ZabCOMP_DoICompressWithSize(req, len);
    const int wantDoes = !Known(req) ? -1 : IsCopy(req) ? 0 : len >= 200 ? 1 : 0;
    KELFUZZ_CHECK(does == wantDoes, "compress %c at %llu: %d", req, static_cast<unsigned long long>(len),
                  does);
    KELFUZZ_CHECK(ZabCOMP_DoICompress(req) == ZabCOMP_DoICompressWithSize(req, 200), "DoICompress %c", req);

    ZabCompressType wantReq = req;
    ZabCompressType wantResp = '?';
    auto bySize = [&](ZabCompressType def) {
        if (len == 0) {
            wantReq = wantResp = def;
        } else if (len < 200) {
            wantReq = 'N';
            wantResp = 'D';
        } else {
            const ZabCompressType t = len < 30000    ? 'L'
                                      : len < 60000  ? '3'
                                      : len < 90000  ? '4'
                                      : len < 120000 ? '5'
                                                     : 'Z';
            wantReq = wantResp = t;
        }
    };
    if (req == 'D' || IsLzw(req) || req == 'O') {
        wantResp = 'D';
    } else if (req == 'N') {
        if (IsLzw(act) || act == 'O')
            bySize(act);
        else if (act == 'N')
            bySize('Z');
        else if (act == 'D')
            wantResp = 'D';
    }
    ZabCompressType gotReq = req;
    ZabCompressType gotResp = '?';
    ZabCOMP_CompType(act, &gotReq, &gotResp, len);
    KELFUZZ_CHECK(gotReq == wantReq && gotResp == wantResp, "act %c req %c len %llu: %c %c, want %c %c", act,
                  req, static_cast<unsigned long long>(len), gotReq, gotResp, wantReq, wantResp);

    // The response type alone.
    ZabCompressType t = act;
    ZabCOMP_DetermineCompType(&t, len);
    wantReq = act;
    bySize(act);
    KELFUZZ_CHECK(t == wantResp, "response type of %c for %llu: %c, want %c", act,
                  static_cast<unsigned long long>(len), t, wantResp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const compref::Input in(data, size, 17);
    const std::string& input = in.Data();
    const unsigned pick = in.Flag(0);
    const ZabCompressType type = pick < 8 ? kTypes[pick] : static_cast<ZabCompressType>(pick);
    const uint64_t seed = in.Num(2, 8);
    const bool oneBuffer = IsCopy(type) && (in.Flag(10) & 1) != 0;
    const uint64_t len = in.Num(13, 4);
    CheckChoice(static_cast<ZabCompressType>(in.Flag(11)), static_cast<ZabCompressType>(in.Flag(12)), len);

    if (!Known(type)) {
        ZabCompress* c = nullptr;
        KELFUZZ_CHECK(ZabCOMP_Init(type, 0, &c) == ZAB_COMP_RC_NOT_SUPPORTED && c == nullptr,
                      "type %u opened", type);
        return 0;
    }

    // Arbitrary data expanded, in one piece and in pieces.
    compref::Pieces whole(0, 0);
    const compref::CompRun one = compref::RunCodec(type, 0, input, whole);
    compref::Pieces cut(seed, in.Flag(1));
    const compref::CompRun split = compref::RunCodec(type, 0, input, cut, oneBuffer);
    if (!one.capped && !split.capped) {
        KELFUZZ_CHECK(one.rc == split.rc, "one piece %d, in pieces %d", one.rc, split.rc);
        if (one.rc == ZAB_COMP_RC_OKAY) {
            KELFUZZ_CHECK(one.out == split.out, "pieces change the output");
        } else {
            KELFUZZ_CHECK(IsPrefix(one.out, split.out) || IsPrefix(split.out, one.out),
                          "output before the failure differs");
        }
    }
    if (IsCopy(type)) {
        KELFUZZ_CHECK(one.rc == ZAB_COMP_RC_OKAY && one.out == input, "copy: %d", one.rc);
    } else if (type == 'O' && !one.capped) {
        std::string peer;
        const bool valid = compref::ZlibExpand(input, compref::kOutCap, &peer);
        KELFUZZ_CHECK(valid == (one.rc == ZAB_COMP_RC_OKAY), "zlib says %d, codec %d", valid, one.rc);
        if (valid)
            KELFUZZ_CHECK(peer == one.out, "zlib gives %zu bytes, codec %zu", peer.size(), one.out.size());
    } else if (!one.capped) {
        compref::Pieces p(0, 0);
        const compref::LzwRun lzw = compref::ExpandLzw(input, ZabCOMP_Bits(type), p);
        if (!lzw.capped) {
            KELFUZZ_CHECK(FromLzw(lzw.rc) == one.rc, "LZW handle %d, codec %d", lzw.rc, one.rc);
            if (one.rc == ZAB_COMP_RC_OKAY) KELFUZZ_CHECK(lzw.out == one.out, "LZW handle gives other bytes");
        }
    }

    // Round trip, with one codec reused across the streams: compress, switch it to expanding, and
    // expand twice (the second time as a fresh stream on the same codec).
    ZabCompress* c = nullptr;
    KELFUZZ_CHECK(ZabCOMP_Init(type, 1, &c) == ZAB_COMP_RC_OKAY && c != nullptr, "open %c", type);
    auto step = [&c](const unsigned char* i, size_t is, unsigned char* o, size_t os, size_t* n) {
        return ZabCOMP_Data(c, i, is, o, os, n);
    };
    compref::Pieces cut2(seed ^ 0xA5A5, in.Flag(1) + 1);
    const compref::CompRun packed =
        compref::DriveStream(step, input, compref::MinOut(type), cut2, oneBuffer, false);
    KELFUZZ_CHECK(packed.rc == ZAB_COMP_RC_OKAY && !packed.capped, "compress %c: %d", type, packed.rc);
    if (type == 'O') {
        std::string peer;
        KELFUZZ_CHECK(compref::ZlibExpand(packed.out, input.size(), &peer) && peer == input,
                      "zlib does not read our stream back");
    } else if (IsLzw(type)) {
        const compref::RefRun ref = compref::RefExpand(packed.out, ZabCOMP_Bits(type));
        KELFUZZ_CHECK(ref.rc == 0 && ref.out == input, "classic reading of our %c stream: %d", type, ref.rc);
    } else {
        KELFUZZ_CHECK(packed.out == input, "copy compressed into other bytes");
    }
    for (int round = 0; round < 2; ++round) {
        KELFUZZ_CHECK(ZabCOMP_Init(type, 0, &c) == ZAB_COMP_RC_OKAY && c != nullptr, "reopen %c", type);
        compref::Pieces cut3(seed + static_cast<uint64_t>(round),
                             in.Flag(1) + 2 + static_cast<unsigned>(round));
        const compref::CompRun back =
            compref::DriveStream(step, packed.out, compref::MinOut(type), cut3, oneBuffer, false);
        KELFUZZ_CHECK(back.rc == ZAB_COMP_RC_OKAY && back.out == input,
                      "expand %c (round %d): %d, %zu of %zu bytes", type, round, back.rc, back.out.size(),
                      input.size());
    }
    KELFUZZ_CHECK(ZabCOMP_Term(c) == ZAB_COMP_RC_OKAY, "term");
    return 0;
}
