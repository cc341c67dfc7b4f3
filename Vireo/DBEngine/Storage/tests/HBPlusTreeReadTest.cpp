// Reads of the page-locked tree on trees built by the page navigator: every search answer, the
// steps both ways over hierarchies that span pages, the anchor moves and the node stream agree
// with the navigator and the slot operations; the data-page search tells when one page can
// decide; readers running beside a writer (suite names starting with LocksPlusTree also run under
// ThreadSanitizer in CI) see the parts that the writer leaves alone exactly as they are.
#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestPlusTree.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Path = std::vector<std::string>;
using EngineTest::Filler;
using EngineTest::KeyLess;
using EngineTest::KeyOf;
using EngineTest::RawOf;
using EngineTest::RootSlot;

// What one read answered: found, value or node, the data, and the key the position stands on.
struct Answer
{
    bool found = false;
    bool isValue = false;
    std::string data;
    std::string current;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << "{found " << a.found << ", value " << a.isValue << ", " << a.data.size() << " bytes, at "
               << HBKey<255>(reinterpret_cast<const unsigned char*>(a.current.data())) << "}";
}

// The tree as built: values by full key, and the paths that are empty nodes.
struct Expected
{
    std::map<std::string, std::string, KeyLess> values;
    std::map<std::string, Path, KeyLess> paths;
    std::set<std::string, KeyLess> emptyNodes;
};

class HBPlusTreeReadTest : public EngineTest::PageLockedFixture
{
protected:
    HBPlusTreeReadTest() : PageLockedFixture("hbplustreeread") {}

    // Stores through the navigator under the file's lock, as the slot operations do.
    void Put(HBFile& file, const Path& path, const std::string& value)
    {
        std::unique_lock<LongWaitMutex> lock(file.GetFileLock());
        HPosInfo nav(&file);
        std::string copy = value;
        BlobProxy proxy(copy.data(), static_cast<unsigned>(copy.size()));
        ASSERT_TRUE(nav.InsertAt(KeyOf(path), static_cast<unsigned short>(copy.size()), proxy));
        fExpected.values[RawOf(path)] = value;
        fExpected.paths[RawOf(path)] = path;
    }
    // Stores through the page-locked tree's own updates.
    void TreePut(HBFile& file, const Path& path, const std::string& value)
    {
        HPosSlot slot = RootSlot(file);
        ASSERT_TRUE(EngineTest::TreePut(file, slot, path, value));
        fExpected.values[RawOf(path)] = value;
        fExpected.paths[RawOf(path)] = path;
    }
    void PutEmptyNode(HBFile& file, const Path& path)
    {
        std::unique_lock<LongWaitMutex> lock(file.GetFileLock());
        HPosInfo nav(&file);
        ASSERT_TRUE(nav.InsertHierarchyAt(KeyOf(path)));
        fExpected.emptyNodes.insert(RawOf(path));
        fEmptyNodes.push_back(path);
        // A value on the way became a node.
        for (size_t n = 1; n < path.size(); ++n) {
            const Path prefix(path.begin(), path.begin() + static_cast<long>(n));
            fExpected.values.erase(RawOf(prefix));
            fExpected.paths.erase(RawOf(prefix));
        }
    }

    // A tree of several pages: a node whose children fill many pages (among them children whose
    // own hierarchies span pages), small random groups, a value and an empty node.
    void Build(HBFile& file, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::vector<std::pair<Path, std::string>> items;
        for (unsigned i = 0; i < 160; ++i)
            items.push_back({{"big", "k" + std::to_string(1000 + i * 3)}, Filler(60 + i % 90, i)});
        for (unsigned i = 0; i < 140; ++i)
            items.push_back({{"big", "k1301", "deep" + std::to_string(100 + i)}, Filler(90 + i % 40, i + 7)});
        for (unsigned i = 0; i < 60; ++i)
            items.push_back(
                {{"big", "k1004", "d" + std::to_string(i % 3), "e" + std::to_string(i)}, Filler(120, i)});
        for (unsigned i = 0; i < 150; ++i) {
            Path path{std::string(1, char('a' + rng() % 6))};
            const unsigned depth = rng() % 3;
            for (unsigned d = 0; d < depth; ++d)
                path.push_back(std::string(1 + rng() % 3, char('m' + rng() % 4)));
            items.push_back({path, Filler(rng() % 200, i)});
        }
        items.push_back({{"v"}, "a plain value"});
        std::shuffle(items.begin(), items.end(), rng);
        // A path that became a node's prefix must not stay a value in the expectation.
        for (const auto& [path, value] : items) {
            Put(file, path, value);
            for (size_t n = 1; n < path.size(); ++n) {
                const Path prefix(path.begin(), path.begin() + static_cast<long>(n));
                fExpected.values.erase(RawOf(prefix));
                fExpected.paths.erase(RawOf(prefix));
            }
            for (auto it = fExpected.paths.begin(); it != fExpected.paths.end();) {
                const Path& other = it->second;
                if (other.size() > path.size() && std::equal(path.begin(), path.end(), other.begin())) {
                    fExpected.values.erase(it->first);
                    it = fExpected.paths.erase(it);
                } else {
                    ++it;
                }
            }
        }
        PutEmptyNode(file, {"empty"});
        PutEmptyNode(file, {"big", "k1001", "hollow"});
    }

