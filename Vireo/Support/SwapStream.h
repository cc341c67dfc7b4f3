// Swap streams: the serialisation layer of every stored or transmitted structure. SwapOStream
// writes big-endian integers, coordinates as 32-bit floats, 8-bit strings with a 4-byte length
// and texts in the stored text form (a variable-length unit count, then the masked compressed
// bytes of SCSU.h; a text buffer adds a flags byte 0, a styled text its flags byte and style
// runs); SwapIStream reads them back and treats its bytes as hostile: a short read,
// a bad count or a bad text sets the fail state of the underlying stream and later reads give
// nothing. Concrete input streams read a memory block (BufferSwapIStream), a file through a
// block buffer (FileSwapIStreamPersistent), or a byte buffer while decrypting or encrypting it
// (DecryptSwapIStream, EncryptSwapIStream, in SwapStreamCrypt.h); StringSwapStream is an
// in-memory stream that reads back what was written to it.
//
// Thread-safety: a stream is used by one thread at a time; input streams are reference
// counted (atomically) so that one can be handed to another thread with its reference.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>

#include "Vireo/Support/Coordinate.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class SCSUCompress;
class SCSUExpand;
class Text;
class TextBuffer;
class File;
class UniversalPath;

// A stream buffer whose bulk read copies what is in the get area and refills for the rest,
// so that every source only has to supply underflow.
template <class CharT> class BasicStreamBufShim : public std::basic_streambuf<CharT>
{
protected:
    using Base = std::basic_streambuf<CharT>;
    using traits_type = typename Base::traits_type;

    std::streamsize xsgetn(CharT* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            std::streamsize avail = this->egptr() - this->gptr();
            if (avail <= 0) {
                if (traits_type::eq_int_type(this->underflow(), traits_type::eof())) break;
                continue;
            }
            std::streamsize take = std::min(avail, n - done);
            traits_type::copy(s + done, this->gptr(), static_cast<size_t>(take));
            this->gbump(static_cast<int>(take));
            done += take;
        }
        return done;
    }
};

// The stored form of a text's unit count: 1, 2, 3 or 5 bytes.
struct TextCount
{
    static constexpr unsigned kMaxBytes = 5;
    // Writes the form of n into out; returns its length.
    static unsigned Encode(uint32_t n, uint8_t* out) noexcept;
};

class SwapOStream
{
public:
    explicit SwapOStream(std::ostream* stream = nullptr) noexcept : fOStream(stream) {}

    std::ostream* GetOStream() const noexcept { return fOStream; }
    void SetOStream(std::ostream* stream) noexcept { fOStream = stream; }

    // Integers (big-endian, by their size), Coord and the coordinate aggregates (32-bit floats),
    // std::string (4-byte length and the bytes) and unistring (the text form).
    template <typename T> void Put(const T& value)
    {
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            PutInteger(static_cast<uint64_t>(value), sizeof(T));
        } else if constexpr (std::is_same_v<T, Coord>) {
            PutCoord(value);
        } else if constexpr (std::is_same_v<T, CoordPoint>) {
            PutCoord(value.h);
            PutCoord(value.v);
        } else if constexpr (std::is_same_v<T, CoordSize>) {
            PutCoord(value.width);
            PutCoord(value.height);
        } else if constexpr (std::is_same_v<T, CoordRect>) {
            Put(value.origin);
            Put(value.size);
        } else if constexpr (std::is_same_v<T, std::string>) {
            PutString(value);
        } else if constexpr (std::is_base_of_v<unistring, T>) {
            PutText(value);
        } else if constexpr (std::is_base_of_v<Text, T>) {
            PutStyledText(value);
        } else if constexpr (std::is_same_v<T, TextBuffer>) {
            PutTextBuffer(value);
        } else {
            static_assert(sizeof(T) == 0, "no stored form for this type");
        }
    }

    // The Pascal form: p[0] is the length, the bytes follow.
    void PutPascalString(const unsigned char* p);
    // Writes the text form of what the compressor reads: its unit count, then its bytes.
    // A compressor error marks the stream bad, since the bytes already written are incomplete.
    void InternalSCSUCompress(SCSUCompress& compressor);
    void PutTextCount(uint32_t count);
    void PutBytes(const void* bytes, size_t count);

    // Named apart from std::ostream::good, which classes deriving from both also have.
    bool StreamGood() const { return fOStream != nullptr && fOStream->good(); }

