// Message hooks of the table proxies; see DBTableProxyMesgHooks.h.
#include "Vireo/DBEngine/Query/DBTableProxyMesgHooks.h"

#include "Vireo/DBEngine/Query/DBRecordNotifications.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Session/DBSession.h"

namespace Vireo {

bool DBTableProxyMesgHooks::AddRecordNotification(DBSession& session, DBFileUser& fileUser, const HBAbstractKey& key,
                                                  uint32_t code)
{
    DBTableMgr* manager = session.GetTableMgr();
    if (manager == nullptr) return false;
    // The sub-keys of the message's key: table, then (for one record) KItems and the record.
    HBKey<255> parts[3];
    unsigned count = 0;
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        if (count < 3) {
            const unsigned char* sub = walk.Current();
            parts[count].Set(sub + 1, sub[0]);
        }
        ++count;
    }
    if (count == 0) return false;
    DBTableProxy* proxy = manager->FindProxy(fileUser, parts[0], true);
    if (proxy == nullptr) return false;
    const uint32_t kinds = code & (DBRecordNotifications::kAttnAdd | DBRecordNotifications::kAttnModify |
                                   DBRecordNotifications::kAttnDelete | DBRecordNotifications::kResync);
    if (DBRecordNotifications* notifications = proxy->GetNotifications()) {
        if (count == 3) {
            notifications->AddNotification(RidFromKey(parts[2]), kinds | DBRecordNotifications::kAttnRecord);
        } else {
            notifications->AddNotification(kinds);
        }
    }
    manager->GetTableLock().Release();
    return true;
}

} // namespace Vireo
