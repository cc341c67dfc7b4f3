// DBSession: one engine session, the identity under which a program works with database files.
// It holds the credentials it logs in with, the file users it opened (by weak reference: the
// callers of OpenFileUser hold the strong ones), the table manager of its tables, its mailbox of
// engine messages, its queue of deferred jobs for the engine's background thread, its queue of
// functions to run on the session's own thread, its temporary directory and, while the program is
// suspended, its hibernation state. Locks, transactions, notifications and deferred jobs name a
// session by its id, unique among the live sessions of the process and never 0.
//
// Every program derives its session from this class (the desktop client's, the listener's one per
// SQL connection, the engine's host session that performs network guests' operations). The
// virtual operations either do the engine's work or give the neutral answer of a session without
// a user: no prompt, no permission, no retry.
//
// Thread-safety: any thread may create and destroy sessions; sSessionList has its own lock and a
// session is in it from the end of its construction to the start of its destruction. The id and
// the remote-call transaction counter are atomic. The file-user map's mutex is held only while
// entries are copied, searched, inserted or erased. Lock order: the session mutex before
// sDBFileListChangeMutex; the lock of sSessionList before a session's file-user map; the
// host-session mutex is a leaf. Summary settings, the function queue's processing and the restore
// state belong to the thread that works for the session.
#pragma once

#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/MutexedMap.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vireo {

class Certificate;
class DBFile;
class DBFileUser;
class DBMesgAddr;
class DBNotifications;
class DBTableMgr;
class DBTransaction;
class DeferredJob;
class Directory;
class HBAbstractKey;
class HBFile;
class NetHostSession;
class QBCertVerifyCallBackInfo;
class RCConnection;
class RCFileList;
class RCNetAddress;

class DBSession
{
public:
    // How a file user is being created.
    enum CreateType : int32_t {
        kCreateNewFile = 0,    // a new database file is being created
        kCreateOpenedFile = 1, // the file was just opened from disk or from a host
        kCreateJoinedFile = 2, // the file was open in the process already
    };

    // The eleven one-bit flags (bits 0-10) handed to the authentication operations.
    struct LoginFlags
    {
        uint16_t fBits = 0;
        bool Has(unsigned bit) const noexcept { return ((fBits >> bit) & 1u) != 0; }
        void Set(unsigned bit, bool on) noexcept
        {
            fBits = static_cast<uint16_t>(on ? (fBits | (1u << bit)) : (fBits & ~(1u << bit)));
        }
    };

    // Opening flags of OpenFileUser besides the storage file's own (0x10 refuse an unclean file,
    // retried once without it; 0x200 added with it).
    static constexpr uint32_t kOpenNoDependencyCheck = 0x4;
    static constexpr uint32_t kOpenFromHibernation = 0x8;
    static constexpr uint32_t kOpenReadOnlyNoLogin = 0x20;
    static constexpr uint32_t kOpenOldVersions = 0x80;
    static constexpr uint32_t kOpenReusedCacheFile = 0x400;
    static constexpr uint32_t kOpenNoFileStatistics = 0x800;
    static constexpr uint32_t kOpenReadOnly = 0x1000;

    // Answers of IsHostPermitted.
    static constexpr int32_t kHostPermitted = 1;
    static constexpr int32_t kHostRefused = 2;

    // Error codes of sessions.
    static constexpr int kErrTempDiskFull = 809;
    static constexpr int kErrJobPending = 7100;

    // One queued function: a predicate over the kind of execution and the action to run.
    using FunctionEntry = std::pair<TaskHandler::ShouldExecuteFunction, std::function<void()>>;
    using FileUserRef = std::shared_ptr<DBFileUser>;
    using FileUserWeak = std::weak_ptr<DBFileUser>;

    // ---- Process-wide state ----
    static LockableList<DBSession*> sSessionList;
    static std::atomic<uint32_t> sLastUniqueDBSessionID;
    // Every open database file of the process, and the mutex held while an open searches and
    // changes that list.
    static LockableList<DBFile*> sDBFileList;
    static ReentrantMutex sDBFileListChangeMutex;
    static std::shared_ptr<NetHostSession> sNetHostSession;
    static Mutex sNetHostSessionMutex;
    // Below this free space (bytes) on a volume, locks for writing and temporary files fail with 809.
    static int64_t sMinDiskSpaceForWrites;
    // Thresholds of the temporary-file purge.
    static int64_t sMinTempFileVolumeSpace;
    static uint32_t sMinSecsToNextPurge;
    static uint32_t sMinPurgeSizeDivisor;

