// Helpers shared by the fuzz targets: the fields of an input, checks that stop the run with a
// message, and a private temporary directory for the targets that work on files.
//
// Inputs are NUL-separated fields, so that seeds stay readable and easy to write by hand:
//   printf 'flags\0section\0key\0...' > tests/fuzz/corpus/<target>/<name>
// The first field usually holds flag bytes that pick null arguments, buffer sizes and variants.
#ifndef KELFUZZ_H
#define KELFUZZ_H

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kelfuzz {

// Stops the run as a crash (libFuzzer keeps the input) when a property of the code under test fails.
#define KELFUZZ_CHECK(cond, ...)                                                            \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                              \
            std::fputc('\n', stderr);                                                       \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// The input cut at its first max - 1 NUL bytes; the last field keeps the rest, NULs included.
class Fields {
  public:
    Fields(const uint8_t* data, size_t size, size_t max) {
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        while (fields_.size() + 1 < max) {
            const size_t nul = rest.find('\0');
            if (nul == std::string_view::npos) break;
            fields_.emplace_back(rest.substr(0, nul));
            rest.remove_prefix(nul + 1);
        }
        fields_.emplace_back(rest);
    }
    // Field i, or "" when the input has fewer.
    const std::string& operator[](size_t i) const { return i < fields_.size() ? fields_[i] : empty_; }
    // Field i as a C text (cut at its first NUL, if any).
    const char* c_str(size_t i) const { return (*this)[i].c_str(); }
    size_t size() const { return fields_.size(); }
    // Byte i of field 0 (the flags), 0 when absent.
    unsigned Flag(size_t i) const {
        return i < fields_[0].size() ? static_cast<unsigned char>(fields_[0][i]) : 0;
    }

  private:
    std::vector<std::string> fields_;
    std::string empty_;
};

// The text as a C caller sees it: up to its first NUL.
inline std::string CText(const std::string& s) {
    return std::string(s.c_str());
}

// A directory of this process made with mkdtemp under $TMPDIR (or /tmp), removed at exit.
class TempDirectory {
  public:
    TempDirectory() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelfuzz.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::perror("kelfuzz: mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~TempDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// The directory of this process, made at the first call.
inline const TempDirectory& TempDir() {
    static TempDirectory dir;
    return dir;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    KELFUZZ_CHECK(out.good(), "cannot write %s", path.c_str());
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in dir, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kelfuzz

#endif
