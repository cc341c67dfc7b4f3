// Page header, slot matrix and the page codec; see HPage.h.
#include "Vireo/DBEngine/Storage/HPage.h"

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/ByteBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VIREO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VIREO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VIREO_POISON(p, n) ((void)(p), (void)(n))
#define VIREO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Vireo {

namespace {

inline void Put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24), p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8), p[3] = static_cast<unsigned char>(v);
}
inline void Put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8), p[1] = static_cast<unsigned char>(v);
}
inline uint32_t Get32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline bool IsMarkerFlag(unsigned char flag) { return flag == kBeginHierarchyFlag || flag == kEndHierarchyFlag; }

// Data bytes of the fixed size codes 0-5.
constexpr unsigned kFixedDataSize[6] = {0, 1, 2, 4, 6, 8};

// The size parser shared by every accessor; inline so the key searches pay no call for it.
inline uint16_t SizeAt(const unsigned char* data, unsigned offset, unsigned end)
{
    if (offset >= end) return 0;
    unsigned char flag = data[offset];
    if (IsMarkerFlag(flag)) return 1;
    const unsigned char top = flag & kLastSiblingMark;
    if (top != 0 && top != kLastSiblingMark) return 0; // one top bit with other bits: no form
    unsigned p = offset + 1;
    const unsigned form = (flag >> 3) & 3;
    if (form < 3) {
        p += form + 1;
    } else {
        if (p >= end) return 0;
        p += data[p] == 0 ? 2u : data[p] + 1u;
    }
    const unsigned code = flag & 7;
    unsigned length;
    if (code < 6) {
        length = kFixedDataSize[code];
    } else if (code == 6) {
        if (p >= end) return 0;
        length = data[p];
        p += 1;
    } else {
        if (p + 1 >= end) return 0;
        length = Get16(data + p);
        p += 2;
    }
    p += length;
    if (p > end) return 0;
    return static_cast<uint16_t>(p - offset);
}

// CmpDaviKey for the page searches: ordinary sub-keys are compared eight bytes at a time in
// place of a memcmp call per probe (the reads stay within the shorter sub-key).
inline int CompareSubkeys(const unsigned char* a, const unsigned char* b)
{
    if (a[0] == 0 || b[0] == 0) return CmpDaviKey(a, b);
    const unsigned n = a[0] < b[0] ? a[0] : b[0];
    const unsigned char* p = a + 1;
    const unsigned char* q = b + 1;
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x), y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
    }
    for (; i < n; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return a[0] == b[0] ? 0 : a[0] < b[0] ? -1 : 1;
}

// The flag byte of the node buffer at pos, or -1 when there is none or it is damaged: one slot
// read and one parse for the node questions that walks ask at every step.
inline int CheckedFlag(const HPage& page, HSlotPos pos)
{
    const uint16_t offset = page.Matrix().Get(pos).fDataOffset;
    if (offset == kNoDataOffset || SizeAt(page.Data(), offset, page.GetCapacity()) == 0) return -1;
    return page.Data()[offset];
}

// Page blocks carved from 2 MB chunks aligned on their size, advised to be backed by large
// pages: the cache's pages then share a few hundred address-map entries instead of one or more
// each. A block finds its chunk by alignment. Each chunk keeps its own free list; one emptied
// chunk is kept for reuse and further emptied ones go back to the system.
class PageBlockPool
{
public:
    static PageBlockPool& Shared()
    {
        // Never destroyed: pages may be freed by static destructors after this unit's.
        static PageBlockPool* pool = new PageBlockPool;
        return *pool;
    }

    void* Allocate()
    {
        std::lock_guard<std::mutex> hold(fLock);
        Chunk* chunk = fPartial;
        if (chunk == nullptr) {
            if (fSpare != nullptr) {
                chunk = fSpare;
                fSpare = nullptr;
            } else {
                chunk = NewChunk();
                if (chunk == nullptr) return nullptr;
            }
            Link(chunk);
        }
        void* block;
        if (chunk->fFree != nullptr) {
            block = chunk->fFree;
            VIREO_UNPOISON(block, sizeof(void*));
            chunk->fFree = *static_cast<void**>(block);
        } else {
            block = reinterpret_cast<char*>(chunk) + kHeaderBytes + size_t(chunk->fCarved) * kBlockBytes;
            ++chunk->fCarved;
        }
        ++chunk->fUsed;
        if (chunk->fUsed == kBlocksPerChunk) Unlink(chunk);
        VIREO_UNPOISON(block, kBlockBytes);
        return block;
    }

    void Free(void* block) noexcept
    {
        auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kChunkBytes) - 1));
        std::lock_guard<std::mutex> hold(fLock);
        if (chunk->fUsed == kBlocksPerChunk) Link(chunk);
        *static_cast<void**>(block) = chunk->fFree;
        chunk->fFree = block;
        VIREO_POISON(block, kBlockBytes);
        if (--chunk->fUsed > 0) return;
        Unlink(chunk);
        if (fSpare == nullptr) {
            fSpare = chunk;
        } else {
            VIREO_UNPOISON(chunk, kChunkBytes);
            std::free(chunk);
        }
    }

    static constexpr size_t kChunkBytes = size_t(2) << 20;
    static constexpr size_t kBlockBytes = (sizeof(HPage) + 63) / 64 * 64;

