// File: the system's handle on one file named by a UniversalPath. It opens the file through a
// POSIX descriptor with an advisory whole-file lock chosen by a permission (open-file-description
// locks, so two opens conflict within one process as well as between processes), reads and
// writes at explicit offsets, gathers small sequential writes, reports size, times and links,
// copies data and metadata, renames and deletes, and makes uniquely named temporary files.
// Every operation returns an Error; errno values become codes through ConvertUnixError.
//
// Thread-safety: a File object is used by one thread at a time; only the byte counters may be
// read from other threads. The resolved-path cache and the temporary-file counter are shared
// and safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include <sys/types.h>

#include "Vireo/Support/Directory.h"
#include "Vireo/Support/UniversalPath.h"

struct stat;

namespace Vireo {

class Error;
class DateTime;
class Directory;

// Sees each chunk of a data copy after it is read and before it is written.
class FileCopyTransformer {
public:
    virtual ~FileCopyTransformer() = default;
    virtual void Transform(uint8_t* bytes, uint64_t length, uint64_t offset) = 0;
};

class File {
public:
    enum Fork : int { kDataFork = 0, kResourceFork = 1 };

    enum Permission : int {
        kPermission_Read = 0,
        kPermission_Write = 1,
        kPermission_ReadWrite = 2,
        kPermission_ReadWriteAlt = 3,
        kPermission_ReadUnlocked = 4,
        kPermission_ReadWriteUnlocked = 5,
        kPermission_ReadAlt = 6
    };

    enum SeekMode : int { kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

    enum DataProtectionLevel : int { kDataProtection_None = 0, kDataProtection_Complete = 1 };

    enum Kind : uint32_t { kKind_Normal = 0, kKind_Temporary = 1, kKind_Remote = 2 };

    static constexpr uint32_t kOpenOption_Sync = 0x80000000u;
    static constexpr uint32_t kOpenOption_NoCache = 0x20000000u;

    static const char* const kTempFilePrefix;    // "QBTEMPQB"
    static const char* const kTempFileExtension; // ".tmp"
    static const char* const kResourceForkPath;  // "/..namedfork/rsrc"
    static constexpr uint32_t kDefaultCopyBufferSize = 4194304;
    static constexpr uint32_t kWriteBufferSize = 4096;

    static constexpr uint32_t sMinSecsBetweenFreeSpaceChecks = 15;
    static constexpr uint32_t sMaxSecsBetweenFreeSpaceChecks = 900;
    static constexpr int64_t sFreeSpaceForMinCheck = 1073741824;

    // Whether resolving a path may show user interface (never on this platform).
    static bool sUIAllowedOnResolve;

    // An ordinary, closed file; nothing touches the disk.
    explicit File(const UniversalPath& path, Fork fork = kDataFork);
    // A new temporary file, created at once in the temporary folder and left closed; an empty
    // extension means ".tmp". It is deleted when the object is destroyed.
    explicit File(const unistring& extension);
    virtual ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opening and closing.
    Error Open(Permission permission, uint32_t options = 0);
    Error Close();
    Error Flush();
    bool IsOpen() const { return fOpen; }
    bool IsReadOnly() const { return fReadOnly; }
    int GetDescriptor() const { return fDescriptor; }

    // Positioned reads and writes.
    Error Read(void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesRead);
    Error Write(const void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesWritten);
    Error BufferedWrite(const void* bytes, uint64_t length);
    Error FlushBuffer();

    // Size and position.
    Error PlatformGetEOF(uint64_t* size);
    Error PlatformSetEOF(uint64_t length);
    Error PlatformSetSeek(int64_t offset, SeekMode mode);
    Error PlatformGetSeek(int64_t& offset);

    // File-system questions; they work whether or not the file is open.
    bool Exists() const;
    unsigned GetHardLinkCount() const;
    int64_t GetFileIdentifier() const;
    // Either pointer may be null: last access, last modification.
    Error PlatformGetFileTimes(timespec* accessTime, timespec* modificationTime) const;
    // The same as local timestamps with their UTC offsets.
    Error GetFileTimes(DateTime* accessTime, DateTime* modificationTime) const;
    int64_t GetFreeSpaceOnVol();
    bool IsHardLinkedServerBackup() const;
    Error PlatformIsOnRemoteVolume(bool& isRemote) const;
    static bool Exists(const UniversalPath& path);
    static Error GetFileSize(const UniversalPath& path, uint64_t& size);

    // Changes on disk; the file must be closed.
    Error Delete();
    Error Rename(const unistring& newName);
    // Creates or empties the file and leaves it closed; null means mode 0664.
    Error PlatformCreate(const mode_t* mode = nullptr);
    Error SetLocked(bool locked);

    // Copying.
    Error Copy(File& destination, uint32_t chunkSize = kDefaultCopyBufferSize);
    Error CopyData(File& destination, uint32_t chunkSize = kDefaultCopyBufferSize,
                   FileCopyTransformer* transformer = nullptr);
    Error CopyExtra(File& destination, uint32_t chunkSize, bool keepDestinationTimes);
    // Copies when the destination is missing or older than this file.
    Error CopyIfNewer(File& destination);

