// Updates of the page-locked tree on real files with the engine running with page-level locking:
// a random model run against std::map with every page checked, the page-level cases (room made
// on a cached page, in-place overwrites, values over nodes, the deepest level, pages emptied and
// freed, hierarchies over several pages, the root growing and shrinking, page numbers exchanged)
// and an eight-thread run (its suite name makes CI run it under ThreadSanitizer) of writers on
// their own and on shared keys beside readers, ending with every page checked.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include "EngineTestPlusTree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vireo;

namespace {

using Path = std::vector<std::string>;
using PageInfo = EngineTest::PageShape;
using EngineTest::Cache;
using EngineTest::DataPages;
using EngineTest::KeyLess;
using EngineTest::KeyOf;
using EngineTest::ModelOps;
using EngineTest::PageOf;
using EngineTest::RawOf;
using EngineTest::RootSlot;
using EngineTest::TreeCollect;
using EngineTest::TreeGet;
using EngineTest::TreePut;

// Bytes that name their key and their length, so that a torn value shows.
std::string ValueFor(const Path& path, size_t n, unsigned salt)
{
    std::string s(n, '\0');
    const std::string tag = path.back();
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (salt * 7 + i * 13 + tag.size()) % 26);
    return s;
}

// Every level's chain from page 1, each page checked, none pinned by anyone else.
std::vector<PageInfo> CheckPages(HBFile& file)
{
    return EngineTest::CheckTreePages(file, EngineTest::PagePins::kAlone);
}

class HBPlusTreeUpdateTest : public EngineTest::PageLockedFixture
{
protected:
    HBPlusTreeUpdateTest() : PageLockedFixture("hbplustreeupdate") {}
};

// ---------------------------------------------------------------------------------------------
// The model run

struct Model
{
    std::mt19937 rng;
    std::map<std::string, std::string, KeyLess> values;
    std::map<std::string, Path, KeyLess> paths;
    std::string top;
    // One last sub-key in this many is long: index entries grow and index pages split.
    unsigned longEvery;

    Model(unsigned seed, std::string prefix, unsigned longOnesEvery = 5)
        : rng(seed), top(std::move(prefix)), longEvery(longOnesEvery)
    {
    }

    // The group fixes the depth, so a path is never both a value and a node by chance.
    Path RandomPath()
    {
        const unsigned group = rng() % 8;
        const unsigned depth = 1 + group % 4;
        Path path{top + std::string(1, char('A' + group))};
        // Every key long: each index entry takes a good part of an index page.
        if (longEvery == 1) path[0] += std::string(60, char('a' + group));
        for (unsigned d = 1; d < depth; ++d) {
            const bool last = d == depth - 1;
            const unsigned width =
                last ? (rng() % longEvery == 0 ? 100 + rng() % 50 : 1 + rng() % 6) : 1 + rng() % 2;
            std::string part;
            for (unsigned i = 0; i < width; ++i)
                part.push_back(static_cast<char>('a' + rng() % (last ? 20 : 3)));
            path.push_back(part);
        }
        return path;
    }
    size_t RandomLength()
    {
        const unsigned pick = rng() % 100;
        return pick < 5 ? 0 : pick < 85 ? rng() % 120 : pick < 97 ? rng() % 800 : 800 + rng() % 201;
    }
    Path SomePath()
    {
        auto it = paths.lower_bound(RawOf(RandomPath()));
        if (it == paths.end()) it = paths.begin();
        return it == paths.end() ? RandomPath() : it->second;
    }
    static bool Below(const Path& prefix, const Path& path, bool strictly)
    {
        return path.size() >= prefix.size() + (strictly ? 1 : 0) &&
               std::equal(prefix.begin(), prefix.end(), path.begin());
    }
    // Removes the values at and below (or only below) prefix; answers whether one was there.
    bool Erase(const Path& prefix, bool strictly)
    {
        bool any = false;
        for (auto it = paths.lower_bound(RawOf(prefix)); it != paths.end();) {
            if (!Below(prefix, it->second, false)) break;
            if (strictly && it->second.size() == prefix.size()) {
                ++it;
                continue;
            }
            any = true;
            values.erase(it->first);
            it = paths.erase(it);
        }
        return any;
    }
    void Store(const Path& path, const std::string& value)
    {
        // A value over a node replaces its children; a value under a value makes it a node.
        Erase(path, true);
        for (size_t n = 1; n < path.size(); ++n) {
            const Path up(path.begin(), path.begin() + static_cast<long>(n));
            values.erase(RawOf(up));
            paths.erase(RawOf(up));
        }
        values[RawOf(path)] = value;
        paths[RawOf(path)] = path;
    }
};

