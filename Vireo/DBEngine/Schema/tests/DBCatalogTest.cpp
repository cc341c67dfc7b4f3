// The catalog framework on a real database file: member keys and serials, member data, flags,
// tags and counts, the name list, custom order and digest index, iterators and filters, and the
// name rules.
#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/DBUniqueName.h"
#include "Vireo/Support/Errors.h"

#include <set>

namespace Vireo::CatalogTest {
namespace {

using DBCatalogTest = CatalogFixture;

TEST_F(DBCatalogTest, SerialsAreHandedOutOnceAndClaimsRaiseTheCounter)
{
    EXPECT_EQ(Add(u"a"), Serial(1));
    EXPECT_EQ(Add(u"b"), Serial(2));
    Remove(Serial(2));
    // A deleted member's key is not handed out again.
    EXPECT_EQ(Add(u"c"), Serial(3));
    const HBKey<16> ten = Serial(10);
    EXPECT_EQ(Add(u"ten", &ten), ten);
    EXPECT_EQ(Add(u"next"), Serial(11));
    Error error;
    Add(u"again", &ten, &error);
    EXPECT_EQ(error.GetCode(), 65535) << "a key in use gives -1";
    EXPECT_EQ(fCatalog->GetMemberCount(), 4u);
}

TEST_F(DBCatalogTest, AClaimedKeyIsCheckedBeforeItIsTaken)
{
    // Not member keys: a five-byte serial code, the no-member key, a 32-bit position, a path.
    HBKey<16> tooLong(HBSerialKey<9>(uint64_t(1) << 40));
    HBKey<16> position(HBInt32Key(7));
    HBKey<16> twoSubkeys(Serial(3));
    twoSubkeys.Append(Serial(4));
    for (const HBKey<16>* claim : {&tooLong, &position, &twoSubkeys}) {
        HBKey<255> key(*claim);
        EXPECT_TRUE(fCatalog->GenerateMemberKey(key)) << *claim;
    }
    HBKey<255> unknown{HBKey<3>(KUnknown)};
    EXPECT_TRUE(fCatalog->GenerateMemberKey(unknown));
    // None of them moved the counter.
    EXPECT_EQ(Add(u"first"), Serial(1));
}

TEST_F(DBCatalogTest, MemberFlagsKeepTheirHighBits)
{
    const HBKey<16> key = Add(u"m");
    {
        // Stored flags 0x100 put there as another version would have.
        TestMember member(*fCatalog, key);
        ASSERT_FALSE(member.Open(false));
        const unsigned char stored[8] = {0, 0, 0, 0, 0, 0, 1, 0};
        member.SetMemberData(KMemberFlags, stored, 8);
        ASSERT_FALSE(member.Commit(true, nullptr));
    }
    TestMember member(*fCatalog, key);
    ASSERT_FALSE(member.Open(false));
    member.SetMemberFlags(0xFFFF);
    EXPECT_EQ(member.GetMemberFlags(), 0x13Fu);
    ASSERT_FALSE(member.Commit(true, nullptr));
    TestMember reader(*fCatalog, key);
    EXPECT_EQ(reader.GetMemberFlags(), 0x13Fu);
    EXPECT_EQ(reader.GetFolderState(), 0x1Fu);
    // Without a lock nothing is written.
    reader.SetMemberFlags(0);
    EXPECT_EQ(TestMember(*fCatalog, key).GetMemberFlags(), 0x13Fu);
}

TEST_F(DBCatalogTest, SwappedZeroDeletesAndTagsRoundTrip)
{
    const HBKey<16> key = Add(u"m");
    TestMember member(*fCatalog, key);
    ASSERT_FALSE(member.Open(false));
    member.SetPrivateMemberFlags(0x8000000000000001ULL);
    EXPECT_EQ(member.GetPrivateMemberFlags(), 0x8000000000000001ULL);
    member.SetPrivateMemberFlags(0);
    uint64_t value = 1;
    member.GetMemberDataSwapped(KPrivateMemberFlags, value, false);
    EXPECT_EQ(value, 0u);
    HBPosition node;
    ASSERT_TRUE(member.SetupNodePos(node, HBKey<2>()));
    EXPECT_EQ(node.Get(KPrivateMemberFlags), HBPosition::kAbsent);
    node.Disassociate();
    member.Release();
    member.AddTag(u"blue");
    member.AddTag(u"green");
    member.RemoveTag(u"blue");
    EXPECT_TRUE(member.HasTag(u"green"));
    EXPECT_FALSE(member.HasTag(u"blue"));
    ASSERT_FALSE(member.Commit(true, nullptr));
    EXPECT_TRUE(TestMember(*fCatalog, key).HasTag(u"green"));
    EXPECT_EQ(member.GetHoldCount(), 0);
}

TEST_F(DBCatalogTest, ModificationCountsGrowWithEveryCommit)
{
    const HBKey<16> key = Add(u"m");
    TestMember member(*fCatalog, key);
    EXPECT_TRUE(member.GetModCount().IsEmpty()) << "a new member starts without a count";
    Rename(key, u"n");
    const HBKey<10> first = TestMember(*fCatalog, key).GetModCount();
    Rename(key, u"o");
    const HBKey<10> second = TestMember(*fCatalog, key).GetModCount();
    EXPECT_EQ(first.GetSerialKeyValue(), 1u);
    EXPECT_EQ(second.GetSerialKeyValue(), 2u);
    EXPECT_GE(fCatalog->GetModCount().GetSerialKeyValue(), 0u);
}

TEST_F(DBCatalogTest, CountsFollowAddsAndDeletesAndCachedCountsCountFolders)
{
    const HBKey<16> a = Add(u"a"), b = Add(u"b"), c = Add(u"c"), d = Add(u"d");
    EXPECT_EQ(fCatalog->GetMemberCount(false), 4u);
    {
        TestMember header(*fCatalog, a);
        ASSERT_FALSE(header.Open(false));
        header.SetFolderState(DBCatalog::kFolderHeader);
        ASSERT_FALSE(header.Commit(true, nullptr));
        TestMember end(*fCatalog, b);
        ASSERT_FALSE(end.Open(false));
        end.SetFolderState(DBCatalog::kFolderEnd);
        ASSERT_FALSE(end.Commit(true, nullptr));
    }
    // The catalog-level flag queries read the key list: copy the member flags there.
    ASSERT_FALSE(fCatalog->Open(false));
    const unsigned char header[8] = {0, 0, 0, 0, 0, 0, 0, 1}, end[8] = {0, 0, 0, 0, 0, 0, 0, 2};
    HBKey<255> at;
    at.Concat(KList, a, KMemberFlags);
    fCatalog->SetMemberData(at, header, 8);
    at.Concat(KList, b, KMemberFlags);
    fCatalog->SetMemberData(at, end, 8);
    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
    EXPECT_EQ(fCatalog->GetMemberCount(true), 2u) << "plain members only";
    uint32_t all = 0, plain = 0;
    fCatalog->ComputeCachedCounts(nullptr, all, plain);
    EXPECT_EQ(all, 4u);
    EXPECT_EQ(plain, 2u);
    Remove(c);
    EXPECT_EQ(fCatalog->GetMemberCount(false), 3u);
    EXPECT_EQ(fCatalog->GetMemberCount(true), 1u);
    (void)d;
    EXPECT_EQ(At(fDatabase, Path({&KCachedCount})), HBPosition::kAbsent) << "cached counts stay out of the file";
    EXPECT_EQ(At(fDatabase, Path({&KCachedCountValid})), HBPosition::kAbsent);
}

// ---------------------------------------------------------------------------------------------
// Name list

TEST_F(DBCatalogTest, NamesThatTheCollationCallsEqualAreDuplicates)
{
    const HBKey<16> first = Add(u"Alpha");
    const HBKey<16> second = Add(u"ALPHA");
    HBKey<255> k;
    M_DBNameList::MakeNameKey(u"alpha", k);
    HBKey<255> extended(k);
    extended.ConjoinData(second.Bytes() + 1);
    HBPosition root(fDatabase);
    HBKey<255> value;
    EXPECT_EQ(root.Get(Path({&KIndex, &KNameList, &k}), value, 9), HBPosition::kValue);
    EXPECT_EQ(value, first);
    EXPECT_EQ(root.Get(Path({&KIndex, &KNameList, &extended}), value, 9), HBPosition::kValue);
    EXPECT_EQ(value, second);
    EXPECT_TRUE(fCatalog->Names().IsNameUnique(u"alpha", first));
    EXPECT_FALSE(fCatalog->Names().IsNameUnique(u"alpha", second));
    EXPECT_FALSE(fCatalog->Names().IsNameUnique(u"alpha", Serial(99)));
    EXPECT_TRUE(fCatalog->Names().IsNameUnique(u"beta", Serial(99)));
    HBKey<255> found;
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(u"aLpHa", found, true, false));
    EXPECT_EQ(found, first);
    // With the first gone, the lookup finds the second through its extended entry.
    Remove(first);
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(u"alpha", found, true, false));
    EXPECT_EQ(found, second);
    EXPECT_FALSE(fCatalog->Names().GetKeyByName(u"gamma", found, true, false));
    EXPECT_EQ(found, HBKey<3>(KUnknown));
}