protected:
    void PutInteger(uint64_t value, size_t size);
    void PutCoord(double value);
    void PutString(const std::string& value);
    void PutText(const unistring& text);
    // A styled text: the text form, a flags byte and the style block it announces.
    void PutStyledText(const Text& text);
    // A text buffer: the text form and a flags byte 0.
    void PutTextBuffer(const TextBuffer& text);

    std::ostream* fOStream;
};

class SwapIStream : public RefCountedObj
{
public:
    explicit SwapIStream(std::istream* stream = nullptr) noexcept : fIStream(stream) {}
    SwapIStream(const SwapIStream&) = delete;
    SwapIStream& operator=(const SwapIStream&) = delete;
    ~SwapIStream() override = default;

    // The length of the underlying stream; the stream is left at its start. 0 when it cannot
    // seek.
    virtual uint32_t SizeOf() const;

    std::istream* GetIStream() const noexcept { return fIStream; }

    // The inverse of SwapOStream::Put. On a short read the target becomes 0 (or empty) and
    // the stream is failed.
    template <typename T> void Get(T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            value = GetInteger(1) != 0;
        } else if constexpr (std::is_integral_v<T>) {
            value = static_cast<T>(GetInteger(sizeof(T)));
        } else if constexpr (std::is_enum_v<T>) {
            value = static_cast<T>(static_cast<std::underlying_type_t<T>>(GetInteger(sizeof(T))));
        } else if constexpr (std::is_same_v<T, Coord>) {
            value = GetCoord();
        } else if constexpr (std::is_same_v<T, CoordPoint>) {
            value.h = GetCoord();
            value.v = GetCoord();
        } else if constexpr (std::is_same_v<T, CoordSize>) {
            value.width = GetCoord();
            value.height = GetCoord();
        } else if constexpr (std::is_same_v<T, CoordRect>) {
            Get(value.origin);
            Get(value.size);
        } else if constexpr (std::is_same_v<T, std::string>) {
            GetString(value);
        } else if constexpr (std::is_base_of_v<unistring, T>) {
            GetText(value);
        } else if constexpr (std::is_base_of_v<Text, T>) {
            GetStyledText(value);
        } else if constexpr (std::is_same_v<T, TextBuffer>) {
            GetTextBuffer(value);
        } else {
            static_assert(sizeof(T) == 0, "no stored form for this type");
        }
    }

    // A Pascal string into p with room for n bytes (length byte included). One too long for
    // the room is cut to n - 1 bytes, the rest skipped, and the stream failed.
    void Get(unsigned char* p, unsigned n);

    // Reads the text form into the expander: the unit count, then exactly the text's bytes.
    void InternalSCSUExpand(SCSUExpand& expander);
    // Reads a unit count; false (and the stream failed) for an invalid first byte or a short read.
    bool GetTextCount(uint32_t& count);
    // Skips a text with the flags byte and any style block after it.
    void SkipText();
    // After a text: reads the flags byte and skips the style block it announces. A missing
    // flags byte counts as 0.
    void SkipStyleBlock();
    // Reads count bytes; false (stream failed) when fewer were there.
    bool GetBytes(void* out, size_t count);
    // Skips count bytes; false (stream failed) when the stream ends first.
    bool Skip(uint64_t count);

    // Named apart from std::istream's own, which the concrete streams also have.
    bool StreamGood() const { return fIStream != nullptr && fIStream->good(); }
    bool StreamFailed() const { return fIStream == nullptr || fIStream->fail(); }
    void SetFailed();

