// The page navigator's state, its saving and restoring, the search from the root through the
// index pages and the steps across pages. The changing operations are in HPosInfoChange.cpp.
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Task.h"

#include <cstring>

namespace Vireo {

namespace {

constexpr uint32_t kNavTag = 13;

HCacheMgr* CacheOf()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

unsigned char FlagOf(const HPage& page, HSlotPos pos)
{
    if (!page.Matrix().IsValid(pos)) return 0;
    const uint16_t offset = page.Matrix().Get(pos).fDataOffset;
    return offset < page.GetCapacity() ? page.Data()[offset] : 0;
}

// The key that index routing follows for a whole key: keys equal to a node's path go to the page
// that holds the node's begin marker.
void RouteKeyOf(const unsigned char* fullKey, HBKey<255>& route)
{
    route = fullKey;
    if (!EndsWithSentinel(route.Bytes()) && route.Length() <= 253) AppendSubkey(route.Bytes(), KBeginH);
}

// True when a data page holds leaves on both sides of a route key. Index entries and pages
// partition the keys in order, so routing from the root can lead to no other page: a position
// still on that page finds its key without the walk down the index. Only the page's present
// content is asked, so a page changed since the position was saved is judged as it is now.
bool DataPageCovers(const HPage& page, const unsigned char* route)
{
    if (page.Header().fPhysLevel != 0 || page.Matrix().Count(1) == 0) return false;
    HBKey<255> edge;
    page.FirstLeaf(edge);
    if (CompareFullKeys(edge.Bytes(), route) >= 0) return false;
    page.LastLeaf(edge);
    return CompareFullKeys(route, edge.Bytes()) < 0;
}

} // namespace

bool EndsWithSentinel(const unsigned char* raw)
{
    HKeyPos walk;
    const unsigned char* last = nullptr;
    while (walk.GetNextSubkey(raw)) last = walk.Current();
    return last != nullptr && last[0] == 0;
}

// ---------------------------------------------------------------------------------------------
// Construction and small helpers

HPosInfo::HPosInfo(HBFile* file) : fWork(&fSlot)
{
    fSlot.fFile = file;
    fSlot.fAnchorNode = HSlotPos(0, 0);
}

HPosInfo::HPosInfo(const HPosInfo& other) : fWork(&fSlot), fSlot(*other.fWork)
{
    fFrame = other.fFrame;
    if (fFrame != nullptr) fFrame->Pin(kNavTag);
    fFailure = other.fFailure;
}

HPosInfo::~HPosInfo()
{
    DropFrame();
}

bool HPosInfo::Fail(Failure why)
{
    if (fFailure == kFailNone) fFailure = why;
    return false;
}

bool HPosInfo::FailPage(uint32_t page)
{
    fDamageSeen = page != 0 ? page : 1;
    return Fail(kFailDamaged);
}

Error HPosInfo::LastError() const
{
    switch (fFailure) {
    case kFailNone: return Error();
    case kFailUnreadablePage: return Error(kHBErrPageUnreadable);
    case kFailDamaged: return Error(kHBErrDamaged);
    default: return Error(-1);
    }
}

HFrame* HPosInfo::PinPage(uint32_t page, uint32_t flags)
{
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || fWork->fFile == nullptr) {
        Fail(kFailNoFile);
        return nullptr;
    }
    if (page == 0) {
        Fail(kFailDamaged);
        return nullptr;
    }
    HFrame* frame = cache->PinPage(kNavTag, fWork->fFile, page, flags);
    if (frame == nullptr || frame->GetPage() == nullptr) {
        if (frame != nullptr) cache->UnpinPage(kNavTag, frame, false);
        Fail(kFailUnreadablePage);
        return nullptr;
    }
    return frame;
}

void HPosInfo::UnpinPage(HFrame* frame, bool dirty)
{
    if (frame == nullptr) return;
    if (HCacheMgr* cache = CacheOf()) cache->UnpinPage(kNavTag, frame, dirty);
}

void HPosInfo::DropFrame()
{
    if (fFrame == nullptr) return;
    HFrame* frame = fFrame;
    fFrame = nullptr;
    UnpinPage(frame, false);
}

