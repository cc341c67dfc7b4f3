#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned kCapacity = 4076;
constexpr unsigned kPageSize = kCapacity + 20;

// A node of a page as the test models it, encoded by the test's own writer.
struct Node {
    enum Kind { kOrdinary, kBegin, kEnd } kind = kOrdinary;
    Bytes sub; // content bytes; a sentinel sub-key when sentinel is set
    bool sentinel = false;
    unsigned char marker = 0;
    bool hasData = false;
    Bytes data;
    std::vector<Node> children;
    bool heads = false; // has children (possibly all on other pages)
};

void Put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24), p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8), p[3] = static_cast<unsigned char>(v);
}

void EncodeNode(const Node& n, bool index, bool last, Bytes& out)
{
    if (n.kind == Node::kBegin) return out.push_back(0x80);
    if (n.kind == Node::kEnd) return out.push_back(0x40);
    unsigned char flag = 0;
    size_t len = n.data.size();
    unsigned code = !n.hasData ? 0 : len == 1 ? 1 : len == 2 ? 2 : len == 4 ? 3 : len == 6 ? 4 : len == 8 ? 5 : len <= 255 ? 6 : 7;
    if (n.hasData && len == 0) code = 6;
    flag |= static_cast<unsigned char>(code);
    const bool shortForm = !n.sentinel && n.sub.size() >= 1 && n.sub.size() <= 3;
    flag |= static_cast<unsigned char>((shortForm ? n.sub.size() - 1 : 3) << 3);
    if (n.heads) flag |= 0x20;
    if (index && last) flag |= 0xC0;
    out.push_back(flag);
    if (n.sentinel) {
        out.push_back(0);
        out.push_back(n.marker);
    } else {
        if (!shortForm) out.push_back(static_cast<unsigned char>(n.sub.size()));
        out.insert(out.end(), n.sub.begin(), n.sub.end());
    }
    if (code == 6) out.push_back(static_cast<unsigned char>(len));
    if (code == 7) {
        out.push_back(static_cast<unsigned char>(len >> 8));
        out.push_back(static_cast<unsigned char>(len));
    }
    out.insert(out.end(), n.data.begin(), n.data.end());
}

void EncodeList(const std::vector<Node>& list, bool index, Bytes& out)
{
    for (size_t i = 0; i < list.size(); ++i) {
        EncodeNode(list[i], index, i + 1 == list.size(), out);
        EncodeList(list[i].children, index, out);
    }
}

Bytes Image(const std::vector<Node>& level1, bool index, uint32_t prev = 7, uint64_t modCount = 0x1122334455667788ull)
{
    Bytes body;
    EncodeList(level1, index, body);
    Bytes image(kPageSize, 0);
    EXPECT_LE(body.size(), kCapacity);
    Put32(&image[0], static_cast<uint32_t>(modCount >> 32));
    Put32(&image[4], prev);
    Put32(&image[8], 9);
    image[12] = 0;
    image[13] = index ? 1 : 0;
    const auto free = static_cast<uint16_t>(kCapacity - body.size());
    image[14] = static_cast<unsigned char>(free >> 8);
    image[15] = static_cast<unsigned char>(free);
    Put32(&image[16], static_cast<uint32_t>(modCount));
    std::copy(body.begin(), body.end(), image.begin() + 20);
    return image;
}

Bytes SubkeyBytes(const Node& n)
{
    if (n.kind == Node::kBegin) return {0, 1};
    if (n.kind == Node::kEnd) return {0, 0xFF};
    if (n.sentinel) return {0, n.marker};
    Bytes b{static_cast<unsigned char>(n.sub.size())};
    b.insert(b.end(), n.sub.begin(), n.sub.end());
    return b;
}

struct Expected {
    unsigned level;
    Bytes path; // full key
    const Node* node;
};

void Flatten(const std::vector<Node>& list, unsigned level, Bytes path, std::vector<Expected>& out)
{
    for (const Node& n : list) {
        Bytes p = path;
        Bytes sub = SubkeyBytes(n);
        p.insert(p.end(), sub.begin(), sub.end());
        p[0] = static_cast<unsigned char>(p.size() - 1);
        out.push_back({level, p, &n});
        Flatten(n.children, level + 1, p, out);
    }
}

class TreeMaker
{
public:
    explicit TreeMaker(uint32_t seed, bool index) : fRng(seed), fIndex(index) {}

