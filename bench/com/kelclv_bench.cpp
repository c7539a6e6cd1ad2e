/* Line-data viewer: a generated ANSI stream document (133-byte records, a new page every 60 lines,
 * 100 MB by default, KELCLV_BENCH_MB to change) read from memory through the file-request callback.
 * Scan, every page with every line, and single page loads at the start and the end, each reported
 * in pages per second beside a plain loop that only splits the same bytes into records. */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelclv.h"

namespace {

struct Mem {
    const std::string* data;
    size_t pos;
};

CsvBool FileCB(CsvDoc* doc, unsigned char req, long value, long* ret, char* buf) {
    auto* m = static_cast<Mem*>(doc->pUserData);
    if (req == 'R') {
        size_t left = m->data->size() - std::min(m->pos, m->data->size());
        size_t n = std::min(static_cast<size_t>(value), left);
        memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        *ret = static_cast<long>(n);
    } else if (req == 'G') {
        *ret = static_cast<long>(m->pos);
    } else if (req == 'S') {
        m->pos = static_cast<size_t>(value);
    }
    return TRUE;
}

CsvBool NoTable(CsvNum, ClvCodepageEntry**, CsvNum*) {
    return FALSE;
}

constexpr int kLinesPerPage = 60;

const std::string& Document() {
    static std::string doc = [] {
        const char* env = getenv("KELCLV_BENCH_MB");
        size_t mb = env ? strtoul(env, nullptr, 10) : 100;
        size_t want = (mb ? mb : 1) << 20;
        std::string s;
        s.reserve(want + 200);
        const char* words[] = {"ACCOUNT",  "BALANCE",    "12,345.67", "STATEMENT",
                               "CUSTOMER", "2026-12-26", "TOTAL"};
        for (size_t i = 0; s.size() < want; ++i) {
            std::string rec(1, i % kLinesPerPage == 0 ? '1' : ' ');
            for (size_t w = i; rec.size() < 133; ++w) rec += std::string(words[w % 7]) + ' ';
            rec.resize(133);
            s += rec;
            s += "\r\n";
        }
        return s;
    }();
    return doc;
}

struct Viewer {
    ClvHandle h = nullptr;
    CsvDoc doc{};
    Mem mem{&Document(), 0};
    ClvDoc* d = nullptr;
    Viewer() {
        ClvInit(&h, FileCB, NoTable, nullptr, nullptr, 0, 22, 819, 0, nullptr);
        doc.RecordFormat = 'S';
        doc.CarriageControl = 'A';
        doc.Codepage = 819;
        doc.LogView.Overstrike = 'S';
        doc.pUserData = &mem;
        d = ClvInitDoc(h, &doc, 0);
    }
    ~Viewer() { ClvTerm(h); }
};

/* The peer: split the bytes into records and count pages by the control byte. */
void BM_PlainSplit(benchmark::State& st) {
    const std::string& s = Document();
    long pages = 0;
    for (auto _ : st) {
        pages = 0;
        const char* p = s.data();
        const char* end = p + s.size();
        size_t bytes = 0;
        while (p < end) {
            const char* q = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n", 2));
            if (!q) q = end;
            if (*p == '1') ++pages;
            bytes += static_cast<size_t>(q - p);
            p = q + 2;
        }
        benchmark::DoNotOptimize(bytes);
    }
    st.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Scan(benchmark::State& st) {
    long pages = 0;
    for (auto _ : st) {
        Viewer v;
        pages = v.d ? v.d->NumPages : 0;
    }
    st.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EveryPageAndLine(benchmark::State& st) {
    Viewer v;
    long pages = v.d ? v.d->NumPages : 0;
    for (auto _ : st) {
        size_t bytes = 0;
        for (CsvPageNum p = 0; p < pages; ++p) {
            ClvSetPage(v.d, p);
            for (long l = 0; l < v.d->NumLinesOnCurrentPage; ++l)
                bytes += strlen(ClvGetLine(v.d, l, 0, 0, 0, 0, 0));
        }
        benchmark::DoNotOptimize(bytes);
    }
    st.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

/* One page load at the start (arg 0) or the end (arg 1) of the document, alternating two pages so
 * that none is served from the cached page. */
void BM_OnePage(benchmark::State& st) {
    Viewer v;
    CsvPageNum a = st.range(0) ? v.d->NumPages - 2 : 0;
    bool flip = false;
    for (auto _ : st) {
        ClvSetPage(v.d, a + (flip ? 1 : 0));
        flip = !flip;
    }
    st.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PlainSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryPageAndLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
