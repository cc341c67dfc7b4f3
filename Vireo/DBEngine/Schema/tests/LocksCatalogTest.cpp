// Catalogs of file users: two sessions on one database file, each reading through its own
// temporary file, editing under bundle locks of the lock manager (type 9, and 10 for direct
// writes), with busy locks refused at once or after a bounded retry.
#include "CatalogTestCatalog.h"

#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"

#include <chrono>

namespace Vireo::CatalogTest {
namespace {

class LocksCatalogTest : public CoreTest::CoreFixtureTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fCore.CreateDatabaseFile("Shared"));
        fUserA = fCore.OpenFile(fCore.NewSession(), "Shared");
        fUserB = fCore.OpenFile(fCore.NewSession(), "Shared");
        ASSERT_NE(fUserA, nullptr);
        ASSERT_NE(fUserB, nullptr);
        ASSERT_NE(fUserA->GetTempFile(), fUserB->GetTempFile());
        ASSERT_NE(fCore.Controller().GetLockMgr(), nullptr);
        fSavedLimit = DBCatalog::sBusyRetryLimitMs.load();
        DBCatalog::sBusyRetryLimitMs = 100;
    }
    void TearDown() override
    {
        DBCatalog::sBusyRetryLimitMs = fSavedLimit;
        fUserA.reset();
        fUserB.reset();
        CoreFixtureTest::TearDown();
    }
    static HBKey<16> Add(DBCatalog& catalog, const unistring& name)
    {
        TestMember member(catalog, HBKey<3>(KUnknown));
        EXPECT_FALSE(member.Create(nullptr));
        member.SetName(name);
        EXPECT_FALSE(member.Commit(true, nullptr));
        return HBKey<16>(member.GetKey());
    }

    std::shared_ptr<DBFileUser> fUserA, fUserB;
    uint32_t fSavedLimit = 0;
};

TEST_F(LocksCatalogTest, EachSessionSeesTheOthersCommits)
{
    TestCatalog a(*fUserA), b(*fUserB);
    const HBKey<16> key = Add(a, u"from A");
    EXPECT_EQ(b.GetMemberCount(), 1u);
    EXPECT_EQ(TestMember(b, key).GetName(), u"from A");
    // B's edit reaches A once A opens the member: its cached copy is older than the file's.
    {
        TestMember member(b, key);
        ASSERT_FALSE(member.Open(false));
        member.SetName(u"from B");
        ASSERT_FALSE(member.Commit(true, nullptr));
    }
    TestMember member(a, key);
    ASSERT_FALSE(member.Open(false));
    EXPECT_EQ(member.GetName(), u"from B");
    member.Abort();
    HBKey<255> found;
    EXPECT_TRUE(a.Names().GetKeyByName(u"from b", found, true, false));
    EXPECT_EQ(found, key);
    // A deletion in one session removes the other's cached copy when it is next read.
    TestMember gone(b, key);
    ASSERT_FALSE(gone.Delete(nullptr));
    EXPECT_EQ(a.GetMemberCount(), 0u);
    EXPECT_FALSE(TestMember(a, key).Exists());
    EXPECT_FALSE(a.Names().GetKeyByName(u"from b", found, true, false));
}

TEST_F(LocksCatalogTest, KeysHandedOutInOneSessionAreNeverHandedOutInAnother)
{
    TestCatalog a(*fUserA), b(*fUserB);
    Add(a, u"seen by both");
    EXPECT_EQ(b.GetMemberCount(), 1u); // B's cache now holds the data node
    TestMember pendingA(a, HBKey<3>(KUnknown)), pendingB(b, HBKey<3>(KUnknown));
    ASSERT_FALSE(pendingA.Create(nullptr));
    ASSERT_FALSE(pendingB.Create(nullptr));
    EXPECT_NE(pendingA.GetKey(), pendingB.GetKey()) << "neither member is committed yet";
    pendingA.Abort();
    pendingB.Abort();
}