private:
    struct Chunk {
        Chunk* fPrev;
        Chunk* fNext;
        void* fFree;
        unsigned fCarved;
        unsigned fUsed;
    };
    static constexpr size_t kHeaderBytes = (sizeof(Chunk) + 63) / 64 * 64;
    static constexpr unsigned kBlocksPerChunk = static_cast<unsigned>((kChunkBytes - kHeaderBytes) / kBlockBytes);
    static_assert(kBlocksPerChunk >= 16);

    static Chunk* NewChunk() noexcept
    {
        void* memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
        if (memory == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
        (void)madvise(memory, kChunkBytes, MADV_HUGEPAGE); // a hint: small pages serve as well
#endif
        auto* chunk = static_cast<Chunk*>(memory);
        *chunk = Chunk{nullptr, nullptr, nullptr, 0, 0};
        VIREO_POISON(static_cast<char*>(memory) + kHeaderBytes, kChunkBytes - kHeaderBytes);
        return chunk;
    }
    // The list of chunks with free blocks.
    void Link(Chunk* chunk) noexcept
    {
        chunk->fPrev = nullptr;
        chunk->fNext = fPartial;
        if (fPartial != nullptr) fPartial->fPrev = chunk;
        fPartial = chunk;
    }
    void Unlink(Chunk* chunk) noexcept
    {
        if (chunk->fPrev != nullptr) chunk->fPrev->fNext = chunk->fNext;
        else if (fPartial == chunk) fPartial = chunk->fNext;
        if (chunk->fNext != nullptr) chunk->fNext->fPrev = chunk->fPrev;
        chunk->fPrev = chunk->fNext = nullptr;
    }

    std::mutex fLock;
    Chunk* fPartial = nullptr;
    Chunk* fSpare = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// HPage blocks

void* HPage::operator new(std::size_t size)
{
    if (size != sizeof(HPage)) return ::operator new(size);
    void* block = PageBlockPool::Shared().Allocate();
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void HPage::operator delete(void* block, std::size_t size) noexcept
{
    if (block == nullptr) return;
    if (size != sizeof(HPage)) ::operator delete(block);
    else PageBlockPool::Shared().Free(block);
}

// ---------------------------------------------------------------------------------------------
// HPgHdr

void HPgHdr::ToDisk(unsigned char* out) const noexcept
{
    Put32(out, fModCountHigh);
    Put32(out + 4, fPrevPage);
    Put32(out + 8, fNextPage);
    Put16(out + 12, fPhysLevel);
    Put16(out + 14, fFreeSpace);
    Put32(out + 16, fModCountLow);
}

void HPgHdr::FromDisk(const unsigned char* in) noexcept
{
    fModCountHigh = Get32(in);
    fPrevPage = Get32(in + 4);
    fNextPage = Get32(in + 8);
    fPhysLevel = Get16(in + 12);
    fFreeSpace = Get16(in + 14);
    fModCountLow = Get32(in + 16);
}

// ---------------------------------------------------------------------------------------------
// HSlotMatrix

HPage::HSlotMatrix::HSlotMatrix() noexcept : fSlots(fInline)
{
    std::fill(std::begin(fInline), std::end(fInline), HSlot());
    Clear();
}

void HPage::HSlotMatrix::TakeSlots(const HSlotMatrix& other, std::unique_ptr<HSlot[]>* grown)
{
    std::copy(std::begin(other.fStart), std::end(other.fStart), fStart);
    std::copy(std::begin(other.fCount), std::end(other.fCount), fCount);
    fScratch = HSlot();
    if (other.fSlots == other.fInline) {
        std::copy(std::begin(other.fInline), std::end(other.fInline), fInline);
        fGrown.reset();
        fSlots = fInline;
        fCapacity = kInitialSlots;
        return;
    }
    if (grown != nullptr) {
        fGrown = std::move(*grown);
    } else {
        auto copy = std::make_unique<HSlot[]>(other.fCapacity);
        std::copy(other.fSlots, other.fSlots + other.fCapacity, copy.get());
        fGrown = std::move(copy);
    }
    fSlots = fGrown.get();
    fCapacity = other.fCapacity;
}

HPage::HSlotMatrix::HSlotMatrix(const HSlotMatrix& other) : fSlots(fInline) { TakeSlots(other, nullptr); }

HPage::HSlotMatrix& HPage::HSlotMatrix::operator=(const HSlotMatrix& other)
{
    if (this != &other) TakeSlots(other, nullptr);
    return *this;
}

HPage::HSlotMatrix::HSlotMatrix(HSlotMatrix&& other) noexcept : fSlots(fInline)
{
    TakeSlots(other, &other.fGrown);
    other.fSlots = other.fInline;
    other.fCapacity = kInitialSlots;
    other.Clear();
}

HPage::HSlotMatrix& HPage::HSlotMatrix::operator=(HSlotMatrix&& other) noexcept
{
    if (this != &other) {
        TakeSlots(other, &other.fGrown);
        other.fSlots = other.fInline;
        other.fCapacity = kInitialSlots;
        other.Clear();
    }
    return *this;
}

void HPage::HSlotMatrix::Clear()
{
    if (fCapacity > kReleaseAbove) {
        fGrown.reset();
        fSlots = fInline;
        fCapacity = kInitialSlots;
    }
    const auto capacity = static_cast<uint16_t>(fCapacity);
    fStart[0] = 0;
    for (unsigned i = 1; i <= kMaxPageLevels; ++i) fStart[i] = capacity;
    std::fill(std::begin(fCount), std::end(fCount), uint16_t(0));
}

unsigned HPage::HSlotMatrix::Gap(unsigned level) const noexcept
{
    return fStart[level] - (fStart[level - 1] + fCount[level - 1]);
}

bool HPage::HSlotMatrix::MakeRoom(unsigned level, unsigned n)
{
    if (Gap(level) >= n) return true;
    // The nearest gap below: the levels in between move down.
    for (unsigned j = level - 1; j >= 1; --j) {
        if (Gap(j) < n) continue;
        for (unsigned m = j + 1; m <= level; ++m) {
            HSlot* run = fSlots + fStart[m - 1];
            std::memmove(run - n, run, fCount[m - 1] * sizeof(HSlot));
            fStart[m - 1] = static_cast<uint16_t>(fStart[m - 1] - n);
        }
        return true;
    }
    // The nearest gap above: the levels in between move up.
    for (unsigned j = level + 1; j <= kMaxPageLevels; ++j) {
        if (Gap(j) < n) continue;
        for (unsigned m = j; m > level; --m) {
            HSlot* run = fSlots + fStart[m - 1];
            std::memmove(run + n, run, fCount[m - 1] * sizeof(HSlot));
            fStart[m - 1] = static_cast<uint16_t>(fStart[m - 1] + n);
        }
        return true;
    }
    const unsigned grow = std::max(kGrowSlots, n);
    if (fCapacity + grow > 0xFFFF) return false;
    // Blank slots open at the end of the level's run; the array moves to the heap.
    const unsigned at = fStart[level - 1] + fCount[level - 1];
    auto grown = std::make_unique<HSlot[]>(fCapacity + grow);
    std::copy(fSlots, fSlots + at, grown.get());
    std::copy(fSlots + at, fSlots + fCapacity, grown.get() + at + grow);
    fGrown = std::move(grown);
    fSlots = fGrown.get();
    fCapacity += grow;
    for (unsigned m = level + 1; m <= kMaxPageLevels + 1; ++m) fStart[m - 1] = static_cast<uint16_t>(fStart[m - 1] + grow);
    return true;
}

bool HPage::HSlotMatrix::Insert(unsigned level, unsigned index, HSlot slot)
{
    if (!IsLevel(level) || index > fCount[level - 1] || !MakeRoom(level, 1)) return false;
    HSlot* run = fSlots + fStart[level - 1];
    std::memmove(run + index + 1, run + index, (fCount[level - 1] - index) * sizeof(HSlot));
    run[index] = slot;
    ++fCount[level - 1];
    return true;
}

unsigned HPage::HSlotMatrix::MaxLevel() const noexcept
{
    // Levels fill from 1 downwards without gaps: find the last level with slots.
    unsigned lo = 0, hi = kMaxPageLevels;
    while (lo < hi) {
        unsigned mid = (lo + hi + 1) / 2;
        if (fCount[mid - 1] > 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// ---------------------------------------------------------------------------------------------
// HPage: buffers

HPage::HPage(uint16_t capacity) : fCapacity(capacity), fData(fInlineData)
{
    AttachData();
    fHeader.fFreeSpace = capacity;
}

void HPage::AttachData()
{
    if (fCapacity <= kInlineCapacity) {
        fOwnData.reset();
        fData = fInlineData;
        std::memset(fInlineData, 0, sizeof fInlineData);
    } else {
        fOwnData = std::make_unique<unsigned char[]>(fCapacity);
        fData = fOwnData.get();
    }
}

HPage::HPage(const HPage& other) : fHeader(other.fHeader), fCapacity(other.fCapacity), fData(fInlineData), fMatrix(other.fMatrix)
{
    AttachData();
    std::memcpy(fData, other.fData, fCapacity);
}

HPage& HPage::operator=(const HPage& other)
{
    if (this == &other) return *this;
    fHeader = other.fHeader;
    if (fCapacity != other.fCapacity || fData == nullptr) {
        fCapacity = other.fCapacity;
        AttachData();
    }
    std::memcpy(fData, other.fData, fCapacity);
    fMatrix = other.fMatrix;
    return *this;
}

HPage::HPage(HPage&& other) noexcept : fData(fInlineData)
{
    *this = std::move(other);
}

HPage& HPage::operator=(HPage&& other) noexcept
{
    if (this == &other) return *this;
    fHeader = other.fHeader;
    fCapacity = other.fCapacity;
    fMatrix = std::move(other.fMatrix);
    if (other.fOwnData) {
        fOwnData = std::move(other.fOwnData);
        fData = fOwnData.get();
        other.fCapacity = 0;
        other.fData = other.fInlineData;
        other.fHeader.fFreeSpace = 0;
    } else {
        fOwnData.reset();
        fData = fInlineData;
        std::memcpy(fInlineData, other.fInlineData, fCapacity);
    }
    return *this;
}

void HPage::Empty()
{
    fHeader.fModCountHigh = 0;
    fHeader.Unlink();
    fHeader.fPhysLevel = 0;
    fHeader.fFreeSpace = fCapacity;
    fMatrix.Clear();
}

uint16_t HPage::BufferSizeAt(const unsigned char* data, unsigned offset, unsigned end)
{
    return SizeAt(data, offset, end);
}

uint16_t HPage::GetBufferSize(HSlotPos pos) const
{
    const HSlot& slot = fMatrix.Get(pos);
    if (slot.fDataOffset == kNoDataOffset) return 0;
    return SizeAt(fData, slot.fDataOffset, fCapacity);
}

unsigned HPage::DataStart(HSlotPos pos, unsigned& length) const
{
    // Every caller reads the start only when the length is not 0.
    const unsigned char* data = nullptr;
    const int flag = NodeOf(pos, data, length);
    if (flag < 0 || IsMarkerFlag(static_cast<unsigned char>(flag)) || data == nullptr) {
        length = 0;
        return 0;
    }
    return static_cast<unsigned>(data - fData);
}

unsigned HPage::GetDataSize(HSlotPos pos) const
{
    unsigned length;
    DataStart(pos, length);
    return length;
}

unsigned HPage::GetDataSizeLen(HSlotPos pos) const
{
    if (GetBufferSize(pos) == 0) return 0;
    const unsigned char flag = fData[fMatrix.Get(pos).fDataOffset];
    if (IsMarkerFlag(flag)) return 0;
    return (flag & 7) == 6 ? 1 : (flag & 7) == 7 ? 2 : 0;
}

bool HPage::HasData(HSlotPos pos) const
{
    const int flag = CheckedFlag(*this, pos);
    return flag >= 0 && !IsMarkerFlag(static_cast<unsigned char>(flag)) && (flag & 7) != 0;
}

bool HPage::HasChildren(HSlotPos pos) const
{
    const int flag = CheckedFlag(*this, pos);
    return flag >= 0 && !IsMarkerFlag(static_cast<unsigned char>(flag)) && (flag & kHasChildrenFlag) != 0;
}

bool HPage::IsMarker(HSlotPos pos) const
{
    const int flag = CheckedFlag(*this, pos);
    return flag >= 0 && IsMarkerFlag(static_cast<unsigned char>(flag));
}

int HPage::NodeOf(HSlotPos pos, const unsigned char*& data, unsigned& length) const
{
    data = nullptr;
    length = 0;
    const unsigned offset = fMatrix.Get(pos).fDataOffset;
    if (SizeAt(fData, offset, fCapacity) == 0) return -1; // also a missing offset (0xFFFF)
    const unsigned char flag = fData[offset];
    if (IsMarkerFlag(flag)) return flag;
    unsigned p = offset + 1;
    const unsigned form = (flag >> 3) & 3;
    p += form < 3 ? form + 1 : (fData[p] == 0 ? 2u : fData[p] + 1u);
    const unsigned code = flag & 7;
    if (code < 6) {
        length = kFixedDataSize[code];
    } else if (code == 6) {
        length = fData[p++];
    } else {
        length = Get16(fData + p);
        p += 2;
    }
    if (length > 0) data = fData + p;
    return flag;
}

const unsigned char* HPage::DataOf(HSlotPos pos, unsigned& length) const
{
    const unsigned start = DataStart(pos, length);
    return length > 0 ? fData + start : nullptr;
}

void HPage::GetSlotData(HSlotPos pos, BlobProxy& out) const
{
    unsigned length;
    const unsigned start = DataStart(pos, length);
    if (length > 0) out.Write(&fData[start], length);
}

void HPage::ModifyData(HSlotPos pos, BlobProxy& in, unsigned length)
{
    unsigned stored;
    const unsigned start = DataStart(pos, stored);
    unsigned count = std::min(length, stored);
    if (count > 0) in.Read(&fData[start], count);
}

const unsigned char* HPage::SubKeyOf(HSlotPos pos, unsigned char (&scratch)[4]) const
{
    return SubKeyAt(fMatrix.Get(pos).fDataOffset, scratch);
}

inline const unsigned char* HPage::SubKeyAt(unsigned offset, unsigned char (&scratch)[4]) const
{
    scratch[0] = 0;
    // A missing offset (0xFFFF) lies past the data area, so the size check also covers it.
    const unsigned char* data = fData;
    if (SizeAt(data, offset, fCapacity) == 0) return scratch;
    const unsigned char flag = data[offset];
    if (flag == kBeginHierarchyFlag) return KBeginH;
    if (flag == kEndHierarchyFlag) return KEndH;
    const unsigned form = (flag >> 3) & 3;
    if (form == 3) return data + offset + 1;
    scratch[0] = static_cast<unsigned char>(form + 1);
    std::memcpy(scratch + 1, data + offset + 1, form + 1);
    return scratch;
}

bool HPage::GetCurrentSubKey(HSlotPos pos, unsigned char* dest, unsigned room) const
{
    if (!fMatrix.IsValid(pos)) return false;
    const int flag = CheckedFlag(*this, pos);
    if (flag < 0) return false;
    if (IsMarkerFlag(static_cast<unsigned char>(flag))) {
        if (room != 0 && room < 1) return false;
        dest[0] = 0;
        return true;
    }
    unsigned char scratch[4];
    const unsigned char* sub = SubKeyOf(pos, scratch);
    const unsigned size = sub[0] == 0 ? 2u : sub[0] + 1u;
    if (room != 0 && room < size) return false;
    std::memcpy(dest, sub, size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// HPage: the node tree

void HPage::ChildRange(HSlotPos pos, unsigned& from, unsigned& to) const
{
    from = to = 0;
    if (pos.fLevel == 0) {
        to = fMatrix.Count(1);
        return;
    }
    if (!fMatrix.IsValid(pos) || pos.fLevel >= kMaxPageLevels) return;
    const unsigned next = fMatrix.Count(pos.fLevel + 1u);
    from = std::min<unsigned>(fMatrix.Get(pos).fChild, next);
    to = pos.fIndex + 1u < fMatrix.Count(pos.fLevel)
             ? fMatrix.Get(HSlotPos(pos.fLevel, static_cast<uint16_t>(pos.fIndex + 1))).fChild
             : next;
    to = std::clamp(to, from, next);
}

HSlotPos HPage::FindParent(HSlotPos pos) const
{
    if (pos.fLevel <= 1) return HSlotPos(0, 0);
    if (!fMatrix.IsValid(pos)) return HSlotPos();
    const unsigned level = pos.fLevel - 1u;
    const unsigned count = fMatrix.Count(level);
    // The last node whose child field is at most the index.
    unsigned lo = 0, hi = count;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (fMatrix.Get(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(mid))).fChild <= pos.fIndex)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return HSlotPos();
    unsigned candidate = lo - 1;
    const uint16_t child = fMatrix.Get(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(candidate))).fChild;
    // Nodes without children share their successor's value: the parent is the one that has children.
    for (unsigned i = candidate + 1; i-- > 0;) {
        HSlotPos p(static_cast<uint16_t>(level), static_cast<uint16_t>(i));
        if (fMatrix.Get(p).fChild != child) break;
        if (HasChildren(p)) return p;
    }
    return HSlotPos();
}

unsigned HPage::NumChildren(HSlotPos pos, HSlotPos& first, HSlotPos& last) const
{
    if (pos.fLevel != 0 && !HasChildren(pos)) return 0;
    unsigned from, to;
    ChildRange(pos, from, to);
    if (to <= from) return 0;
    const auto level = static_cast<uint16_t>(pos.fLevel + 1);
    first = HSlotPos(level, static_cast<uint16_t>(from));
    last = HSlotPos(level, static_cast<uint16_t>(to - 1));
    return to - from;
}

bool HPage::LastChild(HSlotPos pos, HSlotPos& last) const
{
    HSlotPos first;
    return NumChildren(pos, first, last) > 0;
}

HSlotPos HPage::RightSiblings1stChild(HSlotPos pos) const
{
    if (!fMatrix.IsValid(pos) || pos.fLevel >= kMaxPageLevels) return HSlotPos();
    const auto level = static_cast<uint16_t>(pos.fLevel + 1);
    if (pos.fIndex + 1u < fMatrix.Count(pos.fLevel))
        return HSlotPos(level, fMatrix.Get(HSlotPos(pos.fLevel, static_cast<uint16_t>(pos.fIndex + 1))).fChild);
    return HSlotPos(level, static_cast<uint16_t>(fMatrix.Count(level)));
}

HSlotPos HPage::LastSlotAtLevel(unsigned level) const noexcept
{
    const unsigned count = fMatrix.Count(level);
    return HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(count > 0 ? count - 1 : 0));
}

void HPage::NormalizePagePos(HSlotPos& pos, bool& adjusted) const noexcept
{
    adjusted = false;
    const unsigned count = fMatrix.Count(pos.fLevel);
    if (pos.fLevel >= 1 && pos.fLevel <= kMaxPageLevels && count > 0 && pos.fIndex >= count) {
        pos.fIndex = static_cast<uint16_t>(count - 1);
        adjusted = true;
    }
}

bool HPage::IsContinuation(HSlotPos pos) const
{
    if (pos.fLevel != 0 && !HasChildren(pos)) return false;
    HSlotPos first, last;
    if (NumChildren(pos, first, last) == 0) return true;
    return GetBufferSize(first) == 0 || fData[fMatrix.Get(first).fDataOffset] != kBeginHierarchyFlag;
}

bool HPage::IsContinued(HSlotPos pos) const
{
    if (pos.fLevel != 0 && !HasChildren(pos)) return false;
    HSlotPos first, last;
    if (NumChildren(pos, first, last) == 0) return true;
    return GetBufferSize(last) == 0 || fData[fMatrix.Get(last).fDataOffset] != kEndHierarchyFlag;
}

namespace {

// Appends one sub-key unless the key object cannot hold it; a small key never overruns.
bool AppendWithinCapacity(HBAbstractKey& key, const unsigned char* subkey)
{
    const unsigned span = subkey[0] == 0 ? 2u : subkey[0] + 1u;
    if (key.Length() + span > key.Capacity()) return false;
    AppendSubkey(key.Bytes(), subkey);
    return true;
}

} // namespace

void HPage::FullPath(HSlotPos pos, HBAbstractKey& key) const
{
    key.Clear();
    HSlotPos chain[kMaxPageLevels];
    unsigned depth = 0;
    while (depth < kMaxPageLevels && fMatrix.IsValid(pos)) {
        chain[depth++] = pos;
        pos = FindParent(pos);
    }
    unsigned char scratch[4];
    while (depth > 0 && AppendWithinCapacity(key, SubKeyOf(chain[--depth], scratch))) {}
}

void HPage::RelativePath(HSlotPos ancestor, HSlotPos pos, HBAbstractKey& key) const
{
    key.Clear();
    HSlotPos chain[kMaxPageLevels];
    unsigned depth = 0;
    while (depth < kMaxPageLevels && fMatrix.IsValid(pos) && !(pos == ancestor)) {
        chain[depth++] = pos;
        pos = FindParent(pos);
    }
    unsigned char scratch[4];
    while (depth > 0 && AppendWithinCapacity(key, SubKeyOf(chain[--depth], scratch))) {}
}

bool HPage::FindSubkey(const unsigned char* subkey, unsigned level, unsigned from, unsigned to, HSlotPos& pos) const
{
    to = std::min(to, fMatrix.Count(level));
    from = std::min(from, to);
    unsigned char scratch[4];
    // The level's slots are read in place: the indexes searched are all below its count.
    const HSlot* run = fMatrix.Run(level);
    const unsigned char* data = fData;
    // On a page just pinned each probe's slot and buffer are likely cache misses, one waiting
    // for the other. The slots are fetched together up front and each step fetches the buffers
    // of both possible next probes, so the misses overlap. Prefetches are hints: no read.
    constexpr unsigned kSlotsPerLine = 64 / sizeof(HSlot);
    if (to - from <= 16 * kSlotsPerLine)
        for (unsigned i = from; i < to; i += kSlotsPerLine) __builtin_prefetch(run + i);
    const auto prefetchBuffer = [&](unsigned index) {
        const unsigned offset = run[index].fDataOffset;
        if (offset < fCapacity) __builtin_prefetch(data + offset);
    };
    unsigned lo = from, hi = to;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (lo < mid) prefetchBuffer((lo + mid) / 2);
        if (mid + 1 < hi) prefetchBuffer((mid + 1 + hi) / 2);
        int c = CompareSubkeys(SubKeyAt(run[mid].fDataOffset, scratch), subkey);
        if (c == 0) {
            pos = HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(mid));
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    pos = HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(lo));
    return false;
}

bool HPage::FindSubkey(const unsigned char* subkey, HSlotPos from, HSlotPos to, HSlotPos& pos) const
{
    return FindSubkey(subkey, from.fLevel, from.fIndex, to.fIndex, pos);
}

bool HPage::DescendSlot(const unsigned char* subkey, HSlotPos& pos) const
{
    if (pos.fLevel >= kMaxPageLevels) return false;
    unsigned from, to;
    ChildRange(pos, from, to);
    if (pos.fLevel != 0 && !HasChildren(pos)) {
        // No children yet: answer the place of the first child, one level down.
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(from));
        return false;
    }
    return FindSubkey(subkey, pos.fLevel + 1u, from, to, pos);
}

// ---------------------------------------------------------------------------------------------
// HPage: the stored form

void HPage::ToDiskFmt(unsigned char* dest, HSlotPos split, bool first) const
{
    HPgHdr header = fHeader;
    const bool hasNodes = fMatrix.Count(1) > 0;
    if (fHeader.fPhysLevel == kFreePageLevel || !hasNodes) {
        header.ToDisk(dest);
        return;
    }
    const bool index = IsIndexPage();
    const bool splitting = !split.IsNone();
    unsigned char* out = dest + HPgHdr::kSize;
    unsigned written = 0;
    // Per depth: the node on the current path and the flag byte it was given.
    HSlotPos pathPos[kMaxPageLevels + 1];
    unsigned char pathFlag[kMaxPageLevels + 1] = {};
    uint16_t pathSize[kMaxPageLevels + 1] = {};
    bool writing = !splitting || first;
    bool repeated = false;
    bool done = false;

    // Each node's buffer is sized once, where the walk reaches it (every page write and split
    // comes through here).
    auto emit = [&](HSlotPos pos, uint16_t size, unsigned char flag) {
        if (size == 0 || written + size > fCapacity) return;
        out[written] = flag;
        std::memcpy(out + written + 1, &fData[fMatrix.Get(pos).fDataOffset + 1], size - 1u);
        written += size;
    };

    // Iterative pre-order walk: per depth the current index and the end of its sibling list.
    unsigned cur[kMaxPageLevels + 1] = {}, end[kMaxPageLevels + 1] = {};
    unsigned depth = 1;
    cur[1] = 0;
    end[1] = fMatrix.Count(1);
    while (depth >= 1 && !done) {
        if (cur[depth] >= end[depth]) {
            --depth;
            if (depth >= 1) ++cur[depth];
            continue;
        }
        const HSlotPos pos(static_cast<uint16_t>(depth), static_cast<uint16_t>(cur[depth]));
        const uint16_t size = GetBufferSize(pos);
        const unsigned char stored = size > 0 ? fData[fMatrix.Get(pos).fDataOffset] : 0;
        unsigned char flag = stored;
        if (size > 0 && !IsMarkerFlag(flag) && index && cur[depth] + 1 == end[depth]) flag |= kLastSiblingMark;
        pathPos[depth] = pos;
        pathFlag[depth] = flag;
        pathSize[depth] = size;
        if (!writing && pos == split) {
            writing = true;
        } else if (!writing) {
            // skipped
        } else {
            if (splitting && !first && !repeated) {
                // The right part repeats the path from the root above its first node.
                for (unsigned d = 1; d < depth; ++d) emit(pathPos[d], pathSize[d], pathFlag[d]);
                repeated = true;
            }
            emit(pos, size, flag);
            if (splitting && first && pos == split) done = true;
        }
        unsigned from = 0, to = 0;
        // As HasChildren answers, from the flag byte already read.
        if (size > 0 && depth < kMaxPageLevels && !IsMarkerFlag(stored) && (stored & kHasChildrenFlag) != 0)
            ChildRange(pos, from, to);
        if (to > from) {
            ++depth;
            cur[depth] = from;
            end[depth] = to;
        } else {
            ++cur[depth];
        }
    }

    if (splitting) header.fFreeSpace = static_cast<uint16_t>(fCapacity - std::min<unsigned>(written, fCapacity));
    header.ToDisk(dest);
}

bool HPage::FromDiskFmt(bool tolerant)
{
    fMatrix.Clear();
    if (fHeader.fPhysLevel == kFreePageLevel) return true;
    if (fHeader.fFreeSpace > fCapacity || (fHeader.fPrevPage == 0 && fCapacity > 0 && fData[0] == 0)) return tolerant;
    const unsigned used = fCapacity - fHeader.fFreeSpace;
    if (used == 0) return true;

    bool closed[kMaxPageLevels + 2] = {};
    unsigned level = 1;
    unsigned offset = 0;
    auto goUp = [&]() {
        --level;
        while (level >= 1 && closed[level]) {
            closed[level] = false;
            --level;
        }
    };
    while (offset < used) {
        if (level < 1 || level > kMaxPageLevels) {
            fMatrix.Clear();
            return tolerant;
        }
        const uint16_t size = BufferSizeAt(fData, offset, used);
        const auto child = static_cast<uint16_t>(level < kMaxPageLevels ? fMatrix.Count(level + 1) : 0);
        if (size == 0) {
            if (!tolerant) {
                fMatrix.Clear();
                return false;
            }
            fMatrix.Append(level, HSlot{0, kNoDataOffset});
            return true;
        }
        if (!fMatrix.Append(level, HSlot{child, static_cast<uint16_t>(offset)})) {
            fMatrix.Clear();
            return tolerant;
        }
        unsigned char& flag = fData[offset];
        if (flag == kBeginHierarchyFlag) {
            // stays on the level
        } else if (flag == kEndHierarchyFlag) {
            goUp();
        } else {
            const bool last = (flag & kLastSiblingMark) == kLastSiblingMark;
            flag &= static_cast<unsigned char>(~kLastSiblingMark);
            if (flag & kHasChildrenFlag) {
                if (level == kMaxPageLevels) {
                    if (!tolerant) {
                        fMatrix.Clear();
                        return false;
                    }
                } else {
                    if (last) closed[level] = true;
                    ++level;
                }
            } else if (last) {
                goUp();
            }
        }
        offset += size;
    }
    return true;
}

Error HPage::ReadDiskImage(const unsigned char* image, size_t size, bool tolerant)
{
    fMatrix.Clear();
    if (image == nullptr || size < HPgHdr::kSize + fCapacity) return Error(kHBErrPageUnreadable);
    fHeader.FromDisk(image);
    std::memcpy(fData, image + HPgHdr::kSize, fCapacity);
    return FromDiskFmt(tolerant) ? Error() : Error(kHBErrPageUnreadable);
}

} // namespace Vireo

namespace Vireo {

// ---------------------------------------------------------------------------------------------
// HDeleteRange

HDeleteRange::HDeleteRange(bool resetLast)
{
    std::fill(std::begin(fFirst), std::end(fFirst), kNone);
    std::fill(std::begin(fLast), std::end(fLast), resetLast ? kNone : uint16_t(0));
    fFragments.reserve(32);
}

size_t HDeleteRange::FindOffset(uint16_t offset) const
{
    return static_cast<size_t>(std::lower_bound(fFragments.begin(), fFragments.end(), offset,
                                                [](const HFragment& f, uint16_t o) { return f.fOffset < o; }) -
                               fFragments.begin());
}

void HDeleteRange::AddFragment(uint16_t offset, uint16_t length)
{
    if (length == 0) return;
    size_t at = FindOffset(offset);
    if (at > 0 && fFragments[at - 1].fOffset + fFragments[at - 1].fLength == offset) {
        HFragment& before = fFragments[at - 1];
        before.fLength = static_cast<uint16_t>(before.fLength + length);
        if (at < fFragments.size() && before.fOffset + before.fLength == fFragments[at].fOffset) {
            before.fLength = static_cast<uint16_t>(before.fLength + fFragments[at].fLength);
            fFragments.erase(fFragments.begin() + static_cast<long>(at));
        }
        return;
    }
    if (at < fFragments.size() && offset + length == fFragments[at].fOffset) {
        fFragments[at].fOffset = offset;
        fFragments[at].fLength = static_cast<uint16_t>(fFragments[at].fLength + length);
        return;
    }
    fFragments.insert(fFragments.begin() + static_cast<long>(at), HFragment{offset, length});
}

// ---------------------------------------------------------------------------------------------
// HPage: adding nodes

unsigned HPage::InsertDataRoomNeeded(const unsigned char* subkey, unsigned dataLength, bool willHaveChildren)
{
    unsigned room = 1;
    if (subkey[0] == 0)
        room += 2;
    else
        room += subkey[0] + (subkey[0] <= 3 ? 0u : 1u);
    room += dataLength;
    if (dataLength > 0 && !(dataLength == 1 || dataLength == 2 || dataLength == 4 || dataLength == 6 || dataLength == 8))
        room += dataLength <= 255 ? 1 : 2;
    if (willHaveChildren) room += 2;
    return room;
}

unsigned HPage::KeyValRoomNeeded(const HBAbstractKey& key, unsigned dataLength)
{
    unsigned total = 0;
    HKeyPos walk;
    while (walk.GetNextSubkey(key.Bytes())) {
        const bool last = !walk.MoreFollow();
        total += InsertDataRoomNeeded(walk.Current(), last ? dataLength : 0, !last) + 2;
    }
    return total;
}

void HPage::SetHasChildren(HSlotPos pos, bool on)
{
    if (GetBufferSize(pos) == 0 || IsMarker(pos)) return;
    unsigned char& flag = fData[fMatrix.Get(pos).fDataOffset];
    flag = on ? static_cast<unsigned char>(flag | kHasChildrenFlag) : static_cast<unsigned char>(flag & ~kHasChildrenFlag);
}

bool HPage::InsertSlotUnder(HSlot slot, HSlotPos pos, HSlotPos parent)
{
    if (!fMatrix.Insert(pos.fLevel, pos.fIndex, slot)) return false;
    if (parent.fLevel >= 1 && fMatrix.IsValid(parent)) {
        const bool hadChildren = HasChildren(parent);
        for (unsigned i = parent.fIndex + 1u; i < fMatrix.Count(parent.fLevel); ++i)
            ++fMatrix.Ref(HSlotPos(parent.fLevel, static_cast<uint16_t>(i))).fChild;
        if (!hadChildren) {
            fMatrix.Ref(parent).fChild = pos.fIndex;
            SetHasChildren(parent, true);
        }
    }
    return true;
}

bool HPage::InsertData(HSlot& slot, HSlotPos insertPos, const unsigned char* subkey, BlobProxy& data,
                       unsigned dataLength, bool willHaveChildren)
{
    const unsigned room = InsertDataRoomNeeded(subkey, dataLength, willHaveChildren);
    if (insertPos.fLevel < 1 || insertPos.fLevel > kMaxPageLevels || insertPos.fIndex > fMatrix.Count(insertPos.fLevel) ||
        fHeader.fFreeSpace > fCapacity || room > fHeader.fFreeSpace || dataLength > 0xFFFF)
        return false;
    const unsigned offset = GetUsedBytes();
    unsigned char* p = &fData[offset];
    unsigned char flag = 0;
    const bool shortForm = subkey[0] >= 1 && subkey[0] <= 3;
    flag |= static_cast<unsigned char>((shortForm ? subkey[0] - 1u : 3u) << 3);
    unsigned code = 0;
    switch (dataLength) {
    case 0: code = 0; break;
    case 1: code = 1; break;
    case 2: code = 2; break;
    case 4: code = 3; break;
    case 6: code = 4; break;
    case 8: code = 5; break;
    default: code = dataLength <= 255 ? 6 : 7; break;
    }
    flag |= static_cast<unsigned char>(code);
    *p++ = flag;
    if (shortForm) {
        std::memcpy(p, subkey + 1, subkey[0]);
        p += subkey[0];
    } else {
        const unsigned span = subkey[0] == 0 ? 2u : subkey[0] + 1u;
        std::memcpy(p, subkey, span);
        p += span;
    }
    if (code == 6) *p++ = static_cast<unsigned char>(dataLength);
    if (code == 7) {
        Put16(p, static_cast<uint16_t>(dataLength));
        p += 2;
    }
    if (dataLength > 0) {
        unsigned count = dataLength;
        data.Read(p, count);
        if (count < dataLength) std::memset(p + count, 0, dataLength - count);
    }
    fHeader.fFreeSpace = static_cast<uint16_t>(fHeader.fFreeSpace - (willHaveChildren ? room - 2 : room));
    const unsigned level = insertPos.fLevel;
    slot.fDataOffset = static_cast<uint16_t>(offset);
    if (insertPos.fIndex < fMatrix.Count(level))
        slot.fChild = fMatrix.Get(insertPos).fChild;
    else
        slot.fChild = static_cast<uint16_t>(level < kMaxPageLevels ? fMatrix.Count(level + 1) : 0);
    return true;
}

bool HPage::InsertNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* subkey, BlobProxy& data,
                       unsigned dataLength, bool willHaveChildren)
{
    HSlot slot;
    const uint16_t freeBefore = fHeader.fFreeSpace;
    if (!InsertData(slot, insertPos, subkey, data, dataLength, willHaveChildren)) return false;
    if (!InsertSlotUnder(slot, insertPos, parent)) {
        fHeader.fFreeSpace = freeBefore;
        return false;
    }
    return true;
}

bool HPage::InsertIndexNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* subkey, uint32_t page)
{
    if (page == 0) {
        NullBlobProxy none;
        return InsertNode(insertPos, parent, subkey, none, 0, false);
    }
    unsigned char number[4];
    Put32(number, page);
    BlobProxy proxy(number, 4);
    return InsertNode(insertPos, parent, subkey, proxy, 4, false);
}

