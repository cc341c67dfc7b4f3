// Storage engine beside two embedded stores, in one run on the same machine and the same records:
// SQLite (one WITHOUT ROWID table keyed by a BLOB primary key, default rollback journal and
// synchronous mode, the bulk load in one transaction) and LMDB (one database, default flags, the
// bulk load in one write transaction). Records have 16-byte keys and 100-byte values; the count
// comes from VIREO_BENCH_RECORDS (default 1,000,000). Measured: bulk load in key order and in a
// shuffled order (each ending with the data made durable), closing the shuffled file, random
// point reads with the data cached, a full forward scan, updates of a tenth of the records in
// random order made durable every 1,000 (a flush or a commit), and the file size after closing. Each
// timed figure is the best of a few runs (VIREO_BENCH_PASSES, VIREO_BENCH_LOADS); VIREO_BENCH_PEERS=0
// leaves the peers out.
// The engine has no transactions at this level: its bulk load ends with a flush of the file.
// A plain main prints one table (ours, each peer, ours/peer); arguments are ignored.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/File.h"

#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

using namespace Vireo;

namespace {

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
// The same page cache budget for the engine and SQLite; LMDB reads through the system's.
constexpr uint32_t kCacheKB = 512 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Record i: the key is i big-endian followed by 8 mixed bytes, so that key order is index
// order in every store; the value is 100 bytes that do not compress.
struct Records {
    size_t count = 0;
    std::vector<std::array<unsigned char, kKeyBytes>> keys;
    std::vector<unsigned char> values;
    std::vector<uint32_t> loadOrder; // shuffled order of the random load
    std::vector<uint32_t> readOrder; // another shuffled order for the point reads

