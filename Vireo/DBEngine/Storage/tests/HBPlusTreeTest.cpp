// The page-locked tree on real files with the engine running with page-level locking: descents
// and their holding rule, sub-transactions, a random model run against std::map that must match
// the page navigator step by step and page by page, and an eight-thread stress run (its suite
// name makes CI run it under ThreadSanitizer) that ends with every page checked.
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestPlusTree.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Path = std::vector<std::string>;
using EngineTest::Cache;
using EngineTest::Filler;
using EngineTest::KeyLess;
using EngineTest::KeyOf;
using EngineTest::ModelOps;
using EngineTest::PageShape;
using EngineTest::RawOf;
using EngineTest::RootSlot;
using EngineTest::TreeCollect;
using EngineTest::TreeGet;
using EngineTest::TreePut;

// ---- the navigator side ----
bool NavPut(HPosInfo& nav, const Path& path, const std::string& value)
{
    std::string copy = value;
    BlobProxy proxy(copy.data(), static_cast<unsigned>(copy.size()));
    return nav.InsertAt(KeyOf(path), static_cast<unsigned short>(copy.size()), proxy);
}

// Every level's chain from page 1, with each page checked and its stored form kept.
std::vector<PageShape> CheckPages(HBFile& file)
{
    return EngineTest::CheckTreePages(file, EngineTest::PagePins::kShared, true);
}

class HBPlusTreeTest : public EngineTest::PageLockedFixture
{
protected:
    HBPlusTreeTest() : PageLockedFixture("hbplustree") {}
    // A tree of three levels or more: long last sub-keys fill index pages quickly.
    void Grow(HBFile& file, HPosSlot& slot, unsigned count, std::vector<Path>& paths)
    {
        for (unsigned i = 0; i < count; ++i) {
            Path path{"G", std::to_string(i % 7), std::string(200, char('a' + i % 26)) + std::to_string(i)};
            ASSERT_TRUE(TreePut(file, slot, path, Filler(40 + i % 50, i)));
            paths.push_back(path);
        }
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(HBPlusTreeTest, NewFileDescendsFromPageOneToPageTwo)
{
    HBFile& file = MakeFile("new.qbd12");
    HPosSlot slot = RootSlot(file);
    HBPlusTree tree(&file);
    ASSERT_TRUE(tree.DescendViaIndexPages(slot, KeyOf({"anything"}), nullptr));
    EXPECT_EQ(slot.fCurrentPage, 2u);
    EXPECT_EQ(slot.fAnchorNode, HSlotPos(0, 0));
    ASSERT_NE(tree.GetCurrentFrame(), nullptr);
    tree.DoNotSaveAnchorPosition();
    EXPECT_EQ(tree.GetCurrentFrame(), nullptr);
    EXPECT_EQ(TreeGet(file, slot, {"a"}), "<absent>");
    EXPECT_EQ(CheckPages(file).size(), 2u);
}

TEST_F(HBPlusTreeTest, StoresReplacesNodesAndDeletes)
{
    HBFile& file = MakeFile("basic.qbd12");
    HPosSlot slot = RootSlot(file);
    HBPlusTree tree(&file);
    struct Step
    {
        const char* what;
        Path path;
        std::string value;
    } steps[] = {
        {"put", {"a"}, "1"},     {"put", {"b", "x"}, "bx"},       {"put", {"b", "y"}, std::string(1000, 'y')},
        {"put", {"a"}, "2"},     {"put", {"a"}, "longer two"},    {"put", {"b", "x"}, ""},
        {"del", {"b", "y"}, ""}, {"put", {"c", "d", "e"}, "cde"},
    };
    std::map<std::string, std::string> expect;
    for (const Step& step : steps) {
        if (std::string(step.what) == "put") {
            ASSERT_TRUE(TreePut(file, slot, step.path, step.value)) << RawOf(step.path);
            expect[RawOf(step.path)] = step.value;
        } else {
            ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(step.path)));
            expect.erase(RawOf(step.path));
        }
    }
    EXPECT_EQ(TreeGet(file, slot, {"a"}), "longer two");
    EXPECT_EQ(TreeGet(file, slot, {"b", "x"}), "");
    EXPECT_EQ(TreeGet(file, slot, {"b", "y"}), "<absent>");
    EXPECT_EQ(TreeGet(file, slot, {"b"}), "<node>");
    EXPECT_EQ(TreeGet(file, slot, {"c", "d", "e"}), "cde");
    EXPECT_FALSE(tree.DeleteKey(slot, KeyOf({"nothing"})));
    // A value stored at a node replaces the node and its children.
    ASSERT_TRUE(TreePut(file, slot, {"c"}, "flat"));
    EXPECT_EQ(TreeGet(file, slot, {"c", "d", "e"}), "<absent>");
    EXPECT_EQ(TreeGet(file, slot, {"c"}), "flat");
    // Below a key: the entry stays, its children go.
    EXPECT_TRUE(tree.DeleteBelowKey(slot, KeyOf({"b"})));
    EXPECT_EQ(TreeGet(file, slot, {"b", "x"}), "<absent>");
    EXPECT_FALSE(tree.DeleteBelowKey(slot, KeyOf({"zz"})));
    CheckPages(file);
}

