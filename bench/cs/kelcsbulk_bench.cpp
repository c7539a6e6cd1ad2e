/* Bulk retrieval of 5,000 documents of the sample archive (its 300 documents of three groups handed
 * again and again, in a shuffled order) in one engine run, beside one ZabCS_DocGet per document of
 * the same list, in the same run. Both count the bytes they receive; the first run checks that the
 * two totals agree. */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kelcs.h"
#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcsreq.h"
#include "kelsample.h"

namespace {

// Length of the list that one iteration retrieves; both benchmarks report iterations times this
// number as items processed.
constexpr size_t kDocs = 5000;

// Borrowed pointers: the same group, storage set and document appear in many items, so no item may
// free what it points to.
struct Item {
    ZabApplGroup* ag;
    ZabAppl* appl;
    ZabStorageSet* sset;
    ZabDoc* doc;
};

// The agid of the group name in either folder of the sample.
ZabAgid GroupId(ZabServer* s, const char* name) {
    // The query callback gathers folder ids alone; the folders are opened one by one after the
    // query has ended. Take frees each row itself and returns ZABCS_ROW_KEPT, the same answer Keep
    // gives for the rows it stores.
    struct Folders {
        std::vector<ZabFid> fids;
        static int Take(void* cb, ZabFolder* f) {
            static_cast<Folders*>(cb)->fids.push_back(f->fid);
            ZabCS_FolderFree(f);
            return ZABCS_ROW_KEPT;
        }
    } folders;
    // The callbacks get their state through pri_cb, so it is set just before the query and cleared
    // after it, before the local it points to goes away.
    s->pri_cb = &folders;
    ZabCS_FolderQuery(s, s->sec_id->ids, nullptr, nullptr, 0, nullptr, Folders::Take);
    s->pri_cb = nullptr;
    // Stays 0 when no readable folder lists the name, which Fixture takes as a failed set-up; if
    // several list it, the last one found wins.
    ZabAgid agid = 0;
    for (ZabFid fid : folders.fids) {
        ZabFolder* f = nullptr;
        if (ZabCS_FolderGetInfo(s, fid, s->sec_id->ids, &f) != ZABCS_OKAY) continue;
        for (ZabIndex i = 0; i < f->appl_grp_num; ++i)
            if (std::strcmp(f->appl_grps[i].name, name) == 0) agid = f->appl_grps[i].agid;
        ZabCS_FolderFree(f);
    }
    return agid;
}

struct Fixture {
    ZabServer s{};
    ZabIconvStartupHandle iconv = nullptr;
    std::vector<ZabApplGroup*> groups;
    std::vector<ZabStorageSet*> sets;
    std::vector<Item> items;
    bool ok = false;
    // Names the step under way. Each step sets it before it starts, so an early return leaves the
    // name of the step that failed for the error message.
    std::string why = "start";

    // Relies on the constructor having pushed the current group and its storage set before the
    // query starts: back() ties each row to them.
    static int Keep(void* cb, ZabDoc* doc) {
        auto* f = static_cast<Fixture*>(cb);
        ZabApplGroup* ag = f->groups.back();
        f->items.push_back({ag, &ag->appls[0], f->sets.back(), doc});
        return ZABCS_ROW_KEPT;
    }

