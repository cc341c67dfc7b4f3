// HBPlusTree page upkeep under page-level locking: making room in a data page (lending trailing
// keys to the right neighbour or splitting), splitting pages and the root, keeping each page's
// index entry equal to its first key, merging neighbours, removing emptied pages, collapsing the
// root and exchanging page numbers. Every page read or changed is held exclusively in the
// caller's sub-transaction until its commit.
//
// Lock order: descents lock top-down; every other page (neighbours, pages beside the held chain)
// is only tried, never waited for. The Prepare helpers take them before a step changes anything,
// so a busy page ends the step with nothing changed and the caller starts over.
#include "Vireo/DBEngine/Storage/HBPlusTree.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Thread.h"

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Vireo {

namespace {

constexpr int kCategoryAlwaysPrint = 2;
constexpr int kCategoryDAVI = 14;
// A page with more free bytes than this is worth merging with its right sibling.
constexpr unsigned kMergeWorthyAbove = SubTransaction::kMergeThreshold - 1;

HCacheMgr* CacheOf()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Bytes(), b.Bytes(), a.Size()) == 0;
}

unsigned FreeOf(const HFrame* frame)
{
    return frame->GetPage()->Header().fFreeSpace;
}

void PutBigEndian32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

unsigned LevelOf(const HFrame* frame)
{
    return frame->GetPage()->Header().fPhysLevel;
}

// Holds page number in tx: a held frame as it is, else pinned exclusively. tryOnly never waits
// for the frame lock. A free page is no neighbour: null.
HFrame* Hold(HBFile* file, SubTransaction& tx, uint32_t number, bool tryOnly)
{
    if (number == 0 || number == kNoPageNum) return nullptr;
    if (HFrame* held = tx.HeldPage(number)) return held;
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr) return nullptr;
    HFrame* frame =
        cache->PinPage(HBPlusTree::kTreeTag, file, number, tryOnly ? kPinTryExclusive : kPinExclusive);
    if (frame != nullptr &&
        (frame->GetPage() == nullptr || frame->GetPage()->Header().fPhysLevel == kFreePageLevel)) {
        cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
        frame = nullptr;
    }
    if (frame == nullptr) {
        if (!tryOnly) Thread::DebugLine(kCategoryDAVI, "Failed to pin B+Tree page:" + std::to_string(number));
        return nullptr;
    }
    tx.Join(frame);
    return frame;
}

// A neighbour of a held page is only tried, never waited for: a page held while another is
// waited for would order the two frames' locks against readers and descents, and frames are
// reused for pages anywhere in the tree. A busy neighbour ends the step before it changes
// anything, and the update starts over.
HFrame* HoldNeighbour(HBFile* file, SubTransaction& tx, HFrame* frame, uint32_t number, bool right)
{
    (void)frame;
    (void)right;
    return Hold(file, tx, number, true);
}

enum class EntryResult { kDone, kNoRoom, kDamaged };

// Enters key -> number into an index page, reusing the nodes already there.
EntryResult InsertEntryNodes(HPage& index, const HBAbstractKey& key, uint32_t number)
{
    const unsigned char* subkeys[kMaxPageLevels + 1];
    unsigned count = 0;
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        if (count >= kMaxPageLevels) return EntryResult::kDamaged;
        subkeys[count++] = walk.Current();
    }
    if (count == 0) return EntryResult::kDamaged;
    HSlotPos node(0, 0);
    HSlotPos pos;
    unsigned matched = 0;
    for (; matched < count; ++matched) {
        pos = node;
        if (!index.DescendSlot(subkeys[matched], pos)) break;
        // An entry on the way (or the same entry again) contradicts the tree.
        if (!index.HasChildren(pos)) return EntryResult::kDamaged;
        node = pos;
    }
    if (matched == count) return EntryResult::kDamaged;
    unsigned room = 0;
    for (unsigned i = matched; i < count; ++i)
        room += HPage::InsertDataRoomNeeded(subkeys[i], i + 1 == count ? 4 : 0, false);
    if (index.Header().fFreeSpace < room) return EntryResult::kNoRoom;
    for (unsigned i = matched; i < count; ++i) {
        const bool last = i + 1 == count;
        if (!index.InsertIndexNode(pos, node, subkeys[i], last ? number : 0)) return EntryResult::kDamaged;
        node = pos;
        if (!last) pos = HSlotPos(static_cast<uint16_t>(node.fLevel + 1), index.Matrix().Get(node).fChild);
    }
    return EntryResult::kDone;
}

// Removes an index entry with the ancestors that lead only to it.
void RemoveEntryNodes(HPage& page, HSlotPos leaf)
{
    if (!page.Matrix().IsValid(leaf)) return;
    HSlotPos top = leaf;
    while (top.fLevel > 1) {
        const HSlotPos parent = page.FindParent(top);
        HSlotPos first, last;
        if (parent.IsNone() || page.NumChildren(parent, first, last) != 1) break;
        top = parent;
    }
    HDeleteRange range;
    page.DeleteSection(top, top, range);
    page.ProcessDelete(range);
}

void ReportLostParent(HBFile* file, HFrame* frame)
{
    frame->GetPage()->PrintPage(file, frame->GetPageNum(), "ReIndexFrame");
    if (file != nullptr) file->ForceClose(Error(kHBErrPageUnreadable));
}

// ---- Page-number exchange ----

// Attempts of one page exchange, and tries of a busy page while the exchange holds its parent
// (no reader arrives then from above, and those on the page leave).
constexpr unsigned kSwapAttempts = 64;
constexpr unsigned kBusyTries = 200;

// What a look at a page showed before any lock for the exchange is taken.
struct PageLook
{
    bool free = false;
    unsigned level = 0;
    HBKey<255> first;
};

// Pins the page shared for a moment (the caller holds nothing); false when it cannot be read.
bool LookAtPage(HBFile* file, uint32_t number, PageLook& look)
{
    HCacheMgr* cache = CacheOf();
    HFrame* frame = cache->PinPage(HBPlusTree::kTreeTag, file, number, kPinShared | kPinFreePageOK);
    if (frame == nullptr) return false;
    const HPage* page = frame->GetPage();
    if (page != nullptr) {
        look.level = page->Header().fPhysLevel;
        look.free = look.level == kFreePageLevel;
        look.first.Clear();
        if (!look.free) page->FirstLeaf(look.first);
    }
    cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
    return page != nullptr;
}

