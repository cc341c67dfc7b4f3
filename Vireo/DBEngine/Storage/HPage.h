// One page of a database file in memory: the 20-byte header (HPgHdr, host order), the data area
// of encoded node buffers and the slot matrix (HSlotMatrix) that holds the page's slice of the
// key tree level by level. ToDiskFmt writes the stored form (pre-order, with last-sibling marks
// on index pages and the repeated ancestors of a split's right part); FromDiskFmt rebuilds the
// matrix from a stored image and treats its bytes as hostile: every buffer is bounds-checked,
// and damage is reported as the result, never read past. HPageSplit.cpp splits a page at three
// quarters of its bytes, merges neighbours and shares leading nodes with the left neighbour.
//
// A page in memory is one block: its header fields, the matrix with its first 512 slots and the
// data area lie together, and pages made with new come from 2 MB chunks the system may back with
// large pages, so a search through a page just pinned costs few memory and address-map misses.
//
// Thread-safety: a page belongs to the thread that holds its frame; no internal locking (the
// chunks that new and delete draw on are shared under a lock of their own).
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/BitList.h"
#include "Vireo/Support/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vireo {

class BlobProxy;
class HBFile;
class HFrame;

// A deferred deletion: per level one run of slots, and the runs of the data area to free,
// kept sorted by offset and merged where they touch.
class HDeleteRange
{
public:
    struct HFragment {
        uint16_t fOffset;
        uint16_t fLength;
        bool operator==(const HFragment&) const = default;
    };
    static constexpr uint16_t kNone = 0xFFF;

    explicit HDeleteRange(bool resetLast = true);
    void AddFragment(uint16_t offset, uint16_t length);
    // Index of the first fragment whose offset is not below offset.
    size_t FindOffset(uint16_t offset) const;
    const std::vector<HFragment>& Fragments() const noexcept { return fFragments; }

    uint16_t fFirst[16];
    uint16_t fLast[16];

private:
    std::vector<HFragment> fFragments;
};

constexpr uint16_t kFreePageLevel = 0xFFFF;
constexpr uint16_t kNoDataOffset = 0xFFFF;
constexpr unsigned kMaxPageLevels = 16;
constexpr unsigned char kBeginHierarchyFlag = 0x80;
constexpr unsigned char kEndHierarchyFlag = 0x40;
constexpr unsigned char kLastSiblingMark = 0xC0;
constexpr unsigned char kHasChildrenFlag = 0x20;

struct HPgHdr {
    uint32_t fModCountHigh = 0;
    uint32_t fPrevPage = 0;
    uint32_t fNextPage = 0;
    uint16_t fPhysLevel = 0;
    uint16_t fFreeSpace = 0;
    uint32_t fModCountLow = 0;

    static constexpr size_t kSize = 20;

    uint64_t GetModCount() const noexcept { return (uint64_t(fModCountHigh) << 32) | fModCountLow; }
    void SetModCount(uint64_t count) noexcept
    {
        fModCountHigh = static_cast<uint32_t>(count >> 32);
        fModCountLow = static_cast<uint32_t>(count);
    }
    void Unlink() noexcept { fPrevPage = fNextPage = 0; }
    // The 20 stored bytes, big-endian.
    void ToDisk(unsigned char* out) const noexcept;
    void FromDisk(const unsigned char* in) noexcept;
};

struct HSlotPos {
    uint16_t fLevel = 0xFFFF;
    uint16_t fIndex = 0;

    constexpr HSlotPos() noexcept = default;
    constexpr HSlotPos(uint16_t level, uint16_t index) noexcept : fLevel(level), fIndex(index) {}
    bool IsNone() const noexcept { return fLevel == 0xFFFF; }
    bool operator==(const HSlotPos&) const = default;
};

class HPage
{
public:
    struct HSlot {
        uint16_t fChild = 0;
        uint16_t fDataOffset = kNoDataOffset;
        bool operator==(const HSlot&) const = default;
    };

