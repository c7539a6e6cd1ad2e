// Transcoder overhead on a 50 MB document: 'Z' to 'O' through the transcoder against expanding with
// the LZW codec and calling deflate directly, and 'O' expansion (codec and transcoder) against
// plain inflate, all with the same buffer sizes. MB/s are of the expanded document.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comp/kelcomp_peer.h"
#include "kelcomp.h"
#include "kellzw.h"

using namespace kelcomp_test;

namespace {

// Every benchmark pushes a whole in-memory document through a codec in pieces, throws the output
// away and keeps only its size, which report() checks. The compressed inputs are made from
// document() by the codec itself on first use and then kept, and each benchmark fetches its input
// before the timed loop, so making it is not measured. drain() drives both the codec and the
// transcoder through one function type, while the zlib and LZW peers have loops of their own.
constexpr size_t kInPiece = 65536;
constexpr size_t kOutSize = 65536;

const std::string& document() {
    // 40 + 5 + 5 MiB make 52,428,800 bytes, with the text first, then the random part, then the
    // repetitive part.
    static const std::string d =
        textBytes(40 << 20, 41) + randomBytes(5 << 20, 42) + repetitiveBytes(5 << 20);
    return d;
}

using Step = ZabCompRC (*)(void*, const unsigned char*, size_t, unsigned char*, size_t, size_t*);

// Follows the streaming protocol over the whole input in kInPiece pieces; the size of the output
// (0 on a failure), which is also appended to *keep when given.
size_t drain(Step step, void* h, const std::string& in, std::string* keep) {
    // The input moves on only when the step asks for more; after OUTPUT_FULL the same piece is
    // passed again, and the handle has to know how far it has read. An input of 150,000 bytes goes
    // in as 65,536, 65,536 and 18,928 bytes, and then with length 0, which marks the end. Output
    // is counted only on OUTPUT_FULL, not on the final return.
    std::vector<unsigned char> out(kOutSize);
    const auto* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 0, total = 0;
    for (;;) {
        const size_t len = std::min(kInPiece, in.size() - pos);
        size_t n = 0;
        const ZabCompRC rc = step(h, base + pos, len, out.data(), out.size(), &n);
        if (rc == ZAB_COMP_RC_NEED_INPUT) {
            pos += len;
        } else if (rc == ZAB_COMP_RC_OUTPUT_FULL) {
            total += n;
            if (keep) keep->append(reinterpret_cast<const char*>(out.data()), n);
        } else {
            return rc == ZAB_COMP_RC_FINISHED ? total : 0;
        }
    }
}

size_t runCodec(ZabCompressType type, int compress, const std::string& in, std::string* keep = nullptr) {
    ZabCompress* c = nullptr;
    if (ZabCOMP_Init(type, compress, &c) != ZAB_COMP_RC_OKAY) return 0;
    // A lambda without captures converts to the plain function pointer Step, and it casts the void
    // pointer back to the handle type that was passed in beside it.
    const size_t n =
        drain([](void* h, const unsigned char* i, size_t is, unsigned char* o, size_t os,
                 size_t* w) { return ZabCOMP_Data(static_cast<ZabCompress*>(h), i, is, o, os, w); },
              c, in, keep);
    ZabCOMP_Term(c);
    return n;
}

std::string encode(ZabCompressType type) {
    std::string s;
    runCodec(type, 1, document(), &s);
    return s;
}

const std::string& lzwDocument() {
    static const std::string z = encode('Z');
    return z;
}

const std::string& zlibDocument() {
    static const std::string z = encode('O');
    return z;
}

size_t runTranscoder(ZabCompressType from, ZabCompressType to, const std::string& in) {
    ZabCompressHandle t = nullptr;
    if (ZabCOMP_CompressInit(from, to, 0, 0, nullptr, &t) != ZAB_COMP_RC_OKAY) return 0;
    const size_t n = drain(
        [](void* h, const unsigned char* i, size_t is, unsigned char* o, size_t os, size_t* w) {
            return ZabCOMP_CompressData(static_cast<ZabCompressHandle>(h), i, is, o, os, w);
        },
        t, in, nullptr);
    ZabCOMP_CompressTerm(t);
    return n;
}

// The same work by hand: the LZW expander into a buffer as large as the transcoder's middle buffer,
// deflate from there into the output buffer.
size_t lzwThenDeflate(const std::string& in) {
    ZabExpandHandle* e = nullptr;
    if (cmInitExpand(&e, 16) != 0) return 0;
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::vector<unsigned char> mid(ZAB_COMP_MIDDLE_SIZE), out(kOutSize);
    const auto* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 0, total = 0;
    // A full output buffer means deflate may hold more, so the call is repeated until room is left
    // over; by then all n input bytes are taken and mid can be filled again. With Z_FINISH it goes
    // on until Z_STREAM_END.
    auto deflateAll = [&](const unsigned char* p, size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            total += out.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    for (;;) {
        // The expander takes 16-bit lengths: 65,536 would turn into 0, so a piece is one byte
        // shorter than kInPiece. For the same reason the middle buffer must not exceed 65,535
        // bytes.
        const size_t len = std::min<size_t>(65535, in.size() - pos);
        uint16_t w = 0;
        int st = 0;
        const int rc = cmExpandData(e, base + pos, static_cast<uint16_t>(len), mid.data(),
                                    static_cast<uint16_t>(mid.size()), &w, &st);
        if (st == CM_STATUS_FINISHED || rc != 0) break;
        if (st == CM_STATUS_OUTPUT) {
            deflateAll(mid.data(), w, Z_NO_FLUSH);
        } else {
            pos += len;
        }
    }
    // Deflate keeps data back between calls; this writes the rest and the stream's trailer, which
    // would otherwise be missing from total.
    deflateAll(mid.data(), 0, Z_FINISH);
    deflateEnd(&z);
    cmEndExpand(e);
    return total;
}

size_t plainInflate(const std::string& in) {
    z_stream z{};
    inflateInit(&z);
    std::vector<unsigned char> out(kOutSize);
    size_t pos = 0, total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const size_t len = std::min(kInPiece, in.size() - pos);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()) + pos);
        z.avail_in = static_cast<uInt>(len);
        pos += len;
        // Repeats while the output comes out full, since inflate may have more to deliver from the
        // same piece. The next piece is taken only after a call that left room.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
        } while (rc == Z_OK && z.avail_out == 0);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
    }
    inflateEnd(&z);
    return total;
}

