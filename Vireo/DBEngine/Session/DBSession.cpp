// Engine sessions: ids and the process's session list, counted holds, the file-user map and its
// lookups, the neutral answers of a session without a user and the session's temporary folder.
// Opening, login and closing are in DBSessionOpen.cpp; jobs, functions and the purge in
// DBSessionJobs.cpp.
#include "Vireo/DBEngine/Session/DBSession.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/Support/File.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/MicroTick.h"
#include "Vireo/DBEngine/Controller/DeferredJob.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Session/FileStats.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Guards every session's teardown marks; a file user's session pointer is read under it.
std::mutex& TeardownMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

std::condition_variable& TeardownEnded()
{
    static std::condition_variable sEnded;
    return sEnded;
}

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
    InstallJobFinishedHook();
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
    // The mailbox exists before anyone can find the session to deliver to it.
    fNotifications = new DBNotifications(*this);
    fTableMgr = new DBTableMgr(this);
    sSessionList.AtomicAddItem(this);
}

DBSession::~DBSession()
{
    {
        std::lock_guard<Mutex> hold(SessionIDMutex());
        sSessionList.AtomicRemoveItem(this);
    }
    // Nobody finds the session any more; wait for the holds other threads took before.
    {
        std::unique_lock<std::mutex> hold(fHoldMutex);
        fHoldReleased.wait(hold, [this] { return fHolds == 0; });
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
    // never reaches a destroyed session. A file user whose last holder is dropping it on another
    // thread cannot be locked any more: one whose teardown already holds the session is waited
    // for below; any other is detached like the rest, by its address, which stays valid while
    // the map's mutex is held (a teardown with a session leaves the map before it deletes).
    {
        std::lock_guard<std::mutex> hold(TeardownMutex());
        fTeardownsClosed = true;
        fFileUsers.for_each_address([this](const DBFileUser* user) {
            if (fTeardowns.count(user) == 0) const_cast<DBFileUser*>(user)->DetachSession();
        });
    }
    {
        std::unique_lock<std::mutex> hold(TeardownMutex());
        const auto limit = std::chrono::milliseconds(sTeardownWaitLimitMs.load(std::memory_order_relaxed));
        TeardownEnded().wait_for(hold, limit, [this] { return fTeardowns.empty(); });
    }
    // Jobs of files that were closed meanwhile: wait for the running one, drop the others.
    std::shared_ptr<JobBlocker> running;
    {
        std::lock_guard<Mutex> hold(fJobsMutex);
        fJobsPaused = true;
        if (fCurrentJob) running = fCurrentJob->CreateBlocker();
        fPendingJobs.clear();
        fFailedJobs.clear();
    }
    if (running) (void)running->Wait();
    {
        std::lock_guard<Mutex> hold(fFunctionsMutex);
        fFunctions.clear();
    }
    DeleteTempSessionDirectory();
    // Off the session list nothing delivers any more; queued messages go with the mailbox.
    delete fTableMgr;
    fTableMgr = nullptr;
    delete fNotifications;
    fNotifications = nullptr;
}

std::atomic<uint32_t> DBSession::sTeardownWaitLimitMs{30000};

DBSession::FileUserTeardown::FileUserTeardown(DBFileUser& fileUser) : fFileUser(&fileUser)
{
    std::lock_guard<std::mutex> hold(TeardownMutex());
    DBSession* session = fileUser.GetSession();
    if (session == nullptr) return;
    if (session->fTeardownsClosed && session->fTeardowns.count(&fileUser) == 0) {
        // Only a teardown already under way is waited for; this one goes on without the session.
        fileUser.DetachSession();
        return;
    }
    ++session->fTeardowns[&fileUser];
    fSession = session;
}

DBSession::FileUserTeardown::~FileUserTeardown()
{
    if (fSession == nullptr) return;
    std::lock_guard<std::mutex> hold(TeardownMutex());
    auto found = fSession->fTeardowns.find(fFileUser);
    if (found != fSession->fTeardowns.end() && --found->second == 0) fSession->fTeardowns.erase(found);
    if (fSession->fTeardowns.empty()) TeardownEnded().notify_all();
}

DBSession::SessionRef::SessionRef(DBSession* session) : fSession(session)
{
    if (fSession == nullptr) return;
    std::lock_guard<std::mutex> hold(fSession->fHoldMutex);
    ++fSession->fHolds;
}

DBSession::SessionRef::~SessionRef()
{
    if (fSession == nullptr) return;
    std::lock_guard<std::mutex> hold(fSession->fHoldMutex);
    if (--fSession->fHolds == 0) fSession->fHoldReleased.notify_all();
}

DBSession::SessionRef DBSession::GetSessionRefFromID(uint32_t sessionID)
{
    SessionRef ref;
    if (sessionID == 0) return ref;
    // The hold is taken under the list's lock, before the destructor can take the session out.
    sSessionList.FindIf([&](DBSession* session) {
        if (session->fSessionID != sessionID) return false;
        ref = SessionRef(session);
        return true;
    });
    return ref;
}

// ---- Virtual operations ----

Error DBSession::DestroyFileUser(DBFileUser& fileUser)
{
    DrainDeferredJobs(fileUser);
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
    if (file != nullptr && file->IsLocal() && file->CountFileUsers() <= 1) {
        (void)file->Flush();
        // The last file user of a file written since it was opened records this run.
        if (file->HasChanges() && (file->GetOpeningFlags() & kOpenNoFileStatistics) == 0) {
            FileStats::Update(*file, FileStats::CurrentRun());
            (void)file->Flush();
        }
    }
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


bool DBSession::PerformFunctionOnRenderThreadIfNeeded(bool wait, std::function<void()> action,
                                                      std::function<bool()> condition, bool flag)
{
    (void)wait;
    (void)action;
    (void)condition;
    (void)flag;
    return false;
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
    // Document preferences and thumbnails follow with their catalogs.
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

Error DBSession::GetUserTempFolder(std::string& folder)
{
    const Directory* temporary = Directory::GetTemporaryDirectory();
    std::string base;
    if (temporary == nullptr || temporary->GetPlatformPath(base) || base.empty()) return Error(2);
    folder = base + "/vireo-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error(2);
    // The folder must be the user's own real folder, closed to others: a shared temporary folder
    // lets anyone plant a name first.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Error(2);
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return Error(2);
    return Error();
}

bool DBSession::IsSafeSessionFolderName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    std::string folder;
    if (GetUserTempFolder(folder)) return false;
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool DBSession::DeleteSessionFolderByName(const std::string& name)
{
    if (!IsSafeSessionFolderName(name)) return false;
    std::string folder;
    if (GetUserTempFolder(folder)) return false;
    UniversalPath path;
    path.SetCommandLineFormat(unistring(folder + "/" + name, Unicode::kEncoding_UTF8), true);
    (void)Directory(path).DeleteAll();
    return true;
}

Directory DBSession::GetTempSessionDirectory()
{
    if (!fTempSessionDirectory.IsEmptyPath() && !fTempSessionDirectory.Exists()) fTempSessionDirectory = Directory();
    if (fTempSessionDirectory.IsEmptyPath()) {
        std::string folder;
        if (GetUserTempFolder(folder)) return Directory();
        // The name keeps the application type and session id readable; mkdtemp makes it unique
        // and creates it 0700 in one step.
        const uint32_t type = static_cast<uint32_t>(ApplicationInfo::GetInstance().GetApplicationType());
        std::string pattern = folder + "/S" + std::to_string(type + 10u * fSessionID) + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return Directory();
        UniversalPath path;
        path.SetCommandLineFormat(unistring(pattern, Unicode::kEncoding_UTF8), true);
        fTempSessionDirectory = Directory(path);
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

} // namespace Vireo