void CheckAgainstModel(HBFile& file, const Model& model, const Path& under)
{
    HPosSlot slot = RootSlot(file);
    for (const auto& [raw, value] : model.values)
        ASSERT_EQ(TreeGet(file, slot, model.paths.at(raw)), value);
    HPosSlot start = RootSlot(file);
    if (!under.empty()) {
        HBPlusTree tree(&file);
        if (!tree.MoveAnchorDown(start, KeyOf(under))) {
            ASSERT_TRUE(model.values.empty());
            return;
        }
    }
    EngineTest::ExpectWalkFinds(file, start, under, model.values);
}

// One random operation through the tree, mirrored in the model.
void RandomOperation(HBFile& file, HPosSlot& slot, Model& model, unsigned done, unsigned total)
{
    HBPlusTree tree(&file);
    const unsigned op = model.rng() % 100;
    if (op < (done < total / 2 ? 62u : 35u) || model.values.empty()) {
        const Path path = model.RandomPath();
        const std::string value = ValueFor(path, model.RandomLength(), model.rng());
        ASSERT_TRUE(TreePut(file, slot, path, value)) << "put, op " << done;
        model.Store(path, value);
    } else if (op < 72) {
        // Overwrites, half of them of the same length (in place).
        const Path path = model.SomePath();
        const auto it = model.values.find(RawOf(path));
        const size_t n = it != model.values.end() && op % 2 == 0 ? it->second.size() : model.RandomLength();
        const std::string value = ValueFor(path, n, model.rng());
        ASSERT_TRUE(TreePut(file, slot, path, value)) << "overwrite, op " << done;
        model.Store(path, value);
    } else if (op < 94) {
        const Path path = op < 90 ? model.SomePath() : model.RandomPath();
        const bool present = model.values.count(RawOf(path)) != 0;
        ASSERT_EQ(tree.DeleteKey(slot, KeyOf(path)), present) << "delete, op " << done;
        model.Erase(path, false);
    } else if (op < 97) {
        // A whole node with everything below it.
        // Mostly the node just above a value; now and then a whole top-level group.
        Path prefix = model.SomePath();
        prefix.resize(prefix.size() >= 2 && model.rng() % 4 != 0 ? prefix.size() - 1
                                                                 : 1 + model.rng() % prefix.size());
        const bool byTree = tree.DeleteKey(slot, KeyOf(prefix));
        ASSERT_EQ(byTree, model.Erase(prefix, false)) << "node delete, op " << done;
    } else {
        // Everything below a node; the node stays as an empty entry.
        Path prefix = model.SomePath();
        if (prefix.size() < 2) return;
        prefix.resize(prefix.size() - 1);
        const bool had = model.Erase(prefix, true);
        ASSERT_EQ(tree.DeleteBelowKey(slot, KeyOf(prefix)), had) << "delete below, op " << done;
        if (had) {
            model.values[RawOf(prefix)] = "";
            model.paths[RawOf(prefix)] = prefix;
        }
    }
}