    std::vector<Node> Level(unsigned depth, bool begin, bool end)
    {
        std::vector<Node> list;
        if (!fIndex && begin) list.push_back(Marker(Node::kBegin));
        std::set<Bytes> subs;
        int count = Uniform(fIndex ? 1 : 0, depth == 1 ? 7 : 4);
        while (static_cast<int>(subs.size()) < count) {
            Bytes sub(Pick({1, 1, 2, 3, 4, 5, 9, 30}));
            for (auto& b : sub) b = static_cast<unsigned char>(Uniform(0, 255));
            subs.insert(sub);
        }
        // Sorted by sub-key order: content, then shorter first (std::set's lexicographic order).
        for (const Bytes& sub : subs) {
            Node n;
            n.sub = sub;
            if (depth < 16 && Uniform(0, 9) < (depth < 5 ? 4 : 1)) {
                n.heads = true;
                n.children = Level(depth + 1, true, true);
            } else if (fIndex) {
                n.hasData = Uniform(0, 5) != 0;
                if (n.hasData) n.data = Bytes{0, 0, static_cast<unsigned char>(Uniform(0, 255)), 3};
            } else {
                n.hasData = Uniform(0, 6) != 0;
                if (n.hasData) {
                    n.data.resize(Pick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255, 256, 300}));
                    for (auto& b : n.data) b = static_cast<unsigned char>(Uniform(0, 255));
                }
            }
            list.push_back(n);
        }
        if (fIndex && Uniform(0, 4) == 0) {
            Node s;
            s.sentinel = true;
            s.marker = 0xFF;
            s.hasData = true;
            s.data = {0, 0, 0, 5};
            list.push_back(s);
        }
        if (!fIndex && end) list.push_back(Marker(Node::kEnd));
        return list;
    }

    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(fRng); }
    int Pick(std::initializer_list<int> values) { return *(values.begin() + Uniform(0, static_cast<int>(values.size()) - 1)); }

private:
    static Node Marker(Node::Kind kind)
    {
        Node n;
        n.kind = kind;
        return n;
    }
    std::mt19937 fRng;
    bool fIndex;
};

std::vector<Node> FittingTree(TreeMaker& maker, bool index, bool begin = true, bool end = true)
{
    for (;;) {
        std::vector<Node> tree = maker.Level(1, begin, end);
        Bytes body;
        EncodeList(tree, index, body);
        if (body.size() <= kCapacity && !body.empty()) return tree;
    }
}

// Every slot's full path and data must match the model, in pre-order.
void CheckAgainstModel(const HPage& page, const std::vector<Node>& tree)
{
    std::vector<Expected> expected;
    Flatten(tree, 1, Bytes{0}, expected);
    unsigned idx[17] = {};
    unsigned total = 0;
    for (unsigned level = 1; level <= 16; ++level) total += page.Matrix().Count(level);
    ASSERT_EQ(total, expected.size());
    for (const Expected& e : expected) {
        HSlotPos pos(static_cast<uint16_t>(e.level), static_cast<uint16_t>(idx[e.level]++));
        HBKey<255> key;
        page.FullPath(pos, key);
        ASSERT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), e.path);
        Bytes data;
        VectorProxy<unsigned char> proxy(data);
        page.GetSlotData(pos, proxy);
        ASSERT_EQ(data, e.node->data);
        ASSERT_EQ(page.HasChildren(pos), e.node->heads);
        HSlotPos found;
        HSlotPos parent = page.FindParent(pos);
        ASSERT_TRUE(page.DescendSlot(e.path.data() + 1 + (e.path.size() - 1 - SubkeyBytes(*e.node).size()), parent));
        ASSERT_EQ(parent, pos);
    }
}

} // namespace

TEST(HPageTest, HeaderFields)
{
    HPgHdr h;
    h.SetModCount(0x0102030405060708ull);
    h.fPrevPage = 0x0A0B0C0D;
    h.fNextPage = 5;
    h.fPhysLevel = 0xFFFF;
    h.fFreeSpace = 4076;
    unsigned char out[20];
    h.ToDisk(out);
    const Bytes golden = {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 5, 0xFF, 0xFF, 0x0F, 0xEC, 5, 6, 7, 8};
    EXPECT_EQ(Bytes(out, out + 20), golden);
    HPgHdr back;
    back.FromDisk(out);
    EXPECT_EQ(back.GetModCount(), 0x0102030405060708ull);
    EXPECT_EQ(back.fPrevPage, 0x0A0B0C0Du);
    back.Unlink();
    EXPECT_EQ(back.fPrevPage + back.fNextPage, 0u);
}

