#include "Vireo/DBEngine/Session/DBLocksPerUser.h"

#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockTable.h"
#include "Vireo/Support/Debug.h"

#include <algorithm>
#include <mutex>
#include <sstream>

namespace Vireo {

// ---- DBLocksPerUser

bool DBLocksPerUser::IsNotInUse()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fLocks.empty() && !fKilling;
}

void DBLocksPerUser::AddLock(DBInternalLock* lock)
{
    std::lock_guard<Mutex> hold(fMutex);
    fLocks.push_back(lock);
}

bool DBLocksPerUser::RemoveLock(DBInternalLock* lock)
{
    std::lock_guard<Mutex> hold(fMutex);
    // Newest locks are released first most of the time.
    for (size_t i = fLocks.size(); i-- > 0;) {
        if (fLocks[i] == lock) {
            fLocks.erase(fLocks.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// ---- DBLocksPerUserTable

DBLocksPerUserTable::~DBLocksPerUserTable()
{
    for (auto& slot : fSlots)
        for (DBLocksPerUser* entry : slot) delete entry;
}

uint32_t DBLocksPerUserTable::SlotOf(const DBLockUser& owner) noexcept
{
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner.GetConnection()) >> 3);
    return (owner.GetSessionID() + address) % kSlotCount;
}

DBLocksPerUser* DBLocksPerUserTable::FindEntry(const DBLockUser& owner, uint32_t slot) const
{
    for (DBLocksPerUser* entry : fSlots[slot])
        if (entry->Matches(owner)) return entry;
    return nullptr;
}

void DBLocksPerUserTable::AddUser(const DBLockUser& owner)
{
    auto* entry = new DBLocksPerUser(owner);
    const uint32_t slot = SlotOf(owner);
    fLock.WriterGrab();
    const bool present = FindEntry(owner, slot) != nullptr;
    if (!present) fSlots[slot].push_back(entry);
    fLock.WriterRelease();
    if (present) delete entry;
}

void DBLocksPerUserTable::AddLock(DBInternalLock* lock)
{
    const uint32_t slot = SlotOf(lock->fOwner);
    for (int attempt = 0; attempt < 2; ++attempt) {
        fLock.ReaderGrab();
        if (DBLocksPerUser* entry = FindEntry(lock->fOwner, slot)) {
            entry->AddLock(lock);
            fLock.ReaderRelease();
            return;
        }
        fLock.ReaderRelease();
        AddUser(lock->fOwner);
    }
}

bool DBLocksPerUserTable::RemoveLock(DBInternalLock* lock)
{
    const uint32_t slot = SlotOf(lock->fOwner);
    fLock.ReaderGrab();
    DBLocksPerUser* entry = FindEntry(lock->fOwner, slot);
    const bool removed = entry != nullptr && entry->RemoveLock(lock);
    fLock.ReaderRelease();
    // Empty entries stay for the collector: an owner that locks and unlocks in a loop would
    // otherwise make and destroy its entry every time.
    return removed;
}

void DBLocksPerUserTable::RemoveUnusedEntries()
{
    fLock.WriterGrab();
    std::vector<DBLocksPerUser*> unused;
    for (auto& slot : fSlots) {
        for (size_t i = 0; i < slot.size();) {
            if (slot[i]->IsNotInUse()) {
                unused.push_back(slot[i]);
                slot.erase(slot.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    fLock.WriterRelease();
    for (DBLocksPerUser* entry : unused) delete entry;
}

void DBLocksPerUserTable::KillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions)
{
    const uint32_t slot = SlotOf(owner);
    fLock.ReaderGrab();
    DBLocksPerUser* entry = FindEntry(owner, slot);
    if (entry != nullptr) {
        std::lock_guard<Mutex> hold(entry->fMutex);
        if (entry->fKilling) entry = nullptr; // another thread kills this owner's locks
        else entry->fKilling = true;
    }
    fLock.ReaderRelease();
    if (entry == nullptr) return;

    // One release of a whole path per lock, deepest level first, so that the intention locks
    // above go with the lock below them. A lock that still waits is cancelled: its waiter gives
    // it back with the levels above it.
    struct Selected
    {
        DBLockUser fOwner;
        DBLockPathRef fPath;
        int32_t fLevel;
        uint32_t fType;
        DBInternalLock* fLock;
        int32_t fRefCount;
    };
    std::vector<DBInternalLock*> previous;
    std::vector<int32_t> previousCounts;
    while (true) {
        std::vector<Selected> selected;
        int32_t deepest = 0;
        {
            std::lock_guard<Mutex> hold(entry->fMutex);
            for (DBInternalLock* lock : entry->fLocks) {
                if (!allTransactions && !lock->fOwner.IsSameOwner(owner)) continue;
                if (fileID != 0 && (!lock->fPath || lock->fPath->GetFileID() != fileID)) continue;
                const DBLockStatus status = lock->GetStatus();
                if (status == kDBLockWaiting) {
                    lock->WakeUpBlockedWaiters(203);
                    continue;
                }
                if (status != kDBLockGranted && status != kDBLockIsNotify) continue;
                if (lock->fLevel < deepest) continue;
                if (lock->fLevel > deepest) {
                    selected.clear();
                    deepest = lock->fLevel;
                }
                selected.push_back({lock->fOwner, lock->fPath, lock->fLevel, lock->fType, lock,
                                    lock->GetReferenceCount()});
            }
        }
        if (selected.empty()) break;
        std::vector<DBInternalLock*> locks;
        std::vector<int32_t> counts;
        for (const Selected& s : selected) {
            locks.push_back(s.fLock);
            counts.push_back(s.fRefCount);
        }
        if (locks == previous && counts == previousCounts) {
            // No progress: these locks are not where their paths lead; leave them to the log.
            if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
                std::ostringstream line;
                line << "**LOCKERR: KillAllLocks made no progress on " << locks.size() << " locks of "
                     << owner;
                gDebugger.PrintLine(Debug::kAlwaysPrint, line.str());
            }
            break;
        }
        previous = std::move(locks);
        previousCounts = std::move(counts);
        for (const Selected& s : selected) {
            DBLockPathObj path(s.fPath->GetFileID(), s.fPath->GetKey(), 0);
            path.SetDeleteWhenReleased(false);
            path.Truncate(s.fLevel);
            (void)fLockMgr.UnlockPath(s.fOwner, path, s.fType, 0, DBMesgAddr::sNoAddress);
        }
    }
    {
        std::lock_guard<Mutex> hold(entry->fMutex);
        entry->fKilling = false;
    }
}

void DBLocksPerUserTable::KillAllLocks()
{
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        while (true) {
            fLock.ReaderGrab();
            std::unique_ptr<DBLockUser> owner;
            for (DBLocksPerUser* entry : fSlots[slot]) {
                std::lock_guard<Mutex> hold(entry->fMutex);
                if (!entry->fLocks.empty()) {
                    owner = std::make_unique<DBLockUser>(entry->fOwner);
                    break;
                }
            }
            fLock.ReaderRelease();
            if (!owner) break;
            const size_t before = CountLocks(*owner);
            KillAllLocks(*owner, 0, true);
            if (CountLocks(*owner) >= before) break; // locks still waited for: their waiters end them
        }
    }
    RemoveUnusedEntries();
}

size_t DBLocksPerUserTable::CountLocks(const DBLockUser& owner)
{
    fLock.ReaderGrab();
    size_t n = 0;
    if (DBLocksPerUser* entry = FindEntry(owner, SlotOf(owner))) {
        std::lock_guard<Mutex> hold(entry->fMutex);
        n = entry->fLocks.size();
    }
    fLock.ReaderRelease();
    return n;
}

size_t DBLocksPerUserTable::CountEntries()
{
    fLock.ReaderGrab();
    size_t n = 0;
    for (auto& slot : fSlots) n += slot.size();
    fLock.ReaderRelease();
    return n;
}

// ---- DBLockMemMgr

DBLockMemMgr::~DBLockMemMgr()
{
    while (fInternalLocks != nullptr) delete std::exchange(fInternalLocks, fInternalLocks->fNext);
    while (fBuckets != nullptr) delete std::exchange(fBuckets, fBuckets->fNext);
    while (fLockInfos != nullptr) delete std::exchange(fLockInfos, fLockInfos->fNext);
    while (fLockTables != nullptr) delete std::exchange(fLockTables, fLockTables->fNext);
}

DBInternalLock* DBLockMemMgr::NewInternalLock()
{
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (DBInternalLock* lock = fInternalLocks) {
            fInternalLocks = lock->fNext;
            --fInternalLockCount;
            lock->fNext = nullptr;
            return lock;
        }
    }
    return new DBInternalLock;
}

DBLockBucket* DBLockMemMgr::NewBucket()
{
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (DBLockBucket* bucket = fBuckets) {
            fBuckets = bucket->fNext;
            --fBucketCount;
            bucket->fNext = nullptr;
            return bucket;
        }
    }
    return new DBLockBucket;
}

DBLockInfo* DBLockMemMgr::NewLockInfo()
{
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (DBLockInfo* info = fLockInfos) {
            fLockInfos = info->fNext;
            --fLockInfoCount;
            info->fNext = nullptr;
            return info;
        }
    }
    return new DBLockInfo(fLockMgr);
}

