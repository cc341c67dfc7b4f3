// CFNumber: boxed integers of our CoreFoundation stand-in, as far as the system passes them
// (font identifiers and similar 32- and 64-bit values). Objects follow CFBase's reference counting.
//
// Thread-safety: a number is immutable once made and may be read from any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.h"

typedef const struct __CFNumber* CFNumberRef;

enum CFNumberType : CFIndex {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberIntType = 9,
    kCFNumberLongLongType = 11,
};

// A number holding the value that valuePtr points to, read as the given type; null for a null
// pointer or a type the stand-in does not hold.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
// Writes the value as the given type; false when the value does not fit that type (the nearest
// value is written) or the arguments are null or of an unknown type.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);
