// Cross-checks Image2D against exiftool: every fixture is written to a temp folder, read by
// "exiftool -j -n -G1" and by Image2D, and the fields compared one by one.
#include "Vireo/Support/Image2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <tuple>

#include <zlib.h>

#include "Vireo/Support/tests/CrossCheckProbe.h"
#include "Vireo/Support/tests/ImageFixtures.h"

using namespace Vireo;
using namespace ImageFixtures;
using CrossCheck::Fields;
using CrossCheck::Get;
using CrossCheck::Number;

namespace {

std::string Utf8(const unistring& u)
{
    std::string s;
    u.ConvertToStdString(s);
    return s;
}

struct Fixture
{
    std::string name; // file name with extension
    Bytes bytes;
};

ExifFixture Camera(int orientation)
{
    ExifFixture shape;
    shape.orientation = orientation;
    shape.make = "Canon";
    shape.model = "EOS 5D Mark II";
    shape.dateTime = "2011:01:02 03:04:05";
    shape.dateTimeOriginal = "2010:01:02 03:04:05";
    shape.dateTimeDigitized = "2010:06:07 08:09:10";
    return shape;
}

ExifFixture Gps(const std::string& latRef, double lat, const std::string& lonRef, double lon)
{
    ExifFixture shape;
    shape.gps = true;
    shape.latitudeRef = latRef;
    shape.latitude = lat;
    shape.longitudeRef = lonRef;
    shape.longitude = lon;
    return shape;
}

uint32_t Read(const Bytes& b, size_t at, int n, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(b.at(at + i)) << (8 * (big ? n - 1 - i : i));
    return v;
}

void Write(Bytes& b, size_t at, int n, uint32_t v)
{
    for (int i = 0; i < n; ++i)
        b.at(at + i) = uint8_t(v >> (8 * i));
}

// Rewrites a big-endian TIFF structure (no "Exif" prefix) in Intel byte order, as most cameras
// store it: every directory, entry and multi-byte value, following the EXIF and GPS links.
void SwapIfd(const Bytes& in, Bytes& out, size_t at)
{
    const uint32_t count = Read(in, at, 2, true);
    Write(out, at, 2, count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = at + 2 + 12 * i;
        const uint32_t tag = Read(in, e, 2, true), type = Read(in, e + 2, 2, true), n = Read(in, e + 4, 4, true);
        Write(out, e, 2, tag);
        Write(out, e + 2, 2, type);
        Write(out, e + 4, 4, n);
        const int unit = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 4 : 1;
        const uint32_t words = type == 5 ? n * 2 : n;
        const size_t bytes = size_t(unit) * words;
        const size_t data = bytes <= 4 ? e + 8 : Read(in, e + 8, 4, true);
        if (bytes > 4) Write(out, e + 8, 4, uint32_t(data));
        if (unit > 1)
            for (uint32_t k = 0; k < words; ++k)
                Write(out, data + k * unit, unit, Read(in, data + k * unit, unit, true));
        if (tag == 0x8769 || tag == 0x8825) SwapIfd(in, out, Read(in, e + 8, 4, true));
    }
    const size_t next = at + 2 + 12 * count;
    const uint32_t nextIfd = Read(in, next, 4, true);
    Write(out, next, 4, nextIfd);
    if (nextIfd != 0) SwapIfd(in, out, nextIfd);
}

Bytes IntelExif(const Bytes& motorolaWithPrefix)
{
    const Bytes in(motorolaWithPrefix.begin() + 6, motorolaWithPrefix.end());
    Bytes out = in;
    out[0] = out[1] = 'I';
    Write(out, 2, 2, 42);
    Write(out, 4, 4, Read(in, 4, 4, true));
    SwapIfd(in, out, Read(in, 4, 4, true));
    Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), out.begin(), out.end());
    return prefixed;
}

