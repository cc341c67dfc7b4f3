// Picture fixtures for the image tests, written with the same libraries a camera or editor
// would use (libjpeg, libpng, giflib, libtiff) or by hand (EXIF blocks, BMP, PDF), so that the
// tests need no files and no tools.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace ImageFixtures {

using Bytes = std::vector<uint8_t>;

// ---- EXIF blocks (big-endian TIFF structure, "Exif\0\0" prefix optional) ----

struct ExifFixture
{
    int orientation = 0;
    std::string make, model, dateTime, dateTimeOriginal, dateTimeDigitized;
    double xResolution = 0, yResolution = 0;
    int resolutionUnit = 0;
    bool gps = false;
    std::string latitudeRef, longitudeRef;
    double latitude = 0, longitude = 0;
};

struct IfdEntry
{
    uint16_t tag, type;
    uint32_t count;
    Bytes data;
};

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

inline IfdEntry Ascii(uint16_t tag, const std::string& s)
{
    Bytes d(s.begin(), s.end());
    d.push_back(0);
    return {tag, 2, uint32_t(d.size()), d};
}

inline IfdEntry Short(uint16_t tag, uint16_t v)
{
    Bytes d;
    Put16(d, v);
    d.resize(4);
    return {tag, 3, 1, d};
}

inline IfdEntry Long(uint16_t tag, uint32_t v)
{
    Bytes d;
    Put32(d, v);
    return {tag, 4, 1, d};
}

inline IfdEntry Rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values)
{
    Bytes d;
    for (auto [n, den] : values) {
        Put32(d, n);
        Put32(d, den);
    }
    return {tag, 5, uint32_t(values.size()), d};
}

inline size_t IfdSize(const std::vector<IfdEntry>& entries)
{
    size_t n = 2 + 12 * entries.size() + 4;
    for (const auto& e : entries)
        if (e.data.size() > 4) n += (e.data.size() + 1) / 2 * 2;
    return n;
}

inline void WriteIfd(Bytes& out, const std::vector<IfdEntry>& entries, size_t base)
{
    const size_t at = out.size() - base;
    size_t dataAt = at + 2 + 12 * entries.size() + 4;
    Bytes data;
    Put16(out, uint32_t(entries.size()));
    for (const auto& e : entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        if (e.data.size() <= 4) {
            Bytes v = e.data;
            v.resize(4);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            Put32(out, uint32_t(dataAt + data.size()));
            data.insert(data.end(), e.data.begin(), e.data.end());
            if (data.size() % 2) data.push_back(0);
        }
    }
    Put32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
}

inline std::vector<std::pair<uint32_t, uint32_t>> DMS(double degrees)
{
    const uint32_t d = uint32_t(degrees);
    const double minutes = (degrees - d) * 60;
    const uint32_t m = uint32_t(minutes);
    const uint32_t s100 = uint32_t(std::lround((minutes - m) * 60 * 100));
    return {{d, 1}, {m, 1}, {s100, 100}};
}

