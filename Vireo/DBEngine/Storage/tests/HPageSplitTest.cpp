#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/DBEngine/Storage/tests/PageTestPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using namespace Vireo;
using namespace Vireo::PageTest;

namespace {

// A data page filled with random paths until its used bytes reach fill (or it is full).
HPage RandomPage(uint32_t seed, unsigned fill, int maxData = 40)
{
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    HPage page;
    page.Header().fPrevPage = 7;
    page.Header().fNextPage = 9;
    EXPECT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    std::set<Path> inner, leaves;
    int misses = 0;
    for (int step = 0; step < 4000 && page.GetUsedBytes() < fill && misses < 20; ++step) {
        Path path;
        const int depth = uniform(1, 5);
        for (int d = 0; d < depth; ++d) path.push_back(Bytes{static_cast<unsigned char>(uniform(0, 7))});
        bool clash = inner.count(path) > 0 || leaves.count(path) > 0;
        for (size_t n = 1; n < path.size() && !clash; ++n) clash = leaves.count(Path(path.begin(), path.begin() + static_cast<long>(n))) > 0;
        if (clash) continue;
        Bytes data(static_cast<size_t>(uniform(0, maxData)), static_cast<unsigned char>(step));
        HPage before(page);
        if (!InsertPath(page, path, data)) {
            page = before;
            ++misses;
            continue;
        }
        leaves.insert(path);
        for (size_t n = 1; n < path.size(); ++n) inner.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
    }
    return page;
}

struct Node {
    Bytes path;
    Bytes buffer;
    bool operator==(const Node&) const = default;
};

// The page's nodes in pre-order: full path and buffer bytes.
std::vector<Node> PreOrder(const HPage& page)
{
    std::vector<Node> nodes;
    auto walk = [&](auto& self, HSlotPos pos) -> void {
        HSlotPos first, last;
        if (pos.fLevel != 0 && !page.HasChildren(pos)) return;
        if (page.NumChildren(pos, first, last) == 0) return;
        for (unsigned i = first.fIndex; i <= last.fIndex; ++i) {
            const HSlotPos child(first.fLevel, static_cast<uint16_t>(i));
            HBKey<255> key;
            page.FullPath(child, key);
            const unsigned char* data = page.Data() + page.Matrix().Get(child).fDataOffset;
            nodes.push_back({Bytes(key.Bytes(), key.Bytes() + key.Size()), Bytes(data, data + page.GetBufferSize(child))});
            self(self, child);
        }
    };
    walk(walk, HSlotPos(0, 0));
    return nodes;
}

Bytes Image(const HPage& page)
{
    Bytes image(20 + page.GetCapacity(), 0);
    page.ToDiskFmt(image.data());
    return image;
}

// The page survives its stored form: it decodes strictly to the same nodes, and its used
// bytes are exactly its buffers.
void ExpectDecodes(const HPage& page)
{
    HPage copy(page.GetCapacity());
    Bytes image = Image(page);
    ASSERT_FALSE(copy.ReadDiskImage(image.data(), image.size(), false));
    EXPECT_EQ(PreOrder(copy), PreOrder(page));
    unsigned sum = 0;
    for (const Node& n : PreOrder(page)) sum += static_cast<unsigned>(n.buffer.size());
    EXPECT_EQ(sum, page.GetUsedBytes());
}

// Left's nodes followed by right's, without right's repeated ancestors.
std::vector<Node> Joined(const HPage& left, const HPage& right)
{
    std::vector<Node> nodes = PreOrder(left);
    std::set<Bytes> seen;
    for (const Node& n : nodes) seen.insert(n.path);
    for (const Node& n : PreOrder(right))
        if (!seen.count(n.path)) nodes.push_back(n);
    return nodes;
}

bool IsEndMarker(const HPage& page, HSlotPos pos)
{
    return page.IsMarker(pos) && page.Data()[page.Matrix().Get(pos).fDataOffset] == kEndHierarchyFlag;
}

// Some slot of the page, for an insert position.
HSlotPos RandomSlot(const HPage& page, std::mt19937& rng)
{
    std::vector<HSlotPos> all;
    for (unsigned level = 1; level <= 16; ++level)
        for (unsigned i = 0; i < page.Matrix().Count(level); ++i) all.emplace_back(level, i);
    return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
}

} // namespace

