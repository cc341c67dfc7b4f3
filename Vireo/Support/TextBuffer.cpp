#include "Vireo/Support/TextBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ios>
#include <mutex>
#include <new>
#include <string>

#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

namespace {

constexpr int kErrNone = 0;
constexpr int kErrMemory = 2;
constexpr int kErrRange = 14;
constexpr int kErrStream = 20000;

const char16_t kZeroUnit[1] = {0};

// Copies of one buffer on different threads may share a stream, which is read by seeking
// first; these locks keep one seek-and-read from interleaving with another.
std::mutex& StreamLock(const void* stream)
{
    static std::mutex sLocks[16];
    return sLocks[std::hash<const void*>()(stream) % 16];
}

bool KeepsOneUnitPerGrapheme(char16_t unit)
{
    return unit < 0x1AA && unit != u'\n';
}

// Feeds the compressor from the buffer's contiguous stretches, so a streamed text is written
// window by window without being loaded whole.
class SCSUCompressFromTextBuffer : public SCSUCompress
{
public:
    explicit SCSUCompressFromTextBuffer(const TextBuffer& text) : fText(text)
    {
        fUnitCount = SCSUCompressFromTextBuffer::SetupBuffer();
    }
    unsigned SetupBuffer() override { return fText.GetLength(); }
    char16_t GetChar(unsigned index) override
    {
        if (index < fStart || index >= fStart + fCount) {
            // After one failed window the output is marked bad anyway: read no further.
            if (fFailed) return 0;
            fCount = 0xFFFFFFFFu;
            fStretch = fText.TryGetPointer(index, fCount);
            fStart = index;
            if (fStretch == nullptr || fCount == 0) {
                fCount = 0;
                fFailed = true;
                return 0;
            }
        }
        return fStretch[index - fStart];
    }
    bool Failed() const noexcept { return fFailed; }

private:
    const TextBuffer& fText;
    const char16_t* fStretch = nullptr;
    unsigned fStart = 0;
    unsigned fCount = 0;
    bool fFailed = false;
};

// Appends the expanded units to a buffer in runs, never trusting the announced size for more
// than a first window.
class SCSUExpandToTextBuffer : public SCSUExpand
{
public:
    explicit SCSUExpandToTextBuffer(TextBuffer& target) : fTarget(target) {}
    void ResetBuffer() override
    {
        fPending.clear();
        fTarget.Reset(0u);
    }
    void AppendUnichar(char16_t unit) override
    {
        fPending.push_back(unit);
        if (fPending.size() >= 4096) Flush();
    }
    void SetSizeExpected(unsigned units) override { fTarget.Reset(std::min(units, TextBuffer::kMaxWindow)); }
    int FinalizeBuffer() override
    {
        Flush();
        return fFailed ? 2 : 0;
    }
    bool Flush()
    {
        if (!fPending.empty()) {
            const auto n = static_cast<unsigned>(fPending.size());
            if (fTarget.Insert(fPending.data(), fTarget.GetLength(), n).GetCode() != 0) {
                fFailed = true;
                SetError();
            }
            fPending.clear();
        }
        return !fFailed;
    }

private:
    TextBuffer& fTarget;
    std::u16string fPending;
    bool fFailed = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Storage blocks

TextBuffer::BufferType* TextBuffer::BufferType::Construct(uint32_t capacity, bool throws)
{
    void* raw = nullptr;
    if (capacity <= kMaxCapacity) {
        const size_t bytes = sizeof(BufferType) + (static_cast<size_t>(capacity) + 1) * sizeof(char16_t);
        raw = ::operator new(bytes, std::nothrow);
    }
    if (raw == nullptr) {
        if (throws) throw std::bad_alloc();
        return nullptr;
    }
    BufferType* block = new (raw) BufferType(capacity);
    block->Units()[capacity] = 0;
    return block;
}

void TextBuffer::BufferType::DestroyObject()
{
    this->~BufferType();
    ::operator delete(static_cast<void*>(this));
}

char16_t* TextBuffer::BufferTypePtr::WriteAt(uint32_t offset, bool throws)
{
    BufferType* block = fBlock.Get();
    if (block == nullptr) return nullptr;
    if (block->GetReferenceCount() > 1) {
        BufferType* copy = BufferType::Construct(block->GetCapacity(), throws);
        if (copy == nullptr) return nullptr;
        std::memcpy(copy->Units(), block->Units(),
                    (static_cast<size_t>(block->GetCapacity()) + 1) * sizeof(char16_t));
        fBlock.Set(copy);
        block = copy;
    }
    return block->Units() + offset;
}

// ---------------------------------------------------------------------------------------------
// Iterators

char16_t TextBuffer::const_iterator::operator*() const
{
    return fBuffer != nullptr ? fBuffer->GetUnit(fPosition) : 0;
}

// ---------------------------------------------------------------------------------------------
// Construction and state

TextBuffer::TextBuffer() noexcept = default;

TextBuffer::TextBuffer(const TextBuffer& other)
{
    Set(other);
}

TextBuffer& TextBuffer::operator=(const TextBuffer& other)
{
    Set(other);
    return *this;
}

TextBuffer::~TextBuffer() = default;

Error TextBuffer::Reset(unsigned capacity)
{
    fLength = 0;
    fStream.Set(nullptr);
    fOneUnitPerGrapheme = true;
    fReadError = kErrNone;
    return ResizeWindow(capacity, kResizeDiscard);
}

Error TextBuffer::Reset(RefCountedObjPtr<IUnicodeStreamShim>& stream)
{
    uint32_t length = 0;
    if (stream) {
        std::lock_guard<std::mutex> lock(StreamLock(stream.Get()));
        try {
            stream->clear();
            length = stream->SizeOf();
        } catch (const std::ios_base::failure&) {
            length = 0;
        }
    }
    fStream.Set(length != 0 ? stream.Get() : nullptr);
    fLength = length;
    fWindowStart = fHeldCount = 0;
    fOneUnitPerGrapheme = false;
    fReadError = kErrNone;
    return ResizeWindow(std::min<uint32_t>(length, kMaxWindow), kResizeDiscard);
}

Error TextBuffer::Set(const char16_t* units, unsigned n)
{
    if (n != 0 && units == nullptr) return kErrRange;
    std::u16string aliased;
    if (PointsIntoStorage(units, n)) {
        aliased.assign(units, n);
        units = aliased.data();
    }
    fStream.Set(nullptr);
    fLength = 0;
    fOneUnitPerGrapheme = false;
    fReadError = kErrNone;
    Error err = ResizeWindow(n, kResizeDiscard);
    if (err.GetCode() != 0) return err;
    if (n != 0) {
        char16_t* out = fStorage.WriteAt(0, fThrows);
        if (out == nullptr) return kErrMemory;
        std::memcpy(out, units, static_cast<size_t>(n) * sizeof(char16_t));
    }
    fLength = fHeldCount = fGapStart = n;
    fGapLength = fCapacity - n;
    return kErrNone;
}

Error TextBuffer::Set(const TextBuffer& other)
{
    if (&other == this) return kErrNone;
    Error err;
    if (other.fStream && other.fLength <= kMaxShareLoad) err = other.LoadFromStream();
    fStorage.Set(other.fStorage.Get());
    fStream.Set(other.fStream.Get());
    fWindowStart = other.fWindowStart;
    fHeldCount = other.fHeldCount;
    fGapStart = other.fGapStart;
    fGapLength = other.fGapLength;
    fLength = other.fLength;
    fCapacity = other.fCapacity;
    fOneUnitPerGrapheme = other.fOneUnitPerGrapheme;
    fReadError = other.fReadError;
    return err;
}

Error TextBuffer::Set(const TextBuffer& other, unsigned start, unsigned n)
{
    if (&other == this) {
        TextBuffer copy(other);
        return Set(copy, start, n);
    }
    fStream.Set(nullptr);
    fLength = 0;
    fReadError = kErrNone;
    fOneUnitPerGrapheme = other.fOneUnitPerGrapheme;
    if (start >= other.fLength) {
        ResizeWindow(0, kResizeDiscard);
        return n != 0 ? kErrRange : kErrNone;
    }
    n = std::min(n, other.fLength - start);
    Error err = ResizeWindow(n, kResizeDiscard);
    if (err.GetCode() != 0) return err;
    char16_t* out = fStorage.WriteAt(0, fThrows);
    if (out == nullptr) return kErrMemory;
    err = CopyOut(other, start, n, out);
    if (err.GetCode() != 0) {
        ResizeWindow(0, kResizeDiscard);
        return err;
    }
    fLength = fHeldCount = fGapStart = n;
    fGapLength = fCapacity - n;
    return kErrNone;
}

// ---------------------------------------------------------------------------------------------
// Storage and windows

Error TextBuffer::ResizeWindow(unsigned n, unsigned short flags) const
{
    const bool discard = (flags & kResizeDiscard) != 0;
    const bool slack = (flags & kResizeSlack) != 0;
    // A shared block is not emptied in place: a fresh one saves copying content nobody keeps.
    if (discard && fStorage.Get() != nullptr &&
        (fCapacity < n || (n == 0 && fCapacity > 256) || fStorage.Get()->GetReferenceCount() > 1)) {
        fStorage.Set(nullptr);
        fCapacity = 0;
    }
    if (discard) fWindowStart = fHeldCount = fGapStart = fGapLength = 0;
    if (fCapacity < n) {
        uint64_t wanted = n;
        if (slack)
            wanted += n > kMaxWindow ? 65536u : 4096u;
        else
            wanted = std::max<uint64_t>(wanted, 256);
        // Slack is a convenience: near the limit a request gets what fits.
        if (wanted > kMaxCapacity && n <= kMaxCapacity) wanted = kMaxCapacity;
        BufferType* block =
            wanted <= kMaxCapacity ? BufferType::Construct(static_cast<uint32_t>(wanted), fThrows) : nullptr;
        if (block == nullptr && wanted > kMaxCapacity && fThrows) throw std::bad_alloc();
        if (block == nullptr) {
            if (discard) {
                fStorage.Set(nullptr);
                fCapacity = 0;
            }
            return kErrMemory;
        }
        const uint32_t newCapacity = static_cast<uint32_t>(wanted);
        if (!discard && fHeldCount != 0) {
            const char16_t* old = fStorage.ReadAt(0);
            const uint32_t after = fHeldCount - fGapStart;
            std::memcpy(block->Units(), old, static_cast<size_t>(fGapStart) * sizeof(char16_t));
            std::memcpy(block->Units() + newCapacity - after, old + fGapStart + fGapLength,
                        static_cast<size_t>(after) * sizeof(char16_t));
        }
        fStorage.Set(block);
        fCapacity = newCapacity;
        fGapLength = newCapacity - fHeldCount;
        return kErrNone;
    }
    if (discard) fGapLength = fCapacity;
    return kErrNone;
}

Error TextBuffer::ReadUnits(char16_t* out, uint32_t pos, uint32_t n) const
{
    if (n == 0) return kErrNone;
    if (!fStream) return kErrStream;
    IUnicodeStreamShim& stream = *fStream;
    std::lock_guard<std::mutex> lock(StreamLock(&stream));
    try {
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(pos), std::ios_base::beg);
        if (stream.fail()) return kErrStream;
        stream.read(out, static_cast<std::streamsize>(n));
        if (stream.gcount() != static_cast<std::streamsize>(n) || !stream.good()) return kErrStream;
    } catch (const std::ios_base::failure&) {
        return kErrStream;
    }
    return kErrNone;
}

void TextBuffer::BecomeFullyLoaded() const
{
    fWindowStart = 0;
    fHeldCount = fLength;
    fStream.Set(nullptr);
    fReadError = kErrNone;
}

void TextBuffer::ForgetWindow() const
{
    fWindowStart = fHeldCount = fGapStart = 0;
    fGapLength = fCapacity;
    fReadError = kErrStream;
}

Error TextBuffer::LoadFromStream() const
{
    if (!fStream) return kErrNone;
    if (fWindowStart == 0 && fHeldCount == fLength) {
        fGapStart = fHeldCount;
        fGapLength = fCapacity - fHeldCount;
        BecomeFullyLoaded();
        return kErrNone;
    }
    fGapStart = fHeldCount;
    fGapLength = fCapacity - fHeldCount;
    const bool keep = fWindowStart == 0 && fHeldCount != 0;
    Error err = ResizeWindow(fLength, keep ? 0 : kResizeDiscard);
    if (err.GetCode() != 0) return err;
    char16_t* block = fStorage.WriteAt(0, fThrows);
    if (block == nullptr) return kErrMemory;
    const uint32_t from = keep ? fHeldCount : 0;
    err = ReadUnits(block + from, from, fLength - from);
    if (err.GetCode() != 0) {
        ForgetWindow();
        return err;
    }
    fGapStart = fLength;
    fGapLength = fCapacity - fLength;
    BecomeFullyLoaded();
    return kErrNone;
}

Error TextBuffer::LoadFromStreamWithGap(unsigned pos, unsigned gap)
{
    if (!fStream) return kErrNone;
    if (static_cast<uint64_t>(fLength) + gap > kMaxCapacity) {
        if (fThrows) throw std::bad_alloc();
        return kErrMemory;
    }
    Error err = ResizeWindow(fLength + gap, kResizeDiscard | kResizeSlack);
    if (err.GetCode() != 0) return err;
    char16_t* block = fStorage.WriteAt(0, fThrows);
    if (block == nullptr) return kErrMemory;
    pos = std::min(pos, fLength);
    err = ReadUnits(block, 0, pos);
    if (err.GetCode() == 0) err = ReadUnits(block + pos + fCapacity - fLength, pos, fLength - pos);
    if (err.GetCode() != 0) {
        ForgetWindow();
        return err;
    }
    fGapStart = pos;
    fGapLength = fCapacity - fLength;
    BecomeFullyLoaded();
    return kErrNone;
}

Error TextBuffer::MoveWindowTo(unsigned pos, unsigned n, bool forward) const
{
    if (!fStream) return kErrNone;
    if (pos >= fLength) return kErrRange;
    n = std::min(n, fLength - pos);
    if (fHeldCount != 0 && pos >= fWindowStart && pos + n <= fWindowStart + fHeldCount) return kErrNone;
    if (fCapacity == 0) {
        Error err = ResizeWindow(std::min(fLength, std::max(n, kMaxWindow)), kResizeDiscard);
        if (err.GetCode() != 0) return err;
    }
    const uint32_t capacity = fCapacity;
    uint32_t start;
    if (forward)
        start = capacity >= fLength ? 0 : std::min(pos, fLength - capacity);
    else if (capacity >= n)
        start = capacity < pos + n ? pos + n - capacity : 0;
    else
        start = pos;
    const uint32_t held = std::min(fLength - start, capacity);

    char16_t* block = fStorage.WriteAt(0, fThrows);
    if (block == nullptr) return kErrMemory;
    // Units the old window already holds move inside the block; only the rest is read.
    const uint32_t oldStart = fWindowStart;
    const uint32_t oldEnd = fWindowStart + fHeldCount;
    const uint32_t keepFrom = std::max(oldStart, start);
    const uint32_t keepTo = std::min(oldEnd, start + held);
    Error err;
    if (fHeldCount != 0 && keepFrom < keepTo) {
        std::memmove(block + (keepFrom - start), block + (keepFrom - oldStart),
                     static_cast<size_t>(keepTo - keepFrom) * sizeof(char16_t));
        err = ReadUnits(block, start, keepFrom - start);
        if (err.GetCode() == 0) err = ReadUnits(block + (keepTo - start), keepTo, start + held - keepTo);
    } else {
        err = ReadUnits(block, start, held);
    }
    if (err.GetCode() != 0) {
        ForgetWindow();
        return err;
    }
    fWindowStart = start;
    fHeldCount = held;
    fGapStart = held;
    fGapLength = capacity - held;
    fReadError = kErrNone;
    if (start == 0 && held == fLength) BecomeFullyLoaded();
    return kErrNone;
}

Error TextBuffer::MoveGapTo(unsigned pos) const
{
    pos = std::min(pos, fHeldCount);
    if (pos == fGapStart) return kErrNone;
    if (fGapLength != 0) {
        char16_t* block = fStorage.WriteAt(0, fThrows);
        if (block == nullptr) return kErrMemory;
        if (pos < fGapStart)
            std::memmove(block + pos + fGapLength, block + pos,
                         static_cast<size_t>(fGapStart - pos) * sizeof(char16_t));
        else
            std::memmove(block + fGapStart, block + fGapStart + fGapLength,
                         static_cast<size_t>(pos - fGapStart) * sizeof(char16_t));
    }
    fGapStart = pos;
    return kErrNone;
}

Error TextBuffer::PrepareForWrite(unsigned pos, unsigned n)
{
    fOneUnitPerGrapheme = false;
    if (pos > fLength) return kErrRange;
    if (static_cast<uint64_t>(fLength) + n > kMaxCapacity) {
        if (fThrows) throw std::bad_alloc();
        return kErrMemory;
    }
    Error err = LoadFromStreamWithGap(pos, n);
    if (err.GetCode() != 0) return err;
    err = MoveGapTo(pos);
    if (err.GetCode() != 0) return err;
    err = ResizeWindow(fLength + n, kResizeSlack);
    if (err.GetCode() != 0) return err;
    // The gap must be writable: unshare now, before any unit is committed.
    if (n != 0 && fStorage.WriteAt(0, fThrows) == nullptr) return kErrMemory;
    return kErrNone;
}

// ---------------------------------------------------------------------------------------------
// Reading

const char16_t* TextBuffer::GetPointer(unsigned pos, unsigned n) const
{
    if (pos >= fLength) return kZeroUnit;
    n = std::min(n, fLength - pos);
    if (fStream) {
        if (n > fCapacity && ResizeWindow(n, 0).GetCode() != 0) return nullptr;
        if (MoveWindowTo(pos, std::max(n, 1u), true).GetCode() != 0) return nullptr;
        if (fStream) return fStorage.ReadAt(pos - fWindowStart);
    }
    if (pos + n <= fGapStart) return fStorage.ReadAt(pos);
    if (pos >= fGapStart) return fStorage.ReadAt(pos + fGapLength);
    if (MoveGapTo(pos + n).GetCode() != 0) return nullptr;
    return fStorage.ReadAt(pos);
}

const char16_t* TextBuffer::TryGetPointer(unsigned pos, unsigned& n) const
{
    if (pos >= fLength) {
        n = 0;
        return nullptr;
    }
    if (fStream) {
        if (fHeldCount == 0 || pos < fWindowStart || pos >= fWindowStart + fHeldCount) {
            if (MoveWindowTo(pos, 1, true).GetCode() != 0) {
                n = 0;
                return nullptr;
            }
        }
        if (fStream) {
            n = std::min(n, fWindowStart + fHeldCount - pos);
            return fStorage.ReadAt(pos - fWindowStart);
        }
    }
    if (pos < fGapStart) {
        n = std::min(n, fGapStart - pos);
        return fStorage.ReadAt(pos);
    }
    n = std::min(n, fLength - pos);
    return fStorage.ReadAt(pos + fGapLength);
}

Error TextBuffer::CopyOut(const TextBuffer& other, uint32_t start, uint32_t n, char16_t* out)
{
    while (n != 0) {
        unsigned got = n;
        const char16_t* p = other.TryGetPointer(start, got);
        if (p == nullptr || got == 0) return kErrStream;
        std::memcpy(out, p, static_cast<size_t>(got) * sizeof(char16_t));
        out += got;
        start += got;
        n -= got;
    }
    return kErrNone;
}

void TextBuffer::Get(unistring& out, unsigned pos, unsigned n) const
{
    out.clear();
    if (n == 0 || pos >= fLength) return;
    n = std::min(n, fLength - pos);
    out.reserve(n);
    while (n != 0) {
        unsigned got = n;
        const char16_t* p = TryGetPointer(pos, got);
        if (p == nullptr || got == 0) return;
        out.append(p, got);
        pos += got;
        n -= got;
    }
}

void TextBuffer::Get(char16_t* out, unsigned pos, unsigned n) const
{
    if (n == 0 || pos >= fLength || out == nullptr) return;
    n = std::min(n, fLength - pos);
    while (n != 0) {
        unsigned got = n;
        const char16_t* p = TryGetPointer(pos, got);
        if (p == nullptr || got == 0) {
            std::fill(out, out + n, u'\0');
            return;
        }
        std::memcpy(out, p, static_cast<size_t>(got) * sizeof(char16_t));
        out += got;
        pos += got;
        n -= got;
    }
}

char16_t TextBuffer::GetUnit(unsigned pos) const
{
    unsigned n = 1;
    const char16_t* p = TryGetPointer(pos, n);
    return p != nullptr && n != 0 ? *p : 0;
}

// ---------------------------------------------------------------------------------------------
// Changing

bool TextBuffer::PointsIntoStorage(const char16_t* units, uint32_t n) const noexcept
{
    const char16_t* block = fStorage.ReadAt(0);
    if (block == nullptr || units == nullptr) return false;
    const auto first = reinterpret_cast<uintptr_t>(units);
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const auto end = reinterpret_cast<uintptr_t>(block + fCapacity + 1);
    return first < end && first + static_cast<uintptr_t>(n) * sizeof(char16_t) > begin;
}

Error TextBuffer::Insert(const char16_t* units, unsigned pos, unsigned n)
{
    if (n == 0) return kErrNone;
    if (units == nullptr) return kErrRange;
    // Units taken from this buffer's own block would not survive its growth.
    std::u16string aliased;
    if (PointsIntoStorage(units, n)) {
        aliased.assign(units, n);
        units = aliased.data();
    }
    const bool wasOne = fOneUnitPerGrapheme;
    Error err = PrepareForWrite(pos, n);
    if (err.GetCode() != 0) return err;
    char16_t* gap = fStorage.WriteAt(fGapStart, fThrows);
    if (gap == nullptr) return kErrMemory;
    std::memcpy(gap, units, static_cast<size_t>(n) * sizeof(char16_t));
    fLength += n;
    fHeldCount += n;
    fGapStart += n;
    fGapLength -= n;
    fOneUnitPerGrapheme = wasOne && n == 1 && KeepsOneUnitPerGrapheme(units[0]);
    return kErrNone;
}

Error TextBuffer::Insert(const TextBuffer& other, unsigned pos)
{
    if (&other == this) {
        TextBuffer copy(other);
        return Insert(copy, pos);
    }
    const uint32_t n = other.fLength;
    Error err = PrepareForWrite(pos, n);
    if (err.GetCode() != 0 || n == 0) return err;
    char16_t* gap = fStorage.WriteAt(fGapStart, fThrows);
    if (gap == nullptr) return kErrMemory;
    // Nothing is committed until every unit arrived, so a failing source changes no text.
    err = CopyOut(other, 0, n, gap);
    if (err.GetCode() != 0) return err;
    fLength += n;
    fHeldCount += n;
    fGapStart += n;
    fGapLength -= n;
    return kErrNone;
}

Error TextBuffer::Append(const TextBuffer& other, unsigned start, unsigned n)
{
    if (&other == this) {
        TextBuffer copy(other);
        return Append(copy, start, n);
    }
    n = start >= other.fLength ? 0 : std::min(n, other.fLength - start);
    const bool flag = fOneUnitPerGrapheme && other.fOneUnitPerGrapheme;
    Error err = PrepareForWrite(fLength, n);
    if (err.GetCode() != 0) return err;
    if (n != 0) {
        char16_t* gap = fStorage.WriteAt(fGapStart, fThrows);
        if (gap == nullptr) return kErrMemory;
        err = CopyOut(other, start, n, gap);
        if (err.GetCode() != 0) return err;
        fLength += n;
        fHeldCount += n;
        fGapStart += n;
        fGapLength -= n;
    }
    fOneUnitPerGrapheme = flag;
    return kErrNone;
}

Error TextBuffer::Delete(unsigned pos, unsigned n)
{
    if (pos == kNoPosition) return kErrNone;
    if (pos > fLength) return kErrRange;
    n = std::min(n, fLength - pos);
    if (n == 0) return kErrNone;
    if (!fStream) {
        Error err = MoveGapTo(pos);
        if (err.GetCode() != 0) return err;
        fGapLength += n;
        fLength -= n;
        fHeldCount -= n;
        return kErrNone;
    }
    const uint32_t newLength = fLength - n;
    if (fWindowStart == 0 && fHeldCount >= newLength && pos == newLength) {
        fLength = fHeldCount = fGapStart = newLength;
        fGapLength = fCapacity - newLength;
        BecomeFullyLoaded();
        return kErrNone;
    }
    Error err = ResizeWindow(newLength, kResizeDiscard);
    if (err.GetCode() != 0) return err;
    char16_t* block = fStorage.WriteAt(0, fThrows);
    if (block == nullptr && newLength != 0) return kErrMemory;
    err = ReadUnits(block, 0, pos);
    if (err.GetCode() == 0) err = ReadUnits(block + pos, pos + n, fLength - pos - n);
    if (err.GetCode() != 0) {
        ForgetWindow();
        return err;
    }
    fLength = fHeldCount = fGapStart = newLength;
    fGapLength = fCapacity - newLength;
    BecomeFullyLoaded();
    return kErrNone;
}

Error TextBuffer::Replace(const char16_t* units, unsigned pos, unsigned n)
{
    if (pos >= fLength) return pos == fLength && n == 0 ? kErrNone : kErrRange;
    if (n == 0) return kErrNone;
    if (units == nullptr) return kErrRange;
    std::u16string aliased;
    if (PointsIntoStorage(units, n)) {
        aliased.assign(units, std::min(n, fLength - pos));
        units = aliased.data();
    }
    Error err = LoadFromStream();
    if (err.GetCode() != 0) return err;
    n = std::min(n, fLength - pos);
    char16_t* block = fStorage.WriteAt(0, fThrows);
    if (block == nullptr) return kErrMemory;
    const uint32_t before = pos < fGapStart ? std::min(n, fGapStart - pos) : 0;
    std::memcpy(block + pos, units, static_cast<size_t>(before) * sizeof(char16_t));
    std::memcpy(block + pos + before + fGapLength, units + before,
                static_cast<size_t>(n - before) * sizeof(char16_t));
    fOneUnitPerGrapheme = fOneUnitPerGrapheme && n == 1 && KeepsOneUnitPerGrapheme(units[0]);
    return kErrNone;
}

Error TextBuffer::ReplaceAll(char16_t from, char16_t to)
{
    Error err = LoadFromStream();
    if (err.GetCode() != 0) return err;
    if (from == to) return kErrNone;
    const char16_t* read = fStorage.ReadAt(0);
    char16_t* block = nullptr;
    auto replaceRange = [&](uint32_t begin, uint32_t end) -> bool {
        for (uint32_t i = begin; i < end; ++i) {
            if (read[i] != from) continue;
            if (block == nullptr) {
                // Unshare only when something really changes.
                block = fStorage.WriteAt(0, fThrows);
                if (block == nullptr) return false;
                read = block;
            }
            block[i] = to;
        }
        return true;
    };
    if (read != nullptr) {
        if (!replaceRange(0, fGapStart) || !replaceRange(fGapStart + fGapLength, fCapacity))
            return kErrMemory;
    }
    fOneUnitPerGrapheme = fOneUnitPerGrapheme && KeepsOneUnitPerGrapheme(to);
    return kErrNone;
}

// ---------------------------------------------------------------------------------------------
// Stored form

void TextBuffer::PutTo(SwapOStream& out) const
{
    SCSUCompressFromTextBuffer compressor(*this);
    out.InternalSCSUCompress(compressor);
    // Zeros stood in for units the source could not give: the bytes written are no text.
    if (compressor.Failed() && out.GetOStream() != nullptr) out.GetOStream()->setstate(std::ios_base::badbit);
    out.Put(static_cast<uint8_t>(0));
}

Error TextBuffer::GetFrom(SwapIStream& in)
{
    Reset(0u);
    SCSUExpandToTextBuffer expander(*this);
    in.InternalSCSUExpand(expander);
    const bool stored = expander.Flush();
    if (in.StreamFailed() || !stored) {
        Reset(0u);
        return stored ? kErrStream : kErrMemory;
    }
    in.SkipStyleBlock();
    return kErrNone;
}

} // namespace Vireo
