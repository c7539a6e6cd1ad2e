// Big-endian loads and stores at any alignment: the one place that knows the byte order of the
// wire and of the fixed binary layouts. The public ZabXDR_Get*/ZabXDR_Put* helpers and the stream
// primitives are built on these.
#ifndef KEL_XDR_XDRBYTES_H
#define KEL_XDR_XDRBYTES_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelxdr {

inline uint16_t LoadBE16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    return v;
}

inline uint32_t LoadBE32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t LoadBE64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void StoreBE16(uint16_t v, void* p) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    std::memcpy(p, &v, sizeof v);
}

inline void StoreBE32(uint32_t v, void* p) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void StoreBE64(uint64_t v, void* p) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace kelxdr

#endif  // KEL_XDR_XDRBYTES_H
