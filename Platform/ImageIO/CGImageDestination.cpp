// CGImageDestination stand-in: PNG through libpng's simplified writer, JPEG through libjpeg
// with an error callback that jumps back instead of ending the process.
#include "Platform/ImageIO/CGImageDestination.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

const char* const kUTTypePNG = "public.png";
const char* const kUTTypeJPEG = "public.jpeg";
const char* const kCGImageDestinationLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";

struct __ImageData : __CFType
{
    ImageDataAllocatorContext context{};
    uint8_t* block = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    ~__ImageData() override
    {
        if (block == nullptr) return;
        if (context.deallocate != nullptr)
            context.deallocate(block, context.info);
        else
            std::free(block);
    }
};

struct __CGImageDestination : __CFType
{
    ImageMutableDataRef data = nullptr;
    bool jpeg = false;
    double quality = 0.8;
    CGImageRef image = nullptr;

    ~__CGImageDestination() override
    {
        CGImageRelease(image);
        CFRelease(data);
    }
};

ImageMutableDataRef ImageDataCreateMutable(const ImageDataAllocatorContext* context)
{
    auto* data = new __ImageData;
    if (context != nullptr) data->context = *context;
    return data;
}

bool ImageDataAppendBytes(ImageMutableDataRef data, const void* bytes, size_t length)
{
    if (data == nullptr || (bytes == nullptr && length != 0)) return false;
    if (length == 0) return true;
    if (length > SIZE_MAX / 2 - data->length) return false;
    if (data->length + length > data->capacity) {
        const size_t capacity = std::max(data->length + length, data->capacity * 2);
        void* grown = nullptr;
        const ImageDataAllocatorContext& c = data->context;
        if (data->block == nullptr)
            grown = c.allocate != nullptr ? c.allocate(capacity, c.info) : std::malloc(capacity);
        else
            grown = c.reallocate != nullptr ? c.reallocate(data->block, capacity, c.info)
                                            : std::realloc(data->block, capacity);
        if (grown == nullptr) return false;
        data->block = static_cast<uint8_t*>(grown);
        data->capacity = capacity;
    }
    std::memcpy(data->block + data->length, bytes, length);
    data->length += length;
    return true;
}

const uint8_t* ImageDataGetBytePtr(ImageMutableDataRef data)
{
    return data != nullptr ? data->block : nullptr;
}

size_t ImageDataGetLength(ImageMutableDataRef data)
{
    return data != nullptr ? data->length : 0;
}

CGImageDestinationRef CGImageDestinationCreateWithData(ImageMutableDataRef data, const char* type,
                                                       size_t count, ImageDictionaryRef options)
{
    if (data == nullptr || type == nullptr || count != 1) return nullptr;
    const bool png = std::strcmp(type, kUTTypePNG) == 0, jpeg = std::strcmp(type, kUTTypeJPEG) == 0;
    if (!png && !jpeg) return nullptr;
    auto* destination = new __CGImageDestination;
    CFRetain(data);
    destination->data = data;
    destination->jpeg = jpeg;
    double quality = 0;
    if (ImageDictionaryGetNumber(options, kCGImageDestinationLossyCompressionQuality, quality) &&
        quality >= 0 && quality <= 1)
        destination->quality = quality;
    return destination;
}

void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image, ImageDictionaryRef)
{
    if (destination == nullptr || image == nullptr || destination->image != nullptr) return;
    destination->image = CGImageRetain(image);
}

namespace {

bool EncodePNG(CGImageRef image, std::vector<uint8_t>& out)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(CGImageGetWidth(image));
    png.height = static_cast<png_uint_32>(CGImageGetHeight(image));
    png.format = PNG_FORMAT_RGBA;
    const uint8_t* pixels = CGImageGetRGBAData(image);
    std::vector<uint8_t> rgb;
    if (!CGImageHasAlpha(image)) {
        // Opaque pictures are written without an alpha channel.
        png.format = PNG_FORMAT_RGB;
        const size_t n = static_cast<size_t>(png.width) * png.height;
        rgb.resize(n * 3);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(rgb.data() + i * 3, pixels + i * 4, 3);
        pixels = rgb.data();
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr) || size == 0) {
        png_image_free(&png);
        return false;
    }
    out.resize(size);
    const bool ok = png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr) != 0;
    png_image_free(&png);
    out.resize(size);
    return ok;
}

struct JPEGErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void OnJPEGError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JPEGErrorManager*>(cinfo->err)->jump, 1);
}

bool EncodeJPEG(CGImageRef image, double quality, std::vector<uint8_t>& out)
{
    const size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    const uint8_t* rgba = CGImageGetRGBAData(image);
    std::vector<uint8_t> row(w * 3);
    jpeg_compress_struct cinfo{};
    JPEGErrorManager err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJPEGError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, static_cast<int>(std::lround(quality * 100)), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = rgba + static_cast<size_t>(cinfo.next_scanline) * w * 4;
        // Translucent pixels are laid over black, as a premultiplied bitmap holds them.
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<uint8_t>((src[x * 4 + c] * src[x * 4 + 3] + 127) / 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

} // namespace

bool CGImageDestinationFinalize(CGImageDestinationRef destination)
{
    if (destination == nullptr || destination->image == nullptr) return false;
    std::vector<uint8_t> encoded;
    const bool ok = destination->jpeg ? EncodeJPEG(destination->image, destination->quality, encoded)
                                      : EncodePNG(destination->image, encoded);
    return ok && ImageDataAppendBytes(destination->data, encoded.data(), encoded.size());
}
