// The catalog framework every list of schema objects of a database file rests on (tables, fields,
// table occurrences, relationships, value lists, accounts, privilege sets, custom functions,
// fonts, file references, library entries, layouts, scripts and the rest): DBCatalogCommon, the
// root of catalogs and members; DBCatalog, one list; DBCatalogMember, a movable view of one member
// of it; DBSchemaCatalog and DBSchemaMember, those that belong to a schema transaction; and
// DBLockableCatalogList, the list of every catalog a file user built.
//
// Stored form, P being the catalog's key path (GetCatalogKeyPath): P/KCachedCount,
// P/KCachedCountIgnoreFolders (4 bytes each) and P/KCachedCountValid; the data node P/KIndex with
// the serial counter KSerNum, the member count KCount (4 bytes), the key list KList, the
// modification count KModCount, the stored catalog flags KCatalogFlags (8 bytes; bit 0 checked
// out), KLastViewOrdering, KTags and the orderings; member M at P/KItems/M (its serial key) with
// KName, KMemberFlags and KPrivateMemberFlags (8 bytes, absent = 0), KTags, KModCount and the kind's
// own properties; while a catalog is open, edited copies at P/KModified/M. Numbers are big-endian.
//
// A catalog works in one of three stores, chosen by its access mode and whether it holds a lock:
// the database file itself, the file user's temporary file (a cache checked against modification
// counts), or the private position of the bundle lock that holds it open.
//
// An open object holds a DBCatalogBundle: the private position its edits go to and, when the
// catalog belongs to a file user, the DBBundleLock behind it. A catalog made on bare stores (no
// file user: tools, recovery of a file on its own, tests) opens with private positions only.
//
// Thread-safety: each catalog or member object is used by one thread at a time; several objects,
// in several sessions, may name the same member. A catalog's LongWaitMutex serialises
// SetupNodePos and ClearCachedData on its shared cached position; a mutex guards its set of live
// member objects. Hold counts are atomic. DBLockableCatalogList runs every operation under its
// own mutex.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/Unicode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Vireo {

class CRC;
class DBBundleLock;
class DBCatalog;
class DBCatalogMember;
class DBFieldCatalog;
class DBFileUser;
class DBMemberOrdering;
class DBRelationCatalog;
class DBSchema;
class DBTableAliasCatalog;
class DBTableCatalog;
class HBFile;
class HBTempPosition;
class M_DBNameList;
class ObjectTransferServicesBase;
class QB_XML_Result;
class QB_XML_Results;
class RecoverInfo;
class ReentrantMutex;
class Task;

// What an open catalog or member holds: the private position that receives the copy being
// edited and, for a catalog of a file user, the bundle lock it came with (a real lock on the
// database file, or a fake one without a lock-manager entry). A catalog on bare stores holds a
// private position of its own.
class DBCatalogBundle
{
public:
    // A private position on tempFile without a lock.
    explicit DBCatalogBundle(HBFile* tempFile);
    // Takes over a bundle lock of the lock manager.
    explicit DBCatalogBundle(DBBundleLock* bundleLock);
    DBCatalogBundle(const DBCatalogBundle&) = delete;
    DBCatalogBundle& operator=(const DBCatalogBundle&) = delete;
    ~DBCatalogBundle();

    HBPosition& GetPosition();
    DBBundleLock* GetBundleLock() const noexcept { return fBundleLock; }
    // Whether a lock-manager lock stands behind the bundle.
    bool HasRealLock() const;
    // Releases the lock (value and address as the commit asks) and forgets it.
    Error Unlock(uint32_t value, bool withAddress, const DBFileUser* fileUser);
    // Raises the lock to type 10 before the database file is written.
    Error UpgradeForWrite();

private:
    DBBundleLock* fBundleLock = nullptr;
    std::unique_ptr<HBTempPosition> fOwnPosition;
};

class DBCatalogCommon
{
public:
    // The store an object works in.
    enum AccessMode : int32_t {
        kAccessDefault = 0,   // reads through the temporary-file cache, edits locked on the file
        kAccessCacheOnly = 1, // the temporary file only; opening takes a fake lock
        kAccessDirect = 2,    // the database file itself; opening takes lock type 10
        kAccessPrivate = 3,   // the temporary file, even while locked; no nested levels
    };
    // What a copy between stores is for.
    enum TransferMode : int32_t {
        kTransferRefresh = 0,  // the temporary file refreshed from the database file
        kTransferToLock = 1,   // the temporary file into a lock copy
        kTransferCommit = 2,   // a lock copy committed
        kTransferCounters = 3, // only the data node's serial counter and modification count
    };

