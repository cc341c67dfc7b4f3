#include "Vireo/Support/AudioMetadata.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Vireo {

namespace {

const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall"};
static_assert(sizeof(kGenres) / sizeof(kGenres[0]) == 126, "ID3v1 genres 0-125");

unistring ASCII(const char* text) { return unistring(text, text + std::strlen(text)); }

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t BE24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Synchsafe(const uint8_t* p)
{
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// True when [offset, offset + count) lies inside the data.
bool Fits(size_t size, size_t offset, size_t count) { return offset <= size && count <= size - offset; }

unistring Latin1(const uint8_t* p, size_t n) { return unistring(p, p + n); }

unistring UTF8(const uint8_t* p, size_t n)
{
    unistring out;
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        uint32_t c = 0xFFFD;
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) {
            ++i;
        } else {
            c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80)
                    ok = false;
                c = c << 6 | (p[i + k] & 0x3F);
            }
            if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD, len = 1;
            i += len;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else
            out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

// Leading decimal digits (after spaces) as a number; what follows is ignored.
unsigned Number(const unistring& text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<uint64_t>(value * 10 + (text[i] - u'0'), 0xFFFFFFFFull);
    return static_cast<unsigned>(value);
}

unistring Decimal(unsigned n)
{
    const std::string s = std::to_string(n);
    return unistring(s.begin(), s.end());
}

// ---- ID3v1 fields ----

class ID3v1_Frame : public IAudioTag {
public:
    ID3v1_Frame(const uint8_t* field, size_t length) : fField(field), fLength(length) {}
    unistring GetText() const override
    {
        unistring text = Latin1(fField, fLength);
        CleanupTrailingWhitespace(text);
        return text;
    }
    unistring GetGenre() const override { return ConvertID3v1GenreToString(fField[0]); }
    unsigned GetTrackNumber() const override { return fLength == 2 && fField[0] == 0 ? fField[1] : 0; }
    unsigned GetTrackCount() const override { return 0; }
    Image2D* GetImage() const override { return nullptr; }

private:
    const uint8_t* fField;
    size_t fLength;
};

// ---- ID3v2 frames ----

class ID3v2_Frame : public IAudioTag {
public:
    // size is the frame's data size (its length indicator when it has one); bodySize, the bytes
    // stored for it, which unsynchronisation makes longer than the data.
    ID3v2_Frame(const uint8_t* data, size_t size, uint8_t version = 3, uint8_t formatFlags = 0,
                size_t bodySize = 0)
        : fData(data), fSize(size), fBodySize(std::max(size, bodySize)), fVersion(version), fFormatFlags(formatFlags)
    {
    }

    unistring GetText() const override
    {
        if (fSize <= 1)
            return unistring();
        const uint8_t* p = fData + 1;
        const size_t n = fSize - 1;
        // Version 4 separates several values by a zero byte; the first one is the answer, as
        // the zero unit ends the two-byte form below.
        const void* zero = std::memchr(p, 0, n);
        const size_t n8 = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
        unistring text;
        switch (fData[0]) {
        case 0: text = Latin1(p, n8); break;
        case 3: text = UTF8(p, n8); break;
        case 1:
            if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
                for (size_t i = 2; i + 1 < n; i += 2) {
                    const char16_t unit = static_cast<char16_t>(p[i] | p[i + 1] << 8);
                    if (unit == 0)
                        break;
                    text.push_back(unit);
                }
            }
            break;
        default: break;
        }
        CleanupTrailingWhitespace(text);
        return text;
    }

