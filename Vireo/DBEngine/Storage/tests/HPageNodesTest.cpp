#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/DBEngine/Storage/tests/PageTestPaths.h"

#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <random>
#include <set>
#include <vector>

using namespace Vireo;
using namespace Vireo::PageTest;

namespace {

Bytes KeyOf(const Path& path)
{
    Bytes k{0};
    for (const Bytes& c : path) {
        Bytes s = Sub(c);
        k.insert(k.end(), s.begin(), s.end());
    }
    k[0] = static_cast<unsigned char>(k.size() - 1);
    return k;
}

// Leaves with data, read back through a fresh decode of the stored form.
std::map<Bytes, Bytes> StoredLeaves(const HPage& page)
{
    Bytes image(20 + page.GetCapacity(), 0);
    page.ToDiskFmt(image.data());
    image[7] = 1; // a previous page, so an empty page is not taken for damage
    HPage copy(page.GetCapacity());
    EXPECT_FALSE(copy.ReadDiskImage(image.data(), image.size(), false));
    std::map<Bytes, Bytes> leaves;
    unsigned sum = 0;
    for (unsigned level = 1; level <= 16; ++level) {
        for (unsigned i = 0; i < copy.Matrix().Count(level); ++i) {
            HSlotPos pos(static_cast<uint16_t>(level), static_cast<uint16_t>(i));
            sum += copy.GetBufferSize(pos);
            if (copy.HasChildren(pos) || copy.IsMarker(pos)) continue;
            HBKey<255> key;
            copy.FullPath(pos, key);
            Bytes value;
            VectorProxy<unsigned char> proxy(value);
            copy.GetSlotData(pos, proxy);
            leaves[Bytes(key.Bytes(), key.Bytes() + key.Size())] = value;
        }
    }
    EXPECT_EQ(sum, copy.GetUsedBytes());
    return leaves;
}

} // namespace

TEST(HPageNodesTest, RoomNeeded)
{
    const unsigned char three[] = {3, 1, 2, 3}, four[] = {4, 1, 2, 3, 4};
    EXPECT_EQ(HPage::InsertDataRoomNeeded(three, 8, false), 12u);
    EXPECT_EQ(HPage::InsertDataRoomNeeded(four, 9, false), 16u);
    EXPECT_EQ(HPage::InsertDataRoomNeeded(KBeginH, 0, false), 3u);
    EXPECT_EQ(HPage::InsertDataRoomNeeded(three, 256, true), 1u + 3 + 2 + 256 + 2);
    HBKey<255> key;
    key.Append("\x01", 1).Append("abcd", 4);
    // (1 + 1 + 2 + 2) for the inner node, (1 + 1 + 4 + 4 + 2) for the leaf with 4 bytes.
    EXPECT_EQ(HPage::KeyValRoomNeeded(key, 4), 6u + 12u);
}

TEST(HPageNodesTest, HierarchyRoomAndLevels)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    EXPECT_EQ(page.GetUsedBytes(), 2u);
    const unsigned char sub[] = {1, 'a'};
    NullBlobProxy none;
    const unsigned freeBefore = page.Header().fFreeSpace;
    ASSERT_TRUE(page.InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), sub, none, 0, true));
    EXPECT_EQ(freeBefore - page.Header().fFreeSpace, 2u); // flag and content; 2 kept back
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(1, 1)));
    EXPECT_EQ(freeBefore - page.Header().fFreeSpace, 4u);
    EXPECT_TRUE(page.HasChildren(HSlotPos(1, 1)));
    EXPECT_FALSE(page.AddHierarchy(HSlotPos(16, 0)));
    // The only child deleted: the bit goes, the node stays.
    HPage one;
    ASSERT_TRUE(one.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(one.InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), sub, none, 0, false));
    ASSERT_TRUE(one.InsertNode(HSlotPos(2, 0), HSlotPos(1, 1), sub, none, 0, false));
    EXPECT_TRUE(one.HasChildren(HSlotPos(1, 1)));
    one.DeleteNode(HSlotPos(2, 0));
    EXPECT_FALSE(one.HasChildren(HSlotPos(1, 1)));
    EXPECT_EQ(one.Matrix().Count(1), 3u);
    // A full page refuses without changing anything.
    HPage tiny(6);
    ASSERT_TRUE(tiny.AddHierarchy(HSlotPos(0, 0)));
    Bytes data(8, 1);
    VectorProxy<unsigned char> proxy(data);
    EXPECT_FALSE(tiny.InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), sub, proxy, 8, false));
    EXPECT_EQ(tiny.GetUsedBytes(), 2u);
    EXPECT_EQ(tiny.Matrix().Count(1), 2u);
}

TEST(HPageNodesTest, AddFragmentJoins)
{
    HDeleteRange range;
    range.AddFragment(0, 10);
    range.AddFragment(15, 3);
    range.AddFragment(10, 5);
    ASSERT_EQ(range.Fragments().size(), 1u);
    EXPECT_EQ(range.Fragments()[0], (HDeleteRange::HFragment{0, 18}));
    range.AddFragment(30, 2);
    range.AddFragment(25, 5);
    range.AddFragment(20, 1);
    ASSERT_EQ(range.Fragments().size(), 3u);
    EXPECT_EQ(range.Fragments()[1], (HDeleteRange::HFragment{20, 1}));
    EXPECT_EQ(range.Fragments()[2], (HDeleteRange::HFragment{25, 7}));
}

