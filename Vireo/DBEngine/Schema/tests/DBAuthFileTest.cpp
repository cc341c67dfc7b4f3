// Authorised files between two open files: pairing a protected file with a file it authorises,
// the verification and every way it fails with 825 (no entries, a changed file number, a hash
// or token of the wrong size, a missing half of the pair), lookups by type, and the catalog's
// integrity marks with their dependence on the file format version.
#include "SecurityTestFixture.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"

namespace Vireo::SecurityTest {
namespace {

class AuthFileTest : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fCore.CreateDatabaseFile("Protected"));
        ASSERT_TRUE(fCore.CreateDatabaseFile("Client"));
        DBSession& session = fCore.NewSession();
        fA = fCore.OpenFile(session, "Protected");
        fB = fCore.OpenFile(session, "Client");
        ASSERT_NE(fA, nullptr);
        ASSERT_NE(fB, nullptr);
        for (DBFileUser* user : {fA.get(), fB.get()}) {
            DBAuthFileCatalog catalog(*user);
            ASSERT_FALSE(catalog.Create());
            ASSERT_FALSE(catalog.Commit(true, nullptr));
        }
    }
    void TearDown() override
    {
        fA.reset();
        fB.reset();
        CoreFixtureTest::TearDown();
    }
    static UUniqueID IdOf(DBFileUser& user)
    {
        DBAuthFileCatalog catalog(user);
        UUniqueID id;
        EXPECT_TRUE(catalog.GetUUID(id));
        return id;
    }
    static HBKey<16> AddEntry(DBFileUser& user, DBAuthFile::AuthType type, const UUniqueID& other,
                              const unsigned char* secret, uint32_t length)
    {
        DBAuthFileCatalog catalog(user);
        EXPECT_FALSE(catalog.Open(false));
        DBAuthFile entry(catalog, HBKey<3>(KUnknown));
        EXPECT_FALSE(entry.Create(nullptr));
        entry.SetType(type);
        entry.SetAuthUUID(other);
        entry.SetFilenames(u"the other file");
        entry.SetAuthUser(u"Admin");
        entry.SetAuthDateToNow();
        entry.SetMemberData(HBKey<4>(static_cast<unsigned char>(13)), secret, length);
        EXPECT_FALSE(entry.Commit(true, nullptr));
        EXPECT_FALSE(catalog.Commit(true, nullptr));
        return HBKey<16>(entry.GetKey());
    }
    // Pairs A (protected) with B: B holds a token for A, A the hash over B's identifier and number.
    void Pair(uint32_t hashLength = 32)
    {
        DBAuthFileToken token;
        token.Generate();
        AddEntry(*fB, DBAuthFile::kToken, IdOf(*fA), token.GetBytes(), DBAuthFileToken::kLength);
        DBAuthFileCatalog a(*fA);
        SHA256 hash;
        a.ComputeHash(IdOf(*fB), SecurityFileNumber(*fB), token, hash);
        std::memcpy(fHash, hash.GetBytes(), 32);
        fEntry = AddEntry(*fA, DBAuthFile::kAuthorised, IdOf(*fB), fHash, hashLength);
    }
    Error Verify()
    {
        DBAuthFileCatalog a(*fA);
        return a.VerifyAuthorization(*fB);
    }

    // Rewrites the expected hash of A's entry with length bytes of it (zeros past 32).
    void RewriteHash(uint32_t length)
    {
        DBAuthFileCatalog catalog(*fA);
        ASSERT_FALSE(catalog.Open(false));
        DBAuthFile entry(catalog, fEntry);
        ASSERT_FALSE(entry.Open(false));
        entry.SetMemberData(HBKey<4>(static_cast<unsigned char>(13)), fHash, length);
        ASSERT_FALSE(entry.Commit(true, nullptr));
        ASSERT_FALSE(catalog.Commit(true, nullptr));
    }

    std::shared_ptr<DBFileUser> fA, fB;
    unsigned char fHash[40] = {};
    HBKey<16> fEntry;
};

