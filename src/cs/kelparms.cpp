// Parameter text: the delimiters for the client's code page and the text primitives on which every
// getter and setter is built.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kelparmsp.h"

namespace {

// Only the brackets and the '@' of three fixed names follow the code page; everything else of
// the format stays in ASCII bytes.
char g_open = '[';
char g_close = ']';

constexpr char kFixedAscii[] = "@_FIXED_@";
constexpr char kPrintAscii[] = "@_PRINT_OPTIONS_@";
constexpr char kPageIdAscii[] = "@_PageIdentifier_@";
char g_fixed[sizeof kFixedAscii] = "@_FIXED_@";
char g_print[sizeof kPrintAscii] = "@_PRINT_OPTIONS_@";
char g_page_id[sizeof kPageIdAscii] = "@_PageIdentifier_@";

template <size_t N>
void SetAt(char (&name)[N], const char (&ascii)[N], char at) {
    for (size_t i = 0; i < N; ++i) name[i] = ascii[i] == '@' ? at : ascii[i];
}

// 500's '[', ']' and '@' in code page cp; false when no converter serves it.
bool EbcdicDelims(ZabIconvStartupHandle h, ZabIconvCP cp, char out[3]) {
    ZabIconvHandle* cv = nullptr;
    if (ZabICONV_Init(h, 500, cp, &cv) != ZABICONV_OKAY || cv == nullptr) return false;
    const char in[3] = {'\x4A', '\x5A', '\x7C'};
    size_t n = 3;
    const bool ok = ZabICONV_Convert(cv, in, 3, out, &n) == ZABICONV_OKAY && n == 3;
    return ZabICONV_Term(cv) == ZABICONV_OKAY && ok;
}

}  // namespace

void ParmsInit(ZabIconvStartupHandle iconv_startup_hndl, unsigned long cp) {
    char d[3] = {'[', ']', '@'};
    if (cp <= UINT32_MAX && ZabICONV_IsEBCDIC(static_cast<ZabIconvCP>(cp))) {
        char e[3];
        if (EbcdicDelims(iconv_startup_hndl, static_cast<ZabIconvCP>(cp), e)) std::memcpy(d, e, 3);
    }
    g_open = d[0];
    g_close = d[1];
    SetAt(g_fixed, kFixedAscii, d[2]);
    SetAt(g_print, kPrintAscii, d[2]);
    SetAt(g_page_id, kPageIdAscii, d[2]);
}

namespace ParmsP {

char OpenDelim() {
    return g_open;
}
std::string_view FixedSection() {
    return g_fixed;
}
std::string_view PrintOptionsSection() {
    return g_print;
}
std::string_view LocalPrintSection() {
    return "_LOCAL_PRINT_OVERLAY_";
}
std::string_view LoadPageIdSection() {
    return g_page_id;
}

// A header counts only at the text's start or after an LF, and ends with the close character
// followed by LF; names compare exactly.
Section FindSection(std::string_view t, std::string_view name) {
    const char mark[2] = {g_close, '\n'};
    const std::string_view close(mark, 2);
    size_t pos = 0;
    for (;;) {
        const size_t o = t.find(g_open, pos);
        if (o == npos) return {};
        if (o != 0 && t[o - 1] != '\n') {
            pos = o + 1;
            continue;
        }
        const size_t c = t.find(close, o + 1);
        if (c == npos) return {};
        // A line that opens like a header but does not close is no header.
        const size_t lf = t.find('\n', o + 1);
        if (lf < c) {
            pos = lf + 1;
            continue;
        }
        if (t.substr(o + 1, c - o - 1) == name) return {o, c + 2};
        pos = c + 2;
    }
}

// The section ends at the next line that begins with the open character, or at the text's end.
size_t SectionEnd(std::string_view t, size_t body) {
    size_t p = body;
    while (p < t.size()) {
        if (t[p] == g_open) return p;
        const size_t lf = t.find('\n', p);
        if (lf == npos) break;
        p = lf + 1;
    }
    return t.size();
}

// The key runs from the line's start to the next '=', which may lie on a later line when a line
// holds none; such a key matches nothing.
Entry FindEntry(std::string_view t, size_t body, std::string_view key) {
    if (body == npos) return {};
    const size_t end = SectionEnd(t, body);
    size_t line = body;
    for (;;) {
        const size_t eq = t.find('=', line);
        if (eq == npos || eq >= end) return {};
        if (t.substr(line, eq - line) == key) return {line, eq + 1};
        const size_t lf = t.find('\n', eq);
        if (lf == npos) return {};
        line = lf + 1;
    }
}

std::string_view LineAt(std::string_view t, size_t pos) {
    if (pos >= t.size()) return {};
    const size_t lf = t.find('\n', pos);
    return t.substr(pos, lf == npos ? npos : lf - pos);
}

size_t AddSection(std::string& s, std::string_view name) {
    // A header written onto an unterminated last line would not be seen as a header.
    if (!s.empty() && s.back() != '\n') s += '\n';
    s += g_open;
    s += name;
    s += g_close;
    s += '\n';
    return s.size();
}

void AddEntry(std::string& s, size_t body, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + value.size() + 2);
    line += key;
    line += '=';
    line += value;
    line += '\n';
    s.insert(body, line);
}

