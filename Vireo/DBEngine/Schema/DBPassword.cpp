// The password record: its stored bytes, salt and hash.
#include "Vireo/DBEngine/Schema/DBPassword.h"

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <string>

namespace Vireo {

namespace {

// Bytes 0-14 printable, byte 15 zero, bytes 16-28 fixed, byte 29 zero.
constexpr unsigned char kDefaultPepper[DBPassword::kPepperLength] = {
    'L', 'o', 'd', 'e', 's', 't', 'o', 'r', 'e', '-', 'V', 'i', 'r', 'e', 'o', 0x00,
    0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3, 0x9C, 0xC0, 0x60, 0x5C, 0x00};

Mutex gPepperMutex;
unsigned char gPepper[DBPassword::kPepperLength] = {
    'L', 'o', 'd', 'e', 's', 't', 'o', 'r', 'e', '-', 'V', 'i', 'r', 'e', 'o', 0x00,
    0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3, 0x9C, 0xC0, 0x60, 0x5C, 0x00};

// Whether bytes form an acceptable record: exactly 31 bytes, or 31 + N with every check byte right.
bool Acceptable(const unsigned char* bytes, std::size_t length)
{
    if (length == DBPassword::kBaseLength) return true;
    if (length < DBPassword::kBaseLength + 1 || length > DBPassword::kMaxLength) return false;
    const unsigned n = bytes[12] & 0x1F;
    if (length != DBPassword::kBaseLength + n) return false;
    for (unsigned j = 0; j < n; ++j)
        if (bytes[31 + j] != (bytes[11 + j] ^ bytes[1 + j])) return false;
    return true;
}

} // namespace

DBPassword::DBPassword() : fHash(kHashLength) {}

DBPassword::DBPassword(const DBPassword& other) : fVersion(other.fVersion), fHash(other.fHash)
{
    std::memcpy(fSalt, other.fSalt, kSaltLength);
}

DBPassword& DBPassword::operator=(const DBPassword& other)
{
    if (this != &other) {
        fVersion = other.fVersion;
        std::memcpy(fSalt, other.fSalt, kSaltLength);
        fHash = other.fHash;
    }
    return *this;
}

DBPassword::~DBPassword()
{
    OPENSSL_cleanse(fSalt, kSaltLength);
}

void DBPassword::SetPepper(const unsigned char* pepper)
{
    std::lock_guard<Mutex> guard(gPepperMutex);
    std::memcpy(gPepper, pepper, kPepperLength);
}

void DBPassword::ResetPepper()
{
    SetPepper(kDefaultPepper);
}

void DBPassword::GetPepper(unsigned char (&out)[kPepperLength])
{
    std::lock_guard<Mutex> guard(gPepperMutex);
    std::memcpy(out, gPepper, kPepperLength);
}

void DBPassword::ComputePasswordHash(const unistring& password, const unsigned char* salt, PasswordHash& out)
{
    unsigned char pepper[kPepperLength];
    GetPepper(pepper);
    if (out.GetLength() != kHashLength) out = PasswordHash(kHashLength);
    PasswordHash::ComputePasswordHash(password, salt, kSaltLength, pepper, kPepperLength, 1, out,
                                      PasswordHash::kHashSHA1);
    OPENSSL_cleanse(pepper, sizeof pepper);
}

bool DBPassword::Verify(const unistring& text) const
{
    if (fVersion != kVersion) return false;
    PasswordHash computed(kHashLength);
    ComputePasswordHash(text, fSalt, computed);
    // Constant time: how far a guess matches must not show in the time taken.
    return CRYPTO_memcmp(computed.GetBytes(), fHash.GetBytes(), kHashLength) == 0;
}

void DBPassword::SetSeed(uint32_t seed)
{
    (void)seed;
}

void DBPassword::NewSalt()
{
    Random_Bytes(fSalt, static_cast<int>(kSaltLength));
    fVersion = kVersion;
    std::memset(fHash.GetBytes(), 0, kHashLength);
}

void DBPassword::SetSalt(const unsigned char* salt)
{
    std::memcpy(fSalt, salt, kSaltLength);
    fVersion = kVersion;
}

void DBPassword::SetPassword(const unistring& text)
{
    NewSalt();
    ComputePasswordHash(text, fSalt, fHash);
}

unsigned DBPassword::Serialize(unsigned char (&out)[kMaxLength]) const
{
    out[0] = kVersion;
    std::memcpy(out + 1, fSalt, kSaltLength);
    std::memcpy(out + 1 + kSaltLength, fHash.GetBytes(), kHashLength);
    const unsigned n = out[12] & 0x1F;
    for (unsigned j = 0; j < n; ++j)
        out[31 + j] = out[11 + j] ^ out[1 + j];
    return kBaseLength + n;
}

bool DBPassword::Deserialize(const unsigned char* bytes, std::size_t length)
{
    if (bytes == nullptr || !Acceptable(bytes, length)) return false;
    fVersion = bytes[0];
    std::memcpy(fSalt, bytes + 1, kSaltLength);
    std::memcpy(fHash.GetBytes(), bytes + 1 + kSaltLength, kHashLength);
    return fVersion == kVersion;
}

bool DBPassword::Read(HBPosition& position, const HBAbstractKey& key)
{
    std::string bytes;
    if (position.GetValue(key, bytes) != HBPosition::kValue || bytes.size() > kMaxLength) return false;
    const bool accepted = Deserialize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return accepted;
}

void DBPassword::Write(HBPosition& position, const HBAbstractKey& key) const
{
    unsigned char bytes[kMaxLength];
    const unsigned length = Serialize(bytes);
    position.Put(key, bytes, length);
    OPENSSL_cleanse(bytes, sizeof bytes);
}

void DBPassword::UpdateCRC(CRCContext& context) const
{
    context.Update(&fVersion, 1);
    context.Update(fSalt, kSaltLength);
    context.Update(fHash.GetBytes(), kHashLength);
}

} // namespace Vireo