void HPosInfo::TakeFrame(HFrame* frame, uint32_t page)
{
    if (frame != fFrame) {
        DropFrame();
        fFrame = frame;
    }
    fWork->fCurrentPage = page;
}

HPage* HPosInfo::Page() const
{
    return fFrame != nullptr ? fFrame->GetPage() : nullptr;
}

bool HPosInfo::CurrentKnown() const
{
    return fFrame != nullptr && !fWork->fCurrentNode.IsNone() && fFrame->GetPageNum() == fWork->fCurrentPage;
}

bool HPosInfo::FullKey(const HBAbstractKey& relative, HBKey<255>& out) const
{
    if (fWork->fAnchorPath.Length() + relative.Length() > 255) return false;
    out = fWork->fAnchorPath;
    out.Append(relative);
    return true;
}

bool HPosInfo::EntryPage(const HPage& page, HSlotPos pos, uint32_t& number)
{
    if (!page.Matrix().IsValid(pos) || page.HasChildren(pos)) return false;
    unsigned length = 0;
    const unsigned char* bytes = page.DataOf(pos, length);
    if (bytes == nullptr || length != 4) return false;
    number = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return number != 0;
}

HSlotPos HPosInfo::RouteLeaf(const HPage& page, const unsigned char* key)
{
    const HSlotPos none;
    HSlotPos node(0, 0);
    HKeyPos walk;
    while (walk.GetNextSubkey(key)) {
        HSlotPos first, last;
        if (page.NumChildren(node, first, last) == 0) return node.fLevel == 0 ? none : node;
        HSlotPos pos;
        if (page.FindSubkey(walk.Current(), first.fLevel, first.fIndex, last.fIndex + 1u, pos)) {
            node = pos;
            continue;
        }
        if (pos.fIndex > first.fIndex)
            return page.RightMostLeaf(HSlotPos(pos.fLevel, static_cast<uint16_t>(pos.fIndex - 1)));
        // Every child lies above the key: the entry before them, else the first of them.
        const HSlotPos before = page.FindPreviousLeaf(first);
        return before.IsNone() ? page.LeftMostLeaf(first) : before;
    }
    if (node.fLevel == 0) return page.Matrix().Count(1) ? page.FirstLeaf() : none;
    if (!page.HasChildren(node)) return node;
    const HSlotPos before = page.FindPreviousLeaf(node);
    return before.IsNone() ? page.LeftMostLeaf(node) : before;
}

// ---------------------------------------------------------------------------------------------
// Saving and restoring

bool HPosInfo::RestorePosition(HPosSlot& slot)
{
    DropFrame();
    fWork = &slot;
    fFailure = kFailNone;
    if (slot.fCurrentPage == 0) {
        fOwner = &slot;
        return true;
    }
    HCacheMgr* cache = CacheOf();
    HFrame* frame = cache != nullptr && slot.fFile != nullptr
                        ? cache->PinPage(kNavTag, slot.fFile, slot.fCurrentPage, kPinFreePageOK | kPinBeyondEOFOK,
                                         slot.fCachedFrame)
                        : nullptr;
    if (frame == nullptr || frame->GetPage() == nullptr) {
        if (frame != nullptr) cache->UnpinPage(kNavTag, frame, false);
        slot.fAnchorNode = HSlotPos();
        return Fail(kFailUnreadablePage);
    }
    fFrame = frame;
    fOwner = &slot;
    const HPage& page = *frame->GetPage();
    if (page.Header().fPhysLevel == kFreePageLevel || page.GetSCN() != slot.fModCount) slot.fCurrentNode = HSlotPos();
    return true;
}

void HPosInfo::SavePosition(HPosSlot& slot)
{
    fWork->fCachedFrame = fFrame;
    fWork->fModCount = fFrame != nullptr ? fFrame->GetPage()->GetSCN() : 0;
    if (fFrame == nullptr) fWork->fCurrentNode = HSlotPos();
    DropFrame();
    if (&slot != fWork) slot = *fWork;
}

void HPosInfo::SaveAnchorOnly(HPosSlot& slot) const
{
    slot.fAnchorPage = fWork->fAnchorPage;
    slot.fAnchorNode = fWork->fAnchorNode;
    slot.fAnchorPath = fWork->fAnchorPath;
}

