// HBBulkPosition: a read-only cursor over the children of one position's anchor. Grab takes the
// position once; then many Get and GetNext calls read without finding the anchor again each
// time, until Release hands the place reached back to the position. Without page-level locking
// the file's read lock and a page navigator are held from Grab to Release, so writers of the
// file wait meanwhile; under page-level locking a copy of the position's slot is walked by the
// page-locked tree, which locks pages only for each read.
//
// Thread-safety: a bulk position belongs to one thread, which must also release it; the grabbed
// position must not be used until the release.
#pragma once

#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"

#include <memory>

namespace Vireo {

class BlobProxy;
class HBPlusTree;
class HBPosition;
class HPosInfo;

class HBBulkPosition
{
public:
    HBBulkPosition();
    HBBulkPosition(const HBBulkPosition&) = delete;
    HBBulkPosition& operator=(const HBBulkPosition&) = delete;
    ~HBBulkPosition();

    // False for a position that is not usable. A grab still held is released first.
    bool Grab(HBPosition& position);
    // The entry at key below the anchor: found (a value or a node); a value's data goes to value.
    bool Get(const HBAbstractKey& key, BlobProxy& value);
    // As above into buffer, at most capacity bytes; length = the bytes read.
    bool Get(const HBAbstractKey& key, void* buffer, unsigned& length, unsigned capacity);
    // The next child: key = its sub-key as a one-sub-key key; false at the end.
    bool GetNext(HBAbstractKey& key, BlobProxy& value);
    bool GetNext(HBAbstractKey& key, void* buffer, unsigned& length, unsigned capacity);
    // Writes the place reached back into the position and ends the grab.
    void Release();
    bool IsGrabbed() const noexcept { return fPosition != nullptr; }

private:
    HBPosition* fPosition = nullptr;
    // Page-level locking: the walker and its copy of the slot.
    DAVISlot fSlot;
    std::unique_ptr<HBPlusTree> fTree;
    // Otherwise: the navigator restored from the position's slot, under the read lock.
    std::unique_ptr<HPosInfo> fNavigator;
    HBReadLockHolder fHolder;
};

} // namespace Vireo