    unistring GetGenre() const override
    {
        unistring rest = GetText();
        std::vector<unistring> tokens;
        auto add = [&](unistring token) {
            if (token.size() >= 2 && token.front() == u'(' && token.back() == u')') {
                if (token[1] == u'(')
                    token.erase(0, 1);
                else {
                    token = token.substr(1, token.size() - 2);
                    if (token == u"RX")
                        token = u"Remix";
                    else if (token == u"CR")
                        token = u"Cover";
                }
            }
            bool digits = !token.empty();
            for (char16_t c : token)
                digits = digits && c >= u'0' && c <= u'9';
            if (digits)
                token = token.size() > 4 ? unistring() : ConvertID3v1GenreToString(Number(token));
            if (token.empty() || (!tokens.empty() && tokens.back() == token))
                return;
            tokens.push_back(token);
        };
        while (!rest.empty() && rest[0] == u'(') {
            const size_t close = rest.find(u')', 1);
            if (close == unistring::npos)
                break;
            add(rest.substr(0, close + 1));
            rest.erase(0, close + 1);
        }
        add(rest);
        unistring out;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i)
                out.push_back(u'/');
            out += tokens[i];
        }
        return out;
    }

    unsigned GetTrackNumber() const override
    {
        const unistring text = GetText();
        return static_cast<uint16_t>(Number(text.substr(0, text.find(u'/'))));
    }
    unsigned GetTrackCount() const override
    {
        const unistring text = GetText();
        const size_t slash = text.find(u'/');
        return slash == unistring::npos ? 0 : static_cast<uint16_t>(Number(text.substr(slash + 1)));
    }

    // An attached picture ("APIC", or "PIC" below version 3).
    Image2D* GetImage() const override
    {
        if (fSize < 2)
            return nullptr;
        const uint8_t encoding = fData[0];
        QuadChar type = QuadChar::kType_None;
        size_t pos = 0;
        if (fVersion < 3) {
            if (fSize < 5)
                return nullptr;
            const size_t n = strnlen(reinterpret_cast<const char*>(fData + 1), 3);
            const std::string format(reinterpret_cast<const char*>(fData + 1), n);
            type = format == "PNG" ? QuadChar::kType_PNG : format == "JPG" ? QuadChar::kType_JPEG : QuadChar::kType_None;
            pos = 5; // after the picture type
        } else {
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(fData + 1, 0, fSize - 1));
            if (!end || end + 1 >= fData + fSize)
                return nullptr;
            const size_t n = static_cast<size_t>(end - (fData + 1));
            unistring mime = encoding == 0 ? Latin1(fData + 1, n)
                             : encoding == 3
                                 ? UTF8(fData + 1, n)
                                 : unistring(std::string(reinterpret_cast<const char*>(fData + 1), n).c_str(),
                                             Unicode::kEncoding_System);
            type = mime == u"image/jpg" ? QuadChar::kType_JPEG : QuadChar::GetTypeFromMime(mime);
            pos = n + 3; // the MIME type, its zero byte and the picture type
        }
        // The description ends after a zero byte, or a zero unit in the two-byte encodings.
        if (encoding == 1 || encoding == 2) {
            for (;; pos += 2) {
                if (!Fits(fSize, pos, 2))
                    return nullptr;
                if (fData[pos] == 0 && fData[pos + 1] == 0)
                    break;
            }
            pos += 2;
        } else {
            if (pos >= fSize)
                return nullptr;
            const void* zero = std::memchr(fData + pos, 0, fSize - pos);
            if (!zero)
                return nullptr;
            pos = static_cast<size_t>(static_cast<const uint8_t*>(zero) - fData) + 1;
        }
        if (pos > fSize)
            return nullptr;
        std::vector<char> picture;
        picture.reserve(fSize - pos);
        const bool unsynchronised = fVersion == 4 && (fFormatFlags & 0x02) != 0;
        // Read the whole stored body: the zeros removed here are not counted in the data size.
        for (size_t i = pos; i < fBodySize; ++i) {
            if (unsynchronised && fData[i] == 0 && i > pos && fData[i - 1] == 0xFF)
                continue;
            picture.push_back(static_cast<char>(fData[i]));
        }
        picture.resize(std::min(picture.size(), fSize - pos));
        return LoadPicture(picture.data(), picture.size(), type);
    }

    static Image2D* LoadPicture(const char* bytes, size_t size, const QuadChar& type)
    {
        if (size == 0 || size > 0xFFFFFFFFu)
            return nullptr;
        auto buffer = std::make_unique<ByteBuffer>(bytes, static_cast<unsigned>(size), 0);
        return Image2D::LoadImage(std::move(buffer), type, nullptr, -1, nullptr);
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fBodySize;
    uint8_t fVersion;
    uint8_t fFormatFlags;
};

