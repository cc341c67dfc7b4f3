// Table proxies, their row-set registry and the table's changes; see DBTableProxy.h.
#include "Vireo/DBEngine/Query/DBTableProxy.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace Vireo {

namespace {

std::mutex& HoldCheckMutex()
{
    static std::mutex m;
    return m;
}

DBTableProxy::HoldCheck& HoldCheckFunction()
{
    static DBTableProxy::HoldCheck check;
    return check;
}

} // namespace

void DBTableProxy::SetHoldCheck(HoldCheck check)
{
    std::lock_guard<std::mutex> hold(HoldCheckMutex());
    HoldCheckFunction() = std::move(check);
}

bool DBTableProxy::IsHeld(const HBAbstractKey& holdKey) const
{
    std::lock_guard<std::mutex> hold(HoldCheckMutex());
    return HoldCheckFunction() && HoldCheckFunction()(*fFileUser, holdKey);
}

DBTableProxy::DBTableProxy(DBFileUser& user, const HBAbstractKey& tableKey) : fFileUser(&user), fTableKey(tableKey)
{
    if (fTableKey.IsEmpty()) fTableKey.HBAbstractKey::operator=(KUnknown);
    const bool known = fTableKey != HBKey<2>(KUnknown);
    if (user.IsConnected() && known && !IsTemporary()) {
        fNotifications = std::make_unique<DBRecordNotifications>(StorageFile(), fTableKey, Manager());
        if (HBFile* storage = StorageFile()) {
            HBPosition root(storage);
            uint32_t count = 0;
            if (root.GetSwapped(ModCountKey(), count)) fDataModCount = count;
        }
    }
    fStoredModCount = fDataModCount;
    if (!IsTemporary()) user.GetTableProxies().push_back(this);
}

DBTableProxy::~DBTableProxy()
{
    if (fMasterList) fMasterList->Flush(false);
    // The count goes to the database file, below the table's catalog entry when it has one.
    if (!IsTemporary() && fDataModCount != fStoredModCount && fFileUser->IsConnected() &&
        fFileUser->GetFile() != nullptr && fFileUser->GetFile()->IsOpen()) {
        HBPosition root(fFileUser->GetFile());
        HBKey<32> entry;
        entry.Concat(KCatalog, KTables, KItems, fTableKey);
        if (root.Get(entry) == HBPosition::kNode) {
            const unsigned char bytes[4] = {static_cast<unsigned char>(fDataModCount >> 24),
                                            static_cast<unsigned char>(fDataModCount >> 16),
                                            static_cast<unsigned char>(fDataModCount >> 8),
                                            static_cast<unsigned char>(fDataModCount)};
            root.Put(ModCountKey(), bytes, 4);
        }
    }
    auto& proxies = fFileUser->GetTableProxies();
    proxies.erase(std::remove(proxies.begin(), proxies.end(), this), proxies.end());
}

HBKey<40> DBTableProxy::ModCountKey() const
{
    HBKey<40> key;
    key.Concat(KCatalog, KTables, KItems, fTableKey, KDataModCount);
    return key;
}

bool DBTableProxy::IsTemporary() const
{
    return IsTempTableKey(fTableKey);
}

HBFile* DBTableProxy::StorageFile() const
{
    HBFile* file = fFileUser->GetTempFile();
    if (file == nullptr && HBEngine::sEngine != nullptr) file = HBEngine::sEngine->GetScratchFile();
    return file;
}

DBTableMgr* DBTableProxy::Manager() const
{
    DBSession* session = fFileUser->GetSession();
    return session != nullptr ? session->GetTableMgr() : nullptr;
}

Error DBTableProxy::GetStatus()
{
    std::lock_guard<std::mutex> hold(fProxyMutex);
    if (fStatus.GetCode() == kStatusUndetermined) {
        if (fTableKey != HBKey<2>(KUnknown))
            fStatus = Error();
        else
            fStatus = Error(fFileUser->IsConnected() ? kErrTableMissing : kErrNoFile);
    }
    return fStatus;
}

