// The catalog framework's calls on its file user.
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"

namespace Vireo {

void DBCatalogStores::Register(DBCatalog&) {}

void DBCatalogStores::Unregister(DBCatalog&) {}

bool DBCatalogStores::HasGlobalAccess(const DBFileUser& fileUser)
{
    return fileUser.HasGlobalAccess();
}

bool DBCatalogStores::ForbidsSchemaChanges(const DBFileUser&)
{
    return false;
}

bool DBCatalogStores::IsHosted(const DBCatalog& catalog)
{
    const DBFileUser* fileUser = catalog.GetFileUser();
    return fileUser != nullptr && fileUser->GetFile() != nullptr && fileUser->GetFile()->IsHosted();
}

Error DBCatalogStores::GenerateMemberKeyOnHost(DBCatalog&, HBAbstractKey&)
{
    return Error(DBCatalog::kErrHostLost);
}

Error DBCatalogStores::OpenSchema(DBSchemaCatalog& catalog, bool force)
{
    return catalog.DBCatalog::Open(force);
}

Error DBCatalogStores::MakeLockedBundle(DBCatalog& catalog, const HBAbstractKey& path, uint32_t type,
                                        HBAbstractKey* modCount, std::unique_ptr<DBCatalogBundle>& out)
{
    out.reset();
    const DBFileUser* fileUser = catalog.GetFileUser();
    if (fileUser == nullptr) return MakeFakeBundle(catalog, out);
    std::unique_ptr<DBBundleLock> bundle;
    // The lock manager changes the file user's lock bookkeeping, not what the catalog sees of it.
    Error error = DBBundleLock::CreateLock(bundle, const_cast<DBFileUser&>(*fileUser), path, type, kDBLockNoWait,
                                           modCount);
    if (error) return error;
    out = std::make_unique<DBCatalogBundle>(bundle.release());
    return Error();
}

Error DBCatalogStores::MakeFakeBundle(DBCatalog& catalog, std::unique_ptr<DBCatalogBundle>& out)
{
    out.reset();
    if (const DBFileUser* fileUser = catalog.GetFileUser()) {
        std::unique_ptr<DBBundleLock> bundle;
        if (Error error = DBBundleLock::CreateFakeLock(bundle, const_cast<DBFileUser&>(*fileUser))) return error;
        out = std::make_unique<DBCatalogBundle>(bundle.release());
        if (!out->GetPosition().IsValid(true)) {
            out.reset();
            return Error(DBCatalog::kErrSchemaChangesImpossible);
        }
        return Error();
    }
    HBFile* temp = catalog.GetTempFile();
    if (temp == nullptr || !temp->IsOpen()) return Error(DBCatalog::kErrSchemaChangesImpossible);
    out = std::make_unique<DBCatalogBundle>(temp);
    if (!out->GetPosition().IsValid(true)) {
        out.reset();
        return Error(DBCatalog::kErrSchemaChangesImpossible);
    }
    return Error();
}

void DBCatalogStores::NotifyCatalogChange(const DBFileUser& fileUser, const HBAbstractKey& path, bool)
{
    // Accounts and privilege sets decide every file user's rights on the file: each one reads
    // them again after any change.
    HBKey<255> first;
    path.Extract(first, 1);
    if (!(first == KAccess) && !path.IsEmpty()) return;
    if (DBFile* file = fileUser.GetFile())
        file->GetFileUserMap().for_each([](const std::weak_ptr<DBFileUser>& weak) {
            if (std::shared_ptr<DBFileUser> user = weak.lock()) user->ClearPrivilegeCache();
        });
    fileUser.ClearPrivilegeCache();
}

bool DBCatalogStores::SafeDeleteKeyExists(const DBFileUser&, const HBAbstractKey&)
{
    return false;
}

} // namespace Vireo
