// CGImage stand-in: RGBA pixel images, resampling and orientation.
#include "Platform/CoreGraphics/CGImage.h"

#include <algorithm>
#include <cmath>

struct __CGImage : __CFType
{
    size_t width = 0;
    size_t height = 0;
    bool hasAlpha = false;
    std::vector<uint8_t> rgba;
};

bool CGImageSizeIsAllowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= kCGImageMaxDimension && height <= kCGImageMaxDimension &&
           width * height <= kCGImageMaxPixels;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image != nullptr ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image != nullptr ? image->height : 0;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    return static_cast<CGImageRef>(CFRetain(image));
}

void CGImageRelease(CGImageRef image)
{
    CFRelease(image);
}

CGImageRef CGImageCreateWithRGBA(size_t width, size_t height, std::vector<uint8_t> rgba, bool hasAlpha)
{
    if (!CGImageSizeIsAllowed(width, height) || rgba.size() != width * height * 4) return nullptr;
    auto* image = new __CGImage;
    image->width = width;
    image->height = height;
    image->hasAlpha = hasAlpha;
    image->rgba = std::move(rgba);
    return image;
}

const uint8_t* CGImageGetRGBAData(CGImageRef image)
{
    return image != nullptr ? image->rgba.data() : nullptr;
}

bool CGImageHasAlpha(CGImageRef image)
{
    return image != nullptr && image->hasAlpha;
}

namespace {

struct Tap
{
    size_t index;
    float weight;
};

// For each output index, the source indices and weights that make it; the weights sum to 1.
std::vector<std::vector<Tap>> Weights(size_t in, size_t out)
{
    std::vector<std::vector<Tap>> table(out);
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    for (size_t o = 0; o < out; ++o) {
        auto& taps = table[o];
        if (scale >= 1.0) {
            // Area average over [o * scale, (o + 1) * scale).
            const double start = o * scale, end = std::min<double>((o + 1) * scale, static_cast<double>(in));
            for (size_t i = static_cast<size_t>(start); i < in && static_cast<double>(i) < end; ++i) {
                double lo = std::max<double>(start, static_cast<double>(i));
                double hi = std::min<double>(end, static_cast<double>(i + 1));
                if (hi > lo) taps.push_back({i, static_cast<float>((hi - lo) / scale)});
            }
        } else {
            double centre = (o + 0.5) * scale - 0.5;
            centre = std::clamp(centre, 0.0, static_cast<double>(in - 1));
            size_t i0 = static_cast<size_t>(centre);
            size_t i1 = std::min(i0 + 1, in - 1);
            float f = static_cast<float>(centre - static_cast<double>(i0));
            taps.push_back({i0, 1.0f - f});
            if (i1 != i0 && f > 0) taps.push_back({i1, f});
        }
        float sum = 0;
        for (const Tap& t : taps)
            sum += t.weight;
        if (sum > 0)
            for (Tap& t : taps)
                t.weight /= sum;
    }
    return table;
}

} // namespace

CGImageRef CGImageCreateScaled(CGImageRef image, size_t width, size_t height)
{
    if (image == nullptr || !CGImageSizeIsAllowed(width, height)) return nullptr;
    if (width == image->width && height == image->height) return CGImageRetain(image);
    const size_t inW = image->width, inH = image->height;
    const auto xs = Weights(inW, width);
    const auto ys = Weights(inH, height);
    // Horizontal pass into premultiplied floats, then the vertical pass.
    std::vector<float> mid(width * inH * 4);
    for (size_t y = 0; y < inH; ++y) {
        const uint8_t* row = image->rgba.data() + y * inW * 4;
        float* outRow = mid.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : xs[x]) {
                const uint8_t* p = row + t.index * 4;
                const float a = p[3] / 255.0f * t.weight;
                acc[0] += p[0] * a;
                acc[1] += p[1] * a;
                acc[2] += p[2] * a;
                acc[3] += a;
            }
            std::copy(acc, acc + 4, outRow + x * 4);
        }
    }
    std::vector<uint8_t> out(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : ys[y]) {
                const float* p = mid.data() + (t.index * width + x) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.weight;
            }
            uint8_t* q = out.data() + (y * width + x) * 4;
            if (acc[3] > 0) {
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<uint8_t>(std::clamp(acc[c] / acc[3] + 0.5f, 0.0f, 255.0f));
            }
            q[3] = static_cast<uint8_t>(std::clamp(acc[3] * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    }
    return CGImageCreateWithRGBA(width, height, std::move(out), image->hasAlpha);
}

CGImageRef CGImageCreateOriented(CGImageRef image, int orientation)
{
    if (image == nullptr) return nullptr;
    if (orientation < 2 || orientation > 8) return CGImageRetain(image);
    const size_t w = image->width, h = image->height;
    const bool sideways = orientation >= 5;
    const size_t ow = sideways ? h : w, oh = sideways ? w : h;
    std::vector<uint8_t> out(ow * oh * 4);
    for (size_t y = 0; y < oh; ++y) {
        for (size_t x = 0; x < ow; ++x) {
            // The stored pixel shown at (x, y) of the upright picture.
            size_t sx = 0, sy = 0;
            switch (orientation) {
            case 2:
                sx = w - 1 - x, sy = y;
                break;
            case 3:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 4:
                sx = x, sy = h - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                sx = y, sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y, sy = x;
                break;
            }
            std::copy_n(image->rgba.data() + (sy * w + sx) * 4, 4, out.data() + (y * ow + x) * 4);
        }
    }
    return CGImageCreateWithRGBA(ow, oh, std::move(out), image->hasAlpha);
}
