#include "Vireo/Support/Image2D.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "Vireo/Support/tests/ImageFixtures.h"

using namespace Vireo;
using namespace ImageFixtures;

namespace {

std::unique_ptr<ByteBuffer> BufferOf(const Bytes& bytes)
{
    return std::make_unique<ByteBuffer>(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                        0);
}

std::unique_ptr<Image2D> Load(const Bytes& bytes, QuadChar type = QuadChar::kType_None,
                              PhotoOrientation orientation = -1, PListMetadata* metadata = nullptr)
{
    return std::unique_ptr<Image2D>(
        Image2D::LoadImage(BufferOf(bytes), type, nullptr, orientation, metadata));
}

// A thumbnail's bytes, freed with free.
struct Thumbnail
{
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    CoordSize size;
    Error error;
    ~Thumbnail() { std::free(bytes); }
};

std::unique_ptr<Thumbnail> MakeThumbnail(const Image2D& image, QuadChar type, double w, double h)
{
    auto t = std::make_unique<Thumbnail>();
    t->size = CoordSize(w, h);
    t->error = image.CreateThumbnail(type, 0.8f, t->bytes, t->size, t->length);
    return t;
}

bool IsPNG(const Thumbnail& t)
{
    return t.length > 8 && std::memcmp(t.bytes, "\x89PNG\r\n\x1A\n", 8) == 0;
}

bool IsJPEG(const Thumbnail& t)
{
    return t.length > 4 && t.bytes[0] == 0xFF && t.bytes[1] == 0xD8;
}

std::string Utf8(const unistring& u)
{
    std::string s;
    u.ConvertToStdString(s);
    return s;
}

std::string TempFile(const std::string& name, const Bytes& bytes)
{
    // Test processes run side by side: the process id keeps their files apart.
    const std::string path = testing::TempDir() + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

UniversalPath PathOf(const std::string& posix)
{
    UniversalPath path;
    unistring text;
    text.ConvertFromStdString(posix);
    EXPECT_TRUE(path.SetCommandLineFormat(text));
    return path;
}

} // namespace

TEST(Image2DTest, EachFormatGivesItsSizeFramesAndAlpha)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        QuadChar type;
        int width, height;
        uint32_t frames;
        bool alpha;
    };
    const Case cases[] = {
        {"jpeg", MakeJPEG(40, 20), QuadChar::kType_JPEG, 40, 20, 1, false},
        {"png rgb", MakePNG(33, 17), QuadChar::kType_PNG, 33, 17, 1, false},
        {"png rgba", MakePNG(8, 8, {PNGFixture::kRGBA, 0, 0, {}}), QuadChar::kType_None, 8, 8, 1, true},
        // An indexed picture with a transparent entry still reports no alpha.
        {"png palette", MakePNG(8, 8, {PNGFixture::kPaletteWithTransparency, 0, 0, {}}), QuadChar::kType_None, 8,
         8, 1, false},
        {"gif 3 frames", MakeGIF(12, 6, 3), QuadChar::kType_GIFf, 12, 6, 3, false},
        {"gif transparent", MakeGIF(12, 6, 1, true), QuadChar::kType_None, 12, 6, 1, false},
        {"tiff 2 pages", MakeTIFF({TIFFPage{}, TIFFPage{}}), QuadChar::kType_TIFF, 8, 4, 2, false},
        {"tiff alpha", MakeTIFF({TIFFPage{6, 5, "", "", "", 0, 0, RESUNIT_INCH, true, 0}}),
         QuadChar::kType_None, 6, 5, 1, true},
        {"bmp", MakeBMP(9, 7, 2835, 2835), QuadChar::kType_BMP, 9, 7, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Load(c.bytes, c.type);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDimensions(), CoordSize(c.width, c.height));
        EXPECT_EQ(image->GetFrameCount(), c.frames);
        EXPECT_EQ(image->HasAlpha(), c.alpha);
        EXPECT_EQ(image->GetType(), c.type);
        EXPECT_EQ(image->GetPhotoOrientation(), 0); // no orientation stored: the intrinsic 0
    }
}

