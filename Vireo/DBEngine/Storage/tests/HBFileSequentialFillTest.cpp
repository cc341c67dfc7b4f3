// The file's sequential-fill flag under page-level locking: a full data page whose right
// neighbour is at least half empty lends its last keys to it while the flag is clear, and splits
// instead, leaving the neighbour as it was, while the flag is set.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using EngineTest::KeyOf;
using EngineTest::PathOf;

HCacheMgr& Cache()
{
    return HBEngine::sEngine->GetCache();
}

std::string Name(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "v%03d", n);
    return text;
}

HPosSlot RootSlot(HBFile& file)
{
    HPosSlot slot;
    slot.fFile = &file;
    slot.fAnchorNode = HSlotPos(0, 0);
    AppendSubkey(slot.fCurrentKey.Bytes(), KBeginH);
    return slot;
}

std::string ValueOf(const std::string& name, size_t size)
{
    std::string value(size, '\0');
    for (size_t i = 0; i < size; ++i)
        value[i] = static_cast<char>('a' + (name.back() + i * 5) % 26);
    return value;
}

bool Put(HBFile& file, HPosSlot& slot, const std::string& name, size_t size)
{
    HBPlusTree tree(&file);
    std::string value = ValueOf(name, size);
    BlobProxy proxy(value.data(), static_cast<unsigned>(value.size()));
    return tree.InsertKeyValue(slot, KeyOf({name}), proxy, static_cast<unsigned short>(value.size()));
}

std::string Get(HBFile& file, HPosSlot& slot, const std::string& name)
{
    HBPlusTree tree(&file);
    std::vector<char> buffer(4100);
    BlobProxy proxy(buffer.data(), static_cast<unsigned>(buffer.size()));
    bool isValue = false;
    if (!tree.SearchKey(slot, KeyOf({name}), &isValue, proxy) || !isValue) return "<absent>";
    return std::string(buffer.data(), proxy.GetPosition());
}

uint32_t PageOf(HBFile& file, const std::string& name)
{
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    if (!tree.DescendViaIndexPages(slot, KeyOf({name}), nullptr)) return 0;
    const uint32_t page = tree.GetCurrentFrame()->GetPageNum();
    tree.DoNotSaveAnchorPosition();
    return page;
}

struct PageState
{
    uint16_t freeSpace = 0, capacity = 0;
    uint32_t next = 0;
    HBKey<255> firstKey;
};

int Compare(const HBKey<255>& a, const HBKey<255>& b)
{
    return CompareFullKeys(a.Bytes(), b.Bytes());
}

PageState StateOf(HBFile& file, uint32_t page)
{
    PageState state;
    HFrame* frame = Cache().PinPage(1, &file, page, kPinShared);
    if (frame == nullptr) {
        ADD_FAILURE() << "page " << page << " could not be pinned";
        return state;
    }
    const HPage& content = *frame->GetPage();
    state.freeSpace = static_cast<uint16_t>(content.Header().fFreeSpace);
    state.capacity = content.GetCapacity();
    state.next = content.Header().fNextPage;
    content.FirstLeaf(state.firstKey);
    Cache().UnpinPage(1, frame, false);
    return state;
}

class HBFileSequentialFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HBEngine::Startup(true, 8192, nullptr, true);
        Cache().SetFlushDelay(3600);
    }
    void TearDown() override { HBEngine::Shutdown(); }

    EngineTest::TempFolder fFolder{"hbfileseqfill"};
};

} // namespace

TEST_F(HBFileSequentialFillTest, FullPageSplitsInsteadOfLendingWhileTheFlagIsSet)
{
    ASSERT_TRUE(HBEngine::sEngine->IsPageLevelLocking());
    struct Case
    {
        const char* name;
        bool sequential;
    } cases[] = {{"flag clear: lends", false}, {"flag set: splits", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBFile file(PathOf(fFolder / (std::string(c.sequential ? "set" : "clear") + ".qbd12")));
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        EXPECT_FALSE(file.IsSequentialFill()) << "a file starts with the flag clear";
        HPosSlot slot = RootSlot(file);
        std::vector<std::string> names;
        for (int n = 0; n < 40; ++n) {
            names.push_back(Name(n));
            ASSERT_TRUE(Put(file, slot, names.back(), 300));
        }
        // The keys of the first data page and of its right neighbour.
        const uint32_t first = PageOf(file, Name(0));
        const uint32_t second = StateOf(file, first).next;
        ASSERT_NE(second, 0u);
        std::vector<int> left, right;
        for (int n = 0; n < 40; ++n) {
            const uint32_t page = PageOf(file, Name(n));
            if (page == first) left.push_back(n);
            if (page == second) right.push_back(n);
        }
        ASSERT_GE(left.size(), 3u);
        ASSERT_GE(right.size(), 6u);
        // The neighbour is made at least half empty, short of being worth a merge.
        for (size_t i = 0; StateOf(file, second).freeSpace < 2100 && i + 1 < right.size(); ++i) {
            HBPlusTree tree(&file);
            ASSERT_TRUE(tree.DeleteKey(slot, KeyOf({Name(right[i])})));
            names.erase(std::find(names.begin(), names.end(), Name(right[i])));
        }
        const PageState neighbour = StateOf(file, second);
        ASSERT_GE(neighbour.freeSpace, neighbour.capacity / 2u);
        ASSERT_LE(neighbour.freeSpace, 3056u);
        const uint32_t usedBefore = file.GetLastPageNum() - file.GetFreePageCount();

        file.SetSequentialFill(c.sequential);
        EXPECT_EQ(file.IsSequentialFill(), c.sequential);
        // Values between the first page's keys until it has no room left.
        const int extra = static_cast<int>(StateOf(file, first).freeSpace / 300) + 1;
        for (int i = 0; i < extra; ++i) {
            names.push_back(Name(left[1]) + "x" + std::to_string(i));
            ASSERT_TRUE(Put(file, slot, names.back(), 300));
        }

        const uint32_t usedAfter = file.GetLastPageNum() - file.GetFreePageCount();
        const PageState after = StateOf(file, second);
        if (c.sequential) {
            EXPECT_EQ(usedAfter, usedBefore + 1) << "the full page split";
            EXPECT_EQ(Compare(after.firstKey, neighbour.firstKey), 0) << "the neighbour lent nothing";
            EXPECT_EQ(after.freeSpace, neighbour.freeSpace);
        } else {
            EXPECT_EQ(usedAfter, usedBefore) << "no page was added";
            EXPECT_LT(Compare(after.firstKey, neighbour.firstKey), 0)
                << "the neighbour took keys from its left";
        }
        for (const std::string& name : names)
            EXPECT_EQ(Get(file, slot, name), ValueOf(name, 300)) << name;
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
        file.SetSequentialFill(false);
        EXPECT_FALSE(file.Close());
    }
}
