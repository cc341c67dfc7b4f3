// The table catalog: key generation and its wrap, first occurrences of new tables, names,
// identities, iterators, and the removal of tables with their locks and records.
#include "SchemaTestFixture.h"

#include "Vireo/DBEngine/Schema/RecoverInfo.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Task.h"

namespace Vireo::SchemaTest {
namespace {

class TableCatalogTest : public SchemaFixture
{
protected:
    void TearDown() override
    {
        DBTableCatalog::sLastTableKey = kLastTableKey;
        SchemaFixture::TearDown();
    }
};

TEST_F(TableCatalogTest, KeysStartAt129RiseByOneAndWrapTo129SkippingKeysInUse)
{
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    EXPECT_EQ(edit.AddTable(u"First"), Serial(129));
    EXPECT_EQ(edit.AddTable(u"Second"), Serial(130));
    SchemaEdit::SetCounter(edit.fTables, kLastTableKey - 1);
    EXPECT_EQ(edit.AddTable(u"Last"), Serial(kLastTableKey));
    // 129 and 130 are in use: the wrap goes on to 131; 128 is never issued.
    EXPECT_EQ(edit.AddTable(u"Wrapped"), Serial(131));
    ASSERT_FALSE(edit.Commit());
    DBTableCatalog committed(*fUser);
    for (uint64_t key : {129u, 130u, 131u, static_cast<unsigned>(kLastTableKey)})
        EXPECT_TRUE(committed.TableExists(Serial(key))) << key;
    EXPECT_FALSE(committed.TableExists(Serial(128)));
}

TEST_F(TableCatalogTest, ACounterThatIsNoTableKeyRestartsTheRange)
{
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    // The unknown key (serial 0) is a valid key elsewhere, but never a counter: 1 is no table key.
    SchemaEdit::SetCounter(edit.fTables, 0);
    EXPECT_EQ(edit.AddTable(u"A"), Serial(129));
    SchemaEdit::SetCounter(edit.fTables, kFirstTableAliasKey + 5);
    EXPECT_EQ(edit.AddTable(u"B"), Serial(130));
}

TEST_F(TableCatalogTest, EveryKeyInUseGives8204)
{
    DBTableCatalog::sLastTableKey = 131;
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    EXPECT_EQ(edit.AddTable(u"A"), Serial(129));
    EXPECT_EQ(edit.AddTable(u"B"), Serial(130));
    EXPECT_EQ(edit.AddTable(u"C"), Serial(131));
    Error error;
    edit.AddTable(u"D", &error);
    EXPECT_EQ(error, DBTableCatalog::kErrKeysExhausted);
}

TEST_F(TableCatalogTest, AGivenKeyIsUsedUnchangedAndCreationNeedsAnOpenCatalog)
{
    SchemaEdit edit(*fUser, fServices);
    DBTable closed(edit.fTables, HBKey<3>(KUnknown));
    EXPECT_EQ(closed.Create(nullptr), DBCatalog::kErrCatalogNotOpen);
    ASSERT_FALSE(edit.Open());
    DBTable table(edit.fTables, HBKey<3>(KUnknown));
    const HBKey<16> outside = Serial(5);
    ASSERT_FALSE(table.Create(&outside));
    EXPECT_EQ(table.GetKey(), outside);
    table.Abort();
}

TEST_F(TableCatalogTest, KeyValidationAndIterators)
{
    struct Case
    {
        HBKey<16> key;
        bool valid;
    };
    const Case cases[] = {
        {HBKey<16>(HBKey<3>(KUnknown)), true},      {Serial(128), true},  {Serial(129), true},
        {Serial(kLastTableKey), true},              {Serial(127), false}, {Serial(kFirstTableAliasKey), false},
        {Serial(kFirstTempTableKey), false},
    };
    for (const Case& c : cases) EXPECT_EQ(fUser->GetTableCatalog().ValidateMemberKey(c.key), c.valid);
    DBTableCatalog& catalog = fUser->GetTableCatalog();
    EXPECT_EQ(std::unique_ptr<DBCatalog::DBMemberIterator>(catalog.MakeIterator(DBCatalog::kOrderType)), nullptr);
    EXPECT_NE(std::unique_ptr<DBCatalog::DBMemberIterator>(catalog.MakeIterator(DBCatalog::kOrderName)), nullptr);
}

TEST_F(TableCatalogTest, ANewLocalTableGetsAFirstOccurrenceWithAUniqueName)
{
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    const HBKey<16> sales = edit.AddTable(u"Sales");
    // An occurrence already named like the next table: the table's occurrence gets a variant.
    edit.AddAlias(u"Items", sales);
    const HBKey<16> items = edit.AddTable(u"Items");
    const HBKey<16> remote(HBSerialKey<5>(3));
    const HBKey<16> shadow = edit.AddTable(u"Remote", nullptr, &remote);
    ASSERT_FALSE(edit.Commit());

    DBTableAliasCatalog& aliases = fUser->GetTableAliasCatalog();
    std::vector<HBSerialKey<5>> list;
    aliases.GetAllLocalTableAliases(sales, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(DBTableAlias(aliases, list[0]).GetName(), u"Sales");
    list.clear();
    aliases.GetAllLocalTableAliases(items, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(DBTableAlias(aliases, list[0]).GetName(), u"Items 2");
    HBKey<16> first;
    aliases.GetFirstTableAliasKey(*fUser, items, first);
    EXPECT_EQ(first, list[0]);
    // A shadow table gets no occurrence from its creation.
    aliases.GetFirstTableAliasKey(*fUser, shadow, first);
    EXPECT_EQ(first, HBKey<3>(KUnknown));
    DBTable table(*fUser, shadow);
    EXPECT_TRUE(table.IsShadowTable());
    EXPECT_FALSE(DBTable(*fUser, sales).IsShadowTable());
}

TEST_F(TableCatalogTest, NameRules)
{
    fServices.fUnusableNames.insert(u"Has+Plus");
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    edit.AddTable(u"Sales");
    DBTable table(edit.fTables, HBKey<3>(KUnknown));
    ASSERT_FALSE(table.Create(nullptr));
    struct Case
    {
        unistring name;
        int code;
    };
    const Case cases[] = {
        {u"Sales", DBCatalogMember::kErrNameTaken},    {u"sales", DBCatalogMember::kErrNameTaken},
        {u" Sales", DBCatalogMember::kErrNameSpaces},  {u"Has+Plus", DBCatalogMember::kErrNameSpaces},
        {u"", DBCatalogMember::kErrBadName},           {u"Fine", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(table.ValidateName(c.name).GetCode(), c.code) << &c - cases;
    table.Abort();
}

TEST_F(TableCatalogTest, LocalIdentitiesCompareByFileAndTableAndStreamTheirKey)
{
    DBTable::QuillbaseTableIdentity a(KLocalToFile, Serial(129)), b(KLocalToFile, Serial(129)),
        c(KLocalToFile, Serial(130)), d(Serial(2), Serial(129));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    StringSwapStream stream;
    ASSERT_TRUE(c.WriteToStream(stream));
    EXPECT_EQ(stream.str(), std::string("\x03\x02\x80\x02", 4));
    DBTable::QuillbaseTableIdentity read(KLocalToFile, HBKey<3>(KUnknown));
    ASSERT_TRUE(read.ReadFromStream(stream));
    EXPECT_TRUE(read == c);
    // A stored key of more than 6 bytes is refused.
    StringSwapStream tooLong(std::string("\x06\x05\xE0\x01\x02\x03\x04", 7));
    EXPECT_FALSE(read.ReadFromStream(tooLong));
    StringSwapStream shortRead(std::string("\x03\x02", 2));
    EXPECT_FALSE(read.ReadFromStream(shortRead));
}

TEST_F(TableCatalogTest, RemovedTablesLoseTheirRecordsOnlyAfterTheCommit)
{
    HBKey<16> keep, drop;
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        keep = edit.AddTable(u"Keep");
        drop = edit.AddTable(u"Drop");
        ASSERT_FALSE(edit.Commit());
    }
    // A record of the dropped table under its node.
    HBKey<32> record;
    record.Concat(drop, KItems, Serial(1));
    {
        HBPosition root(fUser->GetFile());
        root.Put(record, "row", 3);
    }
    SchemaEdit edit(*fUser, fServices);
    ASSERT_FALSE(edit.Open());
    ASSERT_FALSE(edit.RemoveTable(drop));
    EXPECT_EQ(fServices.Count("delete"), 0u);
    ASSERT_FALSE(edit.Commit());
    EXPECT_EQ(fServices.Count("delete " + std::to_string(drop.GetSerialKeyValue()) + " id 77"), 1u);
    EXPECT_FALSE(fServices.fDeletedWhileListed);
    EXPECT_EQ(fServices.Count("unlock"), 1u);
    EXPECT_EQ(fServices.Count("release"), fServices.Count("grab"));
    HBPosition root(fUser->GetFile());
    EXPECT_EQ(root.Get(record), HBPosition::kAbsent);
    DBTableCatalog committed(*fUser);
    EXPECT_FALSE(committed.TableExists(drop));
    EXPECT_TRUE(committed.TableExists(keep));
}

TEST_F(TableCatalogTest, ARefusedLockFailsTheCommitWithTheFirstErrorAndKeepsEveryTable)
{
    std::vector<HBKey<16>> tables;
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        for (const char16_t* name : {u"A", u"B", u"C"}) tables.push_back(edit.AddTable(name));
        ASSERT_FALSE(edit.Commit());
    }
    struct Case
    {
        bool tableLock;
        int firstCode;
    };
    for (const Case c : {Case{false, 8003}, Case{true, 301}}) {
        fServices.fEvents.clear();
        fServices.fRefuseDeletionLock.clear();
        fServices.fRefuseTableLock.clear();
        auto& refuse = c.tableLock ? fServices.fRefuseTableLock : fServices.fRefuseDeletionLock;
        refuse[Bytes(tables[1])] = c.firstCode;
        refuse[Bytes(tables[2])] = 9999;
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        for (const HBKey<16>& table : tables) ASSERT_FALSE(edit.RemoveTable(table));
        EXPECT_EQ(edit.fTables.Commit(false, nullptr).GetCode(), c.firstCode);
        EXPECT_EQ(fServices.Count("delete"), 0u);
        EXPECT_EQ(fServices.Count("lock"), fServices.Count("unlock"));
        EXPECT_EQ(fServices.Count("grab"), fServices.Count("release"));
        edit.fTables.Abort();
        DBTableCatalog committed(*fUser);
        for (const HBKey<16>& table : tables) EXPECT_TRUE(committed.TableExists(table));
    }
}

TEST_F(TableCatalogTest, TheSourceFilterRestrictsTheIterator)
{
    const HBKey<16> remote(HBSerialKey<5>(3));
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        edit.AddTable(u"Local");
        edit.AddTable(u"Shadow", nullptr, &remote);
        ASSERT_FALSE(edit.Commit());
    }
    auto names = [&](const HBAbstractKey& source) {
        std::vector<unistring> out;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(
            fUser->GetTableCatalog().MakeTableIterator(DBCatalog::kOrderName, source));
        while (it && it->Next(1)) out.push_back(it->GetCurrentMember()->GetName());
        return out;
    };
    EXPECT_EQ(names(HBKey<2>()), (std::vector<unistring>{u"Local", u"Shadow"}));
    EXPECT_EQ(names(remote), (std::vector<unistring>{u"Shadow"}));
    EXPECT_EQ(names(KLocalToFile), (std::vector<unistring>{u"Local"}));
}

} // namespace
} // namespace Vireo::SchemaTest

namespace Vireo::SchemaTest {
namespace {

TEST_F(TableCatalogTest, RecoveryDropsTablesWithoutANodeAndAdoptsLostNodes)
{
    HBKey<16> kept, lost;
    {
        SchemaEdit edit(*fUser, fServices);
        ASSERT_FALSE(edit.Open());
        kept = edit.AddTable(u"Kept");
        lost = edit.AddTable(u"Lost");
        ASSERT_FALSE(edit.Commit());
    }
    const HBKey<16> orphan = Serial(140);
    {
        HBPosition root(fUser->GetFile());
        root.PutNode(kept);
        root.PutNode(orphan);
    }
    SchemaEdit edit(*fUser, fServices);
    RecoverInfo info;
    Task task(7, Task::kMode_NotCancellable, 0, 100);
    task.Begin();
    EXPECT_TRUE(edit.fTables.Recover(task, 0, info));
    task.End();
    EXPECT_EQ(info.Count(DBTableCatalog::kMsgTableNodeMissing), 1u);
    EXPECT_EQ(info.Count(DBTableCatalog::kMsgTableAdded), 1u);
    EXPECT_TRUE(edit.fTables.MemberExists(kept));
    EXPECT_FALSE(edit.fTables.MemberExists(lost));
    EXPECT_TRUE(edit.fTables.MemberExists(orphan));
}

} // namespace
} // namespace Vireo::SchemaTest
