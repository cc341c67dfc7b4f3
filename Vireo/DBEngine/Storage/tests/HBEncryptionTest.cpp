#include "Vireo/DBEngine/Storage/HBEncryption.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/UniversalPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vireo;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

std::string ToHex(const Bytes& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

// A page image with a recognisable pattern.
Bytes PatternPage(uint32_t size, uint8_t seed)
{
    Bytes page(size);
    for (uint32_t i = 0; i < size; ++i)
        page[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return page;
}

unistringSecure Key(const char16_t* text)
{
    return unistringSecure(unistring(text));
}

// The UTF-16 bytes of ASCII text in the host order of a little-endian machine.
std::string Utf16Hex(const std::string& ascii)
{
    Bytes bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return ToHex(bytes);
}

// Runs a shell command and returns its standard output; ok tells whether it exited with 0.
std::string RunCommand(const std::string& command, bool& ok)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ok = false;
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ok = pclose(pipe) == 0;
    return output;
}

bool HaveOpenSSL()
{
    bool ok = false;
    RunCommand("openssl version 2>/dev/null", ok);
    return ok;
}

// PBKDF2 computed by the openssl command line, over hexadecimal password and salt.
Bytes OpenSSLPbkdf2(const std::string& passHex, const Bytes& salt, int iterations, size_t length, bool& ok)
{
    const std::string command = "openssl kdf -keylen " + std::to_string(length) +
                                " -kdfopt digest:SHA1 -kdfopt hexpass:" + passHex +
                                " -kdfopt hexsalt:" + ToHex(salt) +
                                " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2 2>/dev/null";
    return FromHex(RunCommand(command, ok));
}

class TempFile
{
public:
    TempFile()
    {
        std::string pattern = ::testing::TempDir() + "hbencXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const int fd = mkstemp(name.data());
        if (fd >= 0) close(fd);
        fPath = name.data();
    }
    ~TempFile() { std::remove(fPath.c_str()); }
    void Write(const uint8_t* bytes, size_t count) const
    {
        std::ofstream out(fPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    }
    Bytes Read() const
    {
        std::ifstream in(fPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

bool FailingRandom(uint8_t*, size_t)
{
    return false;
}

// ---- Reference vectors of the primitives the page cipher and key derivation stand on ----

TEST(HBEncryptionVectors, Pbkdf2HmacSha1Rfc6070)
{
    struct Case
    {
        std::string password;
        std::string salt;
        int iterations;
        const char* expected;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        const Bytes expected = FromHex(c.expected);
        Bytes out(expected.size());
        PasswordHash::ComputePasswordHashRawBytes(c.password.data(), static_cast<unsigned>(c.password.size()),
                                                  reinterpret_cast<const unsigned char*>(c.salt.data()),
                                                  static_cast<unsigned>(c.salt.size()), c.iterations,
                                                  static_cast<int>(out.size()), out.data());
        EXPECT_EQ(ToHex(out), c.expected) << c.password << " / " << c.iterations;
    }
}

TEST(HBEncryptionVectors, HmacSha256Rfc4231)
{
    struct Case
    {
        std::string keyHex;
        std::string data;
        const char* expected; // case 5 is truncated to 128 bits, as the page tag is
    };
    const std::string key131(131 * 2, 'a');
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4a656665", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"0102030405060708090a0b0c0d0e0f10111213141516171819", std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b"},
        {key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {key131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const Bytes key = FromHex(c.keyHex);
        SHA256Context context(key.data(), static_cast<int>(key.size()));
        context.Update(c.data.data(), static_cast<unsigned>(c.data.size()));
        SHA256 result;
        context.Finalize(result);
        const size_t length = std::strlen(c.expected) / 2;
        EXPECT_EQ(ToHex(result.GetBytes(), length), c.expected) << c.data;
    }
}

TEST(HBEncryptionVectors, AesCbcSp800_38A)
{
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    struct Case
    {
        char type;
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {1, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
        {2, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        const Bytes key = FromHex(c.key);
        const Bytes expected = FromHex(c.cipher);
        Bytes out(plain.size());
        ASSERT_FALSE(Encrypt_With_AES(c.type, out.data(), plain.data(), static_cast<int>(plain.size()),
                                      key.data(), static_cast<int>(key.size()), iv.data()));
        EXPECT_EQ(out, expected) << int(c.type);
        Bytes back(plain.size());
        ASSERT_FALSE(Decrypt_With_AES(c.type, back.data(), expected.data(), static_cast<int>(expected.size()),
                                      key.data(), static_cast<int>(key.size()), iv.data()));
        EXPECT_EQ(back, plain) << int(c.type);
    }
}

// ---- Descriptions: key derivation, check value and the stored record ----

TEST(HBEncryptionInfo, DefaultIsPlainAndAcceptsAnyKey)
{
    HBEncryptionInfo info;
    EXPECT_EQ(info.GetKind(), 0);
    EXPECT_FALSE(info.IsEnabled());
    EXPECT_TRUE(info.CheckEncryptionWithUserKey(Key(u"anything")));
    uint8_t record[kHBEncryptionRecordSize];
    std::memset(record, 0xEE, sizeof record);
    info.ToDiskFormat(record);
    for (uint8_t b : record)
        ASSERT_EQ(b, 0);
}

TEST(HBEncryptionInfo, KeyBlocksAndCheckValueMatchIndependentPbkdf2)
{
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl command line not available";
    struct Case
    {
        const char16_t* key;
        std::string passHex; // what PBKDF2 must see: the decomposed key, UTF-16 in host order
    };
    const Case cases[] = {
        {u"tiger-lily 42", Utf16Hex("tiger-lily 42")},
        {u"caf\u00e9", Utf16Hex("cafe") + "0103"}, // precomposed letters are fed decomposed
        {u"cafe\u0301", Utf16Hex("cafe") + "0103"},
    };
    for (const Case& c : cases) {
        HBEncryptionInfo info;
        ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(c.key), kHBEncryptionAES256, kHBDerivationPBKDF2));
        const Bytes salt(info.GetFileId(), info.GetFileId() + 16);

        bool ok = false;
        const Bytes keys = OpenSSLPbkdf2(c.passHex, salt, 18000, 74, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(keys.size(), 74u);
        EXPECT_EQ(ToHex(info.GetEncryptionKeyBlock().GetBytes(), 32), ToHex(keys.data(), 32)) << c.passHex;
        EXPECT_EQ(ToHex(info.GetAuthenticationKeyBlock().GetBytes(), 32), ToHex(keys.data() + 37, 32))
            << c.passHex;

        const Bytes check = OpenSSLPbkdf2(c.passHex, salt, 20000, 32, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ToHex(info.GetCheckValue().GetBytes(), 32), ToHex(check)) << c.passHex;
    }
}

TEST(HBEncryptionInfo, CheckValueTellsRightKeyFromWrong)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(
        info.GenerateWithUserKeyAndType(Key(u"Correct Horse"), kHBEncryptionAES128, kHBDerivationPBKDF2));
    EXPECT_TRUE(info.IsEnabled());
    const struct
    {
        const char16_t* key;
        bool accepted;
    } cases[] = {{u"Correct Horse", true},   {u"correct horse", false},
                 {u"Correct Horse ", false}, {u"", false},
                 {u"Correct Hors", false},   {u"Correct Horse\u00e9", false}};
    for (const auto& c : cases)
        EXPECT_EQ(info.CheckEncryptionWithUserKey(Key(c.key)), c.accepted) << unistring(c.key).size();

    // The check survives the stored record; the key blocks are made only once the key is known.
    uint8_t record[kHBEncryptionRecordSize];
    info.ToDiskFormat(record);
    HBEncryptionInfo read;
    ASSERT_FALSE(read.FromDiskFormat(record));
    EXPECT_TRUE(read.CheckEncryptionWithUserKey(Key(u"Correct Horse")));
    EXPECT_FALSE(read.CheckEncryptionWithUserKey(Key(u"Wrong Horse")));
    const uint8_t zero[32] = {};
    EXPECT_EQ(std::memcmp(read.GetEncryptionKeyBlock().GetBytes(), zero, 32), 0);
    read.GenerateEncryptionKeyBlocks(Key(u"Correct Horse"));
    EXPECT_EQ(
        std::memcmp(read.GetEncryptionKeyBlock().GetBytes(), info.GetEncryptionKeyBlock().GetBytes(), 32), 0);
    EXPECT_EQ(std::memcmp(read.GetAuthenticationKeyBlock().GetBytes(),
                          info.GetAuthenticationKeyBlock().GetBytes(), 32),
              0);
}

TEST(HBEncryptionInfo, SaltsDifferAndOtherDerivationsLeaveZeros)
{
    HBEncryptionInfo a, b;
    ASSERT_FALSE(a.GenerateWithUserKeyAndType(Key(u"same"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    ASSERT_FALSE(b.GenerateWithUserKeyAndType(Key(u"same"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    EXPECT_NE(std::memcmp(a.GetFileId(), b.GetFileId(), 16), 0);
    EXPECT_NE(std::memcmp(a.GetEncryptionKeyBlock().GetBytes(), b.GetEncryptionKeyBlock().GetBytes(), 32), 0);

    const uint8_t zero[32] = {};
    for (uint8_t derivation : {0, 2, 255}) {
        HBEncryptionInfo info;
        ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"k"), kHBEncryptionAES128, derivation));
        EXPECT_EQ(std::memcmp(info.GetEncryptionKeyBlock().GetBytes(), zero, 32), 0) << int(derivation);
        EXPECT_EQ(std::memcmp(info.GetAuthenticationKeyBlock().GetBytes(), zero, 32), 0) << int(derivation);
        EXPECT_EQ(std::memcmp(info.GetCheckValue().GetBytes(), zero, 32), 0) << int(derivation);
    }
    HBEncryptionInfo bad;
    EXPECT_EQ(bad.GenerateWithUserKeyAndType(Key(u"k"), 3, kHBDerivationPBKDF2), -1);
    EXPECT_FALSE(bad.IsEnabled());
}

TEST(HBEncryptionInfo, RecordFieldsAtTheirOffsets)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"pw"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    info.SetHint(u"my hint");
    info.SetSharedId(u"group-7");
    uint8_t record[kHBEncryptionRecordSize];
    std::memset(record, 0xEE, sizeof record);
    info.ToDiskFormat(record);

    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[1], 1);
    const char16_t hint[] = u"my hint";
    EXPECT_EQ(std::memcmp(record + 2, hint, 7 * 2), 0);
    for (size_t i = 2 + 14; i < 202; ++i)
        ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(std::memcmp(record + 202, info.GetFileId(), 16), 0);
    EXPECT_EQ(std::memcmp(record + 218, info.GetCheckValue().GetBytes(), 32), 0);
    const char16_t shared[] = u"group-7";
    EXPECT_EQ(std::memcmp(record + 250, shared, 7 * 2), 0);
    for (size_t i = 250 + 14; i < 384; ++i)
        ASSERT_EQ(record[i], 0) << i;
    // Texts are stored as in memory: on this little-endian host "m" is 6D 00.
    EXPECT_EQ(record[2], 0x6D);
    EXPECT_EQ(record[3], 0x00);

    HBEncryptionInfo read;
    ASSERT_FALSE(read.FromDiskFormat(record));
    EXPECT_EQ(read.GetKind(), 2);
    EXPECT_EQ(read.GetDerivation(), 1);
    EXPECT_EQ(read.GetHint(), unistring(u"my hint"));
    EXPECT_EQ(read.GetSharedId(), unistring(u"group-7"));
    uint8_t again[kHBEncryptionRecordSize];
    read.ToDiskFormat(again);
    EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
}

TEST(HBEncryptionInfo, RecordTextLimits)
{
    struct Case
    {
        size_t hintUnits;    // units written into the record's hint field
        size_t expectedHint; // units read back
        size_t sharedUnits;
        size_t expectedShared;
    };
    const Case cases[] = {{100, 100, 32, 32}, {5, 5, 1, 1}, {0, 0, 0, 0}, {99, 99, 31, 31}};
    for (const Case& c : cases) {
        uint8_t record[kHBEncryptionRecordSize] = {};
        record[0] = 1;
        record[1] = 1;
        for (size_t i = 0; i < c.hintUnits; ++i) {
            const char16_t unit = static_cast<char16_t>(u'a' + i % 26);
            std::memcpy(record + 2 + 2 * i, &unit, 2);
        }
        for (size_t i = 0; i < c.sharedUnits; ++i) {
            const char16_t unit = static_cast<char16_t>(u'A' + i % 26);
            std::memcpy(record + 250 + 2 * i, &unit, 2);
        }
        HBEncryptionInfo info;
        ASSERT_FALSE(info.FromDiskFormat(record));
        EXPECT_EQ(info.GetHint().size(), c.expectedHint);
        EXPECT_EQ(info.GetSharedId().size(), c.expectedShared);
    }
    // A full shared identifier must not run on into the zero area, nor the hint into the salt.
    uint8_t record[kHBEncryptionRecordSize];
    std::memset(record, 0x41, sizeof record);
    record[0] = 1;
    HBEncryptionInfo info;
    ASSERT_FALSE(info.FromDiskFormat(record));
    EXPECT_EQ(info.GetHint().size(), 100u);
    EXPECT_EQ(info.GetSharedId().size(), 32u);

    // Longer texts are cut when set, never between the halves of a surrogate pair.
    HBEncryptionInfo longer;
    longer.SetHint(unistring(150, u'x'));
    EXPECT_EQ(longer.GetHint().size(), 100u);
    unistring pairs(99, u'y');
    pairs += u"\U0001F600\U0001F600";
    longer.SetHint(pairs);
    EXPECT_EQ(longer.GetHint().size(), 99u);
    longer.SetSharedId(unistring(40, u'z'));
    EXPECT_EQ(longer.GetSharedId().size(), 32u);
}

TEST(HBEncryptionInfo, UnknownKindInRecordIsRefused)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"pw"), kHBEncryptionAES128, kHBDerivationPBKDF2));
    uint8_t record[kHBEncryptionRecordSize] = {};
    for (uint8_t kind : {3, 7, 0x80, 0xFF}) {
        record[0] = kind;
        EXPECT_EQ(info.FromDiskFormat(record), 805) << int(kind);
        EXPECT_EQ(info.GetKind(), 1);
    }
}

TEST(HBEncryptionInfo, CopiesCarryKeysAndSelfAssignmentKeepsThem)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"copy me"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    info.SetHint(u"h");
    info.SetKeyName(u"Sales.qbd12");
    HBEncryptionInfo copy(info);
    HBEncryptionInfo assigned;
    assigned = info;
    HBEncryptionInfo& alias = info;
    info = alias;
    for (const HBEncryptionInfo* other : {&copy, &assigned, &info}) {
        EXPECT_EQ(other->GetKind(), 2);
        EXPECT_EQ(other->GetHint(), unistring(u"h"));
        EXPECT_EQ(other->GetKeyName(), unistring(u"Sales.qbd12"));
        EXPECT_TRUE(other->CheckEncryptionWithUserKey(Key(u"copy me")));
    }
    // A copy decrypts what the original encrypted.
    Bytes page = PatternPage(4096, 3);
    const Bytes image = page;
    ASSERT_FALSE(HBEncryptionHandler::EncryptPage(2, page.data(), 4096, 5, info, info.GetFileId()));
    ASSERT_FALSE(HBEncryptionHandler::DecryptPage(2, page.data(), 4096, 5, copy, copy.GetFileId()));
    EXPECT_TRUE(std::equal(page.begin(), page.end() - 32, image.begin()));
}

// ---- Pages ----

class HBEncryptionPage : public ::testing::TestWithParam<uint8_t>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fInfo.GenerateWithUserKeyAndType(Key(u"page key"), GetParam(), kHBDerivationPBKDF2));
    }
    HBEncryptionInfo fInfo;
};

