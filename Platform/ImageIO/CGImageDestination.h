// CGImageDestination: encoding one image as PNG or JPEG into a growable data object, in our
// ImageIO stand-in. The data object (ImageData) takes its memory from an allocator of the
// caller's choosing, so that the caller can keep the final block after releasing the object.
// Destinations and data objects follow CFBase's reference counting.
//
// Thread-safety: a destination and its data object are used by one thread at a time.
#pragma once

#include <cstddef>

#include "Platform/CoreFoundation/CFBase.h"
#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/ImageIO/ImageDictionary.h"

typedef struct __ImageData* ImageMutableDataRef;
typedef struct __CGImageDestination* CGImageDestinationRef;

// The memory functions of a data object; each receives info. Null functions fall back on
// malloc, realloc and free.
struct ImageDataAllocatorContext
{
    void* info;
    void* (*allocate)(size_t size, void* info);
    void* (*reallocate)(void* block, size_t size, void* info);
    void (*deallocate)(void* block, void* info);
};

// The context is copied; a null context uses the C allocator.
ImageMutableDataRef ImageDataCreateMutable(const ImageDataAllocatorContext* context);
// False when memory runs out (the data is then unchanged).
bool ImageDataAppendBytes(ImageMutableDataRef data, const void* bytes, size_t length);
const uint8_t* ImageDataGetBytePtr(ImageMutableDataRef data);
size_t ImageDataGetLength(ImageMutableDataRef data);

extern const char* const kUTTypePNG;
extern const char* const kUTTypeJPEG;
// A number from 0 to 1 (1 best) for lossy formats.
extern const char* const kCGImageDestinationLossyCompressionQuality;

// Null for a null data object, a type other than PNG or JPEG, or a count other than 1.
CGImageDestinationRef CGImageDestinationCreateWithData(ImageMutableDataRef data, const char* type,
                                                       size_t count, ImageDictionaryRef options);
void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                ImageDictionaryRef properties);
// Encodes the added image and appends it to the data; false without an image or on failure.
bool CGImageDestinationFinalize(CGImageDestinationRef destination);
