// DBTransaction: the unit in which record data is changed and committed. Record and request
// cursors open, create, change and delete records through it; the transaction does not write
// field values itself but remembers which records of which tables of which files take part and in
// what state, keeps the original copies a revert or a host needs, and collects validation errors.
// One transaction may span several files of one session. Its id is also the owner id of every
// record lock taken for it (DBLockUser of file user and id), and is drawn anew whenever its rows
// are discarded, so a finished transaction's locks are never taken for the next one's.
//
// Row tree (a private temporary node): file number (32-bit integer key) / table serial key /
// KItems (records) or KList (find requests: list key / KRequests) / record key -> one state byte
// (1 added, 3 deleted, 0 skipped), or for a modified record a subtree of the changed field keys,
// each empty or holding the field's value as it stood before the change.
//
// Thread-safety: used by one thread at a time, but other threads of the session may inspect its
// rows (IsHeld over the session's list, GetRowState from cursors): the row mutex serialises
// AddRow, ModifyRow, RemoveRow, GetRowState, GetTransactionPos and Reset. A transaction must not
// outlive its session.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class DBAbstractRidList;
class DBCursor;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBRecordCursor;
class DBSession;
class DBTableProxy;
class HBPosition;

class DBTransaction
{
public:
    enum RowState : uint8_t {
        kRowNone = 0,     // not in the transaction (a stored 0 is skipped by iteration)
        kRowAdded = 1,    // created in this transaction
        kRowModified = 2, // opened for change; its entry is a subtree
        kRowDeleted = 3,
    };

    // Access flags given to the cursors the transaction makes.
    static constexpr uint16_t kDefaultAccessFlags = 0x30;
    // A cursor access flag that keeps its record from being locked.
    static constexpr uint16_t kAccessNoLock = 0x80;
    // Error codes of transactions.
    static constexpr int kErrFileGone = 100;    // a file of the transaction is no longer open
    static constexpr int kErrRowNotHeld = 101;  // RemoveRow of a record not in the transaction
    static constexpr int kErrRecordInUse = 301; // another transaction of the session holds the record
    static constexpr int kErrNoLocking = 307;   // Commit while the no-locking flag is set
    // A validation error that a handler may accept for the rest of a commit.
    static constexpr int kErrAcceptable = 512;

    // A lock of type 9 on an index entry taken by unique-value validation.
    struct IndexLockRecord
    {
        DBFileUser* fFileUser = nullptr;
        HBKey<255> fKeyPath;
    };

    // An empty transaction with a fresh id; deferLocalNotifications collects change kinds until
    // DeferLocalNotifications(false).
    explicit DBTransaction(bool deferLocalNotifications = false);
    DBTransaction(const DBTransaction&) = delete;
    DBTransaction& operator=(const DBTransaction&) = delete;
    // Aborts when rows remain, then sends the deferred notifications.
    virtual ~DBTransaction();

    // ---- Taking part (called by cursors) ----
    // Asks the cursor to open its record here (it locks the record unless IsLocking is false).
    Error Add(DBCursor& cursor);
    void AddRow(DBCursor& cursor, RowState state, bool count);
    // Records that a field of an opened record changes; true when an original value was copied.
    bool ModifyRow(DBCursor& cursor, HBPosition& recordPosition, const HBAbstractKey& fieldKey,
                   bool keepOriginal);
    // Takes the record out, reverting its changes; kErrRowNotHeld when it is not in.
    Error RemoveRow(DBCursor& cursor);
    RowState GetRowState(DBCursor& cursor);
    // For state 2 the position lands on the record's subtree, else on its table node (or is
    // invalidated when there is none).
    RowState GetTransactionPos(DBCursor& cursor, HBPosition& position);
    bool IsLocking(const DBCursor& cursor) const;
    // Whether the row tree holds an entry of the file user's file under key.
    bool IsHeld(const DBFileUser& fileUser, const HBAbstractKey& key);
    // Whether a transaction of the session holds the key path (file number first).
    static bool IsHeld(DBSession& session, const HBAbstractKey& keyPath);
    // The next row below a KItems or requests node; false at the end.
    bool GetNextRow(HBPosition& position, HBAbstractKey& key, RowState& state);

    // ---- Validation and errors ----
    Error Validate(DBCursor& cursor, InteractiveErrorHandler* handler);
    void HandleFieldError(const DBField& field, const DBFieldSpec& fieldSpec, const HBAbstractKey& recordKey,
                          const Error& error);
    void SaveFieldError(const DBField& field, const DBFieldSpec& fieldSpec, const HBAbstractKey& recordKey,
                        const Error& error);
    void RemoveFieldError(const DBField& field, const DBFieldSpec& fieldSpec, const HBAbstractKey& recordKey);
    // Shows new saved errors to the handler; true when validation must run again.
    bool ExecuteErrorHandlers(Error& error);
    // True when at least one index lock was released.
    bool DropIndexLocks();
    std::vector<IndexLockRecord>& GetIndexLocks() noexcept { return fIndexLocks; }

    // ---- Change notifications ----
    void NotifyDataChange(DBTableProxy& proxy, uint32_t kinds, const HBAbstractKey* recordKey,
                          const DBFieldSpec* field);
    void NotifyDataChange(DBTableProxy& proxy, uint32_t kinds, DBAbstractRidList& records);
    void DeferLocalNotifications(bool defer);

    // ---- Ending ----
    Error Commit(InteractiveErrorHandler* handler = nullptr, bool fullValidation = false,
                 bool skipFailedRecords = false);
    void Abort();
    // Always clears the cache and the saved errors; with discardRows also empties the row tree
    // and draws a new id.
    void Reset(bool discardRows);

    // ---- State ----
    uint32_t GetTransactionID() const noexcept { return fTransactionID; }
    DBSession* GetSession() const noexcept { return fSession; }
    bool IsEmpty() const noexcept { return fRowCount == 0; }
    uint64_t GetRowCount() const noexcept { return fRowCount; }
    uint16_t GetAccessFlags() const noexcept { return fAccessFlags; }
    void SetAccessFlags(uint16_t flags) noexcept { fAccessFlags = flags; }
    // The constructor's flag: change kinds are collected, not announced, until it is cleared.
    bool GetDeferLocalNotifications() const noexcept { return fDeferLocalNotifications; }
    bool GetNoLocking() const noexcept { return fNoLocking; }
    void SetNoLocking(bool on) noexcept { fNoLocking = on; }
    bool GetDependenciesDeferred() const noexcept { return fDependenciesDeferred; }
    void SetDependenciesDeferred(bool on) noexcept { fDependenciesDeferred = on; }
    bool GetContainerChanged() const noexcept { return fOriginalContainerCopies; }
    int64_t GetSkippedRecordCount() const noexcept { return fSkippedRecords; }

protected:
    uint32_t fTransactionID = 0;
    DBSession* fSession = nullptr;
    uint64_t fRowCount = 0;
    uint16_t fAccessFlags = kDefaultAccessFlags;
    bool fDependenciesDeferred = false;
    bool fDeferLocalNotifications = false;
    bool fOriginalContainerCopies = false;
    bool fNoLocking = false;
    int64_t fSkippedRecords = 0;
    std::vector<IndexLockRecord> fIndexLocks;
};

} // namespace Vireo
