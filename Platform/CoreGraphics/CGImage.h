// CGImage: the decoded pictures of our CoreGraphics stand-in, 8-bit RGBA pixels (not
// premultiplied), top row first. Besides the queries the system uses, the stand-in offers the
// resampling and turning that thumbnails need, and the pixel limits that every decoder checks
// before it allocates, so that a small file announcing a huge picture is refused.
// Images follow CFBase's reference counting.
//
// Thread-safety: an image is immutable once made and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/CoreFoundation/CFBase.h"

typedef const struct __CGImage* CGImageRef;

// The largest picture any decoder of the stand-in will allocate.
inline constexpr uint64_t kCGImageMaxPixels = 100000000;
inline constexpr uint64_t kCGImageMaxDimension = 65535;
// True when a picture of width by height (both above 0) may be decoded.
bool CGImageSizeIsAllowed(uint64_t width, uint64_t height);

size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);

// Stand-in: an image over width x height x 4 bytes of RGBA; null when the sizes disagree or
// are not allowed. hasAlpha tells whether the alpha bytes matter.
CGImageRef CGImageCreateWithRGBA(size_t width, size_t height, std::vector<uint8_t> rgba, bool hasAlpha);
const uint8_t* CGImageGetRGBAData(CGImageRef image);
bool CGImageHasAlpha(CGImageRef image);
// Stand-in: the image resampled to width x height (area average when shrinking, bilinear when
// growing, colours weighted by alpha); null for a zero or disallowed size.
CGImageRef CGImageCreateScaled(CGImageRef image, size_t width, size_t height);
// Stand-in: the image turned upright from an EXIF orientation (1-8); 1 or another value gives
// the image itself with a new reference.
CGImageRef CGImageCreateOriented(CGImageRef image, int orientation);
