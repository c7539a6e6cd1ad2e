// Instance configuration: an instance file and the three further files from the input, in a private
// directory, built into a configuration text; its result and contents are checked against what the
// files say.
//
// Input: flags \0 kel.ini \0 general file \0 database file \0 storage file.
//   "@DIR@" in any of them stands for the directory the files are in.
//   flags[0]: bits 0-1 the instance name (null, "", "ARCHIVE", "test"); bits 2-4 leave out the
//             general, database or storage file.
// The naming keys may only name files of that directory (an instance file is trusted
// configuration; naming a pipe or a device is not something to fuzz).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcfgp.h"
#include "kelfuzz.h"
#include "kelprof.h"
#include "profile/profref.h"

namespace {

constexpr const char* kInstances[] = {nullptr, "", "ARCHIVE", "test"};
constexpr const char* kFileNames[] = {"yb.cfg", "db.cfg", "sm.cfg"};
constexpr const char* kKeys[] = {"HOST",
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
                                 "SRVR_FLAGS_ALLOW_UNIFIED_MULV"};
constexpr size_t kValueSize = 2049;

std::string Expand(std::string s, const std::string& dir) {
    for (size_t at = s.find("@DIR@"); at != std::string::npos; at = s.find("@DIR@", at + dir.size()))
        s.replace(at, 5, dir);
    return s;
}

std::string Get(const char* text, const char* section, const char* key) {
    std::vector<char> buf(ZABPROF_LINE_SIZE + 1);
    ZabPROF_BufferGetPrivateProfileString(section, key, "\x01", buf.data(), buf.size(), text);
    return buf.data();
}

bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// The lines of a further file that count, as the configuration documents them.
std::vector<std::string> CountedLines(const std::string& contents, bool pairs) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t lf = contents.find('\n', pos);
        size_t end = lf == std::string::npos ? contents.size() : lf;
        std::string line = contents.substr(pos, end - pos);
        pos = lf == std::string::npos ? contents.size() : lf + 1;
        if (line.empty() || line[0] == '#' || IsSpace(line[0])) continue;
        while (!line.empty() && IsSpace(line.back())) line.pop_back();
        if (line.size() <= 1) continue;
        if (pairs) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0 || IsSpace(line[eq - 1])) continue;
            if (eq + 1 < line.size() && IsSpace(line[eq + 1])) continue;
        }
        out.push_back(line);
    }
    return out;
}

