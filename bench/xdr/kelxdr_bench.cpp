// Encode and decode rates of the XDR stream beside libtirpc's xdrmem on the same values: integers,
// opaque data and text. Text is also measured against a bare conversion loop, the floor any
// encoder of UCS-2 text pays.
#include <rpc/xdr.h>

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keliconv.h"
#include "kelxdr.h"
#include "xdr/xdr_testkit.h"

namespace {

using kelxdrtest::LocaleDir;
using kelxdrtest::MemStream;

// Integers per iteration; the item counts reported below are multiples of it.
constexpr int kValues = 1024;
// 1,048,576 bytes, well above the largest iteration: 64 blocks of 4,096 bytes take 262,144.
// Encoding therefore does not run into the end of the buffer.
constexpr size_t kBuffer = 1 << 20;

std::vector<int32_t> Ints() {
    std::vector<int32_t> v(kValues);
    // Multiplied as unsigned so that the product wraps modulo 2^32, where a signed overflow would
    // be undefined. k = 1 gives -1640531535 and k = 2 gives 1013904226, so the values are spread
    // over both signs.
    for (int k = 0; k < kValues; ++k) v[k] = static_cast<int32_t>(static_cast<uint32_t>(k) * 2654435761u);
    return v;
}

// A text of the length typical of record fields (names, descriptions).
const std::string kText = "Quarterly statements, branch 0042 (Nord)";

// A libtirpc stream over its own buffer. x keeps a raw pointer into buf, so buf must not be
// resized between Start and the last call on x.
struct Peer {
    std::vector<char> buf = std::vector<char>(kBuffer);
    XDR x;
    // Creating the stream anew sets the position back to 0 and chooses the direction. The buffer's
    // contents stay, so bytes written under XDR_ENCODE can be read after a Start with XDR_DECODE.
    void Start(xdr_op op) { xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), op); }
};

// Owns the conversion library's start-up handle for the text benchmarks. Converters made from it
// are terminated inside the benchmark that opened them, before this destructor runs at exit.
struct Converters {
    ZabIconvStartupHandle startup = nullptr;
    Converters() {
        if (ZabICONV_Startup(&startup, LocaleDir()) != ZABICONV_OKAY) {
            // Without them the text benchmarks cannot run: say why and stop.
            std::fprintf(stderr, "cannot start: no code-page conversion tables in %s\n",
                         LocaleDir() != nullptr ? LocaleDir() : "the installation's locale directory");
            std::exit(2);
        }
    }
    ~Converters() { ZabICONV_Shutdown(startup); }
};
// Created on first use, so the integer and opaque benchmarks run even where the conversion tables
// are missing.
Converters& Conv() {
    static Converters c;
    return c;
}

// ---- Integers ----

