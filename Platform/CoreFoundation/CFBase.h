// CFBase: the basic types of our CoreFoundation stand-in (indices, ranges, the allocator token and
// the reference counting of CF objects). Every CF object made here starts with one reference,
// owned by its creator, and is freed when CFRelease drops the last one.
//
// Thread-safety: CFRetain and CFRelease may be called from any thread on a shared object; the
// objects themselves are not locked, so a mutable object must not be changed while others read it.
#pragma once

#include <atomic>
#include <cstdint>

typedef long CFIndex;
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef UInt16 UniChar;

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;

// The stand-in has a single heap; the allocator argument is accepted and ignored.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    return CFRange{location, length};
}

// The common part of every CF object of the stand-in.
struct __CFType {
    mutable std::atomic<long> retainCount{1}; // changed through const references
    virtual ~__CFType() = default;
};

// Adds a reference and returns the object; a null object is returned as it is.
CFTypeRef CFRetain(CFTypeRef cf);
// Drops a reference, freeing the object with its last one; a null object is ignored.
void CFRelease(CFTypeRef cf);
// The number of references held, for tests and diagnostics; 0 for a null object.
CFIndex CFGetRetainCount(CFTypeRef cf);
