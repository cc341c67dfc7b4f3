// One database file of the storage engine, so far its stored layout: the header page with its
// two header blocks, the clean-close marker and change number at offset 2048, where page n lies,
// and the recognition of the current and the older layouts. The bytes travel through HBFileIO so
// that the layout code does not depend on how the file is opened.
//
// Thread-safety: an HBFile belongs to one thread at a time; the engine's file lock serialises
// the callers. The header constants are read-only.
#pragma once

#include "Vireo/Support/Errors.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vireo {

// Error codes of whole-file operations.
constexpr int kHBErrDamaged = 805;
constexpr int kHBErrOldLayout = 806;
constexpr int kHBErrNotDatabase = 807;
constexpr int kHBErrPageUnreadable = 824;

// Positioned reads and writes of the bytes of one file.
class HBFileIO
{
public:
    virtual ~HBFileIO();
    // Reads up to count bytes; got tells how many arrived (fewer at the end of the file).
    virtual Error ReadAt(uint64_t offset, void* out, size_t count, size_t& got) = 0;
    // Writes all count bytes or reports an error.
    virtual Error WriteAt(uint64_t offset, const void* bytes, size_t count) = 0;
    virtual uint64_t GetSize() = 0;
};

extern const unsigned char kSmallBlkHeader1[19];
extern const unsigned char kSmallBlkHeader2[40];

constexpr size_t kHeaderBlockSize = 512;
constexpr size_t kEncryptionRecordOffset = 48;
constexpr size_t kEncryptionRecordSize = 384;
constexpr uint64_t kCleanCloseOffset = 2048;
constexpr uint64_t kSCNOffset = 2050;
constexpr size_t kCleanCloseBlockSize = 4096;
constexpr unsigned char kCleanCloseMarker = 0xAC;
constexpr unsigned char kOldCleanCloseMarker = 0xA1;
constexpr unsigned char kOldCleanCloseSecond = 0xA8;
constexpr uint32_t kDefaultBlockSize = 4096;
// Bytes of every page taken by the page header.
constexpr uint32_t kPageHeaderSize = 20;
// Bytes of every page of an encrypted file taken by the encryption trailer.
constexpr uint32_t kEncryptionTrailerSize = 32;

// Reads the first 4,096 bytes of the file; bytes beyond a short read are zero.
Error ReadCleanCloseBlock(HBFileIO& io, unsigned char (&block)[kCleanCloseBlockSize]);

class HBFile
{
public:
    enum HBType : int { kTypeNone = 0, kTypeUnknown = 2, kTypeOld = 4, kTypeCurrent = 5 };
    using EncryptionRecord = std::array<unsigned char, kEncryptionRecordSize>;

    explicit HBFile(HBFileIO& io) : fIO(io) {}
    HBFile(const HBFile&) = delete;
    HBFile& operator=(const HBFile&) = delete;
    virtual ~HBFile();

    // Recognises the layout from the file's first bytes and sets type, block size, offset of
    // page 1 and usable bytes per page.
    void SetHBType();
    // Writes both header blocks and, when asked, zeros up to the end of page 2.
    Error CreateSmallBlockHeader(bool zeroFill, uint32_t blockSize);
    // Writes the marker 0xAC with the change number (clean) or the marker 0 (in use).
    Error WriteCleanCloseAndSCN(bool clean);
    // True when the file was closed cleanly; raises the change number to the stored one.
    bool ReadCleanCloseAndSCN(bool unknownMarkerIsClean = false);

    HBType GetHBType() const noexcept { return fType; }
    uint32_t GetBlockSize() const noexcept { return fBlockSize; }
    uint64_t GetPage1Offset() const noexcept { return fPage1Offset; }
    uint32_t GetUsableBytes() const noexcept { return fUsableBytes; }
    // File offset of page n (n >= 1).
    uint64_t PageOffset(uint32_t page) const noexcept
    {
        return fPage1Offset + static_cast<uint64_t>(page - 1) * fBlockSize;
    }
    // Last page number of a file of the current layout: pages (page 0 included) minus 1.
    uint32_t GetLastPageNumber();

    uint64_t GetSCN() const noexcept { return fSCN; }
    void SetSCN(uint64_t scn) noexcept { fSCN = scn; }

    // The 384-byte encryption record; the file counts as encrypted when its kind byte is set.
    const EncryptionRecord& GetEncryptionRecord() const noexcept { return fEncryptionRecord; }
    void SetEncryptionRecord(const EncryptionRecord& record) noexcept { fEncryptionRecord = record; }
    bool IsEncryptionEnabled() const noexcept { return fEncryptionRecord[0] != 0; }

protected:
    HBFileIO& fIO;
    HBType fType = kTypeNone;
    uint32_t fBlockSize = 0;
    uint64_t fPage1Offset = 0;
    uint32_t fUsableBytes = 0;
    uint64_t fSCN = 0;
    EncryptionRecord fEncryptionRecord{};
};

} // namespace Vireo
