// Index builds and sorts beside SQLite: building a value index on 1,000,000 text and number
// values (serially and on 8 threads) against CREATE INDEX, and sorting 1,000,000 records against
// ORDER BY, each reading every sorted id. Both sides work in memory. VIREO_BENCH_ROWS changes the
// row count.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatios.h"
#include "Vireo/DBEngine/Query/DBIndexTree.h"
#include "Vireo/DBEngine/Query/DBParallelIndexBuild.h"
#include "Vireo/DBEngine/Query/DBSortTree.h"

namespace {

using namespace Vireo;

uint64_t Rows()
{
    const char* env = std::getenv("VIREO_BENCH_ROWS");
    return env ? std::strtoull(env, nullptr, 10) : 1000000;
}

struct Data
{
    std::vector<std::string> text, number;
    std::vector<unistring> utext, unumber;
};

const Data& TheData()
{
    static Data d = [] {
        Data d;
        std::mt19937_64 rng(42);
        const uint64_t n = Rows();
        for (uint64_t i = 0; i < n; ++i) {
            std::string t;
            const int len = 5 + static_cast<int>(rng() % 8);
            for (int c = 0; c < len; ++c) t.push_back(static_cast<char>((c == 0 ? 'A' : 'a') + rng() % 26));
            t += ' ';
            for (int c = 0; c < 6; ++c) t.push_back(static_cast<char>('a' + rng() % 26));
            const long long whole = static_cast<long long>(rng() % 2000000000ULL) - 1000000000LL;
            std::string num = std::to_string(whole) + "." + std::to_string(100 + rng() % 100).substr(1);
            d.utext.emplace_back(t.begin(), t.end());
            d.unumber.emplace_back(num.begin(), num.end());
            d.text.push_back(std::move(t));
            d.number.push_back(std::move(num));
        }
        return d;
    }();
    return d;
}

class Records : public DBIndexRecordSource, public DBSortRecordSource
{
public:
    explicit Records(const std::vector<unistring>& values) : fValues(values) {}
    uint64_t RecordCount() const override { return fValues.size(); }
    uint64_t RecordIdAt(uint64_t ordinal) const override { return ordinal + 1; }
    bool ReadValues(uint64_t id, std::vector<unistring>& reps) const override
    {
        reps.assign(1, fValues[id - 1]);
        return true;
    }
    bool ReadValue(uint64_t id, size_t, unistring& value) const override
    {
        value = fValues[id - 1];
        return true;
    }

private:
    const std::vector<unistring>& fValues;
};

sqlite3* TheDb()
{
    static sqlite3* db = [] {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "PRAGMA cache_size=-1000000; CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT, n REAL)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
        const Data& d = TheData();
        for (size_t i = 0; i < d.text.size(); ++i) {
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
            sqlite3_bind_text(ins, 2, d.text[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 3, std::stod(d.number[i]));
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return db;
    }();
    return db;
}

void OurIndex(benchmark::State& state, bool text, unsigned threads)
{
    const Data& d = TheData();
    Records records(text ? d.utext : d.unumber);
    DBIndexFieldTraits field;
    field.dataType = text ? kKeyTypeText : kKeyTypeNumber;
    field.options = 0x80000000u;
    for (auto _ : state) {
        auto tree = std::make_unique<DBIndexTree>(field);
        if (threads == 0) {
            tree->ResetForBuild(field.options);
            tree->AddAll(records);
        } else {
            DBParallelIndexBuild::Build(*tree, field.options, records, threads);
        }
        benchmark::DoNotOptimize(tree->GetCounts(0));
        // Freeing the tree is left out, as dropping SQLite's index is.
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}

void PeerIndex(benchmark::State& state, bool text)
{
    sqlite3* db = TheDb();
    const char* create = text ? "CREATE INDEX ix ON t(s)" : "CREATE INDEX ix ON t(n)";
    for (auto _ : state) {
        sqlite3_exec(db, create, nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "DROP INDEX ix", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
}

void OurSort(benchmark::State& state, bool text)
{
    const Data& d = TheData();
    Records records(text ? d.utext : d.unumber);
    DBSortTreeEntry entry;
    entry.dataType = text ? kKeyTypeText : kKeyTypeNumber;
    for (auto _ : state) {
        DBSortTree tree({entry});
        tree.AddAll(records);
        uint64_t sum = 0;
        for (uint64_t id : tree.Ids()) sum += id;
        benchmark::DoNotOptimize(sum);
    }
}

void PeerSort(benchmark::State& state, bool text)
{
    sqlite3* db = TheDb();
    const char* sql = text ? "SELECT id FROM t ORDER BY s" : "SELECT id FROM t ORDER BY n";
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        uint64_t sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        benchmark::DoNotOptimize(sum);
    }
}

void Register()
{
    for (bool text : {true, false}) {
        const std::string kind = text ? "text" : "number";
        benchmark::RegisterBenchmark(("ours/index_" + kind + "/serial").c_str(), OurIndex, text, 0u)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
        benchmark::RegisterBenchmark(("ours/index_" + kind + "/threads:1").c_str(), OurIndex, text, 1u)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
        benchmark::RegisterBenchmark(("ours/index_" + kind + "/threads:8").c_str(), OurIndex, text, 8u)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
        benchmark::RegisterBenchmark(("peer/index_" + kind).c_str(), PeerIndex, text)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
        benchmark::RegisterBenchmark(("ours/sort_" + kind).c_str(), OurSort, text)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
        benchmark::RegisterBenchmark(("peer/sort_" + kind).c_str(), PeerSort, text)
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    TheData();
    TheDb();
    Register();
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    for (const char* kind : {"text", "number"}) {
        const std::string k = kind;
        reporter.PrintRatio("index " + k + " 1M, serial", "ours/index_" + k + "/serial/iterations:3/real_time",
                            "peer/index_" + k + "/iterations:3/real_time");
        reporter.PrintRatio("index " + k + " 1M, 1 thread", "ours/index_" + k + "/threads:1/iterations:3/real_time",
                            "peer/index_" + k + "/iterations:3/real_time");
        reporter.PrintRatio("index " + k + " 1M, 8 threads", "ours/index_" + k + "/threads:8/iterations:3/real_time",
                            "peer/index_" + k + "/iterations:3/real_time");
        reporter.PrintRatio("index " + k + " scaling 1 -> 8 threads (8t / 1t)",
                            "ours/index_" + k + "/threads:8/iterations:3/real_time",
                            "ours/index_" + k + "/threads:1/iterations:3/real_time");
        reporter.PrintRatio("sort " + k + " 1M", "ours/sort_" + k + "/iterations:3/real_time",
                            "peer/sort_" + k + "/iterations:3/real_time");
    }
    std::printf("hardware threads %u\n", std::thread::hardware_concurrency());
    return 0;
}
