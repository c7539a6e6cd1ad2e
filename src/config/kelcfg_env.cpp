// Instance configuration: the instance's section of kel.ini copied into a profile text, enlarged by
// the further configuration files the section names; the general configuration file's lines also
// go into the process environment.
#include "kelcfg.h"
#include "kelcfgp.h"

#include "kelos.h"
#include "kelprof.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Result numbers of the build.
constexpr int kRcFileOpen = 146;
constexpr int kRcListMemory = 174;
constexpr int kRcLineMemory = 183;
constexpr int kRcKeyAdd = 289;
constexpr int kRcLineAdd = 529;
// Results of ZabCFG_ParseCfgBufferArgs.
constexpr int kRcArgsList = 88;
constexpr int kRcArgsEntry = 103;

// Values are read into buffers of this size (2048 bytes and a NUL).
constexpr size_t kValueSize = 2049;

// The keys of an instance section that the configuration carries, in this order.
constexpr const char* kInstanceKeys[] = {
    "HOST",
    "PROTOCOL",
    "PORT",
    "COMPRESS",
    "DISCONNECT",
    "DIRECTORY",
    "SRVR_INSTANCE",
    "SRVR_INSTANCE_OWNER",
    "SRVR_YB_CFG",
    "SRVR_DB_CFG",
    "SRVR_SM_CFG",
    "SRVR_FLAGS_DISCONNECT",
    "SRVR_FLAGS_SECURITY_EXIT",
    "SRVR_FLAGS_COM_DEBUG",
    "COMPRESS_MISC",
    "SRVR_FLAGS_ALLOW_UNIFIED_MULV",
};

struct FurtherFile {
    ZabCfgType type;
    const char* naming_key;
    const char* section;
    const char* count_key;  // null: the lines are name=value pairs
    const char* entry_fmt;
};

// In the order they are added.
constexpr FurtherFile kFurtherFiles[] = {
    {ZABCFG_CONFIG_TYPE_CFG, "SRVR_YB_CFG", "CFG", nullptr, nullptr},
    {ZABCFG_CONFIG_TYPE_DB, "SRVR_DB_CFG", "DBFS", "DBFS_NUM", "DBFS%d"},
    {ZABCFG_CONFIG_TYPE_SM, "SRVR_SM_CFG", "CACHE", "SMFS_NUM", "SMFS%d"},
};

bool IsSpace(char c) {
    return ZabOS_isspace(static_cast<unsigned char>(c)) != 0;
}

// A heap profile text freed on scope exit unless released.
struct TextHolder {
    char* text = nullptr;
    ~TextHolder() { std::free(text); }
    char* Release() { return std::exchange(text, nullptr); }
};

// Room a numbered key needs beyond its format.
constexpr size_t kNumberRoom = 12;

// Writes into key the key of entry number n from a format that holds exactly one "%d" ("%%" stands
// for '%'); false for any other format. Within a reserve of fmt.size() + kNumberRoom it does not
// allocate.
bool NumberedKey(std::string_view fmt, int n, std::string& key) {
    char number[kNumberRoom];
    std::snprintf(number, sizeof number, "%d", n);
    key.clear();
    bool placed = false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            key.push_back(fmt[i]);
            continue;
        }
        if (i + 1 >= fmt.size()) return false;
        char conv = fmt[++i];
        if (conv == '%') {
            key.push_back('%');
        } else if (conv == 'd' && !placed) {
            key.append(number);
            placed = true;
        } else {
            return false;
        }
    }
    return placed;
}

// Reads the lines of a further configuration file that count: not starting with '#' or white
// space, trailing white space removed, more than one character left, and for the general
// configuration a name, '=' with no white space beside it, and a value. Lines are taken whole.
int ReadFurtherFile(const char* path, bool pairs, std::vector<std::string>& lines) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) return kRcFileOpen;
    char* raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    int rc = 0;
    errno = 0;
    while ((n = getline(&raw, &cap, file.get())) >= 0) {
        std::string_view line(raw, static_cast<size_t>(n));
        if (line.empty() || line.front() == '#' || IsSpace(line.front())) continue;
        while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
        if (line.size() <= 1) continue;
        if (pairs) {
            size_t eq = line.find('=');
            if (eq == std::string_view::npos || eq == 0 || IsSpace(line[eq - 1])) continue;
            if (eq + 1 < line.size() && IsSpace(line[eq + 1])) continue;
        }
        std::string copy;
        try {
            copy = line;
        } catch (const std::bad_alloc&) {
            rc = kRcLineMemory;
            break;
        }
        try {
            lines.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
            rc = kRcListMemory;
            break;
        }
        errno = 0;
    }
    if (rc == 0 && n < 0 && errno == ENOMEM) rc = kRcLineMemory;
    std::free(raw);
    return rc;
}

