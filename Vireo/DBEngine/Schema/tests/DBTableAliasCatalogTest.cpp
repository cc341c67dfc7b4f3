// The table occurrence catalog: keys, definitions and their stored record, links, and the
// relationships graph's path table against a breadth-first-search oracle.
#include "SchemaTestFixture.h"

#include <deque>
#include <random>

namespace Vireo::SchemaTest {
namespace {

class TableAliasCatalogTest : public SchemaFixture
{
protected:
    void SetUp() override
    {
        SchemaFixture::SetUp();
        fEdit = std::make_unique<SchemaEdit>(*fUser, fServices);
        ASSERT_FALSE(fEdit->Open());
        fTable = fEdit->AddTable(u"Base");
    }
    void TearDown() override
    {
        fEdit.reset();
        SchemaFixture::TearDown();
    }
    DBTableAliasCatalog& Aliases() { return fEdit->fAliases; }
    // A relationship between two occurrences, known to the fake services.
    HBKey<16> Relation(uint64_t number, const HBAbstractKey& left, const HBAbstractKey& right)
    {
        const HBKey<16> key = Serial(number);
        fServices.fRelations[Bytes(key)] = {HBKey<16>(left), HBKey<16>(right)};
        return key;
    }

    std::unique_ptr<SchemaEdit> fEdit;
    HBKey<16> fTable;
};

TEST_F(TableAliasCatalogTest, KeysStartAt1065089AndTheCounterNeverMovesBack)
{
    // The table's first occurrence took the first key.
    std::vector<HBSerialKey<5>> list;
    Aliases().GetAllLocalTableAliases(fTable, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], Serial(DBTableAliasCatalog::kFirstIssuedTableAliasKey));
    EXPECT_EQ(fEdit->AddAlias(u"Two", fTable), Serial(1065090));
    // A caller's free key is issued as asked; one below the counter leaves the counter alone.
    DBTableAlias claimed(Aliases(), HBKey<3>(KUnknown));
    ASSERT_FALSE(claimed.Create(KLocalToFile, fTable, Serial(1065200)));
    EXPECT_EQ(claimed.GetKey(), Serial(1065200));
    claimed.SetName(u"Claimed");
    ASSERT_FALSE(claimed.Commit(true, nullptr));
    DBTableAlias low(Aliases(), HBKey<3>(KUnknown));
    ASSERT_FALSE(low.Create(KLocalToFile, fTable, Serial(1065100)));
    EXPECT_EQ(low.GetKey(), Serial(1065100));
    low.Abort();
    EXPECT_EQ(fEdit->AddAlias(u"Next", fTable), Serial(1065201));
    // The wrap: after the last key the range starts again, skipping keys in use.
    SchemaEdit::SetCounter(Aliases(), kLastTableAliasKey);
    EXPECT_EQ(fEdit->AddAlias(u"Wrapped", fTable), Serial(1065091));
}

TEST_F(TableAliasCatalogTest, DefinitionsRoundTripThroughTheStoredRecord)
{
    DBTableAlias::Definition defaults;
    EXPECT_EQ(defaults.fColor, 0x777777FFu);
    EXPECT_EQ(defaults.fBaseFile, KLocalToFile);
    EXPECT_EQ(defaults.fBaseTable, HBKey<3>(KUnknown));

    DBTableAlias::Definition definition;
    definition.fBaseFile = Serial(2);
    definition.fBaseTable = Serial(129);
    definition.fLeft = 10.5;
    definition.fTop = -3;
    definition.fWidth = 200;
    definition.fHeight = 150.25;
    definition.fFieldListHeight = 88;
    definition.fViewState = 0x01020304;
    definition.fColor = 0x11223344;
    const std::string bytes = definition.Write();
    const std::string golden("\x02\x01\x02"
                             "\x03\x02\x80\x01"
                             "\x41\x28\x00\x00"
                             "\xC0\x40\x00\x00"
                             "\x43\x48\x00\x00"
                             "\x43\x16\x40\x00"
                             "\x00\x00\x00\x58"
                             "\x01\x02\x03\x04"
                             "\x11\x22\x33\x44",
                             35);
    EXPECT_EQ(bytes, golden);
    DBTableAlias::Definition read;
    ASSERT_TRUE(read.Read(bytes.data(), bytes.size()));
    EXPECT_TRUE(read == definition);
    // Short records, and keys whose count byte is 6 or more, read as the defaults.
    for (size_t cut : {size_t(0), size_t(3), bytes.size() - 1}) {
        EXPECT_FALSE(read.Read(bytes.data(), cut));
        EXPECT_TRUE(read == DBTableAlias::Definition());
    }
    std::string longKey = "\x06\x05\xE0\x01\x02\x03\x04" + bytes.substr(3);
    EXPECT_FALSE(read.Read(longKey.data(), longKey.size()));
    EXPECT_TRUE(read == DBTableAlias::Definition());

    // Stored by an occurrence and read back through a fresh object and the catalog's cache.
    DBTableAlias alias(Aliases(), HBKey<3>(KUnknown));
    ASSERT_FALSE(alias.Create(KLocalToFile, fTable, HBKey<2>()));
    alias.SetName(u"Boxed");
    alias.SetViewAttributes(1, 2, 3, 4, 5, 6, 0xAABBCCDD);
    ASSERT_FALSE(alias.Commit(true, nullptr));
    ASSERT_FALSE(fEdit->Commit());
    DBTableAlias again(*fUser, alias.GetKey());
    EXPECT_EQ(again.GetDefinition().fColor, 0xAABBCCDDu);
    EXPECT_EQ(again.GetDefinition().fBaseTable, fTable);
    EXPECT_EQ(again.GetDefinition().fWidth, 3);
    HBKey<16> base;
    fUser->GetTableAliasCatalog().GetBaseTableKey(alias.GetKey(), base);
    EXPECT_EQ(base, fTable);
    fUser->GetTableAliasCatalog().GetBaseTableKey(fTable, base);
    EXPECT_EQ(base, fTable);
}

TEST_F(TableAliasCatalogTest, AnOccurrenceOnAnOversizedRecordReadsTheDefaults)
{
    DBTableAlias alias(Aliases(), HBKey<3>(KUnknown));
    ASSERT_FALSE(alias.Create(KLocalToFile, fTable, HBKey<2>()));
    const std::string bad = std::string("\x07\x06\x01\x02\x03\x04\x05\x06", 8) + std::string(32, '\0');
    alias.SetMemberData(KType, bad.data(), static_cast<uint32_t>(bad.size()));
    alias.ClearCachedData();
    EXPECT_TRUE(alias.GetDefinition() == DBTableAlias::Definition());
    alias.Abort();
}

TEST_F(TableAliasCatalogTest, TemporaryKeysAndBaseTableKeys)
{
    DBTableAlias temp(Aliases(), Serial(kFirstTempTableKey + 3));
    EXPECT_EQ(temp.GetName(), unistring());
    EXPECT_EQ(temp.SetName(u"X"), DBTableAlias::kErrTempTableKey);
    EXPECT_EQ(temp.Validate(nullptr), DBTableAlias::kErrTempTableKey);
    DBTableAlias onTable(Aliases(), fTable);
    EXPECT_EQ(onTable.GetDefinition().fBaseTable, fTable);
    EXPECT_EQ(onTable.GetDefinition().fBaseFile, KLocalToFile);
    EXPECT_TRUE(DBTableAlias::IsBaseTable(HBKey<3>(KUnknown)));
    EXPECT_FALSE(DBTableAlias::IsBaseTable(Serial(kFirstTableAliasKey)));
}

TEST_F(TableAliasCatalogTest, ConnectingAndDisconnectingAChain)
{
    const HBKey<16> a = fEdit->AddAlias(u"A", fTable), b = fEdit->AddAlias(u"B", fTable),
                    c = fEdit->AddAlias(u"C", fTable);
    const HBKey<16> ab = Relation(1, a, b), bc = Relation(2, b, c);
    ASSERT_FALSE(Aliases().ConnectAliases(a, b, ab));
    ASSERT_FALSE(Aliases().ConnectAliases(b, c, bc));
    HBKey<16> r;
    ASSERT_TRUE(Aliases().GetNextRelation(a, c, r));
    EXPECT_EQ(r, ab);
    ASSERT_TRUE(Aliases().GetNextRelation(c, a, r));
    EXPECT_EQ(r, bc);
    std::vector<HBSerialKey<5>> path;
    ASSERT_TRUE(Aliases().GetRelatedTableList(a, c, path));
    EXPECT_EQ(path, (std::vector<HBSerialKey<5>>{HBSerialKey<5>(a), HBSerialKey<5>(b), HBSerialKey<5>(c)}));
    // An occurrence with links cannot be deleted.
    EXPECT_EQ(DBTableAlias(Aliases(), b).Delete(nullptr), DBTableAlias::kErrHasLinks);
    EXPECT_TRUE(DBTableAlias(Aliases(), b).IsRelated(c));

    Aliases().DisconnectAliases(b, c);
    for (auto [from, to] : {std::pair{a, c}, std::pair{c, a}, std::pair{b, c}, std::pair{c, b}})
        EXPECT_FALSE(Aliases().GetNextRelation(from, to, r));
    EXPECT_TRUE(Aliases().GetNextRelation(a, b, r));
    EXPECT_FALSE(DBTableAlias(Aliases(), c).HasRelated());
    EXPECT_FALSE(DBTableAlias(Aliases(), c).Delete(nullptr));
    path.clear();
    EXPECT_FALSE(Aliases().GetRelatedTableList(a, c, path));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(Aliases().GetRelatedTableList(a, a, path));
    EXPECT_EQ(path.size(), 1u);
    path.clear();
    EXPECT_FALSE(Aliases().GetRelatedTableList(c, c, path));
}

TEST_F(TableAliasCatalogTest, ACycleInStoredPathDataEndsTheWalk)
{
    const HBKey<16> a = fEdit->AddAlias(u"A", fTable), b = fEdit->AddAlias(u"B", fTable),
                    c = fEdit->AddAlias(u"C", fTable);
    const HBKey<16> ab = Relation(1, a, b);
    // Damaged path table: from A toward C go to B, from B toward C go back to A.
    {
        DBHeldPosition table(Aliases());
        ASSERT_TRUE(table.SetupData(KGlobal, true));
        HBKey<40> key;
        key.Concat(a, c);
        table->Put(key, ab);
        key.Concat(b, c);
        table->Put(key, ab);
    }
    std::vector<HBSerialKey<5>> path{HBSerialKey<5>(fTable)};
    EXPECT_FALSE(Aliases().GetRelatedTableList(a, c, path));
    EXPECT_EQ(path.size(), 1u);
    // A relationship that does not touch the occurrence it is read from ends the walk too.
    Relation(1, b, c);
    EXPECT_FALSE(Aliases().GetRelatedTableList(a, c, path));
}

// The path table against breadth-first search over the links, through random connections and
// disconnections that keep the graph a forest.
TEST_F(TableAliasCatalogTest, RandomGraphsMatchABreadthFirstOracle)
{
    constexpr int kNodes = 9;
    std::vector<HBKey<16>> nodes;
    for (int i = 0; i < kNodes; ++i) nodes.push_back(fEdit->AddAlias(u"N" + unistring(std::u16string(1, u'a' + i)), fTable));
    std::map<std::pair<int, int>, uint64_t> edges; // i < j
    std::mt19937 random(20261218);
    uint64_t nextRelation = 1;

    auto neighbours = [&](int n) {
        std::vector<std::pair<int, uint64_t>> out;
        for (const auto& [pair, relation] : edges) {
            if (pair.first == n) out.push_back({pair.second, relation});
            if (pair.second == n) out.push_back({pair.first, relation});
        }
        return out;
    };
    // For every reachable target: the relationship of the first step from the source.
    auto oracle = [&](int from) {
        std::map<int, uint64_t> first;
        std::deque<int> queue{from};
        std::set<int> seen{from};
        while (!queue.empty()) {
            const int at = queue.front();
            queue.pop_front();
            for (auto [next, relation] : neighbours(at)) {
                if (!seen.insert(next).second) continue;
                first[next] = at == from ? relation : first[at];
                queue.push_back(next);
            }
        }
        return first;
    };
    auto check = [&](int round) {
        for (int from = 0; from < kNodes; ++from) {
            const std::map<int, uint64_t> expected = oracle(from);
            for (int to = 0; to < kNodes; ++to) {
                if (to == from) continue;
                HBKey<16> relation;
                const bool found = Aliases().GetNextRelation(nodes[from], nodes[to], relation);
                auto it = expected.find(to);
                ASSERT_EQ(found, it != expected.end()) << "round " << round << " " << from << "->" << to;
                if (found) {
                    ASSERT_EQ(relation.GetSerialKeyValue(), it->second) << "round " << round;
                }
                std::vector<HBSerialKey<5>> path;
                ASSERT_EQ(Aliases().GetRelatedTableList(nodes[from], nodes[to], path), found) << "round " << round;
            }
        }
    };
    for (int round = 0; round < 60; ++round) {
        const int i = static_cast<int>(random() % kNodes), j = static_cast<int>(random() % kNodes);
        if (i == j) continue;
        const auto pair = std::minmax(i, j);
        if (edges.count(pair) != 0) {
            Aliases().DisconnectAliases(nodes[i], nodes[j]);
            edges.erase(pair);
        } else if (oracle(i).count(j) == 0) {
            const HBKey<16> relation = Relation(nextRelation, nodes[i], nodes[j]);
            edges[pair] = nextRelation++;
            ASSERT_FALSE(Aliases().ConnectAliases(nodes[i], nodes[j], relation));
        } else {
            // Connected another way: a random existing edge goes instead.
            auto it = std::next(edges.begin(), static_cast<long>(random() % edges.size()));
            Aliases().DisconnectAliases(nodes[it->first.second], nodes[it->first.first]);
            edges.erase(it);
        }
        check(round);
        if (HasFatalFailure()) return;
    }
    // The committed table reads the same.
    ASSERT_FALSE(fEdit->Commit());
    fEdit.reset();
    fEdit = std::make_unique<SchemaEdit>(*fUser, fServices);
    check(-1);
}

} // namespace
} // namespace Vireo::SchemaTest
