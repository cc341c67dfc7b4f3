#include "Vireo/DBEngine/Session/DBLockMgr.h"

#include "Vireo/DBEngine/Controller/DBEngineController.h"
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Session/DBLockContinueThread.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockTable.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/DBNotifyPkg.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Session/DBRemoteLock.h"
#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Debug.h"

#include <sstream>

namespace Vireo {

std::atomic<uint32_t> DBLockMgr::sNextTransactionId{0};
std::atomic<DBLockMgr*> DBLockMgr::sProcessLockMgr{nullptr};
std::atomic<DBLockMgr::NoticeSink> DBLockMgr::sNoticeSink{nullptr};

namespace {

constexpr int kEventDiskFull = 33;
constexpr uint32_t kStringsTable = 129;
constexpr uint64_t kAdminStringNumber = 119;
constexpr uint64_t kGuestStringNumber = 118;
// The deepest path a key of 255 bytes can name (one level per sub-key, plus the file).
constexpr int32_t kMaxLevels = 130;

unistring Ascii(const char* text)
{
    unistring out;
    while (*text != 0) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
    return out;
}

bool OwnerLinkDown(const DBLockUser& owner)
{
    const RCConnection* connection = owner.GetConnection();
    return connection != nullptr && !connection->IsConnected() &&
           connection->GetTransactionCount(owner.GetSessionID()) == 0;
}

// A record key: a base table's key, KItems and a record id.
bool IsRecordKey(const HBAbstractKey& key, bool tableMustBeSerial)
{
    if (key.SubKeyCount() != 3) return false;
    HBKey<255> table, items, record;
    key.Extract(table, 1);
    key.Extract(items, 2);
    key.Extract(record, 3);
    if (!IsBaseTableKey(table) || (tableMustBeSerial && !table.IsValidSerialKey())) return false;
    return items == KItems && record.IsValidSerialKey();
}

// Runs action on the open file with that engine id while the engine's file list is held, so the
// file cannot close meanwhile; false when no such file is open.
template <class Action>
bool WithOpenFile(int32_t fileID, Action&& action)
{
    if (fileID == 0 || HBEngine::sEngine == nullptr) return false;
    auto& files = HBEngine::sEngine->GetFiles();
    auto& buckets = files.GrabLists();
    HBFile* found = nullptr;
    for (int32_t b = LockableListBaseClass::kNumBuckets - 1; b >= 0 && found == nullptr; --b)
        for (void* item : buckets[static_cast<size_t>(b)])
            if (static_cast<HBFile*>(item)->GetFileNumber() == fileID) {
                found = static_cast<HBFile*>(item);
                break;
            }
    if (found != nullptr) action(*found);
    files.Release();
    return found != nullptr;
}

// The free space below which locks for writing are refused.
int64_t MinDiskSpaceForWrites()
{
    return DBSession::sMinDiskSpaceForWrites;
}

DBLockPackage PackageOf(const DBNotifyPkg& package)
{
    DBLockPackage out;
    out.fNumber = static_cast<uint32_t>(package.GetNumber());
    out.fSenderName = package.GetSenderName();
    out.fMessageText = package.GetMessage();
    return out;
}

} // namespace

// ---- Construction

DBLockMgr::DBLockMgr(DBEngineController& controller) : fController(&controller)
{
    Construct();
}

DBLockMgr::DBLockMgr()
{
    Construct();
}

void DBLockMgr::Construct()
{
    fContinueThread = std::make_unique<DBLockContinueThread>(*this);
    fMemMgr = std::make_unique<DBLockMemMgr>(*this);
    fOwnerLists = std::make_unique<DBLocksPerUserTable>(*this);
    fRootTable = std::make_unique<DBLockTable>(*this);
    fRootTable->fLevel = 1;

    const unistring admin = DBResource::GetResourceString(kStringsTable, kAdminStringNumber, 1);
    DBLockError::sAdminName = admin.empty() ? Ascii(DBLockError::kAdminString) : admin;
    const unistring guest = DBResource::GetResourceString(kStringsTable, kGuestStringNumber, 1);
    DBLockError::sGuestName = guest.empty() ? Ascii(DBLockError::kGuestString) : guest;

    RegisterRemoteLockCalls();
    sProcessLockMgr.store(this, std::memory_order_release);
    fContinueThread->Start(false, "Vireo::DBLockContinueThread");
}

DBLockMgr::~DBLockMgr()
{
    GarbageCollect();
    fContinueThread->Quit();
    fContinueThread->Wait();
    fOwnerLists->KillAllLocks();
    DBLockMgr* self = this;
    sProcessLockMgr.compare_exchange_strong(self, nullptr);
    // Nodes and tables still in the tree go with it.
    for (int pass = 0; pass < 8; ++pass) fRootTable->GarbageCollect();
    fRootTable.reset();
    fOwnerLists.reset();
    fMemMgr.reset();
    fContinueThread.reset();
}

uint32_t DBLockMgr::NextTransactionId()
{
    uint32_t id = sNextTransactionId.fetch_add(1, std::memory_order_acq_rel) + 1;
    while (id == 0) id = sNextTransactionId.fetch_add(1, std::memory_order_acq_rel) + 1;
    return id;
}

bool DBLockMgr::IsStopping() const noexcept
{
    return fStopping.load(std::memory_order_acquire) || (fController != nullptr && fController->IsShuttingDown());
}

// ---- Public operations

Error DBLockMgr::Lock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path, uint32_t timeout,
                      DBLockArgs* args)
{
    if (type == kDBLockNone) return Error();
    if (IsStopping() || OwnerLinkDown(owner)) return Error(kDBLockErrRefused);
    if (owner.IsLocal()) return LocalLock(type, 0, owner, path, args, timeout);
    if (owner.GetConnection() != nullptr) return RemoteLock(type, owner, path, timeout, args);
    // Neither here nor reachable: no lock was taken, so the caller must not go on as if it had.
    return Error(RCConnection::kErrorConnectionLost);
}