void HPosInfo::DontSavePosition()
{
    DropFrame();
}

void HPosInfo::RefreshPosition(HPosSlot& slot)
{
    if (!RestorePosition(slot)) return;
    if (!fWork->fCurrentKey.IsEmpty()) {
        const uint8_t state = fWork->fCurrentState;
        HBKey<255> key(fWork->fCurrentKey);
        if (SetCurrent(key, true)) fWork->fCurrentState = state;
    }
    SavePosition(slot);
}

bool HPosInfo::ReestablishCurrent()
{
    if (fWork->fCurrentKey.IsEmpty()) return true;
    if (CurrentKnown() && Page()->Header().fPhysLevel == 0) return true;
    const uint8_t state = fWork->fCurrentState;
    HBKey<255> key(fWork->fCurrentKey);
    const bool found = SetCurrent(key, true);
    if (found) fWork->fCurrentState = state;
    return fFailure == kFailNone && CurrentKnown();
}

bool HPosInfo::SetCurrent(const HBAbstractKey& path, bool normalise)
{
    NullBlobProxy none;
    return SetPath(path, none, 0, normalise ? kSetPathNormalize : 0);
}

// ---------------------------------------------------------------------------------------------
// Finding

bool HPosInfo::SetToIndexRoot(HBFile* file, bool resetAnchor)
{
    DropFrame();
    if (file != nullptr) fWork->fFile = file;
    HFrame* root = PinPage(1);
    if (root == nullptr) return false;
    TakeFrame(root, 1);
    fWork->fCurrentNode = HSlotPos(0, 0);
    fWork->fCurrentState = 0;
    if (resetAnchor) {
        fWork->fAnchorPage = 1;
        fWork->fAnchorNode = HSlotPos(0, 0);
        fWork->fAnchorPath.Clear();
    }
    if (!root->GetPage()->IsIndexPage()) return Fail(kFailDamaged);
    return true;
}

bool HPosInfo::DescendLevel(const HBAbstractKey& path)
{
    HBKey<255> full;
    if (!FullKey(path, full)) return Fail(kFailBadKey);
    return DescendByKey(full.Bytes());
}

bool HPosInfo::DescendByKey(const unsigned char* fullKey)
{
    HBKey<255> route;
    RouteKeyOf(fullKey, route);
    return DescendByRoute(route.Bytes());
}

bool HPosInfo::DescendByRoute(const unsigned char* route)
{
    HPage* page = Page();
    if (page == nullptr || !page->IsIndexPage()) return Fail(kFailDamaged);
    const HSlotPos leaf = RouteLeaf(*page, route);
    uint32_t child = 0;
    if (!EntryPage(*page, leaf, child)) return Fail(kFailDamaged);
    const uint16_t level = page->Header().fPhysLevel;
    HFrame* frame = PinPage(child);
    if (frame == nullptr) return false;
    frame->GetPage()->PrefetchHead();
    if (frame->GetPage()->Header().fPhysLevel != level - 1) {
        UnpinPage(frame, false);
        return FailPage(child);
    }
    TakeFrame(frame, child);
    fWork->fCurrentNode = HSlotPos(0, 0);
    return true;
}

bool HPosInfo::GotoFull(const HBAbstractKey& full)
{
    if (!SetToIndexRoot(nullptr, false)) return false;
    HBKey<255> route;
    RouteKeyOf(full.Bytes(), route);
    for (unsigned guard = 0; Page()->IsIndexPage(); ++guard) {
        if (guard > kMaxPageLevels) return Fail(kFailDamaged);
        if (!DescendByRoute(route.Bytes())) return false;
    }
    return true;
}

