// The page navigator: walks a file's page tree on behalf of one saved position (HPosSlot). It
// finds a path below the position's anchor through the index pages down to the data page that
// holds it, steps the current entry forward and backward across pages, and changes the tree:
// storing values, making nodes, deleting entries and subtrees, with the pages split, shared,
// merged and freed and the index entries above them kept right. Page 1 stays the root: the
// tree grows and shrinks there by exchanging page numbers.
//
// Structural changes are made all-or-nothing per page: a split gets and pins every page it
// needs (and room in the parent index page) before it changes any page, so a failure leaves
// the tree as it was. Every failure is answered false and named by LastFailure().
//
// Thread-safety: none of its own. The caller holds the file's lock (or the engine lock) for the
// whole life of a navigator; a navigator belongs to one thread.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class BlobProxy;
class HBFile;
class HFrame;
class Task;
class unistring;

// What a position remembers between two navigator operations.
struct HPosSlot {
    HBFile* fFile = nullptr;
    uint32_t fAnchorPage = 0;
    HSlotPos fAnchorNode;
    uint32_t fCurrentPage = 0;
    HSlotPos fCurrentNode;
    // 0 on the entry, 1 after it (the entry was the last of its run), 2 before it (an
    // insertion point).
    uint8_t fCurrentState = 0;
    HBKey<255> fCurrentKey; // relative to the anchor
    HBKey<255> fAnchorPath;
    HFrame* fCachedFrame = nullptr;
    uint64_t fModCount = 0;
};

// True when the last sub-key of a raw key is a sentinel.
bool EndsWithSentinel(const unsigned char* raw);

class HPosInfo
{
public:
    enum Failure : uint8_t {
        kFailNone = 0,
        kFailUnreadablePage, // a page could not be pinned
        kFailNoNewPage,      // the cache or the file gave no new page
        kFailTooDeep,        // a path of more than 16 sub-keys, or children on level 16
        kFailDamaged,        // the pages contradict each other
        kFailBadKey,         // a key that is not a well-formed path, or too long
        kFailCannotSplit,    // no split point on a full page
        kFailNoFile,
        kFailNoAnchor,       // the anchor's path is not in the tree
    };

    static constexpr unsigned kMaxPathSubkeys = 16;
    static constexpr unsigned kIndexEntryRoom = 291;  // the most one index entry needs
    static constexpr unsigned kMergeAbove = 3056;     // pages with more free bytes try to merge
    static constexpr uint16_t kSetPathInsert = 1;
    static constexpr uint16_t kSetPathNormalize = 2;

    explicit HPosInfo(HBFile* file = nullptr);
    HPosInfo(const HPosInfo& other);
    HPosInfo& operator=(const HPosInfo&) = delete;
    ~HPosInfo();

    // ---- Saving and restoring ----
    bool RestorePosition(HPosSlot& slot);
    void SavePosition(HPosSlot& slot);
    void SaveAnchorOnly(HPosSlot& slot) const;
    void DontSavePosition();
    void RefreshPosition(HPosSlot& slot);
    bool ReestablishCurrent();
    bool SetCurrent(const HBAbstractKey& path, bool normalise);

    // ---- Finding ----
    bool SetToIndexRoot(HBFile* file, bool resetAnchor);
    bool DescendLevel(const HBAbstractKey& path);
    bool PathSearch(const unsigned char* path, bool& exact);
    bool DescendSlot(const unsigned char* subkey);
    bool GotoViaIndex(const HBAbstractKey& path);
    bool SetPath(const HBAbstractKey& path, BlobProxy& data, unsigned short length, unsigned short flags);
    bool GetCurrentSubkey(unsigned char* bytes, unsigned short room) const;
    bool GetCurrentData(BlobProxy& out) const;
    // Bytes of the current entry's data; 0 for none.
    unsigned GetCurrentDataLength() const;
    // The current entry has children.
    bool IsCurrentNode() const;
    // IsCurrentNode, GetCurrentDataLength and GetCurrentData (for an entry without children)
    // in one look at the page: node and *dataLength as those give them, the data into out.
    void ReadCurrent(bool& node, unsigned* dataLength, BlobProxy& out) const;