Error DBLockMgr::RemoteLock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path, uint32_t timeout,
                            DBLockArgs* args)
{
    Error error = DBRemoteLock::DoLockCall(*this, type, owner, path, timeout, args);
    // Changes the host announced before the lock was granted are applied before the caller
    // works on the locked table's data.
    if (type >= kDBLockR && path) {
        HBKey<255> table;
        path->GetKey().Extract(table, 1);
        if (table.Size() <= 6 && IsBaseTableKey(table)) ApplyHostChanges(owner.GetSessionID());
    }
    return error;
}

void DBLockMgr::ApplyHostChanges(uint32_t sessionID)
{
    // The session's notifications work their queues off once they can; until then the changes
    // wait for the session's own processing.
    (void)sessionID;
}

Error DBLockMgr::Lock(std::unique_ptr<DBLock>& out, uint32_t type, const DBLockUser& owner,
                      const DBLockPathRef& path, uint32_t timeout, DBLockArgs* args)
{
    out.reset();
    Error error = Lock(type, owner, path, timeout, args);
    if (!error)
        out = args != nullptr ? std::make_unique<DBLock>(owner, path, type, *args)
                              : std::make_unique<DBLock>(owner, path, type);
    return error;
}

Error DBLockMgr::Upgrade(DBLock& lock, uint32_t newType, uint32_t timeout)
{
    const uint32_t oldType = lock.GetType();
    if (newType == oldType) return Error();
    if (newType >= kDBLockTypeCount || oldType >= kDBLockTypeCount) return Error(kDBLockErrBadUpgrade);
    if (newType == kDBLockRR || static_cast<uint32_t>(sLockConversion[newType][oldType]) == oldType)
        return Error(kDBLockErrBadUpgrade);
    Error error;
    if (oldType == kDBLockNone)
        error = Lock(newType, lock.GetOwner(), lock.GetPath(), timeout);
    else
        error = Upgrade(oldType, newType, lock.GetOwner(), lock.GetPath(), timeout);
    if (!error) lock.SetType(newType);
    return error;
}