TEST_F(DBCatalogTest, RenamingToTheSameNameChangesNothing)
{
    const HBKey<16> key = Add(u"Same");
    TestMember member(*fCatalog, key);
    ASSERT_FALSE(member.Open(false));
    ASSERT_FALSE(fCatalog->OpenIndex());
    EXPECT_FALSE(fCatalog->Names().Update(member, false, nullptr));
    member.SetName(u"SAME");
    EXPECT_FALSE(fCatalog->Names().Update(member, false, nullptr)) << "the same name for the collation";
    member.SetName(u"Other");
    EXPECT_TRUE(fCatalog->Names().Update(member, false, nullptr));
    fCatalog->Abort();
    member.Abort();
}

TEST_F(DBCatalogTest, LongNamesSharingACutKeyStayApart)
{
    // Two names of 100 graphemes (99 "ffi" ligatures and a letter) that differ only at their end:
    // their name keys are cut to 208 bytes before the difference.
    unistring stem;
    for (int i = 0; i < 99; ++i) stem.push_back(u'\uFB03');
    const unistring a = stem + u"a", b = stem + u"b";
    HBKey<255> keyA, keyB;
    M_DBNameList::MakeNameKey(a, keyA);
    M_DBNameList::MakeNameKey(b, keyB);
    ASSERT_EQ(keyA, keyB) << "the names must share their cut key for this test";
    const HBKey<16> first = Add(a);
    const HBKey<16> second = Add(b);
    HBKey<255> found;
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(b, found, true, false));
    EXPECT_EQ(found, second) << "lookup by name never answers another member";
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(a, found, true, false));
    EXPECT_EQ(found, first);
    EXPECT_TRUE(fCatalog->Names().IsNameUnique(b, second));
    EXPECT_TRUE(fCatalog->Names().IsNameUnique(a, first));
    EXPECT_FALSE(fCatalog->Names().IsNameUnique(b, first));
    const unistring c = stem + u"c";
    EXPECT_TRUE(fCatalog->Names().IsNameUnique(c, Serial(99))) << "a third different name is free";
    EXPECT_FALSE(fCatalog->Names().GetKeyByName(c, found, true, false));
}