TEST_F(HBPlusTreeUpdateTest, RandomOperationsMatchAMapAndEveryPageChecks)
{
    struct Case
    {
        const char* name;
        unsigned seed, longEvery, operations;
        unsigned rootLevel, dataPages;
    } cases[] = {
        {"mostly short keys", 4122, 5, ModelOps(20000), 1, 10},
        {"mostly long keys: index pages split", 4123, 1, ModelOps(20000), 2, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBFile& file = MakeFile(std::string("model-") + std::to_string(c.seed) + ".qbd12");
        Model model(c.seed, "", c.longEvery);
        HPosSlot slot = RootSlot(file);
        unsigned highestRoot = 0;
        unsigned mostPages = 0;
        for (unsigned done = 0; done < c.operations; ++done) {
            RandomOperation(file, slot, model, done, c.operations);
            if (HasFatalFailure()) return;
            if ((done + 1) % 2500 == 0 || done + 1 == c.operations) {
                const auto pages = CheckPages(file);
                ASSERT_FALSE(pages.empty());
                highestRoot = std::max<unsigned>(highestRoot, pages.front().level);
                mostPages = std::max(mostPages, DataPages(pages));
                CheckAgainstModel(file, model, {});
                if (HasFailure()) return;
            }
        }
        EXPECT_GE(highestRoot, c.rootLevel) << mostPages << " data pages at most";
        EXPECT_GE(mostPages, c.dataPages);
        // Emptying the tree leaves one data page under a root of one level; the whole file checks.
        HBPlusTree tree(&file);
        while (!model.values.empty()) {
            const Path top{model.paths.begin()->second.front()};
            ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(top)));
            model.Erase(top, false);
        }
        const auto pages = CheckPages(file);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].level, 1u);
        EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
    }
}

// ---------------------------------------------------------------------------------------------
// Page-level cases

// Keys n000.. with values of the given size: a run of several pages.
void Fill(HBFile& file, HPosSlot& slot, const std::string& prefix, int from, int to, size_t size)
{
    for (int n = from; n < to; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", n);
        ASSERT_TRUE(TreePut(file, slot, {prefix + name}, ValueFor({name}, size, n)));
    }
}

Path Numbered(const std::string& prefix, int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "%03d", n);
    return {prefix + name};
}

TEST_F(HBPlusTreeUpdateTest, AFullCachedPageRefusesTheSplitAndTheStoreRestartsFromTheRoot)
{
    HBFile& file = MakeFile("refuse.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "k", 0, 40, 900);
    // The slot's cached page is the page of the last key stored; fill it up.
    HBPlusTree tree(&file);
    {
        SubTransaction tx(SubTransaction::kInsert, 3000);
        bool confirmed = true;
        ASSERT_TRUE(tree.FindDataPage(slot, KeyOf(Numbered("k", 39)), tx, confirmed));
        EXPECT_FALSE(confirmed) << "the cached page, no descent";
        EXPECT_EQ(tx.HeldCount(), 1u) << "no ancestor is held";
        EXPECT_FALSE(tree.MakeRoomInDataPage(slot, tx, 4000));
        EXPECT_TRUE(tx.fSplitRefused);
        tree.DoNotSaveAnchorPosition();
    }
    const unsigned before = DataPages(CheckPages(file));
    const Path big = Numbered("k", 38);
    ASSERT_TRUE(TreePut(file, slot, {big[0] + "x"}, std::string(2500, 'q')));
    EXPECT_EQ(TreeGet(file, slot, {big[0] + "x"}), std::string(2500, 'q'));
    EXPECT_GE(DataPages(CheckPages(file)), before);
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(TreeGet(file, slot, Numbered("k", n)), ValueFor({"000"}, 900, n)) << n;
}

TEST_F(HBPlusTreeUpdateTest, AFullPageLendsItsLastKeysToAHalfEmptyRightSiblingInsteadOfSplitting)
{
    HBFile& file = MakeFile("lend.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "v", 0, 40, 300);
    HBPlusTree tree(&file);
    const uint32_t first = PageOf(file, Numbered("v", 0));
    // The keys of the first page and of its right neighbour.
    std::vector<int> left, right;
    uint32_t second = 0;
    for (int n = 0; n < 40; ++n) {
        const uint32_t page = PageOf(file, Numbered("v", n));
        if (page == first)
            left.push_back(n);
        else if (second == 0 || page == second) {
            second = page;
            right.push_back(n);
        }
    }
    ASSERT_GE(left.size(), 3u);
    ASSERT_GE(right.size(), 6u);
    // The neighbour is made at least half empty, short of being worth a merge.
    auto freeOf = [&](uint32_t number) {
        for (const PageInfo& page : CheckPages(file))
            if (page.number == number) return static_cast<unsigned>(page.freeSpace);
        return 0u;
    };
    for (size_t i = 0; freeOf(second) < 2100 && i + 1 < right.size(); ++i)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("v", right[i]))));
    ASSERT_GE(freeOf(second), 2038u);
    ASSERT_LE(freeOf(second), 3056u);
    const unsigned pages = DataPages(CheckPages(file));
    HBKey<255> before;
    {
        HFrame* frame = Cache().PinPage(1, &file, second, kPinShared);
        ASSERT_NE(frame, nullptr);
        frame->GetPage()->FirstLeaf(before);
        Cache().UnpinPage(1, frame, false);
    }
    // Values between the first page's keys until it has no room left.
    const unsigned room = freeOf(first);
    const int extra = static_cast<int>(room / 300) + 1;
    for (int i = 0; i < extra; ++i) {
        const Path path{Numbered("v", left[1])[0] + "x" + std::to_string(i)};
        ASSERT_TRUE(TreePut(file, slot, path, std::string(300, 'L')));
    }
    EXPECT_EQ(DataPages(CheckPages(file)), pages) << "no page was added";
    HBKey<255> after;
    HFrame* frame = Cache().PinPage(1, &file, second, kPinShared);
    ASSERT_NE(frame, nullptr);
    frame->GetPage()->FirstLeaf(after);
    Cache().UnpinPage(1, frame, false);
    EXPECT_LT(CompareFullKeys(after.Bytes(), before.Bytes()), 0) << "the neighbour took keys from its left";
    for (int i = 0; i < extra; ++i)
        EXPECT_EQ(TreeGet(file, slot, {Numbered("v", left[1])[0] + "x" + std::to_string(i)}),
                  std::string(300, 'L'));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