TEST_P(HBEncryptionPage, RoundTripWithFreshVectors)
{
    const uint8_t kind = GetParam();
    for (uint32_t size : {4096u, 512u, 48u, 8192u}) {
        const Bytes image = PatternPage(size, 9);
        Bytes first = image, second = image;
        ASSERT_FALSE(HBEncryptionHandler::EncryptPage(kind, first.data(), size, 7, fInfo, fInfo.GetFileId()));
        ASSERT_FALSE(
            HBEncryptionHandler::EncryptPage(kind, second.data(), size, 7, fInfo, fInfo.GetFileId()));
        EXPECT_NE(first, second) << size;                                 // a new vector per write
        EXPECT_NE(std::memcmp(first.data(), image.data(), size - 32), 0); // really encrypted
        for (Bytes* stored : {&first, &second}) {
            ASSERT_FALSE(
                HBEncryptionHandler::DecryptPage(kind, stored->data(), size, 7, fInfo, fInfo.GetFileId()));
            EXPECT_TRUE(std::equal(stored->begin(), stored->end() - 32, image.begin())) << size;
        }
    }
}

TEST_P(HBEncryptionPage, EveryChangedByteIsRefused)
{
    const uint8_t kind = GetParam();
    const uint32_t size = 4096;
    Bytes stored = PatternPage(size, 1);
    ASSERT_FALSE(HBEncryptionHandler::EncryptPage(kind, stored.data(), size, 2, fInfo, fInfo.GetFileId()));
    Bytes block = stored;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
        block[i] ^= mask;
        ASSERT_EQ(HBEncryptionHandler::DecryptPage(kind, block.data(), size, 2, fInfo, fInfo.GetFileId()),
                  824)
            << "byte " << i;
        block[i] ^= mask;
        ASSERT_EQ(block, stored) << "a refused block must be left as read, byte " << i;
    }
    // Every bit of the vector and the tag.
    for (uint32_t i = size - 32; i < size; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            block[i] ^= static_cast<uint8_t>(1u << bit);
            ASSERT_EQ(HBEncryptionHandler::DecryptPage(kind, block.data(), size, 2, fInfo, fInfo.GetFileId()),
                      824);
            block[i] ^= static_cast<uint8_t>(1u << bit);
        }
    }
    ASSERT_FALSE(HBEncryptionHandler::DecryptPage(kind, block.data(), size, 2, fInfo, fInfo.GetFileId()));
}

