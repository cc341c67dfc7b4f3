// Sessions opening file users (candidates, retries, the error table, versions, the login
// cascade), logging them in interactively, reconnecting them, and closing them.
#include "Vireo/DBEngine/Session/DBSession.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBLoginProvider.h"
#include "Vireo/DBEngine/Session/DBPermittedListManager.h"
#include "Vireo/DBEngine/Session/DBSessionClock.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/File.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Vireo {

namespace {

constexpr int kErrCancelled = 1;
constexpr int kErrNoAccess = 9;
constexpr int kErrFileNotFound = 100;
constexpr int kErrLoginLocked = 210;
constexpr int kErrCannotOpen = 802;
constexpr int kErrInUse = 803;
constexpr int kErrNoFormat = 804;
constexpr int kErrDamaged = 805;
constexpr int kErrTooNew = 806;
constexpr int kErrNotDatabase = 807;
constexpr int kErrTampered = 808;
constexpr int kErrTooOld = 816;
constexpr int kErrLangOption = 2016;
constexpr int kErrTempFileCreate = 801;
constexpr int kErrChangedMeanwhile = 20404;
constexpr int kErrPathsUnusable = 20405;
constexpr int kErrHostUnreachable = 20602;
constexpr int kErrConnectionLost = 20603;
constexpr int kErrHostRefused = 20604;
constexpr int kErrHostGone = 20606;

// File versions a session opens: from 1,208 (7 with kOpenOldVersions) to 1,700; new files get
// the newest.
constexpr uint16_t kLowestVersion = 1208;
constexpr uint16_t kLowestOldVersion = 7;
constexpr uint16_t kHighestVersion = 1700;
constexpr uint16_t kCurrentVersion = 1700;
// The one language option a file may carry.
constexpr uint8_t kLangOption76 = 76;
// The login loop asks at most this often, whatever Authenticate answers.
constexpr int kMaxLoginRounds = 32;

HBKey<16> StatusKey(const HBAbstractKey& sub)
{
    HBKey<16> key;
    key.Concat(KStatus, sub);
    return key;
}

Error FileError(int code, const Error& nested, const UniversalPath& path, const unistring& text = unistring())
{
    DBFileError detail(code, nested, path.GetType(), path.GetDirectory(), path.GetName(), text);
    Error error;
    error.Set(detail);
    return error;
}

unistring VersionText(uint32_t version)
{
    unistring text;
    unistring::NumToString(text, version);
    return text + u".0";
}

// The 16-bit version at [KStatus, KVersion]; false when there is none.
bool ReadVersion(HBFile& file, uint16_t& version)
{
    HBPosition root(&file);
    unsigned char bytes[2] = {};
    unsigned size = 0;
    if (root.Get(StatusKey(KVersion), bytes, size, sizeof bytes) != HBPosition::kValue || size != 2) return false;
    version = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool RootIsEmpty(HBFile& file)
{
    HBPosition root(&file);
    if (!root.IsValid(true)) return false;
    root.GetBegin();
    HBKey<> key;
    NullBlobProxy nothing;
    return root.GetNext(key, nothing) == HBPosition::kAbsent;
}

// The status of a new database file: its version, description and format.
void StampNewFile(HBFile& file)
{
    HBPosition root(&file);
    const unsigned char version[2] = {kCurrentVersion >> 8, kCurrentVersion & 0xFF};
    root.Put(StatusKey(KVersion), version, 2);
    root.Put(StatusKey(KDescription), VersionText(kCurrentVersion));
    const unsigned char format[1] = {1};
    root.Put(StatusKey(KFormat), format, 1);
}

bool SameLocation(const UniversalPath& a, const UniversalPath& b)
{
    return a.GetType() == b.GetType() && a.GetDirectory() == b.GetDirectory();
}

} // namespace

// ---- Finding open files ----

DBFile* DBSession::InternalFindFile(UniversalPathList& paths, const DBFileUser* referrer, const unistring& hostName)
{
    unistring extension;
    if (referrer != nullptr && referrer->GetFile() != nullptr)
        extension = referrer->GetFile()->GetPath().GetExtension();
    if (extension.empty() && HBEngine::sEngine != nullptr) extension = HBEngine::sEngine->GetFileExtension();

    UniversalPathList normal;
    for (const UniversalPath& given : paths) {
        if (given.GetType() == unistring(u"filewin") || given.GetType() == unistring(u"fileunix")) continue;
        UniversalPath path(given);
        if (!path.IsAbsolute() && path.GetType() != UniversalPath::kType_QBNet) {
            if (referrer == nullptr || referrer->GetFile() == nullptr || !referrer->GetFile()->IsLocal()) continue;
            if (path.SetAbsoluteFrom(referrer->GetFile()->GetPath())) continue;
        }
        if (!path.HasExtension() && !extension.empty()) {
            UniversalPath withExtension(path);
            withExtension.SetExtension(extension);
            normal.push_back(std::move(withExtension));
        }
        normal.push_back(std::move(path));
    }
    paths.swap(normal);

    const DBSessionFileMatches matches(paths, extension, hostName);
    return sDBFileList.FindIf([&matches](DBFile* file) {
        return (file->GetFileSharingFlags() & DBFile::kFlagClosing) == 0 && matches.IsMatch(file);
    });
}

bool DBSessionFileMatches::IsMatch(const DBFile* file) const
{
    if (file == nullptr) return false;
    for (const UniversalPath& candidate : fCandidates) {
        const bool candidateHosted = candidate.GetType() == UniversalPath::kType_QBNet;
        if (candidateHosted != file->IsHosted()) continue;
        if (candidateHosted) continue; // hosted files are matched by their connection's host
        if (file->GetPath().SameFile(candidate, fExtension)) return true;
    }
    return false;
}

bool DBSession::FindFileUser(FileUserRef& out, const UniversalPathList& paths, const DBFileUser* referrer,
                             bool* fileFound) const
{
    out.reset();
    if (fileFound != nullptr) *fileFound = false;
    if (paths.empty()) return false;
    auto* self = const_cast<DBSession*>(this);
    std::lock_guard<ReentrantMutex> sessionHold(self->fSessionMutex);
    std::lock_guard<ReentrantMutex> listHold(sDBFileListChangeMutex);
    UniversalPathList candidates(paths);
    DBFile* file = InternalFindFile(candidates, referrer, unistring());
    if (file == nullptr) return false;
    if (fileFound != nullptr) *fileFound = true;
    FileUserRef user = file->GetFileUserBySession(*this);
    if (user == nullptr || !user->IsOpen()) return false;
    out = std::move(user);
    return true;
}

// ---- Opening ----

Error DBSession::OpenFileUser(FileUserRef& out, const UniversalPathList& paths, const DBFileUser* referrer,
                              const DBAuthenticationInfo& authentication, uint32_t openingFlags,
                              QBCertVerifyCallBackInfo* certificateCheck)
{
    out.reset();
    UniversalPathList candidates(paths);
    SessionHold sessionHold(fSessionMutex);
    ListHold listHold(sDBFileListChangeMutex);
    auto releaseAll = [&]() {
        if (listHold.owns_lock()) listHold.unlock();
        if (sessionHold.owns_lock()) sessionHold.unlock();
    };

    if (DBFile* open = InternalFindFile(candidates, referrer, unistring())) {
        Error result = OpenFileUserAlreadyOpen(out, *open, referrer, authentication, sessionHold, listHold);
        if (result && result.GetCode() != DBFileUser::kErrStillShared) out.reset();
        releaseAll();
        return result;
    }
    if (candidates.empty()) {
        releaseAll();
        if (paths.empty()) return Error(kErrFileNotFound);
        return FileError(kErrCannotOpen, Error(kErrPathsUnusable), paths.front());
    }

    const uint32_t firstFlags = (openingFlags & HBFile::kOpenRefuseUnclean) != 0
                                    ? openingFlags | HBFile::kOpenKeepKeyOnUnclean
                                    : openingFlags;
    const uint32_t retryFlags = openingFlags & ~HBFile::kOpenRefuseUnclean;
    unistring extendedPrivilege = authentication.GetPrivilegeExtension();
    if (extendedPrivilege.empty()) {
        if (fAuthentication.GetType() != DBAuthenticationInfo::kAuthNone)
            extendedPrivilege = fAuthentication.GetPrivilegeExtension();
        else if (referrer != nullptr)
            extendedPrivilege = referrer->GetAuthenticationInfo().GetPrivilegeExtension();
    }

    Error result;
    std::unique_ptr<DBFile> file;
    std::unique_ptr<DBFile> previous;
    bool skipLocation = false;
    bool joined = false;
    for (const UniversalPath& candidate : candidates) {
        const int code = result.GetCode();
        if (code == kErrCancelled || code == DBLoginProvider::kErrAccountLocked) break;
        // After an unreachable host, its other paths are not tried.
        if (skipLocation && previous && SameLocation(candidate, previous->GetPath())) continue;
        previous.reset();
        file = std::make_unique<DBFile>(candidate, *this);
        file->SetOpeningFlags(firstFlags);
        File::Permission permission = (openingFlags & (kOpenReadOnlyNoLogin | kOpenReadOnly)) != 0
                                          ? File::kPermission_Read
                                          : File::kPermission_ReadWrite;
        for (;;) {
            result = file->Open(permission, extendedPrivilege, certificateCheck, ShouldCheckPermittedList());
            if (result.GetCode() == kHBErrNotClean && (openingFlags & HBFile::kOpenRefuseUnclean) != 0) {
                file->SetOpeningFlags(retryFlags);
                // Both mutexes are given up around the repeated open, taken again in their order.
                listHold.unlock();
                sessionHold.unlock();
                result = file->Open(permission, extendedPrivilege, nullptr, ShouldCheckPermittedList());
                sessionHold.lock();
                listHold.lock();
            }
            if (result) {
                file->SetOpeningFlags(openingFlags);
            } else {
                // The same file may have been opened meanwhile under another path.
                UniversalPathList only{candidate};
                if (DBFile* other = InternalFindFile(only, referrer, unistring())) {
                    (void)file->Close();
                    file.reset();
                    result = OpenFileUserAlreadyOpen(out, *other, referrer, authentication, sessionHold, listHold);
                    joined = true;
                }
            }
            if (permission == File::kPermission_ReadWrite && result.GetCode() == kHBErrPermission && file) {
                permission = File::kPermission_Read;
                continue;
            }
            break;
        }
        if (!result || joined) break;

        const bool exists = candidate.GetType() != UniversalPath::kType_QBNet && File::Exists(candidate);
        const UniversalPath& filePath = file->GetPath();
        const Error nested = result;
        switch (nested.GetCode()) {
        case kErrCancelled:
        case DBLoginProvider::kErrLoginRefused:
        case DBLoginProvider::kErrAccountLocked:
        case kErrHostRefused:
            skipLocation = false;
            break;
        case DBLoginProvider::kErrWrongPassword:
            result = Error(DBLoginProvider::kErrLoginRefused);
            skipLocation = false;
            break;
        case kErrDamaged:
        case kErrNotDatabase:
            result = FileError(nested.GetCode(), nested, filePath);
            skipLocation = false;
            break;
        case kErrTooOld:
            result = HandleNonConvertibleFile(*file, openingFlags);
            skipLocation = false;
            break;
        case kHBErrPermission: {
            bool inUse = false;
            if (exists) {
                File probe(candidate);
                inUse = !probe.Open(File::kPermission_ReadUnlocked);
                if (inUse) (void)probe.Close();
            }
            result = FileError(inUse ? kErrInUse : kErrCannotOpen, nested, filePath);
            skipLocation = false;
            break;
        }
        case kErrPathsUnusable:
            result = FileError(kErrCannotOpen, nested, paths.front());
            skipLocation = false;
            break;
        case kErrHostUnreachable:
            result = FileError(kErrCannotOpen, nested, paths.front());
            skipLocation = true;
            break;
        default:
            result = FileError(kErrCannotOpen, nested, filePath);
            skipLocation = false;
            break;
        }
        previous = std::move(file);
        if (exists) break;
    }

    if (!joined && !result && file) {
        // The opened file's kind and version.
        if (file->IsHosted()) {
            // Checked by the host.
        } else if (file->GetHBType() == HBFile::kTypeOld) {
            result = FileError(kErrTooOld, Error(), file->GetPath());
        } else {
            uint16_t version = 0;
            const bool readOnly = (openingFlags & (kOpenReadOnlyNoLogin | kOpenReadOnly)) != 0 || file->IsReadOnly();
            // A database file the storage layer made empty is a new file: stamped when it can be
            // written, read as new when it cannot.
            const bool empty = !ReadVersion(*file, version) && RootIsEmpty(*file);
            if (empty && !readOnly) {
                StampNewFile(*file);
                (void)file->Flush();
            }
            if (empty && readOnly) {
            } else if (!ReadVersion(*file, version)) {
                result = FileError(kErrDamaged, Error(kErrDamaged), file->GetPath());
            } else {
                const uint16_t lowest = (openingFlags & kOpenOldVersions) != 0 ? kLowestOldVersion : kLowestVersion;
                if (version > kHighestVersion || version < lowest) {
                    HBPosition root(file.get());
                    unistring description;
                    if (root.Get(StatusKey(KDescription), description) != HBPosition::kValue || description.empty())
                        description = VersionText(version);
                    result = FileError(version < lowest ? kErrTooOld : kErrTooNew, Error(), file->GetPath(), description);
                } else if ((openingFlags & (kOpenReadOnlyNoLogin | kOpenOldVersions)) == 0 && readOnly) {
                    HBPosition root(file.get());
                    if (root.Get(StatusKey(KFormat)) == HBPosition::kAbsent)
                        result = FileError(kErrNoFormat, Error(), file->GetPath());
                }
            }
        }
        if (!result) {
            result = InternalCreateFileUser(file.release(), out, referrer, kCreateOpenedFile, authentication,
                                            sessionHold, listHold);
        }
    }
    if (file) (void)file->Close();
    if (result && result.GetCode() != DBFileUser::kErrStillShared) out.reset();
    releaseAll();
    return result;
}

Error DBSession::HandleNonConvertibleFile(HBFile& file, uint32_t openingFlags)
{
    uint16_t version = 0;
    if (!ReadVersion(file, version)) {
        unistring extension = file.GetPath().GetExtension();
        if (!extension.empty() && extension.front() == u'.') extension.erase(0, 1);
        if (extension.CaseInsensitiveEqual(unistring(u"QB")))
            version = 2;
        else if (extension.CaseInsensitiveEqual(unistring(u"QK3")))
            version = 3;
        else if (extension.CaseInsensitiveEqual(unistring(u"QK5")))
            version = 5;
        else
            version = 1;
    }
    const uint16_t limit = (openingFlags & kOpenOldVersions) != 0 ? kLowestOldVersion : kLowestVersion;
    if (version < limit) return FileError(kErrTooNew, Error(), file.GetPath(), VersionText(version));
    return FileError(kErrCannotOpen, Error(kErrTooOld), file.GetPath());
}

Error DBSession::OpenFileUserAlreadyOpen(FileUserRef& out, DBFile& file, const DBFileUser* referrer,
                                         const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                         ListHold& listHold)
{
    if (FileUserRef existing = file.GetFileUserBySession(*this)) {
        if (listHold.owns_lock()) listHold.unlock();
        // Its login has not finished yet.
        if (existing->IsAuthenticating() || (!existing->HasPrivilegeSet() && existing->HasLoginFailed()))
            return Error(kErrCancelled);
        out = existing;
        if (authentication.GetType() != DBAuthenticationInfo::kAuthNone &&
            authentication != existing->GetAuthenticationInfo())
            return Error(DBFileUser::kErrStillShared);
        if (sessionHold.owns_lock()) sessionHold.unlock();
        return Error();
    }
    // The sessions of one process share its open files, shared with guests or not: only another
    // program's lock keeps a session out (20402 at the open).
    return InternalCreateFileUser(&file, out, referrer, kCreateJoinedFile, authentication, sessionHold, listHold);
}

HBFile* DBSession::InternalCreateTempFile(DBFile& file, CreateType type, Error& error)
{
    // A plain temporary file of the engine, deleted when it goes; cache files serve hosted files.
    auto working = std::make_unique<HBFile>();
    error = working->CreateOpen(nullptr, nullptr);
    if (error) {
        error = FileError(kErrTempFileCreate, error, working->GetPath());
        return nullptr;
    }
    HBPosition source(&file);
    HBPosition target(working.get());
    const HBKey<4> status(KStatus);
    if (source.Get(status) != HBPosition::kAbsent) (void)target.CopyFrom(source, status, status, 0, nullptr);
    if (type == kCreateOpenedFile) {
        uint32_t modified = 0;
        if (target.GetSwapped(StatusKey(KModified), modified)) file.SetFileModifiedCount(modified);
    }
    return working.release();
}

void DBSession::CleanUpTempFileNodes(const FileUserRef& fileUser)
{
    // Reused cache files belong to hosted files; the nodes of their tables follow with the table
    // catalog.
    (void)fileUser;
}

Error DBSession::InternalCreateFileUser(DBFile* file, FileUserRef& out, const DBFileUser* referrer, CreateType type,
                                        const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                        ListHold& listHold)
{
    const bool listed = type == kCreateJoinedFile;
    auto discardFile = [&]() {
        if (!listed) {
            (void)file->Close();
            delete file;
        }
    };
    Error error;
    HBFile* working = InternalCreateTempFile(*file, type, error);
    if (working == nullptr) {
        if (listHold.owns_lock()) listHold.unlock();
        discardFile();
        return error;
    }
    // Every language option must be 76.
    bool langOption76 = false;
    {
        const HBKey<16> optionsKey = StatusKey(KLangOption);
        HBPosition root(working);
        if (root.Get(optionsKey) == HBPosition::kNode) {
            HBPosition options(working, optionsKey);
            options.GetBegin();
            HBKey<> key;
            NullBlobProxy nothing;
            const HBSerialKey<8> option76(kLangOption76);
            langOption76 = true;
            while (options.GetNext(key, nothing) != HBPosition::kAbsent) {
                if (!(key == option76)) {
                    error = Error(kErrLangOption);
                    break;
                }
            }
        }
    }
    if (error) {
        (void)working->Close();
        delete working;
        if (listHold.owns_lock()) listHold.unlock();
        discardFile();
        return error;
    }

    FileUserRef user;
    error = CreateFileUserObject(file, working, user);
    if (error || user == nullptr) {
        if (user == nullptr) {
            // The file user never took the storage file nor registered with the file.
            (void)working->Close();
            delete working;
            if (listHold.owns_lock()) listHold.unlock();
            discardFile();
        } else {
            user->SetClosing(true);
            user.reset();
        }
        if (listHold.owns_lock()) listHold.unlock();
        return error ? error : Error(2);
    }
    // The file user's language-option mark follows with its setter; only 76 gets this far.
    (void)langOption76;
    if (!listed) sDBFileList.AtomicAddItem(file);
    if (listHold.owns_lock()) listHold.unlock();
    fFileUsers.insert_if_unique(user);
    user->SetOpen(true);
    user->SetAuthenticating(true);

    auto fail = [&](Error failure) {
        if (failure.GetCode() == DBLoginProvider::kErrLoginRefused ||
            failure.GetCode() == DBLoginProvider::kErrWrongPassword)
            LoginDelay();
        user->SetAuthenticationInfo(DBAuthenticationInfo());
        user->SetAuthenticating(false);
        user->SetLoginFailed(true);
        user->SetOpen(false);
        user->SetClosing(true);
        if (sessionHold.owns_lock()) sessionHold.unlock();
        user.reset();
        out.reset();
        return failure;
    };

    DBLoginProvider& accounts = DBLoginProvider::Get();
    const bool local = file->IsLocal();
    HBKey<> accountKey;
    if (type == kCreateOpenedFile && local && (file->GetOpeningFlags() & kOpenOldVersions) == 0) {
        if (accounts.HasBeenTampered(*user)) return fail(Error(kErrTampered));
    }
    if ((file->GetOpeningFlags() & kOpenReadOnlyNoLogin) != 0 && type != kCreateNewFile) {
        // No login: the file user has no privilege set, so no access until its opener grants it.
        user->SetAuthenticationInfo(DBAuthenticationInfo());
        user->SetAuthenticating(false);
        if (sessionHold.owns_lock()) sessionHold.unlock();
        out = std::move(user);
        return Error();
    }

    Error result(DBLoginProvider::kErrLoginRefused);
    auto tryLogin = [&](const DBAuthenticationInfo& info) {
        HBKey<> key;
        Error attempt = accounts.Login(*user, info, key, 0, nullptr);
        if (!attempt) {
            user->SetAuthenticationInfo(info);
            accountKey = key;
        }
        result = attempt;
    };
    if (type == kCreateNewFile) {
        DBAuthenticationInfo defaults;
        result = accounts.CreateAccountCatalog(*user, defaults);
        if (!result) tryLogin(defaults);
    } else {
        const uint32_t flags = authentication.GetLoginFlags();
        if ((flags & (0x1 | 0x10)) == 0) {
            if (authentication.GetType() != DBAuthenticationInfo::kAuthNone)
                tryLogin(authentication);
            else if (fAuthentication.GetType() != DBAuthenticationInfo::kAuthNone)
                tryLogin(fAuthentication);
        }
        if (result && !OverrideDefaultAuthentication() && (flags & (0x1 | 0x4 | 0x10)) == 0) {
            if (referrer != nullptr && referrer->GetAuthenticationInfo().GetType() != DBAuthenticationInfo::kAuthNone)
                tryLogin(referrer->GetAuthenticationInfo());
            // The stored default account is tried only on a local file: a host's default password
            // is never sent on its own.
            if (result && local) {
                DBAuthenticationInfo defaults;
                if (accounts.GetDefaultAccount(*user, defaults)) {
                    defaults.SetPrivilegeExtension(fAuthentication.GetPrivilegeExtension());
                    if (defaults.GetType() != DBAuthenticationInfo::kAuthNone) tryLogin(defaults);
                }
            }
        }
        if (result) {
            DBAuthenticationInfo asked = fRestoring ? authentication : DBAuthenticationInfo();
            LoginFlags loginFlags;
            loginFlags.Set(3, (flags & 0x4) != 0);
            // The session's mutex is not held while the user is asked.
            if (sessionHold.owns_lock()) sessionHold.unlock();
            result = UILogin(*user, asked, loginFlags, result, accountKey, 5);
            if (!result) user->SetAuthenticationInfo(asked);
        }
    }
    if (result) return fail(result);

    user->SetPrivileges(accountKey,
                        local && user->GetAuthenticationInfo().GetType() == DBAuthenticationInfo::kAuthPredefined);
    result = EngineOnOpenFileUser(*user, type == kCreateNewFile);
    std::vector<FileUserRef> users;
    GetFileUserListCopy(users);
    if (sessionHold.owns_lock()) sessionHold.unlock();
    if (!result || result.GetCode() == 8211) {
        for (const FileUserRef& other : users)
            AddTableReferences(*other, user.get());
        user->WriteCatalogDefaults();
    }
    if (!result) result = FinishFileUserObject(*user, type == kCreateNewFile);
    if (result) {
        sessionHold.lock();
        return fail(result);
    }
    user->SetAuthenticating(false);
    out = std::move(user);
    return Error();
}

Error DBSession::EngineOnOpenFileUser(DBFileUser& fileUser, bool isNewFile)
{
    if (isNewFile) return Error();
    // Table proxies and schema changes join with the table catalog; a local file must still be
    // open.
    const DBFile* file = fileUser.GetFile();
    if (file != nullptr && file->IsLocal() && file->GetFileNumber() == 0)
        return FileError(kErrDamaged, Error(kErrDamaged), file->GetPath());
    return Error();
}

void DBSession::AddTableReferences(DBFileUser& fileUser, DBFileUser* opened)
{
    // Table occurrences join with the table-occurrence catalog; until then no file shows another
    // file's tables.
    (void)fileUser;
    (void)opened;
}

void DBSession::RemoveTableReferences(DBFileUser& fileUser)
{
    (void)fileUser;
}

void DBSession::ResetAllRowSets() {}

// ---- Login ----

void DBSession::LoginDelay()
{
    Task task(0, Task::kMode_NotCancellable, 0, kLoginDelayMilliseconds);
    task.Begin();
    const uint32_t start = DBSessionClock::NowMilliseconds();
    for (;;) {
        const uint32_t elapsed = DBSessionClock::NowMilliseconds() - start;
        if (elapsed > kLoginDelayMilliseconds) break;
        // A cancel does not shorten the wait; the task only keeps progress reported.
        (void)task.Continue(elapsed);
        DBSessionClock::SleepMilliseconds(std::min<uint32_t>(kLoginDelayMilliseconds + 1 - elapsed, 50));
    }
    task.End();
}

Error DBSession::UILogin(DBFileUser& fileUser, DBAuthenticationInfo& authentication, LoginFlags flags,
                         const Error& error, HBAbstractKey& accountKey, uint16_t maxAttempts)
{
    DBLoginProvider& accounts = DBLoginProvider::Get();
    Error result = error;
    int attempts = maxAttempts < 6 ? maxAttempts : 5;
    const DBFile* file = fileUser.GetFile();
    bool guestAvailable = false;
    if (file != nullptr && (file->GetFileSharingFlags() & DBFile::kFlagHostLoginOptionsKnown) != 0)
        guestAvailable = (file->GetFileSharingFlags() & DBFile::kFlagGuestAllowed) != 0;
    else
        guestAvailable = accounts.IsGuestAccountEnabled(fileUser);
    const int64_t defaults = accounts.GetStoredDefaults(fileUser);
    flags.Set(1, !guestAvailable);
    flags.Set(4, (defaults & 1) == 0);
    flags.Set(5, (defaults & 2) != 0);
    const int32_t loginType = flags.Has(2) ? 2 : 0;
    const UniversalPath path = file != nullptr ? file->GetPath() : UniversalPath();

    fileUser.SetAuthenticating(true);
    SetAuthenticateFileUser(&fileUser);
    for (int round = 0; round < kMaxLoginRounds; ++round) {
        std::unique_ptr<unistringSecure> newPassword;
        result = Authenticate(result, flags, path, authentication, newPassword, nullptr, unistring(), 0);
        if (result) {
            newPassword.reset();
            // While restoring, an unanswered question is asked again, an attempt used each time.
            if (result.GetCode() == DBLoginProvider::kErrLoginRefused && fRestoring && --attempts > 0) {
                flags.Set(0, true);
                continue;
            }
            break;
        }
        HBKey<> key;
        result = accounts.Login(fileUser, authentication, key, loginType, newPassword.get());
        if (!result) {
            accountKey = key;
            if (newPassword) fileUser.SetUpdatedPassword(*newPassword);
        } else if (result.GetCode() != DBLoginProvider::kErrPasswordExpired) {
            result = FileError(result.GetCode(), result, path);
        }
        if (newPassword) newPassword->SecureClear();
        newPassword.reset();
        const int code = result.GetCode();
        if (code == kErrNoAccess || code == kErrLoginLocked || code == DBLoginProvider::kErrLoginRefused ||
            code == DBLoginProvider::kErrWrongPassword) {
            if (--attempts <= 0) break;
            LoginDelay();
            flags.Set(0, true);
        } else if (code == DBLoginProvider::kErrAccountLocked) {
            LoginDelay();
            break;
        } else {
            flags.Set(0, true);
        }
        if (code == 0 || code == kErrFileNotFound || code == kErrConnectionLost) break;
    }
    SetAuthenticateFileUser(nullptr);
    fileUser.SetAuthenticating(false);
    if (result) fileUser.SetLoginFailed(true);
    return result;
}

bool DBSession::CheckReauthenticateSetting(DBFileUser& fileUser, double& minutes)
{
    // Re-authentication times come from extended privileges of the account's privilege set; a
    // file user without one has none, and the privilege catalogs join with the accounts.
    (void)fileUser;
    (void)minutes;
    return false;
}

bool DBSession::DoesErrorAllowReconnect(const Error& error)
{
    const int code = error.GetCode();
    if (code == kErrHostUnreachable || code == kErrConnectionLost || code == kErrHostGone) return true;
    return gDebugger.HasExtraFlag("allowReconnect");
}

Error DBSession::TryStandbyHosts(const std::vector<unistring>& entries, const Error& firstError,
                                 const std::function<Error(const unistring& remotePath)>& open)
{
    Error result = firstError;
    for (const unistring& entry : entries) {
        if (!DoesErrorAllowReconnect(result)) break;
        unistring remote;
        remote.push_back(char16_t(0xE000));
        remote += entry;
        remote.push_back(char16_t(0xE000));
        result = open(remote);
        if (!result) break;
    }
    return result;
}

Error DBSession::ReconnectFile(DBFileUser& fileUser)
{
    DBFile* file = fileUser.GetFile();
    if (file == nullptr) return Error(kErrFileNotFound);
    OnReconnectAttempt();
    (void)file->Close();
    const File::Permission permission =
        file->IsReadOnly() ? File::kPermission_Read : File::kPermission_ReadWrite;
    const unistring privilege = fileUser.GetAuthenticationInfo().GetPrivilegeExtension();
    Error result = file->Open(permission, privilege, nullptr, ShouldCheckPermittedList());
    if (result && !fileUser.GetStandbySettings().empty() && DoesErrorAllowReconnect(result)) {
        std::vector<unistring> entries;
        DBFileUser::ParseStandbySettings(fileUser.GetStandbySettings(), entries);
        const UniversalPath before = file->GetPath();
        // A standby host is verified like a first open: certificate and permitted list.
        result = TryStandbyHosts(entries, result, [&](const unistring& remote) {
            UniversalPath path(before);
            path.SetDirectory(remote);
            file->SetPath(path);
            return file->Open(permission, privilege, nullptr, ShouldCheckPermittedList());
        });
        if (result) file->SetPath(before);
    }
    if (result) {
        OnReconnectFinished();
        return FileError(kErrCannotOpen, result, file->GetPath());
    }
    // The file must not have changed meanwhile.
    HBPosition root(file);
    uint32_t modified = 0;
    if (root.GetSwapped(StatusKey(KModified), modified) && modified != file->GetFileModifiedCount()) {
        (void)file->Close();
        OnReconnectFinished();
        return FileError(kErrFileNotFound, Error(kErrChangedMeanwhile), file->GetPath());
    }
    DBAuthenticationInfo again = fileUser.GetAuthenticationInfo();
    HBKey<> key;
    result = DBLoginProvider::Get().Login(fileUser, again, key, 0, nullptr);
    HBKey<> previousKey;
    if (!result && (again != fileUser.GetAuthenticationInfo() || fileUser.GetUserAccountKey(previousKey) ||
                    previousKey.Length() != key.Length() ||
                    std::memcmp(previousKey.Bytes(), key.Bytes(), key.Size()) != 0)) {
        (void)file->Close();
        result = Error(DBLoginProvider::kErrLoginRefused);
    }
    if (!result) fileUser.SetConnected(true);
    OnReconnectFinished();
    return result;
}

// ---- Closing ----

Error DBSession::CloseFileUser(FileUserRef& fileUser)
{
    if (fileUser == nullptr) return Error(DBFileUser::kErrStillShared);
    if (!fileUser->IsClosing()) {
        fileUser->SetClosing(true);
        if (Error error = DestroyFileUser(*fileUser)) {
            fileUser->SetClosing(false);
            return error;
        }
        if (fileUser.use_count() > 1) fileUser->SetClosing(false);
    }
    Error result;
    if (fileUser.use_count() > 1) result = Error(DBFileUser::kErrStillShared);
    fileUser.reset();
    return result;
}

void DBSession::RemoveFileUser(DBFileUser& fileUser)
{
    fFileUsers.remove(&fileUser);
}

// ---- Permitted hosts ----

bool DBSession::CheckPermittedListForHost(const unistring& hostKey, int32_t code)
{
    unistring value;
    if (!DBPermittedListManager::TheManager().GetValue(hostKey, value)) return false;
    return value.StringToNum() == code;
}

} // namespace Vireo
