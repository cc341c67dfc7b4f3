// The lock manager's tree: one DBLockTable per level of lock paths, holding its nodes
// (DBLockInfo) in 32 slots of ordered buckets (DBLockBucket); a node owns the table of the next
// level. Each node keeps its granted, waiting and notification locks (DBInternalLock), the
// number of references per type and the group type folded from them. The root table is the file
// level (1); level k >= 2 is sub-key k - 1 of the path key, named only among its parent's
// children.
//
// Grant rule: a request is compared with the group of the other owners' granted locks; a
// conflict with a W, XR or RR group (no-wait groups) is refused at once, any other conflict waits
// unless the time-out is 0. A waiter ahead in the queue keeps a newcomer out unless the newcomer's
// owner already holds what that waiter waits for. An upgrade goes ahead of the waiters its present
// lock blocks anyway.
//
// Thread-safety: locks are taken hand over hand going down: table, then bucket (table released),
// then node (bucket released), then child table (node released). A node's mutex guards its lists,
// counts, group type and the list membership and status of its locks; a lock's own mutex guards
// only its reference count and its blocked list. Status bytes, slots, bucket counts and child
// table pointers are atomic since waiting threads and the collector read them without the node's
// mutex. A node stays alive while any lock made on it exists (its lock count), a table while its
// node holds it.
#pragma once

#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace Vireo {

class DBLockBlock;
class DBLockBucket;
class DBLockError;
class DBLockInfo;
class DBLockMgr;
class DBLockTable;
class Thread;

// The notification package carried by conflict and message notifications.
struct DBLockPackage
{
    uint32_t fNumber = 0;
    unistring fSenderName;
    unistring fMessageText;
};

// One notification a walk found to send; sent after the tree's mutexes are released.
struct DBLockNotice
{
    uint32_t fCode = 0;
    int32_t fFileID = 0;
    // With a package (kinds 16-112) the package items travel, else the path key.
    bool fHasPackage = false;
    DBLockPackage fPackage;
    HBKey<255> fKey;
    DBMesgAddr fAddress;
};
using DBLockNotices = std::vector<DBLockNotice>;

// One lock request as it travels down the tree.
struct DBLockRequest
{
    uint32_t fType = 0;        // as asked (before parent mapping)
    uint32_t fUpgradeFrom = 0; // as asked; 0 for a plain lock
    const DBLockUser* fOwner = nullptr;
    DBLockPathRef fPath;
    DBLockArgs* fArgs = nullptr;
    int64_t fStart = 0;        // seconds
    uint32_t fTimeout = 0;     // seconds; kWaitForever: no limit
    Thread* fThread = nullptr;
    bool fBlocking = true;
    uint64_t fToken = 0;       // the guest waiter's token of a non-blocking request
};

// What a request that did not complete still holds, so that it can be given back: a lock whose
// reference the request kept (it waited, or waits as a continuation) and the levels above it,
// which hold the request's parent type.
struct DBLockFailure
{
    class DBInternalLock* fHeldLock = nullptr;
    int32_t fLevelsAbove = 0;
    uint32_t fTypeAbove = 0;
};

// What a node's release found.
enum class DBUnlockOutcome { kReleased, kCancelledWait, kNotFound };

// Where a lock sits in its node.
enum DBLockList : uint8_t { kInNoList = 0, kInWaitList = 1, kInGrantedList = 2, kInNotifyList = 3 };

class DBInternalLock
{
public:
    DBInternalLock() = default;
    DBInternalLock(const DBInternalLock&) = delete;
    DBInternalLock& operator=(const DBInternalLock&) = delete;

    DBLockStatus GetStatus() const noexcept { return DBLockStatus(fStatus.load(std::memory_order_acquire)); }
    void SetStatus(DBLockStatus status) noexcept { fStatus.exchange(status, std::memory_order_acq_rel); }
    bool IsUpgrade() const noexcept { return fUpgradeFrom != 0; }

    void AddBlocker(DBLockBlock* block);
    void RemoveBlocker(DBLockBlock* block);
    DBLockBlock* GetBlocked();
    // Awakens (202), rejects (204) or cancels (203) every attached block.
    void WakeUpBlockedWaiters(uint32_t message);
    // Awakens the first attached block, if any.
    void AwakenFirstBlock();
    int32_t AddReference();
    int32_t DropReference();
    int32_t GetReferenceCount();
    // Back to the state of a pooled lock.
    void Clear();

    DBLockUser fOwner{0, 0, nullptr};
    DBInternalLock* fNext = nullptr;
    DBLockInfo* fInfo = nullptr;
    DBLockPathRef fPath;
    int32_t fLevel = 0;
    Mutex fMutex;
    DBLockBlock* fBlocked = nullptr;
    uint8_t fType = 0;
    std::atomic<uint8_t> fStatus{kDBLockInvalid};
    uint8_t fUpgradeFrom = 0;
    uint8_t fList = kInNoList;
    int32_t fRefCount = 0;
    DBMesgAddr fReplyAddress;
    uint32_t fNotifyKinds = 0xFFFFFFFFu;
    int32_t fNotifyFileID = 0;
    bool fFirstReference = true;
};

class DBLockInfo
{
public:
    explicit DBLockInfo(DBLockMgr& lockMgr) : fLockMgr(lockMgr) {}
    DBLockInfo(const DBLockInfo&) = delete;
    DBLockInfo& operator=(const DBLockInfo&) = delete;

    // LockLevel, then LockChildren; entered with the mutex held, which it releases.
    Error Lock(DBLockRequest& request, DBLockFailure& failure);
    Error LockLevel(DBLockRequest& request, DBLockFailure& failure);
    // Continues below this node (when the path goes on), entered without the mutex.
    Error LockChildren(DBLockRequest& request, DBLockFailure& failure);

