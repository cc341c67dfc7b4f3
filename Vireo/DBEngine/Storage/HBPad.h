// HBPad: the pad that obscures the pages of a temporary file: 12,288 bytes from a 32-bit linear
// congruential generator seeded once, and a selector (the seed's low 31 bits) that picks a
// 4,096-byte window of the pad for each page. XOR-ing a page with its window hides it and
// XOR-ing it again gives it back. Destroying a pad wipes its bytes.
//
// Thread-safety: a pad is not changed after construction; any thread may read windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vireo {

class HBPad
{
public:
    static constexpr uint32_t kPadSize = 12288;
    static constexpr uint32_t kWindowSize = 4096;

    explicit HBPad(uint32_t seed);
    ~HBPad();
    HBPad(const HBPad&) = delete;
    HBPad& operator=(const HBPad&) = delete;

    // The 4,096 pad bytes for the page.
    const uint8_t* GetWindow(uint32_t page) const noexcept;
    // XORs the first count bytes (at most 4,096) of block with the page's window.
    void Apply(uint8_t* block, size_t count, uint32_t page) const noexcept;
    uint32_t GetSelector() const noexcept { return fSelector; }

private:
    uint8_t fBytes[kPadSize];
    uint32_t fSelector;
    uint32_t fSeed;
};

} // namespace Vireo