bool HPage::InsertHierarchyNode(HSlotPos insertPos, HSlotPos parent, const unsigned char* sentinel)
{
    if (parent.fLevel > 15 || fHeader.fFreeSpace < 1 || fHeader.fFreeSpace > fCapacity) return false;
    if (insertPos.fLevel != parent.fLevel + 1u || insertPos.fIndex > fMatrix.Count(insertPos.fLevel)) return false;
    const unsigned offset = GetUsedBytes();
    HSlot slot;
    slot.fDataOffset = static_cast<uint16_t>(offset);
    slot.fChild = insertPos.fIndex < fMatrix.Count(insertPos.fLevel)
                      ? fMatrix.Get(insertPos).fChild
                      : static_cast<uint16_t>(insertPos.fLevel < kMaxPageLevels ? fMatrix.Count(insertPos.fLevel + 1u) : 0);
    fData[offset] = sentinel[1] == 0x01 ? kBeginHierarchyFlag : kEndHierarchyFlag;
    if (!InsertSlotUnder(slot, insertPos, parent)) return false;
    fHeader.fFreeSpace = static_cast<uint16_t>(fHeader.fFreeSpace - 1);
    return true;
}

bool HPage::AddHierarchy(HSlotPos pos)
{
    if (pos.fLevel > 15 || fHeader.fFreeSpace < 2 || fHeader.fFreeSpace > fCapacity) return false;
    if (pos.fLevel != 0 && !fMatrix.IsValid(pos)) return false;
    unsigned index = 0;
    if (pos.fLevel != 0) {
        unsigned from, to;
        ChildRange(pos, from, to);
        index = from;
    }
    const auto level = static_cast<uint16_t>(pos.fLevel + 1);
    const HSlotPos parent = pos.fLevel == 0 ? HSlotPos(0, 0) : pos;
    if (!InsertHierarchyNode(HSlotPos(level, static_cast<uint16_t>(index)), parent, KBeginH)) return false;
    if (!InsertHierarchyNode(HSlotPos(level, static_cast<uint16_t>(index + 1)), parent, KEndH)) {
        DeleteNode(HSlotPos(level, static_cast<uint16_t>(index)));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// HPage: removing nodes

void HPage::DeleteSlots(unsigned level, unsigned first, unsigned last)
{
    if (level < 1 || level > kMaxPageLevels || first > last || last >= fMatrix.Count(level)) return;
    const unsigned n = last - first + 1;
    if (level >= 2) {
        const auto up = static_cast<uint16_t>(level - 1);
        const unsigned count = fMatrix.Count(up);
        for (unsigned j = 0; j < count; ++j) {
            const HSlotPos p(up, static_cast<uint16_t>(j));
            unsigned from, to;
            ChildRange(p, from, to);
            const bool hasChildren = HasChildren(p) && to > from;
            HSlot& slot = fMatrix.Ref(p);
            const unsigned c = slot.fChild;
            if (hasChildren && from >= first && to <= last + 1) SetHasChildren(p, false);
            if (c > last)
                slot.fChild = static_cast<uint16_t>(c - n);
            else if (c > first)
                slot.fChild = static_cast<uint16_t>(first);
        }
    }
    // Remove the run from the level.
    HSlotMatrix& m = fMatrix;
    std::vector<HSlot> kept;
    for (unsigned i = last + 1; i < m.Count(level); ++i) kept.push_back(m.Get(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(i))));
    for (size_t i = 0; i < kept.size(); ++i) m.Ref(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(first + i))) = kept[i];
    m.Shrink(level, n);
}