TEST(HPageSplitTest, StoredFormSplitKeepsEveryNodeInOrder)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        HPage page = RandomPage(seed, 4076);
        const std::vector<Node> original = PreOrder(page);
        std::mt19937 rng(seed);
        const HSlotPos insert = RandomSlot(page, rng);
        HPage left(page), right;
        HSlotPos split;
        ASSERT_TRUE(left.SplitPage(insert, right, 21, 22, false, split));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(left));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(right));
        EXPECT_EQ(Joined(left, right), original);
        ASSERT_GT(right.Matrix().Count(1), 0u);
        EXPECT_FALSE(IsEndMarker(right, right.FirstLeaf()));
        // Near three quarters of the old page on the left.
        EXPECT_LE(left.GetUsedBytes(), page.GetUsedBytes());
        EXPECT_GE(left.GetUsedBytes() + 120, page.SplitTarget());
        EXPECT_EQ(left.Header().fPrevPage, 7u);
        EXPECT_EQ(left.Header().fNextPage, 22u);
        EXPECT_EQ(right.Header().fPrevPage, 21u);
        EXPECT_EQ(right.Header().fNextPage, 9u);
        EXPECT_EQ(right.Header().fPhysLevel, page.Header().fPhysLevel);
    }
}

TEST(HPageSplitTest, SlotCopySplitMatchesTheStoredFormSplit)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        HPage page = RandomPage(seed, 4076);
        std::mt19937 rng(seed);
        const HSlotPos insert = RandomSlot(page, rng);
        HPage left, right;
        bool bits[17];
        ASSERT_TRUE(page.SplitPage(insert, false, left, right, 21, 22, bits));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(left));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(right));
        EXPECT_EQ(Joined(left, right), PreOrder(page));
        // Both splits cut at the same leaf and give the same stored pages.
        HPage storedLeft(page), storedRight;
        HSlotPos split;
        ASSERT_TRUE(storedLeft.SplitPage(insert, storedRight, 21, 22, false, split));
        EXPECT_EQ(Image(left), Image(storedLeft));
        EXPECT_EQ(Image(right), Image(storedRight));
        // A continuation bit is set exactly where the right page repeats the left's last node.
        EXPECT_FALSE(bits[0]);
        for (unsigned k = 1; k <= 16; ++k) {
            bool repeated = false;
            if (left.Matrix().Count(k) > 0 && right.Matrix().Count(k) > 0) {
                HBKey<255> a, b;
                left.FullPath(left.LastSlotAtLevel(k), a);
                right.FullPath(HSlotPos(k, 0), b);
                repeated = a.Size() == b.Size() && std::equal(a.Bytes(), a.Bytes() + a.Size(), b.Bytes());
            }
            EXPECT_EQ(bits[k], repeated) << k;
        }
    }
}

TEST(HPageSplitTest, SequentialFillCutsBeforeTheInsertPosition)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 60; ++c) ASSERT_TRUE(InsertPath(page, {{c}}, Bytes(50, c)));
    const HSlotPos insert = Locate(page, {{10}});
    HPage left, right;
    bool bits[17];
    ASSERT_TRUE(page.SplitPage(insert, true, left, right, 1, 2, bits));
    // Everything up to the ninth key stays left.
    EXPECT_EQ(left.LastLeaf(), Locate(left, {{9}}));
    EXPECT_EQ(right.FirstLeaf(), Locate(right, {{10}}));
    EXPECT_EQ(Joined(left, right), PreOrder(page));
    // Without the flag the cut lies near three quarters.
    EXPECT_NE(page.ChooseSplitPoint(insert, true), page.ChooseSplitPoint(insert, false));

    // The slot before the insert position has children: the slot copy keeps its whole subtree
    // left, the stored form cuts after its first child.
    HPage nested;
    ASSERT_TRUE(nested.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 20; ++c) ASSERT_TRUE(InsertPath(nested, {{1}, {c}}, Bytes(30, c)));
    ASSERT_TRUE(InsertPath(nested, {{2}}, Bytes(30, 2)));
    const HSlotPos at = Locate(nested, {{2}});
    ASSERT_TRUE(nested.SplitPage(at, true, left, right, 1, 2, bits));
    EXPECT_EQ(right.FirstLeaf(), Locate(right, {{2}}));
    EXPECT_EQ(Joined(left, right), PreOrder(nested));
    EXPECT_FALSE(bits[1]);
    HPage storedLeft(nested), storedRight;
    HSlotPos split;
    ASSERT_TRUE(storedLeft.SplitPage(at, storedRight, 1, 2, true, split));
    EXPECT_EQ(split, HSlotPos(2, 0)); // the begin marker of 1
    EXPECT_TRUE(storedRight.Matrix().Count(1) > 0);
    EXPECT_NO_FATAL_FAILURE(ExpectDecodes(storedLeft));
    EXPECT_NO_FATAL_FAILURE(ExpectDecodes(storedRight));
    EXPECT_EQ(Joined(storedLeft, storedRight), PreOrder(nested));
    EXPECT_EQ(storedLeft.FindOverlapLevel(storedRight), 1u);
}