void AddOrReplaceEntry(std::string& s, std::string_view section, std::string_view key,
                       std::string_view value) {
    // An unterminated last line may be the header itself: end it first, so that it is found.
    if (!s.empty() && s.back() != '\n') s += '\n';
    const Section sec = FindSection(s, section);
    if (sec.body == npos) {
        AddEntry(s, AddSection(s, section), key, value);
        return;
    }
    const Entry e = FindEntry(s, sec.body, key);
    if (e.value == npos) {
        AddEntry(s, sec.body, key, value);
        return;
    }
    const size_t lf = s.find('\n', e.value);
    const size_t stop = lf == npos ? s.size() : lf + 1;
    std::string repl(value);
    repl += '\n';
    s.replace(e.value, stop - e.value, repl);
}

void DeleteLine(std::string& s, size_t line) {
    if (line >= s.size()) return;
    const size_t lf = s.find('\n', line);
    s.erase(line, lf == npos ? npos : lf + 1 - line);
}

void DeleteSection(std::string& s, std::string_view name) {
    const Section sec = FindSection(s, name);
    if (sec.body == npos) return;
    s.erase(sec.header, SectionEnd(s, sec.body) - sec.header);
}

void DeleteEntry(std::string& s, std::string_view section, std::string_view key) {
    const Entry e = FindEntry(s, FindSection(s, section).body, key);
    if (e.line != npos) DeleteLine(s, e.line);
}

std::string ConvertViewName(std::string_view name, ViewName dir) {
    const char from = dir == ViewName::ExtToInt ? ',' : '\x01';
    const char to = dir == ViewName::ExtToInt ? '\x01' : ',';
    if (dir != ViewName::ExtToInt && dir != ViewName::IntToExt) return {};
    std::string out(name);
    for (char& c : out)
        if (c == from) c = to;
    return out;
}

std::optional<std::string_view> Value(const char* text, std::string_view section, std::string_view key) {
    if (text == nullptr) return std::nullopt;
    const std::string_view t(text);
    const Entry e = FindEntry(t, FindSection(t, section).body, key);
    if (e.value == npos) return std::nullopt;
    return LineAt(t, e.value);
}

// The value is copied first, so that the conversion cannot run on into the next line.
long ToLong(std::string_view v) {
    const std::string s(v);
    return std::strtol(s.c_str(), nullptr, 10);
}

double ToDouble(std::string_view v) {
    const std::string s(v);
    return std::strtod(s.c_str(), nullptr);
}

char* NewText(std::string_view v, size_t limit, size_t size) {
    const size_t n = v.size() < limit ? v.size() : limit;
    if (size < n + 1) size = n + 1;
    char* p = static_cast<char*>(std::calloc(size, 1));
    if (p != nullptr && n > 0) std::memcpy(p, v.data(), n);
    return p;
}

char* GetText(const char* text, std::string_view section, std::string_view key, size_t limit) {
    const auto v = Value(text, section, key);
    return v ? NewText(*v, limit) : nullptr;
}

long GetLong(const char* text, std::string_view section, std::string_view key, long absent) {
    const auto v = Value(text, section, key);
    return v ? ToLong(*v) : absent;
}

// A row matches when the value begins with its text.
int MapRead(std::string_view v, const MapRow* rows) {
    for (; static_cast<unsigned char>(rows->text[0]) != 0xFF; ++rows)
        if (v.starts_with(rows->text)) return rows->code;
    return rows->code;
}

const char* MapText(int code, const MapRow* rows, const char* fallback) {
    for (; static_cast<unsigned char>(rows->text[0]) != 0xFF; ++rows)
        if (rows->code == code) return rows->text;
    return fallback;
}

int GetMap(const char* text, std::string_view section, std::string_view key, const MapRow* rows, int absent) {
    const auto v = Value(text, section, key);
    return v ? MapRead(*v, rows) : absent;
}

bool Clean(std::string_view v) {
    return v.find_first_of("\r\n") == npos;
}

bool Clean(const char* v) {
    return v != nullptr && Clean(std::string_view(v));
}

bool FixedText(const char* a, size_t size, std::string_view* out) {
    const size_t n = strnlen(a, size);
    if (n == size) return false;
    *out = std::string_view(a, n);
    return Clean(*out);
}

std::string Num(long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%ld", v);
    return b;
}

ParmsRC SetValue(char* buf, size_t cap, std::string_view section, std::string_view key,
                 std::string_view value) {
    if (!Clean(value) || !Clean(section)) return PARMS_RC_BAD_TEXT;
    return Edit(buf, cap, [&](std::string& s) {
        AddOrReplaceEntry(s, section, key, value);
        return PARMS_RC_OKAY;
    });
}

ParmsRC SetText(char* buf, size_t cap, std::string_view section, std::string_view key, const char* value,
                size_t limit) {
    if (value == nullptr) return PARMS_RC_BAD_TEXT;
    std::string_view v(value);
    return SetValue(buf, cap, section, key, v.substr(0, limit));
}

ParmsRC SetLong(char* buf, size_t cap, std::string_view section, std::string_view key, long v) {
    return SetValue(buf, cap, section, key, Num(v));
}

}  // namespace ParmsP
