#include "Vireo/DBEngine/Session/DBLockTable.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Session/DBLockContinueThread.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/Support/Debug.h"

#include <sstream>

namespace Vireo {

namespace {

bool IsNoWaitGroup(uint32_t group, bool upgrade)
{
    return group == kDBLockW || group == kDBLockXR || (group == kDBLockRR && !upgrade);
}

bool SameSessionAndConnection(const DBLockUser& a, const DBLockUser& b)
{
    return a.GetSessionID() == b.GetSessionID() && a.GetConnection() == b.GetConnection();
}

// A guest whose link is gone and that has no call in progress can no longer be answered.
bool OwnerLinkDown(const DBLockUser& owner)
{
    const RCConnection* connection = owner.GetConnection();
    return connection != nullptr && !connection->IsConnected() &&
           connection->GetTransactionCount(owner.GetSessionID()) == 0;
}

void LogLockProblem(const char* what, const DBInternalLock& lock)
{
    if (!gDebugger.IsPrintable(Debug::kAlwaysPrint)) return;
    std::ostringstream line;
    line << what;
    if (lock.fPath) line << *lock.fPath;
    line << "\tType " << LockTypeNames[lock.fType] << " Status " << LockStatusNames[lock.GetStatus()] << " "
         << lock.fOwner;
    gDebugger.PrintLine(Debug::kAlwaysPrint, line.str());
}

} // namespace

// ---- DBInternalLock

void DBInternalLock::AddBlocker(DBLockBlock* block)
{
    if (block == nullptr) return;
    std::lock_guard<Mutex> hold(fMutex);
    block->fNext = fBlocked;
    fBlocked = block;
}

void DBInternalLock::RemoveBlocker(DBLockBlock* block)
{
    if (block == nullptr) return;
    std::lock_guard<Mutex> hold(fMutex);
    for (DBLockBlock** link = &fBlocked; *link != nullptr; link = &(*link)->fNext) {
        if (*link == block) {
            *link = block->fNext;
            block->fNext = nullptr;
            return;
        }
    }
}

DBLockBlock* DBInternalLock::GetBlocked()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fBlocked;
}

void DBInternalLock::WakeUpBlockedWaiters(uint32_t message)
{
    std::lock_guard<Mutex> hold(fMutex);
    for (DBLockBlock* block = fBlocked; block != nullptr; block = block->fNext) block->Send(message);
}

void DBInternalLock::AwakenFirstBlock()
{
    std::lock_guard<Mutex> hold(fMutex);
    if (fBlocked != nullptr) fBlocked->Awaken();
}

int32_t DBInternalLock::AddReference()
{
    std::lock_guard<Mutex> hold(fMutex);
    return ++fRefCount;
}

int32_t DBInternalLock::DropReference()
{
    std::lock_guard<Mutex> hold(fMutex);
    return --fRefCount;
}

int32_t DBInternalLock::GetReferenceCount()
{
    std::lock_guard<Mutex> hold(fMutex);
    return fRefCount;
}

void DBInternalLock::Clear()
{
    fPath = nullptr;
    fBlocked = nullptr;
    fFirstReference = true;
    fOwner.SetConnection(nullptr);
    fUpgradeFrom = 0;
    fReplyAddress.Set(0, nullptr);
    fNotifyKinds = 0xFFFFFFFFu;
    fNotifyFileID = 0;
    fNext = nullptr;
    fInfo = nullptr;
    fList = kInNoList;
    fType = 0;
    fRefCount = 0;
    SetStatus(kDBLockInvalid);
}

// ---- DBLockTable

uint32_t DBLockTable::SlotOf(const DBLockPathObj& path) const
{
    uint32_t hash = 0;
    if (fLevel == 1)
        hash = static_cast<uint32_t>(path.GetFileID());
    else if (fLevel >= 2)
        hash = path.GetKey().SubKeyHash(static_cast<unsigned>(fLevel - 1));
    return hash % kSlotCount;
}

