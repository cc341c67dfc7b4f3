// DBIndexTree: the index of one field of one table. One bin per index kind (0 values, 1 words,
// 2 relaxed values, 3 relaxed words); every entry of a bin is an index key (DBSortIndexKey.h) with
// the ascending list of the record ids that produced it. Per kind the tree keeps statistics: the
// total of ids entered under keys below KEnd and the number of such keys; their stored form is
// 16 bytes, total then unique, both 64-bit big-endian.
//
// Record changes reach the tree through IndexAddOrRemove and IndexUpdate: the record's keys are
// computed first (Parse, outside every lock), then the index lock is taken, and only when it is
// held are lists changed; a failed lock leaves the index untouched and returns the lock's error.
// Builds run serially (AddAll) or on worker threads (DBParallelIndexBuild.h); both give the same
// tree.
//
// Records reach the tree through DBIndexRecordSource, the seam to the record layer: a record's
// values are the texts of the field's repetitions.
//
// Thread-safety: the bin mutex guards the bins, the counts and the flavours; any thread may read
// or change the tree. Parse touches no shared state. A build marks its thread as the bulk thread.
#pragma once

#include <array>
#include <atomic>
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

// What an index needs of its field: data type (DBKeyDataType), index language and index options.
struct DBIndexFieldTraits
{
    int dataType = kKeyTypeText;
    Locale::Type indexLanguage = Locale::kType_English;
    uint32_t options = 0;
};

// The record layer's view of the records to index. ReadValues may be called from several
// threads at once during a parallel build.
class DBIndexRecordSource
{
public:
    virtual ~DBIndexRecordSource() = default;
    virtual uint64_t RecordCount() const = 0;
    virtual uint64_t RecordIdAt(uint64_t ordinal) const = 0;
    // The texts of the field's repetitions; false when the record cannot be read.
    virtual bool ReadValues(uint64_t recordId, std::vector<unistring>& repetitions) const = 0;
};

// The lock that serialises record changes against rebuilds and flavour changes (lock type 10 on
// the index's path in the lock manager). An empty lock takes nothing.
class DBIndexLock
{
public:
    virtual ~DBIndexLock() = default;
    virtual Error Lock() = 0;
    virtual void Unlock() = 0;
};

class DBIndexTree
{
public:
    enum IndexKind : int { kValue = 0, kWord = 1, kRelaxed = 2, kRelaxedWord = 3, kKindCount = 4 };
    // The field option bit that asks for each kind.
    static constexpr uint32_t kKindOption[kKindCount] = {0x80000000u, 0x20000000u, 0x10000000u, 0x08000000u};
    static constexpr uint32_t kIndexOptionMask = 0xB8000000u;

    // Index keys as sub-key content bytes, which order as the storage engine orders the keys.
    using Key = std::string;
    using RidList = std::vector<uint64_t>;
    using Bin = std::map<Key, RidList>;

    // The distinct keys one record produces, per kind, in first-seen order. Repeated keys are
    // dropped whatever their place, and a bin grows as far as the record needs.
    class KeyBins
    {
    public:
        void Reset(const std::array<bool, kKindCount>& enabled);
        // Adds the key unless the bin already holds it.
        void AddKey(int kind, const HBAbstractKey& key);
        const std::vector<Key>& Keys(int kind) const { return fKeys[kind]; }
        bool Enabled(int kind) const { return fEnabled[kind]; }
        const std::array<bool, kKindCount>& EnabledFlags() const { return fEnabled; }
        // Removes a key; whether it was there.
        bool DeleteKey(int kind, const Key& key);

    private:
        std::array<std::vector<Key>, kKindCount> fKeys;
        std::array<bool, kKindCount> fEnabled{};
    };

    struct Counts
    {
        uint64_t total = 0;
        uint64_t unique = 0;
        bool operator==(const Counts&) const = default;
    };

    explicit DBIndexTree(const DBIndexFieldTraits& field);
    DBIndexTree(const DBIndexTree&) = delete;
    DBIndexTree& operator=(const DBIndexTree&) = delete;

    const DBIndexFieldTraits& Field() const { return fField; }

    // Computes a record's keys into the bins (reset first with the current flavours).
    void Parse(const std::vector<unistring>& repetitions, KeyBins& bins) const;

    // Adds or removes all keys of a record under the lock; the lock's error, and then nothing
    // changed, or 0.
    Error IndexAddOrRemove(const std::vector<unistring>& repetitions, uint64_t recordId, DBIndexLock* lock,
                           bool add);
    // Replaces the keys of a record's old values by those of its new values; keys in both are
    // left alone. A failed lock changes nothing and returns the error.
    Error IndexUpdate(const std::vector<unistring>& oldRepetitions, const std::vector<unistring>& newRepetitions,
                      uint64_t recordId, DBIndexLock* lock);

