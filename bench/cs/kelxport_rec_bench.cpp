// Record layer throughput over a socketpair: 50 MB written through PutBytes by one thread and read
// through GetBytes by another, plain and zlib-compressed, through a module of plain blocking calls
// and through the built-in socket module (which lets the layer read ahead), beside the floors of the same
// bytes: zlib alone (deflate then inflate in memory) and a raw copy through the socketpair. Each checks its
// output against the input outside the timed part.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelcom.h"
#include "kelxport.h"
#include "kelxport_bench_fd.h"

namespace {

using kelxportbench::FdRecv;
using kelxportbench::FdSend;

constexpr size_t kTotal = 50u << 20;

// Document-like bytes: text with numbers, which compress as protocol messages do.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> d = [] {
        std::vector<unsigned char> v;
        v.reserve(kTotal);
        unsigned n = 0;
        while (v.size() < kTotal) {
            const std::string row = "row " + std::to_string(n) + " account 4711-" +
                                    std::to_string(n * 7919 % 100000) +
                                    " statement of the month, balance carried forward ";
            ++n;
            v.insert(v.end(), row.begin(), row.end());
        }
        v.resize(kTotal);
        return v;
    }();
    return d;
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pair() {
        if (fd[0] >= 0) ::close(fd[0]);
        if (fd[1] >= 0) ::close(fd[1]);
    }
};

// A stream over fd: the plain module, or the built-in socket module with a handle of its own.
ZabXDR* NewStream(int* fd, bool socket_module) {
    ZabXDR* x = ZabXPORTP_XDRAllocate();
    if (x == nullptr) return nullptr;
    ZabXPORTP_XDRCreate(x, nullptr, 0, 13488);
    ZabXportXDR* st = ZabXPORTP_XDRState(x);
    if (socket_module) {
        ZabCOM_GetFuncs(&st->funcs);
        ZabCOM_Info(&st->com_pri, fd, nullptr, 0);
    } else {
        st->funcs.send = FdSend;
        st->funcs.recv = FdRecv;
        st->com_pri = fd;
    }
    return x;
}

void FreeStream(ZabXDR* x, bool socket_module) {
    ZabXportXDR* st = ZabXPORTP_XDRState(x);
    if (socket_module) {
        // Mode -2 forgets the socket, which the pair closes, and the handle goes with the term.
        st->funcs.srvr_disconnect(st->com_pri, -2);
        st->funcs.srvr_term(st->com_pri);
    }
    ZabXPORTP_XDRFree(x);
}