DBLockTable* DBLockMemMgr::NewLockTable(int32_t level)
{
    DBLockTable* table = nullptr;
    {
        std::lock_guard<Mutex> hold(fMutex);
        if ((table = fLockTables) != nullptr) {
            fLockTables = table->fNext;
            --fLockTableCount;
            table->fNext = nullptr;
        }
    }
    if (table == nullptr) table = new DBLockTable(fLockMgr);
    table->fLevel = level;
    return table;
}

void DBLockMemMgr::FreeInternalLock(DBInternalLock* lock)
{
    if (lock->fRefCount != 0 && gDebugger.IsPrintable(Debug::kAlwaysPrint))
        gDebugger.PrintLine(Debug::kAlwaysPrint, "**LOCKERR: Non zero ref count ");
    lock->Clear();
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (fInternalLockCount <= kInternalLockLimit) {
            lock->fNext = fInternalLocks;
            fInternalLocks = lock;
            ++fInternalLockCount;
            return;
        }
    }
    delete lock;
}

void DBLockMemMgr::FreeBucket(DBLockBucket* bucket)
{
    bucket->fMap.clear();
    bucket->fLevel = 0;
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (fBucketCount <= kBucketLimit) {
            bucket->fNext = fBuckets;
            fBuckets = bucket;
            ++fBucketCount;
            return;
        }
    }
    delete bucket;
}