// Pins the page exclusively without ever waiting for its lock; a busy page is tried again a
// bounded number of times. Null when it stays busy or cannot be read.
HFrame* TryPinExclusive(HBFile* file, uint32_t number, uint32_t flags)
{
    HCacheMgr* cache = CacheOf();
    for (unsigned tries = 0; tries < kBusyTries; ++tries) {
        if (HFrame* frame = cache->PinPage(HBPlusTree::kTreeTag, file, number, kPinTryExclusive | flags)) {
            if (frame->GetPage() != nullptr) return frame;
            cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
            return nullptr;
        }
        std::this_thread::yield();
    }
    return nullptr;
}

// Waits, holding no frame, until whoever holds the page lets it go.
void WaitForPage(HBFile* file, uint32_t number)
{
    HCacheMgr* cache = CacheOf();
    if (HFrame* frame = cache->PinPage(HBPlusTree::kTreeTag, file, number, kPinExclusive | kPinFreePageOK))
        cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
}

// The entry of an index page that carries number: found with the child's first key, else by a
// look through every entry (the first page of a level keeps an older key).
HSlotPos EntryCarrying(const HPage& index, const HPage& child, uint32_t number)
{
    uint32_t found = 0;
    if (child.Matrix().Count(1) > 0) {
        HBKey<255> first;
        child.FirstLeaf(first);
        HSlotPos pos(0, 0);
        bool exact = false;
        if (!HBPlusTree::IndexPageSearch(index, first.Bytes(), exact, pos)) pos = index.FirstLeaf();
        if (HPosInfo::EntryPage(index, pos, found) && found == number) return pos;
    }
    for (HSlotPos leaf = index.FirstLeaf(); !leaf.IsNone(); leaf = index.FindNextLeaf(leaf))
        if (HPosInfo::EntryPage(index, leaf, found) && found == number) return leaf;
    return HSlotPos();
}

// Descends from page 1 with first to the index page of the given level, holding every page it
// passes exclusively in tx (frames tx already holds are used as they are). A page let go on
// the way would have to be waited for again while lower ones are held, so none is. Waits only
// for page 1 (the caller holds nothing then) or for a child of a held page. Null when the tree
// does not lead there (it changed); failed is set when a page cannot be pinned.
HFrame* DescendToLevel(HBFile* file, const HBAbstractKey& first, unsigned level, SubTransaction& tx,
                       bool& failed)
{
    failed = false;
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr) return nullptr;
    HFrame* at = tx.HeldPage(1);
    if (at == nullptr) {
        at = cache->PinPage(HBPlusTree::kTreeTag, file, 1, kPinExclusive);
        if (at == nullptr || at->GetPage() == nullptr) {
            if (at != nullptr) cache->UnpinPage(HBPlusTree::kTreeTag, at, false);
            Thread::DebugLine(kCategoryDAVI, "Failed to pin B+Tree root page:1");
            failed = true;
            return nullptr;
        }
        tx.Join(at);
    }
    const HBKey<255> noAnchor;
    for (unsigned guard = 0; guard <= kMaxPageLevels; ++guard) {
        const HPage& index = *at->GetPage();
        const unsigned atLevel = index.Header().fPhysLevel;
        if (atLevel == level) return at;
        if (atLevel < level || atLevel == kFreePageLevel || !index.IsIndexPage()) return nullptr;
        uint32_t childNumber = 0;
        HSlotPos entry;
        if (!HBPlusTree::DescendOneLevel(index, noAnchor, first, childNumber, entry) || childNumber <= 1)
            return nullptr;
        HFrame* child = tx.HeldPage(childNumber);
        if (child == nullptr) {
            child = cache->PinPage(HBPlusTree::kTreeTag, file, childNumber, kPinExclusive);
            if (child == nullptr || child->GetPage() == nullptr) {
                if (child != nullptr) cache->UnpinPage(HBPlusTree::kTreeTag, child, false);
                Thread::DebugLine(kCategoryDAVI, "Failed to pin B+Tree page:" + std::to_string(childNumber));
                failed = true;
                return nullptr;
            }
            if (LevelOf(child) + 1u != atLevel) {
                cache->UnpinPage(HBPlusTree::kTreeTag, child, false);
                return nullptr;
            }
            tx.Join(child);
        }
        at = child;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SubTransaction

bool SubTransaction::CanThisHandleReIndexing(HFrame* frame) const
{
    for (HFrame* at = frame; at != nullptr;) {
        const HPage& page = *at->GetPage();
        // Page 1 and the first page of a level keep their entries whatever their first keys.
        if (at->GetPageNum() == 1 || page.Header().fPrevPage == 0) return true;
        HSlotPos entry;
        HFrame* parent = FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr) return false;
        if (parent->GetPage()->Header().fFreeSpace < kIndexEntryRoom && !CanThisHandleOnePageSplit(parent))
            return false;
        if (!parent->GetPage()->IsFirstLeafPath(entry)) return true;
        at = parent;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Taking neighbours before a step changes anything

// The next pages of every held ancestor of frame that may split while an entry goes into it,
// highest first. False (nothing changed) when one of them is busy.
bool HBPlusTree::PrepareSplits(HFrame* frame, SubTransaction& tx)
{
    std::vector<HFrame*> splitting;
    for (HFrame* at = frame; at != nullptr && at->GetPageNum() != 1;) {
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr || parent->GetPageNum() == 1 ||
            FreeOf(parent) >= SubTransaction::kIndexEntryRoom)
            break;
        splitting.push_back(parent);
        at = parent;
    }
    for (size_t i = splitting.size(); i-- > 0;) {
        const uint32_t next = splitting[i]->GetPage()->Header().fNextPage;
        if (next != 0 && Hold(fFile, tx, next, true) == nullptr) return false;
    }
    return true;
}

// Everything a change of frame's first key may touch above it.
bool HBPlusTree::PrepareReIndex(HFrame* frame, SubTransaction& tx)
{
    for (HFrame* at = frame; at != nullptr;) {
        if (at->GetPageNum() == 1 || at->GetPage()->Header().fPrevPage == 0) return true;
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr) return false;
        if (!PrepareSplits(at, tx)) return false;
        if (!parent->GetPage()->IsFirstLeafPath(entry)) return true;
        at = parent;
    }
    return true;
}