void HPage::DeleteData(HSlotPos pos)
{
    if (fHeader.fPhysLevel == kFreePageLevel) return;
    const uint16_t size = GetBufferSize(pos);
    if (size == 0) return;
    const unsigned offset = fMatrix.Get(pos).fDataOffset;
    const unsigned used = GetUsedBytes();
    if (offset + size > used) return;
    std::memmove(&fData[offset], &fData[offset + size], used - offset - size);
    fHeader.fFreeSpace = static_cast<uint16_t>(fHeader.fFreeSpace + size);
    for (unsigned level = 1; level <= kMaxPageLevels; ++level) {
        for (unsigned i = 0; i < fMatrix.Count(level); ++i) {
            HSlot& slot = fMatrix.Ref(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(i)));
            if (slot.fDataOffset != kNoDataOffset && slot.fDataOffset > offset) slot.fDataOffset = static_cast<uint16_t>(slot.fDataOffset - size);
        }
    }
}

void HPage::DeleteNode(HSlotPos pos)
{
    if (!fMatrix.IsValid(pos)) return;
    DeleteData(pos);
    DeleteSlots(pos.fLevel, pos.fIndex, pos.fIndex);
}

void HPage::DeleteNode(HSlotPos pos, HDeleteRange& range) const
{
    if (!fMatrix.IsValid(pos)) return;
    const uint16_t size = GetBufferSize(pos);
    if (size > 0) range.AddFragment(fMatrix.Get(pos).fDataOffset, size);
    range.fFirst[pos.fLevel - 1] = pos.fIndex;
    if (range.fLast[pos.fLevel - 1] == HDeleteRange::kNone) range.fLast[pos.fLevel - 1] = pos.fIndex;
}