HFrame* HPosInfo::RouteToLevel(unsigned level, const HBAbstractKey& key)
{
    HFrame* frame = PinPage(1);
    if (frame == nullptr) return nullptr;
    const unsigned rootLevel = frame->GetPage()->Header().fPhysLevel;
    if (level == 0 || level > rootLevel || rootLevel > kMaxPageLevels) {
        UnpinPage(frame, false);
        Fail(kFailDamaged);
        return nullptr;
    }
    HBKey<255> route(key);
    if (!EndsWithSentinel(route.Bytes()) && route.Length() <= 253) AppendSubkey(route.Bytes(), KBeginH);
    while (frame->GetPage()->Header().fPhysLevel > level) {
        const HPage& page = *frame->GetPage();
        uint32_t child = 0;
        if (!EntryPage(page, RouteLeaf(page, route.Bytes()), child)) {
            UnpinPage(frame, false);
            Fail(kFailDamaged);
            return nullptr;
        }
        HFrame* next = PinPage(child);
        const uint16_t expected = static_cast<uint16_t>(page.Header().fPhysLevel - 1);
        UnpinPage(frame, false);
        if (next == nullptr) return nullptr;
        if (next->GetPage()->Header().fPhysLevel != expected) {
            UnpinPage(next, false);
            FailPage(child);
            return nullptr;
        }
        frame = next;
    }
    return frame;
}

bool HPosInfo::PathSearch(const unsigned char* path, bool& exact)
{
    HPage* page = Page();
    exact = true;
    if (page == nullptr) return Fail(kFailDamaged);
    HSlotPos node = fWork->fCurrentNode.IsNone() ? HSlotPos(0, 0) : fWork->fCurrentNode;
    HKeyPos walk;
    while (walk.GetNextSubkey(path)) {
        if (node.fLevel != 0 && page->HasData(node)) break;
        HSlotPos pos = node;
        if (page->DescendSlot(walk.Current(), pos)) {
            node = pos;
            continue;
        }
        exact = false;
        HSlotPos first, last;
        if (page->NumChildren(node, first, last) == 0) break;
        if (pos.fIndex > last.fIndex) node = page->RightMostLeaf(last);
        else {
            const HSlotPos before = page->FindPreviousLeaf(pos);
            node = before.IsNone() ? page->LeftMostLeaf(pos) : before;
        }
        break;
    }
    fWork->fCurrentNode = node;
    return node.fLevel != 0 && page->HasData(node);
}

bool HPosInfo::DescendSlot(const unsigned char* subkey)
{
    HPage* page = Page();
    if (page == nullptr || fWork->fCurrentNode.IsNone()) return false;
    HSlotPos pos = fWork->fCurrentNode;
    const bool found = page->DescendSlot(subkey, pos);
    fWork->fCurrentNode = pos;
    return found;
}

bool HPosInfo::WalkPage(const HPage& page, const unsigned char* fullKey, HSlotPos& node)
{
    node = HSlotPos(0, 0);
    HKeyPos walk;
    while (walk.GetNextSubkey(fullKey)) {
        HSlotPos pos = node;
        if (!page.DescendSlot(walk.Current(), pos)) return false;
        node = pos;
    }
    return true;
}

bool HPosInfo::WalkOnPage(const unsigned char* fullKey, unsigned anchorSubkeys, HSlotPos& node, HSlotPos& insertPos,
                          unsigned& matched) const
{
    const HPage& page = *Page();
    node = HSlotPos(0, 0);
    matched = 0;
    HKeyPos walk;
    // The anchor was just found on this very page (GotoViaIndex): its sub-keys are not walked
    // again, the walk goes on from its node.
    if (anchorSubkeys > 0 && fWork->fAnchorPage == fWork->fCurrentPage && page.Matrix().IsValid(fWork->fAnchorNode)) {
        while (matched < anchorSubkeys && walk.GetNextSubkey(fullKey)) ++matched;
        if (matched == anchorSubkeys) {
            node = fWork->fAnchorNode;
        } else {
            matched = 0;
            walk = HKeyPos();
        }
    }
    while (walk.GetNextSubkey(fullKey)) {
        HSlotPos pos = node;
        if (!page.DescendSlot(walk.Current(), pos)) {
            insertPos = pos;
            return false;
        }
        node = pos;
        ++matched;
    }
    return true;
}

