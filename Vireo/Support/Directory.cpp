// Directory: folder tests, creation, deletion, walks, standard folders and the temporary folder.

#include "Vireo/Support/Directory.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/UniversalPathUnix.h"

namespace Vireo {

namespace {

enum : int {
    kErrNoUsablePath = 20403,
    kErrNotAFolder = 20500,
    kErrDepth = 65535,
};

std::string TrimTrailingSlashes(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool IsFolder(const std::string& posix)
{
    struct stat status;
    int rc;
    do
        rc = stat(posix.c_str(), &status);
    while (rc != 0 && errno == EINTR);
    return rc == 0 && S_ISDIR(status.st_mode);
}

Directory* MakeFromPosix(const std::string& posix)
{
    auto* folder = new Directory();
    unistring text;
    if (!posix.empty() && posix.size() <= UniversalPath::kMaxPlatformPathBytes && PathPlatform::FromUTF8(posix, text)) {
        UniversalPath path;
        path.SetCommandLineFormat(text, true);
        *folder = Directory(path);
    }
    return folder;
}

std::string EnvironmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    // Relative values are ignored, as the XDG rules ask.
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = EnvironmentFolder("HOME");
    if (!home.empty())
        return home;
    struct passwd entry;
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return result->pw_dir;
    return std::string();
}

std::string ExecutableFolder()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// A folder of ~/.config/user-dirs.dirs ("XDG_DESKTOP_DIR", ...), else home + fallback.
std::string UserDirectory(const char* key, const char* fallback)
{
    const std::string home = HomeFolder();
    std::string config = EnvironmentFolder("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        const std::string prefix = std::string(key) + "=\"";
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
                continue;
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (value.compare(0, 5, "$HOME") == 0)
                value = home + value.substr(5);
            if (!value.empty() && value[0] == '/')
                return value;
        }
    }
    return home.empty() ? std::string() : home + "/" + fallback;
}

std::string StandardFolder(Directory::DirectoryType type)
{
    switch (type) {
    case Directory::kExecutableDirectory:
    case Directory::kApplicationDirectory:
    case Directory::kLocalizedDirectory:
        // A program here has no bundle: the application and its resources sit beside the executable.
        return ExecutableFolder();
    case Directory::kApplicationSupportDirectory: {
        const std::string data = EnvironmentFolder("XDG_DATA_HOME");
        const std::string home = HomeFolder();
        return !data.empty() ? data : home.empty() ? std::string() : home + "/.local/share";
    }
    case Directory::kHomeDirectory:
        return HomeFolder();
    case Directory::kDesktopDirectory:
        return UserDirectory("XDG_DESKTOP_DIR", "Desktop");
    case Directory::kDocumentsDirectory:
        return UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
    case Directory::kPreferencesDirectory: {
        const std::string config = EnvironmentFolder("XDG_CONFIG_HOME");
        const std::string home = HomeFolder();
        return !config.empty() ? config : home.empty() ? std::string() : home + "/.config";
    }
    case Directory::kRootDirectory:
        return "/";
    case Directory::kCachesDirectory: {
        const std::string cache = EnvironmentFolder("XDG_CACHE_HOME");
        const std::string home = HomeFolder();
        return !cache.empty() ? cache : home.empty() ? std::string() : home + "/.cache";
    }
    case Directory::kSharedDirectory:
        return "/home/Shared";
    default:
        return std::string();
    }
}

// The user's temporary folder: $TMPDIR, else a private folder of our own in /var/tmp.
std::string PlatformTemporaryFolder()
{
    const std::string tmp = EnvironmentFolder("TMPDIR");
    if (!tmp.empty() && tmp.size() < 1024 && IsFolder(tmp))
        return TrimTrailingSlashes(tmp);
    const std::string folder = "/var/tmp/qbdb." + std::to_string(static_cast<unsigned long>(geteuid()));
    mkdir(folder.c_str(), 0700);
    // A folder of that name that someone else made, or a link, is not ours to put files in.
    struct stat status;
    if (lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
        (status.st_mode & 022) == 0)
        return folder;
    std::string pattern = folder + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        return pattern;
    return std::string();
}

std::atomic<Directory*> sDirectoryList[Directory::kDirectoryTypeCount];
std::mutex sTemporaryLock;
Directory* sTemporaryDirectory = nullptr;
std::mutex sLocalizedLock;
Directory* sLocalizedDirectory = nullptr;
int sLanguageInUse = -1;

} // namespace

