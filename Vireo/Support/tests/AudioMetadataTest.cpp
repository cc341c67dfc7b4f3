#include "Vireo/Support/AudioMetadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using namespace Vireo;

namespace {

using Bytes = std::string;

unistring U(const std::string& s) { return unistring(s.begin(), s.end()); }

Bytes BE32(uint32_t v)
{
    return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
Bytes Synchsafe(uint32_t v)
{
    return Bytes{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes, 418 with padding.
constexpr uint32_t kHeader128 = 0xFFFB9000u;

Bytes Frame(uint32_t header = kHeader128)
{
    Bytes frame = BE32(header);
    frame.resize(MPEGFrame::FrameSize(header), '\0');
    return frame;
}

Bytes Frames(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        out += Frame();
    return out;
}

// An ID3v2 tag of the version with the given frames (id, data); version 2 uses 3-byte ids.
Bytes Tag(int version, const std::vector<std::pair<std::string, Bytes>>& frames)
{
    Bytes body;
    for (const auto& [id, data] : frames) {
        body += id;
        if (version < 3)
            body += BE32(static_cast<uint32_t>(data.size())).substr(1);
        else
            body += (version == 4 ? Synchsafe(static_cast<uint32_t>(data.size()))
                                  : BE32(static_cast<uint32_t>(data.size()))) +
                    Bytes(2, '\0');
        body += data;
    }
    return Bytes("ID3") + char(version) + Bytes(2, '\0') + Synchsafe(static_cast<uint32_t>(body.size())) + body;
}

Bytes Latin1Text(const std::string& text) { return Bytes(1, '\0') + text; }

Bytes V1Tag(const std::string& title, unsigned char track, unsigned char genre)
{
    Bytes tag = "TAG" + title;
    tag.resize(125, '\0');
    tag += char(0);
    tag += char(track);
    tag += char(genre);
    return tag;
}

struct Loaded {
    ByteBuffer buffer;
    std::unique_ptr<IAudioMetadata> reader;
};

std::unique_ptr<Loaded> LoadMP3(const Bytes& bytes)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->buffer = ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    loaded->reader.reset(ID3Metadata::Load(&loaded->buffer));
    return loaded;
}

std::unique_ptr<Loaded> LoadMP4(const Bytes& bytes)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->buffer = ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    loaded->reader.reset(MP4Metadata::Load(&loaded->buffer));
    return loaded;
}

Bytes Atom(const std::string& type, const Bytes& body) { return BE32(8 + static_cast<uint32_t>(body.size())) + type + body; }

Bytes DataAtom(unsigned char kind, const Bytes& value)
{
    return Atom("data", Bytes{0, 0, 0, char(kind)} + Bytes(4, '\0') + value);
}

Bytes SampleMP4()
{
    Bytes mvhd = Bytes(12, '\0') + BE32(44100) + BE32(441000) + Bytes(80, '\0');
    Bytes ilst = Atom("ilst", Atom("\xA9nam", DataAtom(1, "Song")) + Atom("gnre", DataAtom(0, Bytes{0, 18})) +
                                  Atom("trkn", DataAtom(0, Bytes{0, 0, 0, 3, 0, 10, 0, 0})) +
                                  Atom("\xA9" "day", DataAtom(1, "2010-03-04T05:06:07Z")));
    Bytes meta = Atom("meta", Bytes(4, '\0') + Atom("hdlr", Bytes(25, '\0')) + ilst);
    return Atom("ftyp", "M4A " + Bytes(4, '\0')) + Atom("moov", Atom("mvhd", mvhd) + Atom("udta", meta)) +
           Atom("mdat", Bytes(12500 - 8, 'x'));
}

} // namespace

TEST(AudioMetadataTest, FrameSizesAndValidity)
{
    EXPECT_EQ(MPEGFrame::FrameSize(kHeader128), 417u);
    EXPECT_EQ(MPEGFrame::FrameSize(kHeader128 | 0x200), 418u);
    EXPECT_EQ(MPEGFrame::BitRate(kHeader128), 128u);
    EXPECT_EQ(MPEGFrame::SampleRate(kHeader128), 44100u);
    // Each of these breaks one rule of a valid header.
    for (uint32_t bad : {0xFFDB9000u, 0xFFF99000u, 0xFFEB9000u, 0xFFFB0000u, 0xFFFBF000u, 0xFFFB9C00u, 0xFFFB9002u})
        EXPECT_FALSE(MPEGFrame::IsValidHeader(bad)) << std::hex << bad;
}

TEST(AudioMetadataTest, MP3NeedsATagAndAFrame)
{
    EXPECT_EQ(LoadMP3(Frames(3))->reader, nullptr);
    EXPECT_EQ(LoadMP3(Tag(3, {}) + Bytes(2000, '\0'))->reader, nullptr);
    EXPECT_NE(LoadMP3(Tag(3, {}) + Frames(3))->reader, nullptr);
    EXPECT_NE(LoadMP3(Frames(3) + V1Tag("t", 0, 0))->reader, nullptr);
}

TEST(AudioMetadataTest, TrackTextsAndInfo)
{
    struct Case {
        std::string text;
        unsigned number, count;
        std::string info;
    } cases[] = {{"5/12", 5, 12, "5/12"}, {"5", 5, 0, "5"}, {"0/9", 0, 9, ""}};
    for (const Case& c : cases) {
        auto mp3 = LoadMP3(Tag(3, {{"TRCK", Latin1Text(c.text)}}) + Frames(3));
        ASSERT_NE(mp3->reader, nullptr);
        EXPECT_EQ(mp3->reader->GetTrackNumber(), c.number) << c.text;
        EXPECT_EQ(mp3->reader->GetTrackCount(), c.count) << c.text;
        EXPECT_EQ(mp3->reader->GetTrackInfo(), U(c.info)) << c.text;
    }
}

TEST(AudioMetadataTest, GenreTexts)
{
    struct Case {
        std::string text, genre;
    } cases[] = {{"(17)Rock", "Rock"},          {"(RX)(CR)", "Remix/Cover"}, {"(4)(17)Eurodisco", "Disco/Rock/Eurodisco"},
                 {"((Live)", "(Live)"},         {"(255)", ""},              {"17", "Rock"},
                 {"(99999999999999)", ""},      {"(", "("}};
    for (const Case& c : cases) {
        auto mp3 = LoadMP3(Tag(3, {{"TCON", Latin1Text(c.text)}}) + Frames(3));
        ASSERT_NE(mp3->reader, nullptr);
        EXPECT_EQ(mp3->reader->GetGenre(), U(c.genre)) << c.text;
    }
    EXPECT_EQ(ConvertID3v1GenreToString(0), U("Blues"));
    EXPECT_EQ(ConvertID3v1GenreToString(125), U("Dance Hall"));
    EXPECT_EQ(ConvertID3v1GenreToString(126), unistring());
}

TEST(AudioMetadataTest, TextEncodingsAndVersions)
{
    struct Case {
        int version;
        std::string id;
        Bytes data;
        std::string title;
    } cases[] = {{3, "TIT2", Latin1Text("Caf\xE9  "), "Caf\xE9"},
                 {3, "TIT2", Bytes("\x03" "Caf\xC3\xA9", 6), "Caf\xE9"},
                 {3, "TIT2", Bytes("\x01\xFF\xFEH\0i\0\0\0x\0", 11), "Hi"},
                 {3, "TIT2", Bytes("\x01\xFE\xFF\0H\0i", 7), ""},
                 {3, "TIT2", Bytes("\x07Hi", 3), ""},
                 {3, "TIT2", Bytes(1, '\0'), ""},
                 {2, "TT2", Latin1Text("Old"), "Old"},
                 {4, "TIT2", Latin1Text(std::string(19999, 'a')), std::string(19999, 'a')}};
    for (const Case& c : cases) {
        auto mp3 = LoadMP3(Tag(c.version, {{c.id, c.data}}) + Frames(3));
        ASSERT_NE(mp3->reader, nullptr);
        unistring expected;
        for (unsigned char ch : c.title)
            expected.push_back(ch);
        EXPECT_EQ(mp3->reader->GetTitle(), expected) << c.version << " " << c.title.substr(0, 10);
    }
    // Version 4 sizes are synchsafe: 20,000 bytes are stored as 00 01 1C 20.
    EXPECT_EQ(Synchsafe(20000), Bytes("\x00\x01\x1C\x20", 4));
}

TEST(AudioMetadataTest, ID3v1OnlyWithoutID3v2)
{
    auto both = LoadMP3(Tag(3, {{"TALB", Latin1Text("A")}}) + Frames(3) + V1Tag("V1 title", 200, 17));
    EXPECT_EQ(both->reader->GetTitle(), unistring());
    auto v1 = LoadMP3(Frames(3) + V1Tag("V1 title", 200, 17));
    ASSERT_NE(v1->reader, nullptr);
    EXPECT_EQ(v1->reader->GetTitle(), U("V1 title"));
    EXPECT_EQ(v1->reader->GetTrackNumber(), 200u);
    EXPECT_EQ(v1->reader->GetGenre(), U("Rock"));
}

TEST(AudioMetadataTest, ConstantAndVariableBitRateDurations)
{
    auto cbr = LoadMP3(Tag(3, {}) + Frames(100));
    ASSERT_NE(cbr->reader, nullptr);
    EXPECT_EQ(cbr->reader->GetBitRate(), 128u);
    EXPECT_EQ(cbr->reader->GetFrequency(), 44100u);
    EXPECT_FALSE(cbr->reader->IsBitRateVariable());
    EXPECT_FLOAT_EQ(cbr->reader->GetDurationInSeconds(), float(100 * 1152 / 44100));

    Bytes xing = Frame();
    xing.replace(36, 16, "Xing" + BE32(3) + BE32(1000) + BE32(4180000));
    auto vbr = LoadMP3(Tag(3, {}) + xing + Frames(3));
    ASSERT_NE(vbr->reader, nullptr);
    EXPECT_TRUE(vbr->reader->IsBitRateVariable());
    EXPECT_NEAR(vbr->reader->GetDurationInSeconds(), 26.12f, 0.01f);
    const DateTime duration = vbr->reader->GetDuration();
    EXPECT_EQ(duration.seconds, 26);
    EXPECT_EQ(duration.minutes, 0);
    EXPECT_EQ(duration.GetTimeStyle(), DateTime::kTimeElapsed);
    EXPECT_EQ(vbr->reader->GetBitRate(), 1280u);
}

TEST(AudioMetadataTest, MP4ItemList)
{
    auto mp4 = LoadMP4(SampleMP4());
    ASSERT_NE(mp4->reader, nullptr);
    EXPECT_EQ(mp4->reader->GetTitle(), U("Song"));
    EXPECT_EQ(mp4->reader->GetGenre(), U("Rock"));
    EXPECT_EQ(mp4->reader->GetTrackNumber(), 3u);
    EXPECT_EQ(mp4->reader->GetTrackCount(), 10u);
    EXPECT_EQ(mp4->reader->GetTrackInfo(), U("3/10"));
    EXPECT_EQ(mp4->reader->GetYear(), U("2010-03-04"));
    EXPECT_EQ(mp4->reader->GetArtist(), unistring());
    EXPECT_FLOAT_EQ(mp4->reader->GetDurationInSeconds(), 10.0f);
    EXPECT_EQ(mp4->reader->GetFrequency(), 44100u);
    EXPECT_EQ(mp4->reader->GetBitRate(), 10u);
    EXPECT_EQ(LoadMP4(SampleMP4().replace(4, 4, "free"))->reader, nullptr);
}

TEST(AudioMetadataTest, FallbackAnswersWhatTagsLeaveEmpty)
{
    class Stub : public IAudioMetadata {
    public:
        unsigned GetBitRate() const override { return 0; }
        unsigned GetFrequency() const override { return 0; }
        float GetDurationInSeconds() const override { return 0; }
        IAudioTag* FindMetadata(const QuadChar& item) const override
        {
            class Text : public IAudioTag {
            public:
                unistring GetText() const override { return U("From plist"); }
                unistring GetGenre() const override { return U("From plist"); }
                unsigned GetTrackNumber() const override { return 7; }
                unsigned GetTrackCount() const override { return 0; }
            };
            return item == QuadChar::kAtom_Title || item == QuadChar::kAtom_Year ? new Text : nullptr;
        }
    } fallback;
    auto mp3 = LoadMP3(Tag(3, {{"TALB", Latin1Text("Album")}}) + Frames(3));
    mp3->reader->SetFallbackMetadata(&fallback);
    EXPECT_EQ(mp3->reader->GetTitle(), U("From plist"));
    EXPECT_EQ(mp3->reader->GetAlbum(), U("Album"));
    EXPECT_EQ(mp3->reader->GetYear(), unistring());
}

// Every prefix and a set of damaged forms must load or refuse without reading past the data.
TEST(AudioMetadataTest, TruncatedAndHostileFilesAreSafe)
{
    const Bytes mp3 = Tag(4, {{"TIT2", Latin1Text("Title")}, {"TRCK", Latin1Text("1/2")}}) + Frames(4) +
                      V1Tag("x", 1, 2);
    const Bytes mp4 = SampleMP4();
    auto exercise = [](IAudioMetadata* r) {
        if (!r)
            return;
        r->GetTitle();
        r->GetYear();
        r->GetGenre();
        r->GetTrackInfo();
        r->GetComposer();
        r->GetDuration();
        r->GetBitRate();
    };
    for (size_t n = 0; n <= mp3.size(); n += 7)
        exercise(LoadMP3(mp3.substr(0, n))->reader.get());
    for (size_t n = 0; n <= mp4.size(); n += 3)
        exercise(LoadMP4(mp4.substr(0, n))->reader.get());

    std::vector<Bytes> hostile;
    // ID3v2: tag and frame sizes far past the end, a v4 data-length word larger than its frame.
    hostile.push_back(Bytes("ID3\x03\0\0\x7F\x7F\x7F\x7F", 10) + Frames(3));
    hostile.push_back(Tag(3, {{"TIT2", Latin1Text("x")}}).replace(14, 4, BE32(0xFFFFFFF0u)) + Frames(3));
    {
        Bytes v4 = Tag(4, {{"TIT2", Bytes("\x7F\x7F\x7F\x7F\0abc", 8)}}) + Frames(3);
        v4[19] = 0x01; // data length indicator
        hostile.push_back(v4);
    }
    // Xing frame counts that would divide by zero.
    {
        Bytes xing = Frame();
        xing.replace(36, 16, "Xing" + BE32(3) + BE32(0) + BE32(0xFFFFFFFFu));
        hostile.push_back(Tag(3, {}) + xing + Frames(2));
    }
    // MP4: huge, tiny and 64-bit sizes, a box claiming to hold itself, a "data" box of 8 bytes.
    Bytes ftyp = Atom("ftyp", "M4A " + Bytes(4, '\0'));
    hostile.push_back(ftyp + BE32(0x7FFFFFFF) + "moov" + Atom("mvhd", Bytes(100, '\0')));
    hostile.push_back(ftyp + BE32(3) + "moov" + Bytes(40, '\0'));
    hostile.push_back(ftyp + BE32(1) + "moov" + BE32(1) + BE32(0) + Bytes(40, '\0'));
    hostile.push_back(ftyp + Atom("moov", BE32(0x7FFFFFFF) + "moov" + Atom("mvhd", Bytes(4, '\0'))));
    hostile.push_back(ftyp + Atom("moov", Atom("udta", Atom("meta", Bytes(4, '\0') +
                                                                      Atom("ilst", Atom("\xA9nam", Atom("data", "")))))));
    for (const Bytes& h : hostile) {
        exercise(LoadMP3(h)->reader.get());
        exercise(LoadMP4(h)->reader.get());
    }
    auto empty = LoadMP4(hostile.back());
    ASSERT_NE(empty->reader, nullptr);
    EXPECT_EQ(empty->reader->GetTitle(), unistring());
    EXPECT_EQ(empty->reader->GetDurationInSeconds(), 0.0f);
}

// Random byte changes over valid files: whatever the damage, reading stays inside the data.
TEST(AudioMetadataTest, MutatedFilesAreSafe)
{
    const Bytes seeds[] = {Tag(3, {{"TIT2", Latin1Text("Title")}, {"TCON", Latin1Text("(4)(17)x")}}) + Frames(3) +
                               V1Tag("x", 1, 2),
                           Tag(2, {{"TT2", Latin1Text("T")}}) + Frames(2), SampleMP4()};
    std::mt19937 random(12345);
    for (const Bytes& seed : seeds) {
        for (int round = 0; round < 300; ++round) {
            Bytes bytes = seed;
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < changes; ++i)
                bytes[random() % bytes.size()] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
            for (auto& loaded : {LoadMP3(bytes), LoadMP4(bytes)}) {
                if (!loaded->reader)
                    continue;
                loaded->reader->GetTitle();
                loaded->reader->GetGenre();
                loaded->reader->GetTrackInfo();
                loaded->reader->GetYear();
                loaded->reader->GetDuration();
                loaded->reader->GetBitRate();
            }
        }
    }
}
