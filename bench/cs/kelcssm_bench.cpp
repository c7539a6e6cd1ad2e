// The storage-manager pipeline on 64 MB in the stores' read size: plain bytes passed on ('N' to
// 'N', counting the copies the pipeline makes: the goal is none), and zlib data expanded ('O' to
// 'N') beside plain inflate into buffers of the same size.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelcssm.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kRead = 0x7FFFF;  // most bytes one store read delivers
constexpr size_t kOut = 0x1fffc;   // the pipeline's output buffer

const std::string& Plain() {
    static const std::string s = [] {
        std::string d(kTotal, '\0');
        uint32_t x = 7;
        for (size_t i = 0; i < d.size(); ++i) {
            x = x * 1103515245u + 12345u;
            d[i] = static_cast<char>("abcdefgh \n"[(x >> 16) % 10]);
        }
        return d;
    }();
    return s;
}

const std::string& Packed() {
    static const std::string s = [] {
        uLongf n = compressBound(kTotal);
        std::string out(n, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(Plain().data()),
                 kTotal);
        out.resize(n);
        return out;
    }();
    return s;
}

struct Count {
    const char* fed = nullptr;
    size_t bytes = 0, copies = 0;
    static int Func(void* cb, char* buf, uint32_t len) {
        auto* c = static_cast<Count*>(cb);
        c->bytes += len;
        if (len > 0 && buf != c->fed) ++c->copies;
        return 1;
    }
};

// Feeds data in store-sized pieces, lent, to a pipeline from in to out.
void Run(benchmark::State& state, const std::string& data, char in, char out) {
    ZabServer srvr{};
    std::vector<char> piece(kRead);
    size_t copies = 0;
    for (auto _ : state) {
        Count c;
        srvr.pri_cb = &c;
        DataProcessHandle* h = nullptr;
        if (ZabCSSMP_DataProcessInit(&srvr, in, out, 0, 0, Count::Func, &h) != ZABCS_OKAY) {
            state.SkipWithError("init");
            break;
        }
        for (size_t at = 0; at < data.size(); at += kRead) {
            const size_t n = std::min(kRead, data.size() - at);
            std::memcpy(piece.data(), data.data() + at, n);  // stands for the store's read
            c.fed = piece.data();
            h->use_in_buf = -1;
            ZabCSSMP_DataProcess(h, piece.data(), static_cast<uint32_t>(n));
        }
        ZabCSSMP_DataProcess(h, nullptr, 0);
        ZabCSSMP_DataProcessTerm(h);
        if (c.bytes != kTotal) state.SkipWithError("short");
        copies = c.copies;
    }
    state.counters["copies"] = static_cast<double>(copies);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}

void BM_PipelinePlain(benchmark::State& state) {
    Run(state, Plain(), 'N', 'N');
}
BENCHMARK(BM_PipelinePlain)->Unit(benchmark::kMillisecond);

// The same reads alone, as the floor of the plain pass.
void BM_StoreReadsOnly(benchmark::State& state) {
    std::vector<char> piece(kRead);
    for (auto _ : state) {
        for (size_t at = 0; at < kTotal; at += kRead) {
            const size_t n = std::min(kRead, kTotal - at);
            std::memcpy(piece.data(), Plain().data() + at, n);
            benchmark::DoNotOptimize(piece.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_StoreReadsOnly)->Unit(benchmark::kMillisecond);

void BM_PipelineZlib(benchmark::State& state) {
    Run(state, Packed(), 'O', 'N');
}
BENCHMARK(BM_PipelineZlib)->Unit(benchmark::kMillisecond);

// Plain inflate of the same pieces into output buffers of the pipeline's size.
void BM_PlainInflate(benchmark::State& state) {
    const std::string& data = Packed();
    std::vector<char> piece(kRead), out(kOut);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        size_t total = 0;
        int rc = Z_OK;
        for (size_t at = 0; at < data.size() && rc != Z_STREAM_END; at += kRead) {
            const size_t n = std::min(kRead, data.size() - at);
            std::memcpy(piece.data(), data.data() + at, n);
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(n);
            while (z.avail_in > 0 && rc != Z_STREAM_END) {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                total += out.size() - z.avail_out;
                benchmark::DoNotOptimize(out.data());
            }
        }
        inflateEnd(&z);
        if (total != kTotal) state.SkipWithError("short");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);

}  // namespace
