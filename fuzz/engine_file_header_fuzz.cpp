// Fuzz target for the header blocks and the clean-close block of a database file, read from
// memory: any bytes as the start of a file (zero-filled to three pages when the input asks), its
// layout recognised, its clean-close marker and change number read, then a clean close written
// and read back. Nothing may be read outside the file, and a file marked clean must read clean.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vireo/DBEngine/Storage/HBFile.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

// The file's bytes in memory.
class MemoryIO : public HBFileIO
{
public:
    std::vector<unsigned char> data;

    Error ReadAt(uint64_t offset, void* out, size_t count, size_t& got) override
    {
        got = 0;
        FUZZ_CHECK(out != nullptr);
        if (offset >= data.size()) return Error();
        got = std::min<size_t>(count, data.size() - offset);
        std::memcpy(out, data.data() + offset, got);
        return Error();
    }
    Error WriteAt(uint64_t offset, const void* bytes, size_t count) override
    {
        FUZZ_CHECK(offset + count <= (1u << 22));
        if (data.size() < offset + count) data.resize(offset + count);
        std::memcpy(data.data() + offset, bytes, count);
        return Error();
    }
    uint64_t GetSize() override { return data.size(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size > (1u << 16)) return 0;
    MemoryIO io;
    io.data.assign(input, input + size);
    // An odd last byte pads the file to three default pages, so that short inputs reach the
    // layouts that need a whole file behind the header.
    if (size > 0 && (input[size - 1] & 1) != 0 && io.data.size() < 3 * kDefaultBlockSize)
        io.data.resize(3 * kDefaultBlockSize, 0);
    const size_t fileSize = io.data.size();

    HBFile file(io);
    file.SetHBType();
    const HBFile::HBType type = file.GetHBType();
    if (type == HBFile::kTypeCurrent || type == HBFile::kTypeOld) {
        const uint32_t blockSize = file.GetBlockSize();
        FUZZ_CHECK(blockSize > 0 && file.GetUsableBytes() > 0 && file.GetUsableBytes() < int32_t(blockSize));
        FUZZ_CHECK(file.GetPage1Offset() + blockSize <= fileSize);
        FUZZ_CHECK(file.GetLastPageNumber() <= fileSize / blockSize);
    }
    (void)file.IsEncryptionEnabled();
    for (bool unknownIsClean : {false, true}) {
        const uint64_t before = file.GetSCN();
        (void)file.ReadCleanCloseAndSCN(unknownIsClean);
        FUZZ_CHECK(file.GetSCN() >= before);
    }
    // A clean close written must read back clean with its change number.
    file.SetSCN(file.GetSCN() + 1);
    if (!file.WriteCleanCloseAndSCN(true)) {
        const uint64_t scn = file.GetSCN();
        FUZZ_CHECK(file.ReadCleanCloseAndSCN(false));
        FUZZ_CHECK(file.GetSCN() == scn);
        FUZZ_CHECK(io.data.size() == fileSize);
    }
    if (!file.WriteCleanCloseAndSCN(false)) FUZZ_CHECK(!file.ReadCleanCloseAndSCN(false));
    return 0;
}