    Error GetResolvedPath(UniversalPath& path, bool& isLink);
    bool TrySetRemotePath(const unistring& directory);
    bool PlatformSetDataProtectionLevel(DataProtectionLevel) { return true; }

    const UniversalPath& GetPath() const { return fPath; }
    void SetPath(const UniversalPath& path) { fPath = path; }
    Fork GetFork() const { return fFork; }
    uint32_t GetKind() const { return fKind; }
    void SetKind(uint32_t kind) { fKind = kind; }
    bool IsLink() const { return fIsLink; }

    void SetCountBytes(bool count) { fCountBytes = count; }
    uint64_t GetBytesRead() const { return fBytesRead.load(std::memory_order_relaxed); }
    uint64_t GetBytesWritten() const { return fBytesWritten.load(std::memory_order_relaxed); }

    // Switches the one-time clean-up of old temporary files off; returns whether it was on.
    static bool SkipTempFolderCleanup();
    // Raises the soft limit of open descriptors to the hard limit (10,240 when unlimited).
    static int SetOpenFileLimitToMaximum();
    // Forgets every resolved link (tests, and after a folder of links was rebuilt).
    static void ClearResolvedPathCache();
    // The clock of the free-space estimate, in whole seconds; null restores the monotonic clock.
    static void SetFreeSpaceClockForTesting(uint32_t (*nowSeconds)());
    // How many times free space was really measured by this object.
    uint32_t GetFreeSpaceMeasurementCount() const { return fFreeSpaceMeasurements; }

protected:
    Error PlatformOpen(Permission permission, uint32_t options);
    Error PlatformClose();
    Error PlatformDelete();
    Error PlatformRename(const unistring& newName);
    Error PlatformGetStatData(struct stat& status) const;
    Error PlatformGetResolvedPath(UniversalPath& path, bool& isLink);
    Error PlatformCopyData(File& destination, uint32_t chunkSize, FileCopyTransformer* transformer);
    Error PlatformCopyExtra(File& destination, uint32_t chunkSize, bool keepDestinationTimes);
    Error PlatformReadSync(void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesRead);
    Error PlatformWriteSync(const void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesWritten);
    // The platform path of the file (the fork path for the resource fork).
    Error GetPlatformPath(FilePlatformSpec& platformSpec) const;
    void SetupTemporaryFile(const unistring& extension);

    uint32_t fKind = kKind_Normal;
    bool fReadOnly = false;
    UniversalPath fPath;
    int fDescriptor = -1;
    bool fOpen = false;
    bool fIsLink = false;
    uint8_t* fWriteBuffer = nullptr;
    uint64_t fBufferPosition = 0;
    int64_t fBufferedCount = 0;
    bool fCountBytes = false;
    std::atomic<uint64_t> fBytesRead{0};
    std::atomic<uint64_t> fBytesWritten{0};
    uint32_t fLastFreeSpaceCheck = 0;
    uint32_t fFreeSpaceInterval = 0;
    int64_t fFreeSpace = sFreeSpaceForMinCheck;
    // Kept for the storage engine's file class.
    bool fEngineFlag = false;
    int32_t fEngineValue = -1;
    Fork fFork = kDataFork;
    uint32_t fEngineExtra = 0;

private:
    uint32_t fFreeSpaceMeasurements = 0;
};

// errno (by its symbolic name) to the system's code; unknown values give 65535.
Error ConvertUnixError(int err);
// The same with an ErrorDetail holding the code, the errno and the offset of the failed operation.
Error ConvertUnixError(int err, uint64_t offset);

std::string GetForkPath(const std::string& posixPath, File::Fork fork);
// Renames a file or folder in its folder; without replace an existing item of the new name gives 20406.
Error RenameFileOrDirectory(const UniversalPath& path, const unistring& newName, bool replace);
// "filemac", "imagemac", "moviemac" become "file", "image", "movie".
unistring StripPrefixPlatform(const unistring& type);

// Asked for each candidate by FindFile; its answer replaces the existence test.
typedef bool (*FindFileCallback)(const UniversalPath& found, void* context, bool exists);

bool FindFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
              bool acceptWithoutCheck, const unistring* type, const unistring* extension,
              FindFileCallback callback, void* context);
// FindFile that, with create, creates the first candidate's file when none exists.
bool FindAndCreateFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
                       bool acceptWithoutCheck, const unistring* type, const unistring* extension,
                       FindFileCallback callback, void* context, bool create);

// Deletes abandoned temporary files ("QBTEMPQB" + process id + ...) of the temporary folder:
// a file that can be locked exclusively and whose process is gone. Stops listing after 10 s.
class QBTempFileDeleteFunctor : public ForEachFileFunctor {
public:
    QBTempFileDeleteFunctor();
    bool operator()(const UniversalPath& path) override;
    bool operator()(const UniversalPath& path, bool isDirectory, bool isHidden) override;
    // Deletes the listed paths once more, failures dropped.
    void DeleteFiles();
    const UniversalPathList& GetList() const { return fList; }

private:
    UniversalPathList fList;
    uint32_t fStartTime;
    bool fStop = false;
    uint32_t fCount = 0;
};

} // namespace Vireo