Error DBLockMgr::Upgrade(uint32_t oldType, uint32_t newType, const DBLockUser& owner, const DBLockPathRef& path,
                         uint32_t timeout)
{
    if (oldType == kDBLockNone) return Lock(newType, owner, path, timeout);
    if (IsStopping() || OwnerLinkDown(owner)) return Error(kDBLockErrRefused);
    if (owner.IsLocal()) return LocalUpgrade(oldType, newType, owner, path, timeout);
    if (owner.GetConnection() != nullptr)
        return DBRemoteUpgrade::DoUpgrade(*this, oldType, newType, owner, path, timeout);
    return Error(RCConnection::kErrorConnectionLost);
}

Error DBLockMgr::Unlock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, uint32_t notifyKind,
                        const DBMesgAddr& replyAddress)
{
    if (type == kDBLockNone) return Error();
    if (owner.IsLocal()) {
        DBLockArgs args;
        args.fReplyAddress = replyAddress;
        args.fNotifyKinds = notifyKind;
        return LocalUnlock(owner, path, type, &args);
    }
    if (owner.GetConnection() != nullptr)
        return DBRemoteUnlock::DoUnlockCall(owner, path, type, notifyKind, replyAddress);
    return Error(RCConnection::kErrorConnectionLost);
}

Error DBLockMgr::Unlock(DBLock& lock, uint32_t notifyKind, const DBMesgAddr& replyAddress)
{
    if (lock.GetType() == kDBLockNone) return Error();
    return Unlock(lock.GetOwner(), lock.GetPath(), lock.GetType(), notifyKind, replyAddress);
}

Error DBLockMgr::RequestNotification(std::unique_ptr<DBLock>& out, const DBLockUser& owner,
                                     const DBLockPathRef& path, DBNotifications* notifications,
                                     uint32_t notifyKinds)
{
    out.reset();
    DBLockArgs args;
    if (notifications != nullptr) args.fReplyAddress = notifications->GetAddress();
    args.fNotifyKinds = notifyKinds;
    Error error;
    if (owner.IsLocal())
        error = LocalLock(kDBLockN, 0, owner, path, &args, kDBLockNoWait);
    else if (owner.GetConnection() != nullptr)
        error = DBRemoteRequestNotification::DoRequestNotification(owner, path, args.fReplyAddress, notifyKinds);
    else
        error = RCConnection::kErrorConnectionLost;
    if (!error) out = std::make_unique<DBLock>(owner, path, kDBLockN, args);
    return error;
}

Error DBLockMgr::Notify(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t kind,
                        DBNotifications* notifications, const DBNotifyPkg& package)
{
    DBMesgAddr sender;
    if (notifications != nullptr) sender = notifications->GetAddress();
    const DBFile* file = fileUser.GetFile();
    if (file == nullptr || file->GetState() != DBFile::kKindHosted) {
        const DBLockPathRef path = DBLock::MakePath(fileUser, key);
        NotifyPath(*path, kind, PackageOf(package), sender);
        return Error();
    }
    RCConnection* connection = file->GetConnection();
    if (connection == nullptr) return Error();
    DBSession* session = fileUser.GetSession();
    const uint32_t sessionID = session != nullptr ? session->GetSessionID() : 0;
    const uint64_t transactionID =
        session != nullptr ? session->GetNextRCTransactionID() : connection->GetNextRCTransactionID();
    return DBRemoteNotify::DoNotifyCall(connection, sessionID, transactionID,
                                        static_cast<uint32_t>(file->GetHostFileID()),
                                        session != nullptr ? session->SecondsIdle() : 0, key, sender,
                                        PackageOf(package), kind);
}

Error DBLockMgr::NotifyOfConflict(const DBLock& lock, uint32_t kind, const DBNotifyPkg& package)
{
    const DBLockUser& owner = lock.GetOwner();
    if (!lock.GetPath()) return Error(kDBLockErrNotHeld);
    if (owner.IsLocal()) {
        NotifyPathOfConflict(owner, *lock.GetPath(), lock.GetType(), kind, PackageOf(package));
        return Error();
    }
    if (owner.GetConnection() != nullptr)
        return DBRemoteNotifyConflict::DoNotifyConflictCall(owner, lock.GetPath(), lock.GetType(), PackageOf(package),
                                                            kind);
    return Error(RCConnection::kErrorConnectionLost);
}

