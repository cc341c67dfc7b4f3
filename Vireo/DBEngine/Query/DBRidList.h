// Record-id lists: the engine's sets of records of one table (found sets, query results, master
// lists, index entries, sort bins, intermediate lists of finds and joins). A list lives under one
// node of a file's key tree as blocks of 3,968 ids (DBBitmap, whose header gives the stored
// form) and is read and written one block at a time through a single cached block; changes to
// that block are written back when another block is needed, and before any operation that walks
// the whole list, so the stored entries are then the whole truth.
//
// DBAbstractRidList is the list, DBRidList a list anchored at a given node, DBTempRidList a
// list in a temporary node that goes with it. The count is cached and -1 while unknown; every
// whole-list operation counts the blocks it produces, so it never presumes one list to lie
// within another. Iterators (DBRidListIter) register with their list and keep their place while
// it changes.
//
// Thread-safety: with locking, every public operation holds the list's mutex for its duration
// (two lists: both, the lower address first, through ComboLocker); the mutex is not re-entered.
// Lists made without locking (every DBTempRidList) belong to one thread at a time.
#pragma once

#include "Vireo/DBEngine/Query/DBBitmap.h"
#include "Vireo/DBEngine/Query/DBRow.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vireo {

class DBFileUser;
class DBRidListIter;
class HBFile;

class DBAbstractRidList
{
public:
    // Holds the mutexes of one or two lists (the lower address first) for a scope.
    class ComboLocker
    {
    public:
        ComboLocker(const DBAbstractRidList* a, const DBAbstractRidList* b, bool lock);
        ~ComboLocker();
        ComboLocker(const ComboLocker&) = delete;
        ComboLocker& operator=(const ComboLocker&) = delete;

    private:
        const DBAbstractRidList* fFirst = nullptr;
        const DBAbstractRidList* fSecond = nullptr;
    };

    explicit DBAbstractRidList(bool locking);
    DBAbstractRidList(const DBAbstractRidList&) = delete;
    DBAbstractRidList& operator=(const DBAbstractRidList&) = delete;
    virtual ~DBAbstractRidList();

    virtual const HBPosition& GetRidListPosition() const = 0;

    // Anchors the list at key below position (made with create); false when there is no node.
    bool Initialize(const HBPosition& position, const HBAbstractKey& key, bool create);
    void Disassociate();
    void Flush(bool release);
    bool IsValid() const;

    bool IsSet(RecordId id) const;
    bool IsSet(const HBAbstractKey& id) const { return IsSet(RidFromKey(id)); }
    // Answers whether the id was added.
    bool Add(RecordId id);
    bool Add(const HBAbstractKey& id) { return Add(RidFromKey(id)); }
    bool Remove(RecordId id);
    bool Remove(const HBAbstractKey& id) { return Remove(RidFromKey(id)); }
    void AddRange(RecordId first, long long n);
    void AddRange(const HBAbstractKey& first, long long n) { AddRange(RidFromKey(first), n); }
    void Clear();
    bool IsClear() const;
    bool HasOneRid() const;
    int64_t GetCount() const;
    // The cached count: -1 while unknown.
    int64_t GetKnownCount() const;

    void Copy(const DBAbstractRidList& other);
    void AndRids(const DBAbstractRidList& other);
    void AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
    void OrRids(const DBAbstractRidList& other);
    // This := a OR b.
    void OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
    void PruneRids(const DBAbstractRidList& other);
    // This := other - this.
    void InvertRids(const DBAbstractRidList& other);
    void DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b);

    void CopyNodeTo(HBPosition& position) const;
    void CopyNodeFrom(const HBPosition& position);

    // ---- Positions ----
    bool GetRowOffset(DBRow& row) const;
    bool GetRidAbsolute(const long long& n, DBRow& row) const;
    bool GetRidRelative(const long long& delta, DBRow& row) const;
    // The id at 1-based position n (kRidEnd when there is none) and the 1-based position of an
    // id in the list (0 when absent): the select and rank of the list.
    RecordId Select(int64_t n) const;
    int64_t Rank(RecordId id) const;

    void Register(DBRidListIter* iterator) const;
    void UnRegister(DBRidListIter* iterator) const;
    bool IsLocking() const noexcept { return fLocking; }

