// Shared part of the image fuzz targets: a small valid picture of each format to mutate, and
// the work every target does with the result (load, read every answer, make thumbnails).
// An input either replaces the picture after its signature or, more often, flips bytes of the
// valid picture, so that short deterministic runs reach past the first header check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "Platform/CoreGraphics/CGImage.h"
#include "Platform/ImageIO/CGImageDestination.h"
#include "Vireo/Support/Image2D.h"

namespace ImageFuzz {

using Bytes = std::vector<uint8_t>;

inline CGImageRef Halves(size_t w, size_t h)
{
    std::vector<uint8_t> rgba(w * h * 4, 255);
    for (size_t i = 0; i < w * h; ++i)
        rgba[i * 4 + 1] = static_cast<uint8_t>(i * 7);
    return CGImageCreateWithRGBA(w, h, std::move(rgba), false);
}

// A JPEG or PNG made by our own encoder.
inline Bytes Encoded(const char* type)
{
    CGImageRef image = Halves(12, 8);
    ImageMutableDataRef data = ImageDataCreateMutable(nullptr);
    CGImageDestinationRef destination = CGImageDestinationCreateWithData(data, type, 1, nullptr);
    CGImageDestinationAddImage(destination, image, nullptr);
    Bytes out;
    if (CGImageDestinationFinalize(destination))
        out.assign(ImageDataGetBytePtr(data), ImageDataGetBytePtr(data) + ImageDataGetLength(data));
    CFRelease(destination);
    CFRelease(data);
    CGImageRelease(image);
    return out;
}

inline void BE16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void BE32(Bytes& b, uint32_t v)
{
    BE16(b, v >> 16);
    BE16(b, v & 0xFFFF);
}

// An EXIF block (big-endian) with orientation, make, resolution, a date and a GPS position,
// so that mutations reach every entry kind the EXIF reader takes.
inline Bytes Exif()
{
    // IFD0 at 8: 6 entries (2 + 72 + 4 bytes), then its values at 86.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    BE32(b, 8);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        BE16(b, tag), BE16(b, type), BE32(b, count), BE32(b, value);
    };
    BE16(b, 6);
    entry(0x010F, 2, 6, 86);       // make
    entry(0x0112, 3, 1, 6u << 16); // orientation 6
    entry(0x011A, 5, 1, 92);       // x resolution
    entry(0x011B, 5, 1, 92);       // y resolution
    entry(0x0132, 2, 20, 100);     // date and time
    entry(0x8825, 4, 1, 120);      // GPS directory
    BE32(b, 0);
    b.insert(b.end(), {'M', 'a', 'k', 'e', '!', 0});
    BE32(b, 300), BE32(b, 1);
    const char* date = "2012:05:06 10:11:12";
    b.insert(b.end(), date, date + 20);
    // GPS at 120: 2 entries (2 + 24 + 4), then the three rationals at 150.
    BE16(b, 2);
    entry(1, 2, 2, uint32_t('S') << 24);
    entry(2, 5, 3, 150);
    BE32(b, 0);
    BE32(b, 12), BE32(b, 1), BE32(b, 30), BE32(b, 1), BE32(b, 0), BE32(b, 1);
    return b;
}

// A JPEG from our encoder with the EXIF block as its first segment.
inline Bytes JPEGWithExif()
{
    Bytes jpeg = Encoded(kUTTypeJPEG);
    const Bytes exif = Exif();
    if (jpeg.size() < 2) return jpeg;
    Bytes segment = {0xFF, 0xE1};
    BE16(segment, uint32_t(exif.size() + 2));
    segment.insert(segment.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

inline int GIFWrite(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

inline Bytes GIF()
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GIFWrite, &error);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 8, 6, 2, 0, map);
    GifPixelType line[8];
    for (int frame = 0; frame < 2; ++frame) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = 3;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, 8, 6, frame == 1, nullptr);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x)
                line[x] = static_cast<GifPixelType>((x + y) % 4);
            EGifPutLine(gif, line, 8);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

inline void LE16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void LE32(Bytes& b, uint32_t v)
{
    LE16(b, v & 0xFFFF);
    LE16(b, v >> 16);
}

