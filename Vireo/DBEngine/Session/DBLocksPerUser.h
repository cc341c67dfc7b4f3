// The lock manager's bookkeeping beside its tree. DBLocksPerUserTable keeps, per owner (a session
// on one connection, every transaction together), the internal locks it has, so that all locks
// of a session, a transaction or a file can be dropped at once; entries live in 200 slots by
// session id and connection. DBLockMemMgr recycles the tree's objects through four bounded free
// lists (500 locks, 375 buckets, nodes and tables; a pool holds at most its limit + 1).
//
// Kill-all releases the selected owner's locks deepest level first, each through the normal
// release of its whole path, so the intention locks above go with the lock below them; a lock
// that still waits is cancelled and given back by its waiter.
//
// Thread-safety: the owner table's sharing lock is taken as reader for lookups and lock
// registration, as writer to add and remove entries; an entry's own mutex guards its lock array.
// A node's mutex may be held while locks are registered and removed, never the other way round.
// The pools' mutex is held only for list operations.
#pragma once

#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class DBInternalLock;
class DBLockBucket;
class DBLockInfo;
class DBLockMgr;
class DBLockTable;

class DBLocksPerUser
{
public:
    explicit DBLocksPerUser(const DBLockUser& owner) : fOwner(owner) {}

    bool IsNotInUse();
    void AddLock(DBInternalLock* lock);
    bool RemoveLock(DBInternalLock* lock);
    // Whether the owner matches this entry: same connection and session id.
    bool Matches(const DBLockUser& owner) const noexcept
    {
        return &owner == &fOwner ||
               (owner.GetConnection() == fOwner.GetConnection() && owner.GetSessionID() == fOwner.GetSessionID());
    }

    DBLockUser fOwner;
    Mutex fMutex;
    std::vector<DBInternalLock*> fLocks;
    bool fKilling = false;
};

class DBLocksPerUserTable
{
public:
    static constexpr uint32_t kSlotCount = 200;

    explicit DBLocksPerUserTable(DBLockMgr& lockMgr) : fLockMgr(lockMgr) {}
    ~DBLocksPerUserTable();
    DBLocksPerUserTable(const DBLocksPerUserTable&) = delete;
    DBLocksPerUserTable& operator=(const DBLocksPerUserTable&) = delete;

    static uint32_t SlotOf(const DBLockUser& owner) noexcept;

    void AddLock(DBInternalLock* lock);
    bool RemoveLock(DBInternalLock* lock);
    // Releases the owner's locks on a file (0: every file), of every transaction when all is
    // set, else only those of the owner's transaction.
    void KillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions);
    // Every owner's locks.
    void KillAllLocks();
    // Removes entries that hold no lock.
    void RemoveUnusedEntries();
    // Locks registered for the owner's session on its connection (tests, diagnostics).
    size_t CountLocks(const DBLockUser& owner);
    size_t CountEntries();

private:
    DBLocksPerUser* FindEntry(const DBLockUser& owner, uint32_t slot) const;
    void AddUser(const DBLockUser& owner);

    DBLockMgr& fLockMgr;
    SharingLock fLock;
    std::vector<DBLocksPerUser*> fSlots[kSlotCount];
};

class DBLockMemMgr
{
public:
    static constexpr uint32_t kInternalLockLimit = 500;
    static constexpr uint32_t kBucketLimit = 375;
    static constexpr uint32_t kLockInfoLimit = 375;
    static constexpr uint32_t kLockTableLimit = 375;

    explicit DBLockMemMgr(DBLockMgr& lockMgr) : fLockMgr(lockMgr) {}
    ~DBLockMemMgr();
    DBLockMemMgr(const DBLockMemMgr&) = delete;
    DBLockMemMgr& operator=(const DBLockMemMgr&) = delete;

    DBInternalLock* NewInternalLock();
    DBLockBucket* NewBucket();
    DBLockInfo* NewLockInfo();
    DBLockTable* NewLockTable(int32_t level);
    void FreeInternalLock(DBInternalLock* lock);
    void FreeBucket(DBLockBucket* bucket);
    void FreeLockInfo(DBLockInfo* info);
    void FreeLockTable(DBLockTable* table);

    // Objects in the free lists (tests).
    uint32_t CountFreeInternalLocks();
    uint32_t CountFreeBuckets();
    uint32_t CountFreeLockInfos();
    uint32_t CountFreeLockTables();

private:
    DBLockMgr& fLockMgr;
    Mutex fMutex;
    uint32_t fInternalLockCount = 0;
    DBInternalLock* fInternalLocks = nullptr;
    uint32_t fBucketCount = 0;
    DBLockBucket* fBuckets = nullptr;
    uint32_t fLockInfoCount = 0;
    DBLockInfo* fLockInfos = nullptr;
    uint32_t fLockTableCount = 0;
    DBLockTable* fLockTables = nullptr;
};

} // namespace Vireo
