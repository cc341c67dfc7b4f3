#include "Vireo/DBEngine/Query/DBIndexTree.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Vireo/DBEngine/Query/DBIndexMgrLock.h"
#include "Vireo/DBEngine/Query/tests/QueryTestRecords.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBLockMgr.h"
#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

namespace Vireo {
namespace {

constexpr uint32_t kValueAndWord = 0x80000000u | 0x20000000u;
constexpr uint32_t kAllKinds = 0x80000000u | 0x20000000u | 0x10000000u | 0x08000000u;

DBIndexFieldTraits TextField(uint32_t options)
{
    DBIndexFieldTraits f;
    f.dataType = kKeyTypeText;
    f.indexLanguage = Locale::kType_English;
    f.options = options;
    return f;
}

DBIndexTree::Key WordKey(const DBIndexTree& tree, const std::u16string& word, int keyType = kMakeKeyIndexWord)
{
    DBIndexKey k;
    Locale locale(tree.Field().indexLanguage);
    MakeSortIndexKey(k, word.data(), static_cast<uint32_t>(word.size()), kKeyTypeText, locale.GetInternational(),
                     locale, keyType, false, 0);
    return DBIndexTree::KeyOf(k);
}

DBIndexTree::Key Reserved(const unsigned char* raw) { return DBIndexTree::KeyOf(HBKey<8>(raw)); }

class FailingLock : public DBIndexLock
{
public:
    explicit FailingLock(int code) : fCode(code) {}
    Error Lock() override { return Error(fCode); }
    void Unlock() override { ++fUnlocks; }
    int fCode;
    int fUnlocks = 0;
};

TEST(DBIndexTreeTest, EmptyRecordIsIndexedOnceUnderNullEntry)
{
    DBIndexTree tree(TextField(kAllKinds));
    ASSERT_EQ(tree.IndexAddOrRemove({u"", u""}, 7, nullptr, true).GetCode(), 0);
    EXPECT_EQ(tree.GetEntryRidList(DBIndexTree::kValue, Reserved(KNullEntry)), DBIndexTree::RidList{7});
    EXPECT_EQ(tree.CopyBin(DBIndexTree::kValue).size(), 1u);
    for (int k : {DBIndexTree::kWord, DBIndexTree::kRelaxed, DBIndexTree::kRelaxedWord})
        EXPECT_TRUE(tree.CopyBin(k).empty());
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kValue), (DBIndexTree::Counts{1, 1}));
}

TEST(DBIndexTreeTest, LongValueIsCutAndMarkedAndCountedOnce)
{
    DBIndexTree tree(TextField(0x80000000u));
    unistring text;
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
    tree.IndexAddOrRemove({text}, 3, nullptr, true);
    const DBIndexTree::Bin bin = tree.CopyBin(DBIndexTree::kValue);
    ASSERT_EQ(bin.size(), 2u);
    EXPECT_EQ(bin.begin()->first.size(), 219u); // 01 and 218 collation bytes
    EXPECT_EQ(bin.rbegin()->first, Reserved(KTooLongEntry));
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kValue), (DBIndexTree::Counts{1, 1}));
}

TEST(DBIndexTreeTest, RepeatedWordIsOneEntryAndUpdatesTouchOnlyChangedWords)
{
    DBIndexTree tree(TextField(kValueAndWord));
    tree.IndexAddOrRemove({u"apple pie apple"}, 1, nullptr, true);
    tree.IndexAddOrRemove({u"apple crumble"}, 2, nullptr, true);
    EXPECT_EQ(tree.GetEntryRidList(DBIndexTree::kWord, WordKey(tree, u"apple")), (DBIndexTree::RidList{1, 2}));
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{4, 3}));

    ASSERT_EQ(tree.IndexUpdate({u"apple pie apple"}, {u"apple tart"}, 1, nullptr).GetCode(), 0);
    EXPECT_EQ(tree.GetEntryRidList(DBIndexTree::kWord, WordKey(tree, u"apple")), (DBIndexTree::RidList{1, 2}));
    EXPECT_TRUE(tree.GetEntryRidList(DBIndexTree::kWord, WordKey(tree, u"pie")).empty());
    EXPECT_EQ(tree.GetEntryRidList(DBIndexTree::kWord, WordKey(tree, u"tart")), DBIndexTree::RidList{1});
    // pie's list was removed with its last id; tart's is new.
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{4, 3}));
    ASSERT_EQ(tree.IndexAddOrRemove({u"apple crumble"}, 2, nullptr, false).GetCode(), 0);
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{2, 2}));
}