TEST_F(HBPlusTreeTest, AnchorsMoveDownAndUpAndStepBothWays)
{
    HBFile& file = MakeFile("anchor.qbd12");
    HPosSlot root = RootSlot(file);
    for (const char* k : {"p", "q", "r"})
        ASSERT_TRUE(TreePut(file, root, {"n", k}, k));
    ASSERT_TRUE(TreePut(file, root, {"v"}, "value"));
    HBPlusTree tree(&file);

    HPosSlot slot = root;
    EXPECT_FALSE(tree.MoveAnchorDown(slot, KeyOf({"v"}))) << "a value is no anchor";
    EXPECT_FALSE(tree.MoveAnchorDown(slot, KeyOf({"missing"})));
    slot = root;
    ASSERT_TRUE(tree.MoveAnchorDown(slot, KeyOf({"n"})));
    EXPECT_EQ(TreeGet(file, slot, {"q"}), "q");

    std::string forward, backward;
    ASSERT_TRUE(tree.GetStartOfSubTree(slot));
    HBKey<255> key;
    char buffer[16];
    for (;;) {
        BlobProxy proxy(buffer, sizeof buffer);
        if (!tree.GetNextInSubTree(slot, key, nullptr, proxy)) break;
        forward += char(key.Bytes()[2]);
    }
    ASSERT_TRUE(tree.GetEndOfSubTree(slot));
    for (;;) {
        BlobProxy proxy(buffer, sizeof buffer);
        if (!tree.GetPrevInSubTree(slot, key, nullptr, proxy)) break;
        backward += char(key.Bytes()[2]);
    }
    EXPECT_EQ(forward, "pqr");
    EXPECT_EQ(backward, "rqp");

    EXPECT_TRUE(tree.MoveAnchorUp(slot, 1));
    EXPECT_TRUE(slot.fAnchorPath.IsEmpty());
    EXPECT_EQ(TreeGet(file, slot, {"v"}), "value");
    EXPECT_FALSE(tree.MoveAnchorUp(slot, 1)) << "the root has no parent";
    EXPECT_TRUE(slot.fAnchorPath.IsEmpty());
    EXPECT_TRUE(tree.IsValidAnchor(slot));

    // Everything below the anchor goes; the anchor stays an empty node.
    HPosSlot n = root;
    ASSERT_TRUE(tree.MoveAnchorDown(n, KeyOf({"n"})));
    EXPECT_TRUE(tree.DeleteBelowAnchor(n));
    EXPECT_EQ(TreeGet(file, root, {"n"}), "<node>");
    EXPECT_EQ(TreeGet(file, root, {"n", "p"}), "<absent>");
}