// Everything the removal of frame's page may touch: its neighbours, its parent and, when the
// parent loses its only entry, the same for the parent.
bool HBPlusTree::PrepareRemoval(HFrame* frame, SubTransaction& tx)
{
    // A data page with a right sibling under its parent takes the sibling's content: the left
    // neighbour is not needed then.
    if (LevelOf(frame) == 0 && frame->GetPage()->Header().fNextPage != 0 && HasRightSibling(frame, tx)) {
        HFrame* next = HoldNeighbour(fFile, tx, frame, frame->GetPage()->Header().fNextPage, true);
        if (next == nullptr) return false;
        if (const uint32_t after = next->GetPage()->Header().fNextPage; after != 0)
            if (HoldNeighbour(fFile, tx, next, after, true) == nullptr) return false;
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
        if (parent == nullptr) return false;
        return !parent->GetPage()->IsFirstLeafPath(entry) || PrepareReIndex(parent, tx);
    }
    HFrame* start = frame;
    // A data page last under its parent takes the content of the next page, which lies under
    // the parent's right neighbour: that neighbour is taken first, then the next page and the
    // one after it. The left neighbour is not needed then; the parent loses its last entry.
    if (LevelOf(frame) == 0 && frame->GetPage()->Header().fNextPage != 0 &&
        tx.CanThisHandleReIndexing(frame)) {
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
        const uint32_t parentNext = parent != nullptr ? parent->GetPage()->Header().fNextPage : 0;
        if (parentNext != 0) {
            HFrame* right = HoldNeighbour(fFile, tx, parent, parentNext, true);
            if (right == nullptr) return false;
            HFrame* next = HoldNeighbour(fFile, tx, frame, frame->GetPage()->Header().fNextPage, true);
            if (next == nullptr) return false;
            if (const uint32_t after = next->GetPage()->Header().fNextPage; after != 0)
                if (HoldNeighbour(fFile, tx, next, after, true) == nullptr) return false;
            HSlotPos nextEntry;
            if (tx.FindParentIndexFrame(next, 0, nextEntry) == right) {
                if (!parent->GetPage()->HasOneLeaf()) return true;
                // The parent is emptied: its own removal needs what any removal needs.
                start = parent;
            }
        }
    }
    for (HFrame* at = start; at != nullptr;) {
        const HPgHdr& header = at->GetPage()->Header();
        if (LevelOf(at) == 0 && header.fPrevPage == 0 && header.fNextPage == 0) return true;
        if (header.fPrevPage != 0 && HoldNeighbour(fFile, tx, at, header.fPrevPage, false) == nullptr)
            return false;
        if (header.fNextPage != 0 && HoldNeighbour(fFile, tx, at, header.fNextPage, true) == nullptr)
            return false;
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr) return false;
        if (parent->GetPageNum() == 1) return true;
        if (!parent->GetPage()->HasOneLeaf())
            return !parent->GetPage()->IsFirstLeafPath(entry) || PrepareReIndex(parent, tx);
        at = parent;
    }
    return true;
}

bool HBPlusTree::MakeRoomInDataPage(HPosSlot& slot, SubTransaction& tx, unsigned short needed)
{
    for (unsigned guard = 0; guard < 8; ++guard) {
        HFrame* frame = fCurrent;
        if (frame == nullptr) return false;
        HPage& page = *frame->GetPage();
        if (page.Header().fFreeSpace >= needed) return true;
        if (needed > page.GetCapacity()) return false;
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
        if (parent != nullptr && !fFile->IsSequentialFill() &&
            FreeOf(parent) >= SubTransaction::kIndexEntryRoom && HasRightSibling(frame, tx)) {
            HFrame* right = Hold(fFile, tx, page.Header().fNextPage, true);
            if (right != nullptr && LevelOf(right) == 0) {
                const unsigned rightFree = FreeOf(right);
                if (rightFree >= page.GetCapacity() / 2u && rightFree + page.Header().fFreeSpace >= needed) {
                    HSlotPos rightEntry;
                    if (tx.FindParentIndexFrame(right, 0, rightEntry) != parent)
                        Thread::DebugLine(kCategoryAlwaysPrint, "parent index frames do not match");
                    else if (LendKeysToRightSibling(slot, right, needed)) {
                        if (!ReIndex(right, tx)) return false;
                        continue;
                    }
                }
            }
        }
        if (!tx.CanThisHandleOnePageSplit(frame) || !PrepareSplits(frame, tx)) {
            tx.fSplitRefused = true;
            return false;
        }
        HFrame* at = frame;
        if (SplitPage(slot, at, tx) == nullptr) return false;
    }
    return fCurrent != nullptr && fCurrent->GetPage()->Header().fFreeSpace >= needed;
}

// The trailing leaves move by cutting this page after the last leaf that stays and joining the
// cut-off part to the front of the neighbour; both pages are rebuilt from copies, so a part that
// does not fit leaves both as they were.
bool HBPlusTree::LendKeysToRightSibling(HPosSlot& slot, HFrame* right, unsigned short needed)
{
    HFrame* frame = fCurrent;
    if (frame == nullptr || right == nullptr) return false;
    HPage& page = *frame->GetPage();
    HSlotPos path[kMaxPageLevels + 1];
    HSlotPos leaf = page.LastLeaf(path);
    if (leaf.IsNone()) return false;
    unsigned freed = page.GetBufferSize(leaf);
    unsigned room = page.KeyValRoomNeeded(leaf, path);
    while (freed < needed) {
        // A lend that would move every leaf is refused: the page keeps at least its first leaf.
        if (!page.PrevLeaf(leaf, path, nullptr)) return false;
        freed += page.GetBufferSize(leaf);
        room += page.KeyValRoomNeeded(leaf, path);
    }
    HSlotPos stop = leaf;
    if (!page.PrevLeaf(stop, path, nullptr)) return false;
    if (FreeOf(right) < room) return false;
    const unsigned freeBefore = FreeOf(frame);
    TransferPartialPage(frame, right, false, stop);
    // The cut could not be made where asked, or the part did not fit: nothing moved.
    if (FreeOf(frame) == freeBefore) return false;
    frame->SetDirty();
    right->SetDirty();
    HFrame* current = frame;
    AdjustCurrentSlotAfterSplit(slot, right, current);
    fCurrent = current;
    return true;
}

