#include "Vireo/Support/AudioMetadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Vireo/Support/ConversionUtils.h"
#include "Vireo/Support/tests/ImageFixtures.h"

using namespace Vireo;

namespace {

using Bytes = std::string;

Bytes FromFixture(const ImageFixtures::Bytes& b)
{
    return Bytes(b.begin(), b.end());
}

Bytes BE32(uint32_t v)
{
    return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

Bytes Synchsafe(uint32_t v)
{
    return Bytes{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// Two MPEG-1 layer III frames (128 kbit/s, 44.1 kHz) so that the reader accepts the data.
Bytes Audio()
{
    Bytes frame = BE32(0xFFFB9000u);
    frame.resize(MPEGFrame::FrameSize(0xFFFB9000u), '\0');
    return frame + frame;
}

struct Frame
{
    std::string id;
    Bytes data;
    uint8_t formatFlags = 0;
};

Bytes Tag(int version, const std::vector<Frame>& frames)
{
    Bytes body;
    for (const Frame& f : frames) {
        body += f.id;
        if (version < 3)
            body += BE32(uint32_t(f.data.size())).substr(1);
        else
            body += (version == 4 ? Synchsafe(uint32_t(f.data.size())) : BE32(uint32_t(f.data.size()))) +
                    char(0) + char(f.formatFlags);
        body += f.data;
    }
    return Bytes("ID3") + char(version) + Bytes(2, '\0') + Synchsafe(uint32_t(body.size())) + body;
}

struct Loaded
{
    ByteBuffer buffer;
    std::unique_ptr<IAudioMetadata> reader;
};

std::unique_ptr<Loaded> LoadMP3(const Bytes& bytes)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->buffer = ByteBuffer(bytes.data(), unsigned(bytes.size()), 0);
    loaded->reader.reset(ID3Metadata::Load(&loaded->buffer));
    return loaded;
}

std::unique_ptr<Loaded> LoadPList(const Bytes& bytes)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->buffer = ByteBuffer(bytes.data(), unsigned(bytes.size()), 0);
    loaded->reader.reset(PListAudioMetadata::Load(&loaded->buffer));
    return loaded;
}

Bytes Atom(const std::string& type, const Bytes& body)
{
    return BE32(8 + uint32_t(body.size())) + type + body;
}

Bytes MP4WithCover(unsigned char kind, const Bytes& picture)
{
    Bytes data = Atom("data", Bytes{0, 0, 0, char(kind)} + Bytes(4, '\0') + picture);
    Bytes meta = Atom("meta", Bytes(4, '\0') + Atom("ilst", Atom("covr", data)));
    return Atom("ftyp", "M4A " + Bytes(4, '\0')) + Atom("moov", Atom("udta", meta));
}

std::string Base64(const Bytes& bytes)
{
    std::string out;
    int length = 0;
    ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                     out, length);
    return out;
}

// The ID3 form of a picture that leaves its contents alone: every FF 00 gets another 00.
Bytes Unsynchronise(const Bytes& in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (uint8_t(in[i]) == 0xFF &&
            (i + 1 == in.size() || uint8_t(in[i + 1]) == 0 || (uint8_t(in[i + 1]) & 0xE0) == 0xE0))
            out += char(0);
    }
    return out;
}

} // namespace

TEST(AudioMetadataCoverArtTest, ID3PicturesOfEachVersion)
{
    const Bytes jpeg = FromFixture(ImageFixtures::MakeJPEG(20, 10));
    const Bytes png = FromFixture(ImageFixtures::MakePNG(12, 6));
    struct Case
    {
        const char* name;
        Bytes mp3;
        QuadChar type;
        double width;
    };
    const Bytes utf16Description = Bytes("\xFF\xFE"
                                         "c\0o\0v\0",
                                         8) +
                                   Bytes(2, '\0');
    const Case cases[] = {
        {"v2 JPG", Tag(2, {{"PIC", Bytes(1, '\0') + "JPG" + char(3) + "front" + char(0) + jpeg}}),
         QuadChar::kType_JPEG, 20},
        {"v2 unknown format detected",
         Tag(2, {{"PIC", Bytes(1, '\0') + "XYZ" + char(3) + Bytes(1, '\0') + png}}), QuadChar::kType_PNG, 12},
        {"v3 image/jpg",
         Tag(3, {{"APIC", Bytes(1, '\0') + "image/jpg" + char(0) + char(3) + "d" + char(0) + jpeg}}),
         QuadChar::kType_JPEG, 20},
        {"v3 image/png utf-16 description",
         Tag(3, {{"APIC", Bytes(1, '\1') + "image/png" + char(0) + char(3) + utf16Description + png}}),
         QuadChar::kType_PNG, 12},
        {"v4 unsynchronised",
         Tag(4, {{"APIC",
                  Bytes(1, '\3') + "image/jpeg" + char(0) + char(3) + Bytes(1, '\0') + Unsynchronise(jpeg),
                  0x02}}),
         QuadChar::kType_JPEG, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = LoadMP3(c.mp3 + Audio());
        ASSERT_TRUE(loaded->reader);
        std::unique_ptr<Image2D> image(loaded->reader->GetCoverArtImage());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDimensions().width, c.width);
        if (std::string(c.name) != "v2 unknown format detected") {
            EXPECT_EQ(image->GetType(), c.type);
        }
    }
}

