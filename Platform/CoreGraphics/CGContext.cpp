// CGContext stand-in: premultiplied BGRA bitmaps with a scale-and-translate transformation.
#include "Platform/CoreGraphics/CGContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

const char* const kCGColorSpaceSRGB = "kCGColorSpaceSRGB";

struct __CGColorSpace : __CFType
{
};

struct __CGContext : __CFType
{
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerRow = 0;
    std::vector<uint8_t> pixels;
    CGAffineTransform ctm{1, 0, 0, 1, 0, 0};
};

CGColorSpaceRef CGColorSpaceCreateWithName(const char* name)
{
    if (name == nullptr || std::strcmp(name, kCGColorSpaceSRGB) != 0) return nullptr;
    return new __CGColorSpace;
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    CFRelease(space);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo)
{
    if (data != nullptr || space == nullptr || bitsPerComponent != 8 || !CGImageSizeIsAllowed(width, height))
        return nullptr;
    if ((bitmapInfo & kCGBitmapAlphaInfoMask) != kCGImageAlphaPremultipliedFirst ||
        (bitmapInfo & ~kCGBitmapAlphaInfoMask) != kCGBitmapByteOrder32Little)
        return nullptr;
    if (bytesPerRow == 0) bytesPerRow = width * 4;
    if (bytesPerRow < width * 4 || bytesPerRow > width * 4 + 64) return nullptr;
    auto* context = new (std::nothrow) __CGContext;
    if (context == nullptr) return nullptr;
    context->width = width;
    context->height = height;
    context->bytesPerRow = bytesPerRow;
    try {
        context->pixels.assign(bytesPerRow * height, 0);
    } catch (const std::bad_alloc&) {
        delete context;
        return nullptr;
    }
    return context;
}

void CGContextRelease(CGContextRef context)
{
    CFRelease(context);
}

void* CGBitmapContextGetData(CGContextRef context)
{
    return context != nullptr ? context->pixels.data() : nullptr;
}

size_t CGBitmapContextGetWidth(CGContextRef context)
{
    return context != nullptr ? context->width : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef context)
{
    return context != nullptr ? context->height : 0;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef context)
{
    return context != nullptr ? context->bytesPerRow : 0;
}

void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy)
{
    if (context == nullptr) return;
    context->ctm.a *= sx;
    context->ctm.d *= sy;
}

void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty)
{
    if (context == nullptr) return;
    context->ctm.tx += context->ctm.a * tx;
    context->ctm.ty += context->ctm.d * ty;
}

CGAffineTransform CGContextGetCTM(CGContextRef context)
{
    return context != nullptr ? context->ctm : CGAffineTransform{1, 0, 0, 1, 0, 0};
}

void CGContextDrawDevicePixels(CGContextRef context, const uint8_t* bgra, size_t width, size_t height,
                               size_t stride, long x, long y)
{
    if (context == nullptr || bgra == nullptr) return;
    const long cw = static_cast<long>(context->width), ch = static_cast<long>(context->height);
    for (size_t row = 0; row < height; ++row) {
        // Source row 0 is the top one: its device row counted from the bottom is y + height - 1 - row.
        const long deviceY = y + static_cast<long>(height - 1 - row);
        if (deviceY < 0 || deviceY >= ch) continue;
        uint8_t* dst = context->pixels.data() + static_cast<size_t>(ch - 1 - deviceY) * context->bytesPerRow;
        const uint8_t* src = bgra + row * stride;
        for (size_t col = 0; col < width; ++col) {
            const long deviceX = x + static_cast<long>(col);
            if (deviceX < 0 || deviceX >= cw) continue;
            const uint8_t* s = src + col * 4;
            uint8_t* d = dst + static_cast<size_t>(deviceX) * 4;
            const unsigned inverse = 255u - s[3];
            for (int c = 0; c < 4; ++c)
                d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (d[c] * inverse + 127) / 255));
        }
    }
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image)
{
    if (context == nullptr || image == nullptr) return;
    const CGAffineTransform& m = context->ctm;
    double x0 = m.a * rect.origin.x + m.tx, x1 = m.a * (rect.origin.x + rect.size.width) + m.tx;
    double y0 = m.d * rect.origin.y + m.ty, y1 = m.d * (rect.origin.y + rect.size.height) + m.ty;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    const long left = std::lround(x0), bottom = std::lround(y0);
    const long w = std::lround(x1) - left, h = std::lround(y1) - bottom;
    if (w <= 0 || h <= 0) return;
    CGImageRef scaled = CGImageCreateScaled(image, static_cast<size_t>(w), static_cast<size_t>(h));
    if (scaled == nullptr) return;
    const uint8_t* rgba = CGImageGetRGBAData(scaled);
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        bgra[i + 0] = static_cast<uint8_t>((rgba[i + 2] * a + 127) / 255);
        bgra[i + 1] = static_cast<uint8_t>((rgba[i + 1] * a + 127) / 255);
        bgra[i + 2] = static_cast<uint8_t>((rgba[i + 0] * a + 127) / 255);
        bgra[i + 3] = static_cast<uint8_t>(a);
    }
    CGContextDrawDevicePixels(context, bgra.data(), static_cast<size_t>(w), static_cast<size_t>(h),
                              static_cast<size_t>(w) * 4, left, bottom);
    CGImageRelease(scaled);
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context)
{
    if (context == nullptr) return nullptr;
    const size_t w = context->width, h = context->height;
    std::vector<uint8_t> rgba(w * h * 4);
    bool translucent = false;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = context->pixels.data() + y * context->bytesPerRow;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* s = src + x * 4;
            uint8_t* d = rgba.data() + (y * w + x) * 4;
            const unsigned a = s[3];
            if (a != 255) translucent = true;
            if (a == 0) continue;
            d[0] = static_cast<uint8_t>(std::min(255u, (s[2] * 255u + a / 2) / a));
            d[1] = static_cast<uint8_t>(std::min(255u, (s[1] * 255u + a / 2) / a));
            d[2] = static_cast<uint8_t>(std::min(255u, (s[0] * 255u + a / 2) / a));
            d[3] = static_cast<uint8_t>(a);
        }
    }
    return CGImageCreateWithRGBA(w, h, std::move(rgba), translucent);
}
