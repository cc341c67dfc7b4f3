// DBLockMgr: the one lock manager of a process, made by the engine controller when it starts and
// destroyed when it shuts down. It locks, upgrades and unlocks paths for their owners, registers
// notification requests and sends notifications, and drops all locks of an owner. A local owner's
// locks live in the manager's own tree of lock tables; a guest's requests go to the host as
// remote lock calls, where the host runs the same local operations for it (a guest's request
// never blocks a host thread: one that must wait becomes a continuation, result 8001, finished
// later by a Lock Finished call). Transaction ids come from one process-wide counter that never
// yields 0.
//
// DBBundleLock is a lock on many records at once: a lock handle (none for a fake bundle) and a
// private temporary position on the file user's temporary file in which the caller collects the
// records the bundle covers.
//
// Every wait is bounded: it sleeps in slices of at most 500 ms, honours its time-out and its
// task's cancel, and ends with an error when it does not get the lock. An owner that is neither
// local nor connected gets 20603. Notifications are sent only by a release that found its lock.
//
// Thread-safety: every public operation may be called from any thread; the tree's locks are taken
// hand over hand. A blocking local lock blocks the calling thread. NextTransactionId is a
// lock-free atomic increment; one garbage collection runs at a time (a second call returns at
// once). A DBBundleLock is used by one thread at a time.
#pragma once

#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Errors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vireo {

class DBEngineController;
class DBFileUser;
class DBInternalLock;
class DBLocalWaiter;
class DBLockContinueThread;
class DBLockContinuation;
class DBLockError;
class DBLockMemMgr;
class DBLocksPerUserTable;
class DBLockTable;
class DBNotifications;
class DBNotifyPkg;
class Thread;
struct DBLockFailure;
struct DBLockNotice;
struct DBLockPackage;
struct DBLockRequest;

class DBLockMgr
{
public:
    // The counter behind NextTransactionId.
    static std::atomic<uint32_t> sNextTransactionId;

    // Builds the lock tree, reads the administrator and guest names, registers the remote lock
    // calls (60, 63, 61, 62, -64, -67, 65, 66) and starts the continuation thread. The manager
    // becomes the process's (GetProcessLockMgr) until it is destroyed.
    explicit DBLockMgr(DBEngineController& controller);
    // A manager outside an engine controller (tools and tests): the same, without a controller.
    DBLockMgr();
    DBLockMgr(const DBLockMgr&) = delete;
    DBLockMgr& operator=(const DBLockMgr&) = delete;
    // Collects, stops the continuation thread (its pending requests get no answer) and drops
    // every owner's locks.
    ~DBLockMgr();

    // A new transaction id: the counter plus 1, skipping 0.
    static uint32_t NextTransactionId();
    // The process's lock manager (the last one constructed and not yet destroyed), or null.
    static DBLockMgr* GetProcessLockMgr() noexcept { return sProcessLockMgr.load(std::memory_order_acquire); }

