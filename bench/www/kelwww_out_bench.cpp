// The reply collector against a std::string grown by doubling, on the two shapes a reply takes: a
// document of 64 MB arriving in 32 KB blocks, and a hit-list page made of 10,000 small formatted
// rows. Both sides assemble the finished reply into one new heap buffer at the end, as the
// collector's getData does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../src/www/kelwww_out.h"

namespace {

constexpr size_t kPiece = 32 * 1024;
constexpr size_t kDocument = 64 * 1024 * 1024;
constexpr int kRows = 10000;

// One block of a text document: statement lines, as line data comes from the archive.
const std::vector<char>& Block() {
    static const std::vector<char> block = [] {
        std::vector<char> b;
        b.reserve(kPiece);
        for (int line = 0; b.size() < kPiece; ++line) {
            char text[96];
            const int n =
                snprintf(text, sizeof text, "%06d  ACCOUNT 00421-%05d  STATEMENT 2026-12  BALANCE %10.2f\n",
                         line, (line * 7919) % 100000, line * 13.37);
            for (int k = 0; k < n && b.size() < kPiece; ++k) b.push_back(text[k]);
        }
        return b;
    }();
    return block;
}

// The name shown in row i of a hit list.
const char* RowName(int i) {
    static const char* const names[] = {"Quarterly statement", "Invoice 2026/0042", "Delivery note",
                                        "Credit memo", "Annual report, branch Nord"};
    return names[i % 5];
}

CONFIG* Config() {
    static CONFIG* c = [] {
        CONFIG* p = new CONFIG();
        p->iCodepage = 1208;  // the page as sent: nothing to convert on either side
        return p;
    }();
    return c;
}

void BM_Document_OutputDriver(benchmark::State& state) {
    const std::vector<char>& block = Block();
    for (auto _ : state) {
        OutputDriver out(Config());
        for (size_t got = 0; got < kDocument; got += kPiece) out.addData(block.data(), block.size());
        char* reply = nullptr;
        size_t length = 0;
        out.getData(&reply, &length);
        benchmark::DoNotOptimize(reply);
        free(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDocument));
}
BENCHMARK(BM_Document_OutputDriver)->Unit(benchmark::kMillisecond);

void BM_Document_StdString(benchmark::State& state) {
    const std::vector<char>& block = Block();
    for (auto _ : state) {
        std::string s;
        for (size_t got = 0; got < kDocument; got += kPiece) s.append(block.data(), block.size());
        char* reply = static_cast<char*>(malloc(s.size() + 1));
        memcpy(reply, s.data(), s.size() + 1);
        benchmark::DoNotOptimize(reply);
        free(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDocument));
}
BENCHMARK(BM_Document_StdString)->Unit(benchmark::kMillisecond);

void BM_Page_OutputDriver(benchmark::State& state) {
    for (auto _ : state) {
        OutputDriver out(Config());
        out.setOutputCP(1208);
        for (int i = 0; i < kRows; ++i) out.addItem("<tr><td>%s</td><td>%d</td></tr>\n", RowName(i), i);
        char* reply = nullptr;
        size_t length = 0;
        out.getData(&reply, &length);
        benchmark::DoNotOptimize(reply);
        free(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_Page_OutputDriver)->Unit(benchmark::kMicrosecond);

void BM_Page_StdString(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kRows; ++i) {
            char row[128];
            const int n = snprintf(row, sizeof row, "<tr><td>%s</td><td>%d</td></tr>\n", RowName(i), i);
            s.append(row, static_cast<size_t>(n));
        }
        char* reply = static_cast<char*>(malloc(s.size() + 1));
        memcpy(reply, s.data(), s.size() + 1);
        benchmark::DoNotOptimize(reply);
        free(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_Page_StdString)->Unit(benchmark::kMicrosecond);

}  // namespace