    // The nodes of the tree, deepest included, as paths (the root is the empty path).
    std::vector<Path> Nodes() const
    {
        std::set<Path> nodes{Path{}};
        for (const auto& [raw, path] : fExpected.paths)
            for (size_t n = 1; n < path.size(); ++n)
                nodes.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
        for (const Path& path : fEmptyNodes) {
            nodes.insert(path);
            for (size_t n = 1; n < path.size(); ++n)
                nodes.insert(Path(path.begin(), path.begin() + static_cast<long>(n)));
        }
        return {nodes.begin(), nodes.end()};
    }
    std::vector<std::pair<std::string, bool>> ChildrenOf(const Path& node) const
    {
        std::map<std::string, bool, KeyLess> children;
        auto add = [&](const Path& path, bool leafIsNode) {
            if (path.size() <= node.size() || !std::equal(node.begin(), node.end(), path.begin())) return;
            bool& isNode = children[RawOf(Path{path[node.size()]})];
            isNode = isNode || leafIsNode || path.size() > node.size() + 1;
        };
        for (const auto& [raw, path] : fExpected.paths)
            add(path, false);
        for (const Path& path : fEmptyNodes)
            add(path, true);
        return {children.begin(), children.end()};
    }

    Expected fExpected;
    std::vector<Path> fEmptyNodes;
};

// ---- one read on each side ----

Answer TreeSearch(HBPlusTree& tree, HPosSlot& slot, const HBAbstractKey& key)
{
    std::vector<unsigned char> data;
    VectorProxy<unsigned char> proxy(data);
    Answer a;
    a.found = tree.SearchKey(slot, key, &a.isValue, proxy);
    if (a.found && a.isValue) a.data.assign(data.begin(), data.begin() + proxy.GetPosition());
    if (!a.found) a.isValue = false;
    a.current = RawOf(slot.fCurrentKey);
    return a;
}

// The navigator's answer once it found (or missed) its entry.
Answer NavAnswer(HPosInfo& nav, bool found)
{
    Answer a;
    a.found = found;
    if (a.found) {
        a.isValue = !nav.IsCurrentNode();
        std::vector<unsigned char> data;
        VectorProxy<unsigned char> proxy(data);
        if (a.isValue) nav.GetCurrentData(proxy);
        a.data.assign(data.begin(), data.begin() + proxy.GetPosition());
    }
    a.current = RawOf(nav.GetCurrentKey());
    return a;
}

Answer NavSearch(HPosInfo& nav, const HBAbstractKey& key)
{
    return NavAnswer(nav, nav.SetCurrent(key, true));
}

Answer TreeStep(HBPlusTree& tree, HPosSlot& slot, bool forward)
{
    std::vector<unsigned char> data;
    VectorProxy<unsigned char> proxy(data);
    HBKey<255> key;
    Answer a;
    a.isValue = false;
    a.found = forward ? tree.GetNextInSubTree(slot, key, &a.isValue, proxy)
                      : tree.GetPrevInSubTree(slot, key, &a.isValue, proxy);
    if (!a.found) a.isValue = false;
    if (a.found && a.isValue) a.data.assign(data.begin(), data.begin() + proxy.GetPosition());
    a.current = RawOf(slot.fCurrentKey);
    if (a.found) {
        EXPECT_EQ(RawOf(key), a.current);
    }
    return a;
}

Answer NavStep(HPosInfo& nav, bool forward)
{
    return NavAnswer(nav, forward ? nav.Next() : nav.Prev());
}

// The keys probed below an anchor: every child, the keys just around each, deeper keys, the
// sentinels and keys below and above everything.
std::vector<HBKey<255>> ProbesBelow(const std::vector<std::pair<std::string, bool>>& children)
{
    std::vector<HBKey<255>> probes;
    probes.push_back(KeyOf({"!"}));
    probes.push_back(KeyOf({"~~~~"}));
    probes.push_back(KeyOf({"a", "zz", "q"}));
    for (const auto& [raw, isNode] : children) {
        const std::string sub = raw.substr(2);
        probes.push_back(KeyOf({sub}));
        probes.push_back(KeyOf({sub + "0"}));
        probes.push_back(KeyOf({sub.substr(0, sub.size() - 1)}));
        if (isNode) probes.push_back(KeyOf({sub, "nothing"}));
    }
    for (const unsigned char* sentinel : {KBeginH, KEndH}) {
        HBKey<255> key;
        AppendSubkey(key.Bytes(), sentinel);
        probes.push_back(key);
    }
    return probes;
}

// ---------------------------------------------------------------------------------------------

TEST_F(HBPlusTreeReadTest, EverySearchAndTheStepsAroundItMatchTheNavigator)
{
    HBFile& file = MakeFile("search.qbd12");
    Build(file, 13);
    HBPlusTree tree(&file);
    for (const Path& node :
         {Path{}, Path{"big"}, Path{"big", "k1301"}, Path{"big", "k1004"}, Path{"empty"}}) {
        HPosSlot anchor = RootSlot(file);
        if (!node.empty()) {
            ASSERT_TRUE(tree.MoveAnchorDown(anchor, KeyOf(node)));
        }
        // One slot carried from search to search exercises the cached page; fresh ones descend.
        HPosSlot carried = anchor;
        for (const HBKey<255>& key : ProbesBelow(ChildrenOf(node))) {
            std::unique_lock<LongWaitMutex> lock(file.GetFileLock());
            HPosInfo nav(&file);
            if (!node.empty()) {
                ASSERT_TRUE(nav.SetCurrent(KeyOf(node), false));
                nav.SetAnchorToCurrent();
            }
            HPosSlot navSlot;
            const Answer expect = NavSearch(nav, key);
            nav.SavePosition(navSlot);
            lock.unlock();

            HPosSlot fresh = anchor;
            EXPECT_EQ(TreeSearch(tree, fresh, key), expect) << node.size() << " " << key;
            ASSERT_EQ(TreeSearch(tree, carried, key), expect) << node.size() << " " << key;
            EXPECT_EQ(tree.GetCurrentFrame(), nullptr) << "nothing stays pinned";
            for (const bool forward : {true, false}) {
                HPosSlot stepper = carried;
                HPosInfo navStep(&file);
                HPosSlot navCopy = navSlot;
                ASSERT_TRUE(navStep.RestorePosition(navCopy));
                const Answer navAnswer = NavStep(navStep, forward);
                navStep.DontSavePosition();
                EXPECT_EQ(TreeStep(tree, stepper, forward), navAnswer)
                    << (forward ? "next" : "prev") << " after " << key << " below " << node.size();
            }
        }
    }
}

