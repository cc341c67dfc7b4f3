// CGImageSource stand-in: a picture file's bytes with the format readers behind them.
#include "Platform/ImageIO/CGImageSource.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/ImageIO/ImageReaders.h"

const char* const kCGImagePropertyPixelWidth = "PixelWidth";
const char* const kCGImagePropertyPixelHeight = "PixelHeight";
const char* const kCGImagePropertyDPIWidth = "DPIWidth";
const char* const kCGImagePropertyDPIHeight = "DPIHeight";
const char* const kCGImagePropertyOrientation = "Orientation";
const char* const kCGImagePropertyHasAlpha = "HasAlpha";
const char* const kCGImagePropertyIsIndexed = "IsIndexed";
const char* const kCGImagePropertyJFIFDictionary = "{JFIF}";
const char* const kCGImagePropertyTIFFDictionary = "{TIFF}";
const char* const kCGImagePropertyExifDictionary = "{Exif}";
const char* const kCGImagePropertyGPSDictionary = "{GPS}";
const char* const kCGImagePropertyJFIFDensityUnit = "DensityUnit";
const char* const kCGImagePropertyJFIFXDensity = "XDensity";
const char* const kCGImagePropertyJFIFYDensity = "YDensity";
const char* const kCGImagePropertyTIFFMake = "Make";
const char* const kCGImagePropertyTIFFModel = "Model";
const char* const kCGImagePropertyTIFFDateTime = "DateTime";
const char* const kCGImagePropertyTIFFOrientation = "Orientation";
const char* const kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";
const char* const kCGImagePropertyExifDateTimeDigitized = "DateTimeDigitized";
const char* const kCGImagePropertyGPSLatitude = "Latitude";
const char* const kCGImagePropertyGPSLatitudeRef = "LatitudeRef";
const char* const kCGImagePropertyGPSLongitude = "Longitude";
const char* const kCGImagePropertyGPSLongitudeRef = "LongitudeRef";

const char* const kCGImageSourceCreateThumbnailFromImageAlways =
    "kCGImageSourceCreateThumbnailFromImageAlways";
const char* const kCGImageSourceThumbnailMaxPixelSize = "kCGImageSourceThumbnailMaxPixelSize";
const char* const kCGImageSourceCreateThumbnailWithTransform = "kCGImageSourceCreateThumbnailWithTransform";

using namespace ImageReaders;

struct __CGImageSource : __CFType
{
    std::vector<uint8_t> bytes;
    Format format = Format::kUnknown;
    size_t count = 0;
};

namespace {

CGImageSourceRef MakeSource(std::vector<uint8_t> bytes)
{
    auto* source = new __CGImageSource;
    source->bytes = std::move(bytes);
    const Bytes data(source->bytes);
    source->format = DetectFormat(data);
    switch (source->format) {
    case Format::kJPEG:
        source->count = JPEGCount(data);
        break;
    case Format::kPNG:
        source->count = PNGCount(data);
        break;
    case Format::kGIF:
        source->count = GIFCount(data);
        break;
    case Format::kTIFF:
        source->count = TIFFCount(data);
        break;
    case Format::kBMP:
        source->count = BMPCount(data);
        break;
    case Format::kUnknown:
        source->count = 0;
        break;
    }
    return source;
}

} // namespace

CGImageSourceRef CGImageSourceCreateWithDataProvider(CGDataProviderRef provider, ImageDictionaryRef)
{
    const int64_t size = CGDataProviderGetSize(provider);
    if (provider == nullptr || size < 0 || size > kCGImageSourceMaxDataSize) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty() &&
        CGDataProviderGetBytesAtPosition(provider, bytes.data(), 0, bytes.size()) != bytes.size())
        return nullptr;
    return MakeSource(std::move(bytes));
}

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, ImageDictionaryRef)
{
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (path == nullptr) return nullptr;
    std::string file;
    const CFIndex length = CFStringGetLength(path);
    std::vector<UInt8> utf8(static_cast<size_t>(length) * 4 + 1);
    CFIndex used = 0;
    CFStringGetBytes(path, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, utf8.data(),
                     static_cast<CFIndex>(utf8.size()), &used);
    CFRelease(path);
    file.assign(reinterpret_cast<const char*>(utf8.data()), static_cast<size_t>(used));
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kCGImageSourceMaxDataSize) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
    return MakeSource(std::move(bytes));
}

size_t CGImageSourceGetCount(CGImageSourceRef source)
{
    return source != nullptr ? source->count : 0;
}

ImageDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index,
                                                      ImageDictionaryRef)
{
    if (source == nullptr || index >= source->count) return nullptr;
    const Bytes data(source->bytes);
    switch (source->format) {
    case Format::kJPEG:
        return JPEGProperties(data);
    case Format::kPNG:
        return PNGProperties(data);
    case Format::kGIF:
        return GIFProperties(data, index);
    case Format::kTIFF:
        return TIFFProperties(data, index);
    case Format::kBMP:
        return BMPProperties(data);
    case Format::kUnknown:
        break;
    }
    return nullptr;
}

namespace {

CGImageRef Decode(CGImageSourceRef source, size_t index, size_t sizeHint)
{
    if (source == nullptr || index >= source->count) return nullptr;
    const Bytes data(source->bytes);
    switch (source->format) {
    case Format::kJPEG:
        return JPEGDecode(data, sizeHint);
    case Format::kPNG:
        return PNGDecode(data);
    case Format::kGIF:
        return GIFDecode(data, index);
    case Format::kTIFF:
        return TIFFDecode(data, index);
    case Format::kBMP:
        return BMPDecode(data);
    case Format::kUnknown:
        break;
    }
    return nullptr;
}

} // namespace

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, ImageDictionaryRef)
{
    return Decode(source, index, 0);
}

CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               ImageDictionaryRef options)
{
    double maxSize = 0;
    bool transform = false;
    if (!ImageDictionaryGetNumber(options, kCGImageSourceThumbnailMaxPixelSize, maxSize) || !(maxSize >= 1))
        maxSize = 0;
    ImageDictionaryGetBool(options, kCGImageSourceCreateThumbnailWithTransform, transform);
    const size_t limit =
        maxSize > 0 ? static_cast<size_t>(std::min<double>(maxSize, kCGImageMaxDimension)) : 0;

    CGImageRef image = Decode(source, index, limit);
    if (image == nullptr) return nullptr;
    if (transform) {
        int orientation = 1;
        if (ImageDictionaryRef props = CGImageSourceCopyPropertiesAtIndex(source, index, nullptr)) {
            double value = 1;
            if (ImageDictionaryGetNumber(props, kCGImagePropertyOrientation, value))
                orientation = static_cast<int>(value);
            CFRelease(props);
        }
        CGImageRef turned = CGImageCreateOriented(image, orientation);
        CGImageRelease(image);
        image = turned;
        if (image == nullptr) return nullptr;
    }
    const size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    const size_t longer = std::max(w, h);
    if (limit == 0 || longer <= limit) return image;
    const double scale = static_cast<double>(limit) / static_cast<double>(longer);
    const size_t tw = std::max<size_t>(1, static_cast<size_t>(std::lround(w * scale)));
    const size_t th = std::max<size_t>(1, static_cast<size_t>(std::lround(h * scale)));
    CGImageRef thumbnail = CGImageCreateScaled(image, tw, th);
    CGImageRelease(image);
    return thumbnail;
}
