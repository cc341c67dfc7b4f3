// Test helpers for the page-locked tree's tests: keys as paths of texts and their raw bytes in key
// order, a slot at the root, stores, reads and depth-first walks through the tree, every level's
// page chain walked and each page checked, the model runs' size and a fixture with page-level
// locking. The helpers keep no state; each makes its own tree, so threads may call them at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/tests/TestScale.h"

#include "EngineTestFiles.h"
#include "EngineTestFixture.h"

namespace Vireo::EngineTest {

// A key as the texts of its sub-keys.
using KeyPath = std::vector<std::string>;

inline HCacheMgr& Cache()
{
    return HBEngine::sEngine->GetCache();
}

// A key's raw bytes (length byte first), the form the models index by.
inline std::string RawOf(const HBAbstractKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Size());
}

inline std::string RawOf(const KeyPath& path)
{
    return RawOf(KeyOf(path));
}

// Orders raw keys as the tree does.
struct KeyLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return CompareKeys(reinterpret_cast<const unsigned char*>(a.data()),
                           reinterpret_cast<const unsigned char*>(b.data())) < 0;
    }
};

// A slot anchored at the root node of page 2, before its first entry.
inline HPosSlot RootSlot(HBFile& file)
{
    HPosSlot slot;
    slot.fFile = &file;
    slot.fAnchorNode = HSlotPos(0, 0);
    slot.fCurrentNode = HSlotPos();
    AppendSubkey(slot.fCurrentKey.Bytes(), KBeginH);
    return slot;
}

// n letters that follow from seed alone.
inline std::string Filler(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (seed * 7 + i * 13) % 26);
    return s;
}

// The room a tree read gives a value: more than any value the tests store.
constexpr size_t kTreeValueRoom = 4100;

inline bool TreePut(HBPlusTree& tree, HPosSlot& slot, const KeyPath& path, const std::string& value)
{
    std::string copy = value;
    BlobProxy proxy(copy.data(), static_cast<unsigned>(copy.size()));
    return tree.InsertKeyValue(slot, KeyOf(path), proxy, static_cast<unsigned short>(copy.size()));
}

inline bool TreePut(HBFile& file, HPosSlot& slot, const KeyPath& path, const std::string& value)
{
    HBPlusTree tree(&file);
    return TreePut(tree, slot, path, value);
}

// The value at path, "<node>" for a node, "<absent>".
inline std::string TreeGet(HBFile& file, HPosSlot& slot, const KeyPath& path)
{
    HBPlusTree tree(&file);
    std::vector<char> buffer(kTreeValueRoom);
    BlobProxy proxy(buffer.data(), static_cast<unsigned>(buffer.size()));
    bool isValue = false;
    if (!tree.SearchKey(slot, KeyOf(path), &isValue, proxy)) return "<absent>";
    if (!isValue) return "<node>";
    return std::string(buffer.data(), proxy.GetPosition());
}

// The data page that holds a key, found by a descent; 0 when the descent fails.
inline uint32_t PageOf(HBFile& file, const KeyPath& path)
{
    HBPlusTree tree(&file);
    HPosSlot slot = RootSlot(file);
    if (!tree.DescendViaIndexPages(slot, KeyOf(path), nullptr)) return 0;
    const uint32_t number = tree.GetCurrentFrame()->GetPageNum();
    tree.DoNotSaveAnchorPosition();
    return number;
}

// The level of page 1 (0 when it cannot be pinned).
inline unsigned RootLevel(HBFile& file)
{
    HFrame* root = Cache().PinPage(1, &file, 1, kPinShared);
    if (root == nullptr) return 0;
    const unsigned level = root->GetPage()->Header().fPhysLevel;
    Cache().UnpinPage(1, root, false);
    return level;
}

// The page numbers an index page's entries carry, in key order.
inline std::vector<uint32_t> EntriesOf(HBFile& file, uint32_t index)
{
    std::vector<uint32_t> numbers;
    HFrame* frame = Cache().PinPage(1, &file, index, kPinShared);
    if (frame == nullptr) return numbers;
    const HPage& page = *frame->GetPage();
    for (HSlotPos leaf = page.FirstLeaf(); !leaf.IsNone(); leaf = page.FindNextLeaf(leaf)) {
        uint32_t number = 0;
        if (HPosInfo::EntryPage(page, leaf, number)) numbers.push_back(number);
    }
    Cache().UnpinPage(1, frame, false);
    return numbers;
}

// A serial counter advanced through its transformer is stored at path.
inline void ExpectSerialCounterStored(HBPlusTree& tree, HBFile& file, HPosSlot& slot, const KeyPath& path)
{
    HBSerialKey<5> serial;
    SerialKeyIncrementer next(serial, 1, 5);
    EXPECT_TRUE(tree.TransformValueAtKey(slot, KeyOf(path), next));
    EXPECT_NE(TreeGet(file, slot, path), "<absent>");
}