TEST_F(HBPlusTreeReadTest, WalksVisitEveryChildOnceBothWaysAcrossPages)
{
    HBFile& file = MakeFile("walk.qbd12");
    Build(file, 21);
    HBPlusTree tree(&file);
    unsigned pagesCrossed = 0;
    for (const Path& node : Nodes()) {
        HPosSlot slot = RootSlot(file);
        if (!node.empty()) {
            ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf(node))) << RawOf(node);
        }
        const auto children = ChildrenOf(node);
        std::vector<std::pair<std::string, bool>> forward, backward;
        ASSERT_TRUE(tree.GetStartOfSubTree(slot));
        std::set<uint32_t> pages{slot.fCurrentPage};
        for (unsigned guard = 0; guard <= children.size(); ++guard) {
            const Answer a = TreeStep(tree, slot, true);
            if (!a.found) break;
            pages.insert(slot.fCurrentPage);
            forward.emplace_back(a.current, !a.isValue);
            if (a.isValue) {
                Path path = node;
                path.push_back(a.current.substr(2));
                EXPECT_EQ(a.data, fExpected.values[RawOf(path)]);
            }
        }
        pagesCrossed += static_cast<unsigned>(pages.size() - 1);
        EXPECT_EQ(RawOf(slot.fCurrentKey),
                  RawOf(HBKey<255>(reinterpret_cast<const unsigned char*>("\x02\x00\xFF"))));
        ASSERT_TRUE(tree.GetEndOfSubTree(slot));
        for (unsigned guard = 0; guard <= children.size(); ++guard) {
            const Answer a = TreeStep(tree, slot, false);
            if (!a.found) break;
            backward.emplace_back(a.current, !a.isValue);
        }
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, children) << "forward below " << RawOf(node).size();
        EXPECT_EQ(backward, children) << "backward below " << RawOf(node).size();
    }
    EXPECT_GE(pagesCrossed, 3u) << "the walks should have crossed pages";
}

// Many small nodes stored in random order by the tree's own updates: pages end at every kind of
// node, among them a node's begin marker whose children all lie on the next page.
TEST_F(HBPlusTreeReadTest, WalksOfSmallNodesCutAnywhereByPagesSeeEachChild)
{
    HBFile& file = MakeFile("small.qbd12");
    std::vector<std::pair<unsigned, unsigned>> order;
    for (unsigned n = 0; n < 300; ++n)
        for (unsigned c = 0; c < 1 + n % 5; ++c)
            order.emplace_back(n, c);
    std::shuffle(order.begin(), order.end(), std::mt19937(77));
    for (const auto& [n, c] : order)
        TreePut(file, {"n" + std::to_string(1000 + n), "c" + std::to_string(c)},
                Filler(20 + (n * 37 + c * 11) % 300, n + c));
    HBPlusTree tree(&file);
    for (unsigned n = 0; n < 300; ++n) {
        const Path node{"n" + std::to_string(1000 + n)};
        HPosSlot slot = RootSlot(file);
        ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf(node)));
        std::vector<std::pair<std::string, bool>> forward, backward;
        ASSERT_TRUE(tree.GetStartOfSubTree(slot));
        for (Answer a; (a = TreeStep(tree, slot, true)).found;)
            forward.emplace_back(a.current, !a.isValue);
        ASSERT_TRUE(tree.GetEndOfSubTree(slot));
        for (Answer a; (a = TreeStep(tree, slot, false)).found;)
            backward.emplace_back(a.current, !a.isValue);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, ChildrenOf(node)) << n;
        EXPECT_EQ(backward, ChildrenOf(node)) << n;
    }
}

TEST_F(HBPlusTreeReadTest, StepsFromEveryChildMatchTheNavigatorBothWays)
{
    HBFile& file = MakeFile("steps.qbd12");
    Build(file, 34);
    HBPlusTree tree(&file);
    for (const Path& node : {Path{"big"}, Path{"big", "k1301"}, Path{}}) {
        const auto children = ChildrenOf(node);
        for (size_t i = 0; i < children.size(); ++i) {
            const HBKey<255> child(reinterpret_cast<const unsigned char*>(children[i].first.data()));
            HPosSlot slot = RootSlot(file);
            if (!node.empty()) {
                ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf(node)));
            }
            NullBlobProxy none;
            ASSERT_TRUE(tree.SearchKey(slot, child, nullptr, none));
            for (const bool forward : {true, false}) {
                HPosSlot stepper = slot;
                const Answer a = TreeStep(tree, stepper, forward);
                const bool exists = forward ? i + 1 < children.size() : i > 0;
                ASSERT_EQ(a.found, exists) << i << (forward ? " next" : " prev");
                if (exists) {
                    EXPECT_EQ(a.current, children[forward ? i + 1 : i - 1].first);
                }
            }
        }
    }
}

