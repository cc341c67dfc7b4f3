// Shared set-up of the schema catalog tests: fake schema services (locks that can be refused,
// relationships kept in a map, names that formulas refuse, a record of removed-table work) and
// a schema edit of a file user: its own table and occurrence catalogs, opened and committed
// together.
//
//     FakeSchemaServices services;             // installed while it lives
//     SchemaEdit edit(*fileUser, services);     // catalogs belonging to the edit
//     ASSERT_FALSE(edit.Open());
//     HBKey<16> t = edit.AddTable(u"Sales");    // a table and its first occurrence
//     ASSERT_FALSE(edit.Commit());
#pragma once

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Schema/DBHeldPosition.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBSchemaServices.h"
#include "Vireo/DBEngine/Schema/DBTableAliasCatalog.h"
#include "Vireo/DBEngine/Schema/DBTableCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Vireo::SchemaTest {

inline HBKey<16> Serial(uint64_t value)
{
    return HBKey<16>(HBSerialKey<5>(value));
}

inline std::string Bytes(const HBAbstractKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Size());
}

class FakeSchemaServices : public DBSchemaServices
{
public:
    FakeSchemaServices() { fPrevious = Install(this); }
    ~FakeSchemaServices() override { Install(fPrevious); }

    // The schema edit the fake stands for; never dereferenced.
    DBSchema* Token() { return reinterpret_cast<DBSchema*>(&fToken); }

    DBTableAliasCatalog* GetTableAliasCatalog(DBSchema* schema, const DBFileUser* fileUser) override
    {
        if (schema == Token() && fAliases != nullptr) return fAliases;
        return DBSchemaServices::GetTableAliasCatalog(schema, fileUser);
    }
    Error GrabTableLock(DBSchema*, const DBFileUser*, const HBAbstractKey& table) override
    {
        auto it = fRefuseTableLock.find(Bytes(table));
        if (it != fRefuseTableLock.end()) return Error(it->second);
        fEvents.push_back("grab " + std::to_string(table.GetSerialKeyValue()));
        return Error();
    }
    void ReleaseTableLock(DBSchema*, const DBFileUser*, const HBAbstractKey& table) override
    {
        fEvents.push_back("release " + std::to_string(table.GetSerialKeyValue()));
    }
    Error LockTableForDeletion(const DBFileUser&, const HBAbstractKey& table, uint64_t& identifier) override
    {
        auto it = fRefuseDeletionLock.find(Bytes(table));
        if (it != fRefuseDeletionLock.end()) return Error(it->second);
        identifier = 77;
        fEvents.push_back("lock " + std::to_string(table.GetSerialKeyValue()));
        return Error();
    }
    void UnlockTableForDeletion(const DBFileUser&, const HBAbstractKey& table) override
    {
        fEvents.push_back("unlock " + std::to_string(table.GetSerialKeyValue()));
    }
    Error DeleteTableRecords(const DBFileUser& fileUser, const HBAbstractKey& table, uint64_t identifier) override
    {
        // The table must already be gone from the committed catalog.
        DBTableCatalog committed(fileUser);
        fDeletedWhileListed = fDeletedWhileListed || committed.MemberExists(table);
        fEvents.push_back("delete " + std::to_string(table.GetSerialKeyValue()) + " id " + std::to_string(identifier));
        return DBSchemaServices::DeleteTableRecords(fileUser, table, identifier);
    }
    bool GetRelationTables(const DBFileUser*, const HBAbstractKey& relation, HBAbstractKey& left,
                           HBAbstractKey& right) override
    {
        auto it = fRelations.find(Bytes(relation));
        if (it == fRelations.end()) return false;
        left = it->second.first;
        right = it->second.second;
        return true;
    }
    bool IsUsableTableName(const unistring& name, DBTableAliasCatalog*) override
    {
        return fUnusableNames.count(name) == 0;
    }
    bool IsUsableFunctionName(const unistring& name) override
    {
        return !name.empty() && fUnusableNames.count(name) == 0;
    }
    // Events of a kind ("lock", "delete", ...).
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& event : fEvents) n += event.rfind(prefix, 0) == 0;
        return n;
    }

    DBTableAliasCatalog* fAliases = nullptr;
    std::map<std::string, int> fRefuseTableLock;
    std::map<std::string, int> fRefuseDeletionLock;
    std::map<std::string, std::pair<HBKey<16>, HBKey<16>>> fRelations;
    std::set<unistring> fUnusableNames;
    std::vector<std::string> fEvents;
    bool fDeletedWhileListed = false;