// Every value below the slot's anchor in key order, as (raw full key, value); nodes recurse.
inline void TreeCollect(HBFile& file, HPosSlot slot, const KeyPath& prefix,
                        std::vector<std::pair<std::string, std::string>>& out)
{
    HBPlusTree tree(&file);
    if (!tree.GetStartOfSubTree(slot)) return;
    for (int guard = 0; guard < 1000000; ++guard) {
        HBKey<255> key;
        std::vector<char> buffer(kTreeValueRoom);
        BlobProxy proxy(buffer.data(), static_cast<unsigned>(buffer.size()));
        bool isValue = false;
        if (!tree.GetNextInSubTree(slot, key, &isValue, proxy)) return;
        KeyPath path = prefix;
        path.emplace_back(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
        if (isValue) {
            out.emplace_back(RawOf(path), std::string(buffer.data(), proxy.GetPosition()));
        } else {
            HPosSlot child = slot;
            ASSERT_TRUE(tree.MoveAnchorDown(child, key));
            TreeCollect(file, child, path, out);
        }
    }
}

// The walk below start's anchor finds exactly the values of a model keyed by raw full keys in
// key order.
template <class Values>
void ExpectWalkFinds(HBFile& file, HPosSlot start, const KeyPath& prefix, const Values& values)
{
    std::vector<std::pair<std::string, std::string>> walked;
    TreeCollect(file, start, prefix, walked);
    ASSERT_EQ(walked.size(), values.size());
    auto it = values.begin();
    for (const auto& [raw, value] : walked) {
        ASSERT_EQ(raw, it->first);
        ASSERT_EQ(value, it->second);
        ++it;
    }
}

// One page's place in the tree. Page 1's links are not chain links and read as 0.
struct PageShape
{
    uint32_t number, prev, next;
    uint16_t level, freeSpace;
    std::vector<unsigned char> image; // stored form without the header, when asked for
    bool operator==(const PageShape&) const = default;
};

// How the page walk pins: shared beside whoever else holds a page, or alone, when no page may
// stay pinned or locked by anyone else (each page is then pinned try-exclusive).
enum class PagePins { kShared, kAlone };

// Every level's chain from page 1, root level first, each page checked by the page checks, the
// levels and the back links; with images, each page's stored form is kept too.
inline std::vector<PageShape> CheckTreePages(HBFile& file, PagePins pins, bool images = false)
{
    const bool alone = pins == PagePins::kAlone;
    const auto mode = alone ? kPinTryExclusive : kPinShared;
    std::vector<PageShape> shapes;
    HFrame* root = Cache().PinPage(1, &file, 1, mode);
    if (root == nullptr) {
        if (!alone) {
            ADD_FAILURE() << "page 1 unreadable";
            return shapes;
        }
        HFrame* seen = Cache().PinPage(1, &file, 1, 0);
        ADD_FAILURE() << "page 1 is locked or unreadable: pins "
                      << (seen != nullptr ? seen->GetPinCount() - 1 : -1) << ", lock mode "
                      << (seen != nullptr ? seen->GetLockMode() : 0);
        if (seen != nullptr) Cache().UnpinPage(1, seen, false);
        return shapes;
    }
    const unsigned rootLevel = root->GetPage()->Header().fPhysLevel;
    Cache().UnpinPage(1, root, false);
    uint32_t first = 1;
    for (int level = static_cast<int>(rootLevel); level >= 0; --level) {
        uint32_t next = first, prev = 0;
        first = 0;
        std::set<uint32_t> seen;
        while (next != 0) {
            if (!seen.insert(next).second) {
                ADD_FAILURE() << "chain loops at page " << next;
                break;
            }
            HFrame* frame = Cache().PinPage(1, &file, next, mode);
            if (frame == nullptr) {
                ADD_FAILURE() << "page " << next << (alone ? " is locked or unreadable" : " unreadable");
                break;
            }
            if (alone) {
                EXPECT_EQ(frame->GetPinCount(), 1) << "page " << next << " stayed pinned";
            }
            const HPage& page = *frame->GetPage();
            EXPECT_EQ(page.Header().fPhysLevel, level) << "page " << next;
            if (next != 1) {
                EXPECT_EQ(page.Header().fPrevPage, prev) << "page " << next;
            }
            const char* message = nullptr;
            char buffer[256];
            EXPECT_TRUE(HPage::VerifySlotMatrix(frame, message, buffer, sizeof buffer))
                << "page " << next << ": " << (message ? message : "");
            EXPECT_TRUE(HPage::VerifyPage(frame, nullptr)) << "page " << next;
            EXPECT_TRUE(HPage::VerifyIndexPage(frame, nullptr)) << "page " << next;
            if (level > 0 && first == 0) HPosInfo::EntryPage(page, page.FirstLeaf(), first);
            PageShape shape{next,
                            next == 1 ? 0 : page.Header().fPrevPage,
                            next == 1 ? 0 : page.Header().fNextPage,
                            page.Header().fPhysLevel,
                            page.Header().fFreeSpace,
                            {}};
            if (images) {
                std::vector<unsigned char> image(HPgHdr::kSize + page.GetCapacity());
                page.ToDiskFmt(image.data());
                shape.image.assign(image.begin() + HPgHdr::kSize, image.end());
            }
            shapes.push_back(std::move(shape));
            prev = next;
            next = next == 1 ? 0 : page.Header().fNextPage;
            Cache().UnpinPage(1, frame, false);
        }
    }
    return shapes;
}

inline unsigned DataPages(const std::vector<PageShape>& pages)
{
    return static_cast<unsigned>(
        std::count_if(pages.begin(), pages.end(), [](const PageShape& p) { return p.level == 0; }));
}

// The operations of a model run: VIREO_MODEL_OPS when set to a positive number, else fallback
// (ten times fallback under VIREO_TEST_SCALE=full).
inline unsigned ModelOps(unsigned fallback)
{
    const char* text = std::getenv("VIREO_MODEL_OPS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<unsigned>(n) : TestScale::Sized(fallback, fallback * 10);
}

// Files under an engine with page-level locking, where the page-locked tree may run.
class PageLockedFixture : public EngineFixture<>
{
protected:
    explicit PageLockedFixture(const std::string& folderPrefix) : EngineFixture<>(folderPrefix) {}
    bool PageLevelLocking() const override { return true; }
};

} // namespace Vireo::EngineTest
