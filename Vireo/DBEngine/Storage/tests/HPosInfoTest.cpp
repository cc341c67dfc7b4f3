// The page navigator on real database files with the engine running: a model run of random
// inserts, replacements and deletes against std::map (plain and encrypted files, reopened
// between batches, every page checked after each batch), steps across pages, the tree growing
// at page 1 and shrinking back, the 16-level limit, replacement in place, deleting subtrees that
// span pages, and failures that must be reported rather than dropped.
#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/tests/TestScale.h"

#include <gtest/gtest.h>

#include "EngineTestFiles.h"
#include "EngineTestFixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Vireo;

namespace {

using Path = std::vector<std::string>;

using EngineTest::PathOf;

HCacheMgr& Cache() { return HBEngine::sEngine->GetCache(); }

using EngineTest::KeyOf;

std::string RawOf(const Path& path)
{
    const HBKey<255> key = KeyOf(path);
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Size());
}

// Orders raw keys as the tree does.
struct KeyLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return CompareKeys(reinterpret_cast<const unsigned char*>(a.data()),
                           reinterpret_cast<const unsigned char*>(b.data())) < 0;
    }
};

bool Put(HPosInfo& nav, const Path& path, const std::string& value)
{
    std::string copy = value;
    BlobProxy proxy(copy.data(), static_cast<unsigned>(copy.size()));
    return nav.InsertAt(KeyOf(path), static_cast<unsigned short>(copy.size()), proxy);
}

// The stored value, or "<absent>".
std::string Get(HPosInfo& nav, const Path& path)
{
    if (!nav.SetCurrent(KeyOf(path), false)) return "<absent>";
    std::string out(nav.GetCurrentDataLength(), '\0');
    BlobProxy proxy(out.data(), static_cast<unsigned>(out.size()));
    if (!out.empty() && !nav.GetCurrentData(proxy)) return "<unreadable>";
    return out;
}

// The sub-key of the current entry as text.
std::string CurrentSubkey(const HPosInfo& nav)
{
    unsigned char bytes[256];
    if (!nav.GetCurrentSubkey(bytes, sizeof bytes)) return "<none>";
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

struct PageCensus {
    unsigned rootLevel = 0;
    std::vector<std::vector<uint32_t>> levels; // page numbers per physical level, chain order
    size_t DataPages() const { return levels.empty() ? 0 : levels[0].size(); }
};

// Walks every level's chain from page 1 and runs the page checks on each page.
PageCensus CheckPages(HBFile& file)
{
    PageCensus census;
    HFrame* root = Cache().PinPage(1, &file, 1, 0);
    if (root == nullptr) {
        ADD_FAILURE() << "page 1 unreadable";
        return census;
    }
    census.rootLevel = root->GetPage()->Header().fPhysLevel;
    census.levels.resize(census.rootLevel + 1);
    census.levels[census.rootLevel].push_back(1);
    uint32_t first = 0;
    HPosInfo::EntryPage(*root->GetPage(), root->GetPage()->FirstLeaf(), first);
    Cache().UnpinPage(1, root, false);
    for (int level = static_cast<int>(census.rootLevel) - 1; level >= 0; --level) {
        uint32_t prev = 0;
        uint32_t next = first;
        first = 0;
        std::set<uint32_t> seen;
        while (next != 0) {
            if (!seen.insert(next).second) {
                ADD_FAILURE() << "chain loops at page " << next;
                break;
            }
            HFrame* frame = Cache().PinPage(1, &file, next, 0);
            if (frame == nullptr) {
                ADD_FAILURE() << "page " << next << " unreadable";
                break;
            }
            const HPage& page = *frame->GetPage();
            EXPECT_EQ(page.Header().fPhysLevel, level) << "page " << next;
            EXPECT_EQ(page.Header().fPrevPage, prev) << "page " << next;
            const char* message = nullptr;
            char buffer[256];
            EXPECT_TRUE(HPage::VerifySlotMatrix(frame, message, buffer, sizeof buffer))
                << "page " << next << ": " << (message ? message : "");
            EXPECT_TRUE(HPage::VerifyPage(frame, nullptr)) << "page " << next;
            EXPECT_TRUE(HPage::VerifyIndexPage(frame, nullptr)) << "page " << next;
            if (level > 0 && first == 0) HPosInfo::EntryPage(page, page.FirstLeaf(), first);
            // Every entry but the one of a level's leftmost page is its page's first key exactly.
            for (HSlotPos leaf = page.FirstLeaf(); level > 0 && !leaf.IsNone(); leaf = page.FindNextLeaf(leaf)) {
                uint32_t child = 0;
                if (!HPosInfo::EntryPage(page, leaf, child)) {
                    ADD_FAILURE() << "index page " << next << " has an entry without a page";
                    continue;
                }
                HFrame* target = Cache().PinPage(1, &file, child, 0);
                if (target == nullptr) {
                    ADD_FAILURE() << "page " << child << " unreadable";
                    continue;
                }
                if (target->GetPage()->Header().fPrevPage != 0) {
                    HBKey<255> entry, firstKey;
                    page.FullPath(leaf, entry);
                    target->GetPage()->FirstLeaf(firstKey);
                    EXPECT_EQ(CompareFullKeys(entry.Bytes(), firstKey.Bytes()), 0)
                        << "entry of page " << child << " on index page " << next;
                }
                Cache().UnpinPage(1, target, false);
            }
            census.levels[level].push_back(next);
            prev = next;
            next = page.Header().fNextPage;
            Cache().UnpinPage(1, frame, false);
        }
    }
    return census;
}

// Every value below the anchor of nav, depth first, as (raw full key, value).
void Collect(HPosInfo& nav, const Path& prefix, std::vector<std::pair<std::string, std::string>>& out, int& steps)
{
    if (!nav.First()) return;
    while (nav.Next()) {
        if (++steps > 10000000) return;
        Path path = prefix;
        path.push_back(CurrentSubkey(nav));
        if (nav.IsCurrentNode()) {
            HPosInfo child(nav);
            child.SetAnchorToCurrent();
            Collect(child, path, out, steps);
        } else {
            std::string value(nav.GetCurrentDataLength(), '\0');
            BlobProxy proxy(value.data(), static_cast<unsigned>(value.size()));
            if (!value.empty()) nav.GetCurrentData(proxy);
            out.emplace_back(RawOf(path), value);
        }
    }
}

// Files made in a temporary folder; encrypted ones take the navigator's key.
class HPosInfoTest : public EngineTest::EngineFixture<>
{
protected:
    HPosInfoTest() : EngineFixture("hposinfo", u"navigator key") {}
    void SetUp() override
    {
        EngineFixture::SetUp();
        Cache().SetClock([] { return uint64_t(1000); });
    }
    HBFile& MakeFile(const std::string& name, bool encrypted = false)
    {
        HBFile& file = EngineFixture::MakeFile(name, encrypted);
        if (encrypted) {
            EXPECT_TRUE(file.IsEncryptionEnabled());
        }
        return file;
    }
};

std::string Filler(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed * 7 + i * 13) % 26);
    return s;
}