    class HSlotMatrix
    {
    public:
        static constexpr unsigned kInitialSlots = 512;
        static constexpr unsigned kGrowSlots = 128;
        static constexpr unsigned kReleaseAbove = 768;

        HSlotMatrix() noexcept;
        HSlotMatrix(const HSlotMatrix& other);
        HSlotMatrix& operator=(const HSlotMatrix& other);
        HSlotMatrix(HSlotMatrix&& other) noexcept;
        HSlotMatrix& operator=(HSlotMatrix&& other) noexcept;
        void Clear();
        unsigned Count(unsigned level) const noexcept { return IsLevel(level) ? fCount[level - 1] : 0; }
        unsigned Start(unsigned level) const noexcept { return IsLevel(level) ? fStart[level - 1] : 0; }
        unsigned Capacity() const noexcept { return fCapacity; }
        bool IsValid(HSlotPos pos) const noexcept
        {
            return IsLevel(pos.fLevel) && pos.fIndex < fCount[pos.fLevel - 1];
        }
        // An invalid position reads and writes a scratch slot that reads {0, 0xFFFF}. Inline:
        // every node question of a page search goes through them.
        const HSlot& Get(HSlotPos pos) const noexcept
        {
            if (!IsValid(pos)) [[unlikely]] {
                fScratch = HSlot();
                return fScratch;
            }
            return fSlots[fStart[pos.fLevel - 1] + pos.fIndex];
        }
        HSlot& Ref(HSlotPos pos) noexcept
        {
            if (!IsValid(pos)) [[unlikely]] {
                fScratch = HSlot();
                return fScratch;
            }
            return fSlots[fStart[pos.fLevel - 1] + pos.fIndex];
        }
        // The slots of a level, Count(level) of them; null for a level out of range.
        const HSlot* Run(unsigned level) const noexcept { return IsLevel(level) ? fSlots + fStart[level - 1] : nullptr; }
        // Inserts a slot at index of level (at most its count), moving later slots of the level.
        bool Insert(unsigned level, unsigned index, HSlot slot);
        bool Append(unsigned level, HSlot slot) { return Insert(level, Count(level), slot); }
        unsigned MaxLevel() const noexcept;
        // Drops the last n slots of a level.
        void Shrink(unsigned level, unsigned n) noexcept
        {
            if (IsLevel(level)) fCount[level - 1] = static_cast<uint16_t>(fCount[level - 1] - std::min<unsigned>(n, fCount[level - 1]));
        }

    private:
        static bool IsLevel(unsigned level) noexcept { return level >= 1 && level <= kMaxPageLevels; }
        unsigned Gap(unsigned level) const noexcept;
        bool MakeRoom(unsigned level, unsigned n);

        // Takes other's slots: its grown array when it has one, else a copy of its inline ones.
        void TakeSlots(const HSlotMatrix& other, std::unique_ptr<HSlot[]>* grown);

        HSlot* fSlots; // fInline, or fGrown once the matrix has outgrown it
        uint16_t fStart[kMaxPageLevels + 1];
        uint16_t fCount[kMaxPageLevels];
        unsigned fCapacity = kInitialSlots;
        mutable HSlot fScratch;
        std::unique_ptr<HSlot[]> fGrown;
        HSlot fInline[kInitialSlots];
    };

    // The data capacity held inside the page block (a 4096-byte block less its header); larger
    // pages keep their data area apart.
    static constexpr uint16_t kInlineCapacity = 4076;

    explicit HPage(uint16_t capacity = kInlineCapacity);
    HPage(const HPage& other);
    HPage& operator=(const HPage& other);
    HPage(HPage&& other) noexcept;
    HPage& operator=(HPage&& other) noexcept;
    ~HPage() = default;
    // Pages made with new (the page cache's) share 2 MB chunks; see the header comment.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    HPgHdr& Header() noexcept { return fHeader; }
    const HPgHdr& Header() const noexcept { return fHeader; }
    uint16_t GetCapacity() const noexcept { return fCapacity; }
    unsigned char* Data() noexcept { return fData; }
    const unsigned char* Data() const noexcept { return fData; }
    unsigned GetUsedBytes() const noexcept { return fHeader.fFreeSpace <= fCapacity ? fCapacity - fHeader.fFreeSpace : 0; }
    HSlotMatrix& Matrix() noexcept { return fMatrix; }
    const HSlotMatrix& Matrix() const noexcept { return fMatrix; }
    uint64_t GetSCN() const noexcept { return fHeader.GetModCount(); }
    bool IsIndexPage() const noexcept { return fHeader.fPhysLevel != 0 && fHeader.fPhysLevel != kFreePageLevel; }

