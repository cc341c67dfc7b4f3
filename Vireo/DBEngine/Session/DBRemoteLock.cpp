#include "Vireo/DBEngine/Session/DBRemoteLock.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/DBEngine/Session/DBLockContinueThread.h"
#include "Vireo/DBEngine/Session/DBLockError.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockTable.h"
#include "Vireo/DBEngine/Session/DBLocksPerUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"

namespace Vireo {

namespace {

constexpr uint32_t kLockBuffer = 2085;
constexpr uint32_t kUpgradeBuffer = 80;
constexpr uint32_t kUnlockBuffer = 76;
constexpr uint32_t kRequestNotificationBuffer = 72;
constexpr uint32_t kNotifyBuffer = 1092;
constexpr uint32_t kKillAllBuffer = 29;
constexpr uint16_t kMalformed = 0xFFFF;
// How much longer than its time-out a guest waits for the host's Lock Finished.
constexpr uint32_t kAnswerGraceSeconds = 2;

// A guest may send notifications of its own data kinds only: never the close requests and
// disconnects (16-112) that the host alone announces.
bool IsGuestDataKind(uint32_t kind)
{
    return (kind & 0xFFu) <= 7;
}

bool IsGuestConflictKind(uint32_t kind)
{
    return kind == 16 || kind == 32;
}

bool IsLockType(int16_t type)
{
    return type >= 1 && type < static_cast<int16_t>(kDBLockTypeCount);
}

bool IsUsable(const RCConnection* connection)
{
    return connection != nullptr && connection->IsConnected();
}

void PushAddress(RCTransaction& call, const DBMesgAddr& address)
{
    uint8_t bytes[DBMesgAddr::kMarshalledSize];
    address.Write(bytes);
    call.Push(bytes, DBMesgAddr::kMarshalledSize);
}

// The sender's address as the host sees it: the session id the guest names, always with the
// connection the call came over.
void PopAddress(RCTransaction& call, DBMesgAddr& address)
{
    const uint8_t* bytes = call.PopPtr(DBMesgAddr::kMarshalledSize);
    if (bytes != nullptr) address.Read(bytes);
    address.SetConnection(call.GetConnection());
}

unistring CutNames(const unistring& names)
{
    return names.size() > kDBRemoteLockMaxNames ? unistring(names.substr(0, kDBRemoteLockMaxNames)) : names;
}

uint32_t TextRoom(const unistring& text)
{
    return static_cast<uint32_t>(RCTransaction::CompressString(text, 0).size()) + 4;
}

DBLockUser HostOwner(const RCTransaction& call, uint32_t transactionID)
{
    DBLockUser owner(call.GetSessionID(), transactionID, call.GetConnection());
    owner.SetLocal(true);
    return owner;
}

void ReplyResult(RCTransaction& call, uint16_t result)
{
    call.ResetPerformPush();
    call.Push(result);
}

// The guest side of Lock and Upgrade: the local waiter is listed before the call goes out, so
// a Lock Finished that overtakes the reply still finds it.
struct GuestWait
{
    uint16_t fResult = RCConnection::kErrorConnectionLost;
    unistring fNames;
    uint8_t fFlag = 0;
};

GuestWait WaitForHost(DBLockMgr& lockMgr, DBLocalWaiter& waiter, uint32_t timeout)
{
    bool finished = false;
    {
        std::lock_guard<Mutex> hold(lockMgr.GetLocalWaiterMutex());
        finished = waiter.fFinished;
    }
    // The host's continuation ends at the same time-out and answers then; the guest waits a little
    // longer for that answer, rather than give up first and leave the host's verdict unknown.
    if (!finished) {
        const uint32_t wait =
            timeout >= kWaitForever - kAnswerGraceSeconds ? kWaitForever : timeout + kAnswerGraceSeconds;
        (void)waiter.fBlock.Block(DBLockNowSeconds(), wait);
    }
    GuestWait out;
    std::lock_guard<Mutex> hold(lockMgr.GetLocalWaiterMutex());
    if (waiter.fFinished) {
        out.fResult = waiter.fResultCode;
        out.fNames = waiter.fConflictNames;
        out.fFlag = waiter.fSameSessionConflict;
    }
    return out;
}

Error ConflictError(uint16_t code, uint32_t type, const DBLockUser& owner, const DBLockPathRef& path,
                    const unistring& names, uint8_t flag)
{
    DBLockError conflict(code, type, owner, path);
    conflict.SetConflictNames(names);
    conflict.SetSameSessionConflict(flag == 1);
    Error error;
    error.Set(conflict);
    return error;
}

} // namespace

void RegisterRemoteLockCalls()
{
    RCNetworkStack::RegisterTransactionClass(kDBRemoteLockOpcode, &RCTransaction::CreationFunction<DBRemoteLock>,
                                             "Lock");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteRequestNotificationOpcode,
                                             &RCTransaction::CreationFunction<DBRemoteRequestNotification>,
                                             "Request Notification");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteUpgradeOpcode,
                                             &RCTransaction::CreationFunction<DBRemoteUpgrade>, "Upgrade");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteUnlockOpcode, &RCTransaction::CreationFunction<DBRemoteUnlock>,
                                             "Unlock");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteNotifyOpcode, &RCTransaction::CreationFunction<DBRemoteNotify>,
                                             "Notify");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteNotifyConflictOpcode,
                                             &RCTransaction::CreationFunction<DBRemoteNotifyConflict>,
                                             "NotifyOfConflict");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteKillAllLocksOpcode,
                                             &RCTransaction::CreationFunction<DBRemoteKillAllLocks>, "Kill All Locks");
    RCNetworkStack::RegisterTransactionClass(kDBRemoteLockFinishedOpcode,
                                             &RCTransaction::CreationFunction<DBRemoteLockFinished>, "Lock Finished");
}