void HPage::DeleteNodes(HSlotPos first, HSlotPos last, HDeleteRange& range) const
{
    if (!fMatrix.IsValid(first) || !fMatrix.IsValid(last) || first.fLevel != last.fLevel || first.fIndex > last.fIndex) return;
    if (range.fFirst[first.fLevel - 1] == HDeleteRange::kNone) range.fFirst[first.fLevel - 1] = first.fIndex;
    range.fLast[first.fLevel - 1] = last.fIndex;
    for (unsigned i = first.fIndex; i <= last.fIndex; ++i) {
        const HSlotPos p(first.fLevel, static_cast<uint16_t>(i));
        const uint16_t size = GetBufferSize(p);
        if (size > 0) range.AddFragment(fMatrix.Get(p).fDataOffset, size);
    }
}

void HPage::DeleteSection(HSlotPos first, HSlotPos last, HDeleteRange& range) const
{
    if (!fMatrix.IsValid(first) || !fMatrix.IsValid(last) || first.fLevel != last.fLevel) return;
    if (first.fLevel < kMaxPageLevels) {
        unsigned fromFirst, toFirst, fromLast, toLast;
        ChildRange(first, fromFirst, toFirst);
        ChildRange(last, fromLast, toLast);
        if (toLast > fromFirst) {
            const auto level = static_cast<uint16_t>(first.fLevel + 1);
            DeleteSection(HSlotPos(level, static_cast<uint16_t>(fromFirst)), HSlotPos(level, static_cast<uint16_t>(toLast - 1)),
                          range);
        }
    }
    DeleteNodes(first, last, range);
}

