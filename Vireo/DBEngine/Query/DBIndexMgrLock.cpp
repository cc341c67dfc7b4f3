#include "Vireo/DBEngine/Query/DBIndexMgrLock.h"

#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"

namespace Vireo {

DBIndexMgrLock::DBIndexMgrLock(DBLockMgr& manager, const DBLockUser& owner, DBLockPathRef path, uint32_t timeout)
    : fManager(manager), fOwner(owner), fPath(std::move(path)), fTimeout(timeout)
{
}

Error DBIndexMgrLock::Lock() { return fManager.Lock(kIndexLockType, fOwner, fPath, fTimeout); }

void DBIndexMgrLock::Unlock() { fManager.Unlock(fOwner, fPath, kIndexLockType, 0, DBMesgAddr()); }

} // namespace Vireo
