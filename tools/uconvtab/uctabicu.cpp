// ICU side of the table generator: finds the converter of a code page and reads its mapping one
// character at a time (from every UCS-2 unit, to UCS-2 from every byte sequence the converter
// accepts), so the table reproduces exactly what ICU converts.
#include "uctabicu.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace uctab {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

constexpr uint8_t kSO = 0x0E, kSI = 0x0F;

// One conversion from a fresh state, stopping at the first problem. The result: 0 converted,
// 1 truncated (the bytes start a longer character), -1 refused.
int ToUcs(UConverter* c, const std::string& bytes, std::u16string* out) {
    ucnv_resetToUnicode(c);
    UChar buf[8];
    UChar* target = buf;
    const char* source = bytes.data();
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(c, &target, buf + 8, &source, bytes.data() + bytes.size(), nullptr, true, &e);
    if (e == U_TRUNCATED_CHAR_FOUND) return 1;
    if (U_FAILURE(e) || source != bytes.data() + bytes.size()) return -1;
    out->assign(buf, target);
    return 0;
}

bool FromUcs(UConverter* c, UChar u, std::string* out) {
    ucnv_resetFromUnicode(c);
    char buf[32];
    char* target = buf;
    const UChar* source = &u;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &target, buf + sizeof buf, &source, &u + 1, nullptr, true, &e);
    if (U_FAILURE(e) || source != &u + 1 || target == buf) return false;
    out->assign(buf, target);
    return true;
}

// A mapping the table can hold: exactly one UCS-2 unit that is not half a surrogate pair.
bool OneUnit(const std::u16string& s, uint16_t* u) {
    if (s.size() != 1 || (s[0] >= 0xD800 && s[0] <= 0xDFFF) || s[0] == 0xFFFF) return false;
    *u = s[0];
    return true;
}

// Walks every byte sequence that starts with `prefix`, recording the characters it reaches and,
// per first byte, the character length: one more than the longest prefix ICU still reads as the
// start of a character.
bool Explore(UConverter* c, const std::string& prefix, size_t max_len, UcMap* map, std::string* err) {
    for (int b = 0; b < 256; ++b) {
        std::string seq = prefix + static_cast<char>(b);
        std::u16string s;
        int r = ToUcs(c, seq, &s);
        uint16_t u;
        if (r == 0 && OneUnit(s, &u)) {
            map->to_ucs[seq] = u;
        } else if (r == 1) {
            if (seq.size() >= max_len) {
                *err = "character longer than the converter's maximum";
                return false;
            }
            uint16_t& len = map->code_len[static_cast<uint8_t>(seq[0])];
            if (len == 0xFFFF || len < seq.size() + 1) len = static_cast<uint16_t>(seq.size() + 1);
            if (!Explore(c, seq, max_len, map, err)) return false;
        }
    }
    return true;
}

}  // namespace

bool IcuConverterName(uint32_t cp, std::string* name) {
    char want[32];
    snprintf(want, sizeof want, "cp%u", cp);
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open(want, &e));
    if (c && U_SUCCESS(e) && e != U_AMBIGUOUS_ALIAS_WARNING) {
        *name = ucnv_getName(c.get(), &e);
        return U_SUCCESS(e);
    }
    snprintf(want, sizeof want, "-%u", cp);
    const size_t lw = strlen(want);
    const int32_t n = ucnv_countAvailable();
    for (int32_t i = 0; i < n; ++i) {
        const char* conv = ucnv_getAvailableName(i);
        e = U_ZERO_ERROR;
        const uint16_t na = ucnv_countAliases(conv, &e);
        for (uint16_t k = 0; k < na; ++k) {
            e = U_ZERO_ERROR;
            const char* alias = ucnv_getAlias(conv, k, &e);
            const size_t la = alias ? strlen(alias) : 0;
            if (la <= lw || strcasecmp(alias + la - lw, want) != 0) continue;
            bool letters = true;
            for (size_t j = 0; j < la - lw; ++j)
                letters &= isalpha(static_cast<unsigned char>(alias[j])) != 0;
            if (letters) {
                *name = conv;
                return true;
            }
        }
    }
    return false;
}

bool IcuExtract(const std::string& icu_name, UcMap* map, std::string* err) {
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open(icu_name.c_str(), &e));
    if (!c || U_FAILURE(e)) {
        *err = "ICU cannot open " + icu_name;
        return false;
    }
    ucnv_setFallback(c.get(), false);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    const UConverterType type = ucnv_getType(c.get());
    const int max = ucnv_getMaxCharSize(c.get());
    const bool stateful = type == UCNV_EBCDIC_STATEFUL;
    map->cls = stateful ? 4 : max == 1 ? 1 : max == 2 ? 2 : 3;

    char sub[32];
    int8_t sub_len = sizeof sub;
    e = U_ZERO_ERROR;
    ucnv_getSubstChars(c.get(), sub, &sub_len, &e);
    map->subchar = U_SUCCESS(e) ? std::string(sub, static_cast<size_t>(sub_len)) : std::string();
    if (map->subchar.find('\0') != std::string::npos) map->subchar.clear();

    // From UCS-2: every unit but the surrogate halves, from the initial state.
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string out;
        if (!FromUcs(c.get(), static_cast<UChar>(u), &out)) continue;
        if (stateful) {
            if (out.size() == 4 && out[0] == kSO && out[3] == kSI) {
                out = out.substr(1, 2);
            } else if (out.size() != 1) {
                *err = "unexpected shift sequence";
                return false;
            }
        }
        map->from_ucs[u] = out;
    }

    // To UCS-2.
    if (stateful) {
        for (int b = 0; b < 256; ++b) {
            if (b == kSO || b == kSI) continue;
            std::string seq(1, static_cast<char>(b));
            std::u16string s;
            uint16_t u;
            if (ToUcs(c.get(), seq, &s) == 0 && OneUnit(s, &u)) map->to_ucs[seq] = u;
            for (int t = 0; t < 256; ++t) {
                std::string db{static_cast<char>(kSO), static_cast<char>(b), static_cast<char>(t)};
                if (ToUcs(c.get(), db, &s) == 0 && OneUnit(s, &u)) map->to_ucs[db.substr(1)] = u;
            }
        }
        return true;
    }
    map->code_len.fill(0xFFFF);
    if (!Explore(c.get(), std::string(), static_cast<size_t>(max), map, err)) return false;
    // Byte 0 starting a double-byte character (pages without single bytes) leaves no room for the
    // single-byte row of the double-byte layout; the multi-byte layout holds such pages.
    if (map->cls == 2 && map->code_len[0] == 2) map->cls = 3;
    // A first byte that ICU does not read as the start of a longer character starts a one-byte
    // character (perhaps without a mapping); every character of a first byte has its length.
    for (int b = 0; b < 256; ++b) {
        std::u16string s;
        if (map->code_len[b] == 0xFFFF &&
            (map->cls == 2 || ToUcs(c.get(), std::string(1, static_cast<char>(b)), &s) == 0))
            map->code_len[b] = 1;
    }
    for (const auto& [seq, u] : map->to_ucs) {
        if (map->code_len[static_cast<uint8_t>(seq[0])] != seq.size()) {
            *err = "first byte starts characters of different lengths";
            return false;
        }
    }
    return true;
}

}  // namespace uctab
