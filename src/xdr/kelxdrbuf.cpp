// Big-endian buffer helpers for the fixed binary layouts of other subsystems (plug-in stream
// headers, session state images, the large-object descriptor, local index records).
#include <bit>

#include "kelxdr.h"
#include "xdrbytes.h"

using kelxdr::LoadBE16;
using kelxdr::LoadBE32;
using kelxdr::LoadBE64;
using kelxdr::StoreBE16;
using kelxdr::StoreBE32;
using kelxdr::StoreBE64;

// The unsigned load is reinterpreted as two's complement, so the bytes FF FE come back as -2.
int16_t ZabXDR_GetShort(const void* p) {
    return static_cast<int16_t>(LoadBE16(p));
}
uint16_t ZabXDR_GetUnsignedShort(const void* p) {
    return LoadBE16(p);
}
int32_t ZabXDR_GetInt(const void* p) {
    return static_cast<int32_t>(LoadBE32(p));
}
// The long of these layouts is four bytes whatever the platform's own long is, so this reads the
// same bytes as ZabXDR_GetInt; eight-byte values go through ZabXDR_GetBigInt.
int32_t ZabXDR_GetLong(const void* p) {
    return static_cast<int32_t>(LoadBE32(p));
}
uint32_t ZabXDR_GetUnsignedInt(const void* p) {
    return LoadBE32(p);
}
uint32_t ZabXDR_GetUnsignedLong(const void* p) {
    return LoadBE32(p);
}
float ZabXDR_GetFloat(const void* p) {
    // bit_cast keeps the 32 bits as they are, so 3F 80 00 00 gives 1.0; a static_cast would
    // convert the integer and give 1065353216.0.
    return std::bit_cast<float>(LoadBE32(p));
}
int64_t ZabXDR_GetBigInt(const void* p) {
    return static_cast<int64_t>(LoadBE64(p));
}
double ZabXDR_GetDouble(const void* p) {
    return std::bit_cast<double>(LoadBE64(p));
}

void ZabXDR_PutShort(int16_t v, void* p) {
    // The cast keeps the bit pattern of a negative value: -2 is stored as FF FE, which
    // ZabXDR_GetShort turns back into -2.
    StoreBE16(static_cast<uint16_t>(v), p);
}
void ZabXDR_PutUnsignedShort(uint16_t v, void* p) {
    StoreBE16(v, p);
}
void ZabXDR_PutInt(int32_t v, void* p) {
    StoreBE32(static_cast<uint32_t>(v), p);
}
void ZabXDR_PutLong(int32_t v, void* p) {
    StoreBE32(static_cast<uint32_t>(v), p);
}
void ZabXDR_PutUnsignedInt(uint32_t v, void* p) {
    StoreBE32(v, p);
}
void ZabXDR_PutUnsignedLong(uint32_t v, void* p) {
    StoreBE32(v, p);
}
void ZabXDR_PutFloat(float v, void* p) {
    StoreBE32(std::bit_cast<uint32_t>(v), p);
}
void ZabXDR_PutBigInt(int64_t v, void* p) {
    StoreBE64(static_cast<uint64_t>(v), p);
}
void ZabXDR_PutDouble(double v, void* p) {
    StoreBE64(std::bit_cast<uint64_t>(v), p);
}