TEST(Image2DTest, DamagedOrForeignBytesDoNotLoad)
{
    Bytes truncatedJPEG = MakeJPEG(16, 16);
    truncatedJPEG.resize(20);
    Bytes zeroWidthPNG = MakePNG(4, 4);
    zeroWidthPNG[16] = zeroWidthPNG[17] = zeroWidthPNG[18] = zeroWidthPNG[19] = 0;
    Bytes gifHeaderOnly = {'G', 'I', 'F', '8', '9', 'a'};
    Bytes zeroHeightBMP = MakeBMP(4, 4, 0, 0);
    zeroHeightBMP[22] = zeroHeightBMP[23] = zeroHeightBMP[24] = zeroHeightBMP[25] = 0;
    const Bytes cases[] = {
        {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, truncatedJPEG, zeroWidthPNG, gifHeaderOnly, zeroHeightBMP};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Load(cases[i]));
    }
}

TEST(Image2DTest, TypesOutsideTheNativeSetAreRefusedFromMemory)
{
    const Bytes jpeg = MakeJPEG(8, 8);
    for (QuadChar type : {QuadChar::kType_MP3, QuadChar::kType_SVG, QuadChar('x', 'y', 'z', 'w')}) {
        // The buffer handed over is released on refusal (a leak shows under the sanitizer).
        EXPECT_FALSE(Load(jpeg, type));
        ByteBuffer borrowed(reinterpret_cast<const char*>(jpeg.data()), unsigned(jpeg.size()), 0);
        EXPECT_EQ(Image2D::LoadImage(borrowed, type, nullptr, -1, nullptr), nullptr);
    }
}

TEST(Image2DTest, OrientationSwapsSizeAndResolution)
{
    ExifFixture exif;
    exif.orientation = 6;
    exif.xResolution = 300;
    exif.yResolution = 150;
    exif.resolutionUnit = 2;
    const Bytes jpeg = MakeJPEG(40, 20, {true, 0, 1, 1, MakeExif(exif)});
    short x = 0, y = 0;

    auto image = Load(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetIntrinsicOrientation(), 6u);
    EXPECT_EQ(image->GetPhotoOrientation(), 6);
    EXPECT_EQ(image->GetDimensions(), CoordSize(20, 40));
    ASSERT_TRUE(image->GetDPI(x, y));
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 300);
    image->SetPhotoOrientation(1);
    EXPECT_EQ(image->GetDimensions(), CoordSize(40, 20));
    ASSERT_TRUE(image->GetDPI(x, y));
    EXPECT_EQ(x, 300);

    image = Load(jpeg);
    image->SetPhotoOrientation(8); // sideways to sideways: nothing swaps
    EXPECT_EQ(image->GetDimensions(), CoordSize(20, 40));
    EXPECT_EQ(image->GetPhotoOrientation(), 8);

    // An orientation given by the caller wins over the stored one.
    image = Load(jpeg, QuadChar::kType_JPEG, 1);
    EXPECT_EQ(image->GetIntrinsicOrientation(), 6u);
    EXPECT_EQ(image->GetDimensions(), CoordSize(40, 20));
}

TEST(Image2DTest, ResolutionsFromJFIFPhysicalChunksAndBitmapHeaders)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool ok;
        short x, y;
    };
    const Case cases[] = {
        // Dots per centimetre become dots per inch.
        {"jfif per cm", MakeJPEG(8, 8, {true, 2, 100, 50, {}}), true, 254, 127},
        {"jfif per inch", MakeJPEG(8, 8, {true, 1, 72, 96, {}}), true, 72, 96},
        {"jfif aspect only", MakeJPEG(8, 8, {true, 0, 1, 1, {}}), false, 0, 0},
        {"no jfif", MakeJPEG(8, 8, {false, 0, 1, 1, {}}), false, 0, 0},
        {"png 5 dpi", MakePNG(4, 4, {PNGFixture::kRGB, 197, 197, {}}), true, 5, 5},
        {"png 32000 dpi", MakePNG(4, 4, {PNGFixture::kRGB, 1259843, 1259843, {}}), false, 0, 0},
        {"png 31999 dpi", MakePNG(4, 4, {PNGFixture::kRGB, 1259803, 1259803, {}}), true, 31999, 31999},
        {"png no pHYs", MakePNG(4, 4), false, 0, 0},
        {"bmp 5 dpi", MakeBMP(4, 4, 197, 197), false, 0, 0},
        {"bmp 5 by 300 dpi", MakeBMP(4, 4, 197, 11811), true, 5, 300},
        {"bmp 72 dpi", MakeBMP(4, 4, 2835, 2835), true, 72, 72},
        {"tiff per cm", MakeTIFF({TIFFPage{8, 4, "", "", "", 100, 100, RESUNIT_CENTIMETER, false, 0}}), true,
         254, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Load(c.bytes, c.name[0] == 'b' ? QuadChar::kType_BMP : QuadChar::kType_None);
        ASSERT_TRUE(image);
        short x = -7, y = -7;
        EXPECT_EQ(image->GetDPI(x, y), c.ok);
        EXPECT_EQ(x, c.ok ? c.x : -7); // untouched on failure
        EXPECT_EQ(y, c.ok ? c.y : -7);
    }
}

