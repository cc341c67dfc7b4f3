// Splitting, merging and sharing pages; see HPage.h.
#include "Vireo/DBEngine/Storage/HPage.h"

#include <cstring>
#include <vector>

namespace Vireo {

namespace {

const HSlotPos kNoPos(0xFFFF, 0xFFFF);

} // namespace

bool HPage::IsInner(HSlotPos pos) const
{
    if (pos.fLevel == 0) return true;
    if (pos.fLevel >= kMaxPageLevels || !HasChildren(pos)) return false;
    unsigned from, to;
    ChildRange(pos, from, to);
    return to > from;
}

// ---------------------------------------------------------------------------------------------
// Split point

bool HPage::RecurFindSplitPoint(HSlotPos pos, HSlotPos& split, unsigned& accumulated, unsigned target,
                                HSlotPos excluded1, HSlotPos excluded2) const
{
    unsigned from, to;
    ChildRange(pos, from, to);
    const auto level = static_cast<uint16_t>(pos.fLevel + 1);
    for (unsigned i = from; i < to && accumulated < target; ++i) {
        const HSlotPos child(level, static_cast<uint16_t>(i));
        const unsigned size = GetBufferSize(child);
        if (IsInner(child)) {
            accumulated += size;
            if (accumulated < target) RecurFindSplitPoint(child, split, accumulated, target, excluded1, excluded2);
            continue;
        }
        if (child == excluded1 || child == excluded2) continue;
        if (accumulated + size <= target) {
            split = child;
        } else if (!split.IsNone() && target - accumulated < accumulated + size - target) {
            // The target lies in this leaf's first half: cut before it.
            accumulated = target;
            break;
        } else {
            split = child;
        }
        accumulated += size;
    }
    if (accumulated >= target && to - from >= 2 && split == HSlotPos(level, static_cast<uint16_t>(to - 2))) {
        const HSlotPos last(level, static_cast<uint16_t>(to - 1));
        if (IsMarker(last) && Data()[Matrix().Get(last).fDataOffset] == kEndHierarchyFlag) split = last;
    }
    return !split.IsNone();
}

HSlotPos HPage::FindSplitPoint(HSlotPos start, HSlotPos& split, unsigned& accumulated, unsigned target,
                               HSlotPos excluded1, HSlotPos excluded2) const
{
    split = HSlotPos();
    RecurFindSplitPoint(start, split, accumulated, target, excluded1, excluded2);
    if (split.IsNone()) return split;
    auto isEnd = [&](HSlotPos p) { return IsMarker(p) && Data()[Matrix().Get(p).fDataOffset] == kEndHierarchyFlag; };
    const HSlotPos lastLeaf = LastLeaf();
    HSlotPos candidate = split;
    for (;;) {
        HSlotPos moved = candidate;
        for (HSlotPos next = FindNextLeaf(moved); !next.IsNone() && isEnd(next); next = FindNextLeaf(moved)) moved = next;
        // Following end markers to the page's last leaf would leave the right page empty:
        // cut before the candidate instead.
        if (!(moved == lastLeaf)) {
            split = moved;
            return split;
        }
        candidate = FindPreviousLeaf(candidate);
        while (!candidate.IsNone() && (candidate == excluded1 || candidate == excluded2)) candidate = FindPreviousLeaf(candidate);
        if (candidate.IsNone()) {
            split = HSlotPos();
            return split;
        }
    }
}

HSlotPos HPage::ChooseSplitPoint(HSlotPos insertPos, bool sequentialFill) const
{
    if (Matrix().Count(1) == 0) return HSlotPos();
    const bool index = IsIndexPage();
    if (sequentialFill && !index && insertPos.fIndex > 0 && insertPos.fLevel >= 1 && insertPos.fLevel <= kMaxPageLevels) {
        const HSlotPos before(insertPos.fLevel, static_cast<uint16_t>(insertPos.fIndex - 1));
        // Only when something stays for the right page.
        if (Matrix().IsValid(before) && !(RightMostLeaf(before) == LastLeaf())) return before;
    }
    HSlotPos split;
    unsigned accumulated = 0;
    return FindSplitPoint(HSlotPos(0, 0), split, accumulated, SplitTarget(), index ? insertPos : kNoPos, LastLeaf());
}

// ---------------------------------------------------------------------------------------------
// Split through the stored form

bool HPage::SplitPage(HSlotPos insertPos, HPage& right, uint32_t thisNumber, uint32_t rightNumber,
                      bool sequentialFill, HSlotPos& split)
{
    split = ChooseSplitPoint(insertPos, sequentialFill);
    if (split.IsNone() || right.fCapacity != fCapacity) return false;
    while (IsInner(split)) {
        unsigned from, to;
        ChildRange(split, from, to);
        split = HSlotPos(static_cast<uint16_t>(split.fLevel + 1), static_cast<uint16_t>(from));
    }
    std::vector<unsigned char> leftImage(HPgHdr::kSize + fCapacity, 0), rightImage(HPgHdr::kSize + fCapacity, 0);
    ToDiskFmt(leftImage.data(), split, true);
    ToDiskFmt(rightImage.data(), split, false);

    // Decode both before touching either page, so a failure leaves this page as it was.
    HPage left(fCapacity), next(fCapacity);
    HPgHdr leftHeader, rightHeader;
    leftHeader.FromDisk(leftImage.data());
    rightHeader.FromDisk(rightImage.data());
    const uint32_t oldNext = fHeader.fNextPage;
    leftHeader.fNextPage = rightNumber;
    rightHeader.fPrevPage = thisNumber;
    rightHeader.fNextPage = oldNext;
    left.fHeader = leftHeader;
    std::memcpy(left.fData, leftImage.data() + HPgHdr::kSize, fCapacity);
    next.fHeader = rightHeader;
    std::memcpy(next.fData, rightImage.data() + HPgHdr::kSize, fCapacity);
    if (!left.FromDiskFmt(false) || !next.FromDiskFmt(false)) return false;
    *this = std::move(left);
    right = std::move(next);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Split by copying slots

bool HPage::SplitPage(HSlotPos insertPos, bool sequentialFill, HPage& left, HPage& right, uint32_t thisNumber,
                      uint32_t rightNumber, bool* continuation) const
{
    const HSlotPos split = ChooseSplitPoint(insertPos, sequentialFill);
    if (split.IsNone() || left.fCapacity != fCapacity || right.fCapacity != fCapacity) return false;
    // The split node's path from level 1.
    HSlotPos path[kMaxPageLevels + 1];
    for (HSlotPos p = split; p.fLevel >= 1 && p.fLevel <= kMaxPageLevels; p = FindParent(p)) path[p.fLevel] = p;

    HPage l(fCapacity), r(fCapacity);
    l.fHeader = fHeader;
    l.fHeader.fFreeSpace = fCapacity;
    l.fHeader.fNextPage = rightNumber;
    r.fHeader = l.fHeader;
    r.fHeader.fPrevPage = thisNumber;
    r.fHeader.fNextPage = fHeader.fNextPage;
    bool bits[kMaxPageLevels + 1] = {};
    HSlotPos onLeft[kMaxPageLevels + 1], onRight[kMaxPageLevels + 1], current[kMaxPageLevels + 1];
    onLeft[0] = onRight[0] = HSlotPos(0, 0);
    bool rightSide = false;
    bool ok = true;

    auto append = [&](HPage& dest, HSlotPos* mapped, HSlotPos pos) {
        HAppendRec record{mapped[pos.fLevel - 1], HSlotPos(pos.fLevel, static_cast<uint16_t>(dest.Matrix().Count(pos.fLevel)))};
        const HSlotPos at = record.fInsert;
        if (!dest.AppendSlot(record, *this, pos)) return false;
        mapped[pos.fLevel] = at;
        return true;
    };
    // Pre-order walk; the nodes after the split node and its subtree go right, under copies of
    // the split node's ancestors made when the first of their later descendants arrives.
    auto walk = [&](auto& self, HSlotPos pos) -> void {
        unsigned from, to;
        ChildRange(pos, from, to);
        const auto level = static_cast<uint16_t>(pos.fLevel + 1);
        for (unsigned i = from; i < to && ok; ++i) {
            const HSlotPos child(level, static_cast<uint16_t>(i));
            current[level] = child;
            if (!rightSide) {
                ok = append(l, onLeft, child);
            } else {
                for (unsigned k = 1; k < level && ok; ++k) {
                    if (!bits[k] && current[k] == path[k]) {
                        ok = append(r, onRight, path[k]);
                        bits[k] = true;
                    }
                }
                if (ok) ok = append(r, onRight, child);
            }
            if (ok && IsInner(child)) self(self, child);
            if (child == split) rightSide = true;
        }
    };
    walk(walk, HSlotPos(0, 0));
    if (!ok || r.Matrix().Count(1) == 0) return false;
    left = std::move(l);
    right = std::move(r);
    if (continuation != nullptr)
        for (unsigned k = 0; k <= kMaxPageLevels; ++k) continuation[k] = bits[k];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Merge

bool HPage::MergePage(const HPage& right)
{
    if (fCapacity != right.fCapacity || fHeader.fFreeSpace > fCapacity || right.fHeader.fFreeSpace > right.fCapacity) return false;
    if (unsigned(fHeader.fFreeSpace) + right.fHeader.fFreeSpace < kMergeFreeSpaceNeeded) return false;
    // Merge into a copy so that a node that does not fit leaves this page untouched.
    HPage merged(*this);
    if (!merged.RecurMergePage(right, HSlotPos(0, 0), HSlotPos(0, 0), true)) return false;
    *this = std::move(merged);
    return true;
}

bool HPage::RecurMergePage(const HPage& right, HSlotPos rightPos, HSlotPos leftParent, bool shared)
{
    unsigned from, to;
    right.ChildRange(rightPos, from, to);
    const auto level = static_cast<uint16_t>(rightPos.fLevel + 1);
    unsigned char scratchA[4], scratchB[4];
    for (unsigned i = from; i < to; ++i) {
        const HSlotPos child(level, static_cast<uint16_t>(i));
        if (shared && i == 0 && fMatrix.Count(level) > 0) {
            const HSlotPos last = LastSlotAtLevel(level);
            if (FindParent(last) == leftParent &&
                CmpDaviKey(SubKeyOf(last, scratchA), right.SubKeyOf(child, scratchB)) == 0) {
                // The same node continued: walk its children under the left copy.
                if (right.IsInner(child) && !RecurMergePage(right, child, last, true)) return false;
                continue;
            }
        }
        HAppendRec record{leftParent, HSlotPos(level, static_cast<uint16_t>(fMatrix.Count(level)))};
        const HSlotPos at = record.fInsert;
        if (!AppendSlot(record, right, child)) return false;
        if (right.IsInner(child) && !RecurMergePage(right, child, at, false)) return false;
    }
    return true;
}

uint16_t HPage::FindOverlapLevel(const HPage& right) const
{
    uint16_t count = 0;
    if (!right.IsIndexPage()) {
        for (unsigned level = 1; level <= kMaxPageLevels; ++level) {
            const HSlotPos first(static_cast<uint16_t>(level), 0);
            if (!right.fMatrix.IsValid(first) || !right.IsInner(first) || !right.IsContinuation(first)) break;
            ++count;
        }
        return count;
    }
    unsigned char scratchA[4], scratchB[4];
    for (unsigned level = 1; level <= kMaxPageLevels; ++level) {
        if (fMatrix.Count(level) == 0 || right.fMatrix.Count(level) == 0) break;
        const HSlotPos mine = LastSlotAtLevel(level);
        const HSlotPos theirs(static_cast<uint16_t>(level), 0);
        if (CmpDaviKey(SubKeyOf(mine, scratchA), right.SubKeyOf(theirs, scratchB)) != 0) break;
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Share to the left neighbour

bool HPage::ShareToLeft(HPage& left, HSlotPos insertPos, uint16_t* countsBefore, uint16_t* moved, uint16_t& overlap)
{
    const HSlotPos stop = FindPreviousLeaf(insertPos);
    if (stop.IsNone() || left.fCapacity != fCapacity || left.fHeader.fFreeSpace > left.fCapacity) return false;
    uint16_t before[kMaxPageLevels + 1] = {}, done[kMaxPageLevels + 1] = {};
    for (unsigned k = 1; k <= kMaxPageLevels; ++k) before[k] = static_cast<uint16_t>(left.fMatrix.Count(k));
    overlap = left.FindOverlapLevel(*this);
    // The overlapping ancestors must really be there on the left page.
    for (unsigned k = 1; k <= overlap; ++k)
        if (left.fMatrix.Count(k) == 0) return false;

    HPage saved(left);
    HSlotPos onLeft[kMaxPageLevels + 1];
    onLeft[0] = HSlotPos(0, 0);
    for (unsigned k = 1; k <= overlap; ++k) onLeft[k] = left.LastSlotAtLevel(k);
    std::vector<HSlotPos> appended; // left positions in the order appended
    size_t appendedAtLastLeaf = 0;
    bool anyLeaf = false;

    // Returns true when every child of pos moved completely.
    auto walk = [&](auto& self, HSlotPos pos, bool sharedPath) -> bool {
        unsigned from, to;
        ChildRange(pos, from, to);
        const auto level = static_cast<uint16_t>(pos.fLevel + 1);
        for (unsigned i = from; i < to; ++i) {
            const HSlotPos child(level, static_cast<uint16_t>(i));
            const bool inner = IsInner(child);
            if (sharedPath && i == 0 && level <= overlap) {
                if (!self(self, child, true)) return false;
                ++done[level];
                continue;
            }
            if (child == stop || GetBufferSize(child) > left.fHeader.fFreeSpace) return false;
            HAppendRec record{onLeft[level - 1], HSlotPos(level, static_cast<uint16_t>(left.fMatrix.Count(level)))};
            const HSlotPos at = record.fInsert;
            if (!left.AppendSlot(record, *this, child)) return false;
            onLeft[level] = at;
            appended.push_back(at);
            if (inner) {
                if (!self(self, child, false)) return false;
            } else {
                anyLeaf = true;
                appendedAtLastLeaf = appended.size();
            }
            ++done[level];
        }
        return true;
    };
    walk(walk, HSlotPos(0, 0), true);
    if (!anyLeaf) {
        left = std::move(saved);
        return false;
    }
    // Ancestors appended after the last moved leaf carry nothing: take them back.
    uint16_t takeBack[kMaxPageLevels + 1] = {};
    for (size_t i = appendedAtLastLeaf; i < appended.size(); ++i) ++takeBack[appended[i].fLevel];
    left.RemoveFromBack(takeBack);
    RemoveFromFront(done);
    if (countsBefore != nullptr) std::memcpy(countsBefore, before, sizeof before);
    if (moved != nullptr) std::memcpy(moved, done, sizeof done);
    return true;
}

void HPage::RemoveFromFront(const uint16_t* counts)
{
    HDeleteRange range;
    for (unsigned level = kMaxPageLevels; level >= 1; --level) {
        const unsigned n = std::min<unsigned>(counts[level], fMatrix.Count(level));
        if (n == 0) continue;
        DeleteNodes(HSlotPos(static_cast<uint16_t>(level), 0), HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(n - 1)),
                    range);
    }
    ProcessDelete(range);
}

void HPage::RemoveFromBack(const uint16_t* counts)
{
    for (unsigned level = kMaxPageLevels; level >= 1; --level) {
        const unsigned n = std::min<unsigned>(counts[level], fMatrix.Count(level));
        for (unsigned j = 0; j < n; ++j) DeleteNode(LastSlotAtLevel(level));
    }
}

} // namespace Vireo
