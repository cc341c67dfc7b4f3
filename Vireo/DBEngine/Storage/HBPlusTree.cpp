// HBPlusTree and SubTransaction: descents under frame locks and the reads of the
// position operations of the page-locked access method.
#include "Vireo/DBEngine/Storage/HBPlusTree.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Thread.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Vireo {

namespace {

constexpr int kCategoryDAVI = 14;

HCacheMgr* CacheOf()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

void LogDAVI(const std::string& text)
{
    Thread::DebugLine(kCategoryDAVI, text);
}

bool FileUsable(HBFile* file)
{
    return file != nullptr && file->IsOpen() && file->IsLayoutEstablished() && HBEngine::sEngine != nullptr;
}

} // namespace


// ---------------------------------------------------------------------------------------------
// SubTransaction

unsigned SubTransaction::LevelOf(const HFrame* frame)
{
    const HPage* page = const_cast<HFrame*>(frame)->GetPage();
    const unsigned level = page != nullptr ? page->Header().fPhysLevel : 0;
    return level < kLevels ? level : 0;
}

void SubTransaction::Commit()
{
    HCacheMgr* cache = CacheOf();
    for (HFrame*& head : fLists) {
        while (head != nullptr) {
            HFrame* frame = head;
            head = frame->fSubTransNext;
            frame->fSubTransNext = nullptr;
            if (cache != nullptr) cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
        }
    }
}

void SubTransaction::Join(HFrame* frame)
{
    if (frame == nullptr || Holds(frame)) return;
    frame->fCachedFirstKey.Clear();
    if (const HPage* page = frame->GetPage(); page != nullptr && page->Header().fPhysLevel != kFreePageLevel)
        page->FirstLeaf(frame->fCachedFirstKey);
    HFrame*& head = fLists[LevelOf(frame)];
    frame->fSubTransNext = head;
    head = frame;
}

bool SubTransaction::RemoveFrame(HFrame* frame, unsigned level)
{
    if (frame == nullptr || level >= kLevels) return false;
    for (HFrame** link = &fLists[level]; *link != nullptr; link = &(*link)->fSubTransNext) {
        if (*link != frame) continue;
        *link = frame->fSubTransNext;
        frame->fSubTransNext = nullptr;
        if (HCacheMgr* cache = CacheOf()) cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
        return true;
    }
    return false;
}

bool SubTransaction::Holds(const HFrame* frame) const
{
    for (const HFrame* head : fLists)
        for (const HFrame* at = head; at != nullptr; at = at->fSubTransNext)
            if (at == frame) return true;
    return false;
}

HFrame* SubTransaction::HeldPage(uint32_t page) const
{
    for (HFrame* head : fLists)
        for (HFrame* at = head; at != nullptr; at = at->fSubTransNext)
            if (at->GetPageNum() == page) return at;
    return nullptr;
}

unsigned SubTransaction::HeldCount() const
{
    unsigned n = 0;
    for (unsigned level = 0; level < kLevels; ++level)
        n += HeldCount(level);
    return n;
}

unsigned SubTransaction::HeldCount(unsigned level) const
{
    unsigned n = 0;
    if (level < kLevels)
        for (const HFrame* at = fLists[level]; at != nullptr; at = at->fSubTransNext)
            ++n;
    return n;
}

void SubTransaction::ChangeFirstLeaf(HFrame* frame)
{
    if (frame == nullptr || !Holds(frame)) return;
    frame->fCachedFirstKey.Clear();
    if (const HPage* page = frame->GetPage(); page != nullptr) page->FirstLeaf(frame->fCachedFirstKey);
}

HFrame* SubTransaction::FindParentIndexFrame(HFrame* frame, uint32_t pageNumber, HSlotPos& entry,
                                             HBAbstractKey* keyOut) const
{
    entry = HSlotPos();
    if (frame == nullptr) return nullptr;
    if (pageNumber == 0) pageNumber = frame->GetPageNum();
    HBKey<255> key;
    if (Holds(frame)) key = frame->fCachedFirstKey;
    if (keyOut != nullptr) *keyOut = key;
    const unsigned level = LevelOf(frame) + 1;
    if (level >= kLevels) return nullptr;
    for (HFrame* parent = fLists[level]; parent != nullptr; parent = parent->fSubTransNext) {
        const HPage* page = parent->GetPage();
        if (page == nullptr || !page->IsIndexPage()) continue;
        bool exact = false;
        HSlotPos pos(0, 0);
        // An empty key routes to the first entry.
        const bool reached = key.IsEmpty() ? !(pos = page->FirstLeaf()).IsNone()
                                           : HBPlusTree::IndexPageSearch(*page, key.Bytes(), exact, pos);
        uint32_t number = 0;
        if (reached && HPosInfo::EntryPage(*page, pos, number) && number == pageNumber) {
            entry = pos;
            return parent;
        }
    }
    return nullptr;
}