// An uncompressed 4 x 3 RGB TIFF with resolution, orientation and a make, written by hand.
inline Bytes TIFF()
{
    const uint32_t w = 4, h = 3, pixels = 8, ifd = pixels + w * h * 3;
    struct Entry
    {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t extra = ifd + 2 + 14 * 12 + 4; // the values that do not fit an entry
    const Entry entries[] = {{256, 3, 1, w},          {257, 3, 1, h},         {258, 3, 3, extra},
                             {259, 3, 1, 1},          {262, 3, 1, 2},         {271, 2, 6, extra + 8},
                             {273, 4, 1, pixels},     {274, 3, 1, 3},         {277, 3, 1, 3},
                             {278, 3, 1, h},          {279, 4, 1, w * h * 3}, {282, 5, 1, extra + 16},
                             {283, 5, 1, extra + 24}, {296, 3, 1, 2}};
    Bytes b = {'I', 'I', 42, 0};
    LE32(b, ifd);
    for (uint32_t i = 0; i < w * h * 3; ++i)
        b.push_back(uint8_t(i * 21));
    LE16(b, 14);
    for (const Entry& e : entries) {
        LE16(b, e.tag);
        LE16(b, e.type);
        LE32(b, e.count);
        LE32(b, e.value);
    }
    LE32(b, 0);
    LE16(b, 8), LE16(b, 8), LE16(b, 8), LE16(b, 0); // bits per sample, padded
    b.insert(b.end(), {'M', 'a', 'k', 'e', '!', 0, 0, 0});
    LE32(b, 300), LE32(b, 1), LE32(b, 150), LE32(b, 1);
    return b;
}

inline Bytes BMP()
{
    const uint32_t w = 5, h = 3, stride = (w * 3 + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    LE32(b, 54 + stride * h), LE32(b, 0), LE32(b, 54), LE32(b, 40), LE32(b, w), LE32(b, h);
    LE16(b, 1), LE16(b, 24), LE32(b, 0), LE32(b, stride * h), LE32(b, 2835), LE32(b, 2835), LE32(b, 0),
        LE32(b, 0);
    for (uint32_t i = 0; i < stride * h; ++i)
        b.push_back(uint8_t(i * 13));
    return b;
}

inline Bytes PDF()
{
    const std::string content = "1 0 0 rg 0 0 100 100 re f\n";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 4; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(pdf.begin(), pdf.end());
}

// The bytes to try: the input after the seed's first signatureLength bytes (first input byte
// even), or the seed with input pairs (position, mask) flipped into it and cut to a length.
inline Bytes Mutate(const Bytes& seed, size_t signatureLength, const uint8_t* data, size_t size)
{
    if (size == 0 || seed.empty()) return seed;
    if ((data[0] & 1) == 0) {
        Bytes out(seed.begin(), seed.begin() + static_cast<long>(std::min(signatureLength, seed.size())));
        out.insert(out.end(), data + 1, data + size);
        return out;
    }
    Bytes out = seed;
    for (size_t i = 1; i + 2 < size; i += 3)
        out[(size_t(data[i]) << 8 | data[i + 1]) % out.size()] ^= data[i + 2];
    if ((data[0] & 2) != 0) out.resize(out.size() * data[size - 1] / 256 + 1);
    return out;
}

// Loads the bytes and asks everything of the image; thumbnails only of modest pictures, so that
// a short run is not spent on the largest sizes the decoders accept.
inline void Exercise(const Bytes& bytes, Vireo::QuadChar type, bool thumbnails = true)
{
    using namespace Vireo;
    ByteBuffer buffer(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0);
    std::unique_ptr<Image2D> image(Image2D::LoadImage(buffer, type, nullptr, -1, nullptr));
    if (!image) return;
    short x = 0, y = 0;
    image->GetDPI(x, y);
    image->GetLatitude();
    image->GetLongitude();
    image->GetCameraMake();
    image->GetModificationTime();
    image->SetPhotoOrientation(6);
    image->SetPhotoOrientation(-1);
    const CoordSize dims = image->GetDimensions();
    if (!thumbnails || double(dims.width) * double(dims.height) > 4e6) return;
    for (QuadChar thumbnailType : {QuadChar::kType_PNG, QuadChar::kType_JPEG}) {
        unsigned char* out = nullptr;
        unsigned length = 0;
        CoordSize size(16, 12);
        const Error error = image->CreateThumbnail(thumbnailType, 0.8f, out, size, length);
        if (error.GetCode() == 0 && out != nullptr && length == 0) std::abort(); // bytes without a length
        std::free(out);
    }
}

} // namespace ImageFuzz
