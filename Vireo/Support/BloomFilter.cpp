#include "Vireo/Support/BloomFilter.h"

#include <vector>

namespace Vireo {

uint32_t MurmurHash(const unsigned char* data, int length, int seed)
{
    constexpr uint32_t m = 0x5BD1E995u;
    if (data == nullptr || length < 0) length = 0;
    uint32_t h = static_cast<uint32_t>(seed) ^ static_cast<uint32_t>(length);
    int left = length;
    const unsigned char* p = data;
    while (left >= 4) {
        uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        k *= m;
        k ^= static_cast<uint32_t>(static_cast<int32_t>(k) >> 24);
        k *= m;
        h = (h * m) ^ k;
        p += 4;
        left -= 4;
    }
    switch (left) {
    case 3:
        h ^= static_cast<uint32_t>(p[0]) << 16 ^ static_cast<uint32_t>(p[1]) << 8 ^ p[2];
        h *= m;
        break;
    case 2:
        h ^= static_cast<uint32_t>(p[0]) << 8 ^ p[1];
        h *= m;
        break;
    case 1:
        h ^= p[0];
        h *= m;
        break;
    default:
        break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// A filter of no bits would divide by zero; one bit keeps the answers sound (never a false no).
BloomFilter::BloomFilter(unsigned m) : fBits(std::make_unique<BitList>()), fSize(m == 0 ? 1 : m) {}

BloomFilter::BloomFilter(const unsigned char* bytes, int length) : fSize(kStoredBits)
{
    if (bytes != nullptr && length > 0) fBits = std::make_unique<BitList>(bytes, length);
}

void BloomFilter::Positions(const char16_t* text, unsigned length, uint32_t out[4]) const
{
    // The hash runs over the units as little-endian bytes whatever the machine's order.
    std::vector<unsigned char> bytes(static_cast<size_t>(length) * 2);
    for (unsigned i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(text[i]);
        bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    const int byteCount = bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes.size());
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) {
        h = MurmurHash(bytes.data(), byteCount, static_cast<int>(h));
        const int32_t s = static_cast<int32_t>(h);
        const uint32_t magnitude = s < 0 ? 0u - h : h;
        out[i] = magnitude % fSize;
    }
}

void BloomFilter::Add(const char16_t* text, unsigned length)
{
    if (text == nullptr) length = 0;
    if (!fBits) fBits = std::make_unique<BitList>();
    uint32_t positions[4];
    Positions(text, length, positions);
    for (uint32_t p : positions)
        fBits->Add(p);
}

bool BloomFilter::Exists(const char16_t* text, unsigned length) const
{
    if (!fBits) return false;
    if (text == nullptr) length = 0;
    uint32_t positions[4];
    Positions(text, length, positions);
    for (uint32_t p : positions)
        if (!fBits->IsSet(p)) return false;
    return true;
}

unsigned char* BloomFilter::Serialize(int& length) const
{
    length = 0;
    return fBits ? fBits->Serialize(length) : nullptr;
}

} // namespace Vireo
