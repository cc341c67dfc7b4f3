// The session's table manager, table proxies and their row sets, record notifications and
// temporary tables, on real sessions and file users. The schema's catalogs come through the
// manager's Catalog object, faked here.
#include "Vireo/DBEngine/Controller/tests/EngineTestFixture.h"
#include "Vireo/DBEngine/Query/DBRecordNotifications.h"
#include "Vireo/DBEngine/Query/DBRowSet.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Query/DBTableProxyMesgHooks.h"
#include "Vireo/DBEngine/Query/DBTempTableMgr.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace Vireo {
namespace {

using CoreTest::CoreFixtureTest;

HBSerialKey<5> Table(uint64_t n) { return HBSerialKey<5>(130 + n); }
// Table-occurrence keys: serial codes starting with D0-DF.
HBSerialKey<5> Occurrence(uint64_t n) { return HBSerialKey<5>(kFirstTableAliasKey + n); }

// Occurrences 1-3 name table 1 of their own file user; table 9 does not exist.
class FakeCatalog : public DBTableMgr::Catalog
{
public:
    bool TableExists(DBFileUser&, const HBAbstractKey& key) override { return key != Table(9); }
    bool ResolveOccurrence(DBFileUser& user, const HBAbstractKey& key, DBFileUser*& baseUser,
                           HBKey<9>& baseKey) override
    {
        const uint64_t n = key.GetSerialKeyValue() - kFirstTableAliasKey;
        if (n < 1 || n > 3) return false;
        baseUser = other != nullptr && n == 3 ? other : &user;
        baseKey = Table(1);
        return true;
    }
    DBFileUser* other = nullptr;
};

// A row set with its own list that follows the table's changes.
class TestSet : public DBRowSet
{
public:
    TestSet(DBFileUser& user, DBTableProxy& proxy, const HBAbstractKey& key, RowSetKeyType type)
        : DBRowSet(user, proxy.GetTableKey(), proxy, key, type, false), fList(true)
    {
        BindOwnList(fList);
    }
    const DBAbstractRidList& GetRowIdList() const override { return fList; }
    DBAbstractRidList& GetRowIdList() override { return fList; }
    void IncludeRow(const DBRow& row) override { fList.Add(row.GetId()); }
    void IncludeRows(const DBAbstractRidList& ids, DBRidListIter&) override { fList.OrRids(ids); }
    void PruneRow(const DBRow& row) override
    {
        if (row.GetId() == kRidEnd)
            fList.Clear();
        else
            fList.Remove(row.GetId());
    }
    void PruneRows(const DBAbstractRidList& ids) override { fList.PruneRids(ids); }

private:
    DBRidList fList;
};

class TableMgrTest : public CoreFixtureTest
{
protected:
    void SetUp() override
    {
        fSession = &fCore.NewSession();
        fUser = fCore.CreateAndOpen(*fSession, "Tables");
        ASSERT_NE(fUser, nullptr);
        fManager = fSession->GetTableMgr();
        ASSERT_NE(fManager, nullptr);
        fManager->SetCatalog(&fCatalog);
    }
    void TearDown() override
    {
        fUser.reset();
        CoreFixtureTest::TearDown();
    }