TEST(DBIndexTreeTest, FailedLockWritesNothingAndReturnsTheError)
{
    DBIndexTree tree(TextField(kValueAndWord));
    tree.IndexAddOrRemove({u"kept words"}, 1, nullptr, true);
    const auto before = tree.CopyBin(DBIndexTree::kWord);
    const auto countsBefore = tree.GetCounts(DBIndexTree::kWord);
    FailingLock lock(8003);
    EXPECT_EQ(tree.IndexAddOrRemove({u"new words"}, 2, &lock, true).GetCode(), 8003);
    EXPECT_EQ(tree.IndexAddOrRemove({u"kept words"}, 1, &lock, false).GetCode(), 8003);
    EXPECT_EQ(tree.IndexUpdate({u"kept words"}, {u"other"}, 1, &lock).GetCode(), 8003);
    EXPECT_EQ(tree.CopyBin(DBIndexTree::kWord), before);
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), countsBefore);
    EXPECT_EQ(lock.fUnlocks, 0);
}

// The index lock of the lock manager: while another owner holds it, a change that may not wait
// gets the conflict and writes nothing; once released, the change goes through.
TEST(DBIndexTreeTest, LockManagerConflictLeavesTheIndexUnwritten)
{
    DBLockMgr manager;
    HBKey<255> indexKey;
    indexKey.Concat(HBSerialKey<5>(kFirstTableKey + 1), HBKey<2>(0x01), HBSerialKey<5>(3));
    DBLockPathRef path = DBLock::MakePath(7, indexKey, 7);
    const DBLockUser rebuilder(41, 1, nullptr), committer(42, 1, nullptr);
    ASSERT_EQ(manager.Lock(DBIndexMgrLock::kIndexLockType, rebuilder, path, 0).GetCode(), 0);

    DBIndexTree tree(TextField(kValueAndWord));
    DBIndexMgrLock lock(manager, committer, path, 0);
    EXPECT_EQ(tree.IndexAddOrRemove({u"blocked words"}, 9, &lock, true).GetCode(), 8003);
    EXPECT_TRUE(tree.CopyBin(DBIndexTree::kWord).empty());
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{}));

    manager.Unlock(rebuilder, path, DBIndexMgrLock::kIndexLockType, 0, DBMesgAddr());
    EXPECT_EQ(tree.IndexAddOrRemove({u"blocked words"}, 9, &lock, true).GetCode(), 0);
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{2, 2}));
    // The change released its lock: the other owner gets it at once.
    EXPECT_EQ(manager.Lock(DBIndexMgrLock::kIndexLockType, rebuilder, path, 0).GetCode(), 0);
    manager.Unlock(rebuilder, path, DBIndexMgrLock::kIndexLockType, 0, DBMesgAddr());
}

// A flavour switched on between parsing and locking makes the change parse again, so the new
// kind receives the record's keys too.
TEST(DBIndexTreeTest, FlavourChangedBeforeTheLockMakesTheChangeParseAgain)
{
    DBIndexTree tree(TextField(0x80000000u));
    struct SwitchingLock : DBIndexLock {
        DBIndexTree* tree;
        int locks = 0, unlocks = 0;
        Error Lock() override
        {
            if (locks++ == 0) tree->SetIndexFlavor(DBIndexTree::kWord, true);
            return Error();
        }
        void Unlock() override { ++unlocks; }
    } lock;
    lock.tree = &tree;
    ASSERT_EQ(tree.IndexAddOrRemove({u"two words"}, 5, &lock, true).GetCode(), 0);
    EXPECT_EQ(lock.locks, 2);
    EXPECT_EQ(lock.unlocks, 2);
    EXPECT_EQ(tree.GetEntryRidList(DBIndexTree::kWord, WordKey(tree, u"words")), DBIndexTree::RidList{5});
}

