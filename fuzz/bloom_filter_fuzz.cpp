// Fuzz target for Bloom filters rebuilt from their stored form: any bytes as a stored filter,
// then probed with texts taken from the input. A filter read from damage may answer anything for
// a probe, but never read outside its bits, and a text added to it must be found afterwards;
// written back and read again it must answer the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Vireo/Support/BloomFilter.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    BloomFilter filter(data, static_cast<int>(size));
    FUZZ_CHECK(filter.GetSize() == BloomFilter::kStoredBits);

    // Probes: the input's last bytes as texts of one to eight units.
    std::u16string probes[4];
    for (int p = 0; p < 4; ++p) {
        const size_t units = 1 + (p * 3 + size) % 8;
        for (size_t u = 0; u < units; ++u) {
            const size_t at = size - 1 - ((p * 17 + u * 2) % (size == 0 ? 1 : size));
            probes[p].push_back(size == 0 ? char16_t(u'a' + p) : char16_t(data[at] | (u % 2) << 8));
        }
    }

    int length = 0;
    std::unique_ptr<unsigned char[]> stored(filter.Serialize(length));
    BloomFilter again(stored.get(), length);
    for (const std::u16string& probe : probes) {
        const bool found = filter.Exists(probe.data(), static_cast<unsigned>(probe.size()));
        FUZZ_CHECK(again.Exists(probe.data(), static_cast<unsigned>(probe.size())) == found);
    }

    // Added probes must then be found, whatever the filter held.
    for (const std::u16string& probe : probes)
        filter.Add(probe.data(), static_cast<unsigned>(probe.size()));
    for (const std::u16string& probe : probes)
        FUZZ_CHECK(filter.Exists(probe.data(), static_cast<unsigned>(probe.size())));
    (void)MurmurHash(data, static_cast<int>(size), static_cast<int>(size));
    return 0;
}