TEST_F(HBPlusTreeUpdateTest, SameLengthOverwritesInPlaceAndOtherLengthsMoveNothingElse)
{
    HBFile& file = MakeFile("inplace.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "v", 0, 30, 300);
    const auto before = CheckPages(file);
    const uint32_t lastBefore = file.GetLastPageNum();
    struct Case
    {
        const char* name;
        size_t size;
        bool samePages;
    } cases[] = {
        {"same length", 300, true},
        {"shorter", 10, true},
        {"empty", 0, true},
        {"back to the same length", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value(c.size, 'Z');
        ASSERT_TRUE(TreePut(file, slot, Numbered("v", 17), value));
        EXPECT_EQ(TreeGet(file, slot, Numbered("v", 17)), value);
        const auto after = CheckPages(file);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].number, before[i].number);
        EXPECT_EQ(file.GetLastPageNum(), lastBefore) << "no page was allocated";
    }
}

TEST_F(HBPlusTreeUpdateTest, ValuesOverNodesNodesOverValuesAndTheDeepestLevel)
{
    HBFile& file = MakeFile("nodes.qbd12");
    HPosSlot slot = RootSlot(file);
    HBPlusTree tree(&file);
    ASSERT_TRUE(TreePut(file, slot, {"n", "a"}, "na"));
    ASSERT_TRUE(TreePut(file, slot, {"n", "b", "c"}, "nbc"));
    // A value stored at a node removes the node's children.
    ASSERT_TRUE(TreePut(file, slot, {"n"}, "flat"));
    EXPECT_EQ(TreeGet(file, slot, {"n"}), "flat");
    EXPECT_EQ(TreeGet(file, slot, {"n", "a"}), "<absent>");
    // A value stored below a value makes it a node.
    ASSERT_TRUE(TreePut(file, slot, {"n", "z"}, "nz"));
    EXPECT_EQ(TreeGet(file, slot, {"n"}), "<node>");
    EXPECT_EQ(TreeGet(file, slot, {"n", "z"}), "nz");
    // InsertHierarchyAtKey empties a node, or makes a value one.
    ASSERT_TRUE(tree.InsertHierarchyAtKey(slot, KeyOf({"n"})));
    EXPECT_EQ(TreeGet(file, slot, {"n"}), "<node>");
    EXPECT_EQ(TreeGet(file, slot, {"n", "z"}), "<absent>");
    ASSERT_TRUE(TreePut(file, slot, {"m"}, "value"));
    ASSERT_TRUE(tree.InsertHierarchyAtKey(slot, KeyOf({"m"})));
    EXPECT_EQ(TreeGet(file, slot, {"m"}), "<node>");
    ASSERT_TRUE(tree.InsertKey(slot, KeyOf({"fresh", "node"}), false));
    EXPECT_EQ(TreeGet(file, slot, {"fresh", "node"}), "<node>");

    Path deep;
    for (int i = 0; i < 16; ++i)
        deep.push_back(std::string(1, char('a' + i)));
    ASSERT_TRUE(TreePut(file, slot, deep, "bottom")) << "a value at the sixteenth level";
    EXPECT_EQ(TreeGet(file, slot, deep), "bottom");
    EXPECT_FALSE(tree.InsertHierarchyAtKey(slot, KeyOf(deep))) << "no hierarchy at the sixteenth level";
    EXPECT_FALSE(tree.InsertKey(slot, KeyOf(deep), true));
    Path deeper = deep;
    deeper.push_back("q");
    EXPECT_FALSE(TreePut(file, slot, deeper, "x")) << "seventeen levels";
    CheckPages(file);
}

