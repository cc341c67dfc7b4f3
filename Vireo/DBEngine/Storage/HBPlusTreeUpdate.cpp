// HBPlusTree updates under page-level locking: storing, transforming and deleting entries of a
// file's key tree inside sub-transactions. Each update first tries the position's cached data
// page alone; when that page cannot decide, or the change needs ancestors or neighbours the
// sub-transaction does not hold, everything is released and the update starts again from the
// root keeping more pages. Every step is checked before it changes a page, so a restart always
// finds a whole tree.
#include "Vireo/DBEngine/Storage/HBPlusTree.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Thread.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Vireo {

namespace {

constexpr int kCategoryAlwaysPrint = 2;
constexpr int kCategoryDAVI = 14;
// Restarts of one update before it gives up (the pages it needs stay busy or keep changing).
constexpr unsigned kMaxRestarts = 64;
// Whole pages removed from inside one hierarchy count as progress, not as restarts.
constexpr unsigned kMaxSteps = 1u << 20;
constexpr unsigned kMergeWorthyAbove = SubTransaction::kMergeThreshold - 1;

HCacheMgr* CacheOf()
{
    return HBEngine::sEngine != nullptr ? &HBEngine::sEngine->GetCache() : nullptr;
}

bool FileUsable(HBFile* file)
{
    return file != nullptr && file->IsOpen() && file->IsLayoutEstablished() && HBEngine::sEngine != nullptr;
}

bool SameKey(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return a.Length() == b.Length() && std::memcmp(a.Bytes(), b.Bytes(), a.Size()) == 0;
}

// Anchor path followed by key; false when the whole path would not be a key of the tree.
bool JoinKey(const HBAbstractKey& anchor, const HBAbstractKey& key, HBKey<255>& full)
{
    if (anchor.Length() + key.Length() > 255) return false;
    full.Concat(anchor, key);
    return full.SubKeyCount() <= kMaxPageLevels;
}

// What the search of a full key in one data page found.
struct PageFind
{
    bool found = false;
    bool anchorMissing = false;
    // The page can tell where the key belongs (it lies strictly inside the page's content).
    bool confirmed = false;
    // The parent of the missing part has children on another page only.
    bool elsewhere = false;
    HSlotPos pos;    // found: the entry
    HSlotPos parent; // missing: the node the missing part goes under
    HSlotPos insert; // missing: where its first node goes
    unsigned matched = 0;
    unsigned count = 0;
    const unsigned char* subkeys[kMaxPageLevels + 1] = {};
};

// Walks full through the page from the root. A node, or an insertion point, that is neither the
// first nor the last of its level on the page confirms the page: everything below it is here.
void FindOnPage(const HPage& page, const HBAbstractKey& full, unsigned anchorCount, bool confirmed,
                PageFind& r)
{
    r = PageFind();
    r.confirmed = confirmed;
    HKeyPos walk;
    while (walk.GetNextSubkey(full.Bytes()) && r.count <= kMaxPageLevels)
        r.subkeys[r.count++] = walk.Current();
    HSlotPos pos(0, 0);
    for (unsigned i = 0; i < r.count; ++i) {
        HSlotPos first, last;
        const unsigned n = pos.fLevel < kMaxPageLevels ? page.NumChildren(pos, first, last) : 0;
        if (n == 0) {
            r.matched = i;
            r.parent = pos;
            r.insert = pos;
            page.DescendSlot(r.subkeys[i], r.insert);
            r.elsewhere = pos.fLevel == 0 || page.HasChildren(pos);
            r.anchorMissing = i < anchorCount;
            if (r.elsewhere) r.confirmed = false;
            return;
        }
        HSlotPos at;
        const bool found = page.FindSubkey(r.subkeys[i], first.fLevel, first.fIndex, last.fIndex + 1u, at);
        const unsigned levelCount = page.Matrix().Count(at.fLevel);
        if (!r.confirmed && at.fIndex >= 1 && (found ? at.fIndex + 1u < levelCount : at.fIndex < levelCount))
            r.confirmed = true;
        if (!found) {
            r.matched = i;
            r.parent = pos;
            r.insert = at;
            r.anchorMissing = i < anchorCount;
            return;
        }
        pos = at;
    }
    r.found = true;
    r.pos = pos;
    r.matched = r.count;
}

void LogDAVI(const std::string& text)
{
    Thread::DebugLine(kCategoryDAVI, text);
}

void ReportDamage(HBFile* file, HFrame* frame, const char* what)
{
    Thread::DebugLine(kCategoryAlwaysPrint, std::string("***B+Tree update: ") + what + " on page " +
                                                std::to_string(frame != nullptr ? frame->GetPageNum() : 0));
    if (file != nullptr) file->ForceClose(Error(kHBErrPageUnreadable));
}

// The highest node of the branch that ends at pos on this page: climbing while the parent is not
// the root and has no other child here.
HSlotPos BranchTop(const HPage& page, HSlotPos pos)
{
    HSlotPos top = pos;
    while (top.fLevel > 1) {
        const HSlotPos parent = page.FindParent(top);
        HSlotPos first, last;
        if (parent.IsNone() || page.NumChildren(parent, first, last) != 1) break;
        top = parent;
    }
    return top;
}

void DeleteSectionOf(HPage& page, HSlotPos first, HSlotPos last)
{
    HDeleteRange range;
    page.DeleteSection(first, last, range);
    page.ProcessDelete(range);
}

// A node whose children all lie on other pages is written again as a bare entry here.
bool ClearChildrenOf(HPage& page, HSlotPos node)
{
    unsigned char subkey[256];
    if (!page.GetCurrentSubKey(node, subkey, sizeof subkey)) return false;
    const uint16_t child = page.Matrix().Get(node).fChild;
    page.DeleteData(node);
    NullBlobProxy none;
    HPage::HSlot fresh;
    if (!page.InsertData(fresh, node, subkey, none, 0, false)) return false;
    fresh.fChild = child;
    page.Matrix().Ref(node) = fresh;
    return true;
}

enum class Step { kDone, kFailed, kRestart, kProgress };

// Every update starts so: the position's current page is let go, and the slot, its file and key
// (when given) must allow a change; full = anchor path + key.
bool StartUpdate(HBPlusTree& tree, HPosSlot& slot, const HBAbstractKey* key, HBKey<255>& full)
{
    tree.DoNotSaveAnchorPosition();
    HBFile* file = tree.GetFile();
    if (slot.fFile == nullptr) slot.fFile = file;
    if (slot.fFile != file || !FileUsable(file) || slot.fAnchorNode.IsNone()) return false;
    if (key == nullptr) return true;
    return !key->IsEmpty() && IsStorablePath(key->Bytes()) && JoinKey(slot.fAnchorPath, *key, full);
}

// The search that opens an update step. A missing anchor ends the step (false, with end): it
// starts over when the page could not decide, else it fails and the slot forgets its anchor.
bool FindForStep(HPosSlot& slot, const HPage& page, const HBAbstractKey& full, unsigned anchorCount,
                 bool confirmed, PageFind& r, Step& end)
{
    FindOnPage(page, full, anchorCount, confirmed, r);
    if (!r.anchorMissing) return true;
    if (r.confirmed) slot.fAnchorNode = HSlotPos();
    end = r.confirmed ? Step::kFailed : Step::kRestart;
    return false;
}

// What a change at the slot's current key answers: done, failed, or look again (it made room,
// so the key may now be on another page).
enum class AtKey { kTrue, kFalse, kAgain };

// Finds anchor path + current key on the tree's current data page and hands the page and the
// search's result to body, again after each kAgain up to a bounded number of times.
template <class Body> bool AtCurrentKey(HBPlusTree& tree, HPosSlot& slot, Body&& body)
{
    HBKey<255> full;
    if (!JoinKey(slot.fAnchorPath, slot.fCurrentKey, full)) return false;
    for (unsigned guard = 0; guard < 8; ++guard) {
        HFrame* frame = tree.GetCurrentFrame();
        if (frame == nullptr) return false;
        HPage& page = *frame->GetPage();
        PageFind r;
        FindOnPage(page, full, slot.fAnchorPath.SubKeyCount(), true, r);
        const AtKey step = body(frame, page, r);
        if (step != AtKey::kAgain) return step == AtKey::kTrue;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Finding the data page

bool HBPlusTree::FindDataPage(HPosSlot& slot, const HBAbstractKey& key, SubTransaction& tx, bool& confirmed)
{
    DoNotSaveAnchorPosition();
    confirmed = false;
    HCacheMgr* cache = CacheOf();
    if (cache == nullptr || !FileUsable(fFile)) return false;
    if (slot.fCurrentPage != 0 && slot.fCurrentPage != kNoPageNum && slot.fFile == fFile) {
        HFrame* frame = cache->PinPage(kTreeTag, fFile, slot.fCurrentPage,
                                       kPinExclusive | kPinFreePageOK | kPinBeyondEOFOK, slot.fCachedFrame);
        if (frame != nullptr) {
            const HPage* page = frame->GetPage();
            if (page != nullptr && frame->GetPageNum() == slot.fCurrentPage &&
                page->Header().fPhysLevel == 0) {
                tx.Join(frame);
                fCurrent = frame;
                fCurrentTx = &tx;
                slot.fCachedFrame = frame;
                if (page->GetSCN() != slot.fModCount) slot.fCurrentNode = HSlotPos();
                return true;
            }
            cache->UnpinPage(kTreeTag, frame, false);
        }
    }
    if (!DescendViaIndexPages(slot, key, &tx)) return false;
    confirmed = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The restart loop

namespace {

// Runs body on the data page of key until it is done or fails. The first round uses the slot's
// cached page; a restart descends from the root keeping what the body asked for in the flags of
// its sub-transaction.
template <class Body>
bool Restarting(HBPlusTree& tree, HPosSlot& slot, const HBAbstractKey& key, uint32_t kind, uint16_t room,
                Body&& body)
{
    bool keepAll = false;
    bool keepOnDelete = false;
    bool descend = false;
    unsigned restarts = 0;
    for (unsigned step = 0; step < kMaxSteps; ++step) {
        SubTransaction tx(kind, room);
        tx.fKeepAll = keepAll;
        tx.fKeepAllOnDelete = keepOnDelete;
        bool confirmed = false;
        bool ok = false;
        if (descend) {
            ok = tree.DescendViaIndexPages(slot, key, &tx);
            confirmed = ok;
        } else {
            ok = tree.FindDataPage(slot, key, tx, confirmed);
        }
        if (!ok || tree.GetCurrentFrame() == nullptr) {
            tree.DoNotSaveAnchorPosition();
            return false;
        }
        const Step result = body(tx, confirmed);
        const bool splitRefused = tx.fSplitRefused;
        const bool wantAll = tx.fKeepAll;
        const bool wantOnDelete = tx.fKeepAllOnDelete;
        tree.DoNotSaveAnchorPosition();
        tx.Commit();
        if (result == Step::kDone) return true;
        if (result == Step::kFailed) return false;
        descend = true;
        if (result == Step::kProgress) {
            keepAll = wantAll;
            continue;
        }
        if (++restarts > kMaxRestarts) break;
        // A refused split is retried under the holding rule first, then with every ancestor.
        keepAll = keepAll || wantAll || (splitRefused && restarts > 2) || restarts > 8;
        keepOnDelete = keepOnDelete || wantOnDelete;
        // Busy neighbours are only tried: give their holders time to finish.
        if (restarts > 16)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else if (restarts > 2)
            std::this_thread::yield();
    }
    LogDAVI("B+Tree update gave up after " + std::to_string(kMaxRestarts) + " restarts");
    return false;
}

} // namespace

// The slot stands on key (state) on the current page, or, when the page is gone, remembers only
// the key.
static void Record(HFrame* frame, HPosSlot& slot, const HBAbstractKey& key, uint8_t state)
{
    slot.fCurrentKey = key;
    slot.fCurrentState = state;
    const HPage* page = frame != nullptr ? frame->GetPage() : nullptr;
    if (page == nullptr || page->Header().fPhysLevel != 0) {
        slot.fCurrentPage = 0;
        slot.fCachedFrame = nullptr;
        slot.fCurrentNode = HSlotPos();
        return;
    }
    HBKey<255> full;
    if (!JoinKey(slot.fAnchorPath, key, full)) return;
    PageFind r;
    FindOnPage(*page, full, slot.fAnchorPath.SubKeyCount(), true, r);
    slot.fCurrentPage = frame->GetPageNum();
    slot.fCachedFrame = frame;
    slot.fModCount = page->GetSCN();
    HSlotPos anchor(0, 0);
    bool anchorHere = true;
    HKeyPos walk;
    while (anchorHere && walk.GetNextSubkey(slot.fAnchorPath.Bytes()))
        anchorHere = page->DescendSlot(walk.Current(), anchor);
    if (anchorHere) {
        slot.fAnchorPage = slot.fCurrentPage;
        slot.fAnchorNode = anchor;
    }
    if (r.found) {
        slot.fCurrentNode = r.pos;
    } else if (!r.anchorMissing && !r.insert.IsNone() && page->Matrix().Count(r.insert.fLevel) > 0) {
        HSlotPos pos = r.insert;
        bool adjusted = false;
        page->NormalizePagePos(pos, adjusted);
        slot.fCurrentNode = pos;
        slot.fCurrentState = 2;
    } else {
        slot.fCurrentNode = HSlotPos();
    }
}

// ---------------------------------------------------------------------------------------------
// Inserting into a data page

bool HBPlusTree::FindOrInsertKeyInDataPage(HPosSlot& slot, const HBAbstractKey& key, bool& confirmed,
                                           bool normalise, bool* isValue, BlobProxy* value,
                                           unsigned short length, SubTransaction* tx)
{
    HFrame* frame = fCurrent;
    if (frame == nullptr || frame->GetPage() == nullptr || frame->GetPage()->Header().fPhysLevel != 0) {
        confirmed = false;
        return false;
    }
    HBKey<255> full;
    if (!JoinKey(slot.fAnchorPath, key, full)) return false;
    for (unsigned guard = 0; guard < 8; ++guard) {
        frame = fCurrent;
        HPage& page = *frame->GetPage();
        PageFind r;
        FindOnPage(page, full, slot.fAnchorPath.SubKeyCount(), confirmed, r);
        confirmed = r.confirmed;
        if (r.found) {
            slot.fCurrentNode = r.pos;
            slot.fCurrentKey = key;
            slot.fCurrentState = 0;
            if (isValue != nullptr) *isValue = !page.HasChildren(r.pos);
            return tx == nullptr;
        }
        if (r.anchorMissing || !r.confirmed || r.elsewhere) {
            if (!r.confirmed && !r.insert.IsNone() && r.insert.fIndex >= page.Matrix().Count(r.insert.fLevel))
                slot.fCurrentNode = HSlotPos();
            return false;
        }
        if (tx == nullptr) {
            HSlotPos pos = r.insert;
            bool adjusted = false;
            if (normalise) page.NormalizePagePos(pos, adjusted);
            slot.fCurrentNode = pos;
            slot.fCurrentState = 2;
            HBKey<255> relative;
            page.RelativePath(slot.fAnchorNode, pos, relative);
            slot.fCurrentKey = relative;
            return false;
        }
        // The missing part: nodes with a hierarchy down to the last, which carries the value.
        const bool asNode = value == nullptr;
        if (r.count > kMaxPageLevels || (asNode && r.count >= kMaxPageLevels)) return false;
        const bool needsHierarchy = r.parent.fLevel >= 1 && !page.HasChildren(r.parent);
        // A value that gets children loses its data: its entry is written again without it.
        const bool dropsData = needsHierarchy && page.HasData(r.parent);
        int signedRoom = needsHierarchy ? 2 : 0;
        if (dropsData)
            signedRoom = static_cast<int>(HPage::InsertDataRoomNeeded(r.subkeys[r.matched - 1], 0, true)) -
                         static_cast<int>(page.GetBufferSize(r.parent));
        for (unsigned i = r.matched; i < r.count; ++i) {
            const bool last = i + 1 == r.count;
            signedRoom += static_cast<int>(
                HPage::InsertDataRoomNeeded(r.subkeys[i], last && !asNode ? length : 0, !last || asNode));
        }
        const unsigned room = signedRoom > 0 ? static_cast<unsigned>(signedRoom) : 0;
        const bool firstPath =
            page.IsFirstLeafPath(r.insert) || (r.parent.fLevel >= 1 && page.IsFirstLeafPath(r.parent));
        if (firstPath && page.Header().fPrevPage != 0) {
            if (!tx->CanThisHandleReIndexing(frame)) {
                tx->fKeepAll = true;
                return false;
            }
            if (!PrepareReIndex(frame, *tx)) return false;
        }
        if (page.Header().fFreeSpace < room) {
            slot.fCurrentNode = r.insert;
            slot.fCurrentKey = key;
            if (!MakeRoomInDataPage(slot, *tx, static_cast<unsigned short>(room))) return false;
            // The insertion point may have moved to the other half: search again.
            continue;
        }
        HSlotPos parent = r.parent;
        HSlotPos pos = r.insert;
        NullBlobProxy none;
        if (dropsData) {
            const uint16_t child = page.Matrix().Get(parent).fChild;
            page.DeleteData(parent);
            HPage::HSlot fresh;
            if (!page.InsertData(fresh, parent, r.subkeys[r.matched - 1], none, 0, true)) {
                ReportDamage(fFile, frame, "a node the page had room for did not fit");
                return false;
            }
            fresh.fChild = child;
            page.Matrix().Ref(parent) = fresh;
        }
        if (needsHierarchy) {
            if (!page.AddHierarchy(parent)) {
                ReportDamage(fFile, frame, "no hierarchy under a node");
                return false;
            }
            pos = HSlotPos(static_cast<uint16_t>(parent.fLevel + 1),
                           static_cast<uint16_t>(page.Matrix().Get(parent).fChild + 1));
        }
        for (unsigned i = r.matched; i < r.count; ++i) {
            const bool last = i + 1 == r.count;
            bool ok = false;
            if (!last || asNode) {
                ok = page.InsertNode(pos, parent, r.subkeys[i], none, 0, true) && page.AddHierarchy(pos);
                parent = pos;
                pos = HSlotPos(static_cast<uint16_t>(parent.fLevel + 1),
                               static_cast<uint16_t>(page.Matrix().Get(parent).fChild + 1));
            } else {
                ok = page.InsertNode(pos, parent, r.subkeys[i], *value, length, false);
            }
            if (!ok) {
                ReportDamage(fFile, frame, "an insertion the page had room for failed");
                return false;
            }
        }
        frame->SetDirty();
        HBKey<255> first;
        page.FirstLeaf(first);
        if (!SameKey(first, frame->fCachedFirstKey) && !ReIndex(frame, *tx)) return false;
        slot.fCurrentKey = key;
        slot.fCurrentState = 0;
        slot.fCurrentNode = HSlotPos();
        return true;
    }
    return false;
}

bool HBPlusTree::ReplaceKeyValue(HPosSlot& slot, unsigned short length, BlobProxy& value, SubTransaction& tx)
{
    return AtCurrentKey(*this, slot, [&](HFrame* frame, HPage& page, const PageFind& r) {
        if (!r.found || page.HasChildren(r.pos)) return AtKey::kFalse;
        const HSlotPos pos = r.pos;
        slot.fCurrentNode = pos;
        const unsigned stored = page.HasData(pos) ? page.GetDataSize(pos) : 0;
        if (stored == length) {
            // The same length is overwritten in place; nothing moves.
            if (length > 0) page.ModifyData(pos, value, length);
            frame->SetDirty();
            return AtKey::kTrue;
        }
        unsigned char subkey[256];
        if (!page.GetCurrentSubKey(pos, subkey, sizeof subkey)) return AtKey::kFalse;
        const unsigned need = HPage::InsertDataRoomNeeded(subkey, length, false);
        const unsigned have = page.GetBufferSize(pos);
        const unsigned extra = need > have ? need - have : 0;
        if (page.Header().fFreeSpace < extra)
            return MakeRoomInDataPage(slot, tx, static_cast<unsigned short>(extra)) ? AtKey::kAgain
                                                                                    : AtKey::kFalse;
        const uint16_t child = page.Matrix().Get(pos).fChild;
        page.DeleteData(pos);
        HPage::HSlot fresh;
        if (!page.InsertData(fresh, pos, subkey, value, length, false)) {
            ReportDamage(fFile, frame, "a value the page had room for did not fit");
            return AtKey::kFalse;
        }
        fresh.fChild = child;
        page.Matrix().Ref(pos) = fresh;
        frame->SetDirty();
        return AtKey::kTrue;
    });
}

// ---------------------------------------------------------------------------------------------
// Storing

bool HBPlusTree::InsertKeyValue(HPosSlot& slot, const HBAbstractKey& key, BlobProxy& value,
                                unsigned short length)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, &key, full)) return false;
    const unsigned start = value.GetPosition();
    const unsigned anchorCount = slot.fAnchorPath.SubKeyCount();
    const unsigned room = HPage::KeyValRoomNeeded(key, length);
    for (unsigned round = 0; round < 4; ++round) {
        bool node = false;
        const bool ok = Restarting(
            *this, slot, key, SubTransaction::kInsert, static_cast<uint16_t>(std::min(room, 0xFFFFu)),
            [&](SubTransaction& tx, bool confirmed) {
                PageFind r;
                Step end = Step::kFailed;
                if (!FindForStep(slot, *fCurrent->GetPage(), full, anchorCount, confirmed, r, end))
                    return end;
                value.SetPosition(start);
                if (r.found) {
                    if (fCurrent->GetPage()->HasChildren(r.pos)) {
                        node = true;
                        return Step::kDone;
                    }
                    slot.fCurrentKey = key;
                    if (ReplaceKeyValue(slot, length, value, tx)) {
                        Record(fCurrent, slot, key, 0);
                        return Step::kDone;
                    }
                } else if (bool c = r.confirmed;
                           FindOrInsertKeyInDataPage(slot, key, c, false, nullptr, &value, length, &tx)) {
                    Record(fCurrent, slot, key, 0);
                    return Step::kDone;
                }
                if (!FileUsable(fFile)) return Step::kFailed;
                return Step::kRestart;
            });
        if (!ok) return false;
        if (!node) return true;
        // A node becomes a bare entry first; the value then replaces it.
        if (!DeleteBelowFullKey(slot, key, false)) return false;
    }
    return false;
}

bool HBPlusTree::TransformValueAtKey(HPosSlot& slot, const HBAbstractKey& key, HBTransformer& transformer)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, &key, full)) return false;
    const unsigned anchorCount = slot.fAnchorPath.SubKeyCount();
    const unsigned room = HPage::KeyValRoomNeeded(key, 1000);
    for (unsigned round = 0; round < 4; ++round) {
        bool node = false;
        const bool ok = Restarting(*this, slot, key, SubTransaction::kInsert, static_cast<uint16_t>(room),
                                   [&](SubTransaction& tx, bool confirmed) {
                                       HPage& page = *fCurrent->GetPage();
                                       PageFind r;
                                       Step end = Step::kFailed;
                                       if (!FindForStep(slot, page, full, anchorCount, confirmed, r, end))
                                           return end;
                                       if (!r.found && !r.confirmed) return Step::kRestart;
                                       BlobProxy& blob = transformer.Blob();
                                       blob.SetPosition(0);
                                       const bool isNode = r.found && page.HasChildren(r.pos);
                                       if (r.found && !isNode) page.GetSlotData(r.pos, blob);
                                       if (!transformer(r.found)) {
                                           Record(fCurrent, slot, key, r.found ? 0 : 2);
                                           return Step::kDone;
                                       }
                                       if (isNode) {
                                           node = true;
                                           return Step::kDone;
                                       }
                                       blob.SetPosition(0);
                                       const unsigned size = blob.GetSize();
                                       if (size > 0xFFFF) return Step::kFailed;
                                       const auto n = static_cast<unsigned short>(size);
                                       slot.fCurrentKey = key;
                                       bool c = r.confirmed;
                                       const bool stored =
                                           r.found ? ReplaceKeyValue(slot, n, blob, tx)
                                                   : FindOrInsertKeyInDataPage(slot, key, c, false, nullptr,
                                                                               &blob, n, &tx);
                                       if (stored) {
                                           Record(fCurrent, slot, key, 0);
                                           return Step::kDone;
                                       }
                                       return !FileUsable(fFile) ? Step::kFailed : Step::kRestart;
                                   });
        if (!ok) return false;
        if (!node) return true;
        if (!DeleteBelowFullKey(slot, key, false)) return false;
    }
    return false;
}