// ---- Functors ----

bool ForEachFileFunctor::operator()(const UniversalPath&)
{
    return false;
}

bool ForEachFileFunctor::operator()(const UniversalPath&, const struct stat&)
{
    return false;
}

bool ForEachFileFunctor::operator()(const UniversalPath&, bool isDirectory, bool isHidden)
{
    if (fFilter == kFilesOnly && isDirectory)
        return false;
    if (fFilter == kFoldersOnly && !isDirectory)
        return false;
    return !isHidden || (fFlags & kFlag_IncludeHidden) != 0;
}

bool BuildUniversalPathListFunctor::operator()(const UniversalPath& path)
{
    if (!(fSkipFolders && path.isFolder()))
        fList.push_back(path);
    return true;
}

bool FileExtensionCheckFunctor::operator()(const UniversalPath& path, bool isDirectory, bool isHidden)
{
    if (!ForEachFileFunctor::operator()(path, isDirectory, isHidden))
        return false;
    if (isDirectory)
        return fIncludeFolders;
    return path.GetExtension() == fExtension;
}

bool BuildPathListExtensionFunctor::operator()(const UniversalPath& path)
{
    if (!(fIncludeFolders && path.isFolder()))
        fList.push_back(path);
    return true;
}

DeleteAllListFunctor::DeleteAllListFunctor(const UniversalPath& folder) : ForEachFileFunctor(kAllEntries, kFlag_IncludeHidden)
{
    fList.push_back(folder);
}

bool DeleteAllListFunctor::operator()(const UniversalPath& path, bool isDirectory, bool)
{
    if (isDirectory)
        return true;
    File file(path);
    return static_cast<bool>(file.Delete());
}

bool DeleteAllListFunctor::operator()(const UniversalPath& path)
{
    fList.push_back(path);
    return true;
}

Error DeleteAllListFunctor::DeleteAll()
{
    Error first;
    for (auto it = fList.rbegin(); it != fList.rend(); ++it) {
        Error err;
        if (!it->GetName().empty()) {
            File file(*it);
            err = file.Delete();
        } else {
            err = Directory(*it).Delete();
        }
        if (err && !first)
            first = err;
    }
    return first;
}

bool EmptyCheckFunctor::operator()(const UniversalPath&)
{
    fEmpty = false;
    return false;
}

// ---- Directory ----

Directory::Directory(const UniversalPath& path)
{
    if (path.IsEmpty())
        return;
    const unistring& type = path.GetType();
    const bool keep = type.size() >= 4 && unistring(type.substr(0, 4)).CaseInsensitiveEqual(UniversalPath::kType_File);
    fPath = UniversalPath(keep ? type : UniversalPath::kType_File, path.GetDirectory(), unistring());
}

UniversalPath Directory::MakeUniversalPath(const unistring& name) const
{
    return UniversalPath(fPath.GetType(), fPath.GetDirectory(), name);
}

unistring Directory::GetChildName() const
{
    const unsigned n = fPath.CountPathElements();
    return n == 0 ? unistring() : fPath.GetPathElement(n - 1);
}

Error Directory::GetPlatformPath(std::string& posix) const
{
    FilePlatformSpec platformSpec;
    Error err = fPath.MakePlatformSpec(platformSpec, false);
    if (err)
        return err;
    posix = TrimTrailingSlashes(platformSpec.str());
    return Error();
}

bool Directory::Exists() const
{
    std::string posix;
    return !GetPlatformPath(posix) && IsFolder(posix);
}

bool Directory::IsEmpty() const
{
    EmptyCheckFunctor check;
    ProcessFiles(check, 1);
    return check.IsEmpty();
}