    // The release of one node's lock of the owner (mutex held). 8000 when there is none.
    // A lock that is still waited for is not released but its waits are cancelled, so that its
    // waiter gives it back with the levels above it.
    DBUnlockOutcome UnlockLevel(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type,
                                uint32_t notifyKind, const DBMesgAddr& replyAddress, DBLockNotices& notices);
    // Drops one reference of lock (mutex held); when none is left the lock leaves the node and
    // its owner's list and goes back to the pool.
    void ReleaseReference(DBInternalLock* lock);

    // Grant machinery (mutex held).
    bool TryLock(DBInternalLock* lock, uint32_t noWaitGroup);
    bool CanGrant(DBInternalLock* lock, uint32_t group, bool& deadlock);
    bool InternalRetryLock(DBInternalLock* lock, bool& rejected);
    void GrantWaitingLock(DBInternalLock* lock);
    void AddUpgradeToWaitList(DBInternalLock* lock);
    void RemoveFromWaitList(DBInternalLock* lock);
    uint32_t SessionGrpType(const DBLockUser& owner) const;
    void RetryAllWaiters();
    // The grant of a lock that a waiter had waited for: the first waiter's reference was counted
    // by the grant, each further one counts itself.
    void AcknowledgeGrant(DBInternalLock* lock);
    // The owners of granted locks that keep the asking lock out (mutex held); their lines are
    // made afterwards, without the tree's mutexes, since they look sessions up.
    void GetAllConflicts(std::vector<DBLockUser>& owners, bool& sameSession, const DBLockUser& asker,
                         uint32_t askingType) const;
    // The conflict error of a request from those owners.
    static Error MakeConflictError(const DBLockRequest& request, const std::vector<DBLockUser>& owners,
                                   bool sameSession);
    // The notifications of one level (mutex held).
    void NotifyLevel(const DBLockPathObj& path, uint32_t kind, const DBLockPackage* package,
                     const DBMesgAddr& sender, DBLockNotices& notices) const;
    void NotifyLevelOfConflict(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type, uint32_t kind,
                               const DBLockPackage& package, DBLockNotices& notices) const;
    // The type of the owner's lock (kDBLockHeldType: any type), or 0 (mutex held).
    uint32_t FindLockType(const DBLockUser& owner, uint32_t type) const;
    // Collects the child table; entered with the bucket's mutex held, which it releases.
    void GarbageCollect(DBLockBucket& bucket);
    // A waiter's handling of one message (without the mutex): retries, and decides whether
    // it waits on; a result of 8003 carries the conflicting owners.
    Error HandleLockMesg(DBInternalLock* lock, uint32_t message, bool& keepWaiting, const DBLockRequest& request);
    // Waits on block (attached by the caller) until the lock is granted or the wait ends.
    Error WaitForLock(DBInternalLock* lock, DBLockBlock& block, const DBLockRequest& request);
    bool IsEmpty() const noexcept { return fLockCount == 0 && fChildTable.load() == nullptr; }

    LongWaitMutex fMutex;
    DBLockPathObj::LookupKey fLookupKey;
    DBLockInfo* fNext = nullptr;
    DBLockPathRef fPath;
    DBInternalLock* fWaitHead = nullptr;
    DBInternalLock* fWaitTail = nullptr;
    DBInternalLock* fGranted = nullptr;
    DBInternalLock* fNotify = nullptr;
    int32_t fLevel = 1;
    uint32_t fGroupType = 0;
    std::atomic<DBLockTable*> fChildTable{nullptr};
    int32_t fCounts[kDBLockTypeCount] = {};
    // Locks made on this node that are not back in the pool; the node lives while there are any.
    int32_t fLockCount = 0;
    DBLockMgr& fLockMgr;

private:
    void PushGranted(DBInternalLock* lock);
    void Unlink(DBInternalLock* lock);
    void RecomputeGroupType();
};

class DBLockBucket
{
public:
    struct KeyLess
    {
        bool operator()(const DBLockPathObj::LookupKey& a, const DBLockPathObj::LookupKey& b) const
        {
            return a.Compare(b) < 0;
        }
    };
    using Map = std::map<DBLockPathObj::LookupKey, DBLockInfo*, KeyLess>;

    DBLockBucket() = default;
    DBLockBucket(const DBLockBucket&) = delete;
    DBLockBucket& operator=(const DBLockBucket&) = delete;

    ReentrantMutex fMutex;
    uint32_t fLevel = 0;
    Map fMap;
    DBLockBucket* fNext = nullptr;
};

class DBLockTable
{
public:
    static constexpr uint32_t kSlotCount = 32;

    explicit DBLockTable(DBLockMgr& lockMgr) : fLockMgr(lockMgr) {}
    DBLockTable(const DBLockTable&) = delete;
    DBLockTable& operator=(const DBLockTable&) = delete;

    uint32_t SlotOf(const DBLockPathObj& path) const;
    // The path's bucket, locked (the table's mutex held by the caller and kept); null when the
    // slot is empty and create is off.
    DBLockBucket* GrabLockBucket(const DBLockPathObj& path, bool create);

    // Entered with the mutex held; releases it.
    Error Lock(DBLockRequest& request, DBLockFailure& failure);
    // Collects empty nodes, buckets and child tables (one empty node per bucket and pass).
    void GarbageCollect();

    LongWaitMutex fMutex;
    DBLockMgr& fLockMgr;
    std::atomic<int32_t> fBucketCount{0};
    int32_t fLevel = 1;
    std::atomic<DBLockBucket*> fSlots[kSlotCount] = {};
    DBLockTable* fNext = nullptr;
};

} // namespace Vireo
