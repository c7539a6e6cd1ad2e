// Layout of the binary conversion tables in <locale>/uconvtab/<code set>, and the little-endian byte
// helpers every reader and writer of that layout uses. Shared by the converter framework, the table
// generator (tools/uconvtab) and the tests; nothing here allocates.
#ifndef YBUCFMT_H
#define YBUCFMT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelbytes.h"

namespace ybuc {

// ---- Little-endian byte helpers (any alignment), from the shared byte helpers ----

inline uint16_t GetLE16(const uint8_t* p) { return kelbytes::LoadLE16(p); }
inline uint32_t GetLE32(const uint8_t* p) { return kelbytes::LoadLE32(p); }
inline void PutLE16(uint8_t* p, uint16_t v) { kelbytes::StoreLE16(v, p); }
inline void PutLE32(uint8_t* p, uint32_t v) { kelbytes::StoreLE32(v, p); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
// UCS-2 units in either byte order (big: the high byte first).
inline uint16_t GetU16(const uint8_t* p, bool big) {
    return big ? Swap16(GetLE16(p)) : GetLE16(p);
}
inline void PutU16(uint8_t* p, uint16_t v, bool big) {
    PutLE16(p, big ? Swap16(v) : v);
}

// ---- Common header (628 bytes) ----

constexpr size_t kOffSize = 0;       // 32-bit length of the whole file
constexpr size_t kOffBom = 4;        // 16-bit 0xFFFE
constexpr size_t kOffVersion = 6;    // 1
constexpr size_t kOffRelease = 7;    // 0
constexpr size_t kOffCopyright = 8;  // 70 bytes of text
constexpr size_t kOffClass = 78;     // 16-bit table class
constexpr size_t kOffSubUni = 80;    // 16-bit, not used
constexpr size_t kOffSubchar = 82;   // 32 bytes, NUL-terminated substitution bytes
constexpr size_t kOffCsName = 114;   // 257 bytes, not used
constexpr size_t kOffLocale = 371;   // 257 bytes, not used
constexpr size_t kHeaderSize = 628;

constexpr size_t kCopyrightLen = 70;
constexpr size_t kSubcharField = 32;
constexpr size_t kNameField = 257;

constexpr uint16_t kBom = 0xFFFE;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kRelease = 0;

// Table classes.
constexpr uint16_t kClassSbcs = 1;      // single-byte
constexpr uint16_t kClassDbcs = 2;      // single- and double-byte, length from the first byte
constexpr uint16_t kClassMbcs = 3;      // up to 32 bytes with stems and the node walk
constexpr uint16_t kClassStateful = 4;  // EBCDIC with shift-out 0x0E / shift-in 0x0F

// ---- Behind the header (offsets from the start of the file) ----

constexpr size_t kOffU2M = 628;         // 256 16-bit row offsets (times 4) per UCS-2 high byte
constexpr size_t kOffM2UTable = 1140;   // class 1: 256 16-bit UCS-2 values
constexpr size_t kOffM2U = 1140;        // classes 2-4: 256 16-bit row/node offsets or values
constexpr size_t kOffUndefUni = 1652;   // class 1: 16-bit
constexpr size_t kOffUndefChar = 1654;  // class 1: byte
constexpr size_t kOffCodeLen = 1652;    // classes 2, 3: 256 16-bit lengths
constexpr size_t kOffStems = 2164;      // class 3: stems of 32 bytes
constexpr size_t kStemSize = 32;        // 30 bytes of stem, 16-bit length
constexpr size_t kStemBytes = 30;

constexpr size_t kMinSizeSbcs = 1656;
constexpr size_t kMinSizeDbcs = 2164;  // classes 2 and 3
constexpr size_t kMinSizeStateful = 1652;

constexpr uint16_t kNone = 0xFFFF;        // no mapping, in every 16-bit slot
constexpr size_t kRowUnit = 4;            // a row offset counts 4-byte units
constexpr size_t kMaxRowOffset = 0xFFFF;  // so rows start below 256 KiB
constexpr size_t kMaxCodeLen = kStemBytes + 2;

// Row sizes.
constexpr size_t kSbcsRowSize = 256;      // class 1, UCS-2 to byte
constexpr size_t kDbcsRowSize = 512;      // classes 2 and 4 (both directions), class 1/2 code rows
constexpr size_t kMbcsU2MRowSize = 1024;  // class 3, UCS-2 to code: stem index and code
constexpr size_t kNodeHeader = 4;         // class 3 node: n_slots, l_value

constexpr uint8_t kSO = 0x0E;  // shift-out: enter double-byte mode
constexpr uint8_t kSI = 0x0F;  // shift-in: back to single-byte mode

}  // namespace ybuc

#endif  // YBUCFMT_H