    DBCatalogCommon(const HBAbstractKey& key, AccessMode mode);
    DBCatalogCommon(const DBCatalogCommon&) = delete;
    DBCatalogCommon& operator=(const DBCatalogCommon&) = delete;
    virtual ~DBCatalogCommon();

    // Registers the object's key path as a safe-delete key while the hold count is above 0; the
    // first hold answers the key's mutex, which SetupNodePos grabs while it anchors positions.
    virtual ReentrantMutex* Hold(bool wantMutex);
    virtual void Release();
    // Takes another key unless the object holds a lock; clears caches and the new flag.
    virtual void SetKey(const HBAbstractKey& key);
    virtual bool HasTag(const unistring& tag);
    virtual void AddTag(const unistring& tag);
    virtual void RemoveTag(const unistring& tag);
    virtual unistring GetTags();
    virtual QB_XML_Result* SerializeToXML(QB_XML_Results& results, QB_XML_Result* result) = 0;
    virtual QB_XML_Result* DeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result) = 0;
    // Hand the object to an object-transfer interface; null without one.
    virtual QB_XML_Result* CallSerializeToXML(QB_XML_Results& results, QB_XML_Result* result,
                                              ObjectTransferServicesBase* transfer);
    virtual QB_XML_Result* CallDeserializeFromXML(QB_XML_Results& results, QB_XML_Result* result,
                                                  ObjectTransferServicesBase* transfer);
    virtual void ClearCachedData();
    // The bundle lock that holds the object open, or null (also for a catalog on bare stores).
    virtual DBBundleLock* GetLock() const = 0;
    // What holds the object open, or null when it is closed.
    virtual DBCatalogBundle* GetBundle() const = 0;
    virtual unistring GetCatalogName() const = 0;
    virtual const DBFileUser* GetFileUser() const = 0;
    // The raw key below the object's node where its data position is anchored (KIndex, KNull).
    virtual const unsigned char* GetDataPosKey() const = 0;
    virtual void GetKeyPath(HBAbstractKey& path) const = 0;
    // Anchors position at key below the object's node, fetching the node into the store when
    // needed; on success one hold stays taken for the caller to Release.
    virtual bool SetupNodePos(HBPosition& position, const HBAbstractKey& key) = 0;
    virtual void SetMemberData(const HBAbstractKey& key, const unistring& text) = 0;

    // Anchors position at key below the data node (made while locked when create is set).
    bool GetDataPos(HBPosition& position, const HBAbstractKey& key, bool create);
    // Reads of absent data give empty text, false or 0.
    unistring GetMemberData(const HBAbstractKey& key);
    bool GetMemberData(const HBAbstractKey& key, HBAbstractKey& value, unsigned room);
    bool GetMemberData(const HBAbstractKey& key, void* buffer, uint32_t& length, uint32_t maxLength);
    bool GetMemberDataSwapped(const HBAbstractKey& key, uint64_t& number, bool defaultFlag);
    // Only while the object holds a lock: 0 deletes the entry.
    void SetMemberDataSwapped(const HBAbstractKey& key, uint64_t number);
    // The modification count at KModCount of the data node (KNull when absent).
    HBKey<10> GetModCount();
    void IncrementModCount();

    const HBAbstractKey& GetKey() const noexcept { return fKey; }
    // Open for change: holding the bundle that keeps the object open.
    bool IsOpen() const noexcept { return fLock != nullptr; }
    bool IsNew() const noexcept { return fNew; }
    bool IsTouchedFlag() const noexcept { return fTouched; }
    void SetTouched() noexcept { fTouched = true; }
    int32_t GetHoldCount() const noexcept { return fHoldCount.load(std::memory_order_acquire); }

protected:
    HBKey<255> fKey;
    AccessMode fAccessMode = kAccessDefault;
    HBPosition fCachedPosition;
    bool fTouched = false;
    std::atomic<int32_t> fHoldCount{0};
    DBCatalogBundle* fLock = nullptr;
    bool fNew = false;
};

class DBCatalog : public DBCatalogCommon, public RefCountedObj
{
public:
    // Member orderings offered by MakeIterator and remembered in KLastViewOrdering.
    enum OrderingID : int32_t { kOrderKey = 1, kOrderName = 2, kOrderType = 3, kOrderCustom = 4 };
    class DBMemberIterator;
    class DBMemberFilter;