TEST_F(AuthFileTest, APairedFileIsAuthorised)
{
    const Error none = Verify();
    EXPECT_EQ(none.GetCode(), DBAuthFileCatalog::kErrNotAuthorised);
    DBFileError detail;
    ASSERT_TRUE(detail.Retrieve(none));
    EXPECT_EQ(detail.GetFileName(), fB->GetFile()->GetPath().GetName());
    Pair();
    EXPECT_FALSE(Verify());
    // The other direction was never authorised.
    DBAuthFileCatalog b(*fB);
    EXPECT_EQ(b.VerifyAuthorization(*fA).GetCode(), DBAuthFileCatalog::kErrNotAuthorised);
    EXPECT_FALSE(b.HasBeenTampered());
    DBAuthFileCatalog a(*fA);
    EXPECT_FALSE(a.HasBeenTampered());
}

TEST_F(AuthFileTest, AChangedFileNumberEndsTheAuthorisation)
{
    Pair();
    ASSERT_FALSE(Verify());
    DBFile* file = fB->GetFile();
    file->SetFileModifiedCount(file->GetFileModifiedCount() + 1);
    EXPECT_EQ(Verify().GetCode(), DBAuthFileCatalog::kErrNotAuthorised);
}

TEST_F(AuthFileTest, HashesOfTheWrongSizeNeverVerify)
{
    Pair(31);
    EXPECT_EQ(Verify().GetCode(), DBAuthFileCatalog::kErrNotAuthorised);
    RewriteHash(33);
    EXPECT_EQ(Verify().GetCode(), DBAuthFileCatalog::kErrNotAuthorised);
    RewriteHash(32);
    EXPECT_FALSE(Verify());
    DBAuthFileCatalog a(*fA);
    EXPECT_FALSE(a.HasBeenTampered());
}

TEST_F(AuthFileTest, FindTellsTypesApart)
{
    const UUniqueID other = IdOf(*fB);
    const unsigned char hash[32] = {1};
    const unsigned char token[64] = {2};
    const HBKey<16> authorised = AddEntry(*fA, DBAuthFile::kAuthorised, other, hash, 32);
    const HBKey<16> held = AddEntry(*fA, DBAuthFile::kToken, other, token, 64);
    DBAuthFileCatalog a(*fA);
    std::unique_ptr<DBAuthFile> first = a.Find(other, DBAuthFile::kAuthorised);
    std::unique_ptr<DBAuthFile> second = a.Find(other, DBAuthFile::kToken);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetKey(), authorised);
    EXPECT_EQ(second->GetKey(), held);
    UUniqueID unknown;
    unknown.Generate();
    EXPECT_EQ(a.Find(unknown, DBAuthFile::kToken), nullptr);
    EXPECT_FALSE(a.HasBeenTampered());
    // A changed byte of an entry is tampering.
    HBKey<255> path(KAuthFiles);
    path.Append(KItems);
    path.Append(held);
    path.Append(HBKey<4>(static_cast<unsigned char>(13)));
    HBPosition root(fA->GetFile());
    unsigned char changed[64] = {3};
    root.Put(path, changed, 64);
    // Another session reads the file afresh.
    std::shared_ptr<DBFileUser> reader = fCore.OpenFile(fCore.NewSession(), "Protected");
    ASSERT_NE(reader, nullptr);
    DBAuthFileCatalog again(*reader);
    EXPECT_TRUE(again.HasBeenTampered());
}

class AuthFileVersionTest : public SecurityFixture
{
};

TEST_F(AuthFileVersionTest, AMissingCatalogIsTamperingFromVersion11)
{
    for (uint16_t version : {10, 11}) {
        DBCatalog::Stores stores;
        stores.fDatabase = &MakeFile("v" + std::to_string(version) + ".vdb");
        stores.fTemporary = &MakeFile("v" + std::to_string(version) + "-temp.vdb");
        HBPosition root(stores.fDatabase);
        const unsigned char bytes[2] = {static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version)};
        root.Put(SecurityPath({&KStatus, &KVersion}), bytes, 2);
        DBAuthFileCatalog catalog(stores);
        EXPECT_EQ(catalog.HasBeenTampered(), version >= 11) << version;
    }
    // The catalog's own mark covers the requires-authorisation switch.
    DBAuthFileCatalog files(Stores());
    EXPECT_FALSE(files.HasBeenTampered());
    HBPosition root(fDatabase);
    const unsigned char on[4] = {0, 0, 0, 1};
    root.Put(SecurityPath({&KAuthFiles, &KIndex, &KFlags}), on, 4);
    NewTempFile();
    DBAuthFileCatalog changed(Stores());
    EXPECT_TRUE(changed.GetRequiresAuthorization());
    EXPECT_TRUE(changed.HasBeenTampered());
}

} // namespace
} // namespace Vireo::SecurityTest