// The APP1 payload: "Exif\0\0" and a big-endian TIFF structure. With a picture size, a whole
// TIFF file instead: the same directories with an uncompressed RGB strip of that size.
inline Bytes MakeExif(const ExifFixture& shape, uint32_t imageWidth = 0, uint32_t imageHeight = 0)
{
    std::vector<IfdEntry> ifd0, exif, gps;
    if (imageWidth > 0) {
        Bytes bits;
        Put16(bits, 8), Put16(bits, 8), Put16(bits, 8);
        ifd0.push_back(Long(256, imageWidth));
        ifd0.push_back(Long(257, imageHeight));
        ifd0.push_back({258, 3, 3, bits});
        ifd0.push_back(Short(259, 1));
        ifd0.push_back(Short(262, 2));
        ifd0.push_back(Long(273, 0)); // the strip's offset, set below
        ifd0.push_back(Short(277, 3));
        ifd0.push_back(Long(278, imageHeight));
        ifd0.push_back(Long(279, imageWidth * imageHeight * 3));
    }
    if (!shape.make.empty()) ifd0.push_back(Ascii(0x010F, shape.make));
    if (!shape.model.empty()) ifd0.push_back(Ascii(0x0110, shape.model));
    if (shape.orientation) ifd0.push_back(Short(0x0112, uint16_t(shape.orientation)));
    if (shape.xResolution > 0) {
        ifd0.push_back(Rationals(0x011A, {{uint32_t(shape.xResolution * 100), 100}}));
        ifd0.push_back(Rationals(0x011B, {{uint32_t(shape.yResolution * 100), 100}}));
    }
    if (shape.resolutionUnit) ifd0.push_back(Short(0x0128, uint16_t(shape.resolutionUnit)));
    if (!shape.dateTime.empty()) ifd0.push_back(Ascii(0x0132, shape.dateTime));
    if (!shape.dateTimeOriginal.empty()) exif.push_back(Ascii(0x9003, shape.dateTimeOriginal));
    if (!shape.dateTimeDigitized.empty()) exif.push_back(Ascii(0x9004, shape.dateTimeDigitized));
    if (shape.gps) {
        gps.push_back(Ascii(1, shape.latitudeRef));
        gps.push_back(Rationals(2, DMS(shape.latitude)));
        gps.push_back(Ascii(3, shape.longitudeRef));
        gps.push_back(Rationals(4, DMS(shape.longitude)));
    }
    if (!exif.empty()) ifd0.push_back(Long(0x8769, 0));
    if (!gps.empty()) ifd0.push_back(Long(0x8825, 0));
    std::sort(ifd0.begin(), ifd0.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    const size_t exifAt = 8 + IfdSize(ifd0);
    const size_t gpsAt = exifAt + (exif.empty() ? 0 : IfdSize(exif));
    const size_t stripAt = gpsAt + (gps.empty() ? 0 : IfdSize(gps));
    for (auto& e : ifd0) {
        if (e.tag == 0x8769) e = Long(0x8769, uint32_t(exifAt));
        if (e.tag == 0x8825) e = Long(0x8825, uint32_t(gpsAt));
        if (e.tag == 273) e = Long(273, uint32_t(stripAt));
    }
    Bytes out = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A};
    Put32(out, 8);
    WriteIfd(out, ifd0, 6);
    if (!exif.empty()) WriteIfd(out, exif, 6);
    if (!gps.empty()) WriteIfd(out, gps, 6);
    if (imageWidth == 0) return out;
    for (uint32_t y = 0; y < imageHeight; ++y)
        for (uint32_t x = 0; x < imageWidth; ++x) {
            const bool left = x < imageWidth / 2;
            out.insert(out.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255)});
        }
    return Bytes(out.begin() + 6, out.end());
}

// ---- JPEG ----