// ---- MP4 item atoms ----

class MP4_Atom : public IAudioTag {
public:
    MP4_Atom(const uint8_t* payload, size_t size) : fPayload(payload), fSize(size) {}
    unistring GetText() const override
    {
        if (fSize < 8 || fPayload[0] != 0 || fPayload[3] != 1)
            return unistring();
        return UTF8(fPayload + 8, fSize - 8);
    }
    unistring GetGenre() const override
    {
        if (fSize == 0)
            return unistring();
        const unsigned b = fPayload[fSize - 1];
        return ConvertID3v1GenreToString(b == 0 ? 0 : b - 1);
    }
    unsigned GetTrackNumber() const override { return fSize >= 5 ? fPayload[fSize - 5] : 0; }
    unsigned GetTrackCount() const override { return fSize >= 3 ? fPayload[fSize - 3] : 0; }
    Image2D* GetImage() const override
    {
        if (fSize <= 8 || fPayload[0] != 0)
            return nullptr;
        const uint8_t kind = fPayload[3];
        const QuadChar type = kind == 13   ? QuadChar::kType_JPEG
                              : kind == 14 ? QuadChar::kType_PNG
                              : kind == 27 ? QuadChar::kType_BMP
                                           : QuadChar::kType_None;
        if (type == QuadChar::kType_None)
            return nullptr;
        return ID3v2_Frame::LoadPicture(reinterpret_cast<const char*>(fPayload + 8), fSize - 8, type);
    }

private:
    const uint8_t* fPayload;
    size_t fSize;
};

} // namespace

unistring ConvertID3v1GenreToString(unsigned code)
{
    return code < 126 ? ASCII(kGenres[code]) : unistring();
}

// ---- IAudioMetadata ----

unistring IAudioMetadata::TextOf(const QuadChar& item) const
{
    std::unique_ptr<IAudioTag> tag(FindMetadata(item));
    return tag ? tag->GetText() : unistring();
}

#define VIREO_TEXT_WITH_FALLBACK(Method, Item)                                                                         \
    unistring IAudioMetadata::Method() const                                                                         \
    {                                                                                                                \
        unistring text = TextOf(QuadChar::Item);                                                                     \
        if (text.empty() && fFallback)                                                                               \
            text = fFallback->Method();                                                                              \
        return text;                                                                                                 \
    }
VIREO_TEXT_WITH_FALLBACK(GetTitle, kAtom_Title)
VIREO_TEXT_WITH_FALLBACK(GetArtist, kAtom_Artist)
VIREO_TEXT_WITH_FALLBACK(GetAlbum, kAtom_Album)
VIREO_TEXT_WITH_FALLBACK(GetComposer, kAtom_Composer)
#undef VIREO_TEXT_WITH_FALLBACK

Image2D* IAudioMetadata::GetCoverArtImage() const
{
    std::unique_ptr<IAudioTag> tag(FindMetadata(QuadChar::kAtom_CoverArt));
    if (tag)
        return tag->GetImage();
    return fFallback ? fFallback->GetCoverArtImage() : nullptr;
}

unistring IAudioMetadata::GetYear() const
{
    unistring year = TextOf(QuadChar::kAtom_Year);
    if (year.size() == 20 && year[4] == u'-' && year[7] == u'-' && year[10] == u'T' && year[13] == u':' &&
        year[16] == u':' && year[19] == u'Z')
        year.resize(10);
    return year;
}

unsigned IAudioMetadata::GetTrackNumber() const
{
    std::unique_ptr<IAudioTag> tag(FindMetadata(QuadChar::kAtom_Track));
    if (tag)
        return tag->GetTrackNumber();
    return fFallback ? fFallback->GetTrackNumber() : 0;
}

unsigned IAudioMetadata::GetTrackCount() const
{
    std::unique_ptr<IAudioTag> tag(
        FindMetadata(TrackTagsAreCombined() ? QuadChar::kAtom_Track : QuadChar::kAtom_TrackCount));
    if (tag)
        return tag->GetTrackCount();
    return fFallback ? fFallback->GetTrackCount() : 0;
}

