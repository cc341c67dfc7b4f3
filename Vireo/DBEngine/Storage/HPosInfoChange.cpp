// The page navigator's changing operations: storing values and nodes, making room by splitting,
// growing and shrinking the tree at page 1, keeping index entries right, deleting entries,
// subtrees and pages, and merging sparse neighbours.
//
// A structural change never leaves the tree half done: a split first makes sure that the parent
// index page can take one more entry (splitting it first, or the root), then gets and pins the
// new page and the next page, and only then changes pages. After a structural change the
// navigator lets go of its page and finds its place again from the key.
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Thread.h"

#include <cstring>
#include <sstream>

namespace Vireo {

namespace {

HCacheMgr& Cache()
{
    return HBEngine::sEngine->GetCache();
}

constexpr int kCategoryAlwaysPrint = 2;

void Log(const std::string& text)
{
    Thread::DebugLine(kCategoryAlwaysPrint, text);
}

bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Bytes(), b.Bytes(), a.Size()) == 0;
}

unsigned FreeOf(const HFrame* frame)
{
    return frame->GetPage()->Header().fFreeSpace;
}

} // namespace

void HPosInfo::ForceDamage(uint32_t page)
{
    std::ostringstream text;
    text << "***Bad index page, deleting: " << page << ", found: 0";
    Log(text.str());
    if (HBFile* file = fWork->fFile) file->ForceClose(Error(kHBErrPageUnreadable));
}

// ---------------------------------------------------------------------------------------------
// Index entries on one index page

bool HPosInfo::InsertEntryOnPage(HFrame* frame, const HBAbstractKey& key, uint32_t page)
{
    HPage& index = *frame->GetPage();
    const unsigned char* subkeys[kMaxPathSubkeys + 1];
    unsigned count = 0;
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        if (count > kMaxPathSubkeys) return false;
        subkeys[count++] = walk.Current();
    }
    if (count == 0 || count > kMaxPageLevels) return false;
    HSlotPos node(0, 0);
    unsigned matched = 0;
    HSlotPos pos;
    for (; matched < count; ++matched) {
        pos = node;
        if (!index.DescendSlot(subkeys[matched], pos)) break;
        // An existing entry on the way (or the same entry again) contradicts the tree.
        if (!index.HasChildren(pos)) return false;
        node = pos;
    }
    if (matched == count) return false;
    unsigned room = 0;
    for (unsigned i = matched; i < count; ++i) room += HPage::InsertDataRoomNeeded(subkeys[i], i + 1 == count ? 4 : 0, false);
    if (index.Header().fFreeSpace < room) return false;
    for (unsigned i = matched; i < count; ++i) {
        const bool last = i + 1 == count;
        if (!index.InsertIndexNode(pos, node, subkeys[i], last ? page : 0)) return false;
        node = pos;
        if (!last) pos = HSlotPos(static_cast<uint16_t>(node.fLevel + 1), index.Matrix().Get(node).fChild);
    }
    frame->SetDirty();
    return true;
}

bool HPosInfo::RemoveEntryOnPage(HFrame* frame, HSlotPos leaf)
{
    HPage& page = *frame->GetPage();
    if (!page.Matrix().IsValid(leaf)) return false;
    // The leaf goes with the ancestors that lead only to it.
    HSlotPos top = leaf;
    while (top.fLevel > 1) {
        const HSlotPos parent = page.FindParent(top);
        HSlotPos first, last;
        if (page.NumChildren(parent, first, last) != 1) break;
        top = parent;
    }
    HDeleteRange range;
    page.DeleteSection(top, top, range);
    AdjustDelNodes(frame, range, kMaxPageLevels);
    page.ProcessDelete(range);
    frame->SetDirty();
    return true;
}

