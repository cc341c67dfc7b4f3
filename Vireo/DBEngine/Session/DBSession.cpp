// Engine sessions: ids and the process's session list, the file-user map and its lookups, the
// neutral answers of a session without a user, and opening and closing file users of local files.
#include "Vireo/DBEngine/Session/DBSession.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/MicroTick.h"

#include <algorithm>
#include <string>

namespace Vireo {

namespace {

uint32_t NowMilliseconds()
{
    return static_cast<uint32_t>(MicroTick::CurrentMicroSec() / 1000);
}

// Chooses session ids and enters sessions in the list as one step, so that an id taken after the
// counter wrapped is never one a live session still has.
Mutex& SessionIDMutex()
{
    static Mutex sMutex;
    return sMutex;
}

constexpr int kErrFileNotFound = 100;
constexpr int kErrPathsUnusable = 20405;
constexpr int kErrTempFileCreate = 801;

} // namespace

LockableList<DBSession*> DBSession::sSessionList;
std::atomic<uint32_t> DBSession::sLastUniqueDBSessionID{0};
LockableList<DBFile*> DBSession::sDBFileList;
ReentrantMutex DBSession::sDBFileListChangeMutex;
std::shared_ptr<NetHostSession> DBSession::sNetHostSession;
Mutex DBSession::sNetHostSessionMutex;
int64_t DBSession::sMinDiskSpaceForWrites = 0;
int64_t DBSession::sMinTempFileVolumeSpace = 262144000;
uint32_t DBSession::sMinSecsToNextPurge = 5;
uint32_t DBSession::sMinPurgeSizeDivisor = 20;

// ---- Life cycle ----

DBSession::DBSession(const DBAuthenticationInfo& authentication)
    : fAuthentication(authentication), fSessionName(authentication.GetAccountName())
{
    fCreationTime = NowMilliseconds();
    fLastActivity.store(fCreationTime, std::memory_order_release);

    std::lock_guard<Mutex> hold(SessionIDMutex());
    for (;;) {
        uint32_t id = sLastUniqueDBSessionID.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (id == 0) id = sLastUniqueDBSessionID.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (id != 0 && GetSessionFromID(id) == nullptr) {
            fSessionID = id;
            break;
        }
    }
    sSessionList.AtomicAddItem(this);
}

DBSession::~DBSession()
{
    {
        std::lock_guard<Mutex> hold(SessionIDMutex());
        sSessionList.AtomicRemoveItem(this);
    }
    {
        FileUserRef nullUser;
        {
            std::lock_guard<Mutex> hold(fNullFileUserMutex);
            nullUser.swap(fNullFileUser);
        }
        nullUser.reset();
    }
    (void)DBSession::CloseAllFileUsers();
    // File users others still hold outlive the session: they forget it, so that their teardown
    // never reaches a destroyed session.
    for (const auto& weak : fFileUsers.copy_vector()) {
        if (auto user = weak.lock()) user->DetachSession();
    }
    DeleteTempSessionDirectory();
}

// ---- Virtual operations ----

Error DBSession::DestroyFileUser(DBFileUser& fileUser)
{
    {
        std::lock_guard<ReentrantMutex> hold(fSessionMutex);
        fileUser.SetOpen(false);
    }
    fileUser.SetAlive(false);
    DBFile* file = fileUser.GetFile();
    if (file != nullptr && fileUser.IsSharingSwitchedOnHere() && file->IsNetworkShared()) {
        if (Error error = fileUser.SetShareable(false)) {
            fileUser.SetAlive(true);
            std::lock_guard<ReentrantMutex> hold(fSessionMutex);
            fileUser.SetOpen(true);
            return error;
        }
    }
    if (file != nullptr && file->IsLocal() && file->CountFileUsers() <= 1) (void)file->Flush();
    return Error();
}

Error DBSession::CloseAllFileUsers()
{
    Error result;
    size_t previousHeld = 0;
    for (;;) {
        std::vector<FileUserRef> users;
        GetFileUserListCopy(users);
        std::sort(users.begin(), users.end(), [](const FileUserRef& a, const FileUserRef& b) {
            return a->GetCreationNumber() < b->GetCreationNumber();
        });
        size_t held = 0;
        for (auto& user : users) {
            Error error = CloseFileUser(user);
            if (error.GetCode() == DBFileUser::kErrStillShared) {
                ++held;
            } else if (error) {
                return error;
            }
        }
        if (held == previousHeld) break;
        previousHeld = held;
    }
    if (!fFileUsers.empty()) result = Error(DBFileUser::kErrStillShared);
    return result;
}

void DBSession::DisconnectAllFileUsers(bool all)
{
    std::vector<FileUserRef> users;
    GetFileUserListCopy(users);
    for (auto& user : users) {
        if (all || (user->GetFile() != nullptr && user->GetFile()->IsHosted())) user->Disconnect(unistring(), false);
    }
}

int32_t DBSession::IsHostPermitted(Error& error, const unistring& hostKey, const Certificate& certificate,
                                   bool& remember)
{
    (void)error;
    (void)hostKey;
    (void)certificate;
    (void)remember;
    return kHostRefused;
}

void DBSession::CreateHibernationFile() {}

void DBSession::CloseHibernationFile(bool deleteFile)
{
    (void)deleteFile;
}

Error DBSession::SaveForHibernation()
{
    return Error();
}

Error DBSession::RestoreFromHibernation()
{
    return Error();
}

Error DBSession::ReconnectFile(DBFileUser& fileUser)
{
    (void)fileUser;
    // Nothing to reconnect to without a host.
    return Error(kErrFileNotFound);
}

bool DBSession::SecurityTimeoutsAreInUse()
{
    return false;
}

unistring DBSession::GetServerURLHostHint(const DBFileUser& fileUser)
{
    const DBFile* file = fileUser.GetFile();
    return file != nullptr ? file->GetPath().GetPathElement(1) : UniversalPath().GetPathElement(1);
}

unistring DBSession::OverrideServerURLResult(const unistring& url)
{
    return url;
}

std::vector<DBSession::FileUserWeak> DBSession::GetAllFileUsers()
{
    return fFileUsers.copy_vector();
}

bool DBSession::GetAllowSummaryDisable() const
{
    return fAllowSummaryDisable;
}

void DBSession::SetAllowSummaryDisable(bool allow)
{
    fAllowSummaryDisable = allow;
}

bool DBSession::GetSummariesEnabled() const
{
    return fSummariesEnabled;
}

void DBSession::SetSummariesEnabled(bool enabled)
{
    fSummariesEnabled = enabled;
}

uint8_t DBSession::GetSummaryOpDefault() const
{
    return fSummaryOpDefault;
}

void DBSession::SetSummaryOpDefault(uint8_t op)
{
    fSummaryOpDefault = op;
}

bool DBSession::GetCacheNaNSummaries() const
{
    return fCacheNaNSummaries;
}

void DBSession::SetCacheNaNSummaries(bool cache)
{
    fCacheNaNSummaries = cache;
}

bool DBSession::ProcessNotifications()
{
    return true;
}

bool DBSession::PerformFunctionOnRenderThreadIfNeeded(bool wait, std::function<void()> action,
                                                      std::function<bool()> condition, bool flag)
{
    (void)wait;
    (void)action;
    (void)condition;
    (void)flag;
    return false;
}

void DBSession::ProcessFunctions(TaskHandler::FunctionType type)
{
    (void)type;
}

bool DBSession::ShouldCheckPermittedList()
{
    return false;
}

bool DBSession::OverrideDefaultAuthentication()
{
    return false;
}

Error DBSession::CreateFileUserObject(DBFile* file, HBFile* storageFile, FileUserRef& out)
{
    out = DBFileUser::Create(*this, file, storageFile);
    return Error();
}

Error DBSession::FinishFileUserObject(DBFileUser& fileUser, bool isNewFile)
{
    (void)fileUser;
    (void)isNewFile;
    ProcessNotifications();
    return Error();
}

Error DBSession::RelockAndResync(DBFileUser* fileUser)
{
    (void)fileUser;
    return Error();
}

Error DBSession::Authenticate(const Error& error, LoginFlags flags, const UniversalPath& path,
                              DBAuthenticationInfo& authentication, std::unique_ptr<unistringSecure>& newPassword,
                              const Certificate* certificate, const unistring& hostAddress, int32_t connectionType)
{
    (void)flags;
    (void)path;
    (void)authentication;
    (void)newPassword;
    (void)certificate;
    (void)hostAddress;
    (void)connectionType;
    return error;
}

Error DBSession::Reauthenticate(const Error& error, LoginFlags flags, DBFileUser& fileUser,
                                DBAuthenticationInfo& authentication)
{
    (void)error;
    (void)flags;
    (void)fileUser;
    (void)authentication;
    return Error(1);
}

void DBSession::OnReconnectAttempt() {}

void DBSession::OnReconnectFinished() {}

void DBSession::SetAuthenticateFileUser(DBFileUser* fileUser)
{
    (void)fileUser;
}

bool DBSession::SkipJustAuthenticated(DBFileUser* fileUser)
{
    (void)fileUser;
    return false;
}

bool DBSession::OKToProceedWithCheckFilesAndAuthentication()
{
    return true;
}

Error DBSession::OpenFileUserFailed(const Error& error, const HBAbstractKey& referenceKey, DBFileUser* fileUser,
                                    FileUserRef& out)
{
    (void)error;
    (void)referenceKey;
    (void)fileUser;
    (void)out;
    return Error(kErrFileNotFound);
}

Error DBSession::AddAuthorization(const Error& error, DBFileUser& referrer, DBFileUser& requiring)
{
    (void)referrer;
    (void)requiring;
    return error;
}

void DBSession::SaveSensitiveInfoForHibernation(HBFile& storageFile)
{
    (void)storageFile;
}

// ---- Lookups ----

DBSession* DBSession::GetSessionFromID(uint32_t sessionID)
{
    if (sessionID == 0) return nullptr;
    return sSessionList.FindIf([sessionID](DBSession* session) { return session->fSessionID == sessionID; });
}

DBSession::FileUserRef DBSession::GetFileUserRefFromID(int32_t fileID) const
{
    return fFileUsers.find_if([fileID](const DBFileUser& user) {
        const DBFile* file = user.GetFile();
        return (file != nullptr ? file->GetFileNumber() : 0) == fileID;
    });
}

DBSession::FileUserRef DBSession::GetFileUserRefFromHostID(int32_t hostFileID, const RCConnection* connection) const
{
    return fFileUsers.find_if([hostFileID, connection](const DBFileUser& user) {
        const DBFile* file = user.GetFile();
        if (file == nullptr) return false;
        const int32_t id = file->IsLocal() ? file->GetFileNumber() : file->GetHostFileID();
        return id == hostFileID && file->GetConnection() == connection;
    });
}

DBSession::FileUserRef DBSession::GetFileUserRefFromIDs(uint32_t sessionID, int32_t fileID)
{
    FileUserRef found;
    // The list's lock is held while the session's map is searched, so the session cannot go.
    sSessionList.FindIf([&](DBSession* session) {
        if (session->fSessionID != sessionID) return false;
        found = session->GetFileUserRefFromID(fileID);
        return true;
    });
    return found;
}

void DBSession::GetFileUserListCopy(std::vector<FileUserRef>& out) const
{
    out = GetFileUserListCopy(fFileUsers.copy_vector());
}

std::vector<DBSession::FileUserRef> DBSession::GetFileUserListCopy(const std::vector<FileUserWeak>& users)
{
    std::vector<FileUserRef> out;
    out.reserve(users.size());
    for (const auto& weak : users) {
        if (auto user = weak.lock()) out.push_back(std::move(user));
    }
    return out;
}

DBFileUser* DBSession::GetNullFileUser()
{
    std::lock_guard<Mutex> hold(fNullFileUserMutex);
    if (fNullFileUser == nullptr) (void)CreateFileUserObject(nullptr, nullptr, fNullFileUser);
    return fNullFileUser.get();
}

unistring DBSession::GetShortSessionName() const
{
    const size_t at = fSessionName.find(char16_t(0xE000));
    return at == unistring::npos ? fSessionName : unistring(fSessionName.substr(0, at));
}

uint32_t DBSession::SecondsIdle() const
{
    return (NowMilliseconds() - fLastActivity.load(std::memory_order_acquire)) / 1000;
}

void DBSession::IndicateNotIdle()
{
    fLastActivity.store(NowMilliseconds(), std::memory_order_release);
}

uint64_t DBSession::GetNextRCTransactionID()
{
    return fRCTransactionCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

Directory DBSession::GetTempSessionDirectory()
{
    if (!fTempSessionDirectory.IsEmptyPath() && !fTempSessionDirectory.Exists()) {
        if (fTempSessionDirectory.Create()) fTempSessionDirectory = Directory();
    }
    if (fTempSessionDirectory.IsEmptyPath()) {
        const Directory* temporary = Directory::GetTemporaryDirectory();
        if (temporary == nullptr) return Directory();
        const uint32_t type = static_cast<uint32_t>(ApplicationInfo::GetInstance().GetApplicationType());
        const std::string base = "S" + std::to_string(type + 10u * fSessionID);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::string name = attempt == 0 ? base : base + "." + std::to_string(attempt);
            Directory candidate(*temporary);
            candidate.SetToChild(unistring(name, Unicode::kEncoding_UTF8));
            fTempSessionDirectory = candidate;
            if (!candidate.Create()) break;
        }
    }
    return fTempSessionDirectory;
}

void DBSession::DeleteTempSessionDirectory()
{
    if (fTempSessionDirectory.IsEmptyPath()) return;
    (void)fTempSessionDirectory.DeleteAll();
    fTempSessionDirectory = Directory();
}

std::shared_ptr<NetHostSession> DBSession::GetNetHostSession(bool create)
{
    // The host session is built with hosting; until then there is none to make.
    (void)create;
    std::lock_guard<Mutex> hold(sNetHostSessionMutex);
    return sNetHostSession;
}

// ---- Opening and closing ----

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

Error DBSession::OpenFileUser(FileUserRef& out, const UniversalPathList& paths, const DBFileUser* referrer,
                              const DBAuthenticationInfo& authentication, uint32_t openingFlags,
                              QBCertVerifyCallBackInfo* certificateCheck)
{
    out.reset();
    UniversalPathList candidates(paths);
    SessionHold sessionHold(fSessionMutex);
    ListHold listHold(sDBFileListChangeMutex);

    if (DBFile* open = InternalFindFile(candidates, referrer, unistring()))
        return OpenFileUserAlreadyOpen(out, *open, referrer, authentication, sessionHold, listHold);
    if (candidates.empty()) return Error(paths.empty() ? kErrFileNotFound : kErrPathsUnusable);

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
    std::unique_ptr<DBFile> opened;
    for (const UniversalPath& candidate : candidates) {
        auto file = std::make_unique<DBFile>(candidate, *this);
        file->SetOpeningFlags(firstFlags);
        File::Permission permission =
            (openingFlags & (kOpenReadOnlyNoLogin | kOpenReadOnly)) != 0 ? File::kPermission_Read
                                                                          : File::kPermission_ReadWrite;
        for (;;) {
            result = file->Open(permission, extendedPrivilege, certificateCheck, ShouldCheckPermittedList());
            if (result.GetCode() == kHBErrNotClean && (openingFlags & HBFile::kOpenRefuseUnclean) != 0) {
                file->SetOpeningFlags(retryFlags);
                result = file->Open(permission, extendedPrivilege, nullptr, ShouldCheckPermittedList());
            }
            if (result) file->SetOpeningFlags(openingFlags);
            if (permission == File::kPermission_ReadWrite && result.GetCode() == kHBErrPermission) {
                permission = File::kPermission_Read;
                continue;
            }
            break;
        }
        if (!result) {
            opened = std::move(file);
            break;
        }
        const int code = result.GetCode();
        if (code == 1 || code == 212 || code == 214) break;
        const bool exists = candidate.GetType() != UniversalPath::kType_QBNet && File::Exists(candidate);
        if (exists) break;
    }
    if (result) return result;

    DBFile* file = opened.release();
    return InternalCreateFileUser(file, out, referrer, kCreateOpenedFile, authentication, sessionHold, listHold);
}

Error DBSession::OpenFileUserAlreadyOpen(FileUserRef& out, DBFile& file, const DBFileUser* referrer,
                                         const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                         ListHold& listHold)
{
    if (FileUserRef existing = file.GetFileUserBySession(*this)) {
        if (listHold.owns_lock()) listHold.unlock();
        // Its login has not finished yet.
        if (existing->IsAuthenticating()) return Error(1);
        out = existing;
        if (authentication.GetType() != DBAuthenticationInfo::kAuthNone &&
            !(authentication == existing->GetAuthenticationInfo()))
            return Error(DBFileUser::kErrStillShared);
        if (sessionHold.owns_lock()) sessionHold.unlock();
        return Error();
    }
    return InternalCreateFileUser(&file, out, referrer, kCreateJoinedFile, authentication, sessionHold, listHold);
}

HBFile* DBSession::InternalCreateTempFile(DBFile& file, CreateType type, Error& error)
{
    (void)file;
    (void)type;
    // A plain temporary file of the engine, deleted when it goes.
    auto working = std::make_unique<HBFile>();
    error = working->CreateOpen(nullptr, nullptr);
    if (error) {
        error = Error(kErrTempFileCreate);
        return nullptr;
    }
    return working.release();
}

Error DBSession::InternalCreateFileUser(DBFile* file, FileUserRef& out, const DBFileUser* referrer, CreateType type,
                                        const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                        ListHold& listHold)
{
    (void)referrer;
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
        discardFile();
        return error;
    }
    if (!listed) sDBFileList.AtomicAddItem(file);

    FileUserRef user;
    error = CreateFileUserObject(file, working, user);
    if (error || user == nullptr) {
        if (user == nullptr) {
            // The file user never took the working file nor registered with the file.
            (void)working->Close();
            delete working;
            if (!listed) sDBFileList.AtomicRemoveItem(file);
            discardFile();
        }
        if (listHold.owns_lock()) listHold.unlock();
        user.reset();
        return error ? error : Error(2);
    }
    user->SetAuthenticationInfo(authentication.GetType() != DBAuthenticationInfo::kAuthNone ? authentication
                                                                                            : fAuthentication);
    fFileUsers.insert_if_unique(user);
    if (listHold.owns_lock()) listHold.unlock();

    // No login is made yet: the file user holds no privilege set until its opener grants one.
    user->SetOpen(true);
    if (sessionHold.owns_lock()) sessionHold.unlock();

    error = FinishFileUserObject(*user, false);
    if (error) {
        user->SetClosing(true);
        user.reset();
        return error;
    }
    out = std::move(user);
    return Error();
}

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

} // namespace Vireo