TEST(HPageTest, GoldenDataPage)
{
    // begin; "A" = 3 bytes (code 6); "BC" heads {begin, 01 = 2 bytes, end}; 'WXYZ' (form 3) = 256 bytes (code 7); end
    Bytes body = {0x80, 0x06, 'A', 3, 1, 2, 3};
    body.insert(body.end(), {0x28, 'B', 'C', 0x80, 0x02, 0x01, 0xAA, 0xBB, 0x40});
    body.insert(body.end(), {0x1F, 4, 'W', 'X', 'Y', 'Z', 0x01, 0x00});
    body.insert(body.end(), 256, 0x77);
    body.push_back(0x40);
    Bytes image(kPageSize, 0);
    image[4 + 3] = 1; // previous page 1
    const uint16_t free = static_cast<uint16_t>(kCapacity - body.size());
    image[14] = static_cast<unsigned char>(free >> 8), image[15] = static_cast<unsigned char>(free);
    std::copy(body.begin(), body.end(), image.begin() + 20);

    HPage page;
    ASSERT_FALSE(page.ReadDiskImage(image.data(), image.size(), false));
    ASSERT_EQ(page.Matrix().Count(1), 5u);
    ASSERT_EQ(page.Matrix().Count(2), 3u);
    EXPECT_EQ(page.Matrix().MaxLevel(), 2u);
    HSlotPos a(1, 1), bc(1, 2), w(1, 3), child(2, 1);
    EXPECT_EQ(page.Matrix().Get(a).fDataOffset, 1u);
    EXPECT_EQ(page.Matrix().Get(bc).fDataOffset, 7u);
    EXPECT_EQ(page.Matrix().Get(child).fDataOffset, 11u);
    EXPECT_EQ(page.Matrix().Get(w).fDataOffset, 16u);
    EXPECT_EQ(page.GetBufferSize(a), 6u);
    EXPECT_EQ(page.GetDataSize(a), 3u);
    EXPECT_EQ(page.GetDataSizeLen(a), 1u);
    EXPECT_EQ(page.GetBufferSize(w), 1u + 5 + 2 + 256);
    EXPECT_EQ(page.GetDataSizeLen(w), 2u);
    EXPECT_EQ(page.GetDataSize(w), 256u);
    EXPECT_FALSE(page.HasData(bc));
    EXPECT_TRUE(page.HasChildren(bc));
    EXPECT_EQ(page.Matrix().Get(bc).fChild, 0u);
    EXPECT_EQ(page.Matrix().Get(w).fChild, 3u);
    EXPECT_EQ(page.Matrix().Get(HSlotPos(1, 4)).fChild, 3u);
    EXPECT_EQ(page.FindParent(child), bc);
    EXPECT_EQ(page.FindParent(a), HSlotPos(0, 0));
    HSlotPos first, last;
    EXPECT_EQ(page.NumChildren(bc, first, last), 3u);
    EXPECT_EQ(first, HSlotPos(2, 0));
    EXPECT_EQ(last, HSlotPos(2, 2));
    EXPECT_EQ(page.NumChildren(w, first, last), 0u);
    EXPECT_EQ(page.NumChildren(HSlotPos(0, 0), first, last), 5u);
    EXPECT_FALSE(page.IsContinuation(HSlotPos(0, 0)));
    EXPECT_FALSE(page.IsContinued(HSlotPos(0, 0)));
    EXPECT_FALSE(page.IsContinued(bc));
    EXPECT_FALSE(page.IsContinuation(a));
    HBKey<255> key;
    page.FullPath(child, key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{5, 2, 'B', 'C', 1, 1}));
    page.FullPath(HSlotPos(2, 2), key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{5, 2, 'B', 'C', 0, 0xFF}));
    page.RelativePath(bc, child, key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{2, 1, 1}));
    unsigned char sub[8];
    EXPECT_TRUE(page.GetCurrentSubKey(w, sub, 0));
    EXPECT_EQ(Bytes(sub, sub + 5), (Bytes{4, 'W', 'X', 'Y', 'Z'}));
    EXPECT_FALSE(page.GetCurrentSubKey(w, sub, 4));
    EXPECT_TRUE(page.GetCurrentSubKey(HSlotPos(1, 0), sub, 0));
    EXPECT_EQ(sub[0], 0);
    HSlotPos found;
    const unsigned char subA[] = {1, 'A'}, subB[] = {1, 'B'};
    EXPECT_TRUE(page.FindSubkey(subA, 1, 0, 5, found));
    EXPECT_EQ(found, a);
    EXPECT_FALSE(page.FindSubkey(subB, 1, 0, 5, found));
    EXPECT_EQ(found, bc); // 'B' sorts before 'BC'
    const unsigned char subX[] = {1, 'X'};
    EXPECT_FALSE(page.FindSubkey(subX, 1, 0, 5, found));
    EXPECT_EQ(found, HSlotPos(1, 4)); // after 'WXYZ', at the end marker
    HSlotPos down = bc;
    const unsigned char sub01[] = {1, 0x01};
    EXPECT_TRUE(page.DescendSlot(sub01, down));
    EXPECT_EQ(down, child);
    EXPECT_EQ(page.RightSiblings1stChild(a), HSlotPos(2, 0));
    EXPECT_EQ(page.RightSiblings1stChild(HSlotPos(1, 4)), HSlotPos(2, 3));
    EXPECT_EQ(page.LastSlotAtLevel(2), HSlotPos(2, 2));
    EXPECT_EQ(page.LastSlotAtLevel(3), HSlotPos(3, 0));
    HSlotPos beyond(2, 9);
    bool adjusted;
    page.NormalizePagePos(beyond, adjusted);
    EXPECT_TRUE(adjusted);
    EXPECT_EQ(beyond, HSlotPos(2, 2));

    // Invalid positions read the scratch slot and write nothing.
    EXPECT_EQ(page.GetBufferSize(HSlotPos(2, 3)), 0u);
    EXPECT_EQ(page.GetBufferSize(HSlotPos(17, 0)), 0u);
    page.Matrix().Ref(HSlotPos(0, 0)).fDataOffset = 0;
    EXPECT_EQ(page.Matrix().Get(HSlotPos(0, 0)).fDataOffset, kNoDataOffset);

    Bytes back(kPageSize, 0);
    page.ToDiskFmt(back.data());
    EXPECT_EQ(back, image);
}