    // The two files of a catalog that belongs to no file user.
    struct Stores
    {
        HBFile* fDatabase = nullptr;
        HBFile* fTemporary = nullptr;
    };

    // Catalog flags (given to the constructor, not stored).
    static constexpr uint32_t kCatalogWhole = 0x1;          // no key list; members changed only while open
    static constexpr uint32_t kCatalogDownloadWhole = 0x2;  // fetched whole when missing from the cache
    static constexpr uint32_t kCatalogRetryBusy = 0x4;      // opening retries a busy lock every 5 ms
    static constexpr uint32_t kCatalogLogDuplicates = 0x10; // recovery logs duplicated names
    static constexpr uint32_t kCatalogIgnoreNoMods = 0x20;  // may open though schema changes are forbidden
    // Member flag 5: checked out; a non-forced open fails with 309.
    static constexpr uint64_t kMemberCheckedOut = 0x20;
    static constexpr uint64_t kFolderStateMask = 0x1F;
    static constexpr uint64_t kFolderHeader = 0x1;
    static constexpr uint64_t kFolderEnd = 0x2;
    static constexpr int kErrSchemaChangesImpossible = 6;
    static constexpr int kErrDataMissing = 10;
    static constexpr int kErrCheckedOut = 309;
    static constexpr int kErrCatalogNotOpen = 8000;
    static constexpr int kErrLockBusy = 8003;
    static constexpr int kErrHostLost = 20603;
    static constexpr int kErrKeyTaken = -1;
    static constexpr uint32_t kMaxNameLen = 100;
    // A busy lock is tried again every 5 ms, for at most this long, then reported busy.
    static constexpr uint32_t kBusyRetryDelayMs = 5;
    static std::atomic<uint32_t> sBusyRetryLimitMs;