void DBLockMemMgr::FreeLockInfo(DBLockInfo* info)
{
    info->fPath = nullptr;
    info->fWaitHead = info->fWaitTail = info->fGranted = info->fNotify = nullptr;
    info->fGroupType = 0;
    info->fLevel = 1;
    info->fChildTable.store(nullptr);
    info->fLockCount = 0;
    for (int32_t& count : info->fCounts) count = 0;
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (fLockInfoCount <= kLockInfoLimit) {
            info->fNext = fLockInfos;
            fLockInfos = info;
            ++fLockInfoCount;
            return;
        }
    }
    delete info;
}

void DBLockMemMgr::FreeLockTable(DBLockTable* table)
{
    for (auto& slot : table->fSlots) slot.store(nullptr);
    table->fBucketCount.store(0);
    table->fLevel = 1;
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (fLockTableCount <= kLockTableLimit) {
            table->fNext = fLockTables;
            fLockTables = table;
            ++fLockTableCount;
            return;
        }
    }
    delete table;
}

uint32_t DBLockMemMgr::CountFreeInternalLocks()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fInternalLockCount;
}

uint32_t DBLockMemMgr::CountFreeBuckets()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fBucketCount;
}

uint32_t DBLockMemMgr::CountFreeLockInfos()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fLockInfoCount;
}

uint32_t DBLockMemMgr::CountFreeLockTables()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fLockTableCount;
}

} // namespace Vireo
