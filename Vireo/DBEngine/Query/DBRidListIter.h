// DBRidListIter: reads a record-id list in id order. It keeps a private copy of one block and
// its current id; when its list changes over a range that overlaps its block, the block is
// marked not loaded and the next step reloads from the current id, so an iterator keeps its
// place: after its current id is removed, NextRid still gives the first id after it.
//
// Thread-safety: an ordinary iterator (usage 0) takes its list's lock while stepping and while
// registering; a list's own internal iterator (usage 1) takes none and is used only under the
// list's lock. An iterator is used by one thread at a time and must be disassociated or
// destroyed before its list.
#pragma once

#include "Vireo/DBEngine/Query/DBBitmap.h"
#include "Vireo/DBEngine/Query/DBRow.h"

namespace Vireo {

class DBAbstractRidList;

class DBRidListIter
{
public:
    enum Usage : uint8_t { kOrdinary = 0, kInternal = 1 };

    explicit DBRidListIter(const DBAbstractRidList* list = nullptr) : DBRidListIter(list, kOrdinary) {}
    DBRidListIter(const DBAbstractRidList* list, Usage usage);
    DBRidListIter(const DBRidListIter&) = delete;
    DBRidListIter& operator=(const DBRidListIter&) = delete;
    ~DBRidListIter();

    void Associate(const DBAbstractRidList* list);
    void Disassociate();
    const DBAbstractRidList* GetList() const noexcept { return fList; }
    void GetBegin();
    void GetEnd();
    void GotoRid(RecordId id);
    void GotoRid(const HBAbstractKey& id) { GotoRid(RidFromKey(id)); }
    bool NextRid(RecordId& id);
    bool NextRid(HBAbstractKey& id);
    bool PrevRid(RecordId& id);
    bool PrevRid(HBAbstractKey& id);
    RecordId GetCurrent() const noexcept { return fCurrent; }
    // The list changed over [first, last]: a loaded block overlapping it is reloaded later.
    void NotifyOfChange(RecordId first, RecordId last);

private:
    friend class DBAbstractRidList;
    // The steps under the list's lock.
    bool StepNext(RecordId& id);
    bool StepPrev(RecordId& id);

    const DBAbstractRidList* fList = nullptr;
    DBBitmap fBlock;
    RecordId fCurrent = kRidBegin;
    Usage fUsage;
};

} // namespace Vireo
