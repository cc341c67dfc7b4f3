// Fuzz target for the MP3 (ID3v1, ID3v2, MPEG and Xing headers) and MP4 (atom tree) readers: the
// files come from container fields, so every size and offset is hostile. Inputs either mutate a
// small valid file of each kind, so short runs reach the inner frames and atoms, or stand alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>

#include "Vireo/Support/AudioMetadata.h"
#include "Vireo/Support/ByteBuffer.h"

using namespace Vireo;

namespace {

using Bytes = std::string;

Bytes BE32(uint32_t v) { return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Bytes Synchsafe(uint32_t v)
{
    return Bytes{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

Bytes SampleMP3()
{
    auto frame = [](const std::string& id, const Bytes& data) {
        return id + BE32(static_cast<uint32_t>(data.size())) + Bytes(2, '\0') + data;
    };
    Bytes body = frame("TIT2", Bytes(1, '\0') + "Title") + frame("TRCK", Bytes(1, '\0') + "3/9") +
                 frame("TCON", Bytes(1, '\0') + "(17)") +
                 frame("APIC", Bytes(1, '\0') + "image/png" + Bytes(1, '\0') + char(3) + "d" + Bytes(1, '\0') +
                                   "\x89PNG\r\n\x1a\n" + Bytes(16, '\0'));
    Bytes tag = Bytes("ID3") + char(3) + Bytes(2, '\0') + Synchsafe(static_cast<uint32_t>(body.size())) + body;
    // An MPEG-1 layer III frame with a Xing header, then two plain frames.
    Bytes xing = BE32(0xFFFB9000u) + Bytes(32, '\0') + "Xing" + BE32(3) + BE32(100) + BE32(1251);
    xing.resize(417, '\0');
    Bytes plain = BE32(0xFFFB9000u);
    plain.resize(417, '\0');
    Bytes v1 = "TAG" + Bytes("Old title");
    v1.resize(128, '\0');
    return tag + xing + plain + plain + v1;
}

Bytes Atom(const std::string& type, const Bytes& body)
{
    return BE32(8 + static_cast<uint32_t>(body.size())) + type + body;
}

Bytes SampleMP4()
{
    auto data = [](char kind, const Bytes& value) { return Atom("data", Bytes{0, 0, 0, kind} + Bytes(4, '\0') + value); };
    Bytes mvhd = Bytes(12, '\0') + BE32(44100) + BE32(441000) + Bytes(80, '\0');
    Bytes ilst = Atom("ilst", Atom("\xA9nam", data(1, "Song")) + Atom("trkn", data(0, Bytes{0, 0, 0, 3, 0, 10, 0, 0})) +
                                  Atom("covr", data(14, "\x89PNG\r\n\x1a\n" + Bytes(16, '\0'))));
    Bytes meta = Atom("meta", Bytes(4, '\0') + Atom("hdlr", Bytes(25, '\0')) + ilst);
    return Atom("ftyp", "M4A " + Bytes(4, '\0')) + Atom("moov", Atom("mvhd", mvhd) + Atom("udta", meta)) +
           Atom("mdat", Bytes(64, 'x'));
}

void Exercise(IAudioMetadata* reader)
{
    if (!reader) return;
    std::unique_ptr<IAudioMetadata> owned(reader);
    (void)reader->GetTitle();
    (void)reader->GetArtist();
    (void)reader->GetAlbum();
    (void)reader->GetYear();
    (void)reader->GetTrackNumber();
    (void)reader->GetTrackCount();
    (void)reader->GetTrackInfo();
    (void)reader->GetGenre();
    (void)reader->GetComposer();
    (void)reader->GetBitRate();
    (void)reader->GetFrequency();
    (void)reader->GetDurationInSeconds();
    (void)reader->GetDuration();
    std::unique_ptr<Image2D> cover(reader->GetCoverArtImage());
}

void Load(const Bytes& bytes)
{
    ByteBuffer buffer(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    Exercise(ID3Metadata::Load(&buffer));
    Exercise(MP4Metadata::Load(&buffer));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0] % 3;
    if (mode == 2) {
        Load(Bytes(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    static const Bytes kSeeds[2] = {SampleMP3(), SampleMP4()};
    // The seeds must load whole, or the mutations would only ever test the first header check.
    static const bool kSeedsLoad = [] {
        for (const Bytes& seed : kSeeds) {
            ByteBuffer buffer(seed.data(), static_cast<unsigned>(seed.size()), 0);
            std::unique_ptr<IAudioMetadata> reader(&seed == &kSeeds[0] ? static_cast<IAudioMetadata*>(ID3Metadata::Load(&buffer))
                                                                       : MP4Metadata::Load(&buffer));
            std::unique_ptr<Image2D> cover(reader ? reader->GetCoverArtImage() : nullptr);
            if (!reader || reader->GetTrackNumber() != 3 || reader->GetTitle().empty()) std::abort();
        }
        return true;
    }();
    (void)kSeedsLoad;
    Bytes bytes = kSeeds[mode];
    // Each following triple (offset high, offset low, value) overwrites one byte of the seed;
    // a final odd byte cuts the file there.
    size_t i = 1;
    for (; i + 3 <= size; i += 3) {
        const size_t at = ((size_t(data[i]) << 8) | data[i + 1]) % bytes.size();
        bytes[at] = static_cast<char>(data[i + 2]);
    }
    if (i < size) bytes.resize(std::min(bytes.size(), size_t(data[i]) * 8));
    Load(bytes);
    return 0;
}