bool DBTableProxy::HasMasterRecList() const
{
    std::lock_guard<std::mutex> hold(fProxyMutex);
    return fMasterList != nullptr;
}

DBRidList& DBTableProxy::GetMasterRecList()
{
    std::lock_guard<std::mutex> hold(fProxyMutex);
    if (!fMasterList) {
        if (fTableKey == HBKey<2>(KUnknown)) {
            fMasterList = std::make_unique<DBRidList>(true);
            fStatus = Error(kErrTableMissing);
        } else {
            HBKey<16> key;
            key.Concat(fTableKey, KMasterList);
            fMasterList = std::make_unique<DBRidList>(StorageFile(), key, true);
        }
    }
    return *fMasterList;
}

// ---------------------------------------------------------------------------------------------
// Row sets

DBTableProxy::ThreadKey DBTableProxy::CurrentThreadKey()
{
    const uint64_t id = static_cast<uint64_t>(pthread_self());
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
    // A thread's key: one 8-byte sub-key holding its id.
    unsigned char raw[10] = {9, 8};
    std::memcpy(raw + 2, bytes, 8);
    return ThreadKey(raw);
}

void DBTableProxy::AddRowSet(const std::shared_ptr<DBRowSet>& set, bool created)
{
    std::lock_guard<std::mutex> hold(fSetupMutex);
    fRowSets.push_back(set);
    if (created) {
        fMaking.erase(HBKey<255>(set->GetNodeKey()));
        fSetupCondition.notify_all();
    }
}

void DBTableProxy::RemoveRowSet(DBRowSet* set)
{
    std::lock_guard<std::mutex> hold(fSetupMutex);
    std::erase_if(fRowSets, [set](const std::weak_ptr<DBRowSet>& entry) {
        const auto live = entry.lock();
        return live == nullptr || live.get() == set;
    });
    fSetupCondition.notify_all();
}

void DBTableProxy::GetRowSetPtrList(std::vector<std::shared_ptr<DBRowSet>>& out)
{
    out.clear();
    std::vector<std::shared_ptr<DBRowSet>> privates;
    {
        std::lock_guard<std::mutex> hold(fSetupMutex);
        out.reserve(fRowSets.size());
        std::erase_if(fRowSets, [&](const std::weak_ptr<DBRowSet>& entry) {
            auto live = entry.lock();
            if (live == nullptr) return true;
            if (live->IsPrivateRowSet())
                privates.push_back(std::move(live));
            else
                out.push_back(std::move(live));
            return false;
        });
    }
    // Private sets released here, outside the mutex their destructors take.
}

bool DBTableProxy::IsClaimed(const HBAbstractKey& key)
{
    std::lock_guard<std::mutex> hold(fSetupMutex);
    return fMaking.count(HBKey<255>(key)) != 0;
}

bool DBTableProxy::WillDeadLock(const HBAbstractKey& thread, const HBAbstractKey& key, bool)
{
    DirectedGraph graph;
    graph.AddEdge(thread, key);
    for (const auto& [waiter, set] : fWaitingForMaking) graph.AddEdge(waiter, set);
    for (const auto& [set, maker] : fMaking) graph.AddEdge(set, maker);
    return graph.IsCyclic();
}