std::string Num(unsigned n, unsigned width = 4)
{
    std::string s = std::to_string(n);
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// ---------------------------------------------------------------------------------------------

TEST_F(HPosInfoTest, NewFileHoldsTwoPagesAndFindsNothing)
{
    HBFile& file = MakeFile("new.qbd12");
    HPosInfo nav(&file);
    EXPECT_EQ(Get(nav, {"a"}), "<absent>");
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailNone);
    EXPECT_FALSE(nav.First() && nav.Next()) << "the root has no children";
    nav.DontSavePosition();
    const PageCensus census = CheckPages(file);
    EXPECT_EQ(census.rootLevel, 1u);
    EXPECT_EQ(census.DataPages(), 1u);
}

TEST_F(HPosInfoTest, StoresReplacesAndDeletesAtEveryDepth)
{
    HBFile& file = MakeFile("depth.qbd12");
    HPosInfo nav(&file);
    struct Case {
        Path path;
        std::string value;
    };
    const Case cases[] = {
        {{"a"}, "one"},
        {{"b", "x"}, ""},
        {{"b", "yy"}, std::string(255, 'q')},
        {{"b", "zzzz", "k"}, std::string(256, 'r')},
        {{std::string(219, 'L')}, "long sub-key"},
        {{"c", "1", "2", "3", "4", "5"}, std::string(1000, 'v')},
    };
    for (const Case& c : cases) ASSERT_TRUE(Put(nav, c.path, c.value)) << c.path.back();
    for (const Case& c : cases) EXPECT_EQ(Get(nav, c.path), c.value) << c.path.back();
    EXPECT_TRUE(nav.SetCurrent(KeyOf({"b"}), false));
    EXPECT_TRUE(nav.IsCurrentNode());
    EXPECT_EQ(Get(nav, {"b", "x", "nope"}), "<absent>");

    ASSERT_TRUE(Put(nav, {"b", "yy"}, "short now"));
    EXPECT_EQ(Get(nav, {"b", "yy"}), "short now");
    ASSERT_TRUE(nav.DeleteAt(KeyOf({"b"})));
    EXPECT_EQ(Get(nav, {"b"}), "<absent>");
    EXPECT_EQ(Get(nav, {"b", "zzzz", "k"}), "<absent>");
    EXPECT_EQ(Get(nav, {"a"}), "one");
    EXPECT_FALSE(nav.DeleteAt(KeyOf({"b"}))) << "already gone";
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailNone);
    nav.DontSavePosition();
    CheckPages(file);
}

