// Pad of temporary files; see HBPad.h.
#include "Vireo/DBEngine/Storage/HBPad.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

namespace Vireo {

namespace {
// Multiplier and addend of the full-period 32-bit generator; the top byte of each state is used.
constexpr uint32_t kPadMultiplier = 1664525u;
constexpr uint32_t kPadAddend = 1013904223u;
} // namespace

HBPad::HBPad(uint32_t seed) : fSelector(seed & 0x7FFFFFFFu), fSeed(seed)
{
    uint32_t state = seed;
    for (uint32_t i = 0; i < kPadSize; ++i) {
        state = state * kPadMultiplier + kPadAddend;
        fBytes[i] = static_cast<uint8_t>(state >> 24);
    }
}

HBPad::~HBPad()
{
    explicit_bzero(fBytes, sizeof fBytes);
    fSelector = 0;
    explicit_bzero(&fSeed, sizeof fSeed);
}

const uint8_t* HBPad::GetWindow(uint32_t page) const noexcept
{
    // 32 windows, 256 bytes apart; the last ends at 31 * 256 + 4,096 <= 12,288.
    return fBytes + ((fSelector ^ page) & 0x1Fu) * 256u;
}

void HBPad::Apply(uint8_t* block, size_t count, uint32_t page) const noexcept
{
    const uint8_t* window = GetWindow(page);
    const size_t n = std::min<size_t>(count, kWindowSize);
    for (size_t i = 0; i < n; ++i) block[i] ^= window[i];
}

} // namespace Vireo
