// Whole-file page operations on real files: the pages of a new tree, first pages of levels,
// page exchanges, compaction and reordering, and verification with its events and report lines
// on clean files and on files damaged byte by byte.
#include "Vireo/DBEngine/Storage/HBFileWide.h"

#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestTree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;

struct TempFolder : EngineTest::TempFolder
{
    TempFolder() : EngineTest::TempFolder("hbfilewide") {}
};

using EngineTest::PathOf;
using EngineTest::ReadAll;

// Overwrites bytes of a closed file in place.
void Patch(const std::string& posix, uint64_t offset, const Bytes& bytes)
{
    std::fstream out(posix, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Be32Bytes(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Stored page header fields (big-endian): previous at 4, next at 8, level at 12.
constexpr uint64_t kPrevAt = 4;
constexpr uint64_t kNextAt = 8;
constexpr uint64_t kLevelAt = 12;

HCacheMgr& Cache()
{
    return HBEngine::sEngine->GetCache();
}

HBKey<255> TreeKey(int n)
{
    return EngineTest::TreeKey('w', n);
}

// Stores (or deletes) 200-byte values filled with n's low byte through the navigator.
bool PutValues(HBFile& file, int from, int to, bool erase = false)
{
    return EngineTest::PutTreeValues(file, 'w', from, to, erase);
}

// Every value in [from, to) reads back (present) or is missing (absent).
::testing::AssertionResult ValuesAre(HBFile& file, int from, int to, bool present)
{
    HBWriteLockHolder hold(&file, false);
    HPosInfo navigator(&file);
    for (int n = from; n < to; ++n) {
        if (!navigator.SetToIndexRoot(&file, true)) return ::testing::AssertionFailure() << "no root";
        const bool found = navigator.SetCurrent(TreeKey(n), false);
        if (found != present) return ::testing::AssertionFailure() << "value " << n << " found=" << found;
        if (!found) continue;
        unsigned char data[200] = {};
        BlobProxy proxy(data, sizeof data);
        if (!navigator.GetCurrentData(proxy) || data[0] != (n & 0xFF) || data[199] != (n & 0xFF))
            return ::testing::AssertionFailure() << "value " << n << " changed";
    }
    navigator.DontSavePosition();
    return ::testing::AssertionSuccess();
}

struct Header
{
    uint32_t prev = 0, next = 0;
    uint16_t level = 0;
};

Header PageHeader(HBFile& file, uint32_t page)
{
    Header out;
    HFrame* frame = Cache().PinPage(1, &file, page, kPinFreePageOK);
    if (frame == nullptr) return out;
    out.prev = frame->GetPage()->Header().fPrevPage;
    out.next = frame->GetPage()->Header().fNextPage;
    out.level = frame->GetPage()->Header().fPhysLevel;
    Cache().UnpinPage(1, frame, false);
    return out;
}

struct EventSeen
{
    int32_t code;
    uint32_t a, b, c;
    bool operator==(const EventSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EventSeen& e)
{
    return out << "{" << e.code << ", " << e.a << ", " << e.b << ", " << e.c << "}";
}

class HBFileWideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(true, 8192, nullptr, false);
        fQueue = std::make_shared<MsgQ>();
        HBEngine::sEngine->SetEventQueue(fQueue);
        HBFileWide::SetReportListener([this](const std::string& line) { fLines.push_back(line); });
    }
    void TearDown() override
    {
        HBFileWide::SetReportListener(nullptr);
        HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
        HBEngine::Shutdown();
    }

    std::vector<EventSeen> TakeEvents()
    {
        std::vector<EventSeen> events;
        while (Msg* msg = fQueue->TryGetMsg()) {
            if (auto* event = dynamic_cast<EngineEventMsg*>(msg))
                events.push_back(
                    {event->GetMsgCode(), event->fNumbers[0], event->fNumbers[1], event->fNumbers[2]});
            delete msg;
        }
        return events;
    }

    // A clean file holding values 0 .. count-1; with erase, values [eraseFrom, eraseTo) are
    // deleted again while the file stays open (their pages stay on the free list).
    std::string MakeFile(const std::string& name, int count)
    {
        const std::string posix = fFolder / name;
        HBFile file(PathOf(posix));
        EXPECT_FALSE(file.CreateOpen(nullptr, nullptr));
        EXPECT_TRUE(PutValues(file, 0, count));
        EXPECT_FALSE(file.Close());
        return posix;
    }

    TempFolder fFolder;
    std::shared_ptr<MsgQ> fQueue;
    std::vector<std::string> fLines;
};

} // namespace

TEST_F(HBFileWideTest, NewTreeIsTwoPages)
{
    const std::string posix = fFolder / "new.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    HBWriteLockHolder hold(&file, false);
    EXPECT_EQ(HBFileWide::FirstPage(&file, 0), 2u);
    EXPECT_EQ(HBFileWide::FirstPage(&file, 1), 1u);

    // The pages this operation writes over the new file's own are the same tree.
    Cache().Invalidate(&file, 1, nullptr);
    Cache().Invalidate(&file, 2, nullptr);
    ASSERT_FALSE(HBFileWide::CreateFile(&file));
    const Header root = PageHeader(file, 1);
    EXPECT_EQ(root.level, 1);
    EXPECT_EQ(root.prev, 0u);
    EXPECT_EQ(root.next, 2u);
    const Header data = PageHeader(file, 2);
    EXPECT_EQ(data.level, 0);
    EXPECT_EQ(data.prev, 0u);
    EXPECT_EQ(data.next, 0u);
    EXPECT_EQ(HBFileWide::FirstPage(&file, 0), 2u);
    hold.Release();
    EXPECT_TRUE(PutValues(file, 0, 3));
    EXPECT_TRUE(ValuesAre(file, 0, 3, true));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileWideTest, CleanFileVerifiesWithEventsAndLines)
{
    const std::string posix = MakeFile("clean.qbd12", 400);
    const uint32_t last = static_cast<uint32_t>(ReadAll(posix).size() / 4096) - 1;
    ASSERT_GT(last, 10u);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    TakeEvents();
    const std::string shown = [&] {
        std::string out;
        file.GetPath().GetUserEntryFormat().ConvertToStdString(out);
        return out;
    }();

    struct Case
    {
        bool stats;
        uint32_t flags;
        int32_t start;
    } cases[] = {{true, 0, 90}, {false, 0, 96}, {false, HBFile::kOpenVerifyAlways, 90}};
    for (const Case& c : cases) {
        file.SetOpeningFlags(c.flags);
        fLines.clear();
        HVerifyStats stats;
        stats.fBad = 77;
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, c.stats ? &stats : nullptr)) << c.start;
        const auto events = TakeEvents();
        ASSERT_EQ(events.size(), 2u) << c.start;
        EXPECT_EQ(events[0], (EventSeen{c.start, last, 0, 0}));
        EXPECT_EQ(events[1], (EventSeen{91, last, 0, 0}));
        ASSERT_EQ(fLines.size(), 2u);
        EXPECT_EQ(fLines[0], "QBVERIFY: started verification of '" + shown +
                                 "', total blocks to process=" + std::to_string(last));
        EXPECT_EQ(fLines[1], "QBVERIFY: completed verification of '" + shown +
                                 "', blocks processed=" + std::to_string(last));
        if (c.stats) {
            EXPECT_EQ(stats.fBad, 0u);
            EXPECT_EQ(stats.fProcessed, last);
            EXPECT_EQ(stats.fTotal, last);
        }
    }
    file.SetOpeningFlags(0);

    // The file reads tolerantly while it is verified, and only then.
    std::vector<bool> verifying;
    HBFileWide::SetReportListener([&](const std::string&) { verifying.push_back(file.IsVerifying()); });
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    HBFileWide::SetReportListener(nullptr);
    EXPECT_EQ(verifying, std::vector<bool>({true, true}));
    EXPECT_FALSE(file.IsVerifying());
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileWideTest, FreePagesMissingFromTheFreeListAreFound)
{
    const std::string posix = fFolder / "free.qbd12";
    uint32_t freed = 0;
    {
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        ASSERT_TRUE(PutValues(file, 0, 400));
        ASSERT_TRUE(PutValues(file, 50, 300, true));
        freed = file.GetFreePageCount();
        ASSERT_GT(freed, 2u);
        // Forget the free list as a crash would.
        uint32_t page = 0;
        while (file.GetFirstFreePageAndRemove(page)) {
        }
        TakeEvents();
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        const auto events = TakeEvents();
        uint32_t missing = 0;
        for (const EventSeen& e : events) {
            if (e.code != 62) continue;
            ++missing;
            EXPECT_TRUE(file.IsFreePage(e.a)) << e.a;
            EXPECT_EQ(PageHeader(file, e.a).level, kFreePageLevel) << e.a;
        }
        EXPECT_EQ(missing, freed);
        EXPECT_EQ(file.GetFreePageCount(), freed);
        EXPECT_EQ(events.back().code, 91);
        bool lineSeen = false;
        for (const std::string& line : fLines)
            lineSeen |=
                line.rfind("QBVERIFY FREE: Page #", 0) == 0 && line.ends_with(" not present in free list");
        EXPECT_TRUE(lineSeen);
        // A second run finds nothing more.
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        for (const EventSeen& e : TakeEvents())
            EXPECT_NE(e.code, 62);
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
}

TEST_F(HBFileWideTest, DamagedRootIsReportedBeforeTheWalk)
{
    const std::string posix = MakeFile("root.qbd12", 200);
    const uint32_t last = static_cast<uint32_t>(ReadAll(posix).size() / 4096) - 1;
    const std::string name = posix.substr(posix.rfind('/') + 1);

    struct Case
    {
        const char* what;
        uint64_t at;
        Bytes bytes;
        bool readOnly;
        Error result;
        std::vector<int32_t> events;
        std::string firstFinding;
    } cases[] = {
        {"root marked free",
         4096 + kLevelAt,
         {0xFF, 0xFF},
         false,
         Error(805),
         {90, 75, 92},
         "QBVERIFY: *ROOT* page is marked free"},
        {"last-page field wrong, read-only",
         4096 + kNextAt,
         Be32Bytes(last + 5),
         true,
         Error(805),
         {90, 60, 92},
         "QBVERIFY: Last page #" + std::to_string(last + 5) + " doesn't match EOF page #" +
             std::to_string(last)},
        {"last-page field wrong, writable: repaired",
         4096 + kNextAt,
         Be32Bytes(last - 1),
         false,
         Error(),
         {90, 60, 91},
         "QBVERIFY: Last page #" + std::to_string(last - 1) + " doesn't match EOF page #" +
             std::to_string(last)},
    };
    const Bytes pristine = ReadAll(posix);
    for (const Case& c : cases) {
        Patch(posix, 0, pristine);
        Patch(posix, c.at, c.bytes);
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(c.readOnly ? File::kPermission_Read : File::kPermission_ReadWrite)) << c.what;
        TakeEvents();
        fLines.clear();
        HVerifyStats stats;
        EXPECT_EQ(HBFileWide::VerifyAllPages(&file, &stats).GetCode(), c.result.GetCode()) << c.what;
        std::vector<int32_t> codes;
        for (const EventSeen& e : TakeEvents())
            codes.push_back(e.code);
        EXPECT_EQ(codes, c.events) << c.what;
        ASSERT_GE(fLines.size(), 3u) << c.what;
        EXPECT_EQ(fLines[1], c.firstFinding) << c.what;
        if (c.result) {
            EXPECT_EQ(stats.fBad, 1u) << c.what;
            EXPECT_EQ(stats.fProcessed, 1u) << c.what;
            EXPECT_TRUE(fLines.back().ends_with("', error 805; found 1 bad blocks out of 1 processed"))
                << fLines.back();
        } else {
            EXPECT_EQ(PageHeader(file, 1).next, last) << c.what;
            EXPECT_EQ(stats.fProcessed, last);
        }
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
}

TEST_F(HBFileWideTest, TwoDamagedPagesCountWithStatistics)
{
    const std::string posix = MakeFile("bad.qbd12", 400);
    const Bytes pristine = ReadAll(posix);
    const uint32_t last = static_cast<uint32_t>(pristine.size() / 4096) - 1;
    // Two data pages: their level field claims an index level far above the tree.
    std::vector<uint32_t> victims;
    for (uint32_t page = 2; page <= last && victims.size() < 2; ++page) {
        if (pristine[page * 4096 + kLevelAt] == 0 && pristine[page * 4096 + kLevelAt + 1] == 0 &&
            page % 3 == 0)
            victims.push_back(page);
    }
    ASSERT_EQ(victims.size(), 2u);
    for (uint32_t page : victims)
        Patch(posix, page * 4096 + kLevelAt, {0x00, 0x0C});

    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    TakeEvents();
    HVerifyStats stats;
    EXPECT_EQ(HBFileWide::VerifyAllPages(&file, &stats).GetCode(), 805);
    EXPECT_EQ(stats.fBad, 2u);
    EXPECT_EQ(stats.fProcessed, last);
    EXPECT_EQ(stats.fTotal, last);
    const auto events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (EventSeen{92, 805, 2, last}));
    EXPECT_TRUE(fLines.back().ends_with("', error 805; found 2 bad blocks out of " + std::to_string(last) +
                                        " processed"))
        << fLines.back();

    // Without statistics the walk stops at the first damage.
    fLines.clear();
    EXPECT_EQ(HBFileWide::VerifyAllPages(&file, nullptr).GetCode(), 805);
    const auto plain = TakeEvents();
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.front().code, 96);
    EXPECT_EQ(plain.back(), (EventSeen{94, 805, 0, 0}));
    EXPECT_TRUE(fLines.back().ends_with("', error 805")) << fLines.back();
    file.ForceClose(Error(kHBErrPageUnreadable));
}