TEST(Image2DTest, CameraTimesAndPositionFromExif)
{
    ExifFixture exif;
    exif.make = "Canon  ";
    exif.model = "EOS 5D";
    exif.dateTime = "2011:01:02 03:04:05";
    exif.dateTimeOriginal = "2010:01:02 03:04:05";
    exif.gps = true;
    exif.latitudeRef = "S";
    exif.latitude = 12.5;
    exif.longitudeRef = "W";
    exif.longitude = 100.25;
    auto image = Load(MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(exif)}));
    ASSERT_TRUE(image);
    EXPECT_EQ(Utf8(image->GetCameraMake()), "Canon");
    EXPECT_EQ(Utf8(image->GetCameraModel()), "EOS 5D");
    EXPECT_EQ(Utf8(image->GetLatitude()), "-12.500000");
    EXPECT_EQ(Utf8(image->GetLongitude()), "-100.250000");
    EXPECT_EQ(image->GetCreationTime().year, 2010);
    EXPECT_EQ(image->GetModificationTime().year, 2011);
    EXPECT_EQ(image->GetModificationTime().hours, 3);

    // The same picture in PNG's EXIF chunk (a bare TIFF structure).
    const Bytes block = MakeExif(exif);
    auto png = Load(MakePNG(4, 4, {PNGFixture::kRGB, 0, 0, Bytes(block.begin() + 6, block.end())}));
    ASSERT_TRUE(png);
    EXPECT_EQ(Utf8(png->GetCameraMake()), "Canon");
    EXPECT_EQ(Utf8(png->GetLatitude()), "-12.500000");

    // Equal times leave no modification time; a north-east position stays positive.
    ExifFixture same;
    same.dateTime = same.dateTimeOriginal = same.dateTimeDigitized = "2010:01:02 03:04:05";
    same.gps = true;
    same.latitudeRef = "N";
    same.latitude = 1.5;
    same.longitudeRef = "E";
    same.longitude = 2.25;
    image = Load(MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(same)}));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->GetCreationTime().IsEmpty());
    EXPECT_TRUE(image->GetModificationTime().IsEmpty());
    EXPECT_EQ(Utf8(image->GetLatitude()), "1.500000");
    EXPECT_EQ(Utf8(image->GetLongitude()), "2.250000");

    // Nothing stored: nothing reported.
    image = Load(MakeJPEG(8, 8));
    EXPECT_TRUE(image->GetLatitude().empty());
    EXPECT_TRUE(image->GetCameraMake().empty());
    EXPECT_TRUE(image->GetCreationTime().IsEmpty());
}

TEST(Image2DTest, TIFFFilesCarryTheirOwnExifAndGPSDirectories)
{
    ExifFixture exif;
    exif.make = "Fuji";
    exif.dateTime = "2014:01:01 00:00:00";
    exif.dateTimeOriginal = "2013:06:07 08:09:10";
    exif.gps = true;
    exif.latitudeRef = "S";
    exif.latitude = 33.875;
    exif.longitudeRef = "E";
    exif.longitude = 151.2;
    auto image = Load(MakeExif(exif, 6, 4), QuadChar::kType_TIFF);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), CoordSize(6, 4));
    EXPECT_EQ(Utf8(image->GetCameraMake()), "Fuji");
    EXPECT_EQ(image->GetCreationTime().year, 2013);
    EXPECT_EQ(image->GetModificationTime().year, 2014);
    EXPECT_EQ(Utf8(image->GetLatitude()), "-33.875000");
    EXPECT_EQ(Utf8(image->GetLongitude()), "151.200000");
    auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 6, 4);
    ASSERT_EQ(t->error.GetCode(), 0);
    const Pixels p = DecodePNG(t->bytes, t->length);
    ASSERT_EQ(p.width, 6);
    EXPECT_EQ(p.At(0, 0)[0], 255);
    EXPECT_EQ(p.At(5, 3)[2], 255);
}

