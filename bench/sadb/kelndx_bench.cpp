// Segment search and load against SQLite on the same rows: 1,000,000 index rows of five fields
// (a date, an account text, an amount, a rate and a name), SQLite with one index per column. Each
// search runs the whole query and reads every field of every hit; SQLite's statements are prepared
// once. Loads write the same rows, SQLite in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../tests/sadb/keldb_testutil.h"
#include "kelcsdoc.h"
#include "keldbdoc.h"

namespace {

// Times four WHERE shapes and a bulk load on both engines. TheWorld builds one data set on first
// use: MakeRows makes the rows, Batch turns slices of them into documents for ZabDB_DocLoad, and
// SqliteLoad inserts the same rows. The search benchmarks share that World and pick a kQueries
// entry by their argument, while the load benchmarks make their own rows and write to new tables.
// Both sides must hold the same rows, or their hits/query counters stop being comparable.
constexpr size_t kRows = 1000000;
// Must divide kRows: World steps by kChunk and takes a full chunk each time, so a remainder would
// make Batch index past the end of rows.
constexpr size_t kChunk = 100000;

struct Row {
    int16_t dt;
    char acct[11];
    int32_t amount;
    double rate;
    char name[13];
};

std::vector<Row> MakeRows(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows(n);
    for (Row& r : rows) {
        r.dt = static_cast<int16_t>(15000 + rng() % 3650);
        // Four digits, a space and five digits fill the 10 characters before the terminator; the
        // leading zeros give the prefix query 10,000 possible prefixes, about 100 rows each.
        std::snprintf(r.acct, sizeof r.acct, "%04u %05u", static_cast<unsigned>(rng() % 10000),
                      static_cast<unsigned>(rng() % 100000));
        r.amount = static_cast<int32_t>(rng() % 100000);
        r.rate = static_cast<double>(rng() % 2000) / 8.0;
        std::snprintf(r.name, sizeof r.name, "name%04u", static_cast<unsigned>(rng() % 1000));
    }
    return rows;
}

// The application group of the rows.
struct Group {
    ZabFieldFixedInfo flds[5] = {};
    ZabApplGroup ag{};
    Group() {
        const char* names[] = {"DT", "ACCT", "AMOUNT", "RATE", "NAME"};
        const char types[] = {'N', 'S', 'I', 'D', 'S'};
        // This order is the field order everywhere else: Batch fills f[0] to f[4] by it, and the
        // search reads flds by it.
        for (int i = 0; i < 5; ++i) {
            std::snprintf(flds[i].db_name, sizeof flds[i].db_name, "%s", names[i]);
            flds[i].type = static_cast<ZabFieldType>(types[i]);
        }
        flds[0].mask = 0x4;
        flds[1].info.str.len = 10;
        flds[4].info.str.len = 12;
        ag.agid = 5000;
        std::snprintf(ag.agid_name, sizeof ag.agid_name, "AAA");
        ag.flds_num = 5;
        // Points into this object, so a copied Group would still refer to the original's fields.
        ag.flds = flds;
    }
};

// Rows [from, from + n) as one array chunk of documents for a load.
struct Batch {
    std::vector<ZabDoc> docs;
    std::vector<ZabField> flds;
    std::vector<ZabDocHandle> handles;
    ZabDoc* chunk;
    ZabDocArray array{};
    // The vectors get their full size first, because documents, fields and handles are linked by
    // address below and a reallocation would break the links. String fields point into rows, so
    // rows must outlive the Batch and keep its storage.
    Batch(std::vector<Row>& rows, size_t from, size_t n) : docs(n), flds(n * 5), handles(n) {
        for (size_t i = 0; i < n; ++i) {
            Row& r = rows[from + i];
            ZabField* f = &flds[i * 5];
            f[0].n = r.dt;
            f[1].str = r.acct;
            f[2].i = r.amount;
            f[3].d = r.rate;
            f[4].str = r.name;
            // Names repeat after 100,000 rows while off keeps the full row number: row 123456 gets
            // 23456FAA and off 123456.
            std::snprintf(handles[i].name, sizeof handles[i].name, "%uFAA",
                          static_cast<unsigned>((from + i) % 100000));
            handles[i].off = static_cast<uint32_t>(from + i);
            handles[i].len = 4096;
            docs[i].flds = f;
            docs[i].handle = &handles[i];
        }
        chunk = docs.data();
        array.docs_num = static_cast<uint32_t>(n);
        // At most 60,000 documents go behind one pointer. For 100,000 rows docs_per is 60000 and
        // the loop below stores &docs[0] and &docs[60000], the second covering the remaining
        // 40,000.
        array.docs_per = static_cast<ZabIndex>(n > 60000 ? 60000 : n);
        chunkPtrs.clear();
        for (size_t i = 0; i < n; i += array.docs_per) chunkPtrs.push_back(&docs[i]);
        array.docs = chunkPtrs.data();
    }
    std::vector<ZabDoc*> chunkPtrs;
};

sqlite3* OpenSqlite(const std::string& path, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string t = table;
    std::string ddl = "PRAGMA case_sensitive_like = ON; CREATE TABLE IF NOT EXISTS " + t +
                      "(DT INTEGER, ACCT TEXT, AMOUNT INTEGER, RATE REAL, NAME TEXT, handle BLOB);";
    // The indexes exist before any row does, so SqliteLoad pays for keeping all five up to date.
    for (const char* c : {"DT", "ACCT", "AMOUNT", "RATE", "NAME"})
        ddl += std::string("CREATE INDEX IF NOT EXISTS ") + t + "_" + c + " ON " + t + "(" + c + ");";
    sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
    return db;
}

void SqliteLoad(sqlite3* db, const char* table, const std::vector<Row>& rows, size_t from, size_t n) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    std::string ins = std::string("INSERT INTO ") + table + " VALUES(?,?,?,?,?,?)";
    sqlite3_prepare_v2(db, ins.c_str(), -1, &st, nullptr);
    // Every row gets the same 37 zero bytes. SQLITE_STATIC makes SQLite keep only the pointer, so
    // this buffer and the strings in rows must stay unchanged until the step has run.
    unsigned char handle[37] = {};
    for (size_t i = from; i < from + n; ++i) {
        const Row& r = rows[i];
        sqlite3_bind_int(st, 1, r.dt);
        sqlite3_bind_text(st, 2, r.acct, -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 3, r.amount);
        sqlite3_bind_double(st, 4, r.rate);
        sqlite3_bind_text(st, 5, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_blob(st, 6, handle, sizeof handle, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The database, our table of 1,000,000 rows and SQLite's, made once for all searches.
struct World {
    keldb_test::TempDir tmp{"ndxbench"};
    keldb_test::ServerPtr srvr;
    Group g;
    ZabSegment seg{};
    ZabSegmentList list{};
    sqlite3* lite = nullptr;
    ZabDoc* doc = nullptr;
    std::vector<Row> rows;
    World() {
        std::string root = keldb_test::MakeTree(tmp, "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\n");
        mkdir((root + "/index").c_str(), 0750);
        srvr = keldb_test::LocalServer(root);
        ZabDB_Startup(srvr.get());
        rows = MakeRows(kRows, 23);
        std::snprintf(seg.table_name, sizeof seg.table_name, "AAA1");
        // Ten loads of 100,000 rows pass the same seg, and the searches then reach the rows
        // through list, which points at it.
        for (size_t from = 0; from < kRows; from += kChunk) {
            Batch b(rows, from, kChunk);
            uint32_t n = 0;
            if (ZabDB_DocLoad(srvr.get(), &g.ag, &seg, nullptr, &b.array, 0, kChunk, &n) != ZABCS_OKAY)
                std::fprintf(stderr, "load failed\n");
        }
        list.max_segs = list.seg_num = 1;
        list.segs = &seg;
        lite = OpenSqlite(tmp / "lite.db", "t");
        SqliteLoad(lite, "t", rows, 0, kRows);
        ZabCS_DocAllocate(&g.ag, &doc, 0, ZAB_DOC_ALLOC_METHOD_CREATE);
    }
};

// The first caller pays for building the data. The benchmarks call this before their timing loops,
// so the build is not measured.
World& TheWorld() {
    static World* w = new World;  // lives until the process ends
    return *w;
}

// One search: our WHERE text for value k, SQLite's statement with the same bounds bound.
struct Query {
    const char* name;
    std::string (*text)(int k);
    const char* sql;
    void (*bind)(sqlite3_stmt* st, int k);
};

const Query kQueries[] = {
    {"equality", [](int k) { return "AMOUNT = " + std::to_string(k * 1543 % 100000); },
     "SELECT DT, ACCT, AMOUNT, RATE, NAME, handle FROM t WHERE AMOUNT = ?",
     [](sqlite3_stmt* st, int k) { sqlite3_bind_int(st, 1, k * 1543 % 100000); }},
    {"range",
     [](int k) {
         // The modulus keeps lo + 99 within the amounts that occur. For k = 2, lo is 3086 and the
         // range is 3086 to 3185: 100 amounts, about 1,000 rows.
         int lo = k * 1543 % 99000;
         return "AMOUNT BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + 99);
     },
     "SELECT DT, ACCT, AMOUNT, RATE, NAME, handle FROM t WHERE AMOUNT BETWEEN ? AND ?",
     [](sqlite3_stmt* st, int k) {
         int lo = k * 1543 % 99000;
         sqlite3_bind_int(st, 1, lo);
         sqlite3_bind_int(st, 2, lo + 99);
     }},
    {"prefix_like",
     [](int k) {
         char p[32];
         std::snprintf(p, sizeof p, "ACCT LIKE '%04d%%'", k * 37 % 10000);
         return std::string(p);
     },
     "SELECT DT, ACCT, AMOUNT, RATE, NAME, handle FROM t WHERE ACCT LIKE ?",
     [](sqlite3_stmt* st, int k) {
         char p[16];
         std::snprintf(p, sizeof p, "%04d%%", k * 37 % 10000);
         // p is gone when this function returns, before the statement is stepped, so SQLite has to
         // take a copy.
         sqlite3_bind_text(st, 1, p, -1, SQLITE_TRANSIENT);
     }},
    {"and",
     [](int k) {
         char p[96];
         // k = 5 gives name0005 and the dates 15035 to 15044. About 1,000 rows share a name and 10
         // of 3650 dates match, which leaves some three hits.
         int d = 15000 + k * 7 % 3600;
         std::snprintf(p, sizeof p, "NAME = 'name%04d' AND DT BETWEEN %d AND %d", k % 1000, d, d + 9);
         return std::string(p);
     },
     "SELECT DT, ACCT, AMOUNT, RATE, NAME, handle FROM t WHERE NAME = ? AND DT BETWEEN ? AND ?",
     [](sqlite3_stmt* st, int k) {
         char p[16];
         std::snprintf(p, sizeof p, "name%04d", k % 1000);
         int d = 15000 + k * 7 % 3600;
         sqlite3_bind_text(st, 1, p, -1, SQLITE_TRANSIENT);
         sqlite3_bind_int(st, 2, d);
         sqlite3_bind_int(st, 3, d + 9);
     }},
};

void BM_NdxSearch(benchmark::State& state) {
    World& w = TheWorld();
    const Query& q = kQueries[state.range(0)];
    state.SetLabel(q.name);
    std::vector<std::string> texts;
    for (int k = 0; k < 64; ++k) texts.push_back(q.text(k));
    size_t hits = 0, i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ % texts.size()];
        int64_t sum = 0;
        // ZabDB_DocQuery delivers the first hit and ZabDB_DocQueryNext the following ones, through
        // the same w.doc; any code other than ZABCS_OKAY ends the search.
        for (ZabCS rc = ZabDB_DocQuery(w.srvr.get(), &w.g.ag, &w.list, t.c_str(), &w.doc); rc == ZABCS_OKAY;
             rc = ZabDB_DocQueryNext(w.srvr.get(), &w.g.ag, &w.doc)) {
            sum += w.doc->flds[2].i + w.doc->flds[0].n + w.doc->flds[1].str[0] + w.doc->flds[4].str[0];
            ++hits;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_SqliteSearch(benchmark::State& state) {
    World& w = TheWorld();
    const Query& q = kQueries[state.range(0)];
    state.SetLabel(q.name);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(w.lite, q.sql, -1, &st, nullptr);
    size_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        q.bind(st, i++ % 64);
        int64_t sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int(st, 2) + sqlite3_column_int(st, 0);
            sum += sqlite3_column_text(st, 1)[0] + sqlite3_column_text(st, 4)[0];
            benchmark::DoNotOptimize(sqlite3_column_double(st, 3));
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 5));
            ++hits;
        }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(st);
    state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// Loads of 100,000 rows into a new table each time.
void BM_NdxLoad(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<Row> rows = MakeRows(kChunk, 7);
    // One batch serves all iterations, so building the documents is not timed.
    Batch b(rows, 0, kChunk);
    int n = 0;
    for (auto _ : state) {
        ZabSegment seg{};
        std::snprintf(seg.table_name, sizeof seg.table_name, "LOAD%d", n++);
        uint32_t loaded = 0;
        ZabDB_DocLoad(w.srvr.get(), &w.g.ag, &seg, nullptr, &b.array, 0, kChunk, &loaded);
        if (loaded != kChunk) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_SqliteLoad(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<Row> rows = MakeRows(kChunk, 7);
    int n = 0;
    for (auto _ : state) {
        std::string table = "load" + std::to_string(n++);
        // Opening the file, creating the table with its indexes and closing are timed too, since
        // each iteration gets its own database.
        sqlite3* db = OpenSqlite(w.tmp / (table + ".db"), table.c_str());
        SqliteLoad(db, table.c_str(), rows, 0, kChunk);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

// The arguments 0 to 3 index kQueries, so the range must follow when an entry is added or removed.
BENCHMARK(BM_NdxSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NdxLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
