// Catalog editing on a real database file and temporary file: nested member edits, members edited
// inside an open catalog, creating and aborting, the stores of each access mode, checked-out
// members and catalogs, lost host connections and copies.
#include "CatalogTestCatalog.h"

#include <unistd.h>

namespace Vireo::CatalogTest {
namespace {

using DBCatalogEditTest = CatalogFixture;

TEST_F(DBCatalogEditTest, NestedEditsCommitAndAbortOneLevelAtATime)
{
    const HBKey<16> key = Add(u"base");
    TestMember member(*fCatalog, key);
    ASSERT_FALSE(member.Open(false));
    member.SetName(u"level0");
    ASSERT_FALSE(member.Open(false));
    EXPECT_EQ(member.GetLevel(), 1);
    EXPECT_EQ(member.GetName(), u"level0") << "a new level starts as a copy of the one below";
    member.SetName(u"level1");
    ASSERT_FALSE(member.Open(false));
    member.SetName(u"level2");
    member.Abort();
    EXPECT_EQ(member.GetLevel(), 1);
    EXPECT_EQ(member.GetName(), u"level1") << "aborting level 2 keeps level 1";
    ASSERT_FALSE(member.Commit(true, nullptr));
    EXPECT_TRUE(member.IsOpen()) << "one commit pops one level";
    EXPECT_EQ(member.GetLevel(), 0);
    EXPECT_EQ(member.GetName(), u"level1");
    EXPECT_EQ(NameOf(key), u"base") << "nothing is written before the last commit";
    ASSERT_FALSE(member.Commit(true, nullptr));
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(NameOf(key), u"level1");
    // The level nodes are gone from every store.
    HBPosition root(fDatabase);
    HBPosition items;
    ASSERT_NE(items.GetAnchor(root, Path({&KItems})), HBPosition::kAbsent);
    items.GetBegin();
    HBKey<255> child;
    BlobProxy nothing;
    unsigned children = 0;
    while (items.GetNext(child, nothing) != HBPosition::kAbsent) ++children;
    EXPECT_EQ(children, 1u);
}

TEST_F(DBCatalogEditTest, MembersEditedInsideAnOpenCatalogReachTheFileWithTheCatalog)
{
    const HBKey<16> existing = Add(u"existing");
    ASSERT_FALSE(fCatalog->Open(false));
    TestMember member(*fCatalog, HBKey<3>(KUnknown));
    ASSERT_FALSE(member.Create(nullptr));
    EXPECT_TRUE(member.SharesCatalogLock());
    member.SetName(u"inside");
    ASSERT_FALSE(member.Commit(true, nullptr));
    Rename(existing, u"renamed");
    const HBKey<255> created = Path({&KItems, &member.GetKey()});
    EXPECT_EQ(At(fDatabase, created), HBPosition::kAbsent) << "not in the file before the catalog commit";
    EXPECT_EQ(At(fTemp, created), HBPosition::kAbsent);
    HBKey<255> name;
    name.Concat(Path({&KItems, &existing}), KName);
    {
        HBPosition root(fDatabase);
        unistring text;
        root.Get(name, text);
        EXPECT_EQ(text, u"existing");
    }
    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
    for (HBFile* file : {fDatabase, fTemp}) {
        EXPECT_EQ(At(file, created), HBPosition::kNode);
        EXPECT_EQ(At(file, Path({&KModified})), HBPosition::kAbsent);
        HBPosition root(file);
        unistring text;
        root.Get(name, text);
        EXPECT_EQ(text, u"renamed");
    }
    EXPECT_EQ(At(fDatabase, Path({&KCachedCount})), HBPosition::kAbsent);
    EXPECT_EQ(At(fDatabase, Path({&KCachedCountIgnoreFolders})), HBPosition::kAbsent);
    EXPECT_EQ(At(fDatabase, Path({&KCachedCountValid})), HBPosition::kAbsent);
    EXPECT_EQ(fCatalog->GetMemberCount(), 2u);
    HBKey<255> found;
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(u"inside", found, true, false));
    EXPECT_EQ(found, member.GetKey());
    EXPECT_FALSE(fCatalog->Names().GetKeyByName(u"existing", found, true, false));
}

TEST_F(DBCatalogEditTest, CreateThenAbortLeavesNothing)
{
    Add(u"one");
    for (bool catalogOpen : {false, true}) {
        if (catalogOpen) {
            ASSERT_FALSE(fCatalog->Open(false));
        }
        TestMember member(*fCatalog, HBKey<3>(KUnknown));
        ASSERT_FALSE(member.Create(nullptr));
        member.SetName(u"ghost");
        const HBKey<16> key(member.GetKey());
        member.Abort();
        if (catalogOpen) {
            ASSERT_FALSE(fCatalog->Commit(true, nullptr));
        }
        EXPECT_FALSE(member.IsOpen());
        EXPECT_FALSE(fCatalog->MemberExists(key));
        for (HBFile* file : {fDatabase, fTemp}) {
            EXPECT_EQ(At(file, Path({&KItems, &key})), HBPosition::kAbsent) << catalogOpen;
            EXPECT_EQ(At(file, Path({&KIndex, &KList, &key})), HBPosition::kAbsent) << catalogOpen;
        }
        EXPECT_EQ(fCatalog->GetMemberCount(), 1u);
        HBKey<255> found;
        EXPECT_FALSE(fCatalog->Names().GetKeyByName(u"ghost", found, true, false));
    }
    // Deleting a member that was only created is an abort.
    TestMember fresh(*fCatalog, HBKey<3>(KUnknown));
    ASSERT_FALSE(fresh.Create(nullptr));
    const HBKey<16> key(fresh.GetKey());
    EXPECT_FALSE(fresh.Delete(nullptr));
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_FALSE(fCatalog->MemberExists(key));
    EXPECT_EQ(fCatalog->GetMemberCount(), 1u);
}

// A catalog whose commits meet a lost host connection.
class LostHostCatalog : public TestCatalog
{
public:
    using TestCatalog::TestCatalog;
    Error Validate(InteractiveErrorHandler*) override { return Error(fError); }
    int fError = 0;
};

class LostHostMember : public TestMember
{
public:
    using TestMember::TestMember;
    Error Validate(InteractiveErrorHandler*) override { return Error(fError); }
    int fError = 0;
};

TEST_F(DBCatalogEditTest, ALostConnectionAbortsTheCommitWhateverTheCaller)
{
    LostHostCatalog catalog(Stores());
    ASSERT_FALSE(catalog.Open(false));
    catalog.fError = DBCatalog::kErrHostLost;
    EXPECT_EQ(catalog.Commit(false, nullptr).GetCode(), DBCatalog::kErrHostLost);
    EXPECT_FALSE(catalog.IsOpen()) << "20603 aborts even when the caller keeps errors";
    catalog.fError = 12;
    ASSERT_FALSE(catalog.Open(false));
    EXPECT_EQ(catalog.Commit(false, nullptr).GetCode(), 12);
    EXPECT_TRUE(catalog.IsOpen()) << "another error keeps the catalog open for the caller";
    catalog.Abort();
    catalog.fError = 0;

    LostHostMember member(catalog, HBKey<3>(KUnknown));
    ASSERT_FALSE(member.Create(nullptr));
    member.SetName(u"m");
    member.fError = DBCatalog::kErrHostLost;
    EXPECT_EQ(member.Commit(false, nullptr).GetCode(), DBCatalog::kErrHostLost);
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(catalog.GetMemberCount(), 0u);
}

TEST_F(DBCatalogEditTest, CheckedOutMembersAndCatalogsOpenOnlyByForce)
{
    const HBKey<16> key = Add(u"m");
    {
        TestMember member(*fCatalog, key);
        ASSERT_FALSE(member.Open(false));
        member.SetMemberFlags(DBCatalog::kMemberCheckedOut);
        ASSERT_FALSE(member.Commit(true, nullptr));
    }
    TestMember member(*fCatalog, key);
    EXPECT_EQ(member.Open(false).GetCode(), DBCatalog::kErrCheckedOut);
    ASSERT_FALSE(member.Open(true));
    member.Abort();
    // A checked-out catalog: bit 0 of its stored flags.
    ASSERT_FALSE(fCatalog->Open(false));
    fCatalog->SetMemberDataSwapped(KCatalogFlags, 1);
    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
    TestCatalog again(Stores());
    EXPECT_EQ(again.Open(false).GetCode(), DBCatalog::kErrCheckedOut);
    EXPECT_FALSE(again.Open(true));
    again.Abort();
}

TEST_F(DBCatalogEditTest, WholeCatalogsChangeMembersOnlyWhileOpen)
{
    TestCatalog whole(Stores(), DBCatalog::kCatalogWhole);
    TestMember member(whole, HBKey<3>(KUnknown));
    EXPECT_EQ(member.Create(nullptr).GetCode(), DBCatalog::kErrCatalogNotOpen);
    ASSERT_FALSE(whole.Open(false));
    ASSERT_FALSE(member.Create(nullptr));
    member.SetName(u"w");
    ASSERT_FALSE(member.Commit(true, nullptr));
    ASSERT_FALSE(whole.Commit(true, nullptr));
    EXPECT_TRUE(whole.MemberExists(member.GetKey()));
    EXPECT_EQ(At(fDatabase, Path({&KIndex, &KList})), HBPosition::kAbsent) << "no key list in a whole catalog";
    EXPECT_EQ(At(fDatabase, Path({&KItems, &member.GetKey()})), HBPosition::kNode);
    EXPECT_EQ(member.Delete(nullptr).GetCode(), DBCatalog::kErrCatalogNotOpen);
}

TEST_F(DBCatalogEditTest, EachAccessModeWritesItsOwnStore)
{
    // Mode 1: the temporary file only.
    fCatalog->SetAccessMode(DBCatalogCommon::kAccessCacheOnly);
    const HBKey<16> cached = Add(u"cached");
    EXPECT_EQ(At(fTemp, Path({&KItems, &cached})), HBPosition::kNode);
    EXPECT_EQ(At(fDatabase, Path({&KItems, &cached})), HBPosition::kAbsent);
    // Mode 2: the database file directly.
    TestCatalog direct(Stores());
    direct.SetAccessMode(DBCatalogCommon::kAccessDirect);
    TestMember member(direct, HBKey<3>(KUnknown));
    // The cache-only member's key was counted in the temporary file only: another key here.
    const HBKey<16> five = Serial(5);
    ASSERT_FALSE(member.Create(&five));
    member.SetName(u"direct");
    EXPECT_EQ(At(fDatabase, Path({&KItems, &member.GetKey()})), HBPosition::kNode) << "written in place";
    ASSERT_FALSE(member.Commit(true, nullptr));
    EXPECT_EQ(At(fTemp, Path({&KItems, &member.GetKey()})), HBPosition::kAbsent);
    EXPECT_EQ(direct.GetMemberCount(), 1u);
    // Mode 0 after a new session: the committed member comes from the database file.
    NewTempFile();
    EXPECT_EQ(NameOf(member.GetKey()), u"direct");
    EXPECT_EQ(At(fTemp, Path({&KItems, &member.GetKey()})), HBPosition::kNode) << "downloaded on demand";
}

TEST_F(DBCatalogEditTest, ANewSessionReadsWhatWasCommitted)
{
    const HBKey<16> a = Add(u"a"), b = Add(u"b");
    Rename(a, u"z");
    NewTempFile();
    EXPECT_EQ(fCatalog->GetMemberCount(), 2u);
    EXPECT_EQ(Order(DBCatalog::kOrderName), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(NameOf(a), u"z");
    Remove(b);
    NewTempFile();
    EXPECT_EQ(Order(DBCatalog::kOrderKey), (std::vector<uint64_t>{1}));
    EXPECT_EQ(Add(u"c"), Serial(3));
}

TEST_F(DBCatalogEditTest, CopiesTakeTheContentAndDemoteThePrimaryTag)
{
    const HBKey<16> key = Add(u"source");
    {
        TestMember source(*fCatalog, key);
        ASSERT_FALSE(source.Open(false));
        source.AddTag(Unicode::kPrimaryTag);
        source.AddTag(Unicode::kDefaultObjectTag);
        source.AddTag(u"kept");
        source.SetDigest(3);
        ASSERT_FALSE(source.Commit(true, nullptr));
    }
    TestMember source(*fCatalog, key);
    TestMember copy(*fCatalog, HBKey<3>(KUnknown));
    ASSERT_FALSE(copy.Duplicate(source));
    copy.SetName(u"copy");
    ASSERT_FALSE(copy.Commit(true, nullptr));
    TestMember reader(*fCatalog, copy.GetKey());
    EXPECT_TRUE(reader.HasTag(Unicode::kPossibleSecondaryTag));
    EXPECT_FALSE(reader.HasTag(Unicode::kPrimaryTag));
    EXPECT_FALSE(reader.HasTag(Unicode::kDefaultObjectTag));
    EXPECT_TRUE(reader.HasTag(u"kept"));
    CRC digest;
    EXPECT_FALSE(reader.GetCRC(digest));
    std::vector<HBKey<16>> keys;
    fCatalog->Digests().FindByCRC(digest, keys);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(fCatalog->GetMemberCount(), 2u);
}

TEST_F(DBCatalogEditTest, AReadOnlyFileRefusesEditsAndCountsItsLinks)
{
    const HBKey<16> key = Add(u"kept");
    fCatalog.reset();
    ASSERT_FALSE(fDatabase->Close());
    const std::string original = fFolder / "db.vdb", link = fFolder / "db-link.vdb";
    ASSERT_EQ(::link(original.c_str(), link.c_str()), 0);
    ASSERT_FALSE(fDatabase->Open(File::kPermission_Read));
    NewTempFile();
    EXPECT_EQ(NameOf(key), u"kept") << "reading still works";
    TestMember member(*fCatalog, key);
    const Error error = member.Open(false);
    EXPECT_EQ(error.GetCode(), DBCatalog::kErrSchemaChangesImpossible);
    ErrorCount count;
    ASSERT_TRUE(count.RetrieveIt(error));
    EXPECT_EQ(count.GetOrdinal(), 2);
    EXPECT_EQ(fCatalog->Open(false).GetCode(), DBCatalog::kErrSchemaChangesImpossible);
    TestMember fresh(*fCatalog, HBKey<3>(KUnknown));
    EXPECT_EQ(fresh.Create(nullptr).GetCode(), DBCatalog::kErrSchemaChangesImpossible);
    EXPECT_EQ(fCatalog->GetMemberCount(), 1u);
}

TEST_F(DBCatalogEditTest, TheDefaultOrderingIsWrittenOnce)
{
    DBCatalog::OrderingID id = DBCatalog::kOrderName;
    bool flag = false;
    EXPECT_FALSE(fCatalog->GetDefaultOrdering(id, flag));
    EXPECT_EQ(id, DBCatalog::kOrderKey);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(fCatalog->WriteDefaults());
    EXPECT_FALSE(fCatalog->WriteDefaults());
    EXPECT_TRUE(fCatalog->GetDefaultOrdering(id, flag));
    EXPECT_EQ(id, DBCatalog::kOrderKey);
    HBPosition root(fDatabase);
    unsigned char byte[8];
    unsigned size = 0;
    EXPECT_EQ(root.Get(Path({&KIndex, &KLastViewOrdering}), byte, size, sizeof byte), HBPosition::kValue);
    EXPECT_EQ(size, 1u);
}

} // namespace
} // namespace Vireo::CatalogTest