    // ---- Moving ----
    bool First();
    bool Last();
    bool Next();
    bool Prev();
    bool SetAnchorToCurrent();
    bool Hoist(unsigned count);
    void NormalizePos();

    // ---- Progress ----
    // A null task does nothing and never cancels.
    static void BeginTask(Task* task, const unistring* message);
    static bool ContinueTask(Task* task, int64_t value);
    static bool ContinueTask(Task* task);
    static void EndTask(Task* task);

    // ---- Changing ----
    bool InsertAt(const HBAbstractKey& path, unsigned short length, BlobProxy& data);
    bool InsertHierarchyAt(const HBAbstractKey& path);
    bool InsertHierarchy();
    // Makes the current data page have at least bytes free (or splits so that a retry finds
    // room); null on failure, else the frame of the page the position is on afterwards.
    HFrame* MakeRoom(HSlotPos pos, unsigned short bytes);
    bool SplitPage(bool sequentialFill);
    bool SplitRoot();
    bool InsertIndex(unsigned level, HFrame* newPage, bool unused);
    bool ReIndex(HFrame* frame);
    bool ReIndex(const HBAbstractKey& oldKey, unsigned level, uint32_t page);
    bool DeleteAt(const HBAbstractKey& path);
    bool DeleteBelow(const HBAbstractKey& path);
    bool DeleteBelow();
    bool DeleteBelowCurrent();
    bool DeletePage(uint32_t page);
    bool DeleteIndex(const HBAbstractKey& key, unsigned level, uint32_t page);
    bool FindIndexEntry(const HBAbstractKey& key, unsigned level, uint32_t page);
    bool DeleteIndexEntry(uint32_t page);
    void TryMerge();
    bool MergePage(HFrame* left, HFrame* right);

    // ---- Notices from page operations on a frame ----
    void AdjustDelNodes(HFrame* frame, HSlotPos first, HSlotPos last, uint16_t level);
    void AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level);
    void AdjustSplit(HFrame* right, const bool* continuation);
    void AdjustMerge(HFrame* right, HFrame* left);
    void AdjustShareToLeft(HFrame* left, const uint16_t* countsBefore, const uint16_t* moved, uint16_t overlap);

    // ---- State ----
    Failure LastFailure() const noexcept { return fFailure; }
    // 824 for an unreadable page, 805 for damage, -1 for other failures, 0 when none.
    Error LastError() const;
    void ClearFailure() noexcept { fFailure = kFailNone; }
    // A page that cannot be part of the tree was met (a level or a link that does not fit): the
    // caller reports it once it has let go of the file's lock.
    bool DamageSeen() const noexcept { return fDamageSeen != 0; }
    uint32_t DamagedPage() const noexcept { return fDamageSeen; }
    void ClearDamage() noexcept { fDamageSeen = 0; }
    HBFile* GetFile() const noexcept { return fWork->fFile; }
    HFrame* GetFrame() const noexcept { return fFrame; }
    const HPosSlot& Slot() const noexcept { return *fWork; }
    uint8_t GetCurrentState() const noexcept { return fWork->fCurrentState; }
    const HBAbstractKey& GetCurrentKey() const noexcept { return fWork->fCurrentKey; }
    const HBAbstractKey& GetAnchorPath() const noexcept { return fWork->fAnchorPath; }

    // A page's number as stored in an index entry; false when the entry is not 4 bytes.
    static bool EntryPage(const HPage& page, HSlotPos pos, uint32_t& number);
    // The entry of an index page that routes key: the greatest entry not above it, or the first
    // entry when every entry lies above it. Callers append KBeginH to a node's path so that the
    // page holding the node's begin marker is found.
    static HSlotPos RouteLeaf(const HPage& page, const unsigned char* key);

