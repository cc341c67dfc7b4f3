// Value streams: long stored values read and written as ordinary byte or UTF-16 streams, so
// that callers serialise data without knowing the chunking. A value at a key is plain (its
// bytes are the entry's data, at most 1,000 bytes when a stream wrote it) or a node whose child
// KBegin holds a 4-, 8- or 12-byte big-endian header (total length, character count, text
// kind) and whose children 1, 2, 3, ... hold chunks of at most 1,000 bytes. HBCharIStream and
// HBCharOStream move bytes; HBUnicodeIStream and HBUnicodeOStream move text through SCSU.
//
// Thread-safety: a stream belongs to one thread; it works through its own position (or the
// caller's), whose operations lock the file one at a time.
#pragma once

#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStream.h"

#include <cstdint>
#include <istream>
#include <ostream>

namespace Vireo {

class HBFile;

class HBCharIStream : public SwapIStream, public std::istream
{
public:
    class StreamBuffer : public BasicStreamBufShim<char>
    {
    public:
        StreamBuffer() = default;
        // Opens the value at key below position: 0 absent, 1 plain, 2 node.
        unsigned Reposition(const HBPosition& position, const HBAbstractKey& key);
        uint32_t GetTotal() const noexcept { return fTotal; }
        uint32_t GetCharacters() const noexcept { return fCharacters; }
        uint32_t GetKind() const noexcept { return fKind; }
        unsigned GetStatus() const noexcept { return fStatus; }
        const HBPosition& GetPosition() const noexcept { return fPosition; }
        // A chunk was missing or out of order: the stream went bad and the file was closed.
        bool IsDamaged() const noexcept { return fDamaged; }
        // The stream whose state a damaged chunk sets bad.
        void SetOwner(std::istream* owner) noexcept { fOwner = owner; }

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        bool LoadNextChunk();
        void MarkDamaged();
        pos_type InternalSeek(uint64_t target);
        uint64_t Current() const;

        HBPosition fPosition;
        // Room for the largest entry a page can hold, should a plain value pass 1,000 bytes.
        char fChunk[4096] = {};
        unsigned fChunkSize = 0;
        unsigned fStatus = 0;
        uint32_t fTotal = 0;
        uint32_t fCharacters = 0;
        uint32_t fKind = 0;
        uint64_t fChunkOffset = 0;
        int64_t fPendingSeek = -1;
        std::istream* fOwner = nullptr;
        uint64_t fChunkCount = 0;
        bool fLoaded = false;
        // The header has a long value's size: chunks are checked against its length.
        bool fChecked = false;
        bool fDamaged = false;
    };

    HBCharIStream(const HBPosition& position, const HBAbstractKey& key);
    HBCharIStream(const HBPosition* position, const HBAbstractKey& key);
    HBCharIStream(const HBFile* file, const HBAbstractKey& key);
    ~HBCharIStream() override;

    void Reposition(const HBPosition& position, const HBAbstractKey& key);
    uint32_t SizeOf() const override { return fBuffer.GetTotal(); }
    bool WasPositionValid() const { return fBuffer.GetPosition().IsValid(true); }
    const StreamBuffer& Buffer() const noexcept { return fBuffer; }

private:
    void Open(const HBPosition& position, const HBAbstractKey& key);
    StreamBuffer fBuffer;
};

class HBCharOStream : public std::ostream
{
public:
    class StreamBuffer : public std::streambuf
    {
    public:
        explicit StreamBuffer(HBPosition* position) : fPosition(position) { setp(fPut, fPut + sizeof fPut); }
        // Flushes the pending value, then starts a new one at key.
        void Reposition(HBPosition* position, const HBAbstractKey& key);
        // Writes what is pending, once per value; true when the value was stored as a node.
        bool Flush();
        void SetCharacterInfo(uint32_t characters, uint32_t kind) noexcept
        {
            fCharacters = characters;
            fKind = kind;
        }
        HBPosition* GetPosition() const noexcept { return fPosition; }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        void SyncChunk();

        HBPosition* fPosition;
        HBKey<255> fKey;
        HBKey<9> fChunk;
        char fPut[HBPosition::kChunkSize];
        uint32_t fWritten = 0;
        uint32_t fCharacters = 0;
        uint32_t fKind = 0;
        bool fNodeMade = false;
        bool fFlushed = true;
    };

    // Writes through the caller's position; Flush moves it back to its anchor.
    HBCharOStream(HBPosition* position, const HBAbstractKey& key);
    // Writes through its own copy of the position.
    HBCharOStream(const HBPosition& position, const HBAbstractKey& key);
    HBCharOStream(const HBFile* file, const HBAbstractKey& key);
    ~HBCharOStream() override;

    HBCharOStream& Flush();
    void Reposition(HBPosition* position, const HBAbstractKey& key);
    void SetCharacterInfo(uint32_t characters, uint32_t kind) noexcept { fBuffer.SetCharacterInfo(characters, kind); }

private:
    HBPosition fOwn;
    HBPosition* fCaller = nullptr;
    unsigned fSubKeys = 0;
    StreamBuffer fBuffer;
};

class HBUnicodeIStream : public IUnicodeStreamShim
{
public:
    class StreamBuffer : public BasicStreamBufShim<char16_t>
    {
    public:
        StreamBuffer(const HBPosition& position, const HBAbstractKey& key);
        void Reposition(const HBPosition& position, const HBAbstractKey& key);
        uint32_t GetCharacters() const noexcept { return fCharacters; }
        bool GetError() const noexcept { return fExpander.GetError(); }
        bool IsAbsent() const noexcept { return fBytes.fail() && fBytes.Buffer().GetStatus() == 0; }

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        void Restart();
        uint64_t Current() const { return fDelivered - static_cast<uint64_t>(egptr() - gptr()); }

        HBCharIStream fBytes;
        SCSUExpandToStream fExpander;
        char16_t fUnit = 0;
        uint64_t fDelivered = 0;
        uint32_t fCharacters = 0;
    };

    HBUnicodeIStream(const HBPosition& position, const HBAbstractKey& key);
    HBUnicodeIStream(const HBPosition* position, const HBAbstractKey& key);
    ~HBUnicodeIStream() override;

    void Reposition(const HBPosition& position, const HBAbstractKey& key);
    uint32_t SizeOf() const override { return fBuffer.GetCharacters(); }
    // True when the whole text expands without an error.
    bool CheckStream();

private:
    StreamBuffer fBuffer;
};

class HBUnicodeOStream : public std::basic_ostream<char16_t>
{
public:
    class StreamBuffer : public std::basic_streambuf<char16_t>
    {
    public:
        StreamBuffer(const HBPosition& position, const HBAbstractKey& key) : fBytes(position, key) {}
        // Passes the held unit, drains the compressor and stores the value with its count.
        void Finish();

    protected:
        int_type overflow(int_type c) override;

    private:
        void Drain();

        HBCharOStream fBytes;
        SCSUCompressToStream fCompressor;
        char16_t fHeld = 0;
        bool fHolding = false;
        bool fFinished = false;
        uint32_t fUnits = 0;
    };

    HBUnicodeOStream(const HBPosition& position, const HBAbstractKey& key);
    ~HBUnicodeOStream() override;

private:
    StreamBuffer fBuffer;
};

} // namespace Vireo