    // Single entry changes; whether the list changed.
    bool AddToIndex(const Key& key, int kind, uint64_t recordId);
    bool DeleteFromIndex(const Key& key, int kind, uint64_t recordId);
    // Adds every key of every enabled kind of the bins.
    void AddKeys(const KeyBins& bins, uint64_t recordId);

    // Empties the tree: all flavours off, counts 0.
    void Clear();
    // Switches a kind on or off; the previous flag.
    bool SetIndexFlavor(int kind, bool on);
    bool IsFlavorOn(int kind) const;
    std::array<bool, kKindCount> Flavors() const;
    // Clears the tree and switches on the kinds whose option bits are set.
    void ResetForBuild(uint32_t options);

    // Builds the tree from the records in this thread; code 1 when the task was cancelled (the
    // tree is then cleared), else 0.
    Error AddAll(const DBIndexRecordSource& records, Task* task = nullptr);

    // The keys of many records on their way into a bulk load: key bytes in one arena, entries
    // naming them, so that making and sorting a run costs no allocation per key.
    struct BulkEntry
    {
        int32_t kind;
        uint32_t length;
        uint64_t offset;
        uint64_t recordId;
    };
    struct BulkRun
    {
        std::string bytes;
        std::vector<BulkEntry> entries;

        void Add(int kind, const char* key, size_t length, uint64_t recordId)
        {
            entries.push_back(BulkEntry{kind, static_cast<uint32_t>(length), bytes.size(), recordId});
            bytes.append(key, length);
        }
        // Orders by kind, key bytes (as keys order) and record id.
        bool Less(const BulkEntry& a, const BulkEntry& b) const { return Compare(a, *this, b) < 0; }
        int Compare(const BulkEntry& a, const BulkRun& otherRun, const BulkEntry& b) const;
        void Sort();
    };
    // Appends a record's keys (every kind that is on in the bins) to a run.
    static void AppendToRun(const KeyBins& bins, uint64_t recordId, BulkRun& run);
    // Fills an empty tree from runs each sorted by kind, key and record id: the runs are merged
    // and every list is made in order, so the tree does not depend on how records were split
    // into runs.
    void BulkLoad(std::vector<BulkRun>& sortedRuns);

    Counts GetCounts(int kind) const;
    // The statistics as written for a kind: 16 bytes, total and unique, big-endian.
    static std::array<unsigned char, 16> EncodeStatistics(const Counts& counts);
    // False when the bytes are not 16 long.
    static bool DecodeStatistics(const unsigned char* bytes, size_t length, Counts& counts);
    // Writes the statistics of the kinds that are on (all when forced, else only when dirty).
    void FlushCounts(bool force);
    // The statistics last written, per kind (empty for a kind that is off).
    std::array<std::vector<unsigned char>, kKindCount> WrittenStatistics() const;

    // The list of a key (empty when the key has none) and the bins, for readers and tests.
    RidList GetEntryRidList(int kind, const Key& key) const;
    Bin CopyBin(int kind) const;
    bool operator==(const DBIndexTree& other) const;

    // A build runs as the bulk thread: lists are not flushed per record.
    bool SetIsBulkOperation(bool on);

    // Sub-key content of a key made by DBSortIndexKey.
    static Key KeyOf(const HBAbstractKey& key);
    static bool IsBelowEnd(const Key& key);

    // Parse into bins already reset.
    void ParseInto(const std::vector<unistring>& repetitions, KeyBins& bins) const;

private:
    friend class DBParallelIndexBuild;
    // Under the bin mutex.
    bool AddLocked(const Key& key, int kind, uint64_t recordId);
    bool DeleteLocked(const Key& key, int kind, uint64_t recordId);
    void Operate(const KeyBins& bins, uint64_t recordId, bool add);
    Error TakeLock(DBIndexLock* lock, const char* operation);

    DBIndexFieldTraits fField;
    Locale fLocale;
    const International& fLanguage;
    mutable std::mutex fBinMutex;
    std::array<Bin, kKindCount> fBins;
    std::array<Counts, kKindCount> fCounts;
    std::array<bool, kKindCount> fFlavors{};
    bool fCountsDirty = false;
    std::array<std::vector<unsigned char>, kKindCount> fWrittenStatistics;
    std::atomic<bool> fBulk{false};
};

} // namespace Vireo