TEST_P(HBEncryptionPage, WrongKeyIsRefused)
{
    const uint8_t kind = GetParam();
    uint8_t record[kHBEncryptionRecordSize];
    fInfo.ToDiskFormat(record);
    HBEncryptionInfo other;
    ASSERT_FALSE(other.FromDiskFormat(record));
    other.GenerateEncryptionKeyBlocks(Key(u"page kez"));
    Bytes block = PatternPage(4096, 4);
    ASSERT_FALSE(HBEncryptionHandler::EncryptPage(kind, block.data(), 4096, 1, fInfo, fInfo.GetFileId()));
    const Bytes stored = block;
    EXPECT_EQ(HBEncryptionHandler::DecryptPage(kind, block.data(), 4096, 1, other, other.GetFileId()), 824);
    EXPECT_EQ(block, stored);
}

TEST_P(HBEncryptionPage, DecryptedIndependentlyByOpenSSL)
{
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl command line not available";
    const uint8_t kind = GetParam();
    const size_t keyLength = kind == 1 ? 16 : 32;
    const uint32_t size = 4096;
    const Bytes image = PatternPage(size, 77);
    Bytes block = image;
    ASSERT_FALSE(HBEncryptionHandler::EncryptPage(kind, block.data(), size, 12, fInfo, fInfo.GetFileId()));

    // Keys from the password by the command line, not from the engine.
    bool ok = false;
    const Bytes salt(fInfo.GetFileId(), fInfo.GetFileId() + 16);
    const Bytes keys = OpenSSLPbkdf2(Utf16Hex("page key"), salt, 18000, 74, ok);
    ASSERT_TRUE(ok);
    const std::string encKey = ToHex(keys.data(), keyLength);
    const std::string macKey = ToHex(keys.data() + 37, keyLength);

    TempFile signedPart, cipherPart;
    signedPart.Write(block.data(), size - 16);
    const std::string digest = RunCommand(
        "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + macKey + " -r " + signedPart.Path(), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(digest.substr(0, 32), ToHex(block.data() + size - 16, 16));
    EXPECT_EQ(digest.find(' '), 64u);

    cipherPart.Write(block.data(), size - 32);
    TempFile plainPart;
    const std::string cipherName = kind == 1 ? "aes-128-cbc" : "aes-256-cbc";
    RunCommand("openssl enc -d -" + cipherName + " -nopad -K " + encKey + " -iv " +
                   ToHex(block.data() + size - 32, 16) + " -in " + cipherPart.Path() + " -out " +
                   plainPart.Path(),
               ok);
    ASSERT_TRUE(ok);
    const Bytes plain = plainPart.Read();
    ASSERT_EQ(plain.size(), size - 32);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.begin()));
}