TEST_F(HPosInfoTest, SameLengthReplacementStaysInPlace)
{
    HBFile& file = MakeFile("inplace.qbd12");
    HPosInfo nav(&file);
    ASSERT_TRUE(Put(nav, {"k"}, "12345678"));
    ASSERT_TRUE(nav.SetCurrent(KeyOf({"k"}), false));
    const uint16_t freeBefore = nav.GetFrame()->GetPage()->Header().fFreeSpace;
    const HSlotPos nodeBefore = nav.Slot().fCurrentNode;
    ASSERT_TRUE(Put(nav, {"k"}, "abcdefgh"));
    ASSERT_TRUE(nav.SetCurrent(KeyOf({"k"}), false));
    EXPECT_EQ(nav.GetFrame()->GetPage()->Header().fFreeSpace, freeBefore);
    EXPECT_EQ(nav.Slot().fCurrentNode, nodeBefore);
    EXPECT_EQ(Get(nav, {"k"}), "abcdefgh");
    ASSERT_TRUE(Put(nav, {"k"}, "abc"));
    ASSERT_TRUE(nav.SetCurrent(KeyOf({"k"}), false));
    // Eight bytes take no length byte, three take one.
    EXPECT_EQ(nav.GetFrame()->GetPage()->Header().fFreeSpace, freeBefore + 4);
    EXPECT_EQ(Get(nav, {"k"}), "abc");
}

TEST_F(HPosInfoTest, RootSplitsKeepPageOneAndDeletingEverythingShrinksBack)
{
    HBFile& file = MakeFile("grow.qbd12");
    unsigned n = 0;
    {
        HPosInfo nav(&file);
        // Long keys fill index pages quickly, so the tree gets a third level.
        while (n < 6000) {
            ASSERT_TRUE(Put(nav, {std::string(200, 'k') + Num(n, 6)}, Filler(40, n))) << n;
            ++n;
            if (n % 500 == 0) {
                nav.DontSavePosition();
                if (CheckPages(file).rootLevel >= 3) break;
            }
        }
    }
    PageCensus census = CheckPages(file);
    ASSERT_GE(census.rootLevel, 3u);
    EXPECT_GT(census.DataPages(), 10u);
    {
        HPosInfo nav(&file);
        for (unsigned i = 0; i < n; i += 97) EXPECT_EQ(Get(nav, {std::string(200, 'k') + Num(i, 6)}), Filler(40, i));
        ASSERT_TRUE(nav.DeleteBelow());
        nav.DontSavePosition();
    }
    census = CheckPages(file);
    EXPECT_EQ(census.rootLevel, 1u);
    EXPECT_EQ(census.DataPages(), 1u);
    HFrame* data = Cache().PinPage(1, &file, census.levels[0][0], 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetPage()->Matrix().Count(1), 2u) << "only the root's two markers";
    Cache().UnpinPage(1, data, false);
    HPosInfo nav(&file);
    EXPECT_FALSE(nav.First() && nav.Next());
    Reopen(file);
    CheckPages(file);
}

TEST_F(HPosInfoTest, SeventeenLevelsAreRefused)
{
    HBFile& file = MakeFile("deep.qbd12");
    HPosInfo nav(&file);
    Path path;
    for (int i = 0; i < 16; ++i) path.push_back(std::string(1, char('a' + i)));
    ASSERT_TRUE(Put(nav, path, "sixteen"));
    EXPECT_EQ(Get(nav, path), "sixteen");
    Path deeper = path;
    deeper.push_back("q");
    EXPECT_FALSE(Put(nav, deeper, "seventeen"));
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailTooDeep);
    EXPECT_EQ(Get(nav, path), "sixteen") << "the 16th entry is left as it was";
    EXPECT_EQ(Get(nav, deeper), "<absent>");
    ASSERT_TRUE(nav.SetCurrent(KeyOf(path), false));
    EXPECT_FALSE(nav.InsertHierarchy());
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailTooDeep);
    nav.DontSavePosition();
    CheckPages(file);
}

TEST_F(HPosInfoTest, MalformedKeysAreRefused)
{
    HBFile& file = MakeFile("bad.qbd12");
    HPosInfo nav(&file);
    const unsigned char overrun[] = {3, 5, 'a', 'b'}; // a sub-key running past the key
    const unsigned char inner[] = {4, 0, 1, 1, 'x'};  // a sentinel that is not last
    for (const unsigned char* raw : {overrun, inner}) {
        HBKey<255> key(raw);
        NullBlobProxy none;
        EXPECT_FALSE(nav.InsertAt(key, 0, none));
        EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailBadKey);
        EXPECT_FALSE(nav.SetCurrent(key, false));
        EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailBadKey);
    }
}