TEST(HPageTest, DataAccessThroughProxies)
{
    Bytes body = {0x80, 0x03, 'K', 1, 2, 3, 4, 0x40};
    Bytes image(kPageSize, 0);
    image[7] = 1;
    const uint16_t free = static_cast<uint16_t>(kCapacity - body.size());
    image[14] = static_cast<unsigned char>(free >> 8), image[15] = static_cast<unsigned char>(free);
    std::copy(body.begin(), body.end(), image.begin() + 20);
    HPage page;
    ASSERT_FALSE(page.ReadDiskImage(image.data(), image.size(), false));
    Bytes replacement = {9, 8, 7, 6};
    VectorProxy<unsigned char> in(replacement);
    page.ModifyData(HSlotPos(1, 1), in, 4);
    Bytes out;
    VectorProxy<unsigned char> proxy(out);
    page.GetSlotData(HSlotPos(1, 1), proxy);
    EXPECT_EQ(out, replacement);
}

TEST(HPageTest, IndexPageMarksOnlyOnDisk)
{
    // Root page of a new file: one entry with the low sentinel pointing to page 2.
    Bytes body = {0xDB, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    Bytes image(kPageSize, 0);
    image[11] = 2; // next page: the last page number
    image[13] = 1; // physical level 1
    const uint16_t free = static_cast<uint16_t>(kCapacity - body.size());
    image[14] = static_cast<unsigned char>(free >> 8), image[15] = static_cast<unsigned char>(free);
    std::copy(body.begin(), body.end(), image.begin() + 20);
    HPage page;
    ASSERT_FALSE(page.ReadDiskImage(image.data(), image.size(), false));
    EXPECT_EQ(page.Data()[0], 0x1B);
    HBKey<255> key;
    page.FullPath(HSlotPos(1, 0), key);
    EXPECT_EQ(Bytes(key.Bytes(), key.Bytes() + key.Size()), (Bytes{2, 0, 1}));
    Bytes back(kPageSize, 0);
    page.ToDiskFmt(back.data());
    EXPECT_EQ(back, image);
}

TEST(HPageTest, RandomTreesRoundTrip)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const bool index = seed % 3 == 0;
        TreeMaker maker(seed, index);
        // Some data pages are continuations or continue on the next page.
        const bool begin = index || seed % 5 != 1, end = index || seed % 7 != 2;
        std::vector<Node> tree = FittingTree(maker, index, begin, end);
        Bytes image = Image(tree, index);
        HPage page;
        ASSERT_FALSE(page.ReadDiskImage(image.data(), image.size(), false)) << seed;
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(page, tree)) << seed;
        EXPECT_EQ(page.IsContinuation(HSlotPos(0, 0)), index || !begin) << seed; // index pages have no markers
        EXPECT_EQ(page.IsContinued(HSlotPos(0, 0)), index || !end) << seed;
        Bytes back(kPageSize, 0);
        page.ToDiskFmt(back.data());
        ASSERT_EQ(back, image) << seed;
    }
}