TEST(HPageSplitTest, SplitTargetIsThreeQuartersOfTheUsedBytes)
{
    // 2 marker bytes and leaves of 44 bytes: the used bytes reach 3,962.
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 90; ++c) ASSERT_TRUE(InsertPath(page, {{c}}, Bytes(41, c)));
    ASSERT_EQ(page.GetUsedBytes(), 2u + 90u * 44u);
    EXPECT_EQ(page.SplitTarget(), 3962u * 3 / 4);
    HPage left(page), right;
    HSlotPos split;
    ASSERT_TRUE(left.SplitPage(HSlotPos(1, 1), right, 1, 2, false, split));
    // Target 2,971: the 68th leaf spans 2,949..2,993, the target in its middle; a tie keeps it left.
    EXPECT_EQ(left.GetUsedBytes(), 1u + 68u * 44u);
    EXPECT_EQ(right.GetUsedBytes(), 1u + 22u * 44u);
}

TEST(HPageSplitTest, SplitPointEdges)
{
    // A leaf crossing the target in its second half becomes the split point.
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 4; ++c) ASSERT_TRUE(InsertPath(page, {{c}}, Bytes(97, c)));
    // Buffers: B 1, four leaves of 100, E 1.
    struct Case {
        unsigned target;
        unsigned char leaf;
    } cases[] = {{101, 1}, {150, 1}, {151, 2}, {201, 2}, {250, 2}, {252, 3}};
    for (const Case& c : cases) {
        HSlotPos split;
        unsigned accumulated = 0;
        page.FindSplitPoint(HSlotPos(0, 0), split, accumulated, c.target, HSlotPos(), page.LastLeaf());
        EXPECT_EQ(split, Locate(page, {{c.leaf}})) << c.target;
    }
    // However high the target, the right page keeps a leaf that is not an end marker.
    HSlotPos split;
    unsigned accumulated = 0;
    page.FindSplitPoint(HSlotPos(0, 0), split, accumulated, 5000, HSlotPos(), page.LastLeaf());
    EXPECT_EQ(split, Locate(page, {{3}}));

    // An index page never cuts at the insert position.
    HPage index;
    index.Header().fPhysLevel = 1;
    for (unsigned char c = 1; c <= 40; ++c) {
        Bytes sub = Sub({c});
        ASSERT_TRUE(index.InsertIndexNode(HSlotPos(1, c - 1), HSlotPos(0, 0), sub.data(), 100u + c));
    }
    const HSlotPos natural = index.ChooseSplitPoint(HSlotPos(), false);
    ASSERT_FALSE(natural.IsNone());
    const HSlotPos avoided = index.ChooseSplitPoint(natural, false);
    EXPECT_FALSE(avoided.IsNone());
    EXPECT_NE(avoided, natural);
    HPage left(index), right;
    ASSERT_TRUE(left.SplitPage(natural, right, 1, 2, false, split));
    EXPECT_EQ(split, avoided);
    EXPECT_NO_FATAL_FAILURE(ExpectDecodes(left));
    EXPECT_NO_FATAL_FAILURE(ExpectDecodes(right));
    EXPECT_EQ(Joined(left, right), PreOrder(index));
    EXPECT_EQ(left.FindOverlapLevel(right), 0u);
}