// A PNG of any colour type, depth and interlacing, uniform mid-grey with opaque alpha.
Bytes MakePNGOf(int w, int h, int colorType, int depth, bool interlaced)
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
    png_set_IHDR(png, info, w, h, depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                  : 4;
    std::vector<png_byte> row(size_t(w) * channels * (depth / 8), 0xFF);
    std::vector<png_bytep> rows(h, row.data());
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The pHYs chunk's unit set to 0 (aspect ratio only), its CRC recomputed.
Bytes AspectOnly(Bytes png)
{
    const Bytes type = {'p', 'H', 'Y', 's'};
    auto at = std::search(png.begin(), png.end(), type.begin(), type.end());
    if (at == png.end()) {
        ADD_FAILURE() << "no pHYs chunk";
        return png;
    }
    const size_t chunk = size_t(at - png.begin());
    png[chunk + 4 + 8] = 0;
    const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + chunk, 4 + 9);
    for (int i = 0; i < 4; ++i)
        png[chunk + 13 + i] = uint8_t(crc >> (8 * (3 - i)));
    return png;
}

// A BMP stored top-down: the same file with a negative height.
Bytes TopDown(Bytes bmp)
{
    int32_t height = int32_t(Read(bmp, 22, 4, false));
    Write(bmp, 22, 4, uint32_t(-height));
    return bmp;
}

