// Cryptographic helpers over OpenSSL's libcrypto: MD5 digests (CRC, CRCContext), HMAC-SHA256
// (SHA256, SHA256Context), PBKDF2 password hashes (PasswordHash), AES-CBC one-shot and
// streaming ciphers, random bytes and random unique ids (UUniqueID). Digests, hashes and
// ciphertexts made here are stored in database and key-store files, so every byte order and
// built-in constant below is part of those stored forms.
//
// Thread-safety: no shared mutable state; a context, hash or stream handle belongs to one
// thread at a time. The built-in constants are read-only.
#pragma once

#include "Vireo/Support/Errors.h"

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;
struct evp_mac_ctx_st;

namespace Vireo {

class unistring;
class ByteBuffer;

// Format constants, not secrets: data already stored was made with them, so they never change.
// The vector is used by the AES streams when the caller gives none; the key keys the default
// HMAC-SHA256 context.
extern const unsigned char kDefaultAESInitVector[16];
extern const unsigned char kDefaultHMACKey[16];

// target ^= source, byte for byte.
void xorset(void* target, const void* source, unsigned long length);

// Fills the buffer from the cryptographic generator.
void Random_Bytes(unsigned char* buffer, int length);

// An MD5 digest (RFC 1321), its 16 bytes in digest order.
class CRC
{
public:
    CRC() noexcept = default;

    // Two upper-case hexadecimal digits per byte, high nybble first, no separators.
    static unistring ConvertDataToBase16String(const unsigned char* bytes, unsigned count);
    unistring ConvertDataToBase16String() const;

    const unsigned char* GetBytes() const noexcept { return fBytes; }
    unsigned char* GetBytes() noexcept { return fBytes; }

    friend bool operator==(const CRC& a, const CRC& b) noexcept;

private:
    unsigned char fBytes[16] = {};
};

// An MD5 digest in progress; spent by Finalize.
class CRCContext
{
public:
    CRCContext();
    ~CRCContext();
    CRCContext(const CRCContext&) = delete;
    CRCContext& operator=(const CRCContext&) = delete;

    void Update(const void* data, unsigned long long length);
    // Each UTF-16 code unit as two bytes, high byte first.
    void Update(const unistring& text);
    // The whole data of the buffer, also when it is a window over a stream.
    void Update(const ByteBuffer& buffer);

    // Writes the digest; later calls write the same digest again and updates are ignored.
    void Finalize(CRC& crc);

private:
    evp_md_ctx_st* fContext;
    bool fFinalized = false;
    CRC fResult;
};

// An HMAC-SHA256 result.
class SHA256
{
public:
    SHA256() noexcept = default;
    const unsigned char* GetBytes() const noexcept { return fBytes; }
    unsigned char* GetBytes() noexcept { return fBytes; }
    friend bool operator==(const SHA256& a, const SHA256& b) noexcept;

private:
    unsigned char fBytes[32] = {};
};

// HMAC-SHA256 in progress (RFC 2104); the default context is keyed with kDefaultHMACKey.
class SHA256Context
{
public:
    SHA256Context();
    SHA256Context(const unsigned char* key, int keyLength);
    ~SHA256Context();
    SHA256Context(const SHA256Context&) = delete;
    SHA256Context& operator=(const SHA256Context&) = delete;

    // Starts again, keyed with the built-in key.
    void Initialize();
    void Update(const void* data, unsigned length);
    // Each UTF-16 code unit as two bytes, high byte first.
    void Update(const unistring& text);
    // Writes the result; the context takes no more updates until Initialize.
    void Finalize(SHA256& result);

private:
    void Start(const unsigned char* key, std::size_t keyLength);

    evp_mac_ctx_st* fContext = nullptr;
    bool fReady = false;
};

// An owned byte buffer holding a password hash; wiped when destroyed.
class PasswordHash
{
public:
    // The PBKDF2 digest; any value but 2, 3 and 4 selects SHA-1 (callers pass 1).
    enum HashAlgorithm : int { kHashSHA1 = 1, kHashSHA256 = 2, kHashSHA384 = 3, kHashSHA512 = 4 };

    PasswordHash();
    explicit PasswordHash(unsigned count);
    PasswordHash(const PasswordHash& other);
    PasswordHash& operator=(const PasswordHash& other);
    ~PasswordHash();

