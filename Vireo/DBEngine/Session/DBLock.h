// The vocabulary of the engine's hierarchical locks, shared by every caller of the lock manager
// and by the remote lock calls: the thirteen lock types with their compatibility, combination and
// parent tables, the status of a lock in the manager, the result codes, the lock path that names
// what is locked (DBLockPathObj), the optional arguments of a request (DBLockArgs) and a caller's
// handle on a lock it asked for (DBLock).
//
// A path names a file (level 1) and a key inside it, each prefix of the key one level further
// down. The requested type is taken on the last level; each level above takes the type's parent
// (intention) type. Time-outs are whole seconds: 0 does not wait, kWaitForever has no limit.
//
// Thread-safety: the tables are constants. A path is shared through counted references and is
// not changed once handed to the manager; DBLockArgs and DBLock are values used by one thread at
// a time.
#pragma once

#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/RefCountedObj.h"

#include <cstdint>
#include <iosfwd>

namespace Vireo {

class DBFileUser;

// Lock types. 1-4 are intention types, placed by the manager on the upper levels of a path; IN
// and N are notification types that never conflict; a request that conflicts with a W, XR or RR
// group is refused at once instead of waiting.
enum DBLockType : uint32_t {
    kDBLockNone = 0,
    kDBLockIN = 1,
    kDBLockIR = 2,
    kDBLockIW = 3,
    kDBLockIX = 4,
    kDBLockN = 5,
    kDBLockR = 6,
    kDBLockRIW = 7,
    kDBLockRIX = 8,
    kDBLockW = 9,
    kDBLockX = 10,
    kDBLockXR = 11,
    kDBLockRR = 12,
};
constexpr unsigned kDBLockTypeCount = 13;
// Not a type: an unlock given it releases whatever type the owner holds on the path.
constexpr uint32_t kDBLockHeldType = 100;
// The time-out that never waits; kWaitForever (all bits set) waits without limit.
constexpr uint32_t kDBLockNoWait = 0;

// Where a lock stands in the manager.
enum DBLockStatus : uint8_t {
    kDBLockInvalid = 0,  // in no list: new, or released
    kDBLockWaiting = 1,  // on its level's wait list
    kDBLockGranted = 2,  // on its level's granted list
    kDBLockIsNotify = 3, // an IN or N lock, on its level's notify list
    kDBLockTimeout = 4,  // the wait ran out of time
    kDBLockRejected = 5, // refused: a no-wait conflict or a lost guest
    kDBLockCanceled = 6, // the wait was cancelled or the waiting lock released
};
constexpr unsigned kDBLockStatusCount = 7;

// Result codes of lock operations besides 0, 1 (a wait cancelled), 100 (no file), 809 (low disk
// space) and 20603 (host connection lost).
constexpr int kDBLockErrOldGuestRecord = 307; // a record lock asked by a guest too old for record calls
constexpr int kDBLockErrNotHeld = 8000;       // unlock of a lock the owner does not hold
constexpr int kDBLockErrPending = 8001;       // handed to the continuation thread; finished later
constexpr int kDBLockErrRefused = 8002;       // engine stopping, guest link down, or wait canceled
constexpr int kDBLockErrConflict = 8003;      // refused, rejected or timed out; carries a DBLockError
constexpr int kDBLockErrBadUpgrade = 8006;    // upgrade to RR or to a type already covered

// clang-format off
// Display names, three characters each padded with blanks (the first ten).
inline constexpr const char* LockTypeNames[kDBLockTypeCount] = {
    "-no lock- ", "IN ", "IR ", "IW ", "IX ", "N  ", "R  ", "RIW", "RIX", "W  ", "X  ", "XR ", "RR "};
inline constexpr const char* LockStatusNames[kDBLockStatusCount] = {
    "Invalid", "Waiting", "Granted", "Is Notify", "Timeout", "Rejected", "Canceled"};

// The type taken on every level above the last.
inline constexpr uint8_t kDBLockParentLocks[kDBLockTypeCount] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 3, 4, 4, 1};

// [requested][held group]: 1 when the request can be granted beside the group. Not symmetric: the
// row is always the type that asks.
inline constexpr uint8_t sLockCompat[kDBLockTypeCount][kDBLockTypeCount] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // none
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // IN
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}, // IR
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, // IW
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, // IX
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // N
    {1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1}, // R
    {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, // RIW
    {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, // RIX
    {1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, // W
    {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, // X
    {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, // XR
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, // RR
};

// [added][group so far] -> the new group type; a group is folded from 0 over its locks.
inline constexpr int32_t sLockConversion[kDBLockTypeCount][kDBLockTypeCount] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},            // none
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},            // IN
    {2, 2, 2, 3, 4, 2, 6, 7, 8, 9, 10, 11, 12},            // IR
    {3, 3, 3, 3, 4, 3, 7, 7, 8, 9, 10, 11, 12},            // IW
    {4, 4, 4, 4, 4, 4, 8, 8, 8, 10, 10, 11, 12},           // IX
    {5, 5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},            // N
    {6, 6, 6, 7, 8, 6, 6, 7, 8, 9, 10, 11, 12},            // R
    {7, 7, 7, 7, 8, 7, 7, 7, 8, 10, 10, 11, 12},           // RIW
    {8, 8, 8, 8, 8, 8, 8, 8, 8, 10, 10, 11, 12},           // RIX
    {9, 9, 9, 9, 10, 9, 9, 10, 10, 9, 10, 11, 12},         // W
    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11},  // X
    {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11},  // XR
    {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11, 11, 12},  // RR
};

