// Record-id lists on real files: the stored form of blocks byte for byte, the reader's tolerance
// of every entry form, single-id and whole-list operations, counts, rank and select against a
// std::set model and CRoaring, and iterators that keep their place while their list changes.
#include "Vireo/DBEngine/Query/DBRidList.h"
#include "Vireo/DBEngine/Query/DBRidListIter.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/tests/EngineTestFixture.h"

#include <roaring/roaring.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Vireo {
namespace {

constexpr RecordId kBlock = DBBitmap::kBlockIds;

HBKey<9> Rid(RecordId id)
{
    HBKey<9> key;
    key.SetSerialKeyValue(id);
    return key;
}

HBKey<2> Named(unsigned char b)
{
    return HBKey<2>(b);
}

// The entries below a node: id -> value bytes (an empty string for a bare id).
std::map<RecordId, std::string> Entries(const HBPosition& node)
{
    std::map<RecordId, std::string> out;
    HBPosition walk(node);
    walk.GetBegin();
    HBKey<255> key;
    unsigned char buffer[1024];
    unsigned size = 0;
    while (walk.GetNext(key, buffer, size, sizeof buffer) != HBPosition::kAbsent)
        out[key.GetSerialKeyValue()] = std::string(reinterpret_cast<char*>(buffer), size);
    return out;
}

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

std::vector<RecordId> Contents(const DBAbstractRidList& list)
{
    std::vector<RecordId> out;
    DBRidListIter it(&list);
    for (RecordId id; it.NextRid(id);) out.push_back(id);
    return out;
}

class RidListTest : public EngineTest::OneFileFixture<::testing::TestWithParam<bool>>
{
protected:
    RidListTest() : OneFileFixture("ridlist", "rids.qbd12") {}
    HBPosition Root() { return HBPosition(fFile); }
};

// ---- Stored form ----

struct StoredCase {
    const char* name;
    std::vector<RecordId> ids; // offsets in block 2
    std::map<RecordId, std::string> entries; // offsets in block 2 -> value
};

TEST_P(RidListTest, StoredFormOfBlocks)
{
    const RecordId base = 2 * kBlock;
    const std::string word01 = Bytes({0, 0, 0, 3});
    const StoredCase cases[] = {
        {"lone id is a bare key", {37}, {{37, ""}}},
        {"two ids of one word are a one-word run under the word's first id", {32 + 0, 32 + 1}, {{32, word01}}},
        {"bit order within a word is big-endian", {8, 9}, {{0, Bytes({0, 0, 3, 0})}}},
        {"short gaps stay inside a run", {0, 1, 128, 129},
         {{0, word01 + std::string(12, '\0') + word01}}},
        {"a gap of four words splits runs", {0, 1, 160, 161}, {{0, word01}, {160, word01}}},
        {"last word of the block", {3967}, {{3967, ""}}},
        {"whole block", {}, {}},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        HBPosition root = Root();
        DBRidList list(root, Named(0x40));
        list.Clear();
        if (std::string(c.name) == "whole block") {
            list.AddRange(base, kBlock);
            list.Flush(true);
            const auto entries = Entries(list.GetRidListPosition());
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.begin()->first, base);
            EXPECT_EQ(entries.begin()->second, std::string(DBBitmap::kBytes, '\xFF'));
            EXPECT_EQ(list.GetCount(), static_cast<int64_t>(kBlock));
            continue;
        }
        for (RecordId d : c.ids) EXPECT_TRUE(list.Add(base + d));
        list.Flush(true);
        std::map<RecordId, std::string> expected;
        for (const auto& [d, v] : c.entries) expected[base + d] = v;
        EXPECT_EQ(Entries(list.GetRidListPosition()), expected);
        // Removing every id deletes every entry of the block.
        for (RecordId d : c.ids) EXPECT_TRUE(list.Remove(base + d));
        list.Flush(true);
        EXPECT_TRUE(Entries(list.GetRidListPosition()).empty());
    }
}