TEST_F(HPosInfoTest, NextAndPrevCrossPagesVisitingEachChildOnce)
{
    HBFile& file = MakeFile("steps.qbd12");
    const unsigned count = 900;
    {
        HPosInfo nav(&file);
        ASSERT_TRUE(Put(nav, {"a"}, "before"));
        ASSERT_TRUE(Put(nav, {"z"}, "after"));
        for (unsigned i = 0; i < count; ++i) ASSERT_TRUE(Put(nav, {"n", Num(i), "deep"}, Filler(30, i)));
        for (unsigned i = 0; i < count; i += 3) ASSERT_TRUE(Put(nav, {"n", Num(i), "also"}, Filler(12, i)));
        nav.DontSavePosition();
    }
    ASSERT_GE(CheckPages(file).DataPages(), 3u);
    HPosInfo nav(&file);
    ASSERT_TRUE(nav.SetCurrent(KeyOf({"n"}), false));
    ASSERT_TRUE(nav.SetAnchorToCurrent()) << "n has children";
    std::vector<std::string> forward;
    while (nav.Next()) forward.push_back(CurrentSubkey(nav));
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailNone);
    ASSERT_EQ(forward.size(), count);
    for (unsigned i = 0; i < count; ++i) EXPECT_EQ(forward[i], Num(i));
    // From a later page, the first child is still found on the anchor's first page.
    ASSERT_TRUE(nav.SetCurrent(KeyOf({Num(count - 1)}), false));
    ASSERT_TRUE(nav.First());
    ASSERT_TRUE(nav.Next());
    EXPECT_EQ(CurrentSubkey(nav), Num(0));
    std::vector<std::string> backward;
    ASSERT_TRUE(nav.Last());
    while (nav.Prev()) backward.push_back(CurrentSubkey(nav));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);

    // Saved and restored across another navigator's change: the step goes on from where the
    // deleted entry was.
    ASSERT_TRUE(nav.First());
    for (int i = 0; i < 401; ++i) ASSERT_TRUE(nav.Next());
    ASSERT_EQ(CurrentSubkey(nav), Num(400));
    HPosSlot slot;
    nav.SavePosition(slot);
    {
        HPosInfo other(&file);
        ASSERT_TRUE(other.DeleteAt(KeyOf({"n", Num(400)})));
    }
    HPosInfo again;
    ASSERT_TRUE(again.RestorePosition(slot));
    ASSERT_TRUE(again.Next());
    EXPECT_EQ(CurrentSubkey(again), Num(401));
    again.SavePosition(slot);
    {
        HPosInfo other(&file);
        ASSERT_TRUE(other.DeleteAt(KeyOf({"n", Num(401)})));
    }
    HPosInfo third;
    ASSERT_TRUE(third.RestorePosition(slot));
    ASSERT_TRUE(third.Prev());
    EXPECT_EQ(CurrentSubkey(third), Num(399));
}

TEST_F(HPosInfoTest, DeletingANodeSpanningPagesFreesThePagesBetween)
{
    HBFile& file = MakeFile("span.qbd12");
    {
        HPosInfo nav(&file);
        ASSERT_TRUE(Put(nav, {"a"}, "keep a"));
        for (unsigned i = 0; i < 400; ++i) ASSERT_TRUE(Put(nav, {"big", Num(i)}, Filler(150, i)));
        ASSERT_TRUE(Put(nav, {"zz"}, "keep z"));
        nav.DontSavePosition();
    }
    const size_t before = CheckPages(file).DataPages();
    ASSERT_GE(before, 10u);
    const uint32_t freeBefore = file.GetFreePageCount();
    {
        HPosInfo nav(&file);
        ASSERT_TRUE(nav.DeleteAt(KeyOf({"big"})));
        EXPECT_EQ(Get(nav, {"big"}), "<absent>");
        EXPECT_EQ(Get(nav, {"big", Num(7)}), "<absent>");
        EXPECT_EQ(Get(nav, {"a"}), "keep a");
        EXPECT_EQ(Get(nav, {"zz"}), "keep z");
        nav.DontSavePosition();
    }
    const PageCensus census = CheckPages(file);
    EXPECT_EQ(census.DataPages(), 1u) << "what is left fits on one page";
    EXPECT_GE(file.GetFreePageCount(), freeBefore + before - 1);
}

TEST_F(HPosInfoTest, AnUnreadablePageIsReportedNotTakenForAbsent)
{
    HBFile& file = MakeFile("damaged.qbd12");
    {
        HPosInfo nav(&file);
        for (unsigned i = 0; i < 200; ++i) ASSERT_TRUE(Put(nav, {Num(i)}, Filler(100, i)));
        nav.DontSavePosition();
    }
    const PageCensus census = CheckPages(file);
    ASSERT_GE(census.DataPages(), 3u);
    const uint32_t victim = census.levels[0][1];
    const std::string posix = fFolder / "damaged.qbd12";
    ASSERT_FALSE(file.Close());
    {
        std::fstream out(posix, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(uint64_t(victim) * 4096 + 12));
        const char garbage[] = {'\x7f', '\x7f', '\x00', '\x01'}; // impossible level, tiny free space
        out.write(garbage, sizeof garbage);
    }
    ASSERT_FALSE(file.Open(File::kPermission_ReadWrite));
    HPosInfo nav(&file);
    unsigned failures = 0;
    for (unsigned i = 0; i < 200; ++i) {
        const std::string got = Get(nav, {Num(i)});
        if (got == "<absent>") {
            EXPECT_NE(nav.LastFailure(), HPosInfo::kFailNone) << i;
            ++failures;
        } else {
            EXPECT_EQ(got, Filler(100, i));
        }
    }
    EXPECT_GT(failures, 0u);
}

