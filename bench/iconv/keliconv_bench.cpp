// Conversion speed through ZabICONV_Convert (one call per string, as the XDR stream makes them) and
// through ybiconv, next to glibc iconv and ICU on the same pairs, for short strings and bulk text.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keliconv.h"
#include "ybiconv.h"

namespace {

// The handle is made on the first call and then shared by the benchmarks that need one. A failed
// startup ends the process with status 1, so callers get a handle without checking it.
ZabIconvStartupHandle Startup() {
    static ZabIconvStartupHandle h = [] {
        ZabIconvStartupHandle s = nullptr;
        if (ZabICONV_Startup(&s, KELICONV_BENCH_LOCALE) != ZABICONV_OKAY) {
            fprintf(stderr, "no conversion tables in %s\n", KELICONV_BENCH_LOCALE);
            exit(1);
        }
        return s;
    }();
    return h;
}

// A pair of code pages with the peers' names for both sides and a sample text in UCS-2.
struct PairDef {
    ZabIconvCP from, to;
    const char* glibc_from;
    const char* glibc_to;
    const char* icu_page;  // the non-UCS side for ICU
    // Picks the direction in both SampleInput and Icu, where the two ICU calls count their lengths
    // in different units.
    bool to_ucs;           // page -> UCS-2 (else UCS-2 -> page)
};

// Each page appears in both directions. The table must have static storage, because the registered
// benchmarks keep references to its rows and run long after Register has returned.
constexpr PairDef kPairs[] = {
    {850, 13488, "IBM850", "UCS-2LE", "cp850", true}, {13488, 850, "UCS-2LE", "IBM850", "cp850", false},
    {37, 13488, "IBM037", "UCS-2LE", "cp37", true},   {13488, 37, "UCS-2LE", "IBM037", "cp37", false},
    {943, 13488, "IBM943", "UCS-2LE", "cp943", true}, {13488, 943, "UCS-2LE", "IBM943", "cp943", false},
    {930, 13488, "IBM930", "UCS-2LE", "cp930", true}, {13488, 930, "UCS-2LE", "IBM930", "cp930", false},
};

// Repeats a base text and cuts it to exactly `chars` units. The Latin base has 25 units, so 16
// gives "Customer: Müller", and 32768 takes 1311 copies (32775 units) before the cut. Every
// character used fits one UTF-16 unit, so the cut cannot split one.
std::u16string SampleUnits(const PairDef& p, size_t chars) {
    const bool cjk = p.from == 943 || p.to == 943 || p.from == 930 || p.to == 930;
    const std::u16string base =
        cjk ? u"Name: \u5C71\u7530\u592A\u90CE, \u6771\u4EAC 12" : u"Customer: M\u00FCller, K\u00F6ln 42";
    std::u16string s;
    while (s.size() < chars) s += base;
    s.resize(chars);
    return s;
}

// The sample in the pair's source form (made with ICU).
std::string SampleInput(const PairDef& p, size_t chars) {
    std::u16string units = SampleUnits(p, chars);
    // A UCS-2 source is the units' own bytes in host order, which matches the UCS-2LE names on a
    // little-endian machine: 16 units become 32 bytes.
    if (!p.to_ucs) return std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size());
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(p.icu_page, &e);
    // Four bytes per unit plus 8 leaves room for double-byte characters and for the shift bytes of
    // a stateful page such as 930.
    std::string out(4 * units.size() + 8, '\0');
    int32_t n =
        ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &e);
    ucnv_close(c);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The rate counts source bytes, not output. The short 850 sample is 16 bytes towards UCS-2 but 32