// Adds the thumbnail directory (IFD1) every camera writes after IFD0, with values of its own
// that a reader must not take for the picture's: 72 dpi, orientation 1, another make.
Bytes WithThumbnailIfd(const Bytes& exif)
{
    Bytes tiff(exif.begin() + 6, exif.end());
    const size_t nextAt = 8 + 2 + 12 * Read(tiff, 8, 2, true);
    const size_t ifd1 = tiff.size() + (tiff.size() & 1);
    tiff.resize(ifd1);
    for (int i = 0; i < 4; ++i)
        tiff[nextAt + i] = uint8_t(ifd1 >> (8 * (3 - i)));
    WriteIfd(tiff, {Ascii(0x010F, "ThumbMaker"), Short(0x0112, 1), Rationals(0x011A, {{72, 1}}),
                    Rationals(0x011B, {{72, 1}}), Short(0x0128, 2)},
             0);
    Bytes out = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

// An animated GIF as editors write it: a looping application block, a comment, a control block
// before every frame, frames of differing sizes and offsets.
Bytes MakeAnimatedGIF(int w, int h, int frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GIFWrite, &error);
    GifColorType colors[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 1, 0, map);
    const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, sizeof netscape, netscape);
    EGifPutExtensionBlock(gif, sizeof loop, loop);
    EGifPutExtensionTrailer(gif);
    const char comment[] = "made for the cross-check";
    EGifPutComment(gif, comment);
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = 10;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        const int fw = std::max(1, w - f), fh = std::max(1, h - f);
        EGifPutImageDesc(gif, f % w, 0, fw - f % w > 0 ? fw - f % w : 1, fh, false, nullptr);
        const int lineWidth = fw - f % w > 0 ? fw - f % w : 1;
        std::vector<GifPixelType> line(lineWidth, GifPixelType(f & 1));
        for (int y = 0; y < fh; ++y)
            EGifPutLine(gif, line.data(), lineWidth);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::vector<Fixture> Fixtures()
{
    std::vector<Fixture> out;
    for (int o = 1; o <= 8; ++o)
        out.push_back({"orientation" + std::to_string(o) + ".jpg", MakeJPEG(16, 8, {true, 0, 1, 1, MakeExif(Camera(o))})});
    const std::tuple<const char*, const char*, double, const char*, double> places[] = {
        {"north_east", "N", 48.858222, "E", 2.2945},
        {"south_west", "S", 22.951916, "W", 43.210487},
        {"north_west", "N", 40.689247, "W", 74.044502},
        {"south_east", "S", 33.856784, "E", 151.215297},
    };
    for (const auto& [name, latRef, lat, lonRef, lon] : places)
        out.push_back({std::string("gps_") + name + ".jpg", MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(Gps(latRef, lat, lonRef, lon))})});
    // JFIF densities: per inch, per centimetre, and an aspect ratio only.
    out.push_back({"jfif_inch.jpg", MakeJPEG(8, 8, {true, 1, 96, 150, {}})});
    out.push_back({"jfif_cm.jpg", MakeJPEG(8, 8, {true, 2, 100, 50, {}})});
    out.push_back({"jfif_aspect.jpg", MakeJPEG(8, 8, {true, 0, 1, 1, {}})});
    ExifFixture dpi;
    dpi.xResolution = 300;
    dpi.yResolution = 240;
    dpi.resolutionUnit = 2;
    out.push_back({"exif_dpi.jpg", MakeJPEG(8, 8, {false, 0, 1, 1, MakeExif(dpi)})});
    ExifFixture dates;
    dates.dateTime = "2012:05:06 10:11:12";
    dates.dateTimeOriginal = "2012:05:06 10:11:12";
    out.push_back({"equal_dates.jpg", MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(dates)})});
    for (int o : {3, 6, 7}) {
        ExifFixture shape = Camera(o);
        shape.gps = true;
        shape.latitudeRef = "S";
        shape.latitude = 33.5;
        shape.longitudeRef = "E";
        shape.longitude = 18.25;
        shape.xResolution = 180;
        shape.yResolution = 90; // unequal, so a sideways picture must swap them
        shape.resolutionUnit = 2;
        out.push_back({"intel" + std::to_string(o) + ".jpg", MakeJPEG(12, 6, {false, 0, 1, 1, IntelExif(MakeExif(shape))})});
    }
    {
        ExifFixture shape = Camera(6);
        shape.xResolution = 350;
        shape.yResolution = 300;
        shape.resolutionUnit = 2;
        out.push_back({"thumbnail_ifd.jpg", MakeJPEG(12, 6, {true, 0, 1, 1, WithThumbnailIfd(MakeExif(shape))})});
        out.push_back({"thumbnail_ifd_intel.jpg",
                       MakeJPEG(12, 6, {true, 0, 1, 1, IntelExif(WithThumbnailIfd(MakeExif(shape)))})});
    }
    {
        // Makers pad their names with spaces and zeros.
        ExifFixture padded;
        padded.make = std::string("OLYMPUS IMAGING CORP.   ");
        padded.model = std::string("E-M5\0\0\0", 7);
        out.push_back({"padded_make.jpg", MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(padded)})});
    }
    out.push_back({"camera_only.jpg", MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(Camera(0))})});

    out.push_back({"rgb.png", MakePNG(9, 5)});
    out.push_back({"rgba.png", MakePNG(9, 5, {PNGFixture::kRGBA, 0, 0, {}})});
    out.push_back({"palette.png", MakePNG(9, 5, {PNGFixture::kPalette, 0, 0, {}})});
    out.push_back({"palette_trns.png", MakePNG(9, 5, {PNGFixture::kPaletteWithTransparency, 0, 0, {}})});
    out.push_back({"phys72.png", MakePNG(9, 5, {PNGFixture::kRGB, 2835, 2835, {}})});
    out.push_back({"phys_aspect.png", AspectOnly(MakePNG(9, 5, {PNGFixture::kRGB, 3000, 1500, {}}))});
    out.push_back({"phys300x150.png", MakePNG(9, 5, {PNGFixture::kRGB, 11811, 5906, {}})});
    {
        ExifFixture shape = Camera(6);
        shape.gps = true;
        shape.latitudeRef = "S";
        shape.latitude = 12.5;
        shape.longitudeRef = "W";
        shape.longitude = 7.25;
        Bytes exif = MakeExif(shape);
        out.push_back({"exif.png", MakePNG(9, 5, {PNGFixture::kRGB, 0, 0, Bytes(exif.begin() + 6, exif.end())})});
    }

    TIFFPage page;
    page.make = "Nikon";
    page.model = "D700";
    page.dateTime = "2009:08:07 06:05:04";
    page.xResolution = 300;
    page.yResolution = 300;
    out.push_back({"one_page.tif", MakeTIFF({page})});
    TIFFPage cm = page;
    cm.resolutionUnit = RESUNIT_CENTIMETER;
    cm.xResolution = 100;
    cm.yResolution = 50;
    out.push_back({"centimetres.tif", MakeTIFF({cm})});
    TIFFPage alpha;
    alpha.alpha = true;
    alpha.orientation = 8;
    out.push_back({"alpha_turned.tif", MakeTIFF({alpha})});
    TIFFPage turned = page;
    turned.orientation = 5;
    turned.xResolution = 200;
    turned.yResolution = 100;
    out.push_back({"turned.tif", MakeTIFF({turned})});
    TIFFPage second;
    second.width = 5;
    second.height = 3;
    out.push_back({"three_pages.tif", MakeTIFF({page, second, second})});

    out.push_back({"one_frame.gif", MakeGIF(7, 3, 1)});
    out.push_back({"four_frames.gif", MakeGIF(7, 3, 4)});
    out.push_back({"animated.gif", MakeAnimatedGIF(9, 6, 5)});
    out.push_back({"transparent.gif", MakeGIF(7, 3, 2, true)});

    out.push_back({"gray.png", MakePNGOf(5, 3, PNG_COLOR_TYPE_GRAY, 8, false)});
    out.push_back({"gray_alpha.png", MakePNGOf(5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false)});
    out.push_back({"rgba16.png", MakePNGOf(5, 3, PNG_COLOR_TYPE_RGBA, 16, false)});
    out.push_back({"interlaced.png", MakePNGOf(33, 17, PNG_COLOR_TYPE_RGB, 8, true)});
    out.push_back({"top_down.bmp", TopDown(MakeBMP(6, 4, 3780, 3780))});
    out.push_back({"dpi.bmp", MakeBMP(6, 4, 3780, 2835)});
    out.push_back({"no_dpi.bmp", MakeBMP(6, 4, 0, 0)});
    return out;
}

