// DBModCounts: the comparison of modification counts by which a cached or local copy of a file
// learns which of its parts are stale. A tree of keys mirroring the file's key space carries at
// its leaves the 16-byte counts of the copy; the comparison against the reference file removes
// every leaf that matches and leaves a verdict on the others: KOne (changed) or KUnknown (not in
// the reference file). A lock-all-members catalog with any change is itself replaced by KOne.
//
// Key classes (sub-keys numbered from 1): a lock-all-members catalog key is KAuthFiles,
// KTableCatalog, KTableAliasCatalog, KRelationCatalog, or a base table followed by KCatalog (its
// field catalog); a schema key has at least two sub-keys and starts with KCatalog, or has three
// or more with a base table followed by KCatalog; a record key is a base table, KItems, record.
//
// Thread-safety: the functions work on the positions they are given; the caller keeps the two
// files still (the comparison reads the reference and rewrites the tree).
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vireo {

class DBFileUser;
class HBPosition;

// The sub-keys of a key, each as a one-sub-key key; a sub-key running past the key's end stops
// the walk.
std::vector<HBKey<>> SubKeysOf(const HBAbstractKey& key);

class DBModCounts
{
public:
    static constexpr unsigned kModCountSize = 16;
    // Messages of the verdicts.
    static constexpr uint32_t kMsgCatalogChanged = 514;
    static constexpr uint32_t kMsgKeyGone = 1026;
    static constexpr uint32_t kMsgRecordChanged = 512;
    static constexpr uint32_t kMsgSchemaChanged = 2;

    static bool IsLockAllMembersCatalogKey(const HBAbstractKey& key);
    static bool IsSchemaKeyPrefix(const HBAbstractKey& key);
    static bool IsRecordKey(const HBAbstractKey& key);

    // Compares the tree at position against reference (both positions anchored at the same key
    // prefix). With presenceOnly every present key counts as changed. True when everything
    // matched (and so was removed).
    static bool RecursiveCompareModCounts(const HBPosition& reference, HBPosition& tree, const HBAbstractKey& prefix,
                                          bool presenceOnly);

    // Delivers a verdict to a file user: a message with the key and code (a record's 512 goes to
    // its table's proxy). Installed by the messaging layer; until then verdicts go nowhere.
    using Sender = void (*)(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code);
    static void SetSender(Sender sender) noexcept { sSender.store(sender, std::memory_order_release); }
    static void Send(DBFileUser& fileUser, const HBAbstractKey& key, uint32_t code);

private:
    static std::atomic<Sender> sSender;
};

} // namespace Vireo
