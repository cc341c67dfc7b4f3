// BMP reading, written here: the file and info headers (core, version 3 and later), palettes of
// 1, 4 and 8 bits and direct pixels of 24 and 32 bits, uncompressed or with bit-field masks of
// whole bytes. Compressed (RLE) pictures give their properties but no pixels.
#include <cstdlib>
#include <vector>

#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageReaders.h"

namespace ImageReaders {

namespace {

uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t LE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct BMPInfo
{
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t ppmX = 0, ppmY = 0;
    uint32_t colors = 0;
    uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
};

bool ReadInfo(Bytes d, BMPInfo& info)
{
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return false;
    info.pixelOffset = LE32(d.data() + 10);
    info.headerSize = LE32(d.data() + 14);
    if (info.headerSize == 12) {
        info.width = LE16(d.data() + 18);
        info.height = LE16(d.data() + 20);
        info.bits = LE16(d.data() + 24);
    } else if (info.headerSize >= 40 && d.size() >= 14 + 40) {
        const uint8_t* h = d.data() + 14;
        info.width = static_cast<int32_t>(LE32(h + 4));
        const int32_t height = static_cast<int32_t>(LE32(h + 8));
        info.topDown = height < 0;
        info.height = std::llabs(static_cast<long long>(height));
        info.bits = LE16(h + 14);
        info.compression = LE32(h + 16);
        info.ppmX = LE32(h + 24);
        info.ppmY = LE32(h + 28);
        info.colors = LE32(h + 32);
        // The masks follow a version 3 header (with bit fields) or lie inside later ones.
        if (info.compression == 3 && d.size() >= 14 + 40 + 12) {
            for (int i = 0; i < 3; ++i)
                info.masks[i] = LE32(h + 40 + 4 * i);
            if (info.headerSize >= 56 && d.size() >= 14 + 56) info.masks[3] = LE32(h + 52);
        }
    } else {
        return false;
    }
    return info.width > 0 && info.height > 0;
}

// The shift of a mask covering one whole byte, or -1.
int ByteShift(uint32_t mask)
{
    for (int s = 0; s <= 24; s += 8)
        if (mask == 0xFFu << s) return s;
    return -1;
}

} // namespace

size_t BMPCount(Bytes data)
{
    BMPInfo info;
    return ReadInfo(data, info) ? 1 : 0;
}

ImageMutableDictionaryRef BMPProperties(Bytes data)
{
    BMPInfo info;
    if (!ReadInfo(data, info)) return nullptr;
    ImageMutableDictionaryRef props = ImageDictionaryCreateMutable();
    ImageDictionarySetNumber(props, kCGImagePropertyPixelWidth, static_cast<double>(info.width));
    ImageDictionarySetNumber(props, kCGImagePropertyPixelHeight, static_cast<double>(info.height));
    if (info.ppmX > 0 && info.ppmY > 0) {
        ImageDictionarySetNumber(props, kCGImagePropertyDPIWidth, info.ppmX * 0.0254);
        ImageDictionarySetNumber(props, kCGImagePropertyDPIHeight, info.ppmY * 0.0254);
    }
    if (info.bits <= 8) ImageDictionarySetBool(props, kCGImagePropertyIsIndexed, true);
    if (info.bits == 32 && info.masks[3] != 0) ImageDictionarySetBool(props, kCGImagePropertyHasAlpha, true);
    return props;
}

CGImageRef BMPDecode(Bytes d)
{
    BMPInfo info;
    if (!ReadInfo(d, info) || !CGImageSizeIsAllowed(info.width, info.height)) return nullptr;
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const unsigned bits = info.bits;
    if (info.compression != 0 && !(info.compression == 3 && (bits == 32 || bits == 24))) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    int shifts[4] = {16, 8, 0, -1}; // BGRA order of plain pixels
    if (info.compression == 3) {
        for (int i = 0; i < 4; ++i)
            shifts[i] = info.masks[i] != 0 ? ByteShift(info.masks[i]) : -1;
        if (shifts[0] < 0 || shifts[1] < 0 || shifts[2] < 0) return nullptr;
    }
    // Palette: 4 bytes an entry, 3 after a core header.
    std::vector<uint8_t> palette;
    if (bits <= 8) {
        const size_t entry = info.headerSize == 12 ? 3 : 4;
        size_t count = info.colors != 0 && info.colors < (1u << bits) ? info.colors : (1u << bits);
        const size_t start = 14 + static_cast<size_t>(info.headerSize);
        if (start > d.size()) return nullptr;
        count = std::min(count, (d.size() - start) / entry);
        palette.assign(256 * 3, 0);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = d.data() + start + i * entry;
            palette[i * 3 + 0] = p[2];
            palette[i * 3 + 1] = p[1];
            palette[i * 3 + 2] = p[0];
        }
    }
    const size_t stride = (w * bits + 31) / 32 * 4;
    if (info.pixelOffset > d.size() || stride > (d.size() - info.pixelOffset) / h) return nullptr;
    std::vector<uint8_t> rgba(w * h * 4);
    const bool alpha = bits == 32 && shifts[3] >= 0;
    bool anyAlpha = false;
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* src = d.data() + info.pixelOffset + row * stride;
        const size_t y = info.topDown ? row : h - 1 - row;
        uint8_t* out = rgba.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            uint8_t* q = out + x * 4;
            if (bits <= 8) {
                const size_t bitPos = x * bits;
                const unsigned index = (src[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                q[0] = palette[index * 3], q[1] = palette[index * 3 + 1], q[2] = palette[index * 3 + 2],
                q[3] = 255;
            } else if (bits == 24) {
                const uint8_t* p = src + x * 3;
                const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                q[0] = static_cast<uint8_t>(v >> shifts[0]), q[1] = static_cast<uint8_t>(v >> shifts[1]);
                q[2] = static_cast<uint8_t>(v >> shifts[2]), q[3] = 255;
            } else {
                const uint32_t v = LE32(src + x * 4);
                q[0] = static_cast<uint8_t>(v >> shifts[0]), q[1] = static_cast<uint8_t>(v >> shifts[1]);
                q[2] = static_cast<uint8_t>(v >> shifts[2]);
                q[3] = alpha ? static_cast<uint8_t>(v >> shifts[3]) : 255;
                if (q[3] != 255) anyAlpha = true;
            }
        }
    }
    return CGImageCreateWithRGBA(w, h, std::move(rgba), anyAlpha);
}

} // namespace ImageReaders