DBLockBucket* DBLockTable::GrabLockBucket(const DBLockPathObj& path, bool create)
{
    std::atomic<DBLockBucket*>& slot = fSlots[SlotOf(path)];
    DBLockBucket* bucket = slot.load(std::memory_order_acquire);
    if (bucket == nullptr) {
        if (!create) return nullptr;
        bucket = fLockMgr.GetMemMgr().NewBucket();
        bucket->fLevel = static_cast<uint32_t>(fLevel);
        slot.store(bucket, std::memory_order_release);
        fBucketCount.fetch_add(1, std::memory_order_acq_rel);
    }
    bucket->fMutex.Grab();
    return bucket;
}

Error DBLockTable::Lock(DBLockRequest& request, DBLockFailure& failure)
{
    const DBLockPathObj& path = *request.fPath;
    DBLockBucket* bucket = GrabLockBucket(path, true);
    fMutex.Release();

    DBLockPathObj::LookupKey key;
    path.CreateLookupKey(fLevel, key);
    DBLockInfo* info = nullptr;
    auto found = bucket->fMap.find(key);
    if (found == bucket->fMap.end()) {
        info = fLockMgr.GetMemMgr().NewLockInfo();
        info->fPath = request.fPath;
        info->fLevel = fLevel;
        info->fLookupKey = key;
        info->fMutex.Grab();
        bucket->fMap.emplace(key, info);
    } else {
        info = found->second;
        info->fMutex.Grab();
    }
    bucket->fMutex.Release();
    return info->Lock(request, failure);
}

void DBLockTable::GarbageCollect()
{
    DBLockMemMgr& pools = fLockMgr.GetMemMgr();
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        DBLockBucket* bucket = fSlots[i].load(std::memory_order_acquire);
        if (bucket == nullptr) continue;
        // Walk the bucket: each node with locks or a child table is collected below; at most one
        // empty node goes per pass.
        bucket->fMutex.Grab();
        for (auto it = bucket->fMap.begin(); it != bucket->fMap.end();) {
            DBLockInfo* info = it->second;
            const DBLockPathObj::LookupKey key = it->first;
            info->fMutex.Grab();
            const bool empty = info->IsEmpty();
            if (!empty) {
                info->fMutex.Release();
                info->GarbageCollect(*bucket); // releases the bucket
                bucket->fMutex.Grab();
                it = bucket->fMap.upper_bound(key);
                continue;
            }
            bucket->fMap.erase(it);
            info->fMutex.Release();
            pools.FreeLockInfo(info);
            break;
        }
        const bool bucketEmpty = bucket->fMap.empty();
        bucket->fMutex.Release();
        if (!bucketEmpty) continue;

        fMutex.Grab();
        bucket->fMutex.Grab();
        if (bucket->fMap.empty() && fSlots[i].load(std::memory_order_acquire) == bucket) {
            fSlots[i].store(nullptr, std::memory_order_release);
            fBucketCount.fetch_sub(1, std::memory_order_acq_rel);
            bucket->fMutex.Release();
            fMutex.Release();
            pools.FreeBucket(bucket);
        } else {
            bucket->fMutex.Release();
            fMutex.Release();
        }
    }
}

// ---- DBLockInfo: locking

Error DBLockInfo::Lock(DBLockRequest& request, DBLockFailure& failure)
{
    Error error = LockLevel(request, failure);
    if (error) return error;
    return LockChildren(request, failure);
}

Error DBLockInfo::LockChildren(DBLockRequest& request, DBLockFailure& failure)
{
    if (request.fPath->GetLevelCount() <= fLevel) return Error();
    fMutex.Grab();
    DBLockTable* child = fChildTable.load(std::memory_order_acquire);
    if (child == nullptr) {
        child = fLockMgr.GetMemMgr().NewLockTable(fLevel + 1);
        fChildTable.store(child, std::memory_order_release);
    }
    child->fMutex.Grab();
    fMutex.Release();
    return child->Lock(request, failure);
}

