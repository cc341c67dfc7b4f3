#include "Vireo/Support/SwapStreamCrypt.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Crypto.h"

namespace Vireo {

AESSwapIBuffer::AESSwapIBuffer(const ByteBuffer* source, bool ownsSource, char cipherType, const void* key,
                               int keyLength, unsigned expectedSize, bool encrypt)
    : fSource(source), fOwnsSource(ownsSource), fEncrypt(encrypt), fCipherType(cipherType),
      fExpectedSize(expectedSize)
{
    if (key != nullptr && keyLength > 0) {
        fKey = new unsigned char[keyLength];
        std::memcpy(fKey, key, static_cast<size_t>(keyLength));
        fKeyLength = keyLength;
    }
    setg(fOutput, fOutput, fOutput);
}

AESSwapIBuffer::~AESSwapIBuffer()
{
    if (fContext != nullptr) {
        unsigned length = 0;
        FinishContext(reinterpret_cast<unsigned char*>(fOutput), length);
    }
    OPENSSL_cleanse(fOutput, sizeof fOutput);
    if (fOwnsSource) delete fSource;
    if (fKey != nullptr) {
        OPENSSL_cleanse(fKey, static_cast<size_t>(fKeyLength));
        delete[] fKey;
    }
}

uint32_t AESSwapIBuffer::GetSize() const noexcept
{
    if (!fComplete) return fExpectedSize;
    return fTotalSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fTotalSize);
}

void* AESSwapIBuffer::InitContext()
{
    // No vector: the cipher's built-in one, the same for both directions.
    return fEncrypt ? Encrypt_AES_init(fCipherType, fKey, fKeyLength, nullptr, 0)
                    : Decrypt_AES_init(fCipherType, fKey, fKeyLength, nullptr, 0);
}

unsigned AESSwapIBuffer::UpdateContext(const unsigned char* in, unsigned length, unsigned char* out)
{
    unsigned produced = 0;
    if (fEncrypt)
        Encrypt_AES_update(fContext, in, length, out, produced);
    else
        Decrypt_AES_update(fContext, in, length, out, produced);
    return std::min(produced, kOutputSize);
}

void AESSwapIBuffer::FinishContext(unsigned char* out, unsigned& outLength)
{
    outLength = 0;
    if (fContext == nullptr) return;
    if (fEncrypt)
        Encrypt_AES_final(fContext, out, outLength);
    else
        Decrypt_AES_final(fContext, out, outLength);
    fContext = nullptr;
    outLength = std::min(outLength, kOutputSize);
}

AESSwapIBuffer::int_type AESSwapIBuffer::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    fAreaStart += static_cast<uint64_t>(egptr() - eback());
    setg(fOutput, fOutput, fOutput);
    if (fComplete) return traits_type::eof();

    unsigned char chunk[kChunkSize];
    unsigned got = 0;
    if (fSource != nullptr) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint64_t size = fSource->GetDataSize();
            got = fSourcePosition < size
                      ? static_cast<unsigned>(std::min<uint64_t>(kChunkSize, size - fSourcePosition))
                      : 0;
            if (got == 0) break;
            Error err =
                fSource->Get(reinterpret_cast<char*>(chunk), static_cast<unsigned>(fSourcePosition), got);
            if (err.GetCode() == 0) break;
            // A source shorter than announced has lowered its size: try once more with that.
            got = 0;
            if (err.GetCode() != 14) break;
        }
    }
    fSourcePosition += got;
    unsigned char* out = reinterpret_cast<unsigned char*>(fOutput);
    if (got > 0) {
        if (fContext == nullptr) fContext = InitContext();
        unsigned produced = UpdateContext(chunk, got, out);
        OPENSSL_cleanse(chunk, got);
        if (produced > 0) {
            setg(fOutput, fOutput, fOutput + produced);
            return traits_type::to_int_type(*gptr());
        }
    }
    unsigned produced = 0;
    FinishContext(out, produced);
    const bool consumedAll = fSource == nullptr || fSourcePosition >= fSource->GetDataSize();
    if (!consumedAll) produced = 0;
    // Anything that stops here ends the stream; its size is what was produced.
    fComplete = true;
    fTotalSize = fAreaStart + produced;
    if (produced == 0) return traits_type::eof();
    setg(fOutput, fOutput, fOutput + produced);
    return traits_type::to_int_type(*gptr());
}

void AESSwapIBuffer::Restart()
{
    unsigned ignored = 0;
    FinishContext(reinterpret_cast<unsigned char*>(fOutput), ignored);
    fSourcePosition = 0;
    fAreaStart = 0;
    fComplete = false;
    fTotalSize = 0;
    setg(fOutput, fOutput, fOutput);
}

AESSwapIBuffer::pos_type AESSwapIBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    const off_type here = static_cast<off_type>(fAreaStart) + (gptr() - eback());
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = here;
    else if (dir == std::ios_base::end)
        base = static_cast<off_type>(GetSize());
    const off_type target = base + off;
    if (target < 0) return pos_type(off_type(-1));
    const off_type areaStart = static_cast<off_type>(fAreaStart);
    if (target >= areaStart && target <= areaStart + (egptr() - eback())) {
        setg(eback(), eback() + (target - areaStart), egptr());
        return pos_type(target);
    }
    Restart();
    off_type position = 0;
    while (position < target) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
            return pos_type(off_type(-1));
        off_type step = std::min<off_type>(egptr() - gptr(), target - position);
        gbump(static_cast<int>(step));
        position += step;
    }
    return pos_type(target);
}

AESSwapIBuffer::pos_type AESSwapIBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

DecryptSwapIStream::DecryptSwapIStream(const ByteBuffer* source, bool ownsSource, char cipherType,
                                       const void* key, int keyLength, unsigned expectedSize)
    : SwapIStream(nullptr), std::istream(nullptr),
      fBuffer(source, ownsSource, cipherType, key, keyLength, expectedSize)
{
    rdbuf(&fBuffer);
    fIStream = this;
}

DecryptSwapIStream::~DecryptSwapIStream() = default;

EncryptSwapIStream::EncryptSwapIStream(const ByteBuffer* source, bool ownsSource, char cipherType,
                                       const void* key, int keyLength, unsigned expectedSize)
    : SwapIStream(nullptr), std::istream(nullptr),
      fBuffer(source, ownsSource, cipherType, key, keyLength, expectedSize)
{
    rdbuf(&fBuffer);
    fIStream = this;
}

EncryptSwapIStream::~EncryptSwapIStream() = default;

} // namespace Vireo