TEST_F(HBFileWideTest, UnindexedPageIsFound)
{
    const std::string posix = MakeFile("stray.qbd12", 300);
    const Bytes pristine = ReadAll(posix);
    const uint32_t last = static_cast<uint32_t>(pristine.size() / 4096) - 1;
    // One more block at the end: a data page no index entry names.
    Bytes stray(pristine.begin() + 2 * 4096, pristine.begin() + 3 * 4096);
    std::memset(stray.data() + kPrevAt, 0, 8);
    Patch(posix, uint64_t(last + 1) * 4096, stray);
    Patch(posix, 4096 + kNextAt, Be32Bytes(last + 1));

    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    TakeEvents();
    EXPECT_EQ(HBFileWide::VerifyAllPages(&file, nullptr).GetCode(), 805);
    bool countLine = false;
    for (const std::string& line : fLines)
        countLine |= line.rfind("QBVERIFY: indexedCount ", 0) == 0 &&
                     line.ends_with(" doesn't match page count " + std::to_string(last + 1));
    EXPECT_TRUE(countLine);
    EXPECT_EQ(TakeEvents().back(), (EventSeen{94, 805, 0, 0}));
    file.ForceClose(Error(kHBErrPageUnreadable));
}

TEST_F(HBFileWideTest, CompactionCutsTheFreePages)
{
    const std::string posix = fFolder / "compact.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    ASSERT_TRUE(PutValues(file, 0, 600));
    ASSERT_TRUE(PutValues(file, 20, 420, true));
    const uint32_t freeCount = file.GetFreePageCount();
    ASSERT_GT(freeCount, 3u);
    const uint32_t last = PageHeader(file, 1).next;
    {
        HBWriteLockHolder hold(&file, false);
        EXPECT_EQ(HBFileWide::ClusterFile(&file, 7, nullptr).GetCode(), 3);
        ASSERT_FALSE(HBFileWide::ClusterFile(&file, kClusterCompact, nullptr));
    }
    const uint32_t newLast = last - freeCount;
    EXPECT_EQ(PageHeader(file, 1).next, newLast);
    EXPECT_EQ(PageHeader(file, 1).prev, 0u);
    EXPECT_EQ(file.GetFreePageCount(), 0u);
    uint32_t pages = 0;
    ASSERT_FALSE(file.GetPagedEOF(pages, 4096));
    EXPECT_EQ(pages, newLast + 1);
    EXPECT_EQ(ReadAll(posix).size(), uint64_t(newLast + 1) * 4096);
    EXPECT_TRUE(ValuesAre(file, 0, 20, true));
    EXPECT_TRUE(ValuesAre(file, 20, 420, false));
    EXPECT_TRUE(ValuesAre(file, 420, 600, true));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    // Nothing free: nothing changes.
    {
        HBWriteLockHolder hold(&file, false);
        EXPECT_FALSE(HBFileWide::ClusterFile(&file, kClusterCompact, nullptr));
    }
    EXPECT_EQ(PageHeader(file, 1).next, newLast);
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileWideTest, ReadOnlyFileIsNotClustered)
{
    const std::string posix = MakeFile("ro.qbd12", 50);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_Read));
    for (int32_t kind : {0, 1})
        EXPECT_EQ(HBFileWide::ClusterFile(&file, kind, nullptr).GetCode(), 6);
    file.Close();
}

