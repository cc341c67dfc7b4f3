// libFuzzer entry point for encrypted pages and encryption records: any bytes as a stored block
// handed to the page decryption (with a hostile kind and block size), as an encrypted page with
// bytes changed after writing, and as a 384-byte record read, written back and read again.
#include "Vireo/DBEngine/Storage/HBEncryption.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const Vireo::HBEncryptionInfo& Description(uint8_t kind)
{
    // Derived once: the key derivation is deliberately slow.
    static const auto make = [](uint8_t k) {
        Vireo::HBEncryptionInfo info;
        info.GenerateWithUserKeyAndType(Vireo::unistringSecure(Vireo::unistring(u"fuzz key")), k, 1);
        return info;
    };
    static const Vireo::HBEncryptionInfo aes128 = make(1);
    static const Vireo::HBEncryptionInfo aes256 = make(2);
    return kind == 1 ? aes128 : aes256;
}

uint32_t BlockSizeFor(uint8_t selector, size_t inputSize)
{
    static const uint32_t kSizes[] = {0, 1, 16, 31, 32, 33, 47, 48, 64, 512, 4095, 4096, 4097, 8192};
    if (selector < sizeof kSizes / sizeof kSizes[0]) return kSizes[selector];
    return static_cast<uint32_t>(inputSize % 9000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vireo;
    if (size < 2) return 0;
    const uint8_t kind = data[0];
    const uint8_t mode = data[1];
    const uint8_t* rest = data + 2;
    const size_t restSize = size - 2;
    const HBEncryptionInfo& desc = Description(kind & 1 ? 1 : 2);

    // A hostile block: exactly blockSize bytes so that any read past its end is caught.
    const uint32_t blockSize = BlockSizeFor(mode & 0x0F, restSize);
    std::vector<uint8_t> block(blockSize);
    for (uint32_t i = 0; i < blockSize && restSize != 0; ++i)
        block[i] = rest[i % restSize];
    const std::vector<uint8_t> asRead = block;
    const Error error = HBEncryptionHandler::DecryptPage(kind, blockSize == 0 ? nullptr : block.data(),
                                                         blockSize, 1, desc, desc.GetFileId());
    if (error && block != asRead) std::abort(); // a refused block is left as read

    // An honest page changed after writing must be refused, never decrypted.
    if ((mode & 0x10) != 0 && restSize >= 4) {
        const uint8_t honestKind = kind & 1 ? 1 : 2;
        std::vector<uint8_t> page(4096);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = rest[i % restSize];
        if (HBEncryptionHandler::EncryptPage(honestKind, page.data(), 4096, 1, desc, desc.GetFileId()))
            std::abort();
        const uint32_t at = (uint32_t(rest[0]) << 8 | rest[1]) % 4096;
        const uint8_t change = rest[2] != 0 ? rest[2] : 1;
        page[at] ^= change;
        if (HBEncryptionHandler::DecryptPage(honestKind, page.data(), 4096, 1, desc, desc.GetFileId()) != 824)
            std::abort();
    }

    // The record: read, write back, read again; a second round trip changes nothing.
    uint8_t record[kHBEncryptionRecordSize] = {};
    std::memcpy(record, rest, restSize < sizeof record ? restSize : sizeof record);
    HBEncryptionInfo info;
    if (!info.FromDiskFormat(record)) {
        uint8_t written[kHBEncryptionRecordSize];
        info.ToDiskFormat(written);
        HBEncryptionInfo again;
        if (again.FromDiskFormat(written)) std::abort();
        uint8_t rewritten[kHBEncryptionRecordSize];
        again.ToDiskFormat(rewritten);
        if (std::memcmp(written, rewritten, sizeof written) != 0) std::abort();
        if (info.GetHint().size() > kHBMaxHintUnits || info.GetSharedId().size() > kHBMaxSharedIdUnits)
            std::abort();
    }
    return 0;
}
