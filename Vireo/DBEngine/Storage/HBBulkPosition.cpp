// Bulk reads below one position; see HBBulkPosition.h.
#include "Vireo/DBEngine/Storage/HBBulkPosition.h"

#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/ByteBuffer.h"

namespace Vireo {

HBBulkPosition::HBBulkPosition() = default;

HBBulkPosition::~HBBulkPosition()
{
    Release();
}

bool HBBulkPosition::Grab(HBPosition& position)
{
    // A second grab without a release would keep the first one's lock for good.
    Release();
    if (!position.IsValid(true)) return false;
    HBFile* file = position.GetFilePtr();
    if (SlotAccess::TreeSide()) {
        fSlot = position.GetSlot();
        fTree = std::make_unique<HBPlusTree>(file);
        fPosition = &position;
        return true;
    }
    fHolder.Grab(file, false);
    auto navigator = std::make_unique<HPosInfo>(file);
    if (!file->IsOpen() || !navigator->RestorePosition(position.GetSlot().fPos)) {
        fHolder.Release();
        return false;
    }
    fNavigator = std::move(navigator);
    fPosition = &position;
    return true;
}

bool HBBulkPosition::Get(const HBAbstractKey& key, BlobProxy& value)
{
    if (fPosition == nullptr) return false;
    if (fTree) return fTree->SearchKey(fSlot.fPos, key, nullptr, value);
    if (!fNavigator->SetCurrent(key, true)) return false;
    if (!fNavigator->IsCurrentNode()) fNavigator->GetCurrentData(value);
    return true;
}

bool HBBulkPosition::Get(const HBAbstractKey& key, void* buffer, unsigned& length, unsigned capacity)
{
    BlobProxy proxy(buffer, capacity);
    const bool found = Get(key, proxy);
    length = proxy.GetPosition();
    return found;
}

bool HBBulkPosition::GetNext(HBAbstractKey& key, BlobProxy& value)
{
    if (fPosition == nullptr) return false;
    if (fTree) return fTree->GetNextInSubTree(fSlot.fPos, key, nullptr, value);
    if (!fNavigator->Next()) return false;
    unsigned char subkey[256];
    if (!fNavigator->GetCurrentSubkey(subkey, sizeof subkey)) return false;
    HBKey<255> child;
    AppendSubkey(child.Bytes(), subkey);
    if (child.Length() > key.Capacity()) return false;
    key = child;
    if (!fNavigator->IsCurrentNode()) fNavigator->GetCurrentData(value);
    return true;
}

bool HBBulkPosition::GetNext(HBAbstractKey& key, void* buffer, unsigned& length, unsigned capacity)
{
    BlobProxy proxy(buffer, capacity);
    const bool found = GetNext(key, proxy);
    length = proxy.GetPosition();
    return found;
}

void HBBulkPosition::Release()
{
    if (fPosition == nullptr) return;
    if (fTree) {
        // Every tree read saved its place in the copy already; the position takes it over.
        fPosition->GetSlot() = fSlot;
        fTree.reset();
    } else {
        fNavigator->SavePosition(fPosition->GetSlot().fPos);
        fNavigator.reset();
        fHolder.Release();
    }
    fPosition = nullptr;
}

} // namespace Vireo
