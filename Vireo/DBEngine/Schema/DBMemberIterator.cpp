// Member iterators and filters.
#include "Vireo/DBEngine/Schema/DBMemberIterator.h"

namespace Vireo {

DBCatalog::DBMemberFilter::~DBMemberFilter() = default;

bool DBTypeFilter::MemberSatisfiesFilter(const HBAbstractKey& key)
{
    const uint64_t state = fCatalog.GetFolderState(key);
    switch (fKind) {
    case 0: return (state & (DBCatalog::kFolderHeader | DBCatalog::kFolderEnd)) == 0;
    case 1: return (state & DBCatalog::kFolderHeader) != 0;
    case 2: return (state & DBCatalog::kFolderEnd) == 0;
    default: return false;
    }
}

DBCatalog::DBMemberIterator::DBMemberIterator(DBCatalogMember* member, IteratorPosition position,
                                              const HBAbstractKey& listKey)
    : fCatalog(member != nullptr ? member->GetCatalog() : nullptr), fMember(member), fListKey(listKey)
{
    (void)position;
    fIgnoreAccess = fCatalog == nullptr || !fCatalog->HasAccessControl();
}

DBCatalog::DBMemberIterator::~DBMemberIterator() = default;

bool DBCatalog::DBMemberIterator::SetupIteratedListPos(HBPosition& position) const
{
    if (fCatalog == nullptr) return false;
    bool ok;
    if (fListKey == KList && (fCatalog->GetFlags() & kCatalogWhole))
        ok = fCatalog->SetupNodePos(position, KItems);
    else
        ok = fCatalog->GetDataPos(position, fListKey, false);
    if (ok) fCatalog->Release();
    return ok;
}

HBPosition& DBCatalog::DBMemberIterator::GetIteratedListPos()
{
    const bool open = fCatalog != nullptr && fCatalog->IsOpen();
    if (!fListReady || open != fWasOpen || !fListPosition.IsValid(true)) {
        fListReady = SetupIteratedListPos(fListPosition);
        if (!fListReady) fListPosition.Disassociate();
        fWasOpen = open;
        fIndex = 0;
        fValid = false;
        if (fListReady) fListPosition.GetBegin();
    }
    return fListPosition;
}

bool DBCatalog::DBMemberIterator::StepKey(HBPosition& position, HBAbstractKey& key, bool forward) const
{
    if (!position.IsValid(true)) return false;
    BlobProxy nothing;
    return (forward ? position.GetNext(key, nothing) : position.GetPrev(key, nothing)) != HBPosition::kAbsent;
}

bool DBMemberOrdering::DBOrderedListIterator::StepKey(HBPosition& position, HBAbstractKey& key, bool forward) const
{
    if (!position.IsValid(true)) return false;
    HBKey<255> entry;
    const unsigned answer = forward ? position.GetNext(entry, key, 9) : position.GetPrev(entry, key, 9);
    return answer != HBPosition::kAbsent;
}

bool DBCatalog::DBMemberIterator::Passes(const HBAbstractKey& key) const
{
    if (fCatalog == nullptr) return false;
    if (!fIgnoreAccess && !fCatalog->HasAccessToMember(key)) return false;
    for (const auto& filter : fFilters)
        if (!filter->MemberSatisfiesFilter(key)) return false;
    return true;
}

bool DBCatalog::DBMemberIterator::GetNextKey(HBAbstractKey& key)
{
    return StepKey(GetIteratedListPos(), key, true);
}

bool DBCatalog::DBMemberIterator::GetPrevKey(HBAbstractKey& key)
{
    return StepKey(GetIteratedListPos(), key, false);
}

unsigned DBCatalog::DBMemberIterator::Reset(IteratorPosition position)
{
    HBPosition& list = GetIteratedListPos();
    fValid = false;
    if (position == kBeginning) {
        if (list.IsValid(true)) list.GetBegin();
        fIndex = 0;
    } else {
        if (list.IsValid(true)) list.GetEnd();
        fIndex = static_cast<int32_t>(FindNumberAccessible()) + 1;
    }
    return static_cast<unsigned>(fIndex);
}

bool DBCatalog::DBMemberIterator::Next(unsigned n)
{
    HBKey<255> key;
    unsigned counted = 0;
    bool valid = true;
    while (counted < n) {
        if (!GetNextKey(key)) {
            valid = false;
            break;
        }
        if (!Passes(key)) continue;
        ++counted;
        fCurrentKey = key;
    }
    fValid = valid;
    if (fIndex >= 0) fIndex = valid ? fIndex + static_cast<int32_t>(n) : -1;
    return fValid;
}

bool DBCatalog::DBMemberIterator::Prev(unsigned n)
{
    HBKey<255> key;
    unsigned counted = 0;
    bool valid = true;
    while (counted < n) {
        if (!GetPrevKey(key)) {
            valid = false;
            break;
        }
        if (!Passes(key)) continue;
        ++counted;
        fCurrentKey = key;
    }
    fValid = valid;
    if (fIndex >= 0) fIndex = valid ? fIndex - static_cast<int32_t>(n) : -1;
    return fValid;
}

DBCatalogMember* DBCatalog::DBMemberIterator::GetCurrentMember()
{
    if (!fMember) return nullptr;
    if (fValid)
        fMember->SetKey(fCurrentKey);
    else
        fMember->SetKey(HBKey<3>(KUnknown));
    return fMember.get();
}

DBCatalogMember* DBCatalog::DBMemberIterator::GetIndexedMember(unsigned index)
{
    if (!fMember) return nullptr;
    HBKey<255> key;
    if (!GetKeyByIndex(index, key)) key = KUnknown;
    fMember->SetKey(key);
    return fMember.get();
}

bool DBCatalog::DBMemberIterator::GetKeyByIndex(unsigned index, HBAbstractKey& key)
{
    HBPosition copy(GetIteratedListPos());
    return FindKeyByIndex(copy, index, key);
}

bool DBCatalog::DBMemberIterator::GetIndexByKey(const HBAbstractKey& key, unsigned& index)
{
    HBPosition copy(GetIteratedListPos());
    return FindIndexByKey(copy, key, index);
}

bool DBCatalog::DBMemberIterator::FindKeyByIndex(HBPosition& position, unsigned index, HBAbstractKey& key) const
{
    key = KUnknown;
    if (index == 0 || !position.IsValid(true)) return false;
    position.GetBegin();
    HBKey<255> candidate;
    unsigned counted = 0;
    while (StepKey(position, candidate, true)) {
        if (!Passes(candidate)) continue;
        if (++counted == index) {
            key = candidate;
            return true;
        }
    }
    return false;
}

bool DBCatalog::DBMemberIterator::FindIndexByKey(HBPosition& position, const HBAbstractKey& key, unsigned& index) const
{
    index = 0;
    if (!position.IsValid(true)) return false;
    position.GetBegin();
    HBKey<255> candidate;
    unsigned counted = 0;
    while (StepKey(position, candidate, true)) {
        if (!Passes(candidate)) continue;
        ++counted;
        if (candidate == key) {
            index = counted;
            return true;
        }
    }
    return false;
}

unsigned DBCatalog::DBMemberIterator::FindTrueIndexFromIndex(HBPosition& position, unsigned index) const
{
    if (index == 0 || !position.IsValid(true)) return 0;
    position.GetBegin();
    HBKey<255> candidate;
    unsigned raw = 0, counted = 0;
    while (StepKey(position, candidate, true)) {
        ++raw;
        if (Passes(candidate) && ++counted == index) return raw;
    }
    return 0;
}

unsigned DBCatalog::DBMemberIterator::FindNumberAccessible() const
{
    if (fCatalog == nullptr) return 0;
    HBPosition position;
    if (!SetupIteratedListPos(position)) return 0;
    position.GetBegin();
    HBKey<255> candidate;
    unsigned counted = 0;
    while (StepKey(position, candidate, true)) {
        if (!fCatalog->HasAccessToMember(candidate)) continue;
        bool passes = true;
        for (const auto& filter : fFilters)
            if (!(passes = filter->MemberSatisfiesFilter(candidate))) break;
        if (passes) ++counted;
    }
    return counted;
}

bool DBCatalog::DBMemberIterator::SetIteratorAt(const HBAbstractKey& key)
{
    HBPosition& list = GetIteratedListPos();
    fIndex = -1;
    fValid = false;
    if (!list.IsValid(true)) return false;
    if (fListKey == KList) {
        fValid = list.Get(key) != HBPosition::kAbsent;
    } else {
        // An ordering is keyed by its entries: the member's entry is looked for.
        list.GetBegin();
        HBKey<255> entry, value;
        while (list.GetNext(entry, value, 9) != HBPosition::kAbsent) {
            if (value == key) {
                fValid = true;
                break;
            }
        }
    }
    if (fValid) fCurrentKey = key;
    return fValid;
}

void DBCatalog::DBMemberIterator::AddFilter(DBMemberFilter* filter)
{
    if (filter != nullptr) fFilters.emplace_back(filter);
}

void DBCatalog::DBMemberIterator::RemoveFilters()
{
    fFilters.clear();
}

} // namespace Vireo
