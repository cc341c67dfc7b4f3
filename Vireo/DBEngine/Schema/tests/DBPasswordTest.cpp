// The password record: PBKDF2 against RFC 6070 and OpenSSL, the hash's decomposition and pepper,
// record bytes against golden bytes computed independently (Python's hashlib over the layout),
// the acceptance rules of stored records, and salts from the cryptographic generator.
#include "Vireo/DBEngine/Schema/DBPassword.h"

#include "Vireo/DBEngine/Schema/DBSecurityStamp.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Unicode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Vireo {
namespace {

std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const unsigned char* bytes, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const unsigned char kSalt[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::string RecordHex(const unistring& password)
{
    DBPassword record;
    record.SetSalt(kSalt);
    PasswordHash hash(20);
    DBPassword::ComputePasswordHash(password, kSalt, hash);
    unsigned char bytes[DBPassword::kMaxLength];
    // Rebuild through the stored form so that the golden bytes check Serialize too.
    bytes[0] = 1;
    std::memcpy(bytes + 1, kSalt, 10);
    std::memcpy(bytes + 11, hash.GetBytes(), 20);
    EXPECT_TRUE(record.Deserialize(bytes, 31));
    const unsigned n = record.Serialize(bytes);
    return ToHex(bytes, n);
}

TEST(DBPassword, PBKDF2CoreMatchesRFC6070AndOpenSSL)
{
    struct Vector
    {
        std::string password, salt;
        int iterations;
        std::string hex;
    };
    const Vector vectors[] = {
        {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Vector& v : vectors) {
        const std::vector<unsigned char> expected = FromHex(v.hex);
        std::vector<unsigned char> ours(expected.size()), theirs(expected.size());
        PasswordHash::ComputePasswordHashRawBytes(v.password.data(), static_cast<unsigned>(v.password.size()),
                                                  reinterpret_cast<const unsigned char*>(v.salt.data()),
                                                  static_cast<unsigned>(v.salt.size()), v.iterations,
                                                  static_cast<int>(ours.size()), ours.data());
        EXPECT_EQ(ours, expected) << v.password << " c=" << v.iterations;
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(v.password.data(), static_cast<int>(v.password.size()),
                                         reinterpret_cast<const unsigned char*>(v.salt.data()),
                                         static_cast<int>(v.salt.size()), v.iterations,
                                         static_cast<int>(theirs.size()), theirs.data()),
                  1);
        EXPECT_EQ(ours, theirs);
    }
}

TEST(DBPassword, HashIsPBKDF2OverUnitsXorPepper)
{
    // Built here from the layout alone: each unit high byte first, XORed with pepper bytes 2i and
    // 2i+1 (mod 30), then PBKDF2-HMAC-SHA1 with one iteration.
    unsigned char pepper[DBPassword::kPepperLength];
    DBPassword::GetPepper(pepper);
    EXPECT_EQ(pepper[15], 0);
    EXPECT_EQ(pepper[29], 0);
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pepper[i] >= 0x20 && pepper[i] < 0x7F);
    const std::u16string text = u"a long password of more than fifteen units";
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        bytes.push_back(static_cast<unsigned char>((text[i] >> 8) ^ pepper[(2 * i) % 30]));
        bytes.push_back(static_cast<unsigned char>((text[i] & 0xFF) ^ pepper[(2 * i + 1) % 30]));
    }
    unsigned char expected[20];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                     kSalt, 10, 1, 20, expected),
              1);
    PasswordHash hash(20);
    DBPassword::ComputePasswordHash(unistring(text), kSalt, hash);
    EXPECT_EQ(ToHex(hash.GetBytes(), 20), ToHex(expected, 20));
}

TEST(DBPassword, RecordBytesMatchGoldenBytes)
{
    // Golden records (salt 01..0A, the built-in pepper) computed with Python's hashlib.
    EXPECT_EQ(RecordHex(u"Pass"), "010102030405060708090a2744a9811059073cc4087fb75a4884f5adcd07eb2646aa85");
    EXPECT_EQ(RecordHex(u""), "010102030405060708090aeb802a65a129770d8a4e32edab709480f34035ca");
    EXPECT_EQ(RecordHex(u"\u00e9t\u00e9 secret"),
              "010102030405060708090ab66f7768a69e2e174cdc4080c5a2feaca9ca58bfb76d746ca398291f45d6f6efb2ca58");
}