void HPage::ProcessDelete(const HDeleteRange& range)
{
    for (unsigned level = kMaxPageLevels; level >= 1; --level) {
        if (range.fFirst[level - 1] != HDeleteRange::kNone && range.fLast[level - 1] != HDeleteRange::kNone)
            DeleteSlots(level, range.fFirst[level - 1], range.fLast[level - 1]);
    }
    const auto& fragments = range.Fragments();
    if (fragments.empty()) return;
    unsigned used = GetUsedBytes();
    unsigned total = 0;
    for (size_t i = fragments.size(); i-- > 0;) {
        const HDeleteRange::HFragment f = fragments[i];
        if (f.fOffset + f.fLength > used) continue;
        std::memmove(&fData[f.fOffset], &fData[f.fOffset + f.fLength], used - f.fOffset - f.fLength);
        used -= f.fLength;
        total += f.fLength;
    }
    fHeader.fFreeSpace = static_cast<uint16_t>(fHeader.fFreeSpace + total);
    for (unsigned level = 1; level <= kMaxPageLevels; ++level) {
        for (unsigned i = 0; i < fMatrix.Count(level); ++i) {
            HSlot& slot = fMatrix.Ref(HSlotPos(static_cast<uint16_t>(level), static_cast<uint16_t>(i)));
            if (slot.fDataOffset == kNoDataOffset) continue;
            unsigned below = 0;
            for (const auto& f : fragments)
                if (f.fOffset < slot.fDataOffset) below += f.fLength;
            slot.fDataOffset = static_cast<uint16_t>(slot.fDataOffset - below);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// HPage: walking leaves

HSlotPos HPage::LeftMostLeaf(HSlotPos pos) const
{
    while (pos.fLevel >= 1 && pos.fLevel < kMaxPageLevels && HasChildren(pos)) {
        unsigned from, to;
        ChildRange(pos, from, to);
        if (to <= from) break;
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(from));
    }
    return pos;
}

HSlotPos HPage::RightMostLeaf(HSlotPos pos) const
{
    while (pos.fLevel >= 1 && pos.fLevel < kMaxPageLevels && HasChildren(pos)) {
        unsigned from, to;
        ChildRange(pos, from, to);
        if (to <= from) break;
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(to - 1));
    }
    return pos;
}

HSlotPos HPage::FirstLeaf() const
{
    if (fMatrix.Count(1) == 0) return HSlotPos(0xFFFF, 0xFFFF);
    return LeftMostLeaf(HSlotPos(1, 0));
}

HSlotPos HPage::LastLeaf() const
{
    if (fMatrix.Count(1) == 0) return HSlotPos(0xFFFF, 0xFFFF);
    return RightMostLeaf(LastSlotAtLevel(1));
}

// The paths of the first and last leaves are gathered on the way down, as LeftMostLeaf and
// RightMostLeaf descend: the same nodes FullPath finds climbing back up from the leaf, without a
// parent search per level (index upkeep asks for a page's first key on every insertion).
void HPage::FirstLeaf(HBAbstractKey& key) const
{
    key.Clear();
    if (fMatrix.Count(1) == 0) return;
    unsigned char scratch[4];
    for (HSlotPos pos(1, 0);;) {
        if (!AppendWithinCapacity(key, SubKeyOf(pos, scratch))) return;
        if (pos.fLevel >= kMaxPageLevels || !HasChildren(pos)) return;
        unsigned from, to;
        ChildRange(pos, from, to);
        if (to <= from) return;
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(from));
    }
}