TEST(HPageTest, SplitPartsRepeatAncestors)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const bool index = seed % 2 == 0;
        TreeMaker maker(seed * 7919, index);
        std::vector<Node> tree = FittingTree(maker, index);
        Bytes image = Image(tree, index);
        HPage page;
        ASSERT_FALSE(page.ReadDiskImage(image.data(), image.size(), false));
        std::vector<Expected> nodes;
        Flatten(tree, 1, Bytes{0}, nodes);
        // Split after a node that has no children and is not the last in pre-order.
        std::vector<size_t> candidates;
        for (size_t i = 0; i + 1 < nodes.size(); ++i)
            if (!nodes[i].node->heads) candidates.push_back(i);
        if (candidates.empty()) continue;
        const size_t at = candidates[seed % candidates.size()];
        unsigned idx[17] = {};
        HSlotPos split;
        for (size_t i = 0; i <= at; ++i) split = HSlotPos(static_cast<uint16_t>(nodes[i].level), static_cast<uint16_t>(idx[nodes[i].level]++));

        Bytes left(kPageSize, 0), right(kPageSize, 0);
        page.ToDiskFmt(left.data(), split, true);
        page.ToDiskFmt(right.data(), split, false);
        const unsigned usedSource = kCapacity - ((image[14] << 8) | image[15]);
        const unsigned usedLeft = kCapacity - ((left[14] << 8) | left[15]);
        const unsigned usedRight = kCapacity - ((right[14] << 8) | right[15]);
        // Ancestors repeated on the right: the path of the first node after the split.
        const Expected& next = nodes[at + 1];
        unsigned repeated = 0;
        {
            std::vector<const Node*> chain;
            const std::vector<Node>* list = &tree;
            // Walk the model down the next node's path, summing encoded sizes of its ancestors.
            Bytes path(next.path.begin() + 1, next.path.end());
            size_t p = 0;
            for (unsigned level = 1; level < next.level; ++level) {
                Bytes sub = {path[p]};
                unsigned span = path[p] == 0 ? 2 : path[p] + 1u;
                sub.assign(path.begin() + static_cast<long>(p), path.begin() + static_cast<long>(p + span));
                p += span;
                for (const Node& n : *list) {
                    if (SubkeyBytes(n) == sub) {
                        Bytes enc;
                        EncodeNode(n, false, false, enc);
                        repeated += static_cast<unsigned>(enc.size());
                        list = &n.children;
                        break;
                    }
                }
            }
        }
        ASSERT_EQ(usedLeft + usedRight, usedSource + repeated) << seed;

        // Both parts decode, and their leaves together are the source's leaves.
        std::set<Bytes> sourceLeaves, partLeaves;
        for (const Expected& e : nodes)
            if (!e.node->heads) sourceLeaves.insert(e.path);
        for (Bytes* part : {&left, &right}) {
            HPage piece;
            (*part)[7] = 1; // a previous page, as a right part has
            ASSERT_FALSE(piece.ReadDiskImage(part->data(), part->size(), false)) << seed;
            for (unsigned level = 1; level <= 16; ++level) {
                for (unsigned i = 0; i < piece.Matrix().Count(level); ++i) {
                    HSlotPos pos(static_cast<uint16_t>(level), static_cast<uint16_t>(i));
                    if (piece.HasChildren(pos)) continue;
                    HBKey<255> key;
                    piece.FullPath(pos, key);
                    ASSERT_TRUE(partLeaves.insert(Bytes(key.Bytes(), key.Bytes() + key.Size())).second) << seed;
                }
            }
        }
        ASSERT_EQ(partLeaves, sourceLeaves) << seed;
    }
}

TEST(HPageTest, DamageIsReported)
{
    HPage page;
    Bytes image(kPageSize, 0);
    image[14] = 0x0F, image[15] = 0xEB; // one used byte: 0
    EXPECT_TRUE(page.ReadDiskImage(image.data(), image.size(), false)); // prev 0 and first byte 0
    EXPECT_FALSE(page.ReadDiskImage(image.data(), image.size(), true));
    image[14] = 0xFF; // free space beyond the capacity
    EXPECT_TRUE(page.ReadDiskImage(image.data(), image.size(), false));
    EXPECT_EQ(page.ReadDiskImage(image.data(), image.size(), false), kHBErrPageUnreadable);
    EXPECT_TRUE(page.ReadDiskImage(image.data(), 100, true)); // short image
    // A free page decodes without looking at its data.
    image[12] = image[13] = 0xFF;
    EXPECT_FALSE(page.ReadDiskImage(image.data(), image.size(), false));
    // A buffer that claims more than the used bytes.
    Bytes bad(kPageSize, 0);
    bad[7] = 1;
    const Bytes body = {0x80, 0x06, 'A', 200, 1, 2};
    const uint16_t free = static_cast<uint16_t>(kCapacity - body.size());
    bad[14] = static_cast<unsigned char>(free >> 8), bad[15] = static_cast<unsigned char>(free);
    std::copy(body.begin(), body.end(), bad.begin() + 20);
    EXPECT_TRUE(page.ReadDiskImage(bad.data(), bad.size(), false));
    EXPECT_EQ(page.Matrix().Count(1), 0u);
    EXPECT_FALSE(page.ReadDiskImage(bad.data(), bad.size(), true));
    EXPECT_EQ(page.Matrix().Count(1), 2u);
    EXPECT_EQ(page.Matrix().Get(HSlotPos(1, 1)).fDataOffset, kNoDataOffset);
    // Level 1 closed and more bytes follow: the level drops to 0.
    const Bytes closed = {0x80, 0x40, 0x00, 'A'};
    std::copy(closed.begin(), closed.end(), bad.begin() + 20);
    bad[14] = 0x0F, bad[15] = static_cast<unsigned char>(0xEC - 4);
    EXPECT_TRUE(page.ReadDiskImage(bad.data(), bad.size(), false));
    // Seventeen levels of nodes with children.
    Bytes deep(kPageSize, 0);
    deep[7] = 1;
    for (int i = 0; i < 17; ++i) deep[20 + 2 * i] = 0x20, deep[21 + 2 * i] = 'a';
    deep[14] = 0x0F, deep[15] = static_cast<unsigned char>(0xEC - 34);
    EXPECT_TRUE(page.ReadDiskImage(deep.data(), deep.size(), false));
    EXPECT_FALSE(page.ReadDiskImage(deep.data(), deep.size(), true));
    EXPECT_EQ(page.Matrix().Count(16), 2u);
}

