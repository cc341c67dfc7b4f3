// HBPlusTree: the access method positions use when the engine runs with page-level locking. It
// reads the pages of one file as a B+ tree (index pages route a key to its data page; data pages
// hold the key tree) under the frame locks of the page cache instead of the file-wide lock, and
// keeps no state between operations: what a position must remember lives in its HPosSlot.
//
// Reads descend with shared frame locks coupled level by level (the child is pinned before its
// parent is let go). Updates hold the pages they change with exclusive frame locks in a
// SubTransaction, level by level; DescendViaIndexPages with a sub-transaction keeps the chain of
// ancestors that the change might reach, and an update whose held pages are not enough releases
// them all and descends again keeping more. Updates of one file run in parallel on different
// pages; the page cache takes a frame's lock shared to write it, so no file lock is needed.
//
// Thread-safety: a tree object and a sub-transaction belong to one thread; several threads may
// run tree operations on the same file at once, each with its own object.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"

#include <cstdint>

namespace Vireo {

class BlobProxy;
class HBFile;
class HBTransformer;
class HCacheMgr;
class HFrame;

// The pages one update holds exclusively, per physical level, until Commit.
class SubTransaction
{
public:
    static constexpr uint32_t kInsert = 0; // the change may grow pages
    static constexpr uint32_t kDelete = 1; // it may shrink them
    // The most room one index entry may need.
    static constexpr uint16_t kIndexEntryRoom = 291;
    // Delete descents: a page with free space + room at or above this is merge-worthy.
    static constexpr uint16_t kMergeThreshold = 3057;
    // An index page with less free space can lose one entry without becoming merge-worthy.
    static constexpr uint16_t kLoseOneEntryBelow = kMergeThreshold - kIndexEntryRoom;
    static constexpr unsigned kLevels = kMaxPageLevels + 1;

    SubTransaction(uint32_t kind, uint16_t roomNeeded) : fRoomNeeded(roomNeeded), fKind(kind) {}
    SubTransaction(const SubTransaction&) = delete;
    SubTransaction& operator=(const SubTransaction&) = delete;
    // Every exit of an update releases its pages.
    ~SubTransaction() { Commit(); }

    // Unpins every held frame and empties the lists; nothing is written.
    void Commit();
    // Holds a frame the caller pinned with its frame lock exclusive: caches its first key and
    // pushes it on the list of its physical level. A frame already held is left as it is.
    void Join(HFrame* frame);
    // Takes frame out of the list of level and unpins it; false when it was not held there.
    bool RemoveFrame(HFrame* frame, unsigned level);
    bool Holds(const HFrame* frame) const;
    HFrame* HeldPage(uint32_t page) const;
    unsigned HeldCount() const;
    unsigned HeldCount(unsigned level) const;
    // A held frame's cached first key becomes its page's present first key.
    void ChangeFirstLeaf(HFrame* frame);
    // The held index page one level above frame whose entry carries pageNumber (0: frame's own
    // number), searched with frame's cached first key; null (entry none) when no held page has it.
    HFrame* FindParentIndexFrame(HFrame* frame, uint32_t pageNumber, HSlotPos& entry,
                                 HBAbstractKey* keyOut = nullptr) const;
    // Held parents up to page 1, or up to one with room for an index entry.
    bool CanThisHandleOnePageSplit(HFrame* frame) const;
    // Held parents up to page 1, or up to one that can lose an entry without needing a merge.
    bool CanThisHandleOnePageMerge(HFrame* frame) const;
    // A change of frame's first key can be carried up through held pages.
    bool CanThisHandleReIndexing(HFrame* frame) const;

    bool fKeepAll = false;
    bool fSplitRefused = false;
    bool fKeepAllOnDelete = false;
    uint16_t fRoomNeeded;
    uint16_t fRootLevel = 1;
    uint32_t fKind;

private:
    static unsigned LevelOf(const HFrame* frame);