unistring IAudioMetadata::GetTrackInfo() const
{
    std::unique_ptr<IAudioTag> tag(FindMetadata(QuadChar::kAtom_Track));
    if (!tag)
        return fFallback ? fFallback->GetTrackInfo() : unistring();
    const unsigned number = tag->GetTrackNumber();
    if (number == 0)
        return unistring();
    unistring info = Decimal(number);
    unsigned count = 0;
    if (TrackTagsAreCombined())
        count = tag->GetTrackCount();
    else if (std::unique_ptr<IAudioTag> countTag{FindMetadata(QuadChar::kAtom_TrackCount)})
        count = countTag->GetTrackCount();
    if (count != 0) {
        info.push_back(u'/');
        info += Decimal(count);
    }
    return info;
}

unistring IAudioMetadata::GetGenre() const
{
    unistring genre;
    if (std::unique_ptr<IAudioTag> tag{FindMetadata(QuadChar::kAtom_GenreCode)})
        genre = tag->GetGenre();
    else
        genre = TextOf(QuadChar::kAtom_GenreText);
    if (genre.empty() && fFallback)
        genre = fFallback->GetGenre();
    return genre;
}

DateTime IAudioMetadata::GetDuration() const
{
    const float seconds = GetDurationInSeconds() + 0.5f;
    // A hostile header can claim any length; keep the value within what a time can hold.
    const uint64_t whole = seconds > 0 && seconds < 1e12f ? static_cast<uint64_t>(seconds) : 0;
    DateTime duration;
    duration.SetTime(static_cast<long long>(whole / 3600), static_cast<int>(whole / 60 % 60),
                     static_cast<int>(whole % 60), 0, true);
    duration.timeStyle = DateTime::kTimeElapsed;
    return duration;
}

// ---- MPEG frames ----

namespace {

const uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},    // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};        // MPEG-2/2.5 layers II, III

unsigned VersionBits(uint32_t h) { return (h >> 19) & 3; } // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
unsigned LayerBits(uint32_t h) { return (h >> 17) & 3; }   // 3 layer I, 2 layer II, 1 layer III

} // namespace

bool MPEGFrame::IsValidHeader(uint32_t h)
{
    return h >= 0xFFE00000u && LayerBits(h) != 0 && VersionBits(h) != 1 && ((h >> 12) & 15) != 0 &&
           ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
}

unsigned MPEGFrame::BitRate(uint32_t h)
{
    if (!IsValidHeader(h))
        return 0;
    const unsigned layer = LayerBits(h);
    const unsigned row = VersionBits(h) == 3 ? 3 - layer : layer == 3 ? 3 : 4;
    return kBitRates[row][(h >> 12) & 15];
}

unsigned MPEGFrame::SampleRate(uint32_t h)
{
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const unsigned index = (h >> 10) & 3;
    if (!IsValidHeader(h))
        return 0;
    const unsigned version = VersionBits(h);
    return version == 3 ? kRates[index] : version == 2 ? kRates[index] / 2 : kRates[index] / 4;
}

unsigned MPEGFrame::SamplesPerFrame(uint32_t h)
{
    const unsigned layer = LayerBits(h);
    if (layer == 3)
        return 384;
    if (layer == 2 || VersionBits(h) == 3)
        return 1152;
    return 576;
}

uint32_t MPEGFrame::FrameSize(uint32_t h, unsigned sampleRate)
{
    if (!IsValidHeader(h))
        return 0;
    if (sampleRate == 0)
        sampleRate = SampleRate(h);
    const unsigned layer = LayerBits(h);
    const unsigned multiplier = layer == 3 ? 12 : (layer == 2 || VersionBits(h) == 3) ? 144 : 72;
    const unsigned padding = (h >> 9) & 1;
    return (multiplier * BitRate(h) * 1000 / sampleRate + padding) * (layer == 3 ? 4 : 1);
}

// ---- ID3Metadata ----

