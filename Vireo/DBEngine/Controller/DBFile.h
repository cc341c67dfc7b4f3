// DBFile: the engine's object for one open database file, shared by every file user that any
// session holds on it. It is the storage file itself (HBFile) and adds what the engine needs above
// the storage layer: the registry of its file users, the binding to a host when the file is hosted
// elsewhere (kind 3, a "qbnet" path) and the host's answers about it, the thumbnail cache folders,
// the remote document thumbnails and the damaged-file log written while a local file (kind 4 or 5)
// is opened. Sessions find open files in DBSession::sDBFileList; the last file user to go closes
// and deletes the file.
//
// Thread-safety: Open and Close run on the caller's thread (Open blocks on the host browser's
// queue and on the damaged-file log thread). The file-user map has its own mutex. A hosted file
// keeps one reference count on its connection from a successful Open to Close. The host-thumbnail
// persistence is set by file users without a lock.
#pragma once

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/MutexedMap.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vireo {

class DBFileUser;
class DBSession;
class HBAbstractKey;
class HBEncryptionInfo;
class Locale;
class NetHostInternalFileUser;
class QBCertVerifyCallBackInfo;
class RCConnection;
class RCNetAddress;
class Task;
class UniversalPath;

// The remote record of a document thumbnail: the web-service address and a second text of the
// thumbnail service; present only when both are non-empty.
struct DBFileThumbnailInfo
{
    unistring fUrl;
    unistring fText;
    bool IsPresent() const { return !fUrl.empty() && !fText.empty(); }
};

class DBFile : public HBFile
{
public:
    // Storage kinds (HBFile states) a database file takes.
    static constexpr int kKindHosted = kStateRemote; // a guest view of a file on a host
    static constexpr int kKindLocalOld = kTypeOld;   // older page layout, to be converted
    static constexpr int kKindLocal = kTypeCurrent;
    // Document thumbnail sizes.
    enum ThumbnailSize : int32_t { kThumbnailLarge = 1, kThumbnailSmall = 2, kThumbnailMini = 3 };
    // The code of a permitted-host entry that allows a host despite its certificate.
    static constexpr int kErrHostNotPermitted = 20633;
    // File sharing and option flags: sharing bits copied from the document preferences, the file
    // being closed, and the host's access-policy bits (16-23) from the open reply.
    static constexpr uint32_t kFlagShareFromPrefs = 0x1;
    static constexpr uint32_t kFlagShareExtraFromPrefs = 0x8;
    static constexpr uint32_t kFlagClosing = 0x40;
    static constexpr uint32_t kFlagHostLoginOptionsKnown = 0x10000;
    static constexpr uint32_t kFlagGuestAllowed = 0x20000;
    static constexpr uint32_t kFlagNoDefaultAutoLogin = 0x100000;

    // Builds the storage file for the path and the thumbnail folder names.
    DBFile(const UniversalPath& path, DBSession& session);
    ~DBFile() override;

    // Opens the storage file only.
    Error Open(Permission permission) override;
    // Opens a local file (with the damaged-file log for the desktop client) or connects to the
    // host and opens the file there under extendedPrivilege. 20402 when write access is asked of
    // a file the host marked read-only; 100 when no host on the local network offers a path that
    // names no host; 20603 without network.
    Error Open(Permission permission, const unistring& extendedPrivilege,
               QBCertVerifyCallBackInfo* certificateCheck, bool checkPermittedList);
    // Creates the storage file and stores the identity value.
    Error CreateOpen(const mode_t* attributes, const HBEncryptionInfo* encryption) override;
    // Closes the storage file; a hosted file then drops its connection.
    Error Close() override;
    uint32_t GetRemoteHostVersion() const override { return fRemoteHostVersion; }

    Error BindRemoteConnection(const RCNetAddress& address, RCConnection*& connection, Task* task,
                               bool interactive, QBCertVerifyCallBackInfo* certificateCheck,
                               bool checkPermittedList);

    // ---- File users ----
    // The session's file user of this file, or empty.
    std::shared_ptr<DBFileUser> GetFileUserBySession(const DBSession& session) const;
    void AddFileUser(DBFileUser& fileUser);
    uint32_t CountFileUsers() const { return static_cast<uint32_t>(fFileUsers.size()); }
    MutexedMap<DBFileUser>& GetFileUserMap() noexcept { return fFileUsers; }
    bool DoesSupportCacheTempFile() const;
    // The host's internal file user while this local file is shared on the network.
    std::shared_ptr<NetHostInternalFileUser> GetNetHostFileUserPtr() const;
    // The host session's file user with that file id, or empty.
    static std::shared_ptr<DBFileUser> GetNetHostFileUserPtr(int32_t fileID);
    void SetNetHostFileUser(std::shared_ptr<NetHostInternalFileUser> fileUser);

    // ---- Host, kind and identity ----
    bool IsHosted() const noexcept { return GetState() == kKindHosted; }
    bool IsLocal() const noexcept { return GetState() == kKindLocal || GetState() == kKindLocalOld; }
    RCConnection* GetConnection() const noexcept { return fConnection; }
    int32_t GetHostFileID() const noexcept { return fHostFileID; }
    void SetHostFileID(int32_t id) noexcept { fHostFileID = id; }
    void SetRemoteHostVersion(uint16_t version) noexcept { fRemoteHostVersion = version; }
    uint32_t GetFileSharingFlags() const noexcept { return fFileSharingFlags; }
    void SetFileSharingFlags(uint32_t flags) noexcept { fFileSharingFlags = flags; }
    // The value at KStatus/KModified, mixed into integrity checksums and guest login keys.
    uint32_t GetFileModifiedCount() const noexcept { return fFileModifiedCount; }
    void SetFileModifiedCount(uint32_t count) noexcept { fFileModifiedCount = count; }
    // The incarnation (identity value): microseconds since the epoch when opened or created (the
    // host's for a hosted file); 0 when not opened.
    int64_t GetIncarnationID() const noexcept { return fIncarnationID; }
    void SetIncarnationID(int64_t value) noexcept { fIncarnationID = value; }
    DBSession* GetSession() const noexcept { return fSession; }
    const Locale& GetLocale() const;
    // The network flag: on while this local file is offered to guests on the network.
    bool IsNetworkShared() const noexcept { return fNetworkShared.load(std::memory_order_acquire); }
    void SetNetworkShared(bool shared) noexcept { fNetworkShared.store(shared, std::memory_order_release); }
    // Set when the file became unavailable; long operations on it stop.
    bool IsUnavailable() const noexcept { return fUnavailable.load(std::memory_order_acquire); }
    void SetUnavailable(bool unavailable) noexcept
    {
        fUnavailable.store(unavailable, std::memory_order_release);
    }

    // ---- Thumbnails ----
    const unistring& GetThumbnailCacheFolder() const noexcept { return fThumbnailFolder; }
    const unistring& GetLocalThumbnailFolder() const noexcept { return fLocalThumbnailFolder; }
    int32_t GetHostThumbnailPersistence() const noexcept { return fHostThumbnailPersistence; }
    void SetHostThumbnailPersistence(int32_t persistence) noexcept
    {
        fHostThumbnailPersistence = persistence;
    }
    int32_t GetClientThumbnailPersistence() const noexcept { return 0; }
    void SetRemoteDocThumbnail(ThumbnailSize size, const DBFileThumbnailInfo& info);
    bool GetRemoteDocThumbnail(ThumbnailSize size, DBFileThumbnailInfo& info) const;
    void RemoveEmptyThumbnailDirectories();

    // A readable description of a key for logs; false when it has none.
    bool DumpKey(const HBAbstractKey& key, unistring& text) const;

private:
    uint32_t fFileModifiedCount = 0;
    std::shared_ptr<NetHostInternalFileUser> fNetHostFileUser;
    RCConnection* fConnection = nullptr;
    int32_t fHostFileID = 0;
    uint16_t fRemoteHostVersion = 8;
    uint32_t fFileSharingFlags = 0;
    MutexedMap<DBFileUser> fFileUsers;
    unistring fThumbnailFolder;
    unistring fLocalThumbnailFolder;
    int32_t fHostThumbnailPersistence = 0;
    DBFileThumbnailInfo fRemoteThumbnails[3];
    DBSession* fSession = nullptr;
    int64_t fIncarnationID = 0;
    std::atomic<bool> fUnavailable{false};
    std::atomic<bool> fNetworkShared{false};
};

} // namespace Vireo
