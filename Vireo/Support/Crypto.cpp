#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/ByteBuffer.h"

#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeChar.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Vireo {

const unsigned char kDefaultAESInitVector[16] = {0x51, 0x42, 0x7A, 0x1E, 0x93, 0xC4, 0x05, 0x6D,
                                                 0xE8, 0x2B, 0xB7, 0x60, 0x3F, 0xD9, 0x84, 0x17};
const unsigned char kDefaultHMACKey[16] = {0x76, 0x69, 0x72, 0x65, 0x6F, 0xA5, 0x3C, 0x0E,
                                           0x9B, 0x71, 0xD2, 0x48, 0x1F, 0xC6, 0x2A, 0x83};

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Feeds UTF-16 code units high byte first, through a small buffer.
template <class Feed> void FeedUTF16BE(const unistring& text, Feed feed)
{
    unsigned char buffer[512];
    std::size_t used = 0;
    for (char16_t unit : text) {
        buffer[used++] = static_cast<unsigned char>(unit >> 8);
        buffer[used++] = static_cast<unsigned char>(unit & 0xFF);
        if (used == sizeof buffer) {
            feed(buffer, used);
            used = 0;
        }
    }
    if (used != 0) feed(buffer, used);
    OPENSSL_cleanse(buffer, sizeof buffer);
}

const EVP_MD* DigestFor(PasswordHash::HashAlgorithm algorithm)
{
    switch (algorithm) {
    case PasswordHash::kHashSHA256:
        return EVP_sha256();
    case PasswordHash::kHashSHA384:
        return EVP_sha384();
    case PasswordHash::kHashSHA512:
        return EVP_sha512();
    default:
        return EVP_sha1();
    }
}

// PBKDF2 with lengths clamped to what OpenSSL takes; nothing is written for a negative size.
void Pbkdf2(const unsigned char* password, std::size_t passwordLength, const unsigned char* salt,
            std::size_t saltLength, int iterations, const EVP_MD* digest, unsigned char* output,
            std::size_t outputLength)
{
    if (output == nullptr || outputLength == 0 || outputLength > INT_MAX || passwordLength > INT_MAX ||
        saltLength > INT_MAX)
        return;
    static const unsigned char kEmpty[1] = {0};
    if (password == nullptr) password = kEmpty, passwordLength = 0;
    if (salt == nullptr) salt = kEmpty, saltLength = 0;
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), static_cast<int>(passwordLength), salt,
                      static_cast<int>(saltLength), std::max(iterations, 1), digest,
                      static_cast<int>(outputLength), output);
}

const EVP_CIPHER* CipherFor(char type)
{
    if (type == 1) return EVP_aes_128_cbc();
    if (type == 2) return EVP_aes_256_cbc();
    return nullptr;
}

// The largest piece handed to OpenSSL at once: its lengths are ints.
constexpr unsigned kMaxPiece = 1u << 30;

// Runs the whole input through an initialised context; false on any failure.
bool CipherAll(EVP_CIPHER_CTX* context, const unsigned char* in, std::size_t length, unsigned char* out,
               std::size_t& produced)
{
    produced = 0;
    while (length > 0) {
        const int piece = static_cast<int>(std::min<std::size_t>(length, kMaxPiece));
        int written = 0;
        if (EVP_CipherUpdate(context, out + produced, &written, in, piece) != 1) return false;
        produced += static_cast<std::size_t>(written);
        in += piece;
        length -= static_cast<std::size_t>(piece);
    }
    return true;
}

// One-shot cipher over a fresh context; the output receives update and final bytes.
bool CipherOneShot(const EVP_CIPHER* cipher, bool encrypt, bool padding, const unsigned char* key,
                   const unsigned char* iv, const unsigned char* in, std::size_t length, unsigned char* out,
                   std::size_t& produced)
{
    produced = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return false;
    bool ok = EVP_CipherInit_ex(context, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, padding ? 1 : 0) == 1 &&
              CipherAll(context, in, length, out, produced);
    if (ok) {
        int last = 0;
        ok = EVP_CipherFinal_ex(context, out + produced, &last) == 1;
        if (ok) produced += static_cast<std::size_t>(last);
    }
    EVP_CIPHER_CTX_free(context);
    return ok;
}

