// DBRowSet: an ordered set of records of one table as one file user sees it, with its own node
// in the file user's storage file where its ids and state are kept; the base of record, result,
// related, index and request sets. A plain row set stands for all records of its table (its
// list is the proxy's master list); subclasses keep their own list under KItems and take part in
// the table's changes through IncludeRow(s) and PruneRow(s). Every row set is registered with
// its table's proxy from its making to its destruction.
//
// Stored form below the node: KItems the set's record-id list (when it keeps one), KStatus one
// byte (the row order: 0 unsorted, 1 sorted, 2 sorted and changed since), KSortOrder the sort
// specification, KSorted the sort tree's node.
//
// Node keys: type 0 the given key; type 1 the given key plus the next free serial under it (the
// last one handed out kept at KSerNum there, under a process-wide mutex); type 2 the given key
// plus FF and the low 24 bits of a process-wide counter.
//
// Thread-safety: a row set is used by its file user's threads; positional questions may come
// from any of them, the list taking its own lock.
#pragma once

#include "Vireo/DBEngine/Query/DBRidList.h"
#include "Vireo/DBEngine/Query/DBRow.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vireo {

class DBFileUser;
class DBTableProxy;

class DBRowSet : public std::enable_shared_from_this<DBRowSet>
{
public:
    enum RowSetKeyType : uint8_t { kKeyAsGiven = 0, kKeySerial = 1, kKeyPrivate = 2 };
    enum RowOrder : uint8_t { kUnsorted = 0, kSorted = 1, kSemiSorted = 2 };

    DBRowSet(DBFileUser& user, const HBAbstractKey& occurrenceKey, DBTableProxy& proxy, const HBAbstractKey& key,
             RowSetKeyType type, bool anyway);
    DBRowSet(const DBRowSet&) = delete;
    DBRowSet& operator=(const DBRowSet&) = delete;
    virtual ~DBRowSet();

    virtual bool IsMasterSet() const { return false; }
    virtual bool HasRow(RecordId id) const { return GetRowIdList().IsSet(id); }
    virtual int64_t GetRowCount() const { return GetRowIdList().GetCount(); }
    virtual void FlushToDisk() const;
    virtual void AddRow(const DBRow& row);
    virtual bool RemoveRow(const DBRow& row);
    // Replaces the set's node by a copy of the stored set at (from, key).
    virtual bool LoadSet(const HBPosition& from, const HBAbstractKey& key, bool clearOrder);
    virtual void ResetTableProxy(DBTableProxy& proxy);
    virtual const DBAbstractRidList& GetRowIdList() const;
    virtual DBAbstractRidList& GetRowIdList();
    virtual bool SaveSet(HBPosition& to, const HBAbstractKey& key) const;
    virtual void IncludeRow(const DBRow&) {}
    virtual void IncludeRows(const DBAbstractRidList&, DBRidListIter&) {}
    virtual void PruneRow(const DBRow&) {}
    virtual void PruneRows(const DBAbstractRidList&) {}
    virtual void FilterRows();
    // Summaries of one record and field (null: all) are dropped.
    virtual void FlushSummary(const RecordId*, const HBAbstractKey*) {}
    virtual void FlushSummaries(const DBAbstractRidList&, DBRidListIter&) {}
    virtual bool IsPrivateRowSet() const { return false; }

    // Positions in id order (the sort order belongs to the set's sort tree, when it has one).
    bool OffsetRowKey(long long delta, DBRow& row, bool useList) const;
    bool CalcRowKey(long long n, DBRow& row, bool useList) const;
    bool CalcRowOffset(DBRow& row, bool useList) const;

    void SetRowOrder(RowOrder order);
    RowOrder GetRowOrder() const noexcept { return fRowOrder; }
    const Error& GetStatus() const noexcept { return fStatus; }
    const HBAbstractKey& GetNodeKey() const noexcept { return fKey; }
    const HBPosition& GetNode() const noexcept { return fNode; }
    DBFileUser& GetFileUser() const noexcept { return *fFileUser; }
    DBTableProxy& GetTableProxy() const noexcept { return *fProxy; }
    const HBAbstractKey& GetOccurrenceKey() const noexcept { return fOccurrenceKey; }
    bool IsSameBaseTable(const DBRowSet* other) const;
    bool IsDeferred() const noexcept { return fDeferred.load(std::memory_order_acquire); }

    // Tests: the next private key counter value.
    static void SetPrivateCounterForTesting(uint32_t value);

protected:
    // Anchors the set's own list at (node, KItems); for subclasses that keep one.
    void BindOwnList(DBRidList& list);

    Error fStatus;
    DBFileUser* fFileUser;
    HBSerialKey<5> fOccurrenceKey;
    DBTableProxy* fProxy;
    HBPosition fNode;
    HBKey<255> fKey;
    RowOrder fRowOrder = kUnsorted;
    std::atomic<bool> fDeferred{false};
    bool fSummariesStale = false;
};

} // namespace Vireo
