// DBTableProxy: the run-time state of one base table as one file user works with it: its status,
// its master list of all record ids (at (table, KMasterList) in the storage file, made on first
// use), the row sets open on it, its change notifications and its data modification count. It
// coordinates its row sets: FindRowSet finds a live set by node key, or claims the key for the
// caller to make it, or waits (in 33 ms slices) for another thread that is making it, refusing
// any wait that would close a cycle of waiting threads (DirectedGraph). Table changes (records
// added, changed, deleted here or elsewhere) reach the master list and every registered row set
// through ExtendRecordSets and PruneRecordSets and are reported to the file user.
//
// A table is temporary when its key's serial code is 4 bytes long (first code byte E0-EF): its
// proxy is not listed with the file user, has no notifications and writes no count.
//
// Thread-safety: the proxy mutex guards the lazily made parts; the set-up mutex the row-set
// registry, the claims and the wait maps. Row sets are visited through snapshots, never under
// the set-up mutex, and the shared pointers collected under it are dropped after it is released.
#pragma once

#include "Vireo/DBEngine/Query/DBRecordNotifications.h"
#include "Vireo/DBEngine/Query/DBRidList.h"
#include "Vireo/DBEngine/Query/DBRidListIter.h"
#include "Vireo/DBEngine/Query/DBRowSet.h"
#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Vireo {

class DBFileUser;

class DBTableProxy
{
public:
    // Status while undetermined; unknown table (connected / not connected).
    static constexpr int kStatusUndetermined = 8;
    static constexpr int kErrTableMissing = 106;
    static constexpr int kErrNoFile = 100;
    // The length of one wait for a row set that another thread is making.
    static constexpr int kWaitSliceMs = 33;

    // Whether a transaction holds the record (or the table's records) named by a hold key; the
    // transactions plug in here. Default: nothing is held.
    using HoldCheck = std::function<bool(const DBFileUser&, const HBAbstractKey&)>;
    static void SetHoldCheck(HoldCheck check);

    DBTableProxy(DBFileUser& user, const HBAbstractKey& tableKey);
    DBTableProxy(const DBTableProxy&) = delete;
    DBTableProxy& operator=(const DBTableProxy&) = delete;
    virtual ~DBTableProxy();

    DBFileUser& GetFileUser() const noexcept { return *fFileUser; }
    const HBAbstractKey& GetTableKey() const noexcept { return fTableKey; }
    bool IsTemporary() const;
    Error GetStatus();
    DBRidList& GetMasterRecList();
    bool HasMasterRecList() const;
    int64_t GetRowCount() { return GetMasterRecList().GetCount(); }
    DBRecordNotifications* GetNotifications() const noexcept { return fNotifications.get(); }
    uint32_t GetDataModCount() const noexcept { return fDataModCount; }

    // ---- Row sets ----
    void AddRowSet(const std::shared_ptr<DBRowSet>& set, bool created);
    void RemoveRowSet(DBRowSet* set);
    void GetRowSetPtrList(std::vector<std::shared_ptr<DBRowSet>>& out);
    // The live set of user with that node key; null when there is none: then either this call
    // claimed the key (the caller makes the set and registers it with AddRowSet created), or
    // recursive is set (the caller makes it already, a wait would deadlock, or the thread was
    // told to stop).
    std::shared_ptr<DBRowSet> FindRowSet(const DBFileUser& user, const HBAbstractKey& key, bool* recursive);
    // Tests and diagnostics: whether a key is claimed.
    bool IsClaimed(const HBAbstractKey& key);

    // ---- Visited rows and table references ----
    void SetNextVisitedRow(RecordId id);
    RecordId GetNextVisitedRow() const noexcept { return fNextVisited; }
    RecordId GetPrevVisitedRow() const noexcept { return fPrevVisited; }

    class TableReferenceList
    {
    public:
        struct Reference {
            HBKey<9> occurrence;
            const void* owner;
            uint32_t value;
        };
        void Add(const HBAbstractKey& occurrence, const void* owner, uint32_t value);
        void RemoveAll(const void* owner);
        std::vector<Reference> Snapshot() const;

    private:
        mutable std::shared_mutex fLock;
        std::vector<Reference> fReferences;
    };
    TableReferenceList& GetTableReferences() noexcept { return fReferences; }

    // ---- Changes ----
    void ExtendRecordSets(RecordId id, DBRowSet* except);
    void ExtendRecordSets(const DBAbstractRidList& ids, DBRidListIter& iterator, DBRowSet* except);
    // kRidEnd (KAll) empties the master list.
    void PruneRecordSets(RecordId id);
    void PruneRecordSets(const DBAbstractRidList& ids);
    void FlushSummaries(const RecordId* id, const HBAbstractKey* field);
    void FlushSummaries(const DBAbstractRidList& ids, DBRidListIter& iterator);
    // Works off the queued notifications under the table manager's notification lock.
    void ProcessNotifications();
    void ProcessNotifications(DBRidListIter& iterator);
    void InternalProcessNotifications(DBRidListIter& iterator, DBAbstractRidList& created, DBAbstractRidList& changed,
                                      DBAbstractRidList& deleted, DBAbstractRidList& other, bool allChanged,
                                      bool allDeleted);
    void NotifyDataChange(uint32_t code, const RecordId* id);
    void NotifyDataChange(uint32_t code, DBAbstractRidList& ids, DBRidListIter& iterator);
    // Empties the table (records, indexes, master list) and, with notify, processes a truncation.
    void DeleteAllRows(bool notify);
    void ProcessLocalTruncateTable();
    // Drops the cached records of the iterator's ids below records, keeping held ones.
    void PurgeRecords(HBPosition& records, DBRidListIter& iterator);
    // Drops every cached record of the table, keeping held ones.
    void FlushRecords();

private:
    using ThreadKey = HBKey<9>;
    static ThreadKey CurrentThreadKey();
    bool WillDeadLock(const HBAbstractKey& thread, const HBAbstractKey& key, bool withSetups);
    // The file the table's records live in: the storage file.
    HBFile* StorageFile() const;
    bool IsHeld(const HBAbstractKey& holdKey) const;
    void HoldKey(RecordId id, HBAbstractKey& out) const;
    DBTableMgr* Manager() const;
    // (KCatalog, KTables, KItems, table, KDataModCount): the stored count, 4 bytes big-endian.
    HBKey<40> ModCountKey() const;

    DBFileUser* fFileUser;
    HBSerialKey<5> fTableKey;
    Error fStatus = Error(kStatusUndetermined);
    mutable std::mutex fProxyMutex;
    std::unique_ptr<DBRidList> fMasterList;
    std::unique_ptr<DBRecordNotifications> fNotifications;
    uint32_t fDataModCount = 0;
    uint32_t fStoredModCount = 0;
    RecordId fPrevVisited = kRidEnd;
    RecordId fNextVisited = kRidEnd;
    TableReferenceList fReferences;

    std::mutex fSetupMutex;
    std::condition_variable fSetupCondition;
    std::vector<std::weak_ptr<DBRowSet>> fRowSets;
    struct KeyLess {
        bool operator()(const HBKey<255>& a, const HBKey<255>& b) const { return a < b; }
    };
    // Sets being made or removed -> the thread doing it; threads waiting -> the set key.
    std::map<HBKey<255>, HBKey<255>, KeyLess> fMaking;
    std::map<HBKey<255>, HBKey<255>, KeyLess> fWaitingForMaking;
};

} // namespace Vireo