TEST(HPageTest, EveryFlippedOrTruncatedByteIsHandled)
{
    for (uint32_t seed = 11; seed <= 16; ++seed) {
        const bool index = seed % 2 == 0;
        TreeMaker maker(seed, index);
        std::vector<Node> tree = FittingTree(maker, index);
        const Bytes image = Image(tree, index);
        const unsigned used = kCapacity - ((image[14] << 8) | image[15]);
        auto exercise = [](const Bytes& damaged, bool tolerant) {
            HPage page;
            page.ReadDiskImage(damaged.data(), damaged.size(), tolerant);
            // Whatever was read must be safe to walk and to write back.
            for (unsigned level = 0; level <= 17; ++level) {
                for (unsigned i = 0; i <= page.Matrix().Count(level); ++i) {
                    HSlotPos pos(static_cast<uint16_t>(level), static_cast<uint16_t>(i));
                    HBKey<255> key;
                    page.FullPath(pos, key);
                    ASSERT_TRUE(HBAbstractKey::IsValid(key.Bytes())) << level << " " << i << " " << key.InternalKeyToText() << " len " << key.Length();
                    Bytes data;
                    VectorProxy<unsigned char> proxy(data);
                    page.GetSlotData(pos, proxy);
                    page.FindParent(pos);
                    page.IsContinued(pos);
                    page.IsContinuation(pos);
                    HSlotPos probe = pos;
                    page.DescendSlot(KEndH, probe);
                }
            }
            Bytes out(kPageSize, 0);
            page.ToDiskFmt(out.data());
            HSlotPos split(1, 0);
            page.ToDiskFmt(out.data(), split, false);
        };
        for (unsigned i = 0; i < 20 + used; ++i) {
            for (unsigned char mask : {0xFF, 0x01, 0x80, 0x20}) {
                Bytes damaged = image;
                damaged[i] ^= mask;
                ASSERT_NO_FATAL_FAILURE(exercise(damaged, false));
                ASSERT_NO_FATAL_FAILURE(exercise(damaged, true));
            }
        }
        for (unsigned cut = 0; cut < used; ++cut) {
            Bytes truncated = image;
            const auto free = static_cast<uint16_t>(kCapacity - cut);
            truncated[14] = static_cast<unsigned char>(free >> 8), truncated[15] = static_cast<unsigned char>(free);
            HPage page;
            const bool strictFailed = static_cast<bool>(page.ReadDiskImage(truncated.data(), truncated.size(), false));
            if (!strictFailed && !index) {
                // A data page cut between whole buffers reads what is left; the bytes still match
                // (an index page gains last-sibling marks on its new last nodes).
                Bytes back(kPageSize, 0);
                page.ToDiskFmt(back.data());
                ASSERT_TRUE(std::equal(back.begin() + 20, back.begin() + 20 + cut, truncated.begin() + 20));
            }
            ASSERT_NO_FATAL_FAILURE(exercise(truncated, true));
        }
    }
}