TEST(HPageSplitTest, EndMarkersOfNestedHierarchiesStayLeft)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(InsertPath(page, {{1}, {2}, {3}, {4}}, Bytes(200, 1)));
    ASSERT_TRUE(InsertPath(page, {{5}}, Bytes(10, 2)));
    ASSERT_TRUE(InsertPath(page, {{6}}, Bytes(10, 3)));
    const HSlotPos deep = Locate(page, {{1}, {2}, {3}, {4}});
    HSlotPos split;
    unsigned accumulated = 0;
    page.FindSplitPoint(HSlotPos(0, 0), split, accumulated, 200, HSlotPos(), page.LastLeaf());
    // The deep leaf's three end markers follow it onto the left page.
    EXPECT_EQ(split.fLevel, 2u);
    EXPECT_TRUE(IsEndMarker(page, split));
    EXPECT_EQ(page.FindPreviousLeaf(page.FindPreviousLeaf(page.FindPreviousLeaf(split))), deep);
    HPage left(page), right;
    ASSERT_TRUE(left.SplitPage(HSlotPos(), right, 1, 2, false, split));
    EXPECT_EQ(right.FirstLeaf(), Locate(right, {{5}}));
    EXPECT_EQ(left.FindOverlapLevel(right), 0u);
    EXPECT_EQ(Joined(left, right), PreOrder(page));
}

TEST(HPageSplitTest, GoldenSplit)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(InsertPath(page, {{'a'}, {'x'}}, Bytes(30, 0x11)));
    ASSERT_TRUE(InsertPath(page, {{'a'}, {'y'}}, Bytes{0x22}));
    ASSERT_TRUE(InsertPath(page, {{'a'}, {'z'}}, Bytes{0x33}));
    ASSERT_TRUE(InsertPath(page, {{'b'}}, Bytes{0x44, 0x55}));
    HPage left(page), right;
    HSlotPos split;
    ASSERT_TRUE(left.SplitPage(HSlotPos(), right, 5, 6, false, split));
    Bytes l = Image(left), r = Image(right);
    // Left: the top begin marker, a (has children), a's begin marker, x with a 1-byte length.
    Bytes expectedLeft{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0x0F, 0xC7, 0, 0, 0, 0};
    const Bytes leftData{0x80, 0x20, 'a', 0x80, 0x06, 'x', 30};
    expectedLeft.insert(expectedLeft.end(), leftData.begin(), leftData.end());
    expectedLeft.insert(expectedLeft.end(), 30, 0x11);
    // Right: a repeated, y and z with 1-byte data, a's end marker, b with 2 bytes, the top end marker.
    Bytes expectedRight{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x0F, 0xDE, 0, 0, 0, 0};
    const Bytes rightData{0x20, 'a', 0x01, 'y', 0x22, 0x01, 'z', 0x33, 0x40, 0x02, 'b', 0x44, 0x55, 0x40};
    expectedRight.insert(expectedRight.end(), rightData.begin(), rightData.end());
    l.resize(expectedLeft.size());
    r.resize(expectedRight.size());
    EXPECT_EQ(l, expectedLeft);
    EXPECT_EQ(r, expectedRight);
}

TEST(HPageSplitTest, MergeUndoesASplit)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        HPage page = RandomPage(seed, 3000);
        ASSERT_LE(page.GetUsedBytes(), 3261u);
        std::mt19937 rng(seed);
        HPage left(page), right;
        HSlotPos split;
        ASSERT_TRUE(left.SplitPage(RandomSlot(page, rng), right, 1, 2, false, split));
        ASSERT_TRUE(left.MergePage(right));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(left));
        EXPECT_EQ(PreOrder(left), PreOrder(page));
        EXPECT_EQ(left.GetUsedBytes(), page.GetUsedBytes());
    }
}