// bytes the other way, so compare implementations within one direction.
void SetBytes(benchmark::State& state, size_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The converter is opened and the sample built before the loop, so the timing holds conversion
// alone. The other implementations below follow the same plan.
void Ours(benchmark::State& state, const PairDef& p, size_t chars) {
    ZabIconvHandle* h = nullptr;
    if (ZabICONV_Init(Startup(), p.from, p.to, &h) != ZABICONV_OKAY) {
        state.SkipWithError("no converter");
        return;
    }
    const std::string in = SampleInput(p, chars);
    std::vector<char> out(4 * in.size() + 8);
    for (auto _ : state) {
        // The length goes in by address, so it is set back to the full capacity for each call.
        size_t n = out.size();
        ZabIconvRC rc = ZabICONV_Convert(h, in.data(), in.size(), out.data(), &n);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, in.size());
    ZabICONV_Term(h);
}

void Glibc(benchmark::State& state, const PairDef& p, size_t chars) {
    // iconv_open takes the target name first, then the source.
    iconv_t cd = iconv_open(p.glibc_to, p.glibc_from);
    // The failure value is -1 cast to the handle type, so a null test would miss it.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no glibc converter");
        return;
    }
    const std::string in = SampleInput(p, chars);
    std::vector<char> out(4 * in.size() + 8);
    for (auto _ : state) {
        // Puts the descriptor back in its initial shift state, so each round converts a separate
        // string.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and lowers both counts, so all four are set again each round.
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
        // A null input with a real output buffer writes any closing shift sequence, which a
        // stateful target such as IBM930 needs to end the string.
        benchmark::DoNotOptimize(iconv(cd, nullptr, nullptr, &op, &ol));
    }
    SetBytes(state, in.size());
    iconv_close(cd);
}

void Icu(benchmark::State& state, const PairDef& p, size_t chars) {
    UErrorCode e = U_ZERO_ERROR;
    // One converter serves both directions, since ICU's other side is always UTF-16.
    UConverter* c = ucnv_open(p.icu_page, &e);
    const std::string in = SampleInput(p, chars);
    std::vector<char> out(4 * in.size() + 8);
    for (auto _ : state) {
        // ICU calls return at once when the code passed in already holds a failure, so it is
        // cleared before each conversion.
        e = U_ZERO_ERROR;
        int32_t n;
        if (p.to_ucs) {
            // Here the capacity counts UChars, hence the half, and the source counts bytes. In the
            // other branch it is the reverse.
            n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size() / 2),
                              in.data(), static_cast<int32_t>(in.size()), &e);
        } else {
            n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(in.data()),
                                static_cast<int32_t>(in.size() / 2), &e);
        }
        benchmark::DoNotOptimize(n);
    }
    SetBytes(state, in.size());
    ucnv_close(c);
}

// The framework alone: one ybiconv call per string, without the code-page layer.
void Framework(benchmark::State& state, const PairDef& p, size_t chars) {
    char from[ZABICONV_CS_SIZE], to[ZABICONV_CS_SIZE];
    ZabICONV_CodePageToCodeSet(Startup(), p.from, from);
    ZabICONV_CodePageToCodeSet(Startup(), p.to, to);
    // The target comes first here too, as with iconv_open.
    ybiconv_t cd = ybiconv_open(Startup(), to, from);
    if (cd == YBICONV_FAILED) {
        state.SkipWithError("no converter");
        return;
    }
    const std::string in = SampleInput(p, chars);
    std::vector<char> out(4 * in.size() + 8);
    for (auto _ : state) {
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        benchmark::DoNotOptimize(ybiconv(cd, &ip, &il, &op, &ol));
    }
    SetBytes(state, in.size());
    ybiconv_close(Startup(), cd);
}

void Register() {
    struct Size {
        const char* name;
        // Counts UTF-16 units, not bytes.
        size_t chars;
    } const sizes[] = {{"short", 16}, {"bulk", 32768}};
    struct Impl {
        const char* name;
        void (*fn)(benchmark::State&, const PairDef&, size_t);
    } const impls[] = {{"ours", Ours}, {"ybiconv", Framework}, {"glibc", Glibc}, {"icu", Icu}};
    for (const PairDef& p : kPairs)
        for (const Size& s : sizes)
            for (const Impl& i : impls) {
                // Gives names such as 850_to_13488/short/ours. The implementation varies fastest,
                // so the four results for one pair and size are listed together.
                std::string name =
                    std::to_string(p.from) + "_to_" + std::to_string(p.to) + "/" + s.name + "/" + i.name;
                // The size and implementation are copied because those arrays are local to
                // Register; the pair can be a reference because kPairs is static.
                benchmark::RegisterBenchmark(name.c_str(),
                                             [&p, s, i](benchmark::State& st) { i.fn(st, p, s.chars); });
            }
}

// The initialiser runs Register before main, so the 64 benchmarks (8 pairs, 2 sizes, 4
// implementations) are known when the library starts. kPairs is constexpr and therefore ready by
// then.
const int kRegistered = (Register(), 0);

}  // namespace