    HFrame* fLists[kLevels] = {};
};

// What PinNextDataPage found when it gave no page.
struct NextPageProbe {
    // A page no longer names the one before it: the chain changed meanwhile, or is broken.
    bool fStale = false;
    // A link that cannot be right whatever writers do (it points back, or round a loop).
    bool fBroken = false;
    // The page that did not fit and its modification count.
    uint32_t fPage = 0;
    uint64_t fModCount = 0;
};

// The first data page with nodes after page from, whose next link was number, pinned shared;
// null with probe saying why otherwise.
HFrame* PinNextDataPage(HBFile* file, uint32_t from, uint32_t number, NextPageProbe& probe);

// Tells a data-page chain that changed under a walk from one that is broken. Writers change a
// page's links only with its modification count, so the same stale link seen again over pages
// whose counts did not move is damage, not a race: a walk retries once instead of until its guard.
class ChainWatch
{
public:
    // A stale link from page from (modification count fromModCount); true when it is broken:
    // seen as broken by the probe, or seen the same way just before. Reports the damage then.
    bool IsBroken(HBFile* file, uint32_t from, uint64_t fromModCount, const NextPageProbe& probe);

private:
    bool fSeen = false;
    uint32_t fFrom = 0;
    uint64_t fFromModCount = 0;
    uint32_t fPage = 0;
    uint64_t fModCount = 0;
};

class HBPlusTree
{
public:
    // Pin tag of the tree's pins (read by tests that count pins).
    static constexpr uint32_t kTreeTag = 4121;

    explicit HBPlusTree(HBFile* file);
    HBPlusTree(const HBPlusTree&) = delete;
    HBPlusTree& operator=(const HBPlusTree&) = delete;
    ~HBPlusTree();

    HBFile* GetFile() const noexcept { return fFile; }
    // The data page pinned by the last descent, if it is still held.
    HFrame* GetCurrentFrame() const noexcept { return fCurrent; }

    // ---- Reads (shared) ----
    // Finds the entry at key below the anchor; isValue false for a node; a value's data goes
    // to value. On a miss the current node is the insertion point (state 2).
    bool SearchKey(HPosSlot& slot, const HBAbstractKey& key, bool* isValue, BlobProxy& value);
    // The position's anchor can still be found.
    bool IsValidAnchor(HPosSlot& slot);
    // Moves the anchor count levels up; false when the root came first.
    bool MoveAnchorUp(HPosSlot& slot, unsigned count);
    // Anchors at the node at key, before its first child; false for an absent key or a value.
    bool MoveAnchorDown(HPosSlot& slot, const HBAbstractKey& key);
    bool GetStartOfSubTree(HPosSlot& slot);
    bool GetEndOfSubTree(HPosSlot& slot);
    // Steps to the next (previous) child of the anchor; keyOut = its sub-key as a key.
    bool GetNextInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value);
    bool GetPrevInSubTree(HPosSlot& slot, HBAbstractKey& keyOut, bool* isValue, BlobProxy& value);

    // ---- Updates (page-locked) ----
    bool InsertKeyValue(HPosSlot& slot, const HBAbstractKey& key, BlobProxy& value, unsigned short length);
    // Reads the value into the transformer's buffer and stores the buffer back when it asks to.
    bool TransformValueAtKey(HPosSlot& slot, const HBAbstractKey& key, HBTransformer& transformer);
    // Makes key a node with an empty hierarchy (its former children go).
    bool InsertHierarchyAtKey(HPosSlot& slot, const HBAbstractKey& key);
    bool DeleteKey(HPosSlot& slot, const HBAbstractKey& key);
    // Removes everything below key; the entry stays. False when key is absent.
    bool DeleteBelowKey(HPosSlot& slot, const HBAbstractKey& key);
    // Removes every child of the anchor.
    bool DeleteBelowAnchor(HPosSlot& slot);