bool HPosInfo::GotoViaIndex(const HBAbstractKey& path)
{
    HBKey<255> full;
    // The page the position was restored on (a frame of this file, still naming that page) is
    // tried first: a run of nearby keys then costs no walk from the root.
    bool onPage = false;
    HBKey<255> route;
    bool routed = false;
    if (fFrame != nullptr && fFrame->GetFile() == fWork->fFile && fFrame->GetPageNum() == fWork->fCurrentPage &&
        FullKey(path, full)) {
        RouteKeyOf(full.Bytes(), route);
        routed = true;
        onPage = DataPageCovers(*Page(), route.Bytes());
    }
    if (!onPage) {
        if (!SetToIndexRoot(nullptr, false)) {
            fWork->fAnchorNode = fWork->fCurrentNode = HSlotPos();
            return false;
        }
        if (!routed) {
            if (!FullKey(path, full)) return Fail(kFailBadKey);
            RouteKeyOf(full.Bytes(), route);
        }
        for (unsigned guard = 0; Page()->IsIndexPage(); ++guard) {
            if (guard > kMaxPageLevels || !DescendByRoute(route.Bytes())) {
                fWork->fAnchorNode = fWork->fCurrentNode = HSlotPos();
                return guard > kMaxPageLevels ? Fail(kFailDamaged) : false;
            }
        }
    }
    HSlotPos node, insertPos;
    unsigned matched = 0;
    if (!WalkOnPage(fWork->fAnchorPath.Bytes(), 0, node, insertPos, matched)) {
        fWork->fAnchorNode = fWork->fCurrentNode = HSlotPos();
        return Fail(kFailNoAnchor);
    }
    fWork->fAnchorPage = fWork->fCurrentPage;
    fWork->fAnchorNode = node;
    fWork->fCurrentNode = node;
    return true;
}

bool HPosInfo::SetPath(const HBAbstractKey& path, BlobProxy& data, unsigned short length, unsigned short flags)
{
    fFailure = kFailNone;
    const bool insert = (flags & kSetPathInsert) != 0;
    const bool normalise = (flags & kSetPathNormalize) != 0;
    HBKey<255> full;
    if (!IsStorablePath(path.Bytes()) || !FullKey(path, full)) return Fail(kFailBadKey);
    if (insert && (EndsWithSentinel(path.Bytes()) || path.IsEmpty())) return Fail(kFailBadKey);
    const unsigned totalSubkeys = full.SubKeyCount();
    if (totalSubkeys > kMaxPathSubkeys) return insert ? Fail(kFailTooDeep) : false;
    const unsigned anchorSubkeys = fWork->fAnchorPath.SubKeyCount();

    bool inserted = false;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        if (!GotoViaIndex(path)) return false;
        HPage& page = *Page();
        // The new buffer goes after the used bytes: their lines come in while the walk waits.
        if (insert) page.PrefetchFreeArea();
        HSlotPos node, pos;
        unsigned matched = 0;
        if (WalkOnPage(full.Bytes(), anchorSubkeys, node, pos, matched)) {
            fWork->fCurrentNode = node;
            fWork->fCurrentState = 0;
            fWork->fCurrentKey = path;
            return insert ? inserted : true;
        }
        if (!insert) {
            fWork->fCurrentNode = pos;
            fWork->fCurrentState = 2;
            fWork->fCurrentKey = path;
            if (normalise) NormalizePos();
            return false;
        }
        // Insert the sub-keys from `matched` on, below node, all in one go once room is there.
        HKeyPos walk;
        const unsigned char* subkeys[kMaxPathSubkeys + 1];
        unsigned count = 0;
        while (walk.GetNextSubkey(full.Bytes()) && count <= kMaxPathSubkeys) subkeys[count++] = walk.Current();
        const bool needsHierarchy = node.fLevel != 0 && !page.HasChildren(node);
        if (count > kMaxPageLevels || (needsHierarchy && node.fLevel >= kMaxPageLevels)) return Fail(kFailTooDeep);
        unsigned room = needsHierarchy ? 2 : 0;
        for (unsigned i = matched; i < count; ++i) {
            const bool last = i + 1 == count;
            room += HPage::InsertDataRoomNeeded(subkeys[i], last ? length : 0, !last);
        }
        bool retry = false;
        if (!EnsureRoom(room, pos, retry)) return false;
        if (retry) continue;

        // The page's first leaf lies on the path of slots at index 0 of each level: the new nodes
        // (and markers) can reach it only through a slot at index 0, else the index entry stands.
        const bool firstMayChange = pos.fIndex == 0 || (needsHierarchy && node.fIndex == 0);
        HBKey<255> oldFirst;
        if (firstMayChange) page.FirstLeaf(oldFirst);
        if (needsHierarchy) {
            if (page.HasData(node)) {
                // A value that gets children stops being a value: its buffer is rewritten bare.
                unsigned char subkey[256];
                if (!page.GetCurrentSubKey(node, subkey, sizeof subkey)) return Fail(kFailDamaged);
                const uint16_t child = page.Matrix().Get(node).fChild;
                page.DeleteData(node);
                HPage::HSlot slot;
                NullBlobProxy nothing;
                if (!page.InsertData(slot, node, subkey, nothing, 0, true)) return Fail(kFailDamaged);
                slot.fChild = child;
                page.Matrix().Ref(node) = slot;
            }
            if (!page.AddHierarchy(node)) return Fail(kFailDamaged);
            pos = node;
            page.DescendSlot(subkeys[matched], pos);
        }
        NullBlobProxy nothing;
        for (unsigned i = matched; i < count; ++i) {
            const bool last = i + 1 == count;
            if (!page.InsertNode(pos, node, subkeys[i], last ? data : static_cast<BlobProxy&>(nothing), last ? length : 0,
                                 !last))
                return Fail(kFailDamaged);
            if (!last && !page.AddHierarchy(pos)) return Fail(kFailDamaged);
            node = pos;
            if (!last) {
                pos = node;
                page.DescendSlot(subkeys[i + 1], pos);
            }
        }
        fFrame->SetDirty();
        inserted = true;
        fWork->fCurrentNode = node;
        fWork->fCurrentState = 0;
        fWork->fCurrentKey = path;
        if (firstMayChange && !AfterFirstKeyChange(fFrame, oldFirst)) return false;
        return true;
    }
    return Fail(kFailCannotSplit);
}