bool DBLockMgr::IsTableLock(const DBLockError& error)
{
    // A table's path is the table key alone; a record's goes on to KItems and the record.
    const DBLockPathRef& path = error.GetLock().GetPath();
    return path && path->GetKey().SubKeyCount() <= 1;
}

void DBLockMgr::KillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions)
{
    if (owner.IsLocal())
        LocalKillAllLocks(owner, fileID, allTransactions);
    else if (owner.GetConnection() != nullptr)
        (void)DBRemoteKillAllLocks::DoKillAllCall(owner, fileID, allTransactions);
}

void DBLockMgr::KillAllLocks(const DBFileUser& fileUser)
{
    const DBLockUser owner(fileUser, 0);
    const DBLockPathRef path = DBLock::MakePath(fileUser, HBKey<2>());
    KillAllLocks(owner, path->GetFileID(), true);
}

// ---- Local operations

Error DBLockMgr::LocalLock(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner, const DBLockPathRef& path,
                           DBLockArgs* args, uint32_t timeout)
{
    return InternalLock(type, upgradeFrom, owner, path, args, timeout, true, 0);
}

Error DBLockMgr::LocalLockNonBlocking(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner,
                                      const DBLockPathRef& path, DBLockArgs* args, uint32_t timeout, uint64_t token)
{
    return InternalLock(type, upgradeFrom, owner, path, args, timeout, false, token);
}

Error DBLockMgr::InternalLock(uint32_t type, uint32_t upgradeFrom, const DBLockUser& owner,
                              const DBLockPathRef& path, DBLockArgs* args, uint32_t timeout, bool blocking,
                              uint64_t token)
{
    if (type == kDBLockNone || type >= kDBLockTypeCount || upgradeFrom >= kDBLockTypeCount)
        return Error(kDBLockErrBadUpgrade);
    if (IsStopping() || OwnerLinkDown(owner)) return Error(kDBLockErrRefused);
    if (!path || path->GetFileID() == 0 || path->GetLevelCount() <= 0) return Error(100);
    if (path->GetLevelCount() > kMaxLevels) return Error(100);

    DBLockRequest request;
    request.fType = type;
    request.fUpgradeFrom = upgradeFrom;
    request.fOwner = &owner;
    request.fPath = path;
    request.fArgs = args;
    request.fStart = DBLockNowSeconds();
    request.fTimeout = timeout;
    request.fBlocking = blocking;
    request.fToken = token;
    DBLockFailure failure;
    fRootTable->fMutex.Grab();
    Error error = fRootTable->Lock(request, failure);
    if (error == kDBLockErrPending) return error;
    if (error) {
        UnlockPartialPath(owner, path, failure);
        return error;
    }
    return CompleteLocalLock(type, owner, path, args, blocking);
}

Error DBLockMgr::LocalUpgrade(uint32_t oldType, uint32_t newType, const DBLockUser& owner, const DBLockPathRef& path,
                              uint32_t timeout)
{
    Error error = LocalLock(newType, oldType, owner, path, nullptr, timeout);
    if (!error) (void)LocalUnlock(owner, path, oldType, nullptr);
    return error;
}

Error DBLockMgr::LocalUpgradeNonBlocking(uint32_t oldType, uint32_t newType, const DBLockUser& owner,
                                         const DBLockPathRef& path, uint32_t timeout, uint64_t token)
{
    Error error = LocalLockNonBlocking(newType, oldType, owner, path, nullptr, timeout, token);
    if (!error) (void)LocalUnlock(owner, path, oldType, nullptr);
    return error;
}

Error DBLockMgr::LocalUnlock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, DBLockArgs* args)
{
    if (!path || path->GetLevelCount() <= 0) return Error(kDBLockErrNotHeld);
    if (type == kDBLockHeldType) {
        type = FindLockType(owner, *path, kDBLockHeldType);
        if (type == 0) return Error(kDBLockErrNotHeld);
    }
    if (type == kDBLockNone || type >= kDBLockTypeCount) return Error(kDBLockErrNotHeld);
    return UnlockPath(owner, *path, type, args != nullptr ? args->fNotifyKinds : 0,
                      args != nullptr ? args->fReplyAddress : DBMesgAddr::sNoAddress);
}