ID3Metadata* ID3Metadata::Load(ByteBuffer* buffer)
{
    if (!buffer || buffer->GetDataSize() == 0)
        return nullptr;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer->GetDataPointer());
    const size_t size = buffer->GetDataSize();
    if (!data)
        return nullptr;
    std::unique_ptr<ID3Metadata> reader(new ID3Metadata);
    reader->fData = data;
    reader->fSize = size;
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0 && data[3] <= 4) {
        reader->fHasV2 = true;
        reader->fV2Version = data[3];
        reader->fV2Size = Synchsafe(data + 6);
    }
    reader->fHasV1 = size >= 128 && std::memcmp(data + size - 128, "TAG", 3) == 0;
    if (!reader->fHasV1 && !reader->fHasV2)
        return nullptr;

    size_t pos = 0;
    if (reader->fHasV2) {
        pos = 10 + size_t(reader->fV2Size);
        while (Fits(size, pos, 10) && std::memcmp(data + pos, "ID3", 3) == 0 && data[pos + 3] <= 4)
            pos += 10 + size_t(Synchsafe(data + pos + 6));
    }
    for (; Fits(size, pos, 4); ++pos) {
        const uint32_t header = BE32(data + pos);
        const uint32_t frameSize = MPEGFrame::FrameSize(header);
        if (frameSize == 0 || !Fits(size, pos + frameSize, 4) || !MPEGFrame::IsValidHeader(BE32(data + pos + frameSize)))
            continue;
        MPEGFrame frame;
        frame.fOffset = pos;
        frame.fHeader = header;
        frame.fSize = frameSize;
        const bool mono = ((header >> 6) & 3) == 3;
        const size_t xingAt = pos + (VersionBits(header) == 3 ? (mono ? 21 : 36) : (mono ? 13 : 21));
        if (Fits(size, xingAt, 16) && std::memcmp(data + xingAt, "Xing", 4) == 0) {
            frame.fXingFrames = BE32(data + xingAt + 8);
            frame.fXingBytes = BE32(data + xingAt + 12);
            reader->fHasXing = true;
            reader->fXingFrame = frame;
            MPEGFrame next;
            next.fOffset = pos + frameSize;
            next.fHeader = BE32(data + next.fOffset);
            next.fSize = MPEGFrame::FrameSize(next.fHeader);
            reader->fFirstFrame = next;
        } else
            reader->fFirstFrame = frame;
        reader->fHasFrame = true;
        return reader.release();
    }
    return nullptr;
}

unsigned ID3Metadata::GetFrequency() const { return fHasFrame ? MPEGFrame::SampleRate(fFirstFrame.fHeader) : 0; }

unsigned ID3Metadata::GetBitRate() const
{
    if (!fHasFrame)
        return 0;
    if (fHasXing) {
        const unsigned rate = MPEGFrame::SampleRate(fXingFrame.fHeader);
        const float seconds = float(MPEGFrame::SamplesPerFrame(fXingFrame.fHeader)) * float(fXingFrame.fXingFrames) /
                              float(rate);
        if (rate == 0 || !(seconds > 0))
            return 0;
        const float kbits = float(fXingFrame.fXingBytes) / seconds / 125.0f;
        return kbits < 4294967295.0f ? static_cast<unsigned>(kbits) : 0;
    }
    return MPEGFrame::BitRate(fFirstFrame.fHeader);
}

float ID3Metadata::GetDurationInSeconds() const
{
    if (!fHasFrame)
        return 0;
    if (fHasXing) {
        const unsigned rate = MPEGFrame::SampleRate(fXingFrame.fHeader);
        return rate == 0 ? 0.0f
                         : float(MPEGFrame::SamplesPerFrame(fXingFrame.fHeader)) * float(fXingFrame.fXingFrames) /
                               float(rate);
    }
    const unsigned rate = MPEGFrame::SampleRate(fFirstFrame.fHeader);
    if (fFrameCount == 0) {
        uint64_t count = 0;
        size_t pos = fFirstFrame.fOffset;
        while (fSize >= 4 && pos < fSize - 4) {
            const uint32_t header = BE32(fData + pos);
            if (!MPEGFrame::IsValidHeader(header))
                break;
            ++count;
            const uint32_t step = MPEGFrame::FrameSize(header, rate);
            if (step == 0) // would never move on
                break;
            pos += step;
        }
        fFrameCount = count;
    }
    return rate == 0 ? 0.0f : float(fFrameCount * MPEGFrame::SamplesPerFrame(fFirstFrame.fHeader) / rate);
}