TEST_F(DBCatalogTest, NameKeysMatchTheStorageLayersTextKeys)
{
    for (const unistring& name : {unistring(u"Alpha"), unistring(u""), unistring(u"  "), unistring(u"Ζ\u0301eta")}) {
        HBKey<255> ours, theirs;
        M_DBNameList::MakeNameKey(name, ours);
        theirs.SetTextKeyValue(name, 4, 210);
        EXPECT_EQ(ours, theirs) << name;
        EXPECT_LE(ours.Length(), 209u);
    }
    EXPECT_TRUE(M_DBNameList::SameName(u"Alpha", u"ALPHA"));
    EXPECT_FALSE(M_DBNameList::SameName(u"Alpha", u"Alphb"));
}

// ---------------------------------------------------------------------------------------------
// Custom order and digests

TEST_F(DBCatalogTest, CustomOrderStaysWithoutGaps)
{
    const HBKey<16> k1 = Add(u"1"), k2 = Add(u"2"), k3 = Add(u"3"), k4 = Add(u"4");
    EXPECT_EQ(Order(DBCatalog::kOrderCustom), (std::vector<uint64_t>{1, 2, 3, 4}));
    Remove(k2);
    EXPECT_EQ(Order(DBCatalog::kOrderCustom), (std::vector<uint64_t>{1, 3, 4}));
    HBPosition root(fDatabase);
    HBKey<255> value;
    const HBInt32Key three(3), four(4);
    EXPECT_EQ(root.Get(Path({&KIndex, &KCustomList, &three}), value, 9), HBPosition::kValue);
    EXPECT_EQ(value, k4);
    EXPECT_EQ(root.Get(Path({&KIndex, &KCustomList, &four})), HBPosition::kAbsent);
    // A member made with an insertion offset of -1 goes before the last one.
    fCatalog->Custom().SetInsertionOffset(-1);
    const HBKey<16> k5 = Add(u"5");
    fCatalog->Custom().SetInsertionOffset(0);
    EXPECT_EQ(Order(DBCatalog::kOrderCustom), (std::vector<uint64_t>{1, 3, 5, 4}));
    ASSERT_FALSE(fCatalog->Open(false));
    fCatalog->Custom().ShiftItemPosition(4, -3);
    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
    EXPECT_EQ(Order(DBCatalog::kOrderCustom), (std::vector<uint64_t>{4, 1, 3, 5}));
    (void)k1;
    (void)k3;
    (void)k5;
}