protected:
    uint64_t GetInteger(size_t size);
    double GetCoord();
    void GetString(std::string& value);
    void GetText(unistring& text);
    // A styled text with its runs; a damaged record leaves it empty and the stream failed.
    void GetStyledText(Text& text);
    // A text buffer; any style block after the text is skipped.
    void GetTextBuffer(TextBuffer& text);

    std::istream* fIStream;
};

// A memory block as an input stream; seeking anywhere in [0, length] is allowed.
class BufferSwapIStream : public SwapIStream, public std::istream
{
public:
    class StreamBuffer : public BasicStreamBufShim<char>
    {
    public:
        StreamBuffer() = default;
        ~StreamBuffer() override;
        void SetBuffer(const char* data, unsigned length, bool owns);
        unsigned GetLength() const noexcept { return fLength; }

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        void Release();
        char* fData = nullptr;
        unsigned fLength = 0;
        bool fOwns = false;
    };

    // With owns, the block is released with free() when replaced or destroyed.
    BufferSwapIStream(const char* data, unsigned length, bool owns);
    ~BufferSwapIStream() override;

    // Clears the stream state, installs the new block and starts at 0.
    void ResetBuffer(const char* data, unsigned length, bool owns);
    uint32_t SizeOf() const override;

private:
    StreamBuffer fBuffer;
};

// An in-memory stream that is both: what is written can be read back from its start.
class StringSwapStream : public SwapIStream, public SwapOStream, public std::stringstream
{
public:
    StringSwapStream();
    explicit StringSwapStream(const std::string& initial);
    ~StringSwapStream() override;
};

// An input stream over a file.
class FileBackedIStream
{
public:
    virtual ~FileBackedIStream() = default;
    virtual File* GetFile() = 0;
};

// Reads a File in blocks of a chosen size.
class FileSwapIBuffer : public BasicStreamBufShim<char>
{
public:
    FileSwapIBuffer() = default;
    ~FileSwapIBuffer() override;
    FileSwapIBuffer(const FileSwapIBuffer&) = delete;
    FileSwapIBuffer& operator=(const FileSwapIBuffer&) = delete;

    // Installs the file (not owned here) and reads the first block; false when the block
    // buffer cannot be had.
    bool Reset(File* file, unsigned blockSize);

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Reads the block that starts at offset; false at the end or on a read error.
    bool ReadBlockAt(uint64_t offset);

    File* fFile = nullptr;
    char* fBlock = nullptr;
    unsigned fBlockSize = 0;
    uint64_t fBlockOffset = 0; // file offset of the first byte of the get area
    bool fEnded = false;       // a read error ends the stream for good
};

class FileSwapIStreamPersistent : public SwapIStream, public std::istream, public FileBackedIStream
{
public:
    FileSwapIStreamPersistent(const UniversalPath& path, unsigned blockSize);
    // Takes the file over.
    FileSwapIStreamPersistent(File* file, unsigned blockSize);
    ~FileSwapIStreamPersistent() override;

    // Closes and deletes the previous file, opens this one for reading without a lock when it
    // is not open, and starts at its first block.
    void ResetFile(File* file, unsigned blockSize);
    void ResetFile(const UniversalPath& path, unsigned blockSize);

    File* GetFile() override { return fFile; }
    uint32_t SizeOf() const override;

private:
    File* fFile = nullptr;
    FileSwapIBuffer fBuffer;
};

// A UTF-16 input stream that can be shared: lazily loaded texts stand over one.
class IUnicodeStreamShim : public std::basic_istream<char16_t>, public RefCountedObj
{
public:
    explicit IUnicodeStreamShim(std::basic_streambuf<char16_t>* buffer);
    ~IUnicodeStreamShim() override;
    // The length in code units; the stream is left at its start. 0 when it cannot seek.
    virtual uint32_t SizeOf() const;
};

} // namespace Vireo
