// ByteBuffer: a run of bytes (container data, images, file contents, encrypted streams) held
// wholly in memory or as a window onto a swap stream from which bytes are read as they are
// needed, so that a large file or stored value can be handed around without being loaded.
// BlobProxy and its subclasses give one way to read and write a growable run of bytes held by
// someone else (a memory block, a length-prefixed string, a vector, a string, the chunk of a
// stored value's stream buffer); byte buffers copy from and append from them, and hand
// themselves to the image readers as data providers.
//
// Thread-safety: a byte buffer or proxy is used by one thread at a time. Copies share their
// source stream through its (atomic) reference count, each with its own window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/SwapStream.h"

namespace Vireo {

class UniversalPath;

class BlobProxy
{
public:
    BlobProxy() noexcept = default;
    BlobProxy(void* data, unsigned size) noexcept : fData(static_cast<char*>(data)), fSize(data ? size : 0) {}
    BlobProxy(const BlobProxy&) = delete;
    BlobProxy& operator=(const BlobProxy&) = delete;
    virtual ~BlobProxy() = default;

    // Changes the size of the storage; the base block cannot change.
    virtual bool SetSize(unsigned) { return false; }
    virtual char* GetPositionPtr() { return fData + fPosition; }
    virtual void ReleasePositionPtr() {}

    // A position beyond the size first asks for that size; false when it cannot be had.
    bool SetPosition(unsigned pos);
    // count is cut to what lies between the position and the size; the position advances.
    void Read(void* out, unsigned& count);
    // Writes what fits; false when not all of it did. The position advances by what was written.
    bool Write(const void* bytes, unsigned count);
    // Makes the size at least position + n without moving the position.
    bool Reserve(unsigned n);
    void Truncate() { SetSize(fPosition); }

    char* GetData() const noexcept { return fData; }
    unsigned GetPosition() const noexcept { return fPosition; }
    unsigned GetSize() const noexcept { return fSize; }

protected:
    char* fData = nullptr;
    unsigned fPosition = 0;
    unsigned fSize = 0;
};

// No storage: reads give nothing, writes succeed without storing.
class NullBlobProxy : public BlobProxy
{
public:
    NullBlobProxy() noexcept = default;
};

// A length-prefixed string of at most capacity - 1 bytes: p[0] is the length.
class PStringProxy : public BlobProxy
{
public:
    PStringProxy(unsigned char* pstring, bool useLength, unsigned short capacity) noexcept;
    bool SetSize(unsigned n) override;

private:
    unsigned char* fPString;
    unsigned fMaxSize;
};

// A vector of bytes; it grows as needed.
template <class T> class VectorProxy : public BlobProxy
{
    static_assert(sizeof(T) == 1, "a proxy holds bytes");

public:
    explicit VectorProxy(std::vector<T>& vector) : fVector(vector)
    {
        // Null data means "no storage" to the base: an empty vector still has room to grow.
        if (fVector.capacity() == 0) fVector.reserve(16);
        fData = reinterpret_cast<char*>(fVector.data());
        fSize = static_cast<unsigned>(fVector.size());
    }
    bool SetSize(unsigned n) override
    {
        fVector.resize(n);
        fData = reinterpret_cast<char*>(fVector.data());
        fSize = n;
        if (fPosition > fSize) fPosition = fSize;
        return true;
    }

private:
    std::vector<T>& fVector;
};

// A string of bytes; it grows as needed.
template <class T> class StringProxy : public BlobProxy
{
    static_assert(sizeof(T) == 1, "a proxy holds bytes");

public:
    explicit StringProxy(std::basic_string<T>& string) : fString(string)
    {
        fData = reinterpret_cast<char*>(fString.data());
        fSize = static_cast<unsigned>(fString.size());
    }
    bool SetSize(unsigned n) override
    {
        fString.resize(n);
        fData = reinterpret_cast<char*>(fString.data());
        fSize = n;
        if (fPosition > fSize) fPosition = fSize;
        return true;
    }

private:
    std::basic_string<T>& fString;
};

// The put or get area of a stored value's stream buffer: one chunk of a long value, at most
// 1,000 bytes. It starts in 64 bytes inside the object and moves once to a heap block, so
// that short values never allocate.
class StreamBuffProxy : public BlobProxy
{
public:
    static constexpr unsigned kInlineCapacity = 64;
    static constexpr unsigned kHeapCapacity = 1000;
    // The heap block is a little larger than what is used of it.
    static constexpr unsigned kHeapAllocation = 1024;

    StreamBuffProxy() noexcept { fData = fInline; }
    ~StreamBuffProxy() override;

    // True when n fits the room there is; otherwise the inline bytes move to the heap block,
    // which is refused above 1,000 bytes or when they are on the heap already.
    bool SetSize(unsigned n) override;