void DBLockMgr::LocalKillAllLocks(const DBLockUser& owner, int32_t fileID, bool allTransactions)
{
    fOwnerLists->KillAllLocks(owner, fileID, allTransactions);
}

void DBLockMgr::UnlockPartialPath(const DBLockUser& owner, const DBLockPathRef& path, const DBLockFailure& failure)
{
    if (DBInternalLock* lock = failure.fHeldLock) {
        DBLockInfo* info = lock->fInfo;
        info->fMutex.Grab();
        info->ReleaseReference(lock);
        info->fMutex.Release();
    }
    if (failure.fLevelsAbove <= 0 || !path) return;
    DBLockPathObj above(path->GetFileID(), path->GetKey(), 0);
    above.SetDeleteWhenReleased(false);
    above.Truncate(failure.fLevelsAbove);
    (void)UnlockPath(owner, above, failure.fTypeAbove, 0, DBMesgAddr::sNoAddress);
}

Error DBLockMgr::UnlockPath(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type, uint32_t notifyKind,
                            const DBMesgAddr& replyAddress)
{
    const int32_t levels = path.GetLevelCount();
    if (levels <= 0 || levels > kMaxLevels) return Error(kDBLockErrNotHeld);
    DBLockInfo* infos[kMaxLevels + 1] = {};
    DBLockNotices notices;
    DBLockTable* table = fRootTable.get();
    table->fMutex.Grab();
    for (int32_t level = 1;; ++level) {
        DBLockBucket* bucket = table->GrabLockBucket(path, false);
        table->fMutex.Release();
        if (bucket == nullptr) return Error(kDBLockErrNotHeld);
        DBLockPathObj::LookupKey key;
        path.CreateLookupKey(level, key);
        auto found = bucket->fMap.find(key);
        if (found == bucket->fMap.end()) {
            bucket->fMutex.Release();
            return Error(kDBLockErrNotHeld);
        }
        DBLockInfo* info = found->second;
        info->fMutex.Grab();
        if (level < levels) {
            bucket->fMutex.Release();
            infos[level] = info;
            DBLockTable* child = info->fChildTable.load(std::memory_order_acquire);
            if (child == nullptr) {
                info->fMutex.Release();
                return Error(kDBLockErrNotHeld);
            }
            child->fMutex.Grab();
            info->fMutex.Release();
            table = child;
            continue;
        }
        // The last level first, with its bucket held so that a node left empty goes at once.
        const DBUnlockOutcome outcome = info->UnlockLevel(owner, path, type, notifyKind, replyAddress, notices);
        const bool remove = outcome == DBUnlockOutcome::kReleased && info->IsEmpty();
        if (remove) bucket->fMap.erase(found);
        info->fMutex.Release();
        bucket->fMutex.Release();
        if (remove) fMemMgr->FreeLockInfo(info);
        if (outcome == DBUnlockOutcome::kNotFound) return Error(kDBLockErrNotHeld);
        if (outcome == DBUnlockOutcome::kCancelledWait) return Error();
        break;
    }
    // Then the levels above, from the deepest up; each still holds this request's intention
    // lock, which keeps its node alive.
    for (int32_t level = levels - 1; level >= 1; --level) {
        DBLockInfo* info = infos[level];
        info->fMutex.Grab();
        const DBUnlockOutcome outcome = info->UnlockLevel(owner, path, type, notifyKind, replyAddress, notices);
        info->fMutex.Release();
        if (outcome == DBUnlockOutcome::kNotFound && gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
            std::ostringstream line;
            line << "**DBUnlock::Unlock child locks returned error " << kDBLockErrNotHeld << " " << path;
            gDebugger.PrintLine(Debug::kAlwaysPrint, line.str());
        }
    }
    DeliverNotices(notices);
    return Error();
}

