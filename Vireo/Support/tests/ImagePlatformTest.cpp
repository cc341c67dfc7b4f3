// The image stand-ins under Image2D: pixel limits, turning and resampling, data providers,
// bitmap contexts, dictionaries and encoded data objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/ImageIO/CGImageDestination.h"
#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageDictionary.h"

namespace {

// Each pixel's red byte is its stored index (x + y * width).
CGImageRef Indexed(size_t w, size_t h)
{
    std::vector<uint8_t> rgba(w * h * 4, 255);
    for (size_t i = 0; i < w * h; ++i)
        rgba[i * 4] = uint8_t(i);
    return CGImageCreateWithRGBA(w, h, std::move(rgba), false);
}

uint8_t RedAt(CGImageRef image, size_t x, size_t y)
{
    return CGImageGetRGBAData(image)[(y * CGImageGetWidth(image) + x) * 4];
}

} // namespace

TEST(ImagePlatformTest, PixelLimits)
{
    struct Case
    {
        uint64_t w, h;
        bool ok;
    };
    const Case cases[] = {{1, 1, true},        {65535, 1, true},     {65536, 1, false},
                          {0, 10, false},      {10000, 10000, true}, {10000, 10001, false},
                          {65535, 1525, true}, {65535, 1526, false}};
    for (const Case& c : cases)
        EXPECT_EQ(CGImageSizeIsAllowed(c.w, c.h), c.ok) << c.w << " x " << c.h;
    EXPECT_EQ(CGImageCreateWithRGBA(2, 2, std::vector<uint8_t>(15), false), nullptr); // short pixel data
}

TEST(ImagePlatformTest, OrientationsTurnThePictureUpright)
{
    // Where each EXIF orientation's stored corners end up: the upright top-left and top-right
    // pixels, as stored (x, y) of a 3 x 2 picture.
    struct Case
    {
        int orientation;
        size_t w, h;
        size_t topLeft[2], topRight[2];
    };
    const Case cases[] = {{1, 3, 2, {0, 0}, {2, 0}}, {2, 3, 2, {2, 0}, {0, 0}}, {3, 3, 2, {2, 1}, {0, 1}},
                          {4, 3, 2, {0, 1}, {2, 1}}, {5, 2, 3, {0, 0}, {0, 1}}, {6, 2, 3, {0, 1}, {0, 0}},
                          {7, 2, 3, {2, 1}, {2, 0}}, {8, 2, 3, {2, 0}, {2, 1}}};
    CGImageRef stored = Indexed(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        CGImageRef turned = CGImageCreateOriented(stored, c.orientation);
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(CGImageGetWidth(turned), c.w);
        EXPECT_EQ(CGImageGetHeight(turned), c.h);
        EXPECT_EQ(RedAt(turned, 0, 0), c.topLeft[0] + c.topLeft[1] * 3);
        EXPECT_EQ(RedAt(turned, c.w - 1, 0), c.topRight[0] + c.topRight[1] * 3);
        CGImageRelease(turned);
    }
    CGImageRelease(stored);
}

TEST(ImagePlatformTest, ShrinkingAveragesAndWeighsByAlpha)
{
    std::vector<uint8_t> rgba = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255, 250, 0, 0, 255};
    CGImageRef image = CGImageCreateWithRGBA(4, 1, rgba, false);
    CGImageRef half = CGImageCreateScaled(image, 2, 1);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(RedAt(half, 0, 0), 50);
    EXPECT_EQ(RedAt(half, 1, 0), 225);
    CGImageRelease(half);
    CGImageRelease(image);

    // A clear white pixel beside an opaque red one: the average is half-clear red, not pink.
    image = CGImageCreateWithRGBA(2, 1, {255, 255, 255, 0, 255, 0, 0, 255}, true);
    CGImageRef one = CGImageCreateScaled(image, 1, 1);
    const uint8_t* p = CGImageGetRGBAData(one);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[3], 128, 1);
    CGImageRelease(one);
    EXPECT_EQ(CGImageCreateScaled(image, 0, 5), nullptr);
    CGImageRelease(image);
}

namespace {

struct ProviderInfo
{
    std::vector<uint8_t> bytes;
    int releases = 0;
};

size_t GetBytes(void* info, void* out, int64_t position, size_t count)
{
    auto* p = static_cast<ProviderInfo*>(info);
    std::memcpy(out, p->bytes.data() + position, count);
    return count;
}

void Release(void* info)
{
    ++static_cast<ProviderInfo*>(info)->releases;
}

} // namespace

TEST(ImagePlatformTest, DirectProviderReadsWithinItsSizeAndReleasesOnce)
{
    ProviderInfo info{{1, 2, 3, 4, 5}, 0};
    const CGDataProviderDirectCallbacks callbacks = {0, nullptr, nullptr, GetBytes, Release};
    CGDataProviderRef provider = CGDataProviderCreateDirect(&info, 5, &callbacks);
    ASSERT_NE(provider, nullptr);
    uint8_t out[8] = {};
    EXPECT_EQ(CGDataProviderGetBytesAtPosition(provider, out, 3, 8), 2u); // cut at the end
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(CGDataProviderGetBytesAtPosition(provider, out, 5, 1), 0u);
    EXPECT_EQ(CGDataProviderGetBytesAtPosition(provider, out, -1, 1), 0u);
    CGDataProviderRetain(provider);
    CGDataProviderRelease(provider);
    EXPECT_EQ(info.releases, 0);
    CGDataProviderRelease(provider);
    EXPECT_EQ(info.releases, 1);

    // A refused provider still gives the info back.
    EXPECT_EQ(CGDataProviderCreateDirect(&info, -1, &callbacks), nullptr);
    EXPECT_EQ(info.releases, 2);
}

