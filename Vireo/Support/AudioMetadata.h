// Audio metadata readers: the title, artist, album, year, track, genre, composer and duration of
// a song held whole in a ByteBuffer. ID3Metadata reads MP3 data (ID3v1 and ID3v2.2-2.4 tags and
// the MPEG audio frames, with a Xing header for variable bit rates); MP4Metadata reads the
// iTunes-style "ilst" item list of MPEG-4 audio; PListAudioMetadata reads an XML property list
// kept beside a song and serves as the fallback of the others. Cover art comes back as an
// Image2D. Items are asked for by their MP4 atom codes
// whatever the format. The data comes from anywhere: every offset, size and count is checked
// against the buffer before it is used, and a bad one ends the search with "not found".
//
// Thread-safety: a reader and its tags are used by one thread at a time; the buffer must outlive
// the reader and is never changed by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Image2D.h"
#include "Vireo/Support/Types.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

// One item found by FindMetadata; owned by the caller.
class IAudioTag {
public:
    virtual ~IAudioTag() = default;
    virtual unistring GetText() const = 0;
    virtual unistring GetGenre() const = 0;
    virtual unsigned GetTrackNumber() const = 0;
    virtual unsigned GetTrackCount() const = 0;
    // A new image owned by the caller, or null.
    virtual Image2D* GetImage() const { return nullptr; }
};

class IAudioMetadata {
public:
    virtual ~IAudioMetadata() = default;

    unistring GetTitle() const;
    unistring GetArtist() const;
    unistring GetAlbum() const;
    unistring GetYear() const;
    unsigned GetTrackNumber() const;
    unsigned GetTrackCount() const;
    unistring GetTrackInfo() const;
    unistring GetGenre() const;
    unistring GetComposer() const;
    // The picture of the cover-art item (a new image owned by the caller, or null); without
    // the item, the fallback's.
    Image2D* GetCoverArtImage() const;
    DateTime GetDuration() const;

    virtual bool IsBitRateVariable() const { return false; }
    virtual unsigned GetBitRate() const = 0;
    virtual unsigned GetFrequency() const = 0;
    virtual float GetDurationInSeconds() const = 0;
    // Not owned: answers whatever this reader's own tags leave empty.
    void SetFallbackMetadata(IAudioMetadata* fallback) { fFallback = fallback; }
    // A new tag owned by the caller, or null.
    virtual IAudioTag* FindMetadata(const QuadChar& item) const = 0;
    virtual bool TrackTagsAreCombined() const { return true; }

protected:
    unistring TextOf(const QuadChar& item) const;

    IAudioMetadata* fFallback = nullptr;
};

// The published ID3v1 genre names with the Winamp extensions (0-125); empty for other codes.
unistring ConvertID3v1GenreToString(unsigned code);

// One MPEG audio frame header.
struct MPEGFrame {
    size_t fOffset = 0;
    uint32_t fHeader = 0;
    uint32_t fSize = 0;
    uint32_t fXingFrames = 0;
    uint32_t fXingBytes = 0;

    static bool IsValidHeader(uint32_t header);
    // 0 for an invalid header; sampleRate 0 means the header's own.
    static uint32_t FrameSize(uint32_t header, unsigned sampleRate = 0);
    static unsigned BitRate(uint32_t header);
    static unsigned SampleRate(uint32_t header);
    static unsigned SamplesPerFrame(uint32_t header);
};

class ID3Metadata : public IAudioMetadata {
public:
    // Null unless the data has an ID3 tag and a valid MPEG frame; the buffer is not owned.
    static ID3Metadata* Load(ByteBuffer* buffer);

    bool IsBitRateVariable() const override { return fHasXing; }
    unsigned GetBitRate() const override;
    unsigned GetFrequency() const override;
    float GetDurationInSeconds() const override;
    IAudioTag* FindMetadata(const QuadChar& item) const override;

    // For tests: the first audio frame.
    const MPEGFrame& GetFirstFrame() const { return fFirstFrame; }

private:
    ID3Metadata() = default;

    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    bool fHasV2 = false;
    uint8_t fV2Version = 0;
    uint32_t fV2Size = 0;
    bool fHasV1 = false;
    bool fHasFrame = false;
    MPEGFrame fFirstFrame;
    bool fHasXing = false;
    MPEGFrame fXingFrame;
    mutable uint64_t fFrameCount = 0;
};

class MP4Metadata : public IAudioMetadata {
public:
    struct Atom {
        size_t fOffset = 0;
        size_t fHeader = 8;
        uint64_t fSize = 0;
        QuadChar fType;
        bool fValid = false;
    };

    // Null unless the data is MPEG-4 with a "moov" holding "mvhd" or an item list.
    static MP4Metadata* Load(ByteBuffer* buffer);

    unsigned GetBitRate() const override;
    unsigned GetFrequency() const override;
    float GetDurationInSeconds() const override;
    IAudioTag* FindMetadata(const QuadChar& item) const override;

private:
    MP4Metadata() = default;
    // The first child of type within [start, end), or an invalid atom.
    Atom FindChild(size_t start, size_t end, const QuadChar& type) const;
    bool ReadMvhd(uint32_t& timeScale, uint32_t& duration) const;

    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    Atom fMoov;
    Atom fIlst;
};

// The values of an XML property list ("title", "artist", "artwork" and so on); it answers
// nothing about the audio itself.
class PListAudioMetadata : public IAudioMetadata {
public:
    // Always a reader; the buffer is not owned and must outlive it.
    static PListAudioMetadata* Load(ByteBuffer* buffer);
    ~PListAudioMetadata() override;

    unsigned GetBitRate() const override { return 0; }
    unsigned GetFrequency() const override { return 0; }
    float GetDurationInSeconds() const override { return 0; }
    IAudioTag* FindMetadata(const QuadChar& item) const override;
    bool TrackTagsAreCombined() const override { return false; }

private:
    PListAudioMetadata() = default;

    PListMetadata* fPList = nullptr;
};

} // namespace Vireo
