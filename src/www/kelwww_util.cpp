// Text helpers of the gateway: URL escaping and unescaping, character replacement, the code-page
// conversion wrapper and the UCS-2 length and comparison helpers.
#include <stdlib.h>
#include <string.h>

#include "kelwww.h"

// Util_Convert returns ZABICONV_FAILED for as long as this is null.
ZabIconvStartupHandle pWWWIconvStartupHandle = nullptr;

// Works in place and byte by byte, without the lead-byte test of charrepwithstr.
void charrep(char* str, char c1, char c2) {
    if (str == nullptr) return;
    for (char* p = str; *p != '\0'; ++p)
        if (*p == c1) *p = c2;
}

// The result is a malloc block that the caller frees. It is null for a null text, a NUL ch or when
// memory runs out.
char* charrepwithstr(const char* src, char ch, const char* rep) {
    if (src == nullptr || rep == nullptr || ch == '\0') return nullptr;
    const size_t rep_len = strlen(rep);
    // Count first so that the result is sized exactly, whatever the length of rep.
    size_t out_len = 0;
    for (const char* p = src; *p != '\0';) {
        // A trail byte may have the same value as ch, so a pair is passed over whole. A lead byte
        // right before the NUL counts as a single byte, else the loop would step past the
        // terminator.
        if (ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            out_len += 2;
            p += 2;
        } else {
            out_len += *p == ch ? rep_len : 1;
            ++p;
        }
    }
    char* out = static_cast<char*>(malloc(out_len + 1));
    if (out == nullptr) return nullptr;
    char* o = out;
    // This pass must split the text exactly as the counting pass did, or out would be overrun.
    for (const char* p = src; *p != '\0';) {
        if (ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            *o++ = *p++;
            *o++ = *p++;
        } else if (*p == ch) {
            memcpy(o, rep, rep_len);
            o += rep_len;
            ++p;
        } else {
            *o++ = *p++;
        }
    }
    *o = '\0';
    return out;
}

// A character that is no hex digit counts as 0, so "%4G" decodes like "%40".
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 0;
}

// Decodes in place, which works because the output never gets longer than the input read so far.
void remove_escape(char* str) {
    if (str == nullptr) return;
    char* o = str;
    for (const char* p = str; *p != '\0';) {
        // A '%' with fewer than two characters after it is kept as it stands: "%4" stays "%4".
        if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
            *o++ = static_cast<char>(((hex(p[1]) << 4) | hex(p[2])) & 0xFF);
            p += 3;
        } else if (*p == '+') {
            *o++ = ' ';
            ++p;
        } else {
            *o++ = *p++;
        }
    }
    *o = '\0';
}

// NEW needs room for three times the length of URL plus the NUL; nothing here checks it. A null
// URL gives the empty text.
char* URLize(CONFIG* /*pConfig*/, SESSION* pSession, const char* URL, char* NEW, int full) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (NEW == nullptr) return NEW;
    char* o = NEW;
    // '@' is safe for IE and for Netscape 3, which send it unchanged.
    bool keep_at = false;
    if (pSession != nullptr)
        keep_at = (pSession->browser.iType & 1) != 0 ||
                  ((pSession->browser.iType & 2) != 0 && pSession->browser.iVersion == 3);
    for (const char* p = URL != nullptr ? URL : ""; *p != '\0'; ++p) {
        // Unsigned, because a negative char would index kHex below its start.
        const unsigned char c = static_cast<unsigned char>(*p);
        bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
        // With full set only letters, digits and '.' stay: "a_b" becomes "a%5Fb", but is unchanged
        // when full is 0.
        if (!keep && full == 0) keep = c == '_' || c == '-' || c == '*' || (c == '@' && keep_at);
        if (keep) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = '%';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 0x0F];
        }
    }
    *o = '\0';
    return NEW;
}

// The outputs are cleared first, so a failure leaves them null and 0. On success the caller owns
// *ppOut.
int Util_Convert(int inCP, int outCP, const char* pIn, size_t InSize, char** ppOut, size_t* pOutSize) {
    if (ppOut != nullptr) *ppOut = nullptr;
    if (pOutSize != nullptr) *pOutSize = 0;
    if (pWWWIconvStartupHandle == nullptr) return ZABICONV_FAILED;
    if (ppOut == nullptr || pOutSize == nullptr || (pIn == nullptr && InSize != 0)) return ZABICONV_FAILED;
    if (inCP <= 0 || outCP <= 0) return ZABICONV_UNSUPPORTED_CP;
    ZabIconvHandle* h = nullptr;
    ZabIconvRC rc = ZabICONV_Init(pWWWIconvStartupHandle, static_cast<ZabIconvCP>(inCP),
                                  static_cast<ZabIconvCP>(outCP), &h);
    if (rc != ZABICONV_OKAY) return rc;
    char* out = nullptr;
    size_t out_size = 0;
    rc = ZabICONV_ConvertAndAlloc(h, pIn != nullptr ? pIn : "", InSize, &out, &out_size);
    // Released before rc is looked at, so that success and failure both give the handle back.
    ZabICONV_Term(h);
    if (rc != ZABICONV_OKAY) {
        free(out);
        return rc;
    }
    *ppOut = out;
    *pOutSize = out_size;
    return ZABICONV_OKAY;
}

// Yields bytes, not characters: a double-byte pair adds 2.
size_t Util_DBCSstrlen(const char* p) {
    if (p == nullptr) return 0;
    size_t n = 0;
    while (p[n] != '\0') {
        if (ZabOS_IsDBCSLeadByte(static_cast<unsigned char>(p[n])) && p[n + 1] != '\0')
            n += 2;
        else
            n += 1;
    }
    return n;
}

size_t ZabOS_UCScharlen(const ZabUniCode* str) {
    if (str == nullptr) return 0;
    size_t n = 0;
    while (str[n] != 0) ++n;
    return n;
}

// Bytes without the terminator: three units give 6.
size_t ZabOS_UCSstrlen(const ZabUniCode* str) {
    return ZabOS_UCScharlen(str) * 2;
}

// Returns 0 only when all len units are equal and none is zero. Another result tells no order: it
// is len minus the index where the comparison stopped, so 3 for len 5 and index 2.
int ZabOS_UCScharncmp(const ZabUniCode* str1, const ZabUniCode* str2, size_t len) {
    if (str1 == nullptr || str2 == nullptr) return 1;
    for (size_t i = 0; i < len; ++i)
        if (str1[i] != str2[i] || str1[i] == 0) return static_cast<int>(len - i);
    return 0;
}
