// Compaction of files whose tree is updated with page-level locking: pages from the end of the
// file move into its free pages through the page-locked tree, the file shrinks by the number of
// free pages, every page still checks and every value reads back, also after a reopen; free
// pages that all lie at the end are only cut off; an exchange that fails midway leaves the file
// whole at its old length, and a later compaction finishes the work.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestPlusTree.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::EntriesOf;
using EngineTest::KeyOf;
using EngineTest::RootLevel;
using EngineTest::PathOf;

HCacheMgr& Cache()
{
    return HBEngine::sEngine->GetCache();
}

std::string Name(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "k%04d", n);
    return text;
}

// Lengths from 60 to 1,400 bytes: some values are kept in chunks below a node.
std::string ValueOf(int n)
{
    std::string value(60 + static_cast<size_t>(n * 97) % 1341, '\0');
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>('a' + (static_cast<size_t>(n) * 7 + i * 3) % 26);
    return value;
}

// The data page that holds the key, found by a descent from the root.
uint32_t PageOf(HBFile& file, const std::string& name)
{
    HPosSlot slot;
    slot.fFile = &file;
    slot.fAnchorNode = HSlotPos(0, 0);
    AppendSubkey(slot.fCurrentKey.Bytes(), KBeginH);
    HBPlusTree tree(&file);
    if (!tree.DescendViaIndexPages(slot, KeyOf({name}), nullptr)) return 0;
    const uint32_t page = tree.GetCurrentFrame()->GetPageNum();
    tree.DoNotSaveAnchorPosition();
    return page;
}

uint32_t RootLastPage(HBFile& file)
{
    HFrame* frame = Cache().PinPage(1, &file, 1, kPinShared);
    if (frame == nullptr) return 0;
    const uint32_t last = frame->GetPage()->Header().fNextPage;
    Cache().UnpinPage(1, frame, false);
    return last;
}

uint32_t PagesOnDisk(HBFile& file)
{
    uint32_t pages = 0;
    EXPECT_FALSE(file.GetPagedEOF(pages, 4096));
    return pages;
}

// The free pages at or below page.
unsigned FreeAtOrBelow(HBFile& file, uint32_t page)
{
    unsigned count = 0;
    for (uint32_t n = 2; n <= page; ++n)
        count += file.IsFreePage(n) ? 1 : 0;
    return count;
}

// Every kept value reads back equal and every deleted one is gone.
void ExpectValues(HBFile& file, const std::map<int, bool>& kept)
{
    HBPosition root;
    file.GetRootPosition(root);
    ASSERT_EQ(root.GetState(), HBPosition::kAssociated);
    for (const auto& [n, keep] : kept) {
        std::string value;
        const unsigned found = root.GetValue(KeyOf({Name(n)}), value);
        if (keep) {
            EXPECT_NE(found, HBPosition::kAbsent) << Name(n);
            EXPECT_EQ(value, ValueOf(n)) << Name(n);
        } else {
            EXPECT_EQ(found, HBPosition::kAbsent) << Name(n);
        }
    }
}

// The page exchange a test installs: the tree's own, failing from the given call on.
struct SwapRecorder
{
    static inline unsigned calls = 0;
    static inline unsigned failFrom = ~0u;
    static Error Swap(HBFile* file, uint32_t freePage, uint32_t usedPage)
    {
        if (++calls >= failFrom) return Error(kHBErrPageUnreadable);
        HBPlusTree tree(file);
        return tree.SwapPageNumbers(freePage, usedPage) ? Error() : Error(kHBErrPageUnreadable);
    }
};