// Exiftool's numbers for one file, read the way the picture format defines them.
struct ToolView
{
    const Fields& f;

    std::optional<double> First(std::initializer_list<const char*> keys) const
    {
        for (const char* k : keys)
            if (auto v = Number(f, k)) return v;
        return std::nullopt;
    }
    std::optional<std::string> FirstText(std::initializer_list<const char*> keys) const
    {
        for (const char* k : keys)
            if (auto v = Get(f, k)) return v;
        return std::nullopt;
    }

    // Stored pixel size (exiftool never turns it for the orientation).
    std::pair<int, int> Size() const
    {
        auto size = Get(f, "Composite:ImageSize");
        int w = 0, h = 0;
        if (size) std::sscanf(size->c_str(), "%d%*[ x]%d", &w, &h);
        return {w, std::abs(h)}; // a top-down BMP stores a negative height
    }

    // Dots per inch. Exiftool reports each format's own unit: JFIF 1 = inch, 2 = cm; TIFF/EXIF
    // 2 = inch, 3 = cm; PNG pixels per metre; BMP pixels per metre. Image2D speaks inches.
    std::pair<double, double> DPI(const std::string& ext) const
    {
        if (ext == "png") {
            auto x = Number(f, "PNG-pHYs:PixelsPerUnitX"), y = Number(f, "PNG-pHYs:PixelsPerUnitY");
            auto unit = Number(f, "PNG-pHYs:PixelUnits");
            if (x && y && unit && *unit == 1) return {*x * 0.0254, *y * 0.0254};
            return {0, 0};
        }
        if (ext == "bmp") {
            auto x = Number(f, "File:PixelsPerMeterX"), y = Number(f, "File:PixelsPerMeterY");
            if (x && y) return {*x * 0.0254, *y * 0.0254};
            return {0, 0};
        }
        auto x = First({"IFD0:XResolution"}), y = First({"IFD0:YResolution"});
        if (x && y) {
            const double unit = First({"IFD0:ResolutionUnit"}).value_or(2);
            const double scale = unit == 3 ? 2.54 : 1;
            return {*x * scale, *y * scale};
        }
        auto jx = Number(f, "JFIF:XResolution"), jy = Number(f, "JFIF:YResolution");
        auto junit = Number(f, "JFIF:ResolutionUnit");
        if (jx && jy && junit) {
            if (*junit == 1) return {*jx, *jy};
            if (*junit == 2) return {*jx * 2.54, *jy * 2.54};
        }
        return {0, 0};
    }

    // Signed degrees: exiftool's -n GPS values are magnitudes beside an N/S or E/W reference.
    std::optional<double> Coordinate(const char* value, const char* ref, const char* negative) const
    {
        auto v = Number(f, std::string("GPS:") + value);
        if (!v) return std::nullopt;
        auto r = Get(f, std::string("GPS:") + ref);
        return r && *r == negative ? -std::fabs(*v) : std::fabs(*v);
    }
};

