#include "Vireo/Support/DiskCache.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Task.h"

namespace Vireo {

unistring gSharedCachePath;
Mutex sDirectoriesLock;
DiskCache* gSharedCacheManager = nullptr;

namespace {

constexpr int kErrCancelled = 1;
constexpr int kErrNoData = 2;
constexpr int kErrNoObject = 10;
constexpr int kErrNoSpace = 809;
constexpr int kErrChecksum = 824;
constexpr int kErrFileMissing = 20405;
constexpr int kErrFileExists = 20406;
constexpr int kErrFileLength = 20408;
constexpr int kErrShortWrite = 20409;
constexpr int kErrNoKey = 65535;
// A bound on the "_n" names tried for one key, so a folder full of files cannot spin us forever.
constexpr uint64_t kMaxSuffixTries = 100000;

std::atomic<uint64_t> sTempCounter{0};
Mutex sSharedLock;
int sSharedCount = 0;

std::string ToUTF8(const unistring& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

unistring FromASCII(const std::string& text) { return unistring(text.begin(), text.end()); }

// The size of a regular file (links are not followed: a link planted in the cache is not ours).
bool RegularFileSize(const std::string& path, uint64_t& size)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool PathExists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

int ErrnoToError(int err)
{
    switch (err) {
    case ENOENT: return kErrFileMissing;
    case EEXIST: return kErrFileExists;
    case ENOSPC:
    case EDQUOT: return kErrNoSpace;
    default: return kErrShortWrite;
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Makes every missing folder of the path's folder, owner-only. Caller holds sDirectoriesLock.
Error CreateFoldersFor(const std::string& filePath)
{
    const std::string folder = FolderOf(filePath);
    size_t pos = 1;
    for (;;) {
        const size_t slash = folder.find('/', pos);
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0) {
            const int err = errno;
            struct stat status;
            if (stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                return Error(err == EEXIST ? kErrFileExists : ErrnoToError(err));
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    struct stat status;
    if (!folder.empty() && (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
        return Error(kErrFileMissing);
    return Error();
}

// "_n" goes before the extension of the last element, as a file name's suffix does.
size_t SuffixPosition(const unistring& path)
{
    const size_t slash = path.rfind(u'/');
    const size_t nameStart = slash == unistring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(u'.');
    if (dot != unistring::npos && dot > nameStart)
        return dot;
    return path.size();
}

unistring ChecksumOf(const char* data, size_t size)
{
    CRCContext context;
    context.Update(data, size);
    CRC crc;
    context.Finalize(crc);
    return crc.ConvertDataToBase16String();
}

int RemoveTreeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

} // namespace

// ---- CacheItem ----

CacheItem::CacheItem(DiskCache* cache, const unistring& category, const unistring& subPath, const unistring& name,
                     ByteBuffer* buffer)
    : fCache(cache), fCategory(category), fSubPath(subPath), fName(name), fBuffer(buffer)
{
    if (fCache)
        fCache->RetainObject(fCategory, fSubPath, fName);
}

CacheItem::CacheItem(DiskCache* cache, const unistring& category, const unistring& subPath, const unistring& name,
                     ByteBuffer* buffer, AlreadyRetained)
    : fCache(cache), fCategory(category), fSubPath(subPath), fName(name), fBuffer(buffer)
{
}

CacheItem::~CacheItem()
{
    if (fCache)
        fCache->ReleaseObject(fCategory, fSubPath, fName);
}

// ---- DiskCache ----

DiskCache::DiskCache(unsigned long memoryLimit, uint64_t diskLimit, uint64_t minimumFreeSpace)
    : fMemoryLimit(memoryLimit), fDiskLimit(diskLimit), fMinimumFreeSpace(minimumFreeSpace)
{
}

DiskCache::~DiskCache()
{
    std::lock_guard<Mutex> guard(fLock);
    fDestroying = true;
    const unsigned long memoryLimit = fMemoryLimit;
    const uint64_t diskLimit = fDiskLimit;
    fMemoryLimit = 0;
    PurgeLocked();
    fDiskLimit = 0;
    PurgeLocked();
    fMemoryLimit = memoryLimit;
    fDiskLimit = diskLimit;
    fMemoryList.clear();
    fDiskList.clear();
    fTable.clear();
}

unistring DiskCache::ValidateAndConcatenatePaths(const unistring& category, const unistring& subPath,
                                                 const unistring& name)
{
    if (category.empty() || category[0] != u'/' || name.empty())
        return unistring();
    unistring path = category + subPath + name;
    if (path.find(u'\0') != unistring::npos || path.back() == u'/')
        return unistring();
    // No element may climb out of the category folder.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == unistring::npos)
            end = path.size();
        if (end - start == 2 && path[start] == u'.' && path[start + 1] == u'.')
            return unistring();
        start = end + 1;
    }
    return path;
}

Error DiskCache::AddObject(ByteBuffer* buffer, const unistring& category, const unistring& subPath,
                           const unistring& name, CacheItemPersistence persistence, CacheItemLoadRequest request,
                           CacheItem** item)
{
    return AddObjectWithCopy(buffer, category, subPath, name, persistence, request, item, false);
}

Error DiskCache::AddObjectCopy(ByteBuffer* buffer, const unistring& category, const unistring& subPath,
                               const unistring& name, CacheItemPersistence persistence,
                               CacheItemLoadRequest request, CacheItem** item)
{
    return AddObjectWithCopy(buffer, category, subPath, name, persistence, request, item, true);
}

Error DiskCache::AddObjectWithCopy(ByteBuffer* buffer, const unistring& category, const unistring& subPath,
                                   const unistring& name, CacheItemPersistence persistence,
                                   CacheItemLoadRequest request, CacheItem** item, bool copy)
{
    if (item)
        *item = nullptr;
    if (!buffer || persistence < kCacheItem_MemoryOnly || persistence > kCacheItem_PermanentFile)
        return Error(kErrNoKey);
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    if (path.empty())
        return Error(kErrNoKey);
    const bool diskOnly =
        persistence == kCacheItem_OnDisk || (persistence == kCacheItem_PermanentFile && request == kCacheLoad_DontKeepInMemory);

    // On an error the caller keeps its buffer.
    std::unique_ptr<ByteBuffer> data;
    if (copy)
        data = std::make_unique<ByteBuffer>(*buffer);
    else
        data.reset(buffer);
    auto fail = [&](Error err) {
        if (!copy)
            (void)data.release();
        return err;
    };
    if (Error err = data->LoadFromStream())
        return fail(err);

    unistring uniqueName;
    std::unique_ptr<ByteBuffer> itemBuffer;
    {
        std::lock_guard<Mutex> guard(fLock);
        unistring key;
        unistring keyName;
        if (Error err = MakeUniqueCacheKey(path, key, keyName, persistence))
            return fail(err);
        if (key.empty())
            return fail(Error(kErrNoKey));
        // The suffix lies in the last element, which is the name's tail.
        const size_t prefix = category.size() + subPath.size();
        if (key.size() < path.size() || key.compare(0, prefix, path, 0, prefix) != 0)
            return fail(Error(kErrNoKey));
        uniqueName = key.substr(prefix);

        auto entry = std::make_unique<CacheEntry>();
        entry->fPath = key;
        entry->fCategory = category;
        entry->fPersistence = persistence;
        entry->fSize = data->GetDataSize();
        entry->fBuffer = std::move(data);
        entry->fState = kCacheEntry_InMemory;
        entry->fSerial = ++fRequestCounter;

        if (persistence >= kCacheItem_OnDisk) {
            if (Error err = SaveCacheEntryToDisk(entry.get())) {
                data = std::move(entry->fBuffer);
                return fail(err);
            }
        }
        if (diskOnly) {
            // Served from the file just written, so the caller sees what a later get will see.
            if (Error err = RestoreItemFromFile(entry.get(), unistring(), itemBuffer)) {
                RemoveFile(entry.get());
                data = std::move(entry->fBuffer);
                return fail(err);
            }
            entry->fBuffer.reset();
            entry->fState = kCacheEntry_OnDisk;
        } else
            itemBuffer = std::make_unique<ByteBuffer>(*entry->fBuffer);

        CacheEntry* raw = entry.get();
        fTable[key] = std::move(entry);
        ListInsert(raw);
        if (item)
            ++raw->fUseCount; // the item's retain, taken before anyone can evict the entry
    }
    if (item)
        *item = new CacheItem(this, category, subPath, uniqueName, itemBuffer.release(), CacheItem::AlreadyRetained{});
    PurgeCacheEntries();
    return Error();
}

Error DiskCache::MakeUniqueCacheKey(const unistring& path, unistring& key, unistring& name,
                                    CacheItemPersistence persistence)
{
    key.clear();
    name.clear();
    if (persistence != kCacheItem_MemoryOnly) {
        std::lock_guard<Mutex> guard(sDirectoriesLock);
        if (Error err = CreateFoldersFor(ToUTF8(path)))
            return Error();
    }
    auto isFree = [&](const unistring& candidate) {
        return fTable.find(candidate) == fTable.end() && !PathExists(ToUTF8(candidate));
    };
    auto nameOf = [](const unistring& candidate) {
        const size_t slash = candidate.rfind(u'/');
        return candidate.substr(slash == unistring::npos ? 0 : slash + 1);
    };
    if (isFree(path)) {
        key = path;
        name = nameOf(path);
        return Error();
    }
    uint64_t& counter = fSuffixCounters[path];
    const size_t at = SuffixPosition(path);
    for (uint64_t n = counter + 1; n <= counter + kMaxSuffixTries; ++n) {
        unistring candidate = path;
        std::string suffix = "_";
        suffix += std::to_string(n);
        candidate.insert(at, FromASCII(suffix));
        if (isFree(candidate)) {
            key = candidate;
            name = nameOf(candidate);
            counter = n;
            return Error();
        }
    }
    return Error();
}

bool DiskCache::HasFreeSpace(uint64_t needed, uint64_t extra)
{
    if (needed == 0)
        return true;
    const int64_t available = GetAvailableSpaceOnVolume(gSharedCachePath);
    // A volume we cannot measure is not taken as full.
    if (available < 0)
        return true;
    return static_cast<uint64_t>(available) + extra >= needed;
}

Error DiskCache::SaveCacheEntryToDisk(CacheEntry* entry)
{
    if (entry->fState != kCacheEntry_InMemory || !entry->fActualPath.empty() || !entry->fBuffer)
        return Error();
    uint64_t needed = 0;
    if (entry->fPersistence == kCacheItem_MemoryThenDisk)
        needed = fMinimumFreeSpace;
    else if (entry->fPersistence != kCacheItem_MemoryOnly)
        needed = fMinimumFreeSpace / 2;
    if (!HasFreeSpace(needed, 0))
        return Error(kErrNoSpace);

    const std::string path = ToUTF8(entry->fPath);
    {
        std::lock_guard<Mutex> guard(sDirectoriesLock);
        if (Error err = CreateFoldersFor(path))
            return err;
    }
    if (PathExists(path))
        return Error(kErrFileExists);

    // Written under a private name in the same folder and linked into place when complete, so the
    // cache path never names a half-written file and an existing file is never replaced.
    const size_t slash = path.rfind('/');
    const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp" +
                             std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++sTempCounter);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error(ErrnoToError(errno));

    CRCContext digest;
    ByteBuffer& buffer = *entry->fBuffer;
    const uint64_t size = buffer.GetDataSize();
    uint64_t written = 0;
    int result = 0;
    // Long writes report progress and may be cancelled by the user.
    std::unique_ptr<Task> task;
    if (size >= kProgressSize) {
        task = std::make_unique<Task>(0, Task::kMode_Cancellable, 0, static_cast<int64_t>(size));
        task->Begin();
    }
    while (written < size && result == 0) {
        if (task && !task->Continue(static_cast<int64_t>(written))) {
            result = kErrCancelled;
            break;
        }
        unsigned count = static_cast<unsigned>(std::min<uint64_t>(size - written, kWriteWindow));
        const char* unit = buffer.GetUnitPointerInternal(static_cast<unsigned>(written), count);
        if (!unit || count == 0) {
            result = kErrNoObject;
            break;
        }
        digest.Update(unit, count);
        unsigned done = 0;
        while (done < count) {
            const ssize_t n = write(fd, unit + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                result = errno == ENOSPC || errno == EDQUOT ? kErrNoSpace : kErrShortWrite;
                break;
            }
            done += static_cast<unsigned>(n);
        }
        written += done;
    }
    if (task)
        task->End();
    if (result == 0 && fsync(fd) != 0)
        result = kErrShortWrite;
    if (close(fd) != 0 && result == 0)
        result = kErrShortWrite;
    if (result == 0 && link(temp.c_str(), path.c_str()) != 0)
        result = errno == EEXIST ? kErrFileExists : kErrShortWrite;
    unlink(temp.c_str());
    if (result != 0)
        return Error(result);

    CRC crc;
    digest.Finalize(crc);
    entry->fChecksum = crc.ConvertDataToBase16String();
    entry->fSize = size;
    entry->fActualPath = entry->fPath;
    if (entry->fPersistence != kCacheItem_PermanentFile)
        fDiskUsed += size;
    return Error();
}

Error DiskCache::RestoreItemFromFile(CacheEntry* entry, const unistring& expectedChecksum,
                                     std::unique_ptr<ByteBuffer>& out)
{
    out.reset();
    if (entry->fActualPath.empty())
        return Error(kErrFileMissing);
    const std::string path = ToUTF8(entry->fActualPath);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Error(errno == ENOENT ? kErrFileMissing : kErrFileLength);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) != entry->fSize || entry->fSize > 0xFFFFFFFFull) {
        entry->fCorrupt = true;
        close(fd);
        return Error(kErrFileLength);
    }
    std::vector<char> bytes;
    try {
        bytes.resize(static_cast<size_t>(entry->fSize));
    } catch (const std::bad_alloc&) {
        close(fd);
        return Error(kErrNoData);
    }
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t want = std::min<size_t>(bytes.size() - got, kReadWindow);
        const ssize_t n = read(fd, bytes.data() + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A file that grew behind our back is as wrong as one that shrank.
    char extra;
    const bool longer = got == bytes.size() && read(fd, &extra, 1) > 0;
    close(fd);
    if (got != bytes.size() || longer) {
        entry->fCorrupt = true;
        return Error(kErrFileLength);
    }

    const unistring checksum = ChecksumOf(bytes.data(), bytes.size());
    // A file that no longer matches what we wrote is never served, asked for a check or not.
    if (!entry->fChecksum.empty() && entry->fChecksum != checksum) {
        entry->fCorrupt = true;
        return Error(kErrChecksum);
    }
    entry->fChecksum = checksum;
    if (!expectedChecksum.empty() && expectedChecksum != checksum)
        return Error(kErrChecksum);
    out = std::make_unique<ByteBuffer>(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    if (out->GetDataSize() != bytes.size()) {
        out.reset();
        return Error(kErrNoData);
    }
    return Error();
}

CacheEntry* DiskCache::FindOrLoadEntry(const unistring& path, uint64_t serial)
{
    auto found = fTable.find(path);
    if (found != fTable.end())
        return found->second.get();
    uint64_t size = 0;
    if (!RegularFileSize(ToUTF8(path), size))
        return nullptr;
    auto entry = std::make_unique<CacheEntry>();
    entry->fPath = path;
    entry->fPersistence = kCacheItem_PermanentFile;
    entry->fActualPath = path;
    entry->fSize = size;
    entry->fState = kCacheEntry_OnDisk;
    entry->fSerial = serial;
    CacheEntry* raw = entry.get();
    fTable[path] = std::move(entry);
    ListInsert(raw);
    return raw;
}

Error DiskCache::CopyCacheItemForKey(const unistring& category, const unistring& subPath, const unistring& name,
                                     const unistring& expectedChecksum, CacheItemLoadRequest request,
                                     bool memoryOnly, CacheItem** item, bool& fileRead)
{
    fileRead = false;
    if (item)
        *item = nullptr;
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    if (path.empty())
        return Error();
    std::unique_ptr<ByteBuffer> itemBuffer;
    {
        std::lock_guard<Mutex> guard(fLock);
        const uint64_t serial = ++fRequestCounter;
        CacheEntry* entry = FindOrLoadEntry(path, serial);
        if (!entry)
            return Error();
        if (entry->fCategory.empty())
            entry->fCategory = category;
        if (entry->fState == kCacheEntry_NoData || (memoryOnly && entry->fState == kCacheEntry_OnDisk))
            return Error();

        const bool diskOnly = entry->fPersistence == kCacheItem_OnDisk ||
                              (entry->fPersistence == kCacheItem_PermanentFile && request == kCacheLoad_DontKeepInMemory);
        Error err;
        if (entry->fState == kCacheEntry_OnDisk) {
            std::unique_ptr<ByteBuffer> loaded;
            err = RestoreItemFromFile(entry, expectedChecksum, loaded);
            fileRead = true;
            if (!err && diskOnly)
                itemBuffer = std::move(loaded);
            else if (!err) {
                entry->fBuffer = std::move(loaded);
                MoveEntry(entry, kCacheEntry_InMemory, serial);
            }
        } else if (diskOnly && !entry->fActualPath.empty()) {
            err = RestoreItemFromFile(entry, expectedChecksum, itemBuffer);
            fileRead = true;
        }
        if (!err && !itemBuffer && entry->fBuffer)
            itemBuffer = std::make_unique<ByteBuffer>(*entry->fBuffer);
        if (!err && !memoryOnly && !expectedChecksum.empty() && !entry->fChecksum.empty() &&
            expectedChecksum != entry->fChecksum)
            err = Error(kErrChecksum);
        if (err) {
            // A file that is short, long or altered is dropped with its entry, never served later.
            const int code = err.GetCode();
            if ((code == kErrFileLength || code == kErrFileMissing || entry->fCorrupt) && entry->fUseCount == 0)
                RemoveCacheEntry(entry, false);
            return err;
        }
        if (!itemBuffer)
            return Error();
        if (entry->fSerial != serial)
            MoveEntry(entry, entry->fState, serial);
        if (item)
            ++entry->fUseCount;
    }
    if (item)
        *item = new CacheItem(this, category, subPath, name, itemBuffer.release(), CacheItem::AlreadyRetained{});
    return Error();
}

Error DiskCache::GetObject(const unistring& category, const unistring& subPath, const unistring& name,
                           const unistring& expectedChecksum, CacheItemLoadRequest request, CacheItem** item)
{
    bool fileRead = false;
    Error err = CopyCacheItemForKey(category, subPath, name, expectedChecksum, request, false, item, fileRead);
    if (fileRead)
        PurgeCacheEntries();
    return err;
}

Error DiskCache::GetObjectFromMemory(const unistring& category, const unistring& subPath, const unistring& name,
                                     const unistring& expectedChecksum, CacheItem** item)
{
    bool fileRead = false;
    Error err =
        CopyCacheItemForKey(category, subPath, name, expectedChecksum, kCacheLoad_Normal, true, item, fileRead);
    if (fileRead)
        PurgeCacheEntries();
    return err;
}

void DiskCache::RemoveObject(const unistring& category, const unistring& subPath, const unistring& name)
{
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    if (found == fTable.end())
        return;
    CacheEntry* entry = found->second.get();
    if (entry->fUseCount <= 0)
        RemoveCacheEntry(entry, false);
    else
        entry->fRemoveWhenReleased = true;
}

void DiskCache::RetainObject(const unistring& category, const unistring& subPath, const unistring& name)
{
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    if (found != fTable.end())
        ++found->second->fUseCount;
}

void DiskCache::ReleaseObject(const unistring& category, const unistring& subPath, const unistring& name)
{
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    if (found == fTable.end())
        return;
    CacheEntry* entry = found->second.get();
    if (entry->fUseCount > 0)
        --entry->fUseCount;
    if (entry->fRemoveWhenReleased && entry->fUseCount == 0)
        RemoveCacheEntry(entry, false);
}

Error DiskCache::CheckObjectFileData(const unistring& category, const unistring& subPath, const unistring& name,
                                     const unistring& expectedChecksum)
{
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    uint64_t size = 0;
    if (path.empty() || !RegularFileSize(ToUTF8(path), size))
        return Error(kErrNoObject);
    CacheEntry probe;
    probe.fPath = path;
    probe.fActualPath = path;
    probe.fSize = size;
    std::unique_ptr<ByteBuffer> data;
    return RestoreItemFromFile(&probe, expectedChecksum, data);
}

Error DiskCache::GetObjectFileSize(const unistring& category, const unistring& subPath, const unistring& name,
                                   unsigned& size)
{
    size = 0;
    const unistring path = ValidateAndConcatenatePaths(category, subPath, name);
    uint64_t fileSize = 0;
    if (path.empty() || !RegularFileSize(ToUTF8(path), fileSize))
        return Error(kErrNoObject);
    if (fileSize > 0xFFFFFFFFull)
        return Error(14);
    size = static_cast<unsigned>(fileSize);
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    if (found != fTable.end() && !found->second->fActualPath.empty() && found->second->fSize != fileSize)
        return Error(kErrChecksum);
    return Error();
}

void DiskCache::ListInsert(CacheEntry* entry)
{
    if (entry->fState == kCacheEntry_InMemory) {
        fMemoryList[entry->fSerial] = entry;
        fMemoryUsed += entry->fSize;
    } else if (entry->fState == kCacheEntry_OnDisk)
        fDiskList[entry->fSerial] = entry;
}

void DiskCache::ListErase(CacheEntry* entry)
{
    if (entry->fState == kCacheEntry_InMemory) {
        if (fMemoryList.erase(entry->fSerial) != 0)
            fMemoryUsed -= std::min(fMemoryUsed, entry->fSize);
    } else if (entry->fState == kCacheEntry_OnDisk)
        fDiskList.erase(entry->fSerial);
}

void DiskCache::MoveEntry(CacheEntry* entry, CacheEntryState state, uint64_t serial)
{
    ListErase(entry);
    entry->fState = state;
    entry->fSerial = serial;
    ListInsert(entry);
}

void DiskCache::RemoveFile(CacheEntry* entry)
{
    if (entry->fActualPath.empty())
        return;
    const std::string file = ToUTF8(entry->fActualPath);
    entry->fActualPath.clear();
    if (entry->fPersistence != kCacheItem_PermanentFile)
        fDiskUsed -= std::min(fDiskUsed, entry->fSize);
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
        const int code = ErrnoToError(errno);
        gDebugger.PrintLine(Debug::kDiskCache, "DiskCache::RemoveCacheEntry: cannot remove disk file [" + file +
                                                   "], Error [" + std::to_string(code) + "]");
    }
    // Emptied folders go, from the file's folder up to and including the category folder.
    std::string top = ToUTF8(entry->fCategory);
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    if (top.empty())
        return;
    std::lock_guard<Mutex> guard(sDirectoriesLock);
    std::string folder = FolderOf(file);
    while (folder.size() >= top.size() && folder.compare(0, top.size(), top) == 0 &&
           (folder.size() == top.size() || folder[top.size()] == '/')) {
        if (rmdir(folder.c_str()) != 0)
            break;
        if (folder.size() == top.size())
            break;
        folder = FolderOf(folder);
    }
}

void DiskCache::RemoveCacheEntry(CacheEntry* entry, bool deleteFile)
{
    ListErase(entry);
    entry->fBuffer.reset();
    if (entry->fPersistence == kCacheItem_MemoryThenDisk || entry->fPersistence == kCacheItem_OnDisk || deleteFile)
        RemoveFile(entry);
    else if (!entry->fActualPath.empty() && entry->fPersistence != kCacheItem_PermanentFile)
        fDiskUsed -= std::min(fDiskUsed, entry->fSize);
    const unistring key = entry->fPath;
    fTable.erase(key); // destroys the entry
}

void DiskCache::PurgeCacheEntries()
{
    std::lock_guard<Mutex> guard(fLock);
    PurgeLocked();
}

void DiskCache::PurgeLocked()
{
    const bool unlimited = fDiskLimit == kUnlimited;
    // 1. Memory: oldest first until the memory budget holds.
    for (auto it = fMemoryList.begin(); it != fMemoryList.end() && fMemoryUsed > fMemoryLimit;) {
        if (fMemoryList.size() <= 1 && fMemoryLimit != 0)
            break;
        const uint64_t serial = it->first;
        CacheEntry* entry = it->second;
        if (entry->fUseCount <= 0) {
            const CacheItemPersistence p = entry->fPersistence;
            if (fDestroying || p == kCacheItem_MemoryOnly || p == kCacheItem_PermanentFile)
                RemoveCacheEntry(entry, false);
            else if (SaveCacheEntryToDisk(entry))
                RemoveCacheEntry(entry, false);
            else {
                ListErase(entry);
                entry->fBuffer.reset();
                entry->fState = kCacheEntry_OnDisk;
                ListInsert(entry);
            }
        }
        it = fMemoryList.upper_bound(serial);
    }

    // 2. Disk: oldest first until the disk budget and the free space hold.
    int64_t grown = 0;
    auto spaceOK = [&]() { return HasFreeSpace(fMinimumFreeSpace, static_cast<uint64_t>(grown)); };
    for (auto it = fDiskList.begin(); it != fDiskList.end();) {
        const uint64_t serial = it->first;
        CacheEntry* entry = it->second;
        const CacheItemPersistence p = entry->fPersistence;
        const bool keep = entry->fUseCount > 0 || unlimited || (fDiskUsed <= fDiskLimit && spaceOK()) ||
                          (fDiskLimit != 0 && fDiskList.size() < 2) ||
                          ((p == kCacheItem_MemoryOnly || p == kCacheItem_PermanentFile) && !fDestroying);
        if (!keep) {
            grown += static_cast<int64_t>(entry->fSize);
            RemoveCacheEntry(entry, false);
        }
        it = fDiskList.upper_bound(serial);
    }

    // 3. Memory again: files of in-memory entries go while the disk budget is exceeded.
    for (auto it = fMemoryList.begin(); it != fMemoryList.end();) {
        const uint64_t serial = it->first;
        CacheEntry* entry = it->second;
        const CacheItemPersistence p = entry->fPersistence;
        const bool keep = entry->fUseCount > 0 || unlimited || (fDiskUsed <= fDiskLimit && spaceOK()) ||
                          (fDiskLimit != 0 && fMemoryList.size() < 2) ||
                          (p != kCacheItem_MemoryThenDisk && !fDestroying);
        if (!keep && !entry->fActualPath.empty()) {
            grown += static_cast<int64_t>(entry->fSize);
            RemoveFile(entry);
        }
        it = fMemoryList.upper_bound(serial);
    }
}

void DiskCache::PurgeCacheEntriesForPath(const unistring& path)
{
    std::lock_guard<Mutex> guard(fLock);
    for (EntryList* list : {&fMemoryList, &fDiskList}) {
        for (auto it = list->begin(); it != list->end();) {
            const uint64_t serial = it->first;
            CacheEntry* entry = it->second;
            if (entry->fCategory == path) {
                if (entry->fUseCount <= 0)
                    RemoveCacheEntry(entry, false);
                else if (entry->fState == kCacheEntry_InMemory) {
                    // In use: it keeps its data but no longer stands for a file of this folder.
                    if (entry->fPersistence == kCacheItem_MemoryThenDisk || entry->fPersistence == kCacheItem_OnDisk)
                        RemoveFile(entry);
                    entry->fPersistence = kCacheItem_MemoryOnly;
                    entry->fActualPath.clear();
                }
            }
            it = list->upper_bound(serial);
        }
    }
}

void DiskCache::ClearCacheForPath(const unistring& path, bool deleteEverything)
{
    PurgeCacheEntriesForPath(path);
    const unistring checked = ValidateAndConcatenatePaths(path, unistring(), FromASCII("x"));
    if (checked.empty())
        return;
    std::string folder = ToUTF8(path);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.size() <= 1)
        return;
    std::lock_guard<Mutex> guard(fLock);
    std::lock_guard<Mutex> dirs(sDirectoriesLock);
    if (deleteEverything)
        nftw(folder.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
    rmdir(folder.c_str());
}

uint64_t DiskCache::GetMemoryUsed()
{
    std::lock_guard<Mutex> guard(fLock);
    return fMemoryUsed;
}

uint64_t DiskCache::GetDiskUsed()
{
    std::lock_guard<Mutex> guard(fLock);
    return fDiskUsed;
}

size_t DiskCache::GetEntryCount()
{
    std::lock_guard<Mutex> guard(fLock);
    return fTable.size();
}

CacheEntryState DiskCache::GetEntryState(const unistring& path)
{
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    return found == fTable.end() ? kCacheEntry_NoData : found->second->fState;
}

unistring DiskCache::GetEntryChecksum(const unistring& path)
{
    std::lock_guard<Mutex> guard(fLock);
    auto found = fTable.find(path);
    return found == fTable.end() ? unistring() : found->second->fChecksum;
}

// ---- The engine's cache ----

Error CreateSharedCacheManager()
{
    std::lock_guard<Mutex> guard(sSharedLock);
    if (sSharedCount++ > 0)
        return Error();
    Directory* caches = Directory::GetDirectory(Directory::kCachesDirectory);
    std::string root;
    if (!caches || caches->GetPlatformPath(root) || root.empty()) {
        sSharedCount = 0;
        return Error(kErrFileMissing);
    }
    const std::string folder = root + "/Quillbase/ContainerCache/";
    {
        std::lock_guard<Mutex> dirs(sDirectoriesLock);
        if (Error err = CreateFoldersFor(folder)) {
            sSharedCount = 0;
            return err;
        }
    }
    unistring path;
    path.ConvertFromStdString(folder);
    gSharedCachePath = path;
    gSharedCacheManager = new DiskCache(134217728ul, 0, 2147483648ull);
    return Error();
}

void DisposeSharedCacheManager()
{
    std::lock_guard<Mutex> guard(sSharedLock);
    if (sSharedCount == 0 || --sSharedCount > 0)
        return;
    delete gSharedCacheManager;
    gSharedCacheManager = nullptr;
}

} // namespace Vireo
