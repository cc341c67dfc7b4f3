// HBPlusTree updates: storing, transforming and deleting entries of a file's key tree.
#include "Vireo/DBEngine/HBPlusTree.h"

#include "Vireo/DBEngine/HBEngine.h"
#include "Vireo/DBEngine/HBFile.h"
#include "Vireo/DBEngine/HBSerialKey.h"
#include "Vireo/DBEngine/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"

#include <mutex>
#include <shared_mutex>

namespace Vireo {

namespace {

bool FileUsable(HBFile* file)
{
    return file != nullptr && file->IsOpen() && file->IsLayoutEstablished() && HBEngine::sEngine != nullptr;
}

} // namespace

// An update holds the file's gate exclusively and the file's lock, so that neither a reader nor
// a flush sees a page while it changes.
template <class Body> bool HBPlusTree::Write(HPosSlot& slot, Body&& body)
{
    DoNotSaveAnchorPosition();
    if (slot.fFile == nullptr) slot.fFile = fFile;
    if (slot.fFile != fFile || !FileUsable(fFile) || slot.fAnchorNode.IsNone()) return false;
    std::unique_lock<std::shared_mutex> gate(UpdateGate(fFile));
    std::unique_lock<LongWaitMutex> fileLock(fFile->GetFileLock());
    HPosInfo nav(fFile);
    if (!nav.RestorePosition(slot)) {
        slot.fAnchorNode = HSlotPos();
        slot.fCurrentNode = HSlotPos();
        return false;
    }
    const bool result = body(nav);
    const HPosInfo::Failure failure = nav.LastFailure();
    if (failure == HPosInfo::kFailUnreadablePage || failure == HPosInfo::kFailNoAnchor)
        slot.fAnchorNode = HSlotPos();
    nav.SavePosition(slot);
    return result && !slot.fAnchorNode.IsNone();
}

bool HBPlusTree::InsertKeyValue(HPosSlot& slot, const HBAbstractKey& key, BlobProxy& value,
                                unsigned short length)
{
    return Write(slot, [&](HPosInfo& nav) { return nav.InsertAt(key, length, value); });
}

bool HBPlusTree::TransformValueAtKey(HPosSlot& slot, const HBAbstractKey& key, HBTransformer& transformer)
{
    return Write(slot, [&](HPosInfo& nav) {
        const bool found = nav.SetCurrent(key, false);
        if (nav.LastFailure() != HPosInfo::kFailNone) return false;
        BlobProxy& blob = transformer.Blob();
        if (found) nav.GetCurrentData(blob);
        if (!transformer(found)) return true;
        blob.SetPosition(0);
        const unsigned size = blob.GetSize();
        if (size > 0xFFFF) return false;
        return nav.InsertAt(key, static_cast<unsigned short>(size), blob);
    });
}

bool HBPlusTree::InsertHierarchyAtKey(HPosSlot& slot, const HBAbstractKey& key)
{
    return Write(slot, [&](HPosInfo& nav) {
        if (key.IsEmpty()) return nav.DeleteBelow() || nav.LastFailure() == HPosInfo::kFailNone;
        return nav.InsertHierarchyAt(key);
    });
}

bool HBPlusTree::DeleteKey(HPosSlot& slot, const HBAbstractKey& key)
{
    if (key.IsEmpty()) return false;
    return Write(slot, [&](HPosInfo& nav) { return nav.DeleteAt(key); });
}

bool HBPlusTree::DeleteBelowKey(HPosSlot& slot, const HBAbstractKey& key)
{
    return Write(slot, [&](HPosInfo& nav) { return nav.DeleteBelow(key); });
}

bool HBPlusTree::DeleteBelowAnchor(HPosSlot& slot)
{
    return Write(slot, [&](HPosInfo& nav) { return nav.DeleteBelow(); });
}

} // namespace Vireo