// ---- Lock (60)

Error DBRemoteLock::DoLockCall(DBLockMgr& lockMgr, uint32_t type, const DBLockUser& owner,
                               const DBLockPathRef& path, uint32_t timeout, DBLockArgs* args)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection) || !path) return Error(RCConnection::kErrorConnectionLost);
    const bool wantsModCount = args != nullptr && args->fModCountKey != nullptr;
    DBLocalWaiter waiter(lockMgr.NextWaiterToken(), connection, connection->GetConnectionID(), owner.GetSessionID(),
                         wantsModCount ? args->fModCountKey : nullptr);

    DBRemoteLock call(connection, kDBRemoteLockOpcode, kLockBuffer, connection->GetNextRCTransactionID(),
                      owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    call.Push(waiter.fToken);
    call.Push(timeout);
    call.Push(static_cast<uint8_t>(wantsModCount ? 1 : 0));
    call.Push(path->GetKey());
    call.Push(static_cast<int32_t>(wantsModCount ? args->fModCountFileID : 0));
    call.Push(path->GetFileID());
    call.Push(owner.GetTransactionID());
    call.Push(static_cast<int16_t>(type));

    lockMgr.AddLocalWaiter(&waiter);
    if (call.Send()) {
        lockMgr.RemoveLocalWaiter(&waiter);
        return Error(RCConnection::kErrorConnectionLost);
    }
    uint16_t result = 0;
    call.Pop(result);
    unistring names;
    uint8_t flag = 0;
    if (call.PopFailed()) {
        result = RCConnection::kErrorConnectionLost;
    } else if (result == kDBLockErrPending) {
        const GuestWait outcome = WaitForHost(lockMgr, waiter, timeout);
        result = outcome.fResult;
        names = outcome.fNames;
        flag = outcome.fFlag;
    } else if (result != 0) {
        call.Pop(names);
        call.Pop(flag);
    } else if (wantsModCount) {
        call.Pop(*args->fModCountKey);
    }
    lockMgr.RemoveLocalWaiter(&waiter);
    if (result == 0) return Error();
    return ConflictError(result, type, owner, path, names, flag);
}

