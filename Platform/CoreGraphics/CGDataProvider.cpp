// CGDataProvider stand-in: direct providers over callbacks and providers over a memory block.
#include "Platform/CoreGraphics/CGDataProvider.h"

#include <algorithm>
#include <cstring>

struct __CGDataProvider : __CFType
{
    void* info = nullptr;
    int64_t size = 0;
    CGDataProviderDirectCallbacks callbacks{};
    const void* data = nullptr;
    CGDataProviderReleaseDataCallback releaseData = nullptr;

    ~__CGDataProvider() override
    {
        if (data != nullptr) {
            if (releaseData != nullptr) releaseData(info, data, static_cast<size_t>(size));
        } else if (callbacks.releaseInfo != nullptr) {
            callbacks.releaseInfo(info);
        }
    }
};

CGDataProviderRef CGDataProviderCreateDirect(void* info, int64_t size,
                                             const CGDataProviderDirectCallbacks* callbacks)
{
    if (callbacks == nullptr) return nullptr;
    if (size < 0 || (callbacks->getBytePointer == nullptr && callbacks->getBytesAtPosition == nullptr)) {
        if (callbacks->releaseInfo != nullptr) callbacks->releaseInfo(info);
        return nullptr;
    }
    auto* provider = new __CGDataProvider;
    provider->info = info;
    provider->size = size;
    provider->callbacks = *callbacks;
    return provider;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData)
{
    if (data == nullptr && size != 0) return nullptr;
    auto* provider = new __CGDataProvider;
    provider->info = info;
    provider->size = static_cast<int64_t>(size);
    // An empty block still needs a non-null marker so that the release callback is the data one.
    static const char kEmpty = 0;
    provider->data = data != nullptr ? data : &kEmpty;
    provider->releaseData = data != nullptr ? releaseData : nullptr;
    return provider;
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    return static_cast<CGDataProviderRef>(CFRetain(provider));
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    CFRelease(provider);
}

int64_t CGDataProviderGetSize(CGDataProviderRef provider)
{
    return provider != nullptr ? provider->size : 0;
}

size_t CGDataProviderGetBytesAtPosition(CGDataProviderRef provider, void* buffer, int64_t position,
                                        size_t count)
{
    if (provider == nullptr || buffer == nullptr || position < 0 || position >= provider->size || count == 0)
        return 0;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), provider->size - position));
    if (provider->data != nullptr) {
        std::memcpy(buffer, static_cast<const char*>(provider->data) + position, n);
        return n;
    }
    const CGDataProviderDirectCallbacks& cb = provider->callbacks;
    if (cb.getBytesAtPosition != nullptr) {
        size_t got = cb.getBytesAtPosition(provider->info, buffer, position, n);
        return std::min(got, n);
    }
    const void* base = cb.getBytePointer(provider->info);
    if (base == nullptr) return 0;
    std::memcpy(buffer, static_cast<const char*>(base) + position, n);
    if (cb.releaseBytePointer != nullptr) cb.releaseBytePointer(provider->info, base);
    return n;
}