// The rate is based on the expanded size even where the input is compressed, so all five
// benchmarks can be compared. Only the last iteration's size reaches ok: expansion has to give
// exactly the document's size, while the two that produce a deflate stream only need a size above
// 0.
void report(benchmark::State& state, bool ok) {
    if (!ok) state.SkipWithError("wrong output size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document().size()));
}

void BM_TranscodeLzwToZlib(benchmark::State& state) {
    const std::string& in = lzwDocument();
    size_t n = 0;
    for (auto _ : state) n = runTranscoder('Z', 'O', in);
    report(state, n > 0);
}

void BM_LzwExpandThenDeflate(benchmark::State& state) {
    const std::string& in = lzwDocument();
    size_t n = 0;
    for (auto _ : state) n = lzwThenDeflate(in);
    report(state, n > 0);
}

void BM_ZlibExpandCodec(benchmark::State& state) {
    const std::string& in = zlibDocument();
    size_t n = 0;
    for (auto _ : state) n = runCodec('O', 0, in);
    report(state, n == document().size());
}

void BM_ZlibExpandTranscoder(benchmark::State& state) {
    const std::string& in = zlibDocument();
    size_t n = 0;
    // With 'N' as the target the transcoder delivers the expanded bytes, so the size can be
    // compared with the document's.
    for (auto _ : state) n = runTranscoder('O', 'N', in);
    report(state, n == document().size());
}

void BM_PlainInflate(benchmark::State& state) {
    const std::string& in = zlibDocument();
    size_t n = 0;
    for (auto _ : state) n = plainInflate(in);
    report(state, n == document().size());
}

}  // namespace

BENCHMARK(BM_TranscodeLzwToZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwExpandThenDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibExpandCodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibExpandTranscoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);
