// Input swap streams that read a ByteBuffer through the AES-CBC stream cipher of Crypto.h:
// DecryptSwapIStream yields the plaintext of an encrypted buffer, EncryptSwapIStream the
// ciphertext of a plain one. Both work in 4,096-byte chunks with one reused output area; the
// total size is the caller's expected size until the end of the source has been processed, and
// exact from then on. Seeking outside the current output area restarts the cipher from the
// beginning and reads forward.
//
// Thread-safety: a stream is used by one thread at a time; it may be handed to another thread
// with its (atomic) reference.
#pragma once

#include <cstdint>
#include <istream>

#include "Vireo/Support/SwapStream.h"

namespace Vireo {

class ByteBuffer;

// The stream buffer shared by both directions.
class AESSwapIBuffer : public BasicStreamBufShim<char>
{
public:
    static constexpr unsigned kChunkSize = 4096;
    static constexpr unsigned kOutputSize = kChunkSize + 16;

    AESSwapIBuffer(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key, int keyLength,
                   unsigned expectedSize, bool encrypt);
    ~AESSwapIBuffer() override;
    AESSwapIBuffer(const AESSwapIBuffer&) = delete;
    AESSwapIBuffer& operator=(const AESSwapIBuffer&) = delete;

    // The expected size until the whole source was processed, then the bytes really produced.
    uint32_t GetSize() const noexcept;
    bool IsComplete() const noexcept { return fComplete; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    void Restart();
    void FinishContext(unsigned char* out, unsigned& outLength);
    void* InitContext();
    unsigned UpdateContext(const unsigned char* in, unsigned length, unsigned char* out);

    const ByteBuffer* fSource;
    bool fOwnsSource;
    bool fEncrypt;
    char fCipherType;
    unsigned char* fKey = nullptr;
    int fKeyLength = 0;
    unsigned fExpectedSize;
    uint64_t fSourcePosition = 0; // source bytes consumed
    uint64_t fAreaStart = 0;      // output position of the first byte of the get area
    uint64_t fTotalSize = 0;      // known once fComplete
    bool fComplete = false;
    void* fContext = nullptr;
    char fOutput[kOutputSize];
};

class DecryptSwapIStream : public SwapIStream, public std::istream
{
public:
    class StreamBuffer : public AESSwapIBuffer
    {
    public:
        StreamBuffer(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key,
                     int keyLength, unsigned expectedSize)
            : AESSwapIBuffer(source, ownsSource, cipherType, key, keyLength, expectedSize, false)
        {
        }
    };

    // cipherType 1 is AES-128, 2 AES-256; with ownsSource the buffer is deleted with the stream.
    DecryptSwapIStream(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key,
                       int keyLength, unsigned expectedSize);
    ~DecryptSwapIStream() override;
    uint32_t SizeOf() const override { return fBuffer.GetSize(); }

private:
    StreamBuffer fBuffer;
};

class EncryptSwapIStream : public SwapIStream, public std::istream
{
public:
    class StreamBuffer : public AESSwapIBuffer
    {
    public:
        StreamBuffer(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key,
                     int keyLength, unsigned expectedSize)
            : AESSwapIBuffer(source, ownsSource, cipherType, key, keyLength, expectedSize, true)
        {
        }
    };

    EncryptSwapIStream(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key,
                       int keyLength, unsigned expectedSize);
    ~EncryptSwapIStream() override;
    uint32_t SizeOf() const override { return fBuffer.GetSize(); }

private:
    StreamBuffer fBuffer;
};

} // namespace Vireo
