// One cache write of a 32 KB document into an empty cache directory and into one that holds 5,000
// files: every write measures the whole directory first, so the difference is the listing cost
// that each write pays.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/www/kelwww.h"
#include "kel_testutil.h"

namespace {

void WriteInto(benchmark::State& state, int files) {
    kel_test::TempDir dir("kelwwwcachebench");
    CONFIG cfg{};
    SESSION ses{};
    snprintf(cfg.szCacheDir, sizeof cfg.szCacheDir, "%s", dir.path().c_str());
    snprintf(cfg.szCgiLockFile, sizeof cfg.szCgiLockFile, "%s", (dir / "kelwww.lck").c_str());
    cfg.ulCacheSize = 1ull << 40;  // never full: the clean-up does not run
    cfg.iCacheMax = 80;
    cfg.iCacheMin = 40;
    cfg.thread_mutex = ZabOS_CreateMutex();
    if (!dir.ok() || cfg.thread_mutex == nullptr) {
        state.SkipWithError("no cache directory");
        return;
    }
    for (int i = 0; i < files; ++i) {
        const std::string n = dir / ("arch11445_JOE_" + std::to_string(i) + ".doc");
        const int fd = open(n.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, "cached", 6) != 6) {
            state.SkipWithError("cannot fill the cache directory");
            return;
        }
        close(fd);
    }
    const std::string data(32768, 'd');
    const std::string target = dir / "arch11445_JOE_new.doc";
    for (auto _ : state) {
        if (!WriteDataToFile(&cfg, &ses, target.c_str(), data.data(), data.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ZabOS_DestroyMutex(cfg.thread_mutex);
}

void BM_WriteIntoEmptyCache(benchmark::State& state) {
    WriteInto(state, 0);
}
void BM_WriteInto5000FileCache(benchmark::State& state) {
    WriteInto(state, 5000);
}

BENCHMARK(BM_WriteIntoEmptyCache);
BENCHMARK(BM_WriteInto5000FileCache);

}  // namespace