bool SubTransaction::CanThisHandleOnePageSplit(HFrame* frame) const
{
    for (HFrame* at = frame; at != nullptr;) {
        if (at->GetPageNum() == 1) return true;
        HSlotPos entry;
        HFrame* parent = FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr) return false;
        if (parent->GetPage()->Header().fFreeSpace >= kIndexEntryRoom) return true;
        at = parent;
    }
    return false;
}

bool SubTransaction::CanThisHandleOnePageMerge(HFrame* frame) const
{
    for (HFrame* at = frame; at != nullptr;) {
        if (at->GetPageNum() == 1) return true;
        HSlotPos entry;
        HFrame* parent = FindParentIndexFrame(at, 0, entry);
        if (parent == nullptr) return false;
        if (parent->GetPage()->Header().fFreeSpace < kLoseOneEntryBelow) return true;
        at = parent;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Searching index pages

bool HBPlusTree::IndexPageSearch(const HPage& page, const unsigned char* key, bool& exact, HSlotPos& pos)
{
    exact = true;
    HKeyPos walk;
    while (walk.GetNextSubkey(key)) {
        HSlotPos first, last;
        if (page.NumChildren(pos, first, last) == 0) return false;
        if (exact) {
            HSlotPos found;
            if (page.FindSubkey(walk.Current(), first.fLevel, first.fIndex, last.fIndex + 1u, found)) {
                pos = found;
            } else {
                exact = false;
                if (found.fIndex > last.fIndex) {
                    pos = page.RightMostLeaf(last);
                } else {
                    const HSlotPos before = page.FindPreviousLeaf(found);
                    pos = before.IsNone() ? page.LeftMostLeaf(found) : before;
                }
            }
        } else {
            pos = last;
        }
        if (pos.IsNone()) return false;
        if (page.HasData(pos)) return true;
    }
    return false;
}

bool HBPlusTree::DescendOneLevel(const HPage& page, const HBAbstractKey& anchorPath, const HBAbstractKey& key,
                                 uint32_t& childPage, HSlotPos& entry)
{
    HSlotPos pos(0, 0);
    bool exact = true;
    bool reached = IndexPageSearch(page, anchorPath.Bytes(), exact, pos);
    if (!reached && exact) reached = IndexPageSearch(page, key.Bytes(), exact, pos);
    if (!reached) {
        if (exact) {
            HSlotPos first, last;
            const bool children = pos.fLevel < kMaxPageLevels && page.NumChildren(pos, first, last) > 0;
            unsigned char scratch[4];
            const unsigned char* sub = children ? page.SubKeyOf(first, scratch) : nullptr;
            if (sub != nullptr && CmpDaviKey(sub, KBeginH) == 0 && page.HasData(first)) {
                pos = first;
            } else if (pos.fLevel == 0) {
                pos = page.FirstLeaf();
            } else {
                const HSlotPos before = page.FindPreviousLeaf(pos);
                pos = before.IsNone() ? page.LeftMostLeaf(pos) : before;
            }
        } else {
            pos = page.RightMostLeaf(pos);
        }
    }
    entry = pos;
    childPage = 0;
    return !pos.IsNone() && HPosInfo::EntryPage(page, pos, childPage);
}

bool HBPlusTree::IsSafe(const HPage& child, const SubTransaction& tx)
{
    if (tx.fKeepAll) return false;
    const unsigned need = child.IsIndexPage() ? SubTransaction::kIndexEntryRoom : tx.fRoomNeeded;
    const unsigned free = child.Header().fFreeSpace;
    if (tx.fKind == SubTransaction::kInsert) return free >= need;
    if (tx.fKind == SubTransaction::kDelete)
        return free + need < SubTransaction::kMergeThreshold && need != 0 && !tx.fKeepAllOnDelete;
    return false;
}

// ---------------------------------------------------------------------------------------------
// HBPlusTree

HBPlusTree::HBPlusTree(HBFile* file) : fFile(file) {}

HBPlusTree::~HBPlusTree()
{
    DoNotSaveAnchorPosition();
}

HFrame* HBPlusTree::Pin(uint32_t page, uint32_t flags)
{
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || fFile == nullptr || page == 0) return nullptr;
    HFrame* frame = cache->PinPage(kTreeTag, fFile, page, flags);
    if (frame != nullptr && frame->GetPage() == nullptr) {
        cache->UnpinPage(kTreeTag, frame, false);
        frame = nullptr;
    }
    if (frame == nullptr)
        LogDAVI(std::string(page == 1 ? "Failed to pin B+Tree root page:" : "Failed to pin B+Tree page:") +
                std::to_string(page));
    return frame;
}

void HBPlusTree::Unpin(HFrame* frame)
{
    if (frame != nullptr)
        if (HCacheMgr* cache = CacheOf()) cache->UnpinPage(kTreeTag, frame, false);
}

void HBPlusTree::DoNotSaveAnchorPosition()
{
    if (fCurrent != nullptr && (fCurrentTx == nullptr || !fCurrentTx->Holds(fCurrent))) Unpin(fCurrent);
    fCurrent = nullptr;
    fCurrentTx = nullptr;
}

bool HBPlusTree::DescendViaIndexPages(HPosSlot& slot, const HBAbstractKey& key, SubTransaction* tx)
{
    DoNotSaveAnchorPosition();
    if (!FileUsable(fFile)) return false;
    const uint32_t lock = tx != nullptr ? kPinExclusive : kPinShared;
    HFrame* frame = Pin(1, lock);
    if (frame == nullptr) return false;
    if (tx != nullptr) tx->fRootLevel = frame->GetPage()->Header().fPhysLevel;
    unsigned guard = 0;
    while (frame->GetPage()->IsIndexPage()) {
        uint32_t childPage = 0;
        HSlotPos entry;
        const bool routed = DescendOneLevel(*frame->GetPage(), slot.fAnchorPath, key, childPage, entry);
        HFrame* child = routed && ++guard <= kMaxPageLevels ? Pin(childPage, lock) : nullptr;
        if (child == nullptr) {
            if (tx == nullptr || !tx->Holds(frame)) Unpin(frame);
            if (tx != nullptr) tx->Commit();
            return false;
        }
        if (tx == nullptr) {
            // Lock coupling: the child is held before its parent is let go.
            Unpin(frame);
        } else if (IsSafe(*child->GetPage(), *tx)) {
            tx->Commit();
            if (!tx->Holds(frame)) Unpin(frame);
        } else {
            tx->Join(frame);
        }
        frame = child;
    }
    if (tx != nullptr) {
        tx->Join(frame);
        tx->fKeepAll = false;
    }
    fCurrent = frame;
    fCurrentTx = tx;
    slot.fCurrentPage = frame->GetPageNum();
    slot.fCachedFrame = frame;
    const HPage& page = *frame->GetPage();
    HSlotPos pos(0, 0);
    HKeyPos walk;
    while (walk.GetNextSubkey(slot.fAnchorPath.Bytes())) {
        if (!page.DescendSlot(walk.Current(), pos)) {
            slot.fAnchorNode = HSlotPos();
            slot.fCurrentNode = HSlotPos();
            return false;
        }
    }
    slot.fAnchorPage = slot.fCurrentPage;
    slot.fAnchorNode = pos;
    slot.fCurrentNode = HSlotPos();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reads under shared frame locks

namespace {

constexpr int kCategoryAlwaysPrint = 2;
constexpr uint32_t kNoPage = 0xFFFFFFFF;


unsigned char FlagAt(const HPage& page, HSlotPos pos)
{
    if (page.GetBufferSize(pos) == 0) return 0;
    return page.Data()[page.Matrix().Get(pos).fDataOffset];
}

bool IsDataPage(const HFrame* frame)
{
    const HPage* page = frame != nullptr ? const_cast<HFrame*>(frame)->GetPage() : nullptr;
    return page != nullptr && page->Header().fPhysLevel == 0;
}

HBKey<255> SentinelKey(const unsigned char* sentinel)
{
    HBKey<255> key;
    AppendSubkey(key.Bytes(), sentinel);
    return key;
}

// A node strictly inside its level on this page: its whole subtree lies on the page.
bool IsInsideLevel(const HPage& page, HSlotPos pos)
{
    const unsigned count = page.Matrix().Count(pos.fLevel);
    return pos.fLevel != 0 && pos.fIndex != 0 && pos.fIndex + 1u < count;
}

// The anchor node on a data page, found by its path.
bool FindAnchorOnPage(const HPage& page, const HBAbstractKey& anchorPath, HSlotPos& node)
{
    node = HSlotPos(0, 0);
    HKeyPos walk;
    while (walk.GetNextSubkey(anchorPath.Bytes()))
        if (!page.DescendSlot(walk.Current(), node)) return false;
    return true;
}

// The path of pos relative to the anchor: its full path without the anchor path.
bool RelativeKeyOf(const HPage& page, HSlotPos pos, const HBAbstractKey& anchorPath, HBKey<255>& out)
{
    HBKey<255> full;
    page.FullPath(pos, full);
    const unsigned n = anchorPath.Length();
    if (full.Length() < n || std::memcmp(full.Bytes() + 1, anchorPath.Bytes() + 1, n) != 0) return false;
    unsigned char raw[256];
    raw[0] = static_cast<unsigned char>(full.Length() - n);
    std::memcpy(raw + 1, full.Bytes() + 1 + n, raw[0]);
    out = raw;
    return true;
}

} // namespace

// The first data page with nodes after page from, whose next link was number, pinned shared. A
// page is pinned only after the one before it was let go, so each must still name the one before
// it as its previous page; else the probe is stale (the chain changed in between, or is broken).
HFrame* PinNextDataPage(HBFile* file, uint32_t from, uint32_t number, NextPageProbe& probe)
{
    probe = NextPageProbe();
    HCacheMgr* cache = CacheOf();
    // Links that come back to a page seen on the way are a loop: one page seen is kept, moved on
    // at every power of two of the hops, so any loop meets it again within twice its length.
    uint32_t seen = from;
    uint64_t nextMove = 1;
    for (uint64_t hops = 0; cache != nullptr && number != 0; ++hops) {
        // Page 1 is the root, and no page follows itself.
        if (number == 1 || number == from || number == seen || hops >= 1000000) {
            probe.fBroken = true;
            probe.fPage = number;
            return nullptr;
        }
        HFrame* frame = cache->PinPage(HBPlusTree::kTreeTag, file, number, kPinShared);
        if (frame == nullptr) {
            LogDAVI("Failed to pin B+Tree page:" + std::to_string(number));
            return nullptr;
        }
        const HPage* page = frame->GetPage();
        if (page == nullptr || page->Header().fPhysLevel != 0 || page->Header().fPrevPage != from) {
            probe.fStale = true;
            probe.fPage = number;
            probe.fModCount = page != nullptr ? page->Header().GetModCount() : 0;
            cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
            return nullptr;
        }
        if (page->Matrix().Count(1) > 0) return frame;
        from = number;
        number = page->Header().fNextPage;
        cache->UnpinPage(HBPlusTree::kTreeTag, frame, false);
        if (hops + 1 == nextMove) {
            seen = from;
            nextMove *= 2;
        }
    }
    return nullptr;
}

bool ChainWatch::IsBroken(HBFile* file, uint32_t from, uint64_t fromModCount, const NextPageProbe& probe)
{
    bool broken = probe.fBroken;
    if (!broken && probe.fStale) {
        broken = fSeen && fFrom == from && fFromModCount == fromModCount && fPage == probe.fPage &&
                 fModCount == probe.fModCount;
        fSeen = true;
        fFrom = from;
        fFromModCount = fromModCount;
        fPage = probe.fPage;
        fModCount = probe.fModCount;
    }
    if (!broken) return false;
    std::ostringstream text;
    text << "***B+Tree data page chain broken: page " << probe.fPage << " does not follow page " << from;
    Thread::DebugLine(kCategoryAlwaysPrint, text.str());
    // A walk that cannot go on is page damage: the file closes as for a page it cannot read.
    if (file != nullptr) file->ForceClose(Error(kHBErrDamaged));
    return true;
}

namespace {

} // namespace

bool HBPlusTree::SearchInDataPage(HPosSlot& slot, const HBAbstractKey& key, bool& confirmed, bool normalise,
                                  bool* isValue, BlobProxy* value, HSlotPos* under, unsigned* matched)
{
    if (under != nullptr) *under = HSlotPos();
    if (matched != nullptr) *matched = 0;
    if (!IsDataPage(fCurrent)) {
        confirmed = false;
        return false;
    }
    const HPage& page = *fCurrent->GetPage();
    const uint32_t number = fCurrent->GetPageNum();
    // A key that no page can hold: every page decides it is absent.
    if (!IsStorablePath(key.Bytes()) || slot.fAnchorPath.Length() + key.Length() > 255) {
        confirmed = true;
        slot.fCurrentNode = HSlotPos();
        return false;
    }

    HSlotPos node(0, 0);
    bool inside = false;
    HKeyPos anchorWalk;
    while (anchorWalk.GetNextSubkey(slot.fAnchorPath.Bytes())) {
        if (!page.DescendSlot(anchorWalk.Current(), node)) return false;
        inside = inside || IsInsideLevel(page, node);
    }
    slot.fAnchorPage = number;
    slot.fAnchorNode = node;
    slot.fCurrentPage = number;
    if (inside) confirmed = true;

    unsigned count = 0;
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        HSlotPos pos = node;
        const bool found = page.DescendSlot(walk.Current(), pos);
        const bool placed = pos.fLevel == node.fLevel + 1u;
        if (!confirmed && placed) {
            const unsigned levelCount = page.Matrix().Count(pos.fLevel);
            confirmed = pos.fIndex != 0 && (pos.fIndex + 1u < levelCount || (!found && pos.fIndex + 1u == levelCount));
        }
        if (!found) {
            if (under != nullptr) *under = node;
            if (matched != nullptr) *matched = count;
            slot.fCurrentKey = key;
            slot.fCurrentState = 2;
            // Below level 16 nothing can exist, whatever the page.
            if (!placed) {
                confirmed = true;
                slot.fCurrentNode = HSlotPos();
                return false;
            }
            if (!confirmed && pos.fIndex >= page.Matrix().Count(pos.fLevel)) {
                slot.fCurrentNode = HSlotPos();
                return false;
            }
            if (normalise) {
                bool adjusted = false;
                page.NormalizePagePos(pos, adjusted);
                if (adjusted) slot.fCurrentState = 1;
            }
            slot.fCurrentNode = pos;
            return false;
        }
        node = pos;
        ++count;
    }
    if (under != nullptr) *under = node;
    if (matched != nullptr) *matched = count;
    slot.fCurrentNode = node;
    slot.fCurrentState = 0;
    slot.fCurrentKey = key;
    const bool hierarchy = node.fLevel == 0 || page.HasChildren(node);
    if (isValue != nullptr) *isValue = !hierarchy;
    if (value != nullptr && !hierarchy) page.GetSlotData(node, *value);
    return true;
}

bool HBPlusTree::DescendViaIndexPagesAndFind(HPosSlot& slot, const HBAbstractKey& key, SubTransaction* tx,
                                             bool& confirmed)
{
    if (!DescendViaIndexPages(slot, key, tx)) return false;
    confirmed = true;
    return SearchInDataPage(slot, key, confirmed, true, nullptr, nullptr);
}

bool HBPlusTree::SearchKeyInternal(HPosSlot& slot, const HBAbstractKey& key, bool* isValue, BlobProxy& value)
{
    bool confirmed = false;
    bool found = SearchInDataPage(slot, key, confirmed, true, isValue, &value);
    if (!found && !confirmed) {
        // The cached page cannot decide: an existing entry found there is always right, an
        // absence only counts on the page the root routes the key to.
        if (!DescendViaIndexPages(slot, key, nullptr)) return false;
        confirmed = true;
        found = SearchInDataPage(slot, key, confirmed, true, isValue, &value);
    }
    return found;
}

bool HBPlusTree::ValidateAnchor(HPosSlot& slot)
{
    if (fCurrent == nullptr) {
        if (slot.fCurrentPage == 0 || slot.fCurrentPage == kNoPage) return true;
        HCacheMgr* cache = CacheOf();
        HFrame* frame = cache != nullptr ? cache->PinPage(kTreeTag, fFile, slot.fCurrentPage,
                                                          kPinShared | kPinFreePageOK | kPinBeyondEOFOK,
                                                          slot.fCachedFrame)
                                         : nullptr;
        if (frame != nullptr && frame->GetPage() == nullptr) {
            cache->UnpinPage(kTreeTag, frame, false);
            frame = nullptr;
        }
        if (frame == nullptr) {
            slot.fAnchorNode = HSlotPos();
            return false;
        }
        fCurrent = frame;
        fCurrentTx = nullptr;
    }
    const HPage& page = *fCurrent->GetPage();
    if (page.Header().fPhysLevel == kFreePageLevel || page.GetSCN() != slot.fModCount ||
        fCurrent->GetPageNum() != slot.fCurrentPage)
        slot.fCurrentNode = HSlotPos();
    return true;
}

bool HBPlusTree::RefreshAnchor(HPosSlot& slot)
{
    if (!ValidateAnchor(slot)) return false;
    if (!slot.fCurrentKey.IsEmpty()) {
        const uint8_t state = slot.fCurrentState;
        const HBKey<255> key(slot.fCurrentKey);
        NullBlobProxy none;
        const bool found = SearchKeyInternal(slot, key, nullptr, none);
        if (slot.fAnchorNode.IsNone()) return false;
        if (found) slot.fCurrentState = state;
    }
    SaveAnchorPosition(slot, false);
    return true;
}

void HBPlusTree::SaveAnchorPosition(HPosSlot& slot, bool release)
{
    slot.fCachedFrame = fCurrent;
    if (fCurrent != nullptr) {
        // A saved count only ever describes the page the current node lies on.
        if (slot.fCurrentPage != fCurrent->GetPageNum()) {
            slot.fCurrentPage = fCurrent->GetPageNum();
            slot.fCurrentNode = HSlotPos();
        }
        slot.fModCount = fCurrent->GetPage()->GetSCN();
    }
    if (release) DoNotSaveAnchorPosition();
}

bool HBPlusTree::EstablishCurrentKey(HPosSlot& slot)
{
    if (slot.fCurrentKey.IsEmpty()) return true;
    const bool onPage = IsDataPage(fCurrent) && fCurrent->GetPageNum() == slot.fCurrentPage;
    if (slot.fCurrentNode.IsNone() || !onPage) {
        const uint8_t state = slot.fCurrentState;
        const HBKey<255> key(slot.fCurrentKey);
        NullBlobProxy none;
        if (SearchKeyInternal(slot, key, nullptr, none)) slot.fCurrentState = state;
    }
    return !slot.fCurrentNode.IsNone() && IsDataPage(fCurrent);
}

namespace {

// The entry checks of every public read.
bool Usable(HBPlusTree& tree, HPosSlot& slot)
{
    tree.DoNotSaveAnchorPosition();
    HBFile* file = tree.GetFile();
    if (slot.fFile == nullptr) slot.fFile = file;
    return slot.fFile == file && FileUsable(file) && !slot.fAnchorNode.IsNone();
}

// The slot's saved page when it still holds a data page, else the data page the root routes key
// to; the frame is the tree's current frame.
bool ValidateOrDescend(HBPlusTree& tree, HPosSlot& slot, const HBAbstractKey& key)
{
    if (!tree.ValidateAnchor(slot)) return false;
    if (IsDataPage(tree.GetCurrentFrame())) return true;
    const HBKey<255> route(key);
    return tree.DescendViaIndexPages(slot, route, nullptr);
}

} // namespace

bool HBPlusTree::SearchKey(HPosSlot& slot, const HBAbstractKey& key, bool* isValue, BlobProxy& value)
{
    if (!Usable(*this, slot)) return false;
    bool found = false;
    if (ValidateAnchor(slot) && fCurrent != nullptr) {
        found = SearchKeyInternal(slot, key, isValue, value);
    } else if (DescendViaIndexPages(slot, key, nullptr)) {
        bool confirmed = true;
        found = SearchInDataPage(slot, key, confirmed, true, isValue, &value);
    }
    // A miss moves the current node too: its page's count is saved with it.
    SaveAnchorPosition(slot, true);
    return found && !slot.fAnchorNode.IsNone();
}

bool HBPlusTree::IsValidAnchor(HPosSlot& slot)
{
    if (!Usable(*this, slot)) return false;
    if (slot.fCurrentPage == 0 || slot.fCurrentPage == kNoPage) {
        RefreshAnchor(slot);
    } else if (ValidateAnchor(slot)) {
        if (slot.fCurrentNode.IsNone()) RefreshAnchor(slot);
    }
    DoNotSaveAnchorPosition();
    return !slot.fAnchorNode.IsNone();
}

bool HBPlusTree::MoveAnchorUp(HPosSlot& slot, unsigned count)
{
    if (!Usable(*this, slot)) return false;
    if (!ValidateOrDescend(*this, slot, slot.fCurrentKey) || !EstablishCurrentKey(slot)) {
        DoNotSaveAnchorPosition();
        return false;
    }
    if (count == 0 || slot.fAnchorPath.IsEmpty()) {
        SaveAnchorPosition(slot, true);
        return count == 0;
    }
    // The anchor as found on the current page (possibly a repeated copy of it).
    const HPage& page = *fCurrent->GetPage();
    HSlotPos anchor;
    if (!FindAnchorOnPage(page, slot.fAnchorPath, anchor)) {
        DoNotSaveAnchorPosition();
        return false;
    }
    HSlotPos current = anchor;
    unsigned climbed = 0;
    while (climbed < count && !slot.fAnchorPath.IsEmpty()) {
        const HSlotPos parent = page.FindParent(anchor);
        if (parent.IsNone()) break; // a damaged page: the anchor stays where it was found
        current = anchor;
        anchor = parent;
        slot.fAnchorPath.TruncateLast();
        ++climbed;
    }
    slot.fAnchorPage = fCurrent->GetPageNum();
    slot.fAnchorNode = anchor;
    slot.fCurrentNode = current;
    slot.fCurrentState = 0;
    HBKey<255> relative;
    page.RelativePath(anchor, current, relative);
    slot.fCurrentKey = relative;
    SaveAnchorPosition(slot, true);
    return climbed == count;
}

bool HBPlusTree::MoveAnchorDown(HPosSlot& slot, const HBAbstractKey& key)
{
    if (!Usable(*this, slot)) return false;
    if (slot.fAnchorPath.Length() + key.Length() > 255 || !ValidateOrDescend(*this, slot, key)) {
        DoNotSaveAnchorPosition();
        return false;
    }
    NullBlobProxy none;
    bool isValue = true;
    bool found = SearchKeyInternal(slot, key, &isValue, none);
    HSlotPos begin;
    for (unsigned attempt = 0; found && !isValue; ++attempt) {
        // The node's hierarchy must begin on this page; a descent by key lands where it does.
        begin = slot.fCurrentNode;
        if (fCurrent->GetPage()->DescendSlot(KBeginH, begin) && FlagAt(*fCurrent->GetPage(), begin) == kBeginHierarchyFlag)
            break;
        if (attempt == 2 || !DescendViaIndexPages(slot, key, nullptr)) {
            found = false;
            break;
        }
        bool confirmed = true;
        found = SearchInDataPage(slot, key, confirmed, true, &isValue, nullptr);
    }
    if (!found || isValue || fCurrent == nullptr) {
        SaveAnchorPosition(slot, true);
        return false;
    }
    slot.fAnchorPath.Append(key);
    slot.fAnchorPage = fCurrent->GetPageNum();
    slot.fAnchorNode = slot.fCurrentNode;
    slot.fCurrentNode = begin;
    slot.fCurrentKey = SentinelKey(KBeginH);
    slot.fCurrentState = 0;
    SaveAnchorPosition(slot, true);
    return true;
}

namespace {

bool SubTreeBoundary(HBPlusTree& tree, HPosSlot& slot, const unsigned char* sentinel)
{
    const HBKey<255> key = SentinelKey(sentinel);
    if (!ValidateOrDescend(tree, slot, key)) {
        tree.DoNotSaveAnchorPosition();
        return false;
    }
    NullBlobProxy none;
    const bool found = tree.SearchKeyInternal(slot, key, nullptr, none);
    slot.fCurrentKey = key;
    tree.SaveAnchorPosition(slot, true);
    return found && !slot.fAnchorNode.IsNone();
}

} // namespace

bool HBPlusTree::GetStartOfSubTree(HPosSlot& slot)
{
    if (!Usable(*this, slot)) return false;
    return SubTreeBoundary(*this, slot, KBeginH);
}

bool HBPlusTree::GetEndOfSubTree(HPosSlot& slot)
{
    if (!Usable(*this, slot)) return false;
    return SubTreeBoundary(*this, slot, KEndH);
}

namespace {

// The current node became at on the tree's current page: a marker ends the walk (false), a
// child is returned with its sub-key, kind and data.
bool LandOn(HBPlusTree& tree, HPosSlot& slot, HSlotPos at, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    const HPage& page = *tree.GetCurrentFrame()->GetPage();
    slot.fCurrentNode = at;
    slot.fCurrentState = 0;
    const unsigned char flag = FlagAt(page, at);
    if (flag == kEndHierarchyFlag || flag == kBeginHierarchyFlag) {
        slot.fCurrentKey = SentinelKey(flag == kEndHierarchyFlag ? KEndH : KBeginH);
        tree.SaveAnchorPosition(slot, true);
        return false;
    }
    unsigned char subkey[256];
    if (!page.GetCurrentSubKey(at, subkey, sizeof subkey)) {
        slot.fCurrentNode = HSlotPos();
        tree.DoNotSaveAnchorPosition();
        return false;
    }
    HBKey<255> key;
    AppendSubkey(key.Bytes(), subkey);
    keyOut = key;
    slot.fCurrentKey = key;
    const bool hierarchy = page.HasChildren(at);
    if (isValue != nullptr) *isValue = !hierarchy;
    if (!hierarchy) page.GetSlotData(at, value);
    tree.SaveAnchorPosition(slot, true);
    return true;
}

bool StartStep(HBPlusTree& tree, HPosSlot& slot)
{
    if (!ValidateOrDescend(tree, slot, slot.fCurrentKey) || !tree.EstablishCurrentKey(slot)) {
        tree.DoNotSaveAnchorPosition();
        return false;
    }
    if (slot.fCurrentKey.IsEmpty() || slot.fCurrentNode.IsNone() || slot.fCurrentNode.fLevel == 0) {
        tree.SaveAnchorPosition(slot, true);
        return false;
    }
    return true;
}

} // namespace

bool HBPlusTree::GetNextInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    if (!Usable(*this, slot)) return false;
    if (!StartStep(*this, slot)) return false;
    const HSlotPos start = slot.fCurrentNode;
    const uint16_t level = start.fLevel;
    if (slot.fCurrentState == 0 && FlagAt(*fCurrent->GetPage(), start) == kEndHierarchyFlag) {
        SaveAnchorPosition(slot, true);
        return false;
    }
    unsigned index = start.fIndex + (slot.fCurrentState == 2 ? 0u : 1u);
    bool crossed = false;
    // The last child of the page left last: a hierarchy that ran past that page, and the sub-key
    // below which nodes of the next page were already returned.
    HBKey<255> passed;
    unsigned char passedSubkey[256];
    bool havePassed = false;
    NullBlobProxy none;
    // Goes on after the entry at key, found again by a search; false when it cannot be found.
    auto resumeAfter = [&](const HBAbstractKey& key) {
        const bool found = SearchKeyInternal(slot, key, nullptr, none);
        if (slot.fCurrentNode.IsNone() || slot.fCurrentNode.fLevel != level || !IsDataPage(fCurrent)) return false;
        index = slot.fCurrentNode.fIndex + (found || slot.fCurrentState == 1 ? 1u : 0u);
        crossed = false;
        return true;
    };
    ChainWatch watch;
    for (unsigned guard = 0; guard < 100000; ++guard) {
        const HPage& page = *fCurrent->GetPage();
        const unsigned count = page.Matrix().Count(level);
        if (index < count) {
            const HSlotPos at(level, static_cast<uint16_t>(index));
            // After a crossing, the repeated copy of the child just returned, and anything the
            // page received from the left after it was read, were returned already.
            unsigned char scratch[4];
            if (crossed && (page.IsContinuation(at) ||
                            (havePassed && CmpDaviKey(page.SubKeyOf(at, scratch), passedSubkey) <= 0))) {
                ++index;
                continue;
            }
            return LandOn(*this, slot, at, keyOut, isValue, value);
        }
        if (!crossed) {
            const HSlotPos last(level, static_cast<uint16_t>(count > 0 ? count - 1 : 0));
            havePassed = count > 0 && RelativeKeyOf(page, last, slot.fAnchorPath, passed);
            if (havePassed) {
                // Markers compare as their sentinels.
                unsigned char scratch[4];
                const unsigned char* sub = page.SubKeyOf(last, scratch);
                std::memcpy(passedSubkey, sub, sub[0] == 0 ? 2u : sub[0] + 1u);
            }
            const uint32_t from = fCurrent->GetPageNum();
            const uint32_t number = page.Header().fNextPage;
            const uint64_t fromModCount = page.Header().GetModCount();
            // One frame lock at a time: page numbers change places in the chain over time, so
            // holding a page while waiting for the next could close a cycle with another thread.
            DoNotSaveAnchorPosition();
            NextPageProbe probe;
            HFrame* next = number != 0 ? PinNextDataPage(fFile, from, number, probe) : nullptr;
            if (next != nullptr) {
                fCurrent = next;
                slot.fCurrentPage = next->GetPageNum();
                slot.fCurrentNode = HSlotPos();
                crossed = true;
                index = 0;
                continue;
            }
            // The chain changed since the page was read: the child passed is found again.
            if (probe.fStale && !watch.IsBroken(fFile, from, fromModCount, probe) && havePassed &&
                resumeAfter(passed))
                continue;
            if (probe.fBroken) watch.IsBroken(fFile, from, fromModCount, probe);
            DoNotSaveAnchorPosition();
            return false;
        }
        // The child's hierarchy spans pages: its end marker shows where its siblings go on.
        HBKey<255> end(passed);
        const bool found = havePassed && end.Length() + 2 <= 255 &&
                           (AppendSubkey(end.Bytes(), KEndH), SearchKeyInternal(slot, end, nullptr, none));
        const HSlotPos parent = found ? fCurrent->GetPage()->FindParent(slot.fCurrentNode) : HSlotPos();
        if (!found || parent.fLevel != level) {
            std::ostringstream text;
            text << "GetNextInSubTree:Error with Anchor(" << slot.fAnchorPath << "," << slot.fCurrentKey << ")";
            Thread::DebugLine(kCategoryAlwaysPrint, text.str());
            DoNotSaveAnchorPosition();
            return false;
        }
        index = parent.fIndex + 1u;
        crossed = false;
    }
    DoNotSaveAnchorPosition();
    return false;
}

