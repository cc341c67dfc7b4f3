// File: opening, buffered writing, copies, temporary files, link resolution and the free-space
// estimate, over the POSIX layer of FileUnix.cpp.

#include "Vireo/Support/File.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/UniversalPathUnix.h"

namespace Vireo {

const char* const File::kTempFilePrefix = "QBTEMPQB";
const char* const File::kTempFileExtension = ".tmp";
const char* const File::kResourceForkPath = "/..namedfork/rsrc";
bool File::sUIAllowedOnResolve = false;

namespace {

enum : int {
    kErrNotOpen = 20404,
    kErrAlreadyOpen = 20407,
};

std::atomic<bool> sCleanUp{true};
// Read when a name is made rather than once, so that a forked child names its files as its own.
pid_t CurrentPID()
{
    return getpid();
}
std::atomic<uint32_t> sUniqueID{0};

struct ResolvedPathEntry {
    UniversalPath resolvedPath; // filled only when the path was a link
    bool isLink = false;
    uint32_t made = 0;          // milliseconds
};

constexpr uint32_t kResolvedPathLifetime = 30000;

struct ResolvedPathCache {
    Mutex sResolvedPathMutex; // guards the entries and the sweep time
    std::map<unistring, ResolvedPathEntry> entries;
    uint32_t lastCleanup = 0;
};

ResolvedPathCache& sResolvedPaths()
{
    // Never destroyed: files are opened by static objects of other units while the process exits.
    static ResolvedPathCache* cache = new ResolvedPathCache;
    return *cache;
}

uint32_t NowMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t MonotonicSeconds()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t (*sFreeSpaceClock)() = &MonotonicSeconds;

unistring Decimal(unsigned long long value)
{
    unistring text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

} // namespace

// ---- Construction ----

File::File(const UniversalPath& path, Fork fork) : fPath(path), fFork(fork) {}

File::File(const unistring& extension)
{
    SetupTemporaryFile(extension);
}

File::~File()
{
    if (fOpen)
        Close();
    delete[] fWriteBuffer;
    fWriteBuffer = nullptr;
    if (fKind == kKind_Temporary && !fPath.IsEmpty())
        PlatformDelete();
}

// ---- Opening and closing ----

Error File::Open(Permission permission, uint32_t options)
{
    if (fOpen)
        return Error(kErrAlreadyOpen);
    UniversalPath resolved;
    bool isLink = false;
    Error err = GetResolvedPath(resolved, isLink);
    if (err)
        return err;
    fPath = resolved;
    fIsLink = isLink;
    return PlatformOpen(permission, options);
}

Error File::Close()
{
    if (!fOpen)
        return Error(kErrNotOpen);
    // A buffered write that fails is reported, but the descriptor is closed all the same.
    Error flushErr = FlushBuffer();
    delete[] fWriteBuffer;
    fWriteBuffer = nullptr;
    fBufferedCount = 0;
    Error err = PlatformClose();
    fIsLink = false;
    return err ? err : flushErr;
}

Error File::Flush()
{
    if (!fOpen)
        return Error(kErrNotOpen);
    if (fReadOnly)
        return Error();
    Error flushErr = FlushBuffer();
    int rc;
    do
        rc = fsync(fDescriptor);
    while (rc != 0 && errno == EINTR);
    // A special file that has nothing to synchronise (EINVAL) is not a failure.
    if (flushErr)
        return flushErr;
    if (rc != 0 && errno != EINVAL)
        return ConvertUnixError(errno, 0);
    return Error();
}

// ---- Reads and writes ----

Error File::Read(void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesRead)
{
    bytesRead = 0;
    if (!fOpen)
        return Error(kErrNotOpen);
    Error err = PlatformReadSync(buffer, size, offset, bytesRead);
    if (fCountBytes && !err)
        fBytesRead.fetch_add(bytesRead, std::memory_order_relaxed);
    return err;
}

Error File::Write(const void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesWritten)
{
    bytesWritten = 0;
    if (!fOpen)
        return Error(kErrNotOpen);
    Error err = PlatformWriteSync(buffer, size, offset, bytesWritten);
    if (fCountBytes)
        fBytesWritten.fetch_add(bytesWritten, std::memory_order_relaxed);
    return err;
}

Error File::BufferedWrite(const void* bytes, uint64_t length)
{
    if (!fOpen)
        return Error(kErrNotOpen);
    if (fWriteBuffer == nullptr) {
        fWriteBuffer = new uint8_t[kWriteBufferSize];
        fBufferedCount = 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const uint64_t room = kWriteBufferSize - static_cast<uint64_t>(fBufferedCount);
        const uint64_t n = std::min(room, length);
        std::memcpy(fWriteBuffer + fBufferedCount, p, n);
        fBufferedCount += static_cast<int64_t>(n);
        p += n;
        length -= n;
        if (fBufferedCount == static_cast<int64_t>(kWriteBufferSize)) {
            // A lost buffer is lost data: its failure ends the call.
            Error err = FlushBuffer();
            if (err)
                return err;
            if (length >= kWriteBufferSize) {
                const uint64_t direct = length - length % kWriteBufferSize;
                uint64_t written = 0;
                err = Write(p, direct, fBufferPosition, written);
                fBufferPosition += written;
                if (err)
                    return err;
                p += direct;
                length -= direct;
            }
        }
    }
    return Error();
}

Error File::FlushBuffer()
{
    if (!fOpen)
        return Error(kErrNotOpen);
    if (fWriteBuffer == nullptr || fBufferedCount == 0)
        return Error();
    uint64_t written = 0;
    Error err = Write(fWriteBuffer, static_cast<uint64_t>(fBufferedCount), fBufferPosition, written);
    fBufferPosition += written;
    fBufferedCount = 0;
    return err;
}

// ---- File-system questions ----

bool File::Exists() const
{
    struct stat status;
    return !PlatformGetStatData(status) && !S_ISDIR(status.st_mode);
}

bool File::Exists(const UniversalPath& path)
{
    return File(path).Exists();
}

Error File::GetFileSize(const UniversalPath& path, uint64_t& size)
{
    File file(path);
    return file.PlatformGetEOF(&size);
}

unsigned File::GetHardLinkCount() const
{
    struct stat status;
    if (PlatformGetStatData(status) || S_ISDIR(status.st_mode))
        return 0;
    return static_cast<unsigned>(status.st_nlink);
}

int64_t File::GetFileIdentifier() const
{
    struct stat status;
    if (PlatformGetStatData(status))
        return -1;
    return static_cast<int64_t>(status.st_ino);
}

Error File::PlatformGetFileTimes(timespec* accessTime, timespec* modificationTime) const
{
    struct stat status;
    Error err = PlatformGetStatData(status);
    if (err)
        return err;
    if (accessTime != nullptr)
        *accessTime = status.st_atim;
    if (modificationTime != nullptr)
        *modificationTime = status.st_mtim;
    return Error();
}

Error File::GetFileTimes(DateTime* accessTime, DateTime* modificationTime) const
{
    timespec times[2];
    Error err = PlatformGetFileTimes(&times[0], &times[1]);
    if (err)
        return err;
    DateTime* targets[2] = {accessTime, modificationTime};
    for (int i = 0; i < 2; ++i) {
        if (targets[i] == nullptr)
            continue;
        struct tm local;
        const time_t seconds = times[i].tv_sec;
        if (localtime_r(&seconds, &local) == nullptr)
            return Error(65535);
        DateTime value;
        value.SetDate(static_cast<short>(local.tm_mon + 1), static_cast<short>(local.tm_mday),
                      static_cast<short>(local.tm_year + 1900));
        value.SetTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(times[i].tv_nsec / 1000), false);
        value.utcOffset = static_cast<int16_t>(local.tm_gmtoff / 60);
        *targets[i] = value;
    }
    return Error();
}

int64_t File::GetFreeSpaceOnVol()
{
    if (fKind == kKind_Remote)
        return fFreeSpace;
    const uint32_t now = sFreeSpaceClock();
    if (now >= fLastFreeSpaceCheck && now - fLastFreeSpaceCheck < fFreeSpaceInterval)
        return fFreeSpace;
    fLastFreeSpaceCheck = now;
    ++fFreeSpaceMeasurements;
    int64_t bytes = 0;
    if (!fPath.FreeSpaceOnVol(bytes)) {
        fFreeSpace = bytes;
        uint64_t interval = sMinSecsBetweenFreeSpaceChecks;
        if (bytes > sFreeSpaceForMinCheck)
            interval += static_cast<uint64_t>(bytes / sFreeSpaceForMinCheck) - 1;
        fFreeSpaceInterval = static_cast<uint32_t>(std::min<uint64_t>(interval, sMaxSecsBetweenFreeSpaceChecks));
    }
    return fFreeSpace;
}

void File::SetFreeSpaceClockForTesting(uint32_t (*nowSeconds)())
{
    sFreeSpaceClock = nowSeconds != nullptr ? nowSeconds : &MonotonicSeconds;
}

bool File::IsHardLinkedServerBackup() const
{
    struct stat status;
    if (PlatformGetStatData(status) || status.st_nlink < 2)
        return false;
    // The backup set is the file's folder or that folder's parent.
    UniversalPath set(fPath.GetType(), fPath.GetDirectory(), unistring());
    unistring backupName, stamp;
    bool found = false;
    for (int level = 0; level < 2 && !found; ++level) {
        const unsigned n = set.CountPathElements();
        if (n < 2)
            break;
        backupName = set.GetPathElement(n - 1);
        if (UniversalPath::GetBackupNameAndTimestamp(backupName, stamp))
            found = true;
        else
            set.SetToParent();
    }
    if (!found)
        return false;
    UniversalPath parent(set);
    parent.SetToParent();
    std::map<unistring, UniversalPath> sets;
    parent.GetBackupPaths(backupName, sets);
    if (sets.empty())
        return false;
    UniversalPath relative(fPath);
    if (relative.SetRelativeTo(set))
        return false;
    for (const auto& [otherStamp, otherSet] : sets) {
        if (otherStamp == stamp)
            continue;
        UniversalPath candidate(relative);
        if (candidate.SetAbsoluteFrom(otherSet))
            continue;
        struct stat other;
        if (!File(candidate).PlatformGetStatData(other) && other.st_dev == status.st_dev &&
            other.st_ino == status.st_ino)
            return true;
    }
    return false;
}

// ---- Changes on disk ----

Error File::Delete()
{
    if (fOpen)
        return Error(kErrNotOpen);
    return PlatformDelete();
}

Error File::Rename(const unistring& newName)
{
    if (fOpen)
        return Error(kErrNotOpen);
    Error err = PlatformRename(newName);
    if (!err) {
        if (!fPath.GetName().empty())
            fPath.SetName(newName);
        else
            fPath.SetPathElement(fPath.CountPathElements() - 1, newName);
    }
    return err;
}

// ---- Copies ----

Error File::Copy(File& destination, uint32_t chunkSize)
{
    Error err = CopyData(destination, chunkSize, nullptr);
    if (!err)
        err = CopyExtra(destination, chunkSize, false);
    return err;
}

Error File::CopyData(File& destination, uint32_t chunkSize, FileCopyTransformer* transformer)
{
    return PlatformCopyData(destination, chunkSize, transformer);
}

Error File::CopyExtra(File& destination, uint32_t chunkSize, bool keepDestinationTimes)
{
    return PlatformCopyExtra(destination, chunkSize, keepDestinationTimes);
}

Error File::CopyIfNewer(File& destination)
{
    timespec mine{}, theirs{};
    Error err = PlatformGetFileTimes(nullptr, &mine);
    if (err)
        return err;
    if (!destination.PlatformGetFileTimes(nullptr, &theirs) &&
        (theirs.tv_sec > mine.tv_sec || (theirs.tv_sec == mine.tv_sec && theirs.tv_nsec >= mine.tv_nsec)))
        return Error();
    return Copy(destination, kDefaultCopyBufferSize);
}

// ---- Links ----

Error File::GetResolvedPath(UniversalPath& path, bool& isLink)
{
    if (fOpen) {
        path = fPath;
        isLink = fIsLink;
        return Error();
    }
    const unistring key = fPath.GetCommandLineFormat();
    ResolvedPathCache& cache = sResolvedPaths();
    const uint32_t now = NowMilliseconds();
    if (!key.empty()) {
        std::lock_guard<Mutex> guard(cache.sResolvedPathMutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            if (now - it->second.made < kResolvedPathLifetime) {
                isLink = it->second.isLink;
                path = isLink ? it->second.resolvedPath : fPath;
                return Error();
            }
            cache.entries.erase(it);
        }
        if (now - cache.lastCleanup >= kResolvedPathLifetime) {
            for (auto e = cache.entries.begin(); e != cache.entries.end();)
                e = (now - e->second.made >= kResolvedPathLifetime) ? cache.entries.erase(e) : std::next(e);
            cache.lastCleanup = now;
        }
    }
    // readlink runs outside the lock; two threads may resolve the same path, the later store wins.
    Error err = PlatformGetResolvedPath(path, isLink);
    if (!err && !key.empty()) {
        std::lock_guard<Mutex> guard(cache.sResolvedPathMutex);
        ResolvedPathEntry& entry = cache.entries[key];
        entry.resolvedPath = isLink ? path : UniversalPath();
        entry.isLink = isLink;
        entry.made = now;
    }
    return err;
}

void File::ClearResolvedPathCache()
{
    ResolvedPathCache& cache = sResolvedPaths();
    std::lock_guard<Mutex> guard(cache.sResolvedPathMutex);
    cache.entries.clear();
}

bool File::TrySetRemotePath(const unistring& directory)
{
    if (fPath.GetType() != UniversalPath::kType_QBNet)
        return false;
    fPath.SetDirectory(directory);
    return true;
}

// ---- Temporary files ----

void File::SetupTemporaryFile(const unistring& extension)
{
    fKind = kKind_Temporary;
    Directory* folder = Directory::GetTemporaryDirectory();
    const unistring ext = extension.empty() ? unistring(u".tmp") : extension;
    if (folder == nullptr || folder->IsEmptyPath())
        return;
    bool expected = true;
    if (sCleanUp.compare_exchange_strong(expected, false)) {
        QBTempFileDeleteFunctor cleaner;
        if (!folder->ProcessFiles(cleaner, 1))
            cleaner.DeleteFiles();
    }
    unistring prefix;
    PathPlatform::FromUTF8(kTempFilePrefix, prefix);
    for (int attempt = 0; attempt < 128; ++attempt) {
        const unistring name =
            prefix + Decimal(static_cast<unsigned long long>(CurrentPID())) + u"_" + Decimal(sUniqueID.fetch_add(1) + 1) + ext;
        fPath = folder->MakeUniversalPath(name);
        // Created exclusively, so a name another process took, or a planted link, is never reused.
        FilePlatformSpec platformSpec;
        if (fPath.MakePlatformSpec(platformSpec, false))
            continue;
        const int fd = open(platformSpec.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd >= 0) {
            close(fd);
            return;
        }
        if (errno != EEXIST)
            std::this_thread::yield();
    }
}

bool File::SkipTempFolderCleanup()
{
    bool expected = true;
    return sCleanUp.compare_exchange_strong(expected, false);
}

QBTempFileDeleteFunctor::QBTempFileDeleteFunctor() : ForEachFileFunctor(kFilesOnly, 0), fStartTime(NowMilliseconds())
{
}

bool QBTempFileDeleteFunctor::operator()(const UniversalPath& path, bool isDirectory, bool isHidden)
{
    if (!ForEachFileFunctor::operator()(path, isDirectory, isHidden))
        return false;
    bool pass = false;
    const unistring& name = path.GetName();
    static const unistring kPrefix = u"QBTEMPQB";
    if (name.size() >= 9 && name.compare(0, kPrefix.size(), kPrefix) == 0) {
        // The process id follows the prefix: files of a live process are its own business, open
        // or not (another process may be between creating and opening one).
        long long pid = 0;
        size_t i = kPrefix.size();
        while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && pid < 100000000)
            pid = pid * 10 + (name[i++] - u'0');
        const bool alive = i > kPrefix.size() && i < name.size() && name[i] == u'_' &&
                           (pid == CurrentPID() || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (!alive) {
            File file(path);
            if (!file.Open(File::kPermission_ReadWriteAlt)) {
                file.Close();
                pass = static_cast<bool>(file.Delete());
            }
        }
    }
    if (++fCount % 100 == 0 && !fStop) {
        const uint32_t elapsed = NowMilliseconds() - fStartTime;
        if (elapsed >= 10000) {
            fStop = true;
            std::string current;
            PathPlatform::ToUTF8(path.GetUserEntryFormat(), current);
            gDebugger.PrintLine(Debug::kFiles, "QBTempFileDeleteFunctor::operator() stop further processing after " +
                                                   std::to_string(fCount) + " files in " +
                                                   std::to_string(elapsed / 1000) + " seconds, current file = " +
                                                   current);
        }
    }
    return pass;
}

bool QBTempFileDeleteFunctor::operator()(const UniversalPath& path)
{
    if (fStop)
        return false;
    fList.push_back(path);
    return true;
}

void QBTempFileDeleteFunctor::DeleteFiles()
{
    for (const UniversalPath& path : fList)
        File(path).Delete();
}

// ---- Finding files ----

unistring StripPrefixPlatform(const unistring& type)
{
    if (type.CaseInsensitiveEqual(UniversalPath::kType_FilePlatform))
        return UniversalPath::kType_File;
    if (type.CaseInsensitiveEqual(UniversalPath::kType_ImagePlatform))
        return UniversalPath::kType_Image;
    if (type.CaseInsensitiveEqual(UniversalPath::kType_MoviePlatform))
        return UniversalPath::kType_Movie;
    return type;
}

bool FindFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
              bool acceptWithoutCheck, const unistring* type, const unistring* extension,
              FindFileCallback callback, void* context)
{
    for (const UniversalPath& candidate : candidates) {
        if (type != nullptr && !StripPrefixPlatform(candidate.GetType()).CaseInsensitiveEqual(*type))
            continue;
        found = candidate;
        if (!found.IsAbsolute() && found.SetAbsoluteFrom(base))
            continue;
        if (acceptWithoutCheck)
            return true;
        bool exists = File::Exists(found);
        if (!exists && extension != nullptr && !found.HasExtension()) {
            found.SetExtension(*extension);
            exists = File::Exists(found);
        }
        if (callback != nullptr)
            exists = callback(found, context, exists);
        if (exists)
            return true;
    }
    found = UniversalPath();
    return false;
}

bool FindAndCreateFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found,
                       bool acceptWithoutCheck, const unistring* type, const unistring* extension,
                       FindFileCallback callback, void* context, bool create)
{
    if (FindFile(candidates, base, found, acceptWithoutCheck, type, extension, callback, context))
        return true;
    if (!create)
        return false;
    // The first usable candidate is made.
    for (const UniversalPath& candidate : candidates) {
        if (type != nullptr && !StripPrefixPlatform(candidate.GetType()).CaseInsensitiveEqual(*type))
            continue;
        UniversalPath path(candidate);
        if (!path.IsAbsolute() && path.SetAbsoluteFrom(base))
            continue;
        if (extension != nullptr && !path.HasExtension())
            path.SetExtension(*extension);
        File file(path);
        if (!file.PlatformCreate(nullptr)) {
            found = path;
            return true;
        }
    }
    found = UniversalPath();
    return false;
}

} // namespace Vireo