// The instance whose general configuration was put into the environment: its instance file and
// its section (names compare case-blind, as the profile lookup does).
struct InstanceKey {
    std::string ini_path;
    std::string section;
    bool operator<(const InstanceKey& other) const {
        if (int c = ini_path.compare(other.ini_path); c != 0) return c < 0;
        return ZabOS_stricmp(section.c_str(), other.section.c_str()) < 0;
    }
};

// What this process has put into the environment. putenv keeps our pointer, so every text lives as
// long as the process; each distinct text is put once.
struct Environment {
    std::mutex mutex;
    std::set<InstanceKey> filled;
    std::unordered_set<std::string_view> put;
    std::vector<std::unique_ptr<char[]>> storage;

    // Puts "name=value" unless this process already did; false when memory is short.
    bool Put(const std::string& line) {
        if (put.count(line) != 0) return true;
        std::unique_ptr<char[]> text(new (std::nothrow) char[line.size() + 1]);
        if (!text) return false;
        std::memcpy(text.get(), line.c_str(), line.size() + 1);
        storage.reserve(storage.size() + 1);
        put.insert(std::string_view(text.get(), line.size()));
        if (ZabOS_putenv(text.get()) != 0) {
            put.erase(std::string_view(text.get(), line.size()));
            return false;
        }
        storage.push_back(std::move(text));
        return true;
    }
};

// Never destroyed: the environment points into it until the process ends.
Environment& ProcessEnvironment() {
    static Environment* env = new Environment;
    return *env;
}

// Puts the general configuration lines into the environment once per process and instance.
int FillEnvironment(const InstanceKey& instance, const std::vector<std::string>& lines) {
    Environment& env = ProcessEnvironment();
    std::lock_guard<std::mutex> hold(env.mutex);
    try {
        if (env.filled.count(instance) != 0) return 0;
        for (const std::string& line : lines) {
            if (!env.Put(line)) return kRcLineAdd;
        }
        env.filled.insert(instance);
    } catch (const std::bad_alloc&) {
        return kRcLineAdd;
    }
    return 0;
}

// Adds one further configuration file to the configuration text.
int AddFurtherFile(const FurtherFile& kind, const std::string& section, const std::string& ini_path,
                   char** text) {
    char path[kValueSize];
    ZabPROF_GetPrivateProfileString(section.c_str(), kind.naming_key, "", path, sizeof path,
                                    ini_path.c_str());
    if (path[0] == '\0') return kRcFileOpen;

    std::vector<std::string> lines;
    if (int rc = ReadFurtherFile(path, kind.count_key == nullptr, lines); rc != 0) return rc;

    if (kind.count_key != nullptr) {
        if (ZabPROF_BufferWritePrivateProfileString(kind.section, kind.count_key,
                                                    std::to_string(lines.size()).c_str(), text) != 0)
            return kRcLineAdd;
        std::string key;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!NumberedKey(kind.entry_fmt, static_cast<int>(i + 1), key) ||
                ZabPROF_BufferWritePrivateProfileString(kind.section, key.c_str(), lines[i].c_str(), text) !=
                    0)
                return kRcLineAdd;
        }
        return 0;
    }

    if (int rc = FillEnvironment(InstanceKey{ini_path, section}, lines); rc != 0) return rc;
    for (const std::string& line : lines) {
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        if (ZabPROF_BufferWritePrivateProfileString(kind.section, name.c_str(), line.c_str() + eq + 1,
                                                    text) != 0)
            return kRcLineAdd;
    }
    return 0;
}