INSTANTIATE_TEST_SUITE_P(HBEncryption, HBEncryptionPage, ::testing::Values(uint8_t{1}, uint8_t{2}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == 1 ? std::string("AES128") : std::string("AES256");
                         });

bool FixedVector(uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(0xF0 + i);
    return true;
}

// Known answers computed outside the engine (Python's hashlib and hmac, the openssl command line):
// key "fixture", salt 00..0F, a 48-byte image of (7i + 1), vector F0..FF.
TEST(HBEncryptionPageKnownAnswer, StoredBlocksOfBothKinds)
{
    struct Case
    {
        uint8_t kind;
        const char* stored;
    };
    const Case cases[] = {
        {1, "cf0e6f9681b4f47636c83e299827f0b90d2482b6e0f5ea93ff5a5d6869eadeffcf445f230028a1d057755494e409c18c"
            "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff7dec9e4b15cbab1d65023edb68af510e"},
        {2, "53d02afd3d34af240edc5b6bd3301aa4985aff5a9fef1bb1a80eaaff7a84155114b8c52950a2bdbec4db9276661fe1e3"
            "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeffde3a95aa0f754e9f46757bb223401b0c"},
    };
    const Bytes check = FromHex("ad237db94a0b10b95ba51f5cd6b087678cd897af6d4aa4af987037c1f6c55fce");
    for (const Case& c : cases) {
        uint8_t record[kHBEncryptionRecordSize] = {};
        record[0] = c.kind;
        record[1] = 1;
        for (uint8_t i = 0; i < 16; ++i)
            record[202 + i] = i;
        std::memcpy(record + 218, check.data(), check.size());
        HBEncryptionInfo info;
        ASSERT_FALSE(info.FromDiskFormat(record));
        ASSERT_TRUE(info.CheckEncryptionWithUserKey(Key(u"fixture")));
        info.GenerateEncryptionKeyBlocks(Key(u"fixture"));

        Bytes image(80, 0);
        for (int i = 0; i < 48; ++i)
            image[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
        Bytes block = image;
        const HBEncryptionRandomSource previous = HBEncryptionHandler::SetRandomSource(&FixedVector);
        const Error error =
            HBEncryptionHandler::EncryptPage(c.kind, block.data(), 80, 3, info, info.GetFileId());
        HBEncryptionHandler::SetRandomSource(previous);
        ASSERT_FALSE(error);
        EXPECT_EQ(ToHex(block), c.stored) << int(c.kind);

        Bytes stored = FromHex(c.stored);
        ASSERT_FALSE(HBEncryptionHandler::DecryptPage(c.kind, stored.data(), 80, 3, info, info.GetFileId()));
        EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 48, image.begin())) << int(c.kind);
    }
}