// Value keys stored on a data page, in page order.
std::vector<std::string> ValueKeysOn(HBFile& file, uint32_t number)
{
    std::vector<std::string> keys;
    HFrame* frame = Cache().PinPage(1, &file, number, 0);
    if (frame == nullptr) return keys;
    const HPage& page = *frame->GetPage();
    for (HSlotPos leaf = page.FirstLeaf(); !leaf.IsNone(); leaf = page.FindNextLeaf(leaf)) {
        if (page.IsMarker(leaf) || !page.HasData(leaf)) continue;
        HBKey<255> key;
        page.FullPath(leaf, key);
        keys.emplace_back(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
    }
    Cache().UnpinPage(1, frame, false);
    return keys;
}

uint16_t FreeOn(HBFile& file, uint32_t number)
{
    HFrame* frame = Cache().PinPage(1, &file, number, 0);
    if (frame == nullptr) return 0;
    const uint16_t free = frame->GetPage()->Header().fFreeSpace;
    Cache().UnpinPage(1, frame, false);
    return free;
}

TEST_F(HPosInfoTest, AFullPageSharesWithAHalfEmptyPreviousPage)
{
    HBFile& file = MakeFile("share.qbd12");
    HPosInfo nav(&file);
    for (unsigned i = 0; i < 300; ++i) ASSERT_TRUE(Put(nav, {"k" + Num(i * 10)}, Filler(100, i)));
    nav.DontSavePosition();
    PageCensus census = CheckPages(file);
    ASSERT_GE(census.DataPages(), 5u);
    const uint32_t left = census.levels[0][2];
    const uint32_t right = census.levels[0][3];
    // Empty the left page to a little over half, keeping the two pages above the merge line.
    std::vector<std::string> onLeft = ValueKeysOn(file, left);
    while (FreeOn(file, left) < 2300 && onLeft.size() > 2) {
        ASSERT_TRUE(nav.DeleteAt(KeyOf({onLeft[1]})));
        onLeft.erase(onLeft.begin() + 1);
    }
    nav.DontSavePosition();
    ASSERT_EQ(CheckPages(file).DataPages(), census.DataPages()) << "no merge yet";
    const uint16_t leftFreeBefore = FreeOn(file, left);
    // Fill the right page at its end until it overflows once.
    const std::string last = ValueKeysOn(file, right).back();
    const std::vector<std::string> firstOnRight = ValueKeysOn(file, right);
    unsigned added = 0;
    while (FreeOn(file, left) == leftFreeBefore && added < 60) {
        ASSERT_TRUE(Put(nav, {last + "x" + Num(added)}, Filler(100, added)));
        nav.DontSavePosition();
        ++added;
    }
    EXPECT_LT(FreeOn(file, left), leftFreeBefore) << "leading entries moved to the left page";
    census = CheckPages(file);
    const std::vector<std::string> nowLeft = ValueKeysOn(file, left);
    EXPECT_NE(std::find(nowLeft.begin(), nowLeft.end(), firstOnRight.front()), nowLeft.end());
    for (unsigned i = 0; i < added; ++i) EXPECT_EQ(Get(nav, {last + "x" + Num(i)}), Filler(100, i));
    for (const std::string& key : firstOnRight) EXPECT_NE(Get(nav, {key}), "<absent>") << key;
}

TEST_F(HPosInfoTest, NoNewPageLeavesTheTreeAsItWas)
{
    HBFile& file = MakeFile("full.qbd12");
    HPosInfo nav(&file);
    unsigned n = 0;
    for (; n < 100; ++n) ASSERT_TRUE(Put(nav, {Num(n)}, Filler(100, n)));
    nav.DontSavePosition();
    const PageCensus before = CheckPages(file);
    // A last page number the cache refuses to go beyond: no page can be had.
    HFrame* root = Cache().PinPage(1, &file, 1, 0);
    ASSERT_NE(root, nullptr);
    const uint32_t lastPage = root->GetPage()->Header().fNextPage;
    root->GetPage()->Header().fNextPage = 0x80000000u;
    Cache().UnpinPage(1, root, true);
    bool refused = false;
    for (; n < 400 && !refused; ++n) {
        if (!Put(nav, {Num(n)}, Filler(100, n))) {
            refused = true;
            EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailNoNewPage);
        }
    }
    nav.DontSavePosition();
    ASSERT_TRUE(refused);
    const unsigned stored = n - 1;
    for (unsigned i = 0; i < stored; ++i) EXPECT_EQ(Get(nav, {Num(i)}), Filler(100, i)) << i;
    EXPECT_EQ(Get(nav, {Num(stored)}), "<absent>");
    nav.DontSavePosition();
    const PageCensus after = CheckPages(file);
    EXPECT_EQ(after.levels, before.levels);
    root = Cache().PinPage(1, &file, 1, 0);
    ASSERT_NE(root, nullptr);
    root->GetPage()->Header().fNextPage = lastPage;
    Cache().UnpinPage(1, root, true);
    EXPECT_TRUE(Put(nav, {Num(stored)}, Filler(100, stored)));
    EXPECT_EQ(Get(nav, {Num(stored)}), Filler(100, stored));
    nav.DontSavePosition();
    CheckPages(file);
}

