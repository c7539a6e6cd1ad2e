// The request-string parser: splits a request string or cookie value into name and value pairs.
// The text is split in UCS-2, so that no byte of a multi-byte character is taken for '=' or '&';
// each piece is then unescaped in UTF-8 and converted to the gateway's code page.
#include <stdlib.h>
#include <string.h>

#include "kelwww.h"

namespace {

constexpr int kUtf8 = 1208;
constexpr int kUcs2 = 1200;

// A heap copy of n bytes with a NUL behind them (free()); null when memory runs out.
char* CopyText(const char* p, size_t n) {
    char* s = static_cast<char*>(malloc(n + 1));
    if (s == nullptr) return nullptr;
    if (n != 0) memcpy(s, p, n);
    s[n] = '\0';
    return s;
}

// text (UTF-8) converted to code page cp as a new NUL-terminated heap text, or null.
char* ToCodePage(int cp, const char* text) {
    char* out = nullptr;
    size_t out_size = 0;
    if (Util_Convert(kUtf8, cp, text, strlen(text), &out, &out_size) != 0) return nullptr;
    char* s = CopyText(out, out_size);
    free(out);
    return s;
}

// n bytes converted by h as a new NUL-terminated heap text, or null.
char* Convert(ZabIconvHandle* h, const char* p, size_t n) {
    char* out = nullptr;
    size_t out_size = 0;
    if (h == nullptr || ZabICONV_ConvertAndAlloc(h, p, n, &out, &out_size) != ZABICONV_OKAY) {
        free(out);
        return nullptr;
    }
    char* s = CopyText(out, out_size);
    free(out);
    return s;
}

// The two converters of one parse, opened once for all its pieces.
struct PieceConverters {
    ZabIconvHandle* to_utf8 = nullptr;   // UCS-2 to UTF-8
    ZabIconvHandle* to_local = nullptr;  // UTF-8 to the configured page; null when it cannot be had
    explicit PieceConverters(const CONFIG* cfg) {
        if (pWWWIconvStartupHandle == nullptr) return;
        ZabICONV_Init(pWWWIconvStartupHandle, kUcs2, kUtf8, &to_utf8);
        if (cfg != nullptr && cfg->iCodepage > 0)
            ZabICONV_Init(pWWWIconvStartupHandle, kUtf8, static_cast<ZabIconvCP>(cfg->iCodepage), &to_local);
    }
    ~PieceConverters() {
        ZabICONV_Term(to_utf8);
        ZabICONV_Term(to_local);
    }
    PieceConverters(const PieceConverters&) = delete;
    PieceConverters& operator=(const PieceConverters&) = delete;

    // One name or value of the UCS-2 text as an unescaped text in the configured code page; the
    // unescaped UTF-8 text when that conversion fails; null when the piece cannot be read at all.
    char* Piece(const ZabUniCode* units, uint32_t n) const {
        char* utf8 = Convert(to_utf8, reinterpret_cast<const char*>(units), n * sizeof(ZabUniCode));
        if (utf8 == nullptr) return nullptr;
        remove_escape(utf8);
        char* local = Convert(to_local, utf8, strlen(utf8));
        if (local == nullptr) return utf8;
        free(utf8);
        return local;
    }
};

}  // namespace

Parse::Parse(CONFIG* pConfig, const char* list) : m_pConfig(pConfig) {
    set(list);
}

Parse::~Parse() {
    clear();
}

void Parse::clear() {
    free(the_str);
    the_str = nullptr;
    char_length = 0;
    byte_length = 0;
    for (int32_t i = 0; i < pairs_len; ++i) {
        free(pairs[i].name);
        free(pairs[i].value);
        pairs[i] = PAIR{};
    }
    pairs_len = 0;
}