TEST_F(HBFileWideTest, ExchangingNeighboursKeepsContentsAndChains)
{
    const std::string posix = MakeFile("swap.qbd12", 400);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    HBWriteLockHolder hold(&file, false);
    const uint32_t first = HBFileWide::FirstPage(&file, 0);
    const uint32_t second = PageHeader(file, first).next;
    const uint32_t third = PageHeader(file, second).next;
    ASSERT_NE(second, 0u);
    ASSERT_NE(third, 0u);
    struct Case
    {
        uint32_t a, b;
    } cases[] = {
        {first, second}, {first, second}, {third, first}, {second, 1 + PageHeader(file, 1).next / 2}};
    for (const Case& c : cases) {
        const Header beforeA = PageHeader(file, c.a);
        const Header beforeB = PageHeader(file, c.b);
        ASSERT_FALSE(HBFileWide::SwapPages(&file, c.a, c.b)) << c.a << "," << c.b;
        EXPECT_EQ(PageHeader(file, c.a).level, beforeB.level);
        EXPECT_EQ(PageHeader(file, c.b).level, beforeA.level);
        // Each level's chain still runs both ways.
        for (unsigned short level = 0; level < PageHeader(file, 1).level; ++level) {
            uint32_t prev = 0;
            for (uint32_t p = HBFileWide::FirstPage(&file, level), steps = 0; p != 0 && steps < 1000;
                 ++steps) {
                const Header h = PageHeader(file, p);
                EXPECT_EQ(h.prev, prev) << "page " << p << " level " << level;
                EXPECT_EQ(h.level, level);
                prev = p;
                p = h.next;
            }
        }
    }
    hold.Release();
    EXPECT_TRUE(ValuesAre(file, 0, 400, true));
    HVerifyStats stats;
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, &stats));
    EXPECT_EQ(stats.fBad, 0u);
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileWideTest, ReorderingNumbersLevelsInKeyOrder)
{
    const std::string posix = fFolder / "reorder.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    // Values put in descending order and some deleted: the pages lie out of key order with holes.
    for (int n = 500; n > 0; n -= 50)
        ASSERT_TRUE(PutValues(file, n - 50, n));
    ASSERT_TRUE(PutValues(file, 100, 200, true));
    const uint32_t freeCount = file.GetFreePageCount();
    const uint32_t last = PageHeader(file, 1).next;
    {
        HBWriteLockHolder hold(&file, false);
        ASSERT_FALSE(HBFileWide::ClusterFile(&file, kClusterReorder, nullptr));
        const uint16_t rootLevel = PageHeader(file, 1).level;
        uint32_t expected = 2;
        for (int level = rootLevel - 1; level >= 0; --level) {
            for (uint32_t p = HBFileWide::FirstPage(&file, static_cast<unsigned short>(level)); p != 0;
                 p = PageHeader(file, p).next) {
                ASSERT_EQ(p, expected) << "level " << level;
                ++expected;
            }
        }
        EXPECT_EQ(expected - 1, last - freeCount);
    }
    EXPECT_EQ(PageHeader(file, 1).next, last - freeCount);
    EXPECT_TRUE(ValuesAre(file, 0, 100, true));
    EXPECT_TRUE(ValuesAre(file, 100, 200, false));
    EXPECT_TRUE(ValuesAre(file, 200, 500, true));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    EXPECT_FALSE(file.Close());
}