// Runs with page-level locking, with per-file locking off and on.
class HBPlusTreeCompactTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(GetParam(), 8192, nullptr, true);
        HBFile::sSwapPageNumbersCall = nullptr;
        SwapRecorder::calls = 0;
        SwapRecorder::failFrom = ~0u;
    }
    void TearDown() override
    {
        HBFile::sSwapPageNumbersCall = nullptr;
        HBEngine::Shutdown();
    }

    // Stores the values 0 .. count-1 through a position, then deletes those keep rejects.
    std::map<int, bool> Fill(HBFile& file, int count, const std::function<bool(int)>& keep)
    {
        std::map<int, bool> kept;
        HBPosition root;
        file.GetRootPosition(root);
        EXPECT_EQ(root.GetState(), HBPosition::kAssociated);
        for (int n = 0; n < count; ++n) {
            const std::string value = ValueOf(n);
            root.Put(KeyOf({Name(n)}), value.data(), static_cast<unsigned>(value.size()));
        }
        // From the end: a tail freed this way gives back the last pages of the file.
        for (int n = count - 1; n >= 0; --n) {
            kept[n] = keep(n);
            if (!kept[n]) {
                EXPECT_TRUE(root.Delete(KeyOf({Name(n)}))) << Name(n);
            }
        }
        return kept;
    }

    EngineTest::TempFolder fFolder{"hbplustreecompact"};
};

} // namespace