    // Enters the file user's catalog list.
    DBCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t flags);
    // A catalog of no file user, working on the given files; it takes no locks.
    DBCatalog(const Stores& stores, const HBAbstractKey& key, uint32_t flags);
    // Leaves the list and cuts the catalog pointer of every live member object.
    ~DBCatalog() override;

    // ---- Common slots ----
    DBBundleLock* GetLock() const override;
    DBCatalogBundle* GetBundle() const override { return fLock; }
    unistring GetCatalogName() const override;
    const DBFileUser* GetFileUser() const override { return fFileUser; }
    const unsigned char* GetDataPosKey() const override;
    void GetKeyPath(HBAbstractKey& path) const override { GetCatalogKeyPath(path); }
    bool SetupNodePos(HBPosition& position, const HBAbstractKey& key) override;
    void SetMemberData(const HBAbstractKey& key, const unistring& text) override;
    void ClearCachedData() override;

    // ---- Catalog slots ----
    virtual uint32_t GetMaxNameLen() const { return kMaxNameLen; }
    virtual Error Create();
    virtual bool IsTouched(const HBAbstractKey& key) const;
    virtual bool HasAccessControl() const { return false; }
    virtual bool HasAccessToMember(const HBAbstractKey& key) const;
    virtual void SetAccessMode(AccessMode mode);
    virtual bool ValidateMemberKey(const HBAbstractKey& key) const;
    virtual Error Open(bool force);
    virtual Error Commit(bool abortOnError, InteractiveErrorHandler* handler);
    virtual void Abort();
    virtual Error Validate(InteractiveErrorHandler* handler);
    virtual bool GetDefaultOrdering(OrderingID& id, bool& flag);
    // Null for an ordering the catalog does not offer.
    virtual DBMemberIterator* MakeIterator(OrderingID id);
    virtual DBCatalogMember* MakeMember(const HBAbstractKey& key) = 0;
    // Clears every live member object with that key except member.
    virtual void ClearCachedData(const HBAbstractKey& key, DBCatalogMember* member);
    virtual bool WriteDefaults();
    virtual uint64_t GetMemberFlags(const HBAbstractKey& key);
    virtual uint64_t GetPrivateMemberFlags(const HBAbstractKey& key);
    virtual uint64_t GetFolderState(const HBAbstractKey& key);
    virtual unistring GetMemberName(const HBAbstractKey& key);
    virtual AccessMode GetAccessMode() const { return fAccessMode; }
    virtual bool UpdateCatalog(DBCatalogMember& member, bool removing);
    virtual bool DoRecover(Task& task, RecoverInfo& info);
    virtual void DoPostMemberRecover(Task& task, RecoverInfo& info);
    virtual bool IsCurrent(HBFile* file, HBPosition& position, const HBAbstractKey& key,
                           const HBAbstractKey* modCount);
    virtual void DoAbortProcessing();
    // An empty key asks for the next serial; a given key is claimed (kErrKeyTaken when it exists).
    virtual Error GenerateMemberKey(HBAbstractKey& key);
    // KEnd in the base.
    virtual void GetCatalogKeyPath(HBAbstractKey& path) const;
    virtual Error OpenIndex();
    virtual Error DoCommitProcessing(InteractiveErrorHandler* handler);

    // ---- Editing ----
    Error DoOpen(const HBAbstractKey& key);
    bool OpenDownload(const HBAbstractKey& path, const HBAbstractKey* modCount);
    Error DoCommit(TransferMode mode, bool abortOnError);
    Error Upload(bool deleting, TransferMode mode);
    bool TransferNodes(HBPosition& source, const HBAbstractKey& sourcePath, HBPosition* destination,
                       const HBAbstractKey& destPath, TransferMode mode);
    bool UploadModifiedMembers(HBPosition& source, HBPosition* destination, const HBAbstractKey& destPath);
    bool Download(HBPosition& position, const HBAbstractKey& path);
    void CopyIfNeeded(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                      const HBAbstractKey* modCount, TransferMode mode);
    Error BeginUpdateCatalog(DBCatalogMember& member, bool deleting, bool& changed, bool& wasOpen);
    void EndUpdateCatalog(DBCatalogMember& member, bool deleting, bool changed, bool wasOpen);
    bool UpdateKeyList(DBCatalogMember& member, bool deleting);

    // ---- Recovery ----
    // The task's text becomes engine string nameId of table 129 (none for 0).
    bool Recover(Task& task, int nameId, RecoverInfo& info);
    bool Recover(Task& task, const unistring& text, RecoverInfo& info);

    // ---- Other operations ----
    bool MemberExists(const HBAbstractKey& key);
    bool Exists();
    bool IsCheckedOut();
    uint32_t GetMemberCount(bool ignoreFolders = false);
    uint32_t AdjustMemberCount(int32_t delta, DBCatalogMember& member);
    void ComputeCachedCounts(HBPosition* position, uint32_t& count, uint32_t& countIgnoringFolders);
    void AddMemberOrdering(DBMemberOrdering& ordering);
    void RemoveSomeMemberOrderings();
    const std::vector<DBMemberOrdering*>& GetOrderings() const noexcept { return fOrderings; }
    // The ordering kept under listKey, or null.
    DBMemberOrdering* FindOrdering(const HBAbstractKey& listKey) const;
    // Writes the catalog's and its members' modification counts into position.
    Error GatherModCounts(HBPosition& position);
    void SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length);
    // True for changes below layouts, themes, scripts, fonts, the library and custom menus.
    static bool CanNetHostIgnoreNotifications(const HBAbstractKey& key);
    static unistring GetCatalogName(const HBAbstractKey& key, bool member);

    uint32_t GetFlags() const noexcept { return fFlags; }

    // The files the catalog works on: the file user's, or the bare stores.
    HBFile* GetDatabaseFile() const;
    HBFile* GetTempFile() const;
    // The store an object in mode with bundle (or none) works in; false when its file is missing.
    bool GetRootPosition(HBPosition& root, AccessMode mode, DBCatalogBundle* bundle) const;
    // Makes a bundle for path: a fake one in modes 1 and 3 and for bare stores, else a lock of
    // the given type (busy locks retried for a bounded time when retry is set).
    Error MakeBundle(std::unique_ptr<DBCatalogBundle>& out, const HBAbstractKey& path, AccessMode mode,
                     bool retry, HBAbstractKey* modCount);
    // 6 when schema changes are forbidden to the file user (unless flag bit 5), the database file
    // is missing or open read-only.
    Error CheckWritable(bool checkPreference) const;
    // Announces a changed path to the file user (nothing for bare stores).
    void NotifyChange(const HBAbstractKey& path, bool safeDelete) const;
    bool HasGlobalAccess() const;

    // Live member objects enter and leave the catalog's set.
    void AddLiveMember(DBCatalogMember& member);
    void RemoveLiveMember(DBCatalogMember& member);

