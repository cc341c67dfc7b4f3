// LockableListBaseClass is the untyped core of the engine's lockable lists: a set of pointers
// (sessions, connections, sending threads, file users) that several threads add to, remove from
// and walk. Pointers are spread over 32 buckets by their address so that removal stays cheap in
// large lists; the same pointer may be stored more than once. LockableListLoopBaseClass walks a
// list while holding its lock; the engine's typed templates wrap both.
//
// Thread-safety: one Mutex (not re-entrant) guards the list. Every Atomic... operation holds it
// for its duration; the ...WithoutLock operations and the bucket array from GrabLists require the
// caller to hold it. A walk holds the lock for its whole life, so code inside a walk must use the
// ...WithoutLock forms on that list. Removing any item during a walk neither skips nor revisits
// another item; an item added during a walk may or may not be visited.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Vireo/Support/Mutex.h"

namespace Vireo {

class Thread;
class LockableListLoopBaseClass;

class LockableListBaseClass
{
public:
    static constexpr int32_t kNumBuckets = 32;
    using Bucket = std::vector<void*>;
    using Buckets = std::array<Bucket, kNumBuckets>;

    LockableListBaseClass() = default;
    ~LockableListBaseClass();

    LockableListBaseClass(const LockableListBaseClass&) = delete;
    LockableListBaseClass& operator=(const LockableListBaseClass&) = delete;

    // Bits 6 to 10 of the address.
    static int32_t BucketOf(const void* item) { return int32_t((reinterpret_cast<uintptr_t>(item) >> 6) & 31); }

    void AtomicAddItem(void* item, Thread* thread = nullptr);
    // Removes one occurrence; true when the item was present.
    bool AtomicRemoveItem(void* item, Thread* thread = nullptr);
    // Some stored pointer, or null when the list is empty.
    void* AtomicAnyItem(Thread* thread = nullptr) const;
    void* AtomicRemoveAnyItem(Thread* thread = nullptr);
    uint32_t AtomicCountOfItems(Thread* thread = nullptr) const;
    void AtomicRemoveAll(Thread* thread = nullptr);

    // For a caller that already holds the lock (for example while walking the list).
    void AddItemWithoutLock(void* item);
    bool RemoveItemWithoutLock(void* item);
    uint32_t CountOfItemsWithoutLock() const { return fCount; }

    // Takes the lock and gives the buckets for direct reading; Release frees the lock.
    Buckets& GrabLists(Thread* thread = nullptr);
    const Buckets& GrabLists(Thread* thread = nullptr) const;
    void Release() const;

    // Bit i is set while bucket i holds at least one pointer (read it under the lock).
    uint32_t GetNonEmptyMask() const { return fNonEmptyMask; }

private:
    friend class LockableListLoopBaseClass;

    void* AnyItemWithoutLock(bool remove);
    void RemoveAllWithoutLock();

    mutable Mutex fMutex;
    Buckets fBuckets;
    uint32_t fNonEmptyMask = 0;
    uint32_t fCount = 0;
    int32_t fLastBucket = 0; // bucket of the latest addition; the search for any item starts there
    LockableListLoopBaseClass* fWalk = nullptr; // the walk holding the lock, if any
};

// Walks a list from bucket 31 down to 0, each bucket from its first to its last pointer, holding
// the list's lock from construction to destruction:
//     for (LockableListLoopBaseClass loop(list); !loop.IsDone(); loop.Next()) use(loop.GetItem());
class LockableListLoopBaseClass
{
public:
    explicit LockableListLoopBaseClass(LockableListBaseClass& list, Thread* thread = nullptr);
    ~LockableListLoopBaseClass();

    LockableListLoopBaseClass(const LockableListLoopBaseClass&) = delete;
    LockableListLoopBaseClass& operator=(const LockableListLoopBaseClass&) = delete;

    // Inline: a walk of a large list spends its time in these three.
    bool IsDone() const
    {
        return fBucketIndex <= 0 && fPosition >= std::ptrdiff_t((*fBuckets)[0].size());
    }
    // The current pointer; not valid once IsDone, nor after removing the current pointer and
    // before the next step.
    void* GetItem() const
    {
        const auto& bucket = (*fBuckets)[fBucketIndex];
        return fPosition >= 0 && fPosition < std::ptrdiff_t(bucket.size()) ? bucket[fPosition] : nullptr;
    }
    void Next()
    {
        ++fPosition;
        if (fPosition >= std::ptrdiff_t((*fBuckets)[fBucketIndex].size())) CheckIterators();
    }
    // When the position has reached the end of its bucket, moves to the next non-empty bucket.
    void CheckIterators();

    int32_t GetBucketIndex() const { return fBucketIndex; }
    LockableListBaseClass& GetList() const { return *fList; }

private:
    friend class LockableListBaseClass;

    // Keeps the walk exact when the list removes the slot `index` of bucket `bucket`.
    void RemovingSlot(int32_t bucket, std::size_t index);

    LockableListBaseClass* fList;
    LockableListBaseClass::Buckets* fBuckets;
    int32_t fBucketIndex;
    // Index of the current pointer in the current bucket. Indexes, not iterators, so that items
    // added during the walk cannot invalidate it; -1 after the first item was removed.
    std::ptrdiff_t fPosition;
};

} // namespace Vireo
