// Serial codes, counters and typed keys; see HBSerialKey.h.
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <algorithm>

namespace Vireo {

const unsigned char sSerialBaseValues[10] = {0, 0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
const uint64_t sSerialOffsets[10] = {0,
                                     0,
                                     128ull,
                                     16512ull,
                                     2113664ull,
                                     270549120ull,
                                     34630287488ull,
                                     4432676798592ull,
                                     567382630219904ull,
                                     72624976668147840ull};

uint64_t HBAbstractKey::GetSerialKeyValue() const
{
    const unsigned char* b = Bytes();
    if (b[0] < 2 || b[0] > 10) return 0;
    unsigned k = b[0] - 1u;
    uint64_t value = static_cast<unsigned char>(b[2] & ~sSerialBaseValues[k]);
    for (unsigned i = 1; i < k; ++i) value = (value << 8) | b[2 + i];
    return value + sSerialOffsets[k];
}

void HBAbstractKey::SetSerialKeyValue(uint64_t value)
{
    unsigned k = 1;
    while (k < 9 && sSerialOffsets[k + 1] <= value) ++k;
    if (!Fits(k + 1)) return;
    uint64_t rest = value - sSerialOffsets[k];
    unsigned char* b = Bytes();
    b[0] = static_cast<unsigned char>(k + 1);
    b[1] = static_cast<unsigned char>(k);
    for (unsigned i = k; i >= 1; --i) {
        b[1 + i] = static_cast<unsigned char>(rest & 0xFF);
        rest = k == 9 && i == 2 ? 0 : rest >> 8;
    }
    b[2] = static_cast<unsigned char>(b[2] | sSerialBaseValues[k]);
}

bool HBAbstractKey::IsValidSerialKey() const
{
    const unsigned char* b = Bytes();
    if (b[0] < 2 || b[0] > 9 || b[1] + 1u != b[0]) return false;
    unsigned k = b[1];
    return b[2] >= sSerialBaseValues[k] && b[2] < sSerialBaseValues[k + 1];
}

// Working on the numbers gives the code of serial + n for every valid code, which is what the
// byte-wise carry walk produces; damaged codes come out canonical instead of growing oddly.
void HBAbstractKey::IncrementSerialKey(unsigned n)
{
    uint64_t value = IsEmpty() ? 0 : GetSerialKeyValue();
    SetSerialKeyValue(value + n);
}

void HBAbstractKey::DecrementSerialKey(unsigned n)
{
    if (IsEmpty()) {
        SetSerialKeyValue(0);
        return;
    }
    uint64_t value = GetSerialKeyValue();
    SetSerialKeyValue(value >= n ? value - n : 0);
}

void HBAbstractKey::TruncateSerialKey(const HBAbstractKey& key, HBAbstractKey& out)
{
    const unsigned char* b = key.Bytes();
    if (b[0] == 0) {
        out = b;
        return;
    }
    unsigned available = std::min<unsigned>(b[1], b[0] - 1u);
    unsigned codeLength = 1;
    if (available >= 1) {
        unsigned char first = b[2];
        while (codeLength < 8 && (first & (0x80 >> (codeLength - 1)))) ++codeLength;
    }
    unsigned length = std::min(codeLength, available);
    if (available < 2) length = available;
    unsigned char temp[12];
    temp[0] = static_cast<unsigned char>(length + 1);
    temp[1] = static_cast<unsigned char>(length);
    std::copy(b + 2, b + 2 + length, temp + 2);
    out = temp;
}

HBTransformer::~HBTransformer() = default;

SerialKeyIncrementer::SerialKeyIncrementer(HBAbstractKey& key, unsigned n, unsigned capacity)
    : fKey(key), fProxy(fCounter.Bytes(), true, 256), fCount(n), fCapacity(capacity)
{
}

bool SerialKeyIncrementer::operator()(bool exists)
{
    if (!exists) fCounter.Clear();
    fCounter.IncrementSerialKey(1);
    fFirst = fCounter;
    if (fFirst.Length() > fCapacity) {
        fKey = KUnknown;
        return false;
    }
    if (fCount > 1) fCounter.IncrementSerialKey(fCount - 1);
    fProxy.SetSize(fCounter.Length());
    fKey = fFirst;
    return true;
}

void HBInt16Key::SetValue(uint16_t value) noexcept
{
    const unsigned char raw[4] = {3, 2, static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    HBAbstractKey::operator=(raw);
}

uint16_t HBInt16Key::GetValue() const noexcept
{
    const unsigned char* b = Bytes();
    return static_cast<uint16_t>((b[2] << 8) | b[3]);
}

void HBInt32Key::SetValue(uint32_t value) noexcept
{
    const unsigned char raw[6] = {5,
                                  4,
                                  static_cast<unsigned char>(value >> 24),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
    HBAbstractKey::operator=(raw);
}

uint32_t HBInt32Key::GetValue() const noexcept
{
    const unsigned char* b = Bytes();
    return (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
}

bool HBCompositeKey::operator<(const HBCompositeKey& other) const
{
    size_t n = std::min(fParts.size(), other.fParts.size());
    for (size_t i = 0; i < n; ++i) {
        int c = fParts[i].Compare(other.fParts[i]);
        if (c != 0) return c < 0;
    }
    return fParts.size() < other.fParts.size();
}

} // namespace Vireo