Error DBLockInfo::LockLevel(DBLockRequest& request, DBLockFailure& failure)
{
    const DBLockUser& owner = *request.fOwner;
    const DBLockPathObj& path = *request.fPath;
    failure.fHeldLock = nullptr;
    failure.fLevelsAbove = fLevel - 1;
    failure.fTypeAbove = kDBLockParentLocks[request.fType % kDBLockTypeCount];

    if (OwnerLinkDown(owner)) {
        fMutex.Release();
        return Error(kDBLockErrRefused);
    }
    uint32_t type = request.fType;
    uint32_t upgradeFrom = request.fUpgradeFrom;
    if (path.GetLevelCount() > fLevel) {
        type = kDBLockParentLocks[type];
        upgradeFrom = kDBLockParentLocks[upgradeFrom];
    }

    DBInternalLock* lock = nullptr;
    uint32_t noWaitGroup = 0;
    if (type == kDBLockIN) {
        for (DBInternalLock* held = fNotify; held != nullptr; held = held->fNext) {
            if (held->fType == kDBLockIN) {
                held->AddReference();
                ++fCounts[kDBLockIN];
                fMutex.Release();
                return Error();
            }
        }
    } else if (type != kDBLockN) {
        for (DBInternalLock* held = fGranted; held != nullptr; held = held->fNext) {
            if (held->fOwner.IsSameOwner(owner)) {
                if (held->fType == type) {
                    held->AddReference();
                    ++fCounts[type];
                    fMutex.Release();
                    return Error();
                }
            } else {
                noWaitGroup = static_cast<uint32_t>(sLockConversion[held->fType][noWaitGroup]);
            }
        }
        if (!IsNoWaitGroup(fGroupType, false)) {
            for (DBInternalLock* waiting = fWaitHead; waiting != nullptr; waiting = waiting->fNext) {
                if (waiting->fType == type && waiting->fOwner.IsSameOwner(owner)) {
                    waiting->AddReference();
                    lock = waiting;
                    break;
                }
            }
        }
    }

    if (lock == nullptr) {
        lock = fLockMgr.GetMemMgr().NewInternalLock();
        lock->fOwner = owner;
        lock->fInfo = this;
        lock->fPath = fPath;
        lock->fLevel = fLevel;
        lock->fType = static_cast<uint8_t>(type);
        lock->fUpgradeFrom = static_cast<uint8_t>(upgradeFrom);
        lock->fNotifyFileID = path.GetNotifyFileID();
        lock->fRefCount = 1;
        if (request.fArgs != nullptr) {
            lock->fReplyAddress = request.fArgs->fReplyAddress;
            lock->fNotifyKinds = request.fArgs->fNotifyKinds;
        }
        ++fLockCount;
        fLockMgr.GetOwnerLists().AddLock(lock);
        if (TryLock(lock, noWaitGroup)) {
            fMutex.Release();
            return Error();
        }
        if (lock->GetStatus() == kDBLockCanceled) LogLockProblem("**LOCKERR: LockLevel unexpected kDBLockCanceled on ", *lock);
    }

    if (request.fTimeout != kDBLockNoWait && lock->GetStatus() != kDBLockRejected) {
        failure.fHeldLock = lock;
        if (request.fBlocking) {
            DBLockBlock block;
            lock->AddBlocker(&block);
            fMutex.Release();
            Error error = WaitForLock(lock, block, request);
            if (!error) failure.fHeldLock = nullptr;
            return error;
        }
        // A guest's request never blocks this thread: the continuation thread finishes it. Its
        // block is attached before the node is released, so a grant cannot miss it.
        auto* continuation = new DBLockContinuation(fLockMgr, request, lock, failure);
        fLockMgr.GetContinueThread().AddContinuation(continuation);
        lock->AddBlocker(&continuation->fBlock);
        fMutex.Release();
        return Error(kDBLockErrPending);
    }

    std::vector<DBLockUser> holders;
    bool sameSession = false;
    GetAllConflicts(holders, sameSession, owner, lock->fType);
    ReleaseReference(lock);
    fMutex.Release();
    return MakeConflictError(request, holders, sameSession);
}

Error DBLockInfo::MakeConflictError(const DBLockRequest& request, const std::vector<DBLockUser>& owners,
                                    bool sameSession)
{
    DBLockError conflict(kDBLockErrConflict, request.fType, *request.fOwner, request.fPath);
    conflict.SetSameSessionConflict(sameSession);
    for (const DBLockUser& holder : owners) conflict.AppendUser(holder);
    Error error;
    error.Set(conflict);
    return error;
}

