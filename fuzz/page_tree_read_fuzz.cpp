// libFuzzer entry point for reading values and value streams from a damaged tree: a real database
// file (small and long values, made once) is copied with the input applied as patches (each patch
// a 3-byte big-endian offset into the file and a byte to store there, or, for the offset 0xFFFFFF,
// a cut of the file to the byte's number of pages), opened, and every key read by lookup, by a
// scan and through a byte stream. Damage must end in an error, never a crash or a hang.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vireo::HBKey;

Vireo::UniversalPath PathOf(const std::string& posix)
{
    Vireo::UniversalPath path;
    path.SetCommandLineFormat(Vireo::unistring(posix, Vireo::Unicode::kEncoding_UTF8), false);
    return path;
}

HBKey<255> KeyOf(int i)
{
    const std::string name = "v" + std::to_string(i);
    HBKey<255> key;
    unsigned char sub[32];
    sub[0] = static_cast<unsigned char>(name.size());
    std::memcpy(sub + 1, name.data(), name.size());
    Vireo::AppendSubkey(key.Bytes(), sub);
    return key;
}

constexpr int kValues = 60;

struct Setup {
    std::string folder;
    std::vector<uint8_t> original;
    Setup()
    {
        using namespace Vireo;
        char pattern[] = "/tmp/treereadfuzzXXXXXX";
        folder = mkdtemp(pattern);
        HBEngine::Startup(true, 4096, nullptr, false);
        {
            HBFile file(PathOf(folder + "/original.qbd12"));
            if (file.CreateOpen(nullptr, nullptr)) return;
            HBPosition root(&file);
            for (int i = 0; i < kValues; ++i) {
                // Every fifth value is long and stored in chunks.
                const std::string value(i % 5 == 0 ? 1500 + 40 * size_t(i) : 20 + size_t(i), char('a' + i % 26));
                root.Put(KeyOf(i), value.data(), static_cast<unsigned>(value.size()));
            }
            (void)file.Close();
        }
        std::ifstream in(folder + "/original.qbd12", std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~Setup()
    {
        Vireo::HBEngine::Shutdown();
        std::filesystem::remove_all(folder);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vireo;
    Setup& setup = Shared();
    if (setup.original.empty()) return 0;
    std::vector<uint8_t> bytes = setup.original;
    for (size_t at = 0; at + 4 <= size && at < 4 * 16; at += 4) {
        const uint32_t offset = (uint32_t(data[at]) << 16) | (uint32_t(data[at + 1]) << 8) | data[at + 2];
        if (offset == 0xFFFFFF)
            bytes.resize(std::min<size_t>(bytes.size(), size_t(data[at + 3]) * 4096));
        else if (offset < bytes.size())
            bytes[offset] = data[at + 3];
    }
    const std::string posix = setup.folder + "/copy.qbd12";
    {
        std::ofstream out(posix, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    HBFile file(PathOf(posix));
    if (file.Open(File::kPermission_Read)) return 0;
    {
        HBPosition root(&file);
        for (int i = 0; i < kValues && file.IsOpen(); ++i) {
            std::string value;
            root.GetValue(KeyOf(i), value);
            HBCharIStream in(root, KeyOf(i));
            const std::string streamed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        HBPosition scan(&file);
        scan.GetBegin();
        HBKey<255> key;
        for (int steps = 0; steps < 4 * kValues && file.IsOpen(); ++steps) {
            std::string value;
            StringProxy<char> proxy(value);
            if (scan.GetNext(key, proxy) == HBPosition::kAbsent) break;
        }
    }
    if (file.IsOpen()) (void)file.Close();
    return 0;
}
