// DBSchemaServices: what the table, table-occurrence and custom-function catalogs ask of the
// subsystems around them: the field catalogs of a schema edit, record deletion of a removed
// table, table proxies and their access, relationships, and the formula engine's name rules.
// Those subsystems install their own implementation with Install; until they do (and in tools),
// the default answers from the file alone: no field catalogs to lock, a removed table's node
// deleted from the database file, access as the file user's global access, every name usable.
//
// Thread-safety: Install is called while no catalog work runs (start-up, a test's set-up); the
// installed object must itself be safe for the threads that use catalogs.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class DBFileUser;
class DBSchema;
class DBTableAliasCatalog;

class DBSchemaServices
{
public:
    virtual ~DBSchemaServices();

    // The installed services (the default when none is installed).
    static DBSchemaServices& Get();
    // Installs services (null restores the default); answers the previous ones.
    static DBSchemaServices* Install(DBSchemaServices* services);

    // ---- Catalogs of a schema edit ----
    // The edit's occurrence catalog (the file user's own without an edit).
    virtual DBTableAliasCatalog* GetTableAliasCatalog(DBSchema* schema, const DBFileUser* fileUser);
    // Aborts the edit's field catalog of the table when it is open.
    virtual void AbortFieldCatalog(DBSchema* schema, const DBFileUser* fileUser, const HBAbstractKey& table);
    // Aborts the edit's field catalog of a table being removed and takes its table lock.
    virtual Error GrabTableLock(DBSchema* schema, const DBFileUser* fileUser, const HBAbstractKey& table);
    virtual void ReleaseTableLock(DBSchema* schema, const DBFileUser* fileUser, const HBAbstractKey& table);
    // Creates the edit's field catalog of a new table when it does not exist yet.
    virtual Error CreateFieldCatalog(DBSchema* schema, const DBFileUser* fileUser, const HBAbstractKey& table);

    // ---- Removed tables ----
    // Takes the lock (type 11) that keeps everyone off a table whose records are deleted;
    // identifier receives what the lock manager recorded for it.
    virtual Error LockTableForDeletion(const DBFileUser& fileUser, const HBAbstractKey& table, uint64_t& identifier);
    // Releases that lock with notification code 1025.
    virtual void UnlockTableForDeletion(const DBFileUser& fileUser, const HBAbstractKey& table);
    // Deletes every record of the table (the query program runner's table deletion).
    virtual Error DeleteTableRecords(const DBFileUser& fileUser, const HBAbstractKey& table, uint64_t identifier);
    // Tells the table's proxy (notification 1025) and lets it process its notifications.
    virtual void NotifyTableDeleted(const DBFileUser& fileUser, const HBAbstractKey& table);
    // Deletes the dependency table of a table or occurrence.
    virtual void DeleteDependencyTable(const DBFileUser* fileUser, const HBAbstractKey& key);
    // Rebuilds the dependency lists of a schema edit after its occurrences changed.
    virtual void RebuildDependencies(DBSchema* schema, const DBFileUser* fileUser);

    // Whether a temporary table of the file user exists.
    virtual bool TempTableExists(const DBFileUser* fileUser, const HBAbstractKey& table);

    // ---- Access ----
    // Whether the table access of the file user's table proxy for key grants any access.
    virtual bool HasAnyTableAccess(const DBFileUser& fileUser, const HBAbstractKey& key);

    // ---- Relationships ----
    // The occurrences at the two ends of a relationship; false when it does not exist.
    virtual bool GetRelationTables(const DBFileUser* fileUser, const HBAbstractKey& relation, HBAbstractKey& left,
                                   HBAbstractKey& right);
    // The cascade option (1 left side, 2 right side) of a relationship.
    virtual bool GetRelationOption(const DBFileUser* fileUser, const HBAbstractKey& relation, int side);

    // ---- Files ----
    // The file user of a base file reference that is not the own file; null when it cannot be
    // opened.
    virtual DBFileUser* ResolveFileReference(const DBFileUser& fileUser, const HBAbstractKey& fileReference);
    // Whether a file reference names a file of an external SQL source.
    virtual bool IsForeignFileReference(const DBFileUser& fileUser, const HBAbstractKey& fileReference);

    // ---- Formulas ----
    // Whether a table or occurrence name can be written in a formula.
    virtual bool IsUsableTableName(const unistring& name, DBTableAliasCatalog* aliases);
    // Whether a custom function name is a valid formula name that names no built-in function
    // and no function without arguments the parser knows.
    virtual bool IsUsableFunctionName(const unistring& name);
    // Recovers a stored formula below node key of a member; true when something changed.
    virtual bool RecoverFormula(const DBFileUser* fileUser, const HBAbstractKey& memberPath);
};

} // namespace Vireo
