/* Order-preserving key forms of the indexed-file engine: values become bytes whose unsigned
 * byte-wise order is the values' natural order, so the key store's plain comparison sorts them. */
#include "kelisam.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelbytes.h"

namespace {

/* Signed integer: big-endian with the sign bit flipped, so negatives sort before positives. */
int IntegerForm(const void* value, size_t length, unsigned char* key) {
    switch (length) {
        case 1: {
            int8_t v;
            std::memcpy(&v, value, 1);
            key[0] = static_cast<unsigned char>(static_cast<uint8_t>(v) ^ 0x80u);
            return ZABISAM_OKAY;
        }
        case 2: {
            int16_t v;
            std::memcpy(&v, value, 2);
            kelbytes::StoreBE16(static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u), key);
            return ZABISAM_OKAY;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, value, 4);
            kelbytes::StoreBE32(static_cast<uint32_t>(v) ^ 0x80000000u, key);
            return ZABISAM_OKAY;
        }
        case 8: {
            int64_t v;
            std::memcpy(&v, value, 8);
            kelbytes::StoreBE64(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63), key);
            return ZABISAM_OKAY;
        }
        default:
            return ZABISAM_ERR_ARGUMENT;
    }
}

/* IEEE double: positives get the sign bit set, negatives are inverted whole. Both zeros key as
 * 0.0 (they compare equal) and every NaN keys as one value above +inf. */
int DoubleForm(const void* value, size_t length, unsigned char* key) {
    if (length != sizeof(double)) return ZABISAM_ERR_ARGUMENT;
    double d;
    std::memcpy(&d, value, sizeof d);
    if (d == 0.0) d = 0.0;
    uint64_t bits = std::isnan(d) ? uint64_t{0x7FF8000000000000} : std::bit_cast<uint64_t>(d);
    bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
    kelbytes::StoreBE64(bits, key);
    return ZABISAM_OKAY;
}

}  // namespace

extern "C" int ZabISAM_KeyForm(int mode, const void* value, size_t length, unsigned char* key) {
    if (!value || !key || length == 0) return ZABISAM_ERR_ARGUMENT;
    switch (mode) {
        case ZABISAM_KEY_BYTES:
            std::memmove(key, value, length);
            return ZABISAM_OKAY;
        case ZABISAM_KEY_INTEGER:
            return IntegerForm(value, length, key);
        case ZABISAM_KEY_DOUBLE:
            return DoubleForm(value, length, key);
        default:
            return ZABISAM_ERR_ARGUMENT;
    }
}
