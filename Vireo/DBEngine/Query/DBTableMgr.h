// DBTableMgr: one per session; maps a file user and a table or table-occurrence key to the
// table's proxy, so that every occurrence of a base table, through any file user of the session,
// shares one proxy. Entries hash (serial value of the key x file id) mod 512 into chains; the
// proxies belong to their file users, never to the manager. The manager also works off the
// record notifications queued on its proxies, in slices of about a second.
//
// Catalog questions (does a table exist, which base table does an occurrence name) go through
// a Catalog object, so that the schema's table catalogs plug in without the manager knowing
// them; without one, base-table and temporary-table keys count as tables and occurrences resolve
// to nothing.
//
// Thread-safety: map operations run under the table lock (never held across the recursive
// lookup of an occurrence's base table); ProcessNotifications runs under the notification lock,
// which it only tries, and "none pending" is exchanged atomically so one caller takes each batch.
#pragma once

#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Vireo {

class DBFileUser;
class DBSession;
class DBTableProxy;

// A small graph of keys with a cycle test: the wait-for graph of the proxies' deadlock check.
class DirectedGraph
{
public:
    void AddEdge(const HBAbstractKey& from, const HBAbstractKey& to);
    bool IsCyclic() const;

private:
    struct Less {
        bool operator()(const HBKey<255>& a, const HBKey<255>& b) const { return a < b; }
    };
    std::map<HBKey<255>, std::vector<HBKey<255>>, Less> fSuccessors;
};

class DBTableMgr
{
public:
    static constexpr unsigned kBuckets = 512;
    // The slice of one ProcessNotifications call.
    static constexpr uint64_t kSliceMs = 999;

    class Catalog
    {
    public:
        virtual ~Catalog() = default;
        virtual bool TableExists(DBFileUser& user, const HBAbstractKey& tableKey);
        // The file user and key of the base table an occurrence names; false when it names none.
        virtual bool ResolveOccurrence(DBFileUser& user, const HBAbstractKey& occurrenceKey, DBFileUser*& baseUser,
                                       HBKey<9>& baseKey);
    };

    explicit DBTableMgr(DBSession* session = nullptr);
    ~DBTableMgr();
    DBTableMgr(const DBTableMgr&) = delete;
    DBTableMgr& operator=(const DBTableMgr&) = delete;

    // The manager does not own the catalog; null restores the default.
    void SetCatalog(Catalog* catalog) noexcept { fCatalog = catalog != nullptr ? catalog : &fDefaultCatalog; }
    Catalog& GetCatalog() noexcept { return *fCatalog; }

    DBTableProxy* GetProxy(DBFileUser& user, const HBAbstractKey& key);
    // With keepLocked and a proxy found, the table lock stays held for the caller to release
    // (GetTableLock().Release()).
    DBTableProxy* FindProxy(const DBFileUser& user, const HBAbstractKey& key, bool keepLocked);
    // The bare lookup and insertion; the caller holds the table lock.
    DBTableProxy* Find(const DBFileUser& user, const HBAbstractKey& key);
    DBTableProxy* Add(const DBFileUser& user, const HBAbstractKey& key, DBTableProxy* proxy);
    bool Remove(const DBTableProxy* proxy);
    void ClearProxies(const DBFileUser& user, bool all);
    DBTableProxy* FindNextWithNotifictions(const DBFileUser* user, const HBAbstractKey& key);
    // True when no notification was left unprocessed.
    bool ProcessNotifications();
    // A notification was queued on one of the proxies.
    void NotePending() noexcept { fNonePending.store(false, std::memory_order_release); }
    bool IsNonePending() const noexcept { return fNonePending.load(std::memory_order_acquire); }

    Mutex& GetTableLock() noexcept { return fTableLock; }
    std::recursive_mutex& GetNotificationLock() noexcept { return fNotificationLock; }
    // Tests: the slice ends after this many milliseconds instead of kSliceMs.
    void SetSliceForTesting(uint64_t ms) noexcept { fSliceMs = ms; }

    static unsigned BucketOf(const DBFileUser* user, const HBAbstractKey& key);

private:
    struct Entry {
        const DBFileUser* user;
        HBKey<9> key;
        DBTableProxy* proxy;
        Entry* next;
    };

    DBSession* fSession;
    Mutex fTableLock;
    Entry* fBuckets[kBuckets] = {};
    std::recursive_mutex fNotificationLock;
    std::atomic<bool> fNonePending{true};
    Catalog fDefaultCatalog;
    Catalog* fCatalog = &fDefaultCatalog;
    uint64_t fSliceMs = kSliceMs;
};

} // namespace Vireo