TEST_F(DBCatalogTest, EqualDigestsShareOneNode)
{
    auto addWithDigest = [&](const unistring& name, unsigned char fill) {
        TestMember member(*fCatalog, HBKey<3>(KUnknown));
        EXPECT_FALSE(member.Create(nullptr));
        member.SetName(name);
        member.SetDigest(fill);
        EXPECT_FALSE(member.Commit(true, nullptr));
        return HBKey<16>(member.GetKey());
    };
    const HBKey<16> a = addWithDigest(u"a", 7), b = addWithDigest(u"b", 7), c = addWithDigest(u"c", 9);
    CRC seven;
    std::memset(seven.GetBytes(), 7, 16);
    std::vector<HBKey<16>> keys;
    fCatalog->Digests().FindByCRC(seven, keys);
    EXPECT_EQ(keys, (std::vector<HBKey<16>>{a, b}));
    Remove(a);
    fCatalog->Digests().FindByCRC(seven, keys);
    EXPECT_EQ(keys, (std::vector<HBKey<16>>{b}));
    Remove(b);
    fCatalog->Digests().FindByCRC(seven, keys);
    EXPECT_TRUE(keys.empty());
    HBKey<255> digest;
    digest.Set(seven.GetBytes(), 16);
    EXPECT_EQ(At(fDatabase, Path({&KIndex, &KGlobal, &digest})), HBPosition::kAbsent) << "the empty node goes";
    (void)c;
}

// ---------------------------------------------------------------------------------------------
// Iterators

TEST_F(DBCatalogTest, IteratorsStepCountAndMapIndexes)
{
    for (const char16_t* name : {u"c", u"a", u"b"}) Add(name);
    EXPECT_EQ(Order(DBCatalog::kOrderName), (std::vector<uint64_t>{2, 3, 1}));
    EXPECT_EQ(Order(DBCatalog::kOrderKey), (std::vector<uint64_t>{1, 2, 3}));
    std::unique_ptr<DBCatalog::DBMemberIterator> it(fCatalog->MakeIterator(DBCatalog::kOrderKey));
    EXPECT_TRUE(it->Next(2));
    EXPECT_EQ(it->GetCurrentKey(), Serial(2));
    EXPECT_EQ(it->GetIndex(), 2);
    EXPECT_FALSE(it->Next(2));
    EXPECT_EQ(it->GetIndex(), -1);
    EXPECT_EQ(it->Reset(DBCatalog::DBMemberIterator::kEnd), 4u);
    EXPECT_TRUE(it->Prev(1));
    EXPECT_EQ(it->GetCurrentKey(), Serial(3));
    EXPECT_EQ(it->GetIndex(), 3);
    HBKey<255> key;
    EXPECT_FALSE(it->GetKeyByIndex(0, key));
    EXPECT_EQ(key, HBKey<3>(KUnknown));
    EXPECT_TRUE(it->GetKeyByIndex(2, key));
    EXPECT_EQ(key, Serial(2));
    unsigned index = 0;
    EXPECT_TRUE(it->GetIndexByKey(Serial(3), index));
    EXPECT_EQ(index, 3u);
    EXPECT_FALSE(it->GetIndexByKey(Serial(9), index));
    EXPECT_EQ(it->GetCurrentKey(), Serial(3)) << "index mapping leaves the iterator where it was";
    auto* typed = dynamic_cast<DBMemberTypedIterator<TestMember>*>(it.get());
    ASSERT_NE(typed, nullptr);
    HBKey<255> first;
    EXPECT_TRUE(it->GetKeyByIndex(1, first));
    EXPECT_EQ(first, Serial(1));
    EXPECT_EQ((*typed)[1]->GetKey(), Serial(1));
    EXPECT_EQ(NameOf(Serial(1)), u"c");
    EXPECT_EQ(NameOf(Serial(2)), u"a");
    EXPECT_EQ(NameOf(Serial(3)), u"b");
    EXPECT_EQ((*typed)[1]->GetName(), u"c");
    EXPECT_EQ(typed->Current()->GetName(), u"b");
}

