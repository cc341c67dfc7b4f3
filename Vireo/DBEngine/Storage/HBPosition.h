// HBPosition: the public access to stored data. A position belongs to one open database file
// and is anchored at one node of its key tree; every key given to it is relative to the anchor.
// Lookups and steps answer 0 (nothing, or an unusable position), 1 (a value) or 2 (a node). A
// value of more than 1,000 bytes is stored as a node whose child KBegin holds its 4-byte
// big-endian length and whose children with serial keys 1, 2, 3, ... hold chunks of at most
// 1,000 bytes; text is stored SCSU-compressed. Each operation runs either as a slot operation
// over the page navigator under the file's lock (or the engine lock) for its own length, or,
// when the engine runs with page-level locking, as an operation of the page-locked tree on the
// same slot state through the position's tree handle. Both give the same answers and leave the
// same stored forms.
//
// HBTempPosition holds a private node below KTemp that goes with it; HBKeyStack is a stack of
// keys kept in memory and spilled to a node.
//
// Thread-safety: a position is used by one thread at a time and holds no lock between
// operations; positions on other threads may work on the same file at the same time.
#pragma once

#include "Vireo/DBEngine/Storage/DAVISlot.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBPlusTree.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vireo {

class BlobProxy;
class ByteBuffer;
class HBFile;
class HBTransformer;
class Task;
class unistring;

class HBPosition
{
public:
    // Association states.
    static constexpr int32_t kNotAssociated = 0;
    static constexpr int32_t kAssociated = 5;
    // Values longer than this are stored as chunked nodes.
    static constexpr unsigned kMaxPlainValue = 1000;
    static constexpr unsigned kChunkSize = 1000;
    // Lookup and step answers.
    static constexpr unsigned kAbsent = 0;
    static constexpr unsigned kValue = 1;
    static constexpr unsigned kNode = 2;
    // Kind word of a text value's header: no line feed, surrogate or unit above U+01A9.
    static constexpr uint32_t kSimpleTextKind = 4;

    HBPosition() = default;
    // Anchors at the root of file, then at key below it (made when missing) unless key is empty.
    explicit HBPosition(const HBFile* file);
    HBPosition(const HBFile* file, const HBAbstractKey& key);
    HBPosition(const HBPosition& other) { *this = other; }
    virtual ~HBPosition();

    // ---- Association and anchoring ----
    void SetAnchorToRoot(const HBFile* file);
    int32_t Associate(HBFile* file);
    virtual int32_t Disassociate();
    HBFile* GetFilePtr() const;
    void SetAnchor(const HBPosition& position);
    bool SetAnchor(const HBPosition& position, const HBAbstractKey& key);
    unsigned GetAnchor(const HBPosition& position, const HBAbstractKey& key);
    void PutAnchor(const HBPosition& position, const HBAbstractKey& key);
    bool HoistAnchor();
    void GetAnchorPath(HBAbstractKey& key) const;
    HBPosition& operator=(const HBPosition& position);
    bool operator==(const HBPosition& position) const { return this == &position; }
    bool SameAnchor(const HBPosition& position) const;
    bool IsValid(bool cheap) const;
    void Invalidate();
    int32_t GetState() const noexcept { return fState; }

    // ---- Reading ----
    unsigned Get(const HBAbstractKey& key);
    unsigned Get(const HBAbstractKey& key, BlobProxy& out, bool raw);
    unsigned Get(const HBAbstractKey& key, void* buffer, unsigned& size, unsigned room);
    unsigned Get(const HBAbstractKey& key, HBAbstractKey& out, unsigned short room);
    unsigned Get(const HBAbstractKey& key, unistring& out);
    bool GetSwapped(const HBAbstractKey& key, bool& out);
    bool GetSwapped(const HBAbstractKey& key, uint32_t& out);
    void GetBegin();
    void GetEnd();
    unsigned GetNext(HBAbstractKey& key, BlobProxy& value);
    unsigned GetPrev(HBAbstractKey& key, BlobProxy& value);
    unsigned GetNext(HBAbstractKey& key, void* buffer, unsigned& size, unsigned room);
    bool GetNextSwapped(HBAbstractKey& key, uint32_t& value);
    unsigned GetNext(HBAbstractKey& key, HBAbstractKey& value, unsigned short room);
    unsigned GetPrev(HBAbstractKey& key, HBAbstractKey& value, unsigned short room);
    // The whole value at key (gathered from its chunks), the character count and kind of its
    // header (the length and 4 for a plain value); 0, 1 or 2 as Get.
    unsigned GetValue(const HBAbstractKey& key, std::string& bytes, uint32_t* characters = nullptr,
                      uint32_t* kind = nullptr);
    // The next piece of the serialised node stream of the anchor, from the current child, at
    // bytes + *used up to room; true when the stream is complete (depth is then 0).
    bool SerializeNode(unsigned char* bytes, unsigned* used, unsigned room, short& depth);

