// A small concrete catalog for the framework's tests: members with a name, at a path of their
// own, with a name list, a custom order and a digest index; and a fixture with a database file
// and a temporary file on a running engine, the catalog made on those bare stores.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"
#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Crypto.h"

#include "../../Storage/tests/EngineTestFixture.h"

namespace Vireo::CatalogTest {

class TestMember : public DBCatalogMember
{
public:
    using DBCatalogMember::DBCatalogMember;
    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    // The 16-byte digest the digest index files the member under.
    void SetDigest(unsigned char fill)
    {
        unsigned char bytes[16];
        for (unsigned char& b : bytes) b = fill;
        SetMemberData(KCount, bytes, 16);
    }
};

class TestCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList, public M_DBCrcIndex
{
public:
    // A one-sub-key path the catalogs of the system leave free.
    static constexpr unsigned char kPathByte = 0x7A;

    TestCatalog(const Stores& stores, uint32_t flags = kCatalogLogDuplicates, bool digest = true)
        : DBCatalog(stores, HBKey<3>(kPathByte), flags), M_DBNameList(static_cast<DBCatalog&>(*this)),
          M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBCrcIndex(static_cast<DBCatalog&>(*this))
    {
        AddMemberOrdering(static_cast<M_DBNameList&>(*this));
        AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
        if (digest) AddMemberOrdering(static_cast<M_DBCrcIndex&>(*this));
    }
    // The same catalog as a file user sees it.
    TestCatalog(const DBFileUser& fileUser, uint32_t flags = kCatalogLogDuplicates)
        : DBCatalog(fileUser, HBKey<3>(kPathByte), flags), M_DBNameList(static_cast<DBCatalog&>(*this)),
          M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBCrcIndex(static_cast<DBCatalog&>(*this))
    {
        AddMemberOrdering(static_cast<M_DBNameList&>(*this));
        AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
        AddMemberOrdering(static_cast<M_DBCrcIndex&>(*this));
    }
    QB_XML_Result* SerializeToXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    QB_XML_Result* DeserializeFromXML(QB_XML_Results&, QB_XML_Result*) override { return nullptr; }
    void GetCatalogKeyPath(HBAbstractKey& path) const override
    {
        if (fPath.IsEmpty())
            path = HBKey<3>(kPathByte);
        else
            path = fPath;
    }
    // Another path than the test's own (a catalog of the system's).
    void SetPath(const HBAbstractKey& path) { fPath = path; }
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new TestMember(*this, key); }
    DBMemberIterator* MakeIterator(OrderingID id) override
    {
        switch (id) {
        case kOrderKey: return new DBKeyIterator<TestCatalog, TestMember>(*this);
        case kOrderName: return new DBNameIterator<TestCatalog, TestMember>(*this);
        case kOrderCustom: return new DBCustomOrderIterator<TestCatalog, TestMember>(*this);
        default: return nullptr;
        }
    }
    M_DBNameList& Names() { return *this; }
    M_DBCustomList& Custom() { return *this; }
    M_DBCrcIndex& Digests() { return *this; }

private:
    HBKey<16> fPath;
};

// The engine strings built from the shipped source, open while a test runs.
inline void OpenShippedStrings(const EngineTest::TempFolder& folder)
{
    std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/data/strings/QBStrs.txt", std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    const UniversalPath path = EngineTest::PathOf(folder / "QBStrs.dls");
    unsigned badLine = 0;
    ASSERT_FALSE(DBResourceBuilder::BuildResourceFile(source.str(), path, badLine)) << "line " << badLine;
    ASSERT_TRUE(DBResource::OpenResourceFile(path));
}

class CatalogFixture : public EngineTest::EngineFixture<>
{
protected:
    CatalogFixture() : EngineFixture("catalog") {}
    void SetUp() override
    {
        EngineFixture::SetUp();
        fDatabase = &MakeFile("db.vdb");
        fTemp = &MakeFile("temp.vdb");
        ASSERT_FALSE(HasFailure());
        OpenShippedStrings(fFolder);
        fCatalog = std::make_unique<TestCatalog>(Stores());
    }
    void TearDown() override
    {
        fCatalog.reset();
        DBResource::CloseResource();
        EngineFixture::TearDown();
    }
    DBCatalog::Stores Stores() const
    {
        DBCatalog::Stores stores;
        stores.fDatabase = fDatabase;
        stores.fTemporary = fTemp;
        return stores;
    }
    // A fresh temporary file, as a new session would start with.
    void NewTempFile()
    {
        fCatalog.reset();
        static int sCount = 0;
        fTemp = &MakeFile("temp" + std::to_string(++sCount) + ".vdb");
        fCatalog = std::make_unique<TestCatalog>(Stores());
    }
    // Creates and commits a member with that name; its key.
    HBKey<16> Add(const unistring& name, const HBAbstractKey* claim = nullptr, Error* error = nullptr)
    {
        TestMember member(*fCatalog, HBKey<3>(KUnknown));
        Error result = member.Create(claim);
        if (!result) {
            member.SetName(name);
            result = member.Commit(true, nullptr);
        }
        if (error != nullptr) *error = result;
        EXPECT_TRUE(error != nullptr || !result) << "adding " << name << ": " << result.GetCode();
        return HBKey<16>(member.GetKey());
    }
    void Rename(const HBAbstractKey& key, const unistring& name)
    {
        TestMember member(*fCatalog, key);
        ASSERT_FALSE(member.Open(false));
        member.SetName(name);
        ASSERT_FALSE(member.Commit(true, nullptr));
    }
    void Remove(const HBAbstractKey& key)
    {
        TestMember member(*fCatalog, key);
        ASSERT_FALSE(member.Delete(nullptr));
    }
    unistring NameOf(const HBAbstractKey& key)
    {
        TestMember member(*fCatalog, key);
        return member.GetName();
    }
    // The keys of an ordering, in its order.
    std::vector<uint64_t> Order(DBCatalog::OrderingID id)
    {
        std::vector<uint64_t> keys;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(fCatalog->MakeIterator(id));
        while (it && it->Next(1)) keys.push_back(it->GetCurrentKey().GetSerialKeyValue());
        return keys;
    }
    // The value at a path of a file (1 value, 2 node, 0 none).
    static unsigned At(HBFile* file, const HBAbstractKey& path)
    {
        HBPosition root(file);
        return root.Get(path);
    }
    static HBKey<255> Path(std::initializer_list<const HBAbstractKey*> parts)
    {
        HBKey<255> path(HBKey<3>(TestCatalog::kPathByte));
        for (const HBAbstractKey* part : parts) path.Append(*part);
        return path;
    }

    HBFile* fDatabase = nullptr;
    HBFile* fTemp = nullptr;
    std::unique_ptr<TestCatalog> fCatalog;
};

inline HBKey<16> Serial(uint64_t value)
{
    return HBKey<16>(HBSerialKey<5>(value));
}

} // namespace Vireo::CatalogTest