TEST_F(HBPlusTreeReadTest, AnchorsMoveUpAndDownAsTheNavigatorMovesThem)
{
    HBFile& file = MakeFile("anchors.qbd12");
    Build(file, 55);
    HBPlusTree tree(&file);
    struct Case
    {
        Path down;
        unsigned up;
        bool answer;
        Path anchorAfter;
        Path currentAfter;
    } cases[] = {
        {{"big", "k1004", "d1"}, 1, true, {"big", "k1004"}, {"d1"}},
        {{"big", "k1004", "d1"}, 2, true, {"big"}, {"k1004"}},
        {{"big", "k1004", "d1"}, 3, true, {}, {"big"}},
        {{"big", "k1004", "d1"}, 4, false, {}, {"big"}},
        {{"big", "k1301"}, 1, true, {"big"}, {"k1301"}},
        {{}, 1, false, {}, {}},
    };
    for (const Case& c : cases) {
        HPosSlot slot = RootSlot(file);
        if (!c.down.empty()) {
            ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf(c.down)));
        }
        const HBKey<255> before(slot.fCurrentKey);
        EXPECT_EQ(tree.MoveAnchorUp(slot, c.up), c.answer) << c.down.size() << " up " << c.up;
        EXPECT_EQ(RawOf(slot.fAnchorPath), RawOf(c.anchorAfter));
        if (c.down.empty()) {
            EXPECT_EQ(RawOf(slot.fCurrentKey), RawOf(before)) << "the root's position stays";
        } else {
            EXPECT_EQ(RawOf(slot.fCurrentKey), RawOf(c.currentAfter));
        }
        // The anchor left is the current entry: the next step goes to its next sibling.
        if (!c.down.empty() && c.answer) {
            const auto siblings = ChildrenOf(c.anchorAfter);
            const std::string left = RawOf(Path{c.currentAfter.front()});
            auto it = std::find_if(siblings.begin(), siblings.end(),
                                   [&](const auto& s) { return s.first == left; });
            ASSERT_NE(it, siblings.end());
            HPosSlot stepper = slot;
            const Answer a = TreeStep(tree, stepper, true);
            ASSERT_EQ(a.found, it + 1 != siblings.end());
            if (a.found) {
                EXPECT_EQ(a.current, (it + 1)->first);
            }
            HPosSlot back = slot;
            const Answer b = TreeStep(tree, back, false);
            ASSERT_EQ(b.found, it != siblings.begin());
            if (b.found) {
                EXPECT_EQ(b.current, (it - 1)->first);
            }
        }
        EXPECT_TRUE(tree.IsValidAnchor(slot));
    }
    // Down to values, absent keys and sentinels is refused.
    for (const Path& refused : {Path{"v"}, Path{"nowhere"}, Path{"big", "k1000", "x"}}) {
        HPosSlot slot = RootSlot(file);
        EXPECT_FALSE(tree.MoveAnchorDown(slot, KeyOf(refused))) << RawOf(refused).size();
        EXPECT_TRUE(slot.fAnchorPath.IsEmpty());
    }
    // An empty node anchors before its end marker: nothing to step to either way.
    HPosSlot hollow = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(hollow, KeyOf({"big", "k1001", "hollow"})));
    EXPECT_FALSE(TreeStep(tree, hollow, true).found);
    EXPECT_FALSE(TreeStep(tree, hollow, false).found);
}

TEST_F(HBPlusTreeReadTest, AnchorGoneMakesThePositionInvalid)
{
    HBFile& file = MakeFile("gone.qbd12");
    Build(file, 89);
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"big", "k1004"})));
    EXPECT_TRUE(tree.IsValidAnchor(slot));
    {
        std::unique_lock<LongWaitMutex> lock(file.GetFileLock());
        HPosInfo nav(&file);
        ASSERT_TRUE(nav.DeleteAt(KeyOf({"big", "k1004"})));
    }
    EXPECT_FALSE(tree.IsValidAnchor(slot));
    NullBlobProxy none;
    EXPECT_FALSE(tree.SearchKey(slot, KeyOf({"d1"}), nullptr, none));
    EXPECT_EQ(tree.GetCurrentFrame(), nullptr);
}

// A slot's saved page is a hint only: after that page was freed and used again for other keys,
// searches through the slot still give the tree's answers.
TEST_F(HBPlusTreeReadTest, ASavedPageFreedAndReusedMisleadsNoSearch)
{
    HBFile& file = MakeFile("reused.qbd12");
    for (unsigned i = 0; i < 200; ++i)
        Put(file, {"n", "k" + std::to_string(1000 + i)}, Filler(90, i));
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"n"})));
    NullBlobProxy none;
    ASSERT_TRUE(tree.SearchKey(slot, KeyOf({"k1100"}), nullptr, none));
    const uint32_t saved = slot.fCurrentPage;
    {
        std::unique_lock<LongWaitMutex> lock(file.GetFileLock());
        HPosInfo nav(&file);
        for (unsigned i = 20; i < 200; ++i)
            ASSERT_TRUE(nav.DeleteAt(KeyOf({"n", "k" + std::to_string(1000 + i)})));
    }
    for (unsigned i = 0; i < 200; ++i)
        Put(file, {"o", "k" + std::to_string(1000 + i)}, Filler(90, i + 1));
    struct Case
    {
        Path key;
        bool found;
    } cases[] = {
        {{"k1100"}, false}, {{"k1005"}, true}, {{"k1019"}, true}, {{"k1020"}, false}, {{"k1199"}, false}};
    for (const Case& c : cases) {
        HPosSlot probe = slot;
        EXPECT_EQ(probe.fCurrentPage, saved);
        const Answer a = TreeSearch(tree, probe, KeyOf(c.key));
        EXPECT_EQ(a.found, c.found) << c.key.front();
        if (c.found) {
            EXPECT_EQ(a.data, Filler(90, static_cast<unsigned>(std::stoi(c.key.front().substr(1)) - 1000)));
        }
        EXPECT_TRUE(tree.IsValidAnchor(probe));
    }
    // Walking from the stale slot sees exactly the survivors.
    HPosSlot walker = slot;
    ASSERT_TRUE(tree.GetStartOfSubTree(walker));
    unsigned n = 0;
    while (TreeStep(tree, walker, true).found)
        ++n;
    EXPECT_EQ(n, 20u);
}

