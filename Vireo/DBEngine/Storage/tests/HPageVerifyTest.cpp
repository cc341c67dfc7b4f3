// Page checks and the page dump: sound pages built with the node operations pass; the same
// pages damaged one field or byte at a time give the exact finding, event and log line.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/tests/PageTestPaths.h"
#include "Vireo/Support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Vireo;
using namespace Vireo::PageTest;

namespace {

using Event = std::array<uint32_t, 3>;

// Pages by number, the free list and everything the checks report.
class FakeContext : public HPage::HVerifyContext
{
public:
    uint32_t GetBlockSize() const override { return 4096; }
    bool IsFreePage(uint32_t page) override { return freeList.count(page) > 0; }
    const HPage* Pin(uint32_t page) override
    {
        auto it = pages.find(page);
        if (it == pages.end()) return nullptr;
        ++pins;
        pinned.push_back(page);
        return it->second;
    }
    void Unpin(const HPage*) override { --pins; }
    void Drop(uint32_t page) override { drops.push_back(page); }
    void Event(uint32_t code, uint32_t a, uint32_t b) override { events.push_back({code, a, b}); }
    void Log(const std::string& line) override { log.push_back(line); }
    void Dump(const HPage&, uint32_t pageNum, const char* title) override
    {
        dumps.push_back(std::string(title) + " " + std::to_string(pageNum));
    }
    bool IsVerifierApp() const override { return verifier; }

    std::map<uint32_t, const HPage*> pages;
    std::set<uint32_t> freeList;
    bool verifier = false;
    std::vector<::Event> events;
    std::vector<std::string> log;
    std::vector<std::string> dumps;
    std::vector<uint32_t> drops;
    std::vector<uint32_t> pinned;
    int pins = 0;
};

// A data page holding the paths (each leaf with two data bytes), with the level-1 begin and
// end markers when asked.
HPage DataPage(const std::vector<Path>& paths, bool begin, bool end, uint32_t prev = 0, uint32_t next = 0)
{
    HPage page;
    if (begin) {
        EXPECT_TRUE(page.InsertHierarchyNode(HSlotPos(1, 0), HSlotPos(0, 0), KBeginH));
    }
    for (const Path& p : paths)
        EXPECT_TRUE(InsertPath(page, p, {0xD0, 0xD1}));
    if (end) {
        EXPECT_TRUE(page.InsertHierarchyNode(HSlotPos(1, static_cast<uint16_t>(page.Matrix().Count(1))),
                                             HSlotPos(0, 0), KEndH));
    }
    page.Header().fPrevPage = prev;
    page.Header().fNextPage = next;
    return page;
}

// An index entry: inner nodes for all but the last sub-key (each given whole, length byte
// first, so that sentinels can be used), the last one pointing to a page.
void AddEntry(HPage& page, const std::vector<Bytes>& subs, uint32_t target)
{
    page.Header().fPhysLevel = std::max<uint16_t>(page.Header().fPhysLevel, 1);
    HSlotPos parent(0, 0);
    for (size_t i = 0; i < subs.size(); ++i) {
        HSlotPos pos = parent;
        if (page.DescendSlot(subs[i].data(), pos)) {
            parent = pos;
            continue;
        }
        NullBlobProxy none;
        const bool ok = i + 1 == subs.size() ? page.InsertIndexNode(pos, parent, subs[i].data(), target)
                                             : page.InsertNode(pos, parent, subs[i].data(), none, 0, true);
        ASSERT_TRUE(ok);
        parent = pos;
    }
}

const Bytes kBH{0, 1};

std::string SlotMessage(const HPage& page)
{
    const char* message = nullptr;
    char buffer[256];
    if (page.VerifySlotMatrix(4096, message, buffer, sizeof buffer)) return "";
    return message != nullptr ? message : "(none)";
}

// A two-level data page: A { a1 a2 }, B { b1 }, C with data; begin and end markers on both
// levels. Level 1: BH A B C EH; level 2: BH a1 a2 EH BH b1 EH.
HPage TwoLevelPage()
{
    return DataPage({{{'A'}, {'1'}}, {{'A'}, {'2'}}, {{'B'}, {'1'}}, {{'C'}}}, true, true);
}

HSlotPos Pos(unsigned level, unsigned index)
{
    return HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(index));
}

unsigned char& FlagOf(HPage& page, HSlotPos pos)
{
    return page.Data()[page.Matrix().Get(pos).fDataOffset];
}

} // namespace

TEST(HPageVerifyTest, SoundPagesPass)
{
    HPage two = TwoLevelPage();
    ASSERT_EQ(two.Matrix().Count(1), 5u);
    ASSERT_EQ(two.Matrix().Count(2), 7u);
    EXPECT_EQ(SlotMessage(two), "");
    // A continued page (no end markers) and a continuation (no begin markers) are sound too.
    EXPECT_EQ(SlotMessage(DataPage({{{'A'}, {'1'}}, {{'B'}}}, true, false)), "");
    EXPECT_EQ(SlotMessage(DataPage({{{'X'}}}, false, false)), "");
    HPage index;
    AddEntry(index, {kBH}, 2);
    AddEntry(index, {Sub({'M'}), Sub({'x'})}, 3);
    AddEntry(index, {Sub({'M'}), Sub({'y'})}, 4);
    EXPECT_EQ(SlotMessage(index), "");
    // A page without nodes is sound when its free space is the whole data area.
    HPage empty;
    EXPECT_EQ(SlotMessage(empty), "");
}