    void Empty();

    // Writes the stored form into dest (20 + capacity bytes). With a split position, first
    // selects the part up to and including it, else the part after it with its ancestors.
    void ToDiskFmt(unsigned char* dest, HSlotPos split = HSlotPos(), bool first = true) const;
    // Rebuilds the matrix from the page image held (header in host order).
    bool FromDiskFmt(bool tolerant);
    // Takes a stored page image (header big-endian) of at least 20 + capacity bytes and
    // decodes it; 824 when it is short or damaged.
    Error ReadDiskImage(const unsigned char* image, size_t size, bool tolerant);

    uint16_t GetBufferSize(HSlotPos pos) const;
    unsigned GetDataSize(HSlotPos pos) const;
    unsigned GetDataSizeLen(HSlotPos pos) const;
    bool HasData(HSlotPos pos) const;
    bool HasChildren(HSlotPos pos) const;
    bool IsMarker(HSlotPos pos) const;
    void GetSlotData(HSlotPos pos, BlobProxy& out) const;
    // The data bytes of the node at pos in place (length of them), or null when it has none.
    const unsigned char* DataOf(HSlotPos pos, unsigned& length) const;
    // The flag byte of the node at pos (-1 when it has no buffer or a damaged one), with its
    // data in place as DataOf gives it: the node questions of one step in one parse.
    int NodeOf(HSlotPos pos, const unsigned char*& data, unsigned& length) const;
    // Hints that a search of this page comes next: its header and matrix fields and the first
    // node buffer (usually the top of the page's tree) are asked for together, not one by one.
    void PrefetchHead() const noexcept
    {
        const auto* self = reinterpret_cast<const char*>(this);
        __builtin_prefetch(self);
        __builtin_prefetch(self + 64);
        __builtin_prefetch(self + 128);
        __builtin_prefetch(fInlineData); // no wait on fData: a separate area is only missed
    }
    // Hints that a node buffer is about to be written after the used bytes (two cache lines).
    void PrefetchFreeArea() const noexcept
    {
        const unsigned used = GetUsedBytes();
        if (used >= fCapacity) return;
        __builtin_prefetch(fData + used, 1);
        if (used + 64 < fCapacity) __builtin_prefetch(fData + used + 64, 1);
    }
    // Hints that the buffer of the node at pos will be read soon; reads nothing.
    void PrefetchNode(HSlotPos pos) const noexcept
    {
        if (!fMatrix.IsValid(pos)) return;
        const unsigned offset = fMatrix.Get(pos).fDataOffset;
        if (offset < fCapacity) __builtin_prefetch(fData + offset);
    }
    void ModifyData(HSlotPos pos, BlobProxy& in, unsigned length);
    bool GetCurrentSubKey(HSlotPos pos, unsigned char* dest, unsigned room) const;

