// Header page, clean-close marker and layout recognition of database files; see HBFile.h.
#include "Vireo/DBEngine/Storage/HBFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vireo {

const unsigned char kSmallBlkHeader1[19] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                                            0x00, 0x02, 0x00, 0x02, 0xC0, 'D',  'A',  'V',  'I'};
const unsigned char kSmallBlkHeader2[40] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1E,
                                            0x00, 0x0E, 0x00, 'D',  'A',  'V',  'I',  '2',  '1',  '2',
                                            '5',  'J',  'A',  'N',  '1',  '1',  0xC1, 0x02, 0x48, 0x08,
                                            'K',  'e',  'l',  ' ',  '1',  '2',  '.',  '0',  0xC0, 0xC0};

namespace {

constexpr unsigned char kLayoutPlain = '7';
constexpr unsigned char kLayoutEncrypted = 'e';
constexpr unsigned char kLayoutOld = '3';
// A block must hold the clean-close marker and change number of page 0, and its free-space
// field is 16-bit; other sizes in a header are damage, not a layout.
constexpr uint32_t kMinBlockSize = 2058;
constexpr uint32_t kMaxBlockSize = 65536;

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool ReadExactly(HBFileIO& io, uint64_t offset, unsigned char* out, size_t count)
{
    size_t got = 0;
    return io.ReadAt(offset, out, count, got) == Error() && got == count;
}

} // namespace

HBFileIO::~HBFileIO() = default;

Error ReadCleanCloseBlock(HBFileIO& io, unsigned char (&block)[kCleanCloseBlockSize])
{
    std::memset(block, 0, sizeof block);
    size_t got = 0;
    Error error = io.ReadAt(0, block, sizeof block, got);
    if (got < sizeof block) std::memset(block + got, 0, sizeof block - got);
    return error;
}

void HBFile::SetHBType()
{
    fState = kTypeUnknown;
    fBlockSize = 0;
    fPage1Offset = 0;
    fUsableBytes = 0;
    const uint64_t size = fIO->GetSize();
    if (size < 1024) return;
    unsigned char head[48];
    if (!ReadExactly(*fIO, 0, head, sizeof head)) return;

    if (std::memcmp(head, kSmallBlkHeader1, sizeof kSmallBlkHeader1) == 0) {
        const uint32_t blockSize = Get32(head + 20);
        const unsigned char layout = head[19];
        if ((layout == kLayoutPlain || layout == kLayoutEncrypted) && blockSize >= kMinBlockSize &&
            blockSize <= kMaxBlockSize && size >= 3ull * blockSize) {
            fState = kTypeCurrent;
            fBlockSize = blockSize;
            fPage1Offset = blockSize;
            fUsableBytes = int32_t(blockSize - kPageHeaderSize);
            if (layout == kLayoutEncrypted) {
                EncryptionRecord record{};
                if (ReadExactly(*fIO, kEncryptionRecordOffset, record.data(), record.size())) {
                    fEncryptionRecord = record;
                    if (IsEncryptionEnabled()) fUsableBytes -= int32_t(kEncryptionTrailerSize);
                }
            }
        } else if (layout == kLayoutOld && blockSize >= 512 && blockSize <= kMaxBlockSize &&
                   size >= 2ull * blockSize + 2048) {
            fState = kTypeOld;
            fBlockSize = blockSize;
            fPage1Offset = 2048;
            fUsableBytes = int32_t(blockSize - 14);
        }
        return;
    }

    if (Get16(head) == 0 || Get16(head + 6) != 256 || head[10] != 0 || head[11] != 2) return;
    static const unsigned char kDavi3[] = {0x44, 0x41, 0x56, 0x49, 0x33};
    static const unsigned char kDavi2[] = {0x44, 0x41, 0x56, 0x49, 0x32};
    unsigned char probe[22];
    if (size >= 4096 && ReadExactly(*fIO, 3072, probe, 22) && Get16(probe) == 0 && Get32(probe + 2) == 0 &&
        Get16(probe + 10) == 256 && std::memcmp(probe + 17, kDavi3, 5) == 0) {
        fState = kTypeOld;
        fBlockSize = 1024;
        fPage1Offset = 2048;
        fUsableBytes = 1010;
        return;
    }
    if (ReadExactly(*fIO, 512, probe, 18) && Get16(probe) == 0 && Get16(probe + 2) == 0 && Get16(probe + 6) == 256 &&
        std::memcmp(probe + 13, kDavi2, 5) == 0) {
        fState = kTypeOld;
        fBlockSize = 512;
        fPage1Offset = 0;
        fUsableBytes = 502;
    }
}