    // Takes a fresh id, makes the calling thread work for the session, enters sSessionList and
    // builds the table manager and the notifications.
    explicit DBSession(const DBAuthenticationInfo& authentication);
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;
    // Leaves sSessionList first, then closes the file users and releases the rest.
    virtual ~DBSession();

    // ---- Virtual operations, engine work and hooks ----
    // Prepares a file user for release.
    virtual Error DestroyFileUser(DBFileUser& fileUser);
    virtual Error CloseAllFileUsers();
    // Every file user, or only those of files on a host.
    virtual void DisconnectAllFileUsers(bool all);
    // Asked when a host's certificate is not trusted: kHostPermitted connects anyway (and the
    // decision is stored unless remember stays false). The base refuses.
    virtual int32_t IsHostPermitted(Error& error, const unistring& hostKey, const Certificate& certificate,
                                    bool& remember);
    virtual void CreateHibernationFile();
    virtual void CloseHibernationFile(bool deleteFile);
    virtual Error SaveForHibernation();
    virtual Error RestoreFromHibernation();
    virtual Error ReconnectFile(DBFileUser& fileUser);
    virtual bool SecurityTimeoutsAreInUse();
    virtual unistring GetServerURLHostHint(const DBFileUser& fileUser);
    virtual unistring OverrideServerURLResult(const unistring& url);
    virtual std::vector<FileUserWeak> GetAllFileUsers();
    virtual bool GetAllowSummaryDisable() const;
    virtual void SetAllowSummaryDisable(bool allow);
    virtual bool GetSummariesEnabled() const;
    virtual void SetSummariesEnabled(bool enabled);
    virtual uint8_t GetSummaryOpDefault() const;
    virtual void SetSummaryOpDefault(uint8_t op);
    virtual bool GetCacheNaNSummaries() const;
    virtual void SetCacheNaNSummaries(bool cache);
    virtual bool ProcessNotifications();
    // True when the session took the function over to its render thread; the base answers false
    // and the caller runs it itself.
    virtual bool PerformFunctionOnRenderThreadIfNeeded(bool wait, std::function<void()> action,
                                                       std::function<bool()> condition, bool flag);
    virtual void ProcessFunctions(TaskHandler::FunctionType type);
    virtual bool ShouldCheckPermittedList();
    virtual bool OverrideDefaultAuthentication();
    // Makes the file user object for a file (none for the null file user).
    virtual Error CreateFileUserObject(DBFile* file, HBFile* storageFile, FileUserRef& out);
    virtual Error FinishFileUserObject(DBFileUser& fileUser, bool isNewFile);
    virtual Error RelockAndResync(DBFileUser* fileUser);
    // Asks the user for credentials after a failed login; may hand back a new password to
    // install once the login succeeds. connectionType is the connection's security verdict.
    virtual Error Authenticate(const Error& error, LoginFlags flags, const UniversalPath& path,
                               DBAuthenticationInfo& authentication,
                               std::unique_ptr<unistringSecure>& newPassword, const Certificate* certificate,
                               const unistring& hostAddress, int32_t connectionType);
    virtual Error Reauthenticate(const Error& error, LoginFlags flags, DBFileUser& fileUser,
                                 DBAuthenticationInfo& authentication);
    virtual void OnReconnectAttempt();
    virtual void OnReconnectFinished();
    virtual void SetAuthenticateFileUser(DBFileUser* fileUser);
    virtual bool SkipJustAuthenticated(DBFileUser* fileUser);
    virtual bool OKToProceedWithCheckFilesAndAuthentication();
    virtual Error OpenFileUserFailed(const Error& error, const HBAbstractKey& referenceKey,
                                     DBFileUser* fileUser, FileUserRef& out);
    // Asked when a file that authorizes the files opening it refuses the referring file (825).
    virtual Error AddAuthorization(const Error& error, DBFileUser& referrer, DBFileUser& requiring);
    virtual void SaveSensitiveInfoForHibernation(HBFile& storageFile);