void HPage::LastLeaf(HBAbstractKey& key) const
{
    key.Clear();
    if (fMatrix.Count(1) == 0) return;
    unsigned char scratch[4];
    for (HSlotPos pos = LastSlotAtLevel(1);;) {
        if (!AppendWithinCapacity(key, SubKeyOf(pos, scratch))) return;
        if (pos.fLevel >= kMaxPageLevels || !HasChildren(pos)) return;
        unsigned from, to;
        ChildRange(pos, from, to);
        if (to <= from) return;
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(to - 1));
    }
}

HSlotPos HPage::FindNextLeaf(HSlotPos pos) const
{
    while (fMatrix.IsValid(pos)) {
        const HSlotPos parent = FindParent(pos);
        unsigned from, to;
        ChildRange(parent, from, to);
        if (pos.fIndex + 1u < to) return LeftMostLeaf(HSlotPos(pos.fLevel, static_cast<uint16_t>(pos.fIndex + 1)));
        if (parent.fLevel == 0 || parent.IsNone()) break;
        pos = parent;
    }
    return HSlotPos(0xFFFF, 0xFFFF);
}

HSlotPos HPage::FindPreviousLeaf(HSlotPos pos) const
{
    while (fMatrix.IsValid(pos)) {
        const HSlotPos parent = FindParent(pos);
        unsigned from, to;
        ChildRange(parent, from, to);
        if (pos.fIndex > from) return RightMostLeaf(HSlotPos(pos.fLevel, static_cast<uint16_t>(pos.fIndex - 1)));
        if (parent.fLevel == 0 || parent.IsNone()) break;
        pos = parent;
    }
    return HSlotPos(0xFFFF, 0xFFFF);
}

