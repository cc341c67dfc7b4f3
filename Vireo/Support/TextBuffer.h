// TextBuffer: the characters of every text value, a UTF-16 gap buffer whose storage block is
// shared between copies and copied on the first write, and which can stand over a UTF-16
// input stream so that a long stored text is read in windows of at most 65,536 units and
// loaded whole only when it is changed. Positions and counts are UTF-16 code units; the
// all-ones value means no position or, as a count, to the end.
//
// Thread-safety: one buffer belongs to one thread at a time, even through its const members
// (they move the gap and the window). Copies sharing a storage block or a stream may live on
// different threads: blocks carry atomic reference counts and are copied before any write
// while shared, and reads of a shared stream are serialised here.
#pragma once

#include <cstdint>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/RefCountedObj.h"

namespace Vireo {

class unistring;
class IUnicodeStreamShim;
class SwapOStream;
class SwapIStream;

class TextBuffer
{
public:
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
    static constexpr uint32_t kMaxWindow = 65536;
    // Sources up to this length are loaded whole when copied, so that the copies share a block.
    static constexpr uint32_t kMaxShareLoad = 0x3FFFF;
    // 2 x capacity + 22 bytes must stay a 32-bit quantity.
    static constexpr uint32_t kMaxCapacity = 2147483636u;
    static constexpr uint16_t kResizeDiscard = 1;
    static constexpr uint16_t kResizeSlack = 2;

    // The storage block: a header followed by capacity + 1 units, all in one raw allocation.
    class BufferType : public RefCountedObj
    {
    public:
        // A block with reference count 0; null on failure, or std::bad_alloc when throws.
        static BufferType* Construct(uint32_t capacity, bool throws);
        void DestroyObject() override;

        uint32_t GetCapacity() const noexcept { return fCapacity; }
        char16_t* Units() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
        const char16_t* Units() const noexcept { return reinterpret_cast<const char16_t*>(this + 1); }

    private:
        explicit BufferType(uint32_t capacity) noexcept : fCapacity(capacity) {}
        ~BufferType() override = default;

        uint32_t fCapacity;
    };

    // The storage field: reads go straight to the block, every write through WriteAt.
    class BufferTypePtr
    {
    public:
        // Adds the new reference before the old one goes; the same block is a no-op.
        void Set(BufferType* block) { fBlock.Set(block); }
        BufferType* Get() const noexcept { return fBlock.Get(); }
        const char16_t* ReadAt(uint32_t offset) const noexcept
        {
            return fBlock ? fBlock->Units() + offset : nullptr;
        }
        // Gives a private block first when the current one is shared; null when that copy cannot
        // be made (or no block is held), so a write can never reach a block others still read.
        char16_t* WriteAt(uint32_t offset, bool throws = false);

    private:
        RefCountedObjPtr<BufferType> fBlock;
    };

    class const_iterator
    {
    public:
        const_iterator() noexcept = default;
        const_iterator(const TextBuffer* buffer, uint32_t position, uint32_t limit) noexcept
            : fLimit(limit), fPosition(position), fBuffer(buffer)
        {
        }
        // The unit at the position, 0 at or past the buffer's end.
        char16_t operator*() const;
        const_iterator& operator++() noexcept
        {
            fPosition = fPosition < fLimit ? fPosition + 1 : fLimit;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const noexcept
        {
            return fBuffer == other.fBuffer && fPosition == other.fPosition && fLimit == other.fLimit;
        }
        uint32_t GetPosition() const noexcept { return fPosition; }
        uint32_t GetLimit() const noexcept { return fLimit; }

    protected:
        uint32_t fLimit = 0;
        uint32_t fPosition = 0;
        const TextBuffer* fBuffer = nullptr;
    };

    class iterator : public const_iterator
    {
    public:
        iterator() noexcept = default;
        iterator(TextBuffer* buffer, uint32_t position, uint32_t limit) noexcept
            : const_iterator(buffer, position, limit)
        {
        }
        iterator& operator++() noexcept
        {
            const_iterator::operator++();
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator old = *this;
            ++*this;
            return old;
        }
    };

    TextBuffer() noexcept;
    TextBuffer(const TextBuffer& other);
    TextBuffer& operator=(const TextBuffer& other);
    virtual ~TextBuffer();

