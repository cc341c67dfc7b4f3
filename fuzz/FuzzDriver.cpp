// Stand-alone driver for the fuzz targets when the compiler has no libFuzzer (GCC builds): it
// replays the files named on the command line, or feeds a fixed number of pseudo-random inputs
// built from a fixed seed, so that a short run of every target belongs to the ordinary test run
// (a longer one under VIREO_TEST_SCALE=full).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Vireo/Support/tests/TestScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) != "--random") {
        for (int i = 1; i < argc; ++i) {
            std::vector<uint8_t> bytes = ReadFile(argv[i]);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        std::printf("%d inputs replayed\n", argc - 1);
        return 0;
    }
    const unsigned long runs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : Vireo::TestScale::Sized(5000ul, 200000ul);
    std::mt19937_64 random(0x5EED5EEDull);
    std::vector<uint8_t> bytes;
    for (unsigned long run = 0; run < runs; ++run) {
        // Mostly short inputs, now and then a long one; bytes biased towards small values and
        // the markers decoders branch on.
        const size_t size = (run % 50 == 0) ? random() % 8192 : random() % 96;
        bytes.resize(size);
        for (auto& b : bytes) {
            const uint64_t r = random();
            b = (r & 3) == 0 ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>((r >> 8) % 32);
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%lu random inputs\n", runs);
    return 0;
}
