// The escapers of the gateway's pages (HTML text, HTML attribute, JavaScript string, URL component,
// no-html line value).
#include "kelwww_esc.h"

#include <new>

namespace {

// Appends text to a string and replaces the bytes that the target place must not carry. The public
// Append functions hand an internal appender to Guarded, which turns a failed allocation into
// false; the functions that return a string go through Made to those same Append functions. The
// HTML, JavaScript and URL appenders share one scheme: run marks the first byte not yet copied,
// each escape first flushes the bytes before it, and the rest is appended after the loop.
constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The reference for a byte that HTML text (or, with attr, an attribute value) must not carry as it
// is; null when the byte stays.
const char* HtmlRef(unsigned char c, bool attr) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&#39;";
        case '`':
            return attr ? "&#96;" : nullptr;
        case '\t':
            return attr ? "&#9;" : nullptr;
        case '\n':
            return attr ? "&#10;" : nullptr;
        case '\r':
            return attr ? "&#13;" : nullptr;
        default:
            return nullptr;
    }
}

void AppendHtml(std::string& out, std::string_view text, bool attr) {
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const char* ref = HtmlRef(static_cast<unsigned char>(text[i]), attr);
        if (ref == nullptr) continue;
        // For "a<b" the '<' is at i = 1: "a" is copied, then the reference, and run becomes 2, so
        // the append after the loop adds "b". text must not point into out, whose growth could
        // move the bytes.
        out.append(text.data() + run, i - run);
        out.append(ref);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

bool JsKeeps(unsigned char c) {
    // Bytes from 0x80 up stay, so multi-byte characters are not torn; quotes, the backslash, '<',
    // '&' and '/' go out as escapes.
    return c >= 0x80 || IsAlnum(c) || c == ' ' || c == ',' || c == '.' || c == '_' || c == '-';
}

void AppendJs(std::string& out, std::string_view text, int32_t codepage) {
    const bool utf8 = codepage == 1208;
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8, which older JavaScript takes as
        // line ends inside a string literal; the mask FE matches both last bytes. In another code
        // page these bytes are other characters, hence the utf8 test.
        if (utf8 && c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out.append(text.data() + run, i - run);
            out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
            i += 2;
            run = i + 1;
            continue;
        }
        if (JsKeeps(c)) continue;
        out.append(text.data() + run, i - run);
        const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 4);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

bool UrlKeeps(unsigned char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendUrl(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, as a negative char would index outside kHex. The bytes C3 A9 give %C3%A9, a
        // blank gives %20 and '/' gives %2F.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (UrlKeeps(c)) continue;
        out.append(text.data() + run, i - run);
        const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 3);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

void AppendNoHtml(std::string& out, std::string_view text) {
    const size_t start = out.size();
    out.append(text);
    // Starts at the old end, so text already in out stays as it is. A CR LF pair turns into two
    // blanks.
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

// Runs one appender; a failed allocation leaves out as it was and gives false.
template <typename F>
bool Guarded(std::string& out, F&& f) {
    const size_t old = out.size();
    try {
        f();
    } catch (const std::bad_alloc&) {
        // Shrinking needs no memory, so this does not throw in turn.
        out.resize(old);
        return false;
    }
    return true;
}

template <typename F>
std::string Made(F&& f) {
    std::string s;
    // Empty on failure, which looks the same as the result for empty input; a caller that must
    // tell them apart needs the Append form and its bool.
    if (!f(s)) s.clear();
    return s;
}

}  // namespace

bool KelWWW_AppendHtmlText(std::string& out, std::string_view text) {
    return Guarded(out, [&] { AppendHtml(out, text, false); });
}

std::string KelWWW_HtmlText(std::string_view text) {
    return Made([&](std::string& s) { return KelWWW_AppendHtmlText(s, text); });
}

bool KelWWW_AppendHtmlAttr(std::string& out, std::string_view text) {
    return Guarded(out, [&] { AppendHtml(out, text, true); });
}

std::string KelWWW_HtmlAttr(std::string_view text) {
    return Made([&](std::string& s) { return KelWWW_AppendHtmlAttr(s, text); });
}

bool KelWWW_AppendJsString(std::string& out, std::string_view text, int32_t codepage) {
    return Guarded(out, [&] { AppendJs(out, text, codepage); });
}

std::string KelWWW_JsString(std::string_view text, int32_t codepage) {
    return Made([&](std::string& s) { return KelWWW_AppendJsString(s, text, codepage); });
}

bool KelWWW_AppendUrlComponent(std::string& out, std::string_view text) {
    return Guarded(out, [&] { AppendUrl(out, text); });
}

std::string KelWWW_UrlComponent(std::string_view text) {
    return Made([&](std::string& s) { return KelWWW_AppendUrlComponent(s, text); });
}

bool KelWWW_AppendNoHtmlValue(std::string& out, std::string_view text) {
    return Guarded(out, [&] { AppendNoHtml(out, text); });
}

std::string KelWWW_NoHtmlValue(std::string_view text) {
    return Made([&](std::string& s) { return KelWWW_AppendNoHtmlValue(s, text); });
}
