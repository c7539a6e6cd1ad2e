// Indexed-file engine against SQLite on segment-table shaped rows: a date (day number), an
// account text of 10 characters and an amount, one index per field. Both load in one durable
// transaction and walk a range of one index in key order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../src/sadb/kelisam.h"
#include "kel_testutil.h"

namespace {

// The account holds 10 characters and a terminator. The two integer widths match the 2-byte and
// 4-byte keys made from them.
struct Row {
    int16_t date;
    char account[11];
    int32_t amount;
};

std::vector<Row> Rows(size_t n) {
    // The fixed seed gives both engines the same rows in every run.
    std::mt19937 rng(22);
    std::vector<Row> rows(n);
    for (auto& r : rows) {
        // Days run from 19000 to 19364, well inside int16_t.
        r.date = static_cast<int16_t>(19000 + rng() % 365);
        // Four digits, a blank and five digits fill the 10 characters exactly: 42 and 7 give "0042
        // 00007".
        std::snprintf(r.account, sizeof r.account, "%04u %05u", static_cast<unsigned>(rng() % 10000),
                      static_cast<unsigned>(rng() % 100000));
        // Amounts run from -1000 to 998999, so the index also has negative values to put in order.
        r.amount = static_cast<int32_t>(rng() % 1000000) - 1000;
    }
    return rows;
}

// 58 bytes: 42 in front, then the date at 42, the account at 44 and the amount at 54. IsamLoad
// writes at these offsets, so change them together.
constexpr uint32_t kRecordLength = 42 + 2 + 10 + 4;

void IsamLoad(ZabISAMTable* t, const std::vector<Row>& rows) {
    ZabISAM_LoadBegin(t);
    // One buffer serves all rows. The first 42 bytes are never written and stay zero; the rest is
    // overwritten for each row.
    unsigned char rec[kRecordLength] = {};
    for (const Row& r : rows) {
        uint64_t pos;
        // The position ties the row together: the record is written there and the three index keys
        // point to it.
        ZabISAM_NewRecord(t, &pos);
        unsigned char d[2], a[4];
        // Turns the native integer into key bytes whose memcmp order the range walk relies on. The
        // record stores the same form.
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &r.date, 2, d);
        ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &r.amount, 4, a);
        std::memcpy(rec + 42, d, 2);
        std::memcpy(rec + 44, r.account, 10);
        std::memcpy(rec + 54, a, 4);
        ZabISAM_WriteRecord(t, pos, rec);
        // Index numbers 0, 1 and 2 follow the order of the key lengths given in IsamTable.
        ZabISAM_AddKey(t, 0, d, pos);
        ZabISAM_AddKey(t, 1, r.account, pos);
        ZabISAM_AddKey(t, 2, a, pos);
    }
    ZabISAM_LoadCommit(t);
}

ZabISAMTable* IsamTable(const kel_test::TempDir& dir, int n) {
    // Key lengths for date, account and amount; the count of 3 passed to ZabISAM_Create must
    // match.
    const uint16_t lens[] = {2, 10, 4};
    ZabISAMTable* t = nullptr;
    std::string base = dir / ("t" + std::to_string(n));
    ZabISAM_Create((base + ".dat").c_str(), (base + ".ind").c_str(), kRecordLength, 3, lens, &t);
    return t;
}

sqlite3* SqliteTable(const kel_test::TempDir& dir, int n) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / ("s" + std::to_string(n) + ".db")).c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE seg(date INTEGER, account TEXT, amount INTEGER, handle BLOB);"
                 "CREATE INDEX seg_date ON seg(date); CREATE INDEX seg_account ON seg(account);"
                 "CREATE INDEX seg_amount ON seg(amount);",
                 nullptr, nullptr, nullptr);
    return db;
}

