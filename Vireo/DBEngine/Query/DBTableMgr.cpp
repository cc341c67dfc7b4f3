// The session's table manager; see DBTableMgr.h.
#include "Vireo/DBEngine/Query/DBTableMgr.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Query/DBRecordNotifications.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/Support/MicroTick.h"

#include <set>

namespace Vireo {

// ---- Directed graph ----

void DirectedGraph::AddEdge(const HBAbstractKey& from, const HBAbstractKey& to)
{
    fSuccessors[HBKey<255>(from)].push_back(HBKey<255>(to));
    fSuccessors.try_emplace(HBKey<255>(to));
}

bool DirectedGraph::IsCyclic() const
{
    // Iterative depth-first search, so that a long wait chain cannot exhaust the stack.
    std::set<HBKey<255>, Less> visited, onPath;
    for (const auto& start : fSuccessors) {
        if (visited.count(start.first)) continue;
        std::vector<std::pair<const HBKey<255>*, size_t>> stack{{&start.first, 0}};
        visited.insert(start.first);
        onPath.insert(start.first);
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto& successors = fSuccessors.at(*node);
            if (next == successors.size()) {
                onPath.erase(*node);
                stack.pop_back();
                continue;
            }
            const HBKey<255>& to = successors[next++];
            if (onPath.count(to)) return true;
            if (visited.insert(to).second) {
                onPath.insert(to);
                stack.emplace_back(&fSuccessors.find(to)->first, 0);
            }
        }
    }
    return false;
}

// ---- Catalog defaults ----

bool DBTableMgr::Catalog::TableExists(DBFileUser&, const HBAbstractKey& tableKey)
{
    return IsBaseTableKey(tableKey) || IsTempTableKey(tableKey);
}

bool DBTableMgr::Catalog::ResolveOccurrence(DBFileUser&, const HBAbstractKey&, DBFileUser*&, HBKey<9>&)
{
    return false;
}

// ---- Map ----

DBTableMgr::DBTableMgr(DBSession* session) : fSession(session) {}

DBTableMgr::~DBTableMgr()
{
    for (Entry*& head : fBuckets)
        while (head != nullptr) {
            Entry* gone = head;
            head = head->next;
            delete gone;
        }
}

unsigned DBTableMgr::BucketOf(const DBFileUser* user, const HBAbstractKey& key)
{
    uint32_t fileId = 0;
    if (user != nullptr && user->GetFile() != nullptr) {
        const DBFile* file = user->GetFile();
        fileId = file->GetHostFileID() != 0 ? static_cast<uint32_t>(file->GetHostFileID())
                                            : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file) >> 4);
    }
    const uint32_t serial = static_cast<uint32_t>(key.GetSerialKeyValue());
    return static_cast<unsigned>((serial * fileId) % kBuckets);
}

DBTableProxy* DBTableMgr::Find(const DBFileUser& user, const HBAbstractKey& key)
{
    for (Entry* e = fBuckets[BucketOf(&user, key)]; e != nullptr; e = e->next)
        if (e->user == &user && e->key == key) return e->proxy;
    return nullptr;
}

DBTableProxy* DBTableMgr::Add(const DBFileUser& user, const HBAbstractKey& key, DBTableProxy* proxy)
{
    Entry*& head = fBuckets[BucketOf(&user, key)];
    head = new Entry{&user, HBKey<9>(key), proxy, head};
    return proxy;
}

DBTableProxy* DBTableMgr::GetProxy(DBFileUser& user, const HBAbstractKey& key)
{
    fTableLock.Grab();
    if (DBTableProxy* found = Find(user, key)) {
        fTableLock.Release();
        return found;
    }
    if (IsTableAliasKey(key)) {
        fTableLock.Release();
        DBFileUser* baseUser = &user;
        HBKey<9> baseKey(KUnknown);
        if (!fCatalog->ResolveOccurrence(user, key, baseUser, baseKey) || baseUser == nullptr) {
            baseUser = &user;
            baseKey = KUnknown;
        }
        DBTableProxy* proxy = GetProxy(*baseUser, baseKey);
        std::lock_guard<Mutex> hold(fTableLock);
        if (DBTableProxy* meanwhile = Find(user, key)) return meanwhile;
        return Add(user, key, proxy);
    }
    DBTableProxy* proxy = nullptr;
    if (fCatalog->TableExists(user, key)) {
        proxy = user.ResetTableProxy(key);
    } else {
        proxy = Find(user, HBKey<2>(KUnknown));
        if (proxy == nullptr) proxy = user.ResetTableProxy(HBKey<2>(KUnknown));
        else {
            fTableLock.Release();
            return proxy;
        }
    }
    Add(proxy->GetFileUser(), proxy->GetTableKey(), proxy);
    fTableLock.Release();
    return proxy;
}