TEST_F(DBCatalogTest, TypeFiltersAndOpeningTheCatalogRestartTheWalk)
{
    const HBKey<16> header = Add(u"h"), end = Add(u"e"), p1 = Add(u"p1"), p2 = Add(u"p2");
    ASSERT_FALSE(fCatalog->Open(false));
    HBKey<255> at;
    const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0, 1}, two[8] = {0, 0, 0, 0, 0, 0, 0, 2};
    at.Concat(KList, header, KMemberFlags);
    fCatalog->SetMemberData(at, one, 8);
    at.Concat(KList, end, KMemberFlags);
    fCatalog->SetMemberData(at, two, 8);
    ASSERT_FALSE(fCatalog->Commit(true, nullptr));
    struct Case
    {
        int32_t kind;
        unsigned count;
    };
    for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{2, 3}, Case{7, 0}}) {
        std::unique_ptr<DBCatalog::DBMemberIterator> it(fCatalog->MakeIterator(DBCatalog::kOrderKey));
        it->AddFilter(new DBTypeFilter(*fCatalog, c.kind));
        EXPECT_EQ(it->FindNumberAccessible(), c.count) << "kind " << c.kind;
        // A member the filter refuses can still be made current.
        if (c.kind == 0) {
            EXPECT_TRUE(it->SetIteratorAt(header));
            EXPECT_EQ(it->GetIndex(), -1);
            EXPECT_EQ(it->GetCurrentMember()->GetName(), u"h");
        }
    }
    std::unique_ptr<DBCatalog::DBMemberIterator> it(fCatalog->MakeIterator(DBCatalog::kOrderKey));
    EXPECT_TRUE(it->Next(3));
    ASSERT_FALSE(fCatalog->Open(false));
    EXPECT_TRUE(it->Next(1));
    EXPECT_EQ(it->GetCurrentKey(), header) << "a new open state starts the walk again";
    EXPECT_EQ(it->GetIndex(), 1);
    fCatalog->Abort();
    (void)p1;
    (void)p2;
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(DBCatalogNameTest, LengthAndCharacterRules)
{
    unistring hundred(100, u'x');
    EXPECT_FALSE(DBCatalogMember::BasicValidateName(hundred));
    // Combining marks join their base: 100 graphemes of two units each are still valid.
    unistring marked;
    for (int i = 0; i < 100; ++i) marked += u"e\u0301";
    EXPECT_FALSE(DBCatalogMember::BasicValidateName(marked));
    struct Case
    {
        unistring name;
        bool counted;
    };
    for (const Case& c : {Case{unistring(101, u'x'), true}, Case{unistring(), true}, Case{u"a\tb", false},
                          Case{u"line\nbreak", false}}) {
        const Error error = DBCatalogMember::BasicValidateName(c.name);
        EXPECT_EQ(error.GetCode(), 11) << c.name;
        ErrorCount count;
        const bool attached = count.RetrieveIt(error);
        EXPECT_EQ(attached && count.GetOrdinal() == 100, c.counted) << c.name;
    }
    EXPECT_EQ(DBCatalogMember::NameHasLeadingTrailingSpaces(u" a").GetCode(), 8200);
    EXPECT_EQ(DBCatalogMember::NameHasLeadingTrailingSpaces(u"a ").GetCode(), 8200);
    EXPECT_FALSE(DBCatalogMember::NameHasLeadingTrailingSpaces(u"a b"));
}

