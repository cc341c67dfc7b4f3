// DiskCache: byte buffers kept under a path-like key (category + sub-path + name), in memory up
// to a memory budget and in files below the category folder up to a disk budget; the least
// recently used idle entries are evicted first. A CacheItem owns a private copy of an object's
// data and keeps its entry from being evicted or removed while it lives.
//
// Files are written under a temporary name in the same folder and linked into place, so a crash
// never leaves a half-written cache file; folders the cache makes are owner-only. Every file read
// back is checked against its recorded MD5 digest and size, and a corrupt entry is dropped.
//
// Thread-safety: every DiskCache operation may be called from any thread. One cache lock guards
// the table, the eviction lists and the totals, and is held across an entry's file work, so an
// entry is never seen half-moved between memory and disk. sDirectoriesLock guards the making and
// removing of folders, which caches sharing a folder tree may do at once. Every CacheItem must be
// deleted before its cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

enum CacheItemPersistence : int {
    kCacheItem_MemoryOnly = 0,
    kCacheItem_MemoryThenDisk = 1,
    kCacheItem_OnDisk = 2,
    kCacheItem_PermanentFile = 3
};

enum CacheItemLoadRequest : int { kCacheLoad_Normal = 0, kCacheLoad_DontKeepInMemory = 1 };

enum CacheEntryState : int { kCacheEntry_NoData = 0, kCacheEntry_InMemory = 1, kCacheEntry_OnDisk = 2 };

class DiskCache;

// One cached object. Guarded by its cache's lock.
class CacheEntry {
public:
    CacheEntry() = default;
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;
    virtual ~CacheEntry() = default;

    unistring fPath;
    unistring fCategory;
    CacheItemPersistence fPersistence = kCacheItem_PermanentFile;
    std::unique_ptr<ByteBuffer> fBuffer;
    unistring fChecksum;
    uint64_t fSize = 0;
    bool fRemoveWhenReleased = false;
    // Retained CacheItems of this entry.
    int32_t fUseCount = 0;
    uint64_t fSerial = 0;
    unistring fActualPath;
    CacheEntryState fState = kCacheEntry_NoData;
    // Its file no longer matches what was written: the entry is dropped, never served.
    bool fCorrupt = false;
};

// The caller's copy of a cached object; retains the entry while it lives.
class CacheItem {
public:
    CacheItem(DiskCache* cache, const unistring& category, const unistring& subPath, const unistring& name,
              ByteBuffer* buffer);
    CacheItem(const CacheItem&) = delete;
    CacheItem& operator=(const CacheItem&) = delete;
    virtual ~CacheItem();

    const unistring& GetCategory() const { return fCategory; }
    const unistring& GetSubPath() const { return fSubPath; }
    const unistring& GetName() const { return fName; }
    ByteBuffer* GetBuffer() const { return fBuffer.get(); }

private:
    friend class DiskCache;
    // For the cache, which has already counted the item's retain under its lock.
    struct AlreadyRetained {};
    CacheItem(DiskCache* cache, const unistring& category, const unistring& subPath, const unistring& name,
              ByteBuffer* buffer, AlreadyRetained);

    DiskCache* fCache;
    unistring fCategory;
    unistring fSubPath;
    unistring fName;
    std::unique_ptr<ByteBuffer> fBuffer;
};

class DiskCache {
public:
    static constexpr uint64_t kUnlimited = ~uint64_t(0);
    static constexpr unsigned kWriteWindow = 1048576;
    static constexpr unsigned kReadWindow = 65536;
    static constexpr uint64_t kProgressSize = 4194304;

    DiskCache(unsigned long memoryLimit, uint64_t diskLimit, uint64_t minimumFreeSpace);
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;
    virtual ~DiskCache();

    // The cache takes the buffer over (it is deleted by the cache, also on an error).
    Error AddObject(ByteBuffer* buffer, const unistring& category, const unistring& subPath, const unistring& name,
                    CacheItemPersistence persistence, CacheItemLoadRequest request, CacheItem** item);
    // The caller keeps its buffer.
    Error AddObjectCopy(ByteBuffer* buffer, const unistring& category, const unistring& subPath,
                        const unistring& name, CacheItemPersistence persistence, CacheItemLoadRequest request,
                        CacheItem** item);
    Error AddObjectWithCopy(ByteBuffer* buffer, const unistring& category, const unistring& subPath,
                            const unistring& name, CacheItemPersistence persistence, CacheItemLoadRequest request,
                            CacheItem** item, bool copy);

