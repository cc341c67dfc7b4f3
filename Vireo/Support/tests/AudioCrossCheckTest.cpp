// Cross-checks the audio metadata readers against mutagen: songs with ID3v1, ID3v2.2-2.4 and MP4
// item lists are written to a temp folder, read by mutagen and by our readers, and compared.
#include "Vireo/Support/AudioMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Vireo/Support/tests/CrossCheckProbe.h"
#include "Vireo/Support/tests/ImageFixtures.h"

using namespace Vireo;
using CrossCheck::Fields;
using CrossCheck::Get;
using CrossCheck::Number;

namespace {

using Bytes = std::string;

std::string Utf8(const unistring& u)
{
    std::string s;
    u.ConvertToStdString(s);
    return s;
}

Bytes FromFixture(const ImageFixtures::Bytes& b) { return Bytes(b.begin(), b.end()); }

Bytes BE16(uint32_t v) { return Bytes{char(v >> 8), char(v)}; }
Bytes BE32(uint32_t v) { return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Bytes Synchsafe(uint32_t v)
{
    return Bytes{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// MPEG-1 layer III, 44.1 kHz, stereo, no padding: 128 kbit/s (417 bytes) and 192 kbit/s (626 bytes).
constexpr uint32_t kHeader128 = 0xFFFB9000u;
constexpr uint32_t kHeader192 = 0xFFFBB000u;

Bytes Frames(int count, uint32_t header = kHeader128)
{
    Bytes frame = BE32(header);
    frame.resize(MPEGFrame::FrameSize(header), '\0');
    Bytes out;
    for (int i = 0; i < count; ++i)
        out += frame;
    return out;
}

// A Xing frame (frame and byte counts present, and a quality word when vbrScale is set)
// followed by a few audio frames; "Info" is the variant encoders write for constant rates.
// The Xing block sits after the side information: 36 bytes into an MPEG-1 stereo frame, 21 into
// MPEG-1 mono or MPEG-2/2.5 stereo, 13 into MPEG-2/2.5 mono.
Bytes XingAudio(uint32_t frames, uint32_t bytes, bool vbrScale = false, const char* tag = "Xing",
                uint32_t header = kHeader128)
{
    const bool mpeg1 = ((header >> 19) & 3) == 3, mono = ((header >> 6) & 3) == 3;
    Bytes xing = BE32(header);
    xing.resize(mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21), '\0');
    xing += tag + BE32(vbrScale ? 0xB : 3) + BE32(frames) + BE32(bytes) + (vbrScale ? BE32(60) : "");
    xing.resize(MPEGFrame::FrameSize(header), '\0');
    return xing + Frames(20, header);
}

// Other frame kinds: MPEG-2 layer III 64 kbit/s 22.05 kHz stereo and mono, MPEG-2.5 layer III
// 8 kbit/s 8 kHz mono, MPEG-1 layer III mono, MPEG-1 layer II 192 kbit/s 48 kHz.
constexpr uint32_t kMPEG2Stereo = 0xFFF38000u;
constexpr uint32_t kMPEG2Mono = 0xFFF380C0u;
constexpr uint32_t kMPEG25Mono = 0xFFE318C0u;
constexpr uint32_t kMPEG1Mono = 0xFFFB90C0u;
constexpr uint32_t kLayer2 = 0xFFFDA400u;

// Unsynchronisation: a zero byte after every 0xFF that a sync pattern or a zero follows.
Bytes Unsynchronise(const Bytes& in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (uint8_t(in[i]) == 0xFF && (i + 1 == in.size() || uint8_t(in[i + 1]) >= 0xE0 || in[i + 1] == 0))
            out += '\0';
    }
    return out;
}

struct Frame
{
    std::string id;
    Bytes data;
    uint8_t formatFlags = 0; // version 4: 0x01 data length indicator, 0x02 unsynchronised
};

// An ID3v2 tag of that major version; version 2 uses 3-byte identifiers and sizes.
Bytes Tag(int version, const std::vector<Frame>& frames)
{
    Bytes body;
    for (const Frame& f : frames) {
        body += f.id;
        const uint32_t n = uint32_t(f.data.size());
        if (version < 3)
            body += BE32(n).substr(1);
        else
            body += (version == 4 ? Synchsafe(n) : BE32(n)) + char(0) + char(f.formatFlags);
        body += f.data;
    }
    body += Bytes(64, '\0'); // padding, as taggers leave it
    return Bytes("ID3") + char(version) + Bytes(2, '\0') + Synchsafe(uint32_t(body.size())) + body;
}

Bytes Latin1(const std::string& text) { return Bytes(1, '\0') + text; }
Bytes Utf8Text(const std::string& text) { return Bytes(1, '\3') + text; }
Bytes Utf16(const std::u16string& text)
{
    Bytes out = "\x01\xFF\xFE";
    for (char16_t c : text)
        out += Bytes{char(c & 0xFF), char(c >> 8)};
    return out;
}

Bytes V1Tag(const std::string& title, const std::string& artist, const std::string& album,
            const std::string& year, unsigned char track, unsigned char genre)
{
    auto field = [](std::string s, size_t n) {
        s.resize(n, '\0');
        return s;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field("", 28) +
           char(0) + char(track) + char(genre);
}

Bytes Atom(const std::string& type, const Bytes& body) { return BE32(8 + uint32_t(body.size())) + type + body; }
Bytes DataAtom(unsigned char kind, const Bytes& value)
{
    return Atom("data", Bytes{0, 0, 0, char(kind)} + Bytes(4, '\0') + value);
}

// An MPEG-4 song: the movie and the sound track share time scale and duration, so the movie
// header we read and the media header mutagen reads agree by construction.
Bytes MP4Song(uint32_t timeScale, uint32_t duration, const Bytes& items, size_t mdatSize, bool mdatFirst = false,
              bool wideMoov = false)
{
    const Bytes mvhd = Atom("mvhd", Bytes(12, '\0') + BE32(timeScale) + BE32(duration) + Bytes(80, '\0'));
    const Bytes mdhd = Atom("mdhd", Bytes(12, '\0') + BE32(timeScale) + BE32(duration) + Bytes(4, '\0'));
    const Bytes hdlr = Atom("hdlr", Bytes(8, '\0') + "soun" + Bytes(13, '\0'));
    const Bytes mp4a = Atom("mp4a", Bytes(6, '\0') + BE16(1) + Bytes(8, '\0') + BE16(2) + BE16(16) +
                                        Bytes(4, '\0') + BE32(timeScale << 16) + Atom("free", ""));
    const Bytes stsd = Atom("stsd", Bytes(4, '\0') + BE32(1) + mp4a);
    const Bytes trak = Atom("trak", Atom("mdia", mdhd + hdlr + Atom("minf", Atom("stbl", stsd))));
    const Bytes meta = Atom("meta", Bytes(4, '\0') + Atom("hdlr", Bytes(8, '\0') + "mdirappl" + Bytes(9, '\0')) +
                                        Atom("ilst", items));
    const Bytes moovBody = mvhd + trak + Atom("udta", meta);
    // The wide form: size 1, the type, then a 64-bit size.
    const Bytes moov = wideMoov ? BE32(1) + "moov" + BE32(0) + BE32(16 + uint32_t(moovBody.size())) + moovBody
                                : Atom("moov", moovBody);
    const Bytes mdat = Atom("mdat", Bytes(mdatSize - 8, 'x'));
    const Bytes ftyp = Atom("ftyp", "M4A " + Bytes(4, '\0') + "M4A mp42isom");
    return mdatFirst ? ftyp + Atom("free", Bytes(24, '\0')) + mdat + moov : ftyp + moov + mdat;
}

struct Song
{
    std::string name; // .mp3 or .m4a
    Bytes bytes;
};

std::vector<Song> Songs()
{
    const Bytes png = FromFixture(ImageFixtures::MakePNG(6, 4));
    const Bytes jpeg = FromFixture(ImageFixtures::MakeJPEG(8, 8));
    std::vector<Song> out;
    out.push_back({"v22.mp3", Tag(2, {{"TT2", Latin1("Night Train")},
                                      {"TP1", Latin1("Ada Lovelace")},
                                      {"TAL", Latin1("Engines")},
                                      {"TYE", Latin1("1999")},
                                      {"TRK", Latin1("3/9")},
                                      {"TCO", Latin1("(17)")},
                                      {"TCM", Latin1("C. Babbage")},
                                      {"PIC", Bytes(1, '\0') + "PNG" + char(3) + Bytes(1, '\0') + png}}) +
                                  Frames(115)});
    out.push_back({"v23.mp3", Tag(3, {{"TIT2", Latin1("Caf\xe9 au lait")},
                                      {"TPE1", Utf16(u"Bj\u00f6rk \u00c9")},
                                      {"TALB", Latin1("Album ")},
                                      {"TYER", Latin1("2004")},
                                      {"TRCK", Latin1("5/12")},
                                      {"TCON", Latin1("(4)(17)Eurodisco")},
                                      {"TCOM", Latin1("Someone")},
                                      {"APIC", Bytes(1, '\0') + "image/jpeg" + Bytes(1, '\0') + char(3) +
                                                   "front" + Bytes(1, '\0') + jpeg}}) +
                                  Frames(200, kHeader192)});
    out.push_back({"v24.mp3", Tag(4, {{"TIT2", Utf8Text("\xe6\x97\xa5\xe6\x9c\xac Song")},
                                      {"TPE1", Utf8Text("Artist")},
                                      {"TALB", Utf8Text("Album")},
                                      {"TDRC", Utf8Text("2010")},
                                      {"TRCK", Utf8Text("7")},
                                      {"TCON", Utf8Text("(RX)(CR)")},
                                      {"TCOM", Utf8Text("Composer")},
                                      {"APIC", Bytes(1, '\3') + "image/png" + Bytes(1, '\0') + char(3) +
                                                   "\xc3\xa9t\xc3\xa9" + Bytes(1, '\0') + png}}) +
                                  XingAudio(1000, 2000000)});
    out.push_back({"xing_scale.mp3", Tag(3, {{"TIT2", Latin1("Variable")}}) + XingAudio(2000, 5000000, true)});
    out.push_back({"info_frame.mp3", Tag(3, {{"TIT2", Latin1("Constant")}}) + XingAudio(20, 21 * 417, false, "Info")});
    out.push_back({"mpeg2.mp3", Tag(3, {{"TIT2", Latin1("MPEG-2")}}) + Frames(300, kMPEG2Stereo)});
    out.push_back({"mpeg25.mp3", Tag(3, {{"TIT2", Latin1("MPEG-2.5")}}) + Frames(400, kMPEG25Mono)});
    out.push_back({"layer2.mp3", Tag(3, {{"TIT2", Latin1("Layer II")}}) + Frames(130, kLayer2)});
    out.push_back({"xing_mono.mp3", Tag(3, {{"TIT2", Latin1("Mono")}}) + XingAudio(700, 900000, true, "Xing", kMPEG1Mono)});
    out.push_back({"xing_mpeg2.mp3", Tag(3, {{"TIT2", Latin1("Two")}}) + XingAudio(900, 300000, true, "Xing", kMPEG2Stereo)});
    out.push_back({"xing_mpeg2_mono.mp3",
                   Tag(3, {{"TIT2", Latin1("Two mono")}}) + XingAudio(900, 250000, true, "Xing", kMPEG2Mono)});
    {
        // Version 4 frames with a data length indicator, and an unsynchronised picture.
        const Bytes text = Utf8Text("Indicated length");
        const Bytes apic = Bytes(1, '\0') + "image/jpeg" + Bytes(1, '\0') + char(3) + Bytes(1, '\0') + jpeg;
        out.push_back({"v24_flags.mp3",
                       Tag(4, {{"TIT2", Synchsafe(uint32_t(text.size())) + text, 0x01},
                               {"TPE1", Utf8Text("Plain artist")},
                               {"APIC", Synchsafe(uint32_t(apic.size())) + Unsynchronise(apic), 0x03}}) +
                           Frames(50)});
    }
    {
        // Padded and unpadded frames mixed as a 44.1 kHz encoder writes them (417 and 418 bytes).
        Bytes mixed;
        for (int i = 0; i < 160; ++i)
            mixed += Frames(1, i % 3 == 0 ? kHeader128 : kHeader128 | 0x200);
        out.push_back({"mixed_padding.mp3", Tag(3, {{"TIT2", Latin1("Mixed")}}) + mixed});
        // Junk between the tag and the first frame, found by the byte-by-byte search.
        out.push_back({"junk.mp3", Tag(3, {{"TIT2", Latin1("Junk")}}) + Bytes(333, '\x11') + Frames(100)});
        // A second tag right after the first: its frames are not read, the audio starts after it.
        out.push_back({"two_tags.mp3", Tag(4, {{"TIT2", Utf8Text("First tag")}}) +
                                           Tag(3, {{"TPE1", Latin1("Second tag")}}) + Frames(90)});
        // Both tag kinds, the version-2 tag complete: the version-1 values are not consulted.
        out.push_back({"v2_and_v1.mp3",
                       Tag(3, {{"TIT2", Latin1("V2 title")},
                               {"TPE1", Latin1("V2 artist")},
                               {"TALB", Latin1("V2 album")},
                               {"TYER", Latin1("2020")},
                               {"TRCK", Latin1("4")},
                               {"TCON", Latin1("(8)")}}) +
                           Frames(60) + V1Tag("V1 title", "V1 artist", "V1 album", "1980", 2, 1)});
    }
    out.push_back({"v24_big_cover.mp3",
                   Tag(4, {{"TIT2", Utf8Text("Big cover")},
                           {"APIC", Bytes(1, '\0') + "image/png" + Bytes(1, '\0') + char(3) + Bytes(1, '\0') +
                                        FromFixture(ImageFixtures::MakePNG(120, 80, {ImageFixtures::PNGFixture::kRGBA, 0, 0, {}}))}}) +
                       Frames(60)});
    out.push_back({"v1_only.mp3",
                   Frames(80) + V1Tag("Old Title", "Old Artist", "Old Album", "1987", 11, 9)});
    out.push_back({"v23_no_cover.mp3", Tag(3, {{"TIT2", Latin1("Plain")}, {"TCON", Latin1("Rock")}}) + Frames(40)});

    const Bytes items = Atom("\xA9nam", DataAtom(1, "MP4 \xc3\x9c" "ber")) + Atom("\xA9" "ART", DataAtom(1, "Band")) +
                        Atom("\xA9" "alb", DataAtom(1, "Record")) + Atom("\xA9wrt", DataAtom(1, "Writer")) +
                        Atom("gnre", DataAtom(0, Bytes{0, 18})) +
                        Atom("trkn", DataAtom(0, Bytes{0, 0, 0, 3, 0, 10, 0, 0})) +
                        Atom("\xA9" "day", DataAtom(1, "2010-03-04T05:06:07Z")) + Atom("covr", DataAtom(13, jpeg));
    out.push_back({"song.m4a", MP4Song(44100, 441000 * 3 + 22050, items, 80000)});
    const Bytes items2 = Atom("\xA9nam", DataAtom(1, "Second")) + Atom("\xA9gen", DataAtom(1, "Chiptune")) +
                         Atom("trkn", DataAtom(0, Bytes{0, 0, 0, 4, 0, 0, 0, 0})) +
                         Atom("\xA9" "day", DataAtom(1, "2001")) + Atom("covr", DataAtom(14, png));
    out.push_back({"second.m4a", MP4Song(48000, 48000 * 7, items2, 150000)});
    out.push_back({"mdat_first.m4a", MP4Song(22050, 22050 * 4, items2, 40000, true)});
    out.push_back({"wide_moov.m4a", MP4Song(44100, 44100 * 9, items, 90000, false, true)});
    return out;
}

struct Loaded
{
    ByteBuffer buffer;
    std::unique_ptr<IAudioMetadata> reader;
};

std::unique_ptr<Loaded> Load(const Song& song)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->buffer = ByteBuffer(song.bytes.data(), unsigned(song.bytes.size()), 0);
    if (song.name.ends_with(".mp3"))
        loaded->reader.reset(ID3Metadata::Load(&loaded->buffer));
    else
        loaded->reader.reset(MP4Metadata::Load(&loaded->buffer));
    return loaded;
}

std::string Show(const Fields& f)
{
    std::string out;
    for (const auto& [k, v] : f)
        out += "  " + k + " = " + v + "\n";
    return out;
}

void CompareSong(const IAudioMetadata& r, const Fields& f, bool mp3);

} // namespace

TEST(AudioCrossCheck, FieldsMatchMutagen)
{
    CrossCheck::TempFolder folder("vireo_audio_crosscheck");
    const std::vector<Song> songs = Songs();
    std::vector<std::string> paths;
    for (const Song& s : songs)
        paths.push_back(folder.Write(s.name, s.bytes));
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("audio", paths);
    if (probe.toolMissing) GTEST_SKIP() << "mutagen cross-check skipped: " << probe.message;

    for (size_t i = 0; i < songs.size(); ++i) {
        const Song& song = songs[i];
        auto found = probe.files.find(paths[i]);
        ASSERT_NE(found, probe.files.end()) << "mutagen did not report " << song.name;
        const Fields& f = found->second;
        SCOPED_TRACE(song.name + "\nmutagen:\n" + Show(f));
        ASSERT_FALSE(Get(f, "error")) << "mutagen could not read the fixture";
        auto loaded = Load(song);
        ASSERT_NE(loaded->reader, nullptr);
        CompareSong(*loaded->reader, f, song.name.ends_with(".mp3"));
    }
}

namespace {

void CompareSong(const IAudioMetadata& r, const Fields& f, bool mp3)
{

    EXPECT_EQ(Utf8(r.GetTitle()), Get(f, "title").value_or(""));
    EXPECT_EQ(Utf8(r.GetArtist()), Get(f, "artist").value_or(""));
    // Trailing spaces: our text answers drop them, mutagen keeps the stored text.
    std::string album = Get(f, "album").value_or("");
    while (!album.empty() && album.back() == ' ')
        album.pop_back();
    EXPECT_EQ(Utf8(r.GetAlbum()), album);
    EXPECT_EQ(Utf8(r.GetComposer()), Get(f, "composer").value_or(""));
    EXPECT_EQ(Utf8(r.GetGenre()), Get(f, "genre").value_or(""));

    // Year: mutagen gives the stored date; ours keeps only the date part of an MP4 timestamp.
    std::string date = Get(f, "date").value_or("");
    if (date.size() == 20 && date[10] == 'T') date = date.substr(0, 10);
    EXPECT_EQ(Utf8(r.GetYear()), date);

    // Track: mutagen's "n/m" (or "n") text. Our track info is empty for track 0, and is
    // rebuilt from the numbers (so "05/12" would read "5/12").
    unsigned number = 0, count = 0;
    if (auto track = Get(f, "track")) std::sscanf(track->c_str(), "%u/%u", &number, &count);
    EXPECT_EQ(r.GetTrackNumber(), number);
    EXPECT_EQ(r.GetTrackCount(), count);
    EXPECT_EQ(Utf8(r.GetTrackInfo()),
              number == 0 ? "" : std::to_string(number) + (count ? "/" + std::to_string(count) : ""));

    // Stream numbers. Mutagen reports bit/s, ours kbit/s. For constant-rate MP3 mutagen
    // estimates the length from the stream size and rate while we count the frames into
    // whole seconds, so those agree within one second.
    const double length = Number(f, "length").value_or(-1);
    const double sampleRate = Number(f, "sample_rate").value_or(-1);
    const double bitRate = Number(f, "bitrate").value_or(-1);
    EXPECT_EQ(double(r.GetFrequency()), sampleRate);
    if (mp3 && !r.IsBitRateVariable()) {
        EXPECT_LT(std::fabs(r.GetDurationInSeconds() - length), 1.0);
        // Mutagen takes the rate of a stream with an "Info" frame from its byte count, which
        // counts every frame as unpadded: within 1 kbit/s of the header's rate.
        EXPECT_NEAR(double(r.GetBitRate()), bitRate / 1000, 1.0);
    } else {
        EXPECT_NEAR(r.GetDurationInSeconds(), length, 0.001);
        const int whole = int(r.GetDurationInSeconds() + 0.5f);
        EXPECT_EQ(r.GetDuration().seconds + 60 * r.GetDuration().minutes + 3600 * r.GetDuration().hours, whole);
    }
    if (mp3) {
        // Any Xing frame makes our rate variable; mutagen calls a bare one (no quality word,
        // no encoder header) UNKNOWN, so only its definite answers are compared.
        const std::string mode = Get(f, "bitrate_mode").value_or("");
        if (mode == "VBR" || mode == "CBR") {
            EXPECT_EQ(r.IsBitRateVariable(), mode == "VBR");
        }
        // Both read the Xing byte count over the length; ours is truncated to kbit/s.
        if (r.IsBitRateVariable()) {
            EXPECT_NEAR(double(r.GetBitRate()), bitRate / 1000, 1.0);
        }
    }
    // MP4 bit rates differ by definition (mutagen reads the codec's declared average, we divide
    // the media data by the duration), so they are not compared.

    // Cover art: presence, format and size of the picture bytes.
    std::unique_ptr<Image2D> cover(r.GetCoverArtImage());
    const int covers = int(Number(f, "covers").value_or(0));
    EXPECT_EQ(cover != nullptr, covers > 0);
    if (cover && covers > 0) {
        const std::string kind = Get(f, "cover_kind").value_or("");
        const QuadChar type = cover->GetType();
        if (type != QuadChar::kType_None) {
            EXPECT_EQ(type, kind == "png" ? QuadChar::kType_PNG : QuadChar::kType_JPEG);
        }
        ASSERT_NE(cover->GetDataBuffer(), nullptr);
        EXPECT_EQ(double(cover->GetDataBuffer()->GetDataSize()), Number(f, "cover_bytes").value_or(-1));
    }
}

} // namespace

// Songs tagged by mutagen itself (ID3v2.3 with UTF-16 text, ID3v2.4 with UTF-8, MP4 items),
// with its padding and frame layout, read back by both.
TEST(AudioCrossCheck, SongsTaggedByMutagen)
{
    CrossCheck::TempFolder folder("vireo_audio_crosscheck_tagged");
    const std::string png = folder.Write("cover.png", ImageFixtures::MakePNG(10, 6));
    const std::string jpeg = folder.Write("cover.jpg", ImageFixtures::MakeJPEG(16, 16));
    struct Case
    {
        std::string name;
        Bytes audio;
        std::vector<std::string> settings;
    };
    const std::vector<Case> cases = {
        {"m23.mp3", Frames(150),
         {"version=3", "title=Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", "artist=\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd",
          "album=Plain Latin", "date=2003", "track=2/14", "genre=Jazz", "composer=Composer 23",
          "cover=" + jpeg, "mime=image/jpeg"}},
        {"m23_latin.mp3", Frames(90, kHeader192),
         {"version=3", "title=Just ASCII", "track=1", "genre=Rock", "cover=" + png, "mime=image/png"}},
        {"m24.mp3", XingAudio(500, 1000000, true),
         {"version=4", "title=\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "artist=Artist 24", "album=Album 24",
          "date=2010", "track=9/10", "genre=Electronic", "composer=\xc3\x89mile", "cover=" + png, "mime=image/png"}},
        {"m24_plain.mp3", Frames(45), {"version=4", "title=No cover", "track=0"}},
        // Several values in one frame: version 4 separates them by zero bytes, 2.3 by "/".
        {"m24_values.mp3", Frames(45),
         {"version=4", "title=First||Second", "artist=A||B||C", "composer=\xc3\x89||X", "album=Only"}},
        {"m23_values.mp3", Frames(45), {"version=3", "title=First||Second", "artist=A||B"}},
        {"tagged.m4a", MP4Song(44100, 44100 * 5, "", 60000),
         {"title=MP4 \xe2\x99\xab", "artist=Band", "album=Record", "date=2015", "genre=Synthwave",
          "track=4/11", "composer=Writer", "cover=" + png, "mime=image/png"}},
        {"tagged_jpeg.m4a", MP4Song(32000, 32000 * 2, "", 20000),
         {"title=Second", "track=7", "cover=" + jpeg, "mime=image/jpeg"}},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(folder.Write(c.name, c.audio));
        std::vector<std::string> args = {paths.back()};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        const CrossCheck::ProbeResult tagged = CrossCheck::Probe("tag", args);
        if (tagged.toolMissing) GTEST_SKIP() << "mutagen cross-check skipped: " << tagged.message;
    }
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("audio", paths);
    if (probe.toolMissing) GTEST_SKIP() << "mutagen cross-check skipped: " << probe.message;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Fields& f = probe.files.at(paths[i]);
        SCOPED_TRACE(cases[i].name + "\nmutagen:\n" + Show(f));
        ASSERT_FALSE(Get(f, "error")) << "mutagen could not read its own tags";
        ASSERT_TRUE(Get(f, "title")) << "mutagen wrote no tags";
        const ImageFixtures::Bytes bytes = ImageFixtures::ReadFileBytes(paths[i]);
        const Song song{cases[i].name, Bytes(bytes.begin(), bytes.end())};
        auto loaded = Load(song);
        ASSERT_NE(loaded->reader, nullptr);
        CompareSong(*loaded->reader, f, song.name.ends_with(".mp3"));
    }
}