Error AESNoPadding(bool encrypt, char type, unsigned char* output, const unsigned char* input, int length,
                   const unsigned char* key, const unsigned char* iv)
{
    const EVP_CIPHER* cipher = CipherFor(type);
    if (cipher == nullptr || length < 0 || length % 16 != 0 || key == nullptr ||
        (length > 0 && (input == nullptr || output == nullptr)))
        return Error(-1);
    static const unsigned char kZeroVector[16] = {};
    std::size_t produced = 0;
    if (!CipherOneShot(cipher, encrypt, false, key, iv != nullptr ? iv : kZeroVector, input,
                       static_cast<std::size_t>(length), output, produced))
        return Error(-1);
    return Error();
}

unsigned char* AESPadded(bool encrypt, const unsigned char* input, int length, const unsigned char* key,
                         int keyLength, unsigned& outputLength, const unsigned char* iv)
{
    outputLength = 0;
    if (key == nullptr || keyLength < 16 || length < 0 || (length > 0 && input == nullptr) ||
        length > INT_MAX - 20)
        return nullptr;
    unsigned char keyBytes[16];
    std::memcpy(keyBytes, key, sizeof keyBytes);
    static const unsigned char kZeroVector[16] = {};
    unsigned char* output = new (std::nothrow) unsigned char[static_cast<std::size_t>(length) + 20];
    std::size_t produced = 0;
    const bool ok = output != nullptr && CipherOneShot(EVP_aes_128_cbc(), encrypt, true, keyBytes,
                                                       iv != nullptr ? iv : kZeroVector, input,
                                                       static_cast<std::size_t>(length), output, produced);
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    if (!ok) {
        if (output != nullptr) OPENSSL_cleanse(output, static_cast<std::size_t>(length) + 20);
        delete[] output;
        return nullptr;
    }
    outputLength = static_cast<unsigned>(produced);
    return output;
}

// The stream handle: a context that is null when the type named no cipher, and a flag that
// turns every later call into a failure once one call has failed.
struct AESStream
{
    EVP_CIPHER_CTX* context = nullptr;
    bool failed = false;
};

void* AESStreamInit(bool encrypt, char type, const unsigned char* key, int keyLength, const unsigned char* iv,
                    int ivLength)
{
    AESStream* stream = new AESStream;
    const EVP_CIPHER* cipher = CipherFor(type);
    if (cipher == nullptr) {
        stream->failed = true;
        return stream;
    }
    unsigned char keyBytes[32] = {};
    if (key != nullptr && keyLength > 0)
        std::memcpy(keyBytes, key, static_cast<std::size_t>(std::min(keyLength, 32)));
    const unsigned char* vector = (iv != nullptr && ivLength == 16) ? iv : kDefaultAESInitVector;
    stream->context = EVP_CIPHER_CTX_new();
    if (stream->context == nullptr ||
        EVP_CipherInit_ex(stream->context, cipher, nullptr, keyBytes, vector, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(stream->context, 1) != 1)
        stream->failed = true;
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    return stream;
}

unsigned AESStreamUpdate(void* handle, const unsigned char* in, unsigned length, unsigned char* out,
                         unsigned& outLength)
{
    outLength = 0;
    AESStream* stream = static_cast<AESStream*>(handle);
    if (stream == nullptr || stream->failed || (length > 0 && (in == nullptr || out == nullptr))) return 0;
    std::size_t produced = 0;
    if (!CipherAll(stream->context, in, length, out, produced)) {
        stream->failed = true;
        return 0;
    }
    outLength = static_cast<unsigned>(produced);
    return outLength;
}

void AESStreamFinal(void* handle, unsigned char* out, unsigned& outLength)
{
    outLength = 0;
    AESStream* stream = static_cast<AESStream*>(handle);
    if (stream == nullptr) return;
    if (!stream->failed && out != nullptr) {
        int last = 0;
        if (EVP_CipherFinal_ex(stream->context, out, &last) == 1) outLength = static_cast<unsigned>(last);
    }
    EVP_CIPHER_CTX_free(stream->context);
    delete stream;
}

} // namespace

void xorset(void* target, const void* source, unsigned long length)
{
    unsigned char* t = static_cast<unsigned char*>(target);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    const bool aligned =
        (reinterpret_cast<std::uintptr_t>(t) | reinterpret_cast<std::uintptr_t>(s) | length) % 16 == 0;
    if (!aligned) {
        for (unsigned long i = 0; i < length; ++i)
            t[i] ^= s[i];
        return;
    }
    // Whole 16-byte blocks as two 64-bit words, which the compiler turns into vector steps.
    for (unsigned long i = 0; i < length; i += 16) {
        std::uint64_t a[2], b[2];
        std::memcpy(a, t + i, 16);
        std::memcpy(b, s + i, 16);
        a[0] ^= b[0];
        a[1] ^= b[1];
        std::memcpy(t + i, a, 16);
    }
}