TEST(Image2DTest, TIFFTagsGiveCameraAndDate)
{
    auto image =
        Load(MakeTIFF({TIFFPage{8, 4, "Nikon", "D90", "2009:08:07 06:05:04", 0, 0, RESUNIT_INCH, false, 0}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(Utf8(image->GetCameraMake()), "Nikon");
    EXPECT_EQ(Utf8(image->GetCameraModel()), "D90");
    EXPECT_EQ(image->GetCreationTime().year, 2009);
    EXPECT_EQ(image->GetCreationTime().month, 8);
}

TEST(Image2DTest, PropertyListFillsWhatTheTIFFDictionaryLacks)
{
    ExifFixture exif;
    exif.orientation = 1; // gives the picture a TIFF dictionary without make or model
    const std::string plist = "<plist><dict><key>Make</key><string>Plist Make</string>"
                              "<key>Model</key><string>Caf\xC3\xA9 Cam</string>"
                              "<key>DateTime</key><string>2001-02-03 04:05:06 UTC</string></dict></plist>";
    ByteBuffer plistBuffer(plist.data(), unsigned(plist.size()), 0);
    std::unique_ptr<PListMetadata> metadata(PListMetadata::Load(&plistBuffer));
    auto image =
        Load(MakeJPEG(8, 8, {true, 0, 1, 1, MakeExif(exif)}), QuadChar::kType_None, -1, metadata.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(Utf8(image->GetCameraMake()), "Plist Make");
    EXPECT_EQ(Utf8(image->GetCameraModel()), "Caf\xC3\xA9 Cam");
    EXPECT_EQ(image->GetCreationTime().year, 2001);
}

TEST(Image2DTest, TimestampTextsInTheirForms)
{
    struct Case
    {
        const char16_t* text;
        int year, month, day, hours, minutes, seconds;
    };
    const Case cases[] = {
        {u"2012:05:06 10:11:12", 2012, 5, 6, 10, 11, 12},
        {u"2012-05-06 10:11:12.5 UTC", 2012, 5, 6, 10, 11, 12},
        {u"2012-05-06 10:11:12 UTC", 2012, 5, 6, 10, 11, 12},
        {u"2012:05:06 10: 1: 2", 2012, 5, 6, 10, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        const DateTime t = Image2D::ConvertTimestamp(c.text);
        ASSERT_FALSE(t.IsEmpty());
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.GetHour(), c.hours);
        EXPECT_EQ(t.GetMinute(), c.minutes);
        EXPECT_EQ(t.GetSec(), c.seconds);
    }
    EXPECT_TRUE(Image2D::ConvertTimestamp(u"").IsEmpty());
    EXPECT_TRUE(Image2D::ConvertTimestamp(u"    :  :     :  :  ").IsEmpty());
}

TEST(Image2DTest, ThumbnailFormatFollowsItsType)
{
    auto image = Load(MakeJPEG(64, 32));
    ASSERT_TRUE(image);
    struct Case
    {
        QuadChar type;
        bool png;
    };
    for (const Case& c : {Case{QuadChar::kType_PNG, true}, Case{QuadChar::kType_JPEG, false},
                          Case{QuadChar::kType_TIFF, false}, Case{QuadChar('a', 'b', 'c', 'd'), false}}) {
        auto t = MakeThumbnail(*image, c.type, 32, 16);
        ASSERT_EQ(t->error.GetCode(), 0);
        EXPECT_EQ(IsPNG(*t), c.png);
        EXPECT_EQ(IsJPEG(*t), !c.png);
        const Pixels p = c.png ? DecodePNG(t->bytes, t->length) : DecodeJPEG(t->bytes, t->length);
        EXPECT_EQ(p.width, 32);
        EXPECT_EQ(p.height, 16);
        EXPECT_EQ(t->size, CoordSize(32, 16));
    }
}

TEST(Image2DTest, ThumbnailRequestsThatCannotBeMet)
{
    auto image = Load(MakeJPEG(16, 16));
    ASSERT_TRUE(image);
    for (CoordSize size : {CoordSize(0, 100), CoordSize(100, 0), CoordSize(-5, -5)}) {
        auto t = MakeThumbnail(*image, QuadChar::kType_PNG, size.width, size.height);
        EXPECT_EQ(t->error.GetCode(), Error(-1).GetCode());
        EXPECT_EQ(t->bytes, nullptr);
        EXPECT_EQ(t->length, 0u);
    }
}

TEST(Image2DTest, ThumbnailIsStretchedToTheExactTargetAndTurnedUpright)
{
    ExifFixture exif;
    exif.orientation = 6; // stored left red, right blue; upright: top red, bottom blue
    auto image = Load(MakeJPEG(80, 40, {true, 0, 1, 1, MakeExif(exif)}));
    ASSERT_TRUE(image);
    auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 20, 40);
    ASSERT_EQ(t->error.GetCode(), 0);
    Pixels p = DecodePNG(t->bytes, t->length);
    ASSERT_EQ(p.width, 20);
    ASSERT_EQ(p.height, 40);
    EXPECT_GT(p.At(10, 5)[0], 200); // red at the top
    EXPECT_LT(p.At(10, 5)[2], 60);
    EXPECT_GT(p.At(10, 34)[2], 200); // blue at the bottom
    EXPECT_LT(p.At(10, 34)[0], 60);

    // A target of another shape than the picture is filled whole.
    t = MakeThumbnail(*image, QuadChar::kType_PNG, 50, 10);
    ASSERT_EQ(t->error.GetCode(), 0);
    p = DecodePNG(t->bytes, t->length);
    EXPECT_EQ(p.width, 50);
    EXPECT_EQ(p.height, 10);
    EXPECT_EQ(p.At(0, 0)[3], 255);
    EXPECT_EQ(p.At(49, 9)[3], 255);
}

TEST(Image2DTest, ThumbnailsOfEveryDecodedFormat)
{
    const Bytes inputs[] = {MakePNG(30, 10, {PNGFixture::kRGBA, 0, 0, {}}), MakeGIF(30, 10, 2, false),
                            MakeTIFF({TIFFPage{30, 10, "", "", "", 0, 0, RESUNIT_INCH, false, 0}}),
                            MakeBMP(30, 10, 0, 0)};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE(i);
        auto image = Load(inputs[i]);
        ASSERT_TRUE(image);
        auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 15, 5);
        ASSERT_EQ(t->error.GetCode(), 0);
        const Pixels p = DecodePNG(t->bytes, t->length);
        ASSERT_EQ(p.width, 15);
        ASSERT_EQ(p.height, 5);
        EXPECT_GT(p.At(2, 2)[0], 200); // the left half is red in every fixture
        EXPECT_LT(p.At(2, 2)[2], 60);
    }
    // A GIF's transparent colour (red here) leaves its pixels clear.
    auto gif = Load(MakeGIF(30, 10, 1, true));
    ASSERT_TRUE(gif);
    auto t = MakeThumbnail(*gif, QuadChar::kType_PNG, 30, 10);
    ASSERT_EQ(t->error.GetCode(), 0);
    const Pixels p = DecodePNG(t->bytes, t->length);
    ASSERT_EQ(p.width, 30);
    EXPECT_EQ(p.At(2, 2)[3], 0);
    EXPECT_EQ(p.At(27, 2)[3], 255);
    EXPECT_GT(p.At(27, 2)[2], 200);
}

namespace {

class HalvingConstraint : public ImageConstraint
{
public:
    CoordSize ConstrainThumbnailDimensions(const CoordSize& size, const QuadChar&, bool& reduced) override
    {
        reduced = true;
        return CoordSize(size.width / 2, size.height / 2);
    }
    CoordSize MaximumThumbnailDimensions(const QuadChar&) override { return CoordSize(640, 480); }
    bool ImageSizeCanBeRendered(unsigned, const QuadChar&) override { return true; }
    float ScreenScale() override { return 2; }
};

struct ConstraintScope
{
    explicit ConstraintScope(ImageConstraint* c) { Image2D::SetConstraint(c); }
    ~ConstraintScope() { Image2D::SetConstraint(nullptr); }
};

} // namespace

TEST(Image2DTest, InstalledConstraintBoundsThumbnails)
{
    bool reduced = false;
    EXPECT_EQ(Image2D::MaximumThumbnailDimensions(QuadChar::kType_JPEG), CoordSize(32768, 32768));
    EXPECT_EQ(Image2D::ConstrainThumbnailDimensions(CoordSize(10, 20), QuadChar::kType_JPEG, reduced),
              CoordSize(10, 20));
    EXPECT_FALSE(reduced);

    HalvingConstraint constraint;
    ConstraintScope scope(&constraint);
    EXPECT_EQ(Image2D::MaximumThumbnailDimensions(QuadChar::kType_JPEG), CoordSize(640, 480));
    auto image = Load(MakePNG(64, 64));
    ASSERT_TRUE(image);
    auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 40, 20);
    ASSERT_EQ(t->error.GetCode(), 0);
    EXPECT_EQ(t->size, CoordSize(20, 10)); // the size used is written back
    const Pixels p = DecodePNG(t->bytes, t->length);
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.height, 10);
}