void HBPlusTree::TransferPartialPage(HFrame* from, HFrame* to, bool emptyAll, HSlotPos stop)
{
    HPage& left = *from->GetPage();
    HPage& right = *to->GetPage();
    if (emptyAll) {
        HPage merged(left);
        merged.Header() = left.Header();
        if (!merged.MergePage(right)) return;
        const HPgHdr header = right.Header();
        right = merged;
        right.Header().fPrevPage = header.fPrevPage;
        right.Header().fNextPage = header.fNextPage;
        right.Header().fPhysLevel = header.fPhysLevel;
        left.Matrix().Clear();
        left.Header().fFreeSpace = left.GetCapacity();
        return;
    }
    // The sequential-fill cut is the slot before the insert position: the stop leaf stays left.
    const HSlotPos after(stop.fLevel, static_cast<uint16_t>(stop.fIndex + 1));
    HPage keep(left);
    HPage tail(left.GetCapacity());
    HSlotPos split;
    if (!keep.SplitPage(after, tail, from->GetPageNum(), to->GetPageNum(), true, split) || !(split == stop))
        return;
    if (!tail.MergePage(right)) return;
    const HPgHdr header = right.Header();
    const HPgHdr leftHeader = left.Header();
    left = std::move(keep);
    left.Header().fPrevPage = leftHeader.fPrevPage;
    left.Header().fNextPage = leftHeader.fNextPage;
    left.Header().fPhysLevel = leftHeader.fPhysLevel;
    right = std::move(tail);
    right.Header().fPrevPage = header.fPrevPage;
    right.Header().fNextPage = header.fNextPage;
    right.Header().fPhysLevel = header.fPhysLevel;
}

void HBPlusTree::AddKeyValue(HFrame* from, HFrame* to, const HBAbstractKey& key, HSlotPos pos)
{
    const HPage& source = *from->GetPage();
    HPage& target = *to->GetPage();
    HSlotPos node(0, 0);
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        HSlotPos at = node;
        if (target.DescendSlot(walk.Current(), at)) {
            node = at;
            continue;
        }
        if (walk.MoreFollow()) {
            NullBlobProxy none;
            if (!target.InsertNode(at, node, walk.Current(), none, 0, false)) return;
        } else if (source.IsMarker(pos)) {
            if (!target.InsertHierarchyNode(at, node, walk.Current())) return;
        } else {
            std::vector<char> data(source.GetCapacity());
            BlobProxy out(data.data(), static_cast<unsigned>(data.size()));
            source.GetSlotData(pos, out);
            BlobProxy in(data.data(), out.GetPosition());
            if (!target.InsertNode(at, node, walk.Current(), in, out.GetPosition(), false)) return;
        }
        node = at;
    }
}

void HBPlusTree::AdjustCurrentSlotAfterSplit(HPosSlot& slot, HFrame* right, HFrame*& frame)
{
    if (right == nullptr || frame == nullptr) return;
    // The slot follows its key: it is on the right page when the key is not below that page's
    // first key.
    HBKey<255> full;
    if (slot.fAnchorPath.Length() + slot.fCurrentKey.Length() > 255) return;
    full.Concat(slot.fAnchorPath, slot.fCurrentKey);
    HBKey<255> first;
    right->GetPage()->FirstLeaf(first);
    slot.fCurrentNode = HSlotPos();
    if (!first.IsEmpty() && CompareFullKeys(full.Bytes(), first.Bytes()) >= 0) {
        frame = right;
        slot.fCurrentPage = right->GetPageNum();
        slot.fCachedFrame = right;
    }
}

HFrame* HBPlusTree::SplitPage(HPosSlot& slot, HFrame*& frame, SubTransaction& tx)
{
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || frame == nullptr || frame->GetPageNum() == 1) return nullptr;
    HPage& page = *frame->GetPage();
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
    if (parent == nullptr) return nullptr;
    HFrame* next = nullptr;
    if (const uint32_t number = page.Header().fNextPage; number != 0) {
        next = HoldNeighbour(fFile, tx, frame, number, true);
        if (next == nullptr) return nullptr;
    }
    uint32_t newNumber = 0;
    HFrame* fresh = cache->GetNewPage(fFile, newNumber);
    if (fresh == nullptr || fresh->GetPage() == nullptr) {
        if (fresh != nullptr) cache->FreePage(fresh);
        return nullptr;
    }
    HPage& right = *fresh->GetPage();
    right.Empty();
    const bool data = !page.IsIndexPage();
    HSlotPos insertPos = data && frame == fCurrent ? slot.fCurrentNode : HSlotPos();
    HSlotPos split;
    if (!page.SplitPage(insertPos, right, frame->GetPageNum(), newNumber, data && fFile->IsSequentialFill(),
                        split)) {
        cache->FreePage(fresh);
        return nullptr;
    }
    right.Header().fPhysLevel = page.Header().fPhysLevel;
    if (next != nullptr) {
        next->GetPage()->Header().fPrevPage = newNumber;
        next->SetDirty();
    }
    frame->SetDirty();
    fresh->SetDirty();
    tx.Join(fresh);
    if (data && frame == fCurrent) {
        HFrame* current = frame;
        AdjustCurrentSlotAfterSplit(slot, fresh, current);
        fCurrent = current;
    }
    HFrame* child = fresh;
    if (!InsertIndex(parent, child, tx, true)) return nullptr;
    return fresh;
}

HFrame* HBPlusTree::SplitRoot(HPosSlot& slot, HFrame* root, SubTransaction& tx)
{
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || root == nullptr) return nullptr;
    HPage& rootPage = *root->GetPage();
    if (rootPage.Header().fPhysLevel + 1u >= kMaxPageLevels) return nullptr;
    uint32_t newNumber = 0;
    HFrame* fresh = cache->GetNewPage(fFile, newNumber);
    if (fresh == nullptr || fresh->GetPage() == nullptr) {
        if (fresh != nullptr) cache->FreePage(fresh);
        return nullptr;
    }
    HPage& top = *fresh->GetPage();
    top.Empty();
    top.Header().fPhysLevel = static_cast<uint16_t>(rootPage.Header().fPhysLevel + 1);
    top.Header().fPrevPage = rootPage.Header().fPrevPage;
    top.Header().fNextPage = rootPage.Header().fNextPage;
    HBKey<255> first;
    rootPage.FirstLeaf(first);
    if (InsertEntryNodes(top, first, newNumber) != EntryResult::kDone) {
        cache->FreePage(fresh);
        return nullptr;
    }
    rootPage.Header().Unlink();
    cache->SwapPages(root, fresh);
    root->SetDirty();
    fresh->SetDirty();
    tx.Join(fresh);
    // The former root's content keeps its frame and its place in the sub-transaction.
    slot.fCurrentPage = newNumber;
    tx.fRootLevel = top.Header().fPhysLevel;
    return fresh;
}

