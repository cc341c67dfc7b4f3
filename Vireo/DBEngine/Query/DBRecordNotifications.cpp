// Record notifications of one table; see DBRecordNotifications.h.
#include "Vireo/DBEngine/Query/DBRecordNotifications.h"

#include "Vireo/DBEngine/Query/DBTableMgr.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"

namespace Vireo {

bool DBRecordNotifications::Lists::IsEmpty() const
{
    return !allChanged && !allDeleted && created->IsClear() && changed->IsClear() && deleted->IsClear() &&
           other->IsClear();
}

void DBRecordNotifications::Lists::Clear()
{
    created->Clear();
    changed->Clear();
    deleted->Clear();
    other->Clear();
    allChanged = allDeleted = false;
}

DBRecordNotifications::DBRecordNotifications(HBFile* storage, const HBAbstractKey& tableKey, DBTableMgr* manager)
    : fManager(manager), fScratch(storage)
{
    // The lists live in the scratch node when there is no storage file to name them in.
    HBPosition anchor;
    if (storage != nullptr) {
        anchor.SetAnchorToRoot(storage);
        fAnchorKey.Concat(KNotifications, tableKey);
    } else {
        anchor = fScratch;
    }
    for (int set = 0; set < 2; ++set) {
        std::unique_ptr<DBRidList>* lists[] = {&fSets[set].created, &fSets[set].changed, &fSets[set].deleted,
                                               &fSets[set].other};
        for (int i = 0; i < 4; ++i) {
            HBKey<255> key(fAnchorKey);
            HBSerialKey<9> serial(static_cast<uint64_t>(4 * set + i + 1));
            key.Append(serial);
            *lists[i] = std::make_unique<DBRidList>(anchor, key);
            (*lists[i])->Clear();
        }
    }
}

DBRecordNotifications::~DBRecordNotifications()
{
    for (Lists& set : fSets) set.Clear();
}

DBRidList* DBRecordNotifications::ListFor(uint32_t code)
{
    Lists& set = Current();
    if (code & kAttnModify) return set.changed.get();
    if (code & kAttnAdd) return set.created.get();
    if (code & kAttnDelete) return set.deleted.get();
    return set.other.get();
}

void DBRecordNotifications::Noted()
{
    if (fManager != nullptr) fManager->NotePending();
}

void DBRecordNotifications::AddNotification(RecordId id, uint32_t code)
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        ListFor(code)->Add(id);
    }
    Noted();
}

void DBRecordNotifications::AddNotification(const DBAbstractRidList& ids, uint32_t code)
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        ListFor(code)->OrRids(ids);
    }
    Noted();
}

void DBRecordNotifications::AddNotification(uint32_t code)
{
    {
        std::lock_guard<std::mutex> hold(fMutex);
        if (code & kAttnDelete)
            Current().allDeleted = true;
        else if (code & kAttnModify)
            Current().allChanged = true;
        else
            return;
    }
    Noted();
}

bool DBRecordNotifications::HasNotifications() const
{
    std::lock_guard<std::mutex> hold(fMutex);
    return !fSets[fCurrent].IsEmpty();
}

void DBRecordNotifications::Clear()
{
    std::lock_guard<std::mutex> hold(fMutex);
    Current().Clear();
}

DBRecordNotifications::Lists& DBRecordNotifications::SwapLists()
{
    std::lock_guard<std::mutex> hold(fMutex);
    Lists& was = fSets[fCurrent];
    fCurrent ^= 1;
    return was;
}

} // namespace Vireo