protected:
    friend class DBRidListIter;

    // ---- Steps under the lock already held ----
    HBPosition& Position() const { return const_cast<HBPosition&>(GetRidListPosition()); }
    bool Usable() const { return !fDetached && GetRidListPosition().IsValid(true); }
    // Writes the cached block back when it is loaded and modified (and the list usable).
    void WriteBack() const;
    // Makes the cached block the block of id (writing the old one back first).
    void CoverId(RecordId id) const;
    bool InternalLoad(DBBitmap& target, RecordId id) const;
    bool InternalLoadNext(DBBitmap& target, RecordId id) const;
    bool InternalLoadPrev(DBBitmap& target, RecordId id) const;
    // Replaces the stored block of target's range by target (through the cached block).
    void InternalStore(const DBBitmap& block);
    void InternalClear();
    void InternalCopy(const DBAbstractRidList& other);
    int64_t InternalGetCount() const;
    void InternalNotifyOfChange(RecordId first, RecordId last) const;
    bool PrivateGetRidAbsolute(long long n, DBRow& row) const;
    // Ids up to and including id (whether or not id is in the list), under the lock.
    int64_t InternalCountThrough(RecordId id) const;
    RecordId InternalSelect(int64_t n) const;
    // The first stored key after id (at or after when inclusive), as an id; false when none.
    bool StoredIdAfter(RecordId id, bool inclusive, RecordId& out) const;
    bool StoredIdBefore(RecordId id, RecordId& out) const;
    void MarkDetached(bool detached) { fDetached = detached; }
    // This := a AND b, a AND NOT b or a OR b, for a list distinct from both:
    // written afresh into the emptied node, so that nothing of the old contents is rewritten.
    enum class CombineOp { kAnd, kDiff, kOr };
    void Combine(const DBAbstractRidList& a, const DBAbstractRidList& b, CombineOp op);
    // The directory of block counts that rank and select jump through: built by one pass over
    // the list, kept up to date by single-id changes and dropped by every other change.
    void EnsureDirectory() const;
    void AdjustDirectory(RecordId id, int delta) const;
    // The index of the last directory entry at or below base; -1 when none.
    long DirectoryIndex(RecordId base) const;

private:
    mutable int64_t fCount = -1;
    mutable DBBitmap fCached;
    mutable std::vector<DBRidListIter*> fIterators;
    struct BlockCount {
        RecordId base;
        int64_t count;
    };
    mutable std::vector<BlockCount> fDirectory;
    // Ids before each directory entry, recomputed when stale.
    mutable std::vector<int64_t> fBefore;
    mutable bool fDirectoryValid = false;
    mutable bool fBeforeValid = false;
    bool fDetached = true;
    bool fLocking;
    mutable Mutex fMutex;
};

class DBRidList : public DBAbstractRidList
{
public:
    // A detached list.
    explicit DBRidList(bool locking = true);
    DBRidList(const HBPosition& position, const HBAbstractKey& key, bool locking = true);
    DBRidList(const HBFile* file, const HBAbstractKey& key, bool locking = true);
    ~DBRidList() override;

    const HBPosition& GetRidListPosition() const override { return fPosition; }

private:
    friend class DBAbstractRidList;
    HBPosition fPosition;
};

class DBTempRidList : public DBAbstractRidList
{
public:
    // A list in a fresh temporary node of the file user's storage file.
    explicit DBTempRidList(const DBFileUser& user);
    // The same in file (the engine's scratch file when null).
    explicit DBTempRidList(HBFile* file);
    ~DBTempRidList() override;

    const HBPosition& GetRidListPosition() const override { return fPosition; }

private:
    HBTempPosition fPosition;
};

// A process-wide invalid position and the detached list on it.
extern const HBPosition NoPosition;
extern DBRidList NoRidList;

} // namespace Vireo
