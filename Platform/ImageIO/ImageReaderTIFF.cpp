// TIFF reading over libtiff with an in-memory client. libtiff reports errors by return values;
// its messages go to handlers of this open only, which drop them. Single allocations are capped
// so that a damaged directory cannot ask for more than a picture within the pixel limits needs.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Platform/ImageIO/CGImageSource.h"
#include "Platform/ImageIO/ImageReaders.h"

namespace ImageReaders {

namespace {

struct Memory
{
    Bytes data;
    toff_t pos = 0;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t size)
{
    auto* m = static_cast<Memory*>(h);
    if (size <= 0 || m->pos >= m->data.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(size), static_cast<size_t>(m->data.size() - m->pos));
    std::memcpy(out, m->data.data() + m->pos, n);
    m->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    m->pos = base + offset;
    return m->pos;
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t h)
{
    return static_cast<Memory*>(h)->data.size();
}

int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int Quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

TIFF* Open(Memory& memory)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kCGImageMaxPixels * 4 + 4096));
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// The number of directories, stopping at the first that cannot be read.
size_t CountDirectories(TIFF* tif)
{
    size_t n = 1;
    while (n < 10000 && TIFFReadDirectory(tif))
        ++n;
    return n;
}

// The values of a field of the current directory as doubles, whatever width libtiff keeps them
// in; false when it is missing or of another kind.
bool ReadNumbers(TIFF* tif, uint32_t tag, std::vector<double>& out)
{
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    if (field == nullptr) return false;
    const int size = TIFFFieldSetGetSize(field);
    if (size != 4 && size != 8) return false;
    void* values = nullptr;
    uint32_t count = 0;
    int ok = 0;
    switch (TIFFFieldSetGetCountSize(field)) {
    case 0:
        ok = TIFFGetField(tif, tag, &values);
        count = TIFFFieldReadCount(field) > 0 ? uint32_t(TIFFFieldReadCount(field)) : 0;
        break;
    case 2: {
        uint16_t n = 0;
        ok = TIFFGetField(tif, tag, &n, &values);
        count = n;
        break;
    }
    case 4:
        ok = TIFFGetField(tif, tag, &count, &values);
        break;
    default:
        return false;
    }
    if (!ok || values == nullptr || count == 0) return false;
    out.clear();
    for (uint32_t i = 0; i < count && i < 16; ++i)
        out.push_back(size == 4 ? double(static_cast<const float*>(values)[i])
                                : static_cast<const double*>(values)[i]);
    return true;
}

// A text field of the current directory.
bool ReadText(TIFF* tif, uint32_t tag, std::string& out)
{
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ASCII);
    if (field == nullptr) return false;
    const char* text = nullptr;
    int ok = 0;
    switch (TIFFFieldSetGetCountSize(field)) {
    case 0:
        ok = TIFFGetField(tif, tag, &text);
        break;
    case 2: {
        uint16_t n = 0;
        ok = TIFFGetField(tif, tag, &n, &text);
        break;
    }
    case 4: {
        uint32_t n = 0;
        ok = TIFFGetField(tif, tag, &n, &text);
        break;
    }
    default:
        return false;
    }
    if (!ok || text == nullptr) return false;
    out = text;
    return true;
}

} // namespace

size_t TIFFCount(Bytes data)
{
    Memory memory{data, 0};
    TIFF* tif = Open(memory);
    if (tif == nullptr) return 0;
    const size_t n = CountDirectories(tif);
    TIFFClose(tif);
    return n;
}

