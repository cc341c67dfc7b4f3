// HBPlusTree: the tree side of the serialised node stream. It walks the page buffers of the
// anchor's hierarchy in place, level by level and page by page under shared frame locks, and
// copies them as they are held (without the last-sibling bits), so that the stream equals the
// one the slot operations build entry by entry.
#include "Vireo/DBEngine/Storage/HBPlusTree.h"

#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace Vireo {

namespace {

bool IsDataFrame(HFrame* frame)
{
    const HPage* page = frame != nullptr ? frame->GetPage() : nullptr;
    return page != nullptr && page->Header().fPhysLevel == 0;
}

// The path of pos relative to the anchor: its full path without the anchor path.
bool RelativeToAnchor(const HPage& page, HSlotPos pos, const HBAbstractKey& anchorPath, HBKey<255>& out)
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

constexpr unsigned char kDataCodeBits = 0x07;

// The bytes of a buffer up to the end of its sub-key (flag, sub-key form, sub-key).
unsigned BareNodeSize(const unsigned char* buffer, unsigned size)
{
    const unsigned form = (buffer[0] >> 3) & 3;
    const unsigned bare = form < 3 ? 2 + form : size > 1 ? 2u + buffer[1] : size;
    return bare < size ? bare : size;
}


} // namespace

bool HBPlusTree::SerializeNode(HPosSlot& slot, unsigned char* out, unsigned* used, unsigned room, short& depth)
{
    DoNotSaveAnchorPosition();
    if (out == nullptr || used == nullptr) return false;
    if (slot.fFile == nullptr) slot.fFile = fFile;
    if (slot.fFile != fFile || fFile == nullptr || !fFile->IsOpen() || !fFile->IsLayoutEstablished() ||
        HBEngine::sEngine == nullptr || slot.fAnchorNode.IsNone())
        return false;
    if (depth <= 0) depth = 1;
    // A position that never moved stands before the anchor's first child.
    if (slot.fCurrentKey.IsEmpty()) AppendSubkey(slot.fCurrentKey.Bytes(), KBeginH);
    if (!RefreshAnchor(slot)) {
        DoNotSaveAnchorPosition();
        return false;
    }
    if (fCurrent == nullptr) return true;

    const unsigned anchorLevel = slot.fAnchorPath.SubKeyCount();
    const uint64_t cap = uint64_t(*used) + DAVISlot::kMaxStreamPiece;
    const unsigned limit = cap < room ? static_cast<unsigned>(cap) : room;
    bool complete = !IsDataFrame(fCurrent) || slot.fCurrentNode.IsNone();
    bool failed = false;
    HSlotPos pos = slot.fCurrentNode;
    // A stop node removed since the last piece: the search left the one before it.
    if (!complete && slot.fCurrentState == 1) ++pos.fIndex;

    ChainWatch watch;
    for (unsigned guard = 0; !complete && guard < 100000000; ++guard) {
        const HPage& page = *fCurrent->GetPage();
        if (pos.fLevel == 0 || pos.fLevel > kMaxPageLevels) {
            failed = true;
            break;
        }
        const unsigned count = page.Matrix().Count(pos.fLevel);
        if (pos.fIndex >= count) {
            const uint32_t from = fCurrent->GetPageNum();
            const uint32_t number = page.Header().fNextPage;
            if (number == 0) {
                complete = true;
                break;
            }
            const HSlotPos last(pos.fLevel, static_cast<uint16_t>(count > 0 ? count - 1 : 0));
            HBKey<255> lastKey;
            const bool haveLast = count > 0 && RelativeToAnchor(page, last, slot.fAnchorPath, lastKey);
            const uint16_t level = pos.fLevel;
            const uint64_t fromModCount = page.Header().GetModCount();
            // One frame lock at a time (see GetNextInSubTree); the next page must still follow.
            DoNotSaveAnchorPosition();
            NextPageProbe probe;
            HFrame* next = PinNextDataPage(fFile, from, number, probe);
            if (next != nullptr) {
                fCurrent = next;
                slot.fCurrentPage = next->GetPageNum();
                pos = HSlotPos(level, 0);
                continue;
            }
            // The chain changed after the page was read: the stream goes on after the last node
            // of this level, found again by its path.
            NullBlobProxy none;
            const bool stale = (probe.fStale || probe.fBroken) && !watch.IsBroken(fFile, from, fromModCount, probe);
            const bool found = stale && haveLast && SearchKeyInternal(slot, lastKey, nullptr, none);
            if (!stale || !haveLast || slot.fCurrentNode.IsNone() || slot.fCurrentNode.fLevel != level ||
                !IsDataFrame(fCurrent)) {
                failed = true;
                break;
            }
            pos = slot.fCurrentNode;
            if (found || slot.fCurrentState == 1) ++pos.fIndex;
            continue;
        }
        unsigned size = page.GetBufferSize(pos);
        if (size == 0) {
            failed = true;
            break;
        }
        const unsigned char* buffer = page.Data() + page.Matrix().Get(pos).fDataOffset;
        const unsigned char flag = buffer[0];
        const bool marker = flag == kBeginHierarchyFlag || flag == kEndHierarchyFlag;
        const bool hierarchy = !marker && page.HasChildren(pos);
        // A node travels as its flag and sub-key only: data it kept from a former value stays.
        if (hierarchy) size = BareNodeSize(buffer, size);
        if (uint64_t(*used) + size > limit) break;
        std::memcpy(out + *used, buffer, size);
        if (!marker) out[*used] = static_cast<unsigned char>(flag & ~kLastSiblingMark & ~(hierarchy ? kDataCodeBits : 0));
        *used += size;

        if (flag == kEndHierarchyFlag) {
            depth = static_cast<short>(depth - 1);
            // The end marker that closes the anchor's own hierarchy ends the stream too.
            if (depth <= 0 || pos.fLevel <= anchorLevel + 1) {
                complete = true;
                break;
            }
            const HSlotPos parent = page.FindParent(pos);
            if (parent.IsNone() || parent.fLevel == 0) {
                failed = true;
                break;
            }
            pos = HSlotPos(parent.fLevel, static_cast<uint16_t>(parent.fIndex + 1));
        } else if (hierarchy) {
            depth = static_cast<short>(depth + 1);
            HSlotPos child = pos;
            page.DescendSlot(KBeginH, child);
            if (child.fLevel != pos.fLevel + 1u) {
                failed = true;
                break;
            }
            pos = child;
        } else {
            ++pos.fIndex;
        }
    }

    if (complete) {
        depth = 0;
        slot.fCurrentKey.Clear();
        AppendSubkey(slot.fCurrentKey.Bytes(), KEndH);
        slot.fCurrentNode = HSlotPos();
        slot.fCurrentState = 0;
        SaveAnchorPosition(slot, true);
        return true;
    }
    // The node that did not fit (or could not be reached) is where the next call goes on.
    const HPage& page = *fCurrent->GetPage();
    HBKey<255> key;
    if (!failed && RelativeToAnchor(page, pos, slot.fAnchorPath, key)) {
        slot.fCurrentKey = key;
        slot.fCurrentNode = pos;
        slot.fCurrentState = 0;
    } else {
        slot.fCurrentNode = HSlotPos();
    }
    SaveAnchorPosition(slot, true);
    return false;
}

} // namespace Vireo
