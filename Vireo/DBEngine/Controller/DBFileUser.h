// DBFileUser: one session's handle on one open database file (DBFile). Everything a session does
// with a file goes through it: it owns the file's schema catalogs as this session sees them, the
// session's table proxies, the calculation solver pool, the variables, the document preferences
// and the safe-delete keys, and carries the session's account, privilege set and access rights
// for the file. It keeps a temporary storage file (the working file) where preferences, downloads
// of a hosted file and caches are staged. Notifications from a host arrive here, and a local file
// is switched into and out of network sharing here. The listener's and the client's file users
// and the host's internal file user derive from it and override its hooks.
//
// File users are made only by sessions (Create) and are held by shared pointers whose deleter is
// Destroy; the last file user of a file closes and deletes the DBFile.
//
// Thread-safety: shared across threads by shared pointers; destruction may be moved to the
// session's rendering thread. Teardown takes, in order, the session table manager's mutex
// (released before the next two), the session's file mutex and DBSession::sDBFileListChangeMutex.
// The alias mutex guards the referenced-file cache and the data-source map; the solver pool has
// its own mutex. The creation and close counters are atomic. Every access to the document
// preferences first waits for their asynchronous load.
#pragma once

#include "Vireo/DBEngine/Controller/DBSafeDeleteMgr.h"
#include "Vireo/DBEngine/Controller/DBVarMap.h"
#include "Vireo/DBEngine/Controller/DocumentPrefs.h"
#include "Vireo/DBEngine/Session/DBAuthenticationInfo.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UniversalPath.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace Vireo {

class CRCContext;
class DBAbstractRidList;
class DBAuthFileCatalog;
class DBBaseDirectoryCatalog;
class DBBinaryData;
class DBCalcSolver;
class DBCursor;
class DBData;
class DBDataSource;
class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBFile;
class DBFileReferenceCatalog;
class DBFontCatalog;
class DBFontMapper;
class DBFunctionCatalog;
class DBLockableCatalogList;
class DBMesgAddr;
class DBNotifyPkg;
class DBPrivilegeExtensionsCatalog;
class DBPrivileges;
class DBPrivilegesCatalog;
class DBRelationCatalog;
class DBRequestSet;
class DBRidListIter;
class DBSession;
class DBTableAliasCatalog;
class DBTableCatalog;
class DBTableProxy;
class DBUserAccountCatalog;
class DBValueListCatalog;
class Directory;
class HBAbstractKey;
class HBFile;
class HBPosition;
class Locale;
class NetGuestFile;
class RCConnection;
class RecoverInfo;
class ReentrantMutex;
class SwapIStream;
class SwapOStream;
class Task;
class UniversalPath;

class DBFileUser
{
public:
    // Kinds of built-in attributes and sensors the client's file user answers.
    enum LayoutAttribute : int32_t;
    enum SensorID : int32_t;
    // Document thumbnail sizes.
    enum ThumbnailSize : int32_t { kThumbnailLarge = 1, kThumbnailSmall = 2, kThumbnailMini = 3 };
    // A path filter for finding files.
    using FileFilter = bool (*)(const UniversalPath& path);

    // Gives a pooled solver back (or deletes it when the pool was cleared since).
    class CalcSolverReturn
    {
    public:
        CalcSolverReturn() = default;
        CalcSolverReturn(DBFileUser* owner, uint32_t generation) : fOwner(owner), fGeneration(generation) {}
        void operator()(DBCalcSolver* solver) const;

    private:
        DBFileUser* fOwner = nullptr;
        uint32_t fGeneration = 0;
    };
    using CalcSolverPtr = std::unique_ptr<DBCalcSolver, CalcSolverReturn>;

    // Preference bit that forbids schema changes.
    static constexpr uint32_t kPrefNoCatalogMods = 0x2000;
    // Error codes of SetShareable: the file cannot be shared, or others still use it.
    static constexpr int kErrNotShareable = -1;
    static constexpr int kErrStillShared = 13;
    static constexpr int kErrGuestsConnected = 823;
    // OnDataRequest's answer when nothing supplies the value.
    static constexpr int kErrNotSupplied = 10;

