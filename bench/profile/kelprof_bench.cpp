// Lookups per second in profile tables of 10 KB and 1 MB, file and buffer forms. There is no
// independent reader of this format on the machine, so each form runs beside the floor it cannot
// beat: reading the file whole, and a plain substring search of the text for the key.
#include "kelprof.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A table of about `bytes` bytes: sections of 20 rows each; the key looked up is the last row of
// the last section, so every lookup scans the whole text.
struct Table {
    std::string text;
    std::string path;
    std::string section;
    std::string key;
};

class Tables {
  public:
    Tables() {
        const char* base = getenv("TMPDIR");
        std::string tmpl =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelprofbench.XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
    }
    ~Tables() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    const Table& Get(size_t bytes) {
        Table& t = bytes <= 10 * 1024 ? small_ : large_;
        if (!t.text.empty()) return t;
        int section = 0, row = 0;
        while (t.text.size() < bytes) {
            if (row % 20 == 0) {
                t.section = "ROW" + std::to_string(section++);
                t.text += "[" + t.section + "]\r\n";
            }
            t.key = "FIELD_" + std::to_string(row++);
            t.text += t.key + "=\"value of " + t.key + " with some text\"\r\n";
        }
        t.path = dir_ + "/t" + std::to_string(bytes) + ".tbl";
        std::ofstream(t.path, std::ios::binary) << t.text;
        return t;
    }

  private:
    std::string dir_;
    Table small_, large_;
};

Tables& AllTables() {
    static Tables tables;
    return tables;
}

void BM_FileLookup(benchmark::State& state) {
    const Table& t = AllTables().Get(static_cast<size_t>(state.range(0)));
    char buf[256];
    for (auto _ : state) {
        int n = ZabPROF_GetPrivateProfileString(t.section.c_str(), t.key.c_str(), "", buf, sizeof buf,
                                                t.path.c_str());
        benchmark::DoNotOptimize(n);
        if (n == 0) state.SkipWithError("key not found");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BufferLookup(benchmark::State& state) {
    const Table& t = AllTables().Get(static_cast<size_t>(state.range(0)));
    char buf[256];
    for (auto _ : state) {
        int n = ZabPROF_BufferGetPrivateProfileString(t.section.c_str(), t.key.c_str(), "", buf, sizeof buf,
                                                      t.text.c_str());
        benchmark::DoNotOptimize(n);
        if (n == 0) state.SkipWithError("key not found");
    }
    state.SetItemsProcessed(state.iterations());
}

// Floor of the file form: open and read the whole file.
void BM_FloorReadFile(benchmark::State& state) {
    const Table& t = AllTables().Get(static_cast<size_t>(state.range(0)));
    std::string s(t.text.size() + 1, '\0');
    for (auto _ : state) {
        int fd = open(t.path.c_str(), O_RDONLY);
        ssize_t n = fd >= 0 ? read(fd, s.data(), s.size()) : -1;
        if (fd >= 0) close(fd);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}

// Floor of the buffer form: find "\nKEY=" in the text.
void BM_FloorFindKey(benchmark::State& state) {
    const Table& t = AllTables().Get(static_cast<size_t>(state.range(0)));
    const std::string needle = "\n" + t.key + "=";
    for (auto _ : state) {
        size_t at = std::string_view(t.text).find(needle);
        benchmark::DoNotOptimize(at);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int64_t k10K = 10 * 1024;
constexpr int64_t k1M = 1024 * 1024;

BENCHMARK(BM_FileLookup)->Arg(k10K)->Arg(k1M);
BENCHMARK(BM_FloorReadFile)->Arg(k10K)->Arg(k1M);
BENCHMARK(BM_BufferLookup)->Arg(k10K)->Arg(k1M);
BENCHMARK(BM_FloorFindKey)->Arg(k10K)->Arg(k1M);

}  // namespace
