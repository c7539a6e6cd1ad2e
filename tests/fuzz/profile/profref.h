// A plain second reading of the profile rules, written for the fuzz targets to compare against:
// line by line over std::string, no splices, no in-place moves. It is slow and simple on purpose.
#ifndef KELFUZZ_PROFREF_H
#define KELFUZZ_PROFREF_H

#include <ctype.h>
#include <strings.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelprof.h"

namespace profref {

constexpr size_t kView = ZABPROF_LINE_SIZE - 1;  // bytes of a line the rules look at

struct Line {
    size_t begin;
    size_t end;  // past the LF, or the end of the text
    std::string_view view;
};

inline std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back({pos, end, text.substr(pos, std::min(end - pos, kView))});
        pos = end;
    }
    return lines;
}

inline bool IsHeader(std::string_view v) {
    return v[0] == '[';
}
inline bool IsBlankOrComment(std::string_view v) {
    return v[0] == '\n' || v[0] == '\r' || v[0] == ';';
}
inline bool IsEntry(std::string_view v) {
    return !IsHeader(v) && !IsBlankOrComment(v) && v.find('=') != std::string_view::npos;
}

inline bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A value as readers hand it out: trimmed, one pair of enclosing quotes removed.
inline std::string Clean(std::string_view v) {
    v = Trim(v);
    if (!v.empty() && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) {
        v.remove_prefix(1);
        if (!v.empty()) v.remove_suffix(1);
    }
    return std::string(v);
}

// Index of the first header naming section, if any.
inline std::optional<size_t> FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view v = lines[i].view;
        if (!IsHeader(v)) continue;
        size_t close = v.find(']', 1);
        if (close != std::string_view::npos && Same(v.substr(1, close - 1), section)) return i;
    }
    return std::nullopt;
}

// What the readers leave in a buffer large enough for any value (before the cut to buf_len - 1).
inline std::string Read(std::string_view text, const char* section, const char* entry, const char* def) {
    std::string preset = entry != nullptr ? (def != nullptr ? def : "") : (def != nullptr ? "0" : "");
    if (section == nullptr) return preset;
    auto lines = Lines(text);
    auto s = FindSection(lines, section);
    if (!s) return preset;
    if (entry == nullptr) return "1";
    for (size_t i = *s + 1; i < lines.size(); ++i) {
        std::string_view v = lines[i].view;
        if (IsHeader(v)) break;
        if (!IsEntry(v)) continue;
        size_t eq = v.find('=');
        if (Same(v.substr(0, eq), entry)) return Clean(v.substr(eq + 1));
    }
    return preset;
}

// A set whose lines the readers could not find again: the writers refuse it.
inline bool Unreadable(std::string_view section, std::string_view entry, std::string_view value) {
    auto has = [](std::string_view s, const char* bytes) {
        for (char c : s) {
            for (const char* b = bytes; *b != '\0'; ++b) {
                if (c == *b) return true;
            }
        }
        return false;
    };
    if (has(section, "\r\n]") || has(entry, "\r\n=") || has(value, "\r\n")) return true;
    if (!entry.empty() && (entry[0] == '[' || entry[0] == ';')) return true;
    const std::string header = "[" + std::string(section) + "]\n";
    const std::string line = std::string(entry) + "=" + std::string(value) + "\n";
    return header.size() > kView || line.size() > kView;
}

// The edit of the buffer writer: rc 0 or 1 and the text after it (unchanged on 1). A new line is
// never joined to a last line that lacks its LF.
inline int Write(std::string& text, const char* section, const char* entry, const char* value) {
    if (section == nullptr) return 1;
    if (entry != nullptr && value != nullptr && Unreadable(section, entry, value)) return 1;
    const std::string lead = !text.empty() && text.back() != '\n' ? "\n" : "";
    auto lines = Lines(text);
    auto s = FindSection(lines, section);
    if (!s) {
        if (entry == nullptr || value == nullptr) return 0;
        text += lead + "[" + section + "]\n" + entry + "=" + value + "\n\n";
        return 0;
    }
    if (entry == nullptr) {
        size_t stop = text.size();
        for (size_t i = *s + 1; i < lines.size(); ++i) {
            if (IsHeader(lines[i].view)) {
                stop = lines[i].begin;
                break;
            }
        }
        text.erase(lines[*s].begin, stop - lines[*s].begin);
        return 0;
    }
    size_t insert_at = lines[*s].end;
    for (size_t i = *s + 1; i < lines.size(); ++i) {
        std::string_view v = lines[i].view;
        if (IsHeader(v)) break;
        if (IsBlankOrComment(v)) continue;
        insert_at = lines[i].end;
        if (!IsEntry(v)) continue;
        if (!Same(Trim(v.substr(0, v.find('='))), entry)) continue;
        const size_t b = lines[i].begin, e = lines[i].end;
        text.erase(b, e - b);
        if (value != nullptr) text.insert(b, std::string(entry) + "=" + value + "\n");
        return 0;
    }
    if (value == nullptr) return 1;
    std::string add = std::string(entry) + "=" + value + "\n";
    if (insert_at == text.size()) add = lead + add;
    text.insert(insert_at, add);
    return 0;
}

}  // namespace profref

#endif
