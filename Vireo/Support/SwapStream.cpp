#include "Vireo/Support/SwapStream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

namespace Vireo {

namespace {

constexpr unsigned kStringChunk = 1024;
constexpr unsigned kDefaultFileBlock = 65536;
constexpr uint16_t kErrorEndOfFile = 20401;

uint32_t ClampToU32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The length of a stream, after which it stands at its start (its end-of-file mark cleared).
// A stream that cannot seek keeps its position and its state: asking its size must not fail
// what the caller is reading. The buffer is asked directly, since the stream's own positioning
// calls would fail a stream that merely stands at its end.
template <class Stream> uint32_t MeasureAndRewind(Stream& stream)
{
    using Pos = typename Stream::pos_type;
    using Off = typename Stream::off_type;
    auto* buffer = stream.rdbuf();
    if (buffer == nullptr || stream.fail()) return 0;
    const Pos failed = Pos(Off(-1));
    const Pos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const Pos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end != failed && buffer->pubseekpos(0, std::ios_base::in) != failed) {
        stream.clear();
        return ClampToU32(static_cast<uint64_t>(static_cast<Off>(end)));
    }
    if (here != failed) buffer->pubseekpos(here, std::ios_base::in);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Text counts

unsigned TextCount::Encode(uint32_t n, uint8_t* out) noexcept
{
    if (n < 0x80) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    if (n < 0x4000) {
        out[0] = static_cast<uint8_t>(0x80 + (n >> 8));
        out[1] = static_cast<uint8_t>(n);
        return 2;
    }
    if (n < 0x10000) {
        out[0] = 0xC2;
        out[1] = static_cast<uint8_t>(n >> 8);
        out[2] = static_cast<uint8_t>(n);
        return 3;
    }
    out[0] = 0xC4;
    out[1] = static_cast<uint8_t>(n >> 24);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 8);
    out[4] = static_cast<uint8_t>(n);
    return 5;
}

// ---------------------------------------------------------------------------------------------
// SwapOStream

void SwapOStream::PutBytes(const void* bytes, size_t count)
{
    if (fOStream != nullptr && count > 0)
        fOStream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

void SwapOStream::PutInteger(uint64_t value, size_t size)
{
    uint8_t bytes[8];
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    PutBytes(bytes, size);
}

void SwapOStream::PutCoord(double value)
{
    float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutInteger(bits, 4);
}

void SwapOStream::PutString(const std::string& value)
{
    if (value.size() > UINT32_MAX) {
        // The length would not fit its 4 bytes; writing a wrong one would corrupt what follows.
        if (fOStream != nullptr) fOStream->setstate(std::ios_base::badbit);
        return;
    }
    PutInteger(value.size(), 4);
    PutBytes(value.data(), value.size());
}

void SwapOStream::PutPascalString(const unsigned char* p)
{
    if (p == nullptr) {
        PutInteger(0, 1);
        return;
    }
    PutBytes(p, size_t(p[0]) + 1);
}

void SwapOStream::PutTextCount(uint32_t count)
{
    uint8_t bytes[TextCount::kMaxBytes];
    PutBytes(bytes, TextCount::Encode(count, bytes));
}

void SwapOStream::InternalSCSUCompress(SCSUCompress& compressor)
{
    if (fOStream == nullptr) return;
    PutTextCount(compressor.GetUnitCount());
    if (compressor.GetUnitCount() == 0) return;
    compressor.CompressNextBytes2Stream(*fOStream);
    if (compressor.GetError()) fOStream->setstate(std::ios_base::badbit);
}

void SwapOStream::PutText(const unistring& text)
{
    if (text.size() > UINT32_MAX) {
        if (fOStream != nullptr) fOStream->setstate(std::ios_base::badbit);
        return;
    }
    SCSUCompressFromUnistring compressor(text);
    InternalSCSUCompress(compressor);
}

void SwapOStream::PutStyledText(const Text& text)
{
    if (fOStream == nullptr) return;
    // The text marks the stream bad itself when its characters or runs could not be written.
    text.PutTo(*this);
}

void SwapOStream::PutTextBuffer(const TextBuffer& text)
{
    if (fOStream == nullptr) return;
    text.PutTo(*this);
}

// ---------------------------------------------------------------------------------------------
// SwapIStream

void SwapIStream::SetFailed()
{
    if (fIStream != nullptr) fIStream->setstate(std::ios_base::failbit);
}

bool SwapIStream::GetBytes(void* out, size_t count)
{
    if (count == 0) return fIStream != nullptr && !fIStream->fail();
    if (fIStream == nullptr) return false;
    fIStream->read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(fIStream->gcount()) != count) {
        SetFailed();
        return false;
    }
    return true;
}

bool SwapIStream::Skip(uint64_t count)
{
    if (fIStream == nullptr) return false;
    if (count == 0) return !fIStream->fail();
    fIStream->ignore(static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(fIStream->gcount()) != count) {
        SetFailed();
        return false;
    }
    return true;
}

uint64_t SwapIStream::GetInteger(size_t size)
{
    uint8_t bytes[8];
    if (!GetBytes(bytes, size)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

double SwapIStream::GetCoord()
{
    uint32_t bits = static_cast<uint32_t>(GetInteger(4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void SwapIStream::GetString(std::string& value)
{
    value.clear();
    uint32_t remaining = static_cast<uint32_t>(GetInteger(4));
    if (StreamFailed()) return;
    // Grown as the bytes arrive, so a false length costs no more than the bytes that are there.
    char chunk[kStringChunk];
    while (remaining > 0 && fIStream->good()) {
        unsigned want = std::min<uint32_t>(remaining, kStringChunk);
        fIStream->read(chunk, want);
        unsigned got = static_cast<unsigned>(fIStream->gcount());
        value.append(chunk, got);
        remaining -= got;
        if (got < want) SetFailed();
    }
}

void SwapIStream::Get(unsigned char* p, unsigned n)
{
    if (p == nullptr || n == 0) {
        SetFailed();
        return;
    }
    uint8_t length = static_cast<uint8_t>(GetInteger(1));
    if (StreamFailed()) {
        p[0] = 0;
        return;
    }
    if (length < n) {
        p[0] = length;
        if (!GetBytes(p + 1, length)) p[0] = static_cast<unsigned char>(fIStream->gcount());
        return;
    }
    p[0] = static_cast<unsigned char>(n - 1);
    if (!GetBytes(p + 1, n - 1)) {
        p[0] = static_cast<unsigned char>(fIStream->gcount());
        return;
    }
    Skip(length - (n - 1));
    SetFailed();
}

bool SwapIStream::GetTextCount(uint32_t& count)
{
    count = 0;
    uint8_t first;
    if (!GetBytes(&first, 1)) return false;
    if (first < 0x80) {
        count = first;
        return true;
    }
    if (first < 0xC0) {
        uint8_t low;
        if (!GetBytes(&low, 1)) return false;
        count = (uint32_t(first - 0x80) << 8) | low;
        return true;
    }
    if (first == 0xC2) {
        count = static_cast<uint32_t>(GetInteger(2));
        return !StreamFailed();
    }
    if (first == 0xC4) {
        count = static_cast<uint32_t>(GetInteger(4));
        return !StreamFailed();
    }
    count = first;
    SetFailed();
    return false;
}

void SwapIStream::InternalSCSUExpand(SCSUExpand& expander)
{
    uint32_t count = 0;
    if (!GetTextCount(count)) {
        expander.SetSizeExpected(count);
        SetFailed();
        return;
    }
    expander.SetSizeExpected(count);
    if (count == 0) return;
    if (count > static_cast<uint32_t>(INT_MAX)) {
        // More units than any text can hold: corrupt.
        SetFailed();
        return;
    }
    if (!expander.RetrieveBytes4Stream(*fIStream, static_cast<int>(count))) SetFailed();
}

void SwapIStream::GetText(unistring& text)
{
    SCSUExpandToUnistring expander(text);
    InternalSCSUExpand(expander);
}

void SwapIStream::GetStyledText(Text& text)
{
    if (fIStream == nullptr) {
        text.Reset(nullptr);
        return;
    }
    if (text.GetFrom(*this).GetCode() != 0) SetFailed();
}

void SwapIStream::GetTextBuffer(TextBuffer& text)
{
    if (fIStream == nullptr) {
        text.Reset(0u);
        return;
    }
    // A record cut short in its style block is as damaged as one cut in its characters.
    if (text.GetFrom(*this).GetCode() != 0 || StreamFailed()) {
        text.Reset(0u);
        SetFailed();
    }
}

void SwapIStream::SkipStyleBlock()
{
    if (StreamFailed()) return;
    // A text may be the last thing in its stream: a missing flags byte means no styles.
    if (std::istream::traits_type::eq_int_type(fIStream->peek(), std::istream::traits_type::eof())) {
        fIStream->clear(fIStream->rdstate() & ~std::ios_base::eofbit);
        return;
    }
    uint8_t flags = static_cast<uint8_t>(GetInteger(1));
    if (flags == 0 || StreamFailed()) return;
    uint32_t length = static_cast<uint32_t>(GetInteger(4));
    if (!StreamFailed()) Skip(length);
}

void SwapIStream::SkipText()
{
    SCSUExpand discard;
    InternalSCSUExpand(discard);
    SkipStyleBlock();
}

uint32_t SwapIStream::SizeOf() const
{
    return fIStream != nullptr ? MeasureAndRewind(*fIStream) : 0;
}

// ---------------------------------------------------------------------------------------------
// BufferSwapIStream

BufferSwapIStream::StreamBuffer::~StreamBuffer()
{
    Release();
}

void BufferSwapIStream::StreamBuffer::Release()
{
    if (fOwns && fData != nullptr) std::free(fData);
    fData = nullptr;
    fLength = 0;
    fOwns = false;
}

void BufferSwapIStream::StreamBuffer::SetBuffer(const char* data, unsigned length, bool owns)
{
    // Installing the block already held must not free it first.
    if (data != fData) Release();
    fData = const_cast<char*>(data);
    fLength = data != nullptr ? length : 0;
    fOwns = owns && data != nullptr;
    setg(fData, fData, fData + fLength);
}

BufferSwapIStream::StreamBuffer::int_type BufferSwapIStream::StreamBuffer::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    return traits_type::eof();
}

BufferSwapIStream::StreamBuffer::pos_type
BufferSwapIStream::StreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                         std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = gptr() - eback();
    else if (dir == std::ios_base::end)
        base = fLength;
    off_type target = base + off;
    if (target < 0 || target > static_cast<off_type>(fLength)) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

BufferSwapIStream::StreamBuffer::pos_type
BufferSwapIStream::StreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

BufferSwapIStream::BufferSwapIStream(const char* data, unsigned length, bool owns)
    : SwapIStream(nullptr), std::istream(nullptr)
{
    fBuffer.SetBuffer(data, length, owns);
    rdbuf(&fBuffer);
    fIStream = this;
}

BufferSwapIStream::~BufferSwapIStream() = default;

void BufferSwapIStream::ResetBuffer(const char* data, unsigned length, bool owns)
{
    clear();
    fBuffer.SetBuffer(data, length, owns);
}

uint32_t BufferSwapIStream::SizeOf() const
{
    return SwapIStream::SizeOf();
}

// ---------------------------------------------------------------------------------------------
// StringSwapStream

StringSwapStream::StringSwapStream()
    : SwapIStream(nullptr),
      SwapOStream(nullptr), std::stringstream(std::ios_base::in | std::ios_base::out | std::ios_base::binary)
{
    fIStream = this;
    fOStream = this;
}

StringSwapStream::StringSwapStream(const std::string& initial)
    : SwapIStream(nullptr),
      SwapOStream(nullptr), std::stringstream(initial,
                                              std::ios_base::in | std::ios_base::out | std::ios_base::binary)
{
    fIStream = this;
    fOStream = this;
    // Writes go after what is already there.
    seekp(0, std::ios_base::end);
}

StringSwapStream::~StringSwapStream() = default;

// ---------------------------------------------------------------------------------------------
// FileSwapIBuffer and FileSwapIStreamPersistent

FileSwapIBuffer::~FileSwapIBuffer()
{
    delete[] fBlock;
}

bool FileSwapIBuffer::Reset(File* file, unsigned blockSize)
{
    if (blockSize == 0) blockSize = kDefaultFileBlock;
    fFile = file;
    fEnded = false;
    fBlockOffset = 0;
    setg(nullptr, nullptr, nullptr);
    if (fBlock == nullptr || blockSize != fBlockSize) {
        delete[] fBlock;
        fBlock = new (std::nothrow) char[blockSize];
        fBlockSize = fBlock != nullptr ? blockSize : 0;
        if (fBlock == nullptr) {
            fEnded = true;
            return false;
        }
    }
    ReadBlockAt(0);
    return true;
}

bool FileSwapIBuffer::ReadBlockAt(uint64_t offset)
{
    fBlockOffset = offset;
    setg(fBlock, fBlock, fBlock);
    if (fFile == nullptr || fEnded || fBlock == nullptr) return false;
    uint64_t got = 0;
    Error err = fFile->Read(fBlock, fBlockSize, offset, got);
    if (err.GetCode() != 0 && err.GetCode() != kErrorEndOfFile) {
        fEnded = true;
        return false;
    }
    got = std::min<uint64_t>(got, fBlockSize);
    setg(fBlock, fBlock, fBlock + got);
    return got > 0;
}

FileSwapIBuffer::int_type FileSwapIBuffer::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    uint64_t next = fBlockOffset + static_cast<uint64_t>(egptr() - eback());
    if (!ReadBlockAt(next)) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

FileSwapIBuffer::pos_type FileSwapIBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in) || fFile == nullptr || fEnded) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur) {
        base = static_cast<off_type>(fBlockOffset) + (gptr() - eback());
    } else if (dir == std::ios_base::end) {
        uint64_t length = 0;
        if (fFile->PlatformGetEOF(&length).GetCode() != 0) return pos_type(off_type(-1));
        base = static_cast<off_type>(length);
    }
    off_type target = base + off;
    if (target < 0) return pos_type(off_type(-1));
    const off_type blockStart = static_cast<off_type>(fBlockOffset);
    if (eback() != nullptr && target >= blockStart && target <= blockStart + (egptr() - eback())) {
        setg(eback(), eback() + (target - blockStart), egptr());
        return pos_type(target);
    }
    ReadBlockAt(static_cast<uint64_t>(target));
    if (fEnded) return pos_type(off_type(-1));
    return pos_type(target);
}

FileSwapIBuffer::pos_type FileSwapIBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

FileSwapIStreamPersistent::FileSwapIStreamPersistent(const UniversalPath& path, unsigned blockSize)
    : SwapIStream(nullptr), std::istream(nullptr)
{
    rdbuf(&fBuffer);
    fIStream = this;
    ResetFile(path, blockSize);
}

FileSwapIStreamPersistent::FileSwapIStreamPersistent(File* file, unsigned blockSize)
    : SwapIStream(nullptr), std::istream(nullptr)
{
    rdbuf(&fBuffer);
    fIStream = this;
    ResetFile(file, blockSize);
}

FileSwapIStreamPersistent::~FileSwapIStreamPersistent()
{
    if (fFile != nullptr) {
        fFile->Close();
        delete fFile;
    }
}

void FileSwapIStreamPersistent::ResetFile(File* file, unsigned blockSize)
{
    if (fFile != nullptr && fFile != file) {
        fFile->Close();
        delete fFile;
    }
    fFile = file;
    if (fFile != nullptr && !fFile->IsOpen()) fFile->Open(File::kPermission_ReadUnlocked);
    fBuffer.Reset(fFile, blockSize);
    if (fFile != nullptr && fFile->IsOpen()) clear();
}

void FileSwapIStreamPersistent::ResetFile(const UniversalPath& path, unsigned blockSize)
{
    ResetFile(new File(path), blockSize);
}

uint32_t FileSwapIStreamPersistent::SizeOf() const
{
    if (fFile == nullptr || !fFile->IsOpen() || fail()) return 0;
    uint64_t length = 0;
    if (fFile->PlatformGetEOF(&length).GetCode() != 0) return 0;
    return ClampToU32(length);
}

// ---------------------------------------------------------------------------------------------
// IUnicodeStreamShim

IUnicodeStreamShim::IUnicodeStreamShim(std::basic_streambuf<char16_t>* buffer)
    : std::basic_istream<char16_t>(buffer)
{
}

IUnicodeStreamShim::~IUnicodeStreamShim() = default;

uint32_t IUnicodeStreamShim::SizeOf() const
{
    return MeasureAndRewind(*const_cast<IUnicodeStreamShim*>(this));
}

} // namespace Vireo
