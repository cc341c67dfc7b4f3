// libFuzzer entry point for opening a database file whose first block is damaged: a real
// database file (made once) gets the input written over its start (the header blocks, the
// encryption record and the clean-close block with its change number) and is opened read-only,
// for writing (which verifies a file not closed cleanly), forced, or with the marker trusted,
// as the input's length picks. Every damage must end in a clear error or an open file whose
// values read back or fail cleanly, never a crash or a hang.
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    const std::string name = "k" + std::to_string(i);
    HBKey<255> key;
    unsigned char sub[32];
    sub[0] = static_cast<unsigned char>(name.size());
    std::memcpy(sub + 1, name.data(), name.size());
    Vireo::AppendSubkey(key.Bytes(), sub);
    return key;
}

constexpr int kValues = 12;
// The input covers at most the first block: the header, the encryption record and the marker.
constexpr size_t kCovered = 4096;

struct Setup {
    std::string folder;
    std::vector<uint8_t> original;
    Setup()
    {
        using namespace Vireo;
        char pattern[] = "/tmp/fileopenfuzzXXXXXX";
        folder = mkdtemp(pattern);
        HBEngine::Startup(true, 4096, nullptr, false);
        {
            HBFile file(PathOf(folder + "/original.qbd12"));
            if (file.CreateOpen(nullptr, nullptr)) return;
            HBPosition root(&file);
            for (int i = 0; i < kValues; ++i) {
                const std::string value(30 + size_t(i), char('a' + i));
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
    if (setup.original.size() < kCovered) return 0;
    std::vector<uint8_t> bytes = setup.original;
    std::memcpy(bytes.data(), data, std::min(size, kCovered));
    const std::string posix = setup.folder + "/copy.qbd12";
    {
        std::ofstream out(posix, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    HBFile file(PathOf(posix));
    Error error;
    switch (size % 4) {
    case 0:
        error = file.Open(File::kPermission_Read);
        break;
    case 1:
        error = file.Open(File::kPermission_ReadWrite);
        break;
    case 2:
        error = file.ForceOpen(File::kPermission_ReadWrite);
        break;
    default:
        file.SetOpeningFlags(HBFile::kOpenUnknownMarkerClean | HBFile::kOpenVerifyAlways);
        error = file.Open(File::kPermission_ReadWrite);
        break;
    }
    if (error) return 0;
    {
        HBPosition root(&file);
        for (int i = 0; i < kValues && file.IsOpen(); ++i) {
            std::string value;
            root.GetValue(KeyOf(i), value);
        }
    }
    if (file.IsOpen()) (void)file.Close();
    return 0;
}
