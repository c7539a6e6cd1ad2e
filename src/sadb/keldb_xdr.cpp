// Documents in the local database's own records: the lookup id that names a document in the note
// tables, and the big-endian index-record forms of a document handle and of a field value.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kelbytes.h"
#include "keldbp.h"
#include "kelxdr.h"

// Builds the id as group, name, offset, length, compressed offset and compressed length, with the
// volume as a seventh part if there is one: 12|DOCA|0|100|0|0 or 12|DOCA|0|100|0|0|V1. docBuf is
// written only on success.
int ZabDBP_CreateLookupId(char* docBuf, size_t bufLen, ZabAgid agid, const char* docName, uint32_t docOff,
                          uint32_t docLen, uint32_t compOff, uint32_t compLen, const char* volumeId) {
    if (docBuf == nullptr || docName == nullptr) return ZABCS_FAILED;
    // A null and an empty volume mean the same, and neither leaves a trailing separator.
    bool withVolume = volumeId != nullptr && *volumeId != '\0';
    // The id is a section name whose parts are joined by '|': a part holding a separator or a
    // bracket would name another document's section or none at all.
    if (!ZabDBP_SectionPartOk(docName) || (withVolume && !ZabDBP_SectionPartOk(volumeId)))
        return ZABCS_FAILED;
    char text[ZABDBP_LOOKUP_ID_MAX + 2];
    int n = withVolume
                ? std::snprintf(text, sizeof text, "%ld|%s|%ld|%ld|%ld|%ld|%s", static_cast<long>(agid),
                                docName, static_cast<long>(docOff), static_cast<long>(docLen),
                                static_cast<long>(compOff), static_cast<long>(compLen), volumeId)
                : std::snprintf(text, sizeof text, "%ld|%s|%ld|%ld|%ld|%ld", static_cast<long>(agid), docName,
                                static_cast<long>(docOff), static_cast<long>(docLen),
                                static_cast<long>(compOff), static_cast<long>(compLen));
    // snprintf returns the full length even when it had to cut the text, so an id that is too long
    // is refused here and never used in shortened form. bufLen must also cover the NUL.
    if (n < 0 || static_cast<size_t>(n) > ZABDBP_LOOKUP_ID_MAX || static_cast<size_t>(n) + 1 > bufLen)
        return ZABCS_FAILED;
    std::memcpy(docBuf, text, static_cast<size_t>(n) + 1);
    return ZABCS_OKAY;
}

// Converts between a handle and a fixed record of 37 bytes: the name at 0, four 32-bit numbers at
// 11, 15, 19 and 23, single bytes at 27 and 28, the rid at 29 and the two node ids at 33 and 35.
// The buffer's size is not passed, so the caller must supply all 37. Encoding and decoding have to
// keep the same offsets. The result is 1 for success and 0 for refusal.
int ZabSADB_XDRDocHandle(ZabDocHandle* handle, char* buffer, int xOp) {
    using namespace kelbytes;
    // Nothing is allocated here, so a free request succeeds before the pointers are looked at.
    if (xOp == ZABXDR_OP_FREE) return 1;
    if (xOp != ZABXDR_OP_ENCODE && xOp != ZABXDR_OP_DECODE) return 0;
    if (handle == nullptr || buffer == nullptr) return 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
    if (xOp == ZABXDR_OP_ENCODE) {
        // All 11 bytes go into the record as they are, including those behind a NUL.
        std::memcpy(p, handle->name, 11);
        StoreBE32(handle->off, p + 11);
        StoreBE32(handle->len, p + 15);
        StoreBE32(handle->comp_off, p + 19);
        StoreBE32(handle->comp_len, p + 23);
        p[27] = handle->annot;
        p[28] = handle->comp_type;
        // The cast to the unsigned type of the same width keeps the bits, so a negative id
        // survives the round trip: -1 is stored as FF FF FF FF.
        StoreBE32(static_cast<uint32_t>(handle->rid), p + 29);
        StoreBE16(static_cast<uint16_t>(handle->pri_nid), p + 33);
        StoreBE16(static_cast<uint16_t>(handle->sec_nid), p + 35);
        return 1;
    }
    std::memcpy(handle->name, p, 11);
    handle->off = LoadBE32(p + 11);
    handle->len = LoadBE32(p + 15);
    handle->comp_off = LoadBE32(p + 19);
    handle->comp_len = LoadBE32(p + 23);
    handle->annot = p[27];
    handle->comp_type = p[28];
    handle->rid = static_cast<ZabRid>(LoadBE32(p + 29));
    handle->pri_nid = static_cast<ZabNid>(LoadBE16(p + 33));
    handle->sec_nid = static_cast<ZabNid>(LoadBE16(p + 35));
    // The record does not carry this pointer, so it is cleared to keep a reused handle from
    // holding an old one.
    handle->extra_info = nullptr;
    return 1;
}

// Uses the member of field that type selects; size matters for strings alone. The caller must pass
// the type the record was encoded with, because the buffer holds no mark of it.
int ZabSADB_XDRField(ZabField* field, char* buffer, int xOp, ZabFieldType type, int size) {
    if (xOp == ZABXDR_OP_FREE) return 1;
    if (xOp != ZABXDR_OP_ENCODE && xOp != ZABXDR_OP_DECODE) return 0;
    if (field == nullptr || buffer == nullptr) return 0;
    bool enc = xOp == ZABXDR_OP_ENCODE;
    switch (type) {
        case ZAB_FIELD_TYPE_BIGINT:
            if (enc)
                ZabXDR_PutBigInt(field->b, buffer);
            else
                field->b = ZabXDR_GetBigInt(buffer);
            return 1;
        case ZAB_FIELD_TYPE_DECIMAL:
            if (enc)
                ZabXDR_PutDouble(field->d, buffer);
            else
                field->d = ZabXDR_GetDouble(buffer);
            return 1;
        case ZAB_FIELD_TYPE_INTEGER:
            if (enc)
                ZabXDR_PutInt(field->i, buffer);
            else
                field->i = ZabXDR_GetInt(buffer);
            return 1;
        case ZAB_FIELD_TYPE_SMALLINT:
            if (enc)
                ZabXDR_PutShort(field->n, buffer);
            else
                field->n = ZabXDR_GetShort(buffer);
            return 1;
        case ZAB_FIELD_TYPE_STRING: {
            if (size < 0) return 0;
            size_t width = static_cast<size_t>(size);
            if (enc) {
                // The text is cut at width or padded with blanks to it, and a null string becomes
                // all blanks. With size 5, "ab" is stored as "ab", three blanks and a NUL, so the
                // buffer needs size + 1 bytes.
                size_t len = field->str != nullptr ? strnlen(field->str, width) : 0;
                if (len > 0) std::memcpy(buffer, field->str, len);
                std::memset(buffer + len, ' ', width - len);
                buffer[width] = '\0';
            } else {
                if (field->str == nullptr) return 0;
                // Copies exactly width bytes, padding included, into memory the caller supplied.
                // Ending the string is left to the caller.
                std::memcpy(field->str, buffer, width);
            }
            return 1;
        }
        default:
            // Other types count as success with neither side changed.
            return 1;
    }
}
