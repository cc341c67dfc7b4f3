// Directory: a folder, named by a UniversalPath with an empty name, and what the system does
// with folders: test, create (one level, with parents, or below a root), delete (empty or with
// everything inside), rename, and walk the entries to a chosen depth with a ForEachFileFunctor
// that filters and handles each one. It also gives the standard folders by DirectoryType (over
// the XDG folders and /proc/self/exe), cached for the process, and the temporary folder.
//
// Thread-safety: a Directory value is used by one thread at a time. The standard-folder cache is
// process-wide and safe to use from any thread; a pointer it returns stays valid for the process.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "Vireo/Support/UniversalPath.h"

namespace Vireo {

class Error;

// The base of every walk: a filter decides which entries the handler sees.
class ForEachFileFunctor {
public:
    enum FilterType : uint32_t { kAllEntries = 0, kFilesOnly = 1, kFoldersOnly = 2 };
    static constexpr uint32_t kFlag_IncludeHidden = 1u;
    static constexpr uint32_t kFlag_WantStatus = 2u;
    static constexpr uint32_t kFlag_WantStatusAlt = 4u;

    explicit ForEachFileFunctor(FilterType filter = kAllEntries, uint32_t flags = 0)
        : fFilter(filter), fFlags(flags)
    {
    }
    virtual ~ForEachFileFunctor() = default;

    // The handler: true to go on (and to descend into a folder entry).
    virtual bool operator()(const UniversalPath& path);
    // The handler used when the status is asked for (flag bit 1 or 2).
    virtual bool operator()(const UniversalPath& path, const struct stat& status);
    // The filter: true to hand the entry to the handler.
    virtual bool operator()(const UniversalPath& path, bool isDirectory, bool isHidden);

    FilterType GetFilter() const { return fFilter; }
    uint32_t GetFlags() const { return fFlags; }
    bool WantsStatus() const { return (fFlags & (kFlag_WantStatus | kFlag_WantStatusAlt)) != 0; }

protected:
    FilterType fFilter;
    uint32_t fFlags;
};

class Directory {
public:
    enum DirectoryType : int {
        kExecutableDirectory = 0,
        kApplicationDirectory = 1,
        kApplicationSupportDirectory = 2,
        kHomeDirectory = 3,
        kLocalizedDirectory = 4,
        kDesktopDirectory = 5,
        kDocumentsDirectory = 6,
        kPreferencesDirectory = 7,
        kRootDirectory = 8,
        kCachesDirectory = 9,
        kSharedDirectory = 13,
        kDirectoryTypeCount = 14
    };

    static constexpr int16_t kDefaultMode = 0775;
    // Walks deeper than this are refused (65535).
    static constexpr uint16_t kMaxWalkDepth = 100;

    Directory() = default;
    // The path's name is not used: a Directory made from a file path names the file's folder.
    explicit Directory(const UniversalPath& path);
    Directory(const Directory&) = default;
    Directory& operator=(const Directory&) = default;

    const UniversalPath& GetPath() const { return fPath; }
    int16_t GetMode() const { return fMode; }
    void SetMode(int16_t mode) { fMode = mode; }
    bool IsEmptyPath() const { return fPath.IsEmpty(); }

    UniversalPath MakeUniversalPath(const unistring& name) const;
    unistring GetChildName() const;
    void SetToChild(const unistring& name) { fPath.SetToChild(name); }
    void SetToParent() { fPath.SetToParent(); }
    bool IsMyChild(const UniversalPath& other) const { return fPath.IsMyChild(other); }
    bool operator==(const Directory& other) const { return fPath == other.fPath; }

    bool Exists() const;
    // True also when the folder cannot be read; hidden entries do not count.
    bool IsEmpty() const;

    Error Create() const;
    Error CreateIfNotExists(bool withParents) const;
    Error CreateAll();
    Error CreateRelativePath(const UniversalPath& relativePath);

    Error Delete() const;
    Error DeleteAll() const;
    Error Rename(const unistring& newName);

    Error ProcessFiles(ForEachFileFunctor& functor, uint16_t depth) const;
    Error EnumerateContents(UniversalPathList& list, ForEachFileFunctor::FilterType filter) const;

    // Owned by their caches; the pointers stay valid for the process.
    static Directory* GetDirectory(DirectoryType type);
    static Directory* GetTemporaryDirectory();
    static Directory* GetLocalizedDirectory(int& language, bool);

    // The platform form of the folder, without a trailing "/".
    Error GetPlatformPath(std::string& posix) const;

private:
    Error WalkLevel(const std::string& folder, ForEachFileFunctor& functor, unsigned level,
                    unsigned maxLevel) const;

    UniversalPath fPath;
    int16_t fMode = 0;
};

// Collects the entries of a walk.
class BuildUniversalPathListFunctor : public ForEachFileFunctor {
public:
    BuildUniversalPathListFunctor(UniversalPathList& list, FilterType filter, bool skipFolders = false)
        : ForEachFileFunctor(filter, 0), fList(list), fSkipFolders(skipFolders)
    {
    }
    bool operator()(const UniversalPath& path) override;
    using ForEachFileFunctor::operator();

private:
    UniversalPathList& fList;
    bool fSkipFolders;
};

// Passes files with one extension (and, on request, folders).
class FileExtensionCheckFunctor : public ForEachFileFunctor {
public:
    FileExtensionCheckFunctor(const unistring& extension, bool includeFolders)
        : ForEachFileFunctor(includeFolders ? kAllEntries : kFilesOnly, 0), fExtension(extension),
          fIncludeFolders(includeFolders)
    {
    }
    bool operator()(const UniversalPath& path, bool isDirectory, bool isHidden) override;
    using ForEachFileFunctor::operator();

protected:
    unistring fExtension;
    bool fIncludeFolders;
};

class BuildPathListExtensionFunctor : public FileExtensionCheckFunctor {
public:
    BuildPathListExtensionFunctor(const unistring& extension, bool includeFolders, UniversalPathList& list)
        : FileExtensionCheckFunctor(extension, includeFolders), fList(list)
    {
    }
    bool operator()(const UniversalPath& path) override;
    using FileExtensionCheckFunctor::operator();

private:
    UniversalPathList& fList;
};

// Deletes files as the walk meets them and lists the folders (and undeletable files).
class DeleteAllListFunctor : public ForEachFileFunctor {
public:
    explicit DeleteAllListFunctor(const UniversalPath& folder);
    bool operator()(const UniversalPath& path) override;
    bool operator()(const UniversalPath& path, bool isDirectory, bool isHidden) override;
    using ForEachFileFunctor::operator();
    // Deletes the list from its end; every entry is tried, the first error is the result.
    Error DeleteAll();

private:
    UniversalPathList fList;
};

class EmptyCheckFunctor : public ForEachFileFunctor {
public:
    EmptyCheckFunctor() : ForEachFileFunctor(kAllEntries, 0) {}
    bool operator()(const UniversalPath& path) override;
    using ForEachFileFunctor::operator();
    bool IsEmpty() const { return fEmpty; }

private:
    bool fEmpty = true;
};

bool IsAppStore();
// MD5 of the text's code units, each fed high byte first.
void unistringMD5(const unistring& text, uint8_t digest[16]);
// Bytes available to the user on the volume of the path; -1 for an empty text or a failure.
int64_t GetAvailableSpaceOnVolume(const unistring& posixPath);
Error CreateOrVerifyDirectoriesForPath(const unistring& posixPath, bool create, UniversalPath& path);

} // namespace Vireo