// clang-format on

constexpr bool IsIntentionLockType(uint32_t type)
{
    return type >= kDBLockIN && type <= kDBLockIX;
}
constexpr bool IsNotifyLockType(uint32_t type)
{
    return type == kDBLockIN || type == kDBLockN;
}
constexpr bool IsNoWaitLockType(uint32_t type)
{
    return type == kDBLockW || type == kDBLockXR || type == kDBLockRR;
}

// What is locked: a file (by its id in the engine that keeps the locks; 0 is no file) and a key
// inside it. The notify file id is the id under which the requester knows the file; it travels
// in notification messages.
class DBLockPathObj : public RefCountedObj
{
public:
    // Capacity of a level's lookup key.
    using LookupKey = HBKey<31>;

    DBLockPathObj() = default;
    // The level count is 0 for file id 0, else the key's number of sub-keys plus 1.
    DBLockPathObj(int32_t fileID, const HBAbstractKey& key, int32_t notifyFileID);
    ~DBLockPathObj() override;

    // Level 0: KBegin; level 1: the file id as an integer key; level k >= 2: sub-key k - 1 of the
    // key alone (empty when the key is shorter). It names a node only among its parent's children.
    void CreateLookupKey(int32_t level, LookupKey& out) const;
    // The hash that places level k >= 2 in its table: the key's sub-key hash of sub-key k - 1.
    uint32_t LevelHash(int32_t level) const noexcept;
    // Shortens the path to n levels: below 2 the key becomes KNull, and 0 also clears the file id.
    void Truncate(int32_t levels);

    int32_t GetFileID() const noexcept { return fFileID; }
    const HBAbstractKey& GetKey() const noexcept { return fKey; }
    int32_t GetNotifyFileID() const noexcept { return fNotifyFileID; }
    int32_t GetLevelCount() const noexcept { return fLevelCount; }

private:
    void FindSubKeys() noexcept;

    int32_t fFileID = 0;
    HBKey<255> fKey;
    int32_t fNotifyFileID = 0;
    int32_t fLevelCount = 0;
    // Where each sub-key of the key starts, found once: every lock and unlock looks at each level.
    uint32_t fSubKeyCount = 0;
    uint8_t fSubKeyOffsets[255] = {};
};

using DBLockPathRef = RefCountedObjPtr<DBLockPathObj>;

// "<" file id (or "<no fileuser>") "," key ">".
std::ostream& operator<<(std::ostream& stream, const DBLockPathObj& path);

// Optional arguments of a lock, unlock or notification request.
class DBLockArgs
{
public:
    DBLockArgs() = default;
    // The modification-count file id is the file user's lock file id (as DBLock::MakePath uses);
    // a successful lock then returns the locked record's modification count in key.
    DBLockArgs(const DBFileUser& fileUser, HBAbstractKey* modCountKey);

    // File id (as in the lock path) of the file whose record modification count is wanted.
    uint32_t fModCountFileID = 0;
    // Not owned; null when no modification count is wanted.
    HBAbstractKey* fModCountKey = nullptr;
    // Where notifications go (the sender's own address for unlock notifications).
    DBMesgAddr fReplyAddress;
    // For an N lock the mask of notification kinds wanted; for an unlock the kind to send.
    uint32_t fNotifyKinds = 0xFFFFFFFFu;
};

// A caller's handle on a lock it asked for: owner, path, the type held (0: none) and the four
// fields of the request's arguments.
class DBLock
{
public:
    // The null path.
    static const DBLockPathRef sNoLockPath;

    // The path of key in the file user's file: the file's own engine id for a file on disk, the
    // host's id of the file for a guest view; both 0 without a database file. The notify file id
    // is the file's own engine id.
    static DBLockPathRef MakePath(const DBFileUser& fileUser, const HBAbstractKey& key);
    static DBLockPathRef MakePath(int32_t fileID, const HBAbstractKey& key, int32_t notifyFileID);

    // A local owner without connection, no path, type 0.
    DBLock();
    DBLock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type);
    DBLock(const DBLockUser& owner, const DBLockPathRef& path, uint32_t type, const DBLockArgs& args);
    virtual ~DBLock();

    const DBLockUser& GetOwner() const noexcept { return fOwner; }
    const DBLockPathRef& GetPath() const noexcept { return fPath; }
    uint32_t GetType() const noexcept { return fType; }
    void SetType(uint32_t type) noexcept { fType = type; }
    uint32_t GetModCountFileID() const noexcept { return fModCountFileID; }
    HBAbstractKey* GetModCountKey() const noexcept { return fModCountKey; }
    const DBMesgAddr& GetReplyAddress() const noexcept { return fReplyAddress; }
    uint32_t GetNotifyKinds() const noexcept { return fNotifyKinds; }

private:
    DBLockUser fOwner;
    DBLockPathRef fPath;
    uint32_t fType = kDBLockNone;
    uint32_t fModCountFileID = 0;
    HBAbstractKey* fModCountKey = nullptr;
    DBMesgAddr fReplyAddress;
    uint32_t fNotifyKinds = 0xFFFFFFFFu;
};

} // namespace Vireo