bool HPosInfo::GetCurrentSubkey(unsigned char* bytes, unsigned short room) const
{
    if (!CurrentKnown()) return false;
    return Page()->GetCurrentSubKey(fWork->fCurrentNode, bytes, room);
}

bool HPosInfo::GetCurrentData(BlobProxy& out) const
{
    if (!CurrentKnown() || fWork->fCurrentState != 0) return false;
    const HPage& page = *Page();
    const HSlotPos pos = fWork->fCurrentNode;
    if (pos.fLevel == 0 || page.IsMarker(pos) || !page.HasData(pos)) return false;
    page.GetSlotData(pos, out);
    return true;
}

unsigned HPosInfo::GetCurrentDataLength() const
{
    if (!CurrentKnown() || fWork->fCurrentState != 0 || fWork->fCurrentNode.fLevel == 0) return 0;
    return Page()->GetDataSize(fWork->fCurrentNode);
}

bool HPosInfo::IsCurrentNode() const
{
    if (!CurrentKnown()) return false;
    if (fWork->fCurrentNode.fLevel == 0) return true;
    return Page()->HasChildren(fWork->fCurrentNode);
}

void HPosInfo::ReadCurrent(bool& node, unsigned* dataLength, BlobProxy& out) const
{
    if (dataLength != nullptr) *dataLength = 0;
    node = false;
    if (!CurrentKnown()) return;
    const HSlotPos pos = fWork->fCurrentNode;
    node = true;
    if (pos.fLevel == 0) return;
    const HPage& page = *Page();
    const unsigned char* data;
    unsigned length;
    const int flag = page.NodeOf(pos, data, length);
    node = flag >= 0 && flag != kBeginHierarchyFlag && flag != kEndHierarchyFlag && (flag & kHasChildrenFlag) != 0;
    if (node || fWork->fCurrentState != 0) return;
    if (dataLength != nullptr) *dataLength = length;
    if (data != nullptr) out.Write(data, length);
}

// ---------------------------------------------------------------------------------------------
// Moving

bool HPosInfo::First()
{
    HBKey<255> key;
    AppendSubkey(key.Bytes(), KBeginH);
    fFailure = kFailNone;
    if (!SetCurrent(key, true)) {
        fWork->fCurrentKey = key;
        return false;
    }
    return true;
}

bool HPosInfo::Last()
{
    HBKey<255> key;
    AppendSubkey(key.Bytes(), KEndH);
    fFailure = kFailNone;
    if (!SetCurrent(key, true)) {
        fWork->fCurrentKey = key;
        return false;
    }
    return true;
}