std::string Printed(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lf", v);
    return buf;
}

// "yyyy:mm:dd hh:mm:ss" as a sortable tuple; nullopt for other text.
using Stamp = std::tuple<int, int, int, int, int, int>;
std::optional<Stamp> ParseStamp(const std::string& text)
{
    int y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
    return Stamp{y, mo, d, h, mi, s};
}

Stamp StampOf(const DateTime& t)
{
    return Stamp{t.year, t.month, t.day, int(t.hours), t.minutes, t.seconds};
}

std::string Show(const Fields& f)
{
    std::string out;
    for (const auto& [k, v] : f)
        out += "  " + k + " = " + v + "\n";
    return out;
}

UniversalPath PathOf(const std::string& posix)
{
    UniversalPath path;
    unistring text;
    text.ConvertFromStdString(posix);
    EXPECT_TRUE(path.SetCommandLineFormat(text));
    return path;
}

void Compare(const Image2D& image, const Fields& fields, const std::string& ext);

} // namespace

TEST(ImageCrossCheck, FieldsMatchExiftool)
{
    CrossCheck::TempFolder folder("vireo_image_crosscheck");
    const std::vector<Fixture> fixtures = Fixtures();
    std::vector<std::string> paths;
    for (const Fixture& fx : fixtures)
        paths.push_back(folder.Write(fx.name, fx.bytes));
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("image", paths);
    if (probe.toolMissing) GTEST_SKIP() << "exiftool cross-check skipped: " << probe.message;

    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Fixture& fx = fixtures[i];
        auto found = probe.files.find(paths[i]);
        ASSERT_NE(found, probe.files.end()) << "exiftool did not report " << fx.name;
        const Fields& fields = found->second;
        SCOPED_TRACE(fx.name + "\nexiftool:\n" + Show(fields));
        const std::string ext = fx.name.substr(fx.name.rfind('.') + 1);

        ByteBuffer buffer(reinterpret_cast<const char*>(fx.bytes.data()), unsigned(fx.bytes.size()), 0);
        std::unique_ptr<Image2D> image(Image2D::LoadImage(buffer, QuadChar::kType_None, nullptr, -1, nullptr));
        ASSERT_NE(image, nullptr);
        {
            SCOPED_TRACE("loaded from memory");
            Compare(*image, fields, ext);
        }
        std::unique_ptr<Image2D> fromFile(Image2D::LoadImage(PathOf(paths[i])));
        ASSERT_NE(fromFile, nullptr);
        SCOPED_TRACE("loaded from the file");
        Compare(*fromFile, fields, ext);
    }
}