TEST(HPageSplitTest, OverlapLevelCountsTheContinuedAncestors)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 40; ++c) ASSERT_TRUE(InsertPath(page, {{1}, {2}, {c}}, Bytes(80, c)));
    ASSERT_TRUE(InsertPath(page, {{3}}, Bytes{1}));
    HPage left(page), right;
    HSlotPos split;
    ASSERT_TRUE(left.SplitPage(HSlotPos(), right, 1, 2, false, split));
    // Cut inside 1/2: both ancestors continue on the right page.
    EXPECT_EQ(split.fLevel, 3u);
    EXPECT_EQ(left.FindOverlapLevel(right), 2u);
    EXPECT_EQ(Joined(left, right), PreOrder(page));
    // Merging back copies the two continued ancestors no second time.
    HPage small(page), smallRight;
    uint16_t tail[17] = {};
    tail[3] = 30;
    small.RemoveFromFront(tail);
    ASSERT_LE(small.GetUsedBytes(), 3261u);
    HPage smallLeft(small);
    ASSERT_TRUE(smallLeft.SplitPage(HSlotPos(), smallRight, 1, 2, false, split));
    ASSERT_EQ(smallLeft.FindOverlapLevel(smallRight), 2u);
    ASSERT_TRUE(smallLeft.MergePage(smallRight));
    EXPECT_EQ(smallLeft.GetUsedBytes(), small.GetUsedBytes());
    EXPECT_EQ(PreOrder(smallLeft), PreOrder(small));
}

namespace {

// Data bytes for which a leaf's buffer takes room bytes.
unsigned DataFor(unsigned room, unsigned char key)
{
    Bytes sub = Sub({key});
    unsigned n = 0;
    while (HPage::InsertDataRoomNeeded(sub.data(), n, false) < room) ++n;
    EXPECT_EQ(HPage::InsertDataRoomNeeded(sub.data(), n, false), room);
    return n;
}

// Two neighbours of one tree: left holds the top begin marker and leaf 1, right leaf 2 and
// the top end marker, each page using exactly the bytes asked for.
void PagePair(unsigned leftUsed, unsigned rightUsed, HPage& left, HPage& right)
{
    HPage page;
    page.Header().fPrevPage = 3;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    ASSERT_TRUE(InsertPath(page, {{1}}, Bytes(DataFor(leftUsed - 1, 1), 1)));
    ASSERT_TRUE(InsertPath(page, {{2}}, Bytes(DataFor(rightUsed - 1, 2), 2)));
    uint16_t two[17] = {};
    two[1] = 2;
    left = right = page;
    left.RemoveFromBack(two);
    right.RemoveFromFront(two);
    ASSERT_EQ(left.GetUsedBytes(), leftUsed);
    ASSERT_EQ(right.GetUsedBytes(), rightUsed);
}

// A full page of one leaf.
HPage FullPage()
{
    HPage page;
    EXPECT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    EXPECT_TRUE(InsertPath(page, {{9}}, Bytes(DataFor(4074, 9), 9)));
    EXPECT_EQ(page.Header().fFreeSpace, 0u);
    return page;
}

} // namespace

TEST(HPageSplitTest, MergeThreshold)
{
    struct Case {
        unsigned leftFree, rightFree;
        bool merges;
    } cases[] = {{2445, 2446, true}, {2446, 2445, true}, {2445, 2445, false}, {4000, 890, false}, {4000, 891, true}};
    for (const Case& c : cases) {
        HPage left, right;
        ASSERT_NO_FATAL_FAILURE(PagePair(4076 - c.leftFree, 4076 - c.rightFree, left, right));
        const std::vector<Node> whole = Joined(left, right);
        ASSERT_EQ(left.Header().fFreeSpace, c.leftFree);
        const Bytes before = Image(left);
        EXPECT_EQ(left.MergePage(right), c.merges) << c.leftFree << " " << c.rightFree;
        if (!c.merges) {
            EXPECT_EQ(Image(left), before);
            continue;
        }
        EXPECT_NO_FATAL_FAILURE(ExpectDecodes(left));
        EXPECT_EQ(PreOrder(left), whole);
        EXPECT_EQ(left.GetUsedBytes(), 4076u * 2 - c.leftFree - c.rightFree);
    }
}

