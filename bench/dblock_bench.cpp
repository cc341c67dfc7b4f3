// The engine's lock manager beside Berkeley DB's, in one run: a record lock taken and released,
// by one thread on records nobody else touches, and by eight threads at random on 100 hot
// records (each thread its own owner, exclusive locks that wait for each other).
//
// The same work on both sides: a record lock is hierarchical. Ours takes intention locks on the
// file, the table and the table's records node, then X on the record, and releases them from the
// record up. Berkeley DB (DB_ENV with DB_INIT_LOCK, private, thread-safe) gets the same four
// lock_get calls (IWRITE on the three upper objects, WRITE on the record) and four lock_put
// calls, from its own locker per thread. A flat Berkeley DB figure (one WRITE lock on the record
// alone) is printed for reference.
#include "BenchRatios.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <db.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

constexpr int kHotRecords = 100;
constexpr int kColdRecords = 1000;
constexpr int32_t kFileID = 1;
constexpr uint64_t kTable = 1;

// ---- Ours

DBLockMgr& Manager()
{
    static DBLockMgr* sManager = new DBLockMgr();
    return *sManager;
}

DBLockPathRef RecordPath(uint64_t record)
{
    HBKey<255> key;
    key.Concat(HBSerialKey<5>(kFirstTableKey + kTable), KItems, HBSerialKey<9>(record));
    return DBLock::MakePath(kFileID, key, kFileID);
}

const std::vector<DBLockPathRef>& Paths()
{
    static const std::vector<DBLockPathRef> sPaths = [] {
        std::vector<DBLockPathRef> paths;
        for (int i = 0; i < kColdRecords; ++i) paths.push_back(RecordPath(static_cast<uint64_t>(i + 1)));
        return paths;
    }();
    return sPaths;
}

void OursLockUnlock(DBLockMgr& mgr, const DBLockUser& owner, const DBLockPathRef& path, benchmark::State& state)
{
    if (mgr.Lock(kDBLockX, owner, path, 60)) state.SkipWithError("lock refused");
    if (mgr.Unlock(owner, path, kDBLockX, 0, DBMesgAddr::sNoAddress)) state.SkipWithError("unlock refused");
}

void BM_Ours_Uncontended(benchmark::State& state)
{
    DBLockMgr& mgr = Manager();
    const auto& paths = Paths();
    const DBLockUser owner(1, 1, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        OursLockUnlock(mgr, owner, paths[i], state);
        if (++i == kColdRecords) i = 0;
    }
}

void BM_Ours_8Threads100Hot(benchmark::State& state)
{
    DBLockMgr& mgr = Manager();
    const auto& paths = Paths();
    const DBLockUser owner(static_cast<uint32_t>(10 + state.thread_index()), 1, nullptr);
    std::mt19937 random(static_cast<uint32_t>(state.thread_index() + 1));
    for (auto _ : state) OursLockUnlock(mgr, owner, paths[random() % kHotRecords], state);
}

// ---- Berkeley DB

struct BerkeleyEnv
{
    BerkeleyEnv()
    {
        if (db_env_create(&fEnv, 0) != 0) throw std::runtime_error("db_env_create");
        fEnv->set_lk_max_locks(fEnv, 20000);
        fEnv->set_lk_max_objects(fEnv, 20000);
        fEnv->set_lk_max_lockers(fEnv, 1000);
        fEnv->set_lk_detect(fEnv, DB_LOCK_DEFAULT);
        const int flags = DB_CREATE | DB_INIT_LOCK | DB_PRIVATE | DB_THREAD;
        if (fEnv->open(fEnv, nullptr, flags, 0) != 0) throw std::runtime_error("DB_ENV->open");
    }
    DB_ENV* fEnv = nullptr;
};

BerkeleyEnv& Berkeley()
{
    static BerkeleyEnv* sEnv = new BerkeleyEnv();
    return *sEnv;
}

// The names of the four objects of a record lock.
struct RecordNames
{
    explicit RecordNames(int record)
        : fFile("file:1"), fTable("file:1/table:1"), fItems("file:1/table:1/items"),
          fRecord("file:1/table:1/items/" + std::to_string(record))
    {
    }
    std::string fFile, fTable, fItems, fRecord;
};

const std::vector<RecordNames>& Names()
{
    static const std::vector<RecordNames> sNames = [] {
        std::vector<RecordNames> names;
        for (int i = 0; i < kColdRecords; ++i) names.emplace_back(i + 1);
        return names;
    }();
    return sNames;
}