void DBRemoteLock::Perform()
{
    int16_t type = 0;
    uint32_t transactionID = 0;
    int32_t fileID = 0, modCountFileID = 0;
    HBKey<255> key;
    uint8_t wantsModCount = 0;
    uint32_t timeout = 0;
    uint64_t token = 0;
    Pop(type);
    Pop(transactionID);
    Pop(fileID);
    Pop(modCountFileID);
    Pop(key);
    Pop(wantsModCount);
    Pop(timeout);
    Pop(token);
    if (PopFailed()) return;
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    if (!IsLockType(type) || !key.IsValid() || lockMgr == nullptr) {
        ReplyResult(*this, lockMgr == nullptr ? kDBLockErrRefused : kMalformed);
        return;
    }
    const DBLockUser owner = HostOwner(*this, transactionID);
    HBKey<255> modCount;
    DBLockArgs args;
    if (wantsModCount == 1) {
        args.fModCountFileID = static_cast<uint32_t>(modCountFileID);
        args.fModCountKey = &modCount;
    }
    const DBLockPathRef path = DBLock::MakePath(fileID, key, 0);
    const Error result = lockMgr->LocalLockNonBlocking(static_cast<uint32_t>(type), 0, owner, path, &args, timeout,
                                                       token);
    ResetPerformPush();
    if (result && result != kDBLockErrPending) {
        DBLockError conflict;
        const bool has = conflict.Retrieve(result);
        Push(static_cast<uint8_t>(has && conflict.IsSameSessionConflict() ? 1 : 0));
        Push(has ? CutNames(conflict.GetConflictNameList()) : unistring());
    } else if (!result && wantsModCount == 1) {
        Push(modCount);
    }
    Push(static_cast<uint16_t>(result.GetCode()));
}

// ---- Upgrade (61)

Error DBRemoteUpgrade::DoUpgrade(DBLockMgr& lockMgr, uint32_t oldType, uint32_t newType, const DBLockUser& owner,
                                 const DBLockPathRef& path, uint32_t timeout)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection) || !path) return Error(RCConnection::kErrorConnectionLost);
    DBLocalWaiter waiter(lockMgr.NextWaiterToken(), connection, connection->GetConnectionID(), owner.GetSessionID(), nullptr);
    DBRemoteUpgrade call(connection, kDBRemoteUpgradeOpcode, kUpgradeBuffer, connection->GetNextRCTransactionID(),
                         owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    call.Push(waiter.fToken);
    call.Push(timeout);
    call.Push(path->GetKey());
    call.Push(path->GetFileID());
    call.Push(owner.GetTransactionID());
    call.Push(static_cast<int16_t>(newType));
    call.Push(static_cast<int16_t>(oldType));
    lockMgr.AddLocalWaiter(&waiter);
    if (call.Send()) {
        lockMgr.RemoveLocalWaiter(&waiter);
        return Error(RCConnection::kErrorConnectionLost);
    }
    uint16_t result = 0;
    call.Pop(result);
    if (call.PopFailed())
        result = RCConnection::kErrorConnectionLost;
    else if (result == kDBLockErrPending)
        result = WaitForHost(lockMgr, waiter, timeout).fResult;
    lockMgr.RemoveLocalWaiter(&waiter);
    return Error(result);
}

