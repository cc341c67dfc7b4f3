// The format readers behind CGImageSource: each finds the image count and properties of its
// format and decodes one image to RGBA, within the pixel limits of CGImage. Every offset and
// length read from the bytes is checked against them.
//
// Thread-safety: plain functions over caller-owned bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/ImageIO/ImageDictionary.h"

namespace ImageReaders {

using Bytes = std::span<const uint8_t>;

enum class Format { kUnknown, kJPEG, kPNG, kGIF, kTIFF, kBMP };

Format DetectFormat(Bytes data);

// Each format: the number of images, the properties of one (a new dictionary or null), and one
// decoded image (null on failure). sizeHint, when above 0, lets a decoder shrink on the way as
// long as the result keeps at least that many pixels on its longer side.
size_t JPEGCount(Bytes data);
ImageMutableDictionaryRef JPEGProperties(Bytes data);
CGImageRef JPEGDecode(Bytes data, size_t sizeHint);

size_t PNGCount(Bytes data);
ImageMutableDictionaryRef PNGProperties(Bytes data);
CGImageRef PNGDecode(Bytes data);

size_t GIFCount(Bytes data);
ImageMutableDictionaryRef GIFProperties(Bytes data, size_t index);
CGImageRef GIFDecode(Bytes data, size_t index);

size_t TIFFCount(Bytes data);
ImageMutableDictionaryRef TIFFProperties(Bytes data, size_t index);
CGImageRef TIFFDecode(Bytes data, size_t index);

size_t BMPCount(Bytes data);
ImageMutableDictionaryRef BMPProperties(Bytes data);
CGImageRef BMPDecode(Bytes data);

// Adds the EXIF block's orientation, resolution and TIFF, EXIF and GPS dictionaries to props.
// The block starts with "Exif\0\0" or directly with the TIFF header.
void AddExifProperties(ImageMutableDictionaryRef props, Bytes exif);

// A dictionary inside props, made on first use.
ImageMutableDictionaryRef SubDictionary(ImageMutableDictionaryRef props, const char* key);

} // namespace ImageReaders