uint32_t DBLockMgr::FindLockType(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type)
{
    const int32_t levels = path.GetLevelCount();
    if (levels <= 0) return 0;
    DBLockTable* table = fRootTable.get();
    table->fMutex.Grab();
    for (int32_t level = 1;; ++level) {
        DBLockBucket* bucket = table->GrabLockBucket(path, false);
        table->fMutex.Release();
        if (bucket == nullptr) return 0;
        DBLockPathObj::LookupKey key;
        path.CreateLookupKey(level, key);
        auto found = bucket->fMap.find(key);
        if (found == bucket->fMap.end()) {
            bucket->fMutex.Release();
            return 0;
        }
        DBLockInfo* info = found->second;
        info->fMutex.Grab();
        bucket->fMutex.Release();
        if (level == levels) {
            const uint32_t held = info->FindLockType(owner, type);
            info->fMutex.Release();
            return held;
        }
        DBLockTable* child = info->fChildTable.load(std::memory_order_acquire);
        if (child == nullptr) {
            info->fMutex.Release();
            return 0;
        }
        child->fMutex.Grab();
        info->fMutex.Release();
        table = child;
    }
}

namespace {

// Walks the nodes of a path from the file down, calling visit(info, level) on each with its
// mutex held.
template <class Visit>
void WalkPath(DBLockTable* table, const DBLockPathObj& path, Visit&& visit)
{
    const int32_t levels = path.GetLevelCount();
    if (levels <= 0) return;
    table->fMutex.Grab();
    for (int32_t level = 1;; ++level) {
        DBLockBucket* bucket = table->GrabLockBucket(path, false);
        table->fMutex.Release();
        if (bucket == nullptr) return;
        DBLockPathObj::LookupKey key;
        path.CreateLookupKey(level, key);
        auto found = bucket->fMap.find(key);
        if (found == bucket->fMap.end()) {
            bucket->fMutex.Release();
            return;
        }
        DBLockInfo* info = found->second;
        info->fMutex.Grab();
        bucket->fMutex.Release();
        visit(*info);
        DBLockTable* child = level < levels ? info->fChildTable.load(std::memory_order_acquire) : nullptr;
        if (child == nullptr) {
            info->fMutex.Release();
            return;
        }
        child->fMutex.Grab();
        info->fMutex.Release();
        table = child;
    }
}

} // namespace

void DBLockMgr::NotifyPath(const DBLockPathObj& path, uint32_t kind, const DBLockPackage& package,
                           const DBMesgAddr& sender)
{
    DBLockNotices notices;
    WalkPath(fRootTable.get(), path,
             [&](DBLockInfo& info) { info.NotifyLevel(path, kind, &package, sender, notices); });
    DeliverNotices(notices);
}

void DBLockMgr::NotifyPathOfConflict(const DBLockUser& owner, const DBLockPathObj& path, uint32_t type,
                                     uint32_t kind, const DBLockPackage& package)
{
    DBLockNotices notices;
    WalkPath(fRootTable.get(), path, [&](DBLockInfo& info) {
        info.NotifyLevelOfConflict(owner, path, type, kind, package, notices);
    });
    DeliverNotices(notices);
}

void DBLockMgr::DeliverNotices(std::vector<DBLockNotice>& notices)
{
    if (notices.empty()) return;
    if (NoticeSink sink = sNoticeSink.load(std::memory_order_acquire)) {
        for (const DBLockNotice& notice : notices) sink(notice);
        return;
    }
    for (const DBLockNotice& notice : notices) {
        DBMesg mesg(notice.fHasPackage ? DBMesg::kLargeCapacity : DBMesg::kSmallCapacity);
        mesg.SetCode(notice.fCode);
        mesg.Push(notice.fFileID);
        if (notice.fHasPackage)
            DBNotifyPkg(notice.fPackage.fSenderName, notice.fPackage.fMessageText,
                        static_cast<int32_t>(notice.fPackage.fNumber))
                .PushInto(mesg);
        else
            mesg.Push(notice.fKey);
        mesg.GetDestination() = notice.fAddress;
        DBNotifications::SendMesg(mesg, false);
    }
}

// ---- Completion