Error HBFile::CreateSmallBlockHeader(bool zeroFill, uint32_t blockSize)
{
    unsigned char block[kHeaderBlockSize] = {};
    std::memcpy(block, kSmallBlkHeader1, sizeof kSmallBlkHeader1);
    const bool encrypted = IsEncryptionEnabled();
    block[19] = encrypted ? kLayoutEncrypted : kLayoutPlain;
    block[20] = static_cast<unsigned char>(blockSize >> 24);
    block[21] = static_cast<unsigned char>(blockSize >> 16);
    block[22] = static_cast<unsigned char>(blockSize >> 8);
    block[23] = static_cast<unsigned char>(blockSize);
    if (encrypted) std::memcpy(block + kEncryptionRecordOffset, fEncryptionRecord.data(), kEncryptionRecordSize);
    if (Error error = fIO->WriteAt(0, block, sizeof block); error != Error()) return error;

    std::memset(block, 0, sizeof block);
    std::memcpy(block, kSmallBlkHeader2, sizeof kSmallBlkHeader2);
    if (Error error = fIO->WriteAt(kHeaderBlockSize, block, sizeof block); error != Error()) return error;

    if (zeroFill) {
        std::memset(block, 0, sizeof block);
        const uint64_t end = std::max(3ull * blockSize, 2ull * blockSize + 2048);
        for (uint64_t offset = 2 * kHeaderBlockSize; offset < end; offset += kHeaderBlockSize) {
            if (Error error = fIO->WriteAt(offset, block, sizeof block); error != Error()) return error;
        }
    }
    return Error();
}

Error HBFile::WriteCleanCloseAndSCN(bool clean)
{
    // Only the marker and the change number change: rewriting the whole first block would put
    // the header blocks at risk of a torn write.
    unsigned char bytes[10] = {};
    size_t count = 1;
    if (clean) {
        count = sizeof bytes;
        // Byte 2049 stays as stored.
        size_t got = 0;
        if (Error error = fIO->ReadAt(kCleanCloseOffset, bytes, count, got); error) return error;
        if (got != count) return Error(kHBErrNotDatabase);
        bytes[0] = kCleanCloseMarker;
        const uint64_t scn = GetSCN();
        for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<unsigned char>(scn >> (56 - 8 * i));
    } else if (fIO->GetSize() < kCleanCloseOffset + count) {
        // A header shorter than the marker block is not ours to extend.
        return Error(kHBErrNotDatabase);
    }
    // A clean marker must not reach the disk before the pages it vouches for, and the in-use
    // marker must be durable before the first page write that it guards.
    if (clean) {
        if (Error error = fIO->Sync(); error) return error;
    }
    if (Error error = fIO->WriteAt(kCleanCloseOffset, bytes, count); error) return error;
    return fIO->Sync();
}

bool HBFile::ReadCleanCloseAndSCN(bool unknownMarkerIsClean)
{
    unsigned char block[kCleanCloseBlockSize];
    if (ReadCleanCloseBlock(*fIO, block) != Error()) return false;
    const unsigned char marker = block[kCleanCloseOffset];
    if (marker == kCleanCloseMarker) {
        uint64_t stored = 0;
        for (int i = 0; i < 8; ++i) stored = (stored << 8) | block[kSCNOffset + i];
        uint64_t current = GetSCN();
        while (stored > current && !fSCN.compare_exchange_weak(current, stored)) {
        }
        return true;
    }
    if (marker == kOldCleanCloseMarker && block[kCleanCloseOffset + 1] == kOldCleanCloseSecond) return true;
    if (marker == 0) return false;
    return unknownMarkerIsClean;
}

uint32_t HBFile::GetLastPageNumber()
{
    if (fBlockSize == 0) return 0;
    const uint64_t pages = fIO->GetSize() / fBlockSize;
    return pages == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(pages - 1, UINT32_MAX));
}

} // namespace Vireo
