// libFuzzer entry point for the node-stream unpacker: any bytes as a received stream, applied
// in two pieces (cut where the first byte says) below a scratch node of a real database file,
// then packed back. Damaged streams must fail cleanly, never write outside the node or crash.
// One engine and one file in a temporary folder serve the whole run.
#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Setup {
    std::string folder;
    std::unique_ptr<Vireo::HBFile> file;
    Setup()
    {
        using namespace Vireo;
        char pattern[] = "/tmp/unpackfuzzXXXXXX";
        folder = mkdtemp(pattern);
        HBEngine::Startup(true, 4096, nullptr, false);
        UniversalPath path;
        path.SetCommandLineFormat(unistring(folder + "/fuzz.qbd12", Unicode::kEncoding_UTF8), false);
        file = std::make_unique<HBFile>(path);
        if (file->CreateOpen(nullptr, nullptr)) file.reset();
    }
    ~Setup()
    {
        if (file) (void)file->Close();
        file.reset();
        Vireo::HBEngine::Shutdown();
        std::filesystem::remove_all(folder);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vireo;
    static Setup setup;
    if (!setup.file) return 0;
    HBPosition root(setup.file.get());
    HBKey<2> node(static_cast<unsigned char>('f'));
    root.PutNode(node);
    HBPosition target;
    if (target.GetAnchor(root, node) != 1) return 0;

    // With the first byte's top bit set the input is a recipe for a mostly well-formed stream
    // (so that deep trees, long values and replacements are reached); otherwise it is the
    // stream itself.
    std::vector<unsigned char> stream;
    if (size > 1 && (data[0] & 0x80) != 0) {
        for (size_t i = 1; i < size; ++i) {
            const unsigned char b = data[i];
            const unsigned char arg = i + 1 < size ? data[i + 1] : 0;
            switch (b % 5) {
            case 0: stream.push_back(0x80); break;
            case 1: stream.push_back(0x40); break;
            case 2:
            case 3: {
                const bool node = b % 5 == 2;
                const unsigned keyLength = 1 + arg % 4;
                const unsigned dataLength = node ? 0 : (b / 5) % 41;
                unsigned char flag = static_cast<unsigned char>((node ? 0x20 : 0) | (keyLength <= 3 ? (keyLength - 1) << 3 : 0x18));
                flag |= dataLength == 0 ? 0 : 6;
                stream.push_back(flag);
                if (keyLength > 3) stream.push_back(static_cast<unsigned char>(keyLength));
                for (unsigned k = 0; k < keyLength; ++k) stream.push_back(static_cast<unsigned char>('a' + (arg + k) % 3));
                if (dataLength != 0) {
                    stream.push_back(static_cast<unsigned char>(dataLength));
                    stream.insert(stream.end(), dataLength, arg);
                }
                ++i;
                if (node) stream.push_back(0x80);
                break;
            }
            default: stream.push_back(arg); ++i; break;
            }
        }
    } else {
        stream.assign(data, data + size);
    }
    const unsigned length = static_cast<unsigned>(stream.size());
    const unsigned cut = size > 0 ? static_cast<unsigned>(data[0] % (length + 1)) : 0;
    HBKey<255> path;
    bool damaged = false;
    bool complete = DAVISlot::S_SlotUnpack(stream.data(), 0, cut, path, &target, &damaged);
    if (!damaged && !complete) DAVISlot::S_SlotUnpack(stream.data(), cut, length, path, &target, &damaged);

    // Whatever was built packs back into a well-formed stream.
    std::vector<unsigned char> out(8192);
    short depth = 0;
    target.GetBegin();
    for (int guard = 0; guard < 64; ++guard) {
        unsigned used = 0;
        if (DAVISlot::S_SlotPack(out.data(), &used, static_cast<unsigned>(out.size()), &depth, &target) || used == 0)
            break;
    }
    root.Delete(node);
    return 0;
}