    void FullPath(HSlotPos pos, HBAbstractKey& key) const;
    void RelativePath(HSlotPos ancestor, HSlotPos pos, HBAbstractKey& key) const;
    bool FindSubkey(const unsigned char* subkey, unsigned level, unsigned from, unsigned to, HSlotPos& pos) const;
    bool FindSubkey(const unsigned char* subkey, HSlotPos from, HSlotPos to, HSlotPos& pos) const;
    // Finds a child of pos; when missing, pos becomes the insert position among its children.
    bool DescendSlot(const unsigned char* subkey, HSlotPos& pos) const;
    HSlotPos FindParent(HSlotPos pos) const;
    unsigned NumChildren(HSlotPos pos, HSlotPos& first, HSlotPos& last) const;
    bool LastChild(HSlotPos pos, HSlotPos& last) const;
    HSlotPos RightSiblings1stChild(HSlotPos pos) const;
    unsigned SlotLevel(HSlotPos pos) const noexcept { return pos.fLevel; }
    HSlotPos FirstSlotAtLevel(unsigned level) const noexcept { return HSlotPos(static_cast<uint16_t>(level), 0); }
    HSlotPos LastSlotAtLevel(unsigned level) const noexcept;
    // Moves an index beyond its level back to the last slot; adjusted tells whether it moved.
    void NormalizePagePos(HSlotPos& pos, bool& adjusted) const noexcept;
    bool IsContinuation(HSlotPos pos) const;
    bool IsContinued(HSlotPos pos) const;