void Parse::set(const char* list) {
    clear();
    too_many = false;
    if (list == nullptr) return;
    char* out = nullptr;
    size_t out_size = 0;
    // The terminator is converted too, so that the text ends with a UCS-2 NUL.
    if (Util_Convert(kUtf8, kUcs2, list, strlen(list) + 1, &out, &out_size) != 0) return;
    const size_t units = out_size / 2;
    const size_t chars = units != 0 ? units - 1 : 0;
    if (chars > INT32_MAX / 2) {
        free(out);
        return;
    }
    the_str = static_cast<ZabUniCode*>(malloc((chars + 1) * sizeof(ZabUniCode)));
    if (the_str == nullptr) {
        free(out);
        return;
    }
    memcpy(the_str, out, chars * sizeof(ZabUniCode));
    the_str[chars] = 0;
    free(out);
    char_length = static_cast<uint32_t>(ZabOS_UCScharlen(the_str));
    byte_length = static_cast<int32_t>(char_length * 2);
    parse();
}

char* Parse::parse() {
    if (the_str == nullptr) return nullptr;
    const PieceConverters conv(m_pConfig);
    uint32_t start = 0;
    uint32_t i = 0;
    while (i < char_length) {
        if (the_str[i] != '=') {
            ++i;
            continue;
        }
        const uint32_t vstart = i + 1;
        uint32_t vend = vstart;
        while (vend < char_length && the_str[vend] != '&') ++vend;
        char* name = conv.Piece(the_str + start, i - start);
        char* value = name != nullptr ? conv.Piece(the_str + vstart, vend - vstart) : nullptr;
        if (name != nullptr && value != nullptr) {
            if (!addToList(name, value)) {
                // More pairs than a list holds: refuse the whole text rather than act on a part.
                for (int32_t k = 0; k < pairs_len; ++k) {
                    free(pairs[k].name);
                    free(pairs[k].value);
                    pairs[k] = PAIR{};
                }
                pairs_len = 0;
                too_many = true;
                return nullptr;
            }
        } else {
            free(name);
            free(value);
        }
        start = vend + 1;
        i = start + 1;
    }
    return nullptr;
}

void Parse::addItem(const char* n, char* v) {
    if (n == nullptr || v == nullptr || m_pConfig == nullptr) return;
    remove_escape(v);
    char* name = ToCodePage(m_pConfig->iCodepage, n);
    char* value = name != nullptr ? ToCodePage(m_pConfig->iCodepage, v) : nullptr;
    if (name == nullptr || value == nullptr) {
        free(name);
        free(value);
        return;
    }
    addToList(name, value);
}

bool Parse::addToList(char* name, char* value) {
    if (pairs_len >= kMaxPairs) {
        free(name);
        free(value);
        return false;
    }
    pairs[pairs_len].name = name;
    pairs[pairs_len].value = value;
    ++pairs_len;
    return true;
}

char* Parse::getItem(const char* name, bool copy) {
    if (name == nullptr) return nullptr;
    const size_t len = strlen(name);
    for (int32_t i = 0; i < pairs_len; ++i) {
        const char* n = pairs[i].name;
        if (strlen(n) != len || memcmp(n, name, len) != 0) continue;
        if (!copy) return pairs[i].value;
        return CopyText(pairs[i].value, strlen(pairs[i].value));
    }
    return nullptr;
}

char* Parse::getItemN(const char* name1, const char* name2) {
    if (name1 == nullptr) return nullptr;
    char* v = getItem(name1, true);
    if (v == nullptr && name2 != nullptr) v = getItem(name2, true);
    return v;
}

char* Parse::getItemNNoCopy(const char* name1, const char* name2) {
    if (name1 == nullptr) return nullptr;
    char* v = getItem(name1, false);
    if (v == nullptr && name2 != nullptr) v = getItem(name2, false);
    return v;
}

bool Parse::itemExists(const char* name) {
    return getItem(name, false) != nullptr;
}

const char* Parse::nameAt(int32_t pos) const {
    return pos >= 0 && pos < pairs_len ? pairs[pos].name : nullptr;
}

const char* Parse::valueAt(int32_t pos) const {
    return pos >= 0 && pos < pairs_len ? pairs[pos].value : nullptr;
}

void Parse::remove_escape(char* str) {
    ::remove_escape(str);
}

int Parse::hex(char c) {
    return ::hex(c);
}