TEST_F(HBFileWideTest, FreePagesAtTheEndAreOnlyCutOff)
{
    const std::string posix = MakeFile("tail.qbd12", 200);
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    const uint32_t last = PageHeader(file, 1).next;
    // Two new pages after the tree, freed again.
    HFrame* frames[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t page = 0;
        frames[i] = Cache().GetNewPage(&file, page);
        ASSERT_NE(frames[i], nullptr);
        EXPECT_EQ(page, last + 1 + i);
    }
    for (HFrame* frame : frames)
        Cache().FreePage(frame);
    ASSERT_FALSE(file.Flush());
    ASSERT_EQ(file.GetFreePageCount(), 2u);
    const std::vector<unsigned char> before = ReadAll(posix);
    ASSERT_EQ(before.size(), uint64_t(last + 3) * 4096);
    {
        HBWriteLockHolder hold(&file, false);
        ASSERT_FALSE(HBFileWide::ClusterFile(&file, kClusterCompact, nullptr));
    }
    const std::vector<unsigned char> after = ReadAll(posix);
    ASSERT_EQ(after.size(), uint64_t(last + 1) * 4096);
    // No page was exchanged: every page but the root is byte for byte what it was.
    EXPECT_TRUE(std::equal(after.begin() + 2 * 4096, after.end(), before.begin() + 2 * 4096));
    EXPECT_EQ(PageHeader(file, 1).next, last);
    EXPECT_EQ(file.GetFreePageCount(), 0u);
    EXPECT_TRUE(ValuesAre(file, 0, 200, true));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    EXPECT_FALSE(file.Close());
}