IAudioTag* ID3Metadata::FindMetadata(const QuadChar& item) const
{
    if (fHasV2) {
        static const struct {
            QuadChar item;
            const char* ids[4]; // below 3, 3, 3 alternative, 4
        } kFrames[] = {{QuadChar::kAtom_Title, {"TT2", "TIT2", nullptr, "TIT2"}},
                       {QuadChar::kAtom_Artist, {"TP1", "TPE1", nullptr, "TPE1"}},
                       {QuadChar::kAtom_Album, {"TAL", "TALB", nullptr, "TALB"}},
                       {QuadChar::kAtom_Year, {"TYE", "TYER", "TDRC", "TDRC"}},
                       {QuadChar::kAtom_Track, {"TRK", "TRCK", nullptr, "TRCK"}},
                       {QuadChar::kAtom_GenreCode, {"TCO", "TCON", nullptr, "TCON"}},
                       {QuadChar::kAtom_Composer, {"TCM", "TCOM", nullptr, "TCOM"}},
                       {QuadChar::kAtom_CoverArt, {"PIC", "APIC", nullptr, "APIC"}}};
        const char* first = nullptr;
        const char* second = nullptr;
        for (const auto& f : kFrames)
            if (f.item == item) {
                first = fV2Version < 3 ? f.ids[0] : fV2Version == 3 ? f.ids[1] : f.ids[3];
                second = fV2Version == 3 ? f.ids[2] : nullptr;
            }
        if (!first)
            return nullptr;
        const size_t idLength = fV2Version < 3 ? 3 : 4;
        const size_t headerSize = fV2Version < 3 ? 6 : 10;
        // Frames lie within the tag, and the tag within the data.
        const size_t tagEnd = std::min(fSize, 10 + size_t(fV2Size));
        size_t pos = 10;
        while (Fits(tagEnd, pos, headerSize)) {
            const uint8_t* h = fData + pos;
            if (h[0] == 0) // padding
                break;
            const uint32_t frameSize =
                fV2Version < 3 ? BE24(h + 3) : fV2Version == 3 ? BE32(h + 4) : Synchsafe(h + 4);
            if (!Fits(tagEnd, pos + headerSize, frameSize))
                break;
            size_t dataOffset = pos + headerSize;
            size_t dataSize = frameSize;
            size_t bodySize = frameSize;
            if (fV2Version == 4 && (h[9] & 0x01) != 0) {
                if (frameSize < 4)
                    break;
                bodySize = frameSize - 4;
                dataSize = std::min<size_t>(Synchsafe(fData + dataOffset), bodySize);
                dataOffset += 4;
            }
            if (std::memcmp(h, first, idLength) == 0 || (second && std::memcmp(h, second, idLength) == 0))
                return new ID3v2_Frame(fData + dataOffset, dataSize, fV2Version, fV2Version == 4 ? h[9] : 0,
                                       bodySize);
            pos += headerSize + frameSize;
        }
        return nullptr;
    }
    if (fHasV1) {
        static const struct {
            QuadChar item;
            size_t fromEnd, length;
        } kFields[] = {{QuadChar::kAtom_Title, 125, 30},  {QuadChar::kAtom_Artist, 95, 30},
                       {QuadChar::kAtom_Album, 65, 30},   {QuadChar::kAtom_Year, 35, 4},
                       {QuadChar::kAtom_Track, 3, 2},     {QuadChar::kAtom_GenreCode, 1, 1}};
        for (const auto& f : kFields)
            if (f.item == item)
                return new ID3v1_Frame(fData + fSize - f.fromEnd, f.length);
    }
    return nullptr;
}

// ---- MP4Metadata ----