    // ---- Lookups ----
    // A counted hold on a live session: while one exists the session's destructor waits (after
    // the session left sSessionList), so a session handed to another thread cannot dangle.
    class SessionRef
    {
    public:
        SessionRef() = default;
        explicit SessionRef(DBSession* session);
        SessionRef(const SessionRef& other) : SessionRef(other.fSession) {}
        SessionRef(SessionRef&& other) noexcept : fSession(std::exchange(other.fSession, nullptr)) {}
        SessionRef& operator=(SessionRef other) noexcept
        {
            std::swap(fSession, other.fSession);
            return *this;
        }
        ~SessionRef();
        DBSession* get() const noexcept { return fSession; }
        DBSession* operator->() const noexcept { return fSession; }
        DBSession& operator*() const noexcept { return *fSession; }
        explicit operator bool() const noexcept { return fSession != nullptr; }

    private:
        DBSession* fSession = nullptr;
    };

    // Held by a file user's teardown (DBFileUser::Destroy) while it runs, on whatever thread: the
    // session's destructor waits, at most kTeardownWaitLimitMs, for every teardown that holds
    // one, so that no file user outlives its session. A teardown that starts once the session is
    // going finds its file user detached and runs without the session.
    class FileUserTeardown
    {
    public:
        explicit FileUserTeardown(DBFileUser& fileUser);
        ~FileUserTeardown();
        FileUserTeardown(const FileUserTeardown&) = delete;
        FileUserTeardown& operator=(const FileUserTeardown&) = delete;

    private:
        DBSession* fSession = nullptr;
        const DBFileUser* fFileUser = nullptr;
    };
    static std::atomic<uint32_t> sTeardownWaitLimitMs; // 30,000

    // The live session with that id, or null; no reference is taken, so only a caller that knows
    // the session outlives its use may keep it. Other threads use GetSessionRefFromID.
    static DBSession* GetSessionFromID(uint32_t sessionID);
    // The same as a counted hold, taken under the list's lock.
    static SessionRef GetSessionRefFromID(uint32_t sessionID);
    // The file user whose database file has that id (0: no file); empty when none.
    FileUserRef GetFileUserRefFromID(int32_t fileID) const;
    FileUserRef GetFileUserRefFromHostID(int32_t hostFileID, const RCConnection* connection) const;
    static FileUserRef GetFileUserRefFromIDs(uint32_t sessionID, int32_t fileID);
    // Strong references to the live file users, in map order.
    void GetFileUserListCopy(std::vector<FileUserRef>& out) const;
    static std::vector<FileUserRef> GetFileUserListCopy(const std::vector<FileUserWeak>& users);
    // The file user without a file, made on first use.
    DBFileUser* GetNullFileUser();
    // The session name up to its first U+E000.
    unistring GetShortSessionName() const;
    // Whole seconds since the last activity.
    uint32_t SecondsIdle() const;
    void IndicateNotIdle();
    // The next id of the session's remote calls (the first is 1).
    uint64_t GetNextRCTransactionID();
    // "S" + (application type + 10 * id) below the temporary folder, made on first use.
    Directory GetTempSessionDirectory();
    void DeleteTempSessionDirectory();
    // The process's host session, made when create is set.
    static std::shared_ptr<NetHostSession> GetNetHostSession(bool create);
    // Deletes the host session when it has no file users left.
    static bool DeleteNetHostSession();
    // Whether the permitted-host store holds code's decimal text for the host.
    static bool CheckPermittedListForHost(const unistring& hostKey, int32_t code);
    Error GetRemoteFileList(const RCNetAddress& address, const unistring& extendedPrivilege,
                            DBAuthenticationInfo* authentication, RCFileList* list, unistring* hostName,
                            unistring* hostVersion, int32_t* connectionType, Certificate* certificate,
                            bool interactive, uint32_t options, bool checkPermittedList);

    // ---- Opening and closing file users ----
    // Opens (or joins) the file the first usable candidate path names and logs in.
    Error OpenFileUser(FileUserRef& out, const UniversalPathList& paths, const DBFileUser* referrer,
                       const DBAuthenticationInfo& authentication, uint32_t openingFlags,
                       QBCertVerifyCallBackInfo* certificateCheck);
    // The session's open file user of the file the paths name, without opening anything;
    // fileFound tells whether such a file is open at all.
    bool FindFileUser(FileUserRef& out, const UniversalPathList& paths, const DBFileUser* referrer,
                      bool* fileFound = nullptr) const;
    Error EngineOnOpenFileUser(DBFileUser& fileUser, bool isNewFile);
    Error CloseFileUser(FileUserRef& fileUser);
    void RemoveFileUser(DBFileUser& fileUser);
    void AddTableReferences(DBFileUser& fileUser, DBFileUser* opened = nullptr);
    void RemoveTableReferences(DBFileUser& fileUser);
    void ResetAllRowSets();