void BM_IntEncode_Ours(benchmark::State& st) {
    auto v = Ints();
    MemStream ms(kBuffer);
    for (auto _ : st) {
        // Restarted in each iteration so that the stream is written from its beginning, like the
        // peer's Start.
        ms.StartEncode();
        for (int32_t& i : v) ZabXDR_int(ms.xdrs(), &i);
        benchmark::DoNotOptimize(ms.Data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_IntEncode_Ours);

void BM_IntEncode_Peer(benchmark::State& st) {
    auto v = Ints();
    Peer p;
    for (auto _ : st) {
        // 1,024 integers take 4,096 bytes, so without this restart the buffer would be full after
        // 256 iterations and xdr_int would do nothing but fail.
        p.Start(XDR_ENCODE);
        for (int32_t& i : v) xdr_int(&p.x, &i);
        benchmark::DoNotOptimize(p.buf.data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_IntEncode_Peer);

void BM_IntDecode_Ours(benchmark::State& st) {
    auto v = Ints();
    MemStream ms(kBuffer);
    // Fills the stream once, untimed. A new MemStream is used for encoding directly, without
    // StartEncode.
    for (int32_t& i : v) ZabXDR_int(ms.xdrs(), &i);
    for (auto _ : st) {
        ms.StartDecode();
        // Decodes over the values that were encoded, so v holds the same numbers after each pass.
        for (int32_t& i : v) ZabXDR_int(ms.xdrs(), &i);
        benchmark::DoNotOptimize(v.data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_IntDecode_Ours);

void BM_IntDecode_Peer(benchmark::State& st) {
    auto v = Ints();
    Peer p;
    p.Start(XDR_ENCODE);
    for (int32_t& i : v) xdr_int(&p.x, &i);
    for (auto _ : st) {
        // Rewinds and turns to decoding; the bytes written before the loop are read again in each
        // iteration.
        p.Start(XDR_DECODE);
        for (int32_t& i : v) xdr_int(&p.x, &i);
        benchmark::DoNotOptimize(v.data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_IntDecode_Peer);

void BM_Int64Encode_Ours(benchmark::State& st) {
    // Eight different bytes in each value. On the wire a value takes 8 bytes, so an iteration
    // writes 8,192.
    std::vector<int64_t> v(kValues, 0x0102030405060708LL);
    MemStream ms(kBuffer);
    for (auto _ : st) {
        ms.StartEncode();
        for (int64_t& i : v) ZabXDR_int64(ms.xdrs(), &i);
        benchmark::DoNotOptimize(ms.Data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_Int64Encode_Ours);

void BM_Int64Encode_Peer(benchmark::State& st) {
    std::vector<int64_t> v(kValues, 0x0102030405060708LL);
    Peer p;
    for (auto _ : st) {
        p.Start(XDR_ENCODE);
        for (int64_t& i : v) xdr_int64_t(&p.x, &i);
        benchmark::DoNotOptimize(p.buf.data());
    }
    st.SetItemsProcessed(st.iterations() * kValues);
}
BENCHMARK(BM_Int64Encode_Peer);

// ---- Opaque data ----

void BM_OpaqueEncode_Ours(benchmark::State& st) {
    const auto n = static_cast<uint32_t>(st.range(0));
    std::vector<char> data(n, 'x');
    MemStream ms(kBuffer);
    for (auto _ : st) {
        ms.StartEncode();
        // Sixty-four blocks per iteration keep the cost of the restart small beside the work
        // measured, above all for the 5-byte blocks.
        for (int k = 0; k < 64; ++k) ZabXDR_opaque(ms.xdrs(), data.data(), n);
        benchmark::DoNotOptimize(ms.Data());
    }
    // Counts the caller's bytes, not the padding. The product starts from the 64-bit iteration
    // count, so it is not computed in 32 bits.
    st.SetBytesProcessed(st.iterations() * 64 * n);
}
// XDR pads opaque data to a multiple of four: 5 bytes become 8, 61 become 64, and 4,096 need no
// padding. The sizes thus cover short and long blocks, with and without padding.
BENCHMARK(BM_OpaqueEncode_Ours)->Arg(5)->Arg(61)->Arg(4096);

void BM_OpaqueEncode_Peer(benchmark::State& st) {
    const auto n = static_cast<u_int>(st.range(0));
    std::vector<char> data(n, 'x');
    Peer p;
    for (auto _ : st) {
        p.Start(XDR_ENCODE);
        // xdr_opaque writes no length in front, so both ends must agree on n; the decoding
        // benchmarks pass the same one.
        for (int k = 0; k < 64; ++k) xdr_opaque(&p.x, data.data(), n);
        benchmark::DoNotOptimize(p.buf.data());
    }
    st.SetBytesProcessed(st.iterations() * 64 * n);
}
BENCHMARK(BM_OpaqueEncode_Peer)->Arg(5)->Arg(61)->Arg(4096);

void BM_OpaqueDecode_Ours(benchmark::State& st) {
    const auto n = static_cast<uint32_t>(st.range(0));
    std::vector<char> data(n, 'x');
    MemStream ms(kBuffer);
    for (int k = 0; k < 64; ++k) ZabXDR_opaque(ms.xdrs(), data.data(), n);
    for (auto _ : st) {
        ms.StartDecode();
        // The target is the block that was encoded, so its contents do not change from pass to
        // pass.
        for (int k = 0; k < 64; ++k) ZabXDR_opaque(ms.xdrs(), data.data(), n);
        benchmark::DoNotOptimize(data.data());
    }
    st.SetBytesProcessed(st.iterations() * 64 * n);
}
BENCHMARK(BM_OpaqueDecode_Ours)->Arg(5)->Arg(61)->Arg(4096);

void BM_OpaqueDecode_Peer(benchmark::State& st) {
    const auto n = static_cast<u_int>(st.range(0));
    std::vector<char> data(n, 'x');
    Peer p;
    // The 64 blocks are laid down before timing starts, and the loop then does nothing but read
    // them.
    p.Start(XDR_ENCODE);
    for (int k = 0; k < 64; ++k) xdr_opaque(&p.x, data.data(), n);
    for (auto _ : st) {
        p.Start(XDR_DECODE);
        for (int k = 0; k < 64; ++k) xdr_opaque(&p.x, data.data(), n);
        benchmark::DoNotOptimize(data.data());
    }
    st.SetBytesProcessed(st.iterations() * 64 * n);
}
BENCHMARK(BM_OpaqueDecode_Peer)->Arg(5)->Arg(61)->Arg(4096);

// ---- Text ----

// Our stream: conversion from ISO 8859-1 to UCS-2 big-endian plus the wire form.
void BM_TextEncode_Ours(benchmark::State& st) {
    MemStream ms(kBuffer);
    if (ZabXDR_Create(ms.xdrs(), Conv().startup, 819, 13488) != 1) std::abort();
    // XDR routines take a char** for both directions, hence the cast. The text is a shared
    // constant and must not be written through p.
    char* p = const_cast<char*>(kText.c_str());
    for (auto _ : st) {
        ms.StartEncode();
        for (int k = 0; k < 64; ++k) ZabXDR_string(ms.xdrs(), &p, ZABXDR_NO_BOUND);
        benchmark::DoNotOptimize(ms.Data());
    }
    ZabXDR_Destroy(ms.xdrs(), 819);
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextEncode_Ours);

void BM_TextDecode_Ours(benchmark::State& st) {
    MemStream ms(kBuffer);
    if (ZabXDR_Create(ms.xdrs(), Conv().startup, 819, 13488) != 1) std::abort();
    char* p = const_cast<char*>(kText.c_str());
    // Encodes the 64 texts once outside the timing, through the same converting stream that later
    // reads them.
    ms.StartEncode();
    for (int k = 0; k < 64; ++k) ZabXDR_string(ms.xdrs(), &p, ZABXDR_NO_BOUND);
    // Room for the 40 characters of kText and the terminator; its size is passed as the bound of
    // the decoded string.
    char field[121];
    for (auto _ : st) {
        ms.StartDecode();
        for (int k = 0; k < 64; ++k) ZabXDR_opaque_string(ms.xdrs(), field, sizeof field);
        benchmark::DoNotOptimize(field);
    }
    ZabXDR_Destroy(ms.xdrs(), 819);
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextDecode_Ours);

// The bare peer carries the same wire bytes (already in UCS-2) as counted bytes: no conversion at
// all (the converting peer follows).
std::vector<char> Ucs2(const std::string& s) {
    // The first 256 UCS-2 codes equal ISO 8859-1, so a zero byte in front of each character is the
    // whole conversion: 'Q' (0x51) becomes 00 51. Two zero bytes end the text, and the 40
    // characters of kText give 82 bytes.
    std::vector<char> u;
    for (char c : s) {
        u.push_back(0);
        u.push_back(c);
    }
    u.push_back(0);
    u.push_back(0);
    return u;
}

void BM_TextEncode_Peer(benchmark::State& st) {
    auto ucs = Ucs2(kText);
    Peer p;
    for (auto _ : st) {
        p.Start(XDR_ENCODE);
        for (int k = 0; k < 64; ++k) {
            // Set afresh for each call because xdr_bytes takes both by address. On the wire come a
            // 4-byte count, the 82 bytes and 2 of padding: 88 bytes a text, 5,632 an iteration.
            char* b = ucs.data();
            u_int n = static_cast<u_int>(ucs.size());
            xdr_bytes(&p.x, &b, &n, 1 << 20);
        }
        benchmark::DoNotOptimize(p.buf.data());
    }
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextEncode_Peer);

void BM_TextDecode_Peer(benchmark::State& st) {
    auto ucs = Ucs2(kText);
    std::vector<char> into(ucs.size());
    Peer p;
    p.Start(XDR_ENCODE);
    for (int k = 0; k < 64; ++k) {
        char* b = ucs.data();
        u_int n = static_cast<u_int>(ucs.size());
        xdr_bytes(&p.x, &b, &n, 1 << 20);
    }
    for (auto _ : st) {
        p.Start(XDR_DECODE);
        for (int k = 0; k < 64; ++k) {
            // A non-null pointer makes xdr_bytes fill this buffer; with null it would allocate one
            // for each text. The count comes from the wire, and the last argument refuses one
            // above the buffer's size.
            char* b = into.data();
            u_int n = 0;
            xdr_bytes(&p.x, &b, &n, static_cast<u_int>(into.size()));
        }
        benchmark::DoNotOptimize(into.data());
    }
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextDecode_Peer);

// The converting peer: glibc iconv from ISO 8859-1 to UCS-2 big-endian (the terminator included,
// as the stream sends it) into a buffer, then the bytes as counted opaque data through xdrmem; and
// back: the counted bytes out of xdrmem, then iconv into the field.
struct GlibcIconv {
    // Opened in the constructor and closed in the destructor, so an object must not be copied:
    // both copies would close the same descriptor.
    iconv_t cd;
    GlibcIconv(const char* to, const char* from) : cd(iconv_open(to, from)) {
        // iconv_open reports failure by the value -1, not by null.
        if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    }
    ~GlibcIconv() { iconv_close(cd); }
    // Converts n bytes at in into out of room bytes; the bytes written.
    size_t operator()(const char* in, size_t n, char* out, size_t room) {
        char* ip = const_cast<char*>(in);
        char* op = out;
        // iconv moves ip and op forward and counts n and room down. Both counts are this call's
        // own copies, and the distance op has moved is the result.
        iconv(cd, &ip, &n, &op, &room);
        return static_cast<size_t>(op - out);
    }
};

void BM_TextEncode_PeerIconv(benchmark::State& st) {
    GlibcIconv to("UCS-2BE", "ISO-8859-1");
    Peer p;
    // Two bytes for each of the 40 characters and two for the terminator: 82.
    std::vector<char> ucs(2 * kText.size() + 2);
    for (auto _ : st) {
        p.Start(XDR_ENCODE);
        for (int k = 0; k < 64; ++k) {
            // The length includes the zero at the end, so 41 characters go in and 82 bytes come
            // out, the same payload as Ucs2 gives.
            u_int n = static_cast<u_int>(to(kText.c_str(), kText.size() + 1, ucs.data(), ucs.size()));
            char* b = ucs.data();
            xdr_bytes(&p.x, &b, &n, 1 << 20);
        }
        benchmark::DoNotOptimize(p.buf.data());
    }
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextEncode_PeerIconv);

void BM_TextDecode_PeerIconv(benchmark::State& st) {
    GlibcIconv back("ISO-8859-1", "UCS-2BE");
    auto ucs = Ucs2(kText);
    std::vector<char> wire(ucs.size());
    Peer p;
    // The wire bytes are prepared once, already in UCS-2, so the loop measures reading and the
    // conversion back.
    p.Start(XDR_ENCODE);
    for (int k = 0; k < 64; ++k) {
        char* b = ucs.data();
        u_int n = static_cast<u_int>(ucs.size());
        xdr_bytes(&p.x, &b, &n, 1 << 20);
    }
    char field[121];
    for (auto _ : st) {
        p.Start(XDR_DECODE);
        for (int k = 0; k < 64; ++k) {
            char* b = wire.data();
            u_int n = 0;
            xdr_bytes(&p.x, &b, &n, static_cast<u_int>(wire.size()));
            // n is the count just read from the wire, 82, and gives 41 bytes with the terminator,
            // well within field.
            back(wire.data(), n, field, sizeof field);
        }
        benchmark::DoNotOptimize(field);
    }
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextDecode_PeerIconv);

// The floor: converting the same text to UCS-2 into a ready buffer, nothing else.
void BM_TextConvertOnly(benchmark::State& st) {
    ZabIconvHandle* h = nullptr;
    if (ZabICONV_Init(Conv().startup, 819, 13488, &h) != ZABICONV_OKAY) std::abort();
    std::vector<char> out(2 * kText.size() + 2);
    for (auto _ : st) {
        for (int k = 0; k < 64; ++k) {
            // The converter takes the capacity in n and leaves the length there, so n must be set
            // again before each call.
            size_t n = out.size();
            ZabICONV_Convert(h, kText.c_str(), kText.size() + 1, out.data(), &n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    ZabICONV_Term(h);
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextConvertOnly);

// The floor of decoding: converting the UCS-2 text back, nothing else.
void BM_TextConvertBackOnly(benchmark::State& st) {
    // A converter works in one direction. "to" prepares the input outside the timing, and "back"
    // is the one measured.
    ZabIconvHandle* to = nullptr;
    ZabIconvHandle* back = nullptr;
    if (ZabICONV_Init(Conv().startup, 819, 13488, &to) != ZABICONV_OKAY) std::abort();
    if (ZabICONV_Init(Conv().startup, 13488, 819, &back) != ZABICONV_OKAY) std::abort();
    std::vector<char> ucs(2 * kText.size() + 2);
    size_t ucs_size = ucs.size();
    // ucs_size enters as the capacity, 82, and leaves as the length written; the timed loop uses
    // that as its input length.
    ZabICONV_Convert(to, kText.c_str(), kText.size() + 1, ucs.data(), &ucs_size);
    char field[121];
    for (auto _ : st) {
        for (int k = 0; k < 64; ++k) {
            size_t n = sizeof field;
            ZabICONV_Convert(back, ucs.data(), ucs_size, field, &n);
        }
        benchmark::DoNotOptimize(field);
    }
    ZabICONV_Term(to);
    ZabICONV_Term(back);
    st.SetItemsProcessed(st.iterations() * 64);
}
BENCHMARK(BM_TextConvertBackOnly);

}  // namespace