bool HBPlusTree::InsertHierarchyBelowCurrent(HPosSlot& slot, SubTransaction& tx)
{
    return AtCurrentKey(*this, slot, [&](HFrame* frame, HPage& page, const PageFind& r) {
        if (!r.found) return AtKey::kFalse;
        const HSlotPos pos = r.pos;
        if (page.HasChildren(pos)) return AtKey::kTrue;
        // A node at the deepest level cannot have children.
        if (pos.fLevel >= kMaxPageLevels || page.IsMarker(pos)) return AtKey::kFalse;
        if (page.IsFirstLeafPath(pos) && page.Header().fPrevPage != 0) {
            if (!tx.CanThisHandleReIndexing(frame)) {
                tx.fKeepAll = true;
                return AtKey::kFalse;
            }
            if (!PrepareReIndex(frame, tx)) return AtKey::kFalse;
        }
        if (page.Header().fFreeSpace < 2) {
            slot.fCurrentNode = pos;
            return MakeRoomInDataPage(slot, tx, 2) ? AtKey::kAgain : AtKey::kFalse;
        }
        if (!page.AddHierarchy(pos)) return AtKey::kFalse;
        frame->SetDirty();
        HBKey<255> first;
        page.FirstLeaf(first);
        return SameKey(first, frame->fCachedFirstKey) || ReIndex(frame, tx) ? AtKey::kTrue : AtKey::kFalse;
    });
}