private:
    char fToken = 0;
    DBSchemaServices* fPrevious = nullptr;
};

// The table and occurrence catalogs of one schema edit of a file user.
class SchemaEdit
{
public:
    SchemaEdit(DBFileUser& fileUser, FakeSchemaServices& services)
        : fTables(fileUser, services.Token()), fAliases(fileUser, services.Token())
    {
        services.fAliases = &fAliases;
        fServices = &services;
    }
    ~SchemaEdit()
    {
        fTables.Abort();
        fAliases.Abort();
        if (fServices->fAliases == &fAliases) fServices->fAliases = nullptr;
    }
    Error Open()
    {
        if (Error error = fTables.Open(false)) return error;
        return fAliases.Open(false);
    }
    Error Commit()
    {
        if (Error error = fTables.Commit(false, nullptr)) return error;
        return fAliases.Commit(false, nullptr);
    }
    // A committed table member (and, for a local table, its first occurrence).
    HBKey<16> AddTable(const unistring& name, Error* error = nullptr, const HBAbstractKey* fileRef = nullptr)
    {
        DBTable table(fTables, HBKey<3>(KUnknown));
        Error result = table.Create(nullptr);
        if (!result) {
            if (fileRef != nullptr) table.SetFileRefKey(*fileRef);
            result = table.SetName(name);
            if (result == DBCatalogMember::kErrNameSpaces) result = Error();
            if (!result) result = table.Commit(true, nullptr);
        }
        if (error != nullptr)
            *error = result;
        else
            EXPECT_FALSE(result) << "adding table: " << result.GetCode();
        return HBKey<16>(table.GetKey());
    }
    HBKey<16> AddAlias(const unistring& name, const HBAbstractKey& table, Error* error = nullptr)
    {
        DBTableAlias alias(fAliases, HBKey<3>(KUnknown));
        Error result = alias.Create(KLocalToFile, table, HBKey<2>());
        if (!result) {
            result = alias.SetName(name);
            if (result == DBCatalogMember::kErrNameSpaces) result = Error();
            if (!result) result = alias.Commit(true, nullptr);
        }
        if (error != nullptr)
            *error = result;
        else
            EXPECT_FALSE(result) << "adding occurrence: " << result.GetCode();
        return HBKey<16>(alias.GetKey());
    }
    Error RemoveTable(const HBAbstractKey& key)
    {
        DBTable table(fTables, key);
        return table.Delete(nullptr);
    }
    // Puts the serial counter of an open catalog.
    static void SetCounter(DBCatalog& catalog, uint64_t value)
    {
        DBHeldPosition data(catalog);
        ASSERT_TRUE(data.Setup(KIndex));
        data->Put(HBKey<3>(KSerNum), HBSerialKey<5>(value));
    }

    DBTableCatalog fTables;
    DBTableAliasCatalog fAliases;

private:
    FakeSchemaServices* fServices = nullptr;
};

// A running engine with one database file opened by one session with full access.
class SchemaFixture : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        fUser = fCore.CreateAndOpen(fCore.NewSession(), "Schema");
        ASSERT_NE(fUser, nullptr);
    }
    void TearDown() override
    {
        fUser.reset();
        CoreFixtureTest::TearDown();
    }
    // Closes every file user and opens the file again in a new session.
    void Reopen()
    {
        fUser.reset();
        fUser = fCore.OpenFile(fCore.NewSession(), "Schema");
        ASSERT_NE(fUser, nullptr);
    }

    FakeSchemaServices fServices;
    std::shared_ptr<DBFileUser> fUser;
};

} // namespace Vireo::SchemaTest