TEST(ImagePlatformTest, BitmapContextDrawsFromTheBottomLeft)
{
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 4, 4, 8, 0, nullptr, kCGImageAlphaPremultipliedFirst), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 4, 4, 16, 0, space,
                                    kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little),
              nullptr);
    CGContextRef context = CGBitmapContextCreate(
        nullptr, 4, 4, 8, 32, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    ASSERT_NE(context, nullptr);
    CGImageRef red = CGImageCreateWithRGBA(1, 1, {255, 0, 0, 255}, false);
    CGContextTranslateCTM(context, 1, 0);
    CGContextDrawImage(context, CGRectMake(0, 0, 2, 1), red); // device x 1-2, bottom row
    CGImageRef result = CGBitmapContextCreateImage(context);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(CGImageHasAlpha(result));
    const uint8_t* p = CGImageGetRGBAData(result);
    auto at = [&](size_t x, size_t y) { return p + (y * 4 + x) * 4; };
    EXPECT_EQ(at(1, 3)[0], 255); // top row first in the image: the bottom row is y = 3
    EXPECT_EQ(at(2, 3)[3], 255);
    EXPECT_EQ(at(0, 3)[3], 0);
    EXPECT_EQ(at(3, 3)[3], 0);
    EXPECT_EQ(at(1, 0)[3], 0);
    // In memory the pixels are B, G, R, A with rows of the asked 32 bytes.
    const uint8_t* raw = static_cast<const uint8_t*>(CGBitmapContextGetData(context));
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(context), 32u);
    EXPECT_EQ(raw[3 * 32 + 4 + 2], 255);
    EXPECT_EQ(raw[3 * 32 + 4 + 0], 0);
    CGImageRelease(result);
    CGImageRelease(red);
    CGContextRelease(context);
}

TEST(ImagePlatformTest, DictionariesHoldTheirNestedDictionaries)
{
    ImageMutableDictionaryRef outer = ImageDictionaryCreateMutable();
    ImageMutableDictionaryRef inner = ImageDictionaryCreateMutable();
    ImageDictionarySetString(inner, "Make", "Canon");
    ImageDictionarySetDictionary(outer, "{TIFF}", inner);
    CFRelease(inner); // the outer one keeps it
    ImageDictionarySetNumber(outer, "PixelWidth", 12);
    ImageDictionarySetBool(outer, "HasAlpha", false);
    std::string text;
    double number = 0;
    bool flag = true;
    ASSERT_NE(ImageDictionaryGetDictionary(outer, "{TIFF}"), nullptr);
    EXPECT_TRUE(ImageDictionaryGetString(ImageDictionaryGetDictionary(outer, "{TIFF}"), "Make", text));
    EXPECT_EQ(text, "Canon");
    EXPECT_TRUE(ImageDictionaryGetNumber(outer, "PixelWidth", number));
    EXPECT_EQ(number, 12);
    EXPECT_FALSE(ImageDictionaryGetString(outer, "PixelWidth", text)); // another kind
    EXPECT_TRUE(ImageDictionaryContainsKey(outer, "HasAlpha"));
    EXPECT_TRUE(ImageDictionaryGetBool(outer, "HasAlpha", flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(ImageDictionaryGetDictionary(outer, "PixelWidth"), nullptr);
    ImageDictionarySetNumber(outer, "{TIFF}", 1); // replacing releases the nested one
    EXPECT_EQ(ImageDictionaryGetCount(outer), 3);
    CFRelease(outer);
}

namespace {

struct Counting
{
    int frees = 0;
};

void CountingFree(void* block, void* info)
{
    ++static_cast<Counting*>(info)->frees;
    std::free(block);
}

} // namespace

TEST(ImagePlatformTest, EncodedDataUsesTheCallersAllocator)
{
    Counting counting;
    const ImageDataAllocatorContext context = {&counting, nullptr, nullptr, CountingFree};
    ImageMutableDataRef data = ImageDataCreateMutable(&context);
    CGImageRef image = Indexed(5, 4);
    EXPECT_EQ(CGImageDestinationCreateWithData(data, "public.tiff", 1, nullptr), nullptr);
    EXPECT_EQ(CGImageDestinationCreateWithData(data, kUTTypePNG, 2, nullptr), nullptr);
    CGImageDestinationRef destination = CGImageDestinationCreateWithData(data, kUTTypePNG, 1, nullptr);
    ASSERT_NE(destination, nullptr);
    EXPECT_FALSE(CGImageDestinationFinalize(destination)); // no image yet
    CGImageDestinationAddImage(destination, image, nullptr);
    EXPECT_TRUE(CGImageDestinationFinalize(destination));
    CFRelease(destination);
    ASSERT_GT(ImageDataGetLength(data), 8u);
    EXPECT_EQ(std::memcmp(ImageDataGetBytePtr(data), "\x89PNG", 4), 0);

    // The encoded picture reads back with the same pixels.
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, ImageDataGetBytePtr(data), ImageDataGetLength(data), nullptr);
    CGImageSourceRef source = CGImageSourceCreateWithDataProvider(provider, nullptr);
    CGDataProviderRelease(provider);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(CGImageSourceGetCount(source), 1u);
    CGImageRef back = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(CGImageGetRGBAData(back), CGImageGetRGBAData(image), 5 * 4 * 4), 0);
    CGImageRelease(back);
    CFRelease(source);

    EXPECT_EQ(counting.frees, 0);
    CFRelease(data);
    EXPECT_EQ(counting.frees, 1);
    CGImageRelease(image);
}