bool HBPlusTree::InsertKey(HPosSlot& slot, const HBAbstractKey& key, bool existed)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, &key, full)) return false;
    (void)existed;
    const unsigned anchorCount = slot.fAnchorPath.SubKeyCount();
    const unsigned room = HPage::KeyValRoomNeeded(key, 0) + 2;
    return Restarting(*this, slot, key, SubTransaction::kInsert, static_cast<uint16_t>(room),
                      [&](SubTransaction& tx, bool confirmed) {
                          HPage& page = *fCurrent->GetPage();
                          PageFind r;
                          Step end = Step::kFailed;
                          if (!FindForStep(slot, page, full, anchorCount, confirmed, r, end)) return end;
                          slot.fCurrentKey = key;
                          if (!r.found) {
                              bool c = r.confirmed;
                              if (FindOrInsertKeyInDataPage(slot, key, c, false, nullptr, nullptr, 0, &tx)) {
                                  Record(fCurrent, slot, key, 0);
                                  return Step::kDone;
                              }
                              if (r.count >= kMaxPageLevels && r.confirmed) return Step::kFailed;
                              return !FileUsable(fFile) ? Step::kFailed : Step::kRestart;
                          }
                          if (page.HasChildren(r.pos)) {
                              Record(fCurrent, slot, key, 0);
                              return Step::kDone;
                          }
                          if (page.HasData(r.pos)) {
                              // The data goes: the entry is written again without it.
                              NullBlobProxy none;
                              if (!ReplaceKeyValue(slot, 0, none, tx))
                                  return !FileUsable(fFile) ? Step::kFailed : Step::kRestart;
                          }
                          if (InsertHierarchyBelowCurrent(slot, tx)) {
                              Record(fCurrent, slot, key, 0);
                              return Step::kDone;
                          }
                          if (tx.fKeepAll || tx.fSplitRefused) return Step::kRestart;
                          return Step::kFailed;
                      });
}