TEST(HPageTest, SlotMatrixGrowsAndMovesLevels)
{
    HPage::HSlotMatrix m;
    EXPECT_EQ(m.Capacity(), 512u);
    // Fill deep levels first so that they borrow from the gaps below and then grow the array.
    for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(m.Append(16, HPage::HSlot{0, static_cast<uint16_t>(i)}));
    for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(m.Append(3, HPage::HSlot{1, static_cast<uint16_t>(i)}));
    for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(m.Insert(1, 0, HPage::HSlot{2, static_cast<uint16_t>(i)}));
    EXPECT_GE(m.Capacity(), 900u);
    for (unsigned i = 0; i < 300; ++i) {
        ASSERT_EQ(m.Get(HSlotPos(16, static_cast<uint16_t>(i))).fDataOffset, i);
        ASSERT_EQ(m.Get(HSlotPos(3, static_cast<uint16_t>(i))).fDataOffset, i);
        ASSERT_EQ(m.Get(HSlotPos(1, static_cast<uint16_t>(i))).fDataOffset, 299 - i);
    }
    m.Clear();
    for (unsigned level = 1; level <= 5; ++level) ASSERT_TRUE(m.Append(level, HPage::HSlot{}));
    EXPECT_EQ(m.MaxLevel(), 5u);
    m.Clear();
    EXPECT_EQ(m.Capacity(), 512u);
    EXPECT_EQ(m.MaxLevel(), 0u);
    EXPECT_FALSE(m.Insert(2, 1, HPage::HSlot{}));
    EXPECT_FALSE(m.Insert(17, 0, HPage::HSlot{}));
}

namespace {

// A level-1 run of n nodes with two-byte sub-keys and no data: enough of them outgrow the
// matrix's first 512 slots.
void FillFlat(HPage& page, unsigned n)
{
    NullBlobProxy none;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char sub[3] = {2, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        ASSERT_TRUE(page.InsertNode(HSlotPos(1, static_cast<uint16_t>(i)), HSlotPos(0, 0), sub, none, 0, false)) << i;
    }
}

Bytes DiskImage(const HPage& page)
{
    Bytes image(HPgHdr::kSize + page.GetCapacity(), 0);
    page.ToDiskFmt(image.data());
    return image;
}

} // namespace

TEST(HPageTest, CopiesAndMovesAreWholeAndIndependent)
{
    // Inline and separate data areas, with the matrix in place and grown onto the heap.
    const struct {
        uint16_t capacity;
        unsigned nodes;
    } cases[] = {{4076, 40}, {4076, 900}, {6000, 40}, {6000, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.nodes);
        HPage page(c.capacity);
        ASSERT_NO_FATAL_FAILURE(FillFlat(page, c.nodes));
        EXPECT_EQ(page.Matrix().Capacity() > HPage::HSlotMatrix::kInitialSlots, c.nodes > 512);
        const Bytes image = DiskImage(page);

        HPage copy(page);
        EXPECT_EQ(DiskImage(copy), image);
        EXPECT_NE(copy.Data(), page.Data());
        // Changing the copy leaves the original as it was.
        NullBlobProxy none;
        const unsigned char extra[3] = {2, 0xFF, 0xFF};
        ASSERT_TRUE(copy.InsertNode(HSlotPos(1, static_cast<uint16_t>(c.nodes)), HSlotPos(0, 0), extra, none, 0, false));
        copy.Matrix().Ref(HSlotPos(1, 0)).fChild = 7;
        EXPECT_EQ(DiskImage(page), image);
        EXPECT_EQ(page.Matrix().Get(HSlotPos(1, 0)).fChild, 0);

        HPage moved(std::move(copy));
        EXPECT_EQ(moved.Matrix().Count(1), c.nodes + 1);
        // A moved-from page takes an assignment and works again.
        copy = page;
        EXPECT_EQ(DiskImage(copy), image);

        HPage small(6);
        small = page;
        EXPECT_EQ(small.GetCapacity(), c.capacity);
        EXPECT_EQ(DiskImage(small), image);
        small = HPage(6);
        EXPECT_EQ(small.GetCapacity(), 6);
        EXPECT_EQ(small.Matrix().Count(1), 0u);
        HPage target(c.capacity);
        target = std::move(moved);
        EXPECT_EQ(target.Matrix().Count(1), c.nodes + 1);
        // Emptying gives a grown matrix's heap array back.
        target.Empty();
        EXPECT_EQ(target.Matrix().Capacity(), HPage::HSlotMatrix::kInitialSlots);
    }
}

