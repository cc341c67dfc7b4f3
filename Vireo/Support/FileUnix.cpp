// The POSIX layer of File: descriptors, open-file-description locks, positioned I/O, status,
// renames, data and metadata copies, and the errno table.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/UniversalPathUnix.h"

namespace Vireo {

namespace {

enum : int {
    kErrNotOpen = 20404,
    kErrNotFound = 20405,
    kErrAlreadyOpen = 20407,
    kErrUnknown = 65535,
};

// A descriptor that cannot make progress (EAGAIN) is retried this many times, a millisecond apart,
// so that a stuck device ends in an error instead of a hang.
constexpr int kMaxAgainRetries = 2000;

bool RetryAfter(int err, int& againCount)
{
    if (err == EINTR)
        return true;
    if (err == EAGAIN && ++againCount <= kMaxAgainRetries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    return false;
}

// Open flags and lock of each permission; every open is close-on-exec and non-blocking (a FIFO
// must not hang the open).
struct PermissionMode {
    int access;
    short lock; // F_RDLCK, F_WRLCK or -1
};

PermissionMode ModeOf(File::Permission permission)
{
    switch (permission) {
    case File::kPermission_Read:
    case File::kPermission_ReadAlt:
        return {O_RDONLY, F_RDLCK};
    case File::kPermission_Write:
        return {O_WRONLY, F_WRLCK};
    case File::kPermission_ReadWrite:
    case File::kPermission_ReadWriteAlt:
        return {O_RDWR, F_WRLCK};
    case File::kPermission_ReadWriteUnlocked:
        return {O_RDWR, -1};
    case File::kPermission_ReadUnlocked:
    default:
        return {O_RDONLY, -1};
    }
}

// Takes a whole-file lock owned by the open file description, so that it conflicts with every
// other open of the file, in this process or another. 0, or the errno of the failure; a file
// system without such locks counts as success without a lock.
int LockDescriptor(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int rc;
    do
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    const int err = errno;
    if (err == EINVAL || err == ENOLCK || err == EOPNOTSUPP)
        return 0;
    return err == EAGAIN ? EACCES : err;
}

// The time a read or write takes is charged to the calling thread as a wait.
class WaitCharge {
public:
    WaitCharge() : fThread(Thread::CurrentThread()) { fThread->BeginWait(); }
    ~WaitCharge() { fThread->EndWait(); }
    WaitCharge(const WaitCharge&) = delete;
    WaitCharge& operator=(const WaitCharge&) = delete;

private:
    Thread* fThread;
};

void CloseQuietly(int fd)
{
    if (fd >= 0)
        close(fd); // never retried: Linux releases the descriptor even when close fails
}

Error StatPath(const std::string& posix, struct stat& status)
{
    int rc;
    do
        rc = stat(posix.c_str(), &status);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? Error() : ConvertUnixError(errno);
}

std::string TrimTrailingSlashes(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The path of the item renamed: its name, or for a folder path its last element, replaced.
Error RenamedPath(const UniversalPath& path, const unistring& newName, std::string& from, std::string& to)
{
    UniversalPath target(path);
    if (!path.GetName().empty()) {
        target.SetName(newName);
    } else {
        const unsigned n = path.CountPathElements();
        if (n == 0)
            return Error(kErrNotFound);
        target.SetPathElement(n - 1, newName);
    }
    FilePlatformSpec a, b;
    Error err = path.MakePlatformSpec(a, false);
    if (!err)
        err = target.MakePlatformSpec(b, false);
    if (err)
        return err;
    from = TrimTrailingSlashes(a.str());
    to = TrimTrailingSlashes(b.str());
    return Error();
}

void CopyAttributes(const char* from, const char* to)
{
    const ssize_t size = listxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t got = listxattr(from, names.data(), names.size());
    if (got <= 0)
        return;
    names.resize(static_cast<size_t>(got));
    for (size_t pos = 0; pos < names.size();) {
        const char* name = names.c_str() + pos;
        pos += std::strlen(name) + 1;
        const ssize_t vsize = getxattr(from, name, nullptr, 0);
        if (vsize < 0)
            continue;
        std::string value(static_cast<size_t>(vsize), '\0');
        const ssize_t vgot = getxattr(from, name, value.data(), value.size());
        if (vgot >= 0)
            setxattr(to, name, value.data(), static_cast<size_t>(vgot), 0);
    }
}

// Access and modification times in whole seconds.
void CopyFileTimes(const char* path, const struct stat& times)
{
    timespec t[2];
    t[0].tv_sec = times.st_atim.tv_sec;
    t[0].tv_nsec = 0;
    t[1].tv_sec = times.st_mtim.tv_sec;
    t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path, t, 0);
}

} // namespace

// ---- errno table ----

Error ConvertUnixError(int err)
{
    switch (err) {
    case 0:
        return Error();
    case EPERM:
    case ENXIO:
    case EACCES:
    case EMFILE:
    case EROFS:
        return Error(20402);
    case ENOENT:
    case EBADF:
    case EINVAL:
        return Error(20405);
    case EIO:
    case EPIPE:
        return Error(20410);
    case ENOMEM:
    case ENOBUFS:
        return Error(2);
    case EEXIST:
        return Error(20406);
    case EXDEV:
        return Error(20417);
    case ENOTDIR:
    case ENAMETOOLONG:
        return Error(20403);
    case EISDIR:
        return Error(20412);
    case ENFILE:
        return Error(20413);
    case EFBIG:
    case EDQUOT:
        return Error(20409);
    case ENOSPC:
        return Error(809);
    case EAGAIN:
        return Error(20408);
    case ENOTSUP:
        return Error(20411);
    case ENOTEMPTY:
        return Error(20501);
    default:
        return Error(kErrUnknown);
    }
}

Error ConvertUnixError(int err, uint64_t offset)
{
    Error result = ConvertUnixError(err);
    if (err == 0)
        return result;
    ErrorDetail detail(result.GetCode(), err, static_cast<int64_t>(offset));
    result.Set(detail);
    return result;
}

std::string GetForkPath(const std::string& posixPath, File::Fork fork)
{
    return fork == File::kResourceFork ? posixPath + File::kResourceForkPath : posixPath;
}

Error RenameFileOrDirectory(const UniversalPath& path, const unistring& newName, bool replace)
{
    std::string from, to;
    Error err = RenamedPath(path, newName, from, to);
    if (err)
        return err;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0)
        return Error();
    if (replace || (errno != EINVAL && errno != ENOSYS))
        return ConvertUnixError(errno, 0);
    // A file system without no-replace renames: a file is linked then unlinked, which cannot
    // replace; a folder is checked first.
    struct stat status;
    if (lstat(from.c_str(), &status) != 0)
        return ConvertUnixError(errno, 0);
    if (!S_ISDIR(status.st_mode)) {
        if (link(from.c_str(), to.c_str()) != 0)
            return ConvertUnixError(errno, 0);
        if (unlink(from.c_str()) != 0)
            return ConvertUnixError(errno, 0);
        return Error();
    }
    if (lstat(to.c_str(), &status) == 0)
        return ConvertUnixError(EEXIST, 0);
    if (rename(from.c_str(), to.c_str()) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

int File::SetOpenFileLimitToMaximum()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? 10240 : limit.rlim_max;
    if (limit.rlim_cur == target)
        return static_cast<int>(std::min<rlim_t>(limit.rlim_max, 0x7FFFFFFF));
    limit.rlim_cur = target;
    return setrlimit(RLIMIT_NOFILE, &limit);
}

// ---- File: platform layer ----

Error File::GetPlatformPath(FilePlatformSpec& platformSpec) const
{
    FilePlatformSpec base;
    Error err = fPath.MakePlatformSpec(base, false);
    if (err)
        return err;
    if (fFork == kResourceFork)
        platformSpec = GetForkPath(base.str(), fFork).c_str();
    else
        platformSpec = base;
    return Error();
}

Error File::PlatformOpen(Permission permission, uint32_t options)
{
    FilePlatformSpec platformSpec;
    Error err = GetPlatformPath(platformSpec);
    if (err)
        return err;
    const PermissionMode mode = ModeOf(permission);
    int flags = mode.access | O_CLOEXEC | O_NONBLOCK;
    if (options & kOpenOption_Sync)
        flags |= O_SYNC;
    int fd;
    do
        fd = open(platformSpec.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ConvertUnixError(errno == EAGAIN ? EACCES : errno, 0);
    if (mode.lock != -1) {
        const int lockErr = LockDescriptor(fd, mode.lock);
        if (lockErr != 0) {
            CloseQuietly(fd);
            return ConvertUnixError(lockErr, 0);
        }
    }
    if (options & kOpenOption_NoCache)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    fDescriptor = fd;
    fOpen = true;
    fReadOnly = mode.access == O_RDONLY;
    return Error();
}

Error File::PlatformCreate(const mode_t* mode)
{
    FilePlatformSpec platformSpec;
    Error err = GetPlatformPath(platformSpec);
    if (err)
        return err;
    // Lock before emptying: a file that another open holds is left whole.
    int fd;
    do
        fd = open(platformSpec.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, mode != nullptr ? *mode : 0664);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ConvertUnixError(errno == EAGAIN ? EACCES : errno, 0);
    const int lockErr = LockDescriptor(fd, F_WRLCK);
    if (lockErr != 0) {
        CloseQuietly(fd);
        return ConvertUnixError(lockErr, 0);
    }
    int rc;
    do
        rc = ftruncate(fd, 0);
    while (rc != 0 && errno == EINTR);
    const int truncErr = rc != 0 ? errno : 0;
    rc = close(fd);
    const int closeErr = rc != 0 && errno != EINTR ? errno : 0;
    if (truncErr != 0)
        return ConvertUnixError(truncErr, 0);
    return ConvertUnixError(closeErr, 0);
}

Error File::PlatformClose()
{
    const int rc = close(fDescriptor);
    const int err = rc != 0 ? errno : 0;
    // The descriptor is gone whatever close reports; retrying could close another file.
    fDescriptor = -1;
    fOpen = false;
    if (err == 0 || err == EINTR)
        return Error();
    return ConvertUnixError(err, 0);
}

Error File::PlatformDelete()
{
    FilePlatformSpec platformSpec;
    Error err = GetPlatformPath(platformSpec);
    if (err)
        return err;
    if (unlink(platformSpec.c_str()) != 0)
        return ConvertUnixError(errno, 0);
    fDescriptor = -1;
    return Error();
}

Error File::PlatformRename(const unistring& newName)
{
    if (fFork != kDataFork)
        return Error(kErrUnknown);
    std::string from, to;
    Error err = RenamedPath(fPath, newName, from, to);
    if (err)
        return err;
    if (rename(from.c_str(), to.c_str()) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

Error File::PlatformGetStatData(struct stat& status) const
{
    std::memset(&status, 0, sizeof(status));
    if (fOpen) {
        int rc;
        do
            rc = fstat(fDescriptor, &status);
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? Error() : ConvertUnixError(errno);
    }
    FilePlatformSpec platformSpec;
    Error err = GetPlatformPath(platformSpec);
    if (err)
        return err;
    return StatPath(platformSpec.str(), status);
}

Error File::PlatformGetEOF(uint64_t* size)
{
    if (fOpen) {
        const off_t end = lseek(fDescriptor, 0, SEEK_END);
        if (end >= 0) {
            *size = static_cast<uint64_t>(end);
            return Error();
        }
    }
    struct stat status;
    Error err = PlatformGetStatData(status);
    if (err)
        return err;
    if (S_ISDIR(status.st_mode))
        return Error(kErrNotFound);
    *size = static_cast<uint64_t>(status.st_size);
    return Error();
}

Error File::PlatformSetEOF(uint64_t length)
{
    if (!fOpen)
        return Error(kErrNotOpen);
    int rc;
    do
        rc = ftruncate(fDescriptor, static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? Error() : ConvertUnixError(errno, length);
}

Error File::PlatformSetSeek(int64_t offset, SeekMode mode)
{
    if (!fOpen)
        return Error(kErrNotOpen);
    const int whence = mode == kSeekFromStart ? SEEK_SET : mode == kSeekFromEnd ? SEEK_END : SEEK_CUR;
    if (lseek(fDescriptor, static_cast<off_t>(offset), whence) < 0)
        return ConvertUnixError(errno, static_cast<uint64_t>(offset));
    return Error();
}

Error File::PlatformGetSeek(int64_t& offset)
{
    if (!fOpen)
        return Error(kErrNotOpen);
    const off_t at = lseek(fDescriptor, 0, SEEK_CUR);
    if (at < 0)
        return ConvertUnixError(errno, 0);
    offset = at;
    return Error();
}

Error File::PlatformReadSync(void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesRead)
{
    bytesRead = 0;
    if (!fOpen)
        return Error(kErrNotOpen);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    int again = 0;
    WaitCharge charge;
    // A short count is read on until the end of the file, so that only the end gives 20401.
    while (bytesRead < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - bytesRead, 0x40000000));
        const ssize_t n = pread(fDescriptor, p + bytesRead, want, static_cast<off_t>(offset + bytesRead));
        if (n < 0) {
            if (RetryAfter(errno, again))
                continue;
            return ConvertUnixError(errno, offset + bytesRead);
        }
        if (n == 0)
            break;
        bytesRead += static_cast<uint64_t>(n);
    }
    lseek(fDescriptor, static_cast<off_t>(offset + size), SEEK_SET);
    return bytesRead < size ? Error(20401) : Error();
}

Error File::PlatformWriteSync(const void* buffer, uint64_t size, uint64_t offset, uint64_t& bytesWritten)
{
    bytesWritten = 0;
    if (!fOpen)
        return Error(kErrNotOpen);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    int again = 0;
    WaitCharge charge;
    // Only a complete write succeeds: a partial one goes on, a stalled one is an I/O error.
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, 0x40000000));
        const ssize_t n = pwrite(fDescriptor, p + done, want, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (RetryAfter(errno, again))
                continue;
            return ConvertUnixError(errno, offset + done);
        }
        if (n == 0)
            return ConvertUnixError(EIO, offset + done);
        done += static_cast<uint64_t>(n);
    }
    lseek(fDescriptor, static_cast<off_t>(offset + size), SEEK_SET);
    bytesWritten = size;
    return Error();
}

Error File::PlatformGetResolvedPath(UniversalPath& path, bool& isLink)
{
    isLink = false;
    FilePlatformSpec platformSpec;
    Error err = fPath.MakePlatformSpec(platformSpec, false);
    if (err)
        return err;
    const std::string posix = TrimTrailingSlashes(platformSpec.str());
    char target[1024];
    const ssize_t n = readlink(posix.c_str(), target, sizeof(target) - 1);
    if (n < 0) {
        if (errno == EINVAL) {
            path = fPath;
            return Error();
        }
        return ConvertUnixError(errno);
    }
    target[n] = 0;
    std::string text(target, static_cast<size_t>(n));
    // A relative link is relative to the link's own folder, not to the working folder.
    if (text.empty() || text[0] != '/') {
        const size_t slash = posix.rfind('/');
        text = (slash == std::string::npos ? std::string() : posix.substr(0, slash + 1)) + text;
    }
    if (text.size() > UniversalPath::kMaxPlatformPathBytes)
        return Error(20301);
    UniversalPath resolved;
    err = resolved.Set(FilePlatformSpec(text.c_str()));
    if (err)
        return err;
    path = resolved;
    isLink = true;
    return Error();
}

Error File::PlatformCopyData(File& destination, uint32_t chunkSize, FileCopyTransformer* transformer)
{
    if (destination.IsOpen())
        return Error(kErrAlreadyOpen);
    const bool wasOpen = fOpen;
    Error err;
    if (!wasOpen)
        err = Open(kPermission_Read);
    uint64_t size = 0;
    if (!err)
        err = PlatformGetEOF(&size);
    if (!err && !destination.Exists())
        err = destination.PlatformCreate(nullptr);
    if (!err)
        err = destination.Open(kPermission_Write);
    if (!err)
        destination.PlatformSetEOF(size);
    if (err) {
        if (destination.IsOpen())
            destination.Close();
        if (!wasOpen && fOpen)
            Close();
        return err;
    }

    uint64_t chunk = chunkSize <= 4096 ? chunkSize : chunkSize - chunkSize % 4096;
    std::unique_ptr<uint8_t[]> buffer;
    if (size > 65536 && chunk > 65536)
        buffer.reset(new (std::nothrow) uint8_t[chunk]);
    if (!buffer) {
        chunk = 65536;
        buffer.reset(new uint8_t[chunk]);
    }
    Task task(4, Task::kMode_Cancellable, 0, static_cast<int64_t>(size));
    const unistring title = destination.GetPath().GetName();
    task.Begin(&title);
    uint64_t offset = 0;
    int again = 0;
    for (;;) {
        const ssize_t got = pread(fDescriptor, buffer.get(), chunk, static_cast<off_t>(offset));
        if (got < 0) {
            if (RetryAfter(errno, again))
                continue;
            err = ConvertUnixError(errno, offset);
            break;
        }
        if (got == 0)
            break;
        if (transformer != nullptr)
            transformer->Transform(buffer.get(), static_cast<uint64_t>(got), offset);
        uint64_t written = 0;
        err = destination.PlatformWriteSync(buffer.get(), static_cast<uint64_t>(got), offset, written);
        if (err)
            break;
        offset += written;
        if (!task.Continue(static_cast<int64_t>(offset))) {
            destination.PlatformSetEOF(offset);
            err = Error(1);
            break;
        }
    }
    // The destination ends where the source did, also when it was longer before.
    if (!err)
        err = destination.PlatformSetEOF(offset);
    if (!wasOpen) {
        Error closeErr = Close();
        if (!err)
            err = closeErr;
    }
    Error closeErr = destination.Close();
    if (!err)
        err = closeErr;
    task.End();
    return err;
}

Error File::PlatformCopyExtra(File& destination, uint32_t, bool keepDestinationTimes)
{
    struct stat before {};
    const bool haveBefore = keepDestinationTimes && !destination.PlatformGetStatData(before);
    FilePlatformSpec from, to;
    Error err = GetPlatformPath(from);
    if (!err)
        err = destination.GetPlatformPath(to);
    if (err)
        return err;
    struct stat status;
    if (StatPath(from.str(), status))
        return Error(); // metadata are best effort once the data are copied
    CopyAttributes(from.c_str(), to.c_str());
    if (chown(to.c_str(), status.st_uid, status.st_gid) != 0) {
        // Only the owner's group may be kept by an ordinary user; the owner stays ours.
    }
    chmod(to.c_str(), status.st_mode & 07777);
    if (haveBefore)
        CopyFileTimes(to.c_str(), before);
    else if (!keepDestinationTimes) {
        const timespec t[2] = {status.st_atim, status.st_mtim};
        utimensat(AT_FDCWD, to.c_str(), t, 0);
    }
    return Error();
}

Error File::SetLocked(bool locked)
{
    FilePlatformSpec platformSpec;
    Error err = GetPlatformPath(platformSpec);
    if (err)
        return err;
    struct stat status;
    err = StatPath(platformSpec.str(), status);
    if (err)
        return err;
    // A locked file is one nobody may write.
    const mode_t mode = locked ? (status.st_mode & 07777 & ~mode_t(0222)) : ((status.st_mode & 07777) | S_IWUSR);
    if (chmod(platformSpec.c_str(), mode) != 0)
        return ConvertUnixError(errno, 0);
    return Error();
}

Error File::PlatformIsOnRemoteVolume(bool& isRemote) const
{
    isRemote = false;
    struct statfs info;
    int rc;
    if (fOpen) {
        do
            rc = fstatfs(fDescriptor, &info);
        while (rc != 0 && errno == EINTR);
    } else {
        FilePlatformSpec platformSpec;
        Error err = GetPlatformPath(platformSpec);
        if (err)
            return err;
        do
            rc = statfs(platformSpec.c_str(), &info);
        while (rc != 0 && errno == EINTR);
    }
    if (rc != 0)
        return ConvertUnixError(errno);
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul: // CIFS
    case 0xFE534D42ul: // SMB2
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
        isRemote = true;
        break;
    default:
        break;
    }
    return Error();
}

} // namespace Vireo