// The data-page search decides alone only where the page holds the key's whole neighbourhood.
TEST_F(HBPlusTreeReadTest, ThePageAloneDecidesOnlyStrictlyInsideIt)
{
    HBFile& file = MakeFile("confirm.qbd12");
    for (unsigned i = 0; i < 400; ++i)
        Put(file, {"n", "k" + std::to_string(1000 + i * 2)}, Filler(80, i));
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"n"})));
    // Find a page in the middle of the node's children and the keys at its edges.
    NullBlobProxy none;
    ASSERT_TRUE(tree.SearchKey(slot, KeyOf({"k1400"}), nullptr, none));
    ASSERT_TRUE(tree.DescendViaIndexPages(slot, KeyOf({"k1400"}), nullptr));
    const HPage& page = *tree.GetCurrentFrame()->GetPage();
    ASSERT_GT(page.Matrix().Count(2), 3u);
    const unsigned level = 2, count = page.Matrix().Count(level);
    auto subKeyAt = [&](unsigned index) {
        unsigned char sub[256];
        EXPECT_TRUE(page.GetCurrentSubKey(HSlotPos(level, static_cast<uint16_t>(index)), sub, sizeof sub));
        return std::string(reinterpret_cast<const char*>(sub + 1), sub[0]);
    };
    const std::string first = subKeyAt(0), second = subKeyAt(1), last = subKeyAt(count - 1);
    struct Case
    {
        std::string key;
        bool found, confirmed;
    } cases[] = {
        {second, true, true},        // present and inside
        {second + "1", false, true}, // absent, between two nodes of the page
        {first, true, false},        // found is always right; the first node may be a repeat
        {first + "1", false, true},  // absent just after the first node: the page holds both sides
        {last + "1", false, false},  // absent past the last node: the next page might hold it
        {"k0", false, false},        // before the first node: the previous page might hold it
    };
    for (const Case& c : cases) {
        HPosSlot probe = slot;
        probe.fCurrentNode = HSlotPos();
        bool confirmed = false;
        bool isValue = false;
        EXPECT_EQ(tree.SearchInDataPage(probe, KeyOf({c.key}), confirmed, true, &isValue, nullptr), c.found)
            << c.key;
        EXPECT_EQ(confirmed, c.confirmed) << c.key;
        if (c.found) {
            EXPECT_TRUE(isValue);
            EXPECT_EQ(probe.fCurrentState, 0);
        } else if (c.confirmed) {
            EXPECT_EQ(probe.fCurrentState, 2) << c.key;
            EXPECT_EQ(RawOf(probe.fCurrentKey), RawOf(KeyOf({c.key})));
        }
    }
    // What the insertion needs: where the missing part goes and how much of the key exists.
    HPosSlot probe = slot;
    bool confirmed = false;
    HSlotPos under;
    unsigned matched = 9;
    EXPECT_FALSE(tree.SearchInDataPage(probe, KeyOf({second, "x", "y"}), confirmed, false, nullptr, nullptr,
                                       &under, &matched));
    EXPECT_EQ(matched, 1u);
    EXPECT_EQ(under, HSlotPos(level, 1));
    EXPECT_TRUE(confirmed);
    tree.DoNotSaveAnchorPosition();
    // A frame that is not a data page decides nothing.
    bool unchanged = true;
    EXPECT_FALSE(tree.SearchInDataPage(probe, KeyOf({second}), unchanged, true, nullptr, nullptr));
    EXPECT_FALSE(unchanged);
}

TEST_F(HBPlusTreeReadTest, NewFileSearchesPageOneThenPageTwo)
{
    HBFile& file = MakeFile("new.qbd12");
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    slot.fCurrentPage = 0;
    NullBlobProxy none;
    EXPECT_FALSE(tree.SearchKey(slot, KeyOf({"x"}), nullptr, none));
    EXPECT_EQ(slot.fCurrentPage, 2u);
    EXPECT_EQ(slot.fCurrentState, 2) << "before the end marker";
    EXPECT_TRUE(tree.GetStartOfSubTree(slot));
    HBKey<255> key;
    EXPECT_FALSE(tree.GetNextInSubTree(slot, key, nullptr, none));
    EXPECT_FALSE(tree.GetPrevInSubTree(slot, key, nullptr, none));
    EXPECT_FALSE(tree.MoveAnchorUp(slot, 1));
    EXPECT_TRUE(tree.MoveAnchorUp(slot, 0));
}

// ---- the node stream ----

class HBPlusTreeStreamTest : public HBPlusTreeReadTest
{
protected:
    // The slot operations run their own walk only when page-level locking is off.
    bool PageLevelLocking() const override { return false; }
};

