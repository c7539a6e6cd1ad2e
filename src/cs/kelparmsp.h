// Parameter text internals shared by the kelparms files: the delimiters, the text primitives (find
// a section or key, add, replace and delete lines), value maps and the helpers every getter and
// setter is built from. Readers work on a view of the caller's text; writers edit a working copy
// that goes back into the caller's buffer only when it fits (ParmsP::Edit).
#ifndef KELPARMSP_H
#define KELPARMSP_H

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "kelparms.h"

namespace ParmsP {

constexpr size_t npos = std::string_view::npos;

// ---- Delimiters and fixed section names (set by ParmsInit) ----
char OpenDelim();
std::string_view FixedSection();         // "@_FIXED_@"
std::string_view PrintOptionsSection();  // "@_PRINT_OPTIONS_@"
std::string_view LocalPrintSection();    // "_LOCAL_PRINT_OVERLAY_"
std::string_view LoadPageIdSection();    // "@_PageIdentifier_@"

// ---- Primitives ----
struct Section {
    size_t header = npos;  // the open character of the header line
    size_t body = npos;    // the first byte after the header's LF
};
Section FindSection(std::string_view text, std::string_view name);
size_t SectionEnd(std::string_view text, size_t body);
// Start of the key's line and of its value (after '='); npos when absent.
struct Entry {
    size_t line = npos;
    size_t value = npos;
};
Entry FindEntry(std::string_view text, size_t body, std::string_view key);
// The value at pos up to its LF, or up to the end of a text whose last line has none.
std::string_view LineAt(std::string_view text, size_t pos);

size_t AddSection(std::string& s, std::string_view name);
void AddEntry(std::string& s, size_t body, std::string_view key, std::string_view value);
void AddOrReplaceEntry(std::string& s, std::string_view section, std::string_view key,
                       std::string_view value);
void DeleteSection(std::string& s, std::string_view name);
void DeleteEntry(std::string& s, std::string_view section, std::string_view key);
void DeleteLine(std::string& s, size_t line);

// ',' <-> 0x01 inside view names.
enum class ViewName { IntToExt = 0, ExtToInt = 1 };
std::string ConvertViewName(std::string_view name, ViewName dir);

// ---- Reading helpers ----
std::optional<std::string_view> Value(const char* text, std::string_view section, std::string_view key);
long ToLong(std::string_view v);
double ToDouble(std::string_view v);
// A new heap text holding v cut to limit bytes, in a zero-filled block of size bytes (at least
// the text plus its NUL); null when no memory.
char* NewText(std::string_view v, size_t limit, size_t size = 0);
// Value as a new text cut to limit (none when absent).
char* GetText(const char* text, std::string_view section, std::string_view key, size_t limit);
long GetLong(const char* text, std::string_view section, std::string_view key, long absent);

// ---- Value maps: rows {text, code} ending in the row "\xFF" with the code for unmatched text ----
struct MapRow {
    const char* text;
    int code;
};
int MapRead(std::string_view v, const MapRow* rows);
const char* MapText(int code, const MapRow* rows, const char* fallback);
int GetMap(const char* text, std::string_view section, std::string_view key, const MapRow* rows, int absent);

// ---- Writing helpers ----
bool Clean(std::string_view v);  // no CR or LF
bool Clean(const char* v);       // also not null
// A fixed array of the caller's record as text: false when it lacks its NUL or holds CR or LF.
bool FixedText(const char* a, size_t size, std::string_view* out);
std::string Num(long v);

// Runs f on a working copy of the caller's text; the result replaces the text only when f
// succeeds and the whole of it fits into cap bytes.
template <class F>
ParmsRC Edit(char* buf, size_t cap, F&& f) {
    if (buf == nullptr || cap == 0) return PARMS_RC_NO_ROOM;
    const size_t len = strnlen(buf, cap);
    if (len == cap) return PARMS_RC_NO_ROOM;
    try {
        std::string s(buf, len);
        const ParmsRC rc = f(s);
        if (rc != PARMS_RC_OKAY) return rc;
        if (s.size() + 1 > cap) return PARMS_RC_NO_ROOM;
        std::memcpy(buf, s.data(), s.size());
        buf[s.size()] = '\0';
        return PARMS_RC_OKAY;
    } catch (const std::bad_alloc&) {
        return PARMS_RC_MEMORY;
    }
}

// Sets one key to value (checked for CR and LF).
ParmsRC SetValue(char* buf, size_t cap, std::string_view section, std::string_view key,
                 std::string_view value);
ParmsRC SetText(char* buf, size_t cap, std::string_view section, std::string_view key, const char* value,
                size_t limit = npos);
ParmsRC SetLong(char* buf, size_t cap, std::string_view section, std::string_view key, long v);

}  // namespace ParmsP

#endif
