// The big-endian buffer helpers against glibc's byte-order functions, at every alignment.
#include <endian.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelxdr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives one table through the signed and unsigned getters, so sign extension is checked along
// with byte order. FF FE is 0xFFFE, which is 65534 unsigned, and 65534 - 65536 = -2 signed.
TEST(XdrBuf, ReadsTheBytesBigEndian) {
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t expect;  // the value read by the helper, widened
        // The getters return different types, so captureless lambdas, which convert to this plain
        // function pointer, widen each result to int64_t. The widening keeps the sign of whatever
        // type the getter returned, so a wrongly signed result misses the expected value.
        int64_t (*read)(const void*);
    } cases[] = {
        {"short FF FE is -2", {0xFF, 0xFE}, -2, [](const void* p) -> int64_t { return ZabXDR_GetShort(p); }},
        {"unsigned short FF FE is 65534",
         {0xFF, 0xFE},
         65534,
         [](const void* p) -> int64_t { return ZabXDR_GetUnsignedShort(p); }},
        {"int", {0x80, 0, 0, 1}, INT32_MIN + 1, [](const void* p) -> int64_t { return ZabXDR_GetInt(p); }},
        {"long is 32 bits",
         {0xFF, 0xFF, 0xFF, 0xFE},
         -2,
         [](const void* p) -> int64_t { return ZabXDR_GetLong(p); }},
        {"unsigned int",
         {0xFF, 0xFF, 0xFF, 0xFE},
         0xFFFFFFFEll,
         [](const void* p) -> int64_t { return ZabXDR_GetUnsignedInt(p); }},
        {"unsigned long",
         {0x12, 0x34, 0x56, 0x78},
         0x12345678,
         [](const void* p) -> int64_t { return ZabXDR_GetUnsignedLong(p); }},
        {"big int high word first",
         {0, 0, 0, 1, 0, 0, 0, 2},
         0x100000002ll,
         [](const void* p) -> int64_t { return ZabXDR_GetBigInt(p); }},
        {"big int -1", Bytes(8, 0xFF), -1, [](const void* p) -> int64_t { return ZabXDR_GetBigInt(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t off = 0; off < 8; ++off) {
            // Sized to end exactly at the value's last byte, with off zero bytes in front, so a
            // read starting too early picks up zeros and one running on leaves the vector.
            std::vector<uint8_t> buf(off + c.bytes.size());
            std::memcpy(buf.data() + off, c.bytes.data(), c.bytes.size());
            EXPECT_EQ(c.read(buf.data() + off), c.expect) << "offset " << off;
        }
    }
}

// Writes then reads back every width at odd offsets, the bytes checked against glibc's htobe*.
TEST(XdrBuf, WritesMatchGlibcByteOrder) {
    // The narrower widths use only the low bits: 0xDEADBEEFCAFEF00D is tested as F00D, CAFEF00D
    // and then whole, while 0x8000000000000000 is plain zero until the 64-bit step.
    const uint64_t samples[] = {
        0, 1, 0x8000000000000000ull, 0x0102030405060708ull, 0xFFFFFFFFFFFFFFFFull, 0xDEADBEEFCAFEF00Dull};
    for (uint64_t v : samples) {
        for (size_t off = 0; off < 4; ++off) {
            SCOPED_TRACE(off);
            // At the largest offset, 3, an 8-byte value ends at byte 11, so zeroed bytes remain
            // behind it. Comparing all 16 bytes also catches a stray write beside the value.
            uint8_t buf[16] = {};
            uint8_t want[16] = {};

            ZabXDR_PutShort(static_cast<int16_t>(v), buf + off);
            const uint16_t s = htobe16(static_cast<uint16_t>(v));
            // Copied with memcpy because want + off may not be aligned for a direct store.
            std::memcpy(want + off, &s, 2);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            EXPECT_EQ(ZabXDR_GetShort(buf + off), static_cast<int16_t>(v));
            ZabXDR_PutUnsignedShort(static_cast<uint16_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);

            const uint32_t w = htobe32(static_cast<uint32_t>(v));
            std::memcpy(want + off, &w, 4);
            // No clearing is needed first: these four bytes cover the two left by the short in
            // both buffers.
            ZabXDR_PutInt(static_cast<int32_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            // Clears the previous putter's identical bytes, which would otherwise let a putter
            // that writes nothing pass for nonzero values.
            std::memset(buf, 0, sizeof buf);
            ZabXDR_PutLong(static_cast<int32_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            std::memset(buf, 0, sizeof buf);
            ZabXDR_PutUnsignedInt(static_cast<uint32_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            std::memset(buf, 0, sizeof buf);
            ZabXDR_PutUnsignedLong(static_cast<uint32_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            EXPECT_EQ(ZabXDR_GetUnsignedLong(buf + off), static_cast<uint32_t>(v));
            std::memset(buf, 0, sizeof buf);
            ZabXDR_PutFloat(std::bit_cast<float>(static_cast<uint32_t>(v)), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            // Compared as bits because all ones is a NaN, which never equals itself.
            EXPECT_EQ(std::bit_cast<uint32_t>(ZabXDR_GetFloat(buf + off)), static_cast<uint32_t>(v));

            std::memset(buf, 0, sizeof buf);
            std::memset(want, 0, sizeof want);
            const uint64_t q = htobe64(v);
            std::memcpy(want + off, &q, 8);
            ZabXDR_PutBigInt(static_cast<int64_t>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            EXPECT_EQ(ZabXDR_GetBigInt(buf + off), static_cast<int64_t>(v));
            std::memset(buf, 0, sizeof buf);
            ZabXDR_PutDouble(std::bit_cast<double>(v), buf + off);
            EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
            EXPECT_EQ(std::bit_cast<uint64_t>(ZabXDR_GetDouble(buf + off)), v);
            std::memset(buf, 0, sizeof buf);
            std::memset(want, 0, sizeof want);
        }
    }
}

// Pins literal encodings: 1.0f has sign 0 and biased exponent 127, giving 3F 80 00 00; -2.0 has
// sign 1 and biased exponent 1024, giving C0 00 and six zero bytes.
TEST(XdrBuf, FloatingValuesKeepTheirIeeeForm) {
    uint8_t b[8];
    ZabXDR_PutFloat(1.0f, b);
    // Only four bytes are compared, as the rest of b is still uninitialized.
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x3F, 0x80, 0, 0}));
    ZabXDR_PutDouble(-2.0, b);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ZabXDR_GetDouble(b), -2.0);
}

}  // namespace
