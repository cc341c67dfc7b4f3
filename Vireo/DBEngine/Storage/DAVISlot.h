// DAVISlot: the saved state of one position between two operations (where its anchor and its
// current child were last found, with their paths) and the slot operations (S_...) that carry
// out every position operation over the page navigator. Each operation takes the file's lock
// (or the engine lock) for its own length unless the caller says it holds it already, restores
// the navigator from the slot, runs one navigator step and saves the state back. It also moves
// whole subtrees: the serialised node stream (S_SlotPack, S_SlotUnpack) and subtree copying
// with merge (S_MakeCopy).
//
// A slot is named by its local id, its address; ids below 256 are never valid and 1 means none.
// Under page-level locking the same state is read and written by the page-locked tree instead;
// SlotAccess runs one slot step on whichever access method the engine uses, so that the subtree
// functions (and positions) give the same results on both.
//
// Thread-safety: a slot belongs to one position and so to one thread at a time; the operations
// serialise on the file's lock, or on the tree's page locks under page-level locking.
#pragma once

#include "Vireo/DBEngine/Storage/HPosInfo.h"
#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class BlobProxy;
class HBPlusTree;
class HBPosition;
class HBTransformer;
class SlotAccess;
class Task;
struct HVerifyStats;

class DAVISlot
{
public:
    static constexpr uint64_t kNoLocalId = 1;
    // Chunks of a serialised node stream never pass this many bytes.
    static constexpr unsigned kMaxStreamPiece = 0xFFF00;

    DAVISlot() { InitMembers(); }
    explicit DAVISlot(HBFile* file)
    {
        InitMembers();
        fPos.fFile = file;
    }
    DAVISlot(const DAVISlot&) = default;
    DAVISlot& operator=(const DAVISlot&) = default;
    ~DAVISlot() = default;

    void InitMembers();
    // Initialises slot for file; a null file gives null.
    static DAVISlot* InitDAVISlot(DAVISlot* slot, HBFile* file);

    uint64_t GetLocalId() const noexcept { return reinterpret_cast<uintptr_t>(this); }
    static DAVISlot* FromLocalId(uint64_t id) noexcept
    {
        return id < 256 ? nullptr : reinterpret_cast<DAVISlot*>(static_cast<uintptr_t>(id));
    }
    // At least 256, the anchor known, a file set and open.
    static bool IsLocalIdValid(uint64_t id);
    // When valid: makes the anchor and the current node unknown; true then.
    static bool InvalidateLocalID(uint64_t id);
    static HBFile* GetFilePtr(uint64_t id);
    bool IsAnchorKnown() const noexcept { return !fPos.fAnchorNode.IsNone(); }

    // Anchored at the root of file, standing before the root's first child.
    void S_SetupRootId(const HBFile* file);
    // Sets the file, dropping the cached frame when it differs.
    void MoveLocalId(HBFile* file);
    // Copies this slot into the destination slot.
    void CopyPtr(uint64_t destination, bool locked) const;
    // The last sub-key of raw (its offset is returned; 0 for the empty key). A key whose last
    // byte is a zero length byte yields that empty sub-key.
    static unsigned ExtractLast(const HBAbstractKey& raw, HBAbstractKey& last);

    // ---- Slot operations; locked: the caller holds the file's lock ----
    // found; isValue false only for a node; dataLength, when given, the entry's data length.
    bool S_Get(const HBAbstractKey& path, BlobProxy& out, bool* isValue, bool locked,
               unsigned* dataLength = nullptr);
    bool S_Put(const HBAbstractKey& path, unsigned short length, BlobProxy& in, bool locked);
    bool S_Transform(const HBAbstractKey& path, HBTransformer& transformer, bool locked);
    bool S_PutHierarchy(const HBAbstractKey& path, bool locked);
    bool S_Hoist(bool locked);
    bool S_GetBegin(bool locked);
    bool S_GetEnd(bool locked);
    bool S_Delete(const HBAbstractKey& path, bool locked);
    bool S_DeleteBelow(bool locked);
    bool S_Next(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked,
                unsigned* dataLength = nullptr);
    bool S_Prev(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked,
                unsigned* dataLength = nullptr);
    bool S_GetPtr(const HBAbstractKey& path, uint64_t destination, bool locked);
    bool S_PutPtr(const HBAbstractKey& path, uint64_t destination, bool locked);
    bool S_SetPtr(uint64_t destination, bool locked);
    // created; anchored, when given, tells whether the destination was anchored at all.
    bool S_SetToKeyPtr(const HBAbstractKey& path, uint64_t destination, bool locked,
                       bool* anchored = nullptr);
    bool S_IsValid(bool locked = false);
    // Checks every page of the slot's file.
    Error S_Verify(HVerifyStats* stats);
    // Compacts the slot's file; 824 when the position could not be restored. A failure other
    // than a cancel or a read-only file closes the file by force.
    Error S_DetachFreeList();