MP4Metadata::Atom MP4Metadata::FindChild(size_t start, size_t end, const QuadChar& type) const
{
    end = std::min(end, fSize);
    size_t pos = start;
    while (pos < end) {
        if (!Fits(end, pos, 4))
            break;
        uint64_t atomSize = BE32(fData + pos);
        if ((atomSize & 0x7FFFFFFF) == 0) {
            // A 4-byte entry without a type, such as the version word opening "meta".
            pos += 4;
            continue;
        }
        if (!Fits(end, pos, 8))
            break;
        size_t header = 8;
        if ((atomSize & 0x7FFFFFFF) == 1) {
            if (!Fits(end, pos, 16) || BE32(fData + pos + 8) != 0)
                break;
            atomSize = BE32(fData + pos + 12);
            header = 16;
        }
        // An atom shorter than its header or past its parent ends the walk.
        if (atomSize < header || !Fits(end, pos, atomSize))
            break;
        uint8_t typeBytes[4];
        std::memcpy(typeBytes, fData + pos + 4, 4);
        if (typeBytes[0] == 0xA9)
            typeBytes[0] = '@';
        if (QuadChar::FromBytes(typeBytes) == type) {
            Atom atom;
            atom.fOffset = pos;
            atom.fHeader = header;
            atom.fSize = atomSize;
            atom.fType = type;
            atom.fValid = true;
            return atom;
        }
        pos += static_cast<size_t>(atomSize);
    }
    return Atom();
}

MP4Metadata* MP4Metadata::Load(ByteBuffer* buffer)
{
    if (!buffer || buffer->GetDataSize() < 12)
        return nullptr;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer->GetDataPointer());
    if (!data || std::memcmp(data + 4, "ftyp", 4) != 0)
        return nullptr;
    std::unique_ptr<MP4Metadata> reader(new MP4Metadata);
    reader->fData = data;
    reader->fSize = buffer->GetDataSize();
    auto inside = [&](const Atom& parent, const QuadChar& type) {
        if (!parent.fValid)
            return Atom();
        return reader->FindChild(parent.fOffset + parent.fHeader, parent.fOffset + parent.fSize, type);
    };
    reader->fMoov = reader->FindChild(0, reader->fSize, QuadChar::kAtom_moov);
    if (!reader->fMoov.fValid)
        return nullptr;
    const Atom mvhd = inside(reader->fMoov, QuadChar::kAtom_mvhd);
    reader->fIlst = inside(inside(inside(reader->fMoov, QuadChar::kAtom_udta), QuadChar::kAtom_meta),
                           QuadChar::kAtom_ilst);
    if (!mvhd.fValid && !reader->fIlst.fValid)
        return nullptr;
    return reader.release();
}

IAudioTag* MP4Metadata::FindMetadata(const QuadChar& item) const
{
    if (!fIlst.fValid)
        return nullptr;
    const Atom found = FindChild(fIlst.fOffset + fIlst.fHeader, fIlst.fOffset + fIlst.fSize, item);
    if (!found.fValid)
        return nullptr;
    const Atom data = FindChild(found.fOffset + found.fHeader, found.fOffset + found.fSize, QuadChar::kAtom_data);
    if (!data.fValid)
        return nullptr;
    return new MP4_Atom(fData + data.fOffset + data.fHeader, static_cast<size_t>(data.fSize - data.fHeader));
}

bool MP4Metadata::ReadMvhd(uint32_t& timeScale, uint32_t& duration) const
{
    timeScale = duration = 0;
    const Atom mvhd = FindChild(fMoov.fOffset + fMoov.fHeader, fMoov.fOffset + fMoov.fSize, QuadChar::kAtom_mvhd);
    if (!mvhd.fValid || mvhd.fSize < mvhd.fHeader + 20)
        return false;
    const uint8_t* payload = fData + mvhd.fOffset + mvhd.fHeader;
    timeScale = BE32(payload + 12);
    duration = BE32(payload + 16);
    return true;
}

float MP4Metadata::GetDurationInSeconds() const
{
    uint32_t timeScale, duration;
    if (!ReadMvhd(timeScale, duration) || timeScale == 0)
        return 0;
    return float(duration) / float(timeScale);
}

unsigned MP4Metadata::GetFrequency() const
{
    uint32_t timeScale, duration;
    ReadMvhd(timeScale, duration);
    return timeScale;
}

unsigned MP4Metadata::GetBitRate() const
{
    const Atom mdat = FindChild(0, fSize, QuadChar::kAtom_mdat);
    const float seconds = GetDurationInSeconds();
    if (!mdat.fValid || mdat.fSize == 0 || !(seconds > 0))
        return 0;
    const float rate = float(mdat.fSize / 125) / seconds;
    return rate < 4294967295.0f ? static_cast<unsigned>(rate) : 0;
}

