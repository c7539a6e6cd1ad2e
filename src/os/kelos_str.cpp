// Strings and characters: comparisons, case conversion through the locale, substring searches
// and the character classes.
#include "kelos.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

namespace {

enum class Case { Upper, Lower };

// The range the C library's tables cover: signed and unsigned char values.
bool InCharRange(int c) {
    return c >= -128 && c <= 255;
}

void MapBytes(char* s, size_t len, Case to) {
    for (size_t i = 0; i < len; ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        s[i] = static_cast<char>(to == Case::Upper ? std::toupper(c) : std::tolower(c));
    }
}

// Maps s character by character through the locale's wide case mapping. Fails (leaving s as it
// was) when s is not valid in the locale's code set or when a character's mapping has a different
// byte length: the string must keep its length and every character its position.
bool MapWide(char* s, size_t len, Case to) {
    std::string out;
    try {
        out.resize(len);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::mbstate_t in_state{};
    std::mbstate_t out_state{};
    char mb[MB_LEN_MAX];
    size_t pos = 0;
    while (pos < len) {
        wchar_t wc = 0;
        const size_t n = std::mbrtowc(&wc, s + pos, len - pos, &in_state);
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
        const auto mapped = static_cast<wchar_t>(to == Case::Upper ? std::towupper(static_cast<wint_t>(wc))
                                                                   : std::towlower(static_cast<wint_t>(wc)));
        const size_t m = std::wcrtomb(mb, mapped, &out_state);
        if (m != n) return false;
        std::memcpy(out.data() + pos, mb, m);
        pos += n;
    }
    std::memcpy(s, out.data(), len);
    return true;
}

char* MapCase(char* s, Case to) {
    if (s == nullptr) return s;
    const size_t len = std::strlen(s);
    if (!MapWide(s, len, to)) MapBytes(s, len, to);
    return s;
}

// The search behind the n- and case-blind variants: str2 within the first count bytes of str1.
char* ZabOSP_strstr(const char* str1, const char* str2, size_t count, Case* fold) {
    if (str1 == nullptr || str2 == nullptr) return nullptr;
    const size_t len1 = strnlen(str1, count);
    if (fold == nullptr) {
        const size_t len2 = std::strlen(str2);
        return static_cast<char*>(memmem(str1, len1, str2, len2));
    }
    std::unique_ptr<char[]> hay(new (std::nothrow) char[len1 + 1]);
    char* needle = strdup(str2);
    std::unique_ptr<char, decltype(&std::free)> needle_owner(needle, &std::free);
    if (!hay || needle == nullptr) return nullptr;
    std::memcpy(hay.get(), str1, len1);
    hay[len1] = '\0';
    MapCase(hay.get(), *fold);
    MapCase(needle, *fold);
    // Case mapping keeps every character at its byte position, so an offset in the copy is the
    // same offset in str1.
    const char* hit = std::strstr(hay.get(), needle);
    return hit == nullptr ? nullptr : const_cast<char*>(str1) + (hit - hay.get());
}

}  // namespace

int ZabOS_strcmp(const char* s1, const char* s2) {
    return std::strcmp(s1, s2);
}
int ZabOS_strncmp(const char* s1, const char* s2, size_t count) {
    return std::strncmp(s1, s2, count);
}
int ZabOS_stricmp(const char* s1, const char* s2) {
    return strcasecmp(s1, s2);
}
int ZabOS_strnicmp(const char* s1, const char* s2, size_t count) {
    return strncasecmp(s1, s2, count);
}

int ZabOS_memicmp(const void* ptr1, const void* ptr2, size_t count) {
    std::unique_ptr<char[]> a(new (std::nothrow) char[count + 1]);
    std::unique_ptr<char[]> b(new (std::nothrow) char[count + 1]);
    if (!a || !b) return 0;
    std::memcpy(a.get(), ptr1, count);
    std::memcpy(b.get(), ptr2, count);
    a[count] = '\0';
    b[count] = '\0';
    return strcasecmp(a.get(), b.get());
}

char* ZabOS_strupr(char* s) {
    return MapCase(s, Case::Upper);
}
char* ZabOS_strlwr(char* s) {
    return MapCase(s, Case::Lower);
}

char* ZabOS_strstr(const char* str1, const char* str2) {
    return const_cast<char*>(std::strstr(str1, str2));
}

char* ZabOS_stristr(const char* str1, const char* str2) {
    Case fold = Case::Lower;
    return str1 == nullptr ? nullptr : ZabOSP_strstr(str1, str2, std::strlen(str1), &fold);
}

char* ZabOS_strnstr(const char* str1, const char* str2, size_t count) {
    return ZabOSP_strstr(str1, str2, count, nullptr);
}

char* ZabOS_strnistr(const char* str1, const char* str2, size_t count) {
    Case fold = Case::Lower;
    return ZabOSP_strstr(str1, str2, count, &fold);
}

char* ZabOS_strtok(char* s, const char* delim, char** last) {
    return strtok_r(s, delim, last);
}

int ZabOS_toupper(int c) {
    return InCharRange(c) ? std::toupper(c) : c;
}
int ZabOS_tolower(int c) {
    return InCharRange(c) ? std::tolower(c) : c;
}
int ZabOS_isalpha(int c) {
    return InCharRange(c) ? std::isalpha(c) : 0;
}
int ZabOS_isdigit(int c) {
    return InCharRange(c) ? std::isdigit(c) : 0;
}
int ZabOS_islower(int c) {
    return InCharRange(c) ? std::islower(c) : 0;
}
int ZabOS_isspace(int c) {
    return InCharRange(c) ? std::isspace(c) : 0;
}
int ZabOS_isupper(int c) {
    return InCharRange(c) ? std::isupper(c) : 0;
}

int ZabOS_IsDBCSLeadByte(int) {
    return 0;
}
void ZabOS_DBCSInit(void) {}

char* ZabOS_NextChar(const char* str) {
    return const_cast<char*>(str) + 1;
}

char* ZabOS_PrevChar(const char* str, const char* cstr) {
    return const_cast<char*>(cstr <= str ? str : cstr - 1);
}

int64_t ZabOS_atol64(const char* str) {
    return std::strtoll(str, nullptr, 10);
}

int64_t ZabOS_strtol64(const char* str, char** endptr, int base) {
    return std::strtoll(str, endptr, base);
}