TEST(HBEncryptionPageErrors, BadArgumentsAndMissingRandomLeaveTheBlock)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"k"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    const Bytes image = PatternPage(4096, 5);
    struct Case
    {
        uint8_t kind;
        uint32_t size;
    };
    const Case cases[] = {{0, 4096}, {3, 4096}, {2, 32}, {2, 40}, {2, 4095}, {2, 0}, {2, 0x80000020u}};
    for (const Case& c : cases) {
        Bytes block = image;
        EXPECT_EQ(HBEncryptionHandler::EncryptPage(c.kind, block.data(), c.size, 1, info, info.GetFileId()),
                  -1)
            << int(c.kind) << "/" << c.size;
        EXPECT_EQ(HBEncryptionHandler::DecryptPage(c.kind, block.data(), c.size, 1, info, info.GetFileId()),
                  -1)
            << int(c.kind) << "/" << c.size;
        EXPECT_EQ(block, image);
    }
    EXPECT_EQ(HBEncryptionHandler::EncryptPage(2, nullptr, 4096, 1, info, info.GetFileId()), -1);

    // Without strong random bytes nothing is encrypted and the caller is told.
    Bytes block = image;
    const HBEncryptionRandomSource previous = HBEncryptionHandler::SetRandomSource(&FailingRandom);
    const Error error = HBEncryptionHandler::EncryptPage(2, block.data(), 4096, 1, info, info.GetFileId());
    HBEncryptionHandler::SetRandomSource(previous);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(block, image);
    EXPECT_FALSE(HBEncryptionHandler::EncryptPage(2, block.data(), 4096, 1, info, info.GetFileId()));
}

