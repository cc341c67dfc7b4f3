// The default schema services: answers from the file and the lock manager alone.
#include "Vireo/DBEngine/Schema/DBSchemaServices.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBTableAliasCatalog.h"
#include "Vireo/DBEngine/Session/DBLock.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBLockUser.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Vireo {

namespace {

// Lock type that keeps every user off a table while its records are deleted.
constexpr uint32_t kTableDeletionLockType = 11;
constexpr uint32_t kWaitWithoutLimit = 0xFFFFFFFFu;
constexpr uint32_t kTableDeletedNotification = 1025;

DBSchemaServices gDefaultServices;
std::atomic<DBSchemaServices*> gInstalled{nullptr};

// The deletion locks the default services hold, by file user and table.
std::mutex gDeletionLocksMutex;
std::map<std::pair<const DBFileUser*, std::string>, std::unique_ptr<DBLock>> gDeletionLocks;

std::string KeyBytes(const HBAbstractKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

} // namespace

DBSchemaServices::~DBSchemaServices() = default;

DBSchemaServices& DBSchemaServices::Get()
{
    DBSchemaServices* services = gInstalled.load(std::memory_order_acquire);
    return services != nullptr ? *services : gDefaultServices;
}

DBSchemaServices* DBSchemaServices::Install(DBSchemaServices* services)
{
    return gInstalled.exchange(services, std::memory_order_acq_rel);
}

DBTableAliasCatalog* DBSchemaServices::GetTableAliasCatalog(DBSchema*, const DBFileUser* fileUser)
{
    // The file user's catalogs change only through its own methods, which do not alter it.
    return fileUser != nullptr ? &const_cast<DBFileUser*>(fileUser)->GetTableAliasCatalog() : nullptr;
}

bool DBSchemaServices::TempTableExists(const DBFileUser*, const HBAbstractKey&)
{
    return false;
}

void DBSchemaServices::AbortFieldCatalog(DBSchema*, const DBFileUser*, const HBAbstractKey&) {}

Error DBSchemaServices::GrabTableLock(DBSchema*, const DBFileUser*, const HBAbstractKey&)
{
    return Error();
}

void DBSchemaServices::ReleaseTableLock(DBSchema*, const DBFileUser*, const HBAbstractKey&) {}

Error DBSchemaServices::CreateFieldCatalog(DBSchema*, const DBFileUser*, const HBAbstractKey&)
{
    return Error();
}

Error DBSchemaServices::LockTableForDeletion(const DBFileUser& fileUser, const HBAbstractKey& table,
                                             uint64_t& identifier)
{
    identifier = 0;
    DBLockMgr* manager = DBLockMgr::GetProcessLockMgr();
    if (manager == nullptr) return Error();
    std::unique_ptr<DBLock> lock;
    if (Error error = manager->Lock(lock, kTableDeletionLockType, DBLockUser(fileUser, 0),
                                    DBLock::MakePath(fileUser, table), kWaitWithoutLimit))
        return error;
    std::lock_guard<std::mutex> guard(gDeletionLocksMutex);
    gDeletionLocks[{&fileUser, KeyBytes(table)}] = std::move(lock);
    return Error();
}

void DBSchemaServices::UnlockTableForDeletion(const DBFileUser& fileUser, const HBAbstractKey& table)
{
    std::unique_ptr<DBLock> lock;
    {
        std::lock_guard<std::mutex> guard(gDeletionLocksMutex);
        auto it = gDeletionLocks.find({&fileUser, KeyBytes(table)});
        if (it == gDeletionLocks.end()) return;
        lock = std::move(it->second);
        gDeletionLocks.erase(it);
    }
    if (DBLockMgr* manager = DBLockMgr::GetProcessLockMgr())
        (void)manager->Unlock(*lock, kTableDeletedNotification, DBMesgAddr::sNoAddress);
}

Error DBSchemaServices::DeleteTableRecords(const DBFileUser& fileUser, const HBAbstractKey& table, uint64_t)
{
    // Without a query engine the table's whole node goes: records, indexes and globals.
    HBFile* database = fileUser.GetFile();
    if (database == nullptr || !database->IsOpen()) return Error(10);
    HBPosition root(database);
    root.Delete(table);
    if (HBFile* temp = fileUser.GetTempFile(); temp != nullptr && temp->IsOpen()) {
        HBPosition cached(temp);
        cached.Delete(table);
    }
    return Error();
}

void DBSchemaServices::NotifyTableDeleted(const DBFileUser&, const HBAbstractKey&) {}

void DBSchemaServices::DeleteDependencyTable(const DBFileUser*, const HBAbstractKey&) {}

void DBSchemaServices::RebuildDependencies(DBSchema*, const DBFileUser*) {}

bool DBSchemaServices::HasAnyTableAccess(const DBFileUser& fileUser, const HBAbstractKey&)
{
    return fileUser.HasGlobalAccess();
}

bool DBSchemaServices::GetRelationTables(const DBFileUser*, const HBAbstractKey&, HBAbstractKey& left,
                                         HBAbstractKey& right)
{
    left.Clear();
    right.Clear();
    return false;
}

bool DBSchemaServices::GetRelationOption(const DBFileUser*, const HBAbstractKey&, int)
{
    return false;
}

DBFileUser* DBSchemaServices::ResolveFileReference(const DBFileUser&, const HBAbstractKey&)
{
    return nullptr;
}

bool DBSchemaServices::IsForeignFileReference(const DBFileUser&, const HBAbstractKey&)
{
    return false;
}

bool DBSchemaServices::IsUsableTableName(const unistring&, DBTableAliasCatalog*)
{
    return true;
}

bool DBSchemaServices::IsUsableFunctionName(const unistring& name)
{
    return !name.empty();
}

bool DBSchemaServices::RecoverFormula(const DBFileUser*, const HBAbstractKey&)
{
    return false;
}

} // namespace Vireo