bool DBLockInfo::TryLock(DBInternalLock* lock, uint32_t noWaitGroup)
{
    if (IsNotifyLockType(lock->fType)) {
        lock->SetStatus(kDBLockIsNotify);
        lock->fNext = fNotify;
        fNotify = lock;
        lock->fList = kInNotifyList;
        ++fCounts[lock->fType];
        return true;
    }
    bool deadlock = false;
    if (CanGrant(lock, noWaitGroup, deadlock)) {
        lock->SetStatus(kDBLockGranted);
        PushGranted(lock);
        ++fCounts[lock->fType];
        return true;
    }
    if (IsNoWaitGroup(noWaitGroup, lock->IsUpgrade())) {
        lock->SetStatus(kDBLockRejected);
    } else {
        lock->SetStatus(kDBLockWaiting);
        if (lock->IsUpgrade()) {
            AddUpgradeToWaitList(lock);
        } else {
            lock->fNext = nullptr;
            if (fWaitTail != nullptr)
                fWaitTail->fNext = lock;
            else
                fWaitHead = lock;
            fWaitTail = lock;
            lock->fList = kInWaitList;
        }
    }
    if (deadlock) LogLockProblem("**LOCKERR: TryLock deadlock detected on ", *lock);
    return false;
}

bool DBLockInfo::CanGrant(DBInternalLock* lock, uint32_t group, bool& deadlock)
{
    const bool compatible = sLockCompat[lock->fType][group] != 0 || (lock->IsUpgrade() && group == kDBLockRR);
    if (!compatible) return false;
    DBInternalLock* first = fWaitHead;
    if (first == nullptr || first == lock || first->fOwner.IsSameOwner(lock->fOwner)) return true;
    if (sLockCompat[first->fType][lock->fType] != 0) return true;
    // The first waiter already waits for this owner: letting the owner take more cannot make
    // that waiter wait longer.
    for (DBInternalLock* held = fGranted; held != nullptr; held = held->fNext) {
        if (sLockCompat[first->fType][held->fType] != 0) continue;
        if (held == lock || held->fOwner.IsSameOwner(lock->fOwner)) return true;
        if (SameSessionAndConnection(held->fOwner, lock->fOwner)) deadlock = true;
    }
    return false;
}

bool DBLockInfo::InternalRetryLock(DBInternalLock* lock, bool& rejected)
{
    rejected = false;
    if (lock->GetStatus() != kDBLockWaiting) return lock->GetStatus() == kDBLockGranted;
    if (OwnerLinkDown(lock->fOwner)) {
        RemoveFromWaitList(lock);
        lock->SetStatus(kDBLockRejected);
        lock->WakeUpBlockedWaiters(kDBLockMsgAwaken);
        rejected = true;
        return false;
    }
    bool deadlock = false;
    if (fGranted == nullptr || CanGrant(lock, SessionGrpType(lock->fOwner), deadlock)) {
        GrantWaitingLock(lock);
        return true;
    }
    if (IsNoWaitGroup(fGroupType, lock->IsUpgrade())) {
        RemoveFromWaitList(lock);
        lock->SetStatus(kDBLockRejected);
        lock->WakeUpBlockedWaiters(kDBLockMsgReject);
        rejected = true;
    }
    if (deadlock) LogLockProblem("**LOCKERR: InternalRetryLock deadlock detected on ", *lock);
    return false;
}

void DBLockInfo::GrantWaitingLock(DBInternalLock* lock)
{
    RemoveFromWaitList(lock);
    lock->SetStatus(kDBLockGranted);
    PushGranted(lock);
    ++fCounts[lock->fType];
    lock->WakeUpBlockedWaiters(kDBLockMsgAwaken);
}

void DBLockInfo::PushGranted(DBInternalLock* lock)
{
    lock->fNext = fGranted;
    fGranted = lock;
    lock->fList = kInGrantedList;
    fGroupType = static_cast<uint32_t>(sLockConversion[lock->fType][fGroupType]);
}

void DBLockInfo::AddUpgradeToWaitList(DBInternalLock* lock)
{
    // Ahead of the first waiter that the owner's present lock blocks anyway.
    DBInternalLock* previous = nullptr;
    for (DBInternalLock* waiting = fWaitHead; waiting != nullptr; waiting = waiting->fNext) {
        if (sLockCompat[waiting->fType][lock->fUpgradeFrom] == 0) {
            lock->fNext = waiting;
            if (previous != nullptr)
                previous->fNext = lock;
            else
                fWaitHead = lock;
            lock->fList = kInWaitList;
            return;
        }
        previous = waiting;
    }
    lock->fNext = nullptr;
    if (fWaitTail != nullptr)
        fWaitTail->fNext = lock;
    else
        fWaitHead = lock;
    fWaitTail = lock;
    lock->fList = kInWaitList;
}