    // ---- Descent ----
    // From page 1 down to the data page of anchor path + key, which becomes the current frame.
    // Without a sub-transaction the pages are locked shared and coupled; with one, exclusive,
    // and every page below which the change might reach stays held in it. False when a page
    // cannot be pinned or the anchor path is not on the data page reached.
    bool DescendViaIndexPages(HPosSlot& slot, const HBAbstractKey& key, SubTransaction* tx);
    // Unpins the current frame (unless a sub-transaction holds it) and forgets it.
    void DoNotSaveAnchorPosition();
    // Walks key's sub-keys through an index page from pos; true when an entry is reached.
    static bool IndexPageSearch(const HPage& page, const unsigned char* key, bool& exact, HSlotPos& pos);
    // The entry of an index page that routes anchor path + key, and the page it names.
    static bool DescendOneLevel(const HPage& page, const HBAbstractKey& anchorPath, const HBAbstractKey& key,
                                uint32_t& childPage, HSlotPos& entry);
    // Whether a child page may let its ancestors go in a descent of tx.
    static bool IsSafe(const HPage& child, const SubTransaction& tx);
    // Descends, then searches the data page (normalising, inserting nothing); confirmed = true.
    bool DescendViaIndexPagesAndFind(HPosSlot& slot, const HBAbstractKey& key, SubTransaction* tx,
                                     bool& confirmed);

    // ---- Reads: anchors and the data-page search ----
    bool SearchKeyInternal(HPosSlot& slot, const HBAbstractKey& key, bool* isValue, BlobProxy& value);
    bool ValidateAnchor(HPosSlot& slot);
    bool RefreshAnchor(HPosSlot& slot);
    void SaveAnchorPosition(HPosSlot& slot, bool release);
    bool EstablishCurrentKey(HPosSlot& slot);
    // The next piece of the serialised node stream from the current node.
    bool SerializeNode(HPosSlot& slot, unsigned char* out, unsigned* used, unsigned room, short& depth);
    // The search inside the current data page; with a sub-transaction the missing part of key is
    // inserted (true when something was inserted), without one true when key was found.
    bool FindOrInsertKeyInDataPage(HPosSlot& slot, const HBAbstractKey& key, bool& confirmed, bool normalise,
                                   bool* isValue, BlobProxy* value, unsigned short length,
                                   SubTransaction* tx);
    // The search-only part of the data-page search, on the current frame. The anchor is found on
    // the page by its path (anchor page and node follow it; a missing anchor answers false with
    // confirmed untouched). confirmed becomes true once the page alone can decide for key.
    // Found: current node = the entry, state 0, current key = key, isValue = not a hierarchy
    // node, a value's data written to value. Absent on a confirmed page: current node = the
    // insertion point (level of the first missing sub-key, the index it would take), state 2 —
    // or, normalising, an index past its level moved back to the last node with state 1 —
    // current key = key; *under (when given) = the deepest node of key present on the page, the
    // node the missing part goes under, and *matched = how many sub-keys of key were present.
    // Absent on a page that cannot decide: the same, except that an insertion point past the
    // end of its level leaves the current node unknown.
    bool SearchInDataPage(HPosSlot& slot, const HBAbstractKey& key, bool& confirmed, bool normalise,
                          bool* isValue, BlobProxy* value, HSlotPos* under = nullptr,
                          unsigned* matched = nullptr);

    // ---- Updates inside a sub-transaction ----
    bool ReplaceKeyValue(HPosSlot& slot, unsigned short length, BlobProxy& value, SubTransaction& tx);
    bool InsertKey(HPosSlot& slot, const HBAbstractKey& key, bool existed);
    bool InsertHierarchyBelowCurrent(HPosSlot& slot, SubTransaction& tx);
    bool DeleteKeyValue(HPosSlot& slot, HSlotPos pos, SubTransaction& tx, const HBAbstractKey& key);
    bool DeleteBelowCurrent(HPosSlot& slot, SubTransaction* tx);
    bool FindDataPage(HPosSlot& slot, const HBAbstractKey& key, SubTransaction& tx, bool& confirmed);