TEST_P(RidListTest, ReaderAcceptsAnyMixOfEntryForms)
{
    HBPosition root = Root();
    HBPosition node(fFile, Named(0x41));
    const RecordId base = kBlock;
    // A run of two words from base + 64, a bare id inside it and one beyond, and a run that would
    // pass the block's end (cut there).
    const std::string run = Bytes({0, 0, 0, 1, 0x80, 0, 0, 0});
    node.Put(Rid(base + 64), run.data(), static_cast<unsigned>(run.size()));
    node.Put(Rid(base + 64), run.data(), static_cast<unsigned>(run.size()));
    node.Put(Rid(base + 65), nullptr, 0);
    node.Put(Rid(base + 70), nullptr, 0);
    const std::string tail(8, '\xFF');
    node.Put(Rid(base + 3936), tail.data(), static_cast<unsigned>(tail.size()));
    DBRidList list(root, Named(0x41));
    std::vector<RecordId> expected = {base + 64, base + 65, base + 70, base + 96 + 7};
    for (RecordId id = base + 3936; id < base + kBlock; ++id) expected.push_back(id);
    expected[3] = base + 64 + 32 + 31; // 0x80 in the first byte of word 1 is its bit 31
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Contents(list), expected);
    EXPECT_EQ(list.GetCount(), static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(list.IsSet(base + 65));
    EXPECT_FALSE(list.IsSet(base + 66));
    // Rewriting the block normalises it without losing an id.
    EXPECT_TRUE(list.Remove(base + 70));
    list.Flush(true);
    expected.erase(std::find(expected.begin(), expected.end(), base + 70));
    DBRidList again(root, Named(0x41));
    EXPECT_EQ(Contents(again), expected);
}

TEST_P(RidListTest, EndAndDetachedLists)
{
    HBPosition root = Root();
    DBRidList list(root, Named(0x42));
    EXPECT_FALSE(list.Add(kRidEnd));
    EXPECT_FALSE(list.Add(HBKey<2>(KEnd)));
    EXPECT_FALSE(list.Remove(kRidEnd));
    EXPECT_FALSE(list.IsSet(kRidEnd));
    list.AddRange(kRidEnd, 5);
    list.AddRange(10, 0);
    EXPECT_TRUE(list.IsClear());
    EXPECT_EQ(list.GetCount(), 0);

    EXPECT_FALSE(NoRidList.IsValid());
    EXPECT_EQ(NoRidList.GetCount(), 0);
    EXPECT_TRUE(NoRidList.IsClear());
    EXPECT_FALSE(NoRidList.IsSet(1));
    DBRidList detached;
    EXPECT_FALSE(detached.IsValid());

    // AND with a detached list empties; OR with it changes nothing.
    list.AddRange(100, 10);
    DBRidList other(root, Named(0x43));
    other.Copy(list);
    list.OrRids(NoRidList);
    EXPECT_EQ(list.GetCount(), 10);
    list.AndRids(NoRidList);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(Contents(list).empty());
    // A list re-read from its node sees what was stored.
    other.Flush(true);
    DBRidList reread(root, Named(0x43));
    EXPECT_EQ(reread.GetCount(), 10);
    EXPECT_TRUE(reread.HasOneRid() == false);
}

TEST_P(RidListTest, TempListsGoWithTheirNode)
{
    HBKey<255> path;
    {
        DBTempRidList temp(fFile);
        ASSERT_TRUE(temp.IsValid());
        temp.AddRange(5, 3);
        temp.Flush(false);
        EXPECT_EQ(temp.GetCount(), 3);
        temp.GetRidListPosition().GetAnchorPath(path);
        HBPosition root = Root();
        EXPECT_NE(root.Get(path), HBPosition::kAbsent);
    }
    HBPosition root = Root();
    EXPECT_EQ(root.Get(path), HBPosition::kAbsent);
}

INSTANTIATE_TEST_SUITE_P(AccessMethods, RidListTest, ::testing::Bool(), EngineTest::AccessMethodName);

// ---- Whole-list operations, counts and positions against two models ----

class RidListModelTest : public EngineTest::OneFileFixture<>
{
protected:
    RidListModelTest() : OneFileFixture("ridmodel", "model.qbd12") {}
};

// A list beside its std::set model and its CRoaring twin.
struct Twin {
    DBRidList* list;
    std::set<RecordId> model;
    roaring_bitmap_t* roaring = roaring_bitmap_create();
};

void ExpectSame(const Twin& t, const char* what)
{
    SCOPED_TRACE(what);
    const std::vector<RecordId> expected(t.model.begin(), t.model.end());
    ASSERT_EQ(Contents(*t.list), expected);
    const int64_t known = t.list->GetKnownCount();
    if (known >= 0) {
        ASSERT_EQ(known, static_cast<int64_t>(t.model.size()));
    }
    ASSERT_EQ(t.list->GetCount(), static_cast<int64_t>(t.model.size()));
    ASSERT_EQ(static_cast<uint64_t>(t.list->GetCount()), roaring_bitmap_get_cardinality(t.roaring));
    ASSERT_EQ(t.list->IsClear(), t.model.empty());
    ASSERT_EQ(t.list->HasOneRid(), t.model.size() == 1);
}