void DBLockInfo::RemoveFromWaitList(DBInternalLock* lock)
{
    if (lock->fList != kInWaitList) return;
    DBInternalLock* previous = nullptr;
    for (DBInternalLock* waiting = fWaitHead; waiting != nullptr; waiting = waiting->fNext) {
        if (waiting == lock) {
            if (previous != nullptr)
                previous->fNext = lock->fNext;
            else
                fWaitHead = lock->fNext;
            if (fWaitTail == lock) fWaitTail = previous;
            break;
        }
        previous = waiting;
    }
    lock->fNext = nullptr;
    lock->fList = kInNoList;
}

void DBLockInfo::Unlink(DBInternalLock* lock)
{
    DBInternalLock** head = nullptr;
    if (lock->fList == kInGrantedList)
        head = &fGranted;
    else if (lock->fList == kInNotifyList)
        head = &fNotify;
    else if (lock->fList == kInWaitList) {
        RemoveFromWaitList(lock);
        return;
    } else
        return;
    for (DBInternalLock** link = head; *link != nullptr; link = &(*link)->fNext) {
        if (*link == lock) {
            *link = lock->fNext;
            break;
        }
    }
    lock->fNext = nullptr;
    lock->fList = kInNoList;
}

uint32_t DBLockInfo::SessionGrpType(const DBLockUser& owner) const
{
    uint32_t group = 0;
    for (DBInternalLock* held = fGranted; held != nullptr; held = held->fNext)
        if (!held->fOwner.IsSameOwner(owner)) group = static_cast<uint32_t>(sLockConversion[held->fType][group]);
    return group;
}

void DBLockInfo::RecomputeGroupType()
{
    uint32_t group = 0;
    for (uint32_t type = 1; type < kDBLockTypeCount; ++type)
        if (fCounts[type] != 0) group = static_cast<uint32_t>(sLockConversion[type][group]);
    fGroupType = group;
}

void DBLockInfo::RetryAllWaiters()
{
    for (DBInternalLock* waiting = fWaitHead; waiting != nullptr;) {
        DBInternalLock* next = waiting->fNext;
        bool rejected = false;
        InternalRetryLock(waiting, rejected);
        waiting = next;
    }
}

void DBLockInfo::AcknowledgeGrant(DBInternalLock* lock)
{
    if (lock->fFirstReference)
        lock->fFirstReference = false;
    else
        ++fCounts[lock->fType];
}

void DBLockInfo::ReleaseReference(DBInternalLock* lock)
{
    const DBLockStatus status = lock->GetStatus();
    if (status == kDBLockGranted || status == kDBLockIsNotify) --fCounts[lock->fType];
    if (lock->DropReference() > 0) return;

    fLockMgr.GetOwnerLists().RemoveLock(lock);
    if (status == kDBLockGranted || status == kDBLockIsNotify) {
        Unlink(lock);
        lock->SetStatus(kDBLockInvalid);
    } else if (lock->fList == kInWaitList) {
        RemoveFromWaitList(lock);
        lock->SetStatus(kDBLockCanceled);
    }
    if (fCounts[lock->fType] <= 0) {
        fCounts[lock->fType] = 0;
        RecomputeGroupType();
    }
    // Whatever left (a holder, or a waiter ahead in the queue) may let the waiters in now.
    RetryAllWaiters();
    lock->Clear();
    --fLockCount;
    fLockMgr.GetMemMgr().FreeInternalLock(lock);
}

// ---- DBLockInfo: waiting

Error DBLockInfo::WaitForLock(DBInternalLock* lock, DBLockBlock& block, const DBLockRequest& request)
{
    Error result;
    bool handled = false;
    while (lock->GetStatus() == kDBLockWaiting) {
        const uint32_t message = block.Block(request.fStart, request.fTimeout);
        bool keepWaiting = false;
        result = HandleLockMesg(lock, message, keepWaiting, request);
        handled = true;
        if (!keepWaiting) break;
    }
    lock->RemoveBlocker(&block);
    if (result) return result;
    const DBLockStatus status = lock->GetStatus();
    if (status == kDBLockGranted) {
        if (!handled) {
            fMutex.Grab();
            AcknowledgeGrant(lock);
            fMutex.Release();
        }
        return Error();
    }
    if (status == kDBLockCanceled) return Error(kDBLockErrRefused);
    return Error(kDBLockErrConflict);
}

