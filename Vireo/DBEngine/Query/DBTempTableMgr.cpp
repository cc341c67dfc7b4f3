// Temporary tables; see DBTempTableMgr.h.
#include "Vireo/DBEngine/Query/DBTempTableMgr.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <mutex>

namespace Vireo {

namespace {

HBFile* StorageOf(const DBFileUser& user)
{
    HBFile* file = user.GetTempFile();
    if (file == nullptr && HBEngine::sEngine != nullptr) file = HBEngine::sEngine->GetScratchFile();
    return file;
}

uint32_t Following(uint32_t id)
{
    return id >= DBTempTableMgr::kLastId || id < DBTempTableMgr::kFirstId ? DBTempTableMgr::kFirstId : id + 1;
}

} // namespace

Error DBTempTableMgr::CreateTempTable(DBFileUser& user, HBAbstractKey& out)
{
    out = KUnknown;
    HBFile* file = StorageOf(user);
    if (file == nullptr) return Error(kErrNoTempTableId);
    HBPosition root(file);
    std::lock_guard<Mutex> hold(user.GetTempTableMutex());
    uint32_t next = user.GetNextTempTableID();
    if (next < kFirstId || next > kLastId) next = kFirstId;
    const uint32_t start = next;
    // Every id is tried once, the starting one included.
    do {
        const uint32_t candidate = next;
        next = Following(next);
        HBKey<9> key;
        key.SetSerialKeyValue(candidate);
        if (root.Get(key) != HBPosition::kAbsent) continue;
        HBPosition table;
        table.SetAnchor(root, key);
        user.SetNextTempTableID(next);
        out = key;
        return Error();
    } while (next != start);
    user.SetNextTempTableID(next);
    return Error(kErrNoTempTableId);
}

void DBTempTableMgr::DestroyTempTable(DBFileUser& user, const HBAbstractKey& table)
{
    if (table == HBKey<2>(KUnknown)) return;
    DBSession* session = user.GetSession();
    DBTableMgr* manager = session != nullptr ? session->GetTableMgr() : nullptr;
    if (manager != nullptr) {
        if (DBTableProxy* proxy = manager->FindProxy(user, table, false)) {
            proxy->DeleteAllRows(false);
            manager->Remove(proxy);
            delete proxy;
        }
    }
    HBFile* file = StorageOf(user);
    if (file == nullptr) return;
    std::lock_guard<Mutex> hold(user.GetTempTableMutex());
    HBPosition root(file);
    root.Delete(table);
}

void DBTempTableMgr::ClearTempTable(DBFileUser& user, const HBAbstractKey& table)
{
    if (table == HBKey<2>(KUnknown)) return;
    if (DBTableProxy* proxy = user.GetTableProxy(table)) proxy->DeleteAllRows(true);
}

bool DBTempTableMgr::TableExists(const DBFileUser& user, const HBAbstractKey& table)
{
    if (table == HBKey<2>(KUnknown)) return false;
    HBFile* file = StorageOf(user);
    if (file == nullptr) return false;
    HBPosition root(file);
    return root.Get(table) != HBPosition::kAbsent;
}

} // namespace Vireo