    // ---- Login ----
    Error UILogin(DBFileUser& fileUser, DBAuthenticationInfo& authentication, LoginFlags flags,
                  const Error& error, HBAbstractKey& accountKey, uint16_t maxAttempts);
    static void LoginDelay();
    static constexpr uint32_t kLoginDelayMilliseconds = 666;
    bool CheckReauthenticateSetting(DBFileUser& fileUser, double& minutes);
    static bool DoesErrorAllowReconnect(const Error& error);
    // Tries the standby hosts in order (each as U+E000 entry U+E000) while the last error allows
    // reconnecting; 0 at the first that opens, else the last error.
    static Error TryStandbyHosts(const std::vector<unistring>& entries, const Error& firstError,
                                 const std::function<Error(const unistring& remotePath)>& open);
    // The error for a file whose format is too old to open: 806 with its version text below the
    // lowest accepted version, else 802 around 816.
    static Error HandleNonConvertibleFile(HBFile& file, uint32_t openingFlags);

    // ---- Temporary files ----
    // Lets the file users give up storage-file space when the temporary volume runs short, at
    // most once per interval per session; reports low space (809, event 33). Always true.
    bool PurgeTempFile(bool force);
    // Whether a storage file of this size is purged with this much free space.
    static bool ShouldPurgeStorageFile(bool force, uint64_t size, int64_t freeBytes);
    // The lowest free space (KiB) reported so far; 4,294,967,295 before the first warning.
    static uint32_t GetWarnDiskFullLowestKB();
    static void ResetPurgeWarningsForTesting();
    // Tests stand in for the temporary volume's free space (null: the volume's own).
    static void SetTempVolumeFreeSpaceForTesting(int64_t (*freeSpace)());
    Error GetPendingError() const;
    void SetPendingError(const Error& error);
    HBFile* InternalCreateTempFile(DBFile& file, CreateType type, Error& error);
    static void CleanUpTempFileNodes(const FileUserRef& fileUser);

    // ---- Deferred jobs and functions ----
    // Jobs are shared with the background thread that performs them, so that a job outlives
    // neither its queue nor its run, whichever ends first.
    void AddDeferredJob(std::shared_ptr<DeferredJob> job);
    // Merges the job with an equal queued one. With schedule set, queues it, sets 7100 and
    // answers true; otherwise drops it and answers false (the caller works at once).
    bool ScheduleJob(std::shared_ptr<DeferredJob> job, bool schedule, Error& error);
    // 7100 while an equal job is pending.
    Error LookupDeferredJob(DeferredJob& job, bool notify);
    // The pending, current and failed jobs (for tests and diagnostics).
    size_t CountPendingJobs();
    size_t CountFailedJobs();
    // Called by the background thread once the job's Perform returned.
    void DeferredJobFinished(DeferredJob& job);
    void PauseDeferredJobs();
    void ResumeDeferredJobs();
    void DrainDeferredJobs(DBFileUser& fileUser);
    void PerformFunction(std::function<void()> action, bool asynchronous, std::function<bool()> condition,
                         bool leaveOutDefault);
    void AddFunction(FunctionEntry entry);
    void AddFunctions(std::list<FunctionEntry> entries);
    void ProcessMessages();

    // ---- Hibernation ----
    void DeleteHibernationState(bool deleteTempFiles);
    static bool AllowAutoLoginAfterRestore(const DBFileUser& fileUser);

    // ---- State ----
    // The address notification requests are sent to; false when the session has none.
    bool GetNotificationAddress(DBMesgAddr& address) const;
    uint32_t GetSessionID() const noexcept { return fSessionID; }
    const DBAuthenticationInfo& GetAuthenticationInfo() const noexcept { return fAuthentication; }
    const unistring& GetSessionName() const noexcept { return fSessionName; }
    MutexedMap<DBFileUser>& GetFileUserMap() noexcept { return fFileUsers; }
    LockableList<DBTransaction*>& GetTransactionList() noexcept { return fTransactions; }
    ReentrantMutex& GetSessionMutex() noexcept { return fSessionMutex; }
    DBTableMgr* GetTableMgr() const noexcept { return fTableMgr; }
    DBNotifications* GetNotifications() const noexcept { return fNotifications; }
    // 3 normally, 4 while restoring from hibernation; read by file references.
    int32_t GetFileReferenceMode() const noexcept { return fFileReferenceMode; }
    void SetFileReferenceMode(int32_t mode) noexcept { fFileReferenceMode = mode; }
    bool IsRestoring() const noexcept { return fRestoring; }

protected:
    // The function queue's processing without the check that the thread presents the session's
    // user interface: for derived sessions whose thread does.
    void RunQueuedFunctions(TaskHandler::FunctionType type);
    // Per-user folder of the session folders: "<temporary folder>/vireo-<uid>", mode 0700.
    static Error GetUserTempFolder(std::string& folder);
    // Whether a name read from outside (an index file) may name a session folder of this user:
    // a single path element, no separators, not "." or "..", and owned by the user when present.
    static bool IsSafeSessionFolderName(const std::string& name);
    // Deletes a session folder named by an index entry, after the checks above; false when the
    // name was refused.
    static bool DeleteSessionFolderByName(const std::string& name);