// What a further-file line reads back as from the configuration text, when the reader can see it
// whole (a line within the reader's view and free of NUL bytes).
bool Visible(const std::string& key, const std::string& value) {
    return value.find('\0') == std::string::npos && key.size() + value.size() + 2 <= profref::kView;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::Fields in(data, size, 5);
    const unsigned flags = in.Flag(0);
    const char* instance = kInstances[flags & 3];
    const std::string& dir = kelfuzz::TempDir().path();
    const std::string ini = kelfuzz::TempDir().File("kel.ini");
    const std::string section = ZabCFGP_SectionName(instance);

    std::string further[3];
    kelfuzz::WriteFile(ini, Expand(in[1], dir));
    for (int i = 0; i < 3; ++i) {
        const std::string path = kelfuzz::TempDir().File(kFileNames[i]);
        further[i] = Expand(in[2 + i], dir);
        if ((flags & (4u << i)) != 0) {
            unlink(path.c_str());
            further[i] = "<none>";
        } else {
            kelfuzz::WriteFile(path, further[i]);
        }
    }

    // The values of the instance section as the file reader gives them (the build reads with the
    // same size of buffer).
    std::string values[std::size(kKeys)];
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        char buf[kValueSize];
        ZabPROF_GetPrivateProfileString(section.c_str(), kKeys[k], "", buf, sizeof buf, ini.c_str());
        values[k] = buf;
    }
    // Naming keys stay inside the directory: a plain name after "<dir>/".
    int named[3] = {-1, -1, -1};  // -1 empty, 0-2 kFileNames, 3 kel.ini itself, 4 no such file
    for (int i = 0; i < 3; ++i) {
        const std::string& p = values[8 + i];
        if (p.empty()) continue;
        if (p.compare(0, dir.size() + 1, dir + "/") != 0) return 0;
        const std::string name = p.substr(dir.size() + 1);
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return 0;
        named[i] = 3;
        for (int f = 0; f < 3; ++f) {
            if (name == kFileNames[f]) named[i] = f;
        }
        if (named[i] == 3 && name != "kel.ini") named[i] = 4;  // a missing file
    }

    char* cfg = reinterpret_cast<char*>(1);
    const int rc = ZabCFGP_InitEnvironment(instance, ini, &cfg);
    KELFUZZ_CHECK(rc == 0 || rc == 146 || rc == 174 || rc == 183 || rc == 289 || rc == 529, "rc %d", rc);
    KELFUZZ_CHECK((rc == 0) == (cfg != nullptr), "rc %d with %s text", rc, cfg != nullptr ? "a" : "no");

    // The build looks at further files when the general file's key is set in the configuration it
    // made, that is after the value went through the writer and the reader once more. They are
    // added in their order, and each must be named and present.
    const bool general = !profref::Clean(values[8]).empty();
    std::vector<std::string> lines[3];
    int want_rc = 0;
    // The profile writer refuses what its reader could not find again: the instance keys are
    // copied first, then the lines of the further files.
    for (const std::string& v : values) {
        if (!v.empty() && profref::Unreadable(section, "KEY", v)) want_rc = 289;
    }
    if (general && want_rc == 0) {
        for (int i = 0; i < 3 && want_rc == 0; ++i) {
            std::string contents;
            if (named[i] == -1 || named[i] == 4) {
                want_rc = 146;
            } else if (named[i] == 3) {
                contents = kelfuzz::ReadFile(ini);
            } else if (further[named[i]] == "<none>") {
                want_rc = 146;
            } else {
                contents = further[named[i]];
            }
            if (want_rc == 0) lines[i] = CountedLines(contents, i == 0);
            for (size_t n = 0; n < lines[i].size() && want_rc == 0; ++n) {
                // The writer is handed C texts: each part ends at a NUL byte.
                const std::string& line = lines[i][n];
                const size_t eq = line.find('=');
                const std::string key =
                    i == 0 ? kelfuzz::CText(line.substr(0, eq)) : "DBFS" + std::to_string(n + 1);
                const std::string value = kelfuzz::CText(i == 0 ? line.substr(eq + 1) : line);
                if (profref::Unreadable("CFG", key, value)) want_rc = 529;
            }
        }
    }
    KELFUZZ_CHECK(rc == want_rc, "rc %d, want %d", rc, want_rc);
    if (rc != 0) return 0;

    for (size_t k = 0; k < std::size(kKeys); ++k) {
        const std::string want = values[k].empty() ? "\x01" : profref::Clean(values[k]);
        const std::string got = Get(cfg, section.c_str(), kKeys[k]);
        KELFUZZ_CHECK(got == want, "%s is '%s', want '%s'", kKeys[k], got.c_str(), want.c_str());
    }
    if (!general) {
        for (const char* s : {"CFG", "DBFS", "CACHE"})
            KELFUZZ_CHECK(Get(cfg, s, nullptr) != "1", "section %s without a general file", s);
    } else {
        // General lines: the last line of a name sets it (names compare case-blind). Names that
        // make header or comment lines of their own are not looked up.
        for (size_t i = 0; i < lines[0].size(); ++i) {
            const std::string& line = lines[0][i];
            const size_t eq = line.find('=');
            const std::string name = line.substr(0, eq);
            if (name[0] == '[' || name[0] == ';' || name.find('\0') != std::string::npos) continue;
            std::string last = line.substr(eq + 1);
            for (size_t j = i + 1; j < lines[0].size(); ++j) {
                const std::string& later = lines[0][j];
                const size_t leq = later.find('=');
                if (profref::Same(later.substr(0, leq), name)) last = later.substr(leq + 1);
            }
            if (!Visible(name, last)) continue;
            const std::string got = Get(cfg, "CFG", name.c_str());
            KELFUZZ_CHECK(got == profref::Clean(last), "CFG %s is '%s', want '%s'", name.c_str(), got.c_str(),
                          profref::Clean(last).c_str());
        }
        // Numbered lines, read back through the list helper as their consumers do.
        const char* sections[] = {"DBFS", "CACHE"};
        const char* counts[] = {"DBFS_NUM", "SMFS_NUM"};
        const char* formats[] = {"DBFS%d", "SMFS%d"};
        for (int f = 0; f < 2; ++f) {
            const std::vector<std::string>& want = lines[1 + f];
            int count = -1;
            char** list = nullptr;
            const int arc = ZabCFG_ParseCfgBufferArgs(cfg, sections[f], counts[f], formats[f], &count, &list);
            KELFUZZ_CHECK(arc == 0 && count == static_cast<int>(want.size()), "%s: rc %d, %d lines, want %zu",
                          sections[f], arc, count, want.size());
            for (int i = 0; i < count; ++i) {
                if (!Visible(formats[f], want[i]) || want[i].size() >= kValueSize - 1) continue;
                KELFUZZ_CHECK(profref::Clean(want[i]) == list[i], "%s line %d is '%s'", sections[f], i + 1,
                              list[i]);
            }
            ZabCFG_FreeCfgArgs(count, list);
        }
    }
    std::free(cfg);
    return 0;
}