protected:
    // Releases and destroys the catalog's bundle.
    void ReleaseBundle(uint32_t unlockValue, bool withAddress);

    const DBFileUser* fFileUser = nullptr;
    Stores fStores;
    LongWaitMutex fPositionMutex;
    uint32_t fFlags = 0;
    uint64_t fStoredFlags = 0;
    bool fStoredFlagsLoaded = false;
    std::unordered_set<DBCatalogMember*> fLiveMembers;
    Mutex fLiveMembersMutex;
    std::vector<DBMemberOrdering*> fOrderings;
    std::unique_ptr<DBCatalogBundle> fOwnedBundle;
};

class DBCatalogMember : public DBCatalogCommon
{
public:
    static constexpr uint32_t kMaxNameLen = 100;
    // Name checks.
    static constexpr int kErrBadName = 11;
    static constexpr int kErrNameTaken = 12;
    static constexpr int kErrNameSpaces = 8200;
    // The name of a folder end.
    static const unistring FolderEndName;

    // Constructed without reading; enters the catalog's live-member set.
    DBCatalogMember(DBCatalog& catalog, const HBAbstractKey& key);
    DBCatalogMember(const DBCatalogMember& other);
    ~DBCatalogMember() override;

    // ---- Common slots ----
    DBBundleLock* GetLock() const override;
    DBCatalogBundle* GetBundle() const override;
    unistring GetCatalogName() const override;
    const DBFileUser* GetFileUser() const override;
    const unsigned char* GetDataPosKey() const override;
    void GetKeyPath(HBAbstractKey& path) const override;
    bool SetupNodePos(HBPosition& position, const HBAbstractKey& key) override;
    void SetMemberData(const HBAbstractKey& key, const unistring& text) override;
    void ClearCachedData() override;
    void SetKey(const HBAbstractKey& key) override;

    // ---- Member slots ----
    virtual uint32_t GetMaxNameLen() const { return kMaxNameLen; }
    // Null or an empty key asks the catalog for the next free key.
    virtual Error Create(const HBAbstractKey* key);
    virtual Error SetName(const unistring& name);
    virtual void SetAccessMode(AccessMode mode);
    virtual Error ValidateName(const unistring& name);
    virtual Error Validate(InteractiveErrorHandler* handler);
    virtual bool IsTouched(const HBAbstractKey& key) const;
    virtual DBSchema* GetSchemaPtr() const { return nullptr; }
    virtual void SetMemberFlags(uint64_t flags);
    virtual uint64_t GetMemberFlags();
    virtual void SetPrivateMemberFlags(uint64_t flags);
    virtual uint64_t GetPrivateMemberFlags();
    virtual Error Open(bool force);
    virtual Error Commit(bool abortOnError, InteractiveErrorHandler* handler);
    virtual void Abort();
    virtual Error Delete(InteractiveErrorHandler* handler);
    virtual Error Duplicate(const DBCatalogMember& source);
    virtual unistring GetName();
    virtual AccessMode GetAccessMode() const;
    virtual uint64_t GetFolderState();
    virtual void SetFolderState(uint64_t state);
    virtual bool GetFolderEnd() { return false; }
    virtual bool IsCurrent(HBFile* file, HBPosition& position, const HBAbstractKey& key,
                           const HBAbstractKey* modCount);
    virtual Error DoDeleteProcessing(InteractiveErrorHandler* handler);
    virtual bool RecoverName(RecoverInfo& info, M_DBNameList* names);
    virtual bool DoRecover(Task& task, RecoverInfo& info);
    virtual void DoAbortProcessing();
    virtual Error DoCommitProcessing(InteractiveErrorHandler* handler);

    // ---- Editing ----
    Error DoOpen(const HBAbstractKey& key);
    bool OpenDownload(const HBAbstractKey& path, const HBAbstractKey* modCount);
    Error CreateCopy(DBCatalogMember& source, const HBAbstractKey* key);
    Error DoCommit(TransferMode mode, bool abortOnError);
    Error Upload(bool deleting, TransferMode mode);
    bool Download(HBPosition& position, const HBAbstractKey& path);
    void CopyIfNeeded(HBFile* file, HBPosition& position, const HBAbstractKey& path,
                      const HBAbstractKey* modCount, TransferMode mode);

