// The password hash per call: ours against libcrypt's crypt_r.

#include <benchmark/benchmark.h>
#include <crypt.h>

#include <cstring>
#include <memory>

#include "kelos.h"

namespace {

// Both benchmarks step through the same five password and salt pairs by i % 5, the empty password
// included, so the two arrays must keep five entries each.
constexpr const char* kPasswords[] = {"password", "Tr0ub4dor&3", "", "x", "correct horse"};
constexpr const char* kSalts[] = {"ab", "./", "Zz", "9q", "Ml"};

void BM_ZabOSCrypt(benchmark::State& state) {
    char out[16];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZabOS_crypt(kPasswords[i % 5], kSalts[i % 5], out));
        ++i;
    }
}
BENCHMARK(BM_ZabOSCrypt);

void BM_LibcryptCryptR(benchmark::State& state) {
    auto data = std::make_unique<crypt_data>();
    // crypt_r needs the initialized field to be zero before its first call; later calls reuse the
    // same state.
    std::memset(data.get(), 0, sizeof *data);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypt_r(kPasswords[i % 5], kSalts[i % 5], data.get()));
        ++i;
    }
}
BENCHMARK(BM_LibcryptCryptR);

}  // namespace
