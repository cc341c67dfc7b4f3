// CGContext: the bitmap drawing contexts of our CoreGraphics stand-in, enough to draw a picture
// scaled into a rectangle and to render a PDF page: 8 bits per component, premultiplied alpha
// first in 32-bit little-endian pixels (B, G, R, A in memory), in the sRGB colour space. The
// transformation is a scale and a translation; y grows upwards from the bottom row. Contexts
// and colour spaces follow CFBase's reference counting.
//
// Thread-safety: a context is drawn into by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/CoreGraphics/CGImage.h"

typedef struct __CGContext* CGContextRef;
typedef const struct __CGColorSpace* CGColorSpaceRef;

extern const char* const kCGColorSpaceSRGB;

inline constexpr uint32_t kCGImageAlphaNone = 0;
inline constexpr uint32_t kCGImageAlphaPremultipliedLast = 1;
inline constexpr uint32_t kCGImageAlphaPremultipliedFirst = 2;
inline constexpr uint32_t kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr uint32_t kCGBitmapByteOrder32Little = 2u << 12;

struct CGAffineTransform
{
    CGFloat a, b, c, d, tx, ty;
};

// Null for a name other than sRGB.
CGColorSpaceRef CGColorSpaceCreateWithName(const char* name);
void CGColorSpaceRelease(CGColorSpaceRef space);

// A zeroed (transparent) bitmap of width x height; data must be null (the context owns its
// pixels). bytesPerRow 0 lets the context choose; otherwise it must hold a row. Null for other
// layouts, a zero size or a size beyond the pixel limits.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo);
void CGContextRelease(CGContextRef context);

void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);

void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
CGAffineTransform CGContextGetCTM(CGContextRef context);

// Draws the image resampled into rect (user space), over what is there.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
// Stand-in: draws premultiplied BGRA pixels (width x height, stride bytes a row, top row first)
// with their lower-left corner at device pixel (x, y), over what is there.
void CGContextDrawDevicePixels(CGContextRef context, const uint8_t* bgra, size_t width, size_t height,
                               size_t stride, long x, long y);
// A copy of the bitmap as an image (alpha kept only when some pixel is not opaque).
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
