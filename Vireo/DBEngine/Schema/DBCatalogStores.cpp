// The catalog framework's calls on its file user.
#include "Vireo/DBEngine/Schema/DBCatalogStores.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"

namespace Vireo {

void DBCatalogStores::Register(DBCatalog&) {}

void DBCatalogStores::Unregister(DBCatalog&) {}

bool DBCatalogStores::HasGlobalAccess(const DBFileUser&)
{
    return true;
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

Error DBCatalogStores::MakeLockedBundle(DBCatalog& catalog, const HBAbstractKey&, uint32_t, HBAbstractKey*,
                                        std::unique_ptr<DBCatalogBundle>& out)
{
    return MakeFakeBundle(catalog, out);
}

Error DBCatalogStores::MakeFakeBundle(DBCatalog& catalog, std::unique_ptr<DBCatalogBundle>& out)
{
    HBFile* temp = catalog.GetTempFile();
    if (temp == nullptr || !temp->IsOpen()) return Error(DBCatalog::kErrSchemaChangesImpossible);
    out = std::make_unique<DBCatalogBundle>(temp);
    if (!out->GetPosition().IsValid(true)) {
        out.reset();
        return Error(DBCatalog::kErrSchemaChangesImpossible);
    }
    return Error();
}

void DBCatalogStores::NotifyCatalogChange(const DBFileUser&, const HBAbstractKey&, bool) {}

bool DBCatalogStores::SafeDeleteKeyExists(const DBFileUser&, const HBAbstractKey&)
{
    return false;
}

} // namespace Vireo