bool HPosInfo::StepTo(bool forward)
{
    fFailure = kFailNone;
    if (!ReestablishCurrent()) return false;
    if (fWork->fCurrentKey.IsEmpty()) return false;
    HSlotPos pos = fWork->fCurrentNode;
    if (pos.fLevel == 0 || pos.IsNone()) return false;
    const uint8_t state = fWork->fCurrentState;
    const unsigned char stopFlag = forward ? kEndHierarchyFlag : kBeginHierarchyFlag;
    if (state == 0 && FlagOf(*Page(), pos) == stopFlag) return false;

    int index = pos.fIndex;
    if (forward) index += state == 2 ? 0 : 1;
    else index -= state == 1 ? 0 : 1;
    bool moved = false;
    for (unsigned guard = 0; guard < 100000; ++guard) {
        const HPage& page = *Page();
        const int count = static_cast<int>(page.Matrix().Count(pos.fLevel));
        if (index >= 0 && index < count) {
            const HSlotPos at(pos.fLevel, static_cast<uint16_t>(index));
            // A node repeated from the neighbour page is the same entry: pass over it.
            if (moved && (forward ? page.IsContinuation(at) : page.IsContinued(at))) {
                index += forward ? 1 : -1;
                continue;
            }
            fWork->fCurrentNode = at;
            fWork->fCurrentState = 0;
            const unsigned char flag = FlagOf(page, at);
            if (flag == kEndHierarchyFlag || flag == kBeginHierarchyFlag) {
                fWork->fCurrentKey.Clear();
                AppendSubkey(fWork->fCurrentKey.Bytes(), flag == kEndHierarchyFlag ? KEndH : KBeginH);
                return false;
            }
            unsigned char subkey[256];
            if (!page.GetCurrentSubKey(at, subkey, sizeof subkey)) return Fail(kFailDamaged);
            fWork->fCurrentKey.Clear();
            AppendSubkey(fWork->fCurrentKey.Bytes(), subkey);
            // A walk reads the next entries soon; their buffers lie anywhere in the page.
            for (int ahead = 1; ahead <= 2; ++ahead) {
                const int next = index + (forward ? ahead : -ahead);
                if (next >= 0 && next < count) page.PrefetchNode(HSlotPos(pos.fLevel, static_cast<uint16_t>(next)));
            }
            return true;
        }
        const uint32_t neighbour = forward ? page.Header().fNextPage : page.Header().fPrevPage;
        if (neighbour == 0 || fWork->fCurrentPage == 1) return Fail(kFailDamaged);
        HFrame* frame = PinPage(neighbour);
        if (frame == nullptr) return false;
        frame->GetPage()->PrefetchHead();
        if (frame->GetPage()->Header().fPhysLevel != 0) {
            UnpinPage(frame, false);
            return FailPage(neighbour);
        }
        TakeFrame(frame, neighbour);
        moved = true;
        index = forward ? 0 : static_cast<int>(Page()->Matrix().Count(pos.fLevel)) - 1;
    }
    return Fail(kFailDamaged);
}

bool HPosInfo::Next()
{
    return StepTo(true);
}

bool HPosInfo::Prev()
{
    return StepTo(false);
}

bool HPosInfo::SetAnchorToCurrent()
{
    if (!ReestablishCurrent() || !CurrentKnown() || fWork->fCurrentState != 0) return false;
    const HSlotPos pos = fWork->fCurrentNode;
    if (pos.fLevel == 0) return First();
    if (Page()->IsMarker(pos)) return false;
    HBKey<255> anchor;
    if (!FullKey(fWork->fCurrentKey, anchor)) return Fail(kFailBadKey);
    const bool hasChildren = Page()->HasChildren(pos);
    fWork->fAnchorPath = anchor;
    fWork->fAnchorPage = fWork->fCurrentPage;
    fWork->fAnchorNode = pos;
    if (!hasChildren) {
        fWork->fCurrentKey.Clear();
        AppendSubkey(fWork->fCurrentKey.Bytes(), KBeginH);
        fWork->fCurrentNode = HSlotPos();
        return false;
    }
    return First();
}