void DBRemoteUpgrade::Perform()
{
    int16_t oldType = 0, newType = 0;
    uint32_t transactionID = 0;
    int32_t fileID = 0;
    HBKey<255> key;
    uint32_t timeout = 0;
    uint64_t token = 0;
    Pop(oldType);
    Pop(newType);
    Pop(transactionID);
    Pop(fileID);
    Pop(key);
    Pop(timeout);
    Pop(token);
    if (PopFailed()) return;
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    if (!IsLockType(oldType) || !IsLockType(newType) || !key.IsValid() || lockMgr == nullptr) {
        ReplyResult(*this, lockMgr == nullptr ? kDBLockErrRefused : kMalformed);
        return;
    }
    const DBLockUser owner = HostOwner(*this, transactionID);
    const Error result =
        lockMgr->LocalUpgradeNonBlocking(static_cast<uint32_t>(oldType), static_cast<uint32_t>(newType), owner,
                                         DBLock::MakePath(fileID, key, 0), timeout, token);
    ReplyResult(*this, result.GetCode());
}

// ---- Unlock (62)

Error DBRemoteUnlock::DoUnlockCall(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type,
                                   uint32_t notifyKind, const DBMesgAddr& replyAddress)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection) || !path) return Error(RCConnection::kErrorConnectionLost);
    DBRemoteUnlock call(connection, kDBRemoteUnlockOpcode, kUnlockBuffer, connection->GetNextRCTransactionID(),
                        owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    PushAddress(call, replyAddress);
    call.Push(notifyKind);
    call.Push(path->GetKey());
    call.Push(path->GetFileID());
    call.Push(owner.GetTransactionID());
    call.Push(static_cast<int16_t>(type));
    if (call.Send()) return Error(RCConnection::kErrorConnectionLost);
    // A host that sends no result (an older one) has released the lock.
    if (call.ContentAvailable() < 2) return Error();
    uint16_t result = 0;
    call.Pop(result);
    return Error(result);
}

void DBRemoteUnlock::Perform()
{
    int16_t type = 0;
    uint32_t transactionID = 0;
    int32_t fileID = 0;
    HBKey<255> key;
    uint32_t kind = 0;
    DBMesgAddr address;
    Pop(type);
    Pop(transactionID);
    Pop(fileID);
    Pop(key);
    Pop(kind);
    PopAddress(*this, address);
    if (PopFailed()) return;
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    const bool known = IsLockType(type) || type == static_cast<int16_t>(kDBLockHeldType);
    if (!known || !key.IsValid() || lockMgr == nullptr) {
        ReplyResult(*this, lockMgr == nullptr ? kDBLockErrRefused : kMalformed);
        return;
    }
    DBLockArgs args;
    args.fReplyAddress = address;
    args.fNotifyKinds = IsGuestDataKind(kind) ? kind : 0;
    const Error result = lockMgr->LocalUnlock(HostOwner(*this, transactionID), DBLock::MakePath(fileID, key, 0),
                                              static_cast<uint32_t>(type), &args);
    ReplyResult(*this, result.GetCode());
}

// ---- Request Notification (63)

Error DBRemoteRequestNotification::DoRequestNotification(const DBLockUser& owner, const DBLockPathRef& path,
                                                         const DBMesgAddr& replyAddress, uint32_t notifyKinds)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection) || !path) return Error(RCConnection::kErrorConnectionLost);
    DBRemoteRequestNotification call(connection, kDBRemoteRequestNotificationOpcode, kRequestNotificationBuffer,
                                     connection->GetNextRCTransactionID(), owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    call.Push(notifyKinds);
    PushAddress(call, replyAddress);
    call.Push(path->GetKey());
    call.Push(path->GetFileID());
    call.Push(path->GetNotifyFileID());
    if (call.Send()) return Error(RCConnection::kErrorConnectionLost);
    uint16_t result = 0;
    call.Pop(result);
    if (call.PopFailed()) return Error(RCConnection::kErrorConnectionLost);
    return Error(result);
}

