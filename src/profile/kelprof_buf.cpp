// Profile texts: the line scanner, the key lookup and the edits shared by the buffer and the file
// forms, and the two buffer operations.
#include "kelprof.h"
#include "kelprofp.h"

#include "kelos.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace {

// Longest part of a line that the readers look at (the LF included when it falls inside).
constexpr size_t kLineView = ZABPROF_LINE_SIZE - 1;

enum class LineKind { kHeader, kBlank, kComment, kEntry, kOther };

struct Line {
    size_t begin = 0;       // offset of the first byte
    size_t end = 0;         // offset just past the LF (or the end of the text)
    std::string_view view;  // the first kLineView bytes of the line
    LineKind kind = LineKind::kOther;
};

LineKind Classify(std::string_view view) {
    switch (view.front()) {
        case '[':
            return LineKind::kHeader;
        case '\n':
        case '\r':
            return LineKind::kBlank;
        case ';':
            return LineKind::kComment;
        default:
            return view.find('=') != std::string_view::npos ? LineKind::kEntry : LineKind::kOther;
    }
}

// Walks a text line by line. A line longer than kLineView is seen cut, but its bytes up to the LF
// still belong to it, so edits keep it whole and its tail never starts a line of its own.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<Line> Next() {
        if (pos_ >= text_.size()) return std::nullopt;
        Line line;
        line.begin = pos_;
        size_t lf = text_.find('\n', pos_);
        line.end = lf == std::string_view::npos ? text_.size() : lf + 1;
        line.view = text_.substr(pos_, std::min(line.end - pos_, kLineView));
        line.kind = Classify(line.view);
        pos_ = line.end;
        return line;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsSpace(char c) {
    return ZabOS_isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Case-blind equality of a piece of text with a NUL-terminated name.
bool SameName(std::string_view piece, const char* name) {
    return ZabOS_strnicmp(piece.data(), name, piece.size()) == 0 && name[piece.size()] == '\0';
}

// The name of a header line: the text between its '[' and the first ']'; none without ']'.
std::optional<std::string_view> HeaderName(std::string_view view) {
    size_t close = view.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return view.substr(1, close - 1);
}

// Finds the first header that names section; the scanner is left on the line after it.
std::optional<Line> FindSection(Scanner& scanner, const char* section) {
    while (auto line = scanner.Next()) {
        if (line->kind != LineKind::kHeader) continue;
        auto name = HeaderName(line->view);
        if (name && SameName(*name, section)) return line;
    }
    return std::nullopt;
}

// strncpy into buffer, cut to buf_len - 1 bytes and a NUL: like strncpy, the bytes after the text
// are zeroed up to the end of the buffer, so all buf_len bytes are written. The length left.
int CopyOut(std::string_view text, char* buffer, size_t buf_len) {
    size_t n = std::min(text.size(), buf_len - 1);
    if (n > 0) std::memcpy(buffer, text.data(), n);
    std::memset(buffer + n, 0, buf_len - n);
    return static_cast<int>(std::strlen(buffer));
}

// A value as the readers give it: trimmed, and one pair of enclosing quotes removed.
std::string_view CleanValue(std::string_view value) {
    value = Trim(value);
    if (!value.empty() && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
        value.remove_prefix(1);
        if (!value.empty()) value.remove_suffix(1);
    }
    return value;
}

}  // namespace

int ZabPROFP_Lookup(const char* section, const char* entry, const char* def_value, char* buffer,
                    size_t buf_len, std::string_view text) {
    if (buf_len == 0 || buffer == nullptr) return 0;
    std::string_view preset;
    if (entry != nullptr)
        preset = def_value != nullptr ? std::string_view(def_value) : std::string_view();
    else
        preset = def_value != nullptr ? "0" : "";
    int preset_len = CopyOut(preset, buffer, buf_len);
    if (section == nullptr) return preset_len;

    Scanner scanner(text);
    if (!FindSection(scanner, section)) return preset_len;
    if (entry == nullptr) return CopyOut("1", buffer, buf_len);

    while (auto line = scanner.Next()) {
        if (line->kind == LineKind::kHeader) break;
        if (line->kind != LineKind::kEntry) continue;
        size_t eq = line->view.find('=');
        if (!SameName(line->view.substr(0, eq), entry)) continue;
        return CopyOut(CleanValue(line->view.substr(eq + 1)), buffer, buf_len);
    }
    return preset_len;
}