bool HPosInfo::Hoist(unsigned count)
{
    ReestablishCurrent();
    if (count == 0) return true;
    HBKey<255> anchor(fWork->fAnchorPath);
    unsigned climbed = 0;
    HBKey<255> removed;
    while (climbed < count && !anchor.IsEmpty()) {
        HBKey<255> last;
        anchor.ExtractLast(last);
        HBKey<255> joined;
        joined.Append(last);
        joined.Append(removed);
        removed = joined;
        anchor.TruncateLast();
        ++climbed;
    }
    fWork->fAnchorPath = anchor;
    fWork->fCurrentKey = removed;
    fWork->fCurrentState = 0;
    fWork->fCurrentNode = HSlotPos();
    fWork->fAnchorNode = HSlotPos();
    return climbed == count;
}

void HPosInfo::NormalizePos()
{
    const HPage* page = Page();
    if (page == nullptr || fWork->fCurrentNode.IsNone() || fWork->fCurrentNode.fLevel == 0) return;
    const unsigned count = page->Matrix().Count(fWork->fCurrentNode.fLevel);
    if (count > 0 && fWork->fCurrentNode.fIndex >= count) {
        fWork->fCurrentNode.fIndex = static_cast<uint16_t>(count - 1);
        fWork->fCurrentState = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Progress

void HPosInfo::BeginTask(Task* task, const unistring* message)
{
    if (task == nullptr) return;
    task->Begin(message);
}

bool HPosInfo::ContinueTask(Task* task, int64_t value)
{
    if (task == nullptr) return true;
    return task->Continue(value);
}

bool HPosInfo::ContinueTask(Task* task)
{
    if (task == nullptr) return true;
    return task->Continue(task->GetCurrentValue());
}

void HPosInfo::EndTask(Task* task)
{
    if (task == nullptr) return;
    task->End();
}

// ---------------------------------------------------------------------------------------------
// Notices. A change that concerns the current page leaves the current entry to be found again
// from its key, which gives the same answer the index arithmetic would.

void HPosInfo::AdjustDelNodes(HFrame* frame, HSlotPos first, HSlotPos last, uint16_t level)
{
    (void)level;
    if (frame != fFrame || fWork->fCurrentNode.IsNone() || fWork->fCurrentNode.fLevel != first.fLevel) return;
    HPage* page = frame->GetPage();
    if (page == nullptr || page->Header().fPhysLevel != 0) return;
    const unsigned deleted = last.fIndex >= first.fIndex ? last.fIndex - first.fIndex + 1u : 0u;
    if (fWork->fCurrentNode.fIndex > last.fIndex) fWork->fCurrentNode.fIndex = static_cast<uint16_t>(fWork->fCurrentNode.fIndex - deleted);
    else if (fWork->fCurrentNode.fIndex >= first.fIndex) fWork->fCurrentNode = HSlotPos();
}

void HPosInfo::AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level)
{
    if (fWork->fCurrentNode.IsNone() || fWork->fCurrentNode.fLevel == 0 || fWork->fCurrentNode.fLevel > kMaxPageLevels)
        return;
    const unsigned at = fWork->fCurrentNode.fLevel - 1u;
    if (range.fFirst[at] == HDeleteRange::kNone) {
        // Deeper or shallower runs can still move the current level's parents: find it again.
        if (frame == fFrame) fWork->fCurrentNode = HSlotPos();
        return;
    }
    AdjustDelNodes(frame, HSlotPos(fWork->fCurrentNode.fLevel, range.fFirst[at]),
                   HSlotPos(fWork->fCurrentNode.fLevel, range.fLast[at]), level);
}

void HPosInfo::AdjustSplit(HFrame* right, const bool* continuation)
{
    (void)right, (void)continuation;
    fWork->fCurrentNode = HSlotPos();
}

void HPosInfo::AdjustMerge(HFrame* right, HFrame* left)
{
    (void)left;
    if (right == fFrame) fWork->fCurrentNode = HSlotPos();
}

void HPosInfo::AdjustShareToLeft(HFrame* left, const uint16_t* countsBefore, const uint16_t* moved, uint16_t overlap)
{
    (void)left, (void)countsBefore, (void)moved, (void)overlap;
    fWork->fCurrentNode = HSlotPos();
}

} // namespace Vireo
