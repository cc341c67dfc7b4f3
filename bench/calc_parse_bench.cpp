// Parse throughput of calculation formulas beside SQLite compiling the equivalent SELECT
// expressions: a fixed set of 1,000 formulas (arithmetic, comparisons, text functions, If, Case,
// Let, field references) is parsed into trees by DBCalcParse, and the same expressions written
// in SQL are compiled by sqlite3_prepare_v2 over a table with the same columns (each statement
// finalized at once). Both sides get every text of the set once per iteration; the closing line
// gives ours, SQLite's and the ratio, and each run reports formulas per second.
#include "Vireo/DBEngine/Calc/DBCalcParse.h"

#include "bench/BenchRatios.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Vireo;
using Key = HBSerialKey<5>;

// The columns of the table both sides read.
const char16_t* const kFields[] = {u"Price", u"Tax", u"Name", u"Amount", u"Quantity", u"Discount"};

class BenchNames : public DBCalcNameSource
{
public:
    bool FindTableOccurrence(const unistring& name, uint8_t, Key& key) override
    {
        if (!name.CaseInsensitiveEqual(u"Items"))
            return false;
        key = Key(1);
        return true;
    }
    bool IsRelated(const Key&, const Key&) override { return true; }
    bool HasFieldCatalog(const Key& t) override { return t == Key(1); }
    bool FindField(const Key&, const unistring& name, uint8_t, Key& field) override
    {
        for (uint64_t i = 0; i < 6; ++i)
            if (name.CaseInsensitiveEqual(kFields[i])) {
                field = Key(i + 1);
                return true;
            }
        return false;
    }
    bool IsGlobalField(const Key&, const Key&) override { return false; }
    bool IsSummaryField(const Key&, const Key&) override { return false; }
    NameState GetTableOccurrenceName(const Key&, unistring& name) override
    {
        name = u"Items";
        return NameState::kFound;
    }
    NameState GetFieldName(const Key&, const Key& f, unistring& name) override
    {
        name = kFields[(f.GetSerialKeyValue() - 1) % 6];
        return NameState::kFound;
    }
};

struct Formula
{
    std::u16string fOurs;
    std::string fSql;
};

// Ten shapes, each with 100 variants of its constants: the same expression on both sides.
std::vector<Formula> Formulas()
{
    std::vector<Formula> out;
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string m = std::to_string(i * 7 % 13 + 2);
        auto u = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
        out.push_back({u("Price * (1 + Tax / " + n + ") - Discount"), "Price * (1 + Tax / " + n + ") - Discount"});
        out.push_back({u("If(Price > " + n + "; \"big\"; \"small\")"),
                       "CASE WHEN Price > " + n + " THEN 'big' ELSE 'small' END"});
        out.push_back({u("Left(Name; " + m + ") & \"-\" & Amount"), "substr(Name, 1, " + m + ") || '-' || Amount"});
        out.push_back({u("Round(Price * Quantity; " + m + ") + " + n), "round(Price * Quantity, " + m + ") + " + n});
        out.push_back({u("Case(Amount < " + n + "; 1; Amount < " + n + "0; 2; 3)"),
                       "CASE WHEN Amount < " + n + " THEN 1 WHEN Amount < " + n + "0 THEN 2 ELSE 3 END"});
        out.push_back({u("Abs(Price - Tax) + Length(Name) * " + n), "abs(Price - Tax) + length(Name) * " + n});
        out.push_back({u("Upper(Name) = \"X" + n + "\" and Price >= " + m + " or Tax <> 0"),
                       "upper(Name) = 'X" + n + "' AND Price >= " + m + " OR Tax <> 0"});
        out.push_back({u("Substitute(Name; \"a" + n + "\"; \"b\") & Lower(Name)"),
                       "replace(Name, 'a" + n + "', 'b') || lower(Name)"});
        out.push_back({u("(Quantity * Price - Discount) / (1 + Tax) ^ 2 + " + n),
                       "(Quantity * Price - Discount) / ((1 + Tax) * (1 + Tax)) + " + n});
        out.push_back({u("Items::Price * Items::Quantity - Min(Discount; " + n + ")"),
                       "Items.Price * Items.Quantity - min(Discount, " + n + ")"});
    }
    return out;
}

const std::vector<Formula>& Set()
{
    static const std::vector<Formula> set = Formulas();
    return set;
}

void BM_OursParse(benchmark::State& state)
{
    BenchNames names;
    DBCalcParse parser(Locale(Locale::kType_English), &names);
    std::vector<unistring> texts;
    for (const Formula& f : Set())
        texts.emplace_back(f.fOurs);
    // Every formula must parse before it is timed.
    for (const unistring& text : texts) {
        DBBindingEnv bindings;
        DBCalc* tree = nullptr;
        if (parser.DoParse(tree, text, Key(1), bindings).GetCode() != 0 || tree == nullptr) {
            state.SkipWithError("a formula of the set does not parse");
            return;
        }
        delete tree;
    }
    for (auto _ : state) {
        for (const unistring& text : texts) {
            DBBindingEnv bindings;
            DBCalc* tree = nullptr;
            parser.DoParse(tree, text, Key(1), bindings);
            benchmark::DoNotOptimize(tree);
            delete tree;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_SQLitePrepare(benchmark::State& state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE TABLE Items(Price, Tax, Name, Amount, Quantity, Discount)", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        state.SkipWithError("sqlite set-up failed");
        return;
    }
    std::vector<std::string> statements;
    for (const Formula& f : Set())
        statements.push_back("SELECT " + f.fSql + " FROM Items");
    for (const std::string& sql : statements) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(("sqlite cannot compile: " + sql).c_str());
            sqlite3_close(db);
            return;
        }
        sqlite3_finalize(statement);
    }
    for (auto _ : state) {
        for (const std::string& sql : statements) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
            benchmark::DoNotOptimize(statement);
            sqlite3_finalize(statement);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements.size()));
    sqlite3_close(db);
}

BENCHMARK(BM_OursParse);
BENCHMARK(BM_SQLitePrepare);

} // namespace

int main(int argc, char** argv)
{
    DBCalcScan::Setup();
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    const double ratio = reporter.PrintRatio("1,000 formulas: parse vs sqlite3_prepare_v2", "BM_OursParse",
                                             "BM_SQLitePrepare");
    const auto& times = reporter.Times();
    const auto ours = times.find("BM_OursParse"), peer = times.find("BM_SQLitePrepare");
    if (ours != times.end() && peer != times.end() && ours->second > 0 && peer->second > 0) {
        // Times are per iteration of 1,000 formulas, in nanoseconds.
        std::printf("formulas per second: ours %.0f, SQLite %.0f (ratio of times %.2f)\n",
                    1000.0 / (ours->second * 1e-9), 1000.0 / (peer->second * 1e-9), ratio);
    }
    return 0;
}