// The ID3v1 genre names against mutagen's list. Mutagen modernises a few spellings; ours keep
// the names as first published, which tags and other players still show.
TEST(AudioCrossCheck, GenreNamesMatchMutagen)
{
    const CrossCheck::ProbeResult probe = CrossCheck::Probe("genres", {});
    if (probe.toolMissing) GTEST_SKIP() << "mutagen cross-check skipped: " << probe.message;
    const Fields& names = probe.files.at("");
    const std::map<int, std::string> published = {
        {40, "AlternRock"}, {67, "Psychadelic"}, {85, "Bebob"}, {123, "A capella"}, {59, "Gangsta"}, {84, "Fast Fusion"}};
    for (int code = 0; code < 126; ++code) {
        SCOPED_TRACE(code);
        auto theirs = Get(names, std::to_string(code));
        ASSERT_TRUE(theirs);
        auto it = published.find(code);
        EXPECT_EQ(Utf8(ConvertID3v1GenreToString(unsigned(code))), it != published.end() ? it->second : *theirs);
    }
    EXPECT_EQ(Utf8(ConvertID3v1GenreToString(126)), "");
}

// Found by the comparison with mutagen: an unsynchronised version-4 picture with a data length
// indicator is longer on disk than its stated size, and must still come out whole. Needs no tool.
TEST(AudioCrossCheck, UnsynchronisedPictureWithLengthIndicatorComesOutWhole)
{
    const Bytes jpeg = FromFixture(ImageFixtures::MakeJPEG(24, 16));
    const Bytes stuffed = Unsynchronise(jpeg);
    ASSERT_GT(stuffed.size(), jpeg.size()) << "the picture needs bytes that unsynchronisation changes";
    struct Case
    {
        const char* name;
        uint8_t flags;
        bool unsynchronised;
    };
    const Case cases[] = {{"indicator and unsynchronised", 0x03, true},
                          {"unsynchronised only", 0x02, true},
                          {"indicator only", 0x01, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes apic = Bytes(1, '\0') + "image/jpeg" + Bytes(1, '\0') + char(3) + "d" + Bytes(1, '\0');
        const Bytes body = apic + (c.unsynchronised ? stuffed : jpeg);
        const Bytes data = (c.flags & 0x01 ? Synchsafe(uint32_t(apic.size() + jpeg.size())) : "") + body;
        const Song song{"flags.mp3", Tag(4, {{"TIT2", Utf8Text("t")}, {"APIC", data, c.flags}}) + Frames(5)};
        auto loaded = Load(song);
        ASSERT_NE(loaded->reader, nullptr);
        std::unique_ptr<Image2D> cover(loaded->reader->GetCoverArtImage());
        ASSERT_NE(cover, nullptr);
        ASSERT_NE(cover->GetDataBuffer(), nullptr);
        ByteBuffer& picture = *cover->GetDataBuffer();
        const char* bytes = picture.GetDataPointer();
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(Bytes(bytes, picture.GetDataSize()), jpeg);
        EXPECT_EQ(cover->GetDimensions().width, 24);
    }
}

// A property list written by Python's plistlib (tab-indented, Base64 data broken over lines) read
// as the fallback of a song without tags of its own.
TEST(AudioCrossCheck, PropertyListWrittenByPlistlib)
{
    CrossCheck::TempFolder folder("vireo_audio_crosscheck_plist");
    const ImageFixtures::Bytes png = ImageFixtures::MakePNG(40, 30, {ImageFixtures::PNGFixture::kRGBA, 0, 0, {}});
    const std::string cover = folder.Write("cover.png", png);
    const std::string plist = folder.path.string() + "/song.plist";
    const CrossCheck::ProbeResult written = CrossCheck::Probe(
        "plist", {plist, "title=Plist \xc3\xa9t\xc3\xa9", "artist=Rock & Roll <Live> \"Band\"", "albumTitle=The Album",
                  "genre=Ambient", "albumTrackNumber:int=6", "albumTrackCount:int=13", "composer=Z",
                  "artwork:data=" + cover, "unrelated:int=1"});
    if (written.toolMissing) GTEST_SKIP() << "plist cross-check skipped: " << written.message;
    const ImageFixtures::Bytes bytes = ImageFixtures::ReadFileBytes(plist);
    ASSERT_FALSE(bytes.empty());
    const Bytes text(bytes.begin(), bytes.end());
    ASSERT_NE(text.find("<data>\n"), Bytes::npos) << "plistlib should break the data over lines";

    ByteBuffer plistBuffer(text.data(), unsigned(text.size()), 0);
    std::unique_ptr<PListAudioMetadata> fallback(PListAudioMetadata::Load(&plistBuffer));
    ASSERT_NE(fallback, nullptr);
    const Song song{"bare.mp3", Tag(3, {{"TIT2", Latin1("")}}) + Frames(40)};
    auto loaded = Load(song);
    ASSERT_NE(loaded->reader, nullptr);
    loaded->reader->SetFallbackMetadata(fallback.get());
    const IAudioMetadata& r = *loaded->reader;
    EXPECT_EQ(Utf8(r.GetTitle()), "Plist \xc3\xa9t\xc3\xa9");
    // plistlib escapes "&", "<" and ">"; the shown text has them back.
    ASSERT_NE(text.find("&amp;"), Bytes::npos);
    EXPECT_EQ(Utf8(r.GetArtist()), "Rock & Roll <Live> \"Band\"");
    EXPECT_EQ(Utf8(r.GetAlbum()), "The Album");
    EXPECT_EQ(Utf8(r.GetGenre()), "Ambient");
    EXPECT_EQ(Utf8(r.GetComposer()), "Z");
    EXPECT_EQ(r.GetTrackNumber(), 6u);
    EXPECT_EQ(r.GetTrackCount(), 13u);
    EXPECT_EQ(Utf8(fallback->GetTrackInfo()), "6/13");
    std::unique_ptr<Image2D> art(r.GetCoverArtImage());
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(art->GetDimensions().width, 40);
    EXPECT_EQ(art->GetDimensions().height, 30);
    EXPECT_TRUE(art->HasAlpha());
    ASSERT_NE(art->GetDataBuffer(), nullptr);
    EXPECT_EQ(art->GetDataBuffer()->GetDataSize(), png.size());
}

// Character references in property-list text, as other writers than plistlib use them.
TEST(AudioCrossCheck, PropertyListCharacterReferences)
{
    const struct
    {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Caf&#233; &#xE9;&#x1F3B5;", "Caf\xc3\xa9 \xc3\xa9\xf0\x9f\x8e\xb5"},
        {"a &amp;amp; b", "a &amp; b"},                 // resolved once
        {"&unknown; &#xD800; &#; &", "&unknown; &#xD800; &#; &"}, // kept as written
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Bytes xml = std::string("<plist><dict><key>title</key><string>") + c.stored + "</string></dict></plist>";
        ByteBuffer buffer(xml.data(), unsigned(xml.size()), 0);
        std::unique_ptr<PListAudioMetadata> reader(PListAudioMetadata::Load(&buffer));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(Utf8(reader->GetTitle()), c.shown);
    }
}