namespace {

// Cancels verification tasks once they reach a page.
class CancelAt : public TaskHandler
{
public:
    explicit CancelAt(int64_t page) : fPage(page) {}
    bool Continue(Task& task) override { return task.GetKind() != 7 || task.GetStoredCurrentValue() < fPage; }

private:
    int64_t fPage;
};

} // namespace

TEST_F(HBFileWideTest, CancelledVerification)
{
    const std::string posix = MakeFile("cancel.qbd12", 300);
    const uint32_t last = static_cast<uint32_t>(ReadAll(posix).size() / 4096) - 1;
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    CancelAt handler(3);
    Thread* me = Thread::CurrentThread();
    TaskHandler* previous = me->GetTaskHandler();
    me->SetTaskHandler(&handler);

    struct Case
    {
        const char* what;
        bool stats;
        uint32_t flags;
        int result;
        std::vector<EventSeen> events;
        std::string abortLine;
    } cases[] = {
        {"statistics: aborted",
         true,
         0,
         1,
         {{90, last, 0, 0}, {93, 0, 2, 0}},
         "QBVERIFY: user abort, aborting rest of verification from page #3"},
        {"always-verify flag: aborted without a report",
         false,
         HBFile::kOpenVerifyAlways,
         1,
         {{90, last, 0, 0}, {95, 3, 0, 0}},
         "QBVERIFY: user abort, aborting rest of verification from page #3"},
        {"plain: the rest is only read",
         false,
         0,
         0,
         {{96, last, 0, 0}, {95, 3, 0, 0}, {91, last, 0, 0}},
         "QBVERIFY: user abort, skipping rest of verification from page #3"},
    };
    for (const Case& c : cases) {
        file.SetOpeningFlags(c.flags);
        TakeEvents();
        fLines.clear();
        HVerifyStats stats;
        EXPECT_EQ(HBFileWide::VerifyAllPages(&file, c.stats ? &stats : nullptr).GetCode(), c.result)
            << c.what;
        EXPECT_EQ(TakeEvents(), c.events) << c.what;
        ASSERT_GE(fLines.size(), 2u) << c.what;
        EXPECT_EQ(fLines[1], c.abortLine) << c.what;
        if (c.stats) {
            EXPECT_EQ(stats.fProcessed, 2u);
            EXPECT_TRUE(fLines.back().ends_with("'; found 0 bad blocks out of 2 processed")) << fLines.back();
            EXPECT_EQ(fLines.back().rfind("QBVERIFY: aborted verification of '", 0), 0u) << fLines.back();
        }
    }
    me->SetTaskHandler(previous);
    file.SetOpeningFlags(0);
    EXPECT_FALSE(file.Close());
}

