// PNG reading: the chunks are walked here for the properties (size, alpha, palette, physical
// resolution, animation frames, EXIF); pixels come from libpng's simplified interface, which
// catches libpng's errors itself and reports them as a failed read.
#include <algorithm>
#include <cstring>
#include <vector>

#include <png.h>

#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageReaders.h"

namespace ImageReaders {

namespace {

uint32_t BE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct PNGInfo
{
    uint32_t width = 0, height = 0;
    uint8_t colorType = 0;
    bool transparency = false;
    bool physical = false;
    uint32_t ppuX = 0, ppuY = 0;
    uint8_t ppuUnit = 0;
    uint32_t frames = 1;
    Bytes exif;
};

bool ReadInfo(Bytes data, PNGInfo& info)
{
    if (data.size() < 8 + 25) return false;
    size_t pos = 8;
    bool first = true;
    while (data.size() - pos >= 12) {
        const uint32_t length = BE32(data.data() + pos);
        const uint8_t* type = data.data() + pos + 4;
        if (length > data.size() - pos - 12) break; // a chunk running past the end ends the walk
        const uint8_t* body = data.data() + pos + 8;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length < 13) return false;
            info.width = BE32(body);
            info.height = BE32(body + 4);
            info.colorType = body[9];
            first = false;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            info.transparency = true;
        } else if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9) {
            info.physical = true;
            info.ppuX = BE32(body);
            info.ppuY = BE32(body + 4);
            info.ppuUnit = body[8];
        } else if (std::memcmp(type, "acTL", 4) == 0 && length >= 8) {
            info.frames = std::max<uint32_t>(1, BE32(body));
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            info.exif = data.subspan(pos + 8, length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + static_cast<size_t>(length);
    }
    return !first && info.width > 0 && info.height > 0;
}

} // namespace

size_t PNGCount(Bytes data)
{
    PNGInfo info;
    return ReadInfo(data, info) ? info.frames : 0;
}

ImageMutableDictionaryRef PNGProperties(Bytes data)
{
    PNGInfo info;
    if (!ReadInfo(data, info)) return nullptr;
    ImageMutableDictionaryRef props = ImageDictionaryCreateMutable();
    ImageDictionarySetNumber(props, kCGImagePropertyPixelWidth, info.width);
    ImageDictionarySetNumber(props, kCGImagePropertyPixelHeight, info.height);
    if ((info.colorType & 4) != 0 || info.transparency)
        ImageDictionarySetBool(props, kCGImagePropertyHasAlpha, true);
    if (info.colorType == 3) ImageDictionarySetBool(props, kCGImagePropertyIsIndexed, true);
    if (info.physical && info.ppuUnit == 1 && info.ppuX > 0 && info.ppuY > 0) {
        // Pixels per metre to dots per inch.
        ImageDictionarySetNumber(props, kCGImagePropertyDPIWidth, info.ppuX * 0.0254);
        ImageDictionarySetNumber(props, kCGImagePropertyDPIHeight, info.ppuY * 0.0254);
    }
    if (!info.exif.empty()) AddExifProperties(props, info.exif);
    return props;
}

CGImageRef PNGDecode(Bytes data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        png_image_free(&image);
        return nullptr;
    }
    if (!CGImageSizeIsAllowed(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    const size_t w = image.width, h = image.height;
    png_image_free(&image);
    return CGImageCreateWithRGBA(w, h, std::move(rgba), alpha);
}

} // namespace ImageReaders