bool HBPlusTree::InsertIndex(HFrame* index, HFrame*& child, SubTransaction& tx, bool reIndex)
{
    if (index == nullptr || child == nullptr) return false;
    HBKey<255> key;
    child->GetPage()->FirstLeaf(key);
    if (key.IsEmpty()) return false;
    const uint32_t number = child->GetPageNum();
    HFrame* target = index;
    for (unsigned guard = 0; guard < 2 * kMaxPageLevels; ++guard) {
        const EntryResult result = InsertEntryNodes(*target->GetPage(), key, number);
        if (result == EntryResult::kDone) {
            target->SetDirty();
            HBKey<255> first;
            target->GetPage()->FirstLeaf(first);
            if (!SameKey(first, target->fCachedFirstKey) && (reIndex || target != index))
                return ReIndex(target, tx);
            return true;
        }
        if (result == EntryResult::kDamaged) {
            std::ostringstream text;
            text << "***InsertIndex: index page " << target->GetPageNum() << " cannot take the entry of page "
                 << number;
            Thread::DebugLine(kCategoryAlwaysPrint, text.str());
            fFile->ForceClose(Error(kHBErrPageUnreadable));
            return false;
        }
        if (target->GetPageNum() == 1) {
            HPosSlot scratch;
            if (SplitRoot(scratch, target, tx) == nullptr) return false;
        }
        HPosSlot scratch;
        HFrame* half = target;
        HFrame* right = SplitPage(scratch, half, tx);
        if (right == nullptr) return false;
        HBKey<255> rightFirst;
        right->GetPage()->FirstLeaf(rightFirst);
        // Never in front of the right half: its entry above was just made from its first key.
        if (CompareFullKeys(key.Bytes(), rightFirst.Bytes()) >= 0) target = right;
    }
    return false;
}

bool HBPlusTree::ReIndex(HFrame* frame, SubTransaction& tx)
{
    for (unsigned guard = 0; frame != nullptr && guard <= kMaxPageLevels; ++guard) {
        const HPage& page = *frame->GetPage();
        HBKey<255> present;
        page.FirstLeaf(present);
        if (frame->GetPageNum() == 1 || page.Header().fPrevPage == 0 || present.IsEmpty()) {
            tx.ChangeFirstLeaf(frame);
            return true;
        }
        if (SameKey(present, frame->fCachedFirstKey)) return true;
        HSlotPos entry;
        HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
        if (parent == nullptr) {
            // The left neighbour's parent is held: the page after it at that level routes frame.
            if (HFrame* left = tx.HeldPage(page.Header().fPrevPage)) {
                HSlotPos leftEntry;
                HFrame* leftParent = tx.FindParentIndexFrame(left, 0, leftEntry);
                if (leftParent != nullptr &&
                    Hold(fFile, tx, leftParent->GetPage()->Header().fNextPage, true) != nullptr)
                    parent = tx.FindParentIndexFrame(frame, 0, entry);
            }
        }
        if (parent == nullptr) {
            ReportLostParent(fFile, frame);
            return false;
        }
        RemoveEntryNodes(*parent->GetPage(), entry);
        parent->SetDirty();
        tx.ChangeFirstLeaf(frame);
        HFrame* child = frame;
        // InsertIndex carries a change of the parent's first key further up itself.
        return InsertIndex(parent, child, tx, true);
    }
    return false;
}

void HBPlusTree::ModifyIndexEntry(HFrame* frame, unsigned oldNumber, SubTransaction& tx)
{
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(frame, oldNumber, entry);
    if (parent == nullptr) return;
    unsigned char number[4];
    PutBigEndian32(number, frame->GetPageNum());
    BlobProxy proxy(number, 4);
    parent->GetPage()->ModifyData(entry, proxy, 4);
    parent->SetDirty();
}

void HBPlusTree::ChangePageNumInParent(HFrame* frame, HFrame* parent, unsigned newNumber)
{
    if (frame == nullptr || parent == nullptr) return;
    const HPage& page = *frame->GetPage();
    if (page.Header().fPhysLevel == kFreePageLevel || page.Matrix().Count(1) == 0) return;
    const HSlotPos pos = EntryCarrying(*parent->GetPage(), page, frame->GetPageNum());
    if (pos.IsNone()) return;
    unsigned char number[4];
    PutBigEndian32(number, newNumber);
    BlobProxy proxy(number, 4);
    parent->GetPage()->ModifyData(pos, proxy, 4);
    parent->SetDirty();
}

bool HBPlusTree::HasRightSibling(HFrame* frame, SubTransaction& tx)
{
    if (frame == nullptr || frame->GetPage()->Header().fNextPage == 0) return false;
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
    if (parent == nullptr) return false;
    HBKey<255> last;
    parent->GetPage()->LastLeaf(last);
    return CompareFullKeys(last.Bytes(), frame->fCachedFirstKey.Bytes()) > 0;
}

// ---------------------------------------------------------------------------------------------
// Merging

bool HBPlusTree::TryMerge(HPosSlot& slot, HFrame*& frame, SubTransaction& tx)
{
    if (frame == nullptr || frame->GetPageNum() == 1 || !HasRightSibling(frame, tx)) return false;
    const HPage& page = *frame->GetPage();
    HFrame* right = HoldNeighbour(fFile, tx, frame, page.Header().fNextPage, true);
    if (right == nullptr || LevelOf(right) != LevelOf(frame)) return false;
    if (FreeOf(frame) + FreeOf(right) < HPage::kMergeFreeSpaceNeeded) return false;
    // The page after the right one takes a new previous link: held before anything changes.
    if (const uint32_t after = right->GetPage()->Header().fNextPage; after != 0)
        if (HoldNeighbour(fFile, tx, right, after, true) == nullptr) return false;
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(right, 0, entry);
    if (parent == nullptr || parent->GetPage()->IsFirstLeafPath(entry)) return false;
    return MergePages(slot, frame, right, frame, tx);
}