    // Creation numbers handed out and files closed by a last file user, process-wide.
    static std::atomic<int32_t> sCreateCount;
    static std::atomic<int32_t> sCloseCount;

    // Makes a file user held by a shared pointer whose deleter is Destroy, then Initialize.
    static std::shared_ptr<DBFileUser> Create(DBSession& session, DBFile* file, HBFile* workingFile);
    // The deleter: the session's DestroyFileUser (once), removal from the session, deletion; run
    // on the session's rendering thread when the session asks for it.
    static void Destroy(DBFileUser* fileUser);

    DBFileUser(const DBFileUser&) = delete;
    DBFileUser& operator=(const DBFileUser&) = delete;

    std::shared_ptr<DBFileUser> GetSharedPtr() const { return fSelf.lock(); }

    // ---- Virtual operations ----
    // Switches network sharing of a local file on or off.
    virtual Error SetShareable(bool shareable);
    virtual Error Recover(Task& task, RecoverInfo& info);
    // The file's base name; for a hosted file with a connection followed by " (address)".
    virtual unistring GetDisplayName() const;
    virtual bool IsUserSpoofed() const;
    // The guest file the current thread works for on a host, or none; owned by the thread's
    // record of the guest it stands for and valid while the thread stands for it.
    virtual NetGuestFile* GetSpoofedNetGuestFile() const;
    virtual DBPrivileges* GetPrivileges() const;
    // The password changed in this session, else the authentication info's.
    virtual const unistringSecure& GetUpdatedPassword() const;
    virtual void SetUpdatedPassword(const unistringSecure& password);
    // 100 when not connected.
    virtual Error GetUserAccountKey(HBAbstractKey& key) const;
    virtual const DBAuthenticationInfo& GetAuthenticationInfo() const;
    virtual void PurgeTempFile(Task& task);
    virtual DBVarMap* GetGlobalVars();
    virtual DBVarMap* GetScopedVars();
    // The value of a Get selector (1001-1123); 1223 for one this file user does not answer.
    virtual Error GetValue(uint16_t selector, const DBCursor* cursor, int16_t repetition, DBData& value);
    virtual Error GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& objectName,
                                           LayoutAttribute attribute, long long number, short repetition,
                                           DBData& value);
    virtual Error GetAVPlayerAttribute(const DBData& attribute, DBData& value);
    virtual Error GetSensor(const DBCursor* cursor, SensorID sensor, double first, double second,
                            DBData& value);
    virtual Error SaveForHibernation(SwapOStream& stream);
    virtual Error RestoreFromHibernation(SwapIStream& stream);
    // Writes the modification counts of the schema catalogs and tables into position.
    virtual Error GatherModCounts(HBPosition& position);
    virtual FileFilter GetDefaultFileFilter() const;
    // The folder relative references are resolved against.
    virtual Directory GetDefaultParentPath() const;
    virtual void Disconnect(const unistring& message, bool all);
    virtual void DisconnectFromNotify();
    virtual ~DBFileUser();
    virtual DBTableProxy* ResetTableProxy(const HBAbstractKey& tableKey);
    // Hooks; the base answers kErrNotSupplied or does nothing (the data-change pair marks value
    // lists drawn from an external table for rebuilding).
    virtual Error OnDataRequest(const DBCursor& cursor, const DBField& field, int16_t repetition,
                                DBData& value);
    virtual void OnDataChange(uint32_t code, DBTableProxy& proxy, const HBAbstractKey* recordKey,
                              const DBFieldSpec* field);
    virtual void OnDataChange(uint32_t code, DBTableProxy& proxy, DBAbstractRidList& list,
                              DBRidListIter* iterator, const DBFieldSpec* field);
    virtual void OnFindRequestChange(uint32_t attention, DBTableProxy& proxy, DBRequestSet& requests,
                                     const HBAbstractKey* recordKey, const DBFieldSpec* field);
    virtual void OnRelationChange(const HBAbstractKey& left, const HBAbstractKey& right,
                                  const HBAbstractKey* recordKey, const HBAbstractKey* extraKey);
    virtual void OnCatalogChange(const HBAbstractKey& changedKey, const HBAbstractKey& catalogKey);
    virtual void OnCloseRequest(uint32_t code, const DBNotifyPkg& package);
    virtual void OnDisconnect(uint32_t code, const DBNotifyPkg& package);
    virtual void WriteCatalogDefaults();

    // ---- Sharing and notifications ----
    // Calls SetShareable(IsShared()) when this file user switched sharing on.
    void ResetShareable();
    bool IsShared() const;
    bool IsExclusive() const;
    // Announces a changed catalog path (KNull: the whole schema) to the file's users.
    bool NotifyCatalogChange(const HBAbstractKey& key, bool safeDelete);
    void NotifyCloseRequest(uint32_t code, const DBNotifyPkg& package, const DBMesgAddr& source);
    void NotifyDisconnect(uint32_t code, const DBNotifyPkg& package);
    // Reports the file users whose schema changed in a verdict tree; true when a schema key did.
    static bool RecursiveNotifyChange(DBFileUser& fileUser, HBPosition& verdicts,
                                      const HBAbstractKey& prefix);
    Error ResyncTempFile();
    const unistring& GetStandbySettings() const noexcept { return fStandbySettings; }
    unistring GetStandbyAddress() const;
    static void ParseStandbySettings(const unistring& text, std::vector<unistring>& addresses);

    // ---- Privileges and access ----
    // A file user starts without a privilege set and then has no access at all: full access is
    // given only by asking for it here, an account's access only through its privilege set.
    void SetPrivileges(const HBAbstractKey& accountKey, bool fullAccess);
    // Whether a privilege set is in force (full access or an account's).
    bool HasPrivilegeSet() const noexcept { return fPrivilegeState != PrivilegeState::kNone; }
    // The credentials this file user logged in with (set by the session when it opens the file).
    void SetAuthenticationInfo(const DBAuthenticationInfo& authentication) { fAuthentication = authentication; }
    bool HasGlobalAccess() const;
    bool HasAccess(uint16_t options) const;
    // The key of the logged-in account's privilege set (KIndex for full access without an
    // account); false without one. Read once and kept until the next login or privilege change.
    bool GetPrivilegeSetKey(HBAbstractKey& key) const;
    void ClearPrivilegeCache() const;
    unistring GetPrivilegeSetNameNonLocalized() const;
    void GetExtendedPrivSetString(const HBAbstractKey& privilegeSetKey, unistring& text) const;
    void GetGlobalAccessKey(uint8_t (&digest)[16], const RCConnection& connection, uint32_t number) const;
    void InitSecureCRC(CRCContext& md5) const;

    // ---- Node transfers and safe-delete keys ----
    Error Download(const HBAbstractKey& key);
    // Copies the database file's node at source to destination below position (from the host
    // for a hosted file).
    Error Download(const HBAbstractKey& source, const HBAbstractKey& destination, HBPosition& position);
    Error DownloadList(const HBAbstractKey& listKey, HBPosition& listPosition,
                       const HBAbstractKey& destination, HBPosition& position);
    // Copies a node of the working file into the database file; 6 for a missing or read-only file.
    Error Upload(const HBAbstractKey& source, const HBAbstractKey& destination);
    // ---- Variables ----
    // Replaces variable names in the paths ("$name" or "$$name" at the start of a path or after
    // "/" or ":") by the variables' text values.
    void ExpandVariables(UniversalPathList& paths);
    static void StreamOutVarMap(SwapOStream& stream, DBFileUser& fileUser, const DBVarMap& map);
    static void StreamInVarMap(SwapIStream& stream, DBFileUser& fileUser, DBVarMap& map);

    ReentrantMutex* AddSafeDeleteKey(const HBAbstractKey& key, bool wantMutex);
    void RemoveSafeDeleteKey(const HBAbstractKey& key);
    bool SafeDeleteKeyExists(const HBAbstractKey& key) const;
    bool SafeDelete(HBPosition& position, const HBAbstractKey& key);

    // ---- Preferences and thumbnails ----
    // The document preferences, once their load (if one runs) has finished.
    DocumentPrefs& GetPreferences();
    // Writes them to [KStatus, KDefaults] of the working file and uploads that node (and the
    // thumbnails node) to the database file.
    void SavePreferences();
    // Reads them from [KStatus, KDefaults] of the working file, or of the database file when the
    // working file holds none; false when the defaults were taken.
    bool LoadPreferences();
    // Reloads them on a thread of their own that never holds this file user (its teardown waits
    // for the reload instead); every access waits for it.
    void StartPreferencesReload();
    // Clears (true) or sets (false) kPrefNoCatalogMods.
    void SetAllowCatalogMods(bool allow);
    void SetLangOptions(int32_t option) const;
    Error GetDocumentThumbnail(ThumbnailSize size, DBBinaryData& out);
    Error ApplyDocumentThumbnail(ThumbnailSize size);
    Error ApplyDocumentThumbnails();
    void ApplyRemoteThumbnailStorageManagerSettings();
    void ClearThumbnailCaches();

    // ---- Data sources, proxies, catalogs, solvers ----
    DBDataSource* GetForeignDataSource(const HBAbstractKey& key, bool create);
    void RefreshForeignDataSourceList();
    void ResetForeignDataSourceTables(DBDataSource* oldSource, DBDataSource* newSource);
    void SyncAllDataSources();
    // Made when missing.
    DBTableProxy* GetTableProxy(const HBAbstractKey& tableKey);
    DBTableProxy* FindTableProxy(const HBAbstractKey& tableKey);
    DBFieldCatalog* GetFieldCatalog(const HBAbstractKey& tableKey);
    CalcSolverPtr GetCalcSolver();
    void ClearCalcSolver();
    void FlushCachedMembers();
    // The file's locale; for no file user, the process's locale from the system settings.
    const Locale& GetLocale() const;
    static const Locale& GetLocale(const DBFileUser* fileUser);
    // Engine-string attribute lookups: the entry of table up to highestIndex matching name, -1
    // when none.
    static int32_t AttributeSearch(const unistring& name, uint32_t table, int32_t highestIndex);
    static int32_t FindAttribute(const unistring& name);
    static int32_t FindSensorName(const unistring& name);
    static int32_t FindContainerAttribute(const unistring& name);

    DBTableCatalog& GetTableCatalog();
    DBTableAliasCatalog& GetTableAliasCatalog();
    DBRelationCatalog* GetRelationCatalog() const;
    DBFunctionCatalog* GetFunctionCatalog() const;
    DBUserAccountCatalog* GetUserAccountCatalog() const;
    DBPrivilegesCatalog* GetPrivilegesCatalog() const;
    DBPrivilegeExtensionsCatalog* GetPrivilegeExtensionsCatalog() const;
    DBAuthFileCatalog* GetAuthFileCatalog() const;
    DBValueListCatalog* GetValueListCatalog() const;
    DBFileReferenceCatalog* GetFileReferenceCatalog() const;
    DBFontCatalog* GetFontCatalog() const;
    DBBaseDirectoryCatalog* GetBaseDirectoryCatalog() const;
    DBLockableCatalogList& GetCatalogList();

    DBFontMapper& GetFontMapper();
    std::vector<DBTableProxy*>& GetTableProxies() noexcept { return fTableProxies; }
    // Temporary tables: the mutex and the next id to try.
    Mutex& GetTempTableMutex() noexcept { return fTempTableMutex; }
    uint32_t GetNextTempTableID() const noexcept { return fNextTempTableID; }
    void SetNextTempTableID(uint32_t id) noexcept { fNextTempTableID = id; }

    // ---- State ----
    // Null once the session has gone while others still held this file user.
    DBSession* GetSession() const noexcept { return fSession.load(std::memory_order_acquire); }
    // Called by a session that is being destroyed for a file user others still hold: the file
    // user forgets it (and later closes its file without it).
    void DetachSession() noexcept { fSession.store(nullptr, std::memory_order_release); }
    bool IsSharingSwitchedOnHere() const noexcept { return fSharingSwitchedOnHere; }
    DBFile* GetFile() const noexcept { return fFile; }
    HBFile* GetTempFile() const noexcept { return fWorkingFile; }
    // The flag set and its file's host connection (if any) connected and reachable.
    bool IsConnected() const;
    // Cleared by Disconnect, set again by the session's reconnection.
    void SetConnected(bool connected) noexcept { fConnected.store(connected, std::memory_order_release); }
    // Open, closing and authenticating marks kept by the session (the open mark under its mutex).
    bool IsOpen() const noexcept { return fOpen; }
    void SetOpen(bool open) noexcept { fOpen = open; }
    bool IsClosing() const noexcept { return fClosing; }
    void SetClosing(bool closing) noexcept { fClosing = closing; }
    bool IsAuthenticating() const noexcept { return fAuthenticating; }
    void SetAuthenticating(bool authenticating) noexcept { fAuthenticating = authenticating; }
    bool HasLoginFailed() const noexcept { return fLoginFailed; }
    void SetLoginFailed(bool failed) noexcept { fLoginFailed = failed; }
    // Whether schema nodes may be fetched into the working file (on from construction).
    bool IsDownloadAllowed() const noexcept { return fDownloadAllowed; }
    void SetDownloadAllowed(bool allowed) noexcept { fDownloadAllowed = allowed; }
    bool IsAlive() const noexcept { return fAlive.load(std::memory_order_acquire); }
    void SetAlive(bool alive) noexcept { fAlive.store(alive, std::memory_order_release); }
    uint32_t GetCatalogChangeCount() const noexcept
    {
        return fCatalogChangeCount.load(std::memory_order_acquire);
    }
    int32_t GetCreationNumber() const noexcept { return fCreationNumber; }
    DBSafeDeleteMgr& GetSafeDeleteMgr() noexcept { return fSafeDeleteMgr; }