TEST_F(LocksCatalogTest, AnOpenMemberIsLockedForOtherSessions)
{
    TestCatalog a(*fUserA), b(*fUserB);
    const HBKey<16> key = Add(a, u"shared");
    TestMember mine(a, key);
    ASSERT_FALSE(mine.Open(false));
    ASSERT_NE(mine.GetLock(), nullptr);
    ASSERT_NE(mine.GetLock()->GetLock(), nullptr);
    EXPECT_EQ(mine.GetLock()->GetLock()->GetType(), static_cast<uint32_t>(kDBLockW));
    TestMember theirs(b, key);
    EXPECT_EQ(theirs.Open(false).GetCode(), DBCatalog::kErrLockBusy);
    EXPECT_FALSE(theirs.IsOpen());
    // A catalog that retries busy locks still gives up after the limit.
    TestCatalog retrying(*fUserB, DBCatalog::kCatalogRetryBusy);
    TestMember patient(retrying, key);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(patient.Open(false).GetCode(), DBCatalog::kErrLockBusy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    mine.SetName(u"changed");
    ASSERT_FALSE(mine.Commit(true, nullptr));
    ASSERT_FALSE(theirs.Open(false)) << "free again after the commit";
    EXPECT_EQ(theirs.GetName(), u"changed");
    theirs.Abort();
}

TEST_F(LocksCatalogTest, AnOpenCatalogHoldsOffNewMembersElsewhere)
{
    TestCatalog a(*fUserA), b(*fUserB);
    Add(a, u"first");
    ASSERT_FALSE(a.Open(false));
    TestMember blocked(b, HBKey<3>(KUnknown));
    // The data node is retried for a bounded time, then the lock error comes back.
    EXPECT_EQ(blocked.Create(nullptr).GetCode(), DBCatalog::kErrLockBusy);
    Add(a, u"inside");
    ASSERT_FALSE(a.Commit(true, nullptr));
    const HBKey<16> key = Add(b, u"after");
    EXPECT_EQ(key, Serial(3));
    EXPECT_EQ(a.GetMemberCount(), 3u);
}

TEST_F(LocksCatalogTest, DirectWritesTakeTheExclusiveLock)
{
    TestCatalog direct(*fUserA);
    direct.SetAccessMode(DBCatalogCommon::kAccessDirect);
    TestMember member(direct, HBKey<3>(KUnknown));
    ASSERT_FALSE(member.Create(nullptr));
    ASSERT_NE(member.GetLock(), nullptr);
    ASSERT_NE(member.GetLock()->GetLock(), nullptr);
    EXPECT_EQ(member.GetLock()->GetLock()->GetType(), static_cast<uint32_t>(kDBLockX));
    member.SetName(u"direct");
    ASSERT_FALSE(member.Commit(true, nullptr));
    TestCatalog other(*fUserB);
    EXPECT_EQ(TestMember(other, member.GetKey()).GetName(), u"direct");
    // Cache-only edits take no lock at all.
    TestCatalog cached(*fUserB);
    cached.SetAccessMode(DBCatalogCommon::kAccessCacheOnly);
    TestMember local(cached, member.GetKey());
    ASSERT_FALSE(local.Open(false));
    ASSERT_NE(local.GetLock(), nullptr);
    EXPECT_EQ(local.GetLock()->GetLock(), nullptr);
    local.Abort();
}

} // namespace
} // namespace Vireo::CatalogTest

namespace Vireo::CatalogTest {
namespace {

TEST_F(LocksCatalogTest, TheCatalogListClearsTheCachesAChangeTouches)
{
    TestCatalog a(*fUserA), b(*fUserB);
    const HBKey<16> key = Add(a, u"m");
    DBLockableCatalogList list;
    list.Add(a);
    list.Add(b);
    HBKey<255> path(HBKey<3>(TestCatalog::kPathByte));
    EXPECT_EQ(list.Find(*fUserA, path), &a);
    EXPECT_EQ(list.Find(*fUserB, path), &b);
    EXPECT_EQ(list.Find(*fUserA, KValueLists), nullptr);

    TestMember reader(a, key);
    EXPECT_EQ(reader.GetMemberFlags(), 0u); // cached from here on
    {
        TestMember writer(a, key);
        ASSERT_FALSE(writer.Open(false));
        writer.SetMemberFlags(DBCatalog::kFolderHeader);
        ASSERT_FALSE(writer.Commit(true, nullptr));
    }
    EXPECT_EQ(reader.GetMemberFlags(), 0u) << "the cache still holds the old flags";
    HBKey<255> changed(path);
    changed.Append(KItems);
    changed.Append(key);
    HBKey<255> member;
    list.ClearCachedData(*fUserB, changed, member);
    EXPECT_EQ(member, key);
    EXPECT_EQ(reader.GetMemberFlags(), 0u) << "another file user's change leaves this cache";
    list.ClearCachedData(*fUserA, changed, member);
    EXPECT_EQ(reader.GetMemberFlags(), DBCatalog::kFolderHeader);
    list.ClearCachedData(*fUserA, path, member);
    EXPECT_TRUE(member.IsEmpty());
    EXPECT_TRUE(list.Remove(a));
    EXPECT_FALSE(list.Remove(a));
    list.Clear(false);
    EXPECT_EQ(list.Find(*fUserB, path), nullptr);
}

TEST_F(LocksCatalogTest, ModificationCountsAreGatheredFromTheCache)
{
    TestCatalog a(*fUserA);
    const HBKey<16> first = Add(a, u"one"), second = Add(a, u"two");
    {
        TestMember member(a, second);
        ASSERT_FALSE(member.Open(false));
        member.SetName(u"three");
        ASSERT_FALSE(member.Commit(true, nullptr));
    }
    HBTempPosition gathered(fUserA->GetTempFile());
    ASSERT_FALSE(a.GatherModCounts(gathered));
    HBKey<255> path(HBKey<3>(TestCatalog::kPathByte));
    HBKey<255> at(path);
    at.Append(KIndex);
    HBKey<255> count;
    EXPECT_EQ(gathered.Get(at, count, 0), HBPosition::kValue);
    EXPECT_EQ(count, a.GetModCount());
    EXPECT_GE(count.GetSerialKeyValue(), 3u);
    at = path;
    at.Append(KItems);
    at.Append(second);
    EXPECT_EQ(gathered.Get(at, count, 0), HBPosition::kValue);
    EXPECT_EQ(count, Serial(1));
    at = path;
    at.Append(KItems);
    at.Append(first);
    std::string empty;
    EXPECT_EQ(gathered.GetValue(at, empty), HBPosition::kValue);
    EXPECT_TRUE(empty.empty()) << "a member never changed has no count yet";
}

} // namespace
} // namespace Vireo::CatalogTest