    DBSession* fSession = nullptr;
    std::shared_ptr<DBFileUser> fUser;
    DBTableMgr* fManager = nullptr;
    FakeCatalog fCatalog;
};

TEST(DirectedGraphTest, Cycles)
{
    const HBKey<2> a(1), b(2), c(3);
    struct Case {
        std::vector<std::pair<const HBKey<2>*, const HBKey<2>*>> edges;
        bool cyclic;
    } cases[] = {
        {{{&a, &b}, {&b, &c}, {&c, &a}}, true},
        {{{&a, &b}, {&a, &c}, {&b, &c}}, false},
        {{{&a, &a}}, true},
        {{}, false},
    };
    for (const Case& k : cases) {
        DirectedGraph graph;
        for (const auto& [from, to] : k.edges) graph.AddEdge(*from, *to);
        EXPECT_EQ(graph.IsCyclic(), k.cyclic);
    }
}

TEST_F(TableMgrTest, ProxiesAreSharedByTheOccurrencesOfATable)
{
    DBTableProxy* base = fUser->GetTableProxy(Table(1));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(fUser->GetTableProxy(Table(1)), base);
    EXPECT_EQ(fUser->GetTableProxy(Occurrence(1)), base);
    EXPECT_EQ(fUser->GetTableProxy(Occurrence(2)), base);
    EXPECT_EQ(fUser->FindTableProxy(Occurrence(1)), base);
    EXPECT_EQ(fUser->FindTableProxy(Table(2)), nullptr);
    // An unknown table answers the file user's KUnknown proxy, the same every time.
    DBTableProxy* unknown = fUser->GetTableProxy(Table(9));
    EXPECT_EQ(unknown->GetTableKey(), HBKey<2>(KUnknown));
    EXPECT_EQ(fUser->GetTableProxy(Table(9)), unknown);
    EXPECT_EQ(fUser->GetTableProxy(Occurrence(7)), unknown);
    EXPECT_EQ(unknown->GetStatus().GetCode(), DBTableProxy::kErrTableMissing);
    EXPECT_FALSE(base->GetStatus());
    EXPECT_FALSE(unknown->GetMasterRecList().IsValid());
    // A schema change drops the occurrences and the unknown table; base tables stay.
    fManager->ClearProxies(*fUser, false);
    EXPECT_EQ(fUser->FindTableProxy(Occurrence(1)), nullptr);
    EXPECT_EQ(fUser->FindTableProxy(Table(1)), base);
    EXPECT_EQ(fUser->GetTableProxy(Occurrence(1)), base);
    // An occurrence of a table in another file leads to that file's proxy.
    auto other = fCore.CreateAndOpen(*fSession, "Other");
    ASSERT_NE(other, nullptr);
    fCatalog.other = other.get();
    DBTableProxy* foreign = fUser->GetTableProxy(Occurrence(3));
    EXPECT_EQ(&foreign->GetFileUser(), other.get());
    EXPECT_NE(foreign, base);
    other.reset();
}

TEST_F(TableMgrTest, NotificationsReachTheMasterListAndRowSets)
{
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    ASSERT_NE(proxy->GetNotifications(), nullptr);
    DBRidList& master = proxy->GetMasterRecList();
    master.AddRange(1, 10);
    auto set = std::make_shared<TestSet>(*fUser, *proxy, HBKey<2>(0x30), DBRowSet::kKeyAsGiven);
    proxy->AddRowSet(set, true);
    set->GetRowIdList().AddRange(1, 10);

    EXPECT_TRUE(fManager->ProcessNotifications()); // nothing pending
    const uint32_t before = proxy->GetDataModCount();
    proxy->GetNotifications()->AddNotification(20, DBRecordNotifications::kAttnAdd);
    EXPECT_FALSE(fManager->IsNonePending());
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_TRUE(master.IsSet(20));
    EXPECT_TRUE(set->HasRow(20));
    EXPECT_EQ(proxy->GetDataModCount(), before + 1);
    // Changed and deleted records in one batch raise the count once.
    proxy->GetNotifications()->AddNotification(3, DBRecordNotifications::kAttnModify);
    proxy->GetNotifications()->AddNotification(4, DBRecordNotifications::kAttnDelete);
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_EQ(proxy->GetDataModCount(), before + 2);
    EXPECT_FALSE(master.IsSet(4));
    EXPECT_FALSE(set->HasRow(4));
    EXPECT_TRUE(master.IsSet(3));
    // Everything deleted: every row set is left empty, the master list's node stays.
    proxy->GetNotifications()->AddNotification(DBRecordNotifications::kAttnDelete);
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_EQ(master.GetCount(), 0);
    EXPECT_TRUE(master.IsValid());
    EXPECT_EQ(set->GetRowCount(), 0);
}

TEST_F(TableMgrTest, BusyNotificationLockLeavesTheWorkPending)
{
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    DBRidList& master = proxy->GetMasterRecList();
    proxy->GetNotifications()->AddNotification(42, DBRecordNotifications::kAttnAdd);
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> hold(fManager->GetNotificationLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(fManager->ProcessNotifications());
    // Not taken by anyone: still pending, so the next call does it.
    EXPECT_FALSE(fManager->IsNonePending());
    release.set_value();
    holder.join();
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_TRUE(master.IsSet(42));
    EXPECT_TRUE(fManager->IsNonePending());
}

TEST_F(TableMgrTest, SlicedProcessingContinuesLater)
{
    DBTableProxy* first = fUser->GetTableProxy(Table(1));
    DBTableProxy* second = fUser->GetTableProxy(Table(2));
    first->GetMasterRecList();
    second->GetMasterRecList();
    first->GetNotifications()->AddNotification(5, DBRecordNotifications::kAttnAdd);
    second->GetNotifications()->AddNotification(6, DBRecordNotifications::kAttnAdd);
    EXPECT_NE(fManager->FindNextWithNotifictions(nullptr, HBKey<2>(KBegin)), nullptr);
    // Each occurrence entry leads to its table's proxy once.
    fUser->GetTableProxy(Occurrence(1));
    fManager->SetSliceForTesting(0);
    int calls = 0;
    while (!fManager->ProcessNotifications() && ++calls < 10) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(first->GetMasterRecList().IsSet(5));
    EXPECT_TRUE(second->GetMasterRecList().IsSet(6));
    EXPECT_EQ(fManager->FindNextWithNotifictions(nullptr, HBKey<2>(KBegin)), nullptr);
}

TEST_F(TableMgrTest, RowSetKeysAndClaims)
{
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    DBRowSet::SetPrivateCounterForTesting(0);
    TestSet p1(*fUser, *proxy, HBKey<2>(0x31), DBRowSet::kKeyPrivate);
    TestSet p2(*fUser, *proxy, HBKey<2>(0x31), DBRowSet::kKeyPrivate);
    const unsigned char k1[] = {7, 1, 0x31, 4, 0xFF, 0, 0, 1};
    const unsigned char k2[] = {7, 1, 0x31, 4, 0xFF, 0, 0, 2};
    EXPECT_EQ(p1.GetNodeKey(), HBKey<255>(k1));
    EXPECT_EQ(p2.GetNodeKey(), HBKey<255>(k2));
    // Serial keys skip numbers whose node exists.
    HBPosition root(fUser->GetTempFile());
    HBPosition parent;
    parent.SetAnchor(root, HBKey<2>(0x32));
    parent.Put(HBKey<2>(KSerNum), HBSerialKey<6>(7));
    parent.PutNode(HBSerialKey<6>(8));
    TestSet serial(*fUser, *proxy, HBKey<2>(0x32), DBRowSet::kKeySerial);
    HBKey<255> expected(HBKey<2>(0x32));
    expected.Append(HBSerialKey<6>(9));
    EXPECT_EQ(serial.GetNodeKey(), expected);
    HBKey<255> stored;
    parent.Get(HBKey<2>(KSerNum), stored, 7);
    EXPECT_EQ(stored, HBSerialKey<6>(9));
    // Row order is written as it changes; positions answer from the list.
    serial.SetRowOrder(DBRowSet::kSorted);
    serial.GetRowIdList().AddRange(100, 5);
    DBRow row;
    EXPECT_TRUE(serial.CalcRowKey(2, row, false));
    EXPECT_EQ(row.GetId(), 101u);
    DBRow begin(kRidBegin, 3);
    EXPECT_FALSE(serial.CalcRowOffset(begin, false));
    EXPECT_EQ(begin.GetOffset(), 0);

    // Claims: the first asker makes the set; a second thread waits for it; the maker asking
    // again is told it is recursive.
    const HBKey<2> key(0x33);
    bool recursive = true;
    EXPECT_EQ(proxy->FindRowSet(*fUser, key, &recursive), nullptr);
    EXPECT_FALSE(recursive);
    EXPECT_TRUE(proxy->IsClaimed(key));
    EXPECT_EQ(proxy->FindRowSet(*fUser, key, &recursive), nullptr);
    EXPECT_TRUE(recursive);
    auto waiter = std::async(std::launch::async, [&] { return proxy->FindRowSet(*fUser, key, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    auto made = std::make_shared<TestSet>(*fUser, *proxy, key, DBRowSet::kKeyAsGiven);
    proxy->AddRowSet(made, true);
    EXPECT_EQ(waiter.get(), made);
    EXPECT_FALSE(proxy->IsClaimed(key));
    std::vector<std::shared_ptr<DBRowSet>> sets;
    proxy->GetRowSetPtrList(sets);
    EXPECT_EQ(sets.size(), 1u);
}

TEST_F(TableMgrTest, CrossedWaitsAreRefused)
{
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    const HBKey<2> a(0x34), b(0x35);
    // This thread makes A; another thread makes B and waits for A; this thread then asking for
    // B would close the cycle and is refused at once.
    EXPECT_EQ(proxy->FindRowSet(*fUser, a, nullptr), nullptr);
    std::promise<void> claimed;
    auto other = std::async(std::launch::async, [&] {
        EXPECT_EQ(proxy->FindRowSet(*fUser, b, nullptr), nullptr);
        claimed.set_value();
        return proxy->FindRowSet(*fUser, a, nullptr);
    });
    claimed.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    bool recursive = false;
    EXPECT_EQ(proxy->FindRowSet(*fUser, b, &recursive), nullptr);
    EXPECT_TRUE(recursive);
    auto setA = std::make_shared<TestSet>(*fUser, *proxy, a, DBRowSet::kKeyAsGiven);
    proxy->AddRowSet(setA, true);
    EXPECT_EQ(other.get(), setA);
}

TEST_F(TableMgrTest, TemporaryTables)
{
    fUser->SetNextTempTableID(DBTempTableMgr::kLastId);
    HBKey<9> first, second;
    ASSERT_FALSE(DBTempTableMgr::CreateTempTable(*fUser, first));
    EXPECT_EQ(first.GetSerialKeyValue(), DBTempTableMgr::kLastId);
    EXPECT_EQ(fUser->GetNextTempTableID(), DBTempTableMgr::kFirstId);
    EXPECT_TRUE(IsTempTableKey(first));
    // A node left in the storage file is skipped.
    HBPosition root(fUser->GetTempFile());
    root.PutNode(HBSerialKey<9>(DBTempTableMgr::kFirstId));
    ASSERT_FALSE(DBTempTableMgr::CreateTempTable(*fUser, second));
    EXPECT_EQ(second.GetSerialKeyValue(), DBTempTableMgr::kFirstId + 1);
    EXPECT_TRUE(DBTempTableMgr::TableExists(*fUser, second));

    DBTableProxy* proxy = fUser->GetTableProxy(second);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->IsTemporary());
    EXPECT_EQ(proxy->GetNotifications(), nullptr);
    proxy->GetMasterRecList().AddRange(1, 50);
    DBTempTableMgr::ClearTempTable(*fUser, second);
    EXPECT_EQ(proxy->GetRowCount(), 0);
    DBTempTableMgr::DestroyTempTable(*fUser, second);
    EXPECT_FALSE(DBTempTableMgr::TableExists(*fUser, second));
    EXPECT_EQ(fUser->FindTableProxy(second), nullptr);
    DBTempTableMgr::DestroyTempTable(*fUser, HBKey<2>(KUnknown));
    EXPECT_FALSE(DBTempTableMgr::TableExists(*fUser, HBKey<2>(KUnknown)));
}

TEST_F(TableMgrTest, VisitedRowsAndReferences)
{
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    proxy->SetNextVisitedRow(5);
    proxy->SetNextVisitedRow(kRidEnd);
    EXPECT_EQ(proxy->GetPrevVisitedRow(), 5u);
    EXPECT_EQ(proxy->GetNextVisitedRow(), 5u);
    int owner = 0, owner2 = 0;
    auto& references = proxy->GetTableReferences();
    references.Add(Occurrence(1), &owner, 1);
    references.Add(Occurrence(1), &owner, 1);
    references.Add(Occurrence(2), &owner2, 0);
    EXPECT_EQ(references.Snapshot().size(), 2u);
    references.RemoveAll(&owner);
    ASSERT_EQ(references.Snapshot().size(), 1u);
    EXPECT_EQ(references.Snapshot()[0].owner, &owner2);
}

TEST_F(TableMgrTest, DataModCountIsWrittenBelowTheTablesCatalogEntry)
{
    HBPosition root(fUser->GetFile());
    HBKey<32> entry;
    entry.Concat(KCatalog, KTables, KItems, Table(1));
    root.PutNode(entry);
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    proxy->GetMasterRecList();
    const uint32_t before = proxy->GetDataModCount();
    proxy->GetNotifications()->AddNotification(8, DBRecordNotifications::kAttnAdd);
    EXPECT_TRUE(fManager->ProcessNotifications());
    HBKey<40> countKey;
    countKey.Concat(KCatalog, KTables, KItems, Table(1), KDataModCount);
    auto other = fCore.CreateAndOpen(*fSession, "Keep"); // keeps the engine's files busy meanwhile
    fUser.reset();
    fUser = fCore.OpenFile(*fSession, "Tables");
    ASSERT_NE(fUser, nullptr);
    HBPosition reopened(fUser->GetFile());
    uint32_t stored = 0;
    ASSERT_TRUE(reopened.GetSwapped(countKey, stored));
    EXPECT_EQ(stored, before + 1);
    other.reset();
}

TEST_F(TableMgrTest, RecordMessagesAreFiledWithTheProxy)
{
    DBTableProxyMesgHooks hooks;
    DBTableProxy* proxy = fUser->GetTableProxy(Table(1));
    proxy->GetMasterRecList();
    HBKey<32> recordKey;
    recordKey.Concat(Table(1), KItems, HBSerialKey<9>(77));
    EXPECT_TRUE(hooks.AddRecordNotification(*fSession, *fUser, recordKey, 0x101));
    // The table lock was handed back: the manager answers again.
    EXPECT_EQ(fUser->FindTableProxy(Table(1)), proxy);
    EXPECT_FALSE(hooks.AddRecordNotification(*fSession, *fUser, Table(2), 0x401));
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_TRUE(proxy->GetMasterRecList().IsSet(77));
    // A whole-table deletion empties the table.
    EXPECT_TRUE(hooks.AddRecordNotification(*fSession, *fUser, Table(1), 0x400));
    EXPECT_TRUE(fManager->ProcessNotifications());
    EXPECT_EQ(proxy->GetRowCount(), 0);
}

} // namespace
} // namespace Vireo
