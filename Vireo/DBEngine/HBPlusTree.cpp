// HBPlusTree and SubTransaction: descents under frame locks, the per-file update gate and the
// position operations of the page-locked access method.
#include "Vireo/DBEngine/HBPlusTree.h"

#include "Vireo/DBEngine/HBEngine.h"
#include "Vireo/DBEngine/HBFile.h"
#include "Vireo/DBEngine/HBSerialKey.h"
#include "Vireo/DBEngine/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Thread.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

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

// Updates of one file are serialised and exclude its readers; a fixed table of gates, picked by
// the file object's address, needs no bookkeeping when files come and go.
std::shared_mutex& HBPlusTree::UpdateGate(const HBFile* file)
{
    constexpr size_t kGateCount = 64;
    static std::shared_mutex gates[kGateCount];
    const auto bits = reinterpret_cast<uintptr_t>(file);
    return gates[(bits >> 4 ^ bits >> 12) % kGateCount];
}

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

// A read runs the navigator over the slot while the file's updates wait.
template <class Body> bool HBPlusTree::Read(HPosSlot& slot, Body&& body)
{
    DoNotSaveAnchorPosition();
    if (slot.fFile == nullptr) slot.fFile = fFile;
    if (slot.fFile != fFile || !FileUsable(fFile) || slot.fAnchorNode.IsNone()) return false;
    std::shared_lock<std::shared_mutex> gate(UpdateGate(fFile));
    HPosInfo nav(fFile);
    if (!nav.RestorePosition(slot)) {
        slot.fAnchorNode = HSlotPos();
        slot.fCurrentNode = HSlotPos();
        return false;
    }
    const bool result = body(nav);
    const HPosInfo::Failure failure = nav.LastFailure();
    if (failure == HPosInfo::kFailUnreadablePage || failure == HPosInfo::kFailNoAnchor)
        slot.fAnchorNode = HSlotPos();
    nav.SavePosition(slot);
    return result && !slot.fAnchorNode.IsNone();
}

bool HBPlusTree::SearchKey(HPosSlot& slot, const HBAbstractKey& key, bool* isValue, BlobProxy& value)
{
    return Read(slot, [&](HPosInfo& nav) {
        if (!nav.SetCurrent(key, true)) return false;
        const bool node = nav.IsCurrentNode();
        if (isValue != nullptr) *isValue = !node;
        if (!node) nav.GetCurrentData(value);
        return true;
    });
}

bool HBPlusTree::IsValidAnchor(HPosSlot& slot)
{
    return Read(slot, [&](HPosInfo& nav) {
        nav.ReestablishCurrent();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool HBPlusTree::MoveAnchorUp(HPosSlot& slot, unsigned count)
{
    if (count == 0) return Read(slot, [](HPosInfo&) { return true; });
    if (slot.fAnchorPath.IsEmpty()) return false;
    const unsigned levels = slot.fAnchorPath.SubKeyCount();
    const bool all = count <= levels;
    return Read(slot,
                [&](HPosInfo& nav) {
                    if (!nav.Hoist(count < levels ? count : levels)) return false;
                    // The former anchor is the current key; finding it again finds the new anchor.
                    const HBKey<255> current(nav.GetCurrentKey());
                    nav.SetCurrent(current, true);
                    return nav.LastFailure() == HPosInfo::kFailNone;
                }) &&
           all;
}

bool HBPlusTree::MoveAnchorDown(HPosSlot& slot, const HBAbstractKey& key)
{
    return Read(slot, [&](HPosInfo& nav) {
        if (!nav.SetCurrent(key, false) || !nav.IsCurrentNode()) return false;
        if (!nav.SetAnchorToCurrent()) return false;
        nav.First();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool HBPlusTree::GetStartOfSubTree(HPosSlot& slot)
{
    return Read(slot, [&](HPosInfo& nav) {
        nav.First();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool HBPlusTree::GetEndOfSubTree(HPosSlot& slot)
{
    return Read(slot, [&](HPosInfo& nav) {
        nav.Last();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

namespace {

bool StepAndRead(HPosInfo& nav, bool forward, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    if (!(forward ? nav.Next() : nav.Prev())) return false;
    unsigned char subkey[256];
    if (!nav.GetCurrentSubkey(subkey, sizeof subkey)) return false;
    HBKey<255> key;
    AppendSubkey(key.Bytes(), subkey);
    keyOut = key;
    const bool node = nav.IsCurrentNode();
    if (isValue != nullptr) *isValue = !node;
    if (!node) nav.GetCurrentData(value);
    return true;
}

} // namespace

bool HBPlusTree::GetNextInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    return Read(slot, [&](HPosInfo& nav) { return StepAndRead(nav, true, keyOut, isValue, value); });
}

bool HBPlusTree::GetPrevInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value)
{
    return Read(slot, [&](HPosInfo& nav) { return StepAndRead(nav, false, keyOut, isValue, value); });
}

} // namespace Vireo