Error DBLockInfo::HandleLockMesg(DBInternalLock* lock, uint32_t message, bool& keepWaiting,
                                 const DBLockRequest& request)
{
    keepWaiting = false;
    Error result;
    int code = 0;
    fMutex.Grab();
    if (message == kDBLockMsgCancel) {
        if (lock->GetStatus() == kDBLockWaiting) {
            RemoveFromWaitList(lock);
            lock->SetStatus(kDBLockCanceled);
            RetryAllWaiters();
        }
        code = 1;
    } else if (message == kDBLockMsgReject) {
        if (lock->GetStatus() == kDBLockWaiting) {
            RemoveFromWaitList(lock);
            lock->SetStatus(kDBLockRejected);
        }
        if (lock->GetStatus() != kDBLockGranted) code = kDBLockErrConflict;
    } else {
        const bool timedOut = message == kDBLockMsgTimeout;
        if (lock->GetStatus() == kDBLockWaiting) {
            bool rejected = false;
            const bool granted = InternalRetryLock(lock, rejected);
            if ((granted || rejected) && fWaitHead != nullptr) fWaitHead->AwakenFirstBlock();
        }
        switch (lock->GetStatus()) {
        case kDBLockGranted:
            if (timedOut && gDebugger.IsPrintable(Debug::kLocks))
                LogLockProblem("HandleLockMesg GRANTED lock, wasTimeout TRUE:", *lock);
            break;
        case kDBLockWaiting:
            if (timedOut) {
                RemoveFromWaitList(lock);
                lock->SetStatus(kDBLockTimeout);
                RetryAllWaiters();
                code = kDBLockErrConflict;
            } else {
                keepWaiting = true;
            }
            break;
        case kDBLockCanceled:
            code = 1;
            break;
        default:
            code = kDBLockErrConflict;
            break;
        }
    }
    if (lock->GetStatus() == kDBLockGranted && code == 0) AcknowledgeGrant(lock);
    std::vector<DBLockUser> holders;
    bool sameSession = false;
    if (code == kDBLockErrConflict) GetAllConflicts(holders, sameSession, *request.fOwner, lock->fType);
    fMutex.Release();
    if (code == kDBLockErrConflict) return MakeConflictError(request, holders, sameSession);
    if (code != 0) result = code;
    return result;
}

void DBLockInfo::GetAllConflicts(std::vector<DBLockUser>& owners, bool& sameSession, const DBLockUser& asker,
                                 uint32_t askingType) const
{
    for (DBInternalLock* held = fGranted; held != nullptr; held = held->fNext) {
        if (held->fOwner.IsSameOwner(asker) || sLockCompat[askingType][held->fType] != 0) continue;
        if (SameSessionAndConnection(held->fOwner, asker)) sameSession = true;
        owners.push_back(held->fOwner);
    }
}

// ---- DBLockInfo: release, lookup, notifications

DBUnlockOutcome DBLockInfo::UnlockLevel(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type,
                                        uint32_t notifyKind, const DBMesgAddr& replyAddress,
                                        DBLockNotices& notices)
{
    if (path.GetLevelCount() > fLevel) type = kDBLockParentLocks[type % kDBLockTypeCount];
    DBInternalLock* found = nullptr;
    if (type == kDBLockN) {
        for (DBInternalLock* lock = fNotify; lock != nullptr && found == nullptr; lock = lock->fNext)
            if (lock->fType == kDBLockN && lock->fOwner.IsSameOwner(owner)) found = lock;
    } else if (type == kDBLockIN) {
        for (DBInternalLock* lock = fNotify; lock != nullptr && found == nullptr; lock = lock->fNext)
            if (lock->fType == kDBLockIN) found = lock;
    } else {
        for (DBInternalLock* lock = fGranted; lock != nullptr && found == nullptr; lock = lock->fNext)
            if (lock->fType == type && lock->fOwner.IsSameOwner(owner)) found = lock;
        if (found == nullptr) {
            // A lock that is still waited for belongs to its waiter, which gives it back itself.
            for (DBInternalLock* lock = fWaitHead; lock != nullptr; lock = lock->fNext) {
                if (lock->fType == type && lock->fOwner.IsSameOwner(owner)) {
                    lock->WakeUpBlockedWaiters(kDBLockMsgCancel);
                    return DBUnlockOutcome::kCancelledWait;
                }
            }
        }
    }
    if (found == nullptr) return DBUnlockOutcome::kNotFound;
    ReleaseReference(found);
    NotifyLevel(path, notifyKind, nullptr, replyAddress, notices);
    return DBUnlockOutcome::kReleased;
}