TEST(HPageSplitTest, ShareToLeftMovesLeadingNodes)
{
    int shared = 0, sharedWithOverlap = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        HPage page = RandomPage(seed, 3600);
        std::mt19937 rng(seed * 7);
        HPage left(page), right;
        HSlotPos split;
        ASSERT_TRUE(left.SplitPage(RandomSlot(page, rng), right, 1, 2, false, split));
        const std::vector<Node> joined = Joined(left, right);
        const HSlotPos insert = RandomSlot(right, rng);
        const HSlotPos stop = right.FindPreviousLeaf(insert);
        HBKey<255> stopKey;
        if (!stop.IsNone()) right.FullPath(stop, stopKey);
        HPage l2(left), r2(right);
        uint16_t before[17], moved[17], overlap = 0;
        const bool ok = r2.ShareToLeft(l2, insert, before, moved, overlap);
        if (!ok) {
            EXPECT_EQ(Image(l2), Image(left));
            EXPECT_EQ(Image(r2), Image(right));
            continue;
        }
        ++shared;
        if (overlap > 0) ++sharedWithOverlap;
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(l2));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(r2));
        EXPECT_EQ(overlap, left.FindOverlapLevel(right));
        EXPECT_EQ(Joined(l2, r2), joined);
        EXPECT_GT(l2.GetUsedBytes(), left.GetUsedBytes());
        // The stop leaf stays.
        HSlotPos found(0, 0);
        HKeyPos walk;
        bool there = true;
        while (there && walk.GetNextSubkey(stopKey.Bytes())) there = r2.DescendSlot(walk.Current(), found);
        EXPECT_TRUE(there);
        for (unsigned k = 1; k <= 16; ++k) {
            EXPECT_EQ(before[k], left.Matrix().Count(k));
            EXPECT_EQ(r2.Matrix().Count(k) + moved[k], right.Matrix().Count(k)) << k;
        }
        // A merge of the two still gives the whole page back when it fits.
        if (l2.MergePage(r2)) {
            EXPECT_EQ(PreOrder(l2), PreOrder(page));
        }
    }
    EXPECT_GT(shared, 50);
    EXPECT_GT(sharedWithOverlap, 10);
}

TEST(HPageSplitTest, ShareToLeftAtTheFirstLeafMovesNothing)
{
    HPage page = RandomPage(3, 3000);
    HPage left(page), right;
    HSlotPos split;
    ASSERT_TRUE(left.SplitPage(HSlotPos(), right, 1, 2, false, split));
    const Bytes l = Image(left), r = Image(right);
    uint16_t before[17], moved[17], overlap = 0;
    EXPECT_FALSE(right.ShareToLeft(left, right.FirstLeaf(), before, moved, overlap));
    EXPECT_EQ(Image(left), l);
    EXPECT_EQ(Image(right), r);
    // A full left page takes nothing either.
    HPage full = FullPage();
    const Bytes f = Image(full);
    EXPECT_FALSE(right.ShareToLeft(full, right.LastLeaf(), before, moved, overlap));
    EXPECT_EQ(Image(full), f);
    EXPECT_EQ(Image(right), r);
}

TEST(HPageSplitTest, RemoveFromFrontAndBack)
{
    HPage page;
    ASSERT_TRUE(page.AddHierarchy(HSlotPos(0, 0)));
    for (unsigned char c = 1; c <= 5; ++c) ASSERT_TRUE(InsertPath(page, {{1}, {c}}, Bytes(3, c)));
    ASSERT_TRUE(InsertPath(page, {{2}}, Bytes(3, 9)));
    // Front: the top begin marker and the first two children of 1 with 1's begin marker.
    uint16_t front[17] = {};
    front[1] = 1;
    front[2] = 3;
    HPage a(page);
    a.RemoveFromFront(front);
    ExpectDecodes(a);
    EXPECT_EQ(a.FirstLeaf(), Locate(a, {{1}, {3}}));
    EXPECT_EQ(a.Matrix().Count(1), 3u);
    // Back: the top end marker and leaf 2.
    uint16_t back[17] = {};
    back[1] = 2;
    HPage b(page);
    b.RemoveFromBack(back);
    ExpectDecodes(b);
    EXPECT_TRUE(IsEndMarker(b, b.LastLeaf()));
    EXPECT_EQ(b.Matrix().Count(1), 2u);
    EXPECT_EQ(b.GetUsedBytes(), page.GetUsedBytes() - 1 - 6);
}

