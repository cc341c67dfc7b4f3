// DBCatalogStores: the catalog framework's calls on what lies around a catalog of a file user
// (its catalog list, access rights, preferences, locks, notifications and host), gathered in one
// place. A catalog on bare stores makes none of these calls.
//
// Thread-safety: as the file user and lock manager calls they make.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"

#include <memory>

namespace Vireo {

class DBCatalogStores
{
public:
    static void Register(DBCatalog& catalog);
    static void Unregister(DBCatalog& catalog);
    static bool HasGlobalAccess(const DBFileUser& fileUser);
    // The file user's preference that forbids schema changes.
    static bool ForbidsSchemaChanges(const DBFileUser& fileUser);
    // The catalog's database file is a guest's view of a hosted file.
    static bool IsHosted(const DBCatalog& catalog);
    // Hands out or claims a member key on the host.
    static Error GenerateMemberKeyOnHost(DBCatalog& catalog, HBAbstractKey& key);
    static Error OpenSchema(DBSchemaCatalog& catalog, bool force);
    // A real lock of the lock manager on path (type 9 or 10) with its private position.
    static Error MakeLockedBundle(DBCatalog& catalog, const HBAbstractKey& path, uint32_t type,
                                  HBAbstractKey* modCount, std::unique_ptr<DBCatalogBundle>& out);
    // A private position without a lock.
    static Error MakeFakeBundle(DBCatalog& catalog, std::unique_ptr<DBCatalogBundle>& out);
    static void NotifyCatalogChange(const DBFileUser& fileUser, const HBAbstractKey& path, bool safeDelete);
    static bool SafeDeleteKeyExists(const DBFileUser& fileUser, const HBAbstractKey& path);
};

} // namespace Vireo
