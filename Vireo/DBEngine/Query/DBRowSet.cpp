// Row sets; see DBRowSet.h.
#include "Vireo/DBEngine/Query/DBRowSet.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Query/DBTableProxy.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"

#include <mutex>

namespace Vireo {

namespace {

std::mutex sSerialMutex;
std::atomic<uint32_t> sPrivateCounter{0};

} // namespace

void DBRowSet::SetPrivateCounterForTesting(uint32_t value)
{
    sPrivateCounter.store(value);
}

DBRowSet::DBRowSet(DBFileUser& user, const HBAbstractKey& occurrenceKey, DBTableProxy& proxy, const HBAbstractKey& key,
                   RowSetKeyType type, bool anyway)
    : fFileUser(&user), fOccurrenceKey(occurrenceKey), fProxy(&proxy), fKey(key)
{
    HBFile* storage = user.GetTempFile();
    if (storage == nullptr && HBEngine::sEngine != nullptr) storage = HBEngine::sEngine->GetScratchFile();
    HBPosition root;
    if (storage != nullptr) root.SetAnchorToRoot(storage);
    if (type == kKeySerial) {
        // The next serial under the given key that names no node, remembered at KSerNum there.
        std::lock_guard<std::mutex> hold(sSerialMutex);
        HBPosition parent;
        parent.SetAnchor(root, key);
        HBKey<6> last(KBegin);
        HBKey<255> stored;
        if (parent.Get(HBKey<2>(KSerNum), stored, 7) == HBPosition::kValue && stored.IsValidSerialKey()) last = stored;
        HBKey<6> next(last);
        do {
            next.IncrementSerialKey(1);
        } while (parent.Get(next) != HBPosition::kAbsent);
        parent.Put(HBKey<2>(KSerNum), next);
        fKey.Append(next);
    } else if (type == kKeyPrivate) {
        const uint32_t n = sPrivateCounter.fetch_add(1) + 1;
        const unsigned char sub[5] = {4, 0xFF, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n)};
        fKey.Append(sub + 1, 4);
    }
    if (!anyway && proxy.GetTableKey() == HBKey<2>(KUnknown)) {
        fStatus = Error(user.IsConnected() ? DBTableProxy::kErrTableMissing : DBTableProxy::kErrNoFile);
        return;
    }
    fNode.SetAnchor(root, fKey);
}

DBRowSet::~DBRowSet()
{
    fProxy->RemoveRowSet(this);
}

void DBRowSet::BindOwnList(DBRidList& list)
{
    list.Initialize(fNode, KItems, true);
}

const DBAbstractRidList& DBRowSet::GetRowIdList() const
{
    return fProxy->GetMasterRecList();
}

DBAbstractRidList& DBRowSet::GetRowIdList()
{
    return fProxy->GetMasterRecList();
}

void DBRowSet::FlushToDisk() const
{
    const_cast<DBAbstractRidList&>(GetRowIdList()).Flush(false);
}

void DBRowSet::AddRow(const DBRow& row)
{
    GetRowIdList().Add(row.GetId());
}

bool DBRowSet::RemoveRow(const DBRow& row)
{
    return GetRowIdList().Remove(row.GetId());
}

bool DBRowSet::LoadSet(const HBPosition& from, const HBAbstractKey& key, bool clearOrder)
{
    if (fStatus) return false;
    GetRowIdList().Flush(false);
    HBPosition source;
    if (source.GetAnchor(from, key) == HBPosition::kAbsent) return false;
    if (!fNode.CopyFromAnchor(source, 0)) return false;
    GetRowIdList().CopyNodeFrom(GetRowIdList().GetRidListPosition());
    if (clearOrder) {
        fNode.Delete(KSortOrder);
        fNode.Delete(KSorted);
        SetRowOrder(kUnsorted);
    } else {
        unsigned char order = 0;
        unsigned size = 0;
        if (fNode.Get(KStatus, &order, size, 1) == HBPosition::kValue && size == 1 && order <= kSemiSorted)
            fRowOrder = static_cast<RowOrder>(order);
    }
    return true;
}

bool DBRowSet::SaveSet(HBPosition& to, const HBAbstractKey& key) const
{
    if (fStatus) {
        to.Delete(key);
        return false;
    }
    FlushToDisk();
    HBPosition target;
    target.SetAnchor(to, key);
    return target.CopyFromAnchor(fNode, 0);
}

void DBRowSet::ResetTableProxy(DBTableProxy& proxy)
{
    fProxy = &proxy;
    fFileUser = &proxy.GetFileUser();
    fStatus = proxy.GetStatus();
    fSummariesStale = true;
    SetRowOrder(kUnsorted);
}

void DBRowSet::FilterRows()
{
    if (fRowOrder == kSorted) SetRowOrder(kSemiSorted);
    fSummariesStale = true;
}

void DBRowSet::SetRowOrder(RowOrder order)
{
    fRowOrder = order;
    const unsigned char byte = order;
    fNode.Put(KStatus, &byte, 1);
}

bool DBRowSet::OffsetRowKey(long long delta, DBRow& row, bool) const
{
    return GetRowIdList().GetRidRelative(delta, row);
}

bool DBRowSet::CalcRowKey(long long n, DBRow& row, bool) const
{
    return GetRowIdList().GetRidAbsolute(n, row);
}

bool DBRowSet::CalcRowOffset(DBRow& row, bool) const
{
    row.SetOffset(0);
    if (!row.IsKnownKey()) return false;
    return GetRowIdList().GetRowOffset(row);
}

bool DBRowSet::IsSameBaseTable(const DBRowSet* other) const
{
    return other != nullptr && &fProxy->GetFileUser() == &other->fProxy->GetFileUser() &&
           fProxy->GetTableKey() == other->fProxy->GetTableKey();
}

} // namespace Vireo
