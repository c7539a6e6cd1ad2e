// LZW codec speed, memory to memory, beside the classic tools run as filters through pipes on the
// same data: ncompress's compress (both directions) and gzip -d. MB/s are of the expanded data.
//
// Times are the CPU seconds of every process that takes part: ours, and for a peer the tool's own
// process with ours feeding its pipes. On a loaded machine wall time mostly says which process the
// scheduler left waiting; CPU time compares the work.
//
// The data is real text: the system's license texts and manual pages (decompressed), in name
// order, concatenated and repeated to 16 MiB. A synthetic vocabulary fills the small tables far
// more evenly than prose does and hides differences that matter on documents.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "comp/kelcomp_peer.h"
#include "kellzw.h"

using namespace kelcomp_test;

namespace {

constexpr uint16_t kPiece = 65535;

constexpr size_t kSampleLen = size_t{16} << 20;

// Appends the file's bytes, through zlib when it is gzip-compressed (gzread passes plain files
// through unchanged), until out holds kSampleLen bytes.
void appendFile(const std::filesystem::path& p, std::string* out) {
    gzFile f = gzopen(p.c_str(), "rb");
    if (!f) return;
    char buf[65536];
    int n;
    while (out->size() < kSampleLen && (n = gzread(f, buf, sizeof buf)) > 0)
        out->append(buf,
                    static_cast<size_t>(std::min<size_t>(static_cast<size_t>(n), kSampleLen - out->size())));
    gzclose(f);
}

// Regular files under dir, in name order.
std::vector<std::filesystem::path> filesUnder(const char* dir) {
    std::vector<std::filesystem::path> v;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) v.push_back(it->path());
    std::sort(v.begin(), v.end());
    return v;
}

const std::string& sampleData() {
    static const std::string d = [] {
        std::string s;
        s.reserve(kSampleLen);
        for (const char* dir : {"/usr/share/common-licenses", "/usr/share/man"})
            for (const auto& p : filesUnder(dir)) {
                if (s.size() >= kSampleLen) break;
                appendFile(p, &s);
            }
        if (s.empty()) {
            std::fprintf(stderr, "no license texts or manual pages found; using generated text\n");
            s = textBytes(kSampleLen, 21);
        }
        const size_t once = s.size();
        while (s.size() < kSampleLen) s.append(s, 0, std::min(once, kSampleLen - s.size()));
        return s;
    }();
    return d;
}

// CPU seconds of this process and of its children that have ended.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    auto sec = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + 1e-6 * static_cast<double>(tv.tv_usec);
    };
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec) + sec(ru.ru_utime) +
           sec(ru.ru_stime);
}

// Runs body once per iteration and reports its CPU seconds as the iteration's time.
template <typename Body>
void timed(benchmark::State& state, Body body) {
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        body();
        state.SetIterationTime(cpuSeconds() - t0);
    }
}

template <typename H>
using DataFn = int (*)(H*, const unsigned char*, uint16_t, unsigned char*, uint16_t, uint16_t*, int*);

template <typename H>
bool runCodec(int (*init)(H**, int), DataFn<H> data, void (*end)(H*), const std::string& in, int bits,
              std::string* out) {
    H* h = nullptr;
    if (init(&h, bits) != 0) return false;
    std::vector<unsigned char> buf(kPiece);
    const auto* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 0;
    bool ok = true;
    out->clear();
    for (;;) {
        const size_t len = std::min<size_t>(kPiece, in.size() - pos);
        uint16_t w = 0;
        int st = 0;
        const int rc = data(h, base + pos, static_cast<uint16_t>(len), buf.data(), kPiece, &w, &st);
        if (st == CM_STATUS_FINISHED) break;
        if (rc != 0) {
            ok = false;
            break;
        }
        if (st == CM_STATUS_OUTPUT)
            out->append(reinterpret_cast<const char*>(buf.data()), w);
        else
            pos += len;
    }
    end(h);
    return ok;
}

const std::string& ourStream(int bits) {
    static std::string streams[CM_MAX_BITS + 1];
    if (streams[bits].empty())
        runCodec(cmInitCompress, cmCompressData, cmEndCompress, sampleData(), bits, &streams[bits]);
    return streams[bits];
}

void finish(benchmark::State& state, bool ok) {
    if (!ok) state.SkipWithError("codec or peer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sampleData().size()));
}

void BM_OurCompress(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string& data = sampleData();  // read before the first timed pass
    std::string out;
    bool ok = true;
    timed(state, [&] { ok &= runCodec(cmInitCompress, cmCompressData, cmEndCompress, data, bits, &out); });
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(sampleData().size());
    finish(state, ok);
}

void BM_OurExpand(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::string& stream = ourStream(bits);
    std::string out;
    bool ok = true;
    timed(state, [&] { ok &= runCodec(cmInitExpand, cmExpandData, cmEndExpand, stream, bits, &out); });
    finish(state, ok && out == sampleData());
}

void BM_NcompressCompress(benchmark::State& state) {
    if (!peerAvailable(kCompress)) return state.SkipWithError("compress is not installed");
    const std::string bits = std::to_string(state.range(0));
    const std::string& data = sampleData();
    bool ok = true;
    timed(state, [&] {
        const PeerRun r = runPeer({kCompress, "-c", "-b", bits}, data);
        ok &= r.started && r.exitCode >= 0 && r.exitCode <= 2;
    });
    finish(state, ok);
}

// A classic expander reading our stream: argv of the peer, then the width.
void classicExpand(benchmark::State& state, const char* peer) {
    if (!peerAvailable(peer)) return state.SkipWithError("peer is not installed");
    const std::string classic = toClassic(ourStream(static_cast<int>(state.range(0))));
    bool ok = true;
    timed(state, [&] {
        const PeerRun r = runPeer({peer, "-d", "-c"}, classic);
        ok &= r.exitCode == 0 && r.out.size() == sampleData().size();
    });
    finish(state, ok);
}

void BM_NcompressExpand(benchmark::State& state) {
    classicExpand(state, kCompress);
}
void BM_GzipExpand(benchmark::State& state) {
    classicExpand(state, kGzip);
}

}  // namespace

BENCHMARK(BM_OurCompress)->DenseRange(9, 16)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_NcompressCompress)->DenseRange(9, 16)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OurExpand)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_NcompressExpand)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GzipExpand)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime();