HSlotPos HPage::LastLeaf(HSlotPos* path) const
{
    if (fMatrix.Count(1) == 0) return HSlotPos(0xFFFF, 0xFFFF);
    HSlotPos pos = LastSlotAtLevel(1);
    while (pos.fLevel < kMaxPageLevels && HasChildren(pos)) {
        unsigned from, to;
        ChildRange(pos, from, to);
        if (to <= from) break;
        if (path != nullptr) path[pos.fLevel] = pos;
        pos = HSlotPos(static_cast<uint16_t>(pos.fLevel + 1), static_cast<uint16_t>(to - 1));
    }
    return pos;
}

bool HPage::IsFirstLeaf(HSlotPos pos) const
{
    const HSlotPos first = FirstLeaf();
    return !first.IsNone() && pos.fIndex == 0 && pos.fLevel == first.fLevel;
}

bool HPage::IsFirstLeafPath(HSlotPos pos) const
{
    const HSlotPos first = FirstLeaf();
    return !first.IsNone() && pos.fIndex == 0 && pos.fLevel >= 1 && pos.fLevel <= first.fLevel;
}

bool HPage::PrevLeaf(HSlotPos& pos, HSlotPos* path, HDeleteRange* range) const
{
    HSlotPos current = pos;
    for (;;) {
        if (!fMatrix.IsValid(current)) return false;
        if (current.fLevel == 1) {
            if (current.fIndex == 0) return false;
            current.fIndex = static_cast<uint16_t>(current.fIndex - 1);
            break;
        }
        const HSlotPos parent = path[current.fLevel - 1];
        unsigned from, to;
        ChildRange(parent, from, to);
        if (current.fIndex > from) {
            current.fIndex = static_cast<uint16_t>(current.fIndex - 1);
            break;
        }
        current = parent;
        if (range != nullptr) DeleteNode(current, *range);
    }
    while (current.fLevel < kMaxPageLevels && HasChildren(current)) {
        unsigned from, to;
        ChildRange(current, from, to);
        if (to <= from) break;
        path[current.fLevel] = current;
        current = HSlotPos(static_cast<uint16_t>(current.fLevel + 1), static_cast<uint16_t>(to - 1));
    }
    pos = current;
    return true;
}

bool HPage::IsEntireTreeAbove(HSlotPos first, HSlotPos last) const
{
    if (first.fLevel == 0) return true;
    if (first.fIndex != 0 || first.fLevel != last.fLevel || last.fIndex + 1u != fMatrix.Count(last.fLevel)) return false;
    for (unsigned level = first.fLevel; level > 1; --level) {
        const HSlotPos below1(static_cast<uint16_t>(level), 0);
        const HSlotPos belowN = LastSlotAtLevel(level);
        if (!(FindParent(below1) == HSlotPos(static_cast<uint16_t>(level - 1), 0))) return false;
        if (fMatrix.Count(level - 1) > 1 && !(FindParent(belowN) == LastSlotAtLevel(level - 1))) return false;
    }
    return true;
}

unsigned HPage::KeyValRoomNeeded(HSlotPos pos, const HSlotPos* path) const
{
    unsigned total = GetBufferSize(pos);
    for (unsigned level = 1; level < pos.fLevel && level <= kMaxPageLevels; ++level) total += GetBufferSize(path[level]);
    return total;
}

bool HPage::AppendSlot(HAppendRec& record, const HPage& source, HSlotPos sourcePos)
{
    const uint16_t size = source.GetBufferSize(sourcePos);
    const HSlotPos at = record.fInsert;
    if (size == 0 || fHeader.fFreeSpace > fCapacity || size > fHeader.fFreeSpace || at.fLevel < 1 ||
        at.fLevel > kMaxPageLevels || at.fIndex > fMatrix.Count(at.fLevel))
        return false;
    const unsigned offset = GetUsedBytes();
    std::memcpy(&fData[offset], &source.fData[source.fMatrix.Get(sourcePos).fDataOffset], size);
    if (!IsMarkerFlag(fData[offset])) fData[offset] = static_cast<unsigned char>(fData[offset] & ~kHasChildrenFlag);
    HSlot slot;
    slot.fDataOffset = static_cast<uint16_t>(offset);
    slot.fChild = at.fIndex < fMatrix.Count(at.fLevel)
                      ? fMatrix.Get(at).fChild
                      : static_cast<uint16_t>(at.fLevel < kMaxPageLevels ? fMatrix.Count(at.fLevel + 1u) : 0);
    if (!InsertSlotUnder(slot, at, record.fParent)) return false;
    fHeader.fFreeSpace = static_cast<uint16_t>(fHeader.fFreeSpace - size);
    record.fInsert.fIndex = static_cast<uint16_t>(record.fInsert.fIndex + 1);
    return true;
}

} // namespace Vireo