    // No item and no error when the cache has no such object.
    Error GetObject(const unistring& category, const unistring& subPath, const unistring& name,
                    const unistring& expectedChecksum, CacheItemLoadRequest request, CacheItem** item);
    Error GetObjectFromMemory(const unistring& category, const unistring& subPath, const unistring& name,
                              const unistring& expectedChecksum, CacheItem** item);

    void RemoveObject(const unistring& category, const unistring& subPath, const unistring& name);
    void RetainObject(const unistring& category, const unistring& subPath, const unistring& name);
    void ReleaseObject(const unistring& category, const unistring& subPath, const unistring& name);

    Error CheckObjectFileData(const unistring& category, const unistring& subPath, const unistring& name,
                              const unistring& expectedChecksum);
    Error GetObjectFileSize(const unistring& category, const unistring& subPath, const unistring& name,
                            unsigned& size);

    void ClearCacheForPath(const unistring& path, bool deleteEverything);
    void PurgeCacheEntriesForPath(const unistring& path);
    void PurgeCacheEntries();

    // The concatenated key; empty when a part would lead outside its category folder (a ".."
    // element, a NUL) or the category is not an absolute folder.
    static unistring ValidateAndConcatenatePaths(const unistring& category, const unistring& subPath,
                                                 const unistring& name);

    // For tests and diagnostics.
    uint64_t GetMemoryUsed();
    uint64_t GetDiskUsed();
    size_t GetEntryCount();
    // The state of the entry on the key, kCacheEntry_NoData when there is none.
    CacheEntryState GetEntryState(const unistring& path);
    unistring GetEntryChecksum(const unistring& path);

private:
    using EntryList = std::map<uint64_t, CacheEntry*>;

    CacheEntry* FindOrLoadEntry(const unistring& path, uint64_t serial);
    Error MakeUniqueCacheKey(const unistring& path, unistring& key, unistring& name,
                             CacheItemPersistence persistence);
    Error SaveCacheEntryToDisk(CacheEntry* entry);
    Error RestoreItemFromFile(CacheEntry* entry, const unistring& expectedChecksum,
                              std::unique_ptr<ByteBuffer>& out);
    Error CopyCacheItemForKey(const unistring& category, const unistring& subPath, const unistring& name,
                              const unistring& expectedChecksum, CacheItemLoadRequest request, bool memoryOnly,
                              CacheItem** item, bool& fileRead);
    void MoveEntry(CacheEntry* entry, CacheEntryState state, uint64_t serial);
    void ListInsert(CacheEntry* entry);
    void ListErase(CacheEntry* entry);
    void RemoveCacheEntry(CacheEntry* entry, bool deleteFile);
    void RemoveFile(CacheEntry* entry);
    void PurgeLocked();
    bool HasFreeSpace(uint64_t needed, uint64_t extra);

    Mutex fLock;
    uint64_t fMemoryUsed = 0;
    uint64_t fDiskUsed = 0;
    unsigned long fMemoryLimit;
    uint64_t fDiskLimit;
    uint64_t fMinimumFreeSpace;
    uint64_t fRequestCounter = 0;
    std::unordered_map<unistring, std::unique_ptr<CacheEntry>> fTable;
    std::unordered_map<unistring, uint64_t> fSuffixCounters;
    EntryList fMemoryList;
    EntryList fDiskList;
    bool fDestroying = false;
};

// The cache folder ("ContainerCache" inside "Quillbase" in the user's caches folder); its volume's
// free space is what the minimum-free-space tests measure. Tests may point it elsewhere.
extern unistring gSharedCachePath;
extern Mutex sDirectoriesLock;
extern DiskCache* gSharedCacheManager;

// Makes the shared cache folder (owner-only) and the engine's cache; nested calls do nothing.
Error CreateSharedCacheManager();
void DisposeSharedCacheManager();

} // namespace Vireo