bool HBPlusTree::MergePages(HPosSlot& slot, HFrame* left, HFrame* right, HFrame*& frame, SubTransaction& tx)
{
    if (const uint32_t after = right->GetPage()->Header().fNextPage; after != 0)
        if (HoldNeighbour(fFile, tx, right, after, true) == nullptr) return false;
    HSlotPos entry;
    if (tx.FindParentIndexFrame(right, 0, entry) == nullptr) return false;
    if (!left->GetPage()->MergePage(*right->GetPage())) return false;
    left->GetPage()->Header().fNextPage = right->GetPage()->Header().fNextPage;
    AdjustCurrentSlotAfterMerge(slot, right, left, frame);
    left->SetDirty();
    if (HFrame* after = tx.HeldPage(right->GetPage()->Header().fNextPage)) {
        after->GetPage()->Header().fPrevPage = left->GetPageNum();
        after->SetDirty();
    }
    right->GetPage()->Header().Unlink();
    HBKey<255> key(right->fCachedFirstKey);
    const unsigned level = LevelOf(right);
    if (!DeleteIndex(right, key, right->GetPageNum(), tx)) return false;
    FreePage(right);
    tx.RemoveFrame(right, level);
    return true;
}

void HBPlusTree::AdjustCurrentSlotAfterMerge(HPosSlot& slot, HFrame* right, HFrame* left, HFrame*& frame)
{
    if (slot.fCurrentPage == right->GetPageNum() || frame == right) {
        slot.fCurrentPage = left->GetPageNum();
        slot.fCachedFrame = left;
        slot.fCurrentNode = HSlotPos();
        if (fCurrent == right) fCurrent = left;
    }
    frame = left;
}

// ---------------------------------------------------------------------------------------------
// Removing pages

bool HBPlusTree::DeletePage(HFrame* frame, SubTransaction& tx)
{
    HPage& page = *frame->GetPage();
    const unsigned level = LevelOf(frame);
    if (level == 0 && page.Header().fPrevPage == 0 && page.Header().fNextPage == 0) {
        page.Matrix().Clear();
        page.Header().fFreeSpace = page.GetCapacity();
        page.AddHierarchy(HSlotPos(0, 0));
        frame->SetDirty();
        return true;
    }
    const uint32_t prev = page.Header().fPrevPage;
    const uint32_t next = page.Header().fNextPage;
    HSlotPos entry;
    if (tx.FindParentIndexFrame(frame, 0, entry) == nullptr) {
        ReportLostParent(fFile, frame);
        return false;
    }
    HFrame* before = prev != 0 ? tx.HeldPage(prev) : nullptr;
    HFrame* after = next != 0 ? HoldNeighbour(fFile, tx, frame, next, true) : nullptr;
    if ((prev != 0 && before == nullptr) || (next != 0 && after == nullptr)) return false;
    if (before != nullptr) {
        before->GetPage()->Header().fNextPage = next;
        before->SetDirty();
    }
    if (after != nullptr) {
        after->GetPage()->Header().fPrevPage = prev;
        after->SetDirty();
    }
    HBKey<255> key(frame->fCachedFirstKey);
    if (!DeleteIndex(frame, key, frame->GetPageNum(), tx)) return false;
    if (fCurrent == frame) fCurrent = nullptr;
    page.Header().Unlink();
    FreePage(frame);
    tx.RemoveFrame(frame, level);
    return true;
}

// An emptied data page keeps its number and takes the content of its next page when it can;
// otherwise it is unlinked and freed. Its neighbours were taken before it was emptied.
void HBPlusTree::DeleteOrSwapOrEmptyPage(HFrame* frame, SubTransaction& tx)
{
    if (!SwapInRightSibling(frame, tx) && !SwapInNextPage(frame, tx)) DeletePage(frame, tx);
}

bool HBPlusTree::SwapInNextPage(HFrame* frame, SubTransaction& tx)
{
    HPage& page = *frame->GetPage();
    const uint32_t number = frame->GetPageNum();
    const uint32_t nextNumber = page.Header().fNextPage;
    if (LevelOf(frame) != 0 || nextNumber == 0 || HasRightSibling(frame, tx) ||
        !tx.CanThisHandleReIndexing(frame))
        return false;
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
    if (parent == nullptr) return false;
    HFrame* right = tx.HeldPage(parent->GetPage()->Header().fNextPage);
    HFrame* next = tx.HeldPage(nextNumber);
    if (right == nullptr || next == nullptr || LevelOf(next) != 0) return false;
    HSlotPos nextEntry;
    if (tx.FindParentIndexFrame(next, 0, nextEntry) != right) return false;
    const uint32_t afterNumber = next->GetPage()->Header().fNextPage;
    HFrame* after = afterNumber != 0 ? tx.HeldPage(afterNumber) : nullptr;
    if (afterNumber != 0 && after == nullptr) return false;
    // The page before keeps naming this number, which the next page's content now carries.
    next->GetPage()->Header().fPrevPage = page.Header().fPrevPage;
    next->SetDirty();
    if (after != nullptr) {
        after->GetPage()->Header().fPrevPage = number;
        after->SetDirty();
    }
    CacheOf()->SwapPages(next, frame);
    if (fCurrent == frame) fCurrent = next;
    // frame now holds the empty content under the next page's former number: its entry under
    // the parent goes, and the neighbour's entry names the number the content took.
    EmptyPage(frame, number, tx);
    ModifyIndexEntry(next, nextNumber, tx);
    return true;
}

bool HBPlusTree::SwapInRightSibling(HFrame* frame, SubTransaction& tx)
{
    HPage& page = *frame->GetPage();
    const uint32_t number = frame->GetPageNum();
    const uint32_t nextNumber = page.Header().fNextPage;
    if (LevelOf(frame) != 0 || nextNumber == 0 || !HasRightSibling(frame, tx)) return false;
    HSlotPos entry;
    HFrame* parent = tx.FindParentIndexFrame(frame, 0, entry);
    HFrame* next = tx.HeldPage(nextNumber);
    if (parent == nullptr || next == nullptr) return false;
    const uint32_t afterNumber = next->GetPage()->Header().fNextPage;
    HFrame* after = afterNumber != 0 ? tx.HeldPage(afterNumber) : nullptr;
    if (afterNumber != 0 && after == nullptr) return false;
    const bool wasFirst = parent->GetPage()->IsFirstLeafPath(entry);
    RemoveEntryNodes(*parent->GetPage(), entry);
    parent->SetDirty();
    next->GetPage()->Header().fPrevPage = page.Header().fPrevPage;
    if (after != nullptr) {
        after->GetPage()->Header().fPrevPage = number;
        after->SetDirty();
    }
    // The sibling's content now has the emptied page's number, the empty content the sibling's.
    CacheOf()->SwapPages(next, frame);
    ModifyIndexEntry(next, nextNumber, tx);
    if (fCurrent == frame) fCurrent = next;
    page.Header().Unlink();
    FreePage(frame);
    tx.RemoveFrame(frame, 0);
    if (wasFirst && !ReIndex(parent, tx)) return false;
    if (FreeOf(parent) > kMergeWorthyAbove && parent->GetPageNum() != 1) {
        HPosSlot scratch;
        HFrame* at = parent;
        TryMerge(scratch, at, tx);
    }
    return true;
}