class NameSet : public DBUniqueName
{
public:
    NameSet(std::set<unistring> names, uint16_t max = 100) : DBUniqueName(max), fNames(std::move(names)) {}
    bool IsUniqueName(const unistring& name) override { return fNames.count(name) == 0; }

private:
    std::set<unistring> fNames;
};

TEST(DBCatalogNameTest, MakeNameCountsUp)
{
    struct Case
    {
        std::set<unistring> taken;
        unistring start;
        unistring expected;
    };
    const Case cases[] = {
        {{u"Field", u"Field 2"}, u"Field", u"Field 3"},
        {{u"Field 7"}, u"Field 7", u"Field 8"},
        {{}, u"Free", u"Free"},
        {{u"Field"}, u"Field", u"Field 2"},
        // A candidate longer than the limit is cut, one unit at a time.
        {{u"abcde"}, u"abcde", u"abcd"},
    };
    for (const Case& c : cases) {
        NameSet names(c.taken, c.start == u"abcde" ? 6 : 100);
        unistring name = c.start;
        names.MakeName(name, false, true);
        EXPECT_EQ(name, c.expected) << c.start;
    }
}

TEST_F(DBCatalogTest, MakeNameWithTheSuffixTriesItAloneFirst)
{
    const unistring suffix = DBResource::GetResourceString(129, 103, 1);
    ASSERT_FALSE(suffix.empty());
    NameSet one({u"Copy me"});
    unistring name = u"Copy me";
    one.MakeName(name, true, false);
    EXPECT_EQ(name, u"Copy me" + suffix);
    NameSet two({u"Copy me", u"Copy me" + suffix, u"Copy me" + suffix + u"2"});
    name = u"Copy me";
    two.MakeName(name, true, false);
    EXPECT_EQ(name, u"Copy me" + suffix + u"3");
    // Through the catalog's own name list, by its collation.
    Add(u"Field");
    Add(u"FIELD 2");
    DBCatalogUniqueName unique(100, &fCatalog->Names(), nullptr);
    name = u"field";
    unique.MakeName(name, false, false);
    EXPECT_EQ(name, u"field 3");
}

TEST_F(DBCatalogTest, CleaningAndCatalogNames)
{
    unistring name = u"\t\x01\x02";
    EXPECT_EQ(DBCatalogMember::CleanNameForConversion(name, true).GetCode(), 11);
    EXPECT_EQ(name, DBResource::GetResourceString(129, 159, 1));
    name = u"  a\tb  ";
    EXPECT_EQ(DBCatalogMember::CleanNameForConversion(name, true).GetCode(), 11);
    EXPECT_EQ(name, u"a b");
    name = unistring(150, u'y');
    EXPECT_FALSE(DBCatalogMember::CleanNameForConversion(name, false));
    EXPECT_EQ(name.size(), 100u);
    EXPECT_EQ(DBCatalog::GetCatalogName(HBKey<2>(), false), u"<0>");
    EXPECT_EQ(DBCatalog::GetCatalogName(KValueLists, false), u"Value Lists");
    EXPECT_EQ(DBCatalog::GetCatalogName(KValueLists, true), u"Value List");
    HBKey<255> fields{HBSerialKey<5>(kFirstTableKey)};
    fields.Append(KCatalog);
    EXPECT_EQ(DBCatalog::GetCatalogName(fields, false), u"Fields");
    EXPECT_TRUE(DBCatalog::CanNetHostIgnoreNotifications(KLayoutDefs));
    EXPECT_FALSE(DBCatalog::CanNetHostIgnoreNotifications(KValueLists));
}

TEST_F(DBCatalogTest, DestroyingTheCatalogFirstLeavesMembersDetached)
{
    const HBKey<16> key = Add(u"m");
    auto member = std::make_unique<TestMember>(*fCatalog, key);
    EXPECT_EQ(member->GetName(), u"m");
    fCatalog.reset();
    EXPECT_EQ(member->GetCatalog(), nullptr);
    member.reset();
}

} // namespace
} // namespace Vireo::CatalogTest