TEST_F(RidListModelTest, RandomOperationsAgreeWithSetAndRoaring)
{
    const int rounds = std::getenv("VIREO_TEST_SCALE") ? 400 : 120;
    std::mt19937_64 random(20261218);
    HBPosition root(fFile);
    std::vector<std::unique_ptr<DBRidList>> lists;
    std::vector<Twin> twins(4);
    for (int i = 0; i < 4; ++i) {
        lists.push_back(std::make_unique<DBRidList>(root, HBKey<2>(static_cast<unsigned char>(0x50 + i))));
        twins[i].list = lists.back().get();
    }
    // Ids cluster in a few blocks, with sparse and dense stretches and block edges.
    auto pick = [&]() -> RecordId {
        const RecordId block = random() % 6;
        switch (random() % 4) {
        case 0: return block * kBlock + random() % 64;
        case 1: return block * kBlock + kBlock - 1 - random() % 64;
        default: return block * kBlock + random() % kBlock;
        }
    };
    for (int round = 0; round < rounds; ++round) {
        Twin& a = twins[random() % 4];
        Twin& b = twins[random() % 4];
        const int op = static_cast<int>(random() % 12);
        switch (op) {
        case 0:
        case 1: {
            for (int n = static_cast<int>(random() % 200); n > 0; --n) {
                const RecordId id = pick();
                ASSERT_EQ(a.list->Add(id), a.model.insert(id).second);
                roaring_bitmap_add(a.roaring, static_cast<uint32_t>(id));
            }
            break;
        }
        case 2: {
            for (int n = static_cast<int>(random() % 100); n > 0; --n) {
                const RecordId id = pick();
                ASSERT_EQ(a.list->Remove(id), a.model.erase(id) == 1);
                roaring_bitmap_remove(a.roaring, static_cast<uint32_t>(id));
            }
            break;
        }
        case 3: {
            const RecordId first = pick();
            const long long n = static_cast<long long>(random() % 9000);
            a.list->AddRange(first, n);
            for (long long i = 0; i < n; ++i) a.model.insert(first + static_cast<RecordId>(i));
            if (n > 0) roaring_bitmap_add_range(a.roaring, first, first + static_cast<uint64_t>(n));
            break;
        }
        case 4:
            a.list->AndRids(*b.list);
            if (&a != &b) {
                std::set<RecordId> r;
                for (RecordId id : a.model)
                    if (b.model.count(id)) r.insert(id);
                a.model = r;
                roaring_bitmap_and_inplace(a.roaring, b.roaring);
            }
            break;
        case 5:
            a.list->OrRids(*b.list);
            if (&a != &b) {
                a.model.insert(b.model.begin(), b.model.end());
                roaring_bitmap_or_inplace(a.roaring, b.roaring);
            }
            break;
        case 6:
            a.list->PruneRids(*b.list);
            if (&a != &b) {
                for (RecordId id : b.model) a.model.erase(id);
                roaring_bitmap_andnot_inplace(a.roaring, b.roaring);
            } else {
                a.model.clear();
                roaring_bitmap_clear(a.roaring);
            }
            break;
        case 7: {
            // this := b - this, whatever the overlap.
            a.list->InvertRids(*b.list);
            std::set<RecordId> r;
            if (&a != &b)
                for (RecordId id : b.model)
                    if (!a.model.count(id)) r.insert(id);
            a.model = r;
            roaring_bitmap_t* result = &a == &b ? roaring_bitmap_create() : roaring_bitmap_andnot(b.roaring, a.roaring);
            roaring_bitmap_free(a.roaring);
            a.roaring = result;
            break;
        }
        case 8: {
            Twin& c = twins[random() % 4];
            // this := b - c, in every aliasing.
            a.list->DiffRids(*b.list, *c.list);
            std::set<RecordId> r;
            if (&b != &c)
                for (RecordId id : b.model)
                    if (!c.model.count(id)) r.insert(id);
            a.model = r;
            roaring_bitmap_t* result = roaring_bitmap_andnot(b.roaring, c.roaring);
            roaring_bitmap_free(a.roaring);
            a.roaring = result;
            break;
        }
        case 10:
        case 11: {
            // this := b AND c or b OR c, in every aliasing.
            Twin& c = twins[random() % 4];
            std::set<RecordId> r;
            roaring_bitmap_t* result;
            if (op == 10) {
                a.list->AndRids(*b.list, *c.list);
                for (RecordId id : b.model)
                    if (c.model.count(id)) r.insert(id);
                result = roaring_bitmap_and(b.roaring, c.roaring);
            } else {
                a.list->OrRids(*b.list, *c.list);
                r = b.model;
                r.insert(c.model.begin(), c.model.end());
                result = roaring_bitmap_or(b.roaring, c.roaring);
            }
            a.model = r;
            roaring_bitmap_free(a.roaring);
            a.roaring = result;
            break;
        }
        case 9:
            if (random() % 3 == 0) {
                a.list->Clear();
                a.model.clear();
                roaring_bitmap_clear(a.roaring);
            } else {
                a.list->Copy(*b.list);
                a.model = b.model;
                if (&a != &b) roaring_bitmap_overwrite(a.roaring, b.roaring);
            }
            break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(a, "after an operation"));
        // Rank and select at a few places, against both models.
        if (!a.model.empty()) {
            const std::vector<RecordId> ids(a.model.begin(), a.model.end());
            for (int k = 0; k < 4; ++k) {
                const size_t i = random() % ids.size();
                uint32_t element = 0;
                ASSERT_TRUE(roaring_bitmap_select(a.roaring, static_cast<uint32_t>(i), &element));
                ASSERT_EQ(element, ids[i]);
                ASSERT_EQ(a.list->Select(static_cast<int64_t>(i) + 1), ids[i]);
                ASSERT_EQ(a.list->Rank(ids[i]), static_cast<int64_t>(roaring_bitmap_rank(a.roaring, static_cast<uint32_t>(ids[i]))));
                DBRow row;
                ASSERT_TRUE(a.list->GetRidAbsolute(static_cast<long long>(i) + 1, row));
                ASSERT_EQ(row.GetId(), ids[i]);
                ASSERT_EQ(row.GetOffset(), static_cast<int64_t>(i) + 1);
                const long long delta = static_cast<long long>(random() % 7) - 3;
                DBRow unknown(ids[i], 0);
                const long long target = static_cast<long long>(i) + delta;
                const bool inside = target >= 0 && target < static_cast<long long>(ids.size());
                ASSERT_EQ(a.list->GetRidRelative(delta, unknown), inside) << delta;
                if (inside) {
                    ASSERT_EQ(unknown.GetId(), ids[static_cast<size_t>(target)]);
                    ASSERT_TRUE(a.list->GetRidRelative(delta, row));
                    ASSERT_EQ(row.GetOffset(), target + 1);
                }
            }
            DBRow past;
            ASSERT_FALSE(a.list->GetRidAbsolute(static_cast<long long>(ids.size()) + 1, past));
            ASSERT_EQ(past.GetId(), kRidEnd);
        }
        // Now and then the lists are written and read again from their nodes.
        if (round % 25 == 24) {
            for (int i = 0; i < 4; ++i) {
                lists[i]->Flush(true);
                lists[i] = std::make_unique<DBRidList>(root, HBKey<2>(static_cast<unsigned char>(0x50 + i)));
                twins[i].list = lists[i].get();
                ASSERT_NO_FATAL_FAILURE(ExpectSame(twins[i], "reread"));
            }
        }
    }
    for (Twin& t : twins) roaring_bitmap_free(t.roaring);
}