    explicit Records(size_t n) : count(n), keys(n), values(n * kValueBytes)
    {
        uint64_t state = 20261217;
        for (size_t i = 0; i < n; ++i) {
            for (int b = 0; b < 8; ++b) keys[i][b] = static_cast<unsigned char>(uint64_t(i) >> (56 - 8 * b));
            uint64_t mix = SplitMix(state);
            std::memcpy(keys[i].data() + 8, &mix, 8);
            for (size_t o = 0; o < kValueBytes; o += 8) {
                mix = SplitMix(state);
                std::memcpy(values.data() + i * kValueBytes + o, &mix, std::min<size_t>(8, kValueBytes - o));
            }
        }
        std::mt19937_64 rng(42);
        loadOrder.resize(n);
        for (size_t i = 0; i < n; ++i) loadOrder[i] = static_cast<uint32_t>(i);
        readOrder = loadOrder;
        std::shuffle(loadOrder.begin(), loadOrder.end(), rng);
        std::shuffle(readOrder.begin(), readOrder.end(), rng);
    }
    const unsigned char* Key(size_t i) const { return keys[i].data(); }
    const unsigned char* Value(size_t i) const { return values.data() + i * kValueBytes; }
};

// One store under test. Load writes the records in the given order and makes them durable.
class Store
{
public:
    virtual ~Store() = default;
    virtual const char* Name() const = 0;
    virtual void Create(const std::string& path) = 0;
    virtual void Open(const std::string& path) = 0;
    virtual void Load(const Records& records, const std::vector<uint32_t>* order) = 0;
    virtual void Close() = 0;
    // Looks up every record in order; answers how many were found with the right value.
    virtual size_t Read(const Records& records, const std::vector<uint32_t>& order) = 0;
    // Walks every record forward; answers the count, and fails on keys out of order.
    virtual size_t Scan() = 0;
    // Gives the records in order a new value, making each batch durable (a flush, a commit).
    virtual void Update(const Records& records, const std::vector<uint32_t>& order, size_t batch) = 0;
};

// The value an update stores: the record's own with its first byte turned.
std::array<unsigned char, kValueBytes> UpdatedValue(const unsigned char* value)
{
    std::array<unsigned char, kValueBytes> out;
    std::memcpy(out.data(), value, kValueBytes);
    out[0] ^= 0xFF;
    return out;
}

// ---- Our engine ----

UniversalPath PathOf(const std::string& posix)
{
    UniversalPath path;
    path.SetCommandLineFormat(unistring(posix, Unicode::kEncoding_UTF8), false);
    return path;
}

// The records live below one node of the file, as a table's would.
const HBKey<8> kTableKey = [] {
    HBKey<8> key;
    key.Set("table", 5);
    return key;
}();

class EngineStore final : public Store
{
public:
    const char* Name() const override { return "ours"; }
    void Create(const std::string& path) override
    {
        fFile = std::make_unique<HBFile>(PathOf(path));
        if (Error e = fFile->CreateOpen(nullptr, nullptr)) Fail("engine create: " + std::to_string(e.GetCode()));
    }
    void Open(const std::string& path) override
    {
        fFile = std::make_unique<HBFile>(PathOf(path));
        if (Error e = fFile->Open(File::kPermission_ReadWrite)) Fail("engine open: " + std::to_string(e.GetCode()));
    }
    void Load(const Records& records, const std::vector<uint32_t>* order) override
    {
        HBPosition table(fFile.get(), kTableKey);
        HBKey<kKeyBytes + 1> key;
        for (size_t n = 0; n < records.count; ++n) {
            const size_t i = order != nullptr ? (*order)[n] : n;
            key.Set(records.Key(i), kKeyBytes);
            table.Put(key, records.Value(i), kValueBytes);
        }
        if (Error e = fFile->Flush()) Fail("engine flush: " + std::to_string(e.GetCode()));
    }
    void Close() override
    {
        if (fFile == nullptr) return;
        Error e = fFile->Close();
        fFile.reset();
        if (e) Fail("engine close: " + std::to_string(e.GetCode()));
    }
    size_t Read(const Records& records, const std::vector<uint32_t>& order) override
    {
        HBPosition table(fFile.get(), kTableKey);
        HBKey<kKeyBytes + 1> key;
        unsigned char value[kValueBytes + 16];
        size_t found = 0;
        for (uint32_t i : order) {
            key.Set(records.Key(i), kKeyBytes);
            unsigned size = 0;
            if (table.Get(key, value, size, sizeof value) == HBPosition::kValue && size == kValueBytes &&
                std::memcmp(value, records.Value(i), kValueBytes) == 0)
                ++found;
        }
        return found;
    }
    size_t Scan() override
    {
        HBPosition table(fFile.get(), kTableKey);
        table.GetBegin();
        HBKey<255> key, previous;
        unsigned char value[kValueBytes + 16];
        size_t count = 0;
        for (;;) {
            unsigned size = 0;
            if (table.GetNext(key, value, size, sizeof value) == HBPosition::kAbsent) break;
            if (count > 0 && !(previous < key)) Fail("engine scan out of order");
            previous = key;
            ++count;
        }
        return count;
    }
    void Update(const Records& records, const std::vector<uint32_t>& order, size_t batch) override
    {
        HBPosition table(fFile.get(), kTableKey);
        HBKey<kKeyBytes + 1> key;
        for (size_t n = 0; n < order.size(); ++n) {
            key.Set(records.Key(order[n]), kKeyBytes);
            const auto value = UpdatedValue(records.Value(order[n]));
            table.Put(key, value.data(), kValueBytes);
            if ((n + 1) % batch == 0 || n + 1 == order.size()) {
                if (Error e = fFile->Flush()) Fail("engine flush: " + std::to_string(e.GetCode()));
            }
        }
    }
    ~EngineStore() override
    {
        if (fFile != nullptr) fFile->Close();
    }

private:
    std::unique_ptr<HBFile> fFile;
};

// ---- SQLite ----

class SqliteStore final : public Store
{
public:
    const char* Name() const override { return "SQLite"; }
    void Create(const std::string& path) override
    {
        Open(path);
        Exec("CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
    }
    void Open(const std::string& path) override
    {
        if (sqlite3_open_v2(path.c_str(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            Fail("sqlite open");
        Exec("PRAGMA cache_size=-" + std::to_string(kCacheKB));
    }
    void Load(const Records& records, const std::vector<uint32_t>* order) override
    {
        Exec("BEGIN");
        sqlite3_stmt* insert = Prepare("INSERT INTO t(k, v) VALUES(?, ?)");
        for (size_t n = 0; n < records.count; ++n) {
            const size_t i = order != nullptr ? (*order)[n] : n;
            sqlite3_bind_blob(insert, 1, records.Key(i), kKeyBytes, SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, records.Value(i), kValueBytes, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) Fail(std::string("sqlite insert: ") + sqlite3_errmsg(fDb));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    void Close() override
    {
        if (fDb != nullptr && sqlite3_close(fDb) != SQLITE_OK) Fail("sqlite close");
        fDb = nullptr;
    }
    // Reads run inside one read transaction, as LMDB's do, so that no lookup pays for taking
    // and dropping the file lock.
    size_t Read(const Records& records, const std::vector<uint32_t>& order) override
    {
        Exec("BEGIN");
        sqlite3_stmt* select = Prepare("SELECT v FROM t WHERE k = ?");
        size_t found = 0;
        for (uint32_t i : order) {
            sqlite3_bind_blob(select, 1, records.Key(i), kKeyBytes, SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_bytes(select, 0) == int(kValueBytes) &&
                std::memcmp(sqlite3_column_blob(select, 0), records.Value(i), kValueBytes) == 0)
                ++found;
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        Exec("COMMIT");
        return found;
    }
    size_t Scan() override
    {
        Exec("BEGIN");
        sqlite3_stmt* all = Prepare("SELECT k, v FROM t ORDER BY k");
        std::array<unsigned char, kKeyBytes> previous{};
        size_t count = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            const auto* key = static_cast<const unsigned char*>(sqlite3_column_blob(all, 0));
            if (sqlite3_column_bytes(all, 0) != int(kKeyBytes) || sqlite3_column_bytes(all, 1) != int(kValueBytes))
                Fail("sqlite scan: bad record");
            if (count > 0 && std::memcmp(previous.data(), key, kKeyBytes) >= 0) Fail("sqlite scan out of order");
            std::memcpy(previous.data(), key, kKeyBytes);
            ++count;
        }
        sqlite3_finalize(all);
        Exec("COMMIT");
        return count;
    }
    void Update(const Records& records, const std::vector<uint32_t>& order, size_t batch) override
    {
        sqlite3_stmt* update = Prepare("UPDATE t SET v = ? WHERE k = ?");
        for (size_t n = 0; n < order.size(); ++n) {
            if (n % batch == 0) Exec("BEGIN");
            const auto value = UpdatedValue(records.Value(order[n]));
            sqlite3_bind_blob(update, 1, value.data(), kValueBytes, SQLITE_TRANSIENT);
            sqlite3_bind_blob(update, 2, records.Key(order[n]), kKeyBytes, SQLITE_STATIC);
            if (sqlite3_step(update) != SQLITE_DONE) Fail(std::string("sqlite update: ") + sqlite3_errmsg(fDb));
            sqlite3_reset(update);
            if ((n + 1) % batch == 0 || n + 1 == order.size()) Exec("COMMIT");
        }
        sqlite3_finalize(update);
    }
    ~SqliteStore() override
    {
        if (fDb != nullptr) sqlite3_close(fDb);
    }

private:
    void Exec(const std::string& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(fDb, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            Fail("sqlite: " + text);
        }
    }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(fDb, sql, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
        return statement;
    }

    sqlite3* fDb = nullptr;
};

// ---- LMDB ----

void Check(int rc, const char* what)
{
    if (rc != MDB_SUCCESS) Fail(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
}

class LmdbStore final : public Store
{
public:
    explicit LmdbStore(size_t records) : fMapSize(std::max<size_t>(size_t(1) << 30, records * 1024)) {}
    const char* Name() const override { return "LMDB"; }
    void Create(const std::string& path) override { Open(path); }
    void Open(const std::string& path) override
    {
        Check(mdb_env_create(&fEnv), "env");
        Check(mdb_env_set_mapsize(fEnv, fMapSize), "map size");
        Check(mdb_env_open(fEnv, path.c_str(), MDB_NOSUBDIR, 0644), "open");
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(fEnv, nullptr, 0, &txn), "begin");
        Check(mdb_dbi_open(txn, nullptr, 0, &fDbi), "dbi");
        Check(mdb_txn_commit(txn), "commit");
    }
    void Load(const Records& records, const std::vector<uint32_t>* order) override
    {
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(fEnv, nullptr, 0, &txn), "begin");
        for (size_t n = 0; n < records.count; ++n) {
            const size_t i = order != nullptr ? (*order)[n] : n;
            MDB_val key{kKeyBytes, const_cast<unsigned char*>(records.Key(i))};
            MDB_val value{kValueBytes, const_cast<unsigned char*>(records.Value(i))};
            Check(mdb_put(txn, fDbi, &key, &value, 0), "put");
        }
        Check(mdb_txn_commit(txn), "commit");
    }
    void Close() override
    {
        if (fEnv != nullptr) mdb_env_close(fEnv);
        fEnv = nullptr;
    }
    size_t Read(const Records& records, const std::vector<uint32_t>& order) override
    {
        MDB_txn* txn = nullptr;
        Check(mdb_txn_begin(fEnv, nullptr, MDB_RDONLY, &txn), "begin");
        size_t found = 0;
        for (uint32_t i : order) {
            MDB_val key{kKeyBytes, const_cast<unsigned char*>(records.Key(i))};
            MDB_val value{};
            if (mdb_get(txn, fDbi, &key, &value) == MDB_SUCCESS && value.mv_size == kValueBytes &&
                std::memcmp(value.mv_data, records.Value(i), kValueBytes) == 0)
                ++found;
        }
        mdb_txn_abort(txn);
        return found;
    }
    size_t Scan() override
    {
        MDB_txn* txn = nullptr;
        MDB_cursor* cursor = nullptr;
        Check(mdb_txn_begin(fEnv, nullptr, MDB_RDONLY, &txn), "begin");
        Check(mdb_cursor_open(txn, fDbi, &cursor), "cursor");
        MDB_val key{}, value{};
        size_t count = 0;
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == MDB_SUCCESS;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
            if (key.mv_size != kKeyBytes || value.mv_size != kValueBytes) Fail("lmdb scan: bad record");
            ++count;
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return count;
    }
    void Update(const Records& records, const std::vector<uint32_t>& order, size_t batch) override
    {
        MDB_txn* txn = nullptr;
        for (size_t n = 0; n < order.size(); ++n) {
            if (n % batch == 0) Check(mdb_txn_begin(fEnv, nullptr, 0, &txn), "begin");
            auto value = UpdatedValue(records.Value(order[n]));
            MDB_val key{kKeyBytes, const_cast<unsigned char*>(records.Key(order[n]))};
            MDB_val data{kValueBytes, value.data()};
            Check(mdb_put(txn, fDbi, &key, &data, 0), "put");
            if ((n + 1) % batch == 0 || n + 1 == order.size()) Check(mdb_txn_commit(txn), "commit");
        }
    }
    ~LmdbStore() override { Close(); }

private:
    size_t fMapSize;
    MDB_env* fEnv = nullptr;
    MDB_dbi fDbi = 0;
};

// ---- The run ----

// Updates are made durable every this many records.
constexpr size_t kUpdateBatch = 1000;

struct Figures {
    double seqLoad = 0, randLoad = 0, close = 0, readNs = 0, scan = 0, updateUs = 0;
    double seqSize = 0, randSize = 0;
};

// Bench files go in a private folder that is removed however the run ends.
struct Folder {
    std::string path;
    Folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/storagebenchXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a bench folder");
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

double FileMB(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0.0 : double(size) / (1024.0 * 1024.0);
}

void RemoveStoreFiles(const std::string& path)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-lock", "-undo"}) std::filesystem::remove(path + suffix, ignored);
}

// How many times each figure is measured (the best run counts): VIREO_BENCH_PASSES for the read
// and scan passes (default 3), VIREO_BENCH_LOADS for the loads (default 1). On a shared machine
// the best of several runs is the figure least disturbed by other work.
unsigned PassesFrom(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) return fallback;
    const unsigned long n = std::strtoul(text, nullptr, 10);
    return n >= 1 && n <= 100 ? static_cast<unsigned>(n) : fallback;
}

Figures Run(Store& store, const Records& records, const Folder& folder)
{
    Figures f;
    const std::string seqPath = folder.path + "/" + store.Name() + "-seq.db";
    const std::string randPath = folder.path + "/" + store.Name() + "-rand.db";
    const unsigned loads = PassesFrom("VIREO_BENCH_LOADS", 1);
    const unsigned passes = PassesFrom("VIREO_BENCH_PASSES", 3);

    for (unsigned pass = 0; pass < loads; ++pass) {
        store.Create(seqPath);
        Clock::time_point t = Clock::now();
        store.Load(records, nullptr);
        const double took = Seconds(t);
        f.seqLoad = pass == 0 ? took : std::min(f.seqLoad, took);
        store.Close();
        f.seqSize = FileMB(seqPath);
        RemoveStoreFiles(seqPath);
    }

    for (unsigned pass = 0; pass < loads; ++pass) {
        if (pass > 0) RemoveStoreFiles(randPath);
        store.Create(randPath);
        Clock::time_point t = Clock::now();
        store.Load(records, &records.loadOrder);
        const double took = Seconds(t);
        f.randLoad = pass == 0 ? took : std::min(f.randLoad, took);
        t = Clock::now();
        store.Close();
        const double closing = Seconds(t);
        f.close = pass == 0 ? closing : std::min(f.close, closing);
        f.randSize = FileMB(randPath);
    }

    store.Open(randPath);
    // One untimed scan and read pass bring every page in before the timed passes.
    if (store.Scan() != records.count) Fail(std::string(store.Name()) + ": warm-up scan count");
    if (store.Read(records, records.readOrder) != records.count) Fail(std::string(store.Name()) + ": warm-up reads");
    for (unsigned pass = 0; pass < passes; ++pass) {
        Clock::time_point t = Clock::now();
        const size_t found = store.Read(records, records.readOrder);
        const double readNs = Seconds(t) * 1e9 / double(records.count);
        f.readNs = pass == 0 ? readNs : std::min(f.readNs, readNs);
        if (found != records.count) Fail(std::string(store.Name()) + ": reads found " + std::to_string(found));
        t = Clock::now();
        const size_t scanned = store.Scan();
        const double scan = Seconds(t);
        f.scan = pass == 0 ? scan : std::min(f.scan, scan);
        if (scanned != records.count) Fail(std::string(store.Name()) + ": scan found " + std::to_string(scanned));
    }
    // Last, as they change the values: a tenth of the records in random order, durable every
    // kUpdateBatch of them. Each batch rewrites pages the file already holds, in place.
    const std::vector<uint32_t> updates(records.readOrder.begin(),
                                        records.readOrder.begin() + std::max<size_t>(1, records.count / 10));
    Clock::time_point t = Clock::now();
    store.Update(records, updates, kUpdateBatch);
    f.updateUs = Seconds(t) * 1e6 / double(updates.size());
    store.Close();
    RemoveStoreFiles(randPath);
    return f;
}

// A ratio over a peer figure too small to measure is left out.
std::string Ratio(double ours, double peer)
{
    char text[32];
    if (peer < 1e-3) return "-";
    std::snprintf(text, sizeof text, "%.2f", ours / peer);
    return text;
}

void Row(const char* label, const char* unit, double ours, double sqlite, double lmdb)
{
    std::printf("%-28s %-6s %10.1f %10.1f %9s %10.1f %9s\n", label, unit, ours, sqlite, Ratio(ours, sqlite).c_str(), lmdb,
                Ratio(ours, lmdb).c_str());
}

size_t RecordCount()
{
    const char* text = std::getenv("VIREO_BENCH_RECORDS");
    if (text == nullptr || *text == 0) return 1000000;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != 0 || n == 0 || n > 100000000ull) Fail("VIREO_BENCH_RECORDS must be a count from 1 to 100000000");
    return static_cast<size_t>(n);
}

} // namespace

int main()
{
    try {
        const size_t count = RecordCount();
        const Records records(count);
        Folder folder;

        HBEngine::Startup(true, kCacheKB, nullptr, false);
        Figures ours, sqlite, lmdb;
        {
            EngineStore store;
            ours = Run(store, records, folder);
        }
        HBEngine::Shutdown();
        // VIREO_BENCH_PEERS=0 measures the engine alone (for profiling); the peers' columns stay 0.
        const char* peers = std::getenv("VIREO_BENCH_PEERS");
        if (peers == nullptr || std::strcmp(peers, "0") != 0) {
            {
                SqliteStore store;
                sqlite = Run(store, records, folder);
            }
            {
                LmdbStore store(count);
                lmdb = Run(store, records, folder);
            }
        }

        std::printf("%zu records, %zu-byte keys, %zu-byte values; page cache %u MB (ours, SQLite)\n", count, kKeyBytes,
                    kValueBytes, kCacheKB / 1024);
        std::printf("best of %u load(s) and %u read and scan passes\n", PassesFrom("VIREO_BENCH_LOADS", 1),
                    PassesFrom("VIREO_BENCH_PASSES", 3));
        std::printf("SQLite %s: WITHOUT ROWID table, BLOB primary key, rollback journal (DELETE), synchronous=FULL\n",
                    sqlite3_libversion());
        std::printf("%s: default flags, one write transaction per load\n", mdb_version(nullptr, nullptr, nullptr));
        std::printf("%-28s %-6s %10s %10s %9s %10s %9s\n", "figure", "unit", "ours", "SQLite", "ours/SQL", "LMDB",
                    "ours/LMDB");
        Row("bulk load, key order", "ms", ours.seqLoad * 1e3, sqlite.seqLoad * 1e3, lmdb.seqLoad * 1e3);
        Row("bulk load, shuffled", "ms", ours.randLoad * 1e3, sqlite.randLoad * 1e3, lmdb.randLoad * 1e3);
        Row("close after shuffled load", "ms", ours.close * 1e3, sqlite.close * 1e3, lmdb.close * 1e3);
        Row("point read, cache hot", "ns/op", ours.readNs, sqlite.readNs, lmdb.readNs);
        Row("full forward scan", "ms", ours.scan * 1e3, sqlite.scan * 1e3, lmdb.scan * 1e3);
        Row("update, durable per 1,000", "us/op", ours.updateUs, sqlite.updateUs, lmdb.updateUs);
        Row("file size, key order", "MB", ours.seqSize, sqlite.seqSize, lmdb.seqSize);
        Row("file size, shuffled", "MB", ours.randSize, sqlite.randSize, lmdb.randSize);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "storage_bench: %s\n", e.what());
        return 1;
    }
}
