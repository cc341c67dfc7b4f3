// Catalog framework beside SQLite, in one run on the same machine and the same names: a catalog of
// 1,000 and of 10,000 members (VIREO_BENCH_SMALL, VIREO_BENCH_LARGE), each run doing the same four
// steps: add every member (inside one open catalog, committed once), rename every member (the
// same), find every member by name, and walk the members in name order reading each name. SQLite
// does the same on a table with an INTEGER PRIMARY KEY and a UNIQUE index on the name (NOCASE),
// each step in one transaction, in a file with the default rollback journal.
//
// The catalog's cost should grow close to n log n: the larger run may take at most 15 times the
// smaller one. A plain main prints both sizes, our totals and SQLite's, and the ratios; it exits
// with 1 when the growth bound is broken. Each figure is the best of VIREO_BENCH_PASSES runs
// (default 3).
#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/UniversalPath.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

using namespace Vireo;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

size_t SizeFrom(const char* name, size_t fallback)
{
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<size_t>(value) : fallback;
}

UniversalPath PathOf(const std::string& posix)
{
    UniversalPath path;
    path.SetCommandLineFormat(unistring(posix, Unicode::kEncoding_UTF8), false);
    return path;
}

class BenchMember : public DBCatalogMember
{
public:
    using DBCatalogMember::DBCatalogMember;
    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
};

// A catalog with a name list and a custom order, as the table catalog has.
class BenchCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList
{
public:
    explicit BenchCatalog(const Stores& stores)
        : DBCatalog(stores, HBKey<3>(0x7A), 0), M_DBNameList(static_cast<DBCatalog&>(*this)),
          M_DBCustomList(static_cast<DBCatalog&>(*this))
    {
        AddMemberOrdering(static_cast<M_DBNameList&>(*this));
        AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
    }
    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    void GetCatalogKeyPath(HBAbstractKey& path) const override { path = HBKey<3>(0x7A); }
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new BenchMember(*this, key); }
    DBMemberIterator* MakeIterator(OrderingID id) override
    {
        if (id == kOrderKey) return new DBKeyIterator<BenchCatalog, BenchMember>(*this);
        if (id == kOrderName) return new DBNameIterator<BenchCatalog, BenchMember>(*this);
        return nullptr;
    }
};

struct Names {
    std::vector<unistring> first, second;
    std::vector<std::string> firstUtf8, secondUtf8;
    std::vector<size_t> order; // a shuffled order for the lookups

    explicit Names(size_t n) : first(n), second(n), firstUtf8(n), secondUtf8(n), order(n)
    {
        std::mt19937 random(20261217);
        std::vector<size_t> numbers(n);
        std::iota(numbers.begin(), numbers.end(), 0);
        std::shuffle(numbers.begin(), numbers.end(), random);
        for (size_t i = 0; i < n; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "Member %06zu", numbers[i]);
            firstUtf8[i] = text;
            std::snprintf(text, sizeof text, "Renamed %06zu", numbers[(i * 7919) % n]);
            secondUtf8[i] = text;
            first[i].ConvertFromStdString(firstUtf8[i]);
            second[i].ConvertFromStdString(secondUtf8[i]);
        }
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
    }
};

struct Steps {
    double add = 0, rename = 0, find = 0, walk = 0;
    double Total() const { return add + rename + find + walk; }
    void Best(const Steps& other)
    {
        add = std::min(add, other.add);
        rename = std::min(rename, other.rename);
        find = std::min(find, other.find);
        walk = std::min(walk, other.walk);
    }
};

Steps RunOurs(const Names& names, const std::string& folder)
{
    const size_t n = names.first.size();
    std::filesystem::remove(folder + "/catalog.vdb");
    std::filesystem::remove(folder + "/catalog-temp.vdb");
    HBFile database(PathOf(folder + "/catalog.vdb"));
    HBFile temp(PathOf(folder + "/catalog-temp.vdb"));
    if (database.CreateOpen(nullptr, nullptr) || temp.CreateOpen(nullptr, nullptr)) Fail("cannot make the files");
    Steps steps;
    {
        DBCatalog::Stores stores;
        stores.fDatabase = &database;
        stores.fTemporary = &temp;
        BenchCatalog catalog(stores);
        std::vector<HBKey<16>> keys(n);

        Clock::time_point start = Clock::now();
        if (catalog.Open(false)) Fail("open for adding");
        for (size_t i = 0; i < n; ++i) {
            BenchMember member(catalog, HBKey<3>(KUnknown));
            if (member.Create(nullptr)) Fail("create");
            member.SetName(names.first[i]);
            if (member.Commit(true, nullptr)) Fail("commit");
            keys[i] = member.GetKey();
        }
        if (catalog.Commit(true, nullptr)) Fail("catalog commit after adding");
        steps.add = Seconds(start);

        start = Clock::now();
        if (catalog.Open(false)) Fail("open for renaming");
        for (size_t i = 0; i < n; ++i) {
            BenchMember member(catalog, keys[i]);
            if (member.Open(false)) Fail("open member");
            member.SetName(names.second[i]);
            if (member.Commit(true, nullptr)) Fail("commit rename");
        }
        if (catalog.Commit(true, nullptr)) Fail("catalog commit after renaming");
        steps.rename = Seconds(start);

        start = Clock::now();
        for (size_t i : names.order) {
            HBKey<255> found;
            if (!catalog.GetKeyByName(names.second[i], found, true, false) || found != keys[i]) Fail("find by name");
        }
        steps.find = Seconds(start);

        start = Clock::now();
        std::unique_ptr<DBCatalog::DBMemberIterator> it(catalog.MakeIterator(DBCatalog::kOrderName));
        size_t seen = 0, bytes = 0;
        while (it->Next(1)) {
            bytes += it->GetCurrentMember()->GetName().size();
            ++seen;
        }
        steps.walk = Seconds(start);
        if (seen != n || bytes == 0) Fail("walk in name order");
    }
    (void)database.Close();
    (void)temp.Close();
    return steps;
}

void Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        Fail(std::string("sqlite: ") + text);
    }
}

Steps RunSqlite(const Names& names, const std::string& folder)
{
    const size_t n = names.first.size();
    const std::string path = folder + "/catalog.sqlite";
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    Exec(db, "CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE UNIQUE)");
    Steps steps;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* walk = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO members (name) VALUES (?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "UPDATE members SET name = ? WHERE id = ?", -1, &update, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM members WHERE name = ?", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT name FROM members ORDER BY name", -1, &walk, nullptr);
    std::vector<sqlite3_int64> ids(n);

    Clock::time_point start = Clock::now();
    Exec(db, "BEGIN");
    for (size_t i = 0; i < n; ++i) {
        sqlite3_bind_text(insert, 1, names.firstUtf8[i].c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
        sqlite3_reset(insert);
        ids[i] = sqlite3_last_insert_rowid(db);
    }
    Exec(db, "COMMIT");
    steps.add = Seconds(start);

    start = Clock::now();
    Exec(db, "BEGIN");
    for (size_t i = 0; i < n; ++i) {
        sqlite3_bind_text(update, 1, names.secondUtf8[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, ids[i]);
        if (sqlite3_step(update) != SQLITE_DONE) Fail("update");
        sqlite3_reset(update);
    }
    Exec(db, "COMMIT");
    steps.rename = Seconds(start);

    start = Clock::now();
    for (size_t i : names.order) {
        sqlite3_bind_text(find, 1, names.secondUtf8[i].c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) != ids[i]) Fail("find");
        sqlite3_reset(find);
    }
    steps.find = Seconds(start);

    start = Clock::now();
    size_t seen = 0, bytes = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
        bytes += static_cast<size_t>(sqlite3_column_bytes(walk, 0));
        ++seen;
    }
    sqlite3_reset(walk);
    steps.walk = Seconds(start);
    if (seen != n || bytes == 0) Fail("sqlite walk");

    for (sqlite3_stmt* statement : {insert, update, find, walk}) sqlite3_finalize(statement);
    sqlite3_close(db);
    return steps;
}

void Row(const char* figure, double ours, double peer)
{
    std::printf("%-34s %12.2f %12.2f %9.2f\n", figure, ours * 1e3, peer * 1e3, peer > 0 ? ours / peer : 0.0);
}

} // namespace

int main()
{
    try {
        const size_t small = SizeFrom("VIREO_BENCH_SMALL", 1000);
        const size_t large = SizeFrom("VIREO_BENCH_LARGE", 10000);
        const size_t passes = SizeFrom("VIREO_BENCH_PASSES", 3);
        char pattern[] = "/tmp/catalog_benchXXXXXX";
        if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
        const std::string folder = pattern;
        HBEngine::Startup(true, 32768, nullptr, false);
        HBEngine::sEngine->GetCache().SetFlushDelay(3600);

        Steps ours[2], peer[2];
        const size_t sizes[2] = {small, large};
        for (int s = 0; s < 2; ++s) {
            const Names names(sizes[s]);
            for (size_t pass = 0; pass < passes; ++pass) {
                const Steps o = RunOurs(names, folder);
                const Steps p = RunSqlite(names, folder);
                if (pass == 0) {
                    ours[s] = o;
                    peer[s] = p;
                } else {
                    ours[s].Best(o);
                    peer[s].Best(p);
                }
            }
        }
        HBEngine::Shutdown();
        std::filesystem::remove_all(folder);

        std::printf("SQLite %s: INTEGER PRIMARY KEY, UNIQUE NOCASE name index, rollback journal\n",
                    sqlite3_libversion());
        std::printf("best of %zu passes; times in ms\n", passes);
        for (int s = 0; s < 2; ++s) {
            std::printf("\n%zu members\n%-34s %12s %12s %9s\n", sizes[s], "step", "ours", "SQLite", "ours/SQL");
            Row("add (one open catalog)", ours[s].add, peer[s].add);
            Row("rename (one open catalog)", ours[s].rename, peer[s].rename);
            Row("find by name", ours[s].find, peer[s].find);
            Row("walk in name order", ours[s].walk, peer[s].walk);
            Row("total", ours[s].Total(), peer[s].Total());
        }
        const double growth = ours[1].Total() / ours[0].Total();
        const double peerGrowth = peer[1].Total() / peer[0].Total();
        std::printf("\ngrowth %zu -> %zu members: ours %.2fx, SQLite %.2fx (bound for ours: 15x)\n", small, large,
                    growth, peerGrowth);
        return growth <= 15.0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "catalog_bench: %s\n", e.what());
        return 1;
    }
}
