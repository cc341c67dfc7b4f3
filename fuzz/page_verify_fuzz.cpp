// libFuzzer entry point for the page checks: any bytes as a stored page image and a neighbour
// image, decoded tolerant, their slot matrices further damaged by the input, then checked
// (node tree, links with neighbours, index entries) and dumped. The checks must read nothing
// outside the page whatever the matrix says.
#include "Vireo/DBEngine/Storage/HPage.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vireo;

constexpr uint16_t kCapacity = 4076;
constexpr size_t kImageSize = HPgHdr::kSize + kCapacity;

// Every page number names the neighbour page, except 0 (missing).
class Context : public HPage::HVerifyContext
{
public:
    explicit Context(const HPage& neighbour) : fNeighbour(neighbour) {}
    uint32_t GetBlockSize() const override { return 4096; }
    bool IsFreePage(uint32_t page) override { return page % 7 == 3; }
    const HPage* Pin(uint32_t page) override { return page % 5 == 0 ? nullptr : &fNeighbour; }
    void Unpin(const HPage*) override {}
    void Drop(uint32_t) override {}
    void Event(uint32_t, uint32_t, uint32_t) override {}
    void Log(const std::string& line) override { fBytes += line.size(); }
    void Dump(const HPage& page, uint32_t pageNum, const char* title) override
    {
        for (const std::string& m : page.DumpMessages(nullptr, pageNum, title))
            fBytes += m.size();
    }
    bool IsVerifierApp() const override { return true; }

private:
    const HPage& fNeighbour;
    size_t fBytes = 0;
};

void Decode(HPage& page, const uint8_t* data, size_t size)
{
    std::vector<unsigned char> image(kImageSize, 0);
    for (size_t i = 0; i < size && i < image.size(); ++i)
        image[i] = data[i];
    image[7] |= 1; // a previous page, so that a zero first byte is not rejected outright
    page.ReadDiskImage(image.data(), image.size(), true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t half = size / 2;
    HPage page(kCapacity), neighbour(kCapacity);
    Decode(page, data, half);
    Decode(neighbour, data + half, size - half);

    // The last bytes damage the matrix: (level, index, field, value) groups of five bytes.
    const size_t tail = std::min<size_t>(size, 64);
    for (size_t i = size - tail; i + 5 <= size; i += 5) {
        const unsigned level = 1 + data[i] % kMaxPageLevels;
        if (page.Matrix().Count(level) == 0) continue;
        const HSlotPos pos(static_cast<uint16_t>(level),
                           static_cast<uint16_t>(data[i + 1] % page.Matrix().Count(level)));
        const auto value = static_cast<uint16_t>((data[i + 3] << 8) | data[i + 4]);
        if (data[i + 2] & 1)
            page.Matrix().Ref(pos).fChild = value;
        else
            page.Matrix().Ref(pos).fDataOffset = value;
    }

    const char* message = nullptr;
    char buffer[256];
    page.VerifySlotMatrix(4096, message, buffer, sizeof buffer);
    page.VerifySlotMatrix(4096, message, nullptr, 0);
    Context context(neighbour);
    HPage::HFirstLast sets;
    const uint32_t number = size > 0 ? data[0] : 2;
    page.VerifyPage(number, context, &sets);
    page.VerifyPage(number, context, &sets);
    page.VerifyIndexPage(number, context, &sets);
    page.DumpMessages(nullptr, number, "Fuzz");
    HBKey<255> key;
    page.FirstLeaf(key);
    std::ostringstream text;
    text << key;
    return 0;
}
