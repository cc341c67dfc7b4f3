// A field catalog on bare stores (a database file and a temporary file on a running engine),
// with fake neighbour services: table occurrences named "T<serial>", formulas kept as their text
// with their context, and a privilege set whose answer the test chooses.
#pragma once

#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/DBField.h"
#include "Vireo/DBEngine/Schema/DBFieldCatalog.h"
#include "Vireo/DBEngine/Schema/DBFieldServices.h"

#include <map>
#include <string>

namespace Vireo::FieldTest {

using CatalogTest::Serial;

// Occurrence serials 1,065,088 + n belong to base table 128 + n.
class FakeServices : public DBFieldServices
{
public:
    int fAccess = DBFieldDef::kAccess_Modify;
    std::map<uint64_t, int> fAccessByField;
    int fAccessCalls = 0;

    int GetFieldAccess(const DBFileUser&, const HBAbstractKey&, const HBAbstractKey& field) override
    {
        ++fAccessCalls;
        auto it = fAccessByField.find(field.GetSerialKeyValue());
        return it != fAccessByField.end() ? it->second : fAccess;
    }
    bool GetFirstTableAliasKey(const DBFileUser*, const HBAbstractKey& table, HBSerialKey<5>& alias) override
    {
        alias = HBSerialKey<5>(kFirstTableAliasKey + (table.GetSerialKeyValue() - kFirstTableKey));
        return true;
    }
    bool IsLocalOccurrenceOf(const DBFileUser*, const HBAbstractKey& alias, const HBAbstractKey& table) override
    {
        return alias.GetSerialKeyValue() - kFirstTableAliasKey == table.GetSerialKeyValue() - kFirstTableKey;
    }
    // Names with a space need quoting in formulas.
    bool ValidFieldName(const DBFileUser*, const unistring& name) override
    {
        return !name.empty() && name.find(u' ') == unistring::npos;
    }
    unistring GetTableAliasName(const DBFileUser*, const HBAbstractKey& alias) override
    {
        const std::string name = "T" + std::to_string(alias.GetSerialKeyValue());
        return unistring(std::u16string(name.begin(), name.end()));
    }
};

// The function names the engine writes into formulas, as the calculation language names them.
inline const std::string kFunctionNames = "table 130\n53 Truncate\n75 If\n78 IsEmpty\n";

class FieldFixture : public CatalogTest::CatalogFixture
{
protected:
    static constexpr uint64_t kTable = kFirstTableKey + 1; // 129

    void SetUp() override
    {
        CatalogFixture::SetUp();
        fPrevious = DBFieldServices::Install(&fServices);
        MakeCatalog(false);
    }
    void TearDown() override
    {
        fFields.reset();
        DBFieldServices::Install(fPrevious);
        CatalogFixture::TearDown();
    }
    void MakeCatalog(bool external, uint64_t table = kTable)
    {
        fFields.reset();
        fFields = std::make_unique<DBFieldCatalog>(Stores(), HBSerialKey<5>(table), external);
    }
    // The function names of string table 130 in place of the shipped strings.
    void OpenFunctionNames(const std::string& more = std::string())
    {
        DBResource::CloseResource();
        const UniversalPath path = EngineTest::PathOf(fFolder / "functions.dls");
        unsigned badLine = 0;
        ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(kFunctionNames + more, path, badLine)) << badLine;
        ASSERT_TRUE(DBResource::OpenResourceFile(path));
    }
    // Creates, sets up (with the field open) and commits a field; its key.
    // Fields change only inside their open catalog: it is opened (and committed) when closed.
    template <class SetUpFn> HBSerialKey<5> AddField(const unistring& name, SetUpFn&& setUp)
    {
        const bool opened = !fFields->IsOpen();
        if (opened) {
            EXPECT_FALSE(fFields->Open(false));
        }
        HBSerialKey<5> key = AddOpen(name, setUp);
        if (opened) {
            EXPECT_FALSE(fFields->Commit(true, nullptr));
        }
        return key;
    }
    template <class SetUpFn> HBSerialKey<5> AddOpen(const unistring& name, SetUpFn&& setUp)
    {
        DBField field(*fFields, HBKey<3>(KUnknown));
        Error created = field.Create(nullptr);
        EXPECT_FALSE(created) << created.GetCode();
        Error named = field.SetName(name);
        // 8200 is a warning: the name is stored all the same.
        EXPECT_TRUE(!named || named == DBCatalogMember::kErrNameSpaces) << named.GetCode();
        setUp(field);
        Error committed = field.Commit(true, nullptr);
        EXPECT_FALSE(committed) << committed.GetCode();
        return HBSerialKey<5>(field.GetKey());
    }

    FakeServices fServices;
    DBFieldServices* fPrevious = nullptr;
    std::unique_ptr<DBFieldCatalog> fFields;
};

} // namespace Vireo::FieldTest
