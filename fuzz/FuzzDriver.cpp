// Stand-alone driver for the fuzz targets when the compiler has no libFuzzer (GCC builds): it
// replays the files named on the command line and every file of the folders given with
// --corpus (the committed seeds and regression inputs), then, with --random [count], feeds a
// fixed number of pseudo-random inputs built from a fixed seed, so that a short run of every
// target belongs to the ordinary test run (a longer one under VIREO_TEST_SCALE=full). Without
// arguments it runs the random inputs only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Vireo/Support/tests/TestScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Replay(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// The regular files of a folder in name order; a missing folder has none.
std::vector<std::string> CorpusFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void RunRandom(unsigned long runs)
{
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
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long replayed = 0;
    bool random = argc == 1;
    unsigned long runs = Vireo::TestScale::Sized(5000ul, 200000ul);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corpus" && i + 1 < argc) {
            for (const std::string& file : CorpusFiles(argv[++i])) {
                Replay(file);
                ++replayed;
            }
        } else if (arg == "--random") {
            random = true;
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                runs = std::strtoul(argv[++i], nullptr, 10);
        } else {
            Replay(arg);
            ++replayed;
        }
    }
    if (replayed > 0) std::printf("%lu inputs replayed\n", replayed);
    if (random) {
        RunRandom(runs);
        std::printf("%lu random inputs\n", runs);
    }
    return 0;
}