TEST_F(HPosInfoTest, AnchorsHoistAndEmptiedNodes)
{
    HBFile& file = MakeFile("anchor.qbd12");
    HPosInfo nav(&file);
    for (unsigned i = 0; i < 5; ++i) ASSERT_TRUE(Put(nav, {"p", "q", Num(i)}, Filler(8, i)));
    ASSERT_TRUE(nav.SetCurrent(KeyOf({"p", "q"}), false));
    ASSERT_TRUE(nav.SetAnchorToCurrent());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nav.GetAnchorPath().Bytes()), nav.GetAnchorPath().Size()),
              RawOf({"p", "q"}));
    // Keys are relative to the anchor now.
    EXPECT_EQ(Get(nav, {Num(3)}), Filler(8, 3));
    ASSERT_TRUE(nav.Hoist(1));
    EXPECT_EQ(Get(nav, {"q", Num(2)}), Filler(8, 2));
    EXPECT_FALSE(nav.Hoist(2)) << "only one level above";
    EXPECT_TRUE(nav.GetAnchorPath().IsEmpty());

    ASSERT_TRUE(nav.SetCurrent(KeyOf({"p", "q"}), false));
    ASSERT_TRUE(nav.SetAnchorToCurrent());
    ASSERT_TRUE(nav.DeleteBelow());
    EXPECT_FALSE(nav.Next()) << "the anchor is a node without children";
    EXPECT_EQ(nav.LastFailure(), HPosInfo::kFailNone);
    HPosInfo fresh(&file);
    ASSERT_TRUE(fresh.SetCurrent(KeyOf({"p", "q"}), false));
    EXPECT_TRUE(fresh.IsCurrentNode());
    EXPECT_EQ(Get(fresh, {"p", "q", Num(1)}), "<absent>");

    // A value made a node loses its value; a node made a value loses its children.
    ASSERT_TRUE(Put(fresh, {"v"}, "value"));
    ASSERT_TRUE(fresh.InsertHierarchyAt(KeyOf({"v"})));
    ASSERT_TRUE(fresh.SetCurrent(KeyOf({"v"}), false));
    EXPECT_TRUE(fresh.IsCurrentNode());
    EXPECT_EQ(fresh.GetCurrentDataLength(), 0u);
    ASSERT_TRUE(Put(fresh, {"v", "child"}, "c"));
    ASSERT_TRUE(Put(fresh, {"v"}, "again"));
    EXPECT_EQ(Get(fresh, {"v"}), "again");
    EXPECT_EQ(Get(fresh, {"v", "child"}), "<absent>");
    fresh.DontSavePosition();
    CheckPages(file);
}

TEST_F(HPosInfoTest, FrameDeletionsKeepTheCurrentEntry)
{
    HBFile& file = MakeFile("notice.qbd12");
    HPosInfo nav(&file);
    for (unsigned i = 0; i < 6; ++i) ASSERT_TRUE(Put(nav, {Num(i)}, "x"));
    ASSERT_TRUE(nav.SetCurrent(KeyOf({Num(4)}), false));
    const HSlotPos at = nav.Slot().fCurrentNode;
    // Entries 1 and 2 sit two and three slots before it (after the begin marker).
    HPageFrameOps::DeleteSection(nav.GetFrame(), HSlotPos(at.fLevel, uint16_t(at.fIndex - 3)),
                                 HSlotPos(at.fLevel, uint16_t(at.fIndex - 2)), &nav, 16);
    EXPECT_EQ(nav.Slot().fCurrentNode.fIndex, at.fIndex - 2);
    EXPECT_EQ(CurrentSubkey(nav), Num(4));
    ASSERT_TRUE(nav.Next());
    EXPECT_EQ(CurrentSubkey(nav), Num(5));
    ASSERT_TRUE(nav.Prev());
    ASSERT_TRUE(nav.Prev());
    EXPECT_EQ(CurrentSubkey(nav), Num(3));
    ASSERT_TRUE(nav.Prev());
    EXPECT_EQ(CurrentSubkey(nav), Num(0));
    // Deleting the current entry itself: the next step goes on from its place.
    ASSERT_TRUE(nav.Next());
    HPageFrameOps::DeleteNode(nav.GetFrame(), nav.Slot().fCurrentNode, &nav, 16);
    ASSERT_TRUE(nav.Next());
    EXPECT_EQ(CurrentSubkey(nav), Num(4));
    nav.DontSavePosition();
    CheckPages(file);
}

