// Removal of an emptied data page that is the last child of its index page while a next page
// follows under the next index page: the emptied page keeps its number and takes the next page's
// content, the next page's number is freed, and both index pages name the right pages; with the
// neighbouring index page locked by another thread the delete starts over and never waits.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include <gtest/gtest.h>

#include "EngineTestPlusTree.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::Cache;
using EngineTest::EntriesOf;
using EngineTest::KeyOf;
using EngineTest::RootLevel;
using EngineTest::KeyPath;
using EngineTest::PageOf;
using EngineTest::PageShape;
using EngineTest::RootSlot;
using EngineTest::TreeGet;
using EngineTest::TreePut;

// Long keys fill index pages after a few dozen data pages, so page 1 gets a level above them.
KeyPath LongKey(int n)
{
    char tail[16];
    std::snprintf(tail, sizeof tail, "%04d", n);
    return {std::string(180, 'q') + tail};
}

std::string ValueOf(int n)
{
    return std::string(900, static_cast<char>('a' + n % 26));
}


class HBPlusTreeRemoveTest : public EngineTest::PageLockedFixture
{
protected:
    HBPlusTreeRemoveTest() : PageLockedFixture("hbplustreeremove") {}

    // A tree of three levels; parent is the first index page of level 1, page the last data page
    // under it, next the data page after it (the first under right, parent's neighbour).
    void Build(HBFile& file)
    {
        HPosSlot slot = RootSlot(file);
        for (int n = 0; n < 400 && RootLevel(file) < 2; ++n, fCount = n)
            ASSERT_TRUE(TreePut(file, slot, LongKey(n), ValueOf(n)));
        ASSERT_EQ(RootLevel(file), 2u);
        for (const PageShape& shape : EngineTest::CheckTreePages(file, EngineTest::PagePins::kAlone))
            if (shape.level == 1 && shape.prev == 0) {
                fParent = shape.number;
                fRight = shape.next;
            }
        ASSERT_NE(fParent, 0u);
        ASSERT_NE(fRight, 0u);
        const std::vector<uint32_t> under = EntriesOf(file, fParent);
        ASSERT_GE(under.size(), 3u);
        fPage = under.back();
        fNext = EntriesOf(file, fRight).front();
        for (int n = 0; n < fCount; ++n) {
            const uint32_t at = PageOf(file, LongKey(n));
            if (at == fPage) fOnPage.push_back(n);
            if (at == fNext && fFirstOfNext < 0) fFirstOfNext = n;
        }
        ASSERT_FALSE(fOnPage.empty());
        ASSERT_EQ(fFirstOfNext, fOnPage.back() + 1) << "the next page follows in the chain";
    }

    // Every page checks, none stays pinned, and every value not deleted reads back.
    void ExpectWhole(HBFile& file, const std::vector<int>& deleted)
    {
        EngineTest::CheckTreePages(file, EngineTest::PagePins::kAlone);
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        HPosSlot slot = RootSlot(file);
        for (int n = 0; n < fCount; ++n) {
            const bool gone = std::find(deleted.begin(), deleted.end(), n) != deleted.end();
            EXPECT_EQ(TreeGet(file, slot, LongKey(n)), gone ? "<absent>" : ValueOf(n)) << n;
        }
    }

    int fCount = 0;
    uint32_t fParent = 0, fRight = 0, fPage = 0, fNext = 0;
    std::vector<int> fOnPage;
    int fFirstOfNext = -1;
};

} // namespace

TEST_F(HBPlusTreeRemoveTest, AnEmptiedLastChildTakesTheNextPageUnderTheNextParent)
{
    HBFile& file = MakeFile("last.qbd12");
    Build(file);
    if (HasFatalFailure()) return;
    HPosSlot slot = RootSlot(file);
    HBPlusTree tree(&file);
    const std::vector<uint32_t> parentBefore = EntriesOf(file, fParent);
    std::vector<uint32_t> rightBefore = EntriesOf(file, fRight);
    const uint32_t freeBefore = file.GetFreePageCount();
    std::vector<int> deleted;
    for (int n : fOnPage) {
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(LongKey(n)))) << n;
        deleted.push_back(n);
    }
    EXPECT_EQ(PageOf(file, LongKey(fFirstOfNext)), fPage) << "the next page's content took the number";
    EXPECT_TRUE(file.IsFreePage(fNext));
    EXPECT_FALSE(file.IsFreePage(fPage));
    EXPECT_EQ(file.GetFreePageCount(), freeBefore + 1);
    // The parent lost its last entry; the next parent's first entry names the number kept.
    const std::vector<uint32_t> parentAfter(parentBefore.begin(), parentBefore.end() - 1);
    EXPECT_EQ(EntriesOf(file, fParent), parentAfter);
    rightBefore.front() = fPage;
    EXPECT_EQ(EntriesOf(file, fRight), rightBefore);
    ExpectWhole(file, deleted);
}

// The neighbouring index page is outside the delete's descent: while another thread holds it the
// delete starts over a bounded number of times and ends false with nothing changed or pinned.
TEST_F(HBPlusTreeRemoveTest, ABusyNextParentRestartsTheDeleteInsteadOfWaiting)
{
    HBFile& file = MakeFile("busy.qbd12");
    Build(file);
    if (HasFatalFailure()) return;
    HPosSlot slot = RootSlot(file);
    HBPlusTree tree(&file);
    std::vector<int> deleted;
    for (size_t i = 0; i + 1 < fOnPage.size(); ++i) {
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(LongKey(fOnPage[i]))));
        deleted.push_back(fOnPage[i]);
    }
    const int last = fOnPage.back();
    ASSERT_EQ(PageOf(file, LongKey(last)), fPage);
    HFrame* held = Cache().PinPage(1, &file, fRight, kPinExclusive);
    ASSERT_NE(held, nullptr);
    std::thread other([&] {
        HPosSlot own = RootSlot(file);
        HBPlusTree mine(&file);
        EXPECT_FALSE(mine.DeleteKey(own, KeyOf(LongKey(last))));
        EXPECT_EQ(mine.GetCurrentFrame(), nullptr);
    });
    other.join();
    Cache().UnpinPage(1, held, false);
    ExpectWhole(file, deleted);
    EXPECT_EQ(PageOf(file, LongKey(fFirstOfNext)), fNext) << "nothing moved";

    ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(LongKey(last))));
    deleted.push_back(last);
    EXPECT_EQ(PageOf(file, LongKey(fFirstOfNext)), fPage);
    EXPECT_TRUE(file.IsFreePage(fNext));
    ExpectWhole(file, deleted);
}