Error DBLockMgr::CompleteLocalLock(uint32_t type, const DBLockUser& owner, const DBLockPathRef& path,
                                   DBLockArgs* args, bool blocking)
{
    const bool writes = type == kDBLockW || type == kDBLockXR || type == kDBLockRR;
    int32_t checkFileID = 0;
    if (args != nullptr && args->fModCountKey != nullptr) {
        HBAbstractKey& out = *args->fModCountKey;
        const bool found = WithOpenFile(static_cast<int32_t>(args->fModCountFileID), [&](HBFile& file) {
            out.Clear();
            HBPosition position(&file);
            HBKey<255> at;
            at = path->GetKey();
            at.Append(KModCount);
            if (position.Get(at, out, 256) != HBPosition::kValue) out.Clear();
            if (!out.IsEmpty()) return;
            if (position.Get(path->GetKey()) != HBPosition::kAbsent) {
                out = KBegin;
            } else if (IsRecordKey(path->GetKey(), true)) {
                // A record that does not exist: past the table's serial counter it cannot yet.
                HBKey<255> table, record, serialAt;
                path->GetKey().Extract(table, 1);
                path->GetKey().Extract(record, 3);
                serialAt = table;
                serialAt.Append(HBKey<3>(KSerNum));
                HBKey<16> next;
                const unsigned got = position.Get(serialAt, next, 10);
                if (got != HBPosition::kValue || record.GetSerialKeyValue() > next.GetSerialKeyValue()) out = KEnd;
            }
        });
        if (!found) return Error();
        if (writes) checkFileID = static_cast<int32_t>(args->fModCountFileID);
    } else if (writes) {
        checkFileID = path->GetFileID();
    }
    if (checkFileID == 0) return Error();

    int64_t freeSpace = 0;
    HBFile* lowFile = nullptr;
    std::string filePath;
    WithOpenFile(checkFileID, [&](HBFile& file) {
        freeSpace = file.GetFreeSpaceOnVol();
        if (freeSpace < MinDiskSpaceForWrites()) {
            lowFile = &file;
            EngineEventSender::Send(kEventDiskFull, &file, static_cast<uint32_t>(freeSpace / 1024), 0xFFFFFFFFu, 0);
        }
    });
    if (lowFile == nullptr) return Error();
    (void)UnlockPath(owner, *path, type, 0, DBMesgAddr::sNoAddress);
    if (gDebugger.IsPrintable(Debug::kFiles)) {
        std::ostringstream line;
        line << (blocking ? "LocalLock" : "LocalLockNonBlocking")
             << " kDiskFull ERROR: lock cancelled due to low disk space " << freeSpace / 1024
             << " KB, min. disk space = " << MinDiskSpaceForWrites() / 1024 << " KB, user " << owner << ", file "
             << path->GetFileID();
        gDebugger.PrintLine(Debug::kFiles, line.str());
    }
    return Error(809);
}

// ---- Local waiters

void DBLockMgr::AddLocalWaiter(DBLocalWaiter* waiter)
{
    std::lock_guard<Mutex> hold(fLocalWaiterMutex);
    waiter->fNext = fLocalWaiters;
    fLocalWaiters = waiter;
}

void DBLockMgr::RemoveLocalWaiter(DBLocalWaiter* waiter)
{
    std::lock_guard<Mutex> hold(fLocalWaiterMutex);
    for (DBLocalWaiter** link = &fLocalWaiters; *link != nullptr; link = &(*link)->fNext) {
        if (*link == waiter) {
            *link = waiter->fNext;
            waiter->fNext = nullptr;
            return;
        }
    }
}

bool DBLockMgr::WithLocalWaiter(uint64_t token, uint32_t connectionID,
                                const std::function<void(DBLocalWaiter&)>& action)
{
    std::lock_guard<Mutex> hold(fLocalWaiterMutex);
    for (DBLocalWaiter* waiter = fLocalWaiters; waiter != nullptr; waiter = waiter->fNext) {
        if (waiter->fToken == token && waiter->fConnectionID == connectionID && !waiter->fFinished) {
            action(*waiter);
            return true;
        }
    }
    return false;
}