bool HBPlusTree::InsertHierarchyAtKey(HPosSlot& slot, const HBAbstractKey& key)
{
    if (key.IsEmpty()) return DeleteBelowAnchor(slot);
    if (!DeleteBelowKey(slot, key)) {
        if (slot.fAnchorNode.IsNone()) return false;
        NullBlobProxy nothing;
        if (!InsertKeyValue(slot, key, nothing, 0)) return false;
    }
    if (!InsertKey(slot, key, true)) return false;
    slot.fCurrentKey = key;
    slot.fCurrentState = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Deleting

bool HBPlusTree::DeleteKeyValue(HPosSlot& slot, HSlotPos pos, SubTransaction& tx, const HBAbstractKey& key)
{
    HFrame* frame = fCurrent;
    HPage& page = *frame->GetPage();
    const HSlotPos top = BranchTop(page, pos);
    const bool emptied = page.HasOneLeaf() || (top.fLevel == 1 && page.Matrix().Count(1) == 1);
    slot.fCurrentKey = key;
    if (emptied) {
        slot.fCurrentNode = HSlotPos();
        return SwapInRightSibling(frame, tx) || SwapInNextPage(frame, tx) || DeletePage(frame, tx);
    }
    DeleteSectionOf(page, top, top);
    frame->SetDirty();
    HBKey<255> first;
    page.FirstLeaf(first);
    if (!SameKey(first, frame->fCachedFirstKey) && !ReIndex(frame, tx)) return false;
    if (page.Header().fFreeSpace > kMergeWorthyAbove) {
        HFrame* at = frame;
        TryMerge(slot, at, tx);
    }
    return true;
}

bool HBPlusTree::DeleteKey(HPosSlot& slot, const HBAbstractKey& key)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, &key, full)) return false;
    const unsigned anchorCount = slot.fAnchorPath.SubKeyCount();
    for (unsigned round = 0; round < 4; ++round) {
        bool node = false;
        bool found = false;
        const bool ok = Restarting(
            *this, slot, key, SubTransaction::kDelete, 1000, [&](SubTransaction& tx, bool confirmed) {
                HFrame* frame = fCurrent;
                HPage& page = *frame->GetPage();
                PageFind r;
                Step end = Step::kFailed;
                if (!FindForStep(slot, page, full, anchorCount, confirmed, r, end)) return end;
                if (!r.found) {
                    if (!r.confirmed) return Step::kRestart;
                    Record(frame, slot, key, 2);
                    return Step::kDone;
                }
                found = true;
                if (page.HasChildren(r.pos)) {
                    node = true;
                    return Step::kDone;
                }
                const HSlotPos top = BranchTop(page, r.pos);
                const bool emptied = page.HasOneLeaf() || (top.fLevel == 1 && page.Matrix().Count(1) == 1);
                if (emptied) {
                    if (!PrepareRemoval(frame, tx)) {
                        tx.fKeepAll = true;
                        return Step::kRestart;
                    }
                } else {
                    if ((page.IsFirstLeafPath(top) || page.IsFirstLeafPath(r.pos)) &&
                        page.Header().fPrevPage != 0) {
                        if (!tx.CanThisHandleReIndexing(frame) || !PrepareReIndex(frame, tx)) {
                            tx.fKeepAll = true;
                            return Step::kRestart;
                        }
                    }
                    const bool mergeWorthy =
                        page.GetBufferSize(r.pos) + page.Header().fFreeSpace > kMergeWorthyAbove;
                    if (mergeWorthy && !tx.fKeepAllOnDelete && !tx.CanThisHandleOnePageMerge(frame)) {
                        tx.fKeepAllOnDelete = true;
                        return Step::kRestart;
                    }
                }
                if (!DeleteKeyValue(slot, r.pos, tx, key)) return Step::kFailed;
                Record(fCurrent, slot, key, 2);
                return Step::kDone;
            });
        if (!ok) return false;
        if (!node) return found;
        if (!DeleteBelowFullKey(slot, key, false)) return false;
    }
    return false;
}