TEST_F(HBPlusTreeUpdateTest, TransformersSeeTheValueAndADeclineChangesNothing)
{
    HBFile& file = MakeFile("transform.qbd12");
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(TreePut(file, slot, {"counter"}, "abc"));
    HFrame* frame = Cache().PinPage(1, &file, 2, kPinShared);
    ASSERT_NE(frame, nullptr);
    const uint64_t scn = frame->GetPage()->GetSCN();
    Cache().UnpinPage(1, frame, false);
    struct Upper : HBTransformer
    {
        bool store;
        std::string seen;
        char bytes[3] = {};
        BlobProxy proxy{bytes, sizeof bytes};
        explicit Upper(bool s) : store(s) {}
        bool operator()(bool exists) override
        {
            seen = exists ? std::string(bytes, proxy.GetPosition()) : "<none>";
            for (char& c : bytes)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return store;
        }
        BlobProxy& Blob() override { return proxy; }
    };
    HBPlusTree tree(&file);
    Upper decline(false);
    EXPECT_TRUE(tree.TransformValueAtKey(slot, KeyOf({"counter"}), decline));
    EXPECT_EQ(decline.seen, "abc");
    EXPECT_EQ(TreeGet(file, slot, {"counter"}), "abc");
    frame = Cache().PinPage(1, &file, 2, kPinShared);
    EXPECT_EQ(frame->GetPage()->GetSCN(), scn) << "a declined transform leaves the page untouched";
    Cache().UnpinPage(1, frame, false);
    Upper store(true);
    EXPECT_TRUE(tree.TransformValueAtKey(slot, KeyOf({"counter"}), store));
    EXPECT_EQ(TreeGet(file, slot, {"counter"}), "ABC");
    Upper create(true);
    EXPECT_TRUE(tree.TransformValueAtKey(slot, KeyOf({"new"}), create));
    EXPECT_EQ(create.seen, "<none>");
    EXPECT_EQ(TreeGet(file, slot, {"new"}), std::string(3, '\0'));
    EngineTest::ExpectSerialCounterStored(tree, file, slot, {"serial"});
}

TEST_F(HBPlusTreeUpdateTest, DeletingEveryKeyOfAPageFreesThePageAndItsNumber)
{
    HBFile& file = MakeFile("free.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "d", 0, 40, 1000);
    const auto before = CheckPages(file);
    const unsigned pagesBefore = DataPages(before);
    ASSERT_GE(pagesBefore, 8u);
    const uint32_t freeBefore = file.GetFreePageCount();
    HBPlusTree tree(&file);
    // The middle keys go one by one: pages empty out and are removed or merged away.
    for (int n = 10; n < 30; ++n)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("d", n))));
    const auto after = CheckPages(file);
    EXPECT_LE(DataPages(after), pagesBefore - 4);
    EXPECT_GE(file.GetFreePageCount(), freeBefore + 4) << "freed numbers go to the file's free set";
    for (const PageInfo& page : after)
        EXPECT_FALSE(file.IsFreePage(page.number)) << page.number;
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(TreeGet(file, slot, Numbered("d", n)) != "<absent>", n < 10 || n >= 30) << n;
    // The last keys go too: the last page of the level is removed from the left.
    for (int n = 30; n < 40; ++n)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("d", n))));
    CheckPages(file);
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