HFrame* HPosInfo::FindEntryFrame(unsigned level, const HBAbstractKey& key, uint32_t page, HSlotPos& pos)
{
    HFrame* frame = RouteToLevel(level, key);
    if (frame == nullptr) return nullptr;
    auto scan = [page](const HPage& index, HSlotPos& found) {
        for (HSlotPos leaf = index.FirstLeaf(); !leaf.IsNone(); leaf = index.FindNextLeaf(leaf)) {
            uint32_t number = 0;
            if (EntryPage(index, leaf, number) && number == page) {
                found = leaf;
                return true;
            }
        }
        return false;
    };
    {
        HBKey<255> route(key);
        if (!EndsWithSentinel(route.Bytes()) && route.Length() <= 253) AppendSubkey(route.Bytes(), KBeginH);
        const HSlotPos leaf = RouteLeaf(*frame->GetPage(), route.Bytes());
        uint32_t number = 0;
        if (EntryPage(*frame->GetPage(), leaf, number) && number == page) {
            pos = leaf;
            return frame;
        }
    }
    if (scan(*frame->GetPage(), pos)) return frame;
    // The neighbours of the routed page, a few either way.
    for (int direction = 0; direction < 2; ++direction) {
        uint32_t number = direction == 0 ? frame->GetPage()->Header().fNextPage : frame->GetPage()->Header().fPrevPage;
        if (frame->GetPageNum() == 1) break;
        for (unsigned step = 0; step < 8 && number != 0; ++step) {
            HFrame* other = PinPage(number);
            if (other == nullptr) break;
            if (other->GetPage()->Header().fPhysLevel == level && scan(*other->GetPage(), pos)) {
                UnpinPage(frame, false);
                return other;
            }
            number = direction == 0 ? other->GetPage()->Header().fNextPage : other->GetPage()->Header().fPrevPage;
            UnpinPage(other, false);
        }
    }
    UnpinPage(frame, false);
    ForceDamage(page);
    Fail(kFailDamaged);
    return nullptr;
}

bool HPosInfo::FindEntry(unsigned level, const HBAbstractKey& key, uint32_t page, HFrame*& frame, HSlotPos& pos)
{
    frame = FindEntryFrame(level, key, page, pos);
    return frame != nullptr;
}

bool HPosInfo::AfterFirstKeyChange(HFrame* frame, const HBAbstractKey& oldKey)
{
    const HPage& page = *frame->GetPage();
    HBKey<255> newKey;
    page.FirstLeaf(newKey);
    if (SameKey(newKey, oldKey)) return true;
    // The leftmost page of a level keeps its entry: it covers everything to its left.
    if (frame->GetPageNum() == 1 || page.Header().fPrevPage == 0 || page.Matrix().Count(1) == 0) return true;
    return ReIndex(oldKey, page.Header().fPhysLevel, frame->GetPageNum());
}

bool HPosInfo::ReIndex(HFrame* frame)
{
    HFrame* target = frame != nullptr ? frame : fFrame;
    if (target == nullptr) return false;
    const HPage& page = *target->GetPage();
    if (target->GetPageNum() == 1 || page.Header().fPrevPage == 0) return true;
    // The entry is found by its page number near the page's present first key.
    HBKey<255> key;
    page.FirstLeaf(key);
    return ReIndex(key, page.Header().fPhysLevel, target->GetPageNum());
}

bool HPosInfo::ReIndex(const HBAbstractKey& oldKey, unsigned level, uint32_t page)
{
    for (unsigned attempt = 0; attempt < 32; ++attempt) {
        HFrame* parent = nullptr;
        HSlotPos leaf;
        if (!FindEntry(level + 1, oldKey, page, parent, leaf)) return false;
        if (FreeOf(parent) < kIndexEntryRoom) {
            const bool made = MakeIndexRoom(parent);
            UnpinPage(parent, false);
            if (!made) return false;
            continue;
        }
        HFrame* child = PinPage(page);
        if (child == nullptr) {
            UnpinPage(parent, false);
            return false;
        }
        HBKey<255> newKey;
        child->GetPage()->FirstLeaf(newKey);
        UnpinPage(child, false);
        HBKey<255> parentOld;
        parent->GetPage()->FirstLeaf(parentOld);
        RemoveEntryOnPage(parent, leaf);
        if (!InsertEntryOnPage(parent, newKey, page)) {
            UnpinPage(parent, true);
            ForceDamage(page);
            return Fail(kFailDamaged);
        }
        const bool ok = AfterFirstKeyChange(parent, parentOld);
        UnpinPage(parent, true);
        return ok;
    }
    return Fail(kFailCannotSplit);
}

bool HPosInfo::InsertIndex(unsigned level, HFrame* newPage, bool unused)
{
    (void)unused;
    if (newPage == nullptr) return false;
    HBKey<255> key;
    newPage->GetPage()->FirstLeaf(key);
    const uint32_t number = newPage->GetPageNum();
    for (unsigned attempt = 0; attempt < 32; ++attempt) {
        HFrame* index = RouteToLevel(level, key);
        if (index == nullptr) return false;
        if (FreeOf(index) < kIndexEntryRoom) {
            const bool made = MakeIndexRoom(index);
            UnpinPage(index, false);
            if (!made) return false;
            continue;
        }
        HBKey<255> old;
        index->GetPage()->FirstLeaf(old);
        const bool inserted = InsertEntryOnPage(index, key, number);
        const bool ok = inserted && AfterFirstKeyChange(index, old);
        UnpinPage(index, inserted);
        return ok || Fail(kFailDamaged);
    }
    return Fail(kFailCannotSplit);
}