void HBPlusTree::EmptyPage(HFrame* frame, unsigned number, SubTransaction& tx)
{
    HBKey<255> key(frame->fCachedFirstKey);
    const unsigned level = LevelOf(frame);
    DeleteIndex(frame, key, number, tx);
    frame->GetPage()->Header().Unlink();
    FreePage(frame);
    tx.RemoveFrame(frame, level);
}

void HBPlusTree::FreePage(HFrame* frame)
{
    if (frame == nullptr) return;
    HPage& page = *frame->GetPage();
    page.Empty();
    page.Header().fPhysLevel = kFreePageLevel;
    frame->SetDirty();
    if (frame->GetPageNum() != kNoPageNum && frame->GetPageNum() > 1)
        fFile->AddFreePageNum(frame->GetPageNum());
}

bool HBPlusTree::DeleteIndex(HFrame* frame, const HBAbstractKey& key, unsigned number, SubTransaction& tx)
{
    HPosSlot slot;
    HFrame* parent = nullptr;
    bool emptied = false;
    if (!SubDeleteIndex(frame, slot, key, number, tx, parent, emptied)) return false;
    if (parent == nullptr) return true;
    if (parent->GetPageNum() == 1) {
        // A root of two levels or more with one entry left hands its place to that child.
        for (HFrame* root = parent;
             root->GetPage()->Header().fPhysLevel >= 2 && root->GetPage()->HasOneLeaf();) {
            uint32_t childNumber = 0;
            if (!HPosInfo::EntryPage(*root->GetPage(), root->GetPage()->FirstLeaf(), childNumber)) break;
            HFrame* child = tx.HeldPage(childNumber);
            if (child == nullptr || child == frame) break;
            HPgHdr& childHeader = child->GetPage()->Header();
            if (childHeader.fPrevPage != 0 || childHeader.fNextPage != 0) break;
            const unsigned rootLevel = LevelOf(root);
            childHeader.fPrevPage = root->GetPage()->Header().fPrevPage;
            childHeader.fNextPage = root->GetPage()->Header().fNextPage;
            root->GetPage()->Header().Unlink();
            CacheOf()->SwapPages(child, root);
            // root now holds the former root content under the child's old number.
            FreePage(root);
            tx.RemoveFrame(root, rootLevel);
            tx.fRootLevel = static_cast<uint16_t>(rootLevel - 1);
            root = child;
        }
        return true;
    }
    if (emptied) {
        DeleteOrSwapOrEmptyPage(parent, tx);
        return true;
    }
    if (FreeOf(parent) > kMergeWorthyAbove) {
        HPosSlot scratch;
        HFrame* at = parent;
        TryMerge(scratch, at, tx);
    }
    return true;
}

bool HBPlusTree::SubDeleteIndex(HFrame* frame, HPosSlot& slot, const HBAbstractKey& key, unsigned number,
                                SubTransaction& tx, HFrame*& parent, bool& emptied)
{
    HSlotPos entry;
    parent = tx.FindParentIndexFrame(frame, number, entry);
    if (parent == nullptr) return key.IsEmpty();
    slot.fCurrentPage = parent->GetPageNum();
    slot.fCurrentNode = entry;
    slot.fCurrentKey = key;
    const bool first = parent->GetPage()->IsFirstLeafPath(entry);
    emptied = false;
    HFrame* at = parent;
    if (!DeleteIndexEntry(number, tx, slot, at, emptied)) return false;
    if (!emptied && first && parent->GetPage()->Header().fPrevPage != 0) return ReIndex(parent, tx);
    return true;
}

bool HBPlusTree::DeleteIndexEntry(unsigned number, SubTransaction& tx, HPosSlot& slot, HFrame*& frame,
                                  bool& emptied)
{
    (void)tx;
    HPage& page = *frame->GetPage();
    uint32_t found = 0;
    if (!HPosInfo::EntryPage(page, slot.fCurrentNode, found) || found != number) {
        std::ostringstream text;
        text << "***Bad index page, deleting: " << number << ", found: " << found
             << ", path: " << slot.fCurrentKey.InternalKeyToText() << "\n"
             << "***  modCount: " << slot.fModCount << ", bad slot pos: (" << slot.fCurrentNode.fLevel << ","
             << slot.fCurrentNode.fIndex << ")\n";
        Thread::DebugLine(kCategoryAlwaysPrint, text.str());
        fFile->ForceClose(Error(kHBErrPageUnreadable));
        return false;
    }
    RemoveEntryNodes(page, slot.fCurrentNode);
    emptied = page.Matrix().Count(1) == 0;
    frame->SetDirty();
    return true;
}

void HBPlusTree::FindPrevAndNextFrames(HFrame* frame, HFrame*& prev, HFrame*& next, SubTransaction& tx)
{
    const HPgHdr& header = frame->GetPage()->Header();
    prev = header.fPrevPage != 0 ? Hold(fFile, tx, header.fPrevPage, false) : nullptr;
    next = header.fNextPage != 0 ? Hold(fFile, tx, header.fNextPage, false) : nullptr;
}

void HBPlusTree::ChangePrevAndNextLinks(HFrame* a, unsigned aNumber, HFrame* b, unsigned bNumber,
                                        SubTransaction& tx)
{
    // The pages around a name b afterwards, those around b name a; a page between the two
    // names them the other way round.
    HFrame* aPrev = nullptr;
    HFrame* aNext = nullptr;
    HFrame* bPrev = nullptr;
    HFrame* bNext = nullptr;
    const uint32_t aNum = a->GetPageNum();
    const uint32_t bNum = b->GetPageNum();
    if (a->GetPage()->Header().fPhysLevel != kFreePageLevel) FindPrevAndNextFrames(a, aPrev, aNext, tx);
    if (b->GetPage()->Header().fPhysLevel != kFreePageLevel) FindPrevAndNextFrames(b, bPrev, bNext, tx);
    auto relink = [](HFrame* neighbour, uint32_t from, uint32_t to) {
        if (neighbour == nullptr) return;
        HPgHdr& header = neighbour->GetPage()->Header();
        if (header.fPrevPage == from) header.fPrevPage = to;
        if (header.fNextPage == from) header.fNextPage = to;
        neighbour->SetDirty();
    };
    for (HFrame* n : {aPrev, aNext})
        if (n != b) relink(n, aNum, aNumber);
    for (HFrame* n : {bPrev, bNext})
        if (n != a) relink(n, bNum, bNumber);
    // Adjacent pages name each other: after the exchange each names the other's new number.
    HPgHdr& ah = a->GetPage()->Header();
    HPgHdr& bh = b->GetPage()->Header();
    if (ah.fNextPage == bNum) ah.fNextPage = aNum;
    if (ah.fPrevPage == bNum) ah.fPrevPage = aNum;
    if (bh.fNextPage == aNum) bh.fNextPage = bNum;
    if (bh.fPrevPage == aNum) bh.fPrevPage = bNum;
}