Error Directory::Create() const
{
    std::string posix;
    Error err = GetPlatformPath(posix);
    if (err)
        return err;
    if (mkdir(posix.c_str(), fMode != 0 ? static_cast<mode_t>(fMode) : static_cast<mode_t>(kDefaultMode)) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

Error Directory::CreateIfNotExists(bool withParents) const
{
    if (Exists())
        return Error();
    if (withParents) {
        Directory parent(*this);
        parent.SetToParent();
        if (parent.fPath.GetDirectory() != fPath.GetDirectory() && parent.fPath.IsValid()) {
            Error err = parent.CreateIfNotExists(true);
            if (err)
                return err;
        }
    }
    return Create();
}

Error Directory::CreateAll()
{
    if (fPath.GetDirectory().empty())
        return Error(kErrNoUsablePath);
    const UniversalPath root = fPath.GetRootPath();
    Directory rootFolder(root);
    if (!rootFolder.Exists())
        return Error(kErrNoUsablePath);
    rootFolder.fMode = fMode;
    UniversalPath relative(fPath);
    Error err = relative.SetRelativeTo(root);
    if (err)
        return err;
    if (relative.IsAbsolute())
        return CreateIfNotExists(true);
    return rootFolder.CreateRelativePath(relative);
}

Error Directory::CreateRelativePath(const UniversalPath& relativePath)
{
    if (relativePath.IsAbsolute())
        return Error(kErrNoUsablePath);
    Error err = CreateIfNotExists(false);
    if (err)
        return err;
    const unsigned n = relativePath.CountPathElements();
    for (unsigned i = 0; i < n; ++i) {
        const unistring element = relativePath.GetPathElement(i);
        if (element.empty())
            continue;
        SetToChild(element);
        err = CreateIfNotExists(false);
        if (err)
            return err;
    }
    return Error();
}

Error Directory::Delete() const
{
    std::string posix;
    Error err = GetPlatformPath(posix);
    if (err)
        return err;
    if (rmdir(posix.c_str()) == 0)
        return Error();
    const int firstErr = errno;
    if (firstErr != ENOTEMPTY)
        return ConvertUnixError(firstErr, 0);
    // A folder that holds only the Finder's ".DS_Store" counts as empty.
    DIR* dir = opendir(posix.c_str());
    if (dir == nullptr)
        return ConvertUnixError(firstErr, 0);
    int count = 0;
    bool onlyStore = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ++count;
        if (std::strcmp(entry->d_name, ".DS_Store") != 0)
            onlyStore = false;
    }
    closedir(dir);
    if (count != 1 || !onlyStore)
        return ConvertUnixError(firstErr, 0);
    const std::string store = posix + "/.DS_Store";
    struct stat status;
    if (lstat(store.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return ConvertUnixError(firstErr, 0);
    unlink(store.c_str());
    if (rmdir(posix.c_str()) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

Error Directory::DeleteAll() const
{
    std::string posix;
    Error err = GetPlatformPath(posix);
    if (err)
        return err;
    // A link to a folder is removed itself; the folder it points to is not emptied.
    struct stat status;
    if (lstat(posix.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return unlink(posix.c_str()) == 0 ? Error() : ConvertUnixError(errno, 0);
    DeleteAllListFunctor list(fPath);
    err = ProcessFiles(list, kMaxWalkDepth);
    if (err)
        return err;
    return list.DeleteAll();
}

Error Directory::Rename(const unistring& newName)
{
    Error err = RenameFileOrDirectory(fPath, newName, false);
    if (!err) {
        fPath.SetToParent();
        fPath.SetToChild(newName);
    }
    return err;
}

Error Directory::ProcessFiles(ForEachFileFunctor& functor, uint16_t depth) const
{
    if (depth > kMaxWalkDepth)
        return Error(kErrDepth);
    std::string posix;
    Error err = GetPlatformPath(posix);
    if (err)
        return err;
    return WalkLevel(posix, functor, 1, depth);
}

Error Directory::WalkLevel(const std::string& folder, ForEachFileFunctor& functor, unsigned level,
                           unsigned maxLevel) const
{
    if (level > maxLevel)
        return Error();
    if (folder.size() > UniversalPath::kMaxPlatformPathBytes)
        return Error(kErrNoUsablePath);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return Error(kErrNotAFolder);
    const std::string prefix = folder == "/" ? folder : folder + "/";
    Error result;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string entryPath = prefix + name;
        struct stat status {};
        bool haveStatus = false;
        if (functor.WantsStatus()) {
            if (lstat(entryPath.c_str(), &status) != 0)
                continue;
            haveStatus = true;
        }
        bool isDirectory;
        if (entry->d_type == DT_UNKNOWN) {
            if (!haveStatus && lstat(entryPath.c_str(), &status) != 0)
                continue;
            isDirectory = S_ISDIR(status.st_mode);
        } else {
            isDirectory = entry->d_type == DT_DIR; // links are entries, never followed
        }
        const std::string text = isDirectory ? entryPath + "/" : entryPath;
        if (text.size() > UniversalPath::kMaxPlatformPathBytes)
            continue;
        UniversalPath path;
        if (path.Set(FilePlatformSpec(text.c_str()), isDirectory))
            continue; // a name that is not UTF-8 has no path
        if (!functor(path, isDirectory, name[0] == '.'))
            continue;
        const bool goOn = haveStatus ? functor(path, status) : functor(path);
        if (!goOn)
            break;
        if (isDirectory && level < maxLevel) {
            result = WalkLevel(entryPath, functor, level + 1, maxLevel);
            if (result)
                break;
        }
    }
    closedir(dir);
    return result;
}

Error Directory::EnumerateContents(UniversalPathList& list, ForEachFileFunctor::FilterType filter) const
{
    BuildUniversalPathListFunctor build(list, filter);
    return ProcessFiles(build, 1);
}

Directory* Directory::GetDirectory(DirectoryType type)
{
    if (type < 0 || type >= kDirectoryTypeCount)
        return nullptr;
    std::atomic<Directory*>& slot = sDirectoryList[type];
    Directory* current = slot.load(std::memory_order_acquire);
    if (current != nullptr)
        return current;
    Directory* made = MakeFromPosix(StandardFolder(type));
    // Two threads may race to fill the slot: one object stays, the other is dropped.
    if (!slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
        delete made;
        return current;
    }
    return made;
}

Directory* Directory::GetTemporaryDirectory()
{
    std::lock_guard<std::mutex> guard(sTemporaryLock);
    if (sTemporaryDirectory == nullptr) {
        sTemporaryDirectory = MakeFromPosix(PlatformTemporaryFolder());
        return sTemporaryDirectory;
    }
    if (sTemporaryDirectory->Exists())
        return sTemporaryDirectory;
    // Re-made in place, so pointers handed out before stay valid.
    std::unique_ptr<Directory> again(MakeFromPosix(PlatformTemporaryFolder()));
    if (!(*again == *sTemporaryDirectory))
        *sTemporaryDirectory = *again;
    return sTemporaryDirectory;
}

Directory* Directory::GetLocalizedDirectory(int& language, bool)
{
    std::lock_guard<std::mutex> guard(sLocalizedLock);
    if (sLocalizedDirectory == nullptr) {
        sLanguageInUse = language;
        sLocalizedDirectory = MakeFromPosix(StandardFolder(kLocalizedDirectory));
    }
    language = sLanguageInUse;
    return sLocalizedDirectory;
}

// ---- Free functions ----

bool IsAppStore()
{
    return false; // no store bundles on this platform
}

void unistringMD5(const unistring& text, uint8_t digest[16])
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    unsigned size = 16;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        std::memset(digest, 0, 16);
}

int64_t GetAvailableSpaceOnVolume(const unistring& posixPath)
{
    std::string bytes;
    if (posixPath.empty() || !PathPlatform::ToUTF8(posixPath, bytes))
        return -1;
    struct statvfs info;
    if (statvfs(bytes.c_str(), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

Error CreateOrVerifyDirectoriesForPath(const unistring& posixPath, bool create, UniversalPath& path)
{
    path = UniversalPath();
    std::string bytes;
    if (!PathPlatform::ToUTF8(posixPath, bytes))
        return Error(20301);
    // The root is the volume that holds the path: a mounted volume's folder, else the first "/".
    size_t rootEnd;
    std::string mount;
    unistring volume;
    if (PathPlatform::VolumeOfPath(bytes, false, mount, volume))
        rootEnd = mount.size() + 1;
    else {
        const size_t slash = bytes.find('/');
        rootEnd = slash == std::string::npos ? 0 : slash + 1;
    }
    unistring rootText;
    PathPlatform::FromUTF8(bytes.substr(0, rootEnd), rootText);
    UniversalPath rootPath;
    if (rootText.empty() || !rootPath.SetCommandLineFormat(rootText))
        return Error(kErrNotAFolder);
    Directory folder(rootPath);
    if (!folder.Exists())
        return Error(kErrNotAFolder);
    size_t pos = rootEnd;
    for (;;) {
        const size_t slash = bytes.find('/', pos);
        if (slash == std::string::npos)
            break;
        const std::string element = bytes.substr(pos, slash - pos);
        pos = slash + 1;
        if (element.empty() || element == ".")
            continue;
        unistring name;
        PathPlatform::FromUTF8(element, name);
        folder.SetToChild(name);
        if (create && !folder.Exists()) {
            Error err = folder.Create();
            if (err)
                return err;
        }
    }
    unistring name;
    PathPlatform::FromUTF8(bytes.substr(pos), name);
    path = folder.MakeUniversalPath(name);
    return Error();
}

} // namespace Vireo