bool HPosInfo::FindIndexEntry(const HBAbstractKey& key, unsigned level, uint32_t page)
{
    HFrame* frame = nullptr;
    HSlotPos leaf;
    if (!FindEntry(level, key, page, frame, leaf)) return false;
    TakeFrame(frame, frame->GetPageNum());
    fWork->fCurrentNode = leaf;
    fWork->fCurrentState = 0;
    return true;
}

bool HPosInfo::DeleteIndexEntry(uint32_t page)
{
    uint32_t number = 0;
    if (fFrame == nullptr || !EntryPage(*Page(), fWork->fCurrentNode, number) || number != page) {
        std::ostringstream text;
        text << "***Bad index page, deleting: " << page << ", found: " << number;
        Log(text.str());
        if (fWork->fFile != nullptr) fWork->fFile->ForceClose(Error(kHBErrPageUnreadable));
        return Fail(kFailDamaged);
    }
    RemoveEntryOnPage(fFrame, fWork->fCurrentNode);
    fWork->fCurrentNode = HSlotPos();
    return true;
}

bool HPosInfo::DeleteIndex(const HBAbstractKey& key, unsigned level, uint32_t page)
{
    DropFrame();
    HFrame* parent = nullptr;
    HSlotPos leaf;
    if (!FindEntry(level, key, page, parent, leaf)) return false;
    HBKey<255> parentOld;
    parent->GetPage()->FirstLeaf(parentOld);
    RemoveEntryOnPage(parent, leaf);
    return AfterEntryRemoved(parent, parentOld);
}

