// The eight remote lock calls. A guest's lock manager sends each operation of an owner whose
// locks live on a host as one of them; the host performs it with its local operations. A host
// never blocks the thread that performs a call: a request that must wait answers 8001 at once and
// is finished by the continuation thread, which calls the guest back with Lock Finished (66); the
// guest's sending thread waits for that call as a local waiter, found by its token and connection.
//
// Stored form (request items pushed in this order, popped from the end; reply items likewise):
//   60 Lock            u64 token, u32 time-out, u8 wants mod count, key path, i32 mod-count file id,
//                      i32 path file id, u32 transaction id, i16 type
//                      reply: u16 result; with a conflict first u8 same-session flag and text
//                      names (at most 1,024 UTF-16 units); granted with mod count first the key
//   61 Upgrade         u64 token, u32 time-out, key path, i32 file id, u32 transaction, i16 new,
//                      i16 old; reply u16 result
//   62 Unlock          address (4 bytes), u32 notify kind, key path, i32 file id, u32 transaction,
//                      i16 type; reply u16 result (an empty reply, from an older host, is success)
//   63 Request Notif.  u32 kinds, address, key path, i32 file id, i32 notify file id; reply u16
//  -64 Notify          key, address, u32 package number, text sender, text message, u32 kind
//                      (file id in the header); no reply
//  -67 NotifyOfConfl.  key path, i32 file id, u32 transaction, i16 type, text sender, text
//                      message, u32 kind; no reply
//   65 Kill All Locks  i32 file id, u32 transaction, u8 all transactions; no reply items
//   66 Lock Finished   (host to guest) error: u8 flag, text names; granted with mod count: key;
//                      then u16 result, u64 token
//
// The host checks what it receives: lock types in range, well-formed keys, and notification kinds
// that a guest may send (its own data kinds 0-7 in Unlock and Notify, 16 and 32 in
// NotifyOfConflict); the sender's address always carries the call's own connection.
//
// Thread-safety: each call object is used by one thread; Perform runs on the thread that
// received the call.
#pragma once

#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class DBLockContinuation;
class DBLockMgr;
struct DBLockPackage;

// Opcodes and buffer sizes.
constexpr int8_t kDBRemoteLockOpcode = 60;
constexpr int8_t kDBRemoteUpgradeOpcode = 61;
constexpr int8_t kDBRemoteUnlockOpcode = 62;
constexpr int8_t kDBRemoteRequestNotificationOpcode = 63;
constexpr int8_t kDBRemoteNotifyOpcode = -64;
constexpr int8_t kDBRemoteNotifyConflictOpcode = -67;
constexpr int8_t kDBRemoteKillAllLocksOpcode = 65;
constexpr int8_t kDBRemoteLockFinishedOpcode = 66;
// The most UTF-16 units of conflict names a reply carries.
constexpr uint32_t kDBRemoteLockMaxNames = 1024;

// Registers the eight calls with the remote-call layer (60, 63, 61, 62, -64, -67, 65, 66).
void RegisterRemoteLockCalls();

class DBRemoteLock : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoLockCall(DBLockMgr& lockMgr, uint32_t type, const DBLockUser& owner, const DBLockPathRef& path,
                            uint32_t timeout, DBLockArgs* args);
    void Perform() override;
};

class DBRemoteUpgrade : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoUpgrade(DBLockMgr& lockMgr, uint32_t oldType, uint32_t newType, const DBLockUser& owner,
                           const DBLockPathRef& path, uint32_t timeout);
    void Perform() override;
};

class DBRemoteUnlock : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoUnlockCall(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type,
                              uint32_t notifyKind, const DBMesgAddr& replyAddress);
    void Perform() override;
};

class DBRemoteRequestNotification : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoRequestNotification(const DBLockUser& owner, const DBLockPathRef& path,
                                       const DBMesgAddr& replyAddress, uint32_t notifyKinds);
    void Perform() override;
};

class DBRemoteNotify : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    // For a guest view: connection, session and the file's id on the host.
    static Error DoNotifyCall(RCConnection* connection, uint32_t sessionID, uint64_t transactionID,
                              uint32_t hostFileID, uint32_t secondsIdle, const HBAbstractKey& key,
                              const DBMesgAddr& sender, const DBLockPackage& package, uint32_t kind);
    void Perform() override;
};

class DBRemoteNotifyConflict : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoNotifyConflictCall(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type,
                                      const DBLockPackage& package, uint32_t kind);
    void Perform() override;
};

class DBRemoteKillAllLocks : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoKillAllCall(const DBLockUser& owner, int32_t fileID, bool allTransactions);
    void Perform() override;
};

class DBRemoteLockFinished : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    static Error DoLockFinishedCall(DBLockContinuation& continuation, const Error& error);
    void Perform() override;
};

} // namespace Vireo
