/* Hit lists: 100,000 one-block documents of one application group in load order (dates rising, a few
 * hundred a day, accounts and amounts from a seeded generator) filed by the folder search's row
 * function with sorting during the search on one criterion (date) and on two (date falling, account
 * rising), and a list of the same documents in random order sorted by CsvSortHits on two criteria
 * (account, amount falling). Beside each, std::stable_sort of the same document records with the
 * same comparison, in the same run; the first run of each checks that both orders are identical. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "com/kelcsvhit_testutil.h"

namespace {

using namespace kelcsvhit_test;

constexpr int kRows = 100000;

struct Data {
    int32_t date;
    std::string account;
    double amount;
};

const std::vector<Data>& Rows() {
    static const std::vector<Data> rows = [] {
        std::mt19937 rng(20260101);
        std::vector<Data> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            char acc[16];
            std::snprintf(acc, sizeof acc, "ACC%05u", static_cast<unsigned>(rng() % 100000));
            out.push_back({20454 + static_cast<int32_t>(static_cast<int64_t>(i) * 365 / kRows), acc,
                           static_cast<double>(rng() % 100000) / 100});
        }
        return out;
    }();
    return rows;
}

// The documents of the rows, in the given order of row numbers.
std::vector<ZabDoc*> MakeDocs(Archive& a, const std::vector<int>& order) {
    std::vector<ZabDoc*> docs;
    docs.reserve(order.size());
    for (int i : order) {
        const Data& r = Rows()[i];
        ZabDoc* d = a.Doc0(r.date, r.account.c_str(), r.amount);
        d->flds[g0Seq].i = i;
        docs.push_back(d);
    }
    return docs;
}

std::vector<int> LoadOrder() {
    std::vector<int> v(kRows);
    for (int i = 0; i < kRows; ++i) v[i] = i;
    return v;
}

std::vector<int> RandomOrder() {
    std::vector<int> v = LoadOrder();
    std::shuffle(v.begin(), v.end(), std::mt19937(7));
    return v;
}

std::vector<int> ListOrder(Archive& a) {
    std::vector<int> out;
    for (_CommonServerInternalHit* h = CsGetFirstHit(a.srv, a.node); h != nullptr; h = h->pNext)
        out.push_back(h->pADoc->flds[g0Seq].i);
    return out;
}

// The comparison of the sort criteria written on the document values.
struct Cmp {
    int n;
    CsvHitSort order[2];
    bool operator()(const ZabDoc* x, const ZabDoc* y) const {
        for (int k = 0; k < n; ++k) {
            int r = 0;
            switch (order[k].CritNum) {
                case kDate:
                    r = x->flds[g0Date].i < y->flds[g0Date].i ? -1 : (x->flds[g0Date].i > y->flds[g0Date].i);
                    break;
                case kAccount:
                    r = std::strcmp(x->flds[g0Account].str, y->flds[g0Account].str);
                    break;
                default:
                    r = x->flds[g0Amount].d < y->flds[g0Amount].d
                            ? -1
                            : (x->flds[g0Amount].d > y->flds[g0Amount].d);
                    break;
            }
            if (r != 0) return order[k].Ascending ? r < 0 : r > 0;
        }
        return false;
    }
};

std::vector<int> PeerOrder(std::vector<ZabDoc*> docs, const Cmp& cmp) {
    std::stable_sort(docs.begin(), docs.end(), cmp);
    std::vector<int> out;
    out.reserve(docs.size());
    for (const ZabDoc* d : docs) out.push_back(d->flds[g0Seq].i);
    return out;
}

const Cmp kOne{1, {{kDate, TRUE}, {}}};
const Cmp kTwo{2, {{kDate, FALSE}, {kAccount, TRUE}}};
const Cmp kResort{2, {{kAccount, TRUE}, {kAmount, FALSE}}};

// Filing during the search.
void Filing(benchmark::State& state, const Cmp& cmp) {
    const CsvBool saved = HitlistSortDuringSearchSupported;
    HitlistSortDuringSearchSupported = TRUE;
    bool checked = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto a = std::make_unique<Archive>();
        a->csv.NumSortCrit = cmp.n;
        std::copy(cmp.order, cmp.order + cmp.n, a->csv.SortOrder);
        std::vector<ZabDoc*> docs = MakeDocs(*a, LoadOrder());
        state.ResumeTiming();
        for (ZabDoc* d : docs) benchmark::DoNotOptimize(DocQueryCallback(a->srv, d));
        state.PauseTiming();
        if (!checked && ListOrder(*a) != PeerOrder(docs, cmp)) state.SkipWithError("orders differ");
        checked = true;
        a.reset();
        state.ResumeTiming();
    }
    HitlistSortDuringSearchSupported = saved;
    state.SetItemsProcessed(state.iterations() * kRows);
}

void PeerFiling(benchmark::State& state, const Cmp& cmp) {
    auto a = std::make_unique<Archive>();
    const std::vector<ZabDoc*> docs = MakeDocs(*a, LoadOrder());
    for (auto _ : state) {
        std::vector<ZabDoc*> v = docs;
        std::stable_sort(v.begin(), v.end(), cmp);
        benchmark::DoNotOptimize(v.data());
    }
    for (ZabDoc* d : docs) ZabCS_DocFree(a->group(0), d);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_FileSortedOneCriterion(benchmark::State& s) {
    Filing(s, kOne);
}
void BM_PeerStableSortOneCriterion(benchmark::State& s) {
    PeerFiling(s, kOne);
}
void BM_FileSortedTwoCriteria(benchmark::State& s) {
    Filing(s, kTwo);
}
void BM_PeerStableSortTwoCriteria(benchmark::State& s) {
    PeerFiling(s, kTwo);
}

void BM_SortHits(benchmark::State& state) {
    const CsvBool saved = HitlistSortDuringSearchSupported;
    HitlistSortDuringSearchSupported = FALSE;
    auto a = std::make_unique<Archive>();
    std::vector<ZabDoc*> docs = MakeDocs(*a, RandomOrder());
    for (ZabDoc* d : docs) DocQueryCallback(a->srv, d);
    const std::vector<int> peer = PeerOrder(docs, kResort);
    CsvHitSort order[2] = {kResort.order[0], kResort.order[1]};
    CsvHitSort arrival[1] = {{kSeq, TRUE}};
    bool checked = false;
    for (auto _ : state) {
        CsvSortHits(a->server(), &a->csv, 2, order, nullptr, nullptr);
        state.PauseTiming();
        if (!checked && ListOrder(*a) != peer) state.SkipWithError("orders differ");
        checked = true;
        // Back to a shuffled order for the next run.
        CsvSortHits(a->server(), &a->csv, 1, arrival, nullptr, nullptr);
        state.ResumeTiming();
    }
    HitlistSortDuringSearchSupported = saved;
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PeerStableSortResort(benchmark::State& state) {
    auto a = std::make_unique<Archive>();
    const std::vector<ZabDoc*> docs = MakeDocs(*a, RandomOrder());
    for (auto _ : state) {
        std::vector<ZabDoc*> v = docs;
        std::stable_sort(v.begin(), v.end(), kResort);
        benchmark::DoNotOptimize(v.data());
    }
    for (ZabDoc* d : docs) ZabCS_DocFree(a->group(0), d);
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_FileSortedOneCriterion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStableSortOneCriterion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileSortedTwoCriteria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStableSortTwoCriteria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStableSortResort)->Unit(benchmark::kMillisecond);