TEST(Image2DTest, OversizedPicturesAreRefusedBeforeDecoding)
{
    // Headers announcing huge pictures over a few bytes of data.
    Bytes png = MakePNG(4, 4);
    const uint8_t big[4] = {0, 0, 0xEA, 0x60}; // 60000
    std::memcpy(png.data() + 16, big, 4);
    std::memcpy(png.data() + 20, big, 4);
    Bytes bmp = MakeBMP(4, 4, 0, 0);
    bmp[18] = 0x60, bmp[19] = 0xEA, bmp[22] = 0x60, bmp[23] = 0xEA;
    Bytes gif = MakeGIF(4, 4, 1);
    gif[6] = gif[8] = 0xFF;
    gif[7] = gif[9] = 0xFF;
    const Bytes cases[] = {png, bmp, gif};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto image = Load(cases[i]);
        ASSERT_TRUE(image); // the header is readable
        EXPECT_GE(image->GetDimensions().width, 60000.0);
        auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 100, 100);
        EXPECT_EQ(t->error.GetCode(), Error(-1).GetCode());
        EXPECT_EQ(t->bytes, nullptr);
    }
}

TEST(Image2DTest, PDFPageSizeAndThumbnails)
{
    const Bytes pdf = MakePDF(612, 792);
    auto image = Load(pdf, QuadChar::kType_PDF);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), CoordSize(612, 792));
    EXPECT_EQ(image->GetPhotoOrientation(), 1);
    EXPECT_EQ(image->GetIntrinsicOrientation(), 1u);
    short x = 0, y = 0;
    EXPECT_FALSE(image->GetDPI(x, y));

    // Smaller than the page: rendered at the page size, then reduced.
    auto t = MakeThumbnail(*image, QuadChar::kType_PNG, 100, 100);
    ASSERT_EQ(t->error.GetCode(), 0);
    Pixels p = DecodePNG(t->bytes, t->length);
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 100);

    // Larger: rendered directly at 1000/792, the page at the bottom left.
    t = MakeThumbnail(*image, QuadChar::kType_PNG, 1000, 1000);
    ASSERT_EQ(t->error.GetCode(), 0);
    p = DecodePNG(t->bytes, t->length);
    ASSERT_EQ(p.width, 1000);
    ASSERT_EQ(p.height, 1000);
    EXPECT_EQ(p.At(900, 500)[3], 0);   // beyond the page's 773 pixels: nothing drawn
    EXPECT_EQ(p.At(700, 500)[3], 255); // the white page
    EXPECT_GT(p.At(700, 500)[1], 240);
    const uint8_t* square = p.At(60, 940); // the red square at the page's origin, 126 pixels wide
    EXPECT_GT(square[0], 200);
    EXPECT_LT(square[1], 60);
    const uint8_t* above = p.At(60, 860);
    EXPECT_GT(above[1], 240);

    EXPECT_FALSE(Load(Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}, QuadChar::kType_PDF));
}

