// LZW expansion of arbitrary streams with both code readers: every stream fails cleanly or
// expands, in pieces of any size, and the newer generation's reader (flag 0x40) gives what a plain
// classic reading of the format gives.
//
// Input: 10 flag bytes, then the stream.
//   flags[0]: bits 0-1 the reader: 0 as the stream says, 1 force the newer one (set 0x40), 2 force
//             the older one (clear 0x40); bits 2-4 + 9: the handle's width (9 to 16).
//   flags[1]: piece mode; flags[2..9]: seed of the piece sizes.
#include <cstdint>
#include <string>

#include "comp/compref.h"
#include "kelfuzz.h"
#include "kellzw.h"

namespace {

bool IsPrefix(const std::string& p, const std::string& of) {
    return p.size() <= of.size() && of.compare(0, p.size(), p) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const compref::Input in(data, size, 10);
    std::string stream = in.Data();
    const unsigned reader = in.Flag(0) & 3;
    const int bits = 9 + static_cast<int>((in.Flag(0) >> 2) & 7);
    if (stream.size() >= 3 && reader == 1) stream[2] = static_cast<char>(stream[2] | 0x40);
    if (stream.size() >= 3 && reader == 2) stream[2] = static_cast<char>(stream[2] & ~0x40);
    const bool newer = stream.size() >= 3 && (stream[2] & 0x40) != 0;

    // The same stream in one piece each way and in pieces of the input's choosing.
    compref::Pieces whole(0, 0);
    const compref::LzwRun one = compref::ExpandLzw(stream, bits, whole);
    compref::Pieces cut(in.Num(2, 8), in.Flag(1));
    const compref::LzwRun split = compref::ExpandLzw(stream, bits, cut);
    KELFUZZ_CHECK(one.rc == CM_RC_OK || one.rc == CM_RC_NOT_COMPRESSED || one.rc == CM_RC_INVALID_BITS ||
                      one.rc == CM_RC_CORRUPT,
                  "result %d", one.rc);
    if (!one.capped && !split.capped) {
        KELFUZZ_CHECK(one.rc == split.rc, "one piece: %d, in pieces: %d", one.rc, split.rc);
        if (one.rc == CM_RC_OK) {
            KELFUZZ_CHECK(one.out == split.out, "in pieces: %zu bytes, in one: %zu", split.out.size(),
                          one.out.size());
        } else {
            // Output of a failing stream stops somewhere before the bad code.
            KELFUZZ_CHECK(IsPrefix(one.out, split.out) || IsPrefix(split.out, one.out),
                          "output before the failure differs");
        }
    }

    // Any wider handle reads the stream the same way.
    if (bits < CM_MAX_BITS && one.rc != CM_RC_INVALID_BITS) {
        compref::Pieces p(0, 0);
        const compref::LzwRun wide = compref::ExpandLzw(stream, CM_MAX_BITS, p);
        if (!one.capped && !wide.capped) {
            KELFUZZ_CHECK(wide.rc == one.rc && wide.out == one.out, "16-bit handle: %d, %d-bit: %d", wide.rc,
                          bits, one.rc);
        }
    }

    // The plain classic reading agrees with the newer reader, and with the older one as long as the
    // stream holds no clear code (the readers differ only after a clear).
    const compref::RefRun ref = compref::RefExpand(stream, bits);
    if (!ref.capped && !one.capped && (newer || !ref.sawClear)) {
        if (ref.rc == CM_RC_OK) {
            KELFUZZ_CHECK(one.rc == CM_RC_OK && one.out == ref.out,
                          "result %d with %zu bytes, classic 0 with %zu", one.rc, one.out.size(),
                          ref.out.size());
        } else {
            KELFUZZ_CHECK(one.rc == ref.rc, "result %d, classic %d", one.rc, ref.rc);
            KELFUZZ_CHECK(IsPrefix(one.out, ref.out), "output before the failure is not the classic one");
        }
    }
    return 0;
}