TEST_F(HBPlusTreeTest, TransformerThatDeclinesChangesNothing)
{
    HBFile& file = MakeFile("transform.qbd12");
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(TreePut(file, slot, {"counter"}, "abc"));
    struct Decline : HBTransformer
    {
        std::string seen;
        char bytes[16] = {};
        BlobProxy proxy{bytes, sizeof bytes};
        bool operator()(bool exists) override
        {
            seen = exists ? std::string(bytes, proxy.GetPosition()) : "<none>";
            return false;
        }
        BlobProxy& Blob() override { return proxy; }
    } decline;
    HBPlusTree tree(&file);
    EXPECT_TRUE(tree.TransformValueAtKey(slot, KeyOf({"counter"}), decline));
    EXPECT_EQ(decline.seen, "abc");
    EXPECT_EQ(TreeGet(file, slot, {"counter"}), "abc");
    // A serial counter advances through its transformer.
    EngineTest::ExpectSerialCounterStored(tree, file, slot, {"serial"});
}

TEST_F(HBPlusTreeTest, DescentsReachThePageThatHoldsEachKeyAndAKeyBelowAllReachesTheFirst)
{
    HBFile& file = MakeFile("descent.qbd12");
    HPosSlot slot = RootSlot(file);
    std::vector<Path> paths;
    Grow(file, slot, 400, paths);
    const auto shapes = CheckPages(file);
    ASSERT_GE(shapes.front().level, 2u) << "the tree should have grown a level";
    HBPlusTree tree(&file);
    for (const Path& path : paths) {
        HPosSlot at = RootSlot(file);
        ASSERT_TRUE(tree.DescendViaIndexPages(at, KeyOf(path), nullptr));
        const HPage& page = *tree.GetCurrentFrame()->GetPage();
        EXPECT_EQ(page.Header().fPhysLevel, 0u);
        HSlotPos pos(0, 0);
        const HBKey<255> full = KeyOf(path);
        HKeyPos walk;
        bool found = true;
        while (found && walk.GetNextSubkey(full.Bytes()))
            found = page.DescendSlot(walk.Current(), pos);
        EXPECT_TRUE(found && page.HasData(pos)) << path[2].substr(195);
        tree.DoNotSaveAnchorPosition();
    }
    HPosSlot at = RootSlot(file);
    ASSERT_TRUE(tree.DescendViaIndexPages(at, KeyOf({"A"}), nullptr));
    EXPECT_EQ(tree.GetCurrentFrame()->GetPage()->Header().fPrevPage, 0u);
    tree.DoNotSaveAnchorPosition();
    // A descent below an anchor finds the anchor node on the data page.
    HPosSlot anchored = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(anchored, KeyOf({"G"})));
    ASSERT_TRUE(tree.DescendViaIndexPages(anchored, KeyOf({"3"}), nullptr));
    EXPECT_FALSE(anchored.fAnchorNode.IsNone());
    tree.DoNotSaveAnchorPosition();
    HPosSlot missing = RootSlot(file);
    AppendSubkey(missing.fAnchorPath.Bytes(), KeyOf({"nowhere"}).Bytes() + 1);
    EXPECT_FALSE(tree.DescendViaIndexPages(missing, KeyOf({"x"}), nullptr));
    EXPECT_TRUE(missing.fAnchorNode.IsNone());
    tree.DoNotSaveAnchorPosition();
}