protected:
    DBFileUser(DBSession& session, DBFile* file, HBFile* workingFile);
    // Keeps the self reference, registers with the file and requests the file's notification lock.
    void Initialize(const std::shared_ptr<DBFileUser>& self);

    enum class PrivilegeState : uint8_t { kNone, kFullAccess, kAccount };

    std::weak_ptr<DBFileUser> fSelf;
    std::atomic<DBSession*> fSession{nullptr};
    HBFile* fWorkingFile = nullptr;
    DBFile* fFile = nullptr;
    std::atomic<bool> fAlive{true};
    std::atomic<bool> fConnected{true};
    bool fOpen = false;
    bool fClosing = false;
    bool fAuthenticating = false;
    bool fLoginFailed = false;
    bool fDownloadAllowed = true;
    std::vector<DBTableProxy*> fTableProxies;
    Mutex fTempTableMutex;
    uint32_t fNextTempTableID = 0;
    std::atomic<uint32_t> fCatalogChangeCount{0};
    int32_t fCreationNumber = 0;
    unistring fStandbySettings;
    DBAuthenticationInfo fAuthentication;
    std::unique_ptr<unistringSecure> fUpdatedPassword;
    HBKey<> fUserAccountKey;
    PrivilegeState fPrivilegeState = PrivilegeState::kNone;
    // The account's privilege set and file options as last read; guarded by its mutex.
    mutable Mutex fPrivilegeCacheMutex;
    mutable bool fPrivilegeCacheValid = false;
    mutable bool fPrivilegeCacheHasSet = false;
    mutable HBKey<16> fPrivilegeCacheSet;
    mutable uint16_t fPrivilegeCacheOptions = 0;
    bool fSharingSwitchedOnHere = false;
    std::atomic<bool> fDestroyNotified{false};
    DBSafeDeleteMgr fSafeDeleteMgr;
    DocumentPrefs fPreferences;
    DBVarMap fGlobalVars;
    DBVarMap fScopedVars;
    // Completion of the running preference load; empty when none ran.
    std::shared_future<void> fPreferencesLoading;
    Mutex fPreferencesLoadingMutex;
    mutable std::atomic<int32_t> fLangOptionMarked{0};
    // The file user's own table, occurrence and custom-function catalogs, made on first use.
    std::unique_ptr<DBTableCatalog> fTableCatalog;
    std::unique_ptr<DBTableAliasCatalog> fTableAliasCatalog;
    mutable std::unique_ptr<DBFunctionCatalog> fFunctionCatalog;
    mutable Mutex fOwnCatalogsMutex;

private:
    void WaitForPreferences();
};

} // namespace Vireo