TEST(HPageVerifyTest, DamagedNodeTreesGiveTheirFinding)
{
    struct Case
    {
        const char* name;
        std::function<void(HPage&)> damage;
        const char* message;
    } cases[] = {
        {"free space",
         [](HPage& p) { p.Header().fFreeSpace = static_cast<uint16_t>(p.Header().fFreeSpace - 3); }, nullptr},
        {"offset off the page", [](HPage& p) { p.Matrix().Ref(Pos(1, 2)).fDataOffset = 4097; },
         "Data offset points off the page at: (1,2)"},
        {"no buffer on the lowest level",
         [](HPage& p) { p.Matrix().Ref(Pos(2, 2)).fDataOffset = kNoDataOffset; },
         "Data offset points off the page at: (2,2)"},
        {"buffer past the data area", [](HPage& p) { p.Matrix().Ref(Pos(1, 3)).fDataOffset = 4075; },
         "Data too large at: (1,3)"},
        {"data and children", [](HPage& p) { FlagOf(p, Pos(1, 1)) |= 0x01; },
         "Can't have both data and children at: (1,1)"},
        {"child shared",
         [](HPage& p) { p.Matrix().Ref(Pos(1, 2)).fChild = p.Matrix().Get(Pos(1, 1)).fChild; },
         "A child node is shared by two parents: (1,2)"},
        {"extra node between levels", [](HPage& p) { p.Matrix().Ref(Pos(1, 1)).fChild = 1; },
         "Extra node between levels: (1,1)"},
        {"end marker then ordinary node",
         [](HPage& p) { p.Matrix().Ref(Pos(2, 4)).fDataOffset = p.Matrix().Get(Pos(2, 5)).fDataOffset; },
         "Bad BH/EH transition at: (2,4)"},
        {"begin marker after ordinary node",
         [](HPage& p) { p.Matrix().Ref(Pos(1, 2)).fDataOffset = p.Matrix().Get(Pos(1, 0)).fDataOffset; },
         "Bad BH/EH transition at: (1,2)"},
        {"lowest level child", [](HPage& p) { FlagOf(p, Pos(2, 1)) |= 0x20; },
         "Lowest level node has a child at: (2,1)"},
        {"upper level without children",
         [](HPage& p) {
             FlagOf(p, Pos(1, 1)) &= static_cast<unsigned char>(~0x20);
             FlagOf(p, Pos(1, 2)) &= static_cast<unsigned char>(~0x20);
         },
         "Non-Last level has no children: (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HPage page = TwoLevelPage();
        c.damage(page);
        const std::string message = SlotMessage(page);
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_FALSE(message.empty());
    }

    // The exact texts of the cases whose numbers depend on the page.
    HPage page = TwoLevelPage();
    const unsigned free = page.Header().fFreeSpace;
    page.Header().fFreeSpace = static_cast<uint16_t>(free - 3);
    EXPECT_EQ(SlotMessage(page), "FreeSpace of " + std::to_string(free - 3) + " is incorrect, should be " +
                                     std::to_string(free));

    // Three parents whose child fields go down: A { a1 } B { b1 } C { c1 }, C's moved below B's.
    HPage three = DataPage({{{'A'}, {'1'}}, {{'B'}, {'1'}}, {{'C'}, {'1'}}}, true, true);
    ASSERT_EQ(SlotMessage(three), "");
    three.Matrix().Ref(Pos(1, 3)).fChild = 2;
    EXPECT_EQ(SlotMessage(three), "Child node not increasing: (1,3)");
}

TEST(HPageVerifyTest, KeysOutOfOrderAndFreeSpaceOverrun)
{
    // a2 replaced by a second a1: the level-2 order check catches it on level 2, which is the
    // deepest level, so it is not checked there; put the damage on level 1 instead.
    HPage page = TwoLevelPage();
    page.Matrix().Ref(Pos(1, 3)).fDataOffset = page.Matrix().Get(Pos(1, 2)).fDataOffset;
    page.Matrix().Ref(Pos(1, 3)).fChild = page.Matrix().Get(Pos(1, 2)).fChild;
    // Two nodes named B with children that start at the same place: the shared-child rule
    // comes first.
    EXPECT_EQ(SlotMessage(page), "A child node is shared by two parents: (1,3)");

    // An ordinary leaf that sorts before its left neighbour.
    HPage flat = DataPage({{{'A'}}, {{'B'}}, {{'C'}}}, true, true);
    HPage deep = DataPage({{{'A'}, {'1'}}, {{'B'}, {'1'}}}, true, true);
    // On deep, B (1,2) gets the sub-key of A by sharing A's buffer content byte.
    deep.Data()[deep.Matrix().Get(Pos(1, 2)).fDataOffset + 1] = 'A';
    EXPECT_EQ(SlotMessage(deep), "Keys out of order at: (1,2)");
    deep.Data()[deep.Matrix().Get(Pos(1, 2)).fDataOffset + 1] = '0';
    EXPECT_EQ(SlotMessage(deep), "Keys out of order at: (1,2)");
    // The deepest level is not checked for order.
    flat.Data()[flat.Matrix().Get(Pos(1, 2)).fDataOffset + 1] = '0';
    EXPECT_EQ(SlotMessage(flat), "");

    // Five level-2 slots naming one 2,004-byte buffer run the free space below 0 at the third.
    HPage over = TwoLevelPage();
    const unsigned used = over.GetUsedBytes();
    unsigned char* d = over.Data() + used;
    d[0] = 0x07, d[1] = 'Z', d[2] = 0x07, d[3] = 0xD0;
    for (unsigned i = 0; i < 7; ++i)
        over.Matrix().Ref(Pos(2, i)).fDataOffset = static_cast<uint16_t>(used);
    // Level 1 uses 1+2+2+4+1 = 10 bytes (BH, A, B, C with data, EH): 4066 left, then 2004
    // twice leaves 58, and the third goes below 0.
    EXPECT_EQ(SlotMessage(over), "Calculated free space as -1946 after last buffer of 2004 at: (2,2)");
}

TEST(HPageVerifyTest, KeyLengthLimitAboveTheDeepestLevel)
{
    for (unsigned length : {219u, 220u}) {
        SCOPED_TRACE(length);
        // The long sub-key is inner (level 1) here: built with 219 - 1 bytes, then its length
        // byte raised in place.
        HPage page = DataPage({{Bytes(218, 'k'), {'1'}}}, true, true);
        const HSlotPos inner = Pos(1, 1);
        unsigned char* stored = &page.Data()[page.Matrix().Get(inner).fDataOffset];
        ASSERT_EQ(stored[0] >> 3 & 3, 3);
        ASSERT_EQ(stored[1], 218);
        stored[1] = static_cast<unsigned char>(length);
        const std::string message = SlotMessage(page);
        if (length == 219)
            EXPECT_EQ(message.find("Key too large"), std::string::npos) << message;
        else
            EXPECT_EQ(message, "Key too large at: (1,1)");
        // On the deepest level the length is not checked.
        HPage leaf = DataPage({{Bytes(218, 'k')}}, true, true);
        unsigned char* leafStored = &leaf.Data()[leaf.Matrix().Get(Pos(1, 1)).fDataOffset];
        leafStored[1] = static_cast<unsigned char>(length);
        EXPECT_EQ(SlotMessage(leaf).find("Key too large"), std::string::npos);
    }
}

TEST(HPageVerifyTest, MarkerNodeInAnIndexPage)
{
    HPage index;
    AddEntry(index, {Sub({'M'}), Sub({'x'})}, 3);
    AddEntry(index, {Sub({'N'}), Sub({'y'})}, 4);
    ASSERT_EQ(SlotMessage(index), "");
    // An end marker byte in the free tail, named by the second level-1 slot.
    const unsigned used = index.GetUsedBytes();
    index.Data()[used] = 0x40;
    index.Matrix().Ref(Pos(1, 1)).fDataOffset = static_cast<uint16_t>(used);
    EXPECT_EQ(SlotMessage(index), "BH/EH node in the index: (1,1)");
}

TEST(HPageVerifyTest, MessagesAreCutToTheBuffer)
{
    HPage page = TwoLevelPage();
    page.Matrix().Ref(Pos(1, 2)).fDataOffset = 4097;
    const char* message = nullptr;
    char small[12];
    EXPECT_FALSE(page.VerifySlotMatrix(4096, message, small, sizeof small));
    EXPECT_EQ(std::string(message), "Data offset");
    EXPECT_FALSE(page.VerifySlotMatrix(4096, message, nullptr, 0));
    EXPECT_EQ(message, nullptr);
}

TEST(HPageVerifyTest, HeaderAndLinkFindings)
{
    struct Case
    {
        const char* name;
        uint32_t pageNum;
        uint16_t level;
        uint32_t prev, next;
        const char* log; // null: passes
        ::Event event;
    } cases[] = {
        {"sound", 5, 0, 4, 6, nullptr, {}},
        {"root with links", 1, 1, 7, 9, nullptr, {}},
        {"root with bad links", 1, 1, 1, 0xFFFFFFFF, nullptr, {}},
        {"page zero", 0, 0, 4, 6, "VERIFY PAGE: #0 Invalid page number", {65, 0, 0}},
        {"level 17", 5, 17, 4, 6, "VERIFY PAGE: #5 Invalid physical level 17", {66, 5, 17}},
        {"prev to itself", 5, 0, 5, 6, "VERIFY PAGE: #5 Invalid prev page link 5", {67, 5, 5}},
        {"prev to the root", 5, 0, 1, 6, "VERIFY PAGE: #5 Invalid prev page link 1", {67, 5, 1}},
        {"prev all ones",
         5,
         0,
         0xFFFFFFFF,
         6,
         "VERIFY PAGE: #5 Invalid prev page link 4294967295",
         {67, 5, 0xFFFFFFFF}},
        {"next to itself", 5, 0, 4, 5, "VERIFY PAGE: #5 Invalid next page link 5", {68, 5, 5}},
        {"next to the root", 5, 0, 0, 1, "VERIFY PAGE: #5 Invalid next page link 1", {68, 5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HPage page = c.level == 0 ? DataPage({{{'A'}}}, true, true) : HPage();
        if (c.level != 0) AddEntry(page, {kBH}, 2);
        page.Header().fPhysLevel = c.level;
        page.Header().fPrevPage = c.prev;
        page.Header().fNextPage = c.next;
        FakeContext context;
        const bool ok = page.VerifyPage(c.pageNum, context, nullptr);
        EXPECT_EQ(ok, c.log == nullptr);
        if (c.log == nullptr) {
            EXPECT_TRUE(context.log.empty());
            EXPECT_TRUE(context.events.empty());
        } else {
            EXPECT_EQ(context.log, std::vector<std::string>{c.log});
            EXPECT_EQ(context.events, std::vector<::Event>{c.event});
        }
    }

    // A free page passes whatever its header says.
    HPage freePage;
    freePage.Header().fPhysLevel = kFreePageLevel;
    freePage.Header().fPrevPage = 9;
    FakeContext context;
    EXPECT_TRUE(freePage.VerifyPage(9, context, nullptr));

    // In use but on the free list; a damaged node tree.
    HPage page = DataPage({{{'A'}}}, true, true, 4, 6);
    context.freeList.insert(5);
    EXPECT_FALSE(page.VerifyPage(5, context, nullptr));
    EXPECT_EQ(context.log.back(), "VERIFY PAGE: #5 Page is incorrectly on the free list");
    EXPECT_EQ(context.events.back(), (::Event{69, 5, 0}));
    context.freeList.clear();
    page.Header().fFreeSpace = 12;
    EXPECT_FALSE(page.VerifyPage(5, context, nullptr));
    EXPECT_EQ(context.log.back().rfind("VERIFY PAGE: #5 FreeSpace of 12 is incorrect", 0), 0u);
    EXPECT_EQ(context.events.back(), (::Event{70, 5, 0}));
}

TEST(HPageVerifyTest, FreeSpaceFindingCarriesBothNumbers)
{
    HPage page = DataPage({{{'A'}}}, true, true, 4, 6);
    const unsigned right = page.Header().fFreeSpace; // 4076 - (1 + 4 + 1)
    EXPECT_EQ(right, 4070u);
    page.Header().fFreeSpace = 12;
    FakeContext context;
    EXPECT_FALSE(page.VerifyPage(5, context, nullptr));
    EXPECT_EQ(context.log,
              std::vector<std::string>{"VERIFY PAGE: #5 FreeSpace of 12 is incorrect, should be 4070"});
}

TEST(HPageVerifyTest, DuplicateLinksAcrossOneRun)
{
    HPage::HFirstLast sets;
    FakeContext context;
    // Pages 5 and 6 both claim 4 as their previous page at level 0.
    HPage five = DataPage({{{'A'}}}, true, false, 4, 7);
    HPage six = DataPage({{{'B'}}}, false, true, 4, 0);
    EXPECT_TRUE(five.VerifyPage(5, context, &sets));
    EXPECT_FALSE(six.VerifyPage(6, context, &sets));
    EXPECT_EQ(context.log.back(), "VERIFY PAGE: #6 Duplicate prev page link of page 4 at level 0");
    EXPECT_EQ(context.events.back(), (::Event{67, 6, 4}));
    EXPECT_TRUE(sets.fSets[17].IsSet(4));
    EXPECT_TRUE(sets.fSets[0].IsSet(7));

    // Two pages without a next page at level 0: the second is a duplicate of its own number
    // only when it is checked twice.
    HPage::HFirstLast again;
    HPage last = DataPage({{{'B'}}}, false, true, 3, 0);
    EXPECT_TRUE(last.VerifyPage(8, context, &again));
    EXPECT_TRUE(again.fSets[17].IsSet(8));
    EXPECT_TRUE(again.fSets[17].IsSet(3));
    EXPECT_FALSE(last.VerifyPage(8, context, &again));
    EXPECT_EQ(context.log.back(), "VERIFY PAGE: #8 Duplicate prev page link of page 3 at level 0");

    // Pages 10 and 11 both name 12 as their next page at level 2.
    HPage::HFirstLast index;
    HPage a, b;
    AddEntry(a, {Sub({'a'})}, 20);
    AddEntry(b, {Sub({'b'})}, 21);
    a.Header().fPhysLevel = b.Header().fPhysLevel = 2;
    a.Header().fPrevPage = 0, a.Header().fNextPage = 12;
    b.Header().fPrevPage = 10, b.Header().fNextPage = 12;
    EXPECT_TRUE(a.VerifyPage(10, context, &index));
    EXPECT_FALSE(b.VerifyPage(11, context, &index));
    EXPECT_EQ(context.log.back(), "VERIFY PAGE: #11 Duplicate next page link of page 12 at level 2");
    EXPECT_EQ(context.events.back(), (::Event{68, 11, 12}));
    EXPECT_TRUE(index.fSets[2].IsSet(10)); // page 10 has no previous page
}

TEST(HPageVerifyTest, NeighbourFindingsInTheVerifyingTool)
{
    HPage prev = DataPage({{{'A'}}}, true, false, 0, 5);
    HPage page = DataPage({{{'B'}}}, false, false, 4, 6);
    HPage next = DataPage({{{'C'}}}, false, true, 5, 0);
    auto run = [&](const std::function<void(FakeContext&, HPage&, HPage&, HPage&)>& change,
                   bool verifier = true) {
        HPage p = prev, me = page, n = next;
        FakeContext context;
        context.verifier = verifier;
        context.pages = {{4, &p}, {5, &me}, {6, &n}};
        change(context, p, me, n);
        const bool ok = me.VerifyPage(5, context, nullptr);
        EXPECT_EQ(context.pins, 0) << "every pin is released";
        EXPECT_TRUE(context.events.empty()) << "neighbour findings send no event";
        return ok ? std::string() : context.log.at(0);
    };
    auto none = [](FakeContext&, HPage&, HPage&, HPage&) {};
    EXPECT_EQ(run(none), "");

    struct Case
    {
        const char* name;
        std::function<void(FakeContext&, HPage&, HPage&, HPage&)> change;
        const char* log;
    } cases[] = {
        {"prev missing", [](FakeContext& c, HPage&, HPage&, HPage&) { c.pages.erase(4); },
         "VERIFY PAGE: #5 Prev link 4 points to bad page"},
        {"prev free", [](FakeContext&, HPage& p, HPage&, HPage&) { p.Header().fPhysLevel = kFreePageLevel; },
         "VERIFY PAGE: #5 Prev link points to free page"},
        {"prev not doubly linked", [](FakeContext&, HPage& p, HPage&, HPage&) { p.Header().fNextPage = 9; },
         "VERIFY PAGE: #5 Prev page 4 not doubly linked, its next is 9"},
        {"prev other level", [](FakeContext&, HPage& p, HPage&, HPage&) { p.Header().fPhysLevel = 1; },
         "VERIFY PAGE: #5 Prev page 4 at level 1 instead of level 0"},
        {"next missing", [](FakeContext& c, HPage&, HPage&, HPage&) { c.pages.erase(6); },
         "VERIFY PAGE: #5 Next link 6 points to bad page"},
        {"next free", [](FakeContext&, HPage&, HPage&, HPage& n) { n.Header().fPhysLevel = kFreePageLevel; },
         "VERIFY PAGE: #5 Next link points to free page"},
        {"next not doubly linked", [](FakeContext&, HPage&, HPage&, HPage& n) { n.Header().fPrevPage = 2; },
         "VERIFY PAGE: #5 Next page 6 not doubly linked, its prev is 2"},
        {"next other level", [](FakeContext&, HPage&, HPage&, HPage& n) { n.Header().fPhysLevel = 3; },
         "VERIFY PAGE: #5 Next page 6 at level 3 instead of level 0"},
        {"next key before",
         [](FakeContext&, HPage&, HPage&, HPage& n) { n = DataPage({{{'A'}}}, false, true, 5, 0); },
         "VERIFY PAGE: #5 Lack of key continuity with next page 6 at level 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.change), c.log);
    }
    // Outside the verifying tool neighbours are not read.
    EXPECT_EQ(run([](FakeContext& c, HPage&, HPage&, HPage&) { c.pages.clear(); }, false), "");
    // The root page never reads neighbours.
    FakeContext root;
    root.verifier = true;
    HPage rootPage;
    AddEntry(rootPage, {kBH}, 2);
    rootPage.Header().fNextPage = 2;
    EXPECT_TRUE(rootPage.VerifyPage(1, root, nullptr));
    EXPECT_TRUE(root.pinned.empty());
}

TEST(HPageVerifyTest, HierarchyContinuityWithTheNextPage)
{
    // This page: A { a1 (no end marker) }; next page: A { (no begin marker) a2 EH }: sound.
    HPage me = DataPage({{{'A'}, {'1'}}}, true, false, 0, 6);
    HPage next = DataPage({{{'A'}, {'2'}}}, false, true, 5, 0);
    // InsertPath gives A both markers; take them off where the hierarchy crosses the pages.
    auto dropMarker = [](HPage& p, HSlotPos pos) { p.DeleteNode(pos); };
    dropMarker(me, me.LastSlotAtLevel(2));      // A's end marker here
    dropMarker(next, next.FirstSlotAtLevel(2)); // A's begin marker there
    ASSERT_EQ(SlotMessage(me), "");
    ASSERT_EQ(SlotMessage(next), "");
    FakeContext context;
    context.verifier = true;
    context.pages = {{6, &next}};
    EXPECT_TRUE(me.VerifyPage(5, context, nullptr)) << (context.log.empty() ? "" : context.log[0]);

    // A next page that starts A's hierarchy afresh (with a begin marker) breaks continuity at
    // level 1: A is continued here but is no continuation there.
    HPage restarted = DataPage({{{'A'}, {'2'}}}, false, true, 5, 0);
    context.pages = {{6, &restarted}};
    context.log.clear();
    EXPECT_FALSE(me.VerifyPage(5, context, nullptr));
    EXPECT_EQ(context.log.at(0), "VERIFY PAGE: #5 Lack of BH/EH continuity with next page 6 at level 1");
    EXPECT_EQ(context.pins, 0);
}

TEST(HPageVerifyTest, IndexEntriesAgainstTheirDataPages)
{
    // Data pages 2 (BH A B) and 3 (C D EH); index page 10 with BH -> 2 and C -> 3.
    HPage two = DataPage({{{'A'}}, {{'B'}}}, true, false, 0, 3);
    HPage three = DataPage({{{'C'}}, {{'D'}}}, false, true, 2, 0);
    auto indexOf = [](const std::vector<std::pair<std::vector<Bytes>, uint32_t>>& entries) {
        HPage index;
        for (const auto& e : entries)
            AddEntry(index, e.first, e.second);
        return index;
    };
    FakeContext context;
    context.pages = {{2, &two}, {3, &three}};
    HPage::HFirstLast sets;
    HPage good = indexOf({{{kBH}, 2}, {{Sub({'C'})}, 3}});
    EXPECT_TRUE(good.VerifyIndexPage(10, context, &sets));
    EXPECT_TRUE(context.log.empty());
    EXPECT_TRUE(sets.fSets[34].IsSet(2) && sets.fSets[34].IsSet(3));
    EXPECT_EQ(context.drops, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(context.pins, 0);

    // An entry between the last leaf of the previous page and the first leaf here matches.
    context = FakeContext();
    context.pages = {{2, &two}, {3, &three}};
    EXPECT_TRUE(indexOf({{{kBH}, 2}, {{Sub({'B', '5'})}, 3}}).VerifyIndexPage(10, context, nullptr));

    // Checking the same entries again with the run's sets: duplicates.
    context = FakeContext();
    context.pages = {{2, &two}, {3, &three}};
    EXPECT_FALSE(good.VerifyIndexPage(11, context, &sets));
    EXPECT_EQ(context.log.at(0),
              "VERIFY INDEX: Index entry in page #11 duplicates an index entry to data page #2");
    EXPECT_EQ(context.events.at(0), (::Event{64, 11, 2}));
    EXPECT_EQ(context.events.size(), 2u) << "the walk goes on after a duplicate";

    // An entry before the previous page's last leaf does not match.
    context = FakeContext();
    context.pages = {{2, &two}, {3, &three}};
    HPage bad = indexOf({{{kBH}, 2}, {{Sub({'A', '5'})}, 3}});
    EXPECT_FALSE(bad.VerifyIndexPage(10, context, nullptr));
    EXPECT_EQ(context.log,
              (std::vector<std::string>{
                  "VERIFY INDEX: Index entry in page #10 doesn't match first leaf of data page #3",
                  "Index Path: 4135", "Data Path: 43", "Prev Page Data Path: 42"}));
    EXPECT_EQ(context.events, (std::vector<::Event>{{74, 10, 3}}));
    EXPECT_EQ(context.dumps,
              (std::vector<std::string>{"Index page is: 10", "Data page is: 3", "Previous page is: 2"}));
    EXPECT_EQ(context.pins, 0);

    // An entry after the first leaf does not match, unless it is that leaf's path followed by
    // the begin sentinel.
    context = FakeContext();
    context.pages = {{2, &two}, {3, &three}};
    EXPECT_FALSE(indexOf({{{Sub({'C', '5'})}, 3}}).VerifyIndexPage(10, context, nullptr));
    EXPECT_EQ(context.log.at(3), "Prev Page Data Path: ");
    context = FakeContext();
    context.pages = {{2, &two}, {3, &three}};
    EXPECT_TRUE(indexOf({{{Sub({'C'}), kBH}, 3}}).VerifyIndexPage(10, context, nullptr));
    EXPECT_EQ(context.log,
              (std::vector<std::string>{"VERIFY INDEX: Data page #3 has the parent of begin hierarchy "
                                        "issue (you can safely ignore this)."}));
    EXPECT_EQ(context.events, (std::vector<::Event>{{73, 3, 0}}));
}

TEST(HPageVerifyTest, IndexEntriesToPagesThatCannotBeRead)
{
    HPage two = DataPage({{{'A'}}}, true, false, 0, 3);
    HPage three = DataPage({{{'C'}}}, false, true, 2, 0);
    HPage freePage;
    freePage.Header().fPhysLevel = kFreePageLevel;
    HPage index;
    AddEntry(index, {kBH}, 2);
    AddEntry(index, {Sub({'B'})}, 3);

    FakeContext missing;
    missing.pages = {{2, &two}};
    EXPECT_FALSE(index.VerifyIndexPage(10, missing, nullptr));
    EXPECT_EQ(missing.log.back(), "VERIFY INDEX: Index page #10 points to missing data page #3");
    EXPECT_EQ(missing.events.back(), (::Event{71, 10, 3}));

    FakeContext freed;
    freed.pages = {{2, &two}, {3, &freePage}};
    EXPECT_FALSE(index.VerifyIndexPage(10, freed, nullptr));
    EXPECT_EQ(freed.log.back(), "VERIFY INDEX: Index page #10 pointing to free page #3");
    EXPECT_TRUE(freed.events.empty());

    // B sorts before C, the first leaf of page 3: its previous page must be read.
    FakeContext noPrev;
    noPrev.pages = {{3, &three}};
    HPage onlyB;
    AddEntry(onlyB, {Sub({'B'})}, 3);
    EXPECT_FALSE(onlyB.VerifyIndexPage(10, noPrev, nullptr));
    EXPECT_EQ(noPrev.log.back(), "VERIFY INDEX: Data page #3 has missing previous page #2");
    EXPECT_EQ(noPrev.events.back(), (::Event{72, 3, 2}));

    FakeContext freePrev;
    freePrev.pages = {{2, &freePage}, {3, &three}};
    EXPECT_FALSE(onlyB.VerifyIndexPage(10, freePrev, nullptr));
    EXPECT_EQ(freePrev.log.back(), "VERIFY INDEX: Data page #3's previous page #2 is free.");
    for (const FakeContext* c : {&missing, &freed, &noPrev, &freePrev})
        EXPECT_EQ(c->pins, 0);

    // Data pages are not checked; the verifying tool keeps pages in the cache.
    FakeContext tool;
    tool.verifier = true;
    tool.pages = {{2, &two}, {3, &three}};
    EXPECT_TRUE(two.VerifyIndexPage(2, tool, nullptr));
    HPage good;
    AddEntry(good, {kBH}, 2);
    EXPECT_TRUE(good.VerifyIndexPage(10, tool, nullptr));
    EXPECT_TRUE(tool.drops.empty());
    // Outside it, only pages numbered below the index page are dropped.
    FakeContext app;
    app.pages = {{2, &two}};
    EXPECT_TRUE(good.VerifyIndexPage(1, app, nullptr));
    EXPECT_TRUE(app.drops.empty());
}

TEST(HPageVerifyTest, KeyTextForm)
{
    struct Case
    {
        Bytes key;
        const char* text;
    } cases[] = {
        {{0}, ""},
        {{5, 1, 0x41, 2, 0x00, 0xFF}, "41.00ff"},
        {{3, 5, 0x41, 0x42}, "!4142!"},
        {{4, 0, 1, 0, 0xFF}, "BH.EH"},
        {{2, 0, 7}, "<invalid>"},
        {{1, 0}, "!!"},
        {{4, 1, 0xAB, 1, 0x0C}, "ab.0c"},
    };
    for (const Case& c : cases) {
        HBKey<255> key;
        key = c.key.data();
        std::ostringstream text;
        text << key;
        EXPECT_EQ(text.str(), c.text);
    }
    // The stream's width, fill and flags apply to what follows, not to the key.
    HBKey<255> key;
    key.Append("\x01", 1);
    std::ostringstream text;
    text << std::setw(6) << std::setfill('*') << std::uppercase << key << 42 << ' ' << std::hex << 255;
    EXPECT_EQ(text.str(), "01****42 FF");
}

TEST(HPageVerifyTest, DumpOfADataPage)
{
    // Filler data first, so that the 26-byte buffer of B (flag, sub-key, length byte, 23
    // bytes) lies at offset 300.
    HPage page;
    ASSERT_TRUE(page.InsertHierarchyNode(HSlotPos(1, 0), HSlotPos(0, 0), KBeginH));
    ASSERT_TRUE(InsertPath(page, {{'A'}, {'1', '2', '3', '4'}}, Bytes(287, 0x11)));
    ASSERT_EQ(page.GetUsedBytes(), 300u);
    ASSERT_TRUE(InsertPath(page, {{'B'}}, Bytes(23, 0x22)));
    page.Header().fPrevPage = 0;
    page.Header().fNextPage = 8;
    page.Header().SetModCount(0x100000002ull);
    const std::vector<std::string> messages = page.DumpMessages(nullptr, 7, "Data page is");
    std::string text;
    for (const std::string& m : messages)
        text += m;
    EXPECT_EQ(messages.at(0), "---- Data page is:\n");
    const std::string expected = "---- Data page is:\n"
                                 "File: 0\n"
                                 "Page: 7\n"
                                 "Prev: 0   Next: 8\n"
                                 "Physical Level: 0\n"
                                 "Free Space: 3750\n"
                                 "Mod Count: 4294967298\n"
                                 "   Slot No\t Slot Type\t Child\t    SubKey\t  Data Offset\t  Data Len\n"
                                 "\n"
                                 "  \t(1,0)\t   BeginH\t\t none\t BH\t\t 0\t    0x1\t \n"
                                 "  \t(1,1)\t   Norm  \t\t  (2,0)\t 41\t\t 1\t    0x2\t \n"
                                 "  \t(1,2)\t   Norm  \t\t none\t 42\t\t 300\t    0x1a\t \n"
                                 "\n"
                                 "  \t(2,0)\t     BeginH\t\t none\t BH\t\t 3\t    0x1\t \n"
                                 "  \t(2,1)\t     Norm  \t\t none\t 31323334\t\t 5\t    0x127\t \n"
                                 "  \t(2,2)\t     EndH  \t\t none\t EH\t\t 4\t    0x1\t \n";
    EXPECT_EQ(text, expected);
}

TEST(HPageVerifyTest, DumpOfIndexAndFreePages)
{
    HPage index;
    AddEntry(index, {kBH}, 2);
    AddEntry(index, {Sub({'M'}), Sub({'x', 'y'})}, 300);
    index.Header().fNextPage = 2;
    std::string text;
    for (const std::string& m : index.DumpMessages(nullptr, 1, "Index page is"))
        text += m;
    const std::string expected = "---- Index page is:\n"
                                 "File: 0\n"
                                 "Page: 1\n"
                                 "Prev: 0   Next: 2\n"
                                 "Physical Level: 1\n"
                                 "Free Space: " +
                                 std::to_string(index.Header().fFreeSpace) +
                                 "\n"
                                 "Mod Count: 0\n"
                                 "   Slot No\t Slot Type\t Child\t    SubKey\t  Page No\n"
                                 "  \t(1,0)\t   Norm  \t\t none\t BH\t\t 2\n"
                                 "  \t(1,1)\t   Norm  \t\t  (2,0)\t 4D\t\t \n"
                                 "  \t(2,0)\t     Norm  \t\t none\t 7879\t\t 300\n";
    EXPECT_EQ(text, expected);

    HPage freePage;
    freePage.Header().fPhysLevel = kFreePageLevel;
    const auto messages = freePage.DumpMessages(nullptr, 4, "Free");
    EXPECT_EQ(messages.back(), "--FREE PAGE--");
    EXPECT_EQ(messages.size(), 3u);
}

TEST(HPageVerifyTest, FrameFormsWithoutAFile)
{
    EXPECT_TRUE(HPage::VerifyPage(static_cast<HFrame*>(nullptr), nullptr));
    EXPECT_TRUE(HPage::VerifyIndexPage(static_cast<HFrame*>(nullptr), nullptr));
    const char* message = "unchanged";
    EXPECT_TRUE(HPage::VerifySlotMatrix(static_cast<HFrame*>(nullptr), message, nullptr, 0));
    EXPECT_EQ(message, nullptr);
}

TEST(HPageVerifyTest, FramesThroughThePageCache)
{
    char pattern[] = "/tmp/hpageverifyXXXXXX";
    const std::string folder = mkdtemp(pattern);
    UniversalPath path;
    path.SetCommandLineFormat(unistring(folder + "/v.qbd12", Unicode::kEncoding_UTF8), false);
    HBEngine::Startup(true, 4038, nullptr, false);
    {
        HCacheMgr& cache = HBEngine::sEngine->GetCache();
        HBFile file(path);
        ASSERT_FALSE(file.CreateOpen(nullptr, nullptr));
        // A data page and an index page naming it, made in the cache.
        uint32_t dataNum = 0, indexNum = 0;
        HFrame* data = cache.GetNewPage(&file, dataNum);
        ASSERT_NE(data, nullptr);
        *data->GetPage() = DataPage({{{'A'}}, {{'B'}}}, true, true);
        HFrame* index = cache.GetNewPage(&file, indexNum);
        ASSERT_NE(index, nullptr);
        HPage entries;
        AddEntry(entries, {kBH}, dataNum);
        *index->GetPage() = entries;
        ASSERT_NE(dataNum, indexNum);
        cache.UnpinPage(1, data, true);
        ASSERT_FALSE(cache.FlushFile(&file, 0));

        EXPECT_TRUE(HPage::VerifyPage(index, nullptr));
        EXPECT_TRUE(HPage::VerifyIndexPage(index, nullptr));
        const char* message = nullptr;
        char buffer[256];
        EXPECT_TRUE(HPage::VerifySlotMatrix(index, message, buffer, sizeof buffer));
        // A wrong entry is found through the pinned data page; a missing page is reported.
        HPage wrong;
        AddEntry(wrong, {Sub({'Z'})}, dataNum);
        *index->GetPage() = wrong;
        EXPECT_FALSE(HPage::VerifyIndexPage(index, nullptr));
        index->GetPage()->Header().fFreeSpace = 1;
        EXPECT_FALSE(HPage::VerifySlotMatrix(index, message, buffer, sizeof buffer));
        EXPECT_EQ(std::string(message).rfind("FreeSpace of 1 is incorrect", 0), 0u);
        EXPECT_FALSE(HPage::VerifyPage(index, nullptr));
        cache.UnpinPage(1, index, false);
        // Every pin the checks took is gone: the data page is pinned once more and once only.
        HFrame* again = cache.PinPage(1, &file, dataNum, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetPinCount(), 1);
        cache.UnpinPage(1, again, false);
        EXPECT_FALSE(file.Close());
    }
    HBEngine::Shutdown();
    std::filesystem::remove_all(folder);
}

TEST(HPageVerifyTest, StoredImagesDamagedByteByByte)
{
    // Every byte of a stored page (header and used bytes) flipped in three ways, decoded
    // tolerant and checked: the checks stay inside the page (ASan watches), and a damaged free
    // space field is always reported.
    const HPage sound = TwoLevelPage();
    Bytes image(20 + sound.GetCapacity(), 0);
    sound.ToDiskFmt(image.data());
    image[7] = 4; // a previous page
    const HPage neighbour = DataPage({{{'Z'}}}, false, true, 5, 0);
    const size_t end = 20 + sound.GetUsedBytes();
    unsigned reported = 0, decoded = 0;
    for (size_t at = 0; at < end; ++at) {
        for (unsigned char mask : {0xFF, 0x20, 0x01}) {
            Bytes damaged = image;
            damaged[at] ^= mask;
            HPage page;
            if (page.ReadDiskImage(damaged.data(), damaged.size(), true)) continue;
            ++decoded;
            FakeContext context;
            context.verifier = true;
            context.pages = {{4, &neighbour}, {6, &neighbour}};
            HPage::HFirstLast sets;
            const bool ok = page.VerifyPage(5, context, &sets);
            page.VerifyIndexPage(5, context, &sets);
            page.DumpMessages(nullptr, 5, "Damaged");
            EXPECT_EQ(context.pins, 0);
            if (!ok) ++reported;
            if (at == 14 || at == 15) {
                EXPECT_FALSE(ok) << "free space byte " << at << " mask " << int(mask);
            }
        }
    }
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(reported, decoded / 4) << "most damage to the structure is found";
}