// The index page lost an entry: delete it when empty, carry a new first key up, shrink the tree
// at the root, merge a sparse page. Consumes the parent's pin.
bool HPosInfo::AfterEntryRemoved(HFrame* parent, const HBAbstractKey& parentOld)
{
    const uint32_t number = parent->GetPageNum();
    if (parent->GetPage()->Matrix().Count(1) == 0) {
        UnpinPage(parent, true);
        if (number == 1) return Fail(kFailDamaged);
        return DeletePageKeyed(number, parentOld);
    }
    bool ok = AfterFirstKeyChange(parent, parentOld);
    const bool sparse = FreeOf(parent) > kMergeAbove;
    UnpinPage(parent, true);
    if (number == 1) return ShrinkRoot() && ok;
    if (sparse && ok) ok = TryMergePage(number);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Splitting and growing

bool HPosInfo::MakeIndexRoom(HFrame* frame)
{
    if (frame->GetPageNum() == 1) return SplitRoot();
    return SplitFrame(frame, HSlotPos());
}

bool HPosInfo::SplitFrame(HFrame* frame, HSlotPos insertPos)
{
    HPage& page = *frame->GetPage();
    const uint32_t number = frame->GetPageNum();
    if (number == 1) return SplitRoot();
    const unsigned level = page.Header().fPhysLevel;
    HBKey<255> first;
    page.FirstLeaf(first);
    HFrame* parent = nullptr;
    HSlotPos entry;
    if (!FindEntry(level + 1, first, number, parent, entry)) return false;
    if (FreeOf(parent) < kIndexEntryRoom) {
        // Room above first; the caller tries again.
        const bool made = MakeIndexRoom(parent);
        UnpinPage(parent, false);
        return made;
    }
    HBFile* file = fWork->fFile;
    uint32_t rightNumber = 0;
    HFrame* right = Cache().GetNewPage(file, rightNumber);
    if (right == nullptr || right->GetPage() == nullptr) {
        if (right != nullptr) Cache().FreePage(right);
        UnpinPage(parent, false);
        return Fail(kFailNoNewPage);
    }
    HFrame* next = nullptr;
    const uint32_t nextNumber = page.Header().fNextPage;
    if (nextNumber != 0) {
        next = PinPage(nextNumber);
        if (next == nullptr) {
            Cache().FreePage(right);
            UnpinPage(parent, false);
            return false;
        }
    }
    HSlotPos split;
    right->GetPage()->Empty();
    if (!page.SplitPage(insertPos, *right->GetPage(), number, rightNumber, file->IsSequentialFill(), split)) {
        Cache().FreePage(right);
        UnpinPage(next, false);
        UnpinPage(parent, false);
        return Fail(kFailCannotSplit);
    }
    right->GetPage()->Header().fPhysLevel = static_cast<uint16_t>(level);
    if (next != nullptr) {
        next->GetPage()->Header().fPrevPage = rightNumber;
        UnpinPage(next, true);
    }
    frame->SetDirty();
    if (frame == fFrame) fWork->fCurrentNode = HSlotPos();
    HBKey<255> rightFirst;
    right->GetPage()->FirstLeaf(rightFirst);
    const bool indexed = InsertEntryOnPage(parent, rightFirst, rightNumber);
    UnpinPage(right, true);
    UnpinPage(parent, indexed);
    if (!indexed) {
        ForceDamage(rightNumber);
        return Fail(kFailDamaged);
    }
    return true;
}

bool HPosInfo::SplitPage(bool sequentialFill)
{
    (void)sequentialFill; // the file's own flag decides
    if (fFrame == nullptr) return false;
    const bool ok = SplitFrame(fFrame, fWork->fCurrentNode);
    fWork->fCurrentNode = HSlotPos();
    DropFrame();
    return ok;
}

bool HPosInfo::SplitRoot()
{
    if (fFrame != nullptr && fFrame->GetPageNum() == 1) DropFrame();
    HFrame* root = PinPage(1);
    if (root == nullptr) return false;
    HPage& rootPage = *root->GetPage();
    if (rootPage.Header().fPhysLevel >= kMaxPageLevels) {
        UnpinPage(root, false);
        return Fail(kFailTooDeep);
    }
    uint32_t newNumber = 0;
    HFrame* fresh = Cache().GetNewPage(fWork->fFile, newNumber);
    if (fresh == nullptr || fresh->GetPage() == nullptr) {
        if (fresh != nullptr) Cache().FreePage(fresh);
        UnpinPage(root, false);
        return Fail(kFailNoNewPage);
    }
    HPage& top = *fresh->GetPage();
    top.Empty();
    // Read the links after the new page was counted: page 1 keeps the file's last page there.
    top.Header().fPhysLevel = static_cast<uint16_t>(rootPage.Header().fPhysLevel + 1);
    top.Header().fPrevPage = rootPage.Header().fPrevPage;
    top.Header().fNextPage = rootPage.Header().fNextPage;
    HBKey<255> first;
    rootPage.FirstLeaf(first);
    if (!InsertEntryOnPage(fresh, first, newNumber)) {
        Cache().FreePage(fresh);
        UnpinPage(root, false);
        return Fail(kFailDamaged);
    }
    rootPage.Header().Unlink();
    Cache().SwapPages(root, fresh);
    UnpinPage(root, true);
    UnpinPage(fresh, true);
    return true;
}

bool HPosInfo::EnsureRoom(unsigned bytes, HSlotPos insertPos, bool& retry)
{
    retry = false;
    HPage& page = *Page();
    if (page.Header().fFreeSpace >= bytes) return true;
    if (bytes > page.GetCapacity()) return Fail(kFailCannotSplit);
    bool shared = false;
    if (!ShareWithLeft(bytes, insertPos, shared)) return false;
    if (shared) {
        retry = true;
        return true;
    }
    const bool ok = SplitFrame(fFrame, insertPos);
    fWork->fCurrentNode = HSlotPos();
    DropFrame();
    retry = ok;
    return ok;
}

// Moves leading nodes of the current page to a previous page that is at least half empty
// when the two together have the room; the page's index entry follows its new first key.
bool HPosInfo::ShareWithLeft(unsigned bytes, HSlotPos insertPos, bool& shared)
{
    shared = false;
    HPage& page = *Page();
    HBFile* file = fWork->fFile;
    const bool sequential = file != nullptr && file->IsSequentialFill();
    const uint32_t prevNumber = page.Header().fPrevPage;
    const uint32_t number = fWork->fCurrentPage;
    if (prevNumber == 0 || number == 1 || (!page.IsIndexPage() && sequential)) return true;
    HFrame* left = PinPage(prevNumber);
    if (left == nullptr) return false;
    HPage& leftPage = *left->GetPage();
    const unsigned leftFree = leftPage.Header().fFreeSpace;
    if (leftPage.Header().fPhysLevel != page.Header().fPhysLevel ||
        !(sequential || leftFree >= leftPage.GetCapacity() / 2u) || leftFree + page.Header().fFreeSpace < bytes) {
        UnpinPage(left, false);
        return true;
    }
    HBKey<255> old;
    page.FirstLeaf(old);
    // The new first key must fit into the parent before anything moves.
    HFrame* parent = nullptr;
    HSlotPos entry;
    if (!FindEntry(page.Header().fPhysLevel + 1u, old, number, parent, entry)) {
        UnpinPage(left, false);
        return false;
    }
    const bool roomAbove = FreeOf(parent) >= kIndexEntryRoom;
    UnpinPage(parent, false);
    uint16_t before[kMaxPageLevels + 1] = {};
    uint16_t moved[kMaxPageLevels + 1] = {};
    uint16_t overlap = 0;
    // An insertion after the last slot of its level keeps that slot here too: the page search
    // for the leaf before the insertion needs a slot that exists.
    const unsigned count = page.Matrix().Count(insertPos.fLevel);
    if (!insertPos.IsNone() && insertPos.fIndex >= count && count > 0)
        insertPos.fIndex = static_cast<uint16_t>(count - 1);
    if (!roomAbove || !page.ShareToLeft(leftPage, insertPos, before, moved, overlap)) {
        UnpinPage(left, false);
        return true;
    }
    shared = true;
    left->SetDirty();
    fFrame->SetDirty();
    AdjustShareToLeft(left, before, moved, overlap);
    UnpinPage(left, false);
    const bool ok = AfterFirstKeyChange(fFrame, old);
    fWork->fCurrentNode = HSlotPos();
    DropFrame();
    return ok;
}

HFrame* HPosInfo::MakeRoom(HSlotPos pos, unsigned short bytes)
{
    if (fFrame == nullptr) return nullptr;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        bool retry = false;
        if (!EnsureRoom(bytes, pos, retry)) return nullptr;
        if (!retry) return fFrame;
        if (!ReestablishCurrent() || fFrame == nullptr) return nullptr;
        pos = fWork->fCurrentNode;
    }
    Fail(kFailCannotSplit);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Storing

bool HPosInfo::RewriteCurrent(const HBAbstractKey& path, unsigned short length, BlobProxy& data, bool hierarchy)
{
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        if (!SetCurrent(path, false)) return fFailure != kFailNone ? false : Fail(kFailDamaged);
        HPage& page = *Page();
        const HSlotPos pos = fWork->fCurrentNode;
        if (pos.fLevel == 0 || page.HasChildren(pos)) return Fail(kFailDamaged);
        if (hierarchy && pos.fLevel >= kMaxPageLevels) return Fail(kFailTooDeep);
        unsigned char subkey[256];
        if (!page.GetCurrentSubKey(pos, subkey, sizeof subkey)) return Fail(kFailDamaged);
        const unsigned need = HPage::InsertDataRoomNeeded(subkey, length, hierarchy);
        const unsigned have = page.GetBufferSize(pos);
        bool retry = false;
        if (!EnsureRoom(need > have ? need - have : 0, pos, retry)) return false;
        if (retry) continue;
        HBKey<255> old;
        page.FirstLeaf(old);
        const uint16_t child = page.Matrix().Get(pos).fChild;
        page.DeleteData(pos);
        HPage::HSlot slot;
        if (!page.InsertData(slot, pos, subkey, data, length, hierarchy)) return Fail(kFailDamaged);
        slot.fChild = child;
        page.Matrix().Ref(pos) = slot;
        if (hierarchy && !page.AddHierarchy(pos)) return Fail(kFailDamaged);
        fFrame->SetDirty();
        fWork->fCurrentState = 0;
        return AfterFirstKeyChange(fFrame, old);
    }
    return Fail(kFailCannotSplit);
}