// The room of one call: the next of rooms, doubled for each call in a row that wrote nothing.
unsigned RoomFor(unsigned used, const std::vector<unsigned>& rooms, size_t call, unsigned stalled,
                 size_t size)
{
    const uint64_t extra = uint64_t(rooms[call % rooms.size()]) << std::min(stalled, 20u);
    return static_cast<unsigned>(std::min<uint64_t>(used + extra, size));
}

// A stream packed call by call into capacity bytes, each call given RoomFor's room; pack makes
// one call. The offset after each call goes to cuts.
std::vector<unsigned char>
PackInCalls(const std::vector<unsigned>& rooms, std::vector<unsigned>* cuts, size_t capacity,
            const std::function<bool(unsigned char*, unsigned*, unsigned, short&)>& pack)
{
    std::vector<unsigned char> bytes(capacity);
    unsigned used = 0, stalled = 0;
    short depth = 0;
    for (size_t call = 0; call < 100000; ++call) {
        const unsigned before = used;
        const unsigned room = RoomFor(used, rooms, call, stalled, bytes.size());
        const bool complete = pack(bytes.data(), &used, room, depth);
        stalled = used == before ? stalled + 1 : 0;
        if (cuts != nullptr) cuts->push_back(used);
        if (complete) break;
    }
    bytes.resize(used);
    return bytes;
}

std::vector<unsigned char> SlotStream(HBFile& file, const Path& node, const std::vector<unsigned>& rooms,
                                      std::vector<unsigned>* cuts, size_t capacity = 4 << 20)
{
    HBPosition position(&file, KeyOf(node));
    position.GetBegin();
    return PackInCalls(rooms, cuts, capacity,
                       [&](unsigned char* bytes, unsigned* used, unsigned room, short& depth) {
                           return DAVISlot::S_SlotPack(bytes, used, room, &depth, &position);
                       });
}

std::vector<unsigned char> TreeStream(HBFile& file, const Path& node, const std::vector<unsigned>& rooms,
                                      std::vector<unsigned>* cuts, size_t capacity = 4 << 20)
{
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    if (!node.empty()) {
        EXPECT_TRUE(tree.MoveAnchorDown(slot, KeyOf(node)));
    }
    EXPECT_TRUE(tree.GetStartOfSubTree(slot));
    return PackInCalls(rooms, cuts, capacity,
                       [&](unsigned char* bytes, unsigned* used, unsigned room, short& depth) {
                           const bool complete = tree.SerializeNode(slot, bytes, used, room, depth);
                           EXPECT_EQ(tree.GetCurrentFrame(), nullptr);
                           if (complete) {
                               EXPECT_EQ(depth, 0);
                           }
                           return complete;
                       });
}

TEST_F(HBPlusTreeStreamTest, TheTreeStreamEqualsTheSlotStreamWholeAndInEveryCut)
{
    HBFile& file = MakeFile("stream.qbd12");
    Build(file, 144);
    for (const Path& node : {Path{}, Path{"big"}, Path{"big", "k1301"}, Path{"big", "k1004"}, Path{"empty"},
                             Path{"big", "k1001", "hollow"}}) {
        const std::vector<unsigned char> whole = SlotStream(file, node, {1u << 22}, nullptr);
        ASSERT_GE(whole.size(), 2u);
        EXPECT_EQ(whole.front(), kBeginHierarchyFlag);
        EXPECT_EQ(whole.back(), kEndHierarchyFlag);
        ASSERT_EQ(TreeStream(file, node, {1u << 22}, nullptr), whole) << RawOf(node).size();
        // Rooms that cut the stream everywhere, among them rooms below the next buffer.
        for (const std::vector<unsigned>& rooms :
             {std::vector<unsigned>{1}, {2, 300, 1}, {7}, {129}, {1000, 3}, {4096}}) {
            std::vector<unsigned> slotCuts, treeCuts;
            const auto slotBytes = SlotStream(file, node, rooms, &slotCuts);
            const auto treeBytes = TreeStream(file, node, rooms, &treeCuts);
            EXPECT_EQ(slotBytes, whole);
            ASSERT_EQ(treeBytes, whole) << "rooms from " << rooms.front();
            EXPECT_EQ(treeCuts, slotCuts) << "rooms from " << rooms.front();
        }
    }
    EXPECT_EQ(TreeStream(file, {"empty"}, {64}, nullptr), (std::vector<unsigned char>{0x80, 0x40}));
}

TEST_F(HBPlusTreeStreamTest, TooSmallARoomWritesNothingAndTheNextCallResumes)
{
    HBFile& file = MakeFile("resume.qbd12");
    Put(file, {"n", "alpha"}, std::string(40, 'a'));
    Put(file, {"n", "beta"}, std::string(50, 'b'));
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"n"})));
    ASSERT_TRUE(tree.GetStartOfSubTree(slot));
    unsigned char bytes[256];
    unsigned used = 0;
    short depth = 0;
    // The begin marker fits, the first value (flag, length byte, 5 bytes, length byte, 40) not.
    EXPECT_FALSE(tree.SerializeNode(slot, bytes, &used, 10, depth));
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(depth, 1);
    EXPECT_FALSE(tree.SerializeNode(slot, bytes, &used, 10, depth));
    EXPECT_EQ(used, 1u) << "nothing written";
    EXPECT_TRUE(tree.SerializeNode(slot, bytes, &used, sizeof bytes, depth));
    EXPECT_EQ(depth, 0);
    ASSERT_EQ(used, 1u + 48u + 57u + 1u);
    EXPECT_EQ(bytes[1] & 0x20, 0) << "a value";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 2 + 1), 5), "alpha");
    EXPECT_EQ(bytes[used - 1], kEndHierarchyFlag);
    // Null outputs are refused without touching the slot.
    EXPECT_FALSE(tree.SerializeNode(slot, nullptr, &used, sizeof bytes, depth));
    EXPECT_FALSE(tree.SerializeNode(slot, bytes, nullptr, sizeof bytes, depth));
}