TEST_P(HBPlusTreeCompactTest, FileShrinksByItsFreePagesAndKeepsEveryValue)
{
    ASSERT_TRUE(HBEngine::sEngine->IsPageLevelLocking());
    struct Case
    {
        const char* name;
        std::function<bool(int)> keep;
        bool exchanges; // free pages lie below the new end
    } cases[] = {
        {"thinned throughout", [](int n) { return n % 23 == 0 || n >= 520; }, true},
        {"a run freed in the middle", [](int n) { return n < 150 || n >= 450; }, true},
        {"the tail freed", [](int n) { return n < 250; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string posix = fFolder / (std::string(c.name) + ".qbd12");
        std::map<int, bool> kept;
        std::map<int, uint32_t> pageBefore;
        uint32_t newLast = 0;
        {
            HBFile file(PathOf(posix));
            ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
            kept = Fill(file, 600, c.keep);
            const uint32_t last = file.GetLastPageNum();
            const uint32_t free = file.GetFreePageCount();
            ASSERT_GT(free, 3u);
            newLast = last - free;
            ASSERT_EQ(FreeAtOrBelow(file, newLast) > 0, c.exchanges) << "the case's premise";
            for (const auto& [n, keep] : kept)
                if (keep) pageBefore[n] = PageOf(file, Name(n));

            ASSERT_FALSE(file.RemoveFreeBlocks());
            EXPECT_EQ(file.GetLastPageNum(), newLast);
            EXPECT_EQ(file.GetFreePageCount(), 0u);
            EXPECT_EQ(PagesOnDisk(file), newLast + 1);
            EXPECT_EQ(RootLastPage(file), newLast);
            EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
            EXPECT_FALSE(file.Verify(nullptr));
            ExpectValues(file, kept);
            unsigned moved = 0;
            for (const auto& [n, page] : pageBefore) {
                const uint32_t now = PageOf(file, Name(n));
                EXPECT_LE(now, newLast) << Name(n);
                moved += now != page ? 1 : 0;
            }
            EXPECT_EQ(moved > 0, c.exchanges);

            // The shorter file grows again from its new end.
            HBPosition root;
            file.GetRootPosition(root);
            for (int n = 600; n < 640; ++n) {
                const std::string value = ValueOf(n);
                root.Put(KeyOf({Name(n)}), value.data(), static_cast<unsigned>(value.size()));
                kept[n] = true;
            }
            EXPECT_GT(file.GetLastPageNum(), newLast);
            ASSERT_FALSE(file.Close());
        }
        HBFile file(PathOf(posix));
        file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
        ASSERT_FALSE(file.Open(File::kPermission_ReadWrite)) << "the compacted file verifies";
        EXPECT_EQ(file.GetFreePageCount(), 0u);
        EXPECT_EQ(RootLastPage(file) + 1, PagesOnDisk(file));
        ExpectValues(file, kept);
        EXPECT_FALSE(file.Close());
    }
}

TEST_P(HBPlusTreeCompactTest, FailedExchangeLeavesTheFileWholeAtItsOldLength)
{
    const std::string posix = fFolder / "fail.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    const std::map<int, bool> kept = Fill(file, 600, [](int n) { return n % 17 == 0 || n >= 480; });
    const uint32_t last = file.GetLastPageNum();
    const uint32_t free = file.GetFreePageCount();
    ASSERT_GE(FreeAtOrBelow(file, last - free), 3u);
    ASSERT_FALSE(file.Flush());
    const uint32_t pages = PagesOnDisk(file);

    HBFile::sSwapPageNumbersCall = SwapRecorder::Swap;
    SwapRecorder::failFrom = 3;
    EXPECT_EQ(file.RemoveFreeBlocks().GetCode(), kHBErrPageUnreadable);
    EXPECT_EQ(SwapRecorder::calls, 3u) << "the walk ends at the failed exchange";
    EXPECT_EQ(PagesOnDisk(file), pages);
    EXPECT_EQ(file.GetLastPageNum(), last);
    EXPECT_EQ(file.GetFreePageCount(), free) << "each exchange done traded one free page for another";
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    ExpectValues(file, kept);

    HBFile::sSwapPageNumbersCall = nullptr;
    ASSERT_FALSE(file.RemoveFreeBlocks());
    EXPECT_EQ(file.GetLastPageNum(), last - free);
    EXPECT_EQ(PagesOnDisk(file), last - free + 1);
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    ExpectValues(file, kept);
    ASSERT_FALSE(file.Close());

    HBFile again(PathOf(posix));
    again.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    ASSERT_FALSE(again.Open(File::kPermission_Read));
    ExpectValues(again, kept);
    EXPECT_FALSE(again.Close());
}

INSTANTIATE_TEST_SUITE_P(Locking, HBPlusTreeCompactTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithFileLocks") : std::string("PageLocksOnly");
                         });

namespace {

// The exchanges of one compaction with readers let in around them: readers start with the first
// exchange and, when asked, are parked after the last one until the compaction has returned, so
// that only the exchanges meet them; otherwise they also run beside the compaction's own
// bookkeeping (page 1 and each moved page pinned under frame locks, the flush, the cut).
struct ReadersAroundExchanges
{
    enum Phase : unsigned { kBefore, kExchanging, kParking, kAfter };
    static inline std::atomic<unsigned> phase{kBefore};
    static inline std::atomic<unsigned> parked{0};
    static inline std::atomic<unsigned> calls{0};
    static inline unsigned exchanges = 0;
    static inline unsigned readers = 0;
    static inline bool park = true;

    static inline std::atomic<unsigned> reads{0};

    // Bounded polls: a reader stuck for this long is a failure of its own.
    template <class Done> static void Await(Done&& done)
    {
        for (unsigned polls = 0; !done() && polls < 20000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static Error Swap(HBFile* file, uint32_t freePage, uint32_t usedPage)
    {
        // The readers are under way before each exchange, so that they meet it.
        const unsigned seen = reads.load();
        phase.store(kExchanging);
        Await([&] { return reads.load() >= seen + readers; });
        HBPlusTree tree(file);
        const bool done = tree.SwapPageNumbers(freePage, usedPage);
        if (++calls == exchanges && park) {
            phase.store(kParking);
            Await([] { return parked.load() >= readers; });
        }
        return done ? Error() : Error(kHBErrPageUnreadable);
    }
};

class LocksPlusTreeCompactTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(false, 8192, nullptr, true);
        ReadersAroundExchanges::phase = ReadersAroundExchanges::kBefore;
        ReadersAroundExchanges::parked = 0;
        ReadersAroundExchanges::calls = 0;
        ReadersAroundExchanges::reads = 0;
        ReadersAroundExchanges::park = true;
    }
    void ReadersBesideCompaction();
    void TearDown() override
    {
        HBFile::sSwapPageNumbersCall = nullptr;
        HBEngine::Shutdown();
    }
    EngineTest::TempFolder fFolder{"lockscompact"};
};

} // namespace

// Readers go on while pages move: the exchange holds the pages it changes, so every read finds
// its value whole, during every exchange and after. Readers couple down from page 1 while the
// exchange needs page 1 and the parents as well as the moved pages: the two never wait for each
// other.
TEST_F(LocksPlusTreeCompactTest, ReadersFindEveryValueWhilePagesMove)
{
    ReadersBesideCompaction();
}

// The same readers never parked: they also meet the compaction's bookkeeping pins of page 1 and
// of the moved pages, which take frame locks like every other pin under page-level locking.
TEST_F(LocksPlusTreeCompactTest, ReadersGoOnThroughTheWholeCompaction)
{
    ReadersAroundExchanges::park = false;
    ReadersBesideCompaction();
}

void LocksPlusTreeCompactTest::ReadersBesideCompaction()
{
    const std::string posix = fFolder / "readers.qbd12";
    HBFile file(PathOf(posix));
    ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
    std::vector<int> kept;
    {
        HBPosition root;
        file.GetRootPosition(root);
        ASSERT_EQ(root.GetState(), HBPosition::kAssociated);
        for (int n = 0; n < 600; ++n) {
            const std::string value = ValueOf(n);
            root.Put(KeyOf({Name(n)}), value.data(), static_cast<unsigned>(value.size()));
        }
        for (int n = 599; n >= 0; --n) {
            if (n % 19 == 0 || n >= 500)
                kept.push_back(n);
            else
                ASSERT_TRUE(root.Delete(KeyOf({Name(n)})));
        }
    }
    const uint32_t newLast = file.GetLastPageNum() - file.GetFreePageCount();
    using Gate = ReadersAroundExchanges;
    Gate::exchanges = FreeAtOrBelow(file, newLast);
    ASSERT_GT(Gate::exchanges, 3u);
    Gate::readers = 3;
    HBFile::sSwapPageNumbersCall = Gate::Swap;

    std::atomic<unsigned> wrong{0}, duringExchanges{0};
    auto reader = [&](unsigned start) {
        while (Gate::phase.load() == Gate::kBefore)
            std::this_thread::yield();
        // Every value at least once after the compaction ended.
        for (size_t i = start, after = 0; after < kept.size(); ++i) {
            if (Gate::phase.load() == Gate::kParking) {
                ++Gate::parked;
                while (Gate::phase.load() == Gate::kParking)
                    std::this_thread::yield();
            }
            const bool exchanging = Gate::phase.load() == Gate::kExchanging;
            if (!exchanging) ++after;
            const int n = kept[i % kept.size()];
            HBPosition root;
            file.GetRootPosition(root);
            std::string value;
            if (root.GetValue(KeyOf({Name(n)}), value) == HBPosition::kAbsent || value != ValueOf(n)) ++wrong;
            ++Gate::reads;
            if (exchanging) ++duringExchanges;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Gate::readers; ++t)
        threads.emplace_back(reader, t * 17);
    const Error error = file.RemoveFreeBlocks();
    Gate::phase = Gate::kAfter;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(error) << error.GetCode();
    EXPECT_EQ(Gate::calls.load(), Gate::exchanges);
    EXPECT_EQ(wrong.load(), 0u) << "of " << Gate::reads.load() << " reads";
    EXPECT_GT(duringExchanges.load(), 0u);
    EXPECT_EQ(file.GetLastPageNum(), newLast);
    EXPECT_EQ(PagesOnDisk(file), newLast + 1);
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    EXPECT_FALSE(file.Close());
}

namespace {

// Exchanges on a tree of three levels: pages of every level, a page and its own parent, and two
// neighbours, each checked through every level's chain, the page checks and every value.
class HBPlusTreeExchangeTest : public EngineTest::PageLockedFixture
{
protected:
    HBPlusTreeExchangeTest() : PageLockedFixture("hbplustreeexchange") {}

    static EngineTest::KeyPath LongKey(int n)
    {
        // Long keys fill index pages after a few dozen data pages.
        return {std::string(180, 'x') + Name(n)};
    }

    // Stores values until page 1 is two levels above the data pages.
    int Grow(HBFile& file)
    {
        HPosSlot slot = EngineTest::RootSlot(file);
        int n = 0;
        for (; n < 400 && RootLevel(file) < 2; ++n)
            EXPECT_TRUE(EngineTest::TreePut(file, slot, LongKey(n), ValueOf(n)));
        EXPECT_EQ(RootLevel(file), 2u);
        return n;
    }
};


} // namespace

TEST_F(HBPlusTreeExchangeTest, PagesOfEveryLevelAParentAndItsChildAndNeighboursExchangeTheirNumbers)
{
    using Shapes = std::vector<EngineTest::PageShape>;
    struct Case
    {
        const char* name;
        // The two pages to exchange, picked from the tree's pages.
        std::function<std::pair<uint32_t, uint32_t>(HBFile&, const Shapes&)> pick;
    } cases[] = {
        {"an index page and a free page",
         [](HBFile& file, const Shapes& pages) {
             uint32_t index = 0;
             for (const auto& page : pages)
                 if (page.level == 1 && page.prev != 0 && index == 0) index = page.number;
             uint32_t free = 0;
             for (uint32_t n = 2; n <= file.GetLastPageNum() && free == 0; ++n)
                 if (file.IsFreePage(n)) free = n;
             return std::make_pair(index, free);
         }},
        {"a data page and its parent",
         [](HBFile& file, const Shapes& pages) {
             uint32_t index = 0;
             for (const auto& page : pages)
                 if (page.level == 1 && page.prev != 0 && index == 0) index = page.number;
             const std::vector<uint32_t> children = EntriesOf(file, index);
             return std::make_pair(children.empty() ? 0u : children[children.size() / 2], index);
         }},
        {"two neighbours",
         [](HBFile&, const Shapes& pages) {
             for (const auto& page : pages)
                 if (page.level == 0 && page.prev != 0 && page.next != 0)
                     return std::make_pair(page.number, page.next);
             return std::make_pair(0u, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBFile& file = MakeFile(std::string(c.name).substr(0, 8) + ".qbd12");
        const int count = Grow(file);
        // A few values go, so that a page is freed for the first case.
        HBPlusTree tree(&file);
        HPosSlot slot = EngineTest::RootSlot(file);
        for (int n = 10; n < 14; ++n)
            ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(LongKey(n)))) << n;
        const auto before = EngineTest::CheckTreePages(file, EngineTest::PagePins::kAlone);
        const auto [a, b] = c.pick(file, before);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        const bool bFree = file.IsFreePage(b);
        ASSERT_TRUE(tree.SwapPageNumbers(a, b));
        if (bFree) {
            // The free set is the compaction's to keep.
            file.RemoveFreePageNum(b);
            file.AddFreePageNum(a);
        }
        const auto after = EngineTest::CheckTreePages(file, EngineTest::PagePins::kAlone);
        ASSERT_EQ(after.size(), before.size());
        // Every page stands where the other stood, with the other's number and level.
        for (size_t i = 0; i < before.size(); ++i) {
            const uint32_t was = before[i].number;
            const uint32_t expected = was == a ? b : was == b ? a : was;
            EXPECT_EQ(after[i].number, expected) << "position " << i;
            EXPECT_EQ(after[i].level, before[i].level) << "position " << i;
            EXPECT_EQ(after[i].freeSpace, before[i].freeSpace) << "position " << i;
        }
        if (bFree) {
            EXPECT_TRUE(file.IsFreePage(a));
        }
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        HPosSlot reads = EngineTest::RootSlot(file);
        for (int n = 0; n < count; ++n)
            EXPECT_EQ(EngineTest::TreeGet(file, reads, LongKey(n)),
                      n >= 10 && n < 14 ? "<absent>" : ValueOf(n))
                << n;
    }
}