    using SessionHold = std::unique_lock<ReentrantMutex>;
    using ListHold = std::unique_lock<ReentrantMutex>;

    // Normalises the candidates in place (relative paths against the referrer, an extensionless
    // path tried first with the extension) and finds an open file they name, or null.
    static DBFile* InternalFindFile(UniversalPathList& paths, const DBFileUser* referrer,
                                    const unistring& hostName);
    Error OpenFileUserAlreadyOpen(FileUserRef& out, DBFile& file, const DBFileUser* referrer,
                                  const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                  ListHold& listHold);
    // Makes the file user of an opened file (file owned by the caller until it is listed, for
    // the kinds other than kCreateJoinedFile).
    Error InternalCreateFileUser(DBFile* file, FileUserRef& out, const DBFileUser* referrer, CreateType type,
                                 const DBAuthenticationInfo& authentication, SessionHold& sessionHold,
                                 ListHold& listHold);

    DBAuthenticationInfo fAuthentication;
    unistring fSessionName;
    uint32_t fSessionID = 0;
    ReentrantMutex fSessionMutex;
    MutexedMap<DBFileUser> fFileUsers;
    LockableList<DBTransaction*> fTransactions;
    DBTableMgr* fTableMgr = nullptr;
    DBNotifications* fNotifications = nullptr;
    int32_t fFileReferenceMode = 3;
    bool fRestoring = false;
    uint32_t fCreationTime = 0;
    std::atomic<uint32_t> fLastActivity{0};
    std::atomic<uint64_t> fRCTransactionCounter{0};
    FileUserRef fNullFileUser;
    Mutex fNullFileUserMutex;
    uint8_t fSummaryOpDefault = 1;
    bool fAllowSummaryDisable = true;
    bool fSummariesEnabled = true;
    bool fCacheNaNSummaries = true;
    Directory fTempSessionDirectory;

    // Counted holds (SessionRef) taken on this session.
    std::mutex fHoldMutex;
    std::condition_variable fHoldReleased;
    uint32_t fHolds = 0;
    // Teardowns holding a FileUserTeardown, by file user; guarded by the process-wide teardown
    // mutex, as is the closed mark the destructor sets before it detaches its file users.
    std::map<const DBFileUser*, int> fTeardowns;
    bool fTeardownsClosed = false;

    // Deferred jobs.
    Mutex fJobsMutex;
    bool fJobsPaused = false;
    std::deque<std::shared_ptr<DeferredJob>> fPendingJobs;
    std::shared_ptr<DeferredJob> fCurrentJob;
    std::deque<std::shared_ptr<DeferredJob>> fFailedJobs;
    std::shared_ptr<DeferredJob> PickHighestPriorityJob();
    // Makes the background thread hand finished jobs back to their sessions (once per process).
    static void InstallJobFinishedHook();

    // Session functions.
    Mutex fFunctionsMutex;
    std::list<FunctionEntry> fFunctions;
    bool fProcessingFunctions = false;

    // Temporary-file purge.
    uint32_t fLastPurgeTime = 0;
    mutable Mutex fPendingErrorMutex;
    Error fPendingError;
};

// Whether an open file is the one a list of candidate paths names (with the database extension
// and the name of the host the caller connected to, empty when none).
class DBSessionFileMatches
{
public:
    DBSessionFileMatches(const UniversalPathList& candidates, const unistring& extension,
                         const unistring& hostName)
        : fCandidates(candidates), fExtension(extension), fHostName(hostName)
    {
    }
    bool IsMatch(const DBFile* file) const;
    bool operator()(const DBFile* file) const { return IsMatch(file); }

private:
    const UniversalPathList& fCandidates;
    unistring fExtension;
    unistring fHostName;
};

} // namespace Vireo
