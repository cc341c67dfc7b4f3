// CGImageSource: the image sources of our ImageIO stand-in. A source holds the bytes of one
// picture file (JPEG, PNG, GIF, TIFF or BMP, found by their signatures), answers how many
// images it holds and the properties of each (pixel size, resolution, orientation, alpha and
// the JFIF, TIFF, EXIF and GPS dictionaries), and makes thumbnails. Decoding refuses pictures
// beyond CGImage's pixel limits before allocating, and a damaged file gives no properties or
// no image, never a crash. Sources follow CFBase's reference counting.
//
// Thread-safety: a source is used by one thread at a time.
#pragma once

#include <cstddef>

#include "Platform/CoreFoundation/CFURL.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/ImageIO/ImageDictionary.h"

typedef const struct __CGImageSource* CGImageSourceRef;

// Top-level property keys.
extern const char* const kCGImagePropertyPixelWidth;
extern const char* const kCGImagePropertyPixelHeight;
extern const char* const kCGImagePropertyDPIWidth;
extern const char* const kCGImagePropertyDPIHeight;
extern const char* const kCGImagePropertyOrientation;
extern const char* const kCGImagePropertyHasAlpha;
extern const char* const kCGImagePropertyIsIndexed;
extern const char* const kCGImagePropertyJFIFDictionary;
extern const char* const kCGImagePropertyTIFFDictionary;
extern const char* const kCGImagePropertyExifDictionary;
extern const char* const kCGImagePropertyGPSDictionary;
// Keys inside the dictionaries.
extern const char* const kCGImagePropertyJFIFDensityUnit;
extern const char* const kCGImagePropertyJFIFXDensity;
extern const char* const kCGImagePropertyJFIFYDensity;
extern const char* const kCGImagePropertyTIFFMake;
extern const char* const kCGImagePropertyTIFFModel;
extern const char* const kCGImagePropertyTIFFDateTime;
extern const char* const kCGImagePropertyTIFFOrientation;
extern const char* const kCGImagePropertyExifDateTimeOriginal;
extern const char* const kCGImagePropertyExifDateTimeDigitized;
extern const char* const kCGImagePropertyGPSLatitude;
extern const char* const kCGImagePropertyGPSLatitudeRef;
extern const char* const kCGImagePropertyGPSLongitude;
extern const char* const kCGImagePropertyGPSLongitudeRef;

// Thumbnail option keys.
extern const char* const kCGImageSourceCreateThumbnailFromImageAlways;
extern const char* const kCGImageSourceThumbnailMaxPixelSize;
extern const char* const kCGImageSourceCreateThumbnailWithTransform;

// The largest file a source reads into memory.
inline constexpr int64_t kCGImageSourceMaxDataSize = 512 * 1024 * 1024;

// The options are accepted and ignored. Null without a provider or when its bytes cannot be
// read; a source of bytes in an unknown format holds 0 images.
CGImageSourceRef CGImageSourceCreateWithDataProvider(CGDataProviderRef provider, ImageDictionaryRef options);
// Null when the URL is not a file URL or the file cannot be read.
CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, ImageDictionaryRef options);
size_t CGImageSourceGetCount(CGImageSourceRef source);
// A new dictionary that the caller releases, or null when the image cannot be read.
ImageDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index,
                                                      ImageDictionaryRef options);
// The full image, or null. The caller releases it.
CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, ImageDictionaryRef options);
// A thumbnail no larger than the maximum pixel size on its longer side (the image's own size
// without that option), turned upright when the transform option is true. Small images are
// not enlarged. Null when the image cannot be decoded.
CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               ImageDictionaryRef options);