// A next link that leads out of its level's chain leaves the level's link sets unequal. The
// finding has its own event code: the page checks already use 66 for an invalid level.
TEST_F(HBFileWideTest, LevelLinksThatDisagreeHaveTheirOwnEvent)
{
    const std::string posix = MakeFile("links.qbd12", 300);
    const Bytes pristine = ReadAll(posix);
    const uint32_t last = static_cast<uint32_t>(pristine.size() / 4096) - 1;
    auto be32 = [&](uint64_t at) {
        return uint32_t(pristine[at]) << 24 | uint32_t(pristine[at + 1]) << 16 |
               uint32_t(pristine[at + 2]) << 8 | uint32_t(pristine[at + 3]);
    };
    ASSERT_EQ(be32(2 * 4096 + kLevelAt) >> 16, 0u) << "page 2 is a data page";
    ASSERT_NE(be32(2 * 4096 + kNextAt), 0u) << "the fixture needs a second data page";
    Patch(posix, 2 * 4096 + kNextAt, Be32Bytes(last + 7));

    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    TakeEvents();
    EXPECT_EQ(HBFileWide::VerifyAllPages(&file, nullptr).GetCode(), 805);
    EXPECT_NE(std::find(fLines.begin(), fLines.end(), "QBVERIFY: Next/Prev link mismatch 0"), fLines.end());
    const auto events = TakeEvents();
    const bool linksEvent = std::any_of(events.begin(), events.end(), [](const EventSeen& e) {
        return e == EventSeen{int32_t(kEngineEventVerifyLinksDisagree), 0, 0, 0};
    });
    EXPECT_TRUE(linksEvent);
    for (const EventSeen& e : events)
        EXPECT_NE(e.code, 66) << e;
    file.ForceClose(Error(kHBErrPageUnreadable));
}