// Every cut: a first piece of each possible room, then the rest; both sides cut at the same
// buffer boundary and the two pieces always make the whole stream.
TEST_F(HBPlusTreeStreamTest, EveryFirstRoomCutsBothStreamsAlike)
{
    HBFile& file = MakeFile("cuts.qbd12");
    for (unsigned i = 0; i < 9; ++i)
        Put(file, {"n", "v" + std::to_string(i)}, Filler(i * i * 3, i));
    Put(file, {"n", "w", "deep", "x"}, "x");
    Put(file, {"n", "w", "y"}, std::string(300, 'y'));
    PutEmptyNode(file, {"n", "z"});
    const std::vector<unsigned char> whole = SlotStream(file, {"n"}, {1u << 20}, nullptr);
    ASSERT_GT(whole.size(), 300u);
    for (unsigned first = 0; first <= whole.size(); ++first) {
        std::vector<unsigned> slotCuts, treeCuts;
        const std::vector<unsigned> rooms{first, 1u << 20};
        const auto treeBytes = TreeStream(file, {"n"}, rooms, &treeCuts, 4096);
        SlotStream(file, {"n"}, rooms, &slotCuts, 4096);
        ASSERT_EQ(treeBytes, whole) << "first room " << first;
        ASSERT_EQ(treeCuts, slotCuts) << "first room " << first;
    }
}

// A node buffer that kept the data of the value it once was still travels as a bare node.
TEST_F(HBPlusTreeStreamTest, ANodeThatKeptDataTravelsBare)
{
    HBFile& file = MakeFile("kept.qbd12");
    for (const char* k : {"p", "q"})
        Put(file, {"n", "inner", k}, "value");
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(tree.DescendViaIndexPages(slot, KeyOf({"n", "inner"}), nullptr));
    const uint32_t number = slot.fCurrentPage;
    tree.DoNotSaveAnchorPosition();
    const std::vector<unsigned char> before = SlotStream(file, {"n"}, {1u << 20}, nullptr);
    {
        HCacheMgr& cache = HBEngine::sEngine->GetCache();
        HFrame* frame = cache.PinPage(1, &file, number, kPinExclusive);
        ASSERT_NE(frame, nullptr);
        HPage& page = *frame->GetPage();
        HSlotPos node;
        HSlotPos pos(0, 0);
        ASSERT_TRUE(page.DescendSlot(KeyOf({"n"}).Bytes() + 1, pos));
        ASSERT_TRUE(page.DescendSlot(KeyOf({"inner"}).Bytes() + 1, pos));
        node = pos;
        unsigned char subkey[256];
        ASSERT_TRUE(page.GetCurrentSubKey(node, subkey, sizeof subkey));
        const uint16_t child = page.Matrix().Get(node).fChild;
        page.DeleteData(node);
        HPage::HSlot rewritten;
        char data[] = "old";
        BlobProxy proxy(data, 3);
        ASSERT_TRUE(page.InsertData(rewritten, node, subkey, proxy, 3, true));
        rewritten.fChild = child;
        page.Matrix().Ref(node) = rewritten;
        page.Data()[rewritten.fDataOffset] |= kHasChildrenFlag;
        ASSERT_TRUE(page.HasChildren(node));
        ASSERT_EQ(page.GetDataSize(node), 3u);
        cache.UnpinPage(1, frame, true);
    }
    EXPECT_EQ(SlotStream(file, {"n"}, {1u << 20}, nullptr), before);
    EXPECT_EQ(TreeStream(file, {"n"}, {1u << 20}, nullptr), before);
    std::vector<unsigned> slotCuts, treeCuts;
    EXPECT_EQ(TreeStream(file, {"n"}, {3}, &treeCuts), before);
    SlotStream(file, {"n"}, {3}, &slotCuts);
    EXPECT_EQ(treeCuts, slotCuts);
}

// ---- readers beside a writer ----

// A writer's rounds: each deletes (one in three) or stores the key pathAt draws, with a value of
// up to maxLength bytes; a store that fails counts in bad. done is set at the end.
void Churn(HBFile& file, unsigned seed, unsigned rounds, unsigned maxLength,
           const std::function<Path(std::mt19937&)>& pathAt, std::atomic<unsigned>& bad,
           std::atomic<unsigned>& writes, std::atomic<bool>& done)
{
    std::mt19937 rng(seed);
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    for (unsigned round = 0; round < rounds; ++round) {
        const Path path = pathAt(rng);
        if (rng() % 3 == 0) {
            tree.DeleteKey(slot, KeyOf(path));
        } else if (!EngineTest::TreePut(tree, slot, path, Filler(rng() % maxLength, round))) {
            ++bad;
        }
        ++writes;
    }
    done = true;
}

