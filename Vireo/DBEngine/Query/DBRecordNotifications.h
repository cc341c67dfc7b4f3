// DBRecordNotifications: the record changes of one table that arrived from elsewhere (other
// sessions, the host of a hosted file) and wait for the table's proxy. Two sets, each of four
// record-id lists (created, changed, deleted, other) and two flags (all changed, all deleted):
// new changes go into the current set while the proxy consumes the other one (SwapLists).
//
// Stored form: the eight lists lie in the storage file below [KNotifications, table key] at the
// serial sub-keys 1 to 8: set 0 created, changed, deleted, other, then set 1 in that order.
//
// Thread-safety: every operation takes the object's mutex, so changes may be added from any
// thread while the proxy works on the set it swapped out (which only its thread touches).
#pragma once

#include "Vireo/DBEngine/Query/DBRidList.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Vireo {

class DBTableMgr;
class HBFile;

class DBRecordNotifications
{
public:
    // Change code bits.
    static constexpr uint32_t kAttnRecord = 0x001;
    static constexpr uint32_t kAttnAdd = 0x100;
    static constexpr uint32_t kAttnModify = 0x200;
    static constexpr uint32_t kAttnDelete = 0x400;
    static constexpr uint32_t kHostSideFile = 0x800;
    static constexpr uint32_t kResync = 0x1000;

    struct Lists {
        std::unique_ptr<DBRidList> created, changed, deleted, other;
        bool allChanged = false;
        bool allDeleted = false;
        bool IsEmpty() const;
        void Clear();
    };

    // storage: the file user's storage file (the engine's scratch file when null); manager: the
    // session's table manager, told of every change (may be null).
    DBRecordNotifications(HBFile* storage, const HBAbstractKey& tableKey, DBTableMgr* manager);
    ~DBRecordNotifications();

    void AddNotification(RecordId id, uint32_t code);
    void AddNotification(const DBAbstractRidList& ids, uint32_t code);
    // Without records: 0x200 every record changed, 0x400 every record deleted.
    void AddNotification(uint32_t code);
    bool HasNotifications() const;
    void Clear();
    // Makes the other set current and answers the set that was current, for the caller to
    // consume (and clear) before the next swap.
    Lists& SwapLists();

private:
    Lists& Current() { return fSets[fCurrent]; }
    DBRidList* ListFor(uint32_t code);
    void Noted();

    mutable std::mutex fMutex;
    uint32_t fCurrent = 0;
    Lists fSets[2];
    DBTableMgr* fManager;
    HBKey<255> fAnchorKey;
    HBTempPosition fScratch;
};

} // namespace Vireo
