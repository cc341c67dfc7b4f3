// libFuzzer entry point for the page decoder: any bytes as a stored page image, decoded strict
// and tolerant, then walked and written back. Build with -fsanitize=fuzzer,address and link
// the Lodestore and Support libraries.
#include "Vireo/DBEngine/Storage/HPage.h"
#include "Vireo/Support/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vireo;
    constexpr uint16_t kCapacity = 4076;
    std::vector<unsigned char> image(HPgHdr::kSize + kCapacity, 0);
    for (size_t i = 0; i < size && i < image.size(); ++i) image[i] = data[i];

    for (bool tolerant : {false, true}) {
        HPage page(kCapacity);
        page.ReadDiskImage(image.data(), image.size(), tolerant);
        for (unsigned level = 0; level <= kMaxPageLevels; ++level) {
            for (unsigned i = 0; i <= page.Matrix().Count(level); ++i) {
                HSlotPos pos(static_cast<uint16_t>(level), static_cast<uint16_t>(i));
                HBKey<255> key;
                page.FullPath(pos, key);
                std::vector<unsigned char> value;
                VectorProxy<unsigned char> proxy(value);
                page.GetSlotData(pos, proxy);
                HSlotPos probe = pos;
                page.DescendSlot(KBeginH, probe);
                page.IsContinued(pos);
            }
        }
        std::vector<unsigned char> out(image.size(), 0);
        page.ToDiskFmt(out.data());
        if (page.Matrix().Count(1) > 0) page.ToDiskFmt(out.data(), HSlotPos(1, 0), false);
    }
    return 0;
}