// Churn on a writer thread beside three readers, each with its own tree, that call read with a
// slot anchored at "m" (a failed anchor counts in bad) until the writer is done and each has
// read twice.
void ReadWhileChurning(
    HBFile& file, unsigned seed, unsigned rounds, unsigned maxLength,
    const std::function<Path(std::mt19937&)>& pathAt,
    const std::function<void(unsigned r, unsigned round, HBPlusTree& tree, HPosSlot& slot)>& read,
    std::atomic<unsigned>& bad, std::atomic<unsigned>& writes)
{
    std::atomic<bool> done{false};
    std::thread writer([&] { Churn(file, seed, rounds, maxLength, pathAt, bad, writes, done); });
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            HBPlusTree tree(&file);
            for (unsigned round = 0; !done.load() || round < 2; ++round) {
                HPosSlot slot = RootSlot(file);
                if (!tree.MoveAnchorDown(slot, KeyOf({"m"}))) {
                    ++bad;
                    continue;
                }
                read(r, round, tree, slot);
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
}

class LocksPlusTreeReadTest : public HBPlusTreeReadTest
{
};

// A writer churns keys on both sides of a node that readers walk, search and serialise: pages
// split, lend and merge around it, and every read still sees exactly the node's children.
TEST_F(LocksPlusTreeReadTest, ReadersOfAStableNodeSeeItWholeWhileAWriterChurnsAroundIt)
{
    HBFile& file = MakeFile("stable.qbd12");
    for (unsigned i = 0; i < 120; ++i)
        Put(file, {"m", "s" + std::to_string(100 + i)}, Filler(70 + i % 30, i));
    const auto children = ChildrenOf({"m"});
    std::vector<unsigned char> stream;
    {
        HBPlusTree tree(&file);
        HPosSlot slot = RootSlot(file);
        ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"m"})));
        ASSERT_TRUE(tree.GetStartOfSubTree(slot));
        stream.resize(1 << 16);
        unsigned used = 0;
        short depth = 0;
        ASSERT_TRUE(
            tree.SerializeNode(slot, stream.data(), &used, static_cast<unsigned>(stream.size()), depth));
        stream.resize(used);
    }
    std::atomic<unsigned> bad{0}, writes{0};
    auto pathAt = [](std::mt19937& rng) {
        const std::string side = rng() % 2 ? "a" : "z";
        return Path{side, "w" + std::to_string(rng() % 200)};
    };
    auto read = [&](unsigned r, unsigned round, HBPlusTree& tree, HPosSlot& slot) {
        if ((round + r) % 3 == 2) {
            std::vector<unsigned char> bytes(1 << 16);
            unsigned used = 0;
            short depth = 0;
            bool complete = false;
            for (unsigned call = 0; call < 10000 && !complete; ++call)
                complete = tree.SerializeNode(slot, bytes.data(), &used, used + 97 + call % 300, depth);
            bytes.resize(used);
            if (!complete || bytes != stream) ++bad;
            return;
        }
        const bool forward = (round + r) % 3 == 0;
        if (!(forward ? tree.GetStartOfSubTree(slot) : tree.GetEndOfSubTree(slot))) {
            ++bad;
            return;
        }
        std::vector<std::pair<std::string, bool>> seen;
        for (unsigned guard = 0; guard <= children.size(); ++guard) {
            const Answer a = TreeStep(tree, slot, forward);
            if (!a.found) break;
            seen.emplace_back(a.current, !a.isValue);
            const std::string expect = Filler(70 + (std::stoi(a.current.substr(3)) - 100) % 30,
                                              static_cast<unsigned>(std::stoi(a.current.substr(3)) - 100));
            if (a.data != expect) ++bad;
        }
        if (!forward) std::reverse(seen.begin(), seen.end());
        if (seen != children) ++bad;
        HPosSlot probe = RootSlot(file);
        const unsigned k = (round * 7 + r) % 120;
        if (TreeSearch(tree, probe, KeyOf({"m", "s" + std::to_string(100 + k)})).data !=
            Filler(70 + k % 30, k))
            ++bad;
    };
    ReadWhileChurning(file, 5, 1500, 400, pathAt, read, bad, writes);
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(writes.load(), 1500u);
}

// The writer now changes the very node the readers walk: keys between the stable ones come and
// go, pages split, lend and merge under the walk. A walk still returns keys strictly in order,
// each once, and every stable key.
TEST_F(LocksPlusTreeReadTest, WalksStayOrderedAndCompleteWhileTheirNodeChanges)
{
    HBFile& file = MakeFile("churn.qbd12");
    std::set<std::string, KeyLess> stable;
    for (unsigned i = 0; i < 150; ++i) {
        const std::string sub = "s" + std::to_string(100 + i);
        Put(file, {"m", sub}, Filler(60 + i % 50, i));
        stable.insert(RawOf(Path{sub}));
    }
    std::atomic<unsigned> bad{0}, writes{0};
    // "s123x": between s123 and s124 in key order.
    auto pathAt = [](std::mt19937& rng) { return Path{"m", "s" + std::to_string(100 + rng() % 150) + "x"}; };
    auto read = [&](unsigned r, unsigned round, HBPlusTree& tree, HPosSlot& slot) {
        const bool forward = (round + r) % 2 == 0;
        if (!(forward ? tree.GetStartOfSubTree(slot) : tree.GetEndOfSubTree(slot))) {
            ++bad;
            return;
        }
        std::vector<std::string> seen;
        for (unsigned guard = 0; guard < 1000; ++guard) {
            const Answer a = TreeStep(tree, slot, forward);
            if (!a.found) break;
            seen.push_back(a.current);
        }
        if (!forward) std::reverse(seen.begin(), seen.end());
        if (!std::is_sorted(seen.begin(), seen.end(), KeyLess()) ||
            std::adjacent_find(seen.begin(), seen.end()) != seen.end())
            ++bad;
        size_t stableSeen = 0;
        for (const std::string& key : seen)
            stableSeen += stable.count(key);
        if (stableSeen != stable.size()) ++bad;
    };
    ReadWhileChurning(file, 11, 2000, 500, pathAt, read, bad, writes);
    EXPECT_EQ(bad.load(), 0u);
}

} // namespace
