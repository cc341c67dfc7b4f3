// Iterators over record-id lists; see DBRidListIter.h.
#include "Vireo/DBEngine/Query/DBRidListIter.h"

#include "Vireo/DBEngine/Query/DBRidList.h"

namespace Vireo {

DBRidListIter::DBRidListIter(const DBAbstractRidList* list, Usage usage) : fUsage(usage)
{
    Associate(list);
}

DBRidListIter::~DBRidListIter()
{
    Disassociate();
}

void DBRidListIter::Associate(const DBAbstractRidList* list)
{
    if (fList != nullptr && fUsage == kOrdinary) fList->UnRegister(this);
    fList = list;
    fCurrent = kRidBegin;
    fBlock.SetLoaded(false);
    if (fList != nullptr && fUsage == kOrdinary && fList->IsValid()) fList->Register(this);
}

void DBRidListIter::Disassociate()
{
    if (fList != nullptr && fUsage == kOrdinary) fList->UnRegister(this);
    fList = nullptr;
    fCurrent = kRidBegin;
    fBlock.SetLoaded(false);
}

void DBRidListIter::GetBegin()
{
    fCurrent = kRidBegin;
    if (fBlock.IsLoaded() && fBlock.GetLow() == 0)
        fBlock.SetCursors(0, -1);
    else
        fBlock.SetLoaded(false);
}

void DBRidListIter::GetEnd()
{
    fCurrent = kRidEnd;
    fBlock.SetLoaded(false);
}

void DBRidListIter::GotoRid(RecordId id)
{
    fCurrent = id > kRidMax ? kRidEnd : id;
    if (fBlock.IsLoaded() && fBlock.Covers(fCurrent)) fBlock.GotoRid(fCurrent);
}

void DBRidListIter::NotifyOfChange(RecordId first, RecordId last)
{
    if (fBlock.IsLoaded() && first <= fBlock.GetHigh() && last >= fBlock.GetLow()) fBlock.SetLoaded(false);
}

bool DBRidListIter::NextRid(RecordId& id)
{
    if (fList == nullptr || fCurrent == kRidEnd) return false;
    DBAbstractRidList::ComboLocker lock(fList, nullptr, fUsage == kOrdinary);
    return StepNext(id);
}

bool DBRidListIter::NextRid(HBAbstractKey& id)
{
    RecordId found = kRidEnd;
    const bool ok = NextRid(found);
    RidToKey(ok ? found : kRidEnd, id);
    return ok;
}

bool DBRidListIter::PrevRid(RecordId& id)
{
    if (fList == nullptr || fCurrent == kRidBegin) return false;
    DBAbstractRidList::ComboLocker lock(fList, nullptr, fUsage == kOrdinary);
    return StepPrev(id);
}

bool DBRidListIter::PrevRid(HBAbstractKey& id)
{
    RecordId found = kRidBegin;
    const bool ok = PrevRid(found);
    RidToKey(ok ? found : kRidBegin, id);
    return ok;
}

bool DBRidListIter::StepNext(RecordId& id)
{
    if (!fBlock.IsLoaded() || !fBlock.Covers(fCurrent)) {
        if (fList->InternalLoad(fBlock, fCurrent)) {
            if (fCurrent == kRidBegin)
                fBlock.SetCursors(0, -1);
            else
                fBlock.GotoRid(fCurrent);
        } else if (fList->InternalLoadNext(fBlock, fCurrent)) {
            fBlock.SetCursors(0, -1);
        } else {
            fCurrent = kRidEnd;
            return false;
        }
        fBlock.SetLoaded(true);
    }
    for (;;) {
        RecordId found = kRidEnd;
        if (fBlock.NextRid(found)) {
            fCurrent = id = found;
            return true;
        }
        if (!fList->InternalLoadNext(fBlock, fBlock.GetLow())) {
            fCurrent = kRidEnd;
            return false;
        }
        fBlock.SetLoaded(true);
        fBlock.SetCursors(0, -1);
    }
}

bool DBRidListIter::StepPrev(RecordId& id)
{
    if (!fBlock.IsLoaded() || fCurrent == kRidEnd || !fBlock.Covers(fCurrent)) {
        if (fCurrent != kRidEnd && fList->InternalLoad(fBlock, fCurrent)) {
            fBlock.GotoRid(fCurrent);
        } else if (fList->InternalLoadPrev(fBlock, fCurrent)) {
            fBlock.SetCursors(DBBitmap::kWords - 1, 32);
        } else {
            fCurrent = kRidBegin;
            return false;
        }
        fBlock.SetLoaded(true);
    }
    for (;;) {
        RecordId found = kRidBegin;
        if (fBlock.PrevRid(found)) {
            fCurrent = id = found;
            return true;
        }
        if (fBlock.GetLow() == 0 || !fList->InternalLoadPrev(fBlock, fBlock.GetLow())) {
            fCurrent = kRidBegin;
            return false;
        }
        fBlock.SetLoaded(true);
        fBlock.SetCursors(DBBitmap::kWords - 1, 32);
    }
}

} // namespace Vireo
