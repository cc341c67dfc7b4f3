// The redo log of a database file. HBLogRecord is one record: a 16-byte header (SCN, a value,
// the data length and the type, stored big-endian) and up to 4,096 bytes of data: a page image,
// a change of the file's length, or the five texts naming a container file stored or deleted
// in external storage. HBLogFile appends records behind its 176-byte header through a 64 KB
// write buffer that is written in pieces ending on 64 KB boundaries; the tail is written on
// close, together with the header.
//
// A log whose write fails is marked failed: the failing record is not counted, later records
// are refused, and closing leaves the stored header as it was, so the header never counts a
// record that is not complete in the file.
//
// Thread-safety: none inside; the database file guards its log with its own log lock.
#pragma once

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

#include <cstdint>
#include <memory>

namespace Vireo {

class HBLogRecord
{
public:
    enum Type : uint16_t {
        kTypePageWrite = 1,    // a page image as written to the file
        kTypeRemoteStore = 2,  // a container file written to external storage
        kTypeRemoteDelete = 3, // a container file deleted from external storage
        kTypePagedEOF = 4,     // the file's length set in pages
    };
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kMaxDataLength = 4096;
    static constexpr unsigned kTextCount = 5;

    // A page write: the first min(length, 4,096) bytes of data.
    HBLogRecord(uint64_t scn, uint32_t value, const void* data, uint32_t length);
    // A record without data.
    HBLogRecord(Type type, uint32_t value, uint64_t scn);
    // A container-file record (type 2 or 3): the root path, the path relative to it, two further
    // path parts and a unique name made of a new identifier, "_" and the base name of text4.
    HBLogRecord(uint64_t scn, const unistring& rootPath, const unistring& relativePath,
                const unistring& text3, const unistring& text4, Type type);

    uint64_t GetSCN() const noexcept;
    uint32_t GetValue() const noexcept;
    uint16_t GetDataLength() const noexcept;
    uint16_t GetType() const noexcept;
    const uint8_t* GetData() const noexcept { return fData; }
    uint32_t GetStoredSize() const noexcept { return kHeaderSize + GetDataLength(); }

    // The five texts of a container-file record; false for other types, or when a text runs to
    // the end of the data or is not valid UTF-8.
    bool GetRemoteContainerFileInfo(unistring (&texts)[kTextCount]) const;
    // Turns the header fields between host order and the stored big-endian order; the readers
    // above answer host values in either state.
    static void DiskFmtSwap(HBLogRecord& record) noexcept;
    bool IsInDiskFormat() const noexcept { return fDiskFormat; }

    // The stored form: header big-endian, then the data (GetStoredSize bytes).
    void ToDisk(uint8_t* out) const noexcept;
    // Reads one stored record from bytes; null when they are too short or claim too much data.
    static std::unique_ptr<HBLogRecord> FromDisk(const uint8_t* bytes, size_t size);

private:
    HBLogRecord() = default;

    uint64_t fSCN = 0;
    uint32_t fValue = 0;
    uint16_t fDataLength = 0;
    uint16_t fType = 0;
    bool fDiskFormat = false;
    uint8_t fData[kMaxDataLength] = {};
};

class HBLogFile : public File
{
public:
    static constexpr uint32_t kHeaderSize = 176;
    static constexpr uint32_t kHeaderBlockSize = 128;
    static constexpr uint32_t kBufferSize = 65536;
    // The error of a short write of buffered records on close.
    static constexpr int32_t kShortWriteError = 20409;

    // Takes over copying external container files when set: (error out, log file path,
    // container file path, SCN) → success.
    using RemoteContainerHook = bool (*)(Error& error, const UniversalPath& logPath,
                                         const UniversalPath& containerPath, uint64_t scn);
    static RemoteContainerHook sProcessRemoteContainerFileForFileBox;

    // A closed log on path; records start after the header unless the creator says otherwise.
    explicit HBLogFile(const UniversalPath& path);
    ~HBLogFile() override;

    // What the log's creator supplies.
    void SetHeaderBlock(const uint8_t (&block)[kHeaderBlockSize]) noexcept;
    void SetSecondNumber(uint64_t n) noexcept { fSecondNumber = n; }
    void SetThirdNumber(uint64_t n) noexcept { fThirdNumber = n; }
    void SetSmallNumber(uint16_t n) noexcept { fSmallNumber = n; }
    void SetContainerFolder(const UniversalPath& folder) { fContainerFolder = folder; }
    void SetWritePosition(uint64_t offset) noexcept { fWritePosition = offset; }

    uint64_t GetHighestSCN() const noexcept { return fHighestSCN; }
    uint32_t GetRecordCount() const noexcept { return fRecordCount; }
    bool IsClosedCleanly() const noexcept { return fClosedCleanly != 0; }
    uint64_t GetCloseTime() const noexcept { return fCloseTime; }
    uint64_t GetWritePosition() const noexcept { return fWritePosition; }
    uint64_t GetBufferedBytes() const noexcept { return fBuffered; }
    bool HasFailed() const noexcept { return fFailed; }
    const UniversalPath& GetContainerFolder() const noexcept { return fContainerFolder; }

    // Appends a record (owned from here on, freed in every case); false when it was not added.
    bool AddNewRecord(std::unique_ptr<HBLogRecord> record);
    // Writes the 176-byte header at offset 0; -1 for a short write. A failed log keeps its
    // stored header and answers its failure.
    Error UpdateHeaderToFile();
    // Writes the buffered records and the header (closed cleanly or not), then closes the file.
    Error Close(bool cleanly);
    // Copies the container file a type-2 record names into the container folder (or hands it to
    // the hook). The name it gets must be a plain file name.
    bool CopyRemoteContainerFile(const HBLogRecord& record);

    // The stored header of the current fields.
    void HeaderToDisk(uint8_t (&out)[kHeaderSize]) const noexcept;
    // True when name can be a file of the container folder: not empty, no "/", NUL or path
    // markers, not "." and no "..".
    static bool IsPlainFileName(const unistring& name);

protected:
    // Positioned write of log bytes; tests replace it to make writes fail or come up short.
    virtual Error WriteAt(uint64_t offset, const void* bytes, uint32_t count, uint32_t& written);

private:
    // Writes whole pieces up to the next 64 KB boundary while the buffer reaches it.
    Error WriteFullPieces();
    void Fail(Error error) noexcept;

    uint8_t fHeaderBlock[kHeaderBlockSize] = {};
    uint64_t fHighestSCN = 0;
    uint64_t fSecondNumber = 0;
    uint32_t fRecordCount = 0;
    uint32_t fClosedCleanly = 0;
    uint64_t fThirdNumber = 0;
    uint64_t fCloseTime = 0;
    uint16_t fSmallNumber = 0;
    UniversalPath fContainerFolder;
    std::unique_ptr<uint8_t[]> fBuffer;
    uint64_t fBuffered = 0;
    uint64_t fWritePosition = kHeaderSize;
    bool fFailed = false;
    Error fFailure;
};

} // namespace Vireo
