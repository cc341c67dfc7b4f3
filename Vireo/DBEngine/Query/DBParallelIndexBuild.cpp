#include "Vireo/DBEngine/Query/DBParallelIndexBuild.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Vireo/Support/Machines.h"

namespace Vireo {

ParaIndexUtil sParaIndexUtil;

namespace {
std::atomic<uint64_t> sLastParcelCount{0};
} // namespace

// ---------------------------------------------------------------------------------------------
// Pool and memory watch

ParaIndexUtil::ParaIndexUtil() = default;

uint64_t ParaIndexUtil::AvailableMegabytes() const
{
    if (fProbe) return fProbe();
    return Machine::GetAvailableMemorySize() / (1024 * 1024);
}

int ParaIndexUtil::CheckMemory()
{
    if (!fMemoryCheck.load()) return 0;
    const uint64_t mb = AvailableMegabytes();
    if (mb > 999) return 0;
    fLowMemoryCount.fetch_add(1);
    if (mb < 257) return 3;
    if (mb < 513) return 2;
    return 1;
}

bool ParaIndexUtil::isLowMemory()
{
    if (fLowMemory.load()) return true;
    if (fLowMemoryCount.load() <= 10 && AvailableMegabytes() >= 512) return false;
    fLowMemory.store(true);
    return true;
}

IndexKeyInfoGroup* ParaIndexUtil::GrabGroup()
{
    IndexKeyInfoGroup* group = fPool.AtomicRemoveAnyItem();
    for (int attempt = 0; group == nullptr && attempt < 5; ++attempt) {
        const int level = CheckMemory();
        if (level == 0) break;
        group = fPool.AtomicRemoveAnyItem();
        if (group != nullptr) break;
        const int ms = level == 1 ? 100 : (level == 2 ? 200 : 400);
        if (fSleeper)
            fSleeper(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if (group == nullptr) {
        group = new IndexKeyInfoGroup();
        fAllocated.fetch_add(1);
    }
    return group;
}

void ParaIndexUtil::ReleaseGroup(IndexKeyInfoGroup* group, bool keep)
{
    if (group == nullptr) return;
    if ((keep || !isLowMemory()) && fPool.AtomicAddItem(group)) return;
    delete group;
}

void ParaIndexUtil::ResetForTest()
{
    fPool.AtomicDeleteAll();
    fMemoryCheck.store(false);
    fLowMemory.store(false);
    fLowMemoryCount.store(0);
    fAllocated.store(0);
    fProbe = nullptr;
    fSleeper = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parcels

IndexKeyInfo& IndexKeyParcel::GrabIndexKeyInfo()
{
    const unsigned place = static_cast<unsigned>(fCount % IndexKeyInfoGroup::kSize);
    if (place == 0) fGroups.push_back(sParaIndexUtil.GrabGroup());
    ++fCount;
    return fGroups.back()->infos[place];
}

void IndexKeyParcel::ReleaseBuffer(bool keep)
{
    for (IndexKeyInfoGroup* group : fGroups) sParaIndexUtil.ReleaseGroup(group, keep);
    fGroups.clear();
    fCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Build

void DBParallelIndexBuild::AddIndexInParcel(uint64_t recordId, const DBIndexTree::KeyBins& bins,
                                            IndexKeyParcel& parcel)
{
    for (int k = 0; k < DBIndexTree::kKindCount; ++k) {
        if (!bins.Enabled(k)) continue;
        for (const DBIndexTree::Key& key : bins.Keys(k)) {
            IndexKeyInfo& info = parcel.GrabIndexKeyInfo();
            info.recordId = recordId;
            info.kind = k;
            info.key.Set(key.data(), static_cast<int>(key.size()));
        }
    }
}

void DBParallelIndexBuild::SaveIndexFromParcel(DBIndexTree& tree, const IndexKeyParcel& parcel)
{
    std::lock_guard<std::mutex> guard(tree.fBinMutex);
    DBIndexTree::Key key;
    for (uint64_t i = 0; i < parcel.Count(); ++i) {
        const IndexKeyInfo& info = parcel.At(i);
        const unsigned char* b = info.key.Bytes();
        key.assign(reinterpret_cast<const char*>(b + 2), info.key.Length() >= 1 ? b[1] : 0);
        tree.AddLocked(key, info.kind, info.recordId);
    }
}

uint64_t DBParallelIndexBuild::LastParcelCount() { return sLastParcelCount.load(); }

Error DBParallelIndexBuild::Build(DBIndexTree& tree, uint32_t options, const DBIndexRecordSource& records,
                                  unsigned threads, const std::atomic<bool>* cancel)
{
    if (threads == 0) threads = 1;
    tree.ResetForBuild(options);
    tree.SetIsBulkOperation(true);
    const auto flavors = tree.Flavors();
    const uint64_t recordCount = records.RecordCount();
    // A count that is a multiple of the batch ends with an empty last parcel.
    const uint64_t parcelCount = recordCount / kRecordsPerParcel + 1;
    sLastParcelCount.store(parcelCount);

    // Each producer takes batches in turn, turns each into a parcel of keys and moves the
    // parcel's keys into its own run, which it sorts at the end. The writer then merges the runs
    // into the tree: the merge order (kind, key, record id) makes the tree independent of how
    // batches fell to threads.
    std::atomic<uint64_t> nextBatch{0};
    std::vector<DBIndexTree::BulkRun> runs(threads);
    auto cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    auto producer = [&](unsigned t) {
        DBIndexTree::KeyBins bins;
        std::vector<unistring> values;
        DBIndexTree::BulkRun& run = runs[t];
        for (;;) {
            const uint64_t batch = nextBatch.fetch_add(1);
            if (batch >= parcelCount || cancelled()) break;
            IndexKeyParcel parcel(batch);
            const uint64_t begin = batch * kRecordsPerParcel;
            const uint64_t end = std::min(recordCount, begin + kRecordsPerParcel);
            for (uint64_t i = begin; i < end; ++i) {
                const uint64_t id = records.RecordIdAt(i);
                values.clear();
                if (!records.ReadValues(id, values)) continue;
                bins.Reset(flavors);
                tree.ParseInto(values, bins);
                AddIndexInParcel(id, bins, parcel);
            }
            parcel.SetLast(batch + 1 == parcelCount);
            MoveParcelToRun(parcel, run);
        }
        run.Sort();
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(producer, t);
    for (std::thread& w : workers) w.join();
    if (cancelled()) {
        tree.SetIsBulkOperation(false);
        tree.Clear();
        return Error(1);
    }
    tree.BulkLoad(runs);
    tree.SetIsBulkOperation(false);
    tree.FlushCounts(true);
    return Error();
}

void DBParallelIndexBuild::MoveParcelToRun(IndexKeyParcel& parcel, DBIndexTree::BulkRun& run)
{
    for (uint64_t i = 0; i < parcel.Count(); ++i) {
        const IndexKeyInfo& info = parcel.At(i);
        const unsigned char* b = info.key.Bytes();
        run.Add(info.kind, reinterpret_cast<const char*>(b + 2), info.key.Length() >= 1 ? b[1] : 0, info.recordId);
    }
    parcel.ReleaseBuffer(true);
}

} // namespace Vireo
