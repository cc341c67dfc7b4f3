// CFURL: the file URLs of our CoreFoundation stand-in. Only what paths need: a URL made from a
// POSIX file-system path, and that path read back. Objects follow CFBase's reference counting.
//
// Thread-safety: a URL is immutable once made and may be read from any thread.
#pragma once

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreFoundation/CFString.h"

typedef const struct __CFURL* CFURLRef;

enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };

// A file URL of the path; null for a null or empty path or another path style. A folder URL
// keeps (or gains) its trailing "/".
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle style,
                                       Boolean isDirectory);
// The file-system path of a file URL, without a trailing "/" unless it is the root; null for a
// null URL or another path style. The caller releases the result.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style);
// Whether the URL names a folder.
Boolean CFURLHasDirectoryPath(CFURLRef url);
