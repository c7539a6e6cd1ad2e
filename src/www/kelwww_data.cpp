// Data helpers of the fetches and conversions: conversion between compression types, and the
// callbacks that collect a fetched document or resource group in the session's buffers.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "kelcomp.h"
#include "kelcsv.h"
#include "kelwww_plugin.h"

namespace {

// Size of the work buffer that takes one round of compressed output. Longer results arrive in
// several rounds and are joined by KelWWW_AppendData.
constexpr size_t kStep = 65535;

}  // namespace

// Appends a block to a growing heap buffer. The capacity is not stored but asked from the
// allocator, so *ppBuf must be null or come from malloc or realloc. On failure the old buffer and
// its size stay valid and remain the caller's to free.
bool KelWWW_AppendData(char** ppBuf, uint32_t* pSize, const char* pData, long DataLen) {
    if (DataLen < 0) return false;
    if (DataLen == 0) return true;
    // The sum is made in 64 bits so that passing the 32-bit limit is noticed instead of wrapping
    // to a small size.
    const uint64_t need = static_cast<uint64_t>(*pSize) + static_cast<uint64_t>(DataLen);
    if (need > UINT32_MAX) return false;
    size_t cap = *ppBuf != nullptr ? malloc_usable_size(*ppBuf) : 0;
    if (*ppBuf == nullptr || cap < need) {
        // Grow by half again at least, so that many small blocks are not copied one by one.
        uint64_t want = *ppBuf == nullptr ? need : cap + cap / 2;
        // With 1000 bytes of capacity, a need of 1200 allocates 1500, while a need of 4000
        // allocates exactly 4000.
        if (want < need) want = need;
        // The cap cannot fall below need, which was checked against the same limit above.
        if (want > UINT32_MAX) want = UINT32_MAX;
        char* grown = static_cast<char*>(realloc(*ppBuf, static_cast<size_t>(want)));
        if (grown == nullptr) return false;
        *ppBuf = grown;
    }
    memcpy(*ppBuf + *pSize, pData, static_cast<size_t>(DataLen));
    *pSize = static_cast<uint32_t>(need);
    return true;
}

int CS_CompressData(const char* pData, uint32_t DataSize, char in_comp_type, char out_comp_type,
                    char** ppOutput, uint32_t* pOutputSize) {
    *pOutputSize = 0;
    *ppOutput = nullptr;
    ZabCompressHandle handle = nullptr;
    if (ZabCOMP_CompressInit(static_cast<ZabCompressType>(in_comp_type),
                             static_cast<ZabCompressType>(out_comp_type), 0, 0, nullptr,
                             &handle) != ZAB_COMP_RC_OKAY)
        return 0;
    unsigned char* work = static_cast<unsigned char*>(malloc(kStep));
    bool ok = false;
    char* out = nullptr;
    uint32_t outLen = 0;
    if (work != nullptr) {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(pData);
        size_t inLen = DataSize;
        if (inLen == 0) in = nullptr;
        for (;;) {
            size_t produced = 0;
            const ZabCompRC rc = ZabCOMP_CompressData(handle, in, inLen, work, kStep, &produced);
            // The whole input is offered at the start, so a request for more is answered with null
            // and length 0.
            if (rc == ZAB_COMP_RC_NEED_INPUT) {
                in = nullptr;
                inLen = 0;
                continue;
            }
            if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
                if (!KelWWW_AppendData(&out, &outLen, reinterpret_cast<const char*>(work),
                                       static_cast<long>(produced)))
                    break;
                continue;
            }
            // Only a finished stream counts; an error leaves no partial output behind.
            ok = rc == ZAB_COMP_RC_FINISHED;
            break;
        }
        free(work);
    }
    ZabCOMP_CompressTerm(handle);
    // Covers a failed work buffer, a failed append and a compressor error alike: the collected
    // part is dropped and both out parameters keep their null and 0.
    if (!ok) {
        free(out);
        return 0;
    }
    if (out == nullptr) out = static_cast<char*>(malloc(1));  // an empty result is still a buffer
    if (out == nullptr) return 0;
    *ppOutput = out;
    *pOutputSize = outLen;
    return 1;
}

namespace {

// The session must have been stored in the folder's pUserData before a fetch starts; without it
// both callbacks return FALSE.
SESSION* SessionOf(CsvFolder* pFolder) {
    return pFolder != nullptr ? static_cast<SESSION*>(pFolder->pUserData) : nullptr;
}

}  // namespace

CsvBool DataCallback(CsvFolder* pFolder, char* pData, long DataLen) {
    SESSION* s = SessionOf(pFolder);
    if (s == nullptr) return FALSE;
    // Successive blocks add to what the session already holds, so their order of arrival is the
    // order in the document.
    return KelWWW_AppendData(&s->pDocData, &s->DocDataSize, pData, DataLen) ? TRUE : FALSE;
}

CsvBool ResourceDataCallback(CsvFolder* pFolder, char* pData, long DataLen) {
    SESSION* s = SessionOf(pFolder);
    if (s == nullptr) return FALSE;
    return KelWWW_AppendData(&s->pResData, &s->ResourceDataSize, pData, DataLen) ? TRUE : FALSE;
}