TEST(HPageNodesTest, RandomInsertsAndDeletesMatchModel)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        HPage page;
        ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
        std::map<Path, Bytes> model;
        std::set<Path> inner;
        for (int step = 0; step < 150; ++step) {
            if (model.empty() || uniform(0, 3) != 0) {
                Path path;
                int depth = uniform(1, 4);
                for (int d = 0; d < depth; ++d) {
                    Bytes c(static_cast<size_t>(uniform(1, 5)));
                    for (auto& b : c) b = static_cast<unsigned char>(uniform(0, 3) * 60);
                    path.push_back(c);
                }
                // A node holds data or children, never both.
                bool clash = inner.count(path) > 0 || model.count(path) > 0;
                for (size_t n = 1; n < path.size() && !clash; ++n) clash = model.count(Path(path.begin(), path.begin() + static_cast<long>(n))) > 0;
                if (clash) continue;
                Bytes data(static_cast<size_t>(uniform(0, 1) ? uniform(0, 9) : uniform(250, 300)));
                for (auto& b : data) b = static_cast<unsigned char>(uniform(0, 255));
                if (!InsertPath(page, path, data)) break; // page full
                model[path] = data;
                for (size_t n = 1; n < path.size(); ++n) inner.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
            } else if (uniform(0, 1) == 0) {
                auto it = model.begin();
                std::advance(it, uniform(0, static_cast<int>(model.size()) - 1));
                HSlotPos pos = Locate(page, it->first);
                ASSERT_FALSE(pos.IsNone());
                page.DeleteNode(pos);
                model.erase(it);
            } else {
                // Remove a whole first-level section with a delete range.
                auto it = model.begin();
                std::advance(it, uniform(0, static_cast<int>(model.size()) - 1));
                const Path head{it->first[0]};
                HSlotPos pos = Locate(page, head);
                ASSERT_FALSE(pos.IsNone());
                HDeleteRange range;
                page.DeleteSection(pos, pos, range);
                page.ProcessDelete(range);
                for (auto m = model.begin(); m != model.end();) m = m->first[0] == head[0] ? model.erase(m) : std::next(m);
                for (auto n = inner.begin(); n != inner.end();) n = (*n)[0] == head[0] ? inner.erase(n) : std::next(n);
            }
            std::map<Bytes, Bytes> expected;
            for (const auto& [path, data] : model) expected[KeyOf(path)] = data;
            ASSERT_EQ(StoredLeaves(page), expected) << seed << " step " << step;
        }
    }
}

TEST(HPageNodesTest, LeafWalks)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(InsertPath(page, {{1}, {2}}, {7}));
    ASSERT_TRUE(InsertPath(page, {{1}, {3}, {4}}, {8}));
    ASSERT_TRUE(InsertPath(page, {{5}}, {9}));
    // Pre-order leaves: begin, [1: begin, 2, [3: begin, 4, end], end], 5, end.
    std::vector<HSlotPos> forward;
    for (HSlotPos p = page.FirstLeaf(); !p.IsNone(); p = page.FindNextLeaf(p)) forward.push_back(p);
    ASSERT_EQ(forward.size(), 9u);
    std::vector<HSlotPos> backward;
    for (HSlotPos p = page.LastLeaf(); !p.IsNone(); p = page.FindPreviousLeaf(p)) backward.push_back(p);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(page.FindNextLeaf(page.LastLeaf()), HSlotPos(0xFFFF, 0xFFFF));
    EXPECT_EQ(page.FindPreviousLeaf(page.FirstLeaf()), HSlotPos(0xFFFF, 0xFFFF));
    HBKey<255> key;
    page.LastLeaf(key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{2, 0, 0xFF}));
    page.FirstLeaf(key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{2, 0, 1}));
    EXPECT_FALSE(page.HasOneLeaf());
    HBKey<255> leaf;
    page.FullPath(forward[4], leaf);
    EXPECT_EQ(Bytes(leaf.Bytes(), leaf.Bytes() + leaf.Size()), (Bytes{6, 1, 1, 1, 3, 1, 4}));

    // A key too small for the whole path keeps the sub-keys that fit and never writes past itself.
    struct Guarded {
        HBKey<5> key;
        unsigned char guard[8];
    } small;
    std::memset(small.guard, 0xEE, sizeof small.guard);
    page.FullPath(forward[4], small.key);
    EXPECT_EQ(Bytes(small.key.Bytes(), small.key.Bytes() + small.key.Size()), (Bytes{4, 1, 1, 1, 3}));
    for (unsigned char g : small.guard) EXPECT_EQ(g, 0xEE);
}

