#include "Vireo/DBEngine/Query/DBParallelIndexBuild.h"

#include <gtest/gtest.h>

#include <random>

#include "Vireo/DBEngine/Query/tests/QueryTestRecords.h"

namespace Vireo {
namespace {

constexpr uint32_t kAllKinds = 0x80000000u | 0x20000000u | 0x10000000u | 0x08000000u;

DBIndexFieldTraits TextField()
{
    DBIndexFieldTraits f;
    f.dataType = kKeyTypeText;
    f.indexLanguage = Locale::kType_German;
    f.options = kAllKinds;
    return f;
}

FakeIndexRecords MixedRecords(uint64_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::vector<unistring> words = {u"Haus", u"Häuser", u"Straße", u"strasse", u"Öl", u"oel", u"Bär",
                                          u"Baum", u"zwei", u"2", u"Zürich", u"über", u"Ufer"};
    FakeIndexRecords records;
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<unistring> reps;
        for (int r = 0; r < 2; ++r) {
            unistring v;
            const int n = static_cast<int>(rng() % 6);
            for (int w = 0; w < n; ++w) {
                if (w) v += u" ";
                v += words[rng() % words.size()];
            }
            reps.push_back(v);
        }
        records.Put(1000 + i * 3, reps); // ids in order, with gaps
    }
    return records;
}

TEST(DispatchIndexBuildTest, ParallelBuildsEqualTheSerialBuildForOneToEightThreads)
{
    const FakeIndexRecords records = MixedRecords(3000, 5);
    DBIndexTree serial(TextField());
    serial.ResetForBuild(kAllKinds);
    ASSERT_EQ(serial.AddAll(records).GetCode(), 0);
    for (unsigned threads = 1; threads <= 8; ++threads) {
        SCOPED_TRACE(threads);
        DBIndexTree parallel(TextField());
        ASSERT_EQ(DBParallelIndexBuild::Build(parallel, kAllKinds, records, threads).GetCode(), 0);
        EXPECT_TRUE(parallel == serial);
        EXPECT_EQ(parallel.WrittenStatistics(), serial.WrittenStatistics());
    }
}

TEST(DispatchIndexBuildTest, ParcelsOf512RecordsEndWithAnEmptyLastOne)
{
    const FakeIndexRecords records = MixedRecords(1024, 9);
    DBIndexTree tree(TextField());
    ASSERT_EQ(DBParallelIndexBuild::Build(tree, 0x80000000u, records, 3).GetCode(), 0);
    EXPECT_EQ(DBParallelIndexBuild::LastParcelCount(), 3u);
    const FakeIndexRecords empty;
    ASSERT_EQ(DBParallelIndexBuild::Build(tree, 0x80000000u, empty, 2).GetCode(), 0);
    EXPECT_EQ(DBParallelIndexBuild::LastParcelCount(), 1u);
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kValue), (DBIndexTree::Counts{}));
}

// A repeated word counts once, also when it is not the record's first key, and a record with
// far more than 256 distinct words is indexed under all of them.
TEST(DispatchIndexBuildTest, RepeatedKeysCountOnceAndManyKeysGrowTheParcel)
{
    FakeIndexRecords records;
    records.Put(1, {u"first second second third second"});
    unistring many;
    for (int i = 0; i < 700; ++i) {
        if (i) many += u" ";
        const std::string digits = std::to_string(i);
        many += u"w" + unistring(digits.begin(), digits.end());
    }
    records.Put(2, {many});
    DBIndexTree tree(TextField());
    ASSERT_EQ(DBParallelIndexBuild::Build(tree, 0x20000000u, records, 4).GetCode(), 0);
    EXPECT_EQ(tree.GetCounts(DBIndexTree::kWord), (DBIndexTree::Counts{3 + 700, 3 + 700}));
    EXPECT_EQ(tree.CopyBin(DBIndexTree::kWord).size(), 703u);

    IndexKeyParcel parcel(0);
    DBIndexTree::KeyBins bins;
    tree.Parse({many}, bins);
    DBParallelIndexBuild::AddIndexInParcel(2, bins, parcel);
    EXPECT_EQ(parcel.Count(), 700u);
    EXPECT_EQ(parcel.GroupCount(), (700u + 15) / 16);
}

TEST(DispatchIndexBuildTest, CancelClearsTheTreeAndReturnsOne)
{
    const FakeIndexRecords records = MixedRecords(2000, 3);
    DBIndexTree tree(TextField());
    std::atomic<bool> cancel{true};
    EXPECT_EQ(DBParallelIndexBuild::Build(tree, kAllKinds, records, 4, &cancel).GetCode(), 1);
    EXPECT_TRUE(tree.CopyBin(DBIndexTree::kValue).empty());
    EXPECT_FALSE(tree.IsFlavorOn(DBIndexTree::kValue));
}

TEST(DispatchIndexBuildTest, PoolWaitsOnlyUnderMemoryPressure)
{
    sParaIndexUtil.ResetForTest();
    std::vector<int> sleeps;
    sParaIndexUtil.SetSleeper([&](int ms) { sleeps.push_back(ms); });
    sParaIndexUtil.SetAvailableMemoryProbe([] { return uint64_t{300}; });

    // Check off: no sleeping, a new group whenever the pool is empty.
    IndexKeyInfoGroup* g = sParaIndexUtil.GrabGroup();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(sParaIndexUtil.AllocatedGroups(), 1u);
    EXPECT_EQ(sParaIndexUtil.CheckMemory(), 0);

    // Check on at 300 MB: five waits of 200 ms, then an allocation.
    sParaIndexUtil.SetMemoryCheck(true);
    IndexKeyInfoGroup* h = sParaIndexUtil.GrabGroup();
    EXPECT_EQ(sleeps, (std::vector<int>(5, 200)));
    EXPECT_EQ(sParaIndexUtil.AllocatedGroups(), 2u);
    EXPECT_GE(sParaIndexUtil.LowMemoryCount(), 5u);

    struct Level {
        uint64_t mb;
        int level;
    } levels[] = {{2000, 0}, {1000, 0}, {999, 1}, {513, 1}, {512, 2}, {257, 2}, {256, 3}, {10, 3}};
    for (const Level& l : levels) {
        sParaIndexUtil.SetAvailableMemoryProbe([&] { return l.mb; });
        EXPECT_EQ(sParaIndexUtil.CheckMemory(), l.level) << l.mb;
    }
    // Low memory is sticky: a released group is then freed unless kept.
    EXPECT_TRUE(sParaIndexUtil.isLowMemory());
    sParaIndexUtil.SetAvailableMemoryProbe([] { return uint64_t{4000}; });
    EXPECT_TRUE(sParaIndexUtil.isLowMemory());
    sParaIndexUtil.ReleaseGroup(g, false);
    EXPECT_EQ(sParaIndexUtil.PooledGroups(), 0u);
    sParaIndexUtil.ReleaseGroup(h, true);
    EXPECT_EQ(sParaIndexUtil.PooledGroups(), 1u);
    sParaIndexUtil.ResetForTest();
}

} // namespace
} // namespace Vireo
