// Modifiers after '@' in a target code-set name: "name=value" items separated by ','. Each name
// has a checker that validates its value and stores the result; a name may appear once.
#include <cctype>
#include <cstring>
#include <string_view>

#include "ybiconvp.h"

namespace {

// Compares without case over an explicit length, since the values are slices of a longer string
// with no NUL of their own. The length test comes first, so "ye" does not match "yes".
bool ValueIs(const char* value, size_t length, const char* word) {
    size_t n = strlen(word);
    if (n != length) return false;
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(value[i])) != toupper(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Stores only on a match; an unknown word leaves the setting as it was and fails the parse.
int CheckMap(const char* value, size_t length, void* arg) {
    int* map = static_cast<int*>(arg);
    if (ValueIs(value, length, "irv")) {
        *map = 1;
    } else if (ValueIs(value, length, "none")) {
        *map = 0;
    } else {
        return -1;
    }
    return 0;
}

int CheckSub(const char* value, size_t length, void* arg) {
    static const struct {
        const char* word;
        int sub;
    } kWords[] = {
        {"from-ucs", YB_SUB_FROM_UCS}, {"to-ucs", YB_SUB_TO_UCS}, {"yes", YB_SUB_YES}, {"no", YB_SUB_NO}};
    // The whole word must match, so the order of the table has no effect.
    for (const auto& w : kWords) {
        if (ValueIs(value, length, w.word)) {
            *static_cast<int*>(arg) = w.sub;
            return 0;
        }
    }
    return -1;
}

// Literal bytes, or escapes "\xHH..." (hexadecimal) and "\dNNN..." (decimal) of values below 256.
int CheckSubchar(const char* value, size_t length, void* arg) {
    auto* mods = static_cast<ybmodifiers*>(arg);
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        unsigned v = 0;
        if (value[i] == '\\') {
            // A backslash always starts an escape, so a literal one has to be written as "\x5C".
            if (i + 1 >= length) return -1;
            const char kind = static_cast<char>(tolower(static_cast<unsigned char>(value[i + 1])));
            const unsigned base = kind == 'x' ? 16 : kind == 'd' ? 10 : 0;
            if (base == 0) return -1;
            size_t j = i + 2, digits = 0;
            // Takes digits up to the first character that is not one. "\x6F" gives 6 * 16 + 15 =
            // 111, and "\d65z" gives the byte 65 followed by a literal 'z'.
            for (; j < length; ++j, ++digits) {
                const unsigned char c = static_cast<unsigned char>(value[j]);
                unsigned d;
                if (isdigit(c)) {
                    d = c - '0';
                } else if (base == 16 && isxdigit(c)) {
                    d = static_cast<unsigned>(tolower(c) - 'a' + 10);
                } else {
                    break;
                }
                if (d >= base) break;
                v = v * base + d;
                // Checked after each digit, which also keeps v from overflowing on a long run.
                if (v > 255) return -1;
            }
            if (digits == 0) return -1;
            i = j;
        } else {
            // A literal comma cannot get here because the parser splits items at ','; "\x2C"
            // supplies that byte.
            v = static_cast<unsigned char>(value[i++]);
        }
        if (n == YB_SUBCHAR_MAX) return -1;
        mods->subchar[n++] = static_cast<uint8_t>(v);
    }
    // Set only after the whole value was accepted; until then the length keeps its "not given"
    // mark.
    mods->subchar_len = static_cast<int>(n);
    return 0;
}

bool EndianWord(std::string_view w, uint16_t* order) {
    if (ValueIs(w.data(), w.size(), "big")) {
        *order = YB_ENDIAN_BIG;
    } else if (ValueIs(w.data(), w.size(), "little") || ValueIs(w.data(), w.size(), "system")) {
        *order = YB_ENDIAN_LITTLE;
    } else {
        return false;
    }
    return true;
}

// One order for both sides, or "source:target".
int CheckEndian(const char* value, size_t length, void* arg) {
    auto* e = static_cast<endian_rec*>(arg);
    std::string_view v(value, length);
    size_t colon = v.find(':');
    if (colon == std::string_view::npos) {
        if (!EndianWord(v, &e->source)) return -1;
        // A single word covers both directions: "big" sets source and target alike, while
        // "big:little" sets them apart.
        e->target = e->source;
        return 0;
    }
    // A missing word, as in "big:", or a second colon fails, because the remainder then matches no
    // order word.
    return EndianWord(v.substr(0, colon), &e->source) && EndianWord(v.substr(colon + 1), &e->target) ? 0 : -1;
}

}  // namespace

// Runs each checker as its item is met, so items before a bad one have already been stored; after
// -1 the results should be discarded. The value pointers set in the list point into m_string.
int __get_modifier(const char* m_string, element* m_list) {
    if (!m_string || !m_list) return -1;
    // A non-null value marks a name as already seen, so marks from an earlier parse must go first.
    for (element* e = m_list; e->name; ++e) {
        e->value = nullptr;
        e->length = 0;
    }
    std::string_view rest(m_string);
    if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
    // An empty string or a lone '@' is valid and leaves the defaults in place.
    if (rest.empty()) return 0;
    int found = 0;
    for (;;) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        size_t eq = item.find('=');
        // Name and value must both be present. This also refuses a trailing comma, which leaves an
        // empty last item. Only the first '=' splits, so a value may contain more of them.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) return -1;
        std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
        element* match = nullptr;
        for (element* e = m_list; e->name; ++e)
            if (ValueIs(name.data(), name.size(), e->name)) match = e;
        // Unknown names and repeats both fail: "map=irv,map=none" stops at the second item.
        if (!match || match->value) return -1;
        match->value = value.data();
        match->length = value.size();
        if (match->p_func(value.data(), value.size(), match->p_arg) != 0) return -1;
        ++found;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return found;
}

int ybParseTableModifiers(const char* m_string, ybmodifiers* mods) {
    // Each entry points at its own field, except subchar, whose checker needs the whole record to
    // set both the bytes and their length.
    element list[] = {{"map", CheckMap, &mods->map, nullptr, 0},
                      {"sub", CheckSub, &mods->sub, nullptr, 0},
                      {"subchar", CheckSubchar, mods, nullptr, 0},
                      {"endian", CheckEndian, &mods->endian, nullptr, 0},
                      {nullptr, nullptr, nullptr, nullptr, 0}};
    return __get_modifier(m_string, list);
}

// With endian alone in the list, a table modifier such as "sub=yes" is an unknown name and gives
// -1.
int ybParseUtf8Modifiers(const char* m_string, ybmodifiers* mods) {
    element list[] = {{"endian", CheckEndian, &mods->endian, nullptr, 0},
                      {nullptr, nullptr, nullptr, nullptr, 0}};
    return __get_modifier(m_string, list);
}