bool HBPlusTree::GetPrevInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    if (!Usable(*this, slot)) return false;
    if (!StartStep(*this, slot)) return false;
    const HSlotPos at = slot.fCurrentNode;
    const HPage& page = *fCurrent->GetPage();
    if (slot.fCurrentState != 2 && FlagAt(page, at) == kBeginHierarchyFlag) {
        SaveAnchorPosition(slot, true);
        return false;
    }
    if (slot.fCurrentState == 1) return LandOn(*this, slot, at, keyOut, isValue, value);
    if (at.fIndex > 0)
        return LandOn(*this, slot, HSlotPos(at.fLevel, static_cast<uint16_t>(at.fIndex - 1)), keyOut, isValue, value);

    // The anchor's hierarchy began on an earlier page. Pages are only ever locked left to right,
    // so the children are walked forward again from the first, up to the starting key. A deeper
    // key (a miss below a child) has no child before it at its own level here.
    const HBKey<255> startKey(slot.fCurrentKey);
    if (startKey.SubKeyCount() != 1) {
        SaveAnchorPosition(slot, true);
        return false;
    }
    DoNotSaveAnchorPosition();
    HPosSlot work = slot;
    if (!GetStartOfSubTree(work)) {
        slot = work;
        return false;
    }
    const HPosSlot atBegin = work;
    bool any = false, answerIsValue = true;
    HPosSlot answer;
    HBKey<255> answerKey;
    std::vector<unsigned char> answerData;
    for (unsigned guard = 0; guard < 10000000; ++guard) {
        HBKey<255> key;
        std::vector<unsigned char> data;
        VectorProxy<unsigned char> proxy(data);
        bool childIsValue = true;
        if (!GetNextInSubTree(work, key, &childIsValue, proxy)) break;
        if (CompareFullKeys(key.Bytes(), startKey.Bytes()) >= 0) break;
        any = true;
        answer = work;
        answerKey = key;
        answerIsValue = childIsValue;
        answerData.assign(data.begin(), data.begin() + proxy.GetPosition());
    }
    if (!any) {
        slot = atBegin;
        return false;
    }
    slot = answer;
    keyOut = answerKey;
    if (isValue != nullptr) *isValue = answerIsValue;
    if (answerIsValue && !answerData.empty()) value.Write(answerData.data(), static_cast<unsigned>(answerData.size()));
    return true;
}

} // namespace Vireo