// ---- PListAudioMetadata ----

namespace {

// The text of an XML element with its character references resolved: the five named ones and
// numeric ones ("&#233;", "&#xE9;"); anything else is kept as written.
std::string ResolveXMLReferences(const std::string& raw)
{
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    size_t i = 0;
    while (i < raw.size()) {
        const size_t semi = raw[i] == '&' ? raw.find(';', i + 1) : std::string::npos;
        if (semi == std::string::npos || semi - i > 12) {
            out += raw[i++];
            continue;
        }
        const std::string name = raw.substr(i + 1, semi - i - 1);
        bool resolved = false;
        for (const auto& n : kNamed)
            if (name == n.name) {
                out += n.c;
                resolved = true;
            }
        if (!resolved && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                const int d = c >= '0' && c <= '9'                ? c - '0'
                              : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                                  : -1;
                ok = ok && d >= 0 && cp <= 0x10FFFF;
                cp = cp * (hex ? 16 : 10) + uint32_t(d < 0 ? 0 : d);
            }
            if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                if (cp < 0x80) {
                    out += char(cp);
                } else if (cp < 0x800) {
                    out += char(0xC0 | (cp >> 6));
                    out += char(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    out += char(0xE0 | (cp >> 12));
                    out += char(0x80 | ((cp >> 6) & 0x3F));
                    out += char(0x80 | (cp & 0x3F));
                } else {
                    out += char(0xF0 | (cp >> 18));
                    out += char(0x80 | ((cp >> 12) & 0x3F));
                    out += char(0x80 | ((cp >> 6) & 0x3F));
                    out += char(0x80 | (cp & 0x3F));
                }
                resolved = true;
            }
        }
        if (resolved) {
            i = semi + 1;
        } else {
            out += raw[i++];
        }
    }
    return out;
}

class PListAudioTag : public IAudioTag {
public:
    explicit PListAudioTag(PListTag* tag) : fTag(tag) {}
    // Shown text: the list stores "&" as "&amp;" and may store any character as a reference.
    unistring GetText() const override
    {
        const std::string value = ResolveXMLReferences(fTag->GetTextValue());
        return UTF8(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    unistring GetGenre() const override { return GetText(); }
    unsigned GetTrackNumber() const override { return Number(GetText()); }
    unsigned GetTrackCount() const override { return Number(GetText()); }
    Image2D* GetImage() const override
    {
        std::unique_ptr<ByteBuffer> data(fTag->GetDataValue());
        if (!data || data->GetDataSize() == 0)
            return nullptr;
        return Image2D::LoadImage(std::move(data), QuadChar::kType_None, nullptr, -1, nullptr);
    }

private:
    std::unique_ptr<PListTag> fTag;
};

} // namespace

PListAudioMetadata* PListAudioMetadata::Load(ByteBuffer* buffer)
{
    auto* reader = new PListAudioMetadata;
    reader->fPList = PListMetadata::Load(buffer);
    return reader;
}

PListAudioMetadata::~PListAudioMetadata()
{
    delete fPList;
}

IAudioTag* PListAudioMetadata::FindMetadata(const QuadChar& item) const
{
    static const struct {
        QuadChar item;
        const char* key;
    } kKeys[] = {{QuadChar::kAtom_Title, "title"},          {QuadChar::kAtom_Artist, "artist"},
                 {QuadChar::kAtom_Album, "albumTitle"},     {QuadChar::kAtom_GenreText, "genre"},
                 {QuadChar::kAtom_Track, "albumTrackNumber"}, {QuadChar::kAtom_TrackCount, "albumTrackCount"},
                 {QuadChar::kAtom_Composer, "composer"},    {QuadChar::kAtom_CoverArt, "artwork"}};
    for (const auto& k : kKeys)
        if (k.item == item) {
            PListTag* tag = fPList ? fPList->FindMetadata(k.key) : nullptr;
            return tag ? new PListAudioTag(tag) : nullptr;
        }
    return nullptr;
}

} // namespace Vireo
