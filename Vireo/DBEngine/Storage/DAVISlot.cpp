// Slot operations over the page navigator; see DAVISlot.h.
#include "Vireo/DBEngine/Storage/DAVISlot.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBFileWide.h"
#include "Vireo/DBEngine/Storage/HBLockHolders.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/DBEngine/Storage/HCacheMgr.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"

#include <cstring>
#include <optional>
#include <vector>

namespace Vireo {

namespace {

bool IsSentinel(const unsigned char* subkey, const unsigned char* which)
{
    return subkey[0] == 0 && subkey[1] == which[1];
}

// The last sub-key of an ordinary path and the path without it; false for the empty key.
bool SplitLast(const HBAbstractKey& path, HBKey<255>& parent, HBKey<255>& last)
{
    const unsigned char* raw = path.Bytes();
    unsigned offset = 1, lastOffset = 0;
    while (offset <= raw[0]) {
        lastOffset = offset;
        const unsigned length = raw[offset];
        offset += length == 0 ? 2 : length + 1;
    }
    if (lastOffset == 0 || offset != raw[0] + 1u) return false;
    unsigned char bytes[256];
    bytes[0] = static_cast<unsigned char>(lastOffset - 1);
    std::memcpy(bytes + 1, raw + 1, lastOffset - 1);
    parent = bytes;
    last.Clear();
    AppendSubkey(last.Bytes(), raw + lastOffset);
    return true;
}

HBKey<255> Joined(const HBAbstractKey& parent, const unsigned char* subkey)
{
    HBKey<255> key(parent);
    AppendSubkey(key.Bytes(), subkey);
    return key;
}

bool IsBytePrefix(const HBAbstractKey& prefix, const HBAbstractKey& key)
{
    return prefix.Length() <= key.Length() &&
           std::memcmp(prefix.Bytes() + 1, key.Bytes() + 1, prefix.Length()) == 0;
}

bool FileUsable(const HBFile* file)
{
    return file != nullptr && file->IsOpen() && file->IsLayoutEstablished();
}

// One buffer of the node stream, in the page's own encoding: flag byte, sub-key, length bytes,
// data.
void EncodeBuffer(std::vector<unsigned char>& out, const unsigned char* subkey, bool node,
                  const unsigned char* data, unsigned n)
{
    const unsigned length = subkey[0];
    const unsigned form = length >= 1 && length <= 3 ? length - 1 : 3;
    unsigned code;
    switch (n) {
    case 0:
        code = 0;
        break;
    case 1:
        code = 1;
        break;
    case 2:
        code = 2;
        break;
    case 4:
        code = 3;
        break;
    case 6:
        code = 4;
        break;
    case 8:
        code = 5;
        break;
    default:
        code = n <= 255 ? 6 : 7;
        break;
    }
    out.push_back(static_cast<unsigned char>((node ? kHasChildrenFlag : 0) | (form << 3) | code));
    if (form == 3) out.push_back(static_cast<unsigned char>(length));
    out.insert(out.end(), subkey + 1, subkey + 1 + length);
    if (code == 6) out.push_back(static_cast<unsigned char>(n));
    if (code == 7) {
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    if (n > 0) out.insert(out.end(), data, data + n);
}

constexpr unsigned kFixedLength[6] = {0, 1, 2, 4, 6, 8};

// A navigator for one slot operation. Each thread keeps one and lends it out, so that an
// operation does not build (and zero) a navigator's own slot state it never uses; an operation
// started inside another on the same thread gets a navigator of its own.
class NavigatorLease
{
public:
    explicit NavigatorLease(HBFile* file)
    {
        if (!tLent) {
            tLent = true;
            fLent = true;
            fNav = &Spare();
        } else {
            fNav = &fOwn.emplace(file);
        }
    }
    NavigatorLease(const NavigatorLease&) = delete;
    NavigatorLease& operator=(const NavigatorLease&) = delete;
    ~NavigatorLease()
    {
        if (!fLent) return;
        fNav->DontSavePosition(); // no page stays pinned between operations
        tLent = false;
    }
    HPosInfo& Nav() noexcept { return *fNav; }

private:
    static HPosInfo& Spare()
    {
        thread_local HPosInfo spare;
        return spare;
    }
    static thread_local bool tLent;
    std::optional<HPosInfo> fOwn;
    HPosInfo* fNav;
    bool fLent = false;
};

thread_local bool NavigatorLease::tLent = false;
// A page that could not be read.
constexpr int kRestoreFailed = 824;

} // namespace

// ---------------------------------------------------------------------------------------------
// Identity and set-up

void DAVISlot::InitMembers()
{
    fPos = HPosSlot();
    fPos.fAnchorNode = HSlotPos();
    fPos.fCurrentNode = HSlotPos();
}

DAVISlot* DAVISlot::InitDAVISlot(DAVISlot* slot, HBFile* file)
{
    if (slot == nullptr || file == nullptr) return nullptr;
    slot->InitMembers();
    slot->fPos.fFile = file;
    return slot;
}

bool DAVISlot::IsLocalIdValid(uint64_t id)
{
    const DAVISlot* slot = FromLocalId(id);
    return slot != nullptr && slot->IsAnchorKnown() && slot->fPos.fFile != nullptr &&
           slot->fPos.fFile->IsOpen();
}

bool DAVISlot::InvalidateLocalID(uint64_t id)
{
    if (!IsLocalIdValid(id)) return false;
    DAVISlot* slot = FromLocalId(id);
    slot->fPos.fAnchorNode = HSlotPos();
    slot->fPos.fCurrentNode = HSlotPos();
    return true;
}

HBFile* DAVISlot::GetFilePtr(uint64_t id)
{
    const DAVISlot* slot = FromLocalId(id);
    return slot != nullptr ? slot->fPos.fFile : nullptr;
}

void DAVISlot::S_SetupRootId(const HBFile* file)
{
    MoveLocalId(const_cast<HBFile*>(file));
    HBFile* keep = fPos.fFile;
    HFrame* frame = fPos.fCachedFrame;
    fPos = HPosSlot();
    fPos.fFile = keep;
    fPos.fCachedFrame = frame;
    fPos.fAnchorNode = HSlotPos(0, 0);
    fPos.fCurrentNode = HSlotPos();
    AppendSubkey(fPos.fCurrentKey.Bytes(), KBeginH);
}

void DAVISlot::MoveLocalId(HBFile* file)
{
    if (fPos.fFile == file) return;
    fPos.fFile = file;
    fPos.fCachedFrame = nullptr;
}

void DAVISlot::CopyPtr(uint64_t destination, bool) const
{
    DAVISlot* target = FromLocalId(destination);
    if (target == nullptr || target == this) return;
    if (target->fPos.fFile != fPos.fFile) target->fPos.fCachedFrame = nullptr;
    *target = *this;
}

unsigned DAVISlot::ExtractLast(const HBAbstractKey& raw, HBAbstractKey& last)
{
    const unsigned char* bytes = raw.Bytes();
    const unsigned length = bytes[0];
    last.Clear();
    unsigned offset = 1, lastOffset = 0;
    while (offset <= length) {
        lastOffset = offset;
        const unsigned n = bytes[offset];
        if (n == 0) {
            if (offset == length) { // a trailing zero length byte: the empty sub-key
                const unsigned char empty[2] = {1, 0};
                last = empty;
                return offset;
            }
            offset += 2;
        } else {
            offset += n + 1;
        }
    }
    if (lastOffset == 0 || offset != length + 1) return 0;
    unsigned char sub[256];
    const unsigned size = length + 1 - lastOffset;
    sub[0] = static_cast<unsigned char>(size);
    std::memcpy(sub + 1, bytes + lastOffset, size);
    last = sub;
    return lastOffset;
}

// ---------------------------------------------------------------------------------------------
// The frame of every operation: lock, restore, one navigator step, save.

template <class Body> bool DAVISlot::Run(bool, bool locked, Body&& body)
{
    HBFile* file = fPos.fFile;
    if (file == nullptr || !IsAnchorKnown()) return false;
    bool result = false;
    uint32_t damaged = 0;
    {
        HBLockHolder holder;
        holder.Grab(file, locked);
        if (!FileUsable(file)) return false;
        NavigatorLease lease(file);
        HPosInfo& nav = lease.Nav();
        nav.ClearDamage();
        if (!nav.RestorePosition(fPos)) {
            fPos.fAnchorNode = HSlotPos();
            fPos.fCurrentNode = HSlotPos();
            damaged = nav.DamagedPage();
        } else {
            result = body(nav);
            const HPosInfo::Failure failure = nav.LastFailure();
            if (failure == HPosInfo::kFailUnreadablePage || failure == HPosInfo::kFailNoAnchor)
                fPos.fAnchorNode = HSlotPos();
            nav.SavePosition(fPos);
            damaged = nav.DamagedPage();
        }
    }
    if (damaged != 0 && !locked) {
        // A page that does not fit the tree is damage: the file closes as for an unreadable page
        // (outside the file's lock, which the forced close takes itself).
        if (gDebugger.IsPrintable(Debug::kAlwaysPrint))
            gDebugger.PrintLine(Debug::kAlwaysPrint, "***Page #" + std::to_string(damaged) + " does not fit the tree");
        file->ForceClose(Error(kHBErrDamaged));
        return false;
    }
    return result && IsAnchorKnown();
}

bool DAVISlot::S_Get(const HBAbstractKey& path, BlobProxy& out, bool* isValue, bool locked,
                     unsigned* dataLength)
{
    return Run(false, locked, [&](HPosInfo& nav) {
        if (!nav.SetCurrent(path, true)) return false;
        bool node = false;
        nav.ReadCurrent(node, dataLength, out);
        if (isValue != nullptr) *isValue = !node;
        return true;
    });
}

bool DAVISlot::S_Put(const HBAbstractKey& path, unsigned short length, BlobProxy& in, bool locked)
{
    HBKey<255> last;
    const unsigned offset = ExtractLast(path, last);
    if (offset != 0 && last.Length() == 1 && last.Bytes()[1] == 0) {
        // A key ending in an empty sub-key names the node above it.
        unsigned char bytes[256];
        bytes[0] = static_cast<unsigned char>(offset - 1);
        std::memcpy(bytes + 1, path.Bytes() + 1, offset - 1);
        const HBKey<255> parent(bytes);
        return S_PutHierarchy(parent, locked);
    }
    return Run(true, locked, [&](HPosInfo& nav) { return nav.InsertAt(path, length, in); });
}

bool DAVISlot::S_Transform(const HBAbstractKey& path, HBTransformer& transformer, bool locked)
{
    return Run(true, locked, [&](HPosInfo& nav) {
        const bool found = nav.SetCurrent(path, false);
        if (nav.LastFailure() != HPosInfo::kFailNone) return false;
        BlobProxy& blob = transformer.Blob();
        if (found) nav.GetCurrentData(blob);
        if (!transformer(found)) return true;
        blob.SetPosition(0);
        const unsigned size = blob.GetSize();
        if (size > 0xFFFF) return false;
        return nav.InsertAt(path, static_cast<unsigned short>(size), blob);
    });
}

bool DAVISlot::S_PutHierarchy(const HBAbstractKey& path, bool locked)
{
    return Run(true, locked, [&](HPosInfo& nav) {
        if (path.IsEmpty()) return nav.DeleteBelow() || nav.LastFailure() == HPosInfo::kFailNone;
        return nav.InsertHierarchyAt(path);
    });
}

bool DAVISlot::S_Hoist(bool locked)
{
    if (fPos.fAnchorPath.IsEmpty()) return false;
    return Run(false, locked, [&](HPosInfo& nav) {
        if (!nav.Hoist(1)) return false;
        // Hoisting leaves the former anchor as the current key; finding it again finds the
        // new anchor too.
        const HBKey<255> key(nav.GetCurrentKey());
        nav.SetCurrent(key, true);
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool DAVISlot::S_GetBegin(bool locked)
{
    return Run(false, locked, [&](HPosInfo& nav) {
        nav.First();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool DAVISlot::S_GetEnd(bool locked)
{
    return Run(false, locked, [&](HPosInfo& nav) {
        nav.Last();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
}

bool DAVISlot::S_Delete(const HBAbstractKey& path, bool locked)
{
    if (path.IsEmpty()) return false;
    return Run(true, locked, [&](HPosInfo& nav) { return nav.DeleteAt(path); });
}

bool DAVISlot::S_DeleteBelow(bool locked)
{
    return Run(true, locked, [&](HPosInfo& nav) { return nav.DeleteBelow(); });
}

bool DAVISlot::Step(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked, unsigned* dataLength,
                    bool forward)
{
    return Run(false, locked, [&](HPosInfo& nav) {
        if (!(forward ? nav.Next() : nav.Prev())) return false;
        // The step has just made the current key from the entry's sub-key.
        out = nav.GetCurrentKey();
        bool node = false;
        nav.ReadCurrent(node, dataLength, value);
        if (isValue != nullptr) *isValue = !node;
        return true;
    });
}

bool DAVISlot::S_Next(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked, unsigned* dataLength)
{
    return Step(out, value, isValue, locked, dataLength, true);
}

bool DAVISlot::S_Prev(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked, unsigned* dataLength)
{
    return Step(out, value, isValue, locked, dataLength, false);
}

bool DAVISlot::S_GetPtr(const HBAbstractKey& path, uint64_t destination, bool locked)
{
    DAVISlot* target = FromLocalId(destination);
    if (target == nullptr || path.IsEmpty()) return false;
    DAVISlot work(*this);
    const bool anchored = work.Run(false, locked, [&](HPosInfo& nav) {
        if (!nav.SetCurrent(path, false) || EndsWithSentinel(path.Bytes()) || !nav.IsCurrentNode())
            return false;
        nav.SetAnchorToCurrent();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
    if (anchored) *target = work;
    return anchored;
}

bool DAVISlot::S_PutPtr(const HBAbstractKey& path, uint64_t destination, bool locked)
{
    DAVISlot* target = FromLocalId(destination);
    if (target == nullptr || path.IsEmpty()) return false;
    DAVISlot work(*this);
    const bool anchored = work.Run(true, locked, [&](HPosInfo& nav) {
        if (!nav.InsertHierarchyAt(path) || !nav.SetCurrent(path, false)) return false;
        nav.SetAnchorToCurrent();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
    if (anchored) *target = work;
    return anchored;
}

bool DAVISlot::S_SetPtr(uint64_t destination, bool locked)
{
    DAVISlot* target = FromLocalId(destination);
    if (target == nullptr) return false;
    DAVISlot work(*this);
    const bool ok = work.Run(false, locked, [&](HPosInfo& nav) {
        const HBKey<255> key(nav.GetCurrentKey());
        if (key.IsEmpty() || EndsWithSentinel(key.Bytes()) || nav.GetCurrentState() != 0) return true;
        // A boundary or a value keeps the anchor.
        if (!nav.SetCurrent(key, false) || !nav.IsCurrentNode())
            return nav.LastFailure() == HPosInfo::kFailNone;
        nav.SetAnchorToCurrent();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
    if (ok) *target = work;
    return ok;
}

bool DAVISlot::S_SetToKeyPtr(const HBAbstractKey& path, uint64_t destination, bool locked, bool* anchoredOut)
{
    if (anchoredOut != nullptr) *anchoredOut = false;
    DAVISlot* target = FromLocalId(destination);
    if (target == nullptr || path.IsEmpty()) return false;
    DAVISlot work(*this);
    bool created = false;
    const bool anchored = work.Run(true, locked, [&](HPosInfo& nav) {
        const bool found = nav.SetCurrent(path, false);
        if (nav.LastFailure() != HPosInfo::kFailNone) return false;
        created = !found || !nav.IsCurrentNode();
        if (created && !nav.InsertHierarchyAt(path)) return false;
        if (!nav.SetCurrent(path, false)) return false;
        nav.SetAnchorToCurrent();
        return nav.LastFailure() == HPosInfo::kFailNone;
    });
    if (anchored) *target = work;
    if (anchoredOut != nullptr) *anchoredOut = anchored;
    return anchored && created;
}

bool DAVISlot::S_IsValid(bool locked)
{
    if (!IsLocalIdValid(GetLocalId())) return false;
    Run(false, locked, [&](HPosInfo& nav) {
        if (fPos.fCurrentPage != 0 && !fPos.fCurrentNode.IsNone()) return true;
        // The page changed (or was never seen): find the anchor and the current key again.
        HBKey<255> key(nav.GetCurrentKey());
        if (key.IsEmpty()) AppendSubkey(key.Bytes(), KBeginH);
        const uint8_t state = nav.GetCurrentState();
        if (nav.SetCurrent(key, true)) fPos.fCurrentState = state;
        return true;
    });
    return IsAnchorKnown();
}

Error DAVISlot::S_Verify(HVerifyStats* stats)
{
    if (fPos.fFile == nullptr || HBEngine::sEngine == nullptr) return Error(kRestoreFailed);
    // The checks read the file itself: pages still dirty in the cache go out first, or their
    // absence would be reported as damage.
    if (Error error = HBEngine::sEngine->GetCache().FlushFile(fPos.fFile, 0); error) return error;
    return HBFileWide::VerifyAllPages(fPos.fFile, stats);
}

Error DAVISlot::S_DetachFreeList()
{
    HBFile* file = fPos.fFile;
    if (file == nullptr) return Error(kRestoreFailed);
    Error error(kRestoreFailed);
    Run(true, false, [&](HPosInfo& nav) {
        if (!nav.ReestablishCurrent()) return false;
        error = HBFileWide::ClusterFile(file, kClusterCompact, nullptr, &nav);
        return true;
    });
    const int code = error.GetCode();
    if (code != 0 && code != 1 && code != 6) {
        if (gDebugger.IsPrintable(Debug::kAlwaysPrint))
            gDebugger.PrintLine(Debug::kAlwaysPrint,
                                "***DetachFreeList failed, error: " + std::to_string(code));
        // Outside the file's lock, which the forced close takes itself.
        file->ForceClose(error);
    }
    return error;
}

// ---------------------------------------------------------------------------------------------
// One slot step on either access method

SlotAccess::SlotAccess(bool locked, HBPlusTree* tree) : fLocked(locked), fTreeSide(TreeSide()), fTree(tree) {}

bool SlotAccess::TreeSide()
{
    return HBEngine::sEngine != nullptr && HBEngine::sEngine->IsPageLevelLocking();
}

template <class Body> bool SlotAccess::OnTree(DAVISlot& slot, Body&& body)
{
    if (fTree != nullptr && fTree->GetFile() == slot.fPos.fFile) return body(*fTree);
    HBPlusTree tree(slot.fPos.fFile);
    return body(tree);
}

bool SlotAccess::Get(DAVISlot& slot, const HBAbstractKey& path, BlobProxy& out, bool* isValue,
                     unsigned* length)
{
    if (!fTreeSide) return slot.S_Get(path, out, isValue, fLocked, length);
    return OnTree(slot, [&](HBPlusTree& tree) {
        bool value = false;
        if (length == nullptr) {
            if (!tree.SearchKey(slot.fPos, path, &value, out)) return false;
        } else {
            // The tree hands over the data only: it is measured on its way to out.
            std::vector<unsigned char> data;
            VectorProxy<unsigned char> proxy(data);
            if (!tree.SearchKey(slot.fPos, path, &value, proxy)) return false;
            *length = value ? static_cast<unsigned>(data.size()) : 0;
            if (!data.empty()) out.Write(data.data(), static_cast<unsigned>(data.size()));
        }
        if (isValue != nullptr) *isValue = value;
        return true;
    });
}

bool SlotAccess::Put(DAVISlot& slot, const HBAbstractKey& path, unsigned short length, BlobProxy& in)
{
    if (!fTreeSide) return slot.S_Put(path, length, in, fLocked);
    HBKey<255> last;
    const unsigned offset = DAVISlot::ExtractLast(path, last);
    if (offset != 0 && last.Length() == 1 && last.Bytes()[1] == 0) {
        // A key ending in an empty sub-key names the node above it.
        unsigned char bytes[256];
        bytes[0] = static_cast<unsigned char>(offset - 1);
        std::memcpy(bytes + 1, path.Bytes() + 1, offset - 1);
        return PutHierarchy(slot, HBKey<255>(bytes));
    }
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.InsertKeyValue(slot.fPos, path, in, length); });
}

bool SlotAccess::PutHierarchy(DAVISlot& slot, const HBAbstractKey& path)
{
    if (!fTreeSide) return slot.S_PutHierarchy(path, fLocked);
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.InsertHierarchyAtKey(slot.fPos, path); });
}

bool SlotAccess::Delete(DAVISlot& slot, const HBAbstractKey& path)
{
    if (!fTreeSide) return slot.S_Delete(path, fLocked);
    if (path.IsEmpty()) return false;
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.DeleteKey(slot.fPos, path); });
}

bool SlotAccess::DeleteBelow(DAVISlot& slot)
{
    if (!fTreeSide) return slot.S_DeleteBelow(fLocked);
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.DeleteBelowAnchor(slot.fPos); });
}

bool SlotAccess::Transform(DAVISlot& slot, const HBAbstractKey& path, HBTransformer& transformer)
{
    if (!fTreeSide) return slot.S_Transform(path, transformer, fLocked);
    // On a copy of the slot, copied back once the tree has finished with it.
    DAVISlot work(slot);
    const bool done = OnTree(
        work, [&](HBPlusTree& tree) { return tree.TransformValueAtKey(work.fPos, path, transformer); });
    slot = work;
    return done;
}

bool SlotAccess::Begin(DAVISlot& slot)
{
    if (!fTreeSide) return slot.S_GetBegin(fLocked);
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.GetStartOfSubTree(slot.fPos); });
}

bool SlotAccess::End(DAVISlot& slot)
{
    if (!fTreeSide) return slot.S_GetEnd(fLocked);
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.GetEndOfSubTree(slot.fPos); });
}

bool SlotAccess::Step(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue, unsigned* length,
                      bool forward)
{
    if (!fTreeSide)
        return forward ? slot.S_Next(out, value, isValue, fLocked, length)
                       : slot.S_Prev(out, value, isValue, fLocked, length);
    return OnTree(slot, [&](HBPlusTree& tree) {
        bool isVal = false;
        std::vector<unsigned char> data;
        VectorProxy<unsigned char> proxy(data);
        BlobProxy& into = length != nullptr ? static_cast<BlobProxy&>(proxy) : value;
        const bool moved = forward ? tree.GetNextInSubTree(slot.fPos, out, &isVal, into)
                                   : tree.GetPrevInSubTree(slot.fPos, out, &isVal, into);
        if (!moved) return false;
        if (length != nullptr) {
            *length = isVal ? static_cast<unsigned>(data.size()) : 0;
            if (!data.empty()) value.Write(data.data(), static_cast<unsigned>(data.size()));
        }
        if (isValue != nullptr) *isValue = isVal;
        return true;
    });
}

bool SlotAccess::Next(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue, unsigned* length)
{
    return Step(slot, out, value, isValue, length, true);
}

bool SlotAccess::Prev(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue, unsigned* length)
{
    return Step(slot, out, value, isValue, length, false);
}

bool SlotAccess::Hoist(DAVISlot& slot)
{
    if (!fTreeSide) return slot.S_Hoist(fLocked);
    if (slot.fPos.fAnchorPath.IsEmpty()) return false;
    return OnTree(slot, [&](HBPlusTree& tree) { return tree.MoveAnchorUp(slot.fPos, 1); });
}

bool SlotAccess::IsValid(DAVISlot& slot)
{
    if (!fTreeSide) return slot.S_IsValid(fLocked);
    if (!DAVISlot::IsLocalIdValid(slot.GetLocalId())) return false;
    OnTree(slot, [&](HBPlusTree& tree) { return tree.IsValidAnchor(slot.fPos); });
    return slot.IsAnchorKnown();
}

bool SlotAccess::GetPtr(DAVISlot& from, const HBAbstractKey& path, DAVISlot& to)
{
    if (!fTreeSide) return from.S_GetPtr(path, to.GetLocalId(), fLocked);
    if (path.IsEmpty() || EndsWithSentinel(path.Bytes()) || from.fPos.fFile == nullptr) return false;
    DAVISlot work(from);
    if (!OnTree(work, [&](HBPlusTree& tree) { return tree.MoveAnchorDown(work.fPos, path); })) return false;
    to = work;
    return true;
}

bool SlotAccess::PutPtr(DAVISlot& from, const HBAbstractKey& path, DAVISlot& to)
{
    if (!fTreeSide) return from.S_PutPtr(path, to.GetLocalId(), fLocked);
    if (path.IsEmpty() || EndsWithSentinel(path.Bytes()) || from.fPos.fFile == nullptr) return false;
    DAVISlot work(from);
    const bool anchored = OnTree(work, [&](HBPlusTree& tree) {
        return tree.InsertHierarchyAtKey(work.fPos, path) && tree.MoveAnchorDown(work.fPos, path);
    });
    if (anchored) to = work;
    return anchored;
}

bool SlotAccess::SetPtr(DAVISlot& from, DAVISlot& to)
{
    if (!fTreeSide) return from.S_SetPtr(to.GetLocalId(), fLocked);
    if (from.fPos.fFile == nullptr || !from.IsAnchorKnown()) return false;
    DAVISlot work(from);
    const bool ok = OnTree(work, [&](HBPlusTree& tree) {
        // Refreshed first, as the slot side does; a boundary, a value or a key that is gone
        // keeps the anchor.
        if (!tree.IsValidAnchor(work.fPos)) return false;
        const HBKey<255> key(work.fPos.fCurrentKey);
        if (key.IsEmpty() || EndsWithSentinel(key.Bytes()) || work.fPos.fCurrentState != 0) return true;
        DAVISlot down(work);
        if (tree.MoveAnchorDown(down.fPos, key)) work = down;
        return work.IsAnchorKnown();
    });
    if (ok) to = work;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The serialised node stream

namespace {

// What follows item (a sub-key, or the low sentinel for "before the first child") among the
// children of parent, relative to the slot's anchor: parent + the next child's sub-key, or
// parent + the high sentinel at the end.
HBKey<255> Successor(SlotAccess& access, const DAVISlot& slot, const HBAbstractKey& parent,
                     const HBAbstractKey& item)
{
    DAVISlot work(slot);
    HBKey<255> end = Joined(parent, KEndH);
    if (!parent.IsEmpty() && !access.GetPtr(work, parent, work)) return end;
    NullBlobProxy nothing;
    if (IsSentinel(item.Bytes() + 1, KBeginH)) {
        if (!access.Begin(work)) return end;
    } else {
        access.Get(work, item, nothing, nullptr);
        if (!work.IsAnchorKnown()) return end;
    }
    HBKey<255> next;
    if (!access.Next(work, next, nothing, nullptr)) return end;
    return Joined(parent, next.Bytes() + 1);
}

} // namespace

bool DAVISlot::S_SlotPack(unsigned char* bytes, unsigned* used, unsigned room, short* depth,
                          HBPosition* position)
{
    if (position == nullptr || used == nullptr || depth == nullptr || !position->IsValid(true)) return false;
    if (*depth <= 0) *depth = 1;
    // Under page-level locking the position serialises through the tree, without the file lock.
    if (SlotAccess::TreeSide()) return position->SerializeNode(bytes, used, room, *depth);
    DAVISlot& slot = position->GetSlot();
    HBFile* file = slot.fPos.fFile;
    HBLockHolder holder;
    holder.Grab(file, false);
    if (!FileUsable(file)) return false;
    SlotAccess access(true);
    return PackStream(access, bytes, used, room, depth, slot);
}

bool DAVISlot::PackStream(SlotAccess& access, unsigned char* bytes, unsigned* used, unsigned room,
                          short* depth, DAVISlot& slot)
{
    if (bytes == nullptr || used == nullptr || depth == nullptr || !FileUsable(slot.fPos.fFile)) return false;
    if (*depth <= 0) *depth = 1;
    const unsigned limit = *used + kMaxStreamPiece < room ? *used + kMaxStreamPiece : room;

    HBKey<255> at(slot.fPos.fCurrentKey);
    if (at.IsEmpty()) AppendSubkey(at.Bytes(), KBeginH);
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> data;
    bool complete = false;
    for (;;) {
        HBKey<255> parent, item;
        if (!SplitLast(at, parent, item)) {
            complete = true;
            break;
        }
        const unsigned char* sub = item.Bytes() + 1;
        buffer.clear();
        bool node = false;
        if (IsSentinel(sub, KBeginH)) {
            buffer.push_back(kBeginHierarchyFlag);
        } else if (IsSentinel(sub, KEndH)) {
            buffer.push_back(kEndHierarchyFlag);
        } else {
            DAVISlot work(slot);
            data.clear();
            VectorProxy<unsigned char> proxy(data);
            bool isValue = false;
            unsigned length = 0;
            if (!access.Get(work, at, proxy, &isValue, &length)) {
                if (!work.IsAnchorKnown()) return false;
                at = Successor(access, slot, parent, item); // removed since the last piece
                continue;
            }
            node = !isValue;
            EncodeBuffer(buffer, sub, node, data.data(), node ? 0 : length);
        }
        if (*used + buffer.size() > limit) break;
        std::memcpy(bytes + *used, buffer.data(), buffer.size());
        *used += static_cast<unsigned>(buffer.size());

        if (IsSentinel(sub, KBeginH)) {
            at = Successor(access, slot, parent, item);
        } else if (IsSentinel(sub, KEndH)) {
            *depth = static_cast<short>(*depth - 1);
            HBKey<255> grand, last;
            if (*depth <= 0 || !SplitLast(parent, grand, last)) {
                complete = true;
                at = parent;
                break;
            }
            at = Successor(access, slot, grand, last);
        } else if (node) {
            *depth = static_cast<short>(*depth + 1);
            at = Joined(at, KBeginH);
        } else {
            at = Successor(access, slot, parent, item);
        }
    }
    if (complete) {
        *depth = 0;
        at.Clear();
        AppendSubkey(at.Bytes(), KEndH);
    }
    slot.fPos.fCurrentKey = at;
    slot.fPos.fCurrentNode = HSlotPos();
    slot.fPos.fCurrentState = 0;
    return complete;
}

bool DAVISlot::S_SlotUnpack(const unsigned char* bytes, unsigned from, unsigned to, HBAbstractKey& path,
                            HBPosition* position, bool* damaged)
{
    if (damaged != nullptr) *damaged = false;
    auto fail = [&] {
        if (damaged != nullptr) *damaged = true;
        return false;
    };
    if (position == nullptr || !position->IsValid(true)) return true;
    if (bytes == nullptr || from > to) return fail();
    HBKey<255> current(path);
    if (current != path || !HBAbstractKey::IsValid(current.Bytes()) || EndsWithSentinel(current.Bytes()))
        return fail();
    int depth = static_cast<int>(current.SubKeyCount());
    DAVISlot& slot = position->GetSlot();
    HBFile* file = slot.fPos.fFile;
    // One lock for the whole piece on the slot side; the tree locks pages itself.
    SlotAccess access(true);
    HBLockHolder holder;
    if (!access.IsTreeSide()) holder.Grab(file, false);
    if (!FileUsable(file)) return fail();

    bool complete = false;
    unsigned offset = from;
    while (offset < to) {
        const unsigned char flag = bytes[offset];
        if (flag == kBeginHierarchyFlag) {
            ++offset;
            continue;
        }
        if (flag == kEndHierarchyFlag) {
            ++offset;
            if (--depth < 0) {
                complete = true;
                break;
            }
            current.TruncateLast();
            continue;
        }
        if ((flag & kLastSiblingMark) != 0) return fail();
        // Decode the buffer, every length checked against the end of the piece.
        unsigned p = offset + 1;
        const unsigned form = (flag >> 3) & 3;
        unsigned char subkey[256];
        if (form < 3) {
            subkey[0] = static_cast<unsigned char>(form + 1);
        } else {
            if (p >= to || bytes[p] == 0) return fail();
            subkey[0] = bytes[p++];
        }
        if (to - p < subkey[0]) return fail();
        std::memcpy(subkey + 1, bytes + p, subkey[0]);
        p += subkey[0];
        const unsigned code = flag & 7;
        unsigned length;
        if (code < 6) {
            length = kFixedLength[code];
        } else if (code == 6) {
            if (p >= to) return fail();
            length = bytes[p++];
        } else {
            if (to - p < 2) return fail();
            length = (unsigned(bytes[p]) << 8) | bytes[p + 1];
            p += 2;
        }
        if (to - p < length) return fail();
        const bool node = (flag & kHasChildrenFlag) != 0;
        if (node && length != 0) return fail();
        // The path must also fit the caller's key, which carries it to the next piece.
        if (current.Length() + subkey[0] + 1u > path.Capacity() ||
            current.SubKeyCount() + 1 > HPosInfo::kMaxPathSubkeys)
            return fail();
        const HBKey<255> target = Joined(current, subkey);
        DAVISlot work(slot);
        if (node) {
            if (!access.PutHierarchy(work, target)) return fail();
            current = target;
            ++depth;
        } else {
            BlobProxy proxy(const_cast<unsigned char*>(bytes + p), length);
            if (!access.Put(work, target, static_cast<unsigned short>(length), proxy)) return fail();
        }
        offset = p + length;
    }
    path = current;
    return complete;
}

// ---------------------------------------------------------------------------------------------
// Copying with merge

namespace {

struct CopyContext
{
    explicit CopyContext(SlotAccess& with) : access(with) {}
    SlotAccess& access;
    std::vector<unsigned char> buffer;
    Task* task = nullptr;
    bool cancelled = false;
    bool Continue()
    {
        if (!cancelled && task != nullptr && !HPosInfo::ContinueTask(task)) cancelled = true;
        return !cancelled;
    }
};

bool MergeCopyRecurse(DAVISlot& source, DAVISlot& destination, CopyContext& context);

// Child slots anchored at key below source and destination, then merged.
bool MergeChild(DAVISlot& source, DAVISlot& destination, const HBAbstractKey& key, CopyContext& context)
{
    DAVISlot sourceChild(source), destinationChild(destination);
    if (!context.access.GetPtr(source, key, sourceChild)) return false;
    if (!context.access.GetPtr(destination, key, destinationChild)) return false;
    return MergeCopyRecurse(sourceChild, destinationChild, context);
}

bool MergeCopyRecurse(DAVISlot& source, DAVISlot& destination, CopyContext& context)
{
    SlotAccess& access = context.access;
    DAVISlot sourceIt(source), destinationIt(destination), writer(destination);
    if (!access.Begin(sourceIt) || !access.Begin(destinationIt)) return false;
    HBKey<255> sourceKey, destinationKey;
    bool sourceIsValue = false, destinationIsValue = false;
    unsigned sourceLength = 0;
    NullBlobProxy nothing;
    auto nextSource = [&] {
        context.buffer.clear();
        VectorProxy<unsigned char> proxy(context.buffer);
        return access.Next(sourceIt, sourceKey, proxy, &sourceIsValue, &sourceLength);
    };
    auto nextDestination = [&] {
        return access.Next(destinationIt, destinationKey, nothing, &destinationIsValue);
    };
    auto storeValue = [&] {
        BlobProxy proxy(context.buffer.data(), sourceLength);
        return access.Put(writer, sourceKey, static_cast<unsigned short>(sourceLength), proxy);
    };
    auto copyNode = [&] {
        return access.PutHierarchy(writer, sourceKey) && MergeChild(source, destination, sourceKey, context);
    };
    bool sourceMore = nextSource();
    bool destinationMore = nextDestination();
    bool ok = true;
    while ((sourceMore || destinationMore) && context.Continue()) {
        const int order = !sourceMore        ? 1
                          : !destinationMore ? -1
                                             : CompareKeys(sourceKey.Bytes(), destinationKey.Bytes());
        if (order > 0) {
            // Not in the source: the destination entry goes.
            ok = access.Delete(writer, destinationKey) && ok;
            destinationMore = nextDestination();
            continue;
        }
        if (order == 0 && !sourceIsValue && !destinationIsValue)
            ok = MergeChild(source, destination, sourceKey, context) && ok;
        else if (sourceIsValue)
            ok = storeValue() && ok;
        else
            ok = copyNode() && ok;
        sourceMore = nextSource();
        if (order == 0) destinationMore = nextDestination();
    }
    return ok && !context.cancelled;
}

} // namespace

bool DAVISlot::S_MakeCopy(uint64_t source, const HBAbstractKey& sourceKey, uint64_t destination,
                          const HBAbstractKey& destinationKey, int mode, Task* task)
{
    if (!IsLocalIdValid(source) || !IsLocalIdValid(destination)) return false;
    HBFile* sourceFile = GetFilePtr(source);
    HBFile* destinationFile = GetFilePtr(destination);
    if (!sourceFile->IsLayoutEstablished() || !destinationFile->IsLayoutEstablished()) return false;
    // Both files' locks for the whole copy on the slot side; the tree locks pages itself.
    SlotAccess access(true);
    HBLockHolder sourceHolder, destinationHolder;
    if (!access.IsTreeSide()) {
        HBFile::ReadWriteGrab(sourceFile, destinationFile, nullptr);
        MutexBase* sourceLock = HBLockHolder::LockFor(sourceFile);
        MutexBase* destinationLock = HBLockHolder::LockFor(destinationFile);
        sourceHolder.Adopt(sourceFile, sourceLock);
        if (destinationLock != sourceLock) destinationHolder.Adopt(destinationFile, destinationLock);
    }

    CopyContext context(access);
    context.task = task;
    DAVISlot sourceWork(*FromLocalId(source)), destinationWork(*FromLocalId(destination));
    if (!sourceKey.IsEmpty()) {
        VectorProxy<unsigned char> proxy(context.buffer);
        bool isValue = false;
        unsigned length = 0;
        if (!access.Get(sourceWork, sourceKey, proxy, &isValue, &length)) {
            if (!sourceWork.IsAnchorKnown()) return false;
            if (destinationKey.IsEmpty()) return true;
            if (mode & 1) {
                BlobProxy empty;
                access.Put(destinationWork, destinationKey, 0, empty);
            } else {
                access.Delete(destinationWork, destinationKey);
            }
            return true;
        }
        if (isValue) {
            if (destinationKey.IsEmpty()) return false; // a value cannot replace the anchor
            BlobProxy value(context.buffer.data(), length);
            return access.Put(destinationWork, destinationKey, static_cast<unsigned short>(length), value);
        }
    }
    if (!access.SetPtr(sourceWork, sourceWork)) return false;
    if (destinationKey.IsEmpty() && !access.SetPtr(destinationWork, destinationWork)) return false;
    if (sourceFile == destinationFile) {
        // A node merged into itself is already equal; one merged into its own descendant or
        // ancestor would feed on its own output. Checked before anything is made.
        HBKey<255> to(destinationWork.fPos.fAnchorPath);
        if (!destinationKey.IsEmpty()) {
            if (to.Length() + destinationKey.Length() > 255) return false;
            to.Append(destinationKey);
        }
        const HBAbstractKey& from = sourceWork.fPos.fAnchorPath;
        if (from == to) return true;
        if (IsBytePrefix(from, to) || IsBytePrefix(to, from)) return false;
    }
    if (!destinationKey.IsEmpty() && !access.GetPtr(destinationWork, destinationKey, destinationWork) &&
        !access.PutPtr(destinationWork, destinationKey, destinationWork))
        return false;
    const bool ok = MergeCopyRecurse(sourceWork, destinationWork, context);
    if (task != nullptr && !HPosInfo::ContinueTask(task)) return false;
    return ok;
}

} // namespace Vireo