DBTableProxy* DBTableMgr::FindProxy(const DBFileUser& user, const HBAbstractKey& key, bool keepLocked)
{
    fTableLock.Grab();
    DBTableProxy* found = Find(user, key);
    if (found == nullptr || !keepLocked) fTableLock.Release();
    return found;
}

bool DBTableMgr::Remove(const DBTableProxy* proxy)
{
    std::lock_guard<Mutex> hold(fTableLock);
    bool removed = false;
    for (Entry*& head : fBuckets)
        for (Entry** link = &head; *link != nullptr;) {
            if ((*link)->proxy == proxy) {
                Entry* gone = *link;
                *link = gone->next;
                delete gone;
                removed = true;
            } else {
                link = &(*link)->next;
            }
        }
    return removed;
}

void DBTableMgr::ClearProxies(const DBFileUser& user, bool all)
{
    std::lock_guard<Mutex> hold(fTableLock);
    for (Entry*& head : fBuckets)
        for (Entry** link = &head; *link != nullptr;) {
            Entry* e = *link;
            bool drop = false;
            if (e->user == &user || &e->proxy->GetFileUser() == &user) {
                if (all || IsTableAliasKey(e->key)) {
                    drop = true;
                } else if (e->key == HBKey<2>(KUnknown)) {
                    drop = true;
                } else if (IsBaseTableKey(e->key)) {
                    drop = !fCatalog->TableExists(const_cast<DBFileUser&>(e->proxy->GetFileUser()), e->proxy->GetTableKey());
                }
            }
            if (drop) {
                *link = e->next;
                delete e;
            } else {
                link = &e->next;
            }
        }
}

DBTableProxy* DBTableMgr::FindNextWithNotifictions(const DBFileUser* user, const HBAbstractKey& key)
{
    const bool fromStart = key == HBKey<2>(KBegin);
    std::lock_guard<Mutex> hold(fTableLock);
    unsigned bucket = fromStart ? 0 : BucketOf(user, key);
    bool searching = fromStart;
    bool retried = false;
    while (bucket < kBuckets) {
        for (Entry* e = fBuckets[bucket]; e != nullptr; e = e->next) {
            // Occurrence entries lead to a proxy that its own table's entry visits.
            if (e->key != e->proxy->GetTableKey()) continue;
            if (!searching) {
                if (e->user == user && e->key == key) searching = true;
                continue;
            }
            DBRecordNotifications* notifications = e->proxy->GetNotifications();
            if (notifications != nullptr && notifications->HasNotifications()) return e->proxy;
        }
        if (!searching && !retried) {
            // The entry is gone: its bucket is searched again from the start.
            searching = true;
            retried = true;
            continue;
        }
        searching = true;
        ++bucket;
    }
    return nullptr;
}

bool DBTableMgr::ProcessNotifications()
{
    if (fNonePending.exchange(true, std::memory_order_acq_rel)) return true;
    std::unique_lock<std::recursive_mutex> hold(fNotificationLock, std::try_to_lock);
    if (!hold.owns_lock()) {
        // Whoever holds the lock has not taken this batch: it stays pending for a later call.
        fNonePending.store(false, std::memory_order_release);
        return false;
    }
    const uint64_t start = MicroTick::CurrentMicroSec() / 1000;
    const DBFileUser* lastUser = nullptr;
    HBKey<9> lastKey(KBegin);
    DBRidListIter iterator;
    while (DBTableProxy* proxy = FindNextWithNotifictions(lastUser, lastKey)) {
        lastUser = &proxy->GetFileUser();
        lastKey = proxy->GetTableKey();
        proxy->ProcessNotifications(iterator);
        if (MicroTick::CurrentMicroSec() / 1000 - start > fSliceMs) {
            fNonePending.store(false, std::memory_order_release);
            return false;
        }
    }
    return true;
}

} // namespace Vireo
