// DBSortTree: keeps the records of a row set in the order of a sort specification. Each sort
// entry contributes one sort key per record (DBSortIndexKey.h: MakeSortKey, inverted for a
// descending entry, KInvalidEntry for a value that cannot be read); the records with equal keys
// on every entry share one ascending record-id list, and the lists are ordered by their key
// paths, the first entry's key first. A group at level L (1 = the whole key path, n = the first
// entry of n) is a run of records equal in the keys of the first n - L + 1 entries.
//
// Rows walk the tree record by record or group by group: StepForward and StepBack move a row n
// steps (records with step level 0, first records of following groups with step level L), bounded
// by the row's group level (0 stays in the row's list, g stays among the records that share the
// first n - g keys, 65535 or n and above goes anywhere). Offsets are 1-based positions in the
// tree's order; KBegin and KEnd rows stand before the first and after the last record.
//
// Records reach the tree through DBSortRecordSource, the seam to the record layer.
//
// Thread-safety: the bin mutex guards the lists and the row count; walks hold it for their length.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Vireo/DBEngine/Query/DBSortIndexKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class Task;

// One sort entry as the tree applies it: the field's data type, the collation language and the
// direction (bit 0 of the order byte: descending).
struct DBSortTreeEntry
{
    int dataType = kKeyTypeText;
    Locale::Type language = Locale::kType_English;
    uint8_t order = 0;
};

class DBSortRecordSource
{
public:
    virtual ~DBSortRecordSource() = default;
    virtual uint64_t RecordCount() const = 0;
    virtual uint64_t RecordIdAt(uint64_t ordinal) const = 0;
    // The value of sort entry i of the record; false when it cannot be read.
    virtual bool ReadValue(uint64_t recordId, size_t entry, unistring& value) const = 0;
};

class DBSortTree
{
public:
    using Key = std::string;
    using KeyPath = std::vector<Key>;
    using RidList = std::vector<uint64_t>;

    static constexpr uint16_t kUnlimitedGroupLevel = 65535;

    // A position in the tree's order.
    struct Row
    {
        enum Place : uint8_t { kBegin, kRecord, kEnd };
        Place place = kBegin;
        uint64_t recordId = 0;
        uint64_t offset = 0; // 1-based; 0 unknown
        KeyPath path;        // the list holding the record; empty when not placed
        uint16_t stepLevel = 0;
        uint16_t groupLevel = kUnlimitedGroupLevel;
    };

    explicit DBSortTree(std::vector<DBSortTreeEntry> entries);
    DBSortTree(const DBSortTree&) = delete;
    DBSortTree& operator=(const DBSortTree&) = delete;

    size_t EntryCount() const { return fEntries.size(); }

    // The key path of a record's values (one value per entry).
    KeyPath MakeKeyPath(const std::vector<unistring>& values, const std::vector<bool>& readable) const;
    KeyPath RecordKeyPath(const DBSortRecordSource& records, uint64_t recordId) const;

    // Builds the tree from the records: cleared first; code 1 when cancelled (the tree is then
    // cleared), else 0.
    Error AddAll(const DBSortRecordSource& records, Task* task = nullptr);
    // Adds one record under its keys; the row is placed on it (offset unknown).
    void Add(const DBSortRecordSource& records, uint64_t recordId, Row* row = nullptr);
    // Appends records at the end of the order (the last list, or a list of KInvalidEntry keys in
    // an empty tree).
    void AddAtEnd(uint64_t recordId);
    // Removes a record; whether it was in the tree. Emptied lists are dropped.
    bool Delete(const DBSortRecordSource& records, uint64_t recordId);
    void Clear();

    uint64_t RowCount() const;

    // Places a row on its record (its path from the record's keys, else a walk); false when the
    // record is not in the tree.
    bool Find(const DBSortRecordSource& records, Row& row) const;
    bool StepForward(Row& row, uint64_t n) const;
    bool StepBack(Row& row, uint64_t n) const;
    // Moves the row to the n-th record (1-based); KBegin for n <= 0, KEnd beyond the count.
    bool GetRowKeyAbsolute(int64_t n, Row& row) const;
    // The row's 1-based offset, computed from its path; false when the row is not in the tree.
    bool GetRowOffset(Row& row) const;

    // Every record id in the tree's order.
    std::vector<uint64_t> Ids() const;
    std::map<KeyPath, RidList> Lists() const;

private:
    using ListMap = std::map<KeyPath, RidList>;

    // Whether two key paths belong to the same group at a level (1 .. n).
    bool SameGroup(const KeyPath& a, const KeyPath& b, unsigned level) const;
    // The prefix length that bounds a walk for a group level.
    size_t BoundPrefix(uint16_t groupLevel) const;
    bool StepForwardLocked(Row& row, uint64_t n) const;
    bool StepBackLocked(Row& row, uint64_t n) const;
    uint64_t OffsetLocked(const Row& row) const;
    void InsertLocked(KeyPath path, uint64_t recordId, Row* row);

    std::vector<DBSortTreeEntry> fEntries;
    std::vector<Locale> fLocales;
    mutable std::mutex fBinMutex;
    ListMap fLists;
    uint64_t fRowCount = 0;
};

} // namespace Vireo
