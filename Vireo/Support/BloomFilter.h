// BloomFilter: a Bloom filter over UTF-16 strings, four MurmurHash positions per string in a
// BitList, answering "maybe present" or "surely absent" before a real lookup; its stored form
// is that of its bit list. MurmurHash is the 32-bit hash the stored filters were built with.
//
// Thread-safety: none; a filter belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Vireo/Support/BitList.h"

namespace Vireo {

// MurmurHash2 (32-bit) as stored filters use it: the block mix shifts arithmetically and the
// tail bytes combine first byte highest.
uint32_t MurmurHash(const unsigned char* data, int length, int seed);

class BloomFilter
{
public:
    static constexpr uint32_t kStoredBits = 8192;

    // An empty filter of m bits (at least 1) and 4 hashes.
    explicit BloomFilter(unsigned m);
    // A filter of 8,192 bits over the bit list stored in bytes; no bytes give no bit list.
    BloomFilter(const unsigned char* bytes, int length);

    void Add(const char16_t* text, unsigned length);
    bool Exists(const char16_t* text, unsigned length) const;
    // The stored form of the bit list (see BitList::Serialize).
    unsigned char* Serialize(int& length) const;

    unsigned GetSize() const noexcept { return fSize; }
    int GetNumHashes() const noexcept { return fNumHashes; }
    const BitList* GetBitList() const noexcept { return fBits.get(); }

private:
    // The four positions of a text, in hashing order.
    void Positions(const char16_t* text, unsigned length, uint32_t out[4]) const;

    std::unique_ptr<BitList> fBits;
    int32_t fNumHashes = 4;
    uint32_t fSize;
};

} // namespace Vireo