// Routing in an index page agrees with the navigator's for stored keys and for probes between,
// below and above them, and a key below every entry goes to the first entry.
TEST_F(HBPlusTreeTest, IndexRoutingAgreesWithTheNavigator)
{
    HBFile& file = MakeFile("routing.qbd12");
    HPosSlot slot = RootSlot(file);
    std::vector<Path> paths;
    Grow(file, slot, 300, paths);
    std::vector<Path> probes = paths;
    for (const Path& path : paths) {
        probes.push_back({path[0], path[1], path[2] + "~"});
        probes.push_back({path[0], path[1], path[2].substr(0, 100)});
        probes.push_back({path[0], path[1]});
    }
    probes.push_back({"A"});
    probes.push_back({"Z", "z"});
    const auto shapes = CheckPages(file);
    const HBKey<255> noAnchor;
    unsigned indexPages = 0;
    for (const PageShape& shape : shapes) {
        if (shape.level == 0) continue;
        ++indexPages;
        HFrame* frame = Cache().PinPage(1, &file, shape.number, kPinShared);
        ASSERT_NE(frame, nullptr);
        const HPage& page = *frame->GetPage();
        for (const Path& probe : probes) {
            const HBKey<255> key = KeyOf(probe);
            uint32_t child = 0;
            HSlotPos entry;
            ASSERT_TRUE(HBPlusTree::DescendOneLevel(page, noAnchor, key, child, entry));
            EXPECT_EQ(entry, HPosInfo::RouteLeaf(page, key.Bytes())) << "page " << shape.number;
            // The anchor path and the relative key are taken as one path, never joined.
            HBKey<255> anchor, rest;
            anchor = KeyOf({probe[0]});
            Path tail(probe.begin() + 1, probe.end());
            rest = KeyOf(tail);
            uint32_t split = 0;
            HSlotPos splitEntry;
            ASSERT_TRUE(HBPlusTree::DescendOneLevel(page, anchor, rest, split, splitEntry));
            if (tail.empty()) continue;
            EXPECT_EQ(split, child) << "page " << shape.number;
        }
        uint32_t first = 0;
        HSlotPos entry;
        ASSERT_TRUE(HBPlusTree::DescendOneLevel(page, noAnchor, KeyOf({"0"}), first, entry));
        EXPECT_EQ(entry, page.FirstLeaf());
        Cache().UnpinPage(1, frame, false);
    }
    EXPECT_GE(indexPages, 3u);
}