private:
    friend struct HPageFrameOps;

    bool Fail(Failure why);
    // Fails with kFailDamaged and remembers page for the report.
    bool FailPage(uint32_t page);
    HFrame* PinPage(uint32_t page, uint32_t flags = 0);
    void UnpinPage(HFrame* frame, bool dirty);
    void DropFrame();
    void TakeFrame(HFrame* frame, uint32_t page);
    HPage* Page() const;
    bool CurrentKnown() const;
    bool FullKey(const HBAbstractKey& relative, HBKey<255>& out) const;
    // Walks a whole key on the current data page; on a miss, insertPos is where it would go.
    bool WalkOnPage(const unsigned char* fullKey, unsigned anchorSubkeys, HSlotPos& node, HSlotPos& insertPos,
                    unsigned& matched) const;
    static bool WalkPage(const HPage& page, const unsigned char* fullKey, HSlotPos& node);
    // From the root down to the data page that covers a whole key (no anchor walk).
    bool DescendByKey(const unsigned char* fullKey);
    // One level of that descent for a route key made by RouteKeyOf (made once per descent).
    bool DescendByRoute(const unsigned char* route);
    bool GotoFull(const HBAbstractKey& full);
    // The index page at level that routes key, pinned (not the navigator's frame).
    HFrame* RouteToLevel(unsigned level, const HBAbstractKey& key);
    bool StepTo(bool forward);

    // HPosInfoChange.cpp
    bool EnsureRoom(unsigned bytes, HSlotPos insertPos, bool& retry);
    bool ShareWithLeft(unsigned bytes, HSlotPos insertPos, bool& shared);
    bool SplitFrame(HFrame* frame, HSlotPos insertPos);
    bool MakeIndexRoom(HFrame* frame);
    HFrame* FindEntryFrame(unsigned level, const HBAbstractKey& key, uint32_t page, HSlotPos& pos);
    bool MergeInto(HFrame* left, HFrame* right, bool& merged);
    bool FindEntry(unsigned level, const HBAbstractKey& key, uint32_t page, HFrame*& frame, HSlotPos& pos);
    bool InsertEntryOnPage(HFrame* frame, const HBAbstractKey& key, uint32_t page);
    bool RemoveEntryOnPage(HFrame* frame, HSlotPos leaf);
    bool AfterFirstKeyChange(HFrame* frame, const HBAbstractKey& oldKey);
    bool ShrinkRoot();
    bool TryMergePage(uint32_t page);
    bool DeletePageKeyed(uint32_t page, const HBAbstractKey& key);
    bool AfterEntryRemoved(HFrame* parent, const HBAbstractKey& parentOld);
    bool RewriteCurrent(const HBAbstractKey& path, unsigned short length, BlobProxy& data, bool hierarchy);
    bool DeleteSubtree(const HBAbstractKey& full, bool keepHierarchy);
    void ForceDamage(uint32_t page);

    HPosSlot* fOwner = nullptr;
    HPosSlot* fWork;
    HPosSlot fSlot;
    HFrame* fFrame = nullptr;
    Failure fFailure = kFailNone;
    uint32_t fDamageSeen = 0;
};

// Page operations on pinned frames that tell a navigator about the change, so that its current
// entry stays right, and mark the frames dirty. The navigator may be null.
struct HPageFrameOps {
    // The caller removes the node's descendants first.
    static void DeleteNode(HFrame* frame, HSlotPos pos, HPosInfo* nav, uint16_t level);
    // Siblings first..last with all their descendants.
    static void DeleteSection(HFrame* frame, HSlotPos first, HSlotPos last, HPosInfo* nav, uint16_t level);
    // Splits the page at the navigator's current entry; the right part goes to a new page
    // linked after it. The new page's index entry is the caller's work. Gets and pins every
    // page it needs before changing any: null, nothing changed, on failure.
    static HFrame* SplitPage(HFrame* frame, HPosInfo& nav);
    // Copies right's nodes after left's when they fit; freeing right and its index entry is
    // the caller's work.
    static bool MergePage(HFrame* left, HFrame* right, HPosInfo* nav);
    static bool ShareToLeft(HFrame* left, HFrame* frame, HSlotPos insertPos, HPosInfo* nav);
};

} // namespace Vireo