    // A KBegin entry of this length is a long value's header (length, count, kind).
    static bool IsLongValueHeader(unsigned length);
    // A long value whose chunks hold found of its expected bytes: logged, and the file closed
    // by force with 805 as for any damaged page.
    static void ReportDamagedValue(HBFile* file, uint64_t expected, uint64_t found);

    // ---- Writing ----
    void Put(const HBAbstractKey& key, BlobProxy& in, bool nodeForm, unsigned maxLength);
    void Put(const HBAbstractKey& key, const void* bytes, unsigned n);
    void Put(const HBAbstractKey& key, const HBAbstractKey& value);
    void Put(const HBAbstractKey& key, const unistring& text);
    void Put(const HBAbstractKey& key, const ByteBuffer& buffer);
    void PutSwapped(const HBAbstractKey& key, bool value);
    // Stores bytes as the value streams do: plain when it is at most 1,000 bytes and its
    // character count is 0, or the kind is 4 with a count equal to the length; otherwise a
    // chunked node whose KBegin header records the length, then the count and kind as needed.
    void PutStreamValue(const HBAbstractKey& key, const void* bytes, size_t n, uint32_t characters,
                        uint32_t kind);
    void PutNode(const HBAbstractKey& key);
    void PutNodeIfMissing(const HBAbstractKey& key);
    bool Delete(const HBAbstractKey& key);
    bool DeleteBelow();
    void Transform(const HBAbstractKey& key, HBTransformer& transformer);
    bool CopyFrom(const HBPosition& source, const HBAbstractKey& sourceKey,
                  const HBAbstractKey& destinationKey, int mode, Task* task);
    bool CopyFromAnchor(const HBPosition& source, int mode);

    // The slot the operations run on.
    DAVISlot& GetSlot() noexcept { return fSlot; }
    const DAVISlot& GetSlot() const noexcept { return fSlot; }
    uint64_t GetLocalId() const noexcept { return fLocalId; }

protected:
    // Reads a chunked value below key into out; the reservation is capped by what is stored.
    // False when the chunks do not add up to the header's length (reported as damage).
    bool ReadChunked(const HBAbstractKey& key, BlobProxy& out);
    // The tree handle for the position's file under page-level locking, else null.
    HBPlusTree* Tree() const;
    // One slot step on the engine's access method, taking its own lock on the slot side.
    SlotAccess Access() const { return SlotAccess(false, Tree()); }

    DAVISlot fSlot;
    mutable std::unique_ptr<HBPlusTree> fTree;
    uint64_t fLocalId = DAVISlot::kNoLocalId;
    int32_t fState = kNotAssociated;
};

class HBTempPosition : public HBPosition
{
public:
    // A temporary node in the engine's scratch file.
    HBTempPosition();
    // A temporary node in file, or in the scratch file when file is null.
    explicit HBTempPosition(HBFile* file);
    HBTempPosition(const HBTempPosition&) = delete;
    HBTempPosition& operator=(const HBTempPosition&) = delete;
    ~HBTempPosition() override;

    void CreateNode(HBFile* file);
    void RemoveNode();
    int32_t Disassociate() override;
    const HBAbstractKey& GetTempKey() const noexcept { return fTempKey; }

private:
    HBKey<11> fTempKey;
};

class HBKeyStack
{
public:
    static constexpr unsigned kRing = 8;

    HBKeyStack(const HBPosition& position, const HBAbstractKey& key);
    HBKeyStack(const HBKeyStack&) = delete;
    HBKeyStack& operator=(const HBKeyStack&) = delete;
    virtual ~HBKeyStack();

    virtual void Clear();
    void Push(const HBAbstractKey& key);
    bool Pop(HBAbstractKey& out);
    void Flush(unsigned n);
    void LoadCache();
    uint32_t GetCount() const noexcept { return fCount; }
    int16_t GetCached() const noexcept { return fCached; }

private:
    HBPosition fPosition;
    HBKey<31> fStackNode;
    uint32_t fCount = 0;
    HBKey<7> fSpillKey;
    int16_t fCached = 0;
    uint16_t fHead = 0;
    HBKey<255> fRing[kRing];
};

} // namespace Vireo
