// File statistics: the ring of counted texts, the version and build ranges, the development
// closes, the stored forms byte for byte, damaged records, and the cycle on a real file.
#include "Vireo/DBEngine/Session/FileStats.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/SwapStream.h"

#include "../../Storage/tests/EngineTestFixture.h"

#include <gtest/gtest.h>

using namespace Vireo;
using namespace Vireo::EngineTest;

namespace {

unistring U(const std::string& text) { return unistring(text, Unicode::kEncoding_UTF8); }

FileStatsRun MakeRun(const char* system, const char* version, uint64_t build)
{
    FileStatsRun run;
    run.fSystem = U(system);
    run.fApplicationVersion = U(version);
    run.fEngineBuild = build;
    return run;
}

std::string Bytes(const FileStats& stats, bool longForm)
{
    StringSwapStream out;
    if (longForm)
        stats.WriteLong(out);
    else
        stats.Write(out);
    return out.str();
}

} // namespace

TEST(FileStatItemTest, RingCountsAndReplacesTheOldestSlot)
{
    FileStatItem item;
    EXPECT_EQ(item.GetCurrentIndex(), FileStatItem::kNoSlot);
    EXPECT_TRUE(item.Update(U("a")));
    EXPECT_EQ(item.GetCurrentIndex(), 0);
    EXPECT_FALSE(item.Update(U("a")));
    EXPECT_EQ(item.GetSlot(0).fCount, 2u);
    EXPECT_EQ(item.GetCurrentIndex(), 0);
    for (int i = 1; i < 16; ++i)
        EXPECT_TRUE(item.Update(U("t" + std::to_string(i))));
    EXPECT_EQ(item.GetCurrentIndex(), 15);
    // The seventeenth distinct text wraps to slot 0.
    EXPECT_TRUE(item.Update(U("seventeenth")));
    EXPECT_EQ(item.GetCurrentIndex(), 0);
    EXPECT_EQ(item.GetSlot(0).fText, U("seventeenth"));
    EXPECT_EQ(item.GetSlot(0).fCount, 1u);
    EXPECT_FALSE(item.Update(U("t5")));
    EXPECT_EQ(item.GetSlot(5).fCount, 2u);
}

TEST(FileStatsTest, VersionsBuildsAndDevelopmentCloses)
{
    FileStats stats;
    stats.InternalUpdate(MakeRun("Linux 6.1", "19.5", 300));
    EXPECT_EQ(stats.fLastVersion, 19500);
    EXPECT_EQ(stats.fLowestVersion, 19500);
    EXPECT_EQ(stats.fHighestVersion, 19500);
    EXPECT_EQ(stats.fLastBuild, 300);
    EXPECT_EQ(stats.fLowestBuild, 300);
    EXPECT_EQ(stats.fHighestBuild, 300);
    EXPECT_EQ(stats.fSystems.GetSlot(0).fCount, 1u);
    EXPECT_EQ(stats.fEngineBuilds.GetSlot(0).fText, U("300"));

    stats.InternalUpdate(MakeRun("Linux 6.1", "19.5", 300));
    EXPECT_EQ(stats.fSystems.GetSlot(0).fCount, 2u);
    EXPECT_EQ(stats.fSystems.GetCurrentIndex(), 0);

    stats.InternalUpdate(MakeRun("Linux 6.2", "18.25", 200));
    stats.InternalUpdate(MakeRun("Linux 6.2", "20", 400));
    EXPECT_EQ(stats.fLowestVersion, 18250);
    EXPECT_EQ(stats.fHighestVersion, 20000);
    EXPECT_EQ(stats.fLastVersion, 20000);
    EXPECT_EQ(stats.fLowestBuild, 200);
    EXPECT_EQ(stats.fHighestBuild, 400);
    EXPECT_EQ(stats.fLastBuild, 400);

    // A development build only counts its close.
    const FileStats before = stats;
    stats.InternalUpdate(MakeRun("Linux 6.2", "20", 1));
    EXPECT_EQ(stats.fDevelopmentCloses, 1);
    EXPECT_EQ(stats.fLastBuild, before.fLastBuild);
    EXPECT_EQ(stats.fEngineBuilds, before.fEngineBuilds);
}

