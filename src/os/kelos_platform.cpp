// Platform identity: the operating-system code and the code page of the process locale.
#include "kelos.h"

#include <langinfo.h>

#include <charconv>
#include <string_view>

namespace {

struct CodeSetEntry {
    std::string_view name;
    int code_page;
};

// Names compare exactly, case included. Beside the short spellings of older systems stand the
// names glibc's locales report through nl_langinfo(CODESET) and its iconv spellings.
constexpr CodeSetEntry kCodeSets[] = {
    {"ISO8859-1", 819},  {"iso88591", 819},    {"ISO-8859-1", 819}, {"ISO8859-2", 912},  {"iso88592", 912},
    {"ISO-8859-2", 912}, {"ISO8859-5", 915},   {"iso88595", 915},   {"ISO-8859-5", 915}, {"ISO8859-6", 1089},
    {"iso88596", 1089},  {"ISO-8859-6", 1089}, {"ISO8859-7", 813},  {"iso88597", 813},   {"ISO-8859-7", 813},
    {"ISO8859-8", 916},  {"iso88598", 916},    {"ISO-8859-8", 916}, {"iso88599", 920},   {"ISO-8859-9", 920},
    {"EUC-JP", 954},     {"EUC-KR", 970},      {"EUC-TW", 964},     {"eucTW", 964},      {"GB2312", 1383},
    {"EUC-CN", 1383},    {"IBM850", 850},      {"CP850", 850},      {"IBM856", 856},     {"CP856", 856},
    {"IBM932", 932},     {"CP932", 932},       {"IBM1046", 1046},   {"CP1046", 1046},    {"IBM1047", 1047},
    {"CP1047", 1047},    {"UTF-8", 1208},      {"utf8", 1208},      {"roman8", 1051},    {"HP-ROMAN8", 1051},
    {"tis620", 1051},    {"TIS-620", 1051},    {"hp15CN", 1383},
};

// A name made only of decimal digits that names a code page of its own (0 does not).
int NumericCodePage(std::string_view name) {
    if (name.empty()) return 0;
    int value = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec != std::errc() || end != name.data() + name.size() || name.front() < '0' || name.front() > '9')
        return 0;
    return value;
}

}  // namespace

ZabOSType ZabOS_OperatingSystemType(void) {
    return ZABOS_TYPE_LINUX;
}

int ZabOS_ConvertCodeSetToCodePage(const char* codeset) {
    if (codeset == nullptr) return 0;
    std::string_view name(codeset);
    if (name.starts_with("646")) return 819;
    if (int cp = NumericCodePage(name); cp != 0) return cp;
    for (const auto& entry : kCodeSets)
        if (entry.name == name) return entry.code_page;
    return 0;
}

int ZabOS_GetCodePage(void) {
    int cp = ZabOS_ConvertCodeSetToCodePage(nl_langinfo(CODESET));
    return cp == 0 ? 819 : cp;
}

int ZabOS_GetPathName(size_t path_len, char* path_name) {
    if (path_len > 0 && path_name != nullptr) path_name[0] = '\0';
    return 0;
}