TEST_F(RidListModelTest, InvertKeepsAnExactCountWithoutContainment)
{
    HBPosition root(fFile);
    DBRidList a(root, Named(0x60)), b(root, Named(0x61));
    // this holds ids that other lacks: other - this has 5 ids, not |other| - |this| = 2.
    a.AddRange(1, 5);      // 1..5
    a.AddRange(100, 3);    // 100..102
    b.AddRange(3, 10);     // 3..12
    ASSERT_EQ(a.GetCount(), 8);
    ASSERT_EQ(b.GetCount(), 10);
    a.InvertRids(b);
    EXPECT_EQ(Contents(a), (std::vector<RecordId>{6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(a.GetKnownCount(), 7);
    // DiffRids with this list as b reaches InvertRids the same way.
    DBRidList c(root, Named(0x62));
    c.AddRange(10, 20);
    c.DiffRids(b, c);
    EXPECT_EQ(Contents(c), (std::vector<RecordId>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(c.GetKnownCount(), 7);
    // An OR onto a list whose count is unknown leaves it unknown rather than guessing.
    DBRidList reread(root, Named(0x60));
    EXPECT_EQ(reread.GetKnownCount(), -1);
    reread.OrRids(b);
    EXPECT_EQ(reread.GetKnownCount(), -1);
    EXPECT_EQ(reread.GetCount(), 10);
}

TEST_F(RidListModelTest, PositionsEdgeCases)
{
    HBPosition root(fFile);
    DBRidList list(root, Named(0x63));
    list.AddRange(1, 10000);
    DBRow row(9990, 9990);
    EXPECT_FALSE(list.GetRidAbsolute(0, row));
    EXPECT_EQ(row.GetId(), kRidBegin);
    EXPECT_EQ(row.GetOffset(), 0);
    EXPECT_FALSE(list.GetRidAbsolute(10001, row));
    EXPECT_EQ(row.GetId(), kRidEnd);
    row = DBRow(9990, 9990);
    EXPECT_TRUE(list.GetRidAbsolute(9995, row));
    EXPECT_EQ(row.GetId(), 9995u);
    row = DBRow(5000, 0);
    EXPECT_TRUE(list.GetRidAbsolute(9999, row));
    EXPECT_EQ(row.GetId(), 9999u);
    // A zero step with an unknown offset leaves the row where it stands.
    row = DBRow(500, 0);
    EXPECT_TRUE(list.GetRidRelative(0, row));
    EXPECT_EQ(row.GetId(), 500u);
    // A row whose id was removed steps on from where it stood.
    EXPECT_TRUE(list.Remove(500));
    row = DBRow(500, 500);
    EXPECT_TRUE(list.GetRidRelative(1, row));
    EXPECT_EQ(row.GetId(), 501u);
    EXPECT_EQ(row.GetOffset(), 500);
    row = DBRow(500, 0);
    EXPECT_TRUE(list.GetRidRelative(-1, row));
    EXPECT_EQ(row.GetId(), 499u);
    DBRow begin(kRidBegin, 0);
    EXPECT_FALSE(list.GetRowOffset(begin));
    EXPECT_EQ(begin.GetOffset(), 0);
    DBRow absent(500, 7);
    EXPECT_FALSE(list.GetRowOffset(absent));
    EXPECT_EQ(absent.GetOffset(), 0);
    DBRow present(9000, 0);
    EXPECT_TRUE(list.GetRowOffset(present));
    EXPECT_EQ(present.GetOffset(), 8999);
}

// ---- Iterators ----

TEST_F(RidListModelTest, IteratorSurvivesRemovalOfItsId)
{
    HBPosition root(fFile);
    DBRidList list(root, Named(0x64));
    for (RecordId id : {10, 20, 30, 3968 * 3 + 5, 3968 * 3 + 6}) list.Add(id);
    DBRidListIter it(&list);
    RecordId id = 0;
    ASSERT_TRUE(it.NextRid(id));
    ASSERT_TRUE(it.NextRid(id));
    ASSERT_EQ(id, 20u);
    EXPECT_TRUE(list.Remove(20));
    ASSERT_TRUE(it.NextRid(id));
    EXPECT_EQ(id, 30u);
    // An id added after the iterator's place, in its block, is seen.
    list.Add(31);
    ASSERT_TRUE(it.NextRid(id));
    EXPECT_EQ(id, 31u);
    // Its block's only id removed, the iterator moves on to the next block.
    list.Remove(31);
    list.Remove(10);
    list.Remove(30);
    ASSERT_TRUE(it.NextRid(id));
    EXPECT_EQ(id, 3968u * 3 + 5);
    EXPECT_TRUE(list.Remove(3968 * 3 + 5));
    ASSERT_TRUE(it.PrevRid(id) == false || id < 3968u * 3 + 5);
    it.GotoRid(3968 * 3 + 5);
    ASSERT_TRUE(it.NextRid(id));
    EXPECT_EQ(id, 3968u * 3 + 6);
    EXPECT_FALSE(it.NextRid(id));
    EXPECT_EQ(it.GetCurrent(), kRidEnd);
    // Backwards from the end, across a whole-list change.
    list.AddRange(100, 3);
    it.GetEnd();
    ASSERT_TRUE(it.PrevRid(id));
    EXPECT_EQ(id, 3968u * 3 + 6);
    ASSERT_TRUE(it.PrevRid(id));
    EXPECT_EQ(id, 102u);
    list.Remove(101);
    ASSERT_TRUE(it.PrevRid(id));
    EXPECT_EQ(id, 100u);
    EXPECT_FALSE(it.PrevRid(id));
    EXPECT_EQ(it.GetCurrent(), kRidBegin);
}

} // namespace
} // namespace Vireo