// Left half red, right half blue.
inline void FillHalves(Bytes& rgb, int w, int h)
{
    rgb.assign(size_t(w) * h * 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb[(size_t(y) * w + x) * 3 + (x < w / 2 ? 0 : 2)] = 255;
}

struct JPEGFixture
{
    bool jfif = true;
    int densityUnit = 0, xDensity = 1, yDensity = 1;
    Bytes exif;
};

inline Bytes MakeJPEG(int w, int h, const JPEGFixture& shape = {})
{
    Bytes rgb;
    FillHalves(rgb, w, h);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.write_JFIF_header = shape.jfif ? TRUE : FALSE;
    cinfo.density_unit = uint8_t(shape.densityUnit);
    cinfo.X_density = uint16_t(shape.xDensity);
    cinfo.Y_density = uint16_t(shape.yDensity);
    jpeg_start_compress(&cinfo, TRUE);
    if (!shape.exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, shape.exif.data(), unsigned(shape.exif.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * w * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes result(out, out + size);
    free(out);
    return result;
}

// ---- PNG ----

struct PNGFixture
{
    enum Kind { kRGB, kRGBA, kPalette, kPaletteWithTransparency } kind = kRGB;
    uint32_t ppmX = 0, ppmY = 0; // pixels per metre, 0 for no pHYs chunk
    Bytes exif;                  // bare TIFF structure for an eXIf chunk
};

inline void PNGWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void PNGFlush(png_structp) {}

inline Bytes MakePNG(int w, int h, const PNGFixture& shape = {})
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, PNGWrite, PNGFlush);
    const bool palette = shape.kind == PNGFixture::kPalette || shape.kind == PNGFixture::kPaletteWithTransparency;
    const int colorType = palette                       ? PNG_COLOR_TYPE_PALETTE
                          : shape.kind == PNGFixture::kRGBA ? PNG_COLOR_TYPE_RGBA
                                                        : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, w, h, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colors[2] = {{255, 0, 0}, {0, 0, 255}};
    png_byte alphas[1] = {0};
    if (palette) png_set_PLTE(png, info, colors, 2);
    if (shape.kind == PNGFixture::kPaletteWithTransparency) png_set_tRNS(png, info, alphas, 1, nullptr);
    if (shape.ppmX) png_set_pHYs(png, info, shape.ppmX, shape.ppmY, PNG_RESOLUTION_METER);
    if (!shape.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(shape.exif.size()), const_cast<png_bytep>(shape.exif.data()));
    png_write_info(png, info);
    const int channels = palette ? 1 : shape.kind == PNGFixture::kRGBA ? 4 : 3;
    Bytes row(size_t(w) * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            png_bytep p = row.data() + size_t(x) * channels;
            const bool left = x < w / 2;
            if (palette) {
                p[0] = left ? 0 : 1;
            } else {
                p[0] = left ? 255 : 0;
                p[1] = 0;
                p[2] = left ? 0 : 255;
                if (channels == 4) p[3] = left ? 255 : 0;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Pixels
{
    int width = 0, height = 0;
    Bytes rgba;
    const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Decodes PNG bytes with libpng to RGBA; width 0 when they are not PNG.
inline Pixels DecodePNG(const uint8_t* bytes, size_t size)
{
    Pixels out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) return out;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return Pixels();
    }
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

// Decodes JPEG bytes with libjpeg to RGBA; width 0 when they are not a complete JPEG.
inline Pixels DecodeJPEG(const uint8_t* bytes, size_t size)
{
    Pixels out;
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[size - 2] != 0xFF ||
        bytes[size - 1] != 0xD9)
        return out;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.rgba.resize(size_t(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgba.data() + size_t(cinfo.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// ---- GIF ----

inline int GIFWrite(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// frames frames of w x h; the first one's colour 0 transparent when asked.
inline Bytes MakeGIF(int w, int h, int frames, bool transparent = false)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GIFWrite, &error);
    GifColorType colors[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    std::vector<GifPixelType> line(w);
    for (int f = 0; f < frames; ++f) {
        if (transparent && f == 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = 0;
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        }
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                line[x] = x < w / 2 ? 0 : 1;
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// ---- TIFF ----

struct TIFFPage
{
    int width = 8, height = 4;
    std::string make, model, dateTime;
    float xResolution = 0, yResolution = 0;
    int resolutionUnit = RESUNIT_INCH;
    bool alpha = false;
    int orientation = 0; // 0: no tag
};

inline Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes MakeTIFF(const std::vector<TIFFPage>& pages)
{
    // Test processes run side by side: each writes its own scratch file.
    static std::atomic<unsigned> counter{0};
    const std::string path = testing::TempDir() + "vireo_image_fixture_" + std::to_string(::getpid()) + "_" +
                             std::to_string(counter++) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff could not write " << path;
        return {};
    }
    for (const TIFFPage& page : pages) {
        const int spp = page.alpha ? 4 : 3;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        if (page.alpha) {
            uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (page.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (!page.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, page.make.c_str());
        if (!page.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, page.model.c_str());
        if (!page.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, page.dateTime.c_str());
        if (page.xResolution > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
        }
        Bytes row(size_t(page.width) * spp);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                uint8_t* p = row.data() + size_t(x) * spp;
                p[0] = x < page.width / 2 ? 255 : 0;
                p[1] = 0;
                p[2] = x < page.width / 2 ? 0 : 255;
                if (page.alpha) p[3] = 128;
            }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    Bytes bytes = ReadFileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// ---- BMP (24-bit, bottom-up) ----

inline void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes MakeBMP(int w, int h, uint32_t ppmX, uint32_t ppmY)
{
    const uint32_t stride = (uint32_t(w) * 3 + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    PutLE32(b, 54 + stride * h);
    PutLE32(b, 0);
    PutLE32(b, 54);
    PutLE32(b, 40);
    PutLE32(b, uint32_t(w));
    PutLE32(b, uint32_t(h));
    b.push_back(1), b.push_back(0);  // planes
    b.push_back(24), b.push_back(0); // bits
    PutLE32(b, 0);
    PutLE32(b, stride * h);
    PutLE32(b, ppmX);
    PutLE32(b, ppmY);
    PutLE32(b, 0);
    PutLE32(b, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2;
            b.push_back(left ? 0 : 255); // blue
            b.push_back(0);
            b.push_back(left ? 255 : 0); // red
        }
        for (uint32_t p = uint32_t(w) * 3; p < stride; ++p)
            b.push_back(0);
    }
    return b;
}

// ---- PDF: one page of width x height points with a red 100 x 100 square at its origin ----

inline Bytes MakePDF(int width, int height)
{
    const std::string content = "1 0 0 rg 0 0 100 100 re f\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Bytes(pdf.begin(), pdf.end());
}

} // namespace ImageFixtures