namespace {

// Runs the body with the application type of the stand-alone verifier (99), restoring the
// process's own type afterwards.
class VerifierApp
{
public:
    VerifierApp()
        : fVersion(ApplicationInfo::GetInstance().GetVersionString()),
          fType(ApplicationInfo::GetInstance().GetApplicationType())
    {
        ApplicationInfo::GetInstance().SetApplicationInfo(fVersion, 99);
    }
    ~VerifierApp() { ApplicationInfo::GetInstance().SetApplicationInfo(fVersion, fType); }
    VerifierApp(const VerifierApp&) = delete;
    VerifierApp& operator=(const VerifierApp&) = delete;

private:
    unistring fVersion;
    ApplicationInfo::AppType fType;
};

// The numbers n of the keys "w" + six digits stored in a page's bytes, lowest first.
std::vector<int> KeysInPage(const Bytes& file, uint32_t page)
{
    std::vector<int> keys;
    const auto* at = file.data() + static_cast<size_t>(page) * 4096;
    for (size_t i = 0; i + 7 <= 4096; ++i) {
        if (at[i] != 'w') continue;
        int n = 0;
        bool digits = true;
        for (size_t k = 1; k < 7 && digits; ++k) {
            digits = at[i + k] >= '0' && at[i + k] <= '9';
            n = n * 10 + (at[i + k] - '0');
        }
        if (digits) keys.push_back(n);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Overwrites the stored text of key n in a page with the text of key m.
void RenameKeyInPage(const std::string& posix, const Bytes& file, uint32_t page, int n, int m)
{
    char from[8], to[8];
    std::snprintf(from, sizeof from, "w%06d", n);
    std::snprintf(to, sizeof to, "w%06d", m);
    const auto begin = file.begin() + static_cast<long>(page) * 4096;
    const auto found = std::search(begin, begin + 4096, from, from + 7);
    ASSERT_NE(found, begin + 4096);
    Patch(posix, static_cast<uint64_t>(found - file.begin()), Bytes(to, to + 7));
}

} // namespace

// The stand-alone verifier also searches the tree for each data page's first and last keys: a
// key that leads to another page is damage, with event 63 for a first key and 76 for a last key.
TEST_F(HBFileWideTest, VerifierAppSearchesEachPagesFirstAndLastKeys)
{
    const std::string posix = MakeFile("searched.qbd12", 400);
    const Bytes pristine = ReadAll(posix);
    auto be32 = [&](uint64_t at) {
        return uint32_t(pristine[at]) << 24 | uint32_t(pristine[at + 1]) << 16 |
               uint32_t(pristine[at + 2]) << 8 | uint32_t(pristine[at + 3]);
    };
    // Two neighbouring data pages a -> b, each with a few keys.
    uint32_t a = 0, b = 0;
    for (uint32_t page = 2; page < pristine.size() / 4096 && b == 0; ++page) {
        const uint32_t next = be32(uint64_t(page) * 4096 + kNextAt);
        if ((be32(uint64_t(page) * 4096 + kLevelAt) >> 16) != 0 || next == 0) continue;
        if (KeysInPage(pristine, page).size() >= 3 && KeysInPage(pristine, next).size() >= 3) {
            a = page;
            b = next;
        }
    }
    ASSERT_NE(b, 0u) << "the fixture needs two linked data pages";
    const std::vector<int> keysA = KeysInPage(pristine, a), keysB = KeysInPage(pristine, b);
    ASSERT_LT(keysA.back(), keysB.front());

    VerifierApp verifier;
    {
        // A sound file passes the searches.
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        TakeEvents();
        fLines.clear();
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        for (const std::string& line : fLines)
            EXPECT_EQ(line.find("QBVERIFY DATA"), std::string::npos) << line;
        ASSERT_FALSE(file.Close());
    }

    // The renamed key equals the neighbour's key at the shared edge, so the pages' keys still
    // run in order across the link and only the search finds the fault.
    struct Case
    {
        const char* name;
        uint32_t page;
        int key, renamed; // the key whose text is changed, and its new text
        bool stats;       // the root's entry for b no longer matches: go on past that damage
        uint32_t event;
        const char* which;
        uint32_t leadsTo;
    } cases[] = {
        // a's last key is b's first: the index sends it to b.
        {"last key", a, keysA.back(), keysB.front(), false, kEngineEventVerifyLastKeyElsewhere, "last", b},
        // b's first key is a's last: the index (still naming b's old first key) sends it to a.
        {"first key", b, keysB.front(), keysA.back(), true, 63, "first", a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patch(posix, 0, pristine);
        RenameKeyInPage(posix, pristine, c.page, c.key, c.renamed);
        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        TakeEvents();
        fLines.clear();
        HVerifyStats stats;
        EXPECT_EQ(HBFileWide::VerifyAllPages(&file, c.stats ? &stats : nullptr).GetCode(), kHBErrDamaged);
        const std::string line = std::string("QBVERIFY DATA: Index does not lead to ") + c.which +
                                 " entry of page #" + std::to_string(c.page) + ", instead it goes to page #" +
                                 std::to_string(c.leadsTo);
        EXPECT_NE(std::find(fLines.begin(), fLines.end(), line), fLines.end()) << line;
        const auto events = TakeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), EventSeen{int32_t(c.event), c.page, c.leadsTo, 0}),
                  events.end());
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
}

// Under page-level locking the file's own verification makes the same searches through the
// tree's key search.
TEST_F(HBFileWideTest, PageLockedVerifierSearchesKeysThroughTheTree)
{
    const std::string clean = MakeFile("locked-clean.qbd12", 400);
    const std::string posix = MakeFile("locked.qbd12", 400);
    const Bytes pristine = ReadAll(posix);
    auto be32 = [&](uint64_t at) {
        return uint32_t(pristine[at]) << 24 | uint32_t(pristine[at + 1]) << 16 |
               uint32_t(pristine[at + 2]) << 8 | uint32_t(pristine[at + 3]);
    };
    uint32_t a = 0, b = 0;
    for (uint32_t page = 2; page < pristine.size() / 4096 && b == 0; ++page) {
        const uint32_t next = be32(uint64_t(page) * 4096 + kNextAt);
        if ((be32(uint64_t(page) * 4096 + kLevelAt) >> 16) != 0 || next == 0) continue;
        if (KeysInPage(pristine, page).size() >= 3 && KeysInPage(pristine, next).size() >= 3) {
            a = page;
            b = next;
        }
    }
    ASSERT_NE(b, 0u);
    RenameKeyInPage(posix, pristine, a, KeysInPage(pristine, a).back(), KeysInPage(pristine, b).front());

    // The engine again, with page-level locking.
    HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
    HBEngine::Shutdown();
    HBEngine::Startup(false, 8192, nullptr, true);
    HBEngine::sEngine->SetEventQueue(fQueue);
    {
        VerifierApp verifier;
        HBFile sound(PathOf(clean));
        ASSERT_FALSE(sound.Open(File::kPermission_ReadWrite));
        TakeEvents();
        EXPECT_FALSE(sound.Verify(nullptr));
        for (const EventSeen& e : TakeEvents()) {
            EXPECT_NE(e.code, 63) << e;
            EXPECT_NE(e.code, int32_t(kEngineEventVerifyLastKeyElsewhere)) << e;
        }
        EXPECT_FALSE(sound.Close());

        HBFile file(PathOf(posix));
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
        TakeEvents();
        EXPECT_EQ(file.Verify(nullptr).GetCode(), kHBErrDamaged);
        const auto events = TakeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(),
                            EventSeen{int32_t(kEngineEventVerifyLastKeyElsewhere), a, b, 0}),
                  events.end());
        file.ForceClose(Error(kHBErrPageUnreadable));
    }
    HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
    HBEngine::Shutdown();
    HBEngine::Startup(true, 8192, nullptr, false);
    HBEngine::sEngine->SetEventQueue(fQueue);
}