    // ---- Splits, lending, merges and index upkeep ----
    bool MakeRoomInDataPage(HPosSlot& slot, SubTransaction& tx, unsigned short needed);
    bool LendKeysToRightSibling(HPosSlot& slot, HFrame* right, unsigned short needed);
    void TransferPartialPage(HFrame* from, HFrame* to, bool emptyAll, HSlotPos stop);
    void AddKeyValue(HFrame* from, HFrame* to, const HBAbstractKey& key, HSlotPos pos);
    HFrame* SplitPage(HPosSlot& slot, HFrame*& frame, SubTransaction& tx);
    HFrame* SplitRoot(HPosSlot& slot, HFrame* root, SubTransaction& tx);
    void AdjustCurrentSlotAfterSplit(HPosSlot& slot, HFrame* right, HFrame*& frame);
    bool InsertIndex(HFrame* index, HFrame*& child, SubTransaction& tx, bool reIndex);
    bool ReIndex(HFrame* frame, SubTransaction& tx);
    void ModifyIndexEntry(HFrame* frame, unsigned oldNumber, SubTransaction& tx);
    void ChangePageNumInParent(HFrame* frame, HFrame* parent, unsigned newNumber);
    bool HasRightSibling(HFrame* frame, SubTransaction& tx);
    bool TryMerge(HPosSlot& slot, HFrame*& frame, SubTransaction& tx);
    bool MergePages(HPosSlot& slot, HFrame* left, HFrame* right, HFrame*& frame, SubTransaction& tx);
    void AdjustCurrentSlotAfterMerge(HPosSlot& slot, HFrame* right, HFrame* left, HFrame*& frame);
    bool DeletePage(HFrame* frame, SubTransaction& tx);
    void DeleteOrSwapOrEmptyPage(HFrame* frame, SubTransaction& tx);
    void EmptyPage(HFrame* frame, unsigned number, SubTransaction& tx);
    void FreePage(HFrame* frame);
    bool DeleteIndex(HFrame* frame, const HBAbstractKey& key, unsigned number, SubTransaction& tx);
    bool SubDeleteIndex(HFrame* frame, HPosSlot& slot, const HBAbstractKey& key, unsigned number,
                        SubTransaction& tx, HFrame*& parent, bool& emptied);
    bool DeleteIndexEntry(unsigned number, SubTransaction& tx, HPosSlot& slot, HFrame*& frame, bool& emptied);
    void FindPrevAndNextFrames(HFrame* frame, HFrame*& prev, HFrame*& next, SubTransaction& tx);
    void ChangePrevAndNextLinks(HFrame* a, unsigned aNumber, HFrame* b, unsigned bNumber, SubTransaction& tx);
    HFrame* FindParentIndexFrame(HFrame* frame, SubTransaction& tx);
    // Exchanges the numbers of pages a and b (compaction under page-level locking). False, with
    // nothing changed, when a page cannot be read or stays busy over a bounded number of tries.
    bool SwapPageNumbers(unsigned a, unsigned b);
    // Take, before a step changes anything, the pages beside the held chain that a split, a
    // change of first key or the removal of frame's page may need; false, with nothing changed,
    // when one of them is busy or a parent is not held.
    bool PrepareSplits(HFrame* frame, SubTransaction& tx);
    bool PrepareReIndex(HFrame* frame, SubTransaction& tx);
    bool PrepareRemoval(HFrame* frame, SubTransaction& tx);
    // An emptied data page keeps its number and takes its right sibling's content (under the
    // same parent); the sibling's number is freed. False, nothing changed, when it has none.
    bool SwapInRightSibling(HFrame* frame, SubTransaction& tx);
    // An emptied data page last under its parent takes its next page's content, which lies under
    // the parent's right neighbour; the next page's number is freed and the parent loses the
    // page's entry. False, nothing changed, when those pages are not held or do not fit.
    bool SwapInNextPage(HFrame* frame, SubTransaction& tx);
    // The children of the node at anchor path + key go, over as many pages as they fill; with
    // keepHierarchy the node keeps an empty hierarchy. False when the node is absent.
    bool DeleteBelowFullKey(HPosSlot& slot, const HBAbstractKey& key, bool keepHierarchy);

private:
    HFrame* Pin(uint32_t page, uint32_t flags);
    void Unpin(HFrame* frame);
    template <class Body> bool Read(HPosSlot& slot, Body&& body);
    template <class Body> bool Write(HPosSlot& slot, Body&& body);

    HBFile* fFile;
    HFrame* fCurrent = nullptr;
    SubTransaction* fCurrentTx = nullptr;
};

} // namespace Vireo