// ---- User-key cache ----

TEST(HBEncryptionUserKeyCache, ReferenceCounts)
{
    HBEncryptionUserKeyCache cache;
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unistring name(u"Orders.qbd12");
    std::vector<unistringSecure> keys;

    EXPECT_FALSE(cache.GetCachedUserKeyList(name, id, keys));
    cache.AddRefForCachedUserKey(name, id, Key(u"alpha"));
    cache.AddRefForCachedUserKey(name, id, Key(u"alpha"));
    EXPECT_EQ(cache.GetRefCount(name, id), 2u);
    cache.RemoveRefForCachedUserKey(name, id);
    ASSERT_TRUE(cache.GetCachedUserKeyList(name, id, keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], unistring(u"alpha"));
    cache.RemoveRefForCachedUserKey(name, id);
    EXPECT_FALSE(cache.GetCachedUserKeyList(name, id, keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(cache.GetRefCount(name, id), 0u);

    // A different key for the same id replaces the old one and starts counting again.
    cache.AddRefForCachedUserKey(name, id, Key(u"alpha"));
    cache.AddRefForCachedUserKey(name, id, Key(u"alpha"));
    cache.AddRefForCachedUserKey(name, id, Key(u"beta"));
    EXPECT_EQ(cache.GetRefCount(name, id), 1u);
    ASSERT_TRUE(cache.GetCachedUserKeyList(name, id, keys));
    EXPECT_EQ(keys[0], unistring(u"beta"));
    cache.RemoveRefForCachedUserKey(name, id);
    EXPECT_FALSE(cache.GetCachedUserKeyList(name, id, keys));
}

TEST(HBEncryptionUserKeyCache, ByNameOrById)
{
    HBEncryptionUserKeyCache cache;
    const uint8_t zero[16] = {};
    uint8_t idA[16] = {}, idB[16] = {};
    idA[0] = 0xA;
    idB[15] = 0xB;
    const unistring name(u"Shared");
    cache.AddRefForCachedUserKey(name, idA, Key(u"key-a"));
    cache.AddRefForCachedUserKey(name, idB, Key(u"key-b"));
    cache.AddRefForCachedUserKey(u"Other", idA, Key(u"key-other"));

    std::vector<unistringSecure> keys;
    keys.push_back(Key(u"stale"));
    ASSERT_TRUE(cache.GetCachedUserKeyList(name, zero, keys));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], unistring(u"key-a"));
    EXPECT_EQ(keys[1], unistring(u"key-b"));
    ASSERT_TRUE(cache.GetCachedUserKeyList(name, idB, keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], unistring(u"key-b"));
    EXPECT_FALSE(cache.GetCachedUserKeyList(u"Nobody", zero, keys));

    // An all-zero id drops a reference of every entry of the name.
    cache.RemoveRefForCachedUserKey(name, zero);
    EXPECT_FALSE(cache.GetCachedUserKeyList(name, zero, keys));
    ASSERT_TRUE(cache.GetCachedUserKeyList(u"Other", idA, keys));
    cache.ClearAll();
    EXPECT_FALSE(cache.GetCachedUserKeyList(u"Other", idA, keys));
}

TEST(HBEncryptionUserKeyCache, KeysAreKeptObscured)
{
    HBEncryptionUserKeyCache cache, second;
    uint8_t id[16] = {};
    id[3] = 0x33;
    uint8_t otherId[16] = {};
    otherId[3] = 0x34;
    const unistringSecure key = Key(u"plain secret text");
    cache.AddRefForCachedUserKey(u"F", id, key);
    cache.AddRefForCachedUserKey(u"F", otherId, key);
    second.AddRefForCachedUserKey(u"F", id, key);

    const Bytes stored = cache.GetStoredBytes(u"F", id);
    const size_t length = key.size() * 2;
    ASSERT_EQ(stored.size(), length);
    const auto* plain = reinterpret_cast<const uint8_t*>(key.data());
    EXPECT_NE(std::memcmp(stored.data(), plain, length), 0);
    // Few bytes keep their plain value (a keystream byte of zero is rare).
    size_t same = 0;
    for (size_t i = 0; i < length; ++i)
        same += stored[i] == plain[i];
    EXPECT_LT(same, length / 4);
    // The obscuring depends on the file id and on the process-private key of each cache.
    EXPECT_NE(cache.GetStoredBytes(u"F", otherId), stored);
    EXPECT_NE(second.GetStoredBytes(u"F", id), stored);
}