TEST(DBPassword, DecompositionAndLeadingMarks)
{
    PasswordHash composed(20), decomposed(20), leading(20), spaced(20);
    DBPassword::ComputePasswordHash(u"caf\u00e9", kSalt, composed);
    DBPassword::ComputePasswordHash(u"cafe\u0301", kSalt, decomposed);
    EXPECT_EQ(ToHex(composed.GetBytes(), 20), ToHex(decomposed.GetBytes(), 20));
    DBPassword::ComputePasswordHash(u"\u0301x", kSalt, leading);
    DBPassword::ComputePasswordHash(u" \u0301x", kSalt, spaced);
    EXPECT_EQ(ToHex(leading.GetBytes(), 20), ToHex(spaced.GetBytes(), 20));
}

TEST(DBPassword, VerifyAcceptsOnlyItsOwnPassword)
{
    DBPassword empty;
    empty.SetPassword(u"");
    EXPECT_TRUE(empty.Verify(u""));
    EXPECT_FALSE(empty.Verify(u" "));
    DBPassword record;
    record.SetPassword(u"S3cret");
    EXPECT_TRUE(record.Verify(u"S3cret"));
    EXPECT_FALSE(record.Verify(u"s3cret"));
    EXPECT_FALSE(record.Verify(u"S3cret "));
    DBPassword fresh;
    EXPECT_FALSE(fresh.Verify(u"")); // version 0 never verifies
}

TEST(DBPassword, AcceptanceRulesOfStoredRecords)
{
    DBPassword source;
    source.SetPassword(u"x");
    unsigned char good[DBPassword::kMaxLength];
    const unsigned length = source.Serialize(good);
    ASSERT_GE(length, 31u);
    ASSERT_EQ(length, 31u + (good[12] & 0x1F));

    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        bool accepted;
    };
    std::vector<Case> cases;
    cases.push_back({"as written", std::vector<unsigned char>(good, good + length), true});
    cases.push_back({"too short", std::vector<unsigned char>(good, good + 30), false});
    std::vector<unsigned char> base(good, good + 31);
    cases.push_back({"31 bytes whatever N says", base, true});
    // A 31-byte record with a changed salt byte is still accepted (and then fails Verify).
    std::vector<unsigned char> changedShort = base;
    changedShort[1] ^= 0x40;
    cases.push_back({"31 bytes, changed salt", changedShort, true});
    std::vector<unsigned char> wrongLength(good, good + length);
    wrongLength.push_back(0);
    cases.push_back({"one byte too many", wrongLength, false});
    if (length > 31) {
        std::vector<unsigned char> changed(good, good + length);
        changed[1] ^= 0x40;
        cases.push_back({"changed first salt byte with check bytes", changed, false});
        std::vector<unsigned char> check(good, good + length);
        check[length - 1] ^= 1;
        cases.push_back({"changed check byte", check, false});
    }
    for (const Case& c : cases) {
        DBPassword record;
        const bool accepted = record.Deserialize(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(accepted, c.accepted) << c.what;
        if (accepted && c.bytes == std::vector<unsigned char>(good, good + c.bytes.size())) {
            EXPECT_TRUE(record.Verify(u"x")) << c.what;
        }
    }
    DBPassword shortChanged;
    ASSERT_TRUE(shortChanged.Deserialize(changedShort.data(), changedShort.size()));
    EXPECT_FALSE(shortChanged.Verify(u"x"));

    // A rejected record leaves the object as it was.
    DBPassword kept;
    kept.SetPassword(u"kept");
    EXPECT_FALSE(kept.Deserialize(good, 30));
    EXPECT_TRUE(kept.Verify(u"kept"));
    // A record of another version is read but never verifies.
    std::vector<unsigned char> version2 = base;
    version2[0] = 2;
    DBPassword other;
    EXPECT_FALSE(other.Deserialize(version2.data(), version2.size()));
    EXPECT_EQ(other.GetVersion(), 2);
    EXPECT_FALSE(other.Verify(u"x"));
}

TEST(DBPassword, RecordLengthFollowsByteTwelve)
{
    // Salts are tried until byte 12 (the hash's second byte) has low bits 0 and 31.
    bool sawShort = false, sawLong = false;
    unsigned char salt[10] = {};
    for (unsigned i = 0; i < 5000 && !(sawShort && sawLong); ++i) {
        salt[0] = static_cast<unsigned char>(i);
        salt[1] = static_cast<unsigned char>(i >> 8);
        DBPassword record;
        record.SetSalt(salt);
        PasswordHash hash(20);
        DBPassword::ComputePasswordHash(u"p", salt, hash);
        unsigned char bytes[DBPassword::kMaxLength];
        bytes[0] = 1;
        std::memcpy(bytes + 1, salt, 10);
        std::memcpy(bytes + 11, hash.GetBytes(), 20);
        ASSERT_TRUE(record.Deserialize(bytes, 31));
        const unsigned n = record.Serialize(bytes);
        if ((hash.GetBytes()[1] & 0x1F) == 0) {
            EXPECT_EQ(n, 31u);
            sawShort = true;
        }
        if ((hash.GetBytes()[1] & 0x1F) == 31) {
            ASSERT_EQ(n, 62u);
            // The check bytes chain: from j = 20 on they cover earlier check bytes.
            for (unsigned j = 0; j < 31; ++j) EXPECT_EQ(bytes[31 + j], bytes[11 + j] ^ bytes[1 + j]);
            DBPassword back;
            EXPECT_TRUE(back.Deserialize(bytes, 62));
            EXPECT_TRUE(back.Verify(u"p"));
            sawLong = true;
        }
    }
    EXPECT_TRUE(sawShort);
    EXPECT_TRUE(sawLong);
}