    // ---- Other operations ----
    // Exactly 16 bytes at KCount; 10 otherwise.
    Error GetCRC(CRC& crc);
    bool Exists();
    bool IsDownloaded();
    // Only while the member holds a lock; an empty value deletes the entry.
    void SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length);
    void SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value);
    // The committed name (below KItems in the member's store), before an open edit changed it.
    unistring GetCommittedName();
    // Name checks: 11 (with count 100) for 0 or more than 100 graphemes, 11 for a control
    // character; 8200 for a leading or trailing space.
    static Error BasicValidateName(const unistring& name);
    static Error NameHasLeadingTrailingSpaces(const unistring& name);
    static bool IsValidNameLength(const unistring& name);
    // Control characters become spaces (error 11, the name still usable); strip trims spaces;
    // cut to 100 graphemes; an empty result becomes the engine's default name.
    static Error CleanNameForConversion(unistring& name, bool strip);

    // Null once the catalog was destroyed first.
    DBCatalog* GetCatalog() const noexcept { return fCatalog; }
    // Called by a catalog that goes before its member objects.
    void DetachCatalog() noexcept { fCatalog = nullptr; }
    int32_t GetLevel() const noexcept { return fLevel; }
    // Whether the member edits inside its catalog's open bundle.
    bool SharesCatalogLock() const;
    // Called by a catalog whose bundle goes: a member that shared it is closed.
    void ForgetBundle(const DBCatalogBundle* bundle);

protected:
    // The member's path at a nesting level, below KItems or KModified.
    void GetLevelPath(HBAbstractKey& path, int32_t level) const;
    void ReleaseOwnBundle(uint32_t unlockValue, bool withAddress);

    DBCatalog* fCatalog = nullptr;
    int32_t fLevel = 0;
    bool fMemberFlagsLoaded = false;
    bool fPrivateFlagsLoaded = false;
    uint64_t fMemberFlags = 0;
    uint64_t fPrivateFlags = 0;
    std::unique_ptr<DBCatalogBundle> fOwnedBundle;
};

// A catalog that belongs to a schema transaction, when there is one.
class DBSchemaCatalog : public DBCatalog
{
public:
    DBSchemaCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, uint32_t flags,
                    DBSchema* schema = nullptr);
    // A schema catalog on bare stores (tools, recovery, tests): it belongs to no schema.
    DBSchemaCatalog(const Stores& stores, const HBAbstractKey& key, uint32_t flags);
    ~DBSchemaCatalog() override;

    // From the schema when there is one, otherwise from the file user.
    DBTableCatalog* GetTableCatalog() const;
    DBTableAliasCatalog* GetTableAliasCatalog() const;
    DBRelationCatalog* GetRelationCatalog() const;
    DBFieldCatalog* GetFieldCatalog(const HBSerialKey<5>& table) const;
    // Opens the schema first; -1 without one outside kAccessPrivate.
    Error Open(bool force) override;

    DBSchema* GetSchema() const noexcept { return fSchema; }
    void SetSchema(DBSchema* schema) noexcept { fSchema = schema; }

protected:
    DBSchema* fSchema = nullptr;
};

// The member counterpart of DBSchemaCatalog.
class DBSchemaMember : public DBCatalogMember
{
public:
    using DBCatalogMember::DBCatalogMember;
    // The schema of the member's catalog, or null.
    DBSchema* GetSchemaPtr() const override;
};

// Every catalog of one file user; catalogs enter on construction and leave on destruction.
class DBLockableCatalogList
{
public:
    DBLockableCatalogList() = default;
    DBLockableCatalogList(const DBLockableCatalogList&) = delete;
    DBLockableCatalogList& operator=(const DBLockableCatalogList&) = delete;
    ~DBLockableCatalogList();

    void Add(DBCatalog& catalog);
    // Removes the first occurrence.
    bool Remove(DBCatalog& catalog);
    // Optionally destroys every catalog, then empties the list.
    void Clear(bool destroy);
    // Clears the cached data of the catalogs a changed key touches; memberKey receives the member
    // named by the key (KNull when none).
    void ClearCachedData(const DBFileUser& fileUser, const HBAbstractKey& changedKey,
                         HBAbstractKey& memberKey);
    // The first catalog of the file user at path.
    DBCatalog* Find(const DBFileUser& fileUser, const HBAbstractKey& path);
    // The same over a vector, without a lock.
    static DBCatalog* Find(const std::vector<DBCatalog*>& catalogs, const DBFileUser& fileUser,
                           const HBAbstractKey& path);

private:
    Mutex fMutex;
    std::vector<DBCatalog*> fCatalogs;
};

} // namespace Vireo