namespace {

void Compare(const Image2D& image_, const Fields& fields, const std::string& ext)
{
    const Image2D* image = &image_;
    const ToolView tool{fields};

    // Orientation: exiftool reads the TIFF/EXIF tag; Image2D says 0 when there is none.
    const int orientation = int(tool.First({"IFD0:Orientation"}).value_or(0));
    EXPECT_EQ(int(image->GetIntrinsicOrientation()), orientation);
    EXPECT_EQ(image->GetPhotoOrientation(), orientation);

    // Size: Image2D reports the displayed size, so a sideways orientation swaps exiftool's.
    auto [w, h] = tool.Size();
    ASSERT_GT(w, 0);
    if (Image2D::IsSideways(orientation)) std::swap(w, h);
    EXPECT_EQ(image->GetDimensions().width, w);
    EXPECT_EQ(image->GetDimensions().height, h);

    // Resolution, rounded as GetDPI rounds it, swapped with the size when sideways.
    auto [dx, dy] = tool.DPI(ext);
    if (Image2D::IsSideways(orientation)) std::swap(dx, dy);
    short hx = -1, hy = -1;
    const bool hasDPI = image->GetDPI(hx, hy);
    const bool expectDPI = dx >= 1 && dy >= 1 && dx < 32000 && dy < 32000 && !(ext == "bmp" && dx < 10 && dy < 10);
    EXPECT_EQ(hasDPI, expectDPI) << "exiftool dpi " << dx << " x " << dy;
    if (hasDPI && expectDPI) {
        EXPECT_EQ(hx, short(dx + 0.5));
        EXPECT_EQ(hy, short(dy + 0.5));
    }

    // Frames: GIF frames, TIFF directories (exiftool names each page's group IFD0, IFD1, ...).
    unsigned frames = 1;
    if (ext == "gif") frames = unsigned(tool.First({"GIF:FrameCount"}).value_or(1));
    if (ext == "tif")
        while (Get(fields, "IFD" + std::to_string(frames) + ":ImageWidth")) ++frames;
    EXPECT_EQ(image->GetFrameCount(), frames);

    // Alpha: a colour type with an alpha channel (PNG 4 and 6), TIFF extra samples; indexed
    // pictures (PNG palette, GIF) never count as having alpha, even with a transparent entry.
    bool alpha = false;
    if (ext == "png") {
        const int colorType = int(Number(fields, "PNG:ColorType").value_or(0));
        alpha = colorType == 4 || colorType == 6;
    }
    if (ext == "tif") alpha = Number(fields, "IFD0:ExtraSamples").has_value();
    EXPECT_EQ(image->HasAlpha(), alpha);

    // Camera.
    EXPECT_EQ(Utf8(image->GetCameraMake()), tool.FirstText({"IFD0:Make"}).value_or(""));
    EXPECT_EQ(Utf8(image->GetCameraModel()), tool.FirstText({"IFD0:Model"}).value_or(""));

    // GPS, printed with six decimals as Image2D prints it.
    auto lat = tool.Coordinate("GPSLatitude", "GPSLatitudeRef", "S");
    auto lon = tool.Coordinate("GPSLongitude", "GPSLongitudeRef", "W");
    EXPECT_EQ(Utf8(image->GetLatitude()), lat ? Printed(*lat) : "");
    EXPECT_EQ(Utf8(image->GetLongitude()), lon ? Printed(*lon) : "");

    // Dates: creation is the earliest of modify/original/digitized (exiftool's ModifyDate,
    // DateTimeOriginal and CreateDate), modification the latest when later than creation.
    std::vector<Stamp> stamps;
    for (const char* key : {"IFD0:ModifyDate", "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate"})
        if (auto text = Get(fields, key))
            if (auto s = ParseStamp(*text)) stamps.push_back(*s);
    if (stamps.empty()) {
        EXPECT_TRUE(image->GetCreationTime().IsEmpty());
        EXPECT_TRUE(image->GetModificationTime().IsEmpty());
    } else {
        const Stamp first = *std::min_element(stamps.begin(), stamps.end());
        const Stamp last = *std::max_element(stamps.begin(), stamps.end());
        ASSERT_FALSE(image->GetCreationTime().IsEmpty());
        EXPECT_EQ(StampOf(image->GetCreationTime()), first);
        if (last == first) {
            EXPECT_TRUE(image->GetModificationTime().IsEmpty());
        } else {
            ASSERT_FALSE(image->GetModificationTime().IsEmpty());
            EXPECT_EQ(StampOf(image->GetModificationTime()), last);
        }
    }
}

} // namespace