HFrame* HBPlusTree::FindParentIndexFrame(HFrame* frame, SubTransaction& tx)
{
    if (frame == nullptr || frame->GetPageNum() == 1) return nullptr;
    const HPage& page = *frame->GetPage();
    if (page.Header().fPhysLevel == kFreePageLevel) return nullptr;
    HBKey<255> first;
    page.FirstLeaf(first);
    bool failed = false;
    return DescendToLevel(fFile, first, page.Header().fPhysLevel + 1u, tx, failed);
}

namespace {

enum class SwapOutcome { kDone, kRetry, kFailed };

// One try at the exchange. Lock order: the parents by descents from page 1 (waiting only for
// page 1 with nothing held, or for a child of a held page), then the two pages and their
// neighbours, which are only tried. A busy page or a tree that changed since the look releases
// everything (busy names the page to wait for) and nothing has changed.
SwapOutcome SwapOnce(HBPlusTree& tree, uint32_t a, uint32_t b, const PageLook& lookA, const PageLook& lookB,
                     uint32_t& busy)
{
    HBFile* file = tree.GetFile();
    HCacheMgr* cache = CacheOf();
    SubTransaction tx(SubTransaction::kInsert, 0);
    const uint32_t numbers[2] = {a, b};
    const PageLook* looks[2] = {&lookA, &lookB};
    HFrame* parents[2] = {};
    HFrame* frames[2] = {};
    // Frames of free pages stay outside the sub-transaction (its lists are by level).
    HFrame* loose[2] = {};
    auto retry = [&](uint32_t page) {
        for (HFrame* frame : loose)
            if (frame != nullptr) cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
        tx.Commit();
        busy = page;
        return SwapOutcome::kRetry;
    };

    for (int i = 0; i < 2; ++i) {
        if (looks[i]->free) continue;
        bool failed = false;
        parents[i] = DescendToLevel(file, looks[i]->first, looks[i]->level + 1u, tx, failed);
        if (failed) {
            retry(0);
            return SwapOutcome::kFailed;
        }
        if (parents[i] == nullptr) return retry(0);
    }
    for (int i = 0; i < 2; ++i) {
        HFrame* frame = tx.HeldPage(numbers[i]);
        const bool held = frame != nullptr;
        if (!held) frame = TryPinExclusive(file, numbers[i], kPinFreePageOK);
        if (frame == nullptr) return retry(numbers[i]);
        const unsigned level = LevelOf(frame);
        const bool free = level == kFreePageLevel;
        if (free != looks[i]->free || (!free && level != looks[i]->level)) {
            if (!held) cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
            return retry(0);
        }
        if (!held && free) loose[i] = frame;
        if (!held && !free) tx.Join(frame);
        frames[i] = frame;
        // The page moved or split since the look: its parent no longer names it.
        if (parents[i] != nullptr &&
            EntryCarrying(*parents[i]->GetPage(), *frame->GetPage(), numbers[i]).IsNone())
            return retry(0);
    }
    for (HFrame* frame : frames) {
        if (LevelOf(frame) == kFreePageLevel) continue;
        for (const uint32_t link :
             {frame->GetPage()->Header().fPrevPage, frame->GetPage()->Header().fNextPage}) {
            if (link == 0 || tx.HeldPage(link) != nullptr) continue;
            HFrame* neighbour = TryPinExclusive(file, link, 0);
            if (neighbour == nullptr) return retry(link);
            if (LevelOf(neighbour) == kFreePageLevel) {
                cache->UnpinPage(HBPlusTree::kTreeTag, neighbour, false);
                return retry(0);
            }
            tx.Join(neighbour);
        }
    }

    // Both entries change before either frame does, so that each is still found by its number.
    tree.ChangePageNumInParent(frames[0], parents[0], b);
    tree.ChangePageNumInParent(frames[1], parents[1], a);
    tree.ChangePrevAndNextLinks(frames[0], b, frames[1], a, tx);
    cache->SwapPages(frames[0], frames[1]);
    // The file's free set is the compaction's to keep.
    for (HFrame*& frame : loose) {
        if (frame == nullptr) continue;
        frame->GetPage()->Header().Unlink();
        cache->UnpinPage(HBPlusTree::kTreeTag, frame, true);
        frame = nullptr;
    }
    tx.Commit();
    return SwapOutcome::kDone;
}

} // namespace

// Readers and updates lock top-down, so the exchange never waits for a page while holding one
// below it: it takes the parents first and only tries the pages themselves. Between tries it
// holds nothing and waits for the page that was busy, so it gets through under steady reads.
bool HBPlusTree::SwapPageNumbers(unsigned a, unsigned b)
{
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || fFile == nullptr || a == b || a <= 1 || b <= 1) return false;
    uint32_t busy = 0;
    for (unsigned attempt = 0; attempt < kSwapAttempts; ++attempt) {
        if (busy != 0) WaitForPage(fFile, busy);
        if (attempt > 0) std::this_thread::yield();
        PageLook lookA, lookB;
        if (!LookAtPage(fFile, a, lookA) || !LookAtPage(fFile, b, lookB)) {
            Thread::DebugLine(kCategoryDAVI,
                              "Unable to pin pages:" + std::to_string(a) + " or " + std::to_string(b));
            return false;
        }
        busy = 0;
        switch (SwapOnce(*this, a, b, lookA, lookB, busy)) {
        case SwapOutcome::kDone:
            return true;
        case SwapOutcome::kFailed:
            return false;
        case SwapOutcome::kRetry:
            break;
        }
    }
    Thread::DebugLine(kCategoryDAVI, "B+Tree page exchange of " + std::to_string(a) + " and " +
                                         std::to_string(b) + " gave up after " +
                                         std::to_string(kSwapAttempts) + " attempts");
    return false;
}

} // namespace Vireo