TEST_F(HPosInfoTest, ASavedPositionSurvivesSplitsAroundIt)
{
    HBFile& file = MakeFile("saved.qbd12");
    HPosSlot slot;
    slot.fFile = &file;
    {
        HPosInfo nav;
        ASSERT_TRUE(nav.RestorePosition(slot));
        for (unsigned i = 0; i < 10; ++i) ASSERT_TRUE(Put(nav, {Num(i * 100)}, Filler(20, i)));
        ASSERT_TRUE(nav.First());
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(nav.Next());
        ASSERT_EQ(CurrentSubkey(nav), Num(500));
        nav.SavePosition(slot);
    }
    {
        // Another navigator fills the page around it until it splits many times.
        HPosInfo other(&file);
        for (unsigned i = 0; i < 1000; ++i) {
            if (i % 100 != 0) {
                ASSERT_TRUE(Put(other, {Num(i)}, Filler(60, i)));
            }
        }
    }
    ASSERT_GE(CheckPages(file).DataPages(), 5u);
    HPosInfo nav;
    ASSERT_TRUE(nav.RestorePosition(slot));
    ASSERT_TRUE(nav.ReestablishCurrent());
    EXPECT_EQ(CurrentSubkey(nav), Num(500));
    std::string value(nav.GetCurrentDataLength(), '\0');
    BlobProxy proxy(value.data(), static_cast<unsigned>(value.size()));
    ASSERT_TRUE(nav.GetCurrentData(proxy));
    EXPECT_EQ(value, Filler(20, 5));
    ASSERT_TRUE(nav.Next());
    EXPECT_EQ(CurrentSubkey(nav), Num(501));
    ASSERT_TRUE(nav.Prev());
    ASSERT_TRUE(nav.Prev());
    EXPECT_EQ(CurrentSubkey(nav), Num(499));
    nav.SavePosition(slot);
    EXPECT_EQ(slot.fCurrentKey.Size(), KeyOf({Num(499)}).Size());
}

// A navigator seated on a data page looks for the next key there before walking from the
// root. Keys at the edges of neighbouring pages and between them, asked from the page on either
// side, must still be found on (or go to) their own page.
TEST_F(HPosInfoTest, KeysAskedFromANeighbourPageLandOnTheirOwnPage)
{
    HBFile& file = MakeFile("edges.qbd12");
    HPosInfo nav(&file);
    std::map<std::string, std::string> expected;
    for (unsigned i = 0; i < 1500; ++i) {
        ASSERT_TRUE(Put(nav, {Num(i * 10, 5)}, Filler(60, i)));
        expected[Num(i * 10, 5)] = Filler(60, i);
    }
    const PageCensus census = CheckPages(file);
    ASSERT_GE(census.DataPages(), 10u);
    const std::vector<uint32_t> pages = census.levels[0];
    for (size_t p = 0; p + 1 < pages.size(); ++p) {
        const std::vector<std::string> left = ValueKeysOn(file, pages[p]);
        const std::vector<std::string> right = ValueKeysOn(file, pages[p + 1]);
        ASSERT_FALSE(left.empty() || right.empty()) << "pages " << pages[p] << ", " << pages[p + 1];
        const std::string last = left.back();
        const std::string first = right.front();
        const std::string between = last + "5"; // sorts after last and before first
        SCOPED_TRACE(last + " | " + first);
        // Seated on the left page.
        ASSERT_EQ(Get(nav, {left.front()}), expected[left.front()]);
        EXPECT_EQ(Get(nav, {first}), expected[first]);
        ASSERT_EQ(Get(nav, {left.front()}), expected[left.front()]);
        EXPECT_EQ(Get(nav, {between}), "<absent>");
        ASSERT_EQ(Get(nav, {left.front()}), expected[left.front()]);
        ASSERT_TRUE(Put(nav, {last + "7"}, "from the left"));
        expected[last + "7"] = "from the left";
        // Seated on the right page.
        ASSERT_EQ(Get(nav, {right.back()}), expected[right.back()]);
        EXPECT_EQ(Get(nav, {last}), expected[last]);
        ASSERT_EQ(Get(nav, {right.back()}), expected[right.back()]);
        ASSERT_TRUE(Put(nav, {between}, "from the right"));
        expected[between] = "from the right";
    }
    CheckPages(file);
    HPosInfo fresh(&file);
    for (const auto& [key, value] : expected) EXPECT_EQ(Get(fresh, {key}), value) << key;
    std::vector<std::pair<std::string, std::string>> walked;
    int steps = 0;
    HPosInfo walker(&file);
    Collect(walker, {}, walked, steps);
    EXPECT_EQ(walked.size(), expected.size());
}

// ---------------------------------------------------------------------------------------------
// The model run

struct ModelRun {
    std::mt19937 rng;
    std::map<std::string, std::string, KeyLess> model;
    std::map<std::string, Path, KeyLess> paths;

    bool longKeys = false;

    explicit ModelRun(unsigned seed, bool longLastSubkeys = false) : rng(seed), longKeys(longLastSubkeys) {}