TEST(DBIndexTreeTest, StatisticsBytes)
{
    const auto bytes = DBIndexTree::EncodeStatistics({0x0102030405060708ull, 3});
    const std::array<unsigned char, 16> want = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(bytes, want);
    DBIndexTree::Counts back;
    EXPECT_TRUE(DBIndexTree::DecodeStatistics(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, (DBIndexTree::Counts{0x0102030405060708ull, 3}));
    EXPECT_FALSE(DBIndexTree::DecodeStatistics(bytes.data(), 15, back));

    DBIndexTree tree(TextField(kValueAndWord));
    tree.IndexAddOrRemove({u"a b"}, 1, nullptr, true);
    const auto written = tree.WrittenStatistics();
    EXPECT_EQ(written[DBIndexTree::kWord].size(), 16u);
    EXPECT_TRUE(written[DBIndexTree::kRelaxed].empty());
    ASSERT_TRUE(DBIndexTree::DecodeStatistics(written[DBIndexTree::kWord].data(), 16, back));
    EXPECT_EQ(back, (DBIndexTree::Counts{2, 2}));
}

TEST(DBIndexTreeTest, NumberAndDateFieldsIndexInValueOrder)
{
    DBIndexFieldTraits f;
    f.dataType = kKeyTypeNumber;
    f.options = 0x80000000u;
    DBIndexTree tree(f);
    const char16_t* values[] = {u"10", u"-2", u"3.5", u"", u"abc", u"0", u"100"};
    for (uint64_t i = 0; i < 7; ++i) tree.IndexAddOrRemove({values[i]}, i + 1, nullptr, true);
    std::vector<uint64_t> order;
    for (const auto& [key, list] : tree.CopyBin(DBIndexTree::kValue)) order.insert(order.end(), list.begin(), list.end());
    // Null first, then -2, 0, 3.5, 10, 100, then the unreadable value.
    EXPECT_EQ(order, (std::vector<uint64_t>{4, 2, 6, 3, 1, 7, 5}));
}

// An index kept up to date through random record edits equals one built from scratch over the
// final records, lists and statistics alike.
TEST(DBIndexTreeTest, RandomEditsEqualARebuild)
{
    std::mt19937 rng(11);
    const std::vector<unistring> words = {u"alpha", u"beta", u"Gamma", u"delta", u"épée", u"epee", u"ZETA", u"eta",
                                          u"theta", u"iota", u"12", u"3.5"};
    auto randomValue = [&]() {
        unistring v;
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            if (i) v += (rng() % 4 == 0) ? u"\r" : u" ";
            v += words[rng() % words.size()];
        }
        return v;
    };
    FakeIndexRecords records;
    DBIndexTree live(TextField(kAllKinds));
    for (int step = 0; step < 1500; ++step) {
        const uint64_t id = 1 + rng() % 120;
        std::vector<unistring> reps = {randomValue(), randomValue()};
        std::vector<unistring> old;
        const bool exists = records.ReadValues(id, old);
        const int op = static_cast<int>(rng() % 3);
        if (!exists) {
            ASSERT_EQ(live.IndexAddOrRemove(reps, id, nullptr, true).GetCode(), 0);
            records.Put(id, reps);
        } else if (op == 0) {
            ASSERT_EQ(live.IndexAddOrRemove(old, id, nullptr, false).GetCode(), 0);
            records.Erase(id);
        } else {
            ASSERT_EQ(live.IndexUpdate(old, reps, id, nullptr).GetCode(), 0);
            records.Put(id, reps);
        }
    }
    DBIndexTree rebuilt(TextField(kAllKinds));
    rebuilt.ResetForBuild(kAllKinds);
    ASSERT_EQ(rebuilt.AddAll(records).GetCode(), 0);
    EXPECT_TRUE(live == rebuilt);
    for (int k = 0; k < DBIndexTree::kKindCount; ++k) EXPECT_EQ(live.GetCounts(k), rebuilt.GetCounts(k)) << k;
}

} // namespace
} // namespace Vireo