TEST(HPageTest, PagesMadeWithNewHoldTheirDataAndSurviveReuse)
{
    // Enough pages for several chunks; each gets a pattern of its own and is checked after
    // neighbours were freed and their blocks handed out again.
    constexpr unsigned kPages = 1200;
    std::vector<std::unique_ptr<HPage>> pages(kPages);
    auto stamp = [](HPage& page, unsigned tag) {
        page.Header().fNextPage = tag;
        std::memset(page.Data(), static_cast<int>(tag & 0xFF), page.GetCapacity());
    };
    auto intact = [](const HPage& page, unsigned tag) {
        if (page.Header().fNextPage != tag) return false;
        for (unsigned i = 0; i < page.GetCapacity(); ++i)
            if (page.Data()[i] != static_cast<unsigned char>(tag)) return false;
        return true;
    };
    for (unsigned i = 0; i < kPages; ++i) {
        pages[i] = std::make_unique<HPage>();
        // The data area lies inside the page's own block.
        const auto* begin = reinterpret_cast<const unsigned char*>(pages[i].get());
        ASSERT_GE(pages[i]->Data(), begin);
        ASSERT_LE(pages[i]->Data() + pages[i]->GetCapacity(), begin + sizeof(HPage));
        stamp(*pages[i], i);
    }
    std::mt19937 rng(5);
    std::vector<unsigned> order(kPages);
    for (unsigned i = 0; i < kPages; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (unsigned n = 0; n < kPages / 2; ++n) pages[order[n]].reset();
    for (unsigned n = 0; n < kPages / 2; ++n) {
        pages[order[n]] = std::make_unique<HPage>(n % 3 == 0 ? uint16_t(5000) : uint16_t(4076));
        stamp(*pages[order[n]], order[n] + 7);
    }
    for (unsigned n = 0; n < kPages; ++n) {
        const unsigned tag = n < kPages / 2 ? order[n] + 7 : order[n];
        ASSERT_TRUE(intact(*pages[order[n]], tag)) << order[n];
    }
    pages.clear();

    // Threads making and dropping pages at once share the chunks safely.
    std::vector<std::thread> threads;
    std::atomic<unsigned> bad{0};
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<HPage>> mine;
            for (unsigned round = 0; round < 6; ++round) {
                for (unsigned i = 0; i < 150; ++i) {
                    mine.push_back(std::make_unique<HPage>());
                    stamp(*mine.back(), t * 1000 + i);
                }
                for (unsigned i = 0; i < mine.size(); ++i)
                    if (!intact(*mine[i], t * 1000 + i)) ++bad;
                mine.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0u);
}

TEST(HPageTest, SearchAgreesWithSubkeyOrder)
{
    // Sub-keys of 1 to 40 bytes sharing long prefixes, between the begin and end markers; every
    // probe (present, absent, a prefix or an extension of a stored one) lands where a plain walk
    // with the sub-key comparison says.
    std::mt19937 rng(11);
    for (unsigned round = 0; round < 40; ++round) {
        std::set<Bytes> subs;
        const unsigned count = 1 + rng() % 80;
        while (subs.size() < count) {
            Bytes sub(1 + rng() % 40, 0x5A);
            for (size_t i = rng() % (sub.size() + 1); i < sub.size(); ++i) sub[i] = static_cast<unsigned char>(rng() % 4 + 0x59);
            subs.insert(sub);
        }
        std::vector<Bytes> sorted;
        for (const Bytes& sub : subs) {
            Bytes key{static_cast<unsigned char>(sub.size())};
            key.insert(key.end(), sub.begin(), sub.end());
            sorted.push_back(key);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const Bytes& a, const Bytes& b) { return CmpDaviKey(a.data(), b.data()) < 0; });
        HPage page;
        NullBlobProxy none;
        ASSERT_TRUE(page.InsertHierarchyNode(HSlotPos(1, 0), HSlotPos(0, 0), KBeginH));
        for (size_t i = 0; i < sorted.size(); ++i)
            ASSERT_TRUE(page.InsertNode(HSlotPos(1, static_cast<uint16_t>(i + 1)), HSlotPos(0, 0), sorted[i].data(), none, 0, false));
        ASSERT_TRUE(page.InsertHierarchyNode(HSlotPos(1, static_cast<uint16_t>(sorted.size() + 1)), HSlotPos(0, 0), KEndH));
        const unsigned slots = page.Matrix().Count(1);

        std::vector<Bytes> probes = sorted;
        probes.push_back(Bytes(KBeginH, KBeginH + 2));
        probes.push_back(Bytes(KEndH, KEndH + 2));
        for (const Bytes& key : sorted) {
            Bytes shorter(key.begin(), key.end() - 1), longer = key;
            shorter[0] = static_cast<unsigned char>(shorter.size() - 1);
            longer.push_back(static_cast<unsigned char>(rng()));
            longer[0] = static_cast<unsigned char>(longer.size() - 1);
            if (shorter[0] > 0) probes.push_back(shorter);
            probes.push_back(longer);
        }
        for (const Bytes& probe : probes) {
            unsigned expected = 0;
            unsigned char scratch[4];
            while (expected < slots && CmpDaviKey(page.SubKeyOf(HSlotPos(1, static_cast<uint16_t>(expected)), scratch), probe.data()) < 0)
                ++expected;
            const bool present =
                expected < slots && CmpDaviKey(page.SubKeyOf(HSlotPos(1, static_cast<uint16_t>(expected)), scratch), probe.data()) == 0;
            HSlotPos pos;
            ASSERT_EQ(page.FindSubkey(probe.data(), 1, 0, slots, pos), present) << round;
            ASSERT_EQ(pos, HSlotPos(1, static_cast<uint16_t>(expected))) << round;
        }
    }
}
