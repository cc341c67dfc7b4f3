#include "Vireo/Support/ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

namespace {

constexpr uint16_t kErrorAllocation = 2;
constexpr uint16_t kErrorSelf = 3;
constexpr uint16_t kErrorRange = 14;
constexpr uint16_t kErrorStream = 20000;
constexpr unsigned kSmallestWindow = 256;
// A source may announce more than it holds (an expected size from stored bytes): loading
// reserves at most this much up front and grows as the bytes really arrive.
constexpr unsigned kMaxUpfrontLoad = 16u * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------------------------
// BlobProxy

bool BlobProxy::SetPosition(unsigned pos)
{
    if (pos > fSize && !SetSize(pos)) return false;
    fPosition = pos;
    return true;
}

void BlobProxy::Read(void* out, unsigned& count)
{
    if (fData == nullptr || fPosition >= fSize) {
        count = 0;
        return;
    }
    count = std::min(count, fSize - fPosition);
    if (count == 0) return;
    std::memcpy(out, GetPositionPtr(), count);
    ReleasePositionPtr();
    fPosition += count;
}

bool BlobProxy::Write(const void* bytes, unsigned count)
{
    if (fData == nullptr) return true;
    bool complete = true;
    uint64_t end = uint64_t(fPosition) + count;
    if (end > fSize) {
        if (end > UINT32_MAX || !SetSize(static_cast<unsigned>(end))) {
            complete = false;
            count = fPosition < fSize ? fSize - fPosition : 0;
        }
    }
    if (count > 0) {
        std::memcpy(GetPositionPtr(), bytes, count);
        ReleasePositionPtr();
        fPosition += count;
    }
    return complete;
}

bool BlobProxy::Reserve(unsigned n)
{
    uint64_t end = uint64_t(fPosition) + n;
    if (end <= fSize) return true;
    return end <= UINT32_MAX && SetSize(static_cast<unsigned>(end));
}

PStringProxy::PStringProxy(unsigned char* pstring, bool useLength, unsigned short capacity) noexcept
    : BlobProxy(pstring != nullptr ? pstring + 1 : nullptr, 0), fPString(pstring),
      fMaxSize(capacity > 0 ? capacity - 1u : 0u)
{
    // A stored length beyond the room is not trusted.
    if (pstring != nullptr && useLength) fSize = std::min<unsigned>(pstring[0], fMaxSize);
}

bool PStringProxy::SetSize(unsigned n)
{
    if (fPString == nullptr) return false;
    unsigned size = std::min(n, std::min(fMaxSize, 255u));
    fPString[0] = static_cast<unsigned char>(size);
    fSize = size;
    if (fPosition > fSize) fPosition = fSize;
    return n == size;
}

StreamBuffProxy::~StreamBuffProxy()
{
    delete[] fHeap;
}

bool StreamBuffProxy::SetSize(unsigned n)
{
    if (n <= GetCapacity()) {
        fSize = n;
        if (fPosition > fSize) fPosition = fSize;
        return true;
    }
    if (n > kHeapCapacity || fHeap != nullptr) return false;
    char* block = new (std::nothrow) char[kHeapAllocation]();
    if (block == nullptr) return false;
    std::memcpy(block, fInline, fSize);
    fHeap = block;
    fData = fHeap;
    fSize = n;
    return true;
}

// ---------------------------------------------------------------------------------------------
// ByteBuffer: construction

ByteBuffer::ByteBuffer(SwapIStream* source, unsigned windowSize)
{
    fSource.Set(source);
    if (windowSize > 0) Reallocate(windowSize, 0);
    fDataSize = source != nullptr ? source->SizeOf() : 0;
}

ByteBuffer::ByteBuffer(const char* data, unsigned size, int flags)
{
    if (data == nullptr) return;
    if (flags & kUseMemory) {
        fWindow = const_cast<char*>(data);
        fWindowCapacity = fWindowLength = fDataSize = size;
        fBorrowed = (flags & kBorrowed) != 0;
        return;
    }
    if (size > 0 && Reallocate(size, 0).GetCode() == 0) {
        std::memcpy(fWindow, data, size);
        fWindowLength = fDataSize = size;
    }
}

ByteBuffer::ByteBuffer(const UniversalPath& path, unsigned windowSize)
    : ByteBuffer(new FileSwapIStreamPersistent(path, kFileBlockSize), windowSize)
{
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : fThrowOnAllocationFailure(other.fThrowOnAllocationFailure), fGrowthStep(other.fGrowthStep)
{
    Set(other);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this != &other) Set(other);
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
{
    TakeFrom(other);
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        FreeWindow();
        TakeFrom(other);
    }
    return *this;
}

void ByteBuffer::TakeFrom(ByteBuffer& other) noexcept
{
    fThrowOnAllocationFailure = other.fThrowOnAllocationFailure;
    fBorrowed = other.fBorrowed;
    fWindowOffset = other.fWindowOffset;
    fWindowLength = other.fWindowLength;
    fDataSize = other.fDataSize;
    fWindowCapacity = other.fWindowCapacity;
    fGrowthStep = other.fGrowthStep;
    fWindow = other.fWindow;
    fSource = std::move(other.fSource);
    other.fBorrowed = false;
    other.fWindow = nullptr;
    other.fWindowOffset = other.fWindowLength = other.fDataSize = other.fWindowCapacity = 0;
    other.fGrowthStep = kInitialGrowthStep;
}

ByteBuffer::~ByteBuffer()
{
    FreeWindow();
}

void ByteBuffer::FreeWindow() noexcept
{
    if (fWindow != nullptr && !fBorrowed) std::free(fWindow);
    fWindow = nullptr;
    fWindowCapacity = 0;
    fWindowLength = 0;
    fBorrowed = false;
}

Error ByteBuffer::AllocationFailed() const
{
    if (fThrowOnAllocationFailure) throw std::bad_alloc();
    return Error(kErrorAllocation);
}

Error ByteBuffer::Reallocate(unsigned capacity, unsigned keep)
{
    char* block = static_cast<char*>(std::malloc(capacity > 0 ? capacity : 1));
    if (block == nullptr) return AllocationFailed();
    keep = std::min({keep, capacity, fWindowCapacity});
    if (keep > 0 && fWindow != nullptr) std::memcpy(block, fWindow, keep);
    FreeWindow();
    fWindow = block;
    fWindowCapacity = capacity;
    fWindowLength = keep;
    return Error();
}

// ---------------------------------------------------------------------------------------------
// ByteBuffer: setting

Error ByteBuffer::Set(const ByteBuffer& other)
{
    if (&other == this) return Error();
    if (other.fSource) {
        RefCountedObjPtr<SwapIStream> source = other.fSource;
        return Reset(source, other.fWindowCapacity);
    }
    return Set(other, 0, other.fDataSize);
}

Error ByteBuffer::Set(const ByteBuffer& other, unsigned offset, unsigned count)
{
    if (&other == this) return Error(kErrorSelf);
    DropSource();
    // The window is about to be written: memory lent by a caller is never written to.
    Error err = fBorrowed ? Reallocate(count, 0) : ResizeWindow(count, kDiscard);
    fWindowOffset = 0;
    fWindowLength = 0;
    fDataSize = 0;
    if (err.GetCode() != 0) return err;
    err = other.Get(fWindow, offset, count);
    if (err.GetCode() == 0) fDataSize = fWindowLength = count;
    return err;
}

Error ByteBuffer::Set(BlobProxy& proxy)
{
    DropSource();
    unsigned size = proxy.GetSize();
    Error err = fBorrowed ? Reallocate(size, 0) : ResizeWindow(size, kDiscard);
    fWindowOffset = 0;
    fWindowLength = 0;
    fDataSize = 0;
    if (err.GetCode() != 0) return err;
    unsigned got = size;
    if (proxy.SetPosition(0))
        proxy.Read(fWindow, got);
    else
        got = 0;
    fDataSize = fWindowLength = got;
    return Error();
}

Error ByteBuffer::Reset(RefCountedObjPtr<SwapIStream>& source, unsigned windowSize)
{
    fSource = source;
    Error err = ResizeWindow(windowSize, kDiscard);
    fWindowOffset = 0;
    fWindowLength = 0;
    fDataSize = fSource ? fSource->SizeOf() : 0;
    return err;
}

Error ByteBuffer::ResizeWindow(unsigned n, ResizeOption option)
{
    if (fWindowCapacity < n) {
        uint64_t capacity;
        if (n < kSmallestWindow) {
            capacity = kSmallestWindow;
        } else if (uint64_t(fWindowCapacity) + fGrowthStep >= n) {
            capacity = uint64_t(n) + fGrowthStep;
            fGrowthStep = std::min(fGrowthStep * 2, kMaxGrowthStep);
        } else {
            while (uint64_t(fWindowCapacity) + fGrowthStep < n && fGrowthStep < kMaxGrowthStep)
                fGrowthStep = std::min(fGrowthStep * 2, kMaxGrowthStep);
            capacity = n;
        }
        if (capacity > UINT32_MAX) capacity = n;
        Error err = Reallocate(static_cast<unsigned>(capacity), option == kKeep ? fWindowLength : 0);
        if (err.GetCode() != 0) return err;
        if (option == kKeep) return Error();
    } else if (option == kKeep) {
        return Error();
    }
    fWindowOffset = 0;
    fWindowLength = 0;
    fDataSize = fSource ? fSource->SizeOf() : 0;
    return Error();
}

// ---------------------------------------------------------------------------------------------
// ByteBuffer: reading

int64_t ByteBuffer::ReadSource(char* out, uint64_t offset, unsigned count) const
{
    std::istream* in = fSource ? fSource->GetIStream() : nullptr;
    if (in == nullptr) return -1;
    in->clear();
    // Sequential reads need no seek (a decrypting source would restart from its beginning).
    std::streamoff here = static_cast<std::streamoff>(in->tellg());
    if (here < 0 || static_cast<uint64_t>(here) != offset) {
        in->clear();
        in->seekg(static_cast<std::streamoff>(offset));
        if (in->fail()) {
            // The source cannot reach that far: it ends before the offset.
            in->clear();
            fDataSize = static_cast<unsigned>(std::min<uint64_t>(fDataSize, offset));
            return 0;
        }
    }
    in->read(out, count);
    int64_t got = in->gcount();
    if (in->bad()) return -1;
    in->clear();
    if (static_cast<uint64_t>(got) < count)
        fDataSize = static_cast<unsigned>(std::min<uint64_t>(fDataSize, offset + static_cast<uint64_t>(got)));
    return got;
}

Error ByteBuffer::Get(char* out, unsigned offset, unsigned count) const
{
    if (count == 0) return Error();
    if (uint64_t(offset) + count > fDataSize) return Error(kErrorRange);
    if (fWindow != nullptr && offset >= fWindowOffset &&
        uint64_t(offset) + count <= uint64_t(fWindowOffset) + fWindowLength) {
        std::memcpy(out, fWindow + (offset - fWindowOffset), count);
        return Error();
    }
    if (!fSource) return Error(kErrorStream);
    int64_t got = ReadSource(out, offset, count);
    if (got < 0) return Error(kErrorStream);
    // The source held less than it announced: the range now lies beyond the data.
    if (static_cast<uint64_t>(got) < count) return Error(kErrorRange);
    return Error();
}

const char* ByteBuffer::GetUnitPointerInternal(unsigned offset, unsigned& count)
{
    if (count == 0 || offset >= fDataSize) {
        count = 0;
        return nullptr;
    }
    count = std::min(count, fDataSize - offset);
    if (fWindow != nullptr && offset >= fWindowOffset && offset - fWindowOffset < fWindowLength) {
        count = std::min(count, fWindowLength - (offset - fWindowOffset));
        return fWindow + (offset - fWindowOffset);
    }
    if (!fSource) {
        count = 0;
        return nullptr;
    }
    if (fWindowCapacity == 0 || fBorrowed) {
        unsigned size = std::max(1u, std::min(fDataSize, kDefaultWindow));
        if (Reallocate(size, 0).GetCode() != 0) {
            count = 0;
            return nullptr;
        }
    }
    unsigned want = std::min(fWindowCapacity, fDataSize - offset);
    int64_t got = ReadSource(fWindow, offset, want);
    if (got <= 0) {
        fWindowOffset = 0;
        fWindowLength = 0;
        count = 0;
        return nullptr;
    }
    fWindowOffset = offset;
    fWindowLength = static_cast<unsigned>(got);
    count = std::min(count, fWindowLength);
    return fWindow;
}

Error ByteBuffer::LoadFromStream()
{
    if (fWindowOffset == 0 && fWindowLength == fDataSize) {
        DropSource();
        return Error();
    }
    if (!fSource) return Error(kErrorStream);
    const unsigned total = fDataSize;
    unsigned have = fWindowOffset == 0 ? std::min(fWindowLength, total) : 0;
    fWindowOffset = 0;
    fWindowLength = have;
    unsigned target = std::max(have, std::min(total, kMaxUpfrontLoad));
    if (fWindowCapacity < target || fBorrowed) {
        Error err = Reallocate(target, have);
        if (err.GetCode() != 0) return err;
    }
    unsigned pos = have;
    while (pos < total) {
        if (pos == fWindowCapacity) {
            uint64_t bigger = std::min<uint64_t>(total, uint64_t(fWindowCapacity) * 2);
            Error err = Reallocate(static_cast<unsigned>(bigger), pos);
            if (err.GetCode() != 0) return err;
        }
        unsigned chunk = std::min(fWindowCapacity, total) - pos;
        int64_t got = ReadSource(fWindow + pos, pos, chunk);
        if (got < 0) {
            fWindowLength = 0;
            fDataSize = 0;
            DropSource();
            return Error(kErrorStream);
        }
        pos += static_cast<unsigned>(got);
        if (static_cast<unsigned>(got) < chunk) break;
    }
    fWindowLength = pos;
    fDataSize = pos;
    DropSource();
    return Error();
}

const char* ByteBuffer::GetDataPointer()
{
    if (fSource && LoadFromStream().GetCode() != 0) return nullptr;
    return fWindow;
}

Error ByteBuffer::Append(BlobProxy& proxy)
{
    unsigned size = proxy.GetSize();
    if (size == 0 || proxy.GetData() == nullptr) return Error();
    if (uint64_t(fDataSize) + size > UINT32_MAX) return Error(kErrorRange);
    if (fSource) {
        Error err = LoadFromStream();
        if (err.GetCode() != 0) return err;
    }
    Error err =
        fBorrowed ? Reallocate(fDataSize + size, fWindowLength) : ResizeWindow(fDataSize + size, kKeep);
    if (err.GetCode() != 0) return err;
    unsigned got = size;
    if (proxy.SetPosition(0))
        proxy.Read(fWindow + fDataSize, got);
    else
        got = 0;
    fDataSize += got;
    fWindowLength = fDataSize;
    return Error();
}

// ---------------------------------------------------------------------------------------------
// Data provider callbacks

size_t ByteBuffer::ProviderGetBytesAtPosition(void* info, void* destination, int64_t position, size_t count)
{
    auto* buffer = static_cast<ByteBuffer*>(info);
    if (buffer == nullptr || destination == nullptr || position < 0) return 0;
    // A source shorter than announced lowers the data size during the read; the bytes it does
    // hold before the new end are then read again rather than lost.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t size = buffer->fDataSize;
        if (static_cast<uint64_t>(position) >= size) return 0;
        const unsigned n =
            static_cast<unsigned>(std::min<uint64_t>(count, size - static_cast<uint64_t>(position)));
        if (buffer->Get(static_cast<char*>(destination), static_cast<unsigned>(position), n).GetCode() == 0)
            return n;
        if (buffer->fDataSize == size) return 0;
    }
    return 0;
}

void ByteBuffer::ProviderReleaseInfo(void* info)
{
    delete static_cast<ByteBuffer*>(info);
}

CGDataProviderRef ByteBuffer::CreateCGDataProvider() const
{
    auto* copy = new (std::nothrow) ByteBuffer;
    if (copy == nullptr) return nullptr;
    copy->fThrowOnAllocationFailure = fThrowOnAllocationFailure;
    copy->fGrowthStep = fGrowthStep;
    Error err;
    try {
        err = copy->Set(*this);
    } catch (...) {
        delete copy;
        throw;
    }
    if (err.GetCode() != 0) {
        delete copy;
        return nullptr;
    }
    static const CGDataProviderDirectCallbacks sCallbacks = {0, nullptr, nullptr, &ProviderGetBytesAtPosition,
                                                             &ProviderReleaseInfo};
    // The provider releases the copy, also when it cannot be made.
    return CGDataProviderCreateDirect(copy, static_cast<int64_t>(fDataSize), &sCallbacks);
}

} // namespace Vireo
