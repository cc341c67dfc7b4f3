#include "Vireo/Support/Crypto.h"

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Vireo {
namespace {

std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const unsigned char* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

std::string Narrow(const unistring& text)
{
    return std::string(text.begin(), text.end());
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// RFC 1321, appendix A.5.
TEST(CryptoTest, MD5TestSuite)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        CRC whole;
        {
            CRCContext context;
            context.Update(c.message, std::strlen(c.message));
            context.Finalize(whole);
        }
        EXPECT_EQ(Narrow(whole.ConvertDataToBase16String()), Upper(c.digest)) << c.message;

        // Fed in pieces of one byte the digest is the same.
        CRCContext pieces;
        for (const char* p = c.message; *p != 0; ++p)
            pieces.Update(p, 1);
        CRC byByte;
        pieces.Finalize(byByte);
        EXPECT_TRUE(byByte == whole) << c.message;
    }
}

TEST(CryptoTest, MD5OfTextIsItsUTF16BigEndianBytes)
{
    const unistring text(u"Gr\u00FC\u00DFe \u20AC");
    CRCContext fromText;
    fromText.Update(text);
    CRC a;
    fromText.Finalize(a);
    // Python: hashlib.md5('Grüße €'.encode('utf-16-be'))
    EXPECT_EQ(Narrow(a.ConvertDataToBase16String()), Upper("9dfca9814e1350e3d9cd79cde46d3296"));

    std::vector<unsigned char> be;
    for (char16_t unit : text) {
        be.push_back(static_cast<unsigned char>(unit >> 8));
        be.push_back(static_cast<unsigned char>(unit));
    }
    CRCContext fromBytes;
    fromBytes.Update(be.data(), be.size());
    CRC b;
    fromBytes.Finalize(b);
    EXPECT_TRUE(a == b);

    // A long text crosses the internal buffer; an empty text adds nothing.
    unistring longText(5000, u'\u4E2D');
    CRCContext longContext;
    longContext.Update(longText);
    longContext.Update(unistring());
    CRC c;
    longContext.Finalize(c);
    std::vector<unsigned char> longBytes;
    for (int i = 0; i < 5000; ++i) {
        longBytes.push_back(0x4E);
        longBytes.push_back(0x2D);
    }
    unsigned char expected[16];
    unsigned int length = 0;
    EVP_Digest(longBytes.data(), longBytes.size(), expected, &length, EVP_md5(), nullptr);
    EXPECT_EQ(std::memcmp(c.GetBytes(), expected, 16), 0);

    // A spent context keeps its digest.
    longContext.Update("x", 1);
    CRC again;
    longContext.Finalize(again);
    EXPECT_TRUE(again == c);
}

TEST(CryptoTest, Base16Text)
{
    const unsigned char bytes[] = {0x00, 0x0F, 0xAB, 0xFF, 0x5A};
    EXPECT_EQ(Narrow(CRC::ConvertDataToBase16String(bytes, sizeof bytes)), "000FABFF5A");
    EXPECT_TRUE(CRC::ConvertDataToBase16String(bytes, 0).empty());
    EXPECT_EQ(CRC().ConvertDataToBase16String().size(), 32u);
}

// RFC 4231, test cases 1 and 2.
TEST(CryptoTest, HMACSHA256Vectors)
{
    const std::vector<unsigned char> key1(20, 0x0B);
    SHA256Context first(key1.data(), static_cast<int>(key1.size()));
    first.Update("Hi There", 8);
    SHA256 r1;
    first.Finalize(r1);
    EXPECT_EQ(ToHex(r1.GetBytes(), 32), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");

    SHA256Context second(reinterpret_cast<const unsigned char*>("Jefe"), 4);
    second.Update("what do ya ", 11);
    second.Update("want for nothing?", 17);
    SHA256 r2;
    second.Finalize(r2);
    EXPECT_EQ(ToHex(r2.GetBytes(), 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, DefaultHMACUsesTheBuiltInKeyAndTextAsBigEndian)
{
    SHA256Context defaultKeyed;
    defaultKeyed.Update(unistring(u"ab\u00E9"));
    SHA256 a;
    defaultKeyed.Finalize(a);

    const unsigned char be[] = {0x00, 'a', 0x00, 'b', 0x00, 0xE9};
    unsigned char expected[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), kDefaultHMACKey, sizeof kDefaultHMACKey, be, sizeof be, expected, &length);
    EXPECT_EQ(ToHex(a.GetBytes(), 32), ToHex(expected, 32));

    // Initialize starts over with the built-in key.
    defaultKeyed.Initialize();
    defaultKeyed.Update(be, sizeof be);
    SHA256 b;
    defaultKeyed.Finalize(b);
    EXPECT_TRUE(a == b);

    UUniqueID id;
    id.Generate();
    SHA256Context fromId;
    id.UpdateSHA256(fromId);
    SHA256 c;
    fromId.Finalize(c);
    HMAC(EVP_sha256(), kDefaultHMACKey, sizeof kDefaultHMACKey, id.GetBytes(), 16, expected, &length);
    EXPECT_EQ(ToHex(c.GetBytes(), 32), ToHex(expected, 32));
}

// RFC 6070 PBKDF2-HMAC-SHA1 vectors.
TEST(CryptoTest, PBKDF2RawBytesVectors)
{
    const struct
    {
        int iterations;
        const char* key;
    } cases[] = {
        {1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {4096, "4b007901b765489abead49d926f721d065a429c1"},
    };
    for (const auto& c : cases) {
        unsigned char out[20] = {};
        PasswordHash::ComputePasswordHashRawBytes(
            "password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, c.iterations, 20, out);
        EXPECT_EQ(ToHex(out, 20), c.key) << c.iterations;
    }
    unsigned char out[25];
    PasswordHash::ComputePasswordHashRawBytes(
        "passwordPASSWORDpassword", 24,
        reinterpret_cast<const unsigned char*>("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 36, 4096, 25, out);
    EXPECT_EQ(ToHex(out, 25), "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
}

// Oracles from Python's hashlib.pbkdf2_hmac over the encodings named in each case.
TEST(CryptoTest, PasswordHashOctetForms)
{
    const unsigned char* salt = reinterpret_cast<const unsigned char*>("salt");
    PasswordHash plain;
    EXPECT_EQ(plain.GetLength(), 20u);
    PasswordHash::ComputePasswordHash(unistring(u"password"), salt, 4, nullptr, 0, 1, plain,
                                      PasswordHash::HashAlgorithm(0));
    EXPECT_EQ(ToHex(plain.GetBytes(), 20), "d7cb610e7d5d084e1aedb6512b2109d50da5aacb"); // UTF-16LE, SHA-1

    const unsigned char zeros[2] = {0, 0};
    PasswordHash mixedWithZeros;
    PasswordHash::ComputePasswordHash(unistring(u"password"), salt, 4, zeros, 2, 1, mixedWithZeros);
    EXPECT_EQ(ToHex(mixedWithZeros.GetBytes(), 20), "9bfc5e74af5438837336b7815c60614b4907a76b"); // UTF-16BE

    const unsigned char mix[3] = {0x5A, 0x01, 0xFF};
    PasswordHash sha256(32);
    PasswordHash::ComputePasswordHash(unistring(u"P\u00E4ssw\u00F6rd"),
                                      reinterpret_cast<const unsigned char*>("NaCl"), 4, mix, 3, 3, sha256,
                                      PasswordHash::kHashSHA256);
    // The password is hashed decomposed: Python over unicodedata.normalize('NFD', ...), UTF-16BE, mixed.
    EXPECT_EQ(ToHex(sha256.GetBytes(), 32),
              "b6cb68a9dffa3dce9f5d764c587df68dcec0046875b3d7ef9ca078847ae2fc0b");

    PasswordHash copy(sha256);
    EXPECT_EQ(std::memcmp(copy.GetBytes(), sha256.GetBytes(), 32), 0);
}

TEST(CryptoTest, ObscureBytesIsItsOwnInverse)
{
    PasswordHash hash;
    for (unsigned i = 0; i < 20; ++i)
        hash.GetBytes()[i] = static_cast<unsigned char>(i + 1);
    const unsigned char* salt = reinterpret_cast<const unsigned char*>("pepper");
    for (int length : {1, 256, 300}) {
        std::vector<unsigned char> data(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7);
        const std::vector<unsigned char> original = data;
        Encrypt_ObscureBytes(data.data(), length, salt, 6, hash);
        EXPECT_NE(data, original);
        if (length == 300) {
            // Python: hashlib.pbkdf2_hmac('sha1', bytes(range(1, 21)), b'pepper', 1, 300)
            unsigned char head[4], tail[4];
            for (int i = 0; i < 4; ++i) {
                head[i] = data[static_cast<std::size_t>(i)] ^ original[static_cast<std::size_t>(i)];
                tail[i] =
                    data[static_cast<std::size_t>(296 + i)] ^ original[static_cast<std::size_t>(296 + i)];
            }
            EXPECT_EQ(ToHex(head, 4), "0416f19b");
            EXPECT_EQ(ToHex(tail, 4), "a5575e6f");
        }
        Encrypt_ObscureBytes(data.data(), length, salt, 6, hash);
        EXPECT_EQ(data, original);
    }
    // A hash shorter than 20 bytes is not read past its end.
    PasswordHash shortHash(4);
    unsigned char byte = 1;
    Encrypt_ObscureBytes(&byte, 1, salt, 6, shortHash);
}

const char* const kNistKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kNistKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const kNistIV = "000102030405060708090a0b0c0d0e0f";
const char* const kNistPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kNistCipher128 = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char* const kNistCipher256 = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// NIST SP 800-38A F.2.1, F.2.2, F.2.5 and F.2.6 through the unpadded one-shot cipher.
TEST(CryptoTest, AESWithoutPaddingNistVectors)
{
    const struct
    {
        char type;
        const char* key;
        const char* cipher;
    } cases[] = {{1, kNistKey128, kNistCipher128}, {2, kNistKey256, kNistCipher256}};
    const std::vector<unsigned char> iv = FromHex(kNistIV);
    const std::vector<unsigned char> plain = FromHex(kNistPlain);
    for (const auto& c : cases) {
        const std::vector<unsigned char> key = FromHex(c.key);
        std::vector<unsigned char> out(plain.size());
        EXPECT_EQ(Encrypt_With_AES(c.type, out.data(), plain.data(), 64, key.data(), 0, iv.data()).GetCode(),
                  0);
        EXPECT_EQ(ToHex(out.data(), out.size()), c.cipher);
        std::vector<unsigned char> back(plain.size());
        EXPECT_EQ(Decrypt_With_AES(c.type, back.data(), out.data(), 64, key.data(), 0, iv.data()).GetCode(),
                  0);
        EXPECT_EQ(back, plain);
    }
    const std::vector<unsigned char> key = FromHex(kNistKey128);
    unsigned char out[32];
    EXPECT_TRUE(Encrypt_With_AES(1, out, plain.data(), 15, key.data(), 16, iv.data()) == -1);
    EXPECT_TRUE(Encrypt_With_AES(3, out, plain.data(), 16, key.data(), 16, iv.data()) == -1);
    EXPECT_TRUE(Decrypt_With_AES(1, out, plain.data(), 17, key.data(), 16, iv.data()) == -1);
}

// Cross-checked with: openssl enc -aes-128-cbc -K <"Sixteen byte key"> -iv 00..00
TEST(CryptoTest, AESPaddedOneShot)
{
    const unsigned char* key = reinterpret_cast<const unsigned char*>("Sixteen byte key");
    unsigned char plain[16];
    std::memcpy(plain, "0123456789abcdef", 16);
    unsigned length = 99;
    unsigned char* cipher = Encrypt_AES_encrypt(plain, 16, key, 16, length);
    ASSERT_NE(cipher, nullptr);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(ToHex(cipher, 32), "4152c2f17b3d0858fb02bf82dbbe9e3f12de1fe3eaf77d8c140fec9109f8860a");

    unsigned backLength = 0;
    unsigned char* back = Encrypt_AES_decrypt(cipher, 32, key, 16, backLength);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(backLength, 16u);
    EXPECT_EQ(std::memcmp(back, plain, 16), 0);
    delete[] back;

    unsigned wrongLength = 99;
    EXPECT_EQ(Encrypt_AES_decrypt(cipher, 32, reinterpret_cast<const unsigned char*>("Another byte key"), 16,
                                  wrongLength),
              nullptr);
    EXPECT_EQ(wrongLength, 0u);
    delete[] cipher;

    unsigned shortKeyLength = 99;
    EXPECT_EQ(Encrypt_AES_encrypt(plain, 16, key, 15, shortKeyLength), nullptr);
    EXPECT_EQ(shortKeyLength, 0u);
    EXPECT_EQ(Encrypt_AES_decrypt(plain, 15, key, 16, shortKeyLength), nullptr);
}

// Runs a whole stream through update in pieces of the given size, then final.
std::vector<unsigned char> RunStream(bool encrypt, void* handle, const std::vector<unsigned char>& in,
                                     std::size_t piece, bool& finalProducedSomething)
{
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(piece + 16);
    for (std::size_t at = 0; at < in.size(); at += piece) {
        const unsigned count = static_cast<unsigned>(std::min(piece, in.size() - at));
        unsigned produced = 12345;
        const unsigned returned =
            encrypt ? Encrypt_AES_update(handle, in.data() + at, count, buffer.data(), produced)
                    : Decrypt_AES_update(handle, in.data() + at, count, buffer.data(), produced);
        EXPECT_EQ(returned, produced);
        out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    }
    unsigned char last[16];
    unsigned lastLength = 12345;
    if (encrypt)
        Encrypt_AES_final(handle, last, lastLength);
    else
        Decrypt_AES_final(handle, last, lastLength);
    finalProducedSomething = lastLength != 0;
    out.insert(out.end(), last, last + lastLength);
    return out;
}

TEST(CryptoTest, AESStreamsMatchNistAndRoundTrip)
{
    const std::vector<unsigned char> iv = FromHex(kNistIV);
    const std::vector<unsigned char> plain = FromHex(kNistPlain);
    // The padding block after the four NIST blocks, from openssl enc with padding on.
    const struct
    {
        char type;
        const char* key;
        std::string cipher;
    } cases[] = {{1, kNistKey128, std::string(kNistCipher128) + "8cb82807230e1321d3fae00d18cc2012"},
                 {2, kNistKey256, std::string(kNistCipher256) + "3f461796d6b0d6b2e0c2a72b4d80e644"}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> key = FromHex(c.key);
        for (std::size_t piece : {1u, 7u, 16u, 64u}) {
            bool finalWrote = false;
            const std::vector<unsigned char> cipher = RunStream(
                true, Encrypt_AES_init(c.type, key.data(), static_cast<int>(key.size()), iv.data(), 16),
                plain, piece, finalWrote);
            EXPECT_TRUE(finalWrote);
            EXPECT_EQ(ToHex(cipher.data(), cipher.size()), c.cipher) << piece;
            const std::vector<unsigned char> back = RunStream(
                false, Decrypt_AES_init(c.type, key.data(), static_cast<int>(key.size()), iv.data(), 16),
                cipher, piece, finalWrote);
            EXPECT_EQ(back, plain) << piece;
        }
    }
}

// Cross-checked with: openssl enc -aes-256-cbc -K 6b00..00 -iv <kDefaultAESInitVector>
TEST(CryptoTest, AESStreamDefaultsAndFailures)
{
    const unsigned char key[] = {'k'};
    const std::string text = "hello stream";
    const std::vector<unsigned char> plain(text.begin(), text.end());
    bool finalWrote = false;
    // A short key is padded with zeros; a vector of any length but 16 selects the built-in one.
    for (int ivLength : {0, 15, 17}) {
        const unsigned char someVector[17] = {1, 2, 3};
        const std::vector<unsigned char> cipher =
            RunStream(true, Encrypt_AES_init(2, key, 1, ivLength == 0 ? nullptr : someVector, ivLength),
                      plain, 5, finalWrote);
        EXPECT_EQ(ToHex(cipher.data(), cipher.size()), "49fae9537d8d6a8f72c143305364cd55") << ivLength;
    }

    // A wrong key shows as a final of 0 bytes.
    const unsigned char otherKey[] = {'j'};
    const std::vector<unsigned char> cipher =
        RunStream(true, Encrypt_AES_init(2, key, 1, nullptr, 0), plain, 5, finalWrote);
    const std::vector<unsigned char> wrong =
        RunStream(false, Decrypt_AES_init(2, otherKey, 1, nullptr, 0), cipher, 32, finalWrote);
    EXPECT_FALSE(finalWrote);
    const std::vector<unsigned char> right =
        RunStream(false, Decrypt_AES_init(2, key, 1, nullptr, 0), cipher, 32, finalWrote);
    EXPECT_EQ(right, plain);

    // A cut-off ciphertext fails at the end as well.
    std::vector<unsigned char> cut(cipher.begin(), cipher.end() - 1);
    RunStream(false, Decrypt_AES_init(2, key, 1, nullptr, 0), cut, 32, finalWrote);
    EXPECT_FALSE(finalWrote);

    // An unknown type gives a handle on which every call fails and final still frees.
    for (char type : {0, 3}) {
        const std::vector<unsigned char> none =
            RunStream(true, Encrypt_AES_init(type, key, 1, nullptr, 0), plain, 32, finalWrote);
        EXPECT_TRUE(none.empty());
        EXPECT_FALSE(finalWrote);
    }
    // A null key works as all zeros; an over-long key uses its first 32 bytes.
    std::vector<unsigned char> longKey(40, 0);
    const std::vector<unsigned char> withNull =
        RunStream(true, Encrypt_AES_init(2, nullptr, 0, nullptr, 0), plain, 32, finalWrote);
    const std::vector<unsigned char> withZeros =
        RunStream(true, Encrypt_AES_init(2, longKey.data(), 40, nullptr, 0), plain, 32, finalWrote);
    EXPECT_EQ(withNull, withZeros);
    unsigned produced = 7;
    EXPECT_EQ(Encrypt_AES_update(nullptr, plain.data(), 1, nullptr, produced), 0u);
    EXPECT_EQ(produced, 0u);
    Encrypt_AES_final(nullptr, nullptr, produced);
}

TEST(CryptoTest, XorSetAlignedAndUnaligned)
{
    alignas(16) unsigned char target[80];
    alignas(16) unsigned char source[80];
    for (int i = 0; i < 80; ++i) {
        target[i] = static_cast<unsigned char>(i * 31 + 7);
        source[i] = static_cast<unsigned char>(i * 17 + 3);
    }
    for (auto [offset, length] : {std::pair<int, unsigned long>{0, 64}, {1, 63}, {0, 5}, {3, 16}}) {
        unsigned char expected[80];
        std::memcpy(expected, target, 80);
        for (unsigned long i = 0; i < length; ++i)
            expected[offset + i] ^= source[offset + i];
        xorset(target + offset, source + offset, length);
        EXPECT_EQ(std::memcmp(target, expected, 80), 0) << offset << " " << length;
    }
}

TEST(CryptoTest, UniqueIdsAreRandomVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUniqueID id;
        id.Generate();
        EXPECT_EQ(id.GetBytes()[6] >> 4, 4);
        EXPECT_EQ(id.GetBytes()[8] & 0xC0, 0x80);
        unistring hex;
        id.ConvertToHex(hex, false);
        ASSERT_EQ(hex.size(), 32u);
        EXPECT_EQ(hex, CRC::ConvertDataToBase16String(id.GetBytes(), 16));
        seen.insert(Narrow(hex));
    }
    EXPECT_EQ(seen.size(), 100u);

    const unistring dashed = UUniqueID::GenerateAsHex(true);
    ASSERT_EQ(dashed.size(), 36u);
    for (std::size_t i = 0; i < dashed.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_EQ(dashed[i] == u'-', dash) << i;
    }

    UUniqueID id;
    for (int i = 0; i < 16; ++i)
        id.GetBytes()[i] = static_cast<unsigned char>(0xF0 + i);
    unistring number;
    id.ConvertToNumber(number, true);
    EXPECT_EQ(Narrow(number), "4042388211-4109760247-4177132283-4244504319");
    id.ConvertToNumber(number, false);
    EXPECT_EQ(number.size(), 40u);

    CRCContext context;
    id.UpdateCRC(context);
    CRC fromId;
    context.Finalize(fromId);
    unsigned char expected[16];
    unsigned int length = 0;
    EVP_Digest(id.GetBytes(), 16, expected, &length, EVP_md5(), nullptr);
    EXPECT_EQ(std::memcmp(fromId.GetBytes(), expected, 16), 0);
}

TEST(CryptoTest, RandomBytesFillTheBuffer)
{
    std::vector<unsigned char> a(64, 0), b(64, 0);
    Random_Bytes(a.data(), 64);
    Random_Bytes(b.data(), 64);
    EXPECT_NE(a, b);
    Random_Bytes(nullptr, 10);
    Random_Bytes(a.data(), 0);
}

TEST(CryptoTest, MD5OfByteBufferIsItsWholeData)
{
    // 200,000 bytes cross the reading piece several times; the digest must equal the one of
    // the raw bytes, whether the buffer holds them or only a small window over a stream.
    std::vector<char> raw(200000);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>((i * 7919u) >> 3);
    unsigned char expected[16];
    unsigned int length = 0;
    EVP_Digest(raw.data(), raw.size(), expected, &length, EVP_md5(), nullptr);

    ByteBuffer inMemory(raw.data(), static_cast<unsigned>(raw.size()), 0);
    ByteBuffer overStream(new BufferSwapIStream(raw.data(), static_cast<unsigned>(raw.size()), false), 4096);
    for (ByteBuffer* buffer : {&inMemory, &overStream}) {
        CRCContext context;
        context.Update(*buffer);
        CRC digest;
        context.Finalize(digest);
        EXPECT_EQ(std::memcmp(digest.GetBytes(), expected, 16), 0);
    }

    // An empty buffer adds nothing.
    CRCContext empty;
    empty.Update(ByteBuffer());
    CRC none;
    empty.Finalize(none);
    EXPECT_EQ(Narrow(none.ConvertDataToBase16String()), Upper("d41d8cd98f00b204e9800998ecf8427e"));
}

} // namespace
} // namespace Vireo
