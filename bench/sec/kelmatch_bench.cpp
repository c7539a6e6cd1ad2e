// The wildcard matcher on many-star patterns over 10 KB subjects, against SQLite's LIKE and the C
// library's fnmatch. The patterns use only stars and literals, where the three agree ('*' for
// fnmatch, '%' for the others).

#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "kelutil.h"

namespace {

// Times three matchers on the same subject and pattern pairs. MakeWork builds the pairs, Cases
// keeps them for the life of the process, and AllCases registers one argument per pair, which each
// benchmark uses as an index into Cases. Bytes per second count the subject's size only, so the
// rates can be compared between matchers on one case.
struct Work {
    const char* name;
    std::string subject;
    std::string pattern;  // with '%'
};

std::vector<Work> MakeWork() {
    std::mt19937 rng(10);
    std::string text(10240, ' ');
    for (char& c : text) c = "abcdefgh"[std::uniform_int_distribution<int>(0, 7)(rng)];
    // Stars between pieces of the subject taken in order: a match found by scanning.
    auto pieces = [&](int k) {
        std::string p = "%";
        // The pieces are spaced so that they follow each other without overlap, which makes the
        // match certain. For k = 8 the step is 10240 / 9 = 1137, and the 3-character pieces start
        // at 1137, 2274 and so on to 9096.
        for (int i = 0; i < k; ++i) p += text.substr((text.size() / (k + 1)) * (i + 1), 3) + "%";
        return p;
    };
    const std::string a10k(10240, 'a');
    // The subject is all a's, so the final b is never found: k = 2 gives %a%a%b, and a matcher
    // that retries every split of the a's does far more work than the subject's length suggests.
    auto stars_then_b = [](int k) {
        std::string p;
        for (int i = 0; i < k; ++i) p += "%a";
        return p + "%b";
    };
    return {
        {"8 stars, match", text, pieces(8)},
        {"64 stars, match", text, pieces(64)},
        {"8 stars, piece missing", text, pieces(8) + "zz%"},
        {"8 stars then b over a's", a10k, stars_then_b(8)},
        {"64 stars then b over a's", a10k, stars_then_b(64)},
        {"star, 16 a's and b over a's", a10k, "%" + std::string(16, 'a') + "b%"},
    };
}

const std::vector<Work>& Cases() {
    // AllCases already needs the cases during static initialization, when the benchmarks are
    // registered; building them on first use covers that.
    static const std::vector<Work> w = MakeWork();
    return w;
}

void BM_ZabUtilSubstring(benchmark::State& state) {
    const Work& w = Cases()[state.range(0)];
    state.SetLabel(w.name);
    for (auto _ : state) benchmark::DoNotOptimize(ZabUTIL_Substring(w.pattern.c_str(), w.subject.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.subject.size()));
}

void BM_SqliteLike(benchmark::State& state) {
    const Work& w = Cases()[state.range(0)];
    state.SetLabel(w.name);
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2", -1, &stmt, nullptr);
    for (auto _ : state) {
        // Comes first because a stepped statement cannot be bound again until it is reset.
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, w.subject.data(), static_cast<int>(w.subject.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, w.pattern.data(), static_cast<int>(w.pattern.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.subject.size()));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_Fnmatch(benchmark::State& state) {
    const Work& w = Cases()[state.range(0)];
    state.SetLabel(w.name);
    std::string glob = w.pattern;
    for (char& c : glob) {
        if (c == '%') c = '*';
    }
    for (auto _ : state) benchmark::DoNotOptimize(fnmatch(glob.c_str(), w.subject.c_str(), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.subject.size()));
}

void AllCases(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < Cases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_ZabUtilSubstring)->Apply(AllCases);
BENCHMARK(BM_SqliteLike)->Apply(AllCases);
BENCHMARK(BM_Fnmatch)->Apply(AllCases);

}  // namespace