DBT Object(const std::string& name)
{
    DBT dbt;
    std::memset(&dbt, 0, sizeof dbt);
    dbt.data = const_cast<char*>(name.data());
    dbt.size = static_cast<u_int32_t>(name.size());
    return dbt;
}

void BerkeleyHierarchical(DB_ENV* env, u_int32_t locker, const RecordNames& names, benchmark::State& state)
{
    const std::string* objects[4] = {&names.fFile, &names.fTable, &names.fItems, &names.fRecord};
    const db_lockmode_t modes[4] = {DB_LOCK_IWRITE, DB_LOCK_IWRITE, DB_LOCK_IWRITE, DB_LOCK_WRITE};
    DB_LOCK locks[4];
    for (int i = 0; i < 4; ++i) {
        DBT object = Object(*objects[i]);
        if (env->lock_get(env, locker, 0, &object, modes[i], &locks[i]) != 0) state.SkipWithError("lock_get");
    }
    for (int i = 3; i >= 0; --i)
        if (env->lock_put(env, &locks[i]) != 0) state.SkipWithError("lock_put");
}

void BerkeleyFlat(DB_ENV* env, u_int32_t locker, const RecordNames& names, benchmark::State& state)
{
    DB_LOCK lock;
    DBT object = Object(names.fRecord);
    if (env->lock_get(env, locker, 0, &object, DB_LOCK_WRITE, &lock) != 0) state.SkipWithError("lock_get");
    if (env->lock_put(env, &lock) != 0) state.SkipWithError("lock_put");
}

template <void (*Work)(DB_ENV*, u_int32_t, const RecordNames&, benchmark::State&)>
void BM_Berkeley_Uncontended(benchmark::State& state)
{
    DB_ENV* env = Berkeley().fEnv;
    const auto& names = Names();
    u_int32_t locker = 0;
    env->lock_id(env, &locker);
    size_t i = 0;
    for (auto _ : state) {
        Work(env, locker, names[i], state);
        if (++i == kColdRecords) i = 0;
    }
    env->lock_id_free(env, locker);
}

template <void (*Work)(DB_ENV*, u_int32_t, const RecordNames&, benchmark::State&)>
void BM_Berkeley_8Threads100Hot(benchmark::State& state)
{
    DB_ENV* env = Berkeley().fEnv;
    const auto& names = Names();
    u_int32_t locker = 0;
    env->lock_id(env, &locker);
    std::mt19937 random(static_cast<uint32_t>(state.thread_index() + 1));
    for (auto _ : state) Work(env, locker, names[random() % kHotRecords], state);
    env->lock_id_free(env, locker);
}

} // namespace

BENCHMARK(BM_Ours_Uncontended);
BENCHMARK(BM_Berkeley_Uncontended<BerkeleyHierarchical>)->Name("BM_Berkeley_Uncontended");
BENCHMARK(BM_Berkeley_Uncontended<BerkeleyFlat>)->Name("BM_BerkeleyFlat_Uncontended");
BENCHMARK(BM_Ours_8Threads100Hot)->Threads(8)->UseRealTime();
BENCHMARK(BM_Berkeley_8Threads100Hot<BerkeleyHierarchical>)->Name("BM_Berkeley_8Threads100Hot")->Threads(8)->UseRealTime();
BENCHMARK(BM_Berkeley_8Threads100Hot<BerkeleyFlat>)->Name("BM_BerkeleyFlat_8Threads100Hot")->Threads(8)->UseRealTime();

int main(int argc, char** argv)
{
    VireoBench::RatioReporter reporter;
    VireoBench::RunWith(reporter, &argc, argv);
    reporter.PrintRatio("record lock+unlock, uncontended", "BM_Ours_Uncontended", "BM_Berkeley_Uncontended");
    reporter.PrintRatio("record lock+unlock, 8 threads, 100 hot", "BM_Ours_8Threads100Hot/real_time/threads:8",
                        "BM_Berkeley_8Threads100Hot/real_time/threads:8");
    reporter.PrintRatio("  (flat peer) uncontended", "BM_Ours_Uncontended", "BM_BerkeleyFlat_Uncontended");
    reporter.PrintRatio("  (flat peer) 8 threads, 100 hot", "BM_Ours_8Threads100Hot/real_time/threads:8",
                        "BM_BerkeleyFlat_8Threads100Hot/real_time/threads:8");
    return 0;
}
