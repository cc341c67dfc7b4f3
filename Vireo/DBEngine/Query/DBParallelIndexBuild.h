// Parallel index builds. Producer threads take batches of 512 records in turn and turn each into
// an IndexKeyParcel of index keys (loading values and making collation keys); key records travel
// in groups of sixteen taken from a process-wide pool that watches the machine's free memory.
// Each producer moves its parcels' keys into a run of its own and sorts it; the runs are then
// merged into the tree in (kind, key, record id) order, so a parallel build gives exactly the
// tree of a serial one, and writing costs no search per key.
//
// A record's keys are de-duplicated per kind before they travel (a repeated word counts once) and
// a record may produce any number of keys: a parcel takes as many groups as it needs.
//
// Thread-safety: the pool and the low-memory bookkeeping are safe from any thread; a parcel
// belongs to one thread at a time; one build runs its own threads and returns when they ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Vireo/DBEngine/Query/DBIndexTree.h"
#include "Vireo/DBEngine/Records/LockFreeStack.h"

namespace Vireo {

// One key of one record.
struct IndexKeyInfo
{
    uint64_t recordId = 0;
    int32_t kind = 0;
    DBIndexKey key;
};

// Sixteen key records, linked in the pool through their link word.
struct IndexKeyInfoGroup
{
    static constexpr unsigned kSize = 16;
    IndexKeyInfoGroup* link = nullptr;
    IndexKeyInfo infos[kSize];
    IndexKeyInfoGroup*& PoolLink() noexcept { return link; }
};

class ParaIndexUtil
{
public:
    ParaIndexUtil();
    ParaIndexUtil(const ParaIndexUtil&) = delete;
    ParaIndexUtil& operator=(const ParaIndexUtil&) = delete;

    // 0 when the memory check is off or more than 999 MB are available; else 3 below 257 MB,
    // 2 below 513 MB, 1 otherwise (and the low-memory count grows).
    int CheckMemory();
    // Sticky: once set, stays set.
    bool isLowMemory();

    // A free group; after waiting briefly under memory pressure (never with the check off), a
    // new one when the pool has none.
    IndexKeyInfoGroup* GrabGroup();
    // Back to the pool, or freed when keep is false and memory is low.
    void ReleaseGroup(IndexKeyInfoGroup* group, bool keep);

    void SetMemoryCheck(bool on) { fMemoryCheck.store(on); }
    // Tests and the memory-level figures replace the machine's free-memory reading (MB) and the
    // waiting.
    void SetAvailableMemoryProbe(std::function<uint64_t()> probe) { fProbe = std::move(probe); }
    void SetSleeper(std::function<void(int milliseconds)> sleeper) { fSleeper = std::move(sleeper); }
    uint32_t LowMemoryCount() const { return fLowMemoryCount.load(); }
    size_t PooledGroups() const { return fPool.GetCount(); }
    uint64_t AllocatedGroups() const { return fAllocated.load(); }
    void ResetForTest();

private:
    uint64_t AvailableMegabytes() const;

    LockFreeStack<IndexKeyInfoGroup> fPool{true};
    std::atomic<bool> fMemoryCheck{false};
    std::atomic<bool> fLowMemory{false};
    std::atomic<uint32_t> fLowMemoryCount{0};
    std::atomic<uint64_t> fAllocated{0};
    std::function<uint64_t()> fProbe;
    std::function<void(int)> fSleeper;
};

extern ParaIndexUtil sParaIndexUtil;

// One batch of key records on its way to the consumer.
class IndexKeyParcel
{
public:
    explicit IndexKeyParcel(uint64_t sequence) : fSequence(sequence) {}
    ~IndexKeyParcel() { ReleaseBuffer(true); }
    IndexKeyParcel(const IndexKeyParcel&) = delete;
    IndexKeyParcel& operator=(const IndexKeyParcel&) = delete;

    // The next free key record, taking a new group every sixteen.
    IndexKeyInfo& GrabIndexKeyInfo();
    uint64_t Count() const { return fCount; }
    const IndexKeyInfo& At(uint64_t i) const { return fGroups[i / IndexKeyInfoGroup::kSize]->infos[i % IndexKeyInfoGroup::kSize]; }
    size_t GroupCount() const { return fGroups.size(); }
    uint64_t Sequence() const { return fSequence; }
    bool IsLast() const { return fLast; }
    void SetLast(bool last) { fLast = last; }
    // Returns the groups to the pool (or frees them when not keep and memory is low).
    void ReleaseBuffer(bool keep);

private:
    uint64_t fSequence;
    bool fLast = false;
    uint64_t fCount = 0;
    std::vector<IndexKeyInfoGroup*> fGroups;
};

class DBParallelIndexBuild
{
public:
    static constexpr uint64_t kRecordsPerParcel = 512;

    // Builds the tree (cleared, with the kinds of options switched on) from the records with
    // the given number of producer threads (at least 1). Code 1 when cancel
    // was raised (the tree is then cleared), else 0.
    static Error Build(DBIndexTree& tree, uint32_t options, const DBIndexRecordSource& records, unsigned threads,
                       const std::atomic<bool>* cancel = nullptr);

    // The producer step for one record: its keys, per kind that is on, into the parcel.
    static void AddIndexInParcel(uint64_t recordId, const DBIndexTree::KeyBins& bins, IndexKeyParcel& parcel);
    // The consumer step for one record at a time: writes the parcel's keys into the tree.
    static void SaveIndexFromParcel(DBIndexTree& tree, const IndexKeyParcel& parcel);
    // The bulk step: moves the parcel's keys into a producer's run and returns its groups.
    static void MoveParcelToRun(IndexKeyParcel& parcel, DBIndexTree::BulkRun& run);

    // Figures of the last build, for tests: parcels made.
    static uint64_t LastParcelCount();
};

} // namespace Vireo