void DBRemoteRequestNotification::Perform()
{
    int32_t notifyFileID = 0, fileID = 0;
    HBKey<255> key;
    DBMesgAddr address;
    uint32_t kinds = 0;
    Pop(notifyFileID);
    Pop(fileID);
    Pop(key);
    PopAddress(*this, address);
    Pop(kinds);
    if (PopFailed()) return;
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    if (!key.IsValid() || lockMgr == nullptr) {
        ReplyResult(*this, lockMgr == nullptr ? kDBLockErrRefused : kMalformed);
        return;
    }
    DBLockArgs args;
    args.fReplyAddress = address;
    args.fNotifyKinds = kinds;
    const Error result = lockMgr->LocalLock(kDBLockN, 0, HostOwner(*this, 0),
                                            DBLock::MakePath(fileID, key, notifyFileID), &args, kDBLockNoWait);
    ReplyResult(*this, result.GetCode());
}

// ---- Notify (-64)

Error DBRemoteNotify::DoNotifyCall(RCConnection* connection, uint32_t sessionID, uint64_t transactionID,
                                   uint32_t hostFileID, uint32_t secondsIdle, const HBAbstractKey& key,
                                   const DBMesgAddr& sender, const DBLockPackage& package, uint32_t kind)
{
    if (!IsUsable(connection)) return Error(RCConnection::kErrorConnectionLost);
    const uint32_t room = std::max(kNotifyBuffer, RCTransaction::kHeaderSize + key.Size() + 4 + 4 +
                                                      TextRoom(package.fSenderName) +
                                                      TextRoom(package.fMessageText) + 4);
    DBRemoteNotify call(connection, kDBRemoteNotifyOpcode, room, transactionID, sessionID, hostFileID, secondsIdle);
    call.ResetCallPush();
    call.Push(key);
    PushAddress(call, sender);
    call.Push(package.fNumber);
    call.Push(package.fSenderName);
    call.Push(package.fMessageText);
    call.Push(kind);
    if (call.Send()) return Error(RCConnection::kErrorConnectionLost);
    return Error();
}

void DBRemoteNotify::Perform()
{
    uint32_t kind = 0;
    DBLockPackage package;
    DBMesgAddr address;
    HBKey<255> key;
    Pop(kind);
    Pop(package.fMessageText);
    Pop(package.fSenderName);
    Pop(package.fNumber);
    PopAddress(*this, address);
    Pop(key);
    if (PopFailed()) return;
    ResetPerformPush();
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    if (lockMgr == nullptr || !key.IsValid() || !IsGuestDataKind(kind) || GetHostFileID() == 0) return;
    DBLockPathObj path(static_cast<int32_t>(GetHostFileID()), key, 0);
    path.SetDeleteWhenReleased(false);
    lockMgr->NotifyPath(path, kind, package, address);
}

// ---- NotifyOfConflict (-67)

Error DBRemoteNotifyConflict::DoNotifyConflictCall(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type,
                                                   const DBLockPackage& package, uint32_t kind)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection) || !path) return Error(RCConnection::kErrorConnectionLost);
    const uint32_t room = RCTransaction::kHeaderSize + path->GetKey().Size() + 4 + 4 + 2 +
                          TextRoom(package.fSenderName) + TextRoom(package.fMessageText) + 4;
    DBRemoteNotifyConflict call(connection, kDBRemoteNotifyConflictOpcode, room,
                                connection->GetNextRCTransactionID(), owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    call.Push(path->GetKey());
    call.Push(path->GetFileID());
    call.Push(owner.GetTransactionID());
    call.Push(static_cast<int16_t>(type));
    call.Push(package.fSenderName);
    call.Push(package.fMessageText);
    call.Push(kind);
    if (call.Send()) return Error(RCConnection::kErrorConnectionLost);
    return Error();
}