TEST(Image2DTest, LoadingFromFiles)
{
    const std::string jpegPath = TempFile("vireo_image_test.jpg", MakeJPEG(24, 12));
    std::unique_ptr<Image2D> image(Image2D::LoadImage(PathOf(jpegPath)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetType(), QuadChar::kType_JPEG);
    EXPECT_EQ(image->GetDimensions(), CoordSize(24, 12));
    EXPECT_EQ(image->GetDataBuffer(), nullptr);
    EXPECT_FALSE(image->GetPath().IsEmpty());
    auto t = MakeThumbnail(*image, QuadChar::kType_JPEG, 12, 6);
    EXPECT_EQ(t->error.GetCode(), 0);

    const std::string pdfPath = TempFile("vireo_image_test.pdf", MakePDF(300, 200));
    image.reset(Image2D::LoadImage(PathOf(pdfPath)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), CoordSize(300, 200));
    t = MakeThumbnail(*image, QuadChar::kType_PNG, 150, 100);
    ASSERT_EQ(t->error.GetCode(), 0);
    EXPECT_EQ(DecodePNG(t->bytes, t->length).width, 150);

    // SVG: fixed answers and an empty thumbnail.
    image.reset(Image2D::LoadImage(PathOf(testing::TempDir() + "drawing.svg")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), CoordSize(0, 0));
    EXPECT_EQ(image->GetPhotoOrientation(), 1);
    EXPECT_TRUE(image->HasAlpha());
    short x = 0, y = 0;
    ASSERT_TRUE(image->GetDPI(x, y));
    EXPECT_EQ(x, 72);
    t = MakeThumbnail(*image, QuadChar::kType_PNG, 50, 50);
    EXPECT_EQ(t->error.GetCode(), 0);
    EXPECT_EQ(t->bytes, nullptr);
    EXPECT_EQ(t->length, 0u);

    EXPECT_FALSE(Image2D::LoadImage(PathOf(testing::TempDir() + "missing.jpg")));
    EXPECT_FALSE(Image2D::LoadImage(PathOf(testing::TempDir() + "notes.txt")));
    std::remove(jpegPath.c_str());
    std::remove(pdfPath.c_str());
}

TEST(Image2DTest, TrailingZerosThenSpacesAreCut)
{
    const std::pair<unistring, unistring> cases[] = {
        {u"Canon", u"Canon"},
        {unistring(u"Canon\0\0", 7), u"Canon"},
        {u"Canon   ", u"Canon"},
        {unistring(u"Canon \0", 7), u"Canon"},
        // Zeros are cut first, then spaces: a zero before the spaces stays.
        {unistring(u"Canon\0 ", 7), unistring(u"Canon\0", 6)},
        {u"", u""},
    };
    for (const auto& [in, out] : cases) {
        unistring text = in;
        CleanupTrailingWhitespace(text);
        EXPECT_EQ(text, out);
    }
}

TEST(Image2DTest, ReleaseCallbackSparesTheKeptBlock)
{
    void* kept = std::malloc(16);
    void* other = std::malloc(16);
    void* slot = kept;
    myCFAllocatorDeallocateCallBack(kept, &slot);  // spared
    myCFAllocatorDeallocateCallBack(other, &slot); // freed
    std::memset(kept, 0, 16);                      // still ours (a use after free would show)
    std::free(kept);
}

TEST(Image2DTest, ThumbnailsOfEveryOrientationAreUpright)
{
    // The stored picture is red on the left and blue on the right; where the red half shows
    // once upright.
    enum Red { kLeft, kRight, kTop, kBottom };
    struct Case
    {
        int orientation;
        Red red;
    };
    const Case cases[] = {{1, kLeft}, {2, kRight}, {3, kRight},  {4, kLeft},
                          {5, kTop},  {6, kTop},   {7, kBottom}, {8, kBottom}};
    for (const Case& c : cases) {
        ExifFixture exif;
        exif.orientation = c.orientation;
        TIFFPage page{40, 20, "", "", "", 0, 0, RESUNIT_INCH, false, c.orientation};
        const std::pair<const char*, Bytes> inputs[] = {
            {"jpeg", MakeJPEG(40, 20, {true, 0, 1, 1, MakeExif(exif)})}, {"tiff", MakeTIFF({page})}};
        for (const auto& [name, bytes] : inputs) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.orientation));
            auto image = Load(bytes);
            ASSERT_TRUE(image);
            const bool sideways = c.orientation >= 5;
            const double w = sideways ? 20 : 40, h = sideways ? 40 : 20;
            ASSERT_EQ(image->GetDimensions(), CoordSize(w, h));
            auto t = MakeThumbnail(*image, QuadChar::kType_PNG, w / 2, h / 2);
            ASSERT_EQ(t->error.GetCode(), 0);
            const Pixels p = DecodePNG(t->bytes, t->length);
            ASSERT_EQ(p.width, int(w / 2));
            const int cx = p.width / 2, cy = p.height / 2;
            const uint8_t* first = sideways ? p.At(cx, 2) : p.At(2, cy); // top or left
            const uint8_t* second =
                sideways ? p.At(cx, p.height - 3) : p.At(p.width - 3, cy); // bottom or right
            const bool redFirst = c.red == kLeft || c.red == kTop;
            EXPECT_GT((redFirst ? first : second)[0], 200);
            EXPECT_GT((redFirst ? second : first)[2], 200);
        }
    }
}
