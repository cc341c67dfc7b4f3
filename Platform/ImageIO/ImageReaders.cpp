// Format detection and the EXIF block shared by the JPEG, PNG and TIFF readers.
#include "Platform/ImageIO/ImageReaders.h"

#include <cstring>
#include <string>
#include <vector>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include "Platform/ImageIO/CGImageSource.h"

namespace ImageReaders {

Format DetectFormat(Bytes data)
{
    auto starts = [&](const char* magic, size_t n) {
        return data.size() >= n && std::memcmp(data.data(), magic, n) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return Format::kJPEG;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return Format::kPNG;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::kGIF;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::kTIFF;
    if (starts("BM", 2) && data.size() >= 26) return Format::kBMP;
    return Format::kUnknown;
}

ImageMutableDictionaryRef SubDictionary(ImageMutableDictionaryRef props, const char* key)
{
    if (ImageDictionaryRef found = ImageDictionaryGetDictionary(props, key))
        return const_cast<ImageMutableDictionaryRef>(found); // made here, so ours to change
    ImageMutableDictionaryRef dict = ImageDictionaryCreateMutable();
    ImageDictionarySetDictionary(props, key, dict);
    CFRelease(dict);
    return dict;
}

namespace {

ExifEntry* Entry(ExifData* exif, ExifIfd ifd, ExifTag tag)
{
    return exif->ifd[ifd] != nullptr ? exif_content_get_entry(exif->ifd[ifd], tag) : nullptr;
}

// An ASCII entry's text up to its first zero byte.
bool Text(ExifEntry* e, std::string& out)
{
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return false;
    const char* p = reinterpret_cast<const char*>(e->data);
    out.assign(p, strnlen(p, e->size));
    return true;
}

bool Short(ExifEntry* e, ExifByteOrder order, unsigned& out)
{
    if (e == nullptr || e->data == nullptr || e->components < 1) return false;
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) {
        out = exif_get_short(e->data, order);
        return true;
    }
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4) {
        out = exif_get_long(e->data, order);
        return true;
    }
    return false;
}

bool Rational(ExifEntry* e, ExifByteOrder order, size_t i, double& out)
{
    if (e == nullptr || e->data == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components <= i ||
        e->size < (i + 1) * 8)
        return false;
    const ExifRational r = exif_get_rational(e->data + i * 8, order);
    if (r.denominator == 0) return false;
    out = static_cast<double>(r.numerator) / r.denominator;
    return true;
}

// Degrees, minutes and seconds as degrees.
bool Degrees(ExifEntry* e, ExifByteOrder order, double& out)
{
    double d = 0, m = 0, s = 0;
    if (!Rational(e, order, 0, d)) return false;
    Rational(e, order, 1, m);
    Rational(e, order, 2, s);
    out = d + m / 60 + s / 3600;
    return true;
}

} // namespace

void AddExifProperties(ImageMutableDictionaryRef props, Bytes block)
{
    if (props == nullptr || block.size() < 8 || block.size() > 0xFFFFFFF) return;
    std::vector<uint8_t> bytes;
    if (std::memcmp(block.data(), "Exif\0\0", 6) != 0) {
        // A bare TIFF header (PNG's eXIf chunk): give it the JPEG block's prefix.
        bytes.assign({'E', 'x', 'i', 'f', 0, 0});
    }
    bytes.insert(bytes.end(), block.begin(), block.end());
    ExifData* exif = exif_data_new();
    if (exif == nullptr) return;
    // Left on, these options would add defaults (such as a resolution of 72) the file never held.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(exif, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(exif, bytes.data(), static_cast<unsigned>(bytes.size()));
    const ExifByteOrder order = exif_data_get_byte_order(exif);

    std::string text;
    unsigned number = 0;
    double value = 0;
    if (Short(Entry(exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION), order, number) && number >= 1 && number <= 8) {
        ImageDictionarySetNumber(props, kCGImagePropertyOrientation, number);
        ImageDictionarySetNumber(SubDictionary(props, kCGImagePropertyTIFFDictionary),
                                 kCGImagePropertyTIFFOrientation, number);
    }
    double xres = 0, yres = 0;
    unsigned unit = 2;
    Short(Entry(exif, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT), order, unit);
    if ((unit == 2 || unit == 3) &&
        Rational(Entry(exif, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION), order, 0, xres) &&
        Rational(Entry(exif, EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION), order, 0, yres)) {
        const double toInch = unit == 3 ? 2.54 : 1.0;
        ImageDictionarySetNumber(props, kCGImagePropertyDPIWidth, xres * toInch);
        ImageDictionarySetNumber(props, kCGImagePropertyDPIHeight, yres * toInch);
    }
    const std::pair<ExifTag, const char*> tiffTexts[] = {{EXIF_TAG_MAKE, kCGImagePropertyTIFFMake},
                                                         {EXIF_TAG_MODEL, kCGImagePropertyTIFFModel},
                                                         {EXIF_TAG_DATE_TIME, kCGImagePropertyTIFFDateTime}};
    for (const auto& [tag, key] : tiffTexts)
        if (Text(Entry(exif, EXIF_IFD_0, tag), text))
            ImageDictionarySetString(SubDictionary(props, kCGImagePropertyTIFFDictionary), key, text);
    const std::pair<ExifTag, const char*> exifTexts[] = {
        {EXIF_TAG_DATE_TIME_ORIGINAL, kCGImagePropertyExifDateTimeOriginal},
        {EXIF_TAG_DATE_TIME_DIGITIZED, kCGImagePropertyExifDateTimeDigitized}};
    for (const auto& [tag, key] : exifTexts)
        if (Text(Entry(exif, EXIF_IFD_EXIF, tag), text))
            ImageDictionarySetString(SubDictionary(props, kCGImagePropertyExifDictionary), key, text);
    const ExifTag gpsTags[4] = {
        static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE),
        static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF), static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE)};
    const char* const gpsKeys[4] = {kCGImagePropertyGPSLatitudeRef, kCGImagePropertyGPSLatitude,
                                    kCGImagePropertyGPSLongitudeRef, kCGImagePropertyGPSLongitude};
    for (int i = 0; i < 4; ++i) {
        ExifEntry* e = Entry(exif, EXIF_IFD_GPS, gpsTags[i]);
        if (i % 2 == 0) {
            if (Text(e, text))
                ImageDictionarySetString(SubDictionary(props, kCGImagePropertyGPSDictionary), gpsKeys[i],
                                         text);
        } else if (Degrees(e, order, value)) {
            ImageDictionarySetNumber(SubDictionary(props, kCGImagePropertyGPSDictionary), gpsKeys[i], value);
        }
    }
    exif_data_unref(exif);
}

} // namespace ImageReaders