void DBRemoteNotifyConflict::Perform()
{
    uint32_t kind = 0;
    DBLockPackage package;
    int16_t type = 0;
    uint32_t transactionID = 0;
    int32_t fileID = 0;
    HBKey<255> key;
    Pop(kind);
    Pop(package.fMessageText);
    Pop(package.fSenderName);
    Pop(type);
    Pop(transactionID);
    Pop(fileID);
    Pop(key);
    if (PopFailed()) return;
    ResetPerformPush();
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    if (lockMgr == nullptr || !key.IsValid() || !IsLockType(type) || !IsGuestConflictKind(kind)) return;
    DBLockPathObj path(fileID, key, 0);
    path.SetDeleteWhenReleased(false);
    lockMgr->NotifyPathOfConflict(HostOwner(*this, transactionID), path, static_cast<uint32_t>(type), kind,
                                  package);
}

// ---- Kill All Locks (65)

Error DBRemoteKillAllLocks::DoKillAllCall(const DBLockUser& owner, int32_t fileID, bool allTransactions)
{
    RCConnection* connection = owner.GetConnection();
    if (!IsUsable(connection)) return Error(RCConnection::kErrorConnectionLost);
    DBRemoteKillAllLocks call(connection, kDBRemoteKillAllLocksOpcode, kKillAllBuffer,
                              connection->GetNextRCTransactionID(), owner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    call.Push(fileID);
    call.Push(owner.GetTransactionID());
    call.Push(static_cast<uint8_t>(allTransactions ? 1 : 0));
    if (call.Send()) return Error(RCConnection::kErrorConnectionLost);
    return Error();
}

void DBRemoteKillAllLocks::Perform()
{
    uint8_t all = 0;
    uint32_t transactionID = 0;
    int32_t fileID = 0;
    Pop(all);
    Pop(transactionID);
    Pop(fileID);
    if (PopFailed()) return;
    ResetPerformPush();
    if (DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr())
        lockMgr->LocalKillAllLocks(HostOwner(*this, transactionID), fileID, all != 0);
}

// ---- Lock Finished (66)

Error DBRemoteLockFinished::DoLockFinishedCall(DBLockContinuation& continuation, const Error& error)
{
    RCConnection* connection = continuation.fOwner.GetConnection();
    if (!IsUsable(connection)) return Error(RCConnection::kErrorConnectionLost);
    unistring names;
    uint8_t flag = 0;
    if (error) {
        DBLockError conflict;
        if (conflict.Retrieve(error)) {
            names = CutNames(conflict.GetConflictNameList());
            flag = conflict.IsSameSessionConflict() ? 1 : 0;
        }
    }
    const uint32_t room = RCTransaction::kHeaderSize + 1 + TextRoom(names) + 256 + 2 + 8;
    DBRemoteLockFinished call(connection, kDBRemoteLockFinishedOpcode, room, connection->GetNextRCTransactionID(),
                              continuation.fOwner.GetSessionID(), 0, 0);
    call.ResetCallPush();
    if (error) {
        call.Push(flag);
        call.Push(names);
    } else if (continuation.fWantsModCount) {
        call.Push(continuation.fModCountKey);
    }
    call.Push(static_cast<uint16_t>(error.GetCode()));
    call.Push(continuation.fToken);
    return call.Send();
}

void DBRemoteLockFinished::Perform()
{
    uint64_t token = 0;
    Pop(token);
    if (PopFailed()) return;
    DBLockMgr* lockMgr = DBLockMgr::GetProcessLockMgr();
    RCConnection* connection = GetConnection();
    if (lockMgr != nullptr && connection != nullptr) {
        // Matched by token and connection: a call from another host cannot finish this wait.
        lockMgr->WithLocalWaiter(token, connection->GetConnectionID(), [this](DBLocalWaiter& waiter) {
            uint16_t code = 0;
            Pop(code);
            if (code != 0) {
                Pop(waiter.fConflictNames);
                Pop(waiter.fSameSessionConflict);
            } else if (waiter.fModCountKey != nullptr) {
                Pop(*waiter.fModCountKey);
            }
            waiter.fResultCode = PopFailed() ? RCConnection::kErrorConnectionLost : code;
            waiter.fFinished = true;
            waiter.fBlock.Awaken();
        });
    }
    ResetPerformPush();
}

} // namespace Vireo