TEST(AudioMetadataCoverArtTest, BrokenOrRefusedPicturesGiveNull)
{
    const Bytes png = FromFixture(ImageFixtures::MakePNG(12, 6));
    const Bytes cases[] = {
        Tag(3, {{"APIC", Bytes(1, '\0') + "image/png"}}), // no end of the MIME type
        Tag(3, {{"APIC",
                 Bytes(1, '\0') + "image/png" + char(0) + char(3) + "desc"}}), // no end of the description
        Tag(3, {{"APIC", Bytes(1, '\0') + "audio/mpeg" + char(0) + char(3) + char(0) + png}}), // refused type
        Tag(3, {{"APIC", Bytes(1, '\0') + "image/png" + char(0) + char(3) + char(0) + "not a picture"}}),
        Tag(2, {{"PIC", Bytes(1, '\0') + "PN"}}),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto loaded = LoadMP3(cases[i] + Audio());
        ASSERT_TRUE(loaded->reader);
        EXPECT_EQ(std::unique_ptr<Image2D>(loaded->reader->GetCoverArtImage()), nullptr);
    }
}

TEST(AudioMetadataCoverArtTest, MP4CoverKinds)
{
    const Bytes png = FromFixture(ImageFixtures::MakePNG(12, 6));
    const Bytes jpeg = FromFixture(ImageFixtures::MakeJPEG(20, 10));
    const Bytes bmp = FromFixture(ImageFixtures::MakeBMP(7, 3, 0, 0));
    struct Case
    {
        unsigned char kind;
        Bytes picture;
        double width; // 0: no image
    };
    const Case cases[] = {{13, jpeg, 20},
                          {14, png, 12},
                          {27, bmp, 7},
                          {1, png, 0},
                          {15, png, 0},
                          // The bytes decide the decoder: a mislabelled picture still loads.
                          {14, jpeg, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const Bytes mp4 = MP4WithCover(c.kind, c.picture);
        ByteBuffer buffer(mp4.data(), unsigned(mp4.size()), 0);
        std::unique_ptr<MP4Metadata> reader(MP4Metadata::Load(&buffer));
        ASSERT_TRUE(reader);
        std::unique_ptr<Image2D> image(reader->GetCoverArtImage());
        if (c.width == 0) {
            EXPECT_EQ(image, nullptr);
        } else {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->GetDimensions().width, c.width);
        }
    }
}

