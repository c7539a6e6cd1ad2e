// The list helper of the configuration: a count key and numbered entries read from a profile text,
// with the section, count key, entry-key format and text from the input.
//
// Input: section \0 count key \0 entry-key format \0 profile text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcfg.h"
#include "kelfuzz.h"
#include "kelprof.h"

namespace {

// A count up to this many, and up to the number of lines of the text, must be honoured; a larger one
// may be refused as a bad argument.
constexpr long long kSmallCount = 1024;

// The key of entry n when fmt holds exactly one "%d" and otherwise only "%%"; false else.
bool Key(const std::string& fmt, int n, std::string& key) {
    key.clear();
    int placed = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            key += fmt[i];
        } else if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            key += '%';
            ++i;
        } else if (i + 1 < fmt.size() && fmt[i + 1] == 'd') {
            key += std::to_string(n);
            ++placed;
            ++i;
        } else {
            return false;
        }
    }
    return placed == 1;
}

std::string Get(const char* text, const char* section, const char* key, const char* def) {
    char buf[2049];
    ZabPROF_BufferGetPrivateProfileString(section, key, def, buf, sizeof buf, text);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 4);
    const std::string section = kelfuzz::CText(in[0]);
    const std::string count_key = kelfuzz::CText(in[1]);
    const std::string fmt = kelfuzz::CText(in[2]);
    const std::string text = kelfuzz::CText(in[3]);

    int count = -1;
    char** list = reinterpret_cast<char**>(1);
    const int rc = ZabCFG_ParseCfgBufferArgs(text.c_str(), section.c_str(), count_key.c_str(), fmt.c_str(),
                                             &count, &list);
    std::string key;
    const bool fmt_ok = Key(fmt, 1, key);
    const long long want =
        std::strtoll(Get(text.c_str(), section.c_str(), count_key.c_str(), "0").c_str(), nullptr, 10);
    if (rc != 0) {
        // A bad format fails; so may a count far beyond any real list, but a small one may not.
        const long long lines = static_cast<long long>(std::count(text.begin(), text.end(), '\n')) + 1;
        KELFUZZ_CHECK(rc == 88 && (!fmt_ok || want > kSmallCount || want > lines),
                      "rc %d for format '%s', count %lld", rc, fmt.c_str(), want);
        KELFUZZ_CHECK(count == 0 && list == nullptr, "a failed parse hands out %d lines", count);
        return 0;
    }
    KELFUZZ_CHECK(fmt_ok, "format '%s' accepted", fmt.c_str());
    KELFUZZ_CHECK(count == (want > 0 ? want : 0), "count %d, want %lld", count, want);
    KELFUZZ_CHECK((count == 0) == (list == nullptr), "count %d with %s list", count, list ? "a" : "no");
    for (int i = 0; i < count; ++i) {
        Key(fmt, i + 1, key);
        const std::string v = Get(text.c_str(), section.c_str(), key.c_str(), "");
        KELFUZZ_CHECK(v == list[i], "entry %d is '%s', want '%s'", i + 1, list[i], v.c_str());
    }
    ZabCFG_FreeCfgArgs(count, list);
    return 0;
}
