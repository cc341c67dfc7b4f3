// DBPassword: the password record an account keeps instead of its password, and the hash that
// remote logins and ODBC credentials send in place of a password.
//
// Stored form (31 to 62 bytes): version (1, always 1), salt (10 bytes), hash (20 bytes), then N
// check bytes, N = byte 12 AND 0x1F; check byte j (at 31+j) is byte 11+j XOR byte 1+j, so from
// j = 20 on the check bytes chain over earlier check bytes. A record of exactly 31 bytes carries
// no check bytes whatever byte 12 says.
//
// Hash: the password is hash-decomposed (canonical decomposition, marks ordered, a space before
// a leading mark), each UTF-16 unit i is written high byte first XORed with pepper bytes 2i and
// 2i+1 (mod 30), and the bytes go through PBKDF2-HMAC-SHA1 with the salt, 1 iteration, 20 bytes.
// The single iteration is the format's: every stored record and every peer computes it so.
//
// Salts come from the process's cryptographic generator; the 30-byte pepper is a process setting
// whose default is built in (files verify only under the pepper they were written with).
//
// Thread-safety: a record object belongs to its caller. NewSalt may run on any thread at once;
// the pepper is set at start-up, before sessions exist.
#pragma once

#include "Vireo/Support/Crypto.h"

#include <cstddef>
#include <cstdint>

namespace Vireo {

class HBAbstractKey;
class HBPosition;
class unistring;

class DBPassword
{
public:
    static constexpr unsigned kVersion = 1;
    static constexpr unsigned kSaltLength = 10;
    static constexpr unsigned kHashLength = 20;
    static constexpr unsigned kPepperLength = 30;
    static constexpr unsigned kBaseLength = 1 + kSaltLength + kHashLength; // 31
    static constexpr unsigned kMaxLength = kBaseLength + 31;                // 62

    DBPassword();
    DBPassword(const DBPassword& other);
    DBPassword& operator=(const DBPassword& other);
    ~DBPassword();

    // The hash of a password under a salt (20 bytes into out).
    static void ComputePasswordHash(const unistring& password, const unsigned char* salt, PasswordHash& out);
    // False unless the version is 1; otherwise the hash of text under the stored salt compared
    // with the stored hash in constant time.
    bool Verify(const unistring& text) const;
    // Kept for the engine's start-up call; salts no longer depend on it.
    static void SetSeed(uint32_t seed);
    // Ten new salt bytes from the cryptographic generator, version 1, the hash zeroed.
    void NewSalt();
    // Salt and hash for text under a new salt.
    void SetPassword(const unistring& text);

    // The record at key below position: true only when it is accepted and of version 1; a
    // rejected record leaves the object unchanged.
    bool Read(HBPosition& position, const HBAbstractKey& key);
    void Write(HBPosition& position, const HBAbstractKey& key) const;
    // The stored bytes; returns their count (31 to 62).
    unsigned Serialize(unsigned char (&out)[kMaxLength]) const;
    // Accepts bytes as Read does; on acceptance copies version, salt and hash and answers
    // whether the version is 1.
    bool Deserialize(const unsigned char* bytes, std::size_t length);
    // Feeds version, salt and hash into an integrity mark.
    void UpdateCRC(CRCContext& context) const;

    uint8_t GetVersion() const noexcept { return fVersion; }
    const unsigned char* GetSalt() const noexcept { return fSalt; }
    const unsigned char* GetHash() const noexcept { return fHash.GetBytes(); }
    // A fixed salt, for records that must come out byte for byte (tests, conversions).
    void SetSalt(const unsigned char* salt);

    // The pepper every hash mixes in; Reset puts the built-in default back.
    static void SetPepper(const unsigned char* pepper);
    static void ResetPepper();
    static void GetPepper(unsigned char (&out)[kPepperLength]);

private:
    uint8_t fVersion = 0;
    unsigned char fSalt[kSaltLength] = {};
    PasswordHash fHash;
};

} // namespace Vireo