// args: compression on (1) or off, size of each PutBytes/GetBytes call, built-in socket module (1)
// or plain calls.
void BM_RecordLayer(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    const size_t piece = static_cast<size_t>(state.range(1));
    const bool sock = state.range(2) != 0;
    const auto& data = Data();
    std::vector<unsigned char> got(kTotal);
    for (auto _ : state) {
        Pair p;
        ZabXDR* w = NewStream(&p.fd[0], sock);
        ZabXDR* r = NewStream(&p.fd[1], sock);
        ZabXPORTP_XDRCompression(w, compress ? 1 : 0);
        bool wrote = true;
        // Each loop keeps its pointers and its result in locals, so the calls are what it times.
        std::thread writer([&] {
            ZabXPORTP_XDRNewRecord(w, 1);
            const unsigned char* src = data.data();
            const auto n = static_cast<uint32_t>(piece);
            bool ok = true;
            for (size_t off = 0; off < kTotal; off += piece) {
                if (ZabXPORTP_XDRPutBytes(w, src + off, n) != 1) {
                    ok = false;
                    break;
                }
            }
            wrote = ok && ZabXPORTP_XDREndRecord(w) == 1;
        });
        ZabXPORTP_XDRState(r)->out_id = 1;
        bool read = ZabXPORTP_XDRSkipRecord(r) == 1;
        unsigned char* dst = got.data();
        const auto n = static_cast<uint32_t>(piece);
        for (size_t off = 0; off < kTotal && read; off += piece) {
            if (ZabXPORTP_XDRGetBytes(r, dst + off, n) != 1) read = false;
        }
        writer.join();
        state.PauseTiming();  // the check of the output is not part of the transfer
        if (!wrote || !read || std::memcmp(got.data(), data.data(), kTotal) != 0)
            state.SkipWithError("transfer failed");
        FreeStream(w, sock);
        FreeStream(r, sock);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_RecordLayer)
    ->ArgsProduct({{0, 1}, {4, 4096}, {0, 1}})
    ->ArgNames({"zlib", "piece", "sock"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// zlib alone: deflate the bytes in 8184-byte pieces and inflate them again, in memory.
void BM_ZlibAlone(benchmark::State& state) {
    const auto& data = Data();
    std::vector<unsigned char> z(compressBound(kTotal)), back(kTotal);
    for (auto _ : state) {
        z_stream d{};
        deflateInit(&d, Z_DEFAULT_COMPRESSION);
        d.next_out = z.data();
        d.avail_out = static_cast<uInt>(z.size());
        for (size_t off = 0; off < kTotal; off += 8184) {
            d.next_in = const_cast<unsigned char*>(data.data() + off);
            d.avail_in = static_cast<uInt>(std::min<size_t>(8184, kTotal - off));
            deflate(&d, Z_NO_FLUSH);
        }
        deflate(&d, Z_FINISH);
        const size_t zn = d.total_out;
        deflateEnd(&d);
        z_stream i{};
        inflateInit(&i);
        i.next_in = z.data();
        i.avail_in = static_cast<uInt>(zn);
        i.next_out = back.data();
        i.avail_out = static_cast<uInt>(back.size());
        const int rc = inflate(&i, Z_FINISH);
        inflateEnd(&i);
        state.PauseTiming();
        if (rc != Z_STREAM_END || std::memcmp(back.data(), data.data(), kTotal) != 0)
            state.SkipWithError("zlib failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_ZlibAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw socketpair: the same bytes copied through it in 8192-byte writes and reads.
void BM_RawSocketpair(benchmark::State& state) {
    const auto& data = Data();
    std::vector<unsigned char> got(kTotal);
    for (auto _ : state) {
        Pair p;
        std::thread writer([&] {
            for (size_t off = 0; off < kTotal; off += 8192) {
                FdSend(&p.fd[0], data.data() + off, static_cast<int>(std::min<size_t>(8192, kTotal - off)));
            }
        });
        size_t off = 0;
        while (off < kTotal) {
            const int n =
                FdRecv(&p.fd[1], got.data() + off, static_cast<int>(std::min<size_t>(8192, kTotal - off)));
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        writer.join();
        state.PauseTiming();
        if (off != kTotal || std::memcmp(got.data(), data.data(), kTotal) != 0)
            state.SkipWithError("copy failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_RawSocketpair)->Unit(benchmark::kMillisecond)->UseRealTime();

// Short compressed messages, as rows of a hit list travel: each 110 bytes, written through the
// layer into a module that only counts, beside zlib alone compressing each into a fresh stream.
constexpr size_t kShort = 110;
constexpr size_t kShortCount = 10000;

int CountSent(void* com, const void*, int len) {
    *static_cast<size_t*>(com) += static_cast<size_t>(len);
    return len;
}

void BM_ShortMessagesLayer(benchmark::State& state) {
    const auto& data = Data();
    ZabXDR* w = ZabXPORTP_XDRAllocate();
    ZabXPORTP_XDRCreate(w, nullptr, 0, 13488);
    size_t sent = 0;
    ZabXportXDR* st = ZabXPORTP_XDRState(w);
    st->funcs.send = CountSent;
    st->com_pri = &sent;
    ZabXPORTP_XDRCompression(w, 1);
    for (auto _ : state) {
        for (size_t k = 0; k < kShortCount; ++k) {
            ZabXPORTP_XDRNewRecord(w, static_cast<uint32_t>(k + 1));
            if (ZabXPORTP_XDRPutBytes(w, data.data() + k * kShort, kShort) != 1 ||
                ZabXPORTP_XDREndRecord(w) != 1) {
                state.SkipWithError("write failed");
                break;
            }
        }
    }
    benchmark::DoNotOptimize(sent);
    ZabXPORTP_XDRFree(w);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kShortCount));
}
BENCHMARK(BM_ShortMessagesLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShortMessagesZlib(benchmark::State& state) {
    const auto& data = Data();
    z_stream d{};
    deflateInit(&d, Z_DEFAULT_COMPRESSION);
    unsigned char out[512];
    size_t total = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < kShortCount; ++k) {
            deflateReset(&d);
            d.next_in = const_cast<unsigned char*>(data.data() + k * kShort);
            d.avail_in = kShort;
            d.next_out = out;
            d.avail_out = sizeof out;
            deflate(&d, Z_FINISH);
            total += sizeof out - d.avail_out;
        }
    }
    benchmark::DoNotOptimize(total);
    deflateEnd(&d);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kShortCount));
}
BENCHMARK(BM_ShortMessagesZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
