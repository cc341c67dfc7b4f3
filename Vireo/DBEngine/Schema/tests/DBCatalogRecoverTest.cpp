// Catalog recovery on damaged database files: the key list, member count, serial counter and
// stored flags rebuilt, orderings rebuilt, members' own repairs, and the logged events.
#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/Task.h"

namespace Vireo::CatalogTest {
namespace {

class DBCatalogRecoverTest : public CatalogFixture
{
protected:
    bool Recover(RecoverInfo& info)
    {
        Task task(7, Task::kMode_NotCancellable, 0, 100);
        task.Begin();
        const bool repaired = fCatalog->Recover(task, 0, info);
        task.End();
        return repaired;
    }
    // Writes straight into the database file, as damage would.
    void Damage(const std::function<void(HBPosition& catalog)>& change)
    {
        HBPosition root(fDatabase);
        HBPosition catalog;
        ASSERT_NE(catalog.GetAnchor(root, HBKey<3>(TestCatalog::kPathByte)), HBPosition::kAbsent);
        change(catalog);
        // The session starts again on a fresh cache.
        NewTempFile();
    }
    static uint32_t StoredCount(HBFile* file)
    {
        HBPosition root(file);
        uint32_t count = 0;
        root.GetSwapped(Path({&KIndex, &KCount}), count);
        return count;
    }
};

TEST_F(DBCatalogRecoverTest, BadItemEntriesGoAndTheCountIsRebuilt)
{
    Add(u"a");
    Add(u"b");
    Damage([](HBPosition& catalog) {
        const HBKey<16> bad(HBInt32Key(77));
        HBKey<255> at;
        at.Concat(KItems, bad);
        catalog.PutNode(at);
        const unsigned char five[4] = {0, 0, 0, 5};
        at.Concat(KIndex, KCount);
        catalog.Put(at, five, 4);
    });
    RecoverInfo info;
    EXPECT_TRUE(Recover(info));
    EXPECT_EQ(info.Count(82), 1u);
    EXPECT_EQ(info.Count(86), 1u);
    EXPECT_EQ(info.Count(7), 1u);
    EXPECT_EQ(StoredCount(fDatabase), 2u);
    const HBKey<16> bad(HBInt32Key(77));
    EXPECT_EQ(At(fDatabase, Path({&KItems, &bad})), HBPosition::kAbsent);
    EXPECT_EQ(Order(DBCatalog::kOrderKey), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Order(DBCatalog::kOrderName), (std::vector<uint64_t>{1, 2}));
    // Every entry has its text.
    for (const RecoverInfo::Entry& entry : info.GetEntries()) EXPECT_FALSE(RecoverInfo::Text(entry).empty()) << entry.fMessage;
    EXPECT_EQ(At(fDatabase, Path({&KCachedCountValid})), HBPosition::kAbsent);
}

TEST_F(DBCatalogRecoverTest, TheSerialCounterIsNeverLowered)
{
    struct Case
    {
        bool validCounter;
        bool kept;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        fCatalog.reset();
        fDatabase = &MakeFile(c.validCounter ? "valid.vdb" : "invalid.vdb");
        NewTempFile();
        const HBKey<16> key = Add(u"gone");
        Remove(key);
        Damage([&](HBPosition& catalog) {
            HBKey<255> at;
            at.Concat(KIndex, HBKey<3>(KSerNum));
            if (!c.validCounter) catalog.Put(at, HBInt32Key(9));
        });
        RecoverInfo info;
        Recover(info);
        HBKey<255> counter;
        HBPosition root(fDatabase);
        const HBKey<3> serNum(KSerNum);
        const unsigned answer = root.Get(Path({&KIndex, &serNum}), counter, 0);
        if (c.kept) {
            EXPECT_EQ(answer, HBPosition::kValue);
            EXPECT_EQ(counter, Serial(1));
            EXPECT_EQ(Add(u"next"), Serial(2)) << "keys are never reused";
        } else {
            EXPECT_EQ(answer, HBPosition::kAbsent) << "an invalid counter with no members goes";
        }
    }
}

TEST_F(DBCatalogRecoverTest, TheCheckedOutBitIsCleared)
{
    struct Case
    {
        uint64_t stored;
        bool present;
        uint64_t after;
    };
    for (const Case& c : {Case{1, false, 0}, Case{3, true, 2}}) {
        fCatalog.reset();
        fDatabase = &MakeFile("flags" + std::to_string(c.stored) + ".vdb");
        NewTempFile();
        Add(u"m");
        Damage([&](HBPosition& catalog) {
            unsigned char bytes[8] = {};
            bytes[7] = static_cast<unsigned char>(c.stored);
            HBKey<255> at;
            at.Concat(KIndex, KCatalogFlags);
            catalog.Put(at, bytes, 8);
        });
        RecoverInfo info;
        EXPECT_TRUE(Recover(info));
        HBPosition root(fDatabase);
        unsigned char bytes[8] = {};
        unsigned size = 0;
        const unsigned answer = root.Get(Path({&KIndex, &KCatalogFlags}), bytes, size, sizeof bytes);
        EXPECT_EQ(answer == HBPosition::kValue, c.present) << c.stored;
        if (c.present) {
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(bytes[7], c.after);
        }
        EXPECT_FALSE(fCatalog->IsCheckedOut());
    }
}

TEST_F(DBCatalogRecoverTest, MembersRepairTheirFoldersFlagsAndCounts)
{
    const HBKey<16> both = Add(u"--"), named = Add(u"folder"), out = Add(u"out"), counted = Add(u"counted");
    Damage([&](HBPosition& catalog) {
        const unsigned char three[8] = {0, 0, 0, 0, 0, 0, 0, 3}, checkedOut[8] = {0, 0, 0, 0, 0, 0, 0, 0x20};
        HBKey<255> at;
        at.Concat(KItems, both, KMemberFlags);
        catalog.Put(at, three, 8);
        at.Concat(KItems, named, KMemberFlags);
        catalog.Put(at, three, 8);
        at.Concat(KItems, out, KMemberFlags);
        catalog.Put(at, checkedOut, 8);
        at.Concat(KItems, counted, KModCount);
        catalog.PutNode(at);
    });
    RecoverInfo info;
    EXPECT_TRUE(Recover(info));
    EXPECT_EQ(TestMember(*fCatalog, both).GetFolderState(), DBCatalog::kFolderEnd) << "named \"--\": a folder end";
    EXPECT_EQ(TestMember(*fCatalog, named).GetFolderState(), DBCatalog::kFolderHeader);
    EXPECT_EQ(TestMember(*fCatalog, out).GetMemberFlags(), 0u);
    EXPECT_EQ(TestMember(*fCatalog, counted).GetModCount(), Serial(1));
    EXPECT_EQ(info.Count(53), 4u);
    EXPECT_EQ(info.Count(98), 4u);
    EXPECT_EQ(info.Count(101), 1u);
    EXPECT_EQ(info.fRepairedCount, 4u);
    // Repaired members open normally afterwards.
    TestMember member(*fCatalog, out);
    EXPECT_FALSE(member.Open(false));
    member.Abort();
}

TEST_F(DBCatalogRecoverTest, OrderingsAreRebuiltAndDuplicatesLogged)
{
    const HBKey<16> a = Add(u"a"), b = Add(u"b"), c = Add(u"c"), d = Add(u"A");
    Remove(b);
    Damage([&](HBPosition& catalog) {
        HBKey<255> list;
        list.Concat(KIndex, KCustomList);
        HBPosition custom;
        ASSERT_NE(custom.GetAnchor(catalog, list), HBPosition::kAbsent);
        custom.DeleteBelow();
        custom.Put(HBInt16Key(2), c);      // a position key of two bytes
        custom.Put(HBInt32Key(5), b);      // a deleted member
        custom.Put(HBInt32Key(7), d);
        custom.Put(HBInt32Key(9), c);
        list.Concat(KIndex, KNameList);
        catalog.Delete(list);
    });
    RecoverInfo info;
    EXPECT_TRUE(Recover(info));
    // Members missing from the custom order are appended in key order.
    EXPECT_EQ(Order(DBCatalog::kOrderCustom), (std::vector<uint64_t>{4, 3, 1}));
    EXPECT_EQ(Order(DBCatalog::kOrderName).size(), 3u);
    EXPECT_EQ(info.Count(96), 3u) << "name list, custom order, digest index";
    EXPECT_EQ(info.Count(62), 1u) << "a and A share a name";
    HBKey<255> found;
    EXPECT_TRUE(fCatalog->Names().GetKeyByName(u"c", found, true, false));
    EXPECT_EQ(found, c);
    (void)a;
}

TEST_F(DBCatalogRecoverTest, RecoverNameGivesEmptyNamesAUniqueDefault)
{
    const unistring base = DBResource::GetResourceString(129, 104, 1);
    ASSERT_FALSE(base.empty());
    Add(base);
    // A catalog whose members refuse taken names.
    class Strict : public TestMember
    {
    public:
        using TestMember::TestMember;
        Error ValidateName(const unistring& name) override
        {
            if (Error e = BasicValidateName(name)) return e;
            TestCatalog* catalog = static_cast<TestCatalog*>(GetCatalog());
            return catalog->Names().IsNameUnique(name, GetKey()) ? Error() : Error(kErrNameTaken);
        }
    };
    Strict member(*fCatalog, HBKey<3>(KUnknown));
    ASSERT_FALSE(member.Create(nullptr));
    RecoverInfo info;
    EXPECT_TRUE(member.RecoverName(info, &fCatalog->Names()));
    EXPECT_EQ(member.GetName(), base + u" 2");
    EXPECT_FALSE(member.RecoverName(info, &fCatalog->Names())) << "a named member is left alone";
    member.Abort();
}

TEST_F(DBCatalogRecoverTest, AccountNamesNeverReachTheLog)
{
    fCatalog->SetPath(KUserAccounts);
    Add(u"secret-admin");
    RecoverInfo info;
    Recover(info);
    ASSERT_EQ(info.Count(53), 1u);
    for (const RecoverInfo::Entry& entry : info.GetEntries()) {
        for (const unistring& param : entry.fParams) EXPECT_EQ(param.find(u"secret"), unistring::npos) << entry.fMessage;
        if (entry.fMessage == 53) {
            ASSERT_EQ(entry.fParams.size(), 3u);
            EXPECT_EQ(entry.fParams[0], u"Accounts");
            EXPECT_EQ(entry.fParams[1], DBResource::GetResourceString(129, 55, 1));
            EXPECT_EQ(entry.fParams[2], u"1");
        }
    }
}

TEST_F(DBCatalogRecoverTest, AMissingCatalogIsLeftAlone)
{
    RecoverInfo info;
    EXPECT_FALSE(Recover(info));
    EXPECT_TRUE(info.GetEntries().empty());
}

} // namespace
} // namespace Vireo::CatalogTest