ImageMutableDictionaryRef TIFFProperties(Bytes data, size_t index)
{
    Memory memory{data, 0};
    TIFF* tif = Open(memory);
    if (tif == nullptr) return nullptr;
    if (index > 0xFFFF || !TIFFSetDirectory(tif, static_cast<tdir_t>(index))) {
        TIFFClose(tif);
        return nullptr;
    }
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        TIFFClose(tif);
        return nullptr;
    }
    ImageMutableDictionaryRef props = ImageDictionaryCreateMutable();
    ImageDictionarySetNumber(props, kCGImagePropertyPixelWidth, width);
    ImageDictionarySetNumber(props, kCGImagePropertyPixelHeight, height);
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if ((unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) &&
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) &&
        xres > 0 && yres > 0) {
        const double toInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        ImageDictionarySetNumber(props, kCGImagePropertyDPIWidth, xres * toInch);
        ImageDictionarySetNumber(props, kCGImagePropertyDPIHeight, yres * toInch);
    }
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
        ImageDictionarySetNumber(props, kCGImagePropertyOrientation, orientation);
        ImageDictionarySetNumber(SubDictionary(props, kCGImagePropertyTIFFDictionary),
                                 kCGImagePropertyTIFFOrientation, orientation);
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra != nullptr &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA))
        ImageDictionarySetBool(props, kCGImagePropertyHasAlpha, true);
    uint16_t photometric = 0;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_PALETTE)
        ImageDictionarySetBool(props, kCGImagePropertyIsIndexed, true);
    const std::pair<ttag_t, const char*> texts[] = {{TIFFTAG_MAKE, kCGImagePropertyTIFFMake},
                                                    {TIFFTAG_MODEL, kCGImagePropertyTIFFModel},
                                                    {TIFFTAG_DATETIME, kCGImagePropertyTIFFDateTime}};
    for (const auto& [tag, key] : texts) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text != nullptr)
            ImageDictionarySetString(SubDictionary(props, kCGImagePropertyTIFFDictionary), key, text);
    }
    // The EXIF and GPS directories last: reading one replaces the current directory.
    toff_t gpsOffset = 0;
    if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset)) gpsOffset = 0;
    toff_t exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0 &&
        TIFFReadEXIFDirectory(tif, exifOffset)) {
        const std::pair<ttag_t, const char*> exifTexts[] = {
            {EXIFTAG_DATETIMEORIGINAL, kCGImagePropertyExifDateTimeOriginal},
            {EXIFTAG_DATETIMEDIGITIZED, kCGImagePropertyExifDateTimeDigitized}};
        std::string text;
        for (const auto& [tag, key] : exifTexts)
            if (ReadText(tif, tag, text))
                ImageDictionarySetString(SubDictionary(props, kCGImagePropertyExifDictionary), key, text);
    }
    if (gpsOffset != 0 && TIFFReadGPSDirectory(tif, gpsOffset)) {
        const std::pair<uint32_t, const char*> refs[] = {
            {GPSTAG_LATITUDEREF, kCGImagePropertyGPSLatitudeRef},
            {GPSTAG_LONGITUDEREF, kCGImagePropertyGPSLongitudeRef}};
        const std::pair<uint32_t, const char*> angles[] = {{GPSTAG_LATITUDE, kCGImagePropertyGPSLatitude},
                                                           {GPSTAG_LONGITUDE, kCGImagePropertyGPSLongitude}};
        std::string text;
        std::vector<double> dms;
        for (const auto& [tag, key] : refs)
            if (ReadText(tif, tag, text))
                ImageDictionarySetString(SubDictionary(props, kCGImagePropertyGPSDictionary), key, text);
        for (const auto& [tag, key] : angles) {
            if (!ReadNumbers(tif, tag, dms)) continue;
            // Degrees, minutes and seconds.
            const double degrees =
                dms[0] + (dms.size() > 1 ? dms[1] / 60 : 0) + (dms.size() > 2 ? dms[2] / 3600 : 0);
            ImageDictionarySetNumber(SubDictionary(props, kCGImagePropertyGPSDictionary), key, degrees);
        }
    }
    TIFFClose(tif);
    return props;
}

CGImageRef TIFFDecode(Bytes data, size_t index)
{
    Memory memory{data, 0};
    TIFF* tif = Open(memory);
    if (tif == nullptr) return nullptr;
    CGImageRef result = nullptr;
    uint32_t w = 0, h = 0;
    char message[1024] = {0};
    if (index <= 0xFFFF && TIFFSetDirectory(tif, static_cast<tdir_t>(index)) &&
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
        CGImageSizeIsAllowed(w, h) && TIFFRGBAImageOK(tif, message)) {
        TIFFRGBAImage img;
        if (TIFFRGBAImageBegin(&img, tif, 0, message)) {
            // Stored row order; turning upright is left to the orientation property's reader.
            img.req_orientation = img.orientation;
            std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
            if (TIFFRGBAImageGet(&img, raster.data(), w, h)) {
                std::vector<uint8_t> rgba(raster.size() * 4);
                bool alpha = false;
                for (size_t i = 0; i < raster.size(); ++i) {
                    const uint32_t p = raster[i];
                    uint8_t a = static_cast<uint8_t>(TIFFGetA(p));
                    rgba[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(p));
                    rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(p));
                    rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(p));
                    rgba[i * 4 + 3] = a;
                    if (a != 255) alpha = true;
                    // libtiff hands out associated (premultiplied) alpha; undo it.
                    if (a != 0 && a != 255)
                        for (int c = 0; c < 3; ++c)
                            rgba[i * 4 + c] =
                                static_cast<uint8_t>(std::min(255u, (rgba[i * 4 + c] * 255u + a / 2) / a));
                }
                result = CGImageCreateWithRGBA(w, h, std::move(rgba), alpha);
            }
            TIFFRGBAImageEnd(&img);
        }
    }
    TIFFClose(tif);
    return result;
}

} // namespace ImageReaders