TEST(HBEncryptionUserKeyCache, ThreadsSharingOneCacheAndOneDescription)
{
    HBEncryptionUserKeyCache cache;
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"shared"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint8_t id[16] = {};
            id[0] = static_cast<uint8_t>(t % 2 + 1); // three threads share each entry
            const unistring name = t % 2 == 0 ? unistring(u"even") : unistring(u"odd");
            const unistringSecure key = Key(t % 2 == 0 ? u"even key" : u"odd key");
            std::vector<unistringSecure> keys;
            for (int r = 0; r < kRounds; ++r) {
                cache.AddRefForCachedUserKey(name, id, key);
                if (!cache.GetCachedUserKeyList(name, id, keys)) ++failures[t];
                cache.RemoveRefForCachedUserKey(name, id);
                Bytes page = PatternPage(4096, static_cast<uint8_t>(r));
                const Bytes image = page;
                if (HBEncryptionHandler::EncryptPage(2, page.data(), 4096, 1, info, info.GetFileId()) ||
                    HBEncryptionHandler::DecryptPage(2, page.data(), 4096, 1, info, info.GetFileId()) ||
                    !std::equal(page.begin(), page.end() - 32, image.begin()))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    std::vector<unistringSecure> keys;
    EXPECT_FALSE(cache.GetCachedUserKeyList(u"even", nullptr, keys));
    EXPECT_FALSE(cache.GetCachedUserKeyList(u"odd", nullptr, keys));
}

// ---- Key storage and the search for a user key ----

class HBEncryptionKeySources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fInfo.GenerateWithUserKeyAndType(Key(u"the right key"), kHBEncryptionAES128,
                                                      kHBDerivationPBKDF2));
        fName = u"KeySources-" + UUniqueID::GenerateAsHex(false);
        sOffers.clear();
        sCalls = 0;
    }
    void TearDown() override
    {
        HBEncryptionKeyStorage::sKeyStorageProviderInterface.store(nullptr);
        HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
        HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(fName, nullptr);
    }

    struct Offer
    {
        int error;
        const char16_t* key;
        bool keepAsking;
        bool remember;
    };
    static Error Provider(HBFile*, int attempt, unistringSecure& key, bool& keepAsking, bool& remember,
                          void* ctx)
    {
        EXPECT_EQ(ctx, &sOffers);
        EXPECT_EQ(attempt, sCalls);
        ++sCalls;
        if (static_cast<size_t>(attempt) >= sOffers.size()) return Error(-1);
        const Offer& offer = sOffers[static_cast<size_t>(attempt)];
        key = unistring(offer.key);
        keepAsking = offer.keepAsking;
        remember = offer.remember;
        return Error(offer.error);
    }

    HBEncryptionInfo fInfo;
    unistring fName;
    static inline std::vector<Offer> sOffers;
    static inline int sCalls = 0;
};

TEST_F(HBEncryptionKeySources, KeyStorageNeedsAProvider)
{
    unistringSecure key;
    EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(fInfo.GetFileId(), key), 10);
    EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(fInfo.GetFileId(), Key(u"x")), -1);

    HBEncryptionMemoryKeyStorage provider;
    HBEncryptionKeyStorage::sKeyStorageProviderInterface.store(&provider);
    EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(fInfo.GetFileId(), key), 10);
    ASSERT_FALSE(HBEncryptionKeyStorage::WriteItem(fInfo.GetFileId(), Key(u"stored")));
    ASSERT_FALSE(HBEncryptionKeyStorage::ReadItem(fInfo.GetFileId(), key));
    EXPECT_EQ(key, unistring(u"stored"));
    // Items are named by the file id in hexadecimal.
    unistring value;
    const unistring itemName = HBEncryptionKeyStorage::ItemName(fInfo.GetFileId());
    EXPECT_EQ(itemName.size(), 32u);
    EXPECT_TRUE(provider.GetValue(itemName, value, false));
    const uint8_t id[16] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x20, 0x30,
                            0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xFF};
    EXPECT_EQ(HBEncryptionKeyStorage::ItemName(id), unistring(u"0001ABCDEF102030405060708090A0FF"));
}

TEST_F(HBEncryptionKeySources, CallbackMissingOrCancelled)
{
    unistringSecure key;
    bool keepAsking = true, remember = true;
    EXPECT_EQ(HBEncryptionHandler::GetEncryptionKeyForFile(nullptr, 0, key, keepAsking, remember), -1);
    EXPECT_FALSE(keepAsking);
    EXPECT_FALSE(remember);
    EXPECT_EQ(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, true, key, remember), 20414);

    sOffers = {{0, u"wrong", true, false}, {1, u"", false, false}};
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&Provider, &sOffers);
    EXPECT_EQ(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, false, key, remember), 1);
    EXPECT_EQ(sCalls, 2);
    EXPECT_TRUE(key.empty());
}

