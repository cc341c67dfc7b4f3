#include "Vireo/DBEngine/Session/DBMesgHooks.h"

#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"

#include <atomic>

namespace Vireo {

namespace {

DBMesgHooks& DefaultHooks()
{
    static DBMesgHooks sDefault;
    return sDefault;
}

std::atomic<DBMesgHooks*> gInstalled{nullptr};

} // namespace

DBMesgHooks::~DBMesgHooks() = default;

void DBMesgHooks::ForwardMesg(std::unique_ptr<DBMesg> mesg)
{
    if (mesg != nullptr) DBNotifications::LocalSendMesg(*mesg);
}

void DBMesgHooks::MesgSent(const DBMesg&) {}

bool DBMesgHooks::AddRecordNotification(DBSession&, DBFileUser&, const HBAbstractKey&, uint32_t)
{
    return false;
}

void DBMesgHooks::NotifyCloseRequest(DBFileUser&, uint32_t, const DBNotifyPkg&, const DBMesgAddr&) {}

void DBMesgHooks::NotifyDisconnect(DBFileUser&, uint32_t, const DBNotifyPkg&) {}

bool DBMesgHooks::NotifyCatalogChange(DBFileUser&, const HBAbstractKey&, bool)
{
    return true;
}

void DBMesgHooks::SyncExternalTable(DBFileUser&, const HBAbstractKey&) {}

void DBMesgHooks::RefreshIndex(DBFileUser&, const HBAbstractKey&, const HBAbstractKey&, const HBAbstractKey&) {}

bool DBMesgHooks::NotifyDataChange(DBFileUser&, const HBAbstractKey&, const HBAbstractKey&, const HBAbstractKey&)
{
    return false;
}

void DBMesgHooks::DocumentPrefsChanged(DBFileUser&) {}

DBMesgHooks& DBMesgHooks::Get()
{
    DBMesgHooks* hooks = gInstalled.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : DefaultHooks();
}

DBMesgHooks* DBMesgHooks::Install(DBMesgHooks* hooks)
{
    return gInstalled.exchange(hooks, std::memory_order_acq_rel);
}

} // namespace Vireo