    Path RandomPath()
    {
        // Each group keeps its values at one depth, so no value is asked to have children.
        const unsigned group = rng() % 8;
        const unsigned depth = 1 + group % 4;
        Path path{std::string(1, char('A' + group))};
        for (unsigned d = 1; d < depth; ++d) {
            const unsigned width = d == depth - 1 ? (longKeys ? 180 + rng() % 40 : 1 + rng() % 6) : 1 + rng() % 2;
            std::string part;
            for (unsigned i = 0; i < width; ++i) part.push_back(static_cast<char>('a' + rng() % (d == depth - 1 ? 20 : 3)));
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
};

// Inserts lead in the first half of the run and deletes in the second, so the tree grows and
// shrinks again.
void RunModel(HBFile& file, unsigned seed, unsigned operations, bool longKeys, const std::function<void(HBFile&)>& reopener,
              unsigned* highestRoot = nullptr)
{
    // VIREO_MODEL_SEED varies the run for longer local sessions.
    const char* seedText = std::getenv("VIREO_MODEL_SEED");
    ModelRun run(seed + (seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 0u), longKeys);
    const unsigned batch = std::max(1000u, operations / 12);
    unsigned done = 0;
    while (done < operations) {
        {
            HPosInfo nav(&file);
            for (unsigned i = 0; i < batch && done < operations; ++i, ++done) {
                const unsigned op = run.rng() % 100;
                if (op < (done < operations / 2 ? 70u : 42u) || run.model.empty()) {
                    const Path path = run.RandomPath();
                    const std::string value = run.RandomValue();
                    ASSERT_TRUE(Put(nav, path, value)) << "op " << done << " failure " << int(nav.LastFailure());
                    run.model[RawOf(path)] = value;
                    run.paths[RawOf(path)] = path;
                } else if (op == 99 && run.rng() % 8 == 0) {
                    // A whole node: every value below it goes.
                    auto it = run.paths.lower_bound(RawOf(run.RandomPath()));
                    if (it == run.paths.end()) it = run.paths.begin();
                    Path prefix = it->second;
                    prefix.resize(1 + run.rng() % prefix.size());
                    const std::string raw = RawOf(prefix);
                    std::vector<std::string> below;
                    for (auto at = run.paths.lower_bound(raw); at != run.paths.end(); ++at) {
                        const Path& path = at->second;
                        if (path.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) break;
                        below.push_back(at->first);
                    }
                    const bool deleted = nav.DeleteAt(KeyOf(prefix));
                    ASSERT_EQ(nav.LastFailure(), HPosInfo::kFailNone) << "op " << done << " failure " << int(nav.LastFailure());
                    if (!below.empty()) {
                        EXPECT_TRUE(deleted) << "op " << done;
                    }
                    for (const std::string& key : below) {
                        run.model.erase(key);
                        run.paths.erase(key);
                    }
                } else {
                    // Delete an existing entry most of the time, else a missing one.
                    Path path;
                    if (op < 93) {
                        auto it = run.paths.lower_bound(RawOf(run.RandomPath()));
                        if (it == run.paths.end()) it = run.paths.begin();
                        path = it->second;
                    } else {
                        path = run.RandomPath();
                    }
                    const bool present = run.model.count(RawOf(path)) != 0;
                    EXPECT_EQ(nav.DeleteAt(KeyOf(path)), present) << "op " << done;
                    ASSERT_EQ(nav.LastFailure(), HPosInfo::kFailNone) << "op " << done;
                    run.model.erase(RawOf(path));
                    run.paths.erase(RawOf(path));
                }
            }
            // Every value by lookup, and the whole tree by steps in key order.
            for (const auto& [raw, value] : run.model) ASSERT_EQ(Get(nav, run.paths[raw]), value);
            std::vector<std::pair<std::string, std::string>> walked;
            int steps = 0;
            HPosInfo walker(&file);
            Collect(walker, {}, walked, steps);
            ASSERT_EQ(walked.size(), run.model.size());
            auto it = run.model.begin();
            for (const auto& [raw, value] : walked) {
                ASSERT_EQ(raw, it->first);
                ASSERT_EQ(value, it->second);
                ++it;
            }
        }
        const PageCensus census = CheckPages(file);
        if (highestRoot != nullptr) *highestRoot = std::max(*highestRoot, census.rootLevel);
        if (::testing::Test::HasFailure()) return;
        reopener(file);
    }
}

unsigned ModelOps(unsigned fallback)
{
    const char* text = std::getenv("VIREO_MODEL_OPS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<unsigned>(n) : TestScale::Sized(fallback, fallback * 10);
}

TEST_F(HPosInfoTest, ModelRunPlainFile)
{
    HBFile& file = MakeFile("model.qbd12");
    RunModel(file, 1234, ModelOps(60000), false, [this](HBFile& f) { Reopen(f); });
}

TEST_F(HPosInfoTest, ModelRunLongKeysGrowsAndShrinksIndexLevels)
{
    HBFile& file = MakeFile("model-long.qbd12");
    unsigned highest = 0;
    RunModel(file, 555, ModelOps(60000) / 2, true, [this](HBFile& f) { Reopen(f); }, &highest);
    EXPECT_GE(highest, 3u);
}

TEST_F(HPosInfoTest, ModelRunEncryptedFile)
{
    HBFile& file = MakeFile("model-e.qbd12", true);
    RunModel(file, 987, ModelOps(60000) / 2, false, [this](HBFile& f) { Reopen(f); });
}

} // namespace