void Random_Bytes(unsigned char* buffer, int length)
{
    if (buffer == nullptr || length <= 0) return;
    if (RAND_bytes(buffer, length) == 1) return;
    // Keys and salts come from here: fall back on the kernel's generator, and never hand back
    // bytes that are not random.
    std::size_t filled = 0;
    while (filled < static_cast<std::size_t>(length)) {
        const ssize_t got = getrandom(buffer + filled, static_cast<std::size_t>(length) - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            std::abort();
    }
}

// ---- MD5 ----

bool operator==(const CRC& a, const CRC& b) noexcept
{
    return std::memcmp(a.fBytes, b.fBytes, sizeof a.fBytes) == 0;
}

unistring CRC::ConvertDataToBase16String(const unsigned char* bytes, unsigned count)
{
    unistring text;
    if (bytes == nullptr) return text;
    text.resize(static_cast<std::size_t>(count) * 2);
    for (unsigned i = 0; i < count; ++i) {
        text[2 * i] = static_cast<char16_t>(kHexDigits[bytes[i] >> 4]);
        text[2 * i + 1] = static_cast<char16_t>(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

unistring CRC::ConvertDataToBase16String() const
{
    return ConvertDataToBase16String(fBytes, sizeof fBytes);
}

CRCContext::CRCContext() : fContext(EVP_MD_CTX_new())
{
    if (fContext == nullptr || EVP_DigestInit_ex(fContext, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(fContext);
        throw std::bad_alloc();
    }
}

CRCContext::~CRCContext()
{
    // Freeing the context wipes its state.
    EVP_MD_CTX_free(fContext);
}

void CRCContext::Update(const void* data, unsigned long long length)
{
    if (fFinalized || data == nullptr) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<unsigned long long>(length, 0xFFFFFFFFull));
        EVP_DigestUpdate(fContext, bytes, piece);
        bytes += piece;
        length -= piece;
    }
}

void CRCContext::Update(const unistring& text)
{
    FeedUTF16BE(text, [this](const unsigned char* bytes, std::size_t count) { Update(bytes, count); });
}

void CRCContext::Update(const ByteBuffer& buffer)
{
    // Read through Get in pieces so that a buffer over a stream need not be loaded whole.
    constexpr unsigned kPiece = 64 * 1024;
    std::vector<char> piece(kPiece);
    const unsigned size = buffer.GetDataSize();
    for (unsigned offset = 0; offset < size;) {
        const unsigned count = std::min(kPiece, size - offset);
        if (buffer.Get(piece.data(), offset, count) != 0) return;
        Update(piece.data(), count);
        offset += count;
    }
}

void CRCContext::Finalize(CRC& crc)
{
    if (!fFinalized) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(fContext, fResult.GetBytes(), &length);
        fFinalized = true;
    }
    crc = fResult;
}

// ---- HMAC-SHA256 ----

bool operator==(const SHA256& a, const SHA256& b) noexcept
{
    return std::memcmp(a.fBytes, b.fBytes, sizeof a.fBytes) == 0;
}

SHA256Context::SHA256Context()
{
    Start(kDefaultHMACKey, sizeof kDefaultHMACKey);
}

SHA256Context::SHA256Context(const unsigned char* key, int keyLength)
{
    static const unsigned char kEmptyKey[1] = {0};
    if (key == nullptr || keyLength < 0) keyLength = 0;
    Start(keyLength > 0 ? key : kEmptyKey, static_cast<std::size_t>(keyLength));
}

SHA256Context::~SHA256Context()
{
    EVP_MAC_CTX_free(fContext);
}

void SHA256Context::Start(const unsigned char* key, std::size_t keyLength)
{
    EVP_MAC_CTX_free(fContext);
    fContext = nullptr;
    fReady = false;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throw std::bad_alloc();
    fContext = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (fContext == nullptr) throw std::bad_alloc();
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    fReady = EVP_MAC_init(fContext, key, keyLength, params) == 1;
}

void SHA256Context::Initialize()
{
    Start(kDefaultHMACKey, sizeof kDefaultHMACKey);
}

void SHA256Context::Update(const void* data, unsigned length)
{
    if (fReady && data != nullptr && length > 0)
        EVP_MAC_update(fContext, static_cast<const unsigned char*>(data), length);
}

void SHA256Context::Update(const unistring& text)
{
    FeedUTF16BE(text, [this](const unsigned char* bytes, std::size_t count) {
        Update(bytes, static_cast<unsigned>(count));
    });
}

void SHA256Context::Finalize(SHA256& result)
{
    result = SHA256();
    if (!fReady) return;
    std::size_t length = 0;
    EVP_MAC_final(fContext, result.GetBytes(), &length, 32);
    fReady = false;
}

// ---- PBKDF2 password hashes ----

PasswordHash::PasswordHash() : PasswordHash(20) {}

PasswordHash::PasswordHash(unsigned count)
    : fBytes(new unsigned char[count == 0 ? 1 : count]()), fLength(count)
{
}

PasswordHash::PasswordHash(const PasswordHash& other) : PasswordHash(other.fLength)
{
    if (fLength != 0) std::memcpy(fBytes, other.fBytes, fLength);
}

PasswordHash& PasswordHash::operator=(const PasswordHash& other)
{
    if (this != &other) {
        PasswordHash copy(other);
        std::swap(fBytes, copy.fBytes);
        std::swap(fLength, copy.fLength);
    }
    return *this;
}

PasswordHash::~PasswordHash()
{
    OPENSSL_cleanse(fBytes, fLength == 0 ? 1 : fLength);
    delete[] fBytes;
}

void PasswordHash::ComputePasswordHash(const unistring& password, const unsigned char* salt,
                                       unsigned saltLength, const unsigned char* mix, unsigned mixLength,
                                       int iterations, PasswordHash& output, HashAlgorithm algorithm)
{
    unistringSecure decomposed;
    Unicode::HashDecompose(decomposed, password, true);

    const std::size_t count = decomposed.size() * 2;
    std::vector<unsigned char> octets(count);
    for (std::size_t i = 0; i < decomposed.size(); ++i) {
        const char16_t unit = decomposed[i];
        if (mix != nullptr) {
            octets[2 * i] = static_cast<unsigned char>(unit >> 8);
            octets[2 * i + 1] = static_cast<unsigned char>(unit & 0xFF);
        } else {
            octets[2 * i] = static_cast<unsigned char>(unit & 0xFF);
            octets[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
        }
    }
    // Mixing bytes given with no length still select the high-byte-first form, with nothing to mix.
    if (mix != nullptr && mixLength != 0)
        for (std::size_t i = 0; i < count; ++i)
            octets[i] ^= mix[i % mixLength];

    Pbkdf2(octets.data(), count, salt, saltLength, iterations, DigestFor(algorithm), output.fBytes,
           output.fLength);
    if (!octets.empty()) OPENSSL_cleanse(octets.data(), octets.size());
}

void PasswordHash::ComputePasswordHashRawBytes(const char* password, unsigned passwordLength,
                                               const unsigned char* salt, unsigned saltLength, int iterations,
                                               int keyLength, unsigned char* output)
{
    if (keyLength <= 0) return;
    Pbkdf2(reinterpret_cast<const unsigned char*>(password), password == nullptr ? 0 : passwordLength, salt,
           saltLength, iterations, EVP_sha1(), output, static_cast<std::size_t>(keyLength));
}

void Encrypt_ObscureBytes(unsigned char* data, int length, const unsigned char* salt, int saltLength,
                          const PasswordHash& hash)
{
    if (data == nullptr || length <= 0) return;
    // Always 20 bytes of the hash; a shorter hash is read as far as it goes, zeros after.
    unsigned char password[20] = {};
    std::memcpy(password, hash.GetBytes(), std::min<unsigned>(hash.GetLength(), sizeof password));

    unsigned char local[256];
    std::vector<unsigned char> heap;
    unsigned char* stream = local;
    if (length > static_cast<int>(sizeof local)) {
        heap.resize(static_cast<std::size_t>(length));
        stream = heap.data();
    }
    Pbkdf2(password, sizeof password, salt, saltLength < 0 ? 0 : static_cast<std::size_t>(saltLength), 1,
           EVP_sha1(), stream, static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        data[i] ^= stream[i];
    OPENSSL_cleanse(stream, static_cast<std::size_t>(length));
    OPENSSL_cleanse(password, sizeof password);
}

// ---- AES ----

Error Encrypt_With_AES(char type, unsigned char* output, const unsigned char* input, int length,
                       const unsigned char* key, int, const unsigned char* iv)
{
    return AESNoPadding(true, type, output, input, length, key, iv);
}

Error Decrypt_With_AES(char type, unsigned char* output, const unsigned char* input, int length,
                       const unsigned char* key, int, const unsigned char* iv)
{
    return AESNoPadding(false, type, output, input, length, key, iv);
}

unsigned char* Encrypt_AES_encrypt(const unsigned char* input, int length, const unsigned char* key,
                                   int keyLength, unsigned& outputLength, const unsigned char* iv)
{
    return AESPadded(true, input, length, key, keyLength, outputLength, iv);
}

unsigned char* Encrypt_AES_decrypt(const unsigned char* input, int length, const unsigned char* key,
                                   int keyLength, unsigned& outputLength, const unsigned char* iv)
{
    return AESPadded(false, input, length, key, keyLength, outputLength, iv);
}

void* Encrypt_AES_init(char type, const unsigned char* key, int keyLength, const unsigned char* iv,
                       int ivLength)
{
    return AESStreamInit(true, type, key, keyLength, iv, ivLength);
}

unsigned Encrypt_AES_update(void* context, const unsigned char* in, unsigned length, unsigned char* out,
                            unsigned& outLength)
{
    return AESStreamUpdate(context, in, length, out, outLength);
}

void Encrypt_AES_final(void* context, unsigned char* out, unsigned& outLength)
{
    AESStreamFinal(context, out, outLength);
}

void* Decrypt_AES_init(char type, const unsigned char* key, int keyLength, const unsigned char* iv,
                       int ivLength)
{
    return AESStreamInit(false, type, key, keyLength, iv, ivLength);
}

unsigned Decrypt_AES_update(void* context, const unsigned char* in, unsigned length, unsigned char* out,
                            unsigned& outLength)
{
    return AESStreamUpdate(context, in, length, out, outLength);
}

void Decrypt_AES_final(void* context, unsigned char* out, unsigned& outLength)
{
    AESStreamFinal(context, out, outLength);
}

// ---- Unique ids ----

bool operator==(const UUniqueID& a, const UUniqueID& b) noexcept
{
    return std::memcmp(a.fBytes, b.fBytes, sizeof a.fBytes) == 0;
}

void UUniqueID::Generate()
{
    std::memset(fBytes, 0, sizeof fBytes);
    Random_Bytes(fBytes, sizeof fBytes);
    fBytes[6] = static_cast<unsigned char>((fBytes[6] & 0x0F) | 0x40); // version 4
    fBytes[8] = static_cast<unsigned char>((fBytes[8] & 0x3F) | 0x80); // RFC 4122 variant
}

void UUniqueID::ConvertToHex(unistring& output, bool withDashes) const
{
    output.clear();
    output.reserve(36);
    for (unsigned i = 0; i < sizeof fBytes; ++i) {
        if (withDashes && (i == 4 || i == 6 || i == 8 || i == 10)) output.push_back(u'-');
        output.push_back(static_cast<char16_t>(kHexDigits[fBytes[i] >> 4]));
        output.push_back(static_cast<char16_t>(kHexDigits[fBytes[i] & 0x0F]));
    }
}

unistring UUniqueID::GenerateAsHex(bool withDashes)
{
    UUniqueID id;
    id.Generate();
    unistring text;
    id.ConvertToHex(text, withDashes);
    return text;
}

void UUniqueID::ConvertToNumber(unistring& output, bool withDashes) const
{
    output.clear();
    for (unsigned group = 0; group < 4; ++group) {
        if (withDashes && group != 0) output.push_back(u'-');
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i)
            value = (value << 8) | fBytes[group * 4 + i];
        char16_t digits[10];
        for (int d = 9; d >= 0; --d) {
            digits[d] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
        output.append(digits, 10);
    }
}

void UUniqueID::UpdateCRC(CRCContext& context) const
{
    context.Update(fBytes, sizeof fBytes);
}

void UUniqueID::UpdateSHA256(SHA256Context& context) const
{
    context.Update(fBytes, sizeof fBytes);
}

} // namespace Vireo