    // Empties the proxy (size and position 0); a heap block is kept for the next value.
    void Reset() noexcept
    {
        fSize = 0;
        fPosition = 0;
    }
    unsigned GetCapacity() const noexcept { return fHeap != nullptr ? kHeapCapacity : kInlineCapacity; }
    bool IsOnHeap() const noexcept { return fHeap != nullptr; }

private:
    char fInline[kInlineCapacity] = {};
    char* fHeap = nullptr;
};

class ByteBuffer
{
public:
    enum ResizeOption { kKeep = 0, kDiscard = 1 };

    // Flags of the memory constructor.
    static constexpr int kUseMemory = 1; // the caller's memory becomes the window, no copy
    static constexpr int kBorrowed = 2;  // and stays the caller's: never freed here

    static constexpr unsigned kInitialGrowthStep = 1024;
    static constexpr unsigned kMaxGrowthStep = 32768000;
    // The window a buffer gives itself when it must read from its source without one.
    static constexpr unsigned kDefaultWindow = 65536;
    static constexpr unsigned kFileBlockSize = 1048576;

    ByteBuffer() noexcept = default;
    // A window of windowSize bytes over the source; nothing is read yet.
    ByteBuffer(SwapIStream* source, unsigned windowSize);
    // Without kUseMemory the bytes are copied; with it, the memory (from malloc) is taken
    // over, or with kBorrowed as well only used.
    ByteBuffer(const char* data, unsigned size, int flags);
    // A window over the file, read through 1 MiB blocks.
    ByteBuffer(const UniversalPath& path, unsigned windowSize);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    // Takes the other's window and source; the other is left empty.
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    Error Set(const ByteBuffer& other);
    Error Set(const ByteBuffer& other, unsigned offset, unsigned count);
    Error Set(BlobProxy& proxy);
    Error Reset(RefCountedObjPtr<SwapIStream>& source, unsigned windowSize);

    // Copies count bytes at offset; 14 when the range goes beyond the data.
    Error Get(char* out, unsigned offset, unsigned count) const;
    // Contiguous bytes at offset, count lowered to what is there; null (count 0) at or past
    // the end or when the source fails.
    const char* GetUnitPointerInternal(unsigned offset, unsigned& count);
    // All data in memory; null when loading fails.
    const char* GetDataPointer();
    Error LoadFromStream();
    Error Append(BlobProxy& proxy);
    Error SetWindowSize(unsigned n) { return ResizeWindow(n, kKeep); }
    Error ResizeWindow(unsigned n, ResizeOption option);

    unsigned GetDataSize() const noexcept { return fDataSize; }
    unsigned GetWindowOffset() const noexcept { return fWindowOffset; }
    unsigned GetWindowLength() const noexcept { return fWindowLength; }
    unsigned GetWindowCapacity() const noexcept { return fWindowCapacity; }
    unsigned GetGrowthStep() const noexcept { return fGrowthStep; }
    bool IsBorrowed() const noexcept { return fBorrowed; }
    SwapIStream* GetSource() const noexcept { return fSource.Get(); }

    // When set, a failed allocation throws std::bad_alloc instead of returning code 2.
    void SetThrowOnAllocationFailure(bool doThrow) noexcept { fThrowOnAllocationFailure = doThrow; }
    bool GetThrowOnAllocationFailure() const noexcept { return fThrowOnAllocationFailure; }

    // A direct-access data provider of the data size over a copy of this buffer, which the
    // provider owns (a buffer over a stream shares the stream). Null when the copy cannot be made.
    CGDataProviderRef CreateCGDataProvider() const;

    // The two callbacks of a direct-access data provider over a heap copy of a buffer (info):
    // bytes at a position, and the release of the copy.
    static size_t ProviderGetBytesAtPosition(void* info, void* destination, int64_t position, size_t count);
    static void ProviderReleaseInfo(void* info);

private:
    // Reads from the source at offset; returns the bytes read, lowering the data size when the
    // source ends early; -1 on a stream error.
    int64_t ReadSource(char* out, uint64_t offset, unsigned count) const;
    // Replaces the window memory by a new block of capacity bytes, keeping length bytes.
    Error Reallocate(unsigned capacity, unsigned keep);
    void FreeWindow() noexcept;
    void DropSource() noexcept { fSource.Set(nullptr); }
    void TakeFrom(ByteBuffer& other) noexcept;
    Error AllocationFailed() const;

    bool fThrowOnAllocationFailure = false;
    bool fBorrowed = false;
    unsigned fWindowOffset = 0;
    unsigned fWindowLength = 0;
    // Lowered by reads that find the source shorter than announced, even through const reads.
    mutable unsigned fDataSize = 0;
    unsigned fWindowCapacity = 0;
    unsigned fGrowthStep = kInitialGrowthStep;
    char* fWindow = nullptr;
    RefCountedObjPtr<SwapIStream> fSource;
};

} // namespace Vireo
