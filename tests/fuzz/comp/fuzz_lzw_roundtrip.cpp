// LZW round trips: the input compressed at every width from 9 to 16 bits, in pieces of the input's
// choosing, expands to the input again with the older reader (as written), with the newer reader
// (flag 0x40 set) and with the plain classic reading; a narrower handle refuses the stream.
//
// Input: 11 flag bytes, then the data.
//   flags[0]: bits 0-1 piece mode, bits 2-4 + 9 the width, bit 5 every width in turn (data of up to
//             4 KiB only); flags[1..8]: seed of the piece sizes;
//   flags[9]: from 0xF0 up, the data is stretched to (flags[9] - 0xEF) * 8 KiB (so that the wide
//   tables fill and clear too): the input repeated, each byte XORed with pseudo-random bits of the
//   mask flags[10].
#include <cstdint>
#include <string>

#include "comp/compref.h"
#include "kelfuzz.h"
#include "kellzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const compref::Input in(data, size, 11);
    const uint64_t seed = in.Num(1, 8);
    const size_t stretch = in.Flag(9) >= 0xF0 ? (in.Flag(9) - 0xEF) * 8 : 0;
    const std::string plain = stretch != 0 && !in.Data().empty()
                                  ? compref::Stretch(in.Data(), stretch * 1024, in.Flag(10))
                                  : in.Data();
    const int chosen = CM_MIN_BITS + static_cast<int>((in.Flag(0) >> 2) & 7);
    const bool every = (in.Flag(0) & 32) != 0 && plain.size() <= 1024;

    for (int bits = CM_MIN_BITS; bits <= CM_MAX_BITS; ++bits) {
        if (!every && bits != chosen) continue;
        compref::Pieces cut(seed + static_cast<uint64_t>(bits), in.Flag(0));
        const compref::LzwRun c = compref::CompressLzw(plain, bits, cut);
        KELFUZZ_CHECK(c.rc == 0 && !c.capped, "compress at %d bits: %d", bits, c.rc);
        if (plain.empty()) {
            KELFUZZ_CHECK(c.out.empty(), "an empty input gave %zu bytes", c.out.size());
            continue;
        }
        KELFUZZ_CHECK(c.out.size() >= 5 && static_cast<unsigned char>(c.out[0]) == 0xF1 &&
                          static_cast<unsigned char>(c.out[1]) == 0xD9 &&
                          static_cast<unsigned char>(c.out[2]) == (0x80 | bits),
                      "header of the %d-bit stream", bits);
        if (bits == chosen) {
            // The stream does not depend on how the data was cut into pieces.
            compref::Pieces whole(0, 0);
            KELFUZZ_CHECK(compref::CompressLzw(plain, bits, whole).out == c.out,
                          "the stream depends on the pieces");
        }

        compref::Pieces cut2(seed ^ 0x5555, (in.Flag(0) + 1) & 3);
        const compref::LzwRun older = compref::ExpandLzw(c.out, bits, cut2);
        KELFUZZ_CHECK(older.rc == 0 && older.out == plain, "older reader at %d bits: %d, %zu of %zu bytes",
                      bits, older.rc, older.out.size(), plain.size());

        std::string flagged = c.out;
        flagged[2] = static_cast<char>(flagged[2] | 0x40);
        compref::Pieces whole(0, 0);
        const compref::LzwRun newer = compref::ExpandLzw(flagged, CM_MAX_BITS, whole);
        KELFUZZ_CHECK(newer.rc == 0 && newer.out == plain, "newer reader at %d bits: %d, %zu of %zu bytes",
                      bits, newer.rc, newer.out.size(), plain.size());

        const compref::RefRun ref = compref::RefExpand(c.out, bits);
        KELFUZZ_CHECK(ref.rc == 0 && ref.out == plain, "classic reading at %d bits: %d, %zu of %zu bytes",
                      bits, ref.rc, ref.out.size(), plain.size());

        if (bits > CM_MIN_BITS) {
            compref::Pieces p(0, 0);
            const compref::LzwRun narrow = compref::ExpandLzw(c.out, bits - 1, p);
            KELFUZZ_CHECK(narrow.rc == CM_RC_INVALID_BITS, "a %d-bit stream on a %d-bit handle: %d", bits,
                          bits - 1, narrow.rc);
        }
    }
    return 0;
}