uint32_t DBLockInfo::FindLockType(const DBLockUser& owner, uint32_t type) const
{
    for (DBInternalLock* list : {fGranted, fNotify, fWaitHead})
        for (DBInternalLock* lock = list; lock != nullptr; lock = lock->fNext)
            if (lock->fOwner.IsSameOwner(owner) && (type == kDBLockHeldType || lock->fType == type))
                return lock->fType;
    return 0;
}

void DBLockInfo::NotifyLevel(const DBLockPathObj& path, uint32_t kind, const DBLockPackage* package,
                             const DBMesgAddr& sender, DBLockNotices& notices) const
{
    if (kind == 0) return;
    const bool withPackage = kind >= 16 && kind <= 112;
    for (DBInternalLock* lock = fNotify; lock != nullptr; lock = lock->fNext) {
        if (lock->fType != kDBLockN || (lock->fNotifyKinds & kind) == 0) continue;
        const DBMesgAddr& to = lock->fReplyAddress;
        if (&to == &sender ||
            (to.GetSessionID() == sender.GetSessionID() && to.GetConnection() == sender.GetConnection()))
            continue;
        DBLockNotice& notice = notices.emplace_back();
        notice.fCode = kind;
        notice.fFileID = lock->fNotifyFileID;
        notice.fHasPackage = withPackage;
        if (withPackage && package != nullptr) notice.fPackage = *package;
        if (!withPackage) notice.fKey = path.GetKey();
        notice.fAddress = to;
    }
}

void DBLockInfo::NotifyLevelOfConflict(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type,
                                       uint32_t kind, const DBLockPackage& package, DBLockNotices& notices) const
{
    if (kind == 0) return;
    const bool withPackage = kind >= 16 && kind <= 112;
    const bool endsHere = path.GetLevelCount() == fLevel;
    for (DBInternalLock* lock = fGranted; lock != nullptr; lock = lock->fNext) {
        if (lock->fOwner.IsSameOwner(owner) || sLockCompat[type % kDBLockTypeCount][lock->fType] != 0) continue;
        if (IsIntentionLockType(lock->fType) && !endsHere) continue;
        DBLockNotice& notice = notices.emplace_back();
        // The receiver maps the file id from the host's to its own.
        notice.fCode = kind | 0x800u;
        notice.fFileID = lock->fPath ? lock->fPath->GetFileID() : 0;
        notice.fHasPackage = withPackage;
        if (withPackage)
            notice.fPackage = package;
        else
            notice.fKey = path.GetKey();
        notice.fAddress.Set(lock->fOwner.GetSessionID(), lock->fOwner.GetConnection());
    }
}

void DBLockInfo::GarbageCollect(DBLockBucket& bucket)
{
    DBLockTable* child = fChildTable.load(std::memory_order_acquire);
    if (child == nullptr) {
        bucket.fMutex.Release();
        return;
    }
    if (child->fBucketCount.load(std::memory_order_acquire) != 0) {
        // The node outlives the walk below: its child table keeps it from being removed.
        bucket.fMutex.Release();
        child->GarbageCollect();
        return;
    }
    fMutex.Grab();
    child->fMutex.Grab();
    DBLockTable* detached = nullptr;
    if (child->fBucketCount.load(std::memory_order_acquire) == 0 && fChildTable.load() == child) {
        fChildTable.store(nullptr, std::memory_order_release);
        detached = child;
    }
    child->fMutex.Release();
    fMutex.Release();
    bucket.fMutex.Release();
    if (detached != nullptr) fLockMgr.GetMemMgr().FreeLockTable(detached);
}

} // namespace Vireo