void SqliteLoad(sqlite3* db, const std::vector<Row>& rows) {
    // Without an explicit transaction, SQLite would commit after each insert.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO seg VALUES(?,?,?,?)", -1, &st, nullptr);
    static const unsigned char handle[37] = {};
    for (const Row& r : rows) {
        sqlite3_bind_int(st, 1, r.date);
        // SQLITE_STATIC means SQLite keeps the pointer without copying, which works because `rows`
        // outlives the statement. The length of 10 leaves out the terminator.
        sqlite3_bind_text(st, 2, r.account, 10, SQLITE_STATIC);
        sqlite3_bind_int(st, 3, r.amount);
        sqlite3_bind_blob(st, 4, handle, sizeof handle, SQLITE_STATIC);
        sqlite3_step(st);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_IsamLoad(benchmark::State& state) {
    ZabISAM_Start(1024, 33, 32);
    auto rows = Rows(static_cast<size_t>(state.range(0)));
    kel_test::TempDir dir("isambench");
    int n = 0;
    for (auto _ : state) {
        // A new number gives new files, so each round loads into an empty table. Creating and
        // closing the table are timed too, as in the SQLite version.
        ZabISAMTable* t = IsamTable(dir, n++);
        IsamLoad(t, rows);
        ZabISAM_Close(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ZabISAM_Stop();
}

void BM_SqliteLoad(benchmark::State& state) {
    auto rows = Rows(static_cast<size_t>(state.range(0)));
    kel_test::TempDir dir("isambench");
    int n = 0;
    for (auto _ : state) {
        sqlite3* db = SqliteTable(dir, n++);
        SqliteLoad(db, rows);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Positions of the amounts from 0 up to 100000 (about a tenth of the rows), in key order.
void BM_IsamRangeWalk(benchmark::State& state) {
    ZabISAM_Start(1024, 33, 32);
    kel_test::TempDir dir("isambench");
    ZabISAMTable* t = IsamTable(dir, 0);
    // The load is done before the loop, so only the walk is timed.
    IsamLoad(t, Rows(static_cast<size_t>(state.range(0))));
    int32_t lo = 0, hi = 100000;
    // Only the first 4 bytes of `from` carry the amount; the rest stay zero.
    unsigned char from[12] = {}, to[4], key[12];
    ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &lo, 4, from);
    ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &hi, 4, to);
    size_t hits = 0;
    for (auto _ : state) {
        uint64_t pos, sum = 0;
        // Finds the first key at or above 0, then steps through the index until a call fails or
        // the key passes 100000. Only the 4 amount bytes are compared, and an amount of exactly
        // 100000 still counts.
        for (int rc = ZabISAM_GreaterEqual(t, 2, from, key, &pos);
             rc == ZABISAM_OKAY && std::memcmp(key, to, 4) <= 0; rc = ZabISAM_Next(t, 2, key, &pos)) {
            sum += pos;
            ++hits;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Hits add up over all rounds, so the rate is per key visited, not per walk.
    state.SetItemsProcessed(static_cast<int64_t>(hits));
    ZabISAM_Stop();
}

void BM_SqliteRangeWalk(benchmark::State& state) {
    kel_test::TempDir dir("isambench");
    sqlite3* db = SqliteTable(dir, 0);
    SqliteLoad(db, Rows(static_cast<size_t>(state.range(0))));
    sqlite3_stmt* st;
    // SQLite index entries carry the rowid, so the amount index can answer this without reading
    // the rows, much as the other walk gets positions from its keys. BETWEEN includes both ends,
    // like the comparison there.
    sqlite3_prepare_v2(db, "SELECT rowid FROM seg WHERE amount BETWEEN ? AND ? ORDER BY amount", -1, &st,
                       nullptr);
    size_t hits = 0;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, 0);
        sqlite3_bind_int(st, 2, 100000);
        int64_t sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int64(st, 0);
            ++hits;
        }
        // Rewinds the statement so the next round can bind and run it again.
        sqlite3_reset(st);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(hits));
    // The statement must go before the connection, as sqlite3_close refuses while one is still
    // open.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

BENCHMARK(BM_IsamLoad)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLoad)->Arg(20000)->Unit(benchmark::kMillisecond);
// With 20000 rows, about 2000 fall in the range walked.
BENCHMARK(BM_IsamRangeWalk)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRangeWalk)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