namespace {

void CopyChildren(const HPage& source, HSlotPos from, HPage& dest, HSlotPos destParent)
{
    HSlotPos first, last;
    if (source.NumChildren(from, first, last) == 0) return;
    const auto level = static_cast<uint16_t>(from.fLevel + 1);
    HPage::HAppendRec record{destParent, HSlotPos(level, 0)};
    // Children go after what the parent already has on the level.
    HSlotPos dFirst, dLast;
    record.fInsert.fIndex = static_cast<uint16_t>(dest.NumChildren(destParent, dFirst, dLast) > 0
                                                      ? dLast.fIndex + 1
                                                      : dest.RightSiblings1stChild(destParent).fIndex);
    if (destParent.fLevel == 0) record.fInsert.fIndex = static_cast<uint16_t>(dest.Matrix().Count(1));
    for (unsigned i = first.fIndex; i <= last.fIndex; ++i) {
        const HSlotPos src(level, static_cast<uint16_t>(i));
        const HSlotPos at = record.fInsert;
        ASSERT_TRUE(dest.AppendSlot(record, source, src));
        ASSERT_NO_FATAL_FAILURE(CopyChildren(source, src, dest, at));
    }
}

HPage RandomPage(uint32_t seed, std::map<Path, Bytes>* model = nullptr)
{
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    HPage page;
    EXPECT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    std::set<Path> inner;
    std::map<Path, Bytes> leaves;
    for (int step = 0; step < 60; ++step) {
        Path path;
        int depth = uniform(1, 4);
        for (int d = 0; d < depth; ++d) path.push_back(Bytes{static_cast<unsigned char>(uniform(0, 5))});
        bool clash = inner.count(path) > 0 || leaves.count(path) > 0;
        for (size_t n = 1; n < path.size() && !clash; ++n) clash = leaves.count(Path(path.begin(), path.begin() + static_cast<long>(n))) > 0;
        if (clash) continue;
        Bytes data(static_cast<size_t>(uniform(0, 12)), static_cast<unsigned char>(step));
        if (!InsertPath(page, path, data)) break;
        leaves[path] = data;
        for (size_t n = 1; n < path.size(); ++n) inner.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
    }
    if (model) *model = leaves;
    return page;
}

} // namespace

TEST(HPageNodesTest, AppendSlotCopiesATreeInPreOrder)
{
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        HPage source = RandomPage(seed);
        HPage dest;
        ASSERT_NO_FATAL_FAILURE(CopyChildren(source, HSlotPos(0, 0), dest, HSlotPos(0, 0)));
        EXPECT_EQ(dest.GetUsedBytes(), source.GetUsedBytes());
        Bytes a(20 + source.GetCapacity(), 0), b(20 + dest.GetCapacity(), 0);
        source.ToDiskFmt(a.data());
        dest.ToDiskFmt(b.data());
        EXPECT_EQ(a, b) << seed;
    }
}

TEST(HPageNodesTest, PrevLeafFollowsThePath)
{
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        HPage page = RandomPage(seed);
        std::vector<HSlotPos> expected;
        for (HSlotPos p = page.LastLeaf(); !p.IsNone(); p = page.FindPreviousLeaf(p)) expected.push_back(p);
        HSlotPos path[17];
        HSlotPos pos = page.LastLeaf(path);
        std::vector<HSlotPos> walked{pos};
        while (page.PrevLeaf(pos, path, nullptr)) walked.push_back(pos);
        EXPECT_EQ(walked, expected) << seed;
        EXPECT_TRUE(page.IsFirstLeaf(walked.back()));
        EXPECT_TRUE(page.IsFirstLeafPath(HSlotPos(1, 0)));
        EXPECT_FALSE(page.IsFirstLeafPath(HSlotPos(1, 1)));
    }
}

TEST(HPageNodesTest, EntireTreeAbove)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(InsertPath(page, {{1}, {2}}, {7}));
    EXPECT_TRUE(page.IsEntireTreeAbove(HSlotPos(0, 0), HSlotPos(0, 0)));
    EXPECT_TRUE(page.IsEntireTreeAbove(HSlotPos(1, 0), HSlotPos(1, 2)));
    EXPECT_FALSE(page.IsEntireTreeAbove(HSlotPos(1, 0), HSlotPos(1, 1)));
    // Level 2 hangs under the middle node only, not under the first and last of level 1.
    EXPECT_FALSE(page.IsEntireTreeAbove(HSlotPos(2, 0), HSlotPos(2, 2)));
    HPage single;
    const unsigned char sub[] = {1, 'a'};
    NullBlobProxy none;
    ASSERT_TRUE(single.InsertNode(HSlotPos(1, 0), HSlotPos(0, 0), sub, none, 0, false));
    ASSERT_TRUE(single.InsertNode(HSlotPos(2, 0), HSlotPos(1, 0), sub, none, 0, false));
    ASSERT_TRUE(single.InsertNode(HSlotPos(2, 1), HSlotPos(1, 0), sub, none, 0, false));
    EXPECT_TRUE(single.IsEntireTreeAbove(HSlotPos(2, 0), HSlotPos(2, 1)));
    HSlotPos path[17];
    path[1] = HSlotPos(1, 0);
    EXPECT_EQ(single.KeyValRoomNeeded(HSlotPos(2, 1), path), 4u);
}