bool HPosInfo::InsertAt(const HBAbstractKey& path, unsigned short length, BlobProxy& data)
{
    fFailure = kFailNone;
    if (SetPath(path, data, length, kSetPathInsert)) return true;
    if (fFailure != kFailNone) return false;
    if (!CurrentKnown()) return Fail(kFailDamaged);
    if (IsCurrentNode()) {
        HBKey<255> full;
        if (!FullKey(path, full)) return Fail(kFailBadKey);
        if (!DeleteSubtree(full, false)) return false;
        if (!SetCurrent(path, false)) return Fail(kFailDamaged);
    }
    HPage& page = *Page();
    const HSlotPos pos = fWork->fCurrentNode;
    const unsigned stored = page.HasData(pos) ? page.GetDataSize(pos) : 0;
    if (stored == length) {
        // The same length is overwritten in place; nothing moves.
        if (length > 0) {
            page.ModifyData(pos, data, length);
            fFrame->SetDirty();
        }
        return true;
    }
    return RewriteCurrent(path, length, data, false);
}

bool HPosInfo::InsertHierarchy()
{
    if (fWork->fCurrentKey.IsEmpty()) return true;
    if (!ReestablishCurrent() || !CurrentKnown() || fWork->fCurrentState != 0) return false;
    if (IsCurrentNode()) return true;
    if (Page()->IsMarker(fWork->fCurrentNode)) return false;
    if (fWork->fCurrentNode.fLevel >= kMaxPageLevels) return Fail(kFailTooDeep);
    HBKey<255> path(fWork->fCurrentKey);
    NullBlobProxy nothing;
    return RewriteCurrent(path, 0, nothing, true);
}