bool HBPlusTree::DeleteBelowCurrent(HPosSlot& slot, SubTransaction* tx)
{
    // The node is the slot's current key; its own restarts need sub-transactions of their own.
    if (tx != nullptr) {
        DoNotSaveAnchorPosition();
        tx->Commit();
    }
    const HBKey<255> key(slot.fCurrentKey);
    return DeleteBelowFullKey(slot, key, false);
}

bool HBPlusTree::DeleteBelowKey(HPosSlot& slot, const HBAbstractKey& key)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, &key, full)) return false;
    return DeleteBelowFullKey(slot, key, false);
}

bool HBPlusTree::DeleteBelowAnchor(HPosSlot& slot)
{
    HBKey<255> full;
    if (!StartUpdate(*this, slot, nullptr, full)) return false;
    const HBKey<255> none;
    if (!DeleteBelowFullKey(slot, none, true)) return false;
    // The position stands before the anchor's first child.
    HBKey<255> begin;
    AppendSubkey(begin.Bytes(), KBeginH);
    slot.fCurrentKey = begin;
    slot.fCurrentState = 0;
    slot.fCurrentNode = HSlotPos();
    return true;
}

// Below the root every child goes but the hierarchy's markers stay; below any other node the
// children and both markers go (keepHierarchy gives the node an empty hierarchy again).
bool HBPlusTree::DeleteBelowFullKey(HPosSlot& slot, const HBAbstractKey& key, bool keepHierarchy)
{
    HBKey<255> full;
    if (!JoinKey(slot.fAnchorPath, key, full)) return false;
    const bool root = full.IsEmpty();
    const unsigned anchorCount = slot.fAnchorPath.SubKeyCount();
    bool found = false;
    // The descent key of the node's first page: below it, so that the page where its hierarchy
    // begins is reached, not a later one that repeats it.
    const bool ok =
        Restarting(*this, slot, key, SubTransaction::kDelete, 0, [&](SubTransaction& tx, bool confirmed) {
            HFrame* frame = fCurrent;
            HPage& page = *frame->GetPage();
            PageFind r;
            FindOnPage(page, full, anchorCount, confirmed, r);
            if (r.anchorMissing && !r.confirmed) return Step::kRestart;
            if (!r.found) {
                if (!r.confirmed) return Step::kRestart;
                if (r.anchorMissing) slot.fAnchorNode = HSlotPos();
                return Step::kFailed;
            }
            found = true;
            const HSlotPos node = r.pos;
            if (!root && !page.HasChildren(node)) {
                Record(frame, slot, key, 0);
                return Step::kDone;
            }
            HSlotPos first, last;
            const unsigned children = page.NumChildren(node, first, last);
            // The last node of a page may have its whole hierarchy on the next page.
            const bool noneHere = children == 0;
            if (noneHere && root) return Step::kFailed;
            if (noneHere) {
                first = last = HSlotPos(static_cast<uint16_t>(node.fLevel + 1), 1);
                last.fIndex = 0;
            }
            if (!noneHere && (root ? page.Header().fPrevPage != 0 : page.IsContinuation(node))) {
                // A page that repeats the node: its hierarchy begins further left.
                if (confirmed && !root) {
                    ReportDamage(fFile, frame, "a descent reached a repeated node");
                    return Step::kFailed;
                }
                return Step::kRestart;
            }
            const bool continued = noneHere || page.IsContinued(node);
            // Below the root the markers stay: the range is what lies between them.
            HSlotPos from = first;
            HSlotPos to = last;
            if (root) {
                if (children < 2 && !continued) return Step::kDone;
                from.fIndex = static_cast<uint16_t>(first.fIndex + 1);
                if (!continued) to.fIndex = static_cast<uint16_t>(last.fIndex - 1);
            }
            const bool firstPath =
                from.fIndex <= to.fIndex && page.IsFirstLeafPath(from) && page.Header().fPrevPage != 0;
            if (!continued) {
                if (from.fIndex > to.fIndex) {
                    Record(frame, slot, key, 0);
                    return Step::kDone;
                }
                if (firstPath && (!tx.CanThisHandleReIndexing(frame) || !PrepareReIndex(frame, tx))) {
                    tx.fKeepAll = true;
                    return Step::kRestart;
                }
                DeleteSectionOf(page, from, to);
                if (keepHierarchy && !root && !page.HasChildren(node) && !page.AddHierarchy(node)) {
                    ReportDamage(fFile, frame, "no room for a hierarchy just freed");
                    return Step::kFailed;
                }
                frame->SetDirty();
                HBKey<255> firstKey;
                page.FirstLeaf(firstKey);
                if (!SameKey(firstKey, frame->fCachedFirstKey) && !ReIndex(frame, tx)) return Step::kFailed;
                if (page.Header().fFreeSpace > kMergeWorthyAbove) {
                    HFrame* at = frame;
                    TryMerge(slot, at, tx);
                }
                Record(fCurrent != nullptr ? fCurrent : frame, slot, key, 0);
                return Step::kDone;
            }
            // The hierarchy goes on over later pages: every ancestor must be held.
            if (tx.HeldPage(1) == nullptr || (firstPath && !tx.CanThisHandleReIndexing(frame))) {
                tx.fKeepAll = true;
                return Step::kRestart;
            }
            // The parents of the next page up to the first shared one, highest first.
            {
                std::vector<HFrame*> lacking;
                for (HFrame* at = frame;
                     at != nullptr && at->GetPageNum() != 1 && at->GetPage()->Header().fNextPage != 0;) {
                    if (HasRightSibling(at, tx)) break;
                    HSlotPos entry;
                    HFrame* parent = tx.FindParentIndexFrame(at, 0, entry);
                    if (parent == nullptr) {
                        tx.fKeepAll = true;
                        return Step::kRestart;
                    }
                    lacking.push_back(parent);
                    at = parent;
                }
                for (size_t i = lacking.size(); i-- > 0;) {
                    const uint32_t number = lacking[i]->GetPage()->Header().fNextPage;
                    if (number == 0) continue;
                    HFrame* next = tx.HeldPage(number);
                    if (next == nullptr) {
                        next = CacheOf()->PinPage(kTreeTag, fFile, number, kPinTryExclusive);
                        if (next == nullptr) return Step::kRestart;
                        tx.Join(next);
                    }
                }
            }
            const uint32_t nextNumber = page.Header().fNextPage;
            HFrame* next = tx.HeldPage(nextNumber);
            if (next == nullptr) {
                next = CacheOf()->PinPage(kTreeTag, fFile, nextNumber, kPinTryExclusive);
                if (next == nullptr) return Step::kRestart;
                if (next->GetPage() == nullptr || next->GetPage()->Header().fPhysLevel != 0) {
                    CacheOf()->UnpinPage(kTreeTag, next, false);
                    LogDAVI("Failed to pin B+Tree page:" + std::to_string(nextNumber));
                    return Step::kFailed;
                }
                tx.Join(next);
            }
            HPage& nextPage = *next->GetPage();
            PageFind copy;
            FindOnPage(nextPage, full, anchorCount, true, copy);
            if (!copy.found) {
                ReportDamage(fFile, next, "a hierarchy that goes on is not repeated on the next page");
                return Step::kFailed;
            }
            const bool nextContinued =
                root ? nextPage.Header().fNextPage != 0 : nextPage.IsContinued(copy.pos);
            if (nextContinued) {
                // The whole page lies inside the hierarchy.
                if (!PrepareRemoval(next, tx)) return Step::kRestart;
                if (!DeletePage(next, tx)) return Step::kFailed;
                return Step::kProgress;
            }
            // The hierarchy ends on the next page: its part there goes with the repeated node (below
            // the root, everything before the end marker), its part here goes from the first child.
            HSlotPos nextFrom, nextTo, nextTop;
            bool nextEmptied = false;
            if (root) {
                HSlotPos f, l;
                if (nextPage.NumChildren(HSlotPos(0, 0), f, l) == 0) return Step::kFailed;
                nextFrom = f;
                nextTo = HSlotPos(l.fLevel, static_cast<uint16_t>(l.fIndex - 1));
            } else {
                nextTop = BranchTop(nextPage, copy.pos);
                nextEmptied = nextTop.fLevel == 1 && nextPage.Matrix().Count(1) == 1;
            }
            if (nextEmptied ? !PrepareRemoval(next, tx) : !PrepareReIndex(next, tx)) return Step::kRestart;
            if (firstPath && !PrepareReIndex(frame, tx)) return Step::kRestart;
            if (from.fIndex <= to.fIndex) DeleteSectionOf(page, from, to);
            if (noneHere && !ClearChildrenOf(page, node)) {
                ReportDamage(fFile, frame, "a node could not be written again without children");
                return Step::kFailed;
            }
            if (keepHierarchy && !root && !page.HasChildren(node) && !page.AddHierarchy(node)) {
                ReportDamage(fFile, frame, "no room for a hierarchy just freed");
                return Step::kFailed;
            }
            frame->SetDirty();
            if (root) {
                if (nextFrom.fIndex <= nextTo.fIndex) DeleteSectionOf(nextPage, nextFrom, nextTo);
            } else {
                DeleteSectionOf(nextPage, nextTop, nextTop);
            }
            next->SetDirty();
            if (nextEmptied) {
                if (!DeletePage(next, tx)) return Step::kFailed;
            } else if (!ReIndex(next, tx)) {
                return Step::kFailed;
            }
            HBKey<255> firstKey;
            page.FirstLeaf(firstKey);
            if (!SameKey(firstKey, frame->fCachedFirstKey) && !ReIndex(frame, tx)) return Step::kFailed;
            if (!nextEmptied && tx.Holds(next)) {
                HFrame* at = frame;
                TryMerge(slot, at, tx);
            }
            Record(fCurrent != nullptr ? fCurrent : frame, slot, key, 0);
            return Step::kDone;
        });
    return ok && found;
}

} // namespace Vireo
