// unifilestreambuffer: a stream buffer of UTF-16 units over a File. It writes text in any of the
// numbered encodings, appending to what the file holds and starting a new file with a byte-order
// mark (UTF-8 and host UTF-16), and reads host-order UTF-16 files unit by unit with put-back.
// unifileostream is the output stream of UTF-16 units that owns such a buffer. Log files and the
// engine's saved sessions use them.
//
// Surrogate pairs are converted together in 8-bit encodings (a pair split across writes waits for
// its second half), so UTF-8 output of characters beyond the BMP is correct. A failed write of
// the file fails the stream.
//
// Thread-safety: a buffer is used by one thread at a time; callers serialise access.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/UnicodeTypes.h"

namespace Vireo {

class File;

class unifilestreambuffer : public BasicStreamBufShim<char16_t>
{
public:
    using int_type = std::char_traits<char16_t>::int_type;
    using pos_type = std::char_traits<char16_t>::pos_type;
    using off_type = std::char_traits<char16_t>::off_type;

    static constexpr int kWorkUnits = 32;
    static constexpr int kPutBackKeep = 4;
    static constexpr size_t kWriteBufferSize = 4096;

    unifilestreambuffer() = default;
    ~unifilestreambuffer() override;
    unifilestreambuffer(const unifilestreambuffer&) = delete;
    unifilestreambuffer& operator=(const unifilestreambuffer&) = delete;

    // Lets go of the attached file (closing it when this buffer opened it) and attaches file for
    // mode, opening it when needed. Output continues at the end of the file; a new file receives
    // a byte-order mark in UTF-8 and host UTF-16; a UTF-8 request on a file that begins with a
    // UTF-16 little-endian mark continues in UTF-16. False when the file cannot be opened or
    // measured. A null file only lets go (true).
    bool usefile(File* file, std::ios_base::openmode mode, Unicode::Encoding encoding, bool unlocked = false);

    File* GetFile() const { return fFile; }
    Unicode::Encoding GetEncoding() const { return fEncoding; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::basic_streambuf<char16_t>* setbuf(char16_t* s, std::streamsize n) override;

private:
    void LetGo();
    // Converts the collected units (and one more, unless it is eof) into the byte buffer.
    bool EncodeCollected(int_type extra);
    void EncodeUnits(const char16_t* units, size_t count);
    // A high surrogate left alone at a mode change or release becomes a space.
    void FlushPendingHigh();
    bool WriteBytes();
    bool SwitchToWrite();
    bool SwitchToRead();
    void ResetPutArea();

    File* fFile = nullptr;
    bool fWasOpen = false;
    Unicode::Encoding fEncoding = Unicode::kEncoding_UTF16Host;
    char16_t fWork[kWorkUnits] = {};
    bool fLastWrite = false;
    bool fBuffered = true;
    bool fFailed = false;
    char16_t fPendingHigh = 0; // a high surrogate waiting for its partner (8-bit encodings)
    uint64_t fPosition = 0;    // file offset after the bytes produced or read so far
    std::string fBytes;        // converted bytes not yet written; they end at fPosition
};

class unifileostream : public std::basic_ostream<char16_t>
{
public:
    unifileostream();
    ~unifileostream() override;

    bool usefile(File* file, Unicode::Encoding encoding, bool unlocked = false)
    {
        return fBuffer->usefile(file, std::ios_base::out, encoding, unlocked);
    }
    unifilestreambuffer* rdbuf() const { return fBuffer; }
    unifileostream& operator<<(char16_t unit);
    unifileostream& operator<<(const std::u16string& text);
    unifileostream& operator<<(const char16_t* text);

private:
    unifilestreambuffer* fBuffer;
};

} // namespace Vireo