TEST(DBPassword, SaltsComeFromTheCryptographicGenerator)
{
    // The engine's seed no longer decides salts: the same seed twice gives different salts.
    std::set<std::string> salts;
    for (int i = 0; i < 64; ++i) {
        DBPassword::SetSeed(12345);
        DBPassword record;
        record.NewSalt();
        salts.insert(ToHex(record.GetSalt(), 10));
    }
    EXPECT_EQ(salts.size(), 64u);
}

TEST(DBPassword, AnotherPepperMakesAnotherHash)
{
    DBPassword record;
    record.SetPassword(u"pw");
    unsigned char pepper[DBPassword::kPepperLength];
    DBPassword::GetPepper(pepper);
    pepper[3] ^= 1;
    DBPassword::SetPepper(pepper);
    EXPECT_FALSE(record.Verify(u"pw"));
    DBPassword::ResetPepper();
    EXPECT_TRUE(record.Verify(u"pw"));
}

TEST(DBSecurityStamp, KeysRoundTripAndFollowTheIndexForm)
{
    DateTime day;
    day.SetDate(3, 14, 2024);
    day.SetTime(0, 0, 0, 0);
    HBKey<32> key;
    MakeSecurityStampKey(day, key);
    // 0x800000 | 2024 << 10 | 3 << 6 | 14, then a time of zero: 80 00.
    const uint32_t code = 0x800000 | (2024u << 10) | (3u << 6) | 14u;
    const unsigned char expected[] = {6, 5, static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 8),
                                      static_cast<unsigned char>(code), 0x80, 0x00};
    ASSERT_EQ(key.Size(), sizeof expected);
    EXPECT_EQ(std::memcmp(key.Bytes(), expected, sizeof expected), 0);

    struct Case
    {
        int y, m, d, h, mi, s, us;
    };
    const Case cases[] = {{1024, 1, 1, 0, 0, 0, 0},   {2026, 12, 18, 3, 14, 30, 0},   {2026, 12, 18, 23, 59, 59, 0x80000},
                          {2000, 2, 29, 12, 0, 1, 0x40000}, {1999, 7, 4, 0, 0, 0, 0xC0000}, {2010, 10, 10, 10, 10, 10, 5}};
    for (const Case& c : cases) {
        DateTime in;
        in.SetDate(static_cast<short>(c.m), static_cast<short>(c.d), static_cast<short>(c.y));
        in.SetTime(c.h, c.mi, c.s, c.us);
        HBKey<32> k;
        MakeSecurityStampKey(in, k);
        DateTime out;
        ASSERT_TRUE(ReadSecurityStampKey(k, out)) << c.y;
        EXPECT_EQ(out.year, c.y);
        EXPECT_EQ(out.month, c.m);
        EXPECT_EQ(out.day, c.d);
        EXPECT_EQ(out.hours, c.h);
        EXPECT_EQ(out.minutes, c.mi);
        EXPECT_EQ(out.seconds, c.s);
        EXPECT_EQ(out.microseconds, c.us);
    }
    // Later stamps sort after earlier ones.
    DateTime a, b;
    a.SetDate(1, 1, 2020), a.SetTime(10, 0, 0, 0);
    b.SetDate(1, 1, 2020), b.SetTime(10, 0, 1, 0);
    HBKey<32> ka, kb;
    MakeSecurityStampKey(a, ka);
    MakeSecurityStampKey(b, kb);
    EXPECT_LT(ka.Compare(kb), 0);
    // Malformed keys are refused.
    const unsigned char shortKey[] = {3, 2, 0x80, 0x00};
    HBKey<32> bad;
    bad = shortKey;
    DateTime untouched;
    EXPECT_FALSE(ReadSecurityStampKey(bad, untouched));
}

} // namespace
} // namespace Vireo