    // Writes the next piece of the node stream of position's anchor at bytes + *used, up to
    // room; true when the stream is complete (then *depth is 0).
    static bool S_SlotPack(unsigned char* bytes, unsigned* used, unsigned room, short* depth,
                           HBPosition* position);
    // Applies bytes[from, to) below position's anchor; path carries the node being filled from
    // piece to piece. True when the stream completed. A damaged piece (a bad buffer, a path too
    // long or too deep, a buffer cut at the piece's end) stops at once: *damaged is set.
    static bool S_SlotUnpack(const unsigned char* bytes, unsigned from, unsigned to, HBAbstractKey& path,
                             HBPosition* position, bool* damaged = nullptr);
    // Makes the entry at destinationKey a copy of the entry at sourceKey; false when cancelled
    // or refused.
    static bool S_MakeCopy(uint64_t source, const HBAbstractKey& sourceKey, uint64_t destination,
                           const HBAbstractKey& destinationKey, int mode, Task* task);

    // The navigator's saved state: file, anchor and current page and node, current state,
    // modification count, anchor path, current key and cached frame.
    HPosSlot fPos;

private:
    template <class Body> bool Run(bool write, bool locked, Body&& body);
    bool Step(HBAbstractKey& out, BlobProxy& value, bool* isValue, bool locked, unsigned* dataLength,
              bool forward);
    // The walk behind S_SlotPack, entry by entry (the caller holds the file's lock).
    static bool PackStream(SlotAccess& access, unsigned char* bytes, unsigned* used, unsigned room,
                           short* depth, DAVISlot& slot);
};

// One slot step on the engine's access method: under page-level locking an operation of the
// page-locked tree on the slot's state (no file lock), otherwise the slot operation with the
// given locked flag. Lengths are the entry's data length. Anchor moves (GetPtr, PutPtr, SetPtr)
// work on a copy of from and store it into to only when it was anchored.
class SlotAccess
{
public:
    // tree, when given, serves slots of its own file; other files get a tree of their own.
    SlotAccess(bool locked, HBPlusTree* tree = nullptr);
    // Whether the engine runs with page-level locking.
    static bool TreeSide();
    bool IsTreeSide() const noexcept { return fTreeSide; }

    bool Get(DAVISlot& slot, const HBAbstractKey& path, BlobProxy& out, bool* isValue,
             unsigned* length = nullptr);
    bool Put(DAVISlot& slot, const HBAbstractKey& path, unsigned short length, BlobProxy& in);
    bool PutHierarchy(DAVISlot& slot, const HBAbstractKey& path);
    bool Delete(DAVISlot& slot, const HBAbstractKey& path);
    bool DeleteBelow(DAVISlot& slot);
    bool Transform(DAVISlot& slot, const HBAbstractKey& path, HBTransformer& transformer);
    bool Begin(DAVISlot& slot);
    bool End(DAVISlot& slot);
    bool Next(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue,
              unsigned* length = nullptr);
    bool Prev(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue,
              unsigned* length = nullptr);
    bool Hoist(DAVISlot& slot);
    bool IsValid(DAVISlot& slot);
    bool GetPtr(DAVISlot& from, const HBAbstractKey& path, DAVISlot& to);
    bool PutPtr(DAVISlot& from, const HBAbstractKey& path, DAVISlot& to);
    bool SetPtr(DAVISlot& from, DAVISlot& to);

private:
    template <class Body> bool OnTree(DAVISlot& slot, Body&& body);
    bool Step(DAVISlot& slot, HBAbstractKey& out, BlobProxy& value, bool* isValue, unsigned* length,
              bool forward);

    bool fLocked;
    bool fTreeSide;
    HBPlusTree* fTree;
};

} // namespace Vireo