TEST(AudioMetadataCoverArtTest, PropertyListReaderAndFallback)
{
    const Bytes png = FromFixture(ImageFixtures::MakePNG(12, 6));
    std::string art = Base64(png);
    art.insert(art.size() / 2, "\n\t\t"); // wrapped as property lists write data
    const Bytes plist = "<?xml version=\"1.0\"?><plist><dict>"
                        "<key>title</key><string>Caf\xC3\xA9</string>"
                        "<key>artist</key><string>Band</string>"
                        "<key>albumTrackNumber</key><integer>7</integer>"
                        "<key>albumTrackCount</key><integer>12</integer>"
                        "<key>genre</key><string>Jazz</string>"
                        "<key>artwork</key><data>\n\t\t" +
                        art + "\n\t</data></dict></plist>";
    auto fallback = LoadPList(plist);
    ASSERT_TRUE(fallback->reader);
    EXPECT_EQ(fallback->reader->GetTitle(), u"Caf\u00E9");
    EXPECT_EQ(fallback->reader->GetTrackNumber(), 7u);
    EXPECT_EQ(fallback->reader->GetTrackCount(), 12u); // its own item: track tags are not combined
    EXPECT_EQ(fallback->reader->GetTrackInfo(), u"7/12");
    EXPECT_EQ(fallback->reader->GetGenre(), u"Jazz");
    EXPECT_EQ(fallback->reader->GetBitRate(), 0u);
    EXPECT_EQ(fallback->reader->GetDurationInSeconds(), 0.0f);
    std::unique_ptr<Image2D> image(fallback->reader->GetCoverArtImage());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDimensions(), CoordSize(12, 6));

    // An MP3 without a picture asks the fallback; one with a broken picture does not.
    auto mp3 = LoadMP3(Tag(3, {{"TIT2", Bytes(1, '\0') + "Own"}}) + Audio());
    ASSERT_TRUE(mp3->reader);
    mp3->reader->SetFallbackMetadata(fallback->reader.get());
    image.reset(mp3->reader->GetCoverArtImage());
    ASSERT_TRUE(image);
    EXPECT_EQ(mp3->reader->GetTitle(), u"Own");
    EXPECT_EQ(mp3->reader->GetArtist(), u"Band");

    auto broken = LoadMP3(
        Tag(3, {{"APIC", Bytes(1, '\0') + "image/png" + char(0) + char(3) + char(0) + "xx"}}) + Audio());
    broken->reader->SetFallbackMetadata(fallback->reader.get());
    EXPECT_EQ(std::unique_ptr<Image2D>(broken->reader->GetCoverArtImage()), nullptr);

    // Artwork that is not whole Base64 groups gives no picture.
    auto bad = LoadPList("<plist><key>artwork</key><data>QUJ</data></plist>");
    EXPECT_EQ(std::unique_ptr<Image2D>(bad->reader->GetCoverArtImage()), nullptr);
    EXPECT_TRUE(bad->reader->GetTitle().empty());
}

TEST(AudioMetadataCoverArtTest, CutAndFlippedPictureFramesNeverReadPastTheirData)
{
    const Bytes png = FromFixture(ImageFixtures::MakePNG(6, 4));
    const Bytes frames[] = {
        Tag(2, {{"PIC", Bytes(1, '\0') + "PNG" + char(3) + "d" + char(0) + png}}),
        Tag(3, {{"APIC", Bytes(1, '\1') + "image/png" + char(0) + char(3) +
                             Bytes("\xFF\xFE"
                                   "d\0",
                                   4) +
                             Bytes(2, '\0') + png}}),
        // Version 4 with a data length indicator (the size before unsynchronisation) and unsynchronised data.
        Tag(4, {{"APIC",
                 Synchsafe(uint32_t(13 + png.size())) + Bytes(1, '\3') + "image/png" + char(0) + char(3) +
                     Bytes(1, '\0') + Unsynchronise(png),
                 0x03}}),
    };
    for (const Bytes& tag : frames) {
        auto whole = LoadMP3(tag + Audio());
        ASSERT_TRUE(whole->reader);
        std::unique_ptr<Image2D> image(whole->reader->GetCoverArtImage());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDimensions(), CoordSize(6, 4));
        // Every length of the frame data, with the tag and frame sizes following it.
        const int version = tag[3];
        const size_t header = version < 3 ? 6 : 10;
        for (size_t cut = 10 + header; cut <= tag.size(); cut += 3) {
            Bytes shortened = tag.substr(0, cut);
            shortened.replace(6, 4, Synchsafe(uint32_t(cut - 10)));
            const uint32_t frameSize = uint32_t(cut - 10 - header);
            if (version < 3)
                shortened.replace(13, 3, BE32(frameSize).substr(1));
            else
                shortened.replace(14, 4, version == 4 ? Synchsafe(frameSize) : BE32(frameSize));
            auto loaded = LoadMP3(shortened + Audio());
            if (loaded->reader) std::unique_ptr<Image2D>(loaded->reader->GetCoverArtImage());
        }
        for (size_t i = 10; i < tag.size(); i += 5) {
            Bytes flipped = tag;
            flipped[i] = char(flipped[i] ^ 0xA5);
            auto loaded = LoadMP3(flipped + Audio());
            if (loaded->reader) std::unique_ptr<Image2D>(loaded->reader->GetCoverArtImage());
        }
    }
}