TEST_F(HBPlusTreeTest, SubTransactionsHoldTheAncestorsAChangeMightReach)
{
    HBFile& file = MakeFile("subtx.qbd12");
    HPosSlot slot = RootSlot(file);
    std::vector<Path> paths;
    Grow(file, slot, 400, paths);
    const unsigned rootLevel = CheckPages(file).front().level;
    ASSERT_GE(rootLevel, 2u);
    HBPlusTree tree(&file);
    const HBKey<255> key = KeyOf(paths[123]);

    struct Case
    {
        const char* name;
        uint32_t kind;
        uint16_t room;
        bool keepAll, keepAllOnDelete;
        // 0: the data page alone; 1: it and at least its parent (a full data page is unsafe,
        // an index page with room for one entry is safe); 2: every level up to the root.
        int held;
    } cases[] = {
        {"insert, small room: the data page is safe", SubTransaction::kInsert, 1, false, false, 0},
        {"keep-all", SubTransaction::kInsert, 1, true, false, 2},
        {"delete with room 0: no data page is safe", SubTransaction::kDelete, 0, false, false, 1},
        {"keep-all-on-delete", SubTransaction::kDelete, 1, false, true, 2},
        {"insert needing more than a page", SubTransaction::kInsert, 5000, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubTransaction tx(c.kind, c.room);
        tx.fKeepAll = c.keepAll;
        tx.fKeepAllOnDelete = c.keepAllOnDelete;
        HPosSlot at = RootSlot(file);
        ASSERT_TRUE(tree.DescendViaIndexPages(at, key, &tx));
        HFrame* data = tree.GetCurrentFrame();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(tx.Holds(data));
        EXPECT_FALSE(tx.fKeepAll) << "cleared at the data page";
        EXPECT_EQ(tx.fRootLevel, rootLevel);
        EXPECT_EQ(tx.HeldCount(0), 1u);
        if (c.held > 0) {
            if (c.held == 2) {
                EXPECT_EQ(tx.HeldCount(), rootLevel + 1);
                EXPECT_NE(tx.HeldPage(1), nullptr);
            }
            EXPECT_EQ(tx.HeldCount(1), 1u);
            // Every held page's parent is held and names it.
            HSlotPos entry;
            HFrame* parent = tx.FindParentIndexFrame(data, 0, entry);
            ASSERT_NE(parent, nullptr);
            uint32_t named = 0;
            EXPECT_TRUE(HPosInfo::EntryPage(*parent->GetPage(), entry, named));
            EXPECT_EQ(named, data->GetPageNum());
            EXPECT_EQ(tx.FindParentIndexFrame(data, data->GetPageNum() + 100000, entry), nullptr);
            EXPECT_TRUE(entry.IsNone());
            if (c.held == 2) {
                EXPECT_TRUE(tx.CanThisHandleOnePageSplit(data));
                EXPECT_TRUE(tx.CanThisHandleOnePageMerge(data));
            }
        } else {
            EXPECT_EQ(tx.HeldCount(), 1u);
            EXPECT_FALSE(tx.CanThisHandleOnePageSplit(data)) << "no parent held";
            EXPECT_FALSE(tx.CanThisHandleOnePageMerge(data));
        }
        // The cached first key is the page's first key.
        HBKey<255> first;
        data->GetPage()->FirstLeaf(first);
        EXPECT_EQ(CompareFullKeys(first.Bytes(), data->fCachedFirstKey.Bytes()), 0);
        // The tree lets go of a frame its sub-transaction holds without unpinning it.
        tree.DoNotSaveAnchorPosition();
        EXPECT_TRUE(tx.RemoveFrame(data, 0));
        EXPECT_FALSE(tx.Holds(data));
        EXPECT_FALSE(tx.RemoveFrame(data, 0));
        tx.Commit();
        EXPECT_EQ(tx.HeldCount(), 0u);
    }
    // Committed sub-transactions leave nothing locked: an exclusive pin of page 1 succeeds at once.
    HFrame* root = Cache().PinPage(1, &file, 1, kPinTryExclusive);
    ASSERT_NE(root, nullptr);
    Cache().UnpinPage(1, root, false);
}

// ---------------------------------------------------------------------------------------------
// The model run: one file through the tree, one through the navigator, the same operations.

struct Model
{
    std::mt19937 rng;
    std::map<std::string, std::string, KeyLess> values;
    std::map<std::string, Path, KeyLess> paths;
    bool longKeys;

    Model(unsigned seed, bool longLastSubkeys) : rng(seed), longKeys(longLastSubkeys) {}
    Path RandomPath(const std::string& top = "")
    {
        const unsigned group = rng() % 8;
        const unsigned depth = 1 + group % 4;
        Path path{top + std::string(1, char('A' + group))};
        for (unsigned d = 1; d < depth; ++d) {
            const unsigned width =
                d == depth - 1 ? (longKeys ? 150 + rng() % 60 : 1 + rng() % 6) : 1 + rng() % 2;
            std::string part;
            for (unsigned i = 0; i < width; ++i)
                part.push_back(static_cast<char>('a' + rng() % (d == depth - 1 ? 20 : 3)));
            path.push_back(part);
        }
        return path;
    }
    std::string RandomValue()
    {
        const unsigned pick = rng() % 100;
        const size_t n = pick < 5 ? 0 : pick < 90 ? rng() % 120 : rng() % 1001;
        return Filler(n, rng());
    }
    // An existing path most of the time.
    Path SomePath()
    {
        auto it = paths.lower_bound(RawOf(RandomPath()));
        if (it == paths.end()) it = paths.begin();
        return it == paths.end() ? RandomPath() : it->second;
    }
};

void RunAgainstNavigator(HBFile& treeFile, HBFile& navFile, unsigned seed, unsigned operations, bool longKeys,
                         unsigned* highestRoot)
{
    Model model(seed, longKeys);
    HPosSlot slot = RootSlot(treeFile);
    HBPlusTree tree(&treeFile);
    const unsigned batch = std::max(500u, operations / 8);
    for (unsigned done = 0; done < operations;) {
        {
            // The navigator works under its file's lock, as slot operations do, so that the page
            // cleaner never encodes a page while it changes.
            std::unique_lock<LongWaitMutex> navLock(navFile.GetFileLock());
            HPosInfo nav(&navFile);
            for (unsigned i = 0; i < batch && done < operations; ++i, ++done) {
                const unsigned op = model.rng() % 100;
                if (op < (done < operations / 2 ? 70u : 40u) || model.values.empty()) {
                    const Path path = model.RandomPath();
                    const std::string value = model.RandomValue();
                    ASSERT_TRUE(TreePut(treeFile, slot, path, value)) << "op " << done;
                    ASSERT_TRUE(NavPut(nav, path, value)) << "op " << done;
                    model.values[RawOf(path)] = value;
                    model.paths[RawOf(path)] = path;
                } else if (op >= 97) {
                    // A whole node: every value below it goes.
                    Path prefix = model.SomePath();
                    prefix.resize(1 + model.rng() % prefix.size());
                    const bool byTree = tree.DeleteKey(slot, KeyOf(prefix));
                    ASSERT_EQ(byTree, nav.DeleteAt(KeyOf(prefix))) << "op " << done;
                    const std::string raw = RawOf(prefix);
                    for (auto at = model.paths.lower_bound(raw); at != model.paths.end();) {
                        const Path& path = at->second;
                        if (path.size() < prefix.size() ||
                            !std::equal(prefix.begin(), prefix.end(), path.begin()))
                            break;
                        model.values.erase(at->first);
                        at = model.paths.erase(at);
                    }
                } else {
                    const Path path = op < 93 ? model.SomePath() : model.RandomPath();
                    const bool present = model.values.count(RawOf(path)) != 0;
                    EXPECT_EQ(tree.DeleteKey(slot, KeyOf(path)), present) << "op " << done;
                    EXPECT_EQ(nav.DeleteAt(KeyOf(path)), present) << "op " << done;
                    model.values.erase(RawOf(path));
                    model.paths.erase(RawOf(path));
                }
            }
        }
        for (const auto& [raw, value] : model.values)
            ASSERT_EQ(TreeGet(treeFile, slot, model.paths[raw]), value);
        ASSERT_NO_FATAL_FAILURE(EngineTest::ExpectWalkFinds(treeFile, RootSlot(treeFile), {}, model.values));
        // The tree lends and splits at other moments than the navigator, so the two files' pages
        // differ; each must still pass every page check with its chains intact, and every page
        // of the tree's file must be either in the tree or free.
        const auto treePages = CheckPages(treeFile);
        const auto navPages = CheckPages(navFile);
        ASSERT_FALSE(::testing::Test::HasFailure()) << "after op " << done;
        ASSERT_EQ(treePages.size() + treeFile.GetFreePageCount(), treeFile.GetLastPageNum())
            << "after op " << done;
        if (highestRoot != nullptr && !treePages.empty())
            *highestRoot = std::max<unsigned>(*highestRoot, treePages.front().level);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(HBPlusTreeTest, ModelRunMatchesTheNavigator)
{
    HBFile& treeFile = MakeFile("model-tree.qbd12");
    HBFile& navFile = MakeFile("model-nav.qbd12");
    RunAgainstNavigator(treeFile, navFile, 4121, ModelOps(12000), false, nullptr);
}

TEST_F(HBPlusTreeTest, ModelRunLongKeysMatchesTheNavigatorAcrossIndexLevels)
{
    HBFile& treeFile = MakeFile("model-tree-long.qbd12");
    HBFile& navFile = MakeFile("model-nav-long.qbd12");
    unsigned highest = 0;
    RunAgainstNavigator(treeFile, navFile, 4123, ModelOps(12000), true, &highest);
    EXPECT_GE(highest, 2u) << "index pages should have split";
}

// ---------------------------------------------------------------------------------------------
// Eight threads on one file: each owns a top-level node and checks it against its own model;
// everyone also reads and walks the others' nodes. Every page is checked at the end.

class LocksPlusTreeTest : public HBPlusTreeTest
{
};

TEST_F(LocksPlusTreeTest, EightThreadsKeepTheirOwnModelsAndEveryPageChecks)
{
    HBFile& file = MakeFile("stress.qbd12");
    constexpr unsigned kThreads = 8;
    const unsigned perThread = ModelOps(12000) / 12;
    std::atomic<unsigned> failures{0};
    std::vector<std::map<std::string, std::string, KeyLess>> finals(kThreads);
    std::vector<std::map<std::string, Path, KeyLess>> finalPaths(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Model model(700 + t, t % 2 == 1);
            HPosSlot slot = RootSlot(file);
            HBPlusTree tree(&file);
            const std::string top = "T" + std::to_string(t);
            for (unsigned i = 0; i < perThread; ++i) {
                const unsigned op = model.rng() % 100;
                if (op < 60 || model.values.empty()) {
                    const Path path = model.RandomPath(top);
                    const std::string value = model.RandomValue();
                    if (!TreePut(file, slot, path, value)) ++failures;
                    model.values[RawOf(path)] = value;
                    model.paths[RawOf(path)] = path;
                } else if (op < 80) {
                    Path path = model.paths.begin()->second;
                    auto it = model.paths.lower_bound(RawOf(model.RandomPath(top)));
                    if (it != model.paths.end()) path = it->second;
                    if (!tree.DeleteKey(slot, KeyOf(path))) ++failures;
                    model.values.erase(RawOf(path));
                    model.paths.erase(RawOf(path));
                } else if (op < 95) {
                    const Path path = model.RandomPath(top);
                    auto it = model.values.find(RawOf(path));
                    const std::string expect = it == model.values.end() ? "<absent>" : it->second;
                    const std::string got = TreeGet(file, slot, path);
                    // A path that is a prefix of stored ones reads as a node.
                    if (got != expect && !(expect == "<absent>" && got == "<node>")) ++failures;
                } else {
                    // Walk another thread's node while it changes: only that it ends matters.
                    HPosSlot other = RootSlot(file);
                    const HBKey<255> key = KeyOf({"T" + std::to_string((t + 1) % kThreads) + "A"});
                    if (tree.MoveAnchorDown(other, key)) {
                        std::vector<std::pair<std::string, std::string>> walked;
                        TreeCollect(file, other, {}, walked);
                    }
                }
            }
            finals[t] = model.values;
            finalPaths[t] = model.paths;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0u);

    std::map<std::string, std::string, KeyLess> all;
    for (unsigned t = 0; t < kThreads; ++t)
        all.insert(finals[t].begin(), finals[t].end());
    ASSERT_NO_FATAL_FAILURE(EngineTest::ExpectWalkFinds(file, RootSlot(file), {}, all));
    const auto pages = CheckPages(file);
    EXPECT_GT(pages.size(), 10u);
}

// Readers racing one writer on the same keys see the old or the new value, never a mix.
TEST_F(LocksPlusTreeTest, ReadersSeeWholeValuesWhileAWriterRewritesThem)
{
    HBFile& file = MakeFile("race.qbd12");
    constexpr unsigned kKeys = 60;
    auto shortValue = [](unsigned k) { return "s" + std::to_string(k); };
    auto longValue = [](unsigned k) { return std::string(300 + k, char('a' + k % 26)); };
    {
        HPosSlot slot = RootSlot(file);
        for (unsigned k = 0; k < kKeys; ++k)
            ASSERT_TRUE(TreePut(file, slot, {"R", std::to_string(k)}, shortValue(k)));
    }
    std::atomic<bool> done{false};
    std::atomic<unsigned> bad{0};
    std::thread writer([&] {
        HPosSlot slot = RootSlot(file);
        for (unsigned round = 0; round < 12; ++round)
            for (unsigned k = 0; k < kKeys; ++k)
                if (!TreePut(file, slot, {"R", std::to_string(k)},
                             round % 2 == 0 ? longValue(k) : shortValue(k)))
                    ++bad;
        done = true;
    });
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            HPosSlot slot = RootSlot(file);
            for (unsigned i = r; !done.load() || i < r + kKeys; ++i) {
                const unsigned k = i % kKeys;
                const std::string got = TreeGet(file, slot, {"R", std::to_string(k)});
                if (got != shortValue(k) && got != longValue(k)) ++bad;
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0u);
    CheckPages(file);
}

} // namespace