    Fixture() {
        char tmpl[] = "/tmp/kelbulkbench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        // Recorded before the later steps, so the destructor removes the directory even when one
        // of them fails.
        dir = tmpl;
        ZabICONV_Startup(&iconv, nullptr);
        KelSampleInfo info{};
        why = "build";
        if (KelSample_Build(tmpl, iconv, &info) != 0) return;
        why = "handle";
        if (KelSample_LocalHandle(&info, iconv, &s) != 0) return;
        ZabUser u{};
        why = "login";
        if (ZabCS_ServerLogin(&s, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, &u) != ZABCS_OKAY) return;
        why = "groups";
        // The order matters: sets[0] becomes the storage set of the first name, and BM_BulkEngine
        // passes that one to the bulk call.
        const char* names[] = {KELSAMPLE_AG_LINE, KELSAMPLE_AG_PDF, KELSAMPLE_AG_AFP};
        for (const char* name : names) {
            const ZabAgid agid = GroupId(&s, name);
            if (agid == 0) return;
            ZabApplGroup* ag = nullptr;
            ZabStorageSet* sset = nullptr;
            if (ZabCS_ApplGroupGetInfo(&s, agid, s.sec_id->ids, &ag) != ZABCS_OKAY) return;
            groups.push_back(ag);
            if (ZabCS_StorageSetGetInfo(&s, ag->sid, nullptr, &sset) != ZABCS_OKAY) return;
            sets.push_back(sset);
            s.pri_cb = this;
            const ZabCS rc = ZabCS_DocQuery(&s, ag, "", nullptr, nullptr, nullptr, 0, 'N', 0, Keep);
            s.pri_cb = nullptr;
            if (rc != ZABCS_OKAY) return;
        }
        // Documents of the AFP group are retrieved with the application their kind names; the
        // large object is left out so that both sides read the same bytes.
        std::vector<Item> all;
        for (const Item& it : items)
            if (!ZabCS_DocIsLargeObject(it.doc->handle)) all.push_back(it);
        // A fixed seed makes the shuffles repeatable from run to run.
        std::mt19937 rng(5000);
        std::vector<Item> list;
        // Each pass adds the whole set in a new order until the list is full. With 299 documents,
        // sixteen passes give 4784 entries and the seventeenth stops after 216.
        while (list.size() < kDocs) {
            std::shuffle(all.begin(), all.end(), rng);
            for (size_t k = 0; k < all.size() && list.size() < kDocs; ++k) list.push_back(all[k]);
        }
        // Keeps the queried rows, one entry each, before items is replaced by the list in which
        // the same pointers recur.
        owned = items;
        items = list;
        ok = true;
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::vector<Item> owned;
    std::string dir;
};

// Built on the first call, ahead of the timed loop, and shared by both benchmarks, so they work on
// the same list and login.
Fixture& F() {
    static Fixture f;
    return f;
}

struct Count {
    const std::vector<Item>* items;
    size_t next = 0;
    uint64_t bytes = 0;
    static int Doc(void* cb, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
        auto* c = static_cast<Count*>(cb);
        // Null group and document tell the engine that the list has ended; id is left unwritten
        // then.
        if (c->next >= c->items->size()) {
            *ag = nullptr;
            *doc = nullptr;
            return 0;
        }
        const Item& it = (*c->items)[c->next];
        *ag = it.ag;
        *doc = it.doc;
        *id = static_cast<uint32_t>(c->next++);
        return 0;
    }
    static void Handle(void*, uint32_t, uint32_t, ZabAnnType, uint32_t) {}
    static int Data(void* cb, char*, uint32_t len) {
        static_cast<Count*>(cb)->bytes += len;
        return 1;
    }
};

// Carry the totals from one benchmark to the other. The bulk one is registered first, so its total
// is there when BM_DocGetEach compares; if it was filtered out, the zero turns the check off.
uint64_t g_bulk_bytes = 0, g_get_bytes = 0;

void BM_BulkEngine(benchmark::State& state) {
    Fixture& f = F();
    if (!f.ok) {
        state.SkipWithError(("sample archive not available: " + f.why).c_str());
        return;
    }
    for (auto _ : state) {
        // A new Count for each iteration, because next must start at 0 or the second iteration
        // would find the list already used up.
        Count c{&f.items};
        f.s.pri_cb = &c;
        const ZabCS rc =
            ZabCS_DocBulkProcess(&f.s, f.sets[0], nullptr, 0, 'N', Count::Doc, Count::Handle, Count::Data);
        f.s.pri_cb = nullptr;
        if (rc != ZABCS_OKAY) state.SkipWithError("bulk retrieval failed");
        g_bulk_bytes = c.bytes;
        benchmark::DoNotOptimize(c.bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocs));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bulk_bytes));
}
BENCHMARK(BM_BulkEngine)->Unit(benchmark::kMillisecond);

void BM_DocGetEach(benchmark::State& state) {
    Fixture& f = F();
    if (!f.ok) {
        state.SkipWithError(("sample archive not available: " + f.why).c_str());
        return;
    }
    for (auto _ : state) {
        Count c{&f.items};
        f.s.pri_cb = &c;
        for (const Item& it : f.items) {
            // Groups with one application keep this default. In the others the alias is compared
            // with the sixth field value, and a missing alias or value counts as no match.
            ZabAppl* appl = it.appl;
            // The application whose alias the document's kind names, as a single retrieval asks.
            for (ZabIndex a = 0; it.ag->appl_num > 1 && a < it.ag->appl_num; ++a)
                if (it.ag->appls[a].alias.str != nullptr && it.doc->flds[5].str != nullptr &&
                    std::strcmp(it.ag->appls[a].alias.str, it.doc->flds[5].str) == 0)
                    appl = &it.ag->appls[a];
            // Takes the document type from the application chosen above, so the choice has to come
            // first.
            if (ZabCS_DocGet(&f.s, it.ag, appl, it.sset, it.doc, nullptr, appl->doc_type, 'N', 'N',
                             Count::Data, nullptr, 0) != ZABCS_OKAY)
                state.SkipWithError("retrieval failed");
        }
        f.s.pri_cb = nullptr;
        g_get_bytes = c.bytes;
        benchmark::DoNotOptimize(c.bytes);
    }
    if (g_bulk_bytes != 0 && g_get_bytes != g_bulk_bytes)
        state.SkipWithError("the two sides read different totals");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocs));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_get_bytes));
}
BENCHMARK(BM_DocGetEach)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