TEST_F(HBEncryptionKeySources, EverySourceIsCheckedAndAWrongOneSkipped)
{
    HBEncryptionMemoryKeyStorage provider;
    HBEncryptionKeyStorage::sKeyStorageProviderInterface.store(&provider);
    ASSERT_FALSE(HBEncryptionKeyStorage::WriteItem(fInfo.GetFileId(), Key(u"stale stored key")));
    HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(fName, fInfo.GetFileId(),
                                                              Key(u"stale cached key"));
    sOffers = {{0, u"typo", true, false}, {0, u"the right key", true, true}};
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&Provider, &sOffers);

    unistringSecure key;
    bool remember = false;
    ASSERT_FALSE(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, true, key, remember));
    EXPECT_EQ(key, unistring(u"the right key"));
    EXPECT_TRUE(remember);
    EXPECT_EQ(sCalls, 2);

    // A right stored key is taken without asking; a right cached key before the storage.
    ASSERT_FALSE(HBEncryptionKeyStorage::WriteItem(fInfo.GetFileId(), Key(u"the right key")));
    sCalls = 0;
    ASSERT_FALSE(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, true, key, remember));
    EXPECT_EQ(sCalls, 0);
    EXPECT_FALSE(remember);
    // Without the storage the provider is asked again.
    ASSERT_FALSE(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, false, key, remember));
    EXPECT_EQ(sCalls, 2);

    HBEncryptionHandler::sUserKeyCache.AddRefForCachedUserKey(fName, fInfo.GetFileId(),
                                                              Key(u"the right key"));
    HBEncryptionKeyStorage::sKeyStorageProviderInterface.store(nullptr);
    sCalls = 0;
    ASSERT_FALSE(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, true, key, remember));
    EXPECT_EQ(key, unistring(u"the right key"));
    EXPECT_EQ(sCalls, 0);

    HBEncryptionHandler::sUserKeyCache.RemoveRefForCachedUserKey(fName, nullptr);
    // A provider that keeps offering wrong keys is given up after 100 attempts; a failed answer
    // that offers another attempt goes on.
    sOffers.assign(150, Offer{0, u"never right", true, false});
    sOffers[3] = Offer{-1, u"", true, false};
    sCalls = 0;
    EXPECT_EQ(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, false, key, remember), 20414);
    EXPECT_EQ(sCalls, 100);

    // A provider that stops offering ends the search.
    sOffers = {{0, u"nope", false, false}, {0, u"the right key", true, false}};
    sCalls = 0;
    EXPECT_EQ(HBEncryptionHandler::FindUserKey(nullptr, fInfo, fName, false, key, remember), 20414);
    EXPECT_EQ(sCalls, 1);
    EXPECT_TRUE(key.empty());
}

// ---- Reading a file's record without opening it ----

TEST(HBEncryptionFileReader, TypeHintAndSharedIdFromTheHeader)
{
    HBEncryptionInfo info;
    ASSERT_FALSE(info.GenerateWithUserKeyAndType(Key(u"reader"), kHBEncryptionAES256, kHBDerivationPBKDF2));
    info.SetHint(u"the usual one");
    info.SetSharedId(u"team");
    uint8_t record[kHBEncryptionRecordSize];
    info.ToDiskFormat(record);

    // Header block 1 of the current layout: magic, layout character, block size, record.
    auto header = [&](uint8_t layout, bool withRecord) {
        Bytes head(4096 * 3, 0);
        std::memcpy(head.data(), kSmallBlkHeader1, sizeof kSmallBlkHeader1);
        head[19] = layout;
        head[22] = 0x10; // 4,096, big-endian
        if (withRecord) std::memcpy(head.data() + 48, record, sizeof record);
        return head;
    };
    struct Case
    {
        Bytes bytes;
        uint8_t type;
        int error;
        const char16_t* hint;
        const char16_t* shared;
    };
    Bytes notOurs = header('e', true);
    notOurs[3] ^= 0xFF;
    Bytes badKind = header('e', true);
    badKind[48] = 9;
    const Case cases[] = {
        {header('e', true), 2, 0, u"the usual one", u"team"},
        {header('7', false), 0, 0, u"", u""},
        {header('7', true), 0, 0, u"", u""}, // a plain layout ignores whatever lies there
        {notOurs, 255, 807, u"", u""},
        {Bytes(100, 0), 255, 807, u"", u""},
        {badKind, 255, 805, u"", u""},
    };
    TempFile file;
    UniversalPath path;
    path.SetCommandLineFormat(unistring(file.Path().c_str(), Unicode::kEncoding_UTF8), false);
    for (const Case& c : cases) {
        file.Write(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(path), c.type);
        EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(&path), c.type);
        unistring hint(u"old"), shared(u"old");
        EXPECT_EQ(HBEncryptionInfoFileReader::GetHint(path, hint), c.error);
        EXPECT_EQ(HBEncryptionInfoFileReader::GetSharedID(path, shared), c.error);
        EXPECT_EQ(hint, unistring(c.hint));
        EXPECT_EQ(shared, unistring(c.shared));
    }
    HBEncryptionInfo read;
    file.Write(cases[0].bytes.data(), cases[0].bytes.size());
    ASSERT_FALSE(HBEncryptionInfoFileReader::ReadInfo(path, read));
    EXPECT_TRUE(read.CheckEncryptionWithUserKey(Key(u"reader")));
    EXPECT_EQ(std::memcmp(read.GetFileId(), info.GetFileId(), 16), 0);

    UniversalPath missing;
    missing.SetCommandLineFormat(unistring((file.Path() + "-missing").c_str(), Unicode::kEncoding_UTF8),
                                 false);
    EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(missing), 255);
    EXPECT_EQ(HBEncryptionInfoFileReader::GetEncryptionType(nullptr), 255);
    unistring hint;
    EXPECT_TRUE(HBEncryptionInfoFileReader::GetHint(missing, hint));
}

} // namespace
