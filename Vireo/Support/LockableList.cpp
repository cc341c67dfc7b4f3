#include "Vireo/Support/LockableList.h"

#include <bit>
#include <mutex>

namespace Vireo {

LockableListBaseClass::~LockableListBaseClass()
{
    AtomicRemoveAll(nullptr);
}

void LockableListBaseClass::AtomicAddItem(void* item, Thread* thread)
{
    fMutex.Grab(thread);
    AddItemWithoutLock(item);
    fMutex.Release();
}

bool LockableListBaseClass::AtomicRemoveItem(void* item, Thread* thread)
{
    fMutex.Grab(thread);
    const bool removed = RemoveItemWithoutLock(item);
    fMutex.Release();
    return removed;
}

void* LockableListBaseClass::AtomicAnyItem(Thread* thread) const
{
    fMutex.Grab(thread);
    void* item = const_cast<LockableListBaseClass*>(this)->AnyItemWithoutLock(false);
    fMutex.Release();
    return item;
}

void* LockableListBaseClass::AtomicRemoveAnyItem(Thread* thread)
{
    fMutex.Grab(thread);
    void* item = AnyItemWithoutLock(true);
    fMutex.Release();
    return item;
}

uint32_t LockableListBaseClass::AtomicCountOfItems(Thread* thread) const
{
    fMutex.Grab(thread);
    const uint32_t count = fCount;
    fMutex.Release();
    return count;
}

void LockableListBaseClass::AtomicRemoveAll(Thread* thread)
{
    fMutex.Grab(thread);
    RemoveAllWithoutLock();
    fMutex.Release();
}

void LockableListBaseClass::AddItemWithoutLock(void* item)
{
    const int32_t b = BucketOf(item);
    fLastBucket = b;
    fBuckets[b].push_back(item);
    fNonEmptyMask |= 1u << b;
    ++fCount;
}

bool LockableListBaseClass::RemoveItemWithoutLock(void* item)
{
    const int32_t b = BucketOf(item);
    Bucket& bucket = fBuckets[b];
    std::size_t index = 0;
    while (index < bucket.size() && bucket[index] != item) ++index;
    if (index == bucket.size()) return false;

    if (fWalk != nullptr && fWalk->fBucketIndex == b)
        fWalk->RemovingSlot(b, index);
    else
        bucket[index] = bucket.back();
    bucket.pop_back();
    --fCount;
    if (bucket.empty()) fNonEmptyMask &= ~(1u << b);
    return true;
}

void* LockableListBaseClass::AnyItemWithoutLock(bool remove)
{
    int32_t b = fLastBucket;
    for (int32_t seen = 0; seen < kNumBuckets; ++seen, b = (b + kNumBuckets - 1) % kNumBuckets) {
        Bucket& bucket = fBuckets[b];
        if (bucket.empty()) continue;
        void* item = bucket.back();
        if (remove) {
            bucket.pop_back();
            --fCount;
            if (bucket.empty()) fNonEmptyMask &= ~(1u << b);
        }
        return item;
    }
    return nullptr;
}

void LockableListBaseClass::RemoveAllWithoutLock()
{
    for (Bucket& bucket : fBuckets) bucket.clear();
    fNonEmptyMask = 0;
    fCount = 0;
}

LockableListBaseClass::Buckets& LockableListBaseClass::GrabLists(Thread* thread)
{
    fMutex.Grab(thread);
    return fBuckets;
}

const LockableListBaseClass::Buckets& LockableListBaseClass::GrabLists(Thread* thread) const
{
    fMutex.Grab(thread);
    return fBuckets;
}

void LockableListBaseClass::Release() const
{
    fMutex.Release();
}

LockableListLoopBaseClass::LockableListLoopBaseClass(LockableListBaseClass& list, Thread* thread)
    : fList(&list), fBuckets(&list.GrabLists(thread)), fBucketIndex(LockableListBaseClass::kNumBuckets - 1),
      fPosition(0)
{
    list.fWalk = this;
    CheckIterators();
}

LockableListLoopBaseClass::~LockableListLoopBaseClass()
{
    fList->fWalk = nullptr;
    fList->Release();
}

void LockableListLoopBaseClass::CheckIterators()
{
    while (fBucketIndex > 0 && fPosition >= std::ptrdiff_t((*fBuckets)[fBucketIndex].size())) {
        const uint32_t lower = fList->fNonEmptyMask & ((1u << fBucketIndex) - 1);
        fBucketIndex = lower == 0 ? 0 : 31 - std::countl_zero(lower);
        fPosition = 0;
    }
}

// Slots [0, position] of the current bucket were visited, the rest not. The list then pops the
// last slot. A plain move of the last pointer into a visited slot would skip it, so the visited
// part is closed up instead and the current pointer stays current.
void LockableListLoopBaseClass::RemovingSlot(int32_t bucketIndex, std::size_t index)
{
    auto& bucket = (*fBuckets)[bucketIndex];
    const std::ptrdiff_t current = fPosition;
    const std::ptrdiff_t slot = std::ptrdiff_t(index);
    if (current < 0 || current >= std::ptrdiff_t(bucket.size()) || slot > current) {
        bucket[index] = bucket.back(); // unvisited, or everything visited: order does not matter
        return;
    }
    if (slot < current) {
        bucket[slot] = bucket[current - 1];
        bucket[current - 1] = bucket[current];
    }
    bucket[current] = bucket.back();
    fPosition = current - 1;
}

} // namespace Vireo
