#include "Vireo/DBEngine/Query/DBSortTree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <random>

namespace Vireo {
namespace {

class FakeSortRecords : public DBSortRecordSource
{
public:
    void Put(uint64_t id, std::vector<unistring> values)
    {
        if (fValues.find(id) == fValues.end()) fIds.push_back(id);
        fValues[id] = std::move(values);
    }
    uint64_t RecordCount() const override { return fIds.size(); }
    uint64_t RecordIdAt(uint64_t ordinal) const override { return fIds[ordinal]; }
    bool ReadValue(uint64_t recordId, size_t entry, unistring& value) const override
    {
        auto it = fValues.find(recordId);
        if (it == fValues.end() || entry >= it->second.size()) return false;
        value = it->second[entry];
        return true;
    }

private:
    std::vector<uint64_t> fIds;
    std::map<uint64_t, std::vector<unistring>> fValues;
};

DBSortTreeEntry Entry(int type, uint8_t order = 0)
{
    DBSortTreeEntry e;
    e.dataType = type;
    e.order = order;
    return e;
}

// Two entries: a text and a number, as in a sort by city and then by amount.
struct DBSortTreeTwoLevel : ::testing::Test {
    FakeSortRecords records;
    DBSortTree tree{{Entry(kKeyTypeText), Entry(kKeyTypeNumber)}};
    void SetUp() override
    {
        records.Put(1, {u"Oslo", u"5"});
        records.Put(2, {u"Bergen", u"7"});
        records.Put(3, {u"Oslo", u"1"});
        records.Put(4, {u"Bergen", u"7"});
        records.Put(5, {u"Trondheim", u"2"});
        records.Put(6, {u"Oslo", u"5"});
        ASSERT_EQ(tree.AddAll(records).GetCode(), 0);
    }
};

TEST_F(DBSortTreeTwoLevel, OrderAndSharedLists)
{
    EXPECT_EQ(tree.Ids(), (std::vector<uint64_t>{2, 4, 3, 1, 6, 5}));
    EXPECT_EQ(tree.Lists().size(), 4u); // equal keys share a list
    EXPECT_EQ(tree.RowCount(), 6u);
}

TEST_F(DBSortTreeTwoLevel, StepsByRecordAndAbsolutePositions)
{
    DBSortTree::Row row;
    EXPECT_TRUE(tree.StepForward(row, 1));
    EXPECT_EQ(row.recordId, 2u);
    EXPECT_EQ(row.offset, 1u);
    EXPECT_TRUE(tree.StepForward(row, 3));
    EXPECT_EQ(row.recordId, 1u);
    EXPECT_EQ(row.offset, 4u);
    EXPECT_FALSE(tree.StepForward(row, 5));
    EXPECT_EQ(row.place, DBSortTree::Row::kEnd);
    EXPECT_EQ(row.offset, 0u);
    EXPECT_TRUE(tree.StepBack(row, 1));
    EXPECT_EQ(row.recordId, 5u);
    EXPECT_EQ(row.offset, 6u);

    EXPECT_TRUE(tree.GetRowKeyAbsolute(6, row));
    EXPECT_EQ(row.recordId, 5u);
    EXPECT_FALSE(tree.GetRowKeyAbsolute(7, row));
    EXPECT_EQ(row.place, DBSortTree::Row::kEnd);
    EXPECT_FALSE(tree.GetRowKeyAbsolute(0, row));
    EXPECT_EQ(row.place, DBSortTree::Row::kBegin);
    for (int64_t n = 1; n <= 6; ++n) {
        ASSERT_TRUE(tree.GetRowKeyAbsolute(n, row));
        DBSortTree::Row probe;
        probe.recordId = row.recordId;
        ASSERT_TRUE(tree.Find(records, probe));
        EXPECT_EQ(probe.offset, static_cast<uint64_t>(n));
    }
}

TEST_F(DBSortTreeTwoLevel, StepsByGroupAndGroupBounds)
{
    DBSortTree::Row row;
    ASSERT_TRUE(tree.GetRowKeyAbsolute(4, row)); // record 1: Oslo 5
    row.stepLevel = 2;                            // groups of the first key
    EXPECT_TRUE(tree.StepForward(row, 1));
    EXPECT_EQ(row.recordId, 5u); // Trondheim
    row.stepLevel = 2;
    EXPECT_TRUE(tree.StepBack(row, 1));
    EXPECT_EQ(row.recordId, 3u); // first of Oslo
    row.stepLevel = 1;           // groups of the whole key path
    EXPECT_TRUE(tree.StepForward(row, 1));
    EXPECT_EQ(row.recordId, 1u); // Oslo 5

    // Group level 0 keeps the walk inside the current list.
    row.stepLevel = 0;
    row.groupLevel = 0;
    EXPECT_TRUE(tree.StepForward(row, 1));
    EXPECT_EQ(row.recordId, 6u);
    EXPECT_FALSE(tree.StepForward(row, 1));
    EXPECT_EQ(row.recordId, 6u);
    // Group level 1 keeps it among the records of the same first key.
    ASSERT_TRUE(tree.GetRowKeyAbsolute(1, row));
    row.groupLevel = 1;
    EXPECT_FALSE(tree.StepForward(row, 3));
    EXPECT_EQ(row.recordId, 4u);
}

TEST_F(DBSortTreeTwoLevel, DeletesAddsAndAppends)
{
    EXPECT_TRUE(tree.Delete(records, 2));
    EXPECT_FALSE(tree.Delete(records, 2));
    EXPECT_TRUE(tree.Delete(records, 4));
    EXPECT_EQ(tree.Lists().size(), 3u);
    records.Put(9, {u"Alta", u"1"});
    tree.Add(records, 9);
    tree.AddAtEnd(10);
    EXPECT_EQ(tree.Ids(), (std::vector<uint64_t>{9, 3, 1, 6, 5, 10}));

    DBSortTree empty({Entry(kKeyTypeText), Entry(kKeyTypeText)});
    empty.AddAtEnd(4);
    ASSERT_EQ(empty.Lists().size(), 1u);
    EXPECT_EQ(empty.Lists().begin()->first, (DBSortTree::KeyPath(2, "\xFE\xFF")));
}

// Number and text sorts agree with SQLite's ORDER BY on the same values (numbers as REAL, text
// as ASCII words in the binary collation, where the collation keys agree on letter order).
TEST(DBSortTreeTest, OrderMatchesSqliteOrderBy)
{
    std::mt19937 rng(3);
    FakeSortRecords records, words;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n REAL, s TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
    for (int i = 1; i <= 500; ++i) {
        const long long whole = static_cast<long long>(rng() % 2000000) - 1000000;
        const std::string number = std::to_string(whole) + "." + std::to_string(rng() % 100 + 100).substr(1);
        std::string word;
        for (int c = 0; c < 6; ++c) word.push_back(static_cast<char>('a' + rng() % 26));
        records.Put(static_cast<uint64_t>(i), {unistring(number.begin(), number.end()), unistring(word.begin(), word.end())});
        words.Put(static_cast<uint64_t>(i), {unistring(word.begin(), word.end())});
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_double(insert, 2, std::stod(number));
        sqlite3_bind_text(insert, 3, word.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    auto sqliteOrder = [&](const char* sql) {
        std::vector<uint64_t> ids;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(static_cast<uint64_t>(sqlite3_column_int64(s, 0)));
        sqlite3_finalize(s);
        return ids;
    };
    DBSortTree byNumberDesc({Entry(kKeyTypeNumber, 1), Entry(kKeyTypeText)});
    ASSERT_EQ(byNumberDesc.AddAll(records).GetCode(), 0);
    EXPECT_EQ(byNumberDesc.Ids(), sqliteOrder("SELECT id FROM t ORDER BY n DESC, s, id"));
    DBSortTree byText({Entry(kKeyTypeText)});
    ASSERT_EQ(byText.AddAll(words).GetCode(), 0);
    EXPECT_EQ(byText.Ids(), sqliteOrder("SELECT id FROM t ORDER BY s, id"));
    sqlite3_close(db);
}

} // namespace
} // namespace Vireo