bool HPosInfo::InsertHierarchyAt(const HBAbstractKey& path)
{
    fFailure = kFailNone;
    if (!DeleteBelow(path)) {
        if (fFailure != kFailNone) return false;
        NullBlobProxy nothing;
        if (!SetPath(path, nothing, 0, kSetPathInsert) && fFailure != kFailNone) return false;
    }
    if (!SetCurrent(path, false)) return fFailure != kFailNone ? false : Fail(kFailDamaged);
    if (!InsertHierarchy()) return false;
    fWork->fCurrentKey = path;
    fWork->fCurrentState = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Deleting

bool HPosInfo::DeleteSubtree(const HBAbstractKey& full, bool keepHierarchy)
{
    if (!GotoFull(full)) return false;
    HPage& page = *Page();
    HSlotPos node;
    if (!WalkPage(page, full.Bytes(), node)) return Fail(kFailNoAnchor);
    const bool hasChildren = node.fLevel == 0 ? page.Matrix().Count(1) > 0 : page.HasChildren(node);
    if (hasChildren) {
        const bool continued = page.IsContinued(node);
        HBKey<255> old;
        page.FirstLeaf(old);
        HSlotPos first, last;
        page.NumChildren(node, first, last);
        HDeleteRange range;
        page.DeleteSection(first, last, range);
        page.ProcessDelete(range);
        if (keepHierarchy && !page.AddHierarchy(node)) return Fail(kFailDamaged);
        fFrame->SetDirty();
        const uint32_t firstNumber = fWork->fCurrentPage;
        uint32_t next = page.Header().fNextPage;
        bool ok = true;
        const bool sparse = page.Header().fFreeSpace > kMergeAbove;
        fWork->fCurrentNode = HSlotPos();
        DropFrame();
        // The rest of the hierarchy: whole pages in between, then the part before its end marker.
        for (unsigned guard = 0; ok && continued && next != 0; ++guard) {
            HFrame* frame = PinPage(next);
            if (frame == nullptr) return false;
            HPage& other = *frame->GetPage();
            HSlotPos copy;
            if (other.Header().fPhysLevel != 0 || !WalkPage(other, full.Bytes(), copy)) {
                UnpinPage(frame, false);
                return Fail(kFailDamaged);
            }
            HBKey<255> otherOld;
            other.FirstLeaf(otherOld);
            const uint32_t after = other.Header().fNextPage;
            if (other.IsContinued(copy)) {
                UnpinPage(frame, false);
                ok = DeletePageKeyed(next, otherOld);
                next = after;
                continue;
            }
            HSlotPos from, to;
            if (other.NumChildren(copy, from, to) > 0) {
                HDeleteRange tail;
                other.DeleteSection(from, to, tail);
                other.ProcessDelete(tail);
            }
            // The repeated copies left without children go too.
            for (HSlotPos x = copy; x.fLevel >= 1 && !other.HasChildren(x);) {
                const HSlotPos parent = other.FindParent(x);
                other.DeleteNode(x);
                x = parent;
            }
            frame->SetDirty();
            const uint32_t otherNumber = next;
            if (other.Matrix().Count(1) == 0) {
                UnpinPage(frame, false);
                ok = DeletePageKeyed(otherNumber, otherOld);
            } else {
                ok = AfterFirstKeyChange(frame, otherOld);
                UnpinPage(frame, false);
            }
            break;
        }
        // The first page's entry changes last: until the pages after it are gone, their entries
        // still run below its old first key.
        if (ok) {
            HFrame* frame = PinPage(firstNumber);
            if (frame == nullptr) return false;
            ok = AfterFirstKeyChange(frame, old);
            UnpinPage(frame, false);
        }
        if (ok && (sparse || continued)) ok = TryMergePage(firstNumber);
        return ok;
    }
    if (keepHierarchy && node.fLevel != 0) {
        DropFrame();
        HBKey<255> saved(fWork->fAnchorPath);
        fWork->fAnchorPath.Clear();
        fWork->fCurrentKey = full;
        const bool ok = InsertHierarchy();
        fWork->fAnchorPath = saved;
        return ok;
    }
    if (keepHierarchy && node.fLevel == 0 && !page.AddHierarchy(node)) return Fail(kFailDamaged);
    if (keepHierarchy) fFrame->SetDirty();
    return true;
}

bool HPosInfo::DeleteBelowCurrent()
{
    // Standing on the anchor itself: the root never loses its own hierarchy.
    if (fWork->fCurrentKey.IsEmpty()) {
        HBKey<255> anchor(fWork->fAnchorPath);
        return DeleteSubtree(anchor, anchor.IsEmpty());
    }
    if (!ReestablishCurrent() || !CurrentKnown()) return false;
    if (fWork->fCurrentNode.fLevel != 0 && !IsCurrentNode()) return true;
    HBKey<255> full;
    if (!FullKey(fWork->fCurrentKey, full)) return Fail(kFailBadKey);
    HBKey<255> relative(fWork->fCurrentKey);
    const bool ok = DeleteSubtree(full, false);
    fWork->fCurrentKey = relative;
    fWork->fCurrentNode = HSlotPos();
    if (ok) ReestablishCurrent();
    return ok;
}

bool HPosInfo::DeleteBelow(const HBAbstractKey& path)
{
    fFailure = kFailNone;
    if (!SetCurrent(path, true)) return false;
    return DeleteBelowCurrent();
}

bool HPosInfo::DeleteBelow()
{
    fFailure = kFailNone;
    HBKey<255> anchor(fWork->fAnchorPath);
    if (!DeleteSubtree(anchor, true)) return false;
    return First() || fFailure == kFailNone;
}

bool HPosInfo::DeleteAt(const HBAbstractKey& path)
{
    fFailure = kFailNone;
    if (path.IsEmpty()) return Fail(kFailBadKey);
    if (!SetCurrent(path, false)) return false;
    if (IsCurrentNode()) {
        HBKey<255> full;
        if (!FullKey(path, full)) return Fail(kFailBadKey);
        if (!DeleteSubtree(full, false)) return false;
        if (!SetCurrent(path, false)) return fFailure != kFailNone ? false : Fail(kFailDamaged);
    }
    HPage& page = *Page();
    const uint32_t number = fWork->fCurrentPage;
    HBKey<255> old;
    page.FirstLeaf(old);
    RemoveEntryOnPage(fFrame, fWork->fCurrentNode);
    const bool empty = page.Matrix().Count(1) == 0;
    const bool sparse = page.Header().fFreeSpace > kMergeAbove;
    bool ok = empty || AfterFirstKeyChange(fFrame, old);
    fWork->fCurrentNode = HSlotPos();
    DropFrame();
    if (empty) ok = DeletePageKeyed(number, old) && ok;
    else if (ok && sparse) ok = TryMergePage(number);
    fWork->fCurrentKey = path;
    fWork->fCurrentState = 2;
    return ok;
}

bool HPosInfo::DeletePage(uint32_t page)
{
    DropFrame();
    HFrame* frame = PinPage(page);
    if (frame == nullptr) return false;
    HBKey<255> key;
    frame->GetPage()->FirstLeaf(key);
    UnpinPage(frame, false);
    return DeletePageKeyed(page, key);
}

bool HPosInfo::DeletePageKeyed(uint32_t page, const HBAbstractKey& key)
{
    if (fFrame != nullptr && fFrame->GetPageNum() == page) DropFrame();
    if (page == 1) return Fail(kFailDamaged);
    HFrame* frame = PinPage(page);
    if (frame == nullptr) return false;
    HPage& content = *frame->GetPage();
    const unsigned level = content.Header().fPhysLevel;
    const uint32_t prev = content.Header().fPrevPage;
    const uint32_t next = content.Header().fNextPage;
    if (level == 0 && prev == 0 && next == 0) {
        // The only data page stays, holding the root's empty hierarchy.
        content.Empty();
        const bool ok = content.AddHierarchy(HSlotPos(0, 0));
        UnpinPage(frame, true);
        return ok || Fail(kFailDamaged);
    }
    HFrame* parent = nullptr;
    HSlotPos entry;
    if (!FindEntry(level + 1, key, page, parent, entry)) {
        UnpinPage(frame, false);
        return false;
    }
    HFrame* before = prev != 0 ? PinPage(prev) : nullptr;
    HFrame* after = next != 0 ? PinPage(next) : nullptr;
    if ((prev != 0 && before == nullptr) || (next != 0 && after == nullptr)) {
        UnpinPage(before, false);
        UnpinPage(after, false);
        UnpinPage(parent, false);
        UnpinPage(frame, false);
        return false;
    }
    if (before != nullptr) before->GetPage()->Header().fNextPage = next;
    if (after != nullptr) after->GetPage()->Header().fPrevPage = prev;
    HBKey<255> parentOld;
    parent->GetPage()->FirstLeaf(parentOld);
    RemoveEntryOnPage(parent, entry);
    content.Header().Unlink();
    Cache().FreePage(frame);
    UnpinPage(before, true);
    UnpinPage(after, true);
    return AfterEntryRemoved(parent, parentOld);
}

bool HPosInfo::ShrinkRoot()
{
    for (unsigned guard = 0; guard < kMaxPageLevels; ++guard) {
        HFrame* root = PinPage(1);
        if (root == nullptr) return false;
        HPage& rootPage = *root->GetPage();
        if (rootPage.Header().fPhysLevel <= 1 || !rootPage.HasOneLeaf()) {
            UnpinPage(root, false);
            return true;
        }
        uint32_t childNumber = 0;
        if (!EntryPage(rootPage, rootPage.FirstLeaf(), childNumber)) {
            UnpinPage(root, false);
            return Fail(kFailDamaged);
        }
        HFrame* child = PinPage(childNumber);
        if (child == nullptr) {
            UnpinPage(root, false);
            return false;
        }
        HPage& childPage = *child->GetPage();
        if (childPage.Header().fPrevPage != 0 || childPage.Header().fNextPage != 0 ||
            childPage.Header().fPhysLevel + 1 != rootPage.Header().fPhysLevel) {
            UnpinPage(child, false);
            UnpinPage(root, false);
            return true;
        }
        if (fFrame == root || fFrame == child) DropFrame();
        childPage.Header().fPrevPage = 0;
        childPage.Header().fNextPage = rootPage.Header().fNextPage;
        rootPage.Header().Unlink();
        Cache().SwapPages(root, child);
        Cache().FreePage(root);
        UnpinPage(child, true);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Merging

bool HPosInfo::MergePage(HFrame* left, HFrame* right)
{
    bool merged = false;
    return MergeInto(left, right, merged) && merged;
}

// Consumes right's pin only when merged.
bool HPosInfo::MergeInto(HFrame* left, HFrame* right, bool& merged)
{
    merged = false;
    if (left == nullptr || right == nullptr) return false;
    HBKey<255> rightKey;
    right->GetPage()->FirstLeaf(rightKey);
    const uint32_t rightNumber = right->GetPageNum();
    if (!left->GetPage()->MergePage(*right->GetPage())) return false;
    merged = true;
    AdjustMerge(right, left);
    left->SetDirty();
    UnpinPage(right, false);
    return DeletePageKeyed(rightNumber, rightKey);
}

bool HPosInfo::TryMergePage(uint32_t number)
{
    if (number == 1) return true;
    if (fFrame != nullptr && fFrame->GetPageNum() == number) DropFrame();
    HFrame* frame = PinPage(number);
    if (frame == nullptr) return false;
    const HPgHdr header = frame->GetPage()->Header();
    if (header.fPhysLevel == kFreePageLevel) {
        UnpinPage(frame, false);
        return true;
    }
    auto fits = [&header](HFrame* other) {
        const HPgHdr& h = other->GetPage()->Header();
        return h.fPhysLevel == header.fPhysLevel &&
               unsigned(header.fFreeSpace) + h.fFreeSpace >= HPage::kMergeFreeSpaceNeeded;
    };
    if (header.fNextPage != 0) {
        HFrame* right = PinPage(header.fNextPage);
        if (right == nullptr) {
            UnpinPage(frame, false);
            return false;
        }
        bool merged = false;
        const bool ok = fits(right) && MergeInto(frame, right, merged);
        if (merged) {
            UnpinPage(frame, true);
            return ok;
        }
        UnpinPage(right, false);
    }
    if (header.fPrevPage != 0) {
        HFrame* left = PinPage(header.fPrevPage);
        if (left == nullptr) {
            UnpinPage(frame, false);
            return false;
        }
        bool merged = false;
        const bool ok = fits(left) && MergeInto(left, frame, merged);
        UnpinPage(left, merged);
        if (merged) return ok;
    }
    UnpinPage(frame, false);
    return true;
}

void HPosInfo::TryMerge()
{
    if (fFrame == nullptr) return;
    const uint32_t number = fFrame->GetPageNum();
    fWork->fCurrentNode = HSlotPos();
    DropFrame();
    TryMergePage(number);
}

} // namespace Vireo
