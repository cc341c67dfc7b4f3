// JPEG reading over libjpeg. libjpeg reports fatal errors through a callback that must not
// return: ours jumps back to the reading function, which then cleans up and fails. No C++
// object is made between the setjmp and the library calls that may jump.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageReaders.h"

namespace ImageReaders {

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

void Prepare(jpeg_decompress_struct& cinfo, ErrorManager& err)
{
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
}

// Working memory for one picture; progressive files keep every coefficient.
constexpr long kMaxWorkingMemory = 1L << 30;

} // namespace

size_t JPEGCount(Bytes data)
{
    return data.size() >= 4 ? 1 : 0;
}

ImageMutableDictionaryRef JPEGProperties(Bytes data)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Prepare(cinfo, err);
    std::vector<uint8_t> exif;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::equal(m->data, m->data + 6, "Exif\0\0")) {
            exif.assign(m->data, m->data + m->data_length);
            break;
        }
    }
    const unsigned width = cinfo.image_width, height = cinfo.image_height;
    const bool jfif = cinfo.saw_JFIF_marker;
    const unsigned unit = cinfo.density_unit, xd = cinfo.X_density, yd = cinfo.Y_density;
    jpeg_destroy_decompress(&cinfo);

    ImageMutableDictionaryRef props = ImageDictionaryCreateMutable();
    ImageDictionarySetNumber(props, kCGImagePropertyPixelWidth, width);
    ImageDictionarySetNumber(props, kCGImagePropertyPixelHeight, height);
    if (jfif) {
        ImageMutableDictionaryRef dict = SubDictionary(props, kCGImagePropertyJFIFDictionary);
        ImageDictionarySetNumber(dict, kCGImagePropertyJFIFDensityUnit, unit);
        ImageDictionarySetNumber(dict, kCGImagePropertyJFIFXDensity, xd);
        ImageDictionarySetNumber(dict, kCGImagePropertyJFIFYDensity, yd);
        // Dots per inch are the resolution itself; other units are left to the reader of the
        // JFIF dictionary.
        if (unit == 1 && xd > 0 && yd > 0) {
            ImageDictionarySetNumber(props, kCGImagePropertyDPIWidth, xd);
            ImageDictionarySetNumber(props, kCGImagePropertyDPIHeight, yd);
        }
    }
    // EXIF resolution, when present, wins over JFIF's.
    if (!exif.empty()) AddExifProperties(props, exif);
    return props;
}

CGImageRef JPEGDecode(Bytes data, size_t sizeHint)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Prepare(cinfo, err);
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxWorkingMemory;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!CGImageSizeIsAllowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // Shrink while decoding as far as the wanted size allows.
    if (sizeHint > 0) {
        const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
        unsigned denom = 8;
        while (denom > 1 && longer / denom < sizeHint)
            denom /= 2;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
    }
    jpeg_calc_output_dimensions(&cinfo);
    const size_t w = cinfo.output_width, h = cinfo.output_height;
    if (!CGImageSizeIsAllowed(w, h)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    rgba.resize(w * h * 4);
    row.resize(w * 4);
    jpeg_start_decompress(&cinfo);
    const bool inverted = cinfo.saw_Adobe_marker; // Adobe's CMYK files store inverted inks
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        JSAMPROW rows[1] = {cmyk ? row.data() : rgba.data() + y * w * 4};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        if (cmyk) {
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* s = row.data() + x * 4;
                uint8_t* d = rgba.data() + (y * w + x) * 4;
                unsigned c = s[0], m = s[1], ye = s[2], k = s[3];
                if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                d[0] = static_cast<uint8_t>(c * k / 255);
                d[1] = static_cast<uint8_t>(m * k / 255);
                d[2] = static_cast<uint8_t>(ye * k / 255);
                d[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return CGImageCreateWithRGBA(w, h, std::move(rgba), false);
}

} // namespace ImageReaders
