// GIF reading over giflib's record interface: the records are walked one by one so that frames
// are counted without being decoded, and only the wanted frame is decoded, after its size has
// been checked against the logical screen and the pixel limits.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageReaders.h"

namespace ImageReaders {

namespace {

struct Reader
{
    Bytes data;
    size_t pos = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int count)
{
    auto* reader = static_cast<Reader*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t n = std::min(static_cast<size_t>(count), reader->data.size() - reader->pos);
    std::memcpy(out, reader->data.data() + reader->pos, n);
    reader->pos += n;
    return static_cast<int>(n);
}

struct Walk
{
    size_t frames = 0;
    bool transparent = false; // of the wanted frame
    CGImageRef image = nullptr;
};

// Walks every record; decodes frame `decode` (when not SIZE_MAX) onto the logical screen.
bool WalkGIF(Bytes data, size_t wanted, bool decode, Walk& walk)
{
    Reader reader{data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &error);
    if (gif == nullptr) return false;
    const size_t sw = static_cast<size_t>(std::max(0, gif->SWidth)),
                 sh = static_cast<size_t>(std::max(0, gif->SHeight));
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool ok = true;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break; // a truncated file keeps its whole frames
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
                DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    ext = nullptr;
                    ok = false;
                }
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) break;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc desc = gif->Image;
        const size_t index = walk.frames;
        if (index == wanted) walk.transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
        if (index == wanted && decode) {
            const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
            const size_t fw = static_cast<size_t>(std::max(0, desc.Width)),
                         fh = static_cast<size_t>(std::max(0, desc.Height));
            if (map == nullptr || !CGImageSizeIsAllowed(sw, sh) || !CGImageSizeIsAllowed(fw, fh)) break;
            std::vector<uint8_t> rgba(sw * sh * 4, 0);
            std::vector<GifPixelType> line(fw);
            // Interlaced frames arrive in four passes of rows.
            static const size_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            std::vector<size_t> order;
            if (desc.Interlace) {
                for (int pass = 0; pass < 4; ++pass)
                    for (size_t y = kStart[pass]; y < fh; y += kStep[pass])
                        order.push_back(y);
            } else {
                for (size_t y = 0; y < fh; ++y)
                    order.push_back(y);
            }
            bool good = true;
            for (size_t y : order) {
                if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) {
                    good = false;
                    break;
                }
                const long py = static_cast<long>(desc.Top) + static_cast<long>(y);
                if (py < 0 || static_cast<size_t>(py) >= sh) continue;
                for (size_t x = 0; x < fw; ++x) {
                    const long px = static_cast<long>(desc.Left) + static_cast<long>(x);
                    if (px < 0 || static_cast<size_t>(px) >= sw) continue;
                    const int c = line[x];
                    if (c == gcb.TransparentColor || c >= map->ColorCount) continue;
                    uint8_t* d = rgba.data() + (static_cast<size_t>(py) * sw + static_cast<size_t>(px)) * 4;
                    d[0] = map->Colors[c].Red;
                    d[1] = map->Colors[c].Green;
                    d[2] = map->Colors[c].Blue;
                    d[3] = 255;
                }
            }
            // A frame cut short keeps the rows it had, as viewers show it.
            (void)good;
            walk.image = CGImageCreateWithRGBA(sw, sh, std::move(rgba), true);
            ++walk.frames;
            break;
        }
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) break;
        while (block != nullptr)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
                block = nullptr;
                ok = false;
            }
        ++walk.frames;
        if (!ok) break;
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    DGifCloseFile(gif, &error);
    return true;
}

} // namespace

size_t GIFCount(Bytes data)
{
    Walk walk;
    return WalkGIF(data, SIZE_MAX, false, walk) ? walk.frames : 0;
}

ImageMutableDictionaryRef GIFProperties(Bytes data, size_t index)
{
    Walk walk;
    if (!WalkGIF(data, index, false, walk) || index >= walk.frames) return nullptr;
    Reader reader{data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &error);
    if (gif == nullptr) return nullptr;
    const int w = gif->SWidth, h = gif->SHeight;
    DGifCloseFile(gif, &error);
    if (w <= 0 || h <= 0) return nullptr;
    ImageMutableDictionaryRef props = ImageDictionaryCreateMutable();
    ImageDictionarySetNumber(props, kCGImagePropertyPixelWidth, w);
    ImageDictionarySetNumber(props, kCGImagePropertyPixelHeight, h);
    ImageDictionarySetBool(props, kCGImagePropertyIsIndexed, true);
    if (walk.transparent) ImageDictionarySetBool(props, kCGImagePropertyHasAlpha, true);
    return props;
}

CGImageRef GIFDecode(Bytes data, size_t index)
{
    Walk walk;
    WalkGIF(data, index, true, walk);
    return walk.image;
}

} // namespace ImageReaders