// A neighbour another thread keeps locked is only tried: the update starts over a bounded number
// of times, then answers false with nothing pinned, and succeeds once the page is free again. The
// emptied page then keeps its number and takes its right sibling's content; the sibling's number
// is freed.
TEST_F(HBPlusTreeUpdateTest, ABusyNeighbourEndsTheUpdateAfterBoundedRestartsThenTheEmptiedPageTakesItsSibling)
{
    HBFile& file = MakeFile("busy.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "b", 0, 30, 1000);
    const uint32_t page = PageOf(file, Numbered("b", 15));
    std::vector<int> keys;
    for (int n = 0; n < 30; ++n)
        if (PageOf(file, Numbered("b", n)) == page) keys.push_back(n);
    ASSERT_FALSE(keys.empty());
    HBPlusTree tree(&file);
    for (size_t i = 1; i < keys.size(); ++i)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("b", keys[i]))));
    ASSERT_EQ(PageOf(file, Numbered("b", keys[0])), page) << "one key left on the page";
    uint32_t next = 0;
    for (const PageInfo& info : CheckPages(file))
        if (info.number == page) next = info.next;
    ASSERT_NE(next, 0u);
    const int firstOfNext = keys.back() + 1;
    ASSERT_EQ(PageOf(file, Numbered("b", firstOfNext)), next);
    // Removing the emptied page needs its right neighbour.
    HFrame* held = Cache().PinPage(1, &file, next, kPinExclusive);
    ASSERT_NE(held, nullptr);
    std::thread other([&] {
        HPosSlot own = RootSlot(file);
        HBPlusTree mine(&file);
        EXPECT_FALSE(mine.DeleteKey(own, KeyOf(Numbered("b", keys[0]))));
        EXPECT_EQ(mine.GetCurrentFrame(), nullptr);
    });
    other.join();
    Cache().UnpinPage(1, held, false);
    CheckPages(file);
    EXPECT_EQ(TreeGet(file, slot, Numbered("b", keys[0])), ValueFor({"000"}, 1000, keys[0]))
        << "nothing changed";
    EXPECT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("b", keys[0]))));
    EXPECT_EQ(TreeGet(file, slot, Numbered("b", keys[0])), "<absent>");
    CheckPages(file);
    EXPECT_EQ(PageOf(file, Numbered("b", firstOfNext)), page)
        << "the sibling's content took the emptied number";
    EXPECT_TRUE(file.IsFreePage(next));
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