    unsigned char* GetBytes() noexcept { return fBytes; }
    const unsigned char* GetBytes() const noexcept { return fBytes; }
    unsigned GetLength() const noexcept { return fLength; }

    // PBKDF2 over the hash-decomposed password: UTF-16LE without mixing bytes, else UTF-16BE
    // XORed with the mixing bytes repeated. Fills all of output's bytes.
    static void ComputePasswordHash(const unistring& password, const unsigned char* salt, unsigned saltLength,
                                    const unsigned char* mix, unsigned mixLength, int iterations,
                                    PasswordHash& output, HashAlgorithm algorithm = kHashSHA1);
    // PBKDF2-HMAC-SHA1 over raw password bytes.
    static void ComputePasswordHashRawBytes(const char* password, unsigned passwordLength,
                                            const unsigned char* salt, unsigned saltLength, int iterations,
                                            int keyLength, unsigned char* output);

private:
    unsigned char* fBytes;
    unsigned fLength;
};

// XORs the data with a PBKDF2-SHA1 key stream from the first 20 bytes of the hash; its own inverse.
void Encrypt_ObscureBytes(unsigned char* data, int length, const unsigned char* salt, int saltLength,
                          const PasswordHash& hash);

// AES-CBC without padding: type 1 AES-128, 2 AES-256; the length must be a multiple of 16.
// A null vector means 16 zero bytes. Any failure gives -1.
Error Encrypt_With_AES(char type, unsigned char* output, const unsigned char* input, int length,
                       const unsigned char* key, int keyLength, const unsigned char* iv);
Error Decrypt_With_AES(char type, unsigned char* output, const unsigned char* input, int length,
                       const unsigned char* key, int keyLength, const unsigned char* iv);

// AES-128-CBC with PKCS #7 padding in one call; the key needs at least 16 bytes. Returns a
// new[] buffer (the caller deletes it with delete[]) or null with outputLength 0.
unsigned char* Encrypt_AES_encrypt(const unsigned char* input, int length, const unsigned char* key,
                                   int keyLength, unsigned& outputLength, const unsigned char* iv = nullptr);
unsigned char* Encrypt_AES_decrypt(const unsigned char* input, int length, const unsigned char* key,
                                   int keyLength, unsigned& outputLength, const unsigned char* iv = nullptr);

// AES-CBC streams with PKCS #7 padding. Type 1 AES-128 (first 16 key bytes), 2 AES-256 (key
// padded with zeros to 32 bytes); any other type makes a handle on which every call fails.
// The vector is used only when it is non-null and exactly 16 bytes long, else
// kDefaultAESInitVector. Update needs room for length + 16 bytes and returns the bytes made
// (0 on failure); final writes the last block, and always frees the handle.
void* Encrypt_AES_init(char type, const unsigned char* key, int keyLength, const unsigned char* iv,
                       int ivLength);
unsigned Encrypt_AES_update(void* context, const unsigned char* in, unsigned length, unsigned char* out,
                            unsigned& outLength);
void Encrypt_AES_final(void* context, unsigned char* out, unsigned& outLength);
void* Decrypt_AES_init(char type, const unsigned char* key, int keyLength, const unsigned char* iv,
                       int ivLength);
// Holds the last full block back until final, which checks and removes the padding (0 bytes
// when it is wrong, which is how a wrong key shows).
unsigned Decrypt_AES_update(void* context, const unsigned char* in, unsigned length, unsigned char* out,
                            unsigned& outLength);
void Decrypt_AES_final(void* context, unsigned char* out, unsigned& outLength);

// A random unique id: the 16 bytes of a version 4 UUID.
class UUniqueID
{
public:
    UUniqueID() noexcept = default;

    void Generate();
    // 32 upper-case hexadecimal digits, or 36 characters in the 8-4-4-4-12 layout.
    void ConvertToHex(unistring& output, bool withDashes) const;
    static unistring GenerateAsHex(bool withDashes);
    // Decimal digits, four groups of ten (one per 4 bytes), with "-" between them when asked.
    void ConvertToNumber(unistring& output, bool withDashes) const;

    void UpdateCRC(CRCContext& context) const;
    void UpdateSHA256(SHA256Context& context) const;

    const unsigned char* GetBytes() const noexcept { return fBytes; }
    unsigned char* GetBytes() noexcept { return fBytes; }
    friend bool operator==(const UUniqueID& a, const UUniqueID& b) noexcept;

private:
    unsigned char fBytes[16] = {};
};

} // namespace Vireo