size_t DBLockMgr::CountLocalWaiters()
{
    std::lock_guard<Mutex> hold(fLocalWaiterMutex);
    size_t n = 0;
    for (DBLocalWaiter* waiter = fLocalWaiters; waiter != nullptr; waiter = waiter->fNext) ++n;
    return n;
}

// ---- Collection

void DBLockMgr::GarbageCollect()
{
    uint8_t expected = 0;
    if (!fCollecting.compare_exchange_strong(expected, 1)) return;
    fRootTable->GarbageCollect();
    fOwnerLists->RemoveUnusedEntries();
    CleanLocalWaiters();
    fCollecting.store(0, std::memory_order_release);
}

void DBLockMgr::CleanLocalWaiters()
{
    int cancelled = 0;
    {
        std::lock_guard<Mutex> hold(fLocalWaiterMutex);
        for (DBLocalWaiter* waiter = fLocalWaiters; waiter != nullptr; waiter = waiter->fNext) {
            if (waiter->fFinished) continue;
            const RCConnection* connection = waiter->fConnection;
            const bool gone = connection == nullptr ||
                              (!connection->IsConnected() && connection->GetTransactionCount(waiter->fSessionID) == 0);
            if (!gone) continue;
            waiter->fFinished = true;
            waiter->fResultCode = RCConnection::kErrorConnectionLost;
            waiter->fBlock.Cancel();
            ++cancelled;
        }
    }
    if (cancelled != 0 && gDebugger.IsPrintable(57)) {
        std::ostringstream line;
        line << "DBLockMgr::GarbageCollect cancelCount " << cancelled;
        gDebugger.PrintLine(57, line.str());
    }
}

// ---- DBBundleLock

Error DBBundleLock::CreateLock(std::unique_ptr<DBBundleLock>& out, DBFileUser& fileUser, const HBAbstractKey& key,
                               uint32_t type, uint32_t timeout, HBAbstractKey* modCountKey)
{
    out.reset();
    // A fresh owner per bundle: its locks are released together, apart from the session's others.
    const DBLockUser owner(fileUser, DBLockMgr::NextTransactionId());
    const DBFile* file = fileUser.GetFile();
    const RCConnection* connection = file != nullptr ? file->GetConnection() : nullptr;
    if (!fileUser.IsConnected() || file == nullptr || (connection != nullptr && !connection->IsConnected()))
        return Error(100);
    HBFile* tempFile = fileUser.GetTempFile();
    if (tempFile != nullptr) {
        const int64_t freeSpace = tempFile->GetFreeSpaceOnVol();
        if (freeSpace < MinDiskSpaceForWrites()) {
            if (gDebugger.IsPrintable(Debug::kFiles)) {
                std::ostringstream line;
                line << "CreateLock kDiskFull ERROR: lock failed due to low temp disk space " << freeSpace / 1024
                     << " KB, min. disk space = " << MinDiskSpaceForWrites() / 1024 << " KB";
                gDebugger.PrintLine(Debug::kFiles, line.str());
            }
            EngineEventSender::Send(kEventDiskFull, tempFile, static_cast<uint32_t>(freeSpace / 1024), 0xFFFFFFFFu, 0);
            return Error(809);
        }
    }
    DBLockMgr* lockMgr = owner.GetLockMgr();
    if (lockMgr == nullptr) return Error(kDBLockErrRefused);
    DBLockArgs args(fileUser, modCountKey);
    std::unique_ptr<DBLock> lock;
    Error error = lockMgr->Lock(lock, type, owner, DBLock::MakePath(fileUser, key), timeout, &args);
    if (error) return error;
    out = std::make_unique<DBBundleLock>(std::move(lock), tempFile);
    return Error();
}

Error DBBundleLock::CreateFakeLock(std::unique_ptr<DBBundleLock>& out, DBFileUser& fileUser)
{
    out = std::make_unique<DBBundleLock>(nullptr, fileUser.GetTempFile());
    return Error();
}

DBBundleLock::DBBundleLock(std::unique_ptr<DBLock> lock, HBFile* tempFile)
    : fLock(std::move(lock)), fPosition(tempFile)
{
}

DBBundleLock::~DBBundleLock() = default;

} // namespace Vireo
