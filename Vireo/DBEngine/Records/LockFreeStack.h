// LockFreeStack: the shared last-in-first-out list behind the pool of temporary values, linked
// through each item's pool link (T::PoolLink()). Every push and pop is one short step under a
// private lock: a list without one would need hazard pointers, since items leave the pool for
// good (a full pool deletes what it cannot take) while another thread may still be reading the
// head it popped. The list is bounded: AtomicAddItem refuses an item once it holds its limit,
// and the caller keeps (or deletes) the refused item. With owns items set, AtomicDeleteAll and
// the destructor delete what the list holds.
//
// Thread-safety: every operation may be called from any thread at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>

namespace Vireo {

template <class T> class LockFreeStack
{
public:
    explicit LockFreeStack(bool ownsItems, size_t limit = std::numeric_limits<size_t>::max()) noexcept
        : fLimit(limit), fOwnsItems(ownsItems)
    {
    }
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;
    virtual ~LockFreeStack() { AtomicDeleteAll(); }

    // False, with the item left to the caller, when the list is full or the item is null.
    virtual bool AtomicAddItem(T* item)
    {
        if (item == nullptr) return false;
        std::lock_guard<std::mutex> lock(fMutex);
        if (fCount >= fLimit) return false;
        item->PoolLink() = fHead;
        fHead = item;
        ++fCount;
        return true;
    }
    // An item, or null when the list is empty.
    virtual T* AtomicRemoveAnyItem()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        T* item = fHead;
        if (item == nullptr) return nullptr;
        fHead = item->PoolLink();
        item->PoolLink() = nullptr;
        --fCount;
        return item;
    }
    // Empties the list; the items are deleted when the list owns them.
    virtual void AtomicDeleteAll()
    {
        T* head = nullptr;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            head = fHead;
            fHead = nullptr;
            fCount = 0;
        }
        while (head != nullptr) {
            T* next = head->PoolLink();
            head->PoolLink() = nullptr;
            if (fOwnsItems.load(std::memory_order_acquire)) delete head;
            head = next;
        }
    }
    virtual size_t GetCount() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fCount;
    }
    // Adds the items in order; returns how many were taken (the rest stay the caller's).
    virtual size_t AtomicAddItems(T* const* items, size_t n)
    {
        size_t taken = 0;
        while (taken < n && AtomicAddItem(items[taken]))
            ++taken;
        return taken;
    }

    void SetOwnsItems(bool owns) noexcept { fOwnsItems.store(owns, std::memory_order_release); }
    size_t GetLimit() const noexcept { return fLimit; }

private:
    mutable std::mutex fMutex;
    T* fHead = nullptr;
    size_t fCount = 0;
    const size_t fLimit;
    std::atomic<bool> fOwnsItems;
};

} // namespace Vireo