int BuildConfiguration(const char* instance, const std::string& ini_path, char** text) {
    const std::string section = ZabCFGP_SectionName(instance);
    char value[kValueSize];
    for (const char* key : kInstanceKeys) {
        ZabPROF_GetPrivateProfileString(section.c_str(), key, "", value, sizeof value, ini_path.c_str());
        if (value[0] == '\0') continue;
        if (ZabPROF_BufferWritePrivateProfileString(section.c_str(), key, value, text) != 0) return kRcKeyAdd;
    }
    ZabPROF_BufferGetPrivateProfileString(section.c_str(), "SRVR_YB_CFG", "", value, sizeof value, *text);
    if (value[0] == '\0') return 0;
    for (const FurtherFile& kind : kFurtherFiles) {
        if (int rc = AddFurtherFile(kind, section, ini_path, text); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

std::string ZabCFGP_SectionName(const char* instance) {
    return std::string("@SRV@_") + (instance != nullptr && *instance != '\0' ? instance : "ARCHIVE");
}

int ZabCFGP_InitEnvironment(const char* instance, const std::string& ini_path, char** cfg) {
    if (cfg == nullptr) return kRcKeyAdd;
    *cfg = nullptr;
    TextHolder text;
    int rc;
    try {
        rc = BuildConfiguration(instance, ini_path, &text.text);
    } catch (const std::bad_alloc&) {
        rc = kRcKeyAdd;
    }
    if (rc != 0) return rc;
    if (text.text == nullptr) {
        // No keys: an empty profile text, still the caller's to free.
        text.text = static_cast<char*>(std::calloc(1, 1));
        if (text.text == nullptr) return kRcKeyAdd;
    }
    *cfg = text.Release();
    return 0;
}

int ZabCFG_InitEnvironment(const char* instance, char** cfg) {
    try {
        return ZabCFGP_InitEnvironment(instance, KelYBP_CommandPath(KelYBP_ExecDir(), KELYB_KELINI_CFG), cfg);
    } catch (const std::bad_alloc&) {
        if (cfg != nullptr) *cfg = nullptr;
        return kRcKeyAdd;
    }
}

int ZabCFG_GetSectionName(const char* instance, char* buffer, size_t buf_len) {
    try {
        return KelYBP_CopyOut(ZabCFGP_SectionName(instance), buffer, buf_len);
    } catch (const std::bad_alloc&) {
        return KelYBP_CopyOut("", buffer, buf_len);
    }
}

void ZabCFG_FreeCfgArgs(int count, char** list) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) std::free(list[i]);
    std::free(list);
}

namespace {

// Lines of a profile text: each entry of a list needs one of its own.
size_t CountLines(const char* text) {
    size_t lines = 1;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == '\n') ++lines;
    return lines;
}

}  // namespace

int ZabCFG_ParseCfgBufferArgs(const char* cfg, const char* section, const char* count_key,
                              const char* entry_fmt, int* count, char*** list) {
    if (count == nullptr || list == nullptr) return kRcArgsList;
    *count = 0;
    *list = nullptr;
    if (section == nullptr || count_key == nullptr || entry_fmt == nullptr) return kRcArgsList;
    std::string key;
    try {
        key.reserve(std::strlen(entry_fmt) + kNumberRoom);
        if (!NumberedKey(entry_fmt, 1, key)) return kRcArgsList;
    } catch (const std::bad_alloc&) {
        return kRcArgsList;
    }
    char value[kValueSize];
    ZabPROF_BufferGetPrivateProfileString(section, count_key, "0", value, sizeof value, cfg);
    // The count is outside data: a value that is not a number in range, or that names more entries
    // than the text has lines, is refused before anything is allocated.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (parsed <= 0) return 0;
    if (errno == ERANGE || parsed > INT_MAX) return kRcArgsList;
    const int n = static_cast<int>(parsed);
    if (cfg == nullptr || static_cast<size_t>(n) > CountLines(cfg)) return kRcArgsList;
    char** lines = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
    if (lines == nullptr) return kRcArgsList;
    for (int i = 0; i < n; ++i) {
        // The format was checked and the key's room reserved: building it cannot fail.
        NumberedKey(entry_fmt, i + 1, key);
        ZabPROF_BufferGetPrivateProfileString(section, key.c_str(), "", value, sizeof value, cfg);
        lines[i] = strdup(value);
        if (lines[i] == nullptr) {
            ZabCFG_FreeCfgArgs(i, lines);
            return kRcArgsEntry;
        }
    }
    *count = n;
    *list = lines;
    return 0;
}