int ZabPROFP_CheckSet(const char* section, const char* entry, const char* value) {
    if (section == nullptr || entry == nullptr || value == nullptr) return 0;
    const std::string_view s(section), k(entry), v(value);
    if (s.find_first_of("\r\n]") != std::string_view::npos) return 1;
    if (k.find_first_of("\r\n=") != std::string_view::npos) return 1;
    if (!k.empty() && (k.front() == '[' || k.front() == ';')) return 1;
    if (v.find_first_of("\r\n") != std::string_view::npos) return 1;
    // "[section]" LF and "key=value" LF each fit whole in the part of a line the readers see.
    if (s.size() + 3 > kLineView || k.size() + v.size() + 2 > kLineView) return 1;
    return 0;
}

int ZabPROFP_PlanEdit(std::string_view text, const char* section, const char* entry, const char* value,
                      ZabPROFP_Splice* splice) {
    if (section == nullptr || splice == nullptr) return 1;
    if (ZabPROFP_CheckSet(section, entry, value) != 0) return 1;
    try {
        *splice = ZabPROFP_Splice{};
        // A text whose last line has no LF must not have a new line joined to it.
        const std::string_view lead = !text.empty() && text.back() != '\n' ? "\n" : "";

        Scanner scanner(text);
        auto header = FindSection(scanner, section);
        if (!header) {
            if (entry == nullptr || value == nullptr) return 0;
            splice->pos = text.size();
            splice->insert.append(lead).append("[").append(section).append("]\n");
            splice->insert.append(entry).append("=").append(value).append("\n\n");
            return 0;
        }

        if (entry == nullptr) {
            // The section runs up to the next line that begins with '[', or to the end.
            size_t stop = text.size();
            while (auto line = scanner.Next()) {
                if (line->kind == LineKind::kHeader) {
                    stop = line->begin;
                    break;
                }
            }
            splice->pos = header->begin;
            splice->erase = stop - header->begin;
            return 0;
        }

        // Insertion point for a new key: after the section's last line that is not part of its
        // trailing run of blank and comment lines.
        size_t insert_at = header->end;
        while (auto line = scanner.Next()) {
            if (line->kind == LineKind::kHeader) break;
            if (line->kind == LineKind::kBlank || line->kind == LineKind::kComment) continue;
            insert_at = line->end;
            if (line->kind != LineKind::kEntry) continue;
            std::string_view key = Trim(line->view.substr(0, line->view.find('=')));
            if (!SameName(key, entry)) continue;
            splice->pos = line->begin;
            splice->erase = line->end - line->begin;
            if (value != nullptr) splice->insert.append(entry).append("=").append(value).append("\n");
            return 0;
        }
        if (value == nullptr) return 1;
        splice->pos = insert_at;
        if (insert_at == text.size()) splice->insert.append(lead);
        splice->insert.append(entry).append("=").append(value).append("\n");
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int ZabPROFP_EditText(std::string& text, const char* section, const char* entry, const char* value) {
    ZabPROFP_Splice splice;
    if (int rc = ZabPROFP_PlanEdit(text, section, entry, value, &splice); rc != 0) return rc;
    try {
        text.replace(splice.pos, splice.erase, splice.insert);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

int ZabPROF_BufferGetPrivateProfileString(const char* section, const char* entry, const char* def_value,
                                          char* buffer, size_t buf_len, const char* ini_buf) {
    return ZabPROFP_Lookup(section, entry, def_value, buffer, buf_len,
                           ini_buf != nullptr ? std::string_view(ini_buf) : std::string_view());
}

int ZabPROF_BufferWritePrivateProfileString(const char* section, const char* entry, const char* value,
                                            char** ini_buf) {
    if (ini_buf == nullptr) return 1;
    char* old = *ini_buf;
    const size_t old_len = old != nullptr ? std::strlen(old) : 0;
    ZabPROFP_Splice splice;
    if (int rc = ZabPROFP_PlanEdit(std::string_view(old, old_len), section, entry, value, &splice); rc != 0)
        return rc;
    if (splice.erase == 0 && splice.insert.empty()) return 0;

    // The text grows or shrinks in place where the allocator allows it.
    const size_t tail = old_len - splice.pos - splice.erase;
    const size_t new_len = old_len - splice.erase + splice.insert.size();
    char* text = old;
    if (new_len > old_len || old == nullptr) {
        text = static_cast<char*>(std::realloc(old, new_len + 1));
        if (text == nullptr) return 1;
        if (old == nullptr) text[0] = '\0';
    }
    std::memmove(text + splice.pos + splice.insert.size(), text + splice.pos + splice.erase, tail);
    std::memcpy(text + splice.pos, splice.insert.data(), splice.insert.size());
    text[new_len] = '\0';
    if (new_len < old_len) {
        if (char* shrunk = static_cast<char*>(std::realloc(text, new_len + 1)); shrunk != nullptr)
            text = shrunk;
    }
    *ini_buf = text;
    return 0;
}