TEST(FileStatsTest, StoredFormsLayoutAndRoundTrip)
{
    FileStats stats;
    stats.fValues[7] = 0x01020304;
    stats.InternalUpdate(MakeRun("S", "1.5", 0x0102030405));
    const std::string shortForm = Bytes(stats, false);
    // 2+2+2, then eight 4-byte values, then the items.
    ASSERT_GE(shortForm.size(), 38u);
    EXPECT_EQ(shortForm.substr(0, 6), std::string("\x05\xDC\x05\xDC\x05\xDC", 6));
    EXPECT_EQ(shortForm.substr(34, 4), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(static_cast<uint8_t>(shortForm[38]), 0); // the versions item's index
    const std::string longForm = Bytes(stats, true);
    EXPECT_EQ(longForm.substr(0, 8), std::string("\x00\x00\x00\x01\x02\x03\x04\x05", 8));
    EXPECT_EQ(longForm.substr(24, 8), std::string(8, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(longForm[32]), 0);

    FileStats back;
    StringSwapStream in1(shortForm);
    StringSwapStream in2(longForm);
    ASSERT_TRUE(back.Read(in1));
    ASSERT_TRUE(back.ReadLong(in2));
    EXPECT_EQ(Bytes(back, false), shortForm);
    EXPECT_EQ(Bytes(back, true), longForm);

    // A record cut anywhere inside the items keeps the numbers and empties the items.
    for (size_t cut = 38; cut < shortForm.size(); cut += 7) {
        FileStats damaged;
        StringSwapStream in(shortForm.substr(0, cut));
        EXPECT_FALSE(damaged.Read(in)) << cut;
        EXPECT_EQ(damaged.fLastVersion, 1500);
        EXPECT_EQ(damaged.fApplicationVersions.GetCurrentIndex(), FileStatItem::kNoSlot);
        EXPECT_EQ(damaged.fSystems.GetCurrentIndex(), FileStatItem::kNoSlot);
    }
    // An index outside the ring is damage, not a slot to write later.
    std::string badIndex = shortForm;
    badIndex[38] = 16;
    FileStats damaged;
    StringSwapStream in(badIndex);
    EXPECT_FALSE(damaged.Read(in));
    damaged.InternalUpdate(MakeRun("S", "1.5", 9));
    EXPECT_EQ(damaged.fApplicationVersions.GetCurrentIndex(), 0);
}

class FileStatsFileTest : public OneFileFixture<>
{
protected:
    FileStatsFileTest() : OneFileFixture<>("vireo_filestats_", "stats.db") {}
};

TEST_F(FileStatsFileTest, TheCycleOnAFileCountsEachClose)
{
    FileStats::Update(*fFile, MakeRun("Linux 6.1", "2.0", 500));
    FileStats::Update(*fFile, MakeRun("Linux 6.1", "2.0", 500));
    FileStats::Update(*fFile, MakeRun("Linux 6.1", "3.0", 1));
    Reopen(*fFile);

    HBKey<16> statsKey;
    statsKey.Concat(KStatus, KFileStats);
    HBKey<16> summaryKey;
    summaryKey.Concat(KStatus, KSummary);
    FileStats stats;
    HBCharIStream in1(fFile, statsKey);
    HBCharIStream in2(fFile, summaryKey);
    ASSERT_TRUE(stats.Read(in1));
    ASSERT_TRUE(stats.ReadLong(in2));
    EXPECT_EQ(stats.fLowestVersion, 2000);
    EXPECT_EQ(stats.fLastVersion, 3000);
    EXPECT_EQ(stats.fSystems.GetSlot(0).fCount, 3u);
    EXPECT_EQ(stats.fApplicationVersions.GetSlot(0).fCount, 2u);
    EXPECT_EQ(stats.fApplicationVersions.GetSlot(1).fText, U("3.0"));
    EXPECT_EQ(stats.fEngineBuilds.GetSlot(0).fCount, 2u);
    EXPECT_EQ(stats.fDevelopmentCloses, 1);
    EXPECT_EQ(stats.fLastBuild, 500);

    // The program's own run names this system.
    const FileStatsRun run = FileStats::CurrentRun();
    EXPECT_FALSE(run.fSystem.empty());
}