std::shared_ptr<DBRowSet> DBTableProxy::FindRowSet(const DBFileUser& user, const HBAbstractKey& key, bool* recursive)
{
    std::vector<std::shared_ptr<DBRowSet>> met; // released after the mutex
    std::shared_ptr<DBRowSet> result;
    const ThreadKey me = CurrentThreadKey();
    const HBKey<255> wanted(key);
    std::unique_lock<std::mutex> hold(fSetupMutex);
    if (recursive != nullptr) *recursive = false;
    for (;;) {
        bool found = false;
        std::erase_if(fRowSets, [&](const std::weak_ptr<DBRowSet>& entry) {
            auto live = entry.lock();
            if (live == nullptr) return true;
            if (!found && &live->GetFileUser() == &user && live->GetNodeKey() == key) {
                result = live;
                found = true;
            }
            met.push_back(std::move(live));
            return false;
        });
        if (found) break;
        const auto claim = fMaking.find(wanted);
        if (claim == fMaking.end()) {
            fMaking.emplace(wanted, HBKey<255>(me));
            break;
        }
        if (claim->second == me) {
            if (recursive != nullptr) *recursive = true;
            break;
        }
        if (!fWaitingForMaking.count(HBKey<255>(me))) {
            if (WillDeadLock(me, key, false)) {
                if (recursive != nullptr) *recursive = true;
                break;
            }
            fWaitingForMaking.emplace(HBKey<255>(me), wanted);
        }
        fSetupCondition.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
    }
    fWaitingForMaking.erase(HBKey<255>(me));
    hold.unlock();
    met.clear();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Visited rows and references

void DBTableProxy::SetNextVisitedRow(RecordId id)
{
    if (id == fNextVisited) return;
    fPrevVisited = fNextVisited;
    if (id != kRidEnd && id != kRidBegin) fNextVisited = id;
}

void DBTableProxy::TableReferenceList::Add(const HBAbstractKey& occurrence, const void* owner, uint32_t value)
{
    std::unique_lock<std::shared_mutex> hold(fLock);
    for (const Reference& r : fReferences)
        if (r.owner == owner && r.occurrence == occurrence) return;
    fReferences.push_back({HBKey<9>(occurrence), owner, value});
}

void DBTableProxy::TableReferenceList::RemoveAll(const void* owner)
{
    std::unique_lock<std::shared_mutex> hold(fLock);
    std::erase_if(fReferences, [owner](const Reference& r) { return r.owner == owner; });
}

std::vector<DBTableProxy::TableReferenceList::Reference> DBTableProxy::TableReferenceList::Snapshot() const
{
    std::shared_lock<std::shared_mutex> hold(fLock);
    return fReferences;
}

// ---------------------------------------------------------------------------------------------
// Changes

void DBTableProxy::ExtendRecordSets(RecordId id, DBRowSet* except)
{
    if (!HasMasterRecList()) return;
    GetMasterRecList().Add(id);
    std::vector<std::shared_ptr<DBRowSet>> sets;
    GetRowSetPtrList(sets);
    const DBRow row(id, 0);
    for (const auto& set : sets)
        if (set.get() != except) set->IncludeRow(row);
}

void DBTableProxy::ExtendRecordSets(const DBAbstractRidList& ids, DBRidListIter& iterator, DBRowSet* except)
{
    if (!HasMasterRecList()) return;
    GetMasterRecList().OrRids(ids);
    std::vector<std::shared_ptr<DBRowSet>> sets;
    GetRowSetPtrList(sets);
    for (const auto& set : sets)
        if (set.get() != except) set->IncludeRows(ids, iterator);
}

void DBTableProxy::PruneRecordSets(RecordId id)
{
    std::vector<std::shared_ptr<DBRowSet>> first, second;
    GetRowSetPtrList(first);
    const DBRow row(id, 0);
    for (const auto& set : first) set->PruneRow(row);
    if (HasMasterRecList()) {
        if (id == kRidEnd)
            GetMasterRecList().Clear();
        else
            GetMasterRecList().Remove(id);
    }
    // Sets registered meanwhile are pruned too.
    GetRowSetPtrList(second);
    for (const auto& set : second)
        if (std::find(first.begin(), first.end(), set) == first.end()) set->PruneRow(row);
}

void DBTableProxy::PruneRecordSets(const DBAbstractRidList& ids)
{
    if (HasMasterRecList()) GetMasterRecList().PruneRids(ids);
    std::vector<std::shared_ptr<DBRowSet>> sets;
    GetRowSetPtrList(sets);
    for (const auto& set : sets) set->PruneRows(ids);
}

void DBTableProxy::FlushSummaries(const RecordId* id, const HBAbstractKey* field)
{
    std::vector<std::shared_ptr<DBRowSet>> sets;
    GetRowSetPtrList(sets);
    for (const auto& set : sets) set->FlushSummary(id, field);
}

void DBTableProxy::FlushSummaries(const DBAbstractRidList& ids, DBRidListIter& iterator)
{
    std::vector<std::shared_ptr<DBRowSet>> sets;
    GetRowSetPtrList(sets);
    for (const auto& set : sets) set->FlushSummaries(ids, iterator);
}

void DBTableProxy::NotifyDataChange(uint32_t code, const RecordId* id)
{
    if (id == nullptr) {
        fFileUser->OnDataChange(code, *this, nullptr, nullptr);
        return;
    }
    HBKey<9> key;
    RidToKey(*id, key);
    fFileUser->OnDataChange(code, *this, &key, nullptr);
}

void DBTableProxy::NotifyDataChange(uint32_t code, DBAbstractRidList& ids, DBRidListIter& iterator)
{
    fFileUser->OnDataChange(code, *this, ids, &iterator, nullptr);
}

void DBTableProxy::ProcessNotifications()
{
    DBTableMgr* manager = Manager();
    DBRidListIter iterator;
    if (manager == nullptr) {
        ProcessNotifications(iterator);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(manager->GetNotificationLock());
    ProcessNotifications(iterator);
}

void DBTableProxy::ProcessNotifications(DBRidListIter& iterator)
{
    if (fNotifications == nullptr || !fNotifications->HasNotifications()) return;
    DBRecordNotifications::Lists& set = fNotifications->SwapLists();
    InternalProcessNotifications(iterator, *set.created, *set.changed, *set.deleted, *set.other, set.allChanged,
                                 set.allDeleted);
    set.Clear();
}

void DBTableProxy::HoldKey(RecordId id, HBAbstractKey& out) const
{
    HBKey<9> record;
    RidToKey(id, record);
    out.Concat(fTableKey, KItems, record);
}

void DBTableProxy::PurgeRecords(HBPosition& records, DBRidListIter& iterator)
{
    iterator.GetBegin();
    HBKey<9> recordKey;
    HBKey<32> hold;
    for (RecordId id; iterator.NextRid(id);) {
        HoldKey(id, hold);
        RidToKey(id, recordKey);
        if (!IsHeld(hold)) records.Delete(recordKey);
        // Ids without a cached record are skipped: the iterator moves to just before the next
        // stored record.
        HBKey<255> next;
        unsigned size = 0;
        records.Get(recordKey);
        if (records.GetNext(next, nullptr, size, 1) == HBPosition::kAbsent) break;
        const RecordId at = RidFromKey(next);
        if (at == kRidEnd) break;
        iterator.GotoRid(at);
        RecordId before;
        iterator.PrevRid(before);
    }
}

void DBTableProxy::FlushRecords()
{
    HBFile* storage = StorageFile();
    if (storage == nullptr) return;
    HBPosition root(storage);
    HBKey<32> table;
    table.Concat(fTableKey, KItems);
    if (!IsHeld(table)) {
        root.Delete(table);
        return;
    }
    HBPosition records;
    if (records.GetAnchor(root, table) == HBPosition::kAbsent) return;
    std::vector<RecordId> ids;
    records.GetBegin();
    HBKey<255> key;
    unsigned size = 0;
    while (records.GetNext(key, nullptr, size, 1) != HBPosition::kAbsent) ids.push_back(RidFromKey(key));
    HBKey<32> hold;
    HBKey<9> recordKey;
    for (RecordId id : ids) {
        HoldKey(id, hold);
        RidToKey(id, recordKey);
        if (!IsHeld(hold)) records.Delete(recordKey);
    }
}

void DBTableProxy::InternalProcessNotifications(DBRidListIter& iterator, DBAbstractRidList& created,
                                                DBAbstractRidList& changed, DBAbstractRidList& deleted,
                                                DBAbstractRidList& other, bool allChanged, bool allDeleted)
{
    HBFile* storage = StorageFile();
    if (!changed.IsClear() || allChanged || !deleted.IsClear() || allDeleted) {
        if (allDeleted) {
            if (storage != nullptr) {
                HBPosition root(storage);
                HBKey<32> key;
                root.Delete(key.Concat(fTableKey, KIndex));
                root.Delete(key.Concat(fTableKey, KItems));
                root.Delete(key.Concat(fTableKey, KLibrary));
                root.Delete(key.Concat(fTableKey, KAccess));
            }
            if (HasMasterRecList()) GetMasterRecList().Clear();
            PruneRecordSets(kRidEnd);
            NotifyDataChange(DBRecordNotifications::kAttnDelete | DBRecordNotifications::kAttnRecord, nullptr);
        } else if (storage != nullptr) {
            HBPosition root(storage), records;
            HBKey<32> key;
            key.Concat(fTableKey, KItems);
            if (allChanged) {
                FlushRecords();
            } else if (records.GetAnchor(root, key) != HBPosition::kAbsent) {
                if (!changed.IsClear()) {
                    iterator.Associate(&changed);
                    PurgeRecords(records, iterator);
                }
            }
            if (!deleted.IsClear() && records.GetAnchor(root, key) != HBPosition::kAbsent) {
                iterator.Associate(&deleted);
                PurgeRecords(records, iterator);
            }
        }
        ++fDataModCount;
    }
    if (!created.IsClear()) {
        ++fDataModCount;
        ExtendRecordSets(created, iterator, nullptr);
        NotifyDataChange(DBRecordNotifications::kAttnAdd | DBRecordNotifications::kAttnRecord, created, iterator);
    }
    if (allChanged) {
        FlushSummaries(nullptr, nullptr);
        NotifyDataChange(0x701, nullptr);
    } else if (!changed.IsClear()) {
        FlushSummaries(changed, iterator);
        NotifyDataChange(DBRecordNotifications::kAttnModify | DBRecordNotifications::kAttnRecord, changed, iterator);
    }
    if (!deleted.IsClear()) {
        PruneRecordSets(deleted);
        NotifyDataChange(DBRecordNotifications::kAttnDelete | DBRecordNotifications::kAttnRecord, deleted, iterator);
    }
    if (!other.IsClear()) NotifyDataChange(DBRecordNotifications::kAttnRecord, other, iterator);
    iterator.Disassociate();
}

void DBTableProxy::DeleteAllRows(bool notify)
{
    // Records of temporary tables live in the storage file; those of base tables are deleted by
    // the record layer in the database file, and their cached copies here.
    HBFile* file = StorageFile();
    if (file == nullptr || (!IsTemporary() && !IsBaseTableKey(fTableKey))) return;
    HBPosition root(file);
    HBKey<32> key;
    HBPosition indexes;
    if (indexes.GetAnchor(root, key.Concat(fTableKey, KIndex)) != HBPosition::kAbsent) {
        std::vector<HBKey<255>> names;
        indexes.GetBegin();
        HBKey<255> name;
        unsigned size = 0;
        while (indexes.GetNext(name, nullptr, size, 1) != HBPosition::kAbsent) names.push_back(name);
        for (const HBKey<255>& index : names) {
            HBPosition entries;
            if (entries.GetAnchor(indexes, index) == HBPosition::kAbsent) continue;
            std::vector<std::pair<HBKey<255>, bool>> children;
            entries.GetBegin();
            HBKey<255> child;
            for (unsigned kind; (kind = entries.GetNext(child, nullptr, size, 1)) != HBPosition::kAbsent;)
                children.emplace_back(child, kind == HBPosition::kNode);
            for (const auto& [k, node] : children) {
                entries.Delete(k);
                if (node) entries.PutNode(k);
            }
        }
    }
    root.Delete(key.Concat(fTableKey, KItems));
    // The master list's node stays (emptied), so that lists bound to it stay valid.
    GetMasterRecList().Clear();
    root.Delete(key.Concat(fTableKey, KLibrary));
    if (IsTemporary()) {
        root.Delete(key.Concat(fTableKey, KGlobal));
        root.Delete(key.Concat(fTableKey, KAccess));
    }
    if (notify) ProcessLocalTruncateTable();
}

void DBTableProxy::ProcessLocalTruncateTable()
{
    DBRidListIter iterator;
    DBTempRidList created(StorageFile()), changed(StorageFile()), deleted(StorageFile()), other(StorageFile());
    InternalProcessNotifications(iterator, created, changed, deleted, other, true, true);
}

} // namespace Vireo