    // Adding nodes; false, with nothing changed, when the room or the level is lacking.
    static unsigned InsertDataRoomNeeded(const unsigned char* subkey, unsigned dataLength, bool willHaveChildren);
    static unsigned KeyValRoomNeeded(const HBAbstractKey& key, unsigned dataLength);
    bool InsertData(HSlot& slot, HSlotPos insertPos, const unsigned char* subkey, BlobProxy& data,
                    unsigned dataLength, bool willHaveChildren);
    bool InsertNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* subkey, BlobProxy& data,
                    unsigned dataLength, bool willHaveChildren);
    bool InsertIndexNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* subkey, uint32_t page);
    bool InsertHierarchyNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* sentinel);
    bool AddHierarchy(HSlotPos pos);

    // Removing nodes. The caller removes a node's descendants first.
    void DeleteData(HSlotPos pos);
    void DeleteNode(HSlotPos pos);
    void DeleteNode(HSlotPos pos, HDeleteRange& range) const;
    void DeleteNodes(HSlotPos first, HSlotPos last, HDeleteRange& range) const;
    void DeleteSection(HSlotPos first, HSlotPos last, HDeleteRange& range) const;
    void ProcessDelete(const HDeleteRange& range);
    // Removes slots first..last of one level and repairs the child fields of the level above.
    void DeleteSlots(unsigned level, unsigned first, unsigned last);

    // Walking leaves (nodes without children; markers are leaves). None is (0xFFFF, 0xFFFF).
    HSlotPos FirstLeaf() const;
    void FirstLeaf(HBAbstractKey& key) const;
    HSlotPos LastLeaf() const;
    void LastLeaf(HBAbstractKey& key) const;
    HSlotPos LeftMostLeaf(HSlotPos pos) const;
    HSlotPos RightMostLeaf(HSlotPos pos) const;
    HSlotPos FindNextLeaf(HSlotPos pos) const;
    HSlotPos FindPreviousLeaf(HSlotPos pos) const;
    bool HasOneLeaf() const { return FirstLeaf() == LastLeaf(); }
    // The last leaf; path (17 entries, or null) receives the ancestors passed at 1.. by level.
    HSlotPos LastLeaf(HSlotPos* path) const;
    bool IsFirstLeaf(HSlotPos pos) const;
    bool IsFirstLeafPath(HSlotPos pos) const;
    // Steps to the previous leaf along the caller's path of ancestors (17 entries by level);
    // climbing past a parent records it in range when one is given.
    bool PrevLeaf(HSlotPos& pos, HSlotPos* path, HDeleteRange* range) const;
    bool IsEntireTreeAbove(HSlotPos first, HSlotPos last) const;
    // Bytes used by the node at pos and its ancestors (path entries 1..level-1).
    unsigned KeyValRoomNeeded(HSlotPos pos, const HSlotPos* path) const;

    // Copying nodes between pages: the parent and the insert position of the next node.
    struct HAppendRec {
        HSlotPos fParent;
        HSlotPos fInsert;
    };
    // Copies a node's buffer (has-children bit cleared) to the end of this page and inserts its
    // slot at the record's position; false when the room or the level is lacking.
    bool AppendSlot(HAppendRec& record, const HPage& source, HSlotPos sourcePos);

    // Splitting, merging and sharing pages. A split cuts the page after a split point: it and
    // everything before it in pre-order stay left; ancestors with nodes on both sides exist on
    // both pages. Counts arrays are indexed by level (entries 1..16 used).
    static constexpr unsigned kMergeFreeSpaceNeeded = 4891;
    // Three quarters of the used bytes.
    unsigned SplitTarget() const noexcept { return GetUsedBytes() * 3 / 4; }
    HSlotPos FindSplitPoint(HSlotPos start, HSlotPos& split, unsigned& accumulated, unsigned target,
                            HSlotPos excluded1, HSlotPos excluded2) const;
    // The split point a split at insertPos uses; none when the page cannot be split.
    HSlotPos ChooseSplitPoint(HSlotPos insertPos, bool sequentialFill) const;
    // Split through the stored form: this page keeps the left part, right (a fresh page) gets
    // the rest; links become right.prev = thisNumber, this.next = rightNumber, right.next = the
    // old next (whose prev link is the caller's). False, nothing changed, when no split point.
    bool SplitPage(HSlotPos insertPos, HPage& right, uint32_t thisNumber, uint32_t rightNumber,
                   bool sequentialFill, HSlotPos& split);
    // Split by copying slots into two fresh pages; continuation (17 entries) receives per level
    // whether the split node's ancestor there also went to the right page. Links as above.
    bool SplitPage(HSlotPos insertPos, bool sequentialFill, HPage& left, HPage& right, uint32_t thisNumber,
                   uint32_t rightNumber, bool* continuation) const;
    // Copies right's nodes after this page's; false, nothing changed, when they do not fit.
    bool MergePage(const HPage& right);
    uint16_t FindOverlapLevel(const HPage& right) const;
    // Moves leading nodes of this page to the end of left, keeping the leaf before insertPos
    // and all after it here; reports left's counts before and the completely moved counts.
    bool ShareToLeft(HPage& left, HSlotPos insertPos, uint16_t* countsBefore, uint16_t* moved, uint16_t& overlap);
    void RemoveFromFront(const uint16_t* counts);
    void RemoveFromBack(const uint16_t* counts);

    // Size of the buffer at offset of data, bounded by end; 0 when damaged.
    static uint16_t BufferSizeAt(const unsigned char* data, unsigned offset, unsigned end);
    // The sub-key of the node at pos as a key part (length byte first); scratch holds forms
    // that are stored without their length byte.
    const unsigned char* SubKeyOf(HSlotPos pos, unsigned char (&scratch)[4]) const;

    // Verification and dump (HPageVerify.cpp). The checks never change a page: a finding is a
    // false result, a debug line under "DAVI" and, for most findings, an engine event.

    // Page numbers seen across one verification run: sets 0-16 per physical level (pages
    // without a previous page, pages named as a next page), 17-33 (17 + level: pages without a
    // next page, pages named as a previous page), 34 (data pages named by an index entry).
    struct HFirstLast {
        static constexpr unsigned kSetCount = 35;
        static constexpr unsigned kLastSets = 17;
        static constexpr unsigned kIndexedDataPages = 34;
        BitList fSets[kSetCount];
    };

    // What the checks need from around a page: its file, its neighbours (pinned read-only and
    // released unchanged), the engine events and the debug log. The frame forms below use the
    // page cache, the file and the engine; tests give their own.
    class HVerifyContext
    {
    public:
        virtual ~HVerifyContext();
        virtual uint32_t GetBlockSize() const = 0;
        virtual bool IsFreePage(uint32_t page) = 0;
        // The page in memory, or null when it cannot be read; a free page is returned as one.
        virtual const HPage* Pin(uint32_t page) = 0;
        virtual void Unpin(const HPage* page) = 0;
        // Drops a page from the cache after its check.
        virtual void Drop(uint32_t page) = 0;
        virtual void Event(uint32_t code, uint32_t a, uint32_t b) = 0;
        // One line under "DAVI" (the log adds its prefix).
        virtual void Log(const std::string& line) = 0;
        // The page dump of PrintPage.
        virtual void Dump(const HPage& page, uint32_t pageNum, const char* title) = 0;
        // The verifying tool (application type 99) also reads neighbours and keeps the cache.
        virtual bool IsVerifierApp() const = 0;
    };

    // Engine event codes of the checks.
    static constexpr uint32_t kEventIndexDuplicate = 64;
    static constexpr uint32_t kEventPageZero = 65;
    static constexpr uint32_t kEventBadLevel = 66;
    static constexpr uint32_t kEventBadPrevLink = 67;
    static constexpr uint32_t kEventBadNextLink = 68;
    static constexpr uint32_t kEventOnFreeList = 69;
    static constexpr uint32_t kEventBadSlotMatrix = 70;
    static constexpr uint32_t kEventIndexMissingPage = 71;
    static constexpr uint32_t kEventIndexMissingPrev = 72;
    static constexpr uint32_t kEventIndexBeginParent = 73;
    static constexpr uint32_t kEventIndexMismatch = 74;

    // Header, links, free list, node tree and (in the verifying tool) neighbours; true when
    // the page passed or is free.
    static bool VerifyPage(HFrame* frame, HFirstLast* sets);
    bool VerifyPage(uint32_t pageNum, HVerifyContext& context, HFirstLast* sets) const;
    // The node tree and the free space. On false, message points to buffer holding the text
    // (cut to size - 1 characters), or is null when no buffer was given.
    static bool VerifySlotMatrix(HFrame* frame, const char*& message, char* buffer, size_t size);
    bool VerifySlotMatrix(uint32_t blockSize, const char*& message, char* buffer, size_t size) const;
    // Every entry of an index page against the first leaf of the page it points to; other
    // pages pass.
    static bool VerifyIndexPage(HFrame* frame, HFirstLast* sets);
    bool VerifyIndexPage(uint32_t pageNum, HVerifyContext& context, HFirstLast* sets) const;
    // Writes the dump of this page to the debug log under "AlwaysPrint".
    void PrintPage(HBFile* file, uint32_t pageNum, const char* title) const;
    // The dump as its debug messages, in order (the log prefix of the first is not included).
    std::vector<std::string> DumpMessages(const void* file, uint32_t pageNum, const char* title) const;

