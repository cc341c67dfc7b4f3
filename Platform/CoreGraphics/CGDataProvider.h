// CGDataProvider: the data providers of our CoreGraphics stand-in, a source of bytes handed to
// the image and PDF readers. A direct provider reads through its owner's callbacks (bytes at a
// position, release of the owner's info); a data provider reads a block in memory. Providers
// follow CFBase's reference counting (CGDataProviderRelease or CFRelease).
//
// Thread-safety: a provider is read by one thread at a time; references may be dropped from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/CoreFoundation/CFBase.h"

typedef const struct __CGDataProvider* CGDataProviderRef;

typedef const void* (*CGDataProviderGetBytePointerCallback)(void* info);
typedef void (*CGDataProviderReleaseBytePointerCallback)(void* info, const void* pointer);
// Copies at most count bytes at position into buffer; returns how many were copied.
typedef size_t (*CGDataProviderGetBytesAtPositionCallback)(void* info, void* buffer, int64_t position,
                                                           size_t count);
typedef void (*CGDataProviderReleaseInfoCallback)(void* info);
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

struct CGDataProviderDirectCallbacks
{
    unsigned version; // 0
    CGDataProviderGetBytePointerCallback getBytePointer;
    CGDataProviderReleaseBytePointerCallback releaseBytePointer;
    CGDataProviderGetBytesAtPositionCallback getBytesAtPosition;
    CGDataProviderReleaseInfoCallback releaseInfo;
};

// A provider of size bytes read through the callbacks; null for a negative size, null callbacks
// or a table with neither a byte pointer nor a bytes-at-position callback. The release-info
// callback runs when the last reference goes (also when creation fails after taking info).
CGDataProviderRef CGDataProviderCreateDirect(void* info, int64_t size,
                                             const CGDataProviderDirectCallbacks* callbacks);
// A provider of a block in memory that must stay valid until releaseData is called (null: the
// block is the caller's and must outlive the provider).
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

// Stand-in accessors used by the readers: the announced size, and a bounded read that returns
// how many bytes were copied (0 past the end or on a failed read).
int64_t CGDataProviderGetSize(CGDataProviderRef provider);
size_t CGDataProviderGetBytesAtPosition(CGDataProviderRef provider, void* buffer, int64_t position,
                                        size_t count);
