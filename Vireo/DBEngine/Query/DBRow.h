// DBRow: one row of a row set, a record id with its 1-based position (offset) in the set, 0 when
// the position is not known. The path is the row's place in a sort tree; it belongs to the id it
// was found for and is released whenever the row moves to another id. The step level says how
// a cursor steps (0 record by record, L group by group at sort level L), the group level limits
// grouping (65535: no limit) and the index kind is used by index trees.
//
// Record ids are the values of record serial keys; KBegin (0) stands before the first id and
// KEnd after the last. In memory they are kept as numbers (RecordId), kRidEnd standing for KEnd.
//
// Thread-safety: a plain value, one thread at a time.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"

#include <cstdint>
#include <memory>

namespace Vireo {

using RecordId = uint64_t;
// Before the first id (the value of KBegin).
inline constexpr RecordId kRidBegin = 0;
// After the last id (KEnd); never stored.
inline constexpr RecordId kRidEnd = ~RecordId(0);
// The largest id a record serial key can hold (an 8-byte serial code).
inline constexpr RecordId kRidMax = 72624976668147839ull;

// The id of a key: KEnd, an invalid or empty key, or a value past kRidMax read as kRidEnd; KBegin
// is 0.
RecordId RidFromKey(const HBAbstractKey& key);
// The key of an id: KEnd for kRidEnd (and any id past kRidMax), else the record serial key.
void RidToKey(RecordId id, HBAbstractKey& key);

class DBRow
{
public:
    static constexpr uint16_t kNoGroupLimit = 65535;

    DBRow() = default;
    DBRow(RecordId id, int64_t offset) : fId(id), fOffset(offset) {}
    DBRow(const HBAbstractKey& id, int64_t offset) : fId(RidFromKey(id)), fOffset(offset) {}
    DBRow(const DBRow& other) { *this = other; }
    DBRow& operator=(const DBRow& other);
    DBRow(DBRow&&) noexcept = default;
    DBRow& operator=(DBRow&&) noexcept = default;

    RecordId GetId() const noexcept { return fId; }
    void GetKey(HBAbstractKey& key) const { RidToKey(fId, key); }
    int64_t GetOffset() const noexcept { return fOffset; }
    void SetOffset(int64_t offset) noexcept { fOffset = offset; }
    // Moves the row to id (releasing its sort path when the id changes) with the given offset.
    void Set(RecordId id, int64_t offset);
    bool IsKnownKey() const noexcept { return fId != kRidBegin && fId != kRidEnd; }

    const HBAbstractKey* GetPath() const noexcept { return fPath.get(); }
    HBAbstractKey& MakePath();
    void ReleasePath() noexcept { fPath.reset(); }

    uint16_t GetStepLevel() const noexcept { return fStepLevel; }
    void SetStepLevel(uint16_t level) noexcept { fStepLevel = level; }
    uint16_t GetGroupLevel() const noexcept { return fGroupLevel; }
    void SetGroupLevel(uint16_t level) noexcept { fGroupLevel = level; }
    uint8_t GetIndexKind() const noexcept { return fIndexKind; }
    void SetIndexKind(uint8_t kind) noexcept { fIndexKind = kind; }

private:
    RecordId fId = kRidBegin;
    int64_t fOffset = 0;
    std::unique_ptr<HBKey<255>> fPath;
    uint16_t fStepLevel = 0;
    uint16_t fGroupLevel = kNoGroupLimit;
    uint8_t fIndexKind = 0;
};

} // namespace Vireo