    // Empties the text and drops the stream; the block is kept when it holds capacity units.
    Error Reset(unsigned capacity);
    // Stands over the stream's content; nothing is read yet.
    Error Reset(RefCountedObjPtr<IUnicodeStreamShim>& stream);
    Error Set(const char16_t* units, unsigned n);
    // Shares other's storage and stream; a shorter streamed source is loaded whole first.
    Error Set(const TextBuffer& other);
    // A private copy of other[start, start + n); code 14 when start lies past other's end.
    Error Set(const TextBuffer& other, unsigned start, unsigned n);
    // Reads whatever is not held yet, so that the buffer is fully loaded.
    Error LoadFromStream() const;

    const char16_t* GetPointer(unsigned pos, unsigned n) const;
    const char16_t* TryGetPointer(unsigned pos, unsigned& n) const;
    void Get(unistring& out, unsigned pos, unsigned n) const;
    // Units a failing stream could not supply are written as 0.
    void Get(char16_t* out, unsigned pos, unsigned n) const;
    // The unit at pos, 0 at or past the end (or when its window cannot be read).
    char16_t GetUnit(unsigned pos) const;

    Error Insert(const char16_t* units, unsigned pos, unsigned n);
    Error Insert(const TextBuffer& other, unsigned pos);
    Error Append(const TextBuffer& other, unsigned start, unsigned n);
    Error Delete(unsigned pos, unsigned n);
    Error Replace(const char16_t* units, unsigned pos, unsigned n);
    Error ReplaceAll(char16_t from, char16_t to);

    // Writes the stored text form (unit count, then the compressed units) and a flags byte 0
    // for no style runs. Units a failing source cannot supply mark out bad.
    void PutTo(SwapOStream& out) const;
    // Reads a stored text and skips any style block after it; the buffer is fully loaded.
    // 20000, with the buffer left empty, when in fails or holds a bad text.
    Error GetFrom(SwapIStream& in);

    uint32_t GetLength() const noexcept { return fLength; }
    uint32_t GetCapacity() const noexcept { return fCapacity; }
    uint32_t GetWindowStart() const noexcept { return fWindowStart; }
    uint32_t GetHeldCount() const noexcept { return fHeldCount; }
    bool IsFullyLoaded() const noexcept { return !fStream; }
    bool IsOneUnitPerGrapheme() const noexcept { return fOneUnitPerGrapheme; }
    // The code of the last window read that failed (20000), 0 when the last one succeeded; reads
    // have no other way to report it.
    Error GetReadError() const noexcept { return fReadError; }
    void SetThrowsOnAllocationFailure(bool throws) noexcept { fThrows = throws; }
    // The storage block, for callers that test whether two buffers share one.
    const BufferType* GetStorage() const noexcept { return fStorage.Get(); }

    const_iterator begin() const noexcept { return const_iterator(this, 0, fLength); }
    const_iterator end() const noexcept { return const_iterator(this, fLength, fLength); }
    iterator begin() noexcept { return iterator(this, 0, fLength); }
    iterator end() noexcept { return iterator(this, fLength, fLength); }

protected:
    Error ResizeWindow(unsigned n, unsigned short flags) const;
    Error LoadFromStreamWithGap(unsigned pos, unsigned gap);
    Error MoveWindowTo(unsigned pos, unsigned n, bool forward) const;
    Error MoveGapTo(unsigned pos) const;
    Error PrepareForWrite(unsigned pos, unsigned n);

private:
    // Clears the stream's state, seeks to pos and reads n units; 20000 on any failure.
    Error ReadUnits(char16_t* out, uint32_t pos, uint32_t n) const;
    // Drops the stream once the whole text sits in storage.
    void BecomeFullyLoaded() const;
    // Forgets the held units of a window whose read failed, so they are never taken for text.
    void ForgetWindow() const;
    // Copies other[start, start + n) to out; 20000 when other's stream fails.
    static Error CopyOut(const TextBuffer& other, uint32_t start, uint32_t n, char16_t* out);
    bool PointsIntoStorage(const char16_t* units, uint32_t n) const noexcept;

    bool fThrows = false;
    mutable uint32_t fWindowStart = 0;
    mutable uint32_t fHeldCount = 0;
    mutable uint32_t fGapStart = 0;
    mutable uint32_t fGapLength = 0;
    uint32_t fLength = 0;
    mutable uint32_t fCapacity = 0;
    mutable BufferTypePtr fStorage;
    mutable RefCountedObjPtr<IUnicodeStreamShim> fStream;
    bool fOneUnitPerGrapheme = true;
    mutable Error fReadError;
};

} // namespace Vireo