private:
    // SubKeyOf for the buffer at offset of the data area (kNoDataOffset or damage: empty).
    const unsigned char* SubKeyAt(unsigned offset, unsigned char (&scratch)[4]) const;
    // Data range [first child, end) of the children of the node at pos.
    void ChildRange(HSlotPos pos, unsigned& from, unsigned& to) const;
    unsigned DataStart(HSlotPos pos, unsigned& length) const;
    // Inserts slot at pos under parent: later child fields of the parent's level move on, and
    // a parent without children gets its first child.
    bool InsertSlotUnder(HSlot slot, HSlotPos pos, HSlotPos parent);
    void SetHasChildren(HSlotPos pos, bool on);
    bool IsInner(HSlotPos pos) const;
    bool RecurFindSplitPoint(HSlotPos pos, HSlotPos& split, unsigned& accumulated, unsigned target,
                             HSlotPos excluded1, HSlotPos excluded2) const;
    bool RecurMergePage(const HPage& right, HSlotPos rightPos, HSlotPos leftParent, bool shared);
    // The neighbour checks of VerifyPage (the verifying tool only); message gets the finding.
    bool CheckNeighbours(uint32_t pageNum, HVerifyContext& context, std::string& message) const;

    // Points fData at the inline area or a separate one of fCapacity bytes (zeroed).
    void AttachData();

    HPgHdr fHeader;
    uint16_t fCapacity;
    unsigned char* fData; // fInlineData, or fOwnData for a capacity above kInlineCapacity
    std::unique_ptr<unsigned char[]> fOwnData;
    HSlotMatrix fMatrix;
    unsigned char fInlineData[kInlineCapacity];
};

} // namespace Vireo