TEST_F(HBPlusTreeUpdateTest, DeleteBelowAnchorOverFourPagesFreesTheInnerPages)
{
    HBFile& file = MakeFile("below.qbd12");
    HPosSlot slot = RootSlot(file);
    ASSERT_TRUE(TreePut(file, slot, {"a"}, "before"));
    for (int n = 0; n < 14; ++n)
        ASSERT_TRUE(TreePut(file, slot, {"h", Numbered("c", n)[0]}, std::string(1000, char('a' + n))));
    ASSERT_TRUE(TreePut(file, slot, {"z"}, "after"));
    const unsigned pagesBefore = DataPages(CheckPages(file));
    ASSERT_GE(pagesBefore, 4u);
    HBPlusTree tree(&file);
    HPosSlot anchored = RootSlot(file);
    ASSERT_TRUE(tree.MoveAnchorDown(anchored, KeyOf({"h"})));
    const uint32_t freeBefore = file.GetFreePageCount();
    ASSERT_TRUE(tree.DeleteBelowAnchor(anchored));
    const auto after = CheckPages(file);
    EXPECT_LE(DataPages(after), pagesBefore - 2);
    EXPECT_GE(file.GetFreePageCount(), freeBefore + 2);
    EXPECT_EQ(TreeGet(file, slot, {"h"}), "<node>");
    EXPECT_EQ(TreeGet(file, slot, {"a"}), "before");
    EXPECT_EQ(TreeGet(file, slot, {"z"}), "after");
    std::vector<std::pair<std::string, std::string>> walked;
    TreeCollect(file, anchored, {"h"}, walked);
    EXPECT_TRUE(walked.empty());
    // The emptied node takes children again.
    ASSERT_TRUE(TreePut(file, slot, {"h", "again"}, "x"));
    EXPECT_EQ(TreeGet(file, slot, {"h", "again"}), "x");
    // Below the root everything goes but the root's own hierarchy.
    HPosSlot root = RootSlot(file);
    ASSERT_TRUE(tree.DeleteBelowAnchor(root));
    walked.clear();
    TreeCollect(file, RootSlot(file), {}, walked);
    EXPECT_TRUE(walked.empty());
    const auto empty = CheckPages(file);
    EXPECT_EQ(DataPages(empty), 1u);
    ASSERT_TRUE(TreePut(file, slot, {"b"}, "fresh"));
    EXPECT_EQ(TreeGet(file, slot, {"b"}), "fresh");
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

TEST_F(HBPlusTreeUpdateTest, TheRootSplitsAtPageOneAndCollapsesBack)
{
    HBFile& file = MakeFile("root.qbd12");
    HPosSlot slot = RootSlot(file);
    std::vector<Path> paths;
    unsigned level = 1;
    for (int n = 0; n < 2000 && level < 2; ++n) {
        // Long keys fill index pages quickly.
        Path path{"r", std::string(200, char('a' + n % 26)) + std::to_string(n)};
        ASSERT_TRUE(TreePut(file, slot, path, std::string(30, 'v')));
        paths.push_back(path);
        HFrame* root = Cache().PinPage(1, &file, 1, kPinShared);
        ASSERT_NE(root, nullptr);
        level = root->GetPage()->Header().fPhysLevel;
        Cache().UnpinPage(1, root, false);
    }
    ASSERT_EQ(level, 2u);
    auto pages = CheckPages(file);
    EXPECT_EQ(pages.front().number, 1u);
    EXPECT_EQ(pages.front().level, 2u);
    HBPlusTree tree(&file);
    for (const Path& path : paths)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(path)));
    pages = CheckPages(file);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front().number, 1u);
    EXPECT_EQ(pages.front().level, 1u) << "the root lost its level again";
    EXPECT_EQ(DataPages(pages), 1u);
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

TEST_F(HBPlusTreeUpdateTest, SwappingAUsedAndAFreePageMovesTheContentAndItsLinks)
{
    HBFile& file = MakeFile("swap.qbd12");
    HPosSlot slot = RootSlot(file);
    Fill(file, slot, "s", 0, 30, 1000);
    HBPlusTree tree(&file);
    // Free a page near the end, then move a middle page's content there.
    for (int n = 24; n < 27; ++n)
        ASSERT_TRUE(tree.DeleteKey(slot, KeyOf(Numbered("s", n))));
    auto pages = CheckPages(file);
    uint32_t freePage = 0;
    for (uint32_t n = 2; n <= file.GetLastPageNum() && freePage == 0; ++n)
        if (file.IsFreePage(n)) freePage = n;
    ASSERT_NE(freePage, 0u);
    const PageInfo* middle = nullptr;
    for (const PageInfo& page : pages)
        if (page.level == 0 && page.prev != 0 && page.next != 0) middle = &page;
    ASSERT_NE(middle, nullptr);
    const PageInfo used = *middle;
    ASSERT_TRUE(tree.SwapPageNumbers(used.number, freePage));
    // The free set is the compaction's to keep, as it does after each exchange.
    file.RemoveFreePageNum(freePage);
    file.AddFreePageNum(used.number);
    pages = CheckPages(file);
    bool moved = false;
    for (const PageInfo& page : pages) {
        EXPECT_NE(page.number, used.number) << "the old number is no page of the tree";
        if (page.number == freePage) {
            moved = true;
            EXPECT_EQ(page.prev, used.prev);
            EXPECT_EQ(page.next, used.next);
        }
    }
    EXPECT_TRUE(moved);
    HFrame* old = Cache().PinPage(1, &file, used.number, kPinShared | kPinFreePageOK);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetPage()->Header().fPhysLevel, kFreePageLevel);
    Cache().UnpinPage(1, old, false);
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ(TreeGet(file, slot, Numbered("s", n)) != "<absent>", n < 24 || n >= 27) << n;
}

