// DBIndexMgrLock: the index lock of an index taken from the process's lock manager: an
// exclusive lock (type 10) on the index's path for one owner. Index maintenance waits without a
// time limit; callers that must not wait give a time-out in seconds.
//
// Thread-safety: one object belongs to one index change at a time.
#pragma once

#include "Vireo/DBEngine/Query/DBIndexTree.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockUser.h"

namespace Vireo {

class DBLockMgr;

class DBIndexMgrLock : public DBIndexLock
{
public:
    static constexpr uint32_t kIndexLockType = 10;
    static constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

    DBIndexMgrLock(DBLockMgr& manager, const DBLockUser& owner, DBLockPathRef path, uint32_t timeout = kNoTimeLimit);

    Error Lock() override;
    void Unlock() override;

private:
    DBLockMgr& fManager;
    DBLockUser fOwner;
    DBLockPathRef fPath;
    uint32_t fTimeout;
};

} // namespace Vireo