    // Type 0 does nothing. 8002 while the engine stops or when the owner's guest connection is
    // down with no transaction in progress; 8003 on a conflict.
    Error Lock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path, uint32_t timeout,
               DBLockArgs* args = nullptr);
    // The same; on success out is a handle on the lock (with the args' fields), else null.
    Error Lock(std::unique_ptr<DBLock>& out, uint32_t type, const DBLockUser& owner,
               const DBLockPathRef& path, uint32_t timeout, DBLockArgs* args = nullptr);
    // An N lock with time-out 0 whose notifications go to the notifications' address.
    Error RequestNotification(std::unique_ptr<DBLock>& out, const DBLockUser& owner,
                              const DBLockPathRef& path, DBNotifications* notifications,
                              uint32_t notifyKinds);
    // Raises a held lock; on success the handle takes the new type. 8006 for RR or a type the
    // held one already covers.
    Error Upgrade(DBLock& lock, uint32_t newType, uint32_t timeout);
    Error Upgrade(uint32_t oldType, uint32_t newType, const DBLockUser& owner, const DBLockPathRef& path,
                  uint32_t timeout);
    // Type 0 does nothing; kDBLockHeldType releases whatever the owner holds. The notify kind
    // and the reply address go with the notification that the release sends. A guest's release
    // reports success whatever the host answers.
    Error Unlock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, uint32_t notifyKind,
                 const DBMesgAddr& replyAddress);
    // The handle's release; a guest's gets the host's error.
    Error Unlock(DBLock& lock, uint32_t notifyKind, const DBMesgAddr& replyAddress);
    // Sends a notification about key of the file user's file to the owners that asked for it.
    Error Notify(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t kind,
                 DBNotifications* notifications, const DBNotifyPkg& package);
    // Tells the holders of the lock that conflicted that the asking session wants it.
    Error NotifyOfConflict(const DBLock& lock, uint32_t kind, const DBNotifyPkg& package);
    // Whether a conflict concerns a table rather than a record.
    static bool IsTableLock(const DBLockError& error);
    // Releases the owner's locks on a file (0: every file), of every transaction when all.
    void KillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions);
    // Every lock the file user's session holds on its file, whatever the transaction.
    void KillAllLocks(const DBFileUser& fileUser);
    // Collects lock entries that nobody holds and ends the waits of owners whose guest connection
    // is gone (they get 20603).
    void GarbageCollect();

    // ---- Local forms, also run by the host for its guests ----
    Error LocalLock(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner, const DBLockPathRef& path,
                    DBLockArgs* args, uint32_t timeout);
    // A conflict that must wait becomes a continuation named by token; result 8001.
    Error LocalLockNonBlocking(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner,
                               const DBLockPathRef& path, DBLockArgs* args, uint32_t timeout, uint64_t token);
    Error LocalUpgrade(uint32_t oldType, uint32_t newType, const DBLockUser& owner, const DBLockPathRef& path,
                       uint32_t timeout);
    Error LocalUpgradeNonBlocking(uint32_t oldType, uint32_t newType, const DBLockUser& owner,
                                  const DBLockPathRef& path, uint32_t timeout, uint64_t token);
    // kDBLockHeldType: the type the owner holds on the path's last level; 8000 when none.
    Error LocalUnlock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, DBLockArgs* args);
    void LocalKillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions);

    // ---- Engine state ----
    // Null for a manager made without a controller.
    DBEngineController* GetEngineController() const noexcept { return fController; }
    // Set when the engine begins to shut down: every new lock is then refused with 8002.
    void SetStopping(bool stopping) noexcept { fStopping.store(stopping, std::memory_order_release); }
    bool IsStopping() const noexcept;

    // ---- Internal: used by the tree, the continuation thread and the remote lock calls ----
    // Gives back what a request that did not complete still holds.
    void UnlockPartialPath(const DBLockUser& owner, const DBLockPathRef& path, const DBLockFailure& failure);
    // The completion step of a granted lock: the modification count and the disk-space check.
    Error CompleteLocalLock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path, DBLockArgs* args,
                            bool blocking);
    // Releases one path of the owner from its last level up; 8000 (and no notifications) when
    // the owner holds nothing there.
    Error UnlockPath(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type, uint32_t notifyKind,
                     const DBMesgAddr& replyAddress);
    // The notification walk of a path and the conflict walk of a lock.
    void NotifyPath(const DBLockPathObj& path, uint32_t kind, const DBLockPackage& package,
                    const DBMesgAddr& sender);
    void NotifyPathOfConflict(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type, uint32_t kind,
                              const DBLockPackage& package);
    // The one place where notifications leave the lock manager.
    void DeliverNotices(std::vector<DBLockNotice>& notices);
    // The type the owner holds on the path's last level (kDBLockHeldType: any), or 0.
    uint32_t FindLockType(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type);

    // Guest-side waiters of remote lock calls.
    uint64_t NextWaiterToken() noexcept { return fNextWaiterToken.fetch_add(1, std::memory_order_relaxed) + 1; }
    void AddLocalWaiter(DBLocalWaiter* waiter);
    void RemoveLocalWaiter(DBLocalWaiter* waiter);
    // Under the waiters' mutex: the waiter with that token on that connection, given to action.
    bool WithLocalWaiter(uint64_t token, uint32_t connectionID, const std::function<void(DBLocalWaiter&)>& action);
    size_t CountLocalWaiters();
    Mutex& GetLocalWaiterMutex() noexcept { return fLocalWaiterMutex; }

    DBLockMemMgr& GetMemMgr() noexcept { return *fMemMgr; }
    DBLocksPerUserTable& GetOwnerLists() noexcept { return *fOwnerLists; }
    DBLockTable& GetRootTable() noexcept { return *fRootTable; }
    DBLockContinueThread& GetContinueThread() noexcept { return *fContinueThread; }

    // Where notifications go instead of the engine's messages (tests); null: the engine's.
    using NoticeSink = void (*)(const DBLockNotice& notice);
    static void SetNoticeSinkForTesting(NoticeSink sink) noexcept { sNoticeSink.store(sink); }

private:
    void Construct();
    Error InternalLock(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner, const DBLockPathRef& path,
                       DBLockArgs* args, uint32_t timeout, bool blocking, uint64_t token);
    Error RemoteLock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path, uint32_t timeout,
                     DBLockArgs* args);
    void CleanLocalWaiters();
    // Works off the notifications a host sent a guest session before its lock was granted.
    void ApplyHostChanges(uint32_t sessionID);

    static std::atomic<DBLockMgr*> sProcessLockMgr;
    static std::atomic<NoticeSink> sNoticeSink;

    DBEngineController* fController = nullptr;
    std::unique_ptr<DBLockContinueThread> fContinueThread;
    std::unique_ptr<DBLockMemMgr> fMemMgr;
    std::unique_ptr<DBLocksPerUserTable> fOwnerLists;
    std::unique_ptr<DBLockTable> fRootTable;
    Mutex fLocalWaiterMutex;
    DBLocalWaiter* fLocalWaiters = nullptr;
    std::atomic<uint8_t> fCollecting{0};
    std::atomic<bool> fStopping{false};
    std::atomic<uint64_t> fNextWaiterToken{0};
};

class DBBundleLock
{
public:
    // Locks key of the file user's file for a fresh owner (the file user's session, a new
    // transaction id) and makes the private position. 100 when the file user is disconnected,
    // has no database file or its host connection is down; 809 when the temporary file's volume
    // is short of space; 8003 when the lock is held elsewhere. modCountKey, when given, receives
    // the locked node's modification count.
    static Error CreateLock(std::unique_ptr<DBBundleLock>& out, DBFileUser& fileUser,
                            const HBAbstractKey& key, uint32_t type, uint32_t timeout,
                            HBAbstractKey* modCountKey);
    // The private position without a lock.
    static Error CreateFakeLock(std::unique_ptr<DBBundleLock>& out, DBFileUser& fileUser);

    DBBundleLock(std::unique_ptr<DBLock> lock, HBFile* tempFile);
    DBBundleLock(const DBBundleLock&) = delete;
    DBBundleLock& operator=(const DBBundleLock&) = delete;
    ~DBBundleLock();

    // Null for a fake bundle.
    DBLock* GetLock() const noexcept { return fLock.get(); }
    HBTempPosition& GetPosition() noexcept { return fPosition; }

private:
    std::unique_ptr<DBLock> fLock;
    HBTempPosition fPosition;
};

} // namespace Vireo