// ---------------------------------------------------------------------------------------------
// Eight threads: four writers on nodes of their own, each checked against its own model; two
// writers on one shared node; two readers that check every value they see is whole.

class LocksPlusTreeUpdateTest : public HBPlusTreeUpdateTest
{
};

TEST_F(LocksPlusTreeUpdateTest, WritersOnOwnAndSharedKeysBesideReadersLeaveEveryPageChecked)
{
    HBFile& file = MakeFile("stress.qbd12");
    const unsigned perThread = ModelOps(20000) / 12;
    std::atomic<unsigned> failures{0};
    std::atomic<bool> writing{true};
    std::vector<Model> models;
    for (unsigned t = 0; t < 4; ++t)
        models.emplace_back(900 + t, "W" + std::to_string(t));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            HPosSlot slot = RootSlot(file);
            for (unsigned i = 0; i < perThread && failures == 0; ++i) {
                RandomOperation(file, slot, models[t], i, perThread);
                if (::testing::Test::HasFatalFailure()) failures.fetch_add(1);
            }
        });
    }
    for (unsigned t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(77 + t);
            HPosSlot slot = RootSlot(file);
            HBPlusTree tree(&file);
            for (unsigned i = 0; i < perThread && failures == 0; ++i) {
                const Path path{"S", std::to_string(rng() % 300)};
                if (rng() % 3 == 0) {
                    tree.DeleteKey(slot, KeyOf(path));
                } else if (!TreePut(file, slot, path, ValueFor(path, rng() % 700, 5))) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (unsigned t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(500 + t);
            while (writing && failures == 0) {
                HPosSlot slot = RootSlot(file);
                const Path path{"S", std::to_string(rng() % 300)};
                const std::string seen = TreeGet(file, slot, path);
                if (seen != "<absent>" && seen != ValueFor(path, seen.size(), 5)) failures.fetch_add(1);
                std::vector<std::pair<std::string, std::string>> walked;
                if (rng() % 8 == 0) {
                    HBPlusTree tree(&file);
                    HPosSlot shared = RootSlot(file);
                    if (tree.MoveAnchorDown(shared, KeyOf({"S"}))) TreeCollect(file, shared, {"S"}, walked);
                    for (size_t i = 1; i < walked.size(); ++i)
                        if (!KeyLess()(walked[i - 1].first, walked[i].first)) failures.fetch_add(1);
                }
            }
        });
    }
    for (unsigned t = 0; t < 6; ++t)
        threads[t].join();
    writing = false;
    for (unsigned t = 6; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(failures.load(), 0u);
    CheckPages(file);
    for (unsigned t = 0; t < 4; ++t) {
        // Each writer's model, restricted to its own groups.
        for (unsigned g = 0; g < 8; ++g) {
            Model part(0, "");
            const std::string group = models[t].top + std::string(1, char('A' + g));
            for (const auto& [raw, path] : models[t].paths)
                if (path.front() == group) {
                    part.values[raw] = models[t].values[raw];
                    part.paths[raw] = path;
                }
            if (g % 4 == 0) {
                // A group of one level holds a single value, not a node.
                HPosSlot slot = RootSlot(file);
                for (const auto& [raw, value] : part.values)
                    EXPECT_EQ(TreeGet(file, slot, part.paths[raw]), value);
                if (part.values.empty()) {
                    EXPECT_EQ(TreeGet(file, slot, {group}), "<absent>");
                }
                continue;
            }
            CheckAgainstModel(file, part, {group});
        }
    }
    EXPECT_FALSE(HBFileWide::VerifyAllPages(&file, nullptr));
}

} // namespace