namespace {

// An index page: nested keys without hierarchy markers, leaves naming child pages.
HPage RandomIndexPage(uint32_t seed, unsigned fill)
{
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    HPage page;
    page.Header().fPhysLevel = 1;
    page.Header().fPrevPage = 4;
    std::set<Path> inner, leaves;
    int misses = 0;
    for (int step = 0; step < 4000 && page.GetUsedBytes() < fill && misses < 20; ++step) {
        Path path;
        const int depth = uniform(1, 4);
        for (int d = 0; d < depth; ++d) path.push_back(Bytes(static_cast<size_t>(uniform(1, 6)), static_cast<unsigned char>(uniform(1, 9))));
        bool clash = inner.count(path) > 0 || leaves.count(path) > 0;
        for (size_t n = 1; n < path.size() && !clash; ++n) clash = leaves.count(Path(path.begin(), path.begin() + static_cast<long>(n))) > 0;
        if (clash) continue;
        HPage before(page);
        HSlotPos parent(0, 0);
        bool ok = true;
        for (size_t i = 0; i < path.size() && ok; ++i) {
            Bytes sub = Sub(path[i]);
            HSlotPos pos = parent;
            if (page.DescendSlot(sub.data(), pos)) {
                parent = pos;
                continue;
            }
            NullBlobProxy none;
            ok = i + 1 == path.size() ? page.InsertIndexNode(pos, parent, sub.data(), 1000u + static_cast<unsigned>(step))
                                      : page.InsertNode(pos, parent, sub.data(), none, 0, true);
            parent = pos;
        }
        if (!ok) {
            page = before;
            ++misses;
            continue;
        }
        leaves.insert(path);
        for (size_t n = 1; n < path.size(); ++n) inner.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
    }
    return page;
}

} // namespace

TEST(HPageSplitTest, IndexPagesSplitMergeAndShare)
{
    int shared = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        HPage page = RandomIndexPage(seed, seed % 2 ? 4076 : 3000);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(page));
        std::mt19937 rng(seed);
        const HSlotPos insert = RandomSlot(page, rng);
        HPage left(page), right;
        HSlotPos split;
        ASSERT_TRUE(left.SplitPage(insert, right, 1, 2, false, split));
        EXPECT_NE(split, insert);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(left));
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(right));
        EXPECT_EQ(Joined(left, right), PreOrder(page));
        HPage copyLeft, copyRight;
        bool bits[17];
        ASSERT_TRUE(page.SplitPage(insert, false, copyLeft, copyRight, 1, 2, bits));
        EXPECT_EQ(Image(copyLeft), Image(left));
        EXPECT_EQ(Image(copyRight), Image(right));
        unsigned overlap = 0;
        while (overlap < 16 && bits[overlap + 1]) ++overlap;
        EXPECT_EQ(left.FindOverlapLevel(right), overlap);

        HPage l2(left), r2(right);
        uint16_t before[17], moved[17], level = 0;
        if (r2.ShareToLeft(l2, RandomSlot(right, rng), before, moved, level)) {
            ++shared;
            ASSERT_NO_FATAL_FAILURE(ExpectDecodes(l2));
            ASSERT_NO_FATAL_FAILURE(ExpectDecodes(r2));
            EXPECT_EQ(Joined(l2, r2), PreOrder(page));
        }
        if (page.GetUsedBytes() <= 3261) {
            ASSERT_TRUE(left.MergePage(right));
            EXPECT_EQ(PreOrder(left), PreOrder(page));
        } else {
            EXPECT_FALSE(left.MergePage(right));
        }
    }
    EXPECT_GT(shared, 8);
}

TEST(HPageSplitTest, DescendIntoANodeWithoutChildrenGivesTheChildLevel)
{
    HPage page;
    page.Header().fPhysLevel = 1;
    NullBlobProxy none;
    const Bytes a = Sub({1}), b = Sub({2}), c = Sub({3}), x = Sub({9});
    ASSERT_TRUE(page.InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), a.data(), 10));
    ASSERT_TRUE(page.InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), c.data(), none, 0, true));
    ASSERT_TRUE(page.InsertIndexNode(HSlotPos(2, 0), HSlotPos(1, 1), x.data(), 11));
    // b sits between a and c and has no children yet.
    ASSERT_TRUE(page.InsertNode(HSlotPos(1, 1), HSlotPos(0, 0), b.data(), none, 0, true));
    HSlotPos pos(1, 1);
    EXPECT_FALSE(page.DescendSlot(x.data(), pos));
    EXPECT_EQ(pos, HSlotPos(2, 0));
    ASSERT_TRUE(page.InsertIndexNode(pos, HSlotPos(1, 1), x.data(), 12));
    ExpectDecodes(page);
    EXPECT_EQ(Locate(page, {{2}, {9}}), HSlotPos(2, 0));
    EXPECT_EQ(Locate(page, {{3}, {9}}), HSlotPos(2, 1));
}