// The fixtures must carry what they claim, or the comparison above proves nothing.
TEST(ImageCrossCheck, FixturesCarryTheFieldsUnderTest)
{
    CrossCheck::TempFolder folder("vireo_image_crosscheck_fixtures");
    const std::vector<Fixture> fixtures = Fixtures();
    std::vector<std::string> paths;
    for (const Fixture& fx : fixtures)
        paths.push_back(folder.Write(fx.name, fx.bytes));
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("image", paths);
    if (probe.toolMissing) GTEST_SKIP() << "exiftool cross-check skipped: " << probe.message;

    std::set<int> orientations;
    std::set<std::string> refs;
    unsigned maxGifFrames = 0;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Fields& f = probe.files.at(paths[i]);
        if (auto o = Number(f, "IFD0:Orientation")) orientations.insert(int(*o));
        if (auto r = Get(f, "GPS:GPSLatitudeRef")) refs.insert(*r);
        if (auto r = Get(f, "GPS:GPSLongitudeRef")) refs.insert(*r);
        if (auto n = Number(f, "GIF:FrameCount")) maxGifFrames = std::max(maxGifFrames, unsigned(*n));
    }
    EXPECT_EQ(orientations, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(refs, (std::set<std::string>{"N", "S", "E", "W"}));
    EXPECT_EQ(maxGifFrames, 5u);
    EXPECT_TRUE(Number(probe.files.at(folder.path.string() + "/three_pages.tif"), "IFD2:ImageWidth"));
    EXPECT_EQ(Get(probe.files.at(folder.path.string() + "/intel6.jpg"), "File:ExifByteOrder"), "II");
    EXPECT_EQ(Number(probe.files.at(folder.path.string() + "/gray_alpha.png"), "PNG:ColorType"), 4);
    EXPECT_EQ(Number(probe.files.at(folder.path.string() + "/phys_aspect.png"), "PNG-pHYs:PixelUnits"), 0);
    for (const char* name : {"/thumbnail_ifd.jpg", "/thumbnail_ifd_intel.jpg"})
        EXPECT_EQ(Get(probe.files.at(folder.path.string() + name), "IFD1:Make"), "ThumbMaker") << name;
}

// Thumbnails read back by exiftool: PNG for "PNGf", JPEG otherwise, of the size handed back.
TEST(ImageCrossCheck, ThumbnailsAreWhatExiftoolSees)
{
    CrossCheck::TempFolder folder("vireo_image_crosscheck_thumbnails");
    const std::set<std::string> sources = {"orientation1.jpg", "orientation6.jpg", "orientation7.jpg", "rgba.png",
                                           "four_frames.gif",  "three_pages.tif",  "dpi.bmp",          "intel3.jpg"};
    struct Made
    {
        std::string path, type;
        int width, height;
    };
    std::vector<Made> made;
    for (const Fixture& fx : Fixtures()) {
        if (!sources.count(fx.name)) continue;
        ByteBuffer buffer(reinterpret_cast<const char*>(fx.bytes.data()), unsigned(fx.bytes.size()), 0);
        std::unique_ptr<Image2D> image(Image2D::LoadImage(buffer, QuadChar::kType_None, nullptr, -1, nullptr));
        ASSERT_NE(image, nullptr) << fx.name;
        const CoordSize shown = image->GetDimensions();
        for (const QuadChar& type : {QuadChar::kType_PNG, QuadChar::kType_JPEG})
            for (double scale : {1.0, 0.5, 3.0}) {
                SCOPED_TRACE(fx.name + " at " + std::to_string(scale));
                unsigned char* bytes = nullptr;
                unsigned length = 0;
                CoordSize size(std::max(1.0, std::floor(shown.width * scale)), std::max(1.0, std::floor(shown.height * scale)));
                const Error error = image->CreateThumbnail(type, 0.8f, bytes, size, length);
                ASSERT_FALSE(error) << error.GetCode();
                ASSERT_NE(bytes, nullptr);
                const std::string name = fx.name + "_" + std::to_string(made.size()) + (type == QuadChar::kType_PNG ? ".png" : ".jpg");
                const std::string path = folder.Write(name, std::string(reinterpret_cast<char*>(bytes), length));
                std::free(bytes);
                made.push_back({path, type == QuadChar::kType_PNG ? "PNG" : "JPEG", int(size.width), int(size.height)});
            }
    }
    ASSERT_EQ(made.size(), sources.size() * 6);
    std::vector<std::string> paths;
    for (const Made& m : made)
        paths.push_back(m.path);
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("image", paths);
    if (probe.toolMissing) GTEST_SKIP() << "exiftool cross-check skipped: " << probe.message;
    for (const Made& m : made) {
        SCOPED_TRACE(m.path);
        const Fields& f = probe.files.at(m.path);
        EXPECT_EQ(Get(f, "File:FileType"), m.type);
        EXPECT_EQ(ToolView{f}.Size(), std::make_pair(m.width, m.height));
        EXPECT_FALSE(Get(f, "ExifTool:Error")) << *Get(f, "ExifTool:Error");
        EXPECT_FALSE(Get(f, "ExifTool:Warning")) << *Get(f, "ExifTool:Warning");
    }
}
