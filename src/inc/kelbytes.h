/* Loads and stores of fixed-width integers in an explicit byte order, at any alignment: the one
 * set of byte helpers that every fixed layout (the wire, conversion tables, stored descriptors) is
 * read and written with. Header only, so every subsystem can use it. */
#ifndef KELBYTES_H
#define KELBYTES_H

#ifdef __cplusplus

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelbytes {

namespace detail {
inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T Load(const void* p, std::endian order) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if (order != std::endian::native) v = Swap(v);
    return v;
}
template <typename T>
inline void Store(T v, void* p, std::endian order) {
    if (order != std::endian::native) v = Swap(v);
    std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

inline uint16_t LoadBE16(const void* p) { return detail::Load<uint16_t>(p, std::endian::big); }
inline uint32_t LoadBE32(const void* p) { return detail::Load<uint32_t>(p, std::endian::big); }
inline uint64_t LoadBE64(const void* p) { return detail::Load<uint64_t>(p, std::endian::big); }
inline uint16_t LoadLE16(const void* p) { return detail::Load<uint16_t>(p, std::endian::little); }
inline uint32_t LoadLE32(const void* p) { return detail::Load<uint32_t>(p, std::endian::little); }
inline uint64_t LoadLE64(const void* p) { return detail::Load<uint64_t>(p, std::endian::little); }

inline void StoreBE16(uint16_t v, void* p) { detail::Store(v, p, std::endian::big); }
inline void StoreBE32(uint32_t v, void* p) { detail::Store(v, p, std::endian::big); }
inline void StoreBE64(uint64_t v, void* p) { detail::Store(v, p, std::endian::big); }
inline void StoreLE16(uint16_t v, void* p) { detail::Store(v, p, std::endian::little); }
inline void StoreLE32(uint32_t v, void* p) { detail::Store(v, p, std::endian::little); }
inline void StoreLE64(uint64_t v, void* p) { detail::Store(v, p, std::endian::little); }

}  // namespace kelbytes

#endif /* __cplusplus */

#endif
