// Extended privileges on bare stores: the nine built-in keywords and who holds them in a new file,
// the sharing states and their list operations, keyword checks, the exact-case enabled test with
// its cache, and tampering.
#include "SecurityTestFixture.h"

namespace Vireo::SecurityTest {
namespace {

class ExtensionsTest : public SecurityFixture
{
protected:
    void SetUp() override
    {
        SecurityFixture::SetUp();
        fExtensions = std::make_unique<DBPrivilegeExtensionsCatalog>(Stores());
    }
    void TearDown() override
    {
        fExtensions.reset();
        SecurityFixture::TearDown();
    }
    HBKey<16> KeyOf(const unistring& keyword)
    {
        HBKey<255> key;
        EXPECT_TRUE(fExtensions->GetKeyByName(keyword, key, true, false));
        return HBKey<16>(key);
    }
    HBKey<16> AddExtension(const unistring& keyword, const std::function<void(DBPrivilegeExtensions&)>& edit)
    {
        DBPrivilegeExtensions extension(*fExtensions, HBKey<3>(KUnknown));
        EXPECT_FALSE(extension.Create(nullptr));
        EXPECT_FALSE(extension.SetName(keyword));
        edit(extension);
        EXPECT_FALSE(extension.Commit(true, nullptr));
        return HBKey<16>(extension.GetKey());
    }
    std::unique_ptr<DBPrivilegeExtensionsCatalog> fExtensions;
};

TEST_F(ExtensionsTest, ANewFileHoldsOnlyReauthentication)
{
    for (int index = 0; index < DBPrivilegeExtensions::kBuiltInCount; ++index) {
        EXPECT_EQ(fExtensions->IsEnabled(index), index == DBPrivilegeExtensions::kReauthenticate) << index;
        DBPrivilegeExtensions extension(*fExtensions, KeyOf(DBPrivilegeExtensions::kBuiltInExtensions[index]));
        std::vector<HBKey<16>> sets;
        extension.GetPrivilegeSetList(sets);
        EXPECT_EQ(sets.size(), index == DBPrivilegeExtensions::kReauthenticate ? 3u : 0u);
    }
    EXPECT_FALSE(fExtensions->IsEnabled(9));
    EXPECT_FALSE(fExtensions->IsEnabled(-1));
    EXPECT_EQ(unistring(DBPrivilegeExtensions::kBuiltInExtensions[1]), u"qbxdbc");
}

TEST_F(ExtensionsTest, SharingStatesAndTheirLists)
{
    const HBKey<16> clerks = AddSet(u"Clerks");
    const HBSerialKey<5> ghost(99); // no such set
    // State 0: every set, even one that does not exist.
    const HBKey<16> all = AddExtension(u"everyone", [](DBPrivilegeExtensions& e) { e.SetSharingState(DBPrivilegeExtensions::kAllSets); });
    {
        DBPrivilegeExtensions e(*fExtensions, all);
        EXPECT_TRUE(e.IsPrivilegeSetInList(ghost));
        EXPECT_TRUE(e.AnyPrivilegeSetInList());
        std::vector<HBKey<16>> sets;
        e.GetPrivilegeSetList(sets);
        EXPECT_EQ(sets.size(), 4u);
    }
    // Removing one set from state 0 lists all the others explicitly (state 1).
    {
        DBPrivilegeExtensions e(*fExtensions, all);
        ASSERT_FALSE(e.Open(false));
        e.RemovePrivilegeSet(clerks);
        EXPECT_EQ(e.GetSharingState(), DBPrivilegeExtensions::kListedSets);
        ASSERT_FALSE(e.Commit(true, nullptr));
        std::vector<HBKey<16>> sets;
        e.GetPrivilegeSetList(sets);
        EXPECT_EQ(sets.size(), 3u);
        EXPECT_FALSE(e.IsPrivilegeSetInList(clerks));
        EXPECT_TRUE(e.IsPrivilegeSetInList(KIndex));
    }
    // Removing from state 2 leaves nothing, in state 1.
    const HBKey<16> none = AddExtension(u"nobody", [&](DBPrivilegeExtensions& e) {
        e.SetSharingState(DBPrivilegeExtensions::kNoSet);
        e.RemovePrivilegeSet(KIndex);
        EXPECT_EQ(e.GetSharingState(), DBPrivilegeExtensions::kListedSets);
    });
    {
        DBPrivilegeExtensions e(*fExtensions, none);
        EXPECT_FALSE(e.AnyPrivilegeSetInList());
    }
    // A listed set that no longer exists still counts for the tests, not for the list.
    const HBKey<16> stale = AddExtension(u"stale", [&](DBPrivilegeExtensions& e) {
        e.SetSharingState(DBPrivilegeExtensions::kListedSets);
        e.AddPrivilegeSet(ghost);
    });
    {
        DBPrivilegeExtensions e(*fExtensions, stale);
        EXPECT_TRUE(e.IsPrivilegeSetInList(ghost));
        EXPECT_TRUE(e.AnyPrivilegeSetInList());
        std::vector<HBKey<16>> sets;
        e.GetPrivilegeSetList(sets);
        EXPECT_TRUE(sets.empty());
    }
    // A malformed state reads as 2.
    const HBKey<16> odd = AddExtension(u"odd", [](DBPrivilegeExtensions& e) {
        e.SetMemberData(KStatus, HBKey<3>(static_cast<unsigned char>(7)));
    });
    DBPrivilegeExtensions e(*fExtensions, odd);
    EXPECT_EQ(e.GetSharingState(), DBPrivilegeExtensions::kNoSet);
    EXPECT_FALSE(fExtensions->HasBeenTampered());
}

TEST_F(ExtensionsTest, KeywordsAndTheEnabledCache)
{
    DBPrivilegeExtensions bad(*fExtensions, HBKey<3>(KUnknown));
    ASSERT_FALSE(bad.Create(nullptr));
    EXPECT_EQ(bad.ValidateName(u"with space").GetCode(), DBPrivilegeExtensions::kErrBadKeyword);
    EXPECT_EQ(bad.ValidateName(u"caf\u00e9").GetCode(), DBPrivilegeExtensions::kErrBadKeyword);
    EXPECT_EQ(bad.ValidateName(u"QBXDBC").GetCode(), DBCatalogMember::kErrNameTaken);
    EXPECT_FALSE(bad.ValidateName(u"custom1"));
    bad.Abort();

    EXPECT_FALSE(fExtensions->IsEnabled(DBPrivilegeExtensions::kXDBC));
    {
        DBPrivilegeExtensions xdbc(*fExtensions, KeyOf(u"qbxdbc"));
        ASSERT_FALSE(xdbc.Open(false));
        xdbc.AddPrivilegeSet(KType);
        ASSERT_FALSE(xdbc.Commit(true, nullptr));
    }
    // The commit clears the cache of this catalog object.
    EXPECT_TRUE(fExtensions->IsEnabled(DBPrivilegeExtensions::kXDBC));
    EXPECT_TRUE(fExtensions->IsEnabled(u"qbxdbc"));
    EXPECT_FALSE(fExtensions->IsEnabled(u"QBXDBC")); // case matters
    {
        DBPrivilegeExtensions xdbc(*fExtensions, KeyOf(u"qbxdbc"));
        EXPECT_TRUE(xdbc.IsPrivilegeSetInList(KType));
        EXPECT_FALSE(xdbc.IsPrivilegeSetInList(KCatalog));
    }
}

TEST_F(ExtensionsTest, AChangedListIsTampering)
{
    const HBKey<16> key = KeyOf(u"qbreauthenticate10");
    HBKey<255> path(KPrivilegeExtensions);
    path.Append(KItems);
    path.Append(key);
    path.Append(KItems);
    path.Append(HBSerialKey<5>(42));
    {
        HBPosition root(fDatabase);
        root.Put(path, "", 0);
    }
    NewTempFile();
    fExtensions = std::make_unique<DBPrivilegeExtensionsCatalog>(Stores());
    EXPECT_TRUE(fExtensions->HasBeenTampered());
    // An empty extended-privilege catalog is not tampering.
    DBCatalog::Stores empty;
    empty.fDatabase = &MakeFile("empty.vdb");
    empty.fTemporary = &MakeFile("empty-temp.vdb");
    DBPrivilegeExtensionsCatalog none(empty);
    EXPECT_FALSE(none.HasBeenTampered());
}

} // namespace
} // namespace Vireo::SecurityTest
